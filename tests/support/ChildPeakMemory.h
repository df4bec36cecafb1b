#pragma once

#include <functional>

// What a piece of work costs the process in resident memory, seen by the kernel rather than by the
// engine's heap, so memory that a library takes with malloc counts too. The work runs in a forked
// child whose peak is reset first; the answer is the rise of that peak over the child's resident
// size before the work, in KiB, or -1 when the child could not be run or died.
long ChildPeakGrowthKiB(const std::function<void()> &work);

// Caps the calling process's address space at its present size plus extraKiB, so that work which
// would take far more fails its allocations instead of exhausting a shared machine. For the work of
// ChildPeakGrowthKiB, in the child. False, with nothing capped, where no cap can be set.
bool CapChildAddressSpace(long extraKiB);
// False under the address sanitizer, whose shadow mappings no cap leaves room for.
bool AddressSpaceCanBeCapped();
