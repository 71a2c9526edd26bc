"""Host types of the time-series engine binding."""
from divevi_ro_zera.deps.fennex.data_structures.observations.TRS import TRS
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.Segment import Segment
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Prediction import Prediction
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries
from divevi_ro_zera.deps.fennex.data_structures.glateix.MultiTimeSeries import MultiTimeSeries

__all__ = ["TRS", "Observation", "BoundTimeSeries", "Segment", "Prediction", "TimeSeries", "MultiTimeSeries"]
