// The light-grid bake: its rules, the probe integration and the visibility tile against bake_ref.py
// (NumPy), the worker pool against the main-thread loop, and whole bakes of a box world on a scratch
// save path with a drawn stand-in for the GPU capture (files, restores, errors, interruption, links).

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "lib/Lib.h"
#include "lib/memory/Heap.h"
#include "lib/storage/RootedPath.h"
#include "platform/Sys.h"
#include "renderer/grid/lightgrid/LightGridBake.h"
#include "renderer/grid/lightgrid/LightGridFiles.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "support/LocalFileSystemTest.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The script has two modes here: "tile" prints a probe tile as hex on its first output line, "vis"
// prints one T line per texel and then an M line with the two means.
const std::string oracle = std::string(velmorTest::sourceDir) + "/tests/fixtures/grid/bake_ref.py";

// One open box of area 0 inside solid walls: traces stop at the walls' inner faces.
class BakeBoxWorld : public kaRenderWorldLocal {
public:
	// Builds a loaded-looking world without a map file: the base state is cleared first, then one
	// area is made by hand. Everything the bake asks of the level comes from the area bounds and
	// from the two overrides below.
	BakeBoxWorld(const kaBounds &open, const char *name) : open(open) {
		FreeWorld();
		worldName = name;
		numPortalAreas = 1;
		portalAreas = static_cast<portalArea_s *>(R_ClearedStaticAlloc(sizeof(portalArea_s)));
		// The allocator hands out zeroed bytes, not an object, so placement new has to run the
		// area's constructor before its members are used.
		new (&portalAreas[0]) portalArea_s();
		portalAreas[0].areaNum = 0;
		SetupAreaRefs();
		portalAreas[0].areaBounds = open;
		const float w = 1000.0f;
		const kaVec3 lo = open[0], hi = open[1];
		// Six slabs, each 1000 units thick, that meet without overlapping: the x walls take the
		// full outer extent, the y walls fit between them, and the floor and ceiling cover just
		// the opening. With an opening of -200 to 200 in x, the first slab runs from -1200 to
		// -200.
		solids = {
		    kaBounds(kaVec3(lo.x - w, lo.y - w, lo.z - w), kaVec3(lo.x, hi.y + w, hi.z + w)),
		    kaBounds(kaVec3(hi.x, lo.y - w, lo.z - w), kaVec3(hi.x + w, hi.y + w, hi.z + w)),
		    kaBounds(kaVec3(lo.x, lo.y - w, lo.z - w), kaVec3(hi.x, lo.y, hi.z + w)),
		    kaBounds(kaVec3(lo.x, hi.y, lo.z - w), kaVec3(hi.x, hi.y + w, hi.z + w)),
		    kaBounds(kaVec3(lo.x, lo.y, lo.z - w), kaVec3(hi.x, hi.y, lo.z)),
		    kaBounds(kaVec3(lo.x, lo.y, hi.z), kaVec3(hi.x, hi.y, hi.z + w)),
		};
	}
	// The comparisons are strict, so a point exactly on a wall face belongs to no area (-1), as
	// does a point inside a wall.
	int PointInArea(const kaVec3 &p) const override {
		return p.x > open[0].x && p.x < open[1].x && p.y > open[0].y && p.y < open[1].y && p.z > open[0].z &&
		               p.z < open[1].z
		           ? 0
		           : -1;
	}
	// Clips the segment against each wall as three pairs of planes and keeps the nearest entry.
	// From x = 0 to x = 400 with a wall from 200 to 1200, x gives the interval 0.5 to 3, cut to
	// 0.5 to 1, so the fraction is 0.5 and the hit point lies at x = 200. A start inside a wall
	// gives fraction 0.
	bool FastWorldTrace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const override {
		trace = {};
		trace.fraction = 1.0f;
		for (const kaBounds &s : solids) {
			double enter = 0.0, leave = 1.0;
			bool misses = false;
			for (int k = 0; k < 3 && !misses; k++) {
				const double d = double(end[k]) - start[k];
				// A segment that doesn't move along this axis would divide by zero. It either
				// stays between the two planes for its whole length or misses the wall, and
				// running exactly along a face counts as a miss.
				if (d == 0.0) {
					misses = start[k] <= s[0][k] || start[k] >= s[1][k];
					continue;
				}
				double t0 = (s[0][k] - start[k]) / d, t1 = (s[1][k] - start[k]) / d;
				// When the segment runs towards negative coordinates it meets the far plane first,
				// so the two are put in order before clipping.
				if (t0 > t1) {
					std::swap(t0, t1);
				}
				enter = std::max(enter, t0);
				leave = std::min(leave, t1);
				// An interval of zero length is a miss: a segment that ends exactly on a face has
				// enter and leave both at 1 and isn't blocked.
				misses = enter >= leave;
			}
			// The point is written just on a hit; on a miss it keeps the zeros from the reset
			// above and the fraction stays 1.
			if (!misses && enter < trace.fraction) {
				trace.fraction = float(enter);
				trace.point = start + (end - start) * float(enter);
			}
		}
		return trace.fraction < 1.0f;
	}
	// Writes one wall per line, minimum corner then maximum corner, in the form the script's "vis"
	// mode takes. The path is returned so the call can stand inside an argument list, and the
	// stream is closed by then, so the script sees the whole file.
	std::string BoxesFile(const std::string &path) const {
		std::ofstream out(path);
		for (const kaBounds &s : solids) {
			out << s[0].x << " " << s[0].y << " " << s[0].z << " " << s[1].x << " " << s[1].y << " " << s[1].z << "\n";
		}
		return path;
	}

