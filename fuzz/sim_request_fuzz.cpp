// Arbitrary bytes as requests to the simulated unit: framed by libmodbus as
// the simulator receives them, over TCP or RTU (with a CRC that fits, so
// that the unit's own parsing is reached), then answered from its state.
#include "fuzz_input.h"

#include "runtime/modbus_line_frames.h"
#include "sim/running_unit.h"
#include "sim/unit_map.h"
#include "sim/unit_state.h"

#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Joins a libmodbus context to a socket pair in place of a network or serial line: the target
// writes requests to ends[1], libmodbus reads them from ends[0] and replies the same way. The
// state is loaded once, so what one request changes is still there for the next input.
struct Server {
    modbus_t* context;
    int ends[2];
    sim::UnitState state;

    explicit Server(modbus_t* made) : context(made)
    {
        if (context == nullptr || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            std::abort();
        modbus_set_slave(context, 1);
        modbus_set_socket(context, ends[0]);
        modbus_set_byte_timeout(context, 0, 1000);
        modbus_set_response_timeout(context, 0, 1000);
        sim::load_running_unit(state);
    }

    void drain(int fd) const
    {
        // MSG_DONTWAIT makes recv fail once the socket is empty, which ends the loop; a blocking
        // recv would hang there.
        char discarded[4096];
        while (recv(fd, discarded, sizeof discarded, MSG_DONTWAIT) > 0) {
        }
    }
};

Server& server(bool tcp)
{
    static Server over_tcp(modbus_new_tcp_pi("127.0.0.1", "502"));
    static Server over_rtu(modbus_new_rtu("/dev/null", 9600, 'N', 8, 1));
    return tcp ? over_tcp : over_rtu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const bool tcp = in.flag();
    const std::string body = in.rest();
    if (body.empty())
        return 0;
    std::vector<std::uint8_t> frame(body.begin(), body.end());
    if (!tcp) {
        // The CRC goes low byte first, as RTU frames carry it: 0x1234 is appended as 34 12.
        const std::uint16_t crc = hostrt::rtu_crc(frame.data(), frame.size());
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    Server& unit = server(tcp);
    // Without sent bytes modbus_receive would have nothing to read, so the run ends here.
    if (send(unit.ends[1], frame.data(), frame.size(), MSG_DONTWAIT) <= 0)
        return 0;
    std::uint8_t request[MODBUS_MAX_ADU_LENGTH];
    const int length = modbus_receive(unit.context, request);
    if (length > 0) {
        const int header = modbus_get_header_length(unit.context);
        const sim::RequestHead head = sim::parse_request(request, length, header);
        unit.state.answer(unit.context, request, length, head);
    }
    // Both servers are reused, so bytes of the request that libmodbus left unread and the reply
    // waiting at the other end must go, or the next input would start with them.
    unit.drain(unit.ends[0]);
    unit.drain(unit.ends[1]);
    return 0;
}
