// A clustering model of series by shape and its distance.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "divevi/mining/shape_model.hpp"

namespace py = pybind11;

DIVEVI_BIND(mining, "Item-set and sequence mining over coded series.") {
    using divevi::mining::ShapeModel;
    // Bound directly, so the GIL is held during the call, and both series are converted from
    // Python into C++ values.
    m.def("shape_distance", &divevi::mining::shape_distance, py::arg("x"), py::arg("y"),
          "1 - the largest normalised cross-correlation of the two series over all shifts.");
    // The constructor receives converted copies of the lists, so changing them later in Python
    // does not alter the model; the getters likewise return new lists. The methods with a call
    // guard take no arguments and run without the GIL: pybind11 applies the guard after the
    // arguments are converted and ends it before the result becomes a Python object.
    py::class_<ShapeModel>(m, "ShapeModel", "Centroids, training series and their clusters, with quality measures.")
        .def(py::init<std::vector<std::vector<double>>, std::vector<std::vector<double>>, std::vector<std::size_t>>(),
             py::arg("centroids"), py::arg("members"), py::arg("labels"))
        .def("centroids", &ShapeModel::centroids)
        .def("members", &ShapeModel::members)
        .def("labels", &ShapeModel::labels)
        .def("assign", &ShapeModel::assign, py::arg("x"), "(closest cluster, its distance)")
        .def("intra_cluster_distances", &ShapeModel::intra_cluster_distances,
             py::call_guard<py::gil_scoped_release>())
        .def("inter_cluster_distances", &ShapeModel::inter_cluster_distances,
             py::call_guard<py::gil_scoped_release>())
        .def("silhouette_coefficients", &ShapeModel::silhouette_coefficients,
             py::call_guard<py::gil_scoped_release>())
        .def("silhouette", &ShapeModel::silhouette, py::arg("x"), py::arg("cluster"))
        .def("sum_squares", &ShapeModel::sum_squares, py::call_guard<py::gil_scoped_release>());
}
