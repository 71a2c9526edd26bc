// Internal to the matrix profile: the prepared series, the buffers of one tile of diagonal work and
// the kernels that fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace divevi::profile::detail {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr std::size_t kBlock = 64;      // diagonals processed side by side
constexpr std::size_t kRefresh = 4096;  // rows after which a diagonal's dot product is recomputed exactly

// The series prepared for the kernels: non-finite values replaced by 0 and the mean of the finite values
// removed (z-normalised distances do not change, cancellation in the dot products shrinks); per
// subsequence its mean, 1 / (sd * sqrt(m)) (0 for a constant one) and a penalty (-inf for one holding a
// non-finite value) that keeps it out of every comparison.
struct Prepared {
    std::size_t n = 0, m = 0, l = 0;
    std::vector<double> t, mu, inv, pen;
    std::vector<std::size_t> constants;  // valid subsequences with zero spread
    bool penalised = false;              // some subsequence holds a non-finite value
};

// Whether the candidate (v, j) beats (r, idx): the larger correlation or, between equal ones, the
// smaller neighbour. Every merge of partial profiles follows this rule.
inline bool beats(double v, std::int64_t j, double r, std::int64_t idx) {
    return v > r || (v == r && v > kNegInf && j >= 0 && (idx < 0 || j < idx));
}

// Keeps the candidate (v, j) in a shared entry (r, idx) when it beats it; other threads may peek() at
// r meanwhile, so the raise is one relaxed store.
inline void raise_best(double& r, std::int64_t& idx, double v, std::int64_t j) {
    if (beats(v, j, r, idx)) {
        __atomic_store(&r, &v, __ATOMIC_RELAXED);
        idx = j;
    }
}

// A shared best correlation that other threads may be raising while this one reads it (each raise is
// one relaxed store): never above its final value.
inline double peek(const double& r) {
    double v;
    __atomic_load(&r, &v, __ATOMIC_RELAXED);
    return v;
}

inline double dot(const double* a, const double* b, std::size_t m) {
    double s = 0.0;
    for (std::size_t q = 0; q < m; ++q) s += a[q] * b[q];
    return s;
}

// Candidates for entries of the profile: entry at[k] may take correlation r[k] with neighbour idx[k],
// for k < count.
struct Points {
    std::vector<std::size_t> at;
    std::vector<double> r;
    std::vector<std::int64_t> idx;
    std::size_t count = 0;
    void reset(std::size_t capacity) {
        count = 0;
        if (at.size() < capacity) {
            at.resize(capacity);
            r.resize(capacity);
            idx.resize(capacity);
        }
    }
};

// Buffers of one tile of diagonal work: the portable kernel's rows (from its first row on) and the
// columns they reach (with a block's width to spare); the eight-lane kernel's candidates, rows and
// columns in increasing order; the diagonals' dot products.
struct Tile {
    std::vector<double> row_r, col_r;
    std::vector<std::int64_t> row_i, col_i;
    Points rows, cols;
    double qt[kBlock];
    void reset(std::size_t rows, std::size_t cols) {
        row_r.assign(rows, kNegInf);
        row_i.assign(rows, -1);
        col_r.assign(cols + kBlock, kNegInf);
        col_i.assign(cols + kBlock, -1);
    }
};

// The dot products of row i with columns i + k0 .. i + k0 + B - 1, each summed in the order of dot().
void first_dots(const Prepared& p, std::size_t i, std::size_t k0, std::size_t B, double* qt);

// Whether this processor runs the eight-lane kernel (built for such processors whatever the build's
// target, and chosen when the program runs).
bool wide_lanes();

// Rows i0 .. ie - 1 (ie > i0) of the kBlock diagonals from k0 of the tile that starts at row i0, every
// row holding all of them: the same cells, with the same arithmetic, as the portable kernel. Rows
// and columns complete by row ie - 1 that may beat (or equal) their best so far (`bests`, peeked)
// become the tile's candidates; the columns still open go to the tile's columns, from column
// ie + k0 on, and tile.qt ends with the dot products of row ie.
void diagonal_rows_wide(const Prepared& p, std::size_t k0, std::size_t i0, std::size_t ie, const double* bests,
                        Tile& tile);

}  // namespace divevi::profile::detail
