// GUI sources through "ui_observeLegacy" with a fixed ancestry: every run ends with exactly one END
// line (unless an engine error escapes the load), writes at most the receipt, whose JSON is valid
// and gives the source back, frees its private GUI and leaves no observation running.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"
#include "ImportJsonCheck.h"
#include "lib/text/CmdArgs.h"
#include "ui/inspect/LegacyObservation.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

namespace {

SavingFileSystem<GuiFileSystem> guiFiles;

// Counts the END lines the command prints.
class EndCountingCommon : public FuzzCommon {
public:
	void Printf(const char *fmt, ...) override {
		if (std::strncmp(fmt, "UI_LEGACY_OBSERVATION_END", 25) == 0) {
			ends++;
		}
	}
	int ends = 0;
};

EndCountingCommon countingCommon;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	common = &countingCommon;
	kaLib::common = &countingCommon;
	fileSystem = &guiFiles;
	kaLib::fileSystem = &guiFiles;
	guiFiles.files.clear();
	const std::string input(reinterpret_cast<const char *>(data), size);
	guiFiles.files["guis/fuzz.gui"] = input;
	countingCommon.ends = 0;
	const int before = uiManagerLocal.Allocations().Num();
	kaCmdArgs args;
	args.TokenizeString("ui_observeLegacy guis/fuzz.gui Desktop/panel ui-import/obs.json", false);
	bool escaped = false;
	try {
		UI_ObserveLegacy(args);
	} catch (const FuzzError &) {
		escaped = true;
	}
	Check(legacyObservation == nullptr);
	Check(!legacyObservationCommand);
	Check(uiManagerLocal.Allocations().Num() == before);
	Check(escaped ? countingCommon.ends == 0 : countingCommon.ends == 1);
	for (const auto &file : guiFiles.files) {
		Check(file.first == "guis/fuzz.gui" || file.first == "ui-import/obs.json");
	}
	const auto written = guiFiles.files.find("ui-import/obs.json");
	if (written != guiFiles.files.end()) {
		ImportJsonCheck json(written->second);
		Check(json.Valid());
		Check(json.strings["source_bytes"] == input);
	}
	return 0;
}
