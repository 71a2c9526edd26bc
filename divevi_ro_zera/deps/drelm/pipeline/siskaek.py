"""The anomaly search pipeline.

``AnomalyPipeline`` is a ``DrelmPipeline`` for anomaly detection: declare
stages of candidate transformers and anomaly estimators (whose ``predict``
returns anomaly scores, larger meaning more anomalous), then ``execute``
searches every path and keeps the best estimator and its thresholds.

- Unsupervised (``execute(trainX, None, None, exectype="spark_node_random_search")``):
  candidates are rated by label-free cross-validation, and the thresholds are
  drawn from the chosen estimator's training scores by the rule
  ``anomaly_threshold_method``.
- Semi-supervised (``execute(trainX, validX, validy)``, labels 0 normal and 1
  anomaly): candidates are fitted on the training rows and rated on the
  validation rows, by default through ``AnomalyScoreEvaluator``, whose best
  thresholds on the validation rows become the pipeline's.

``predict`` then labels rows -1 (anomaly) or 1 (normal). The threshold
methods (``_std_threshold``, ``_adaptive_contamination_threshold``,
``_otsu_threshold``, ...) read no attribute of the instance: the other anomaly
pipelines call them on a bare ``AnomalyPipeline()``.
"""
import copy
import logging
import math
import multiprocessing
import numbers
import warnings

import numpy as np
import pandas as pd
from scipy import stats
from scipy.special import erfcinv
from scipy.stats import median_abs_deviation
from sklearn.model_selection import PredefinedSplit
from sklearn.pipeline import Pipeline  # noqa: F401 - part of the module's namespace

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator
from divevi_ro_zera.deps.drelm.utils.krulis import check_custom_stage_random_state
from divevi_ro_zera.deps.drelm.anomaly_detection.svustux import unsupervised_anomaly_cross_val_score

LOGGER = logging.getLogger(__name__)


def custom_loss_func(ground_truth, predictions):
    """The score of anomaly scores ``predictions`` against 0/1 labels ``ground_truth``
    by a new ``AnomalyScoreEvaluator`` at its default settings (best F-measure)."""
    return AnomalyScoreEvaluator("average", "anomaly_f1", 5, 0.5).score(predictions, ground_truth)


