/*
 * Turns three-dimensional windows into one row per window and column, with the statistics needed
 * to undo the transformation, and maps prediction rows back. The forward functions share a
 * pattern: read the shape into a `Block`, allocate rows and statistic columns, take raw pointers,
 * and run the kernel without the GIL. `restore` is the way back, applying a scale and a shift to
 * the predictions. Its statistics may be the columns the forward functions return, since these
 * hold one value per row.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bindings.hpp"
#include "divevi/window/flatten_rows.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::window;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

template <class Array>
Array numeric(const py::handle& values) {
    // `ensure` converts to the array's element type and C order where needed. On failure it clears
    // the Python error and returns an empty handle, which is why a TypeError is raised here.
    Array out = Array::ensure(values);
    if (!out) throw py::type_error("expected an array of numbers");
    return out;
}

template <class Array>
flatten::Block block_of(const Array& windows) {
    if (windows.ndim() != 3) throw py::value_error("expected windows of shape (windows, lookback, columns)");
    // The sizes keep the axis order of the input: windows, then time steps, then columns.
    return flatten::Block{windows.shape(0), windows.shape(1), windows.shape(2)};
}

template <class T>
py::array_t<T> rows_array(const flatten::Block& b, std::int64_t width) {
    // Window and column axes merge into one: 4 windows of 3 columns give 12 rows, with column 2 of
    // window 1 at row 1 * 3 + 2 = 5.
    return py::array_t<T>(std::vector<py::ssize_t>{b.windows * b.columns, width});
}

template <class T>
py::array_t<T> column_array(const flatten::Block& b) {
    // The trailing axis of length 1 lets a statistic broadcast against the rows it belongs to.
    return py::array_t<T>(std::vector<py::ssize_t>{b.windows * b.columns, 1});
}

std::int64_t difference_width(const flatten::Block& b) {
    // L values have L - 1 steps between them. One time step is accepted and gives rows of width 0,
    // but zero steps would give a negative width and no newest value to return.
    if (b.lookback < 1) throw py::value_error("windows need at least one time step");
    return b.lookback - 1;
}

py::tuple normalized(const Doubles& windows) {
    const auto b = block_of(windows);
    auto rows = rows_array<double>(b, b.lookback);
    auto mean = column_array<double>(b);
    auto scale = column_array<double>(b);
    const double* in = windows.data();
    // Pointers are taken before the GIL is released, because mutable_data() is a call on a Python
    // array. The arrays stay owned by this function until the kernel is done.
    double *r = rows.mutable_data(), *m = mean.mutable_data(), *s = scale.mutable_data();
    {
        py::gil_scoped_release release;
        flatten::normalized_rows(in, b, r, m, s);
    }
    return py::make_tuple(rows, mean, scale);
}

py::tuple difference(const py::array& windows) {
    // Signed integers take their own path so that differences stay exact: as doubles, neighbouring
    // values above 2^53 could become equal. Other kinds, unsigned integers and booleans included,
    // are read as float64 below.
    if (windows.dtype().kind() == 'i') {
        // `values` may be a converted copy, so it must outlive the kernel call that reads through
        // `in`.
        const auto values = numeric<Ints>(windows);
        const auto b = block_of(values);
        auto rows = rows_array<std::int64_t>(b, difference_width(b));
        auto last = column_array<std::int64_t>(b);
        const std::int64_t* in = values.data();
        std::int64_t *r = rows.mutable_data(), *l = last.mutable_data();
        {
            py::gil_scoped_release release;
            // A column 3, 5, 4 gives the row 2, -1 and the newest value 4.
            flatten::difference_rows(in, b, r, l);
        }
        return py::make_tuple(rows, last);
    }
    const auto values = numeric<Doubles>(windows);
    const auto b = block_of(values);
    auto rows = rows_array<double>(b, difference_width(b));
    auto last = column_array<double>(b);
    const double* in = values.data();
    double *r = rows.mutable_data(), *l = last.mutable_data();
    {
        py::gil_scoped_release release;
        flatten::difference_rows(in, b, r, l);
    }
    return py::make_tuple(rows, last);
}

py::tuple difference_normalized(const Doubles& windows) {
    const auto b = block_of(windows);
    // The mean and scale returned here describe these differences, not the original values, so
    // undoing the result takes them first and `last` afterwards.
    auto rows = rows_array<double>(b, difference_width(b));
    auto last = column_array<double>(b);
    auto mean = column_array<double>(b);
    auto scale = column_array<double>(b);
    const double* in = windows.data();
    double *r = rows.mutable_data(), *l = last.mutable_data(), *m = mean.mutable_data(), *s = scale.mutable_data();
    {
        py::gil_scoped_release release;
        flatten::difference_normalized_rows(in, b, r, l, m, s);
    }
    return py::make_tuple(rows, last, mean, scale);
}

py::tuple ratio(const Doubles& windows) {
    const auto b = block_of(windows);
    // As with differences, L values give L - 1 ratios, so an empty lookback is refused before the
    // kernel runs.
    auto rows = rows_array<double>(b, difference_width(b));
    auto last = column_array<double>(b);
    const double* in = windows.data();
    double *r = rows.mutable_data(), *l = last.mutable_data();
    {
        py::gil_scoped_release release;
        flatten::ratio_rows(in, b, r, l);
    }
    return py::make_tuple(rows, last);
}

py::array restore(const Doubles& y, const py::object& scale, const py::object& shift) {
    if (y.ndim() != 2) throw py::value_error("expected prediction rows of shape (rows, width)");
    // Declared at function level because the pointers below may refer to converted copies that
    // must survive until the kernel returns.
    Doubles a, c;
    const double *a_ptr = nullptr, *c_ptr = nullptr;
    // With neither statistic given, the count stays 1, which pairs with whatever number of
    // prediction rows there is.
    std::int64_t stat_rows = 1;
    if (!scale.is_none()) {
        a = numeric<Doubles>(scale);
        a_ptr = a.data();
        stat_rows = a.shape(0);
    }
    if (a && (a.ndim() == 0 || a.size() != a.shape(0))) throw py::value_error("scale must hold one value per row");
    if (!shift.is_none()) {
        c = numeric<Doubles>(shift);
        // One value per row means the size equals the first dimension: shapes (4,) and (4, 1)
        // pass, while (4, 2) has size 8 and is refused.
        if (c.ndim() == 0 || c.size() != c.shape(0)) throw py::value_error("shift must hold one value per row");
        c_ptr = c.data();
        if (scale.is_none()) stat_rows = c.shape(0);
        else if (c.shape(0) != stat_rows) throw py::value_error("scale and shift differ in length");
    }
    const std::int64_t y_rows = y.shape(0), width = y.shape(1);
    std::int64_t rows = 0;
    try {
        // 6 prediction rows with 1 row of statistics give 6 rows, as do 1 with 6; 6 with 4 fails.
        rows = flatten::restored_rows(y_rows, stat_rows);
    } catch (const std::invalid_argument&) {
        // The kernel's own text is replaced by NumPy's broadcasting message, with the statistics
        // shown as a column.
        throw py::value_error("operands could not be broadcast together with shapes (" + std::to_string(y_rows) +
                              "," + std::to_string(width) + ") (" + std::to_string(stat_rows) + ",1) ");
    }
    py::array_t<double> out(std::vector<py::ssize_t>{rows, width});
    const double* in = y.data();
    double* o = out.mutable_data();
    {
        py::gil_scoped_release release;
        // A null pointer stands for an omitted statistic. With both given, y = 2, scale 3 and
        // shift 1 yield 2 * 3 + 1 = 7.
        flatten::restore_rows(in, y_rows, width, a_ptr, c_ptr, stat_rows, o);
    }
    return out;
}

}  // namespace

DIVEVI_BIND(window, "Window gathering kernels.") {
    m.def("normalized_rows", &normalized, py::arg("windows"),
          R"doc(Rows of every window column standardised by their own mean and population deviation.

windows: (N, L, F). Returns (rows (N*F, L), mean (N*F, 1), scale (N*F, 1)); row k*F + j is column j
of window k; a deviation of exactly 0 is stored as 1.0.)doc");
    m.def("difference_rows", &difference, py::arg("windows"),
          R"doc(First differences of every window column and its newest value.

windows: (N, L, F), integer (int64) or floating point (float64). Returns (rows (N*F, L-1), last (N*F, 1))
of the windows' element kind.)doc");
    m.def("difference_normalized_rows", &difference_normalized, py::arg("windows"),
          R"doc(First differences of every window column, standardised by their own mean and deviation.

Returns (rows (N*F, L-1), last, mean, scale), each statistic of shape (N*F, 1).)doc");
    m.def("ratio_rows", &ratio, py::arg("windows"),
          R"doc(Ratios of consecutive values of every window column and its newest value.

Returns (rows (N*F, L-1), last (N*F, 1)); a zero divisor gives an infinity or not-a-number.)doc");
    m.def("restore_rows", &restore, py::arg("y"), py::arg("scale"), py::arg("shift"),
          R"doc(y * scale + shift row by row; scale and shift are columns of statistics (or None).

Equal row counts pair row by row; a single row on either side applies to every row of the other.)doc");
}
