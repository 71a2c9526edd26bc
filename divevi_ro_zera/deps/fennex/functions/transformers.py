"""main entry point for all transformers (given time-series, return new time-series)"""
from divevi_ro_zera.deps.fennex import _get_context


def z_score(mean=None, sd=None):
    """Unary transform: each value as a number of standard deviations above or below the mean; a
    missing mean and standard deviation are those of the input series.

    Returns a UnaryTransform."""
    tsc = _get_context()
    if mean is None and sd is None:
        args = ()
    elif mean is not None and sd is not None:
        args = (mean, sd)
    else:
        from divevi_ro_zera.deps.fennex.exceptions import TSErrorWithMessage

        raise TSErrorWithMessage("mean and sd must either both be none or both be specified")
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.zscore(*args)


def z_score_with_annotation():
    """Unary transform: z-score of each value, with the mean and standard deviation used.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.zscoreWithAnnotation()


def difference():
    """Unary transform: on a numeric series, each observation value minus the previous one.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.difference()


def detect_anomalies(forecasting_model, confidence, update_model=False, info=False):
    """Unary transform keeping the anomalies of a series, judged by a forecasting model and its
    confidence interval. ``confidence`` lies strictly between 0 and 1; a true ``update_model`` trains
    or updates the model; a true ``info`` also gives the bounds, errors and expected values.

    Returns a UnaryTransform."""
    tsc = _get_context()
    with_info = bool(info)
    math_transformers = tsc.packages.time_series.transforms.transformers.math.MathTransformers
    method = math_transformers.detectAnomaliesWithInfo if with_info else math_transformers.detectAnomalies
    return method(forecasting_model._j_fm, confidence, update_model)


def awgn(mean=None, sd=None):
    """Unary transform adding white Gaussian noise around ``mean`` with standard deviation ``sd``;
    by default the series' own mean and standard deviation.

    Returns a UnaryTransform."""
    tsc = _get_context()
    math_transformers = tsc.packages.time_series.transforms.transformers.math.MathTransformers
    if mean is None and sd is None:
        return math_transformers.awgn()
    if mean is None:
        mean = tsc.packages.java.lang.Double.NaN
    if sd is None:
        sd = tsc.packages.java.lang.Double.NaN
    return math_transformers.awgn(mean, sd)


def mwgn(mean=None):
    """Unary transform adding multiplicative white Gaussian noise of the standard deviation given
    in ``mean``; by default the series' standard deviation.

    Returns a UnaryTransform."""
    tsc = _get_context()
    math_transformers = tsc.packages.time_series.transforms.transformers.math.MathTransformers
    if mean is None:
        return math_transformers.mwgn()
    return math_transformers.mwgn(mean)


def ljung_box(window, step, num_lags, period):
    """Unary transform testing for the absence of serial correlation: over windows of ``window``
    observations every ``step`` observations, up to ``num_lags`` lags, each lag multiplied by
    ``period``.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.stats.StatTransformers.ljungBox(
        window, step, num_lags, period)


def remove_consecutive_duplicate_values():
    """Unary transform trimming a series by removing consecutive duplicate values.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.core.core_transforms.duplicate.DuplicateTransformers.\
        removeConsecutiveDuplicateValues()


def combine_duplicate_time_ticks(combine_strategy):
    """Unary transform combining the observations that share a time tick: ``combine_strategy``
    receives the values of one tick and returns a single value.

    Returns a UnaryTransform."""
    tsc = _get_context()
    try:
        is_callable = hasattr(combine_strategy, "__call__")
    except Exception:
        is_callable = False
    method = tsc.packages.time_series.core.core_transforms.duplicate.DuplicateTransformers.combineDuplicateTimeTicks
    if is_callable:
        return method(tsc.grepleik.java_implementations.UnaryMapFunction(combine_strategy))
    return method(combine_strategy)


def paa(m):
    """Unary transform: piecewise aggregate approximation with ``m`` buckets.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.paa(m)


def sax(min_value, max_value, num_bins):
    """Unary transform into symbols: the range from ``min_value`` to ``max_value`` split uniformly
    into ``num_bins`` bins.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.sax(min_value, max_value, num_bins)


def ema(smoothing_constant):
    """Unary transform: exponentially weighted moving average
    y(t) = y(t-1) + (x(t) - y(t-1)) * (1 - smoothing_constant); the closer the constant is to 0,
    the faster the average converges.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.ema(smoothing_constant)


def decompose(samples_per_season, multiplicative):
    """Unary transform into residual, trend and seasonal components; ``samples_per_season`` samples
    make one season; a true ``multiplicative`` selects the multiplicative method.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.PythonMathTransformers.decompose(
        samples_per_season, multiplicative)


def discrete_cosine():
    """Unary transform: the discrete cosine transform of the values.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.discreteCosine()


def fit_regression(periodicity):
    """Unary transform: the values of a regression of trend and one season of ``periodicity`` ticks
    fitted to the series.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.fitRegression(periodicity)


def min_max_scaler(min_value=None, max_value=None):
    """Unary transform scaling the values linearly onto [``min_value``, ``max_value``]; by default
    onto [0, 1].

    Returns a UnaryTransform."""
    tsc = _get_context()
    if min_value is None and max_value is None:
        args = (0, 1)
    elif min_value is not None and max_value is not None:
        args = (min_value, max_value)
    else:
        from divevi_ro_zera.deps.fennex.exceptions import TSErrorWithMessage

        raise TSErrorWithMessage("min_value and max_value must either both be none or both be specified")
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.minMaxScaler(*args)


def min_max_scaler_with_annotation():
    """Unary transform scaling the values onto [0, 1], with the series' minimum and maximum.

    Returns a UnaryTransform."""
    tsc = _get_context()
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.minMaxScalerWithAnnotation()


def moving_avg_peak_trough(window, threshold, influence, peaks="PEAK_AND_TROUGH"):
    """Unary transform into 1 (peak), -1 (trough) and 0 (normal), found with a moving average and
    standard deviation over ``window`` points and the z-score computed from them: ``threshold`` is
    the z-score threshold, ``influence`` the weight of a peak or trough in the moving statistics, and
    ``peaks`` ("peak", "trough" or "peak_and_trough") which of them to detect.

    Returns a UnaryTransform."""
    tsc = _get_context()
    peaks = peaks.lower()
    enum = tsc.packages.time_series.transforms.transformers.math.utils.Peaks
    if peaks == "peak":
        p = enum.PEAK
    elif peaks == "trough":
        p = enum.TROUGH
    else:
        p = enum.PEAK_AND_TROUGH
    return tsc.packages.time_series.transforms.transformers.math.MathTransformers.movingAvgPeakTrough(
        window, threshold, influence, p)
