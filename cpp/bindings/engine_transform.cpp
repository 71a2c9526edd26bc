// Unary transforms of numeric series, over numpy arrays of ticks and values. The engine's
// transform objects (Python side) read a collection's arrays, call one of these and build the
// new collection from the arrays returned.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/engine/interpolate.hpp"
#include "divevi/engine/series.hpp"
#include "divevi/engine/transform.hpp"
#include "engine_values.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::engine::transforms;

using Ticks = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

Numeric numeric(const Ticks& t, const Doubles& v) {
    if (t.ndim() != 1 || v.ndim() != 1) throw py::value_error("ticks and values must be one-dimensional");
    if (t.size() != v.size()) throw py::value_error("a series needs as many values as ticks");
    return Numeric{std::vector<std::int64_t>(t.data(), t.data() + t.size()),
                   std::vector<double>(v.data(), v.data() + v.size())};
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& xs) {
    py::array_t<T> a(static_cast<py::ssize_t>(xs.size()));
    if (!xs.empty()) std::memcpy(a.mutable_data(), xs.data(), xs.size() * sizeof(T));
    return a;
}

py::tuple out(const Numeric& s) { return py::make_tuple(array_of(s.ticks), array_of(s.values)); }

py::tuple out(const Rows& r) {
    py::array_t<double> a({static_cast<py::ssize_t>(r.ticks.size()), static_cast<py::ssize_t>(r.width)});
    if (!r.values.empty()) std::memcpy(a.mutable_data(), r.values.data(), r.values.size() * sizeof(double));
    return py::make_tuple(array_of(r.ticks), a);
}

