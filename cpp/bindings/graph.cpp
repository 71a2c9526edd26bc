// Sparse precision solvers (submodule divevi_ro_zera._native.graph): the QUIC graphical lasso
// and the l0-constrained orthant method.
//
// Every kernel takes `stop_mask`, the IEEE flags (numpy's bits: divide 1, over 2, under 4,
// invalid 8) that numpy is set to raise, and returns (value, flags, lines, error): the result
// (None when a watched flag ended the computation), the flags its arithmetic raised, the lines
// it has for standard output, and the text of a linear-algebra failure (None without one). The
// Python callers print the lines, apply numpy's error state to the flags and raise.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <optional>
#include <string>

#include "bindings.hpp"
#include "divevi/graph/l0.hpp"
#include "divevi/graph/quic.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::graph;
using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
// Arguments are copied while the GIL is held: the kernels run without it, and the caller's
// arrays may be changed by other threads meanwhile.
Matrix square(const Array& a, const char* name) {
    // The dimension count is tested first because shape(1) only exists for a two-dimensional
    // array. A 0 x 0 matrix passes.
    if (a.ndim() != 2) throw py::value_error(std::string(name) + " must be two-dimensional");
    if (a.shape(0) != a.shape(1)) throw py::value_error(std::string(name) + " must be square");
    // Returning Matrix by value turns the map into an owned copy. The map reads the buffer in
    // Matrix's own storage order and to_numpy writes it back the same way, so the two have to
    // change together.
    return Eigen::Map<const Matrix>(a.data(), a.shape(0), a.shape(1));
}

// Once the matrix is known to be square, comparing its row count with n settles both dimensions.
// Callers take n from their first matrix, so the error names the later argument that disagrees
// with it.
Matrix square(const Array& a, const char* name, py::ssize_t n) {
    Matrix m = square(a, name);
    if (m.rows() != n) {
        throw py::value_error(std::string(name) + " must be " + std::to_string(n) + " x " + std::to_string(n));
    }
    return m;
}

py::array_t<double> to_numpy(const Matrix& m) {
    py::array_t<double> out({m.rows(), m.cols()});
    std::copy(m.data(), m.data() + m.size(), out.mutable_data());
    return out;
}

// The values are copied into the new array, which therefore does not depend on the kernel's result
// staying alive.
py::array_t<std::int64_t> to_numpy(const Positions& p) {
    return py::array_t<std::int64_t>(static_cast<py::ssize_t>(p.size()), p.data());
}

// Only NaN is refused; an infinite sparsity passes on to the kernel. The text is the one Python
// gives for int(nan).
void check_sparsity(double sparsity) {
    if (std::isnan(sparsity)) throw py::value_error("cannot convert float NaN to integer");
}

// The conditions are written as negated ranges so that NaN fails them as well: each comparison
// with NaN is false, and the negation then throws. A test such as gamma <= 0 || gamma >= 1 would
// let NaN through.
void check_steps(double gamma, double alpha_min) {
    if (!(gamma > 0.0 && gamma < 1.0)) throw py::value_error("gamma must lie strictly between 0 and 1");
    if (!(alpha_min >= 0.0 && alpha_min < 1.0)) {
        throw py::value_error("alpha_min must lie in [0, 1): with alpha_min >= 1 no step is tried");
    }
}

