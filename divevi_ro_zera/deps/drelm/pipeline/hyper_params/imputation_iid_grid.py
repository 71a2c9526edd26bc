"""Candidate hyper-parameters of the imputers for independent rows."""

PARAM_GRID = {
    "simpleimputer__strategy": ["mean", "median", "most_frequent"],
    "knnimputer__n_neighbors": [2, 3, 5, 10],
    "knnimputer__weights": ["uniform", "distance"],
    "iterativeimputer__max_iter": [5, 10, 20],
    "iterativeimputer__initial_strategy": ["mean", "median"],
    "iterativeimputer__imputation_order": ["ascending", "descending", "roman"],
    "iterativeimputer__sample_posterior": [False, True],
}
