// Soft particles on the real context (Mesa's llvmpipe): a white particle quad facing the eye in
// front of a wall that slants away through it fades towards the wall; the row of window pixels
// equals tests/fixtures/draw/soft_particle_reference.py (a NumPy model of the demo's
// soft_particle.fs) fed the wall's depths. The fade distance is clamped to [1, 512], an additive
// particle fades its colour the same way, and with r_softParticles 0 the particle is hard-edged.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace softparticle {

// Draws a slanted black wall with fixed-function GL, lets the back end's shader passes draw a
// white quad through it, and checks one row of 64 pixels. In a soft round the wall is drawn, its
// depths are read, the quad is drawn and the reds are read; the depths also go to a Python model
// that returns the expected row. The last round switches the fade off and compares with a plain
// depth test instead. backEnd.viewDef points into the current scene, so the scene has to stay
// alive and in place while it is drawn. A child process runs all of it on its own context.
const char spdScenario[] = "VELMOR_SOFT_PARTICLE_SCENARIO";
const int SPD_W = 64, SPD_H = 48, SPD_ROW = 24;
const float SPD_NEAR = 1.0f, SPD_FAR = 100.0f, SPD_PARTICLE_Z = -20.0f;

std::string SpdDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// Holds pointers to its own members, such as list to surf and view.entities to world, so it must
// not be copied or moved. Building one needs globalImages to be initialised, because the stage
// takes the white image.
struct spdScene_t : quadTriangles_t {
	kaMaterial material;
	float registers[2] = {1.0f, 0.0f};
	drawSurf_s surf{};
	drawSurf_s *list[1] = {&surf};
	viewEntity_s world{};
	viewDef_s view{};

	explicit spdScene_t(int blend) {
		material.coverage = COVERAGE_TRANSLUCENT;
		material.sort = 5.0f;
		material.cullType = CULL_TWO_SIDED;
		shaderStage_t &stage = MaterialBuilder(material).AddStage(globalImages->whiteImage);
		stage.drawStateBits = blend;
		// At z = -20 this projection shows x and y from -20 to 20, so the 80 by 60 quad covers the
		// whole window and none of its edges crosses the tested row.
		const float corners[4][2] = {{-40, -30}, {40, -30}, {40, 30}, {-40, 30}};
		for (int i = 0; i < 4; i++) {
			verts[i].xyz.Set(corners[i][0], corners[i][1], SPD_PARTICLE_Z);
			verts[i].color[0] = verts[i].color[1] = verts[i].color[2] = verts[i].color[3] = 255;
		}
		tri.modeFlag = 1;
		Wire(surf, &world, &material, registers);
		surf.surfFlags = drawSurf_s::DSF_EFFECT;
		// A symmetric perspective, column-major.
		float *p = view.projectionMat;
		// With near 1 and far 100, p[10] = -101 / 99 = -1.0202 and p[14] = -200 / 99 = -2.0202.
		// The 1s in p[0] and p[5] give a 90 degree view both ways: a point is on the window's edge
		// when |x| or |y| equals |z|.
		p[0] = 1.0f;
		p[5] = 1.0f;
		p[10] = -(SPD_FAR + SPD_NEAR) / (SPD_FAR - SPD_NEAR);
		p[11] = -1.0f;
		p[14] = -2.0f * SPD_FAR * SPD_NEAR / (SPD_FAR - SPD_NEAR);
		view.viewportRect.right = SPD_W - 1;
		view.viewportRect.top = SPD_H - 1;
		view.clipRect = view.viewportRect;
		surf.clipRect = view.clipRect;
		view.entities = &world;
	}
	~spdScene_t() { material.FreeData(); }
};

