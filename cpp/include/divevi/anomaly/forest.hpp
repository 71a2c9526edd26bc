// Random partition forests for anomaly scoring.
//
// Every tree is grown on its own subsample of `sample_size` rows, drawn without
// replacement, by splitting nodes at random until a node holds at most one row,
// holds only equal rows, or reaches `max_depth`. Two split rules share the
// builder:
//
//   Hyperplane         a random hyperplane through a point drawn uniformly in
//                      the node's bounding box, whose normal has
//                      extension_level + 1 non-zero coordinates drawn from the
//                      standard normal (at columns chosen at random). Level 0
//                      is the axis-parallel cut: one column chosen uniformly
//                      among those that vary in the node, the cut uniform
//                      between its least and largest value.
//   RangeWeightedAxis  an axis-parallel cut on a column chosen with
//                      probability proportional to its range in the node, the
//                      cut uniform within that range.
//
// A row goes to the left child when n·x <= offset. A leaf holding s training
// rows at depth h gives the path length h + c(s), with
//
//   c(s) = 0 for s <= 1, 1 for s = 2, 2 (ln(s - 1) + 0.5772156649) - 2 (s - 1) / s otherwise,
//
// and the score of a row is 2^(-mean path length over the trees / c(sample_size)):
// near 1 for rows isolated quickly, below 0.5 for rows deep in the data.
//
// Trees are grown and rows scored in parallel; every tree draws from its own
// generator, seeded from `seed` and its index, so a forest depends only on its
// settings and data, not on the number of threads. A forest is immutable once
// grown and is written to and read from a versioned byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace divevi::anomaly {

enum class SplitRule : std::uint8_t { Hyperplane = 0, RangeWeightedAxis = 1 };

struct ForestSettings {
    SplitRule rule = SplitRule::Hyperplane;
    std::size_t n_trees = 100;
    std::size_t sample_size = 256;      // rows per tree, at most the number of rows
    std::size_t extension_level = 0;    // Hyperplane only: non-zero normal coordinates - 1, below columns
    std::size_t max_depth = 8;          // depth at which nodes become leaves
    std::uint64_t seed = 0;
};

// The average path length of an unsuccessful search in a binary search tree of s keys.
double average_path_length(double s);

class PartitionForest {
public:
    struct Node {
        std::int32_t left = -1;   // -1 for a leaf; children always come after their parent
        std::int32_t right = -1;
        std::uint32_t coef_begin = 0;
        std::uint32_t coef_count = 0;
        double value = 0.0;       // the offset of a split, the path length of a leaf
    };
    struct Tree {
        std::vector<Node> nodes;                 // nodes[0] is the root
        std::vector<std::uint32_t> coef_columns;
        std::vector<double> coef_values;
    };

    // Grows a forest on `data`, a row-major rows x columns matrix of finite values.
    // Throws std::invalid_argument unless rows >= 1, columns >= 1, 1 <= sample_size <= rows,
    // n_trees >= 1 and extension_level < columns.
    static PartitionForest grow(std::span<const double> data, std::size_t rows, std::size_t columns,
                                const ForestSettings& settings);

    // The mean path length of every row of `data` (row-major, `columns()` columns) over the trees.
    std::vector<double> mean_path_lengths(std::span<const double> data, std::size_t rows) const;
    // 2^(-mean path length / c(sample_size)) for every row.
    std::vector<double> scores(std::span<const double> data, std::size_t rows) const;

    std::size_t columns() const { return columns_; }
    std::size_t sample_size() const { return sample_size_; }
    SplitRule rule() const { return rule_; }
    const std::vector<Tree>& trees() const { return trees_; }

    // The byte form: a magic word, a version, the settings that scoring needs and the trees.
    std::string serialize() const;
    // Reads a byte form, checking every count against the bytes present and every node's
    // children and coefficients; throws std::invalid_argument for anything malformed.
    static PartitionForest deserialize(std::string_view bytes);

private:
    SplitRule rule_ = SplitRule::Hyperplane;
    std::size_t columns_ = 0;
    std::size_t sample_size_ = 0;
    std::vector<Tree> trees_;
};

}  // namespace divevi::anomaly
