"""Version texts."""
import re

_DOTTED = re.compile(r"\d+(?:\.\d+)*")


def isvalidversion(value):
    """True for a dotted version text of decimal numbers ("0.0.5", "2", "1.10").

    Anything else, None and other types included, gives False; never raises.
    """
    return isinstance(value, str) and _DOTTED.fullmatch(value) is not None
