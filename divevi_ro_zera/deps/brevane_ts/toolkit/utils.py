"""This defines util functions used by all blocks and workflows."""


def convert_datastream_to_list_or_none(param):
    """Runtime will convert all iterables to DataStream type when passing in a request

    A true ``param`` (a list, tuple, string or non-empty data stream) becomes a new list of its items,
    in order; a false one (None, empty, 0, False) becomes None.
    """
    if param:
        return list(param)
    return None
