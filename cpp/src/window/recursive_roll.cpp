/*
 * Rolls windows forward over several steps, with each step's predictions becoming new window rows
 * for the later ones. The constructor validates the settings and copies the table. For a step,
 * rows assembles and transforms the windows and keeps the levels, means, scales and last values it
 * used; feed then undoes the transformation with them, returns the restored predictions and stores
 * them in fed_. Calls therefore go rows(0), feed(0), rows(1), feed(1) and so on. Both methods hold
 * the mutex because they share that saved state.
 */
#include "divevi/window/recursive_roll.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "divevi/window/flatten_rows.hpp"

namespace divevi::window::roll {

namespace {

// atanh is infinite at -1 and 1, so inputs are clamped just inside. An input of 1 thus comes back
// from the inverse as about 0.99999999.
constexpr double fisher_bound = 0.99999999;

// Runs body(first, last) over [0, n) windows, in parallel when the work is large.
template <class Body>
void for_windows(std::int64_t n, std::int64_t cells_per_window, Body&& body) {
    constexpr std::int64_t parallel_threshold = std::int64_t{1} << 15;
    if (n * std::max<std::int64_t>(cells_per_window, 1) < parallel_threshold) {
        body(std::int64_t{0}, n);
        return;
    }
    const std::int64_t grain = std::max<std::int64_t>(1, parallel_threshold / 8 / std::max<std::int64_t>(cells_per_window, 1));
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::int64_t>& r) { body(r.begin(), r.end()); });
}

// Takes log(1 + |x|) and gives it the sign of x, which is defined for negative values and passes
// through 0.
inline double signed_log(double x) { return x >= 0 ? std::log(1 + x) : -std::log(-x + 1); }
// Mirrors signed_log branch by branch: -3 becomes -log(4), and 1 - exp(log(4)) gives -3 again.
inline double inverse_signed_log(double x) { return x >= 0 ? std::exp(x) - 1 : 1 - std::exp(-x); }

bool is_mean(Scheme s) {
    return s == Scheme::mean_division || s == Scheme::mean_substraction || s == Scheme::mean_division_log ||
           s == Scheme::mean_substraction_log;
}
bool is_division(Scheme s) { return s == Scheme::mean_division || s == Scheme::mean_division_log; }
// The flat kind builds its windows directly in the caller's output, so it needs no work buffer.
bool rows_from_kind_needs_work(Rows kind) { return kind != Rows::flat; }
bool has_log(Scheme s) { return s == Scheme::log || s == Scheme::mean_division_log || s == Scheme::mean_substraction_log; }

// Handles the schemes that transform a value by itself. The mean schemes need the whole window
// column and are computed in rows. A square root of a negative value gives NaN, which rows reports
// through its return value.
double forward(Scheme s, double x) {
    switch (s) {
        case Scheme::log: return signed_log(x);
        case Scheme::sqrt: return std::sqrt(x);
        case Scheme::reciprocal: return 1.0 / (x + 1);
        case Scheme::anscombe: return 2 * std::sqrt(x + 0.375);
        case Scheme::fisher: return std::atanh(std::clamp(x, -fisher_bound, fisher_bound));
        default: return x;
    }
}

}  // namespace

// Names must match exactly, including the spelling mean_substraction; other text throws.
Scheme scheme_from_name(const std::string& name) {
    static const std::pair<const char*, Scheme> names[] = {
        {"", Scheme::none}, {"none", Scheme::none}, {"log", Scheme::log}, {"sqrt", Scheme::sqrt},
        {"reciprocal", Scheme::reciprocal}, {"anscombe", Scheme::anscombe}, {"fisher", Scheme::fisher},
        {"mean_division", Scheme::mean_division}, {"mean_substraction", Scheme::mean_substraction},
        {"mean_division_log", Scheme::mean_division_log}, {"mean_substraction_log", Scheme::mean_substraction_log}};
    for (const auto& [text, scheme] : names)
        if (name == text) return scheme;
    throw std::invalid_argument("unknown data transformation scheme '" + name + "'");
}

