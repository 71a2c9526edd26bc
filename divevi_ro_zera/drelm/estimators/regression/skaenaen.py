"""Bagged regressors with percentile prediction intervals.

``PredictiveUncertaintyEstimator`` bags each regressor of a list
(``n_estimators`` copies each, every copy on its own sample of the rows and on
all columns), predicts with the mean or median of all member predictions and
gives, per row, a central percentile band of them as a prediction interval::

    model = PredictiveUncertaintyEstimator(base_model=[Ridge(), KNeighborsRegressor()], n_estimators=30)
    model.fit(X, y)
    model.predict(X_new)                 # [n] or [n, n_outputs]
    model.predict_interval(X_new, 90)    # [n, 2] or [n_outputs, n, 2]

Members are fitted in worker processes and asked for predictions in worker
threads (``n_jobs``); member samples are drawn from ``random_state``, so the
result does not depend on the number of workers.

Loading this module makes the process ignore every ``DeprecationWarning`` and
every ``FutureWarning``.
"""
import warnings

import numpy as np
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.ensemble import BaggingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.utils.validation import check_array

from divevi_ro_zera.utils.constants import GLOBAL_DEFAULT_SEED
from divevi_ro_zera.utils.messages.messages import Messages

warnings.filterwarnings("ignore", category=DeprecationWarning)
warnings.filterwarnings("ignore", category=FutureWarning)

_PARTLY_FITTED = ("A bagging model holds {} of its {} members: its last fit did not complete. "
                  "Call fit before predicting.")


class PredictiveUncertaintyEstimator(BaseEstimator, RegressorMixin):
    """Bagging over a list of regressors; mean or median prediction and percentile bands.

    Parameters
    ----------
    base_model : list of regressors, or None for one decision tree (as ``BaggingRegressor``)
    n_estimators : int, members trained of each regressor
    aggr_type : "mean" or "median", how ``predict`` combines member predictions
    bootstrap : bool, whether member samples are drawn with replacement
    max_samples : int (rows) or float (share of rows), size of each member's sample
    n_jobs : int or None, workers for fitting and predicting (-1: every core)
    random_state : seed of the members' samples and of randomised members
    """

    def __init__(self, base_model=None, n_estimators=30, aggr_type="median", bootstrap=True, max_samples=1.0,
                 n_jobs=-1, random_state=GLOBAL_DEFAULT_SEED):
        self.base_model = base_model
        self.n_estimators = n_estimators
        self.aggr_type = aggr_type
        self.bootstrap = bootstrap
        self.max_samples = max_samples
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.bagging_models = self._make_bagging_models()

    def _make_bagging_models(self):
        regressors = [None] if self.base_model is None else self.base_model
        return [BaggingRegressor(estimator=regressor, n_estimators=self.n_estimators, bootstrap=self.bootstrap,
                                 max_samples=self.max_samples, n_jobs=self.n_jobs, random_state=self.random_state)
                for regressor in regressors]

    def set_params(self, **params):
        """Set parameters and build new, unfitted bagging models from them."""
        super().set_params(**params)
        self.bagging_models = self._make_bagging_models()
        return self

    def fit(self, X, y):
        for bagging_model in self.bagging_models:
            bagging_model.fit(X, y)
        return self

    def _member_predictions(self, X):
        """Stack of member predictions: bagging models in order, their members in order."""
        members = []
        for bagging_model in self.bagging_models:
            if len(bagging_model.estimators_) != bagging_model.n_estimators:
                # A fit that failed part-way leaves fewer members than asked for.
                raise NotFittedError(_PARTLY_FITTED.format(len(bagging_model.estimators_),
                                                           bagging_model.n_estimators))
            members.extend(bagging_model.estimators_)
        # Members were trained on the array form of X that bagging makes.
        X = check_array(X, accept_sparse=["csr", "csc"], dtype=None, force_all_finite=False)
        predictions = Parallel(n_jobs=self.n_jobs, prefer="threads")(
            delayed(member.predict)(X) for member in members)
        stack = []
        for y_pred in predictions:
            if np.ndim(y_pred) > 1 and np.shape(y_pred)[1] == 1:
                y_pred = np.reshape(y_pred, -1)
            stack.append(y_pred)
        return np.array(stack)

    def _get_result_summary(self, tmp_result):
        if self.aggr_type == "mean":
            return np.mean(tmp_result, axis=0)
        if self.aggr_type == "median":
            return np.median(tmp_result, axis=0)
        # The name is given as text, so that None is named in the message too.
        raise Exception(Messages.get_message(str(self.aggr_type), message_id="DIVEVIROZERA0054E"))

    def predict(self, X):
        """Member predictions combined by ``aggr_type``: [n] or [n, n_outputs]."""
        return self._get_result_summary(self._member_predictions(X))

    def predict_interval(self, X, percentile=95):
        """Central ``percentile`` band of the member predictions: [n, 2] (lower, upper)
        for one target, [n_outputs, n, 2] for several."""
        stack = self._member_predictions(X)
        lower = np.percentile(stack, (100 - percentile) / 2.0, axis=0)
        upper = np.percentile(stack, 100 - (100 - percentile) / 2.0, axis=0)
        return np.array([lower, upper]).T
