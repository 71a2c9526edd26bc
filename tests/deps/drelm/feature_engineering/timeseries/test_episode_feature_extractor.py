"""The episode feature extractor: its table in and out, feature names, comprehensive settings,
chunked mode, estimator protocol and errors."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.feature_selection import SelectKBest, f_classif
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier

import divevi_ro_zera.deps.drelm as drelm
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (
    ComprehensiveFCParameters,
    TSFreshFeatureExtractor,
)
from divevi_ro_zera.deps.drelm.utils import mousneis
from divevi_ro_zera.deps.drelm.utils.bukoux import get_config_from_string

from episode_reference import reference


def episodes(n=6, seed=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"id": [f"e{i}" for i in range(n)],
                         "value": [rng.normal(size=20 + 5 * i) for i in range(n)]},
                        index=range(100, 100 + n))


def test_comprehensive_settings_cover_the_groups_in_a_fixed_order():
    settings = ComprehensiveFCParameters()
    groups = (mousneis.EXPENSIVE_FEATURES + mousneis.ENTROPY_FEATUES + mousneis.CWT_FEATURES
              + mousneis.QUANTILE_FEATURES + mousneis.FFT_FEATURES + mousneis.STATISTICAL_FEATURES)
    assert sorted(settings) == sorted(groups) and len(settings) == 64
    assert list(settings) == list(ComprehensiveFCParameters())
    assert settings is not ComprehensiveFCParameters() and isinstance(settings, dict)
    assert settings["autocorrelation"] == [{"lag": lag} for lag in range(10)]
    assert len(settings["change_quantiles"]) == 60 and len(settings["fft_coefficient"]) == 400


def test_transform_names_features_and_keeps_the_row_labels():
    X = episodes()
    fc = {"mean": None, "quantile": [{"q": 0.1}], "fft_coefficient": [{"coeff": 2, "attr": "abs"}],
          "cwt_coefficients": [{"widths": (2, 5), "coeff": 1, "w": 5}],
          "change_quantiles": [{"ql": 0.0, "qh": 0.8, "isabs": True, "f_agg": "var"}]}
    extractor = TSFreshFeatureExtractor(fc_params=fc)
    assert extractor.extracted_features_columns is None
    out = extractor.fit(X).transform(X)
    names = ["value__mean", "value__quantile__q_0.1", 'value__fft_coefficient__attr_"abs"__coeff_2',
             "value__cwt_coefficients__coeff_1__w_5__widths_(2, 5)",
             'value__change_quantiles__f_agg_"var"__isabs_True__qh_0.8__ql_0.0']
    assert list(out.columns) == names == extractor.extracted_features_columns
    assert list(out.index) == list(X.index)
    for name in names:   # every name reads back into its calculator and setting
        parts = name.split("__")
        setting = get_config_from_string(parts)
        expected = [reference(parts[1], x, setting) for x in X["value"]]
        np.testing.assert_allclose(out[name], expected, rtol=1e-9)


def test_episodes_may_be_lists_series_or_hold_missing_values():
    values = [1.0, 4.0, np.nan, 2.0, 8.0]
    X = pd.DataFrame({"id": [1, 2, 3, 4], "value": [values, pd.Series(values), np.array(values), []]})
    out = TSFreshFeatureExtractor(fc_params={"length": None, "maximum": None}).fit_transform(X)
    np.testing.assert_array_equal(out["value__length"], [4, 4, 4, 0])
    np.testing.assert_array_equal(out["value__maximum"], [8, 8, 8, np.nan])


def long_format(n_series=5, length=30):
    """The long format: one value per row, the ids repeated, rows in time order within each id."""
    t = np.tile(np.arange(length), n_series)
    ids = np.repeat(np.arange(n_series), length)
    return pd.DataFrame({"id": ids, "time": t, "value": np.sin(t / 7.0) * (1 + ids)})


@pytest.mark.parametrize("X, message", [
    (long_format(), r"the episode id 0 of column 'id' is on 30 rows, and 5 ids repeat: the table must hold one row "
                    r"per episode"),
    (pd.DataFrame({"id": [1, 2, 2], "value": [[1.0], [2.0], [3.0]]}), "the episode id 2 of column 'id' is on 2 rows"),
    (pd.DataFrame({"id": [1, 2, 3], "value": [1.5, None, 4.0]}),
     r"column 'value' holds single values \(1.5, ...\), not episodes"),
    (pd.DataFrame({"id": [1, 2], "value": ["abc", "de"]}), "column 'value' holds single values"),
])
def test_a_table_of_single_values_is_refused_naming_the_format(X, message):
    for call in (TSFreshFeatureExtractor(fc_params={"mean": None}).fit, TSFreshFeatureExtractor().transform):
        with pytest.raises(ValueError, match=message) as raised:
            call(X)
        assert "groupby('id', sort=False)['value'].apply(list).reset_index()" in str(raised.value)


def test_the_grouping_the_refusal_names_gives_one_row_per_series():
    long = long_format()
    episodes = long.groupby("id", sort=False)["value"].apply(list).reset_index()
    out = TSFreshFeatureExtractor(fc_params={"length": None, "mean": None}).fit_transform(episodes)
    np.testing.assert_array_equal(out["value__length"], [30] * 5)
    np.testing.assert_allclose(out["value__mean"], long.groupby("id")["value"].mean().to_numpy(), rtol=1e-12)


def test_missing_ids_and_a_single_value_among_episodes_are_taken_as_they_are():
    X = pd.DataFrame({"id": [np.nan, np.nan, 3], "value": [[1.0, 3.0], 4.0, [5.0, 6.0, 7.0]]})
    out = TSFreshFeatureExtractor(fc_params={"length": None, "mean": None}).fit_transform(X)
    np.testing.assert_array_equal(out["value__length"], [2, 1, 3])
    np.testing.assert_array_equal(out["value__mean"], [2.0, 4.0, 6.0])


@pytest.mark.parametrize("X", [
    pd.DataFrame({"id": [7], "value": [4.0]}),
    pd.DataFrame({"id": [1, 2, 3], "value": [[1.0, 3.0], 4.0, [5.0, 6.0, 7.0]]}),
    pd.DataFrame({"id": [1, 2], "value": [4.0, None]}),
])
def test_a_table_and_each_of_its_rows_are_read_alike(X):
    extractor = TSFreshFeatureExtractor(fc_params={"length": None, "mean": None, "maximum": None})
    whole = extractor.fit_transform(X)
    by_row = pd.concat([extractor.transform(X.iloc[[r]]) for r in range(len(X))])
    pd.testing.assert_frame_equal(by_row, whole)
    single = [r for r, cell in enumerate(X["value"]) if np.ndim(cell) == 0 and not pd.isna(cell)]
    assert (whole.iloc[single]["value__length"] == 1).all()


def test_missing_cells_stay_episodes_without_values():
    X = pd.DataFrame({"id": [1, 2, 3], "value": [[1.0, 3.0], None, np.nan]})
    out = TSFreshFeatureExtractor(fc_params={"length": None, "mean": None}).fit_transform(X)
    np.testing.assert_array_equal(out["value__length"], [2, 0, 0])
    np.testing.assert_array_equal(out["value__mean"], [2.0, np.nan, np.nan])


def test_default_settings_are_the_comprehensive_ones():
    X = episodes(2)
    extractor = TSFreshFeatureExtractor(episode_id="id", episode_data_column="value")
    out = extractor.fit_transform(X)
    assert extractor.fc_params is None
    assert out.shape == (2, sum(1 if v is None else len(v) for v in ComprehensiveFCParameters().values()))
    assert out.columns[0] == "value__variance_larger_than_standard_deviation"


def test_chunked_mode_writes_partial_results(tmp_path):
    X = episodes(3)
    fc = {"mean": None, "autocorrelation": [{"lag": 1}, {"lag": 2}]}
    extractor = TSFreshFeatureExtractor(fc_params=fc, intermediate_feature_extraction=True,
                                        result_file_name=tmp_path / "r.csv", time_file_name=tmp_path / "t.csv")
    out = extractor.fit_transform(X)
    plain = TSFreshFeatureExtractor(fc_params=fc).fit_transform(X)
    pd.testing.assert_frame_equal(out, plain)
    saved = pd.read_csv(tmp_path / "r.csv", index_col=0)
    np.testing.assert_allclose(saved.to_numpy(), plain.to_numpy())
    timing = pd.read_csv(tmp_path / "t.csv", index_col=0)
    assert list(timing["num_features_added"]) == [1, 1, 1]
    assert list(timing["param"]) == [str({"mean": None}), str({"autocorrelation": [{"lag": 1}]}),
                                     str({"autocorrelation": [{"lag": 2}]})]


def test_chunked_mode_skips_a_failing_setting(tmp_path):
    extractor = TSFreshFeatureExtractor(fc_params={"quantile": [{"q": 2.0}, {"q": 0.5}]},
                                        intermediate_feature_extraction=True,
                                        result_file_name=tmp_path / "r.csv", time_file_name=tmp_path / "t.csv")
    out = extractor.fit_transform(episodes(2))
    assert list(out.columns) == extractor.extracted_features_columns == ["value__quantile__q_0.5"]
    assert list(pd.read_csv(tmp_path / "t.csv")["time"])[0] == -1


def test_estimator_protocol():
    extractor = TSFreshFeatureExtractor(episode_id="k", episode_data_column="v", fc_params={"mean": None})
    assert clone(extractor).get_params() == extractor.get_params()
    X = pd.DataFrame({"k": [1, 2], "v": [[1.0, 2.0], [3.0, 5.0]]})
    fitted = pickle.loads(pickle.dumps(extractor.fit(X)))
    assert fitted.extracted_features_columns == ["v__mean"]
    np.testing.assert_array_equal(fitted.transform(X)["v__mean"], [1.5, 4.0])


def test_inside_a_scikit_learn_pipeline():
    rng = np.random.default_rng(2)
    y = np.arange(40) % 2
    X = pd.DataFrame({"id": range(40), "value": [rng.normal(size=50) * (1 + 2 * c) for c in y]})
    model = Pipeline([("features", TSFreshFeatureExtractor(fc_params={"standard_deviation": None, "mean": None})),
                      ("select", SelectKBest(f_classif, k=1)), ("tree", DecisionTreeClassifier(random_state=0))])
    assert model.fit(X, y).score(X, y) == 1.0


@pytest.mark.parametrize("X, extractor, message", [
    (np.zeros((2, 2)), TSFreshFeatureExtractor(), "expected a pandas DataFrame"),
    (pd.DataFrame({"id": [1]}), TSFreshFeatureExtractor(), "has no column 'value'"),
    (pd.DataFrame({"id": [1], "a__b": [[1.0]]}), TSFreshFeatureExtractor(episode_data_column="a__b"), "'__'"),
    (pd.DataFrame({"id": [1], "value": [[1.0]]}), TSFreshFeatureExtractor(fc_params={"nope": None}), "nope"),
])
def test_bad_input_is_refused(X, extractor, message):
    with pytest.raises(ValueError, match=message):
        extractor.fit_transform(X)


def test_reachable_from_the_package_object():
    assert (drelm.feature_engineering.timeseries.episode_feature_extractor.TSFreshFeatureExtractor
            is TSFreshFeatureExtractor)
    assert drelm.pipeline.vorour.DrelmPipeline.__module__ == "divevi_ro_zera.deps.drelm.pipeline.vorour"
    with pytest.raises(AttributeError, match="no attribute 'nothing_here'"):
        drelm.nothing_here
