/*
 * Scores predicted events against true ones for Python. Each binding that takes event arrays goes
 * through one helper, which copies and checks both position lists, releases the GIL and calls the
 * kernel given as a lambda on views of the copies. The kernel's result comes back as a C++ value
 * and is turned into Python objects only after the GIL is held again.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <span>
#include <vector>

#include "bindings.hpp"
#include "divevi/metrics/detection_scores.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;
using PositionArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Event positions: one-dimensional, ascending, distinct and non-negative; a checked copy, since
// the kernels rely on that order and run without the GIL.
std::vector<std::int64_t> positions_of(const PositionArray& a, const char* name) {
    auto positions = bindings::owned_vector(a, name);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Comparing with <= rejects repeats as well as descents: 3, 3 fails just as 5, 3 does. The
        // i > 0 guard keeps the first item from being compared with one before it; an empty list
        // passes.
        if (positions[i] < 0 || (i > 0 && positions[i] <= positions[i - 1])) {
            throw py::value_error(std::string(name) + " must hold ascending, distinct, non-negative positions");
        }
    }
    return positions;
}

// The views handed to f point into p and g, which die on return, so f must return a value that
// owns its data. It also must not touch Python objects, as it runs without the GIL.
template <class F>
auto scored(const PositionArray& predicted, const PositionArray& truth, F&& f) {
    const auto p = positions_of(predicted, "predicted");
    const auto g = positions_of(truth, "truth");
    py::gil_scoped_release release;
    return f(metrics::Positions(p), metrics::Positions(g));
}

// The numpy array receives a copy, so a temporary vector may be passed, as missed_failures does.
py::array_t<std::int64_t> to_array(const std::vector<std::int64_t>& v) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(v.size()), v.data());
}

}  // namespace

DIVEVI_BIND(metrics, "Kernels of the evaluation metrics and model distances.") {
    m.def("window_overlap",
          [](const PositionArray& predicted, const PositionArray& truth, std::int64_t window, std::int64_t length) {
              const auto r = scored(predicted, truth, [&](auto p, auto g) {
                  return metrics::window_overlap(p, g, window, length);
              });
              return py::make_tuple(r.both, r.either);
          },
          py::arg("predicted"), py::arg("truth"), py::arg("window"), py::arg("predicted_length"),
          "(both, either): steps covered by the truth windows and the prediction reaches together, and by either.");
    m.def("predictions_in_truth_windows",
          [](const PositionArray& predicted, const PositionArray& truth, std::int64_t window) {
              return scored(predicted, truth, [&](auto p, auto g) {
                  return metrics::predictions_in_truth_windows(p, g, window);
              });
          },
          py::arg("predicted"), py::arg("truth"), py::arg("window"),
          "Number of predictions at most `window` steps before or on a true event.");
    m.def("events_in_reaches",
          [](const PositionArray& predicted, const PositionArray& truth, std::int64_t window, std::int64_t length) {
              return scored(predicted, truth, [&](auto p, auto g) {
                  return metrics::events_in_reaches(p, g, window, length);
              });
          },
          py::arg("predicted"), py::arg("truth"), py::arg("window"), py::arg("predicted_length"),
          "Number of true events inside some prediction reach (clipped at predicted_length - 1).");
    // The last argument is the length of the truth here, not of the prediction as in the
    // neighbouring functions, although the C++ parameter has the same name.
    m.def("missed_failures",
          [](const PositionArray& predicted, const PositionArray& truth, std::int64_t window, std::int64_t length) {
              return to_array(scored(predicted, truth, [&](auto p, auto g) {
                  return metrics::missed_failures(p, g, window, length);
              }));
          },
          py::arg("predicted"), py::arg("truth"), py::arg("window"), py::arg("truth_length"),
          "Ascending true events with no prediction within `window` steps on either side.");
    m.def("change_point_weights",
          [](const PositionArray& predicted, const PositionArray& truth, std::int64_t window, std::int64_t length) {
              const auto w = scored(predicted, truth, [&](auto p, auto g) {
                  return metrics::change_point_weights(p, g, window, length);
              });
              // Built directly because to_array takes integer positions, while the weights are
              // doubles.
              return py::array_t<double>(static_cast<py::ssize_t>(w.size()), w.data());
          },
          py::arg("predicted"), py::arg("truth"), py::arg("window"), py::arg("predicted_length"),
          "One weight per prediction by its lead to the matched true event; NaN for repeated or unmatched ones.");
    // Bound without the helper, as it takes a single number and no positions. A lead of 0 gives 2
    // / 2 - 1 = 0, and a lead of -1 gives about -0.46. Far in the past the exponential overflows
    // to infinity, the quotient becomes 0 and the result is exactly -1.
    m.def("lead_weight", &metrics::lead_weight, py::arg("lead"),
          "2 / (1 + exp(-lead)) - 1, evaluated in that order; -1 for a lead far in the past.");
}
