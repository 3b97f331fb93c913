/* Text that may be a secret: a str that is not valid UTF-8 fails with a
 * UnicodeEncodeError carrying the whole text (a PIN, a plaintext) in its
 * `object`, and so in its repr and in a debugger's view of it. */
#ifndef CORE_TEXT_H
#define CORE_TEXT_H

#include "core/python.h"

/* Keeps the pending UnicodeEncodeError, its message and its positions, with
 * every other character of the text masked.  Any other error is left alone. */
void ck_redact_text_error();

/* PyArg_ParseTuple for formats with byte inputs ("s*"): the parser's own
 * errors in its own order, with the text of a failed UTF-8 encoding masked. */
template <typename... A>
inline bool ck_parse_bytes(PyObject *args, const char *format, A... targets) {
    if (PyArg_ParseTuple(args, format, targets...)) return true;
    ck_redact_text_error();
    return false;
}

#endif /* CORE_TEXT_H */
