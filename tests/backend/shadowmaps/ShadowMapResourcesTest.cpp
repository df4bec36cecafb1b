// The shadow-map targets over the recording GL layer with GL texture storage: what each ensure
// creates and with which options, the compare state it leaves on unit 5 and the moments on units
// 6-8, when it resizes and invalidates cached blocks, a depth-only cube GL refuses, the translucent
// moment and shared-stream scratch targets, the idle reclaim, the colour switch and a shutdown that
// leaves no texture or framebuffer name alive. Sizes come from the cache rules reference.

#include <climits>
#include <string>
#include <vector>

#include "backend/BackEndFixture.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// One minimal text serves both stages of all four programs. The tests look at targets and GL state
// and not at what the shaders compute.
const char casterText[] = "#version 120\nvoid main() {}\n";

// One answer line of the cache rules reference per case line.
std::vector<std::string> CacheRules(const std::vector<std::string> &cases) {
	// All cases go to the script in one file and come back as one answer line each, so the script
	// runs once per test and answer i belongs to case i.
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
	// The script's output is shown when it fails, since it says more than the status does.
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < run.out.size()) {
		const size_t end = run.out.find('\n', start);
		// When the last line has no newline, end is npos: substr then takes the rest of the text
		// and the next statement ends the loop.
		lines.push_back(run.out.substr(start, end - start));
		start = end == std::string::npos ? run.out.size() : end + 1;
	}
	// Execution goes on after a mismatch here, so the caller asserts the count again before it
	// indexes the answers.
	EXPECT_EQ(lines.size(), cases.size()) << run.out;
	return lines;
}

// Fixture that builds real shadow targets through GL image storage, with the program sources in a
// fake file system. Every test gets a video generation of its own, because the code under test
// remembers by generation what it has loaded, enabled or found unsupported.
class ShadowMapResourcesTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		glConfig.hasGlsl = true;
		glConfig.glVersion = 4.5f;
		// High enough not to limit the default sizes. The tests about the limit lower it
		// themselves.
		glConfig.maxTextureSize = 16384;
		savedGeneration = tr.glContextGeneration;
		savedVideoGeneration = tr.videoRestartCount;
		// What is learnt once per generation starts afresh in every test, in any order.
		generation = FreshGeneration();
		// Both counters get the same number, so the tests can compare what was recorded with one
		// value, whichever counter it was taken from.
		tr.glContextGeneration = tr.videoRestartCount = generation;
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		// Program loading now reads from the fake. TearDown puts the real one back before the
		// member goes away.
		fileSystem = &fs;
		// The two casters and the two receivers. Taking one away is how the failure test makes an
		// ensure fail.
		for (const char *name : {"glprogs/shadow_proj_caster", "glprogs/shadow_point_caster",
		                         "glprogs/shadow_interaction", "glprogs/shadow_point_interaction"}) {
			fs.AddFile((std::string(name) + ".vs").c_str(), casterText);
			fs.AddFile((std::string(name) + ".fs").c_str(), casterText);
		}
		for (const char *name :
		     {"r_shadowMapSize", "r_shadowMapAtlasSize", "r_shadowMapPointSize", "r_shadowMapPointHighPrecision",
		      "r_shadowMapPointDepthOnly", "r_useShadowMap", "r_shadowMapDepthCompare", "r_shadowMapDebugMode",
		      "r_shadowMapFilterMode", "r_shadowMapTranslucentMoments"}) {
			savedCvars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		g_pointShadowMapDepthOnlyAvailable = true;
		// With -1 neither of these refusals belongs to a generation, so depth-only and layered
		// cubes may be tried again.
		g_pointShadowMapDepthOnlyAvailableGeneration = -1;
		g_pointShadowLayeredRejectedGeneration = -1;
	}
	void TearDown() override {
		// The order matters. The shutdown lets go of the targets and may leave render textures
		// queued, the queue is then emptied, and the images are purged while the GL storage is
		// still selected.
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		globalImages->PurgeAllImages();
		R_SelectImageStorage(nullptr);
		// Before the counters and variables, and while the fake still exists.
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		tr.videoRestartCount = savedVideoGeneration;
		for (const auto &saved : savedCvars) {
			cvarSystem->SetCVarString(saved.first.c_str(), saved.second.c_str());
		}
		BackEndTest::TearDown();
	}
	// Names the generators handed out less those deleted since the test began.
	static int64_t LiveNames(const char *generator, const char *deleter) {
		// Adds up the first argument, which is the number of names in the call, and not the calls
		// themselves. Three names and one name generated, then four deleted in one call, give 0.
		int64_t alive = 0;
		for (const recGLCall_t &call : recGL::Named(generator)) {
			alive += call.Int(0);
		}
		for (const recGLCall_t &call : recGL::Named(deleter)) {
			alive -= call.Int(0);
		}
		return alive;
	}
	// Finds an image by name in the image manager. Comparing a target's image with it shows that
	// the target uses the shared, named image and not one of its own.
	static kaImage *Registered(const char *name) { return globalImages->GetImage(name); }
	// A video generation no earlier test has used, with room for the next few after it.
	static int32_t FreshGeneration() {
		static int32_t next = 1 << 20;
		// The static value lives on between tests, so no number comes back. The first result is
		// 1048576 + 16, and the step of 16 leaves room for a test to use generation + 1 and + 2.
		next += 16;
		return next;
	}
	// The unit each glActiveTextureARB selected and the 2D texture then bound, in call order.
	static std::vector<std::pair<int, int64_t>> UnitBindings() {
		std::vector<std::pair<int, int64_t>> bindings;
		// Stays -1 until a unit is selected, so a binding made before that is not mistaken for one
		// on unit 0.
		int unit = -1;
		for (const recGLCall_t &call : recGL::Calls()) {
			const std::string name = call.name;
			if (name == "glActiveTextureARB" || name == "glActiveTexture") {
				unit = int(call.Int(0) - GL_TEXTURE0);
			} else if (name == "glBindTexture" && call.Int(0) == GL_TEXTURE_2D) {
				// Cube bindings are left out, since the tests using this look at the projected,
				// two-dimensional images.
				bindings.emplace_back(unit, call.Int(1));
			}
		}
		return bindings;
	}

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	int32_t savedVideoGeneration = 0;
	int32_t generation = 0; // this test's video generation
	std::vector<std::pair<std::string, std::string>> savedCvars;
};

