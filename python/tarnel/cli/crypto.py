"""The verbs that use keys on data: sign, verify, encrypt, decrypt, and random.

Without --mechanism, the Pythonic layer chooses for the key: SHA-256 (--hash to
change it), PKCS#1 v1.5 for RSA signatures (--pss), DER ECDSA (--format raw for r||s),
EdDSA; RSA-OAEP for RSA encryption (with --hash, SHA-256 by default); AES-GCM with a
random IV in front of the ciphertext for AES keys.  A --mechanism goes to the token as
it is, with the data as it is; a mechanism with a hash of its own
(SHA256_RSA_PKCS_PSS) takes that hash, and the raw ECDSA, DSA and RSA_PKCS take a
digest, made here when --hash is given.
"""
from __future__ import annotations

import os

from tarnel import mech
from tarnel.cli.context import OPTIONAL, PRIVATE_USE, PUBLIC_USE, Verb, constant_name
from tarnel.cli.errors import UsageError, refusal
from tarnel.cli.output import (
    Progress,
    base64_of,
    binary_to_terminal,
    note,
    printable,
    read_input,
    read_small,
    split_head,
    to_json,
    write_output,
    write_text,
)
from tarnel.constants import CKK, CKM, CKR

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable, Iterator
    from typing import Any

    from tarnel.cli.context import Run
    from tarnel.cli.output import Data


def mechanism_value(text: str) -> int:
    """A CKM value by its name ("SHA256_RSA_PKCS", "CKM_ECDSA", pkcs11-tool's
    "SHA256-RSA-PKCS") or number ("0x80000001")."""
    name = text.strip().upper().replace("-", "_").removeprefix("CKM_")
    if name.startswith("0X"):
        try:
            return int(name, 16)
        except ValueError:
            pass
    elif name in CKM:
        return CKM[name]
    raise UsageError("unknown mechanism %r: `tarnel mechanisms` lists the token's" % text)


def _hashes() -> Any:
    from tarnel import _algorithms

    return _algorithms


# ---- signatures ------------------------------------------------------------------------

class Signing:
    """How `sign` and `verify` call the key, from --mechanism, --hash, --pss,
    --prehashed and --format."""

    __slots__ = ("mechanism", "options", "_prepare")

    def __init__(self, args: argparse.Namespace) -> None:
        self._prepare: Callable[[Data], Data] | None = None
        if args.mechanism is None:
            self.mechanism: Any = None
            self.options: dict[str, Any] = {
                "hash": args.hash, "padding": "pss" if args.pss else None,
                "prehashed": args.prehashed, "format": args.format}
            return
        if args.pss:
            raise UsageError("--pss chooses a mechanism: give --pss or --mechanism, not both")
        algorithms = _hashes()
        m = mechanism_value(args.mechanism)
        own = {mm: row.name for row in algorithms.HASHES.values()
               for mm in (row.rsa_pkcs, row.rsa_pss, row.ecdsa, row.dsa, row.hmac)
               if mm is not None}.get(m)
        given = algorithms.hash_of(args.hash).name if args.hash else None
        if own and given and own != given:
            raise UsageError("%s hashes with %s; --hash %s contradicts it" % (
                constant_name("CKM", m), own, args.hash))
        self.options = {"format": args.format}
        pss = {row.rsa_pss for row in algorithms.HASHES.values()}
        if m == CKM.RSA_PKCS_PSS or m in pss:
            # PSS needs its parameter; the raw one names the hash the data is hashed with.
            self.mechanism = mech.RSA_PKCS_PSS(hash=own or given or algorithms.DEFAULT_HASH,
                                               mechanism=m)
            self.options["prehashed"] = args.prehashed
            return
        self.mechanism = m
        if own or not given or args.prehashed:
            return
        if m not in (CKM.ECDSA, CKM.DSA, CKM.RSA_PKCS):
            raise UsageError("--hash does not apply to %s" % constant_name("CKM", m))
        row = algorithms.hash_of(given)
        prefix = row.digest_info if m == CKM.RSA_PKCS else b""
        self._prepare = lambda data: prefix + algorithms.host_digest(row, data)

    def data(self, data: Data) -> Data:
        """What the token is given to sign or verify: the data, or its digest made here."""
        return self._prepare(data) if self._prepare else data


