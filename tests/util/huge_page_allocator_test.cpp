#include "util/huge_page_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace slv {
namespace {

template <typename T>
using HugeVector = std::vector<T, HugePageAllocator<T>>;

// Both sides of the 2 MB threshold: the large block is aligned to 2 MB and
// every element of either block holds what was written (the sanitizer builds
// also check that each block goes back the way it came).
TEST(HugePageAllocator, SmallAndLargeBlocksHoldTheirElements) {
    const size_t sizes[] = {1, 1000, (size_t{2} << 20) / sizeof(uint64_t),
                            (size_t{5} << 20) / sizeof(uint64_t) + 3};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        HugeVector<uint64_t> values(size);
        std::iota(values.begin(), values.end(), uint64_t{7});
        if (size * sizeof(uint64_t) >= (size_t{2} << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % (uintptr_t{2} << 20), 0u);
        }
        EXPECT_EQ(values.front(), 7u);
        EXPECT_EQ(values.back(), 7u + size - 1);
    }
}

// Growing past the threshold moves the elements from a small block into a
// large one; shrinking to fit moves them back.
TEST(HugePageAllocator, GrowingAcrossTheThresholdKeepsTheElements) {
    HugeVector<uint32_t> values;
    const uint32_t count = (3u << 20) / sizeof(uint32_t);
    for (uint32_t i = 0; i < count; ++i) {
        values.push_back(i * 3u);
    }
    values.resize(100);
    values.shrink_to_fit();
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(values[i], i * 3u);
    }
}

// A request so large that rounding it up to whole huge pages would wrap
// around fails like any allocation that cannot be met.
TEST(HugePageAllocator, RefusesBlocksTooLargeToRound) {
    HugePageAllocator<char> allocator;
    EXPECT_THROW(
        static_cast<void>(allocator.allocate(std::numeric_limits<std::size_t>::max() - 100)),
        std::bad_alloc);
}

}  // namespace
}  // namespace slv
