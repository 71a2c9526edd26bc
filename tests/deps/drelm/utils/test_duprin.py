"""The stage tables of automatic classification: rows against the tables they are written from,
seeding at call time, sharing of instances, and searches over reduced tables."""
import numpy as np
import pytest
from imblearn import under_sampling as us
from sklearn import (cluster, decomposition as dec, discriminant_analysis, ensemble as ens, feature_selection as fs,
                     gaussian_process, kernel_approximation as ka, linear_model, manifold, naive_bayes as nb,
                     neighbors, neural_network, preprocessing as pre, svm, tree)
from sklearn.datasets import load_breast_cancer
from xgboost import XGBClassifier

from divevi_ro_zera.deps.drelm.classification.sampler_based_imbalanced_classifier import ImbalancedClassifier
from divevi_ro_zera.deps.drelm.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from divevi_ro_zera.deps.drelm.feature_selection.variance_based_feature_selection import LowVarianceFeatureElimination
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils import duprin
from divevi_ro_zera.deps.drelm.utils.raebir import NoOp

S = "seeded"
TRANSFORMATION = [("skiptransformation", NoOp, {}), ("discretizer", pre.KBinsDiscretizer, {}),
                  ("powertransformer", pre.PowerTransformer, {}),
                  ("onehotencoder", pre.OneHotEncoder, {"sparse_output": False}),
                  ("polynomialfeatures", pre.PolynomialFeatures, {}), ("normalizer", pre.Normalizer, {})]
SCALING = [("skipscaling", NoOp, {}), ("standardscaler", pre.StandardScaler, {}),
           ("minmaxscaler", pre.MinMaxScaler, {}), ("maxabsscaler", pre.MaxAbsScaler, {}),
           ("robustscaler", pre.RobustScaler, {"quantile_range": (25, 75)}),
           ("quantilescalinguniform", pre.QuantileTransformer, {"output_distribution": "uniform", S: 1}),
           ("quantilescalingnormal", pre.QuantileTransformer, {"output_distribution": "normal", S: 1})]
PREPROCESSING = [("skipfeaturepreprocessing", NoOp, {}), ("pca", dec.PCA, {S: 1}), ("fastica", dec.FastICA, {S: 1}),
                 ("kernelpca", dec.KernelPCA, {S: 1}), ("selectkbest", fs.SelectKBest, {}),
                 ("variancethreshold", fs.VarianceThreshold, {}),
                 ("lowvariancefeatureelimination", LowVarianceFeatureElimination, {}),
                 ("selectpercentile", fs.SelectPercentile, {}), ("rbfsampler", ka.RBFSampler, {S: 1}),
                 ("additivechi2sampler", ka.AdditiveChi2Sampler, {}), ("nmf", dec.NMF, {S: 1}),
                 ("nystroem", ka.Nystroem, {S: 1}), ("truncatedsvd", dec.TruncatedSVD, {S: 1}),
                 ("skewedchi2sampler", ka.SkewedChi2Sampler, {S: 1}), ("sparsepca", dec.SparsePCA, {S: 1}),
                 ("isomap", manifold.Isomap, {}), ("locallylinearembedding", manifold.LocallyLinearEmbedding, {S: 1}),
                 ("featureagglomeration", cluster.FeatureAgglomeration, {})]
CLASSIFIERS = [("bernoullinb", nb.BernoulliNB, {}), ("multinomialnb", nb.MultinomialNB, {}),
               ("decisiontreeclassifier", tree.DecisionTreeClassifier, {S: 1}),
               ("extratreesclassifier", ens.ExtraTreesClassifier, {S: 1}),
               ("randomforestclassifier", ens.RandomForestClassifier, {S: 1}),
               ("gradientboostingclassifier", ens.GradientBoostingClassifier, {S: 1}),
               ("kneighborsclassifier", neighbors.KNeighborsClassifier, {}),
               ("logisticregression", linear_model.LogisticRegression, {S: 1}),
               ("xgbclassifier", XGBClassifier, {}), ("svc", svm.SVC, {"probability": True, S: 1}),
               ("mlpclassifier", neural_network.MLPClassifier, {S: 1}),
               ("adaboostclassifier", ens.AdaBoostClassifier, {S: 1}), ("gaussiannb", nb.GaussianNB, {}),
               ("quadraticdiscriminantanalysis", discriminant_analysis.QuadraticDiscriminantAnalysis, {}),
               ("gaussianprocessclassifier", gaussian_process.GaussianProcessClassifier, {S: 1}),
               ("baggingclassifier", ens.BaggingClassifier, {S: 1}), ("nusvc", svm.NuSVC, {"probability": True, S: 1})]
