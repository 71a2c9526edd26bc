/*
 * Builds a forest of random partition trees over subsampled rows and scores rows by how soon the
 * trees separate them: short mean paths give scores near 1. Growing validates the settings, then
 * builds trees in parallel, each from a random stream of its own, so scheduling does not change
 * the result. A tree is a flat node array beside two parallel arrays of split columns and weights,
 * which inner nodes address by range. Scoring walks these arrays without bounds checks, so reading
 * a serialized forest first verifies the child order and index ranges that the walk relies on.
 */
#include "divevi/anomaly/forest.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <type_traits>

namespace divevi::anomaly {
namespace {

constexpr char kMagic[4] = {'D', 'V', 'P', 'F'};
// Reading accepts this number alone, so a change to the byte layout has to come with a new one.
constexpr std::uint32_t kVersion = 1;
constexpr double kEulerGamma = 0.5772156649;
// Rows scored together against one tree at a time, so the tree stays in cache.
constexpr std::size_t kRowBlock = 64;

// Steps the caller's state and returns a scrambled copy of it, so repeated calls expand one seed
// into several state words.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// xoshiro256**: small, fast and the same on every platform.
class Generator {
public:
    Generator(std::uint64_t seed, std::uint64_t stream) {
        // The + 1 makes stream 0 alter the seed too. The multiplier is odd, so under one seed
        // different streams start from different values.
        std::uint64_t s = seed ^ (0xD1B54A32D192ED03ULL * (stream + 1));
        for (auto& word : state_) word = splitmix64(s);
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform integer in [0, n).
    std::size_t below(std::size_t n) {
        // The cap keeps the result a valid index whatever the rounding does. n must be at least 1,
        // because n - 1 wraps around at 0.
        return std::min(static_cast<std::size_t>(uniform() * static_cast<double>(n)), n - 1);
    }
    // Standard normal, by the Box-Muller transform.
    double normal() {
        // uniform() can return 0, whose logarithm is infinite; flipping the interval excludes it.
        // Separate statements also fix the order of the two draws, which a seed's results depend
        // on.
        const double u1 = 1.0 - uniform();  // in (0, 1]
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4];
};

// A value drawn uniformly in [lo, hi) that leaves rows on both sides of a cut "x <= cut".
double cut_between(double lo, double hi, Generator& rng) {
    // Needs lo < hi. Rounding can lift the result to hi, which would send all rows left; falling
    // back to lo still leaves the rows at lo on the left and those at hi on the right.
    const double cut = lo + rng.uniform() * (hi - lo);
    return cut >= hi ? lo : cut;
}

// A node still to be made a leaf or split. It owns the half-open range [begin, end) of the
// `points` array in grow_tree(), and the root has depth 0.
struct Pending {
    std::size_t node;
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
};

// Grows one tree with an explicit stack instead of recursion. Each popped node either becomes a
// leaf or draws a cut, partitions its range of `points` in place, and pushes two children that own
// the two parts. Random draws happen in the order nodes are popped, so changing that order changes
// the tree a seed gives.
PartitionForest::Tree grow_tree(std::span<const double> data, std::size_t rows, std::size_t columns,
                                const ForestSettings& settings, std::size_t index) {
    Generator rng(settings.seed, index);
    const std::size_t psi = settings.sample_size;

    // The subsample, by Floyd's algorithm, copied into a local row-major buffer.
    std::vector<std::size_t> chosen;
    chosen.reserve(psi);
    // Taking all rows needs no draws, so the generator is still at its start when the first split
    // is chosen.
    if (psi == rows) {
        chosen.resize(rows);
        std::iota(chosen.begin(), chosen.end(), std::size_t{0});
    } else {
        std::vector<char> taken(rows, 0);
        // With 5 rows and psi = 2, j runs over 3 and 4. If j = 3 draws row 1, it is taken; if j =
        // 4 draws 1 again, row 4 is taken instead. Row j is always free at that moment, since
        // earlier picks are below j, so exactly psi distinct rows result.
        for (std::size_t j = rows - psi; j < rows; ++j) {
            const std::size_t t = rng.below(j + 1);
            const std::size_t pick = taken[t] ? j : t;
            taken[pick] = 1;
            chosen.push_back(pick);
        }
    }
    std::vector<double> sample(psi * columns);
    for (std::size_t i = 0; i < psi; ++i)
        std::copy_n(data.data() + chosen[i] * columns, columns, sample.data() + i * columns);

    // These index the local sample, not `data`. They are only ever permuted within a node's range,
    // so each node's rows stay contiguous.
    std::vector<std::size_t> points(psi);
    std::iota(points.begin(), points.end(), std::size_t{0});
    std::vector<double> lo(columns), hi(columns), projection(psi);
    std::vector<std::uint32_t> column_order(columns);
    std::vector<std::uint32_t> varying;

    PartitionForest::Tree tree;
    // The root must be node 0, where the scoring walk begins.
    tree.nodes.emplace_back();
    std::vector<Pending> stack{{0, 0, psi, 0}};
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const std::size_t size = p.end - p.begin;
        auto make_leaf = [&] {
            // A leaf stores the whole path length, so scoring reads one number. Rows left
            // unseparated add the expected depth of splitting them further: a leaf at depth 8
            // holding 2 rows stores 8 + 1 = 9.
            tree.nodes[p.node].value = static_cast<double>(p.depth) + average_path_length(static_cast<double>(size));
        };
        // The size test also covers empty ranges, which a sloping cut can produce when all rows
        // fall on one side.
        if (size <= 1 || p.depth >= settings.max_depth) {
            make_leaf();
            continue;
        }
        std::fill(lo.begin(), lo.end(), std::numeric_limits<double>::infinity());
        std::fill(hi.begin(), hi.end(), -std::numeric_limits<double>::infinity());
        for (std::size_t k = p.begin; k < p.end; ++k) {
            const double* row = sample.data() + points[k] * columns;
            for (std::size_t c = 0; c < columns; ++c) {
                // The running bound comes first on purpose: std::min and std::max return their
                // first argument when the comparison involves NaN, so a NaN value leaves the
                // bounds alone.
                lo[c] = std::min(lo[c], row[c]);
                hi[c] = std::max(hi[c], row[c]);
            }
        }
        varying.clear();
        for (std::size_t c = 0; c < columns; ++c)
            if (hi[c] > lo[c]) varying.push_back(static_cast<std::uint32_t>(c));
        // No column separates the remaining rows, for instance because they are duplicates, so no
        // cut could make progress.
        if (varying.empty()) {
            make_leaf();
            continue;
        }

        const auto coef_begin = static_cast<std::uint32_t>(tree.coef_columns.size());
        double offset = 0.0;
        if (settings.rule == SplitRule::RangeWeightedAxis) {
            double total = 0.0;
            for (const auto c : varying) total += hi[c] - lo[c];
            // Picks a column with probability proportional to its range. With ranges 1 and 3 and a
            // uniform draw of 0.5, draw starts at 2, falls to 1 after the first column and to -2
            // after the second, which is chosen.
            double draw = rng.uniform() * total;
            // The last varying column is the fallback for rounding that leaves draw at or above
            // zero after all subtractions.
            std::uint32_t column = varying.back();
            for (const auto c : varying) {
                draw -= hi[c] - lo[c];
                if (draw < 0.0) {
                    column = c;
                    break;
                }
            }
            offset = cut_between(lo[column], hi[column], rng);
            // An axis cut is stored as a single coefficient of 1, so partitioning and scoring
            // handle it with the same weighted sum as a sloping cut.
            tree.coef_columns.push_back(column);
            tree.coef_values.push_back(1.0);
        } else if (settings.extension_level == 0) {
            // Here the varying columns are equally likely, whatever their ranges.
            const std::uint32_t column = varying[rng.below(varying.size())];
            offset = cut_between(lo[column], hi[column], rng);
            tree.coef_columns.push_back(column);
            tree.coef_values.push_back(1.0);
        } else {
            // extension_level + 1 distinct columns by a partial shuffle, each with a normal weight,
            // through a point drawn uniformly in the node's bounding box.
            std::iota(column_order.begin(), column_order.end(), std::uint32_t{0});
            // grow() ensures extension_level < columns, so below() gets at least 1. Constant
            // columns may be picked too; they add the same amount to both sides of the test and so
            // do not affect the cut.
            for (std::size_t k = 0; k <= settings.extension_level; ++k) {
                std::swap(column_order[k], column_order[k + rng.below(columns - k)]);
                const std::uint32_t c = column_order[k];
                const double weight = rng.normal();
                const double point = lo[c] + rng.uniform() * (hi[c] - lo[c]);
                // The offset is the weighted sum at the drawn point, which puts the cut through
                // it. Weights 2 and -1 with point (3, 1) give 5; a row (4, 2) sums to 6 and goes
                // right.
                offset += weight * point;
                tree.coef_columns.push_back(c);
                tree.coef_values.push_back(weight);
            }
        }
        const auto coef_count = static_cast<std::uint32_t>(tree.coef_columns.size() - coef_begin);
        for (std::size_t k = p.begin; k < p.end; ++k) {
            const double* row = sample.data() + points[k] * columns;
            double s = 0.0;
            for (std::uint32_t i = 0; i < coef_count; ++i)
                s += tree.coef_values[coef_begin + i] * row[tree.coef_columns[coef_begin + i]];
            // Indexed by point rather than by position, because the partition below reorders
            // positions while it reads these values.
            projection[points[k]] = s;
        }
        // This has to stay the same test as in child(), with NaN sums going right, or scoring
        // would send rows to other sides than growth did.
        const auto middle = std::partition(points.begin() + static_cast<std::ptrdiff_t>(p.begin),
                                           points.begin() + static_cast<std::ptrdiff_t>(p.end),
                                           [&](std::size_t point) { return projection[point] <= offset; });
        const auto split = static_cast<std::size_t>(middle - points.begin());

        const std::size_t left = tree.nodes.size();
        // This reference is good only until the emplace_back calls below, which may reallocate the
        // nodes, so all fields are written first.
        auto& node = tree.nodes[p.node];
        node.left = static_cast<std::int32_t>(left);
        node.right = static_cast<std::int32_t>(left + 1);
        node.coef_begin = coef_begin;
        node.coef_count = coef_count;
        node.value = offset;
        tree.nodes.emplace_back();
        tree.nodes.emplace_back();
        // The left child is pushed last and therefore handled first. Children are appended after
        // their parent, which gives them the higher indices that deserialize() insists on.
        stack.push_back({left + 1, split, p.end, p.depth + 1});
        stack.push_back({left, p.begin, split, p.depth + 1});
    }
    return tree;
}

// Rows walked down a tree together: their walks are independent, so the processor overlaps their
// loads and sums instead of waiting on one row's chain of nodes at a time.
constexpr std::size_t kLanes = 8;

// The child of an inner node that `row` goes to: the left one when the sum over the node's
// coefficients, in their order, of coefficient x column value is at most the offset (not for NaN).
// The child is chosen without a branch: the comparison goes either way about as often, so a branch
// would be mispredicted on every other step.
std::int32_t child(const PartitionForest::Node& node, const std::uint32_t* coef_columns, const double* coef_values,
                   const double* row) {
    const std::uint32_t* column = coef_columns + node.coef_begin;
    const double* value = coef_values + node.coef_begin;
    const double* const end = value + node.coef_count;
    double s = 0.0;
    for (; value != end; ++value, ++column) s += *value * row[*column];
    const auto right = static_cast<std::int32_t>(!(s <= node.value));
    // grow_tree() places siblings side by side, but deserialize() accepts any later indices, so
    // the right index is read from the node rather than taken as left + 1.
    return node.left + right * (node.right - node.left);
}

// Adds the path length in `tree`, whose root is an inner node, of each of `count` rows (row-major,
// `columns` values each) to `out`. The walk is a function of its own, with no vector loop in it,
// so that it compiles alike for every instruction set: inlined into the loop over trees and rows,
// GCC kept some of its pointers in AVX-512's extra vector registers, which put a register transfer
// on every step; a vector loop beside it (setting the lanes, a tree that is only a leaf) made it
// realign its stack for 256-bit vectors and give up a general register to the frame pointer.
[[gnu::noinline]] void add_path_lengths(const PartitionForest::Tree& tree, const double* rows, std::size_t count,
                                        std::size_t columns, double* out) {
    const PartitionForest::Node* nodes = tree.nodes.data();
    const std::uint32_t* coef_columns = tree.coef_columns.data();
    const double* coef_values = tree.coef_values.data();
    std::int32_t at[kLanes];  // the node each row of a block has reached
    for (std::size_t first = 0; first < count; first += kLanes) {
        const double* const block = rows + first * columns;
        // The last block may hold fewer than kLanes rows; lanes from `end` on are uninitialised
        // and must not be read.
        std::int32_t* const end = at + std::min(kLanes, count - first);
        // The first step skips the leaf test, which is why the root must be an inner node: a leaf
        // has no coefficients or children to follow.
        const double* row = block;
        for (std::int32_t* lane = at; lane != end; ++lane, row += columns)
            *lane = child(nodes[0], coef_columns, coef_values, row);
        // Repeats until a full pass finds every lane on a leaf; lanes that arrive early stay put.
        // It ends because children have higher indices than their parent.
        for (bool moving = true; moving;) {
            moving = false;
            row = block;
            for (std::int32_t* lane = at; lane != end; ++lane, row += columns) {
                const auto& node = nodes[*lane];
                if (node.left < 0) continue;
                moving = true;
                *lane = child(node, coef_columns, coef_values, row);
            }
        }
        for (std::int32_t* lane = at; lane != end; ++lane)
            out[first + static_cast<std::size_t>(lane - at)] += nodes[*lane].value;
    }
}

// Appends the value's bytes in the machine's own byte order. Callers pass single fields rather
// than whole nodes, which keeps struct padding out of the format.
template <class T>
void put(std::string& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

// A forward cursor over borrowed bytes, which must outlive it. Each read checks its length first,
// so at_ never passes the end and remaining() cannot wrap.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    template <class T>
    T get() {
        need(sizeof(T));
        // Copied with memcpy because a field may start at any offset, aligned for T or not.
        T value;
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    template <class T>
    void get_array(std::vector<T>& out, std::uint64_t count) {
        // Checked before the resize, so a corrupt count is rejected instead of causing a huge
        // allocation; dividing avoids overflow in count * sizeof(T).
        if (count > remaining() / sizeof(T)) fail("a count exceeds the bytes present");
        out.resize(static_cast<std::size_t>(count));
        if (count) std::memcpy(out.data(), bytes_.data() + at_, static_cast<std::size_t>(count) * sizeof(T));
        at_ += static_cast<std::size_t>(count) * sizeof(T);
    }
    std::size_t remaining() const { return bytes_.size() - at_; }
    [[noreturn]] static void fail(const char* what) {
        throw std::invalid_argument(std::string("malformed forest bytes: ") + what);
    }

private:
    void need(std::size_t n) const {
        if (n > remaining()) fail("unexpected end");
    }
    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace

// Expected depth of an unsuccessful search in a random binary search tree of s keys, with the
// harmonic number approximated by a logarithm plus Euler's constant. For s = 256 it gives about
// 10.24. The approximation is poor at 2, where it would give 0.15, so the exact 1 is returned
// there.
double average_path_length(double s) {
    if (s <= 1.0) return 0.0;
    if (s <= 2.0) return 1.0;
    return 2.0 * (std::log(s - 1.0) + kEulerGamma) - 2.0 * (s - 1.0) / s;
}

PartitionForest PartitionForest::grow(std::span<const double> data, std::size_t rows, std::size_t columns,
                                      const ForestSettings& settings) {
    if (rows == 0 || columns == 0) throw std::invalid_argument("the data need at least one row and one column");
    if (rows > data.size() / columns || rows * columns != data.size())
        throw std::invalid_argument("the data do not hold rows x columns values");
    // Trees store column numbers as 32-bit values.
    if (columns > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("too many columns");
    if (settings.n_trees == 0) throw std::invalid_argument("a forest needs at least one tree");
    if (settings.sample_size == 0 || settings.sample_size > rows)
        throw std::invalid_argument("the sample size must be between 1 and the number of rows");
    // A sloping cut uses extension_level + 1 distinct columns, so that many must exist.
    if (settings.extension_level >= columns)
        throw std::invalid_argument("the extension level must be below the number of columns");

    PartitionForest forest;
    forest.rule_ = settings.rule;
    forest.columns_ = columns;
    forest.sample_size_ = settings.sample_size;
    // Sized before the loop so that each task assigns only its own slots and the vector never
    // moves; no lock is needed.
    forest.trees_.resize(settings.n_trees);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, settings.n_trees), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t t = r.begin(); t != r.end(); ++t) forest.trees_[t] = grow_tree(data, rows, columns, settings, t);
    });
    return forest;
}

std::vector<double> PartitionForest::mean_path_lengths(std::span<const double> data, std::size_t rows) const {
    if (rows > data.size() / std::max<std::size_t>(columns_, 1) || rows * columns_ != data.size())
        throw std::invalid_argument("the data do not hold rows x columns values");
    std::vector<double> out(rows, 0.0);
    // Ranges do not overlap, so tasks write separate parts of `out`. Each row adds up the trees in
    // the same order however the rows are divided, which keeps the floating-point sum the same.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows, kRowBlock), [&](const tbb::blocked_range<std::size_t>& r) {
        for (const auto& tree : trees_) {
            if (tree.nodes[0].left < 0) {  // a tree that is only a leaf
                for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] += tree.nodes[0].value;
            } else {
                add_path_lengths(tree, data.data() + r.begin() * columns_, r.size(), columns_, out.data() + r.begin());
            }
        }
        for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] /= static_cast<double>(trees_.size());
    });
    return out;
}

