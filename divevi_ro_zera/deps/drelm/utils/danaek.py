"""The package's specific exceptions, for problems with parameters."""


class MissingParameterException(Exception):
    """A parameter is missing in the function call."""

    def __init__(self, param_name):
        Exception.__init__(self, "Parameter {0} is missing in the function call".format(param_name))


class InputDataParamMissingException(Exception):
    """Parameters of the input data are missing."""

    def __init__(self, param_names):
        Exception.__init__(self, param_names)


class InputDataParamBlankException(Exception):
    """Parameters of the input data are blank."""

    def __init__(self, param_names):
        Exception.__init__(self, param_names)


class IncorrectValueException(Exception):
    """A value is incorrect."""

    def __init__(self, message):
        Exception.__init__(self, message)
