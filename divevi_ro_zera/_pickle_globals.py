"""The globals that a model from a remote store may name when it carries no signature.

``STRICT_GLOBALS`` maps each admitted global, named as pickle writes it at protocols 3 to 5
(``(obj.__module__, obj.__qualname__)``), to the ways a pickle may use it:

- "new": a class the pickle may make with ``cls.__new__`` (NEWOBJ / NEWOBJ_EX, or the first
  argument of ``copyreg.__newobj__``, ``copyreg._reconstructor`` or scikit-learn's ``newObj``)
  and then give its state with BUILD;
- "call": a callable the pickle may call with positional arguments (REDUCE): a reconstructor,
  or a class whose constructor is known to be safe and bounded;
- "value": named only as a value (a dtype parameter, a score function, a class held in a
  mapping), never called while loading.

The list is what the library's own saved blocks, workflows and estimators pickle, and the
estimators of its tables (stage tables of the pipeline searches, detector tables, forecaster and
auto-encoder tables, imputer catalogue): ``tests/test_pickle_globals.py`` saves one fitted instance
of each kind and fails on any global, or any use of one, that is not listed here. Every entry was
reviewed: none of them, by its constructor, ``__setstate__``, ``__reduce__`` result or later use,
evaluates text, opens, writes or deletes paths, imports, starts processes, or parses unbounded
input. Whole packages are never admitted; a class of a package is admitted by its own name only.

Not listed, because the unpickler replaces them by checked stand-ins of its own: numpy's
``numpy.core.multiarray._reconstruct`` and ``scalar``, ``numpy.core.numeric._frombuffer``,
``numpy.dtype`` and ``numpy.ndarray`` (and their ``numpy._core`` names); ``builtins.set``,
``frozenset``, ``bytearray``, ``bytes``, ``complex``, ``slice`` and ``range``;
``collections.OrderedDict``; ``_codecs.encode`` and ``codecs.encode``; ``copyreg._reconstructor``;
``torch.storage._load_from_bytes``.

Left out on purpose:

- ``xgboost.core.Booster``: its state is a model buffer parsed by xgboost's native code, which
  trusts it; a model holding a booster loads only when signed or when the caller passes
  ``trusted=True``.
- ``builtins.getattr``: a bound method pickles as ``getattr(obj, name)``, which with a name from
  the file reaches any attribute of anything the pickle holds. The library's pipelines keep
  bound methods by name when pickled instead.

Some listed globals trust their state or their arguments (native code indexing by them, a
constructor allocating by them, one __setstate__ that evaluates a formula): the unpickler must
check those before it hands anything over. ``STATE_CHECKED`` names them, with what must hold.
Of the unpickler's stand-ins, the library's pickles use only ``slice``, ``complex``, ``bytearray``,
``OrderedDict`` and the numpy and torch ones.
"""

__all__ = ["STRICT_GLOBALS", "STATE_CHECKED", "NEW", "CALL", "VALUE"]

NEW, CALL, VALUE = "new", "call", "value"
_NEW = frozenset({NEW})
_CALL = frozenset({CALL})
_VALUE = frozenset({VALUE})


def _each(module, names, uses=_NEW):
    return {(module, name): uses for name in names.split()}


_LIBRARY = "divevi_ro_zera."
_DETECTORS = _LIBRARY + "deps.drelm.anomaly_detection.algorithms."
_NAMED_AD = _LIBRARY + "anomaly_detection.estimators.brevane_ts."

STRICT_GLOBALS = {}

