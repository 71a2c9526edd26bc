// The time-series engine as seen from Python: engine objects, the observation builder,
// bound series from host arrays, multi-series and the binary form of every engine value.
//
// Host objects that the engine carries (values it cannot represent itself, callbacks) are
// held with their reference count managed under the GIL. Callbacks are objects with an
// `evaluate` method; the engine releases the GIL while it works and takes it back for every
// call, so an exception raised in a callback reaches the caller of the engine operation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "bindings.hpp"
#include "divevi/engine/factory.hpp"
#include "divevi/engine/serialize.hpp"
#include "divevi/engine/series.hpp"
#include "divevi/engine/tasks.hpp"
#include "divevi/engine/trs.hpp"
#include "divevi/engine/unbound.hpp"
#include "divevi/engine/value.hpp"
#include "divevi/memory/huge_pages.hpp"
#include "engine_values.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::engine;
using divevi::memory::large_copy;

// ---- boxes: the Python classes of engine objects ------------------------------------------

struct ObservationBox {
    // Shared and const: copies of the box point to the same observation, and no Python method
    // changes it.
    std::shared_ptr<const Observation> o;
};
// Keeps the whole Value rather than two halves, so the pair goes back into the engine as it is.
// left and right call as_pair, so the value has to be of that kind.
struct PairBox {
    Value pair;  // kind Pair
};
// Base of the Python classes for collections. The virtual destructor makes the type polymorphic,
// so a SegmentBox can be destroyed through a CollectionBox pointer.
struct CollectionBox {
    std::shared_ptr<const ObservationCollection> c;
    virtual ~CollectionBox() = default;
};
// Adds no data, just a Python class of its own. Its c must point to a Segment: start, end and the
// annotation methods static_cast to Segment without a test.
struct SegmentBox final : CollectionBox {};
struct MultiBox {
    std::shared_ptr<const MultiSeries> m;
};
// The builder's vectors are read without the GIL by result(), so every use takes its lock; the
// lock is never held while waiting for the GIL.
struct BuilderBox {
    ObservationBuilder b;
    // std::mutex can be neither copied nor moved, while newBuilder returns the box by value;
    // holding the mutex by pointer keeps the box movable.
    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
};

// A host object carried by the engine; released under the GIL.
class PyHost final : public HostObject {
public:
    explicit PyHost(py::object o) : obj_(std::move(o)) {}
    // The last owner may be an engine thread without the GIL, and dropping a Python reference
    // needs it. The object is reset inside the body because obj_ itself is destroyed after gil has
    // been given back; by then it is empty and there is nothing left to decrement.
    ~PyHost() override {
        py::gil_scoped_acquire gil;
        obj_ = py::object();
    }
    std::string text() const override {
        // str() can run Python code of the object, and an exception raised there leaves as
        // error_already_set.
        py::gil_scoped_acquire gil;
        return py::str(obj_).cast<std::string>();
    }
    const void* identity() const override { return obj_.ptr(); }
    // The cheap tests come first: another kind of host object is unequal, and the same Python
    // object is equal, both without taking the GIL. Two different objects are then compared with
    // Python's ==.
    bool equals(const HostObject& other) const override {
        const auto* o = dynamic_cast<const PyHost*>(&other);
        if (!o) return false;
        if (o == this || o->obj_.ptr() == obj_.ptr()) return true;
        py::gil_scoped_acquire gil;
        try {
            return obj_.equal(o->obj_);
        } catch (py::error_already_set&) {
            // A comparison that raises counts as unequal. Two numpy arrays with several elements
            // are an example: their == gives an array, which has no single truth value.
            return false;
        }
    }
    const py::object& object() const { return obj_; }

private:
    py::object obj_;
};

// Writes host objects as pickles and reads them back. Both directions take the GIL themselves,
// because serialize and deserialize run with it released.
class PickleCodec final : public HostCodec {
public:
    std::string encode(const HostObject& h) const override {
        py::gil_scoped_acquire gil;
        // The cast holds as long as the host objects in the engine are PyHost, the type to_value
        // wraps them in. The 4 is the pickle protocol.
        py::bytes b = py::module_::import("pickle").attr("dumps")(static_cast<const PyHost&>(h).object(), 4);
        // Copies the bytes into a std::string while the GIL is held, so the result refers to no
        // Python memory.
        return std::string(b);
    }
    std::shared_ptr<const HostObject> decode(std::string_view bytes) const override {
        py::gil_scoped_acquire gil;
        py::object o = py::module_::import("pickle").attr("loads")(py::bytes(bytes.data(), bytes.size()));
        return std::make_shared<const PyHost>(std::move(o));
    }
};

// Holds no state, so one instance can serve every call; passing a null pointer in its place
// switches host objects off.
const PickleCodec kPickle;

// ---- conversions -----------------------------------------------------------------------------

Value to_value(py::handle h);

// Builds the Python form of a value, recursing into lists and maps. The GIL must be held. Lists,
// dicts and arrays are fresh copies, while observations, collections and multi-series become boxes
// that share the engine's object.
py::object to_py(const Value& v) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::Null: return py::none();
        case K::Bool: return py::bool_(v.as_bool());
        case K::Int: return py::int_(v.as_int());
        case K::Double: return py::float_(v.as_double());
        case K::Text: return py::str(v.as_text());
        case K::List: {
            py::list out;
            for (const auto& x : v.as_list()) out.append(to_py(x));
            return out;
        }
        case K::Map: {
            py::dict out;
            // The key must be hashable in Python: a list or vector key makes the assignment raise
            // TypeError.
            for (const auto& [k, x] : v.as_map()) out[to_py(k)] = to_py(x);
            return out;
        }
        case K::Pair: return py::cast(PairBox{v});
        case K::Vector: {
            const auto& xs = v.as_vector();
            py::array_t<double> a(static_cast<py::ssize_t>(xs.size()));
            // memcpy must not get the null pointer that data() may return for an empty vector.
            if (!xs.empty()) std::memcpy(a.mutable_data(), xs.data(), xs.size() * sizeof(double));
            return a;
        }
        case K::Observation: return py::cast(ObservationBox{v.as_observation()});
        case K::Collection: {
            // Picks the Python class at run time, so a segment keeps its bounds and annotations in
            // Python even though it is held through a plain collection pointer.
            if (v.as_collection()->is_segment()) {
                SegmentBox s;
                s.c = v.as_collection();
                return py::cast(std::move(s));
            }
            CollectionBox c;
            c.c = v.as_collection();
            return py::cast(std::move(c));
        }
        case K::Multi: return py::cast(MultiBox{v.as_multi()});
        // Gives back the very object that was put in, not a copy; the cast relies on the host
        // being a PyHost.
        case K::Host: return static_cast<const PyHost&>(*v.as_host()).object();
    }
    // None of the kinds listed above gets here; the line gives the function a result on every
    // path.
    return py::none();
}

