"""Pickled state and model copies of the engine forecaster; accuracy against statsmodels."""
import pickle
import subprocess
import sys

import numpy as np
import pytest
import statsmodels.api as sm
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from divevi_ro_zera.morlix import prugril
from divevi_ro_zera.morlix.prugril import MorlixForecaster


def fitted(algorithm="hw", n=100, targets=1, **kw):
    rng = np.random.default_rng(2)
    X = 20 + np.sin(np.arange(n)[:, None] * 2 * np.pi / 12 + np.arange(targets)) * 3 + rng.normal(0, 0.2, (n, targets))
    return X, MorlixForecaster(algorithm=algorithm, **kw).fit(X)


def test_state_of_an_unfitted_forecaster():
    f = MorlixForecaster(samples_per_season=4)
    state = f.__getstate__()
    assert state["model_dumps"] == [] and state["mxts_context"] is None and state["model"] == []
    g = pickle.loads(pickle.dumps(f))
    assert g.model == [] and g.mxts_context is None and g.all_args == f.all_args
    assert g.get_params() == f.get_params()


def test_state_holds_one_dump_per_model_and_reads_back_from_the_dumps():
    X, f = fitted(targets=3)
    state = f.__getstate__()
    assert len(state["model_dumps"]) == 3 and f.model_dumps is state["model_dumps"]
    assert len(f.__getstate__()["model_dumps"]) == 3
    other = MorlixForecaster().fit(X[:50, :1] + 100).model[0]
    state["model"] = [other, other, other]
    g = MorlixForecaster.__new__(MorlixForecaster)
    g.__setstate__(dict(state))
    assert [m.last_time_updated for m in g.model] == [99, 99, 99]
    assert np.array_equal(g.predict(), f.predict())


def test_missing_attributes_of_older_states():
    _, f = fitted()
    state = f.__getstate__()
    for name in ("is_exogenous_pipeline_", "feature_column_indices", "difference_all_data", "diff_eta",
                 "disable_difference", "_given_args"):
        del state[name]
    g = MorlixForecaster.__new__(MorlixForecaster)
    g.__setstate__(state)
    assert (g.is_exogenous_pipeline_, g.feature_column_indices, g.difference_all_data, g.diff_eta,
            g.disable_difference) == (False, [], True, True, False)
    assert g.get_params()["algorithm"] == "hw"
    kept = f.__getstate__()
    g = MorlixForecaster.__new__(MorlixForecaster)
    g.__setstate__(kept)
    assert g.feature_column_indices == -1 and g.difference_all_data is True
    del kept["model_dumps"]
    g = MorlixForecaster.__new__(MorlixForecaster)
    with pytest.raises(AttributeError):
        g.__setstate__(kept)
    assert g.model == []


def test_model_copies(capsys, monkeypatch):
    for empty in ([], None):
        f = MorlixForecaster()
        f.model = empty
        assert f.get_models_copy() is None and f.get_models_copy(True) is None
    assert capsys.readouterr().out == "No model defined\n" * 4
    _, f = fitted(targets=2)
    copies = f.get_models_copy()
    assert len(copies) == 2 and all(c is not m for c, m in zip(copies, f.model))
    before = f.model[0].forecast_at(101)
    copies[0].update_model(100, 50.0)
    assert f.model[0].forecast_at(101) == before and copies[0].forecast_at(101) != before
    f.model.append(object.__new__(type("Unpicklable", (), {"__reduce__": lambda self: 1 / 0})))
    loads = []
    monkeypatch.setattr(prugril.pickle, "loads", lambda b: loads.append(b))
    assert f.get_models_copy() is None and loads == []
    assert capsys.readouterr().out == "Model Copy failed\n"


@pytest.mark.parametrize("algorithm", ["hw", "arimax"])
def test_pickled_forecaster_forecasts_alike_in_a_new_process(tmp_path, algorithm):
    rng = np.random.default_rng(5)
    driver = rng.normal(size=120)
    X = np.column_stack([20 + np.sin(np.arange(120) / 2) + driver, driver])
    f = MorlixForecaster(algorithm=algorithm, target_column_indices=[0], feature_column_indices=[0, 1],
                         prediction_horizon=4).fit(X[:100])
    expected = f.predict(X[100:110])
    path = tmp_path / "forecaster.pkl"
    path.write_bytes(pickle.dumps(f))
    np.save(tmp_path / "history.npy", X[100:110])
    script = ("import pickle, sys, numpy as np\n"
              "f = pickle.loads(open(sys.argv[1], 'rb').read())\n"
              "np.save(sys.argv[2], f.predict(np.load(sys.argv[3])))\n")
    out = tmp_path / "out.npy"
    subprocess.run([sys.executable, "-c", script, str(path), str(out), str(tmp_path / "history.npy")], check=True)
    assert np.array_equal(np.load(out), expected)


def test_holt_winters_preset_against_statsmodels_on_co2():
    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()
    train, test = co2[:-52], co2[-52:]
    preset = MorlixForecaster.get_estimators(prediction_horizon=52)[0].fit(train.reshape(-1, 1))
    ours = np.mean(np.abs(preset.predict()[:, 0] - test))
    reference = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=52).fit()
    theirs = np.mean(np.abs(reference.forecast(52) - test))
    assert ours <= 1.25 * theirs
