// The console's panel, notify lines, animation and the screen overlays, checked on the recorded
// 2-D calls with an injected clock.

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/console/ConsoleLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/input/KeyInput.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/FramePacing.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "support/ConsoleDrawSupport.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeRenderSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using Call = FakeRenderSystem::call_t;

// Draws the program's own console into a recorder. Frame advances both clocks, empties the
// recorded calls and draws once, so the helpers that read the calls back describe only the latest
// frame. The console, the pacing record and the network objects are globals that outlive a test,
// hence the resets in both SetUp and TearDown.
class ConsoleDrawTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		com_frameRealTime = 1000;
		// The caret's glyph follows the process-wide insert mode, which other tests toggle.
		kaKeyInput::SetOverstrikeMode(false);
		// The screen's text lines draw with the program's console, so the tests use it too.
		con->Init();
		con->LoadGraphics();
		// Takes any flash request still pending in the process, so that no test starts with one
		// armed.
		Usercmd_ConsumeLatencyFlash();
		Session_FramePacingStats() = velmorFramePacingStats_t{};
		// The network tests before this one may have left traffic in the process's client and server.
		ResetNetwork();
	}
	void TearDown() override {
		con->Shutdown();
		// The global console is initialised again after its shutdown, so whatever runs next finds
		// it usable and without this test's text.
		con->Init();
		com_frameRealTime = 0;
		ResetNetwork();
		Session_FramePacingStats() = velmorFramePacingStats_t{};
	}
	// Puts back by hand each client and server field that these tests change. A test that sets
	// another network field has to add it here, or the value leaks into later tests.
	static void ResetNetwork() {
		kaAsyncServer &server = kaAsyncNetwork::server;
		server.active = false;
		server.gameTimeResidual = 0;
		server.statsAvgMsg = "";
		for (int i = 0; i < kaAsyncServer::MAX_CLIENTS; i++) {
			server.ClearClient(i);
		}
		kaAsyncClient &client = kaAsyncNetwork::client;
		client.active = false;
		client.clientState = CS_DISCONNECTED;
		client.clientPrediction = 0;
		client.predictedFrames = 0;
		client.channel.Init(netadr_t{}, 0, 0);
	}

	void Set(const char *name, const char *value) { cvarSystem->SetCVarString(name, value); }

	// Draws one frame, ms milliseconds of game and clock time after the last.
	void Frame(int ms, bool force = false) {
		com_frameRealTime += ms;
		// The clock counts nanoseconds: 16 ms adds 16,000,000 ticks. Both times must move
		// together, since the drawing code is fed from com_frameRealTime as well as from this
		// clock.
		clock.ticks += ms * 1e6;
		render.calls.clear();
		con->Draw(force);
	}

	std::vector<Call> Glyphs(const kaMaterial *material) const {
		std::vector<Call> out;
		for (const Call &c : render.calls) {
			if (c.kind == FakeRenderSystem::STRETCH_PIC && c.material == material) {
				out.push_back(c);
			}
		}
		return out;
	}
	// Recovers the character code from the texture corner, the font being a grid of 16 by 16
	// cells. For 'a', code 97, s1 is 1/16 and t1 is 6/16, giving 1 + 16 * 6. Rounding keeps a
	// slightly low float from falling into the previous cell.
	static int Code(const Call &c) {
		return static_cast<int>(std::lround(c.s1 * 16)) + 16 * static_cast<int>(std::lround(c.t1 * 16));
	}
	// The text of the glyphs drawn at y, spaces restored from the positions.
	std::string Row(float y) const {
		// Keyed by x, so the glyphs come out from left to right whatever the draw order, and a
		// later glyph at the same x replaces the earlier one. A caret drawn over a character is
		// therefore read as the caret.
		std::map<float, char> byX;
		float w = 0;
		for (const Call &c : Glyphs(con->GetFontMaterial())) {
			if (std::fabs(c.y - y) < 0.01f) {
				byX[c.x] = static_cast<char>(Code(c));
				w = c.w;
			}
		}
		std::string s;
		if (byX.empty()) {
			return s;
		}
		const float x0 = byX.begin()->first;
		for (const auto &[x, ch] : byX) {
			// The column is counted in glyph widths from the first glyph. With 8-wide glyphs at x
			// 8 and 32 the second is column 3, so two spaces are filled in. Leading and trailing
			// spaces leave no trace and cannot be recovered.
			const size_t at = static_cast<size_t>(std::lround((x - x0) / w));
			s.resize(at, ' ');
			s += ch;
		}
		return s;
	}
	// Right-aligned overlay lines from the top, in order.
	std::vector<std::string> OverlayLines() const {
		std::vector<std::string> lines;
		// Overlay lines are 10 apart, starting at y 1. Reading stops at the first empty row, so a
		// gap hides everything below it and a full match also proves that the lines are
		// contiguous.
		for (float y = 1; y < 480; y += 10) {
			const std::string r = Row(y);
			if (r.empty()) {
				break;
			}
			lines.push_back(r);
		}
		return lines;
	}
	bool DrewWhiteRect(float x, float y, float w, float h) const {
		for (const Call &c : Glyphs(con->GetWhiteMaterial())) {
			// Exact float comparison is enough here because the expected coordinates are whole
			// numbers.
			if (c.x == x && c.y == y && c.w == w && c.h == h) {
				return true;
			}
		}
		return false;
	}

	ScopedConsoleSystems systems;
	// Has to stay above render and clock, which are references to its members and are bound in
	// declaration order.
	ScopedConsoleScreen screen;
	FakeRenderSystem &render = screen.render;
	ManualClock &clock = screen.clock;
	kaConsoleLocal *con = &localConsole;
};

