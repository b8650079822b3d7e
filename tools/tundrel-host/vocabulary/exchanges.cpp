/*
 * Puts a request into words for messages: names_of() gives the noun for its kind in both numbers,
 * and request_text() picks one by count and adds the address or range.
 */
#include "vocabulary/exchanges.h"

namespace {

struct RequestNames {
    const char* one;
    const char* several;
};

RequestNames names_of(hostrt::Request::Kind kind)
{
    switch (kind) {
    case hostrt::Request::read_bits: return {"coil", "coils"};
    case hostrt::Request::read_input_bits: return {"discrete input", "discrete inputs"};
    case hostrt::Request::read_input_registers: return {"input register", "input registers"};
    // Reads and writes share a noun, so the text does not tell them apart.
    case hostrt::Request::read_registers:
    case hostrt::Request::write_register:
    case hostrt::Request::write_registers: return {"holding register", "holding registers"};
    case hostrt::Request::none: break;
    }
    return {"nothing", "nothing"};
}

}  // namespace

std::string vocab::request_text(const hostrt::Request& request)
{
    const RequestNames names = names_of(request.kind);
    if (request.count == 1)
        return std::string(names.one) + " " + std::to_string(request.address);
    // The range includes its last address: 57 registers from 253 end at 253 + 57 - 1 = 309.
    return std::string(names.several) + " " + std::to_string(request.address) + "-" +
           std::to_string(request.address + request.count - 1);
}
