/*
 * Plants each kind of anomaly into one column of a small table and checks the changed values, the
 * row labels and the rejection of a span that runs off the end. The run helper builds the table,
 * calls plant with caller-sized output buffers and returns both buffers, and column1 pulls out the
 * altered column for comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "divevi/series/planting.hpp"

namespace {

using divevi::series::plant;
using divevi::series::PlantKind;
using divevi::series::PlantSpec;

struct Round {
    std::vector<double> out;
    std::vector<std::int64_t> labels;
};

// Table of 6 rows x 2 columns: column 0 = 0..5, column 1 = 10..15.
Round run(PlantKind kind, std::size_t length, std::int64_t position, double sign, double factor) {
    std::vector<double> x;
    for (int r = 0; r < 6; ++r) {
        x.push_back(r);
        x.push_back(10 + r);
    }
    // Output is the full 6 x 2 table in row order, plus one label per row.
    Round round{std::vector<double>(12), std::vector<std::int64_t>(6)};
    PlantSpec spec;
    spec.kind = kind;
    spec.length = length;
    spec.factor = factor;
    spec.window = 1;
    const std::vector<std::int64_t> columns{1}, positions{position};
    const std::vector<double> signs{sign}, sigma{2.0};
    plant(x.data(), 6, 2, columns, positions, signs, sigma, spec, round.out.data(), round.labels.data());
    // The check is non-fatal because the function returns a value, and gtest's ASSERT macros need
    // a void function.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(round.out[static_cast<std::size_t>(2 * r)], r);  // column 0 untouched
    return round;
}

std::vector<double> column1(const Round& r) {
    std::vector<double> c;
    for (std::size_t i = 1; i < r.out.size(); i += 2) c.push_back(r.out[i]);
    return c;
}

TEST(Plant, EveryKindOnASmallTable) {
    // The shift is sign * factor * sigma = -1 * 3 * 2 = -6 on rows 1 and 2, so 11 becomes 5 and 12
    // becomes 6.
    EXPECT_EQ(column1(run(PlantKind::LevelShift, 2, 1, -1.0, 3.0)), (std::vector<double>{10, 5, 6, 13, 14, 15}));
    // The trend climbs over its span: row 3 gains 1 and row 4 gains the full 1 * 1 * 2 = 2, after
    // which row 5 is back at 15.
    EXPECT_EQ(column1(run(PlantKind::Trend, 2, 3, 1.0, 1.0)), (std::vector<double>{10, 11, 12, 14, 16, 15}));
    // Variance: rows 2..4 (12, 13, 14; mean 13) moved to 13 + 2 * (x - 13).
    EXPECT_EQ(column1(run(PlantKind::Variance, 3, 2, 1.0, 2.0)), (std::vector<double>{10, 11, 11, 13, 15, 15}));
    // Localized extreme at row 0: spread of rows 0..1 is 0.5.
    EXPECT_EQ(column1(run(PlantKind::LocalizedExtreme, 1, 0, 1.0, 4.0)), (std::vector<double>{12, 11, 12, 13, 14, 15}));
    // Planted rows are labelled -1 and the others 1.
    EXPECT_EQ(run(PlantKind::LevelShift, 2, 1, 1.0, 1.0).labels, (std::vector<std::int64_t>{1, -1, -1, 1, 1, 1}));
}

TEST(Plant, RejectsPositionsPastTheEnd) {
    // A length of 2 from row 5 would need row 6, one past the last.
    EXPECT_THROW(run(PlantKind::LevelShift, 2, 5, 1.0, 1.0), std::out_of_range);
}

}  // namespace
