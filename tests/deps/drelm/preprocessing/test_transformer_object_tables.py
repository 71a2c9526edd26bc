"""Column transformers on tables of generic object type (numbers beside a text column)."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.preprocessing.transformer import (
    Anscombe, Fisher, Log, MeanDivision, MeanDivisionLog, MeanSubtraction, MeanSubtractionLog, Reciprocal, Sqrt)

NUMBERS = np.array([[0.5, 2.0, 0.1], [3.0, 4.0, -0.4], [1.5, 0.25, 0.3], [7.0, 9.5, 0.9]])


def _object_table():
    """The numbers as an object table with a text column appended (never transformed)."""
    table = np.empty((4, 4), dtype=object)
    table[:, :3] = NUMBERS
    table[:, 3] = ["2020-01-0%d" % d for d in range(1, 5)]
    return table


@pytest.mark.parametrize("cls", [Log, Sqrt, Reciprocal, Anscombe, Fisher, MeanDivision, MeanSubtraction,
                                 MeanDivisionLog, MeanSubtractionLog])
def test_object_tables_give_the_numeric_results_in_object_form(cls):
    table = _object_table()
    given = table.copy()
    ours = cls(feature_columns=[0, 2], target_columns=[1]).fit(table)
    reference = cls(feature_columns=[0, 2], target_columns=[1]).fit(NUMBERS)

    out = ours.transform(table)
    assert out.dtype == object and out is not table
    np.testing.assert_array_equal(out[:, :3].astype(np.float64), reference.transform(NUMBERS))
    assert list(out[:, 3]) == list(table[:, 3])
    assert all(type(v) is float for v in out[:, :3].ravel())
    assert (table == given).all()

    predictions = NUMBERS[:, 1:2].astype(object)
    back = ours.inverse_transform(predictions)
    assert back.dtype == object and back.shape == (4, 1)
    np.testing.assert_array_equal(back.astype(np.float64), reference.inverse_transform(NUMBERS[:, 1:2]))
