"""The regression stage tables: every row against the written tables, path counts, new
objects per call, builder signatures, the optional lightgbm tables and the required xgboost,
and searches over the flat and MIMO tables."""
import itertools
import sys
import types

import numpy as np
import pytest
from sklearn import (cluster, cross_decomposition, decomposition, ensemble, exceptions, feature_selection,
                     gaussian_process, isotonic, kernel_approximation, kernel_ridge, linear_model, manifold,
                     multioutput, neighbors, neural_network, preprocessing, tree)
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.datasets import load_diabetes
from xgboost import XGBRegressor

from divevi_ro_zera.deps.drelm.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils import trosvok
from divevi_ro_zera.deps.drelm.utils.raebir import NoOp
from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import DrelmAutoPipeline

from stage_table_checks import Row, check_table, fresh, shares_nothing

MO, RC, MBFG = multioutput.MultiOutputRegressor, multioutput.RegressorChain, ModelbasedFeatureGenerator
LM, ENS = linear_model, ensemble
S42 = {"random_state": 42}
XGB_SET = {"random_state": 0, "objective": "reg:squarederror", "base_score": 0.5, "booster": "gbtree",
           "colsample_bylevel": 1, "colsample_bynode": 1, "colsample_bytree": 1, "gamma": 0, "learning_rate": 0.1,
           "max_delta_step": 0, "max_depth": 3, "min_child_weight": 1, "reg_alpha": 0, "reg_lambda": 1,
           "scale_pos_weight": 1, "subsample": 1, "n_jobs": 1}
SGD_SET = {"random_state": 0, "tol": 0.001, "max_iter": 1000, "early_stopping": True}

SCALERS = [Row("skipscaling", NoOp), Row("minmaxscaler", preprocessing.MinMaxScaler)]
TINY_FIRST = [
    [Row("skiptransformation", NoOp), Row("polynomialfeatures", preprocessing.PolynomialFeatures)],
    [Row("skipscaling", NoOp), Row("standardscaler", preprocessing.StandardScaler),
     Row("minmaxscaler", preprocessing.MinMaxScaler)],
    [Row("skipfeaturepreprocessing", NoOp), Row("pca", decomposition.PCA, S42)],
    [Row("SkipModelFeatureGeneration", NoOp)] + [
        Row(name, MBFG, {}, ("estimator", Row(None, cls, kw))) for name, cls, kw in [
            ("lassolarsfeature", LM.LassoLars, S42), ("kneighborsregressorfeature", neighbors.KNeighborsRegressor, {}),
            ("decisiontreeregressorfeature", tree.DecisionTreeRegressor, S42),
            ("gradientboostingregressorfeature", ENS.GradientBoostingRegressor, S42),
            ("baggingregressorfeature", ENS.BaggingRegressor, S42),
            ("randomforestregressorfeature", ENS.RandomForestRegressor, S42)]],
]
TINY_REGRESSORS = [("linearregression", LM.LinearRegression, {}),
                   ("gradientboostingregressor", ENS.GradientBoostingRegressor, S42),
                   ("extratreesregressor", ENS.ExtraTreesRegressor, S42), ("xgbregressor", XGBRegressor, S42)]


def tiny(wrapper=None, n_jobs=-1):
    if wrapper is None:
        last = [Row(name, cls, kw) for name, cls, kw in TINY_REGRESSORS]
    elif wrapper is MO:
        last = [Row("mo" + name, MO, {"n_jobs": n_jobs}, ("estimator", Row(None, cls, kw)))
                for name, cls, kw in TINY_REGRESSORS]
    else:
        last = [Row("mo" + name, RC, {}, ("base_estimator", Row(None, cls, kw))) for name, cls, kw in TINY_REGRESSORS]
    return TINY_FIRST + [last]


def flat_multi_output(n_jobs=-1):
    return [SCALERS, [Row(name, MO, {"n_jobs": n_jobs}, ("estimator", Row(None, cls, kw))) for name, cls, kw in [
        ("molinearregression", LM.LinearRegression, {"n_jobs": 1}), ("mosgdregressor", LM.SGDRegressor, SGD_SET),
        ("moxgbregressor", XGBRegressor, XGB_SET)]]]


