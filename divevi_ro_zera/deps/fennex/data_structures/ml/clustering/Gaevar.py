from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Rotel import Rotel


class Gaevar(Rotel):
    """A k-Shape clustering model computed by the engine."""

    def __init__(self, tsc, j_model):
        super().__init__(tsc, j_model)

    def save(self, path):
        if isinstance(path, str):
            save = self._j_model.save
            save(self._tsc.packages.java.io.FileOutputStream(path))
        else:
            self._j_model.save(path)

    def __getstate__(self):
        connector = self._tsc.packages.time_series.ml.clustering.PythonConnector
        return {"j_model": str(connector.serializeGaevar(self._j_model))}

    def __setstate__(self, d):
        from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

        tsc = get_or_create()
        j_model = tsc.packages.time_series.ml.clustering.PythonConnector.deserializeGaevar(d["j_model"])
        super().__init__(tsc, j_model)
