// A command demo as the session replays it: 40-byte records of a user command and the game's
// consistency hash. The scripted game answers each tic with a hash and a session command taken
// from the command it was given, so replays end by completion, by a consistency failure or by a
// session command that leaves the map.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GameModule.h"
#include "engine/session/SessionLocal.h"

namespace {

const char *const sessionCommands[] = {"",         "map next",     "devmap ../up", "map \"\"",  "died",
                                       "nextMap",  "disconnect",   "endOfGame",    "objectiveFailed",
                                       "endOfDemo", "map maps/a b", "unknownCommand with args"};
constexpr int NUM_SESSION_COMMANDS = sizeof(sessionCommands) / sizeof(sessionCommands[0]);

class EchoGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	gameTicResult_t AdvanceTic(const usercmd_t *cmds, int, bool, int) override {
		const usercmd_t &cmd = cmds[0];
		gameTicResult_t result = {};
		std::snprintf(result.sessionCommand, sizeof(result.sessionCommand), "%s",
		              sessionCommands[cmd.impulse % NUM_SESSION_COMMANDS]);
		result.consistencyHash = cmd.sequence ^ cmd.buttons;
		for (int i = 0; i < 4; i++) {
			result.stats[i] = static_cast<int32_t>(static_cast<uint32_t>(cmd.angles[i % 3]) * 65537u);
		}
		result.syncNextGameFrame = (cmd.flags & 2) != 0;
		return result;
	}
};

EchoGame echoGame;
MemoryFileSystem files;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 16)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	game = &echoGame;
	fileSystem = &files;

	sessLocal.Clear();
	sessLocal.logIndex = 0;
	sessLocal.playerStatCount = 0;
	sessLocal.mapRunning = true;
	sessLocal.latchedTic = 0;
	sessLocal.lastGameTic = 0;
	com_ticNumber.store(0);
	sessLocal.commandDemoFile = new kaFile_Memory("fuzz.cmddemo", reinterpret_cast<const char *>(data),
	                                              static_cast<int>(size));

	// Ten tics a frame; every record gets its tic well before the frame limit.
	const size_t frames = size / 40 / 10 + 3;
	for (size_t frame = 0; frame < frames && sessLocal.mapRunning && sessLocal.commandDemoFile != nullptr; frame++) {
		com_ticNumber.store(com_ticNumber.load() + 10);
		Guarded([] { sessLocal.Frame(); });
		// Queued session commands run, as the next engine frame would run them.
		Guarded([] { cmdSystem->ExecuteCommandBuffer(); });
	}
	Check(sessLocal.logIndex >= 0 && sessLocal.logIndex <= USERCMD_LOG_SIZE);
	Check(sessLocal.playerStatCount >= 0 && sessLocal.playerStatCount <= PLAYER_STAT_LOG_SIZE);

	if (sessLocal.commandDemoFile != nullptr) {
		files.CloseFile(sessLocal.commandDemoFile);
		sessLocal.commandDemoFile = nullptr;
	}
	sessLocal.Stop();
	sessLocal.Clear();
	game = nullptr;
	return 0;
}
