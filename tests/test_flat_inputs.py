"""Every public class of the package that fits, given data as people hold it, in the manner of scikit-learn's
common tests.

The package's modules are walked and every public class defined in them that has ``fit`` is taken: the
scikit-learn estimators, the blocks around them, the anomaly workflows and the pipelines (given a plain chain of
steps). Each is built with its defaults, or with the settings that ``SETTINGS`` gives it, and must fit a small
two-dimensional numeric array (the control). Then it is given each of the forms of ``FORMS`` through ``fit``,
``predict``, ``transform`` and ``fit_transform`` where it has them (``predict`` and ``transform`` of a fit on the
control): one series given flat (a numpy vector, a pandas Series, a list), the control as a pandas frame of the
nullable ``Int64`` dtype holding one ``<NA>`` and as a ``Float64`` frame (both with a weekly ``DatetimeIndex``),
and the control with a gap of two missing values inside its first column. Each call either works or raises an
error whose text says what the entry point takes, in the words the package uses for that (``SAYS_WHAT_IT_TAKES``).
A class that the table cannot build is listed in ``NOT_BUILT`` with why, and a module that the walk cannot import
in ``NOT_IMPORTED``; a class in neither table that does not fit its control fails, so no entry point is left out
unseen. The forecasters are also held to their word on gaps: a forecast of a series with a gap is refused at
``fit``, or is finite, or comes with a warning.

The classes are parametrised one by one, so that the workers of pytest-xdist share the sweep.
"""
import contextlib
import copy
import importlib
import inspect
import io
import logging
import pkgutil
import random
import re
import warnings
from typing import NamedTuple

import numpy as np
import pandas as pd
import pytest
from imblearn.under_sampling import RandomUnderSampler
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

import divevi_ro_zera
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.base import ForecasterBase
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos import HBOS
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.time_series.pipeline.beires import PredAD
from divevi_ro_zera.deps.drelm.time_series.utils._torch_models import TorchAutoEncoder
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer

ROWS = 60
_RNG = np.random.default_rng(0)
# A positive, seasonal series with a trend and a little noise, and a second series that follows it.
VALUES = 5 + np.sin(np.arange(ROWS) / 3.0) + 0.02 * np.arange(ROWS) + _RNG.normal(0, 0.05, ROWS)
OTHER = 2 * VALUES + _RNG.normal(0, 0.1, ROWS)
TARGET = 0.5 * VALUES + _RNG.normal(0, 0.05, ROWS)
LABELS = (VALUES > np.median(VALUES)).astype(int)
WEEKS = pd.date_range("2020-01-05", periods=ROWS, freq="W")
GAP = [20, 21]  # the rows of the gap inside the first column
MISSING = 30  # the row of the Int64 frame's <NA>


class Settings(NamedTuple):
    """How the table builds a class: its constructor keywords (copied for each build), the columns of its
    control (the series, then the one that follows it, or the labels with ``labels``) and the ``y`` that ``fit`` is
    given (None, "values", "labels", or "column": the values as one column)."""
    keywords: dict = {}
    columns: int = 1
    y: str = None
    labels: bool = False


def _control(settings):
    return np.column_stack([VALUES, LABELS if settings.labels else OTHER][:settings.columns])


def _int64_frame(settings):
    frame = pd.DataFrame(np.round(100 * _control(settings)).astype(int), index=WEEKS).astype("Int64")
    frame.iloc[MISSING, 0] = pd.NA
    return frame


def _gap(settings):
    X = _control(settings)
    X[GAP, 0] = np.nan
    return X


# The forms a user holds a series in: given flat, and as a table of pandas' nullable dtypes or with a gap.
FLAT = {"array": lambda settings: VALUES.copy(), "Series": lambda settings: pd.Series(VALUES),
        "list": lambda settings: VALUES.tolist()}
FORMS = dict(FLAT, **{
    "Int64 frame with <NA>": _int64_frame,
    "Float64 frame": lambda settings: pd.DataFrame(_control(settings), index=WEEKS).astype("Float64"),
    "gap inside a column": _gap,
})
ENTRY_POINTS = ("fit", "predict", "transform", "fit_transform")


