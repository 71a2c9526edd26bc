"""The forecasting stage tables: rows against the written tables, path counts, seeds read when a
builder runs, the optional xgboost and lightgbm rows with their logged messages, and every row
fitted and forecasting in the library's forecasting pipeline."""
import itertools
import logging
import sys
import types

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.linear_model import HuberRegressor, LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.neural_network import MLPRegressor
from sklearn.svm import LinearSVR
from sklearn.tree import DecisionTreeRegressor
from xgboost import XGBRegressor

from divevi_ro_zera.deps.drelm.preprocessing import drazou, transformer as tr
from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel
from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou
from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas
from divevi_ro_zera.deps.drelm.time_series.models.sarima import SARIMAModel
from divevi_ro_zera.deps.drelm.time_series.models.zero import ZeroModel
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster
from divevi_ro_zera.deps.drelm.utils import brarir
from divevi_ro_zera.deps.drelm.utils.raebir import NoOp

from stage_table_checks import Row, check_table, fresh, shares_nothing

MODULE = "divevi_ro_zera.deps.drelm.utils.brarir"
XGB_MESSAGE = "ImportError in brarir : xgboost is not installed "
LGBM_MESSAGE = "ImportError in brarir : lightgbm is not installed "


def rows(classes):
    return [Row(cls.__name__, cls) for cls in classes]


def seeded(seed, *classes):
    return [Row(cls.__name__, cls, {"random_state": seed}) for cls in classes]


SKIP = Row("SkipTransformer", NoOp)
TARGETS = rows([tr.Log, tr.Reciprocal, tr.Anscombe, tr.Sqrt, tr.Fisher, tr.MeanDivision, tr.MeanSubtraction,
                tr.MeanDivisionLog, tr.MeanSubtractionLog])
BENCHMARK_TARGETS = [SKIP] + rows([tr.Log, tr.Reciprocal, tr.Sqrt, tr.MeanDivision, tr.MeanSubtraction,
                                   tr.MeanDivisionLog])
FLATTENS = rows([drazou.Flatten, drazou.NormalizedFlatten, drazou.DifferenceFlatten,
                 drazou.DifferenceNormalizedFlatten, drazou.LocalizedFlatten])
ML = [TARGETS, rows([drazou.Flatten, drazou.WaveletFeatures, drazou.FFTFeatures, drazou.SummaryStatistics,
                     drazou.AdvancedSummaryStatistics, drazou.HigherOrderStatistics]),
      rows([LinearRegression]) + seeded(42, DecisionTreeRegressor)]
EXTENDED_REGRESSORS = (rows([LinearRegression]) + seeded(42, DecisionTreeRegressor, MLPRegressor, LinearSVR)
                       + rows([HuberRegressor]) + seeded(42, RandomForestRegressor, GradientBoostingRegressor))
XGB_ROW = Row("xgboost", XGBRegressor)
BENCHMARK_REGRESSORS = [Row("LinearRegression", LinearRegression), Row("LinearSVR", LinearSVR, {"random_state": 0}),
                        Row("HuberRegressor", HuberRegressor),
                        Row("RandomForestRegressor", RandomForestRegressor, {"random_state": 0})]
FAST = [FLATTENS, rows([LinearRegression]) + seeded(42, DecisionTreeRegressor, MLPRegressor, LinearSVR)
        + rows([HuberRegressor]) + seeded(42, GradientBoostingRegressor)]


def wrapped(spec):
    return Row(spec.name, MultiOutputRegressor, {}, ("estimator", spec._replace(name=None)))


#: builder, its arguments, the constant it builds (or None), written table, number of paths.
TABLES = [
    ("get_ML_forcaster_dag", (), "ML_FORECAST_DAG", ML, 108),
    ("get_extended_ML_forcaster_dag", (), "Extended_ML_Forecast_DAG",
     [[SKIP] + TARGETS, FLATTENS, EXTENDED_REGRESSORS + [XGB_ROW]], 400),
    ("get_benchmarked_ML_forcaster_dag", (), "BENCHMARK_ML_Forecaster_DAG",
     [BENCHMARK_TARGETS, FLATTENS, BENCHMARK_REGRESSORS], 140),
    ("get_benchmarked_ML_forcaster_dag", (True,), "BENCHMARK_ML_Forecaster_Multi_Output_DAG",
     [BENCHMARK_TARGETS, FLATTENS, [wrapped(r) for r in BENCHMARK_REGRESSORS]], 140),
    ("get_fast_ML_forecaster_dag", (), "FAST_ML_Forecast_DAG", FAST, 30),
    ("get_stats_forcaster_dag", (), "STATS_FORECAST_DAG", [rows([ARIMAModel, SARIMAModel, Grebou])], 3),
    ("get_stats_forcaster_dag", (True,), "STATS_FORECAST_DAG_Multi_Output_DAG",
     [rows([MeanModel, Plasnas, ZeroModel])], 3),
    ("get_debugging_dag", (), "DEBUG_DAG", [rows([ZeroModel])], 1),
]


class FakeLGBMRegressor(RegressorMixin, BaseEstimator):
    def __init__(self, random_state=None):
        self.random_state = random_state


@pytest.mark.parametrize("builder, args, constant, written, paths", TABLES, ids=[t[2] for t in TABLES])
def test_tables_as_written(builder, args, constant, written, paths):
    table = getattr(brarir, builder)(*args)
    check_table(table, written)
    check_table(getattr(brarir, constant), written)
    assert len(list(itertools.product(*table))) == paths
    assert shares_nothing(table, getattr(brarir, builder)(*args), getattr(brarir, constant))


