import math

import numpy as np
import pytest
from scipy.linalg import fractional_matrix_power, logm

from divevi_ro_zera.deps.drelm.utils import frazom

I2 = np.eye(2)
LN_2PI = math.log(2 * math.pi)


def random_spd(rng, n):
    a = rng.normal(size=(n, 2 * n))
    return a @ a.T / (2 * n) + 0.1 * np.eye(n)


def test_log_likelihood_and_scores():
    assert frazom.log_likelihood(np.array([[1.0]]), np.array([[1.0]])) == pytest.approx((-1 - LN_2PI) / 2, abs=1e-12)
    assert frazom.log_likelihood(I2, I2) == pytest.approx(-(1 + LN_2PI), abs=1e-12)
    assert frazom.log_likelihood(I2, np.array([[0.0, 1.0], [1.0, 0.0]])) == -np.inf
    x = np.array([[1.0], [-1.0]])
    assert frazom.compute_score(x, np.array([[1.0]]), 0) == pytest.approx(-1.4189385332, abs=1e-10)
    assert frazom.compute_score(x, np.array([[1.0]]), 0, y="ignored") == frazom.compute_score(x, np.array([[1.0]]), 0)


def test_score_is_the_mean_gaussian_log_density():
    from scipy.stats import multivariate_normal

    rng = np.random.default_rng(1)
    cov = random_spd(rng, 4)
    location = rng.normal(size=4)
    x = rng.multivariate_normal(location, cov, size=50)
    expected = multivariate_normal(location, cov).logpdf(x).mean()
    assert frazom.compute_score(x, np.linalg.inv(cov), location) == pytest.approx(expected, abs=1e-10)


def test_mahalanobis_is_squared_and_per_row():
    np.testing.assert_array_equal(frazom.compute_mahalanobis(np.array([[1.0, 2.0]]), I2, np.zeros(2)), [5.0])
    rng = np.random.default_rng(2)
    cov = random_spd(rng, 3)
    prec, loc, x = np.linalg.inv(cov), rng.normal(size=3), rng.normal(size=(6, 3))
    from scipy.spatial.distance import mahalanobis
    expected = [mahalanobis(row, loc, prec) ** 2 for row in x]
    np.testing.assert_allclose(frazom.compute_mahalanobis(x, prec, loc), expected, rtol=1e-12)
    with pytest.raises(np.AxisError):
        frazom.compute_mahalanobis(np.array([1.0, 2.0]), I2, np.zeros(2))


def test_is_invertible_prints_rank_and_determinant(capsys):
    assert frazom.is_invertible(I2) is True
    assert capsys.readouterr().out == "2\n1.0\n"
    assert frazom.is_invertible(np.array([[1.0, 2.0], [2.0, 4.0]])) is False
    assert capsys.readouterr().out.splitlines()[0] == "1"
    with pytest.raises(np.linalg.LinAlgError):
        frazom.is_invertible(np.ones((2, 3)))
    assert capsys.readouterr().out == "1\n"


def test_kl_between_distributions():
    means = np.zeros(2)
    kl = frazom.compute_KL_divergence_between_distribution
    assert kl(I2, I2, I2, I2, means, means) == pytest.approx(math.log(1.0001), abs=1e-15)
    assert kl(I2, I2, 2 * I2, 0.5 * I2, means, means) == pytest.approx(1 + 0 - 2 + math.log(4.0001), abs=1e-12)
    # Twice the Kullback-Leibler divergence of the train Gaussian from the test Gaussian, but for the offset.
    rng = np.random.default_rng(3)
    a, b = random_spd(rng, 3), random_spd(rng, 3)
    ma, mb = rng.normal(size=3), rng.normal(size=3)
    exact = (np.trace(np.linalg.solve(b, a)) + (mb - ma) @ np.linalg.solve(b, mb - ma) - 3
             + np.linalg.slogdet(b)[1] - np.linalg.slogdet(a)[1])
    got = kl(a, None, b, np.linalg.inv(b), ma, mb)
    assert got == pytest.approx(exact, abs=1e-3)
    assert got != pytest.approx(exact, abs=1e-9)