def _key(cls):
    """A class's name in the tables: the module that defines it, less the package's name, and its name."""
    return cls.__module__.replace("divevi_ro_zera.", "", 1) + "." + cls.__qualname__


# Modules whose work is their import: loading one reads the process's command line and runs.
PROGRAMS = {"divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.praefrer":
            "a program whose import reads the command line and runs"}
_ZUNDA = "a forecaster block over the optional forecasting toolkit zunda, which is not installed here"
NOT_IMPORTED = dict(PROGRAMS, **{f"divevi_ro_zera.deps.brevane_ts.blocks.forecasting.{name}": _ZUNDA
                                 for name in ("glazen", "misnur", "naezaen", "somim", "toboum")})

_BASE = "a base class: its subclasses, in the table, are the estimators"
_MIXIN = "the base of the blocks (or workflows) that name the class they wrap; each block is in the table"
_SEARCH = ("a search over many pipelines within a time budget (total_execution_time), too long for this table; "
           "the estimators it searches are in the table themselves")
_FRAMES = "reads a data frame of named columns, not an array: a series given flat is no input it names"
_FOUND = ("fits the best pipeline that a search found before (best_estimator); its search, over many pipelines, is "
          "too long for this table, and the estimators it searches are in the table themselves")
_EVENTS = ("a step of the causal discovery of event series (alerts in time windows), fitted by the causal "
           "estimators on their event data, not on a table of series")
NOT_BUILT = {
    "anomaly_detection.estimators.brevane_ts.pred_ad._base.Base": _BASE,
    "anomaly_detection.estimators.brevane_ts.window_ad._base.Base": _BASE,
    "anomaly_detection.estimators.brevane_ts.window_ad._base.ExtendedBase": _BASE,
    "deps.brevane_ts.blocks.gunoum.SKLearnEstimatorMixin": _MIXIN,
    "deps.brevane_ts.blocks.medeim.BrevaneCoreEstimatorMixin": _MIXIN,
    "deps.brevane_ts.blocks.pleibix.SparkEstimatorModelMixin": _MIXIN + " (over pyspark, not installed here)",
    "deps.brevane_ts.blocks.transformers.bibroun.StatefulFennexTransformerBase": _BASE + " (abstract)",
    "deps.brevane_ts.gaskel.SKLearnEstimatorBaseMixin": _MIXIN,
    "deps.brevane_ts.workflows.anomaly_detection.base.SKLearnAnomalyDetectorWorkflowMixin": _MIXIN,
    "deps.brevane_ts.workflows.gunoum.SKLearnWorkflowMixin": _MIXIN,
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
    "drelm.joint_optimizers.auto.kreiskel.DrelmAuto": _BASE + " (abstract)",
    "deps.drelm.feature_engineering.timeseries.episode_feature_extractor.TSFreshFeatureExtractor":
        "reads a data frame of episodes (an id and a value column), which it says when given an array",
    "deps.drelm.pipeline.keipreir.TimeSeriesPredictionPipeline": _FOUND,
    "deps.drelm.pipeline.munoun.TimeSeriesAnomaly": _FOUND,
    "deps.drelm.pipeline.prouvus.TimeSeriesClassificationPipeline": _FOUND,
    "deps.drelm.pipeline.siskaek.AnomalyPipeline": _FOUND,
    "deps.drelm.pipeline.vorour.DrelmPipeline": _FOUND,
    "deps.drelm.pipeline.skuskin.FailurePatternAnalysisPipeline": _FRAMES,
    "deps.drelm.preprocessing.transformer.DualTransformer": _BASE,
    "deps.drelm.time_series.augmentor._base.BaseAugmentor": _BASE,
    "deps.drelm.utils.gruplal.RootCauseKPI": "explains the predictions of an episode classifier fitted elsewhere, "
                                             "which it is handed; it fits nothing of its own",
    "deps.fennex.ml.causal_modeling.algorithms.estimators.CausalityEstimator": _BASE,
    "deps.fennex.ml.causal_modeling.algorithms.MMPC.MMPC": _FRAMES,
    "deps.fennex.ml.causal_modeling.algorithms.kizeim.KizeimNh": _FRAMES,
    "deps.fennex.ml.causal_modeling.algorithms.sru.SRU": "causal discovery between several series of a causal data "
                                                         "set (a frame, or an array with its labels), one recurrent "
                                                         "network trained per series: no estimator of one series",
    "deps.fennex.ml.causal_modeling.algorithms.taeraex.InputAdapterRawToEncoded": _BASE + " (abstract)",
    "deps.fennex.ml.causal_modeling.algorithms.taeraex.embedder": _BASE + " (abstract)",
    "deps.fennex.ml.causal_modeling.algorithms.taeraex.staticPCAEmbedder": _EVENTS,
    "deps.fennex.ml.causal_modeling.algorithms.taeraex.timeEquidistantToWindowed": _EVENTS,
    "deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.douvok.appAdapterDuzudarFeatures":
        "the alert encoder of the incident example: fits a frame of alerts with their features",
    "deps.fennex.ml.causal_modeling.algorithms.zestu.mmpcBase": _BASE,
    "deps.fennex.ml.gounus.GounusEstimator": "wraps a learner of engine series (fit(series), predict(series, n)) "
                                             "that its caller gives; no learner of arrays is its input",
    "drelm.estimators.regression.plogreis.EnsembleRegressor": _SEARCH,
    "drelm.estimators.time_series.models.gleisvem.DifferenceFlattenAutoEnsembler": _SEARCH,
    "drelm.estimators.time_series.models.gleisvem.FlattenAutoEnsembler": _SEARCH,
    "drelm.estimators.time_series.models.gleisvem.LocalizedFlattenAutoEnsembler": _SEARCH,
    "drelm.imputers.base.DecompositionImputer": _BASE,
    "drelm.imputers.base.TSImputer": _BASE,
    "drelm.joint_optimizers.auto.sefreim.AutoRegression": _SEARCH,
}

