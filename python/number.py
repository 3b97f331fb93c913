"""Big-integer attribute values that keep their exact bytes.

A `number` is an `int` whose bytes form (`bytes(n)`) is what travels to and
from a PKCS#11 provider: moduli, exponents, primes.  Built from bytes it keeps
them exactly, leading zero bytes included, so a value read from a token goes
back unchanged.
"""

__all__ = ["number"]


class number(int):
    """An unsigned big-endian integer that remembers its bytes."""

    def __new__(cls, value: "bytes | bytearray | memoryview | int") -> "number":
        if isinstance(value, int):
            if value < 0:
                raise ValueError("number() takes an int >= 0, not %d" % value)
            raw = int(value).to_bytes(max(1, (value.bit_length() + 7) // 8), "big")
        else:
            try:
                raw = bytes(memoryview(value))
            except TypeError:
                raise TypeError(
                    "number() takes a bytes-like object or an int >= 0, not %s"
                    % type(value).__name__
                ) from None
        self = super().__new__(cls, int.from_bytes(raw, "big"))
        self._bytes = raw
        return self

    def __bytes__(self) -> bytes:
        return self._bytes

    def __repr__(self) -> str:
        return "number(0x%s)" % self._bytes.hex()

    # int's own text stays the decimal value.
    __str__ = int.__repr__

    def __reduce__(self):
        return (number, (self._bytes,))


# Set after the class body: inside it the name would be mangled.
number.__number__inst = True
