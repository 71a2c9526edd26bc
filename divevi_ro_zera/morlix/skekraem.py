"""Utilities of the engine forecasters: accuracy metrics, time-ordered splits, initial sizes and seasons.

``MorlixUtils`` is a namespace of class methods; it is never instantiated and keeps no state.
"""
import logging
import math
import os

import numpy as np
from sklearn.model_selection import TimeSeriesSplit, train_test_split
from sklearn.metrics import mean_squared_error, mean_absolute_error, r2_score

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")


class MorlixUtils:
    """Class-level utilities of the engine forecasters."""

    debug = False

    @classmethod
    def ts_train_test_split(cls, X, y, ts_icol_loc=-1, test_size=0.2, random_state=None):
        """Split ``X`` in time order: the first rows train, the last rows test.

        ``y`` is not used: ``X`` serves as the targets. The test inputs are the positions of the
        test rows (no time column) or their values in the time column, each as a one-element list;
        with a time column the test targets lose that column.
        """
        X_train, X_test, y_train, y_test = train_test_split(
            X, X, test_size=test_size, shuffle=False, random_state=random_state)
        if ts_icol_loc == -1:
            n_train = len(X_train)
            X_test = [[n_train + i] for i in range(len(X_test))]
        else:
            ts_loc = ts_icol_loc[0]
            X_test = [[value] for value in np.asarray(X_test)[:, ts_loc]]
            y_test = np.delete(np.asarray(y_test), ts_loc, axis=1)
        return X_train, X_test, y_train, y_test

    @classmethod
    def mean_absolute_percentage_error(cls, y_true, y_pred):
        """Mean absolute percentage error (MAPE) in percent, or None when it cannot be computed."""
        try:
            a = np.array(y_true)
            p = np.array(y_pred)
            return np.mean(np.abs((a - p) / a)) * 100
        except Exception:
            logger.debug("== Error in computing mean_absolute_percentage_error")
            return None

    @classmethod
    def adjusted_smape(cls, y_true, y_pred):
        """SMAPE"""
        a = np.array(y_true).flatten()
        p = np.array(y_pred).flatten()
        if len(a) != len(p):
            logger.error("adjusted_smape computation error")
            logger.error("Size of Ground Truth and Predicted Values do not match!, returning None.")
            return None
        pred_diff = 2.0 * np.abs(a - p)
        divide = np.abs(a) + np.abs(p)
        divide[divide < 1e-12] = 1.0
        scores = np.asarray(pred_diff / divide, dtype=np.float64)
        return np.nanmean(scores) * 100.0

    @classmethod
    def smape(cls, y_true, y_pred):
        """Symmetric mean absolute percentage error (SMAPE) in percent, or None on failure."""
        try:
            a = np.array(y_true).flatten()
            p = np.array(y_pred).flatten()
            return np.mean(np.abs(a - p) / (np.abs(a) + np.abs(p))) * 2 * 100
        except Exception:
            logger.debug("== Error in computing smape")
            return None

    @classmethod
    def ts_train_test_splits(cls, X, y=None, ts_icol_loc=-1, n_splits=2):
        """Time-series cross-validation folds of ``X`` (and ``y``, which defaults to ``X``).

        Returns four lists, one element per fold: training inputs, test inputs (test times as
        one-element lists), training targets and test targets.
        """
        if y is None:
            y = X
        X_train_ary, y_train_ary, X_test_ary, y_test_ary = [], [], [], []
        for train_index, test_index in TimeSeriesSplit(n_splits=n_splits).split(X):
            if cls.debug:
                text = "TRAIN: " + str(train_index) + " TEST: " + str(test_index)
                print(text)
                logger.debug(text)
            X_train = X[train_index[0]:train_index[-1] + 1]
            X_test = X[test_index[0]:test_index[-1] + 1]
            y_train = y[train_index[0]:train_index[-1] + 1]
            y_test = y[test_index[0]:test_index[-1] + 1]
            if ts_icol_loc == -1:
                X_test = [[position] for position in test_index]
                y_test_ary.append(y_test)
            else:
                ts_loc = ts_icol_loc[0]
                X_test = [[value] for value in np.asarray(X_test)[:, ts_loc]]
                y_test = np.delete(np.asarray(y_test), ts_loc, axis=1)
                y_test_ary.append(y_test.tolist())
            X_train_ary.append(X_train)
            y_train_ary.append(y_train)
            X_test_ary.append(X_test)
        return X_train_ary, X_test_ary, y_train_ary, y_test_ary

    @classmethod
    def compute_metrics(cls, y_true, y_pred, verbose=False):
        """MAE, MSE, R2 and adjusted SMAPE of predictions against actual values.

        :param y_true: list of real numbers, the actual values
        :param y_pred: list of real numbers, the predicted values
        :return: mae, mse, r2, smape
        """
        if y_pred is None or y_true is None:
            logger.warning("== Error in computing metrics, y_pred or y_true is None")
            return None, None, None, None
        a = np.array(y_true).flatten()
        p = np.array(y_pred).flatten()
        if len(a) != len(p):
            logger.warning("== Error in computing metrics, y_pred and y_true are not in the same dimension")
            return None, None, None, None
        keep = ~np.isnan(a)
        a, p = a[keep], p[keep]
        keep = ~np.isnan(p)
        a, p = a[keep], p[keep]
        try:
            mae = mean_absolute_error(a, p)
            mse = mean_squared_error(a, p)
            r2 = r2_score(a, p)
            if np.max(np.abs(p - a)) < 1e-12:
                r2 = 1.0
            smape = MorlixUtils.adjusted_smape(a, p)
        except Exception as error:
            print("== Error in computing metrics: ", error)
            return None, None, None, None
        if verbose:
            print("\n=== Evaluation metrics:")
            for label, value in (("MAE", mae), ("MSE", mse), ("R2", r2), ("SMAPE", smape)):
                print(" {:<20} : {:10.2f}".format(label, value))
        return mae, mse, r2, smape

    @classmethod
    def get_bats_init_samples(cls, num_data_samples, all_seasson_lens):
        """Number of initial samples of a BATS model for a series of ``num_data_samples`` samples."""
        return bats_init_samples(num_data_samples, all_seasson_lens, 2200, 300000)

    @classmethod
    def get_init_samples(cls, X, mx_context=None, init_perc=0.25, upper_limit=300, lower_limit=10):
        """Initial training size, its half, the BATS count and the season length (-1 for none)."""
        length = len(X)
        per, season_lens = cls.get_regular_season_periodicity(X=X, mx_context=mx_context)
        bats_samps = cls.get_bats_init_samples(length, season_lens)
        if bats_samps < 8:
            bats_samps = 8
        if per != -1:
            samples = max(2 * int(per), lower_limit)
            return samples, int(samples / 2), bats_samps, per
        samples = max(int(length * init_perc), lower_limit)
        if samples > upper_limit:
            samples = upper_limit
        return samples, int(samples / 2), bats_samps, -1

    @classmethod
    def get_regular_season_periodicity(cls, X, mx_context=None, sub_season_percent_delta=0.0, max_num_seasons=2):
        """The longest season length of ``X`` found by the engine's season selector, and all of them.

        Returns ``(per, season_lengths)``: ``(-1, ...)`` after the warning "Cannot find seasons" when
        the search fails.
        """
        per = -1
        multi_season_len = None
        try:
            if mx_context is None:
                mx_context = _import_engine_root()
            selector = mx_context.forecasters.season_selector(sub_season_percent_delta)
            multi_season_len = selector.get_multi_season_length(max_num_seasons, X)
            multi_season_len.sort()
            per = multi_season_len[-1]
        except Exception:
            logger.warning("Cannot find seasons")
        return per, multi_season_len

    @classmethod
    def get_arima_init_size(cls, trial_ind, data_len):
        """Initial size of an ARIMA model for trial ``trial_ind`` over ``data_len`` samples; -1 for trial 4."""
        cap = min(data_len, 300000)
        if trial_ind == 4:
            return -1
        return cap - int(trial_ind * cap / 4)


