"""Every public estimator and transformer of the package given a single series flat, in the manner of
scikit-learn's common tests.

The package's modules are walked and every class deriving from scikit-learn's ``BaseEstimator`` that
has ``fit`` is taken. Each is built with its defaults, or with the settings that ``SETTINGS`` gives it,
and must fit a small two-dimensional numeric array (the control). Then it is called with one series
given flat, as a numpy one-dimensional array, a pandas Series and a list, through ``fit``,
``predict``, ``transform`` and ``fit_transform`` where it has them (``predict`` and ``transform`` of an
estimator fitted on the control): each call either works or raises an error whose text says what the
entry point takes. A class that the table cannot build this way is listed in ``NOT_BUILT`` with why,
and a module that the walk cannot import in ``NOT_IMPORTED``; a class in neither table that does not
fit its control fails, so no entry point is left out unseen.
"""
import contextlib
import copy
import importlib
import inspect
import io
import logging
import pkgutil
import re
import warnings
from typing import NamedTuple

import numpy as np
import pandas as pd
import pytest
from imblearn.under_sampling import RandomUnderSampler
from sklearn.base import BaseEstimator
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

import divevi_ro_zera
from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer

ROWS = 60
_RNG = np.random.default_rng(0)
# A positive, seasonal series with a trend and a little noise, and a second series that follows it.
VALUES = 5 + np.sin(np.arange(ROWS) / 3.0) + 0.02 * np.arange(ROWS) + _RNG.normal(0, 0.05, ROWS)
OTHER = 2 * VALUES + _RNG.normal(0, 0.1, ROWS)
TARGET = 0.5 * VALUES + _RNG.normal(0, 0.05, ROWS)
LABELS = (VALUES > np.median(VALUES)).astype(int)

# The three forms of one series given flat.
FLAT = {"array": lambda: VALUES.copy(), "Series": lambda: pd.Series(VALUES), "list": lambda: VALUES.tolist()}
ENTRY_POINTS = ("fit", "predict", "transform", "fit_transform")


class Settings(NamedTuple):
    """How the table builds a class: its constructor keywords (copied for each build), the columns of its
    control (the series, then the one that follows it) and the ``y`` that ``fit`` is given (None, "values",
    "labels", or "column": the values as one column)."""
    keywords: dict = {}
    columns: int = 1
    y: str = None


def _key(cls):
    """A class's name in the tables: the module that defines it, less the package's name, and its name."""
    return cls.__module__.replace("divevi_ro_zera.", "", 1) + "." + cls.__qualname__


# Modules whose work is their import: loading one reads the process's command line and runs.
PROGRAMS = {"divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.praefrer":
            "a program whose import reads the command line and runs"}
_ZUNDA = "a forecaster block over the optional forecasting toolkit zunda, which is not installed here"
NOT_IMPORTED = dict(PROGRAMS, **{f"divevi_ro_zera.deps.brevane_ts.blocks.forecasting.{name}": _ZUNDA
                                 for name in ("glazen", "misnur", "naezaen", "somim", "toboum")})

_PIPELINE = "a pipeline of the steps its caller gives; the estimators it chains are in the table themselves"
_BASE = "a base class: its subclasses, in the table, are the estimators"
_SEARCH = ("a search over many pipelines within a time budget (total_execution_time), too long for this table; "
           "the estimators it searches are in the table themselves")
_FRAMES = "reads a data frame of named columns, not an array: a series given flat is no input it names"
_FOUND = ("fits the best pipeline that a search found before (best_estimator); its search, over many pipelines, is "
          "too long for this table, and the estimators it searches are in the table themselves")
