"""Holdout prediction and scoring of fitted forecasting pipelines.

``Predict`` runs a fitted pipeline of any forecaster family over a holdout set (the
lookback rows before the holdout, then the holdout rows) with the prediction call that
family needs, and lines its overlapping multi-step forecasts up with the ground truth, one
averaged value per time step and target. ``_PredictScorer`` scores a forecasting pipeline
with a metric of (ground truth, predictions) wherever scikit-learn accepts a scorer;
``_AnomalDectionScorer`` hands an anomaly pipeline and the data to a score function that
evaluates it.
"""
import logging
import numbers

import numpy as np
import pandas as pd  # noqa: F401
from divevi_ro_zera.utils._sklearn_scorer import _BaseScorer
from pivra.operators import TrainablePipeline
from pivra.operators import TrainedPipeline
from sklearn.pipeline import Pipeline
from divevi_ro_zera.drelm.estimators.time_series.models.base import DrelmTimeSeriesForecaster
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import DrelmTimeSeriesEstimator
from divevi_ro_zera.morlix.prugril import MorlixForecaster as tslibs_prugril
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.utils.score import Score
from divevi_ro_zera.utils.mabein import _join_series, _series_of, _step_means
from divevi_ro_zera.utils._presence import present as _present

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

_ENGINE_NAMES = ("MorlixForecaster", "MorlixTimeSeriesJointOptimizer")
_ROWWISE_2D = "rowwise_2d"


class _PredictScorer(_BaseScorer):
    def _score(self, method_caller, estimator, X, y_true, sample_weight=None):
        """Evaluate predicted target values for X relative to y_true."""
        y_test_stats, y_pred_score_stats = Predict.predict_and_adjust_by_imputation_mask(estimator, X, y_true)
        return self._sign * self._score_func(y_test_stats, y_pred_score_stats, **self._kwargs)


class _AnomalDectionScorer(_BaseScorer):
    def _score(self, method_caller, estimator, X, y_true, sample_weight=None):
        """Evaluate estimator's anomaly detection ability on X."""
        return self._score_func(estimator, X, y_true)


def _is_engine_forecaster(estimator):
    """True for the engine forecasters (recognised by name or class) and the trend-residual
    forecasters; a ``name`` that cannot be read or called counts as absent."""
    if _present(estimator, "name") and callable(estimator.name) and estimator.name() in _ENGINE_NAMES:
        return True
    return isinstance(estimator, (tslibs_prugril, DrelmTimeSeriesForecaster))


def _flat(values):
    return np.asarray(values).flatten()


def _unknown_pipeline(m, estimator):
    """Prints the pipeline that no prediction route serves, then refuses it."""
    print("Unknown Pipeline Type" + str(m))
    raise TypeError(f"Cannot predict a holdout with a pipeline ending in {type(estimator).__name__}: "
                    "its final estimator is none of the engine, trend-residual, windowed pipeline or "
                    "windowed target regressor forecasters, and the pipeline is no scikit-learn Pipeline.")


