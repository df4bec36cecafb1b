// GUI files, the map localisation configuration, the gui_parm exclude list and prepared lists of map
// texts from outside input. The first byte picks the reader; the rest is the file. A GUI file
// rewritten once must come back unchanged when rewritten again: every text already became a key, and
// keys are kept as they are. A prepared list may only rewrite the one map there is, and that map
// keeps its entities.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GuiLocalization.h"
#include "engine/common/MapLocalization.h"
#include "lib/dict/LangDict.h"
#include "lib/containers/HashTable.h"
#include "lib/mapfile/MapFile.h"

namespace {

const char *const FUZZ_MAP = "{\n\"classname\" \"worldspawn\"\n\"message\" \"Hello there\"\n}\n"
                             "{\n\"classname\" \"light\"\n\"name\" \"Lamp\"\n}\n";

// Whole files are read as the engine's file system reads them, and maps are written staged, then
// promoted.
SavingFileSystem<WholeFileMemoryFileSystem> memoryFileSystem;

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
	} else if (data[0] % 4 == 1) {
		memoryFileSystem.files.clear();
		memoryFileSystem.files["map_localize.cfg"] = text;
		kaHashTable<kaList<kaStr>> table;
		Guarded([&] { LoadMapLocalizeData(table); });
	} else if (data[0] % 8 == 3) {
		memoryFileSystem.files.clear();
		memoryFileSystem.files["guiparm_exclude.cfg"] = text;
		kaList<kaStr> list;
		Guarded([&] { LoadGuiParmExcludeList(list); });
	} else {
		memoryFileSystem.files.clear();
		memoryFileSystem.files["list.txt"] = text;
		memoryFileSystem.files["maps/f.map"] = FUZZ_MAP;
		kaLangDict dictionary;
		char redirect[256];
		commonLocal.BeginRedirect(redirect, sizeof(redirect), Discard);
		Guarded([&] { commonLocal.LocalizeMapData("list.txt", dictionary); });
		commonLocal.EndRedirect();
		Check(memoryFileSystem.files.size() == 2);
		kaMapFile map;
		Check(map.Parse("maps/f.map", true, false, true) && map.GetNumEntities() == 2);
	}
	return 0;
}