TEST_F(ShadowMapResourcesTest, ProjectedEnsureBuildsTheAtlasAndScratchDepthTargets) {
	// An assertion, since everything below reads the pointers this call fills in.
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr)) << Common().WarningLines();
	EXPECT_NE(Common().Output().find("Loaded GLSL program 'glprogs/shadow_proj_caster'\n"), std::string::npos);
	EXPECT_TRUE(g_shadowMapCasterProgram.loaded);

	// Built after the ensure, because the table copies the global pointers. The atlas is the large
	// shared target for cached blocks, the scratch target a single map.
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
		// The image must be the one registered under this name, so that other code asking by name
		// gets the same texture.
		EXPECT_EQ(t.image, Registered(t.name));
		EXPECT_EQ(t.image->opts.textureType, TT_2D);
		EXPECT_EQ(t.image->opts.format, FMT_DEPTH);
		EXPECT_EQ(t.image->opts.width, t.edge);
		EXPECT_EQ(t.image->opts.height, t.edge);
		// One level and no multisampling: a shadow map is sampled texel by texel at its full size.
		EXPECT_EQ(t.image->opts.numLevels, 1);
		EXPECT_EQ(t.image->opts.numSamples, 0);
		EXPECT_EQ(t.image->filter, TF_NEAREST);
		EXPECT_EQ(t.image->repeat, TR_CLAMP);
		EXPECT_EQ(t.image->usage, TD_DEPTH);
		// Depth alone is attached, with no colour image beside it.
		EXPECT_EQ(t.target->NumColorImages(), 0);
		EXPECT_EQ(t.target->GetDepthImage(), t.image);
		// A handle other than 0 shows that the framebuffer was really created and not just
		// described.
		EXPECT_NE(t.target->GetDeviceHandle(), 0u);
	}
	// No cached block is active: the light renders into the scratch target from its corner.
	EXPECT_EQ(g_shadowMapDepthImage, g_shadowMapScratchDepthImage);
	EXPECT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
	EXPECT_EQ(g_shadowMapActiveSlotOriginX, 0);
	EXPECT_EQ(g_shadowMapActiveSlotOriginY, 0);
	// The generation is stamped once everything is built. The failure test further down relies on
	// an old stamp staying when an ensure fails.
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, generation);
	EXPECT_GT(g_shadowMapAtlasCellSize, 0);

	// A cached block is active: the atlas, from the block's cell.
	g_projectedShadowMapCache[2].inUse = true;
	// Cell (3, 1): the origin is three cell edges to the right and one up. The two numbers differ
	// so that swapped axes would be noticed.
	g_projectedShadowMapCache[2].cellX = 3;
	g_projectedShadowMapCache[2].cellY = 1;
	g_activeProjectedShadowMapCache = &g_projectedShadowMapCache[2];
	// Nothing new has to be created now. The call picks the atlas in place of the scratch target
	// because a block is active.
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(g_shadowMapDepthImage, g_shadowMapAtlasDepthImage);
	EXPECT_EQ(g_shadowMapRenderTexture, g_shadowMapAtlasRenderTexture);
	EXPECT_EQ(g_shadowMapActiveSlotOriginX, 3 * g_shadowMapAtlasCellSize);
	EXPECT_EQ(g_shadowMapActiveSlotOriginY, g_shadowMapAtlasCellSize);
	// Neither the atlas nor its cells changed size, so the cached block survives the second call.
	EXPECT_TRUE(g_projectedShadowMapCache[2].inUse);
}

