"""The progress bar of long work: on a terminal (a pty) it shows and is wiped at the
end; in a pipe nothing extra is written."""
import os
import pty

import pytest

from clirun import make_keys


@pytest.fixture(scope="module")
def signer(softhsm_lib, token_label):
    make_keys(softhsm_lib, token_label, {"signer": "ec"})


def on_a_terminal(command, *argv):
    """(the result, what the terminal on stderr showed)."""
    leader, follower = pty.openpty()
    try:
        done = command(*argv, stderr=follower)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # nothing more: the other end is closed
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(leader)
    return done, shown.decode()


@pytest.mark.parametrize("argv, what", [
    (["keygen", "aes:128", "--count", "4", "--label", "many"], "generating aes:128 keys"),
    (["sign", "--key", "signer", "-i", "a", "b", "c", "d"], "signing"),
])
def test_long_work_shows_a_bar_on_a_terminal_and_nothing_in_a_pipe(command, signer, workdir,
                                                                   argv, what):
    for name in "abcd":
        (workdir / name).write_bytes(name.encode())
    done, shown = on_a_terminal(command, *argv)
    assert done.code == 0, shown
    assert "\r%s [" % what in shown and "] 4/4" in shown and "] 0/4" in shown
    assert shown.endswith("\r\x1b[K")  # the line is left as it was
    piped = command(*argv)
    assert piped.code == 0 and piped.err == ""
    if argv[0] == "keygen":
        assert done.out.count(b"\nsecret ") == 4 == piped.out.count(b"\nsecret ")


def test_one_piece_of_work_shows_no_bar(command, signer, workdir):
    (workdir / "a").write_bytes(b"a")
    done, shown = on_a_terminal(command, "sign", "--key", "signer", "-i", "a", "-o", "a.sig")
    assert done.code == 0 and shown == ""
