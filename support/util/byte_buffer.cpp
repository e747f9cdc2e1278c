#include "util/byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/huge_pages.h"

namespace pindra {

namespace {

// A large buffer is filled right after it is made, and touching fresh memory
// one 4 KiB page at a time costs a fault per page, which can cost more than
// the read that fills it. So it is mapped on huge pages (mapHuge), and all
// its pages are made resident in one call. Both are advice: a kernel without
// them leaves an ordinary buffer. nullptr when mapping fails.
char* mapResident(size_t n, detail::ByteBufferRelease& release) {
    void* start = mapHuge(n);
    if (start == nullptr) return nullptr;
#ifdef MADV_POPULATE_WRITE
    ::madvise(start, n, MADV_POPULATE_WRITE);
#endif
    release.mapping = start;
    release.mapped = n;
    return static_cast<char*>(start);
}

}  // namespace

void detail::ByteBufferRelease::operator()(char* p) const {
    if (mapping != nullptr) {
        unmapHuge(mapping, mapped);
    } else {
        delete[] p;
    }
}

void ByteBuffer::reserve(size_t n) {
    if (n <= capacity_) return;
    detail::ByteBufferRelease release;
    char* bigger = n >= kMapHugeFrom ? mapResident(n, release) : nullptr;
    if (bigger == nullptr) bigger = new char[n];
    if (size_ > 0) std::memcpy(bigger, data_.get(), size_);
    data_ = std::unique_ptr<char[], detail::ByteBufferRelease>(bigger, release);
    capacity_ = n;
}

char* ByteBuffer::extend(size_t n) {
    if (size_ + n > capacity_) reserve(std::max(size_ + n, capacity_ + capacity_ / 2));
    char* at = data_.get() + size_;
    size_ += n;
    return at;
}

void ByteBuffer::append(std::string_view s) {
    if (!s.empty()) std::memcpy(extend(s.size()), s.data(), s.size());
}

}  // namespace pindra
