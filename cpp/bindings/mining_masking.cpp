/*
 * Supports masking cells of a matrix: finding the known cells, spreading picked cells into runs,
 * writing the marker into a copy, and sampling from a generator state supplied by the caller.
 * Index arrays are copied into vectors before the GIL is released, and results go back as new
 * arrays, leaving the inputs unchanged. The known cells come out as flat positions, the form in
 * which the run expansion takes its candidates; the rows and columns it returns fit the arguments
 * of the masked copy.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "bindings.hpp"
#include "divevi/mining/masking_folds.hpp"
#include "owned_arrays.hpp"

namespace py = pybind11;

namespace {

using namespace divevi::mining::masking;
using divevi::bindings::owned_vector;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Borrows the data of x, so the view is valid only while x lives. Rows are contiguous because the
// array type forces C order.
Matrix matrix_of(const Doubles& x) {
    if (x.ndim() != 2) throw py::value_error("expected a two-dimensional matrix");
    return Matrix{x.data(), x.shape(0), x.shape(1)};
}

// Turns a list of positions into one flag per row or column, so that exclusion is a single lookup.
// Repeats have no further effect and positions outside the range are ignored without an error:
// extent 4 with {1, 1, 7, -1} gives 0, 1, 0, 0.
std::vector<std::uint8_t> flags_of(const Ints& positions, std::int64_t extent) {
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(extent), 0);
    for (std::int64_t p : owned_vector(positions, "excluded positions"))
        if (p >= 0 && p < extent) flags[static_cast<std::size_t>(p)] = 1;
    return flags;
}

// Hands a vector to numpy without copying its elements. The vector moves to the heap, and the
// capsule deletes it when the last array that uses it is gone.
Ints to_array(std::vector<std::int64_t>&& v) {
    auto* owner = new std::vector<std::int64_t>(std::move(v));
    py::capsule free_when_done(owner, [](void* p) { delete static_cast<std::vector<std::int64_t>*>(p); });
    // Passing the capsule as base makes numpy borrow the buffer; without it the elements would be
    // copied.
    return Ints(static_cast<py::ssize_t>(owner->size()), owner->data(), free_when_done);
}

Ints known_cells_py(const Doubles& x, double missing_value, const Ints& excluded_rows, const Ints& excluded_cols) {
    const Matrix m = matrix_of(x);
    // The flag vectors are sized from the matrix itself, so every row and column number of m is a
    // valid index into them.
    const auto rows = flags_of(excluded_rows, m.rows);
    const auto cols = flags_of(excluded_cols, m.cols);
    std::vector<std::int64_t> out;
    {
        py::gil_scoped_release release;
        out = known_cells(m, missing_value, rows, cols);
    }
    return to_array(std::move(out));
}

// Works out the starting cells from candidates and picks, then leaves the spreading to the kernel.
// picks[k] and lengths[k] describe the same run, so their counts must agree.
py::tuple expand_runs_py(const Ints& candidates, std::int64_t cols, const Ints& picks, const Ints& lengths,
                         bool by_run, std::int64_t row_limit) {
    if (candidates.ndim() != 1) throw py::value_error("candidates must be one-dimensional");
    const auto pick = owned_vector(picks, "picks");
    const auto len = owned_vector(lengths, "lengths");
    if (len.size() != pick.size()) throw py::value_error("expand_runs needs one length per pick");
    // A flat row-major position has no row and column unless there is at least one column.
    if (cols < 1) throw py::value_error("expand_runs needs at least one column");
    // The picked candidates are read here, with the GIL held; the kernel works on that copy.
    const std::int64_t n_candidates = candidates.shape(0);
    const std::int64_t* cand = candidates.data();
    std::vector<std::int64_t> starts(pick.size());
    // Picks are indices into candidates, not cells: with candidates {4, 9, 11}, picks {2, 0} give
    // starts {11, 4}. Only the picked entries are copied, which spares a copy of a long candidate
    // list.
    for (std::size_t k = 0; k < pick.size(); ++k) {
        if (pick[k] < 0 || pick[k] >= n_candidates) throw py::index_error("expand_runs: pick outside the candidates");
        starts[k] = cand[pick[k]];
    }
    Cells cells;
    {
        py::gil_scoped_release release;
        // std::out_of_range reaches Python as IndexError, std::length_error as ValueError.
        cells = expand_runs(std::span<const std::int64_t>(starts), cols, len,
                            by_run ? RunOrder::by_run : RunOrder::by_offset, row_limit);
    }
    return py::make_tuple(to_array(std::move(cells.rows)), to_array(std::move(cells.cols)));
}

py::array_t<double> masked_copy_py(const Doubles& x, const Ints& rows, const Ints& cols, double missing_value) {
    const Matrix m = matrix_of(x);
    // Copies: the kernel checks the cells and then writes at them, without the GIL.
    const auto row = owned_vector(rows, "rows");
    const auto col = owned_vector(cols, "cols");
    // Cell k is (row[k], col[k]), so the two lists are read in pairs and not as a grid.
    if (row.size() != col.size()) throw py::value_error("masked_copy needs as many rows as columns");
    // The new array starts with unset contents; the kernel fills it from x and writes the marker
    // into the listed cells.
    py::array_t<double> out(std::vector<py::ssize_t>{m.rows, m.cols});
    double* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        masked_copy(m, row, col, missing_value, dst);
    }
    return out;
}

// Works on a copy of the generator state and returns the state after the draws. The caller's words
// are not updated, so a caller that wants to go on from there must store the returned words and
// position.
py::tuple host_sample_py(const py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>& words,
                         std::int64_t position, std::int64_t n, std::int64_t k, bool pool) {
    HostGenerator g;
    if (words.ndim() != 1 || words.shape(0) != static_cast<py::ssize_t>(g.words.size()))
        throw py::value_error("a generator state of 624 words expected");
    // The upper end is allowed: 624 is one past the last word and means that the block is used up,
    // so new words are generated before the next draw.
    if (position < 0 || position > static_cast<std::int64_t>(g.words.size()))
        throw py::value_error("a generator position from 0 to 624 expected");
    // Together the first two tests also rule out a negative n. The empty draw n = 0, k = 0 is
    // accepted.
    if (k < 0 || k > n || n >= (std::int64_t{1} << 32)) throw py::value_error("a draw of 0 <= k <= n < 2^32 expected");
    // The length was checked above, so this fills the state exactly.
    std::copy(words.data(), words.data() + g.words.size(), g.words.begin());
    g.position = static_cast<std::size_t>(position);
    std::vector<std::int64_t> picks;
    {
        py::gil_scoped_release release;
        picks = host_sample(g, n, k, pool);
    }
    // Built after the kernel has returned, because the draws advance both the words and the
    // position in g.
    py::array_t<std::uint32_t> state(static_cast<py::ssize_t>(g.words.size()));
    std::copy(g.words.begin(), g.words.end(), state.mutable_data());
    return py::make_tuple(to_array(std::move(picks)), state, static_cast<std::int64_t>(g.position));
}

}  // namespace

DIVEVI_BIND(mining, "Item-set and sequence mining over coded series.") {
    m.def("masking_known_cells", &known_cells_py, py::arg("x"), py::arg("missing_value"), py::arg("excluded_rows"),
          py::arg("excluded_cols"),
          "Flat row-major positions of the cells that are neither NaN nor the marker, outside the excluded "
          "rows and columns.");
    m.def("masking_expand_runs", &expand_runs_py, py::arg("candidates"), py::arg("cols"), py::arg("picks"),
          py::arg("lengths"), py::arg("by_run"), py::arg("row_limit"),
          "(rows, cols) of the runs from the picked candidate cells: starts first, then the further cells by "
          "offset or run by run; rows at or past row_limit dropped.");
    m.def("masking_copy", &masked_copy_py, py::arg("x"), py::arg("rows"), py::arg("cols"), py::arg("missing_value"),
          "A float copy of x with missing_value written into the listed cells.");
    m.def("masking_host_sample", &host_sample_py, py::arg("words"), py::arg("position"), py::arg("n"), py::arg("k"),
          py::arg("pool"),
          "(picks, words, position): the host generator's sample(range(n), k) drawn from its state (624 words "
          "and the position), and the state after the draws; pool: the host's list road, else its set road.");
}
