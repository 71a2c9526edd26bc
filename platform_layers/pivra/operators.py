"""Operators and pipelines of operators.

``make_operator(impl, schemas)`` turns an implementation class into an operator.
Calling the operator with keyword hyperparameters configures a new one, whose
``impl`` is ``impl(**hyperparams)``; ``fit(X, y)`` trains a fresh implementation
object and returns a trained operator that forwards ``predict``,
``predict_proba`` and ``transform`` to it. Operators chain with ``>>`` or
``make_pipeline`` into linear pipelines, trained step by step.

Configuring checks the hyperparameters against the operator's "hyperparams" schema
(JSON Schema draft-04, where tuples and numpy arrays count as arrays and numpy
scalars as numbers, integers and booleans). Names the caller leaves out take the
schema's defaults for the check, and a default is taken as it stands: only the
given hyperparameters and the constraints between hyperparameters can fail. The
operator keywords "pivraType", "relevantToOptimizer" and "transient" describe a
hyperparameter to the search and to the help texts; they constrain nothing.

Type hierarchy: every operator and pipeline is an ``Operator``;
``TrainableIndividualOp`` and its subclass ``TrainedIndividualOp`` wrap one
implementation class; ``BasePipeline`` holds steps, ``TrainablePipeline`` trains
them and its subclass ``TrainedPipeline`` applies them. The final estimator of a
pipeline (``_final_estimator``) is the implementation object of its last step,
so that callers can recognise the estimator a pipeline ends in.
"""
from collections.abc import Mapping

import numpy as np
from jsonschema import Draft4Validator, ValidationError, validators as _validators
from jsonschema.exceptions import SchemaError

__all__ = ["Operator", "IndividualOp", "TrainableIndividualOp", "TrainedIndividualOp", "BasePipeline",
           "TrainablePipeline", "TrainedPipeline", "make_operator", "make_pipeline", "hyperparam_properties",
           "HyperparamValidator"]


def _plain(instance):
    """numpy values as the Python values they hold, for comparisons with schema constants."""
    if isinstance(instance, np.ndarray):
        return instance.tolist()
    return instance.item() if isinstance(instance, np.generic) else instance


_DRAFT4_ENUM = Draft4Validator.VALIDATORS["enum"]


def _enum(validator, enums, instance, schema):
    instance = _plain(instance)
    try:
        errors = list(_DRAFT4_ENUM(validator, enums, instance, schema))
    except (TypeError, ValueError):     # an object that does not compare to a plain truth value
        errors = [ValidationError(f"{instance!r} is not one of {enums!r}")]
    yield from errors


def _is_array(checker, instance):
    return isinstance(instance, (list, tuple)) or (isinstance(instance, np.ndarray) and instance.ndim > 0)


def _is_integer(checker, instance):
    return isinstance(instance, (int, np.integer)) and not isinstance(instance, bool)


def _is_boolean(checker, instance):
    return isinstance(instance, (bool, np.bool_))


HyperparamValidator = _validators.extend(
    Draft4Validator, validators={"enum": _enum},
    type_checker=Draft4Validator.TYPE_CHECKER.redefine_many(
        {"array": _is_array, "integer": _is_integer, "boolean": _is_boolean}))
"""Draft-04 validator of hyperparameters: tuples and numpy arrays are arrays, numpy scalars
numbers, integers and booleans as their values are."""

_VALIDATORS = {}    # id(schema) -> (schema, validator): schemas live as long as their modules


def _validator_of(schema, operator_name):
    entry = _VALIDATORS.get(id(schema))
    if entry is None or entry[0] is not schema:
        try:
            HyperparamValidator.check_schema(schema)
        except SchemaError as error:
            raise ValueError(f"The hyperparameter schema of operator {operator_name} is not a valid "
                             f"draft-04 schema: {error.message}") from error
        entry = _VALIDATORS[id(schema)] = (schema, HyperparamValidator(schema))
    return entry[1]


def hyperparam_properties(schema):
    """The hyperparameter entries of a hyperparameter schema, by name, from its own "properties"
    and those of its "allOf" elements (the first entry of a name wins)."""
    properties = {}
    for part in schema.get("allOf", [schema]):
        for name, sub in part.get("properties", {}).items():
            properties.setdefault(name, sub)
    return properties


def _describe(error):
    path = list(error.absolute_path)
    if path:
        where = f"{path[0]!r}" + (f" (at {'/'.join(map(str, path))})" if len(path) > 1 else "")
        return f"hyperparameter {where}: {error.message}"
    if error.validator in ("anyOf", "oneOf", "not") and error.schema.get("description"):
        return f"the hyperparameters break the constraint: {error.schema['description']}"
    return error.message