NOT_BUILT = {
    "anomaly_detection.estimators.api.base.TSADPipeline": _PIPELINE,
    "anomaly_detection.estimators.brevane_ts.pred_ad._base.Base": _BASE,
    "anomaly_detection.estimators.brevane_ts.relationship_ad._drouteim.GraphLassoAD": _PIPELINE,
    "anomaly_detection.estimators.brevane_ts.window_ad._base.Base": _BASE,
    "anomaly_detection.estimators.brevane_ts.window_ad._base.ExtendedBase": _BASE,
    "deps.drelm.anomaly_detection.algorithms._detector.RowDetector": _BASE,
    "deps.drelm.anomaly_detection.algorithms._forest.PartitionForestDetector": _BASE,
    "deps.drelm.anomaly_detection.algorithms._mixture.MixtureOutlier": _BASE,
    "deps.drelm.anomaly_detection.algorithms._negative_samples.NegativeSampling": _BASE,
    "deps.drelm.anomaly_detection.algorithms._pca.PCADetector": _BASE,
    "deps.drelm.anomaly_detection.algorithms._pca.PCAStatisticDetector": _BASE,
    "deps.drelm.auto.auto_classification.AutoClassification": _SEARCH,
    "deps.drelm.auto._classification.AutoClassifierSearch": _SEARCH,
    "deps.drelm.auto.auto_imbalanced_classification.AutoImbalancedClassification": _SEARCH,
    "drelm.joint_optimizers.auto.kreiskel.DrelmAutoPipeline": _BASE + " (abstract)",
    "deps.drelm.feature_engineering.timeseries.episode_feature_extractor.TSFreshFeatureExtractor":
        "reads a data frame of episodes (an id and a value column), which it says when given an array",
    "deps.drelm.pipeline.froplul.TransformedTarget": _PIPELINE,
    "deps.drelm.pipeline.keipreir.TimeSeriesPredictionPipeline": _FOUND,
    "deps.drelm.pipeline.munoun.TimeSeriesAnomaly": _FOUND,
    "deps.drelm.pipeline.prouvus.TimeSeriesClassificationPipeline": _FOUND,
    "deps.drelm.pipeline.siskaek.AnomalyPipeline": _FOUND,
    "deps.drelm.pipeline.vorour.DrelmPipeline": _FOUND,
    "deps.drelm.pipeline.skuskin.FailurePatternAnalysisPipeline": _FRAMES,
    "deps.drelm.preprocessing.transformer.DualTransformer": _BASE,
    "deps.drelm.time_series.augmentor._base.BaseAugmentor": _BASE,
    "deps.drelm.time_series.pipeline._classifier.Classifier": _PIPELINE,
    "deps.drelm.time_series.pipeline._forecaster.Forecaster": _PIPELINE,
    "deps.drelm.time_series.pipeline.beires.PredAD": _PIPELINE,
    "deps.drelm.time_series.pipeline.dreinou.ReconstructAD": _PIPELINE,
    "deps.drelm.time_series.pipeline.lasveis.DeepAD": _PIPELINE,
    "deps.drelm.time_series.pipeline.treisael.WindowAD": _PIPELINE,
    "deps.drelm.time_series.pipeline.treiskouk.RelationshipAD": _PIPELINE,
    "deps.drelm.time_series.utils.troskir.ExtendedWindowAD": _PIPELINE,
    "deps.drelm.utils.gruplal.RootCauseKPI": "explains the predictions of an episode classifier fitted elsewhere, "
                                             "which it is handed; it fits nothing of its own",
    "deps.fennex.ml.causal_modeling.algorithms.estimators.CausalityEstimator": _BASE,
    "deps.fennex.ml.causal_modeling.algorithms.MMPC.MMPC": _FRAMES,
    "deps.fennex.ml.causal_modeling.algorithms.kizeim.KizeimNh": _FRAMES,
    "deps.fennex.ml.causal_modeling.algorithms.sru.SRU": "causal discovery between several series of a causal data "
                                                         "set (a frame, or an array with its labels), one recurrent "
                                                         "network trained per series: no estimator of one series",
    "deps.fennex.ml.causal_modeling.algorithms.zestu.mmpcBase": _BASE,
    "deps.fennex.ml.gounus.GounusEstimator": "wraps a learner of engine series (fit(series), predict(series, n)) "
                                             "that its caller gives; no learner of arrays is its input",
    "drelm.estimators.regression.plogreis.EnsembleRegressor": _SEARCH,
    "drelm.estimators.time_series.models.gleisvem.DifferenceFlattenAutoEnsembler": _SEARCH,
    "drelm.estimators.time_series.models.gleisvem.DrelmTimeSeriesEstimator": _PIPELINE,
    "drelm.estimators.time_series.models.gleisvem.FlattenAutoEnsembler": _SEARCH,
    "drelm.estimators.time_series.models.gleisvem.LocalizedFlattenAutoEnsembler": _SEARCH,
    "drelm.imputers.base.DecompositionImputer": _BASE,
    "drelm.imputers.base.TSImputer": _BASE,
    "drelm.joint_optimizers.auto.sefreim.AutoRegression": _SEARCH,
    "sklearn.gagum.QuenloTSPipeline": _PIPELINE,
    "utils.nufroul.TSPipeline": _PIPELINE,
}

