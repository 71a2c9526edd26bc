"""One fitted instance of every kind of block, workflow and estimator the library saves, on small data.

``KINDS`` names them; ``build(kind)`` gives a ``Saved``: the fitted object, the data it predicts or
transforms, and ``pickles(folder)``, the pickles its save writes (a block's ``save`` into ``folder``,
an estimator pickled as a block holding it writes it). The estimators are those of the library's
tables (stage tables of the pipeline searches, the detector tables, the forecaster and auto-encoder
tables) and the library's own pipelines, imputers and feature extractors; each is fitted on its own,
as a pipeline step of the tables is.
"""
import functools
import importlib
import os
import pickle
import warnings

import numpy as np

__all__ = ["KINDS", "Saved", "build", "outputs"]

_RNG = np.random.default_rng(7)
_T = np.arange(96, dtype=float)
#: Three positive columns with a trend, a season of 6 and noise: what the blocks and detectors are fitted on.
SERIES = np.column_stack([10 + 0.05 * _T + np.sin(2 * np.pi * _T / 6) + 0.1 * _RNG.normal(size=_T.size),
                          12 + np.cos(2 * np.pi * _T / 6) + 0.1 * _RNG.normal(size=_T.size),
                          8 + 0.5 * np.sin(2 * np.pi * _T / 12) + 0.1 * _RNG.normal(size=_T.size)])
X = _RNG.normal(size=(60, 4))
Y = X @ np.array([1.0, -2.0, 0.5, 0.0]) + 0.1 * _RNG.normal(size=60)
LABELS = (Y > np.median(Y)).astype(int)
WIDE = np.column_stack([X, _RNG.normal(size=(60, 8))])  # for selectors that keep ten columns
PROBE = ("predict", "transform", "decision_function", "anomaly_score", "score_samples", "predict_proba")


class Saved:
    """A fitted object, the input it is probed on, and how its save writes it."""

    def __init__(self, obj, data, block=False, probes=PROBE):
        self.obj = obj
        self.data = data
        self.block = block
        self.probes = probes

    def pickles(self, folder):
        """{name: bytes} of the pickles the object's save writes: a block saved into ``folder``
        (every file of the saved folder that is a pickle), an estimator as a block's model file."""
        if not self.block:
            return {"artifacts/model.pkl": pickle.dumps(self.obj)}  # as a block holding it writes it
        self.obj.save(folder)
        found = {}
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                with open(path, "rb") as handle:
                    data = handle.read()
                if data[:1] == b"\x80":
                    found[os.path.relpath(path, folder)] = data
        return found


def outputs(obj, data, probes=PROBE):
    """{method: result} of the probing methods ``obj`` answers on ``data`` (those that fail are left out)."""
    found = {}
    for name in probes:
        method = getattr(obj, name, None)
        if not callable(method):
            continue
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                found[name] = method(data)
        except Exception:
            continue
    return found


# --- blocks and workflows -------------------------------------------------------------------------------------------

_BLOCKS = "divevi_ro_zera.deps.brevane_ts.blocks."
_WORKFLOWS = "divevi_ro_zera.deps.brevane_ts.workflows.anomaly_detection."


def _block_class(module, name):
    return getattr(importlib.import_module(module), name)


#: (module, class name) of every block and workflow class with a kind here.
BLOCK_CLASSES = set()


def _fit_block(module, name, kwargs=None, fit=True, data=None):
    BLOCK_CLASSES.add((module, name))

    def make():
        block = _block_class(module, name)(**(kwargs or {}))
        series = SERIES if data is None else data
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if fit:  # the engine transform blocks keep their settings only: nothing to fit
                block.fit(series)
        return Saved(block, series, block=True)
    return make


