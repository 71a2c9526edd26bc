"""Invertible column transformers of a series table.

Each transformer changes chosen columns of a two-dimensional table (rows in
time order, columns addressed by index) and, as a ``DualTransformer``, maps
values of the transformed scale (normally predictions of the target columns)
back with ``inverse_transform``. The working columns of a transformer are the
distinct indices of ``feature_columns`` and ``target_columns``.

Predictions handed to ``inverse_transform`` hold values of the target columns
only; a row holding several prediction steps is read as consecutive groups of
one value per target column, in the order of ``target_columns``.

Tables are never changed in place: ``transform`` returns a new array, in
floating point when the table holds integers (or booleans), so no result is
truncated.

A table is a two-dimensional numpy array. A single series given flat (a
one-dimensional array, a pandas Series or a list of values), a data frame or a
list of rows is refused where a transformer reads columns of it (``fit`` of the
members that learn, ``transform``, ``SoftPlus.inverse_transform`` and
``TargetColumnsSelector.transform``) with a ``WindowInputError`` (an
``IndexError`` and a ``TypeError`` among others; for a list, also an
``AttributeError``) saying what the transformer takes, what it was given and
the one line that converts it. Predictions handed to the other inverses may
still be one-dimensional, or a list.

``DataStationarizer`` (not invertible) detrends or differences the working
columns after unit-root and stationarity tests; ``TargetColumnsSelector`` cuts
a table down to its target columns.
"""

import copy
import operator
import warnings
from abc import abstractmethod

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceTransformer
from divevi_ro_zera.deps.drelm.utils._columns import column_list, joined_columns
from divevi_ro_zera.deps.drelm.utils._unit_root import adf_test
from divevi_ro_zera.utils._window_input import check_table, checked_array
from sklearn.utils.validation import check_is_fitted
from sklearn.preprocessing import MinMaxScaler, StandardScaler
import logging

LOGGER = logging.getLogger(__name__)

try:
    from statsmodels.tsa.stattools import adfuller, kpss  # noqa: F401 (adfuller: the reference the native test agrees with)
    from statsmodels.tsa.statespace.tools import diff
    from statsmodels.stats.multitest import multipletests
except ImportError:
    LOGGER.error("ImportError in function : statsmodels is not installed ")

_LOG_BOUND = np.log(np.finfo(1.0).max)
_OPERATION_MESSAGE = "The `operation` value specified is incorrect. It should be 'division' or 'subtraction'.`"
_EMPTY_MAP_MESSAGE = "cannot call `vectorize` on size 0 inputs unless `otypes` is set"


def _validate(X):
    """Reject what the validation refuses (NaN, infinity, no rows, > 2 dimensions); the result is not used. A frame
    of pandas' nullable dtypes is judged as the float frame it equals (its <NA> as NaN)."""
    checked_array(X, accept_sparse=True, dtype=None, ensure_2d=False)


def _table(X, owner):
    """``X`` itself, unless it is a single series given flat (a one-dimensional array, a pandas
    Series or a list of values), a data frame or a list of rows, none of which the column reads
    index by position: those raise ``WindowInputError`` saying what ``owner`` (the transformer's
    name) takes, what it was given and the one line that converts it. Anything else is left to the
    reads themselves."""
    return check_table(X, owner)


def _validate_table(X, owner):
    """``_validate`` of ``X``, then ``_table``."""
    _validate(X)
    return _table(X, owner)


def _working_columns(feature_columns, target_columns):
    """Distinct indices of both column lists, in ascending order."""
    return sorted(set(joined_columns(feature_columns, target_columns)))


def _result_copy(X):
    """A copy of ``X`` to write results into: floating point for integer and boolean tables."""
    if X.dtype.kind in "biu":
        return X.astype(np.float64)
    return X.copy()


def _require_values(block):
    if block.size == 0:
        raise ValueError(_EMPTY_MAP_MESSAGE)


def _as_numbers(values):
    """An object array of numbers as float64 (numpy's math functions have no object form); other
    arrays unchanged."""
    values = np.asarray(values)
    return values.astype(np.float64) if values.dtype == object else values


def _in_type_of(result, values):
    """``result`` as an object array when ``values`` is one, so the element type is kept."""
    return result.astype(object) if np.asarray(values).dtype == object else result


