"""Optimisers over the points of each path's parameter grid.

A path's grid (parameter names mapped to lists of candidate values) is a
finite set of points, each one choice per parameter. The optimisers propose
points, the shared :class:`~._search.Evaluator` cross-validates them in one
pool (all active paths together, a batch per round sized to keep the workers
busy), and the optimisers learn from the scores:

- :class:`Evolutionary`: a small genetic algorithm (tournament selection,
  uniform crossover, neighbour mutation, elitism);
- :class:`Bayesian`: a Gaussian-process surrogate (scikit-learn) with expected
  improvement, batches by the kriging believer;
- :class:`RadialBasis`: a radial-basis-function surrogate (scipy's
  ``RBFInterpolator``) balanced against the distance to evaluated points by a
  cycle of weights;
- :func:`halving`: successive halving of the candidates of all paths
  together on growing training sets.

Points are encoded for the surrogates one column per numeric parameter
(scaled to [0, 1], on a log scale when its positive values span a factor of
ten or more) and one column per value of any other parameter.
"""
import math
import numbers
import warnings
from collections.abc import Mapping, Sequence

import numpy as np
from scipy.interpolate import RBFInterpolator
from scipy.stats import norm
from sklearn.base import is_classifier
from sklearn.exceptions import ConvergenceWarning
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import ConstantKernel, Matern, WhiteKernel
from sklearn.utils import check_random_state
from sklearn.utils.random import sample_without_replacement

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    NAN, Evaluator, PathResults, SearchSpace, candidates, conclude, path_groups)

#: Most points scored by a surrogate in one proposal; larger grids are sampled.
POOL_LIMIT = 4096


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


class GridPoints:
    """The points of one parameter grid, as tuples of value positions."""

    def __init__(self, grid):
        self.keys = list(grid)
        self.values = []
        for key in self.keys:
            value = grid[key]
            if isinstance(value, (str, bytes, Mapping)) or not isinstance(value, (Sequence, np.ndarray)):
                raise TypeError(f"The optimising searches need a list of candidates for every grid key; "
                                f"{key!r} holds {type(value).__name__}.")
            if len(value) == 0:
                raise ValueError(f"The grid key {key!r} has no candidate.")
            self.values.append(list(value))
        self.sizes = [len(value) for value in self.values]
        self.size = math.prod(self.sizes)
        self._columns = [self._encoding(value) for value in self.values]
        self.ordered = [all(_is_real(v) for v in value) for value in self.values]
        self.ranks = [np.argsort(np.argsort(np.asarray(value, dtype=float), kind="stable"), kind="stable")
                      if ordered else None for value, ordered in zip(self.values, self.ordered)]
        self.by_rank = [np.argsort(np.asarray(value, dtype=float), kind="stable") if ordered else None
                        for value, ordered in zip(self.values, self.ordered)]

    @staticmethod
    def _encoding(values):
        """Matrix (values x columns) encoding each candidate of one parameter."""
        if all(_is_real(v) for v in values):
            x = np.asarray(values, dtype=float)
            if np.all(x > 0) and x.max() >= 10 * x.min():
                x = np.log10(x)
            span = x.max() - x.min()
            return ((x - x.min()) / span if span > 0 else np.zeros_like(x))[:, np.newaxis]
        return np.eye(len(values))

    def params(self, point):
        return {key: self.values[k][i] for k, (key, i) in enumerate(zip(self.keys, point))}

    def point(self, flat):
        indices = []
        for size in reversed(self.sizes):
            flat, index = divmod(int(flat), size)
            indices.append(index)
        return tuple(reversed(indices))

    def random_points(self, rng, count, exclude=()):
        """Up to ``count`` distinct points drawn uniformly, none of ``exclude``."""
        exclude = set(exclude)
        free = self.size - len(exclude)
        count = min(count, free)
        if count <= 0:
            return []
        if self.size <= POOL_LIMIT:
            pool = [p for p in map(self.point, range(self.size)) if p not in exclude]
            return [pool[i] for i in rng.permutation(len(pool))[:count]]
        found = []
        while len(found) < count:
            draw = sample_without_replacement(self.size, min(self.size, 2 * count + len(exclude)),
                                              random_state=rng)
            for flat in draw:
                p = self.point(flat)
                if p not in exclude and p not in found:
                    found.append(p)
                    if len(found) == count:
                        break
        return found

    def pool(self, rng, exclude):
        """Unevaluated points to score: all of them, or a random sample of large grids."""
        return self.random_points(rng, POOL_LIMIT, exclude)

    def encode(self, points):
        if not self.keys:
            return np.zeros((len(points), 1))
        return np.array([np.concatenate([self._columns[k][i] for k, i in enumerate(point)])
                         for point in points], dtype=float)