	kaBounds open;
	std::vector<kaBounds> solids;
};

// Takes two digits per byte, so "ff00" gives 255 and 0. A lone digit at the end is dropped, and a
// pair that doesn't start as a number makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string &hex) {
	std::vector<uint8_t> bytes;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
	}
	return bytes;
}

// Six RGB faces, one after another: a capture size of 16 gives 6 * 16 * 16 * 3 = 4608 bytes. The
// standard fixes the output of mt19937, so a seed gives the same faces on every platform and a
// failure can be repeated.
std::vector<uint8_t> RandomFaces(int capture, unsigned seed) {
	std::mt19937 rng(seed);
	std::vector<uint8_t> faces(size_t(6) * capture * capture * 3);
	for (uint8_t &b : faces) {
		b = uint8_t(rng() & 255);
	}
	return faces;
}

// Integrates on the calling thread, with the same tile size 16 and border 2 that the tests pass to
// the script. Changing them here means changing the script arguments and the pool test's jobs as
// well.
std::vector<uint8_t> OurTile(const std::vector<uint8_t> &faces, int capture, int samples) {
	std::vector<uint8_t> tile(16 * 16 * 3);
	const uint8_t *f[6];
	for (int i = 0; i < 6; i++) {
		f[i] = faces.data() + size_t(i) * capture * capture * 3;
	}
	LightGrid_BakeProbeTile(tile.data(), 16, 2, f, capture, samples);
	return tile;
}

TEST(LightGridBakeRulesTest, WorkersSlotsBatchesAndReadback) {
	// -1 turns workers off whatever the processor count. 0 leaves one processor free, so 4 gives 3
	// and 1 gives none. A positive number is taken as asked, even on one processor. Both paths
	// stop at 8.
	struct workerCase_t {
		int cvar, processors, expected;
	} workers[] = {{-1, 15, 0}, {12, 15, 8}, {0, 4, 3}, {0, 1, 0}, {3, 1, 3}, {0, 15, 8}};
	for (const workerCase_t &c : workers) {
		EXPECT_EQ(LightGrid_BakeWorkerCount(c.cvar, c.processors), c.expected) << c.cvar << " " << c.processors;
	}
	// The first call is the accepted one, and each call after it changes a single argument: a
	// second blend, a 512 capture that is taller than the 480 window, or one of the two flags off.
	EXPECT_TRUE(LightGrid_BakeUsesAsyncReadback(true, true, 1, 128, 640, 480));
	EXPECT_FALSE(LightGrid_BakeUsesAsyncReadback(true, true, 2, 128, 640, 480));
	EXPECT_FALSE(LightGrid_BakeUsesAsyncReadback(true, true, 1, 512, 640, 480));
	EXPECT_FALSE(LightGrid_BakeUsesAsyncReadback(true, false, 1, 128, 640, 480));
	EXPECT_FALSE(LightGrid_BakeUsesAsyncReadback(false, true, 1, 128, 640, 480));
	// A first argument of 0 lets the ring choose its own size, which shrinks to a single slot for
	// large captures under a small budget and stops at 8; an explicit request may go higher but is
	// cut to 16.
	EXPECT_EQ(LightGrid_BakeReadbackSlots(0, 2, 12, 128), 3);
	EXPECT_EQ(LightGrid_BakeReadbackSlots(0, 2, 4, 1024), 1);
	EXPECT_EQ(LightGrid_BakeReadbackSlots(0, 12, 256, 16), 8);
	EXPECT_EQ(LightGrid_BakeReadbackSlots(20, 2, 12, 128), 16);
	// Six RGB faces of 128 take 294,912 bytes, so 12 MB holds 42 probes, which is the limit in the
	// first case. A small first argument limits the batch instead: 3 gives 6, and 0 still gives 4.
	// The last two cases show the cap of 64 and the floor of 1, where even one probe exceeds the
	// budget.
	EXPECT_EQ(LightGrid_BakeBatchSize(100, 12, 16, 128), 42);
	EXPECT_EQ(LightGrid_BakeBatchSize(3, 12, 16, 128), 6);
	EXPECT_EQ(LightGrid_BakeBatchSize(0, 12, 16, 128), 4);
	EXPECT_EQ(LightGrid_BakeBatchSize(100, 256, 16, 16), 64);
	EXPECT_EQ(LightGrid_BakeBatchSize(8, 4, 16, 1024), 1);
	// Values outside the range are pulled to its ends, 4 and 256.
	EXPECT_EQ(LightGrid_BakeBudgetMB(1), 4);
	EXPECT_EQ(LightGrid_BakeBudgetMB(1000), 256);
}

