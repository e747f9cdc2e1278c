#include "util/huge_pages.h"

#include <unistd.h>

namespace pindra {

void* mapHuge(size_t size) {
    // One huge page more than needed, to have room to align the start; what
    // lies around the aligned part is given back at once.
    const size_t length = hugeCeil(size);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(raw);
    const size_t head = hugeCeil(at) - at;
    char* start = static_cast<char*>(raw) + head;
    if (head > 0) ::munmap(raw, head);
    if (kHugePage - head > 0) ::munmap(start + length, kHugePage - head);
    preferHugePages(start, size);
    return start;
}

void unmapHuge(void* p, size_t size) { ::munmap(p, hugeCeil(size)); }

void prepareToFill(void* data, size_t size) {
    preferHugePages(data, size);
#ifdef MADV_POPULATE_WRITE
    // Advice as well: a kernel without it leaves the faults.
    static const auto kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto populate = [](uintptr_t from, uintptr_t to) {
        from &= ~(kPage - 1);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // NOLINT(performance-no-int-to-ptr)
    };
    const auto at = reinterpret_cast<uintptr_t>(data);
    const auto begin = hugeCeil(at);
    const auto end = hugeFloor(at + size);
    if (end > begin) {
        populate(at, begin);
        populate(end, at + size);
    } else {
        populate(at, at + size);  // no whole huge page inside
    }
#endif
}

}  // namespace pindra
