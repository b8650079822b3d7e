/*
 * Answers Modbus TCP clients out of the tables of each unit's last polling round, so reads cause
 * no traffic on the unit's line. One thread runs the io_context and with it the connections, the
 * tables and the pending writes, which therefore need no lock. Writes leave through the outbox,
 * which take_writes() empties, and their outcomes come back through write_done(), which posts them
 * to that thread. A ticket ties the outcomes to the waiting client. The outbox and the figures are
 * shared with other threads, each under its own mutex.
 */
#include "outlets/modbus_server.h"

#include "options/command_line.h"
#include "outlets/listen_address.h"

#include "driver/tundrel_data.h"
#include "sim/unit_state.h"

#include <boost/asio.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <modbus.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Transaction id, protocol id, length, unit id.
constexpr std::size_t mbap_length = 7;
// The length field counts the unit id and the PDU, which is at most 253 bytes.
constexpr unsigned min_length_field = 2;
constexpr unsigned max_length_field = 254;
// Exception codes index the tally directly, so the array has one place more than this, and place 0
// stays unused because 0 means no exception.
constexpr std::size_t exception_codes = MODBUS_EXCEPTION_MAX;

// A write the unit took without echoing it within its response time-out.
const std::string unanswered = "no answer";

// Whether the unit may hold a write's value after this outcome: it made it,
// or it took it and its echo never came.
bool maybe_made(const std::string& outcome)
{
    return outcome == "confirmed" || outcome == unanswered;
}

// load_image() casts a block's space to a table by its number. If either enumeration were
// reordered, values would land in the wrong table; this stops the build instead.
static_assert(static_cast<int>(Space::coil) == static_cast<int>(sim::Table::coil) &&
                  static_cast<int>(Space::discrete_input) ==
                      static_cast<int>(sim::Table::discrete_input) &&
                  static_cast<int>(Space::holding_register) ==
                      static_cast<int>(sim::Table::holding_register) &&
                  static_cast<int>(Space::input_register) ==
                      static_cast<int>(sim::Table::input_register),
              "the image's spaces are the unit map's tables");

// These functions go through the site's write rules and the outbox. Anything else that passes the
// checks is answered from the tables.
bool is_write(int function)
{
    return function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
           function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// Whether the PDU is as long as its function wants; a function the unit does
// not serve is refused by its code, whatever follows it.
bool whole_pdu(const std::uint8_t* pdu, std::size_t length)
{
    // Reading pdu[0] needs at least one byte, which the minimum of the length field guarantees.
    switch (pdu[0]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        // One byte of function code, two of address and two of count or value.
        return length == 5;
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        // The length is tested first, so that pdu[5] is not a byte left in the buffer by an
        // earlier request. The byte count must then agree with both the bytes received and the
        // register count: two registers mean pdu[5] is 4 and the length 10. Later code reads the
        // values by register count and relies on this.
        return length >= 6 && length == 6u + pdu[5] && pdu[5] == 2u * (pdu[3] << 8 | pdu[4]);
    default:
        return true;
    }
}

// The unit's tables as its image holds them.
void load_image(sim::UnitState& state, const std::string& image)
{
    // The image must be as long as the driver's data structure, since nothing is checked here;
    // current() compares the sizes before it calls.
    for (const PollBlock& block : poll_blocks)
        for (unsigned address = block.first; address < block.first + block.count; ++address) {
            const std::size_t at = block.offset_of(address);
            std::uint16_t value = static_cast<unsigned char>(image[at]);
            // A block with as many bytes as addresses keeps one byte for each, already in value.
            // Otherwise the two bytes are copied in the host's byte order; memcpy is used because
            // the position in the string need not be aligned for a 16-bit read.
            if (block.bytes() != block.count)
                std::memcpy(&value, image.data() + at, sizeof value);
            state.drift(static_cast<sim::Table>(block.space), address, value);
        }
}

}  // namespace

// Turns the outcome's text into the code the client gets, with 0 for success. A refusal by the
// unit passes its own code on: a text that ends in "exception 2" gives 2. No answer, or a write
// that expired before it was made, gives 11.
int write_exception(const std::string& outcome)
{
    static const std::string refused = "refused: the unit answered with exception ";
    if (outcome == "confirmed")
        return 0;
    if (outcome.compare(0, refused.size(), refused) == 0)
        return std::atoi(outcome.c_str() + refused.size());
    if (outcome == "expired" || outcome == unanswered)
        return MODBUS_EXCEPTION_GATEWAY_TARGET;
    // An echo of something else, or the plug-in's refusal.
    return MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
}

