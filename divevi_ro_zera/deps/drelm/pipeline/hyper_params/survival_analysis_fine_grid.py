"""Candidate hyper-parameters of time-to-event regressors: generalised linear
models for positive durations (Poisson, Gamma, Tweedie) and tree ensembles
with losses suited to durations."""

PARAM_GRID = {
    "poissonregressor__alpha": [0.0, 0.01, 0.1, 1.0],
    "gammaregressor__alpha": [0.0, 0.01, 0.1, 1.0],
    "tweedieregressor__power": [0.0, 1.0, 1.5, 2.0, 3.0],
    "tweedieregressor__alpha": [0.0, 0.01, 0.1, 1.0],
    "tweedieregressor__link": ["auto", "log"],
    "histgradientboostingregressor__loss": ["poisson", "squared_error", "absolute_error"],
    "histgradientboostingregressor__learning_rate": [0.05, 0.1, 0.2],
    "histgradientboostingregressor__max_leaf_nodes": [15, 31, 63],
    "gradientboostingregressor__loss": ["squared_error", "absolute_error", "huber"],
    "gradientboostingregressor__n_estimators": [50, 100, 200],
    "gradientboostingregressor__max_depth": [2, 3, 5],
    "randomforestregressor__n_estimators": [50, 100, 200],
    "randomforestregressor__min_samples_leaf": [1, 5, 10, 20],
    "randomforestregressor__criterion": ["squared_error", "poisson"],
}
