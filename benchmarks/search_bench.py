"""Pipeline search: 24 paths (4 scalers x 6 classifiers) on 3,000 rows, the single-machine
search's one worker pool against one scikit-learn GridSearchCV(n_jobs=-1) per path and against a
single GridSearchCV(n_jobs=-1) over all the paths' candidates at once (its steps chosen by the
grid), each with the same scores and the same winning path; then the optimising searches on a
400-point SVC grid, the share of the exhaustive best score they reach and the share of its
evaluations they use."""
import pathlib
import sys

import numpy as np
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression, RidgeClassifier
from sklearn.model_selection import GridSearchCV
from sklearn.model_selection import ParameterGrid
from sklearn.naive_bayes import GaussianNB
from sklearn.pipeline import Pipeline
from sklearn.neighbors import KNeighborsClassifier
from sklearn.preprocessing import MaxAbsScaler, MinMaxScaler, RobustScaler, StandardScaler
from sklearn.svm import SVC
from sklearn.tree import DecisionTreeClassifier
from sklearn.ensemble import ExtraTreesClassifier

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.drelm.pipeline.execution_types.bayesian_model_selection import bayesian_search  # noqa: E402
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import (  # noqa: E402
    drelm_single_node_search)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.evolutionary_model_selection import (  # noqa: E402
    evolutionary_search)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.hyperband_model_selection import (  # noqa: E402
    hyperband_search)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.rbfopt_model_selection import rbfopt_search  # noqa: E402
from divevi_ro_zera.deps.drelm.pipeline.execution_types import _search  # noqa: E402
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph  # noqa: E402
from divevi_ro_zera.deps.drelm.utils import krulis  # noqa: E402

GRID = {
    "logisticregression__C": [0.01, 0.1, 1.0, 10.0],
    "ridgeclassifier__alpha": [0.1, 1.0, 10.0, 100.0],
    "decisiontreeclassifier__max_depth": [2, 4, 8, None],
    "kneighborsclassifier__n_neighbors": [3, 7, 15, 31],
    "gaussiannb__var_smoothing": [1e-9, 1e-7, 1e-5, 1e-3],
    "extratreesclassifier__max_depth": [4, 8, None],
    "extratreesclassifier__n_estimators": [20],
}


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


def one_grid_search(pipelines, grids):
    """A single GridSearchCV over every path: one pipeline whose steps the grid chooses, one grid
    per path; and the span of each path's candidates among its candidates."""
    steps = [f"step{number}" for number in range(len(pipelines[0].steps))]
    combined, spans, start = [], [], 0
    for pipeline, grid in zip(pipelines, grids):
        names = [name for name, _ in pipeline.steps]
        entry = {step: [estimator] for step, (_, estimator) in zip(steps, pipeline.steps)}
        for key, values in grid.items():
            name, _, rest = key.partition("__")
            entry[f"{steps[names.index(name)]}__{rest}"] = values
        combined.append(entry)
        count = len(ParameterGrid(grid))
        spans.append((start, start + count))
        start += count
    template = Pipeline(list(zip(steps, (estimator for _, estimator in pipelines[0].steps))))
    return template, combined, spans


def pool_against_grid_search():
    X, y = make_classification(3000, 20, n_informative=8, random_state=0)
    graph_paths = paths([[StandardScaler(), MinMaxScaler(), RobustScaler(), MaxAbsScaler()],
                         [LogisticRegression(), RidgeClassifier(), DecisionTreeClassifier(random_state=0),
                          KNeighborsClassifier(), GaussianNB(), ExtraTreesClassifier(random_state=0)]])
    pipelines, grids = krulis.gen_pipeline_and_grid(graph_paths, GRID)
    template, combined, spans = one_grid_search(pipelines, grids)

    def ours():
        return drelm_single_node_search(X, y, param_grid=GRID, paths=graph_paths, cv=3, n_jobs=-1)

    def per_path():
        return [GridSearchCV(p, g, cv=3, n_jobs=-1).fit(X, y) for p, g in zip(pipelines, grids)]

    def single():
        return GridSearchCV(template, combined, cv=3, n_jobs=-1).fit(X, y)

    ours()                                           # starts the worker pool all three share
    ours_time, (_, scores, _, _) = timed(ours, repeat=3)
    ref_time, searches = timed(per_path, repeat=3)
    assert scores == [search.best_score_ for search in searches]
    assert int(np.argmax(scores)) == int(np.argmax([search.best_score_ for search in searches]))
    report("24 paths, 3,000 rows, one pool", ours_time, ref_time, against="GridSearchCV per path")

    # The two alternate, so that both meet the same load of the machine; each keeps its best time.
    ours_time, single_time = float("inf"), float("inf")
    for _ in range(5):
        seconds, (_, scores, _, _) = timed(ours)
        ours_time = min(ours_time, seconds)
        seconds, search = timed(single)
        single_time = min(single_time, seconds)
    means = search.cv_results_["mean_test_score"]
    assert scores == [float(np.max(means[start:end])) for start, end in spans]
    winner = next(path for path, (start, end) in enumerate(spans) if start <= search.best_index_ < end)
    assert int(np.argmax(scores)) == winner
    report("24 paths, 3,000 rows, one pool", ours_time, single_time,
           against="one GridSearchCV over all paths")


class Counted:
    """Counts the candidates cross-validated (on whole or reduced training folds)."""

    def __init__(self):
        self.count = 0
        self._evaluate = _search.Evaluator.evaluate

    def __enter__(self):
        counter = self

        def evaluate(evaluator, requests):
            counter.count += len(requests)
            return counter._evaluate(evaluator, requests)

        _search.Evaluator.evaluate = evaluate
        return self

    def __exit__(self, *exc):
        _search.Evaluator.evaluate = self._evaluate


def optimisers_on_a_svc_grid():
    X, y = make_classification(400, 10, n_informative=4, flip_y=0.1, random_state=1)
    svc_path = paths([[StandardScaler()], [SVC()]])
    grid = {"svc__C": list(np.logspace(-3, 4, 20)), "svc__gamma": list(np.logspace(-5, 2, 20))}
    exhaustive_time, (_, scores, total, _) = timed(
        lambda: drelm_single_node_search(X, y, param_grid=grid, paths=svc_path, n_jobs=-1))
    best = scores[0]
    print(f"{'exhaustive 400-point SVC grid':<48}  best {best:.4f}  {total} evaluations  "
          f"{exhaustive_time * 1e3:10.3f} ms")
    for name, search, options in [("bayesian", bayesian_search, {"num_option_per_pipeline": 100}),
                                  ("rbfopt", rbfopt_search, {"num_option_per_pipeline": 100}),
                                  ("evolutionary", evolutionary_search, {}),
                                  ("hyperband", hyperband_search, {"num_option_per_pipeline": 60})]:
        for seed in (0, 1, 2):
            with Counted() as counted:
                seconds, (_, found, _, _) = timed(lambda: search(
                    X, y, param_grid=grid, paths=svc_path, n_jobs=-1, random_state=seed, **options))
            print(f"{name + ' seed ' + str(seed):<48}  reaches {found[0] / best:6.1%} of the best with "
                  f"{counted.count / total:6.1%} of the evaluations  {seconds * 1e3:10.3f} ms")


def main():
    pool_against_grid_search()
    optimisers_on_a_svc_grid()


if __name__ == "__main__":
    main()
