// The projected shadow map on the real context (Mesa's llvmpipe): a box caster over a floor under a
// light looking straight down, drawn by the demo's caster program into a depth target, reads back
// as tests/fixtures/classic/shadowmaps/shadow_depth.py rasterises the same triangles through the
// same clip planes, within 2 depth steps at interior texels; the pass leaves the view's viewport,
// program and colour writes behind it. A static light's whole-light cascade, drawn in one view and
// kept in the atlas, is copied back into the next view's tile texel for texel.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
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

const char projectedScenario[] = "VELMOR_PROJECTED_SHADOW_MAP_SCENARIO";
const int TILE = 128;

using displaytest::Box;
using displaytest::casterSurface_t;
using displaytest::Quad;

void WriteCase(const std::string &path, const shadowMapProjectedLightState_s &state,
               const std::vector<const casterSurface_t *> &surfaces) {
	std::ofstream out(path);
	out.precision(9);
	out << "projected " << TILE << " " << TILE << "\nplanes";
	for (int p = 0; p < 4; p++) {
		for (int i = 0; i < 4; i++) {
			out << " " << state.projectedClipPlanes[0][p][i];
		}
	}
	out << "\ndepth fragment\n";
	for (const casterSurface_t *s : surfaces) {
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

// The oracle's 24-bit steps and flags of the single face.
bool ReadDepthFile(const std::string &path, std::vector<uint32_t> &steps, std::vector<uint8_t> &flags) {
	std::ifstream in(path, std::ios::binary);
	char magic[4] = {};
	int32_t header[3] = {};
	in.read(magic, 4);
	in.read(reinterpret_cast<char *>(header), sizeof(header));
	if (!in || std::memcmp(magic, "SMD1", 4) != 0 || header[0] != 1 || header[1] != TILE || header[2] != TILE) {
		return false;
	}
	std::vector<float> depth(size_t(TILE * TILE));
	steps.resize(depth.size());
	flags.resize(depth.size());
	in.read(reinterpret_cast<char *>(depth.data()), std::streamsize(depth.size() * 4));
	in.read(reinterpret_cast<char *>(steps.data()), std::streamsize(steps.size() * 4));
	in.read(reinterpret_cast<char *>(flags.data()), std::streamsize(flags.size()));
	return bool(in);
}

void ProjectedScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource))
	    << common.WarningLines();
	cvarSystem->SetCVarInteger("r_shadowMapSize", TILE);
	// Both faces of every caster, so the map holds the nearest surface the reference rasterises; the
	// default culling keeps an open caster's far faces (the client's grate test shows that choice).
	const std::string savedCulling = cvarSystem->GetCVarString("r_shadowMapCasterCulling");
	cvarSystem->SetCVarInteger("r_shadowMapCasterCulling", 0);

	{
		viewLight_s light;
		viewDef_s view;
		displaytest::DownwardLightAndSmallView(light, view);

		casterSurface_t box, floor;
		const float lo[3] = {-2.0f, -1.5f, 3.0f}, hi[3] = {2.5f, 3.0f, 5.5f};
		Box(box, lo, hi);
		const float f[4][3] = {{-30, -30, 0}, {30, -30, 0}, {30, 30, 0}, {-30, 30, 0}};
		Quad(floor, f[0], f[1], f[2], f[3]);
		box.Finish();
		floor.Finish();

		glEnableClientState(GL_VERTEX_ARRAY);
		ASSERT_TRUE(RB_RenderShadowMap(&box.surf, &floor.surf, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY, nullptr))
		    << common.WarningLines();
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

		// The view's state behind the pass.
		GLint viewport[4] = {}, program = -1;
		glGetIntegerv(GL_VIEWPORT, viewport);
		EXPECT_EQ(viewport[2], 64);
		EXPECT_EQ(viewport[3], 64);
		glGetIntegerv(GL_CURRENT_PROGRAM, &program);
		EXPECT_EQ(program, 0);
		GLboolean colorMask[4] = {};
		glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
		EXPECT_TRUE(colorMask[0] && colorMask[3]);

		// The pass drew into the target the ensure chose: the scratch one, the size of one tile.
		ASSERT_NE(g_shadowMapRenderTexture, nullptr);
		ASSERT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
		EXPECT_EQ(g_shadowMapRenderTexture->GetWidth(), TILE);
		ASSERT_TRUE(g_shadowMapRenderTexture->MakeCurrent());
		std::vector<float> got(size_t(TILE * TILE));
		glReadPixels(0, 0, TILE, TILE, GL_DEPTH_COMPONENT, GL_FLOAT, got.data());
		kaRenderTexture::BindNull();

		ScopedTempDir dir("projected-shadow-map");
		const std::string casePath = dir.Path() + "/box over floor.txt", outPath = dir.Path() + "/depth.smd";
		WriteCase(casePath, g_projectedShadowMapState, {&box, &floor});
		const CommandResult oracle =
		    RunCommand("/usr/bin/python3 " +
		               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/shadow_depth.py") +
		               " render " + ShellQuote(casePath) + " " + ShellQuote(outPath) + " 2>&1");
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		std::vector<uint32_t> steps;
		std::vector<uint8_t> flags;
		ASSERT_TRUE(ReadDepthFile(outPath, steps, flags));
		int interior = 0, onBox = 0, wrong = 0;
		for (size_t i = 0; i < got.size(); i++) {
			if ((flags[i] & 2) == 0) {
				continue;
			}
			interior++;
			const double have = std::floor(double(got[i]) * 16777215.0 + 0.5);
			onBox += steps[i] < uint32_t(0.9 * 16777215.0) ? 1 : 0;
			if (std::fabs(have - double(steps[i])) > 2.0 && wrong++ < 5) {
				ADD_FAILURE() << "texel " << i % TILE << "," << i / TILE << ": depth " << got[i] << ", reference steps "
				              << steps[i];
			}
		}
		EXPECT_EQ(wrong, 0);
		// Both the box top and the floor around it are compared.
		EXPECT_GT(interior, TILE * TILE / 2);
		EXPECT_GT(onBox, 100);
		EXPECT_LT(onBox, interior - 100);

		// Whatever face the casters culled, the view's own cull type is in force behind the pass.
		cvarSystem->SetCVarInteger("r_shadowMapCasterCulling", 3);
		for (const int viewCull : {int(CULL_FRONT), int(CULL_BACK)}) {
			GL_Cull(viewCull);
			ASSERT_TRUE(
			    RB_RenderShadowMap(&box.surf, &floor.surf, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY, nullptr));
			GLint mode = 0;
			glGetIntegerv(GL_CULL_FACE_MODE, &mode);
			EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
			EXPECT_EQ(mode, viewCull == CULL_FRONT ? GL_FRONT : GL_BACK) << viewCull;
		}
		cvarSystem->SetCVarInteger("r_shadowMapCasterCulling", 0);

		// Four cascades of one tile each, two a side: the last, the whole light, is kept.
		kaRenderLightLocal definition;
		definition.index = 3;
		light.def = &definition;
		light.staticCasterCount = 2;
		// An ordinary projected light with four cascades on.
		std::vector<std::pair<std::string, std::string>> savedCascadeCvars;
		for (const char *name : {"r_shadowMapCSM", "r_shadowMapProjectedCSM", "r_shadowMapCascadeCount"}) {
			savedCascadeCvars.emplace_back(name, cvarSystem->GetCVarString(name));
		}
		cvarSystem->SetCVarBool("r_shadowMapCSM", true);
		cvarSystem->SetCVarBool("r_shadowMapProjectedCSM", true);
		cvarSystem->SetCVarInteger("r_shadowMapCascadeCount", 4);
		g_shadowMapWholeLightPassKind = SHADOW_MAP_PASS_GLOBAL;
		const auto readFarTile = [] {
			std::vector<float> tile(size_t(TILE * TILE));
			EXPECT_TRUE(g_shadowMapRenderTexture->MakeCurrent());
			glReadPixels(TILE, TILE, TILE, TILE, GL_DEPTH_COMPONENT, GL_FLOAT, tile.data());
			kaRenderTexture::BindNull();
			return tile;
		};
		backEnd.frameCount = 50;
		ASSERT_TRUE(RB_RenderShadowMap(&box.surf, &floor.surf, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY, nullptr))
		    << common.WarningLines();
		EXPECT_EQ(g_shadowMapStats.farCascadeStores, 1);
		ASSERT_EQ(g_shadowMapRenderTexture, g_shadowMapScratchRenderTexture);
		EXPECT_EQ(g_shadowMapRenderTexture->GetWidth(), 2 * TILE);
		const std::vector<float> drawn = readFarTile();
		// The tile as the single map above drew it (same planes, same casters), though the view now
		// culls back faces.
		int differ = 0;
		double worst = 0.0;
		for (size_t i = 0; i < got.size(); i++) {
			const double d = std::fabs(double(drawn[i]) - got[i]) * 16777215.0;
			differ += d > 2.0 ? 1 : 0;
			worst = std::max(worst, d);
		}
		EXPECT_EQ(differ, 0) << worst;
		// Wipe the scratch, so only a copy can bring the far tile back.
		ASSERT_TRUE(g_shadowMapRenderTexture->MakeCurrent());
		glDisable(GL_SCISSOR_TEST);
		glDepthMask(GL_TRUE);
		glClearDepth(1.0);
		glClear(GL_DEPTH_BUFFER_BIT);
		kaRenderTexture::BindNull();
		backEnd.frameCount = 51;
		g_shadowMapStats = {};
		ASSERT_TRUE(RB_RenderShadowMap(&box.surf, &floor.surf, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY, nullptr))
		    << common.WarningLines();
		EXPECT_EQ(g_shadowMapStats.farCascadeReuses, 1);
		EXPECT_EQ(g_shadowMapStats.farCascadeStores, 0);
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		const std::vector<float> copied = readFarTile();
		EXPECT_EQ(copied, drawn);
		for (const auto &saved : savedCascadeCvars) {
			cvarSystem->SetCVarString(saved.first.c_str(), saved.second.c_str());
		}
		g_shadowMapWholeLightPassKind = -1;
		light.def = nullptr;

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
	cvarSystem->SetCVarString("r_shadowMapCasterCulling", savedCulling.c_str());
}

} // namespace

TEST(ProjectedShadowMapDisplayChild, Run) {
	if (std::getenv(projectedScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the projected shadow-map display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ProjectedScenario(common.fake);
}

TEST(DeviceBringUp, AProjectedShadowMapOfABoxOverAFloorMatchesTheReferenceDepth) {
	displaytest::RunChildTest(projectedScenario, "projected", "ProjectedShadowMapDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
