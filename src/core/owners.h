/* Small owners of what a call into a provider allocates: references, byte
 * views of the caller's objects, zero-filled blocks and interned names.  Each
 * releases what it holds in its destructor, so a function that returns early
 * on any path frees everything by construction.  None can be copied: two
 * owners of one thing would release it twice. */
#ifndef CORE_OWNERS_H
#define CORE_OWNERS_H

#include "core/python.h"

#include <cstdlib>
#include <cstring>

#include "cryptoki/cryptoki.h"
#include "cryptoki/constants.h"

/* An owned reference. */
class PyRef {
  public:
    PyRef() = default;
    explicit PyRef(PyObject *p) : p_(p) {}
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    PyRef(PyRef &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~PyRef() { Py_XDECREF(p_); }
    PyObject *get() const { return p_; }
    PyObject *release() {
        PyObject *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(PyObject *p = nullptr) {
        PyObject *old = p_;
        p_ = p;
        Py_XDECREF(old);
    }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    PyObject *p_ = nullptr;
};

/* Stores a new reference in a long-lived slot and releases what it held; the
 * slot is consistent before the release runs any code. */
inline void ck_replace(PyObject *&slot, PyObject *value) {
    PyObject *old = slot;
    slot = value;
    Py_XDECREF(old);
}

/* Zeroes a buffer in a way the compiler may not drop: it may have held a
 * PIN, a password or key material. */
inline void ck_wipe(void *p, size_t n) {
    static void *(*const volatile wipe)(void *, int, size_t) = std::memset;
    if (p && n) wipe(p, 0, n);
}

/* A byte input parsed with "s*" or taken with PyObject_GetBuffer: the
 * provider gets the object's own bytes in place.  An omitted optional
 * argument stays a null pointer with length 0.  `wipe`: the bytes are a
 * copy of ours (a PIN given as str, encoded) and are zeroed before they go. */
struct CkBytes {
    Py_buffer view{};
    bool wipe = false;
    CkBytes() {
        view.buf = nullptr;
        view.obj = nullptr;
        view.len = 0;
    }
    CkBytes(const CkBytes &) = delete;
    CkBytes &operator=(const CkBytes &) = delete;
    ~CkBytes() {
        if (wipe) ck_wipe(view.buf, (size_t)view.len);
        if (view.obj) PyBuffer_Release(&view);
    }
    CK_BYTE_PTR ptr() { return (CK_BYTE_PTR)view.buf; }
    CK_ULONG len() const { return (CK_ULONG)view.len; }
    Py_buffer *arg() { return &view; }
};

/* A zero-filled calloc block, never shorter than one element so a provider
 * that reported 0 still gets a real buffer.  data() is null when the
 * allocation failed. */
template <typename T = CK_BYTE>
class CkBlock {
  public:
    CkBlock() = default;
    explicit CkBlock(size_t count) { allocate(count); }
    CkBlock(const CkBlock &) = delete;
    CkBlock &operator=(const CkBlock &) = delete;
    ~CkBlock() { std::free(p_); }
    bool allocate(size_t count) {
        std::free(p_);
        p_ = (T *)std::calloc(count ? count : 1, sizeof(T));
        return p_ != nullptr;
    }
    T *data() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    T *p_ = nullptr;
};

/* An interned str made on first use and kept for the life of the process.
 * The interpreter's type-attribute cache keeps the name it was asked with,
 * so a new string per lookup would park one there every time.  A failed
 * attempt leaves it unset: the next use tries again. */
class CkName {
  public:
    constexpr explicit CkName(const char *text) : text_(text) {}
    CkName(const CkName &) = delete;
    CkName &operator=(const CkName &) = delete;
    /* Borrowed; null with the exception set when it cannot be made. */
    PyObject *get() {
        if (!object_) object_ = PyUnicode_InternFromString(text_);
        return object_;
    }

  private:
    const char *text_;
    PyObject *object_ = nullptr;
};

/* A 32-byte text field of the standard (a token label): a shorter text is
 * padded with blanks, a longer one goes as it is.  Keeps the bytes object
 * whose text it is. */
class CkPaddedText {
  public:
    CkPaddedText() = default;
    CkPaddedText(const CkPaddedText &) = delete;
    CkPaddedText &operator=(const CkPaddedText &) = delete;
    ~CkPaddedText() { Py_XDECREF(bytes_); }
    /* Takes a new reference to bytes without a zero byte. */
    void set(PyObject *bytes) {
        ck_replace(bytes_, bytes);
        Py_ssize_t n = PyBytes_Size(bytes);
        std::memset(padded_, ' ', sizeof padded_);
        if (n < (Py_ssize_t)sizeof padded_) std::memcpy(padded_, PyBytes_AsString(bytes), (size_t)n);
    }
    const unsigned char *data() const {
        if (PyBytes_Size(bytes_) < (Py_ssize_t)sizeof padded_) return padded_;
        return (const unsigned char *)PyBytes_AsString(bytes_);
    }

  private:
    unsigned char padded_[32];
    PyObject *bytes_ = nullptr;
};

#endif /* CORE_OWNERS_H */