// Unit 5 carries the compare state the receivers sample with; the back end is left on unit 0.
TEST_F(ShadowMapResourcesTest, UnitFiveGetsTheCompareStateOfTheSwitch) {
	// The comparison stays on for the switch at 1 with debug modes 0 and 2 and filter modes 0 and
	// 1. Debug modes 1, 4 and 12, filter mode 2 or the switch at 0 each turn it off.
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
		// Forgets the calls of earlier cases and of creating the targets, so the search below
		// finds this call's unit switch.
		recGL::Clear();
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		const int unit5 = recGL::Find("glActiveTextureARB");
		// The result is used as an index below, so a missing call has to stop the test here.
		ASSERT_GE(unit5, 0);
		EXPECT_EQ(recGL::Calls()[size_t(unit5)], (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0 + 5}}));
		std::vector<recGLCall_t> parameters;
		// Begins at the switch to unit 5. Parameters set before it, as when the first case creates
		// its textures, belong to the creation and are left out.
		for (size_t i = size_t(unit5); i < recGL::Calls().size(); i++) {
			if (std::string(recGL::Calls()[i].name) == "glTexParameteri") {
				parameters.push_back(recGL::Calls()[i]);
			}
		}
		// With the comparison on, linear filtering blends the results of comparing neighbouring
		// texels. With it off the shader reads raw depths, and blending those across an edge would
		// give a depth that no surface has.
		const int filter = c.compare ? GL_LINEAR : GL_NEAREST;
		// The comparison function is set in both states, since it has no effect while the mode is
		// GL_NONE. The list is compared in order and in full.
		const recGLCalls expected = {
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, c.compare ? GL_COMPARE_R_TO_TEXTURE : GL_NONE}},
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL}},
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter}},
		    {"glTexParameteri", {GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter}},
		};
		EXPECT_EQ(parameters, expected);
		// Unit 0 must be selected in GL and in the back end's own record. If the two differed,
		// later bindings would go to the wrong unit.
		EXPECT_EQ(recGL::Named("glActiveTextureARB").back(), (recGLCall_t{"glActiveTextureARB", {GL_TEXTURE0}}));
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
	}
}

TEST_F(ShadowMapResourcesTest, AtlasEdgeFollowsTheSettingWithinTheTextureLimit) {
	const struct {
		int maxTexture;
		// Settings within the limit, not a power of two, above the limit, and a limit reported as
		// 0. The expected edges come from the reference script and not from this table.
		int atlasSize;
	} cases[] = {{16384, 4096}, {16384, 1000}, {16384, 20000}, {8192, 16384}, {0, 16384}, {16384, 2048}};
	std::vector<std::string> lines;
	for (const auto &c : cases) {
		// The first case becomes the line "atlas 16384 4096 1024".
		lines.push_back("atlas " + std::to_string(c.maxTexture) + " " + std::to_string(c.atlasSize) + " 1024");
	}
	const std::vector<std::string> answers = CacheRules(lines);
	// The loop indexes the cases by answer, so the counts have to match.
	ASSERT_EQ(answers.size(), std::size(cases));
	for (size_t i = 0; i < answers.size(); i++) {
		SCOPED_TRACE(lines[i]);
		int edge = 0, cell = 0;
		ASSERT_EQ(std::sscanf(answers[i].c_str(), "atlas %d %d", &edge, &cell), 2) << answers[i];
		glConfig.maxTextureSize = cases[i].maxTexture;
		cvarSystem->SetCVarInteger("r_shadowMapAtlasSize", cases[i].atlasSize);
		// A block cached in the old atlas is not where it was in a resized one.
		g_projectedShadowMapCache[5].inUse = true;
		// Worked out before the ensure, because afterwards the target already has its new width.
		// In the first pass there is no atlas yet and this is false.
		const bool resized = g_shadowMapAtlasRenderTexture != nullptr && g_shadowMapAtlasRenderTexture->GetWidth() != edge;
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		ASSERT_NE(g_shadowMapAtlasRenderTexture, nullptr);
		EXPECT_EQ(g_shadowMapAtlasRenderTexture->GetWidth(), edge);
		EXPECT_EQ(g_shadowMapAtlasDepthImage->opts.width, edge);
		EXPECT_EQ(g_shadowMapAtlasDepthImage->opts.height, edge);
		if (resized) {
			EXPECT_FALSE(g_projectedShadowMapCache[5].inUse);
		} else if (i > 0) {
			// The first pass is left out: it creates the atlas, and nothing is claimed there about
			// a block marked beforehand. Later passes with an unchanged edge must keep the block.
			EXPECT_TRUE(g_projectedShadowMapCache[5].inUse);
		}
	}
}

TEST_F(ShadowMapResourcesTest, ScratchTargetFollowsTheMapSizeBothWaysAndANewCellInvalidatesBlocks) {
	// Goes down, up, stays and goes far down, so the target has to shrink as well as grow.
	for (const int size : {1024, 512, 2048, 2048, 128}) {
		SCOPED_TRACE(size);
		cvarSystem->SetCVarInteger("r_shadowMapSize", size);
		// Read before the call, which may choose a new cell edge for the new map size.
		const int cellBefore = g_shadowMapAtlasCellSize;
		g_projectedShadowMapCache[9].inUse = true;
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		// The width is exactly the setting. A larger target from an earlier size is not kept.
		EXPECT_EQ(g_shadowMapScratchRenderTexture->GetWidth(), size);
		EXPECT_EQ(g_shadowMapScratchRenderTexture->GetHeight(), size);
		EXPECT_EQ(g_shadowMapScratchDepthImage->opts.width, size);
		// The atlas keeps its size; only a changed cell edge drops the cached blocks.
		EXPECT_EQ(g_shadowMapAtlasRenderTexture->GetWidth(), 4096);
		// For the repeated 2048 nothing changes, so the block stays cached. With another cell edge
		// the same cell number would lie elsewhere in the atlas, so the block must go.
		EXPECT_EQ(g_projectedShadowMapCache[9].inUse, cellBefore == g_shadowMapAtlasCellSize);
	}
}

