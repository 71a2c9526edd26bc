"""Checks shared by the feature-function tests."""
import math
import warnings

import pytest


def is_host_nan(value):
    """Is ``value`` a NaN of Python's own float type (not a numpy scalar)?"""
    return type(value) is float and math.isnan(value)


@pytest.fixture(autouse=True)
def no_warnings():
    """No feature may leak a warning to the caller (autouse in every module that imports it)."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield
