import pytest


@pytest.fixture
def failing_solver(monkeypatch):
    """Replaces `module.<name>` by a wrapper that records the arguments of every call (the first
    one copied) and raises `error` on the first `failures` calls; returns the list of calls."""

    def install(module, name, failures, error=FloatingPointError):
        real, calls = getattr(module, name), []

        def solve(first, *args, **kwargs):
            calls.append((first.copy(), args, kwargs))
            if len(calls) <= failures:
                raise error("failed attempt")
            return real(first, *args, **kwargs)

        monkeypatch.setattr(module, name, solve)
        return calls

    return install
