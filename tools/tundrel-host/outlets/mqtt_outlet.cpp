/*
 * Publishes the units' rounds, alarms, states and reachability to an MQTT broker and takes
 * requests to write registers from it. Callers only put work into queues and per-unit channels
 * under mutex_ and signal wake_; a worker thread picks the next message and hands it to
 * libmosquitto, while a network thread connects, runs the library's loop and its callbacks, and
 * reconnects. unacked_ counts what was handed over and not yet acknowledged, and the worker pauses
 * when it fills the window. Each new connection makes the worker announce everything again before
 * it goes on with the queues. Causes of failed connections are kept apart, under failure_mutex_.
 */
#include "outlets/mqtt_outlet.h"

#include "driver/snapshot_members.h"
#include "hosting/event_log.h"
#include "hosting/round_outcome.h"
#include "hosting/session.h"
#include "outlets/mqtt_discovery.h"
#include "outlets/mqtt_state.h"
#include "outlets/signal_catalog.h"

#include <mosquitto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int qos = mqtt_qos;
constexpr int keepalive_s = mqtt_keepalive_s;
// How long one turn of the network loop waits for the socket: also how soon
// it sees that the outlet stops.
constexpr int loop_timeout_ms = 100;
// Can be spent twice when the outlet ends: once on what is still queued, once on the "offline"
// messages.
constexpr auto offline_grace = std::chrono::seconds(2);
constexpr char system_certificates[] = "/etc/ssl/certs";
using snapshot_member::alarm_states;
constexpr char online[] = "online";
constexpr char offline[] = "offline";
// Stands between a unit's topic and the register: with unit topic "plant/u1",
// "plant/u1/set/holding/40" asks for register text "40".
constexpr char set_holding[] = "/set/holding/";

std::string text_of(const Json::Value& value) { return compact_json(value); }

// Why a connection failed, in the words a person acts on, from what
// libmosquitto logs of it; empty for what is no failure.
struct FailureWords {
    const char* logged;
    const char* why;
};

// The first match wins, so the particular causes stand before "OpenSSL Error", which can be part
// of the same logged line and would otherwise hide them.
constexpr FailureWords failure_words[] = {
    {"certificate verify failed", "the broker's certificate is not trusted (see --mqtt-ca)"},
    {"wrong version number", "TLS handshake failed: the port does not speak TLS"},
    {"packet length too long", "TLS handshake failed: the port does not speak TLS"},
    {"OpenSSL Error", "TLS handshake failed"},
    {"Connection refused", "connection refused"},
};

// Why an attempt ended, from libmosquitto's answer when it logged nothing.
struct ResultWords {
    int result;
    const char* why;
};

constexpr ResultWords result_words[] = {
    {MOSQ_ERR_EAI, "the host name does not resolve"},
    {MOSQ_ERR_TLS, "TLS handshake failed"},
    {MOSQ_ERR_CONN_LOST, "the broker closed the connection"},
    {MOSQ_ERR_NO_CONN, "no connection"},
    {MOSQ_ERR_KEEPALIVE, "the broker stopped answering"},
};

// error is the errno saved right after the failing call; it counts only when libmosquitto's result
// says that errno holds the cause.
std::string words_of(int result, int error)
{
    if (result == MOSQ_ERR_ERRNO) {
        const char* text = std::strerror(error);
        std::string why = text ? text : "system error";
        // Lower case because the text follows a colon, and so that "Connection refused" from the
        // system reads the same as the entry in failure_words; tell_failure compares these texts
        // to avoid saying one cause twice.
        if (!why.empty())
            why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
        return why;
    }
    for (const ResultWords& words : result_words)
        if (words.result == result)
            return words.why;
    return mosquitto_strerror(result);
}

}  // namespace

