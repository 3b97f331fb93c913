/*
 * Replaces a pending UnicodeEncodeError with one whose text shows only the characters that failed
 * to encode, taking its fields from the old exception.
 */
#include "core/text.h"

#include "core/owners.h"

// Needs an exception to be pending on entry.
void ck_redact_text_error() {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return;
    PyObject *type, *value, *traceback;
    // Fetching clears the pending error and hands over its references, so each path below has to
    // leave an error raised again.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
    PyRef encoding(PyObject_GetAttrString(value, "encoding"));
    PyRef text(PyObject_GetAttrString(value, "object"));
    PyRef start(PyObject_GetAttrString(value, "start"));
    PyRef end(PyObject_GetAttrString(value, "end"));
    PyRef reason(PyObject_GetAttrString(value, "reason"));
    Py_ssize_t n = text ? PyUnicode_GetLength(text.get()) : -1;
    Py_ssize_t from = start ? PyLong_AsSsize_t(start.get()) : -1;
    Py_ssize_t to = end ? PyLong_AsSsize_t(end.get()) : -1;
    // Failed lookups and conversions arrive here as null or -1, so one test covers them along with
    // positions outside the text.
    if (!encoding || !reason || n < 0 || from < 0 || to < from || to > n) {
        /* Nothing to keep of it: a plain error that carries no text. */
        PyErr_Clear();
        PyErr_SetString(PyExc_UnicodeEncodeError, "str argument is not valid UTF-8 text");
        return;
    }
    PyRef bad(PyUnicode_Substring(text.get(), from, to));
    PyRef mask(PyUnicode_FromString("*"));
    // The mask keeps the length, so the positions still fit: with n = 6, from = 2 and to = 3, two
    // stars, the bad character and three stars.
    PyRef head(mask ? PySequence_Repeat(mask.get(), from) : nullptr);
    PyRef tail(mask ? PySequence_Repeat(mask.get(), n - to) : nullptr);
    PyRef left(bad && head ? PyUnicode_Concat(head.get(), bad.get()) : nullptr);
    PyRef masked(left && tail ? PyUnicode_Concat(left.get(), tail.get()) : nullptr);
    if (!masked) return; /* out of memory: that error stands */
    PyRef redacted(PyObject_CallFunction(PyExc_UnicodeEncodeError, "OOnnO", encoding.get(),
                                         masked.get(), from, to, reason.get()));
    if (redacted) PyErr_SetObject(PyExc_UnicodeEncodeError, redacted.get());
}
