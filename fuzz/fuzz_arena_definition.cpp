// The arena campaign definition file: any bytes either load into a complete ladder whose every
// match passed validation, or leave the campaign empty and unusable, and stored progress stays
// canonical either way.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"

namespace {

MemoryFileSystem arenaFiles;

void StartOnce() {
	static bool started = false;
	if (started) {
		return;
	}
	FuzzStartConsole();
	kaCVar::RegisterStaticVars();
	kaLib::fileSystem = &arenaFiles;
	fileSystem = &arenaFiles;
	arenaFiles.files[ARENA_CAMPAIGN_FILE] = "";
	arenaCampaign.Init();
	started = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	StartOnce();
	arenaFiles.files[ARENA_CAMPAIGN_FILE] = std::string(reinterpret_cast<const char *>(data), size);
	// Some progress from an earlier run of the player, which a load keeps or resets.
	ui_arenaProgress.SetInteger(size > 0 ? data[0] * 0x1111 : 0);
	Guarded([&] {
		const bool loaded = arenaCampaign.LoadCampaign();
		const arenaCampaignState_t *state = arenaCampaign.State();
		Check(state != nullptr && state->loaded == loaded);
		if (!loaded) {
			Check(state->tiers.Num() == 0 && ArenaMatchForToken(state, 1) == nullptr);
			return;
		}
		Check(state->tiers.Num() == ARENA_TIER_COUNT);
		Check(ArenaCanonicalProgress(ui_arenaProgress.GetInteger()) == ui_arenaProgress.GetInteger());
		for (int token = 1; token <= ARENA_MATCH_COUNT; token++) {
			const arenaMatch_t *match = ArenaMatchForToken(state, token);
			Check(match != nullptr);
			Check(ArenaStringIsSafeToken(match->map.c_str(), true, false));
			Check(match->bots.Num() >= 1 && match->bots.Num() <= 15);
			for (int b = 0; b < match->bots.Num(); b++) {
				Check(ArenaStringIsSafeToken(match->bots[b].name.c_str(), false, true));
			}
		}
	});
	return 0;
}
