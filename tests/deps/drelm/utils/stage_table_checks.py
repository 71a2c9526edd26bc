"""Checks shared by the tests of the stage tables: rows against the rows a test writes out,
the estimators a table holds, fresh loads of a table module."""
import importlib.util
from collections import namedtuple

from sklearn.base import BaseEstimator

#: A written row: its name (None for a wrapped estimator), class, constructor keywords and, for
#: a wrapper, the parameter that holds the wrapped estimator and that estimator's row.
Row = namedtuple("Row", "name cls kw inner", defaults=({}, None))


def check_row(pair, spec):
    """The (name, estimator) pair is the written row: same class, the written keywords with
    their types, every other parameter at the class's default."""
    name, estimator = pair if spec.name is not None else (None, pair)
    assert name == spec.name
    assert type(estimator) is spec.cls, (spec.name, type(estimator))
    params = estimator.get_params(deep=False)
    if spec.inner is not None:
        key, inner_spec = spec.inner
        check_row(params[key], inner_spec)
        defaults = spec.cls(params[key]).get_params(deep=False)
        params, defaults = dict(params), dict(defaults)
        del params[key], defaults[key]
    else:
        defaults = spec.cls().get_params(deep=False)
    expected = {**defaults, **spec.kw}
    assert params.keys() == expected.keys(), spec.name
    for key, value in expected.items():
        assert repr(params[key]) == repr(value), (spec.name, key, params[key], value)
        if key in spec.kw:
            assert type(params[key]) is type(value), (spec.name, key)


def check_table(table, specs):
    """A list of stages of (name, estimator) tuples, row for row as written."""
    assert isinstance(table, list) and [len(stage) for stage in table] == [len(stage) for stage in specs]
    for stage, stage_specs in zip(table, specs):
        assert isinstance(stage, list)
        for pair, spec in zip(stage, stage_specs):
            assert isinstance(pair, tuple) and len(pair) == 2
            check_row(pair, spec)


def estimators(table):
    """Every estimator object of a table, wrapped ones included."""
    found = []

    def visit(estimator):
        found.append(estimator)
        for value in estimator.get_params(deep=False).values():
            if isinstance(value, BaseEstimator):
                visit(value)

    for stage in table:
        for _, estimator in stage:
            visit(estimator)
    return found


def shares_nothing(*tables):
    """True when no list and no estimator object appears in two of the tables (or twice in one)."""
    objects = [id(t) for t in tables] + [id(stage) for t in tables for stage in t]
    objects += [id(e) for t in tables for e in estimators(t)]
    return len(objects) == len(set(objects))


def fresh(module_name):
    """A new module object loaded from ``module_name``'s source, leaving the imported one in place."""
    spec = importlib.util.find_spec(module_name)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
