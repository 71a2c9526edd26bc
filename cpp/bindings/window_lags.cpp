/*
 * Converts Python arrays and options into the raw pointers, counts and enums that the window
 * kernels take, and hands results back as new float64 arrays. An entry point first converts and
 * checks its inputs, then allocates any output while it holds the GIL, and releases the GIL only
 * around the kernel call. The lag functions accept whatever converts to a numeric table, while the
 * segment functions insist on the caller's own float64 buffer, because the roll edits it in place.
 * The registration at the end sets the Python names and defaults.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/window/lag_rows.hpp"
#include "divevi/window/segment_roll.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::window;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Shares the caller's buffer when it already holds C-ordered doubles and copies otherwise. A
// vector becomes a single column, so shape (5,) turns into (5, 1); a scalar or an array of three
// or more dimensions raises ValueError.
Doubles table_of(const py::handle& values, const char* what) {
    Doubles out = Doubles::ensure(values);
    // ensure swallows the Python error and returns an empty handle when the conversion fails, so
    // the failure has to be raised again here.
    if (!out) throw py::type_error(std::string("expected a numeric ") + what);
    if (out.ndim() == 1) out = out.reshape({out.shape(0), py::ssize_t{1}});
    if (out.ndim() != 2) throw py::value_error(std::string("expected a one- or two-dimensional ") + what);
    return out;
}

// Borrows the array's memory, so callers keep the converted array in a local until the kernel is
// done with the view.
lags::Table view(const Doubles& t) { return lags::Table{t.data(), t.shape(0), t.shape(1)}; }

lags::Layout layout_of(const std::string& name) {
    if (name == "time") return lags::Layout::time_major;
    if (name == "series") return lags::Layout::series_major;
    throw py::value_error("layout must be 'time' or 'series'");
}

// The cells start uninitialised, so the kernel that receives the pointer has to write every one of
// them.
Doubles matrix(std::int64_t rows, std::int64_t cols) {
    return Doubles(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

py::array shifted(const py::handle& X, const std::vector<std::int64_t>& shifts, const std::string& layout) {
    const auto table = table_of(X, "table");
    const auto lay = layout_of(layout);
    const auto t = view(table);
    // One block of t.cols columns per shift: 3 shifts of a 2-column table make 6 output columns.
    auto out = matrix(t.rows, static_cast<std::int64_t>(shifts.size()) * t.cols);
    double* o = out.mutable_data();
    {
        // No Python object may be touched in this scope; the output pointer was taken beforehand,
        // so the kernel works on plain memory.
        py::gil_scoped_release release;
        lags::shifted(t, shifts, lay, o);
    }
    return out;
}

// a * b columns, refused when a row of them leaves the 64-bit byte counts.
std::int64_t checked_width(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t n = 0, bytes = 0;
    // Both products are tested because the cell count can fit while its bytes do not: 2^31 by 2^30
    // gives 2^61 cells, which fit, but 2^64 bytes, which do not.
    if (__builtin_mul_overflow(a, b, &n) || __builtin_mul_overflow(n, std::int64_t(sizeof(double)), &bytes))
        throw py::value_error(std::string("the ") + what + " is too large for the table");
    return n;
}

// Y chooses between two modes. Without targets every row is kept, gaps are filled, and horizon is
// neither used nor checked. With targets a first pass lists the complete rows, and two kernels
// then write lags and leads from that one list, so row r of both arrays belongs to the same source
// row.
py::tuple lag_rows(const py::handle& X, std::int64_t lookback, const std::string& layout, const py::object& Y,
                   std::int64_t horizon) {
    const auto table = table_of(X, "table");
    const auto lay = layout_of(layout);
    const auto t = view(table);
    // With 3 rows and a lookback of 10, min(10, max(3, 1)) asks for a window of 3; an empty table
    // still asks for 1.
    if (Y.is_none()) {
        // Lags reaching before the first row have no observed cell and are left out, so the window
        // is bounded by the rows at hand: the same rows, without room for lags that cannot appear.
        const auto shifts = lags::window_shifts(std::min<std::int64_t>(lookback, std::max<std::int64_t>(t.rows, 1)));
        // The fill is worked out first because the output width is the number of columns it keeps.
        // The GIL is taken back between the two kernel calls to allocate the array.
        lags::ColumnFill fill;
        {
            py::gil_scoped_release release;
            fill = lags::column_fill(t, shifts, lay);
        }
        auto out = matrix(t.rows, static_cast<std::int64_t>(fill.columns.size()));
        double* o = out.mutable_data();
        {
            py::gil_scoped_release release;
            lags::filled(t, shifts, lay, fill, o);
        }
        return py::make_tuple(out, py::none());
    }
    const auto targets = table_of(Y, "target table");
    const auto y = view(targets);
    if (y.rows != t.rows) throw py::value_error("the target table must have as many rows as the table");
    if (horizon < 1) throw py::value_error("the horizon must be at least 1");
    // Keeps the feature width from falling to zero or below: a lookback under 1 is sized as a
    // single lag.
    const std::int64_t L = std::max<std::int64_t>(lookback, 1);
    // Both widths are checked before the row scan, so an oversized request fails early. Lookback 3
    // over 2 columns gives 6 feature cells per row; 1 target column with horizon 4 gives 4 target
    // cells.
    const std::int64_t feature_width = checked_width(L, t.cols, "lag window");
    const std::int64_t target_width = checked_width(y.cols, horizon, "horizon");
    std::vector<std::int64_t> rows;
    {
        py::gil_scoped_release release;
        rows = lags::complete_rows(t, lookback, y, horizon);
    }
    const auto kept = static_cast<std::int64_t>(rows.size());
    auto features = matrix(kept, feature_width);
    auto leads = matrix(kept, target_width);
    // With no complete row the kernels are skipped and both arrays come back with zero rows but
    // their usual widths.
    if (kept > 0) {
        double *f = features.mutable_data(), *l = leads.mutable_data();
        py::gil_scoped_release release;
        lags::lag_rows(t, lookback, lay, rows, f);
        lags::lead_rows(y, horizon, rows, l);
    }
    return py::make_tuple(features, leads);
}

// None gives an empty vector, meaning "not given". Otherwise the values are copied out in C order
// whatever the shape, so a 2 by 3 array gives 6 numbers and a scalar gives 1.
std::vector<double> values_of(const py::object& v) {
    if (v.is_none()) return {};
    const auto a = Doubles::ensure(v);
    if (!a) throw py::type_error("expected numbers");
    return std::vector<double>(a.data(), a.data() + a.size());
}

// The array is taken by non-const reference because the view holds a mutable pointer into it, and
// it must outlive that view.
segments::Segments segments_of(Doubles& seg) {
    if (seg.ndim() != 3) throw py::value_error("expected segments of shape (segments, rows, columns)");
    return segments::Segments{seg.mutable_data(), seg.shape(0), seg.shape(1), seg.shape(2)};
}

// Refuses instead of converting: a conversion would make a copy, and an in-place roll would then
// change the copy and leave the caller's array as it was.
Doubles writable_segments(const py::array& seg) {
    if (!py::isinstance<Doubles>(seg) || !(seg.flags() & py::array::c_style) || !seg.writeable())
        throw py::type_error("segments must be a writable C-contiguous float64 array");
    return py::reinterpret_borrow<Doubles>(seg);
}

py::array present_rows(const py::array& seg_array, std::int64_t lookback, std::int64_t present,
                       const std::vector<std::int64_t>& ahead_columns, const py::object& fill,
                       const std::string& scale, const py::object& a, const py::object& b, bool clip, double low,
                       double high) {
    auto seg_values = writable_segments(seg_array);
    const auto seg = segments_of(seg_values);
    if (lookback < 1) throw py::value_error("the lag window needs at least one row");
    segments::RowModel model;
    model.lookback = lookback;
    model.present = present;
    model.ahead_columns = ahead_columns;
    model.fill = values_of(fill);
    if (scale == "none") model.scale = segments::Scale::none;
    else if (scale == "standard") model.scale = segments::Scale::standard;
    else if (scale == "min_max") model.scale = segments::Scale::min_max;
    else throw py::value_error("scale must be 'none', 'standard' or 'min_max'");
    model.a = values_of(a);
    model.b = values_of(b);
    model.clip = clip;
    model.low = low;
    model.high = high;
    // The width is asked for after lookback and the ahead columns are set. A window of 3 rows over
    // 4 columns plus 2 ahead columns needs 3 * 4 + 2 = 14 cells per segment.
    auto out = matrix(seg.count, model.width(seg.cols));
    double* o = out.mutable_data();
    try {
        // An exception leaving the try block destroys this guard first, so the GIL is held again
        // by the time a handler runs.
        py::gil_scoped_release release;
        segments::present_rows(seg, model, o);
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    return out;
}

void roll(const py::array& seg_array, std::int64_t present, const std::vector<std::int64_t>& target_positions,
          const py::handle& predictions, const std::vector<std::int64_t>& exogenous_positions,
          const py::object& future_row) {
    auto seg_values = writable_segments(seg_array);
    const auto seg = segments_of(seg_values);
    const auto y = table_of(predictions, "prediction table");
    if (y.shape(0) != seg.count) throw py::value_error("one prediction row per segment is needed");
    const auto future = values_of(future_row);
    // With two exogenous positions and no future row, 0 is compared with 2 and the call is
    // refused. Without exogenous positions the length of the row is not checked.
    if (!exogenous_positions.empty() && future.size() != exogenous_positions.size())
        throw py::value_error("one future value per exogenous position is needed");
    // y and future stay alive in this function while the kernel reads their raw pointers.
    const double* p = y.data();
    const std::int64_t targets = y.shape(1);
    try {
        py::gil_scoped_release release;
        segments::roll(seg, present, target_positions, p, targets, exogenous_positions,
                       future.empty() ? nullptr : future.data());
    } catch (const std::out_of_range& e) {
        throw py::index_error(e.what());
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

}  // namespace

// The C++ functions declare no defaults, so the ones given here decide what a Python caller gets
// by omitting an argument.
DIVEVI_BIND(window, "Window gathering kernels.") {
    m.def("shifted", &shifted, py::arg("X"), py::arg("shifts"), py::arg("layout") = "time",
          R"doc(Copies of a table moved down by each shift (up for a negative one), side by side.

"time" layout: block b holds the table moved by shifts[b]; "series" layout: block j holds column j
moved by every shift in turn. Cells whose source row lies outside the table are NaN. A
one-dimensional table is one column. Returns a float64 (rows, len(shifts) * columns) array.)doc");
    m.def("lag_rows", &lag_rows, py::arg("X"), py::arg("lookback"), py::arg("layout") = "time",
          py::arg("Y") = py::none(), py::arg("horizon") = 1,
          R"doc(Regression rows of lag windows (shifts lookback-1 .. 0) in the given layout.

Without Y: (every row with missing cells set to the mean of the observed cells of their column,
columns without any observed cell left out; None). With Y: the rows whose window and next
`horizon` rows of Y hold no NaN, as (lag rows, targets), the targets holding the next `horizon`
values of every column of Y, column by column.)doc");
    m.def("present_rows", &present_rows, py::arg("segments"), py::arg("lookback"), py::arg("present"),
          py::arg("ahead_columns"), py::arg("fill") = py::none(), py::arg("scale") = "none",
          py::arg("a") = py::none(), py::arg("b") = py::none(), py::arg("clip") = false, py::arg("low") = 0.0,
          py::arg("high") = 1.0,
          R"doc(The model input row of every history segment (segments, rows, columns).

The time-major lag window of `lookback` rows ending at row `present`, then the `ahead_columns`
of the row after it (NaN outside the segment); NaN cells take `fill` (one value per output
column); then "standard" scaling (x - a) / b or "min_max" scaling x * a + b (optionally clipped
to [low, high]).)doc");
    // The bound function returns nothing; the caller finds the result in the array it passed in.
    m.def("roll_segments", &roll, py::arg("segments"), py::arg("present"), py::arg("target_positions"),
          py::arg("predictions"), py::arg("exogenous_positions"), py::arg("future_row") = py::none(),
          R"doc(Moves every history segment one row forward, in place.

Rows shift up by one (the last row repeats), row `present` takes the predictions of its segment
at the target positions (a single prediction is spread over all of them), and the exogenous
positions of the last row take those of the next segment's last row before the roll, the last
segment taking `future_row`.)doc");
}
