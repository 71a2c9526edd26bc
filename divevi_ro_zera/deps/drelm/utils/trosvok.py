"""Stage tables of automatic regression.

Twelve builders each return a new stage table (a list of stages, each a list of
(name, unfitted estimator) rows) at every call; twelve module constants hold
the table of one call of each builder with its defaults, built when the module
is first imported and shared by every importer:

- tiny tables, five stages (feature transformation, scaling, feature
  preprocessing, model-based feature generation, regressor):
  ``get_tiny_dag`` / ``tiny_reg_dag``, ``get_multi_output_tiny_dag(n_jobs=-1)``
  / ``multi_output_tiny_dag``, ``get_regression_chain_tiny_dag`` /
  ``regression_chain_tiny_dag``; 336 paths each;
- flat tables, two stages (scaling, regressor): ``get_flat_dag`` /
  ``flat_reg_dag`` (10 paths), ``get_multi_output_flat_dag(n_jobs=-1)`` /
  ``multi_output_flat_dag`` and ``get_regression_chain_flat_dag`` /
  ``regression_chain_flat_dag`` (6 paths each);
- MIMO tables, two stages of regressors that take several targets by
  themselves: ``get_MIMO_flat_dag`` / ``mimo_flat_dag`` (6 paths) and
  ``get_MIMO_complete_flat_dag`` / ``complete_mino_flat_dag`` (34 paths; its
  row "lassolars" stands twice);
- gradient-boosting tables, one row: ``get_xgb_dag`` / ``xgb_dag``,
  ``get_xgboost_multi_dag(n_jobs=-1)`` / ``xgboost_multi_dag``,
  ``get_lgbm_dag`` / ``lgbm_dag``, ``get_lgbm_multi_dag(n_jobs=-1)`` /
  ``lgbm_multi_dag``.

Multi-output tables wrap their regressors in ``MultiOutputRegressor`` (the
builder's ``n_jobs`` goes to the wrappers only), regression-chain tables in
``RegressorChain``. xgboost is required; lightgbm is optional and imported by
its two builders at each call: when it cannot be used, ``lgbm_dag`` and
``lgbm_multi_dag`` are None and calling their builders raises the error.
The pass-through rows ("skip...") hold ``NoOp`` and come first in their stage.
"""
from sklearn.cluster import FeatureAgglomeration  # noqa: F401
from sklearn.cross_decomposition import PLSRegression
from sklearn.neighbors import KNeighborsRegressor
from sklearn.decomposition import PCA, NMF, FastICA, KernelPCA, SparsePCA, TruncatedSVD  # noqa: F401
from sklearn.ensemble import (AdaBoostRegressor, BaggingRegressor, ExtraTreesRegressor,  # noqa: F401
                              GradientBoostingRegressor, RandomForestRegressor)
from sklearn.exceptions import NotFittedError  # noqa: F401
from sklearn.feature_selection import SelectKBest, SelectPercentile, VarianceThreshold  # noqa: F401
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.isotonic import IsotonicRegression  # noqa: F401
from sklearn.kernel_approximation import AdditiveChi2Sampler, Nystroem, RBFSampler, SkewedChi2Sampler  # noqa: F401
from sklearn.kernel_ridge import KernelRidge
from sklearn.linear_model import (BayesianRidge, ElasticNet, HuberRegressor, Lasso, LassoLars,  # noqa: F401
                                  LinearRegression, OrthogonalMatchingPursuit, PassiveAggressiveRegressor,
                                  RANSACRegressor, Ridge, SGDRegressor, TheilSenRegressor)
from sklearn.manifold import Isomap, LocallyLinearEmbedding  # noqa: F401
from sklearn.neural_network import MLPRegressor
from sklearn.preprocessing import (MaxAbsScaler, MinMaxScaler, Normalizer, OneHotEncoder,  # noqa: F401
                                   PolynomialFeatures, QuantileTransformer, RobustScaler, StandardScaler)
from sklearn.tree import DecisionTreeRegressor
from divevi_ro_zera.deps.drelm.auto.kreiskel import DrelmAutoPipeline  # noqa: F401
from divevi_ro_zera.deps.drelm.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from divevi_ro_zera.deps.drelm.utils.raebir import NoOp
from xgboost import XGBRegressor
from sklearn.preprocessing import KBinsDiscretizer, PowerTransformer  # noqa: F401
from sklearn.multioutput import MultiOutputRegressor
from sklearn.multioutput import RegressorChain

