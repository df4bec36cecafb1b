// GUI files as the user-interface manager loads them: whatever the bytes, a failed or aborted load
// leaves no GUI registered, and one that loads is shared by the next find and freed with it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/files/FileSystem.h"
#include "ui/manager/UserInterfaceManagerLocal.h"

namespace {

// The memory file system with whole-file reads, as the GUI loader reads its script.
class GuiFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		if (timestamp != nullptr) {
			*timestamp = -1;
		}
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		auto it = files.find(name);
		if (it == files.end()) {
			return -1;
		}
		if (timestamp != nullptr) {
			*timestamp = 1;
		}
		if (buffer != nullptr) {
			char *copy = static_cast<char *>(malloc(it->second.size() + 1));
			memcpy(copy, it->second.data(), it->second.size());
			copy[it->second.size()] = '\0';
			*buffer = copy;
		}
		return static_cast<int>(it->second.size());
	}
	void FreeFile(void *buffer) override { free(buffer); }
};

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
