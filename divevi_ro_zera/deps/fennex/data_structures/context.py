"""The engine context: one per process; owns the bridge to the time-series engine."""
import logging
import os
import subprocess

from divevi_ro_zera.deps.fennex.data_structures.cross_language.grepleik import JavaBridge

log = logging.getLogger("divevi_ro_zera.deps.fennex.data_structures.context")

# How long the Java version check waits for "java -version" before it gives up.
_JAVA_VERSION_TIMEOUT_SECONDS = 60


def _inspect_java(java_ver, output=None):
    """Whether the Java runtime found by ``java -version`` is at least ``java_ver``."""
    from packaging import version as _version

    if isinstance(java_ver, int):
        required = java_ver
    else:
        pieces = java_ver.split(".")
        required = int(pieces[0])
        if required == 1:
            required = int(pieces[1])

    if output is None:
        try:
            completed = subprocess.run(["java", "-version"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       timeout=_JAVA_VERSION_TIMEOUT_SECONDS, check=False)
        except (OSError, subprocess.TimeoutExpired):
            return False
        if completed.returncode != 0:
            return False
        output = completed.stdout.decode("utf-8") + completed.stderr.decode("utf-8")
        log.info("output of java -version command:\n" + output)

    first_line = output.split("\n")[0]
    try:
        version_text = first_line.split('"')[1]
    except IndexError:
        line = next((ln for ln in output.split("\n") if "version" in ln), None)
        if line is None:
            raise IndexError("no line of the java -version output names a version")
        version_text = line.split('"')[1]
    version_text = version_text.split("_")[0]
    log.info("parsing java version: " + version_text)

    parsed = _version.parse(version_text)
    if parsed.major > 1:
        return parsed.major >= required
    return parsed.major == 1 and parsed.minor >= required


def _engine_jar_named():
    """The engine jar named by ``TS_HOME``, or None when it names none (absent or empty)."""
    return os.environ.get("TS_HOME") or None


def get_or_create():
    """The process's engine context, made on first use.

    A context of its own makes the native engine's bridge; when ``TS_HOME`` names an engine jar it
    makes the JPype bridge, and only then checks that Java of at least ``FENNEX_JAVA_VERSION``
    (8 when unset) is installed.
    """
    if TSContext._active is not None:
        return TSContext._active
    if _engine_jar_named() is not None:
        required = os.environ.get("FENNEX_JAVA_VERSION", 8)
        if not _inspect_java(required):
            message = "Please make sure Java " + str(required) + " is available"
            log.error(message)
            raise EnvironmentError(message)
    return TSContext()


class TSContext:
    """The engine context. Make it through ``get_or_create()``; the engine binding's package root
    offers the process's default context as ``ts_context`` through its ``_get_context()``."""

    _active = None

    def __init__(self, grepleik: JavaBridge = None):
        previous = TSContext._active
        if grepleik is None:
            if _engine_jar_named() is not None:
                from divevi_ro_zera.deps.fennex.data_structures.cross_language.kreger import JPypeJavaBridge

                self._grepleik = JPypeJavaBridge(self)
            else:
                from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_bridge import NativeJavaBridge

                self._grepleik = NativeJavaBridge(self)
            self._grepleik_is_default = True
            TSContext._active = self
            self._is_jvm_active = False
            if os.environ.get("FENNEX_LAZY_JVM", "false").lower() != "true":
                try:
                    self._launch_jvm()
                except BaseException:
                    # A context whose start failed is not handed out later.
                    TSContext._active = previous
                    raise
        else:
            self._grepleik = grepleik
            self._grepleik_is_default = False
            TSContext._active = self
            self._is_jvm_active = False

    @property
    def grepleik_is_default(self):
        return self._grepleik_is_default

    @property
    def grepleik(self):
        if self._is_jvm_active is False:
            self._launch_jvm()
        return self._grepleik

    @property
    def is_jvm_active(self):
        return self._is_jvm_active

    def _launch_jvm(self):
        if self._is_jvm_active is not False:
            return
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_bridge import NativeJavaBridge

        if isinstance(self._grepleik, NativeJavaBridge):
            self._grepleik.startJVM()
            self._is_jvm_active = True
            return
        import pathlib

        jar = _engine_jar_named()
        if jar is None:
            import importlib.resources

            relative = "deps/jars/time-series-assembly-python-" + "2.14.3" + "-jar-with-dependencies-small.jar"
            classpath = pathlib.Path(str(importlib.resources.files("divevi_ro_zera.deps.fennex"))) / relative
        else:
            classpath = pathlib.Path(jar)
        if not classpath.exists():
            log.warning("Please check to ensure the file exists (and restart the kernel after updating): "
                        + str(classpath))
        if "FENNEX_ALLOW_INTERRUPT" in os.environ:
            interrupt = os.environ.get("FENNEX_ALLOW_INTERRUPT", "False").lower() == "true"
        else:
            interrupt = False
        self._grepleik.startJVM(classpath=classpath, interrupt=interrupt)
        self._is_jvm_active = True

    def stop(self):
        self._grepleik.stopJVM()
        TSContext._active = None
        self._is_jvm_active = False

    @property
    def packages(self):
        return self.grepleik.package_root