// Settings that libmosquitto refuses end in an exception before any thread runs. The will, the
// login and TLS have to be set before the first connect, as they are part of how the connection is
// made.
MqttOutlet::MqttOutlet(MqttSettings settings, const std::vector<vocab::UnitRef>& units)
    : settings_(std::move(settings)), writes_(settings_.writable, settings_.write_deadline)
{
    // An alarm state of -1 means that no round has shown the point yet. Reachability starts unset,
    // which is neither reachable nor unreachable, and nothing is published for it until
    // unit_changed says one of the two.
    for (const vocab::UnitRef& unit : units)
        channels_.push_back({unit, unit_topic(unit.name),
                             std::vector<signed char>(SignalCatalog::instance().alarms().size(), -1), false, {},
                             nullptr, false, "", false});
    // A static local, so that the library is initialised once per process however many outlets are
    // made.
    static const int library = mosquitto_lib_init();
    (void)library;
    // The process id keeps two gateways with the same site id apart. With equal client ids the
    // broker would end the older connection whenever the other one connected, and they would push
    // each other off in turn.
    const std::string client_id = node_id_of(settings_.site_id, "gateway") + "-" + std::to_string(getpid());
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr)
        throw std::runtime_error("cannot make an MQTT client");
    const std::string will = gateway_topic();
    // Each further step runs only while result is still a success, so the first refusal is the one
    // reported. The will is retained, so that a subscriber who comes later also learns that the
    // gateway is gone.
    int result = mosquitto_will_set(client_, will.c_str(), static_cast<int>(std::strlen(offline)), offline, qos,
                                    true);
    if (result == MOSQ_ERR_SUCCESS && !settings_.user.empty())
        result = mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                           settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (result == MOSQ_ERR_SUCCESS && settings_.tls)
        result = mosquitto_tls_set(client_, settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str(),
                                   settings_.ca_file.empty() ? system_certificates : nullptr, nullptr,
                                   nullptr, nullptr);
    // Our own thread drives the network: libmosquitto's gives up for good
    // after some failures (a TLS handshake, a name lookup).
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_threaded_set(client_, true);
    if (result != MOSQ_ERR_SUCCESS) {
        // Freed by hand: the destructor does not run for an object whose constructor throws.
        mosquitto_destroy(client_);
        throw std::runtime_error(std::string("MQTT settings refused: ") + mosquitto_strerror(result));
    }
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_disconnect_callback_set(client_, on_disconnect);
    mosquitto_publish_callback_set(client_, on_publish);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_log_callback_set(client_, on_log);
    // Started last, since both threads use the client, the channels and the callbacks set above.
    network_ = std::thread([this] { run_network(); });
    worker_ = std::thread([this] { work(); });
}

// Shuts down in stages: drain the queues, stop the worker, publish "offline", and only then stop
// the network thread, which has to keep running to carry those last messages and their
// acknowledgements.
MqttOutlet::~MqttOutlet()
{
    {
        // What the last rounds produced goes out first, if the broker can be
        // reached in time: a short run may end before the first connect.
        // Without a broker there is nothing to wait for.
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, offline_grace, [this] {
            // While connected, waits until nothing is queued and nothing unacknowledged. Without a
            // connection it waits only as long as an attempt is under way; run_network clears
            // trying_ when the attempt fails.
            return connected_ ? !has_work() && unacked_ == 0 : !trying_;
        });
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    if (connected_) {
        // The worker is gone, so from here on the count is for the "offline" messages below. They
        // are sent explicitly because a clean disconnect makes the broker discard the last will.
        unacked_ = 0;
        std::vector<std::string> topics = {gateway_topic()};
        for (const Channel& channel : channels_)
            topics.push_back(channel.topic + "/availability");
        for (const std::string& topic : topics)
            if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(std::strlen(offline)), offline,
                                  qos, true) == MOSQ_ERR_SUCCESS)
                ++unacked_;
        wake_.wait_for(lock, offline_grace, [this] { return unacked_ == 0 || !connected_; });
    }
    network_stopping_ = true;
    lock.unlock();
    wake_.notify_all();
    network_.join();
    // Only after both threads are joined, as either could still be using the client.
    mosquitto_destroy(client_);
}