def _inputs(args: argparse.Namespace, suffix: str, output: str | None,
            verb: str) -> list[tuple[str, str | None]]:
    """(input, output or None for stdout) of each input: several inputs write beside
    themselves, or into the folder -o names."""
    inputs = args.input or ["-"]
    if len(inputs) == 1:
        return [(inputs[0], output)]
    if "-" in inputs:
        raise UsageError("stdin (-) can only be the one input")
    if output is not None and not os.path.isdir(output):
        raise UsageError("with several inputs, -o names a folder for the %s files" % verb)
    pairs = [(i, os.path.join(output, os.path.basename(i) + suffix) if output else i + suffix)
             for i in inputs]
    outputs = [o for _, o in pairs]
    if len(set(outputs)) < len(outputs):
        raise UsageError("two inputs have the same name, and their %s files would too" % verb)
    return pairs


def _name(path: str) -> str:
    """A file as messages name it: quoted, so that no character of its name reaches
    the terminal as it is."""
    return "stdin" if path == "-" else repr(path)


def sign(run: Run) -> None:
    """`tarnel sign`: the signature (or MAC) of each input, to -o, stdout or INPUT.sig."""
    a = run.args
    signing = Signing(a)
    pairs = _inputs(a, a.suffix, a.output, "signature")
    if not run.json and pairs[0][1] is None and binary_to_terminal(None):
        raise UsageError("the signature is binary: give -o FILE, or redirect it")
    key = run.key(PRIVATE_USE, "private or secret key")
    results = []
    with Progress(len(pairs), "signing") as progress:
        for source, target in pairs:
            run.step = "reading %s" % _name(source)
            data = signing.data(read_input(source))
            run.step = "signing %s" % _name(source)
            signature = key.sign(data, signing.mechanism, **signing.options)
            if target is not None or not run.json:
                run.step = "writing the signature of %s" % _name(source)
                write_output(target, signature)
            results.append({"input": source, "output": target, "length": len(signature),
                            "signature": base64_of(signature)})
            progress.step()
    if run.json:
        write_text(to_json({"signatures": results}))


def verify(run: Run) -> int:
    """`tarnel verify`: whether each input's signature verifies; exit status 1 when one
    does not."""
    from tarnel.errors import Esignature_invalid

    a = run.args
    signing = Signing(a)
    inputs = a.input or ["-"]
    if a.signature is not None:
        if len(inputs) > 1:
            raise UsageError("--signature names the signature of one input; with several, "
                             "each input's is read from INPUT%s" % a.suffix)
        pairs = [(inputs[0], a.signature)]
    elif "-" in inputs:
        raise UsageError("give the signature of stdin with --signature FILE")
    else:
        pairs = [(i, i + a.suffix) for i in inputs]
    key = run.key(PUBLIC_USE, "public or secret key", OPTIONAL)
    results = []
    with Progress(len(pairs), "verifying") as progress:
        for source, signature_file in pairs:
            run.step = "reading %s" % _name(source)
            signature = read_small(signature_file, "signature")
            data = signing.data(read_input(source))
            run.step = "verifying %s" % _name(source)
            try:
                key.verify(data, signature, signing.mechanism,
                           **signing.options)
                valid = True
            except Esignature_invalid as error:
                valid = False
                if not run.json:
                    note(refusal("verifying %s" % _name(source), error))
            if valid and not run.json:
                write_text("%s: signature OK\n" % printable("-" if source == "-" else source))
            results.append({"input": source, "signature": signature_file, "valid": valid})
            progress.step()
    every = all(r["valid"] for r in results)
    if run.json:
        write_text(to_json({"results": results, "valid": every}))
    return 0 if every else 1


# ---- encryption ------------------------------------------------------------------------

# Mechanisms with an IV or nonce: made at random for each encryption and written in
# front of the ciphertext, where decryption takes it from.
_IVS: dict[int, tuple[int, Callable[[bytes], Any]]] = {
    CKM.AES_GCM: (12, lambda iv: mech.AES_GCM(iv=iv)),
    CKM.AES_CBC_PAD: (16, lambda iv: mech.AES_CBC_PAD(iv=iv)),
    CKM.CHACHA20_POLY1305: (12, lambda iv: mech.CHACHA20_POLY1305(nonce=iv)),
}


def _cipher(args: argparse.Namespace, key: Any) -> tuple[Any, int]:
    """(the mechanism, or a builder taking the IV; the IV's length, 0 for none) of
    --mechanism and --hash for `key`; (None, 0): the key's default."""
    m = mechanism_value(args.mechanism) if args.mechanism else None
    if m is None and key.key_type == CKK.RSA:
        m = CKM.RSA_PKCS_OAEP
    if m == CKM.RSA_PKCS_OAEP:
        return mech.RSA_PKCS_OAEP(hash=args.hash or _hashes().DEFAULT_HASH), 0
    if args.hash:
        raise UsageError("--hash applies to RSA-OAEP only")
    if m in _IVS:
        return _IVS[m][1], _IVS[m][0]
    return m, 0


