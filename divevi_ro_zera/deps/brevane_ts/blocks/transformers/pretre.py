"""Z-score normalisation of series by the engine, with the mean and standard deviation learnt by ``train``."""
import numpy as np

from divevi_ro_zera.deps.brevane_core import block
import divevi_ro_zera.deps.fennex as fennex
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.bibroun import StatefulFennexTransformerBase
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.data_model.decorators import fennex_arg


@block("99f002b3-9a6d-4fbf-b89f-be276d2364by", "Z normalization", "0.0.1")
class ZScore(StatefulFennexTransformerBase):
    """Z-score normalisation: each value as the number of standard deviations it lies from the mean.

    ``train`` learns the statistics a block does not hold (None or 0 count as missing): on one series
    the engine's mean and standard-deviation reductions; on keyed series one mean and one population
    standard deviation over the values of all keys together.
    """

    @classmethod
    def _shape_change(cls):
        return False

    @property
    def _get_transform(self):
        return fennex.functions.transformers.z_score

    @classmethod
    @fennex_arg(arg_name="timeseries", inverse_conversion=False, persist_source_args=True)
    def train(cls, timeseries: AnyTimeSeriesType, mean=None, sd=None, **kwargs) -> "TransformerBase":
        if isinstance(timeseries, fennex.data_structures.TimeSeries):
            if not mean:
                mean = timeseries.reduce(fennex.functions.reducers.average())
            if not sd:
                sd = timeseries.reduce(fennex.functions.reducers.standard_deviation())
        elif not (mean and sd):
            values = [observation.value for _, series in timeseries.materialize().items()
                      for observation in series]
            values = np.array(values)
            if not mean:
                mean = values.mean()
            if not sd:
                sd = values.std()
        return cls(mean=mean, sd=sd, **kwargs)
