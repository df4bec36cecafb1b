#include "ui/retained/controls/ModelScenes.h"

#include <atomic>
#include <limits>

namespace velmor::ui {

uint64_t NewModelSceneLease() {
	static std::atomic<uint64_t> next{1};
	uint64_t lease = next.load();
	do {
		// 0 is no lease, and the last number is never handed out so that the counter cannot wrap.
		if (lease == 0 || lease == std::numeric_limits<uint64_t>::max()) {
			return 0;
		}
	} while (!next.compare_exchange_weak(lease, lease + 1));
	return lease;
}

} // namespace velmor::ui
