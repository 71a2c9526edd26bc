"""Distances between Gaussian models fitted on reference data and on a window of new data.

The train model (covariance, precision, mean) is fitted on reference data, the test model on
one window of new data. The functions compare the two through their covariance and precision
matrices, as a whole or one feature at a time, and score observations under the train model by
Gaussian log-likelihood and Mahalanobis distance. Every function is a pure computation on its
arguments: nothing is kept between calls and no argument is changed.
"""
import math

import numpy as np
from scipy import linalg
from scipy.linalg import eigvalsh
from sklearn.covariance import empirical_covariance

from divevi_ro_zera._native import metrics as _native_metrics


def log_likelihood(emp_cov, precision):
    """Empirical expected Gaussian log-likelihood of the covariance `emp_cov` under `precision`.

    The log-determinant of a precision whose determinant is not positive is minus infinity, and
    so is the result.
    """
    from sklearn.utils.extmath import fast_logdet

    p = precision.shape[0]
    log_likelihood_ = -1 * np.sum(emp_cov * precision) + fast_logdet(precision)
    log_likelihood_ -= p * np.log(2 * np.pi)
    log_likelihood_ /= 2.0
    return log_likelihood_


def compute_score(X_test, train_precision, location, y=None):
    """Log-likelihood of the rows of `X_test`, centred on `location`, under `train_precision`.

    The covariance of the centred rows is taken without centring them again; `y` is ignored.
    """
    centered = np.subtract(X_test, location)
    test_cov = empirical_covariance(centered, assume_centered=True)
    return log_likelihood(test_cov, train_precision)


def compute_mahalanobis(observations, precision, location):
    """Squared Mahalanobis distance of every row of `observations` from `location` (no root)."""
    centered_obs = np.subtract(observations, location)
    mahalanobis_dist = np.sum(np.dot(centered_obs, precision) * centered_obs, axis=1)
    return mahalanobis_dist


def is_invertible(a):
    """Whether `a` is square and of full rank; prints its rank and its determinant first."""
    print(np.linalg.matrix_rank(a))
    print(np.linalg.det(a))
    return bool(a.shape[0] == a.shape[1] and np.linalg.matrix_rank(a) == a.shape[0])


def compute_KL_divergence_between_distribution(train_covariance, train_precision, test_covariance,
                                               test_precision, mean_train, mean_test):
    """Divergence of the train Gaussian from the test Gaussian, as a whole.

    tr(test_precision · train_covariance) + dᵀ · test_precision · d − n_features
    + ln(0.0001 + det(test_covariance) / det(train_covariance)), with d = mean_test − mean_train:
    twice the Kullback-Leibler divergence, with a small offset on the determinant ratio.
    `train_precision` is not used. NaN when a value error (shapes that do not align, the
    logarithm of a number that is not positive) or an input/output error arises.
    """
    final_part = np.nan
    try:
        n_features = train_covariance.shape[0]
        part1 = np.trace(np.dot(test_precision, train_covariance))
        mean_diff = mean_test - mean_train
        part2 = np.dot(np.dot(mean_diff.T, test_precision), mean_diff)
        final_part = part1 + part2 - n_features + math.log(
            0.0001 + np.linalg.det(test_covariance) / np.linalg.det(train_covariance))
    except (OSError, ValueError):
        pass
    return final_part


def compute_error_norm(comp_cov, train_covariance, norm="frobenius", scaling=True, squared=True):
    """Norm of the difference `comp_cov` − `train_covariance`.

    "frobenius": the sum of the squared entries; "spectral": the largest singular value of
    Eᵀ·E (NaN when it cannot be computed). With `scaling` the value is divided by the number
    of features; without `squared` its square root is returned.
    """
    error = comp_cov - train_covariance
    if norm == "frobenius":
        squared_norm = np.sum(error ** 2)
    elif norm == "spectral":
        try:
            squared_norm = np.amax(linalg.svdvals(np.dot(error.T, error)))
        except Exception:  # the singular values could not be computed
            return np.nan
    else:
        raise NotImplementedError("Only spectral and frobenius norms are implemented")
    if scaling:
        squared_norm = squared_norm / error.shape[0]
    if squared:
        result = squared_norm
    else:
        result = np.sqrt(squared_norm)
    return result


def compute_kullback_distance(train_covariance, test_covariance):
    """Kullback-Leibler divergence of the zero-mean Gaussian with `train_covariance` from the one
    with `test_covariance`."""
    dim = train_covariance.shape[0]
    logdet = np.log(np.linalg.det(test_covariance) / np.linalg.det(train_covariance))
    kl = np.trace(np.dot(np.linalg.inv(test_covariance), train_covariance)) - dim + logdet
    return 0.5 * kl


def compute_sym_kullback_distance(train_covariance, test_covariance):
    """Sum of the Kullback-Leibler divergences in both directions."""
    return (compute_kullback_distance(train_covariance, test_covariance)
            + compute_kullback_distance(test_covariance, train_covariance))


