// Engine operations of series factories, time reference systems, segment series and series
// writers. Callbacks are objects with an `evaluate` method, called with the GIL held; an exception
// they raise reaches the caller of the operation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bindings.hpp"
#include "divevi/engine/factory.hpp"
#include "divevi/engine/io_writer.hpp"
#include "divevi/engine/segment_ops.hpp"
#include "divevi/engine/series.hpp"
#include "divevi/engine/trs_text.hpp"
#include "engine_values.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::engine;
using divevi::bindings::engine_to_py;
using divevi::bindings::engine_to_value;

// A Python object kept by engine state; released under the GIL.
std::shared_ptr<py::object> keep(py::object o) {
    // The last copy of the pointer may be dropped on a thread that does not hold the GIL. Deleting
    // a py::object lowers a Python reference count, so the deleter takes the GIL itself first.
    return std::shared_ptr<py::object>(new py::object(std::move(o)), [](py::object* p) {
        py::gil_scoped_acquire gil;
        delete p;
    });
}

std::shared_ptr<const ObservationCollection> collection_arg(const py::handle& h) {
    const Value v = engine_to_value(h);
    // The kind is tested before as_collection, so a wrong argument ends in a TypeError. The shared
    // pointer returned lets callers keep the collection alive while the engine works on a plain
    // reference to it.
    if (v.kind() != Value::Kind::Collection) throw py::type_error("expected an engine observation collection");
    return v.as_collection();
}

std::shared_ptr<const MultiSeries> multi_arg(const py::handle& h) {
    const Value v = engine_to_value(h);
    if (v.kind() != Value::Kind::Multi) throw py::type_error("expected an engine multi-series");
    return v.as_multi();
}

py::object multi_out(std::shared_ptr<const MultiSeries> m) { return engine_to_py(Value::of(std::move(m))); }
py::object collection_out(std::shared_ptr<const ObservationCollection> c) { return engine_to_py(Value::of(std::move(c))); }

SegmentMapFn map_fn(const py::object& f) {
    // The lambda owns a reference to f, so both calling it and copying it need the GIL. Operations
    // that receive such a callback must therefore not release the GIL around the engine call.
    return [f](const Value& tick, const Value& segment) {
        return engine_to_value(f.attr("evaluate")(engine_to_py(tick), engine_to_py(segment)));
    };
}

SegmentKeyFn key_fn(const py::object& f) {
    return [f](const Value& segment) { return engine_to_value(f.attr("evaluate")(engine_to_py(segment))); };
}

SegmentKeepFn keep_fn(const py::object& f) {
    // py::bool_ applies Python truth testing, so evaluate need not return a real bool: 0, None or
    // an empty list count as false, and a non-empty string counts as true.
    return [f](const Value& segment) { return py::bool_(f.attr("evaluate")(engine_to_py(segment))).cast<bool>(); };
}

// The segment's value under an annotation entry: an engine reducer (`reduce(collection)`) or an
// engine function of one argument (`evaluate(segment)`). Anything else is refused before any work.
SegmentReduceFn reduce_fn(const py::object& key, const py::object& f) {
    // reduce is looked for first, so an object that has both methods is used as a reducer and its
    // evaluate is ignored.
    if (py::hasattr(f, "reduce")) {
        // The bound method is fetched once and captured, so it is not looked up again for each
        // segment, and replacing the attribute on f later does not affect this annotator.
        py::object reduce = f.attr("reduce");
        return [reduce](const Value& segment) { return engine_to_value(reduce(engine_to_py(segment))); };
    }
    if (py::hasattr(f, "evaluate")) {
        py::object evaluate = f.attr("evaluate");
        return [evaluate](const Value& segment) { return engine_to_value(evaluate(engine_to_py(segment))); };
    }
    throw py::type_error("the annotation " + py::repr(key).cast<std::string>() +
                         " needs an engine reducer (reduce) or an engine function (evaluate), not " +
                         py::repr(f).cast<std::string>());
}

