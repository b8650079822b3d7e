#include "hosting/say.h"

#include <iostream>

std::ostream& say()
{
    std::cerr << "tundrel-host: ";
    return std::cerr;
}
