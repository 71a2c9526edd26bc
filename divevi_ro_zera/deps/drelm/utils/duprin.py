"""Stage tables of the automatic classification searches.

``get_ac_dag`` builds the stage list of automatic classification: feature
transformations, scalers, feature preprocessing, model-based feature
generators and classifiers; ``get_aic_dag`` the one of automatic classification
on imbalanced classes, whose last stage adds under-sampler and classifier
pairs. Each stage is a list of (name, estimator) rows; the first row of every
stage but the last, named "skip..." and holding ``NoOp()``, leaves the stage
out. The constants ``auto_duprin`` and ``auto_imbalanced_duprin`` hold the two
tables as built when the module is loaded; every estimator that takes a
``random_state`` is seeded with ``RANDOM_STATE`` as it stands when a builder
runs.
"""
import inspect

from sklearn.preprocessing import (KBinsDiscretizer, PowerTransformer, OneHotEncoder, PolynomialFeatures, Normalizer,
                                   StandardScaler, MinMaxScaler, MaxAbsScaler, RobustScaler, QuantileTransformer)
from sklearn.decomposition import PCA, FastICA, KernelPCA, NMF, TruncatedSVD, SparsePCA
from sklearn.feature_selection import SelectKBest, SelectPercentile, VarianceThreshold
from sklearn.kernel_approximation import RBFSampler, AdditiveChi2Sampler, Nystroem, SkewedChi2Sampler
from sklearn.manifold import Isomap, LocallyLinearEmbedding
from sklearn.cluster import KMeans, FeatureAgglomeration
from sklearn.naive_bayes import BernoulliNB, GaussianNB, MultinomialNB
from sklearn.tree import DecisionTreeClassifier
from sklearn.ensemble import (AdaBoostClassifier, BaggingClassifier, ExtraTreesClassifier, GradientBoostingClassifier,
                              RandomForestClassifier)
from sklearn.neighbors import KNeighborsClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.svm import SVC, NuSVC
from sklearn.neural_network import MLPClassifier
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.gaussian_process import GaussianProcessClassifier
from xgboost import XGBClassifier
from imblearn.under_sampling import (AllKNN, NearMiss, EditedNearestNeighbours, RepeatedEditedNearestNeighbours,
                                     NeighbourhoodCleaningRule, TomekLinks, OneSidedSelection, RandomUnderSampler)

from divevi_ro_zera.deps.drelm.utils.raebir import NoOp
from divevi_ro_zera.deps.drelm.feature_selection.variance_based_feature_selection import LowVarianceFeatureElimination
from divevi_ro_zera.deps.drelm.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator
from divevi_ro_zera.deps.drelm.classification.sampler_based_imbalanced_classifier import ImbalancedClassifier

#: The keyword by which this scikit-learn release asks ``OneHotEncoder`` for dense output.
_ONE_HOT_DENSE = "sparse_output" if "sparse_output" in inspect.signature(OneHotEncoder).parameters else "sparse"

RANDOM_STATE = 42


