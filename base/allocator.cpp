#include "base/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tobrin {

// Decoding a large property list builds hundreds of thousands of small nodes
// and frees them all at once; with glibc's defaults the freed heap top goes
// back to the kernel every time and the next document faults it all in again
// (a third of the decode time). Keeping up to 128 MiB of free heap, and
// serving blocks up to 32 MiB (whole documents) from the heap instead of fresh
// mappings, removes that churn for a bounded amount of retained memory.
void tune_allocator() {
#if defined(__GLIBC__)
  constexpr int kTrimThreshold = 128 << 20;
  constexpr int kMmapThreshold = 32 << 20;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
#endif
}

}  // namespace tobrin
