/*
 * Clusters equal-length series by shape, where the distance is one minus the highest normalised
 * cross-correlation over all shifts, found through FFTs. kshape prepares the spectra and norms of
 * the series once, does several independent runs in parallel and keeps the one with the smallest
 * sum of squares. Each run alternates between extract_shape, which rebuilds a centroid from its
 * members aligned to the previous one, and assign_all, which relabels the series. The prepared
 * data is only read by the runs, while the FFT objects are kept one per thread. sbd and sbd_matrix
 * offer the same distance without clustering.
 */
#include "divevi/cluster/kshape.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <unsupported/Eigen/FFT>

namespace divevi::cluster {

namespace {

using Spectrum = std::vector<std::complex<double>>;

// A power of two with room for all 2 * length - 1 shifts without wrap-around: length 5 has 9
// shifts and gets 16 points. The length must be at least 1, because the unsigned 2 * length - 1
// wraps for 0; the public functions reject empty series first.
std::size_t fft_size(std::size_t length) {
    std::size_t n = 2;  // the transform needs at least two points
    while (n < 2 * length - 1) n <<= 1;
    return n;
}

// The zero padding keeps one end of a series from meeting the other in the circular correlation.
// Real input has a mirrored spectrum, so half of it is enough, and from_spectra must set the same
// flag for the inverse.
Spectrum spectrum_of(Eigen::FFT<double>& fft, const double* x, std::size_t length, std::size_t nfft) {
    std::vector<double> padded(nfft, 0.0);
    std::copy(x, x + length, padded.begin());
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    Spectrum out;
    fft.fwd(out, padded);
    return out;
}

// The best shift from two spectra and the norms of the series.
ShapeDistance from_spectra(Eigen::FFT<double>& fft, const Spectrum& fx, const Spectrum& fy, double nx, double ny,
                           std::size_t length, std::size_t nfft) {
    // A zero norm cannot be divided by: two all-zero series count as equal (0), one against any
    // other as distance 1, with no shift in both cases.
    if (nx == 0.0 || ny == 0.0) return {nx == 0.0 && ny == 0.0 ? 0.0 : 1.0, 0};
    // x times the conjugate of y, written out: the library's complex product checks every result
    // for infinities and NaN through a call, which took a sixth of the clustering's time.
    Spectrum prod(fx.size());
    for (std::size_t i = 0; i < fx.size(); ++i) {
        const double a = fx[i].real(), b = fx[i].imag(), c = fy[i].real(), d = fy[i].imag();
        prod[i] = {a * c + b * d, b * c - a * d};
    }
    std::vector<double> cc;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    fft.inv(cc, prod, nfft);
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t shift = 0;
    const auto L = static_cast<std::int64_t>(length);
    // Only a strictly larger value replaces the best, so among equal peaks the lowest shift wins.
    for (std::int64_t s = -(L - 1); s <= L - 1; ++s) {
        // Negative shifts sit at the end of the circular result: with nfft = 16, shift -3 is read
        // at index 13.
        const double v = cc[static_cast<std::size_t>(s >= 0 ? s : static_cast<std::int64_t>(nfft) + s)];
        if (v > best) {
            best = v;
            shift = s;
        }
    }
    // The quotient lies between -1 and 1, so the distance lies between 0 and 2 up to rounding. A
    // positive shift means that y has to move right to match x.
    return {1.0 - best / (nx * ny), shift};
}

// Spectra and norms, indexed like the rows they came from. Two sets can be compared only when
// their length and nfft agree.
struct Prepared {
    std::size_t length, nfft;
    std::vector<Spectrum> spectra;
    std::vector<double> norms;
};

Prepared prepare(const Matrix& rows) {
    Prepared p{static_cast<std::size_t>(rows.cols()), fft_size(static_cast<std::size_t>(rows.cols())), {}, {}};
    p.spectra.resize(static_cast<std::size_t>(rows.rows()));
    p.norms.resize(static_cast<std::size_t>(rows.rows()));
    tbb::parallel_for(std::size_t{0}, p.spectra.size(), [&](std::size_t i) {
        // The transform object caches its plans and scratch space, so each worker thread reuses
        // its own and none is shared.
        thread_local Eigen::FFT<double> fft;
        // Reads length consecutive values from the row's start, which relies on the rows being
        // stored contiguously.
        p.spectra[i] = spectrum_of(fft, rows.row(static_cast<Eigen::Index>(i)).data(), p.length, p.nfft);
        p.norms[i] = rows.row(static_cast<Eigen::Index>(i)).norm();
    });
    return p;
}

// Distances and shifts of every series to every centroid.
void assign_all(const Prepared& series, const Prepared& centroids, std::vector<std::vector<ShapeDistance>>& out) {
    out.assign(series.spectra.size(), std::vector<ShapeDistance>(centroids.spectra.size()));
    tbb::parallel_for(std::size_t{0}, series.spectra.size(), [&](std::size_t i) {
        thread_local Eigen::FFT<double> fft;
        // The centroid goes first, so the stored shift is the one that moves the series onto the
        // centroid. Each task writes only out[i].
        for (std::size_t j = 0; j < centroids.spectra.size(); ++j)
            out[i][j] = from_spectra(fft, centroids.spectra[j], series.spectra[i], centroids.norms[j], series.norms[i],
                                     series.length, series.nfft);
    });
}

// The members of a cluster aligned to the reference (when it is not all zero) by their
// shape-based shift and z-normalised, one per row, in series order; the alignments of the members
// run in parallel and read the series' spectra prepared once for the whole clustering.
Eigen::MatrixXd aligned_members(const Matrix& series, const Prepared& prepared, const std::vector<std::int64_t>& labels,
                                int cluster, const Vector& reference) {
    // Collected before the parallel part, so each member has a fixed row in X whatever the
    // scheduling.
    std::vector<Eigen::Index> rows;
    for (Eigen::Index i = 0; i < series.rows(); ++i)
        if (labels[static_cast<std::size_t>(i)] == cluster) rows.push_back(i);
    Eigen::MatrixXd X(static_cast<Eigen::Index>(rows.size()), series.cols());
    // An all-zero reference, as in the first pass of Init::Zero, gives no shift to align by, and
    // the members are used as they lie.
    const bool align = reference.squaredNorm() > 0.0;
    Spectrum reference_spectrum;
    if (align) {
        Eigen::FFT<double> fft;
        reference_spectrum = spectrum_of(fft, reference.data(), prepared.length, prepared.nfft);
    }
    const double reference_norm = reference.norm();
    tbb::parallel_for(std::size_t{0}, rows.size(), [&](std::size_t r) {
        thread_local Eigen::FFT<double> fft;
        const auto i = rows[r];
        Vector x = series.row(i).transpose();
        if (align) {
            const auto u = static_cast<std::size_t>(i);
            const auto shift = from_spectra(fft, reference_spectrum, prepared.spectra[u], reference_norm,
                                            prepared.norms[u], prepared.length, prepared.nfft)
                                   .shift;
            x = shifted(x, shift);
        }
        // Normalised after the shift, because the zeros it brings in change the mean and the
        // deviation.
        X.row(static_cast<Eigen::Index>(r)) = znormalise(x).transpose();
    });
    return X;
}

// Gives the z-normalised centroid of one cluster: with use_eigen the direction that best fits the
// aligned members, otherwise their plain mean. An empty cluster gives zeros.
Vector extract_shape(const Matrix& series, const Prepared& prepared, const std::vector<std::int64_t>& labels,
                     int cluster, const Vector& reference, bool use_eigen) {
    const auto L = series.cols();
    const Eigen::MatrixXd X = aligned_members(series, prepared, labels, cluster, reference);
    if (X.rows() == 0) return Vector::Zero(L);
    if (!use_eigen) {
        Vector mean = Vector::Zero(L);
        for (Eigen::Index r = 0; r < X.rows(); ++r) mean += X.row(r).transpose();
        return znormalise(mean / static_cast<double>(X.rows()));
    }
    // Leading eigenvector of M = Q S Q (Q centres, S = sum of x x^T) by power iteration on the members,
    // which needs no L x L matrix; the full symmetric solver takes over when the iteration stalls.
    auto centre = [](Vector v) { return Vector(v.array() - v.mean()); };
    // Read from the inside out: centre v, project it on each member, add up the members with those
    // weights, centre again.
    auto apply = [&](const Vector& v) { return centre(X.transpose() * (X * centre(v))); };
    // The previous centroid is usually close to the new one and shortens the iteration; without
    // one, the sum of the members serves.
    Vector c = centre(reference.squaredNorm() > 0.0 ? reference : Vector(X.colwise().sum().transpose()));
    // A zero vector would stay zero under apply(); a ramp is a usable start for L of at least 2.
    if (c.norm() == 0.0) c = centre(Vector::LinSpaced(L, -1.0, 1.0));
    c.normalize();
    bool converged = false;
    for (int iteration = 0; iteration < 500 && c.allFinite(); ++iteration) {
        Vector next = apply(c);
        const double norm = next.norm();
        // Nothing is left to normalise; converged stays false, so the full solver decides.
        if (norm == 0.0) break;
        next /= norm;
        // M is positive semidefinite, so an iterate never turns against the one before, and the
        // plain difference can serve as the test.
        if ((next - c).norm() < 1e-10) {
            c = next;
            converged = true;
            break;
        }
        c = next;
    }
    if (!converged) {
        Eigen::MatrixXd Q = Eigen::MatrixXd::Identity(L, L) - Eigen::MatrixXd::Constant(L, L, 1.0 / static_cast<double>(L));
        Eigen::MatrixXd M = Q * (X.transpose() * X) * Q;
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(M);
        // The solver returns eigenvalues in ascending order, so the last column belongs to the
        // largest.
        c = solver.eigenvectors().col(L - 1);
    }
    // An eigenvector's sign is arbitrary. The sign closer to the members in total squared distance
    // is kept, or the centroid could come out upside down.
    double plus = 0.0, minus = 0.0;
    for (Eigen::Index r = 0; r < X.rows(); ++r) {
        plus += (X.row(r).transpose() - c).squaredNorm();
        minus += (X.row(r).transpose() + c).squaredNorm();
    }
    if (minus < plus) c = -c;
    return znormalise(c);
}

// One clustering from one start. Init::Zero starts from labels, so its first pass extracts
// centroids; the other starts supply centroids, so their first pass goes straight to the
// assignment.
KShapeResult one_run(const Matrix& series, const Prepared& prepared, int k, bool use_eigen, Init init, std::mt19937_64& rng,
                     int max_iterations) {
    const auto n = static_cast<std::size_t>(series.rows());
    const auto L = series.cols();
    KShapeResult r;
    r.centroids = Matrix::Zero(k, L);
    r.labels.assign(n, -1);
    std::uniform_int_distribution<int> pick_cluster(0, k - 1);
    std::uniform_int_distribution<std::size_t> pick_series(0, n - 1);
    bool have_labels = false;
    if (init == Init::Zero) {
        for (auto& l : r.labels) l = pick_cluster(rng);
        have_labels = true;
    } else if (init == Init::Random) {
        std::vector<std::size_t> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        // The first k entries of a shuffled order are distinct series; this needs k <= n, which
        // kshape checks.
        for (int j = 0; j < k; ++j) r.centroids.row(j) = series.row(static_cast<Eigen::Index>(order[static_cast<std::size_t>(j)]));
    } else {
        // Spreads the starting centroids out: each further one is drawn with a probability
        // proportional to its squared distance to the nearest centroid chosen so far.
        std::vector<double> nearest(n, std::numeric_limits<double>::infinity());
        std::size_t chosen = pick_series(rng);
        for (int j = 0; j < k; ++j) {
            r.centroids.row(j) = series.row(static_cast<Eigen::Index>(chosen));
            // Distances of every series to the chosen one, in parallel from the prepared spectra.
            tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) {
                thread_local Eigen::FFT<double> fft;
                const double d = from_spectra(fft, prepared.spectra[chosen], prepared.spectra[i], prepared.norms[chosen],
                                              prepared.norms[i], prepared.length, prepared.nfft)
                                     .distance;
                nearest[i] = std::min(nearest[i], d * d);
            });
            // Summed serially in index order, so the total, and with it the draw, does not depend
            // on the scheduling.
            double total = 0.0;
            for (std::size_t i = 0; i < n; ++i) total += nearest[i];
            if (j + 1 == k) break;
            // Every series already coincides in shape with a chosen one, so the next is drawn
            // uniformly and may repeat.
            if (total <= 0.0) {
                chosen = pick_series(rng);
                continue;
            }
            std::uniform_real_distribution<double> u(0.0, total);
            double target = u(rng), acc = 0.0;
            chosen = n - 1;
            for (std::size_t i = 0; i < n; ++i) {
                acc += nearest[i];
                // With nearest = 0, 1, 3 and target = 2.5 the running sums are 0, 1, 4 and series
                // 2 is chosen. The second condition passes over zero distances when target is 0.
                if (acc >= target && nearest[i] > 0.0) {
                    chosen = i;
                    break;
                }
            }
        }
    }

