// A demo file from arbitrary bytes: its header, hash strings, dictionaries, blocks and trailer, as
// a player and the demo library read them.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/save/DemoFile.h"
#include "lib/dict/Dict.h"

namespace {

MemoryFileSystem files;
const char *const PATH = "demos/fuzz-demo-file-input.demo";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	fileSystem = &files;
	files.files.clear();
	files.files[PATH] = std::string(reinterpret_cast<const char *>(data), size);

	// The last byte picks preloading, so both the file and the memory copy are read.
	cvarSystem->SetCVarBool("com_preloadDemos", size > 0 && (data[size - 1] & 1) != 0);
	kaDemoFile demo;
	if (demo.OpenForReading(PATH, true, true)) {
		for (int i = 0; i < 64; i++) {
			int selector = 0;
			if (demo.ReadInt(selector) != 4) {
				break;
			}
			if ((selector & 3) == 0) {
				kaDict dict;
				demo.ReadDict(dict);
				Check(dict.GetNumKeyVals() <= kaDemoFile::MAX_DICT_PAIRS);
			} else if ((selector & 3) == 1) {
				demo.ResetHashStrings();
			} else {
				const std::string text = demo.ReadHashString();
				Check(text.size() < static_cast<size_t>(kaDemoFile::MAX_HASH_STRING_LENGTH));
			}
		}
		Check(demo.DamagedAt() >= -1);
		demo.Close();
	}

	kaDict trailer;
	if (kaDemoFile::ReadTrailer(PATH, trailer)) {
		Check(trailer.GetNumKeyVals() <= kaDemoFile::MAX_DICT_PAIRS);
		for (int i = 0; i < trailer.GetNumKeyVals(); i++) {
			Check(trailer.GetKeyVal(i)->Key().Length() > 0);
		}
	} else {
		Check(trailer.GetNumKeyVals() == 0);
	}
	demoTimeline_t timeline;
	if (kaDemoFile::ReadTimeline(PATH, timeline)) {
		Check(timeline.endOffset <= static_cast<int64_t>(size));
	}
	fileSystem = nullptr;
	return 0;
}
