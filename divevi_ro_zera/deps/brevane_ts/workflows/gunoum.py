"""Mixin base class for workflows around scikit-learn style pipelines."""
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorBlockWrapper
from divevi_ro_zera.deps.brevane_ts.gaskel import SKLearnEstimatorBaseMixin, SKLearnPredictorBaseMixin


class SKLearnWorkflowMixin(SKLearnEstimatorBaseMixin, SKLearnPredictorBaseMixin, SKLearnEstimatorBlockWrapper):
    """A workflow that wraps one pipeline class (``_WRAPPED_CLASS``) whose first argument,
    ``steps``, is a list of (name, step) pairs. Steps given as blocks or workflows are replaced by
    the estimators they wrap before the pipeline is built; training, running, saving and loading
    are those of the block mixins."""

    def __init__(self, *args, **kwargs):
        if kwargs.get("model") is None:
            if args:
                args = (self._unwrap_steps(args[0]),) + tuple(args[1:])
            elif "steps" in kwargs:
                kwargs = dict(kwargs, steps=self._unwrap_steps(kwargs["steps"]))
        super().__init__(*args, **kwargs)

    # Saving and loading are the block wrapper's, which keep the fitted pipeline: the module base
    # comes earlier in a workflow's method order and would write its configuration alone.
    save = SKLearnEstimatorBlockWrapper.save
    load = SKLearnEstimatorBlockWrapper.__dict__["load"]

    @classmethod
    def _unwrap_steps(cls, steps):
        """The (name, step) pairs of ``steps`` with every block or workflow step unwrapped."""
        return [(name, cls._unwrap_object(step)) for name, step in steps]