#: The keywords of the flat tables' gradient-boosted regressor, every value given explicitly.
_XGB_FLAT_PARAMS = (
    ("random_state", 0), ("objective", "reg:squarederror"), ("base_score", 0.5), ("booster", "gbtree"),
    ("colsample_bylevel", 1), ("colsample_bynode", 1), ("colsample_bytree", 1), ("gamma", 0),
    ("learning_rate", 0.1), ("max_delta_step", 0), ("max_depth", 3), ("min_child_weight", 1), ("reg_alpha", 0),
    ("reg_lambda", 1), ("scale_pos_weight", 1), ("subsample", 1), ("n_jobs", 1),
)


def _flat_xgb():
    return XGBRegressor(**dict(_XGB_FLAT_PARAMS))


def _flat_sgd():
    return SGDRegressor(random_state=0, tol=0.001, max_iter=1000, early_stopping=True)


def _tiny_first_stages():
    """The four preparation stages of the tiny tables, built anew."""
    feature_transformation_set = [
        ("skiptransformation", NoOp()),
        ("polynomialfeatures", PolynomialFeatures()),
    ]
    scaler_set = [
        ("skipscaling", NoOp()),
        ("standardscaler", StandardScaler()),
        ("minmaxscaler", MinMaxScaler()),
    ]
    feature_preprocessing_set = [
        ("skipfeaturepreprocessing", NoOp()),
        ("pca", PCA(random_state=42)),
    ]
    estimator_feature_generator = [
        ("SkipModelFeatureGeneration", NoOp()),
        ("lassolarsfeature", ModelbasedFeatureGenerator(LassoLars(random_state=42))),
        ("kneighborsregressorfeature", ModelbasedFeatureGenerator(KNeighborsRegressor())),
        ("decisiontreeregressorfeature", ModelbasedFeatureGenerator(DecisionTreeRegressor(random_state=42))),
        ("gradientboostingregressorfeature",
         ModelbasedFeatureGenerator(GradientBoostingRegressor(random_state=42))),
        ("baggingregressorfeature", ModelbasedFeatureGenerator(BaggingRegressor(random_state=42))),
        ("randomforestregressorfeature", ModelbasedFeatureGenerator(RandomForestRegressor(random_state=42))),
    ]
    return [feature_transformation_set, scaler_set, feature_preprocessing_set, estimator_feature_generator]


def _tiny_regressors():
    """(name, new regressor) of the tiny tables' last stage, in order; each regressor is built
    when its pair is drawn, so a wrapper can be built around it before the next one."""
    yield "linearregression", LinearRegression()
    yield "gradientboostingregressor", GradientBoostingRegressor(random_state=42)
    yield "extratreesregressor", ExtraTreesRegressor(random_state=42)
    yield "xgbregressor", XGBRegressor(random_state=42)


def _scaler_set():
    return [
        ("skipscaling", NoOp()),
        ("minmaxscaler", MinMaxScaler()),
    ]


def get_tiny_dag():
    """Five stages: feature transformations (2), scalers (3), feature preprocessing (2),
    model-based feature generators (7) and regressors (4)."""
    return _tiny_first_stages() + [list(_tiny_regressors())]


def get_flat_dag():
    """Two stages: scalers (2) and regressors (5)."""
    estimator_set = [
        ("linearregression", LinearRegression()),
        ("gradientboostingregressor", GradientBoostingRegressor(random_state=0)),
        ("kneighborsregressor", KNeighborsRegressor()),
        ("sgdregressor", _flat_sgd()),
        ("xgbregressor", _flat_xgb()),
    ]
    return [_scaler_set(), estimator_set]


def get_multi_output_flat_dag(n_jobs=-1):
    """Two stages: scalers (2) and three regressors in ``MultiOutputRegressor(..., n_jobs=n_jobs)``."""
    scaler_set = _scaler_set()
    estimator_set = [
        ("molinearregression", MultiOutputRegressor(LinearRegression(n_jobs=1), n_jobs=n_jobs)),
        ("mosgdregressor", MultiOutputRegressor(_flat_sgd(), n_jobs=n_jobs)),
        ("moxgbregressor", MultiOutputRegressor(_flat_xgb(), n_jobs=n_jobs)),
    ]
    return [scaler_set, estimator_set]


def get_multi_output_tiny_dag(n_jobs=-1):
    """The tiny table with its four regressors in ``MultiOutputRegressor(..., n_jobs=n_jobs)``."""
    stages = _tiny_first_stages()
    stages.append([("mo" + name, MultiOutputRegressor(regressor, n_jobs=n_jobs))
                   for name, regressor in _tiny_regressors()])
    return stages


