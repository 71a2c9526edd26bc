"""Sparse precision learners and the Gaussian graphical anomaly model.

- `graph_quic` at p = 100 against the same QUIC method written with numpy (Python loops over
  the coordinates), and against scikit-learn's `graphical_lasso` on S + λI with alpha λ, which
  solves the same problem (QUIC penalises the diagonal too), at its default tolerances and at
  tolerances that reach the precision of `graph_quic`.
- `GraphPgscps().fit` at p = 30 against the l0 method written with numpy.
- `GaussianGraphicalModel(GraphQUIC()).predict` on 2,000 × 20 rows with windows of 50 against
  the same model with the numpy QUIC solver and one divergence call per feature; the numpy
  road is timed on its first windows and compared per window.
"""
import pathlib
import sys

import numpy as np
from sklearn.covariance import empirical_covariance, graphical_lasso

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "deps" / "drelm" / "anomaly_detection" / "algorithms"))
from timing import report, timed  # noqa: E402
import graph_reference as ref  # noqa: E402

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC, graph_quic  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel  # noqa: E402
from divevi_ro_zera.deps.drelm.utils import frazom  # noqa: E402


def correlated(rows, columns, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, columns))
    X[:, 1] += X[:, 0]
    X[:, 3] -= 0.5 * X[:, 2]
    return X


class NumpyQUIC(GraphQUIC):
    """GraphQUIC with the solver written with numpy."""

    def fit(self, X):
        self.location_ = X.mean(0)
        S = empirical_covariance(X)
        self.precision_, self.covariance_, self.costs, self.n_iter_ = ref.graph_quic(
            S, regularize_param=self.regularize_param, tol=self.tol, inner_tol=self.inner_tol,
            max_iter=self.max_iter, max_Newton_iter=self.max_Newton_iter)
        return self


class PerFeatureModel(GaussianGraphicalModel):
    """The window scores with one divergence call per feature."""

    def _window_scores(self, n_features, tmp_X, *args):
        train_cov, train_prec, test_cov, test_prec = args[1:5]
        return [frazom.compute_KL_divergence(train_cov, train_prec, test_cov, test_prec, i) for i in range(n_features)]


def quic():
    S = empirical_covariance(correlated(400, 100))
    ours, (precision, _, _, _) = timed(lambda: graph_quic(S), repeat=5)
    reference, (expected, _, _, _) = timed(lambda: ref.graph_quic(S))
    assert np.abs(precision - expected).max() < 1e-6
    report("graph_quic p=100", ours, reference, against="numpy QUIC")
    lam = 0.1
    for label, tolerances in (("default tolerances", {}), ("tolerances 1e-10", {"tol": 1e-10, "enet_tol": 1e-10})):
        peer, (_, lasso) = timed(lambda: graphical_lasso(S + lam * np.eye(100), alpha=lam, **tolerances), repeat=5)
        report("graph_quic p=100", ours, peer, against=f"scikit-learn graphical_lasso, {label}: precisions "
                                                       f"within {np.abs(precision - lasso).max():.1e}")


def pgscps():
    X = correlated(300, 30, seed=1)

    def reference():
        S = empirical_covariance(X)
        precision, _ = ref.homotopy_wrapper(S, 10)
        return precision, np.linalg.inv(precision)

    ours, learner = timed(lambda: GraphPgscps().fit(X), repeat=5)
    slow, (precision, _) = timed(reference)
    assert np.abs(learner.precision_ - precision).max() < 1e-6
    report("GraphPgscps().fit p=30", ours, slow, against="numpy l0 method")


def windows():
    X = correlated(2000, 20, seed=2)
    train = correlated(500, 20, seed=3)
    model = GaussianGraphicalModel(GraphQUIC()).fit(train)
    ours, scores = timed(lambda: model.predict(X))
    slow_model = PerFeatureModel(NumpyQUIC()).fit(train)
    sample = 5
    slow, slow_scores = timed(lambda: slow_model.predict(X[:50 + sample - 1]))
    np.testing.assert_allclose(slow_scores[49:], scores[49:49 + sample], rtol=1e-5, atol=1e-8)
    per_window = 2000 - 50 + 1
    report("GaussianGraphicalModel(GraphQUIC()).predict", ours, slow / sample * per_window,
           against=f"numpy QUIC and per-feature divergences, timed on {sample} of {per_window} windows")


def main():
    quic()
    pgscps()
    windows()


if __name__ == "__main__":
    main()
