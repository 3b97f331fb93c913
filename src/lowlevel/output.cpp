/* Output of variable length while the interpreter lock is released. */
#include "lowlevel/lowlevel.h"

LlOutput::LlOutput(size_t expected) {
    /* The stack's room is zero-filled, so bytes a provider reports but does
     * not write read as zero, never as what an earlier call left there. */
    std::memset(stack_, 0, sizeof stack_);
    if (expected <= STACK_ROOM) return;
    if (expected > (size_t)PY_SSIZE_T_MAX / 2 ||
        !(bytes_ = PyBytes_FromStringAndSize(nullptr, (Py_ssize_t)expected))) {
        PyErr_Clear();
        ll_no_memory("bytes for an output", expected);
        ready_ = false;
        return;
    }
    buffer_ = (CK_BYTE *)PyBytes_AsString(bytes_);
    /* Zeroed like the stack's room: new bytes often reuse the memory of an
     * earlier output, a plaintext perhaps. */
    std::memset(buffer_, 0, expected);
    room_ = (CK_ULONG)expected;
}

LlOutput::~LlOutput() {
    Py_XDECREF(bytes_);
    std::free(heap_);
}

bool LlOutput::grow(CK_ULONG length) {
    if (length > (CK_ULONG)PY_SSIZE_T_MAX / 2) return false;
    CK_BYTE *heap = (CK_BYTE *)std::calloc(1, length);
    if (!heap) return false;
    std::free(heap_);
    heap_ = heap;
    buffer_ = heap;
    room_ = length;
    return true;
}

PyObject *LlOutput::result(LlFunction function) {
    if (length_ > room_)
        return ll_raise_fault(function, "the provider reported %lu bytes for a buffer of %lu",
                              (unsigned long)length_, (unsigned long)room_);
    if (bytes_ && buffer_ == (CK_BYTE *)PyBytes_AsString(bytes_)) {
        if (length_ == room_) {
            PyObject *out = bytes_;
            bytes_ = nullptr;
            return out;
        }
        if (length_ == 0) return PyBytes_FromStringAndSize(nullptr, 0);
        /* Shrunk in place: the bytes are new and ours alone, and their
         * allocation does not depend on the size they report. */
        buffer_[length_] = 0;
        Py_SET_SIZE((PyVarObject *)bytes_, (Py_ssize_t)length_);
        PyObject *out = bytes_;
        bytes_ = nullptr;
        return out;
    }
    return PyBytes_FromStringAndSize((const char *)buffer_, (Py_ssize_t)length_);
}
