// The shadow-map targets on the real context (Mesa's llvmpipe, maximum texture size 16384): the
// atlas sizes, formats and sampler state as GL reports them, its framebuffer complete; the scratch
// target following r_shadowMapSize; the compare state of unit 5; the point cubes' formats by
// precision and colour need; the translucent moment targets and the shared stream's scratch
// targets complete with their formats; the modern receiver atlas edges of the cache rules
// reference; and no texture or framebuffer left after the shutdown.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The child test checks only that this variable is set. Its value goes into no decision here.
const char resourcesScenario[] = "VELMOR_SHADOW_MAP_RESOURCES_SCENARIO";

// Writes the cases one to a line into a temporary file, runs the reference script on it and
// returns the script's output, one line for each case in the same order. A bad exit status or a
// wrong number of lines is recorded as a failure but does not stop the test, so callers assert the
// size before they index the answers.
std::vector<std::string> CacheRules(const std::vector<std::string> &cases) {
	ScopedTempDir dir("shadowmap_resources_display");
	std::string text;
	for (const std::string &line : cases) {
		text += line + "\n";
	}
	WriteFile(dir.Path() + "/cases.txt", text);
	const CommandResult run = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/cache_rules.py") +
	    " table " + ShellQuote(dir.Path() + "/cases.txt") + " -");
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> lines;
	std::istringstream in(run.out);
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}
	EXPECT_EQ(lines.size(), cases.size()) << run.out;
	return lines;
}

// The defaults matter when a texture cannot be read: sizes of 0 fail the callers' checks, and
// compareMode starts at -1 because GL_NONE is 0 and an unread texture would otherwise pass as one
// with comparison switched off.
struct textureFacts_s {
	GLint width = 0, height = 0, internalFormat = 0, depthBits = 0;
	GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0, compareMode = -1, compareFunc = 0;
};

// What GL holds for the image's texture (level 0; face +X of a cube).
textureFacts_s Facts(const kaImage *image) {
	textureFacts_s facts;
	// The failure is recorded here and the defaults are returned, since a gtest ASSERT cannot be
	// used in a function that returns a value. A null image is therefore allowed and fails the
	// test without crashing it.
	EXPECT_TRUE(image != nullptr && image->IsLoaded());
	if (image == nullptr || !image->IsLoaded()) {
		return facts;
	}
	const bool cube = image->opts.textureType == TT_CUBIC;
	const GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
	// GL answers level queries for a cube only through one of its faces, while the filter, wrap
	// and compare parameters belong to the whole cube and are asked of the cube target.
	const GLenum level = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : GL_TEXTURE_2D;
	// The active unit and unit 0's binding are saved and put back, so that reading a texture does
	// not disturb the bindings the back end believes are in place, nor those a caller is checking.
	GLint active = 0, bound = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glActiveTexture(GL_TEXTURE0);
	glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
	glBindTexture(target, GLuint(image->texnum));
	glGetTexLevelParameteriv(level, 0, GL_TEXTURE_WIDTH, &facts.width);
	glGetTexLevelParameteriv(level, 0, GL_TEXTURE_HEIGHT, &facts.height);
	glGetTexLevelParameteriv(level, 0, GL_TEXTURE_INTERNAL_FORMAT, &facts.internalFormat);
	// Stays 0 for a colour format, so a value above 0 shows that the image really has depth
	// storage.
	glGetTexLevelParameteriv(level, 0, GL_TEXTURE_DEPTH_SIZE, &facts.depthBits);
	glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, &facts.minFilter);
	glGetTexParameteriv(target, GL_TEXTURE_MAG_FILTER, &facts.magFilter);
	glGetTexParameteriv(target, GL_TEXTURE_WRAP_S, &facts.wrapS);
	glGetTexParameteriv(target, GL_TEXTURE_WRAP_T, &facts.wrapT);
	glGetTexParameteriv(target, GL_TEXTURE_COMPARE_MODE, &facts.compareMode);
	glGetTexParameteriv(target, GL_TEXTURE_COMPARE_FUNC, &facts.compareFunc);
	glBindTexture(target, GLuint(bound));
	glActiveTexture(GLenum(active));
	return facts;
}

