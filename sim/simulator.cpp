#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// How long libmodbus waits for another slave's answer after a request for
// that slave, taking whatever comes meanwhile for it. No other slave shares
// the simulated line, so the window only has to be shorter than any master's
// response time-out, or the master's next request would be swallowed.
constexpr std::uint32_t other_slave_window_us = 20000;

}  // namespace

Simulator::Simulator(Options options)
    : options_(std::move(options)),
      motion_(options_.seed),
      faults_(options_.faults),
      link_(open_link(options_.endpoint, options_.slave))
{
    modbus_set_response_timeout(link_->context(), 0, other_slave_window_us);
    if (pipe2(wake_, O_CLOEXEC) == -1)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    load_running_unit(state_);
    started_ = Clock::now();
    next_tick_ = started_ + options_.tick;
    advance();
    thread_ = std::thread([this] { serve(); });
}

Simulator::~Simulator()
{
    stop();
    close(wake_[0]);
    close(wake_[1]);
}

void Simulator::stop()
{
    if (!thread_.joinable())
        return;
    const char wake = 0;
    [[maybe_unused]] const ssize_t written = write(wake_[1], &wake, 1);
    thread_.join();
}

void Simulator::serve()
{
    std::vector<pollfd> events;
    for (;;) {
        events.assign(1, {wake_[0], POLLIN, 0});
        for (const int descriptor : link_->descriptors())
            events.push_back({descriptor, POLLIN, 0});
        const int ready = poll(events.data(), events.size(), advance());
        if (events[0].revents != 0)
            return;
        for (std::size_t i = 1; ready > 0 && i < events.size(); ++i)
            if (events[i].revents != 0 && link_->ready(events[i].fd))
                receive();
    }
}

// Runs the scenario's actions and the drift that are due; returns how many
// milliseconds until the next is, -1 when none ever is.
int Simulator::advance()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    const std::chrono::duration<double> elapsed = now - started_;
    if (const std::optional<double> at = options_.scenario.run_due(elapsed.count(), state_))
        next = started_ + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(*at));
    if (options_.tick.count() > 0) {
        for (; next_tick_ <= now; next_tick_ += options_.tick)
            motion_.step(state_);
        next = next ? std::min(*next, next_tick_) : next_tick_;
    }
    if (!next)
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, std::numeric_limits<int>::max()));
}

void Simulator::receive()
{
    std::uint8_t request[MODBUS_MAX_ADU_LENGTH];
    const int length = modbus_receive(link_->context(), request);
    if (length == -1) {
        link_->recover();
        return;
    }
    if (length == 0) {
        // A request for another slave; what follows within the window is
        // taken for that slave's answer.
        modbus_receive(link_->context(), request);
        return;
    }
    answer(request, length);
}

void Simulator::answer(const std::uint8_t* request, int length)
{
    modbus_t* const context = link_->context();
    const RequestHead head = parse_request(request, length, modbus_get_header_length(context));
    const Fault* fault = faults_.pick(++requests_, head);
    const auto reply = [&] { state_.answer(context, request, length, head); };
    if (fault == nullptr) {
        reply();
        return;
    }
    switch (fault->kind) {
    case Fault::Kind::drop:
        break;
    case Fault::Kind::exception:
        // libmodbus sends only the codes it knows; the unit sends any it is told to.
        link_->send_answer(request,
                           {static_cast<std::uint8_t>(head.function | 0x80), fault->exception_code});
        break;
    case Fault::Kind::corrupt:
        link_->send_spoiled(reply);
        break;
    case Fault::Kind::delay:
        if (pause(fault->delay)) {
            reply();
            ++late_answers_;
        }
        break;
    }
}

// Waits unless stopped meanwhile; false when stopped.
bool Simulator::pause(std::chrono::milliseconds span)
{
    pollfd wake{wake_[0], POLLIN, 0};
    return poll(&wake, 1, static_cast<int>(span.count())) == 0;
}

}  // namespace sim
