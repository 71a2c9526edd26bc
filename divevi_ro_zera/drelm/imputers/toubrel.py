"""Flatten imputers with an iterative or a nearest-neighbour model imputer.

Both start from a ``PreMLImputer`` base imputer. Their default imputer objects are made once,
when the class is defined, and handed unchanged to every instance built without them;
``FlattenImputer`` fits clones, so the shared objects are never fitted.
"""
import numpy as np

from divevi_ro_zera.drelm.imputers.base import TSImputer, FlattenImputer  # noqa: F401
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from divevi_ro_zera.drelm.imputers.interpolators import PreMLImputer
from sklearn.impute import KNNImputer
from divevi_ro_zera.drelm.imputers.siglaer import ExtendedIterativeImputer

__all__ = ["FlattenIterativeImputer", "FlattenKNNImputer"]

_PARAMETERS = """

    Parameters:
    time_column (int): index of the time column; -1 when there is none
    missing_values (obj): the value that marks a missing cell
    enable_fillna (boolean): fill the remaining gaps backward and forward
    order (int): the lookback window
    base_imputer (obj): the base imputer object
    model_imputer (obj): the model imputer object
    """


class FlattenIterativeImputer(FlattenImputer):
    __doc__ = "Flatten Iterative Imputer." + _PARAMETERS

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=PreMLImputer(), model_imputer=ExtendedIterativeImputer(random_state=1)):
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
                         order=order, base_imputer=base_imputer, model_imputer=model_imputer)


class FlattenKNNImputer(FlattenImputer):
    __doc__ = "Flatten KNNImputer." + _PARAMETERS

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=-1,
                 base_imputer=PreMLImputer(), model_imputer=KNNImputer()):
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
                         order=order, base_imputer=base_imputer, model_imputer=model_imputer)
