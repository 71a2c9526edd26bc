/*
 * Matches two lists of ASCII phrases against each other and returns one flag array per list.
 * `ascii_texts` checks each list and turns it into views the kernel can read without touching
 * Python objects, and `flags` converts the kernel's bytes to NumPy booleans. Flags are in the
 * order of the phrases they describe.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "divevi/text/phrase_match.hpp"

namespace py = pybind11;

namespace {

// Views of a list's ASCII texts, with references that keep the (immutable) texts alive while
// the kernel reads them without the GIL, whatever happens to the list meanwhile.
struct AsciiTexts {
    // Runs parallel to `views`: owners[i] holds the text that views[i] points into. Dropping these
    // references needs the GIL.
    std::vector<py::object> owners;
    std::vector<std::string_view> views;
};

AsciiTexts ascii_texts(const py::list& items, const char* name) {
    AsciiTexts out;
    out.owners.reserve(items.size());
    out.views.reserve(items.size());
    for (const auto& item : items) {
        // The type test must come first, since PyUnicode_IS_ASCII is valid on str objects only.
        if (!PyUnicode_Check(item.ptr()) || !PyUnicode_IS_ASCII(item.ptr())) {
            throw py::type_error(std::string(name) + " must hold ASCII texts only");
        }
        Py_ssize_t size = 0;
        // The buffer belongs to the str object and is not freed here; a null return means a Python
        // error is already set.
        const char* data = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
        if (data == nullptr) throw py::error_already_set();
        out.owners.push_back(py::reinterpret_borrow<py::object>(item));
        out.views.emplace_back(data, static_cast<std::size_t>(size));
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
              // `g` and `p` live outside the inner block, so their references outlast the kernel's
              // reads and are dropped after the GIL is retaken.
              auto g = ascii_texts(gold, "gold");
              auto p = ascii_texts(pred, "pred");
              divevi::text::PartialMatches r;
              {
                  py::gil_scoped_release release;
                  r = divevi::text::partial_matches(g.views, p.views);
              }
              return py::make_tuple(flags(r.gold), flags(r.pred));
          },
          py::arg("gold"), py::arg("pred"),
          "(gold_flags, pred_flags): which gold phrases and which predictions match a phrase of the other list "
          "(whole words, ASCII case ignored, either lying inside the other).");
}
