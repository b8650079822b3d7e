#pragma once
// The signal and alarm point names a plug-in knows, taken from the snapshot
// of one round, so that rule-file checks never drift from the driver.

#include "rule_file_check/key_check.h"

#include <string>

// Loads the plug-in, completes one round of an all-zero image and reads the
// names off the snapshot that control code 801 hands out. The plug-in's log
// lines on standard output are dropped. Throws std::runtime_error when the
// plug-in does not load or hands out no snapshot.
RuleNames names_from_plugin(const std::string& plugin_path);
