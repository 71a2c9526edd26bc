"""Forecasting blocks: the engine forecaster blocks and the trend-residual forecaster blocks."""
import sys

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_core.data_model.streams.drekrol import DataStream
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting import arima, base, bats, dubaes, geitrer, glaran, skivam
from divevi_ro_zera.deps.brevane_ts.data_model import MultiTimeSeries
from divevi_ro_zera.deps.drelm.time_series.models import Plasnas as plasnas_module
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.utils.messages.messages import Messages

NOT_SET = "internal timeseries must be set by the block extending sklearn mixins"


@pytest.fixture
def seasonal():
    t = np.arange(60, dtype=float)
    return (10 + 0.1 * t + np.sin(2 * np.pi * t / 6)).reshape(-1, 1)


def data_model(array, keys=None):
    frame = pd.DataFrame(array, columns=[f"v{i}" for i in range(array.shape[1])])
    frame["ts"] = np.arange(len(frame))
    if keys is not None:
        frame["id"] = keys
    return MultiTimeSeries(frame, key_column="id" if keys is not None else None, timestamp_column="ts",
                           value_columns=[c for c in frame.columns if c.startswith("v")])


@pytest.mark.parametrize("cls, block_id, name, first_doc_line", [
    (geitrer.HWMultiplicative, "99f002b3-9a6d-4fbf-b89f-be276d239hwm", "HWMultiplicative Forecasters",
     "Forecaster block implementation that wraps"),
    (bats.BATS, "99f002b3-9a6d-4fbf-b89f-be276d2399sy", "BATS Forecasters", "Forecaster block implementation that wraps"),
    (arima.ARIMA, "99f002b3-9a6d-4fbf-b89f-be276d2arima", "ARIMA Forecasters",
     "Forecasting block implementation that wraps ARIMA model from sklearn based Quenlo-TS forecasters."),
    (skivam.HWAdditive, "99f002b3-9a6d-4fbf-b89f-be276d2399hw", "HWAdditive Forecasters",
     "Forecaster block implementation that wraps"),
    (glaran.StatisticalForecaster, "99f002b3-9a6d-4fbf-b89f-be276d2364sy", "Forecasters",
     "Forecaster block implementation that wraps MorlixForecaster from sklearn based Quenlo-TS forecasters."),
    (dubaes.Plasnas, "99f002b3-9a6d-4fbf-b89f-be276d2364be",
     "Trend-to-Residual Multi-Step Multi-Variate Singal Predictor.", "Forecaster block implementation that wraps"),
    (dubaes.Grebou, "99f002b3-9a6d-4fbf-b89f-be236d2364bf", "Trend-to-Residual Multi-Step Singal Predictor.",
     "Forecaster block implementation that wraps"),
])
def test_registration(cls, block_id, name, first_doc_line):
    assert MODULE_REGISTRY[block_id] is cls and cls.MODULE_NAME == name and cls.MODULE_VERSION == "0.0.1"
    assert cls.__doc__ == sys.modules[cls.__module__].__doc__
    assert cls.__doc__.startswith("\n" + first_doc_line + "\n") and cls.__doc__.endswith("\n")
    assert cls.__mro__[1] is base.ForecasterBase


@pytest.mark.parametrize("cls, kwargs, algorithm, algorithm_type", [
    (geitrer.HWMultiplicative, dict(algorithm="arima", algorithm_type="additive"), "hw", "multiplicative"),
    (skivam.HWAdditive, dict(algorithm_type="multiplicative"), "hw", "multiplicative"),
    (skivam.HWAdditive, {}, "hw", "additive"),
    (bats.BATS, dict(algorithm_type="multiplicative"), "bats", "multiplicative"),
    (arima.ARIMA, dict(algorithm="hw"), "arima", "additive"),
    (glaran.StatisticalForecaster, {}, "hw", "additive"),
    (glaran.StatisticalForecaster, dict(algorithm="bats"), "bats", "additive"),
])
def test_fixed_and_free_algorithms(cls, kwargs, algorithm, algorithm_type):
    forecaster = cls(**kwargs)._wrapped_model
    assert isinstance(forecaster, MorlixForecaster)
    assert (forecaster.algorithm, forecaster.algorithm_type) == (algorithm, algorithm_type)


