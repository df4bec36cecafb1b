// The measured perf clause of the default promotion: the timed sample, its record and what the
// decision makes of the verdict.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/caps/RendererBootstrap.h"
#include "renderer/caps/RendererPathTiming.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/metrics/RendererPathSample.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Follows a frame-time comparison of the classic and modern paths from the sample to the promotion
// decision. Sampling draws fake frames against a fake clock and takes medians. Format and Parse
// carry the result through a text record tied to one device identity, and the load step turns the
// record in the save path into the verdict the promotion reads. That verdict stays set between
// calls, so the load fixture shuts the timing down after each test.
const char evidenceWithoutPerf[] =
    "phase8=complete;warnings=0;visual=pass;gameplay=pass;renderdoc=pass;presentation=pass;rollback=pass;debug=off";
const char fullEvidence[] = "phase8=complete;warnings=0;visual=pass;gameplay=pass;renderdoc=pass;perf=arb2-or-better;"
                            "presentation=pass;rollback=pass;debug=off";

// Inputs that meet each condition of the promotion except the evidence and the measurement, which
// each case fills in.
rendererPromotionInputs_s Promotable() {
	rendererPromotionInputs_s in{};
	in.tier = RENDERER_TIER_TOP_GL46;
	in.featureSet.modern = in.featureSet.shaderLibrary = in.featureSet.scenePackets = in.featureSet.renderGraph = true;
	in.legacyBridge = in.modernExecutor = in.autoPromote = true;
	in.renderer = "best";
	return in;
}

// A verdict of within fills in for a perf clause that the evidence text lacks, and for no other
// clause. When the text has the clause, a slower verdict can't take it away.
TEST(RendererPathTimingPromotionTest, TheMeasurementStandsForAMissingPerfClauseOnly) {
	const struct {
		const char *evidence;
		rendererPathVerdict_t measured;
		bool perf, eligible;
		const char *missing;
		const char *reason;
	} cases[] = {
	    {evidenceWithoutPerf, RENDERER_PATH_WITHIN, true, true, "none", "auto-promoted"},
	    {evidenceWithoutPerf, RENDERER_PATH_SLOWER, false, false, "perf", "validation-evidence-required"},
	    {evidenceWithoutPerf, RENDERER_PATH_UNMEASURED, false, false, "perf", "validation-evidence-required"},
	    // The operator's clause holds whatever was measured.
	    {fullEvidence, RENDERER_PATH_SLOWER, true, true, "none", "auto-promoted"},
	    // A measurement is no evidence of the other clauses.
	    {"", RENDERER_PATH_WITHIN, true, false, "phase8,warnings,visual,gameplay,renderdoc,presentation,rollback,debug",
	     "validation-evidence-required"},
	    {"phase8=complete;visual=pass", RENDERER_PATH_WITHIN, true, false,
	     "warnings,gameplay,renderdoc,presentation,rollback,debug", "validation-evidence-required"},
	};
	for (const auto &c : cases) {
		// Fresh inputs for each row, so nothing carries over from the row before.
		rendererPromotionInputs_s in = Promotable();
		in.evidence = c.evidence;
		in.measuredPerf = c.measured;
		rendererDefaultPromotion_s p;
		RendererDefaultPromotion_Evaluate(in, p);
		SCOPED_TRACE(std::string(c.evidence) + " measured " + std::to_string(c.measured));
		EXPECT_EQ(p.perf, c.perf);
		EXPECT_EQ(p.eligible, c.eligible);
		// The opt-in is set in Promotable, so active has to follow eligible in each row.
		EXPECT_EQ(p.active, c.eligible);
		EXPECT_STREQ(p.evidenceMissing, c.missing);
		EXPECT_STREQ(p.reason, c.reason);
	}
}

// A device whose frames take what the test says; the clock moves only while a frame is drawn.
struct fakeDevice_t {
	// Microseconds per frame, in drawing order.
	std::vector<uint32_t> classicFrames; // timed frames, after the warm-up
	std::vector<uint32_t> modernFrames;
	uint64_t now = 1000;
	int classicDrawn = 0;
	int modernDrawn = 0;
	// One letter per frame drawn, c for classic and m for modern, warm-ups included.
	std::string order;
};

