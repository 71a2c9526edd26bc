"""Preparation of sensor and failure tables for failure prediction."""