GENERATED = [(name + "feature", cls, {k: v for k, v in kw.items() if k != "probability"})
             for name, cls, kw in CLASSIFIERS]
GENERATED.insert(16, ("kmeanclusterfeature", cluster.KMeans, {S: 1}))
SAMPLERS = [("allknn", us.AllKNN, {}), ("nearmiss", us.NearMiss, {}),
            ("editednearestneighbours", us.EditedNearestNeighbours, {}),
            ("repeatededitednearestneighbours", us.RepeatedEditedNearestNeighbours, {}),
            ("neighbourhoodcleaningrule", us.NeighbourhoodCleaningRule, {}), ("tomeklinks", us.TomekLinks, {}),
            ("onesidedselection", us.OneSidedSelection, {S: 1}),
            ("randomundersampler", us.RandomUnderSampler, {S: 1})]
MODELS = [CLASSIFIERS[i] for i in (2, 6, 7, 8)]
PLAIN = [CLASSIFIERS[i] for i in (2, 3, 4, 7, 8)]


def settings(estimator, given):
    """The constructor settings among ``given`` and those that differ from the class's defaults."""
    defaults = type(estimator)().get_params(deep=False)
    return {k: v for k, v in estimator.get_params(deep=False).items() if k in given or repr(v) != repr(defaults[k])}


def expected_settings(kw, seed):
    return {("random_state" if k == S else k): (seed if k == S else v) for k, v in kw.items()}


def check_plain(rows, table, seed):
    assert [name for name, _ in rows] == [name for name, _, _ in table]
    for (name, estimator), (_, cls, kw) in zip(rows, table):
        assert type(estimator) is cls, name
        expected = expected_settings(kw, seed)
        assert settings(estimator, expected) == expected, name
        assert type(estimator.get_params().get("quantile_range", ())) is tuple


def check_generators(rows, seed):
    check_plain(rows[:1], [("skipmodelfeaturegeneration", NoOp, {})], seed)
    assert [name for name, _ in rows[1:]] == [name for name, _, _ in GENERATED]
    for (name, generator), (_, cls, kw) in zip(rows[1:], GENERATED):
        assert type(generator) is ModelbasedFeatureGenerator and generator.get_params(deep=False).keys() == {
            "estimator"}
        check_plain([(name, generator.estimator)], [(name, cls, kw)], seed)


