"""Time reference systems: host handle, engine arithmetic and date-time texts, and the supplier
of observation collections that rebuilds a host TRS from an engine one."""
import datetime
import random

import pytest

from divevi_ro_zera._native import engine
from divevi_ro_zera.deps.fennex.data_structures import TRS
from divevi_ro_zera.deps.fennex.data_structures.observations import TRS as trs_module

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)


class _NoOffset(datetime.tzinfo):
    """A zone that knows no offset: such a start time counts as naive."""

    def utcoffset(self, dt):
        return None

    def dst(self, dt):
        return None


def _epoch_ms(t):
    return (t - EPOCH) // datetime.timedelta(milliseconds=1)


class _Recorder:
    """Records the engine calls of a TRS made over the native package roots."""

    def __init__(self, tsc):
        self.calls = []
        real = tsc.packages
        rec = self

        class Java:
            class time:
                class Duration:
                    @staticmethod
                    def ofMillis(n):
                        rec.calls.append(("ofMillis", n))
                        return real.java.time.Duration.ofMillis(n)

                class format:
                    class DateTimeFormatter:
                        @staticmethod
                        def ofPattern(p):
                            rec.calls.append(("ofPattern", p))
                            return real.java.time.format.DateTimeFormatter.ofPattern(p)

                class ZonedDateTime:
                    @staticmethod
                    def parse(text, formatter):
                        rec.calls.append(("parse", text))
                        return real.java.time.ZonedDateTime.parse(text, formatter)

        class TS:
            class core:
                class utils:
                    class TRS:
                        @staticmethod
                        def of(d, t):
                            rec.calls.append(("of",))
                            return real.time_series.core.utils.TRS.of(d, t)

        self.packages = type("P", (), {"java": Java, "time_series": TS})()


@pytest.mark.parametrize(
    "granularity, millis",
    [
        (datetime.timedelta(milliseconds=1), 1),
        (datetime.timedelta(minutes=1), 60000),
        (datetime.timedelta(days=1), 86_400_000),
        (datetime.timedelta(milliseconds=1001), 1001),
        (datetime.timedelta(microseconds=500), 0),
        (datetime.timedelta(microseconds=-1500), -1),
    ],
)
def test_granularity_crosses_as_whole_milliseconds(tsc, granularity, millis):
    rec = _Recorder(tsc)
    trs = TRS(rec, granularity, datetime.datetime(1970, 1, 1))
    assert rec.calls[0] == ("ofMillis", millis)
    assert [c[0] for c in rec.calls] == ["ofMillis", "ofPattern", "parse", "of"]
    assert rec.calls[1] == ("ofPattern", "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]")
    assert trs.granularity is granularity
    assert trs._j_trs.getGranularity().toMillis() == millis


@pytest.mark.parametrize(
    "start, text",
    [
        (datetime.datetime(1970, 1, 1), "1970-01-01T00:00:00.000000+0000"),
        (datetime.datetime(1970, 1, 1, tzinfo=_NoOffset()), "1970-01-01T00:00:00.000000+0000"),
        (datetime.datetime(2019, 1, 1, 9, 30, tzinfo=datetime.timezone(-datetime.timedelta(hours=5))),
         "2019-01-01T09:30:00.000000-0500"),
        (datetime.datetime(2020, 2, 29, 23, 59, 59, 123456, tzinfo=UTC), "2020-02-29T23:59:59.123456+0000"),
    ],
)
def test_start_time_is_normalised_and_crosses_as_text(tsc, start, text):
    rec = _Recorder(tsc)
    trs = TRS(rec, datetime.timedelta(minutes=1), start)
    assert ("parse", text) in rec.calls
    assert trs.start_time.utcoffset() is not None
    assert trs.start_time.replace(tzinfo=None) == start.replace(tzinfo=None)
    if start.tzinfo is not None and start.utcoffset() is not None:
        assert trs.start_time is start
    # the engine holds the same instant and offset
    j_start = trs._j_trs.getStartTime().toDatetime()
    assert j_start == trs.start_time and j_start.utcoffset() == trs.start_time.utcoffset()


def test_adopted_engine_twin_is_not_remade_but_start_is_normalised(tsc):
    rec = _Recorder(tsc)
    j = object()
    trs = TRS(rec, datetime.timedelta(days=3), datetime.datetime(2000, 1, 1), j_trs=j)
    assert trs._j_trs is j and rec.calls == []
    assert trs.start_time == datetime.datetime(2000, 1, 1, tzinfo=UTC)
    # any value other than None is adopted, even a false one
    assert TRS(rec, datetime.timedelta(days=3), datetime.datetime(2000, 1, 1), j_trs=0)._j_trs == 0


def test_default_trs_ticks_are_epoch_milliseconds(tsc):
    trs = TRS(tsc, datetime.timedelta(milliseconds=1), datetime.datetime(1970, 1, 1))
    assert trs.to_index(datetime.datetime(2019, 1, 1)) == 1546300800000
    assert trs.to_index(1546300800000) == 1546300800000
    assert trs.to_long_lower(5) == trs.to_long_upper(5) == 5