TEST(LightGridBakeIntegrationTest, ProbeTileMatchesReference) {
	ScopedTempDir dir("lgbake");
	for (int capture : {16, 128}) {
		for (int samples : {1, 16, 128}) {
			// The seed differs for every pair of sizes, such as 16001 for capture 16 with 1
			// sample, so no two cases share a pattern.
			const std::vector<uint8_t> faces = RandomFaces(capture, unsigned(capture * 1000 + samples));
			const std::string path = dir.Path() + "/faces.bin";
			// The temporary stream closes at the end of this statement, so the file is complete
			// before the script opens it. Each round overwrites the previous one.
			std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(faces.data()), long(faces.size()));
			const CommandResult run = RunPythonFile(
			    oracle, {"tile", std::to_string(capture), std::to_string(samples), "16", "2", path});
			ASSERT_EQ(run.status, 0) << run.out;
			const std::vector<uint8_t> expected = FromHex(run.out.substr(0, run.out.find('\n')));
			const std::vector<uint8_t> ours = OurTile(faces, capture, samples);
			// This has to stop the test, since the loop below indexes both vectors by the size of
			// ours.
			ASSERT_EQ(expected.size(), ours.size());
			size_t exact = 0;
			for (size_t i = 0; i < ours.size(); i++) {
				EXPECT_LE(std::abs(int(ours[i]) - int(expected[i])), 1) << capture << "/" << samples << " at " << i;
				exact += ours[i] == expected[i];
			}
			// Off by one is allowed for rounding, but rarely: of the tile's 768 bytes at least 761
			// must match exactly, so a small steady bias fails here even though each byte passes
			// above.
			EXPECT_GE(double(exact), 0.99 * double(ours.size())) << capture << "/" << samples;
		}
	}
	// With no samples there is nothing to average, and the tile must come out black even though
	// the faces aren't.
	const std::vector<uint8_t> black = OurTile(RandomFaces(16, 7), 16, 0);
	EXPECT_EQ(black, std::vector<uint8_t>(black.size(), 0));
}

TEST(LightGridBakeIntegrationTest, VisibilityTileMatchesBoxWorldTraces) {
	ScopedTempDir dir("lgbake");
	const BakeBoxWorld world(kaBounds(kaVec3(-300, -200, -100), kaVec3(500, 250, 900)), "maps/box.map");
	// The faces stay unfilled, because the expected values come from the origin and the walls
	// alone.
	lightGridBakeJob_s job(16, 2, 16, 1);
	// The script gets the same origin as text below, so the two must be changed together.
	job.origin = kaVec3(40.0f, -30.0f, 10.0f);
	LightGrid_BakeVisibilityTile(job, &world);
	const CommandResult run = RunPythonFile(
	    oracle, {"vis", "16", "2", "40", "-30", "10", world.BoxesFile(dir.Path() + "/boxes.txt")});
	ASSERT_EQ(run.status, 0) << run.out;
	std::istringstream lines(run.out);
	std::string tag;
	for (int texel = 0; texel < 256; texel++) {
		int r = 0, g = 0;
		lines >> tag >> r >> g;
		// The tag check catches output that is short or out of step before its numbers are
		// compared with the wrong texel.
		ASSERT_EQ(tag, "T");
		EXPECT_LE(std::abs(job.visibilityTile[texel * 3] - r), 1) << texel;
		EXPECT_LE(std::abs(job.visibilityTile[texel * 3 + 1] - g), 1) << texel;
		EXPECT_EQ(job.visibilityTile[texel * 3 + 2], 255);
	}
	double mean = 0, meanSquared = 0;
	lines >> tag >> mean >> meanSquared;
	ASSERT_EQ(tag, "M");
	EXPECT_NEAR(job.meanDistance, mean, 0.01);
	// The squared mean is far larger than the mean, so it is compared as a ratio, while the mean
	// gets an absolute tolerance in world units.
	EXPECT_NEAR(job.meanDistanceSquared / meanSquared, 1.0, 1e-6);
}

