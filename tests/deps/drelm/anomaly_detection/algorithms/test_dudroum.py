import math
import warnings

import numpy as np
import pytest
from sklearn.covariance import graphical_lasso

import graph_reference as ref
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import dudroum
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC


def spd(rng, n, ridge=0.1):
    a = rng.normal(size=(n, 2 * n))
    return a @ a.T / (2 * n) + ridge * np.eye(n)


def start(S):
    """The solver's starting covariance and precision for S."""
    W = S * 0.95
    np.fill_diagonal(W, np.diag(S))
    return np.linalg.inv(W), W


def test_objective_worked_numbers():
    I3 = np.eye(3)
    assert dudroum._objective(I3, I3) == pytest.approx(4.5)
    assert dudroum._objective(I3, I3, I3) == pytest.approx(4.5)
    # the diagonal is penalised: tr(diag(2, 3)) − ln 6 + 0.5·5
    assert dudroum._objective(np.eye(2), np.diag([2.0, 3.0]), None, 0.5) == pytest.approx(5 - math.log(6) + 2.5)
    assert dudroum._objective(np.eye(2), np.array([[0.0, 1.0], [1.0, 0.0]])) == np.inf


@pytest.mark.parametrize("z, r, expected", [
    (3.0, 1.0, 2.0), (-3.0, 1.0, -2.0), (0.5, 1.0, 0.0),
    (np.array([-2.0, 0.0, 2.0]), 1, [-1.0, 0.0, 1.0]),
    (np.array([-2.5, 0.0, 4.0]), 0, [-2.5, 0.0, 4.0]),
])
def test_soft_threshold(z, r, expected):
    np.testing.assert_array_equal(dudroum.soft_threshold(z, r), expected)


def test_soft_threshold_refuses_lists():
    with pytest.raises(TypeError):
        dudroum.soft_threshold([1.0, 2.0], 1.0)


@pytest.mark.parametrize("n, sweeps, lam", [(1, 3, 0.1), (4, 1, 0.05), (6, 7, 0.2), (9, 25, 0.1)])
def test_newton_direction_matches_the_coordinate_descent(n, sweeps, lam):
    rng = np.random.default_rng(n)
    S = spd(rng, n)
    X, W = start(S)
    X[np.abs(X) < np.quantile(np.abs(X), 0.4)] = 0.0  # a sparse iterate: only part of it is free
    W = np.linalg.inv(X)
    D = dudroum.approximate_newton_direction(X, W, S, sweeps, lam, 1e-5)
    np.testing.assert_allclose(D, ref.newton_direction(X, W, S, sweeps, lam, 1e-5), rtol=0, atol=1e-10)
    np.testing.assert_array_equal(D, D.T)


def test_newton_direction_edge_cases():
    rng = np.random.default_rng(0)
    S = spd(rng, 3)
    X, W = start(S)
    np.testing.assert_array_equal(dudroum.approximate_newton_direction(X, W, S, 0, 0.1, 1e-5), np.zeros((3, 3)))
    np.testing.assert_array_equal(dudroum.approximate_newton_direction(X, W, S, -2, 0.1, 1e-5), np.zeros((3, 3)))
    # one variable: the Newton step of s·x − ln x, x − s·x², reached by the first sweep
    x, s = 2.0, 0.3
    for sweeps in (1, 5):
        D = dudroum.approximate_newton_direction(np.array([[x]]), np.array([[1 / x]]), np.array([[s]]), sweeps, 0, 0)
        assert D[0, 0] == pytest.approx(x - s * x * x)
    with pytest.raises(TypeError):
        dudroum.approximate_newton_direction(X, W, S, 2.0, 0.1, 1e-5)
    with pytest.raises(ValueError):
        dudroum.approximate_newton_direction(X, W, np.ones(3), 1, 0.1, 1e-5)


