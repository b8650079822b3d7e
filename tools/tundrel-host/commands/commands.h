#pragma once
// The subcommands of tundrel-host; each returns the exit status. main.cpp's
// `commands` table names them, with the synopsis its help shows.

int run_replay(int argc, char** argv);
int run_poll(int argc, char** argv);
int run_simulate(int argc, char** argv);
int run_write(int argc, char** argv);
int run_check_rules(int argc, char** argv);
int run_scan(int argc, char** argv);

// The last line of every command's help: what exit statuses 2 and 78 mean.
extern const char exit_status_usage[];
// A configuration error (sysexits' EX_CONFIG): the service is not restarted
// on it, as the same files would fail the same way.
constexpr int exit_status_config = 78;
