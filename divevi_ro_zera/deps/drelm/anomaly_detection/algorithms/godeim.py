"""The graphical lasso that survives ill-conditioned covariances."""
import logging

from sklearn.covariance import GraphicalLasso as SKLGraphLasso
from sklearn.covariance import empirical_covariance, shrunk_covariance, graphical_lasso  # noqa: F401

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import _shrinkage
from divevi_ro_zera.utils._window_input import WindowInputError, check_table, gaps_note

LOGGER = logging.getLogger(__name__)


class AnomalyGraphLasso(SKLGraphLasso):
    """scikit-learn's `GraphicalLasso` whose `fit` retries on shrunk covariances.

    When the ordinary fit fails with `FloatingPointError`, the graphical lasso (with `alpha`
    and the solver's own defaults) is solved again on the empirical covariance shrunk by 0.1,
    0.2, ... (ten attempts), keeping the first solution: `covariance_`, `precision_` and
    `n_iter_` then come from it, the other fitted attributes from the ordinary fit. When every
    attempt fails, `fit` raises `FloatingPointError`. Any other failure of the ordinary fit is
    logged and raised as `Exception("Error while training AnomalyGraphLasso")`; where X is a single
    series given flat (or a list), a note on that exception, shown with it, says what the learner
    takes and the line that converts X, and where X holds missing or infinite values, where they are
    and the imputer that fills them.
    """

    def fit(self, X):
        """Fits the sparse inverse covariance of the rows of X; returns the learner."""
        try:
            super().fit(X)
        except FloatingPointError as error:
            def solve(covariance):
                covariance_, precision_, n_iter_ = graphical_lasso(covariance, alpha=self.alpha, return_n_iter=True)
                self.covariance_ = covariance_.copy()
                self.precision_ = precision_.copy()
                self.n_iter_ = n_iter_

            _shrinkage.solve_shrunk(solve, empirical_covariance(X), error)
        except Exception as error:
            LOGGER.exception(error)
            failure = Exception("Error while training AnomalyGraphLasso")
            try:
                check_table(X, type(self).__name__, frames=True, lists=True)
            except WindowInputError as refusal:
                failure.add_note(str(refusal))
            else:
                gaps_note(failure, X)
            raise failure
        return self