def test_module_state_and_argument_rules():
    assert brarir.RANDOM_STATE == 42 and brarir.xgboost_installed is True
    assert brarir.LOGGER.name == MODULE
    check_table(brarir.get_stats_forcaster_dag(2), TABLES[6][3])
    check_table(brarir.get_benchmarked_ML_forcaster_dag(multi_output=[1]), TABLES[3][3])
    check_table(brarir.get_stats_forcaster_dag(multi_output=0), TABLES[5][3])
    for call in (lambda: brarir.get_ML_forcaster_dag(1), lambda: brarir.get_debugging_dag(multi_output=True),
                 lambda: brarir.get_stats_forcaster_dag(True, 1), lambda: brarir.get_fast_ML_forecaster_dag(x=1)):
        with pytest.raises(TypeError):
            call()


def test_seed_and_flags_are_read_when_a_builder_runs(monkeypatch):
    monkeypatch.setattr(brarir, "RANDOM_STATE", 7)
    monkeypatch.setattr(brarir, "xgboost_installed", False)
    monkeypatch.setattr(brarir, "lgbm_installed", True)
    monkeypatch.setattr(brarir, "lightgbm", types.SimpleNamespace(LGBMRegressor=FakeLGBMRegressor), raising=False)
    check_table(brarir.get_fast_ML_forecaster_dag(), [FLATTENS, [r._replace(kw={"random_state": 7}) if r.kw else r
                                                                 for r in FAST[1]]])
    models = brarir.get_extended_ML_forcaster_dag()[2]
    assert [name for name, _ in models][-2:] == ["GradientBoostingRegressor", "lightGBM"]
    assert models[-1][1].random_state == 7 and models[1][1].random_state == 7
    check_table(brarir.get_benchmarked_ML_forcaster_dag(), TABLES[2][3])         # seeded 0 whatever the seed
    assert brarir.ML_FORECAST_DAG[2][1][1].random_state == 42


@pytest.mark.parametrize("xgboost, lightgbm, tail, messages", [
    (True, True, ["GradientBoostingRegressor", "xgboost", "lightGBM"], []),
    (False, True, ["RandomForestRegressor", "GradientBoostingRegressor", "lightGBM"], [XGB_MESSAGE]),
    (True, False, ["RandomForestRegressor", "GradientBoostingRegressor", "xgboost"], [LGBM_MESSAGE]),
    (False, False, ["HuberRegressor", "RandomForestRegressor", "GradientBoostingRegressor"],
     [XGB_MESSAGE, LGBM_MESSAGE]),
])
def test_optional_libraries(monkeypatch, caplog, xgboost, lightgbm, tail, messages):
    if not xgboost:
        monkeypatch.setitem(sys.modules, "xgboost", None)
    fake = types.ModuleType("lightgbm")
    fake.LGBMRegressor = FakeLGBMRegressor
    monkeypatch.setitem(sys.modules, "lightgbm", fake if lightgbm else None)
    with caplog.at_level(logging.ERROR, logger=MODULE):
        module = fresh(MODULE)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        (MODULE, logging.ERROR, text) for text in messages]
    assert (module.xgboost_installed, module.lgbm_installed) == (xgboost, lightgbm)
    models = module.Extended_ML_Forecast_DAG[2]
    assert [name for name, _ in models][-3:] == tail and len(models) == 7 + xgboost + lightgbm
    assert len(list(itertools.product(*module.get_extended_ML_forcaster_dag()))) == 350 + 50 * (xgboost + lightgbm)
    if lightgbm:
        assert type(models[-1][1]) is FakeLGBMRegressor and models[-1][1].random_state == 42
    assert [len(stage) for stage in module.ML_FORECAST_DAG] == [9, 6, 2]


# ------------------------------------------------------------------ every row in a forecasting pipeline

def series():
    """Two columns inside (0, 1), where every target transformer is defined."""
    rng = np.random.default_rng(0)
    t = np.arange(60)
    return np.column_stack([0.5 + 0.3 * np.sin(t / 4), 0.5 + 0.3 * np.cos(t / 5)]) + 0.02 * rng.normal(size=(60, 2))


WINDOWED = ["ML_FORECAST_DAG", "Extended_ML_Forecast_DAG", "BENCHMARK_ML_Forecaster_DAG",
            "BENCHMARK_ML_Forecaster_Multi_Output_DAG", "FAST_ML_Forecast_DAG"]


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("constant", WINDOWED)
def test_every_windowed_row_fits_and_forecasts(constant):
    """Each row once, beside the first rows of the other stages."""
    table = getattr(brarir, constant)
    targets = [0, 1] if "Multi_Output" in constant else [0]
    X = series()
    for position, stage in enumerate(table):
        for row in stage:
            path = [row if i == position else other[0] for i, other in enumerate(table)]
            pipeline = Forecaster([(name, clone(step)) for name, step in path], feature_columns=targets,
                                  target_columns=targets, lookback_win=6, pred_win=len(targets))
            forecast = pipeline.fit(X).predict(X)
            assert forecast.shape == (len(targets), len(targets)) and np.isfinite(forecast).all(), row[0]


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("constant, targets", [("STATS_FORECAST_DAG", [1]),
                                               ("STATS_FORECAST_DAG_Multi_Output_DAG", [0, 1]),
                                               ("DEBUG_DAG", [0, 1])])
def test_every_statistical_row_fits_and_forecasts(constant, targets):
    X = series()
    for name, step in getattr(brarir, constant)[0]:
        pipeline = Forecaster([(name, clone(step))], feature_columns=[0, 1], target_columns=targets, pred_win=3)
        forecast = pipeline.fit(X[:50]).predict(X[50:])
        assert forecast.shape == (3, len(targets)) and np.isfinite(forecast).all(), name