TEST_F(ConsoleDrawTest, HalfOpenPanelHasItsRowsWhereTheLayoutPutsThem) {
	Set("con_speed", "0");
	con->Print("first line\nlast");
	con->OpenForInput(false);
	Frame(16);
	EXPECT_EQ(con->GetDrawnHeight(), 240);
	// The 240 units of the half-open panel are 238 of background and a 2-unit line along the
	// bottom edge.
	EXPECT_TRUE(DrewWhiteRect(0, 0, 640, 238));
	EXPECT_TRUE(DrewWhiteRect(0, 238, 640, 2));
	EXPECT_EQ(Row(192), "last");
	EXPECT_EQ(Row(176), "first line");
	// The prompt, then the caret right after it on an empty line.
	EXPECT_EQ(Row(208), "]" + std::string(1, '\x0a'));
	EXPECT_EQ(Row(216), "velMor 0.15.0");
	const std::vector<Call> glyphs = Glyphs(con->GetFontMaterial());
	bool versionAtRight = false;
	for (const Call &c : glyphs) {
		// The version is flush right: its last character, '0', is an 8-wide glyph starting at 632.
		versionAtRight |= c.y == 216 && c.x == 640 - 8 && Code(c) == '0';
	}
	EXPECT_TRUE(versionAtRight);
	// The panel's batch is flushed; only the pointer, in the UI viewport, comes after it.
	size_t flush = 0;
	// Stops at the first flush. If there is none, flush reaches the size of the list and the
	// assertion below fails before anything is indexed.
	while (flush < render.calls.size() && render.calls[flush].kind != FakeRenderSystem::FLUSH_GUI) {
		flush++;
	}
	ASSERT_LT(flush + 1, render.calls.size());
	EXPECT_EQ(render.calls[flush + 1].kind, FakeRenderSystem::UI_VIEWPORT);
	EXPECT_EQ(render.calls.back().kind, FakeRenderSystem::UI_VIEWPORT);
}