MIMO = [Row("linearregression", LM.LinearRegression), Row("kneighborsregressor", neighbors.KNeighborsRegressor),
        Row("extratreesregressor", ENS.ExtraTreesRegressor, S42)]
MIMO_COMPLETE = MIMO + [
    Row("ridge", LM.Ridge, S42), Row("lasso", LM.Lasso, S42), Row("elasticnet", LM.ElasticNet),
    Row("lassolars", LM.LassoLars, S42), Row("orthogonalmatchingpursuit", LM.OrthogonalMatchingPursuit),
    Row("lassolars", LM.LassoLars, S42), Row("decisiontreeregressor", tree.DecisionTreeRegressor, S42),
    Row("mlpregressor", neural_network.MLPRegressor, S42), Row("baggingregressor", ENS.BaggingRegressor, S42),
    Row("randomforestregressor", ENS.RandomForestRegressor, S42),
    Row("plsregression", cross_decomposition.PLSRegression),
    Row("gaussianprocessregressor", gaussian_process.GaussianProcessRegressor, S42),
    Row("kernelridge", kernel_ridge.KernelRidge), Row("ransacregressor", LM.RANSACRegressor, S42)]

#: builder name, constant name, written table, number of paths.
TABLES = [
    ("get_tiny_dag", "tiny_reg_dag", tiny(), 336),
    ("get_flat_dag", "flat_reg_dag", [SCALERS, [
        Row("linearregression", LM.LinearRegression), Row("gradientboostingregressor", ENS.GradientBoostingRegressor,
                                                          {"random_state": 0}),
        Row("kneighborsregressor", neighbors.KNeighborsRegressor), Row("sgdregressor", LM.SGDRegressor, SGD_SET),
        Row("xgbregressor", XGBRegressor, XGB_SET)]], 10),
    ("get_multi_output_flat_dag", "multi_output_flat_dag", flat_multi_output(), 6),
    ("get_multi_output_tiny_dag", "multi_output_tiny_dag", tiny(MO), 336),
    ("get_regression_chain_flat_dag", "regression_chain_flat_dag", [SCALERS, [
        Row(name, RC, {}, ("base_estimator", Row(None, cls, kw))) for name, cls, kw in [
            ("rclinearregression", LM.LinearRegression, {}),
            ("rcgradientboostingregressor", ENS.GradientBoostingRegressor, S42),
            ("rcxgbregressor", XGBRegressor, S42)]]], 6),
    ("get_regression_chain_tiny_dag", "regression_chain_tiny_dag", tiny(RC), 336),
    ("get_MIMO_flat_dag", "mimo_flat_dag", [SCALERS, MIMO], 6),
    ("get_MIMO_complete_flat_dag", "complete_mino_flat_dag", [SCALERS, MIMO_COMPLETE], 34),
    ("get_xgb_dag", "xgb_dag", [[Row("xgbregressor", XGBRegressor, S42)]], 1),
    ("get_xgboost_multi_dag", "xgboost_multi_dag",
     [[Row("moxgbregressor", MO, {"n_jobs": -1}, ("estimator", Row(None, XGBRegressor, S42)))]], 1),
]
N_JOBS_BUILDERS = {"get_multi_output_flat_dag": flat_multi_output, "get_multi_output_tiny_dag": lambda n: tiny(MO, n),
                   "get_xgboost_multi_dag": lambda n: [[Row("moxgbregressor", MO, {"n_jobs": n},
                                                            ("estimator", Row(None, XGBRegressor, S42)))]]}
NO_ARGUMENT_BUILDERS = [builder for builder, _, _, _ in TABLES if builder not in N_JOBS_BUILDERS] + ["get_lgbm_dag"]


class FakeLGBMRegressor(RegressorMixin, BaseEstimator):
    """Stands for lightgbm's regressor: its constructor and its seed."""

    def __init__(self, random_state=None, n_jobs=None):
        self.random_state = random_state
        self.n_jobs = n_jobs


