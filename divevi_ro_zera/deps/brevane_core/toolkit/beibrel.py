"""Helper functions for performance computations."""


def kilo_chars_per_second(text_len, iterations, seconds):
    """Thousands of characters per second for ``iterations`` runs over a text of ``text_len`` characters."""
    return text_len * iterations / 1000 / seconds


def kilo_chars_per_second_text(text, iterations, seconds):
    """``kilo_chars_per_second`` with the character count taken from ``text``."""
    return kilo_chars_per_second(len(text), iterations, seconds)


def iterations_per_second(iterations, seconds):
    """Iterations per second."""
    return iterations / seconds
