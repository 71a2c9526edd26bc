"""The common body of the automatic classification shells.

An automatic classifier holds the settings of a pipeline search (those of
``DrelmAutoPipeline``) and a stage list. ``fit`` searches every path of the
stage list with the pipeline search engine (``DrelmPipeline``, through the
leader search of the auto-pipeline shells, which reads the settings as the
auto-regression shell does), refits the best pipeline on all the data and keeps
it as ``best_estimator_so_far`` with its mean cross-validated score as
``best_score_so_far``; ``predict`` and ``predict_proba`` are that pipeline's.

The engine works on copies of the stage list's estimators, so a stage list
shared by several shells (the predefined tables) is never fitted itself.
"""
from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import DrelmAutoPipeline
from divevi_ro_zera.drelm.joint_optimizers.auto._leaders import rank_leaders


class AutoClassifierSearch(DrelmAutoPipeline):
    """Settings of a classification pipeline search and the best pipeline it found.

    Subclasses name the stage list searched when ``stages`` is None
    (``_default_stages``, a callable) and the scoring used when ``scoring`` is
    None (``_default_scoring``).
    """

    _default_stages = None
    _default_scoring = None

    def __init__(self, level="Early", save_prefix="auto_classification_output_",
                 execution_platform="spark_node_random_search", cv=5, scoring=None, stages=None,
                 execution_time_per_pipeline=2, num_options_per_pipeline_for_random_search=10,
                 num_option_per_pipeline_for_intelligent_search=30, total_execution_time=10, param_grid=None,
                 execution_round=1, **kwarg):
        super().__init__(
            level=level, save_prefix=save_prefix, execution_platform=execution_platform, cv=cv, scoring=scoring,
            stages=stages, execution_time_per_pipeline=execution_time_per_pipeline,
            num_options_per_pipeline_for_random_search=num_options_per_pipeline_for_random_search,
            num_option_per_pipeline_for_intelligent_search=num_option_per_pipeline_for_intelligent_search,
            total_execution_time=total_execution_time, bayesian_paramgrid=None, rbopt_paramgrid=None,
            param_grid=param_grid, execution_round=execution_round, **kwarg)

    def _initialize_default_stages(self):
        return self.stages

    def fit(self, X, y):
        """Search the stage list's paths on X and y, then refit the best pipeline on them."""
        (best, score), = rank_leaders(self, X, y, 1, default_stages=self._default_stages,
                                      default_scoring=self._default_scoring)
        best.fit(X, y)
        self.best_estimator_so_far = best
        self.best_score_so_far = score
        return self

    def predict(self, X):
        """The best pipeline's prediction; None before ``fit``."""
        return super().predict(X)
