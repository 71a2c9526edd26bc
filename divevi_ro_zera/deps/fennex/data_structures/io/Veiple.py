class Veiple:
    """Writes a series held by the engine to an outside data source.

    1. a writer is built over the observations to write;
    2. options (``option``, ``options``) and a value encoder (``encode_value``) may be set;
    3. the series is saved: ``csv(path)``, ``object_file(path)`` or ``save(write_format)``, with
       the options and encoder set so far.
    """

    def __init__(self, tsc, j_time_series_writer):
        self._tsc = tsc
        self._j_time_series_writer = j_time_series_writer

    def encode_value(self, value_encoder):
        """Write each value as the text ``value_encoder(value)`` returns."""
        encode_value = self._j_time_series_writer.encodeValue
        encode_value(self._tsc.grepleik.java_implementations.UnaryMapFunction(value_encoder))
        return self

    def option(self, key, value):
        self._j_time_series_writer.option(key, value)
        return self

    def options(self, **kwargs):
        for key, value in kwargs.items():
            self._j_time_series_writer.option(key, value)
        return self

    def csv(self, path):
        self._j_time_series_writer.csv(path)

    def object_file(self, path):
        self._j_time_series_writer.objectFile(path)

    def save(self, time_series_write_format):
        """Save through a write format: any object with ``write(time_series, value_encoder, options)``
        (see ``TimeSeriesWriteFormat``)."""
        save = self._j_time_series_writer.save
        save(self._tsc.grepleik.java_implementations.JavaTimeSeriesWriteFormat(time_series_write_format))
