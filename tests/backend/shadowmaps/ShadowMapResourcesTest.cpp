// The shadow-map targets over the recording GL layer with GL texture storage: what each ensure
// creates and with which options, the compare state it leaves on unit 5, when it resizes and
// invalidates cached blocks, the idle reclaim, the colour switch and a shutdown that leaves no
// texture or framebuffer name alive. Sizes come from the cache rules reference.

#include <climits>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/classic/shadowmaps/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace {

const char casterText[] = "#version 120\nvoid main() {}\n";

// One answer line of the cache rules reference per case line.
std::vector<std::string> CacheRules(const std::vector<std::string> &cases) {
	ScopedTempDir dir("shadowmap_resources");
	std::string text;
	for (const std::string &line : cases) {
		text += line + "\n";
	}
	WriteFile(dir.Path() + "/cases.txt", text);
	const CommandResult run = RunCommand("/usr/bin/python3 " +
	                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) +
	                                                "/classic/shadowmaps/cache_rules.py") +
	                                     " table " + ShellQuote(dir.Path() + "/cases.txt") + " -");
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < run.out.size()) {
		const size_t end = run.out.find('\n', start);
		lines.push_back(run.out.substr(start, end - start));
		start = end == std::string::npos ? run.out.size() : end + 1;
	}
	EXPECT_EQ(lines.size(), cases.size()) << run.out;
	return lines;
}

class ShadowMapResourcesTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		glConfig.maxTextureSize = 16384;
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 7;
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		for (const char *name : {"glprogs/shadow_proj_caster", "glprogs/shadow_point_caster",
		                         "glprogs/shadow_interaction", "glprogs/shadow_point_interaction"}) {
			fs.AddFile((std::string(name) + ".vs").c_str(), casterText);
			fs.AddFile((std::string(name) + ".fs").c_str(), casterText);
		}
		for (const char *name : {"r_shadowMapSize", "r_shadowMapAtlasSize", "r_shadowMapPointSize",
		                         "r_shadowMapPointHighPrecision", "r_shadowMapPointDepthOnly", "r_useShadowMap",
		                         "r_shadowMapDepthCompare", "r_shadowMapDebugMode", "r_shadowMapFilterMode"}) {
			savedCvars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		g_pointShadowMapDepthOnlyAvailable = true;
		g_pointShadowMapDepthOnlyAvailableGeneration = -1;
		g_pointShadowLayeredRejectedGeneration = -1;
		savedAnswers = shadowMapServiceAnswers;
	}
	void TearDown() override {
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		shadowMapStandIns = shadowMapStandInDefaults;
		shadowMapServiceAnswers = savedAnswers;
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		for (const auto &saved : savedCvars) {
			cvarSystem->SetCVarString(saved.first.c_str(), saved.second.c_str());
		}
		BackEndTest::TearDown();
	}
	// Names the generators handed out less those deleted since the test began.
	static int64_t LiveNames(const char *generator, const char *deleter) {
		int64_t alive = 0;
		for (const recGLCall_t &call : recGL::Named(generator)) {
			alive += call.Int(0);
		}
		for (const recGLCall_t &call : recGL::Named(deleter)) {
			alive -= call.Int(0);
		}
		return alive;
	}
	static kaImage *Registered(const char *name) { return globalImages->GetImage(name); }

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	shadowMapServiceAnswers_s savedAnswers;
	std::vector<std::pair<std::string, std::string>> savedCvars;
};

