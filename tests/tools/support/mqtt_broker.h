#pragma once
// A real mosquitto broker on a free loopback port, admitting one user by
// password, and a subscriber that records what it receives.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;

class TestBroker {
public:
    static constexpr char user[] = "unit-watch";
    static constexpr char password[] = "s3cret-for-tests";

    // Writes its configuration and password file into dir and starts it.
    explicit TestBroker(const std::string& dir);
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    // Stops it, and starts it again on the same port with the sessions and
    // retained messages it had.
    void stop();
    void start();

    int port() const { return port_; }
    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

    // From the next start on, a second listener on a port of its own with
    // these options (TLS files, or none for plain MQTT); "" for none.
    void set_second_listener(const std::string& options) { second_options_ = options; }
    int second_port() const { return second_port_; }

private:
    void write_config() const;

    std::string dir_;
    int port_;
    int second_port_;
    std::string second_options_;
    pid_t pid_ = -1;
};

struct Received {
    std::string topic;
    std::string payload;
    bool retain;
    int qos;
};

class TestSubscriber {
public:
    // Connects as the broker's user and subscribes to filter with QoS 1. With
    // a session name, the broker keeps what arrives while it is away, and it
    // reconnects by itself.
    TestSubscriber(const TestBroker& broker, const std::string& filter, const std::string& session = {});
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber&) = delete;
    TestSubscriber& operator=(const TestSubscriber&) = delete;

    std::vector<Received> received() const;
    // Waits until done holds for what was received; fails the test and
    // returns false after the limit.
    bool wait_until(const std::function<bool(const std::vector<Received>&)>& done,
                    std::chrono::seconds limit = std::chrono::seconds(30)) const;
    void publish(const std::string& topic, const std::string& payload, bool retain = false);

private:
    static void on_connect(mosquitto*, void* self, int result);
    static void on_subscribe(mosquitto*, void* self, int id, int count, const int* granted);
    static void on_message(mosquitto*, void* self, const struct mosquitto_message* message);

    std::string filter_;
    mosquitto* client_;
    mutable std::mutex mutex_;
    bool subscribed_ = false;
    std::vector<Received> received_;
};

// The messages on one topic, in the order they arrived.
std::vector<Received> on_topic(const std::vector<Received>& messages, const std::string& topic);