def test_mappings_agree_with_host_datetime_arithmetic(tsc):
    rng = random.Random(11)
    for _ in range(200):
        g = datetime.timedelta(milliseconds=rng.choice([1, 7, 1000, 60_000, 3_600_000, 86_400_000]))
        offset = datetime.timezone(datetime.timedelta(minutes=rng.choice([0, 60, -300, 330])))
        start = datetime.datetime(rng.randint(1950, 2050), rng.randint(1, 12), rng.randint(1, 28),
                                  rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                                  rng.randint(0, 999) * 1000, tzinfo=offset)
        trs = TRS(tsc, g, start)
        t = start + datetime.timedelta(milliseconds=rng.randint(-10**11, 10**11))
        expected = (t - start) // g
        assert trs.to_index(t) == expected
        assert trs.to_index(t.astimezone(UTC).replace(tzinfo=None)) == expected
        assert trs.to_index(_epoch_ms(t)) == expected
        bound = 10**11 // (g // datetime.timedelta(milliseconds=1))
        tick = rng.randint(-bound, bound)
        lower = start + tick * g
        assert trs.to_long_lower(tick) == _epoch_ms(lower)
        assert trs.to_long_upper(tick) == _epoch_ms(lower + g) - 1


def test_forward_and_back_lose_what_is_finer_than_a_tick(tsc):
    trs = TRS(tsc, datetime.timedelta(minutes=1), datetime.datetime(2019, 1, 1))
    for second in (1, 2, 59):
        tick = trs.to_index(datetime.datetime(2019, 1, 1, 9, 0, second))
        assert trs.to_long_lower(tick) == _epoch_ms(datetime.datetime(2019, 1, 1, 9, tzinfo=UTC))


def test_text_and_errors_come_from_the_engine(tsc):
    trs = TRS(tsc, datetime.timedelta(seconds=1), datetime.datetime(2019, 1, 1))
    assert str(trs) == trs._j_trs.toString() and "2019-01-01T00:00:00.000000Z" in str(trs)
    with pytest.raises(AttributeError):
        TRS(tsc, datetime.timedelta(seconds=1), "2019-01-01")
    with pytest.raises(AttributeError):
        TRS(tsc, 1000, datetime.datetime(2019, 1, 1))
    zero = TRS(tsc, datetime.timedelta(microseconds=500), datetime.datetime(2019, 1, 1))
    with pytest.raises(Exception, match="granularity 0"):
        zero.to_index(0)


def test_engine_date_time_texts_agree_with_host_parsing():
    rng = random.Random(5)
    for _ in range(300):
        t = EPOCH + datetime.timedelta(microseconds=rng.randint(-5 * 10**15, 5 * 10**15))
        minutes = rng.choice([0, 60, -300, 330, -690, 840])
        t = t.astimezone(datetime.timezone(datetime.timedelta(minutes=minutes)))
        for text in (t.strftime("%Y-%m-%dT%H:%M:%S.%f%z"), t.isoformat(timespec="microseconds")):
            epoch_us, offset = engine.parseDateTime(text)
            assert epoch_us == (t - EPOCH) // datetime.timedelta(microseconds=1)
            assert offset == minutes * 60
    assert engine.parseDateTime("2019-01-01T00:00:00.000000Z") == (1546300800 * 10**6, 0)
    assert engine.parseDateTime("2019-01-01T00:00:00.000000") == (1546300800 * 10**6, 0)
    for bad in ("2019-01-01", "2019-02-30T00:00:00.000000Z", "2019-01-01T00:00:00.000Z", "x"):
        with pytest.raises(ValueError, match="could not be parsed"):
            engine.parseDateTime(bad)


# ---- the observation-collection supplier -------------------------------------------------------


def _supplied(tsc, j_trs):
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.Deikrour import Deikrour

    ticks, values, util = object(), object(), object()
    collection = Deikrour().get(ticks, values, util, 3, 9, j_trs)
    assert collection._time_ticks is ticks and collection._values is values and collection._j_util is util
    assert collection.iat == (3, 9)
    return collection.trs


def test_supplier_without_trs_does_not_look_up_the_context(monkeypatch, tsc):
    from divevi_ro_zera.deps.fennex.data_structures import context

    monkeypatch.setattr(context, "get_or_create", lambda: pytest.fail("context looked up"))
    assert _supplied(tsc, None) is None


def test_supplier_rebuilds_the_host_trs_around_the_engine_one(tsc):
    made = TRS(tsc, datetime.timedelta(seconds=1), datetime.datetime(1970, 1, 1, 0, 0, 0, 123456))
    trs = _supplied(tsc, made._j_trs)
    assert trs._j_trs is made._j_trs
    assert trs.granularity == datetime.timedelta(milliseconds=1000)
    assert trs.start_time == datetime.datetime(1970, 1, 1, 0, 0, 0, 123456, tzinfo=UTC)


def test_supplier_keeps_a_non_utc_offset(tsc):
    plus_one = datetime.timezone(datetime.timedelta(hours=1))
    made = TRS(tsc, datetime.timedelta(minutes=1), datetime.datetime(2020, 5, 1, 8, tzinfo=plus_one))
    trs = _supplied(tsc, made._j_trs)
    assert trs.start_time == made.start_time and trs.start_time.utcoffset() == datetime.timedelta(hours=1)
    assert trs.to_index(datetime.datetime(2020, 5, 1, 8, 5, tzinfo=plus_one)) == 5


def test_module_binds_the_pattern_constants():
    assert trs_module._ENGINE_PATTERN == "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]"
