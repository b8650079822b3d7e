#include "outlets/mqtt_outlet.h"

#include "driver/snapshot_members.h"
#include "hosting/event_log.h"
#include "hosting/round_outcome.h"
#include "hosting/session.h"
#include "options/options.h"
#include "outlets/signal_catalog.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int qos = 1;
constexpr int keepalive_s = 30;
constexpr unsigned reconnect_min_s = 1;
constexpr unsigned reconnect_max_s = 8;
constexpr auto offline_grace = std::chrono::seconds(2);
constexpr int default_port = 1883;
constexpr int default_tls_port = 8883;
constexpr char system_certificates[] = "/etc/ssl/certs";
constexpr char discovery_prefix[] = "homeassistant";
using snapshot_member::alarm_states;
constexpr char unit_firmware[] = "主板软件版本";

std::string text_of(const Json::Value& value) { return compact_json(value); }

// A decimal from 0 to 65535 and nothing else.
bool parse_word(const std::string& text, std::uint16_t& word)
{
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 65535)
        return false;
    word = static_cast<std::uint16_t>(value);
    return true;
}

std::set<unsigned> read_registers(const std::string& list)
{
    std::set<unsigned> registers;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        std::uint16_t first = 0;
        std::uint16_t last = 0;
        if (!parse_word(item.substr(0, dash), first) ||
            !parse_word(dash == std::string::npos ? item : item.substr(dash + 1), last) || last < first)
            throw UsageError("--mqtt-writes wants holding registers like 8,13,35-37, not '" + list + "'");
        for (unsigned address = first; address <= last; ++address)
            registers.insert(address);
        start = comma + 1;
    }
    return registers;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

MqttSettings read_mqtt_settings(const Options& options, unsigned long data_id)
{
    MqttSettings settings;
    const std::string url = options.get("mqtt");
    const std::size_t scheme_end = url.find("://");
    const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
    if (scheme != "mqtt" && scheme != "mqtts")
        throw UsageError("--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'");
    std::string rest = url.substr(scheme_end + 3);
    if (rest.find('@') != std::string::npos)
        throw UsageError("--mqtt takes no user name or password: put them in the site file or in "
                         "TUNDREL_MQTT_USER and TUNDREL_MQTT_PASSWORD");
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    settings.tls = scheme == "mqtts";
    const std::size_t colon = rest.rfind(':');
    settings.host = rest.substr(0, colon);
    settings.port = settings.tls ? default_tls_port : default_port;
    std::uint16_t port = 0;
    if (colon != std::string::npos && (!parse_word(rest.substr(colon + 1), port) || port == 0))
        throw UsageError("--mqtt has a bad port in '" + url + "'");
    if (colon != std::string::npos)
        settings.port = port;
    if (settings.host.empty())
        throw UsageError("--mqtt names no host in '" + url + "'");
    if (options.has("mqtt-ca") && !settings.tls)
        throw UsageError("--mqtt-ca goes with an mqtts:// broker");
    settings.ca_file = options.get("mqtt-ca");
    settings.user = options.get("mqtt-user", environment("TUNDREL_MQTT_USER"));
    settings.password = options.get("mqtt-password", environment("TUNDREL_MQTT_PASSWORD"));
    settings.prefix = options.get("mqtt-prefix", "tundrel/" + std::to_string(data_id));
    if (settings.prefix.empty() || settings.prefix.find_first_of("+#") != std::string::npos)
        throw UsageError("--mqtt-prefix must be a topic without + or #");
    settings.node_id = "tundrel_" + std::to_string(data_id);
    settings.discovery = options.has("mqtt-discovery");
    if (options.has("mqtt-writes"))
        settings.writable = read_registers(options.get("mqtt-writes"));
    return settings;
}

