/*
 * Prefixes the tool's messages on standard error; tell() builds the whole line first and writes it
 * under one lock, so its lines do not mix.
 */
#include "hosting/say.h"

#include <iostream>
#include <mutex>

std::ostream& say()
{
    std::cerr << "tundrel-host: ";
    return std::cerr;
}

void tell(const std::string& line)
{
    static std::mutex lines;
    const std::string whole = "tundrel-host: " + line + "\n";
    const std::lock_guard<std::mutex> lock(lines);
    std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cerr.flush();
}