def _shared_stages():
    """The four stages that both tables begin with, built anew."""
    feature_transformation_set = [
        ("skiptransformation", NoOp()),
        ("discretizer", KBinsDiscretizer()),
        ("powertransformer", PowerTransformer()),
        ("onehotencoder", OneHotEncoder(**{_ONE_HOT_DENSE: False})),
        ("polynomialfeatures", PolynomialFeatures()),
        ("normalizer", Normalizer()),
    ]
    scaler_set = [
        ("skipscaling", NoOp()),
        ("standardscaler", StandardScaler()),
        ("minmaxscaler", MinMaxScaler()),
        ("maxabsscaler", MaxAbsScaler()),
        ("robustscaler", RobustScaler(quantile_range=(25, 75))),
        ("quantilescalinguniform", QuantileTransformer(output_distribution="uniform", random_state=RANDOM_STATE)),
        ("quantilescalingnormal", QuantileTransformer(output_distribution="normal", random_state=RANDOM_STATE)),
    ]
    feature_preprocessing_set = [
        ("skipfeaturepreprocessing", NoOp()),
        ("pca", PCA(random_state=RANDOM_STATE)),
        ("fastica", FastICA(random_state=RANDOM_STATE)),
        ("kernelpca", KernelPCA(random_state=RANDOM_STATE)),
        ("selectkbest", SelectKBest()),
        ("variancethreshold", VarianceThreshold()),
        ("lowvariancefeatureelimination", LowVarianceFeatureElimination()),
        ("selectpercentile", SelectPercentile()),
        ("rbfsampler", RBFSampler(random_state=RANDOM_STATE)),
        ("additivechi2sampler", AdditiveChi2Sampler()),
        ("nmf", NMF(random_state=RANDOM_STATE)),
        ("nystroem", Nystroem(random_state=RANDOM_STATE)),
        ("truncatedsvd", TruncatedSVD(random_state=RANDOM_STATE)),
        ("skewedchi2sampler", SkewedChi2Sampler(random_state=RANDOM_STATE)),
        ("sparsepca", SparsePCA(random_state=RANDOM_STATE)),
        ("isomap", Isomap()),
        ("locallylinearembedding", LocallyLinearEmbedding(random_state=RANDOM_STATE)),
        ("featureagglomeration", FeatureAgglomeration()),
    ]
    estimator_feature_generator = [
        ("skipmodelfeaturegeneration", NoOp()),
        ("bernoullinbfeature", ModelbasedFeatureGenerator(BernoulliNB())),
        ("multinomialnbfeature", ModelbasedFeatureGenerator(MultinomialNB())),
        ("decisiontreeclassifierfeature",
         ModelbasedFeatureGenerator(DecisionTreeClassifier(random_state=RANDOM_STATE))),
        ("extratreesclassifierfeature", ModelbasedFeatureGenerator(ExtraTreesClassifier(random_state=RANDOM_STATE))),
        ("randomforestclassifierfeature",
         ModelbasedFeatureGenerator(RandomForestClassifier(random_state=RANDOM_STATE))),
        ("gradientboostingclassifierfeature",
         ModelbasedFeatureGenerator(GradientBoostingClassifier(random_state=RANDOM_STATE))),
        ("kneighborsclassifierfeature", ModelbasedFeatureGenerator(KNeighborsClassifier())),
        ("logisticregressionfeature", ModelbasedFeatureGenerator(LogisticRegression(random_state=RANDOM_STATE))),
        ("xgbclassifierfeature", ModelbasedFeatureGenerator(XGBClassifier())),
        ("svcfeature", ModelbasedFeatureGenerator(SVC(random_state=RANDOM_STATE))),
        ("mlpclassifierfeature", ModelbasedFeatureGenerator(MLPClassifier(random_state=RANDOM_STATE))),
        ("adaboostclassifierfeature", ModelbasedFeatureGenerator(AdaBoostClassifier(random_state=RANDOM_STATE))),
        ("gaussiannbfeature", ModelbasedFeatureGenerator(GaussianNB())),
        ("quadraticdiscriminantanalysisfeature", ModelbasedFeatureGenerator(QuadraticDiscriminantAnalysis())),
        ("gaussianprocessclassifierfeature",
         ModelbasedFeatureGenerator(GaussianProcessClassifier(random_state=RANDOM_STATE))),
        ("baggingclassifierfeature", ModelbasedFeatureGenerator(BaggingClassifier(random_state=RANDOM_STATE))),
        ("kmeanclusterfeature", ModelbasedFeatureGenerator(KMeans(random_state=RANDOM_STATE))),
        ("nusvcfeature", ModelbasedFeatureGenerator(NuSVC(random_state=RANDOM_STATE))),
    ]
    return feature_transformation_set, scaler_set, feature_preprocessing_set, estimator_feature_generator


