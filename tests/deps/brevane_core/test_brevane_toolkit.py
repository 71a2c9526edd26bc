import abc
import collections.abc
import logging
import os

import pytest

from divevi_ro_zera.deps.brevane_core import toolkit
from divevi_ro_zera.deps.brevane_core.augmentors import AugmentorBase
from divevi_ro_zera.deps.brevane_core.toolkit import errors, fileio, isvalidversion, logged_function, use_channel
from divevi_ro_zera.deps.brevane_core.toolkit._channels import DEBUG2, DEBUG3

CODE = "<COR12345678E>"


@pytest.fixture
def channel(caplog):
    caplog.set_level(DEBUG3, logger="divevi_ro_zera.channel")
    return use_channel("TESTCHAN")


def messages(caplog):
    return [(r.levelno, r.getMessage()) for r in caplog.records]


def test_channel_is_one_object_per_name_and_logs_every_level(channel, caplog):
    assert use_channel("TESTCHAN") is channel
    channel.info("ready")
    channel.warning("careful %s", "now")
    channel.debug("x=%d", 3)
    channel.debug2("%s and %s", "a", "b")
    channel.debug3("%s %d %s", "a", 1, "z")
    assert messages(caplog) == [(logging.INFO, "ready"), (logging.WARNING, "careful now"),
                                (logging.DEBUG, "x=3"), (DEBUG2, "a and b"), (DEBUG3, "a 1 z")]
    assert caplog.records[0].name == "divevi_ro_zera.channel.TESTCHAN"


def test_finished_text_is_never_formatted(channel, caplog):
    channel.info("100% done {}")
    channel.debug2("50% {0}")
    channel.error(CODE, "value 10% of {} %s %d")
    assert messages(caplog) == [(logging.INFO, "100% done {}"), (DEBUG2, "50% {0}"),
                                (logging.ERROR, f"{CODE} value 10% of {{}} %s %d")]


def test_arguments_formatted_only_when_level_is_on(caplog):
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel")
    log = use_channel("QUIET")

    class Loud:
        def __str__(self):
            raise AssertionError("formatted although the level is off")

    log.debug2("value %s", Loud())
    log.debug3("value %s %s", Loud(), Loud())
    assert caplog.records == []


def test_logged_function_logs_name_not_arguments_and_keeps_result(channel, caplog):
    calls = []

    @logged_function(channel.debug2)
    def request(url, password=None):
        calls.append((url, password))
        return "body"

    class Client:
        @logged_function(channel.debug2)
        @staticmethod
        def fetch(x):
            return x * 2

        @staticmethod
        @logged_function(channel.debug2)
        def fetch2(x):
            return x * 3

    assert request("http://h", password="s3cret") == "body"
    assert Client.fetch(4) == 8 and Client().fetch(4) == 8 and Client.fetch2(2) == 6
    assert calls == [("http://h", "s3cret")] and request.__name__ == "request"
    logged = " ".join(m for _, m in messages(caplog))
    assert "request" in logged and "s3cret" not in logged and "http://h" not in logged
    assert all(level == DEBUG2 for level, _ in messages(caplog))

    @logged_function(channel.debug2)
    def boom():
        raise KeyError("k")

    with pytest.raises(KeyError):
        boom()


@pytest.mark.parametrize("value, valid", [
    ("0.0.5", True), ("1", True), ("10.20.300", True), (None, False), ("", False), ("1.", False),
    ("v1.0", False), ("1.0a", False), ("1..2", False), (1.0, False), (["1.0"], False),
])
def test_isvalidversion(value, valid):
    assert isvalidversion(value) is valid


def test_error_handler_is_one_object_at_both_paths():
    assert toolkit.error_handler is errors.error_handler


