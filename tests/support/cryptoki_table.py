"""Our Cryptoki declarations as the compiler reads them: small programs built
with include/, run, and their output parsed, so no test reads a header's
values by hand."""
import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
INCLUDE = ROOT / "include"
CONSTANTS = INCLUDE / "cryptoki" / "constants.h"
CXX = ["g++", "-std=c++17", "-Wall", "-Wextra", "-Werror"]


def build(directory, name, source, *flags):
    """Compiles `source` (C++ text) into directory/name; returns its path."""
    src = pathlib.Path(directory) / (name + ".cpp")
    out = pathlib.Path(directory) / name
    src.write_text(source)
    done = subprocess.run([*CXX, *flags, "-I" + str(INCLUDE), "-o", str(out), str(src)],
                          capture_output=True, text=True)
    assert done.returncode == 0, f"{name} does not compile:\n{done.stderr[-4000:]}"
    return out


def run_program(directory, name, source):
    exe = build(directory, name, source)
    return subprocess.run([str(exe)], capture_output=True, text=True, check=True).stdout


def namespaces():
    """The namespaces of constants.h, in the order they are published."""
    text = CONSTANTS.read_text()
    body = re.search(r"#define CK_NAMESPACES\(X\)((?:[^\n]*\\\n)*[^\n]*)", text).group(1)
    return re.findall(r"X\((\w+)\)", body)


def constants(directory):
    """{namespace: [(name, value), ...]}: every row of constants.h, in order."""
    lines = ['#include "cryptoki/constants.h"', "#include <cstdio>",
             '#define ROW(name, value, ...) std::printf("%s %s %lu\\n", prefix, #name, '
             "(unsigned long)(value));",
             "#define NAMESPACE(p) { const char *prefix = #p; CK_CONSTANTS_##p(ROW) }",
             "int main() { CK_NAMESPACES(NAMESPACE) }"]
    table = {prefix: [] for prefix in namespaces()}
    for line in run_program(directory, "constants", "\n".join(lines) + "\n").splitlines():
        prefix, name, value = line.split()
        table[prefix].append((name, int(value)))
    return table
