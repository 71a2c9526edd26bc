"""Parameter grids: empty or loaded by name, read and changed."""
import copy
import importlib
import logging

import pytest

from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid

LOGGER_NAME = "divevi_ro_zera.deps.drelm.pipeline.taestek"
WRONG = ('Wrong gridtype provided. Available types are "classification_fine_grid",'
         '"regression_fine_grid", "anomaly_detection_fine_grid" and "empty".')
GRID_MODULES = {
    "classification_fine_grid": "classification_fine_grid",
    "regression_fine_grid": "regression_fine_grid",
    "anomaly_detection_fine_grid": "anomaly_detection_fine_grid",
    "survival_analysis_fine_grid": "survival_analysis_fine_grid",
    "imbalanced_classification_fine_grid": "imbalanced_fine_grid",
    "imputation_iid_grid": "imputation_iid_grid",
    "imputation_time_series_grid": "imputation_time_series_grid",
    "keipreir_fine_grid": "keipreir_fine_grid",
}


def grid_module(name):
    return importlib.import_module("divevi_ro_zera.deps.drelm.pipeline.hyper_params." + GRID_MODULES[name])


@pytest.mark.parametrize("args", [(), ("empty",), ({"gridtype": "empty"})])
def test_empty_grid(args, caplog):
    with caplog.at_level(logging.ERROR, logger=LOGGER_NAME):
        grid = DrelmParamGrid(**args) if isinstance(args, dict) else DrelmParamGrid(*args)
    assert grid.get_param_grid() == {} and caplog.records == []
    assert str(grid) == repr(grid) == "DrelmParamGrid(Parameters={})"
    assert bool(grid)                                  # true even when empty


@pytest.mark.parametrize("gridtype", ["unknown", None, "imbalanced_fine_grid", 3, ""])
def test_unknown_names_log_once_and_leave_the_grid_empty(gridtype, caplog):
    with caplog.at_level(logging.ERROR, logger=LOGGER_NAME):
        grid = DrelmParamGrid(gridtype)
    assert grid.get_param_grid() == {}
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [(logging.ERROR, WRONG)]


@pytest.mark.parametrize("name", sorted(GRID_MODULES))
def test_named_grids_are_independent_deep_copies(name):
    module_grid = grid_module(name).PARAM_GRID
    pristine = copy.deepcopy(module_grid)
    first, second = DrelmParamGrid(name), DrelmParamGrid(gridtype=name)
    assert first.get_param_grid() == second.get_param_grid() == module_grid and module_grid
    key = next(iter(module_grid))
    first.get_param(key).append("extra")
    first.set_param("new", [1])
    assert second.get_param_grid() == module_grid == pristine
    assert first.get_param(key) is not module_grid[key]


def test_a_grid_module_without_a_grid(monkeypatch):
    module = grid_module("imputation_iid_grid")
    monkeypatch.delattr(module, "PARAM_GRID")
    with pytest.raises(ImportError, match="PARAM_GRID"):
        DrelmParamGrid("imputation_iid_grid")


def test_reading_and_changing():
    grid = DrelmParamGrid()
    missing = grid.get_param("a")
    assert missing == {} and isinstance(missing, dict) and grid.get_param("a") is not missing
    missing["x"] = 1
    assert grid.get_param_grid() == {}
    grid.get_param_grid()["a"] = values = [1, 2]
    assert grid.get_param("a") is values
    grid.set_param("a", [3])
    grid.set_param("b", [4])
    assert grid.get_param_grid() == {"a": [3], "b": [4]}
    with pytest.raises(TypeError):
        grid.set_param(["unhashable"], 1)
    with pytest.raises(TypeError):
        grid.get_param(["unhashable"])


def test_set_param_grid_copies_the_dictionary_not_the_values():
    grid = DrelmParamGrid("regression_fine_grid")
    given = {"a": [1]}
    grid.set_param_grid(given)
    given["b"] = [2]
    given["a"].append(3)
    assert grid.get_param_grid() == {"a": [1, 3]} and grid.get_param_grid() is not given
    grid.set_param_grid([("c", [5])])
    assert grid.get_param_grid() == {"c": [5]}
    grid.set_param_grid({})
    assert grid.get_param_grid() == {}
    grid.set_param("d", [1])
    with pytest.raises((TypeError, ValueError)):
        grid.set_param_grid(5)
    assert grid.get_param_grid() == {}                 # the former grid is gone


def test_text_form_of_a_subclass():
    class MyGrid(DrelmParamGrid):
        def __str__(self):
            return "mine:" + super().__str__()
    grid = MyGrid()
    grid.set_param("a", [1])
    assert repr(grid) == str(grid) == "mine:MyGrid(Parameters={'a': [1]})"