TEST_F(ConsoleDrawTest, OpeningSlidesAtConSpeedAndClosingIsImmediate) {
	Set("con_speed", "3");
	con->OpenForInput(false);
	int elapsed = 0;
	// At 3 screens a second, half a screen takes 0.5 / 3 s, about 167 frames of 1 ms. The limit of
	// 1000 ends the loop if the panel never gets there.
	while (con->GetCurrentOpenFraction() < 0.5f && elapsed < 1000) {
		Frame(1);
		elapsed++;
	}
	EXPECT_NEAR(elapsed, 167, 2);
	con->Close();
	// Checked without another Frame: Close itself drops the fraction to zero.
	EXPECT_EQ(con->GetCurrentOpenFraction(), 0.0f);

	// Sliding at 0.1 would take 5 seconds to reach half a screen, yet a single 1 ms frame gets
	// there: so low a speed counts as no animation.
	Set("con_speed", "0.1");
	con->OpenForInput(false);
	Frame(1);
	EXPECT_EQ(con->GetCurrentOpenFraction(), 0.5f);
}

// A speed that is no finite number opens the console at once instead of leaving it invisible.
TEST_F(ConsoleDrawTest, NonFiniteSpeedsOpenAtOnce) {
	// 1e39 is a valid number in text but lies beyond the largest float, about 3.4e38.
	for (const char *speed : {"nan", "-nan", "inf", "1e39", "-inf"}) {
		SCOPED_TRACE(speed);
		Set("con_speed", speed);
		con->OpenForInput(false);
		// A frame in which no time passes comes first because infinity times zero is NaN, a
		// different case from the 16 ms frame after it.
		Frame(0);
		Frame(16);
		EXPECT_EQ(con->GetCurrentOpenFraction(), 0.5f);
		EXPECT_EQ(con->GetDrawnHeight(), 240);
		con->Close();
		Frame(16);
		EXPECT_EQ(con->GetCurrentOpenFraction(), 0.0f);
	}
}

TEST_F(ConsoleDrawTest, NotifyLinesShowTheLastFourForTheNotifyTime) {
	Set("con_noPrint", "0");
	Set("con_notifyTime", "3");
	// Six lines are printed and four fit, so a and b are gone and c takes the top row.
	con->Print("a\nb\nc\nd\ne\nf");
	Frame(0);
	EXPECT_EQ(Row(0), "c");
	EXPECT_EQ(Row(16), "d");
	EXPECT_EQ(Row(32), "e");
	EXPECT_EQ(Row(48), "f");
	EXPECT_EQ(Row(64), "");
	// One millisecond beyond the 3 seconds of con_notifyTime.
	Frame(3001);
	EXPECT_TRUE(Glyphs(con->GetFontMaterial()).empty());

	Set("con_noPrint", "1");
	// The text before ended without a line break, so the leading one keeps g from being appended
	// to f.
	con->Print("\ng");
	Frame(0);
	EXPECT_TRUE(Glyphs(con->GetFontMaterial()).empty());
}

TEST_F(ConsoleDrawTest, ScrolledBackTheBottomRowIsMarkedAndTheTextGlides) {
	Set("con_speed", "0");
	for (int i = 0; i < 40; i++) {
		con->Print(("line " + std::to_string(i) + "\n").c_str());
	}
	con->OpenForInput(false);
	Frame(16);
	const int bottom = con->GetBottomLine();
	con->PageUp();
	EXPECT_EQ(con->GetBottomLine(), bottom - 6);
	Frame(16);
	std::string marks;
	for (int k = 1; k <= con->GetLineWidth(); k += 4) {
		marks += "^   ";
	}
	// Row cannot see trailing spaces, so the expected text must not have them either.
	marks.erase(marks.find_last_not_of(' ') + 1);
	EXPECT_EQ(Row(192), marks);
	// Part way there after one frame, at the target after enough of them.
	const float afterOne = con->GetSmoothBottomLine();
	EXPECT_LT(afterOne, static_cast<float>(bottom));
	EXPECT_GT(afterOne, static_cast<float>(bottom - 6));
	for (int i = 0; i < 60; i++) {
		Frame(16);
	}
	// Exact equality on purpose: the glide has to land on the target, not just come close to it.
	EXPECT_EQ(con->GetSmoothBottomLine(), static_cast<float>(bottom - 6));
	EXPECT_EQ(Row(176), "line 33");

	con->Bottom();
	EXPECT_EQ(con->GetBottomLine(), con->GetCurrentLine());
	con->Top();
	EXPECT_EQ(con->GetBottomLine(), 0);
	// Zero and negative arguments select built-in steps, -1 giving the same 6 lines that PageUp
	// moved; a positive count is used as it is.
	EXPECT_EQ(con->GetScrollStep(0), 13);
	EXPECT_EQ(con->GetScrollStep(-1), 6);
	EXPECT_EQ(con->GetScrollStep(3), 3);
}