Rows rows_from_name(const std::string& name) {
    static const std::pair<const char*, Rows> names[] = {
        {"flat", Rows::flat}, {"normalized", Rows::normalized}, {"difference", Rows::difference},
        {"difference_normalized", Rows::difference_normalized}, {"localized", Rows::localized},
        {"division", Rows::division}};
    for (const auto& [text, rows] : names)
        if (name == text) return rows;
    throw std::invalid_argument("unknown row layout '" + name + "'");
}

RecursiveRoll::RecursiveRoll(const double* table, std::int64_t windows, std::int64_t lookback,
                             std::int64_t columns, std::int64_t steps, Rows rows, Scheme scheme,
                             std::vector<bool> scheme_columns, std::vector<std::int64_t> target_positions)
    : windows_(windows), lookback_(lookback), columns_(columns), steps_(steps), kind_(rows), scheme_(scheme),
      scheme_columns_(std::move(scheme_columns)), targets_(std::move(target_positions)) {
    if (windows < 0 || lookback < 1 || columns < 1) throw std::invalid_argument("a roll needs windows of at least one row and column");
    if (steps < 1) throw std::invalid_argument("a roll needs at least one step");
    // The checks read the members, not the parameters, because the two vectors have already been
    // moved out of the parameters.
    if (static_cast<std::int64_t>(scheme_columns_.size()) != columns)
        throw std::invalid_argument("one scheme flag per column is needed");
    if (targets_.empty()) throw std::invalid_argument("a roll needs at least one target");
    for (const auto t : targets_)
        if (t < 0 || t >= columns) throw std::invalid_argument("target position outside the window columns");
    // For the per-column kinds restore finds the statistics at w * columns_ + t, which is correct
    // only if target t is column t. Both the number and the order of the targets are therefore
    // enforced.
    if (kind_ != Rows::flat) {
        if (static_cast<std::int64_t>(targets_.size()) != columns)
            throw std::invalid_argument("the per-column layouts need the targets to be the window columns");
        for (std::int64_t t = 0; t < columns; ++t)
            if (targets_[t] != t) throw std::invalid_argument("the per-column layouts need the targets to be the window columns in order");
    }
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / 4;
    // Limits are tested by division, so the test itself cannot overflow. lookback and columns were
    // checked to be at least 1 above, and the windows > 0 condition guards the other division.
    if (windows > most / lookback / columns || (windows > 0 && steps > most / windows / columns))
        throw std::invalid_argument("roll too large");
    const std::int64_t cells = windows * lookback * columns;
    // Neighbouring windows share all but one row, so 5 windows of lookback 3 need 7 table rows,
    // not 15. The caller's table must hold that many; it is copied and not used after
    // construction.
    const std::int64_t table_rows = windows > 0 ? windows + lookback - 1 : 0;
    table_.assign(table, table + table_rows * columns);
    // Laid out by window, then step, then column, so the rows fed to one window are adjacent and
    // gather can copy them as one run.
    fed_.assign(static_cast<std::size_t>(windows * steps * columns), 0.0);
    if (rows_from_kind_needs_work(kind_)) work_.resize(static_cast<std::size_t>(cells));
    level_.assign(static_cast<std::size_t>(windows * columns), 1.0);
    mean_.assign(static_cast<std::size_t>(windows * columns), 0.0);
    scale_.assign(mean_.size(), 1.0);
    last_.assign(mean_.size(), 0.0);
}

std::int64_t RecursiveRoll::row_count() const { return kind_ == Rows::flat ? windows_ : windows_ * columns_; }

// row_count() * row_width() is the number of doubles that rows writes. Difference kinds lose one
// value per row, since L values have L - 1 differences.
std::int64_t RecursiveRoll::row_width() const {
    switch (kind_) {
        case Rows::flat: return lookback_ * columns_;
        case Rows::difference:
        case Rows::difference_normalized: return lookback_ - 1;
        default: return lookback_;
    }
}