# ----------------------------------------------------------------------------------------------
# Column functions


def _get_log_transform(x):
    """Signed logarithm: log(1 + x) for x >= 0, -log(1 - x) otherwise (NaN stays NaN)."""
    if x >= 0:
        return np.log(1 + x)
    return -np.log(-x + 1)


def _get_inv_log_transform(x):
    """Inverse of the signed logarithm, with the exponent bounded so that no finite value overflows."""
    if x >= 0:
        bound = np.log(np.finfo(1.0).max)
        if bound < x:
            x = bound
        return np.exp(x) - 1
    bound = -np.log(-np.finfo(1.0).min)
    if bound > x:
        x = bound
    return 1 - np.exp(-x)


def _signed_log(values):
    """``_get_log_transform`` of every element, computed on the whole array."""
    values = np.asarray(values)
    out = np.empty(values.shape, dtype=np.result_type(values.dtype, np.float64))
    positive = values >= 0
    out[positive] = np.log(1 + values[positive])
    out[~positive] = -np.log(-values[~positive] + 1)
    return out


def _inv_signed_log(values):
    """``_get_inv_log_transform`` of every element, computed on the whole array."""
    values = np.asarray(values)
    out = np.empty(values.shape, dtype=np.result_type(values.dtype, np.float64))
    positive = values >= 0
    out[positive] = np.exp(np.minimum(values[positive], _LOG_BOUND)) - 1
    out[~positive] = 1 - np.exp(-np.maximum(values[~positive], -_LOG_BOUND))
    return out


def _mean_transform(x, operation, mean_clm):
    """``x`` divided by (a zero mean counting as 1, set so in ``mean_clm``) or reduced by ``mean_clm``."""
    if operation == "division":
        mean_clm[mean_clm == 0] = 1.0
        return x / mean_clm
    if operation == "substraction":
        return x - mean_clm
    raise ValueError(_OPERATION_MESSAGE)


def _inv_mean_transform(x, mean_clm, clm_index, operation):
    """Inverse of ``_mean_transform`` for predictions of the columns ``clm_index`` (cycling by value)."""
    if operation == "division":
        combine = operator.mul
    elif operation == "substraction":
        combine = operator.add
    else:
        raise ValueError(_OPERATION_MESSAGE)
    means = np.array(mean_clm[clm_index], dtype=np.float64)
    if operation == "division":
        means[means == 0] = 1.0
    x = np.asarray(x)
    if len(clm_index) > 1:
        shape = x.shape
        return combine(x.reshape(-1, len(clm_index)), means).reshape(shape)
    return combine(x, means)


def _min_max_scaling(x, max_clm, scale_factor):
    """Distance below the column maximum in units of the scale factor."""
    return (max_clm - x) / scale_factor


def _inv_min_max_scaling(x, max_clm, scale_factor, clm_index):
    """Inverse of ``_min_max_scaling``; column j uses the statistics of ``clm_index[j % len(clm_index)]``."""
    tmp_max = np.array(max_clm[clm_index])
    tmp_scale = np.array(scale_factor[clm_index])
    x = np.asarray(x)
    if x.ndim == 1:
        x = x.reshape(1, -1)
    repeats = (x.shape[0], int(x.shape[1] / len(clm_index)))
    tmp_max = np.tile(tmp_max, repeats)
    tmp_scale = np.tile(tmp_scale, repeats)
    return -np.subtract(np.multiply(x, tmp_scale), tmp_max)


def _inv_std_scaling(x, scale, mean, clm_index):
    """Columns ``clm_index`` of ``x`` times their scale plus their mean, written into ``x``, which is returned."""
    tmp_mean = mean[clm_index]
    tmp_scale = np.array(scale[clm_index])
    if x.ndim == 1:
        x = x.reshape(1, -1)
    tmp_mean = np.tile(tmp_mean, (x.shape[0], 1))
    tmp_scale = np.tile(tmp_scale, (x.shape[0], 1))
    x[:, clm_index] = np.add(np.multiply(x[:, clm_index], tmp_scale), tmp_mean)
    return x


# ----------------------------------------------------------------------------------------------
# Base