TEST_F(ConsoleDrawTest, NothingDrawsWithoutTheCharacterSet) {
	// A separate console that is initialised but never loads its graphics. Draw is called
	// directly, so the recorded calls have to be emptied by hand first.
	kaConsoleLocal bare;
	bare.Init();
	bare.OpenForInput(false);
	render.calls.clear();
	bare.Draw(true);
	EXPECT_TRUE(render.calls.empty());
}

TEST_F(ConsoleDrawTest, ForcedFullScreenDrawsTheWholePanelOpenForInput) {
	Frame(16, true);
	EXPECT_EQ(con->GetDrawnHeight(), 480);
	EXPECT_TRUE(con->Active());
	EXPECT_TRUE(DrewWhiteRect(0, 478, 640, 2));
	// Later forced frames keep what the player selected.
	con->InsertInputTextAt("abc", 0);
	// The insertion left the cursor at 3, so extending to 1 selects "bc". The next forced frame
	// would lose that if it opened the console for input afresh.
	con->SetInputCursor(1, true);
	Frame(16, true);
	EXPECT_TRUE(con->HasInputSelection());
}

TEST_F(ConsoleDrawTest, FrameRateReadsSixtyAtSixtyFramesASecond) {
	Set("com_showFPS", "1");
	// No map runs: nothing at 1.
	for (int i = 0; i < 30; i++) {
		// Frame(0) leaves com_frameRealTime alone and the clock is moved separately, because a
		// sixtieth of a second is no whole number of milliseconds. The rate thus comes from the
		// clock alone.
		Frame(0);
		clock.ticks += 1e9 / 60;
	}
	EXPECT_TRUE(OverlayLines().empty());
	Set("com_showFPS", "2");
	for (int i = 0; i < 40; i++) {
		clock.ticks += 1e9 / 60;
		Frame(0);
	}
	ASSERT_EQ(OverlayLines(), std::vector<std::string>{"60fps"});
	// Right-aligned in glyphs of half the wide width, ending half a glyph from the edge.
	const Call last = Glyphs(con->GetFontMaterial()).back();
	EXPECT_EQ(last.w, 8);
	EXPECT_EQ(last.h, 8);
	EXPECT_EQ(last.x + last.w, 640 - 4);
}

TEST_F(ConsoleDrawTest, SoundDecodersKeepLaterLinesBelowTheFrameRate) {
	Set("com_showFPS", "2");
	Set("com_showSoundDecoders", "1");
	con->SetProcFileOutOfDate(true);
	con->SetAASFileOutOfDate(true);
	for (int i = 0; i < 40; i++) {
		clock.ticks += 1e9 / 60;
		Frame(0);
	}
	// The decoder display adds no text row of its own here, and the later lines still follow the
	// frame rate without a gap.
	EXPECT_EQ(OverlayLines(), (std::vector<std::string>{"60fps", "PROC", "AAS"}));
	// An active network client suppresses the AAS notice but not the PROC one.
	kaAsyncNetwork::client.active = true;
	Frame(0);
	EXPECT_EQ(OverlayLines(), (std::vector<std::string>{"60fps", "PROC"}));
}

