"""What the Pythonic layer shows of its objects: the repr of every kind of object a
user meets (library, slots, tokens, sessions, searches, pools, objects and keys of
every class, information records, message boxes, cryptography interop keys) names the
object, never an attribute value that is key material or data, even when the token
hands such values over."""
import sys

from cryptography.hazmat.primitives.asymmetric import ec

import tarnel
import tarnelcalls
from tarnel import CKA, CKK, CKO, mech

SECRET = tarnelcalls.SECRET


def ulong(v):
    return v.to_bytes(tarnelcalls.ULONG, sys.byteorder)


def shown(obj):
    text = repr(obj) + str(obj)
    return SECRET.decode() in text or SECRET.hex() in text or repr(SECRET)[2:-1] in text


def test_no_repr_shows_key_material_or_data(tarnel_world):
    w = tarnel_world
    w.fake.reset()
    for attribute in (CKA.VALUE, CKA.PRIVATE_EXPONENT, CKA.PRIME_1, CKA.COEFFICIENT,
                      CKA.APPLICATION):
        w.fake.attribute(attribute, SECRET)
    tarnelcalls.ec_key(w)
    w.fake.attribute(CKA.VALUE, SECRET)
    w.fake.output("FindObjects", [5, 6])
    s = w.session
    objects = [w.lib, w.lib.slots()[0], w.token, s, w.lib.info, w.token.info, s.info,
               w.token.mechanism_info(tarnel.CKM.ECDSA), s.find(CKO.DATA)]
    for cls in (tarnel.Data, tarnel.Certificate, tarnel.SecretKey, tarnel.PrivateKey,
                tarnel.PublicKey, tarnel.Object):
        objects.append(cls(s, 5))
    private = tarnel.PrivateKey(s, 5)
    objects.append(private.to_cryptography())
    assert isinstance(objects[-1], ec.EllipticCurvePrivateKey)
    w.fake.attribute(CKA.KEY_TYPE, ulong(CKK.AES))
    key = tarnel.SecretKey(s, 6)
    with key.encrypt_messages() as box:
        objects.append(box)
    with w.token.pool(size=1) as pool:
        objects.append(pool)
    gcm = mech.AES_GCM(iv=SECRET[:12], aad=SECRET)
    objects.append(gcm)  # the IV and AAD are no secrets: shown, as the object's own fields
    for obj in objects[:-1]:
        assert not shown(obj), repr(obj)
