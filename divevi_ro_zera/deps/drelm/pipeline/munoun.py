"""Pipeline search for prediction-based anomaly detection.

``TimeSeriesAnomaly`` is the forecasting search of ``keipreir`` whose every path
runs as a ``PredAD``, the pipeline that scores anomalies by its forecast
residuals. The search keeps the path that forecasts best (the smallest mean
absolute error of sliding forecasts), cross-validated by scikit-learn's
``TimeSeriesSplit`` in two splits::

    search = TimeSeriesAnomaly(feature_columns=[0], target_columns=[0], lookback_win=12, pred_win=1)
    search.set_stages([[("flatten", Flatten())], [("ridge", Ridge()), ("forest", RandomForestRegressor())]])
    search.execute(series)
    search.predict(new_rows)    # anomaly scores of the new rows by the best path

The anomaly-scoring settings of ``PredAD`` keep their defaults on every path.
No window setting is checked here: every path gets the settings as they
stand, and a ``PredAD`` refuses a ``pred_win`` that is not an integer of at
least 1 when it is fitted, so a search with ``pred_win`` None scores no path.
"""
from sklearn.model_selection import TimeSeriesSplit

from divevi_ro_zera.deps.drelm.pipeline._presets import path_settings, settle
from divevi_ro_zera.deps.drelm.pipeline.keipreir import PATH_SETTINGS, TimeSeriesPredictionPipeline, mae_scorer
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline import PredAD

__all__ = ["TimeSeriesAnomaly"]


class TimeSeriesAnomaly(TimeSeriesPredictionPipeline):
    """Search over prediction-residual anomaly pipelines: every path runs as a ``PredAD``.

    Parameters
    ----------
    feature_columns, target_columns : list of int
        Input and forecast columns of every path.
    lookback_win : int or list, optional
        Past rows per window.
    pred_win : int, optional
        Rows forecast per window (every path needs an integer of at least 1 to fit).
    time_column : int, optional
        Index of the time column.
    store_lookback_history : bool, default True
        Whether every path keeps its last training rows, so that new rows are scored as the
        continuation of the training series.
    """

    def __init__(self, feature_columns, target_columns, lookback_win=None, pred_win=None, time_column=None,
                 store_lookback_history=True):
        super().__init__(feature_columns, target_columns)
        settle(self, target_columns=target_columns, lookback_win=lookback_win, pred_win=pred_win,
               store_lookback_history=store_lookback_history, time_column=time_column)

    def _init_execution_params(self):
        """Set the scorer and the cross-validator where unset, the path class and new path settings."""
        if self.scoring is None:
            DrelmPipeline.set_scoring(self, mae_scorer())
        if self.cv is None:
            self.cv = TimeSeriesSplit(n_splits=2)
        self.set_pipeline_type_for_path(PredAD)
        self.set_pipeline_init_param_for_path(path_settings(self, PATH_SETTINGS))
