#pragma once
// pymodbus_unit.py, a Modbus TCP server of another make, serving some unit
// ids on a free loopback port for as long as it lives.

#include "tests/loopback_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class PymodbusServer {
public:
    // Debian's interpreter, where its python3-pymodbus lives.
    static constexpr char python[] = "/usr/bin/python3";

    static bool present()
    {
        const std::string command = std::string(python) + " -c 'import pymodbus' 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }

    // args: what follows PORT on the script's command line.
    explicit PymodbusServer(const std::vector<std::string>& args)
    {
        {
            RefusingPort free;
            port_ = free.port;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Its log of every connection closed is no help here.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            std::vector<std::string> words = {python, TUNDREL_TEST_TOOLS "/pymodbus_unit.py", std::to_string(port_)};
            words.insert(words.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(python, argv.data());
            _exit(127);
        }
    }
    ~PymodbusServer()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    PymodbusServer(const PymodbusServer&) = delete;
    PymodbusServer& operator=(const PymodbusServer&) = delete;

    // Whether it took a connection within the limit (the interpreter starts
    // slowly on a busy machine).
    bool listening(std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (accepts_on_loopback(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // "127.0.0.1:PORT", for --tcp or a site file.
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    pid_t pid_ = -1;
};
