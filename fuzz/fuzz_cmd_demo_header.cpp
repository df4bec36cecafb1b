// The header of a command demo over arbitrary bytes: the first byte places the header after a
// prefix, so the bounds are checked from where the header begins. Whatever the bytes, the parse
// ends with one of its errors or leaves the file at whole command records.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionCmdDemo.h"

namespace {

const char *const knownErrors[] = {
    "empty command-demo file",
    "invalid command-demo file position",
    "command-demo header exceeds the supported size",
    "truncated command-demo dictionary string",
    "unterminated command-demo dictionary string",
    "truncated command-demo dictionary count",
    "truncated command-demo map user commands",
    "command demo contains no complete command frames",
    "command-demo command stream is truncated or ABI-incompatible",
};

bool KnownError(const kaStr &error) {
	for (const char *known : knownErrors) {
		if (error == known) {
			return true;
		}
	}
	return std::strncmp(error.c_str(), "invalid command-demo dictionary count ", 38) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();
	const int prefix = size > 0 ? data[0] % 16 : 0;
	std::vector<char> bytes(static_cast<size_t>(prefix), '\x55');
	if (size > 1) {
		bytes.insert(bytes.end(), data + 1, data + size);
	}
	kaFile_Memory file("fuzz.cdemo", static_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
	file.Seek(prefix, FS_SEEK_SET);

	auto spawn = std::make_unique<mapSpawnData_t>();
	kaStr error;
	// The parse raises nothing: every fault of the bytes is one of its errors.
	const bool valid = Session_ParseCmdDemoHeader(&file, *spawn, error);
	if (valid) {
		Check(error.IsEmpty());
		const int remaining = file.Length() - file.Tell();
		Check(remaining >= CMD_DEMO_RECORD_SIZE && remaining % CMD_DEMO_RECORD_SIZE == 0);
		Check(file.Tell() - prefix <= CMD_DEMO_MAX_HEADER_POSITION + 1);
	} else {
		Check(KnownError(error));
	}
	return 0;
}
