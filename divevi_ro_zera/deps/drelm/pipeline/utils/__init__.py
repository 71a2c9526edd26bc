"""Helpers of the pipeline search engine."""
