/*
 * Exposes forecasting models, a season selector, an exogenous regression model and anomaly
 * detectors as Python classes. Helpers first turn Python numbers, lists and arrays into C++ values
 * while the GIL is held; model calls that may wait for a lock then run with it released. Factory
 * functions build a concrete model and hand it out as a shared ForecastModel, which a detector can
 * be given. Models and detectors persist through a binary serialize() form, wrapped as bytes for
 * pickle and as base64 text for the connector functions.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "bindings.hpp"
#include "divevi/forecast/detectors.hpp"
#include "divevi/forecast/exogenous.hpp"
#include "divevi/forecast/models.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::forecast;

// Picklable classes are found by pickle in the factory module that re-exports them.
constexpr const char* kHome = "divevi_ro_zera.deps.fennex.forecasters";

// Accepts whatever offers Python's index protocol, NumPy integers included. A float is refused
// even when it is whole, so 3.0 raises TypeError instead of becoming 3.
std::int64_t tick(const py::handle& h) {
    if (PyFloat_Check(h.ptr()) || !PyIndex_Check(h.ptr())) throw py::type_error("timestamps must be integers");
    return py::cast<std::int64_t>(h);
}

// A time of a forecast: any real number (an integer tick or a fraction of one), finite.
double time_of(const py::handle& h) {
    // The index and float tests settle the common types cheaply; the numbers.Real test adds others
    // such as Fraction. Decimal is not registered as Real and is therefore refused.
    const bool real = PyIndex_Check(h.ptr()) || PyFloat_Check(h.ptr()) ||
                      py::isinstance(h, py::module_::import("numbers").attr("Real"));
    if (!real || py::isinstance<py::str>(h)) {
        throw py::type_error("the time of a forecast must be a number, not " +
                             std::string(py::str(h.get_type().attr("__name__"))));
    }
    const double t = PyFloat_AsDouble(h.ptr());
    // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a legitimate time, so the error
    // indicator decides. An integer too large for a double fails this way.
    if (t == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (!std::isfinite(t)) throw py::value_error("the time of a forecast must be a finite number");
    return t;
}

// Replaces pybind11's generic cast failure with a TypeError that names the offending type, for
// example NoneType.
double number(const py::handle& h) {
    try {
        return py::cast<double>(h);
    } catch (const py::cast_error&) {
        throw py::type_error("values must be numbers, not " + std::string(py::str(h.get_type().attr("__name__"))));
    }
}

// Strings and bytes satisfy the sequence protocol but are meant to fail as scalars, so they are
// excluded. Arrays count whatever their number of dimensions; to_doubles and to_ticks then insist
// on one.
bool is_sequence(const py::handle& h) {
    return (py::isinstance<py::sequence>(h) && !py::isinstance<py::str>(h) && !py::isinstance<py::bytes>(h)) ||
           py::isinstance<py::array>(h);
}

// Has three routes: arrays are converted in bulk, lists with standard item access are read
// directly, and other sequences are iterated item by item. A type that cannot be iterated raises
// from the last route.
std::vector<double> to_doubles(const py::handle& h) {
    if (py::isinstance<py::array>(h)) {
        // A failed conversion gives an empty handle here, not an exception, so it must be tested
        // before ndim() is used.
        auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(h);
        if (!a || a.ndim() != 1) throw py::value_error("expected a one-dimensional sequence of numbers");
        // The braces select the vector's iterator-range constructor, because pointers do not
        // convert to double.
        return {a.data(), a.data() + a.size()};
    }
    std::vector<double> out;
    // A list (an engine array among them) whose items and length are a list's own: its floats
    // read directly (the sequence road below asks for the same items one by one).
    const PySequenceMethods* as_sequence = Py_TYPE(h.ptr())->tp_as_sequence;
    // A list subclass that overrides __getitem__ or __len__ has different slots; reading its
    // storage directly would bypass those overrides, so it takes the iteration route below.
    if (PyList_Check(h.ptr()) && as_sequence->sq_item == PyList_Type.tp_as_sequence->sq_item &&
        as_sequence->sq_length == PyList_Type.tp_as_sequence->sq_length) {
        const Py_ssize_t n = PyList_GET_SIZE(h.ptr());
        out.reserve(static_cast<std::size_t>(n));
        // The size is read again on each turn because number() can run Python code that shortens
        // the list; the earlier `n` serves only to reserve space.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(h.ptr()); ++i) {
            PyObject* item = PyList_GET_ITEM(h.ptr(), i);
            // Held while converted: a number's own conversion may change the list.
            out.push_back(PyFloat_CheckExact(item) ? PyFloat_AS_DOUBLE(item)
                                                   : number(py::reinterpret_borrow<py::object>(item)));
        }
        return out;
    }
    for (auto item : py::reinterpret_borrow<py::sequence>(h)) out.push_back(number(item));
    return out;
}

// Like to_doubles, but strict about type: nothing is rounded to an integer on either route.
std::vector<std::int64_t> to_ticks(const py::handle& h) {
    std::vector<std::int64_t> out;
    if (py::isinstance<py::array>(h)) {
        auto a = py::reinterpret_borrow<py::array>(h);
        // The kind has to be checked before the conversion, since forcecast would silently cut 1.7
        // down to 1. Only signed and unsigned integer arrays go on.
        if (a.dtype().kind() != 'i' && a.dtype().kind() != 'u') throw py::type_error("timestamps must be integers");
        auto ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
        if (ints.ndim() != 1) throw py::value_error("expected a one-dimensional sequence of timestamps");
        return {ints.data(), ints.data() + ints.size()};
    }
    for (auto item : py::reinterpret_borrow<py::sequence>(h)) out.push_back(tick(item));
    return out;
}

// None means no exogenous rows and gives an empty result. Rows are converted independently, and
// their widths are not compared here.
std::vector<std::vector<double>> to_rows(const py::handle& h) {
    std::vector<std::vector<double>> rows;
    if (h.is_none()) return rows;
    for (auto row : py::reinterpret_borrow<py::sequence>(h)) rows.push_back(to_doubles(row));
    return rows;
}

// Python's b64encode returns bytes, so the result is decoded to obtain text.
std::string b64encode(const std::string& bytes) {
    return py::module_::import("base64").attr("b64encode")(py::bytes(bytes)).attr("decode")("ascii").cast<std::string>();
}

// With validate=True, characters outside the base64 alphabet raise an error; by default Python
// would discard them and decode what is left.
std::string b64decode(const std::string& text) {
    return py::module_::import("base64").attr("b64decode")(py::str(text), py::arg("validate") = true).cast<std::string>();
}

// Accepts either a scalar pair such as (5, 1.5) or two sequences such as ([5, 6], [1.5, 2.0]). One
// scalar with one sequence is refused. In both forms the conversion is finished before the GIL is
// released.
void update_model(Model& m, const py::object& timestamps, const py::object& values) {
    if (is_sequence(timestamps) || is_sequence(values)) {
        if (!is_sequence(timestamps) || !is_sequence(values))
            throw py::type_error("update_model takes one timestamp and one value, or two sequences");
        const auto ts = to_ticks(timestamps);
        const auto vs = to_doubles(values);
        // Both inputs are C++ vectors by now, so no Python object is needed while the model waits
        // for its lock or updates.
        py::gil_scoped_release release;
        m.update(ts, vs);
        return;
    }
    const std::int64_t t = tick(timestamps);
    const double v = number(values);
    py::gil_scoped_release release;  // another thread may hold the model's lock for a while
    m.update(t, v);
}

// Returns three common entries for every model, then adds keys that depend on the concrete type.
py::dict model_parameters(const Model& shared) {
    // Read from a copy taken under the model's lock without the GIL: no lock is held while the
    // dict is built with the GIL.
    std::unique_ptr<Model> copy;
    {
        py::gil_scoped_release release;
        copy = shared.clone();
    }
    const Model& m = *copy;
    py::dict d;
    d["kind"] = m.kind();
    d["last_fit_count"] = m.last_fit_count();
    d["refit_window"] = m.refit_window();
    // The static type is the base class, so the concrete model is found by trying casts in turn. A
    // model that matches none of them returns the common entries only.
    if (auto* hw = dynamic_cast<const HoltWinters*>(&m)) {
        d["alpha"] = hw->alpha();
        d["beta"] = hw->beta();
        d["gamma"] = hw->gamma();
        d["season_length"] = hw->season();
        d["level"] = hw->level();
        d["trend"] = hw->trend();
        d["seasonals"] = hw->seasonals();
        d["multiplicative"] = hw->config().multiplicative;
        d["sse"] = hw->sse();
    } else if (auto* ar = dynamic_cast<const Arima*>(&m)) {
        d["p"] = ar->p();
        d["d"] = ar->d();
        d["q"] = ar->q();
        d["ar"] = ar->ar();
        d["ma"] = ar->ma();
        d["mean"] = ar->mean();
        d["sigma2"] = ar->sigma2();
    } else if (auto* b = dynamic_cast<const Bats*>(&m)) {
        d["box_cox"] = b->uses_box_cox();
        d["lambda"] = b->lambda();
        d["seasons"] = b->seasons();
        d["parameters"] = b->parameters();
    } else if (auto* a = dynamic_cast<const AutoForecaster*>(&m)) {
        d["candidates"] = a->candidates();
        d["chosen"] = a->chosen();
        d["horizons"] = a->horizons();
        py::dict at;
        // Keyed by horizon, with entries only for the horizons the model lists.
        for (auto h : a->horizons()) at[py::int_(h)] = a->chosen(int(h));
        d["chosen_at"] = at;
        py::dict errors;
        // Step 1 is put in front of the listed horizons, so horizons 3 and 6 give error and share
        // entries for 1, 3 and 6. If 1 is listed as well, its dict entry is simply written twice.
        std::vector<std::int64_t> served{1};
        served.insert(served.end(), a->horizons().begin(), a->horizons().end());
        for (auto h : served) {
            std::vector<double> means;
            // Position i in the list belongs to entry i of "candidates", so the two must be read
            // together.
            for (std::size_t i = 0; i < a->candidates().size(); ++i) means.push_back(a->mean_error(i, int(h)));
            errors[py::int_(h)] = means;
        }
        d["mean_errors"] = errors;
        py::dict shares;
        for (auto h : served) shares[py::int_(h)] = a->shares(int(h));
        d["shares_at"] = shares;
    }
    return d;
}

}  // namespace

DIVEVI_BIND(forecast, "Online forecasting models, season selection, exogenous models and anomaly detectors.") {
    // The shared_ptr holder lets a Python object and a detector own the same model. The concrete
    // model classes are not registered with Python, so the factories below return base pointers
    // and callers see them all as ForecastModel.
    auto model = py::class_<Model, std::shared_ptr<Model>>(m, "ForecastModel", R"doc(An online forecasting model.

Collects a training sample, fits once, then moves forward one point at a time.
Timestamps are integers; forecasts for a time are reached in steps of the
model's average interval after its last update.)doc");
    // Methods with plain C++ arguments use a call guard, which drops the GIL only after pybind11
    // has converted the arguments. For properties the guard is given to an explicit cpp_function,
    // because it has to be part of the getter itself. Methods that receive Python objects release
    // the GIL by hand after converting them.
    model.def("update_model", &update_model, py::arg("timestamp"), py::arg("value"),
              "Absorbs one point, or two equally long sequences of timestamps (ascending) and values.")
        .def("is_initialized", &Model::is_initialized, py::call_guard<py::gil_scoped_release>(),
             "True once the model can forecast.")
        .def("reset_model", &Model::reset_model, py::call_guard<py::gil_scoped_release>(),
             "Returns the model to its untrained state.")
        .def("reset", &Model::reset_model, py::call_guard<py::gil_scoped_release>(), "Same as reset_model.")
        .def("forecast_at",
             [](const Model& self, const py::handle& t) {
                 // The conversion needs the GIL and can raise, so it comes before the release; the
                 // same order holds in bounds_at.
                 const double time = time_of(t);
                 py::gil_scoped_release nogil;
                 return self.forecast_at(time);
             },
             py::arg("timestamp"),
             "The forecast for that time: any finite number (a fraction of a step is rounded to the nearest step).")
        .def("bounds_at",
             [](const Model& self, const py::handle& t, double confidence) {
                 const double time = time_of(t);
                 py::gil_scoped_release nogil;
                 return self.bounds_at(time, confidence);
             },
             py::arg("timestamp"), py::arg("confidence"),
             "Prediction interval (lower, upper) for that time at that confidence.")
        .def("forecast", &Model::forecast, py::arg("steps"), py::call_guard<py::gil_scoped_release>(),
             "Forecast `steps` >= 1 after the last update; far horizons in closed form, or refused with "
             "ValueError where the model cannot reach them.")
        .def_property_readonly("last_time_updated", py::cpp_function(&Model::last_time_updated,
                                                                     py::call_guard<py::gil_scoped_release>()),
                               "Timestamp of the latest absorbed point (-1 before any).")
        .def_property_readonly("average_interval", py::cpp_function(&Model::average_interval,
                                                                    py::call_guard<py::gil_scoped_release>()),
                               "Mean spacing of the absorbed timestamps (0.0 before the second point).")
        .def_property_readonly("kind", &Model::kind)
        .def_property_readonly("parameters", &model_parameters, "Fitted parameters, for inspection.")
        .def("serialize",
             [](const Model& self) {
                 // Declared outside the inner scope so that the bytes object can be built from it
                 // after the GIL has been taken back.
                 std::string bytes;
                 {
                     py::gil_scoped_release release;
                     bytes = self.serialize();
                 }
                 return py::bytes(bytes);
             })
        .def_static("deserialize", [](const py::bytes& b) { return std::shared_ptr<Model>(Model::deserialize(std::string(b))); })
        .def("__copy__", [](const Model& self) { return std::shared_ptr<Model>(self.clone()); },
             py::call_guard<py::gil_scoped_release>())
        .def("__deepcopy__", [](const Model& self, py::handle) { return std::shared_ptr<Model>(self.clone()); },
             py::call_guard<py::gil_scoped_release>())
        .def(py::pickle([](const Model& self) {
                            // The pickled state is a tuple holding one bytes object with the same
                            // content that serialize() returns.
                            std::string bytes;
                            {
                                py::gil_scoped_release release;
                                bytes = self.serialize();
                            }
                            return py::make_tuple(py::bytes(bytes));
                        },
                        [](const py::tuple& t) {
                            // Checked before t[0] is read, so that a state of another shape gives
                            // a clear error.
                            if (t.size() != 1) throw std::runtime_error("invalid state of a forecasting model");
                            return std::shared_ptr<Model>(Model::deserialize(t[0].cast<std::string>()));
                        }))
        .def("__repr__", [](const Model& self) {
            // Only C++ strings are built here, which is why the whole lambda can run under the
            // guard without the GIL.
            return "<forecasting model " + self.kind() + (self.is_initialized() ? ", initialised>" : ", untrained>");
        }, py::call_guard<py::gil_scoped_release>());
    // Pickle stores this module path with the class name and imports it again on loading, so the
    // module must expose the class under the name given above.
    model.attr("__module__") = kHome;

    m.def("holt_winters",
          [](bool multiplicative, std::int64_t season_length, std::int64_t training_size, bool compute_seasonality,
             double alpha, double beta, double gamma, std::int64_t error_history_length) {
              // The values are matched to the config by position, so this list must follow the
              // field order of HoltWintersConfig.
              HoltWintersConfig c{multiplicative, season_length, training_size, compute_seasonality, alpha, beta, gamma};
              auto model = std::make_shared<HoltWinters>(c);
              model->set_error_history(error_history_length);
              return std::shared_ptr<Model>(model);
          },
          py::arg("multiplicative"), py::arg("season_length"), py::arg("training_size"),
          py::arg("compute_seasonality") = false, py::arg("alpha") = -1.0, py::arg("beta") = -1.0,
          py::arg("gamma") = -1.0, py::arg("error_history_length") = 100);
    m.def("arima_max_order", &Arima::max_order);
    m.def("arima",
          [](std::int64_t p_min, std::int64_t p_max, std::int64_t d, std::int64_t q_min, std::int64_t q_max,
             std::int64_t min_training_data, bool force_model, bool with_mean, std::int64_t error_history_length) {
              // The order changes here: Python passes d between the p and q ranges, while the
              // config takes it after both. A call with p 0 to 2, d 1 and q 0 to 3 starts the
              // config as 0, 2, 0, 3, 1.
              auto model = std::make_shared<Arima>(
                  ArimaConfig{p_min, p_max, q_min, q_max, d, min_training_data, force_model, with_mean});
              model->set_error_history(error_history_length);
              return std::shared_ptr<Model>(model);
          },
          py::arg("p_min"), py::arg("p_max"), py::arg("d"), py::arg("q_min"), py::arg("q_max"),
          py::arg("min_training_data"), py::arg("force_model") = false, py::arg("with_mean") = true,
          py::arg("error_history_length") = 100);
    m.def("bats",
          [](std::int64_t training_size, bool box_cox, std::vector<std::int64_t> seasons) {
              BatsConfig c;
              c.training_size = training_size;
              c.box_cox = box_cox;
              // Has to be read before the vector is moved on the next line, since a moved-from
              // vector no longer has a dependable size. Passing no seasons is what asks for a
              // search.
              c.find_seasons = seasons.empty();
              c.seasons = std::move(seasons);
              return std::shared_ptr<Model>(std::make_shared<Bats>(c));
          },
          py::arg("training_size"), py::arg("box_cox"), py::arg("seasons") = std::vector<std::int64_t>{});
    m.def("auto",
          [](std::int64_t min_training_data, std::int64_t error_window) {
              // error_window is used twice: as a constructor argument and as the length of the
              // error history.
              auto model = std::make_shared<AutoForecaster>(min_training_data, error_window);
              model->set_error_history(error_window);
              return std::shared_ptr<Model>(model);
          },
          py::arg("min_training_data"), py::arg("error_window"));

    // Runs the recursions with the parameters and starting state given by the caller, without
    // fitting or keeping a model. The sum of squared errors is the return value, while the three
    // series come back through `path`.
    m.def("holt_winters_filter",
          [](const std::vector<double>& y, std::int64_t season_length, bool multiplicative, double alpha, double beta,
             double gamma, double l0, double b0, const std::vector<double>& s0) {
              HoltWinters::Path path;
              const double sse =
                  HoltWinters::filter(y, season_length, multiplicative, alpha, beta, gamma, l0, b0, s0, &path);
              return py::make_tuple(sse, py::array(py::cast(path.level)), py::array(py::cast(path.trend)),
                                    py::array(py::cast(path.season)));
          },
          py::arg("y"), py::arg("season_length"), py::arg("multiplicative"), py::arg("alpha"), py::arg("beta"),
          py::arg("gamma"), py::arg("initial_level"), py::arg("initial_trend"), py::arg("initial_seasons"),
          "One pass of the Holt-Winters recursions: (sum of squared errors, levels, trends, seasonal values).");
    m.def("box_cox_lambda", &box_cox_lambda, py::arg("y"),
          "Box-Cox lambda in [-2, 2] maximising the profile log-likelihood of positive values.");
    // Transforms each value on its own with one shared lambda; the result has the input's length,
    // and an empty input gives an empty array.
    m.def("box_cox", [](const std::vector<double>& y, double lambda) {
        std::vector<double> out(y.size());
        for (std::size_t i = 0; i < y.size(); ++i) out[i] = box_cox(y[i], lambda);
        return py::array(py::cast(out));
    }, py::arg("y"), py::arg("lambda_"));

    // The camel-case methods make the same calls as the snake-case ones. Pickling stores delta()
    // alone, and loading passes it to the constructor, so a further setting would have to be added
    // to both sides.
    auto selector = py::class_<SeasonSelector>(m, "SeasonSelector", "Season lengths from periodogram peaks.");
    selector.def(py::init<double>(), py::arg("sub_season_percent_delta") = 0.0)
        .def("get_season_length", [](const SeasonSelector& s, const py::object& y) { return s.season_length(to_doubles(y)); },
             py::arg("y"))
        .def("getSeasonLength", [](const SeasonSelector& s, const py::object& y) { return s.season_length(to_doubles(y)); })
        .def("get_multi_season_length",
             [](const SeasonSelector& s, std::int64_t num_seasons, const py::object& y) {
                 return s.multi_season_length(num_seasons, to_doubles(y));
             },
             py::arg("num_seasons"), py::arg("y"))
        .def("getMultiSeasonLength",
             [](const SeasonSelector& s, std::int64_t num_seasons, const py::object& y) {
                 return s.multi_season_length(num_seasons, to_doubles(y));
             })
        .def_property_readonly("sub_season_percent_delta", &SeasonSelector::delta)
        .def(py::pickle([](const SeasonSelector& s) { return py::make_tuple(s.delta()); },
                        [](const py::tuple& t) { return SeasonSelector(t[0].cast<double>()); }));
    selector.attr("__module__") = kHome;

    auto exo = py::class_<Arimax, std::shared_ptr<Arimax>>(m, "ExogenousModel",
                                                            "Regression on exogenous rows with autocorrelated errors.");
    // Kept in a variable because it is bound under two spellings. The Python inputs are converted
    // first, then the model is updated without the GIL.
    auto exo_update = [](Arimax& self, const py::object& y, const py::object& rows) {
        auto values = to_doubles(y);
        auto X = to_rows(rows);
        py::gil_scoped_release release;
        self.update(values, X);
    };
    auto exo_forecast = [](const Arimax& self, std::int64_t steps, const py::object& row) {
        // None becomes an empty vector, which stands for no future row.
        const auto future = row.is_none() ? std::vector<double>{} : to_doubles(row);
        py::gil_scoped_release release;  // another thread may hold the model's lock while it fits
        return self.forecast_ahead(steps, future);
    };
    exo.def(py::init([](const std::string& scheme, bool disable_difference, bool difference_all_data, bool diff_eta) {
                 ArimaxConfig c;
                 // The match is exact and case-sensitive; other text raises ValueError before a
                 // model is created.
                 if (scheme == "arimax") c.scheme = ArimaxScheme::Arimax;
                 else if (scheme == "arimax_palr") c.scheme = ArimaxScheme::Palr;
                 else if (scheme == "arimax_rsar") c.scheme = ArimaxScheme::Rsar;
                 else if (scheme == "arimax_rar") c.scheme = ArimaxScheme::Rar;
                 else if (scheme == "arimax_dmlr") c.scheme = ArimaxScheme::Dmlr;
                 else throw py::value_error("unknown exogenous scheme '" + scheme + "'");
                 c.disable_difference = disable_difference;
                 c.difference_all_data = difference_all_data;
                 c.diff_eta = diff_eta;
                 return std::make_shared<Arimax>(c);
             }),
             py::arg("scheme"), py::arg("disable_difference") = false, py::arg("difference_all_data") = false,
             py::arg("diff_eta") = false)
        .def("update_model", exo_update, py::arg("y"), py::arg("exogenous_variables") = py::none(),
             "Fits the model to the whole series `y`, with one exogenous row per value.")
        .def("updateModel", exo_update, py::arg("y"), py::arg("exogenous_variables") = py::none())
        .def("forecast_ahead", exo_forecast, py::arg("steps_ahead"), py::arg("exogenous_variables") = py::none(),
             "Forecast `steps_ahead` after the last value, the future exogenous row given.")
        .def("forecastAhead", exo_forecast, py::arg("steps_ahead"), py::arg("exogenous_variables") = py::none())
        .def("is_initialized", &Arimax::is_initialized, py::call_guard<py::gil_scoped_release>())
        .def("isInitialized", &Arimax::is_initialized, py::call_guard<py::gil_scoped_release>())
        .def("reset_model", &Arimax::reset, py::call_guard<py::gil_scoped_release>())
        .def("resetModel", &Arimax::reset, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("coefficients",
                               py::cpp_function(&Arimax::coefficients, py::call_guard<py::gil_scoped_release>()))
        .def_property_readonly("scheme", [](const Arimax& self) {
            // Indexed by the integer value of the enum, so the names must stay in the enum's order
            // and agree with the strings the constructor accepts. A new scheme needs an entry here
            // as well.
            static const char* names[] = {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"};
            return std::string(names[int(self.config().scheme)]);
        })
        .def(py::pickle([](const Arimax& self) {
                            std::string bytes;
                            {
                                py::gil_scoped_release release;
                                bytes = self.serialize();
                            }
                            return py::make_tuple(py::bytes(bytes));
                        },
                        [](const py::tuple& t) {
                            if (t.size() != 1) throw std::runtime_error("invalid state of an exogenous model");
                            // Deserialising yields an Arimax by value, which is moved into shared
                            // ownership to fit the class's holder.
                            return std::make_shared<Arimax>(Arimax::deserialize(t[0].cast<std::string>()));
                        }));
    exo.attr("__module__") = kHome;

    auto bounded = py::class_<BoundedDetector>(m, "BoundedAnomalyDetector",
                                               "Flags values outside a model's prediction interval.");
    // Takes the detector as const and judges against the model passed in, so the detector itself
    // cannot be altered through this form.
    auto judge_given = [](const BoundedDetector& d, const Model& model, std::int64_t timestamp, double value) {
        return d.is_anomaly(model, timestamp, value);
    };
    // Takes the detector as mutable, because this form also feeds the point to the detector's own
    // model.
    auto judge_own = [](BoundedDetector& d, std::int64_t timestamp, double value) {
        return d.is_anomaly(timestamp, value);
    };
    // Both forms of is_anomaly share one Python name and are told apart by their arguments: three
    // for a model passed in, two for the detector's own. The model defaults to None, which suits a
    // detector used only with models passed in.
    bounded.def(py::init<double, std::shared_ptr<Model>>(), py::arg("confidence"), py::arg("model") = nullptr)
        .def("is_anomaly", judge_given, py::arg("model"), py::arg("timestamp"), py::arg("value"),
             "Whether the value lies outside the model's interval (or is NaN); the model is not changed.")
        .def("is_anomaly", judge_own, py::arg("timestamp"), py::arg("value"),
             "Judges the point against the detector's own model, then feeds it to that model.")
        .def("isAnomaly", judge_given)
        .def("isAnomaly", judge_own)
        .def("reset_detector", &BoundedDetector::reset_detector)
        .def("resetDetector", &BoundedDetector::reset_detector)
        .def_property_readonly("confidence", &BoundedDetector::confidence)
        .def_property_readonly("model", &BoundedDetector::model)
        .def("toString", [](const BoundedDetector& d) {
            // std::to_string prints six decimals, so a confidence of 0.95 appears as 0.950000.
            return "BoundedAnomalyDetector(" + std::to_string(d.confidence()) + ")";
        })
        .def(py::pickle([](const BoundedDetector& d) { return py::make_tuple(py::bytes(d.serialize())); },
                        [](const py::tuple& t) {
                            if (t.size() != 1) throw std::runtime_error("invalid state of a point-wise detector");
                            return BoundedDetector::deserialize(t[0].cast<std::string>());
                        }));
    bounded.attr("__module__") = kHome;

    auto knn = py::class_<WindowedKnn>(m, "WindowedKnnAnomalyDetector", "k-nearest-window scoring of residual windows.");
    knn.def(py::init([](double confidence, std::int64_t k, std::int64_t min_windows, std::int64_t regular_interval,
                        std::int64_t window_size, std::int64_t history_length) {
                 // Filled by position: the argument order here must match the field order of the
                 // detector's config.
                 return WindowedKnn({confidence, k, min_windows, regular_interval, window_size, history_length});
             }),
             py::arg("confidence_interval"), py::arg("k_nearest_windows"), py::arg("min_windows"),
             py::arg("regular_interval"), py::arg("window_size"), py::arg("history_length"))
        .def_property_readonly("window_size", [](const WindowedKnn& w) { return w.config().window_size; })
        .def_property_readonly("regular_interval", [](const WindowedKnn& w) { return w.config().regular_interval; });
    knn.attr("__module__") = kHome;

    auto windowed = py::class_<WindowedResidualDetector>(m, "WindowedResidualAnomalyDetector",
                                                         "Updatable detector over a forecasting model's residuals.");
    // Bound under both spellings below. It takes the detector as mutable, since judging a point
    // also extends the model and the window history.
    auto is_anomaly = [](WindowedResidualDetector& d, std::int64_t timestamp, double value) {
        return d.is_anomaly(timestamp, value);
    };
    windowed
        .def(py::init([](std::int64_t regular_interval, std::int64_t window_size, std::shared_ptr<Model> model,
                         const WindowedKnn& knn) {
                 // The shared pointer is passed on without cloning the model at this point, while
                 // the scoring object arrives by const reference.
                 return WindowedResidualDetector(regular_interval, window_size, std::move(model), knn);
             }),
             py::arg("regular_interval"), py::arg("window_size"), py::arg("model"), py::arg("anomaly_detector"))
        .def("is_anomaly", is_anomaly, py::arg("timestamp"), py::arg("value"),
             "Judges the point, then feeds it to the model and the window history.")
        .def("isAnomaly", is_anomaly)
        .def("reset_detector", &WindowedResidualDetector::reset_detector)
        .def("resetDetector", &WindowedResidualDetector::reset_detector)
        .def_property_readonly("model", &WindowedResidualDetector::model)
        .def("toString", [](const WindowedResidualDetector& d) {
            // Names the kind of the underlying model; __str__ below builds the same text, so the
            // two should be changed together.
            return "WindowedResidualAnomalyDetector(" + d.model()->kind() + ")";
        })
        .def("__str__", [](const WindowedResidualDetector& d) {
            return "WindowedResidualAnomalyDetector(" + d.model()->kind() + ")";
        })
        .def(py::pickle([](const WindowedResidualDetector& d) { return py::make_tuple(py::bytes(d.serialize())); },
                        [](const py::tuple& t) {
                            if (t.size() != 1) throw std::runtime_error("invalid state of a windowed detector");
                            return WindowedResidualDetector::deserialize(t[0].cast<std::string>());
                        }));
    windowed.attr("__module__") = kHome;

    // Text forms for the engine connectors: base64 of the versioned binary form.
    m.def("serializeAlgorithm", [](const Arimax& a) { return b64encode(a.serialize()); }, py::arg("algorithm"));
    m.def("deserializeAlgorithm", [](const std::string& text) {
        return std::make_shared<Arimax>(Arimax::deserialize(b64decode(text)));
    }, py::arg("text"));
    m.def("serializeWindowedAnomalyDetector", [](const WindowedResidualDetector& d) { return b64encode(d.serialize()); },
          py::arg("detector"));
    // Invalid base64 already fails in b64decode, before the binary reader sees any data.
    m.def("deserializeWindowedAnomalyDetector", [](const std::string& text) {
        return WindowedResidualDetector::deserialize(b64decode(text));
    }, py::arg("text"));
    // Despite its name, this pair carries a BoundedDetector.
    m.def("serializeStuplor", [](const BoundedDetector& d) { return b64encode(d.serialize()); }, py::arg("detector"));
    m.def("deserializeStuplor", [](const std::string& text) { return BoundedDetector::deserialize(b64decode(text)); },
          py::arg("text"));
    m.def("serializeModel", [](const Model& model) { return b64encode(model.serialize()); }, py::arg("model"));
    // One reader serves the forecasting models: Model::deserialize returns a base pointer, which
    // becomes the shared ownership that the class expects.
    m.def("deserializeModel", [](const std::string& text) {
        return std::shared_ptr<Model>(Model::deserialize(b64decode(text)));
    }, py::arg("text"));
}