class DualTransformer(BaseEstimator, TransformerMixin):
    """Base of the invertible column transformers.

    A ``DualTransformer`` keeps the number of rows, and its
    ``inverse_transform`` maps values of the transformed scale back; pipelines
    pass their predictions through it.
    """

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    @abstractmethod
    def transform(self, X):
        """The transformed table."""

    @abstractmethod
    def inverse_transform(self, X):
        """Values of the transformed scale mapped back."""


def _elementwise_transform(transformer, X, forward):
    """A copy of ``X`` whose working columns hold ``forward`` of their values."""
    _validate_table(X, type(transformer).__name__)
    columns = _union_columns(transformer)
    block = X[:, columns]
    _require_values(block)
    out = _result_copy(X)
    with np.errstate(all="ignore"):
        out[:, columns] = forward(_as_numbers(block))
    return out


def _union_columns(transformer):
    return _working_columns(transformer.feature_columns, transformer.target_columns)


class Log(DualTransformer):
    """Signed logarithm of the working columns: log(1 + x), or -log(1 - x) below 0."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns hold their signed logarithm."""
        return _elementwise_transform(self, X, _signed_log)

    def inverse_transform(self, X):
        """The inverse signed logarithm of every value (finite for every finite value)."""
        _validate(X)
        X = np.asarray(X)
        _require_values(X)
        return _in_type_of(_inv_signed_log(_as_numbers(X)), X)


class Sqrt(DualTransformer):
    """Square root of the working columns (NaN below 0)."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns hold their square root."""
        return _elementwise_transform(self, X, np.sqrt)

    def inverse_transform(self, X):
        """The square of every value."""
        _validate(X)
        X = np.asarray(X)
        _require_values(X)
        return np.square(X)


def _reciprocal_of_next(values):
    return np.reciprocal(values + 1.0)


class Reciprocal(DualTransformer):
    """1 / (x + 1) of the working columns."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns hold 1 / (x + 1)."""
        return _elementwise_transform(self, X, _reciprocal_of_next)

    def inverse_transform(self, X):
        """1 / y - 1 of every value."""
        _validate(X)
        X = np.asarray(X)
        _require_values(X)
        with np.errstate(divide="ignore"):
            return np.reciprocal(X.astype(np.float64) if X.dtype.kind in "biu" else X) - 1


def _mean_fit(transformer, X, fill):
    _validate_table(X, type(transformer).__name__)
    clm_index = _working_columns(transformer.feature_columns, transformer.target_columns)
    means = np.mean(_as_numbers(X[:, clm_index]), axis=0)
    mean_clm = fill(X.shape[1])
    mean_clm[clm_index] = means
    transformer.clm_index_ = clm_index
    transformer.mean_clm_ = mean_clm
    return transformer


def _mean_forward(transformer, X, operation, log):
    check_is_fitted(transformer, "mean_clm_")
    _validate_table(X, type(transformer).__name__)
    columns = transformer.clm_index_
    out = _result_copy(X)
    with np.errstate(all="ignore"):
        scaled = _mean_transform(x=_as_numbers(X[:, columns]), operation=operation,
                                 mean_clm=transformer.mean_clm_[columns])
        out[:, columns] = scaled
        if log:
            out[:, columns] = _signed_log(_as_numbers(out[:, columns]))
    return out


def _mean_inverse(transformer, X, operation, log):
    check_is_fitted(transformer, "mean_clm_")
    _validate(X)
    given = X
    if log:
        X = np.asarray(X)
        _require_values(X)
        X = _inv_signed_log(_as_numbers(X))
    return _in_type_of(_inv_mean_transform(X, transformer.mean_clm_, column_list(transformer.target_columns), operation), given)


class MeanDivision(DualTransformer):
    """Working columns divided by their fitted means (a mean of 0 counting as 1)."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns the working columns and their means (1 elsewhere)."""
        return _mean_fit(self, X, np.ones)

    def transform(self, X):
        """A copy of ``X`` whose working columns are divided by their fitted means."""
        return _mean_forward(self, X, "division", log=False)

    def inverse_transform(self, X):
        """Predictions of the target columns multiplied by their fitted means."""
        return _mean_inverse(self, X, "division", log=False)


class MeanSubtraction(DualTransformer):
    """Working columns reduced by their fitted means."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns the working columns and their means (0 elsewhere)."""
        return _mean_fit(self, X, np.zeros)

    def transform(self, X):
        """A copy of ``X`` whose working columns are reduced by their fitted means."""
        return _mean_forward(self, X, "substraction", log=False)

    def inverse_transform(self, X):
        """Predictions of the target columns plus their fitted means."""
        return _mean_inverse(self, X, "substraction", log=False)


