/*
 * Runs snmpd and snmptrapd as child processes whose files all lie in the test's directory. The
 * constructor picks the ports, writes both configurations, starts the trap receiver and then the
 * master, and returns once the master answers a query. The net-snmp command lines built here share
 * the daemons' state directory, user and port, and that start-up query is one of them. Stopping a
 * daemon waits for its end, so a restart can take the same port and socket again.
 */
#include "snmp_daemons.h"

#include "tests/loopback_port.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto start_limit = std::chrono::seconds(60);
constexpr auto retry = std::chrono::milliseconds(100);

// A UDP port free on the loopback address when asked.
int free_udp_port()
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    const int port = bind_loopback(probe);
    close(probe);
    return port;
}

// Returns as soon as the child is forked. A program that cannot be executed shows only later, as a
// child that exited with 127, so a caller who needs the daemon running has to check.
pid_t start(const std::vector<std::string>& args, const std::string& dir, const std::string& log)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Users and engine ids kept apart from the system's /var/lib/snmp, and
        // from the configuration: snmpd saves its state as DIR/snmpd.conf.
        const std::string state = dir + "/state";
        // The result is ignored because both daemons and every restart use the same directory,
        // which usually exists already.
        mkdir(state.c_str(), 0700);
        setenv("SNMP_PERSISTENT_DIR", state.c_str(), 1);
        // Appending keeps the output of earlier runs across a restart, and lets both streams write
        // to one file without overwriting each other.
        freopen(log.c_str(), "a", stdout);
        freopen(log.c_str(), "a", stderr);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Leaves without running the exit handlers or flushing the buffers copied from the test
        // process.
        _exit(127);
    }
    return pid;
}

void stop(pid_t& pid)
{
    // To kill(), 0 and -1 mean a process group and every reachable process, so a daemon that was
    // not started must not get that far. Resetting pid below makes a second stop do nothing.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool snmp_daemons_installed()
{
    return shell("command -v snmpd && command -v snmptrapd && command -v snmpwalk").status == 0;
}

SnmpDaemons::SnmpDaemons(const std::string& dir)
    : dir_(dir), agentx_socket_(dir + "/agentx"), port_(free_udp_port()),
      trap_port_(free_udp_port())
{
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a daemon reads it.
    std::ofstream(dir_ + "/snmpd.conf")
        << "agentAddress udp:127.0.0.1:" << port_ << "\n"
        << "master agentx\n"
        << "agentXSocket " << agentx_socket_ << "\n"
        << "agentXPerms 0600 0700\n"
        << "createUser " << user << " SHA \"" << auth_pass << "\" AES \"" << priv_pass << "\"\n"
        << "view tundrel included .1.3.6.1.2.1.1\n"
        << "view tundrel included .1.3.6.1.4.1.32473\n"
        << "rouser " << user << " authpriv -V tundrel\n"
        << "trap2sink udp:127.0.0.1:" << trap_port_ << " public\n";
    std::ofstream(dir_ + "/snmptrapd.conf") << "authCommunity log public\n";
    // Started before the master, so that a receiver is there for its first notifications; the
    // destructor stops them in the opposite order. With -f the daemon stays in the foreground, so
    // the forked pid is the one to signal.
    trapd_ = start({"snmptrapd", "-f", "-C", "-c", dir_ + "/snmptrapd.conf", "-m", "", "-On", "-Lf",
                    dir_ + "/traps.log", "udp:127.0.0.1:" + std::to_string(trap_port_)},
                   dir_, dir_ + "/snmptrapd.out");
    start_master();
}

SnmpDaemons::~SnmpDaemons()
{
    stop_master();
    stop(trapd_);
}

void SnmpDaemons::start_master()
{
    master_ = start(
        {"snmpd", "-f", "-C", "-c", dir_ + "/snmpd.conf", "-m", "", "-Lf", dir_ + "/snmpd.log"},
        dir_, dir_ + "/snmpd.out");
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    // Ready means that an authenticated, encrypted query of the system uptime, which lies inside
    // the configured view, succeeds. A daemon that has exited ends the wait at once instead of
    // after the full limit.
    while (shell(command("snmpget") + " 1.3.6.1.2.1.1.3.0").status != 0) {
        if (std::chrono::steady_clock::now() > deadline ||
            waitpid(master_, nullptr, WNOHANG) == master_)
            throw std::runtime_error("snmpd did not start; see " + dir_ + "/snmpd.log");
        std::this_thread::sleep_for(retry);
    }
}

void SnmpDaemons::stop_master()
{
    stop(master_);
}

std::string SnmpDaemons::command(const std::string& program, const std::string& security) const
{
    // Their state (engine ids, certificate indexes) beside the daemons', not
    // in the machine's /var/lib/snmp.
    return "SNMP_PERSISTENT_DIR=" + dir_ + "/state " + program +
           " -m '' -On -Oe -r 2 -t 5 -v3 -l " + security + " -u " + user + " -a SHA -A " +
           auth_pass + " -x AES -X " + priv_pass + " udp:127.0.0.1:" + std::to_string(port_);
}

std::string SnmpDaemons::traps() const
{
    // Read afresh at each call; empty while the file does not exist.
    return read_file(dir_ + "/traps.log");
}