_COLUMNS = {"feature_columns": [0], "target_columns": [0]}
_TWO = Settings(columns=2)


def _window_steps():
    return [("flatten", Flatten()), ("model", HBOS())]


def _forecast_steps():
    return [("flatten", Flatten()), ("model", LinearRegression())]


_WINDOW_AD = Settings({"steps": _window_steps(), "lookback_win": 5, **_COLUMNS})
_PRED_AD = Settings({"steps": _forecast_steps(), "lookback_win": 5, **_COLUMNS})
_RECONSTRUCT_AD = Settings({"steps": [("flatten", Flatten()), ("model", TorchAutoEncoder(epochs=2))], "lookback_win": 5,
                            **_COLUMNS})
_RELATIONSHIP_AD = Settings({"steps": [("model", GaussianGraphicalModel())], "lookback_win": 0,
                             "feature_columns": [0, 1], "target_columns": [0, 1]}, columns=2)
_DEEP_AD = Settings({"steps": [PredAD(_forecast_steps(), lookback_win=5, **_COLUMNS)]})
_QUENLO = Settings({"steps": [("model", QuenloWindowTransformedTargetRegressor(
    regressor=Pipeline([("window", SmallDataWindowTransformer(lookback_window=5)), ("impute", SimpleImputer()),
                        ("est", Ridge())]), **_COLUMNS))]})

