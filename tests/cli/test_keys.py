"""keygen, objects and delete against SoftHSM2; the public halves of new pairs are
checked by `cryptography` after export."""
import pytest
from cryptography.hazmat.primitives.asymmetric import ec, ed448, ed25519, rsa
from cryptography.hazmat.primitives.serialization import load_pem_public_key

OBJECT_KEYS = {"class", "label", "id", "key_type", "key_size", "curve", "usage", "sensitive",
               "extractable", "certificate_type"}


def made(result):
    keys = result.json()["keys"]
    assert all(set(k) == OBJECT_KEYS for k in keys)
    return keys


@pytest.mark.parametrize("spec, key_type, size, curve, theirs", [
    ("rsa:2048", "CKK_RSA", 2048, None, rsa.RSAPublicKey),
    ("ec", "CKK_EC", 256, "P-256", ec.EllipticCurvePublicKey),
    ("ec:P-384", "CKK_EC", 384, "P-384", ec.EllipticCurvePublicKey),
    ("ec:secp256k1", "CKK_EC", 256, "secp256k1", ec.EllipticCurvePublicKey),
    ("ed25519", "CKK_EC_EDWARDS", 255, "Ed25519", ed25519.Ed25519PublicKey),
    ("ed448", "CKK_EC_EDWARDS", 448, "Ed448", ed448.Ed448PublicKey),
])
def test_keygen_makes_pairs_whose_public_half_cryptography_reads(tarnel, spec, key_type, size,
                                                                 curve, theirs):
    label = "pair-" + spec.replace(":", "-")
    private, public = made(tarnel("keygen", spec, "--label", label, "--json"))
    assert (private["class"], public["class"]) == ("CKO_PRIVATE_KEY", "CKO_PUBLIC_KEY")
    for key in (private, public):
        assert (key["label"], key["key_type"], key["key_size"], key["curve"]) == \
            (label, key_type, size, curve)
    assert private["id"] == public["id"] and len(private["id"]) == 32  # 16 random bytes
    assert private["sensitive"] is True and private["extractable"] is False
    exported = tarnel("export", "--key", "label=" + label)
    key = load_pem_public_key(exported.out)
    assert isinstance(key, theirs)
    if isinstance(key, rsa.RSAPublicKey):
        assert key.key_size == size
    elif isinstance(key, ec.EllipticCurvePublicKey):
        assert key.curve.key_size == size


@pytest.mark.parametrize("spec, key_type, size, usage", [
    ("aes", "CKK_AES", 256, ["encrypt", "decrypt", "wrap", "unwrap"]),
    ("aes:128", "CKK_AES", 128, ["encrypt", "decrypt", "wrap", "unwrap"]),
    ("generic:384", "CKK_GENERIC_SECRET", 384, ["sign", "verify", "derive"]),
])
def test_keygen_makes_secret_keys(tarnel, spec, key_type, size, usage):
    (key,) = made(tarnel("keygen", spec, "--label", "secret-" + spec, "--json"))
    assert (key["class"], key["key_type"], key["key_size"]) == ("CKO_SECRET_KEY", key_type, size)
    assert key["usage"] == usage and key["sensitive"] and not key["extractable"]
    assert len(key["id"]) == 32


def test_usage_and_id_are_what_is_asked(tarnel):
    private, public = made(tarnel("keygen", "rsa:2048", "--label", "narrow", "--id", "0A:1b",
                                  "--usage", "sign", "--json"))
    assert private["id"] == public["id"] == "0a1b"
    assert (private["usage"], public["usage"]) == (["sign"], ["verify"])
    (mac,) = made(tarnel("keygen", "generic", "--usage", "sign", "--usage", "verify", "--json"))
    assert mac["usage"] == ["sign", "verify"]