# --- this library ---------------------------------------------------------------------------------------------------
# Estimators, transformers, pipelines and blocks of this library: plain Python objects whose
# state is their attribute dict (sklearn's BaseEstimator.__setstate__, or a __setstate__ that
# only fills attributes older pickles lack), holding numbers, texts, arrays and listed objects.
STRICT_GLOBALS.update(_each(_DETECTORS + "_histograms", "ColumnHistograms"))
for _module, _names in {
    "anomaly_pca": "AnomalyPCA", "anomaly_robust_pca": "AnomalyRobustPCA", "bayesian_gmm_outlier": "BayesianGMMOutlier",
    "covariance_anomaly": "CovarianceAnomaly", "cusum": "CUSUM", "dudroum": "GraphQUIC",
    "extended_isolation_forest": "ExtendedIsolationForest", "extended_mincovdet": "MinCovDet",
    "extended_spad": "ExtendedSPAD", "fredouk": "TSIsolationForest", "gmm_outlier": "GMMOutlier",
    "godeim": "AnomalyGraphLasso", "grostek": "GraphPgscps", "grouglak": "ExtendedLocalOutlierFactor",
    "hbos": "HBOS", "kde": "KDE", "mSSA": "Mssa", "negative_sample_anomaly": "NSA",
    "neural_network_nsa": "NeuralNetworkNSA", "oob": "OOB", "pca_q": "AnomalyPCA_Q", "pca_t2": "AnomalyPCA_T2",
    "random_partition_forest": "RandomPartitionForest", "replux": "NearestNeighborAnomalyModel",
    "rovei": "AnomalyEnsembler", "sample_svdd": "SampleSVDD", "skibrur": "LOFNearestNeighborAnomalyModel",
    "spad": "SPAD", "sparse_structure_learning": "SparseStructureLearning", "stisvuk": "HotellingT2",
}.items():
    STRICT_GLOBALS.update(_each(_DETECTORS + _module, _names))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.anomaly_detection.leilen", "GeneralizedAnomalyModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.anomaly_detection.tougak", "GaussianGraphicalModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.classification.sampler_based_imbalanced_classifier",
                            "ImbalancedClassifier"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.feature_engineering.model_based_feature_generator",
                            "ModelbasedFeatureGenerator"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.feature_selection.variance_based_feature_selection",
                            "LowVarianceFeatureElimination"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.preprocessing.drazou",
                            "AdvancedSummaryStatistics DifferenceFlatten DifferenceNormalizedFlatten FFTFeatures "
                            "Flatten HigherOrderStatistics LocalizedFlatten NormalizedFlatten SummaryStatistics "
                            "TimeTensorTransformer WaveletFeatures"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.preprocessing.transformer",
                            "Anscombe DataStationarizer Fisher Log MeanDivision MeanDivisionLog MeanSubtraction "
                            "MeanSubtractionLog Reciprocal Sqrt TSMinMaxScaler TSStandardScaler"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.augmentor._jitter", "Jitter"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.augmentor._noise", "Noise"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.augmentor.skoutrin", "TrendOutlier"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.Grebou", "Grebou"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.Plasnas", "Plasnas"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.arima", "ARIMAModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.mean", "MeanModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.sarima", "SARIMAModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.zero", "ZeroModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.models.zero_r_anomaly_detector",
                            "ZeroRAnomalyDetector"))
STRICT_GLOBALS.update(_each(_LIBRARY + "drelm.estimators.time_series.models.Grebou", "TrendEstimator"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.pipeline.beires", "PredAD"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.pipeline.dreinou", "ReconstructAD"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.pipeline.lasveis", "DeepAD"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.pipeline.treisael", "WindowAD"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.pipeline.treiskouk", "RelationshipAD"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.utils.troskir", "ExtendedWindowAD"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.utils.raebir", "NoOp"))
STRICT_GLOBALS.update(_each(_LIBRARY + "utils.nufroul", "TSPipeline"))
# The shared empty default of a forecaster's look-ahead columns: its reduce is the class called without arguments.
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.pipeline._forecaster", "_NoLookAheadColumns", _CALL))
# Torch models of the library: nn.Module subclasses whose state is the module's attribute dict
# (parameters as tensors rebuilt by the checked torch loaders below).
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.utils._torch_models",
                            "MachineTranslation TorchAutoEncoder"))
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.drelm.time_series.utils._torch_networks",
                            "ConvolutionalAutoEncoder DenseAutoEncoder Seq2SeqAutoEncoder"))
# Engine forecasters and interpolating imputers: the engine model pickles as its versioned byte
# form, read natively with every count bounded by the bytes and refused when damaged or newer;
# MorlixForecaster reads the byte forms of its models through the same unpickler as its own pickle.
STRICT_GLOBALS.update(_each(_LIBRARY + "deps.fennex.forecasters", "ForecastModel"))
STRICT_GLOBALS.update(_each(_LIBRARY + "morlix.prugril", "MorlixForecaster"))
STRICT_GLOBALS.update(_each(_LIBRARY + "anomaly_detection.estimators.morlix.kumoul",
                            "PointwiseBoundedAnomalyDetector"))
