// The bytes as a legacy GUI's save record, read onto a GUI freshly parsed from a fixed layout: a
// refused record changes none of the GUI's own fields; one that reads is written again and reads
// back the same into another fresh parse.

#include <cstddef>
#include <cstdint>

#include <string>

#include "LegacyGuiSaveFuzz.h"
#include "engine/common/Exception.h"
#include "lib/Lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	LegacySaveFuzzStart();
	kaUserInterfaceLocal *gui = LegacySaveFuzzGui("guis/a.gui");
	gui->SetStateString("before", "kept");
	const velmorTest::LegacyGuiWhole before = velmorTest::CaptureLegacyGui(*gui);
	kaFile_Memory file("fuzz.save", reinterpret_cast<const char *>(data), static_cast<int>(size));
	bool read = false;
	bool raised = false;
	try {
		// As the engine's error unwinds a load: the common error as a kaException.
		kaRecoverableLibErrors recover;
		read = gui->ReadFromSaveGame(&file);
	} catch (const kaException &) {
		raised = true;
	}
	if (raised) {
		// Only the desktop's stream raises, and the GUI is its file as parsed again, not half read.
		Check(gui->GetDesktop() != nullptr && !gui->LevelLoadSnapshot().empty());
		kaFile_Memory tree("tree");
		Guarded([&] { gui->GetDesktop()->WriteToSaveGame(&tree); });
		Check(std::string(tree.GetDataPtr(), static_cast<size_t>(tree.Length())) == gui->LevelLoadSnapshot());
	} else if (!read) {
		// A refused record applied nothing.
		Check(velmorTest::CaptureLegacyGui(*gui) == before);
		Check(gui->LevelLoadCache() == nullptr);
	} else {
		LegacySaveFuzzRoundTrip(*gui, "guis/a.gui");
	}
	delete gui;
	return 0;
}
