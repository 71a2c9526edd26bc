"""A customised scikit-learn pipeline for forecasting products.

``TSPipeline`` generates predictions when no additional observations are given
(``X=None``), imputes the future values of exogenous columns with an imputer that it
holds (the last known values carried forward), and forecasts horizons longer than the one
its steps were trained for, in passes that feed each forecast back as observations.
"""
import logging
import pprint
import sys
from math import ceil

import numpy as np
import pandas as pd
from sklearn.exceptions import NotFittedError
from sklearn.metrics import mean_absolute_error
from sklearn.pipeline import Pipeline
from sklearn.utils.validation import check_array

from divevi_ro_zera.transforms.imputers import previous
from divevi_ro_zera.utils._window_input import date_time_column, described_input, float_frame
from divevi_ro_zera.utils.score import Score
from divevi_ro_zera.utils.messages.messages import Messages

logger = logging.getLogger(__name__)


class TSPipeline(Pipeline):
    """Time-series pipeline: what a scikit-learn pipeline does, plus predictions when there
    are no additional observations and the management of future exogenous values.

    :param steps: list of (name, object) tuples, the last one the forecaster
    :param target_columns: indices of the target columns of the input (empty by default)
    :param feature_columns: indices of the feature columns of the input (empty by default);
        -1 stands for the target columns. Features other than the targets make the pipeline
        exogenous: it then keeps every column and supplies future values of the exogenous
        columns to its steps.
    :param prediction_horizon: the number of rows one forecast of the steps yields (default 1)
    :param exogenous_state_: a saved exogenous state, the last known value of each exogenous
        column (set by ``fit``)
    :param kwargs: ``feature_columns_names`` (names of the input's columns); the rest goes to
        scikit-learn's ``Pipeline`` (``memory``, ``verbose``)

    A pipeline that is not exogenous renumbers its target columns 0, 1, ...: it is trained
    and asked on the target columns alone, in the order given.
    """

    def __init__(self, steps, target_columns, feature_columns=None, prediction_horizon=1, exogenous_state_=None,
                 **kwargs):
        self.prediction_horizon = prediction_horizon
        self._set_columns(target_columns, feature_columns)
        self.future_exogenous_cache_ = None
        self.exogenous_state_ = exogenous_state_
        self.default_exogenous_model_ = previous(default_value=0)
        self.feature_columns_names = kwargs.pop("feature_columns_names", None)
        # the names as given, reported by get_params (fit replaces the attribute)
        self._given_feature_columns_names = self.feature_columns_names
        self._fitted_width = None
        super().__init__(steps, **kwargs)

    def _set_columns(self, target_columns, feature_columns):
        """Fixes the target and feature columns and whether the pipeline is exogenous; the
        caller's own lists are kept aside for ``get_params``, so that the pipeline clones."""
        self._given_columns = (target_columns, feature_columns)
        if not target_columns:
            target_columns = []
        if not feature_columns:
            feature_columns = []
        if _is_minus_one(feature_columns):
            feature_columns = target_columns
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        is_endogenous_pipeline = set(self.target_columns) == set(self.feature_columns)
        # the target columns of the caller's input, in the given order
        self.input_target_columns_ = list(self.target_columns)
        if is_endogenous_pipeline:
            self.target_columns = list(range(len(self.target_columns)))
            self.feature_columns = list(self.target_columns)
        self.is_exogenous_pipeline_ = not is_endogenous_pipeline

    def get_params(self, deep=True):
        """The constructor's parameters as the caller gave them: the column lists before
        renumbering, and the base pipeline's ``memory``, ``verbose`` and the column names."""
        params = super().get_params(deep=deep)
        given = getattr(self, "_given_columns", None)
        if given is not None:
            params["target_columns"], params["feature_columns"] = given
        # the keyword arguments of the base pipeline and the names, where they are not the defaults
        for name, value in (("memory", getattr(self, "memory", None)),
                            ("feature_columns_names", getattr(self, "_given_feature_columns_names", None))):
            if value is not None:
                params[name] = value
        if getattr(self, "verbose", False) is not False:
            params["verbose"] = self.verbose
        return params

    def set_params(self, **params):
        """Sets parameters; new target or feature columns are fixed as the constructor does."""
        given = getattr(self, "_given_columns", None) or (self.target_columns, self.feature_columns)
        target_columns = params.pop("target_columns", given[0])
        feature_columns = params.pop("feature_columns", given[1])
        if "feature_columns_names" in params:
            self.feature_columns_names = self._given_feature_columns_names = params.pop("feature_columns_names")
        super().set_params(**params)
        if target_columns is not given[0] or feature_columns is not given[1]:
            self._set_columns(target_columns, feature_columns)
        return self

    def __setstate__(self, state):
        """Restores a pickled pipeline and completes states written before the pipeline kept its
        exogenous flag, column lists and horizon, or its exogenous state."""
        super().__setstate__(state)
        if not hasattr(self, "is_exogenous_pipeline_"):
            logger.info("Inferring parameters")
            try:
                targets = Score.get_target_columns(self)
                inferred_params = {
                    "is_exogenous_pipeline_": False,
                    "feature_columns": targets,
                    "target_columns": targets,
                    "prediction_horizon": Score.get_prediction_win(self),
                }
            except Exception:
                logger.warning("Encounter an issue inferring parameters")
                inferred_params = {
                    "is_exogenous_pipeline_": False,
                    "feature_columns": [],
                    "target_columns": [],
                    "prediction_horizon": Score.get_prediction_win(self),
                }
            logger.info(pprint.pformat(inferred_params))
            for name, value in inferred_params.items():
                if not hasattr(self, name):
                    setattr(self, name, value)
        if not hasattr(self, "exogenous_state_"):
            self.exogenous_state_ = None

    # --- columns ------------------------------------------------------------------------------

    def _get_exogenous_indices(self):
        """The feature columns that are not targets, in feature order (input column indices)."""
        return [c for c in self.feature_columns if c not in self.target_columns]

    def _get_future_exogenous(self, X, supporting_features, verbose=False, **kwargs):
        """The future values of the exogenous columns: one row per step of ``ph_requested``
        (default the trained horizon) rounded up to whole horizons, one column per exogenous
        column. Given values come first (extra rows are dropped with a warning); every missing
        value takes the last earlier known value of its column, from the given values, the new
        observations ``X`` or the saved exogenous state."""
        indices = self._get_exogenous_indices()
        k = len(indices)
        ph_requested = kwargs.pop("ph_requested", self.prediction_horizon)
        n = int(ceil(ph_requested / self.prediction_horizon) * self.prediction_horizon)
        if supporting_features is not None and 0 in np.shape(supporting_features):
            supporting_features = None
        if supporting_features is not None:
            supporting_features = check_array(supporting_features, dtype=np.float64, force_all_finite=False)
            if supporting_features.shape[0] > n:
                logger.warning("Using the first " + str(n) + " rows of provided future exogenous.")
                supporting_features = supporting_features[:n, :]
            if supporting_features.shape[1] != k:
                raise ValueError("Provided future exogenous value must be None or have " + str(k) + " columns.")
        future = np.full((n, k), np.nan, dtype=np.float64)
        if supporting_features is not None:
            future[:supporting_features.shape[0]] = supporting_features
        blocks = [np.atleast_2d(np.asarray(self.exogenous_state_, dtype=np.float64))]
        if X is not None:
            blocks.append(np.asarray(X)[:, indices])
        blocks.append(future)
        if verbose:
            logger.info("Future exogenous in: {} dtype: {}".format(future, future.dtype))
        if k:
            result = self.default_exogenous_model_.transform(np.vstack(blocks))[-n:, :]
        else:
            result = future  # no exogenous column: nothing to fill
        self.future_exogenous_cache_ = result
        if verbose:
            logger.info("Future exogenous out: {} dtype: {}".format(result, result.dtype))
        return result

    def _save_exogenous_state(self, X):
        """Keeps the last row of the exogenous columns of ``X``, its gaps filled from earlier rows."""
        indices = self._get_exogenous_indices()
        exogenous = X[:, indices]
        if np.count_nonzero(np.isnan(exogenous[-1])) > 0:
            exogenous = self.default_exogenous_model_.transform(exogenous)
            if np.isnan(exogenous[-1]).any():
                raise ValueError("Unable to properly save state for exogenous features")
        self.exogenous_state_ = np.array(exogenous[-1])

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        """New target and feature column lists for the pipeline and every step that takes them
        (a pipeline that is not exogenous only)."""
        if target_columns is None:
            target_columns = []
        if feature_columns is None:
            feature_columns = []
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        for name, estimator in self.steps:
            adjust = getattr(estimator, "_adjust_indices", None)
            if adjust is not None and callable(adjust):
                adjust(target_columns=target_columns, feature_columns=feature_columns)

    def _remove_exogenous_features(self, X):
        """The target columns of ``X``, in the order given at construction (None for None).

        A pipeline that is not exogenous numbers its targets 0, 1, ...: an input as wide as
        the one seen in ``fit`` is cut at the target columns given at construction, an input
        of the target columns alone is taken as it is."""
        if X is None:
            return None
        return X[:, self._input_target_indices(X.shape[1])]

    def _input_target_indices(self, width):
        given = getattr(self, "input_target_columns_", None)
        names = getattr(self, "feature_columns_names", None)
        if (self.is_exogenous_pipeline_ or given is None or names is None or width != len(names)
                or not all(-width <= c < width for c in given)):
            return self.target_columns
        return given

    def _remove_unused_features(self, X):
        """A data frame wider than the recorded column names cut to the named columns, in the
        order of the names; anything else as it is."""
        names = getattr(self, "feature_columns_names", None)
        if isinstance(X, pd.DataFrame) and names is not None and X.shape[1] > len(names):
            return X[names]
        return X

    # --- fit and predict ----------------------------------------------------------------------

    def fit(self, X=None, y=None, **fit_params):
        """Fits the steps on the numpy array ``X``.

        Records a name for every column of ``X`` (their positions, unless names of as many
        columns are known), keeps the exogenous state of an exogenous pipeline, and cuts a
        pipeline that is not exogenous to its target columns, re-indexing its steps. ``y`` and
        ``fit_params`` go to scikit-learn's ``Pipeline.fit``. Returns the pipeline.
        """
        if not isinstance(X, np.ndarray):
            error = ValueError(Messages.get_message(message_id="DIVEVIROZERA0019E"))
            if X is not None:
                error.add_note("X is {}: {}.".format(*described_input(X)))
            raise error
        _check_two_dimensional(X)
        _check_no_date_times(X)
        horizon = self._checked_horizon()
        if y is None and _in_row_wise_scored_fold():
            # the fold's scorer would be called without y and fail on its own, after a fit in vain
            raise ValueError(ROW_WISE_SCORING)
        n_columns = X.shape[1]
        given_targets = getattr(self, "input_target_columns_", self.target_columns)
        outside = [c for c in list(given_targets) + list(self._get_exogenous_indices())
                   if not -n_columns <= c < n_columns]
        if self.is_exogenous_pipeline_:
            outside += [c for c in self.target_columns if not -n_columns <= c < n_columns]
        if outside:
            raise ValueError(Messages.get_message(sorted(set(outside)), n_columns, n_columns - 1,
                                                  message_id="DIVEVIROZERA0112E"))
        names = getattr(self, "feature_columns_names", None)
        if names is None or len(names) != n_columns:
            self.feature_columns_names = [str(i) for i in range(n_columns)]
        if self.is_exogenous_pipeline_:
            self._save_exogenous_state(X)
        else:
            X = self._remove_exogenous_features(X)
            self._adjust_indices(self.target_columns, self.feature_columns)
        super().fit(X, y=y, **fit_params)
        self._fitted_width = n_columns
        self._fitted_horizon = horizon
        return self

    def _checked_horizon(self):
        """``prediction_horizon``, refused unless it is a whole number of at least 1 that the last
        step forecasts at a time."""
        horizon = self.prediction_horizon
        if isinstance(horizon, (bool, np.bool_)) or not isinstance(horizon, (int, np.integer)) or horizon < 1:
            raise ValueError(Messages.get_message(repr(horizon), message_id="DIVEVIROZERA0111E"))
        self._check_step_horizon(horizon)
        return horizon

    def _check_fitted_horizon(self):
        """Refuses a ``prediction_horizon`` changed since ``fit`` (by ``set_params``, say): the steps
        forecast the horizon they were fitted for until they are fitted again. A pipeline saved
        before its fitted horizon was recorded is taken as it is."""
        fitted = self.__dict__.get("_fitted_horizon")
        if fitted is None:
            return
        horizon = self._checked_horizon()
        if fitted != horizon:
            raise ValueError(Messages.get_message(horizon, fitted, f"it was fitted for {fitted} rows: fit it again",
                                                  horizon, message_id="DIVEVIROZERA0115E"))

    def _stated_step_horizon(self):
        """(name, value) of the horizon that the last step states (the first of ``prediction_win``,
        ``pred_win`` and ``prediction_horizon`` that it sets, in the order the pipeline inspection
        reads them), or None when it states no whole number."""
        try:
            estimator = Score.get_estimator(self)
            if isinstance(estimator, Pipeline):  # a time-series pipeline of the library: its last step
                estimator = estimator.steps[-1][1]
        except Exception:
            return None
        for name in ("prediction_win", "pred_win", "prediction_horizon"):
            try:
                value = getattr(estimator, name)
            except Exception:
                continue
            if value is None:
                continue
            if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
                return None
            return name, int(value)
        return None

    def _check_step_horizon(self, horizon):
        """Refuses a last step that forecasts another number of rows than ``prediction_horizon``:
        the passes of a longer forecast window count on one forecast of the steps yielding
        ``prediction_horizon`` rows."""
        stated = self._stated_step_horizon()
        if stated is not None and stated[1] != horizon:
            name, value = stated
            raise ValueError(Messages.get_message(horizon, value, f"its {name} is {value}", horizon,
                                                  message_id="DIVEVIROZERA0115E"))

    def _one_horizon(self, forecast, horizon):
        """One pass's forecast of the steps, refused unless it holds ``horizon`` rows: the passes
        of a longer forecast window stack whole horizons."""
        rows = np.shape(forecast)[0] if np.ndim(forecast) else 0
        if rows != horizon:
            raise ValueError(Messages.get_message(horizon, rows, f"one forecast gave {rows} rows", horizon,
                                                  message_id="DIVEVIROZERA0115E"))
        return forecast

    def predict(self, X=None, **predict_params):
        """Forecasts the rows that follow ``X`` (an array or data frame of further observations),
        or that follow the training data when ``X`` is None.

        Parameters of its own, the rest going to the final estimator's ``predict``:

        - ``forecast_window``: the number of rows to forecast (default: the trained horizon).
          A shorter window is cut from one forecast; a longer one is made in passes, each pass
          forecasting one trained horizon after the observations and everything forecast so far.
        - ``supporting_features``: future values of the exogenous columns (rows by exogenous
          columns); missing ones are filled from the last known values. A pipeline that is not
          exogenous logs a warning and does not use them.
        - ``verbose``: for an exogenous pipeline, logs the future exogenous values.

        Returns one row per forecast step and one column per target column.

        A ``prediction_horizon`` changed after ``fit`` is refused until the pipeline is fitted
        again. So is a call from a scikit-learn scorer that compares ``predict(X)`` with ``y``
        row by row (a ``scoring`` string of a search or of ``cross_val_score``): the forecast
        follows ``X``, it has no value per row of ``X``.
        """
        forecast = self._forecast(X, **predict_params)
        if X is not None and np.ndim(forecast) and np.shape(forecast)[0] != np.shape(X)[0] \
                and _called_by_scikit_learn_scorer():
            raise ValueError(ROW_WISE_SCORING + f" (predict(X) gave {np.shape(forecast)[0]} rows after the "
                                                f"{np.shape(X)[0]} rows of X)")
        return forecast

    def _forecast(self, X=None, **predict_params):
        if "_fitted_width" in self.__dict__ and self._fitted_width is None:
            raise NotFittedError(Messages.get_message(message_id="DIVEVIROZERA0113E"))
        if X is not None and not isinstance(X, (np.ndarray, pd.DataFrame)):
            raise ValueError(Messages.get_message(*described_input(X), message_id="DIVEVIROZERA0114E"))
        X = self._remove_unused_features(X)
        if isinstance(X, pd.DataFrame):
            X = float_frame(X).to_numpy()
        if X is not None:
            _check_two_dimensional(X)
            _check_no_date_times(X)
            self._check_width(X.shape[1])
        if not self.is_exogenous_pipeline_:
            X = self._remove_exogenous_features(X)

        ph_train = self.prediction_horizon
        ph_requested = predict_params.pop("forecast_window", ph_train)
        if ph_requested is None:
            ph_requested = ph_train
        if not isinstance(ph_requested, int) or ph_requested < 1:
            raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0106E"))
        self._check_fitted_horizon()
        supporting_features = predict_params.pop("supporting_features", None)
        initial_len = 0 if X is None else X.shape[0]

        if supporting_features is not None:
            if self.is_exogenous_pipeline_:
                final = self.steps[-1][-1]
                if final and "Ensembler" in type(final).__name__ and not final.is_future_exogenous_pipeline_:
                    logger.warning(Messages.get_message(message_id="DIVEVIROZERA0010W"))
            else:
                logger.warning(Messages.get_message(message_id="DIVEVIROZERA0011W"))
                supporting_features = None  # the steps of this pipeline have no column to take them
        if self.is_exogenous_pipeline_:
            verbose = predict_params.pop("verbose", False)
            supporting_features = self._get_future_exogenous(X, supporting_features, verbose=verbose,
                                                              ph_requested=ph_requested)
            predict_params["supporting_features"] = supporting_features

        if ph_requested < ph_train:
            return super().predict(X, **predict_params)[:ph_requested]
        if ph_requested == ph_train:
            return super().predict(X, **predict_params)

        passes = int(ceil(ph_requested / ph_train))
        if supporting_features is None:
            for _ in range(passes):
                predictions = self._one_horizon(super().predict(X, **predict_params), ph_train)
                X = predictions if X is None else np.vstack((X, predictions))
            return X[initial_len:initial_len + ph_requested]

        predict_params.pop("supporting_features", None)
        indices = self._get_exogenous_indices()
        width = X.shape[1] if X is not None else self._input_width()
        for step in range(passes):
            block = supporting_features[ph_train * step:ph_train * (step + 1)]
            holder = self._one_horizon(super().predict(X, supporting_features=block, **predict_params), ph_train)
            rows = self._observation_rows(X, width, holder, indices, block)
            X = rows if X is None else np.vstack((X, rows))
        return X[initial_len:initial_len + ph_requested][:, self.target_columns]

    def score(self, X, y=None, sample_weight=None):
        """How well the pipeline forecasts the rows ``X`` that follow its training data: minus the
        mean absolute error over the rows and target columns (larger is better, 0 a perfect
        forecast), so that scikit-learn's searches and ``cross_val_score`` can rank pipelines
        with their default scoring.

        ``X`` holds further observations as ``predict`` takes them (the columns seen in ``fit``);
        its rows are taken as the ones right after the training rows, as a time-ordered split
        such as scikit-learn's ``TimeSeriesSplit`` cuts them. The pipeline forecasts ``len(X)``
        rows from the end of its training data (an exogenous pipeline given the exogenous
        columns of ``X`` as their future values) and compares them with the target columns of
        ``X``. ``y`` is not used; ``sample_weight`` weighs the rows.
        """
        if not isinstance(X, (np.ndarray, pd.DataFrame)):
            raise ValueError(Messages.get_message(*described_input(X), message_id="DIVEVIROZERA0114E"))
        X = self._remove_unused_features(X)
        if isinstance(X, pd.DataFrame):
            X = float_frame(X).to_numpy()
        _check_two_dimensional(X)
        _check_no_date_times(X)
        self._check_width(X.shape[1])
        X = np.asarray(X, dtype=np.float64)
        params = {"forecast_window": X.shape[0]}
        if self.is_exogenous_pipeline_:
            truth = X[:, self.target_columns]
            params["supporting_features"] = X[:, self._get_exogenous_indices()]
        else:
            truth = self._remove_exogenous_features(X)
        forecast = self.predict(**params)
        return -float(mean_absolute_error(truth, forecast, sample_weight=sample_weight))

    def _check_width(self, width):
        """Refuses an input whose width is neither the number of feature columns nor, once names
        are recorded, the number of columns seen in ``fit``."""
        names = getattr(self, "feature_columns_names", None)
        n_features = len(self.feature_columns)
        if width == n_features or (names is not None and width == len(names)):
            return
        if names is None or self.is_exogenous_pipeline_:
            raise ValueError(Messages.get_message(n_features, width, message_id="DIVEVIROZERA0105E"))
        raise ValueError(Messages.get_message(len(self.target_columns), len(names), width,
                                              message_id="DIVEVIROZERA0107E"))

    def _input_width(self):
        """The width of the observations the steps were trained on."""
        names = getattr(self, "feature_columns_names", None)
        if names is not None:
            return len(names)
        return max(list(self.target_columns) + list(self.feature_columns)) + 1

    def _observation_rows(self, X, width, predictions, indices, block):
        """New observation rows of ``width`` columns: the predicted targets and the future
        exogenous values, each at its own column; a column the pipeline does not use keeps the
        last observed value (0 when nothing was observed)."""
        rows = np.zeros((predictions.shape[0], width), dtype=np.float64)
        if X is not None and X.shape[0]:
            rows[:] = X[-1]
        rows[:, self.target_columns] = predictions
        rows[:, indices] = block
        return rows


