"""The named grids address real parameters with candidates that the estimators accept."""
import importlib
import pkgutil

import pytest
import xgboost
from imblearn.utils.testing import all_estimators as imblearn_estimators
from sklearn.base import BaseEstimator, clone
from sklearn.experimental import enable_iterative_imputer  # noqa: F401  (IterativeImputer)
from sklearn.multioutput import MultiOutputRegressor, RegressorChain
from sklearn.preprocessing import KBinsDiscretizer, QuantileTransformer
from sklearn.utils import all_estimators

from divevi_ro_zera.deps.drelm.pipeline import hyper_params
from divevi_ro_zera.deps.drelm.utils import krulis

MODULES = sorted(info.name for info in pkgutil.iter_modules(hyper_params.__path__))
# Steps of the library's own estimators that are not in the package yet.
NOT_CHECKED = {"polynomialimputer", "splineimputer", "splineImputer", "decompositionimputer",
               "flattenimputer", "lightGBM"}


class Wrapper(BaseEstimator):
    """Stands for the library's anomaly adapter, which holds a detector as ``base_learner``."""
    def __init__(self, base_learner=None):
        self.base_learner = base_learner


class SamplerModel(BaseEstimator):
    """Stands for the imbalanced classifier of a sampler-model row."""
    def __init__(self, base_sampler=None, base_model=None):
        self.base_sampler = base_sampler
        self.base_model = base_model


def _classes():
    found = {name.lower(): cls for name, cls in all_estimators() + imblearn_estimators()}
    found.update({"xgbclassifier": xgboost.XGBClassifier, "xgbregressor": xgboost.XGBRegressor})
    return found


CLASSES = _classes()


def step_for(name, module):
    """An estimator standing where a step of this name stands in the library's tables."""
    if module == "anomaly_detection_fine_grid":
        return Wrapper(CLASSES[name]())
    if module == "keipreir_fine_grid":
        return xgboost.XGBRegressor() if name == "xgboost" else CLASSES[name.lower()]()
    special = {"discretizer": KBinsDiscretizer, "quantilescalinguniform": QuantileTransformer,
               "quantilescalingnormal": QuantileTransformer}
    if name in special:
        return special[name]()
    if name in CLASSES:
        return CLASSES[name]()
    if name.startswith("mo"):
        return MultiOutputRegressor(CLASSES[name[2:]]())
    if name.startswith("rc"):
        return RegressorChain(CLASSES[name[2:]]())
    sampler, model = name.split("_")
    return SamplerModel(CLASSES[sampler](), CLASSES[model]())


def _validate(estimator, key):
    """sklearn's own check of every parameter against its constraints, down the nesting."""
    *path, _ = key.split("__")
    for part in [None] + path:
        if part is not None:
            estimator = estimator.get_params(deep=False)[part]
        if hasattr(estimator, "_parameter_constraints"):
            estimator._validate_params()


@pytest.mark.parametrize("module_name", MODULES)
def test_every_candidate_is_accepted(module_name):
    grid = importlib.import_module(f"{hyper_params.__name__}.{module_name}").PARAM_GRID
    assert grid and all(isinstance(v, list) and v for v in grid.values())
    checked = set()
    for key, candidates in grid.items():
        step, separator, parameter = key.partition("__")
        assert separator and parameter, key
        if step in NOT_CHECKED:
            continue
        base = step_for(step, module_name)
        for candidate in candidates:
            estimator = clone(base)
            estimator.set_params(**{parameter: candidate})
            _validate(estimator, parameter)
        checked.add(step)
    assert checked or module_name == "imputation_time_series_grid"


def test_eight_grid_modules():
    assert MODULES == [
        "anomaly_detection_fine_grid", "classification_fine_grid", "imbalanced_fine_grid",
        "imputation_iid_grid", "imputation_time_series_grid", "keipreir_fine_grid",
        "regression_fine_grid", "survival_analysis_fine_grid"]


def test_grid_of_a_named_table_reaches_its_paths():
    """The sampler-model rows get both their sampler's and their model's candidates."""
    from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
    from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
    graph = DrelmGraph()
    graph.set_stages([[("nearmiss_logisticregression", SamplerModel(CLASSES["nearmiss"](),
                                                                    CLASSES["logisticregression"]()))]])
    _, (grid,) = krulis.gen_pipeline_and_grid(graph.paths, DrelmParamGrid("imbalanced_classification_fine_grid"))
    assert sorted(grid) == [
        "nearmiss_logisticregression__base_model__C", "nearmiss_logisticregression__base_model__class_weight",
        "nearmiss_logisticregression__base_sampler__n_neighbors",
        "nearmiss_logisticregression__base_sampler__version"]