def test_newton_direction_leaves_pairs_outside_the_free_set():
    S = np.array([[1.0, 0.05, 0.0], [0.05, 1.0, 0.3], [0.0, 0.3, 1.0]])
    W = np.eye(3)
    X = np.eye(3)
    D = dudroum.approximate_newton_direction(X, W, S, 5, 0.1, 1e-5)
    assert D[0, 1] == D[1, 0] == 0 and D[0, 2] == D[2, 0] == 0  # |S_ij − W_ij| ≤ λ and X_ij = 0
    assert D[1, 2] != 0
    # a pair is visited by its upper entry only: a lower entry alone does not free it
    X_lower = np.eye(3)
    X_lower[2, 0] = 0.5
    D = dudroum.approximate_newton_direction(X_lower, W, S, 5, 0.1, 1e-5)
    assert D[0, 2] == D[2, 0] == 0


def test_armijo_step_takes_the_full_newton_step_when_it_is_acceptable():
    rng = np.random.default_rng(1)
    S = spd(rng, 5)
    X, W, costs, _ = dudroum.graph_quic(S, max_iter=2)  # near the solution the full step is taken
    cost = costs[-1]
    D = dudroum.approximate_newton_direction(X, W, S, 50, 0.1, 1e-5)
    new_X, new_W, L, new_cost = dudroum.armijo_step(S, X, W, D, cost, 0.1)
    expected = ref.armijo_step(S, X, W, D, cost, 0.1)
    np.testing.assert_array_equal(new_X, X + D)
    for got, want in zip((new_X, new_W, L, new_cost), expected):
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-10)
    np.testing.assert_allclose(new_W @ new_X, np.eye(5), atol=1e-10)
    np.testing.assert_array_equal(np.triu(L, 1), 0)
    assert new_cost < cost


def test_armijo_step_halves_a_step_that_is_not_positive_definite(capsys):
    S = np.diag([4.0, 1.0])
    X = np.eye(2)
    D = np.diag([-1.5, 0.0])  # the full step leaves a negative pivot, half of it decreases the cost enough
    new_X, _, _, new_cost = dudroum.armijo_step(S, X, np.eye(2), D, dudroum._objective(S, X, None, 0.1), 0.1)
    np.testing.assert_array_equal(new_X, np.diag([0.25, 1.0]))
    assert new_cost == pytest.approx(2 - math.log(0.25) + 0.125)
    assert capsys.readouterr().out == "error: Matrix is not positive definite\n"


def test_armijo_step_ends_where_the_search_cannot():
    S, X = np.eye(2), np.eye(2)
    cost = dudroum._objective(S, X, None, 0.1)
    with pytest.raises(np.linalg.LinAlgError):
        dudroum.armijo_step(S, X, np.eye(2), np.array([[np.nan, 0.0], [0.0, 1.0]]), cost, 0.1)
    # a direction of zero: the step underflows to 0 and the current point is kept
    new_X, _, _, new_cost = dudroum.armijo_step(S, X, np.eye(2), np.zeros((2, 2)), cost - 1e-9, 0.1)
    np.testing.assert_array_equal(new_X, X)
    assert new_cost == pytest.approx(cost)
    for beta in (0.0, 1.0, 1.5):
        with pytest.raises(ValueError, match="beta"):
            dudroum.armijo_step(S, X, np.eye(2), np.zeros((2, 2)), cost, 0.1, beta=beta)


@pytest.mark.parametrize("n, lam", [(2, 0.3), (6, 0.1), (15, 0.05), (30, 0.2)])
def test_graph_quic_is_the_graphical_lasso_with_a_penalised_diagonal(n, lam):
    rng = np.random.default_rng(n)
    data = rng.normal(size=(4 * n, n))
    data[:, 1] += data[:, 0]
    S = np.cov(data.T, bias=True)
    precision, covariance, costs, iteration = dudroum.graph_quic(S, regularize_param=lam)
    _, expected = graphical_lasso(S + lam * np.eye(n), alpha=lam, tol=1e-12, enet_tol=1e-12, max_iter=1000)
    np.testing.assert_allclose(precision, expected, rtol=0, atol=1e-4)
    np.testing.assert_allclose(covariance @ precision, np.eye(n), atol=1e-8)
    assert len(costs) == iteration + 2 and all(b <= a for a, b in zip(costs, costs[1:]))


