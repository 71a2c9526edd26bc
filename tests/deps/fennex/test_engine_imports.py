"""What loading the engine binding's modules does, checked in a fresh interpreter."""
import subprocess
import sys
import textwrap


def run(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_loading_the_binding_starts_nothing():
    out = run("""
        import sys
        import divevi_ro_zera.deps.fennex
        import divevi_ro_zera.deps.fennex.data_structures.context as context
        import divevi_ro_zera.deps.fennex.data_structures.cross_language.Plegek as plegek
        print(context.TSContext._active is None)
        print("jpype" in sys.modules, "divevi_ro_zera.deps.fennex.data_structures.cross_language.kreger" in sys.modules)
        print(sorted(n for n in vars(plegek) if not n.startswith("__")))
    """).splitlines()
    assert out[0] == "True"
    assert out[1] == "False False"
    assert out[2] == "['Plegek', 'TSBuilder', 'np', 'sys']"


def test_observations_load_the_value_types():
    out = run("""
        import sys
        import divevi_ro_zera.deps.fennex.observations
        from divevi_ro_zera.deps.fennex import dtypes
        print("divevi_ro_zera.deps.fennex.dtypes" in sys.modules, dtypes.TICK, dtypes.VALUE)
    """)
    assert out == "True int64 float64"


def test_a_pickled_series_loads_in_another_process(tsc, tmp_path):
    import pickle

    b = tsc.grepleik.builder()
    for t, v in [(2, 1.5), (1, 0.5), (2, -3.0)]:
        b.add(t, v)
    path = tmp_path / "series.pkl"
    path.write_bytes(pickle.dumps(b.result()))
    out = run(f"""
        import pickle
        series = pickle.loads(open({str(path)!r}, "rb").read())
        print([(o.time_tick, o.value) for o in series])
    """)
    assert out == "[(1, 0.5), (2, 1.5), (2, -3.0)]"
