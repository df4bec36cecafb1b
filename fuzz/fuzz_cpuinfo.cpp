// A cpuinfo file, as the processor name for the graphics report reads it. The answer must be a
// terminated text inside the buffer, and the model name when there is one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "FuzzSupport.h"
#include "platform/Sys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	kaLib::common = &fuzzCommon;
	Guarded([&] {
		FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "r");
		if (f == nullptr) {
			return;
		}
		char out[32];
		memset(out, 'x', sizeof(out));
		const bool found = Sys_ReadProcessorStringFrom(f, out, sizeof(out));
		fclose(f);
		if (memchr(out, '\0', sizeof(out)) == nullptr) {
			__builtin_trap();
		}
		if (!found && strcmp(out, "unknown processor") != 0) {
			__builtin_trap();
		}
		if (found && out[0] == '\0') {
			__builtin_trap();
		}
	});
	return 0;
}