TEST(LightGridBakeIntegrationTest, WorkerPoolIntegratesAsTheMainThread) {
	std::vector<lightGridBakeJob_s *> jobs;
	LightGridBakeWorkerPool pool(3);
	ASSERT_EQ(pool.WorkerCount(), 3);
	// Twelve jobs for three workers, so some have to wait in the queue while others run.
	for (int i = 0; i < 12; i++) {
		lightGridBakeJob_s *job = new lightGridBakeJob_s(16, 2, 16, 32);
		const std::vector<uint8_t> faces = RandomFaces(16, unsigned(i));
		std::copy(faces.begin(), faces.end(), job->faces);
		job->probeIndex = i;
		jobs.push_back(job);
		pool.Queue(job);
	}
	int collected = 0;
	while (collected < 12) {
		lightGridBakeJob_s *job = pool.Collect();
		// Collect doesn't wait: null means that no job is finished yet, so the loop sleeps a
		// millisecond and asks again.
		if (job == nullptr) {
			usleep(1000);
			continue;
		}
		collected++;
		// Jobs may come back in another order than they were queued, so the expected tile is
		// computed from the faces the job itself carries. The test owns the job again once it is
		// collected and deletes it.
		const std::vector<uint8_t> faces(job->faces, job->faces + 6 * job->faceBytes);
		const std::vector<uint8_t> expected = OurTile(faces, 16, 32);
		EXPECT_TRUE(std::equal(expected.begin(), expected.end(), job->irradianceTile)) << job->probeIndex;
		delete job;
	}
}

/*
	Whole bakes of the box world. The capture stand-in draws each face as a colour of its own, so
	the atlases are the integration of known faces.
*/

int captureCalls = 0;
// Counted from zero, so 9 makes the tenth draw fail; -1 never matches.
int failAtCapture = -1;
int quitAfterCaptures = -1;
// The value of r_useLightGrid at each successful draw, in drawing order, which lets a test tell
// the bounces apart.
std::vector<int> useLightGridAtCapture;

// The colour follows the view's forward axis: a face looking along +x is 228, 128, 128. The i % 7
// term adds a slight pattern to blue so that a face isn't flat. Values stay between 28 and 234, so
// no byte wraps.
void DrawFace(int width, int height, int, renderView_s &view, uint8_t *destination) {
	// The failing draw is counted too, but it never reaches the lines below, as the error is
	// thrown.
	if (captureCalls++ == failAtCapture) {
		// As an error inside a blended, tiled read would leave them.
		r_jitter.SetBool(true);
		tr.tiledViewport[0] = tr.tiledViewport[1] = width;
		tr.viewportOffset[0] = -width;
		common->Error("capture failed for the test");
	}
	useLightGridAtCapture.push_back(r_useLightGrid.GetInteger());
	const kaVec3 forward = view.axis[0];
	for (int i = 0; i < width * height; i++) {
		destination[i * 3 + 0] = uint8_t(128 + 100 * forward.x);
		destination[i * 3 + 1] = uint8_t(128 + 100 * forward.y);
		destination[i * 3 + 2] = uint8_t(128 + 100 * forward.z + (i % 7));
	}
}

// Stays true once the count is reached, so it doesn't matter how many more faces are drawn before
// the bake next asks.
bool QuitAfter() {
	return quitAfterCaptures >= 0 && captureCalls >= quitAfterCaptures;
}

