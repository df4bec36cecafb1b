/*
 * Draws logged statistics as a graph with a strip of time markers that can be hovered and clicked.
 * Activate resets the previous run, loads the samples, lists the marker pictures, plots four
 * series into a temporary image and uploads it to the background material. Draw places the marker
 * rectangles and turns the pointer into currentTime. The mouse methods depend on both, so a marker
 * can be hit only after a Draw. HandleEvent stores the chosen time in stopTime and answers with a
 * command text.
 */
#include "ui/widgets/MarkerWindow.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/input/KeyCodes.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/WidgetMaterial.h"

namespace {

// How one series is plotted: a sample equal to fullScale lands on row heightFactor, and word is
// the pixel it is drawn with.
struct series_t {
	float fullScale;
	float heightFactor;
	uint32_t word;
};
// Indexed by the position of the value within a sample, so the order must match the file's. Later
// series are drawn over earlier ones.
const series_t seriesTable[4] = {
	{100.0f, 63.0f, 0xFF0000FFu},
	{125.0f, 63.0f, 0xFF00FF00u},
	{12.0f, 62.0f, 0xFFFF0000u},
	{100.0f, 63.0f, 0xFF00FFFFu},
};

// For the second series 50 / 125 * 63 gives 25.2, so row 25. Values above full scale are not
// clamped: 250 gives 126, and Line leaves out the part beyond the image.
int GraphY(int16_t value, int s) {
	return static_cast<int>(static_cast<float>(value) / seriesTable[s].fullScale * seriesTable[s].heightFactor);
}

// Takes seconds and fills hours and minutes, so fmt needs exactly two integer fields: 3725 gives 1
// and 2.
const char *TimeText(const char *fmt, int t) {
	return va(fmt, t / 3600, (t / 60) % 60);
}

} // namespace

kaMarkerWindow::kaMarkerWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	CommonMarkerInit();
}

kaMarkerWindow::kaMarkerWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	CommonMarkerInit();
}

kaMarkerWindow::~kaMarkerWindow() {
	delete[] imageBuff;
}

// Shared by both constructors. The destructor deletes imageBuff, so it has to start as null.
void kaMarkerWindow::CommonMarkerInit() {
	std::memset(loggedStats, 0, sizeof(loggedStats));
	numStats = 0;
	currentMarker = -1;
	currentTime = -1;
	stopTime = -1;
	imageBuff = nullptr;
	markerMat = nullptr;
	markerStop = nullptr;
}

int kaMarkerWindow::Allocated() {
	return kaWindow::Allocated();
}

void kaMarkerWindow::PostParse() {
	kaWindow::PostParse();
}

void kaMarkerWindow::MouseExit() {
	kaWindow::MouseExit();
}

void kaMarkerWindow::MouseEnter() {
	kaWindow::MouseEnter();
}

kaWinVar *kaMarkerWindow::GetWinVarByName(const char *varName, drawWin_t ** /*owner*/) {
	return kaWindow::GetWinVarByName(varName, false, nullptr);
}

