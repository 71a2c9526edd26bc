"""Scikit-learn style estimators over the engine's models, at the engine binding's own paths."""
