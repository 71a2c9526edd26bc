"""Abstract roots of the auto-pipeline shells.

``DrelmAuto`` says what every auto pipeline can do: be fitted and predict.
``DrelmAutoPipeline`` holds the fourteen settings of an automatic pipeline
search, its bookkeeping, and the best estimator found so far; its ``fit``
refits that estimator and ``predict``/``predict_proba`` hand data to it.
``get_params`` reports the best estimator beside the constructor parameters,
so a shell rebuilt from its parameters (as ``clone`` does) has one too.
"""
import logging
from abc import ABC, abstractmethod

from sklearn.base import BaseEstimator

from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.drelm.joint_optimizers.pipeline.taestek import DrelmParamGrid  # noqa: F401

LOGGER = logging.getLogger(__file__)

#: Short platform names and the search types they stand for, in the order they are tested.
PLATFORM_SHORT_NAMES = (("spark", "spark_node_random_search"), ("celery", "celery_node_random_search"))


def _holds_estimator(estimator):
    """Truth test of a best estimator: None and estimators that test false hold none.

    scikit-learn ensembles take their truth from their number of fitted
    members, which they cannot tell before ``fit``; such an unfitted
    estimator is still an estimator to refit.
    """
    try:
        return bool(estimator)
    except AttributeError:
        return True


class DrelmAuto(ABC):
    """What every automatic pipeline search offers: ``fit(X, y, **fit_params)`` searches and
    fits, ``predict(X)`` predicts with the best pipeline found. Abstract."""

    @abstractmethod
    def fit(self, X, y, **fit_params):
        pass

    @abstractmethod
    def predict(self, X):
        pass


class DrelmAutoPipeline(DrelmAuto, BaseEstimator):
    """Settings of an automatic pipeline search and the best estimator found so far."""

    @abstractmethod
    def __init__(self, level, save_prefix, execution_platform, cv, scoring, stages, execution_time_per_pipeline,
                 num_options_per_pipeline_for_random_search, num_option_per_pipeline_for_intelligent_search,
                 total_execution_time, bayesian_paramgrid, rbopt_paramgrid, param_grid, execution_round, **kwarg):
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
        self.bayesian_paramgrid = bayesian_paramgrid
        self.rbopt_paramgrid = rbopt_paramgrid
        self.execution_round = execution_round
        self._top_k_bottom_nodes = 3
        self._top_k_paths = 3
        self.best_score_so_far = None
        self.explored_estimator = []
        self.explored_score = []
        self.csv_filename = ""
        self.dill_filename = ""
        self.estimator_id = 1
        self.best_path_info = None
        self.number_of_combinations = 0
        self.param_grid = param_grid
        for short, full in PLATFORM_SHORT_NAMES:
            if execution_platform == short:
                self.execution_platform = full
                break
        if execution_platform is None:
            self.execution_platform = "spark_node_random_search"
        self.best_estimator_so_far = kwarg["best_estimator_so_far"] if "best_estimator_so_far" in kwarg else None

    @abstractmethod
    def _initialize_default_stages(self):
        pass

    def _get_sklearn_str_repr(self, sk_pipeline):
        """Compact text of a pipeline's steps: "[step,step,]" without spaces or line breaks."""
        text = "["
        for step in sk_pipeline.steps:
            text += str(step) + ","
        text += "]"
        return text.replace(" ", "").replace("\n", "")

    @abstractmethod
    def fit(self, X, y):
        """Refit the best estimator found so far in place; the shell itself."""
        if _holds_estimator(self.best_estimator_so_far):
            self.best_estimator_so_far.fit(X, y)
            return self
        raise Exception(Messages.get_message(message_id="DIVEVIROZERA0016E"))

    @abstractmethod
    def predict(self, X):
        """The best estimator's prediction, None when there is no best estimator."""
        if _holds_estimator(self.best_estimator_so_far):
            return self.best_estimator_so_far.predict(X)
        return None

    def predict_proba(self, X):
        """The best estimator's ``predict_proba`` or, lacking it, ``decision_function``;
        None when there is no best estimator."""
        if not _holds_estimator(self.best_estimator_so_far):
            return None
        if hasattr(self.best_estimator_so_far, "predict_proba"):
            return self.best_estimator_so_far.predict_proba(X)
        if hasattr(self.best_estimator_so_far, "decision_function"):
            return self.best_estimator_so_far.decision_function(X)
        raise Exception(Messages.get_message(message_id="DIVEVIROZERA0017E"))

    def get_params(self, deep=True):
        """The constructor's parameters and ``best_estimator_so_far`` (never expanded)."""
        params = BaseEstimator.get_params(self, deep=deep)
        params["best_estimator_so_far"] = self.best_estimator_so_far
        return params
