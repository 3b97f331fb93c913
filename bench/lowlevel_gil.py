"""What letting the interpreter lock go costs on a quick provider call.

    python3 bench/lowlevel_gil.py [--calls N] [--repeats R] [--others 0,1,4]

times GenerateRandom(session, 32) on the fake provider in quiet mode:

- "released": tarnel.lowlevel as it calls a provider it may enter in
  parallel (locking "os"): the lock let go and taken back, the gate, the
  session's lock;
- "held": tarnel.lowlevel on a provider someone else initialised (locking
  "interpreter"): the same method, the lock kept, no other lock;
- "_ck": _ck.GenerateRandom, which keeps the lock, for reference;

alone, then with N other Python threads busy, either spinning in pure Python
(they keep the lock until a switch interval, sys.getswitchinterval(), 5 ms,
makes them hand it over) or calling the same method on sessions of their
own.  Prints ns per call, the best of the repeats.  Nothing here fails.
"""
import argparse
import ctypes
import pathlib
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))

import fakep11  # noqa: E402


def others(kind, count, call_on_session):
    """count threads of `kind` ("spinning" or "calling"), until stop is set."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    def call(session):
        while not stop.is_set():
            call_on_session(session)

    threads = [threading.Thread(target=spin if kind == "spinning" else call,
                                args=() if kind == "spinning" else (100 + i,), daemon=True)
               for i in range(count)]
    for t in threads:
        t.start()
    return stop, threads


def best_ns(call, calls, repeats):
    best = float("inf")
    for _ in range(repeats):
        started = time.perf_counter_ns()
        for _ in range(calls):
            call()
        best = min(best, (time.perf_counter_ns() - started) / calls)
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--calls", type=int, default=50000)
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--others", default="0,1,4")
    args = p.parse_args()

    import _ck
    import tarnel.lowlevel as ll

    path = fakep11.build(ROOT / "build" / "bench-tools")[0]
    fake = fakep11.Fake(path)
    fake.reset()
    fake.quiet()
    fake.track_initialize()
    ctypes.CDLL(path).C_Initialize(None)  # someone else's initialisation
    held = ll.Library(path)
    held.Initialize()  # found initialised, by no tarnel library: the lock stays held
    released = ll.Library(path)  # never initialises: keeps OS locking
    assert (held.locking, released.locking) == ("interpreter", "os")
    _ck.OpenLibrary(path)

    ways = {"released": lambda s: released.GenerateRandom(s, 32),
            "held": lambda s: held.GenerateRandom(s, 32),
            "_ck": lambda s: _ck.GenerateRandom(s, 32)}
    print("%-10s %-9s %7s %12s" % ("others", "kind", "way", "ns per call"))
    for count in [int(n) for n in args.others.split(",")]:
        for kind in (["-"] if count == 0 else ["spinning", "calling"]):
            for name, way in ways.items():
                stop, threads = others(kind, count, way) if count else (None, [])
                try:
                    # A hand-over can take a switch interval: fewer calls then.
                    calls = args.calls if count == 0 else max(100, args.calls // 100)
                    ns = best_ns(lambda: way(1), calls, args.repeats)
                finally:
                    if stop:
                        stop.set()
                    for t in threads:
                        t.join()
                print("%-10d %-9s %7s %12.0f" % (count, kind, name, ns))


if __name__ == "__main__":
    main()