@pytest.mark.parametrize("test_cov, mean_test", [
    (np.array([[0.0, 1.0], [1.0, 0.0]]), np.zeros(2)),  # negative determinant ratio
    (I2, np.zeros(3)),  # means that do not match the matrices
])
def test_kl_between_distributions_guards_value_errors(test_cov, mean_test):
    assert math.isnan(frazom.compute_KL_divergence_between_distribution(I2, I2, test_cov, I2, np.zeros(2), mean_test))


@pytest.mark.parametrize("norm, scaling, squared, expected", [
    ("frobenius", True, True, 12.5),
    ("frobenius", True, False, math.sqrt(12.5)),
    ("frobenius", False, False, 5.0),
    ("spectral", True, True, 8.0),
    ("spectral", True, False, math.sqrt(8.0)),
    ("spectral", False, False, 4.0),
])
def test_error_norms(norm, scaling, squared, expected):
    got = frazom.compute_error_norm(np.diag([4.0, 6.0]), np.diag([1.0, 2.0]), norm, scaling, squared)
    assert got == pytest.approx(expected, abs=1e-12)


def test_error_norm_failures():
    with pytest.raises(NotImplementedError, match="^Only spectral and frobenius norms are implemented$"):
        frazom.compute_error_norm(I2, I2, norm="Frobenius")
    with pytest.raises(ValueError):  # the difference is formed before the norm is looked at
        frazom.compute_error_norm(I2, np.eye(3), norm="nuclear")
    holed = np.array([[np.nan, 0.0], [0.0, 1.0]])
    assert math.isnan(frazom.compute_error_norm(holed, I2, norm="spectral"))
    assert math.isnan(frazom.compute_error_norm(holed, I2, norm="frobenius"))


def test_matrix_distances_of_identity_and_twice_identity():
    assert frazom.compute_kullback_distance(I2, 2 * I2) == pytest.approx(0.1931471806, abs=1e-10)
    assert frazom.compute_kullback_distance(2 * I2, I2) == pytest.approx(0.3068528194, abs=1e-10)
    assert frazom.compute_sym_kullback_distance(I2, 2 * I2) == pytest.approx(0.5, abs=1e-12)
    assert frazom.compute_euclidean_distance(I2, 2 * I2) == pytest.approx(math.sqrt(2), abs=1e-12)
    assert frazom.compute_riemannian_distance(I2, 2 * I2) == pytest.approx(0.9802581435, abs=1e-10)
    assert frazom.compute_logdet_distance(I2, 2 * I2) == pytest.approx(0.3431953316, abs=1e-10)
    for distance in (frazom.compute_kullback_distance, frazom.compute_sym_kullback_distance,
                     frazom.compute_euclidean_distance, frazom.compute_riemannian_distance,
                     frazom.compute_logdet_distance):
        assert distance(I2, I2) == 0


def test_matrix_distances_against_closed_forms():
    rng = np.random.default_rng(4)
    a, b = random_spd(rng, 5), random_spd(rng, 5)
    kl = 0.5 * (np.trace(np.linalg.solve(b, a)) - 5 + np.linalg.slogdet(b)[1] - np.linalg.slogdet(a)[1])
    assert frazom.compute_kullback_distance(a, b) == pytest.approx(kl, rel=1e-10)
    root = fractional_matrix_power(b, -0.5)
    assert frazom.compute_riemannian_distance(a, b) == pytest.approx(
        np.linalg.norm(logm(root @ a @ root), "fro"), rel=1e-8)
    jb = np.linalg.slogdet((a + b) / 2)[1] - 0.5 * (np.linalg.slogdet(a)[1] + np.linalg.slogdet(b)[1])
    assert frazom.compute_logdet_distance(a, b) == pytest.approx(math.sqrt(jb), rel=1e-10)