class BrokenLGBMRegressor(FakeLGBMRegressor):
    def __init__(self, random_state=None, n_jobs=None):
        raise RuntimeError("the library is broken")


def lightgbm_module(regressor):
    module = types.ModuleType("lightgbm")
    module.LGBMRegressor = regressor
    return module


@pytest.mark.parametrize("builder, constant, written, paths", TABLES, ids=[t[0] for t in TABLES])
def test_tables_as_written(builder, constant, written, paths):
    table = getattr(trosvok, builder)()
    check_table(table, written)
    check_table(getattr(trosvok, constant), written)
    assert len(list(itertools.product(*table))) == paths
    assert shares_nothing(table, getattr(trosvok, builder)(), getattr(trosvok, constant))


def test_skip_rows_and_row_names():
    for _, constant, _, _ in TABLES:
        table = getattr(trosvok, constant)
        assert not any(isinstance(e, NoOp) for _, e in table[-1])
        assert all(isinstance(stage[0][1], NoOp) and stage[0][0].lower().startswith("skip") for stage in table[:-1])
    names = [[name for name, _ in stage] for stage in trosvok.get_multi_output_tiny_dag()]
    assert names == [[name for name, _ in stage] for stage in trosvok.get_regression_chain_tiny_dag()]
    assert names[4] == ["molinearregression", "mogradientboostingregressor", "moextratreesregressor",
                        "moxgbregressor"]


@pytest.mark.parametrize("builder", sorted(N_JOBS_BUILDERS))
def test_n_jobs_reaches_the_wrappers_only(builder):
    build = getattr(trosvok, builder)
    for value in (4, None):
        check_table(build(value), N_JOBS_BUILDERS[builder](value))
        check_table(build(n_jobs=value), N_JOBS_BUILDERS[builder](value))
    with pytest.raises(TypeError):
        build(1, 2)
    with pytest.raises(TypeError):
        build(4, n_jobs=4)
    with pytest.raises(TypeError):
        build(jobs=4)


@pytest.mark.parametrize("builder", NO_ARGUMENT_BUILDERS)
def test_builders_without_parameters_refuse_arguments(builder):
    with pytest.raises(TypeError):
        getattr(trosvok, builder)(1)
    with pytest.raises(TypeError):
        getattr(trosvok, builder)(n_jobs=1)


def test_names_bound_at_load():
    imported = {cluster: ["FeatureAgglomeration"], cross_decomposition: ["PLSRegression"],
                neighbors: ["KNeighborsRegressor"],
                decomposition: ["PCA", "NMF", "FastICA", "KernelPCA", "SparsePCA", "TruncatedSVD"],
                ensemble: ["BaggingRegressor", "ExtraTreesRegressor", "GradientBoostingRegressor",
                           "RandomForestRegressor", "AdaBoostRegressor"],
                exceptions: ["NotFittedError"],
                feature_selection: ["SelectKBest", "SelectPercentile", "VarianceThreshold"],
                gaussian_process: ["GaussianProcessRegressor"], isotonic: ["IsotonicRegression"],
                kernel_approximation: ["AdditiveChi2Sampler", "Nystroem", "RBFSampler", "SkewedChi2Sampler"],
                kernel_ridge: ["KernelRidge"],
                linear_model: ["ElasticNet", "Lasso", "LassoLars", "LinearRegression", "OrthogonalMatchingPursuit",
                               "RANSACRegressor", "Ridge", "SGDRegressor", "BayesianRidge", "HuberRegressor",
                               "PassiveAggressiveRegressor", "TheilSenRegressor"],
                manifold: ["Isomap", "LocallyLinearEmbedding"], neural_network: ["MLPRegressor"],
                preprocessing: ["MinMaxScaler", "PolynomialFeatures", "StandardScaler", "MaxAbsScaler", "Normalizer",
                                "OneHotEncoder", "QuantileTransformer", "RobustScaler", "KBinsDiscretizer",
                                "PowerTransformer"],
                tree: ["DecisionTreeRegressor"], multioutput: ["MultiOutputRegressor", "RegressorChain"]}
    for module, names in imported.items():
        for name in names:
            assert getattr(trosvok, name) is getattr(module, name), name
    assert trosvok.DrelmAutoPipeline is DrelmAutoPipeline and trosvok.XGBRegressor is XGBRegressor
    assert trosvok.ModelbasedFeatureGenerator is ModelbasedFeatureGenerator and trosvok.NoOp is NoOp
    assert not hasattr(trosvok, "LGBMRegressor") and "lightgbm" not in vars(trosvok)


