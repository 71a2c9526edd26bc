// Matrix profiles of a series under the z-normalised Euclidean distance, and what is drawn from them:
// discords, motifs and the arc-curve segmentation.
//
// The profile of a series t of n values for subsequence length m has l = n - m + 1 entries: entry i is the
// distance from the subsequence starting at i to its nearest neighbour outside the exclusion zone
// |i - j| <= exclusion(m), and the index holds that neighbour's start (-1 when there is none). A subsequence
// holding a non-finite value has no neighbour and is no one's neighbour (distance +inf, index -1). Two
// constant subsequences are at distance 0, a constant and a non-constant one at sqrt(m).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace divevi::profile {

struct Profile {
    std::vector<double> distances;
    std::vector<std::int64_t> indices;
};

// Half-width of the zone of trivial matches around a subsequence: ceil(m / 4).
std::int64_t default_exclusion(std::int64_t m);

// Exact profile from incremental dot products along the diagonals of the distance matrix.
// `threads` <= 0 uses every core.
Profile stomp(const double* t, std::size_t n, std::size_t m, int threads = 0);

// Profile from the distance profiles of a random share `sampling` of the subsequences (in (0, 1]; 1 or more
// takes every row and gives the exact profile). Rows are drawn with a fixed seed, so runs repeat.
Profile stamp(const double* t, std::size_t n, std::size_t m, double sampling, int threads = 0,
              std::uint64_t seed = 0);

// A coarse pass over every `step`-th row (step = max(1, floor(relative_step * m))), each refined along its
// best diagonal, then the diagonals in random order until `budget_seconds` have passed (<= 0: no budget,
// which gives the exact profile).
Profile scrimp_plus_plus(const double* t, std::size_t n, std::size_t m, double relative_step,
                         double budget_seconds, int threads = 0, std::uint64_t seed = 0);

// Distances from the subsequence starting at `query` to every subsequence of t (no exclusion zone).
std::vector<double> distance_profile(const double* t, std::size_t n, std::size_t m, std::size_t query);

// Positions of the k largest finite profile values, largest first; after each pick the positions within
// `exclusion` of it are passed over (`exclusion` < 0: default_exclusion of the subsequence length).
std::vector<std::size_t> discords(const std::vector<double>& mp, std::int64_t exclusion, std::size_t k,
                                  std::size_t m);

struct Motif {
    std::vector<std::size_t> members;  // seed first, then its neighbours by distance
    double distance;                   // the distance between the seed and its nearest neighbour
};

// Up to `max_motifs` motifs: the seed is the smallest remaining profile entry; members are the
// subsequences within `radius` times the seed's profile distance, nearest first, at most `n_neighbors`
// besides the seed (< 0: no limit), none within the exclusion zone of another member or of an earlier
// motif (`exclusion` <= 0: default_exclusion(m)).
std::vector<Motif> motifs(const double* t, std::size_t n, const std::vector<double>& mp,
                          const std::vector<std::int64_t>& mpi, std::size_t max_motifs, double radius,
                          std::int64_t n_neighbors, double exclusion);

// Corrected arc curve of a profile index: arcs crossing each position over the number expected at random,
// capped at 1; with m > 0 the first and last 5m positions are set to 1.
std::vector<double> fluss(const std::vector<std::int64_t>& mpi, std::int64_t m);

}  // namespace divevi::profile