// Host lists and dicts become engine lists and maps, at most kMaxNesting levels deep; a list or
// dict met again inside itself is refused rather than followed for ever.
class HostConversion {
public:
    // The order of the tests matters where types overlap, and a value that matches none of them is
    // carried as a host object. Tuples and sets end there, since lists and dicts are the only host
    // containers that are followed.
    Value operator()(py::handle h) {
        if (h.is_none()) return Value();
        // Must precede the int test, because Python's bool is a subclass of int and True would
        // become 1.
        if (PyBool_Check(h.ptr())) return Value(h.ptr() == Py_True);
        if (PyLong_Check(h.ptr())) {
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
            if (overflow == 0) return Value(static_cast<std::int64_t>(x));
            // Ints beyond 64 bits keep their value as host objects: 2**63 - 1 becomes an engine
            // int, 2**63 does not.
            return Value::host(std::make_shared<const PyHost>(py::reinterpret_borrow<py::object>(h)));
        }
        // Subclasses match as well, so numpy.float64 is taken here, while numpy.float32 waits for
        // the numpy tests below.
        if (PyFloat_Check(h.ptr())) return Value(PyFloat_AsDouble(h.ptr()));
        if (PyUnicode_Check(h.ptr())) return Value(h.cast<std::string>());
        if (py::isinstance<ObservationBox>(h)) return Value::of(h.cast<const ObservationBox&>().o);
        if (py::isinstance<PairBox>(h)) return h.cast<const PairBox&>().pair;
        // Segments match too, as their class derives from the collection's. The pointer is passed
        // on, so the value stays a segment.
        if (py::isinstance<CollectionBox>(h)) return Value::of(h.cast<const CollectionBox&>().c);
        if (py::isinstance<MultiBox>(h)) return Value::of(h.cast<const MultiBox&>().m);
        if (PyList_Check(h.ptr())) {
            // Lives until the list is done, nested items included, and takes the list off path_
            // again even when an item throws.
            const Enter enter(*this, h);
            ValueList items;
            items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(h.ptr())));
            for (auto x : py::reinterpret_borrow<py::list>(h)) items.push_back((*this)(x));
            return Value::list(std::move(items));
        }
        if (PyDict_Check(h.ptr())) {
            const Enter enter(*this, h);
            MapEntries entries;
            for (auto [k, x] : py::reinterpret_borrow<py::dict>(h)) {
                // The key is converted in its own statement, so it comes before the value; the
                // order of evaluation among function arguments is not fixed.
                Value key = (*this)(k);
                entries.emplace_back(std::move(key), (*this)(x));
            }
            return Value::map(std::move(entries));
        }
        // numpy scalars and one-dimensional numeric arrays
        static const auto* np = new py::object(py::module_::import("numpy"));  // lives as long as the interpreter
        // numpy's bool derives neither from Python's bool nor from numpy.integer, so it needs a
        // test of its own.
        if (py::isinstance(h, np->attr("bool_"))) return Value(h.cast<bool>());
        if (py::isinstance(h, np->attr("integer"))) return Value(h.cast<std::int64_t>());
        if (py::isinstance(h, np->attr("floating"))) return Value(h.cast<double>());
        if (py::isinstance<py::array>(h)) {
            auto a = py::reinterpret_borrow<py::array>(h);
            const char kind = a.dtype().kind();
            // Arrays with one axis of real numbers become vectors of doubles; others, such as
            // two-dimensional or boolean arrays, stay host objects.
            if (a.ndim() == 1 && (kind == 'f' || kind == 'i' || kind == 'u')) {
                auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
                return Value::vector(std::vector<double>(d.data(), d.data() + d.size()));
            }
        }
        return Value::host(std::make_shared<const PyHost>(py::reinterpret_borrow<py::object>(h)));
    }

private:
    // One container on the path from the outermost value to the one being converted.
    class Enter {
    public:
        // Throws before the push, so a refused container leaves path_ as it was. The destructor
        // does not run after a throwing constructor and so pops nothing that was not pushed.
        Enter(HostConversion& c, py::handle h) : c_(c) {
            const char* kind = PyList_Check(h.ptr()) ? "list" : "dict";
            // Compares by address with the containers still open, not with all seen so far. With a
            // = [1], the list [a, a] is accepted, because a is popped before it is met again,
            // while a list appended to itself is refused.
            if (std::find(c.path_.begin(), c.path_.end(), h.ptr()) != c.path_.end())
                throw py::value_error(std::string("a ") + kind + " that contains itself cannot become an engine value");
            // path_ holds the enclosing containers, so kMaxNesting levels pass and one more is
            // refused. This also bounds the recursion.
            if (c.path_.size() >= static_cast<std::size_t>(kMaxNesting))
                throw py::value_error("a value nested more than " + std::to_string(kMaxNesting) +
                                      " levels deep cannot become an engine value");
            c.path_.push_back(h.ptr());
        }
        ~Enter() { c_.path_.pop_back(); }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

    private:
        HostConversion& c_;
    };
    // The containers now open, outermost first, as borrowed pointers.
    std::vector<PyObject*> path_;
};

