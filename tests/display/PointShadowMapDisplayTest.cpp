// The point shadow cube on the real context (Mesa's llvmpipe): a box caster, placed by its entity's
// model matrix, over a floor around a point light, drawn by the demo's point caster program into
// the scratch cube. Every face reads back as tests/fixtures/classic/shadowmaps/shadow_depth.py
// rasterises the same triangles through the six face views, within 2 depth steps at interior
// texels, whether the faces are drawn in one layered pass or one at a time; the colour cube holds
// the same depth, packed into RGBA8 or as a half float; a compose copies a cache slot's cube of the
// box and draws the floor over it, leaving the slot as it was; the pass leaves the view's state
// behind.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/PointShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char pointScenario[] = "VELMOR_POINT_SHADOW_MAP_SCENARIO";
const int FACE = 128; // the smallest face edge the ensure allows
const size_t TEXELS = size_t(FACE) * FACE;

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::Quad;

// The oracle's case: the light, and each surface's triangles under its entity's model rows.
void WriteCase(const std::string &path, const kaVec3 &origin, float farDistance,
               const std::vector<const casterSurface_t *> &surfaces) {
	std::ofstream out(path);
	out.precision(9);
	out << "point " << FACE << "\norigin " << origin.x << " " << origin.y << " " << origin.z << "\nfar "
	    << farDistance << "\nclamp 1\ndepth distance\n";
	for (const casterSurface_t *s : surfaces) {
		const float *m = s->entity.modelMat;
		out << "model";
		for (int row = 0; row < 3; row++) {
			out << " " << m[row] << " " << m[4 + row] << " " << m[8 + row] << " " << m[12 + row];
		}
		out << "\n";
		for (size_t i = 0; i + 2 < s->verts.size(); i += 3) {
			out << "tri";
			for (size_t k = 0; k < 3; k++) {
				const kaVec3 &v = s->verts[i + k].xyz;
				out << " " << v.x << " " << v.y << " " << v.z;
			}
			out << "\n";
		}
	}
}

struct referenceFace_t {
	std::vector<uint32_t> steps;
	std::vector<uint8_t> flags;
};

// Runs the oracle over the case and reads its six faces.
bool Reference(const std::string &dir, const char *name, const kaVec3 &origin, float farDistance,
               const std::vector<const casterSurface_t *> &surfaces, std::vector<referenceFace_t> &faces) {
	const std::string casePath = dir + "/" + name + ".txt", outPath = dir + "/" + name + ".smd";
	WriteCase(casePath, origin, farDistance, surfaces);
	const CommandResult oracle =
	    RunCommand("/usr/bin/python3 " +
	               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/shadow_depth.py") + " render " +
	               ShellQuote(casePath) + " " + ShellQuote(outPath) + " 2>&1");
	EXPECT_EQ(oracle.status, 0) << oracle.out;
	std::ifstream in(outPath, std::ios::binary);
	char magic[4] = {};
	int32_t header[3] = {};
	in.read(magic, 4);
	in.read(reinterpret_cast<char *>(header), sizeof(header));
	if (!in || std::memcmp(magic, "SMD1", 4) != 0 || header[0] != 6 || header[1] != FACE || header[2] != FACE) {
		return false;
	}
	faces.assign(6, {});
	std::vector<float> depth(TEXELS);
	for (referenceFace_t &face : faces) {
		face.steps.resize(TEXELS);
		face.flags.resize(TEXELS);
		in.read(reinterpret_cast<char *>(depth.data()), std::streamsize(TEXELS * 4));
		in.read(reinterpret_cast<char *>(face.steps.data()), std::streamsize(TEXELS * 4));
		in.read(reinterpret_cast<char *>(face.flags.data()), std::streamsize(TEXELS));
	}
	return bool(in);
}

// One face of a cube image, as floats (depth) or as four floats a texel (colour).
std::vector<float> ReadFace(const kaImage *image, int face, GLenum format, int channels) {
	std::vector<float> texels(TEXELS * size_t(channels));
	// A unit the back end does not track, so its cache of bindings stays true.
	glActiveTexture(GL_TEXTURE7);
	glBindTexture(GL_TEXTURE_CUBE_MAP, GLuint(image->texnum));
	glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, format, GL_FLOAT, texels.data());
	glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	glActiveTexture(GL_TEXTURE0);
	return texels;
}

