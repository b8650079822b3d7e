#pragma once
// The subcommands of tundrel-host; each returns the exit status.

int run_replay(int argc, char** argv);
