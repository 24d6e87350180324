#pragma once
// The process's limit on open file descriptors.

namespace fathomly::utils {

// Raises the soft limit on open descriptors to the hard limit, as Go's
// runtime does at the start of every Go program: the soft limit systemd and
// most shells set (1,024) is there for programs that still use select(),
// which this one does not, and every connection takes a descriptor. Nothing
// changes when the soft limit is already the hard one or cannot be raised.
void RaiseDescriptorLimit();

}  // namespace fathomly::utils
