/*
 * Lets Python count the terms seen in a window around each anchor: the document table is copied,
 * the kernel adds to the copy without the GIL, and the sums are written back into counts.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "bindings.hpp"
#include "divevi/cluster/tfidf.hpp"

namespace py = pybind11;

DIVEVI_BIND(cluster, "Shape-based clustering of series (k-Shape).") {
    m.def(
        "count_window_terms",
        [](py::array_t<double, py::array::c_style> counts, std::vector<std::int64_t> ticks, std::vector<std::int32_t> terms,
           std::vector<std::int64_t> anchor_ticks, std::vector<std::int32_t> anchor_docs, std::int64_t left,
           std::int64_t right, bool with_replacement) {
            if (counts.ndim() != 2) throw py::value_error("counts must be a documents x terms table");
            const auto n_terms = static_cast<std::size_t>(counts.shape(1));
            // Starts from the present counts, so the new ones add to them. The table is flat, with
            // term t of document d at d * n_terms + t.
            std::vector<double> table(counts.data(), counts.data() + counts.size());
            try {
                py::gil_scoped_release release;
                divevi::cluster::count_window_terms(ticks, terms, anchor_ticks, anchor_docs, left, right,
                                                    with_replacement, n_terms, table);
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            } catch (const std::out_of_range& e) {
                throw py::index_error(e.what());
            }
            // Reached when the kernel has succeeded; after an exception counts keeps its old
            // values.
            std::copy(table.begin(), table.end(), counts.mutable_data());
        },
        py::arg("counts"), py::arg("ticks"), py::arg("terms"), py::arg("anchor_ticks"), py::arg("anchor_docs"),
        py::arg("left"), py::arg("right"), py::arg("with_replacement"),
        "Adds into counts (documents x terms) the terms of the observations in the window around each anchor.");
}
