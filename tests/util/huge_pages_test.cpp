// Large buffers on huge pages: mapped aligned, every byte of the rounded size
// usable, containers on the allocator behave as on the heap at every size,
// and a buffer from anywhere about to be filled has its ordinary pages made
// resident, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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

TEST(PrepareToFill, MakesTheOrdinaryPagesResidentAndNothingElse) {
    if (::sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "the cases below count pages of 4 KiB";
    constexpr size_t kPages = kHugePage / 4096;
    constexpr size_t kHeadPages = 101;
    // Buffers that start 12 bytes into the page 101 pages before a huge-page
    // boundary: one reaching 37 pages and 5 bytes past the next boundary,
    // one holding no whole huge page, one ending in its 11th page. Pages
    // counted from the huge page before the first boundary.
    struct Case {
        size_t size;
        std::vector<std::pair<size_t, size_t>> resident;  // [from, to) pages
    };
    const size_t first = kPages - kHeadPages;
    const Case cases[] = {
        {kHeadPages * 4096 - 12 + kHugePage + 37 * 4096 + 5, {{first, kPages}, {2 * kPages, 2 * kPages + 38}}},
        {kHugePage, {{first, first + kPages + 1}}},
        {4096 * 10, {{first, first + 11}}},
    };
    for (const Case& c : cases) {
        char* region = ordinaryPages(4 * kHugePage);
        ASSERT_NE(region, nullptr);
        const size_t skip = (kHugePage - reinterpret_cast<uintptr_t>(region) % kHugePage) % kHugePage;
        char* aligned = region + skip;
        if (::madvise(region + 4 * kHugePage - 4096, 4096, MADV_POPULATE_WRITE) != 0) {  // past the pages looked at
            ::munmap(region, 4 * kHugePage);
            GTEST_SKIP() << "this kernel cannot make pages resident on request";
        }
        prepareToFill(aligned + first * 4096 + 12, c.size);
        const std::vector<bool> got = resident(aligned, 3 * kPages);
        ASSERT_EQ(got.size(), 3 * kPages);
        for (size_t i = 0; i < 3 * kPages; ++i) {
            const bool want = std::any_of(c.resident.begin(), c.resident.end(),
                                          [&](const auto& r) { return i >= r.first && i < r.second; });
            ASSERT_EQ(got[i], want) << "size " << c.size << ", page " << i;
        }
        ::munmap(region, 4 * kHugePage);
    }
}

}  // namespace
}  // namespace pindra
