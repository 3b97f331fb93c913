"""How the command fails, against the scriptable fake provider: exit status 1 and one
line naming what failed, the code and what to do when the token refuses; 2 for bad
usage; and a PIN never shown, whatever fails (with --debug's traceback too)."""
import pytest

from clirun import PIN_VAR, SO_PIN_VAR

# A PIN no message could hold by chance; the fake takes any PIN.
PIN = "7r4ce-PIN-93"
SO = "5o-7r4ce-PIN"

LOGGED_IN = ["--slot", "1", "--pin-env", PIN_VAR]


@pytest.fixture
def fake(fake_cli, monkeypatch, workdir):
    monkeypatch.setenv(PIN_VAR, PIN)
    monkeypatch.setenv(SO_PIN_VAR, SO)
    (workdir / "data").write_bytes(b"some data")
    return fake_cli


def one_key(provider):
    """The fake's searches find one key, handle 5."""
    provider.output("C_FindObjects", [5], nth=0)


REFUSALS = [
    # (argv, the function that refuses, its code, the code's name, what the line says)
    (["objects"], "C_Login", 0xA0, "CKR_PIN_INCORRECT", "logging in to token 'fake token' "
                                                        "failed", "check the PIN"),
    (["objects"], "C_Login", 0xA4, "CKR_PIN_LOCKED", "logging in", "`tarnel init-pin`"),
    (["objects"], "C_Login", 0xA3, "CKR_PIN_EXPIRED", "logging in", "`tarnel set-pin`"),
    (["objects"], "C_Login", 0x80000123, "0x80000123", "logging in", "vendor-defined"),
    (["objects"], "C_GetTokenInfo", 0xE0, "CKR_TOKEN_NOT_PRESENT", "finding the token",
     "insert the token"),
    (["objects"], "C_FindObjectsInit", 0x101, "CKR_USER_NOT_LOGGED_IN", "looking for objects",
     "--pin-env VAR"),
    (["keygen", "aes"], "C_GenerateKey", 0x31, "CKR_DEVICE_MEMORY", "generating a aes key",
     "`tarnel delete`"),
    (["keygen", "rsa:2048"], "C_GenerateKeyPair", 0x70, "CKR_MECHANISM_INVALID",
     "generating a rsa:2048 key", "`tarnel mechanisms`"),
    (["keygen", "ec", "--label", "x"], "C_GenerateKeyPair", 0xD0, "CKR_TEMPLATE_INCOMPLETE",
     "labelled 'x'", "needs more attributes"),
    (["sign", "--key", "x", "--mechanism", "RSA_PKCS", "-i", "data", "-o", "sig"], "C_Sign",
     0x68, "CKR_KEY_FUNCTION_NOT_PERMITTED", "signing 'data' failed", "--usage"),
    (["random", "8", "--format", "hex"], "C_GenerateRandom", 0x121, "CKR_RANDOM_NO_RNG",
     "random bytes failed", "no random number generator"),
    (["init-pin", "--so-pin-env", SO_PIN_VAR], "C_InitPIN", 0xA2, "CKR_PIN_LEN_RANGE",
     "setting the user PIN", "too short or too long"),
    (["set-pin", "--new-pin-env", SO_PIN_VAR], "C_SetPIN", 0x1B8, "CKR_PIN_TOO_WEAK",
     "changing the user PIN", "stronger PIN"),
    (["init-token", "--label", "new", "--so-pin-env", SO_PIN_VAR], "C_InitToken", 0xE2,
     "CKR_TOKEN_WRITE_PROTECTED", "initialising the token in slot 1", "write-protected"),
]