TEST_F(ConsoleDrawTest, FramePacingLinesFollowTheRecord) {
	Set("com_showFramePacing", "1");
	Frame(0);
	EXPECT_EQ(OverlayLines(), std::vector<std::string>{"frame pacing: collecting samples"});

	// A reference to the live record, so each edit below shows up in the next Frame(0).
	velmorFramePacingStats_t &s = Session_FramePacingStats();
	s.valid = true;
	s.sampleCount = 100;
	// Buckets are 0.05 ms wide and a percentile reports the upper edge of its bucket. Of 100
	// samples the first 95 are here, so p50 and p95 both read 90 * 0.05 = 4.50; the next 4 bring
	// the count to 99, so p99 reads 128 * 0.05 = 6.40.
	s.intervalHistogram[89] = 95; // 4.45..4.5 ms
	s.intervalHistogram[127] = 4; // 6.35..6.4 ms
	s.intervalHistogram[200] = 1;
	s.maxFrameMsec = 10.0f;
	s.presentMsec = 4.25f;
	s.presentHz = 235.3f;
	s.lastFrameMsec = 4.5f;
	s.refreshHz = 240.0f;
	s.swapInterval = 0;
	s.presentationCap = 144;
	s.bound = 3;
	s.asyncTiming.meanDeltaMsec = 16.5f;
	s.asyncTiming.ticsPerSecond = 60.6f;
	s.asyncTiming.meanAbsDeviationMsec = 0.25f;
	s.asyncTiming.minDeltaMsec = 16;
	s.asyncTiming.maxDeltaMsec = 17;
	s.asyncTiming.meanDurationMsec = 1.5f;
	s.ticDeltaPerFrame = 0.25f;
	s.lastTicDelta = 1;
	s.gameTicsPerFrame = 0.25f;
	s.lastGameTics = 0;
	s.plannedWaitMsec = 3;
	s.actualWaitMsec = 4;
	s.waitOvershootMsec = 0.5f;
	s.wakeJitterMsec = 0.75f;
	Frame(0);
	std::vector<std::string> lines = OverlayLines();
	ASSERT_EQ(lines.size(), 6u);
	EXPECT_EQ(lines[0], "frame pacing = presentation-cap (SP, r_swapInterval=0, com_maxfps=144)");
	EXPECT_EQ(lines[1], "present avg = 4.25 ms (235.3 Hz), last = 4.50 ms, async avg = 16.50 ms (60.6 Hz)");
	const std::string interval =
	    "interval p50/p95/p99/max = 4.50/4.50/6.40/10.00 ms, display 240.0 Hz, limiter late p95 = ";
	// Only the part up to the limiter's figure is compared, as this test does not set that figure.
	EXPECT_EQ(lines[2].substr(0, interval.size()), interval);
	EXPECT_EQ(lines[3], "async jitter = 0.25 ms, min/max = 16/17 ms, async work = 1.50 ms");
	EXPECT_EQ(lines[4], "tic delta/frame avg = 0.25 (last 1), game tics/frame avg = 0.25 (last 0)");
	EXPECT_EQ(lines[5], "wait req = 3 ms, actual = 4 ms, overshoot avg = 0.50 ms, wake jitter avg = 0.75 ms");

	// A cap of 240 in a network game adds the budget line at index 3 and moves the rest down. Here
	// p95 is 4.50 and within its limit, but p99 is 6.40 against 6.30, so the budget is missed.
	s.presentationCap = 240;
	s.networkGame = true;
	Frame(0);
	lines = OverlayLines();
	ASSERT_EQ(lines.size(), 7u);
	EXPECT_EQ(lines[0], "frame pacing = presentation-cap (MP, r_swapInterval=0, com_maxfps=240)");
	EXPECT_EQ(lines[3], "240 Hz budget p95 <= 4.60, p99 <= 6.30 ms: missed");
	s.intervalHistogram[127] = 0;
	// With 99 of the 100 samples in the 4.50 bucket, p99 falls to 4.50 as well.
	s.intervalHistogram[89] = 99;
	Frame(0);
	EXPECT_EQ(OverlayLines()[3], "240 Hz budget p95 <= 4.60, p99 <= 6.30 ms: met");
	s.presentationCap = 0;
	Frame(0);
	EXPECT_EQ(OverlayLines()[0], "frame pacing = presentation-cap (MP, r_swapInterval=0)");
}

