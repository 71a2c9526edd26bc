"""Engine name tables and the save-file names of engine models."""
import pytest

from divevi_ro_zera.utils import morlix
from divevi_ro_zera.utils.morlix import Accessors, Forecasters, Interpolators, Transforms

TABLES = [
    (Transforms, "_morlix_transform", ["difference", "fill_na", "shift", "awgn_noise", "mwgn_noise", "z_score"]),
    (Forecasters, "_morlix_forecasters", ["bats", "arima", "arma", "hw", "autoforecaster"]),
    (Interpolators, "_morlix_interpolators", ["linear", "cubic", "nearest", "prev", "next", "fill"]),
]


@pytest.mark.parametrize("table, decorator, names", TABLES)
def test_each_constant_is_its_own_name_and_the_decorator_calls_its_argument(table, decorator, names):
    members = [k for k in vars(table) if not k.startswith("__")]
    assert members == [decorator] + names                    # only strings and the decorator, in order
    assert all(getattr(table, name) == name for name in names)
    assert getattr(table, decorator)(lambda: 42) == 42        # a plain function attribute


def test_module_text_and_order():
    assert morlix.__doc__ == "Available transforms, interpolators and forecasters."
    classes = [k for k, v in vars(morlix).items() if isinstance(v, type)]
    assert classes == ["Transforms", "Forecasters", "Interpolators", "Accessors"]


@pytest.mark.parametrize("file_name, expected", [
    ("model.pkl", "model_KORVENTA.pkl"),
    ("model.pickle", "model_KORVENTA.pickle"),
    ("my.model.pkl", "my.model_KORVENTA.pkl"),
    ("data.pickle.pkl", "data_KORVENTA.pkl"),
    ("runs.pkl.d/model.pkl", "runs.d/model_KORVENTA.pkl"),
    ("Model.PKL", "Model.PKL_KORVENTA.PKL"),
    ("model", "model_KORVENTA"),
    ("model.json", "model.json_KORVENTA"),
    ("", "_KORVENTA"),
])
def test_save_file_names(file_name, expected):
    assert Accessors.make_morlix_save_filename(file_name) == expected
    assert Accessors.make_morlix_save_filename(file_name=file_name) == expected


def test_save_file_mark_is_read_from_the_base_class_and_names_must_be_text():
    class Marked(Accessors):
        MORLIX_FILENAME_APPEND = "_OTHER"

    assert Marked.make_morlix_save_filename("m.pkl") == "m_KORVENTA.pkl"
    with pytest.raises(AttributeError):
        Accessors.make_morlix_save_filename(3)
