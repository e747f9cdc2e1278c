#pragma once
// Large buffers that are written in full right away (a received answer body):
// backing them with huge pages cuts the page faults of the first touch, which
// otherwise cost more than copying the bytes, by a factor of 512.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace pindra {

inline void preferHugePages(void* data, size_t size) {
    constexpr uintptr_t kHuge = 2u << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHuge - 1);
    // Only whole huge pages inside the buffer; a refusal changes nothing.
    // madvise takes the aligned address, which only integer arithmetic gives.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace pindra