def test_graph_quic_matches_the_transcription_iteration_by_iteration():
    rng = np.random.default_rng(3)
    S = spd(rng, 7)
    got = dudroum.graph_quic(S, regularize_param=0.08, max_Newton_iter=20)
    want = ref.graph_quic(S, regularize_param=0.08, max_Newton_iter=20)
    # Near the solution the Armijo test compares cost changes of the order of rounding, so the
    # accepted step may differ between two summation orders: the iterates agree to that step.
    np.testing.assert_allclose(got[0], want[0], rtol=0, atol=1e-6)
    np.testing.assert_allclose(got[1], want[1], rtol=0, atol=1e-6)
    np.testing.assert_allclose(got[2], want[2], rtol=1e-12)
    assert got[3] == want[3]


@pytest.mark.parametrize("lam", [0, 0.0])
def test_graph_quic_without_penalty_is_the_inverse(lam, capsys):
    rng = np.random.default_rng(4)
    S = spd(rng, 4)
    precision, covariance, cost, iteration = dudroum.graph_quic(S, regularize_param=lam, verbose=True)
    np.testing.assert_allclose(precision, np.linalg.inv(S))
    assert covariance is S and iteration == 0 and np.ndim(cost) == 0
    assert cost == pytest.approx(4 + np.linalg.slogdet(S)[1])
    assert capsys.readouterr().out == ""


def test_graph_quic_settings_it_does_not_read_and_its_start():
    rng = np.random.default_rng(5)
    S, init = spd(rng, 5), spd(rng, 5)
    S_before, init_before = S.copy(), init.copy()
    default = dudroum.graph_quic(S)
    for kwargs in ({"beta": 0.9}, {"sigma": 0.1}):
        other = dudroum.graph_quic(S, **kwargs)
        np.testing.assert_array_equal(other[0], default[0])
        assert other[2] == default[2]
    costs = dudroum.graph_quic(S, cov_init=init)[2]
    W0 = 0.95 * init
    np.fill_diagonal(W0, np.diag(S))
    assert costs[0] == pytest.approx(ref.quic_objective(S, np.linalg.inv(W0), None, 0.1))
    np.testing.assert_array_equal(S, S_before)
    np.testing.assert_array_equal(init, init_before)


def test_graph_quic_stopping_and_progress_lines(capsys):
    rng = np.random.default_rng(6)
    S = spd(rng, 4)
    _, _, costs, iteration = dudroum.graph_quic(S, tol=1.0)
    assert (iteration, len(costs)) == (0, 2)
    _, _, costs, iteration = dudroum.graph_quic(S, tol=0.0, max_iter=3, verbose=True)
    assert (iteration, len(costs)) == (2, 4)
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["[graph_quic] Iteration % 3i, cost % 3.2e, difference %.3e" % (i, costs[i + 1],
                                                                                   costs[i + 1] - costs[i])
                     for i in range(3)]
    with pytest.raises(ValueError, match="max_iter"):
        dudroum.graph_quic(S, max_iter=0)
    with pytest.raises(ValueError):
        dudroum.graph_quic(np.ones(3))


def test_floating_point_faults_follow_numpy_error_state():
    # W with a zero diagonal makes the curvature of a diagonal coordinate zero: b / 0
    S, W, X = np.eye(2), np.zeros((2, 2)), np.eye(2)
    with np.errstate(divide="raise"):
        with pytest.raises(FloatingPointError, match="divide by zero encountered in approximate_newton_direction"):
            dudroum.approximate_newton_direction(X, W, S, 1, 0.1, 1e-5)
        with pytest.raises(FloatingPointError):
            ref.newton_direction(X, W, S, 1, 0.1, 1e-5)
    with np.errstate(divide="warn"):
        with pytest.warns(RuntimeWarning, match="divide by zero"):
            dudroum.approximate_newton_direction(X, W, S, 1, 0.1, 1e-5)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("error")
        dudroum.approximate_newton_direction(X, W, S, 1, 0.1, 1e-5)


