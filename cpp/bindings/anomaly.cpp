// Kernels of the anomaly domain (submodule divevi_ro_zera._native.anomaly).
// Each kernel family binds in a block of its own below, or in a file of its own
// that uses DIVEVI_BIND(anomaly, ...) as well.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bindings.hpp"
#include "divevi/anomaly/threshold_sweep.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Classes = py::array_t<std::int8_t, py::array::c_style | py::array::forcecast>;

using divevi::bindings::owned_vector;

// Without a base object pybind11 copies the values into the new array, so the vector may be
// destroyed afterwards.
py::array_t<double> to_array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Works in three stages: it reads all columns into C++ vectors while holding the GIL, sweeps them
// with the GIL released, then takes it back to build the Python result. An invalid column raises
// before any sweep starts.
py::list threshold_sweep(const py::list& columns) {
    std::vector<divevi::anomaly::SweepColumn> work;
    work.reserve(columns.size());
    for (const auto& item : columns) {
        // The cast checks the type and does not convert, so a list of three arrays is refused
        // here.
        const auto column = item.cast<py::tuple>();
        if (column.size() != 3) throw py::value_error("each column is a tuple (scores, classes, thresholds)");
        divevi::anomaly::SweepColumn c;
        c.scores = owned_vector(column[0].cast<Doubles>(), "scores");
        // Classes of another dtype are cast to int8 first, so a class of 0.9 is truncated to 0 and
        // counts as normal.
        c.classes = owned_vector(column[1].cast<Classes>(), "classes");
        c.thresholds = owned_vector(column[2].cast<Doubles>(), "thresholds");
        // Only scores and classes pair up by row; the thresholds may have a length of their own.
        if (c.scores.size() != c.classes.size()) throw py::value_error("scores and classes differ in length");
        work.push_back(std::move(c));
    }
    std::vector<divevi::anomaly::SweepResult> results;
    {
        // Nothing in this block may touch a Python object. The braces end the release before the
        // result list is created, which needs the GIL again.
        py::gil_scoped_release release;
        results = divevi::anomaly::sweep_thresholds(work);
    }
    py::list out;
    // The results carry no label, so their position is what ties each tuple to its input column.
    for (const auto& r : results) {
        out.append(py::make_tuple(to_array(r.acc_norm), to_array(r.acc_anom), to_array(r.anomaly_acc),
                                  py::array_t<std::int64_t>(static_cast<py::ssize_t>(r.order.size()), r.order.data())));
    }
    return out;
}

}  // namespace

DIVEVI_BIND(anomaly, "Anomaly scoring and detection kernels.") {
    m.def("threshold_sweep", &threshold_sweep, py::arg("columns"),
          R"doc(Accuracies of labelled anomaly scores at every threshold, column by column.

`columns` is a list of tuples (scores, classes, thresholds): float scores (NaN is neither
predicted anomalous nor normal), one int8 class per score (1 anomaly, 0 normal, any other value
neither) and the thresholds. A row is predicted anomalous when its score is >= the threshold.
Returns one tuple (acc_norm, acc_anom, anomaly_acc, order) per column: three float arrays with one
entry per threshold, the share of normal rows predicted normal (1 without normal rows), the share of
anomalies predicted anomalous (1 without anomalies) and the share of predicted anomalies that
are anomalies (1 without anomalies, 0 when nothing is predicted anomalous), and the int64 rows by
ascending score (equal scores by row, NaN scores last). Columns run in parallel without the GIL.)doc");
}
