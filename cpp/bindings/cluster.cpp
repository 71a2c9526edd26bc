/*
 * Exposes the k-Shape kernels to Python: the distance of two series, the shifting and normalising
 * helpers, the full clustering and the distance matrix. The distances and the clustering go
 * through one wrapper that turns std::invalid_argument into ValueError. The clustering and the
 * matrix run without the GIL, and their Python results are built after it is taken back.
 */
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include <tbb/task_arena.h>

#include "bindings.hpp"
#include "divevi/cluster/kshape.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::cluster;

// Runs f and passes its result on. A GIL release inside f has ended by the time the handler runs,
// because unwinding destroys the guard first.
template <class F>
auto refusing(F&& f) {
    try {
        return f();
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

}  // namespace

DIVEVI_BIND(cluster, "Shape-based clustering of series (k-Shape).") {
    m.def("sbd",
          [](const Vector& x, const Vector& y) {
              return refusing([&] {
                  const auto d = sbd(x, y);
                  return py::make_tuple(d.distance, d.shift);
              });
          },
          py::arg("x"), py::arg("y"), "Shape-based distance of two series and the shift of y that lines it up with x.");
    m.def("shifted", &shifted, py::arg("y"), py::arg("shift"), "y delayed by shift (advanced when negative), zero-filled.");
    m.def("znormalise", &znormalise, py::arg("x"), "z-normalised copy; a constant series becomes zeros.");
    m.def("kshape",
          [](const Matrix& series, int k, int runs, bool use_eigen, int init, std::uint64_t seed, int max_iterations,
             int threads) {
              // static_cast<Init> below accepts any int, so the range is checked here first.
              if (init < 0 || init > 2) throw py::value_error("unknown initialisation strategy");
              if (max_iterations < 1) throw py::value_error("the number of iterations must be at least 1");
              return refusing([&] {
                  KShapeResult r;
                  {
                      py::gil_scoped_release release;
                      // Assigns to the outer r, so that the result outlives both the arena and the
                      // release block.
                      auto run = [&] { r = kshape(series, k, runs, use_eigen, static_cast<Init>(init), seed, max_iterations); };
                      if (threads > 0) {
                          // The arena caps the TBB parallelism of whatever kshape runs inside it;
                          // without one, the calling thread's default applies.
                          tbb::task_arena arena(threads);
                          arena.execute(run);
                      } else {
                          run();
                      }
                  }
                  return py::make_tuple(r.centroids, r.labels, r.sum_squares, r.iterations);
              });
          },
          py::arg("series"), py::arg("k"), py::arg("runs"), py::arg("use_eigen"), py::arg("init"), py::arg("seed") = 0,
          py::arg("max_iterations") = 100, py::arg("threads") = 0,
          "Clusters the z-normalised rows of series: (centroids, labels, sum of squares, iterations). "
          "init: 0 random series as centroids, 1 zero centroids after a random assignment, 2 seeding by distance. "
          "threads <= 0: every core; the result does not depend on it.");
    m.def("sbd_matrix",
          [](const Matrix& a, const Matrix& b) {
              return refusing([&] {
                  py::gil_scoped_release release;
                  return sbd_matrix(a, b);
              });
          },
          py::arg("a"), py::arg("b"), "Shape-based distances of every row of a to every row of b.");
}
