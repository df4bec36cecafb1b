#include "engine/session/FramePacing.h"

float Session_GetFramePacingPercentileMsec(const velmorFramePacingStats_t &stats, int percent) {
	if (stats.sampleCount <= 0) {
		return 0.0f;
	}
	const int64_t scaled = static_cast<int64_t>(stats.sampleCount) * percent;
	const int64_t target = scaled <= 0 ? 1 : (scaled + 99) / 100;
	int64_t sum = 0;
	for (int k = 0; k < FRAME_PACING_HISTOGRAM_BUCKETS; k++) {
		sum += stats.intervalHistogram[k];
		if (sum >= target) {
			if (k == FRAME_PACING_HISTOGRAM_BUCKETS - 1) {
				return stats.maxFrameMsec;
			}
			const float msec = static_cast<float>(k + 1) * 0.05f;
			return msec < stats.maxFrameMsec ? msec : stats.maxFrameMsec;
		}
	}
	return stats.maxFrameMsec;
}

velmorFramePacingStats_t &Session_FramePacingStats() {
	static velmorFramePacingStats_t stats = {};
	return stats;
}