TEST_F(ShadowMapResourcesTest, ProjectedEnsureBuildsTheAtlasAndScratchDepthTargets) {
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr)) << Common().WarningLines();
	EXPECT_NE(Common().Output().find("Loaded GLSL program 'glprogs/shadow_proj_caster'\n"), std::string::npos);
	EXPECT_TRUE(g_shadowMapCasterProgram.loaded);

	struct {
		kaImage *image;
		kaRenderTexture *target;
		const char *name;
		int edge;
	} const targets[] = {{g_shadowMapAtlasDepthImage, g_shadowMapAtlasRenderTexture, "_shadowMapAtlas", 4096},
	                     {g_shadowMapScratchDepthImage, g_shadowMapScratchRenderTexture, "_shadowMapDepth", 1024}};
	for (const auto &t : targets) {
		SCOPED_TRACE(t.name);
		ASSERT_NE(t.image, nullptr);
		ASSERT_NE(t.target, nullptr);
		EXPECT_EQ(t.image, Registered(t.name));
		EXPECT_EQ(t.image->opts.textureType, TT_2D);
		EXPECT_EQ(t.image->opts.format, FMT_DEPTH);
		EXPECT_EQ(t.image->opts.width, t.edge);
		EXPECT_EQ(t.image->opts.height, t.edge);
		EXPECT_EQ(t.image->opts.numLevels, 1);
		EXPECT_EQ(t.image->opts.numSamples, 0);
		EXPECT_EQ(t.image->filter, TF_NEAREST);
		EXPECT_EQ(t.image->repeat, TR_CLAMP);
		EXPECT_EQ(t.image->usage, TD_DEPTH);
		EXPECT_EQ(t.target->NumColorImages(), 0);
		EXPECT_EQ(t.target->GetDepthImage(), t.image);
		EXPECT_NE(t.target->GetDeviceHandle(), 0u);
	}
	// No cached block is active: the light renders into the scratch target from its corner.
	EXPECT_EQ(g_shadowMapDepthImage, g_shadowMapScratchDepthImage);
	EXPECT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
	EXPECT_EQ(g_shadowMapActiveSlotOriginX, 0);
	EXPECT_EQ(g_shadowMapActiveSlotOriginY, 0);
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, 7);
	EXPECT_GT(g_shadowMapAtlasCellSize, 0);

	// A cached block is active: the atlas, from the block's cell.
	g_projectedShadowMapCache[2].inUse = true;
	g_projectedShadowMapCache[2].cellX = 3;
	g_projectedShadowMapCache[2].cellY = 1;
	g_activeProjectedShadowMapCache = &g_projectedShadowMapCache[2];
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(g_shadowMapDepthImage, g_shadowMapAtlasDepthImage);
	EXPECT_EQ(g_shadowMapRenderTexture, g_shadowMapAtlasRenderTexture);
	EXPECT_EQ(g_shadowMapActiveSlotOriginX, 3 * g_shadowMapAtlasCellSize);
	EXPECT_EQ(g_shadowMapActiveSlotOriginY, g_shadowMapAtlasCellSize);
	EXPECT_TRUE(g_projectedShadowMapCache[2].inUse);
}

// Unit 5 carries the compare state the receivers sample with; the back end is left on unit 0.
TEST_F(ShadowMapResourcesTest, UnitFiveGetsTheCompareStateOfTheSwitch) {
	const struct {
		int depthCompare; // r_shadowMapDepthCompare
		int debugMode;    // r_shadowMapDebugMode
		int filterMode;   // r_shadowMapFilterMode
		bool compare;
	} cases[] = {
	    {1, 0, 0, true}, {0, 0, 0, false}, {1, 4, 0, false}, {1, 12, 1, false},
	    {1, 2, 1, true}, {1, 1, 0, false}, {1, 0, 2, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.depthCompare) + " " + std::to_string(c.debugMode) + " " +
		             std::to_string(c.filterMode));
		cvarSystem->SetCVarInteger("r_shadowMapDepthCompare", c.depthCompare);
		cvarSystem->SetCVarInteger("r_shadowMapDebugMode", c.debugMode);
		cvarSystem->SetCVarInteger("r_shadowMapFilterMode", c.filterMode);
		recGL::Clear();
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		const int unit5 = recGL::Find("glActiveTextureARB");
		ASSERT_GE(unit5, 0);
		EXPECT_EQ(recGL::Calls()[size_t(unit5)], (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0 + 5}}));
		std::vector<recGLCall_t> parameters;
		for (size_t i = size_t(unit5); i < recGL::Calls().size(); i++) {
			if (std::string(recGL::Calls()[i].name) == "glTexParameteri") {
				parameters.push_back(recGL::Calls()[i]);
			}
		}
		const int filter = c.compare ? GL_LINEAR : GL_NEAREST;
		const recGLCalls expected = {
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, c.compare ? GL_COMPARE_R_TO_TEXTURE : GL_NONE}},
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL}},
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter}},
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter}},
		};
		EXPECT_EQ(parameters, expected);
		EXPECT_EQ(recGL::Named("glActiveTextureARB").back(), (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0}}));
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
	}
}