SETTINGS = {
    "anomaly_detection.estimators.api.base.TSADPipeline":
        Settings({"steps": [("scale", StandardScaler()), ("model", HBOS())]}),
    "anomaly_detection.estimators.brevane_ts.pred_ad.brinik.GrebouAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.glaglak.RandomForestAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.plaestor.PlasnasAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.seizei.XGBAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.pred_ad.svilex.BaggingAD": Settings(_COLUMNS),
    "anomaly_detection.estimators.brevane_ts.relationship_ad._drouteim.GraphLassoAD":
        Settings({"steps": [("model", GaussianGraphicalModel())], "feature_columns": [0, 1],
                  "target_columns": [0, 1], "lookback_win": 0}, columns=2),
    "anomaly_detection.estimators.brevane_ts.relationship_ad.mouloux.UnivariateGraphLassoAD":
        Settings(dict(_COLUMNS, lookback_win=5)),
    "anomaly_detection.estimators.brevane_ts.window_ad.basic.WindowedLOF": Settings({"lookback_win": 10}),
    "anomaly_detection.estimators.brevane_ts.window_ad.tagrur.WindowedPCA": Settings({"lookback_win": 10}),
    "deps.brevane_ts.workflows.anomaly_detection.draglou.WindowAD": _WINDOW_AD,
    "deps.brevane_ts.workflows.anomaly_detection.gloufroul.ExtendedWindowAD": _WINDOW_AD,
    "deps.brevane_ts.workflows.anomaly_detection.mekir.DeepAD": _DEEP_AD,
    "deps.brevane_ts.workflows.anomaly_detection.roulum.RelationshipAD": _RELATIONSHIP_AD,
    "deps.brevane_ts.workflows.anomaly_detection.stestal.PredAD": _PRED_AD,
    "deps.brevane_ts.workflows.anomaly_detection.svouplaen.ReconstructAD": _RECONSTRUCT_AD,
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
    "deps.drelm.pipeline.froplul.TransformedTarget":
        Settings({"steps": [("scale", StandardScaler()), ("ridge", Ridge())]}, y="values"),
    "deps.drelm.preprocessing.drazou.DifferenceFlattenX": Settings({"feature_columns": [0, 1]}, columns=2),
    "deps.drelm.preprocessing.drazou.LocalizedFlattenX": Settings({"feature_columns": [0, 1]}, columns=2),
    "deps.drelm.preprocessing.drazou.NormalizedFlattenX": Settings({"feature_columns": [0, 1]}, columns=2),
    "deps.drelm.preprocessing.drazou.RandomTimeSeriesFeatures": Settings({"lookback_win": 10, "random_state": 0}),
    "deps.drelm.preprocessing.drazou.customTimeSeriesFeatures":
        Settings({"func_list": ["mean_abs_change"], "pd_func_list": ["max"], "lookback_win": 5}),
    "deps.drelm.preprocessing.transformer.MinMaxXYScaler": Settings(y="column"),
    "deps.drelm.preprocessing.ts_column_transformer.TSColumnTransformer":
        Settings({"transformers": [("log", Log(), [0])]}),
    "deps.drelm.preprocessing.transformer.StandardXYScaler": Settings(y="column"),
    "deps.drelm.preprocessing.transformer.XYScaler": Settings({"base_scaler": StandardScaler()}, y="column"),
    "deps.drelm.time_series.pipeline._classifier.Classifier":
        Settings({"steps": [("flatten", Flatten()), ("model", LogisticRegression())], "lookback_win": 5,
                  "pred_win": 1, "feature_columns": [0], "target_columns": [1]}, columns=2, labels=True),
    "deps.drelm.time_series.pipeline._forecaster.Forecaster":
        Settings({"steps": _forecast_steps(), "lookback_win": 5, "pred_win": 1, **_COLUMNS}),
    "deps.drelm.time_series.pipeline.beires.PredAD": _PRED_AD,
    "deps.drelm.time_series.pipeline.dreinou.ReconstructAD": _RECONSTRUCT_AD,
    "deps.drelm.time_series.pipeline.lasveis.DeepAD": _DEEP_AD,
    "deps.drelm.time_series.pipeline.treisael.WindowAD": _WINDOW_AD,
    "deps.drelm.time_series.pipeline.treiskouk.RelationshipAD": _RELATIONSHIP_AD,
    "deps.drelm.time_series.utils.troskir.ExtendedWindowAD": _WINDOW_AD,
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
    "drelm.estimators.time_series.models.gleisvem.DrelmTimeSeriesEstimator":
        Settings({"steps": _forecast_steps(), **_COLUMNS}),
    "drelm.imputers.brouteik.TruncatedSVDImputer": Settings({"n_components": 1}, columns=2),
    "drelm.imputers.bufraek.PredictiveImputer": _TWO,
    "sklearn.gagum.QuenloTSPipeline": _QUENLO,
    "sklearn.kodrel.StandardRowMeanCenterMTS": Settings({"lookback_window": 3}),
    "sklearn.kodrel.WindowTransformerMTS": Settings({"lookback_window": 3}),
    "sklearn.miplin.QuenloWindowedWrappedRegressor": Settings({"regressor": LinearRegression()}, y="values"),
    "sklearn.raesveil.QuenloWindowTransformedTargetRegressor": Settings(
        {"regressor": Pipeline([("window", SmallDataWindowTransformer(lookback_window=5)),
                                ("impute", SimpleImputer()), ("est", Ridge())]), **_COLUMNS}, y="values"),
    "sklearn.snekrem.SmallDataWindowExogenousTransformer": Settings({"lookback_window": 3, "lookahead_columns": [1]},
                                                                    columns=2),
    "sklearn.snekrem.SmallDataWindowTargetTransformer": Settings({"prediction_horizon": 2}),
    "utils.nufroul.TSPipeline": Settings(dict(_QUENLO.keywords, target_columns=[0])),
}