def test_count_makes_numbered_keys_each_with_its_own_id(tarnel):
    keys = made(tarnel("keygen", "aes:128", "--label", "batch", "--count", "3", "--json"))
    assert [k["label"] for k in keys] == ["batch-1", "batch-2", "batch-3"]
    assert len({k["id"] for k in keys}) == 3
    assert tarnel("keygen", "aes:128", "--count", "2", "--id", "01").code == 2


@pytest.mark.parametrize("spec, says", [
    ("dsa:2048", "unknown key spec"),
    ("rsa:big", "takes a number of bits"),
    ("ed25519:255", "no size to give"),
    ("ec:P-999", "unknown curve"),
    ("aes:100", "AES keys have 128 or 192 or 256 bits"),
])
def test_keygen_refuses_what_it_cannot_make_before_calling_the_token(tarnel, spec, says):
    done = tarnel("keygen", spec)
    assert done.code == 2 and says in done.err, done


def test_keygen_refuses_a_usage_the_key_cannot_have(tarnel):
    done = tarnel("keygen", "ec", "--usage", "encrypt")
    assert done.code == 2 and "cannot encrypt" in done.err
    assert tarnel("keygen", "ec", "--usage", "fly").code == 2


def test_objects_shows_private_objects_only_after_logging_in(tarnel):
    tarnel("keygen", "ec", "--label", "listed", "--id", "c0ffee")
    public = tarnel("objects", "--key", "label=listed", "--json", login=False).json()
    assert public["logged_in"] is False
    assert [o["class"] for o in public["objects"]] == ["CKO_PUBLIC_KEY"]
    both = tarnel("objects", "--key", "id=c0ffee", "--json").json()
    assert both["logged_in"] is True
    assert [o["class"] for o in both["objects"]] == ["CKO_PRIVATE_KEY", "CKO_PUBLIC_KEY"]
    only = tarnel("objects", "--type", "private", "--key", "label=listed,id=c0ffee", "--json")
    assert [o["class"] for o in only.json()["objects"]] == ["CKO_PRIVATE_KEY"]
    rows = tarnel("objects", "--key", "listed").text.splitlines()
    assert rows[0].split() == ["CLASS", "TYPE", "SIZE", "LABEL", "ID", "USAGE"]
    assert rows[1].split() == ["private", "EC", "P-256", "256", "listed", "c0ffee",
                               "sign,derive"]


def test_labels_are_shown_without_their_control_characters(tarnel):
    tarnel("keygen", "aes:128", "--label", "evil\x1b[2J\nlabel", "--id", "e1")
    shown = tarnel("objects", "--key", "id=e1").text
    assert "\x1b" not in shown and "evil\\x1b[2J\\x0alabel" in shown
    assert tarnel("objects", "--key", "id=e1", "--json").json()["objects"][0]["label"] == \
        "evil\x1b[2J\nlabel"  # JSON escapes them itself


def test_delete_removes_one_object_and_several_only_with_all(tarnel):
    tarnel("keygen", "ec", "--label", "doomed", "--id", "dd")
    several = tarnel("delete", "--key", "label=doomed")
    assert several.code == 2 and "2 objects match" in several.err and "--all" in several.err
    one = tarnel("delete", "--key", "id=dd", "--type", "public", "--json")
    assert [o["class"] for o in one.json()["deleted"]] == ["CKO_PUBLIC_KEY"]
    assert [o["class"] for o in tarnel("objects", "--key", "id=dd", "--json").json()["objects"]] \
        == ["CKO_PRIVATE_KEY"]
    tarnel("keygen", "aes:128", "--label", "doomed", "--id", "dd")
    every = tarnel("delete", "--key", "label=doomed,id=dd", "--all", "--json").json()["deleted"]
    assert sorted(o["class"] for o in every) == ["CKO_PRIVATE_KEY", "CKO_SECRET_KEY"]
    assert tarnel("objects", "--key", "id=dd", "--json").json()["objects"] == []
    gone = tarnel("delete", "--key", "id=dd")
    assert gone.code == 1 and "no object matches" in gone.err
