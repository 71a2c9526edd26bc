"""Cross-validation splitters for time series and anomaly detection (defined in ``_split``)."""
from divevi_ro_zera.deps.drelm.model_selection._split import (ADTrainTestSplit, RandomTimeSeriesForecastSplit,
                                                              TimeSeriesADSplit, TimeSeriesKFoldSlidingSplit,
                                                              TimeSeriesPredictionSplit, TimeSeriesSlidingSplit,
                                                              TimeSeriesTrainTestSplit, TimeSeriesTumblingWindowSplit,
                                                              TrainKFold)

__all__ = ["TimeSeriesTrainTestSplit", "TrainKFold", "TimeSeriesKFoldSlidingSplit", "TimeSeriesSlidingSplit",
           "TimeSeriesPredictionSplit", "TimeSeriesTumblingWindowSplit", "RandomTimeSeriesForecastSplit",
           "ADTrainTestSplit", "TimeSeriesADSplit"]