class Operator:
    """Base of every operator and every pipeline of operators."""

    def name(self):
        """The operator's name."""
        raise NotImplementedError

    def __rshift__(self, other):
        """``a >> b``: the pipeline that feeds the output of ``a`` into ``b``."""
        return make_pipeline(self, other)

    def _not_trained(self, method):
        return ValueError(f"The operator {self.name()} is not trained; call fit before {method}.")


class _Trainable:
    """Trainable operators and pipelines remember the trained form their last ``fit``
    returned (``_trained``) and apply it when asked to predict or transform."""

    def _last_trained(self, method):
        if self._trained is None:
            raise self._not_trained(method)
        return self._trained

    def predict(self, X=None, **predict_params):
        return self._last_trained("predict").predict(X, **predict_params)

    def predict_proba(self, X):
        return self._last_trained("predict_proba").predict_proba(X)

    def transform(self, X, y=None):
        return self._last_trained("transform").transform(X, y)


class IndividualOp(Operator):
    """An operator made of one implementation class, its schemas and its hyperparameters."""

    def __init__(self, name, impl, schemas=None, hyperparams=None):
        if not isinstance(name, str):
            raise TypeError(f"An operator name must be a string, not {type(name).__name__}.")
        if not callable(impl):
            raise TypeError(f"The implementation of operator {name} must be a class or callable.")
        if schemas is not None and not isinstance(schemas, Mapping):
            raise TypeError(f"The schemas of operator {name} must be a mapping, not {type(schemas).__name__}.")
        self._name = name
        self._impl_class = impl
        self._schemas = schemas if schemas is not None else {}
        self._hyperparams = dict(hyperparams) if hyperparams else {}

    def name(self):
        return self._name

    def class_name(self):
        """Module path and name of the implementation class."""
        return f"{self._impl_class.__module__}.{self._impl_class.__qualname__}"

    def impl_class(self):
        return self._impl_class

    def hyperparams(self):
        """The hyperparameters given when the operator was configured (a new dictionary)."""
        return dict(self._hyperparams)

    def hyperparam_schema(self):
        """The schema of the hyperparameters, or an empty one."""
        return self._schemas.get("properties", {}).get("hyperparams", {})

    def _new_impl(self):
        return self._impl_class(**self._hyperparams)

    def validate_hyperparams(self, hyperparams):
        """Check ``hyperparams`` against the hyperparameter schema; raise ValueError naming the
        operator and each failing hyperparameter. Left-out names count with their defaults."""
        schema = self.hyperparam_schema()
        if not schema:
            return
        validator = _validator_of(schema, self._name)
        defaults = {name: sub["default"] for name, sub in hyperparam_properties(schema).items() if "default" in sub}
        problems = [_describe(error) for error in validator.iter_errors({**defaults, **hyperparams})
                    if not error.absolute_path or error.absolute_path[0] in hyperparams]
        if problems:
            raise ValueError(f"Invalid hyperparameters for operator {self._name}: " + "; ".join(problems))

    def __repr__(self):
        args = ", ".join(f"{k}={v!r}" for k, v in self._hyperparams.items())
        return f"{self._name}({args})"


class TrainableIndividualOp(_Trainable, IndividualOp):
    """An operator that can be configured and trained.

    Calling it with keyword hyperparameters returns a newly configured operator; its own
    hyperparameters stay. ``impl`` is the implementation object built from the
    hyperparameters (on first use). ``fit`` trains a fresh implementation object and
    returns the trained operator; the trainable operator remembers it, so that it can
    also serve as a step of a scikit-learn pipeline, which fits its steps in place.
    """

    def __init__(self, name, impl, schemas=None, hyperparams=None):
        super().__init__(name, impl, schemas, hyperparams)
        self._impl = None
        self._trained = None

    def __call__(self, **hyperparams):
        """A new operator configured with ``hyperparams``, checked against the schema first."""
        self.validate_hyperparams(hyperparams)
        return TrainableIndividualOp(self._name, self._impl_class, self._schemas, hyperparams)

    @property
    def impl(self):
        """The implementation object, built from the hyperparameters on first use."""
        if self._impl is None:
            self._impl = self._new_impl()
        return self._impl

    def fit(self, X, y=None, **fit_params):
        """Train a fresh implementation object on ``X`` and ``y``; return the trained operator."""
        impl = self._new_impl()
        result = impl.fit(X, y, **fit_params)
        trained = TrainedIndividualOp(self._name, self._impl_class, self._schemas, self._hyperparams,
                                      impl if result is None else result)
        self._trained = trained
        return trained


