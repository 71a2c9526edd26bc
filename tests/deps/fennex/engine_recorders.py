"""Engine stand-ins for the wrapper and stream tests: objects that note every call made on them."""


class CallRecorder:
    """An engine object that records its calls; ``answers`` maps a method name to its result (a
    callable is called with the arguments)."""

    def __init__(self, **answers):
        self.calls = []
        self._answers = answers

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append((name, args))
            answer = self._answers.get(name)
            return answer(*args) if callable(answer) else answer

        return method

    def names(self):
        return [n for n, _ in self.calls]


class StreamRecorder:
    """An engine stream stand-in: records every call in a shared log and answers with a new
    recorder named after the method."""

    def __init__(self, log=None, name="stream"):
        self.log = [] if log is None else log
        self.name = name

    def __getattr__(self, method):
        def call(*args):
            self.log.append((self.name, method, args))
            return StreamRecorder(self.log, method)

        return call
