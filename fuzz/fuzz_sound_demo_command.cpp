// A sound world's render-demo commands from arbitrary bytes behind a demo file: sound tokens, each
// read by ProcessDemoCommand until one is refused. Whatever is applied leaves the world in range.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "DemoRecordFuzz.h"
#include "FuzzSupport.h"
#include "engine/decls/DeclManager.h"
#include "engine/save/DemoFile.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "sound/SoundWorldLocal.h"

namespace {

MemoryFileSystem files;
const char *const PATH = "demos/fuzz-sound.demo";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	fileSystem = &files;
	files.files.clear();
	kaDemoFile demo;
	if (!FuzzOpenDemoRecord(demo, PATH, data, size)) {
		return 0;
	}
	kaDeclManager *savedDecls = declManager;
	// No declaration manager: names are kept as given.
	declManager = nullptr;
	kaSoundWorldLocal world;
	world.AllocSoundEmitter();
	for (int i = 0; i < 4096; i++) {
		int token = 0;
		if (demo.ReadInt(token) != 4 || token != RDT_SOUND || !world.ProcessDemoCommand(&demo)) {
			break;
		}
		world.AdvanceTime(16);
		Check(world.SlowmoSpeed() >= SOUND_MIN_SLOWMO && world.SlowmoSpeed() <= SOUND_MAX_SLOWMO);
		Check(world.SoundTime() >= 0);
		for (int channel = 1; channel <= kaSoundWorldLocal::MAX_LOCAL_CHANNELS; channel++) {
			const kaStr &shader = world.LocalChannel(channel).shader;
			Check(shader.Length() < kaSoundWorldLocal::MAX_SHADER_NAME);
			for (int c = 0; c < shader.Length(); c++) {
				Check(static_cast<unsigned char>(shader[c]) >= 0x20 && static_cast<unsigned char>(shader[c]) <= 0x7e);
			}
		}
	}
	Check(world.EmitterForIndex(1) != nullptr && world.EmitterForIndex(2) == nullptr);
	demo.Close();
	declManager = savedDecls;
	return 0;
}