// Each pass of the outer loop is one connection attempt and, if it succeeds, the whole life of
// that connection. The pause after a failure starts at reconnect_min and doubles up to
// reconnect_max; a pass that was connected starts it over.
void MqttOutlet::run_network()
{
    bool first = true;
    auto delay = reconnect_min;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (network_stopping_)
                break;
            trying_ = true;
        }
        {
            std::lock_guard<std::mutex> lock(failure_mutex_);
            // Otherwise a cause noted in the previous attempt would be reported for this one.
            attempt_cause_.clear();
        }
        // Only the first call names host, port and keep-alive; the reconnect uses what the client
        // remembers from it.
        int result = first ? mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port, keepalive_s)
                           : mosquitto_reconnect_async(client_);
        // Saved at once, because the locks and calls that follow may overwrite errno.
        int error = errno;
        first = false;
        if (result == MOSQ_ERR_SUCCESS) {
            error = wait_for_tcp(error);
            // Reset at the first handshake bytes: a port that does not speak
            // TLS, said as the handshake says it when it reads the reset.
            if (error != 0)
                result = settings_.tls && error == ECONNRESET ? MOSQ_ERR_TLS : MOSQ_ERR_ERRNO;
        }
        bool was_connected = false;
        bool stopping = false;
        while (result == MOSQ_ERR_SUCCESS) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Sampled on each turn, because on_disconnect clears connected_ from within
                // mosquitto_loop, and after the loop has failed it would no longer show that this
                // pass had been connected.
                was_connected = was_connected || connected_;
                stopping = network_stopping_;
            }
            if (stopping)
                break;
            // Called without mutex_: the callbacks run inside it on this thread and take that
            // mutex themselves.
            result = mosquitto_loop(client_, loop_timeout_ms, 1);
            error = errno;
        }
        // Up to ten turns of 100 ms, about a second, let the disconnect go out; a turn that fails,
        // as it does once the connection is closed, ends this sooner.
        if (stopping) {
            // A clean end: the broker drops the last will, as "offline" is
            // already published.
            if (mosquitto_disconnect(client_) == MOSQ_ERR_SUCCESS)
                for (int turn = 0; turn < 10 && mosquitto_loop(client_, loop_timeout_ms, 1) == MOSQ_ERR_SUCCESS;
                     ++turn) {
                }
            break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            was_connected = was_connected || connected_;
            // Lets a destructor that waits for this attempt give up, as there is no broker to
            // drain the queues to.
            trying_ = false;
        }
        wake_.notify_all();
        if (was_connected) {
            delay = reconnect_min;  // on_disconnect said it
        } else {
            std::string cause;
            {
                std::lock_guard<std::mutex> lock(failure_mutex_);
                cause = attempt_cause_;
            }
            // A cause noted by the log or connect callback is more exact than the result code, so
            // the code is put into words only when nothing was noted.
            tell_failure(cause.empty() ? words_of(result, error) : cause);
        }
        if (!wait_before_retry(delay))
            break;
        delay = std::min(delay * 2, reconnect_max);
    }
}

// libmosquitto's TLS connect writes its first handshake bytes at once and,
// when the connection has failed, takes that for a handshake under way: its
// loop would write them again at once, every turn, until the keep-alive ran
// out. So the TCP connection is waited for here: 0 once it is made (or the
// outlet stops), else why it failed. connect_errno is errno as the connect
// left it.
int MqttOutlet::wait_for_tcp(int connect_errno)
{
    const int socket = mosquitto_socket(client_);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (network_stopping_ || socket < 0)  // no socket: its loop says so
                return 0;
        }
        pollfd watch{socket, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, loop_timeout_ms);
        if (ready < 0 && errno != EINTR)
            return errno;
        // Nothing yet, or interrupted by a signal: go round again, which also checks whether the
        // outlet stops.
        if (ready <= 0)
            continue;
        // A socket also becomes writable when its connect has failed, so being ready is not
        // enough; the pending error tells the two apart, and reading it clears it.
        int failure = 0;
        socklen_t size = sizeof failure;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &size) != 0)
            return errno;
        if (failure != 0)
            return failure;
        // No pending error is still no proof, as an earlier write may have consumed it. Only a
        // connected socket has a peer.
        sockaddr_storage peer{};
        size = sizeof peer;
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
            return 0;
        // Failed with no cause left on the socket: the first handshake write
        // took it, and left it in errno.
        return connect_errno != 0 ? connect_errno : errno;
    }
}

