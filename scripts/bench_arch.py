"""The native benchmarks in the host build beside a generic build of the same tree.

The host build (build/release, or $DIVEVI_BUILD_DIR, as scripts/bootstrap configures it) is
compiled for this machine's instruction set; the generic build (build/generic) is the same
compiler, build type and sources for the generic x86-64 target, configured here on first use
(ccache makes the second build cheap). Every kernel of the benchmark binaries of cpp/bench runs
in both builds, the two runs of a kernel back to back and in alternating order, for a number of
rounds. Two ratios host / generic are taken per kernel: that of each build's least wall-clock
time per iteration over the rounds (other work on a busy machine only ever adds time), and the
median over the rounds of the ratio of the two back-to-back runs (which a load lasting longer than
both runs leaves alone). A kernel is marked slower in the host build when both exceed the
threshold; one past it by either after the rounds gets as many rounds again first.

    .venv/bin/python scripts/bench_arch.py [--rounds N] [--min-time S] [--filter REGEX] [--threshold F]
"""
import argparse
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
GENERIC_DIR = ROOT / "build" / "generic"


def cache_entries(build_dir):
    """The CMake cache of a build folder as a name -> value mapping."""
    entries = {}
    for line in (build_dir / "CMakeCache.txt").read_text().splitlines():
        match = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line)
        if match:
            entries[match[1]] = match[2]
    return entries


def check_host_build(host_dir):
    if not (host_dir / "CMakeCache.txt").is_file():
        sys.exit(f"bench-arch: {host_dir} is not configured; run scripts/bootstrap first")
    cache = cache_entries(host_dir)
    if cache.get("DIVEVI_HOST_ARCH") != "ON" or cache.get("DIVEVI_HAS_MARCH_NATIVE") != "1":
        sys.exit(f"bench-arch: {host_dir} is not compiled for this machine's instruction set "
                 "(DIVEVI_HOST_ARCH=ON with a compiler that takes -march=native); nothing to compare")
    if cache.get("DIVEVI_SANITIZE") == "ON" or cache.get("DIVEVI_BUILD_BENCH") == "OFF":
        sys.exit(f"bench-arch: {host_dir} builds no benchmarks")
    return cache


def configure_generic(host_cache):
    if (GENERIC_DIR / "build.ninja").is_file():
        return
    print(f"bench-arch: configuring {GENERIC_DIR.relative_to(ROOT)} for the generic target", flush=True)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(GENERIC_DIR), "-G", "Ninja",
                    f"-DCMAKE_CXX_COMPILER={host_cache['CMAKE_CXX_COMPILER']}",
                    f"-DCMAKE_BUILD_TYPE={host_cache.get('CMAKE_BUILD_TYPE') or 'Release'}",
                    f"-DCMAKE_CXX_FLAGS={host_cache.get('CMAKE_CXX_FLAGS', '')}",
                    "-DDIVEVI_HOST_ARCH=OFF", "-DDIVEVI_BUILD_PYTHON=OFF", "-DDIVEVI_BUILD_TESTS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)


def build(build_dir):
    env = dict(os.environ, CCACHE_BASEDIR=str(ROOT), CCACHE_NOHASHDIR="true")
    done = subprocess.run(["cmake", "--build", str(build_dir), "-j", str(os.cpu_count() or 1)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout[-4000:])
        sys.exit(f"bench-arch: the build in {build_dir} failed")


def kernels_of(path, pattern):
    """The names of the kernels of a benchmark binary that match `pattern` (all for "")."""
    command = [str(path), "--benchmark_list_tests"]
    if pattern:
        command.append(f"--benchmark_filter={pattern}")
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr[-4000:])
        sys.exit(f"bench-arch: {path} failed (status {done.returncode})")
    return [line for line in done.stdout.splitlines() if line.strip()]


