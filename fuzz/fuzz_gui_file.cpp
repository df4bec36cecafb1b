// GUI files as the user-interface manager loads them: whatever the bytes, a failed or aborted load
// leaves no GUI registered, and one that loads is shared by the next find and freed with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"
#include "engine/files/FileSystem.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

namespace {

GuiFileSystem guiFiles;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &guiFiles;
	guiFiles.files["guis/fuzz.gui"] = std::string(reinterpret_cast<const char *>(data), size);
	const int before = uiManagerLocal.Allocations().Num();
	try {
		kaUserInterface *gui = uiManagerLocal.FindGui("guis/fuzz.gui", true, false, false);
		if (gui != nullptr) {
			Check(uiManagerLocal.FindGui("guis/fuzz.gui", false, false, false) == gui);
			uiManagerLocal.DeAlloc(gui);
		}
	} catch (const FuzzError &) {
	}
	Check(uiManagerLocal.Allocations().Num() == before);
	return 0;
}
