#include "bench_device.h"

#include "bench_config.h"

#include "framework/clock.h"
#include "runtime/host_runtime.h"

#include <boost/date_time/posix_time/conversion.hpp>

#include <cstring>

namespace {

std::int64_t now_seconds = 1700000000;

void install_clock()
{
    tundrel_clock::set_source({[] { return boost::posix_time::from_time_t(now_seconds); },
                               [] { return now_seconds; }});
}

}  // namespace

BenchDevice::BenchDevice(int mode, Motion motion) : device_(std::make_unique<Tundrel>()), motion_(motion)
{
    enter_scratch_directory();
    install_clock();
    hostrt::set_recording(*device_, false);
    device_->Init(std::weak_ptr<SMDController>(), 1, prepare_site(mode));
}

void BenchDevice::round()
{
    ++now_seconds;
    if (motion_ == Motion::changing)
        ++tick_;
    device_->RefreshStatus();
    for (std::size_t i = 0; i < poll_block_count; ++i) {
        const PollBlock& block = poll_blocks[i];
        const bool bits = block.bytes() == block.count;
        if (bits)
            std::memset(device_->bit_buffer, tick_ & 1, block.count);
        else
            for (unsigned r = 0; r < block.count; ++r)
                device_->register_buffer[r] = static_cast<std::uint16_t>(200 + (r * 7 + tick_) % 150);
        device_->process_payload(bits ? SPModbus::TAB_BITS : SPModbus::TAB_REGISTERS, block.count);
    }
}
