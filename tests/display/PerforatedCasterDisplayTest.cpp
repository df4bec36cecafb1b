// Perforated casters on the real context (Mesa's llvmpipe): a grate, an alpha checkerboard of
// 8-texel squares tested at 0.5, over a floor under a light looking straight down, drawn by the
// demo's caster program, reads back as tests/fixtures/classic/shadowmaps/shadow_depth.py's
// alpha-tested rasterisation within 2 depth steps away from the squares' edges, with the fixed
// and the hashed threshold; a grate whose alpha stage has alpha 0 leaves only the floor.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/ShadowCasterScene.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ProjectedShadowMap.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/CasterRulesMaterial.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Draws an alpha-tested checkerboard quad and a floor into a projected shadow map, reads the depth
// back and compares it texel by texel with a map that a Python script rasterises from the same
// triangles. The work runs in a child test that skips itself unless this environment variable is
// set, and the test at the end of the file launches it. For each case the map is drawn first, then
// the case file is written with the clip planes found in the global shadow state, and only then
// does the script run. The two maps share one size and row order, so a single index addresses the
// same texel in both.
const char perforatedScenario[] = "VELMOR_PERFORATED_CASTER_SCENARIO";
const int PERF_TILE = 128;
const int PERF_TEXTURE = 32;
// In texels, so the 32-texel texture holds 4 by 4 squares; on the grate, 8 units wide, each square
// is 2 units across.
const int PERF_SQUARE = 8;

using displaytest::casterSurface_t;

// The grate's quad at height z with texture coordinates 0..1 across it, both ways round, so that
// whichever face the caster culling keeps draws the same texels.
void PerfGrate(casterSurface_t &s, float half, float z) {
	const float p[4][3] = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
	const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	// Four triangles, the last two being the first two wound the other way. Corners are repeated
	// rather than shared, so the indexes simply count up from 0 to 11 and the case writer can walk
	// the vertices in threes.
	for (int k : {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}) {
		kaDrawVert v = {};
		v.xyz = kaVec3(p[k][0], p[k][1], p[k][2]);
		v.st = kaVec2(st[k][0], st[k][1]);
		s.verts.push_back(v);
		s.indexes.push_back(glIndex_t(s.indexes.size()));
	}
}

void PerfWriteCase(const std::string &path, const shadowMapProjectedLightState_s &state, const casterSurface_t &grate,
                   const casterSurface_t &floor, const std::string &alphaLines) {
	std::ofstream out(path);
	// Nine significant digits are enough to bring every float back exactly, so the script starts
	// from the same values the pass used.
	out.precision(9);
	out << "projected " << PERF_TILE << " " << PERF_TILE << "\nplanes";
	// Only the first cascade's four planes are written, 16 numbers in all.
	for (int p = 0; p < 4; p++) {
		for (int i = 0; i < 4; i++) {
			out << " " << state.projectedClipPlanes[0][p][i];
		}
	}
	out << "\ndepth fragment\ntexture grate " << PERF_TEXTURE << " " << PERF_TEXTURE << " linear checker "
	    << PERF_SQUARE << " 1 0\n"
	    << alphaLines;
	// Adding to i instead of subtracting from the unsigned size keeps an empty surface from
	// wrapping round to a huge bound.
	for (size_t i = 0; i + 2 < grate.verts.size(); i += 3) {
		out << "ttri";
		for (size_t k = 0; k < 3; k++) {
			const kaDrawVert &v = grate.verts[i + k];
			out << " " << v.xyz.x << " " << v.xyz.y << " " << v.xyz.z << " " << v.st.x << " " << v.st.y;
		}
		out << "\n";
	}
	// Ends the grate's alpha test before the floor, whose triangles carry no texture coordinates.
	out << "alpha none\n";
	for (size_t i = 0; i + 2 < floor.verts.size(); i += 3) {
		out << "tri";
		for (size_t k = 0; k < 3; k++) {
			const kaVec3 &v = floor.verts[i + k].xyz;
			out << " " << v.x << " " << v.y << " " << v.z;
		}
		out << "\n";
	}
}

