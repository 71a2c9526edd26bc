import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import mahalanobis

import graph_reference as ref
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import grostek
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps


def spd(rng, n, ridge=0.1):
    a = rng.normal(size=(n, 2 * n))
    return a @ a.T / (2 * n) + ridge * np.eye(n)


SYMMETRIC = np.array([[2.0, 0.3, -0.9], [0.3, 1.0, 0.5], [-0.9, 0.5, 3.0]])


def test_objective_and_gradient():
    rng = np.random.default_rng(0)
    S, X = spd(rng, 4), spd(rng, 4)
    assert grostek.objective(S, np.eye(4)) == pytest.approx(np.trace(S))
    assert grostek.objective(np.eye(2), np.diag([1.0, -1.0])) == np.inf
    assert grostek.objective(0, np.diag([-1.0, -1.0])) == 0
    assert grostek.objective(np.zeros((2, 2)), np.diag([-1.0, -1.0])) == 0
    assert grostek.objective(S, X) == grostek.objective(S, X, 0)
    assert grostek.objective(S, X, 2) == pytest.approx(grostek.objective(S, X) + np.sum(X ** 2))
    assert grostek.objective(S, X, 0.7) == pytest.approx(ref.objective(S, X, 0.7), abs=1e-12)
    grad, inv = grostek.objective_g(S, X)
    grad2, _ = grostek.objective_g(S, X, 2)
    np.testing.assert_allclose(grad2, grad + 2 * X, atol=1e-12)
    for got, want in zip((grad, inv), ref.objective_g(S, X)):
        np.testing.assert_allclose(got, want, atol=1e-12)
    _, inv = grostek.objective_g(S, rng.normal(size=(4, 4)) + 3 * np.eye(4))
    np.testing.assert_array_equal(inv, inv.T)
    with pytest.raises(np.linalg.LinAlgError, match="Singular matrix"):
        grostek.objective_g(S, np.ones((4, 4)))


@pytest.mark.parametrize("sparsity, kept", [(0, []), (2, [2, 6]), (2.5, [7, 2, 6]), (3, [7, 2, 6]),
                                            (6, [1, 3, 5, 7, 2, 6]), (100, list(range(9)))])
def test_projection_keeps_the_largest_off_diagonal_entries(sparsity, kept):
    A, support = grostek.l0_projection(SYMMETRIC, sparsity)
    assert sorted(support) == sorted(kept)
    expected = np.diag(np.diag(SYMMETRIC))
    off = np.unravel_index(np.array(kept, dtype=int), (3, 3))
    expected[off] = SYMMETRIC[off]
    np.testing.assert_array_equal(A, expected)
    assert list(support) == list(ref.l0_projection(SYMMETRIC, sparsity)[1])


def test_projection_orders_and_ties():
    A, support = grostek.l0_projection(SYMMETRIC, 3)
    assert not np.array_equal(A, A.T)  # an odd budget splits the smallest kept pair
    assert support[-1] in (2, 6) and list(support) == [7, 2, 6]  # ascending magnitude, ties by position
    tied = np.array([[1.0, 0.5, 0.5], [0.5, 1.0, 0.5], [0.5, 0.5, 1.0]])
    assert list(grostek.l0_projection(tied, 3)[1]) == [5, 6, 7]
    A, support = grostek.l0_projection(np.array([[4.0]]), 0)
    assert A.tolist() == [[4.0]] and len(support) == 0
    rng = np.random.default_rng(1)
    for n in (1, 4, 7):
        X = rng.normal(size=(n, n))
        for sparsity in (0, 1, n, n * n - n, n * n + 5, -3):
            for got, want in zip(grostek.l0_projection(X, sparsity), ref.l0_projection(X, sparsity)):
                np.testing.assert_array_equal(got, want)
    with pytest.raises(ValueError):
        grostek.l0_projection(SYMMETRIC, np.nan)


@pytest.mark.parametrize("n, reg, K, eps_r", [(1, 0, 10, 1e-4), (3, 0.5, 10, 1e-4), (5, 0, 0, 1e-4),
                                              (6, 0.1, 10, 1e-12), (4, 0, 3.5, -1.0)])
