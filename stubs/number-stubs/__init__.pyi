"""Type information for number: big-integer attribute values that keep their bytes."""
from typing import Union

__all__ = ["number"]

class number(int):
    __number__inst: bool
    def __new__(cls, value: Union[bytes, bytearray, memoryview, int], /) -> "number": ...
    def __bytes__(self) -> bytes: ...
