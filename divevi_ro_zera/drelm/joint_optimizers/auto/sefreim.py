"""The auto-regression shell and its ensembles of leading pipelines.

``AutoRegression`` holds the settings of a regression pipeline search. Its
plain ``fit``/``predict`` refit and use the best pipeline handed to it
(``best_estimator_so_far``). Its ensemble fits run the search on the data
they are given (:meth:`AutoRegression.get_leaders`) and combine the leading
pipelines:

- voting: every leader is bagged by itself and all members vote;
- stacked: a ``StackRegressor`` over the leaders (linear meta regressor by
  default) is bagged as a whole.

Both give point predictions and percentile prediction intervals::

    shell = AutoRegression(cv=5, total_execution_time=2)
    shell.fit_voting_ensemble(X, y, num_leader=3, n_estimators=20)
    shell.predict_voting_ensemble(X_new)
    shell.predict_voting_ensemble_interval(X_new, 90)   # [n, 2]: lower, upper
"""
import sys

from sklearn.base import clone
from sklearn.pipeline import make_pipeline
from sklearn.linear_model import LinearRegression
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import DrelmAutoPipeline
from divevi_ro_zera.drelm.estimators.regression.skaenaen import PredictiveUncertaintyEstimator
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.drelm.estimators.regression.truleik import StackRegressor as StackingRegressor
from divevi_ro_zera.drelm.joint_optimizers.auto._leaders import check_leader_count, rank_leaders


class AutoRegression(DrelmAutoPipeline):
    """Regression search settings with voting and stacked ensembles of its leaders."""

    def __init__(self, level="Early", save_prefix="sefreim_output_", execution_platform="spark_node_random_search",
                 cv=5, scoring=None, stages=None, execution_time_per_pipeline=2,
                 num_options_per_pipeline_for_random_search=10, num_option_per_pipeline_for_intelligent_search=30,
                 total_execution_time=10, param_grid=None, execution_round=1, **kwarg):
        super().__init__(
            level=level, save_prefix=save_prefix, execution_platform=execution_platform, cv=cv, scoring=scoring,
            stages=stages, execution_time_per_pipeline=execution_time_per_pipeline,
            num_options_per_pipeline_for_random_search=num_options_per_pipeline_for_random_search,
            num_option_per_pipeline_for_intelligent_search=num_option_per_pipeline_for_intelligent_search,
            total_execution_time=total_execution_time, bayesian_paramgrid=None, rbopt_paramgrid=None,
            param_grid=param_grid, execution_round=execution_round, **kwarg)
        # The base stored the other settings as passed; the platform is kept as passed too,
        # without the base's short names.
        self.execution_platform = execution_platform
        self.stacked_ensemble_estimator = None
        self.voting_ensemble_estimator = None

    def _initialize_default_stages(self):
        return self.stages

    def fit(self, X, y):
        super().fit(X, y)
        return self

    def predict(self, X):
        return super().predict(X)

    def get_leaders(self, num_leader, X=None, y=None):
        """Up to ``num_leader`` unfitted pipelines, best first, from a pipeline search
        with this shell's settings on X and y.

        The ensemble fits hand their own data to the search, and the shell keeps that search's
        ranking: without X and y, a fitted shell answers from it (new unfitted copies). Stages
        None search a small default list (two scalers, then linear, ridge, tree, forest and
        nearest-neighbour regressors); scoring None ranks by negative mean squared error.
        Ranking is by mean cross-validated score, ties in path order; ``RuntimeError`` when no
        path has a usable score.
        """
        if X is None and y is None:
            data = getattr(self, "_leader_data", None)
            ranking = getattr(self, "_fitted_ranking", None)
            if data is None and ranking is not None:
                check_leader_count(num_leader)
                return [clone(pipeline) for pipeline in ranking[:num_leader]]
            X, y = data if data is not None else (None, None)
            if data is not None:
                # every usable path, kept for later questions without data
                ranking = [pipeline for pipeline, _ in rank_leaders(self, X, y, sys.maxsize)]
                self._fitted_ranking = ranking
                check_leader_count(num_leader)
                return [clone(pipeline) for pipeline in ranking[:num_leader]]
        return [pipeline for pipeline, _ in rank_leaders(self, X, y, num_leader)]

    def _leaders_for(self, X, y, num_leader):
        """``get_leaders(num_leader)`` with X and y handed to the search."""
        self._leader_data = (X, y)
        try:
            return self.get_leaders(num_leader)
        finally:
            del self._leader_data

    def fit_stacked_ensemble(self, X, y, num_leader=5, n_estimators=30, aggr_type="median", bootstrap=True,
                             max_samples=1.0, meta_regressor_for_stack=LinearRegression()):
        leaders = self._leaders_for(X, y, num_leader)
        stack = StackingRegressor(base_models=leaders, meta_model=meta_regressor_for_stack)
        pipeline = make_pipeline(stack)
        self.stacked_ensemble_estimator = PredictiveUncertaintyEstimator(
            base_model=[pipeline], n_estimators=n_estimators, aggr_type=aggr_type, bootstrap=bootstrap,
            max_samples=max_samples)
        self.stacked_ensemble_estimator.fit(X, y)
        return self

    def predict_stacked_ensemble(self, X):
        if self.stacked_ensemble_estimator:
            return self.stacked_ensemble_estimator.predict(X)
        raise NotFittedError(Messages.get_message(message_id="DIVEVIROZERA0014E"))

    def fit_voting_ensemble(self, X, y, num_leader=5, n_estimators=30, aggr_type="median", bootstrap=True,
                            max_samples=1.0):
        leaders = self._leaders_for(X, y, num_leader)
        self.voting_ensemble_estimator = PredictiveUncertaintyEstimator(
            base_model=leaders, n_estimators=n_estimators, aggr_type=aggr_type, bootstrap=bootstrap,
            max_samples=max_samples)
        self.voting_ensemble_estimator.fit(X, y)
        return self

    def predict_voting_ensemble(self, X):
        if self.voting_ensemble_estimator:
            return self.voting_ensemble_estimator.predict(X)
        raise NotFittedError(Messages.get_message(message_id="DIVEVIROZERA0015E"))

    def predict_stacked_ensemble_interval(self, X, prediction_percentile=95):
        if self.stacked_ensemble_estimator:
            return self.stacked_ensemble_estimator.predict_interval(X, prediction_percentile)
        raise NotFittedError(Messages.get_message(message_id="DIVEVIROZERA0014E"))

    def predict_voting_ensemble_interval(self, X, prediction_percentile=95):
        if self.voting_ensemble_estimator:
            return self.voting_ensemble_estimator.predict_interval(X, prediction_percentile)
        raise NotFittedError(Messages.get_message(message_id="DIVEVIROZERA0015E"))
