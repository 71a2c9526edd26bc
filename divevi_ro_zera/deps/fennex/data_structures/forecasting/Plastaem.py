"""Host wrapper of an engine forecasting algorithm."""


class Plastaem:
    def __init__(self, tsc, j_algorithm):
        self._tsc = tsc
        self._j_algorithm = j_algorithm

    def reset_model(self):
        self._j_algorithm.resetModel()

    def forecast_ahead(self, steps_ahead, exogenous_variables=None):
        if exogenous_variables is None:
            return self._j_algorithm.forecastAhead(steps_ahead)
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.PythonConnector
        exogenous = connector.createArrayFromList(self._tsc.grepleik.convert_to_java_list(exogenous_variables))
        return self._j_algorithm.forecastAhead(steps_ahead, exogenous)

    def is_initialized(self):
        return self._j_algorithm.isInitialized()

    def update_model(self, y, exogenous_variables=None):
        bridge = self._tsc.grepleik
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.PythonConnector
        observations = connector.createArrayFromList(bridge.convert_to_java_list(y))
        if exogenous_variables is None:
            self._j_algorithm.updateModel(observations)
            return
        rows = []
        for k in range(len(exogenous_variables)):
            rows.append(bridge.convert_to_java_list(exogenous_variables[k]))
        exogenous = connector.create2dArrayFromList(bridge.convert_to_java_list(rows))
        self._j_algorithm.updateModel(observations, exogenous)

    def __getstate__(self):
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.PythonConnector
        return {"j_algorithm": str(connector.serializeAlgorithm(self._j_algorithm))}

    def __setstate__(self, d):
        from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

        self._tsc = get_or_create()
        connector = self._tsc.packages.time_series.forecasting.algorithms.arimax.PythonConnector
        self._j_algorithm = connector.deserializeAlgorithm(d["j_algorithm"])