class AnomalyPipeline(DrelmPipeline):
    """Pipeline search for anomaly detection, with the threshold rules that label its scores.

    ``anomaly_threshold_method`` names the rule by which an unsupervised
    training draws thresholds from the training scores: "default" or "std"
    (mean + ``std_threshold`` deviations per column), "contamination" (the
    upper ``contamination`` share of all scores), "adaptivecontamination"
    (Grubbs outlier removal, at most ``adaptivecontamination_threshold`` of the
    rows), "qfunction" (mean + the normal quantile of tail
    ``qfunction_threshold`` times the deviation, per column),
    "medianabsolutedev" (median + ``medianabsolutedev_threshold`` robust
    spreads) or "otsu". Names and settings are checked when they are used.
    """

    def __init__(self, anomaly_threshold_method="default", std_threshold=2.0, contamination=0.05,
                 qfunction_threshold=0.95, medianabsolutedev_threshold=2.5, adaptivecontamination_threshold=0.05):
        super().__init__()
        self.cv = None
        self.__anomaly_scorer_obj = None
        self.__best_thresholds = None
        self.contamination = contamination
        self.anomaly_threshold_method = anomaly_threshold_method
        self.std_threshold = std_threshold
        self.qfunction_threshold = qfunction_threshold
        self.medianabsolutedev_threshold = medianabsolutedev_threshold
        self.adaptivecontamination_threshold = adaptivecontamination_threshold

    # ------------------------------------------------------------ thresholds
    def set_best_thresholds(self, best_thresholds):
        """Store None, or a non-empty numpy array of numbers (kept as the very object given)."""
        if best_thresholds is not None:
            if not (isinstance(best_thresholds, np.ndarray) and best_thresholds.size > 0
                    and all(isinstance(value, (int, float)) for value in best_thresholds.tolist())):
                raise TypeError("best_threshold should be None or numpy.ndarray of int/float")
        self.__best_thresholds = best_thresholds

    def get_best_thresholds(self):
        return self.__best_thresholds

    def set_scoring(self, scoring=None, scoring_method="average", scoring_metric="anomaly_f1", scoring_topk_param=5,
                    score_validation=0.5):
        """Use the caller's ``scoring``; or, without one, keep a private ``AnomalyScoreEvaluator``
        with these settings for the thresholds and rate candidates by ``custom_loss_func``."""
        if scoring:
            self.__anomaly_scorer_obj = None
            super().set_scoring(scoring)
            return
        from sklearn.metrics import make_scorer
        self.__anomaly_scorer_obj = AnomalyScoreEvaluator(scoring_method, scoring_metric, scoring_topk_param,
                                                          score_validation)
        super().set_scoring(make_scorer(custom_loss_func, greater_is_better=True))

    # ------------------------------------------------------------- training
    def _train_unsupervised_model(self, trainX, exectype, n_jobs, pre_dispatch, verbosity, param_grid,
                                  max_eval_time_minute, num_option_per_pipeline, random_state,
                                  total_execution_time=10):
        if exectype not in ("spark_node_random_search", "spark_node_complete_search"):
            raise Exception("training of unsupervised model is not supported for " + str(exectype))
        if self.scoring is None:
            self.set_scoring("em_score")
        self.set_cross_val_score(unsupervised_anomaly_cross_val_score)
        self.best_estimator, self.best_score = super().execute(
            X=trainX, exectype=exectype, n_jobs=n_jobs, pre_dispatch=pre_dispatch, verbosity=verbosity,
            param_grid=param_grid, max_eval_time_minute=max_eval_time_minute,
            num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
            total_execution_time=total_execution_time)
        self._generate_anomaly_threshold_for_unsupervised_modeling(trainX)

    def _generate_anomaly_threshold_for_unsupervised_modeling(self, trainX):
        """Refit the best estimator on ``trainX`` and store the thresholds that the rule
        ``anomaly_threshold_method`` draws from its training scores."""
        method = self.anomaly_threshold_method
        if method == "contamination":
            _check_share(self.contamination)
            scores = self._train_and_score(trainX)
            thresholds = [np.percentile(scores, 100 * (1 - self.contamination))]
        elif method == "adaptivecontamination":
            _check_share(self.adaptivecontamination_threshold)
            scores = self._train_and_score(trainX)
            max_outliers = int(len(scores) * self.adaptivecontamination_threshold)
            thresholds = [np.float64(self._get_anomaly_threshold_based_on_grubbs(
                input_series=scores, alpha=0.05, max_outliers=max_outliers))]
        elif method == "qfunction":
            self.train_mean, self.train_std = self.generate_base_anomaly_score_statistics(trainX, robust=False)
            if not self.qfunction_threshold > 0:
                raise Exception("The value of qfunction_threshold should be greater than 0")
            factor = erfcinv(2.0 * self.qfunction_threshold) * math.sqrt(2)
            thresholds = [mean + factor * std for mean, std in zip(self.train_mean, self.train_std)]
        elif method == "medianabsolutedev":
            self.train_median, self.train_mad = self.generate_base_anomaly_score_statistics(trainX, robust=True)
            level = self.medianabsolutedev_threshold
            if level > 0:
                thresholds = [median + (level * spread) / 0.6745
                              for median, spread in zip(self.train_median, self.train_mad)]
            else:
                thresholds = [level]
        elif method == "otsu":
            thresholds = [self._otsu_threshold(self._train_and_score(trainX))]
        elif method in ("default", "std"):
            if not self.std_threshold > 0:
                raise Exception("The value of std_threshold should be greater than 0")
            self.train_mean, self.train_std = self.generate_base_anomaly_score_statistics(trainX)
            thresholds = [mean + self.std_threshold * std for mean, std in zip(self.train_mean, self.train_std)]
        else:
            raise Exception("Wrong anomaly_threshold_method option")
        self.set_best_thresholds(np.array(thresholds))

    def _check_validation_label(self, validy):
        classes = np.unique(validy)
        if len(classes) != 2:
            raise Exception("validy must have some samples from positive and negative classes")
        if 0 not in classes or 1 not in classes:
            raise Exception("validy must have 0 and 1 class labels")

    def execute(self, trainX, validX, validy, exectype="single_node_complete_search",
                n_jobs=multiprocessing.cpu_count(), pre_dispatch="2*n_jobs", verbosity="low", param_grid=None,
                max_eval_time_minute=5, num_option_per_pipeline=10, random_state=None, total_execution_time=10):
        """Search the stage paths and keep the best estimator and its thresholds; returns the pipeline.

        With ``validX`` and ``validy`` None the search is unsupervised (the two Spark
        search types only); otherwise ``trainX`` (normal rows) and ``validX`` with its
        0/1 labels ``validy`` (data frames) make a fixed train/validation split.
        """
        check_custom_stage_random_state(self.stages)
        if random_state is None:
            warnings.warn("random_state argument not set, setting it to 42.", UserWarning, stacklevel=2)
            random_state = 42
        search = dict(exectype=exectype, n_jobs=n_jobs, pre_dispatch=pre_dispatch, verbosity=verbosity,
                      param_grid=param_grid, max_eval_time_minute=max_eval_time_minute,
                      num_option_per_pipeline=num_option_per_pipeline, random_state=random_state)
        if validX is None and validy is None:
            LOGGER.info("Running Unsupervised Anomaly Model")
            self.execution_model = "un-supervised"
            self._train_unsupervised_model(trainX, total_execution_time=total_execution_time, **search)
            return self

        LOGGER.info("Running semi-supervised Anomaly Model")
        self.execution_model = "semi-supervised"
        self.set_best_thresholds(None)
        self._check_validation_label(validy)
        if validX is None:
            raise ValueError("validX is None: a semi-supervised execute needs the validation rows that "
                             "validy labels")
        if self.scoring is None:
            self.set_scoring()
        # A split that an earlier execute installed belongs to the earlier tables: make a new one.
        if self.cv is None or self.cv is getattr(self, "_AnomalyPipeline__installed_cv", None):
            self._set_train_validation_cv(self._get_anomaly_db_label(len(trainX), len(validX)))
        anomaly_db = self._get_anomaly_db(trainX, validX, validy, self.label_column)
        self.best_estimator, self.best_score = super().execute(X=anomaly_db, **search)
        if self.best_estimator:
            self.best_estimator.fit(trainX)
            if self.__anomaly_scorer_obj is not None:
                self.score(validX, validy)
                self.set_best_thresholds(self.__anomaly_scorer_obj.get_best_thresholds())
            else:
                LOGGER.warning("Please set threshold using set_best_thresholds() before calling predict().")
        return self

    # ------------------------------------------------- semi-supervised data
    def _get_anomaly_db(self, X_train, X_test, y_test, class_label):
        """``X_train`` then ``X_test`` as one data frame with a label column: 0.0 for the
        training rows, then ``y_test``."""
        classes = len(np.unique(y_test))
        if classes < 2:
            raise ValueError("The number of classes has to be greater than one; got %d class" % classes)
        anomaly_db = pd.concat([X_train, X_test], axis=0)
        labels = np.concatenate((np.zeros(len(X_train)), np.ravel(np.asarray(y_test))))
        if class_label is not None and class_label in anomaly_db.columns:
            del anomaly_db[class_label]
            anomaly_db[class_label] = labels
        else:
            anomaly_db["drelm_anomaly_label"] = labels
            self.label_column = "drelm_anomaly_label"
        return anomaly_db

    @staticmethod
    def _get_anomaly_db_label(X_train_row_count, X_test_row_count):
        """Test-fold numbers of the rows: -1.0 for every training row, then 1.0 for every validation row."""
        tmp_lbl = list(np.zeros(X_train_row_count) - 1)
        tmp_lbl.extend(np.ones(X_test_row_count))
        return tmp_lbl

    def _set_train_validation_cv(self, tmp_lbl):
        self.set_cross_validation(list(PredefinedSplit(tmp_lbl).split()))
        self.__installed_cv = self.cv

    # ----------------------------------------------------------- prediction
    def predict(self, X, **kwargs):
        """Labels of the rows of ``X``: -1 where the best estimator's score is above the
        threshold of its column, 1 where it is not (NaN scores stay NaN)."""
        if self.best_estimator is None:
            raise Exception("Train the model first by calling execute/fit method.")
        thresholds = self.get_best_thresholds()
        scores = self.best_estimator.predict(X)
        if thresholds is None:
            raise Exception("No thresholds set.")
        values = np.asarray(scores)
        anomalous = values > thresholds
        normal = values <= thresholds
        # The labels go into a copy: the estimator may hand out scores that it keeps.
        labels = scores.copy() if hasattr(scores, "copy") else copy.copy(scores)
        labels[anomalous] = -1
        labels[normal] = 1
        try:
            if isinstance(labels, np.ndarray):
                return _as_integers(pd.DataFrame(labels)).values
            if isinstance(labels, (pd.DataFrame, pd.Series)):
                return _as_integers(labels).values
            return np.asarray(labels.astype(np.int64))
        except Exception:
            LOGGER.error("The labels could not be converted to integers.", exc_info=True)
            raise

    def predict_proba(self, X):
        """The best estimator's anomaly scores of the rows of ``X``, as it gives them."""
        if self.best_estimator is None:
            raise Exception("Train the model first by calling execute/fit method.")
        return self.best_estimator.predict(X)

    def score(self, X, y):
        """The private evaluator's score of the best estimator's outputs against the 0/1
        labels ``y``; after an unsupervised training, the named scikit-learn metric of
        ``y`` and the labels of ``predict``; otherwise the search engine's score."""
        if self.best_estimator and self.__anomaly_scorer_obj is not None:
            return self.__anomaly_scorer_obj.score(self.best_estimator.predict(X), y)
        if getattr(self, "execution_model", None) == "un-supervised":
            if not self.best_estimator or not self.scoring:
                raise Exception("Either best_estimator is not set or scoring is not set")
            from sklearn.metrics import get_scorer, get_scorer_names
            if self.scoring not in get_scorer_names():
                raise Exception("scoring should be string : "
                                "https://scikit-learn.org/stable/modules/model_evaluation.html")
            labels = self.predict(X)
            scorer = get_scorer(self.scoring)
            return scorer._score_func(y, labels, **scorer._kwargs)
        return super().score(X, y)

    def __str__(self):
        return super().__str__()[:-1] + ", Best Thresholds=" + str(self.__best_thresholds) + ")"

    def __repr__(self):
        return str(self.__class__) + "(" + repr(self.__dict__) + ")"

    # --------------------------------------------------- training statistics
    def _train_and_score(self, trainX):
        if not self.best_estimator:
            raise Exception("best_estimator not found. Please execute the pipeline.")
        self.best_estimator.fit(trainX)
        return self.best_estimator.predict(trainX)

    def generate_base_anomaly_score_statistics(self, trainX, robust=False):
        """Refit the best estimator and return statistics of its training scores: (column
        means, column deviations), or with ``robust`` (column medians, [median of the rows'
        squared distances to the medians])."""
        scores = np.asarray(self._train_and_score(trainX))
        if scores.ndim == 1:
            scores = scores.reshape(-1, 1)
            if len(np.unique(scores)) <= 2:
                raise Exception("Seems like anomaly score is label not a real value")
        if scores.shape[0] <= 5:
            raise Exception("Cannot Generate Statistics for single record, requiered atleast 6 records")
        if robust:
            anomaly_median = np.median(scores, axis=0)
            diff = np.sum((scores - anomaly_median) ** 2, axis=1)
            med_abs_deviation = np.array([np.median(diff)])
            return anomaly_median.tolist(), med_abs_deviation.tolist()
        return np.nanmean(scores, axis=0).tolist(), np.nanstd(scores, axis=0).tolist()

    # ------------------------------------------------- Grubbs outlier removal
    def _grubbs_stat(self, y):
        """(largest distance from the mean over the population deviation, its first position)."""
        std_dev = np.std(y)
        avg_y = np.mean(y)
        deviations = np.abs(y - avg_y)
        max_index = np.argmax(deviations)
        return np.max(deviations) / std_dev, max_index

    def _calculate_critical_value(self, size, alpha):
        """Two-sided Grubbs critical value of ``size`` values at significance ``alpha`` (NaN below 3 values)."""
        t_dist = stats.t.ppf(1 - alpha / (2 * size), size - 2)
        numerator = (size - 1) * np.sqrt(np.square(t_dist))
        denominator = np.sqrt(size) * np.sqrt(size - 2 + np.square(t_dist))
        return numerator / denominator

    def _check_G_values(self, Gs, Gc):
        return Gs > Gc

    def _get_anomaly_threshold_based_on_grubbs(self, input_series, alpha, max_outliers):
        """The largest value left after removing, at most ``max_outliers`` times, the value
        farthest from the mean while Grubbs' test at ``alpha`` finds it an outlier."""
        values = _native_grubbs_values(input_series, alpha, max_outliers)
        if values is not None:
            position, _ = _native.grubbs_threshold(values, alpha, max_outliers)
            return input_series.reshape(-1)[position]
        series = input_series
        for _ in range(max_outliers):
            g_critical = self._calculate_critical_value(len(series), alpha)
            g_stat, max_index = self._grubbs_stat(series)
            if not self._check_G_values(g_stat, g_critical):
                break
            series = np.delete(np.ravel(series), max_index)
        return _running_max(np.ravel(series))

    # ------------------------------------------------- clustering thresholds
    def _kmean_threshold(self, x, test_length=1):
        """Cluster index (0 or 1) of every row of ``x`` by two-means."""
        from sklearn.cluster import KMeans
        return KMeans(n_clusters=2, random_state=0, n_init=1).fit(x).labels_

    def _conformal_anomaly_threshold(self, input_series, prob=0.99):
        from divevi_ro_zera.deps.drelm.anomaly_detection.zasnouk import get_ad_threshold
        return get_ad_threshold(input_series, prob=prob)

    def _otsu_threshold(self, x, is_normalized=False, bins_num=256):
        """Otsu's threshold of all values of ``x``: the middle of the last bin of the lower
        class at the split of largest between-class variance (the first on ties)."""
        counts, edges = np.histogram(x, bins=bins_num)
        middles = (edges[:-1] + edges[1:]) / 2.0
        weight1 = np.cumsum(counts)
        weight2 = np.cumsum(counts[::-1])[::-1]
        mean1 = np.cumsum(counts * middles) / weight1
        mean2 = (np.cumsum((counts * middles)[::-1]) / weight2[::-1])[::-1]
        variance = weight1[:-1] * weight2[1:] * (mean1[:-1] - mean2[1:]) ** 2
        return middles[:-1][np.argmax(variance)]

    # ------------------------------------------------- statistical thresholds
    def _max_threshold(self, x, factor=1.1):
        return np.nanmax(x) * factor

    def _contamination_threshold(self, x, confidence_percentile=0.05):
        return np.nanpercentile(x, (1 - confidence_percentile) * 100)

    def _adaptive_contamination_threshold(self, x, confidence_score=0.05):
        """Grubbs outlier removal at significance 0.05 over the non-NaN scores, at most
        int(count × ``confidence_score``) times; the largest remaining score."""
        x = x[~np.isnan(x)]
        return self._get_anomaly_threshold_based_on_grubbs(x, 0.05, int(len(x) * confidence_score))

    def _qfunction_threshold(self, x, confidence_score=0.01):
        x = x[~np.isnan(x)]
        return np.nanmean(x) + erfcinv(2.0 * confidence_score) * math.sqrt(2) * np.nanstd(x)

    def _medianabsolutedev_threshold(self, x, threshold=2.5):
        x = x[~np.isnan(x)]
        return np.median(x) + (threshold * median_abs_deviation(x)) / 0.6745

    def _std_threshold(self, x, threshold=1.0):
        x = x[~np.isnan(x)]
        return np.mean(x) + threshold * np.std(x)


def _check_share(value):
    if not 0.0 < value <= 0.5:
        raise Exception("The value of contamination should be between 0. to 0.5, excluding 0")


def _as_integers(labels):
    """``labels`` as 64-bit integers, or unchanged where a value does not convert (NaN)."""
    try:
        return labels.astype(np.int64)
    except (ValueError, TypeError):
        return labels


def _native_grubbs_values(series, alpha, max_outliers):
    """The float64 values of a one-column series without NaN for the native removal loop,
    or None where the loop runs here (other kinds, NaN, several columns, no values)."""
    if type(series) is not np.ndarray or series.ndim == 0 or series.size == 0 \
            or series.shape[0] != series.size:
        return None
    if not isinstance(max_outliers, numbers.Integral) or not isinstance(alpha, numbers.Real):
        return None
    if series.dtype.kind in "biu":
        return series.reshape(-1).astype(np.float64)
    if series.dtype != np.float64:
        return None
    values = series.reshape(-1)
    return None if np.isnan(values).any() else values


def _running_max(values):
    """The first value, replaced by every later value greater than it (NaN never replaces one)."""
    if values.dtype.kind == "f" and values.size:
        return values[0] if np.isnan(values[0]) else np.nanmax(values)
    return max(values)