def test_cg_matches_the_transcription(n, reg, K, eps_r):
    rng = np.random.default_rng(n)
    X, S = spd(rng, n), spd(rng, n)
    grad, inv = ref.objective_g(S, X, reg)
    support = rng.permutation(n * n)[: max(1, n * n // 2)]
    D, q = grostek.cg(support, inv, grad, reg=reg, K=K, eps_r=eps_r)
    D2, q2 = ref.cg(support, inv, grad, reg=reg, K=K, eps_r=eps_r)
    np.testing.assert_allclose(D, D2, rtol=0, atol=1e-10)
    assert q == pytest.approx(q2, abs=1e-10)
    free = np.zeros(n * n, bool)
    free[support] = True
    assert np.all(D.ravel()[~free] == 0)


def test_cg_solves_the_restricted_newton_system():
    rng = np.random.default_rng(2)
    n, reg = 3, 0.2
    W = spd(rng, n)
    grad = spd(rng, n) - W
    support = list(range(n * n))
    D, q = grostek.cg(support, W, grad, reg=reg, K=n * n, eps_r=1e-14)
    # the operator V ↦ W·V·W + reg·V on flat positions: entry ((i, j), (k, l)) is W_ik·W_lj
    operator = np.einsum("ik,lj->ijkl", W, W).reshape(n * n, n * n) + reg * np.eye(n * n)
    x = np.linalg.solve(operator, -grad.ravel())
    np.testing.assert_allclose(D.ravel(), x, atol=1e-10)
    assert q == pytest.approx(0.5 * grad.ravel() @ x) and q < 0


def test_cg_without_work():
    W = np.eye(3)
    for support, grad in (([], -np.ones((3, 3))), ([0, 4, 8], np.ones((3, 3)))):
        D, q = grostek.cg(support, W, grad)
        assert q == 0 and not D.any()
    D, _ = grostek.cg([1], W, -np.ones((3, 3)))  # (0, 1) free, its mirror (1, 0) not
    assert D[0, 1] != 0 and D[1, 0] == 0
    with pytest.raises(IndexError):
        grostek.cg([9], W, -np.ones((3, 3)))
    with pytest.raises(IndexError):
        grostek.cg([0.5], W, -np.ones((3, 3)))
    np.testing.assert_array_equal(grostek.cg([-1], W, -np.ones((3, 3)))[0], grostek.cg([8], W, -np.ones((3, 3)))[0])


def test_line_search_accepts_the_first_good_trial():
    rng = np.random.default_rng(3)
    S = spd(rng, 4)
    X = np.eye(4)
    grad, _ = grostek.objective_g(S, X)
    f = grostek.objective(S, X)
    Xnew, fnew, alpha, support = grostek.line_search(S, X, -0.1 * grad, -1.0, f, 6)
    assert alpha == 1
    A, kept = grostek.l0_projection(X - 0.1 * grad, 6)
    np.testing.assert_array_equal(Xnew, A)
    np.testing.assert_array_equal(support, kept)
    assert fnew == grostek.objective(S, A)
    for got, want in zip(grostek.line_search(S, X, -grad, -0.5, f, 7, reg=0.1, eta=0.3),
                         ref.line_search(S, X, -grad, -0.5, f, 7, reg=0.1, eta=0.3)):
        np.testing.assert_allclose(got, want, atol=1e-12)


def test_line_search_rejections():
    X = np.eye(2)
    f = grostek.objective(np.eye(2), X)
    # no decrease at all: 27 trials, the step shrunk past alpha_min
    Xnew, fnew, alpha, _ = grostek.line_search(np.eye(2), X, np.zeros((2, 2)), 0, f, 2, eta=0)
    assert alpha == 7.450580596923828e-09 and fnew == f
    np.testing.assert_array_equal(Xnew, X)
    # X + D = −0.5·I costs less but is not positive definite; every smaller step costs more
    _, _, alpha, _ = grostek.line_search(np.eye(2), X, -1.5 * np.eye(2), -1.0, f, 2)
    assert alpha <= 1e-8
    # a factor diagonal of 1e-13 is rejected, the half step is not
    D = np.diag([-1.0 + 1e-26, 0.0])
    Xnew, _, alpha, _ = grostek.line_search(np.eye(2), X, D, 0, 1000.0, 2)
    assert alpha == 0.5 and Xnew[0, 0] == pytest.approx(0.5)
    # a positive prediction lets trials that increase the cost by less pass
    S = np.diag([2.0, 1.0])
    f = grostek.objective(S, X)
    _, fnew, alpha, _ = grostek.line_search(S, X, np.diag([0.1, 0.0]), 1.0, f, 2, eta=1.0)
    assert alpha == 1 and f < fnew < f + 1.0
    for alpha_min, gamma in ((1.0, 0.5), (-1e-3, 0.5), (1e-8, 1.0), (1e-8, 0.0)):
        with pytest.raises(ValueError):
            grostek.line_search(S, X, np.zeros((2, 2)), 0, f, 2, alpha_min=alpha_min, gamma=gamma)


@pytest.mark.parametrize("n, sparsity, kwargs", [
    (4, 12, {}), (5, 20, {"reg": 0.3}), (6, 17, {"eps_outer": 1e-6}), (8, 30, {"outer_maxiter": 1}),
    (5, 3, {"outer_maxiter": 0}), (5, 13, {"outer_maxiter": -2}), (7, 25.5, {"eta": 0.1, "gamma": 0.3}),
])
def test_orthant_method_matches_the_transcription(n, sparsity, kwargs, capsys):
    rng = np.random.default_rng(n)
    S = spd(rng, n)
    X0 = rng.normal(size=(n, n)) * 0.3 + np.eye(n)  # the projection may need its spectrum corrected
    X, f = grostek.orthant_method(X0, S, sparsity, **kwargs)
    ours = capsys.readouterr().out
    X2, f2 = ref.orthant_method(X0, S, sparsity, **kwargs)
    assert ours == capsys.readouterr().out
    np.testing.assert_allclose(X, X2, rtol=0, atol=1e-8)
    assert f == pytest.approx(f2, abs=1e-8)
    np.testing.assert_array_equal(X, X.T)


def test_orthant_method_spectrum_correction_and_settings_without_effect(capsys):
    S = np.eye(3)
    X, _ = grostek.orthant_method(np.diag([1.0, -2.0, 0.5]), S, 5)
    assert capsys.readouterr().out == "Correcting spectrum.\n"
    grostek.orthant_method(np.diag([1.0, 0.0, 0.5]), S, 5)
    assert capsys.readouterr().out == "Correcting spectrum.\n"
    grostek.orthant_method(np.diag([1.0, 2.0, 0.5]), S, 5)
    assert capsys.readouterr().out == ""
    rng = np.random.default_rng(9)
    S = spd(rng, 5)
    results = [grostek.orthant_method(np.eye(5), S, 14, cg_maxiter=m) for m in (None, 1, 1000)]
    for X, f in results[1:]:
        np.testing.assert_array_equal(X, results[0][0])
        assert f == results[0][1]
    with pytest.raises(ValueError):
        grostek.orthant_method(np.eye(5), S, 14, alpha_min=1)


@pytest.fixture
def recorded_levels(monkeypatch):
    calls = []

    def orthant(X0, emp_cov, sparsity, **kwargs):
        calls.append((sparsity, kwargs["eps_outer"], kwargs["reg"]))
        return X0, float(len(calls))

    monkeypatch.setattr(grostek, "orthant_method", orthant)
    return calls


@pytest.mark.parametrize("p, sparsity, kwargs, levels", [
    (4, 10, {}, [4, 6, 7, 8, 9, 10]),
    (20, 10, {}, [20, 18, 16, 14, 12, 10]),
    (4, 7.5, {}, [4, 5, 6, 7, 7, 8]),
    (4, 10, {"num_runs": 0}, [4]),
])
def test_homotopy_levels(recorded_levels, p, sparsity, kwargs, levels):
    X, f = grostek.homotopy_wrapper(np.eye(p), sparsity, **kwargs)
    assert [level for level, _, _ in recorded_levels] == levels
    assert f == len(levels)


def test_homotopy_tolerances(recorded_levels):
    grostek.homotopy_wrapper(np.eye(4), 7.5, reg=0.2, eps_weak=1e-2, eps_strong=1e-6)
    assert [eps for _, eps, _ in recorded_levels] == [1e-2] * 5 + [1e-6]
    assert {reg for _, _, reg in recorded_levels} == {0.2}
    recorded_levels.clear()
    grostek.homotopy_wrapper(np.eye(20), 10, eps_weak=1e-2, eps_strong=1e-6)
    assert [eps for _, eps, _ in recorded_levels] == [1e-6] * 6
    with pytest.raises(ValueError):
        grostek.homotopy_wrapper(np.eye(4), 10, num_runs=-1)


def test_homotopy_matches_the_transcription():
    rng = np.random.default_rng(11)
    S = spd(rng, 6)
    for sparsity in (4, 15, 21):
        X, f = grostek.homotopy_wrapper(S, sparsity)
        X2, f2 = ref.homotopy_wrapper(S, sparsity)
        np.testing.assert_allclose(X, X2, atol=1e-8)
        assert f == pytest.approx(f2, abs=1e-8)


def test_learner_parameters():
    learner = GraphPgscps()
    assert learner.get_params() == {"sparsity": 10, "eta": 0.001, "gamma": 0.5, "alpha_min": 1e-4,
                                    "eps_outer": 1e-4, "eps_cg": 1e-4, "outer_maxiter": 100,
                                    "cg_maxiter": None, "reg": 0}
    assert learner.store_precision is True


def test_learner_fit():
    rng = np.random.default_rng(12)
    data = rng.normal(size=(80, 6))
    data[:, 1] += data[:, 0]
    learner = GraphPgscps(sparsity=16, reg=0.1)
    assert learner.fit(data) is learner
    S = np.cov(data.T, bias=True)
    X, f = ref.homotopy_wrapper(S, 16, reg=0.1)
    np.testing.assert_allclose(learner.precision_, X, atol=1e-8)
    assert learner.objective_function_value == pytest.approx(f, abs=1e-8)
    np.testing.assert_allclose(learner.covariance_ @ learner.precision_, np.eye(6), atol=1e-10)
    np.testing.assert_allclose(learner.location_, data.mean(0))
    assert learner.get_precision() is learner.precision_
    expected = [mahalanobis(row, data.mean(0), learner.precision_) ** 2 for row in data[:5]]
    np.testing.assert_allclose(learner.mahalanobis(data[:5]), expected)
    frame = GraphPgscps(sparsity=16, reg=0.1).fit(pd.DataFrame(data))
    assert isinstance(frame.location_, np.ndarray)
    np.testing.assert_array_equal(frame.precision_, learner.precision_)
    others = [GraphPgscps(sparsity=16, reg=0.1, **{name: value}).fit(data) for name, value in
              (("eta", 0.5), ("gamma", 0.9), ("alpha_min", 0.1), ("eps_outer", 1.0), ("eps_cg", 1.0),
               ("outer_maxiter", 1), ("cg_maxiter", 3))]
    for other in others:
        np.testing.assert_array_equal(other.precision_, learner.precision_)


@pytest.mark.parametrize("failures, solves", [(1, 2), (11, 11)])
def test_learner_retries_on_shrunk_covariances(failing_solver, failures, solves):
    real = grostek.homotopy_wrapper
    calls = failing_solver(grostek, "homotopy_wrapper", failures)
    rng = np.random.default_rng(13)
    data = rng.normal(size=(40, 4))
    learner = GraphPgscps()
    S = np.cov(data.T, bias=True)
    if failures > 10:
        with pytest.raises(FloatingPointError):
            learner.fit(data)
        assert not hasattr(learner, "precision_")
    else:
        learner.fit(data)
        shrunk = 0.9 * S + 0.1 * np.trace(S) / 4 * np.eye(4)
        np.testing.assert_allclose(calls[1][0], shrunk)
        np.testing.assert_allclose(learner.precision_, real(shrunk, 10)[0])
    assert len(calls) == solves


def test_floating_point_faults_follow_numpy_error_state():
    # a zero inverse makes the curvature q·y zero: the step length divides by zero
    with np.errstate(divide="raise"):
        with pytest.raises(FloatingPointError, match="divide by zero encountered in cg"):
            grostek.cg([0], np.zeros((2, 2)), -np.ones((2, 2)))
    with pytest.warns(RuntimeWarning, match="divide by zero encountered in cg"):
        grostek.cg([0], np.zeros((2, 2)), -np.ones((2, 2)))
    rng = np.random.default_rng(14)
    data = rng.normal(size=(50, 5))
    with np.errstate(divide="raise", over="raise", invalid="raise"):
        strict = GraphPgscps().fit(data)
    np.testing.assert_array_equal(strict.precision_, GraphPgscps().fit(data).precision_)