def compute_euclidean_distance(train_covariance, test_covariance):
    """Frobenius norm of the difference of the two covariances."""
    return np.linalg.norm(train_covariance - test_covariance, ord="fro")


def compute_riemannian_distance(train_covariance, test_covariance):
    """Affine-invariant Riemannian distance: the root of the summed squared logarithms of the
    generalised eigenvalues of the pair."""
    eigenvalues = eigvalsh(train_covariance, test_covariance)
    return np.sqrt(np.sum(np.log(eigenvalues) ** 2))


def compute_logdet_distance(train_covariance, test_covariance):
    """Square root of the log-determinant (Jensen-Bregman) divergence of the two covariances."""
    mean_covariance = (train_covariance + test_covariance) / 2.0
    return np.sqrt(np.log(np.linalg.det(mean_covariance))
                   - 0.5 * np.log(np.linalg.det(train_covariance) * np.linalg.det(test_covariance)))


def compute_KL_divergence(train_covariance, train_precision, test_covariance, test_precision, feature_index):
    """
    Computes KL Divergence between train and test models along an axis.

    Args:
        train_covariance (numpy.ndarray, required): Covariance matrix of the trained model
        train_precision (numpy.ndarray, required): Precision matrix of the trained model
        test_covariance (numpy.ndarray, required): Covariance matrix of the test model
        test_precision (numpy.ndarray, required): Precision  matrix of the test model
        feature_index (int, required): Index of the feature along which KL Divergence is computed

    Returns:

    """
    n = train_covariance.shape[0]
    indices = np.ma.array(np.arange(n), mask=False)
    indices.mask[feature_index] = True
    indices = indices.compressed()
    f = feature_index

    def directed(cov_ref, prec_ref, prec_other):
        # Divergence of feature f's conditional law under prec_ref from the one under
        # prec_other, averaged over the other features as cov_ref distributes them.
        rest = cov_ref[indices][:, indices]
        row_ref, row_other = prec_ref[f, indices], prec_other[f, indices]
        diag_ref, diag_other = prec_ref[f, f], prec_other[f, f]
        return (np.dot(cov_ref[f, indices], row_other - row_ref)
                + np.dot(np.dot(row_other, rest), row_other) / (2 * diag_other)
                - np.dot(np.dot(row_ref, rest), row_ref) / (2 * diag_ref)
                + np.log(diag_ref / diag_other) / 2
                + cov_ref[f, f] * (diag_other - diag_ref) / 2)

    d1 = directed(train_covariance, train_precision, test_precision)
    d2 = directed(test_covariance, test_precision, train_precision)
    return np.maximum(d1, d2)


def compute_stochstic_repluxs(train_covariance, train_precision, test_covariance, test_precision, feature_index,
                              train_sample_cov, test_sample_cov, threshold=1e-4):
    """
    Computes the stochastic nearest neighbors.

    Args:
        train_covariance (numpy.ndarray, optional): Covariance matrix of trained model
        train_precision (numpy.ndarray, required): Precision matrix of trained model
        test_covariance (numpy.ndarray, optional): Covariance matrix of test model
        test_precision (numpy.ndarray, required): Precision matrix of test model
        feature_index (int, required): Index of the feature along which stochastic nearest
                                    neighbors are to be computed
        train_sample_cov (numpy.ndarray, required): Covariance matrix of train samples
        test_sample_cov (numpy.ndarray, required): Covariance matrix of test samples
        threshold (float, optional): Threshold for scores. Defaults to 1e-4

    Returns:
        Stochastic nearest neighbors.
    """
    f = feature_index

    def directed(precision):
        # Covariance change over the neighbourhood of f in one model, relative to both data sets.
        neighbours = precision[f, :].copy()
        neighbours[np.abs(neighbours) < threshold] = 0
        neighbours[np.abs(neighbours) >= threshold] = 1
        change = train_sample_cov[:, f] - test_sample_cov[:, f]
        return np.abs(np.dot(neighbours, change)) / np.abs(
            (1 + np.dot(neighbours, train_sample_cov[:, f])) * (1 + np.dot(neighbours, test_sample_cov[:, f])))

    d1 = directed(train_precision)
    d2 = directed(test_precision)
    return np.maximum(d1, d2)


def _compute_KL_divergence_all_features(train_covariance, train_precision, test_covariance, test_precision):
    """`compute_KL_divergence` of every feature 0 … n − 1 in one native call, as a float array.

    Equal to the per-feature calls up to the rounding of the inner products (the five terms are
    added in the same order); meant for scoring many windows, where one call per window replaces
    one call per window and feature. The four matrices are read as float64, in their leading
    n × n block, n being the number of rows of `train_covariance`.
    """
    return _native_metrics.conditional_kl_divergences(train_covariance, train_precision, test_covariance,
                                                      test_precision)