TEST_F(ShadowMapResourcesTest, ProjectedEnsureFailures) {
	// A first success, so that the failures below start from working targets and a stamped
	// generation.
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	glConfig.maxTextureSize = 64;
	EXPECT_FALSE(RB_ShadowMapEnsureResources(nullptr)) << "no tile fits";
	glConfig.maxTextureSize = 16384;
	// A new context with the caster's source gone: the warning names both files, and the next
	// try after the file returns builds it.
	tr.glContextGeneration = tr.videoRestartCount = generation + 1;
	// Has both receivers but no caster, so the one warning expected below must be the caster's.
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
	// The stamp still names the last generation that succeeded, so nothing takes the targets for
	// ready in the new one.
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, generation);
	fileSystem = &fs;
	// Works within the same generation: a failure caused by a missing file is not remembered
	// against the next try.
	EXPECT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, generation + 1);

	// The receiver's source gone in a new context: nothing is built.
	tr.glContextGeneration = tr.videoRestartCount = generation + 2;
	// One missing stage is enough to leave the receiver without a program.
	fs.RemoveFile("glprogs/shadow_interaction.fs");
	EXPECT_FALSE(RB_ShadowMapEnsureResources(nullptr)) << "no receiver program";
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, generation + 1);
	fs.AddFile("glprogs/shadow_interaction.fs", casterText);
	// As with the caster, bringing the file back lets the next call succeed without another
	// generation.
	EXPECT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(g_shadowMapProjectedResourcesOkGeneration, generation + 2);
}

TEST_F(ShadowMapResourcesTest, PointCubesFollowTheColourNeedAndThePrecision) {
	// The rows build on one another: the cubes of one row are still there when the next asks for a
	// different format or for no colour at all.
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
		// A refusal counts for the generation it was found in. With -1 it belongs to none, so the
		// depth-only setting is followed.
		g_pointShadowMapDepthOnlyAvailableGeneration = c.depthOnlyRejected ? generation : -1;
		ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << Common().WarningLines();
		ASSERT_NE(g_pointShadowMapRenderTexture, nullptr);
		// No cache slot is active, so the light renders into the scratch cube.
		EXPECT_EQ(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
		EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), c.color ? 1 : 0);
		EXPECT_EQ(g_pointShadowMapCubesHaveColor, c.color);
		ASSERT_NE(g_pointShadowMapDepthImage, nullptr);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.textureType, TT_CUBIC);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.format, FMT_DEPTH);
		// The face edge is left at its setting here. A later test changes it.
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
			// Holds through the change to half floats and back, and after the row without colour,
			// because the image manager keeps one image per name.
			EXPECT_EQ(g_pointShadowMapColorImage, firstColor);
		} else {
			EXPECT_EQ(g_pointShadowMapColorImage, nullptr);
			// The scratch pointer is dropped too, so that nothing goes on sampling a colour cube
			// that is no longer written.
			EXPECT_EQ(g_pointShadowMapScratchColorImage, nullptr);
		}
		EXPECT_EQ(g_shadowMapPointResourcesOkGeneration, generation);
	}
	// Seamless filtering is switched on once per generation, and again in the next.
	const auto seamless = [] {
		int count = 0;
		// Goes through all recorded calls of this test. Nothing is cleared in between, so the
		// count runs on.
		for (const recGLCall_t &call : recGL::Named("glEnable")) {
			count += call.Int(0) == GL_TEXTURE_CUBE_MAP_SEAMLESS;
		}
		return count;
	};
	// Five ensures in one generation and a single glEnable.
	EXPECT_EQ(seamless(), 1);
	tr.glContextGeneration = tr.videoRestartCount = FreshGeneration();
	ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << Common().WarningLines();
	EXPECT_EQ(seamless(), 2);
}

// A driver may refuse a cube framebuffer without colour, when it is built or when it is resized:
// the ensure fails once with the warning, and the next one builds the colour cube.
TEST_F(ShadowMapResourcesTest, ADepthOnlyCubeGLRefusesTurnsTheColourCubeOnForTheGeneration) {
	const char *const warning =
	    "Depth-only point shadow cube target is incomplete; keeping the colour cube for this video generation";
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", true);
	for (const bool atResize : {false, true}) {
		SCOPED_TRACE(atResize ? "resized" : "created");
		// A generation of its own, so the refusal of the first pass is not remembered in the
		// second.
		tr.glContextGeneration = tr.videoRestartCount = FreshGeneration();
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", 512);
		if (atResize) {
			// Builds a good depth-only cube of 512 first. The change to 256 below then forces a
			// resize, and that is where the refusal strikes.
			ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << Common().WarningLines();
			ASSERT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 0);
			cvarSystem->SetCVarInteger("r_shadowMapPointSize", 256);
		}
		// Taken before the refusal, since the queue may already hold targets from earlier steps.
		const int pendingBefore = tr.pendingRenderTextureDeletes.Num();
		Common().Clear();
		// The recorder now reports every framebuffer as incomplete, as a driver would that wants a
		// colour attachment.
		recGL::State().framebufferStatus = GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
		EXPECT_FALSE(RB_PointShadowMapEnsureResources());
		// Put back before anything else is checked, so a failing check can't leave it set for
		// later calls.
		recGL::State().framebufferStatus = GL_FRAMEBUFFER_COMPLETE;
		EXPECT_TRUE(Common().Warned(warning)) << Common().WarningLines();
		EXPECT_FALSE(g_pointShadowMapDepthOnlyAvailable);
		// Stamping the generation is what limits the refusal to it. The end of this loop shows the
		// next generation trying again.
		EXPECT_EQ(g_pointShadowMapDepthOnlyAvailableGeneration, tr.videoRestartCount);
		EXPECT_EQ(g_pointShadowMapRenderTexture, nullptr);
		EXPECT_EQ(g_pointShadowMapScratchRenderTexture, nullptr);
		// A refused resize hands the old target to the render system's end-of-frame deletes.
		EXPECT_EQ(tr.pendingRenderTextureDeletes.Num(), pendingBefore + (atResize ? 1 : 0));

		Common().Clear();
		ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << Common().WarningLines();
		// The refusal is already known, so the depth-only cube is not tried a second time and
		// there is nothing to warn about.
		EXPECT_FALSE(Common().Warned(warning));
		EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 1);
		// The colour cube takes the size asked for last and not the 512 of the cube it replaces.
		EXPECT_EQ(g_pointShadowMapRenderTexture->GetWidth(), atResize ? 256 : 512);
		EXPECT_TRUE(g_pointShadowMapCubesHaveColor);
		// A new generation tries depth-only cubes again.
		tr.glContextGeneration = tr.videoRestartCount = FreshGeneration();
		ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << Common().WarningLines();
		// No colour image again: the refusal ended with its generation.
		EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 0);
	}
}

