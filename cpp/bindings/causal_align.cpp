// Alignment of timestamped events onto an equidistant grid (submodule divevi_ro_zera._native.causal).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/causal/align.hpp"

namespace py = pybind11;

namespace {

using divevi::causal::Alignment;
using divevi::causal::BucketRule;

// Copies the array into a vector of T because the kernel runs without the GIL, when another thread
// could change the caller's own array. Requires one dimension and at least one entry.
template <class T>
std::vector<T> copy_timestamps(const py::array& a) {
    if (a.ndim() != 1) throw py::value_error("timestamps must be one-dimensional");
    if (a.shape(0) < 1) throw py::value_error("timestamps must not be empty");
    // forcecast converts other dtypes, so float ticks asked for as int64 lose their fraction (2.7
    // becomes 2). ensure gives a null array instead of throwing when the conversion fails.
    const auto arr = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!arr) throw py::type_error("timestamps of an unexpected type");
    return std::vector<T>(arr.data(), arr.data() + arr.shape(0));
}

// Hands both vectors to numpy without copying their elements: each moves to the heap, and a
// capsule set as the array's base deletes it when the last array using it goes. An empty result
// becomes None, which leaves the decision to the caller's own loop.
template <class T>
py::object to_python(std::optional<Alignment<T>>&& result) {
    if (!result) return py::none();
    auto* idx = new std::vector<std::int64_t>(std::move(result->indexes));
    auto* times = new std::vector<T>(std::move(result->times));
    py::capsule idx_owner(idx, [](void* p) { delete static_cast<std::vector<std::int64_t>*>(p); });
    py::capsule times_owner(times, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    py::array_t<std::int64_t> idx_arr(static_cast<py::ssize_t>(idx->size()), idx->data(), idx_owner);
    py::array_t<T> times_arr(static_cast<py::ssize_t>(times->size()), times->data(), times_owner);
    // Just the two vectors were moved out, so the three remaining fields of result can still be
    // read here.
    return py::make_tuple(idx_arr, times_arr, result->padded, result->dropped, result->skipped);
}

// An unknown name raises ValueError instead of falling back to one of the rules.
BucketRule parse_rule(const std::string& rule) {
    if (rule == "causal") return BucketRule::causal;
    if (rule == "nearest") return BucketRule::nearest;
    throw py::value_error("bucket rule must be 'causal' or 'nearest', not '" + rule + "'");
}

}  // namespace

DIVEVI_BIND(causal, "Kernels of the causal-discovery tools.") {
    m.def(
        "align",
        [](const py::array& timestamps, std::int64_t grid_points, const std::string& mode, std::int64_t int_step,
           double step, const std::string& rule, std::optional<std::int64_t> drop_length) -> py::object {
            const BucketRule bucket_rule = parse_rule(rule);
            if (grid_points < 1) throw py::value_error("grid_points must be at least 1");
            if (mode == "int") {
                if (int_step <= 0) throw py::value_error("the step must be positive");
                const auto ts = copy_timestamps<std::int64_t>(timestamps);
                std::optional<Alignment<std::int64_t>> result;
                {
                    py::gil_scoped_release release;
                    result = divevi::causal::align_int(ts, grid_points, int_step, bucket_rule, drop_length);
                }
                return to_python(std::move(result));
            }
            if (mode != "float" && mode != "float_int_step") {
                throw py::value_error("mode must be 'int', 'float' or 'float_int_step'");
            }
            // Set for "float_int_step" alone: mode "float" ignores int_step, while
            // "float_int_step" needs both steps to be positive.
            const std::optional<std::int64_t> integer_step =
                mode == "float_int_step" ? std::optional<std::int64_t>(int_step) : std::nullopt;
            if (integer_step && *integer_step <= 0) throw py::value_error("the step must be positive");
            // Written as a negated comparison so that NaN is refused too; NaN <= 0.0 is false and
            // would let it through.
            if (!(step > 0.0)) throw py::value_error("the step must be positive");
            const auto ts = copy_timestamps<double>(timestamps);
            std::optional<Alignment<double>> result;
            {
                // result lives outside this block, since to_python builds Python objects from it
                // and needs the GIL back.
                py::gil_scoped_release release;
                result = divevi::causal::align_float(ts, grid_points, step, integer_step, bucket_rule, drop_length);
            }
            return to_python(std::move(result));
        },
        py::arg("timestamps"), py::arg("grid_points"), py::arg("mode"), py::arg("int_step"), py::arg("step"),
        py::arg("rule"), py::arg("drop_length") = py::none(),
        "Aligns timestamps onto a grid of `grid_points` points: (input index per kept grid point or -1, "
        "grid times, padded, dropped, skipped), or None where the host loop must decide (a tie of the "
        "closest events of a grid point, or arithmetic outside the kernel's range).");
}
