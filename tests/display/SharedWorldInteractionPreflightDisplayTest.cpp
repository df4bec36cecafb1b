// A view the shared interaction stream refuses on the real context (Mesa's llvmpipe): the refusal
// is recorded and the frame buffer and the GL state are as they were before the offer.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/standins/ClassicStandIns.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Checks one refused view in a child process that has its own GL context. The outer test starts
// the child; the child writes a small interaction frame by hand into the global domain state,
// captures the pixels and a GL snapshot, offers the view once and compares. The domain records,
// backEnd, globalImages, fileSystem and the program table are process-wide, so the scenario sets
// them up before the offer and restores or resets them afterwards. The hand-written records have
// to agree with the view and the cvars, or the offer would be refused at an earlier check than the
// one under test.
const char preflightScenario[] = "VELMOR_SHARED_PREFLIGHT_SCENARIO";

// A path that does not open fails the test but does not stop it: EXPECT_TRUE is non-fatal, and the
// caller then gets an empty string.
std::string PreflightFixture(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}


// One row is 64 * 4 = 256 bytes, a multiple of all the pack alignments GL accepts, so no padding
// is added and 12288 bytes hold the whole 64 by 48 window.
std::vector<uint8_t> ReadPixels() {
	std::vector<uint8_t> pixels(64 * 48 * 4);
	glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// Equality compares raw bytes, so a new member takes part by itself but must also be queried in
// Snapshot(). The thirteen GLints and eight GLbooleans fill 60 bytes with no padding.
struct glSnapshot_s {
	GLint stencilFunc, stencilRef, viewport[4], scissor[4], program, activeTexture, framebuffer;
	GLboolean blend, depthTest, stencilTest, depthMask, colorMask[4];
	bool operator==(const glSnapshot_s &o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

glSnapshot_s Snapshot() {
	glSnapshot_s s;
	// Zeroed first so that a value a failed query leaves unwritten, or padding brought in by a
	// later member, still compares equal.
	std::memset(&s, 0, sizeof(s));
	glGetIntegerv(GL_STENCIL_FUNC, &s.stencilFunc);
	glGetIntegerv(GL_STENCIL_REF, &s.stencilRef);
	glGetIntegerv(GL_VIEWPORT, s.viewport);
	glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
	glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
	glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
	s.blend = glIsEnabled(GL_BLEND);
	s.depthTest = glIsEnabled(GL_DEPTH_TEST);
	s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
	glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
	glGetBooleanv(GL_COLOR_WRITEMASK, s.colorMask);
	return s;
}

void PreflightScenario() {
	// fs is a local, so the global pointer is put back as the last step, after the device has been
	// shut down.
	FakeFileSystem fs;
	fs.AddFile("glprogs/interaction.vfp", PreflightFixture("glprogs/interaction_packed.vfp"));
	fs.AddFile("glprogs/shadow.vp", PreflightFixture("glprogs/shadow.vp"));
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	cvarSystem->SetCVarBool("r_rendererSharedWorldInteraction", true);
	cvarSystem->SetCVarBool("r_useDepthBoundsTest", false);
	// A fresh device has not applied its interaction colour mode yet (the classic loop's first frame
	// does), and the preflight declines any view until it has: start past that first frame.
	r_interactionColorMode.ClearModified();
	// The small device loads no images: stand in for the three intrinsic ones with real texture
	// names, which the refused view never binds.
	ASSERT_NE(globalImages, nullptr);
	// glGenTextures hands out distinct non-zero names, so the images get usable texnums without
	// any pixel data being uploaded.
	GLuint names[3] = {};
	glGenTextures(3, names);
	kaImage cube("_normalCubeMap"), ambient("_ambient"), specular("_specularTable");
	kaImage *intrinsic[3] = {&cube, &ambient, &specular};
	for (int i = 0; i < 3; i++) {
		intrinsic[i]->texnum = int32_t(names[i]);
		intrinsic[i]->resourceIdentity = uint64_t(i + 1);
		intrinsic[i]->opts.textureType = i < 2 ? TT_CUBIC : TT_2D;
		intrinsic[i]->opts.width = intrinsic[i]->opts.height = 16;
	}
	// The replacement images are locals as well, so the saved pointers go back into globalImages
	// before they leave scope.
	kaImage *const saved[3] = {globalImages->normalCubeMapImage, globalImages->ambientNormalMap,
	                           globalImages->specularTableImage};
	globalImages->normalCubeMapImage = &cube;
	globalImages->ambientNormalMap = &ambient;
	globalImages->specularTableImage = &specular;

	// One light with one surface whose primitive names no texture: the preflight walks the view
	// checks and the records and refuses at the primitive's images.
	static glIndex_t indexes[3] = {0, 1, 2};
	// 64 zero bytes per vertex. The contents do not matter because the view is refused before
	// anything is drawn; the cache entry just gets a non-null address and a size of 192.
	static uint8_t vertexBytes[3 * 64] = {};
	vertCache_s vertexCache{};
	vertexCache.clientMemory = vertexBytes;
	vertexCache.size = sizeof(vertexBytes);
	srfTriangles_s tri{};
	tri.numVerts = 3;
	tri.numIndexes = 3;
	tri.indexes = indexes;
	tri.vertexCacheEntry = &vertexCache;
	viewDef_s view;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	view.world = &worldStandIn;
	// The bounds are inclusive: 0 to 63 by 0 to 47 is the 64 by 48 window. The viewport and
	// scissor of the domain view below repeat the same 63 and 47.
	view.viewportRect = view.clipRect = {0, 0, 63, 47, 0.0f, 1.0f};
	// A projection with its near plane at 1 and no far plane: z = -1 gives clip z = 1 - 2 = -1 and
	// w = 1, so NDC -1, and NDC approaches 1 as z goes to minus infinity.
	view.projectionMat[0] = view.projectionMat[5] = 1.0f;
	view.projectionMat[10] = view.projectionMat[11] = -1.0f;
	view.projectionMat[14] = -2.0f;
	drawSurf_s surf{};
	surf.triangles = &tri;
	surf.entity = &view.worldEntity;
	viewLight_s light;

	// The records below refer to each other by index 0. That relies on the reset emptying the
	// pools, so that the first slot taken from each is slot 0.
	R_ClassicInteractionDomain_ResetFrame();
	classicInteractionDomainState_s &s = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainView_s &v = s.views[s.numViews++];
	R_ClassicInteractionDomain_InitView(&v, &view, 0);
	v.head.ready = true;
	v.head.hash = 1;
	v.firstLight = v.firstSurface = v.firstPrimitive = v.firstShadowCaster = 0;
	v.numLights = v.numSurfaces = v.numPrimitives = v.drawPrimitives = 1;
	// The same counts appear at view, light and surface level and must agree: one surface with one
	// primitive, both under the local receiver.
	v.receiverSurfaces[CIDR_LOCAL] = v.receiverPrimitives[CIDR_LOCAL] = 1;
	v.viewport[2] = v.scissor[2] = 63;
	v.viewport[3] = v.scissor[3] = 47;
	std::memcpy(v.projectionMatrix, view.projectionMat, sizeof(v.projectionMatrix));
	// Written to both sides at once, so the recorded scales equal the back end's live ones.
	backEnd.lightScale = v.lightScale = 1.0f;
	backEnd.overBright = v.overBright = 1.0f;
	// These settings are read from the cvars instead of being fixed numbers, so the record matches
	// whatever is configured. The offset is stored negated.
	v.shadowPolygonFactor = r_shadowPolygonFactor.GetFloat();
	v.shadowPolygonUnits = -r_shadowPolygonOffset.GetFloat();
	// The top bit of the stencil buffer: 8 bits give 1 << 7 = 128. A context that reports no
	// stencil bits is treated as having 8.
	v.stencilReference = 1 << ((glConfig.stencilBits < 1 ? 8 : glConfig.stencilBits) - 1);
	v.useScissor = r_useScissor.GetBool();
	v.useShadowVertexProgram = r_useShadowVertexProgram.GetBool();
	v.useTwoSidedStencil = r_useTwoSidedStencil.GetBool();
	v.stencilTranslucentShadows = r_stencilTranslucentShadows.GetBool();
	classicInteractionDomainLight_s &l = s.lights[s.numLights++];
	R_ClassicInteractionDomain_InitLight(&l, &light, 0);
	l.firstSurface = l.firstPrimitive = 0;
	l.numSurfaces = l.numPrimitives = l.drawPrimitives = 1;
	l.receiverSurfaces[CIDR_LOCAL] = l.receiverPrimitives[CIDR_LOCAL] = 1;
	classicInteractionDomainSurface_s &surface = s.surfaces[s.numSurfaces++];
	R_ClassicInteractionDomain_InitSurface(&surface);
	surface.drawSurf = &surf;
	surface.viewLight = &light;
	surface.light = 0;
	surface.receiver = CIDR_LOCAL;
	surface.firstPrimitive = 0;
	surface.numPrimitives = surface.drawPrimitives = 1;
	surface.geometryFields[0] = 3;
	surface.geometryFields[2] = 3;
	classicInteractionDomainPrimitive_s &primitive = s.primitives[s.numPrimitives++];
	R_ClassicInteractionDomain_InitPrimitive(&primitive);
	primitive.drawSurf = &surf;
	primitive.viewLight = &light;
	primitive.light = primitive.surface = 0;
	primitive.receiver = CIDR_LOCAL;
	// Marked to be drawn although no image was set, which is what the offer has to refuse.
	primitive.disposition = CIDP_DRAW;
	primitive.depth = CIDD_EQUAL;
	std::memcpy(primitive.modelMatrix, view.worldEntity.modelMat, sizeof(primitive.modelMatrix));
	std::memcpy(primitive.modelViewMatrix, view.worldEntity.modelViewMat, sizeof(primitive.modelViewMatrix));

	glViewport(0, 0, 64, 48);
	// glClear honours the scissor, so it is switched off for the clear to reach the whole window.
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
	glFinish();
	// Both captures come after the clear and directly before the offer, so a later difference
	// comes from the offer.
	const std::vector<uint8_t> before = ReadPixels();
	const glSnapshot_s state = Snapshot();

	EXPECT_FALSE(RB_ARB2_OfferSharedInteractionView(&view));
	glFinish();
	EXPECT_EQ(R_ClassicInteractionDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->fallbackViews, 1);
	// v refers to the record inside the domain's state, so what the offer writes there is visible
	// without fetching it again.
	EXPECT_EQ(v.head.backendFailure[CLASSIC_DOMAIN_GL], CIDF_BACKEND_REJECTED);
	EXPECT_EQ(v.head.backendDetail[CLASSIC_DOMAIN_GL], 120000000 + 10000 + 1);
	EXPECT_TRUE(ReadPixels() == before);
	EXPECT_TRUE(Snapshot() == state);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

	globalImages->normalCubeMapImage = saved[0];
	globalImages->ambientNormalMap = saved[1];
	globalImages->specularTableImage = saved[2];
	// Texture names belong to the context, so they are deleted while it still exists.
	glDeleteTextures(3, names);
	R_ClassicInteractionDomain_ResetFrame();
	backEnd = rbBackEndState_t{};
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace

// In an ordinary run the variable is unset and the test skips itself. Its presence is enough to
// enable it; the value is not looked at. The fakes are built before the scenario, which uses
// cvarSystem, and outlive it.
TEST(SharedWorldInteractionPreflightDisplayChild, Run) {
	if (std::getenv(preflightScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shared interaction preflight display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	PreflightScenario();
}

TEST(DeviceBringUp, ARefusedSharedInteractionViewLeavesTheFrameBufferAndTheGLStateUntouched) {
	displaytest::RunChildTest(preflightScenario, "refused", "SharedWorldInteractionPreflightDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