def _crypt(run: Run, encrypt: bool) -> None:
    a = run.args
    if run.json and a.output is None:
        raise UsageError("with --json, give -o FILE: the output cannot share stdout with the "
                         "JSON")
    if encrypt and binary_to_terminal(a.output):
        raise UsageError("the ciphertext is binary: give -o FILE, or redirect it")
    key = run.key(PUBLIC_USE, "public or secret key", OPTIONAL) if encrypt else \
        run.key(PRIVATE_USE, "private or secret key")
    mechanism, iv_length = _cipher(a, key)
    if isinstance(mechanism, mech.RSA_PKCS_OAEP) and not a.hash:
        refused = ("the token refused RSA-OAEP with SHA-256, the default: some tokens take "
                   "only --hash sha1")
        run.advice = dict.fromkeys((CKR.ARGUMENTS_BAD, CKR.MECHANISM_PARAM_INVALID), refused)
    source = a.input or "-"
    run.step = "reading %s" % _name(source)
    data = read_input(source)
    what = "encrypting" if encrypt else "decrypting"
    run.step = "%s %s" % (what, _name(source))
    out: bytes | Iterator[bytes]
    if encrypt:
        iv = os.urandom(iv_length)
        out = key.encrypt(data, mechanism(iv) if iv_length else mechanism)
        if iv_length:
            out = iv + out if isinstance(out, bytes) else _prefixed(iv, out)
    elif iv_length:
        iv, data = split_head(data, iv_length)
        out = key.decrypt(data, mechanism(iv))
    else:
        out = key.decrypt(data, mechanism)
    length = write_output(a.output, out, binary=encrypt, private=not encrypt)
    if run.json:
        write_text(to_json({"input": source, "output": a.output, "length": length}))


def _prefixed(head: bytes, rest: Iterator[bytes]) -> Iterator[bytes]:
    yield head
    yield from rest


def encrypt(run: Run) -> None:
    """`tarnel encrypt`: the input encrypted, to -o or stdout."""
    _crypt(run, encrypt=True)


def decrypt(run: Run) -> None:
    """`tarnel decrypt`: the input decrypted, to -o (a file its owner only may read) or
    stdout."""
    _crypt(run, encrypt=False)


# ---- random ------------------------------------------------------------------------------

_MOST = (1 << 31) - 1


def random(run: Run) -> None:
    """`tarnel random`: LENGTH bytes of the token's random number generator."""
    a = run.args
    if not 1 <= a.length <= _MOST:
        raise UsageError("LENGTH is a number of bytes from 1 to %d" % _MOST)
    if a.format == "raw" and not run.json and binary_to_terminal(a.output):
        raise UsageError("the random bytes are binary: give --format hex, -o FILE, or "
                         "redirect them")
    session = run.session(login=OPTIONAL)
    run.step = "asking token %r for %d random bytes" % (run.token.label, a.length)
    data = session.random(a.length)
    if run.json:
        write_text(to_json({"length": len(data), "random": base64_of(data)}))
        return
    if a.format == "hex":
        data = data.hex().encode() + b"\n"
    elif a.format == "base64":
        data = base64_of(data).encode() + b"\n"
    write_output(a.output, data, binary=a.format == "raw")


# ---- arguments -------------------------------------------------------------------------

def _key_argument(p: argparse.ArgumentParser, what: str) -> None:
    p.add_argument("--key", required=True, metavar="SELECTOR",
                   help="the %s: label=NAME, id=HEX, or both (label=a,id=01)" % what)
    p.add_argument("--mechanism", metavar="NAME",
                   help="a mechanism of the token (SHA256_RSA_PKCS_PSS, ECDSA, ...) instead "
                        "of the key's default")


