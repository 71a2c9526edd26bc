import abc


class TimeSeriesWriteFormat(metaclass=abc.ABCMeta):
    """A way of writing one series: ``write(time_series, value_encoder, options)`` receives the
    bound series, a callable that encodes one value, and the writer's options."""

    @abc.abstractmethod
    def write(self, time_series, value_encoder, options):
        pass