class TrainedIndividualOp(TrainableIndividualOp):
    """A trained operator: ``impl`` is the trained implementation object."""

    def __init__(self, name, impl, schemas, hyperparams, trained_impl):
        super().__init__(name, impl, schemas, hyperparams)
        self._impl = trained_impl
        self._trained = self

    def predict(self, X=None, **predict_params):
        return self._impl.predict(X, **predict_params)

    def predict_proba(self, X):
        return self._impl.predict_proba(X)

    def transform(self, X, y=None):
        """The implementation's transform of ``X``, and of ``y`` when one is given."""
        return self._impl.transform(X) if y is None else self._impl.transform(X, y)


class BasePipeline(Operator):
    """A linear pipeline of operators: each step's output feeds the next step."""

    def __init__(self, steps):
        steps = list(steps)
        if not steps:
            raise ValueError("A pipeline needs at least one step.")
        for step in steps:
            if not isinstance(step, Operator):
                raise TypeError(f"A pipeline step must be an operator, not {type(step).__name__}.")
        self._steps = steps

    def name(self):
        return "pipeline"

    def steps_list(self):
        """The steps, in order (a new list)."""
        return list(self._steps)

    @property
    def _final_estimator(self):
        """The implementation object of the last step (of the innermost pipeline that ends this one)."""
        last = self._steps[-1]
        return last._final_estimator if isinstance(last, BasePipeline) else last.impl

    def export_to_sklearn_pipeline(self):
        """The scikit-learn pipeline of the steps' implementation objects."""
        from sklearn.pipeline import make_pipeline as sklearn_make_pipeline
        return sklearn_make_pipeline(*[step.export_to_sklearn_pipeline() if isinstance(step, BasePipeline)
                                       else step.impl for step in self._steps])

    def __repr__(self):
        return " >> ".join(repr(step) for step in self._steps)


class TrainablePipeline(_Trainable, BasePipeline):
    """A pipeline that can be trained: ``fit`` trains the steps in order."""

    def __init__(self, steps):
        super().__init__(steps)
        for step in self._steps:
            if not isinstance(step, (TrainableIndividualOp, TrainablePipeline)):
                raise TypeError(f"A trainable pipeline cannot hold the step {step!r}.")
        self._trained = None

    def fit(self, X, y=None, **fit_params):
        """Train every step on the output of the trained steps before it; return the trained pipeline.
        Keyword arguments reach the last step."""
        trained, data = [], X
        for step in self._steps[:-1]:
            fitted = step.fit(data, y)
            data = fitted.transform(data)
            trained.append(fitted)
        trained.append(self._steps[-1].fit(data, y, **fit_params))
        self._trained = TrainedPipeline(trained)
        return self._trained


class TrainedPipeline(TrainablePipeline):
    """A trained pipeline: ``predict``, ``predict_proba`` and ``transform`` run its steps."""

    def __init__(self, steps):
        super().__init__(steps)
        for step in self._steps:
            if not isinstance(step, (TrainedIndividualOp, TrainedPipeline)):
                raise TypeError(f"A trained pipeline cannot hold the untrained step {step!r}.")
        self._trained = self

    def _through(self, X):
        for step in self._steps[:-1]:
            X = step.transform(X)
        return X

    def predict(self, X=None, **predict_params):
        """Keyword arguments reach the ``predict`` of the last step; without ``X`` the last step
        is asked directly (forecasters predict the rows that follow their history)."""
        return self._steps[-1].predict(None if X is None else self._through(X), **predict_params)

    def predict_proba(self, X):
        return self._steps[-1].predict_proba(self._through(X))

    def transform(self, X, y=None):
        return self._steps[-1].transform(self._through(X))


def _default_name(impl):
    name = getattr(impl, "__name__", type(impl).__name__).lstrip("_")
    return name[:-len("Impl")] if name.endswith("Impl") and len(name) > len("Impl") else name


def make_operator(impl, schemas=None, name=None):
    """The operator of the implementation class ``impl`` described by ``schemas``.

    ``name`` defaults to the class name without leading underscores and a trailing
    "Impl". The result is trainable with the implementation's own defaults and can be
    configured by calling it with keyword hyperparameters.
    """
    return TrainableIndividualOp(_default_name(impl) if name is None else name, impl, schemas)


def make_pipeline(*steps):
    """The linear pipeline of ``steps`` (operators; pipelines among them are spliced in).
    A pipeline of trained steps only is trained; otherwise it is trainable."""
    flat = []
    for step in steps:
        flat.extend(step.steps_list() if isinstance(step, BasePipeline) else [step])
    if flat and all(isinstance(s, TrainedIndividualOp) for s in flat):
        return TrainedPipeline(flat)
    return TrainablePipeline(flat)
