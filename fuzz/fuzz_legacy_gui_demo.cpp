// The bytes as a legacy GUI's demo stream, read into a GUI that has a desktop or into one that has
// none (the first byte chooses): a stream the demo closes on leaves the GUI as it was; one that
// reads leaves a desktop and a finite cursor, and is written and read back the same.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "DemoRecordFuzz.h"
#include "LegacyGuiSaveFuzz.h"
#include "engine/save/DemoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	LegacySaveFuzzStart();
	static MemoryFileSystem demos;
	demos.files.clear();
	kaFileSystem *guiFiles = fileSystem;
	kaUserInterfaceLocal *gui = (data[0] & 1) != 0 ? LegacySaveFuzzGui("guis/a.gui") : new kaUserInterfaceLocal(false);
	const bool hadDesktop = gui->GetDesktop() != nullptr;
	fileSystem = &demos;
	{
		kaDemoFile in;
		if (FuzzOpenDemoRecord(in, "demos/fuzz-gui.demo", data + 1, size - 1)) {
			Guarded([&] { gui->ReadFromDemoFile(&in); });
			Check(std::isfinite(gui->CursorX()) && std::isfinite(gui->CursorY()));
			Check(gui->LevelLoadCache() == nullptr);
			Check(!hadDesktop || gui->GetDesktop() != nullptr);
		}
	}
	if (gui->GetDesktop() != nullptr) {
		const velmorTest::LegacyGuiWhole read = velmorTest::CaptureLegacyGui(*gui);
		{
			kaDemoFile out;
			if (out.OpenForWriting("demos/again.demo")) {
				Guarded([&] { gui->WriteToDemoFile(&out); });
				out.CloseWithTrailer(kaDict());
			}
		}
		kaUserInterfaceLocal back(false);
		kaDemoFile in;
		if (in.OpenForReading("demos/again.demo", true, true)) {
			Guarded([&] { back.ReadFromDemoFile(&in); });
			Check(back.GetDesktop() != nullptr);
			velmorTest::LegacyGuiWhole again = velmorTest::CaptureLegacyGui(back);
			Check(again.state == read.state && again.x == read.x && again.y == read.y);
		}
	}
	fileSystem = guiFiles;
	delete gui;
	return 0;
}