def test_matrix_distance_failures():
    singular = np.array([[1.0, 1.0], [1.0, 1.0]])
    with np.errstate(divide="ignore", invalid="ignore"), pytest.raises(np.linalg.LinAlgError):
        frazom.compute_kullback_distance(I2, singular)
    with np.errstate(divide="ignore", invalid="ignore"):
        assert not np.isfinite(frazom.compute_kullback_distance(singular, I2))
    with pytest.raises(np.linalg.LinAlgError):
        frazom.compute_riemannian_distance(I2, np.array([[1.0, 2.0], [2.0, 1.0]]))


# Per-feature divergences.

def kl_args(rng, n, inverse=True):
    sa, sb = random_spd(rng, n), random_spd(rng, n)
    if inverse:
        return sa, np.linalg.inv(sa), sb, np.linalg.inv(sb)
    return sa, random_spd(rng, n), sb, random_spd(rng, n)


def test_per_feature_kl_is_the_expected_conditional_divergence():
    # Monte Carlo over the other features of the reference model, the divergence of the two
    # one-dimensional conditional laws in closed form.
    rng = np.random.default_rng(5)
    sa, pa, sb, pb = kl_args(rng, 4)

    def expected(s, p_ref, p_other, f, draws=200_000):
        rest = [i for i in range(4) if i != f]
        x = rng.multivariate_normal(np.zeros(3), s[np.ix_(rest, rest)], size=draws)
        mean_ref, mean_other = -x @ p_ref[f, rest] / p_ref[f, f], -x @ p_other[f, rest] / p_other[f, f]
        var_ref, var_other = 1 / p_ref[f, f], 1 / p_other[f, f]
        kl = 0.5 * np.log(var_other / var_ref) + (var_ref + (mean_ref - mean_other) ** 2) / (2 * var_other) - 0.5
        return kl.mean()

    for f in range(4):
        reference = max(expected(sa, pa, pb, f), expected(sb, pb, pa, f))
        assert frazom.compute_KL_divergence(sa, pa, sb, pb, f) == pytest.approx(reference, rel=0.02)


def test_per_feature_kl_edge_cases():
    rng = np.random.default_rng(6)
    sa, pa, sb, pb = kl_args(rng, 4, inverse=False)
    copies = [m.copy() for m in (sa, pa, sb, pb)]
    kl = frazom.compute_KL_divergence
    assert kl(sa, pa, sa, pa, 2) == 0.0
    assert kl(sa, pa, sb, pb, 1) == kl(sb, pb, sa, pa, 1)
    assert kl(sa, pa, sb, pb, -1) == kl(sa, pa, sb, pb, 3)
    assert isinstance(kl(sa, pa, sb, pb, 0), np.float64)
    with pytest.raises(IndexError):
        kl(sa, pa, sb, pb, 4)
    for before, after in zip(copies, (sa, pa, sb, pb)):
        np.testing.assert_array_equal(before, after)
    one = [np.array([[v]]) for v in (2.0, 0.4, 0.5, 3.0)]
    assert kl(*one, 0) == pytest.approx(max(math.log(0.4 / 3) / 2 + 2 * (3 - 0.4) / 2,
                                            math.log(3 / 0.4) / 2 + 0.5 * (0.4 - 3) / 2), abs=1e-15)
    pb_zero = pb.copy()
    pb_zero[1, 1] = 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        assert not np.isfinite(kl(sa, pa, sb, pb_zero, 1))


def test_all_features_in_one_call_match_the_per_feature_function():
    rng = np.random.default_rng(7)
    for n, inverse in [(1, True), (3, True), (12, True), (40, False), (130, True)]:
        args = kl_args(rng, n, inverse)
        expected = np.array([frazom.compute_KL_divergence(*args, f) for f in range(n)])
        got = frazom._compute_KL_divergence_all_features(*args)
        np.testing.assert_allclose(got, expected, rtol=1e-12, atol=1e-12)


