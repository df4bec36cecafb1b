#pragma once

// The doubles of the GUI targets: a memory file system with whole-file reads, as the GUI loader
// reads its script, and a render system that only counts the quads it is given.

#include <cstdlib>
#include <cstring>

#include "engine/files/FileSystem.h"
#include "lib/geometry/DrawVert.h"
#include "support/NullRenderSystem.h"

#include "FuzzSupport.h"

// The memory file system with whole-file reads, as the GUI loader reads its script.
class GuiFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		if (timestamp != nullptr) {
			*timestamp = -1;
		}
		if (buffer != nullptr) {
			*buffer = nullptr;
		}
		auto it = files.find(name);
		if (it == files.end()) {
			return -1;
		}
		// A file that is there has a time, which the loader keeps.
		if (timestamp != nullptr) {
			*timestamp = 1;
		}
		if (buffer != nullptr) {
			char *copy = static_cast<char *>(malloc(it->second.size() + 1));
			memcpy(copy, it->second.data(), it->second.size());
			copy[it->second.size()] = '\0';
			*buffer = copy;
		}
		return static_cast<int>(it->second.size());
	}
	void FreeFile(void *buffer) override { free(buffer); }
};

class CountingRender : public NullRenderSystem {
public:
	void DrawStretchPic(const kaDrawVert *, const int *, int, int, const kaMaterial *, bool, float, float, float,
	                    float) override {
		quads++;
	}
	void DrawStretchPic(float, float, float, float, float, float, float, float, const kaMaterial *) override {
		quads++;
	}
	long quads = 0;
};