// A new converter per call starts with an empty path, so depth counts from the value passed in.
// The GIL must be held.
Value to_value(py::handle h) { return HostConversion()(h); }

// A Python object shared by engine callbacks: copies cost no reference count, and the last
// owner releases it under the GIL.
struct PyRef {
    explicit PyRef(py::object o) : obj(std::move(o)) {}
    // Same order as in PyHost: the reference is dropped inside the body while gil is alive, as the
    // member itself is destroyed after it.
    ~PyRef() {
        py::gil_scoped_acquire gil;
        obj = py::object();
    }
    py::object obj;
};

// Calls `f.evaluate(*args)` with the GIL held.
py::object call_evaluate(const py::object& f, const Value& arg) {
    // A thread that already holds the GIL may take it again, so callers can hold it, and have to
    // if they use the returned object.
    py::gil_scoped_acquire gil;
    return f.attr("evaluate")(to_py(arg));
}

// ---- host arrays to columns ----------------------------------------------------------------

// A copy of the ticks, with their gaps as given, read in one pass (with the GIL held: the array
// may be the caller's own).
CopiedTicks ticks_from(const py::handle& h) {
    // forcecast truncates float ticks to integers; a conversion that fails gives a null array,
    // reported below as TypeError.
    auto a = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(h);
    if (!a) throw py::type_error("time ticks must be an array of integers");
    if (a.ndim() != 1) throw py::value_error("time ticks must be one-dimensional");
    return copy_ticks(a.data(), static_cast<std::size_t>(a.size()));
}

// Chooses the column type from dtype and shape: one-dimensional floats become doubles, integers
// become int64, a two-dimensional table becomes one vector per row, and the rest becomes general
// values. rows is merely a reservation hint here; the caller compares the real size with the
// number of ticks.
Column column_from(const py::handle& h, std::size_t rows) {
    py::array a = py::array::ensure(h);
    if (!a) throw py::type_error("values must be an array");
    const char kind = a.dtype().kind();
    if (a.ndim() == 1 && kind == 'f') {
        auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
        return large_copy(d.data(), static_cast<std::size_t>(d.size()));
    }
    // uint64 is left out because values from 2**63 on do not fit int64. Such an array takes the
    // general path, where to_value turns entries that fit into ints and larger ones into host
    // objects.
    if (a.ndim() == 1 && (kind == 'i' || (kind == 'u' && a.itemsize() < 8))) {
        auto d = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
        return large_copy(d.data(), static_cast<std::size_t>(d.size()));
    }
    // A 3 x 4 array is stored as width 4 and 12 doubles in a row. Width 0 is excluded, since the
    // flat data would then be empty whatever the number of rows.
    if (a.ndim() == 2 && (kind == 'f' || kind == 'i' || kind == 'u') && a.shape(1) > 0) {
        auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
        return VectorColumn{static_cast<std::size_t>(a.shape(1)), large_copy(d.data(), static_cast<std::size_t>(d.size()))};
    }
    if (a.ndim() == 0) throw py::value_error("values must be an array with one entry per tick");
    // Anything else: one general value per row (booleans, texts, objects, ragged rows).
    std::vector<Value> values;
    values.reserve(rows);
    // tolist turns numpy scalars into Python ones and inner rows into lists, so a two-dimensional
    // boolean array gives one list value per row.
    py::sequence seq = a.attr("tolist")();
    if (a.ndim() == 1 && kind == 'O') seq = py::list(a);  // keep the objects themselves
    for (auto x : seq) values.push_back(to_value(x));
    return values;
}

// None means no TRS. The cast reads a Python object, so call this before releasing the GIL.
std::optional<TRS> trs_arg(const py::object& t) {
    if (t.is_none()) return std::nullopt;
    return t.cast<TRS>();
}

// Accepts segments too, and shares the collection rather than copying it.
std::shared_ptr<const ObservationCollection> collection_of(const py::handle& h) {
    if (py::isinstance<CollectionBox>(h)) return h.cast<const CollectionBox&>().c;
    throw py::type_error("expected an engine observation collection");
}

// Goes through to_py so that a segment comes out as a Segment and not as the base class.
py::object box(std::shared_ptr<const ObservationCollection> c) { return to_py(Value::of(std::move(c))); }

// The collection over copies of the arrays, and the gaps of the ticks as given.
CollectionOfArrays collection_of_host_arrays(const py::object& ticks, const py::object& values, const py::object& trs) {
    // What reads Python objects comes first, under the GIL; after that t, col and the_trs are C++
    // values that can be moved into the engine without it.
    CopiedTicks t = ticks_from(ticks);
    const std::size_t n = t.ticks.size();
    Column col = column_from(values, n);
    // Checked after both conversions, as the finished column tells its number of rows: a 3 x 2
    // array counts as three values, not six.
    if (column_size(col) != n)
        throw py::value_error("an observation collection needs as many values as ticks (" +
                              std::to_string(column_size(col)) + " values, " + std::to_string(n) + " ticks)");
    std::optional<TRS> the_trs = trs_arg(trs);
    // Host objects in col may be released during the build, which works because PyHost takes the
    // GIL itself.
    py::gil_scoped_release release;
    return collection_of_arrays(std::move(t), std::move(col), std::move(the_trs));
}

py::object from_host_arrays(const py::object& ticks, const py::object& values, const py::object& trs) {
    return box(collection_of_host_arrays(ticks, values, trs).collection);
}

py::tuple from_host_arrays_with_gaps(const py::object& ticks, const py::object& values, const py::object& trs) {
    // Moving the collection out leaves the gaps in made untouched, so the order in which the two
    // tuple arguments are evaluated does not matter.
    CollectionOfArrays made = collection_of_host_arrays(ticks, values, trs);
    return py::make_tuple(box(std::move(made.collection)), divevi::bindings::tick_gaps_to_py(made.gaps));
}

