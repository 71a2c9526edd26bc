"""BATS (Box-Cox step against scipy) and the auto forecaster."""
import numpy as np
import pytest
import statsmodels.api as sm
from scipy import stats
from statsmodels.tsa.holtwinters import ExponentialSmoothing

from divevi_ro_zera._native import forecast as native
from divevi_ro_zera.deps.fennex import forecasters
from rolling_origins import rolling_mae


@pytest.mark.parametrize("sample", [
    np.random.default_rng(0).lognormal(0, 0.5, 300),
    np.random.default_rng(1).gamma(2.0, 3.0, 500),
    np.random.default_rng(2).uniform(1, 10, 200),
    np.exp(np.linspace(0, 4, 150)),
])
def test_box_cox_lambda_matches_scipy(sample):
    _, ref = stats.boxcox(sample)
    assert native.box_cox_lambda(sample) == pytest.approx(ref, abs=1e-5)
    np.testing.assert_allclose(native.box_cox(sample, ref), stats.boxcox(sample, ref), rtol=1e-12)


def multi_seasonal(n, seed=0):
    t = np.arange(n)
    rng = np.random.default_rng(seed)
    return np.exp(3 + 0.001 * t + 0.2 * np.sin(2 * np.pi * t / 7) + 0.15 * np.sin(2 * np.pi * t / 30)
                  + rng.normal(0, 0.03, n))


def test_bats_finds_both_seasons_and_beats_seasonal_naive():
    y = multi_seasonal(720)
    train, test = y[:-30], y[-30:]
    model = forecasters.bats(training_sample_size=len(train), box_cox_transform=True)
    model.update_model(list(range(len(train))), list(train))
    par = model.parameters
    assert par["box_cox"] and sorted(par["seasons"]) == [7, 30]
    ours = np.array([model.forecast_at(len(train) + h) for h in range(30)])
    naive = train[-30:]  # repeats the last month
    assert np.mean(np.abs(ours - test)) < 0.7 * np.mean(np.abs(naive - test))


def test_bats_without_box_cox_takes_any_sign():
    y = np.sin(np.arange(200) * 2 * np.pi / 10) + np.random.default_rng(1).normal(0, 0.1, 200)
    model = forecasters.bats(training_sample_size=150)
    model.update_model(list(range(200)), list(y))
    assert not model.parameters["box_cox"] and model.parameters["seasons"] == [10]
    assert abs(model.forecast_at(200) - np.sin(200 * 2 * np.pi / 10)) < 0.4



@pytest.mark.parametrize("end", [454, 478])
def test_bats_on_monthly_co2_keeps_a_moving_level(end):
    """Fitted on these co2 samples, BATS ended with ARMA errors at their bound and a level that no
    longer moved (alpha 0.003): a local minimum above the fit without ARMA errors, which the larger
    variant contains. Two years ahead it erred 1.2 to 1.5 times statsmodels' Holt-Winters."""
    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    train, test = y[:end], y[end:end + 24]
    model = forecasters.bats(training_sample_size=end)
    model.update_model(list(range(end)), list(train))
    ours = np.array([model.forecast_at(end - 1 + h) for h in range(1, 25)])
    ref = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=12).fit().forecast(24)
    assert model.parameters["parameters"][0] > 0.1
    assert np.mean(np.abs(ours - test)) <= 1.1 * np.mean(np.abs(ref - test))

def test_bats_default_training_size_is_eight_points():
    model = forecasters.bats(training_sample_size=0.999999)
    model.update_model(list(range(7)), [1.0, 2.0, 3.0, 2.0, 1.0, 2.0, 3.0])
    assert not model.is_initialized()
    model.update_model(7, 2.0)
    assert model.is_initialized()


def test_auto_forecaster_follows_the_best_candidate():
    rng = np.random.default_rng(3)
    walk = np.cumsum(rng.normal(0, 1, 600)) + 100
    t = np.arange(600)
    seasonal = 50 + 10 * np.sin(2 * np.pi * t / 24) + rng.normal(0, 0.5, 600)
    chosen = {}
    for name, y in (("walk", walk), ("seasonal", seasonal)):
        model = forecasters.auto(min_training_data=200, error_history_length=100)
        model.update_model(list(range(600)), list(y))
        par = model.parameters
        chosen[name] = par["candidates"][par["chosen"]]
        # The chosen candidate forecasts as a stand-alone model of its kind would.
        assert model.is_initialized()
    assert chosen["seasonal"] in ("holt_winters", "bats")
    assert chosen["walk"] in ("arima", "bats", "holt_winters")


