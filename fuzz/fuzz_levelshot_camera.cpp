// Level-shot camera arguments as typed at the console: the parser either takes six or seven
// finite numbers with a field of view inside (1, 179) or writes nothing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/text/CmdArgs.h"
#include "renderer/system/capture/CaptureResample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size == 0 || size > 4096) {
		return 0;
	}
	const std::string line(reinterpret_cast<const char *>(data) + 1, size - 1);
	kaCmdArgs args;
	args.TokenizeString(line.c_str(), (data[0] & 1) != 0);
	const int first = data[0] >> 4;
	float origin[3] = {7, 7, 7};
	float angles[3] = {7, 7, 7};
	float fov = 7;
	if (R_ParseLevelShotCamera(args, first, origin, angles, fov)) {
		for (int i = 0; i < 3; i++) {
			if (!std::isfinite(origin[i]) || !std::isfinite(angles[i])) {
				__builtin_trap();
			}
		}
		if (!(fov > 1.0f && fov < 179.0f)) {
			__builtin_trap();
		}
	} else if (origin[0] != 7 || angles[2] != 7 || fov != 7) {
		__builtin_trap();
	}
	return 0;
}