// True when the delay has passed and another attempt is due, false as soon as the outlet stops.
bool MqttOutlet::wait_before_retry(std::chrono::seconds delay)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return network_stopping_; });
}

std::string MqttOutlet::unit_topic(const std::string& unit_name) const
{
    // With prefix "plant" and unit "u1" this is "plant/u1", or just "plant" when the prefix itself
    // stands for the unit.
    return settings_.prefix_is_unit ? settings_.prefix : settings_.prefix + "/" + unit_name;
}

// Null for a name that is no unit of this outlet. The caller holds mutex_ for as long as it uses
// the channel, whose state the worker changes too.
MqttOutlet::Channel* MqttOutlet::channel_of(const std::string& unit_name)
{
    for (Channel& channel : channels_)
        if (channel.unit.name == unit_name)
            return &channel;
    return nullptr;
}

// Says a cause once, however many attempts in a row fail with it. on_connect passes an empty text,
// which prints nothing but forgets the last cause, so the same failure after a good connection is
// said again.
void MqttOutlet::tell_failure(const std::string& why)
{
    {
        std::lock_guard<std::mutex> lock(failure_mutex_);
        if (why == last_failure_)
            return;
        last_failure_ = why;
    }
    if (!why.empty())
        say() << "mqtt: cannot connect to " << settings_.host << ":" << settings_.port << ": " << why
              << "; trying again\n";
}

void MqttOutlet::note_cause(const std::string& why)
{
    std::lock_guard<std::mutex> lock(failure_mutex_);
    // The first cause stays; later errors of the same attempt are often only its consequences.
    if (attempt_cause_.empty())
        attempt_cause_ = why;
}

// Kept for the end of the attempt, so that one attempt says one cause.
void MqttOutlet::on_log(mosquitto*, void* self, int level, const char* text)
{
    if (level != MOSQ_LOG_ERR || text == nullptr)
        return;
    for (const FailureWords& words : failure_words)
        if (std::strstr(text, words.logged)) {
            static_cast<MqttOutlet*>(self)->note_cause(words.why);
            return;
        }
}

void MqttOutlet::on_connect(mosquitto* client, void* self, int result)
{
    auto& outlet = *static_cast<MqttOutlet*>(self);
    // The broker answered but refused, for instance because of the login. connected_ stays false,
    // so run_network reports the cause noted here when the attempt ends.
    if (result != 0) {
        outlet.note_cause(std::string("the broker refused the connection: ") + mosquitto_connack_string(result));
        return;
    }
    outlet.tell_failure("");
    say() << "mqtt: connected to " << outlet.settings_.host << ":" << outlet.settings_.port << "\n";
    {
        std::lock_guard<std::mutex> lock(outlet.mutex_);
        // What an earlier connection learned of the holder may be out of date; the subscription
        // below brings the stored one again.
        outlet.stored_holder_.reset();
    }
    // What the broker keeps of these comes before anything this connection
    // publishes, the holder before the gateway's liveness: whether another
    // gateway holds these topics is known before this one takes them.
    for (const std::string& topic : {outlet.holder_topic(), outlet.gateway_topic()})
        mosquitto_subscribe(client, nullptr, topic.c_str(), qos);
    // The client asks for a clean session, so the broker remembers no subscriptions and they are
    // made on each connect. The channels' topics are read without mutex_ because they do not
    // change after the constructor.
    if (outlet.writes_.any_writable())
        for (const Channel& channel : outlet.channels_) {
            const std::string filter = channel.topic + set_holding + "+";
            mosquitto_subscribe(client, nullptr, filter.c_str(), qos);
        }
    {
        std::lock_guard<std::mutex> lock(outlet.mutex_);
        // Set only after the subscriptions have been handed over: this is what lets the worker
        // publish, and its own "online" must not get ahead of them.
        outlet.connected_ = true;
        outlet.trying_ = false;
        outlet.fresh_connect_ = true;
        outlet.unacked_ = 0;
    }
    outlet.wake_.notify_all();
}