// Advances the clock by the scripted time of the next frame on the given path. The first frame of
// each path is the warm-up, so timed frame n reads entry n - 1. The checked access throws if the
// sampler draws more frames than a row lists, so a row of three also proves the early stop.
void FakeDraw(void *context, bool modern) {
	fakeDevice_t &d = *static_cast<fakeDevice_t *>(context);
	d.order += modern ? 'm' : 'c';
	int &drawn = modern ? d.modernDrawn : d.classicDrawn;
	const std::vector<uint32_t> &frames = modern ? d.modernFrames : d.classicFrames;
	// The warm-up frame is far slower than any other, as a first frame that builds its programs is.
	d.now += drawn == 0 ? 5000000 : frames.at(static_cast<size_t>(drawn - 1));
	drawn++;
}

// Reading doesn't move the clock, so the time between two readings is exactly the time of the
// frames drawn between them.
uint64_t FakeClock(void *context) { return static_cast<fakeDevice_t *>(context)->now; }

// Each path gets one untimed warm-up and then up to five timed frames, in alternation: twelve
// letters for five pairs, eight for three. In the first row the classic times sort to 10000,
// 10200, 10500, 11000, 90000, so the median is 10500 and the spike has no effect.
TEST(RendererPathTimingSampleTest, MediansOfInterleavedFramesAfterAWarmUp) {
	const struct {
		std::vector<uint32_t> classic, modern;
		uint32_t classicUs, modernUs;
		int frames;
		rendererPathVerdict_t verdict;
		const char *order;
	} cases[] = {
	    // A spike on either side does not move the median.
	    {{10000, 90000, 11000, 10500, 10200}, {9000, 9500, 70000, 9900, 9800}, 10500, 9800, 5, RENDERER_PATH_WITHIN,
	     "cmcmcmcmcmcm"},
	    // Slower in every frame: three are enough.
	    {{18000, 19000, 18500}, {1100000, 1200000, 1150000}, 18500, 1150000, 3, RENDERER_PATH_SLOWER, "cmcmcmcm"},
	    // Slower by its median only: every frame is timed.
	    {{10000, 10000, 30000, 10000, 10000}, {20000, 12000, 12000, 12000, 12000}, 10000, 12000, 5,
	     RENDERER_PATH_SLOWER, "cmcmcmcmcmcm"},
	    // Equal counts as within the bound.
	    {{7000, 7000, 7000, 7000, 7000}, {7000, 7000, 7000, 7000, 7000}, 7000, 7000, 5, RENDERER_PATH_WITHIN,
	     "cmcmcmcmcmcm"},
	    // Frames quicker than the clock's step still count as measured.
	    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 1, 1, 5, RENDERER_PATH_WITHIN, "cmcmcmcmcmcm"},
	};
	for (const auto &c : cases) {
		fakeDevice_t device;
		device.classicFrames = c.classic;
		device.modernFrames = c.modern;
		rendererPathTiming_s timing;
		RendererPathTiming_Sample(FakeDraw, FakeClock, &device, "vendor|gpu|1.0", timing);
		SCOPED_TRACE(c.order);
		EXPECT_EQ(timing.classicUs, c.classicUs);
		EXPECT_EQ(timing.modernUs, c.modernUs);
		// Sampling ends after three pairs only if modern was slower in each of them. In the third
		// row the third pair is 30000 against 12000, so all five run and the medians 10000 and
		// 12000 decide.
		EXPECT_EQ(timing.frames, c.frames);
		// Equal medians count as within the bound, which includes the row of zero times that are
		// raised to 1.
		EXPECT_EQ(RendererPathTiming_Verdict(timing), c.verdict);
		EXPECT_EQ(device.order, c.order);
		EXPECT_STREQ(timing.identity, "vendor|gpu|1.0");
	}
}

// Each reading is 10 lower than the one before. Subtracting them unsigned would wrap to an
// enormous time; the sample must give the minimum of 1 instead.
TEST(RendererPathTimingSampleTest, AClockThatGoesBackTimesNothingNegative) {
	struct backwards_t {
		uint64_t now = 1000000;
	} clock;
	rendererPathTiming_s timing;
	RendererPathTiming_Sample([](void *, bool) {},
	                          [](void *context) {
		                          backwards_t &c = *static_cast<backwards_t *>(context);
		                          c.now -= 10;
		                          return c.now;
	                          },
	                          &clock, "x", timing);
	EXPECT_EQ(timing.classicUs, 1u);
	EXPECT_EQ(timing.modernUs, 1u);
}

