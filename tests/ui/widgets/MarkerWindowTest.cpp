// The demo timeline: its statistics reader against hostile files, its graph against a NumPy
// transcription, the markers found beside the file, and the clicks that hand back seek commands.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/widgets/MarkerWindow.h"
#include "ui/widgets/WidgetFixture.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using widgetFixture::WidgetFixture;

// Keeps every graph uploaded into a material's stage.
class UploadRecorder : public widgetFixture::RecordingRender {
public:
	// Copies the pixels, four bytes each, so they can be examined after the caller's buffer is
	// gone. The cast makes the product a size_t from the first factor on.
	bool UploadMaterialStageScratchImage(const kaMaterial *material, int stage, const uint8_t *pixels, int width,
	                                     int height) override {
		upload_t u;
		u.material = material;
		u.stage = stage;
		u.width = width;
		u.height = height;
		u.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
		uploads.push_back(std::move(u));
		return true;
	}
	struct upload_t {
		const kaMaterial *material;
		int stage, width, height;
		std::vector<uint8_t> pixels;
	};
	std::vector<upload_t> uploads;
};

// Builds a statistics file in memory: a 4-byte count, then four 16-bit values per sample, all in
// the host's byte order. The count is written as claimed, whatever the number of samples, so
// Stats(3, ...) with three samples is 4 + 3 * 8 = 28 bytes. Each sample must hold at least four
// values.
std::string Stats(int claimed, const std::vector<std::vector<int16_t>> &samples) {
	std::string out(reinterpret_cast<const char *>(&claimed), 4);
	for (const auto &s : samples) {
		for (int i = 0; i < 4; i++) {
			out.append(reinterpret_cast<const char *>(&s[i]), 2);
		}
	}
	return out;
}

// Turns pairs of hex digits into bytes, so "0aff" gives the two bytes 0x0A and 0xFF. A lone "-"
// stands for an empty file, and an odd last digit is dropped.
std::string FromHex(const std::string &hex) {
	std::string out;
	if (hex == "-") {
		return out;
	}
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return out;
}

// Counts the lines that contain the text anywhere, not just at the start, and counts a line once
// however often the text occurs in it.
int CountLines(const std::vector<std::string> &lines, const char *prefix) {
	int n = 0;
	for (const std::string &l : lines) {
		n += l.find(prefix) != std::string::npos ? 1 : 0;
	}
	return n;
}

class MarkerWindowTest : public WidgetFixture {
protected:
	void SetUp() override {
		WidgetFixture::SetUp();
		// Set after the base SetUp, so the recorder is the render system in place when a timeline
		// is loaded and activated.
		renderSystem = &uploads;
	}
	// The timeline spans x 20 to 620, which is where the tests' "20 + part * 600" positions come
	// from. The two other windows are the ones it writes its text and preview picture into, read
	// back through Var.
	kaMarkerWindow *LoadTimeline() {
		Load("markerDef timeline { rect 20, 100, 600, 80 background \"guis/graph\" markerMat \"guis/marker\" "
		     "markerStop \"guis/stop\" } windowDef markerText { rect 0, 0, 100, 20 } "
		     "windowDef markerBackground { rect 0, 300, 100, 100 }");
		kaMarkerWindow *w = Child<kaMarkerWindow>("timeline");
		EXPECT_NE(w, nullptr);
		EXPECT_NE(w->background, nullptr);
		return w;
	}
	// The path goes into the state first, since activation reads it from there. Uploads and
	// messages are cleared before the call, so later counts belong to this activation alone.
	void Activate(kaMarkerWindow *w, const char *path = "demo/stats.bin") {
		gui.SetStateString("statData", path);
		uploads.uploads.clear();
		Fake().Clear();
		kaStr act;
		w->Activate(true, act);
	}
	// A missing window or variable gives "(none)", which keeps it apart from a variable that
	// exists and is empty.
	std::string Var(const char *window, const char *var) {
		drawWin_t *dw = gui.GetDesktop()->FindChildByName(window);
		kaWinVar *v = dw != nullptr && dw->win != nullptr ? dw->win->GetWinVarByName(var) : nullptr;
		return v != nullptr ? v->c_str() : "(none)";
	}
	UploadRecorder uploads;
};

