#pragma once
// MQTT for `poll --mqtt`, one connection for every unit of the site. Below
// each unit's topic: its snapshot as retained state, each alarm point as a
// retained ON/OFF topic, each round's outcome, its availability (online from
// its next complete round, offline once it is marked unreachable) and, when a
// site allows them, register writes asked for over MQTT. The gateway's own
// liveness is a topic of its own with the last will, and beside it who
// holds it, read back at each connect to find another gateway at the same
// topics; Home Assistant's discovery asks for the liveness topics of both
// (mqtt_discovery.h).
//
// The poll side only hands over what a round produced; a worker thread
// publishes it through libmosquitto, and a network thread of our own
// connects, drives the connection and, whatever ended it or kept it from
// starting, tries again after a back-off of 1 s doubling to at most
// reconnect_max. A slow or absent broker therefore never holds up a round. While the broker
// is away, alarm changes, availability changes and write results wait in
// order (at most max_queued_events; past that the oldest go, and the
// retained state of every point is published again on connect anyway), each
// unit's state waits as its latest version and round outcomes as their
// latest max_queued_rounds.

#include "vocabulary/round_observer.h"
#include "options/defaults.h"
#include "outlets/write_desk.h"

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

struct MqttSettings {
    std::string host;
    int port = 0;
    bool tls = false;
    std::string ca_file;  // empty: the system's certificate store
    std::string user;
    std::string password;
    // "tundrel": a unit's topics are below <prefix>/<unit name>, the
    // gateway's liveness is <prefix>/gateway.
    std::string prefix;
    // A prefix given for a site of one unit: that unit's own topics, as
    // before sites had several.
    bool prefix_is_unit = false;
    std::string site_id;  // in every unique id, node id and device identifier
    // Who publishes: the host and the site file (else the process), retained
    // on <prefix>/gateway/holder, so that another gateway at the same topics
    // sees it is not this one started again.
    std::string holder;
    bool discovery = false;
    int expire_after_s = 0;  // for Home Assistant: a value older than this is unknown
    std::map<unsigned, WriteRange> writable;  // holding registers MQTT may write; empty: none
    std::chrono::milliseconds write_deadline{0};
};

class MqttOutlet : public vocab::RoundObserver {
public:
    static constexpr std::size_t max_queued_events = 1000;
    static constexpr std::size_t max_queued_rounds = 60;
    // Messages handed to libmosquitto and not yet acknowledged.
    static constexpr int publish_window = 32;
    static constexpr std::chrono::seconds reconnect_min = mqtt_reconnect_min;
    static constexpr std::chrono::seconds reconnect_max = mqtt_reconnect_max;

    // Starts connecting (retrying with back-off for as long as it runs);
    // throws std::runtime_error when libmosquitto refuses the settings.
    MqttOutlet(MqttSettings settings, const std::vector<vocab::UnitRef>& units);
    // While connected (or while a first attempt is still under way), gives
    // the broker up to 2 s to take what is waiting, publishes every unit and
    // the gateway "offline", waits a moment for the broker to take it, and
    // disconnects. Without a broker it ends at once.
    ~MqttOutlet() override;
    MqttOutlet(const MqttOutlet&) = delete;
    MqttOutlet& operator=(const MqttOutlet&) = delete;

    void round_done(const vocab::RoundView& round) override;
    // The units' reachability says what a line's state means to them.
    void line_changed(const std::string& line, bool up) override;
    void unit_changed(const vocab::UnitRef& unit, bool reachable) override;

    // The writes of every unit asked for since the last call and still within
    // their deadline, oldest first; those past it have been answered
    // "expired" and are never handed out.
    std::vector<vocab::RegisterWrite> take_writes();
    // Publishes the outcome of a write on its unit's set/result.
    void write_done(const vocab::RegisterWrite& write, const std::string& outcome);

