// Compensated sums and moments that survive removals.
//
// `CompensatedSum` is Neumaier's sum: a term added and later subtracted again
// cancels to within a unit or two of the result, however large it was.
// `ShiftedMoments` keeps count, mean and population variance of a multiset of
// values under additions and removals; the variance comes from sums of the
// values shifted by a centre, and once the mean has moved more than about a
// quarter of a deviation from the centre the owner takes the sums again around
// the mean (`recentre`), so that the shift never costs digits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace divevi::anomaly {

struct CompensatedSum {
    double sum = 0.0;
    double compensation = 0.0;

    void add(double x) {
        const double t = sum + x;
        if (std::fabs(sum) >= std::fabs(x)) {
            compensation += (sum - t) + x;
        } else {
            compensation += (x - t) + sum;
        }
        sum = t;
    }
    double value() const { return sum + compensation; }
};

struct ShiftedMoments {
    std::int64_t count = 0;
    double centre = 0.0;
    CompensatedSum total, shifted, squares;

    void add(double x) { update(x, 1.0); ++count; }
    void remove(double x) { update(x, -1.0); --count; }

    double mean() const { return total.value() / static_cast<double>(count); }
    double variance() const {
        const double s = shift();
        return std::max(second() - s * s, 0.0);
    }
    // True when the mean lies more than about a quarter deviation off the centre.
    bool off_centre() const {
        const double s = shift();
        return 17.0 * s * s > second();
    }
    // Takes the sums again around the current mean over `values`, which must be
    // exactly the values held.
    template <class Values>
    void recentre(const Values& values) {
        ShiftedMoments fresh;
        fresh.centre = mean();
        for (const double x : values) fresh.add(x);
        *this = fresh;
    }

private:
    void update(double x, double sign) {
        total.add(sign * x);
        const double d = x - centre;
        shifted.add(sign * d);
        squares.add(sign * (d * d));
    }
    double shift() const { return shifted.value() / static_cast<double>(count); }
    double second() const { return squares.value() / static_cast<double>(count); }
};

}  // namespace divevi::anomaly
