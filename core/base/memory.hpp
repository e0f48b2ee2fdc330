#pragma once
// Giving memory back to the system after a large, short-lived allocation.

namespace quorvel {

// Hands the free memory the allocator keeps for later back to the system. Freed blocks of a few
// megabytes can otherwise stay part of the process for good: the allocator raises its threshold
// for new mappings after such a block is freed and serves the next ones from its own heap.
void release_free_memory();

}  // namespace quorvel