def _signature_arguments(p: argparse.ArgumentParser, what: str) -> None:
    _key_argument(p, what)
    p.add_argument("--hash", metavar="HASH",
                   help="sha256 (the default), sha384, sha512, sha224, sha3-256, ..., sha1")
    p.add_argument("--pss", action="store_true",
                   help="RSA-PSS (salt of the hash's length) instead of PKCS#1 v1.5")
    p.add_argument("--prehashed", action="store_true",
                   help="the input is already the digest (of --hash)")
    p.add_argument("--format", choices=("der", "raw"), default="der",
                   help="ECDSA and DSA signatures as DER (the default, what openssl takes) "
                        "or as the token's r||s")
    p.add_argument("-i", "--input", nargs="+", action="extend", metavar="FILE",
                   help="the data (default: stdin); several files are each %s" % (
                       "signed" if what.startswith("private") else "verified"))
    p.add_argument("--suffix", default=".sig",
                   help="with several inputs, the signature of INPUT is INPUT plus this "
                        "(default .sig)")


def _sign_arguments(p: argparse.ArgumentParser) -> None:
    _signature_arguments(p, "private or secret key")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="where the signature goes (default: stdout); with several inputs, "
                        "a folder (default: beside each input)")


def _verify_arguments(p: argparse.ArgumentParser) -> None:
    _signature_arguments(p, "public or secret key")
    p.add_argument("-s", "--signature", metavar="FILE",
                   help="the signature (default: INPUT.sig)")


def _crypt_arguments(p: argparse.ArgumentParser, what: str) -> None:
    _key_argument(p, what)
    p.add_argument("--hash", metavar="HASH",
                   help="the hash of RSA-OAEP (default sha256; some tokens take only sha1)")
    p.add_argument("-i", "--input", metavar="FILE", help="the data (default: stdin)")
    p.add_argument("-o", "--output", metavar="FILE", help="the result (default: stdout)")


def _random_arguments(p: argparse.ArgumentParser) -> None:
    p.add_argument("length", type=int, metavar="LENGTH", help="how many bytes")
    p.add_argument("--format", choices=("raw", "hex", "base64"), default="raw",
                   help="the bytes as they are (the default), or as a line of hex or base64")
    p.add_argument("-o", "--output", metavar="FILE", help="where they go (default: stdout)")


VERBS = (
    Verb("sign", "sign files or stdin with a private key (or MAC with a secret key)", sign,
         _sign_arguments,
         example="tarnel -t demo --pin-file ~/.pin sign --key label=signer -i a.pdf -o a.pdf.sig\n"
                 "  tarnel -t demo sign --key id=01 --pss --hash sha384 < data > data.sig\n"
                 "  tarnel -t demo sign --key label=signer -i *.tar.gz    # each to FILE.sig",
         schema='{"signatures": [{"input": "a.pdf", "output": "a.pdf.sig" or null (stdout), '
                '"length": 71, "signature": BASE64}]}',
         details="Without --mechanism: SHA-256 and the key's scheme (PKCS#1 v1.5 or --pss "
                 "for RSA, DER ECDSA, EdDSA, HMAC or CMAC), hashed by the token where it "
                 "can, else on this host."),
    Verb("verify", "verify signatures of files or stdin", verify, _verify_arguments,
         example="tarnel -t demo verify --key label=signer -i a.pdf -s a.pdf.sig\n"
                 "  tarnel -t demo verify --key label=signer -i *.tar.gz  # each FILE.sig",
         schema='{"results": [{"input", "signature", "valid": true}], "valid": true}; the '
                'exit status is 1 when a signature does not verify',
         details="The options are sign's, and must match what was signed with."),
    Verb("encrypt", "encrypt a file or stdin", encrypt,
         lambda p: _crypt_arguments(p, "public or secret key"),
         example="tarnel -t demo encrypt --key label=box -i notes.txt -o notes.enc\n"
                 "  tarnel -t demo encrypt --key label=rsa --hash sha1 < key.bin > key.enc",
         schema='{"input", "output", "length"} (--json needs -o)',
         details="Without --mechanism: RSA-OAEP (--hash, SHA-256 by default) for RSA keys, "
                 "AES-GCM for AES keys.  AES_GCM, AES_CBC_PAD and CHACHA20_POLY1305 get a "
                 "random IV, written in front of the ciphertext for decrypt to read."),
    Verb("decrypt", "decrypt a file or stdin", decrypt,
         lambda p: _crypt_arguments(p, "private or secret key"),
         example="tarnel -t demo decrypt --key label=box -i notes.enc -o notes.txt",
         schema='{"input", "output", "length"} (--json needs -o)',
         details="The options are encrypt's.  A plaintext file is made readable by its "
                 "owner only."),
    Verb("random", "random bytes from the token's generator", random, _random_arguments,
         example="tarnel -t demo random 32 --format hex",
         schema='{"length": 32, "random": BASE64}'),
)
