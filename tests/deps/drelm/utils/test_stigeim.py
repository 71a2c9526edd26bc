"""The interpolating-imputer stage table and the imputers' second import path."""
import math

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.imputation import interpolators as alias
from divevi_ro_zera.deps.drelm.utils import stigeim
from divevi_ro_zera.drelm.imputers import interpolators

from stage_table_checks import Row, check_table, shares_nothing

WRITTEN = [("akimaimputer", "AkimaImputer", "akima"), ("barycentricimputer", "BaryCentricImputer", "barycentric"),
           ("cubicimputer", "CubicImputer", "cubic"), ("quadraticimputer", "QuadraticImputer", "quadratic"),
           ("linearimputer", "LinearImputer", "linear"), ("polynomialimputer", "PolynomialImputer", "polynomial"),
           ("splineImputer", "SplineImputer", "spline")]


def test_the_alias_path_holds_the_very_classes():
    for _, class_name, _ in WRITTEN:
        assert getattr(alias, class_name) is getattr(interpolators, class_name)
        assert getattr(stigeim, class_name) is getattr(interpolators, class_name)
    assert sorted(alias.__all__) == sorted(class_name for _, class_name, _ in WRITTEN)


def test_table_as_written_new_at_every_call():
    table = stigeim.get_timeseries_imputers_dag()
    check_table(table, [[Row(name, getattr(interpolators, class_name)) for name, class_name, _ in WRITTEN]])
    for (name, imputer), (_, _, method) in zip(table[0], WRITTEN):
        params = imputer.get_params()
        assert params["time_column"] == -1 and math.isnan(params["missing_values"]) and params["enable_fillna"] is True
        assert params.get("order", 1) == 1 and ("order" in params) == (method in ("polynomial", "spline"))
        assert imputer.method == method
    assert shares_nothing(table, stigeim.get_timeseries_imputers_dag())
    with pytest.raises(TypeError):
        stigeim.get_timeseries_imputers_dag(1)
    with pytest.raises(TypeError):
        stigeim.get_timeseries_imputers_dag(order=2)


def test_every_row_fills_a_gap_as_pandas_interpolates():
    t = np.arange(12, dtype=float)
    frame = pd.DataFrame({"a": np.sin(t / 3), "b": 0.5 * t})
    frame.iloc[[4, 5, 9], 0] = np.nan
    for name, imputer in stigeim.get_timeseries_imputers_dag()[0]:
        filled = np.asarray(imputer.fit(frame).transform(frame), dtype=float)
        kwargs = {"order": 1} if imputer.method in ("polynomial", "spline") else {}
        expected = frame.interpolate(method=imputer.method, **kwargs).to_numpy()
        np.testing.assert_allclose(filled, expected, err_msg=name)