TEST_F(ConsoleDrawTest, PercentilesReadTheHistogram) {
	velmorFramePacingStats_t s{};
	// No samples at all give zero.
	EXPECT_EQ(Session_GetFramePacingPercentileMsec(s, 50), 0.0f);
	s.sampleCount = 3;
	s.intervalHistogram[10] = 2;
	s.intervalHistogram[FRAME_PACING_HISTOGRAM_BUCKETS - 1] = 1;
	s.maxFrameMsec = 80.0f;
	// Bucket 10 ends at 11 * 0.05 = 0.55. The last bucket has no useful upper edge, so p99 reports
	// the recorded maximum, and percentile 0 still reads the first sample's bucket.
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(s, 50), 0.55f);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(s, 99), 80.0f);
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(s, 0), 0.55f);
	// A bucket's edge can lie above every real sample; the result is capped at the maximum, here
	// 0.5 instead of 0.55.
	s.maxFrameMsec = 0.5f;
	EXPECT_FLOAT_EQ(Session_GetFramePacingPercentileMsec(s, 50), 0.5f);
}

TEST_F(ConsoleDrawTest, NetworkRatesSkipUnusedSlots) {
	Set("com_showAsyncStats", "1");
	kaAsyncServer &server = kaAsyncNetwork::server;
	server.active = true;
	server.gameTimeResidual = 7;
	// Slot 0 is free; slot 3 is connected and has measured traffic.
	server.clients[3].state = SCS_CONNECTED;
	// 4096 and 2048 bytes a second are the only traffic, so the totals read 4 and 2 KB/s.
	server.clients[3].channel.UpdateOutgoingRate(0, 4096);
	server.clients[3].channel.UpdateIncomingRate(0, 2048);
	server.statsAvgMsg = "avg msg";
	Frame(0);
	EXPECT_EQ(OverlayLines(),
	          (std::vector<std::string>{
	              "server delay = 7 msec", "total outgoing rate = 4 KB/s", "total incoming rate = 2 KB/s",
	              "client 3: out rate = 4096 B/s ( 0.0%), in rate = 2048 B/s ( 0.0%)", "avg msg"}));
	server.active = false;
	kaAsyncClient &client = kaAsyncNetwork::client;
	client.active = true;
	client.clientState = CS_CONNECTED;
	client.clientPrediction = 5;
	client.predictedFrames = 11;
	Frame(0);
	EXPECT_EQ(OverlayLines(),
	          (std::vector<std::string>{"out rate = 0 B/s ( 0.0%), in rate = 0 B/s ( 0.0%)",
	                                    "packet loss = 0%, client prediction = 5", "predicted frames: 11"}));
}

TEST_F(ConsoleDrawTest, MemoryLinesClearTheFrameCounters) {
	Set("com_showMemoryUsage", "1");
	Frame(0);
	const std::vector<std::string> lines = OverlayLines();
	ASSERT_EQ(lines.size(), 2u);
	// Searching backwards from position 0 matches only a prefix; the figures after it vary from
	// run to run.
	EXPECT_EQ(lines[0].rfind("live allocations: ", 0), 0u);
	EXPECT_EQ(lines[1].rfind("frame alloc: ", 0), 0u);
	memoryStats_t allocs = {};
	memoryStats_t frees = {};
	// Reads the counters the draw has just cleared. Anything added between Frame and this call
	// must not allocate from the counted heap, or the zeros no longer hold.
	Mem_GetFrameStats(allocs, frees);
	EXPECT_EQ(allocs.blockCount, 0);
	EXPECT_EQ(frees.blockCount, 0);
}

TEST_F(ConsoleDrawTest, AnOverlongOverlayLineStillEndsAtTheRightEdge) {
	Set("com_showAsyncStats", "1");
	kaAsyncNetwork::server.active = true;
	kaAsyncNetwork::server.statsAvgMsg = std::string(3000, 'x').c_str();
	Frame(0);
	float right = 0;
	for (const Call &c : Glyphs(con->GetFontMaterial())) {
		// The delay and the two totals take the rows at 1, 11 and 21, so the long message is in
		// the row at 31.
		if (c.y == 31) {
			right = std::max(right, c.x + c.w);
		}
	}
	EXPECT_EQ(right, 640 - 2);
}