TEST_F(ShadowMapResourcesTest, PointFaceEdgeIsClampedAndACacheSlotGetsItsOwnNamedCubes) {
	for (const int size : {64, 300, 4096}) {
		SCOPED_TRACE(size);
		cvarSystem->SetCVarInteger("r_shadowMapPointSize", size);
		ASSERT_TRUE(RB_PointShadowMapEnsureResources());
		// Between 128 and 2048 the setting is used as it is: 64 becomes 128, 300 stays although it
		// is no power of two, and 4096 becomes 2048.
		const int expected = size < 128 ? 128 : (size > 2048 ? 2048 : size);
		EXPECT_EQ(g_pointShadowMapRenderTexture->GetWidth(), expected);
		EXPECT_EQ(g_pointShadowMapDepthImage->opts.width, expected);
	}
	pointShadowMapCacheEntry_t &slot = g_pointShadowMapCache[20];
	// The ensure works on whichever slot is active. The scratch cube stays as it is beside it.
	g_activePointShadowMapCache = &slot;
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	// The slot's number is part of the names, so two slots never share an image.
	EXPECT_EQ(slot.colorImage, Registered("_pointShadowMapColorCache20"));
	EXPECT_EQ(slot.depthImage, Registered("_pointShadowMapDepthCache20"));
	ASSERT_NE(slot.renderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapRenderTexture, slot.renderTexture);
	EXPECT_NE(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
}

TEST_F(ShadowMapResourcesTest, TranslucentMomentTargetsHoldThreeHalfFloatImagesAtTheLargerEdge) {
	// The projected moment targets take their edge from the scratch target too, so it has to exist
	// first.
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr)) << Common().WarningLines(); // scratch target 1024
	// The projected edge is the larger of the scratch edge and tile edge times tiles per side: 256
	// * 2 = 512 gives 1024, 1024 * 2 gives 2048, and 512 * 1 gives 1024 again, so the target also
	// shrinks.
	const struct {
		const char *what;
		bool point;
		int tileEdge, tilesPerSide;
		int edge;
	} cases[] = {
	    {"projected, the scratch target is larger", false, 256, 2, 1024},
	    {"projected, the tiles are larger", false, 1024, 2, 2048},
	    {"projected, back to the scratch edge", false, 512, 1, 1024},
	    {"point", true, 0, 0, 512},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(c.point ? RB_PointShadowMapEnsureTranslucentMomentTargets()
		                    : RB_ShadowMapEnsureTranslucentMomentTargets(c.tileEdge, c.tilesPerSide))
		    << Common().WarningLines();
		// Read after the ensure, which may have replaced the render texture of the row before.
		kaImage *const *images = c.point ? g_pointTranslucentShadowMomentImages : g_translucentShadowMomentImages;
		kaRenderTexture *target =
		    c.point ? g_pointTranslucentShadowMapRenderTexture : g_translucentShadowMapRenderTexture;
		const char *const prefix = c.point ? "_pointTranslucentShadowMap" : "_translucentShadowMap";
		ASSERT_NE(target, nullptr);
		EXPECT_EQ(target->NumColorImages(), 3);
		// The moments are accumulated without a depth image, so nothing here offers a depth test.
		EXPECT_EQ(target->GetDepthImage(), nullptr);
		EXPECT_NE(target->GetDeviceHandle(), 0u);
		for (int i = 0; i < 3; i++) {
			SCOPED_TRACE(i);
			ASSERT_NE(images[i], nullptr);
			// Adding a single character of "RGB" gives the names ending in R, G and B for images
			// 0, 1 and 2.
			EXPECT_EQ(images[i], Registered((std::string(prefix) + "RGB"[i]).c_str()));
			EXPECT_EQ(target->GetColorImage(i), images[i]);
			EXPECT_EQ(images[i]->opts.textureType, c.point ? TT_CUBIC : TT_2D);
			EXPECT_EQ(images[i]->opts.format, FMT_RGBA16F);
			EXPECT_EQ(images[i]->opts.width, c.edge);
			EXPECT_EQ(images[i]->opts.height, c.edge);
			// Linear, unlike the nearest filter of the depth maps: moments may be averaged between
			// texels.
			EXPECT_EQ(images[i]->filter, TF_LINEAR);
			EXPECT_EQ(images[i]->repeat, TR_CLAMP);
			EXPECT_EQ(images[i]->usage, TD_DEFAULT);
		}
	}
	EXPECT_FALSE(RB_ShadowMapEnsureTranslucentMomentTargets(0, 1));
	// 16384 * 2 = 32768 is above the limit of 16384. The call refuses it and does not clamp.
	EXPECT_FALSE(RB_ShadowMapEnsureTranslucentMomentTargets(16384, 2)) << "beyond the texture limit";
}

