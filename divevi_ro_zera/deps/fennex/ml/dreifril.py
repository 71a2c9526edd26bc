"""TF-IDF over a data and a label multi-series, fitted by the engine."""


def fit(data_mts, label_mts, anchor, left_delta, right_delta, keys, with_replacement):
    """Fit a TF-IDF model: documents from the label values at the anchors, terms from the data around them.

    :param data_mts: multi-series of the data (the terms)
    :param label_mts: multi-series of the labels (the documents)
    :param anchor: a host function of one label value, true for an anchor, or an engine expression
    :param left_delta: ticks before an anchor that its window covers
    :param right_delta: ticks after an anchor that its window covers
    :param keys: the keys of the series to read
    :param with_replacement: whether an observation may count for several anchors
    :return: the fitted model (``TFIDF``)
    """
    tsc = data_mts._tsc
    try:
        callable_anchor = hasattr(anchor, "__call__")
    except Exception:
        callable_anchor = False
    if callable_anchor:
        func = tsc.grepleik.java_implementations.FilterFunction(anchor)
    else:
        func = tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(anchor)
    j_keys = tsc.grepleik.convert_to_primitive_java_array(keys, str)
    tfidf_fit = tsc.packages.time_series.ml.tfidf.TFIDF.fit
    j_tfidf = tfidf_fit(data_mts._j_mts, label_mts._j_mts, func, left_delta, right_delta, j_keys, with_replacement)
    from divevi_ro_zera.deps.fennex.data_structures.ml.TFIDF import TFIDF

    return TFIDF(tsc, j_tfidf)