bool kaMarkerWindow::ParseInternalVar(const char *varName, kaParser *src) {
	if (kaStr::Icmp(varName, "markerMat") == 0) {
		kaStr str;
		ParseString(src, str);
		markerMat = WidgetMaterial(str.c_str());
		return true;
	}
	if (kaStr::Icmp(varName, "markerStop") == 0) {
		kaStr str;
		ParseString(src, str);
		markerStop = WidgetMaterial(str.c_str());
		return true;
	}
	if (kaStr::Icmp(varName, "markerColor") == 0) {
		ParseVec4(src, markerColor);
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

// Integer line drawing along the longer axis, both end points included. Rows count upwards from
// the bottom, hence the 63 - y. skipped runs on across calls, so the warning limit holds for the
// whole graph.
void kaMarkerWindow::Line(uint32_t *image, int x1, int y1, int x2, int y2, uint32_t color, int &skipped) {
	const int dx = std::abs(x2 - x1);
	const int dy = std::abs(y2 - y1);
	const int sx = x2 >= x1 ? 1 : -1;
	const int sy = y2 >= y1 ? 1 : -1;
	auto plot = [image, color, &skipped](int x, int y) {
		// Only the combined index is tested, so an x off the edge of an inner row lands in the
		// neighbouring row, as the graph format always did; it never leaves the image.
		const long long index = static_cast<long long>(63 - y) * GRAPH_WIDTH + x;
		if (index < 0 || index >= GRAPH_WIDTH * GRAPH_HEIGHT) {
			if (skipped < MAX_POINT_WARNINGS) {
				common->Warning("Out of bounds on point %i : %i", x, y);
			}
			skipped++;
			return;
		}
		image[index] = color;
	};
	if (dx > dy) {
		int x = x1;
		int y = y1;
		// The error term decides when the row changes: from (0,0) to (4,2) the points are (0,0),
		// (1,0), (2,1), (3,1) and (4,2).
		int d = 2 * dy - dx;
		for (int i = 0; i <= dx; i++) {
			plot(x, y);
			x += sx;
			if (d > 0) {
				y += sy;
				d += 2 * dy - 2 * dx;
			} else {
				d += 2 * dy;
			}
		}
		return;
	}
	// Steep: one point per row. A sample far above full scale makes a line tens of thousands of
	// rows long, nearly all outside the image; with x inside the image only rows 0 to 63 can
	// land, so the walk starts at the first of them, at the column the steps would have reached.
	int kFirst = 0;
	int kLast = dy;
	const bool columnsInside = x1 >= 0 && x1 < GRAPH_WIDTH && x2 >= 0 && x2 < GRAPH_WIDTH;
	if (columnsInside) {
		// The steps at which the line enters and leaves rows 0 to 63. Rising from 50 to 126 it is
		// inside for steps 0 to 13; falling from 126 to 50, for steps 63 to 76.
		const int lo = sy > 0 ? 0 - y1 : y1 - (GRAPH_HEIGHT - 1);
		const int hi = sy > 0 ? (GRAPH_HEIGHT - 1) - y1 : y1;
		kFirst = lo > 0 ? lo : 0;
		kLast = hi < dy ? hi : dy;
		// The line misses the image entirely: the first points are reported while the limit
		// allows, and all dy + 1 are counted.
		if (kFirst > kLast) {
			for (int k = 0; k < MAX_POINT_WARNINGS - skipped && k <= dy; k++) {
				common->Warning("Out of bounds on point %i : %i", x1 + sx * StepsAt(dx, dy, k), y1 + sy * k);
			}
			skipped += dy + 1;
			return;
		}
		// Points before the image are plotted just for their warnings. Once the limit is reached
		// the rest are added in one sum, which keeps the total the same as a full walk.
		for (int k = 0; k < kFirst; k++) {
			plot(x1 + sx * StepsAt(dx, dy, k), y1 + sy * k);
			if (skipped >= MAX_POINT_WARNINGS) {
				skipped += kFirst - k - 1;
				break;
			}
		}
	}
	long long m = StepsAt(dx, dy, kFirst);
	// The error term as a walk from the first point would have left it: 2 dx added per row, 2 dy
	// taken off per column step. 64-bit, since the products can outgrow an int.
	long long d = 2LL * dx - dy + 2LL * dx * kFirst - 2LL * dy * m;
	int x = x1 + sx * static_cast<int>(m);
	int y = y1 + sy * kFirst;
	for (int k = kFirst; k <= kLast; k++) {
		plot(x, y);
		y += sy;
		if (d > 0) {
			x += sx;
			d += 2LL * dx - 2LL * dy;
		} else {
			d += 2LL * dx;
		}
	}
	for (int k = kLast + 1; k <= dy; k++) {
		if (skipped >= MAX_POINT_WARNINGS) {
			skipped += dy - k + 1;
			break;
		}
		plot(x1 + sx * StepsAt(dx, dy, k), y1 + sy * k);
	}
}

// Gives the column of a point without walking to it and must agree with the loop in Line. For dx 2
// and dy 4 the points 0 to 4 have 0, 0, 1, 1 and 2 steps.
int kaMarkerWindow::StepsAt(int dx, int dy, int k) {
	// Minor-axis steps after k points of a steep line: ceil((2 dx k - dy) / (2 dy)), none at first.
	if (k <= 0 || dy <= 0) {
		return 0;
	}
	const long long num = 2LL * dx * k - dy;
	if (num <= 0) {
		return 0;
	}
	return static_cast<int>((num + 2LL * dy - 1) / (2LL * dy));
}

int kaMarkerWindow::DrawGraph(uint32_t *image, const int16_t (*samples)[4], int count) {
	int skipped = 0;
	// A line needs two samples, and the step below divides by count - 1.
	if (count < 2) {
		return skipped;
	}
	// Spreads the samples over columns 0 to 511: three samples give a step of 255.5 and columns 0,
	// 255 and 511. p starts one step early because the loop adds before it draws.
	const float step = 511.0f / static_cast<float>(count - 1);
	float p = -step;
	for (int i = 0; i < count - 1; i++) {
		p = p + step;
		const int x0 = static_cast<int>(p);
		const int x1 = static_cast<int>(p + step);
		for (int s = 0; s < 4; s++) {
			Line(image, x0, GraphY(samples[i][s], s), x1, GraphY(samples[i + 1][s], s), seriesTable[s].word, skipped);
		}
	}
	if (skipped > MAX_POINT_WARNINGS) {
		common->Warning("kaMarkerWindow: %d more points out of bounds", skipped - MAX_POINT_WARNINGS);
	}
	return skipped;
}

// The file holds a 4-byte count and then samples of four 16-bit values, 8 bytes each. If it cannot
// be opened, numStats keeps the 0 set by Activate.
void kaMarkerWindow::LoadStatistics() {
	kaFile *file = fileSystem != nullptr ? fileSystem->OpenFileRead(statData.c_str()) : nullptr;
	if (file == nullptr) {
		return;
	}
	int32_t claimed = 0;
	const int length = file->Length();
	if (length >= 4 && file->Read(&claimed, 4) == 4) {
		// The count is only a claim: the table and the bytes the file holds bound what is read.
		int want = claimed < 0 ? 0 : claimed;
		if (want > MAX_SAMPLES) {
			want = MAX_SAMPLES;
		}
		// A file of 84 bytes holds 10 samples, even if it claims 100.
		const int held = (length - 4) / 8;
		if (want > held) {
			want = held;
		}
		// Divided by 8 so that a short read counts whole samples only.
		const int got = want > 0 ? file->Read(loggedStats, want * 8) / 8 : 0;
		numStats = got;
		if (got != claimed) {
			common->Warning("kaMarkerWindow: statistics file '%s' claims %d samples, read %d", statData.c_str(), claimed,
			                got);
		}
	} else {
		common->Warning("kaMarkerWindow: statistics file '%s' claims %d samples, read %d", statData.c_str(), 0, 0);
	}
	fileSystem->CloseFile(file);
	for (int i = 0; i < numStats; i++) {
		for (int s = 0; s < 4; s++) {
			// Negative samples would fall below the bottom row, so they are drawn as 0.
			if (loggedStats[i][s] < 0) {
				loggedStats[i][s] = 0;
			}
		}
	}
}

void kaMarkerWindow::ListMarkers() {
	kaStr folder = statData;
	folder.StripFilename();
	kaFileList *markers = fileSystem != nullptr ? fileSystem->ListFiles(folder.c_str(), ".tga", false, true) : nullptr;
	if (markers == nullptr) {
		return;
	}
	for (int i = 0; i < markers->GetNumFiles(); i++) {
		if (markerTimes.Num() >= MAX_MARKERS) {
			common->Warning("kaMarkerWindow: '%s' holds more than %d markers; the rest are left out", folder.c_str(),
			                MAX_MARKERS);
			break;
		}
		const char *path = markers->GetFile(i);
		markerData_t md;
		md.mat = WidgetMaterial(path);
		kaStr stem = path;
		stem.StripPath();
		stem.StripFileExtension();
		// The file name is the marker's time: "125.tga" stands at 125. A name that does not start
		// with a number gives 0.
		md.time = static_cast<int>(std::strtol(stem.c_str(), nullptr, 10));
		markerTimes.Append(md);
	}
	fileSystem->FreeFileList(markers);
}

void kaMarkerWindow::Activate(bool activate, kaStr &act) {
	kaWindow::Activate(activate, act);
	if (!activate) {
		return;
	}
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	if (desktop != nullptr) {
		desktop->SetChildWinVarVal("markerText", "text", "");
	}
	// Reset before the early returns, so that activation without usable data shows nothing of the
	// previous run.
	markerTimes.Clear();
	currentMarker = -1;
	currentTime = -1;
	stopTime = -1;
	statData = gui != nullptr ? gui->GetStateString("statData") : "";
	numStats = 0;
	if (statData.Length() == 0) {
		return;
	}
	LoadStatistics();
	// One sample makes no line, and without a background material there is nowhere to put the
	// graph; the markers are not listed then either.
	if (numStats <= 1 || background == nullptr) {
		return;
	}
	ListMarkers();
	// The parentheses clear the image to zero, because Line writes only the points it hits. The
	// buffer is needed just until the upload.
	imageBuff = new uint32_t[GRAPH_WIDTH * GRAPH_HEIGHT]();
	DrawGraph(imageBuff, loggedStats, numStats);
	if (renderSystem != nullptr) {
		renderSystem->UploadMaterialStageScratchImage(background, 0, reinterpret_cast<const uint8_t *>(imageBuff),
		                                               GRAPH_WIDTH, GRAPH_HEIGHT);
	}
	delete[] imageBuff;
	imageBuff = nullptr;
}

void kaMarkerWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	const kaRectangle r = clientRect;
	float length = gui != nullptr ? static_cast<float>(gui->GetStateInt("loadLength")) : 0.0f;
	// Length is a divisor below, so a missing or zero value becomes 1.
	if (length == 0.0f) {
		length = 1.0f;
	}
	if (numStats > 1) {
		for (int i = 0; i < markerTimes.Num(); i++) {
			markerData_t &md = markerTimes[i];
			// A width of 0 means not yet placed; once set, the rectangle is kept. With length 200,
			// time 50, width 400 and left edge 10, x is 102, which centres the 16 units on 110.
			if (md.rect.w == 0.0f) {
				md.rect = kaRectangle(static_cast<float>(md.time) / length * r.w + r.x - 8.0f, r.y + r.h - 20.0f, 16.0f,
				                      16.0f);
			}
			// Without a marker picture of its own, each marker shows its thumbnail.
			const kaMaterial *mat = markerMat != nullptr ? markerMat : md.mat;
			if (dc != nullptr && mat != nullptr) {
				dc->DrawMaterial(md.rect.x, md.rect.y, md.rect.w, md.rect.h, mat, markerColor, 1.0f, 1.0f);
			}
		}
	}
	const float px = gui != nullptr ? gui->CursorX() : -1.0f;
	const float py = gui != nullptr ? gui->CursorY() : -1.0f;
	if (r.w > 0.0f && px >= r.x && px <= r.x + r.w && py >= r.y + 10.0f && py <= r.y + 10.0f + r.h) {
		// Keeps its last value when the pointer leaves the strip; HandleEvent uses it for a click
		// beside the markers.
		currentTime = static_cast<int>((px - r.x) / r.w * length);
		kaRectangle tr(px, py - 15.0f, 40.0f, 20.0f);
		// Near the right edge the label moves to the left of the pointer so that it stays within
		// the window.
		if (px > r.x + r.w - 40.0f) {
			tr.x = px - 40.0f;
		}
		if (dc != nullptr) {
			dc->DrawText(TimeText("%.2i:%.2i", currentTime), 0.25f, 0, kaDeviceContext::colorWhite, tr, false);
		}
	}
	if (dc != nullptr && stopTime >= 0 && markerStop != nullptr) {
		dc->DrawMaterial(static_cast<float>(stopTime) / length * r.w - 16.0f + r.x, (r.h - 32.0f) * 0.5f + r.y, 32.0f,
		                 32.0f, markerStop, kaVec4(1.0f, 1.0f, 1.0f, 0.65f), 1.0f, 1.0f);
	}
}

int kaMarkerWindow::MarkerAt(float px, float py) const {
	for (int i = 0; i < markerTimes.Num(); i++) {
		const kaRectangle &mr = markerTimes[i].rect;
		// Markers that Draw has not placed yet cannot be hit. Where rectangles overlap, the lowest
		// index wins.
		if (mr.w == 0.0f && mr.h == 0.0f) {
			continue;
		}
		if (px >= mr.x && px <= mr.x + mr.w && py >= mr.y && py <= mr.y + mr.h) {
			return i;
		}
	}
	return -1;
}

// Any index outside the list, -1 included, blanks the picture and shows "No Preview".
void kaMarkerWindow::ShowMarker(int index) {
	kaWindow *desktop = gui != nullptr ? gui->GetDesktop() : nullptr;
	if (desktop == nullptr) {
		return;
	}
	if (index >= 0 && index < markerTimes.Num()) {
		const kaMaterial *mat = markerTimes[index].mat;
		desktop->SetChildWinVarVal("markerBackground", "background", mat != nullptr ? mat->GetName() : "");
		desktop->SetChildWinVarVal("markerBackground", "matcolor", "1 1 1 1");
		desktop->SetChildWinVarVal("markerBackground", "text", "");
	} else {
		desktop->SetChildWinVarVal("markerBackground", "matcolor", "0 0 0 0");
		desktop->SetChildWinVarVal("markerBackground", "text", "No Preview");
	}
}

const char *kaMarkerWindow::RouteMouseCoords(float xd, float yd) {
	const char *ret = kaWindow::RouteMouseCoords(xd, yd);
	const float px = gui != nullptr ? gui->CursorX() : -1.0f;
	const float py = gui != nullptr ? gui->CursorY() : -1.0f;
	const int hit = MarkerAt(px, py);
	// The preview follows the marker under the pointer and returns to the selected one when the
	// pointer leaves it.
	ShowMarker(hit >= 0 ? hit : currentMarker);
	return ret;
}

// Handles presses alone; releases and other events return an empty command, and the base handler
// is not called.
const char *kaMarkerWindow::HandleEvent(const sysEvent_s *event, bool * /*updateVisuals*/) {
	if (event == nullptr || event->evType != SE_KEY || event->evValue2 == 0 || gui == nullptr) {
		return "";
	}
	kaWindow *desktop = gui->GetDesktop();
	const int key = event->evValue;
	if (key == K_MOUSE1) {
		if (desktop != nullptr) {
			desktop->SetChildWinVarVal("markerText", "text", "");
		}
		const int hit = MarkerAt(gui->CursorX(), gui->CursorY());
		currentMarker = hit;
		// A click beside the markers takes the time under the pointer as Draw last measured it.
		stopTime = hit >= 0 ? markerTimes[hit].time : currentTime;
		// The state key receives the time, whereas the member of the same name holds an index.
		gui->SetStateInt("currentMarker", stopTime);
		if (desktop != nullptr) {
			desktop->SetChildWinVarVal("markerText", "text", TimeText("Marker set at %.2i:%.2i", stopTime));
			desktop->SetChildWinVarVal("markerText", "visible", "1");
		}
		ShowMarker(hit);
		// The jump is requested only for a time beyond the loaded part. With length 600 and a
		// loaded share of 0.5 the limit is 300: a stop at 400 returns the command, one at 200 does
		// not.
		const float reached = static_cast<float>(gui->GetStateInt("loadLength")) * gui->GetStateFloat("loadPct");
		return static_cast<float>(stopTime) > reached ? "cmdDemoGotoMarker" : "";
	}
	// The right button removes the stop; the same command is returned, this time with -1 in the
	// state.
	if (key == K_MOUSE2) {
		stopTime = -1;
		if (desktop != nullptr) {
			desktop->SetChildWinVarVal("markerText", "text", "");
		}
		gui->SetStateInt("currentMarker", -1);
		return "cmdDemoGotoMarker";
	}
	if (key == K_SPACE) {
		return "cmdDemoPauseFrame";
	}
	return "";
}