    std::vector<std::vector<ShapeDistance>> dist;
    for (r.iterations = 0; r.iterations < max_iterations; ++r.iterations) {
        if (have_labels) {
            // The new centroids go to a separate matrix, since the tasks still read the old rows
            // as alignment references.
            Matrix next(k, L);
            tbb::parallel_for(0, k, [&](int j) {
                next.row(j) = extract_shape(series, prepared, r.labels, j, r.centroids.row(j).transpose(), use_eigen)
                                  .transpose();
            });
            r.centroids = std::move(next);
        }
        assign_all(prepared, prepare(r.centroids), dist);
        std::vector<std::int64_t> labels(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Ties go to the lowest cluster index, because only a strictly smaller distance
            // replaces it.
            std::int64_t best = 0;
            for (std::size_t j = 1; j < dist[i].size(); ++j)
                if (dist[i][j].distance < dist[i][static_cast<std::size_t>(best)].distance) best = static_cast<std::int64_t>(j);
            labels[i] = best;
        }
        // A cluster left empty takes the series farthest from its centroid.
        for (int j = 0; j < k; ++j) {
            if (std::find(labels.begin(), labels.end(), j) != labels.end()) continue;
            std::size_t far = 0;
            double worst = -1.0;
            for (std::size_t i = 0; i < n; ++i) {
                const double d = dist[i][static_cast<std::size_t>(labels[i])].distance;
                const auto count = std::count(labels.begin(), labels.end(), labels[i]);
                // A sole member is not taken, as that would only empty another cluster. With k <=
                // n, some cluster has two members whenever one is empty.
                if (count > 1 && d > worst) {
                    worst = d;
                    far = i;
                }
            }
            if (worst >= 0.0) labels[far] = j;
        }
        // Stops once a pass leaves the labels as they were. The break skips the increment, so
        // iterations does not count that last pass.
        const bool same = have_labels && labels == r.labels;
        r.labels = std::move(labels);
        have_labels = true;
        if (same) break;
    }
    assign_all(prepared, prepare(r.centroids), dist);
    r.sum_squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Measured to the centroid of the series' label, which after a refill need not be the
        // nearest one.
        const double d = dist[i][static_cast<std::size_t>(r.labels[i])].distance;
        r.sum_squares += d * d;
    }
    return r;
}

}  // namespace

