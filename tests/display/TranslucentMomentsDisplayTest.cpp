// Translucent shadow moments on the real context (Mesa's llvmpipe), with r_shadowMapTranslucentMoments
// on: a blended glass pane of alpha 0.5 over a floor under a light looking straight down adds its
// moments to the three moment images as tests/fixtures/classic/shadowmaps/shadow_depth.py sums
// them, within the half-float step, at interior texels; a surface without material and one whose
// material has no stage that throws a translucent shadow are reported and skipped; with the least
// alpha at 1 the glass throws nothing.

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
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapGLSLPrograms.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/CasterRulesMaterial.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/NamedTestDecl.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Name of the environment variable that lets the child test at the end run; where it is unset that
// test skips itself, so an ordinary run of the test binary brings up no device there.
const char momentsScenario[] = "VELMOR_TRANSLUCENT_MOMENTS_SCENARIO";
// Edge of the shadow map in texels. The cvar, the header check, the readback and the reference
// comparison all use it, so they change together.
const int MOM_TILE = 128;

using displaytest::casterSurface_t;

// The moment images of the oracle's single face and its flags.
bool MomReadMomentFile(const std::string &path, std::vector<float> &moments, std::vector<uint8_t> &flags) {
	// Layout read here: four magic bytes, three int32 values that must be 1, 128 and 128, then 3 *
	// 128 * 128 * 4 = 196608 floats, then 16384 flag bytes, one for each texel.
	std::ifstream in(path, std::ios::binary);
	char magic[4] = {};
	int32_t header[3] = {};
	in.read(magic, 4);
	in.read(reinterpret_cast<char *>(header), sizeof(header));
	if (!in || std::memcmp(magic, "SMM1", 4) != 0 || header[0] != 1 || header[1] != MOM_TILE ||
	    header[2] != MOM_TILE) {
		return false;
	}
	moments.resize(size_t(3 * MOM_TILE * MOM_TILE * 4));
	flags.resize(size_t(MOM_TILE * MOM_TILE));
	in.read(reinterpret_cast<char *>(moments.data()), std::streamsize(moments.size() * 4));
	in.read(reinterpret_cast<char *>(flags.data()), std::streamsize(flags.size()));
	// A short read sets the stream's fail bit, so a truncated file gives false even though both
	// vectors already have their full size.
	return bool(in);
}

