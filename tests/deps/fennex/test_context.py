"""The engine context: making, starting and stopping it, and the Java version check."""
import logging
import subprocess

import pytest

from divevi_ro_zera.deps.fennex.data_structures import context
from divevi_ro_zera.deps.fennex.data_structures.context import TSContext, _inspect_java, get_or_create
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_bridge import NativeJavaBridge


class RecordingBridge:
    """A bridge that records its start and stop calls."""

    def __init__(self, fail_start=False):
        self.starts = []
        self.stops = 0
        self.fail_start = fail_start
        self.package_root = "roots"

    def startJVM(self, **kwargs):
        self.starts.append(kwargs)
        if self.fail_start:
            raise RuntimeError("no engine here")

    def stopJVM(self):
        self.stops += 1


def test_get_or_create_makes_one_running_native_context(no_context, monkeypatch):
    monkeypatch.setattr(context, "_inspect_java", lambda *a: pytest.fail("no Java check for the native engine"))
    first = get_or_create()
    assert get_or_create() is first
    assert first.grepleik_is_default and first.is_jvm_active
    assert isinstance(first.grepleik, NativeJavaBridge)
    assert first.packages.time_series.core.utils.Pair("a", 1).left() == "a"
    assert first.grepleik.java_implementations is not None


@pytest.mark.parametrize("flag, started", [("TRUE", False), ("true", False), ("1", True), ("yes", True)])
def test_lazy_start_flag(no_context, monkeypatch, flag, started):
    monkeypatch.setenv("FENNEX_LAZY_JVM", flag)
    tsc = get_or_create()
    assert tsc.is_jvm_active is started
    tsc.packages  # the first use starts the engine
    assert tsc.is_jvm_active is True


def test_stop_then_get_or_create_makes_a_new_context(tsc):
    tsc.stop()
    assert TSContext._active is None and tsc.is_jvm_active is False
    again = get_or_create()
    assert again is not tsc and again.grepleik is not tsc._grepleik
    # a stopped native bridge cannot be started again
    with pytest.raises(AttributeError):
        tsc._grepleik.startJVM()


def test_given_bridge_starts_on_first_use_with_class_path_and_interrupt(no_context, monkeypatch, tmp_path, caplog):
    monkeypatch.setenv("FENNEX_LAZY_JVM", "false")  # never read for a given bridge
    bridge = RecordingBridge()
    tsc = TSContext(bridge)
    assert TSContext._active is tsc and not tsc.grepleik_is_default
    assert bridge.starts == []
    jar = tmp_path / "engine.jar"
    monkeypatch.setenv("TS_HOME", str(jar))
    with caplog.at_level(logging.WARNING, logger=context.log.name):
        assert tsc.grepleik is bridge
    assert caplog.messages == [
        "Please check to ensure the file exists (and restart the kernel after updating): " + str(jar)]
    assert len(bridge.starts) == 1
    assert str(bridge.starts[0]["classpath"]) == str(jar) and bridge.starts[0]["interrupt"] is False
    tsc._launch_jvm()  # running: the bridge is not called again
    assert len(bridge.starts) == 1


@pytest.mark.parametrize("value, expected", [(None, False), ("True", True), ("TRUE", True), ("yes", False), ("1", False)])
def test_interrupt_switch(no_context, monkeypatch, tmp_path, value, expected):
    jar = tmp_path / "engine.jar"
    jar.write_bytes(b"")
    monkeypatch.setenv("TS_HOME", str(jar))
    if value is not None:
        monkeypatch.setenv("FENNEX_ALLOW_INTERRUPT", value)
    bridge = RecordingBridge()
    TSContext(bridge).packages
    assert bridge.starts[0]["interrupt"] is expected


def test_empty_engine_jar_variable_means_no_jar(no_context, monkeypatch):
    # An empty TS_HOME names no jar: the native engine is used and no directory becomes a class path.
    monkeypatch.setenv("TS_HOME", "")
    monkeypatch.setattr(context, "_inspect_java", lambda *a: pytest.fail("no Java check"))
    assert isinstance(get_or_create().grepleik, NativeJavaBridge)


def test_engine_jar_requires_java(no_context, monkeypatch, tmp_path, caplog):
    monkeypatch.setenv("TS_HOME", str(tmp_path / "engine.jar"))
    monkeypatch.setenv("FENNEX_JAVA_VERSION", "1.8")
    asked = []
    monkeypatch.setattr(context, "_inspect_java", lambda v: asked.append(v) or False)
    with pytest.raises(EnvironmentError, match=r"^Please make sure Java 1\.8 is available$"):
        get_or_create()
    assert asked == ["1.8"] and TSContext._active is None
    monkeypatch.delenv("FENNEX_JAVA_VERSION")
    with pytest.raises(EnvironmentError, match="Java 8 is available"):
        get_or_create()
    assert asked[-1] == 8