// 500 files, the hostile ones first (empty, shorter than a count, count -1, 2^31 - 1, 7201 and
// counts that lie either way): the samples read and the graph match the transcription's.
TEST_F(MarkerWindowTest, GraphAgreesWithTheNumPyTranscription) {
	kaMarkerWindow *w = LoadTimeline();
	ASSERT_NE(w, nullptr);
	// The script prints one case per line: the file as hex, the number of samples to be read, the
	// CRC of the graph and the number of points skipped.
	const std::string command = "/usr/bin/python3 -B " +
		ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/marker_graph_reference.py") + " 500";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string line;
	int cases = 0;
	int graphs = 0;
	// A whole case has to fit in one fgets. A longer line would be split and its rest taken for
	// another case.
	std::vector<char> buffer(1 << 20);
	while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
		char crcText[16] = {};
		int count = 0;
		int skipped = 0;
		const char *space = std::strchr(buffer.data(), ' ');
		ASSERT_NE(space, nullptr);
		// The hex field can be very long, so it is cut out by pointer and sscanf parses just the
		// short fields after it.
		const std::string hex(buffer.data(), space - buffer.data());
		ASSERT_EQ(std::sscanf(space, "%d %15s %d", &count, crcText, &skipped), 3);
		const std::string file = FromHex(hex);
		Put("demo/stats.bin", file);
		Activate(w);
		cases++;
		ASSERT_EQ(w->numStats, count) << "case " << cases;
		// A line needs two samples. With none or one there is no graph to upload, and the CRC is
		// not looked at.
		if (count <= 1) {
			EXPECT_TRUE(uploads.uploads.empty()) << "case " << cases;
			continue;
		}
		ASSERT_EQ(uploads.uploads.size(), 1u) << "case " << cases;
		const UploadRecorder::upload_t &u = uploads.uploads[0];
		EXPECT_EQ(u.material, w->background);
		EXPECT_EQ(u.stage, 0);
		EXPECT_EQ(u.width, 512);
		EXPECT_EQ(u.height, 64);
		// The CRC covers all 512 * 64 * 4 bytes, so a single differing pixel fails the case.
		const uint32_t crc = static_cast<uint32_t>(crc32(0L, u.pixels.data(), static_cast<uInt>(u.pixels.size())));
		EXPECT_EQ(crc, static_cast<uint32_t>(std::stoul(crcText, nullptr, 16))) << "case " << cases;
		const int warned = CountLines(Fake().warnings, "Out of bounds on point");
		// Warnings for single points stop at MAX_POINT_WARNINGS. One summary line follows only
		// when more points than that were skipped; exactly that many gives none.
		EXPECT_EQ(warned, skipped < kaMarkerWindow::MAX_POINT_WARNINGS ? skipped : kaMarkerWindow::MAX_POINT_WARNINGS)
			<< "case " << cases;
		EXPECT_EQ(CountLines(Fake().warnings, "more points out of bounds"),
			skipped > kaMarkerWindow::MAX_POINT_WARNINGS ? 1 : 0);
		graphs++;
	}
	pclose(pipe);
	// Guards against a script that fails to start or stops early: the loop would then check few or
	// no cases and pass.
	EXPECT_EQ(cases, 500);
	EXPECT_GT(graphs, 400);
}

TEST_F(MarkerWindowTest, CountsThatLieReadOnlyWhatTheFileHolds) {
	kaMarkerWindow *w = LoadTimeline();
	ASSERT_NE(w, nullptr);
	const std::vector<std::vector<int16_t>> three = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, -12}};
	const struct {
		std::string file;
		int read;
		bool warns;
	} rows[] = {
		{Stats(3, three), 3, false},
		{Stats(-1, three), 0, true},
		{Stats(7201, three), 3, true},
		{Stats(2147483647, three), 3, true},
		{Stats(3, three).substr(0, 4 + 8 * 2 + 5), 2, true},
		{"", 0, true},
		{Stats(1, three), 1, false},
	};
	for (const auto &r : rows) {
		Put("demo/stats.bin", r.file);
		Activate(w);
		EXPECT_EQ(w->numStats, r.read);
		EXPECT_EQ(CountLines(Fake().warnings, "kaMarkerWindow: statistics file 'demo/stats.bin' claims"),
			r.warns ? 1 : 0) << Fake().WarningLines();
	}
	// Negative values read as 0.
	Put("demo/stats.bin", Stats(3, three));
	Activate(w);
	// The last value of the third sample is -12 in the file; its neighbour 11 shows that other
	// values pass unchanged.
	EXPECT_EQ(w->loggedStats[2][3], 0);
	EXPECT_EQ(w->loggedStats[2][2], 11);
}