// Goes the other way from column_from: numeric columns become arrays of their own element type,
// vector columns two-dimensional arrays, and general values object arrays. The array is a copy, so
// assigning to its entries in Python leaves the collection unchanged.
py::object values_array(const ObservationCollection& c) {
    return std::visit(
        [&c](const auto& col) -> py::object {
            using T = std::decay_t<decltype(col)>;
            if constexpr (std::is_same_v<T, std::vector<double>> || std::is_same_v<T, std::vector<std::int64_t>>) {
                using E = typename T::value_type;
                py::array_t<E> a(static_cast<py::ssize_t>(col.size()));
                if (!col.empty()) std::memcpy(a.mutable_data(), col.data(), col.size() * sizeof(E));
                return a;
            } else if constexpr (std::is_same_v<T, VectorColumn>) {
                // The rows come from column_size, since col.data counts single numbers: 3 rows of
                // width 2 are 6 doubles.
                const auto rows = static_cast<py::ssize_t>(column_size(c.column()));
                py::array_t<double> a({rows, static_cast<py::ssize_t>(col.width)});
                if (!col.data.empty()) std::memcpy(a.mutable_data(), col.data.data(), col.data.size() * sizeof(double));
                return a;
            } else {
                py::array a(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(col.size())});
                auto* data = static_cast<PyObject**>(a.mutable_data());
                for (std::size_t i = 0; i < col.size(); ++i) {
                    py::object o = to_py(col[i]);
                    // The slot is null or owns a reference to what numpy put there, hence the X
                    // form of the decrement; release then hands over the new object's reference.
                    // The array is therefore valid after each step, even if a later to_py throws.
                    Py_XDECREF(data[i]);
                    data[i] = o.release().ptr();
                }
                return a;
            }
        },
        c.column());
}

// Without `host_objects`, a value holding a host object is neither written nor read: writing raises
// TypeError, reading raises ValueError, and nothing is ever unpickled.
py::bytes serialize_py(const py::handle& obj, bool host_objects = true) {
    // Converted while the GIL is held. The engine then writes without it, and kPickle takes it
    // back for a host object.
    const Value v = to_value(obj);
    std::string bytes;
    try {
        py::gil_scoped_release release;
        bytes = serialize(v, host_objects ? &kPickle : nullptr);
    } catch (const NestingError& e) {
        // Nesting that goes too deep is a ValueError, other refusals are TypeErrors. Handlers are
        // tried in order, so keep NestingError ahead of FormatError.
        throw py::value_error(e.what());
    } catch (const FormatError& e) {
        throw py::type_error(e.what());
    }
    return py::bytes(bytes);
}

py::object deserialize_py(const py::bytes& data, bool host_objects) {
    // Copies the bytes, so that decoding without the GIL reads no Python memory.
    std::string bytes = data;
    Value v;
    try {
        py::gil_scoped_release release;
        v = deserialize(bytes, host_objects ? &kPickle : nullptr);
    } catch (const FormatError& e) {
        throw py::value_error(e.what());
    }
    return to_py(v);
}

// Holds the series by value. map, filter and withTRS take the box as const and return a new one,
// so a series can be the start of several chains.
struct SeriesBox {
    UnboundSeries s;
};

// Lets a reader's start() and end() answer None.
std::optional<std::int64_t> tick_or_none(const py::object& o) {
    if (o.is_none()) return std::nullopt;
    return o.cast<std::int64_t>();
}

// A source that asks a host reader (an object with read, start and end), under the GIL.
std::shared_ptr<const SeriesSource> reader_source(const py::object& reader) {
    // Shared by both functions below: copying them costs no Python reference count, and the reader
    // lives until the last copy goes.
    auto ref = std::make_shared<PyRef>(reader);
    auto read = [ref](std::int64_t start, std::int64_t end, bool inclusive) {
        // Declared first so that it is destroyed last: the iterator and its items have to be
        // released before the GIL is.
        py::gil_scoped_acquire gil;
        std::vector<Observation> out;
        for (auto item : ref->obj.attr("read")(start, end, inclusive)) {
            if (!py::isinstance<ObservationBox>(item))
                throw py::type_error("a series reader must give engine observations, not " +
                                     std::string(py::str(py::type::of(item).attr("__name__"))));
            // Copies the observation out of its box, so the result does not depend on the Python
            // item.
            out.push_back(*item.cast<const ObservationBox&>().o);
        }
        return out;
    };
    auto bounds = [ref]() -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        py::gil_scoped_acquire gil;
        auto first = tick_or_none(ref->obj.attr("start")());
        auto last = tick_or_none(ref->obj.attr("end")());
        // One missing end is enough to report no bounds: start() giving 3 and end() giving None is
        // nullopt.
        if (!first || !last) return std::nullopt;
        return std::make_pair(*first, *last);
    };
    return std::make_shared<const ReaderSource>(std::move(read), std::move(bounds));
}

UnboundSeries::MapFn map_callback(const py::object& f) {
    auto ref = std::make_shared<PyRef>(f);
    // Takes the GIL around the whole expression, not just the call: call_evaluate gives back its
    // own hold on return, while the Python result still has to be converted and released.
    return [ref](const Value& v) {
        py::gil_scoped_acquire gil;
        return to_value(call_evaluate(ref->obj, v));
    };
}

UnboundSeries::FilterFn filter_callback(const py::object& f) {
    auto ref = std::make_shared<PyRef>(f);
    return [ref](const Value& v) {
        py::gil_scoped_acquire gil;
        // Uses Python's truth value, so evaluate need not return a bool: 0, None and an empty list
        // drop the observation, 1 keeps it.
        return py::bool_(call_evaluate(ref->obj, v)).cast<bool>();
    };
}

