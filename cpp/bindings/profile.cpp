/*
 * Exposes matrix profile kernels and the steps that build on their results. The three full-profile
 * algorithms share one path: run checks the series and the length, calls the kernel without the
 * GIL, and copies its distances and indices into numpy arrays. The results can then be passed to
 * the discord, motif and arc curve functions. Where a kernel is called inside a handler, its
 * std::invalid_argument is raised as ValueError.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "bindings.hpp"
#include "divevi/profile/matrix_profile.hpp"

namespace py = pybind11;

namespace {

using namespace divevi;
using Series = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Compares while the value is still signed; converted first, -1 would become a huge length and
// pass the test. A subsequence of one value has zero deviation, so it could not be z-normalised.
std::size_t length_of(std::int64_t m) {
    if (m < 2) throw py::value_error("the subsequence length must be at least 2");
    return static_cast<std::size_t>(m);
}

// The pointer belongs to t and is valid only as long as t is. Callers read the length from
// t.shape(0), which relies on the dimension test made here.
const double* values_of(const Series& t) {
    if (t.ndim() != 1) throw py::value_error("expected a one-dimensional series");
    return t.data();
}

// Copies both vectors into arrays of their own, so the Profile may be destroyed afterwards. It
// creates Python objects and must be called with the GIL held.
py::tuple to_host(profile::Profile&& p) {
    py::array_t<double> distances(static_cast<py::ssize_t>(p.distances.size()));
    py::array_t<std::int64_t> indices(static_cast<py::ssize_t>(p.indices.size()));
    std::copy(p.distances.begin(), p.distances.end(), distances.mutable_data());
    std::copy(p.indices.begin(), p.indices.end(), indices.mutable_data());
    return py::make_tuple(distances, indices);
}

// Takes the algorithm as a callable on (data, n, length), so each binding adds only its own
// options. The callable runs without the GIL and must not touch Python objects.
template <class F>
py::tuple run(const Series& t, std::int64_t m, F&& f) {
    const double* data = values_of(t);
    const auto n = static_cast<std::size_t>(t.shape(0));
    // Evaluated before the GIL is released, as is values_of, so a bad argument raises before the
    // kernel starts.
    const auto len = length_of(m);
    profile::Profile p;
    try {
        // Lives inside the try block, so that unwinding takes the GIL back before the handler
        // runs.
        py::gil_scoped_release release;
        p = f(data, n, len);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    return to_host(std::move(p));
}

}  // namespace

DIVEVI_BIND(profile, "Matrix profiles of series under the z-normalised Euclidean distance.") {
    m.def("stomp",
          [](const Series& t, std::int64_t m, int threads) {
              // Capturing threads by reference is enough, because run calls the lambda before it
              // returns.
              return run(t, m, [&](const double* d, std::size_t n, std::size_t len) { return profile::stomp(d, n, len, threads); });
          },
          py::arg("values"), py::arg("m"), py::arg("threads") = 0,
          "Exact matrix profile and profile index (threads <= 0: every core).");
    m.def("stamp",
          [](const Series& t, std::int64_t m, double sampling, int threads, std::uint64_t seed) {
              return run(t, m, [&](const double* d, std::size_t n, std::size_t len) {
                  return profile::stamp(d, n, len, sampling, threads, seed);
              });
          },
          py::arg("values"), py::arg("m"), py::arg("sampling"), py::arg("threads") = 0, py::arg("seed") = 0,
          "Matrix profile from the distance profiles of a random share of the subsequences.");
    m.def("scrimp_plus_plus",
          [](const Series& t, std::int64_t m, double relative_step, double budget_seconds, int threads, std::uint64_t seed) {
              return run(t, m, [&](const double* d, std::size_t n, std::size_t len) {
                  return profile::scrimp_plus_plus(d, n, len, relative_step, budget_seconds, threads, seed);
              });
          },
          py::arg("values"), py::arg("m"), py::arg("relative_step"), py::arg("budget_seconds"), py::arg("threads") = 0,
          py::arg("seed") = 0, "Matrix profile: a coarse pass, then diagonals in random order within a time budget.");
    // Does not go through run, which expects a Profile with indices; here there is only one vector
    // of distances. The GIL stays held.
    m.def("distance_profile",
          [](const Series& t, std::int64_t m, std::size_t query) {
              const double* data = values_of(t);
              try {
                  // The ValueError from length_of passes the handler below untouched, since
                  // py::value_error does not derive from std::invalid_argument.
                  auto d = profile::distance_profile(data, static_cast<std::size_t>(t.shape(0)), length_of(m), query);
                  return py::array_t<double>(static_cast<py::ssize_t>(d.size()), d.data());
              } catch (const std::invalid_argument& e) {
                  throw py::value_error(e.what());
              }
          },
          py::arg("values"), py::arg("m"), py::arg("query"), "Distances from one subsequence to every subsequence.");
    // Takes the profile as a vector of its own, converted from the Python argument. The series
    // itself is not needed, only its distances.
    m.def("discords",
          [](std::vector<double> mp, std::int64_t exclusion, std::size_t k, std::size_t m) {
              return profile::discords(mp, exclusion, k, m);
          },
          py::arg("mp"), py::arg("exclusion"), py::arg("k"), py::arg("m"),
          "Positions of the k largest profile values, each outside the exclusion zones of the earlier ones.");
    // Needs the series as well as its profile and index, which should come from that same series.
    // mp and mpi are converted into vectors owned by the call.
    m.def("motifs",
          [](const Series& t, std::vector<double> mp, std::vector<std::int64_t> mpi, std::size_t max_motifs,
             double radius, std::int64_t n_neighbors, double exclusion) {
              const double* data = values_of(t);
              std::vector<profile::Motif> found;
              try {
                  py::gil_scoped_release release;
                  found = profile::motifs(data, static_cast<std::size_t>(t.shape(0)), mp, mpi, max_motifs, radius,
                                          n_neighbors, exclusion);
              } catch (const std::invalid_argument& e) {
                  throw py::value_error(e.what());
              }
              // Two parallel lists: entry i of distances belongs to entry i of members. Lists are
              // used because motifs may differ in their number of members, which a rectangular
              // array could not hold.
              py::list members, distances;
              for (auto& f : found) {
                  members.append(py::cast(f.members));
                  distances.append(f.distance);
              }
              return py::make_tuple(members, distances);
          },
          py::arg("values"), py::arg("mp"), py::arg("mpi"), py::arg("max_motifs"), py::arg("radius"),
          py::arg("n_neighbors"), py::arg("exclusion"), "Motifs: member positions per motif, and each seed's distance.");
    // Works from the profile index alone, such as the second item of the tuple that stomp returns.
    // No wrapper is involved, so values_of and length_of play no part and m goes to the kernel as
    // given.
    m.def("fluss", &profile::fluss, py::arg("mpi"), py::arg("m"), "Corrected arc curve of a profile index.");
}
