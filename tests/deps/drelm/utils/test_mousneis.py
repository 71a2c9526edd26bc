"""Feature-calculator groups, descriptions, parameter grids and the chunked-extraction decorator."""
from inspect import getmembers, isfunction

import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (
    CALCULATOR_DESCRIPTIONS,
    ComprehensiveFCParameters,
)
from divevi_ro_zera.deps.drelm.utils import mousneis

GROUPS = ["EXPENSIVE_FEATURES", "ENTROPY_FEATUES", "CWT_FEATURES", "QUANTILE_FEATURES", "FFT_FEATURES",
          "STATISTICAL_FEATURES"]


def test_tables():
    assert mousneis.extractors_list == getmembers(functions, isfunction)
    assert len(mousneis.AVOID_FUNC) == 11
    names = [name for name, _ in mousneis.extractors_list if name not in mousneis.AVOID_FUNC]
    assert list(mousneis.FEATURE_CALC_MAPPER) == names
    assert mousneis.FEATURE_CALC_MAPPER["mean"] is functions.mean
    sizes = [len(getattr(mousneis, g)) for g in GROUPS]
    assert sizes == [2, 3, 2, 3, 2, 52]
    every = [name for g in GROUPS for name in getattr(mousneis, g)]
    assert len(set(every)) == 64
    assert len([name for name in every if not hasattr(functions, name)]) == 23


def test_descriptions():
    table = mousneis.get_feature_calc_mapper()
    assert list(table) == sorted(table)
    assert set(dir(functions)) <= set(table)
    assert table["kurtosis"] == "    Computes kurtosis of distribution in an array."
    assert table["autocor_length"] == "    Computes auto correlation length."
    assert table["abs_energy"] == "    Computes absolute energy."
    assert table["_fft_aggregated"] == ""          # a documentation text of one line
    # the extractor's own calculators are described too, in the same form
    assert table["standard_deviation"] == "    " + CALCULATOR_DESCRIPTIONS["standard_deviation"]
    every = [name for g in GROUPS for name in getattr(mousneis, g)]
    assert all(table[name].startswith("    ") and len(table[name]) > 4 for name in every)


def test_descriptions_need_every_documentation_text(monkeypatch):
    monkeypatch.setattr(functions, "undocumented", lambda x: x, raising=False)
    functions.undocumented.__doc__ = None
    with pytest.raises(AttributeError):
        mousneis.get_feature_calc_mapper()


@pytest.mark.parametrize("feature_set, expected", [
    ([], []),
    (mousneis.FFT_FEATURES, ["fft_coefficient", "fft_aggregated"]),
    (["mean", "not_a_calculator", "length"], [k for k in ComprehensiveFCParameters() if k in ("mean", "length")]),
    ("mean_abs_change", ["mean_abs_change", "mean"]),   # substrings of a text
])
def test_generate_param_grid(feature_set, expected):
    grid = mousneis.generate_param_grid(feature_set)
    assert sorted(grid) == sorted(expected)
    order = list(ComprehensiveFCParameters())
    assert list(grid) == sorted(grid, key=order.index)
    assert all(grid[k] == ComprehensiveFCParameters()[k] for k in grid)


@pytest.mark.parametrize("fc_params, expected", [
    ({}, []),
    ({"mean": None, "autocorrelation": [{"lag": 0}, {"lag": 1}]},
     [{"mean": None}, {"autocorrelation": [{"lag": 0}]}, {"autocorrelation": [{"lag": 1}]}]),
    ({"a": [], "b": (1, 2), "c": {"x": 1}}, [{"b": (1, 2)}, {"c": {"x": 1}}]),
])
def test_breakdown_tsfresh_params(fc_params, expected):
    assert mousneis.breakdown_tsfresh_params(fc_params) == expected


def test_breakdown_needs_a_mapping():
    with pytest.raises(AttributeError):
        mousneis.breakdown_tsfresh_params(None)


class Extraction:
    """An object with the four attributes the decorator reads, and a method it decorates."""

    def __init__(self, fc_params, chunked, tmp_path=None, failing=()):
        self.fc_params = fc_params
        self.intermediate_feature_extraction = chunked
        self.result_file_name = tmp_path and tmp_path / "result.csv"
        self.time_file_name = tmp_path and tmp_path / "time.csv"
        self.failing = failing
        self.calls = []

    @mousneis.split_params_and_execute
    def extract(self, rows, fc_params=None, scale=1):
        """Feature columns of the rows."""
        self.calls.append(fc_params)
        (name, settings), = fc_params.items() if len(fc_params) == 1 else [(None, None)]
        if name in self.failing or (settings and settings[0] in self.failing):
            raise RuntimeError("calculator failed")
        if len(fc_params) != 1:
            return pd.DataFrame({k: [scale] * rows for k in fc_params})
        label = name if not settings else f"{name}_{settings[0]['lag']}"
        return pd.DataFrame({label: [scale * len(self.calls)] * rows})