def _walk():
    """(every public class with ``fit`` found, by its key; the modules the walk could not import, with the error)."""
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
                    and callable(getattr(value, "fit", None)) and value.__module__.startswith("divevi_ro_zera.")):
                found.setdefault(value, _key(value))
    return {key: cls for cls, key in found.items()}, failed


CLASSES, NOT_IMPORTABLE = _walk()
BUILT = sorted(key for key in CLASSES if key not in NOT_BUILT)


def _settings(key):
    """The table's settings of ``key``; for a block without an entry of its own, those of the class it wraps."""
    if key in SETTINGS:
        return SETTINGS[key]
    wrapped = getattr(CLASSES[key], "_WRAPPED_CLASS", None)
    return SETTINGS.get(_key(wrapped), Settings()) if inspect.isclass(wrapped) else Settings()


# What says that an entry point takes something else, in the package's words: its shared refusal ("X takes a
# two-dimensional numeric numpy array ..., not a list of 60 values: ..."), the pipelines' ("the pipeline takes a
# two-dimensional array of rows by columns"), the blocks' ("it takes numpy arrays"), the product pipeline's ("The
# input must be a numpy array: ..."), the time-series data model's ("cannot read a time series from ...: give a
# pandas DataFrame"), the refusal of gaps, in its text or in a note on a refusal whose text is fixed ("column 0
# holds 2 missing (NaN) values (rows 20 and 21)"), the anomaly pipelines' note on labels asked for more rows than
# their scores cover ("takes X of at most 1 row"), and scikit-learn's input check, through which the package's
# estimators read ("Expected 2D array, got 1D array instead: ... Reshape your data", "Input X contains NaN"). Not
# the interpreter's words on arguments ("fit() takes 2 positional arguments", "__init__() takes no keyword
# arguments").
SAYS_WHAT_IT_TAKES = re.compile(
    r"\btakes a two-dimensional (numeric )?(numpy )?array\b|\bit takes numpy arrays\b|: give a pandas DataFrame\b"
    r"|^The input must be a (numpy|two-dimensional) array\b|\bholds \d+ (missing \(NaN\)|infinite) values?\b"
    r"|\btakes X of at most \d+ rows?\b|\bExpected 2D array\b|\bInput( [Xy])? contains NaN\b")


def _y(settings):
    return {None: None, "values": TARGET, "labels": LABELS, "column": TARGET.reshape(-1, 1)}[settings.y]


def _build(key):
    settings = _settings(key)
    random.seed(0)  # the random feature sets draw from the process-wide generator: the same draw on every worker
    return CLASSES[key](**copy.deepcopy(settings.keywords)), settings


@contextlib.contextmanager
def _quiet(record=None):
    """No warnings, log lines or printed lines of the estimators in the test's output (the warnings are
    kept in ``record`` where it is a list)."""
    logging.disable(logging.CRITICAL)
    try:
        with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stdout(io.StringIO()):
            warnings.simplefilter("always")
            yield
        if record is not None:
            record.extend(caught)
    finally:
        logging.disable(logging.NOTSET)


def _fit(estimator, X, settings):
    y = _y(settings)
    return estimator.fit(X) if y is None else estimator.fit(X, y)


_ABSENT = object()


def _offers(estimator, entry):
    """Whether ``estimator`` offers ``entry``: a pipeline offers what its last step offers (``fit_transform`` only
    where it transforms), a block what the estimator it wraps offers."""
    if not hasattr(estimator, entry) or (entry == "fit_transform" and not hasattr(estimator, "transform")):
        return False
    wrapped = getattr(estimator, "_wrapped_model", None)
    return wrapped is None or entry == "fit" or _offers(wrapped, entry)