// The entries of an annotation map (a dict, or any mapping with items()), in its order.
std::vector<SegmentAnnotator> annotators_of(const py::object& annotations) {
    std::vector<SegmentAnnotator> out;
    // None stands for no annotations and gives an empty list, which lets the transform bindings
    // use it as their default.
    if (annotations.is_none()) return out;
    if (!py::hasattr(annotations, "items")) throw py::type_error("an annotation map must be a mapping of key to reducer");
    for (auto item : annotations.attr("items")()) {
        auto kv = py::reinterpret_borrow<py::tuple>(item);
        // Both the key conversion and the reducer check happen here, so one bad entry raises
        // before the engine has touched a segment.
        out.push_back(SegmentAnnotator{engine_to_value(kv[0]), reduce_fn(kv[0], kv[1])});
    }
    return out;
}

// A segment's new observations: `transform.apply(segment)`.
SegmentTransformFn transform_fn(const py::object& transform) {
    // Checked when the callback is built, so an unsuitable transform is refused even if the series
    // has no segments.
    if (!py::hasattr(transform, "apply"))
        throw py::type_error("a segment transform needs apply(collection), not " + py::repr(transform).cast<std::string>());
    py::object apply = transform.attr("apply");
    return [apply](const Value& segment) {
        py::object result = apply(engine_to_py(segment));
        const Value v = engine_to_value(result);
        // What apply returns is known only once it runs, so this check is made for each segment.
        // The Python result is kept in its own variable because the error message shows its repr.
        if (v.kind() != Value::Kind::Collection)
            throw py::type_error("a segment transform must give an engine observation collection, not " +
                                 py::repr(result).cast<std::string>());
        return v.as_collection();
    };
}

// The value encoder handed to a write format: evaluate(value) gives the writer's text of it.
struct ValueEncoder {
    // Shared ownership: a write format may store the encoder and call it after the
    // TimeSeriesWriter object that made it is gone.
    std::shared_ptr<const SeriesWriter> writer;
};

// The state behind a Python TimeSeriesWriter. The writer is held by shared pointer so that save
// can hand a ValueEncoder the same writer instead of a copy.
struct WriterBox {
    std::shared_ptr<SeriesWriter> w;
    std::shared_ptr<py::object> encoder;  // keeps the host encoder alive with the writer
};

}  // namespace

