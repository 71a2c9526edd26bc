"""Grid and HTML table writer, character for character."""

import pytest

from divevi_ro_zera.deps.drelm.utils import breisvaem
from divevi_ro_zera.deps.drelm.utils.breisvaem import MAPPING_DICT, _generic, tabulate

TH = '<th style="text-align: right;">'
TD = '<td style="text-align: right;">'


def test_worked_example_html():
    fragments = ["<table>", "<thead>", "<tr>", TH, "A", "</th>", TH, "B", "</th>", "</tr>",
                 "</thead><tbody>", "<tr>", TD, "1", "</td>", TD, "2", "</td>", "</tr>", "<tr>", TD, "3",
                 "</td>", TD, "4", "</td>", "</tr>", "</tbody></table>"]
    assert tabulate([[1, 2], [3, 4]], headers=["A", "B"], tablefmt="html") == "".join(fragments)
    assert tabulate([[1, 2], [3, 4]], ["A", "B"]) == "".join(fragments)
    assert len(TH) == len(TD) == 31


def test_worked_example_grid():
    assert tabulate([[1, 2], [3, 4]], headers=["A", "B"], tablefmt="grid") == (
        "+--------+--------+\n"
        "|A|B|+========+========+\n"
        "|1|2|+---------+---------+\n"
        "|3|4|+---------+---------+\n")


@pytest.mark.parametrize("tablefmt, text", [
    ("html", "<table><thead><tr></tr></thead><tbody><tr></tr></tbody></table>"),
    ("grid", "+\n+\n+\n"),
])
def test_no_columns(tablefmt, text):
    assert tabulate([[]], headers=[], tablefmt=tablefmt) == text


@pytest.mark.parametrize("headers, rows, text", [
    (["x", "y", "z"], [[1, "", 3]],
     "+--------+--------+--------+\n|x|y|z|+========+========+========+\n|1||3|+---------+---------+---------+\n"),
    # Later rows keep their own cells; the rules keep the headers' width.
    (["a", "b"], [[1, 2], [3], [4, 5, 6]],
     "+--------+--------+\n|a|b|+========+========+\n|1|2|+---------+---------+\n"
     "|3|+---------+---------+\n|4|5|6|+---------+---------+\n"),
    (["p||q", None], [[1.5, None]],
     "+--------+--------+\n|p|q|None|+========+========+\n|1.5|None|+---------+---------+\n"),
    # Rule tokens inside a cell are widened too, as in the table's own rules.
    (["h"], [["+--------x"]], "+--------+\n|h|+========+\n|+--------+\nx|+---------+\n"),
    (["h"], [["+-----------"]], "+--------+\n|h|+========+\n|+---------+\n--|+---------+\n"),
])
def test_grid_cases(headers, rows, text):
    assert tabulate(rows, headers, "grid") == text


def test_grid_line_widths_do_not_depend_on_cells():
    for n in (1, 3, 6):
        lines = tabulate([["long cell text"] * n], ["h"] * n, "grid").split("\n")
        assert len(lines[0]) == 9 * n + 1
        assert lines[1].endswith("+========" * n + "+") and lines[2].endswith("+---------" * n + "+")
        assert lines[3] == ""


def test_html_is_not_escaped():
    text = tabulate([["<b>&", "a||b"]], ["<i>", "h"], "html")
    assert TH + "<i></th>" in text and TD + "<b>&</td>" in text and TD + "a||b</td>" in text


@pytest.mark.parametrize("call, error, message", [
    (lambda: tabulate([[1]]), TypeError,
     "tabulate() missing 1 required positional argument: 'headers'. Provide 'header' argument as a list of "
     "strings and length equal to the number of columns with unique column names in resulting table."),
    (lambda: tabulate([[1, 2]], ["a", "b", "c"]), ValueError,
     "Length of 'headers' and 'data' is not matching. Length of 'headers' is 3 whereas length of 'data' "
     "(1st row) is 2."),
    (lambda: tabulate([[1, 2]], ["a", "b", "c"], tablefmt="plain"), ValueError, "Length of 'headers'"),
    (lambda: tabulate([[1]], ["a"], tablefmt="plain"), Exception, "plain format is currently not supported"),
    (lambda: tabulate([[1]], ["a"], tablefmt="HTML"), Exception, "HTML format is currently not supported"),
    (lambda: tabulate([[1]], ["a"], tablefmt=None), Exception, "None format is currently not supported"),
])
def test_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    assert str(info.value).startswith(message)


def test_host_errors_before_the_format_is_tested():
    with pytest.raises(IndexError):
        tabulate([], ["a"], tablefmt="plain")
    with pytest.raises(TypeError):
        tabulate([[1]], 5)
    with pytest.raises(TypeError):
        tabulate([iter([1])], ["a"])
    with pytest.raises(KeyError):
        _generic([[1]], ["a"], "plain")


def test_stralign_and_keywords():
    base = tabulate([[1]], ["a"])
    assert tabulate([[1]], ["a"], "html", "left") == base
    assert tabulate(data=[[1]], headers=["a"], tablefmt="html", stralign=None) == base
    with pytest.raises(TypeError):
        tabulate([[1]], ["a"], "html", "x", "extra")


def test_mapping_is_read_at_call_time(monkeypatch):
    assert list(MAPPING_DICT) == ["html", "grid"]
    assert list(MAPPING_DICT["html"]) == ["tablestart", "tableend", "headingstart", "headingend",
                                          "headingpreamble", "datapreamble", "datapostamble",
                                          "headingpostamble", "rowstart", "rowend", "rowend1", "bodyend"]
    monkeypatch.setitem(breisvaem.MAPPING_DICT["html"], "rowstart", "<tr class=r>")
    assert tabulate([[1]], ["a"]).count("<tr class=r>") == 2
