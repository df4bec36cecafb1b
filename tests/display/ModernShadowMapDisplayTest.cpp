// The modern path's shadow maps on the real context (Mesa's llvmpipe), with descriptors built here
// as the planner would: a projected light's tile of the modern projected atlas holds the scratch
// map's depth texel for texel, and a second render of it in the frame takes the next tile; a point
// light's six tiles hold the cube's colour faces; a rebuilt state with one cascade fewer than the
// descriptor, and a depth-only cube, publish nothing. Around every call the modern executor's
// framebuffers, program, matrices, attributes, arrays and the back end's fields are read back
// unchanged.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ModernShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char modernScenario[] = "VELMOR_MODERN_SHADOW_MAP_SCENARIO";
const int TILE = 128;

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::Quad;

const float executorProjection[16] = {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -1, 0, 0.1f, 0.2f, 0.3f, 1};
const float executorModelView[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};

GLuint Compile(GLenum kind, const char *text) {
	const GLuint shader = glCreateShader(kind);
	glShaderSource(shader, 1, &text, nullptr);
	glCompileShader(shader);
	return shader;
}

// A program of the executor's own, bound when it asks for a map.
GLuint ExecutorProgram() {
	const GLuint program = glCreateProgram();
	const GLuint vs = Compile(GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
	const GLuint fs = Compile(GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
	glAttachShader(program, vs);
	glAttachShader(program, fs);
	glLinkProgram(program);
	glDeleteShader(vs);
	glDeleteShader(fs);
	GLint linked = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	EXPECT_EQ(linked, GL_TRUE);
	return program;
}

// What the modern executor holds in the middle of its frame.
struct executorFrame_t {
	displaytest::OffscreenTarget read, draw;
	GLuint program = 0;
	GLuint texture = 0; // bound on unit 0, as the back end's record says
	viewDef_s view;
	viewLight_s light;
	kaRenderTexture target{nullptr, nullptr};
	projectedShadowMapCacheEntry_t projectedEntry{};
	pointShadowMapCacheEntry_t pointEntry{};
	shadowMapProjectedLightState_s projectedState;

	void Begin() {
		ASSERT_TRUE(read.Begin(32));
		ASSERT_TRUE(draw.Begin(32));
		program = ExecutorProgram();
		glGenTextures(1, &texture);
		glActiveTexture(GL_TEXTURE0);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
		R_ShadowMapResetProjectedLightState(projectedState);
		projectedState.tileSize = 77;
	}
	void End() {
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		read.End();
		draw.End();
		glUseProgram(0);
		glDeleteProgram(program);
		glDeleteTextures(1, &texture);
	}

	void Enter() {
		glBindFramebuffer(GL_READ_FRAMEBUFFER, read.fbo);
		glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw.fbo);
		glUseProgram(program);
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(executorProjection);
		glMatrixMode(GL_MODELVIEW);
		glLoadMatrixf(executorModelView);
		glMatrixMode(GL_TEXTURE);
		glViewport(1, 2, 30, 29);
		glEnable(GL_BLEND);
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_DEPTH_TEST);
		glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
		glClearDepth(0.5);
		glFrontFace(GL_CCW);
		glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
		glDisableClientState(GL_VERTEX_ARRAY);
		glEnableClientState(GL_COLOR_ARRAY);
		glEnableClientState(GL_NORMAL_ARRAY);
		glActiveTexture(GL_TEXTURE0);
		glBindTexture(GL_TEXTURE_2D, texture);
		glActiveTexture(GL_TEXTURE3);
		glClientActiveTexture(GL_TEXTURE2);

		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.currentRenderTargets[0] = &target;
		backEnd.currentRenderTargets[1] = nullptr;
		backEnd.textureUnits[0].current2DMap = int32_t(texture);
		backEnd.currentTextureUnit = 3;
		g_activeProjectedShadowMapCache = &projectedEntry;
		g_activePointShadowMapCache = &pointEntry;
		g_shadowMapRenderTexture = &target;
		g_pointShadowMapRenderTexture = &target;
		g_shadowMapActiveSlotOriginX = 128;
		g_shadowMapActiveSlotOriginY = 256;
		g_projectedShadowMapState = projectedState;
		ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	}

	// Everything Enter set, read back with glGet, and the back end's fields; a render that ran
	// leaves the active unit unknown to the back end.
	void ExpectBack(bool ran = true) const {
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		const auto integer = [](GLenum name) {
			GLint value = -1;
			glGetIntegerv(name, &value);
			return value;
		};
		EXPECT_EQ(integer(GL_READ_FRAMEBUFFER_BINDING), GLint(read.fbo));
		EXPECT_EQ(integer(GL_DRAW_FRAMEBUFFER_BINDING), GLint(draw.fbo));
		EXPECT_EQ(integer(GL_CURRENT_PROGRAM), GLint(program));
		EXPECT_EQ(integer(GL_MATRIX_MODE), GL_TEXTURE);
		float projection[16] = {}, modelView[16] = {};
		glGetFloatv(GL_PROJECTION_MATRIX, projection);
		glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
		EXPECT_EQ(std::memcmp(projection, executorProjection, sizeof(projection)), 0);
		EXPECT_EQ(std::memcmp(modelView, executorModelView, sizeof(modelView)), 0);
		GLint viewport[4] = {};
		glGetIntegerv(GL_VIEWPORT, viewport);
		EXPECT_EQ(viewport[0], 1);
		EXPECT_EQ(viewport[1], 2);
		EXPECT_EQ(viewport[2], 30);
		EXPECT_EQ(viewport[3], 29);
		EXPECT_TRUE(glIsEnabled(GL_BLEND));
		EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
		EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
		GLboolean mask[4] = {};
		glGetBooleanv(GL_COLOR_WRITEMASK, mask);
		EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
		GLfloat clearDepth = 0.0f;
		glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clearDepth);
		EXPECT_EQ(clearDepth, 0.5f);
		EXPECT_EQ(integer(GL_FRONT_FACE), GL_CCW);
		EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 2);
		EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
		EXPECT_TRUE(glIsEnabled(GL_COLOR_ARRAY));
		EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
		EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE3);
		EXPECT_EQ(integer(GL_CLIENT_ACTIVE_TEXTURE), GL_TEXTURE2);
		// Unit 0 holds what the back end's record says it holds.
		glActiveTexture(GL_TEXTURE0);
		EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(texture));
		EXPECT_EQ(backEnd.textureUnits[0].current2DMap, int32_t(texture));
		glActiveTexture(GL_TEXTURE3);

		EXPECT_EQ(backEnd.viewDef, &view);
		EXPECT_EQ(backEnd.vLight, &light);
		EXPECT_EQ(backEnd.currentRenderTargets[0], &target);
		EXPECT_EQ(backEnd.currentRenderTargets[1], nullptr);
		EXPECT_EQ(backEnd.currentTextureUnit, ran ? -1 : 3);
		EXPECT_EQ(g_activeProjectedShadowMapCache, &projectedEntry);
		EXPECT_EQ(g_activePointShadowMapCache, &pointEntry);
		EXPECT_EQ(g_shadowMapRenderTexture, &target);
		EXPECT_EQ(g_pointShadowMapRenderTexture, &target);
		EXPECT_EQ(g_shadowMapActiveSlotOriginX, 128);
		EXPECT_EQ(g_shadowMapActiveSlotOriginY, 256);
		EXPECT_EQ(std::memcmp(&g_projectedShadowMapState, &projectedState, sizeof(projectedState)), 0);
	}
};