def run_kernel(path, kernel, min_time):
    """Wall-clock nanoseconds per iteration of one kernel of a benchmark binary."""
    command = [str(path), "--benchmark_format=json", f"--benchmark_min_time={min_time}",
               f"--benchmark_min_warmup_time={min(min_time, 0.1)}",
               f"--benchmark_filter=^{re.escape(kernel)}$"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        sys.stderr.write(done.stderr[-4000:])
        sys.exit(f"bench-arch: {path} {kernel} failed (status {done.returncode})")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    times = [b["real_time"] * scale[b["time_unit"]] for b in json.loads(done.stdout)["benchmarks"]
             if b.get("run_type", "iteration") == "iteration"]
    if len(times) != 1:
        sys.exit(f"bench-arch: {path} reported {len(times)} results for {kernel}")
    return times[0]


def show_time(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.3g} {unit}"
    return f"{ns:.3g} ns"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="runs of every kernel in each build (default 5)")
    parser.add_argument("--min-time", type=float, default=0.2,
                        help="Google Benchmark's least time per kernel and run, in seconds (default 0.2)")
    parser.add_argument("--filter", default="", help="only the kernels matching this regular expression")
    parser.add_argument("--threshold", type=float, default=0.10,
                        help="mark kernels slower in the host build by more than this share (default 0.10)")
    args = parser.parse_args(argv)
    if args.rounds < 1 or args.min_time <= 0 or args.threshold < 0:
        parser.error("--rounds must be at least 1, --min-time positive and --threshold not negative")

    host_dir = ROOT / os.environ.get("DIVEVI_BUILD_DIR", "build/release")
    host_cache = check_host_build(host_dir)
    configure_generic(host_cache)
    for build_dir in (host_dir, GENERIC_DIR):
        build(build_dir)
    binaries = sorted(p.name for p in host_dir.glob("*_bench") if p.is_file())
    missing = [name for name in binaries if not (GENERIC_DIR / name).is_file()]
    if not binaries or missing:
        sys.exit(f"bench-arch: benchmark binaries missing: {missing or 'all'}")

    order = [(name, kernel) for name in binaries for kernel in kernels_of(host_dir / name, args.filter)]
    if not order:
        sys.exit(f"bench-arch: no kernel matches {args.filter!r}")
    builds = {"host": host_dir, "generic": GENERIC_DIR}
    runs = {key: [] for key in order}  # (binary, kernel) -> [(host ns, generic ns) per round]

    def measure(kernels, count, what):
        for round_ in range(count):
            print(f"bench-arch: {what} {round_ + 1} of {count} ({len(kernels)} kernels)", flush=True)
            for index, key in enumerate(kernels):
                sides = ("host", "generic") if (round_ + index) % 2 == 0 else ("generic", "host")
                ns = {side: run_kernel(builds[side] / key[0], key[1], args.min_time) for side in sides}
                runs[key].append((ns["host"], ns["generic"]))

    def ratios(key):
        """(least host time / least generic time, median of the per-round ratios)."""
        host, generic = zip(*runs[key])
        return min(host) / min(generic), statistics.median(h / g for h, g in runs[key])

    limit = 1.0 + args.threshold
    measure(order, args.rounds, "round")
    # A kernel that looks slower in the host build by either measure gets as many rounds again
    # before it is judged: a real loss stays, one that a busy moment made goes.
    suspects = [key for key in order if max(ratios(key)) > limit]
    if suspects:
        measure(suspects, args.rounds, "second look")

    width = max(len(kernel) for _, kernel in order)
    print()
    print(f"host build: {host_dir.relative_to(ROOT)} (this machine's instruction set), generic build: "
          f"{GENERIC_DIR.relative_to(ROOT)}; {args.rounds} interleaved rounds (twice that for a kernel past "
          f"the threshold after them); 'ratio' = least host time / least generic time, 'paired' = median "
          f"of the ratios of the back-to-back runs; '<<' marks a kernel slower in the host build by more "
          f"than {args.threshold:.0%} by both")
    print(f"{'kernel':<{width}}  {'host':>10}  {'generic':>10}  {'ratio':>6}  {'paired':>6}  {'rounds':>6}")
    slower = []
    current = None
    for key in order:
        name, kernel = key
        if name != current:
            print(f"== {name}")
            current = name
        least, paired = ratios(key)
        mark = ""
        if least > limit and paired > limit:
            mark = "  <<"
            slower.append(kernel)
        host, generic = (min(side) for side in zip(*runs[key]))
        print(f"{kernel:<{width}}  {show_time(host):>10}  {show_time(generic):>10}  {least:6.2f}  {paired:6.2f}  "
              f"{len(runs[key]):6d}{mark}")
    print()
    if slower:
        print(f"{len(slower)} kernel(s) slower in the host build by more than {args.threshold:.0%}: "
              + ", ".join(slower))
    else:
        print(f"no kernel is slower in the host build by more than {args.threshold:.0%}")


if __name__ == "__main__":
    main()
