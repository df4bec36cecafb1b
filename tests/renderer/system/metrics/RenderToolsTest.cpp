// The renderer's tools: the frame-rate measurement over a scripted clock, the benchmark, the
// surface-area report over real material declarations, and the test image and video.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "lib/text/CmdArgs.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommands.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "sound/SoundWorldLocal.h"
#include "support/ConsoleSystems.h"
#include "support/DeclFixture.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NullSession.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// A clock that answers a script, then keeps its last value moving by step.
std::vector<int> clockScript;
size_t clockNext = 0;
int clockStep = 0;
int ScriptedClock() {
	if (clockNext < clockScript.size()) {
		return clockScript[clockNext++];
	}
	const int last = clockScript.empty() ? 0 : clockScript.back();
	clockScript.push_back(last + clockStep);
	return clockScript[clockNext++];
}

class ScopedClock {
public:
	ScopedClock(std::vector<int> script, int step) {
		clockScript = std::move(script);
		clockNext = 0;
		clockStep = step;
		saved = r_renderingFpsClock;
		r_renderingFpsClock = ScriptedClock;
	}
	~ScopedClock() { r_renderingFpsClock = saved; }

private:
	renderingFpsClock_t saved;
};

// Records the switches each rendered scene saw.
class RecordingWorld : public kaRenderWorldLocal {
public:
	void RenderScene(const renderView_s *view, int flags) override {
		kaRenderWorldLocal::RenderScene(view, flags);
		scenes.push_back({r_screenFraction.GetInteger(), r_singleTriangle.GetBool(), r_skipRenderContext.GetBool()});
	}
	struct scene_t {
		int fraction;
		bool singleTriangle;
		bool skipContext;
	};
	std::vector<scene_t> scenes;
};

void Invoke(const char *line, void (*command)(const kaCmdArgs &)) {
	kaCmdArgs args;
	args.TokenizeString(line, false);
	command(args);
}

class RenderToolsTest : public LibTest {
protected:
	void SetUp() override { kaCVar::RegisterStaticVars(); }
	void TearDown() override {
		r_screenFraction.SetInteger(100);
		tr.primaryView = nullptr;
		tr.primaryWorld = nullptr;
		glConfig.windowWidth = 0;
		glConfig.windowHeight = 0;
	}
	ScopedConsoleSystems console;
};

TEST_F(RenderToolsTest, TheMeasurementTakesRateAndPercentilesFromTheClock) {
	// 36 frames of 45 down to 10 ms end at 990 ms, a 37th of 14 ms at 1004 ms.
	std::vector<int> script{0};
	int now = 0;
	std::vector<int> lengths;
	for (int ms = 45; ms >= 10; ms--) {
		lengths.push_back(ms);
	}
	lengths.push_back(14);
	for (int ms : lengths) {
		script.push_back(now);
		now += ms;
		script.push_back(now);
	}
	ASSERT_EQ(now, 1004);
	ScopedClock clock(script, 0);
	const renderingFpsResult_t r = R_RenderingFPS(nullptr);
	EXPECT_EQ(r.frames, 37);
	EXPECT_NEAR(r.fps, 36.85f, 0.005f);
	EXPECT_NEAR(r.msec, 27.14f, 0.005f);
	// Sorted: 10 11 12 13 14 14 15 ... 45.
	EXPECT_EQ(r.p50, 27);
	EXPECT_EQ(r.p95, 44);
	EXPECT_EQ(r.p99, 45);
	EXPECT_EQ(r.max, 45);
}

TEST_F(RenderToolsTest, AFrameRateBelowAThousandthReportsTheLongestAverage) {
	ScopedClock clock({0, 0, 2000000}, 0);
	const renderingFpsResult_t r = R_RenderingFPS(nullptr);
	EXPECT_EQ(r.frames, 1);
	EXPECT_FLOAT_EQ(r.fps, 0.0005f);
	EXPECT_FLOAT_EQ(r.msec, 999999.94f);
	EXPECT_EQ(r.max, 2000000);
}

TEST_F(RenderToolsTest, OnlyTheFirst512FramesAreTimed) {
	// 600 frames of 0 ms a millisecond apart, then frames of 100 ms past the second.
	std::vector<int> script{0};
	int now = 0;
	for (int i = 0; i < 600; i++) {
		now++;
		script.push_back(now);
		script.push_back(now);
	}
	while (now <= 1000) {
		script.push_back(now);
		now += 100;
		script.push_back(now);
	}
	ScopedClock clock(script, 0);
	const renderingFpsResult_t r = R_RenderingFPS(nullptr);
	EXPECT_EQ(r.frames, 605);
	EXPECT_EQ(r.p50, 0);
	EXPECT_EQ(r.p95, 0);
	EXPECT_EQ(r.p99, 0);
	EXPECT_EQ(r.max, 0);
}

