#pragma once
// Memory a long-lived server frees, given back to the system. The C
// library keeps what is freed for later: the free blocks inside a heap
// until asked for them, and the free top of a thread's heap until it passes
// a threshold that the library raises as large blocks come and go, up to
// 64 MB, and which asking does not reach. A server that lists a directory
// of 100,000 names frees some 60 MB of small blocks at once, and would keep
// them for the rest of its life.

namespace qv_platform {

// Fixes that threshold at 2 MiB, and with it the size from which blocks are
// mapped on their own at 1 MiB (above the largest buffer a request takes),
// so that the free top of every heap goes back as soon as it passes 2 MiB
// while a request's buffer never costs a mapping of its own. It holds for
// the whole process: call it once, where a server starts.
void give_freed_memory_back_as_freed();

// Gives back now the free memory inside the heaps. It walks them, so it is
// for after a large piece of work.
void give_freed_memory_back();

}  // namespace qv_platform
