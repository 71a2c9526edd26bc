"""Engine transform and segmenter blocks: parameters, z-score statistics against numpy, segments, saving."""
import os

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import bibroun
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.lasteim import Regression
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.pretre import ZScore
import divevi_ro_zera.deps.fennex as fennex

SOURCES = dict(timestamp_source="timestamp", value_source="value")


def single(values):
    return pd.DataFrame({"timestamp": np.arange(len(values)), "value": np.asarray(values, dtype=float)})


def keyed(groups):
    rows = [(key, i, float(v)) for key, values in groups.items() for i, v in enumerate(values)]
    return pd.DataFrame(rows, columns=["key", "timestamp", "value"])


class Recording(bibroun.FennexTransformerBase):
    """A transform block whose factory records its keywords and returns the engine's z-score."""

    seen = []

    def __init__(self, scale, shift=1.5, *args, **kwargs):
        super().__init__(*args, scale=scale, shift=shift, **kwargs)

    @property
    def _get_transform(self):
        def factory(**kwargs):
            Recording.seen.append(kwargs)
            return fennex.functions.transformers.z_score()

        return factory

    @classmethod
    def _shape_change(cls):
        return False


class TestTransformBase:
    def test_parameters(self):
        block = Recording(2, extra="x", key_source="k")
        assert list(block.get_params()) == ["shift", "scale", "extra", "key_source"]
        assert block.get_params() == {"shift": 1.5, "scale": 2, "extra": "x", "key_source": "k"}
        assert block._transform_params() == {"shift": 1.5, "scale": 2, "extra": "x"}
        copy = block.get_params()
        copy["scale"] = 9
        assert block.get_params()["scale"] == 2
        block.get_params(False)["scale"] = 9
        assert block.set_params(new=1) is None and block.get_params()["scale"] == 9 and block.get_params()["new"] == 1

    def test_stateful_parameters_come_from_train(self):
        class Windowed(bibroun.StatefulFennexTransformerBase):
            _get_transform = property(lambda self: fennex.functions.transformers.z_score)

            @classmethod
            def _shape_change(cls):
                return False

            @classmethod
            def train(cls, timeseries, window, level=2, key_source=None, **kwargs):
                return cls(window=window, level=level, **kwargs)

        assert Windowed(window=3).get_params() == {"level": 2, "window": 3}
        with pytest.raises(KeyError, match="window"):
            Windowed(level=1)

    def test_run_hands_the_parameters_to_the_factory(self):
        Recording.seen.clear()
        out = Recording(scale=3, note="n", value_source="value", timestamp_source="timestamp").run(
            single([1, 2, 3, 4]), **SOURCES)
        assert Recording.seen == [{"shift": 1.5, "scale": 3, "note": "n"}]
        values = np.array([1, 2, 3, 4.0])
        np.testing.assert_allclose(out["value"], (values - values.mean()) / values.std(ddof=1))
        with pytest.raises(TypeError):
            Recording(scale=1).run(single([1, 2]), instance=1)

    def test_catch_all_constructor_takes_every_keyword(self):
        class Plain(Recording):
            def __init__(self, *args, **kwargs):
                bibroun.FennexTransformerBase.__init__(self, *args, **kwargs)

        assert Plain(a=1, b=2).get_params() == {"a": 1, "b": 2}

    def test_abstract_members(self):
        class Incomplete(bibroun.FennexTransformerBase):
            pass

        with pytest.raises(TypeError):
            Incomplete()


