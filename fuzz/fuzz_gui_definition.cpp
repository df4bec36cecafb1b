// ".gui" window definitions read into a window tree by the legacy interface's loader: whatever the
// bytes, the parse ends with a tree that fixes up, sizes and deletes cleanly.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/files/FileSystem.h"
#include "ui/UserInterfaceLocal.h"
#include "ui/window/Window.h"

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
	kaUserInterfaceLocal *gui = new kaUserInterfaceLocal(false);
	try {
		gui->InitFromFile("guis/fuzz.gui");
	} catch (const FuzzError &) {
	}
	if (kaWindow *desktop = gui->GetDesktop()) {
		desktop->FixupParms();
		Check(desktop->Size() > 0);
		gui->SetTime(1000);
		desktop->EvalRegs(-1, true);
	}
	delete gui;
	return 0;
}