TEST_F(ConsoleDrawTest, LatencyFlashDrawsOnceWhenArmed) {
	Set("com_latencyFlash", "1");
	// CMD_EXEC_NOW runs the command inside this call, so the flash is already armed when the frame
	// is drawn.
	cmdSystem->BufferCommandText(CMD_EXEC_NOW, "latencyFlashTest");
	Frame(0);
	EXPECT_TRUE(DrewWhiteRect(0, 0, 64, 480));
	Frame(0);
	EXPECT_FALSE(DrewWhiteRect(0, 0, 64, 480));
	// Switched off, the request is still taken so a later switch-on shows no stale flash.
	Set("com_latencyFlash", "0");
	Usercmd_ArmLatencyFlash();
	Frame(0);
	Set("com_latencyFlash", "1");
	Frame(0);
	EXPECT_FALSE(DrewWhiteRect(0, 0, 64, 480));
}

TEST_F(ConsoleDrawTest, SizedStringsFollowEscapesUnlessTheColourIsForced) {
	render.calls.clear();
	Con_DrawSizedStringExt(10, 20, 8, 16, "a^1b^rc\xc3\xa9\xe2\x98\x83", colorWhite, false);
	std::vector<int> codes;
	std::vector<kaVec4> colours;
	for (const Call &c : render.calls) {
		if (c.kind == FakeRenderSystem::SET_COLOR) {
			colours.push_back(c.color);
		} else {
			codes.push_back(Code(c));
			// Escapes take up no width: x advances by 8 per drawn glyph, and a multi-byte
			// character counts as one. The size is reduced by one because the code was pushed just
			// before.
			EXPECT_EQ(c.x, 10 + 8 * (codes.size() - 1));
		}
	}
	// e-acute is in the code page; the snowman neither is nor folds.
	EXPECT_EQ(codes, (std::vector<int>{'a', 'b', 'c', 0xE9, '?'}));
	// Indices 1 and 2 belong to ^1 and ^r, with one colour call before them and one after. Forcing
	// the colour below drops the two for escapes and leaves 2.
	ASSERT_EQ(colours.size(), 4u);
	EXPECT_EQ(colours[1].x, kaStr::ColorForIndex(1).x);
	EXPECT_EQ(colours[2].y, 1.0f);

	render.calls.clear();
	Con_DrawSizedStringExt(0, 0, 8, 16, "^1b", colorWhite, true);
	int setColours = 0;
	for (const Call &c : render.calls) {
		setColours += c.kind == FakeRenderSystem::SET_COLOR;
	}
	EXPECT_EQ(setColours, 2);
}

} // namespace

namespace {

TEST_F(ConsoleDrawTest, TheInputSelectionIsHighlightedAndTheCaretBlinks) {
	Set("con_speed", "0");
	kaKeyInput::SetOverstrikeMode(false);
	con->OpenForInput(false);
	con->InsertInputTextAt("abcdef", 0);
	con->SetInputCursor(2, false);
	con->SetInputCursor(5, true);
	Frame(16);
	bool highlighted = false;
	for (const Call &c : Glyphs(con->GetWhiteMaterial())) {
		// The text starts at x 16, after the prompt. Characters 2 to 4 are selected, so the bar
		// starts at 32 and is 24 wide.
		highlighted |= c.x == 16 + 2 * 8 && c.y == 208 && c.w == 3 * 8 && c.h == 16;
	}
	EXPECT_TRUE(highlighted);
	// The caret is drawn over the character at the cursor.
	EXPECT_EQ(Row(208), std::string("]abcde") + '\x0a');

	// Steady right after a change, then off from 0.2667 s and on again from 0.5333 s.
	const auto caretShown = [&]() {
		for (const Call &c : Glyphs(con->GetFontMaterial())) {
			if (c.y == 208 && Code(c) == 10) {
				return true;
			}
		}
		return false;
	};
	// The three frames fall 100, 300 and 550 ms after the first one, inside the on, off and on
	// phases.
	Frame(100);
	EXPECT_TRUE(caretShown());
	Frame(200);
	EXPECT_FALSE(caretShown());
	Frame(250);
	EXPECT_TRUE(caretShown());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
