#include "lib/Processors.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <thread>

int AvailableProcessorCount() {
	// A machine with more processors than cpu_set_t holds needs a larger set: the call fails with
	// EINVAL until the set is as wide as the kernel's mask.
	for (int width = CPU_SETSIZE; width <= (1 << 20); width *= 2) {
		cpu_set_t *set = CPU_ALLOC(width);
		if (set == nullptr) {
			break;
		}
		const size_t size = CPU_ALLOC_SIZE(width);
		CPU_ZERO_S(size, set);
		const int result = sched_getaffinity(0, size, set);
		const int error = errno;
		const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
		CPU_FREE(set);
		if (result == 0) {
			if (count > 0) {
				return count;
			}
			break;
		}
		if (error != EINVAL) {
			break;
		}
	}
	// No mask to read: the machine's count is the best left.
	const unsigned hardware = std::thread::hardware_concurrency();
	return hardware == 0 ? 1 : hardware > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(hardware);
}
