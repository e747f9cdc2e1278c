#pragma once
// Large buffers that are written soon after they are made (a received answer
// body, the rows tape): backing them with huge pages cuts the page faults of
// the first touch, which otherwise cost more than writing the bytes, by a
// factor of 512.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace pindra {

inline constexpr size_t kHugePage = size_t{2} << 20;
// From this size on a large buffer is mapped on its own (mapHuge below).
inline constexpr size_t kMapHugeFrom = size_t{1} << 20;

// An address or size rounded down or up to a huge-page boundary.
constexpr uintptr_t hugeFloor(uintptr_t at) { return at & ~uintptr_t{kHugePage - 1}; }
constexpr uintptr_t hugeCeil(uintptr_t at) { return hugeFloor(at + kHugePage - 1); }

inline void preferHugePages(void* data, size_t size) {
    const auto begin = hugeCeil(reinterpret_cast<uintptr_t>(data));
    const auto end = hugeFloor(reinterpret_cast<uintptr_t>(data) + size);
    // Only whole huge pages inside the buffer; a refusal changes nothing.
    // madvise takes the aligned address, which only integer arithmetic gives.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // NOLINT(performance-no-int-to-ptr)
}

// For a buffer from anywhere that is about to be filled whole (an answer
// body of a declared length): its whole huge pages prefer huge pages, and
// the ordinary pages around them, before the first and after the last, are
// made resident in a call each rather than a fault each.
void prepareToFill(void* data, size_t size);

// A mapping of `size` bytes, rounded up to whole huge pages, that starts on
// a huge-page boundary and prefers huge pages; its pages become resident as
// they are first touched. nullptr when mapping fails. unmapHuge takes the
// same size back.
void* mapHuge(size_t size);
void unmapHuge(void* p, size_t size);

// For containers of such buffers: arrays from kMapHugeFrom up are mapped as
// above, smaller ones come from the heap.
template <class T>
struct HugePageAllocator {
    using value_type = T;  // NOLINT(readability-identifier-naming): the allocator interface

    HugePageAllocator() = default;
    template <class U>
    explicit HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n * sizeof(T) < kMapHugeFrom) return std::allocator<T>().allocate(n);
        void* p = mapHuge(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (n * sizeof(T) < kMapHugeFrom) {
            std::allocator<T>().deallocate(p, n);
        } else {
            unmapHuge(p, n * sizeof(T));
        }
    }
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

}  // namespace pindra
