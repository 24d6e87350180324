#include "utils/malloc_settings.h"

#include <malloc.h>

namespace fathomly::utils {

void ReturnLargeBlocksWhenFreed() {
  // glibc's own starting values, fixed. By default glibc raises the mmap
  // threshold to the size of every mapped block that is freed (up to 32 MiB)
  // and the trim threshold to twice that: after the first 1 MiB request head
  // has come and gone, the next ones are carved from the heap, and a burst of
  // them leaves hundreds of megabytes there that are never given back. Fixed
  // values turn that off: every block of 128 KiB or more is mapped on its own
  // and unmapped when freed, and a heap gives back whatever it has free at its
  // top beyond 128 KiB.
  constexpr int kThreshold = 128 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, kThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kThreshold);
  // Every thread that allocates gets an arena of its own, up to eight per
  // core, and each keeps a couple of hundred kilobytes at its top even after
  // a trim: a burst of 30 scrapes on 30 threads left 3 MB that way. Two
  // arenas, the main one and one shared by the other threads, serve a
  // process with two I/O threads and usually one scrape at a time.
  ::mallopt(M_ARENA_MAX, 2);
}

}  // namespace fathomly::utils
