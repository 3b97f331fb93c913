"""info, slots, mechanisms and objects, and how the command finds its provider and
token, against SoftHSM2; what they show is compared with what SoftHSM2's own tool and
pkcs11-tool say."""
import re
import shutil

import pytest

from softhsm import init_token
from tools import run_outside

SLOT_KEYS = {"slot", "description", "manufacturer_id", "flags", "hardware_version",
             "firmware_version", "token"}
TOKEN_KEYS = {"label", "serial_number", "model", "manufacturer_id", "flags",
              "min_pin_length", "max_pin_length", "session_count", "max_session_count",
              "rw_session_count", "max_rw_session_count", "total_public_memory",
              "free_public_memory", "total_private_memory", "free_private_memory",
              "hardware_version", "firmware_version"}


@pytest.fixture(scope="module")
def second_token(token_label):
    """Another token beside the module's, so that one must be chosen."""
    init_token("cli-listing-second")


def softhsm_serial(label):
    """The serial of a token as softhsm2-util lists it."""
    shown = run_outside([shutil.which("softhsm2-util"), "--show-slots"], capture_output=True,
                           text=True, check=True).stdout
    for block in shown.split("\nSlot ")[1:]:
        if re.search(r"Label:\s+%s\s*$" % re.escape(label), block, re.M):
            return re.search(r"Serial number:\s+(\S+)", block).group(1)
    raise LookupError(label)


def test_slots_lists_every_token_with_its_serial(tarnel, token_label):
    listed = tarnel("slots", "--json", login=False).json()["slots"]
    assert all(set(s) == SLOT_KEYS for s in listed)
    ours = [s for s in listed if s["token"] and s["token"]["label"] == token_label]
    assert len(ours) == 1
    assert ours[0]["token"]["serial_number"] == softhsm_serial(token_label)
    assert "CKF_TOKEN_INITIALIZED" in ours[0]["token"]["flags"]
    assert "CKF_TOKEN_PRESENT" in ours[0]["flags"]
    # the table: one row per slot, aligned under the headers
    table = tarnel("slots", login=False).text.splitlines()
    assert len(table) == len(listed) + 1
    header, row = table[0], next(r for r in table if " %s " % token_label in r)
    assert row.index(ours[0]["token"]["serial_number"]) == header.index("SERIAL")
    assert row.index(token_label) == header.index("TOKEN")


def test_info_describes_the_library_and_with_a_token_the_token(tarnel, softhsm_lib,
                                                               token_label, capsysbinary,
                                                               monkeypatch):
    from clirun import run_in_process

    alone = run_in_process(capsysbinary, monkeypatch, ["-m", softhsm_lib, "info", "--json"])
    assert alone.json()["token"] is None
    library = alone.json()["library"]
    assert library["module"] == softhsm_lib and library["manufacturer_id"] == "SoftHSM"
    assert library["cryptoki_version"] == "2.40"
    token = tarnel("info", "--json", login=False).json()["token"]
    assert set(token) == TOKEN_KEYS | {"slot"}
    assert token["label"] == token_label and token["model"] == "SoftHSM v2"
    assert token["max_session_count"] == "infinite"  # SoftHSM2 sets no limit
    assert isinstance(token["max_pin_length"], int)
    shown = tarnel("info", login=False).text
    assert "Implementation of PKCS11" in shown and re.search(r"^Token:\s+%s$" % token_label,
                                                             shown, re.M), shown


def test_mechanisms_lists_what_pkcs11_tool_lists(tarnel, softhsm_lib, token_label):
    listed = tarnel("mechanisms", "--json", login=False).json()
    assert listed["token"] == token_label
    by_name = {m["name"]: m for m in listed["mechanisms"]}
    assert "CKF_SIGN" in by_name["CKM_ECDSA"]["flags"]
    assert by_name["CKM_AES_GCM"]["value"] == 0x1087
    assert by_name["CKM_RSA_PKCS_KEY_PAIR_GEN"]["max_key_size"] >= 4096
    theirs = run_outside(
        [shutil.which("pkcs11-tool"), "--module", softhsm_lib, "--token-label", token_label,
         "--list-mechanisms"], capture_output=True, text=True, check=True).stdout
    assert len(listed["mechanisms"]) == len(re.findall(r"^  \S", theirs, re.M))
    table = tarnel("mechanisms", login=False).text
    assert re.search(r"^ECDSA\s+0x1041\s+\S+\s+\S*sign", table, re.M), table


def test_a_token_is_found_by_label_serial_or_slot(softhsm_lib, token_label, capsysbinary,
                                                  monkeypatch):
    from clirun import run_in_process

    def token(*argv):
        done = run_in_process(capsysbinary, monkeypatch, ["-m", softhsm_lib, *argv, "info",
                                                          "--json"])
        return done.json()["token"]

    by_label = token("-t", token_label)
    assert token("-t", softhsm_serial(token_label))["label"] == token_label
    assert token("--slot", by_label["slot"])["label"] == token_label


@pytest.mark.parametrize("argv, code, says", [
    (["-t", "no such token", "objects"], 1, "no token is labelled 'no such token'"),
    (["--slot", "987654", "objects"], 1, "there is no slot 987654"),
    (["-t", "x", "--slot", "1", "objects"], 2, "not both"),
    (["objects"], 2, "choose one with -t LABEL"),
])
def test_the_token_must_be_one(softhsm_lib, token_label, second_token, capsysbinary,
                               monkeypatch, argv, code, says):
    from clirun import run_in_process

    done = run_in_process(capsysbinary, monkeypatch, ["-m", softhsm_lib] + argv)
    assert done.code == code and says in done.err, done


def test_tokens_of_one_label_are_told_apart_by_serial(softhsm_lib, capsysbinary, monkeypatch):
    from clirun import run_in_process

    init_token("cli-twice")
    init_token("cli-twice")
    done = run_in_process(capsysbinary, monkeypatch, ["-m", softhsm_lib, "-t", "cli-twice",
                                                      "objects"])
    assert done.code == 2 and "2 tokens are labelled 'cli-twice'" in done.err, done


def test_the_provider_comes_from_the_option_or_the_environment(capsysbinary, monkeypatch,
                                                               softhsm_lib, tmp_path):
    from clirun import run_in_process

    monkeypatch.delenv("TARNEL_MODULE", raising=False)
    done = run_in_process(capsysbinary, monkeypatch, ["slots"])
    assert done.code == 2 and "give -m MODULE" in done.err and "TARNEL_MODULE" in done.err
    monkeypatch.setenv("TARNEL_MODULE", softhsm_lib)
    assert run_in_process(capsysbinary, monkeypatch, ["slots"]).code == 0
    missing = str(tmp_path / "missing.so")
    done = run_in_process(capsysbinary, monkeypatch, ["-m", missing, "slots"])
    assert done.code == 2 and "cannot load the PKCS#11 provider" in done.err, done