// Creates the framebuffer if the target does not have one yet, then asks GL about it. A null
// target or a failed creation counts as incomplete. Framebuffer 0 is bound afterwards, whatever
// was bound before.
bool Complete(kaRenderTexture *target) {
	if (target == nullptr || !target->EnsureDeviceHandle()) {
		return false;
	}
	glBindFramebuffer(GL_FRAMEBUFFER, target->GetDeviceHandle());
	const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	return status == GL_FRAMEBUFFER_COMPLETE;
}

void ProjectedScenario(FakeCommon &common) {
	// Atlas edges and cells as the reference computes them on this GL's limit.
	ASSERT_EQ(glConfig.maxTextureSize, 16384);
	// One size to be taken as it stands, one that is no power of two, and one above the limit of
	// 16384 asserted above.
	const int atlasSettings[] = {4096, 1000, 20000};
	std::vector<std::string> lines;
	for (const int setting : atlasSettings) {
		lines.push_back("atlas 16384 " + std::to_string(setting) + " 1024");
	}
	const std::vector<std::string> answers = CacheRules(lines);
	ASSERT_EQ(answers.size(), std::size(atlasSettings));
	for (size_t i = 0; i < answers.size(); i++) {
		SCOPED_TRACE(lines[i]);
		int edge = 0, cell = 0;
		ASSERT_EQ(std::sscanf(answers[i].c_str(), "atlas %d %d", &edge, &cell), 2);
		cvarSystem->SetCVarInteger("r_shadowMapAtlasSize", atlasSettings[i]);
		common.Clear();
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr)) << common.WarningLines();
		// The global is read again after each ensure, because a change of size may have replaced
		// the image.
		const textureFacts_s atlas = Facts(g_shadowMapAtlasDepthImage);
		EXPECT_EQ(atlas.width, edge);
		EXPECT_EQ(atlas.height, edge);
		EXPECT_GT(atlas.depthBits, 0);
		EXPECT_EQ(atlas.minFilter, GL_NEAREST);
		EXPECT_EQ(atlas.magFilter, GL_NEAREST);
		EXPECT_EQ(atlas.wrapS, GL_CLAMP_TO_EDGE);
		EXPECT_EQ(atlas.wrapT, GL_CLAMP_TO_EDGE);
		EXPECT_TRUE(Complete(g_shadowMapAtlasRenderTexture));
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}
	// The 16384 atlas is a gigabyte of depth: back to the default before going on.
	cvarSystem->SetCVarInteger("r_shadowMapAtlasSize", 4096);
	ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
	EXPECT_EQ(Facts(g_shadowMapAtlasDepthImage).width, 4096);

	// The scratch target follows r_shadowMapSize down and up.
	for (const int size : {1024, 512, 2048}) {
		SCOPED_TRACE(size);
		cvarSystem->SetCVarInteger("r_shadowMapSize", size);
		// The order makes the target shrink and then grow: a target that was merely kept when
		// large enough would still be 1024 wide at the 512 step and fail. The last size, 2048,
		// stays set, and the moment scenario relies on it.
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		const textureFacts_s scratch = Facts(g_shadowMapScratchDepthImage);
		EXPECT_EQ(scratch.width, size);
		EXPECT_EQ(scratch.height, size);
		EXPECT_GT(scratch.depthBits, 0);
		EXPECT_TRUE(Complete(g_shadowMapScratchRenderTexture));
	}

	// Unit 5 holds the current depth map with the compare state of the switch.
	for (const bool compare : {true, false}) {
		SCOPED_TRACE(compare);
		// Held at one value for both rounds, so that the compare switch alone accounts for the
		// difference.
		cvarSystem->SetCVarInteger("r_shadowMapFilterMode", 0);
		cvarSystem->SetCVarBool("r_shadowMapDepthCompare", compare);
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr));
		GLint active = 0, bound = 0;
		glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
		// The ensure binds to unit 5 but must leave unit 0 active. The binding is read straight
		// from GL, then unit 0 is selected again for the code that follows.
		EXPECT_EQ(active, GL_TEXTURE0);
		glActiveTexture(GL_TEXTURE5);
		glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
		glActiveTexture(GL_TEXTURE0);
		EXPECT_EQ(bound, g_shadowMapDepthImage->texnum);
		const textureFacts_s depth = Facts(g_shadowMapDepthImage);
		EXPECT_EQ(depth.compareMode, compare ? GL_COMPARE_R_TO_TEXTURE : GL_NONE);
		EXPECT_EQ(depth.compareFunc, GL_LEQUAL);
		// With comparison on, linear filtering blends the results of neighbouring depth tests.
		// With it off the shader receives raw depths, and blending those across an edge would give
		// a depth that belongs to no surface.
		EXPECT_EQ(depth.minFilter, compare ? GL_LINEAR : GL_NEAREST);
		EXPECT_EQ(depth.magFilter, compare ? GL_LINEAR : GL_NEAREST);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Runs the ensure on the same globals for each case, so every step also tests the change from the
