"""Pipeline search for time-series classification.

``TimeSeriesClassificationPipeline`` is a ``DrelmPipeline`` whose every path
runs as a ``Classifier`` (window steps that label windows, then a classifier),
built with the search's column and window settings, cross-validated by
scikit-learn's ``GroupKFold`` in two folds, so that all rows of one series
fall into one fold, and scored by scikit-learn's "neg_mean_absolute_error"::

    search = TimeSeriesClassificationPipeline(feature_columns=[0, 1], target_columns=[0], lookback_win=1,
                                              pred_win=0)
    search.set_stages([[("windows", Flatten(mode="classification"))], [LogisticRegression(), SVC()]])
    search.set_groups(series_ids)          # one label per training row
    best, score = search.execute(X, y)

The named scorer compares a path's predictions with the labels of the test
rows, so it rates paths that predict one label per row (one-row windows, or
steps that keep the rows); paths with longer windows predict fewer rows and
score NaN under it, so give such a search a scorer of your own
(``set_scoring``), such as one that calls the path's own ``score``.

The engine's data hook and input meta data apply unchanged: a ``time_column``
or ``id_column`` that is among a data frame's column labels is dropped from
the frame before the paths see it.
"""
from sklearn.metrics import get_scorer
from sklearn.model_selection import GroupKFold

from divevi_ro_zera.deps.drelm.pipeline._presets import counts_one, path_settings, settle
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline import Classifier

__all__ = ["TimeSeriesClassificationPipeline"]

#: The settings every path is built with, in this order.
PATH_SETTINGS = ("feature_columns", "target_columns", "lookback_win", "pred_win", "skip_observation", "time_column",
                 "id_column")


class TimeSeriesClassificationPipeline(DrelmPipeline):
    """Search over time-series classification pipelines: every path runs as a ``Classifier``.

    Parameters
    ----------
    feature_columns, target_columns : list
        Input and label columns of every path.
    time_column, id_column : optional
        The time column and the column that tells the series apart (note: before the window
        settings in the order of the parameters).
    lookback_win, pred_win : optional
        Window settings of the paths.
    skip_observation : int, default 0
        Handed to the paths unchanged.

    Give the group (series) of every training row with ``set_groups`` before ``execute``.
    """

    def __init__(self, feature_columns, target_columns, time_column=None, id_column=None, lookback_win=None,
                 pred_win=None, skip_observation=0):
        super().__init__()
        settle(self, feature_columns=feature_columns, target_columns=target_columns, lookback_win=lookback_win,
               pred_win=pred_win, time_column=time_column, id_column=id_column, skip_observation=skip_observation)

    def add_stages(self, stages):
        """Add one more stage list to the graph, keeping the stages declared before."""
        self._drelmgraph.add_stages(stages)

    def _init_execution_params(self):
        """Set the scorer and the cross-validator where unset (a ``cv`` of 1 too), the path class
        and new path settings."""
        if self.scoring is None:
            DrelmPipeline.set_scoring(self, get_scorer("neg_mean_absolute_error"))
        if self.cv is None or counts_one(self.cv):
            self.cv = GroupKFold(n_splits=2)
        self.set_pipeline_type_for_path(Classifier)
        self.set_pipeline_init_param_for_path(path_settings(self, PATH_SETTINGS))
