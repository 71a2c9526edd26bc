// Item-set and sequence mining over coded series. A series crosses as a pair (ticks, events):
// the ticks as integers, the events as lists of non-negative item codes, one list per tick.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "divevi/mining/mining.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::mining;

// Copies a Python pair into a Series that C++ owns, so the mining that follows needs no Python
// object. A pair of another length, or ticks and events of different counts, raise ValueError; an
// element that does not convert raises a cast error.
Series series_of(const py::handle& h) {
    auto pair = py::reinterpret_borrow<py::sequence>(h);
    if (py::len(pair) != 2) throw py::value_error("a series is a pair (ticks, events)");
    auto ticks = pair[0].cast<std::vector<std::int64_t>>();
    auto events = pair[1].cast<std::vector<std::vector<Item>>>();
    if (ticks.size() != events.size()) throw py::value_error("a series needs one event per tick");
    Series s(ticks.size());
    // Moving each event takes over its item buffer instead of copying it. The loop can rely on
    // events[i] because the two lengths were compared above.
    for (std::size_t i = 0; i < ticks.size(); ++i) s[i] = Event{ticks[i], std::move(events[i])};
    // Runs once the events are all in place. Series that enter this file's functions are built
    // here, so each of them has passed through this step.
    normalize(s);
    return s;
}

// Accepts any iterable, including a generator, which is used up by the call. One malformed series
// raises and abandons the whole conversion, so a partial data set is not mined.
std::vector<Series> data_of(const py::iterable& data) {
    std::vector<Series> out;
    for (auto h : data) out.push_back(series_of(h));
    return out;
}

// Turns the caller's items into a sorted list without repeats. It works on its own parameter, so
// callers either move a vector in or leave theirs unchanged.
ItemSet set_of(std::vector<Item> items) {
    std::sort(items.begin(), items.end());
    // std::unique only drops equal neighbours, hence the sort first: {5, 2, 5} becomes {2, 5, 5}
    // and then {2, 5}. Unsorted, both fives would stay.
    items.erase(std::unique(items.begin(), items.end()), items.end());
    return items;
}

// Normalises the items within a step but keeps the order of the steps, which carries meaning in a
// sequence: [[3, 1], [2, 2]] becomes [{1, 3}, {2}]. An empty step stays as an empty set and still
// counts as a step.
Pattern pattern_of(const std::vector<std::vector<Item>>& steps) {
    Pattern p;
    for (const auto& s : steps) p.push_back(set_of(s));
    return p;
}

// Python receives the fields by position, so reordering them here silently changes what a caller
// unpacks.
py::tuple summary(const Summary& s) { return py::make_tuple(s.min, s.max, s.sum, s.count, s.average, s.sd); }

// The key names are what Python code looks up. Unlike sequence_stats, this one reports multi_match
// and a single duration summary.
py::dict item_set_stats(const ItemSetStatistics& st) {
    py::dict d;
    d["original_size"] = st.original_size;
    d["multi_match"] = st.multi_match;
    d["binary_match"] = st.binary_match;
    d["coverage"] = st.coverage;
    d["duration"] = summary(st.duration);
    return d;
}

// Has no multi_match or duration; in their place inter_arrival holds a list of summaries, in the
// order the kernel gives them and empty if it gives none.
py::dict sequence_stats(const SequenceStatistics& st) {
    py::dict d;
    d["original_size"] = st.original_size;
    d["binary_match"] = st.binary_match;
    d["coverage"] = st.coverage;
    py::list iat;
    for (const auto& s : st.inter_arrival) iat.append(summary(s));
    d["inter_arrival"] = iat;
    return d;
}

}  // namespace

