// Large buffers on huge pages: mapped aligned, every byte of the rounded size
// usable, containers on the allocator behave as on the heap at every size,
// and a buffer from anywhere has the ordinary pages before its first huge
// page made resident, and nothing outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

#include "util/huge_pages.h"

namespace pindra {
namespace {

TEST(MapHuge, StartsOnAHugePageAndHoldsWholeHugePages) {
    for (size_t size : {size_t{1}, kHugePage - 1, kHugePage, kHugePage + 1, 3 * kHugePage + 4096}) {
        void* p = mapHuge(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u) << size;
        const size_t whole = (size + kHugePage - 1) / kHugePage * kHugePage;
        auto* bytes = static_cast<unsigned char*>(p);
        for (size_t i = 0; i < whole; i += 4096) bytes[i] = static_cast<unsigned char>(i / 4096);
        bytes[whole - 1] = 0xAB;
        for (size_t i = 0; i + 1 < whole; i += 4096) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i / 4096));
        EXPECT_EQ(bytes[whole - 1], 0xAB);
        unmapHuge(p, size);
    }
}

TEST(HugePageAllocator, VectorsOnBothSidesOfTheMappingSize) {
    constexpr size_t kMapped = kMapHugeFrom / sizeof(uint64_t);
    for (size_t n : {size_t{0}, size_t{10}, kMapped - 1, kMapped, 5 * kMapped + 3}) {
        std::vector<uint64_t, HugePageAllocator<uint64_t>> v;
        v.reserve(n);
        for (size_t i = 0; i < n; ++i) v.push_back(i * 7);
        v.push_back(1);  // past the room reserved: moved to a larger array
        std::vector<uint64_t> want(n);
        for (size_t i = 0; i < n; ++i) want[i] = i * 7;
        want.push_back(1);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), want.begin(), want.end())) << n;
    }
}

// Whether each 4 KiB page from p on (n pages) is resident.
std::vector<bool> resident(const char* p, size_t n) {
    std::vector<unsigned char> v(n);
    if (::mincore(const_cast<char*>(p), n * 4096, v.data()) != 0) return {};
    std::vector<bool> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = (v[i] & 1) != 0;
    return out;
}

// A fresh mapping of n bytes on ordinary pages only, so that what becomes
// resident shows page by page whatever the system's huge-page setting.
char* ordinaryPages(size_t n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, n, MADV_NOHUGEPAGE);
    return static_cast<char*>(p);
}

TEST(PreferHugePages, MakesTheHeadResidentAndNothingOutsideTheBuffer) {
    constexpr size_t kPages = kHugePage / 4096;
    constexpr size_t kHeadPages = 101;
    // Buffers that start 12 bytes into the page 101 pages before a huge-page
    // boundary: the first two reach past it, the last ends in its 11th page.
    struct Case {
        size_t size;
        size_t residentPages;  // from the page holding the start
    };
    for (const Case c : {Case{3 * kHugePage / 2, kHeadPages}, Case{kHugePage, kHeadPages}, Case{4096 * 10, 11}}) {
        char* region = ordinaryPages(3 * kHugePage);
        ASSERT_NE(region, nullptr);
        const size_t skip = (kHugePage - reinterpret_cast<uintptr_t>(region) % kHugePage) % kHugePage;
        char* aligned = region + skip;
        char* page = aligned + kHugePage - kHeadPages * 4096;
        if (::madvise(region + 3 * kHugePage - 4096, 4096, MADV_POPULATE_WRITE) != 0) {  // past the pages looked at
            ::munmap(region, 3 * kHugePage);
            GTEST_SKIP() << "this kernel cannot make pages resident on request";
        }
        preferHugePages(page + 12, c.size);
        const std::vector<bool> got = resident(aligned, 2 * kPages);
        ASSERT_EQ(got.size(), 2 * kPages);
        const size_t first = kPages - kHeadPages;
        for (size_t i = 0; i < 2 * kPages; ++i) {
            ASSERT_EQ(got[i], i >= first && i < first + c.residentPages) << "size " << c.size << ", page " << i;
        }
        ::munmap(region, 3 * kHugePage);
    }
}

}  // namespace
}  // namespace pindra
