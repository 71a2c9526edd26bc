"""Learn-to-forecast: a series learner fitted on the differenced, standardised components of a
vector-valued engine series, with its forecasts rebuilt on the input's scale."""
from sklearn.base import BaseEstimator

import divevi_ro_zera.deps.fennex as fennex
from divevi_ro_zera.deps.fennex.functions import expressions, transformers, reducers


class GounusEstimator(BaseEstimator):
    """Wraps a learner that forecasts a series of lists of numbers (one number per component).

    ``fit`` splits the input into one series per component, differences each and standardises each
    difference series by its own mean and standard deviation, which it records; the learner is fitted
    on the series of the lists of standardised differences. ``predict`` prepares its input the same
    way with the recorded statistics, asks the learner for a forecast, undoes the standardisation with
    the recorded statistics and adds the differences up from each component's last observed value.

    :param estimator: the learner: ``fit(series)`` and ``predict(series, num_predictions)``, whose result
        gives the forecast series through ``to_time_series()``
    """

    def __init__(self, estimator):
        self.estimator = estimator

    def fit(self, ts):
        """Fit the learner on the standardised differences of the components of ``ts``; returns None."""
        n = len(ts.materialize().first().value)
        components = {}
        for k in range(n):
            components[k] = ts.map(expressions.id(key=k))
        multi = fennex.glateix(components)
        differenced = multi.transform(transformers.difference())
        self.__avg_diff_map = differenced.reduce(reducers.average())
        self.__sd_diff_map = differenced.reduce(reducers.standard_deviation())
        standardised = differenced.transform(transformers.z_score())
        training = standardised.aggregate_series(lambda values: values)
        self.estimator.fit(training)

    def predict(self, ts, num_predictions):
        """Forecast ``ts``: a bound series whose values are the lists of rebuilt component values."""
        materialized = ts.materialize()
        n = len(materialized.first().value)
        components = {}
        for k in range(n):
            components[str(k)] = ts.map(expressions.id(key=k))
        multi = fennex.glateix(components)
        differenced = multi.transform(transformers.difference())

        def standardise(key, series):
            index = int(key)
            transform = transformers.z_score(mean=self.__avg_diff_map[index], sd=self.__sd_diff_map[index])
            return series.to_time_series().transform(transform).materialize()

        prepared = differenced.map_series_with_key(standardise).aggregate_series(lambda values: values)
        forecast = self.estimator.predict(prepared, num_predictions).to_time_series()
        forecast_components = {}
        for k in range(n):
            forecast_components[k] = forecast.map(expressions.id(key=k))
        forecast_multi = fennex.glateix(forecast_components)

        def reverse_z_score(key, series):
            def f(d):
                return d * self.__sd_diff_map[key] + self.__avg_diff_map[key]

            return series.to_time_series().map(f).materialize()

        def reverse_diff(key, series):
            running = materialized.last().value[key]
            builder = fennex.builder()
            for observation in series:
                running = running + observation.value
                builder.add((observation.time_tick, running))
            return builder.result()

        rebuilt = forecast_multi.map_series_with_key(reverse_z_score).map_series_with_key(reverse_diff)
        return rebuilt.aggregate_series(lambda values: values).materialize()
