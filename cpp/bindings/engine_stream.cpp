// Streams of the engine as seen from Python: stream objects with the engine's operations, the
// observation iterators, and native expressions. Host callbacks are objects with the engine-facing
// methods (`evaluate`, `interpolate`, `dump`, `reduce`, `apply`); native expressions run without the
// GIL. The pipeline runs with the GIL released and takes it for every host callback, so an
// exception raised in a callback reaches the caller of the operation that drives the stream.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bindings.hpp"
#include "divevi/engine/reducers.hpp"
#include "divevi/engine/stream.hpp"
#include "engine_values.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::engine;
using namespace divevi::engine::streaming;
using divevi::bindings::engine_to_py;
using divevi::bindings::engine_to_value;

// A Python object held by engine callbacks; the last owner releases it under the GIL.
struct Ref {
    // Takes over one reference; the callbacks hold the Ref through a shared_ptr, so copying a
    // callback copies only that pointer and needs no GIL.
    explicit Ref(py::object o) : obj(std::move(o)) {}
    ~Ref() {
        // The reference has to be dropped inside this body: members are destroyed after it, when
        // `gil` has already been given back. Emptying `obj` here leaves nothing to release at that
        // point.
        py::gil_scoped_acquire gil;
        obj = py::object();
    }
    py::object obj;
};

// Copies share one stream through `s`, so an operation applied to a copy acts on the same stream.
struct StreamBox {
    StreamPtr s;
    StreamBox() = default;
    explicit StreamBox(StreamPtr p) : s(std::move(p)) {}
    StreamBox(const StreamBox&) = default;
    StreamBox(StreamBox&&) = default;
    ~StreamBox() {
        // A moved-from box has a null `s` and skips this. A thread that does not hold the GIL must
        // not release it, so there the member's own destructor drops the pointer.
        if (s && PyGILState_Check()) {  // engine threads may wait for the GIL while the stream stops
            py::gil_scoped_release release;
            s.reset();
        }
    }
};

// The tree is const and shared: combining expressions builds new nodes over the operands' pointers
// and leaves the operands usable.
struct ExpressionBox {
    std::shared_ptr<const Expression> e;
};
// A type of its own, so that `filter_fn` and `Stream.filter` can tell it from a host object and
// still run the tree natively. Its `evaluate` gives a truth value, where that of an Expression
// gives the computed value.
struct ExpressionFilterBox {
    std::shared_ptr<const Expression> e;
};

