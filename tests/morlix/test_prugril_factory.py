"""The engine model factory of the forecaster: arguments handed to the engine, names, identifiers."""
import pytest

from divevi_ro_zera.deps.fennex import forecasters
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.utils.messages.messages import Messages

FACTORIES = ("hws", "arima", "arma", "bats", "auto", "arimax", "arimax_palr", "arimax_rsar", "arimax_rar",
             "arimax_dmlr")


@pytest.fixture
def engine(monkeypatch):
    """Records the engine factory called and its keyword arguments; each call returns a marker."""
    calls = []
    for name in FACTORIES:
        def factory(_name=name, **kw):
            calls.append((_name, kw))
            return ("model", _name)
        monkeypatch.setattr(forecasters, name, factory)
    return calls


def build(engine, rows=None, attributes=None, **kw):
    f = MorlixForecaster(**{k: v for k, v in kw.items() if k in ("algorithm", "algorithm_type")})
    f._totalsamples = rows
    for name, value in (attributes or {}).items():
        setattr(f, name, value)
    args = dict(f.all_args)
    args.update(kw)
    model = f._getModel(**args)
    return f, engine[-1][0], engine[-1][1], model


@pytest.mark.parametrize("kw, rows, sent", [
    (dict(min_training_data=0.995), 500, 500),
    (dict(min_training_data=0.5), 500, 250),
    (dict(min_training_data=0.29), 100, 28),
    (dict(min_training_data=2000000), 100, 1000000),
    (dict(min_training_data=150), 100, 150),
    (dict(min_training_data=150.7), 100, 150),
])
def test_holt_winters_with_a_training_size(engine, kw, rows, sent):
    f, factory, args, _ = build(engine, rows, algorithm="hw", **kw)
    assert factory == "hws"
    assert args == {"is_season_length": False, "number_of_samples": sent, "algorithm_type": "additive"}
    assert type(args["number_of_samples"]) is int
    assert f.model_name == "hw_additive" and f.model_id == "st_6"
    if kw["min_training_data"] == 150.7:
        assert f.model_description == ("hw_{'algorithm_type': 'additive', 'number_of_samples': 150.7, "
                                       "'min_training_data': 150.7, 'is_season_length': False}")


@pytest.mark.parametrize("variant, expected", [(None, "additive"), ("", "additive"), ("multiplicative", "multiplicative")])
def test_holt_winters_variant_with_a_training_size(engine, variant, expected):
    _, _, args, _ = build(engine, 100, algorithm="hw", min_training_data=0.99, algorithm_type=variant)
    assert args["algorithm_type"] == expected


@pytest.mark.parametrize("kw, rows, season, seasons", [
    ({}, 100, 25, 4),
    (dict(samples_per_season=0.29), 100, 29, 3),
    (dict(samples_per_season=0.8), 100, 50, 2),
    (dict(samples_per_season=0.001), 100, 2, 50),
    (dict(samples_per_season=12), 100, 12, 8),
    ({}, None, 2, 2),
    ({}, 3, 2, 1),  # fewer than four rows: the shortest season rather than a division by zero
])
def test_holt_winters_season_defaults(engine, kw, rows, season, seasons):
    f, _, args, _ = build(engine, rows, algorithm="hw", **kw)
    assert (args["samples_per_season"], args["initial_training_seasons"]) == (season, seasons)
    assert args["algorithm_type"] == "additive" and f.model_name == "hw_additive"
    if not kw:
        assert (f.all_args["samples_per_season"], f.all_args["initial_training_seasons"]) == (season, seasons)
    else:
        assert "samples_per_season" not in f.all_args and f.all_args["initial_training_seasons"] == seasons


def test_holt_winters_keeps_an_empty_variant_and_error_length_scaling(engine):
    _, _, args, _ = build(engine, 100, algorithm="hw", algorithm_type="", error_history_length=0.001,
                          use_full_error_history=True, compute_seasonality=False)
    assert args["algorithm_type"] == "" and args["error_history_length"] == 2
    assert list(args) == ["algorithm_type", "compute_seasonality", "error_history_length", "use_full_error_history",
                          "samples_per_season", "initial_training_seasons"]


@pytest.mark.parametrize("algorithm, model_name, renamed", [
    ("hw_x", "hw_x", False), ("hw_x", "hw", True), ("hw", "hw_x", True)])