TEST_F(RenderToolsTest, TheBenchmarkStepsTheScreenFractionDownAndLeavesItAt100) {
	Invoke("benchmark", R_Benchmark_f);
	EXPECT_EQ(Common().Output(), "No primaryView for benchmarking\n");

	RecordingWorld world;
	viewDef_s view;
	tr.primaryWorld = &world;
	tr.primaryView = &view;
	glConfig.windowWidth = 640;
	glConfig.windowHeight = 480;
	r_screenFraction.SetInteger(50);
	// Every frame takes 600 ms, so each measurement renders one.
	ScopedClock clock({}, 600);
	Common().Clear();
	Invoke("benchmark", R_Benchmark_f);

	const std::string line = "  avg:1200.0ms p50:600ms p95:600ms p99:600ms max:600ms fps:  0.8 frames:1\n";
	std::string expected;
	for (int kpix : {307, 248, 196, 150, 110, 76, 49, 27, 12, 3}) {
		char head[32];
		snprintf(head, sizeof(head), "kpix: %4i", kpix);
		expected += head + line;
	}
	expected += "single tri" + line + "no context" + line;
	EXPECT_EQ(Common().Output(), expected);
	ASSERT_EQ(world.scenes.size(), 12u);
	for (int i = 0; i < 10; i++) {
		EXPECT_EQ(world.scenes[i].fraction, 100 - 10 * i);
		EXPECT_FALSE(world.scenes[i].singleTriangle || world.scenes[i].skipContext);
	}
	EXPECT_EQ(world.scenes[10].fraction, 10);
	EXPECT_TRUE(world.scenes[10].singleTriangle);
	EXPECT_EQ(world.scenes[11].fraction, 100);
	EXPECT_TRUE(world.scenes[11].skipContext);
	EXPECT_FALSE(world.scenes[11].singleTriangle);
	EXPECT_EQ(r_screenFraction.GetInteger(), 100);
	EXPECT_FALSE(r_singleTriangle.GetBool());
	EXPECT_FALSE(r_skipRenderContext.GetBool());
}

TEST_F(RenderToolsTest, TheBenchmarkCaptureTakesAtMostOnePath) {
	Invoke("rendererBenchmarkCapture a b", R_RendererBenchmarkCapture_f);
	EXPECT_EQ(Common().Output(), "usage: rendererBenchmarkCapture [\"relative CSV path\"]\n");
	Common().Clear();
	Invoke("rendererBenchmarkCapture", R_RendererBenchmarkCapture_f);
	EXPECT_NE(Common().Output().find("VELMOR_FRAME_TIMING_V1"), std::string::npos) << Common().Output();
}

class SurfaceAreaTest : public DeclFixture {
protected:
	void SetUp() override {
		DeclFixture::SetUp();
		savedDecls = declManager;
		declManager = &declManagerLocal;
	}
	void TearDown() override {
		R_ClearMaterialSurfaceAreas();
		declManager = savedDecls;
		DeclFixture::TearDown();
	}
	kaMaterial *Material(const char *name, float area, bool referenced) {
		const kaDecl *decl = referenced ? declManager->FindType(DECL_MATERIAL, name, false)
		                                : declManager->DeclByIndex(DECL_MATERIAL, Record(DECL_MATERIAL, name)->Index(),
		                                                           false);
		kaMaterial *m = const_cast<kaMaterial *>(dynamic_cast<const kaMaterial *>(decl));
		EXPECT_NE(m, nullptr) << name;
		if (m != nullptr) {
			R_AddMaterialSurfaceArea(m, area);
		}
		return m;
	}
	kaDeclManager *savedDecls = nullptr;
};

TEST_F(SurfaceAreaTest, MaterialsListByIntegerAreaThenNameWithoutCase) {
	Put("materials/a.mtr", "textures/Zeta {}\ntextures/alpha {}\ntextures/Beta {}\ntextures/empty {}\n"
	                       "textures/big {}\ntextures/unused {}\ntextures/half {}\n");
	declManagerLocal.Init();
	Material("textures/Zeta", 8192.7f, true);
	Material("textures/alpha", 8192.2f, true); // the same integer area as Zeta
	Material("textures/Beta", 8192.0f, true);
	Material("textures/empty", 0.0f, true);
	Material("textures/big", 1.0e6f, true);
	Material("textures/half", 0.5f, true); // above 0 but its integer area is 0
	Material("textures/unused", 40960.0f, false); // never referenced: sorts as 0, prints its area
	Common().Clear();
	Invoke("reportSurfaceAreas", R_ReportSurfaceAreas_f);
	// The manager keeps names in lower case. Key 0: empty, half, unused; only "empty" leads
	// without an area.
	const std::string out = Common().Output();
	EXPECT_EQ(out,
	          "      0 textures/half\n"
	          "     10 textures/unused\n"
	          "      2 textures/alpha\n"
	          "      2 textures/beta\n"
	          "      2 textures/zeta\n"
	          "    244 textures/big\n")
	    << out;
}

