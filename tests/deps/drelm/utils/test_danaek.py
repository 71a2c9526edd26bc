"""The package's parameter exceptions."""

import pytest

from divevi_ro_zera.deps.drelm.utils import danaek
from divevi_ro_zera.deps.drelm.utils.danaek import (
    IncorrectValueException, InputDataParamBlankException, InputDataParamMissingException,
    MissingParameterException)

CLASSES = [MissingParameterException, InputDataParamMissingException, InputDataParamBlankException,
           IncorrectValueException]


@pytest.mark.parametrize("cls, value, args", [
    (MissingParameterException, "lookback", ("Parameter lookback is missing in the function call",)),
    (MissingParameterException, 3, ("Parameter 3 is missing in the function call",)),
    (MissingParameterException, ["a", "b"], ("Parameter ['a', 'b'] is missing in the function call",)),
    (InputDataParamMissingException, ["a", "b"], (["a", "b"],)),
    (InputDataParamBlankException, "a", ("a",)),
    (IncorrectValueException, "bad value", ("bad value",)),
])
def test_arguments_and_text(cls, value, args):
    error = cls(value)
    assert error.args == args
    assert str(error) == str(args[0])
    assert vars(error) == {}


def test_names_keywords_and_argument_counts():
    assert MissingParameterException(param_name="x").args == ("Parameter x is missing in the function call",)
    assert InputDataParamMissingException(param_names=["x"]).args == (["x"],)
    assert InputDataParamBlankException(param_names=["x"]).args == (["x"],)
    assert IncorrectValueException(message="m").args == ("m",)
    for cls in CLASSES:
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            cls(1, 2)


@pytest.mark.parametrize("raised", CLASSES)
def test_each_class_is_caught_only_by_itself(raised):
    assert raised.__bases__ == (Exception,)
    assert raised.__module__ == danaek.__name__ and raised.__doc__
    for handler in CLASSES:
        try:
            raise raised("x")
        except handler:
            assert handler is raised
        except Exception:
            assert handler is not raised