@pytest.mark.parametrize("debug", [False, True])
@pytest.mark.parametrize("argv, function, rv, name, step, hint", REFUSALS)
def test_a_refusal_is_one_line_naming_step_code_and_hint_and_never_the_pin(
        fake, argv, function, rv, name, step, hint, debug):
    provider, run = fake
    one_key(provider)
    provider.rv(function, rv)
    done = run(*LOGGED_IN, *(["--debug"] if debug else []), *argv)
    assert done.code == 1, done
    lines = done.err.splitlines()
    last = lines[-1]
    assert last.startswith("tarnel: ") and step in last and name in last and hint in last, last
    assert function in last
    if debug:
        assert lines[0] == "Traceback (most recent call last):"
    else:
        assert len(lines) == 1
    assert PIN not in done.err + done.text and SO not in done.err + done.text
    assert done.out in (b"", b"CLASS  TYPE  SIZE  LABEL  ID  USAGE\n")


def test_the_pin_given_reached_the_token(fake):
    provider, run = fake
    assert run(*LOGGED_IN, "objects").code == 0
    assert bytes.fromhex(provider.last("C_Login")["pPin"]) == PIN.encode()


def test_a_pin_file_is_read_and_one_newline_stripped_and_others_may_not_read_it(fake, workdir):
    provider, run = fake
    (workdir / "pin").write_text(PIN + "\n")
    (workdir / "pin").chmod(0o600)
    done = run("--slot", "1", "--pin-file", "pin", "objects")
    assert done.code == 0 and done.err == ""
    assert bytes.fromhex(provider.last("C_Login")["pPin"]) == PIN.encode()
    (workdir / "pin").write_text(PIN + "\n\n")
    (workdir / "pin").chmod(0o644)
    done = run("--slot", "1", "--pin-file", "pin", "objects")
    assert done.code == 0 and "can be read by other users: chmod 600 it" in done.err
    assert bytes.fromhex(provider.last("C_Login")["pPin"]) == (PIN + "\n").encode()


@pytest.mark.parametrize("argv, says", [
    (["--pin", PIN, "objects"], "PINs are not taken on the command line"),
    (["--pin=" + PIN, "objects"], "PINs are not taken on the command line"),
    (["objects", "-p", PIN], "PINs are not taken on the command line"),
    (["init-token", "--label", "x", "--so-pin", PIN], "PINs are not taken"),
    (["objects", "--user-pin", PIN], "PINs are not taken"),
    (["objects", "--token-pin", PIN], "unrecognized arguments: --token-pin <hidden>"),
    (["objects", "--passphrase=" + PIN], "unrecognized arguments: --passphrase=<hidden>"),
    (["--pin-env", PIN, "objects"], "not the PIN itself"),
    (["--pin-file", PIN, "objects"], "cannot read the file given with --pin-file"),
    (["--pin-env", "UNSET_PIN_VARIABLE", "objects"], "is not set"),
    (["--pin-env", PIN_VAR, "--pin-file", "pin", "objects"], "not both"),
    (["objects"], "no terminal to ask on: give --pin-env VAR or --pin-file FILE"),
])
def test_bad_usage_exits_2_and_never_repeats_the_pin(fake, argv, says):
    provider, run = fake
    done = run("--slot", "1", "--login", "--debug", *argv)
    assert done.code == 2 and says in done.err, done
    assert PIN not in done.err + done.text


def test_several_matches_and_none_are_told_apart(fake):
    provider, run = fake
    provider.output("C_FindObjects", [5, 6], nth=0)
    several = run(*LOGGED_IN, "sign", "--key", "x", "-i", "data")
    assert several.code == 2 and "2 objects match 'x'" in several.err, several
    none = run(*LOGGED_IN, "sign", "--key", "x", "-i", "data")
    assert none.code == 1 and "no private or secret key matches 'x'" in none.err, none


def test_a_provider_that_misbehaves_is_named_as_such(fake):
    provider, run = fake
    provider.output("C_GetSlotList", [5, 6, 7])
    provider.length("C_GetSlotList", 9, nth=1)  # more than the room it was given
    done = run("slots")
    assert done.code == 1 and "the provider misbehaved: C_GetSlotList" in done.err, done
