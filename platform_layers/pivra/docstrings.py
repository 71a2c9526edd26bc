"""Help texts of operators, derived from their schemas."""
from pivra.operators import IndividualOp, hyperparam_properties


def _hyperparam_lines(schema):
    lines = []
    for name, sub in hyperparam_properties(schema).items():
        kind = sub.get("type") or sub.get("pivraType") or ("union" if "anyOf" in sub else "any")
        line = f"{name} : {kind}"
        if "default" in sub:
            line += f", default {sub['default']!r}"
        lines.append(line)
        if sub.get("description"):
            lines.append(f"    {sub['description']}")
    return lines


def set_docstrings(operator):
    """Give ``operator`` a help text: its schemas' description and its hyperparameters
    with their types, defaults and descriptions. Returns None."""
    if not isinstance(operator, IndividualOp):
        raise TypeError(f"set_docstrings needs an individual operator, not {type(operator).__name__}.")
    schemas = operator._schemas
    text = [schemas.get("description") or f"Operator {operator.name()}."]
    lines = _hyperparam_lines(operator.hyperparam_schema())
    if lines:
        text += ["", "Hyperparameters", "---------------"] + lines
    operator.__doc__ = "\n".join(text)
