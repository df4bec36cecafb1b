// A multi-view demo played from arbitrary bytes: the start, then up to a thousand playback frames
// on a clock that moves, then a stop. Nothing may crash and the object must end idle.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/text/CmdArgs.h"
#include "renderer/world/RenderWorld.h"
#include "support/FakeRenderWorld.h"

namespace {

// Takes whatever the demo hands it, as a tolerant module would.
class FuzzGame : public kaGame {
public:
	void Init() override {}
	void Shutdown() override {}
	void ShutdownAfterDecls() override {}
	bool IsMultiplayer() override { return true; }
	bool AcceptsMVDProtocol(int, int) override { return true; }
	bool AcceptsMVDSchema(int, int) override { return true; }
	void ReadMVDNetworkState(int, kaFile *f, int) override { Drain(f); }
	bool ReadMVDSnapshot(int, int, int, const kaBitMsg &, bool) override { return true; }
	bool ReadMVDBaseline(int, kaFile *f) override {
		Drain(f);
		return true;
	}
	int GetMVDFollowClient() override { return follow; }
	// Keeps slots -1 to 31 and turns others into -1, so slot 32 is accepted but stored as -1.
	// GetMVDFollowClient hands the stored value back.
	bool SetMVDFollowClient(int slot) override {
		follow = slot >= -1 && slot < 32 ? slot : -1;
		return true;
	}

private:
	// Reads in 4096-byte pieces; a return of zero or less ends the loop, so a failing read cannot
	// spin.
	static void Drain(kaFile *f) {
		std::vector<char> sink(4096);
		while (f->Read(sink.data(), static_cast<int>(sink.size())) > 0) {
		}
	}
	int follow = -1;
};

using FuzzWorld = FakeRenderWorld;

// Fake time shared by the server and session hooks. It moves only in the playback loop and in the
// session's wait callback, and starts at 1000 for each input.
int clockMS = 0;
int Clock() {
	return clockMS;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsole();
	static bool registered = false;
	if (!registered) {
		kaCVar::RegisterStaticVars();
		Com_SetDedicatedServer(true);
		cvarSystem->SetCVarBool("com_skipLoadingContinue", true);
		cvarSystem->SetCVarInteger("ui_retained", 0);
		cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
		cvarSystem->SetCVarBool("mvd_enforceContent", false);
		registered = true;
	}
	static MemoryFileSystem fs;
	static FuzzGame fuzzGame;
	static FuzzWorld world;
	fs.files.clear();
	fs.files["demos/f.mvd"] = std::string(reinterpret_cast<const char *>(data), size);
	kaFileSystem *savedFs = fileSystem;
	kaGame *savedGame = game;
	fileSystem = &fs;
	game = &fuzzGame;
	clockMS = 1000;
	kaAsyncServer::milliseconds = Clock;
	// The wait callback advances the clock instead of sleeping, so code that waits for time to
	// pass sees it pass at once.
	Session_OverrideMapChangeClock(Clock, [](int msec) { clockMS += msec; });
	sessLocal.gameRenderWorld = &world;

	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	kaCmdArgs args;
	args.AppendArg("playMVD");
	args.AppendArg("f");
	Guarded([&] {
		if (demo.StartPlayback(args)) {
			for (int i = 0; i < 1000 && demo.IsPlaying(); i++) {
				// Frame times run through 16, 36, 56 and so on up to 136 ms and repeat every seven
				// frames, so playback meets short and long steps.
				clockMS += 16 + (i % 7) * 20;
				if (i == 300) {
					demo.SeekToMS(0);
				} else if (i == 500) {
					demo.StepFrames(2);
				}
				demo.RunPlaybackFrame();
			}
		}
	});
	// Has its own guard so the stop still happens after an error has ended the playback block.
	Guarded([&] { demo.StopPlayback("fuzz"); });
	Check(!demo.IsPlaying());
	// Clear runs while the fake file system, game and clock are still installed. After that the
	// globals get back their saved values or null, so no later user finds the fakes.
	demo.Clear();
	sessLocal.gameRenderWorld = nullptr;
	Session_OverrideMapChangeClock(nullptr, nullptr);
	kaAsyncServer::milliseconds = nullptr;
	game = savedGame;
	fileSystem = savedFs;
	return 0;
}
