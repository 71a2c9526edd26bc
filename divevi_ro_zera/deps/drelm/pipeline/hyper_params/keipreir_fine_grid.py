"""Candidate hyper-parameters of the forecasting preset's paths: the regressors
of the windowed forecasting stage tables, whose rows are named by their class
names as spelled (``xgboost`` and ``lightGBM`` for the two boosting libraries)."""

PARAM_GRID = {
    "RandomForestRegressor__n_estimators": [50, 100, 200],
    "RandomForestRegressor__max_depth": [None, 5, 10],
    "RandomForestRegressor__min_samples_leaf": [1, 2, 5],
    "GradientBoostingRegressor__n_estimators": [50, 100, 200],
    "GradientBoostingRegressor__learning_rate": [0.05, 0.1, 0.2],
    "GradientBoostingRegressor__max_depth": [2, 3, 5],
    "DecisionTreeRegressor__max_depth": [None, 3, 5, 10],
    "DecisionTreeRegressor__min_samples_leaf": [1, 2, 5, 10],
    "LinearRegression__fit_intercept": [True, False],
    "HuberRegressor__epsilon": [1.1, 1.35, 1.5, 2.0],
    "HuberRegressor__alpha": [1e-4, 1e-3, 1e-2],
    "LinearSVR__C": [0.1, 1.0, 10.0],
    "LinearSVR__epsilon": [0.0, 0.1, 0.5],
    "MLPRegressor__hidden_layer_sizes": [(50,), (100,), (50, 50)],
    "MLPRegressor__alpha": [1e-5, 1e-4, 1e-3],
    "xgboost__n_estimators": [50, 100, 200],
    "xgboost__max_depth": [3, 5, 7],
    "xgboost__learning_rate": [0.01, 0.1, 0.3],
    "lightGBM__n_estimators": [50, 100, 200],
    "lightGBM__num_leaves": [15, 31, 63],
    "lightGBM__learning_rate": [0.01, 0.1, 0.3],
}
