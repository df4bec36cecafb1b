// GUI sources through "ui_exportLegacy": whatever the bytes, a written export is valid JSON whose
// "source_bytes" give the input back, and nothing but the export itself is left in the save folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"
#include "ImportJsonCheck.h"
#include "lib/text/CmdArgs.h"
#include "ui/inspect/LegacyExport.h"

namespace {

SavingFileSystem<GuiFileSystem> guiFiles;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &guiFiles;
	kaLib::fileSystem = &guiFiles;
	guiFiles.files.clear();
	const std::string input(reinterpret_cast<const char *>(data), size);
	guiFiles.files["guis/fuzz.gui"] = input;
	// An include of itself or of a second file reads through the same store.
	guiFiles.files["guis/part.inc"] = "windowDef Part { text \"\\xe9\" }\n";
	kaCmdArgs args;
	args.TokenizeString("ui_exportLegacy guis/fuzz.gui ui-import/fuzz.json", false);
	Guarded([&] { RetainedUI_ExportLegacy(args); });
	for (const auto &file : guiFiles.files) {
		Check(file.first == "guis/fuzz.gui" || file.first == "guis/part.inc" || file.first == "ui-import/fuzz.json");
	}
	const auto written = guiFiles.files.find("ui-import/fuzz.json");
	if (written != guiFiles.files.end()) {
		ImportJsonCheck json(written->second);
		Check(json.Valid());
		Check(json.strings["source_bytes"] == input);
		Check(json.strings["source"] == "guis/fuzz.gui");
	}
	return 0;
}