def _anomaly_blocks():
    package = _BLOCKS + "anomaly_detection."
    names = {
        "fraplel": "AnomalyGraphLasso", "bousner": "GraphQUIC", "greskouk": "GraphPgscps",
        "zatuk": "ZeroRAnomalyDetector",
        "zeilaen": "KDE", "suplos": "Mssa", "sturul": "AnomalyRobustPCA", "skaglos": "AnomalyPCA",
        "roural": "ExtendedIsolationForest", "rastum": "ExtendedSPAD", "lounos": "HBOS",
        "kobreik": "RandomPartitionForest", "leigik": "AnomalyEnsembler", "beigax": "NearestNeighborAnomalyModel",
        "mebul": "AnomalyPCA_T2", "snaesnoul": "BayesianGMMOutlier", "snousneir": "SPAD", "prestin": "MinCovDet",
        "broustor": "OOB", "glotrok": "HotellingT2", "kromaem": "LOFNearestNeighborAnomalyModel",
        "skibram": "CovarianceAnomaly", "glodrem": "GaussianGraphicalModel", "plaepra": "GeneralizedAnomalyModel",
        "nakror": "PointwiseBoundedBATS", "gutoum": "PointwiseBoundedHWMultiplicative",
        "kegrir": "PointwiseBoundedHWAdditive",
    }
    cases = {}
    for module, name in names.items():
        data = SERIES[:, :1] if module in ("nakror", "gutoum", "kegrir") else None  # bounded forecasters: one series
        cases[f"block:{name}"] = _fit_block(package + module, name, data=data)
    return cases


def _transformer_blocks():
    package = _BLOCKS + "transformers."
    cases = {
        "block:TSStandardScaler": _fit_block(package + "tisveim", "TSStandardScaler"),
        "block:TSMinMaxScaler": _fit_block(package + "drusket", "TSMinMaxScaler"),
        "block:DataStationarizer": _fit_block(package + "satour", "DataStationarizer"),
        "block:Log": _fit_block(package + "trisvox", "Log"),
        "block:Flatten": _fit_block(package + "goglim", "Flatten", {"lookback_win": 3}),
        "block:AdvancedSummaryStatistics": _fit_block(package + "mousnael", "AdvancedSummaryStatistics",
                                                      {"lookback_win": 4}),
        "block:FFTFeatures": _fit_block(package + "zesvim", "FFTFeatures", {"lookback_win": 4}),
        "block:Regression": _fit_block(package + "lasteim", "Regression", {"max_error": 0.5, "skip": 1}, fit=False),
        "block:ZScore": _fit_block(package + "pretre", "ZScore", fit=False),
    }
    augmentors = _BLOCKS + "augmentors."
    for module, name in (("stisaek", "Jitter"), ("breiki", "TrendOutlier"), ("mougok", "Noise")):
        cases[f"block:{name}"] = _fit_block(augmentors + module, name)
    return cases


def _forecasting_blocks():
    package = _BLOCKS + "forecasting."
    one = SERIES[:, :1]
    cases = {
        "block:HWAdditive": _fit_block(package + "skivam", "HWAdditive", {"prediction_horizon": 2}, data=one),
        "block:HWMultiplicative": _fit_block(package + "geitrer", "HWMultiplicative", {"prediction_horizon": 2},
                                             data=one),
        "block:ARIMA": _fit_block(package + "arima", "ARIMA", {"prediction_horizon": 2}, data=one),
        "block:BATS": _fit_block(package + "bats", "BATS", {"prediction_horizon": 2}, data=one),
        "block:StatisticalForecaster": _fit_block(package + "glaran", "StatisticalForecaster",
                                                  {"prediction_horizon": 2}, data=one),
        "block:StatisticalForecaster(autoforecaster)": _fit_block(
            package + "glaran", "StatisticalForecaster", {"algorithm": "autoforecaster", "prediction_horizon": 2},
            data=one),
        "block:Plasnas": _fit_block(package + "dubaes", "Plasnas",
                                    {"feature_columns": [0, 1], "target_columns": [0, 1], "lookback_win": 6,
                                     "pred_win": 2, "n_jobs": 1}),
        "block:Grebou": _fit_block(package + "dubaes", "Grebou",
                                   {"feature_columns": [0], "target_columns": [0], "lookback_win": 6,
                                    "pred_win": 2}, data=SERIES[:, :1]),
    }
    return cases


