/*
 * Builds the findings of the rule-file check and turns one into a line of text with the file's
 * name in front.
 */
#include "rule_file_check/rule_finding.h"

#include <utility>

Finding error_at(int line, std::string message)
{
    return {line, Severity::error, std::move(message)};
}

Finding warning_at(int line, std::string message)
{
    return {line, Severity::warning, std::move(message)};
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string report_line(const std::string& file, const Finding& finding)
{
    std::string line = file;
    if (finding.line > 0)
        line += ":" + std::to_string(finding.line);
    line += finding.severity == Severity::error ? ": error: " : ": warning: ";
    return line + finding.message;
}