def test_a_failed_start_leaves_no_context_behind(no_context, monkeypatch):
    failing = NativeJavaBridge.startJVM

    def broken(self, **kwargs):
        raise RuntimeError("engine failed to start")

    monkeypatch.setattr(NativeJavaBridge, "startJVM", broken)
    with pytest.raises(RuntimeError, match="failed to start"):
        get_or_create()
    assert TSContext._active is None
    monkeypatch.setattr(NativeJavaBridge, "startJVM", failing)
    assert get_or_create().is_jvm_active


def test_stop_of_a_context_that_never_started(no_context):
    bridge = RecordingBridge()
    tsc = TSContext(bridge)
    tsc.stop()
    assert bridge.stops == 1 and TSContext._active is None and tsc.is_jvm_active is False


def test_stop_error_leaves_the_context_active(no_context):
    class FailingStop(RecordingBridge):
        def stopJVM(self):
            raise RuntimeError("stuck")

    tsc = TSContext(FailingStop())
    tsc.packages
    with pytest.raises(RuntimeError):
        tsc.stop()
    assert TSContext._active is tsc and tsc.is_jvm_active


def test_package_root_offers_the_context(tsc):
    import divevi_ro_zera.deps.fennex as fennex

    assert fennex._get_context() is tsc
    assert fennex.ts_context is tsc


# ---- the Java version check ------------------------------------------------------------------

JAVA_8 = 'java version "1.8.0_292"\nJava(TM) SE Runtime Environment (build 1.8.0_292-b10)\n'
JAVA_11 = 'openjdk version "11.0.2" 2019-01-15\nOpenJDK Runtime Environment 18.9 (build 11.0.2+9)\n'
JAVA_17 = 'openjdk version "17" 2021-09-14\n'
NOTICE = 'Picked up JAVA_TOOL_OPTIONS: -Xmx1g\nopenjdk version "17.0.2" 2022-01-18\n'


@pytest.mark.parametrize(
    "output, required, expected",
    [
        (JAVA_8, 8, True), (JAVA_8, "1.8", True), (JAVA_8, "7", True), (JAVA_8, 11, False), (JAVA_8, "8", True),
        (JAVA_11, 8, True), (JAVA_11, "11", True), (JAVA_11, "11.0", True), (JAVA_11, 17, False),
        (JAVA_17, 11, True), (JAVA_17, "17", True), (JAVA_17, "17.0.2", True), (JAVA_17, 18, False),
        (NOTICE, 17, True), (NOTICE, 21, False),
    ],
)
def test_java_versions_in_both_numbering_schemes(output, required, expected):
    assert _inspect_java(required, output) is expected


def test_java_version_errors():
    with pytest.raises(IndexError):
        _inspect_java("1", JAVA_8)
    with pytest.raises(ValueError):
        _inspect_java("", JAVA_8)
    with pytest.raises(IndexError):
        _inspect_java(8, "no quote here\nnor here\n")
    # a first line that quotes something else: that text is parsed, and the parser decides
    with pytest.raises(Exception):
        _inspect_java(8, 'Picked up "-Dfoo=bar"\nopenjdk version "17"\n')


def test_java_check_runs_the_installed_java(monkeypatch, caplog):
    with caplog.at_level(logging.INFO, logger=context.log.name):
        assert _inspect_java(8) is True
        assert _inspect_java(99) is False
    assert any(m.startswith("output of java -version command:\n") for m in caplog.messages)
    assert any(m.startswith("parsing java version: ") for m in caplog.messages)


@pytest.mark.parametrize("failure", [FileNotFoundError("java"), subprocess.TimeoutExpired("java", 60)])
def test_java_check_answers_false_when_java_cannot_run(monkeypatch, failure):
    def run(*args, **kwargs):
        assert kwargs["timeout"] > 0 and "shell" not in kwargs
        raise failure

    monkeypatch.setattr(subprocess, "run", run)
    assert _inspect_java(8) is False


def test_java_check_answers_false_on_a_failing_command(monkeypatch):
    monkeypatch.setattr(subprocess, "run", lambda *a, **k: subprocess.CompletedProcess(a, 1, JAVA_17.encode(), b""))
    assert _inspect_java(8) is False
