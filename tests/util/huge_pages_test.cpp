// Large buffers on huge pages: mapped aligned, every byte of the rounded size
// usable, and containers on the allocator behave as on the heap at every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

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

}  // namespace
}  // namespace pindra