void MqttOutlet::on_disconnect(mosquitto*, void* self, int result)
{
    auto& outlet = *static_cast<MqttOutlet*>(self);
    {
        std::lock_guard<std::mutex> lock(outlet.mutex_);
        // An attempt that never got as far as a connection is reported by run_network instead.
        if (!outlet.connected_)
            return;
        outlet.connected_ = false;
        // Both are built anew on the next connect, so keeping them would send everything twice.
        // Events and round outcomes stay queued, since nothing would bring them back.
        outlet.connect_batch_.clear();
        outlet.republish_.clear();
        if (outlet.stopping_)
            result = 0;
    }
    outlet.wake_.notify_all();
    if (result != 0)
        say() << "mqtt: lost the broker (" << mosquitto_strerror(result) << "); reconnecting\n";
}

void MqttOutlet::on_publish(mosquitto*, void* self, int)
{
    auto& outlet = *static_cast<MqttOutlet*>(self);
    {
        std::lock_guard<std::mutex> lock(outlet.mutex_);
        // The floor matters when an acknowledgement arrives after the count was reset to 0: a
        // negative count would let more than publish_window messages out.
        outlet.unacked_ = std::max(0, outlet.unacked_ - 1);
    }
    outlet.wake_.notify_all();
}

// Both handlers see every message and pick out their own by topic.
void MqttOutlet::on_message(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& outlet = *static_cast<MqttOutlet*>(self);
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(std::max(message->payloadlen, 0)));
    outlet.check_holder(message->topic, payload, message->retain);
    outlet.handle_set(message->topic, payload, message->retain);
}

// A retained "online" on the gateway's topic is another live gateway's,
// unless the holder kept with it is this one (started again before the
// broker gave up on it); a holder published meanwhile is one that just
// started. Our own publications come back live and are this holder.
void MqttOutlet::check_holder(const std::string& topic, const std::string& payload, bool retained)
{
    std::string other;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (topic == holder_topic()) {
            // The broker sets the retain flag only on what it had stored when we subscribed; a
            // live message comes without it. So a retained holder is remembered for the check
            // below, and a live one other than ours is another gateway starting now.
            if (retained)
                stored_holder_ = payload;
            else if (payload != settings_.holder)
                other = payload;
        } else if (topic == gateway_topic() && retained && payload == online && stored_holder_ != settings_.holder) {
            // If our holder is "a" and the stored one "b", a retained "online" names "b"; if the
            // stored one is "a" too, it is our own earlier run and is passed over. With no stored
            // holder the comparison also counts as different.
            other = stored_holder_ ? *stored_holder_ : "one that does not say where it runs";
        } else {
            return;
        }
        // Each holder is told once, not again on every reconnect, unless another was told in
        // between.
        if (other.empty() || other == told_holder_)
            return;
        told_holder_ = other;
    }
    say() << "mqtt: " << gateway_topic() << " is held by another live gateway (" << other << "): both publish below "
          << settings_.prefix << "/ and share one last will; give each site its own site.id\n";
}

// Hands the rest of the topic and the payload to the write desk. A refusal is answered at once; an
// accepted request is answered later, by write_done or, past its deadline, by expire_writes.
void MqttOutlet::handle_set(const std::string& topic, const std::string& payload, bool retained)
{
    for (const Channel& channel : channels_) {
        const std::string head = channel.topic + set_holding;
        if (topic.compare(0, head.size(), head) != 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::optional<Json::Value> refusal = writes_.ask(channel.unit.name, topic.substr(head.size()), payload,
                                                              retained, std::chrono::steady_clock::now());
        if (refusal) {
            say() << "mqtt: " << channel.unit.name << ": " << topic << " " << (*refusal)["result"].asString() << "\n";
            queue_event_locked({channel.topic + "/set/result", text_of(*refusal), false});
        }
        // Also needed without a refusal: the new request may have the earliest deadline, and the
        // worker must then shorten its wait.
        wake_.notify_all();
        return;
    }
}

std::vector<vocab::RegisterWrite> MqttOutlet::take_writes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // First, so that requests already past their deadline are answered as expired rather than
    // passed on to a unit.
    expire_writes();
    return writes_.take(std::chrono::steady_clock::now());
}

