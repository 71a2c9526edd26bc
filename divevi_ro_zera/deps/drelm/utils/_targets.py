"""Targets of the estimators that learn a transformed target."""
from sklearn.utils import check_array

__all__ = ["transformed_target"]


def transformed_target(estimator, y, fit_transformer):
    """The validated target ``y`` passed through the estimator's target transformer.

    ``y`` must be dense, numeric and finite (one or more dimensions); its
    number of dimensions is stored in ``estimator._training_dim``. The target
    as a table of columns is handed to ``fit_transformer``, which builds and
    fits ``estimator.transformer_``; its transform of that table is returned,
    squeezed to a vector when it has one column.
    """
    y = check_array(y, input_name="y", accept_sparse=False, force_all_finite=True, ensure_2d=False,
                    dtype="numeric", allow_nd=True)
    estimator._training_dim = y.ndim
    y_2d = y.reshape(-1, 1) if y.ndim == 1 else y
    fit_transformer(y_2d)
    y_trans = estimator.transformer_.transform(y_2d)
    if y_trans.ndim == 2 and y_trans.shape[1] == 1:
        y_trans = y_trans.squeeze(axis=1)
    return y_trans
