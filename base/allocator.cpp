#include "base/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(TOBRIN_MIMALLOC)
#include <mimalloc.h>
#endif

namespace tobrin {

// Decoding a large property list builds hundreds of thousands of small nodes
// and frees them all at once; with glibc's defaults the freed heap top goes
// back to the kernel every time and the next document faults it all in again
// (a third of the decode time). Keeping up to 128 MiB of free heap, and
// serving blocks up to 32 MiB (whole documents) from the heap instead of fresh
// mappings, removes that churn for a bounded amount of retained memory.
//
// Under mimalloc (release builds) the same churn comes from large buffers
// (a 20 MB encoded document), which it gives back to the kernel on free
// unless they come from an arena of its own: reserve one up front. The kernel
// still backs its pages only once they are touched, so the process keeps at
// most what it really used, bounded by the arena's size.
void tune_allocator() {
#if defined(TOBRIN_MIMALLOC)
  constexpr std::size_t kArenaBytes = std::size_t{256} << 20;
  (void)mi_reserve_os_memory(kArenaBytes, /*commit=*/true, /*allow_large=*/false);
#endif
#if defined(__GLIBC__)
  constexpr int kTrimThreshold = 128 << 20;
  constexpr int kMmapThreshold = 32 << 20;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

}  // namespace tobrin
