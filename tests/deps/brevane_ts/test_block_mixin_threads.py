import copy
import threading
import time

import pandas as pd
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin
from divevi_ro_zera.deps.brevane_ts.data_model import MultiTimeSeries
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType


class Slow(BaseEstimator):
    """Records the value column it holds during each call, slowly enough for calls to overlap."""

    def __init__(self, feature_columns="a"):
        self.feature_columns = feature_columns

    def predict(self, X):
        seen = self.feature_columns
        time.sleep(0.02)
        return seen, self.feature_columns


class SlowBlock(SKLearnEstimatorMixin, SKLearnPredictorMixin):
    _WRAPPED_CLASS = Slow
    _VAL_COLS_PARAM = "feature_columns"
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


def test_concurrent_calls_on_one_block_keep_its_column_parameters():
    block = SlowBlock()
    series = MultiTimeSeries(pd.DataFrame({"ts": [1, 2], "b": [0.0, 1.0], "a": [1.0, 2.0]}), timestamp_column="ts",
                             value_columns=["b", "a"])
    alone = block.predict(series)
    assert alone[0] == alone[1] != "a"
    results = []

    def call():
        for _ in range(5):
            results.append(block.predict(series))

    threads = [threading.Thread(target=call) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # Every call sees the column's position for the whole call, and the label comes back after.
    assert results == [alone] * 20
    assert block.get_params()["feature_columns"] == "a"
    assert copy.deepcopy(block).predict(series) == alone