def test_error_raises_the_given_exception_with_its_code(channel, caplog):
    error = toolkit.error_handler.get(channel)
    exc = IndexError("Cannot peek empty stream")
    with pytest.raises(IndexError) as info:
        error(CODE, exc)
    assert info.value is exc and str(exc) == "Cannot peek empty stream" and exc.args == ("Cannot peek empty stream",)
    assert errors.error_code_of(exc) == CODE
    assert messages(caplog) == [(logging.ERROR, f"{CODE} IndexError: Cannot peek empty stream")]

    cause = OSError("disk")
    with pytest.raises(ValueError) as info:
        error.log_raise("<COR00000001E>", ValueError("bad"), cause)
    assert info.value.__cause__ is cause and info.value.error_code == "<COR00000001E>"

    # Raised while handling another error: that error stays attached as the context.
    try:
        try:
            raise KeyError("inner")
        except KeyError:
            error(CODE, ValueError("outer"))
    except ValueError as outer:
        assert isinstance(outer.__context__, KeyError)

    # A "%" inside the message is logged as it stands.
    with pytest.raises(ValueError, match="100%"):
        error(CODE, ValueError("100% %s {}"))


def test_type_check(channel):
    error = toolkit.error_handler.get(channel)

    class Registered(abc.ABC):
        pass

    Registered.register(int)
    error.type_check(CODE, collections.abc.Iterable, data=[1])
    error.type_check(CODE, str, dict, json_str={})
    error.type_check(CODE, Registered, n=3)
    error.type_check(CODE, int, flag=True)  # a subclass counts
    for types, value in [((int,), 2.5), ((int,), None), ((str, dict), None), ((collections.abc.Iterable,), 7)]:
        with pytest.raises(TypeError, match="`the_param`") as info:
            error.type_check(CODE, *types, the_param=value)
        assert info.value.error_code == CODE
    error.type_check(CODE, int, type(None), maybe=None)
    with pytest.raises(TypeError):
        error.type_check(CODE, int, a=1, b=2)  # the checked value is named by exactly one keyword


def test_type_check_all(channel):
    error = toolkit.error_handler.get(channel)
    error.type_check_all(CODE, int, args=(1, 2, True))
    error.type_check_all(CODE, int, args=())
    with pytest.raises(TypeError, match="Element 1 of `args`") as info:
        error.type_check_all(CODE, int, args=(1, "x", 3))
    assert info.value.error_code == CODE


def test_value_check_formats_only_with_arguments(channel):
    error = toolkit.error_handler.get(channel)
    error.value_check(CODE, True, "never {}")
    with pytest.raises(ValueError) as info:
        error.value_check(CODE, False, "Buffer size must be an int > 0 {}")
    assert str(info.value) == "Buffer size must be an int > 0 {}" and info.value.error_code == CODE
    with pytest.raises(ValueError) as info:
        error.value_check(CODE, 0, "got {} and {}", 1, "b")
    assert str(info.value) == "got 1 and b"


def test_file_check(channel, tmp_path):
    error = toolkit.error_handler.get(channel)
    f = tmp_path / "f.txt"
    f.write_text("x")
    error.file_check(CODE, str(f))
    error.file_check(CODE, f)
    for path in [str(tmp_path), str(tmp_path / "missing"), None]:
        with pytest.raises(FileNotFoundError) as info:
            error.file_check(CODE, path)
        assert info.value.error_code == CODE


def test_fileio_round_trip_utf8(tmp_path):
    path = str(tmp_path / "t.txt")
    text = "ünïcode ✓\r\nline two\n"
    assert fileio.save_txt(text=text, filename=path) is None
    assert fileio.load_txt(path) == text
    assert open(path, "rb").read() == text.encode("utf-8")
    fileio.save_txt(text="short", filename=path)
    assert fileio.load_txt(path) == "short"
    (tmp_path / "d.json").write_text('{"a": [1, 2.5, "é"], "b": null}', encoding="utf-8")
    assert fileio.load_json(str(tmp_path / "d.json")) == {"a": [1, 2.5, "é"], "b": None}
    with pytest.raises(TypeError):
        fileio.save_txt("x", path)  # keyword only
    with pytest.raises(FileNotFoundError):
        fileio.load_txt(os.path.join(str(tmp_path), "nope"))


def test_augmentor_base():
    base = AugmentorBase()
    assert base.produces_none is False and base.reset() is None
    with pytest.raises(NotImplementedError):
        base.augment(1)
