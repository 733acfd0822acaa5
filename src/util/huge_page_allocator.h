#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace slv {

// Allocator for large, short-lived scratch arrays (the BVH build's). Blocks of
// at least 2 MB are aligned to 2 MB and offered to the kernel as huge pages,
// so filling a 50 MB array takes a few dozen page faults instead of twelve
// thousand; smaller blocks come from operator new. Where the kernel has no
// transparent huge pages the advice is ignored and nothing else changes.
template <typename T>
class HugePageAllocator {
  public:
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);  // std::vector bounds count first
        if (bytes < kHugePageSize) {
            return static_cast<T*>(::operator new(bytes));
        }
        if (bytes > std::numeric_limits<std::size_t>::max() - kHugePageSize) {
            throw std::bad_alloc();  // rounding up would wrap around
        }
        const std::size_t rounded = (bytes + kHugePageSize - 1) & ~(kHugePageSize - 1);
        void* block = std::aligned_alloc(kHugePageSize, rounded);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(block, rounded, MADV_HUGEPAGE);  // only advice: failure changes nothing
#endif
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        if (count * sizeof(T) < kHugePageSize) {
            ::operator delete(block);
        } else {
            std::free(block);
        }
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const HugePageAllocator<U>&) const noexcept {
        return false;
    }

  private:
    static constexpr std::size_t kHugePageSize = std::size_t{2} << 20;
};

}  // namespace slv
