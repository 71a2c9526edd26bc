"""Classifiers of the library."""
