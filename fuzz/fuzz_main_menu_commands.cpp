// The main menu's command text as a GUI hands it over: whatever it holds, no byte of it reaches a
// command line, and a game starts only on an installed map, named as one argument.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/cvars/CmdSystemLocal.h"
#include "engine/input/KeyInput.h"
#include "lib/text/CmdArgs.h"
#include "support/ForwardingCmdSystem.h"
#include "ui/MainMenuCommands.h"

namespace {

// Records what the verbs queue and which game they start; the queue itself is never run.
struct RecordingCmdSystem : ForwardingCmdSystem {
	void BufferCommandText(cmdExecution_t, const char *text) override { buffered.push_back(text != nullptr ? text : ""); }
	void SetupReloadGameModule(const kaCmdArgs &args) override {
		started.clear();
		for (int i = 0; i < args.Argc(); i++) {
			started.push_back(args.Argv(i));
		}
	}
	std::vector<std::string> buffered;
	std::vector<std::string> started;
};

MemoryFileSystem files;
RecordingCmdSystem recording;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 14)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	static bool started = false;
	if (!started) {
		started = true;
		kaKeyInput::Init();
		files.files["maps/demo.map"] = "Version 3\n";
		files.files["maps/game/airdefense1.map"] = "Version 3\n";
	}
	fileSystem = &files;
	kaLib::fileSystem = &files;
	kaCmdSystem *const real = cmdSystem;
	cmdSystem = &recording;
	recording.buffered.clear();
	recording.started.clear();
	const std::string text(reinterpret_cast<const char *>(data), size);
	Guarded([&] { RunMainMenuCommands(nullptr, text.c_str()); });
	cmdSystem = real;

	for (const std::string &line : recording.buffered) {
		Check(line == "quit\n" || line == "s_restart\n");
	}
	if (!recording.started.empty()) {
		Check(recording.started.size() >= 2 && recording.started[0] == "velmor_startSingleplayer");
		Check(recording.started[1] == "demo" || recording.started[1] == "game/airdefense1");
	}
	return 0;
}