TEST_F(ShadowMapResourcesTest, AtlasEdgeFollowsTheSettingWithinTheTextureLimit) {
	const struct {
		int maxTexture;
		int atlasSize;
	} cases[] = {{16384, 4096}, {16384, 1000}, {16384, 20000}, {8192, 16384}, {0, 16384}, {16384, 2048}};
	std::vector<std::string> lines;
	for (const auto &c : cases) {
		lines.push_back("atlas " + std::to_string(c.maxTexture) + " " + std::to_string(c.atlasSize) + " 1024");
	}
	const std::vector<std::string> answers = CacheRules(lines);
	ASSERT_EQ(answers.size(), std::size(cases));
	for (size_t i = 0; i < answers.size(); i++) {
		SCOPED_TRACE(lines[i]);
		int edge = 0, cell = 0;
		ASSERT_EQ(std::sscanf(answers[i].c_str(), "atlas %d %d", &edge, &cell), 2) << answers[i];
		glConfig.maxTextureSize = cases[i].maxTexture;
		cvarSystem->SetCVarInteger("r_shadowMapAtlasSize", cases[i].atlasSize);
		// A block cached in the old atlas is not where it was in a resized one.
		g_projectedShadowMapCache[5].inUse = true;
		const bool resized = g_shadowMapAtlasRenderTexture != nullptr && g_shadowMapAtlasRenderTexture->GetWidth() != edge;
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		ASSERT_NE(g_shadowMapAtlasRenderTexture, nullptr);
		EXPECT_EQ(g_shadowMapAtlasRenderTexture->GetWidth(), edge);
		EXPECT_EQ(g_shadowMapAtlasDepthImage->opts.width, edge);
		EXPECT_EQ(g_shadowMapAtlasDepthImage->opts.height, edge);
		if (resized) {
			EXPECT_FALSE(g_projectedShadowMapCache[5].inUse);
		} else if (i > 0) {
			EXPECT_TRUE(g_projectedShadowMapCache[5].inUse);
		}
	}
}

TEST_F(ShadowMapResourcesTest, ScratchTargetFollowsTheMapSizeBothWaysAndANewCellInvalidatesBlocks) {
	for (const int size : {1024, 512, 2048, 2048, 128}) {
		SCOPED_TRACE(size);
		cvarSystem->SetCVarInteger("r_shadowMapSize", size);
		const int cellBefore = g_shadowMapAtlasCellSize;
		g_projectedShadowMapCache[9].inUse = true;
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		EXPECT_EQ(g_shadowMapScratchRenderTexture->GetWidth(), size);
		EXPECT_EQ(g_shadowMapScratchRenderTexture->GetHeight(), size);
		EXPECT_EQ(g_shadowMapScratchDepthImage->opts.width, size);
		// The atlas keeps its size; only a changed cell edge drops the cached blocks.
		EXPECT_EQ(g_shadowMapAtlasRenderTexture->GetWidth(), 4096);
		EXPECT_EQ(g_projectedShadowMapCache[9].inUse, cellBefore == g_shadowMapAtlasCellSize);
	}
}

TEST_F(ShadowMapResourcesTest, ProjectedEnsureFailures) {
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	glConfig.maxTextureSize = 64;
	EXPECT_FALSE(RB_ShadowMapEnsureResources(nullptr)) << "no tile fits";
	glConfig.maxTextureSize = 16384;
	// A new context with the caster's source gone: the warning names both files, and the next
	// try after the file returns builds it.
	tr.glContextGeneration = 8;
	FakeFileSystem receiversOnly;
	for (const char *name : {"glprogs/shadow_interaction", "glprogs/shadow_point_interaction"}) {
		receiversOnly.AddFile((std::string(name) + ".vs").c_str(), casterText);
		receiversOnly.AddFile((std::string(name) + ".fs").c_str(), casterText);
	}
	fileSystem = &receiversOnly;
	Common().Clear();
	EXPECT_FALSE(RB_ShadowMapEnsureResources(nullptr));
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "Couldn't load shadow caster GLSL sources 'glprogs/shadow_proj_caster.vs' and "
	                                "'glprogs/shadow_proj_caster.fs'");
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, 7);
	fileSystem = &fs;
	EXPECT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, 8);

	// The receiver's source gone in a new context: nothing is built.
	tr.glContextGeneration = 9;
	fs.RemoveFile("glprogs/shadow_interaction.fs");
	EXPECT_FALSE(RB_ShadowMapEnsureResources(nullptr)) << "no receiver program";
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, 8);
	fs.AddFile("glprogs/shadow_interaction.fs", casterText);
	EXPECT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, 9);
}