# The forests of the library's isolation detectors: a versioned byte form checked when read
# (counts against the bytes, children after parents, coefficient ranges).
STRICT_GLOBALS.update(_each(_LIBRARY + "_native.anomaly", "PartitionForest"))
STRICT_GLOBALS.update(_each(_LIBRARY + "drelm.imputers.interpolators",
                            "AkimaImputer CubicImputer LinearImputer PolynomialImputer PreMLImputer "
                            "QuadraticImputer SplineImputer"))
STRICT_GLOBALS.update(_each(_LIBRARY + "drelm.imputers.siglaer", "ExtendedIterativeImputer"))
STRICT_GLOBALS.update(_each(_LIBRARY + "transforms.imputers",
                            "akima barycentric cubic fill flatten_iterative flatten_knn incremental_pca kernel_pca "
                            "linear next pca polynomial predictive previous quadratic spline truncated_svd"))
# Named anomaly pipelines (WindowAD, PredAD and RelationshipAD subclasses with default steps).
STRICT_GLOBALS.update(_each(_NAMED_AD + "pred_ad.brinik", "GrebouAD"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "pred_ad.glaglak", "RandomForestAD"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "pred_ad.plaestor", "PlasnasAD"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "pred_ad.seizei", "XGBAD"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "pred_ad.svilex", "BaggingAD"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "relationship_ad.mouloux", "UnivariateGraphLassoAD"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "window_ad.basic", "WindowedIsolationForest WindowedLOF WindowedNN"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "window_ad.nisnek",
                            "DSExtendedWindowedIsolationForest ExtendedWindowedIsolationForest"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "window_ad.skisvax", "WindowedTSIsolationForest"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "window_ad.svastex", "ExtendedWindowedOneClassSVM"))
STRICT_GLOBALS.update(_each(_NAMED_AD + "window_ad.tagrur", "WindowedPCA"))
# Blocks held as steps of the named pipelines: the block object and its wrapped estimator (a
# listed class); the block's own save and load are not reached by unpickling.
_BLOCKS = _LIBRARY + "deps.brevane_ts.blocks."
STRICT_GLOBALS.update(_each(_BLOCKS + "anomaly_detection.beigax", "NearestNeighborAnomalyModel"))
STRICT_GLOBALS.update(_each(_BLOCKS + "anomaly_detection.bousner", "GraphQUIC"))
STRICT_GLOBALS.update(_each(_BLOCKS + "anomaly_detection.glodrem", "GaussianGraphicalModel"))
STRICT_GLOBALS.update(_each(_BLOCKS + "anomaly_detection.plaepra", "GeneralizedAnomalyModel"))
STRICT_GLOBALS.update(_each(_BLOCKS + "anomaly_detection.skaglos", "AnomalyPCA"))
STRICT_GLOBALS.update(_each(_BLOCKS + "forecasting.dubaes", "Grebou Plasnas"))
STRICT_GLOBALS.update(_each(_BLOCKS + "transformers.goglim", "Flatten"))
STRICT_GLOBALS.update(_each(_BLOCKS + "transformers.satour", "DataStationarizer"))
STRICT_GLOBALS.update(_each(_BLOCKS + "transformers.tisveim", "TSStandardScaler"))

# --- numpy ----------------------------------------------------------------------------------------------------------
# A dtype parameter and a pooling function held as values.
STRICT_GLOBALS.update(_each("numpy", "float64 mean", _VALUE))
# Legacy random states of fitted estimators: the constructor makes a RandomState of a named bit
# generator (refused when the name is unknown); its state is the generator's own, checked by numpy.
STRICT_GLOBALS.update(_each("numpy.random._pickle", "__randomstate_ctor", _CALL))
STRICT_GLOBALS.update(_each("numpy.random._pickle", "__bit_generator_ctor", _VALUE))

# --- pandas ---------------------------------------------------------------------------------------------------------
# Frames as the trend-residual forecasters keep them: an index rebuilt by _new_Index from its
# class (a value) and data, blocks from their arrays and placements, a block manager that
# checks the blocks against its axes; the frame's state is its attribute dict.
STRICT_GLOBALS.update(_each("pandas.core.frame", "DataFrame"))
STRICT_GLOBALS.update(_each("pandas.core.internals.managers", "BlockManager", _CALL))
STRICT_GLOBALS.update(_each("pandas._libs.internals", "_unpickle_block", _CALL))
STRICT_GLOBALS.update(_each("pandas.core.indexes.base", "_new_Index", _CALL))
STRICT_GLOBALS.update(_each("pandas.core.indexes.base", "Index", _VALUE))
STRICT_GLOBALS.update(_each("pandas.core.indexes.range", "RangeIndex", _VALUE))

