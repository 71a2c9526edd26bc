"""Pipeline inspection across the forecaster families, and gzip-pickle persistence."""
import gzip
import logging
import os
import pickle
import subprocess
import sys
import types

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

import pivra.operators as ops
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou
from divevi_ro_zera.sklearn.gagum import QuenloTSPipeline
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.utils.score import Score


def windowed(**kw):
    kw = dict(dict(feature_columns=[0, 1], target_columns=[0], regressor=Ridge(), lookback_window=5,
                   prediction_horizon=3), **kw)
    return QuenloWindowTransformedTargetRegressor(**kw)


class ProductPipeline(Pipeline):
    """A scikit-learn pipeline subclass with its own columns and horizon, as the product pipeline has."""

    def __init__(self, steps, target_columns=None, prediction_horizon=1):
        super().__init__(steps)
        self.target_columns = target_columns
        self.prediction_horizon = prediction_horizon


def ns(**kw):
    return types.SimpleNamespace(**kw)


# --- final estimator -------------------------------------------------------------------

def test_final_estimator_unwraps_nested_pipelines():
    ridge = Ridge()
    assert Score.get_estimator(Pipeline([("s", StandardScaler()), ("p", Pipeline([("r", ridge)]))])) is ridge
    quenlo = QuenloTSPipeline([("windowedttr", windowed())])
    assert Score.get_estimator(quenlo) is quenlo
    assert Score.get_estimator(QuenloTSPipeline([("inner", quenlo)])) is quenlo
    assert Score.get_estimator(Pipeline([("q", quenlo)])) is quenlo
    assert Score.get_estimator(ProductPipeline([("q", QuenloTSPipeline([("inner", quenlo)]))])) is quenlo
    assert Score.get_estimator(ridge) is ridge
    with pytest.raises(IndexError):
        Score.get_estimator(Pipeline([]))


# --- getters -----------------------------------------------------------------------------

def test_windowed_regressor_in_a_time_series_pipeline():
    quenlo = QuenloTSPipeline([("windowedttr", windowed())])
    assert Score.get_lookback_win(quenlo) == 5
    assert Score.get_prediction_win(quenlo) == 3
    assert Score.get_target_columns(quenlo) == [0]
    assert Score.get_feature_columns(quenlo) is quenlo.steps[-1][1].feature_columns


def test_windowed_regressor_alone_and_trend_residual_forecaster():
    w = windowed()
    assert (Score.get_lookback_win(w), Score.get_prediction_win(w), Score.get_target_columns(w),
            Score.get_feature_columns(w)) == (5, 3, [0], [0, 1])
    g = Grebou(lookback_win=4, prediction_win=6, feature_columns=[0, 1], target_columns=[0])
    assert (Score.get_lookback_win(g), Score.get_prediction_win(g), Score.get_target_columns(g),
            Score.get_feature_columns(g)) == (4, 6, [0], [0, 1])
    product = ProductPipeline([("g", g)], target_columns=[7], prediction_horizon=2)
    assert Score.get_prediction_win(product) == 6 and Score.get_target_columns(product) == [0]


def test_product_pipeline_reads_its_last_step_not_its_own_horizon():
    last = ns(lookback_win=12, pred_win=3, target_columns=[1], feature_columns=[0, 1], look_ahead_fcolumns=[2])
    product = ProductPipeline([("est", last)], target_columns=[0], prediction_horizon=9)
    assert (Score.get_lookback_win(product), Score.get_prediction_win(product)) == (12, 3)
    assert Score.get_feature_columns(product) == [0, 1, 2]


@pytest.mark.parametrize("attrs, getter, expected", [
    (dict(lookback_win=4, lookback_window=9), "get_lookback_win", 4),
    (dict(lookback_window=9), "get_lookback_win", 9),
    (dict(prediction_win=2, pred_win=5, prediction_horizon=7), "get_prediction_win", 2),
    (dict(pred_win=5, prediction_horizon=7), "get_prediction_win", 5),
    (dict(prediction_horizon=7), "get_prediction_win", 7),
    (dict(), "get_prediction_win", 1),
    (dict(target_column_indices=[3], target_columns=[0]), "get_target_columns", [3]),
    (dict(target_columns=[0]), "get_target_columns", [0]),
    (dict(feature_column_indices=[4], feature_columns=[0]), "get_feature_columns", [4]),
    (dict(feature_columns=[0, 1], look_ahead_fcolumns=[2]), "get_feature_columns", [0, 1, 2]),
    (dict(feature_columns=np.array([0, 1]), look_ahead_fcolumns=np.array([2])), "get_feature_columns", [0, 1, 2]),
    (dict(feature_columns=[0, 1], look_ahead_fcolumns=None), "get_feature_columns", [0, 1]),
    (dict(feature_columns=[5]), "get_feature_columns", [5]),
    (dict(), "get_feature_columns", []),
])
def test_getter_alternatives_in_order(attrs, getter, expected):
    value = getattr(Score, getter)(ns(**attrs))
    assert list(value) == expected if isinstance(value, np.ndarray) else value == expected