void RecursiveRoll::gather(std::int64_t w, std::int64_t s, double* window) const {
    // The rolled sequence of window w: its L table rows, then the rows fed back; step s sees rows s .. s+L-1.
    const std::int64_t F = columns_;
    // With lookback 3, step 1 takes table rows w + 1 and w + 2 and then fed row 0. Step 4 takes
    // nothing from the table and reads fed rows 1 to 3.
    const std::int64_t from_table = std::max<std::int64_t>(lookback_ - s, 0);
    // Once the step reaches the lookback, w + s can lie beyond the stored table, so the pointer is
    // not even formed.
    if (from_table > 0) {
        const double* table = table_.data() + (w + s) * F;
        std::copy(table, table + from_table * F, window);
    }
    // The newest fed row used is s - 1, so a step depends on the feeds of the steps before it. A
    // step that was not fed still reads as the zeros set in the constructor.
    const double* fed = fed_.data() + (w * steps_ + std::max<std::int64_t>(s - lookback_, 0)) * F;
    std::copy(fed, fed + (lookback_ - from_table) * F, window + from_table * F);
}

// Returns false if a transformed window value is NaN or infinite. The test comes before the row
// layout is applied, and the output is written in full either way.
bool RecursiveRoll::rows(std::int64_t step, double* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (step < 0 || step >= steps_) throw std::invalid_argument("step outside the roll");
    const std::int64_t L = lookback_, F = columns_;
    const bool by_mean = is_mean(scheme_);
    // The flat layout is the rescaled windows themselves: they are built in place.
    double* windows = kind_ == Rows::flat ? out : work_.data();
    // Chunks store nothing but false, so their order does not matter and relaxed stores are
    // enough; parallel_for has joined them before the value is read.
    std::atomic<bool> finite{true};
    for_windows(windows_, L * F, [&](std::int64_t first, std::int64_t end) {
        bool all_finite = true;
        for (std::int64_t w = first; w < end; ++w) {
            double* window = windows + w * L * F;
            gather(w, step, window);
            for (std::int64_t f = 0; f < F && scheme_ != Scheme::none; ++f) {
                if (!scheme_columns_[f]) continue;
                if (!by_mean) {
                    for (std::int64_t r = 0; r < L; ++r) window[r * F + f] = forward(scheme_, window[r * F + f]);
                    continue;
                }
                double sum = 0.0;
                for (std::int64_t r = 0; r < L; ++r) sum += window[r * F + f];
                double level = sum / static_cast<double>(L);
                // A zero mean is replaced by 1, and that 1 is what gets saved, so restore
                // multiplies by the same number that was used to divide.
                if (is_division(scheme_) && level == 0.0) level = 1.0;
                // A column 2, 4, 6 has level 4 and becomes 0.5, 1, 1.5 under mean_division. The
                // next call to rows overwrites the level, which is why feed has to come before it.
                level_[w * F + f] = level;
                for (std::int64_t r = 0; r < L; ++r) {
                    double& x = window[r * F + f];
                    x = is_division(scheme_) ? x / level : x - level;
                    // The logarithm follows the level, so restore must take the inverse logarithm
                    // before it puts the level back.
                    if (has_log(scheme_)) x = signed_log(x);
                }
            }
            for (std::int64_t i = 0; i < L * F; ++i) all_finite &= std::isfinite(window[i]);
        }
        if (!all_finite) finite.store(false, std::memory_order_relaxed);
    });
    const flatten::Block block{windows_, L, F};
    switch (kind_) {
        case Rows::flat:
            break;
        case Rows::normalized:
            flatten::normalized_rows(windows, block, out, mean_.data(), scale_.data());
            break;
        case Rows::difference:
            flatten::difference_rows(windows, block, out, last_.data());
            break;
        case Rows::difference_normalized:
            flatten::difference_normalized_rows(windows, block, out, last_.data(), mean_.data(), scale_.data());
            break;
        case Rows::localized:
        // Both kinds give the window columns unchanged by further scaling. They differ in restore,
        // where division multiplies the prediction by last_ and localized leaves it as it is.
        case Rows::division:
            for_windows(windows_, L * F, [&](std::int64_t first, std::int64_t end) {
                for (std::int64_t w = first; w < end; ++w)
                    for (std::int64_t f = 0; f < F; ++f) {
                        double* row = out + (w * F + f) * L;
                        for (std::int64_t r = 0; r < L; ++r) row[r] = windows[(w * L + r) * F + f];
                        // This is the newest value after the scheme was applied, so it has to be
                        // used before the scheme is undone.
                        last_[w * F + f] = row[L - 1];
                    }
            });
            break;
    }
    // Records which step the saved statistics belong to, so that feed can refuse predictions for
    // another one.
    prepared_step_ = step;
    return finite.load();
}