std::vector<double> PartitionForest::scores(std::span<const double> data, std::size_t rows) const {
    auto out = mean_path_lengths(data, rows);
    const double norm = average_path_length(static_cast<double>(sample_size_));
    // A mean path equal to the norm scores 0.5, and shorter ones score higher: 5 against 10.24
    // gives about 0.71. With a sample size of 1 the norm is 0, so all rows get 1 instead of a
    // division by zero.
    for (auto& v : out) v = norm > 0.0 ? std::exp2(-v / norm) : 1.0;
    return out;
}

// The order and width of the fields must match the reads in deserialize() one for one.
std::string PartitionForest::serialize() const {
    std::string out(kMagic, sizeof kMagic);
    put(out, kVersion);
    put(out, static_cast<std::uint8_t>(rule_));
    put(out, static_cast<std::uint64_t>(columns_));
    put(out, static_cast<std::uint64_t>(sample_size_));
    put(out, static_cast<std::uint64_t>(trees_.size()));
    for (const auto& tree : trees_) {
        put(out, static_cast<std::uint64_t>(tree.nodes.size()));
        put(out, static_cast<std::uint64_t>(tree.coef_columns.size()));
        for (const auto& node : tree.nodes) {
            put(out, node.left);
            put(out, node.right);
            put(out, node.coef_begin);
            put(out, node.coef_count);
            put(out, node.value);
        }
        out.append(reinterpret_cast<const char*>(tree.coef_columns.data()), tree.coef_columns.size() * sizeof(std::uint32_t));
        out.append(reinterpret_cast<const char*>(tree.coef_values.data()), tree.coef_values.size() * sizeof(double));
    }
    return out;
}