// Level 0 of a 2D or cube-face image, read on a unit the back end does not track.
template <typename T>
std::vector<T> ReadImage(const kaImage *image, GLenum target, int edge, GLenum format, GLenum type, int channels) {
	std::vector<T> texels(size_t(edge) * edge * size_t(channels));
	GLint active = 0;
	glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
	glActiveTexture(GL_TEXTURE7);
	const GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
	glBindTexture(binding, GLuint(image->texnum));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(target, 0, format, type, texels.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	glBindTexture(binding, 0);
	glActiveTexture(GLenum(active));
	return texels;
}

// The tile'th tile of an atlas, tiles counted along its rows.
template <typename T>
std::vector<T> Tile(const std::vector<T> &atlas, int atlasEdge, int tile, int channels) {
	const int perSide = atlasEdge / TILE;
	const int x0 = (tile % perSide) * TILE, y0 = (tile / perSide) * TILE;
	std::vector<T> out;
	out.reserve(size_t(TILE) * TILE * size_t(channels));
	for (int y = 0; y < TILE; y++) {
		const size_t row = (size_t(y0 + y) * size_t(atlasEdge) + size_t(x0)) * size_t(channels);
		const auto begin = atlas.begin() + std::ptrdiff_t(row);
		out.insert(out.end(), begin, begin + std::ptrdiff_t(size_t(TILE) * size_t(channels)));
	}
	return out;
}

template <typename T>
int Differences(const std::vector<T> &a, const std::vector<T> &b) {
	int count = 0;
	for (size_t i = 0; i < a.size() && i < b.size(); i++) {
		count += a[i] != b[i] ? 1 : 0;
	}
	return count + int(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

std::vector<float> ScratchDepth() {
	std::vector<float> depth(size_t(TILE) * TILE);
	EXPECT_TRUE(g_shadowMapScratchRenderTexture->MakeCurrent());
	glReadPixels(0, 0, TILE, TILE, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	kaRenderTexture::BindNull();
	return depth;
}

void ModernScenarioBody(FakeCommon &common) {
	// The prepass binds "_white" as a client's back end has it.
	kaImage *const savedWhite = globalImages->whiteImage;
	globalImages->whiteImage = globalImages->ImageFromFunction("_white", [](kaImage *image) {
		const std::vector<uint8_t> pixels(8 * 8 * 4, 255);
		image->GenerateImage(pixels.data(), 8, 8, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
	});
	ASSERT_TRUE(globalImages->whiteImage != nullptr && globalImages->whiteImage->IsLoaded());
	cvarSystem->SetCVarInteger("r_shadowMapSize", TILE);
	// The oracle rasterises without the casters' depth offset.
	cvarSystem->SetCVarString("r_shadowMapPolygonFactor", "0");
	cvarSystem->SetCVarString("r_shadowMapPolygonOffset", "0");
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", TILE);
	cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", false);
	cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false);

	viewDef_s view;
	view.world = reinterpret_cast<kaRenderWorldLocal *>(&view); // never dereferenced
	view.viewportRect.right = view.viewportRect.top = 63;
	view.clipRect.right = view.clipRect.top = 63;
	backEnd.frameCount = 400;
	// Two point lights' tiles (four a side) and four projected tiles (two a side).
	ASSERT_TRUE(RB_ModernShadowMapsBegin(&view, TILE, 12, TILE, 4));
	ASSERT_EQ(modernPointReceiverAtlas.edge, 4 * TILE);
	ASSERT_EQ(modernProjectedReceiverAtlas.edge, 2 * TILE);

	executorFrame_t executor;
	executor.Begin();

	// A box over a floor under a light looking straight down, as the projected renderer's test.
	kaRenderLightLocal projectedDef;
	projectedDef.index = 4;
	viewLight_s projected;
	projected.def = &projectedDef;
	projected.projectionPlanes[0] = kaPlane(0.5f, 0.0f, -0.5f, 5.0f);
	projected.projectionPlanes[1] = kaPlane(0.0f, 0.5f, -0.5f, 5.0f);
	projected.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 10.0f);
	projected.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.1f, 1.0f);
	casterSurface_t box, floor;
	const float lo[3] = {-2.0f, -1.5f, 3.0f}, hi[3] = {2.5f, 3.0f, 5.5f};
	Box(box, lo, hi);
	const float f[4][3] = {{-30, -30, 0}, {30, -30, 0}, {30, 30, 0}, {-30, 30, 0}};
	Quad(floor, f[0], f[1], f[2], f[3]);
	box.Finish();
	floor.Finish();
	projected.staticGlobalCasters = &box.surf;   // casters a
	projected.dynamicLocalCasters = &floor.surf; // casters d

	// The planner's descriptor: the clip planes the light's state has for one cascade.
	modernShadowLightDescriptor_s descriptor = {};
	descriptor.light = &projected;
	descriptor.lightIndex = projectedDef.index;
	descriptor.resolution = TILE;
	descriptor.cascadeCount = 1;
	{
		shadowMapProjectedLightState_s planned;
		R_BuildShadowMapProjectedLightState(&projected, &view, TILE, planned);
		for (int p = 0; p < 4; p++) {
			for (int i = 0; i < 4; i++) {
				descriptor.projectedClipPlanes[0][p][i] = planned.projectedClipPlanes[0][p][i];
			}
		}
	}

	const int atlasEdge = modernProjectedReceiverAtlas.edge;
	std::vector<float> firstTile;
	for (int render = 0; render < 2; render++) {
		SCOPED_TRACE(render == 0 ? "first projected render" : "second projected render");
		executor.Enter();
		ASSERT_TRUE(RB_ModernShadowMapRender(&view, &descriptor)) << common.WarningLines();
		executor.ExpectBack();
		EXPECT_TRUE(descriptor.receiverReady);
		EXPECT_TRUE(descriptor.atlasSlotValid);
		EXPECT_EQ(descriptor.receiverFirstTile, render);
		EXPECT_EQ(descriptor.receiverColumns, 2);
		EXPECT_EQ(descriptor.atlasSlotContentFrame, 400);
		EXPECT_EQ(modernProjectedReceiverAtlas.publishedTiles, render + 1);
		EXPECT_FLOAT_EQ(descriptor.atlasSlotRects[0][0], render == 0 ? 0.0f : 0.5f);
		EXPECT_FLOAT_EQ(descriptor.atlasSlotRects[0][2], render == 0 ? 0.5f : 1.0f);

		const std::vector<float> scratch = ScratchDepth();
		const std::vector<float> atlas = ReadImage<float>(modernProjectedReceiverAtlas.image, GL_TEXTURE_2D, atlasEdge,
		                                                  GL_DEPTH_COMPONENT, GL_FLOAT, 1);
		const std::vector<float> tile = Tile(atlas, atlasEdge, render, 1);
		EXPECT_EQ(Differences(tile, scratch), 0);
		// The box's top is nearer than the floor, which lies on the far plane.
		int box = 0;
		for (const float depth : scratch) {
			box += depth < 0.7f ? 1 : 0;
		}
		EXPECT_GT(box, 100);
		EXPECT_LT(box, TILE * TILE - 100);
		if (render == 0) {
			firstTile = tile;
		} else {
			// The first light's tile is left as it was.
			EXPECT_EQ(Differences(Tile(atlas, atlasEdge, 0, 1), firstTile), 0);
		}
	}

	{
		SCOPED_TRACE("a rebuilt state with one cascade fewer");
		modernShadowLightDescriptor_s twoCascades = descriptor;
		twoCascades.cascadeCount = 2;
		twoCascades.receiverReady = false;
		std::memcpy(twoCascades.projectedClipPlanes[1], twoCascades.projectedClipPlanes[0], sizeof(twoCascades.projectedClipPlanes[0]));
		executor.Enter();
		EXPECT_FALSE(RB_ModernShadowMapRender(&view, &twoCascades));
		executor.ExpectBack();
		EXPECT_FALSE(twoCascades.receiverReady);
		EXPECT_EQ(modernProjectedReceiverAtlas.reservedTiles, 4);
		EXPECT_EQ(modernProjectedReceiverAtlas.publishedTiles, 2);
		// Every tile is reserved now: the next light is refused.
		executor.Enter();
		EXPECT_FALSE(RB_ModernShadowMapRender(&view, &descriptor));
		executor.ExpectBack(false);
	}

	// A box beside a point light over a floor of 5-unit quads, as the point renderer's test.
	viewLight_s point;
	point.globalOrigin = kaVec3(1.0f, -2.0f, 6.0f);
	point.radius = kaVec3(100.0f, 100.0f, 100.0f);
	point.isPoint = true;
	casterSurface_t pointBox, pointFloor;
	TurnedPointBox(pointBox);
	TiledFloor(pointFloor, 40, 5);
	pointBox.Finish();
	pointFloor.Finish();
	point.staticLocalCasters = &pointBox.surf;    // casters b
	point.dynamicGlobalCasters = &pointFloor.surf; // casters c

	modernShadowLightDescriptor_s pointDescriptor = {};
	pointDescriptor.light = &point;
	pointDescriptor.lightIndex = 7;
	pointDescriptor.isPointLight = true;
	pointDescriptor.resolution = TILE;
	modernPointReceiverAtlas.reservedTiles = 3; // another light's
	{
		SCOPED_TRACE("point light");
		executor.Enter();
		ASSERT_TRUE(RB_ModernShadowMapRender(&view, &pointDescriptor)) << common.WarningLines();
		executor.ExpectBack();
		EXPECT_TRUE(pointDescriptor.receiverReady);
		EXPECT_TRUE(pointDescriptor.pointCubeValid);
		EXPECT_EQ(pointDescriptor.receiverFirstTile, 3);
		EXPECT_EQ(pointDescriptor.receiverColumns, 4);
		EXPECT_EQ(modernPointReceiverAtlas.publishedTiles, 6);
		ASSERT_NE(g_pointShadowMapScratchColorImage, nullptr);
		const int edge = modernPointReceiverAtlas.edge;
		const std::vector<uint8_t> atlas =
		    ReadImage<uint8_t>(modernPointReceiverAtlas.image, GL_TEXTURE_2D, edge, GL_RGBA, GL_UNSIGNED_BYTE, 4);
		int nearTexels = 0;
		for (int face = 0; face < 6; face++) {
			const std::vector<uint8_t> cube =
			    ReadImage<uint8_t>(g_pointShadowMapScratchColorImage, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
			                       TILE, GL_RGBA, GL_UNSIGNED_BYTE, 4);
			EXPECT_EQ(Differences(Tile(atlas, edge, 3 + face, 4), cube), 0) << "face " << face;
			for (size_t i = 0; i < cube.size(); i += 4) {
				nearTexels += cube[i] < 255 ? 1 : 0; // the packed distance's first byte below the clear's
			}
		}
		// Five faces see the floor.
		EXPECT_GT(nearTexels, 2 * TILE * TILE);
	}
	{
		SCOPED_TRACE("a depth-only point cube");
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", true);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", true);
		executor.Enter();
		EXPECT_FALSE(RB_ModernShadowMapRender(&view, &pointDescriptor));
		executor.ExpectBack();
		EXPECT_FALSE(pointDescriptor.receiverReady);
		EXPECT_EQ(g_pointShadowMapScratchColorImage, nullptr); // the cube really was depth-only
		EXPECT_EQ(modernPointReceiverAtlas.reservedTiles, 15);
		EXPECT_EQ(modernPointReceiverAtlas.publishedTiles, 6);
		cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false);
	}
	EXPECT_EQ(common.WarningLines(), "");

	executor.End();
	globalImages->whiteImage = savedWhite;
	backEnd = rbBackEndState_t{};
	RB_ShutdownShadowMapResources();
	tr.ProcessPendingRenderTextureDeletes();
}

void ModernScenario(FakeCommon &common) {
	displaytest::RunOnShadowMapDevice([&] { ModernScenarioBody(common); });
}

} // namespace

TEST(ModernShadowMapDisplayChild, Run) {
	if (std::getenv(modernScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern shadow-map display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ModernScenario(common.fake);
}

TEST(DeviceBringUp, ModernShadowMapTilesHoldTheScratchMapsAndTheExecutorsStateComesBack) {
	displaytest::RunChildTest(modernScenario, "modern", "ModernShadowMapDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