def test_getters_return_the_held_objects_and_new_empty_lists():
    est = ns(feature_columns=[0, 1], look_ahead_fcolumns=None, target_columns=[0])
    assert Score.get_feature_columns(est) is est.feature_columns
    assert Score.get_target_columns(est) is est.target_columns
    first, second = Score.get_feature_columns(object()), Score.get_feature_columns(object())
    assert first == [] and first is not second


def test_plain_object_and_properties_that_raise():
    for getter in (Score.get_target_columns, Score.get_lookback_win):
        with pytest.raises(AttributeError):
            getter(object())

    class Touchy:
        lookback_window = 8
        prediction_horizon = 4

        @property
        def lookback_win(self):
            raise RuntimeError("not fitted")

        @property
        def pred_win(self):
            raise ValueError("not fitted")

    assert (Score.get_lookback_win(Touchy()), Score.get_prediction_win(Touchy())) == (8, 4)


def test_operator_as_last_step_answers_with_the_pipelines_target_columns():
    product = ProductPipeline([("op", ops.make_operator(Ridge))], target_columns=[2, 3])
    assert Score.get_target_columns(product) == [2, 3]
    trained = (ops.make_operator(StandardScaler) >> ops.make_operator(Grebou)).fit(np.ones((30, 1)))
    assert Score.get_estimator(trained) is trained
    with pytest.raises(AttributeError):                     # a bare operator has no target columns
        Score.get_target_columns(trained)


def test_subclass_redefining_the_final_estimator_changes_every_getter():
    class Inner(Score):
        @classmethod
        def get_estimator(cls, pipeline_obj):
            return pipeline_obj.inner

    holder = ns(inner=ns(pred_win=4, lookback_win=2, is_exogenous_pipeline_=True), pred_win=1)
    assert (Inner.get_prediction_win(holder), Inner.get_lookback_win(holder)) == (4, 2)
    assert Inner.get_model_type(holder) == "exogenous"


# --- model type ----------------------------------------------------------------------------

class QuenloSubclass(QuenloTSPipeline):
    pass


@pytest.mark.parametrize("build, expected", [
    (lambda: ns(is_exogenous_pipeline_=False), "non-exogenous"),
    (lambda: ns(is_exogenous_pipeline_=1), "exogenous"),
    (lambda: windowed(short_name="Ridge"), "exogenous"),                         # its own flag wins
    (lambda: windowed(feature_columns=[0], short_name="SVR"), "non-exogenous"),
    (lambda: QuenloTSPipeline([("w", windowed(short_name="SVR"))]), "exogenous"),  # by its name
    (lambda: QuenloTSPipeline([("w", windowed(short_name="Ridge"))]), "non-exogenous"),
    (lambda: QuenloSubclass([("w", windowed(short_name="SVR"))]), "non-exogenous"),
    (lambda: Pipeline([("s", StandardScaler()), ("w", windowed(short_name="SVR"))]), "exogenous"),
    (lambda: Grebou(feature_columns=[0, 1]), "non-exogenous"),
    (lambda: object(), "non-exogenous"),
])
def test_model_type(build, expected):
    assert Score.get_model_type(build()) == expected


def test_model_type_asks_no_names_when_the_flag_is_there(monkeypatch):
    from divevi_ro_zera.utils import score as score_module

    def refuse(*args):
        raise AssertionError("names asked")

    monkeypatch.setattr(score_module.Mabein, "get_names_from_quenlo_estimator", classmethod(refuse))
    assert Score.get_model_type(ns(is_exogenous_pipeline_=False)) == "non-exogenous"


def test_constants():
    assert (Score.PREDICT_SLIDING_WINDOW, Score.PREDICT_FORECAST) == ("sliding_window", "forecast")


# --- persistence ------------------------------------------------------------------------------

@pytest.fixture
def fitted_grebou():
    rng = np.random.default_rng(3)
    t = np.arange(120.0)
    X = np.column_stack([10 + 0.1 * t + np.sin(t / 3) + rng.normal(scale=0.1, size=120), rng.normal(size=120)])
    return Grebou(lookback_win=4, prediction_win=5, feature_columns=[0, 1], target_columns=[0]).fit(X), X


