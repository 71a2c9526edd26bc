import json
import os
import re

import pytest

import divevi_ro_zera.utils.messages as messages_package
from divevi_ro_zera.utils.messages import messages as messages_module
from divevi_ro_zera.utils.messages.krekis import GlobalizationUtil
from divevi_ro_zera.utils.messages.messages import (
    MESSAGE_DICT, Messages, get_message_dict, replace_args_in_message)

CATALOGUE = os.path.join(os.path.dirname(messages_package.__file__), "messages_en.json")

# How many values the library's callers hand to each message text.
VALUE_COUNTS = {
    "DIVEVIROZERA0001E": 1, "DIVEVIROZERA0002E": 1, "DIVEVIROZERA0003E": 1,
    "DIVEVIROZERA0004E": 0, "DIVEVIROZERA0005E": 1, "DIVEVIROZERA0006E": 2,
    "DIVEVIROZERA0007E": 0, "DIVEVIROZERA0008E": 0, "DIVEVIROZERA0009E": 0,
    "DIVEVIROZERA0010E": 0, "DIVEVIROZERA0011E": 1, "DIVEVIROZERA0012E": 0,
    "DIVEVIROZERA0013E": 0, "DIVEVIROZERA0014E": 0, "DIVEVIROZERA0015E": 0,
    "DIVEVIROZERA0016E": 0, "DIVEVIROZERA0017E": 0, "DIVEVIROZERA0018E": 2,
    "DIVEVIROZERA0019E": 0, "DIVEVIROZERA0020E": 0, "DIVEVIROZERA0024E": 0,
    "DIVEVIROZERA0025E": 0, "DIVEVIROZERA0038E": 0, "DIVEVIROZERA0039E": 0,
    "DIVEVIROZERA0040E": 0, "DIVEVIROZERA0041E": 0, "DIVEVIROZERA0042E": 0,
    "DIVEVIROZERA0043E": 0, "DIVEVIROZERA0044E": 0, "DIVEVIROZERA0045E": 0,
    "DIVEVIROZERA0046E": 1, "DIVEVIROZERA0047E": 2, "DIVEVIROZERA0048E": 2,
    "DIVEVIROZERA0049E": 0, "DIVEVIROZERA0050E": 0, "DIVEVIROZERA0051E": 0,
    "DIVEVIROZERA0052E": 0, "DIVEVIROZERA0053E": 0, "DIVEVIROZERA0054E": 1,
    "DIVEVIROZERA0055E": 1, "DIVEVIROZERA0056E": 0, "DIVEVIROZERA0057E": 0,
    "DIVEVIROZERA0058E": 0, "DIVEVIROZERA0059E": 0, "DIVEVIROZERA0060E": 3,
    "DIVEVIROZERA0061E": 0, "DIVEVIROZERA0062E": 0, "DIVEVIROZERA0063E": 0,
    "DIVEVIROZERA0064E": 0, "DIVEVIROZERA0066E": 0, "DIVEVIROZERA0067E": 0,
    "DIVEVIROZERA0068E": 2, "DIVEVIROZERA0069E": 0, "DIVEVIROZERA0070E": 2,
    "DIVEVIROZERA0071E": 2, "DIVEVIROZERA0072E": 2, "DIVEVIROZERA0073E": 3,
    "DIVEVIROZERA0074E": 2, "DIVEVIROZERA0075E": 0, "DIVEVIROZERA0076E": 2,
    "DIVEVIROZERA0077E": 1, "DIVEVIROZERA0081E": 2, "DIVEVIROZERA0082E": 2,
    "DIVEVIROZERA0084E": 1, "DIVEVIROZERA0087E": 0, "DIVEVIROZERA0090E": 0,
    "DIVEVIROZERA0091E": 1, "DIVEVIROZERA0092E": 2, "DIVEVIROZERA0093E": 2,
    "DIVEVIROZERA0094E": 0, "DIVEVIROZERA0095E": 1, "DIVEVIROZERA0096E": 1,
    "DIVEVIROZERA0097E": 2, "DIVEVIROZERA0098E": 2, "DIVEVIROZERA0101E": 3,
    "DIVEVIROZERA0102E": 2, "DIVEVIROZERA0103E": 2, "DIVEVIROZERA00104E": 2,
    "DIVEVIROZERA0105E": 2, "DIVEVIROZERA0106E": 0, "DIVEVIROZERA0107E": 3,
    "DIVEVIROZERA0110E": 1, "DIVEVIROZERA0111E": 1, "DIVEVIROZERA0112E": 3,
    "DIVEVIROZERA0113E": 0, "DIVEVIROZERA0114E": 2, "DIVEVIROZERA0115E": 4,
    "QUENLOTS0029E": 1, "QUENLOTS0072E": 0,
    "DIVEVIROZERA0001W": 0, "DIVEVIROZERA0002W": 0, "DIVEVIROZERA0003W": 0,
    "DIVEVIROZERA0004W": 1, "DIVEVIROZERA0005W": 1, "DIVEVIROZERA0006W": 1,
    "DIVEVIROZERA0007W": 0, "DIVEVIROZERA0008W": 2, "DIVEVIROZERA0010W": 0,
    "DIVEVIROZERA0011W": 0, "DIVEVIROZERA0012W": 3, "DIVEVIROZERA0013W": 3,
    "DIVEVIROZERA0016W": 1,
}