SETTINGS = {"mean": None, "autocorrelation": [{"lag": 0}, {"lag": 1}]}


def test_plain_mode_runs_once_with_the_objects_settings():
    owner = Extraction(SETTINGS, chunked=False)
    kwargs = {"fc_params": "ignored", "scale": 3}
    out = owner.extract(2, **kwargs)
    assert owner.calls == [SETTINGS] and kwargs == {"fc_params": "ignored", "scale": 3}
    assert list(out.columns) == ["mean", "autocorrelation"] and list(out["mean"]) == [3, 3]
    assert Extraction.extract.__name__ == "extract" and Extraction.extract.__doc__ == "Feature columns of the rows."
    assert Extraction.extract.__wrapped__.__name__ == "extract"


def test_chunked_mode_joins_pieces_and_writes_after_each(tmp_path):
    owner = Extraction(SETTINGS, chunked=True, tmp_path=tmp_path)
    out = owner.extract(2, fc_params=None)
    assert owner.calls == mousneis.breakdown_tsfresh_params(SETTINGS)
    assert list(out.columns) == ["mean", "autocorrelation_0", "autocorrelation_1"]
    assert list(out.iloc[0]) == [1, 2, 3]
    pd.testing.assert_frame_equal(pd.read_csv(owner.result_file_name, index_col=0), out)
    timing = pd.read_csv(owner.time_file_name, index_col=0)
    assert list(timing.columns) == ["param", "time", "num_features_added"]
    assert list(timing.index) == [0, 1, 2] and list(timing["num_features_added"]) == [1, 1, 1]
    assert (timing["time"] >= 0).all()


def test_a_failing_piece_is_recorded_and_skipped(tmp_path):
    owner = Extraction(SETTINGS, chunked=True, tmp_path=tmp_path, failing=({"lag": 0},))
    out = owner.extract(1, fc_params=None)
    assert list(out.columns) == ["mean", "autocorrelation_1"] and len(owner.calls) == 3
    timing = pd.read_csv(owner.time_file_name, index_col=0)
    assert list(timing["time"])[1] == -1 and list(timing["num_features_added"]) == [1, 0, 1]


def test_a_failing_first_piece_leaves_the_result_to_the_next(tmp_path):
    owner = Extraction(SETTINGS, chunked=True, tmp_path=tmp_path, failing=("mean",))
    out = owner.extract(1, fc_params=None)
    assert list(out.columns) == ["autocorrelation_0", "autocorrelation_1"]
    assert list(pd.read_csv(owner.time_file_name, index_col=0)["num_features_added"]) == [0, 1, 1]
    all_fail = Extraction({"mean": None}, chunked=True, tmp_path=tmp_path / "x", failing=("mean",))
    (tmp_path / "x").mkdir()
    assert all_fail.extract(1, fc_params=None) is None
    assert not all_fail.result_file_name.exists() and all_fail.time_file_name.exists()


def test_chunked_mode_without_settings_does_nothing(tmp_path):
    owner = Extraction({}, chunked=True, tmp_path=tmp_path)
    assert owner.extract(1) is None          # no piece, so the missing keyword is never looked for
    assert owner.calls == [] and not list(tmp_path.iterdir())


@pytest.mark.parametrize("chunked", [False, True])
def test_the_keyword_is_required(chunked):
    owner = Extraction({"mean": None}, chunked=chunked)
    with pytest.raises(KeyError, match="fc_params"):
        owner.extract(1)
    assert owner.calls == []


def test_an_interrupt_is_not_swallowed(tmp_path):
    def stop(self, fc_params=None):
        raise KeyboardInterrupt

    owner = Extraction(SETTINGS, chunked=True, tmp_path=tmp_path)
    with pytest.raises(KeyboardInterrupt):
        mousneis.split_params_and_execute(stop)(owner, fc_params=None)
    with pytest.raises(IndexError):
        mousneis.split_params_and_execute(stop)(fc_params=None)