class LightGridBakeTest : public LocalFileSystemTest {
protected:
	LightGridBakeTest() : LocalFileSystemTest("lgbake") {}
	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot("base");
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl; // the lexer's
		savedWorld = tr.primaryWorld;
		savedView = tr.primaryView;
		savedPixelBuffers = glConfig.hasPixelBuffers;
		savedWindow[0] = glConfig.windowWidth;
		savedWindow[1] = glConfig.windowHeight;
		// Without pixel buffers and with an empty window, bakes use the synchronous path unless a
		// test sets these itself.
		glConfig.hasPixelBuffers = false;
		glConfig.windowWidth = glConfig.windowHeight = 0;
		tr.primaryWorld = &world;
		// Just a non-null address to pass the bake's check for a view. It isn't a viewDef_s, so
		// nothing in a bake may read through it.
		tr.primaryView = reinterpret_cast<viewDef_s *>(&viewStandIn);
		LightGrid_BakeCaptureFace = DrawFace;
		LightGrid_BakeQuitPending = QuitAfter;
		// These counters live at file level and outlast a test, so each test has to start them
		// afresh.
		captureCalls = 0;
		failAtCapture = quitAfterCaptures = -1;
		useLightGridAtCapture.clear();
		R_SetDefaultLightGridBakeOptions(options);
		// Small sizes keep the script and the bakes quick. The atlas tile test repeats 16 and 8 in
		// its script arguments, so they have to change together.
		options.captureSize = 16;
		options.samples = 8;
		options.gridSize[0] = options.gridSize[1] = options.gridSize[2] = 128.0f;
	}
	void TearDown() override {
		LightGrid_BakeCaptureFace = LightGrid_CaptureViewRGB;
		LightGrid_BakeQuitPending = Sys_QuitSignalPending;
		LightGrid_BakeCapturedFacesHook = nullptr;
		LightGrid_BakeProcessorsOnline = savedProcessorsOnline;
		tr.primaryWorld = savedWorld;
		tr.primaryView = savedView;
		glConfig.hasPixelBuffers = savedPixelBuffers;
		glConfig.windowWidth = savedWindow[0];
		glConfig.windowHeight = savedWindow[1];
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
	}
	std::string Base() const { return save + "/base/"; }
	// A file that can't be opened reads as empty, so a comparison with earlier bytes also catches
	// one that has gone missing.
	std::vector<char> Read(const std::string &relative) const {
		std::ifstream in(Base() + relative, std::ios::binary);
		return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	std::vector<std::string> SavePathFiles() const {
		std::vector<std::string> files;
		for (const auto &e : std::filesystem::recursive_directory_iterator(Base())) {
			if (!e.is_directory()) {
				files.push_back(std::filesystem::relative(e.path(), Base()).string());
			}
		}
		// Directory iteration has no fixed order, so the list is sorted to be comparable with
		// bakedFiles.
		std::sort(files.begin(), files.end());
		return files;
	}
	// The default of "-1" integrates on the main thread; tests that want workers pass a count, or
	// "0" for the automatic one.
	bool Bake(const char *workers = "-1") {
		cvarSystem->SetCVarString("r_lightGridBakeWorkers", workers);
		return R_BakeCurrentLightGrids(options, "box");
	}

	// Saved when the fixture is constructed, before any test can replace the function.
	int (*const savedProcessorsOnline)() = LightGrid_BakeProcessorsOnline;
	BakeBoxWorld world{kaBounds(kaVec3(-200, -200, -100), kaVec3(200, 200, 200)), "maps/box.map"};
	int viewStandIn = 0;
	std::string save;
	lightGridBakeOptions_s options;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaRenderWorldLocal *savedWorld = nullptr;
	viewDef_s *savedView = nullptr;
	bool savedPixelBuffers = false;
	int savedWindow[2] = {0, 0};
};

// Kept in sorted order to match SavePathFiles. Tests also index it: 0 and 2 are atlases and 3 is
// the metadata, so a new entry can shift them.
const std::vector<std::string> bakedFiles = {
    "env/maps/box/area0_lightgrid_amb.tga", "env/maps/box/area0_lightgrid_pos.tga",
    "env/maps/box/area0_lightgrid_vis.tga", "maps/box.lightgrid", "maps/box.lightgridpack"};

TEST_F(LightGridBakeTest, WithoutPrimaryWorldNothingIsBaked) {
	tr.primaryWorld = nullptr;
	EXPECT_FALSE(Bake());
	EXPECT_NE(Common().Output().find("bakeLightGrids: no primary world/view loaded."), std::string::npos);
	// With the world back in place, the second refusal can come only from the missing view.
	tr.primaryWorld = &world;
	tr.primaryView = nullptr;
	EXPECT_FALSE(Bake());
	EXPECT_TRUE(SavePathFiles().empty());
}

TEST_F(LightGridBakeTest, AnAreaWithoutValidProbesFails) {
	// PointInArea reads this member, so shrinking it shrinks the area; the walls in solids stay
	// where the constructor put them.
	world.open = kaBounds(kaVec3(0, 0, 0), kaVec3(4, 4, 4)); // no point of the area has any clearance
	world.portalAreas[0].areaBounds = world.open;
	EXPECT_FALSE(Bake());
	EXPECT_NE(Common().Output().find("bakeLightGrids: no valid probes were generated for box"), std::string::npos);
	EXPECT_TRUE(SavePathFiles().empty());
}

