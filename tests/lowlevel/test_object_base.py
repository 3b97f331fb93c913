"""ObjectBase, what tarnel's object classes are made of in C: two references, held
and given back, visible to the cycle collector."""
import gc
import sys
import weakref

import pytest

from tarnel.lowlevel import ObjectBase


class Owner:
    """Stands for a session; may hold what was made from it, closing a cycle."""


class Made(ObjectBase):
    __slots__ = ("extra",)


@pytest.mark.parametrize("handles", [[5, 6, 7], (5, 6, 7), iter([5, 6, 7]), range(5, 8)])
def test_of_handles_makes_one_per_handle_of_any_sequence(handles):
    owner = Owner()
    made = Made.of_handles(owner, handles)
    assert [type(m) for m in made] == [Made] * 3
    assert [(m._owner, m.handle) for m in made] == [(owner, 5), (owner, 6), (owner, 7)]
    assert Made(owner, 9).handle == 9


@pytest.mark.parametrize("call, message", [
    (lambda: Made(Owner()), "expected 2 arguments"),
    (lambda: Made(Owner(), 1, 2), "expected 2 arguments"),
    (lambda: Made(Owner(), handle=1), r"\(owner, handle\) only"),
    (lambda: Made.of_handles(Owner()), r"of_handles\(owner, handles\)"),
    (lambda: Made.of_handles(Owner(), 5), "the handles are a sequence"),
])
def test_wrong_arguments_are_type_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_references_are_given_back_and_cycles_collected():
    owner, handle = Owner(), 10**30  # a handle of its own, to count
    before = sys.getrefcount(owner), sys.getrefcount(handle)
    made = Made.of_handles(owner, [handle] * 100) + [Made(owner, handle)]
    assert sys.getrefcount(owner) == before[0] + 101
    del made
    assert (sys.getrefcount(owner), sys.getrefcount(handle)) == before
    owner.keeps = Made(owner, handle)  # owner -> object -> owner
    owner.keeps.extra = owner
    gone = weakref.ref(owner)
    del owner
    gc.collect()
    assert gone() is None


def test_the_fields_are_read_only():
    made = Made(Owner(), 1)
    with pytest.raises(AttributeError):
        made.handle = 2
    with pytest.raises(AttributeError):
        made._owner = None