# Values a caller passes twice over: the text need only show each once.
REPEATED_VALUES = {"DIVEVIROZERA0012W": 1, "DIVEVIROZERA0013W": 1, "DIVEVIROZERA0092E": 1}


def test_catalogue_holds_every_identifier_of_the_library_once():
    with open(CATALOGUE, encoding="ascii") as f:
        entries = json.load(f)
    codes = [entry["code"] for entry in entries]
    assert len(codes) == len(set(codes)) == 102
    assert set(codes) == set(VALUE_COUNTS)
    assert sum(code.endswith("E") for code in codes) == 89
    assert sum(code.endswith("W") for code in codes) == 13
    assert MESSAGE_DICT == {entry["code"]: entry["message"] for entry in entries}
    for code in codes:
        assert re.fullmatch(r"DIVEVIROZERA\d{4}[EW]|DIVEVIROZERA00104E|QUENLOTS00(29|72)E", code)


@pytest.mark.parametrize("code", sorted(VALUE_COUNTS))
def test_every_text_takes_exactly_the_values_its_callers_pass(code):
    count = VALUE_COUNTS[code]
    text = Messages.get_message(message_id=code)
    assert text and text.strip() == text
    if count == 0:
        # Returned verbatim: nothing may look like a placeholder.
        assert "{" not in text and "%s" not in text
        return
    values = ["<v%d>" % i for i in range(count)]
    filled = Messages.get_message(*values, message_id=code)
    shown = count - REPEATED_VALUES.get(code, 0)
    for value in values[:shown]:
        assert value in filled, (code, filled)
    assert "%s" not in filled and "{" not in filled


def test_not_fitted_text_serves_as_the_fitted_check_message():
    from sklearn.exceptions import NotFittedError
    from sklearn.linear_model import LinearRegression
    from sklearn.utils.validation import check_is_fitted

    with pytest.raises(NotFittedError, match="This LinearRegression instance is not fitted"):
        check_is_fitted(LinearRegression(), "coef_",
                        msg=Messages.get_message(message_id="DIVEVIROZERA0056E"))


@pytest.mark.parametrize("message, args, expected", [
    ("a {0} b {1}", ("x", "y"), "a x b y"),
    ("a {1} b {0}", ("x", "y"), "a y b x"),
    ("value %s", (None, 7), "value 7"),
    ("value %s", (Exception("dropped"), ValueError("kept")), "value kept"),
    ("value {1} %s", ("x",), "value {1} x"),  # no "{0}": printf-style
    ("100%% of %s", ("rows",), "100% of rows"),
    ("verbatim %s {0}", (), "verbatim %s {0}"),
    ("plain", (None,), "plain"),
    ("list %s", (["x", "7"],), "list ['x', '7']"),
])
def test_replace_args_in_message(message, args, expected):
    assert replace_args_in_message(message, *args) == expected


