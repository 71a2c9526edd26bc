"""Pipeline search for forecasting.

``TimeSeriesPredictionPipeline`` is a ``DrelmPipeline`` whose every path runs
as a ``Forecaster`` built with the search's column and window settings,
cross-validated by holding out the last rows of the series
(``TimeSeriesTrainTestSplit()``, 10 rows) and scored by the mean absolute
error of its sliding forecasts, negated so that the highest score wins::

    search = TimeSeriesPredictionPipeline(feature_columns=[0], target_columns=[0], lookback_win=12, pred_win=1)
    search.set_stages([[("flatten", Flatten())], [("ridge", Ridge()), ("forest", RandomForestRegressor())]])
    best, score = search.execute(series, n_jobs=4)
    search.predict(new_rows)             # forecasts after new rows
    search.best_estimator.predict()      # forecasts from the stored history alone

Data frames reach the paths as arrays of their values; the paths read their
columns by position, so no column is dropped and the engine's input meta data
are refused.
"""
import numpy as np
import pandas as pd
from sklearn.metrics import mean_absolute_error

from divevi_ro_zera.deps.drelm.model_selection import TimeSeriesTrainTestSplit
from divevi_ro_zera.deps.drelm.pipeline._presets import counts_one, path_settings, settle
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster
from divevi_ro_zera.deps.drelm.time_series.utils.scorer import make_ts_scorer

__all__ = ["TimeSeriesPredictionPipeline"]

_PRED_WIN_NOT_INTEGER = "prediction window should be integer"
_LOOKBACK_LENGTH = "length of lookback window and feature columns must be identical"
_NO_META_DATA = "Method add_input_meta_data is not supported for Time Series Pipeline."
_NOT_AN_ARRAY = "X is not an instance of numpy array"

#: The settings every path is built with, in this order.
PATH_SETTINGS = ("feature_columns", "target_columns", "lookback_win", "pred_win", "store_lookback_history",
                 "time_column")


def mae_scorer():
    """The negated mean absolute error of sliding forecasts."""
    return make_ts_scorer(mean_absolute_error, greater_is_better=False)


class TimeSeriesPredictionPipeline(DrelmPipeline):
    """Search over forecasting pipelines: every path runs as a ``Forecaster``.

    Parameters
    ----------
    feature_columns, target_columns : list of int
        Input and forecast columns of every path.
    lookback_win : int or list, optional
        Past rows per window, or one entry per feature column.
    pred_win : int
        Rows forecast per window; required in practice (anything but an ``int`` is refused).
    time_column : int, optional
        Index of the time column.
    store_lookback_history : bool, default True
        Whether every path keeps its last training rows, so that it forecasts without new input.

    The scorer, the cross-validator, the path class and the path settings are
    derived from these by ``_init_execution_params`` at construction; after
    changing an attribute call it again to take the change into the search.
    """

    def __init__(self, feature_columns, target_columns, lookback_win=None, pred_win=None, time_column=None,
                 store_lookback_history=True):
        super().__init__()
        settle(self, feature_columns=feature_columns, target_columns=target_columns, lookback_win=lookback_win,
               pred_win=pred_win, store_lookback_history=store_lookback_history, time_column=time_column)

    def add_stages(self, stages):
        """Add one more stage list to the graph, keeping the stages declared before."""
        self._drelmgraph.add_stages(stages)

    def _init_execution_params(self):
        """Check the window settings; set the scorer and the cross-validator where unset
        (a ``cv`` of 1 too), the path class and new path settings."""
        if not isinstance(self.pred_win, int):
            raise Exception(_PRED_WIN_NOT_INTEGER)
        if isinstance(self.lookback_win, list) and len(self.lookback_win) != len(self.feature_columns):
            raise Exception(_LOOKBACK_LENGTH)
        if self.scoring is None:
            DrelmPipeline.set_scoring(self, mae_scorer())
        if self.cv is None or counts_one(self.cv):
            self.cv = TimeSeriesTrainTestSplit()
        self.set_pipeline_type_for_path(Forecaster)
        self.set_pipeline_init_param_for_path(path_settings(self, PATH_SETTINGS))

    def add_input_meta_data(self, time_column=None, id_column=None, label_column=None, label_prefix=None):
        """Refused: the paths read their columns by position."""
        raise NotImplementedError(_NO_META_DATA)

    def _specialdatatransforms(self, X, y):
        """(the values of a data frame ``X``, or an array ``X`` as it is; ``y`` untouched)."""
        if isinstance(X, pd.DataFrame):
            return X.values, y
        if isinstance(X, (np.ndarray, np.generic)):
            return X, y
        raise ValueError(_NOT_AN_ARRAY)