def test_without_lightgbm_its_tables_are_none_and_the_builders_raise(monkeypatch):
    monkeypatch.setitem(sys.modules, "lightgbm", None)
    module = fresh("divevi_ro_zera.deps.drelm.utils.trosvok")
    assert module.lgbm_dag is None and module.lgbm_multi_dag is None
    assert [len(s) for s in module.xgboost_multi_dag] == [1] and module.complete_mino_flat_dag is not None
    for builder in (module.get_lgbm_dag, module.get_lgbm_multi_dag):
        with pytest.raises(ImportError):
            builder()


def test_with_lightgbm_its_tables_are_built_at_each_call(monkeypatch):
    monkeypatch.setitem(sys.modules, "lightgbm", lightgbm_module(FakeLGBMRegressor))
    module = fresh("divevi_ro_zera.deps.drelm.utils.trosvok")
    single = [[Row("lgbmregressor", FakeLGBMRegressor, S42)]]
    multi = [[Row("molgbmregressor", MO, {"n_jobs": -1}, ("estimator", Row(None, FakeLGBMRegressor, S42)))]]
    check_table(module.lgbm_dag, single)
    check_table(module.lgbm_multi_dag, multi)
    check_table(module.get_lgbm_multi_dag(3), [[multi[0][0]._replace(kw={"n_jobs": 3})]])
    assert shares_nothing(module.lgbm_dag, module.get_lgbm_dag(), module.get_lgbm_dag())


def test_a_lightgbm_that_fails_to_build_leaves_its_tables_none(monkeypatch):
    monkeypatch.setitem(sys.modules, "lightgbm", lightgbm_module(BrokenLGBMRegressor))
    module = fresh("divevi_ro_zera.deps.drelm.utils.trosvok")
    assert module.lgbm_dag is None and module.lgbm_multi_dag is None
    with pytest.raises(RuntimeError, match="the library is broken"):
        module.get_lgbm_dag()


def test_without_xgboost_the_module_does_not_load(monkeypatch):
    monkeypatch.setitem(sys.modules, "xgboost", None)
    with pytest.raises(ImportError):
        fresh("divevi_ro_zera.deps.drelm.utils.trosvok")


@pytest.fixture(scope="module")
def diabetes():
    X, y = load_diabetes(return_X_y=True)
    return X[:150], y[:150]


def search(stages, X, y, scoring="r2"):
    engine = DrelmPipeline()
    engine.set_stages(stages)
    engine.set_cross_validation(2)
    engine.set_scoring(scoring)
    best, score = engine.execute(X, y, n_jobs=2)
    return engine, best, score


def test_a_search_over_the_flat_table(diabetes):
    X, y = diabetes
    engine, best, score = search(trosvok.get_flat_dag(), X, y)
    assert len(engine.best_scores) == 10 and not np.isnan(engine.best_scores).any()
    assert score > 0.2 and best.predict(X[:3]).shape == (3,)


def test_searches_over_the_multi_target_tables(diabetes):
    X, y = diabetes
    Y = np.column_stack([y, np.log(y)])
    for table in (trosvok.get_MIMO_flat_dag(), trosvok.get_regression_chain_flat_dag()):
        engine, best, score = search(table, X, Y)
        assert len(engine.best_scores) == 6 and not np.isnan(engine.best_scores).any()
        assert best.fit(X, Y).predict(X[:3]).shape == (3, 2)