def get_ac_dag():
    """A new stage list of automatic classification: four preparation stages and 17 classifiers."""
    feature_transformation_set, scaler_set, feature_preprocessing_set, estimator_feature_generator = _shared_stages()
    estimator_set = [
        ("bernoullinb", BernoulliNB()),
        ("multinomialnb", MultinomialNB()),
        ("decisiontreeclassifier", DecisionTreeClassifier(random_state=RANDOM_STATE)),
        ("extratreesclassifier", ExtraTreesClassifier(random_state=RANDOM_STATE)),
        ("randomforestclassifier", RandomForestClassifier(random_state=RANDOM_STATE)),
        ("gradientboostingclassifier", GradientBoostingClassifier(random_state=RANDOM_STATE)),
        ("kneighborsclassifier", KNeighborsClassifier()),
        ("logisticregression", LogisticRegression(random_state=RANDOM_STATE)),
        ("xgbclassifier", XGBClassifier()),
        ("svc", SVC(probability=True, random_state=RANDOM_STATE)),
        ("mlpclassifier", MLPClassifier(random_state=RANDOM_STATE)),
        ("adaboostclassifier", AdaBoostClassifier(random_state=RANDOM_STATE)),
        ("gaussiannb", GaussianNB()),
        ("quadraticdiscriminantanalysis", QuadraticDiscriminantAnalysis()),
        ("gaussianprocessclassifier", GaussianProcessClassifier(random_state=RANDOM_STATE)),
        ("baggingclassifier", BaggingClassifier(random_state=RANDOM_STATE)),
        ("nusvc", NuSVC(probability=True, random_state=RANDOM_STATE)),
    ]
    ac_stages = [feature_transformation_set, scaler_set, feature_preprocessing_set, estimator_feature_generator,
                 estimator_set]
    return ac_stages


def get_aic_dag():
    """A new stage list of automatic imbalanced classification: the four preparation stages, then
    five plain classifiers and every pairing of eight under-samplers with four classifiers.

    The four rows of one sampler share its instance, and so do the eight rows of one classifier.
    """
    feature_transformation_set, scaler_set, feature_preprocessing_set, estimator_feature_generator = _shared_stages()
    base_sampler_name = ["allknn", "nearmiss", "editednearestneighbours", "repeatededitednearestneighbours",
                         "neighbourhoodcleaningrule", "tomeklinks", "onesidedselection", "randomundersampler"]
    base_sampler_model = [AllKNN(), NearMiss(), EditedNearestNeighbours(), RepeatedEditedNearestNeighbours(),
                          NeighbourhoodCleaningRule(), TomekLinks(), OneSidedSelection(random_state=RANDOM_STATE),
                          RandomUnderSampler(random_state=RANDOM_STATE)]
    base_model_name = ["decisiontreeclassifier", "kneighborsclassifier", "logisticregression", "xgbclassifier"]
    base_model_model = [DecisionTreeClassifier(random_state=RANDOM_STATE), KNeighborsClassifier(),
                        LogisticRegression(random_state=RANDOM_STATE), XGBClassifier()]
    tmp_set_ = []
    for sampler_grid_ind, sampler_mdl in enumerate(base_sampler_model):
        for model_grid_ind, model_mdl in enumerate(base_model_model):
            new_key = base_sampler_name[sampler_grid_ind] + "_" + base_model_name[model_grid_ind]
            tmp_set_.append((new_key, ImbalancedClassifier(base_sampler=sampler_mdl, base_model=model_mdl)))
    estimator_set = [
        ("decisiontreeclassifier", DecisionTreeClassifier(random_state=RANDOM_STATE)),
        ("extratreesclassifier", ExtraTreesClassifier(random_state=RANDOM_STATE)),
        ("randomforestclassifier", RandomForestClassifier(random_state=RANDOM_STATE)),
        ("logisticregression", LogisticRegression(random_state=RANDOM_STATE)),
        ("xgbclassifier", XGBClassifier()),
    ] + tmp_set_
    aic_stages = [feature_transformation_set, scaler_set, feature_preprocessing_set, estimator_feature_generator,
                  estimator_set]
    return aic_stages


auto_duprin = get_ac_dag()
auto_imbalanced_duprin = get_aic_dag()