_COLUMNS = {"feature_columns": [0], "target_columns": [0]}
_TWO = Settings(columns=2)
SETTINGS = {
    "anomaly_detection.estimators.brevane_ts.pred_ad.brinik.GrebouAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.glaglak.RandomForestAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.plaestor.PlasnasAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.seizei.XGBAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.svilex.BaggingAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.relationship_ad.mouloux.UnivariateGraphLassoAD":
        Settings(dict(_COLUMNS, lookback_win=5)),
    "anomaly_detection.estimators.brevane_ts.window_ad.basic.WindowedLOF": Settings({"lookback_win": 10}),
    "anomaly_detection.estimators.brevane_ts.window_ad.tagrur.WindowedPCA": Settings({"lookback_win": 10}),
    "deps.drelm.anomaly_detection.algorithms.Keipraes.Keipraes": Settings({"target_columns": [0, 1]}, columns=2),
    "deps.drelm.anomaly_detection.algorithms.dudroum.GraphQUIC": _TWO,
    "deps.drelm.anomaly_detection.algorithms.geteix.LOFCV": Settings({"neighbors": [5], "contaminations": [0.05]}),
    "deps.drelm.anomaly_detection.algorithms.godeim.AnomalyGraphLasso": _TWO,
    "deps.drelm.anomaly_detection.algorithms.sparse_structure_learning.SparseStructureLearning": _TWO,
    "deps.drelm.anomaly_detection.tougak.GaussianGraphicalModel": _TWO,
    "deps.drelm.classification.sampler_based_imbalanced_classifier.ImbalancedClassifier":
        Settings({"base_sampler": RandomUnderSampler(random_state=0), "base_model": LogisticRegression()}, y="labels"),
    "deps.drelm.feature_engineering.model_based_feature_generator.ModelbasedFeatureGenerator":
        Settings({"estimator": LinearRegression()}, y="values"),
    "deps.drelm.preprocessing.drazou.DifferenceFlattenX": Settings({"feature_columns": [0, 1]}, columns=2),
    "deps.drelm.preprocessing.drazou.LocalizedFlattenX": Settings({"feature_columns": [0, 1]}, columns=2),
    "deps.drelm.preprocessing.drazou.NormalizedFlattenX": Settings({"feature_columns": [0, 1]}, columns=2),
    "deps.drelm.preprocessing.drazou.customTimeSeriesFeatures":
        Settings({"func_list": [np.mean], "pd_func_list": ["max"], "lookback_win": 5}),
    "deps.drelm.preprocessing.transformer.MinMaxXYScaler": Settings(y="column"),
    "deps.drelm.preprocessing.ts_column_transformer.TSColumnTransformer":
        Settings({"transformers": [("log", Log(), [0])]}),
    "deps.drelm.preprocessing.transformer.StandardXYScaler": Settings(y="column"),
    "deps.drelm.preprocessing.transformer.XYScaler": Settings({"base_scaler": StandardScaler()}, y="column"),
    "deps.drelm.utils.ziter.CustomFunctionEstimator": Settings({"custom_function": np.cumsum}),
    "deps.drelm.utils.ziter.TransformerPipelineDeployer":
        Settings({"sk_pipeline": Pipeline([("scale", StandardScaler())])}),
    "drelm.estimators.regression.skaenaen.PredictiveUncertaintyEstimator": Settings(y="values"),
    "drelm.estimators.regression.truleik.StackRegressor":
        Settings({"base_models": [LinearRegression()], "meta_model": LinearRegression()}, y="values"),
    "drelm.estimators.time_series.models.Grebou.FourierTermEstimator": Settings({"period": 12}, y="values"),
    "drelm.estimators.time_series.models.Grebou.GeneralizedDifferenceRegressor": Settings(columns=2, y="values"),
    "drelm.estimators.time_series.models.Grebou.GeneralizedMeanRegressor": Settings(y="values"),
    "drelm.estimators.time_series.models.Grebou.PolyEstimator": Settings(y="values"),
    "drelm.estimators.time_series.models.Grebou.TrendEstimator": Settings(y="values"),
    "drelm.imputers.brouteik.TruncatedSVDImputer": Settings({"n_components": 1}, columns=2),
    "drelm.imputers.bufraek.PredictiveImputer": _TWO,
    "sklearn.kodrel.StandardRowMeanCenterMTS": Settings({"lookback_window": 3}),
    "sklearn.miplin.QuenloWindowedWrappedRegressor": Settings({"regressor": LinearRegression()}, y="values"),
    "sklearn.raesveil.QuenloWindowTransformedTargetRegressor": Settings(
        {"regressor": Pipeline([("window", SmallDataWindowTransformer(lookback_window=5)),
                                ("impute", SimpleImputer()), ("est", Ridge())]), **_COLUMNS}, y="values"),
    "sklearn.snekrem.SmallDataWindowTargetTransformer": Settings({"prediction_horizon": 2}),
}