    // The topic a unit's topics are below.
    std::string unit_topic(const std::string& unit_name) const;

private:
    struct Message {
        Message(std::string topic_, std::string payload_, bool retain_,
                std::shared_ptr<const Json::Value> state_ = nullptr)
            : topic(std::move(topic_)), payload(std::move(payload_)), retain(retain_), state(std::move(state_))
        {
        }
        std::string topic;
        std::string payload;
        bool retain;
        std::shared_ptr<const Json::Value> state;  // written as the payload when set, off the lock
    };
    struct Channel {
        vocab::UnitRef unit;
        std::string topic;
        std::vector<signed char> alarm_states;  // per point: -1 not known yet, 0, 1
        bool alarms_due = false;                // every known point's state, once queued changes are out
        std::optional<bool> reachable;          // not known before its first round
        std::shared_ptr<const Json::Value> latest_state;
        bool state_due = false;
        std::string firmware;
        bool discovery_due = false;  // its device changed since it was announced
    };

    static void on_connect(mosquitto* client, void* self, int result);
    static void on_disconnect(mosquitto* client, void* self, int result);
    static void on_publish(mosquitto* client, void* self, int message_id);
    static void on_message(mosquitto* client, void* self, const mosquitto_message* message);
    static void on_log(mosquitto* client, void* self, int level, const char* text);

    void work();
    void run_network();
    int wait_for_tcp(int connect_errno);
    bool wait_before_retry(std::chrono::seconds delay);
    bool has_work() const;
    std::optional<Message> next_message();
    std::vector<Message> connect_messages() const;
    std::vector<Message> discovery_messages(const Channel& channel) const;
    void handle_set(const std::string& topic, const std::string& payload, bool retained);
    void expire_writes();
    void queue_event(Message message);
    void queue_event_locked(Message message);
    void publish(const Message& message);
    void tell_failure(const std::string& why);
    void note_cause(const std::string& why);
    Channel* channel_of(const std::string& unit_name);
    void check_holder(const std::string& topic, const std::string& payload, bool retained);
    std::string gateway_topic() const { return settings_.prefix + "/gateway"; }
    std::string holder_topic() const { return gateway_topic() + "/holder"; }

    const MqttSettings settings_;
    mosquitto* client_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool connected_ = false;
    bool fresh_connect_ = false;  // connected, and nothing of this connection sent yet
    bool stopping_ = false;
    bool trying_ = true;           // an attempt is under way that has neither connected nor failed
    bool network_stopping_ = false;
    int unacked_ = 0;
    std::deque<Message> connect_batch_;  // availability and discovery of this connection
    std::deque<Message> republish_;
    std::deque<Message> events_;  // alarm, availability changes and write results, in order
    std::deque<Message> rounds_;
    std::vector<Channel> channels_;
    WriteDesk writes_;
    std::size_t dropped_events_ = 0;
    std::optional<std::string> stored_holder_;  // as the broker kept it at this connect
    std::string told_holder_;                   // the other gateway said last
    // Said once until it changes; its own lock, as libmosquitto may log
    // from within a call made under mutex_.
    std::mutex failure_mutex_;
    std::string last_failure_;
    std::string attempt_cause_;  // the first cause libmosquitto logged for this attempt

    std::thread worker_;
    std::thread network_;
};

// Reads --mqtt URL, --mqtt-ca, --mqtt-prefix, --mqtt-discovery,
// --mqtt-writes REGISTERS, --mqtt-write-deadline SECONDS and --site-id; the
// user name and password come from the site file (mqtt-user,
// mqtt-password) or the environment (TUNDREL_MQTT_USER,
// TUNDREL_MQTT_PASSWORD), never from the command line. Throws UsageError.
class CommandLine;
MqttSettings read_mqtt_settings(const CommandLine& options, std::size_t unit_count, double interval_s);

// The site id when none is given: the start of /etc/machine-id, else the
// host name; with a site file, then "-" and the file's name, so that the
// instances of one machine (one per site file) share no topic and no last
// will. Topics and ids take it as it is: ASCII letters, digits, - and _.
std::string default_site_id(const std::string& site_file);
