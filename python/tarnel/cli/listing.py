"""The verbs that look: info, slots, mechanisms, objects."""
from __future__ import annotations

from tarnel.cli.context import (
    OPTIONAL,
    TYPES,
    Verb,
    constant_name,
    describe,
    object_rows,
)
from tarnel.cli.output import note, printable, table, to_json, write_text
from tarnel.constants import CKF, CKO
from tarnel.errors import CryptokiException

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Iterable
    from typing import Any

    from tarnel import Token
    from tarnel.cli.context import Run


def version(pair: tuple[int, int]) -> str:
    """A CK_VERSION as "major.minor"."""
    return "%d.%d" % pair


def flag_names(flags: Iterable[str]) -> list[str]:
    """Flags (their names with or without CKF_) by the standard's names, in the order
    of their values."""
    names = [n.removeprefix("CKF_") for n in flags]
    return ["CKF_" + n for n in sorted(names, key=lambda n: (getattr(CKF, n), n))]


def _words(flags: Iterable[str]) -> str:
    """Flags for a table: "rng,login-required,..."."""
    return ",".join(n.removeprefix("CKF_").lower().replace("_", "-")
                    for n in flag_names(flags))


def _count(value: int | float | None) -> int | str | None:
    """A count of CK_TOKEN_INFO: a number, null where the token does not say,
    "infinite" where it has no limit."""
    if isinstance(value, float):
        return "infinite"
    return value


def _shown(value: Any) -> str:
    return "unknown" if value is None else str(value)


def _key_values(pairs: Iterable[tuple[str, Any]]) -> str:
    """Rows of "Name:  value" for people; rows without a value are left out."""
    rows = [(k, v) for k, v in pairs if v is not None]
    width = max(len(k) for k, _ in rows)
    return "".join("%s  %s\n" % ((k + ":").ljust(width + 1),
                                  printable(", ".join(map(str, v)) if isinstance(v, list)
                                            else str(v)))
                   for k, v in rows)


# ---- info --------------------------------------------------------------------------------

def token_record(token: Token) -> dict[str, Any]:
    """What `info` and `slots` say of a token."""
    info = token.info
    return {
        "label": info.label,
        "serial_number": info.serial_number,
        "model": info.model,
        "manufacturer_id": info.manufacturer_id,
        "flags": flag_names(info.flags),
        "min_pin_length": info.min_pin_length,
        "max_pin_length": info.max_pin_length,
        "session_count": _count(info.session_count),
        "max_session_count": _count(info.max_session_count),
        "rw_session_count": _count(info.rw_session_count),
        "max_rw_session_count": _count(info.max_rw_session_count),
        "total_public_memory": _count(info.total_public_memory),
        "free_public_memory": _count(info.free_public_memory),
        "total_private_memory": _count(info.total_private_memory),
        "free_private_memory": _count(info.free_private_memory),
        "hardware_version": version(info.hardware_version),
        "firmware_version": version(info.firmware_version),
    }


def info(run: Run) -> None:
    """`tarnel info`: the provider's information, and with -t or --slot the token's."""
    lib = run.library
    run.step = "asking the provider for its information"
    i = lib.info
    ll = lib.lowlevel
    library: dict[str, Any] = {
        "module": lib.path,
        "description": i.library_description,
        "manufacturer_id": i.manufacturer_id,
        "library_version": version(i.library_version),
        "cryptoki_version": version(i.cryptoki_version),
        "function_list_version": version(ll.version),
        "interfaces": [{"name": f.name, "version": version(f.version), "flags": f.flags}
                       for f in ll.interfaces],
    }
    token: dict[str, Any] | None = None
    if run.args.token is not None or run.args.slot is not None:
        t = run.token
        run.step = "asking token %r for its information" % t.label
        token = {"slot": t.slot_id, **token_record(t)}
    if run.json:
        write_text(to_json({"library": library, "token": token}))
        return
    text = _key_values([
        ("Module", library["module"]), ("Library", library["description"]),
        ("Manufacturer", library["manufacturer_id"]), ("Version", library["library_version"]),
        ("Cryptoki", library["cryptoki_version"]),
        ("Interfaces", ["%s %s" % (f["name"], f["version"]) for f in library["interfaces"]]
         or None)])
    if token is not None:
        text += "\n" + _key_values([
            ("Token", token["label"]), ("Slot", token["slot"]), ("Serial", token["serial_number"]),
            ("Model", token["model"]), ("Manufacturer", token["manufacturer_id"]),
            ("Flags", _words(token["flags"])),
            ("PIN length", "%d to %d" % (token["min_pin_length"], token["max_pin_length"])),
            ("Sessions", "%s of %s" % (_shown(token["session_count"]),
                                       _shown(token["max_session_count"]))),
            ("Free memory", "%s public, %s private" % (_shown(token["free_public_memory"]),
                                                      _shown(token["free_private_memory"]))),
            ("Versions", "hardware %s, firmware %s" % (token["hardware_version"],
                                                       token["firmware_version"]))])
    write_text(text)


# ---- slots ---------------------------------------------------------------------------------