def _workflows():
    def make(module, name, steps, **kwargs):
        BLOCK_CLASSES.add((_WORKFLOWS + module, name))

        def build_it():
            from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
            cls = _block_class(_WORKFLOWS + module, name)
            flow = cls(steps(Flatten), **kwargs)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                flow.fit(SERIES)
            return Saved(flow, SERIES, block=True)
        return build_it

    def window_steps(flatten):
        from sklearn.ensemble import IsolationForest
        from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
        return [("flatten", flatten()), ("model", GeneralizedAnomalyModel(
            IsolationForest(n_estimators=5, random_state=0), predict_function="decision_function", score_sign=-1))]

    def prediction_steps(flatten):
        from sklearn.linear_model import LinearRegression
        return [("flatten", flatten()), ("model", LinearRegression())]

    def relationship_steps(flatten):
        from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
        return [("model", GaussianGraphicalModel(sliding_window_size=0, scale=False))]

    def members(flatten):
        from sklearn.linear_model import LinearRegression
        from divevi_ro_zera.deps.drelm.time_series.pipeline.beires import PredAD
        return [PredAD([("flatten", flatten()), ("model", LinearRegression())], feature_columns=[0],
                       target_columns=[0], lookback_win=lookback, scoring_method="iid") for lookback in (3, 5)]

    def reconstruction_steps(flatten):
        from divevi_ro_zera.deps.drelm.time_series.utils._torch_models import TorchAutoEncoder
        return [("flatten", flatten()), ("model", TorchAutoEncoder(architecture="dnn", epochs=2))]

    columns = dict(feature_columns=[0, 1, 2], target_columns=[0, 1, 2])
    return {
        "workflow:DeepAD": make("mekir", "DeepAD", members),
        "workflow:ReconstructAD": make("svouplaen", "ReconstructAD", reconstruction_steps, lookback_win=4, **columns),
        "workflow:WindowAD": make("draglou", "WindowAD", window_steps, lookback_win=4, **columns),
        "workflow:ExtendedWindowAD": make("gloufroul", "ExtendedWindowAD", window_steps, lookback_win=4,
                                          **columns),
        "workflow:PredAD": make("stestal", "PredAD", prediction_steps, lookback_win=4, **columns),
        "workflow:RelationshipAD": make("roulum", "RelationshipAD", relationship_steps, lookback_win=1,
                                        **columns),
    }


# --- estimators of the library's tables -----------------------------------------------------------------------------


def _walk(value, found):
    if hasattr(value, "fit") and not isinstance(value, type):
        found.append(value)
    elif isinstance(value, (list, tuple)):
        for item in value:
            _walk(item, found)
    elif isinstance(value, dict):
        for item in value.values():
            _walk(item, found)


@functools.lru_cache(maxsize=None)
def _tables():
    """Every estimator of the library's tables, one per distinct text form."""
    found = []
    brarir = importlib.import_module("divevi_ro_zera.deps.drelm.utils.brarir")
    for builder in ("get_ML_forcaster_dag", "get_extended_ML_forcaster_dag", "get_benchmarked_ML_forcaster_dag",
                    "get_fast_ML_forecaster_dag", "get_stats_forcaster_dag", "get_debugging_dag"):
        _walk(getattr(brarir, builder)(), found)
    _walk(brarir.get_benchmarked_ML_forcaster_dag(multi_output=True), found)
    _walk(brarir.get_stats_forcaster_dag(multi_output=True), found)
    trosvok = importlib.import_module("divevi_ro_zera.deps.drelm.utils.trosvok")
    for name in dir(trosvok):
        if name.startswith("get_") and "lgbm" not in name:
            _walk(getattr(trosvok, name)(), found)
    duprin = importlib.import_module("divevi_ro_zera.deps.drelm.utils.duprin")
    _walk([duprin.get_ac_dag(), duprin.get_aic_dag()], found)
    nalum = importlib.import_module("divevi_ro_zera.deps.drelm.utils.nalum")
    _walk([nalum.extended_nalum, nalum.outlier_algorithms], found)
    keskein = importlib.import_module("divevi_ro_zera.deps.drelm.time_series.utils.keskein")
    _walk([keskein.top_windowad_algorithms, keskein.valid_windowad_algorithms], found)
    time_series = importlib.import_module("divevi_ro_zera.drelm.estimators.utils.time_series")
    for granularity, stages in time_series._STAGES.items():
        if "lgbm" not in granularity:
            _walk(stages(granularity), found)
    leaders = importlib.import_module("divevi_ro_zera.drelm.joint_optimizers.auto._leaders")
    _walk(leaders.default_regression_stages(), found)
    regressors = importlib.import_module("divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad._regressors")
    _walk(regressors.random_forest(), found)
    seizei = importlib.import_module("divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad.seizei")
    _walk(seizei._xgboost(), found)
    unique = {}
    for estimator in found:
        text = " ".join(repr(estimator).split())
        unique.setdefault(f"{type(estimator).__module__}.{type(estimator).__qualname__}:{text}", estimator)
    return unique