// The receivers sample the projected moments on units 6, 7 and 8 only while translucent shadows
// are on, GL offers the units and draw buffers, and this light's moment pass has run.
TEST_F(ShadowMapResourcesTest, UnitsSixToEightGetTheMomentsOnlyWhileTranslucentShadowsAreOn) {
	// Enough for the first row. The last row lowers the draw buffers to 2, too few for the three
	// images.
	glConfig.maxDrawBuffers = 8;
	glConfig.maxColorAttachments = 8;
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	// The targets exist in every row, so where nothing is bound it is not for want of images.
	ASSERT_TRUE(RB_ShadowMapEnsureTranslucentMomentTargets(1024, 1));
	const struct {
		bool moments, ready;
		int drawBuffers;
		bool bound;
	} cases[] = {{true, true, 8, true}, {false, true, 8, false}, {true, false, 8, false}, {true, true, 2, false}};
	// The first row meets all conditions and each of the others breaks exactly one, so every
	// condition is shown to matter by itself.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.moments) + " " + std::to_string(c.ready) + " " + std::to_string(c.drawBuffers));
		cvarSystem->SetCVarBool("r_shadowMapTranslucentMoments", c.moments);
		g_projectedTranslucentShadowPassReady = c.ready;
		glConfig.maxDrawBuffers = c.drawBuffers;
		recGL::Clear();
		// The moments are bound by the ordinary ensure, after the compare state on unit 5.
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		std::vector<std::pair<int, int64_t>> moments;
		for (const auto &binding : UnitBindings()) {
			// Bindings on the lower units belong to the depth map and to the restoring of state,
			// so they are left out.
			if (binding.first >= 6) {
				moments.push_back(binding);
			}
		}
		std::vector<std::pair<int, int64_t>> expected;
		if (c.bound) {
			for (int i = 0; i < 3; i++) {
				// The images go to the units in the order R, G, B, starting at 6.
				expected.emplace_back(6 + i, g_translucentShadowMomentImages[i]->texnum);
			}
		}
		// With nothing expected, even one stray binding on these units fails the comparison.
		EXPECT_EQ(moments, expected);
		EXPECT_EQ(backEnd.currentTextureUnit, 0);
	}
}

TEST_F(ShadowMapResourcesTest, SharedStreamScratchTargetsAreNamedPerSlotAndFollowTheirSize) {
	// Up and then down, through one slot: the target must follow exactly in both directions.
	for (const int edge : {512, 1024, 256}) {
		SCOPED_TRACE(edge);
		kaRenderTexture *target = RB_SharedInteractionProjectedScratchTarget(3, edge);
		ASSERT_NE(target, nullptr);
		EXPECT_EQ(target, g_sharedInteractionProjectedScratch[3].renderTexture);
		// Fetched anew for each size and not kept from the pass before.
		kaImage *depth = g_sharedInteractionProjectedScratch[3].depthImage;
		EXPECT_EQ(depth, Registered("_sharedInteractionShadowMapDepth3"));
		EXPECT_EQ(depth->opts.textureType, TT_2D);
		EXPECT_EQ(depth->opts.format, FMT_DEPTH);
		EXPECT_EQ(depth->usage, TD_DEPTH);
		EXPECT_EQ(target->NumColorImages(), 0);
		EXPECT_EQ(target->GetDepthImage(), depth);
		EXPECT_EQ(target->GetWidth(), edge);
		EXPECT_EQ(depth->opts.width, edge);
	}
	const struct {
		int faceEdge;
		bool highPrecision;
		// The first step changes the format alone and the second the size alone.
		textureFormat_t format;
	} cubes[] = {{256, false, FMT_RGBA8}, {256, true, FMT_RGBA16F}, {512, true, FMT_RGBA16F}};
	kaImage *firstColor = nullptr;
	for (const auto &c : cubes) {
		SCOPED_TRACE(std::to_string(c.faceEdge) + (c.highPrecision ? " half float" : " packed"));
		// Slot 15 is the last one. Slot 16 is refused further down.
		kaRenderTexture *target = RB_SharedInteractionPointScratchTarget(15, c.faceEdge, c.highPrecision);
		ASSERT_NE(target, nullptr);
		const sharedInteractionPointScratch_s &slot = g_sharedInteractionPointScratch[15];
		EXPECT_EQ(slot.colorImage, Registered("_sharedInteractionPointShadowColor15"));
		EXPECT_EQ(slot.depthImage, Registered("_sharedInteractionPointShadowDepth15"));
		EXPECT_EQ(slot.colorImage->opts.textureType, TT_CUBIC);
		EXPECT_EQ(slot.colorImage->opts.format, c.format);
		EXPECT_EQ(slot.depthImage->opts.format, FMT_DEPTH);
		EXPECT_EQ(target->GetColorImage(0), slot.colorImage);
		EXPECT_EQ(target->GetDepthImage(), slot.depthImage);
		EXPECT_EQ(target->GetWidth(), c.faceEdge);
		EXPECT_EQ(slot.depthImage->opts.width, c.faceEdge);
		if (firstColor == nullptr) {
			firstColor = slot.colorImage;
		}
		EXPECT_EQ(slot.colorImage, firstColor) << "a new format keeps the name";
	}
	// A slot outside 0 to 15, or an edge of 0, gives null, so callers must check the result before
	// using it.
	EXPECT_EQ(RB_SharedInteractionProjectedScratchTarget(16, 512), nullptr);
	EXPECT_EQ(RB_SharedInteractionProjectedScratchTarget(-1, 512), nullptr);
	EXPECT_EQ(RB_SharedInteractionPointScratchTarget(16, 256, false), nullptr);
	EXPECT_EQ(RB_SharedInteractionProjectedScratchTarget(0, 0), nullptr);
}