PartitionForest PartitionForest::deserialize(std::string_view bytes) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        Reader::fail("not a forest");
    Reader in(bytes.substr(sizeof kMagic));
    if (in.get<std::uint32_t>() != kVersion) Reader::fail("unknown version");
    PartitionForest forest;
    const auto rule = in.get<std::uint8_t>();
    // The bound is the highest rule value accepted, so a rule added after it has to move the
    // bound.
    if (rule > static_cast<std::uint8_t>(SplitRule::RangeWeightedAxis)) Reader::fail("unknown split rule");
    forest.rule_ = static_cast<SplitRule>(rule);
    const auto columns = in.get<std::uint64_t>();
    const auto sample_size = in.get<std::uint64_t>();
    const auto n_trees = in.get<std::uint64_t>();
    if (columns == 0 || columns > std::numeric_limits<std::uint32_t>::max()) Reader::fail("bad column count");
    // Up to 2^53 an integer converts to double exactly, as scores() does with the sample size.
    if (sample_size == 0 || sample_size > (std::uint64_t{1} << 53)) Reader::fail("bad sample size");
    // The size of a node as written, 24 bytes, which need not equal sizeof(Node). The smallest
    // tree adds two 8-byte counts for 40, so 400 remaining bytes allow at most 10 trees.
    constexpr std::size_t kNodeBytes = 2 * sizeof(std::int32_t) + 2 * sizeof(std::uint32_t) + sizeof(double);
    constexpr std::size_t kLeastTree = 2 * sizeof(std::uint64_t) + kNodeBytes;
    if (n_trees == 0 || n_trees > in.remaining() / kLeastTree) Reader::fail("bad tree count");
    forest.columns_ = static_cast<std::size_t>(columns);
    forest.sample_size_ = static_cast<std::size_t>(sample_size);
    forest.trees_.resize(static_cast<std::size_t>(n_trees));
    for (auto& tree : forest.trees_) {
        const auto n_nodes = in.get<std::uint64_t>();
        const auto n_coefs = in.get<std::uint64_t>();
        // Children are 32-bit signed indices, hence the second limit; the first keeps the resize
        // in proportion to the input.
        if (n_nodes == 0 || n_nodes > in.remaining() / kNodeBytes ||
            n_nodes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            Reader::fail("bad node count");
        if (n_coefs > std::numeric_limits<std::uint32_t>::max()) Reader::fail("bad coefficient count");
        tree.nodes.resize(static_cast<std::size_t>(n_nodes));
        for (auto& node : tree.nodes) {
            node.left = in.get<std::int32_t>();
            node.right = in.get<std::int32_t>();
            node.coef_begin = in.get<std::uint32_t>();
            node.coef_count = in.get<std::uint32_t>();
            node.value = in.get<double>();
        }
        in.get_array(tree.coef_columns, n_coefs);
        in.get_array(tree.coef_values, n_coefs);
        for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
            const auto& node = tree.nodes[i];
            if (!std::isfinite(node.value)) Reader::fail("a node value is not finite");
            // The coefficient fields of a leaf go unchecked because the walk never reads them. A
            // node with just one negative child fails the next test, so a negative left always
            // means a leaf.
            if (node.left < 0 && node.right < 0) continue;
            // Children after their parent: every path ends, whatever the bytes say.
            if (node.left <= static_cast<std::int64_t>(i) || node.right <= static_cast<std::int64_t>(i) ||
                static_cast<std::uint64_t>(node.left) >= n_nodes || static_cast<std::uint64_t>(node.right) >= n_nodes)
                Reader::fail("a node's children are out of order");
            // Subtracting avoids the 32-bit overflow of begin + count, and the test before it
            // keeps the difference from wrapping. With 10 coefficients, begin 8 and count 3 fail
            // because 3 > 2.
            if (node.coef_count == 0 || node.coef_begin > n_coefs || node.coef_count > n_coefs - node.coef_begin)
                Reader::fail("a node's coefficients are out of range");
        }
        // Scoring indexes rows with these numbers directly, so one out of range would read outside
        // the row.
        for (const auto c : tree.coef_columns)
            if (c >= columns) Reader::fail("a coefficient names a column out of range");
        for (const auto v : tree.coef_values)
            if (!std::isfinite(v)) Reader::fail("a coefficient is not finite");
    }
    if (in.remaining() != 0) Reader::fail("trailing bytes");
    return forest;
}

}  // namespace divevi::anomaly
