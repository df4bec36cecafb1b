// The stored best-results string: whatever a hand-edited configuration holds, reading keeps only
// entries that fit the progress, and what is written back reads again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 4 || size > (1u << 16)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	int32_t progress;
	std::memcpy(&progress, data, sizeof(progress));
	const std::string text(reinterpret_cast<const char *>(data) + 4, size - 4);

	const int canonical = ArenaCanonicalProgress(progress);
	Check(ArenaCanonicalProgress(canonical) == canonical);

	for (const int p : {progress, canonical}) {
		arenaBestResult_t table[ARENA_MATCH_COUNT];
		ArenaReadBestResults(text.c_str(), p, table);
		for (const arenaBestResult_t &entry : table) {
			Check(!entry.present || ArenaBestResultValid(entry));
		}
		const kaStr once = ArenaWriteBestResults(table);
		arenaBestResult_t again[ARENA_MATCH_COUNT];
		Check(ArenaReadBestResults(once.c_str(), p, again) == 0);
		Check(ArenaWriteBestResults(again) == once);
	}
	return 0;
}