class TestZScore:
    def test_registration_and_parameters(self):
        assert MODULE_REGISTRY["99f002b3-9a6d-4fbf-b89f-be276d2364by"] is ZScore
        assert (ZScore.MODULE_NAME, ZScore.MODULE_VERSION) == ("Z normalization", "0.0.1")
        assert ZScore._shape_change() is False
        assert ZScore().get_params() == {"mean": None, "sd": None}
        assert ZScore()._get_transform is fennex.functions.transformers.z_score

    def test_keyed_statistics_pool_all_keys(self):
        block = ZScore.train(keyed({"a": [1, 2], "b": [3, 4, 5]}), key_source="key", **SOURCES)
        values = np.array([1, 2, 3, 4, 5.0])
        assert block.get_params()["mean"] == pytest.approx(values.mean()) == 3.0
        assert block.get_params()["sd"] == pytest.approx(values.std()) == pytest.approx(np.sqrt(2))
        assert block.get_params()["key_source"] == "key"
        out = block.run(keyed({"a": [1, 2], "b": [3, 4, 5]}), key_source="key", **SOURCES)
        np.testing.assert_allclose(out["value"], (values - 3.0) / np.sqrt(2))
        half = ZScore.train(keyed({"a": [1, 2], "b": [3, 4, 5]}), mean=10.0, key_source="key", **SOURCES)
        assert half.get_params()["mean"] == 10.0 and half.get_params()["sd"] == pytest.approx(np.sqrt(2))

    def test_single_series_statistics_come_from_the_engine(self):
        values = np.array([1, 2, 3, 4.0])
        block = ZScore.train(single(values), **SOURCES)
        assert block.get_params()["mean"] == pytest.approx(values.mean())
        assert block.get_params()["sd"] == pytest.approx(values.std(ddof=1))
        np.testing.assert_allclose(block.run(single([5, 6]), **SOURCES)["value"],
                                   (np.array([5, 6.0]) - values.mean()) / values.std(ddof=1))

    def test_a_frame_is_scored_on_its_value_column_without_an_engine_series(self, monkeypatch):
        block = ZScore.train(single([1, 2, 3, 4]), **SOURCES)
        frame = pd.DataFrame({"timestamp": [7, 3, 5, 3], "value": [1.0, -2.0, np.nan, 8.0]}, index=[4, 3, 2, 1])
        series = fennex.time_series(frame, ts_column="timestamp", value_column="value")
        by_engine = block.run(series).to_df()  # engine order: by tick, equal ticks in row order
        monkeypatch.setattr(fennex, "time_series", None)  # a frame must not become an engine series
        out = block.run(frame, **SOURCES)
        np.testing.assert_array_equal(out["value"].to_numpy()[[1, 3, 2, 0]], by_engine["value"].to_numpy())
        assert list(out["timestamp"]) == [7, 3, 5, 3] and list(out.index) == [0, 1, 2, 3]
        # A block whose transform needs the whole series takes the engine's way on the same frame.
        monkeypatch.undo()
        whole = Recording(scale=1).run(frame, **SOURCES)
        values = frame["value"].to_numpy()
        np.testing.assert_array_equal(whole["value"], (values - np.nanmean(values)) / np.nanstd(values, ddof=1))

    def test_one_column_is_a_series_of_values_of_numbered_rows(self):
        # A series held as one column has no time stamps: it is read as values, not as time stamps without any.
        values = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0])
        column, stamped = values.reshape(-1, 1), np.column_stack([np.arange(len(values)), values])
        block = ZScore().fit(column)
        assert block.get_params() == pytest.approx(ZScore().fit(stamped).get_params())
        assert block.get_params()["mean"] == pytest.approx(values.mean())
        out = block.run(column).as_pandas()
        np.testing.assert_allclose(out["value"], (values - values.mean()) / values.std(ddof=1))
        assert list(out["timestamp"]) == list(range(len(values)))

    @pytest.mark.parametrize("mean, sd, expected", [
        (2.5, 0.5, (2.5, 0.5)),
        (0, 0.5, (2.5, 0.5)),
        (2.5, 0.0, (2.5, np.std([1, 2, 3, 4], ddof=1))),
    ])
    def test_supplied_statistics_and_zero_counts_as_missing(self, mean, sd, expected):
        block = ZScore.train(single([1, 2, 3, 4]), mean=mean, sd=sd, **SOURCES)
        assert (block.get_params()["mean"], block.get_params()["sd"]) == pytest.approx(expected)

    def test_empty_keyed_series_gives_nan(self):
        class Empty:
            def materialize(self):
                return {}

        with pytest.warns(RuntimeWarning):
            block = ZScore.train.__func__.__wrapped__(ZScore, Empty())
        assert np.isnan(block.get_params()["mean"]) and np.isnan(block.get_params()["sd"])
        supplied = ZScore.train.__func__.__wrapped__(ZScore, object(), mean=1.0, sd=2.0)  # nothing to materialise
        assert supplied.get_params() == {"mean": 1.0, "sd": 2.0}

    def test_fit_keeps_learnt_statistics_and_subclasses_train_themselves(self):
        block = ZScore()
        assert block.fit(single([1, 2, 3]), **SOURCES) is block
        first = (block.get_params()["mean"], block.get_params()["sd"])
        block.fit(single([10, 20, 40]), **SOURCES)
        assert (block.get_params()["mean"], block.get_params()["sd"]) == first
        block.fit(single([10, 20, 30]), mean=None, sd=None, **SOURCES)
        assert block.get_params()["mean"] == pytest.approx(20.0)

        class Sub(ZScore):
            pass

        trained = Sub.train(single([1, 2]), note="kept", **SOURCES)
        assert type(trained) is Sub and trained.get_params()["note"] == "kept"

    def test_save_and_load(self, tmp_path):
        block = ZScore.train(single([1, 2, 3, 5]), **SOURCES)
        block.save(str(tmp_path))
        assert os.path.isfile(tmp_path / "artifacts" / "model.bin")
        loaded = ZScore.load(str(tmp_path))
        assert loaded.get_params() == block.get_params()
        with pytest.raises(TypeError):
            ZScore._load_artifacts(b"path")