// Expects a 16-byte header (magic, then 1, width and height), followed by whole arrays of float
// depths, 32-bit steps and flag bytes. For 128 by 128 texels that makes 16 + 16384 * 9 = 147472
// bytes.
bool PerfReadDepthFile(const std::string &path, std::vector<float> &depth, std::vector<uint32_t> &steps,
                       std::vector<uint8_t> &flags) {
	std::ifstream in(path, std::ios::binary);
	char magic[4] = {};
	int32_t header[3] = {};
	in.read(magic, 4);
	in.read(reinterpret_cast<char *>(header), sizeof(header));
	if (!in || std::memcmp(magic, "SMD1", 4) != 0 || header[0] != 1 || header[1] != PERF_TILE ||
	    header[2] != PERF_TILE) {
		return false;
	}
	depth.resize(size_t(PERF_TILE * PERF_TILE));
	steps.resize(depth.size());
	flags.resize(depth.size());
	in.read(reinterpret_cast<char *>(depth.data()), std::streamsize(depth.size() * 4));
	in.read(reinterpret_cast<char *>(steps.data()), std::streamsize(steps.size() * 4));
	in.read(reinterpret_cast<char *>(flags.data()), std::streamsize(flags.size()));
	// A file that ends early leaves the stream failed, so a partly filled array is reported as
	// false.
	return bool(in);
}

void PerforatedScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource))
	    << common.WarningLines();
	// The map must have the reference's size, because texels are compared one to one without any
	// scaling.
	cvarSystem->SetCVarInteger("r_shadowMapSize", PERF_TILE);
	const std::string savedHash = cvarSystem->GetCVarString("r_shadowMapHashedAlpha");
	{
		// The light of the projected map's test: 10 units above the floor looking down.
		viewLight_s light;
		viewDef_s view;
		displaytest::DownwardLightAndSmallView(light, view);

		// The grate's alpha: 255 on the squares whose indexes sum to an even number.
		std::vector<uint8_t> pixels(size_t(PERF_TEXTURE * PERF_TEXTURE * 4), 255);
		for (int y = 0; y < PERF_TEXTURE; y++) {
			for (int x = 0; x < PERF_TEXTURE; x++) {
				// Only the alpha byte changes. Texel (8,0) is in square (1,0), sum 1, and gets 0;
				// texel (8,8) is in square (1,1), sum 2, and stays 255.
				pixels[size_t(4 * (y * PERF_TEXTURE + x) + 3)] =
				    ((x / PERF_SQUARE + y / PERF_SQUARE) % 2) == 0 ? 255 : 0;
			}
		}
		kaImage grateImage("textures/test/grate");
		grateImage.GenerateImage(pixels.data(), PERF_TEXTURE, PERF_TEXTURE, TF_LINEAR, TR_REPEAT, TD_DEFAULT);
		ASSERT_TRUE(grateImage.IsLoaded());

		CasterRulesMaterial material(COVERAGE_PERFORATED);
		shaderStage_t &stage = material.AddStage(true);
		stage.texture.image = &grateImage;
		// The stage holds register indexes, not values; the values are in the material's
		// expression registers, which the grate's surface is given below.
		stage.alphaTestRegister = material.Constant(0.5f);
		const int alphaZero = material.Constant(0.0f);

		casterSurface_t grate, floor;
		PerfGrate(grate, 4.0f, 5.0f);
		displaytest::TiledFloor(floor, 30, 10);
		grate.Finish();
		floor.Finish();
		grate.surf.surfMaterial = &material.material;
		grate.surf.registers = material.material.expressionRegisters;

		const struct {
			const char *what;
			bool hashed;
			bool alphaZero;
			const char *oracle;
		} cases[] = {
		    {"the fixed threshold", false, false, "alpha grate 0.5 greater 1\n"},
		    {"the hashed threshold", true, false, "hash 1\nalpha grate 0.5 greater 1\n"},
		    {"an alpha stage of alpha 0", false, true, "alpha grate 0.5 greater 0\n"},
		};
		ScopedTempDir dir("perforated-caster");
		glEnableClientState(GL_VERTEX_ARRAY);
		for (const auto &c : cases) {
			SCOPED_TRACE(c.what);
			cvarSystem->SetCVarBool("r_shadowMapHashedAlpha", c.hashed);
			// Switching the index of the alpha register is enough to change the case. With alpha 0
			// the product with the texture never exceeds 0.5, so every grate texel should be
			// rejected.
			stage.colorRegisters[3] = c.alphaZero ? alphaZero : material.one;
			ASSERT_TRUE(RB_RenderShadowMap(&grate.surf, &floor.surf, nullptr, nullptr, SHADOW_MAP_RENDER_STATIC_ONLY,
			                               nullptr))
			    << common.WarningLines();
			EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
			ASSERT_NE(g_shadowMapRenderTexture, nullptr);
			// glReadPixels reads from the bound framebuffer, so the map has to be current until
			// the read is done.
			ASSERT_TRUE(g_shadowMapRenderTexture->MakeCurrent());
			std::vector<float> got(size_t(PERF_TILE * PERF_TILE));
			glReadPixels(0, 0, PERF_TILE, PERF_TILE, GL_DEPTH_COMPONENT, GL_FLOAT, got.data());
			kaRenderTexture::BindNull();

			const std::string casePath = dir.Path() + "/grate case.txt", outPath = dir.Path() + "/grate.smd";
			PerfWriteCase(casePath, g_projectedShadowMapState, grate, floor, c.oracle);
			const CommandResult oracle =
			    RunCommand("/usr/bin/python3 " +
			               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/shadow_depth.py") +
			               " render " + ShellQuote(casePath) + " " + ShellQuote(outPath) + " 2>&1");
			// The output path is the same for every case, so a failed run must stop here or the
			// previous case's file could be read as this one's.
			ASSERT_EQ(oracle.status, 0) << oracle.out;
			std::vector<float> depth;
			std::vector<uint32_t> steps;
			std::vector<uint8_t> flags;
			ASSERT_TRUE(PerfReadDepthFile(outPath, depth, steps, flags));
			// The grate lies at half the light's depth, the floor at 1: count both kinds of
			// compared texel so that neither a plain grate nor a missing one can pass.
			int onGrate = 0, throughHoles = 0, wrong = 0;
			for (size_t i = 0; i < got.size(); i++) {
				// Bit 2 marks the texels fit for comparison; the rest, such as those at the
				// squares' edges, may differ between rasterisers.
				if ((flags[i] & 2) == 0) {
					continue;
				}
				// 0.9 separates the two expected depths, about 0.5 for the grate and 1 for the
				// floor.
				const bool grateTexel = depth[i] < 0.9f;
				onGrate += grateTexel ? 1 : 0;
				// Counts floor texels only in columns and rows 35 to 93, around the map's centre
				// at 64, so that floor far out to the sides does not pass for holes.
				throughHoles += !grateTexel && std::fabs(double(i % PERF_TILE) - PERF_TILE / 2.0) < 30.0 &&
				                        std::fabs(double(i / PERF_TILE) - PERF_TILE / 2.0) < 30.0
				                    ? 1
				                    : 0;
				// Rounds to the nearest of the 2^24 - 1 steps of a 24-bit depth: 0.5 gives
				// 8388608. Doubles are needed because a float has no bits left for the added half
				// at this size.
				const double have = std::floor(double(got[i]) * 16777215.0 + 0.5);
				// The increment comes after the comparison, so every mismatch is counted but only
				// the first five are printed.
				if (std::fabs(have - double(steps[i])) > 2.0 && wrong++ < 5) {
					ADD_FAILURE() << "texel " << i % PERF_TILE << "," << i / PERF_TILE << ": depth " << got[i]
					              << ", reference steps " << steps[i];
				}
			}
			EXPECT_EQ(wrong, 0);
			if (c.alphaZero) {
				EXPECT_EQ(onGrate, 0);
			} else {
				EXPECT_GT(onGrate, 1000);
				EXPECT_GT(throughHoles, 1000);
			}
		}
		grate.surf.surfMaterial = nullptr;
		// The view and the light are locals of this block while the back end is global, so its
		// pointers are cleared before they go out of scope.
		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		// The maps, the queued texture deletes and the grate's image are all released while the
		// context still exists, ahead of the shutdown below.
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		grateImage.PurgeImage();
	}
	cvarSystem->SetCVarString("r_shadowMapHashedAlpha", savedHash.c_str());
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

TEST(PerforatedCasterDisplayChild, Run) {
	if (std::getenv(perforatedScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the perforated caster display tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	PerforatedScenario(common.fake);
}

TEST(DeviceBringUp, AGrateCastsTheShadowOfItsOpaqueTexelsOnly) {
	// The last argument must match the suite and test name of the child above, or nothing would be
	// selected to run.
	displaytest::RunChildTest(perforatedScenario, "perforated", "PerforatedCasterDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
