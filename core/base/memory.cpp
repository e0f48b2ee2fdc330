#include "core/base/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void keep_large_blocks_mapped() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace quorvel