ROW_WISE_SCORING = (
    "TSPipeline.predict(X) forecasts the rows that follow X, not one value per row of X, so a scorer that "
    "compares predict(X) with y row by row (a scoring string such as 'neg_mean_absolute_error', or "
    "make_scorer) cannot score it. Leave scoring unset: the pipeline's own score is minus the mean absolute "
    "error of forecasting the fold's rows from the end of its training rows; or give a callable "
    "scoring(estimator, X, y) that compares the rows X with estimator.predict(forecast_window=len(X))")


def _is_row_wise_scorer(scorer):
    """True for scikit-learn's scorer objects that call a prediction method on X and compare its
    result with y (those of scoring strings and of ``make_scorer``, alone or among several)."""
    try:
        from sklearn.metrics._scorer import _BaseScorer, _MultimetricScorer
    except ImportError:
        return False
    if isinstance(scorer, _MultimetricScorer):
        scorer = getattr(scorer, "_scorers", {})
    if isinstance(scorer, dict):  # several scorers by name
        return any(_is_row_wise_scorer(s) for s in scorer.values())
    return isinstance(scorer, _BaseScorer)


def _in_row_wise_scored_fold(depth=8):
    """True when ``fit`` is called for a fold of scikit-learn's cross-validation (its searches and
    ``cross_val_score``) whose scorer compares ``predict(X)`` with y row by row."""
    try:
        frame = sys._getframe(2)
        for _ in range(depth):
            if frame is None:
                return False
            if (frame.f_globals.get("__name__") == "sklearn.model_selection._validation"
                    and frame.f_code.co_name == "_fit_and_score"):
                return _is_row_wise_scorer(frame.f_locals.get("scorer"))
            frame = frame.f_back
    except Exception:
        pass
    return False


