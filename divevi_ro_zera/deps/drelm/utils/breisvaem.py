"""Rows and column titles as the text of a table: a one-line HTML table with
right-aligned cells, or a plain-text grid."""

import io
import re

_TH = '<th style="text-align: right;">'
_TD = '<td style="text-align: right;">'

_TOP = "+--------"
_HEADING_RULE = "+========"
_ROW_RULE = "+---------"
# A top-border token that runs on into a further hyphen is a row rule.
_TOP_TOKEN = re.compile(re.escape(_TOP) + "(?!-)")
_HEADING_TOKEN = re.compile(re.escape(_HEADING_RULE))
_ROW_TOKEN = re.compile(re.escape(_ROW_RULE))

MAPPING_DICT = {
    "html": {
        "tablestart": "<table>",
        "tableend": "</table>",
        "headingstart": "<thead>",
        "headingend": "</thead><tbody>",
        "headingpreamble": _TH,
        "datapreamble": _TD,
        "datapostamble": "</td>",
        "headingpostamble": "</th>",
        "rowstart": "<tr>",
        "rowend": "</tr>",
        "rowend1": "</tr>",
        "bodyend": "</tbody></table>",
    },
    "grid": {
        "tablestart": "",
        "tableend": "",
        "headingstart": _TOP,
        "headingend": _HEADING_RULE,
        "headingpreamble": "|",
        "datapreamble": "|",
        "datapostamble": "|",
        "headingpostamble": "|",
        "rowstart": "",
        "rowend": "",
        "rowend1": _ROW_RULE,
        "bodyend": "",
    },
}

_HEADERS_MISSING = ("tabulate() missing 1 required positional argument: 'headers'. Provide 'header' "
                    "argument as a list of strings and length equal to the number of columns with "
                    "unique column names in resulting table.")


def tabulate(data, headers=None, tablefmt="html", stralign="notused_legacy"):
    """The text of a table of ``data`` (rows of cells) under ``headers``, in
    the format ``tablefmt``: "html" or "grid". ``stralign`` is ignored."""
    if headers is None:
        raise TypeError(_HEADERS_MISSING)
    n_headers = len(headers)
    n_first = len(data[0])
    if n_headers != n_first:
        raise ValueError("Length of 'headers' and 'data' is not matching. Length of 'headers' is {} "
                         "whereas length of 'data' (1st row) is {}.".format(n_headers, n_first))
    if tablefmt == "html" or tablefmt == "grid":
        return _generic(data, headers, tablefmt)
    raise Exception("{} format is currently not supported".format(tablefmt))


def _generic(data, headers, tablefmt="html"):
    tags = MAPPING_DICT[tablefmt]
    out = io.StringIO()
    out.write(tags["tablestart"])
    out.write(tags["headingstart"])
    out.write(tags["rowstart"])
    _write_cells(out, headers, tags["headingpreamble"], tags["headingpostamble"])
    out.write(tags["rowend"])
    out.write(tags["headingend"])
    for row in data:
        out.write(tags["rowstart"])
        _write_cells(out, row, tags["datapreamble"], tags["datapostamble"])
        out.write(tags["rowend1"])
    out.write(tags["bodyend"])
    text = out.getvalue()
    if tablefmt == "grid":
        return _grid(text, len(headers))
    return text


def _write_cells(out, values, preamble, postamble):
    for value in values:
        out.write(preamble)
        out.write(str(value))
        out.write(postamble)


def _grid(text, n_columns):
    """Merge neighbouring cell borders and widen each rule token to one
    segment per column, ending its line."""
    text = text.replace("||", "|")
    text = _TOP_TOKEN.sub(lambda _: "{}+\n".format(_TOP * n_columns), text)
    text = _HEADING_TOKEN.sub(lambda _: "{}+\n".format(_HEADING_RULE * n_columns), text)
    return _ROW_TOKEN.sub(lambda _: "{}+\n".format(_ROW_RULE * n_columns), text)
