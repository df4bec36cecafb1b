// GUI files and the map localisation configuration from outside input. The first byte picks the
// reader; the rest is the file. A GUI file rewritten once must come back unchanged when rewritten
// again: every text already became a key, and keys are kept as they are.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "engine/framework/CommonLocal.h"
#include "engine/framework/GuiLocalization.h"
#include "lib/LangDict.h"
#include "lib/containers/HashTable.h"

namespace {

// Reads whole files out of the memory file system, as the engine's file system does.
class ReadingFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *) override {
		auto it = files.find(name);
		if (it == files.end()) {
			if (buffer != nullptr) {
				*buffer = nullptr;
			}
			return -1;
		}
		const int length = static_cast<int>(it->second.size());
		if (buffer != nullptr) {
			char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
			std::memcpy(copy, it->second.data(), static_cast<size_t>(length));
			copy[length] = '\0';
			*buffer = copy;
		}
		return length;
	}
	void FreeFile(void *buffer) override { std::free(buffer); }
};

ReadingFileSystem memoryFileSystem;

void Discard(const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 18)) {
		return 0;
	}
	FuzzStartConsole();
	fileSystem = &memoryFileSystem;
	kaLib::fileSystem = &memoryFileSystem;
	const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

	if (data[0] % 2 == 0) {
		const char *name = "guis/fuzz.gui";
		memoryFileSystem.files.clear();
		memoryFileSystem.files[name] = text;
		kaLangDict dictionary;
		char redirect[256];
		commonLocal.BeginRedirect(redirect, sizeof(redirect), Discard);
		Guarded([&] { commonLocal.LocalizeGui(name, dictionary); });
		const std::string once = memoryFileSystem.files[name];
		Guarded([&] { commonLocal.LocalizeGui(name, dictionary); });
		commonLocal.EndRedirect();
		Check(memoryFileSystem.files[name] == once);
	} else {
		memoryFileSystem.files.clear();
		memoryFileSystem.files["map_localize.cfg"] = text;
		kaHashTable<kaList<kaStr>> table;
		Guarded([&] { LoadMapLocalizeData(table); });
	}
	return 0;
}