MqttOutlet::MqttOutlet(MqttSettings settings)
    : settings_(std::move(settings)),
      alarm_states_(SignalCatalog::instance().alarms().size(), -1)
{
    static const int library = mosquitto_lib_init();
    (void)library;
    const std::string client_id = settings_.node_id + "-" + std::to_string(getpid());
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr)
        throw std::runtime_error("cannot make an MQTT client");
    const std::string availability = settings_.prefix + "/availability";
    int result = mosquitto_will_set(client_, availability.c_str(), 7, "offline", qos, true);
    if (result == MOSQ_ERR_SUCCESS && !settings_.user.empty())
        result = mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                           settings_.password.empty() ? nullptr : settings_.password.c_str());
    if (result == MOSQ_ERR_SUCCESS && settings_.tls)
        result = mosquitto_tls_set(client_, settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str(),
                                   settings_.ca_file.empty() ? system_certificates : nullptr, nullptr,
                                   nullptr, nullptr);
    if (result == MOSQ_ERR_SUCCESS)
        result = mosquitto_reconnect_delay_set(client_, reconnect_min_s, reconnect_max_s, true);
    if (result != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client_);
        throw std::runtime_error(std::string("MQTT settings refused: ") + mosquitto_strerror(result));
    }
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_disconnect_callback_set(client_, on_disconnect);
    mosquitto_publish_callback_set(client_, on_publish);
    mosquitto_message_callback_set(client_, on_message);
    // A broker that is not there yet is tried again by the loop thread.
    result = mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port, keepalive_s);
    if (result != MOSQ_ERR_SUCCESS)
        say() << "mqtt: cannot reach " << settings_.host << ":" << settings_.port << " yet ("
              << (result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result))
              << "); trying again\n";
    result = mosquitto_loop_start(client_);
    if (result != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(client_);
        throw std::runtime_error(std::string("cannot start the MQTT client: ") + mosquitto_strerror(result));
    }
    worker_ = std::thread([this] { work(); });
}

MqttOutlet::~MqttOutlet()
{
    {
        // What the last rounds produced goes out first, if the broker can be
        // reached in time: a short run may end before the first connect.
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, offline_grace, [this] { return connected_ && !has_work() && unacked_ == 0; });
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    std::unique_lock<std::mutex> lock(mutex_);
    if (connected_) {
        const std::string availability = settings_.prefix + "/availability";
        unacked_ = 0;
        if (mosquitto_publish(client_, nullptr, availability.c_str(), 7, "offline", qos, true) ==
            MOSQ_ERR_SUCCESS) {
            ++unacked_;
            wake_.wait_for(lock, offline_grace, [this] { return unacked_ == 0 || !connected_; });
        }
    }
    lock.unlock();
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void MqttOutlet::on_connect(mosquitto* client, void* self, int result)
{
    auto& outlet = *static_cast<MqttOutlet*>(self);
    if (result != 0) {
        say() << "mqtt: the broker refused the connection: " << mosquitto_connack_string(result) << "\n";
        return;
    }
    say() << "mqtt: connected to " << outlet.settings_.host << ":" << outlet.settings_.port << "\n";
    if (!outlet.settings_.writable.empty()) {
        const std::string filter = outlet.settings_.prefix + "/set/holding/+";
        mosquitto_subscribe(client, nullptr, filter.c_str(), qos);
    }
    {
        std::lock_guard<std::mutex> lock(outlet.mutex_);
        outlet.connected_ = true;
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
        if (!outlet.connected_)
            return;
        outlet.connected_ = false;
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
        outlet.unacked_ = std::max(0, outlet.unacked_ - 1);
    }
    outlet.wake_.notify_all();
}

void MqttOutlet::on_message(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& outlet = *static_cast<MqttOutlet*>(self);
    outlet.handle_set(message->topic,
                      std::string(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(std::max(message->payloadlen, 0))),
                      message->retain);
}

void MqttOutlet::handle_set(const std::string& topic, const std::string& payload, bool retained)
{
    const std::string head = settings_.prefix + "/set/holding/";
    if (topic.compare(0, head.size(), head) != 0)
        return;
    RegisterWrite write{};
    Json::Value result(Json::objectValue);
    result["topic"] = topic;
    result["value"] = payload;
    std::string refusal;
    // A retained request would write again on every connect.
    if (retained)
        refusal = "refused: a retained request";
    else if (!parse_word(topic.substr(head.size()), write.address))
        refusal = "refused: no register number";
    else if (settings_.writable.count(write.address) == 0)
        refusal = "refused: register " + std::to_string(write.address) + " is not writable";
    else if (!parse_word(payload, write.value))
        refusal = "refused: the value must be a whole number from 0 to 65535";
    if (refusal.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writes_.size() < max_pending_writes) {
            writes_.push_back(write);
            return;
        }
        refusal = "refused: too many writes waiting";
    }
    result["result"] = refusal;
    say() << "mqtt: " << topic << " " << refusal << "\n";
    queue_event({settings_.prefix + "/set/result", text_of(result), false, nullptr});
}