TEST_F(ShadowMapResourcesTest, ColourSwitchDropsThePointTargetsAndTheGlobalPassFlag) {
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false); // the colour cube is needed
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	// With a slot active this builds the slot's own cubes. The scratch cubes of the call before
	// remain, so both kinds are there to be dropped.
	g_activePointShadowMapCache = &g_pointShadowMapCache[3];
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	g_pointShadowMapCache[3].inUse = true;
	// Remembered here because the switch clears the slot's target. The image object itself stays
	// with the image manager.
	kaImage *slotColor = g_pointShadowMapCache[3].colorImage;
	ASSERT_NE(slotColor, nullptr);
	RB_ShadowMapColorSwitch(); // learns the need
	// A marker: it must survive a call that finds the need unchanged and be cleared by the one
	// that finds it changed.
	g_shadowMapGlobalPassMapped = 2;
	RB_ShadowMapColorSwitch();
	EXPECT_NE(g_pointShadowMapScratchRenderTexture, nullptr) << "the need did not change";
	EXPECT_EQ(g_shadowMapGlobalPassMapped, 2);

	// With depth-only cubes allowed the colour is no longer needed, and this change is what the
	// next call has to notice.
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", true); // nothing samples the colour now
	RB_ShadowMapColorSwitch();
	EXPECT_EQ(g_pointShadowMapScratchRenderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapCache[3].renderTexture, nullptr);
	// Without its cubes the slot holds no usable map, so it must not be found as a cache hit.
	EXPECT_FALSE(g_pointShadowMapCache[3].inUse);
	EXPECT_FALSE(slotColor->IsLoaded());
	EXPECT_EQ(g_activePointShadowMapCache, nullptr);
	// No pointer to a dropped target may stay behind. The next ensure chooses a new one.
	EXPECT_EQ(g_pointShadowMapRenderTexture, nullptr);
	EXPECT_EQ(g_shadowMapGlobalPassMapped, 0);
}

TEST_F(ShadowMapResourcesTest, IdleReclaimPurgesEverything601FramesAfterShadowMapsWereLastOn) {
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false); // the colour cube is made too
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	// Kept because the global is set to null by the purge. The image object outlives it and can
	// still be asked whether it is loaded.
	kaImage *atlas = g_shadowMapAtlasDepthImage;
	cvarSystem->SetCVarBool("r_useShadowMap", true);
	backEnd.frameCount = 1000;
	// With shadow maps on, the call just notes frame 1000 as the last one in use.
	RB_ShadowMapIdleReclaim();
	cvarSystem->SetCVarBool("r_useShadowMap", false);
	// 1600 - 1000 = 600 frames are not enough yet.
	backEnd.frameCount = 1600;
	RB_ShadowMapIdleReclaim();
	EXPECT_NE(g_shadowMapAtlasRenderTexture, nullptr);
	EXPECT_TRUE(atlas->IsLoaded());
	g_projectedShadowMapCache[1].inUse = true;
	// One frame more, 601, and everything goes.
	backEnd.frameCount = 1601;
	RB_ShadowMapIdleReclaim();
	EXPECT_EQ(g_shadowMapAtlasRenderTexture, nullptr);
	EXPECT_EQ(g_pointShadowMapScratchRenderTexture, nullptr);
	EXPECT_EQ(g_shadowMapAtlasDepthImage, nullptr);
	EXPECT_FALSE(atlas->IsLoaded());
	// The atlas under the block is gone, so the block may not be reused.
	EXPECT_FALSE(g_projectedShadowMapCache[1].inUse);
	for (const char *name : {"_shadowMapAtlas", "_shadowMapDepth", "_pointShadowMapColor", "_pointShadowMapDepth"}) {
		// The names stay registered and only the textures are unloaded, so a later ensure can fill
		// the same images again.
		ASSERT_NE(Registered(name), nullptr) << name;
		EXPECT_FALSE(Registered(name)->IsLoaded()) << name;
	}
}

