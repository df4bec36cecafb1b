// The completion command a game module sends for an arena match: any words parse only into values
// within their ranges, and a live match accepts exactly the completions that name it.
// Byte 0: the live match's token (low five bits) and whether the words are tokenised as plain
// strings (bit 7); the rest is the command line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "lib/text/CmdArgs.h"
#include "support/ArenaFixture.h"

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
	arenaFiles.files[ARENA_CAMPAIGN_FILE] = ArenaDefinitionText();
	arenaCampaign.Init();
	started = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 16)) {
		return 0;
	}
	StartOnce();
	arenaCampaignState_t *state = arenaCampaign.State();
	Check(state != nullptr && state->loaded);
	const int liveToken = 1 + (data[0] & 0x1F) % ARENA_MATCH_COUNT;
	const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	kaCmdArgs args;
	args.TokenizeString(text.c_str(), (data[0] & 0x80) != 0);

	arenaCompletion_t parsed;
	const bool valid = ArenaParseCompletion(args, parsed);
	if (valid) {
		Check(parsed.token >= 1 && parsed.token <= ARENA_MATCH_COUNT);
		Check(parsed.result >= 0 && parsed.result <= 3);
		Check(parsed.score >= -9999 && parsed.score <= 9999);
		Check(parsed.opponentScore >= -9999 && parsed.opponentScore <= 9999);
		Check(parsed.awards >= 0 && parsed.awards <= ARENA_AWARD_MASK);
	}

	ui_arenaCampaignActive.SetBool(true);
	ui_arenaActiveMatch.SetInteger(liveToken);
	state->matchLive = true;
	state->phase = ARENA_PHASE_LAUNCHED;
	Guarded([&] {
		const bool accepted = arenaCampaign.QueueCompletion(args);
		Check(accepted == (valid && parsed.token == liveToken));
		// Whatever came in, the match now waits for its recording or for its failure cleanup.
		Check(state->completionPending && state->phase == ARENA_PHASE_FINISHING);
		if (accepted) {
			Check(state->completionToken == liveToken && state->completionAwards == parsed.awards);
		} else {
			Check(state->completionToken == 0);
		}
	});
	arenaCampaign.AbortMatch();
	// Runs the queued finish, which now finds nothing pending.
	cmdSystem->ExecuteCommandBuffer();
	Check(!arenaCampaign.NeedsCleanup());
	return 0;
}