// case before: the third must drop the colour cube the second made, and the fourth must bring one
// back.
void PointScenario(FakeCommon &common) {
	const struct {
		const char *what;
		bool depthOnly, highPrecision, depthOnlyRejected;
		GLint colorFormat; // 0: no colour cube
	} cases[] = {
	    {"packed", false, false, false, GL_RGBA8},
	    {"half float", false, true, false, GL_RGBA16F},
	    {"nothing samples colour", true, false, false, 0},
	    {"depth-only target found incomplete", true, false, true, GL_RGBA8},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", c.depthOnly);
		cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", c.highPrecision);
		g_pointShadowMapDepthOnlyAvailable = !c.depthOnlyRejected;
		// A rejection counts for the device generation it was found in, so it is stamped with the
		// current restart count. In the last case depth-only is asked for, yet the stamped
		// rejection must lead to a packed RGBA8 colour cube. The other cases carry -1, which marks
		// no generation.
		g_pointShadowMapDepthOnlyAvailableGeneration = c.depthOnlyRejected ? tr.videoRestartCount : -1;
		common.Clear();
		ASSERT_TRUE(RB_PointShadowMapEnsureResources()) << common.WarningLines();
		EXPECT_TRUE(Complete(g_pointShadowMapRenderTexture));
		const textureFacts_s depth = Facts(g_pointShadowMapDepthImage);
		// Nothing in this scenario sets the point size, so 512 is the edge that the untouched
		// setting gives.
		EXPECT_EQ(depth.width, 512);
		EXPECT_GT(depth.depthBits, 0);
		if (c.colorFormat != 0) {
			const textureFacts_s color = Facts(g_pointShadowMapColorImage);
			EXPECT_EQ(color.internalFormat, c.colorFormat);
			EXPECT_EQ(color.width, 512);
			EXPECT_EQ(color.minFilter, GL_NEAREST);
			EXPECT_EQ(color.wrapS, GL_CLAMP_TO_EDGE);
			EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 1);
		} else {
			// The target was already found complete above, so here a framebuffer with depth alone
			// and no colour attachment has to satisfy GL.
			EXPECT_EQ(g_pointShadowMapColorImage, nullptr);
			EXPECT_EQ(g_pointShadowMapRenderTexture->NumColorImages(), 0);
		}
	}
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS));
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Every face of a cube target takes its attachments and is complete.
bool CubeFacesComplete(kaRenderTexture *target) {
	// A null target is incomplete, and the loop stops at the first face that cannot be attached or
	// is not complete. Checking one face would not do, since each call attaches a different one.
	bool complete = target != nullptr;
	for (int face = 0; complete && face < 6; face++) {
		complete = target->MakeCurrent(face) && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	return complete;
}

// Has to run after the projected scenario, which leaves the scratch target 2048 wide.
void MomentAndSharedScratchScenario(FakeCommon &common) {
	common.Clear();
	ASSERT_TRUE(RB_ShadowMapEnsureTranslucentMomentTargets(256, 2)) << common.WarningLines();
	ASSERT_TRUE(RB_PointShadowMapEnsureTranslucentMomentTargets()) << common.WarningLines();
	// Two tiles of 256 need only 512, but the moment images are expected to take the scratch
	// target's edge, 2048, as they are used together with it.
	const int projectedEdge = g_shadowMapScratchRenderTexture->GetWidth(); // larger than 2 x 256 here
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		const textureFacts_s projected = Facts(g_translucentShadowMomentImages[i]);
		EXPECT_EQ(projected.internalFormat, GL_RGBA16F);
		EXPECT_EQ(projected.width, projectedEdge);
		EXPECT_EQ(projected.minFilter, GL_LINEAR);
		EXPECT_EQ(projected.magFilter, GL_LINEAR);
		EXPECT_EQ(projected.wrapS, GL_CLAMP_TO_EDGE);
		const textureFacts_s point = Facts(g_pointTranslucentShadowMomentImages[i]);
		EXPECT_EQ(point.internalFormat, GL_RGBA16F);
		EXPECT_EQ(point.width, 512);
	}
	EXPECT_TRUE(Complete(g_translucentShadowMapRenderTexture));
	EXPECT_TRUE(CubeFacesComplete(g_pointTranslucentShadowMapRenderTexture));

	// With translucent shadows on and this light's moments drawn, units 6-8 hold the moments.
	for (const bool on : {true, false}) {
		SCOPED_TRACE(on);
		cvarSystem->SetCVarBool("r_shadowMapTranslucentMoments", on);
		g_projectedTranslucentShadowPassReady = on;
		// Units 6 to 8 are emptied before each ensure. Otherwise the textures bound in the first
		// round would still be there in the second, where 0 is expected, and the first round would
		// not prove that the ensure did the binding.
		for (int unit = 6; unit <= 8; unit++) {
			glActiveTexture(GLenum(GL_TEXTURE0 + unit));
			glBindTexture(GL_TEXTURE_2D, 0);
		}
		glActiveTexture(GL_TEXTURE0);
		ASSERT_TRUE(RB_ShadowMapEnsureResources(nullptr)) << common.WarningLines();
		for (int i = 0; i < 3; i++) {
			GLint bound = -1;
			glActiveTexture(GLenum(GL_TEXTURE6 + i));
			glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
			EXPECT_EQ(bound, on ? g_translucentShadowMomentImages[i]->texnum : 0) << 6 + i;
		}
		glActiveTexture(GL_TEXTURE0);
	}
	g_projectedTranslucentShadowPassReady = false;

	// Slots 2 and 5 are arbitrary picks, but the shutdown check in ResourcesScenario looks at the
	// same two and has to change with them.
	kaRenderTexture *projected = RB_SharedInteractionProjectedScratchTarget(2, 1024);
	EXPECT_TRUE(Complete(projected));
	EXPECT_EQ(Facts(g_sharedInteractionProjectedScratch[2].depthImage).width, 1024);
	for (const bool highPrecision : {false, true}) {
		SCOPED_TRACE(highPrecision);
		// The same slot is asked for twice at the same size, so the second call must notice the
		// change of precision alone and replace RGBA8 by RGBA16F.
		kaRenderTexture *point = RB_SharedInteractionPointScratchTarget(5, 256, highPrecision);
		EXPECT_TRUE(CubeFacesComplete(point));
		EXPECT_EQ(Facts(g_sharedInteractionPointScratch[5].colorImage).internalFormat,
		          highPrecision ? GL_RGBA16F : GL_RGBA8);
		EXPECT_GT(Facts(g_sharedInteractionPointScratch[5].depthImage).depthBits, 0);
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

void ModernScenario() {
	// The counts lie on both sides of full square grids of 512 tiles: 4 fill an edge of 1024, 16
	// fill 2048 and 64 fill 4096, so 5, 17 and 65 each need a larger atlas.
	const int counts[] = {1, 2, 4, 5, 16, 17, 64, 65};
	std::vector<std::string> lines;
	for (const int count : counts) {
		lines.push_back("modern 16384 512:" + std::to_string(count));
	}
	lines.push_back("modern 16384 512:17 256:1");
	const std::vector<std::string> answers = CacheRules(lines);
	ASSERT_EQ(answers.size(), lines.size());
	for (size_t i = 0; i < std::size(counts); i++) {
		SCOPED_TRACE(lines[i]);
		// A record zeroed for each count, so no edge kept from an earlier round can enter the
		// result.
		modernReceiverAtlas_t atlas = {};
		const bool ok = ModernReceiverAtlasAllocate(atlas, "_modernPointReceiverAtlas", 512, counts[i], true);
		// Refusals are compared as well: where the reference answers "modern fail", the allocation
		// must return false.
		const std::string got = ok ? "modern ok:" + std::to_string(Facts(atlas.image).width) : "modern fail";
		EXPECT_EQ(got, answers[i]);
		if (ok) {
			EXPECT_EQ(atlas.edge, Facts(atlas.image).width);
			EXPECT_EQ(atlas.imageGeneration, atlas.image->storageGeneration);
		}
	}

	// Two begins in one frame, the second with smaller tiles: both atlases keep the larger edge.
	viewDef_s view;
	view.world = reinterpret_cast<kaRenderWorldLocal *>(&view); // never dereferenced
	// Collects both results in the form of the reference's last answer. 17 tiles of 512 do not fit
	// an edge of 2048 and give 4096. One tile of 256 would need far less, but the second begin
	// must still report 4096.
	std::string got = "modern";
	ASSERT_TRUE(RB_ModernShadowMapsBegin(&view, 512, 17, 512, 17));
	got += " ok:" + std::to_string(Facts(modernPointReceiverAtlas.image).width);
	ASSERT_TRUE(RB_ModernShadowMapsBegin(&view, 256, 1, 256, 1));
	got += " ok:" + std::to_string(Facts(modernPointReceiverAtlas.image).width);
	EXPECT_EQ(got, answers.back());
	EXPECT_EQ(Facts(modernProjectedReceiverAtlas.image).width, 4096);
	EXPECT_GT(Facts(modernProjectedReceiverAtlas.image).depthBits, 0);
	EXPECT_EQ(Facts(modernProjectedReceiverAtlas.image).compareMode, GL_NONE);
	EXPECT_EQ(modernShadowMapView, &view);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The fake file system goes in before the device comes up, so that the programs are found there,
// and the saved one returns only after the device is released.
void ResourcesScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	displaytest::AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(glConfig.hasGlsl);

	// The order matters. The first scenario leaves the scratch size that the third expects, and
	// the second ends on a case with a colour cube, which the texture count below includes. A
	// failed ASSERT leaves only its own scenario, so the later ones still run.
	ProjectedScenario(common);
	PointScenario(common);
	MomentAndSharedScratchScenario(common);
	ModernScenario();

	// Nothing of this unit outlives its shutdown.
	std::vector<GLuint> textures, framebuffers;
	// The bare GL names are gathered before the shutdown, because afterwards the globals can no
	// longer be relied on to lead to them.
	for (const kaImage *image :
	     {g_shadowMapAtlasDepthImage, g_shadowMapScratchDepthImage, g_pointShadowMapScratchColorImage,
	      g_pointShadowMapScratchDepthImage, modernPointReceiverAtlas.image, modernProjectedReceiverAtlas.image,
	      g_translucentShadowMomentImages[0], g_translucentShadowMomentImages[1], g_translucentShadowMomentImages[2],
	      g_pointTranslucentShadowMomentImages[0], g_pointTranslucentShadowMomentImages[1],
	      g_pointTranslucentShadowMomentImages[2], g_sharedInteractionProjectedScratch[2].depthImage,
	      g_sharedInteractionPointScratch[5].colorImage, g_sharedInteractionPointScratch[5].depthImage}) {
		if (image != nullptr && image->IsLoaded()) {
			textures.push_back(GLuint(image->texnum));
		}
	}
	for (kaRenderTexture *target :
	     {g_shadowMapAtlasRenderTexture, g_shadowMapScratchRenderTexture, g_pointShadowMapScratchRenderTexture,
	      g_translucentShadowMapRenderTexture, g_pointTranslucentShadowMapRenderTexture,
	      g_sharedInteractionProjectedScratch[2].renderTexture, g_sharedInteractionPointScratch[5].renderTexture}) {
		if (target != nullptr && target->GetDeviceHandle() != 0) {
			framebuffers.push_back(target->GetDeviceHandle());
		}
	}
	// The loops skip whatever is not loaded, so these totals make sure that each of the 15 images
	// and 7 targets listed did exist. Without them a missing one would pass as properly freed. A
	// new entry in either list changes its total.
	EXPECT_EQ(textures.size(), 15u);
	EXPECT_EQ(framebuffers.size(), 7u);
	RB_ShutdownShadowMapResources();
	// Render texture deletions are queued, so they are carried out here, while the context still
	// exists and before the framebuffer names are checked.
	tr.ProcessPendingRenderTextureDeletes();
	for (const GLuint name : textures) {
		EXPECT_FALSE(glIsTexture(name)) << name;
	}
	for (const GLuint name : framebuffers) {
		EXPECT_FALSE(glIsFramebuffer(name)) << name;
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

// In an ordinary run of the whole test program the variable is absent and this test skips itself.
// It does its work only in the process started by the test below.
TEST(ShadowMapResourcesDisplayChild, Run) {
	if (std::getenv(resourcesScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shadow-map resources display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ResourcesScenario(common.fake);
}

TEST(DeviceBringUp, ShadowMapTargetsHaveTheirSizesFormatsAndCompareStateAndShutDownWhole) {
	displaytest::RunChildTest(resourcesScenario, "resources", "ShadowMapResourcesDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