def _called_by_scikit_learn_scorer(depth=6):
    """True when ``predict`` was called by a scikit-learn scorer object, through scikit-learn's
    own functions only (a caller's scoring function in between is not such a call)."""
    try:
        frame = sys._getframe(2)
        for _ in range(depth):
            if frame is None:
                return False
            module = frame.f_globals.get("__name__") or ""
            if module == "sklearn.metrics._scorer":
                return True
            if not module.startswith("sklearn."):
                return False
            frame = frame.f_back
    except Exception:
        pass
    return False


class InputShapeError(ValueError, IndexError):
    """An input that is not a two-dimensional array; an ``IndexError`` too, as reading its
    number of columns was before the check."""


def _check_two_dimensional(X):
    """Refuses an array that is not two-dimensional, naming the shape that is expected."""
    if np.ndim(X) != 2:
        raise InputShapeError(Messages.get_message(np.ndim(X), message_id="DIVEVIROZERA0110E"))


def _check_no_date_times(X):
    """Refuses an array with a column of date-times (a date column kept by ``reset_index``, say),
    naming the column: the pipeline takes the values of the rows in time order, no time column."""
    X = np.asarray(X)
    column = date_time_column(X)
    if column is None:
        return
    kind = X.dtype if X.dtype.kind in "mM" else type(X[0, column]).__name__
    raise ValueError(f"column {column} of the input holds date-times ({kind}): "
                     f"the pipeline takes the values of the rows in time order, without a time column. Leave the "
                     f"date-times out: series.to_numpy().reshape(-1, 1) for a pandas Series with a date-time index, "
                     f"frame.drop(columns=<the date column>).to_numpy() for a data frame")



def _is_minus_one(value):
    """True for the integer -1 (and equal scalars), False for lists and anything else."""
    try:
        return bool(value == -1)
    except Exception:
        return False