// Runs `f` on the series without the GIL; argument errors become ValueError.
template <class F>
py::tuple run(const Ticks& t, const Doubles& v, F f) {
    Numeric s = numeric(t, v);
    try {
        py::gil_scoped_release release;
        auto r = f(s);
        py::gil_scoped_acquire gil;
        return out(r);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

// Runs `f` on an engine collection of numbers read in place, without the GIL, and gives the new
// collection (the time reference system kept); None when the argument is not such a collection,
// so that the caller takes the general way. A column of integers is read as doubles.
// `build(c, view)` makes the new collection from the source collection and a view of its numbers.
template <class Build>
py::object over_collection(const py::handle& collection, Build build) {
    using namespace divevi::engine;
    const Value v = divevi::bindings::engine_to_value(collection);
    if (v.kind() != Value::Kind::Collection) return py::none();
    const std::shared_ptr<const ObservationCollection> c = v.as_collection();
    const auto* doubles = std::get_if<std::vector<double>>(&c->column());
    const auto* ints = std::get_if<std::vector<std::int64_t>>(&c->column());
    if (!doubles && !ints) return py::none();
    std::shared_ptr<const ObservationCollection> result;
    try {
        py::gil_scoped_release release;
        std::vector<double> converted;
        if (ints) converted.assign(ints->begin(), ints->end());
        const NumericView view{c->ticks().data(), doubles ? doubles->data() : converted.data(), c->size()};
        result = build(*c, view);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    return divevi::bindings::engine_to_py(Value::of(std::move(result)));
}

template <class F>
py::object on_collection(const py::handle& collection, F f) {
    return over_collection(collection, [&f](const divevi::engine::ObservationCollection& c, NumericView view) {
        Numeric r = f(view);
        return divevi::engine::ObservationCollection::make(std::move(r.ticks), divevi::engine::Column(std::move(r.values)),
                                                           c.trs());
    });
}

// The same for a kernel that maps values one to one: `f(view)` gives the new values alone, and the
// new collection shares the ticks of the source.
template <class F>
py::object on_values(const py::handle& collection, F f) {
    return over_collection(collection, [&f](const divevi::engine::ObservationCollection& c, NumericView view) {
        return c.with_column(divevi::engine::Column(f(view)));
    });
}

// The same for a kernel that gives one value per observation from the second on (none below two):
// the new collection shares the source's ticks from the second on.
template <class F>
py::object on_values_after_first(const py::handle& collection, F f) {
    return over_collection(collection, [&f](const divevi::engine::ObservationCollection& c, NumericView view) {
        return c.tail_with_column(c.is_empty() ? 0 : 1, divevi::engine::Column(f(view)));
    });
}

// A kernel over an owned series, given a view: the view is copied in first.
Numeric owned(NumericView v) {
    return Numeric{std::vector<std::int64_t>(v.ticks, v.ticks + v.size), std::vector<double>(v.values, v.values + v.size)};
}

}  // namespace

DIVEVI_BIND(engine, "The native time-series engine.") {
    auto t = m.def_submodule("transforms", "Unary transforms of numeric series: (ticks, values) -> (ticks, values).");
    t.def("zscore", [](const Ticks& a, const Doubles& b, double mean, double sd) {
        return run(a, b, [&](const Numeric& s) { return zscore(s, mean, sd); });
    });
    // The z-score of values alone, each on its own (mean and sd given): for callers that keep their own ticks.
    t.def("zscore_array", [](const Doubles& v, double mean, double sd) {
        if (v.ndim() != 1) throw py::value_error("values must be one-dimensional");
        if (std::isnan(mean) || std::isnan(sd)) throw py::value_error("the z-score of values alone needs a mean and an sd");
        py::array_t<double> out(v.size());
        // The GIL stays held: the values may be the caller's own array.
        divevi::engine::transforms::zscore_into(v.data(), static_cast<std::size_t>(v.size()), mean, sd, out.mutable_data());
        return out;
    }, py::arg("values"), py::arg("mean"), py::arg("sd"));
    t.def("zscore_annotated", [](const Ticks& a, const Doubles& b) { return run(a, b, [](const Numeric& s) { return zscore_annotated(s); }); });
    t.def("difference", [](const Ticks& a, const Doubles& b) { return run(a, b, [](const Numeric& s) { return difference(s); }); });
    t.def("awgn", [](const Ticks& a, const Doubles& b, double mean, double sd, std::uint64_t seed) {
        return run(a, b, [&](const Numeric& s) { return awgn(s, mean, sd, seed); });
    });
    t.def("mwgn", [](const Ticks& a, const Doubles& b, double sd, std::uint64_t seed) {
        return run(a, b, [&](const Numeric& s) { return mwgn(s, sd, seed); });
    });
    t.def("paa", [](const Ticks& a, const Doubles& b, std::int64_t m_) { return run(a, b, [&](const Numeric& s) { return paa(s, m_); }); });
    t.def("sax", [](const Ticks& a, const Doubles& b, double lo, double hi, std::int64_t bins) {
        return run(a, b, [&](const Numeric& s) { return sax(s, lo, hi, bins); });
    });
    t.def("ema", [](const Ticks& a, const Doubles& b, double c) { return run(a, b, [&](const Numeric& s) { return ema(s, c); }); });
    t.def("decompose", [](const Ticks& a, const Doubles& b, std::int64_t p, bool mult) {
        return run(a, b, [&](const Numeric& s) { return decompose(s, p, mult); });
    });
    t.def("discrete_cosine", [](const Ticks& a, const Doubles& b) { return run(a, b, [](const Numeric& s) { return discrete_cosine(s); }); });
    t.def("fit_regression", [](const Ticks& a, const Doubles& b, double p) {
        return run(a, b, [&](const Numeric& s) { return fit_regression(s, p); });
    });
    t.def("min_max_scale", [](const Ticks& a, const Doubles& b, double lo, double hi) {
        return run(a, b, [&](const Numeric& s) { return min_max_scale(s, lo, hi); });
    });
    t.def("min_max_scale_annotated", [](const Ticks& a, const Doubles& b) {
        return run(a, b, [](const Numeric& s) { return min_max_scale_annotated(s); });
    });
    t.def("moving_avg_peak_trough", [](const Ticks& a, const Doubles& b, std::int64_t w, double th, double infl, int which) {
        return run(a, b, [&](const Numeric& s) { return moving_avg_peak_trough(s, w, th, infl, which); });
    });
    t.def("ljung_box", [](const Ticks& a, const Doubles& b, std::int64_t w, std::int64_t step, std::int64_t lags, std::int64_t period) {
        return run(a, b, [&](const Numeric& s) { return ljung_box(s, w, step, lags, period); });
    });
    t.def("chi2_sf", &chi2_sf, py::arg("x"), py::arg("k"));

    // The same kernels over an engine collection of numbers, read in place (None for any other argument).
    using H = const py::object&;
    t.def("zscore_of", [](H c, double mean, double sd) { return on_values(c, [&](NumericView s) { return zscore_values(s, mean, sd); }); });
    t.def("difference_of", [](H c) { return on_values_after_first(c, [](NumericView s) { return difference_values(s); }); });
    t.def("ema_of", [](H c, double k) { return on_values(c, [&](NumericView s) { return ema_values(s, k); }); });
    t.def("awgn_of", [](H c, double mean, double sd, std::uint64_t seed) {
        return on_collection(c, [&](NumericView s) { return awgn(owned(s), mean, sd, seed); });
    });
    t.def("mwgn_of", [](H c, double sd, std::uint64_t seed) {
        return on_collection(c, [&](NumericView s) { return mwgn(owned(s), sd, seed); });
    });
    t.def("paa_of", [](H c, std::int64_t m_) { return on_collection(c, [&](NumericView s) { return paa(owned(s), m_); }); });
    t.def("sax_of", [](H c, double lo, double hi, std::int64_t bins) {
        return on_collection(c, [&](NumericView s) { return sax(owned(s), lo, hi, bins); });
    });
    t.def("discrete_cosine_of", [](H c) { return on_collection(c, [](NumericView s) { return discrete_cosine(owned(s)); }); });
    t.def("fit_regression_of", [](H c, double p) {
        return on_collection(c, [&](NumericView s) { return fit_regression(owned(s), p); });
    });
    t.def("min_max_scale_of", [](H c, double lo, double hi) {
        return on_collection(c, [&](NumericView s) { return min_max_scale(owned(s), lo, hi); });
    });
    t.def("moving_avg_peak_trough_of", [](H c, std::int64_t w, double th, double infl, int which) {
        return on_collection(c, [&](NumericView s) { return moving_avg_peak_trough(owned(s), w, th, infl, which); });
    });

    namespace ip = divevi::engine::interpolate;
    auto points = [](const Ticks& a, const Doubles& b) { return numeric(a, b); };
    auto guarded = [](auto f) {
        try {
            return f();
        } catch (const std::invalid_argument& e) {
            throw py::value_error(e.what());
        }
    };
    m.def("interpolate_linear", [=](const Ticks& a, const Doubles& b, std::int64_t at) {
        auto s = points(a, b);
        return guarded([&] { return ip::linear(s.ticks, s.values, at); });
    }, "Piecewise linear value at a tick from the observations around it.");
    m.def("interpolate_spline", [=](const Ticks& a, const Doubles& b, std::int64_t at) {
        auto s = points(a, b);
        return guarded([&] { return ip::spline(s.ticks, s.values, at); });
    }, "Natural cubic spline value at a tick from the observations around it.");
    m.def("interpolate_average", [=](const Ticks& a, const Doubles& b, std::int64_t) {
        auto s = points(a, b);
        return guarded([&] { return ip::average(s.values); });
    }, "Mean of the observations around a tick.");
}
