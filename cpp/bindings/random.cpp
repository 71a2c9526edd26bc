// Draws on numpy's bit generators (submodule divevi_ro_zera._native.random).
//
// A numpy bit generator hands out its C interface in a capsule named "BitGenerator": the state
// pointer and the functions that draw from it. Drawing through that interface advances the very
// generator that numpy's own methods draw from, so a native loop can take the same numbers a numpy
// method would take, without building the arrays that method fills.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "bindings.hpp"
#include "divevi/random/mersenne_twister.hpp"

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
    static constexpr int kWords = static_cast<int>(divevi::random::mt19937::kWords);
    std::uint32_t key[kWords];
    int pos;

    std::uint32_t next32() {
        if (pos >= kWords) {
            divevi::random::mt19937::twist(key);
            pos = 0;
        }
        return divevi::random::mt19937::temper(key[pos++]);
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

using DrawFunction = std::uint32_t (*)(void*);

// The 32-bit draw function of numpy's MT19937, once a generator of that type has shown that its state
// sits where MersenneTwister reads it; generators drawing with this very function share that layout.
std::atomic<DrawFunction> checked_twister{nullptr};

// Whether the twister may run here on the state of `bit_generator`, whose interface is `g`.
bool twister_here(const py::handle& bit_generator, const BitGenerator& g) {
    if (g.next_uint32 == checked_twister.load()) return true;
    if (!py::type::of(bit_generator).is(py::module_::import("numpy.random").attr("MT19937"))) return false;
    const py::dict state = bit_generator.attr("state")["state"];
    const auto key = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>::ensure(state["key"]);
    const auto pos = state["pos"].cast<long long>();
    const auto& mt = *static_cast<const MersenneTwister*>(g.state);
    if (!key || key.ndim() != 1 || key.shape(0) != MersenneTwister::kWords) return false;
    if (std::memcmp(mt.key, key.data(), sizeof mt.key) != 0 || mt.pos != pos) return false;
    checked_twister.store(g.next_uint32);
    return true;
}

}  // namespace

DIVEVI_BIND(random, "Draws on numpy's bit generators.") {
    m.def(
        "shuffle_draws",
        [](const py::object& bit_generator, std::int64_t n, bool native_twister) {
            if (n < 0) throw py::value_error("n must not be negative");
            BitGenerator& g = bit_generator_of(bit_generator.attr("capsule").cast<py::capsule>());
            if (native_twister && n >= 2 && static_cast<std::uint64_t>(n - 1) <= 0xffffffffULL &&
                twister_here(bit_generator, g)) {
                shuffle_draws(*static_cast<MersenneTwister*>(g.state), static_cast<std::uint64_t>(n));
            } else {
                shuffle_draws(Through{g}, n);
            }
        },
        py::arg("bit_generator"), py::arg("n"), py::arg("native_twister") = true,
        "Draws from the numpy bit generator exactly the numbers that numpy's legacy shuffle of n items "
        "draws (one position in [0, i] for i = n - 1 ... 1), leaving it where that shuffle leaves it. "
        "The caller holds the bit generator's lock. For numpy's MT19937 the twister runs here on the "
        "generator's state (unless `native_twister` is false), once that state has been found where it "
        "is read; other generators are drawn through their own functions.");
}