def test_all_features_non_finite_and_odd_shapes():
    rng = np.random.default_rng(8)
    sa, pa, sb, pb = kl_args(rng, 5)
    pb[3, 3] = 0.0
    sa[1, 2] = np.inf
    pa[4, 0] = np.nan
    with np.errstate(all="ignore"):
        expected = [frazom.compute_KL_divergence(sa, pa, sb, pb, f) for f in range(5)]
    got = frazom._compute_KL_divergence_all_features(sa, pa, sb, pb)
    np.testing.assert_allclose(got, expected, rtol=1e-12)
    # Larger matrices are read in their leading block, as the per-feature function reads them;
    # smaller ones fail the same way.
    wide = np.pad(pb, ((0, 2), (0, 3)), constant_values=7.0)
    np.testing.assert_array_equal(frazom._compute_KL_divergence_all_features(sa, pa, sb, wide), got)
    with pytest.raises(IndexError):
        frazom._compute_KL_divergence_all_features(sa, pa, sb, pb[:4, :4])
    with pytest.raises(IndexError):
        frazom.compute_KL_divergence(sa, pa, sb, pb[:4, :4], 4)
    assert frazom._compute_KL_divergence_all_features(np.eye(2, dtype=int), np.eye(2), np.eye(2), np.eye(2)).tolist() \
        == [0.0, 0.0]


def test_stochastic_neighbours():
    rng = np.random.default_rng(9)
    _, pa, _, pb = kl_args(rng, 4)
    ca, cb = random_spd(rng, 4), random_spd(rng, 4)
    copies = [m.copy() for m in (pa, pb, ca, cb)]
    sn = frazom.compute_stochstic_repluxs
    assert sn.__defaults__ == (1e-4,)
    assert sn(None, pa, None, pb, 2, ca, ca) == 0.0
    assert sn(None, pa, None, pb, 1, ca, cb) == sn(None, pb, None, pa, 1, cb, ca)
    for before, after in zip(copies, (pa, pb, ca, cb)):
        np.testing.assert_array_equal(before, after)

    def direction(row, f):
        # The change over the neighbourhood weighted by 0/1 indicators, relative to both data sets.
        return abs(row @ (ca[:, f] - cb[:, f])) / abs((1 + row @ ca[:, f]) * (1 + row @ cb[:, f]))

    alone = np.diag([2.0, 3.0, 4.0, 5.0])
    alone[0, 1] = alone[1, 0] = 5e-5  # below the threshold
    assert sn(None, alone, None, alone, 0, ca, cb) == pytest.approx(
        abs(ca[0, 0] - cb[0, 0]) / abs((1 + ca[0, 0]) * (1 + cb[0, 0])), rel=1e-15)
    edge = np.diag([2.0, 3.0, 4.0, 5.0])
    edge[0, 3] = -1e-4  # equal to the threshold in absolute value: a neighbour
    assert sn(None, edge, None, alone, 0, ca, cb) == pytest.approx(
        max(direction(np.array([1.0, 0, 0, 1]), 0), direction(np.array([1.0, 0, 0, 0]), 0)), rel=1e-15)
    assert sn(None, alone, None, alone, 0, ca, cb, 0) == pytest.approx(direction(np.ones(4), 0), rel=1e-15)
    assert sn(None, alone, None, alone, 0, ca, cb, np.nan) == pytest.approx(direction(alone[0], 0), rel=1e-15)
    ca[3, 1] = np.nan
    assert math.isnan(sn(None, pa, None, pb, 1, ca, cb))


def test_docstrings_of_the_per_feature_functions():
    doc = frazom.compute_KL_divergence.__doc__
    assert doc.startswith("\n    Computes KL Divergence between train and test models along an axis.\n\n    Args:\n")
    assert "        test_precision (numpy.ndarray, required): Precision  matrix of the test model\n" in doc
    assert doc.endswith("is computed\n\n    Returns:\n\n    ")
    doc = frazom.compute_stochstic_repluxs.__doc__
    assert ("stochastic nearest\n" + " " * 36 + "neighbors are to be computed\n") in doc
    assert doc.endswith("Defaults to 1e-4\n\n    Returns:\n        Stochastic nearest neighbors.\n    ")