def test_ready_forecaster_and_train_keep_their_algorithms(seasonal):
    ready = MorlixForecaster(algorithm="bats")
    assert arima.ARIMA(model=ready)._wrapped_model is ready
    trained = bats.BATS.train(seasonal, algorithm="hw", prediction_horizon=2)
    assert trained._wrapped_model.algorithm == "bats" and trained._wrapped_model.prediction_horizon == 2
    with pytest.raises(TypeError):
        arima.ARIMA("hw")


def test_forecast_on_an_array_equals_the_bare_forecaster(seasonal):
    block = skivam.HWAdditive(prediction_horizon=3).fit(seasonal)
    bare = MorlixForecaster(algorithm="hw", prediction_horizon=3).fit(seasonal)
    np.testing.assert_allclose(block.run(seasonal), bare.predict(seasonal))
    np.testing.assert_allclose(block.predict(seasonal), bare.predict(seasonal))


@pytest.mark.parametrize("block, bare", [
    (lambda: skivam.HWAdditive(samples_per_season=6, prediction_horizon=3),
     lambda: MorlixForecaster(algorithm="hw", samples_per_season=6, prediction_horizon=3)),
    (lambda: geitrer.HWMultiplicative(samples_per_season=6, prediction_horizon=3),
     lambda: MorlixForecaster(algorithm="hw", algorithm_type="multiplicative", samples_per_season=6,
                              prediction_horizon=3)),
    (lambda: arima.ARIMA(prediction_horizon=3), lambda: MorlixForecaster(algorithm="arima", prediction_horizon=3)),
    (lambda: bats.BATS(prediction_horizon=3), lambda: MorlixForecaster(algorithm="bats", prediction_horizon=3)),
    (lambda: glaran.StatisticalForecaster(algorithm="arima", prediction_horizon=2),
     lambda: MorlixForecaster(algorithm="arima", prediction_horizon=2)),
    (lambda: dubaes.Plasnas(pred_win=3), lambda: plasnas_module.Plasnas(pred_win=3)),
    (lambda: dubaes.Grebou(pred_win=3, target_columns=[0]), lambda: plasnas_module.Grebou(pred_win=3,
                                                                                         target_columns=[0])),
], ids=["HWAdditive", "HWMultiplicative", "ARIMA", "BATS", "StatisticalForecaster", "Plasnas", "Grebou"])
def test_predict_none_forecasts_from_the_end_of_training(seasonal, block, bare):
    fitted, reference = block().fit(seasonal), bare().fit(seasonal)
    expected = np.asarray(reference.predict(None), dtype=float)
    assert expected.size and np.isfinite(expected).all()
    np.testing.assert_allclose(np.asarray(fitted.predict(None), dtype=float), expected, rtol=1e-12)
    np.testing.assert_allclose(np.asarray(fitted.run(None), dtype=float), expected, rtol=1e-12)


@pytest.mark.parametrize("X, shown", [
    ("abc", "str 'abc'"), (5, "int 5"), ({"a": 1}, "dict {'a': 1}"), ([1.0, 2.0], "list [1.0, 2.0]"),
    ([(0, 1.0), (1, 2.0, 3.0)], "list [(0, 1.0), (1, 2.0, 3.0)]"), ([], "list []"),
])
def test_input_of_no_series_form_is_refused_naming_the_accepted_inputs(seasonal, X, shown):
    block = skivam.HWAdditive(prediction_horizon=3).fit(seasonal)
    with pytest.raises(TypeError) as info:
        block.predict(X)
    text = str(info.value)
    assert isinstance(info.value, ValueError) and text.startswith("cannot read a time series from " + shown)
    assert "give a pandas DataFrame, a Spark DataFrame, a two-dimensional numpy array" in text
    assert text.endswith("; HWAdditive.predict also takes a numpy array and None, each handed on as it is")
    with pytest.raises(TypeError, match=r"^cannot read a time series from None: .*; HWAdditive\.fit also takes "
                                        r"a numpy array, handed on as it is$"):
        skivam.HWAdditive().fit(None)


def test_unknown_algorithm_fails_at_fit(seasonal):
    block = glaran.StatisticalForecaster(algorithm="no-such")
    with pytest.raises(ValueError) as info:
        block.fit(seasonal)
    assert str(info.value) == Messages.get_message(message_id="DIVEVIROZERA0004E")


