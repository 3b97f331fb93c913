"""The leak harness: runs calls many times in a child interpreter and measures.

The parent (`run_child`) starts `python leakcheck.py` with a job on stdin: a
function of `_ck` from the table of calls.py, `_ck`'s library binding, the
fuzzer's batches, a method of tarnel.lowlevel from the table of llcalls.py, or an
operation of the Pythonic layer from the table of tarnelcalls.py.
The child first checks each case's outcome (the described exception and text,
or the right result), then runs it for a warm-up, then `loops` and 2 * `loops`
times, reading around each round

- the C heap: glibc's `mallinfo2` (bytes in use, mapped blocks included), or
  the sanitizer's own count of live bytes when AddressSanitizer is preloaded,
  less what tracemalloc keeps for itself;
- the interpreter's traced memory (`tracemalloc`, on from the child's start);
- the reference counts of every object the case hands to the module
  (arguments, their items, template values, the application object) and of
  None, True and False;

and prints one JSON line per case.  With `failalloc` the child also preloads
tests/support/failalloc.cpp and adds one case per allocation the module makes on
the success path, failing that allocation alone.

A crash of the child names the case it was running (the last "start" line).
"""
import ctypes
import gc
import json
import os
import pathlib
import subprocess
import sys
import tracemalloc

HERE = pathlib.Path(__file__).resolve().parent
FAILALLOC_SOURCE = HERE / "failalloc.cpp"

# Unknown, table-less and described codes: the three ways a code is raised.
LEAK_CODES = (0x3, 0x9, 0x130, 2**32 + 3)


def loops_default():
    return int(os.environ.get("CK_LEAK_LOOPS", "100"))


# ---- parent side -------------------------------------------------------------

def build_failalloc(out_dir):
    import fakep11

    out = pathlib.Path(out_dir) / "libfailalloc.so"
    fakep11._compile(FAILALLOC_SOURCE, out)
    return str(out)


