// Dense building blocks of the sparse precision solvers: row-major matrices (flat position
// i·n + j is entry (i, j)), IEEE exception flags reported the way numpy names them, and the
// factorisations and determinants the solvers share.
#pragma once

#include <Eigen/Dense>

#include <cfenv>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace divevi::graph {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Lines = std::vector<std::string>;  // lines for standard output, in the order they arose

// The IEEE exception flags, with numpy's bit values (divide 1, over 2, under 4, invalid 8).
enum FpFlag : int { kFpDivide = 1, kFpOverflow = 2, kFpUnderflow = 4, kFpInvalid = 8 };

// The flags raised on this thread since they were last cleared, as FpFlag bits.
int fp_raised();
void fp_clear();

// Leaves the exception flags as they were before the scope: factorisations, inversions and
// determinants report failure by their result, as numpy's linear algebra does, not by flags.
class FpQuiet {
public:
    FpQuiet() { std::fegetexceptflag(&saved_, FE_ALL_EXCEPT); }
    ~FpQuiet() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }
    FpQuiet(const FpQuiet&) = delete;
    FpQuiet& operator=(const FpQuiet&) = delete;

private:
    std::fexcept_t saved_;
};

// Thrown at a check point once a flag of the watched set is raised: the caller is to raise
// FloatingPointError, so the rest of the computation would be thrown away.
struct FpStop {};

struct FpWatch {
    int stop_mask = 0;  // FpFlag bits that end the computation
    void check() const {
        if (stop_mask != 0 && (fp_raised() & stop_mask) != 0) throw FpStop{};
    }
};

// A failure of numpy's linear algebra (singular matrix, no convergence, no admissible step).
struct LinAlgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The outcome of a Cholesky factorisation of the lower triangle of a matrix.
enum class Factorised { kNotTried, kFailed, kDone };

// Factorises the lower triangle of M into `factor` (the lower factor, zeros above its diagonal;
// resized only when its size differs), row by row, and stops at the first pivot that is not
// positive: kFailed. A NaN pivot is not a failure (its row holds NaN). Raises no flag.
Factorised cholesky_lower_into(const Matrix& m, Matrix& factor);

// ln det M when det M > 0, minus infinity otherwise: from the Cholesky factor of a symmetric
// positive-definite M, else from a partial-pivot LU factorisation (as numpy's slogdet).
double log_det_or_minus_inf(const Matrix& m);

// The same, with the Cholesky factor worked out in `factor`; `outcome` tells whether it was
// tried (only for a symmetric M) and whether it succeeded, so that a caller who needs the
// factor of the same matrix does not factorise it twice.
double log_det_or_minus_inf(const Matrix& m, Matrix& factor, Factorised& outcome);

// M⁻¹ by partial-pivot LU; throws LinAlgError("Singular matrix") on an exactly zero pivot.
Matrix inverse(const Matrix& m);

// The lower Cholesky factor of the lower triangle of M, or nothing when a pivot is not
// positive (numpy's "Matrix is not positive definite"). A NaN pivot is not a failure: its
// factor holds NaN on the diagonal, for the caller to reject.
std::optional<Matrix> cholesky_lower(const Matrix& m);

// Whether every diagonal entry of a factor is above `floor` (NaN is not).
bool positive_diagonal(const Matrix& factor, double floor);

// Quiet comparisons: false for NaN operands without raising the invalid flag.
inline bool greater(double a, double b) { return __builtin_isgreater(a, b); }
inline bool less(double a, double b) { return __builtin_isless(a, b); }
inline bool less_equal(double a, double b) { return __builtin_islessequal(a, b); }

}  // namespace divevi::graph