TEST_F(MarkerWindowTest, SeriesOneAtFullScaleLandsOnTheFirstRow) {
	// DrawGraph is called directly on a 512 by 64 image. The image starts at the graph's top, so
	// full scale, row 63, lands in the first 512 pixels.
	std::vector<uint32_t> image(512 * 64, 0);
	const int16_t full[2][4] = {{100, 0, 0, 0}, {100, 0, 0, 0}};
	Fake().Clear();
	// The return value is the number of points that fell outside the image.
	EXPECT_EQ(kaMarkerWindow::DrawGraph(image.data(), full, 2), 0);
	EXPECT_EQ(image[0], 0xFF0000FFu);
	// Two samples stretch over the full width, so the last column is drawn as well.
	EXPECT_EQ(image[511], 0xFF0000FFu);
	uint8_t bytes[4];
	// Looks at the pixel as bytes in memory, which is the order the upload passes on: red first,
	// alpha last.
	std::memcpy(bytes, &image[0], 4);
	EXPECT_EQ(bytes[0], 255);
	EXPECT_EQ(bytes[1], 0);
	EXPECT_EQ(bytes[3], 255);
	// 101 still truncates to row 63; 102 is the first value past the top.
	const int16_t over[2][4] = {{102, 0, 0, 0}, {102, 0, 0, 0}};
	std::fill(image.begin(), image.end(), 0u);
	// Both ends lie on row 64, one past the top, so the line's point in each of the 512 columns is
	// skipped.
	EXPECT_EQ(kaMarkerWindow::DrawGraph(image.data(), over, 2), 512);
	EXPECT_EQ(CountLines(Fake().warnings, "Out of bounds on point 0 : 64"), 1);
	// A value far past full scale makes a line of some 170,000 rows; it stays cheap and exact.
	const int16_t spike[3][4] = {{0, 0, 0, 0}, {0, 0, 32767, 0}, {0, 0, 0, 0}};
	std::fill(image.begin(), image.end(), 0u);
	const int skipped = kaMarkerWindow::DrawGraph(image.data(), spike, 3);
	// The line goes up and comes down again, so both slopes add to the skipped points.
	EXPECT_GT(skipped, 300000);
	// The line climbs hundreds of rows within one column, so column 0 is filled from the third
	// series' start at height 10 up to the top edge.
	EXPECT_EQ(image[(63 - 10) * 512 + 0], 0xFFFF0000u);
	EXPECT_EQ(image[0], 0xFFFF0000u);
}

TEST_F(MarkerWindowTest, MarkersComeFromTheImagesBesideTheStatistics) {
	kaMarkerWindow *w = LoadTimeline();
	ASSERT_NE(w, nullptr);
	Put("demo/stats.bin", Stats(2, {{1, 1, 1, 1}, {2, 2, 2, 2}}));
	Put("demo/1200.tga", "x");
	Put("demo/abc.tga", "x");
	Put("demo/-30.tga", "x");
	Put("demo/other.png", "x");
	Activate(w);
	// The times are compared as a multiset, so the order in which the folder is listed does not
	// matter while duplicates would still show.
	std::multiset<int> times;
	for (int i = 0; i < w->markerTimes.Num(); i++) {
		times.insert(w->markerTimes[i].time);
		EXPECT_NE(w->markerTimes[i].mat, nullptr);
	}
	// The time is the number in the file name. "abc" has none and becomes 0, a negative name is
	// kept, and the .png is not taken as a marker.
	EXPECT_EQ(times, (std::multiset<int>{-30, 0, 1200}));
	// One sample: no graph and no markers.
	Put("demo/stats.bin", Stats(1, {{1, 1, 1, 1}}));
	Activate(w);
	// The images are still in the folder, so this also shows that an activation drops the markers
	// of the one before.
	EXPECT_EQ(w->markerTimes.Num(), 0);
	EXPECT_TRUE(uploads.uploads.empty());
	// A folder full of images is cut off with one warning.
	Put("full/stats.bin", Stats(2, {{1, 1, 1, 1}, {2, 2, 2, 2}}));
	for (int i = 0; i < 300; i++) {
		Put("full/" + std::to_string(1000 + i) + ".tga", "x");
	}
	Activate(w, "full/stats.bin");
	EXPECT_EQ(w->markerTimes.Num(), kaMarkerWindow::MAX_MARKERS);
	EXPECT_EQ(CountLines(Fake().warnings, "markers; the rest are left out"), 1);
}