def bats_init_samples(num_data_samples, all_seasson_lens, up_base_limit, max_cap):
    """Initial samples of a BATS model: the whole series up to a base of 1000 (``up_base_limit`` with
    fewer than two seasons), then growing with n / ln n and the longest season, within
    ``up_base_limit`` (two or more seasons) and ``max_cap``. Sorts ``all_seasson_lens`` in place."""
    base_samples = 1000
    n = num_data_samples
    if all_seasson_lens is None:
        return n if n <= base_samples else base_samples
    all_seasson_lens.sort()
    if len(all_seasson_lens) < 2:
        base_samples = up_base_limit
    if n <= base_samples:
        return n
    if len(all_seasson_lens) == 0:
        season_term = 2
    else:
        longest = all_seasson_lens[-1]
        double = int(2 * longest)
        season_term = double if double < n else longest
    log_term = base_samples + int(n / math.log(n))
    count = min(n, log_term)
    count = max(min(season_term, count), base_samples)
    if len(all_seasson_lens) > 1 and n > up_base_limit and count > up_base_limit:
        count = up_base_limit
    return min(count, max_cap)


def _import_engine_root():
    """The engine package root, imported with a lazily started engine; None when both attempts fail."""
    def attempt():
        os.environ["FENNEX_LAZY_JVM"] = "true"
        import divevi_ro_zera.deps.fennex as fennex
        return fennex

    try:
        return attempt()
    except Exception:
        print("Exception importing fennex")
        try:
            return attempt()
        except Exception:
            print("Exception importing fennex twice")
            return None