def test_saved_pipeline_predicts_the_same_in_a_new_process(tmp_path, fitted_grebou):
    model, X = fitted_grebou
    pipeline = Pipeline([("scale", StandardScaler()), ("ridge", LinearRegression())]).fit(X[:, 1:], X[:, 0])
    path = tmp_path / "models.pkl.gz"
    assert Score.save({"grebou": model, "sk": pipeline}, str(path)) is True
    with gzip.open(path, "rb") as f:
        assert f.read(2) == b"\x80" + bytes([pickle.HIGHEST_PROTOCOL])
    script = (
        "import sys, numpy as np\n"
        "from divevi_ro_zera.utils.score import Score\n"
        "m = Score.load(sys.argv[1]); X = np.load(sys.argv[2])\n"
        "np.save(sys.argv[3], np.concatenate([np.ravel(m['grebou'].predict()), m['sk'].predict(X[:, 1:])]))\n")
    np.save(tmp_path / "X.npy", X)
    subprocess.run([sys.executable, "-c", script, str(path), str(tmp_path / "X.npy"), str(tmp_path / "out.npy")],
                   check=True, timeout=120)
    want = np.concatenate([np.ravel(model.predict()), pipeline.predict(X[:, 1:])])
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), want)
    loaded = Score.load(path)
    assert type(loaded["grebou"]) is Grebou and loaded["grebou"].get_params() == model.get_params()


def test_save_verbose_lines(tmp_path, capsys):
    path = str(tmp_path / "m.gz")
    Score.save([1, 2], path, verbose=True)
    assert capsys.readouterr().out == f"Saved model  [1, 2]  to file  {path}\n"
    Score.save([1, 2], path, verbose=None)
    Score.load(path)
    assert capsys.readouterr().out == ""
    Score.load(path, verbose=1)
    assert capsys.readouterr().out == f"Loading Model(s) from location  {path}\n"


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


def test_failed_saves_return_false_and_keep_an_earlier_file(tmp_path, caplog):
    path = tmp_path / "m.pkl"
    assert Score.save(Ridge(alpha=2.0), path)
    with caplog.at_level(logging.WARNING, logger="divevi_ro_zera.utils.score"):
        assert Score.save(lambda x: x, path) is False                       # cannot be pickled
        assert Score.save([1], tmp_path / "missing" / "m.pkl") is False
        assert Score.save([1], tmp_path) is False                           # a directory
        assert Score.save(Unprintable(), tmp_path / "u.pkl", verbose=True) is False
    assert [r.getMessage() for r in caplog.records] == ["Could not save pipeline"] * 4
    assert all(r.exc_info is None for r in caplog.records)
    assert Score.load(path).alpha == 2.0
    assert sorted(os.listdir(tmp_path)) == ["m.pkl", "u.pkl"]                 # no temporary left over
    assert not (tmp_path / "missing").exists()


def test_save_replaces_through_links_and_keeps_the_file_mode(tmp_path):
    target = tmp_path / "real.pkl"
    link = tmp_path / "link.pkl"
    Score.save([0], target)
    os.chmod(target, 0o600)
    link.symlink_to(target)
    assert Score.save([1], link)
    assert link.is_symlink() and Score.load(target) == [1] and Score.load(link) == [1]
    assert (os.stat(target).st_mode & 0o777) == 0o600
    with gzip.open(target, "rb") as f:
        f.read()
        assert f.name == str(target)


def test_load_failures(tmp_path, raises_message, caplog):
    missing = str(tmp_path / "missing.pkl")
    with raises_message("DIVEVIROZERA0003E", missing):
        Score.load(missing)
    with raises_message("DIVEVIROZERA0003E", str(tmp_path)):
        Score.load(str(tmp_path))

    empty, plain, text = tmp_path / "empty", tmp_path / "plain.pkl", tmp_path / "text.gz"
    empty.write_bytes(b"")
    plain.write_bytes(pickle.dumps([1, 2]))
    with gzip.open(text, "wb") as f:
        f.write(b"not a pickle")
    for path in (empty, plain, text):
        with raises_message("DIVEVIROZERA0001E", str(path)) as info:
            Score.load(str(path))
        assert info.value.__context__ is not None

    nothing = str(tmp_path / "none.pkl")
    assert Score.save(None, nothing) is True
    with raises_message("DIVEVIROZERA0002E", nothing):
        Score.load(nothing)
    errors = [r for r in caplog.records if r.name == "divevi_ro_zera.utils.score"]
    assert [r.levelno for r in errors] == [logging.ERROR] * 6
    assert "trusted" in str(Score.load.__doc__)


def test_load_reads_only_the_first_pickle(tmp_path):
    path = tmp_path / "two.gz"
    with gzip.open(path, "wb") as f:
        pickle.dump("first", f)
        pickle.dump("second", f)
    assert Score.load(str(path)) == "first"


def test_module_logger_level():
    assert logging.getLogger("divevi_ro_zera.utils.score").level == logging.WARNING