def _walk():
    """(every public estimator class found, by its key; the modules the walk could not import, with the error)."""
    found, failed = {}, {}
    for info in pkgutil.walk_packages(divevi_ro_zera.__path__, "divevi_ro_zera."):
        if info.name in PROGRAMS or any(part.startswith("_") for part in info.name.split(".")[1:]):
            continue
        try:
            with contextlib.redirect_stderr(io.StringIO()):
                module = importlib.import_module(info.name)
        except ImportError as error:
            failed[info.name] = error
            continue
        for name, value in vars(module).items():
            if (inspect.isclass(value) and name == value.__name__ and not name.startswith("_")
                    and issubclass(value, BaseEstimator) and hasattr(value, "fit")
                    and value.__module__.startswith("divevi_ro_zera.")):
                found.setdefault(value, _key(value))
    return {key: cls for cls, key in found.items()}, failed


CLASSES, NOT_IMPORTABLE = _walk()
BUILT = sorted(key for key in CLASSES if key not in NOT_BUILT)

# What says that an entry point takes something else: the library's refusals ("X takes a two-dimensional numeric
# numpy array ..., not a list of 60 values: ..."), scikit-learn's ("Expected 2D array, got 1D array instead: ...
# Reshape your data ...") and the time-series data model's ("cannot read a time series from ...: give ..."); not
# the interpreter's count of arguments ("fit() takes 2 positional arguments").
SAYS_WHAT_IT_TAKES = re.compile(r"\btakes (?!\d)|\bExpected 2D array\b|: give a pandas DataFrame\b")


def _y(settings):
    return {None: None, "values": TARGET, "labels": LABELS, "column": TARGET.reshape(-1, 1)}[settings.y]


def _control(settings):
    return np.column_stack([VALUES, OTHER][:settings.columns])


def _build(key):
    settings = SETTINGS.get(key, Settings())
    return CLASSES[key](**copy.deepcopy(settings.keywords)), settings


@contextlib.contextmanager
def _quiet():
    """No warnings, log lines or printed lines of the estimators in the test's output."""
    logging.disable(logging.CRITICAL)
    try:
        with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
            warnings.simplefilter("ignore")
            yield
    finally:
        logging.disable(logging.NOTSET)


def _fit(estimator, X, settings):
    y = _y(settings)
    return estimator.fit(X) if y is None else estimator.fit(X, y)


_ABSENT = object()


def _call(key, entry, flat):
    """Calls ``entry`` of a fresh estimator (fitted on its control for predict and transform) with ``flat``;
    ``_ABSENT`` where the estimator has no such entry point (a pipeline offers what its last step offers)."""
    estimator, settings = _build(key)
    with _quiet():
        if entry in ("predict", "transform"):
            _fit(estimator, _control(settings), settings)
        if not hasattr(estimator, entry):
            return _ABSENT
        if entry in ("predict", "transform"):
            return getattr(estimator, entry)(flat)
        if entry == "fit":
            return _fit(estimator, flat, settings)
        y = _y(settings)
        return estimator.fit_transform(flat) if y is None else estimator.fit_transform(flat, y)


def test_the_walk_finds_the_estimators_and_imports_every_module_it_does_not_list():
    assert len(CLASSES) > 150
    assert {name: str(error) for name, error in NOT_IMPORTABLE.items() if name not in NOT_IMPORTED} == {}
    # each module listed is there and still fails to import (or is a program): the table says why for each
    assert set(NOT_IMPORTED) - set(NOT_IMPORTABLE) <= set(PROGRAMS)


def test_the_tables_name_only_classes_the_walk_finds():
    assert sorted(set(NOT_BUILT) - set(CLASSES)) == []
    assert sorted(set(SETTINGS) - set(CLASSES)) == []
    assert sorted(set(SETTINGS) & set(NOT_BUILT)) == []


@pytest.mark.parametrize("key", BUILT)
def test_every_class_the_table_builds_fits_its_control(key):
    estimator, settings = _build(key)
    with _quiet():
        _fit(estimator, _control(settings), settings)


@pytest.mark.parametrize("form", FLAT)
@pytest.mark.parametrize("key", BUILT)
def test_a_series_given_flat_works_or_is_refused_saying_what_the_entry_point_takes(key, form):
    unclear = {}
    for entry in ENTRY_POINTS:
        try:
            _call(key, entry, FLAT[form]())
        except Exception as error:  # noqa: BLE001 - every refusal is judged by its text and its notes
            text = "\n".join([str(error), *getattr(error, "__notes__", ())])
            if not SAYS_WHAT_IT_TAKES.search(text):
                unclear[entry] = f"{type(error).__name__}: {text[:300]}"
    assert unclear == {}