// Names as a game writes them, which the manager would have lower-cased: ties sort without case.
TEST(SurfaceAreaOrderTest, EqualAreasSortByNameWithoutCaseAndUnreferencedOnesCountAsZero) {
	struct material_t {
		const char *name;
		float area;
		bool referenced;
	};
	const material_t given[] = {{"textures/Beta", 50.9f, true}, {"textures/alpha", 50.1f, true},
	                            {"textures/Gamma", 9.0f, false}, {"textures/delta", 3.0e38f, true},
	                            {"textures/Epsilon", 1.0f, true}};
	std::vector<std::unique_ptr<kaDeclLocal>> records;
	std::vector<std::unique_ptr<kaMaterial>> materials;
	std::vector<const kaMaterial *> order;
	for (const material_t &g : given) {
		records.push_back(std::make_unique<kaDeclLocal>());
		records.back()->name = g.name;
		if (g.referenced) {
			records.back()->SetReferencedThisLevel();
		}
		materials.push_back(std::make_unique<kaMaterial>());
		materials.back()->base = records.back().get();
		R_AddMaterialSurfaceArea(materials.back().get(), g.area);
		order.push_back(materials.back().get());
	}
	qsort(order.data(), order.size(), sizeof(order[0]), R_QsortSurfaceAreas);
	R_ClearMaterialSurfaceAreas();
	std::vector<std::string> names;
	for (const kaMaterial *m : order) {
		names.push_back(m->GetName());
	}
	// An area past the integers sorts last instead of wrapping.
	EXPECT_EQ(names, (std::vector<std::string>{"textures/Gamma", "textures/Epsilon", "textures/alpha", "textures/Beta",
	                                           "textures/delta"}));
}

TEST_F(SurfaceAreaTest, NoMaterialWithAnAreaPrintsNothing) {
	Put("materials/a.mtr", "textures/a {}\n");
	declManagerLocal.Init();
	Material("textures/a", 0.0f, true);
	Common().Clear();
	Invoke("reportSurfaceAreas", R_ReportSurfaceAreas_f);
	EXPECT_EQ(Common().Output(), "");
}

// A world whose every trace hits one material.
class HittingWorld : public kaRenderWorldLocal {
public:
	bool Trace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end, float radius, bool skipDynamic,
	           bool skipPlayer) const override {
		traces.push_back({start, end, radius, skipDynamic, skipPlayer});
		trace = modelTrace_s{};
		trace.fraction = material != nullptr ? 0.5f : 1.0f;
		trace.material = material;
		return material != nullptr;
	}
	struct trace_t {
		kaVec3 start, end;
		float radius;
		bool skipDynamic, skipPlayer;
	};
	mutable std::vector<trace_t> traces;
	const kaMaterial *material = nullptr;
};

TEST_F(SurfaceAreaTest, ReloadSurfaceReloadsTheMaterialInFrontOfTheView) {
	Put("materials/a.mtr", "textures/wall { }\n");
	declManagerLocal.Init();
	kaMaterial *wall = Material("textures/wall", 0.0f, true);
	ASSERT_NE(wall, nullptr);
	const int before = wall->GetTextLength();

	HittingWorld world;
	viewDef_s view;
	view.request.origin.x = 100.0f;
	tr.primaryWorld = &world;
	tr.primaryView = &view;
	Common().Clear();
	Invoke("reloadSurface", R_ReloadSurface_f);
	EXPECT_EQ(Common().Output(), ""); // nothing in front of the view
	ASSERT_EQ(world.traces.size(), 1u);
	EXPECT_FLOAT_EQ(world.traces[0].start.x, 116.0f);
	EXPECT_FLOAT_EQ(world.traces[0].end.x, 1116.0f);
	EXPECT_EQ(world.traces[0].radius, 0.0f);
	EXPECT_FALSE(world.traces[0].skipDynamic || world.traces[0].skipPlayer);

	// The declaration is read again from its file.
	Put("materials/a.mtr", "textures/wall { qer_editorimage textures/wall_editor }\n");
	// The manager re-reads a file whose time stamp (in seconds) moved.
	const std::filesystem::path file = PathOf("materials/a.mtr");
	std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
	world.material = wall;
	Invoke("reloadSurface", R_ReloadSurface_f);
	EXPECT_EQ(Common().Output(), "Reloading textures/wall\n");
	EXPECT_GT(wall->GetTextLength(), before);
	tr.primaryWorld = nullptr;
	tr.primaryView = nullptr;
}

