/*
 * Turns one finding into a report line, leaving the number out where the line is 0.
 */
#include "rule_finding.h"

std::string report_line(const std::string& file, const Finding& finding)
{
    std::string line = file;
    if (finding.line > 0)
        line += ":" + std::to_string(finding.line);
    line += finding.severity == Severity::error ? ": error: " : ": warning: ";
    return line + finding.message;
}