// Runs `kernel(lines, watch)` without the GIL and converts its result with `convert`.
template <class Kernel, class Convert>
py::tuple run(int stop_mask, Kernel&& kernel, Convert&& convert) {
    Lines lines;
    std::string error;
    int flags = 0;
    // The type is whatever the kernel returns, found without calling it. The optional stays empty
    // when the kernel throws, which is how the code after the block knows to return None.
    std::optional<decltype(kernel(lines, std::declval<const FpWatch&>()))> result;
    {
        py::gil_scoped_release release;
        const FpWatch watch{stop_mask};
        // The floating-point flags are sticky and belong to the thread, so leftovers from earlier
        // arithmetic are wiped first; otherwise they would be reported as the kernel's own.
        fp_clear();
        try {
            // Nothing needs recording in the first handler below: the value stays empty and the
            // flags read afterwards tell the caller why. Lines gathered before the stop are still
            // returned.
            result.emplace(kernel(lines, watch));
        } catch (const FpStop&) {
        } catch (const LinAlgError& e) {
            // Only the text is saved, as a Python exception or string must not be created without
            // the GIL.
            error = e.what();
        }
        // Read after the handlers, so the flags are collected on the failing paths too, and
        // cleared afterwards so that they do not leak into later arithmetic on the calling thread.
        flags = fp_raised();
        fp_clear();
    }
    // The conversion builds numpy arrays and tuples, so it belongs here, after the GIL has been
    // taken back.
    py::object value = result ? py::object(convert(*result)) : py::object(py::none());
    py::object text = error.empty() ? py::object(py::none()) : py::object(py::str(error));
    return py::make_tuple(value, flags, py::cast(lines), text);
}

// For kernels whose result pybind11 can cast directly, such as the objective's value.
const auto as_is = [](auto& value) { return py::cast(value); };

// The flags of a sequence of flat positions into an n × n matrix (numpy's index rules:
// -n² <= p < n², integers only).
std::vector<char> working_set(const py::object& support, py::ssize_t n) {
    // Going through numpy accepts lists as well as arrays. It calls into Python, so this function
    // must run before the GIL is released.
    const py::array positions = py::module_::import("numpy").attr("asarray")(support);
    const py::ssize_t cells = n * n;
    std::vector<char> free(static_cast<std::size_t>(cells), 0);
    // This has to precede the type test: numpy turns an empty list into a float64 array, which
    // would otherwise be refused as an index.
    if (positions.size() == 0) return free;
    const char kind = positions.dtype().kind();
    // Boolean arrays have another kind and are refused as well.
    if (kind != 'i' && kind != 'u') {
        throw py::index_error("arrays used as indices must be of integer (or boolean) type");
    }
    // Flattening yields a contiguous array, which the plain data()[i] access in the loop relies
    // on.
    const auto values = positions.attr("astype")("int64").attr("ravel")().cast<py::array_t<std::int64_t>>();
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        std::int64_t p = values.data()[i];
        if (p < -cells || p >= cells) {
            throw py::index_error("index " + std::to_string(p) + " is out of bounds for axis 0 with size " +
                                  std::to_string(cells));
        }
        // Negative positions count from the end. With n = 3 there are 9 cells, so -1 becomes 8,
        // the last diagonal entry, and -9 becomes 0. A repeated position merely sets its flag
        // again.
        if (p < 0) p += cells;
        free[static_cast<std::size_t>(p)] = 1;
    }
    return free;
}

py::tuple newton_direction(const Array& X, const Array& W, const Array& S, long long sweeps, double lambda,
                           double inner_tol, int stop_mask) {
    const auto s = square(S, "emp_cov");
    // The size is set by emp_cov here and in the other two QUIC functions, whereas the l0
    // functions take it from X or grad.
    const auto x = square(X, "X", s.rows()), w = square(W, "W", s.rows());
    return run(
        stop_mask, [&](Lines&, const FpWatch& watch) { return quic_newton_direction(x, w, s, sweeps, lambda, inner_tol, watch); },
        [](const Matrix& d) { return to_numpy(d); });
}

py::tuple armijo_step(const Array& S, const Array& X, const Array& W, const Array& D, double current_cost,
                      double lambda, double beta, double sigma, int stop_mask) {
    // Tested before any matrix is copied; the negated form rejects NaN too.
    if (!(beta > 0.0 && beta < 1.0)) throw py::value_error("beta must lie strictly between 0 and 1");
    const auto s = square(S, "emp_cov");
    const auto x = square(X, "X", s.rows()), w = square(W, "W", s.rows()), d = square(D, "D", s.rows());
    return run(
        stop_mask,
        [&](Lines& out, const FpWatch& watch) {
            return quic_armijo_step(s, x, w, d, current_cost, lambda, beta, sigma, out, watch);
        },
        [](const QuicStep& r) { return py::make_tuple(to_numpy(r.X), to_numpy(r.W), to_numpy(r.L), r.cost); });
}