class MeanDivisionLog(DualTransformer):
    """Signed logarithm of the working columns divided by their fitted means."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns the working columns and the means of their raw values (1 elsewhere)."""
        return _mean_fit(self, X, np.ones)

    def transform(self, X):
        """A copy of ``X`` whose working columns hold the signed logarithm of value / mean."""
        return _mean_forward(self, X, "division", log=True)

    def inverse_transform(self, X):
        """Inverse signed logarithm of the predictions, times the fitted means."""
        return _mean_inverse(self, X, "division", log=True)


class MeanSubtractionLog(DualTransformer):
    """Signed logarithm of the working columns reduced by their fitted means."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns the working columns and the means of their raw values (0 elsewhere)."""
        return _mean_fit(self, X, np.zeros)

    def transform(self, X):
        """A copy of ``X`` whose working columns hold the signed logarithm of value - mean."""
        return _mean_forward(self, X, "substraction", log=True)

    def inverse_transform(self, X):
        """Inverse signed logarithm of the predictions, plus the fitted means."""
        return _mean_inverse(self, X, "substraction", log=True)


def _anscombe(values):
    return 2 * np.sqrt(values + 0.375)


class Anscombe(DualTransformer):
    """2 * sqrt(x + 0.375) of the working columns."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns hold 2 * sqrt(x + 0.375)."""
        return _elementwise_transform(self, X, _anscombe)

    def inverse_transform(self, X):
        """y² / 4 - 0.375 of every value."""
        _validate(X)
        return np.square(X) / 4.0 - 0.375


def _fisher(values):
    return np.arctanh(np.clip(values, -0.99999999, 0.99999999))


class Fisher(DualTransformer):
    """artanh of the working columns, clipped to ±0.99999999 first."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns hold artanh of the clipped values."""
        return _elementwise_transform(self, X, _fisher)

    def inverse_transform(self, X):
        """tanh of every value."""
        _validate(X)
        return _in_type_of(np.tanh(_as_numbers(X)), X)


class TSMinMaxScaler(DualTransformer):
    """Working columns scaled to their fitted range, the maximum mapping to 0 and the minimum to 1."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns the working columns, their extremes and scale factors (1.0 where the range is 0)."""
        _validate(X)
        self.clm_index_ = _working_columns(self.feature_columns, self.target_columns)
        _table(X, type(self).__name__)
        min_clm = np.ones(X.shape[1])
        max_clm = np.ones(X.shape[1])
        min_clm[self.clm_index_] = np.min(X[:, self.clm_index_], axis=0)
        max_clm[self.clm_index_] = np.max(X[:, self.clm_index_], axis=0)
        scale_factor = max_clm - min_clm
        scale_factor[scale_factor == 0] = 1.0
        self.min_clm_ = min_clm
        self.max_clm_ = max_clm
        self.scale_factor_ = scale_factor
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns hold (maximum - x) / scale factor."""
        check_is_fitted(self, "scale_factor_")
        check_is_fitted(self, "max_clm_")
        _validate_table(X, type(self).__name__)
        out = _result_copy(X)
        out[:, self.clm_index_] = _min_max_scaling(x=X[:, self.clm_index_], max_clm=self.max_clm_[self.clm_index_],
                                                   scale_factor=self.scale_factor_[self.clm_index_])
        return out

    def inverse_transform(self, X):
        """Scaled predictions of the target columns restored; a new two-dimensional array."""
        check_is_fitted(self, "scale_factor_")
        check_is_fitted(self, "max_clm_")
        _validate(X)
        return _inv_min_max_scaling(x=X, max_clm=self.max_clm_, scale_factor=self.scale_factor_,
                                    clm_index=column_list(self.target_columns))


class TSStandardScaler(DualTransformer):
    """Working columns standardised by a fitted ``StandardScaler``."""

    def __init__(self, feature_columns=[0], target_columns=[0]):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Fits a ``StandardScaler`` on the working columns, in the order of ``clm_index_``."""
        _validate(X)
        self.clm_index_ = _working_columns(self.feature_columns, self.target_columns)
        _table(X, type(self).__name__)
        self.scaler_ = StandardScaler().fit(X[:, self.clm_index_])
        return self

    def transform(self, X):
        """A copy of ``X`` whose working columns are standardised."""
        check_is_fitted(self, "scaler_")
        _validate_table(X, type(self).__name__)
        out = _result_copy(X)
        out[:, self.clm_index_] = self.scaler_.transform(X=X[:, self.clm_index_])
        return out

    def inverse_transform(self, X):
        """Standardised predictions of the target columns restored with those columns' statistics.

        Column j of ``X`` belongs to ``target_columns[j % len(target_columns)]``;
        a one-dimensional ``X`` is one row of such values. Returns a new array of
        the shape of ``X``, as the other inverses do.
        """
        check_is_fitted(self, "scaler_")
        _validate(X)
        positions = [self.clm_index_.index(c) for c in self.target_columns]
        X = np.asarray(X)
        rows = X.reshape(1, -1) if X.ndim == 1 else X
        repeats = (rows.shape[0], int(rows.shape[1] / len(positions)))
        scale = np.tile(self.scaler_.scale_[positions], repeats)
        mean = np.tile(self.scaler_.mean_[positions], repeats)
        return (rows * scale + mean).reshape(X.shape)


