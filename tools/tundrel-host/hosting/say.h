#pragma once

#include <ostream>

// Messages of the tool itself, on standard error, kept apart from the
// plug-in's log lines.
std::ostream& say();
