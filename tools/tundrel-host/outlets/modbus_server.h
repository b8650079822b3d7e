#pragma once
// The site as a Modbus TCP server (`poll --modbus-server`), as a gateway
// serves the units behind it: each unit at its own unit id, over exactly its
// map, answered from its last complete round, never by a request on the
// bus. An id that is no unit of the site is answered with exception 10
// (gateway path unavailable); a unit marked unreachable, behind a line that
// is down or whose last complete round is too old, with exception 11
// (gateway target device failed to respond). Writes of holding registers
// (functions 6 and 16), when the site allows them, go to the unit's line as
// MQTT's do and are answered once the unit confirmed them, or at their
// deadline with exception 11 whatever the line is doing. One thread serves
// every client without blocking on any.

#include "outlets/last_rounds.h"
#include "outlets/write_desk.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A unit as the server offers it.
struct ModbusUnit {
    vocab::UnitRef unit;
    int unit_id;  // by default its slave address
    // Past this age its last complete round is no longer taken as the unit's
    // state: three of its intervals, and at least min_round_age.
    std::chrono::steady_clock::duration max_age;
};

struct ModbusServerSettings {
    std::string address;                      // as --http takes it
    std::map<unsigned, WriteRange> writable;  // empty: no writes
    std::chrono::milliseconds write_deadline;
};

class ModbusServer {
public:
    static constexpr std::chrono::seconds min_round_age{30};
    // Clients served at once; a further one takes the place of the oldest
    // that never sent a whole request, or is closed at once.
    static constexpr std::size_t max_clients = 100;
    // A client that starts no request for this long is closed.
    static constexpr std::chrono::seconds idle_deadline{60};
    // A request must arrive whole within this of its first byte, and an
    // answer be taken within it.
    static constexpr std::chrono::seconds request_deadline{5};
    // Writes asked for and not yet answered, over all clients.
    static constexpr std::size_t max_pending_writes = 16;
    // Clients counted apart in /metrics, by address; later ones as "other".
    static constexpr std::size_t named_clients = 32;

    // Throws UsageError for a bad address or two units at one unit id, and
    // std::runtime_error when it cannot listen.
    ModbusServer(ModbusServerSettings settings, std::vector<ModbusUnit> units,
                 const LastRounds& rounds);
    ~ModbusServer();
    ModbusServer(const ModbusServer&) = delete;
    ModbusServer& operator=(const ModbusServer&) = delete;

    // "127.0.0.1:PORT", with the port taken.
    const std::string& address() const { return address_; }

    // The writes clients asked for, to be made on the units' lines.
    std::vector<vocab::RegisterWrite> take_writes();
    // A write of its own made, refused or expired (RegisterWrite::modbus_ticket).
    void write_done(const vocab::RegisterWrite& write, const std::string& outcome);

    // Its part of /metrics: requests per client and in all, exceptions by
    // code, connections, writes answered with exception 11.
    std::string metrics() const;

private:
    struct Server;
    std::unique_ptr<Server> server_;
    std::string address_;
};

// The exception a write's outcome (WriteResult::text, "expired") is
// answered with; 0 for a confirmed write.
int write_exception(const std::string& outcome);