TEST_F(LightGridBakeTest, BakeWritesCommitsAndRestores) {
	// Known values set beforehand, so that the checks after the bake can tell a restored setting
	// from one left changed.
	cvarSystem->SetCVarString("r_skipPostProcess", "0");
	cvarSystem->SetCVarString("r_showLightGrid", "2");
	cvarSystem->SetCVarString("r_useLightGrid", "1");
	tr.takingScreenshot = false;
	ASSERT_TRUE(Bake()) << Common().Output() << Common().WarningLines();
	// The list must match exactly, so a staged file left behind fails here as well as a missing
	// output.
	EXPECT_EQ(SavePathFiles(), bakedFiles);
	const std::string out = Common().Output();
	for (const char *line : {"bakeLightGrids: box has ", "bakeLightGrids: box bounce 1 of 1",
	                         "bakeLightGrids: box bounce 1/1 area 1/1 starting (",
	                         "bakeLightGrids: box bounce 1/1 area 1/1 staged env/maps/box/area0_lightgrid_amb.tga",
	                         "Wrote maps/box.lightgrid", "bakeLightGrids: box completed in",
	                         "bakeLightGrids: stats settings 0x", "bakeLightGrids: phase timings layout"}) {
		EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
	}
	EXPECT_STREQ(cvarSystem->GetCVarString("r_skipPostProcess"), "0");
	EXPECT_STREQ(cvarSystem->GetCVarString("r_showLightGrid"), "2");
	EXPECT_STREQ(cvarSystem->GetCVarString("r_useLightGrid"), "1");
	EXPECT_FALSE(tr.takingScreenshot);
	const int valid = world.portalAreas[0].areaLightGrid.CountValidGridPoints();
	EXPECT_GT(valid, 0);
	// Six faces per valid probe: no probe is captured twice and none is skipped.
	EXPECT_EQ(captureCalls, 6 * valid);

	// The automatic count on four processors, three workers, integrates the same atlases as the
	// main thread.
	const std::vector<char> amb = Read(bakedFiles[0]), vis = Read(bakedFiles[2]);
	LightGrid_BakeProcessorsOnline = [] { return 4; };
	const bool baked = Bake("0");
	LightGrid_BakeProcessorsOnline = savedProcessorsOnline;
	ASSERT_TRUE(baked);
	EXPECT_NE(Common().Output().find("bakeLightGrids: using 3 worker threads for probe integration\n"),
	          std::string::npos)
	    << Common().Output();
	EXPECT_EQ(Read(bakedFiles[0]), amb);
	EXPECT_EQ(Read(bakedFiles[2]), vis);
}

// Blended faces cannot come through the readback ring, even where the driver has pixel buffers.
TEST_F(LightGridBakeTest, BlendsRuleTheReadbackRingOut) {
	// Buffers, a large enough window and the cvar all allow the ring here, so the blends are the
	// one thing left to refuse it.
	glConfig.hasPixelBuffers = true;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	options.blends = 2;
	cvarSystem->SetCVarString("r_lightGridBakeAsyncReadback", "1");
	ASSERT_TRUE(Bake()) << Common().Output() << Common().WarningLines();
	const std::string out = Common().Output();
	EXPECT_NE(out.find("bakeLightGrids: async readback unavailable for this bake; using synchronous readback\n"),
	          std::string::npos)
	    << out;
	EXPECT_EQ(out.find("async readback buffers"), std::string::npos) << out;
	// Blending takes place within a capture call, so two blends still make one call per face.
	EXPECT_EQ(captureCalls, 6 * world.portalAreas[0].areaLightGrid.CountValidGridPoints());
}

// One probe's captured faces, as the hook saw them, and where its tile went.
struct dumpedProbe_t {
	std::vector<uint8_t> faces;
	int tileX = -1, tileY = -1, probeIndex = -1;
} dumped;

// Copies the faces out, so the test can use them after the bake is done with the job.
void DumpProbe(const lightGridBakeJob_s &job, int) {
	if (job.probeIndex == 4) {
		dumped.faces.assign(job.faces, job.faces + 6 * job.faceBytes);
		dumped.tileX = job.tileX;
		dumped.tileY = job.tileY;
		dumped.probeIndex = job.probeIndex;
	}
}

