"""Operator combinators for the model search.

An operator pairs an implementation class (an estimator or transformer) with the
JSON schemas of its hyperparameters and data. Operators are configured with
keyword hyperparameters, trained with ``fit`` and chained into pipelines; the
modules are ``pivra.operators`` (the operator and pipeline types and their
constructors) and ``pivra.docstrings`` (help texts derived from the schemas).
"""

__version__ = "1.0.0"