// Black, depth-writing: z from -10 at the left edge to -30 at the right, crossing the particle.
void SpdDrawWall(const spdScene_t &s) {
	glViewport(0, 0, SPD_W, SPD_H);
	glDisable(GL_SCISSOR_TEST);
	// glClear honours the write masks, so they are opened first. A mask left closed by the
	// previous round would keep that round's depths or colours.
	glDepthMask(GL_TRUE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearColor(0, 0, 0, 0);
	glClearDepth(1.0);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(s.view.projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LEQUAL);
	glDisable(GL_BLEND);
	glDisable(GL_CULL_FACE);
	for (int unit = 0; unit < 2; unit++) {
		glActiveTexture(GLenum(GL_TEXTURE0 + unit));
		glDisable(GL_TEXTURE_2D);
	}
	glActiveTexture(GL_TEXTURE0);
	glColor4f(0, 0, 0, 1);
	glBegin(GL_QUADS);
	// The side edges lie on the view's borders: x / |z| is -10 / 10 = -1 and 30 / 30 = 1. At
	// horizontal NDC n the wall is at |z| = 15 / (1 - n / 2), which reaches the particle's 20 at n
	// = 0.5, window x 48. So columns 0 to 47 see the wall in front of the particle and columns 48
	// to 63 see it behind.
	glVertex3f(-10, -30, -10);
	glVertex3f(30, -30, -30);
	glVertex3f(30, 30, -30);
	glVertex3f(-10, 30, -10);
	glEnd();
	glFinish();
	// The back end keeps blending on and chooses the factors per state word.
	glEnable(GL_BLEND);
	// The raw GL calls above went past the back end's state tracking, so the tracking is cleared
	// before the back end draws.
	GL_ClearStateDelta();
	// The texture units as the back end tracks them.
	for (int unit = 0; unit < 2; unit++) {
		GL_SelectTexture(unit);
		globalImages->BindNull();
	}
	GL_SelectTexture(0);
}

// Called after the wall and before the particle, so the values are the wall's alone. They are
// window depths from 0 to 1, not distances.
std::vector<float> SpdRowDepths() {
	std::vector<float> depth(SPD_W);
	glReadPixels(0, SPD_ROW, SPD_W, 1, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	return depth;
}

// One channel is enough, since white over black gives equal red, green and blue.
std::vector<int> SpdRowReds() {
	std::vector<unsigned char> rgba(SPD_W * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, SPD_ROW, SPD_W, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
	std::vector<int> reds(SPD_W);
	for (int x = 0; x < SPD_W; x++) {
		reds[x] = rgba[4 * x];
	}
	return reds;
}

// The script's arguments are positional: p[10], p[14], the fade distance, 1 or 0 for additive, the
// particle's window depth, then one wall depth per column. It answers with one integer per column.
std::vector<int> SpdModel(const spdScene_t &s, float fade, bool additive, const std::vector<float> &depths) {
	const float *p = s.view.projectionMat;
	// For z = -20 this is (20.404 - 2.020) / 20 = 0.9192, which maps to a window depth of 0.9596.
	const double ndc = (p[10] * SPD_PARTICLE_Z + p[14]) / -SPD_PARTICLE_Z;
	std::ostringstream command;
	// Nine significant digits carry a float through text without loss.
	command.precision(9);
	command << "/usr/bin/python3 " << ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/soft_particle_reference.py")
	        << " " << p[10] << " " << p[14] << " " << fade << " " << (additive ? 1 : 0) << " " << ndc * 0.5 + 0.5;
	for (float d : depths) {
		command << " " << d;
	}
	const CommandResult run = RunCommand(command.str());
	EXPECT_EQ(run.status, 0) << run.out;
	std::istringstream in(run.out);
	std::vector<int> expected;
	for (int v; in >> v;) {
		expected.push_back(v);
	}
	// Non-fatal here; the caller asserts the size again before it indexes the row.
	EXPECT_EQ(expected.size(), static_cast<size_t>(SPD_W)) << run.out;
	return expected;
}

void SpdScenario() {
	FakeFileSystem fs;
	for (const char *name : {"soft_particle.vs", "soft_particle.fs"}) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), SpdDemoText(name));
	}
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Comes before the first spdScene_t, which uses the white image.
	globalImages->Init();
	RB_SetDefaultGLState();
	ASSERT_TRUE(glConfig.hasGlsl);

	const int blend = GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA, add = GLS_SRC_ONE | GLS_DST_ONE;
	struct row_t {
		const char *name;
		int blend;
		float setting;  // r_softParticleFadeDistance
		float modelled; // the distance the model fades over
		bool soft;
	};
	const row_t rows[] = {
	    {"blended", blend, 4.0f, 4.0f, true},
	    {"additive", add, 4.0f, 4.0f, true},
	    {"fade distance 0 acts as 1", blend, 0.0f, 1.0f, true},
	    {"fade distance 1000 acts as 512", blend, 1000.0f, 512.0f, true},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		spdScene_t s(row.blend);
		r_softParticleFadeDistance.SetFloat(row.setting);
		r_softParticles.SetBool(true);
		// The scene dies at the end of the round, so the pointer is set anew each time and cleared
		// after the last one.
		backEnd.viewDef = &s.view;
		// These two live in the global backEnd and would otherwise carry over from the round
		// before.
		backEnd.currentDepthCopied = 0;
		backEnd.currentRenderCopied = 0;
		SpdDrawWall(s);
		const std::vector<float> depths = SpdRowDepths();
		RB_STD_DrawShaderPasses(s.list, 1, nullptr);
		glFinish();
		const std::vector<int> reds = SpdRowReds();
		const std::vector<int> expected = SpdModel(s, row.modelled, row.blend == add, depths);
		ASSERT_EQ(expected.size(), reds.size());
		int faded = 0;
		for (int x = 0; x < SPD_W; x++) {
			EXPECT_NEAR(reds[x], expected[x], 3) << "x " << x;
			// A column counts as faded when the model is more than the tolerance of 3 levels away
			// from both black and white.
			faded += expected[x] > 3 && expected[x] < 252;
		}
		// The row crosses the fade itself, not only its two ends.
		if (row.modelled < 100.0f) {
			// The row for 512 is exempt: the wall is at most 10 units behind the particle, a small
			// part of that distance.
			EXPECT_GT(faded, 0);
		}
	}
	{
		// Hard-edged: full white wherever the wall lies behind, black where it is in front.
		spdScene_t s(blend);
		r_softParticleFadeDistance.SetFloat(4.0f);
		r_softParticles.SetBool(false);
		backEnd.viewDef = &s.view;
		backEnd.currentDepthCopied = 0;
		SpdDrawWall(s);
		const std::vector<float> depths = SpdRowDepths();
		RB_STD_DrawShaderPasses(s.list, 1, nullptr);
		glFinish();
		const std::vector<int> reds = SpdRowReds();
		const float *p = s.view.projectionMat;
		const double particle = ((p[10] * SPD_PARTICLE_Z + p[14]) / -SPD_PARTICLE_Z) * 0.5 + 0.5;
		int white = 0;
		for (int x = 0; x < SPD_W; x++) {
			// Where the depths nearly meet, the test may go either way, so the column is left out.
			// Around z = -20 a depth difference of 1e-4 is about 0.04 units.
			if (std::fabs(depths[x] - particle) < 1e-4) {
				continue;
			}
			EXPECT_EQ(reds[x], depths[x] > particle ? 255 : 0) << "x " << x;
			white += reds[x] == 255;
		}
		// Without a white column the loop above would also pass with the wall in front everywhere.
		EXPECT_GT(white, 0);
		r_softParticles.SetBool(true);
	}
	r_softParticleFadeDistance.SetFloat(64.0f);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	backEnd.viewDef = nullptr;
	// The program and the images are GL objects, so they are released before the context is shut
	// down.
	RB_FreeGLSLProgram(&rbSoftParticleStage);
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
	fileSystem = savedFileSystem;
}

} // namespace softparticle

TEST(SoftParticleDisplayChild, Run) {
	if (std::getenv(softparticle::spdScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the soft-particle test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	softparticle::SpdScenario();
}

TEST(DeviceBringUp, ASoftParticleFadesTowardsTheWallItCrosses) {
	displaytest::RunChildTest(softparticle::spdScenario, "1", "SoftParticleDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