@pytest.mark.parametrize("cls", [geitrer.HWMultiplicative, bats.BATS, arima.ARIMA, skivam.HWAdditive,
                                 glaran.StatisticalForecaster, dubaes.Grebou])
def test_data_model_series_need_a_declared_shape(seasonal, cls):
    with pytest.raises(ValueError, match=NOT_SET):
        cls().fit(data_model(seasonal))


class TestTrendResidualTrain:
    @pytest.fixture
    def fits(self, monkeypatch):
        seen = []

        def fit(self, X, y=None):
            seen.append((self.get_params(), X))
            return self

        monkeypatch.setattr(plasnas_module.Plasnas, "fit", fit)
        return seen

    def test_defaults_replace_the_forecaster_defaults(self, seasonal, fits):
        block = dubaes.Plasnas.train(seasonal)
        assert isinstance(block, dubaes.Plasnas)
        params, X = fits[0]
        assert X is seasonal
        assert {k: params[k] for k in ("time_column", "feature_columns", "target_columns", "trend", "residual",
                                       "lookback_win", "pred_win", "n_jobs")} == dict(
            time_column=None, feature_columns=None, target_columns=None, trend="Linear", residual="Linear",
            lookback_win="auto", pred_win=12, n_jobs=plasnas_module.Plasnas(n_jobs=-1).n_jobs)

    def test_column_lists_and_unchecked_horizon(self, seasonal, fits):
        block = dubaes.Plasnas.train(seasonal, feature_columns=[],
                                     target_columns=DataStream.from_iterable(["a", "b"]), pred_win="12")
        params = block.get_params()
        assert params["feature_columns"] is None and params["target_columns"] == ["a", "b"]
        assert params["pred_win"] == "12"

        class Sub(dubaes.Plasnas):
            pass

        assert type(Sub.train(seasonal)) is Sub

    @pytest.mark.parametrize("kwargs, named, got", [
        (dict(lookback_win=24), "lookback_win", "int"),
        (dict(time_column=0, trend=1), "time_column", "int"),
        (dict(residual=b"Linear"), "residual", "bytes"),
    ])
    def test_text_settings_are_checked_before_construction(self, seasonal, fits, kwargs, named, got):
        message = f"Argument '{named}' has incorrect type (expected str, got {got})"
        with pytest.raises(TypeError) as info:
            dubaes.Plasnas.train(seasonal, **kwargs)
        assert str(info.value) == message and fits == []
        dubaes.Plasnas.train(seasonal, lookback_win="auto", time_column=None)

    def test_data_model_series(self, seasonal, fits):
        two = np.hstack([seasonal, seasonal * 2])
        dubaes.Plasnas.train(data_model(two), time_column="ts", target_columns=["v1"], feature_columns=["v0"])
        params, X = fits[0]
        assert isinstance(X, np.ndarray)
        assert params["target_columns"] == [2] and params["feature_columns"] == [1] and params["time_column"] == 0
        with pytest.raises(ValueError, match="do not contain all columns"):
            dubaes.Plasnas.train(data_model(two))
        with pytest.raises(ValueError, match="cannot provide a multi-time-series"):
            dubaes.Plasnas.train(data_model(two, keys=["x"] * 30 + ["y"] * 30), target_columns=["v1"],
                                 feature_columns=["v0"])


def test_trend_residual_blocks_forecast_like_their_bare_forecasters(seasonal):
    block = dubaes.Plasnas(pred_win=3).fit(seasonal)
    bare = plasnas_module.Plasnas(pred_win=3).fit(seasonal)
    np.testing.assert_allclose(block.run(seasonal), bare.predict(seasonal))
    single = dubaes.Grebou(pred_win=3, target_columns=[0]).fit(seasonal)
    bare_single = plasnas_module.Grebou(pred_win=3, target_columns=[0]).fit(seasonal)
    np.testing.assert_allclose(single.predict(seasonal), bare_single.predict(seasonal))


def test_package_exports_the_trend_residual_blocks():
    import divevi_ro_zera.deps.brevane_ts.blocks.forecasting as package
    assert package.Plasnas is dubaes.Plasnas and package.Grebou is dubaes.Grebou