Vector znormalise(const Vector& x) {
    if (x.size() == 0) return x;
    const double mean = x.mean();
    const double sd = std::sqrt((x.array() - mean).square().mean());
    // The limit grows with the mean, since rounding leaves a small false deviation in a large
    // constant series: for a mean of 1e6 it is 1e-6. The negated comparison also sends a NaN
    // deviation to zeros.
    if (!(sd > 1e-12 * std::max(1.0, std::fabs(mean)))) return Vector::Zero(x.size());
    return (x.array() - mean) / sd;
}

Vector shifted(const Vector& y, std::int64_t shift) {
    const auto L = static_cast<std::int64_t>(y.size());
    Vector out = Vector::Zero(y.size());
    for (std::int64_t i = 0; i < L; ++i) {
        // Shifting 1, 2, 3 by 1 gives 0, 1, 2: values pushed over the end are lost, and a negative
        // shift moves left.
        const std::int64_t from = i - shift;
        if (from >= 0 && from < L) out[i] = y[from];
    }
    return out;
}

// The returned shift applies to y: shifted(y, shift) is the version that lines up with x.
ShapeDistance sbd(const Vector& x, const Vector& y) {
    if (x.size() != y.size()) throw std::invalid_argument("series of different lengths");
    if (x.size() == 0) throw std::invalid_argument("empty series");
    const auto length = static_cast<std::size_t>(x.size());
    const std::size_t nfft = fft_size(length);
    Eigen::FFT<double> fft;
    const Spectrum fx = spectrum_of(fft, x.data(), length, nfft);
    const Spectrum fy = spectrum_of(fft, y.data(), length, nfft);
    return from_spectra(fft, fx, fy, x.norm(), y.norm(), length, nfft);
}

