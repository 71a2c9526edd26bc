"""Schema checks shared by the tests of the forecaster, regressor and window operators:
validation under draft-04."""
import jsonschema


def hyperparams_of(module):
    """The one object of the module's hyperparameter schema."""
    return module._hyperparams_schema["allOf"][0]


def is_valid(schema, value):
    return jsonschema.Draft4Validator(schema).is_valid(value)


def assert_cases(schema, cases):
    """``cases``: (instance, expected validity) pairs, all checked before failing."""
    wrong = [(value, expected) for value, expected in cases if is_valid(schema, value) != expected]
    assert not wrong, f"instances judged wrongly (instance, expected): {wrong}"
