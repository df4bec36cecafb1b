#pragma once

#include <functional>

// What a piece of work costs the process in resident memory, seen by the kernel rather than by the
// engine's heap, so memory that a library takes with malloc counts too. The work runs in a forked
// child whose peak is reset first; the answer is the rise of that peak over the child's resident
// size before the work, in KiB, or -1 when the child could not be run or died.
long ChildPeakGrowthKiB(const std::function<void()> &work);
