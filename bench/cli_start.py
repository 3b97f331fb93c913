"""How long the tarnel command takes to start and finish a quick verb.

    python3 bench/cli_start.py [--runs N]

runs `python -m tarnel` as a shell would, N times each (default 20), and prints the
best and the median wall time in ms of: `--help`; `slots` and `--json slots` on the
fake provider (loading it, C_Initialize, the slot list, four tokens, C_Finalize);
`-c pass` of the same interpreter, the floor every Python command pays.  Nothing here
fails.
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))

import fakep11  # noqa: E402


def timed(argv, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1e3)
    return min(times), statistics.median(times)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args(argv)
    fake = fakep11.build(tempfile.mkdtemp(prefix="cli-start-"))[0]
    command = [sys.executable, "-m", "tarnel", "-m", fake]
    rows = [("python -c pass", [sys.executable, "-c", "pass"]),
            ("tarnel --help", [sys.executable, "-m", "tarnel", "--help"]),
            ("tarnel slots", command + ["slots"]),
            ("tarnel --json slots", command + ["--json", "slots"])]
    print("%-22s %8s %8s" % ("command", "best ms", "median"))
    for name, cmd in rows:
        best, median = timed(cmd, args.runs)
        print("%-22s %8.1f %8.1f" % (name, best, median))


if __name__ == "__main__":
    main()
