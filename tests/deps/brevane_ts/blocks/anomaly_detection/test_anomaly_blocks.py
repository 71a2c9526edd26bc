import importlib
import subprocess
import sys

import numpy as np
import pytest
from sklearn.covariance import GraphicalLasso

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_ts.blocks import anomaly_detection as blocks
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.drelm.anomaly_detection import algorithms
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel

rng = np.random.default_rng(3)
DATA = rng.normal(size=(120, 4))
DATA[:, 1] += DATA[:, 0]
PACKAGE = "divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection."

X_ALONE = ["fraplel", "bousner", "greskouk", "zatuk", "zeilaen", "suplos"]
X_AND_Y = ["sturul", "skaglos", "roural", "rastum", "lounos", "kobreik", "leigik", "beigax", "mebul", "snaesnoul",
           "snousneir", "prestin", "broustor", "glotrok", "kromaem"]
NO_FIT = ["skibram", "glodrem", "plaepra"]
BOUNDED = ["nakror", "gutoum", "kegrir"]


class Recorder:
    """A detector that records what its fit and predict receive."""

    def __init__(self):
        self.calls = []

    def fit(self, *args, **kwargs):
        self.calls.append(("fit", args, kwargs))
        return self

    def predict(self, X):
        return np.zeros(len(X))

    def decision_function(self, X):
        return np.arange(len(X), dtype=float)


def block_class(module):
    module = importlib.import_module(PACKAGE + module)
    return next(v for k, v in vars(module).items() if isinstance(v, type) and v.__module__ == module.__name__)


def test_every_block_registers_under_its_own_id_with_the_module_docstring():
    ids = set()
    for name in X_ALONE + X_AND_Y + NO_FIT + BOUNDED:
        module = importlib.import_module(PACKAGE + name)
        cls = block_class(name)
        assert MODULE_REGISTRY[cls.MODULE_ID] is cls
        assert cls.__doc__ == module.__doc__ and cls.__doc__.startswith("\n") and cls.__doc__.endswith("\n")
        assert cls.MODULE_VERSION == "0.0.1"
        assert getattr(blocks, cls.__name__) is cls
        ids.add(cls.MODULE_ID)
        if name not in BOUNDED:
            assert cls.__bases__ == (DrelmAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin)
            assert cls._WRAPPED_CLASS is module.WrappedEstimator
            assert ("fit" in vars(cls)) == (name not in NO_FIT)
    assert len(ids) == 27


@pytest.mark.parametrize("name", X_ALONE + X_AND_Y + NO_FIT)
def test_fit_passes_on_what_its_variant_allows(name):
    cls = block_class(name)
    recorder = Recorder()
    block = cls(model=recorder)
    assert block.fit(DATA, np.ones(len(DATA))) is block
    args = recorder.calls[-1][1]
    assert len(args) == (1 if name in X_ALONE else 2)
    block.fit(X=DATA)
    if name in X_AND_Y:
        assert recorder.calls[-1][1][1] is None
    if name in NO_FIT:
        block.fit(DATA, sample_weight="w")
        assert recorder.calls[-1][2] == {"sample_weight": "w"}
    else:
        with pytest.raises(TypeError):
            block.fit(DATA, sample_weight="w")
    np.testing.assert_array_equal(block.decision_function(DATA[:3]), [0.0, 1.0, 2.0])


def test_graph_lasso_block_exposes_the_detector_matrices():
    block = blocks.AnomalyGraphLasso(alpha=0.1).fit(DATA)
    np.testing.assert_allclose(block.precision_, GraphicalLasso(alpha=0.1).fit(DATA).precision_, atol=1e-6)
    assert block.precision_ is block._wrapped_model.precision_
    with pytest.raises(AttributeError):
        block.covariance_ = None
    with pytest.raises(AttributeError):
        blocks.GraphQUIC().precision_


def test_blocks_serve_as_base_learners_like_the_bare_detectors():
    test = DATA[:60] + 2.0 * (np.arange(60) % 7 == 0)[:, None]
    over_block = GaussianGraphicalModel(blocks.GraphQUIC(), sliding_window_size=0).fit(DATA).predict(test)
    over_solver = GaussianGraphicalModel(algorithms.GraphQUIC(), sliding_window_size=0).fit(DATA).predict(test)
    np.testing.assert_allclose(over_block, over_solver)
    neighbours = blocks.NearestNeighborAnomalyModel(n_neighbors=5)
    model = GeneralizedAnomalyModel(neighbours, predict_function="decision_function").fit(DATA)
    bare = algorithms.NearestNeighborAnomalyModel(n_neighbors=5).fit(DATA)
    np.testing.assert_allclose(np.ravel(model.predict(test)), -bare.decision_function(test))


def test_train_sorts_constructor_and_fit_keywords():
    block = blocks.HBOS.train(DATA, n_bins=7, y=None)
    assert block._wrapped_model.n_bins == 7 and hasattr(block._wrapped_model, "threshold_")
    with pytest.raises(TypeError):
        blocks.HBOS.train(DATA, n_bins=7, unknown=1)


