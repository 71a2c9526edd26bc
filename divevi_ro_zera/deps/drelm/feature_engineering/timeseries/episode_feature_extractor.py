"""Episode feature extraction.

An episode is one series (a run of a machine, a session, a window cut out by
the caller). :class:`TSFreshFeatureExtractor` turns a table with one row per
episode, an id column and a column holding each episode's values, into a
table with one row per episode and one column per feature calculator
setting. :class:`ComprehensiveFCParameters` holds the settings of all 64
calculators of the library's groups (``deps.drelm.utils.mousneis``)::

    frame = pd.DataFrame({"id": [1, 2], "value": [np.sin(np.arange(50)), np.arange(80.0)]})
    extractor = TSFreshFeatureExtractor(fc_params={"mean": None, "quantile": [{"q": 0.1}]})
    extractor.fit_transform(frame)       # columns value__mean, value__quantile__q_0.1

Feature columns are named ``<data column>__<calculator>`` followed by one
``<parameter>_<value>`` part per parameter, in parameter-name order, text
values in double quotes (``value__fft_coefficient__attr_"abs"__coeff_3``);
``deps.drelm.utils.bukoux.get_config_from_string`` reads the settings back.
The calculators run natively over all episodes at once (see
``_episode_calculators``). Missing values are dropped from every episode;
an episode without values (an empty list, None or NaN) gives NaN features
and length 0. A table in the long format (one value per row: ids that
repeat, or nothing but single values on more than one row) is refused: group
it into one row per episode first. A single value among episodes, or alone
in a table of one row, is an episode of one value.
"""
import copy

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _episode_calculators as _calculators
from divevi_ro_zera.deps.drelm.utils.mousneis import split_params_and_execute

#: Descriptions of the calculators that the feature-function module lacks.
CALCULATOR_DESCRIPTIONS = dict(_calculators.DESCRIPTIONS)


class ComprehensiveFCParameters(dict):
    """The settings of every calculator, as an ``fc_params`` mapping in a fixed
    order: None for a calculator without parameters, else the list of its
    parameter settings (for example ``"autocorrelation": [{"lag": 0}, ...]``).
    Each call builds a new mapping."""

    def __init__(self):
        super().__init__(_calculators.comprehensive_settings())


class TSFreshFeatureExtractor(TransformerMixin, BaseEstimator):
    """Features of episodes given one per row.

    Parameters:
        episode_id: label of the column holding the episode ids.
        episode_data_column: label of the column holding each episode's values
            (a list, array or Series); also the first part of every feature name.
        fc_params: calculator settings (an ``fc_params`` mapping); None for
            :class:`ComprehensiveFCParameters`.
        intermediate_feature_extraction: when true, the extraction runs one
            calculator setting at a time and writes the result so far and a
            timing table to ``result_file_name`` and ``time_file_name`` after
            every setting; a setting that fails is recorded and skipped.
        result_file_name, time_file_name: CSV paths of that chunked mode.

    ``extracted_features_columns`` is None until the extractor is fitted or
    run, then the names of its output columns, in order.
    """

    def __init__(self, episode_id="id", episode_data_column="value", fc_params=None,
                 intermediate_feature_extraction=False, result_file_name=None, time_file_name=None):
        self.episode_id = episode_id
        self.episode_data_column = episode_data_column
        self.fc_params = fc_params
        self.intermediate_feature_extraction = intermediate_feature_extraction
        self.result_file_name = result_file_name
        self.time_file_name = time_file_name
        self.extracted_features_columns = None

    def fit(self, X, y=None):
        """Checks the table and names the features the settings produce."""
        self._episode_series(X)
        pairs = _calculators.settings_list(self._settings())
        self.extracted_features_columns = [
            _calculators.feature_name(self.episode_data_column, c, s) for c, s in pairs]
        return self

    def transform(self, X):
        """A data frame of the episodes' features, indexed like ``X``."""
        episodes = _calculators.Episodes(self._episode_series(X))
        runner = self
        if self.fc_params is None:
            runner = copy.copy(self)
            runner.fc_params = ComprehensiveFCParameters()
        frame = runner._extract(episodes, fc_params=None)
        if frame is None:
            frame = pd.DataFrame(index=X.index)
        else:
            frame.index = X.index
        self.extracted_features_columns = list(frame.columns)
        return frame

    @split_params_and_execute
    def _extract(self, episodes, fc_params=None):
        matrix, pairs = _calculators.extract(episodes, fc_params)
        names = [_calculators.feature_name(self.episode_data_column, c, s) for c, s in pairs]
        return pd.DataFrame(matrix, columns=names)

    def _settings(self):
        return ComprehensiveFCParameters() if self.fc_params is None else self.fc_params

    def _episode_series(self, X):
        self._check_table(X)
        return list(X[self.episode_data_column])

    def _check_table(self, X):
        """Refuses what is no episode table of this extractor: another type, a missing column, a
        data column label that feature names could not carry, a table in the long format. A
        caller that reads a table row by row checks it whole first, so that it gives the table's
        verdict."""
        if not isinstance(X, pd.DataFrame):
            raise ValueError(f"expected a pandas DataFrame with the columns {self.episode_id!r} and "
                             f"{self.episode_data_column!r}, not {type(X).__name__}")
        for column in (self.episode_id, self.episode_data_column):
            if column not in X.columns:
                raise ValueError(f"the episode table has no column {column!r}")
        if "__" in str(self.episode_data_column):
            raise ValueError(f"the episode data column {self.episode_data_column!r} must not contain '__': "
                             f"feature names use it to separate their parts")
        _check_one_row_per_episode(X, self.episode_id, self.episode_data_column)


def _check_one_row_per_episode(X, episode_id, data_column):
    """Refuses a table in the long format (one value per row): ids that repeat, or a value column
    whose values, on more than one row, are all single values. Each row must hold one whole
    episode, its values as a list, array or Series; a missing id is taken as it is, and a single
    value is an episode of one value where it stands among episodes or alone (a table of one row,
    as a caller that reads a table row by row hands it on)."""
    ids = X[episode_id]
    repeated = ids[ids.notna() & ids.duplicated(keep=False)]
    grouping = (f"a table in the long format (one value per row) is grouped into episodes by "
                f"X.groupby({episode_id!r}, sort=False)[{data_column!r}].apply(list).reset_index()")
    if len(repeated):
        first = repeated.iloc[0]
        raise ValueError(
            f"the episode id {first!r} of column {episode_id!r} is on {int((ids == first).sum())} rows, and "
            f"{repeated.nunique()} ids repeat: the table must hold one row per episode, its values in column "
            f"{data_column!r} as one list or array; {grouping}")
    cells = [cell for cell in X[data_column] if not _missing(cell)]
    if len(cells) > 1 and all(np.ndim(cell) == 0 for cell in cells):
        raise ValueError(
            f"column {data_column!r} holds single values ({cells[0]!r}, ...), not episodes: each row must hold "
            f"one episode's values as a list, array or Series; {grouping}")


def _missing(cell):
    """True for None and a missing number, which stand for an episode without values."""
    if cell is None:
        return True
    if np.ndim(cell) != 0:  # an episode's values, possibly none
        return False
    try:
        return bool(pd.isna(cell))
    except (TypeError, ValueError):
        return False
