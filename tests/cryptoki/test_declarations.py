"""Our Cryptoki declarations against independent sources.

p11-kit's pkcs11.h: every value it defines under a prefix we publish must be
ours too, by the same name and value, and every record both headers declare
must have the same size and member offsets.  Both sides are read by the
compiler, never by hand: small programs print what they see, one built with
our headers and one with p11-kit's, from one list of names.  OpenSC's
pkcs11-tool: every mechanism it can name must carry our value.

p11-kit 0.24's header follows 2.40 (it has neither the 3.0 interfaces nor
many of the 2.40 parameter records), so the rest cannot be checked here."""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from cryptoki_table import CONSTANTS, INCLUDE, build, constants, run_program

OUR_HEADERS = [INCLUDE / "cryptoki" / "cryptoki.h", INCLUDE / "cryptoki" / "mechanism_params.h"]
P11_KIT_HEADER = pathlib.Path("/usr/include/p11-kit-1/p11-kit/pkcs11.h")

# Names p11-kit defines under our prefixes that are not constants of the
# standard, with the reason each is left out.
P11_KIT_EXTENSIONS = {
    "CKC_OPENPGP": "a vendor-defined certificate type of GnuPG's (CKC_VENDOR_DEFINED | 'PGP')",
    "CK_OTP_FORMAT": "an old draft's name of parameter type 7, CK_OTP_OUTPUT_FORMAT in the standard",
}

# Values where p11-kit's header departs from the standard's, ours being the
# standard's.
P11_KIT_DIFFERS = {
    f"CKR_{name}": (ours, "p11-kit numbers the 2.40 codes from 0x1C0; the standard from 0x1B5")
    for name, ours in [("EXCEEDED_MAX_ITERATIONS", 0x1B5), ("FIPS_SELF_TEST_FAILED", 0x1B6),
                       ("LIBRARY_LOAD_FAILED", 0x1B7), ("PIN_TOO_WEAK", 0x1B8),
                       ("PUBLIC_KEY_INVALID", 0x1B9)]
}


# ---- reading headers -------------------------------------------------------

def without_comments(text):
    return re.sub(r"//[^\n]*", " ", re.sub(r"/\*.*?\*/", " ", text, flags=re.S))


def macro_body(text, name):
    """The body of a function-like macro, continuation lines joined."""
    match = re.search(r"#define\s+%s\(X\)((?:[^\n]*\\\n)*[^\n]*)" % name, text)
    assert match, name
    return match.group(1).replace("\\\n", " ")


def function_names(text, table):
    return re.findall(r"X\((\w+),", macro_body(text, table))