TEST_F(LightGridBakeTest, TheAtlasTileOfAProbeIsTheReferenceIntegrationOfItsFaces) {
	// The record is a global, so it is reset to -1 first; the check on probeIndex then proves that
	// the hook ran in this bake.
	dumped = dumpedProbe_t();
	LightGrid_BakeCapturedFacesHook = DumpProbe;
	ASSERT_TRUE(Bake("2")) << Common().Output() << Common().WarningLines();
	ASSERT_EQ(dumped.probeIndex, 4);
	const std::string facesPath = root + "/faces.bin";
	std::ofstream(facesPath, std::ios::binary)
	    .write(reinterpret_cast<const char *>(dumped.faces.data()), long(dumped.faces.size()));
	const CommandResult run = RunPythonFile(oracle, {"tile", "16", "8", "16", "2", facesPath});
	ASSERT_EQ(run.status, 0) << run.out;
	const std::vector<uint8_t> expected = FromHex(run.out.substr(0, run.out.find('\n')));
	int width = 0, height = 0;
	uint8_t *rgba = LightGrid_ReadBakedTGA(bakedFiles[0].c_str(), &width, &height, nullptr);
	ASSERT_NE(rgba, nullptr);
	int worst = 0;
	for (int r = 0; r < 16; r++) {
		for (int c = 0; c < 16; c++) {
			for (int k = 0; k < 3; k++) {
				// The image has four bytes per pixel and the script's tile three. The tile starts
				// at column tileX of row tileY, so with tileX 16 and tileY 0 its texel in row 1,
				// column 2 is pixel width + 18.
				const int ours = rgba[(size_t(dumped.tileY + r) * width + dumped.tileX + c) * 4 + k];
				worst = std::max(worst, std::abs(ours - int(expected[size_t(r * 16 + c) * 3 + k])));
			}
		}
	}
	Mem_Free(rgba);
	EXPECT_LE(worst, 1);
}

TEST_F(LightGridBakeTest, TwoBouncesRenderWithoutThenWithTheGridAndCommitBoth) {
	cvarSystem->SetCVarString("r_useLightGrid", "0");
	options.bounces = 2;
	ASSERT_TRUE(Bake()) << Common().Output();
	const int faces = 6 * world.portalAreas[0].areaLightGrid.CountValidGridPoints();
	ASSERT_EQ(int(useLightGridAtCapture.size()), 2 * faces);
	// The first half of the draws belongs to bounce one, which must not see an older grid; the
	// second half must see the grid that bounce one made.
	EXPECT_EQ(std::count(useLightGridAtCapture.begin(), useLightGridAtCapture.begin() + faces, 0), faces);
	EXPECT_EQ(std::count(useLightGridAtCapture.begin() + faces, useLightGridAtCapture.end(), 1), faces);
	const std::string out = Common().Output();
	EXPECT_NE(out.find("bakeLightGrids: bounce 2+ reuse the previous velMor bake"), std::string::npos);
	EXPECT_NE(out.find("bounce 1/2 area 1/1 staged"), std::string::npos);
	EXPECT_NE(out.find("bounce 2/2 area 1/1 staged"), std::string::npos);
	// The bake switched the grid on for its second bounce, so the 0 set at the start has to come
	// back.
	EXPECT_STREQ(cvarSystem->GetCVarString("r_useLightGrid"), "0");
	EXPECT_EQ(SavePathFiles(), bakedFiles);
}

TEST_F(LightGridBakeTest, SeparateAreasStagesTheMetadataAndBakesTheSameAtlases) {
	ASSERT_TRUE(Bake());
	const std::vector<char> amb = Read(bakedFiles[0]), vis = Read(bakedFiles[2]);
	options.separateAreas = true;
	ASSERT_TRUE(Bake()) << Common().Output() << Common().WarningLines();
	EXPECT_NE(Common().Output().find("bakeLightGrids: separateAreas enabled"), std::string::npos);
	EXPECT_EQ(SavePathFiles(), bakedFiles);
	// Staging the metadata may change the order of work but not the results, so the atlases must
	// be the same byte for byte.
	EXPECT_EQ(Read(bakedFiles[0]), amb);
	EXPECT_EQ(Read(bakedFiles[2]), vis);
	// The metadata was read back, so the grid has its points again.
	EXPECT_TRUE(world.portalAreas[0].areaLightGrid.HasPointData()) << Common().Output() << Common().WarningLines();
}