py::tuple solve(const Array& S, const Array& X0, const Array& W0, double cost, double lambda, double tol,
                double inner_tol, long long max_iter, long long sweeps, bool verbose, int stop_mask) {
    if (max_iter < 1) throw py::value_error("max_iter must be at least 1");
    const auto s = square(S, "emp_cov");
    // Only the shapes are checked. That X0 and W0 are inverses of each other is a condition the
    // caller has to meet.
    const auto x = square(X0, "X0", s.rows()), w = square(W0, "W0", s.rows());
    return run(
        stop_mask,
        [&](Lines& out, const FpWatch& watch) {
            return quic_solve(s, x, w, cost, lambda, tol, inner_tol, max_iter, sweeps, verbose, out, watch);
        },
        [](const QuicResult& r) {
            return py::make_tuple(to_numpy(r.X), to_numpy(r.W), py::cast(r.costs), r.iteration);
        });
}

py::tuple objective(const Array& S, const Array& X, double reg, int stop_mask) {
    const auto x = square(X, "X");
    const auto s = square(S, "emp_cov", x.rows());
    // The kernel is not handed the watch, so a flag in stop_mask does not stop it through that
    // route; run still collects the flags and returns them with the value.
    return run(stop_mask, [&](Lines&, const FpWatch&) { return l0_objective(s, x, reg); }, as_is);
}

py::tuple objective_g(const Array& S, const Array& X, double reg, int stop_mask) {
    const auto x = square(X, "X");
    const auto s = square(S, "emp_cov", x.rows());
    return run(
        stop_mask, [&](Lines&, const FpWatch&) { return l0_objective_g(s, x, reg); },
        [](const L0Gradient& g) { return py::make_tuple(to_numpy(g.grad), to_numpy(g.inv)); });
}

py::tuple projection(const Array& X, double sparsity, int stop_mask) {
    check_sparsity(sparsity);
    const auto x = square(X, "X");
    return run(
        stop_mask, [&](Lines&, const FpWatch&) { return l0_projection(x, sparsity); },
        [](const L0Projection& p) { return py::make_tuple(to_numpy(p.A), to_numpy(p.support)); });
}

py::tuple cg(const py::object& support, const Array& invX, const Array& grad, double reg, double K, double eps_r,
             int stop_mask) {
    const auto g = square(grad, "grad");
    const auto w = square(invX, "invX", g.rows());
    // The support is turned into one flag per matrix cell, n * n in all, which needs n from grad
    // and must be done while the GIL is held.
    const std::vector<char> free = working_set(support, g.rows());
    return run(
        stop_mask, [&](Lines&, const FpWatch&) { return l0_cg(free, w, g, reg, K, eps_r); },
        [](const L0Direction& d) { return py::make_tuple(to_numpy(d.D), d.q); });
}

py::tuple line_search(const Array& S, const Array& X, const Array& D, double q, double f, double sparsity, double reg,
                      double eta, double alpha_min, double gamma, int stop_mask) {
    check_sparsity(sparsity);
    check_steps(gamma, alpha_min);
    const auto x = square(X, "X");
    const auto s = square(S, "emp_cov", x.rows()), d = square(D, "D", x.rows());
    return run(
        stop_mask,
        [&](Lines&, const FpWatch& watch) {
            return l0_line_search(s, x, d, q, f, sparsity, reg, eta, alpha_min, gamma, watch);
        },
        [](const L0Search& r) { return py::make_tuple(to_numpy(r.X), r.f, r.alpha, to_numpy(r.support)); });
}

