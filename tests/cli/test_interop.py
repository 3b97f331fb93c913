"""Both ways with OpenSC's pkcs11-tool on one SoftHSM2 token: keys it makes are listed,
used and deleted by the command, and keys the command makes are listed, used and
deleted by it; openssl verifies the signatures of both."""
import re
import shutil

import pytest

from softhsm import USER_PIN

from independent import signature_verifies
from tools import run_outside

DATA = b"interoperable\n" * 10


@pytest.fixture
def p11(softhsm_lib, token_label):
    """pkcs11-tool ARGS on the module's token, logged in (the throwaway PIN on its command
    line: that tool takes it no other way)."""
    tool = shutil.which("pkcs11-tool")
    if tool is None:
        pytest.fail("pkcs11-tool is missing (scripts/setup installs opensc)")

    def run(*args, check=True):
        done = run_outside([tool, "--module", softhsm_lib, "--token-label", token_label,
                               "--login", "--pin", USER_PIN.decode(), *map(str, args)],
                              capture_output=True, timeout=120)
        assert done.returncode == 0 or not check, done.stderr.decode()
        return done

    return run


def listed_by_pkcs11_tool(p11):
    """{(type, label, id)} of what pkcs11-tool lists."""
    text = p11("--list-objects").stdout.decode()
    found = set()
    for block in re.split(r"\n(?=\S)", text):
        kind = re.match(r"(Private Key|Public Key|Secret Key|Certificate|Data) Object", block)
        label = re.search(r"^\s+label:\s+(.*)$", block, re.M)
        id_ = re.search(r"^\s+ID:\s+(\S+)", block, re.M)
        if kind:
            found.add((kind.group(1), label.group(1) if label else None,
                       id_.group(1) if id_ else None))
    return found


def test_keys_made_by_pkcs11_tool_are_listed_used_and_deleted(tarnel, p11, workdir):
    p11("--keypairgen", "--key-type", "EC:prime256v1", "--label", "from-opensc", "--id", "a1")
    listed = tarnel("objects", "--key", "from-opensc", "--json").json()["objects"]
    assert {(o["class"], o["key_type"], o["curve"], o["id"]) for o in listed} == {
        ("CKO_PRIVATE_KEY", "CKK_EC", "P-256", "a1"), ("CKO_PUBLIC_KEY", "CKK_EC", "P-256", "a1")}
    signature = tarnel("sign", "--key", "id=a1", stdin=DATA).out
    public = tarnel("export", "--key", "id=a1", login=False).out
    assert signature_verifies(public, DATA, signature)
    # what pkcs11-tool reads of the public key is what the command exports
    (workdir / "theirs.der").write_bytes(
        p11("--read-object", "--type", "pubkey", "--id", "a1").stdout)
    ours = tarnel("export", "--key", "id=a1", "--format", "der", "-o", "-", login=False).out
    assert (workdir / "theirs.der").read_bytes() == ours
    assert tarnel("delete", "--key", "id=a1", "--all").code == 0
    assert not [o for o in listed_by_pkcs11_tool(p11) if o[1] == "from-opensc"]


def test_keys_made_by_the_command_are_listed_used_and_deleted_by_pkcs11_tool(tarnel, p11,
                                                                              workdir):
    tarnel("keygen", "rsa:2048", "--label", "from-tarnel", "--id", "b2")
    assert {("Private Key", "from-tarnel", "b2"), ("Public Key", "from-tarnel", "b2")} <= \
        listed_by_pkcs11_tool(p11)
    (workdir / "data").write_bytes(DATA)
    p11("--sign", "--mechanism", "SHA256-RSA-PKCS", "--id", "b2", "--input-file", "data",
        "--output-file", "data.sig")
    public = tarnel("export", "--key", "id=b2", login=False).out
    assert signature_verifies(public, DATA, (workdir / "data.sig").read_bytes())
    assert tarnel("verify", "--key", "id=b2", "-i", "data", login=False).code == 0
    tarnel("keygen", "ec", "--label", "from-tarnel-ec", "--id", "b3")
    (workdir / "digest").write_bytes(__import__("hashlib").sha256(DATA).digest())
    p11("--sign", "--mechanism", "ECDSA", "--id", "b3", "--signature-format", "openssl",
        "--input-file", "digest", "--output-file", "ec.sig")
    assert signature_verifies(tarnel("export", "--key", "id=b3", login=False).out, DATA,
                              (workdir / "ec.sig").read_bytes())
    for kind in ("privkey", "pubkey"):
        p11("--delete-object", "--type", kind, "--id", "b2")
    assert tarnel("objects", "--key", "id=b2", "--json").json()["objects"] == []