# --- scikit-learn ---------------------------------------------------------------------------------------------------
# Estimators: made with __new__, state set by BaseEstimator.__setstate__ (a version check and a
# dict update); their later use computes on their arrays and calls only listed objects.
STRICT_GLOBALS.update(_each("sklearn.cluster._agglomerative", "FeatureAgglomeration"))
STRICT_GLOBALS.update(_each("sklearn.cluster._kmeans", "KMeans"))
STRICT_GLOBALS.update(_each("sklearn.covariance._elliptic_envelope", "EllipticEnvelope"))
STRICT_GLOBALS.update(_each("sklearn.covariance._empirical_covariance", "EmpiricalCovariance"))
STRICT_GLOBALS.update(_each("sklearn.covariance._robust_covariance", "MinCovDet"))
STRICT_GLOBALS.update(_each("sklearn.covariance._shrunk_covariance", "LedoitWolf OAS ShrunkCovariance"))
STRICT_GLOBALS.update(_each("sklearn.cross_decomposition._pls", "PLSRegression"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._fastica", "FastICA"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._incremental_pca", "IncrementalPCA"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._kernel_pca", "KernelPCA"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._nmf", "NMF"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._pca", "PCA"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._sparse_pca", "SparsePCA"))
STRICT_GLOBALS.update(_each("sklearn.decomposition._truncated_svd", "TruncatedSVD"))
STRICT_GLOBALS.update(_each("sklearn.discriminant_analysis", "QuadraticDiscriminantAnalysis"))
STRICT_GLOBALS.update(_each("sklearn.dummy", "DummyClassifier DummyRegressor"))
STRICT_GLOBALS.update(_each("sklearn.ensemble._bagging", "BaggingClassifier BaggingRegressor"))
STRICT_GLOBALS.update(_each("sklearn.ensemble._forest",
                            "ExtraTreesClassifier ExtraTreesRegressor RandomForestClassifier RandomForestRegressor"))
STRICT_GLOBALS.update(_each("sklearn.ensemble._gb", "GradientBoostingClassifier GradientBoostingRegressor"))
STRICT_GLOBALS.update(_each("sklearn.ensemble._gb_losses", "BinomialDeviance LeastSquaresError"))
STRICT_GLOBALS.update(_each("sklearn.ensemble._iforest", "IsolationForest"))
STRICT_GLOBALS.update(_each("sklearn.ensemble._weight_boosting", "AdaBoostClassifier"))
STRICT_GLOBALS.update(_each("sklearn.feature_selection._univariate_selection", "SelectKBest SelectPercentile"))
STRICT_GLOBALS.update(_each("sklearn.feature_selection._variance_threshold", "VarianceThreshold"))
STRICT_GLOBALS.update(_each("sklearn.gaussian_process._gpc",
                            "GaussianProcessClassifier _BinaryGaussianProcessClassifierLaplace"))
STRICT_GLOBALS.update(_each("sklearn.gaussian_process._gpr", "GaussianProcessRegressor"))
STRICT_GLOBALS.update(_each("sklearn.gaussian_process.kernels", "ConstantKernel Product RBF"))
STRICT_GLOBALS.update(_each("sklearn.impute._base", "SimpleImputer"))
STRICT_GLOBALS.update(_each("sklearn.impute._knn", "KNNImputer"))
STRICT_GLOBALS.update(_each("sklearn.kernel_approximation",
                            "AdditiveChi2Sampler Nystroem RBFSampler SkewedChi2Sampler"))
