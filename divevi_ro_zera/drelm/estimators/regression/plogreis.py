"""The ensemble regressor: one estimator over the auto-regression shell.

``EnsembleRegressor`` builds an ``AutoRegression`` from its search settings
and drives it:

- plain mode (``n_leaders_for_ensemble`` and ``n_estimators_for_pred_interval``
  both 1): the shell's plain ``fit``/``predict`` with the best pipeline it
  holds (handed in through the keyword ``sefreim``), no interval;
- otherwise a voting (``ensemble_type`` "voting") or stacked ensemble of the
  search's leading pipelines, wrapped in bagging; ``predict_proba`` returns
  the central ``prediction_percentile`` band of the bagged members,
  [n, 2] (lower, upper) for one target and [n_outputs, n, 2] for several.

Changing a search setting with ``set_params`` changes the attribute only:
the shell keeps the settings it was built with.
"""
import logging
from abc import ABC
from numbers import Integral

from divevi_ro_zera.drelm.joint_optimizers.auto.sefreim import AutoRegression
from sklearn.base import BaseEstimator, RegressorMixin
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils.progress import Progress

LOGGER = logging.getLogger(__name__)


class DrelmEnsemble(ABC):
    pass


class EnsembleRegressor(BaseEstimator, RegressorMixin, DrelmEnsemble):
    """Voting or stacked ensemble of the leading pipelines of a regression search,
    with percentile prediction intervals."""

    def __init__(self, level="default", save_prefix="sefreim_output_", execution_platform="spark_node_random_search",
                 cv=5, scoring=None, stages=None, execution_time_per_pipeline=2,
                 num_options_per_pipeline_for_random_search=10, num_option_per_pipeline_for_intelligent_search=30,
                 total_execution_time=10, param_grid=None, n_estimators_for_pred_interval=30,
                 bootstrap_for_pred_interval=True, prediction_percentile=95, aggr_type_for_pred_interval="median",
                 n_leaders_for_ensemble=5, max_samples_for_pred_interval=1.0, ensemble_type="voting", **kwarg):
        self.sefreim = AutoRegression(
            level=level, save_prefix=save_prefix, execution_platform=execution_platform, cv=cv, scoring=scoring,
            stages=stages, execution_time_per_pipeline=execution_time_per_pipeline,
            num_options_per_pipeline_for_random_search=num_options_per_pipeline_for_random_search,
            num_option_per_pipeline_for_intelligent_search=num_option_per_pipeline_for_intelligent_search,
            total_execution_time=total_execution_time, param_grid=param_grid)
        self.level = level
        self.save_prefix = save_prefix
        self.execution_platform = execution_platform
        self.cv = cv
        self.scoring = scoring
        self.stages = stages
        self.execution_time_per_pipeline = execution_time_per_pipeline
        self.num_options_per_pipeline_for_random_search = num_options_per_pipeline_for_random_search
        self.num_option_per_pipeline_for_intelligent_search = num_option_per_pipeline_for_intelligent_search
        self.total_execution_time = total_execution_time
        self.param_grid = param_grid
        self.n_leaders_for_ensemble = n_leaders_for_ensemble
        self.prediction_percentile = prediction_percentile
        self.aggr_type_for_pred_interval = aggr_type_for_pred_interval
        self.n_estimators_for_pred_interval = n_estimators_for_pred_interval
        self.bootstrap_for_pred_interval = bootstrap_for_pred_interval
        self.max_samples_for_pred_interval = max_samples_for_pred_interval
        self.ensemble_type = ensemble_type
        if "sefreim" in kwarg:
            self.sefreim = kwarg["sefreim"]

    def _plain_mode(self):
        return self.n_leaders_for_ensemble == 1 and self.n_estimators_for_pred_interval == 1

    def fit(self, X, y):
        """Fits the best pipeline (plain mode) or searches the leaders and fits the bagged ensemble;
        the start, progress every few seconds and the end are logged at info level."""
        if self._plain_mode():
            with Progress(LOGGER, "EnsembleRegressor fit of the best pipeline"):
                self.sefreim.fit(X, y)
            return self
        what = "EnsembleRegressor fit of a {} ensemble ({} leaders, {} bagged members)".format(
            self.ensemble_type if self.ensemble_type == "voting" else "stacked", self.n_leaders_for_ensemble,
            self.n_estimators_for_pred_interval)
        with Progress(LOGGER, what):
            self._fit_ensemble(X, y)
        return self

    def _fit_ensemble(self, X, y):
        max_samples = 1.0
        if isinstance(self.max_samples_for_pred_interval, Integral):
            if self.max_samples_for_pred_interval <= X.shape[0]:
                max_samples = self.max_samples_for_pred_interval
        else:
            max_samples = self.max_samples_for_pred_interval
        fit_ensemble = (self.sefreim.fit_voting_ensemble if self.ensemble_type == "voting"
                        else self.sefreim.fit_stacked_ensemble)
        fit_ensemble(X, y, self.n_leaders_for_ensemble, n_estimators=self.n_estimators_for_pred_interval,
                     aggr_type=self.aggr_type_for_pred_interval, bootstrap=self.bootstrap_for_pred_interval,
                     max_samples=max_samples)

    def predict(self, X):
        if self._plain_mode():
            return self.sefreim.predict(X)
        if self.ensemble_type == "voting":
            return self.sefreim.predict_voting_ensemble(X)
        return self.sefreim.predict_stacked_ensemble(X)

    def get_params(self, deep=True):
        """The constructor's parameters and the shell under "sefreim" (not expanded)."""
        params = super().get_params(deep=deep)
        params["sefreim"] = self.sefreim
        return params

    def predict_proba(self, X):
        """The ensemble's central ``prediction_percentile`` band: [n, 2] or [n_outputs, n, 2]."""
        if self._plain_mode():
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0052E"))
        if self.ensemble_type == "voting":
            return self.sefreim.predict_voting_ensemble_interval(X, prediction_percentile=self.prediction_percentile)
        return self.sefreim.predict_stacked_ensemble_interval(X, prediction_percentile=self.prediction_percentile)
