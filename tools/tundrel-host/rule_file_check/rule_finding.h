#pragma once
// One finding of the rule-file check and its report line.

#include <string>

enum class Severity { error, warning };

struct Finding {
    int line;  // 1-based; 0 where the format gives none
    Severity severity;
    std::string message;
};

Finding error_at(int line, std::string message);
Finding warning_at(int line, std::string message);

// A key, value or name as findings show it: in double quotes.
std::string quoted(const std::string& text);

// "FILE:LINE: error: message", or "FILE: error: message" without a line.
std::string report_line(const std::string& file, const Finding& finding);