KShapeResult kshape(const Matrix& series, int k, int runs, bool use_eigen, Init init, std::uint64_t seed, int max_iterations) {
    if (series.rows() == 0 || series.cols() == 0) throw std::invalid_argument("there are no series to cluster");
    if (k < 1) throw std::invalid_argument("the number of clusters must be at least 1");
    if (k > series.rows()) throw std::invalid_argument("more clusters than series");
    if (runs < 1) throw std::invalid_argument("the number of runs must be at least 1");
    if (max_iterations < 1) throw std::invalid_argument("the number of iterations must be at least 1");
    const Prepared prepared = prepare(series);
    // The runs side by side (each seeded by its index, so the result does not depend on the order
    // they finish in); the best by the sum of squares, the earliest among equals.
    std::vector<KShapeResult> results(static_cast<std::size_t>(runs));
    tbb::parallel_for(0, runs, [&](int run) {
        // Run 0 uses the seed itself; the unsigned arithmetic for later runs may wrap, which is
        // well defined.
        std::mt19937_64 rng(seed + static_cast<std::uint64_t>(run) * 0x9E3779B97F4A7C15ULL);
        results[static_cast<std::size_t>(run)] = one_run(series, prepared, k, use_eigen, init, rng, max_iterations);
    });
    std::size_t best = 0;
    for (std::size_t run = 1; run < results.size(); ++run)
        if (results[run].sum_squares < results[best].sum_squares) best = run;
    return std::move(results[best]);
}

Matrix sbd_matrix(const Matrix& a, const Matrix& b) {
    if (a.cols() != b.cols()) throw std::invalid_argument("series of different lengths");
    if (a.cols() == 0) throw std::invalid_argument("empty series");
    // Equal column counts give both sets the same nfft, so their spectra can be multiplied bin by
    // bin.
    const Prepared pa = prepare(a), pb = prepare(b);
    std::vector<std::vector<ShapeDistance>> dist;
    assign_all(pa, pb, dist);
    Matrix out(a.rows(), b.rows());
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (Eigen::Index j = 0; j < b.rows(); ++j)
            out(i, j) = dist[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].distance;
    return out;
}

}  // namespace divevi::cluster
