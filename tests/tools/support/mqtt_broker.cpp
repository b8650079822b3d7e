/*
 * Runs a real mosquitto broker on loopback for tests and a client that records what it is sent.
 * The broker can be stopped and started again on the same ports and directory, with its
 * configuration written anew each time. The client's callbacks run on the library's network thread
 * and the tests on their own, so the recorded messages and the subscribed flag are shared under a
 * mutex. Both constructors return only once their side is ready, and throw if that takes too long.
 */
#include "mqtt_broker.h"

#include "tests/loopback_port.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr auto start_limit = std::chrono::seconds(10);
constexpr auto retry = std::chrono::milliseconds(20);

int free_port()
{
    const int port = RefusingPort().port;  // free once it is closed
    if (port == 0)
        throw std::runtime_error("no free loopback port");
    return port;
}

// Debian installs the broker outside a plain user's PATH.
std::string broker_program()
{
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/local/sbin/mosquitto"})
        if (access(path, X_OK) == 0)
            return path;
    return "mosquitto";
}

}  // namespace

// The ports are picked once and kept, so clients find a restarted broker at the same address.
TestBroker::TestBroker(const std::string& dir) : dir_(dir), port_(free_port()), second_port_(free_port())
{
    const std::string passwords = dir_ + "/broker.passwd";
    // mosquitto_passwd -b adds to an existing file, so an empty one is created first.
    std::ofstream(passwords) << "";
    const std::string make_password = "mosquitto_passwd -b '" + passwords + "' " + user + " " + password;
    if (std::system(make_password.c_str()) != 0)
        throw std::runtime_error("mosquitto_passwd failed; is Debian's mosquitto installed?");
    start();
}

void TestBroker::write_config() const
{
    std::ofstream config(dir_ + "/broker.conf");
    config << "allow_anonymous false\n"
           << "password_file " << dir_ << "/broker.passwd\n"
           // Sessions and retained messages outlast a restart.
           << "persistence true\n"
           << "persistence_location " << dir_ << "/\n"
           // Started as root it would read its files as another user.
           << "user " << getpwuid(getuid())->pw_name << "\n"
           << "listener " << port_ << " 127.0.0.1\n";
    // The second listener exists only when options were set for it. They are read at each start,
    // so a change takes effect with the next one.
    if (!second_options_.empty())
        config << "listener " << second_port_ << " 127.0.0.1\n" << second_options_ << "\n";
}

TestBroker::~TestBroker() { stop(); }

void TestBroker::start()
{
    const std::string program = broker_program();
    const std::string config = dir_ + "/broker.conf";
    const std::string log = dir_ + "/broker.log";
    write_config();
    pid_ = fork();
    if (pid_ == 0) {
        // Opened for appending, so a restart keeps the log of the earlier run.
        freopen(log.c_str(), "a", stdout);
        freopen(log.c_str(), "a", stderr);
        execl(program.c_str(), program.c_str(), "-v", "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    // Connecting is the test of readiness, since a started process may not be listening yet. The
    // second port counts only when it is configured; otherwise this would wait until the deadline.
    while (!accepts_on_loopback(port_) || (!second_options_.empty() && !accepts_on_loopback(second_port_))) {
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_)
            throw std::runtime_error("the mosquitto broker did not start; see " + log);
        std::this_thread::sleep_for(retry);
    }
}

void TestBroker::stop()
{
    if (pid_ <= 0)
        return;
    // SIGTERM lets mosquitto save its sessions and retained messages before it exits, which a
    // restart depends on. The wait that follows has no time limit.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

TestSubscriber::TestSubscriber(const TestBroker& broker, const std::string& filter, const std::string& session)
    : filter_(filter)
{
    mosquitto_lib_init();
    // Without a session name the library makes up an id and the session is clean. With one, the
    // broker keeps the subscription and queues messages while the client is away. Passing this is
    // how the static callbacks find their object.
    client_ = mosquitto_new(session.empty() ? nullptr : session.c_str(), session.empty(), this);
    mosquitto_username_pw_set(client_, TestBroker::user, TestBroker::password);
    // The callbacks are set before connecting, so that no reply can arrive without a handler.
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_subscribe_callback_set(client_, on_subscribe);
    if (mosquitto_connect(client_, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test subscriber cannot connect");
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock ends with this block, so the network thread can set the flag while this one
            // sleeps.
            if (subscribed_)
                break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the test subscriber got no connection");
        std::this_thread::sleep_for(retry);
    }
}

TestSubscriber::~TestSubscriber()
{
    // The order matters: disconnecting lets the network thread finish, stopping waits for it, and
    // only then may the client it uses be destroyed.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void TestSubscriber::on_connect(mosquitto* client, void* self, int result)
{
    auto& subscriber = *static_cast<TestSubscriber*>(self);
    // A refused connection, such as a wrong password, leaves subscribed_ false, so the constructor
    // throws at its deadline.
    if (result != 0)
        return;
    // Subscribing here rather than in the constructor repeats it after each reconnection, for
    // example when the broker was restarted. The last argument asks for QoS 1.
    mosquitto_subscribe(client, nullptr, subscriber.filter_.c_str(), 1);
}

void TestSubscriber::on_subscribe(mosquitto*, void* self, int, int, const int*)
{
    auto& subscriber = *static_cast<TestSubscriber*>(self);
    std::lock_guard<std::mutex> lock(subscriber.mutex_);
    subscriber.subscribed_ = true;
}

void TestSubscriber::on_message(mosquitto*, void* self, const mosquitto_message* message)
{
    auto& subscriber = *static_cast<TestSubscriber*>(self);
    std::lock_guard<std::mutex> lock(subscriber.mutex_);
    // Topic and payload are copied because the library frees the message after the callback. The
    // payload is taken by length, as it has no terminating zero.
    subscriber.received_.push_back(
        {message->topic, std::string(static_cast<const char*>(message->payload), message->payloadlen),
         message->retain, message->qos});
}

std::vector<Received> TestSubscriber::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool TestSubscriber::wait_until(const std::function<bool(const std::vector<Received>&)>& done,
                                std::chrono::seconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is given a copy taken under the lock, so it may take its time without holding
    // up the network thread.
    while (!done(received())) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the subscriber to " << filter_ << " did not get what it waited for; it got "
                          << received().size() << " messages";
            return false;
        }
        std::this_thread::sleep_for(retry);
    }
    return true;
}

void TestSubscriber::publish(const std::string& topic, const std::string& payload, bool retain)
{
    // Returns without waiting for the broker's acknowledgement. An empty payload with retain set
    // clears the topic's retained message.
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                      retain);
}

// Compares whole topics, with no wildcards, and keeps the order of arrival.
std::vector<Received> on_topic(const std::vector<Received>& messages, const std::string& topic)
{
    std::vector<Received> found;
    for (const Received& message : messages)
        if (message.topic == topic)
            found.push_back(message);
    return found;
}
