"""Exploration back-ends for stage graphs of callables.

Each path of such a graph is a chain of named callables; exploring it applies
the chain to the data, one callable after the other, for every combination of
keyword arguments that the parameter grid offers its callables.
"""