// The real registry holding three images, and a "_scratch" image of its own outside the list.
class ThreeImages : public kaImageManager {
public:
	ThreeImages() {
		for (const char *name : {"a", "b", "c"}) {
			AllocImage(name);
		}
		scratchImage = AllocStandaloneImage("_scratch");
	}
	~ThreeImages() {
		delete scratchImage;
		scratchImage = nullptr;
		Shutdown();
	}
};

// Points the engine's file system at a test's for the life of the object.
class ScopedFileSystemPointer {
public:
	explicit ScopedFileSystemPointer(kaFileSystem &fs) : saved(fileSystem) { fileSystem = &fs; }
	~ScopedFileSystemPointer() { fileSystem = saved; }

private:
	kaFileSystem *saved;
};

class TestImageTest : public LibTest {
protected:
	void SetUp() override {
		// Loading an image reads decl_show: its record must be this test's, not one an earlier
		// test's cvar system freed.
		kaCVar::RegisterStaticVars();
		savedImages = globalImages;
		globalImages = &images;
		savedSession = session;
		session = &nullSession;
		session->gameSoundWorld = &sound;
	}
	void TearDown() override {
		delete tr.testVideo;
		tr.testVideo = nullptr;
		tr.testImage = nullptr;
		session->gameSoundWorld = nullptr;
		session = savedSession;
		globalImages = savedImages;
	}
	ScopedConsoleSystems console;
	ThreeImages images;
	kaImageManager *savedImages = nullptr;
	NullSession nullSession;
	kaSession *savedSession = nullptr;
	kaSoundWorldLocal sound;
};

TEST_F(TestImageTest, AnIndexOrANameSelectsTheImageAndAnythingElseSwitchesItOff) {
	struct testCase_t {
		const char *line;
		kaImage *expected;
	};
	const testCase_t cases[] = {
		{"testImage 1", images.ImageByIndex(1)},
		{"testImage 2.9", images.ImageByIndex(2)},
		{"testImage 5", nullptr},
		{"testImage -1", nullptr},
		{"testImage 99999999999999999999", nullptr},
		{"testImage", nullptr},
		{"testImage a b", nullptr},
	};
	for (const testCase_t &c : cases) {
		SCOPED_TRACE(c.line);
		tr.testImage = images.ImageByIndex(0);
		Invoke(c.line, R_TestImage_f);
		EXPECT_EQ(tr.testImage, c.expected);
	}
	// A name goes through the registry, which makes the image on first use.
	Invoke("testImage textures/x.tga", R_TestImage_f);
	ASSERT_EQ(images.NumImages(), 4);
	EXPECT_EQ(tr.testImage, images.ImageByIndex(3));
}

TEST_F(TestImageTest, AVideoWithAFirstFramePlaysItsSoundAndOneWithoutIsDroppedSilently) {
	// A real video: a small RoQ file with 64 x 64 frames, served once the first try has failed.
	ScopedTempDir dir("test-video");
	ASSERT_EQ(RunCommand("/usr/bin/python3 -B " +
	                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/cinematic/make_roq.py") + " " +
	                     ShellQuote(dir.Path()) + " --synthetic")
	              .status,
	          0);
	FakeFileSystem files;
	ScopedFileSystemPointer use(files);
	kaCinematic::InitCinematic();

	Invoke("testVideo video/intro.roq", R_TestVideo_f);
	EXPECT_EQ(tr.testVideo, nullptr);
	EXPECT_EQ(tr.testImage, nullptr);
	EXPECT_EQ(Common().Output(), "");
	EXPECT_EQ(sound.LocalChannel(1).shader, "");

	files.AddFile("video/intro.roq", ReadFileBytes(dir.Path() + "/motion.roq"));
	tr.primaryRenderView.time = 4000;
	Invoke("testVideo video/intro.roq", R_TestVideo_f);
	EXPECT_NE(tr.testVideo, nullptr);
	EXPECT_EQ(tr.testImage, images.scratchImage);
	EXPECT_EQ(Common().Output(), "64 x 64 images\n100.0 seconds of video\n");
	EXPECT_FLOAT_EQ(tr.testVideoStartTime, 4.0f);
	EXPECT_EQ(sound.LocalChannel(1).shader, "video/intro.wav");

	Invoke("testVideo video/intro.roq sound/voice.ogg", R_TestVideo_f);
	// The first sound played for no time (no declarations here), so its channel is free again.
	EXPECT_EQ(sound.LocalChannel(1).shader, "sound/voice.wav");

	// A test image stops the video.
	Invoke("testImage", R_TestImage_f);
	EXPECT_EQ(tr.testVideo, nullptr);
	tr.primaryRenderView.time = 0;
	kaCinematic::ShutdownCinematic();
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
