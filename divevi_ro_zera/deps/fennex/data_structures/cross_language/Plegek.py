import numpy as np
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder
import sys


class Plegek(TSBuilder):
    def __init__(self, tsc):
        super().__init__(tsc)
        self.clear()

    def add(self, *args):
        if len(args) == 2:
            time_tick, value = args
        else:
            first = args[0]
            if isinstance(first, tuple):
                time_tick, value = first[0], first[1]
            else:
                time_tick, value = first.time_tick, first.value
        if time_tick > self._max_time_tick:
            self._max_time_tick = time_tick
        if time_tick < self._min_time_tick:
            self._min_time_tick = time_tick
        self._time_ticks.append(time_tick)
        self._values.append(value)
        n = len(self._time_ticks)
        if n >= 2:
            iat = time_tick - self._time_ticks[n - 2]
            if self._min_iat is None or self._max_iat is None:
                self._min_iat = iat
                self._max_iat = iat
            else:
                if iat < self._min_iat:
                    self._min_iat = iat
                if iat > self._max_iat:
                    self._max_iat = iat
            if self._min_iat < 0:
                if time_tick < self._unsorted_min_time_tick:
                    self._unsorted_min_time_tick = time_tick
                if self._unsorted_until_index == -1:
                    self._unsorted_until_index = n - 1
        return self

    def result(self, granularity=None, start_time=None):
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.PythonObservationCollection import (
            PythonObservationCollection,
        )

        from divevi_ro_zera.deps.fennex.data_structures.cross_language._builders import time_reference

        self._enforce_sorting()
        trs = time_reference(self._tsc, granularity, start_time)
        data = (np.array(self._time_ticks, dtype=np.int64), np.array(self._values))
        iat = (self._min_iat, self._max_iat)
        if trs is None:
            collection = PythonObservationCollection(data=data, iat=iat)
        else:
            collection = PythonObservationCollection(data=data, iat=iat, trs=trs)
        j_bts = self._tsc.packages.time_series.core.timeseries.BoundTimeSeries(collection)
        return BoundTimeSeries(self._tsc, j_bts)

    def is_empty(self):
        return len(self) == 0

    def add_all(self, observations):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language._builders import add_each

        return add_each(self, observations)

    def clear(self):
        self._time_ticks = []
        self._values = []
        self._min_iat = None
        self._max_iat = None
        self._unsorted_until_index = -1
        self._unsorted_min_time_tick = sys.maxsize
        self._max_time_tick = -sys.maxsize - 1
        self._min_time_tick = sys.maxsize

    def __len__(self):
        return len(self._time_ticks)

    def _enforce_sorting(self):
        import numpy as np

        if self._min_iat is None or self._min_iat >= 0:
            return
        if self._unsorted_min_time_tick == sys.maxsize:
            h = 0
        else:
            h = self._get_higher_index_til_unsorted(self._unsorted_min_time_tick)
            if h == -1:
                h = len(self._time_ticks) - 1
        ticks = self._time_ticks[h:]
        values = self._values[h:]
        # Equal ticks keep their order of arrival.
        order = np.argsort(np.array(ticks, dtype=np.int64), kind="stable")
        self._time_ticks[h:] = [ticks[i] for i in order]
        self._values[h:] = [values[i] for i in order]
        self._unsorted_until_index = -1
        self._unsorted_min_time_tick = sys.maxsize
        self._recalculate_inter_arrival_times()

    def _recalculate_inter_arrival_times(self):
        ticks = self._time_ticks
        min_iat = max_iat = ticks[1] - ticks[0]
        for i in range(1, len(ticks) - 1):
            iat = ticks[i + 1] - ticks[i]
            if iat < min_iat:
                min_iat = iat
            if iat > max_iat:
                max_iat = iat
        self._min_iat = min_iat
        self._max_iat = max_iat

    def _get_higher_index_til_unsorted(self, target):
        if len(self._time_ticks) == 0:
            return -1
        first = self._min_time_tick
        if target < first:
            return 0
        last = self._max_time_tick
        if target >= last:
            return -1
        offset = target - first
        left = max(self._get_min_index(offset), 0)
        right = min(self._get_max_index(offset) + 1, self._unsorted_until_index)
        if right >= len(self._time_ticks):
            return -1
        candidate = -1
        while left <= right:
            mid = (left + right) // 2
            if self._time_ticks[mid] <= target:
                left = mid + 1
            else:
                candidate = mid
                right = mid - 1
        return candidate

    def _get_min_index(self, offset):
        if self._max_iat is not None and self._max_iat > 0:
            return offset // self._max_iat
        return 0

    def _get_max_index(self, offset):
        if self._min_iat is not None and self._min_iat > 0:
            q, r = divmod(offset, self._min_iat)
            return q + 1 if r != 0 else q
        return len(self._time_ticks) - 1