class Predict:

    @classmethod
    def predict_and_adjust_by_imputation_mask(cls, m, X_test, y_test):
        """Predict method called on the chosen fetched pipeline.

        :param m: the pipeline
        :param X_test: test data for prediction: the lookback rows, then the holdout rows
        :param y_test: the real y test data: one row per holdout row, one column per target
        :return: (y_test, predictions averaged per time step, one column per target)
        """
        ho_size, dDim = y_test.shape
        prediction_horizon = Score.get_prediction_win(m)
        lookback_window = len(X_test) - y_test.shape[0]
        estimator = Score.get_estimator(m)
        if isinstance(estimator, (TrainablePipeline, TrainedPipeline)):
            estimator = estimator._final_estimator

        ph, L = prediction_horizon, lookback_window
        sliding = {"prediction_type": Score.PREDICT_SLIDING_WINDOW}
        if not isinstance(ph, numbers.Integral) or ph < 1:
            raise ValueError(f"Cannot predict a holdout with a prediction horizon of {ph!r}: the pipeline's "
                             "horizon must be a whole number of at least 1.")
        if ph == 1:
            if _is_engine_forecaster(estimator):
                y_pred = m.predict(X_test[L:], **sliding)
            elif isinstance(estimator, DrelmTimeSeriesEstimator):
                y_pred = m.predict(X_test, **sliding)[L:]
            elif isinstance(estimator, QuenloWindowTransformedTargetRegressor) or isinstance(m, Pipeline):
                y_pred = m.predict(X=X_test, prediction_type=_ROWWISE_2D)[L - 1:-ph]
            else:
                y_pred = _unknown_pipeline(m, estimator)
        else:
            if _is_engine_forecaster(estimator):
                if isinstance(estimator, DrelmTimeSeriesForecaster):
                    if ho_size < ph:
                        y_pred = m.predict(X_test[L:]).flatten()
                    else:
                        y_pred = m.predict(X_test[L:], **sliding).flatten()
                else:
                    y_pred = _flat(m.predict(X_test[L:], prediction_horizon=ph, **sliding))
            elif isinstance(estimator, DrelmTimeSeriesEstimator):
                if ho_size < ph:
                    # The forecast that follows the lookback rows is the one of the holdout's rows.
                    y_pred = _flat(m.predict(X_test[:L]))
                else:
                    y_pred = _flat(m.predict(X_test, **sliding))
            elif isinstance(estimator, QuenloWindowTransformedTargetRegressor) or isinstance(m, Pipeline):
                rows = m.predict(X=X_test, prediction_type=_ROWWISE_2D)
                y_pred = _flat(rows[L - 1] if ho_size < ph else rows[L - 1:-ph])
            else:
                y_pred = _unknown_pipeline(m, estimator)

        if ho_size < prediction_horizon:
            # The forecasters give a forecast step by step, every target within a step: the values
            # are regrouped into one block per target for the trim, and back into steps after it.
            by_target = np.asarray(y_pred).reshape(-1, dDim).T.reshape(-1)
            y_pred_score = cls._trim_pred_vals(by_target, ho_size, prediction_horizon, dDim).reshape(dDim, -1).T
        else:
            y_pred_score = y_pred
        if isinstance(y_pred_score, list):
            y_pred_score = np.array(y_pred_score)
        y_pred_score = y_pred_score.reshape(-1, dDim)
        y_pred_score = cls.adjust_prediction(y_test, y_pred_score, ph=prediction_horizon)
        return y_test, y_pred_score

    @classmethod
    def adjust_prediction(cls, y, y_pred, ph):
        """Averages the overlapping forecasts of every target per time step.

        ``y`` and ``y_pred`` are in list layout (a list of one array per target) or column
        layout (one column per target); each target's predictions are forecasts of ``ph``
        values laid end to end, forecast r predicting time steps r to r + ph - 1 (``ph`` is
        cut to the length of a target's ground truth). Returns one column of averages per
        target in the layout of ``y``, or None when there is no target.
        """
        column_is_target = not isinstance(y, list)
        result = None
        for _, y_pred1D, horizon in _series_of(y, y_pred, ph):
            result = _join_series(result, cls._Predict__compute_on_one_series(y_pred1D, horizon), column_is_target)
        return result

    @classmethod
    def __compute_on_one_series(cls, y_pred1D, ph):
        """The mean of every time step's forecast values (NaN skipped, NaN where none is
        left), as a column vector of n + ph - 1 rows for n forecasts of ``ph`` values."""
        return _step_means(y_pred1D, ph)

    @classmethod
    def _trim_pred_vals(cls, predicted_vals, holdout_size, prediction_horizon, num_dims):
        """Keeps the first ``holdout_size`` of each target's ``prediction_horizon`` values when
        the horizon reaches past the holdout; returns ``predicted_vals`` itself otherwise."""
        if prediction_horizon <= holdout_size:
            return predicted_vals
        kept, start = [], 0
        for _ in range(num_dims):
            kept.extend(predicted_vals[start:start + holdout_size])
            start += prediction_horizon
        return np.array(kept).reshape(-1)

    @classmethod
    def _adjust_y_test_y_pred_by_imputation_mask(cls, y_test, y_predict):
        """Adjust y_test and y_predict by the imputation mask: the points whose ground truth is
        missing (NaN) are dropped from both.

        :return: y_test_list, y_predict_list: one array of the observed ground truth and one of
            the matching predictions per target column, or (None, None) when the lengths do not
            match or a target column has no observed value
        """
        imputation_mask = np.isnan(y_test)
        number_targets = y_test.shape[1]
        y_test_list, y_predict_list = [], []
        if number_targets == 1:
            imputed_value_index = np.where(~imputation_mask)
            if y_test.shape[0] != y_predict.shape[0] or imputed_value_index[0].size == 0:
                return None, None
            y_test_list.append(y_test[imputed_value_index].reshape(-1, 1))
            y_predict_list.append(y_predict[imputed_value_index].reshape(-1, 1))
        else:
            if y_test.shape[0] != y_predict.shape[0]:
                y_predict = y_predict.reshape(-1, number_targets)
            for i in range(number_targets):
                imputed_value_index = np.where(~imputation_mask[:, i])
                current_y_test = y_test[:, i]
                current_y_predict = y_predict[:, i]
                if current_y_test.shape[0] != current_y_predict.shape[0] or imputed_value_index[0].size == 0:
                    return None, None
                y_test_list.append(current_y_test[imputed_value_index])
                y_predict_list.append(current_y_predict[imputed_value_index])
        return y_test_list, y_predict_list
