/*
 * Hands out a byte buffer front to back, each draw moving past what it used. Running out is no
 * error: integers are filled up with zeros and strings come out short, so callers only test
 * empty() to stop. The bytes are not copied and must outlive the object.
 */
#pragma once
// Splits a fuzzer's byte string into the choices of one scenario.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return size_ == 0; }

    template <typename T>
    T integral()
    {
        static_assert(std::is_integral<T>::value, "integers only");
        T value{};
        const std::size_t n = std::min(sizeof value, size_);
        std::memcpy(&value, data_, n);
        advance(n);
        return value;
    }

    // A value in [low, high].
    int in_range(int low, int high)
    {
        // Needs low <= high and a difference that fits an int. For 0 to 3 the span is 4, so a draw
        // of 5 gives 1.
        const std::uint32_t span = static_cast<std::uint32_t>(high - low) + 1;
        return low + static_cast<int>(integral<std::uint32_t>() % span);
    }

    bool flag() { return (integral<std::uint8_t>() & 1) != 0; }

    // Up to max bytes, length chosen by the input.
    std::string bytes(std::size_t max)
    {
        // min takes size_ by reference, so it compares what is left after the two length bytes.
        const std::size_t n = std::min<std::size_t>(integral<std::uint16_t>() % (max + 1), size_);
        std::string out(reinterpret_cast<const char*>(data_), n);
        advance(n);
        return out;
    }

    std::string rest()
    {
        std::string out(reinterpret_cast<const char*>(data_), size_);
        advance(size_);
        return out;
    }

private:
    void advance(std::size_t n)
    {
        data_ += n;
        size_ -= n;
    }

    const std::uint8_t* data_;
    std::size_t size_;
};