def _fit_estimator(estimator):
    """``estimator`` (a copy) fitted on the first input form it takes: labels for a classifier, one
    and then two targets for a regressor, and labels, a target or none for the rest."""
    from sklearn.base import clone, is_classifier, is_regressor
    estimator = clone(estimator)
    workers = {name: 1 for name in estimator.get_params() if name == "n_jobs" or name.endswith("__n_jobs")}
    estimator.set_params(**workers)  # one worker: what is pickled is the same, and no worker pool is started
    positive = np.abs(X)
    if is_classifier(estimator):
        forms = [(positive, LABELS)]
    elif is_regressor(estimator):
        forms = [(X, Y), (X, np.column_stack([Y, -Y]))]
    else:
        forms = [(positive, LABELS), (positive, Y), (positive, None), (SERIES, None), (np.abs(WIDE), LABELS)]
    errors = []
    for data, target in forms:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                fitted = estimator.fit(data) if target is None else estimator.fit(data, target)
            return Saved(estimator if fitted is None else fitted, data)
        except Exception as exc:  # the next input form
            errors.append(f"{type(exc).__name__}: {exc}")
    raise ValueError(f"{estimator!r} fits on none of the inputs: {errors}")


def _table_cases():
    def make(key):
        return lambda: _fit_estimator(_tables()[key])
    return {f"table:{key}": make(key) for key in _tables()}


def _specific_estimators():
    """Estimators whose pickles differ by a setting the tables leave at its default."""
    def knn(algorithm):
        def make():
            from sklearn.neighbors import KNeighborsRegressor
            return Saved(KNeighborsRegressor(n_neighbors=3, algorithm=algorithm).fit(X, Y), X)
        return make

    def statsmodels_arima():
        from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel
        model = ARIMAModel()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(SERIES[:, :1])
        return Saved(model, SERIES[:, :1])

    def statsmodels_results():
        from statsmodels.tsa.arima.model import ARIMA
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            results = ARIMA(SERIES[:, 0], order=(1, 0, 1)).fit()
        return Saved(results, 3, probes=("forecast",))

    return {
        "estimator:statsmodels ARIMA results": statsmodels_results,
        "estimator:KNeighborsRegressor(kd_tree)": knn("kd_tree"),
        "estimator:KNeighborsRegressor(ball_tree)": knn("ball_tree"),
        "estimator:KNeighborsRegressor(brute)": knn("brute"),
        "estimator:ARIMAModel": statsmodels_arima,
    }


