#pragma once
// Uninitialised arrays for the large working signals of the stages (several megabytes for a long
// input). They are aligned to 2 MiB and, where the system offers transparent huge pages on
// request, marked for them, so that first touching such an array costs one page fault per 2 MiB
// instead of one per 4 KiB: the faults of threads that touch their arrays at the same time
// otherwise contend in the kernel. The contents are never read before they are written, so the
// page size changes no value.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace trivox {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <typename T>
using LargeBuffer = std::unique_ptr<T[], FreeDeleter>;

// Marks the 2 MiB pages that lie wholly inside [p, p + bytes) for transparent huge pages, where
// the system offers them on request: a large array allocated elsewhere (a std::vector's storage,
// reserved but not yet written) then costs one page fault per 2 MiB when first written. A hint:
// it changes no value, and a failure is harmless.
inline void AdviseHugePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
  if (p != nullptr && last > first)
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// count elements of the trivially constructible type T, uninitialised; std::bad_alloc when the
// memory cannot be had.
template <typename T>
LargeBuffer<T> MakeLargeBuffer(std::size_t count) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t bytes = count * sizeof(T);
  if (count != 0 && bytes / count != sizeof(T)) throw std::bad_alloc();
  const std::size_t rounded =
      bytes < kHugePage ? bytes : (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = rounded < kHugePage ? std::malloc(rounded > 0 ? rounded : 1)
                                : std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  if (rounded >= kHugePage) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: failure is harmless
#endif
  return LargeBuffer<T>(static_cast<T*>(p));
}

}  // namespace trivox
