#pragma once
// Byte offsets of the register image, written out here on purpose rather
// than taken from the driver's poll-block table: the tests check that table
// against these figures, and a table checked against itself finds nothing.

#include <cstddef>

namespace image_layout {

constexpr std::size_t coils = 4;                 // coil k at + k - 1
constexpr std::size_t discrete_inputs = 745;     // discrete input k at + k
constexpr std::size_t holding_registers = 1089;  // holding register r at + 2 (r - 3)
constexpr std::size_t input_registers = 1703;    // input register r (1 to 196) at + 2 (r - 1)
constexpr std::size_t input_registers_328 = 2095;  // 328 to 351 at + 2 (r - 328)
constexpr std::size_t input_registers_649 = 2143;  // 649 and 650 at + 2 (r - 649)
constexpr std::size_t stamp = 2147;              // the round's 7-byte time stamp

}  // namespace image_layout