// Runs the pass twice over one small scene, first with the glass throwing and then with it held
// back, and reads the moment images after each. The triangles and clip planes of the first pass go
// to the Python reference, so both sides work from the same projection.
void MomentsScenario(FakeCommon &common) {
	FakeFileSystem fs;
	displaytest::AddShadowMapSources(fs, "shadow_proj_caster", "shadow_interaction");
	// The real shader sources are read from the source tree, so the test compiles the shaders as
	// they stand there and not a copy of its own.
	for (const char *extension : {".vs", ".fs"}) {
		const std::string path = std::string("glprogs/shadow_proj_translucent_caster") + extension;
		fs.AddFile(path.c_str(), ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + path));
	}
	// The global is pointed at a local object, so it has to be put back before this function ends.
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(g_shadowMapCasterProgram, rb_shadowMapCasterProgramSource))
	    << common.WarningLines();
	cvarSystem->SetCVarInteger("r_shadowMapSize", MOM_TILE);
	cvarSystem->SetCVarBool("r_shadowMapTranslucentMoments", true);
	cvarSystem->SetCVarInteger("r_shadowMapReport", 2);
	cvarSystem->SetCVarInteger("r_shadowMapReportInterval", 1);
	// The limits the moments need, as bring-up measured them.
	EXPECT_EQ(glConfig.maxTextureUnits, 16);
	EXPECT_EQ(glConfig.maxTextureImageUnits, 32);
	EXPECT_EQ(glConfig.maxDrawBuffers, 8);
	EXPECT_EQ(glConfig.maxColorAttachments, 8);
	ASSERT_TRUE(RB_TranslucentShadowMomentsSupported());
	{
		// These objects live in a block of their own that closes before tr.ShutdownOpenGL, so the
		// local images and materials are destroyed while the context still exists.
		viewLight_s light;
		viewDef_s view;
		displaytest::DownwardLightAndSmallView(light, view);

		// Plain white texels (4 * 4 of 4 bytes) multiply by one, which leaves the stage's colour
		// registers as the sole source of tint and alpha.
		std::vector<uint8_t> white(4 * 4 * 4, 255);
		kaImage whiteImage("textures/test/white");
		whiteImage.GenerateImage(white.data(), 4, 4, TF_LINEAR, TR_REPEAT, TD_DEFAULT);
		ASSERT_TRUE(whiteImage.IsLoaded());

		// Glass tinted (1, 0.5, 0.25) at alpha 0.5, alpha blended: it absorbs its colour times its
		// alpha, over its own coverage, its alpha again.
		CasterRulesMaterial glassMaterial(COVERAGE_TRANSLUCENT);
		shaderStage_t &pane = glassMaterial.AddStage(false);
		pane.texture.image = &whiteImage;
		pane.drawStateBits = 0x65;
		const float tint[4] = {1.0f, 0.5f, 0.25f, 0.5f};
		for (int i = 0; i < 4; i++) {
			// The colour is held as indexes of constant registers, not as values. The surface
			// therefore also needs the material's expressionRegisters, which are set further down.
			pane.colorRegisters[i] = glassMaterial.Constant(tint[i]);
		}
		// A translucent material whose only stage is opaque: nothing of it throws a translucent shadow.
		CasterRulesMaterial opaqueStage(COVERAGE_TRANSLUCENT);
		opaqueStage.AddStage(false).texture.image = &whiteImage;
		// These names are what the report prints after surf=. Both are destroyed before the
		// materials that point at them, which is why the base pointers are cleared at the end.
		NamedTestDecl glassName("textures/test/glass", DECL_MATERIAL), opaqueName("textures/test/opaque", DECL_MATERIAL);
		glassMaterial.material.base = &glassName;
		opaqueStage.material.base = &opaqueName;

		casterSurface_t glass, bare, stageless, floor;
		// The three casters share one 8 by 8 quad at height 5. The reference is given the glass
		// alone, so if either of the others were drawn too, its moments would land on the same
		// texels and the comparison would fail.
		const float g[4][3] = {{-4, -4, 5}, {4, -4, 5}, {4, 4, 5}, {-4, 4, 5}};
		for (casterSurface_t *s : {&glass, &bare, &stageless}) {
			displaytest::Quad(*s, g[0], g[1], g[2], g[3]);
		}
		displaytest::TiledFloor(floor, 30, 10);
		for (casterSurface_t *s : {&glass, &bare, &stageless, &floor}) {
			s->Finish();
		}
		// The bare surface is left without a material on purpose; it has to turn up in the report
		// as translucent-missing-shader with a null name.
		glass.surf.surfMaterial = &glassMaterial.material;
		glass.surf.registers = glassMaterial.material.expressionRegisters;
		stageless.surf.surfMaterial = &opaqueStage.material;
		stageless.surf.registers = opaqueStage.material.expressionRegisters;
		// Chain order is glass, bare, stageless, and the light is given the head. The glass comes
		// first, so the two later surfaces must be skipped without harming what it has already
		// added.
		glass.surf.nextInChain = &bare.surf;
		bare.surf.nextInChain = &stageless.surf;
		// The floor receives the light and casts; the glass throws its translucent shadow.
		kaMaterial plain;
		const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
		floor.surf.surfMaterial = &plain;
		floor.surf.registers = ones;
		kaRenderLightLocal definition;
		light.def = &definition;
		light.staticGlobalCasters = &floor.surf;
		light.staticCasterCount = 1;
		light.globalInteractions = &floor.surf;
		light.translucentGlobalCasters = &glass.surf;

		glEnableClientState(GL_VERTEX_ARRAY);
		// Each of the two passes gets a new frame number, zeroed statistics and the report flag
		// set again before it runs.
		backEnd.frameCount++;
		RB_ShadowMapStatsReset();
		g_shadowMapReportThisFrame = true; // what the per-view reset decides once an interval
		RB_ShadowMapRunPass(&light, SHADOW_MAP_PASS_GLOBAL, false, light.staticGlobalCasters, nullptr, nullptr, nullptr,
		                    nullptr, nullptr, light.globalInteractions, true);
		EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
		ASSERT_TRUE(RB_ProjectedTranslucentShadowEnabled()) << common.WarningLines() << common.Output();

		// The three moment images, red, green and blue.
		const auto readMoments = [] {
			// ASSERT macros need a function that returns void, so in this lambda a failure is
			// noted with EXPECT and an empty vector is returned, which the callers then assert on.
			std::vector<float> images(size_t(3 * MOM_TILE * MOM_TILE * 4));
			for (int c = 0; c < 3; c++) {
				EXPECT_NE(g_translucentShadowMomentImages[c], nullptr);
				if (g_translucentShadowMomentImages[c] == nullptr) {
					return std::vector<float>();
				}
				glBindTexture(GL_TEXTURE_2D, GLuint(g_translucentShadowMomentImages[c]->texnum));
				GLint width = 0, height = 0;
				glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
				glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
				EXPECT_EQ(width, MOM_TILE);
				EXPECT_EQ(height, MOM_TILE);
				// glGetTexImage writes the whole level whatever the size of the destination, so a
				// larger image would run past the vector; the size is settled before the read.
				if (width != MOM_TILE || height != MOM_TILE) {
					return std::vector<float>();
				}
				// Image c starts at c * 128 * 128 * 4 floats, so image 1 starts at 65536. The
				// reference file has the same order.
				glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, images.data() + size_t(c) * MOM_TILE * MOM_TILE * 4);
			}
			glBindTexture(GL_TEXTURE_2D, 0);
			return images;
		};
		const std::vector<float> got = readMoments();
		ASSERT_FALSE(got.empty());

		ScopedTempDir dir("translucent-moments");
		// The space in the file name means the paths must be quoted for the shell, as the command
		// below does.
		const std::string casePath = dir.Path() + "/glass case.txt", outPath = dir.Path() + "/glass.smm";
		{
			// The stream sits in its own block so that the file is flushed and closed before
			// Python opens it.
			std::ofstream out(casePath);
			// Nine significant digits are enough for a float to come back from text with the same
			// bits.
			out.precision(9);
			out << "projected " << MOM_TILE << " " << MOM_TILE << "\nplanes";
			for (int p = 0; p < 4; p++) {
				for (int i = 0; i < 4; i++) {
					// The planes are taken from the state the pass has just left, so the reference
					// must run after the first pass and before the second.
					out << " " << g_projectedShadowMapState.projectedClipPlanes[0][p][i];
				}
			}
			// Absorption is tint times alpha, times alpha again for coverage: 1 * 0.5 * 0.5 = 0.25
			// for red, 0.125 for green and 0.0625 for blue.
			out << "\ncull back\ntranslucent " << tint[0] * tint[3] * tint[3] << " " << tint[1] * tint[3] * tint[3]
			    << " " << tint[2] * tint[3] * tint[3] << "\n";
			// The vertices are read three at a time without the index list: six vertices make two
			// triangles, and a remainder of fewer than three would be left out.
			for (size_t i = 0; i + 2 < glass.verts.size(); i += 3) {
				out << "tri";
				for (size_t k = 0; k < 3; k++) {
					const kaVec3 &v = glass.verts[i + k].xyz;
					out << " " << v.x << " " << v.y << " " << v.z;
				}
				out << "\n";
			}
		}
		// Standard error is joined to the output so that a Python traceback shows up in the
		// failure message.
		const CommandResult oracle =
		    RunCommand("/usr/bin/python3 " +
		               ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/shadowmaps/shadow_depth.py") +
		               " moments " + ShellQuote(casePath) + " " + ShellQuote(outPath) + " 2>&1");
		ASSERT_EQ(oracle.status, 0) << oracle.out;
		std::vector<float> want;
		std::vector<uint8_t> flags;
		ASSERT_TRUE(MomReadMomentFile(outPath, want, flags));
		int covered = 0, cleared = 0, wrong = 0;
		for (size_t texel = 0; texel < flags.size(); texel++) {
			// Flag 1 marks a covered texel and flag 2 is needed as well for it to be compared. A
			// value of 1 is skipped, 3 counts as covered, and 0 counts as cleared and is compared
			// too.
			if ((flags[texel] & 2) == 0 && (flags[texel] & 1) != 0) {
				continue;
			}
			((flags[texel] & 1) != 0 ? covered : cleared)++;
			for (size_t c = 0; c < 3; c++) {
				for (size_t k = 0; k < 4; k++) {
					// Order is image, texel, moment. Texel 5 of image 2, moment 1, is (2 * 16384 +
					// 5) * 4 + 1 = 131093.
					const size_t i = (c * flags.size() + texel) * 4 + k;
					// Half floats: a relative step of 2^-11, and the rounding of the blend's sums.
					if (std::fabs(got[i] - want[i]) > 1e-3f + 2e-3f * std::fabs(want[i]) && wrong++ < 5) {
						// The tolerance is 0.0015 for a reference of 0.25 and 0.001 for 0. The
						// counter goes up for each mismatch, but the messages stop after five so
						// that a broken pass doesn't flood the log.
						ADD_FAILURE() << "texel " << texel % MOM_TILE << "," << texel / MOM_TILE << " image " << c
						              << " moment " << k << ": " << got[i] << ", reference " << want[i];
					}
				}
			}
		}
		EXPECT_EQ(wrong, 0);
		// These two minimums keep the comparison from passing on an empty or wholly covered image;
		// there are 16384 texels in all.
		EXPECT_GT(covered, 1000);
		EXPECT_GT(cleared, 1000);
		const std::string out = common.Output();
		EXPECT_NE(out.find("SM caster-skip light='<null>' type=projected surf='<null>' "
		                   "reason=translucent-missing-shader verts=6 indexes=6\n"),
		          std::string::npos)
		    << out;
		EXPECT_NE(out.find("SM caster-skip light='<null>' type=projected surf='textures/test/opaque' "
		                   "reason=no-translucent-shadow-stage verts=6 indexes=6\n"),
		          std::string::npos)
		    << out;

		// With the least alpha at 1 the glass (0.5 of coverage times 0.5 of opacity) throws nothing:
		// the images are cleared and stay so.
		cvarSystem->SetCVarFloat("r_shadowMapTranslucentMinAlpha", 1.0f);
		backEnd.frameCount++;
		RB_ShadowMapStatsReset();
		g_shadowMapReportThisFrame = true;
		RB_ShadowMapRunPass(&light, SHADOW_MAP_PASS_GLOBAL, false, light.staticGlobalCasters, nullptr, nullptr, nullptr,
		                    nullptr, nullptr, light.globalInteractions, true);
		// The cvar is put back before the checks, since a failing ASSERT leaves the function at
		// once.
		cvarSystem->SetCVarString("r_shadowMapTranslucentMinAlpha", "0.02");
		const std::vector<float> none = readMoments();
		ASSERT_FALSE(none.empty());
		// No tolerance here: the images must hold exact zeros, because nothing may be blended over
		// the clear.
		EXPECT_EQ(none, std::vector<float>(none.size(), 0.0f));
		EXPECT_NE(common.Output().find("surf='textures/test/glass' reason=no-translucent-shadow-stage"),
		          std::string::npos);

		// The light is declared before the surfaces and its definition, so it outlives them; the
		// pointers are cleared before their targets go.
		light.translucentGlobalCasters = nullptr;
		light.def = nullptr;
		glassMaterial.material.base = nullptr;
		opaqueStage.material.base = nullptr;
		g_shadowMapReportThisFrame = false;
		// backEnd outlasts this block, so it must not keep pointers to the local view and light.
		backEnd.viewDef = nullptr;
		backEnd.vLight = nullptr;
		// The resources are given up first, then the pending render texture deletes are carried
		// out, while there is still a context to delete them in.
		RB_ShutdownShadowMapResources();
		tr.ProcessPendingRenderTextureDeletes();
		whiteImage.PurgeImage();
	}
	cvarSystem->SetCVarBool("r_shadowMapTranslucentMoments", false);
	cvarSystem->SetCVarInteger("r_shadowMapReport", 0);
	cvarSystem->SetCVarInteger("r_shadowMapReportInterval", 0);
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	// The device is released after the context is shut down, and the file system comes back last,
	// so the shutdown still runs with the fake one.
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace

// Does the real work in the child process. Just the presence of the variable is tested, so its
// value doesn't matter here.
TEST(TranslucentMomentsDisplayChild, Run) {
	if (std::getenv(momentsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the translucent moments display tests";
	}
	// The fake common is made before the console systems and so is destroyed after them.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	MomentsScenario(common.fake);
}

// A separate process keeps the context, the cvars and the swapped globals away from the other
// tests in the binary.
TEST(DeviceBringUp, AGlassPaneAddsItsMomentsToTheTranslucentMomentImages) {
	displaytest::RunChildTest(momentsScenario, "moments", "TranslucentMomentsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