def run_child(job, out_dir, timeout=600):
    """Runs the job in a child interpreter; returns its per-case reports."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(HERE)] + [p for p in sys.path if p])
    if job.get("failalloc"):
        preload = env.get("LD_PRELOAD", "")
        env["LD_PRELOAD"] = " ".join(p for p in [build_failalloc(out_dir), preload] if p)
        # The sanitizer runtime insists on coming first; failalloc forwards to it.
        env["ASAN_OPTIONS"] = ":".join(
            p for p in [env.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"] if p)
    done = subprocess.run([sys.executable, str(HERE / "leakcheck.py")], input=json.dumps(job),
                          capture_output=True, text=True, env=env, timeout=timeout)
    reports, started = [], None
    for line in done.stdout.splitlines():
        entry = json.loads(line)
        if "start" in entry:
            started = entry["start"]
        else:
            reports.append(entry)
    if done.returncode != 0:
        raise AssertionError("the child died (exit %s) in case %r:\n%s"
                             % (done.returncode, started, done.stderr[-4000:]))
    return reports


# ---- measuring (child side) ------------------------------------------------------

class _MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_reader():
    """A function giving the bytes the C heap has in use, less tracemalloc's own tables:
    they are malloc'd too, and their rehashing as traced blocks come and go moves the
    heap by kilobytes between two readings of a loop that keeps nothing."""
    live = _live_heap_reader()
    return lambda: live() - tracemalloc.get_tracemalloc_memory()


def _live_heap_reader():
    process = ctypes.CDLL(None)
    try:
        live = process.__sanitizer_get_current_allocated_bytes
    except AttributeError:
        mallinfo2 = process.mallinfo2
        mallinfo2.restype = _MallInfo2

        def read():
            info = mallinfo2()
            return info.uordblks + info.hblkhd

        return read
    live.restype = ctypes.c_size_t
    return live


def _watched(objects):
    """Every object reachable through containers, by identity."""
    seen = {}
    stack = list(objects) + [None, True, False]
    while stack:
        obj = stack.pop()
        if id(obj) in seen:
            continue
        seen[id(obj)] = obj
        if isinstance(obj, (list, tuple)):
            stack.extend(obj)
        elif isinstance(obj, dict):
            stack.extend(obj.keys())
            stack.extend(obj.values())
    return list(seen.values())


def assert_no_growth(action, rounds=2000):
    """Each round would leave at least 20 kB behind if a buffer were not released."""
    heap_in_use = heap_reader()
    for _ in range(50):
        action()
    before = heap_in_use()
    for _ in range(rounds):
        action()
    assert heap_in_use() - before < 2 * 1024 * 1024


def settle():
    sys._clear_type_cache()
    gc.collect()


def _refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def measure(once, loops, watch=(), warm=None):
    """Growth of the C heap, of traced memory and of reference counts.

    Each memory reading is a pair: the growth over `loops` runs (a second
    warm-up), then over 2 * `loops` more, which is what `leaking` judges.
    Tracing runs from the child's start, so an object that was allocated
    before the measurement and is merely allocated again reads as no growth.
    Each reading follows a collection and an emptied type-lookup cache: both
    hold objects without leaking them (test_leaks has a test of its own for
    what the module parks in that cache).
    """
    started = not tracemalloc.is_tracing()
    if started:
        tracemalloc.start()
    read_heap = heap_reader()
    for _ in range(max(20, loops // 5) if warm is None else warm):
        once()
    objects = _watched(watch)
    growth = {"heap": [], "traced": []}
    for n in (loops, 2 * loops):
        settle()
        refs = _refcounts(objects)
        heap, traced = read_heap(), tracemalloc.get_traced_memory()[0]
        for _ in range(n):
            once()
        settle()
        growth["heap"].append(read_heap() - heap)
        growth["traced"].append(tracemalloc.get_traced_memory()[0] - traced)
    if started:
        tracemalloc.stop()
    # A reference kept or dropped per call moves a count by 2 * `loops` over
    # the second round; the interpreter's own traffic on None and friends
    # stays well below that.
    moved = [after - before for before, after in zip(refs, _refcounts(objects))]
    growth["refs"] = {repr(o)[:60]: d for o, d in zip(objects, moved) if abs(d) >= loops}
    return growth


def leaking(growth, slack):
    """Whether the second, longer round of a reading grew beyond the slack."""
    return growth[1] > slack


def assert_clean(reports, slack):
    """Every case had its outcome, and neither memory nor reference counts grew."""
    bad = []
    for r in reports:
        problems = []
        if r["verdict"]:
            problems.append(r["verdict"])
        if leaking(r["heap"], slack):
            problems.append("C heap grew by %d, then %d bytes" % tuple(r["heap"]))
        if leaking(r["traced"], slack):
            problems.append("traced memory grew by %d, then %d bytes" % tuple(r["traced"]))
        if r["refs"]:
            problems.append("reference counts changed: %r" % r["refs"])
        if problems:
            bad.append("%s: %s" % (r["case"], "; ".join(problems)))
    assert not bad, "\n".join(bad)


# ---- the cases of one function (child side) ----------------------------------------

class Case:
    """One path of one function: how to run it and what it must give."""

    def __init__(self, name, run, expect_exc=None, text=None, check=None, watch=()):
        self.name, self.run = name, run
        self.expect_exc, self.text, self.check = expect_exc, text, check
        self.watch = watch

    def once(self):
        """One run for the measurement: the verdict has judged the outcome."""
        try:
            self.run()
        except Exception:  # noqa: BLE001
            pass

    def verdict(self, ck):
        """None when the outcome is the described one, else what went wrong."""
        from calls import exception_class

        try:
            result = self.run()
        except Exception as e:  # noqa: BLE001 - judged below
            if self.expect_exc is None:
                return "raised %r" % (e,)
            want = exception_class(ck, self.expect_exc)
            if not isinstance(e, want):
                return "raised %r, not %s" % (e, want.__name__)
            if self.text is not None and (e.args[0] if e.args else None) != self.text:
                return "raised %r, not the text %r" % (e, self.text)
            return None
        if self.expect_exc is not None:
            return "returned %r instead of raising" % (result,)
        if self.check and not self.check(result):
            return "returned %r" % (result,)
        return None


def _quiet(fake):
    fake.quiet(True)  # the fake's log would grow with every call


def function_cases(ck, fake, row, failalloc=None):
    import calls

    def call(args, plan=None, member=None, nth=0, code=0):
        def run():
            row.prepare(fake)
            _quiet(fake)
            if plan:
                plan(fake)
            if member:
                fake.rv(member, code, nth=nth)
            return row.run(ck, args)
        return run

    cases = [Case("ok", call(row.args), check=row.result_ok, watch=[row.args])]
    for i, args in enumerate(row.variants):
        cases.append(Case("variant%d" % i, call(args),
                          check=lambda r, args=args: row.result_ok(r, args), watch=[args]))
    for label, args, exc, text in row.bad_args():
        cases.append(Case(label, call(args), exc, text, watch=[args]))
    for member, nth, label in calls.provider_calls(row):
        for code in LEAK_CODES:
            known = {0x3: "Eslot_id_invalid", 0x9: "Eneed_to_create_threads"}.get(code)
            cases.append(Case("rv-%s-%s-%#x" % (member, label, code),
                              call(row.args, member=member, nth=nth, code=code),
                              known or "CryptokiException", None, watch=[row.args]))
    for i, (plan, args, text) in enumerate(row.alloc):
        cases.append(Case("alloc%d" % i, call(args, plan), MemoryError, text, watch=[args]))
    if failalloc is not None:
        cases += _calloc_cases(lambda: call(row.args), failalloc, row.args)
    return cases


def _calloc_cases(make_run, failalloc, args):
    """One case for each calloc the module makes on a path, failing that one alone."""
    cases = []
    for k in range(_count_allocations(make_run(), failalloc)):
        run = make_run()

        def failing(run=run, k=k):
            failalloc.failalloc_arm(k)
            try:
                return run()
            finally:
                failalloc.failalloc_disarm()
        cases.append(Case("calloc%d" % k, failing, MemoryError, None, watch=[args]))
    return cases


def _count_allocations(run, failalloc):
    """How many callocs the module makes on this path."""
    failalloc.failalloc_arm(1 << 40)
    try:
        run()
    except Exception:  # noqa: BLE001 - only the count matters here
        pass
    failalloc.failalloc_disarm()
    return failalloc.failalloc_seen()


def library_cases(ck, fake, paths):
    """OpenLibrary and CloseLibrary, each case starting and ending closed."""
    good, nolist = paths

    def cycle(path, plan=None):
        def run():
            ck.CloseLibrary()
            fake.reset()
            _quiet(fake)
            if plan:
                plan(fake)
            try:
                return ck.OpenLibrary(path)
            finally:
                ck.CloseLibrary()
        return run

    def twice():
        ck.CloseLibrary()
        fake.reset()
        _quiet(fake)
        ck.OpenLibrary(good)
        try:
            return ck.OpenLibrary(good)
        finally:
            ck.CloseLibrary()

    missing = str(pathlib.Path(good).with_name("missing-provider.so"))
    return [
        Case("open-close", cycle(good), check=lambda r: r is None),
        Case("open-missing", cycle(missing), Exception, "Cannot load PKCS#11 library"),
        Case("open-no-entry-point", cycle(nolist), Exception, "Cannot find PKCS#11 entry point"),
        Case("open-list-fails", cycle(good, lambda f: f.getlist(0x6, store=False)),
             "Efunction_failed", None),
        Case("open-list-fails-stored", cycle(good, lambda f: f.getlist(0x5, store=True)),
             "Egeneral_error", None),
        Case("open-twice", twice, RuntimeError, "Library already opened!"),
        Case("open-bad-path", cycle(5), TypeError, None),
        Case("open-zero-byte", cycle("a\x00b"), ValueError, None),
    ]


# For tarnel.lowlevel: a code of _ck's table, a newer one, a vendor's, an unknown one.
LOWLEVEL_CODES = (0x3, 0x1B, 0x80000001, 2**32 + 3)


def lowlevel_cases(lowlevel, fake, lib, row, path, failalloc=None):
    """The paths of one method of tarnel.lowlevel: every example, every refused
    argument tuple, a code at each provider call, each missing member, the
    output lengths a provider can make, each allocation of the success path."""
    import llcalls

    def call(example, args=None, kwargs=None, plan=None, on=None):
        def run():
            row.prepare(fake, example)
            _quiet(fake)
            if plan:
                plan(fake)
            return row.run(on or lib, example, args, kwargs)
        return run

    def code_at(member, nth, code):
        return lambda f: f.rv(member, code, nth=nth)

    main = row.main
    cases = [Case("ok-" + e.label, call(e), check=e.result_ok, watch=[e.args])
             for e in row.examples]
    for label, args, kwargs, exc in row.bad_args():
        cases.append(Case("args-" + label, call(main, args, kwargs), exc, watch=[args]))
    for e in [main] + [e for e in row.examples if e.label == "combined"]:
        for c, nth in e.positions():
            for code in LOWLEVEL_CODES:
                if code not in c.absorbs:
                    cases.append(Case("rv-%s-%s%d-%#x" % (e.label, c.member, nth, code),
                                      call(e, plan=code_at(c.member, nth, code)),
                                      llcalls.expected_class(lowlevel, code)[0], watch=[e.args]))
    for member in main.members():
        fake.reset()
        fake.null(member)
        lacking = lowlevel.Library(path)  # it copies the list it finds at load
        fake.reset()
        cases.append(Case("missing-" + member, call(main, on=lacking),
                          lowlevel.Efunction_not_supported, watch=[main.args]))
    if row.output:
        batch = row.name in llcalls.BATCHES
        member = main.calls[1 if batch else 0].member
        firsts = range(0, len(main.calls), 2) if batch else [0]  # each input's first call

        def grow(f):
            f.output(member, bytes(5000))
            for nth in firsts:
                f.rv(member, llcalls.CKR_BUFFER_TOO_SMALL, nth=nth)

        def overreport(f):
            f.length(member, 2**20 + 7)

        def huge(f):
            f.rv(member, llcalls.CKR_BUFFER_TOO_SMALL, nth=0)
            f.length(member, 2**60, nth=0)

        cases += [Case("grow", call(main, plan=grow), check=lambda r: r is not None),
                  Case("overreport", call(main, plan=overreport), "CryptokiException"),
                  Case("huge", call(main, plan=huge), MemoryError)]
    if failalloc is not None:
        call(main)()  # once first: what only a first call allocates (a session table) is not
        cases += _calloc_cases(lambda: call(main), failalloc, main.args)  # on the path that loops
    return cases


def tarnel_cases(lowlevel, world, row, failalloc=None):
    """The paths of one operation of the Pythonic layer: its success, every argument it
    refuses, a code of each way of raising at each provider call it makes (but those
    whose failure it absorbs), and each allocation of the low level on its success path."""
    import llcalls
    import tarnelcalls

    def call(run=row.run, member=None, nth=0, code=0):
        def once():
            world.prepare(row)
            _quiet(world.fake)
            if member:
                world.fake.rv(member, code, nth=nth)
            return run(world)
        return once

    cases = [Case("ok", call(), check=row.ok)]
    for label, run, exc in row.bad:
        cases.append(Case("args-" + label, call(run), tarnelcalls.exception_class(exc)))
    for member, nth in row.swept(world):
        for code in LOWLEVEL_CODES:
            cases.append(Case("rv-%s%d-%#x" % (member, nth, code), call(member=member, nth=nth,
                                                                      code=code),
                              llcalls.expected_class(lowlevel, code)[0]))
    if failalloc is not None:
        call()()  # once first: what only a first call allocates is not on the looping path
        cases += _calloc_cases(call, failalloc, ())
    return cases


def tarnel_child(job):
    import tarnelcalls
    from tarnel import lowlevel

    world = tarnelcalls.World(job["paths"][0])
    row = tarnelcalls.by_name(job["operation"])
    failalloc = _failalloc_handle(lowlevel) if job.get("failalloc") else None
    _measure_all(tarnel_cases(lowlevel, world, row, failalloc), lowlevel, job)
    # the library still works after every one of those paths
    world.prepare(row)
    _emit_afterwards(row.ok, row.run(world))
    world.close()


def _failalloc_handle(module):
    process = ctypes.CDLL(None)
    if not hasattr(process, "failalloc_arm"):
        raise RuntimeError("libfailalloc.so is not preloaded")
    lo = hi = None
    for line in open("/proc/self/maps"):
        parts = line.split()
        if len(parts) >= 6 and parts[5] == os.path.realpath(module.__file__) and "x" in parts[1]:
            a, b = (int(x, 16) for x in parts[0].split("-"))
            lo = a if lo is None else min(lo, a)
            hi = b if hi is None else max(hi, b)
    process.failalloc_target.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
    process.failalloc_arm.argtypes = [ctypes.c_long]
    process.failalloc_seen.restype = ctypes.c_long
    process.failalloc_target(lo, hi)
    return process


def _emit(entry):
    sys.stdout.write(json.dumps(entry) + "\n")
    sys.stdout.flush()


def _measure_all(cases, module, job):
    """Judges and measures each case, a line per case (a "start" line first)."""
    for case in cases:
        _emit({"start": case.name})
        report = {"case": case.name, "verdict": case.verdict(module)}
        report.update(measure(case.once, job["loops"], case.watch, job.get("warm")))
        _emit(report)


def _emit_afterwards(result_ok, result):
    _emit({"case": "afterwards", "verdict": None if result_ok(result) else "returned %r" % (result,),
           "heap": [0, 0], "traced": [0, 0], "refs": {}})


def lowlevel_child(job):
    import fakep11
    import llcalls
    from tarnel import lowlevel

    path = job["paths"][0]
    fake = fakep11.Fake(path)
    fake.reset()
    lib = lowlevel.Library(path)
    row = llcalls.BY_NAME[job["method"]]
    failalloc = _failalloc_handle(lowlevel) if job.get("failalloc") else None
    _measure_all(lowlevel_cases(lowlevel, fake, lib, row, path, failalloc), lowlevel, job)
    # the library still works after every one of those paths
    row.prepare(fake)
    _emit_afterwards(row.main.result_ok, row.run(lib))


def child(job):
    tracemalloc.start()
    if job["kind"] == "lowlevel":
        return lowlevel_child(job)
    if job["kind"] == "tarnel":
        return tarnel_child(job)
    import _ck as ck

    import calls
    import fakep11

    fake = fakep11.Fake(job["paths"][0])
    fake.reset()
    ck.CloseLibrary()
    ck.OpenLibrary(job["paths"][0])
    loops = job["loops"]
    if job["kind"] == "function":
        row = calls.BY_NAME[job["function"]]
        failalloc = _failalloc_handle(ck) if job.get("failalloc") else None
        cases = function_cases(ck, fake, row, failalloc)
    elif job["kind"] == "library":
        cases = library_cases(ck, fake, job["paths"])
    else:
        import strategies

        cases = strategies.batch_cases(ck, fake, job)
    for case in cases:
        _emit({"start": case.name})
        verdict = case.verdict(ck)
        report = {"case": case.name, "verdict": verdict}
        report.update(measure(case.once, loops, case.watch, job.get("warm")))
        _emit(report)
    if job["kind"] == "function":
        # the module still works after every one of those paths
        row.prepare(fake)
        result = row.run(ck)
        _emit({"case": "afterwards", "verdict": None if row.result_ok(result)
               else "returned %r" % (result,), "heap": [0, 0], "traced": [0, 0], "refs": {}})


if __name__ == "__main__":
    child(json.loads(sys.stdin.read()))