class TestRegression:
    def test_registration_and_parameters(self):
        assert MODULE_REGISTRY["99f002b3-9a6d-4fbf-b89f-be276d2364bz"] is Regression
        assert (Regression.MODULE_NAME, Regression._shape_change()) == ("Regression Based Segmentation", True)
        assert Regression(0.5, 3).get_params() == {"use_relative": False, "max_error": 0.5, "skip": 3}
        assert Regression(max_error=0.5, skip=3, use_relative=True).get_params()["use_relative"] is True
        for args, kwargs in (((0.5,), {}), ((), {"skip": 3})):
            with pytest.raises(TypeError):
                Regression(*args, **kwargs)

    def test_segments_hold_their_values(self):
        values = [0.0, 1.0, 2.0, 3.0, 10.0, 10.0, 10.0, 10.0]
        out = Regression(0.1, 1).run(single(values), **SOURCES)
        assert [list(v) for v in out["value"]] == [values[:4], values[4:]]
        assert sum(len(v) for v in out["value"]) == len(values)

    def test_further_keywords_reach_the_segmenter(self, monkeypatch):
        seen = []
        real = fennex.functions.segmenters.regression

        def spy(**kwargs):
            seen.append(kwargs)
            return real(**kwargs)

        monkeypatch.setattr(fennex.functions.segmenters, "regression", spy)
        out = Regression(0.1, 2, note="x", key_source="k").run(single([1, 2, 3, 4]), **SOURCES)
        assert seen == [{"use_relative": False, "max_error": 0.1, "skip": 2, "note": "x"}]
        assert sum(len(v) for v in out["value"]) == 4

    def test_a_block_with_further_keywords_runs(self):
        values = [0.0, 1.0, 2.0, 3.0, 10.0, 10.0, 10.0, 10.0]
        frame = pd.DataFrame({"t": np.arange(8), "v": values})
        out = Regression(max_error=0.5, skip=1, note="x").run(frame, timestamp_source="t", value_source="v")
        assert list(out["timestamp"]) == [0, 4] and [list(v) for v in out["value"]] == [values[:4], values[4:]]
