// The verified-packs file under the cache root, which anything with write access to the cache may
// have changed: the reader on arbitrary bytes, and what it kept written back and read again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/files/FileSystemLocal.h"

namespace {

bool LowerHex(const char *text, int length) {
	for (int i = 0; i < length; i++) {
		const char c = text[i];
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
			return false;
		}
	}
	return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > 70000) {
		return 0;
	}
	kaList<verifiedVelmorPak_s> list;
	FS_ParseVerifiedVelmorPaks(reinterpret_cast<const char *>(data), static_cast<int>(size), list);
	if (list.Num() > 16) {
		std::abort();
	}
	kaList<verifiedVelmorPak_s> written;
	for (int i = 0; i < list.Num(); i++) {
		const verifiedVelmorPak_s &record = list[i];
		if (std::strlen(record.md5) != 32 || !LowerHex(record.md5, 32) || record.osPath.IsEmpty() ||
		    record.osPath.Find('\n') >= 0) {
			std::abort();
		}
		// The writer never records a path holding a carriage return.
		if (record.osPath.Find('\r') < 0) {
			written.Append(record);
		}
	}
	const kaStr text = FS_FormatVerifiedVelmorPaks(written);
	kaList<verifiedVelmorPak_s> again;
	FS_ParseVerifiedVelmorPaks(text.c_str(), text.Length(), again);
	if (again.Num() != written.Num()) {
		std::abort();
	}
	for (int i = 0; i < again.Num(); i++) {
		if (std::strcmp(again[i].md5, written[i].md5) != 0 || !(again[i].stamp == written[i].stamp) ||
		    again[i].osPath.Cmp(written[i].osPath) != 0) {
			std::abort();
		}
	}
	return 0;
}