TEST_F(ShadowMapResourcesTest, PointCubesFollowTheColourNeedAndThePrecision) {
	const struct {
		const char *what;
		bool depthOnly;         // r_shadowMapPointDepthOnly
		bool highPrecision;     // r_shadowMapPointHighPrecision
		bool depthOnlyRejected; // a depth-only cube was found incomplete in this generation
		bool color;
		textureFormat_t format;
	} cases[] = {
	    {"packed colour", false, false, false, true, FMT_RGBA8},
	    {"half-float colour", false, true, false, true, FMT_RGBA16F},
	    {"back to packed", false, false, false, true, FMT_RGBA8},
	    {"depth only", true, false, false, false, FMT_NONE},
	    {"depth only found incomplete", true, false, true, true, FMT_RGBA8},
	};
	kaImage *firstColor = nullptr;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", c.depthOnly);
		cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", c.highPrecision);
		g_pointShadowMapDepthOnlyAvailable = !c.depthOnlyRejected;
		g_pointShadowMapDepthOnlyAvailableGeneration = c.depthOnlyRejected ? 7 : -1;
		ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << Common().WarningLines();
		ASSERT_NE(g_pointShadowMapRenderTexture, nullptr);
		EXPECT_EQ(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
		EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), c.color ? 1 : 0);
		EXPECT_EQ(g_pointShadowMapCubesHaveColor, c.color);
		ASSERT_NE(g_pointShadowMapDepthImage, nullptr);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.textureType, TT_CUBIC);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.format, FMT_DEPTH);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.width, 512);
		EXPECT_EQ(g_pointShadowMapDepthImage, Registered("_pointShadowMapDepth"));
		if (c.color) {
			ASSERT_NE(g_pointShadowMapColorImage, nullptr);
			EXPECT_EQ(g_pointShadowMapColorImage->opts.textureType, TT_CUBIC);
			EXPECT_EQ(g_pointShadowMapColorImage->opts.format, c.format);
			EXPECT_EQ(g_pointShadowMapColorImage->filter, TF_NEAREST);
			EXPECT_EQ(g_pointShadowMapColorImage->repeat, TR_CLAMP);
			EXPECT_EQ(g_pointShadowMapRenderTexture->GetColorImage(0), g_pointShadowMapColorImage);
			// A format change asks for the same image under the same name.
			if (firstColor == nullptr) {
				firstColor = g_pointShadowMapColorImage;
			}
			EXPECT_EQ(g_pointShadowMapColorImage, firstColor);
		} else {
			EXPECT_EQ(g_pointShadowMapColorImage, nullptr);
			EXPECT_EQ(g_pointShadowMapScratchColorImage, nullptr);
		}
		EXPECT_EQ(g_shadowMapPointResourcesOkGeneration, 7);
	}
	// Seamless filtering is switched on once per generation.
	int seamless = 0;
	for (const recGLCall_t &call : recGL::Named("glEnable")) {
		seamless += call.Int(0) == GL_TEXTURE_CUBE_MAP_SEAMLESS;
	}
	EXPECT_EQ(seamless, 1);
}

TEST_F(ShadowMapResourcesTest, PointFaceEdgeIsClampedAndACacheSlotGetsItsOwnNamedCubes) {
	for (const int size : {64, 300, 4096}) {
		SCOPED_TRACE(size);
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", size);
		ASSERT_TRUE(RB_PointShadowMapEnsureResources());
		const int expected = size < 128 ? 128 : (size > 2048 ? 2048 : size);
		EXPECT_EQ(g_pointShadowMapRenderTexture->GetWidth(), expected);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.width, expected);
	}
	pointShadowMapCacheEntry_t &slot = g_pointShadowMapCache[20];
	g_activePointShadowMapCache = &slot;
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	EXPECT_EQ(slot.colorImage, Registered("_pointShadowMapColorCache20"));
	EXPECT_EQ(slot.depthImage, Registered("_pointShadowMapDepthCache20"));
	ASSERT_NE(slot.renderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapRenderTexture, slot.renderTexture);
	EXPECT_NE(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
}