// The caller holds mutex_, which guards both the desk and the event queue.
void MqttOutlet::expire_writes()
{
    for (const vocab::RegisterWrite& write :
         writes_.take_expired(std::chrono::steady_clock::now())) {
        say() << "mqtt: " << write.unit << ": the write of holding register " << write.address
              << " expired before the unit could be reached\n";
        queue_event_locked({unit_topic(write.unit) + "/set/result", text_of(write_result(write, "expired")), false});
    }
}

void MqttOutlet::write_done(const vocab::RegisterWrite& write, const std::string& outcome)
{
    // Not retained: a result belongs to one request, and a later subscriber would take a stored
    // one for news.
    queue_event({unit_topic(write.unit) + "/set/result", text_of(write_result(write, outcome)), false});
}

// For callers that do not hold mutex_. It is not recursive, so code that already holds it has to
// use queue_event_locked and signal wake_ itself.
void MqttOutlet::queue_event(Message message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_event_locked(std::move(message));
    }
    wake_.notify_all();
}

void MqttOutlet::queue_event_locked(Message message)
{
    // At the limit the oldest event makes room for the new one, so the queue never grows beyond
    // max_queued_events during a long outage. Only the first drop is logged.
    if (events_.size() == max_queued_events) {
        events_.pop_front();
        if (dropped_events_++ == 0)
            say() << "mqtt: " << max_queued_events << " alarm changes wait for the broker; the oldest "
                  << "are dropped, and every point's state is published again on connect\n";
    }
    events_.push_back(std::move(message));
}

// The JSON work is done before mutex_ is taken, to keep the other threads waiting as little as
// possible. A round without a snapshot publishes its outcome only and leaves alarms and state as
// they were.
void MqttOutlet::round_done(const vocab::RoundView& round)
{
    Message outcome{unit_topic(round.unit.name) + "/round", text_of(round_outcome(round.round, round.exchanges)),
                    false};
    const auto& alarms = SignalCatalog::instance().alarms();
    std::shared_ptr<const Json::Value> state;
    std::string firmware;
    if (round.snapshot && round.snapshot->isObject()) {
        // Shared and constant, so the worker can later turn it into text without the lock while a
        // newer round replaces the channel's pointer.
        state = std::make_shared<const Json::Value>(rounded_state(*round.snapshot));
        firmware = firmware_text(*round.snapshot);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Channel* channel = channel_of(round.unit.name);
        if (channel == nullptr)
            return;
        if (state) {
            const Json::Value& states = (*round.snapshot)[alarm_states];
            for (std::size_t i = 0; i < alarms.size(); ++i) {
                // Going from -1 to 1 only marks the points as due, 1 to 1 does nothing, and 1 to 0
                // queues a retained "OFF". A point absent from the snapshot reads as null and so
                // as 0.
                const signed char now = states[alarms[i].name].asBool() ? 1 : 0;
                // A point's first state is no change: it goes out with every
                // point's, which a connect asks for as well, so once.
                if (channel->alarm_states[i] < 0)
                    channel->alarms_due = true;
                else if (channel->alarm_states[i] != now)
                    queue_event_locked(
                        {channel->topic + "/alarm/" + std::to_string(alarms[i].number), now ? "ON" : "OFF", true});
                channel->alarm_states[i] = now;
            }
            // Replaces a state that was not sent yet: only the newest one matters, unlike alarm
            // changes, which are queued one by one.
            channel->latest_state = state;
            channel->state_due = true;
            if (firmware != channel->firmware) {
                channel->firmware = firmware;
                // The version is part of the device in each discovery config, so a new one means
                // announcing the unit again, if discovery is on at all.
                channel->discovery_due = settings_.discovery;
            }
        }
        if (rounds_.size() == max_queued_rounds)
            rounds_.pop_front();
        rounds_.push_back(std::move(outcome));
    }
    wake_.notify_all();
}