// Undoes rows in reverse: the row statistics first, then the logarithm, then the level or
// element-wise scheme. For normalized rows with scale 2, mean 10 and a mean_division level of 4, a
// prediction of 0.5 becomes 11 and then 44.
double RecursiveRoll::restore(std::int64_t w, std::int64_t t, double p) const {
    const std::int64_t row = w * columns_ + t;  // the per-row kinds: target t is column t
    switch (kind_) {
        case Rows::normalized: p = p * scale_[row] + mean_[row]; break;
        case Rows::difference: p = p + last_[row]; break;
        case Rows::difference_normalized: p = (p * scale_[row] + mean_[row]) + last_[row]; break;
        case Rows::division: p = p * last_[row]; break;
        default: break;
    }
    // This completes the plain log scheme, which falls to the default case of the switch below.
    if (has_log(scheme_)) p = inverse_signed_log(p);
    // level_ is stored per window column, so the target number is first mapped to its column.
    const double level = level_[w * columns_ + targets_[t]];
    switch (scheme_) {
        case Scheme::mean_division:
        case Scheme::mean_division_log: p = p * level; break;
        case Scheme::mean_substraction:
        case Scheme::mean_substraction_log: p = p + level; break;
        case Scheme::sqrt: p = p * p; break;
        case Scheme::reciprocal: p = 1.0 / p - 1; break;
        // Inverts 2 * sqrt(x + 0.375): 0.625 was sent to 2, and 2 * 2 / 4 - 0.375 gives 0.625
        // back.
        case Scheme::anscombe: p = p * p / 4.0 - 0.375; break;
        case Scheme::fisher: p = std::tanh(p); break;
        default: break;
    }
    // Infinities become NaN before they reach the output or the fed rows.
    return std::isinf(p) ? std::numeric_limits<double>::quiet_NaN() : p;
}

void RecursiveRoll::feed(std::int64_t step, const double* predictions, double* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Restoring with statistics from another step would give wrong values, so the step must be the
    // one rows prepared last.
    if (step != prepared_step_) throw std::invalid_argument("feed a step after building its rows");
    const std::int64_t T = targets(), F = columns_;
    for_windows(windows_, T + F, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t w = first; w < end; ++w) {
            double* row = fed_.data() + (w * steps_ + step) * F;
            // Window columns that are not targets have no prediction and enter later windows as 0.
            // Feeding the same step again replaces its earlier row completely.
            std::fill(row, row + F, 0.0);
            for (std::int64_t t = 0; t < T; ++t) {
                const double p = restore(w, t, predictions[w * T + t]);
                out[w * T + t] = p;
                // The restored value is stored, not the raw prediction, because rows transforms
                // each window afresh on the next step. If a column is listed as a target twice,
                // the later prediction is the one fed back.
                row[targets_[t]] = p;
            }
        }
    });
}

}  // namespace divevi::window::roll