@pytest.mark.parametrize("message, args, error", [
    ("plain", (1,), TypeError),
    ("%s and %s", (1,), TypeError),
    ("{0} and {1}", (1,), IndexError),
    ("{0} and {1}", (1, None), IndexError),
])
def test_values_that_do_not_fit_the_text_raise_the_formatting_error(message, args, error, monkeypatch):
    monkeypatch.setattr(messages_module, "MESSAGE_DICT", {"X0001E": message})
    with pytest.raises(error):
        Messages.get_message(*args, message_id="X0001E")


def test_get_message_lookups(monkeypatch):
    monkeypatch.setattr(messages_module, "MESSAGE_DICT", {"X0001E": "got %s", "X0002E": ""})
    assert Messages.get_message(message_id="X0001E") == "got %s"
    assert Messages.get_message(5, message_id="X0001E") == "got 5"
    assert Messages.get_message(1, 2, 3, message_id="NOPE") is None
    assert Messages.get_message(message_id="NOPE") is None
    assert Messages.get_message(1, message_id="X0002E") == ""
    with pytest.raises(TypeError):
        Messages.get_message("X0001E")
    assert Messages().get_message(5, message_id="X0001E") == "got 5"


def test_globalization_util_names_english_only():
    assert GlobalizationUtil.get_language() == "en"
    with pytest.raises(TypeError):
        GlobalizationUtil.get_language("fr")
    with pytest.raises(TypeError):
        GlobalizationUtil.get_language(locale="fr")


@pytest.fixture
def catalogue_folder(tmp_path, monkeypatch):
    """Point the message package at an empty folder of catalogue files."""
    monkeypatch.setattr(messages_package, "__file__", str(tmp_path / "__init__.py"))

    def write(name, content):
        (tmp_path / name).write_text(content if isinstance(content, str) else json.dumps(content))
    return write


def test_catalogue_of_a_missing_language_falls_back_to_english(catalogue_folder):
    catalogue_folder("messages_en.json", [{"code": "A1E", "message": "a", "note": "ignored"}])
    assert get_message_dict("fr") == {"A1E": "a"}
    catalogue_folder("messages_fr.json", "not json [")
    assert get_message_dict("fr") == {"A1E": "a"}
    catalogue_folder("messages_fr.json", [{"code": "A1E", "message": "un"}])
    assert get_message_dict(locale="fr") == {"A1E": "un"}


@pytest.mark.parametrize("locale", ["en", "fr"])
def test_no_loadable_catalogue_names_the_requested_language(catalogue_folder, locale):
    with pytest.raises(Exception) as info:
        get_message_dict(locale)
    assert type(info.value) is Exception
    assert str(info.value) == (
        "An error occurred while trying to load the message json file for the %s locale. "
        "Please ensure that the json file exists and is placed in the appropriate folder" % locale)
    assert isinstance(info.value.__context__, FileNotFoundError)


def test_catalogue_contents(catalogue_folder):
    catalogue_folder("messages_en.json", [{"code": "A1E", "message": "first"},
                                          {"code": "B1W", "message": "b"},
                                          {"code": "A1E", "message": "second"}])
    assert get_message_dict("en") == {"A1E": "second", "B1W": "b"}
    catalogue_folder("messages_en.json", [])
    assert get_message_dict("en") == {}


def test_catalogue_layout_errors_and_bad_locale_are_not_caught(catalogue_folder):
    catalogue_folder("messages_en.json", [{"message": "no code"}])
    with pytest.raises(KeyError):
        get_message_dict("en")
    catalogue_folder("messages_en.json", {"code": "A1E"})
    with pytest.raises(TypeError):
        get_message_dict("en")
    catalogue_folder("messages_en.json", [])
    with pytest.raises(TypeError):
        get_message_dict(None)


def test_import_fails_without_a_catalogue():
    import subprocess
    import sys
    code = (
        "import divevi_ro_zera.utils.messages as package\n"
        "package.__file__ = '/nonexistent/folder/__init__.py'\n"
        "try:\n"
        "    import divevi_ro_zera.utils.messages.messages\n"
        "except Exception as error:\n"
        "    print(type(error).__name__, error)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True)
    assert done.stdout.startswith("Exception An error occurred while trying to load the message json file "
                                  "for the en locale.")
