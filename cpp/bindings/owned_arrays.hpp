// Copies of caller arrays for kernels that run without the GIL.
//
// Once the GIL is released, another Python thread may rewrite any numpy array the caller passed.
// A kernel that checks an index (or an offset, a period, a sort key) in the caller's memory and
// reads it again to use it may then use a value it never checked. Kernels that index with a
// caller's array therefore work on a copy taken here, with the GIL held, and check the copy.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace divevi::bindings {

// The elements of the one-dimensional array `a` in a vector of their own; ValueError
// "<what> must be one-dimensional" for any other shape.
template <class T, int Flags>
std::vector<T> owned_vector(const pybind11::array_t<T, Flags>& a, const char* what) {
    if (a.ndim() != 1) throw pybind11::value_error(std::string(what) + " must be one-dimensional");
    if constexpr ((Flags & pybind11::array::c_style) != 0) {
        return std::vector<T>(a.data(), a.data() + a.shape(0));
    } else {
        const auto view = a.template unchecked<1>();
        std::vector<T> out(static_cast<std::size_t>(view.shape(0)));
        for (pybind11::ssize_t i = 0; i < view.shape(0); ++i) out[static_cast<std::size_t>(i)] = view(i);
        return out;
    }
}

}  // namespace divevi::bindings
