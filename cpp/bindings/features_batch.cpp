/*
 * Computes feature rows for blocks of windows, and single features for one series, on numpy
 * memory. For a block, names are first resolved into a plan, the plan fixes the row width, the
 * output is allocated or the caller's array checked against that width, and only then does the
 * kernel run without the GIL. Single values take a shorter road, by a numeric code looked up
 * beforehand or, for the mean change, through a plain C entry point that skips pybind11's argument
 * handling. Where the engine gives no value, these return None so that the Python caller can
 * compute it.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/features/batch.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;

using Float64 = py::array_t<double, py::array::forcecast>;

// numpy's float64 scalar type (a new reference, kept for the life of the process).
PyObject* numpy_float64_type() { return py::object(py::module_::import("numpy").attr("float64")).release().ptr(); }

// Resolves names to enumerators while the GIL is held, so the kernel handles no strings. Order and
// repeats are kept, since the position in each list decides where the values stand in a row.
features::BatchPlan make_plan(const std::vector<std::string>& functions, const std::vector<std::string>& aggregations) {
    features::BatchPlan plan;
    for (const auto& name : functions) {
        if (name.empty()) {  // a slot the caller fills in
            plan.functions.push_back(features::BatchFunction::External);
            continue;
        }
        const auto f = features::batch_function(name);
        if (!f) throw py::key_error(name);
        plan.functions.push_back(*f);
    }
    // There are no caller-filled slots among the aggregations: an empty name is looked up like any
    // other.
    for (const auto& name : aggregations) {
        const auto a = features::batch_aggregation(name);
        if (!a) throw py::key_error(name);
        plan.aggregations.push_back(*a);
    }
    return plan;
}

// Whether `count` doubles from `first` share memory with the windows of `view`.
bool overlaps(const features::BatchView& view, const double* first, py::ssize_t count) {
    // An extent of 0 would make n - 1 negative below and push a bound the wrong way; an empty
    // block shares no memory with anything.
    if (view.windows == 0 || view.length == 0 || view.columns == 0 || count == 0) return false;
    std::int64_t low = 0;
    std::int64_t high = 0;
    // Finds the lowest and highest element offsets the view can reach. Extents 3, 4, 2 with
    // strides 2, 2, 1 give high = 4 + 6 + 1 = 11 and low = 0, so 12 doubles; with a window stride
    // of -2, low is -4 and high is 7, again 12 doubles.
    const std::int64_t extents[3][2] = {{view.windows, view.window_stride},
                                        {view.length, view.row_stride},
                                        {view.columns, view.column_stride}};
    for (const auto& [n, stride] : extents) {
        (stride < 0 ? low : high) += (n - 1) * stride;
    }
    // Both ranges are half-open, so arrays that merely touch do not overlap. Addresses are
    // compared as integers because the order of pointers into unrelated arrays is unspecified in
    // C++. The test covers the whole span: an output lying only in the gaps between strided
    // elements counts as overlapping too.
    const auto a = reinterpret_cast<std::uintptr_t>(view.data + low);
    const auto b = reinterpret_cast<std::uintptr_t>(view.data + high + 1);
    const auto c = reinterpret_cast<std::uintptr_t>(first);
    const auto d = reinterpret_cast<std::uintptr_t>(first + count);
    return a < d && c < b;
}

py::tuple window_features(const Float64& windows, const std::vector<std::string>& functions,
                          const std::vector<std::string>& aggregations, int threads, const py::object& out_arg) {
    if (windows.ndim() != 3) throw py::value_error("expected windows of shape (windows, length, columns)");
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    // The view counts strides in elements, so each axis must divide evenly by 8 bytes before the
    // divisions below.
    for (int axis = 0; axis < 3; ++axis) {
        if (windows.strides(axis) % item != 0) throw py::value_error("window strides must be whole elements");
    }
    const auto plan = make_plan(functions, aggregations);
    const features::BatchView view{windows.data(),           windows.shape(0),          windows.shape(1),
                                   windows.shape(2),         windows.strides(0) / item, windows.strides(1) / item,
                                   windows.strides(2) / item};
    // The width depends on the window length as well as on the names, because a feature may give a
    // number of values that varies with the length.
    const std::int64_t width = features::batch_row_width(plan, view.length, view.columns);
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(view.windows), static_cast<py::ssize_t>(width)};
    py::array_t<double> out;
    if (out_arg.is_none()) {
        out = py::array_t<double>(shape);
    } else {
        // The caller's rows (such as a slice of a larger matrix): written in place, never converted.
        if (!py::isinstance<py::array_t<double>>(out_arg)) throw py::type_error("out must be a float64 array");
        // Another reference to the caller's own array, not a copy: the same object is filled and
        // returned in the tuple.
        out = py::reinterpret_borrow<py::array_t<double>>(out_arg);
        if (out.ndim() != 2 || out.shape(0) != shape[0] || out.shape(1) != shape[1]) {
            throw py::value_error("out must have shape (" + std::to_string(shape[0]) + ", " +
                                  std::to_string(shape[1]) + ")");
        }
        // The kernel receives a bare pointer with no strides, so rows must follow each other
        // without gaps. A slice of whole rows of a larger C-ordered matrix passes; a slice of some
        // columns over several rows does not.
        if ((out.flags() & py::array::c_style) == 0 || !out.writeable()) {
            throw py::value_error("out must be a writeable C-contiguous array");
        }
        // The kernel reads windows while it writes rows, so shared memory would let one window's
        // results alter the input of another.
        if (overlaps(view, out.data(), out.size())) throw py::value_error("out must not overlap the windows");
    }
    // One byte per window for the kernel to write through a plain pointer; it becomes a numpy bool
    // array only on return.
    py::array_t<std::uint8_t> irregular(static_cast<py::ssize_t>(view.windows));
    double* out_ptr = out.mutable_data();
    std::uint8_t* irregular_ptr = irregular.mutable_data();
    {
        py::gil_scoped_release release;
        features::batch_features(view, plan, out_ptr, irregular_ptr, threads);
    }
    return py::make_tuple(out, irregular.attr("astype")("bool"));
}

// Mirrors the plan's rules for one name, so a caller can work out column positions: an empty name
// is a slot of width 1 and an unknown one raises KeyError.
std::int64_t window_function_width(const std::string& name, std::int64_t length) {
    if (length < 0) throw py::value_error("length must not be negative");
    if (name.empty()) return 1;
    const auto f = features::batch_function(name);
    if (!f) throw py::key_error(name);
    return features::batch_function_width(*f, length);
}

// The feature's value as a float, or None where the library function's own
// road must answer (no value present, an infinity, a window the engine hands back).
py::object single_feature(int code, const py::array_t<double>& x, std::int64_t lag, bool keep_missing,
                          bool normalize) {
    // External marks a caller-filled slot and has no kernel, so its code and those above it are
    // refused. The range is checked before the cast to the enumeration.
    if (code < 0 || code >= static_cast<int>(features::BatchFunction::External) || x.ndim() != 1) {
        throw py::value_error("single_feature needs a feature code and a one-dimensional float64 series");
    }
    const auto f = static_cast<features::BatchFunction>(code);
    // -1 stands for no lag given, so the next check asks whether the feature takes a lag only from
    // 0 up; an explicit 0 counts as a lag.
    if (lag < -1) throw py::value_error("lag must be at least 0 (or -1: half the values present)");
    if (lag >= 0 && !features::takes_lag(f)) throw py::value_error("the feature takes no lag");
    if (normalize && !features::takes_normalize(f)) throw py::value_error("the feature takes no normalize option");
    constexpr auto item = static_cast<py::ssize_t>(sizeof(double));
    const auto value = features::single_feature(f, x.data(), x.shape(0), x.strides(0) / item, lag, keep_missing,
                                                normalize);
    if (!value) return py::none();
    return py::float_(*value);
}

// mean_change(x, ignore_nan): the feature function's call checks and value in one native call,
// for the per-call cost of a short series. The value as a numpy float64, or None where the
// function's own road must answer: `ignore_nan` not a bool, `x` not exactly a one-dimensional
// float64 numpy array (aligned, in the machine's byte order), or no value from the engine.
PyObject* mean_change_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "mean_change takes the series and ignore_nan");
        return nullptr;
    }
    // Both statics are set on the first call and their references are never released, so later
    // calls cost no import or lookup.
    static PyObject* const float64 = numpy_float64_type();
    // numpy keeps one descriptor object for native float64, so comparing pointers below is enough;
    // a byte-swapped dtype has a different descriptor and gets None.
    static PyObject* const descr = py::dtype::of<double>().release().ptr();
    const auto& api = py::detail::npy_api::get();
    PyObject* x = args[0];
    PyObject* ignore_nan = args[1];
    // Identity tests, not truth or subclass tests: 1 in place of True, or a subclass such as a
    // masked array, goes back to the Python function.
    if ((ignore_nan != Py_True && ignore_nan != Py_False) || Py_TYPE(x) != api.PyArray_Type_) Py_RETURN_NONE;
    const auto* a = py::detail::array_proxy(x);
    constexpr auto item = static_cast<Py_ssize_t>(sizeof(double));
    // The order matters: the dimension count is tested before strides[0] is read, since a
    // zero-dimensional array has no stride entry.
    if (a->descr != descr || a->nd != 1 || (a->flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_) == 0 ||
        a->strides[0] % item != 0)
        Py_RETURN_NONE;
    // The -1 means no lag. The last argument is keep_missing, the opposite of ignore_nan: False
    // from the caller keeps missing values, which yields None when one is present.
    const auto value = features::single_feature(features::BatchFunction::MeanChange,
                                                reinterpret_cast<const double*>(a->data), a->dimensions[0],
                                                a->strides[0] / item, -1, ignore_nan == Py_False);
    if (!value) Py_RETURN_NONE;
    // numpy's float64 derives from float and keeps float's layout: the value is set in place
    // (through the type's constructor should a numpy ever lay it out otherwise).
    auto* type = reinterpret_cast<PyTypeObject*>(float64);
    // A subtype of float with the same basic size adds no fields, so ob_fval lies at the offset
    // PyFloatObject gives it. Tested once, then remembered.
    static const bool float_layout =
        PyType_IsSubtype(type, &PyFloat_Type) && type->tp_basicsize == PyFloat_Type.tp_basicsize;
    if (!float_layout) {
        PyObject* number = PyFloat_FromDouble(*value);
        if (number == nullptr) return nullptr;
        PyObject* result = PyObject_CallOneArg(float64, number);
        Py_DECREF(number);
        return result;
    }
    // Allocates without running the constructor, so the value must be stored before the object is
    // returned. The new reference passes to the caller.
    PyObject* result = type->tp_alloc(type, 0);
    if (result == nullptr) return nullptr;
    reinterpret_cast<PyFloatObject*>(result)->ob_fval = *value;
    return result;
}

py::list haar_bands(const Float64& values) {
    if (values.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    // The kernel takes a pointer and a length but no stride, so a strided slice is copied here; an
    // array already contiguous is used as it is.
    const py::array_t<double, py::array::c_style | py::array::forcecast> contiguous(values);
    py::list result;
    // Bands can differ in length, so the result is a list of separate arrays and not a matrix.
    for (const auto& band : features::haar_bands(contiguous.data(), contiguous.shape(0))) {
        py::array_t<double> a(static_cast<py::ssize_t>(band.size()));
        std::copy(band.begin(), band.end(), a.mutable_data());
        result.append(a);
    }
    return result;
}

}  // namespace

DIVEVI_BIND(features, "Kernels of the feature functions.") {
    m.def("window_features", &window_features, py::arg("windows"), py::arg("functions"), py::arg("aggregations"),
          py::arg("threads") = 0, py::arg("out") = py::none(),
          R"doc(Features of every window of a (windows, length, columns) float64 block.

Returns (matrix, irregular); the matrix is `out` when given (a writeable C-contiguous float64
array of one row per window and the row width, written in place). Row w of the matrix holds, for every window column in
turn, the values of `functions` (feature functions on the values present, in list
order) and then of `aggregations` (missing values skipped). An empty name is a slot of
one value that the caller fills in (NaN here). `irregular[w]` is true when the
window's row is left to the caller (NaN): a missing value changes the number of
values of a feature, a value is infinite where a feature's library function treats
infinities its own way, or a feature cannot be followed on the values present.
`threads` below 1 uses every core. An unknown name raises KeyError.)doc");
    m.def("window_function_code", [](const std::string& name) {
              const auto f = features::batch_function(name);
              if (!f) throw py::key_error(name);
              return static_cast<int>(*f);
          }, py::arg("name"), "Code of a feature-function name, for single_feature.");
    // noconvert makes pybind11 refuse a list or an array of another dtype with a TypeError instead
    // of converting it silently.
    m.def("single_feature", &single_feature, py::arg("code"), py::arg("x").noconvert(), py::arg("lag") = -1,
          py::arg("keep_missing") = false, py::arg("normalize") = false,
          R"doc(Value of a one-value feature (by code) on a float64 series, missing values dropped, as
the engine computes it; None where the feature's library function must answer itself (fewer
than four values present, an infinite value, a series the engine would hand back, a NaN
value). `lag` (at least 0; -1: half the values present) is the lag of the features that take
one, None for a lag their functions answer in their own way; with `keep_missing` a missing
value gives None. `normalize` is the option of the features that take one (cid_ce: the
differences of the z-scores; None for a constant series).)doc");
    // Static because CPython keeps a pointer to this definition and not a copy, so it must live as
    // long as the function object. METH_FASTCALL makes the interpreter call the entry with an
    // argument array and a count, which is why the pointer is cast to PyCFunction; arguments are
    // positional only.
    static PyMethodDef mean_change_def{
        "mean_change", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&mean_change_entry)), METH_FASTCALL,
        "mean_change(x, ignore_nan): the mean change of a one-dimensional float64 array as a numpy float64, "
        "missing values dropped unless ignore_nan is False; None where the feature function must answer itself "
        "(ignore_nan not a bool, another kind of series, fewer than four values present, a missing value kept, "
        "a value that is not finite)."};
    // PyCFunction_NewEx returns a new reference, which the steal takes over without raising the
    // count again.
    m.add_object("mean_change", py::reinterpret_steal<py::object>(PyCFunction_NewEx(&mean_change_def, nullptr, nullptr)));
    m.def("window_function_width", &window_function_width, py::arg("name"), py::arg("length"),
          "Number of values the named feature gives for a window column of `length` values.");
    m.def("window_function_names", &features::batch_function_names,
          "Feature-function names that window_features computes.");
    m.def("window_aggregation_names", &features::batch_aggregation_names,
          "Aggregation names that window_features computes.");
    m.def("haar_bands", &haar_bands, py::arg("values"),
          "Bands of the multilevel Haar decomposition, coarsest approximation first.");
}