std::vector<RegisterWrite> MqttOutlet::take_writes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RegisterWrite> taken(writes_.begin(), writes_.end());
    writes_.clear();
    return taken;
}

void MqttOutlet::write_done(const RegisterWrite& write, const std::string& outcome)
{
    Json::Value result(Json::objectValue);
    result["register"] = write.address;
    result["value"] = write.value;
    result["result"] = outcome;
    queue_event({settings_.prefix + "/set/result", text_of(result), false, nullptr});
}

void MqttOutlet::queue_event(Message message)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (events_.size() == max_queued_events) {
            events_.pop_front();
            if (dropped_events_++ == 0)
                say() << "mqtt: " << max_queued_events << " alarm changes wait for the broker; the oldest "
                      << "are dropped, and every point's state is published again on connect\n";
        }
        events_.push_back(std::move(message));
    }
    wake_.notify_all();
}

void MqttOutlet::round_done(const RoundView& round)
{
    Message outcome{settings_.prefix + "/round", text_of(round_outcome(round.round, round.exchanges)), false,
                    nullptr};
    const auto& alarms = SignalCatalog::instance().alarms();
    std::vector<Message> changes;
    if (round.snapshot && round.snapshot->isObject()) {
        const Json::Value& states = (*round.snapshot)[alarm_states];
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < alarms.size(); ++i) {
            const signed char now = states[alarms[i].name].asBool() ? 1 : 0;
            if (alarm_states_[i] != now)
                changes.push_back({settings_.prefix + "/alarm/" + std::to_string(alarms[i].number),
                                   now ? "ON" : "OFF", true, nullptr});
            alarm_states_[i] = now;
        }
        latest_state_ = round.snapshot;
        state_due_ = true;
        const Json::Value& firmware = (*round.snapshot)[unit_firmware];
        unit_firmware_ = firmware.isNumeric() ? text_of(firmware) : "";
    }
    for (Message& change : changes)
        queue_event(std::move(change));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rounds_.size() == max_queued_rounds)
            rounds_.pop_front();
        rounds_.push_back(std::move(outcome));
    }
    wake_.notify_all();
}

void MqttOutlet::line_changed(const std::string&, bool) {}

void MqttOutlet::unit_changed(const UnitRef&, bool) {}

bool MqttOutlet::has_work() const
{
    return fresh_connect_ || !connect_batch_.empty() || republish_alarms_ || !republish_.empty() ||
           !events_.empty() || (state_due_ && latest_state_) || !rounds_.empty();
}