// Several binding files fill this same submodule. Registration keeps the first non-empty
// docstring, so repeating the text in each makes the order of registration irrelevant.
DIVEVI_BIND(mining, "Item-set and sequence mining over coded series.") {
    // The pattern shared by the four mining calls below: convert the input with the GIL held, mine
    // without it, then build the Python result once it is held again.
    m.def("frequent_item_sets",
          [](const py::iterable& data, double min_support, std::size_t max_size) {
              auto d = data_of(data);
              // Declared outside the inner block so that the result outlives the release of the
              // GIL, which ends at that block's closing brace.
              std::vector<FrequentItemSet> found;
              {
                  // From here to the end of the block no Python object may be touched; the kernel
                  // sees only C++ values that data_of has copied.
                  py::gil_scoped_release release;
                  found = frequent_item_sets(d, min_support, max_size);
              }
              py::list out;
              for (const auto& f : found) out.append(py::make_tuple(py::cast(f.items), item_set_stats(f.statistics)));
              return out;
          },
          py::arg("data"), py::arg("min_support"), py::arg("max_size") = 0,
          "Frequent item-sets of the series with their statistics: a list of (items, statistics).");
    m.def("discriminatory_item_sets",
          [](const py::iterable& positive, const py::iterable& negative, double min_support, double min_lift,
             std::size_t max_size) {
              // Both groups are converted before the GIL is released, since data_of walks Python
              // objects.
              auto p = data_of(positive);
              auto n = data_of(negative);
              std::vector<DiscriminatoryItemSet> found;
              {
                  py::gil_scoped_release release;
                  found = discriminatory_item_sets(p, n, min_support, min_lift, max_size);
              }
              py::list out;
              // The positive statistics come before the negative ones in the tuple, matching the
              // order of the arguments.
              for (const auto& f : found)
                  out.append(py::make_tuple(py::cast(f.items), item_set_stats(f.positive), item_set_stats(f.negative),
                                            f.lift));
              return out;
          },
          py::arg("positive"), py::arg("negative"), py::arg("min_support"), py::arg("min_lift"),
          py::arg("max_size") = 0,
          "Frequent item-sets of the positive series whose lift over the negative ones is above min_lift: "
          "a list of (items, positive statistics, negative statistics, lift).");
    // Measures one given item-set instead of searching for frequent ones. The items may come
    // unsorted or repeated, as set_of puts them in order. The GIL stays held throughout.
    m.def("item_set_statistics",
          [](const py::iterable& data, std::vector<Item> items) {
              return item_set_stats(item_set_statistics(data_of(data), set_of(std::move(items))));
          },
          py::arg("data"), py::arg("items"));
    // The return type is spelled out because one path gives None and the other a tuple, which a
    // lambda cannot deduce.
    m.def("shortest_window",
          [](const py::object& series, std::vector<Item> items) -> py::object {
              auto w = shortest_window(series_of(series), set_of(std::move(items)));
              if (!w) return py::none();
              // These are positions in the normalised series, not tick values; a caller who wants
              // times has to look the ticks up.
              return py::make_tuple(w->first, w->second);
          },
          py::arg("series"), py::arg("items"),
          "Positions (first, last) of the shortest window of events holding every item, or None.");
    m.def("frequent_sequences",
          [](const py::iterable& data, double min_support, std::size_t max_length, std::size_t max_items) {
              auto d = data_of(data);
              std::vector<FrequentSequence> found;
              {
                  py::gil_scoped_release release;
                  found = frequent_sequences(d, min_support, max_length, max_items);
              }
              py::list out;
              for (const auto& f : found) out.append(py::make_tuple(py::cast(f.pattern), sequence_stats(f.statistics)));
              return out;
          },
          py::arg("data"), py::arg("min_support"), py::arg("max_length") = 0, py::arg("max_items") = 0,
          "Frequent sub-sequences of the series with their statistics: a list of (pattern, statistics).");
    // Takes the same road as discriminatory_item_sets, with patterns in place of item-sets and
    // separate arguments for the length and for the items.
    m.def("discriminatory_sequences",
          [](const py::iterable& positive, const py::iterable& negative, double min_support, double min_lift,
             std::size_t max_length, std::size_t max_items) {
              auto p = data_of(positive);
              auto n = data_of(negative);
              std::vector<DiscriminatorySequence> found;
              {
                  py::gil_scoped_release release;
                  found = discriminatory_sequences(p, n, min_support, min_lift, max_length, max_items);
              }
              py::list out;
              for (const auto& f : found)
                  out.append(py::make_tuple(py::cast(f.pattern), sequence_stats(f.positive),
                                            sequence_stats(f.negative), f.lift));
              return out;
          },
          py::arg("positive"), py::arg("negative"), py::arg("min_support"), py::arg("min_lift"),
          py::arg("max_length") = 0, py::arg("max_items") = 0);
    // The pattern is a list of steps, each a list of codes; pattern_of sorts within the steps, so
    // [[2, 1]] and [[1, 2]] give the same statistics, while [[1], [2]] and [[2], [1]] remain
    // different patterns.
    m.def("sequence_statistics",
          [](const py::iterable& data, const std::vector<std::vector<Item>>& pattern) {
              return sequence_stats(sequence_statistics(data_of(data), pattern_of(pattern)));
          },
          py::arg("data"), py::arg("pattern"));
    m.def("earliest_embedding",
          [](const py::object& series, const std::vector<std::vector<Item>>& pattern) -> py::object {
              auto at = earliest_embedding(series_of(series), pattern_of(pattern));
              if (!at) return py::none();
              // Copies the positions into a new Python list, so nothing refers to the temporary
              // series after the call.
              return py::cast(*at);
          },
          py::arg("series"), py::arg("pattern"),
          "Positions of the earliest embedding of the pattern in the series, one per step, or None.");
}