TEST_F(ShadowMapResourcesTest, ColourSwitchDropsThePointTargetsAndTheGlobalPassFlag) {
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false); // the colour cube is needed
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	g_activePointShadowMapCache = &g_pointShadowMapCache[3];
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	g_pointShadowMapCache[3].inUse = true;
	kaImage *slotColor = g_pointShadowMapCache[3].colorImage;
	ASSERT_NE(slotColor, nullptr);
	RB_ShadowMapColorSwitch(); // learns the need
	g_shadowMapGlobalPassMapped = 2;
	RB_ShadowMapColorSwitch();
	EXPECT_NE(g_pointShadowMapScratchRenderTexture, nullptr) << "the need did not change";
	EXPECT_EQ(g_shadowMapGlobalPassMapped, 2);

	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", true); // nothing samples the colour now
	RB_ShadowMapColorSwitch();
	EXPECT_EQ(g_pointShadowMapScratchRenderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapCache[3].renderTexture, nullptr);
	EXPECT_FALSE(g_pointShadowMapCache[3].inUse);
	EXPECT_FALSE(slotColor->IsLoaded());
	EXPECT_EQ(g_activePointShadowMapCache, nullptr);
	EXPECT_EQ(g_pointShadowMapRenderTexture, nullptr);
	EXPECT_EQ(g_shadowMapGlobalPassMapped, 0);
}

TEST_F(ShadowMapResourcesTest, IdleReclaimPurgesEverything601FramesAfterShadowMapsWereLastOn) {
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	kaImage *atlas = g_shadowMapAtlasDepthImage;
	cvarSystem->SetCVarBool("r_useShadowMap", true);
	backEnd.frameCount = 1000;
	RB_ShadowMapIdleReclaim();
	cvarSystem->SetCVarBool("r_useShadowMap", false);
	backEnd.frameCount = 1600;
	RB_ShadowMapIdleReclaim();
	EXPECT_NE(g_shadowMapAtlasRenderTexture, nullptr);
	EXPECT_TRUE(atlas->IsLoaded());
	g_projectedShadowMapCache[1].inUse = true;
	backEnd.frameCount = 1601;
	RB_ShadowMapIdleReclaim();
	EXPECT_EQ(g_shadowMapAtlasRenderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapScratchRenderTexture, nullptr);
	EXPECT_EQ(g_shadowMapAtlasDepthImage, nullptr);
	EXPECT_FALSE(atlas->IsLoaded());
	EXPECT_FALSE(g_projectedShadowMapCache[1].inUse);
	for (const char *name : {"_shadowMapAtlas", "_shadowMapDepth", "_pointShadowMapColor", "_pointShadowMapDepth"}) {
		EXPECT_FALSE(Registered(name)->IsLoaded()) << name;
	}
}

TEST_F(ShadowMapResourcesTest, ShutdownLeavesNoTextureOrFramebufferNameAlive) {
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	g_activePointShadowMapCache = &g_pointShadowMapCache[11];
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	g_shadowMapGpuTimerQuerySlots[4].query = 77;
	g_shadowMapLastReportFrame = 12;
	g_shadowMapAtlasCellSize = 256;

	RB_ShutdownShadowMapResources();
	tr.ProcessPendingRenderTextureDeletes();
	EXPECT_EQ(LiveNames("glGenTextures", "glDeleteTextures"), 0);
	EXPECT_EQ(LiveNames("glGenFramebuffers", "glDeleteFramebuffers"), 0);
	EXPECT_EQ(recGL::Named("glDeleteQueries").size(), 1u);
	EXPECT_EQ(g_shadowMapGpuTimerQuerySlots[4].query, 0u);
	EXPECT_FALSE(g_shadowMapCasterProgram.loaded);
	EXPECT_FALSE(g_pointShadowCasterProgram.loaded);
	EXPECT_EQ(g_shadowMapAtlasCellSize, 0);
	EXPECT_EQ(g_shadowMapLastReportFrame, INT_MIN);
	EXPECT_EQ(g_activePointShadowMapCache, nullptr);
	EXPECT_EQ(g_pointShadowMapCache[11].renderTexture, nullptr);
	EXPECT_TRUE(g_pointShadowMapDepthCompareAvailable);
	EXPECT_EQ(g_pointShadowMapDepthCompareAvailableGeneration, -1);
}

} // namespace
