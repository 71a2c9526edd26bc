"""The time-series classification pipeline.

``Classifier`` is a scikit-learn ``Pipeline`` whose steps before the last may
change both the inputs and the labels (a classification-mode window
transformer turns rows into windows with one label each). It writes its
time-series settings into every step that has a parameter of the same name
before fitting, carries (inputs, labels) through the steps and scores itself
against the labels that come out of the steps.

``predict`` and ``score`` fit the steps before the last again on the data they
are given (the final estimator keeps its fit), so one instance serves one call
at a time.
"""

import numpy as np
from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.time_series.pipeline import _common

__all__ = ["Classifier"]

_STEP_PARAMS = ("feature_columns", "target_columns", "lookback_win", "pred_win", "time_column", "id_column",
                "skip_observation")


class Classifier(_common.OwnFitPipelineMixin, Pipeline):
    """Classification pipeline of steps that change inputs and labels, and a final classifier.

    Parameters
    ----------
    steps : list of (name, estimator)
    feature_columns, target_columns : list of int or None
        Input and label columns of the array (converted to float on input by ``predict`` and
        ``score``).
    time_column, id_column : column index or None
    lookback_win, pred_win : window settings as the steps accept them, or None
    skip_observation : int, default 0
    scoring : scorer, default the mean-absolute-error scorer
        Read by ``score`` (its sign, metric and options).
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, time_column=None, id_column=None,
                 lookback_win=None, pred_win=None, skip_observation=0, scoring=_common.default_scorer()):
        self.steps = steps
        _common.keep_arguments(self, locals())

    def set_scoring(self, scoring):
        """Replaces the scorer used by ``score``."""
        self.scoring = scoring

    def _check_X(self, X):
        """A copy of a numpy array ``X`` of element type object with float feature and target columns;
        any other input unchanged. An array with ``feature_columns`` or ``target_columns`` None is
        refused, naming the setting to give."""
        if isinstance(X, (np.ndarray, np.generic)):
            _common.refuse_missing_columns(self)
        return _common.check_X(X, self.feature_columns, self.target_columns)

    def _forward_fit_data_transformation(self, X, y=None):
        """Fits every step but the last in turn; returns (inputs, labels) as they come out."""
        return _common.fit_transform_steps(self.steps[:-1], X, y)

    def _set_steps_for_fit(self):
        """Writes the pipeline's settings into every step that names them."""
        _common.push_settings(self.steps, _STEP_PARAMS, self)

    def fit(self, X, y=None):
        """Configures the steps, fits them in turn and fits the final estimator; returns the pipeline.

        An array ``X`` is passed on unconverted; it is refused when ``feature_columns`` or
        ``target_columns`` is None, as ``predict`` and ``score`` could not select its columns."""
        if isinstance(X, (np.ndarray, np.generic)):
            _common.refuse_missing_columns(self)
        self._set_steps_for_fit()
        Xt, yt = self._forward_fit_data_transformation(X, y)
        self.steps[-1][1].fit(Xt, _common.targets_for(self.steps[-1][1], yt))
        return self

    def predict(self, X):
        """The final estimator's predictions of ``X`` after the other steps (fitted again on ``X``)."""
        X = self._check_X(X)
        Xt, _ = self._forward_fit_data_transformation(X)
        return self.steps[-1][1].predict(Xt)

    def score(self, X, y=None, sample_weight=None):
        """The scorer's sign times its metric of the labels from the steps against the predictions."""
        X = self._check_X(X)
        Xt, yt = self._forward_fit_data_transformation(X, y)
        y_pred = self.steps[-1][1].predict(Xt)
        return _common.signed_score(self.scoring, yt, y_pred, sample_weight)