// Any one target left is reason enough to reclaim: the moments or a shared-stream scratch target.
TEST_F(ShadowMapResourcesTest, IdleReclaimRunsForTheMomentAndSharedScratchTargetsAlone) {
	const struct {
		const char *what;
		const char *image;
		// A plain function pointer is enough, as the lambdas capture nothing.
		bool (*make)();
	} cases[] = {
	    {"projected moments", "_translucentShadowMapG", [] { return RB_ShadowMapEnsureTranslucentMomentTargets(512, 1); }},
	    {"point moments", "_pointTranslucentShadowMapB", [] { return RB_PointShadowMapEnsureTranslucentMomentTargets(); }},
	    {"shared projected scratch", "_sharedInteractionShadowMapDepth0",
	     [] { return RB_SharedInteractionProjectedScratchTarget(0, 512) != nullptr; }},
	    {"shared point scratch", "_sharedInteractionPointShadowColor7",
	     [] { return RB_SharedInteractionPointScratchTarget(7, 256, false) != nullptr; }},
	};
	// Moves on by 10000 per case, so that the frame number keeps rising and each case has its own
	// last frame in use.
	int frame = 5000;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Makes this one target alone. Those of the case before were reclaimed.
		ASSERT_TRUE(c.make()) << Common().WarningLines();
		kaImage *image = Registered(c.image);
		ASSERT_TRUE(image->IsLoaded());
		cvarSystem->SetCVarBool("r_useShadowMap", true);
		backEnd.frameCount = frame;
		RB_ShadowMapIdleReclaim();
		cvarSystem->SetCVarBool("r_useShadowMap", false);
		// The smallest gap that triggers the reclaim, as the test above shows.
		backEnd.frameCount = frame + 601;
		RB_ShadowMapIdleReclaim();
		EXPECT_FALSE(image->IsLoaded());
		// All four kinds are checked in every case, because one reclaim clears them all, whichever
		// started it.
		EXPECT_EQ(g_translucentShadowMapRenderTexture, nullptr);
		EXPECT_EQ(g_pointTranslucentShadowMapRenderTexture, nullptr);
		EXPECT_EQ(g_sharedInteractionProjectedScratch[0].renderTexture, nullptr);
		EXPECT_EQ(g_sharedInteractionPointScratch[7].renderTexture, nullptr);
		EXPECT_EQ(g_sharedInteractionPointScratch[7].colorImage, nullptr);
		frame += 10000;
	}
}

// Makes one of every kind of target and sets the flags and counters to values they don't have
// after a shutdown, so that each reset can be seen.
TEST_F(ShadowMapResourcesTest, ShutdownLeavesNoTextureOrFramebufferNameAlive) {
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	// Adds the cubes of a cache slot to the scratch cubes made just before.
	g_activePointShadowMapCache = &g_pointShadowMapCache[11];
	ASSERT_TRUE(RB_PointShadowMapEnsureResources());
	ASSERT_TRUE(RB_ShadowMapEnsureTranslucentMomentTargets(512, 2));
	ASSERT_TRUE(RB_PointShadowMapEnsureTranslucentMomentTargets());
	ASSERT_NE(RB_SharedInteractionProjectedScratchTarget(15, 512), nullptr);
	ASSERT_NE(RB_SharedInteractionPointScratchTarget(0, 256, true), nullptr);
	g_projectedTranslucentShadowPassReady = g_pointTranslucentShadowPassReady = true;
	// A query name put in by hand. The shutdown must delete it and clear the slot, and the single
	// glDeleteQueries below is for this name.
	g_shadowMapGpuTimerQuerySlots[4].query = 77;
	g_shadowMapLastReportFrame = 12;
	g_shadowMapAtlasCellSize = 256;

	RB_ShutdownShadowMapResources();
	// Render textures may be deleted through a queue, so the framebuffer names can be counted only
	// after it has been emptied.
	tr.ProcessPendingRenderTextureDeletes();
	// Every generated name must have been deleted. A positive number here would be the count of
	// leaked ones.
	EXPECT_EQ(LiveNames("glGenTextures", "glDeleteTextures"), 0);
	EXPECT_EQ(LiveNames("glGenFramebuffers", "glDeleteFramebuffers"), 0);
	EXPECT_EQ(recGL::Named("glDeleteQueries").size(), 1u);
	EXPECT_EQ(g_shadowMapGpuTimerQuerySlots[4].query, 0u);
	EXPECT_FALSE(g_shadowMapCasterProgram.loaded);
	EXPECT_FALSE(g_pointShadowCasterProgram.loaded);
	// Back to 0, so the next ensure sees a changed cell edge and lays the atlas out anew.
	EXPECT_EQ(g_shadowMapAtlasCellSize, 0);
	// The smallest integer lies before any real frame, so an old report frame can't hold back the
	// first report after a restart.
	EXPECT_EQ(g_shadowMapLastReportFrame, INT_MIN);
	EXPECT_EQ(g_activePointShadowMapCache, nullptr);
	EXPECT_EQ(g_pointShadowMapCache[11].renderTexture, nullptr);
	EXPECT_EQ(g_translucentShadowMapRenderTexture, nullptr);
	EXPECT_EQ(g_pointTranslucentShadowMapRenderTexture, nullptr);
	// One image from the middle and one from the end of the arrays, to show that the clearing
	// doesn't stop after the first.
	EXPECT_EQ(g_translucentShadowMomentImages[1], nullptr);
	EXPECT_EQ(g_pointTranslucentShadowMomentImages[2], nullptr);
	EXPECT_FALSE(g_projectedTranslucentShadowPassReady);
	EXPECT_FALSE(g_pointTranslucentShadowPassReady);
	EXPECT_EQ(g_sharedInteractionProjectedScratch[15].renderTexture, nullptr);
	EXPECT_EQ(g_sharedInteractionProjectedScratch[15].depthImage, nullptr);
	EXPECT_EQ(g_sharedInteractionPointScratch[0].renderTexture, nullptr);
	// The optimistic default together with generation -1: support for the comparison has to be
	// found out again after a restart.
	EXPECT_TRUE(g_pointShadowMapDepthCompareAvailable);
	EXPECT_EQ(g_pointShadowMapDepthCompareAvailableGeneration, -1);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
