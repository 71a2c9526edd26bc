// Draws on numpy's bit generators (submodule divevi_ro_zera._native.random).
//
// A numpy bit generator hands out its C interface in a capsule named "BitGenerator": the state
// pointer and the functions that draw from it. Drawing through that interface advances the very
// generator that numpy's own methods draw from, so a native loop can take the same numbers a numpy
// method would take, without building the arrays that method fills.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "bindings.hpp"

namespace py = pybind11;

namespace {

// Layout of numpy's `bitgen_t` (numpy/random/bitgen.h), the struct the capsule points to.
struct BitGenerator {
    void* state;
    std::uint64_t (*next_uint64)(void* state);
    std::uint32_t (*next_uint32)(void* state);
    double (*next_double)(void* state);
    std::uint64_t (*next_raw)(void* state);
};

BitGenerator& bit_generator_of(const py::capsule& capsule) {
    const char* name = capsule.name();
    if (name == nullptr || std::strcmp(name, "BitGenerator") != 0)
        throw py::type_error("expected the capsule of a numpy bit generator");
    auto* generator = capsule.get_pointer<BitGenerator>();
    if (generator == nullptr || generator->state == nullptr || generator->next_uint32 == nullptr ||
        generator->next_uint64 == nullptr)
        throw py::value_error("the bit generator's capsule is empty");
    return *generator;
}

// Numpy's MT19937 state: the 624 words of the twister and the position of the next word.
struct MersenneTwister {
    static constexpr int kWords = 624;
    static constexpr int kShift = 397;
    std::uint32_t key[kWords];
    int pos;

    void twist() {
        const auto mix = [](std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
            const std::uint32_t y = (upper & 0x80000000U) | (lower & 0x7fffffffU);
            return far ^ (y >> 1) ^ ((0U - (y & 1U)) & 0x9908b0dfU);
        };
        int i = 0;
        for (; i < kWords - kShift; ++i) key[i] = mix(key[i], key[i + 1], key[i + kShift]);
        for (; i < kWords - 1; ++i) key[i] = mix(key[i], key[i + 1], key[i + kShift - kWords]);
        key[kWords - 1] = mix(key[kWords - 1], key[0], key[kShift - 1]);
        pos = 0;
    }

    std::uint32_t next32() {
        if (pos >= kWords) twist();
        std::uint32_t y = key[pos++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        return y;
    }
};

// The draws of a bit generator through its own functions.
struct Through {
    BitGenerator& g;
    std::uint32_t next32() { return g.next_uint32(g.state); }
    std::uint64_t next64() { return g.next_uint64(g.state); }
};

// A uniform integer in [0, max], as numpy draws one for its shuffles: the smallest all-ones mask
// covering max, then masked 32-bit words (64-bit words above 2^32 - 1) until one is at most max.
template <class Source>
std::uint64_t bounded(Source& g, std::uint64_t max) {
    if (max == 0) return 0;
    std::uint64_t mask = max;
    mask |= mask >> 1;
    mask |= mask >> 2;
    mask |= mask >> 4;
    mask |= mask >> 8;
    mask |= mask >> 16;
    mask |= mask >> 32;
    std::uint64_t value;
    if (max <= 0xffffffffULL) {
        while ((value = (g.next32() & mask)) > max) {
        }
    } else {
        while ((value = (g.next64() & mask)) > max) {
        }
    }
    return value;
}

template <class Source>
void shuffle_draws(Source&& source, std::int64_t n) {
    for (std::int64_t i = n - 1; i >= 1; --i) bounded(source, static_cast<std::uint64_t>(i));
}

// The same draws as `shuffle_draws` with numpy's MT19937 run here on its state, for n - 1 < 2^32
// (32-bit words only). A word either is taken (the next position's bound is one less) or is
// rejected; deciding that without a branch keeps the rejections from stalling the loop.
void shuffle_draws(MersenneTwister& mt, std::uint64_t n) {
    std::uint64_t i = n - 1;
    while (i >= 1) {
        const std::uint64_t mask = ~std::uint64_t{0} >> std::countl_zero(i);
        const std::uint64_t value = mt.next32() & mask;
        i -= static_cast<std::uint64_t>(value <= i);
    }
}

}  // namespace

DIVEVI_BIND(random, "Draws on numpy's bit generators.") {
    m.def(
        "shuffle_draws",
        [](const py::capsule& capsule, std::int64_t n, bool mt19937) {
            if (n < 0) throw py::value_error("n must not be negative");
            BitGenerator& g = bit_generator_of(capsule);
            if (mt19937 && n >= 2 && static_cast<std::uint64_t>(n - 1) <= 0xffffffffULL) {
                auto& mt = *static_cast<MersenneTwister*>(g.state);
                if (mt.pos < 0 || mt.pos > MersenneTwister::kWords)
                    throw py::value_error("not the state of numpy's MT19937");
                shuffle_draws(mt, static_cast<std::uint64_t>(n));
            } else {
                shuffle_draws(Through{g}, n);
            }
        },
        py::arg("bit_generator_capsule"), py::arg("n"), py::arg("mt19937") = false,
        "Draws from the bit generator exactly the numbers that numpy's legacy shuffle of n items draws "
        "(one position in [0, i] for i = n - 1 ... 1), leaving it where that shuffle leaves it. The "
        "caller holds the bit generator's lock. With `mt19937` the twister runs here on the "
        "generator's state, which must be numpy's MT19937 (see `mt19937_state_is`).");
    m.def(
        "mt19937_state_is",
        [](const py::capsule& capsule, const py::array_t<std::uint32_t, py::array::c_style>& key, int pos) {
            if (key.ndim() != 1 || key.shape(0) != MersenneTwister::kWords) return false;
            const auto& mt = *static_cast<const MersenneTwister*>(bit_generator_of(capsule).state);
            return std::memcmp(mt.key, key.data(), sizeof mt.key) == 0 && mt.pos == pos;
        },
        py::arg("bit_generator_capsule"), py::arg("key"), py::arg("pos"),
        "Whether the bit generator's state holds, as numpy's MT19937 lays it out, the twister words `key` "
        "and the position `pos` (as its `state` reports them).");
}