// Nothing to publish for a line: reachability goes out per unit, through unit_changed.
void MqttOutlet::line_changed(const std::string&, bool) {}

void MqttOutlet::unit_changed(const vocab::UnitRef& unit, bool reachable)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Channel* channel = channel_of(unit.name);
        // An unset reachability differs from both true and false, so the first report is always
        // published.
        if (channel == nullptr || channel->reachable == reachable)
            return;
        channel->reachable = reachable;
        queue_event_locked({channel->topic + "/availability", reachable ? online : offline, true});
    }
    wake_.notify_all();
}

// Must agree with next_message, with mutex_ held: work it reported but next_message could not
// deliver or clear would keep the worker spinning. That is why a due state counts only once there
// is one; after a connect state_due is set even for units without a round.
bool MqttOutlet::has_work() const
{
    return fresh_connect_ || !connect_batch_.empty() || !republish_.empty() || !events_.empty() ||
           !rounds_.empty() || std::any_of(channels_.begin(), channels_.end(), [](const Channel& channel) {
               return channel.alarms_due || channel.discovery_due || (channel.state_due && channel.latest_state);
           });
}

// In this order: what a new connection needs first, the events that waited,
// every point's state as of then, the latest states, round outcomes.
std::optional<MqttOutlet::Message> MqttOutlet::next_message()
{
    if (!connect_batch_.empty()) {
        Message message = std::move(connect_batch_.front());
        connect_batch_.pop_front();
        return message;
    }
    // The list of current alarm states is made only when no older change waits; otherwise an old
    // "OFF" sent after it could overwrite a newer "ON" on the retained topic.
    if (events_.empty()) {
        const auto& alarms = SignalCatalog::instance().alarms();
        for (Channel& channel : channels_) {
            if (!channel.alarms_due)
                continue;
            channel.alarms_due = false;
            for (std::size_t i = 0; i < alarms.size(); ++i)
                if (channel.alarm_states[i] >= 0)
                    republish_.push_back({channel.topic + "/alarm/" + std::to_string(alarms[i].number),
                                          channel.alarm_states[i] ? "ON" : "OFF", true});
        }
    }
    // republish_ goes first here: it was filled when events_ was empty, so any event queued since
    // is newer and has to have the last word.
    for (std::deque<Message>* queue : {&republish_, &events_}) {
        if (!queue->empty()) {
            Message message = std::move(queue->front());
            queue->pop_front();
            return message;
        }
    }
    for (Channel& channel : channels_)
        if (channel.state_due && channel.latest_state) {
            channel.state_due = false;
            // Carries the document itself and no payload; publish makes the text, outside the
            // lock.
            return Message{channel.topic + "/state", "", true, channel.latest_state};
        }
    if (rounds_.empty())
        return std::nullopt;
    Message message = std::move(rounds_.front());
    rounds_.pop_front();
    return message;
}