TEST_F(MarkerWindowTest, ClicksChooseTimesAndHandBackCommands) {
	kaMarkerWindow *w = LoadTimeline();
	ASSERT_NE(w, nullptr);
	Put("demo/stats.bin", Stats(2, {{1, 1, 1, 1}, {2, 2, 2, 2}}));
	Put("demo/300.tga", "x");
	Activate(w);
	ASSERT_EQ(w->markerTimes.Num(), 1);
	// Without a length, markers are placed as on a timeline of length 1: past the right edge.
	gui.SetCursor(-50, -50);
	Draw();
	const kaRectangle placed = w->markerTimes[0].rect;
	// At length 1 the marker for 300 is centred at 300 * 600 + 20, far right of the edge at 620.
	// The 8 is half the marker's width of 16.
	EXPECT_GE(placed.x + 8.0f, 20.0f + 600.0f);
	EXPECT_EQ(placed.w, 16.0f);
	// Placed rectangles stay; a new activation places them again with the new length.
	gui.SetStateString("loadLength", "1000");
	gui.SetStateString("loadPct", "0.5");
	Activate(w);
	gui.SetCursor(-50, -50);
	Draw();
	// 0.3 of 600 plus the left edge 20, less half a marker: x is 192.
	EXPECT_FLOAT_EQ(w->markerTimes[0].rect.x, 300.0f / 1000.0f * 600.0f + 20.0f - 8.0f);
	const struct {
		float px;
		int time;
		const char *command;
	} rows[] = {
		{20.0f + 0.75f * 600.0f, 750, "cmdDemoGotoMarker"},
		{20.0f + 0.3f * 600.0f + 100.0f, 466, ""},
		{20.0f + 0.5f * 600.0f, 500, ""},
	};
	for (const auto &r : rows) {
		gui.SetCursor(r.px, 140);
		// Draw works out currentTime from the cursor, so it has to run between moving the cursor
		// and pressing.
		Draw();
		EXPECT_EQ(w->currentTime, r.time);
		EXPECT_STREQ(Press(w, K_MOUSE1), r.command) << r.time;
		EXPECT_EQ(State("currentMarker"), std::to_string(r.time));
		EXPECT_EQ(w->stopTime, r.time);
		// The text shows time / 60 in two digits: 750 gives "00:12", 466 gives "00:07".
		EXPECT_EQ(Var("markerText", "text"), "Marker set at 00:" + std::string(r.time / 60 < 10 ? "0" : "") +
			std::to_string(r.time / 60 % 60));
		EXPECT_EQ(Var("markerBackground", "text"), "No Preview");
	}
	// A click on the marker chooses its time and shows its picture.
	const kaRectangle m = w->markerTimes[0].rect;
	gui.SetCursor(m.x + 8, m.y + 8);
	Draw();
	EXPECT_STREQ(Press(w, K_MOUSE1), "");
	EXPECT_EQ(w->currentMarker, 0);
	EXPECT_EQ(State("currentMarker"), "300");
	EXPECT_EQ(Var("markerBackground", "background"), std::string(w->markerTimes[0].mat->GetName()));
	EXPECT_EQ(Var("markerBackground", "text"), "");
	// The right button takes the choice back: the state and stopTime go to -1.
	EXPECT_STREQ(Press(w, K_MOUSE2), "cmdDemoGotoMarker");
	EXPECT_EQ(State("currentMarker"), "-1");
	EXPECT_EQ(w->stopTime, -1);
	EXPECT_STREQ(Press(w, K_SPACE), "cmdDemoPauseFrame");
	// Releases and other events do nothing.
	const sysEvent_s up = Key(K_MOUSE1, false);
	EXPECT_STREQ(w->HandleEvent(&up, nullptr), "");
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