// In this order: what a new connection needs first, the alarm changes that
// waited, every point's state as of then, the latest state, round outcomes.
std::optional<MqttOutlet::Message> MqttOutlet::next_message()
{
    if (!connect_batch_.empty()) {
        Message message = std::move(connect_batch_.front());
        connect_batch_.pop_front();
        return message;
    }
    if (republish_alarms_ && events_.empty()) {
        republish_alarms_ = false;
        const auto& alarms = SignalCatalog::instance().alarms();
        for (std::size_t i = 0; i < alarms.size(); ++i)
            if (alarm_states_[i] >= 0)
                republish_.push_back({settings_.prefix + "/alarm/" + std::to_string(alarms[i].number),
                                      alarm_states_[i] ? "ON" : "OFF", true, nullptr});
    }
    for (std::deque<Message>* queue : {&republish_, &events_}) {
        if (!queue->empty()) {
            Message message = std::move(queue->front());
            queue->pop_front();
            return message;
        }
    }
    if (state_due_ && latest_state_) {
        state_due_ = false;
        return Message{settings_.prefix + "/state", "", true, latest_state_};
    }
    if (rounds_.empty())
        return std::nullopt;
    Message message = std::move(rounds_.front());
    rounds_.pop_front();
    return message;
}

void MqttOutlet::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || (connected_ && unacked_ < publish_window && has_work()); });
        if (stopping_)
            return;
        if (fresh_connect_) {
            fresh_connect_ = false;
            lock.unlock();
            std::vector<Message> batch = connect_messages();
            lock.lock();
            if (!connected_)
                continue;
            connect_batch_.assign(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            republish_alarms_ = true;
            state_due_ = true;
            continue;
        }
        const std::optional<Message> message = next_message();
        if (!message)
            continue;
        ++unacked_;
        lock.unlock();
        publish(*message);
        lock.lock();
    }
}

void MqttOutlet::publish(const Message& message)
{
    const std::string payload = message.document ? text_of(*message.document) : message.payload;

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
    std::vector<Message> batch = {{settings_.prefix + "/availability", "online", true, nullptr}};
    if (settings_.discovery) {
        std::vector<Message> discovery = discovery_messages();
        batch.insert(batch.end(), std::make_move_iterator(discovery.begin()),
                     std::make_move_iterator(discovery.end()));
    }
    return batch;
}

std::vector<MqttOutlet::Message> MqttOutlet::discovery_messages() const
{
    Json::Value device(Json::objectValue);
    device["identifiers"].append(settings_.node_id);
    device["name"] = "Tundrel " + settings_.node_id.substr(settings_.node_id.find('_') + 1);
    device["model"] = "Tundrel";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!unit_firmware_.empty())
            device["sw_version"] = unit_firmware_;
    }
    const auto entity = [&](const std::string& component, const std::string& object_id, const std::string& name) {
        Json::Value config(Json::objectValue);
        config["unique_id"] = settings_.node_id + "_" + object_id;
        config["object_id"] = settings_.node_id + "_" + object_id;
        config["name"] = name;
        config["availability_topic"] = settings_.prefix + "/availability";
        config["device"] = device;
        return std::make_pair(std::string(discovery_prefix) + "/" + component + "/" + settings_.node_id + "/" +
                                  object_id + "/config",
                              config);
    };
    std::vector<Message> messages;
    for (const CatalogSignal& signal : SignalCatalog::instance().signals()) {
        if (!signal.numeric)
            continue;
        auto [topic, config] = entity("sensor", signal.id, signal.name);
        config["state_topic"] = settings_.prefix + "/state";
        config["value_template"] = "{{ value_json['" + signal.name + "'] }}";
        config["state_class"] = "measurement";
        const QuantityForm& form = form_of(signal.quantity);
        if (form.unit)
            config["unit_of_measurement"] = form.unit;
        if (form.device_class)
            config["device_class"] = form.device_class;
        messages.push_back({topic, text_of(config), true, nullptr});
    }
    for (const CatalogAlarm& alarm : SignalCatalog::instance().alarms()) {
        auto [topic, config] = entity("binary_sensor", alarm.id, alarm.name);
        config["state_topic"] = settings_.prefix + "/alarm/" + std::to_string(alarm.number);
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
        config["device_class"] = "problem";
        messages.push_back({topic, text_of(config), true, nullptr});
    }
    return messages;
}