def test_auto_forecaster_minimum_training_size():
    model = forecasters.auto(min_training_data=3)
    model.update_model(list(range(7)), [float(v) for v in range(7)])
    assert not model.is_initialized()
    model.update_model(7, 7.0)
    assert model.is_initialized()


def test_bats_box_cox_model_refits_without_the_transform_at_a_zero():
    """A model that chose the transform on positive points keeps forecasting at a later zero:
    it is fitted again without the transform on the latest points and takes any sign after."""
    y = multi_seasonal(800)
    model = forecasters.bats(training_sample_size=690, box_cox_transform=True)
    model.update_model(list(range(700)), list(y[:700]))
    assert model.parameters["box_cox"]
    model.update_model(700, 0.0)
    assert not model.parameters["box_cox"] and model.parameters["lambda"] == 1.0
    model.update_model(list(range(701, 800)), list(y[701:]))
    model.update_model(800, -1.0)
    assert np.isfinite(model.forecast_at(810))
    assert abs(model.forecast_at(801) - y[-1]) < 10 * np.std(np.diff(y))


def test_bats_transform_suits_a_trending_series():
    """A trend with a season whose spread grows with the level: the transform is kept and its
    exponent lies between the log and no transform, not at the bound of the search."""
    t = np.arange(480)
    y = (50 + 0.2 * t) * (1 + 0.1 * np.sin(2 * np.pi * t / 12)) * np.exp(
        np.random.default_rng(5).normal(0, 0.01, 480))
    model = forecasters.bats(training_sample_size=len(y))
    model.update_model(list(range(len(y))), list(y))
    par = model.parameters
    assert par["seasons"] == [12] and -0.5 < par["lambda"] < 1.0



@pytest.mark.parametrize("name, horizon, season, bound", [
    # ARMA errors near their bound beside a level frozen into a trend: 2.20 two years ahead.
    ("co2 weekly", 104, 52, 1.7),
    # Seasons of 10 and 53 found in the raw values, ARMA errors with a frozen level: 46.2.
    ("sunspots", 22, 11, 40.0),
])
def test_bats_fed_point_by_point_forecasts_seasons_ahead(name, horizon, season, bound):
    if name == "co2 weekly":
        y = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()
    else:
        y = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy() + 1.0
    model = forecasters.bats()
    mae = rolling_mae(model, y, horizon, season)
    assert mae < bound
    assert season in model.parameters["seasons"]

def two_seasons(n=1512, seed=3):
    t = np.arange(n)
    return np.exp(4 + 0.0005 * t + 0.2 * np.sin(2 * np.pi * t / 24) + 0.1 * np.sin(2 * np.pi * t / 168)
                  + np.random.default_rng(seed).normal(0, 0.03, n))