TEST_F(LightGridBakeTest, AnErrorMidCaptureRestoresAndLeavesNoStagedFile) {
	// A full bake first, so there are committed files that the failing one could damage.
	ASSERT_TRUE(Bake());
	const std::vector<char> amb = Read(bakedFiles[0]);
	cvarSystem->SetCVarString("r_skipSubviews", "0");
	cvarSystem->SetCVarString("r_showLightGrid", "1");
	tr.takingScreenshot = false;
	captureCalls = 0;
	// With six faces per probe, draw 9 is the fourth face of the second probe, so the error
	// arrives with one probe captured and another half done.
	failAtCapture = 9;
	cvarSystem->SetCVarString("r_jitter", "0");
	EXPECT_THROW(Bake(), kaException);
	EXPECT_STREQ(cvarSystem->GetCVarString("r_skipSubviews"), "0");
	EXPECT_STREQ(cvarSystem->GetCVarString("r_showLightGrid"), "1");
	EXPECT_STREQ(cvarSystem->GetCVarString("r_jitter"), "0");
	EXPECT_FALSE(tr.takingScreenshot);
	// The failing draw left 16, 16 and -16 in these, so zeros show that the bake's cleanup reset
	// them.
	EXPECT_EQ(tr.tiledViewport[0], 0);
	EXPECT_EQ(tr.tiledViewport[1], 0);
	EXPECT_EQ(tr.viewportOffset[0], 0);
	EXPECT_EQ(SavePathFiles(), bakedFiles);
	EXPECT_EQ(Read(bakedFiles[0]), amb);
}

TEST_F(LightGridBakeTest, AQuitSignalStopsBetweenBatchesAndKeepsEarlierOutputs) {
	ASSERT_TRUE(Bake());
	const std::vector<char> amb = Read(bakedFiles[0]);
	captureCalls = 0;
	// Six draws complete the first probe's faces, and from then on the quit function answers true.
	quitAfterCaptures = 6;
	EXPECT_FALSE(Bake());
	EXPECT_NE(Common().Output().find("bakeLightGrids: interrupted; earlier outputs are kept"), std::string::npos);
	EXPECT_EQ(SavePathFiles(), bakedFiles);
	EXPECT_EQ(Read(bakedFiles[0]), amb);
}

TEST_F(LightGridBakeTest, AnAtlasFolderLinkedOutWritesNothingOutside) {
	const std::string outside = root + "/outside";
	std::filesystem::create_directories(outside);
	std::filesystem::create_directories(Base() + "env/maps");
	// The folder the atlases go to is now a link that leaves the save path, while its name looks
	// ordinary.
	std::filesystem::create_directory_symlink(outside, Base() + "env/maps/box");
	// A refused output is a warning and not a failed bake, so the result is still true.
	EXPECT_TRUE(Bake());
	EXPECT_NE(Common().WarningLines().find("bakeLightGrids: failed to open env/maps/box/area0_lightgrid_amb.baking.tga "
	                                       "for writing"),
	          std::string::npos)
	    << Common().WarningLines();
	EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// A map name that climbs out of the save path takes no output with it.
TEST_F(LightGridBakeTest, AMapNameThatClimbsOutWritesNothingOutside) {
	const std::string outside = root + "/outside";
	std::filesystem::create_directories(outside);
	// From the base folder inside the save path, maps/../../../outside/box climbs two levels above
	// it and would land in the folder made above.
	world.worldName = "maps/../../../outside/box.map";
	EXPECT_TRUE(Bake()); // the passes ran; every output was refused
	EXPECT_TRUE(std::filesystem::is_empty(outside));
	// The walk covers the whole scratch root, so a file that landed anywhere but below save/ is
	// found too, not just one in the outside folder.
	for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
		const std::string name = e.path().lexically_relative(root).string();
		EXPECT_TRUE(e.is_directory() || name.rfind("save/", 0) == 0) << name;
	}
	const std::string warnings = Common().WarningLines();
	EXPECT_NE(warnings.find("bakeLightGrids: failed to open env/maps/../../../outside/box/area0_lightgrid_amb.baking.tga "
	                        "for writing"),
	          std::string::npos)
	    << warnings;
	EXPECT_NE(warnings.find("LightGrid_WriteLightGridFile: failed to open maps/../../../outside/box.lightgrid"),
	          std::string::npos)
	    << warnings;
}

TEST_F(LightGridBakeTest, ARefusedCommitKeepsTheEarlierFile) {
	ASSERT_TRUE(Bake());
	const std::vector<char> amb = Read(bakedFiles[0]);
	const std::vector<char> metadata = Read(bakedFiles[3]);
	options.samples = 2; // a different bake, so the files would change
	// Stands in for the final rename and reports failure, so staged files are written but none can
	// replace its target.
	LightGrid_CommitRename = [](const std::string &, const std::string &, const std::string &, bool) { return -1; };
	EXPECT_TRUE(Bake());
	LightGrid_CommitRename = velmor::RenameFileBelowRoot;
	EXPECT_EQ(Read(bakedFiles[0]), amb);
	EXPECT_EQ(Read(bakedFiles[3]), metadata);
	// The staged files that couldn't be renamed must have been removed.
	EXPECT_EQ(SavePathFiles(), bakedFiles);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
