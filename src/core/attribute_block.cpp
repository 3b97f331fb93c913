/*
 * Lays out, fills and frees one zeroed block holding slots, a head and the provider's records.
 * allocate must succeed before reserve or nest, which index the slots unchecked. Both drop the
 * slot's old value and change only the slot, so publish must follow for the record to show it.
 */
#include "core/attribute_block.h"

#include <cstdint>

namespace {
struct Head {
    CK_ULONG count;
    CK_ULONG reserved; /* keeps the records as aligned as the block */
};
static_assert(sizeof(CkAttributeSlot) % alignof(CK_ATTRIBUTE) == 0 &&
                  sizeof(Head) % alignof(CK_ATTRIBUTE) == 0,
              "the records start aligned");
static_assert(sizeof(CK_DATE) <= CkAttributeSlot::LOCAL_ROOM &&
                  sizeof(CK_ULONG) <= CkAttributeSlot::LOCAL_ROOM,
              "dates and integers fit a slot");
} // namespace

bool CkAttributeBlock::allocate(size_t n) {
    release();
    const size_t per_item = sizeof(CkAttributeSlot) + sizeof(CK_ATTRIBUTE);
    // Divides instead of multiplying so that the test itself cannot wrap. With n == 0 the head
    // alone is allocated, which keeps block_ non-null.
    if (n > (SIZE_MAX - sizeof(Head)) / per_item) return false;
    char *block = (char *)std::calloc(1, sizeof(Head) + n * per_item);
    if (!block) return false;
    Head *head = (Head *)(void *)(block + n * sizeof(CkAttributeSlot));
    head->count = (CK_ULONG)n;
    block_ = block;
    slots_ = (CkAttributeSlot *)(void *)block;
    records_ = (CK_ATTRIBUTE_PTR)(void *)(head + 1);
    count_ = (CK_ULONG)n;
    return true;
}

void CkAttributeBlock::drop(CkAttributeSlot &s) {
    /* A nested block's records live inside its own allocation: never free them apart. */
    if (s.nested) delete s.nested;
    else if (s.data != s.local) std::free(s.data);
    s.nested = nullptr;
    s.data = nullptr;
}

void CkAttributeBlock::release() {
    if (!block_) return;
    for (CK_ULONG i = 0; i < count_; ++i) drop(slots_[i]);
    std::free(block_);
    block_ = nullptr;
    slots_ = nullptr;
    records_ = nullptr;
    count_ = 0;
}

CK_BYTE *CkAttributeBlock::reserve(size_t i, size_t len) {
    CkAttributeSlot &s = slots_[i];
    drop(s);
    // A length of 8 stays in the slot and 9 goes to the heap. The local bytes are cleared because
    // they may hold an earlier value.
    if (len <= CkAttributeSlot::LOCAL_ROOM) {
        std::memset(s.local, 0, sizeof s.local);
        s.data = s.local;
    } else {
        s.data = (CK_BYTE *)std::calloc(1, len);
        if (!s.data) {
            s.room = 0;
            return nullptr;
        }
    }
    s.room = (CK_ULONG)len;
    return s.data;
}

bool CkAttributeBlock::nest(size_t i, CkAttributeBlock *nested) {
    CkAttributeSlot &s = slots_[i];
    drop(s);
    s.room = 0;
    if (!nested) return false;
    s.nested = nested;
    // Takes the array's address now, so `nested` must be allocated already and not reallocated
    // afterwards.
    s.data = (CK_BYTE *)nested->records();
    s.room = nested->count() * (CK_ULONG)sizeof(CK_ATTRIBUTE);
    return true;
}
