// Generated-cache entries read back from the cache root, which anything on the machine may have
// written. First byte 0: the rest is an entry checked against one fixed request; whatever is
// accepted holds exactly the bytes after its header. First byte 1: the rest (two position bytes, a
// mask, then a payload) builds a real entry, damages one byte or cuts it short, and reads it back:
// the undamaged entry gives the payload, every damaged one is refused.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/cache/LevelLoadCache.h"
#include "engine/files/File_Memory.h"

namespace {

const generatedCacheKind_t KIND = GENERATED_CACHE_COLLISION;
const char *const NAME = "maps/m.map";
const unsigned int VERSION = 2;
const char *const VARIANT = "cm-payload=1";
const char *const KEY = "game=basevlq|base=|d0=basevlq|pure=";

// The payload the entry gives, or null.
std::unique_ptr<kaFile> ReadBack(const char *bytes, size_t size) {
	kaFile_Memory file("entry", bytes, static_cast<int>(size));
	return std::unique_ptr<kaFile>(LevelCache_ReadEntry(&file, KIND, NAME, VERSION, VARIANT, KEY));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 1 || size > (1u << 20)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	Guarded([&] {
		const char *rest = reinterpret_cast<const char *>(data + 1);
		const size_t restSize = size - 1;
		if ((data[0] & 1) == 0) {
			std::unique_ptr<kaFile> payload = ReadBack(rest, restSize);
			if (payload != nullptr) {
				const size_t head = 4 + 4 * 5 + strlen(NAME) + strlen(VARIANT) + 32 + 8 + 32;
				Check(static_cast<size_t>(payload->Length()) + head == restSize);
				Check(payload->Tell() == 0);
				Check(memcmp(payload->GetDataPtr(), rest + head, restSize - head) == 0);
			}
			return;
		}
		if (restSize < 3) {
			return;
		}
		const unsigned position = static_cast<unsigned>(data[1]) | static_cast<unsigned>(data[2]) << 8;
		const unsigned char mask = data[3];
		std::string entry;
		Check(LevelCache_BuildEntry(KIND, NAME, VERSION, VARIANT, KEY, rest + 3, static_cast<unsigned>(restSize - 3),
		                            entry));
		const size_t at = position % entry.size();
		if (mask != 0) {
			entry[at] = static_cast<char>(entry[at] ^ mask);
		} else if ((position & 0x8000) != 0) {
			entry.resize(at);
		}
		std::unique_ptr<kaFile> payload = ReadBack(entry.data(), entry.size());
		if (mask == 0 && (position & 0x8000) == 0) {
			Check(payload != nullptr && static_cast<size_t>(payload->Length()) == restSize - 3 &&
			      memcmp(payload->GetDataPtr(), rest + 3, restSize - 3) == 0);
		} else {
			Check(payload == nullptr);
		}
	});
	return 0;
}
