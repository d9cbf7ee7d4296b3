// Storage for the reader's large lists: pools that are not cleared before
// they are overwritten, and record lists whose records start as zeros
// without being written. Large blocks come straight from the kernel, zeroed
// and, where the kernel allows, in huge pages: a mesh's records are reached
// in no particular order, and small pages would cost a page-table walk on
// almost every access.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace cff {

// Blocks of at least this many bytes are mapped from the kernel.
constexpr std::size_t kLargeBlock = std::size_t{1} << 21;

// A zeroed block of `bytes`; throws std::bad_alloc when there is none.
void* AllocateZeroed(std::size_t bytes);
void Release(void* block, std::size_t bytes) noexcept;

}  // namespace cff

// An allocator whose construct() without arguments leaves a value as the
// memory holds it: uninitialised for the pools (`Zeroed` false), zero for
// record lists that start empty and only grow (`Zeroed` true).
template <class T, bool Zeroed>
struct LargeAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = LargeAllocator<U, Zeroed>;
    };
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U, Zeroed>&) noexcept {}

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (!Zeroed && bytes < cff::kLargeBlock) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(cff::AllocateZeroed(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (!Zeroed && bytes < cff::kLargeBlock)
            ::operator delete(p);
        else
            cff::Release(p, bytes);
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;  // trivial types: nothing is written
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U, Zeroed>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const LargeAllocator<U, Zeroed>&) const noexcept { return false; }
};

// A list that does not clear what it is about to overwrite.
template <class T>
using Buffer = std::vector<T, LargeAllocator<T, false>>;

// A list of records that start as zeros: it starts empty and only grows, so
// every record it adds lies in memory nothing has written yet.
template <class T>
using Records = std::vector<T, LargeAllocator<T, true>>;
