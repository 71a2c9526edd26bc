/*
 * Binds two multi-model forecasting kernels to Python: one walks a history table through a set of
 * models, the other computes forecasts for exogenous models at a series of positions. Each binding
 * checks the Python arguments, unwraps the shared pointers into raw ones, calls the kernel and
 * reshapes its flat result into a two-dimensional array with one column per model. The order of
 * the models list therefore fixes the column order. Both keep the GIL for the whole call.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/forecast/history_walk.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::forecast;
using Table = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Expects values in row-major order with exactly rows * width entries, since the copy is bounded
// by the vector and not by the array: 3 rows of width 2 take 6 values. An empty vector skips the
// copy but the result keeps its two-dimensional shape.
py::array_t<double> table(const std::vector<double>& values, std::int64_t rows, std::size_t width) {
    py::array_t<double> out({py::ssize_t(rows), py::ssize_t(width)});
    if (!values.empty()) std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::list events_of(const std::vector<WalkEvent>& events) {
    py::list out;
    for (const auto& e : events)
        out.append(py::make_tuple(int(e.kind), e.row, e.target, e.time, e.value, e.previous_is_tick));
    return out;
}

}  // namespace

DIVEVI_BIND(forecast, "Online forecasting models, season selection, exogenous models and anomaly detectors.") {
    m.def(
        "walk_history",
        [](const std::vector<std::shared_ptr<Model>>& models, const Table& values, const py::object& times,
           double interval, std::int64_t horizon, bool forecast_each_row) {
            if (values.ndim() != 2) throw py::value_error("values must be a two-dimensional table");
            const std::size_t width = models.size();
            const auto rows = std::int64_t(values.shape(0));
            // The column count is checked only when there are rows, so an empty history is
            // accepted whatever its second dimension. With rows present, a mismatch would make the
            // kernel read the flat buffer at the wrong stride.
            if (rows > 0 && std::size_t(values.shape(1)) != width)
                throw py::value_error("values must hold one column per model");
            // Declared outside the branch because t points into its buffer, which has to live
            // until walk returns. A null t means that no times were given.
            Table time_values;
            const double* t = nullptr;
            if (!times.is_none()) {
                time_values = Table::ensure(times);
                if (!time_values || time_values.ndim() != 1 || time_values.shape(0) != values.shape(0))
                    throw py::value_error("times must hold one time per row");
                t = time_values.data();
            }
            std::vector<Model*> raw;
            for (const auto& model : models) {
                // A None in the list arrives as an empty shared_ptr and is rejected before any
                // model has been fed, so this error leaves the models unchanged.
                if (!model) throw py::type_error("models must be forecasting models, not None");
                // The raw pointers own nothing; the models vector holds the shared ownership for
                // the length of the call.
                raw.push_back(model.get());
            }
            // The GIL stays held: the models are reachable from Python while they move.
            const WalkResult r = walk(raw, values.data(), t, rows, {interval, horizon, forecast_each_row});
            return py::make_tuple(table(r.forecasts, r.rows, width), events_of(r.events));
        },
        py::arg("models"), py::arg("values"), py::arg("times"), py::arg("interval"), py::arg("horizon"),
        py::arg("forecast_each_row"),
        R"doc(Feeds history rows to forecasting models and forecasts after them.

`values` holds one row per history row and one column per model; `times` one time
per row, or None for rows numbered on from the models' last update. With
`forecast_each_row` every row is judged against the models' own last update and
followed by `horizon` forecast steps; otherwise each row is judged against the
previous accepted row and the models forecast once, after the last row. Returns
(forecast table, events), an event being (kind, row, model, time, value or previous
time, previous time is the models' own): kind 0 an update a model refused, kind 1 a
row that was not newer.)doc");

    m.def(
        "exogenous_windows",
        [](const std::vector<std::shared_ptr<Arimax>>& models, const py::object& rows,
           const std::vector<double>& fallback, std::int64_t positions, std::int64_t horizon) {
            std::vector<const Arimax*> raw;
            for (const auto& model : models) {
                if (!model) throw py::type_error("models must be exogenous models, not None");
                raw.push_back(model.get());
            }
            std::vector<std::vector<double>> exogenous;
            if (!rows.is_none()) {
                const auto a = Table::ensure(rows);
                if (!a || a.ndim() != 2) throw py::value_error("rows must be a two-dimensional table");
                // A table with no rows or no columns leaves exogenous empty, just as None does,
                // and so selects the fallback values.
                if (a.shape(0) > 0 && a.shape(1) > 0) {
                    // Surplus rows are allowed and ignored, since the loop below stops at
                    // positions. Too few must be refused here because unchecked access does no
                    // bounds test.
                    if (a.shape(0) < positions) throw py::value_error("rows must hold one row per position");
                    const auto r = a.unchecked<2>();
                    for (py::ssize_t i = 0; i < positions; ++i) {
                        std::vector<double> row(std::size_t(a.shape(1)));
                        for (py::ssize_t j = 0; j < a.shape(1); ++j) row[std::size_t(j)] = r(i, j);
                        exogenous.push_back(std::move(row));
                    }
                }
            }
            const auto values = exogenous_windows(raw, exogenous, fallback, positions, horizon);
            // One output row per pair of position and step: 3 positions with a horizon of 2 give 6
            // rows. A zero or negative count gives 0, which keeps a negative dimension, or the
            // positive product of two negatives, out of the array shape.
            const std::int64_t n = positions > 0 && horizon > 0 ? positions * horizon : 0;  // checked by the kernel
            return table(values, n, raw.size());
        },
        py::arg("models"), py::arg("rows"), py::arg("fallback"), py::arg("positions"), py::arg("horizon"),
        R"doc(Window forecasts of exogenous models: position p asks every model for steps p + 1 to
p + horizon with row p of `rows` as the exogenous values (an empty `rows`: `fallback`
at every position). Returns one forecast row per step and position.)doc");
}
