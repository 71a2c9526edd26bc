#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "divevi/text/phrase_match.hpp"

namespace py = pybind11;

namespace {

std::vector<std::string> ascii_texts(const py::list& items, const char* name) {
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        if (!PyUnicode_Check(item.ptr()) || !PyUnicode_IS_ASCII(item.ptr())) {
            throw py::type_error(std::string(name) + " must hold ASCII texts only");
        }
        out.emplace_back(item.cast<std::string>());
    }
    return out;
}

py::array_t<bool> flags(const std::vector<std::uint8_t>& v) {
    py::array_t<bool> a(static_cast<py::ssize_t>(v.size()));
    auto* d = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i) d[i] = v[i] != 0;
    return a;
}

}  // namespace

DIVEVI_BIND(text, "Kernels over texts.") {
    m.def("partial_matches",
          [](const py::list& gold, const py::list& pred) {
              auto g = ascii_texts(gold, "gold");
              auto p = ascii_texts(pred, "pred");
              divevi::text::PartialMatches r;
              {
                  py::gil_scoped_release release;
                  r = divevi::text::partial_matches(g, p);
              }
              return py::make_tuple(flags(r.gold), flags(r.pred));
          },
          py::arg("gold"), py::arg("pred"),
          "(gold_flags, pred_flags): which gold phrases and which predictions match a phrase of the other list "
          "(whole words, ASCII case ignored, either lying inside the other).");
}
