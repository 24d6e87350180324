#pragma once
// How the process's malloc gives memory back to the system.

namespace fathomly::utils {

// Sets glibc's thresholds so that large blocks go back to the system as soon
// as they are freed, and keeps the number of arenas small. Call before any
// thread starts.
void ReturnLargeBlocksWhenFreed();

}  // namespace fathomly::utils
