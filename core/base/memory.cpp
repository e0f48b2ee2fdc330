/*
 * Trims glibc's heap; with any other C library it does nothing.
 */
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

}  // namespace quorvel