def _fill_failures(scores):
    """Scores for a surrogate: failed points just below the worst score seen."""
    scores = np.asarray(scores, dtype=float)
    finite = scores[np.isfinite(scores)]
    if not len(finite):
        return np.zeros_like(scores)
    low = finite.min() - 0.1 * max(finite.max() - finite.min(), 1e-3)
    return np.where(np.isfinite(scores), scores, low)


class _PathOptimiser:
    """Proposals for one path; ``tell`` records the scores of proposed points."""

    def __init__(self, points, budget, rng):
        self.points = points
        self.budget = min(budget, points.size)
        self.rng = rng
        self.seen = {}

    @property
    def active(self):
        return len(self.seen) < self.budget

    def room(self):
        return self.budget - len(self.seen)

    def tell(self, proposals, scores):
        for point, score in zip(proposals, scores):
            self.seen[point] = score

    def _evaluated(self):
        points = list(self.seen)
        return points, _fill_failures([self.seen[p] for p in points])


class _SurrogateOptimiser(_PathOptimiser):
    def __init__(self, points, budget, rng):
        super().__init__(points, budget, rng)
        self.initial = min(self.budget, max(3, self.budget // 4))

    def propose(self, count):
        count = min(count, self.room())
        if len(self.seen) < self.initial:
            return self.points.random_points(self.rng, min(count, self.initial - len(self.seen)), self.seen)
        pool = self.points.pool(self.rng, self.seen)
        if len(pool) <= count:
            return pool
        try:
            chosen = self._choose(pool, count)
        except (np.linalg.LinAlgError, ValueError):
            chosen = []
        if len(chosen) < count:
            chosen += self.points.random_points(self.rng, count - len(chosen), set(self.seen) | set(chosen))
        return chosen


class Bayesian(_SurrogateOptimiser):
    """Gaussian-process surrogate with expected improvement.

    The kernel's hyper-parameters are fitted afresh every round, starting
    from those of the round before.
    """

    def _choose(self, pool, count):
        points, scores = self._evaluated()
        X = self.points.encode(points)
        candidates_x = self.points.encode(pool)
        dims = X.shape[1]
        kernel = getattr(self, "_kernel", None) or (
            ConstantKernel(1.0, (1e-3, 1e3))
            * Matern(length_scale=np.full(dims, 0.5), length_scale_bounds=(1e-2, 1e2), nu=2.5)
            + WhiteKernel(1e-3, (1e-8, 1e-1)))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ConvergenceWarning)
            model = GaussianProcessRegressor(kernel=kernel, normalize_y=True).fit(X, scores)
        self._kernel = model.kernel_
        best = scores.max()
        chosen, taken = [], np.zeros(len(pool), dtype=bool)
        while len(chosen) < count:
            mean, std = model.predict(candidates_x, return_std=True)
            improvement = mean - best - 0.01 * max(abs(best), 1e-9)
            with np.errstate(divide="ignore", invalid="ignore"):
                z = np.where(std > 0, improvement / std, 0.0)
            expected = np.where(std > 0, improvement * norm.cdf(z) + std * norm.pdf(z), 0.0)
            expected[taken] = -np.inf
            pick = int(np.argmax(expected))
            taken[pick] = True
            chosen.append(pool[pick])
            if len(chosen) < count:
                X = np.vstack([X, candidates_x[pick]])
                scores = np.append(scores, mean[pick])
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", ConvergenceWarning)
                    model = GaussianProcessRegressor(kernel=model.kernel_, normalize_y=True,
                                                     optimizer=None).fit(X, scores)
        return chosen


class RadialBasis(_SurrogateOptimiser):
    """Radial-basis surrogate, its prediction weighed against the distance to evaluated points."""

    WEIGHTS = (0.3, 0.5, 0.8, 0.95)

    def __init__(self, points, budget, rng):
        super().__init__(points, budget, rng)
        self._cycle = 0

    def _choose(self, pool, count):
        points, scores = self._evaluated()
        X = self.points.encode(points)
        candidates_x = self.points.encode(pool)
        model = RBFInterpolator(X, scores, kernel="cubic", degree=1, smoothing=1e-9)
        predicted = model(candidates_x)
        span = predicted.max() - predicted.min()
        value_rank = (predicted.max() - predicted) / span if span > 0 else np.zeros(len(pool))
        distance = np.min(np.linalg.norm(candidates_x[:, np.newaxis, :] - X[np.newaxis, :, :], axis=2), axis=1)
        chosen, taken = [], np.zeros(len(pool), dtype=bool)
        while len(chosen) < count:
            weight = self.WEIGHTS[self._cycle % len(self.WEIGHTS)]
            self._cycle += 1
            spread = distance.max() - distance.min()
            distance_rank = (distance.max() - distance) / spread if spread > 0 else np.zeros(len(pool))
            merit = weight * value_rank + (1 - weight) * distance_rank
            merit[taken | (distance <= 1e-12)] = np.inf
            if not np.isfinite(merit).any():
                break
            pick = int(np.argmin(merit))
            taken[pick] = True
            chosen.append(pool[pick])
            distance = np.minimum(distance, np.linalg.norm(candidates_x - candidates_x[pick], axis=1))
        return chosen


class Evolutionary(_PathOptimiser):
    """Genetic search: a population of points evolving over a few generations."""

    POPULATION = 10
    GENERATIONS = 5
    ELITE = 2
    TOURNAMENT = 3

    def __init__(self, points, budget, rng):
        size = min(points.size, self.POPULATION)
        super().__init__(points, size * (self.GENERATIONS + 1), rng)
        self.population_size = size
        self.population = []
        self.generation = 0

    @property
    def active(self):
        return self.generation <= self.GENERATIONS and len(self.seen) < self.points.size

    def propose(self, count):
        if not self.population:
            self.population = self.points.random_points(self.rng, self.population_size)
            return list(self.population)
        while self.active:
            fresh = [child for child in dict.fromkeys(self._offspring()) if child not in self.seen]
            if fresh:
                return fresh
            self.generation += 1
        return []

    def _offspring(self):
        ranked = sorted(self.population, key=self._fitness, reverse=True)
        children = ranked[:self.ELITE]
        attempts = 0
        while len(children) < self.population_size and attempts < 20 * self.population_size:
            attempts += 1
            child = self._mutate(self._crossover(self._tournament(), self._tournament()))
            if child not in children and (child not in self.seen or attempts > 10 * self.population_size):
                children.append(child)
        self.population = children
        return children

    def tell(self, proposals, scores):
        super().tell(proposals, scores)
        self.generation += 1

    def _fitness(self, point):
        score = self.seen.get(point, NAN)
        return score if score == score else -np.inf

    def _tournament(self):
        picks = self.rng.choice(len(self.population), min(self.TOURNAMENT, len(self.population)), replace=False)
        return max((self.population[i] for i in picks), key=self._fitness)

    def _crossover(self, first, second):
        mask = self.rng.rand(len(first)) < 0.5
        return tuple(a if m else b for a, b, m in zip(first, second, mask))

    def _mutate(self, point):
        genes = len(point)
        if not genes:
            return point
        point = list(point)
        mutate = self.rng.rand(genes) < 1.0 / genes
        if not mutate.any():
            mutate[self.rng.randint(genes)] = True
        for k in np.flatnonzero(mutate):
            size = self.points.sizes[k]
            if size == 1:
                continue
            if self.points.ordered[k]:
                rank = self.points.ranks[k][point[k]] + self.rng.choice([-2, -1, 1, 2])
                point[k] = int(self.points.by_rank[k][min(max(rank, 0), size - 1)])
            else:
                point[k] = int(self.rng.randint(size))
        return tuple(point)


def optimise(X, y, optimiser, *, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, budget,
             max_eval_time_minute, random_state, verbosity, result_queue, logger, pipeline_type=None,
             pipeline_init_param=None):
    """Search every path with ``optimiser`` (a class of this module); the four results.

    All paths of a group advance together: each round, every active path
    proposes enough points to keep the pool's workers busy, and one pool call
    cross-validates them all. Partial results are reported path by path.
    """
    space = SearchSpace(paths, param_grid, pipeline_type, pipeline_init_param)
    rng = check_random_state(random_state)
    results = PathResults(space, result_queue, logger, verbosity)
    grids = [GridPoints(grid) for grid in space.grids]
    with results.progress(), Evaluator(X, y, cv=cv, scoring=scorer, n_jobs=n_jobs, pre_dispatch=pre_dispatch,
                                       max_eval_time_minute=max_eval_time_minute) as evaluator:
        for group in path_groups(len(space), result_queue):
            searches = {path: optimiser(grids[path], budget, rng) for path in group}
            tried = {path: [] for path in group}
            outcomes = {path: [] for path in group}
            while True:
                active = [path for path in group if searches[path].active]
                if not active:
                    break
                folds = max(len(evaluator.splits(space.pipelines[path])) for path in active)
                batch = max(1, evaluator.n_workers // (len(active) * folds))
                proposals = {path: searches[path].propose(batch) for path in active}
                requests = [(space.pipelines[path], grids[path].params(point))
                            for path in active for point in proposals[path]]
                if not requests:
                    break
                done = iter(evaluator.evaluate(requests))
                for path in active:
                    scores = []
                    for point in proposals[path]:
                        outcome = next(done)
                        tried[path].append(grids[path].params(point))
                        outcomes[path].append(outcome)
                        scores.append(outcome.mean)
                    searches[path].tell(proposals[path], scores)
            conclude(results, group, tried, outcomes, evaluator.refit)
    return results.four()


def halving(X, y, *, param_grid, paths, cv, scorer, pre_dispatch, n_jobs, num_option_per_pipeline,
            random_state, verbosity, result_queue, logger, factor=3, pipeline_type=None, pipeline_init_param=None):
    """Successive halving of the candidates of all paths together; the four results.

    ``num_option_per_pipeline`` settings are drawn from each path's grid (all
    of a smaller grid); each rung cross-validates the remaining candidates on
    ``factor`` times more training rows than the rung before, and keeps the
    best third of them, across paths. The last rung trains on the whole
    training folds, so its scores are full cross-validated scores; a path with
    no candidate left at that rung has no score (NaN).
    """
    space = SearchSpace(paths, param_grid, pipeline_type, pipeline_init_param)
    rng = check_random_state(random_state)
    results = PathResults(space, result_queue, logger, verbosity)
    drawn = [candidates(grid, "random", num_option_per_pipeline, rng) for grid in space.grids]
    alive = [(path, number) for path in range(len(space)) for number in range(len(drawn[path]))]
    with results.progress(sum(len(settings) for settings in drawn)), Evaluator(
            X, y, cv=cv, scoring=scorer, n_jobs=n_jobs, pre_dispatch=pre_dispatch,
            random_state=rng.randint(np.iinfo(np.int32).max)) as evaluator:
        sizes, least = [], 10
        for pipeline in space.pipelines:
            splits = evaluator.splits(pipeline)
            sizes.extend(len(train) for train, _ in splits)
            least = max(least, 2 * len(splits) * _classes(evaluator.y, pipeline))
        full = min(sizes) if sizes else 0
        rungs = 1
        if alive and full:
            rungs += min(int(math.floor(math.log(len(alive), factor) + 1e-9)),
                         max(int(math.floor(math.log(max(full / least, 1), factor) + 1e-9)), 0))
        last = {}
        for rung in range(rungs):
            rows = None if rung == rungs - 1 else int(math.ceil(full / factor ** (rungs - 1 - rung)))
            scored = evaluator.evaluate([(space.pipelines[path], drawn[path][number], rows)
                                         for path, number in alive])
            for (path, number), outcome in zip(alive, scored):
                last[(path, number)] = (rung, outcome)
            if rung < rungs - 1:
                keep = max(1, int(math.ceil(len(alive) / factor)))
                order = sorted(range(len(alive)), key=lambda i: (
                    -(scored[i].mean if scored[i].mean == scored[i].mean else -np.inf), i))
                alive = [alive[i] for i in sorted(order[:keep])]
        tried = {path: [] for path in range(len(space))}
        outcomes = {path: [] for path in range(len(space))}
        for path in range(len(space)):
            finalists = [number for (p, number), (rung, _) in last.items() if p == path and rung == rungs - 1]
            if finalists:
                for number in finalists:
                    tried[path].append(drawn[path][number])
                    outcomes[path].append(last[(path, number)][1])
            elif drawn[path]:
                reached = [(rung, _mean_key(outcome), -number)
                           for (p, number), (rung, outcome) in last.items() if p == path]
                number = -max(reached)[2]
                tried[path].append(drawn[path][number])
                outcomes[path].append(last[(path, number)][1]._replace(mean=NAN, std=NAN))
        conclude(results, list(range(len(space))), tried, outcomes, evaluator.refit)
    results.combinations = sum(len(settings) for settings in drawn)
    return results.four()


def _mean_key(outcome):
    return outcome.mean if outcome.mean == outcome.mean else -np.inf


def _classes(y, pipeline):
    if y is None or not is_classifier(pipeline):
        return 1
    return max(len(np.unique(np.asarray(y))), 1)