struct ModbusServer::Server {
    struct Unit {
        ModbusUnit offered;
        std::unique_ptr<sim::UnitState> state = std::make_unique<sim::UnitState>();
        std::shared_ptr<const std::string> loaded;  // the image its state holds
    };

    struct Connection;
    struct Pending {
        // Weak, so that a pending write does not keep a closed connection alive; whoever finishes
        // the write has to lock it and look at open.
        std::weak_ptr<Connection> client;
        // An index into units, which does not change once the server's thread runs.
        std::size_t unit;
        std::size_t left;  // outcomes still to come
        int exception;     // the first failure's
        // Fires at the write's deadline, whatever the unit's line is doing.
        std::unique_ptr<asio::steady_timer> deadline;
        bool answered = false;    // with exception 11 at the deadline
        bool made_maybe = false;  // one of its registers reached the unit
    };

    struct Figures {
        // Holds at most named_clients addresses and the entry "other", so that many clients cannot
        // make the metrics grow without end.
        std::map<std::string, unsigned long long> by_client;
        unsigned long long requests = 0;
        std::array<unsigned long long, exception_codes + 1> exceptions{};
        unsigned long long connections = 0;
        unsigned long long displaced = 0;    // closed for a newer client
        unsigned long long turned_away = 0;  // not served: every place taken
        unsigned long long dropped = 0;      // closed for a bad frame or a deadline
        // Writes answered with exception 11: the unit may have made them,
        // or they never reached it.
        unsigned long long unconfirmed_maybe_made = 0;
        unsigned long long unconfirmed_not_made = 0;
    };

    Server(ModbusServerSettings server_settings, const LastRounds& last_rounds)
        : settings(std::move(server_settings)), rounds(last_rounds),
          reply_context(modbus_new_tcp("127.0.0.1", 502))
    {
        // Replies are sent through this context, so the server cannot exist without it.
        if (reply_context == nullptr)
            throw std::bad_alloc();
    }
    ~Server() { modbus_free(reply_context); }

    // Handles one request at a time: read(), read_header(), read_pdu(), the server's answer,
    // sent(), and read() again. The next read starts after the reply, so frame still holds the
    // request while a write waits for its outcome. Each handler holds a shared pointer to the
    // connection, which keeps it alive after forget() has taken it out of clients.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Server& owner, tcp::socket socket, std::string who)
            : server(owner), stream(std::move(socket)), client(std::move(who))
        {
        }

        // The first byte of a request within the idle deadline, the rest
        // within the request deadline.
        void read()
        {
            stream.expires_after(idle_deadline);
            // A single byte is read so that its arrival marks the point where the idle deadline
            // gives way to the shorter task of finishing the request.
            asio::async_read(stream, asio::buffer(frame.data(), 1),
                             [self = shared_from_this()](beast::error_code error, std::size_t) {
                                 if (error)
                                     return self->close(error == beast::error::timeout);
                                 // Set once for header and PDU together. The later reads do not
                                 // renew it, so a client that sends byte by byte cannot hold its
                                 // place longer.
                                 self->stream.expires_after(request_deadline);
                                 self->read_header();
                             });
        }

        void read_header()
        {
            asio::async_read(stream, asio::buffer(frame.data() + 1, mbap_length - 1),
                             [self = shared_from_this()](beast::error_code error, std::size_t) {
                                 if (error)
                                     return self->close(error == beast::error::timeout);
                                 const unsigned protocol = self->frame[2] << 8 | self->frame[3];
                                 const unsigned length = self->frame[4] << 8 | self->frame[5];
                                 // Not Modbus, or a frame no server could take: the
                                 // stream can no longer be followed.
                                 if (protocol != 0 || length < min_length_field ||
                                     length > max_length_field)
                                     return self->close(true);
                                 // The length field includes the unit id, which came with the
                                 // header. A read request has 6 there, so 5 bytes are left to
                                 // read.
                                 self->read_pdu(length - 1);
                             });
        }

        void read_pdu(std::size_t pdu_length)
        {
            asio::async_read(
                stream, asio::buffer(frame.data() + mbap_length, pdu_length),
                [self = shared_from_this(), pdu_length](beast::error_code error, std::size_t) {
                    if (error)
                        return self->close(error == beast::error::timeout);
                    self->length = mbap_length + pdu_length;
                    self->served = true;
                    self->server.answer(*self);
                });
        }