class XYScaler(DualTransformer):
    """Scales X and y with two independent copies of ``base_scaler``; restores y with the copy fitted on y."""

    def __init__(self, base_scaler):
        self.base_scaler = base_scaler

    def fit(self, X, y):
        """Fits a fresh copy of ``base_scaler`` on X and another on y."""
        _validate(X)
        self.X_scaler_ = copy.deepcopy(self.base_scaler)
        self.y_scaler_ = copy.deepcopy(self.base_scaler)
        self.X_scaler_.fit(X)
        self.y_scaler_.fit(y)
        return self

    def transform(self, X, y=None):
        """The pair (scaled X, scaled y or None)."""
        _validate(X)
        X = self.X_scaler_.transform(X)
        if y is None:
            return X, None
        return X, self.y_scaler_.transform(y)

    def fit_transform(self, X, y, **fit_params):
        """``fit(X, y)`` then ``transform(X, y)``; further fit keywords are accepted and ignored."""
        return self.fit(X, y).transform(X, y)

    def inverse_transform(self, X):
        """Scaled target data mapped back with the copy fitted on y."""
        _validate(X)
        return self.y_scaler_.inverse_transform(X)


class MinMaxXYScaler(XYScaler):
    """``XYScaler`` over a default ``MinMaxScaler``."""

    def __init__(self):
        super().__init__(base_scaler=MinMaxScaler())


class StandardXYScaler(XYScaler):
    """``XYScaler`` over a default ``StandardScaler``."""

    def __init__(self):
        super().__init__(base_scaler=StandardScaler())


