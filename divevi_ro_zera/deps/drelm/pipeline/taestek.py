"""Parameter grids of the pipeline search: empty, or loaded by name."""
import copy
import importlib
import logging

LOGGER = logging.getLogger(__name__)

# Grid name -> module of the package ``hyper_params`` that holds its PARAM_GRID.
_GRID_MODULES = (
    ("classification_fine_grid", "classification_fine_grid"),
    ("regression_fine_grid", "regression_fine_grid"),
    ("anomaly_detection_fine_grid", "anomaly_detection_fine_grid"),
    ("survival_analysis_fine_grid", "survival_analysis_fine_grid"),
    ("imbalanced_classification_fine_grid", "imbalanced_fine_grid"),
    ("imputation_iid_grid", "imputation_iid_grid"),
    ("imputation_time_series_grid", "imputation_time_series_grid"),
    ("keipreir_fine_grid", "keipreir_fine_grid"),
)

_WRONG_GRIDTYPE = (
    'Wrong gridtype provided. Available types are "classification_fine_grid",'
    '"regression_fine_grid", "anomaly_detection_fine_grid" and "empty".'
)


def _load_param_grid(module_name):
    """``PARAM_GRID`` of a grid module, imported now (the module cache serves repeats)."""
    module = importlib.import_module("." + module_name, __package__ + ".hyper_params")
    try:
        return module.PARAM_GRID
    except AttributeError:
        raise ImportError(
            f"cannot import name 'PARAM_GRID' from '{module.__name__}'",
            name=module.__name__, path=getattr(module, "__file__", None)) from None


class DrelmParamGrid:
    """A parameter grid: parameter names mapped to lists of candidate values.

    ``DrelmParamGrid()`` (or ``"empty"``) holds an empty grid; one of the grid
    names loads a deep copy of that named grid, so no two grid objects and no
    grid module share any part of it.
    """

    def __init__(self, gridtype="empty"):
        self.default_param_grid = {}
        if gridtype == "empty":
            self.default_param_grid = {}
            return
        for name, module_name in _GRID_MODULES:
            if gridtype == name:
                self.default_param_grid = copy.deepcopy(_load_param_grid(module_name))
                return
        LOGGER.error(_WRONG_GRIDTYPE)

    def get_param(self, key):
        """The candidates stored under ``key``; a new empty dictionary when it is absent."""
        if key in self.default_param_grid:
            return self.default_param_grid[key]
        return {}

    def get_param_grid(self):
        """The grid dictionary itself (changes to it change the grid)."""
        return self.default_param_grid

    def set_param(self, key, value):
        self.default_param_grid[key] = value

    def set_param_grid(self, key_value_dict):
        """Replace the grid by a new dictionary holding the items of ``key_value_dict``."""
        self.default_param_grid = {}
        self.default_param_grid.update(key_value_dict)

    def __str__(self):
        return type(self).__name__ + "(Parameters=" + str(self.default_param_grid) + ")"

    def __repr__(self):
        return self.__str__()
