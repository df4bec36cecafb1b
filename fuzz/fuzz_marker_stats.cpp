// The demo timeline's statistics file: the bytes (after a few marker image names taken from the
// front) are the file beside the images, read by an activation, then drawn and clicked once. The
// count the file claims never takes the reader past the table or the file, and the graph stays
// inside its image, which the sanitizer watches.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/input/KeyCodes.h"
#include "platform/EventQueue.h"
#include "support/NullRenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/MarkerWindow.h"

#include "FuzzSupport.h"
#include "GuiFuzzDoubles.h"

namespace {

// Lists the stored files of one folder with an extension, by their full relative paths.
class FolderFileSystem : public GuiFileSystem {
public:
	kaFileList *ListFiles(const char *relativePath, const char *extension, bool, bool, const char *) override {
		kaFileList *list = new kaFileList;
		const std::string folder = relativePath != nullptr ? relativePath : "";
		list->basePath = folder.c_str();
		for (const auto &entry : files) {
			const std::string &name = entry.first;
			if (name.size() > folder.size() + 1 && name.compare(0, folder.size(), folder) == 0 &&
			    name[folder.size()] == '/' && name.find('/', folder.size() + 1) == std::string::npos &&
			    kaStr::CheckExtension(name.c_str(), extension)) {
				list->list.Append(kaStr(name.c_str()));
			}
		}
		return list;
	}
};

// Checks every graph handed to the renderer.
class UploadRender : public CountingRender {
public:
	bool UploadMaterialStageScratchImage(const kaMaterial *, int stage, const uint8_t *pixels, int width,
	                                     int height) override {
		Check(stage == 0 && pixels != nullptr && width == 512 && height == 64);
		uploads++;
		return true;
	}
	int uploads = 0;
};

FolderFileSystem files;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 17)) {
		return 0;
	}
	static bool started = [] {
		FuzzStartConsole();
		return true;
	}();
	(void)started;
	common = &fuzzCommon;
	kaLib::common = &fuzzCommon;
	fileSystem = &files;
	static UploadRender render;
	renderSystem = &render;
	files.files.clear();
	size_t at = 0;
	const int names = size > 0 ? data[at++] % 4 : 0;
	for (int i = 0; i < names && at < size; i++) {
		const size_t length = data[at++] % 12;
		std::string name;
		for (size_t k = 0; k < length && at < size; k++, at++) {
			const char c = static_cast<char>(data[at]);
			name.push_back(c == '/' || c == '\0' ? '_' : c);
		}
		files.files["demo/" + name + ".tga"] = "x";
	}
	files.files["demo/stats.bin"] = std::string(reinterpret_cast<const char *>(data) + at, size - at);

	kaUserInterfaceLocal gui(false);
	kaWindow *desktop = new kaWindow(&gui);
	gui.SetDesktop(desktop);
	kaMarkerWindow *timeline = new kaMarkerWindow(&gui);
	timeline->SetName("timeline");
	desktop->AddChild(timeline);
	// Stands for the background material: the window hands it to the renderer and never reads it.
	alignas(16) static unsigned char backgroundStandIn[64];
	timeline->background = reinterpret_cast<const kaMaterial *>(backgroundStandIn);
	timeline->clientRect = kaRectangle(20.0f, 100.0f, 600.0f, 80.0f);
	gui.SetStateString("statData", "demo/stats.bin");
	gui.SetStateString("loadLength", size > 0 ? std::to_string(data[size - 1] * 100).c_str() : "0");
	gui.SetStateString("loadPct", "0.5");
	render.uploads = 0;
	kaStr act;
	Guarded([&] { timeline->Activate(true, act); });
	Check(timeline->numStats >= 0 && timeline->numStats <= kaMarkerWindow::MAX_SAMPLES);
	Check(timeline->numStats <= static_cast<int>((size - at) >= 4 ? (size - at - 4) / 8 : 0));
	Check(timeline->markerTimes.Num() <= kaMarkerWindow::MAX_MARKERS);
	Check(render.uploads == (timeline->numStats > 1 ? 1 : 0));
	for (int i = 0; i < timeline->numStats; i++) {
		for (int s = 0; s < 4; s++) {
			Check(timeline->loggedStats[i][s] >= 0);
		}
	}
	gui.SetCursor(320.0f, 150.0f);
	Guarded([&] { timeline->Draw(0, 0.0f, 0.0f); });
	sysEvent_s ev{};
	ev.evType = SE_KEY;
	ev.evValue = K_MOUSE1;
	ev.evValue2 = 1;
	Guarded([&] { timeline->HandleEvent(&ev, nullptr); });
	Guarded([&] { timeline->RouteMouseCoords(0.0f, 0.0f); });
	gui.SetDesktop(nullptr);
	return 0;
}