// Neither the texel nor any of its eight neighbours is covered.
bool Uncovered(const referenceFace_t &face, size_t i) {
	const int x = int(i % FACE), y = int(i / FACE);
	for (int dy = -1; dy <= 1; dy++) {
		for (int dx = -1; dx <= 1; dx++) {
			const int nx = x + dx, ny = y + dy;
			if (nx >= 0 && ny >= 0 && nx < FACE && ny < FACE && (face.flags[size_t(ny * FACE + nx)] & 1) != 0) {
				return false;
			}
		}
	}
	return true;
}

double Steps(float depth) {
	return std::floor(double(depth) * 16777215.0 + 0.5);
}

struct cubeCounts_t {
	int interior = 0; // texels compared
	int onBox = 0;    // of them, nearer than the floor alone
};

// Every face of the cube against the reference: interior texels within 2 depth steps, texels far
// from any caster at the clear's depth, and the colour cube, when there is one, holding the same
// depth.
cubeCounts_t ExpectCubeMatches(const kaImage *depthImage, const kaImage *color, bool highPrecision,
                               const std::vector<referenceFace_t> &reference,
                               const std::vector<referenceFace_t> &floorReference) {
	cubeCounts_t counts;
	int wrong = 0, wrongColor = 0;
	for (int face = 0; face < 6; face++) {
		const std::vector<float> depth = ReadFace(depthImage, face, GL_DEPTH_COMPONENT, 1);
		const std::vector<float> rgba = color != nullptr ? ReadFace(color, face, GL_RGBA, 4) : std::vector<float>();
		const referenceFace_t &want = reference[size_t(face)];
		for (size_t i = 0; i < TEXELS; i++) {
			if ((want.flags[i] & 1) == 0) {
				// Nothing covers it or its neighbours: the clear's far depth, whatever the edge rules.
				if (Uncovered(want, i) && depth[i] != 1.0f && wrong++ < 5) {
					ADD_FAILURE() << "face " << face << " texel " << i % FACE << "," << i / FACE
					              << ": depth " << depth[i] << " where nothing is";
				}
				continue;
			}
			if ((want.flags[i] & 2) == 0) {
				continue;
			}
			counts.interior++;
			counts.onBox += want.steps[i] + 1000 < floorReference[size_t(face)].steps[i] ? 1 : 0;
			if (std::fabs(Steps(depth[i]) - double(want.steps[i])) > 2.0 && wrong++ < 5) {
				ADD_FAILURE() << "face " << face << " texel " << i % FACE << "," << i / FACE << ": depth "
				              << depth[i] << ", reference steps " << want.steps[i];
			}
			if (color == nullptr) {
				continue;
			}
			const float *texel = &rgba[i * 4];
			// Half floats keep 11 bits; the packed bytes a 1/255 part each.
			const double stored =
			    highPrecision ? texel[0] : texel[0] + texel[1] / 255.0 + texel[2] / 65025.0 + texel[3] / 16581375.0;
			const double tolerance = highPrecision ? depth[i] / 1024.0 : 1.0 / 65025.0;
			if (std::fabs(stored - depth[i]) > tolerance && wrongColor++ < 5) {
				ADD_FAILURE() << "face " << face << " texel " << i % FACE << "," << i / FACE << ": colour "
				              << stored << ", depth " << depth[i];
			}
		}
	}
	EXPECT_EQ(wrong, 0);
	EXPECT_EQ(wrongColor, 0);
	return counts;
}

