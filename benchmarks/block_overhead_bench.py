"""What a block costs around its estimator: `run` of a wrapped StandardScaler block on a 10^5 x 8 array
against the scaler's own `transform`, and, beside it, the cost of handing the block a data-model series
(its conversion to the native array) instead of an array."""
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import best_of, report  # noqa: E402

from sklearn.preprocessing import StandardScaler  # noqa: E402

from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin  # noqa: E402
from divevi_ro_zera.deps.brevane_ts.data_model import MultiTimeSeries  # noqa: E402
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType  # noqa: E402


class ScalerBlock(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    _WRAPPED_CLASS = StandardScaler
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE


def main():
    X = np.random.default_rng(0).normal(size=(10 ** 5, 8))
    bare = StandardScaler().fit(X)
    block = ScalerBlock(model=StandardScaler().fit(X))
    ours = best_of(lambda: block.run(X))
    reference = best_of(lambda: bare.transform(X))
    report("block run vs bare transform, 10^5 x 8", ours, reference, against="StandardScaler.transform",
           agreement="equal" if np.array_equal(block.run(X), bare.transform(X)) else "DIFFERENT")
    # A block handed a data-model series first turns it into its native array (as the conversion context does).
    series = MultiTimeSeries(pd.DataFrame(X, columns=[f"v{i}" for i in range(8)]))
    conversion = best_of(lambda: series.as_pandas(is_multi=False, include_timestamps=None).to_numpy())
    report("data-model series to the native array (conversion)", conversion, reference,
           against="StandardScaler.transform on the array")


if __name__ == "__main__":
    main()