def check_imbalanced(rows, seed):
    check_plain(rows[:5], PLAIN, seed)
    for position, (name, estimator) in enumerate(rows[5:]):
        sampler, model = SAMPLERS[position // 4], MODELS[position % 4]
        assert name == sampler[0] + "_" + model[0] and type(estimator) is ImbalancedClassifier
        assert estimator.get_params(deep=False).keys() == {"base_sampler", "base_model"}
        check_plain([(name, estimator.base_sampler)], [(name, sampler[1], sampler[2])], seed)
        check_plain([(name, estimator.base_model)], [(name, model[1], model[2])], seed)


def check_shared(stages, seed):
    check_plain(stages[0], TRANSFORMATION, seed)
    check_plain(stages[1], SCALING, seed)
    check_plain(stages[2], PREPROCESSING, seed)
    check_generators(stages[3], seed)


def instances(stages):
    found = []
    for stage in stages:
        for _, estimator in stage:
            found.append(estimator)
            found.extend(estimator.get_params(deep=False).values() if hasattr(estimator, "base_model") else [])
            if isinstance(estimator, ModelbasedFeatureGenerator):
                found.append(estimator.estimator)
    return found


def test_tables_as_written_seeded_42_at_load():
    assert duprin.RANDOM_STATE == 42
    assert [len(s) for s in duprin.auto_duprin] == [6, 7, 18, 19, 17]
    assert [len(s) for s in duprin.auto_imbalanced_duprin] == [6, 7, 18, 19, 37]
    for stages in (duprin.auto_duprin, duprin.auto_imbalanced_duprin):
        check_shared(stages, 42)
        assert all(isinstance(row, tuple) and len(row) == 2 for stage in stages for row in stage)
    check_plain(duprin.auto_duprin[4], CLASSIFIERS, 42)
    check_imbalanced(duprin.auto_imbalanced_duprin[4], 42)


def test_seed_is_read_when_a_builder_runs(monkeypatch):
    monkeypatch.setattr(duprin, "RANDOM_STATE", 7)
    ac, aic = duprin.get_ac_dag(), duprin.get_aic_dag()
    check_shared(ac, 7)
    check_plain(ac[4], CLASSIFIERS, 7)
    check_imbalanced(aic[4], 7)
    assert duprin.auto_duprin[4][2][1].random_state == 42


def test_names_are_unique_and_skip_rows_come_first():
    ac, aic = duprin.get_ac_dag(), duprin.get_aic_dag()
    names = [name for stage in ac for name, _ in stage]
    assert len(names) == len(set(names)) == 67
    assert all(stage[0][0].startswith("skip") and type(stage[0][1]) is NoOp for stage in ac[:4])
    assert not any(isinstance(e, (NoOp, cluster.KMeans)) for _, e in ac[4])
    last = [name for name, _ in aic[4]]
    assert len(set(last)) == 37 and last[5] == "allknn_decisiontreeclassifier"
    assert last[36] == "randomundersampler_xgbclassifier" and last[9:13] == [
        "nearmiss_" + m for m, _, _ in MODELS]
    assert [n for n in last if "kneighbors" in n] == [s + "_kneighborsclassifier" for s, _, _ in SAMPLERS]


def test_instances_are_new_per_call_and_shared_only_between_sampler_model_rows():
    ac, ac2, aic, aic2 = duprin.get_ac_dag(), duprin.get_ac_dag(), duprin.get_aic_dag(), duprin.get_aic_dag()
    assert len({id(e) for e in instances(ac)}) == len(instances(ac)) == 85
    everything = instances(ac) + instances(ac2) + instances(aic) + instances(aic2)
    distinct = {id(e) for e in everything}
    assert not {id(e) for e in instances(ac)} & {id(e) for e in instances(ac2) + instances(aic)}
    rows = aic[4][5:]
    assert len({id(e.base_model) for _, e in rows[2::4]}) == 1                     # one LogisticRegression
    assert len({id(e.base_sampler) for _, e in rows[4:8]}) == 1                    # one NearMiss
    assert rows[2][1].base_model is not aic[4][3][1]                               # not the plain row's
    assert len({id(e.base_model) for _, e in rows} | {id(e.base_sampler) for _, e in rows}) == 12
    assert len(distinct) == 85 * 2 + 2 * (87 - 32 + 18 + 12 + 32)


def test_the_constants_are_one_object_for_every_importer():
    from divevi_ro_zera.deps.drelm.utils.duprin import auto_duprin, auto_imbalanced_duprin
    import importlib
    assert auto_duprin is importlib.import_module("divevi_ro_zera.deps.drelm.utils.duprin").auto_duprin
    assert auto_imbalanced_duprin is duprin.auto_imbalanced_duprin
    assert duprin.SVC is svm.SVC and duprin.NearMiss is us.NearMiss  # classes bound under their names


@pytest.mark.parametrize("call", [lambda: duprin.get_ac_dag(None), lambda: duprin.get_aic_dag(x=1)])
def test_builders_take_no_arguments(call):
    with pytest.raises(TypeError):
        call()


def reduced(stages, keep):
    return [[row for row in stage if row[0] in keep] for stage in stages]


def test_a_search_over_a_reduced_table_runs_on_breast_cancer():
    X, y = load_breast_cancer(return_X_y=True)
    stages = reduced(duprin.get_ac_dag(), {
        "skiptransformation", "normalizer", "skipscaling", "standardscaler", "skipfeaturepreprocessing", "pca",
        "lowvariancefeatureelimination", "skipmodelfeaturegeneration", "kmeanclusterfeature",
        "logisticregressionfeature", "gaussiannb", "logisticregression"})
    engine = DrelmPipeline()
    engine.set_stages(stages)
    engine.set_cross_validation(2)
    best, score = engine.execute(X, y, n_jobs=2)
    assert len(engine.best_scores) == 2 * 2 * 3 * 3 * 2 and not np.isnan(engine.best_scores).any()
    assert score > 0.95 and best.steps[-1][0] in ("gaussiannb", "logisticregression")
    assert best.predict(X[:5]).shape == (5,)


def test_a_search_over_reduced_imbalanced_rows_runs_on_breast_cancer():
    X, y = load_breast_cancer(return_X_y=True)
    keep = np.flatnonzero(y == 1).tolist() + np.flatnonzero(y == 0)[:40].tolist()   # 357 against 40
    stages = reduced(duprin.get_aic_dag(), {
        "skiptransformation", "standardscaler", "skipfeaturepreprocessing", "skipmodelfeaturegeneration",
        "logisticregression", "randomundersampler_logisticregression", "nearmiss_decisiontreeclassifier"})
    engine = DrelmPipeline()
    engine.set_stages(stages)
    engine.set_cross_validation(3)
    engine.set_scoring("balanced_accuracy")
    best, score = engine.execute(X[keep], y[keep], n_jobs=2)
    assert len(engine.best_scores) == 3 and score > 0.85 and not np.isnan(engine.best_scores).any()
