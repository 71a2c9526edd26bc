// L0-sparse Hawkes solver (submodule divevi_ro_zera._native.causal).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/causal/hawkes.hpp"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Turns the Python name of the prior into the enum, where "gg" selects gauss_gamma; an unknown
// name raises ValueError before the fit starts.
divevi::causal::HawkesPrior parse_prior(const std::string& prior) {
    if (prior == "gauss") return divevi::causal::HawkesPrior::gauss;
    if (prior == "gamma") return divevi::causal::HawkesPrior::gamma;
    if (prior == "gg") return divevi::causal::HawkesPrior::gauss_gamma;
    throw py::value_error("prior must be 'gauss', 'gamma' or 'gg', got '" + prior + "'");
}

// Returns a copy owned by Python, so the array outlives the HawkesFit it came from; an empty
// vector gives an array of length 0.
py::array_t<double> vector_array(const std::vector<double>& v) {
    py::array_t<double> out(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

// Lays the flat values out row by row: with cols = 2, v[3] lands in row 1, column 1. v must hold
// exactly rows * cols values, since the copy runs over v and not over the shape.
py::array_t<double> matrix_array(const std::vector<double>& v, std::int64_t rows, std::int64_t cols) {
    py::array_t<double> out({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
    std::copy(v.begin(), v.end(), out.mutable_data());
    return out;
}

}  // namespace

// Checks the arrays, gathers the scalars into HawkesSettings, copies the events, fits them without
// the GIL and builds the result dict once the GIL is back.
DIVEVI_BIND(causal, "Kernels of the causal-discovery tools.") {
    m.def(
        "hawkes_mm",
        [](const Doubles& timestamps, const Ints& types, std::int64_t type_count, std::int64_t history,
           const std::string& decay, double eta, const std::string& prior, std::int64_t max_iterations,
           double tolerance, double nu_mu, double nu_beta, double nu_A, double epsilon, double tau, double a_mu,
           double b_mu, double a_beta, double b_beta) {
            // The dimensions are checked first because shape(0) below needs an axis to read.
            if (timestamps.ndim() != 1 || types.ndim() != 1)
                throw py::value_error("timestamps and types must be one-dimensional");
            if (timestamps.shape(0) != types.shape(0))
                throw py::value_error("timestamps and types must have the same length");
            if (decay != "power" && decay != "exponential")
                throw py::value_error("decay must be 'power' or 'exponential', got '" + decay + "'");
            divevi::causal::HawkesSettings s;
            s.history = history;
            // The check above leaves "exponential" as the one other decay, so a bool is enough.
            s.power_decay = decay == "power";
            s.eta = eta;
            s.prior = parse_prior(prior);
            s.max_iterations = max_iterations;
            s.tolerance = tolerance;
            s.nu_mu = nu_mu;
            s.nu_beta = nu_beta;
            s.nu_A = nu_A;
            s.epsilon = epsilon;
            s.tau = tau;
            s.a_mu = a_mu;
            s.b_mu = b_mu;
            s.a_beta = a_beta;
            s.b_beta = b_beta;
            // The parameters may share memory with the caller's arrays, which another thread could
            // change once the GIL is released, so the fit reads copies. t and d have the same
            // length here, which is why t.size() serves for both.
            const std::vector<double> t(timestamps.data(), timestamps.data() + timestamps.size());
            const std::vector<std::int64_t> d(types.data(), types.data() + types.size());
            divevi::causal::HawkesFit fit;
            {
                py::gil_scoped_release release;
                // std::invalid_argument reaches Python as ValueError.
                fit = divevi::causal::fit_hawkes(t.data(), d.data(), static_cast<std::int64_t>(t.size()), type_count,
                                                 s);
            }
            py::dict out;
            out["mu"] = vector_array(fit.mu);
            out["beta"] = vector_array(fit.beta);
            out["A_epsilon"] = matrix_array(fit.A_epsilon, fit.types, fit.types);
            // The objective of the fit is published under the key loglik.
            out["loglik"] = py::cast(fit.objective);
            out["residual"] = py::cast(fit.residual);
            out["qself"] = vector_array(fit.q_self);
            // One row per entry of q_self and fit.history columns, stored row by row as
            // matrix_array expects.
            out["qhist"] = matrix_array(fit.q_history, static_cast<std::int64_t>(fit.q_self.size()), fit.history);
            return out;
        },
        py::arg("timestamps"), py::arg("types"), py::arg("type_count"), py::arg("history"), py::arg("decay"),
        py::arg("eta"), py::arg("prior"), py::arg("max_iterations"), py::arg("tolerance"), py::arg("nu_mu"),
        py::arg("nu_beta"), py::arg("nu_A"), py::arg("epsilon"), py::arg("tau"), py::arg("a_mu"), py::arg("b_mu"),
        py::arg("a_beta"), py::arg("b_beta"),
        "MM fit of an L0-sparse Hawkes process: dict of mu, beta, A_epsilon (row = effect, column = cause), "
        "loglik and residual per iteration, qself and qhist.");
}
