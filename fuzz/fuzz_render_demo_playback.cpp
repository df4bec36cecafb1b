// A render demo played from arbitrary bytes into a real render world over a memory file system
// that holds a small compiled world, with sound worlds of their own: the start, then paced
// advances on a moving clock up to a bound, a single-frame step and a stop. Nothing may crash and
// the session must end with no playback open.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/world/RenderWorldLocal.h"
#include "sound/SoundWorldLocal.h"
#include "support/NullDeclManager.h"

namespace {

double clockUS = 0.0;
int clockMS = 0;
double ClockUS() {
	return clockUS;
}
int ClockMS() {
	return clockMS;
}
void Advance(int us) {
	clockUS += us;
	clockMS = static_cast<int>(clockUS / 1000.0);
}

const char *const PATH = "demos/fuzz.demo";
// Two areas split by x = 0 with one portal between them, as the corpus recordings load it.
const char *const WORLD = "PROC \"4\" 7\n"
                          "model { \"_area0\" 0 }\nmodel { \"_area1\" 0 }\n"
                          "interAreaPortals { 2 1\n 4 1 0 ( 0 0 0 ) ( 0 64 0 ) ( 0 64 64 ) ( 0 0 64 )\n}\n"
                          "nodes { 1\n ( 1 0 0 0 ) -2 -1\n}\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	static bool configured = false;
	if (!configured) {
		cvarSystem->SetCVarBool("com_skipLoadingContinue", true);
		cvarSystem->SetCVarInteger("ui_retained", 0);
		cvarSystem->SetCVarInteger("com_maxfps", 0);
		// Replayed lights and entities build their geometry as the renderer does.
		kaSIMD::Init();
		R_InitTriSurfData();
		configured = true;
	}
	static MemoryFileSystem fs;
	static kaRenderWorldLocal world;
	static kaSoundWorldLocal gameSound;
	static kaSoundWorldLocal menuSound;
	fs.files.clear();
	fs.files[PATH] = std::string(reinterpret_cast<const char *>(data), size);
	fs.files["maps/demo.proc"] = WORLD;
	kaFileSystem *savedFs = fileSystem;
	kaFileSystem *savedLibFs = kaLib::fileSystem;
	// No declarations are loaded here: names a stream gives resolve to nothing.
	static NullDeclManager decls;
	kaDeclManager *savedDecls = declManager;
	declManager = &decls;
	fileSystem = &fs;
	kaLib::fileSystem = &fs; // the world's reader opens files through the library's pointer
	// The last byte picks preloading, so both readers of the file are reached.
	cvarSystem->SetCVarBool("com_preloadDemos", size > 0 && (data[size - 1] & 1) != 0);
	clockUS = 1000000.0;
	clockMS = 1000;
	kaSessionLocal::OverrideRenderDemoClock(ClockUS, ClockMS);
	Session_OverrideMapChangeClock(ClockMS, [](int msec) { Advance(msec * 1000); });
	sessLocal.gameRenderWorld = &world;
	sessLocal.gameSoundWorld = &gameSound;
	sessLocal.menuSoundWorld = &menuSound;

	Guarded([&] {
		sessLocal.StartPlayingRenderDemo(PATH);
		for (int i = 0; i < 600 && sessLocal.playbackDemo != nullptr; i++) {
			Advance(16000 + (i % 5) * 7000);
			sessLocal.AdvanceRenderDemo(i == 200);
		}
	});
	Guarded([&] {
		if (sessLocal.playbackDemo != nullptr) {
			sessLocal.StopPlayingRenderDemo();
		}
	});
	Check(sessLocal.playbackDemo == nullptr);

	sessLocal.Clear();
	Session_OverrideMapChangeClock(nullptr, nullptr);
	kaSessionLocal::OverrideRenderDemoClock(nullptr, nullptr);
	world.InitFromMap("");
	fileSystem = savedFs;
	kaLib::fileSystem = savedLibFs;
	declManager = savedDecls;
	return 0;
}
