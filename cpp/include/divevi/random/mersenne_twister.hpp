// The 32-bit Mersenne Twister (MT19937) as numpy's and the host language's generators run it:
// the renewal of its 624 state words and the tempering of a word handed out. Callers keep the
// state in their own layout (numpy's struct, the host generator's state tuple) and run these on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace divevi::random::mt19937 {

inline constexpr std::size_t kWords = 624;
inline constexpr std::size_t kShift = 397;

// Renews all kWords words of `key` in place (the next word to hand out is then key[0]).
inline void twist(std::uint32_t* key) {
    const auto mix = [](std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
        const std::uint32_t y = (upper & 0x80000000U) | (lower & 0x7fffffffU);
        return far ^ (y >> 1) ^ ((0U - (y & 1U)) & 0x9908b0dfU);
    };
    std::size_t i = 0;
    for (; i < kWords - kShift; ++i) key[i] = mix(key[i], key[i + 1], key[i + kShift]);
    for (; i < kWords - 1; ++i) key[i] = mix(key[i], key[i + 1], key[i + kShift - kWords]);
    key[kWords - 1] = mix(key[kWords - 1], key[0], key[kShift - 1]);
}

// The output of state word `y`.
inline std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

}  // namespace divevi::random::mt19937