def test_solvers_raise_nothing_on_well_conditioned_data():
    rng = np.random.default_rng(7)
    data = rng.normal(size=(60, 8))
    with np.errstate(divide="raise", over="raise", invalid="raise"):
        strict = GraphQUIC().fit(data)
    np.testing.assert_array_equal(strict.precision_, GraphQUIC().fit(data).precision_)


def test_graph_quic_learner_parameters_and_fit():
    learner = GraphQUIC()
    assert learner.get_params() == {"regularize_param": 0.1, "beta": 0.5, "sigma": 0.5, "tol": 1e-05,
                                    "inner_tol": 1e-05, "max_iter": 50, "max_Newton_iter": 100,
                                    "verbose": False, "assume_centered": False}
    assert learner.store_precision is True
    rng = np.random.default_rng(8)
    data = rng.normal(size=(40, 5)) + 3.0
    assert learner.fit(data) is learner
    precision, covariance, costs, iteration = dudroum.graph_quic(np.cov(data.T, bias=True), tol=1e-05)
    np.testing.assert_allclose(learner.precision_, precision)
    np.testing.assert_allclose(learner.covariance_, covariance)
    assert learner.costs == pytest.approx(costs) and learner.n_iter_ == iteration
    np.testing.assert_allclose(learner.location_, data.mean(0))
    assert learner.get_precision() is learner.precision_
    centred = GraphQUIC(assume_centered=True).fit(data)
    np.testing.assert_array_equal(centred.location_, np.zeros(5))
    np.testing.assert_allclose(centred.precision_, dudroum.graph_quic(data.T @ data / 40, tol=1e-5)[0])
    unpenalised = GraphQUIC(regularize_param=0).fit(data)
    assert unpenalised.n_iter_ == 0 and np.ndim(unpenalised.costs) == 0


@pytest.mark.parametrize("data, message", [(np.ones((5, 1)), "GraphQUIC"), (np.ones((1, 4)), "GraphQUIC"),
                                           ([[1.0, np.nan], [2.0, 3.0]], "NaN")])
def test_graph_quic_learner_refuses_data_it_cannot_fit(data, message):
    learner = GraphQUIC()
    with pytest.raises(ValueError, match=message):
        learner.fit(data)
    assert not hasattr(learner, "location_")
    with pytest.raises(TypeError):
        learner.fit(np.ones((5, 2)), None)


def test_graph_quic_learner_retries_on_shrunk_covariances(failing_solver):
    calls = failing_solver(dudroum, "graph_quic", 1)
    rng = np.random.default_rng(9)
    data = rng.normal(size=(30, 4))
    learner = GraphQUIC(tol=1e-3, max_iter=7).fit(data)
    S = np.cov(data.T, bias=True)
    shrunk = 0.9 * S + 0.1 * np.trace(S) / 4 * np.eye(4)
    assert len(calls) == 2
    np.testing.assert_allclose(calls[1][0], shrunk)
    assert calls[1][2] == calls[0][2] and calls[1][2]["tol"] == 1e-3 and calls[1][2]["max_iter"] == 7
    np.testing.assert_allclose(learner.precision_, dudroum.graph_quic(shrunk, tol=1e-3, max_iter=7)[0])


def test_graph_quic_learner_reports_when_every_shrinkage_fails(failing_solver):
    calls = failing_solver(dudroum, "graph_quic", 11)
    rng = np.random.default_rng(10)
    data = rng.normal(size=(30, 3))
    learner = GraphQUIC()
    with pytest.raises(FloatingPointError, match="every shrunk covariance"):
        learner.fit(data)
    S = np.cov(data.T, bias=True)
    shrinkages = [1 - c[0, 1] / S[0, 1] for c, _, _ in calls[1:]]
    expected, s = [], 0.1
    for _ in range(10):
        expected.append(s)
        s += 0.1
    assert len(calls) == 11 and expected[-1] == 0.9999999999999999
    np.testing.assert_allclose(shrinkages, expected, rtol=1e-9)
    assert hasattr(learner, "location_") and not hasattr(learner, "precision_")