// Holds mutex_ except while it builds or publishes messages. Each turn sends at most one message
// and then looks at the state afresh, so a lost connection or a stop is noticed between any two.
void MqttOutlet::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto deadline = writes_.next_deadline();
        // A request that came in meanwhile may expire sooner.
        const auto ready = [&] {
            return stopping_ || (connected_ && unacked_ < publish_window && has_work()) ||
                   writes_.next_deadline() < deadline;
        };
        // max() means that no write is waiting, so there is no time to wait until.
        if (deadline == std::chrono::steady_clock::time_point::max())
            wake_.wait(lock, ready);
        else
            wake_.wait_until(lock, deadline, ready);
        if (stopping_)
            return;
        // A write nobody took in time is answered now, whether or not the
        // poll side looks for writes while its line is down.
        expire_writes();
        // Woken by a write's deadline alone; its answer stays queued until the broker can take it.
        if (!connected_ || unacked_ >= publish_window)
            continue;
        if (fresh_connect_) {
            fresh_connect_ = false;
            // Cleared before the lock is released: connect_messages announces every unit anyway,
            // and a version that changes meanwhile sets the flag again instead of being lost.
            for (Channel& channel : channels_)
                channel.discovery_due = false;
            // connect_messages locks mutex_ itself and would deadlock otherwise.
            lock.unlock();
            std::vector<Message> batch = connect_messages();
            lock.lock();
            // Lost again while the batch was built: it is dropped, and the next on_connect asks
            // for a new one.
            if (!connected_)
                continue;
            connect_batch_.assign(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            for (Channel& channel : channels_) {
                channel.alarms_due = true;
                channel.state_due = true;
            }
            continue;
        }
        const auto changed = std::find_if(channels_.begin(), channels_.end(),
                                          [](const Channel& channel) { return channel.discovery_due; });
        if (changed != channels_.end()) {
            changed->discovery_due = false;
            // A copy, because round_done may change the channel while the lock is released.
            const Channel channel = *changed;
            lock.unlock();
            std::vector<Message> announced = discovery_messages(channel);
            lock.lock();
            connect_batch_.insert(connect_batch_.end(), std::make_move_iterator(announced.begin()),
                                  std::make_move_iterator(announced.end()));
            continue;
        }
        const std::optional<Message> message = next_message();
        if (!message)
            continue;
        // Counted before publishing, as the acknowledgement may arrive on the network thread
        // before publish returns. Counted afterwards, it would go from 0 to 0 on the
        // acknowledgement and then to 1 with nothing outstanding, and the window would shrink for
        // good.
        ++unacked_;
        lock.unlock();
        publish(*message);
        lock.lock();
    }
}

// Called without mutex_, which the failure path takes. libmosquitto copies the payload, so the
// local text may go when this returns.
void MqttOutlet::publish(const Message& message)
{
    const std::string payload = message.state ? state_text(*message.state) : message.payload;
    const int result = mosquitto_publish(client_, nullptr, message.topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), qos, message.retain);
    if (result != MOSQ_ERR_SUCCESS) {
        // Taken back from the window; libmosquitto keeps nothing it refused.
        std::lock_guard<std::mutex> lock(mutex_);
        unacked_ = std::max(0, unacked_ - 1);
    }
}

std::vector<MqttOutlet::Message> MqttOutlet::connect_messages() const
{
    // The holder goes before "online", so that whoever finds this gateway online can already read
    // which one it is.
    std::vector<Message> batch = {{holder_topic(), settings_.holder, true}, {gateway_topic(), online, true}};
    std::vector<Channel> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that the many discovery documents are built without keeping the lock.
        channels = channels_;
    }
    for (const Channel& channel : channels) {
        if (channel.reachable)
            batch.push_back({channel.topic + "/availability", *channel.reachable ? online : offline, true});
        if (!settings_.discovery)
            continue;
        std::vector<Message> discovery = discovery_messages(channel);
        batch.insert(batch.end(), std::make_move_iterator(discovery.begin()), std::make_move_iterator(discovery.end()));
    }
    return batch;
}

// Works on the given channel and the fixed settings only, so it needs no lock if the caller passes
// a copy. The configs are retained, for Home Assistant to find them after its own restart.
std::vector<MqttOutlet::Message> MqttOutlet::discovery_messages(const Channel& channel) const
{
    const DiscoveredUnit unit{node_id_of(settings_.site_id, channel.unit.name), channel.unit.name, channel.topic,
                              gateway_topic(), channel.firmware, settings_.expire_after_s};
    std::vector<Message> messages;
    for (const DiscoveryConfig& config : discovery_configs(unit))
        messages.push_back({config.topic, text_of(config.config), true});
    return messages;
}
