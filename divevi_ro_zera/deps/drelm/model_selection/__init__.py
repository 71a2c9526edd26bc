"""Cross-validation splitters for time series (defined in ``_split``)."""
from divevi_ro_zera.deps.drelm.model_selection._split import TimeSeriesTrainTestSplit, TrainKFold

__all__ = ["TimeSeriesTrainTestSplit", "TrainKFold"]