TEST(RendererPathTimingRecordTest, ARecordReadsBackAndAnythingElseIsRefused) {
	rendererPathTiming_s written{};
	// The longest identity used here, with blanks, commas and brackets, to show that the line is
	// read whole and not split into words.
	std::strcpy(written.identity, "Mesa|llvmpipe (LLVM 15.0.6, 256 bits)|4.5 (Core Profile) Mesa 22.3.6");
	written.classicUs = 18700;
	written.modernUs = 1157000;
	written.frames = 3;
	kaStr text;
	RendererPathTiming_Format(written, text);
	const std::string good = text.c_str();
	const std::string id = written.identity;

	rendererPathTiming_s read;
	kaStr why;
	// An assertion, since the damaged records below are all edits of this text and mean nothing if
	// the original is refused.
	ASSERT_EQ(RendererPathTiming_Parse(good.data(), good.size(), id.c_str(), read, why), RENDERER_PATH_RECORD_OK)
	    << why.c_str();
	EXPECT_EQ(read.classicUs, 18700u);
	EXPECT_EQ(read.modernUs, 1157000u);
	EXPECT_EQ(read.frames, 3);
	// 1157000 against 18700 microseconds; the verdict follows from the two medians in the record
	// and isn't stored in it.
	EXPECT_EQ(RendererPathTiming_Verdict(read), RENDERER_PATH_SLOWER);

	// Returns the good record with one piece exchanged. If the piece isn't there, find gives npos
	// and replace throws, so a changed record format can't quietly turn a row into a test of the
	// unedited text.
	auto replaced = [&](const std::string &from, const std::string &to) {
		std::string s = good;
		s.replace(s.find(from), from.size(), to);
		return s;
	};
	// Foreign means a well-formed record with another identity; the other rows are damaged. Frame
	// counts of 2 and 6 are refused while the sampler's 3 and 5 are accepted, and a time of 0 is
	// refused because a sample is at least 1.
	const struct {
		std::string text;
		rendererPathRecordStatus_t status;
	} cases[] = {
	    {replaced("llvmpipe", "softpipe"), RENDERER_PATH_RECORD_FOREIGN},
	    {"", RENDERER_PATH_RECORD_DAMAGED},
	    {good.substr(0, good.size() - 1), RENDERER_PATH_RECORD_DAMAGED}, // cut before its last line feed
	    {good.substr(0, good.size() / 2), RENDERER_PATH_RECORD_DAMAGED},
	    {good + "x", RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("velmor-path-timing 1", "velmor-path-timing 2"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("classic_us 18700", "classic_us 18a00"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("classic_us 18700", "classic_us -18700"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("classic_us 18700", "classic_us 0"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("classic_us 18700", "classic_us "), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("modern_us 1157000", "modern_us 99999999999999999999999"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("frames 3", "frames 2"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("frames 3", "frames 6"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("modern_us", "modern_ms"), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced(id, std::string(300, 'a')), RENDERER_PATH_RECORD_DAMAGED},
	    {replaced("\nframes", "\r\nframes"), RENDERER_PATH_RECORD_DAMAGED},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(RendererPathTiming_Parse(c.text.data(), c.text.size(), id.c_str(), read, why), c.status) << c.text;
		// Each refusal must also give a reason, which the loader can put into its warning.
		EXPECT_GT(why.Length(), 0) << c.text;
	}
	EXPECT_EQ(RendererPathTiming_Parse(nullptr, 0, id.c_str(), read, why), RENDERER_PATH_RECORD_DAMAGED);
}

TEST(RendererPathTimingRecordTest, ADriverTextCannotEndTheIdentityLine) {
	char identity[256];
	// Line breaks in a driver text become question marks. Kept as they are, the first string would
	// start a line of its own reading frames 5. A null string leaves its place between the bars
	// empty.
	RendererPathTiming_Identity("Vendor\nframes 5", nullptr, "4.6\r", identity, sizeof(identity));
	EXPECT_STREQ(identity, "Vendor?frames 5||4.6?");
	const std::string longName(400, 'n');
	RendererPathTiming_Identity("v", longName.c_str(), "1", identity, sizeof(identity));
	// The 400-character name is cut so that 255 characters and the terminator fill the buffer.
	EXPECT_EQ(std::strlen(identity), sizeof(identity) - 1);
}

class RendererPathTimingLoadTest : public LibTest {
protected:
	// Gives the device the identity Mesa|llvmpipe|4.5, which the matching records below repeat.
	void SetUp() override {
		saved = glConfig;
		glConfig.vendorString = "Mesa";
		glConfig.rendererString = "llvmpipe";
		glConfig.versionString = "4.5";
	}
	void TearDown() override {
		// Takes the loaded verdict down with the test, before the real device strings return.
		R_PathTiming_Shutdown();
		glConfig = saved;
	}
	// Builds the text with the renderer's own formatter, so these records stay in step with the
	// format. The frame count of 5 is one the parser accepts.
	std::string Record(const char *identity, uint32_t classicUs, uint32_t modernUs) {
		rendererPathTiming_s t{};
		std::strcpy(t.identity, identity);
		t.classicUs = classicUs;
		t.modernUs = modernUs;
		t.frames = 5;
		kaStr text;
		RendererPathTiming_Format(t, text);
		return text.c_str();
	}
	// Writes a real file under the save path and creates its directory first. Binary mode keeps
	// line feeds as they are; a platform that turned them into CR LF would make a record the
	// parser refuses. The temporary stream closes at the end of the statement, so the contents are
	// on disk before the load.
	static void WriteSaveFile(FakeFileSystem &fs, const std::string &contents) {
		const std::string path = fs.OSPath(RENDERER_PATH_TIMING_FILE);
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary) << contents;
	}
	glDeviceConfig_s saved;
};

TEST_F(RendererPathTimingLoadTest, TheRecordOfThisDeviceGivesTheVerdictAndAnyOtherIsIgnoredWithAWarning) {
	const struct {
		std::string file; // empty: no file
		rendererPathVerdict_t verdict;
		const char *warning; // null: none
	} cases[] = {
	    {Record("Mesa|llvmpipe|4.5", 10000, 9000), RENDERER_PATH_WITHIN, nullptr},
	    {Record("Mesa|llvmpipe|4.5", 10000, 30000), RENDERER_PATH_SLOWER, nullptr},
	    {"", RENDERER_PATH_UNMEASURED, nullptr},
	    {Record("Mesa|llvmpipe|4.6", 10000, 9000), RENDERER_PATH_UNMEASURED, "another device or driver"},
	    {"velmor-path-timing 1\nidentity Mesa|llvmpipe|4.5\nclassic_us 1", RENDERER_PATH_UNMEASURED, "bad timing"},
	    {std::string(100000, 'x'), RENDERER_PATH_UNMEASURED, "not a record"},
	};
	// A device brought up before the engine's file system has nothing to read, and stops nothing.
	ASSERT_FALSE(::fileSystem->IsInitialized());
	// With no file system up, the load must return quietly with the verdict unmeasured and raise
	// no fatal error.
	R_PathTiming_LoadRecord();
	EXPECT_EQ(RendererDefaultPromotion_MeasuredPerf(), RENDERER_PATH_UNMEASURED);
	EXPECT_TRUE(Common().fatalErrors.empty());
	// A file the search finds elsewhere than the save path says nothing of this device.
	{
		FakeFileSystem fs;
		// The record is valid and names this device, so its place outside the save path is the
		// only reason to ignore it.
		fs.AddFile(RENDERER_PATH_TIMING_FILE, Record("Mesa|llvmpipe|4.5", 10000, 9000));
		// The engine's pointer is global. It must go back before the fake leaves its scope, or it
		// would dangle.
		kaFileSystem *const savedFileSystem = ::fileSystem;
		::fileSystem = &fs;
		R_PathTiming_LoadRecord();
		::fileSystem = savedFileSystem;
		EXPECT_EQ(RendererDefaultPromotion_MeasuredPerf(), RENDERER_PATH_UNMEASURED);
	}
	for (const auto &c : cases) {
		// A new fake for each row, so the row without a file doesn't find the one before it.
		FakeFileSystem fs;
		if (!c.file.empty()) {
			WriteSaveFile(fs, c.file);
		}
		// The renderer reads through the engine's file system.
		kaFileSystem *const savedFileSystem = ::fileSystem;
		::fileSystem = &fs;
		Common().warnings.clear();
		// Each load has to replace the earlier verdict even when it finds nothing: the row without
		// a file follows one that gave slower and still expects unmeasured.
		R_PathTiming_LoadRecord();
		::fileSystem = savedFileSystem;
		// Cut to 80 characters, because the last row's file is 100000 characters long.
		SCOPED_TRACE(c.file.substr(0, 80));
		EXPECT_EQ(RendererDefaultPromotion_MeasuredPerf(), c.verdict);
		// A missing file is normal and must stay silent; only a file that is present but unusable
		// earns a warning.
		if (c.warning == nullptr) {
			EXPECT_TRUE(Common().warnings.empty()) << Common().WarningLines();
		} else {
			EXPECT_TRUE(Common().Warned(c.warning)) << Common().WarningLines();
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
