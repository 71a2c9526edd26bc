"""A pipeline that learns a transformed target.

``TransformedTarget`` is a scikit-learn ``Pipeline`` whose ``fit`` transforms
the target before the steps see it, and whose ``predict`` maps the final
estimator's predictions back into the target's own units. The transformation
is a transformer object (a fresh clone is fitted at every ``fit``) or a pair of
functions ``func`` and ``inverse_func``::

    model = TransformedTarget([("scale", StandardScaler()), ("ridge", Ridge())],
                              func=np.log1p, inverse_func=np.expm1)
    model.fit(X, y).predict(X_new)      # in the units of y
"""
from sklearn.base import clone
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import FunctionTransformer
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera.deps.drelm.utils._targets import transformed_target

__all__ = ["TransformedTarget"]

_BOTH_SET = "'transformer' and functions 'func'/'inverse_func' cannot both be set."
_NO_INVERSE = "When 'func' is provided, 'inverse_func' must also be provided"


class TransformedTarget(Pipeline):
    """Pipeline trained on a transformed target, predicting in the target's units.

    Parameters
    ----------
    steps : list of (name, estimator) pairs, as for ``Pipeline``.
    transformer : transformer object for the target; not to be combined with
        ``func`` or ``inverse_func``.
    func, inverse_func : functions of the target and their inverse, wrapped in a
        ``FunctionTransformer``; without either, the target is used as it is.
    check_inverse : whether the function transformer checks that
        ``inverse_func(func(y))`` gives ``y`` back when it is fitted.
    memory, verbose : as for ``Pipeline``.

    Attributes
    ----------
    transformer_ : the fitted target transformer.
    _training_dim : number of dimensions of the training target.
    """

    def __init__(self, steps, *, transformer=None, func=None, inverse_func=None, check_inverse=True, memory=None,
                 verbose=False):
        self.transformer = transformer
        self.func = func
        self.inverse_func = inverse_func
        self.check_inverse = check_inverse
        super().__init__(steps, memory=memory, verbose=verbose)

    def _pre_fit(self, y):
        """Build ``transformer_`` from the settings and fit it on ``y`` (a table of target columns)."""
        if self.transformer is not None and (self.func is not None or self.inverse_func is not None):
            raise ValueError(_BOTH_SET)
        if self.transformer is not None:
            self.transformer_ = clone(self.transformer)
        else:
            if self.func is not None and self.inverse_func is None:
                raise ValueError(_NO_INVERSE)
            self.transformer_ = FunctionTransformer(func=self.func, inverse_func=self.inverse_func, validate=True,
                                                    check_inverse=self.check_inverse)
        self.transformer_.fit(y)

    def fit(self, X, y, **fit_params):
        """Fit the target transformer, then the steps on ``X`` and the transformed target."""
        y_trans = transformed_target(self, y, self._pre_fit)
        super().fit(X, y_trans, **fit_params)
        return self

    def predict(self, X, **predict_params):
        """Predictions of the final estimator, mapped back into the target's units."""
        check_is_fitted(self)
        pred = super().predict(X, **predict_params)
        if pred.ndim == 1:
            pred_trans = self.transformer_.inverse_transform(pred.reshape(-1, 1))
        else:
            pred_trans = self.transformer_.inverse_transform(pred)
        if self._training_dim == 1 and pred_trans.ndim == 2 and pred_trans.shape[1] == 1:
            pred_trans = pred_trans.squeeze(axis=1)
        return pred_trans