def get_regression_chain_flat_dag():
    """Two stages: scalers (2) and three regressors in ``RegressorChain``."""
    scaler_set = _scaler_set()
    estimator_set = [
        ("rclinearregression", RegressorChain(LinearRegression())),
        ("rcgradientboostingregressor", RegressorChain(GradientBoostingRegressor(random_state=42))),
        ("rcxgbregressor", RegressorChain(XGBRegressor(random_state=42))),
    ]
    return [scaler_set, estimator_set]


def get_regression_chain_tiny_dag():
    """The tiny table with its four regressors in ``RegressorChain`` (rows named "mo..." as the
    multi-output tiny table's)."""
    stages = _tiny_first_stages()
    stages.append([("mo" + name, RegressorChain(regressor)) for name, regressor in _tiny_regressors()])
    return stages


def _mimo_first_regressors():
    return [
        ("linearregression", LinearRegression()),
        ("kneighborsregressor", KNeighborsRegressor()),
        ("extratreesregressor", ExtraTreesRegressor(random_state=42)),
    ]


def get_MIMO_flat_dag():
    """Two stages: scalers (2) and three regressors that take several targets by themselves."""
    scaler_set = _scaler_set()
    return [scaler_set, _mimo_first_regressors()]


def get_MIMO_complete_flat_dag():
    """Two stages: scalers (2) and 17 regressors that take several targets by themselves
    ("lassolars" twice, two separate instances)."""
    scaler_set = _scaler_set()
    estimator_set = _mimo_first_regressors() + [
        ("ridge", Ridge(random_state=42)),
        ("lasso", Lasso(random_state=42)),
        ("elasticnet", ElasticNet()),
        ("lassolars", LassoLars(random_state=42)),
        ("orthogonalmatchingpursuit", OrthogonalMatchingPursuit()),
        ("lassolars", LassoLars(random_state=42)),
        ("decisiontreeregressor", DecisionTreeRegressor(random_state=42)),
        ("mlpregressor", MLPRegressor(random_state=42)),
        ("baggingregressor", BaggingRegressor(random_state=42)),
        ("randomforestregressor", RandomForestRegressor(random_state=42)),
        ("plsregression", PLSRegression()),
        ("gaussianprocessregressor", GaussianProcessRegressor(random_state=42)),
        ("kernelridge", KernelRidge()),
        ("ransacregressor", RANSACRegressor(random_state=42)),
    ]
    return [scaler_set, estimator_set]


def get_xgboost_multi_dag(n_jobs=-1):
    """One row: ``MultiOutputRegressor(XGBRegressor(random_state=42), n_jobs=n_jobs)``."""
    return [[("moxgbregressor", MultiOutputRegressor(XGBRegressor(random_state=42), n_jobs=n_jobs))]]


def get_lgbm_multi_dag(n_jobs=-1):
    """One row: ``MultiOutputRegressor(LGBMRegressor(random_state=42), n_jobs=n_jobs)``; needs lightgbm."""
    from lightgbm import LGBMRegressor
    return [[("molgbmregressor", MultiOutputRegressor(LGBMRegressor(random_state=42), n_jobs=n_jobs))]]


def get_xgb_dag():
    """One row: ``XGBRegressor(random_state=42)``."""
    return [[("xgbregressor", XGBRegressor(random_state=42))]]


def get_lgbm_dag():
    """One row: ``LGBMRegressor(random_state=42)``; needs lightgbm."""
    from lightgbm import LGBMRegressor
    return [[("lgbmregressor", LGBMRegressor(random_state=42))]]


tiny_reg_dag = get_tiny_dag()
flat_reg_dag = get_flat_dag()
multi_output_flat_dag = get_multi_output_flat_dag()
multi_output_tiny_dag = get_multi_output_tiny_dag()
regression_chain_flat_dag = get_regression_chain_flat_dag()
regression_chain_tiny_dag = get_regression_chain_tiny_dag()
mimo_flat_dag = get_MIMO_flat_dag()
complete_mino_flat_dag = get_MIMO_complete_flat_dag()
xgb_dag = get_xgb_dag()
xgboost_multi_dag = get_xgboost_multi_dag()
# lightgbm is optional: whatever keeps its regressor from being built leaves the table None.
try:
    lgbm_multi_dag = get_lgbm_multi_dag()
except Exception:
    lgbm_multi_dag = None
try:
    lgbm_dag = get_lgbm_dag()
except Exception:
    lgbm_dag = None