// Operations that take Python callbacks hold the GIL for the whole call. multiFromObservations and
// segmentByRegression release it around the engine work, after their Python arguments have been
// turned into engine values.
DIVEVI_BIND(engine, "The time-series engine.") {
    m.def(
        "parseDateTime",
        [](const std::string& text) {
            const ZonedInstant z = parse_date_time(text);
            return py::make_tuple(z.epoch_us, z.offset_seconds);
        },
        py::arg("text"),
        "(epoch microseconds, UTC offset in seconds) of a text yyyy-MM-ddTHH:mm:ss.SSSSSS with an optional "
        "offset Z, +hh:mm, +hhmm or +hh (none: UTC). ValueError when the text does not match.");

    m.def(
        "multiFromObservations",
        [](const py::iterable& pairs) {
            // The iterable is drained into C++ values first, because iterating and converting need
            // the GIL while the grouping below runs without it.
            std::vector<std::pair<Value, Observation>> keyed;
            for (auto item : pairs) {
                const Value pair = engine_to_value(item);
                // The order of the two tests matters: as_pair is reached only when the value is
                // known to be a pair. One unsuitable item fails the whole call and no partial
                // result is returned.
                if (pair.kind() != Value::Kind::Pair || pair.as_pair().right.kind() != Value::Kind::Observation)
                    throw py::type_error("expected engine pairs of a key and an engine observation");
                keyed.emplace_back(pair.as_pair().left, *pair.as_pair().right.as_observation());
            }
            std::shared_ptr<const MultiSeries> multi;
            {
                py::gil_scoped_release release;
                multi = multi_from_observations(keyed);
            }
            return multi_out(std::move(multi));
        },
        py::arg("pairs"),
        "One series per distinct key of the engine pairs (key, observation), keys in the order of their first pair.");
    m.def(
        "tickGaps",
        [](const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& ticks) -> py::object {
            // The argument type has already forced contiguous int64 data, converting other input
            // where needed, so data() and size() describe the whole series once the array is known
            // to have one dimension.
            if (ticks.ndim() != 1) throw py::value_error("ticks must be one-dimensional");
            // Read with the GIL held: the array may be the caller's own, which another thread could change.
            return divevi::bindings::tick_gaps_to_py(tick_gaps(ticks.data(), static_cast<std::size_t>(ticks.size())));
        },
        py::arg("ticks"),
        "(smallest, largest) difference of consecutive ticks as given, exact, in one pass; None below two ticks.");
    m.def(
        "segmentByRegression",
        [](const py::object& series, double max_error, std::int64_t skip, bool relative) {
            // Taken while the GIL is held. This local pointer keeps the collection alive during
            // the stretch without the GIL, even if other Python code drops the series.
            const auto c = collection_arg(series);
            std::shared_ptr<const ObservationCollection> out;
            try {
                // Declared inside the try block on purpose: when the engine throws, unwinding
                // destroys this object and takes the GIL back before a handler runs, and the
                // handlers need the GIL to raise Python errors.
                py::gil_scoped_release release;
                out = regression_segments(*c, RegressionSegmentation{max_error, skip, relative});
            } catch (const std::invalid_argument& e) {
                throw py::value_error(e.what());
            } catch (const std::domain_error& e) {
                // Without this handler pybind11 would turn a domain_error into a ValueError.
                // Catching it here lets callers tell a TypeError from the ValueError used for
                // invalid_argument.
                throw py::type_error(e.what());
            }
            return collection_out(std::move(out));
        },
        py::arg("series"), py::arg("max_error"), py::arg("skip"), py::arg("use_relative"),
        "The series cut into pieces that a least-squares line fits within max_error (root mean squared "
        "residual, relative to the piece's value range with use_relative), each grown skip observations at a "
        "time: a series of segments, each at its first tick.");
    m.def(
        "mapSegments",
        [](const py::object& series, const py::object& f) { return collection_out(map_segments(*collection_arg(series), map_fn(f))); },
        py::arg("series"), py::arg("function"),
        "Each segment replaced by function.evaluate(tick, segment) (a segment, or a collection that takes the "
        "bounds of the segment it replaces).");
    m.def(
        "flattenSegments",
        [](const py::object& series, const py::object& key) {
            const auto c = collection_arg(series);
            // A null key function selects grouping by each segment's tick, with no Python callback
            // involved.
            if (key.is_none()) return multi_out(flatten_segments(*c, nullptr));
            // The engine receives a pointer to this local, so it has to stay in scope until
            // flatten_segments returns.
            const SegmentKeyFn k = key_fn(key);
            return multi_out(flatten_segments(*c, &k));
        },
        py::arg("series"), py::arg("key_function") = py::none(),
        "The observations of the segments by key: each segment under its tick, or under key_function.evaluate"
        "(segment) with the segments of one key merged.");
    m.def(
        "annotateSegments",
        [](const py::object& series, const py::object& key, const py::object& reducer) {
            const auto c = collection_arg(series);
            // The single annotation is passed as a list of one. Its key and reducer are converted
            // before annotate_segments starts, so an unusable reducer raises before any segment is
            // visited.
            return collection_out(annotate_segments(*c, {SegmentAnnotator{engine_to_value(key), reduce_fn(key, reducer)}}));
        },
        py::arg("series"), py::arg("key"), py::arg("reducer"),
        "Each segment annotated with key -> reducer.reduce(segment) (or function.evaluate(segment)).");
    m.def(
        "transformSegments",
        [](const py::object& series, const py::object& transform, const py::object& annotations) {
            const auto c = collection_arg(series);
            // Built before the annotations are read, so when both arguments are unsuitable the
            // error about the transform is the one raised.
            const auto t = transform_fn(transform);
            return collection_out(transform_segments(*c, t, annotators_of(annotations)));
        },
        py::arg("series"), py::arg("transform"), py::arg("annotations") = py::none(),
        "Each segment replaced by transform.apply(segment), keeping its bounds and annotations; each entry "
        "key -> reducer of the annotation map is annotated with the reducer's value over the segment before "
        "the transform.");
    m.def(
        "annotateKeyedSegments",
        [](const py::object& multi, const py::object& key, const py::object& reducer) {
            const auto ms = multi_arg(multi);
            return multi_out(annotate_keyed_segments(*ms, {SegmentAnnotator{engine_to_value(key), reduce_fn(key, reducer)}}));
        },
        py::arg("multi"), py::arg("key"), py::arg("reducer"), "annotateSegments over every series of a keyed collection.");
    m.def(
        "transformKeyedSegments",
        [](const py::object& multi, const py::object& transform, const py::object& annotations) {
            const auto ms = multi_arg(multi);
            const auto t = transform_fn(transform);
            return multi_out(transform_keyed_segments(*ms, t, annotators_of(annotations)));
        },
        py::arg("multi"), py::arg("transform"), py::arg("annotations") = py::none(),
        "transformSegments over every series of a keyed collection.");
    m.def(
        "filterKeyedSegments",
        [](const py::object& multi, const py::object& f) { return multi_out(filter_keyed_segments(*multi_arg(multi), keep_fn(f))); },
        py::arg("multi"), py::arg("function"), "The segments that function.evaluate(segment) accepts, by key.");
    m.def(
        "mapKeyedSegments",
        [](const py::object& multi, const py::object& f) { return multi_out(map_keyed_segments(*multi_arg(multi), map_fn(f))); },
        py::arg("multi"), py::arg("function"), "mapSegments over every series of a keyed collection of segments.");
    m.def(
        "flattenKeyedSegments",
        [](const py::object& multi, const py::object& key) {
            const auto ms = multi_arg(multi);
            // With no key function the series keep their own keys; otherwise the key is combined
            // with what the callback gives for each segment.
            if (key.is_none()) return multi_out(flatten_keyed_segments(*ms, nullptr));
            const SegmentKeyFn k = key_fn(key);
            return multi_out(flatten_keyed_segments(*ms, &k));
        },
        py::arg("multi"), py::arg("key_function") = py::none(),
        "The observations of the segments of each key under that key, or under the pair (key, "
        "key_function.evaluate(segment)).");

    py::class_<ValueEncoder>(m, "ValueEncoder", "The text a writer writes for a value.")
        .def("evaluate", [](const ValueEncoder& e, const py::object& v) { return e.writer->encode(engine_to_value(v)); },
             py::arg("value"));

    py::class_<WriterBox>(m, "TimeSeriesWriter", "Writes observations with options and a value encoder.")
        .def(py::init([](const py::object& observations) {
                 // The encoder pointer starts out null and is set by encodeValue.
                 return WriterBox{std::make_shared<SeriesWriter>(collection_arg(observations)), nullptr};
             }),
             py::arg("observations"))
        .def(
            "encodeValue",
            [](WriterBox& b, const py::object& f) {
                // One holder is shared by the box and the lambda. The lambda captures the shared
                // pointer and not the py::object, so copying it changes no Python reference count.
                auto held = keep(f);
                b.encoder = held;
                b.w->encode_value([held](const Value& v) {
                    py::object text = held->attr("evaluate")(engine_to_py(v));
                    // py::str applies Python's str(), so an encoder may return something other
                    // than text: a result of 1.5 is written as "1.5".
                    return py::str(text).cast<std::string>();
                });
                return py::none();
            },
            py::arg("encoder"), "Values are written as the text encoder.evaluate(value) gives.")
        .def(
            "option",
            [](WriterBox& b, const py::object& key, const py::object& value) {
                b.w->option(engine_to_value(key), engine_to_value(value));
                return py::none();
            },
            py::arg("key"), py::arg("value"))
        .def("getOptions",
             [](const WriterBox& b) {
                 py::dict out;
                 // A new dict is built on every call, so adding or removing entries in it does not
                 // alter the writer's options. Keys must convert to hashable Python objects.
                 for (const auto& [k, v] : b.w->options()) out[engine_to_py(k)] = engine_to_py(v);
                 return out;
             })
        .def("getObservations", [](const WriterBox& b) { return collection_out(b.w->observations()); })
        .def("csvText", [](const WriterBox& b) { return b.w->csv_text(); })
        .def(
            "csv", [](const WriterBox& b, const std::string& path) { b.w->csv(path); return py::none(); },
            py::arg("path"), "Writes timestamp,value lines (options 'header', 'delimiter').")
        .def(
            "objectFile",
            [m](const WriterBox& b, const std::string& path) {
                // serialize is looked up on the module when objectFile is called, so it need not
                // be registered before this class. A result that is not bytes raises a TypeError
                // here.
                const py::bytes data = m.attr("serialize")(collection_out(b.w->observations()));
                // The string is built with the length of the bytes object, so zero bytes inside
                // the data are kept.
                write_file(path, std::string(data));
                return py::none();
            },
            py::arg("path"), "Writes the observations in the engine's binary form (read back with deserialize).")
        .def(
            "save",
            [](const WriterBox& b, const py::object& write_format) {
                // Shares the writer with the box, so the format encodes values just as this writer
                // does, including an encoder set through encodeValue.
                ValueEncoder encoder{b.w};
                py::dict options;
                for (const auto& [k, v] : b.w->options()) options[engine_to_py(k)] = engine_to_py(v);
                // py::cast copies the encoder into a Python object of its own, so the format can
                // keep it after this local is gone. Whatever write returns is dropped, while an
                // exception from it reaches the caller.
                write_format.attr("write")(collection_out(b.w->observations()), py::cast(encoder), options);
                return py::none();
            },
            py::arg("write_format"), "Calls write_format.write(observations, encode_value, options).");
}