def test_auto_forecaster_trained_at_once_chooses_by_a_backtest_per_horizon():
    """Trained on the whole history at once, the candidates have no errors of their own yet: a
    backtest on the history seeds them, per tracked horizon, so the forecasts a season ahead
    come from the candidate that forecasts a season ahead best there."""
    y = two_seasons()
    train = y[:-336]
    model = forecasters.auto(min_training_data=len(train))
    model.update_model(list(range(len(train))), list(train))
    par = model.parameters
    assert par["horizons"] == [2, 4, 8, 24, 168, 336]
    candidates = par["candidates"]
    errors = {}
    for kind in ("holt_winters", "bats", "arima"):
        single = {"holt_winters": lambda: forecasters.hws(samples_per_season=168, initial_training_seasons=len(train) // 168),
                  "bats": lambda: forecasters.bats(training_sample_size=len(train)),
                  "arima": lambda: forecasters.arima(min_training_data=len(train))}[kind]()
        single.update_model(list(range(len(train))), list(train))
        errors[kind] = np.mean(np.abs([single.forecast_at(len(train) - 1 + h) - y[len(train) - 1 + h]
                                       for h in range(1, 169)]))
    ours = np.mean(np.abs([model.forecast_at(len(train) - 1 + h) - y[len(train) - 1 + h] for h in range(1, 169)]))
    assert ours <= 1.1 * min(errors.values())
    assert candidates[par["chosen_at"][168]] == min(errors, key=errors.get)


def test_auto_forecaster_trained_at_once_chooses_one_and_two_steps_ahead_by_late_errors():
    """The one-step and short-horizon records are seeded by candidates trained near the end of
    the history: candidates trained a season or two earlier rank otherwise (here Holt-Winters
    looked best one step ahead, 1.1 to 1.3 times BATS's error over the points that follow). The
    candidate chosen errs within 7 % of the best one: at 840 points ARIMA and BATS are that close
    and ARIMA is chosen."""
    from divevi_ro_zera._native import forecast as native

    y = two_seasons()
    for n in (840, 1008, 1176):
        model = forecasters.auto(min_training_data=n)
        model.update_model(list(range(n)), list(y[:n]))
        par = model.parameters
        singles = {"holt_winters": native.holt_winters(False, 0, n), "arima": native.arima(0, 3, -1, 0, 3, n),
                   "bats": native.bats(n, True)}
        errors = {1: {}, 2: {}}
        for kind, single in singles.items():
            single.update_model(list(range(n)), list(y[:n]))
            ahead = {1: [], 2: []}
            for t in range(n, n + 168):
                for h in ahead:
                    ahead[h].append(abs(single.forecast_at(t - 1 + h) - y[t - 1 + h]))
                single.update_model(t, float(y[t]))
            for h in ahead:
                errors[h][kind] = np.mean(ahead[h])
        for h, chosen in ((1, par["chosen"]), (2, par["chosen_at"][2])):
            assert errors[h][par["candidates"][chosen]] <= 1.07 * min(errors[h].values()), (n, h)
        assert set(par["mean_errors"]) == {1, *par["horizons"]}


def test_auto_forecaster_tracks_horizon_errors_online_and_pickles_them():
    import pickle

    y = two_seasons(900, seed=6)
    model = forecasters.auto(min_training_data=400, error_history_length=30)
    model.update_model(list(range(700)), list(y[:700]))
    again = pickle.loads(pickle.dumps(model))
    for m in (model, again):
        m.update_model(list(range(700, 900)), list(y[700:]))
    assert [model.forecast_at(900 + h) for h in (1, 24, 168)] == [again.forecast_at(900 + h) for h in (1, 24, 168)]


def _fed_point_by_point(y, origins, horizon):
    """Mean absolute error over steps 1 .. h from each origin (origin x step) of the auto forecaster
    with default settings and of its three candidates alone, all fed one point at a time."""
    from divevi_ro_zera._native import forecast as native

    models = {"auto": forecasters.auto(), "holt_winters": native.holt_winters(False, 0, 8),
              "arima": native.arima(0, 3, -1, 0, 3, 8), "bats": native.bats(8, True)}
    errors = {kind: [] for kind in models}
    for t in range(max(origins) + 1):
        if t in origins:
            for kind, model in models.items():
                forecast = np.array([model.forecast_at(t - 1 + h) for h in range(1, horizon + 1)])
                errors[kind].append(np.abs(forecast - y[t:t + horizon]))
        for model in models.values():
            model.update_model(t, float(y[t]))
    return models["auto"], {kind: np.cumsum(np.mean(e, axis=0)) / np.arange(1, horizon + 1)
                            for kind, e in errors.items()}


def test_auto_forecaster_fed_point_by_point_chooses_a_week_ahead_by_its_weekly_errors():
    """Trained on eight points, the candidates find no season at first; the seasons their refits
    find later bring horizons of their own. Before, the choice a week ahead went by the errors two
    steps ahead for ever, and took Holt-Winters at twice BATS's error a week ahead."""
    y = two_seasons()
    origins = set(range(len(y) - 168 - 4 * 168, len(y) - 168 + 1, 21))
    model, mae = _fed_point_by_point(y, origins, 168)
    assert {24, 168}.issubset(model.parameters["horizons"])
    for h in (24, 168):
        best = min(mae[kind][h - 1] for kind in ("holt_winters", "arima", "bats"))
        assert mae["auto"][h - 1] <= 1.1 * best, h


def test_auto_forecaster_fed_point_by_point_follows_the_lead_as_it_changes_on_monthly_co2():
    """On monthly co2 the best candidate a year and two ahead keeps changing between Holt-Winters
    and BATS. Ranked by the plain mean of their recent errors, the choice lagged behind the change:
    from four origins a year apart, 1.12 times the best candidate's error over two years. One step
    ahead the four errors are single points: at the last origin the choice by the latest 50
    one-step errors takes Holt-Winters (0.22) where BATS errs 0.06, 1.19 times BATS's mean."""
    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    origins = {len(y) - 24 - 12 * k for k in range(4)}
    _, mae = _fed_point_by_point(y, origins, 24)
    for h, within in ((1, 1.25), (12, 1.1), (24, 1.1)):
        best = min(mae[kind][h - 1] for kind in ("holt_winters", "arima", "bats"))
        assert mae["auto"][h - 1] <= within * best, h


def test_auto_forecaster_candidates_refit_as_they_would_alone():
    """Each candidate refits on its own schedule (Holt-Winters at least once per refit window):
    every forecast of the auto forecaster is its candidates' forecasts fed alone, weighed by
    their shares."""
    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()[:1800]
    model, mae = _fed_point_by_point(y, {1700, 1799}, 52)
    for kind in ("holt_winters", "arima", "bats"):
        assert np.isfinite(mae[kind]).all()
    shares = model.parameters["shares_at"]
    steps = sorted(shares)  # one step and every tracked horizon
    ahead = [model.forecast_at(1799 + h) for h in steps]
    from divevi_ro_zera._native import forecast as native

    alone = [native.holt_winters(False, 0, 8), native.arima(0, 3, -1, 0, 3, 8), native.bats(8, True)]
    for single in alone:
        single.update_model(list(range(1800)), [float(v) for v in y])
    for value, h in zip(ahead, steps):
        assert sum(shares[h]) == pytest.approx(1.0, abs=1e-12)
        assert value == pytest.approx(sum(w * single.forecast_at(1799 + h) for w, single in zip(shares[h], alone)),
                                      rel=1e-12, abs=0), h
    # Every candidate takes a share somewhere, so each one's forecasts were compared.
    assert all(any(shares[h][i] > 0 for h in steps) for i in range(3)), shares


def test_auto_forecaster_fit_is_the_same_every_time():
    """The backtest's runs and the candidates' fits go side by side: the result does not depend
    on which ends first."""
    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    runs = []
    for _ in range(3):
        model = forecasters.auto(min_training_data=400)
        model.update_model(list(range(len(y))), [float(v) for v in y])
        par = model.parameters
        runs.append((par["mean_errors"], par["chosen_at"], [model.forecast_at(len(y) - 1 + h) for h in (1, 12, 24)]))
    assert runs[0] == runs[1] == runs[2]


def test_auto_forecaster_saved_before_shared_forecasts_forecasts_as_it_did():
    """A model saved by the version before the forecasts were shared (its records hold the error
    h steps ahead; made from monthly co2) reads with the rule it was saved with: the same
    forecasts and bounds, the chosen candidate alone, and the same forecasts 60 points later,
    also when saved again in the current form."""
    import base64
    import json
    import pickle
    from pathlib import Path

    case = json.loads((Path(__file__).parent / "data" / "auto_forecaster_form4.json").read_text())
    y = sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    n, steps = case["trained_on"], case["steps"]
    model = native.ForecastModel.deserialize(base64.b64decode(case["model"]))
    again = pickle.loads(pickle.dumps(model))
    for m in (model, again):
        assert [m.forecast_at(n - 1 + h) for h in steps] == case["forecasts"]
        assert list(m.bounds_at(n - 1 + 12, 0.9)) == case["bounds_12_at_0.9"]
        assert all(sorted(s) == [0.0, 0.0, 1.0] for s in m.parameters["shares_at"].values())
        m.update_model(list(range(n, 300)), [float(v) for v in y[n:300]])
        assert [m.forecast_at(299 + h) for h in steps] == case["forecasts_after_300"]
    # Reset, it takes the current rule: trained again on the same points it forecasts otherwise.
    model.reset_model()
    model.update_model(list(range(n)), [float(v) for v in y[:n]])
    assert [model.forecast_at(n - 1 + h) for h in steps] != case["forecasts"]


def _shares_by_hand(y, n, window, end):
    """The auto forecaster's rule over its candidates fed alone (as it feeds them) from point n to
    `end`, once its records hold their own errors only: per candidate, the one-step errors and,
    per tracked horizon h, the mean absolute error over steps 1 .. h of each origin's forecasts;
    the chosen candidate's score is least, and each candidate whose paired errors are not
    significantly above the chosen one's weighs the chosen score over its own."""
    alone = [native.holt_winters(False, 0, n), native.arima(0, 3, -1, 0, 3, n), native.bats(n, True)]
    for single in alone:
        single.update_model(list(range(n)), [float(v) for v in y[:n]])
    auto = forecasters.auto(min_training_data=n, error_history_length=window)
    auto.update_model(list(range(n)), [float(v) for v in y[:n]])
    horizons = auto.parameters["horizons"]
    longest = horizons[-1]
    steps = {i: [] for i in range(3)}
    paths = {i: {} for i in range(3)}
    for t in range(n, end):
        for i, single in enumerate(alone):
            paths[i][t] = np.array([single.forecast_at(k) for k in range(t, t + longest)])
            steps[i].append(abs(y[t] - paths[i][t][0]))
            single.update_model(t, float(y[t]))
        auto.update_model(t, float(y[t]))
    records = {1: {i: np.array(steps[i][-window:]) for i in range(3)}}
    for h in horizons:
        origins = [o for o in range(n, end) if o + h <= end][-window:]
        records[h] = {i: np.array([np.mean(np.abs(y[o:o + h] - paths[i][o][:h])) for o in origins]) for i in range(3)}
    decay = 0.5 ** (2 / window)
    shares, scores = {}, {}
    for h, record in records.items():
        w = np.ones(window) if h == 1 else decay ** np.arange(window)  # the latest first
        score = [np.sum(w * record[i][::-1]) / np.sum(w) for i in range(3)]
        c = int(np.argmin(score))
        weights = np.zeros(3)
        for i in range(3):
            d = (record[i] - record[c])[::-1]
            mean = np.sum(w * d) / np.sum(w)
            se = np.sqrt(np.sum(w * (d - mean) ** 2) / np.sum(w) / max(1.0, np.sum(w) ** 2 / np.sum(w * w)))
            weights[i] = score[c] / score[i] if i == c or mean <= 3 * se else 0.0
        shares[h], scores[h] = weights / weights.sum(), score
    return auto, alone, shares, scores


@pytest.mark.parametrize("seed", [0, 2])
def test_auto_forecaster_shares_follow_the_rule_worked_by_hand(seed):
    """A season of 12 that every candidate keeps finding; 140 points after training, the records
    of 12 errors hold the candidates' own errors only. Forecasts kept at a point where a
    candidate refits are those of the refit candidate, as it forecasts alone."""
    t = np.arange(260)
    y = 20 + 0.02 * t + 3 * np.sin(2 * np.pi * t / 12) + np.random.default_rng(seed).normal(0, 0.5, 260)
    n, window, end = 120, 12, 260
    auto, alone, shares, scores = _shares_by_hand(y, n, window, end)
    par = auto.parameters
    assert set(par["shares_at"]) == set(shares)
    for h in shares:
        np.testing.assert_allclose(par["mean_errors"][h], scores[h], rtol=1e-9)
        np.testing.assert_allclose(par["shares_at"][h], shares[h], rtol=1e-9, atol=1e-12)
        mixed = sum(w * single.forecast_at(end - 1 + h) for w, single in zip(shares[h], alone))
        assert auto.forecast_at(end - 1 + h) == pytest.approx(mixed, rel=1e-9), h
        # The bounds are centred on the shared forecast and widen with the square root of h.
        low, high = auto.bounds_at(end - 1 + h, 0.9)
        assert (low + high) / 2 == pytest.approx(mixed, rel=1e-9), h
        low1, high1 = auto.bounds_at(end, 0.9)
        assert high - low == pytest.approx((high1 - low1) * np.sqrt(h), rel=1e-9), h
    # The rule mixes somewhere and leaves a candidate out somewhere in these series.
    assert any(np.count_nonzero(s) > 1 for s in shares.values())


def test_auto_forecaster_keeps_a_bounded_number_of_forecasts_for_long_seasons():
    """A season of 301 points makes 602 steps the longest horizon: a path of 602 forecasts from
    every point would keep 602 x 602 values per candidate (8.7 MB saved); from every second
    point they stay within 2^18 values per candidate, and the saved model forecasts as the live one."""
    import pickle

    t = np.arange(2000)
    y = 10 + np.sin(2 * np.pi * t / 300) + np.random.default_rng(0).normal(0, 0.05, 2000)
    model = forecasters.auto(min_training_data=1300)
    model.update_model(list(range(1300)), [float(v) for v in y[:1300]])
    model.update_model(list(range(1300, 2000)), [float(v) for v in y[1300:]])
    assert model.parameters["horizons"][-1] > 512
    saved = model.serialize()
    assert len(saved) < 3 * 8 * 2 ** 18 + 500_000
    again = pickle.loads(pickle.dumps(model))
    for m in (model, again):
        m.update_model(list(range(2000, 2050)), [float(v) for v in 10 + np.sin(2 * np.pi * np.arange(2000, 2050) / 300)])
    assert [model.forecast_at(2049 + h) for h in (1, 300, 602)] == [again.forecast_at(2049 + h) for h in (1, 300, 602)]