def slots(run: Run) -> None:
    """`tarnel slots`: every slot of the provider and the token in it."""
    lib = run.library
    run.step = "listing the slots"
    out: list[dict[str, Any]] = []
    for slot in lib.slots():
        record = slot.info
        token: dict[str, Any] | None = None
        if "TOKEN_PRESENT" in record.flags:
            try:
                t = slot.token
                token = {"label": t.label, "serial_number": t.serial, "model": t.model,
                         "manufacturer_id": t.manufacturer, "flags": flag_names(t.flags)}
            except CryptokiException:
                pass  # gone, or not recognised: shown as an empty slot
        out.append({"slot": slot.id, "description": record.description,
                    "manufacturer_id": record.manufacturer_id,
                    "flags": flag_names(record.flags),
                    "hardware_version": version(record.hardware_version),
                    "firmware_version": version(record.firmware_version), "token": token})
    if run.json:
        write_text(to_json({"slots": out}))
        return
    write_text(table(("SLOT", "TOKEN", "SERIAL", "MODEL", "FLAGS"), [
        (s["slot"], *((s["token"]["label"] or "(not initialised)", s["token"]["serial_number"],
                       s["token"]["model"], _words(s["token"]["flags"]))
                      if s["token"] else ("(empty)", "", "", "")))
        for s in out], right=(0,)))


# ---- mechanisms ----------------------------------------------------------------------------

def mechanisms(run: Run) -> None:
    """`tarnel mechanisms`: the token's mechanisms, with their key sizes and flags."""
    token = run.token
    run.step = "listing the mechanisms of token %r" % token.label
    out: list[dict[str, Any]] = []
    for m in token.mechanisms:
        mi = token.mechanism_info(m)
        out.append({"name": constant_name("CKM", m), "value": m,
                    "min_key_size": mi.min_key_size, "max_key_size": mi.max_key_size,
                    "flags": flag_names(mi.flags)})
    out.sort(key=lambda r: (r["name"].startswith("0x"), r["name"], r["value"]))
    if run.json:
        write_text(to_json({"token": token.label, "slot": token.slot_id, "mechanisms": out}))
        return
    write_text(table(("MECHANISM", "VALUE", "KEY SIZES", "FLAGS"), [
        (r["name"].removeprefix("CKM_"), "0x%X" % r["value"],
         "%d-%d" % (r["min_key_size"], r["max_key_size"])
         if r["min_key_size"] or r["max_key_size"] else "", _words(r["flags"]))
        for r in out]))


# ---- objects -------------------------------------------------------------------------------

_ORDER = {c: i for i, c in enumerate((CKO.PRIVATE_KEY, CKO.PUBLIC_KEY, CKO.SECRET_KEY,
                                      CKO.CERTIFICATE, CKO.DATA))}


def objects(run: Run) -> None:
    """`tarnel objects`: the token's objects (private ones after logging in)."""
    a = run.args
    run.session(login=OPTIONAL)
    token = run.token
    run.step = "listing the objects of token %r" % token.label
    classes = [TYPES[a.type]] if a.type else None
    found = run.find(a.key, classes)
    described = [describe(o) for o in found]
    described.sort(key=lambda d: (_rank(d["class"]), d["label"] or "", d["id"] or ""))
    if run.json:
        write_text(to_json({"token": token.label, "logged_in": run.logged_in,
                            "objects": described}))
        return
    write_text(object_rows(described))
    if not run.logged_in and "LOGIN_REQUIRED" in token.flags:
        note("not logged in: private objects are not shown (give --login, --pin-env VAR "
             "or --pin-file FILE)", terminal_only=True)


def _rank(name: str | None) -> int:
    for value, rank in _ORDER.items():
        if constant_name("CKO", value) == name:
            return rank
    return len(_ORDER)


def _objects_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("--type", choices=sorted(TYPES),
                   help="only objects of this class")
    p.add_argument("--key", "--object", metavar="SELECTOR",
                   help="only the objects named so: label=NAME, id=HEX, or both "
                        "(label=a,id=01)")


_OBJECT = ('{"class": "CKO_PRIVATE_KEY", "label": "signer", "id": "0a1b", '
           '"key_type": "CKK_EC", "key_size": 256, "curve": "P-256", "usage": ["sign"], '
           '"sensitive": true, "extractable": false, "certificate_type": null}')

VERBS = (
    Verb("info", "what the provider (and with -t, the token) says of itself", info,
         example="tarnel -m /usr/lib/softhsm/libsofthsm2.so info\n"
                 "  tarnel info -t demo --json",
         schema='{"library": {"module", "description", "manufacturer_id", "library_version", '
                '"cryptoki_version", "function_list_version", "interfaces": [{"name", '
                '"version", "flags"}]}, "token": null or {"slot", "label", "serial_number", '
                '"model", "manufacturer_id", "flags", "min_pin_length", "max_pin_length", '
                '"session_count", "max_session_count", "rw_session_count", '
                '"max_rw_session_count", "total_public_memory", "free_public_memory", '
                '"total_private_memory", "free_private_memory", "hardware_version", '
                '"firmware_version"}}; versions are "major.minor", counts a number, null '
                '(the token does not say) or "infinite"'),
    Verb("slots", "the provider's slots and the tokens in them", slots,
         example="tarnel slots",
         schema='{"slots": [{"slot", "description", "manufacturer_id", "flags", '
                '"hardware_version", "firmware_version", "token": null or {"label", '
                '"serial_number", "model", "manufacturer_id", "flags"}}]}'),
    Verb("mechanisms", "the mechanisms a token offers, with their key sizes and flags",
         mechanisms,
         example="tarnel -t demo mechanisms",
         schema='{"token", "slot", "mechanisms": [{"name": "CKM_AES_GCM", "value": 4231, '
                '"min_key_size", "max_key_size", "flags": ["CKF_ENCRYPT", ...]}]}'),
    Verb("objects", "the objects on a token: keys, certificates, data", objects,
         _objects_arguments,
         example="tarnel -t demo objects\n"
                 "  tarnel -t demo --pin-env PIN objects --type private --json",
         schema='{"token", "logged_in", "objects": [%s]}' % _OBJECT,
         details="Private objects show only after logging in: give --pin-env VAR, "
                 "--pin-file FILE or --login."),
)
