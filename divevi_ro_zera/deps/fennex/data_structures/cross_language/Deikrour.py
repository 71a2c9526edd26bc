"""The host supplier of observation collections that the engine asks for."""


class Deikrour:
    """Turns engine buffers of ticks and values into a host ``PythonObservationCollection``."""

    def get(self, tt_buffer, value_buffer, j_util, min_iat, max_iat, j_trs):
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.PythonObservationCollection import (
            PythonObservationCollection,
        )

        trs = None
        if j_trs is not None:
            trs = _host_trs(j_trs)
        return PythonObservationCollection((tt_buffer, value_buffer, j_util), iat=(min_iat, max_iat), trs=trs)


def _host_trs(j_trs):
    import datetime

    from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create
    from divevi_ro_zera.deps.fennex.data_structures import TRS

    tsc = get_or_create()
    granularity = datetime.timedelta(milliseconds=j_trs.getGranularity().toMillis())
    formatter = tsc.packages.java.time.format.DateTimeFormatter.ofPattern("yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX]")
    text = str(j_trs.getStartTime().format(formatter))
    return TRS(tsc, granularity, _start_time(text), j_trs=j_trs)


def _start_time(text):
    """The start time of the engine's text: naive (read as UTC) at offset zero, else aware with
    the offset the text names."""
    import datetime

    if text.endswith("Z"):
        return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z")


def _declare_for_running_jvm():
    """Under a running JVM the supplier is declared as an implementation of the engine interface."""
    global Deikrour
    try:
        import jpype
    except ImportError:
        return
    if not jpype.isJVMStarted():
        return
    try:
        jpype.JClass("com.harnock.research.time_series.core.utils.python.PythonObservationCollectionSupplier")
    except Exception:  # the running JVM holds no engine: the plain host supplier serves
        return
    body = Deikrour
    namespace = {"get": jpype.JOverride(body.get), "__doc__": body.__doc__, "__module__": __name__}
    Deikrour = jpype.JImplements(
        "com.harnock.research.time_series.core.utils.python.PythonObservationCollectionSupplier"
    )(type("Deikrour", (object,), namespace))


_declare_for_running_jvm()
