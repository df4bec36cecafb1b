#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/save/DemoFile.h"

// Puts the fuzzer's bytes behind a demo file at path (on the target's memory file system) and opens
// it for reading, as playback would meet a record; false when either side cannot be opened.
inline bool FuzzOpenDemoRecord(kaDemoFile &in, const char *path, const uint8_t *data, size_t size) {
	{
		kaDemoFile out;
		if (!out.OpenForRepacking(path, 0)) {
			return false;
		}
		out.Write(data, static_cast<int>(size));
		out.Close();
	}
	return in.OpenForReading(path, true, true);
}
