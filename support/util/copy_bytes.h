#pragma once
// Copies of a few bytes, which rendering makes one per cell or escape: a
// call to memcpy for each costs more than the copy.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pindra {

// The n bytes (from sizeof(Word) to twice that) as two words that overlap.
template <class Word>
inline void copyEnds(char* dst, const char* src, size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, src, sizeof head);
    std::memcpy(&tail, src + n - sizeof tail, sizeof tail);
    std::memcpy(dst, &head, sizeof head);
    std::memcpy(dst + n - sizeof tail, &tail, sizeof tail);
}

// Copies exactly n bytes, as memcpy does; up to 16 without a call.
inline void copyBytes(char* dst, const char* src, size_t n) {
    if (n >= 8 && n <= 16) {
        copyEnds<uint64_t>(dst, src, n);
    } else if (n >= 4 && n < 8) {
        copyEnds<uint32_t>(dst, src, n);
    } else if (n < 4) {
        for (size_t k = 0; k < n; ++k) dst[k] = src[k];
    } else {
        std::memcpy(dst, src, n);
    }
}

}  // namespace pindra
