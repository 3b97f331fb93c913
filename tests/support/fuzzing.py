"""What every fuzz test shares: the size of a run and the count it reports.

CK_FUZZ_EXAMPLES sets the examples per test (default 100, drawn the same way on every
run, so CI sees the same draws; set explicitly, the draws are fresh each run, as a
campaign wants).  The run ends with a line of the examples judged, by target."""
import collections
import os

from hypothesis import HealthCheck, settings

EXAMPLES = int(os.environ.get("CK_FUZZ_EXAMPLES", "100"))
FUZZ = settings(max_examples=EXAMPLES, deadline=None, database=None,
                derandomize="CK_FUZZ_EXAMPLES" not in os.environ,
                suppress_health_check=list(HealthCheck), print_blob=True)
RAN = collections.Counter()


class _Report:
    def pytest_terminal_summary(self, terminalreporter):
        if RAN:
            terminalreporter.write_line("fuzz examples run: %d (%s)" % (
                sum(RAN.values()), ", ".join("%s %d" % kv for kv in sorted(RAN.items()))))


def register_report(config):
    if not config.pluginmanager.has_plugin("ck-fuzz-report"):
        config.pluginmanager.register(_Report(), "ck-fuzz-report")