STRICT_GLOBALS.update(_each("sklearn.kernel_ridge", "KernelRidge"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._base", "LinearRegression"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._bayes", "BayesianRidge"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._coordinate_descent", "ElasticNet Lasso"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._huber", "HuberRegressor"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._least_angle", "LassoLars"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._logistic", "LogisticRegression"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._omp", "OrthogonalMatchingPursuit"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._ransac", "RANSACRegressor"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._ridge", "Ridge"))
STRICT_GLOBALS.update(_each("sklearn.linear_model._stochastic_gradient", "SGDRegressor"))
STRICT_GLOBALS.update(_each("sklearn.manifold._isomap", "Isomap"))
STRICT_GLOBALS.update(_each("sklearn.manifold._locally_linear", "LocallyLinearEmbedding"))
STRICT_GLOBALS.update(_each("sklearn.metrics._scorer", "_PredictScorer"))
STRICT_GLOBALS.update(_each("sklearn.mixture._bayesian_mixture", "BayesianGaussianMixture"))
STRICT_GLOBALS.update(_each("sklearn.mixture._gaussian_mixture", "GaussianMixture"))
STRICT_GLOBALS.update(_each("sklearn.multioutput", "MultiOutputRegressor RegressorChain"))
STRICT_GLOBALS.update(_each("sklearn.naive_bayes", "BernoulliNB GaussianNB MultinomialNB"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._classification", "KNeighborsClassifier"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._kde", "KernelDensity"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._lof", "LocalOutlierFactor"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._regression", "KNeighborsRegressor"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._unsupervised", "NearestNeighbors"))
STRICT_GLOBALS.update(_each("sklearn.neural_network._multilayer_perceptron", "MLPClassifier MLPRegressor"))
STRICT_GLOBALS.update(_each("sklearn.neural_network._stochastic_optimizers", "AdamOptimizer"))
STRICT_GLOBALS.update(_each("sklearn.preprocessing._data",
                            "KernelCenterer MaxAbsScaler MinMaxScaler Normalizer PowerTransformer "
                            "QuantileTransformer RobustScaler StandardScaler"))
STRICT_GLOBALS.update(_each("sklearn.preprocessing._discretization", "KBinsDiscretizer"))
STRICT_GLOBALS.update(_each("sklearn.preprocessing._encoders", "OneHotEncoder"))
STRICT_GLOBALS.update(_each("sklearn.preprocessing._label", "LabelBinarizer"))
STRICT_GLOBALS.update(_each("sklearn.preprocessing._polynomial", "PolynomialFeatures"))
STRICT_GLOBALS.update(_each("sklearn.svm._classes", "LinearSVR"))
STRICT_GLOBALS.update(_each("sklearn.tree._classes",
                            "DecisionTreeClassifier DecisionTreeRegressor ExtraTreeClassifier ExtraTreeRegressor"))
# Score functions held as values by a scorer and a selector; they compute on arrays.
STRICT_GLOBALS.update(_each("sklearn.feature_selection._univariate_selection", "f_classif", _VALUE))
STRICT_GLOBALS.update(_each("sklearn.metrics._regression", "mean_absolute_error", _VALUE))
# Native classes that trust their state (see STATE_CHECKED): libsvm models, the tree of the
# tree estimators, the neighbour trees and their distance metric. ``newObj`` is
# ``cls.__new__(cls)`` of the class it is given.
STRICT_GLOBALS.update(_each("sklearn.svm._classes", "NuSVC OneClassSVM SVC"))
STRICT_GLOBALS.update(_each("sklearn.tree._tree", "Tree", _CALL))
STRICT_GLOBALS.update(_each("sklearn.neighbors._kd_tree", "KDTree"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._ball_tree", "BallTree"))
STRICT_GLOBALS.update(_each("sklearn.metrics._dist_metrics", "EuclideanDistance"))
STRICT_GLOBALS.update(_each("sklearn.neighbors._kd_tree", "newObj", _CALL))
STRICT_GLOBALS.update(_each("sklearn.neighbors._ball_tree", "newObj", _CALL))
STRICT_GLOBALS.update(_each("sklearn.metrics._dist_metrics", "newObj", _CALL))

# --- imbalanced-learn -----------------------------------------------------------------------------------------------
# Under-samplers of the classifier table: estimators like scikit-learn's (a dict update).
STRICT_GLOBALS.update(_each("imblearn.under_sampling._prototype_selection._edited_nearest_neighbours",
                            "AllKNN EditedNearestNeighbours RepeatedEditedNearestNeighbours"))
STRICT_GLOBALS.update(_each("imblearn.under_sampling._prototype_selection._nearmiss", "NearMiss"))
STRICT_GLOBALS.update(_each("imblearn.under_sampling._prototype_selection._neighbourhood_cleaning_rule",
                            "NeighbourhoodCleaningRule"))
STRICT_GLOBALS.update(_each("imblearn.under_sampling._prototype_selection._one_sided_selection",
                            "OneSidedSelection"))
STRICT_GLOBALS.update(_each("imblearn.under_sampling._prototype_selection._random_under_sampler",
                            "RandomUnderSampler"))
STRICT_GLOBALS.update(_each("imblearn.under_sampling._prototype_selection._tomek_links", "TomekLinks"))

# --- statsmodels ----------------------------------------------------------------------------------------------------
# ARIMA and SARIMAX models and results: Python objects whose state is their attribute dict
# (the results wrapper's __setstate__ is a dict update); SimpleNamespace holds a results' plain
# attributes (made without arguments, filled by BUILD).
STRICT_GLOBALS.update(_each("statsmodels.base.data", "ModelData"))
STRICT_GLOBALS.update(_each("statsmodels.base.model", "LikelihoodModelResults"))
STRICT_GLOBALS.update(_each("statsmodels.tools.tools", "Bunch"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.arima.model", "ARIMA ARIMAResults ARIMAResultsWrapper"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.arima.params", "SARIMAXParams"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.arima.specification", "SARIMAXSpecification"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.base.tsa_model", "TimeSeriesModel"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.statespace.initialization", "Initialization"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.statespace.sarimax", "SARIMAX SARIMAXResults SARIMAXResultsWrapper"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.statespace.simulation_smoother", "SimulationSmoother"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.statespace.kalman_smoother", "SmootherResults",
                            frozenset({NEW, VALUE})))
STRICT_GLOBALS.update(_each("statsmodels.tsa.statespace.simulation_smoother", "SimulationSmoothResults", _VALUE))
STRICT_GLOBALS.update(_each("types", "SimpleNamespace", _CALL))
# The state-space core (Cython): the model's prefix maps hold the four precisions of each class
# as values; the double and complex ones a results holds are rebuilt by their constructors from
# arrays and settings, then given their state (see STATE_CHECKED).
_STATESPACE = "statsmodels.tsa.statespace."
_BUILT = frozenset({CALL, VALUE})
for _module, _name in (("_initialization", "Initialization"), ("_kalman_filter", "KalmanFilter"),
                       ("_kalman_smoother", "KalmanSmoother"), ("_representation", "Statespace"),
                       ("_simulation_smoother", "SimulationSmoother")):
    STRICT_GLOBALS.update(_each(_STATESPACE + _module, f"c{_name} s{_name}", _VALUE))
    built = _BUILT if _module != "_simulation_smoother" else _VALUE
    STRICT_GLOBALS.update(_each(_STATESPACE + _module, f"d{_name}", built))
    STRICT_GLOBALS.update(_each(_STATESPACE + _module, f"z{_name}",
                                built if _module not in ("_kalman_smoother",) else _VALUE))

# --- torch ----------------------------------------------------------------------------------------------------------
# Layers of the library's torch networks: nn.Module state is its attribute dict; tensors and
# parameters are rebuilt over storages that the unpickler reads with torch.load(weights_only=True),
# and torch refuses a view beyond its storage.
STRICT_GLOBALS.update(_each("torch._utils", "_rebuild_parameter _rebuild_tensor_v2", _CALL))
STRICT_GLOBALS.update(_each("torch.nn.modules.activation", "ReLU Tanh"))
STRICT_GLOBALS.update(_each("torch.nn.modules.container", "Sequential"))
STRICT_GLOBALS.update(_each("torch.nn.modules.conv", "Conv1d ConvTranspose1d"))
STRICT_GLOBALS.update(_each("torch.nn.modules.linear", "Linear"))
STRICT_GLOBALS.update(_each("torch.nn.modules.rnn", "LSTM"))

# --- xgboost --------------------------------------------------------------------------------------------------------
# The scikit-learn estimators of xgboost, unfitted as the stage tables hold them (a dict of
# settings); a fitted one holds a Booster, which is not listed.
STRICT_GLOBALS.update(_each("xgboost.sklearn", "XGBClassifier XGBRegressor"))

del _module, _name, _names, built


# Scikit-learn's neighbour trees and their metric are also named as the class a reconstructor is given.
for _key in (("sklearn.metrics._dist_metrics", "EuclideanDistance"), ("sklearn.neighbors._ball_tree", "BallTree"),
             ("sklearn.neighbors._kd_tree", "KDTree")):
    STRICT_GLOBALS[_key] = STRICT_GLOBALS[_key] | _VALUE
del _key

# --- what models commonly hold beside the library's own parts ------------------------------------------------------
# Series, and frames and indexes of dates, periods, time spans and categories: pandas objects whose
# state is a block manager of listed blocks and checked arrays; offsets and time zones are rebuilt
# from numbers and zone names (pytz reads only the zones of its own database).
STRICT_GLOBALS.update(_each("pandas.core.series", "Series"))
STRICT_GLOBALS.update(_each("pandas.core.internals.managers", "SingleBlockManager"))
STRICT_GLOBALS.update(_each("pandas._libs.arrays", "__pyx_unpickle_NDArrayBacked", _CALL))
STRICT_GLOBALS.update(_each("pandas._libs.tslibs.nattype", "__nat_unpickle", _CALL))
STRICT_GLOBALS.update(_each("pandas._libs.tslibs.timedeltas", "_timedelta_unpickle", _CALL))
STRICT_GLOBALS.update(_each("pandas._libs.tslibs.timestamps", "_unpickle_timestamp", _CALL))
STRICT_GLOBALS.update(_each("pandas._libs.tslibs.offsets", "Day MonthEnd", _CALL))
STRICT_GLOBALS.update(_each("pandas.core.arrays.categorical", "Categorical", _VALUE))
STRICT_GLOBALS.update(_each("pandas.core.arrays.datetimes", "DatetimeArray", _VALUE))
STRICT_GLOBALS.update(_each("pandas.core.arrays.period", "PeriodArray", _VALUE))
STRICT_GLOBALS.update(_each("pandas.core.dtypes.dtypes", "CategoricalDtype DatetimeTZDtype"))
STRICT_GLOBALS.update(_each("pandas.core.dtypes.dtypes", "PeriodDtype", _CALL))
STRICT_GLOBALS.update(_each("pandas.core.indexes.datetimes", "DatetimeIndex", _VALUE))
STRICT_GLOBALS.update(_each("pandas.core.indexes.datetimes", "_new_DatetimeIndex", _CALL))
STRICT_GLOBALS.update(_each("pandas.core.indexes.multi", "MultiIndex", _VALUE))
STRICT_GLOBALS.update(_each("pandas.core.indexes.period", "PeriodIndex", _VALUE))
STRICT_GLOBALS.update(_each("pytz", "_UTC _p", _CALL))
# A newer numpy generator (its bit generator checked as for the legacy random state).
STRICT_GLOBALS.update(_each("numpy.random._pickle", "__generator_ctor", _CALL))
# A scikit-learn pipeline of listed steps, support-vector regression (its libsvm arrays checked as
# the other support-vector models'), scipy's optimisation result (a dict of numbers and arrays).
STRICT_GLOBALS.update(_each("sklearn.pipeline", "Pipeline"))
STRICT_GLOBALS.update(_each("sklearn.svm._classes", "SVR"))
STRICT_GLOBALS.update(_each("scipy.optimize._optimize", "OptimizeResult"))
# statsmodels least squares and Holt-Winters fits and their results: attribute dicts of numbers,
# arrays and listed model data (a formula's design is refused: its text would be evaluated).
STRICT_GLOBALS.update(_each("statsmodels.base.data", "PandasData"))
STRICT_GLOBALS.update(_each("statsmodels.regression.linear_model", "OLS OLSResults RegressionResultsWrapper"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.holtwinters.model", "ExponentialSmoothing"))
STRICT_GLOBALS.update(_each("statsmodels.tsa.holtwinters.results", "HoltWintersResults HoltWintersResultsWrapper"))


#: Listed native classes that trust their state or arguments, and what the unpickler must check
#: before it builds or sets them (the checks themselves belong to the unpickler).
STATE_CHECKED = {
    ("sklearn.tree._tree", "Tree"): (
        "arguments (n_features, n_classes, n_outputs): ints in range, n_classes a 1-d intp array of n_outputs "
        "entries; state: node_count == len(nodes), nodes of the tree's node dtype, each node a leaf (both "
        "children -1) or with children in (i, node_count), feature in [0, n_features), values of shape "
        "(node_count, n_outputs, max(n_classes))"),
    ("sklearn.neighbors._kd_tree", "KDTree"): (
        "data 2-d float64; idx_array a permutation of range(n_samples); n_nodes == len(node_data) == "
        "2**n_levels - 1; every node's idx_start <= idx_end within [0, n_samples]; node_bounds of shape "
        "(2, n_nodes, n_features); dist_metric a listed metric; sample_weight None or n_samples long"),
    ("sklearn.neighbors._ball_tree", "BallTree"): (
        "as KDTree, with node_bounds of shape (1, n_nodes, n_features)"),
    ("sklearn.metrics._dist_metrics", "EuclideanDistance"): "state (p, vec, mat): p == 2, vec and mat float arrays",
    ("sklearn.neighbors._kd_tree", "newObj"): "its argument a class listed as new",
    ("sklearn.neighbors._ball_tree", "newObj"): "its argument a class listed as new",
    ("sklearn.metrics._dist_metrics", "newObj"): "its argument a class listed as new",
    ("sklearn.svm._classes", "SVC"): (
        "support_ 1-d, support_vectors_ (len(support_), n_features), _n_support of n_classes entries summing to "
        "len(support_), _dual_coef_ (n_classes - 1, len(support_)), _intercept_ and probA_/probB_ of "
        "n_classes * (n_classes - 1) / 2 entries (or empty)"),
    ("sklearn.svm._classes", "NuSVC"): "as SVC",
    ("sklearn.svm._classes", "OneClassSVM"): "as SVC with one class (one intercept, _dual_coef_ of one row)",
    ("numpy.random._pickle", "__randomstate_ctor"): (
        "arguments: a bit generator name numpy knows and, when given, numpy.random._pickle.__bit_generator_ctor "
        "itself (numpy calls the second argument)"),
    ("statsmodels.tsa.statespace._representation", "dStatespace"): (
        "arguments: obs (k_endog, nobs), design (k_endog, k_states, 1|nobs), obs_intercept (k_endog, 1|nobs), "
        "obs_cov (k_endog, k_endog, 1|nobs), transition (k_states, k_states, 1|nobs), state_intercept "
        "(k_states, 1|nobs), selection (k_states, k_posdef, 1|nobs), state_cov (k_posdef, k_posdef, 1|nobs); "
        "the filters built on it allocate about (k_endog + k_states)**2 * nobs items, which must stay "
        "within a bound proportional to the pickle's length"),
    ("statsmodels.tsa.statespace._representation", "zStatespace"): "as dStatespace",
    ("statsmodels.tsa.statespace._kalman_filter", "dKalmanFilter"): (
        "arguments: a statespace the pickle built, ints and a float of the filter's settings; state: every "
        "array of the shape and type a new filter on the same statespace has (t <= nobs)"),
    ("statsmodels.tsa.statespace._kalman_filter", "zKalmanFilter"): "as dKalmanFilter",
    ("statsmodels.tsa.statespace._kalman_smoother", "dKalmanSmoother"): "as dKalmanFilter, over its filter",
    ("statsmodels.tsa.statespace._initialization", "dInitialization"): (
        "arguments: k_states and arrays of k_states entries (constant, stationary_cov, approximate_diffuse_cov)"),
    ("statsmodels.tsa.statespace._initialization", "zInitialization"): "as dInitialization",
    # Python classes whose state or arguments reach code that must not run on content from outside.
    ("statsmodels.base.data", "ModelData"): (
        "a state holding 'restore_design_info' must be refused: __setstate__ then evaluates the state's "
        "'formula' text with patsy in the caller's frames"),
    ("divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster", "_NoLookAheadColumns"): (
        "called without arguments only (a list built from an argument, a range say, allocates by it)"),
    ("pandas.core.indexes.base", "_new_Index"): (
        "arguments (cls, d): cls a listed index class, d a dict whose 'data' is an array or, for RangeIndex, "
        "start, stop and step ints (an object dtype with a range as data materialises it)"),
    ("pandas._libs.internals", "_unpickle_block"): "placement a slice or a 1-d intp array; ndim 1 or 2",
    ("pandas.core.internals.managers", "BlockManager"): "called with (blocks, axes) only, never given a state",
    ("torch._utils", "_rebuild_tensor_v2"): (
        "storage a tensor storage read by the checked loader; offset an int; size and stride tuples of ints of "
        "one length (a range as size makes torch walk it)"),
    ("torch._utils", "_rebuild_parameter"): "data a tensor the pickle built; requires_grad a bool",
}