def our_records():
    """{record: [member, ...]} of every record our headers declare, in order;
    the function lists expanded from their tables."""
    text = without_comments("\n".join(p.read_text() for p in OUR_HEADERS))
    records = {}
    for name, body in re.findall(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        members = []
        for part in body.split(";"):
            part = " ".join(part.split())
            if not part:
                continue
            tables = re.findall(r"(CK_FUNCTIONS\w*)\(CK_DECLARE_MEMBER\)", part)
            if tables:
                members += ["C_" + f for table in tables for f in function_names(text, table)]
                part = re.sub(r"CK_FUNCTIONS\w*\(CK_DECLARE_MEMBER\)", "", part).strip()
                if not part:
                    continue
            members.append(re.search(r"(\w+)\s*(?:\[[^\]]*\])?$", part).group(1))
        records[name] = members
    return records


# ---- the programs ------------------------------------------------------------

def required(present, what):
    """Skip when an independent source is missing; fail under CI, which has it."""
    if not present:
        if os.environ.get("CI"):
            pytest.fail(f"{what} is missing")
        pytest.skip(f"{what} is missing")


def layout_program(include, records):
    """A program printing `record size member=offset ...` for each record,
    `member=-` where the header's record has no such member."""
    members = sorted({m for ms in records.values() for m in ms})
    out = [f"#include {include}", "#include <cstddef>", "#include <cstdio>",
           "#include <type_traits>"]
    for m in members:
        out.append(f"template <class T, class = void> struct has_{m} : std::false_type {{}};")
        out.append(f"template <class T> struct has_{m}<T, std::void_t<decltype(&T::{m})>>"
                   " : std::true_type {};")
    for record, ms in records.items():
        out.append(f"template <class T> void show_{record}() {{")
        out.append(f'    std::printf("%s %zu", "{record}", sizeof(T));')
        for m in ms:
            out.append(f'    if constexpr (has_{m}<T>::value) std::printf(" {m}=%zu", '
                       f"offsetof(T, {m})); else std::printf(\" {m}=-\");")
        out.append('    std::printf("\\n");\n}')
    out.append("int main() {")
    out += [f"    show_{record}<{record}>();" for record in records]
    out.append("}")
    return "\n".join(out) + "\n"


def parse_layouts(output):
    layouts = {}
    for line in output.splitlines():
        record, *fields = line.split()
        layouts[record] = fields
    return layouts


@pytest.fixture(scope="module")
def build_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("declarations")


@pytest.fixture(scope="module")
def p11_kit_text():
    required(P11_KIT_HEADER.exists(), f"{P11_KIT_HEADER} (Debian: libp11-kit-dev)")
    return without_comments(P11_KIT_HEADER.read_text())


@pytest.fixture(scope="module")
def ours(build_dir):
    """{namespace: [(name, value), ...]} as our constants.h defines them."""
    return constants(build_dir)


def split_name(macro, namespaces):
    """(namespace, name) of a macro name, by the longest prefix we publish."""
    best = max((p for p in namespaces if macro.startswith(p + "_")), key=len, default=None)
    return (best, macro[len(best) + 1:]) if best else None


# An integer constant expression: numbers, casts to unsigned long, operators,
# and other macros of the header.
_VALUE = re.compile(r"^[\s()~|&<>+\-0-9a-fA-FxXuUlL]*$")


@pytest.fixture(scope="module")
def theirs(p11_kit_text, ours, build_dir):
    """{(namespace, name): value} of every constant p11-kit defines under a
    prefix we publish, its value computed by the compiler."""
    defines = dict(re.findall(r"^[ \t]*#[ \t]*define[ \t]+([A-Z]\w*)[ \t]+(.+?)[ \t]*$",
                              p11_kit_text, re.M))

    def is_value(name, seen=()):
        body = re.sub(r"\(\s*(?:unsigned\s+long|CK_ULONG)\s*\)", "", defines[name])
        refs = re.findall(r"\b[A-Za-z_]\w*", body)
        if any(r in seen or r not in defines or not is_value(r, seen + (name,)) for r in refs):
            return False
        body = re.sub(r"\b[A-Za-z_]\w*", "0", body)
        return bool(body.strip()) and bool(_VALUE.match(body))

    wanted = {}
    for macro in defines:
        parts = split_name(macro, ours)
        if parts and is_value(macro):
            wanted[macro] = parts
    lines = [f"#include <{P11_KIT_HEADER}>", "#include <cstdio>", "int main() {"]
    lines += [f'    std::printf("{m} %lu\\n", (unsigned long)({m}));' for m in wanted]
    lines.append("}")
    out = run_program(build_dir, "theirs", "\n".join(lines) + "\n")
    return {wanted[m]: int(v) for m, v in (line.split() for line in out.splitlines())}


# ---- constants -------------------------------------------------------------

def test_every_constant_of_the_independent_header_is_ours_with_its_value(ours, theirs):
    table = {(prefix, name): value for prefix, rows in ours.items() for name, value in rows}
    wrong = [f"{p}_{n}: ours {table[p, n]:#x}, p11-kit {v:#x}"
             for (p, n), v in sorted(theirs.items())
             if (p, n) in table and table[p, n] != v
             and P11_KIT_DIFFERS.get(f"{p}_{n}", (None,))[0] != table[p, n]]
    missing = [f"{p}_{n} = {v:#x}" for (p, n), v in sorted(theirs.items())
               if (p, n) not in table and f"{p}_{n}" not in P11_KIT_EXTENSIONS]
    assert not wrong + missing, "\n".join(["values differ:", *wrong, "p11-kit defines names we lack:", *missing])


def test_listed_exceptions_are_still_in_the_independent_header(theirs):
    # A stale entry would hide a name we later drop by mistake.
    theirs_names = {f"{p}_{n}" for p, n in theirs}
    assert sorted(set(P11_KIT_EXTENSIONS) - theirs_names) == []
    assert sorted(set(P11_KIT_DIFFERS) - theirs_names) == []


@pytest.mark.parametrize("prefix, value, preferred", [
    ("CKA", 0x180, "EC_PARAMS"), ("CKA", 0x134, "SUBPRIME_BITS"), ("CKK", 0x3, "EC"),
    ("CKK", 0x18, "CAST128"), ("CKM", 0x1040, "EC_KEY_PAIR_GEN"), ("CKM", 0x320, "CAST128_KEY_GEN"),
    ("CKM", 0x3A5, "PBE_SHA1_CAST128_CBC"), ("CKM", 0x2003, "DSA_PROBABILISTIC_PARAMETER_GEN"),
    ("CKM", 0x39C, "SHAKE_256_KEY_DERIVATION"), ("CK_SP800_108", 0x2, "OPTIONAL_COUNTER"),
])
def test_the_preferred_name_of_a_value_comes_first(ours, prefix, value, preferred):
    # A reverse lookup keeps the first row of a value.
    assert next(name for name, v in ours[prefix] if v == value) == preferred


def test_every_return_code_has_a_phrase():
    text = CONSTANTS.read_text()
    rows = re.findall(r"X\((\w+), (0x[0-9A-F]+UL), \"([^\"]*)\"\)",
                      macro_body(text, "CK_CONSTANTS_CKR"))
    assert len(rows) == macro_body(text, "CK_CONSTANTS_CKR").count("X(")
    for name, _, phrase in rows:
        # One lower-case clause that reads after "CKR_X (0x..): ".
        assert phrase and phrase == phrase.strip() and not phrase.endswith("."), name
        assert phrase[0].islower(), name


def test_mechanisms_pkcs11_tool_names_have_our_values(ours, build_dir):
    """OpenSC's pkcs11-tool names the mechanisms a token lists; a provider
    listing every value of our table in order shows what it calls each."""
    tool = shutil.which("pkcs11-tool")
    required(tool, "pkcs11-tool (Debian: opensc)")
    source = (pathlib.Path(__file__).parent / "mechanism_list_provider.cpp").read_text()
    provider = build(build_dir, "mechanism_list_provider.so", source, "-shared", "-fPIC")
    out = subprocess.run([tool, "--module", str(provider), "-M"], capture_output=True,
                         text=True, check=True).stdout
    printed = [line.split(",")[0].strip() for line in out.splitlines() if line.startswith("  ")]
    rows = ours["CKM"]
    assert len(printed) == len(rows)
    names = {}
    for name, value in rows:
        names.setdefault(value, set()).add(name)
    named = [(p, v) for p, (_, v) in zip(printed, rows) if not p.startswith("mechtype-")]
    assert len(named) > len(rows) // 2, "pkcs11-tool named too few to compare"
    wrong = [f"{v:#x}: pkcs11-tool says {p}, we say {sorted(names[v])}"
             for p, v in named if p.replace("-", "_") not in names[v]]
    assert not wrong, "\n".join(wrong)


# ---- records -----------------------------------------------------------------

def test_records_both_headers_declare_have_one_layout(p11_kit_text, build_dir):
    records = our_records()
    shared = {r: m for r, m in records.items() if re.search(r"\b%s\b" % r, p11_kit_text)}
    assert "CK_FUNCTION_LIST" in shared and "CK_RSA_PKCS_OAEP_PARAMS" in shared
    mine = parse_layouts(run_program(build_dir, "our_layouts",
                                     layout_program('"cryptoki/mechanism_params.h"', shared)))
    other = parse_layouts(run_program(build_dir, "p11_kit_layouts",
                                      layout_program(f"<{P11_KIT_HEADER}>", shared)))
    differ = [f"{r}:\n  ours    {' '.join(mine[r])}\n  p11-kit {' '.join(other[r])}"
              for r in shared if mine[r] != other[r]]
    assert not differ, "layouts differ:\n" + "\n".join(differ)