// Several threads may draw from one iterator: what a pull resolved and the iterator has not handed
// out yet is used only under `lock`, which is never waited for with the GIL held.
struct IteratorBox {
    // The queue, the position and the mutex are behind shared pointers, so a copied box goes on
    // drawing from the same place under the same lock. `next` indexes the first item of `pending`
    // not yet handed out; when it equals the size, the batch is used up. `keyed` only chooses
    // whether pairs or bare observations are built, and is set by the method that made the
    // iterator, not by the stream.
    StreamPtr s;
    bool keyed;
    std::shared_ptr<Batch> pending = std::make_shared<Batch>();
    std::shared_ptr<std::size_t> next = std::make_shared<std::size_t>(0);
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

// None means no TRS; any other object that is not a TRS makes the cast throw.
std::optional<TRS> trs_arg(const py::handle& t) {
    if (t.is_none()) return std::nullopt;
    return t.cast<TRS>();
}

// Set when the interpreter exits (its exit hooks run): by then only daemon threads are left
// besides the exiting one, and a daemon thread that takes the GIL again during finalisation is
// ended under the engine's frames, which aborts the process. Such a thread parks instead: the
// process ends it when it exits.
std::atomic<bool> g_exiting{false};
// The thread running the exit hook, which must never park because it has to finish the shutdown.
// It is stored before `g_exiting`, so whoever sees the flag set also sees the right id.
std::atomic<std::thread::id> g_exit_thread{};

// Either returns at once or not at all. In a parked thread nothing after the call runs,
// destructors included, which is what keeps a `gil_scoped_release` further up from taking the GIL
// back.
void park_if_exiting() {
    if (!g_exiting.load() || std::this_thread::get_id() == g_exit_thread.load()) return;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// f() run with the GIL released; a thread that comes back while the interpreter exits parks
// before it would take the GIL again.
template <class F>
auto released(F&& f) {
    // `release` takes the GIL again in its destructor, so the result is kept in a local and the
    // exit check runs before the scope closes. `f` must therefore return a value; a void call does
    // not fit here.
    py::gil_scoped_release release;
    try {
        auto result = f();
        park_if_exiting();
        return result;
    } catch (...) {
        // Unwinding would destroy `release` and take the GIL, so the exception is caught first,
        // the check made, and only then is it thrown on.
        park_if_exiting();
        throw;
    }
}

// Handed to the engine's poll and run loops, which call it without the GIL. A nonzero result means
// that a Python signal handler raised, as Ctrl-C does with KeyboardInterrupt; the throw carries
// that exception out of the loop to the caller.
void check_signals() {
    park_if_exiting();
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// ---- callbacks ----------------------------------------------------------------------------------

MapFn map_fn(const py::object& f) {
    // An expression is unwrapped here, once, and its function never touches Python; anything else
    // is called through its `evaluate`.
    if (py::isinstance<ExpressionBox>(f)) {
        auto e = f.cast<const ExpressionBox&>().e;
        // Whether the expression is numeric is settled once, when the function is built, but the
        // kind of the value has to be tested on each call: a numeric expression may still meet a
        // null or a list, and those go through the general `evaluate`.
        if (e->numeric())
            return [e](const Value& v) {
                return v.kind() == Value::Kind::Double ? Value(e->number(v.as_double())) : e->evaluate(v);
            };
        return [e](const Value& v) { return e->evaluate(v); };
    }
    auto ref = std::make_shared<Ref>(f);
    return [ref](const Value& v) {
        // `gil` is declared first so that it outlives the temporary Python objects of the next
        // line, the converted argument and the answer.
        py::gil_scoped_acquire gil;
        return engine_to_value(ref->obj.attr("evaluate")(engine_to_py(v)));
    };
}

// For functions of two values, used by `mapWithKey` and the joins. An expression takes one value,
// so there is no native path here and the call goes through the host's `evaluate`.
BinaryFn binary_fn(const py::object& f) {
    auto ref = std::make_shared<Ref>(f);
    return [ref](const Value& a, const Value& b) {
        py::gil_scoped_acquire gil;
        return engine_to_value(ref->obj.attr("evaluate")(engine_to_py(a), engine_to_py(b)));
    };
}

// Same split as in `map_fn`: a logical expression gets a direct route for doubles, and every other
// case goes through `test`.
FilterFn expression_filter(std::shared_ptr<const Expression> e) {
    if (e->logical())
        return [e](const Value& v) { return v.kind() == Value::Kind::Double ? e->truth(v.as_double()) : e->test(v); };
    return [e](const Value& v) { return e->test(v); };
}

// `Stream.filter` hands expressions to the engine itself, so the two native branches here serve
// `intervalJoin` and `segmentByAnchor`.
FilterFn filter_fn(const py::object& f) {
    if (py::isinstance<ExpressionFilterBox>(f)) return expression_filter(f.cast<const ExpressionFilterBox&>().e);
    if (py::isinstance<ExpressionBox>(f)) return expression_filter(f.cast<const ExpressionBox&>().e);
    auto ref = std::make_shared<Ref>(f);
    return [ref](const Value& v) {
        py::gil_scoped_acquire gil;
        py::object answer = ref->obj.attr("evaluate")(engine_to_py(v));
        // Any Python object may be the answer, judged by its truth: None, 0 and an empty list
        // count as false, a nonempty string as true. If its `__bool__` raises, the result is -1
        // with the exception set, and that must be thrown rather than read as true.
        const int truth = PyObject_IsTrue(answer.ptr());
        if (truth < 0) throw py::error_already_set();
        return truth == 1;
    };
}

// Built on `map_fn`, so an expression works here as well and runs without the GIL.
ListFn list_fn(const py::object& f) {
    auto one = map_fn(f);
    return [one](const Value& v) {
        Value out = one(v);
        if (out.kind() == Value::Kind::List) return out.as_list();
        // A vector holds bare doubles, so each becomes a Value of its own: [1.5, 2.0] gives two
        // items. A null or a single number is not wrapped into a list but ends in the exception
        // below, a ValueError in Python.
        if (out.kind() == Value::Kind::Vector) {
            std::vector<Value> items;
            for (double x : out.as_vector()) items.emplace_back(x);
            return items;
        }
        throw std::invalid_argument("a flat map needs a list of values, not " + out.to_string());
    };
}

Interpolator interpolator_of(const py::object& f) {
    Interpolator in;
    // None gives a default-constructed Interpolator, with no host object behind it.
    if (f.is_none()) return in;
    // Negative sizes count as 0. Cast directly, -1 would become the largest size_t and ask for an
    // endless history.
    const auto size = [](const py::object& n) {
        const auto x = n.cast<std::int64_t>();
        return static_cast<std::size_t>(x < 0 ? 0 : x);
    };
    // Both sizes are read once, while the operation is being built and the GIL is held; a host
    // object that changes them later has no effect on the stream.
    in.history = size(f.attr("getHistorySize")());
    in.future = size(f.attr("getFutureSize")());
    auto ref = std::make_shared<Ref>(f);
    in.fn = [ref](const CollectionPtr& h, const CollectionPtr& fu, std::int64_t tick) {
        py::gil_scoped_acquire gil;
        return engine_to_value(ref->obj.attr("interpolate")(engine_to_py(Value::of(h)), engine_to_py(Value::of(fu)), tick));
    };
    return in;
}

// The engine's own numeric reducer that a host reducer object stands for (its `_native` name).
std::optional<NumericReducer> native_reducer(const py::object& r) {
    // The default makes the attribute optional. A missing one, one that is not a string, or a name
    // not listed below all mean that the host object does the reducing.
    const py::object kind = py::getattr(r, "_native", py::none());
    if (!py::isinstance<py::str>(kind)) return std::nullopt;
    const auto name = kind.cast<std::string>();
    if (name == "average") return NumericReducer::Average;
    if (name == "standardDeviation") return NumericReducer::StandardDeviation;
    return std::nullopt;
}

ReducerFn reducer_fn(const py::object& r) {
    auto ref = std::make_shared<Ref>(r);
    // Built in every case, since it is also the fallback of the native path; the lambda below
    // keeps its own copy and with it the Python object.
    auto host = [ref](const CollectionPtr& c) {
        py::gil_scoped_acquire gil;
        return engine_to_value(ref->obj.attr("reduce")(engine_to_py(Value::of(c))));
    };
    // The engine's own numeric reducers run natively over collections of numbers; any other
    // collection (and any other reducer) is reduced by the host object.
    const auto reducer = native_reducer(r);
    if (!reducer) return host;
    // The choice is made per collection: `reduce_numbers` gives no value for a collection it
    // cannot handle, so one stream may reduce some groups natively and others through the host.
    return [reducer = *reducer, host](const CollectionPtr& c) {
        if (const auto value = reduce_numbers(reducer, *c)) return Value(*value);
        return host(c);
    };
}

// ---- reading --------------------------------------------------------------------------------------

Reader reader_of(const py::object& reader, bool keyed) {
    auto ref = std::make_shared<Ref>(reader);
    Reader r;
    // Runs once per read and turns host messages into engine items. A None from `read` is an empty
    // batch, not the end of the stream, which is reported by `finished`.
    r.read = [ref, keyed]() {
        py::gil_scoped_acquire gil;
        Batch out;
        py::object messages = ref->obj.attr("read")();
        if (messages.is_none()) return out;
        for (auto message : messages) {
            py::object parsed = ref->obj.attr("parse")(message);
            // `parse` may return None to skip a message without failing the read.
            if (parsed.is_none()) continue;
            Value v = engine_to_value(parsed);
            Value key;
            if (keyed) {
                if (v.kind() != Value::Kind::Pair) throw py::type_error("a keyed stream reader must give engine pairs of key and observation");
                // The key is taken before `v` is replaced, because the pair that owns it goes away
                // with the old value. In an unkeyed stream `key` stays a default Value.
                key = v.as_pair().left;
                v = v.as_pair().right;
            }
            // Tested after the unwrapping, so it also covers the observation inside a pair, and
            // `as_observation` is reached only for that kind.
            if (v.kind() != Value::Kind::Observation) throw py::type_error("a stream reader must give engine observations");
            const auto& o = *v.as_observation();
            out.push_back(Item{std::move(key), o.tick, o.value});
        }
        return out;
    };
    r.finished = [ref]() {
        py::gil_scoped_acquire gil;
        // Converted by truth, so a host may return something other than a bool; the conversion
        // throws if asking for the truth fails.
        return py::bool_(ref->obj.attr("isFinished")()).cast<bool>();
    };
    return r;
}

// The items as an engine series (or multi-series of a keyed stream); the grouping runs without the GIL.
py::object answer(const Stream& s, Batch items) {
    py::module_ engine = py::module_::import("divevi_ro_zera._native").attr("engine");
    if (s.keyed()) {
        std::vector<std::pair<Value, CollectionPtr>> groups;
        {
            py::gil_scoped_release release;
            groups = by_key(std::move(items), s.trs());
        }
        // The Python objects are built only after the inner scope has closed and the GIL is held
        // again.
        py::dict by;
        for (auto& [key, c] : groups) by[engine_to_py(key)] = engine_to_py(Value::of(c));
        return engine.attr("MultiTimeSeries")(by);
    }
    CollectionPtr c;
    {
        py::gil_scoped_release release;
        c = collection_of(std::move(items), s.trs());
    }
    py::object trs = s.trs() ? py::cast(*s.trs()) : py::none();
    return engine.attr("TimeSeries").attr("fromObservations")(engine_to_py(Value::of(c)), trs);
}

// Looked up on every call and not kept in a C++ static, so no reference outlives the interpreter.
py::object optional_class() {
    return py::module_::import("divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages").attr("Optional");
}

// `check_signals` goes along so that a poll waiting for data can still be interrupted from the
// keyboard.
Batch poll_released(Stream& s, std::int64_t interval) {
    return released([&] { return poll(s, interval, check_signals); });
}

// poll() answered as an engine series (or multi-series); a stream that hands out columns builds
// its collections from them directly, without an engine value per observation.
py::object poll_answer(Stream& s, std::int64_t interval) {
    // Both routes give Python the same kind of object; only the way the collections are built
    // differs.
    if (!s.by_columns()) return answer(s, poll_released(s, interval));
    auto groups = released([&] { return poll_columns(s, interval, check_signals); });
    py::module_ engine = py::module_::import("divevi_ro_zera._native").attr("engine");
    if (s.keyed()) {
        py::dict by;
        for (auto& [key, c] : groups) by[engine_to_py(key)] = engine_to_py(Value::of(c));
        return engine.attr("MultiTimeSeries")(by);
    }
    py::object trs = s.trs() ? py::cast(*s.trs()) : py::none();
    // Reads the first group without a test, so this relies on `poll_columns` giving at least one
    // group for an unkeyed stream.
    return engine.attr("TimeSeries").attr("fromObservations")(engine_to_py(Value::of(groups.front().second)), trs);
}

// Loops until it has an item, the stream ends or a signal handler raises. Waiting items are taken
// with the GIL held; for a new pull the GIL is released and the lock waited for.
py::object iterator_next(IteratorBox& it) {
    // A copy of the item: building its Python objects may let another thread draw from the iterator.
    std::optional<Item> item;
    // To be called only while `hold` owns the lock. With three items pending and `next` at 1 it
    // copies the second and moves `next` to 2; with `next` at 3 it leaves `item` empty and returns
    // false.
    const auto take = [&] {
        if (*it.next < it.pending->size()) item = (*it.pending)[(*it.next)++];
        return item.has_value();
    };
    for (;;) {
        bool done = false;
        // Only tried, never waited for: the owner may be inside a pull whose host callback needs
        // the GIL held here, and each would then wait for the other. A failed try goes on to the
        // wait below, without the GIL.
        std::unique_lock<std::mutex> hold(*it.lock, std::try_to_lock);
        if (hold.owns_lock() && take()) break;
        // The lock is taken again below, and locking a unique_lock that already owns its mutex
        // throws.
        if (hold.owns_lock()) hold.unlock();
        {
            py::gil_scoped_release release;
            hold.lock();
            // Looked at again because another thread may have pulled a batch between the two
            // locks; pulling at once would overwrite its items.
            if (!take()) {
                // The counter tells an idle source from a busy one. If an empty pull still read
                // observations, the next pull follows immediately; if nothing was read, the thread
                // pauses first so that it does not spin.
                const std::uint64_t before = observations_read();
                auto [got, finished] = it.s->pull();
                // Replacing `pending` loses nothing, since `take` has just found it used up.
                // `finished` is ignored beside a nonempty batch: its items are handed out first,
                // and the end is noticed by a later pull that comes back empty.
                if (!got.empty()) {
                    *it.pending = std::move(got);
                    *it.next = 0;
                    take();
                } else {
                    done = finished;
                    if (!done && observations_read() == before) pause(0);
                }
            }
            // `hold` outlives this block, so without the explicit unlock the mutex would stay
            // taken while this thread waits to get the GIL back.
            hold.unlock();
        }
        // Comes before the signal check, so an item already drawn is returned and not lost to an
        // interrupt.
        if (item) break;
        if (done) throw py::stop_iteration();
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    py::module_ engine = py::module_::import("divevi_ro_zera._native").attr("engine");
    py::object observation = engine.attr("Observation")(item->tick, engine_to_py(item->value));
    if (!it.keyed) return observation;
    return engine.attr("Pair")(engine_to_py(item->key), observation);
}

// Lets plain Python values stand as operands: in `e + 1` the 1 becomes a constant node, while an
// expression is shared as it is.
std::shared_ptr<const Expression> expression_of(const py::handle& h) {
    if (py::isinstance<ExpressionBox>(h)) return h.cast<const ExpressionBox&>().e;
    return Expression::constant(engine_to_value(h));
}

ExpressionBox binary(Expression::Op op, const ExpressionBox& a, const py::object& b) {
    return ExpressionBox{Expression::binary(op, a.e, expression_of(b))};
}

// The reflected form, with the operands swapped back. For `10 - e` Python calls `e.__rsub__(10)`,
// and the node must be Sub(10, e), not Sub(e, 10).
ExpressionBox rbinary(Expression::Op op, const ExpressionBox& a, const py::object& b) {
    return ExpressionBox{Expression::binary(op, expression_of(b), a.e)};
}

}  // namespace

DIVEVI_BIND(engine, "The native time-series engine.") {
    using Op = Expression::Op;
    // The operators only build trees; nothing is computed until `evaluate` or a stream runs them.
    // Equality is offered as `eq` and `ne`, so `==` between two Expression objects remains
    // Python's identity comparison and gives a bool, not a node. Reflected comparisons are not
    // needed, as Python turns `5 < e` into `e > 5`.
    py::class_<ExpressionBox>(m, "Expression", "A native expression over one value; combine with + - * / < <= > >= & | ~.")
        .def_static("id", [] { return ExpressionBox{Expression::id()}; })
        .def_static("element", [](const py::object& key) { return ExpressionBox{Expression::element(engine_to_value(key))}; })
        .def_static("constant", [](const py::object& v) { return ExpressionBox{Expression::constant(engine_to_value(v))}; })
        .def("evaluate", [](const ExpressionBox& e, const py::object& v) { return engine_to_py(e.e->evaluate(engine_to_value(v))); })
        .def("__add__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Add, a, b); })
        .def("__radd__", [](const ExpressionBox& a, const py::object& b) { return rbinary(Op::Add, a, b); })
        .def("__sub__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Sub, a, b); })
        .def("__rsub__", [](const ExpressionBox& a, const py::object& b) { return rbinary(Op::Sub, a, b); })
        .def("__mul__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Mul, a, b); })
        .def("__rmul__", [](const ExpressionBox& a, const py::object& b) { return rbinary(Op::Mul, a, b); })
        .def("__truediv__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Div, a, b); })
        .def("__rtruediv__", [](const ExpressionBox& a, const py::object& b) { return rbinary(Op::Div, a, b); })
        .def("__lt__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Lt, a, b); })
        .def("__le__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Le, a, b); })
        .def("__gt__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Gt, a, b); })
        .def("__ge__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Ge, a, b); })
        .def("eq", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Eq, a, b); })
        .def("ne", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Ne, a, b); })
        .def("__and__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::And, a, b); })
        .def("__or__", [](const ExpressionBox& a, const py::object& b) { return binary(Op::Or, a, b); })
        .def("__invert__", [](const ExpressionBox& a) { return ExpressionBox{Expression::unary(Op::Not, a.e)}; })
        .def("__neg__", [](const ExpressionBox& a) { return ExpressionBox{Expression::unary(Op::Neg, a.e)}; })
        .def("__abs__", [](const ExpressionBox& a) { return ExpressionBox{Expression::unary(Op::Abs, a.e)}; })
        .def("__getitem__", [](const ExpressionBox& a, const py::object& key) {
            // Recognises the bare identity by its printed form, so changing what `to_string` gives
            // for it would break indexing. `id()["a"]` equals `element("a")`, while a second
            // index, as in `id()["a"]["b"]`, raises.
            if (a.e->to_string() != "id()") throw py::type_error("only id() can be indexed");
            return ExpressionBox{Expression::element(engine_to_value(key))};
        })
        .def("__repr__", [](const ExpressionBox& e) { return e.e->to_string(); });

    py::class_<ExpressionFilterBox>(m, "ExpressionFilter", "An engine filter made from an expression.")
        .def("evaluate", [](const ExpressionFilterBox& f, const py::object& v) { return f.e->test(engine_to_value(v)); })
        .def("__repr__", [](const ExpressionFilterBox& f) { return "filter" + f.e->to_string(); });
    m.def("toFilterFunction", [](const py::object& expression) {
        // Only an Expression is accepted; a filter that was already made from one is refused too.
        if (!py::isinstance<ExpressionBox>(expression))
            throw py::type_error("a filter needs a function or an engine expression, not " +
                                 py::str(py::type::of(expression).attr("__name__")).cast<std::string>());
        return ExpressionFilterBox{expression.cast<const ExpressionBox&>().e};
    }, "The engine filter of an expression: its truth value.");

    // `__iter__` returns the object itself, so two loops over one iterator share its position and
    // the second continues where the first stopped.
    py::class_<IteratorBox>(m, "ObservationIterator", "Single observations (or pairs of key and observation) of a stream.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &iterator_next)
        .def("next", &iterator_next);

    // Operations return a new Stream over the engine's result. Their host objects are wrapped
    // here, with the GIL held, and called later as data flows, so an error inside a callback shows
    // up in the driving call and not where the operation was added.
    py::class_<StreamBox>(m, "Stream", "A series, or keyed series, in motion.")
        .def_static("fromReader", [](const py::object& reader, bool keyed, const py::object& trs) {
            return StreamBox{from_reader(reader_of(reader, keyed), keyed, trs_arg(trs))};
        }, py::arg("reader"), py::arg("keyed"), py::arg("trs") = py::none())
        .def_static("fromCollection", [](const py::object& collection, const py::object& key, bool keyed, std::size_t block) {
            Value c = engine_to_value(collection);
            // The check must come before `as_collection`, which is meant for this kind only.
            if (c.kind() != Value::Kind::Collection) throw py::type_error("a stream of a collection needs an engine observation collection");
            return StreamBox{from_collection(c.as_collection(), engine_to_value(key), keyed, block)};
        }, py::arg("collection"), py::arg("key") = py::none(), py::arg("keyed") = false, py::arg("block") = 16384,
           "A finite stream replaying a collection, `block` observations per step, under one key.")
        .def("isKeyed", [](const StreamBox& b) { return b.s->keyed(); })
        .def("getTRS", [](const StreamBox& b) { return b.s->trs(); })
        .def("isDone", [](const StreamBox& b) { return b.s->done(); }, py::call_guard<py::gil_scoped_release>(),
             "Whether the stream is exhausted (waits for a pull under way in another thread, without the GIL).")
        .def("poll", [](const StreamBox& b, std::int64_t interval) { return poll_answer(*b.s, interval); })
        .def("poll", [](const StreamBox& b) { return poll_answer(*b.s, -1); })
        .def("peek", [](const StreamBox& b) {
            // Declared outside the block because the items are gathered without the GIL but turned
            // into Python objects after it is back.
            Batch items;
            {
                py::gil_scoped_release release;
                b.s->advance();
                items = b.s->resolved();
            }
            py::object optional = optional_class();
            if (items.empty()) return optional.attr("empty")();
            return optional.attr("of")(answer(*b.s, items));
        })
        .def("run", [](const StreamBox& b) {
            // `released` needs a result to return and `run` is used here for its effect alone, so
            // the GIL is released directly.
            py::gil_scoped_release release;
            run(*b.s, check_signals);
        })
        .def("toObservationStream", [](const StreamBox& b) { return IteratorBox{b.s, false}; })
        .def("toMultiObservationStream", [](const StreamBox& b) { return IteratorBox{b.s, true}; })
        .def("addSink", [](const StreamBox& b, const py::object& sink) {
            auto ref = std::make_shared<Ref>(sink);
            // Read once while the sink is attached, so the callback captures a bool and needs no
            // pointer back to the stream.
            const bool keyed = b.s->keyed();
            return StreamBox{add_sink(b.s, [ref, keyed](const std::vector<std::pair<Value, CollectionPtr>>& groups) {
                py::gil_scoped_acquire gil;
                if (keyed) {
                    py::dict by;
                    for (const auto& [key, c] : groups) by[engine_to_py(key)] = engine_to_py(Value::of(c));
                    ref->obj.attr("dump")(by);
                } else {
                    // An unkeyed sink gets the bare collection of the first group and relies on
                    // there being one; a keyed sink gets a dict of key to collection.
                    ref->obj.attr("dump")(engine_to_py(Value::of(groups.front().second)));
                }
            })};
        })
        .def("withTRS", [](const StreamBox& b, const TRS& trs) { return StreamBox{with_trs(b.s, trs)}; })
        .def("map", [](const StreamBox& b, const py::object& f) {
            // The tree itself goes to the engine instead of a function wrapped around it; only
            // host objects go through `map_fn`.
            if (py::isinstance<ExpressionBox>(f)) return StreamBox{map(b.s, f.cast<const ExpressionBox&>().e)};
            return StreamBox{map(b.s, map_fn(f))};
        })
        .def("mapWithKey", [](const StreamBox& b, const py::object& f) { return StreamBox{map_with_key(b.s, binary_fn(f))}; })
        .def("flatMap", [](const StreamBox& b, const py::object& f) { return StreamBox{flat_map(b.s, list_fn(f))}; })
        .def("filter", [](const StreamBox& b, const py::object& f) {
            if (py::isinstance<ExpressionBox>(f)) return StreamBox{filter(b.s, f.cast<const ExpressionBox&>().e)};
            if (py::isinstance<ExpressionFilterBox>(f)) return StreamBox{filter(b.s, f.cast<const ExpressionFilterBox&>().e)};
            return StreamBox{filter(b.s, filter_fn(f))};
        })
        .def("resample", [](const StreamBox& b, std::int64_t periodicity, const py::object& in) {
            return StreamBox{resample(b.s, periodicity, interpolator_of(in))};
        })
        .def("fillna", [](const StreamBox& b, const py::object& in, const py::object& null_value) {
            FilterFn is_null;
            // Without a marker only nulls are filled. With one, say -1, both nulls and values
            // equal to -1 are filled. The marker is converted once, so neither test needs the GIL
            // while the stream runs.
            if (null_value.is_none()) {
                is_null = [](const Value& v) { return v.is_null(); };
            } else {
                const Value marker = engine_to_value(null_value);
                is_null = [marker](const Value& v) { return v.is_null() || v == marker; };
            }
            return StreamBox{fillna(b.s, interpolator_of(in), std::move(is_null))};
        }, py::arg("interpolator"), py::arg("null_value") = py::none())
        .def("segment", [](const StreamBox& b, std::int64_t window, std::int64_t step) { return StreamBox{segment(b.s, window, step)}; },
             py::arg("window"), py::arg("step") = 1)
        .def("transform", [](const StreamBox& b, const py::object& reducer) {
            // A dict asks for several reducers at once, each result under its name. Every entry
            // goes through `reducer_fn`, so the known numeric ones still run natively where the
            // collection allows it.
            if (py::isinstance<py::dict>(reducer)) {
                std::vector<std::pair<Value, ReducerFn>> named;
                for (auto [name, r] : py::reinterpret_borrow<py::dict>(reducer))
                    named.emplace_back(engine_to_value(name), reducer_fn(py::reinterpret_borrow<py::object>(r)));
                return StreamBox{reduce(b.s, std::move(named))};
            }
            // The engine is told which numeric reducer this is and also gets the callable, which
            // can fall back to the host object.
            if (const auto native = native_reducer(reducer)) return StreamBox{reduce(b.s, *native, reducer_fn(reducer))};
            return StreamBox{reduce(b.s, reducer_fn(reducer))};
        })
        .def("transformSegments", [](const StreamBox& b, const py::object& transform) {
            auto ref = std::make_shared<Ref>(transform);
            return StreamBox{transform_segments(b.s, [ref](const CollectionPtr& c) {
                py::gil_scoped_acquire gil;
                Value out = engine_to_value(ref->obj.attr("apply")(engine_to_py(Value::of(c))));
                // The result replaces a segment, so a plain value or None from `apply` is refused
                // here, in the callback, and not further down the pipeline.
                if (out.kind() != Value::Kind::Collection) throw py::type_error("a segment transform must give an observation collection");
                return out.as_collection();
            })};
        })
        .def("partition", [](const StreamBox& b, std::int64_t n, std::int64_t interval) { return StreamBox{partition(b.s, n, interval)}; })
        .def("innerJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f) {
            // The last two arguments are the interpolators of the left and the right side, in the
            // order `fullJoin` passes them. An inner join uses neither, the left joins set only
            // the right one, and the right joins only the left one.
            return StreamBox{join(a.s, r.s, JoinKind::Inner, binary_fn(f), {}, {})};
        })
        .def("leftJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f, const py::object& in) {
            return StreamBox{join(a.s, r.s, JoinKind::Left, binary_fn(f), {}, interpolator_of(in))};
        })
        .def("rightJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f, const py::object& in) {
            return StreamBox{join(a.s, r.s, JoinKind::Right, binary_fn(f), interpolator_of(in), {})};
        })
        .def("leftOuterJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f, const py::object& in) {
            return StreamBox{join(a.s, r.s, JoinKind::LeftOuter, binary_fn(f), {}, interpolator_of(in))};
        })
        .def("rightOuterJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f, const py::object& in) {
            return StreamBox{join(a.s, r.s, JoinKind::RightOuter, binary_fn(f), interpolator_of(in), {})};
        })
        .def("fullJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f, const py::object& il, const py::object& ir) {
            return StreamBox{join(a.s, r.s, JoinKind::Full, binary_fn(f), interpolator_of(il), interpolator_of(ir))};
        })
        .def("intervalJoin", [](const StreamBox& a, const StreamBox& r, const py::object& f, std::int64_t ld, std::int64_t rd) {
            // The predicate goes through `filter_fn`, so an expression works here and runs without
            // the GIL.
            return StreamBox{interval_join(a.s, r.s, filter_fn(f), ld, rd)};
        });

    // Engine threads end before the interpreter does: a thread still waiting for the GIL when the
    // interpreter finalises would be ended under it.
    m.def("stopThreads", [](double patience_seconds) { stop_engine_threads(patience_seconds); },
          py::arg("patience_seconds") = 5.0, py::call_guard<py::gil_scoped_release>(),
          "Stops the threads of every partitioned stream; their streams then count as exhausted.");
    // The id goes in first, then the flag, and the threads are stopped last, so a thread that
    // wakes up because of the stop already finds the flag set. `stopThreads` does not touch the
    // flag, so calling it by hand parks nobody. The guard releases the GIL so that threads waiting
    // for it can finish.
    m.def("_stopThreadsAtExit", [] {
        g_exit_thread = std::this_thread::get_id();
        g_exiting = true;
        stop_engine_threads(5.0);
    }, py::call_guard<py::gil_scoped_release>());
    // Exit hooks run in reverse order of registration, so those registered after this import run
    // first and can still use streams.
    py::module_::import("atexit").attr("register")(m.attr("_stopThreadsAtExit"));

    m.def("segmentByTime", [](const StreamBox& b, std::int64_t window, std::int64_t step) {
        return StreamBox{segment_by_time(b.s, window, step)};
    });
    m.def("segmentByAnchor", [](const StreamBox& b, const py::object& f, std::int64_t ld, std::int64_t rd) {
        // The anchor predicate may be a host object, an expression or an engine filter, as
        // `filter_fn` takes all three.
        return StreamBox{segment_by_anchor(b.s, filter_fn(f), ld, rd)};
    });
    // `seconds` counts from midnight UTC, so 34200 is 09:30. With a factor of 3 and a mean gap of
    // 10 ticks, a gap of 31 starts a new segment and one of 30 does not.
    m.def("segmentByClockTime", [](const StreamBox& b, std::int64_t min_sample_size, std::vector<std::int64_t> seconds, double factor) {
        return StreamBox{segment_by_clock_time(b.s, min_sample_size, std::move(seconds), factor)};
    }, "Segments cut at clock times (seconds of the day, UTC) and at gaps above factor times the mean gap.");
}