def test_saved_block_predicts_the_same_in_a_new_process(tmp_path):
    block = blocks.MinCovDet(random_state=0).fit(DATA)
    block.save(str(tmp_path / "mcd"))
    np.save(tmp_path / "data.npy", DATA)
    script = ("import numpy as np, sys; from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import MinCovDet;"
              f"b = MinCovDet.load({str(tmp_path / 'mcd')!r}); d = np.load({str(tmp_path / 'data.npy')!r});"
              "np.save(sys.argv[1], b.decision_function(d))")
    subprocess.run([sys.executable, "-c", script, str(tmp_path / "out.npy")], check=True)
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), block.decision_function(DATA))


@pytest.mark.parametrize("cls, kwargs, algorithm, algorithm_type, interval", [
    (blocks.PointwiseBoundedBATS, dict(algorithm="hw"), "bats", "additive", 0.95),
    (blocks.PointwiseBoundedBATS, dict(algorithm_type="multiplicative", confidence_interval=None), "bats",
     "multiplicative", None),
    (blocks.PointwiseBoundedHWAdditive, dict(algorithm_type="multiplicative", confidence_interval=0.8), "hw",
     "additive", 0.8),
    (blocks.PointwiseBoundedHWMultiplicative, {}, "hw", "multiplicative", 0.95),
])
def test_bounded_blocks_pin_their_algorithm(cls, kwargs, algorithm, algorithm_type, interval):
    given = dict(kwargs)
    block = cls(**kwargs)
    assert given == kwargs
    params = block.get_params()
    assert (params["algorithm"], params["algorithm_type"], params["confidence_interval"]) == \
        (algorithm, algorithm_type, interval)
    ready = algorithms.HBOS()
    assert cls(model=ready, algorithm="bats")._wrapped_model is ready


@pytest.mark.parametrize("name", [n for n in X_ALONE + X_AND_Y + ["skibram"] if n not in ("fraplel", "bousner",
                                                                                          "greskouk")])
def test_every_detector_block_fits_and_predicts_real_data(name):
    block = block_class(name)().fit(DATA)
    predicted = np.asarray(block.predict(DATA[:30]))
    # The two-sample statistic answers one number per batch; every other detector one value per row.
    assert predicted.size == (1 if name == "glotrok" else 30)
    assert np.asarray(block.decision_function(DATA[:30])).size == predicted.size


class BoundedRecorder(Recorder):
    """Holds the bounded detector's column parameters and records them at each call."""

    def __init__(self, ts_icol_loc=None, target_column_indices=None, feature_column_indices=None):
        super().__init__()
        self.ts_icol_loc = ts_icol_loc
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices

    def get_params(self, deep=True):
        return {k: getattr(self, k) for k in ("ts_icol_loc", "target_column_indices", "feature_column_indices")}

    def set_params(self, **params):
        for key, value in params.items():
            setattr(self, key, value)
        return self

    def fit(self, X, *args, **kwargs):
        self.calls.append(("fit", self.get_params(), np.asarray(X).shape))
        return self


def test_bounded_blocks_on_data_model_input():
    import pandas as pd
    from divevi_ro_zera.deps.brevane_ts.data_model import MultiTimeSeries

    frame = pd.DataFrame({"ts": [1, 2, 3], "a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0]})
    single = MultiTimeSeries(frame, timestamp_column="ts", value_columns=["a", "b"])
    keyed = MultiTimeSeries(frame.assign(k=[1, 1, 2]), key_column="k", timestamp_column="ts", value_columns=["a", "b"])
    detector = BoundedRecorder(ts_icol_loc="ts", target_column_indices=["b"], feature_column_indices=["a"])
    bats = blocks.PointwiseBoundedBATS(model=detector)
    bats.fit(single)
    seen = detector.calls[-1][1]
    assert seen["target_column_indices"] != ["b"] and seen["feature_column_indices"] != ["a"]
    assert detector.get_params() == {"ts_icol_loc": "ts", "target_column_indices": ["b"], "feature_column_indices": ["a"]}
    with pytest.raises(ValueError, match="cannot provide a multi-time-series"):
        bats.fit(keyed)
    with pytest.raises(ValueError, match="do not contain all columns"):
        blocks.PointwiseBoundedBATS(model=BoundedRecorder(target_column_indices=None)).fit(single)
    for cls in (blocks.PointwiseBoundedHWAdditive, blocks.PointwiseBoundedHWMultiplicative):
        with pytest.raises(ValueError, match="internal timeseries must be set"):
            cls(model=BoundedRecorder(feature_column_indices=["a"])).fit(single)
        hw = cls(model=BoundedRecorder())
        hw.fit(DATA)
        assert hw._wrapped_model.calls[-1][2] == DATA.shape
