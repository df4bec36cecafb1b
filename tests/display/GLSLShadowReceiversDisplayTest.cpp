// The shadow-mapped receivers on the real context (Mesa's llvmpipe), with the demo's receiver
// programs: an empty chain leaves the GL state every receiver pass ends with (read back with
// glGet) and answers false; a floor under a point light whose cube holds a box (drawn by the point
// caster) is lit around the box's shadow and dark inside it, with unit 5 holding the depth cube
// under compare or the colour cube without; unshadowed, the floor equals the ARB interaction's
// within one step a channel; a projected light's box shadow shows by hardware compare and by raw
// depth; the per-light uniforms read back clamped (cascade blend, point taps, the point size
// without a target) and the atlas rectangles placed at the slot origin.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "display/ShadowCasterScene.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/ARB2InteractionDraw.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char receiversScenario[] = "VELMOR_GLSL_SHADOW_RECEIVERS_SCENARIO";
const int SIZE = 64;

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::Quad;

float UniformValue(const glslProgramRecord_s &program, int index, int component = 0) {
	float values[16] = {};
	glGetUniformfvARB(GLhandleARB(program.program), program.uniforms[index], values);
	return values[component];
}

// What every receiver pass leaves behind.
void ExpectRestoredState() {
	GLint value = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &value);
	EXPECT_EQ(value, 0);
	glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
	EXPECT_EQ(value, GL_TEXTURE0);
	for (int unit = 0; unit <= 5; unit++) {
		glActiveTexture(GLenum(GL_TEXTURE0 + unit));
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "unit " << unit;
		EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP)) << "unit " << unit;
		EXPECT_EQ(backEnd.textureUnits[unit].enabledTarget, 0) << "unit " << unit;
	}
	glActiveTexture(GL_TEXTURE8);
	glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
	EXPECT_EQ(value, 0) << "unit 8";
	glActiveTexture(GL_TEXTURE0);
	for (GLuint attribute = 8; attribute <= 11; attribute++) {
		glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
		EXPECT_EQ(value, 0) << "attribute " << attribute;
	}
	EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
	const struct {
		GLenum name;
		GLint want;
	} stencil[] = {{GL_STENCIL_WRITEMASK, 255},       {GL_STENCIL_FAIL, GL_KEEP},
	               {GL_STENCIL_PASS_DEPTH_FAIL, GL_KEEP}, {GL_STENCIL_PASS_DEPTH_PASS, GL_KEEP},
	               {GL_STENCIL_FUNC, GL_ALWAYS},          {GL_STENCIL_REF, 128},
	               {GL_STENCIL_VALUE_MASK, 255}};
	for (const auto &s : stencil) {
		glGetIntegerv(s.name, &value);
		EXPECT_EQ(value, s.want) << std::hex << s.name;
	}
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The floor's vertexes as receivers need them: up normal, tangents along x and y.
void ReceiverVertexes(casterSurface_t &s) {
	for (kaDrawVert &v : s.verts) {
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.tangents[0] = kaVec3(1.0f, 0.0f, 0.0f);
		v.tangents[1] = kaVec3(0.0f, 1.0f, 0.0f);
		v.st = kaVec2(v.xyz.x * 0.1f, v.xyz.y * 0.1f);
		v.color[0] = v.color[1] = v.color[2] = v.color[3] = 255;
	}
}

// The mean of red over a 3 x 3 block of the target around world (x, y) on the floor.
double FloorRed(const std::vector<uint8_t> &pixels, float x, float y) {
	const int px = int((x + 8.0f) * 4.0f), py = int((y + 8.0f) * 4.0f);
	double sum = 0.0;
	for (int dy = -1; dy <= 1; dy++) {
		for (int dx = -1; dx <= 1; dx++) {
			sum += pixels[size_t(((py + dy) * SIZE + px + dx) * 4)];
		}
	}
	return sum / 9.0;
}

void ReceiversScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	// The ARB interaction the receivers' lighting must match.
	fs.AddFile("glprogs/interaction.vfp",
	           ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/interaction.vfp"));
	R_ResetARBProgramTableForTest();
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", 128);
	// The intrinsic images the interactions draw with, and the null image the passes unbind with.
	kaImageManager registry;
	registry.Init();
	kaImageManager *savedImages = globalImages;
	globalImages = &registry;
	{
		kaMaterial lightMaterial, floorMaterial;
		MaterialBuilder(lightMaterial).AddStage(globalImages->whiteImage).conditionRegister = 1;
		kaDeclLocal lightRecord;
		lightRecord.name = "lights/receiverTest";
		lightMaterial.base = &lightRecord;
		MaterialBuilder(floorMaterial).AddStage(globalImages->flatNormalMap, STAGE_BUMP);
		MaterialBuilder(floorMaterial).AddStage(globalImages->whiteImage, STAGE_DIFFUSE);
		MaterialBuilder(floorMaterial).AddStage(globalImages->whiteImage, STAGE_SPECULAR);
		std::vector<float> registers(8, 1.0f);
		// A dim light, so diffuse and specular stay apart from white and their sum is compared.
		std::vector<float> lightRegisters(8, 0.35f);
		lightRegisters[1] = 1.0f; // its stage condition

		viewLight_s light;
		light.globalOrigin = kaVec3(1.0f, -2.0f, 6.0f);
		light.radius = kaVec3(100.0f, 100.0f, 100.0f);
		light.isPoint = true;
		light.lightMaterial = &lightMaterial;
		light.registers = lightRegisters.data();
		light.attenuationImage = globalImages->whiteImage;
		// The white projection and falloff everywhere: s = t = 0.5, q = 1.
		light.projectionPlanes[0] = kaPlane(0.0f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[1] = kaPlane(0.0f, 0.0f, 0.0f, 0.5f);
		light.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
		light.projectionPlanes[3] = kaPlane(0.0f, 0.0f, 0.0f, 0.5f);
		viewDef_s view;
		view.viewportRect.right = view.viewportRect.top = SIZE - 1;
		view.clipRect.right = view.clipRect.top = SIZE - 1;
		view.request.origin = kaVec3(0.0f, 0.0f, 20.0f);
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.currentRenderTargets[0] = nullptr;
		backEnd.lightScale = 1.0f;

		ASSERT_TRUE(RB_ShadowMapLoadProgram()) << common.WarningLines();
		ASSERT_TRUE(RB_PointShadowMapLoadProgram()) << common.WarningLines();

		// An empty chain: nothing drawn, the state restored.
		{
			SCOPED_TRACE("empty chain");
			const int draws = g_shadowMapInteractionDrawCount;
			EXPECT_FALSE(RB_GLSLShadowMap_CreateDrawInteractions(nullptr));
			EXPECT_EQ(g_shadowMapInteractionDrawCount, draws);
			ExpectRestoredState();
			EXPECT_FALSE(RB_GLSLPointShadowMap_CreateDrawInteractions(nullptr));
			ExpectRestoredState();
		}

		// Clamped per-light values, and the point size without a target.
		{
			SCOPED_TRACE("per-light values");
			cvarSystem->SetCVarFloat("r_shadowMapCascadeBlend", 0.9f);
			cvarSystem->SetCVarInteger("r_shadowMapPointFilterTaps", 40);
			cvarSystem->SetCVarInteger("r_shadowMapPointSize", 4096);
			kaRenderTexture *savedPoint = g_pointShadowMapRenderTexture;
			g_pointShadowMapRenderTexture = nullptr;
			RB_GLSLPointShadowMap_CreateDrawInteractions(nullptr);
			EXPECT_FLOAT_EQ(UniformValue(g_pointShadowMapProgram, PSR_TEXEL_SCALE), 2.0f / 2048.0f);
			EXPECT_LE(UniformValue(g_pointShadowMapProgram, PSR_SHADOW_FILTER_TAPS), 13.0f);
			g_pointShadowMapRenderTexture = savedPoint;
			cvarSystem->SetCVarInteger("r_shadowMapPointSize", 128);

			// Two cascades in a 2 x 2 block of 256 texels at (512, 0) of a 2048 target.
			shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
			R_ShadowMapResetProjectedLightState(state);
			state.valid = true;
			state.cascadeCount = 2;
			state.atlasGrid = 2;
			state.tileSize = 256;
			const float rect1[4] = {0.5f, 0.0f, 1.0f, 0.5f};
			std::memcpy(state.projectedAtlasRect[1], rect1, sizeof(rect1));
			kaImage depth("_receiverTestDepth");
			depth.opts.width = depth.opts.height = 2048;
			kaRenderTexture target(nullptr, &depth);
			kaRenderTexture *savedTarget = g_shadowMapRenderTexture;
			g_shadowMapRenderTexture = &target;
			g_shadowMapActiveSlotOriginX = 512;
			g_shadowMapActiveSlotOriginY = 0;
			RB_GLSLShadowMap_CreateDrawInteractions(nullptr);
			g_shadowMapRenderTexture = savedTarget;
			g_shadowMapActiveSlotOriginX = 0;
			EXPECT_LE(UniformValue(g_shadowMapProgram, SMR_SHADOW_CASCADE_BLEND), 0.5f);
			EXPECT_FLOAT_EQ(UniformValue(g_shadowMapProgram, SMR_SHADOW_TEXEL_SIZE), 1.0f / 2048.0f);
			const GLint rects = g_shadowMapProgram.uniforms[SMR_SHADOW_ATLAS_RECT];
			ASSERT_GE(rects, 0);
			float got[4] = {};
			glGetUniformfvARB(GLhandleARB(g_shadowMapProgram.program), rects + 1, got);
			EXPECT_FLOAT_EQ(got[0], (0.5f * 512.0f + 512.0f) / 2048.0f);
			EXPECT_FLOAT_EQ(got[1], 0.0f);
			EXPECT_FLOAT_EQ(got[2], 1024.0f / 2048.0f);
			EXPECT_FLOAT_EQ(got[3], 256.0f / 2048.0f);
			EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		}

		// A box caster in the light's cube, then the floor under it as the one receiver.
		casterSurface_t box, floor;
		const float lo[3] = {2.0f, -0.5f, 1.0f}, hi[3] = {4.0f, 2.5f, 3.5f};
		Box(box, lo, hi);
		TiledFloor(floor, 8, 2);
		ReceiverVertexes(floor);
		box.Finish();
		floor.Finish();
		floor.surf.surfMaterial = &floorMaterial;
		floor.surf.registers = registers.data();
		floor.surf.clipRect.right = floor.surf.clipRect.top = SIZE - 1;

		for (const bool compare : {true, false}) {
			SCOPED_TRACE(compare ? "depth cube with compare" : "colour cube");
			cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", compare);
			cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", true);
			ASSERT_TRUE(RB_PointShadowMapLoadProgram()) << common.WarningLines();
			// The view's state before the passes: two-sided, as the box's faces are wound either way,
			// and the vertex array on, as the back end keeps it.
			backEnd.faceCulling = CULL_UNKNOWN;
			GL_Cull(CULL_TWO_SIDED);
			glEnableClientState(GL_VERTEX_ARRAY);
			ASSERT_TRUE(RB_RenderPointShadowMap(&box.surf, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY,
			                                    nullptr))
			    << common.WarningLines();
			ASSERT_NE(g_pointShadowMapDepthImage, nullptr);
			if (!compare) {
				ASSERT_NE(g_pointShadowMapColorImage, nullptr) << "without compare the colour cube is sampled";
			}

			displaytest::OffscreenTarget target;
			ASSERT_TRUE(target.Begin(SIZE, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT));
			glMatrixMode(GL_PROJECTION);
			glLoadIdentity();
			glOrtho(-8.0, 8.0, -8.0, 8.0, -30.0, 30.0);
			glMatrixMode(GL_MODELVIEW);
			glLoadIdentity();
			backEnd.currentSpace = nullptr;
			backEnd.forceGlState = 1;
			backEnd.depthFunc = 0;
			const int draws = g_pointShadowMapInteractionDrawCount;
			EXPECT_TRUE(RB_GLSLPointShadowMap_CreateDrawInteractions(&floor.surf)) << common.WarningLines();
			EXPECT_EQ(g_pointShadowMapInteractionDrawCount, draws + 1);
			ExpectRestoredState();

			// Unit 5 still holds the cube the pass sampled, set up for its kind of lookup.
			glActiveTexture(GL_TEXTURE5);
			GLint bound = 0, mode = -1, minFilter = -1;
			glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
			glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_COMPARE_MODE, &mode);
			glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, &minFilter);
			glActiveTexture(GL_TEXTURE0);
			const kaImage *sampled = compare ? g_pointShadowMapDepthImage : g_pointShadowMapColorImage;
			EXPECT_EQ(bound, sampled->texnum);
			EXPECT_EQ(mode, compare ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
			if (compare) {
				EXPECT_EQ(minFilter, GL_LINEAR);
			}

			std::vector<uint8_t> pixels(size_t(SIZE) * SIZE * 4);
			glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
			target.End();
			// Behind the box from the light, and well away from it.
			const double shadowed = FloorRed(pixels, 4.5f, 3.5f);
			const double lit = FloorRed(pixels, -3.0f, -3.0f);
			const double litNearBox = FloorRed(pixels, 1.0f, -4.0f);
			EXPECT_GT(lit, 60.0);
			EXPECT_GT(litNearBox, 60.0);
			EXPECT_LT(shadowed, 8.0);
			EXPECT_EQ(common.WarningLines().find("GLSL"), std::string::npos) << common.WarningLines();
		}

		// Nothing between the light and the floor (the box above the light): the receiver's light is
		// the ARB interaction's, within one step a channel.
		{
			SCOPED_TRACE("unshadowed, against the ARB interaction");
			ASSERT_TRUE(R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, 1));
			ASSERT_TRUE(R_IsARBProgramValid(GL_FRAGMENT_PROGRAM_ARB, 11));
			casterSurface_t above;
			const float aboveLo[3] = {2.0f, -0.5f, 8.0f}, aboveHi[3] = {4.0f, 2.5f, 9.0f};
			Box(above, aboveLo, aboveHi);
			above.Finish();
			backEnd.faceCulling = CULL_UNKNOWN;
			GL_Cull(CULL_TWO_SIDED);
			glEnableClientState(GL_VERTEX_ARRAY);
			ASSERT_TRUE(RB_RenderPointShadowMap(&above.surf, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY,
			                                    nullptr));
			const auto draw = [&](bool glsl) {
				displaytest::OffscreenTarget target;
				EXPECT_TRUE(target.Begin(SIZE, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT));
				glMatrixMode(GL_PROJECTION);
				glLoadIdentity();
				glOrtho(-8.0, 8.0, -8.0, 8.0, -30.0, 30.0);
				glMatrixMode(GL_MODELVIEW);
				glLoadIdentity();
				backEnd.currentSpace = nullptr;
				backEnd.forceGlState = 1;
				if (glsl) {
					EXPECT_TRUE(RB_GLSLPointShadowMap_CreateDrawInteractions(&floor.surf));
				} else {
					RB_ARB2_CreateDrawInteractions(&floor.surf);
				}
				std::vector<uint8_t> pixels(size_t(SIZE) * SIZE * 4);
				glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
				target.End();
				return pixels;
			};
			const std::vector<uint8_t> glsl = draw(true), arb = draw(false);
			int worst = 0, lit = 0, saturated = 0;
			for (size_t i = 0; i < glsl.size(); i++) {
				if (i % 4 == 3) {
					continue;
				}
				worst = std::max(worst, std::abs(int(glsl[i]) - int(arb[i])));
				lit += arb[i] > 40 ? 1 : 0;
				saturated += arb[i] == 255 ? 1 : 0;
			}
			EXPECT_LE(worst, 1);
			EXPECT_GT(lit, SIZE * SIZE * 2);
			EXPECT_LT(saturated, SIZE * SIZE / 4);
			EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		}

		// A projected light 10 units above the floor looking down (s and t over q across |x|, |y|
		// below the height, the depth row 0.25 at the light and 0.75 at the floor), a box under it:
		// the floor beneath the box is dark, around it lit, by hardware compare and by the raw depth.
		// The floor casting into the map too changes nothing: the caster and the receiver put it at
		// the same depth, so it does not shadow itself.
		viewLight_s projected = light;
		projected.isPoint = false;
		projected.globalOrigin = kaVec3(0.0f, 0.0f, 10.0f);
		projected.projectionPlanes[0] = kaPlane(0.5f, 0.0f, -0.5f, 5.0f);
		projected.projectionPlanes[1] = kaPlane(0.0f, 0.5f, -0.5f, 5.0f);
		projected.projectionPlanes[2] = kaPlane(0.0f, 0.0f, -1.0f, 10.0f);
		projected.projectionPlanes[3] = kaPlane(0.0f, 0.0f, -0.05f, 0.75f);
		backEnd.vLight = &projected;
		casterSurface_t block;
		const float blockLo[3] = {-2.0f, -1.5f, 3.0f}, blockHi[3] = {2.5f, 3.0f, 5.5f};
		Box(block, blockLo, blockHi);
		block.Finish();
		cvarSystem->SetCVarInteger("r_shadowMapSize", 256);
		ASSERT_TRUE(RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource))
		    << common.WarningLines();
		for (const int filterMode : {0, 2}) {
			std::vector<uint8_t> floorNotCasting;
			for (const bool floorCasts : {false, true}) {
				SCOPED_TRACE(filterMode == 0 ? "projected, hardware compare" : "projected, raw depth");
				SCOPED_TRACE(floorCasts ? "the floor casts too" : "the box alone casts");
				cvarSystem->SetCVarInteger("r_shadowMapFilterMode", filterMode);
				ASSERT_EQ(RB_ShadowMapDepthCompareEnabled(), filterMode == 0);
				ASSERT_TRUE(RB_ShadowMapLoadProgram()) << common.WarningLines();
				backEnd.faceCulling = CULL_UNKNOWN;
				GL_Cull(CULL_TWO_SIDED);
				glEnableClientState(GL_VERTEX_ARRAY);
				ASSERT_TRUE(RB_RenderShadowMap(&block.surf, floorCasts ? &floor.surf : nullptr, nullptr, nullptr,
				                               SHADOW_MAP_RENDER_STATIC_ONLY, nullptr))
				    << common.WarningLines();
				ASSERT_TRUE(g_projectedShadowMapState.valid);

				displaytest::OffscreenTarget target;
				ASSERT_TRUE(target.Begin(SIZE, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT));
				glMatrixMode(GL_PROJECTION);
				glLoadIdentity();
				glOrtho(-8.0, 8.0, -8.0, 8.0, -30.0, 30.0);
				glMatrixMode(GL_MODELVIEW);
				glLoadIdentity();
				backEnd.currentSpace = nullptr;
				backEnd.forceGlState = 1;
				const int draws = g_shadowMapInteractionDrawCount;
				EXPECT_TRUE(RB_GLSLShadowMap_CreateDrawInteractions(&floor.surf)) << common.WarningLines();
				EXPECT_EQ(g_shadowMapInteractionDrawCount, draws + 1);
				ExpectRestoredState();
				std::vector<uint8_t> pixels(size_t(SIZE) * SIZE * 4);
				glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
				target.End();
				EXPECT_LT(FloorRed(pixels, 1.0f, 1.0f), 8.0);
				EXPECT_GT(FloorRed(pixels, -6.0f, -6.0f), 60.0);
				EXPECT_GT(FloorRed(pixels, 6.5f, -5.0f), 60.0);
				EXPECT_EQ(common.WarningLines().find("GLSL"), std::string::npos) << common.WarningLines();
				if (!floorCasts) {
					floorNotCasting = pixels;
					continue;
				}
				int worst = 0;
				for (size_t i = 0; i < pixels.size(); i++) {
					worst = std::max(worst, std::abs(int(pixels[i]) - int(floorNotCasting[i])));
				}
				EXPECT_LE(worst, 2);
			}
		}

		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		lightMaterial.base = nullptr;
		lightMaterial.FreeData();
		floorMaterial.FreeData();
		RB_ShutdownShadowMapResources();
		RB_ShadowMapFreeProgram();
		RB_PointShadowMapFreeProgram();
		tr.ProcessPendingRenderTextureDeletes();
	}
	registry.Shutdown();
	globalImages = savedImages;
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace

TEST(GLSLShadowReceiversDisplayChild, Run) {
	if (std::getenv(receiversScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shadow receiver display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ReceiversScenario(common.fake);
}

TEST(DeviceBringUp, ShadowMappedReceiversDrawTheLitFloorAroundTheBoxShadowAndRestoreTheState) {
	displaytest::RunChildTest(receiversScenario, "receivers", "GLSLShadowReceiversDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
