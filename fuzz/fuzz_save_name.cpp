// Save names typed by players or taken from a save folder's listing through the file-name
// scrubber. What comes out must be one plain file name of at most 97 characters, and scrubbing
// it again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/session/SessionLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	kaStr name;
	name.Append(reinterpret_cast<const char *>(data), static_cast<int>(size < 4096 ? size : 4096));
	kaSessionLocal::ScrubSaveGameFileName(name);
	if (name.Length() > 97) {
		__builtin_trap();
	}
	for (int i = 0; i < name.Length(); i++) {
		const unsigned char c = static_cast<unsigned char>(name[i]);
		if (c < 33 || c >= 128 || std::strchr("/\\:.\"", c) != nullptr) {
			__builtin_trap();
		}
	}
	const kaStr once = name;
	kaSessionLocal::ScrubSaveGameFileName(name);
	if (name != once) {
		__builtin_trap();
	}
	return 0;
}