def _call(key, entry, given):
    """Calls ``entry`` of a fresh estimator (fitted on its control for predict and transform) with ``given``;
    ``_ABSENT`` where the estimator does not offer such an entry point."""
    estimator, settings = _build(key)
    with _quiet():
        if entry in ("predict", "transform"):
            _fit(estimator, _control(settings), settings)
        if not _offers(estimator, entry):
            return _ABSENT
        if entry in ("predict", "transform"):
            return getattr(estimator, entry)(given)
        if entry == "fit":
            return _fit(estimator, given, settings)
        y = _y(settings)
        return estimator.fit_transform(given) if y is None else estimator.fit_transform(given, y)


def test_the_walk_finds_the_classes_and_imports_every_module_it_does_not_list():
    assert len(CLASSES) > 200
    assert {name: str(error) for name, error in NOT_IMPORTABLE.items() if name not in NOT_IMPORTED} == {}
    # each module listed is there and still fails to import (or is a program): the table says why for each
    assert set(NOT_IMPORTED) - set(NOT_IMPORTABLE) <= set(PROGRAMS)
    # the blocks, the workflows and the pipelines are swept, not only scikit-learn's estimators
    for swept in ("deps.brevane_ts.blocks.forecasting.skivam.HWAdditive",
                  "deps.brevane_ts.workflows.anomaly_detection.draglou.WindowAD",
                  "deps.drelm.time_series.pipeline._forecaster.Forecaster"):
        assert swept in BUILT


def test_the_tables_name_only_classes_the_walk_finds():
    assert sorted(set(NOT_BUILT) - set(CLASSES)) == []
    assert sorted(set(SETTINGS) - set(CLASSES)) == []
    assert sorted(set(SETTINGS) & set(NOT_BUILT)) == []


def test_the_words_of_what_an_entry_point_takes_are_not_the_interpreters():
    for text in ("__init__() takes no keyword arguments", "fit() takes 2 positional arguments but 3 were given",
                 "takes exactly one argument"):
        assert not SAYS_WHAT_IT_TAKES.search(text)


@pytest.mark.parametrize("key", BUILT)
def test_every_class_the_table_builds_fits_its_control(key):
    estimator, settings = _build(key)
    with _quiet():
        _fit(estimator, _control(settings), settings)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("key", BUILT)
def test_data_as_people_hold_it_works_or_is_refused_saying_what_the_entry_point_takes(key, form):
    unclear = {}
    for entry in ENTRY_POINTS:
        try:
            _call(key, entry, FORMS[form](_settings(key)))
        except Exception as error:  # noqa: BLE001 - every refusal is judged by its text and its notes
            text = "\n".join([str(error), *getattr(error, "__notes__", ())])
            if not SAYS_WHAT_IT_TAKES.search(text):
                unclear[entry] = f"{type(error).__name__}: {text[:300]}"
    assert unclear == {}


def _forecasts_by_itself(cls):
    return issubclass(cls, (StateSpaceEstimator, ForecasterBase))


FORECASTERS = [key for key in BUILT if _forecasts_by_itself(CLASSES[key])]


def _text(error):
    return "\n".join([str(error), *getattr(error, "__notes__", ())])


@pytest.mark.parametrize("key", FORECASTERS)
def test_a_forecast_of_a_series_with_a_gap_is_refused_or_finite_or_comes_with_a_warning(key):
    # A refusal at fit names the rows and an imputer; a forecast that is not a number, or none at all (a model
    # left unfitted), comes with a warning that names them.
    estimator, settings = _build(key)
    caught = []
    try:
        with _quiet(caught):
            _fit(estimator, _gap(settings), settings)
    except Exception as error:  # noqa: BLE001 - the refusal must say where the gap is
        assert "2 missing (NaN) values (rows 20 and 21)" in _text(error) and "Imputer()" in _text(error)
        return
    try:
        with _quiet(caught):
            forecast = np.asarray(estimator.predict(None), dtype=float)
    except Exception:  # noqa: BLE001 - a forecaster that could not train says so at its fit
        forecast = None
    if forecast is None or not np.isfinite(forecast).all():
        assert any("(rows 20 and 21)" in str(warning.message) and "Imputer()" in str(warning.message)
                   for warning in caught), (forecast, [str(warning.message) for warning in caught])