py::tuple orthant(const Array& X0, const Array& S, double sparsity, double eta, double gamma, double alpha_min,
                  double eps_outer, double eps_cg, double outer_maxiter, double reg, int stop_mask) {
    check_steps(gamma, alpha_min);
    // The limit is a double, so infinity is accepted as a value while NaN is refused.
    if (std::isnan(outer_maxiter)) throw py::value_error("outer_maxiter must be a number");
    const auto x = square(X0, "X0");
    if (x.rows() == 0) throw py::value_error("X0 must have at least one row");
    const auto s = square(S, "emp_cov", x.rows());
    // The fields are filled by position and all the arguments are doubles, so a changed order in
    // L0Options would still compile and silently swap settings. Note that reg comes last here.
    const L0Options options{eta, gamma, alpha_min, eps_outer, eps_cg, outer_maxiter, reg};
    return run(
        stop_mask, [&](Lines& out, const FpWatch& watch) { return l0_orthant(x, s, sparsity, options, out, watch); },
        [](const L0Result& r) { return py::make_tuple(to_numpy(r.X), r.f); });
}

}  // namespace

DIVEVI_BIND(graph, "Sparse precision solvers: the QUIC graphical lasso and the l0-constrained orthant method.") {
    // The py::arg names are matched to the C++ parameters by position. Most parameters are arrays
    // or doubles of the same type, so a swapped pair would compile; emp_cov comes first in some
    // functions and later in others.
    m.def("quic_newton_direction", &newton_direction, py::arg("X"), py::arg("W"), py::arg("emp_cov"),
          py::arg("sweeps"), py::arg("regularize_param"), py::arg("inner_tolerance"), py::arg("stop_mask"),
          "QUIC Newton direction by `sweeps` coordinate-descent sweeps over the free entries.");
    m.def("quic_armijo_step", &armijo_step, py::arg("emp_cov"), py::arg("X"), py::arg("W"), py::arg("D"),
          py::arg("current_cost"), py::arg("regularize_param"), py::arg("beta"), py::arg("sigma"),
          py::arg("stop_mask"), "Armijo backtracking along D; value (X, W, L, cost).");
    m.def("quic_solve", &solve, py::arg("emp_cov"), py::arg("X0"), py::arg("W0"), py::arg("cost"),
          py::arg("regularize_param"), py::arg("tol"), py::arg("inner_tol"), py::arg("max_iter"), py::arg("sweeps"),
          py::arg("verbose"), py::arg("stop_mask"),
          "QUIC iterations from X0 = W0⁻¹; value (precision, covariance, costs, iteration).");
    m.def("l0_objective", &objective, py::arg("emp_cov"), py::arg("X"), py::arg("reg"), py::arg("stop_mask"),
          "tr(S·X) − ln det X + ½·reg·Σ X², plus infinity when det X is not positive.");
    m.def("l0_objective_g", &objective_g, py::arg("emp_cov"), py::arg("X"), py::arg("reg"), py::arg("stop_mask"),
          "Gradient of the l0 objective and the symmetrised inverse of X; value (grad, invX).");
    m.def("l0_projection", &projection, py::arg("X"), py::arg("sparsity"), py::arg("stop_mask"),
          "The diagonal and the off-diagonal entries of largest magnitude; value (A, support).");
    m.def("l0_cg", &cg, py::arg("support"), py::arg("invX"), py::arg("grad"), py::arg("reg"), py::arg("K"),
          py::arg("eps_r"), py::arg("stop_mask"), "Conjugate gradients on the support; value (D, q).");
    m.def("l0_line_search", &line_search, py::arg("emp_cov"), py::arg("X"), py::arg("D"), py::arg("q"), py::arg("f"),
          py::arg("sparsity"), py::arg("reg"), py::arg("eta"), py::arg("alpha_min"), py::arg("gamma"),
          py::arg("stop_mask"), "Projected backtracking line search; value (Xnew, fnew, alpha, support).");
    m.def("l0_orthant", &orthant, py::arg("X0"), py::arg("emp_cov"), py::arg("sparsity"), py::arg("eta"),
          py::arg("gamma"), py::arg("alpha_min"), py::arg("eps_outer"), py::arg("eps_cg"), py::arg("outer_maxiter"),
          py::arg("reg"), py::arg("stop_mask"), "The orthant method for one sparsity level; value (X, f).");
}