namespace divevi::bindings {

namespace {
// An exact Python integer of a difference of two ticks (up to 65 bits).
py::object wide_int(divevi::engine::WideTick v) {
    using divevi::engine::WideTick;
    // The common case: a value within the int64 range converts directly. The comparison is made in
    // the wide type, before any narrowing.
    if (v >= WideTick(INT64_MIN) && v <= WideTick(INT64_MAX)) return py::int_(static_cast<std::int64_t>(v));
    constexpr std::int64_t half = std::int64_t{1} << 32;
    // Splits v into two parts that each fit int64, then joins them with Python integers, which
    // cannot overflow. For ticks INT64_MIN and INT64_MAX the gap is 2^64 - 1, so q and r are both
    // 2^32 - 1, and q * 2^32 + r gives 2^64 - 1 again.
    const auto q = static_cast<std::int64_t>(v / half), r = static_cast<std::int64_t>(v % half);
    return py::int_(q) * py::int_(half) + py::int_(r);
}
}  // namespace

// An empty optional becomes None. The two gaps are converted separately, so one may take the
// direct path in wide_int while the other needs the split.
py::object tick_gaps_to_py(const std::optional<divevi::engine::TickGaps>& gaps) {
    if (!gaps) return py::none();
    return py::make_tuple(wide_int(gaps->smallest), wide_int(gaps->largest));
}

}  // namespace divevi::bindings
