// Large zeroed blocks straight from the kernel, in huge pages where it
// allows them.
#include "cff/runtime/Uninitialized.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace cff {

namespace {

std::size_t Mapped(std::size_t bytes) { return (bytes + kLargeBlock - 1) / kLargeBlock * kLargeBlock; }

}  // namespace

void* AllocateZeroed(std::size_t bytes)
{
    if (bytes < kLargeBlock) {
        void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
        if (!block) throw std::bad_alloc();
        return block;
    }
    // Map one huge page more than needed and keep the aligned part, so that
    // every huge page of the block can be backed by one.
    const std::size_t size = Mapped(bytes);
    void* raw = mmap(nullptr, size + kLargeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
    if (aligned > begin) munmap(raw, aligned - begin);
    const std::uintptr_t end = begin + size + kLargeBlock;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return block;
}

void Release(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr) return;
    if (bytes < kLargeBlock)
        std::free(block);
    else
        munmap(block, Mapped(bytes));
}

}  // namespace cff