def _library_pipelines():
    """The library's named anomaly pipelines, the window pipelines of its detector table, a
    forecasting pipeline, the imputers of its catalogue and the episode feature extractor."""
    long_series = np.vstack([SERIES] * 3)

    def fitted(make, data=long_series, **fit):
        def build_it():
            model = make()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model.fit(data, **fit)
            return Saved(model, data)
        return build_it

    cases = {}
    package = "divevi_ro_zera.anomaly_detection.estimators.brevane_ts."
    named = {"window_ad": None, "relationship_ad": None,
             "pred_ad.brinik": "GrebouAD", "pred_ad.glaglak": "RandomForestAD", "pred_ad.plaestor": "PlasnasAD",
             "pred_ad.seizei": "XGBAD", "pred_ad.svilex": "BaggingAD"}
    for module, name in named.items():
        loaded = importlib.import_module(package + module)
        for cls_name in ([name] if name else loaded.__all__):
            cls = getattr(loaded, cls_name)
            small = {"n_estimators": 3} if cls_name in ("RandomForestAD", "BaggingAD", "XGBAD") else {}
            cases[f"pipeline:{cls_name}"] = fitted(lambda cls=cls, small=small: _named_pipeline(cls, small))
    keskein = importlib.import_module("divevi_ro_zera.deps.drelm.time_series.utils.keskein")
    for index in range(len(keskein.top_windowad_algorithms)):
        cases[f"pipeline:windowad_table[{index}]"] = fitted(
            lambda index=index: keskein.get_windowad_pipelines(index + 1, 4, [0, 1, 2], None, "otsu_label", 10, 2)[-1],
            data=SERIES)
    for name in keskein.valid_windowad_algorithms:
        cases[f"pipeline:windowad_named[{name}]"] = fitted(
            lambda name=name: keskein.get_windowad_anomaly_estimator(name, 4, [0, 1, 2], None, "otsu_label", 10, 2),
            data=SERIES)

    def forecasting_pipeline():
        from divevi_ro_zera.morlix.prugril import MorlixForecaster
        from divevi_ro_zera.utils.nufroul import TSPipeline
        return TSPipeline([("model", MorlixForecaster(algorithm="hw", prediction_horizon=2))], [0], [0], 2)
    cases["pipeline:TSPipeline"] = fitted(forecasting_pipeline, data=SERIES[:, :1])

    rows = SERIES[:60]
    collections = "divevi_ro_zera.deps.drelm.time_series.utils."
    reconstruct = importlib.import_module(collections + "reconstructad_pipeline_collection")
    for name in reconstruct.AUTOENCODERS:
        def autoencoder(name=name):
            pipeline = reconstruct.get_reconstructad_anomaly_estimator([0, 1], name, lookback_win=4,
                                                                       target_columns=[0, 1])
            pipeline.steps[-1][1].set_params(epochs=2)
            return pipeline
        cases[f"pipeline:reconstructad[{name}]"] = fitted(autoencoder, data=rows)
    relationship = importlib.import_module(collections + "relationshipad_pipeline_collection")
    for name in relationship.RELATIONSHIP_MODELS:
        def related(name=name):
            pipeline = relationship.get_relationshipad_anomaly_estimator([0, 1, 2], name, lookback_win=3)
            if name == "MachineTranslation":
                pipeline.steps[-1][1].set_params(epochs=2)
            return pipeline
        cases[f"pipeline:relationshipad[{name}]"] = fitted(related, data=rows)

    imputers = importlib.import_module("divevi_ro_zera.transforms.imputers")
    gappy = SERIES.copy()
    gappy[[5, 17, 40, 41, 70], 0] = np.nan
    def imputer(name):
        found = next(i for i in imputers.QuenloTSImputer.get_default_imputer_list() if type(i).__name__ == name)
        if name == "predictive":  # fewer rounds of a smaller forest, in one worker
            from sklearn.ensemble import RandomForestRegressor
            found.set_params(max_iter=2, base_model=RandomForestRegressor(n_estimators=3, n_jobs=1, random_state=33))
        return found

    for name in [type(i).__name__ for i in imputers.QuenloTSImputer.get_default_imputer_list()]:
        cases[f"imputer:{name}"] = fitted(lambda name=name: imputer(name), data=gappy)
    return cases


def _named_pipeline(cls, small):
    """A named anomaly pipeline of small settings over the three columns."""
    import inspect
    parameters = inspect.signature(cls).parameters
    columns = [0] if cls.__name__ == "GrebouAD" else [0, 1, 2]  # a forecaster of one series
    settings = {"feature_columns": columns, "target_columns": columns}
    if "lookback_win" in parameters:
        settings["lookback_win"] = 4
    settings.update({k: v for k, v in small.items() if k in parameters})
    return cls(**settings)


_CASES = {}
_CASES.update(_anomaly_blocks())
_CASES.update(_transformer_blocks())
_CASES.update(_forecasting_blocks())
_CASES.update(_workflows())
_CASES.update(_specific_estimators())
_CASES.update(_library_pipelines())

#: Names of the kinds; the table estimators are found when the tables are first read (``table_kinds``).
KINDS = tuple(_CASES)


def table_kinds():
    """The names of the table estimators (importing the tables)."""
    return tuple(_table_cases())


def build(kind):
    """A ``Saved`` of the kind named ``kind`` (one of ``KINDS`` or ``table_kinds()``)."""
    if kind in _CASES:
        return _CASES[kind]()
    return _table_cases()[kind]()