// The view's state before a pass: two-sided (the casters are drawn under its culling), blending
// on, the window's viewport, and the arrays the back end's GL state keeps on.
void EnterView() {
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_Cull(CULL_TWO_SIDED);
	glEnable(GL_BLEND);
	glViewport(0, 0, 64, 48);
	glEnableClientState(GL_VERTEX_ARRAY);
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

// The view's state behind the pass: its viewport and projection from the view, no program, the
// window bound.
void ExpectViewState() {
	GLint viewport[4] = {}, program = -1, framebuffer = -1;
	glGetIntegerv(GL_VIEWPORT, viewport);
	EXPECT_EQ(viewport[2], 64);
	EXPECT_EQ(viewport[3], 64);
	float projection[16] = {};
	glGetFloatv(GL_PROJECTION_MATRIX, projection);
	for (int i = 0; i < 16; i++) {
		EXPECT_EQ(projection[i], backEnd.viewDef->projectionMat[i]) << "projection element " << i;
	}
	glGetIntegerv(GL_CURRENT_PROGRAM, &program);
	EXPECT_EQ(program, 0);
	glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
	EXPECT_EQ(framebuffer, 0);
	EXPECT_TRUE(glIsEnabled(GL_BLEND));
	EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
	EXPECT_FALSE(glIsEnabled(GL_DEPTH_CLAMP));
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

void PointScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_point_caster", "shadow_point_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	cvarSystem->SetCVarInteger("r_shadowMapPointSize", FACE);
	// The oracle rasterises without the casters' depth offset.
	cvarSystem->SetCVarString("r_shadowMapPolygonFactor", "0");
	cvarSystem->SetCVarString("r_shadowMapPolygonOffset", "0");
	cvarSystem->SetCVarString("r_shadowMapCasterCulling", "0"); // both faces, as the oracle's nearest surface
	ASSERT_TRUE(RB_ShadowMapDepthClampAvailable()) << "the oracle's case says clamp 1";

	{
		// The light 6 units above the floor, the box beside and below it; no definition, so the
		// far distance is its radius's length, padded. The radius keeps every caster within a
		// third of it: above half the far distance a float's last bit is a whole depth step, and
		// the shader's few roundings would pass the 2 steps compared.
		viewLight_s light;
		light.globalOrigin = kaVec3(1.0f, -2.0f, 6.0f);
		light.radius = kaVec3(100.0f, 100.0f, 100.0f);
		viewDef_s view;
		view.viewportRect.right = view.viewportRect.top = 63;
		view.clipRect.right = view.clipRect.top = 63;
		// A projection of the view's own, which the light loop goes on drawing with after the cube.
		const float projection[16] = {1.5f, 0, 0, 0, 0, 2.0f, 0, 0, 0, 0, -1.0f, -1.0f, 0, 0, -6.0f, 0};
		std::memcpy(view.projectionMat, projection, sizeof(projection));
		backEnd.viewDef = &view;
		backEnd.vLight = &light;
		backEnd.currentRenderTargets[0] = nullptr;
		const float farDistance = R_ShadowMapPointFarDistance(&light);

		casterSurface_t box, floor;
		TurnedPointBox(box);
		TiledFloor(floor, 40, 5);
		box.Finish();
		floor.Finish();

		ScopedTempDir dir("point-shadow-map");
		std::vector<referenceFace_t> reference, floorReference, boxReference;
		ASSERT_TRUE(Reference(dir.Path(), "box over floor", light.globalOrigin, farDistance, {&box, &floor}, reference));
		ASSERT_TRUE(Reference(dir.Path(), "floor", light.globalOrigin, farDistance, {&floor}, floorReference));
		ASSERT_TRUE(Reference(dir.Path(), "box", light.globalOrigin, farDistance, {&box}, boxReference));

		const struct {
			const char *what;
			bool layered, highPrecision, depthOnly;
			shadowMapRenderMode_t mode;
		} cases[] = {
		    {"layered, packed colour", true, false, false, SHADOW_MAP_RENDER_FULL},
		    {"one face at a time, packed colour", false, false, false, SHADOW_MAP_RENDER_FULL},
		    {"layered, half float colour", true, true, false, SHADOW_MAP_RENDER_STATIC_ONLY},
		    {"one face at a time, depth only", false, false, true, SHADOW_MAP_RENDER_STATIC_ONLY},
		};
		for (const auto &c : cases) {
			SCOPED_TRACE(c.what);
			cvarSystem->SetCVarBool("r_shadowMapPointLayered", c.layered);
			cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", c.highPrecision);
			cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", c.depthOnly);
			cvarSystem->SetCVarBool("r_shadowMapPointDepthCompare", true);
			EnterView();
			common.Clear();
			// The full mode draws the floor as a moving caster (chain c), the static one with the box.
			const bool full = c.mode == SHADOW_MAP_RENDER_FULL;
			box.surf.nextInChain = full ? nullptr : &floor.surf;
			ASSERT_TRUE(RB_RenderPointShadowMap(&box.surf, nullptr, full ? &floor.surf : nullptr, nullptr, c.mode,
			                                    nullptr))
			    << common.WarningLines();
			EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
			EXPECT_EQ(g_pointShadowCasterProgram.layered, c.layered);
			EXPECT_EQ(common.WarningLines(), "");

			ExpectViewState();

			ASSERT_EQ(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
			ASSERT_NE(g_pointShadowMapDepthImage, nullptr);
			EXPECT_EQ(g_pointShadowMapRenderTexture->GetWidth(), FACE);
			const kaImage *color = g_pointShadowMapColorImage;
			EXPECT_EQ(color == nullptr, c.depthOnly);

			const cubeCounts_t counts = ExpectCubeMatches(g_pointShadowMapDepthImage, color, c.highPrecision, reference,
			                                              floorReference);
			// Five faces see the floor, the box shows in some, and both are compared.
			EXPECT_GT(counts.interior, int(TEXELS) * 2);
			EXPECT_GT(counts.onBox, 200);
		}

		// A compose: the box alone into a cache slot, then the slot's cube copied into the scratch
		// cube (all faces at once when layered, a blit a face otherwise) under the floor.
		for (const bool layered : {true, false}) {
			SCOPED_TRACE(layered ? "compose, layered" : "compose, one face at a time");
			cvarSystem->SetCVarBool("r_shadowMapPointLayered", layered);
			cvarSystem->SetCVarBool("r_shadowMapPointHighPrecision", false);
			cvarSystem->SetCVarBool("r_shadowMapPointDepthOnly", false);
			cvarSystem->SetCVarBool("r_shadowMapPointCompose", true);
			pointShadowMapCacheEntry_t *slot = &g_pointShadowMapCache[0];
			g_activePointShadowMapCache = slot;
			box.surf.nextInChain = nullptr;
			EnterView();
			ASSERT_TRUE(RB_RenderPointShadowMap(&box.surf, nullptr, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY,
			                                    nullptr))
			    << common.WarningLines();
			ASSERT_EQ(g_pointShadowMapRenderTexture, slot->renderTexture);
			ASSERT_NE(slot->colorImage, nullptr);
			slot->inUse = true;
			slot->faceSize = FACE;
			slot->highPrecision = false;
			slot->colorIdentity = slot->colorImage->storageGeneration;
			slot->depthIdentity = slot->depthImage->storageGeneration;

			g_activePointShadowMapCache = nullptr;
			EnterView();
			const int composed = g_shadowMapStats.passesComposed;
			ASSERT_TRUE(RB_RenderPointShadowMap(nullptr, nullptr, &floor.surf, nullptr, SHADOW_MAP_RENDER_COMPOSE, slot))
			    << common.WarningLines();
			EXPECT_EQ(g_shadowMapStats.passesComposed, composed + 1);
			EXPECT_EQ(g_pointShadowCasterProgram.layered, layered);
			ExpectViewState();
			ASSERT_EQ(g_pointShadowMapRenderTexture, g_pointShadowMapScratchRenderTexture);
			const cubeCounts_t counts = ExpectCubeMatches(g_pointShadowMapDepthImage, g_pointShadowMapColorImage,
			                                              false, reference, floorReference);
			EXPECT_GT(counts.interior, int(TEXELS) * 2);
			EXPECT_GT(counts.onBox, 200);
			// The slot keeps the box alone.
			const cubeCounts_t kept =
			    ExpectCubeMatches(slot->depthImage, slot->colorImage, false, boxReference, floorReference);
			EXPECT_GT(kept.onBox, 200);
			slot->inUse = false;
		}
		EXPECT_EQ(common.WarningLines(), "");

		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
	}
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(PointShadowMapDisplayChild, Run) {
	if (std::getenv(pointScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the point shadow-map display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	PointScenario(common.fake);
}

TEST(DeviceBringUp, APointShadowCubeOfABoxOverAFloorMatchesTheReferenceDepthLayeredAndPerFace) {
	displaytest::RunChildTest(pointScenario, "point", "PointShadowMapDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
