"""Holt smoothing models of the series models package: the module defines nothing of its own."""
