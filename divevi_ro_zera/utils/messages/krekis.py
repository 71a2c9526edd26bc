"""Language of the library's user-facing messages."""


class GlobalizationUtil:
    """Names the language whose message catalogue the library loads."""

    @staticmethod
    def get_language():
        """Return the language code of the message catalogue; always "en"."""
        return "en"
