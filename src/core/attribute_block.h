/* An attribute array whose value buffers it owns, and which trusts only its
 * own bookkeeping.
 *
 * One block: [slot x n][head][CK_ATTRIBUTE x n].  The provider sees only the
 * records; the slots are our own account of what was sent (type, buffer,
 * room).  Reading back and freeing go by the slots, so a provider that
 * rewrites a record's type or pValue can make us neither free a foreign
 * pointer nor read past a buffer, and a read can tell a provider that
 * reports more bytes than it was given.  Values of up to 8 bytes (flags,
 * integers, dates, short strings) live in the slot itself: an all-integer
 * template costs one allocation.  A slot may own a nested block (attribute
 * arrays inside attributes), released with it. */
#ifndef CORE_ATTRIBUTE_BLOCK_H
#define CORE_ATTRIBUTE_BLOCK_H

#include "core/owners.h"

#include <cstddef>

class CkAttributeBlock;

struct CkAttributeSlot {
    static constexpr size_t LOCAL_ROOM = 8;
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG room;
    CK_BYTE *data;              /* null, `local`, or a buffer of its own */
    CkAttributeBlock *nested;   /* owned, or null */
    alignas(CK_ULONG) CK_BYTE local[LOCAL_ROOM];
};

class CkAttributeBlock {
  public:
    CkAttributeBlock() = default;
    CkAttributeBlock(const CkAttributeBlock &) = delete;
    CkAttributeBlock &operator=(const CkAttributeBlock &) = delete;
    ~CkAttributeBlock() { release(); }

    /* n zero-filled slots and records; false when that cannot be had.  Even
     * n == 0 gives a real (non-null) array. */
    bool allocate(size_t n);
    /* Everything it holds goes, nested blocks included. */
    void release();

    bool allocated() const { return block_ != nullptr; }
    /* What the provider is given: null when nothing was allocated. */
    CK_ATTRIBUTE_PTR records() const { return records_; }
    CK_ULONG count() const { return count_; }
    CkAttributeSlot &slot(size_t i) const { return slots_[i]; }

    /* A zero-filled buffer of `len` bytes for slot i (in the slot itself when
     * it fits), recorded as its room; null when it cannot be allocated. */
    CK_BYTE *reserve(size_t i, size_t len);
    /* No buffer at all: a length query for slot i. */
    void no_buffer(size_t i) {
        drop(slots_[i]);
        slots_[i].data = nullptr;
        slots_[i].room = 0;
    }
    /* Slot i's value becomes the records of `nested` (an attribute array),
     * which the slot owns from here on, also when it is null (false then). */
    bool nest(size_t i, CkAttributeBlock *nested);
    /* Copies slot i's type, buffer and room into record i. */
    void publish(size_t i) {
        CkAttributeSlot &s = slots_[i];
        records_[i].type = s.type;
        records_[i].pValue = s.data;
        records_[i].ulValueLen = s.room;
    }

  private:
    /* Frees what slot i holds: its own buffer or its nested block. */
    static void drop(CkAttributeSlot &s);
    void *block_ = nullptr;
    CkAttributeSlot *slots_ = nullptr;
    CK_ATTRIBUTE_PTR records_ = nullptr;
    CK_ULONG count_ = 0;
};

#endif /* CORE_ATTRIBUTE_BLOCK_H */
