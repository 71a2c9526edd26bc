"""Stage tables of forecasting pipelines.

Six builders each return a new stage table (a list of stages, each a list of
(name, unfitted estimator) rows) at every call; eight module constants hold one
table each, built when the module is first imported and shared by every
importer (the run types of the anomaly jobs take six of them as values).

Windowed machine-learning tables: target transformers, window transformers
that turn the series into one training row per window, regressors.

- ``get_ML_forcaster_dag()`` / ``ML_FORECAST_DAG``: 9 x 6 x 2 = 108 paths
  (every path applies a target transformer; window features beside ``Flatten``).
- ``get_extended_ML_forcaster_dag()`` / ``Extended_ML_Forecast_DAG``:
  10 x 5 x 7 = 350 paths, 400 with xgboost or lightgbm, 450 with both.
- ``get_benchmarked_ML_forcaster_dag(multi_output=False)`` /
  ``BENCHMARK_ML_Forecaster_DAG``, ``BENCHMARK_ML_Forecaster_Multi_Output_DAG``:
  7 x 5 x 4 = 140 paths; with ``multi_output`` every regressor is wrapped in
  ``MultiOutputRegressor``.
- ``get_fast_ML_forecaster_dag()`` / ``FAST_ML_Forecast_DAG``: window
  transformers and regressors only, 5 x 6 = 30 paths.

Statistical tables: one stage of forecasters that forecast the series by
themselves, so every path is one forecaster.

- ``get_stats_forcaster_dag(multi_output=False)`` / ``STATS_FORECAST_DAG``:
  ARIMA, seasonal ARIMA and the trend-residual forecaster of one target;
  ``multi_output`` true / ``STATS_FORECAST_DAG_Multi_Output_DAG``: the mean,
  per-target trend-residual and zero forecasters of several targets.
- ``get_debugging_dag()`` / ``DEBUG_DAG``: the zero forecaster alone.

xgboost and lightgbm are optional: a library that cannot be imported is
logged at error level when this module loads, its flag (``xgboost_installed``,
``lgbm_installed``) stays False and the extended table lacks its row. The
seeded regressors take ``RANDOM_STATE`` (42) as it stands when a builder runs,
except those of the benchmark table, which are seeded 0.
"""
from sklearn.tree import DecisionTreeRegressor
from sklearn.ensemble import RandomForestRegressor, GradientBoostingRegressor
from sklearn.linear_model import LinearRegression, HuberRegressor
from sklearn.svm import LinearSVR
from sklearn.neural_network import MLPRegressor
from sklearn.multioutput import MultiOutputRegressor
import logging

from divevi_ro_zera.deps.drelm.utils.raebir import NoOp

LOGGER = logging.getLogger(__name__)

xgboost_installed = False
try:
    from xgboost import XGBRegressor
    xgboost_installed = True
except Exception:
    LOGGER.error("ImportError in brarir : xgboost is not installed ")

lgbm_installed = False
try:
    import lightgbm
    lgbm_installed = True
except Exception:
    LOGGER.error("ImportError in brarir : lightgbm is not installed ")

from divevi_ro_zera.deps.drelm.preprocessing.transformer import (  # noqa: E402
    Anscombe, Fisher, Log, MeanDivision, MeanDivisionLog, MeanSubtraction, MeanSubtractionLog, Reciprocal, Sqrt)
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (  # noqa: E402
    Flatten, NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten, LocalizedFlatten,
    AdvancedSummaryStatistics, FFTFeatures, HigherOrderStatistics, SummaryStatistics, WaveletFeatures)
from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.models.sarima import SARIMAModel  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.models.zero import ZeroModel  # noqa: E402

RANDOM_STATE = 42

#: Target transformers and window transformers in table order; the regressors that take a seed.
_TARGET_TRANSFORMERS = (Log, Reciprocal, Anscombe, Sqrt, Fisher, MeanDivision, MeanSubtraction, MeanDivisionLog,
                        MeanSubtractionLog)
_FLATTEN_VARIANTS = (Flatten, NormalizedFlatten, DifferenceFlatten, DifferenceNormalizedFlatten, LocalizedFlatten)
_SEEDED = (DecisionTreeRegressor, MLPRegressor, LinearSVR, RandomForestRegressor, GradientBoostingRegressor)


def _rows(*classes):
    """One row per class, named as the class, each built without arguments."""
    return [(cls.__name__, cls()) for cls in classes]


