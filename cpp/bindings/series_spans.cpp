/*
 * Enlarges or shrinks the steps inside given spans of a float array, writing into the caller's own
 * memory. One template serves 64-bit and 32-bit series, registered as two overloads of the same
 * Python name. The checks come before the kernel call, so a refused call leaves the series
 * unchanged.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>

#include "bindings.hpp"
#include "divevi/series/spans.hpp"

namespace py = pybind11;

namespace {

using Positions = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

template <typename T>
void amplify(py::array_t<T> x, const Positions& starts, const Positions& ends, double factor) {
    if (x.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    if (!x.writeable()) throw py::value_error("the series is read-only");
    if (starts.ndim() != 1 || ends.ndim() != 1 || starts.shape(0) != ends.shape(0))
        throw py::value_error("starts and ends must be one-dimensional and of one length");
    const auto n = static_cast<std::int64_t>(x.shape(0));
    const std::span<const std::int64_t> s{starts.data(), static_cast<std::size_t>(starts.shape(0))};
    const std::span<const std::int64_t> e{ends.data(), static_cast<std::size_t>(ends.shape(0))};
    for (std::size_t k = 0; k < s.size(); ++k) {
        // Bounds matter only for spans that hold rows: with n = 10, [8, 12) raises IndexError,
        // while the empty [12, 12) passes.
        if (s[k] < e[k] && (s[k] < 0 || e[k] > n)) throw py::index_error("span outside the series");
    }
    auto view = x.template mutable_unchecked<1>();
    const auto stride = x.strides(0);
    // The array type does not enforce a layout, and a std::span assumes adjacent elements. A view
    // such as x[::2] of 64-bit floats has stride 16, not 8, and is refused.
    if (stride != static_cast<py::ssize_t>(sizeof(T))) throw py::value_error("the series must be contiguous");
    std::span<T> values{view.mutable_data(0), static_cast<std::size_t>(n)};
    // The subtraction is done in double and then narrowed, so the kernel works in the series' own
    // type; factor 3 gives g = 2.
    const T g = static_cast<T>(factor - 1.0);
    py::gil_scoped_release release;
    divevi::series::amplify_spans<T>(values, s, e, g);
}

}  // namespace

DIVEVI_BIND(series, "Series statistics kernels.") {
    // Without noconvert, an array of another type could be converted to a temporary and the
    // in-place result lost. It also lets a 32-bit array fall through to the second overload.
    m.def("amplify_spans", &amplify<double>, py::arg("x").noconvert(), py::arg("starts"), py::arg("ends"),
          py::arg("factor"),
          R"doc(Moves every row i of each span [start, end) of `x`, in place and in order, to
x[i] + (factor - 1) * (x[i] - x[i-1]), the values as the spans before left them (a row 0
takes the step 0). `x` is a contiguous one-dimensional array of 64-bit or 32-bit floats;
the arithmetic stays in its type.)doc");
    m.def("amplify_spans", &amplify<float>, py::arg("x").noconvert(), py::arg("starts"), py::arg("ends"),
          py::arg("factor"));
}