def test_holt_winters_naming_when_names_hold_underscores(engine, algorithm, model_name, renamed):
    f = MorlixForecaster()
    f.algorithm, f.model_name, f._totalsamples = algorithm, model_name, 100
    f._getModel(algorithm="hw")
    assert f.model_name == (algorithm + "_additive" if renamed else model_name)


def test_capitalised_names_select_their_branch(engine):
    for name, factory in (("HW", "hws"), ("Arima", "arima"), ("AutoForecaster", "auto"), ("BATS", "bats")):
        f, called, _, _ = build(engine, 100, algorithm=name)
        assert called == factory
        assert f.model_description.startswith(name + "_")


@pytest.mark.parametrize("kw, rows, expected", [
    ({}, 1000, {"min_training_data": 999}),
    ({}, 1, {"min_training_data": -1}),
    ({}, None, {"min_training_data": 0.999999}),
    (dict(error_horizon_length=0.001), 100, {"error_horizon_length": 2, "min_training_data": 99}),
    (dict(d=1, p_max=5), 100, {"min_training_data": 99, "p_max": 5, "d": 1}),
    (dict(min_training_data=None), 100, {}),
    (dict(min_training_data=-1), 300, {"min_training_data": -1}),
])
def test_arima_arguments(engine, kw, rows, expected):
    f, factory, args, _ = build(engine, rows, algorithm="arima", **kw)
    assert factory == "arima" and args == expected
    assert f.model_id == "st_" and f.model_description == "arima_" + str(expected)


def test_arma_and_bats_and_auto_arguments(engine):
    _, factory, args, _ = build(engine, 100, algorithm="arma", p_max=2, d=1)
    assert (factory, args) == ("arma", {"min_training_data": 99, "p_max": 2})
    for kw, rows, expected in ((dict(), 100, 99), (dict(training_sample_size=None), None, 8),
                               (dict(training_sample_size=0.001), 100, 0)):
        f, factory, args, _ = build(engine, rows, algorithm="bats", **kw)
        assert factory == "bats" and args == {"training_sample_size": expected}
        assert "training_sample_size" not in f.all_args
    f, factory, args, _ = build(engine, 5, algorithm="autoforecaster")
    assert (factory, args, f.model_id) == ("auto", {"min_training_data": 8}, "st_5")
    assert "min_training_data" not in f.all_args
    f, _, args, _ = build(engine, 100, algorithm="autoforecaster", min_training_data=None, error_history_length=0.001)
    assert args == {"min_training_data": 8, "error_history_length": 2} and f.all_args["min_training_data"] == 8
    _, _, args, _ = build(engine, 300, algorithm="autoforecaster", min_training_data=-1)
    assert args == {"min_training_data": 8}


def test_exogenous_factories_take_the_differencing_settings(engine):
    for name in ("arimax", "ARIMAX_PALR", "arimax_rsar", "arimax_rar", "arimax_dmlr"):
        f, factory, args, _ = build(engine, 100, algorithm=name)
        assert factory == name.lower()
        assert args == {"disable_difference": False, "difference_all_data": True, "diff_eta": True}
        assert (f.model_id, f.model_description) == (None, None)
    _, _, args, _ = build(engine, 100, algorithm="arimax", diff_eta=None, disable_difference=True)
    assert args == {"disable_difference": True, "difference_all_data": True, "diff_eta": None}


def test_unknown_names_and_missing_algorithm(engine):
    f = MorlixForecaster(algorithm="holt")
    with pytest.raises(ValueError) as error:
        f._getModel(**f.all_args)
    assert str(error.value) == Messages.get_message(message_id="DIVEVIROZERA0004E")
    assert (f.model_name, f.model_id) == ("holt", None) and not engine
    with pytest.raises(KeyError):
        f._getModel(algorithm_type="additive")
    f = MorlixForecaster(min_training_data=0.5)
    with pytest.raises(TypeError):
        f._getModel(**f.all_args)


def test_real_engine_models_come_back():
    f = MorlixForecaster(algorithm="arima")
    f._totalsamples = 200
    model = f._getModel(**f.all_args)
    assert model.kind == "arima" and not model.is_initialized()
    exogenous = MorlixForecaster(algorithm="arimax")._getModel(algorithm="arimax")
    assert type(exogenous).__name__ == "Plastaem"
