// A level-shot probe request file as a pose tool leaves it: any bytes are parsed and dispatched
// against a primary view, with the capture, the file writes and nested level shots replaced by
// recorders that check what each probe asked for. The capture flags, the depth request and the
// projection shift are always back where they were.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "lib/text/CmdArgs.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/capture/LevelShot.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorld.h"

namespace {

int lastWidth = 0;
int lastHeight = 0;
bool depthOpen = false;

void RecordCapture(int width, int height, renderView_s *view, std::vector<uint8_t> &rgba) {
	Check(width >= 16 && width <= LEVELSHOT_MAX_SIZE && height >= 16 && height <= LEVELSHOT_MAX_SIZE);
	Check(view != nullptr && std::isfinite(view->fovX) && std::isfinite(view->fovY));
	Check(view->width == 640 && view->height == 480);
	Check(tr.hideViewOwnedEntities);
	// A depth request, when open, fits the window and is the probe's size.
	depthOpen = tr_levelshotDepthCapture.buffer != nullptr;
	if (depthOpen) {
		Check(tr_levelshotDepthCapture.width == width && tr_levelshotDepthCapture.height == height);
		Check(width <= glConfig.windowWidth && height <= glConfig.windowHeight);
		tr_levelshotDepthCapture.buffer[static_cast<size_t>(width) * height - 1] = 1.0f;
		tr_levelshotDepthCapture.captured = (width & 1) != 0;
	}
	lastWidth = width;
	lastHeight = height;
	rgba.clear(); // the writers below do not read the pixels
}

bool RecordTGA(const char *name, const uint8_t *, int width, int height) {
	Check(name != nullptr && width == lastWidth && height == lastHeight);
	return true;
}

int RecordFile(const char *name, const void *data, int size) {
	Check(name != nullptr && data != nullptr && size >= 0);
	const size_t length = std::strlen(name);
	if (length >= 6 && std::strcmp(name + length - 6, ".depth") == 0) {
		Check(depthOpen && size == lastWidth * lastHeight * 4);
	} else {
		Check(length >= 5 && std::strcmp(name + length - 5, ".pose") == 0);
		Check(size > 0 && static_cast<const char *>(data)[size - 1] == '\n');
	}
	return size;
}

int nestedLevelshots = 0;
void RecordLevelshot(const kaCmdArgs &args) {
	Check(args.Argc() >= 1 && kaStr::Icmp(args.Argv(0), "levelshot") == 0);
	nestedLevelshots++;
}

const levelshotProbeServices_s recorders = {RecordCapture, RecordTGA, RecordFile, RecordLevelshot};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsoleWithCVars();
	static viewDef_s primary;
	static kaRenderWorldLocal world;
	primary.request.fovX = 90.0f;
	primary.request.fovY = 73.7f;
	primary.request.time = 3000;
	tr.primaryView = &primary;
	tr.primaryWorld = &world;
	glConfig.windowWidth = 64;
	glConfig.windowHeight = 48;
	tr.hideViewOwnedEntities = false;
	nestedLevelshots = 0;
	size_t lines = 1;
	for (size_t i = 0; i < size; i++) {
		lines += data[i] == '\n' ? 1 : 0;
	}
	int rendered = -1;
	int rejected = -1;
	Guarded([&] {
		R_RunLevelShotProbeRequest(reinterpret_cast<const char *>(data), size, recorders, rendered, rejected);
	});
	Check(rendered >= 0 && rejected >= 0 && static_cast<size_t>(rendered + rejected) <= lines);
	Check(nestedLevelshots <= rendered);
	Check(!tr.hideViewOwnedEntities);
	Check(tr_levelshotDepthCapture.buffer == nullptr && !tr_levelshotDepthCapture.captured);
	Check(!tr_levelshotProjectionShiftActive);
	tr.primaryView = nullptr;
	tr.primaryWorld = nullptr;
	return 0;
}
