#pragma once

#include <ostream>
#include <string>

// Messages of the tool itself, on standard error, kept apart from the
// plug-in's log lines.
std::ostream& say();
// One such message as a whole line, safe from several threads at once.
void tell(const std::string& line);