class DataStationarizer(StateSpaceTransformer):
    """Detrends, differences or both each working column, as unit-root and stationarity tests decide.

    ``fit`` runs the ADF and KPSS tests (constant and trend) on every working
    column, corrects all p-values together (Benjamini-Yekutieli at ``alpha``)
    and records per column the steps "Detrend" and/or "Differentiate".
    ``transform`` applies them to the training table followed by new rows and
    returns the rows of the new ones. ``skip_record`` leaves the last records
    of a column out of its trend fit.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], skip_record=0, alpha=0.05):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.skip_record = skip_record
        self.alpha = alpha

    def _conclude_adf_and_kpss_results(self, adf_reject, kpss_reject):
        if adf_reject and kpss_reject:
            return ["Differentiate"]
        if adf_reject and not kpss_reject:
            return ["Detrend"]
        if not adf_reject and kpss_reject:
            return ["Differentiate"]
        return ["Detrend", "Differentiate"]

    def fit(self, X, y=None):
        """Tests every working column and records its steps; returns the stationarizer."""
        _validate(_table(X, type(self).__name__)[:, _union_columns(self)])
        self.trainX_ = X.copy()
        X = X.copy()
        adf_results, clm_index, kpss_results = [], [], []
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore")
            for item in _working_columns(self.feature_columns, self.target_columns):
                clm_item = X[:, item]
                adf_result = adf_test(clm_item, regression="ct")
                try:
                    kpss_result = kpss(clm_item, regression="ct")
                except ValueError:
                    kpss_result = (0, 1, 0, {})
                adf_results.append(adf_result)
                kpss_results.append(kpss_result)
                clm_index.append(item)
        k = len(clm_index)
        pvals = [r[1] for r in adf_results] + [r[1] for r in kpss_results]
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore")
            by_res = multipletests(pvals=pvals, alpha=self.alpha, method="fdr_by", is_sorted=False)
        reject = by_res[0]
        self.clm_decisions_ = []
        self.clm_index_ = []
        for i in range(k):
            self.clm_decisions_.append(self._conclude_adf_and_kpss_results(adf_reject=reject[i],
                                                                           kpss_reject=reject[k + i]))
            self.clm_index_.append(clm_index[i])
        return self

    def _transform(self, X, y=None):
        """The table stationarized with the recorded steps (one row fewer when a column is differenced)."""
        X = _result_copy(X)
        cols_value = {}
        for i, item in enumerate(self.clm_index_):
            clm_decisions = self.clm_decisions_[i]
            clm_item = X[:, item].copy()
            n = len(clm_item)
            if "Detrend" in clm_decisions:
                if self.skip_record >= n:
                    raise Exception("The Number of record to skip should be smaller than the length of time series "
                                    "data")
                fitted = n - self.skip_record
                trends = np.vander(np.arange(float(fitted)), N=2)
                beta = np.linalg.pinv(trends).dot(clm_item[:fitted])
                if self.skip_record > 0:
                    trends = np.vander(np.arange(float(n)), N=2)
                clm_item = clm_item - np.dot(trends, beta)
            if "Differentiate" in clm_decisions:
                clm_item = diff(clm_item, k_diff=1)
            cols_value[item] = clm_item
        if not cols_value:
            return X
        min_len = min(len(v) for v in cols_value.values())
        X = X[X.shape[0] - min_len:, :]
        for item in self.clm_index_:
            X[:, item] = cols_value[item][len(cols_value[item]) - min_len:]
        return X

    def fit_transform(self, X, y=None, **fit_params):
        """``fit(X, y)`` then the stationarized X itself, one array; further fit keywords are accepted
        and ignored."""
        self.fit(X, y)
        return self._transform(X)

    def transform(self, X, is_lookback_appended=False, lookback_win=0):
        """The stationarized rows of X, computed after the training table.

        With ``is_lookback_appended`` the first ``lookback_win`` rows of X
        repeat the end of the training table and are not appended twice.
        """
        _validate(_table(X, type(self).__name__)[:, _union_columns(self)])
        if is_lookback_appended:
            if not lookback_win > 0:
                raise ValueError("value of lookback_win > 0")
            table = np.concatenate((self.trainX_, X[lookback_win:]), axis=0)
        else:
            table = np.concatenate((self.trainX_, X), axis=0)
        result = self._transform(table)
        return result[result.shape[0] - min(X.shape[0], result.shape[0]):]


class TargetColumnsSelector(BaseEstimator):
    """Cuts a table down to its target columns."""

    def __init__(self, target_columns=[0]):
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Learns nothing; returns the selector."""
        return self

    def transform(self, X):
        """All rows of ``X``, restricted to ``target_columns``."""
        return _table(X, type(self).__name__)[:, self.target_columns]


class SoftPlus(DualTransformer):
    """log(exp(x) - 1) of every column; its inverse is the soft-plus function log(exp(y) + 1)."""

    def fit(self, X, y=None):
        """Learns nothing; returns the transformer."""
        return self

    def transform(self, X):
        """A copy of ``X`` holding log(exp(x) - 1) of every value."""
        _validate_table(X, type(self).__name__)
        clm_index = list(range(X.shape[1]))
        block = X[:, clm_index]
        _require_values(block)
        out = _result_copy(X)
        with np.errstate(all="ignore"):
            out[:, clm_index] = np.log(np.exp(block) - 1)
        return out

    def inverse_transform(self, X):
        """A copy of ``X`` holding log(exp(y) + 1) of every value (never negative)."""
        _table(X, type(self).__name__)
        clm_index = list(range(X.shape[1]))
        block = X[:, clm_index]
        _require_values(block)
        out = _result_copy(X)
        with np.errstate(all="ignore"):
            out[:, clm_index] = np.log(np.exp(block) + 1)
        return out

