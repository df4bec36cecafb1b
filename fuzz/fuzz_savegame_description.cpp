// A staged save description, preview or preview deletion marker from arbitrary bytes, checked as
// the storage step checks them before a commit. The first byte picks the save kind; the rest is
// the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/save/SaveGameFile.h"

namespace {

// The save root is the store itself: a relative name is its own path there.
class SaveRootMemoryFileSystem : public MemoryFileSystem {
public:
	const char *RelativePathToOSPath(const char *relativePath, const char *) override { return relativePath; }
};

SaveRootMemoryFileSystem files;
const char *const DESCRIPTION = "savegames/Fuzz slot.txt.tmp";
const char *const PREVIEW = "savegames/Fuzz slot.tga.tmp";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > 16384) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	fileSystem = &files;
	files.files.clear();
	const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
	files.files[DESCRIPTION] = bytes;
	files.files[PREVIEW] = bytes;

	const saveType_t kind = static_cast<saveType_t>(data[0] & 3);
	const bool described = Session_ValidateStagedSaveDescription(DESCRIPTION, "Fuzz_slot", kind);
	Check(!described || (bytes.size() >= 1 && bytes.size() <= 8192));
	const bool preview = Session_ValidateStagedSavePreview(PREVIEW);
	Check(!preview || bytes.size() >= 18);
	const bool marker = Session_IsSavePreviewDeletionMarker(PREVIEW);
	Check(!(preview && marker));
	Check(!marker || bytes == std::string("VLQD\x01\0\0\0", 8));
	// Checking reads only.
	Check(files.files[DESCRIPTION] == bytes && files.files[PREVIEW] == bytes);
	fileSystem = nullptr;
	return 0;
}
