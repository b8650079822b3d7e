#pragma once
// MQTT for `poll --mqtt`: the snapshot as retained state, each alarm point
// as a retained ON/OFF topic, each round's outcome, availability with a last
// will, Home Assistant discovery and, when a site allows them, register
// writes asked for over MQTT.
//
// The poll thread only hands over what a round produced; a worker thread
// publishes it through libmosquitto, whose own thread does the network. A
// slow or absent broker therefore never holds up a round. While the broker
// is away, alarm changes and write results wait in order (at most
// max_queued_events; past that the oldest go, and the retained state of every
// point is published again on connect anyway), the state waits as its latest
// version and round outcomes as their latest max_queued_rounds.

#include "hosting/round_observer.h"

#include <json/value.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
    std::string prefix;     // "tundrel/1": topics below it
    std::string node_id;    // "tundrel_1": the device for Home Assistant
    bool discovery = false;
    std::set<unsigned> writable;  // holding registers MQTT may write; empty: none
};

// One register write asked for on .../set/holding/<register>.
struct RegisterWrite {
    std::uint16_t address;
    std::uint16_t value;
    std::string unit;  // the name of the unit it is for
};

class MqttOutlet : public RoundObserver {
public:
    static constexpr std::size_t max_queued_events = 1000;
    static constexpr std::size_t max_queued_rounds = 60;
    static constexpr std::size_t max_pending_writes = 16;
    // Messages handed to libmosquitto and not yet acknowledged.
    static constexpr int publish_window = 32;

    // Starts connecting (retrying with back-off for as long as it runs);
    // throws std::runtime_error when libmosquitto refuses the settings.
    explicit MqttOutlet(MqttSettings settings);
    // Gives the broker up to 2 s to take what is waiting, publishes
    // "offline", waits a moment for the broker to take it, and disconnects.
    ~MqttOutlet() override;
    MqttOutlet(const MqttOutlet&) = delete;
    MqttOutlet& operator=(const MqttOutlet&) = delete;

    void round_done(const RoundView& round) override;
    void line_changed(const std::string& line, bool up) override;
    void unit_changed(const UnitRef& unit, bool reachable) override;

    // The writes asked for since the last call, oldest first.
    std::vector<RegisterWrite> take_writes();
    // Publishes the outcome of a write on .../set/result.
    void write_done(const RegisterWrite& write, const std::string& outcome);

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain;
        std::shared_ptr<const Json::Value> document;  // serialised as the payload when set
    };

    static void on_connect(mosquitto* client, void* self, int result);
    static void on_disconnect(mosquitto* client, void* self, int result);
    static void on_publish(mosquitto* client, void* self, int message_id);
    static void on_message(mosquitto* client, void* self, const mosquitto_message* message);

    void work();
    bool has_work() const;
    std::optional<Message> next_message();
    std::vector<Message> connect_messages() const;
    std::vector<Message> discovery_messages() const;
    void handle_set(const std::string& topic, const std::string& payload, bool retained);
    void queue_event(Message message);
    void publish(const Message& message);

    const MqttSettings settings_;
    mosquitto* client_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool connected_ = false;
    bool fresh_connect_ = false;  // connected, and nothing of this connection sent yet
    bool stopping_ = false;
    int unacked_ = 0;
    std::deque<Message> connect_batch_;   // availability and discovery of this connection
    bool republish_alarms_ = false;       // every point's state, once queued changes are out
    std::deque<Message> republish_;
    std::deque<Message> events_;          // alarm changes and write results, in order
    std::shared_ptr<const Json::Value> latest_state_;
    bool state_due_ = false;
    std::deque<Message> rounds_;
    std::vector<signed char> alarm_states_;  // per point: -1 not known yet, 0, 1
    std::string unit_firmware_;
    std::deque<RegisterWrite> writes_;
    std::size_t dropped_events_ = 0;

    std::thread worker_;
};

// Reads --mqtt URL, --mqtt-ca, --mqtt-prefix, --mqtt-discovery and
// --mqtt-writes REGISTERS; the user name and password come from the site
// file (mqtt-user, mqtt-password) or the environment (TUNDREL_MQTT_USER,
// TUNDREL_MQTT_PASSWORD), never from the command line. Throws UsageError.
class Options;
MqttSettings read_mqtt_settings(const Options& options, unsigned long data_id);
