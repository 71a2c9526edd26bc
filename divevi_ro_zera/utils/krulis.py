"""Pipeline utilities of the product layer."""

__all__ = ["PipelineUtils"]


class PipelineUtils:
    """Namespace of the product's pipeline helpers; it holds no state and no members of its own."""
