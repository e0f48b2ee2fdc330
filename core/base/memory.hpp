#pragma once
// Giving memory back to the system after a large, short-lived allocation.

namespace quorvel {

// Hands the free memory the allocator keeps for later back to the system. Freed blocks of a few
// megabytes can otherwise stay part of the process for good: the allocator raises its threshold
// for new mappings after such a block is freed and serves the next ones from its own heap.
void release_free_memory();

// Has every block of 128 KiB or more mapped on its own and given back as soon as it is freed.
// The allocator otherwise raises that threshold to the size of the largest block freed so far:
// after one list of megabytes has gone to the pages, every later one would come from its heap,
// which keeps the peak of all of them for good. Called once, first thing.
void keep_large_blocks_mapped();

}  // namespace quorvel