        // Sent by libmodbus on the socket: a client that does not take its
        // answers is closed.
        void sent(int result)
        {
            if (result < 0)
                return close(true);
            read();
        }

        void close(bool dropped)
        {
            // Closing the stream ends a read under way with an error, and its handler calls
            // close() again. The flag makes that second call do nothing, so the connection is
            // forgotten and counted once.
            if (!open)
                return;
            open = false;
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            stream.close();
            server.forget(*this, dropped);
        }

        int socket() { return static_cast<int>(stream.socket().native_handle()); }

        Server& server;
        beast::tcp_stream stream;
        const std::string client;  // its address, as counted
        std::array<std::uint8_t, mbap_length + max_length_field> frame{};
        std::size_t length = 0;
        bool served = false;   // it sent a whole request
        bool waiting = false;  // for a write's outcome
        bool open = true;
    };

    void accept()
    {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            // An aborted accept ends the chain. After other errors the server goes on to accept
            // the next client.
            if (error == asio::error::operation_aborted)
                return;
            if (!error) {
                beast::error_code ignored;
                // Asked before the socket is moved into the connection. If the client has already
                // gone, the error is ignored and an unspecified address is counted instead of an
                // exception being thrown.
                const std::string who = socket.remote_endpoint(ignored).address().to_string();
                // When displace() finds no room, the socket is not moved from and closes as the
                // handler ends.
                if (clients.size() < max_clients || displace()) {
                    clients.push_back(std::make_shared<Connection>(*this, std::move(socket), who));
                    clients.back()->read();
                }
                const std::lock_guard<std::mutex> lock(figures_mutex);
                figures.connections = clients.size();
            }
            accept();
        });
    }

    // Makes room for a new client: the oldest that never sent a whole
    // request goes, so that a flood of idle connections takes nobody's
    // place; false, and the newcomer is not served, when every one did.
    bool displace()
    {
        // New clients are added at the back and erasing keeps the order, so the first match is the
        // oldest.
        const auto idle =
            std::find_if(clients.begin(), clients.end(),
                         [](const std::shared_ptr<Connection>& client) { return !client->served; });
        const bool room = idle != clients.end();
        if (room)
            (*idle)->close(false);
        // Locked after close(), because that reaches forget(), which takes the same mutex, and a
        // std::mutex cannot be locked twice by one thread.
        const std::lock_guard<std::mutex> lock(figures_mutex);
        ++(room ? figures.displaced : figures.turned_away);
        return room;
    }

    void forget(Connection& connection, bool dropped)
    {
        clients.erase(std::remove_if(clients.begin(), clients.end(),
                                     [&](const std::shared_ptr<Connection>& c) {
                                         return c.get() == &connection;
                                     }),
                      clients.end());
        const std::lock_guard<std::mutex> lock(figures_mutex);
        figures.connections = clients.size();
        figures.dropped += dropped ? 1 : 0;
    }

    // An exception of 0 counts as a request without a failure. The range test keeps a code that is
    // too large out of the array.
    void count(const Connection& connection, int exception)
    {
        const std::lock_guard<std::mutex> lock(figures_mutex);
        ++figures.requests;
        // An address that already has an entry keeps it. A new one gets its own while fewer than
        // named_clients entries exist and is counted under "other" afterwards.
        const bool named = figures.by_client.count(connection.client) != 0 ||
                           figures.by_client.size() < named_clients;
        ++figures.by_client[named ? connection.client : "other"];
        if (exception > 0 && static_cast<std::size_t>(exception) <= exception_codes)
            ++figures.exceptions[static_cast<std::size_t>(exception)];
    }

    void refuse(Connection& connection, int exception)
    {
        count(connection, exception);
        // The context is shared by the clients, so its socket must be set just before each reply.
        // This works because replies are made on the server's thread and none is interrupted by
        // another.
        modbus_set_socket(reply_context, connection.socket());
        connection.sent(modbus_reply_exception(reply_context, connection.frame.data(),
                                               static_cast<unsigned>(exception)));
    }

    Unit* unit_at(int unit_id)
    {
        const auto found = std::find_if(units.begin(), units.end(), [&](const Unit& unit) {
            return unit.offered.unit_id == unit_id;
        });
        return found == units.end() ? nullptr : &*found;
    }

    // The unit's tables as its last round left them; false when that round
    // cannot stand for the unit now.
    bool current(Unit& unit)
    {
        const std::shared_ptr<const std::string> image =
            rounds.current(unit.offered.unit.name, unit.offered.max_age);
        // The size is compared because load_image() reads at the block offsets without a check of
        // its own.
        if (!image || image->size() != sizeof(Tundrel_Data_t))
            return false;
        // Compared by pointer, not by content. While the same image is current it is not loaded
        // again, so a confirmed write put into the tables stays there until a new round's image
        // replaces it. Holding the old image also keeps its address from being reused for a new
        // one.
        if (image != unit.loaded) {
            load_image(*unit.state, *image);
            unit.loaded = image;
        }
        return true;
    }

    // The order of the checks decides which exception a client sees. The unit comes first, with 10
    // for an unknown id, then the length, which has to be settled before anything reads the
    // values. The write rules come before the age of the image, so a forbidden write is refused as
    // such even while the unit is silent.
    void answer(Connection& connection)
    {
        const std::uint8_t* const request = connection.frame.data();
        const int length = static_cast<int>(connection.length);
        Unit* const unit = unit_at(request[mbap_length - 1]);
        if (unit == nullptr)
            return refuse(connection, MODBUS_EXCEPTION_GATEWAY_PATH);
        if (!whole_pdu(request + mbap_length, connection.length - mbap_length))
            return refuse(connection, MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        const sim::RequestHead head = sim::parse_request(request, length, mbap_length);
        if (const int exception = sim::refusal(head))
            return refuse(connection, exception);
        if (is_write(head.function)) {
            if (const int exception = refused_write(head, request))
                return refuse(connection, exception);
        }
        // Tables that are too old are not served: the client gets 11, as from a gateway whose
        // device does not respond. A write stopped here was not queued, so it counts as not made.
        if (!current(*unit)) {
            if (is_write(head.function))
                count_unconfirmed(false);
            return refuse(connection, MODBUS_EXCEPTION_GATEWAY_TARGET);
        }
        if (is_write(head.function))
            return forward(connection, *unit, head);
        count(connection, 0);
        modbus_set_socket(reply_context, connection.socket());
        connection.sent(unit->state->answer(reply_context, request, length, head));
    }

    // Writes off: the function is not served; a register the site does not
    // let be written, or a value outside its range: as the unit's map would
    // refuse an address or a value.
    int refused_write(const sim::RequestHead& head, const std::uint8_t* request) const
    {
        if (settings.writable.empty())
            return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
        // A single write has its value after function and address, at byte 3 of the PDU. A
        // multiple write also has the register count and the byte count before the values, which
        // puts them at byte 6.
        const std::uint8_t* values =
            request + mbap_length + (head.function == MODBUS_FC_WRITE_SINGLE_REGISTER ? 3 : 6);
        for (int i = 0; i < head.count; ++i) {
            const auto allowed = settings.writable.find(static_cast<unsigned>(head.address + i));
            if (allowed == settings.writable.end())
                return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
            const unsigned value = values[2 * i] << 8 | values[2 * i + 1];
            if (value < allowed->second.min || value > allowed->second.max)
                return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        return 0;
    }

    // Each register as a write of its own, first to last, through the
    // unit's line; the client waits for every outcome.
    void forward(Connection& connection, Unit& unit, const sim::RequestHead& head)
    {
        // A write stays in pending after its client has been answered at the deadline, until its
        // last outcome comes, so a line that is behind fills the places and new writes get the
        // busy code.
        if (pending.size() >= max_pending_writes)
            return refuse(connection, MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY);
        const std::uint64_t ticket = ++last_ticket;
        const std::uint8_t* values = connection.frame.data() + mbap_length +
                                     (head.function == MODBUS_FC_WRITE_SINGLE_REGISTER ? 3 : 6);
        const auto deadline = std::chrono::steady_clock::now() + settings.write_deadline;
        {
            // Held over the whole loop, so that take_writes() gets the registers of one request
            // together and in order.
            const std::lock_guard<std::mutex> lock(outbox_mutex);
            for (int i = 0; i < head.count; ++i)
                outbox.push_back(
                    {unit.offered.unit.name, static_cast<std::uint16_t>(head.address + i),
                     static_cast<std::uint16_t>(values[2 * i] << 8 | values[2 * i + 1]), deadline,
                     ticket});
        }
        // The entry is made after the outbox is filled, yet an outcome cannot miss it:
        // write_done() is posted to this same thread and runs once this handler has returned.
        Pending& write = pending[ticket];
        write.client = connection.shared_from_this();
        write.unit = static_cast<std::size_t>(&unit - units.data());
        write.left = static_cast<std::size_t>(head.count);
        write.exception = 0;
        write.deadline = std::make_unique<asio::steady_timer>(io, deadline);
        // The handler keeps the ticket, not a reference to the entry, which may be erased before
        // the timer fires. Cancelling the timer calls it with an error, and nothing is done.
        write.deadline->async_wait([this, ticket](beast::error_code error) {
            if (!error)
                deadline_passed(ticket);
        });
        connection.waiting = true;
    }

    // The client is answered now; the line's outcomes still come, and tell
    // whether the unit may have made the write after all.
    void deadline_passed(std::uint64_t ticket)
    {
        // A timer that had already fired when write_done() cancelled it can still get here; by
        // then the ticket is gone.
        const auto found = pending.find(ticket);
        if (found == pending.end() || found->second.answered)
            return;
        // The entry is kept rather than erased, since the outcomes still to come decide how the
        // write is counted. The flag stops write_done() from answering a second time.
        found->second.answered = true;
        const std::shared_ptr<Connection> connection = found->second.client.lock();
        if (!connection || !connection->open)
            return;
        connection->waiting = false;
        refuse(*connection, MODBUS_EXCEPTION_GATEWAY_TARGET);
    }

    void count_unconfirmed(bool made_maybe)
    {
        const std::lock_guard<std::mutex> lock(figures_mutex);
        ++(made_maybe ? figures.unconfirmed_maybe_made : figures.unconfirmed_not_made);
    }

    void write_done(std::uint64_t ticket, const std::string& outcome)
    {
        const auto found = pending.find(ticket);
        if (found == pending.end())
            return;
        Pending& write = found->second;
        // The first failure's code is kept and later outcomes do not replace it. With "confirmed",
        // exception 2 and "confirmed" for three registers, the client gets 2, although two
        // registers were written.
        if (write.exception == 0)
            write.exception = write_exception(outcome);
        write.made_maybe = write.made_maybe || maybe_made(outcome);
        if (--write.left > 0)
            return;
        write.deadline->cancel();
        // What is needed later is copied out here, because erasing the entry destroys write.
        const bool answered = write.answered;
        const bool made_maybe = write.made_maybe;
        const int exception = answered ? MODBUS_EXCEPTION_GATEWAY_TARGET : write.exception;
        const std::size_t unit_index = write.unit;
        const std::shared_ptr<Connection> connection = write.client.lock();
        pending.erase(found);
        // Covers both ways to 11: the deadline passed, or the line reported that the write expired
        // or had no answer. It is counted even if the client has gone.
        if (exception == MODBUS_EXCEPTION_GATEWAY_TARGET)
            count_unconfirmed(made_maybe);
        if (answered || !connection || !connection->open)
            return;
        connection->waiting = false;
        if (exception != 0)
            return refuse(*connection, exception);
        // The unit holds the values now: its tables too, on top of its last
        // image, until its next round reads them back.
        Unit& unit = units[unit_index];
        // If a newer image has come in, it is loaded first, so that the write goes on top of it
        // and is not covered by it at the next request. The result is not needed, as the write is
        // already confirmed.
        current(unit);
        count(*connection, 0);
        const std::uint8_t* request = connection->frame.data();
        const int length = static_cast<int>(connection->length);
        modbus_set_socket(reply_context, connection->socket());
        // Gives the stored request to the tables, which take the values and send the normal reply.
        // The frame is still the write's own, because no read was started while it waited.
        connection->sent(unit.state->answer(reply_context, request, length,
                                            sim::parse_request(request, length, mbap_length)));
    }

    const ModbusServerSettings settings;
    const LastRounds& rounds;
    std::vector<Unit> units;
    modbus_t* const reply_context;  // never connected: each answer goes to its client's socket

    // Declared before the acceptor, the clients and the pending writes: members are destroyed in
    // reverse order, so these go while the context they use still exists.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::vector<std::shared_ptr<Connection>> clients;  // on the server's thread only
    std::map<std::uint64_t, Pending> pending;          // likewise
    std::uint64_t last_ticket = 0;

    std::mutex outbox_mutex;
    std::vector<vocab::RegisterWrite> outbox;

    mutable std::mutex figures_mutex;
    Figures figures;

    std::thread thread;
};

ModbusServer::ModbusServer(ModbusServerSettings settings, std::vector<ModbusUnit> units,
                           const LastRounds& rounds)
    : server_(std::make_unique<Server>(std::move(settings), rounds))
{
    for (ModbusUnit& unit : units) {
        // Two units with one id could not be told apart in a request, and unit_at() would find
        // just the first, so this is refused at the start.
        if (const Server::Unit* taken = server_->unit_at(unit.unit_id))
            throw UsageError("units " + taken->offered.unit.name + " and " + unit.unit.name +
                             " are both at Modbus unit id " + std::to_string(unit.unit_id) +
                             ": give one a modbus-id of its own");
        server_->units.push_back({std::move(unit), std::make_unique<sim::UnitState>(), nullptr});
    }
    address_ =
        listen_at(server_->acceptor, server_->settings.address, "modbus-server", "Modbus TCP");
    // The first accept is queued before the thread starts, since run() returns at once when it has
    // no work. The units are complete by now, so the thread can use them without a lock.
    server_->accept();
    server_->thread = std::thread([this] { server_->io.run(); });
}

ModbusServer::~ModbusServer()
{
    // Clients, and their writes under way, are dropped, not waited for.
    server_->io.stop();
    // The thread must have ended before the server's members are destroyed, as its handlers use
    // them; destroying a std::thread that was not joined would also end the program.
    server_->thread.join();
}

std::vector<vocab::RegisterWrite> ModbusServer::take_writes()
{
    const std::lock_guard<std::mutex> lock(server_->outbox_mutex);
    std::vector<vocab::RegisterWrite> taken;
    // A swap keeps the lock short and leaves an empty outbox, so each write is handed out once.
    taken.swap(server_->outbox);
    return taken;
}

void ModbusServer::write_done(const vocab::RegisterWrite& write, const std::string& outcome)
{
    // Pending writes belong to the server's thread, so the outcome is copied and handled there.
    // The plain pointer stays valid, because the destructor stops and joins that thread before the
    // server goes.
    asio::post(server_->io, [server = server_.get(), ticket = write.modbus_ticket, outcome] {
        server->write_done(ticket, outcome);
    });
}

std::string ModbusServer::metrics() const
{
    Server::Figures figures;
    {
        // The figures are copied under the lock and formatted after it, so that building the text
        // does not hold up the server's thread.
        const std::lock_guard<std::mutex> lock(server_->figures_mutex);
        figures = server_->figures;
    }
    std::ostringstream out;
    const auto family = [&](const char* name, const char* type, const char* help) {
        out << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
    };
    family("tundrel_modbus_server_requests_total", "counter",
           "Modbus TCP requests answered, from every client");
    out << "tundrel_modbus_server_requests_total " << figures.requests << "\n";
    family("tundrel_modbus_server_client_requests_total", "counter",
           "Modbus TCP requests answered, by client address (the first 32 addresses; others as "
           "\"other\")");
    for (const auto& [client, requests] : figures.by_client)
        out << "tundrel_modbus_server_client_requests_total{client=\"" << client << "\"} "
            << requests << "\n";
    family("tundrel_modbus_server_exceptions_total", "counter",
           "Modbus TCP requests answered with an exception, by code");
    // Starts at 1 because place 0 is unused. A code appears once it has been sent, so its series
    // is missing until then.
    for (std::size_t code = 1; code <= exception_codes; ++code)
        if (figures.exceptions[code] > 0)
            out << "tundrel_modbus_server_exceptions_total{code=\"" << code << "\"} "
                << figures.exceptions[code] << "\n";
    family("tundrel_modbus_server_connections", "gauge", "Modbus TCP clients connected");
    out << "tundrel_modbus_server_connections " << figures.connections << "\n";
    family("tundrel_modbus_server_closed_connections_total", "counter",
           "Modbus TCP clients closed by the server: a bad frame or a deadline (dropped), a newer "
           "client "
           "(displaced), every place taken (full)");
    out << "tundrel_modbus_server_closed_connections_total{reason=\"dropped\"} " << figures.dropped
        << "\n";
    out << "tundrel_modbus_server_closed_connections_total{reason=\"displaced\"} "
        << figures.displaced << "\n";
    out << "tundrel_modbus_server_closed_connections_total{reason=\"full\"} " << figures.turned_away
        << "\n";
    family(
        "tundrel_modbus_server_unconfirmed_writes_total", "counter",
        "Modbus TCP writes answered with exception 11, by whether the unit may have made them: "
        "it took the write and its echo did not come in time (maybe), or the write never reached "
        "it (no)");
    out << "tundrel_modbus_server_unconfirmed_writes_total{made=\"maybe\"} "
        << figures.unconfirmed_maybe_made << "\n";
    out << "tundrel_modbus_server_unconfirmed_writes_total{made=\"no\"} "
        << figures.unconfirmed_not_made << "\n";
    return out.str();
}
