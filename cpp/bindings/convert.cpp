// Raw (timestamp, value) rows of plain Python numbers to one numpy array, in one walk over the
// rows, without the intermediate lists. Only rows that are 2-tuples of exact ints/floats (a value
// may be a tuple of them) are taken; anything else returns None so the caller keeps its general
// path, whose result type and errors stay the array constructor's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "bindings.hpp"

namespace py = pybind11;

namespace {

enum class Kind { Int, Float, Other };

// The kind of one entry: an exact int that fits in 64 bits, an exact float, or anything else.
Kind kind_of(PyObject* o) {
    if (PyFloat_CheckExact(o)) return Kind::Float;
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(o, &overflow);
        return overflow == 0 ? Kind::Int : Kind::Other;
    }
    return Kind::Other;
}

// The entries of one row (timestamp first), or false when the row is not of the plain form.
bool row_entries(PyObject* row, std::vector<PyObject*>& out) {
    out.clear();
    if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 2) return false;
    out.push_back(PyTuple_GET_ITEM(row, 0));
    PyObject* value = PyTuple_GET_ITEM(row, 1);
    if (PyTuple_CheckExact(value)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i) out.push_back(PyTuple_GET_ITEM(value, i));
    } else {
        out.push_back(value);
    }
    return true;
}

py::object raw_rows_to_array(const py::list& rows) {
    const auto n = static_cast<std::size_t>(rows.size());
    if (n == 0) return py::none();
    std::vector<PyObject*> entries;
    std::size_t width = 0;
    bool any_float = false;
    for (std::size_t r = 0; r < n; ++r) {
        if (!row_entries(PyList_GET_ITEM(rows.ptr(), r), entries)) return py::none();
        if (r == 0) width = entries.size();
        if (entries.size() != width) return py::none();
        for (auto* e : entries) {
            const auto k = kind_of(e);
            if (k == Kind::Other) return py::none();
            any_float = any_float || k == Kind::Float;
        }
    }
    const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(width)};
    if (any_float) {
        py::array_t<double> out(shape);
        double* d = out.mutable_data();
        for (std::size_t r = 0; r < n; ++r) {
            row_entries(PyList_GET_ITEM(rows.ptr(), r), entries);
            for (auto* e : entries) *d++ = PyFloat_CheckExact(e) ? PyFloat_AS_DOUBLE(e) : PyLong_AsDouble(e);
        }
        return py::object(std::move(out));
    }
    py::array_t<std::int64_t> out(shape);
    std::int64_t* d = out.mutable_data();
    for (std::size_t r = 0; r < n; ++r) {
        row_entries(PyList_GET_ITEM(rows.ptr(), r), entries);
        for (auto* e : entries) *d++ = PyLong_AsLongLong(e);
    }
    return py::object(std::move(out));
}

}  // namespace

DIVEVI_BIND(convert, "Conversions of host objects into arrays.") {
    m.def("raw_rows_to_array", &raw_rows_to_array, py::arg("rows"),
          "The (n, 1 + k) array of a list of (timestamp, value) rows of plain ints and floats (a value may be a "
          "tuple of k of them), int64 when every entry is an int and float64 otherwise; None for any other rows.");
}