def _target_transformers(skip, leave_out=()):
    """The target transformers but ``leave_out``, after the pass-through row when ``skip``."""
    rows = [("SkipTransformer", NoOp())] if skip else []
    return rows + _rows(*(cls for cls in _TARGET_TRANSFORMERS if cls not in leave_out))


def _regressors(*classes, seed=None):
    """One row per regressor, named as its class; the seeded ones get ``seed``, by default
    ``RANDOM_STATE`` as it stands now."""
    seed = RANDOM_STATE if seed is None else seed
    return [(cls.__name__, cls(random_state=seed) if cls in _SEEDED else cls()) for cls in classes]


def get_ML_forcaster_dag():
    """Nine target transformers, ``Flatten`` and five window-feature transformers, two regressors."""
    function_transformers = _target_transformers(skip=False)
    data_transformers = _rows(Flatten, WaveletFeatures, FFTFeatures, SummaryStatistics, AdvancedSummaryStatistics,
                              HigherOrderStatistics)
    models = _regressors(LinearRegression, DecisionTreeRegressor)
    stages = [function_transformers, data_transformers, models]
    return stages


def get_extended_ML_forcaster_dag():
    """The pass-through step and nine target transformers, ``Flatten`` and its four rescaling
    variants, seven regressors and, when installed, xgboost's and lightgbm's."""
    function_transformers = _target_transformers(skip=True)
    data_transformers = _rows(*_FLATTEN_VARIANTS)
    models = _regressors(LinearRegression, DecisionTreeRegressor, MLPRegressor, LinearSVR, HuberRegressor,
                         RandomForestRegressor, GradientBoostingRegressor)
    if xgboost_installed:
        models.append(("xgboost", XGBRegressor()))
    if lgbm_installed:
        models.append(("lightGBM", lightgbm.LGBMRegressor(random_state=RANDOM_STATE)))
    stages = [function_transformers, data_transformers, models]
    return stages


def get_benchmarked_ML_forcaster_dag(multi_output=False):
    """The pass-through step and six target transformers, ``Flatten`` and its four rescaling
    variants, four regressors (seeded 0), each in a ``MultiOutputRegressor`` when ``multi_output``
    is true."""
    function_transformers = _target_transformers(skip=True, leave_out=(Anscombe, Fisher, MeanSubtractionLog))
    data_transformers = _rows(*_FLATTEN_VARIANTS)
    models = _regressors(LinearRegression, LinearSVR, HuberRegressor, RandomForestRegressor, seed=0)
    if multi_output:
        models = [(name, MultiOutputRegressor(regressor)) for name, regressor in models]
    stages = [function_transformers, data_transformers, models]
    return stages


def get_fast_ML_forecaster_dag():
    """``Flatten`` and its four rescaling variants, then six regressors."""
    data_transformers = _rows(*_FLATTEN_VARIANTS)
    models = _regressors(LinearRegression, DecisionTreeRegressor, MLPRegressor, LinearSVR, HuberRegressor,
                         GradientBoostingRegressor)
    stages = [data_transformers, models]
    return stages


def get_stats_forcaster_dag(multi_output=False):
    """One stage: ARIMA, seasonal ARIMA and trend-residual forecasters of one target, or with
    ``multi_output`` true the mean, per-target trend-residual and zero forecasters."""
    if multi_output:
        stats_dag = _rows(MeanModel, Plasnas, ZeroModel)
    else:
        stats_dag = _rows(ARIMAModel, SARIMAModel, Grebou)
    stages = [stats_dag]
    return stages


def get_debugging_dag():
    """One stage of one row: the zero forecaster."""
    stages = [_rows(ZeroModel)]
    return stages


ML_FORECAST_DAG = get_ML_forcaster_dag()
STATS_FORECAST_DAG = get_stats_forcaster_dag()
STATS_FORECAST_DAG_Multi_Output_DAG = get_stats_forcaster_dag(multi_output=True)
Extended_ML_Forecast_DAG = get_extended_ML_forcaster_dag()
FAST_ML_Forecast_DAG = get_fast_ML_forecaster_dag()
BENCHMARK_ML_Forecaster_DAG = get_benchmarked_ML_forcaster_dag()
BENCHMARK_ML_Forecaster_Multi_Output_DAG = get_benchmarked_ML_forcaster_dag(multi_output=True)
DEBUG_DAG = get_debugging_dag()