// The state is a one-element tuple with the engine's binary form, host objects pickled by default.
// py::cast first makes a Python object of b, because serialize_py takes a handle.
template <class Box>
py::tuple pickle_state(const Box& b) {
    return py::make_tuple(serialize_py(py::cast(b)));
}

// The engine object of a pickled state: unpickling already runs the pickle's own code, so the host
// objects inside are unpickled too.
py::object unpickled(const py::tuple& state) {
    if (state.size() != 1) throw py::value_error("invalid pickled state of an engine object");
    return deserialize_py(state[0].cast<py::bytes>(), true);
}

}  // namespace

DIVEVI_BIND(engine, "The native time-series engine.") {
    // Bound directly, without a box. It is pickled as its three numbers rather than in the
    // engine's binary form. __hash__ leaves the offset out, so two systems that differ just there
    // share a hash value.
    py::class_<TRS>(m, "TRS", "Time reference system: tick t starts at start + t * granularity.")
        .def(py::init<std::int64_t, std::int64_t, std::int32_t>(), py::arg("granularity_ms"),
             py::arg("start_epoch_us"), py::arg("offset_seconds") = 0)
        .def("toIndex", &TRS::to_index, py::arg("epoch_ms"))
        .def("toLongLower", &TRS::to_long_lower, py::arg("tick"))
        .def("toLongUpper", &TRS::to_long_upper, py::arg("tick"))
        .def("getGranularityMillis", &TRS::granularity_ms)
        .def("getStartEpochMicros", &TRS::start_epoch_us)
        .def("getOffsetSeconds", &TRS::offset_seconds)
        .def("getStartText", &TRS::start_text)
        .def("toString", &TRS::to_string)
        .def("__str__", &TRS::to_string)
        .def("__repr__", &TRS::to_string)
        .def("__eq__", [](const TRS& a, const py::object& b) { return py::isinstance<TRS>(b) && a == b.cast<TRS>(); })
        .def("__hash__", [](const TRS& t) { return py::hash(py::make_tuple(t.granularity_ms(), t.start_epoch_us())); })
        .def(py::pickle(
            [](const TRS& t) { return py::make_tuple(t.granularity_ms(), t.start_epoch_us(), t.offset_seconds()); },
            [](const py::tuple& s) {
                // The indices follow the tuple built above; changing its order would misread
                // states that were pickled before.
                return TRS(s[0].cast<std::int64_t>(), s[1].cast<std::int64_t>(), s[2].cast<std::int32_t>());
            }));

    // Values pass through to_value on the way in and to_py on the way out, so getValue builds a
    // new list at each call when the value is a list, and changing that list does not change the
    // observation.
    py::class_<ObservationBox>(m, "Observation", "An observation: a time tick and a value.")
        .def(py::init([](std::int64_t tick, const py::object& value) {
                 return ObservationBox{std::make_shared<const Observation>(Observation{tick, to_value(value)})};
             }),
             py::arg("tick"), py::arg("value"))
        .def("getTimeTick", [](const ObservationBox& b) { return b.o->tick; })
        .def("getValue", [](const ObservationBox& b) { return to_py(b.o->value); })
        .def(
            "toString",
            [](const ObservationBox& b, const py::object& trs) {
                return trs.is_none() ? b.o->to_string() : b.o->to_string(trs.cast<TRS>());
            },
            py::arg("trs") = py::none())
        .def("__str__", [](const ObservationBox& b) { return b.o->to_string(); })
        .def("__repr__", [](const ObservationBox& b) { return b.o->to_string(); })
        .def("__eq__", [](const ObservationBox& a, const py::object& b) {
            // isinstance comes first, because the cast would throw for another type; comparing
            // with a foreign object gives False, not an error.
            return py::isinstance<ObservationBox>(b) && *a.o == *b.cast<const ObservationBox&>().o;
        })
        .def("__hash__", [](const ObservationBox& b) { return py::hash(py::int_(b.o->tick)); })
        .def(py::pickle([](const ObservationBox& b) { return pickle_state(b); },
                        [](const py::tuple& s) { return unpickled(s).cast<ObservationBox>(); }));

    py::class_<PairBox>(m, "Pair", "Two values.")
        .def(py::init([](const py::object& l, const py::object& r) { return PairBox{Value::pair(to_value(l), to_value(r))}; }),
             py::arg("left"), py::arg("right"))
        .def("left", [](const PairBox& p) { return to_py(p.pair.as_pair().left); })
        .def("right", [](const PairBox& p) { return to_py(p.pair.as_pair().right); })
        .def("toString", [](const PairBox& p) { return p.pair.to_string(); })
        .def("__str__", [](const PairBox& p) { return p.pair.to_string(); })
        .def("__repr__", [](const PairBox& p) { return "Pair" + p.pair.to_string(); })
        .def("__eq__", [](const PairBox& a, const py::object& b) {
            // As for observations, the type test guards the cast, and && skips the cast when the
            // test fails.
            return py::isinstance<PairBox>(b) && a.pair == b.cast<const PairBox&>().pair;
        })
        .def("__hash__", [](const PairBox& p) { return py::hash(py::str(p.pair.to_string())); })
        .def(py::pickle([](const PairBox& b) { return pickle_state(b); },
                        [](const py::tuple& s) { return unpickled(s).cast<PairBox>(); }));

    // Read-only for Python: slice, map, filter and withTRS hand back a collection instead of
    // changing this one. __hash__ uses the size alone, so equal collections hash alike, and so do
    // unequal ones of the same length.
    py::class_<CollectionBox>(m, "ObservationCollection",
                              "An in-memory series: observations sorted by tick, equal ticks in arrival order.")
        .def("size", [](const CollectionBox& b) { return b.c->size(); })
        .def("__len__", [](const CollectionBox& b) { return b.c->size(); })
        .def("isEmpty", [](const CollectionBox& b) { return b.c->is_empty(); })
        .def("get",
             [](const CollectionBox& b, std::size_t i) {
                 // i is unsigned, so one comparison covers the range; an empty collection refuses
                 // every index.
                 if (i >= b.c->size()) throw py::index_error("observation index out of range");
                 return ObservationBox{std::make_shared<const Observation>(b.c->at(i))};
             })
        .def("__iter__",
             [](const CollectionBox& b) {
                 // Boxes all observations up front and iterates over that list, so a loop pays for
                 // the whole collection even if it stops early.
                 py::list out;
                 for (std::size_t i = 0; i < b.c->size(); ++i)
                     out.append(py::cast(ObservationBox{std::make_shared<const Observation>(b.c->at(i))}));
                 return py::iter(out);
             })
        .def("getTimeTicks",
             [](const CollectionBox& b) {
                 const auto t = b.c->ticks();
                 py::array_t<std::int64_t> a(static_cast<py::ssize_t>(t.size()));
                 if (!t.empty()) std::memcpy(a.mutable_data(), t.data(), t.size() * sizeof(std::int64_t));
                 return a;
             })
        .def("getValues", [](const CollectionBox& b) { return values_array(*b.c); })
        .def("getTRS", [](const CollectionBox& b) { return b.c->trs(); })
        .def("withTRS", [](const CollectionBox& b, const py::object& trs) { return box(b.c->with_trs(trs_arg(trs))); })
        .def("minInterArrivalTime", [](const CollectionBox& b) { return b.c->min_iat(); })
        .def("maxInterArrivalTime", [](const CollectionBox& b) { return b.c->max_iat(); })
        .def(
            "slice",
            [](const CollectionBox& b, std::int64_t start, std::int64_t end, bool inclusive) {
                return box(b.c->slice(start, end, inclusive));
            },
            py::arg("start"), py::arg("end"), py::arg("inclusive_bounds") = true)
        .def(
            "map",
            [](const CollectionBox& b, const py::object& f) {
                // Declared outside the release block, because box below needs the GIL while
                // map_values has to run without it.
                std::shared_ptr<const ObservationCollection> out;
                {
                    py::gil_scoped_release release;
                    // f can be captured by reference, unlike in map_callback: this call ends
                    // before the argument goes away. The GIL is taken per value, so other Python
                    // threads can run in between.
                    out = b.c->map_values([&f](const Value& v) { 
                        py::gil_scoped_acquire gil;
                        return to_value(call_evaluate(f, v));
                    });
                }
                return box(std::move(out));
            },
            py::arg("function"), "Applies function.evaluate to every value; ticks are kept.")
        .def(
            "filter",
            [](const CollectionBox& b, const py::object& f) {
                std::shared_ptr<const ObservationCollection> out;
                {
                    py::gil_scoped_release release;
                    out = b.c->filter_values([&f](const Value& v) {
                        py::gil_scoped_acquire gil;
                        // The answer counts by its Python truth value, as in filter_callback.
                        return py::bool_(call_evaluate(f, v)).cast<bool>();
                    });
                }
                return box(std::move(out));
            },
            py::arg("function"), "Keeps the observations whose value function.evaluate answers true for.")
        .def("toString", [](const CollectionBox& b) { return Value::of(b.c).to_string(); })
        .def("__str__", [](const CollectionBox& b) { return Value::of(b.c).to_string(); })
        .def("__eq__", [](const CollectionBox& a, const py::object& b) {
            return py::isinstance<CollectionBox>(b) && *a.c == *b.cast<const CollectionBox&>().c;
        })
        .def("__hash__", [](const CollectionBox& b) { return py::hash(py::int_(b.c->size())); })
        .def(py::pickle([](const CollectionBox& b) { return pickle_state(b); },
                        [](const py::tuple& s) {
                            CollectionBox out;
                            // Casting to the shared pointer through collection_of raises TypeError
                            // when the state held some other kind of value.
                            out.c = collection_of(unpickled(s));
                            return out;
                        }));

    // Naming CollectionBox as the base gives segments the collection methods in Python and lets
    // them pass wherever a collection is expected.
    py::class_<SegmentBox, CollectionBox>(m, "Segment", "Observations of one window, with the window's bounds.")
        .def(py::init([](const py::object& observations, std::int64_t start, std::int64_t end) {
                 SegmentBox s;
                 // The observations may come from a plain collection or from another segment, as
                 // collection_of accepts both.
                 s.c = Segment::make(*collection_of(observations), start, end);
                 return s;
             }),
             py::arg("observations"), py::arg("start"), py::arg("end"))
        .def("start", [](const SegmentBox& s) { return static_cast<const Segment&>(*s.c).start(); })
        .def("end", [](const SegmentBox& s) { return static_cast<const Segment&>(*s.c).end(); })
        .def(
            "getAnnotation",
            [](const SegmentBox& s, const py::object& key) -> py::object {
                // A null pointer means that the key is unknown. A stored null value comes back as
                // None as well, so use getAnnotationKeys to tell the two apart.
                const Value* v = static_cast<const Segment&>(*s.c).annotation(to_value(key));
                return v ? to_py(*v) : py::none();
            },
            py::arg("key"), "The value annotated under key; None when the segment has no such annotation.")
        .def(
            "getAnnotationKeys",
            [](const SegmentBox& s) {
                py::list out;
                for (const auto& [k, v] : static_cast<const Segment&>(*s.c).annotations()) out.append(to_py(k));
                return out;
            },
            "The annotation keys, in the order they were first annotated.")
        .def(
            "getAnnotations",
            [](const SegmentBox& s) {
                py::dict out;
                // Keys become dict keys here and have to be hashable in Python; getAnnotationKeys
                // has no such limit, as it returns a list.
                for (const auto& [k, v] : static_cast<const Segment&>(*s.c).annotations()) out[to_py(k)] = to_py(v);
                return out;
            },
            "The annotations as a dict, in key order.")
        .def(py::pickle([](const SegmentBox& b) { return pickle_state(b); },
                        [](const py::tuple& s) {
                            SegmentBox out;
                            out.c = collection_of(unpickled(s));
                            return out;
                        }));

    // The methods do their Python work outside the lock and hold it just around the access to the
    // builder. Waiting for it with the GIL held cannot block for ever, as long as the holder does
    // not need the GIL.
    py::class_<BuilderBox>(m, "ObservationBuilder", "Collects observations in any order.")
        .def(py::init<>())
        .def(
            "add",
            [](py::object self, const py::args& args) {
                // self comes in as a Python object so that the very same builder can be returned
                // and calls can be chained.
                auto& b = self.cast<BuilderBox&>();
                if (args.size() == 2) {
                    const auto tick = args[0].cast<std::int64_t>();
                    // Converted before the lock is taken: to_value can run Python code, during
                    // which another thread may get the GIL and then wait for this lock, while this
                    // thread waits for the GIL.
                    Value v = to_value(args[1]);
                    const std::lock_guard<std::mutex> hold(*b.lock);
                    b.b.add(tick, std::move(v));
                } else if (args.size() == 1 && py::isinstance<ObservationBox>(args[0])) {
                    // Holds a shared pointer, so the observation stays alive while it is added.
                    const auto o = args[0].cast<const ObservationBox&>().o;
                    const std::lock_guard<std::mutex> hold(*b.lock);
                    b.b.add(*o);
                } else {
                    throw py::type_error("add takes a time tick and a value, or one engine observation");
                }
                return self;
            },
            "add(tick, value) or add(observation); returns the builder.")
        .def("size",
             [](const BuilderBox& b) {
                 const std::lock_guard<std::mutex> hold(*b.lock);
                 return b.b.size();
             })
        .def("isEmpty",
             [](const BuilderBox& b) {
                 const std::lock_guard<std::mutex> hold(*b.lock);
                 return b.b.is_empty();
             })
        .def("clear",
             [](BuilderBox& b) {
                 // Declared outside the locked block, so the old values are destroyed after the
                 // lock is given back. Releasing a host object can run Python code, which might
                 // use this builder again and would then wait for a lock its own thread holds.
                 ObservationBuilder emptied;
                 {
                     const std::lock_guard<std::mutex> hold(*b.lock);
                     std::swap(emptied, b.b);
                 }
                 // the values go with the GIL held (host objects among them release under it)
             })
        .def(
            "result",
            [](const BuilderBox& b, const py::object& trs) {
                // Cast here because the GIL is given up below.
                std::optional<TRS> t = trs_arg(trs);
                std::shared_ptr<const ObservationCollection> c;
                {
                    // The order of these two guards matters. The GIL goes first and the lock is
                    // taken second, so on the way out the lock is freed before the GIL is awaited.
                    // The other way round, this thread could hold the lock and wait for the GIL
                    // while a thread in add holds the GIL and waits for the lock.
                    py::gil_scoped_release release;
                    const std::lock_guard<std::mutex> hold(*b.lock);
                    c = b.b.result(std::move(t));
                }
                return box(std::move(c));
            },
            py::arg("trs") = py::none());

    py::class_<MultiBox>(m, "MultiTimeSeries", "Keyed series; keys keep their insertion order.")
        .def(py::init([](const py::object& mapping) {
                 // Unbound components are materialised side by side on engine threads; their
                 // readers and steps take the GIL for each callback.
                 std::vector<Value> keys;
                 // One slot per key, in the order of the mapping; unbound remembers which slots
                 // are still to be filled. For {"a": collection, "b": series, "c": series}, series
                 // is [collection, null, null] and unbound holds slots 1 and 2.
                 std::vector<std::shared_ptr<const ObservationCollection>> series;
                 std::vector<std::pair<std::size_t, UnboundSeries>> unbound;
                 for (auto item : mapping.attr("items")()) {
                     // Borrowed without a check, so items() has to give (key, value) tuples, as a
                     // dict does.
                     auto kv = py::reinterpret_borrow<py::tuple>(item);
                     keys.push_back(to_value(kv[0]));
                     if (py::isinstance<SeriesBox>(kv[1])) {
                         unbound.emplace_back(series.size(), kv[1].cast<const SeriesBox&>().s);
                         // A placeholder that keeps the positions of keys and series equal until
                         // the series is materialised.
                         series.push_back(nullptr);
                     } else {
                         series.push_back(collection_of(kv[1]));
                     }
                 }
                 {
                     // This thread waits for the engine threads, whose callbacks need the GIL;
                     // keeping it here would leave both sides waiting.
                     py::gil_scoped_release release;
                     run_on_engine_threads(unbound.size(), 0, [&](std::size_t i) {
                         // Each task writes its own slot, and the vector is not resized meanwhile,
                         // so the tasks need no lock among themselves.
                         series[unbound[i].first] = unbound[i].second.materialize();
                     });
                 }
                 auto ms = std::make_shared<MultiSeries>();
                 // Put in after all tasks are done and in the mapping's order, so the order in
                 // which the threads finish has no effect on the keys.
                 for (std::size_t i = 0; i < keys.size(); ++i) ms->put(std::move(keys[i]), std::move(series[i]));
                 return MultiBox{std::move(ms)};
             }),
             py::arg("series_by_key"))
        .def("size", [](const MultiBox& b) { return b.m->size(); })
        .def("__len__", [](const MultiBox& b) { return b.m->size(); })
        .def("keys",
             [](const MultiBox& b) {
                 py::list out;
                 for (const auto& e : b.m->entries()) out.append(to_py(e.first));
                 return out;
             })
        .def("items",
             [](const MultiBox& b) {
                 py::list out;
                 for (const auto& e : b.m->entries()) out.append(py::make_tuple(to_py(e.first), box(e.second)));
                 return out;
             })
        .def("get",
             [](const MultiBox& b, const py::object& key) -> py::object {
                 // A missing key gives a null pointer, returned as None rather than raising
                 // KeyError as a dict would.
                 auto c = b.m->get(to_value(key));
                 if (!c) return py::none();
                 return box(std::move(c));
             })
        .def("__str__", [](const MultiBox& b) { return Value::of(b.m).to_string(); })
        .def("__eq__", [](const MultiBox& a, const py::object& b) {
            return py::isinstance<MultiBox>(b) && *a.m == *b.cast<const MultiBox&>().m;
        })
        .def("__hash__", [](const MultiBox& b) { return py::hash(py::int_(b.m->size())); })
        .def(py::pickle([](const MultiBox& b) { return pickle_state(b); },
                        [](const py::tuple& s) { return unpickled(s).cast<MultiBox>(); }));

    // A series starts from a collection, a list of values or a reader. map and filter add steps
    // around Python callbacks, and materialize runs the chain and returns a collection.
    py::class_<SeriesBox>(m, "TimeSeries", "A series read from its source and steps only when materialised.")
        .def_static(
            "fromObservations",
            [](const py::object& observations, const py::object& trs) {
                return SeriesBox{UnboundSeries::of(collection_of(observations), trs_arg(trs))};
            },
            py::arg("observations"), py::arg("trs") = py::none())
        .def_static(
            "list",
            [](const py::object& values, const py::object& trs) {
                // Works for any iterable. The values are converted now, under the GIL, and not
                // when the series is read.
                std::vector<Value> vs;
                for (auto v : values) vs.push_back(to_value(v));
                return SeriesBox{UnboundSeries::of_values(std::move(vs), trs_arg(trs))};
            },
            py::arg("values"), py::arg("trs") = py::none(), "Value i at tick i.")
        .def_static(
            "reader",
            [](const py::object& reader, const py::object& trs) {
                // The reader is kept by reference and asked when the series is read, so changes
                // made to it until then are seen.
                return SeriesBox{UnboundSeries(reader_source(reader), trs_arg(trs))};
            },
            py::arg("reader"), py::arg("trs") = py::none(),
            "A series over a reader: read(start, end, inclusive_bounds) gives engine observations, start() and end() "
            "the first and last tick.")
        .def(
            "materialize",
            [](const SeriesBox& b, const py::object& start, const py::object& end, bool inclusive) {
                std::shared_ptr<const ObservationCollection> c;
                // Without bounds the series is read whole and inclusive is ignored.
                if (start.is_none() && end.is_none()) {
                    py::gil_scoped_release release;
                    c = b.s.materialize();
                } else {
                    // An open side becomes the lowest or highest int64: materialize(end=5) reads
                    // from -2**63 to 5. Both casts read Python objects and so come before the
                    // release.
                    const std::int64_t lo = start.is_none() ? std::numeric_limits<std::int64_t>::min() : start.cast<std::int64_t>();
                    const std::int64_t hi = end.is_none() ? std::numeric_limits<std::int64_t>::max() : end.cast<std::int64_t>();
                    py::gil_scoped_release release;
                    c = b.s.materialize(lo, hi, inclusive);
                }
                return box(std::move(c));
            },
            py::arg("start") = py::none(), py::arg("end") = py::none(), py::arg("inclusive_bounds") = true)
        .def("map", [](const SeriesBox& b, const py::object& f) { return SeriesBox{b.s.map(map_callback(f))}; },
             py::arg("function"))
        .def("filter",
             [](const SeriesBox& b, const py::object& f) { return SeriesBox{b.s.filter(filter_callback(f))}; },
             py::arg("function"))
        .def("getTRS", [](const SeriesBox& b) { return b.s.trs(); })
        .def("withTRS", [](const SeriesBox& b, const py::object& trs) { return SeriesBox{b.s.with_trs(trs_arg(trs))}; });

    // Gives the same kind of object as calling ObservationBuilder() from Python.
    m.def("newBuilder", [] { return BuilderBox{}; }, "A new, empty observation builder.");
    m.def("fromArrays", &from_host_arrays, py::arg("ticks"), py::arg("values"), py::arg("trs") = py::none(),
          R"doc(An observation collection over a tick array and a value array (one row per tick).

Float and integer values are stored as numeric columns, two-dimensional numeric arrays as one
vector per row, anything else as general values. The arrays are copied; ticks are sorted stably.)doc");
    // Saves a second pass over the ticks when the caller wants both the collection and the gaps.
    m.def("fromArraysWithGaps", &from_host_arrays_with_gaps, py::arg("ticks"), py::arg("values"),
          py::arg("trs") = py::none(),
          "(fromArrays(ticks, values, trs), tickGaps(ticks)): the gaps of the ticks as given are found in the\n"
          "pass that copies them, and tell whether they need sorting.");
    // The default here is the opposite of deserialize's: host objects are pickled unless the
    // caller says no, so reading such a form back needs host_objects=True.
    m.def("serialize", &serialize_py, py::arg("value"), py::arg("host_objects") = true,
          "The versioned binary form of an engine value; host objects inside are pickled, or refused with\n"
          "TypeError when `host_objects` is false.");
    // With host_objects false no codec is passed to the engine, which then has no way to rebuild a
    // host object.
    m.def("deserialize", &deserialize_py, py::arg("data"), py::arg("host_objects") = false,
          "The engine value of a binary form made by serialize. A form that holds a host object is refused\n"
          "with ValueError unless `host_objects` is true: only then is anything unpickled, so read received\n"
          "data with host objects only when you trust its sender.");
    m.attr("FORMAT_VERSION") = kFormatVersion;
}

// Conversions between Python objects and engine values, for the engine's other binding files.
namespace divevi::bindings {
// to_py and to_value sit in an unnamed namespace and cannot be called from other files; these two
// functions pass them on. Both work with Python objects, so the caller must hold the GIL.
pybind11::object engine_to_py(const divevi::engine::Value& v) { return to_py(v); }
divevi::engine::Value engine_to_value(pybind11::handle h) { return to_value(h); }
}  // namespace divevi::bindings
