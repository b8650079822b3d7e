#pragma once
// Where the plug-in's log lines go. The plug-in writes them to standard
// output, as on the gateway; a service run keeps them in a file of their own
// so that they do not drown the tool's own lines in the journal.

#include "text/rotating_file.h"

#include <memory>
#include <streambuf>
#include <string>

class PluginLog {
public:
    // "stdout": left as they are; "off": dropped; else a file, appended to
    // and rotated, a line repeated at once folded into a count. Throws
    // std::runtime_error when the file cannot be written.
    explicit PluginLog(const std::string& where);
    // Writes what is pending and gives standard output back.
    ~PluginLog();
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

private:
    class Sink;
    std::unique_ptr<Sink> sink_;
    std::streambuf* replaced_ = nullptr;
};
