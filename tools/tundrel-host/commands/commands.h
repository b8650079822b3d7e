#pragma once
// The subcommands of tundrel-host; each returns the exit status.

int run_replay(int argc, char** argv);
int run_poll(int argc, char** argv);
int run_simulate(int argc, char** argv);
int run_write(int argc, char** argv);
int run_check_rules(int argc, char** argv);
int run_scan(int argc, char** argv);
