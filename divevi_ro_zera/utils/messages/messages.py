"""Message catalogue: every coded error and warning text of the library.

The catalogue of the current language is read once, when this module is
first imported, from ``messages_<language>.json`` beside it. A check asks
``Messages.get_message`` for the text of its identifier, handing it the
values to insert.
"""
import json
import os

from divevi_ro_zera.utils.messages.krekis import GlobalizationUtil
import divevi_ro_zera.utils.messages


def get_message_dict(locale):
    """Read the catalogue of ``locale`` into a new dictionary of identifier to text.

    When the file of ``locale`` can't be opened, read or parsed, the "en"
    catalogue is read instead, once; when that fails too, ``Exception`` is
    raised naming ``locale``.
    """
    file_name = "messages_" + locale + ".json"
    message_dict = {}
    folder = os.path.dirname(divevi_ro_zera.utils.messages.__file__)
    try:
        with open(os.path.join(folder, file_name)) as catalogue_file:
            entries = json.loads(catalogue_file.read())
    except Exception:
        try:
            with open(os.path.join(folder, "messages_en.json")) as catalogue_file:
                entries = json.loads(catalogue_file.read())
        except Exception:
            raise Exception(
                "An error occurred while trying to load the message json file for the {} locale. "
                "Please ensure that the json file exists and is placed in the appropriate folder"
                .format(locale))
    for entry in entries:
        message_dict[entry["code"]] = entry["message"]
    return message_dict


MESSAGE_DICT = get_message_dict(GlobalizationUtil.get_language())


def replace_args_in_message(message, *args):
    """Insert ``args`` into ``message``.

    None values and values of exactly the type ``Exception`` are left out.
    A text holding "{0}" is filled with ``str.format``; any other text with
    the ``%`` operator.
    """
    if not args:
        return message
    values = tuple(value for value in args if value is not None and type(value) is not Exception)
    if "{0}" in message:
        return message.format(*values)
    return message % values


class Messages:
    """Looks message texts up in the catalogue."""

    @classmethod
    def get_message(cls, *args, message_id):
        """Return the text of ``message_id`` with ``args`` inserted, or None when it is unknown."""
        text = MESSAGE_DICT.get(message_id)
        if args and text:
            text = replace_args_in_message(text, *args)
        return text
