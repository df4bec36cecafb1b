// The effects system's special effects over the recording GL layer: what the command keeps, the
// medlabs values from the blur block, the light sprites' rectangles and their skips, the depth
// capture's per-surface report, and which view draws which effect.
#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "backend/UniformUploads.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/images/Image.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace specialeffects {

class TestMaterial : public kaMaterial {
public:
	~TestMaterial() override { FreeData(); }
};

class SpecialEffectsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		// Looking down -z in eye space: the world's x forward becomes eye -z, y left becomes eye -x, z up
		// eye y (the renderer's view matrix).
		float *m = view.worldEntity.modelViewMat;
		const float mv[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
		for (int i = 0; i < 16; i++) {
			m[i] = mv[i];
		}
		// A 90 degree perspective with near 4.
		const float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -8, 0};
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = p[i];
		}
		view.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		backEnd.viewDef = &view;
		backEnd.frameCount = 12;
	}
	viewDef_s view;
};

TEST_F(SpecialEffectsTest, TheSpriteRectangleIsTheProjectedSquareAroundTheLight) {
	float rect[4], eye[3];
	// 1000 units ahead: the 600-unit square covers 0.3 of the half-extent each way.
	const float ahead[3] = {1000, 0, 0};
	ASSERT_TRUE(RB_MOSpecialLightRect(&view, ahead, 640, 480, rect, eye));
	EXPECT_FLOAT_EQ(rect[0], (0.5f * -0.3f + 0.5f) * 640);
	EXPECT_FLOAT_EQ(rect[2], (0.5f * 0.3f + 0.5f) * 640);
	EXPECT_FLOAT_EQ(rect[1], (1 - (0.5f * 0.3f + 0.5f)) * 480);
	EXPECT_FLOAT_EQ(rect[3], (1 - (0.5f * -0.3f + 0.5f)) * 480);
	EXPECT_FLOAT_EQ(eye[2], -1000.0f);
	// Behind the viewer, at the eye, and far off to the side: nothing.
	const float behind[3] = {-50, 0, 0}, atEye[3] = {0, 0, 0}, aside[3] = {100, 2000, 0};
	EXPECT_FALSE(RB_MOSpecialLightRect(&view, behind, 640, 480, rect, eye));
	EXPECT_FALSE(RB_MOSpecialLightRect(&view, atEye, 640, 480, rect, eye));
	EXPECT_FALSE(RB_MOSpecialLightRect(&view, aside, 640, 480, rect, eye));
	// A square that tilts behind the eye plane (the view's axes turned off its matrix).
	view.request.axis = kaMat3(kaVec3(0, 1, 0), kaVec3(1, 0, 0), kaVec3(0, 0, 1));
	const float near[3] = {200, 0, 0};
	EXPECT_FALSE(RB_MOSpecialLightRect(&view, near, 640, 480, rect, eye));
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float broken[3] = {nan, 0, 0};
	EXPECT_FALSE(RB_MOSpecialLightRect(&view, broken, 640, 480, rect, eye));
}

TEST_F(SpecialEffectsTest, TwentyLightsGetTheOraclesRectangles) {
	// A turned and raised camera over lights spread ahead, aside, behind and close.
	const float yaw = 0.4f;
	const float c = std::cos(yaw), s = std::sin(yaw);
	const kaVec3 forward(c, s, 0), left(-s, c, 0), up(0, 0, 1), eyeAt(32, -16, 48);
	view.request.axis = kaMat3(forward, left, up);
	float *m = view.worldEntity.modelViewMat;
	const kaVec3 rows[3] = {-left, up, -forward};
	for (int r = 0; r < 3; r++) {
		m[r] = rows[r].x;
		m[4 + r] = rows[r].y;
		m[8 + r] = rows[r].z;
		m[12 + r] = -(rows[r].x * eyeAt.x + rows[r].y * eyeAt.y + rows[r].z * eyeAt.z);
	}
	m[3] = m[7] = m[11] = 0.0f;
	m[15] = 1.0f;
	ScopedTempDir dir("finishes-ref");
	const std::string input = dir.Path() + "/lights.txt";
	std::vector<std::string> ours;
	{
		std::ofstream out(input);
		for (int i = 0; i < 20; i++) {
			const float origin[3] = {eyeAt.x + 900.0f * std::cos(i * 0.7f) * (i % 3 + 1),
			                         eyeAt.y + 700.0f * std::sin(i * 1.3f), eyeAt.z + 60.0f * (i % 5 - 2)};
			for (int k = 0; k < 16; k++) {
				out << m[k] << ' ';
			}
			for (const float v : view.projectionMat) {
				out << v << ' ';
			}
			out << left.x << ' ' << left.y << ' ' << left.z << ' ' << up.x << ' ' << up.y << ' ' << up.z << ' ';
			out << origin[0] << ' ' << origin[1] << ' ' << origin[2] << '\n';
			float rect[4], eye[3];
			char line[128] = "skip";
			if (RB_MOSpecialLightRect(&view, origin, 640, 480, rect, eye)) {
				std::snprintf(line, sizeof(line), "%.4f %.4f %.4f %.4f", rect[0], rect[1], rect[2], rect[3]);
			}
			ours.push_back(line);
		}
	}
	const CommandResult ref = RunCommand("/usr/bin/python3 -B " +
	                                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/finishes_ref.py") +
	                                     " sprites 640 480 < " + ShellQuote(input));
	ASSERT_EQ(ref.status, 0);
	std::istringstream lines(ref.out);
	std::string line;
	int drawn = 0;
	for (int i = 0; i < 20 && std::getline(lines, line); i++) {
		if (line == "skip" || ours[i] == "skip") {
			EXPECT_EQ(ours[i], line) << i;
			continue;
		}
		drawn++;
		float a[4], b[4];
		ASSERT_EQ(std::sscanf(line.c_str(), "%f %f %f %f", &a[0], &a[1], &a[2], &a[3]), 4);
		ASSERT_EQ(std::sscanf(ours[i].c_str(), "%f %f %f %f", &b[0], &b[1], &b[2], &b[3]), 4);
		for (int k = 0; k < 4; k++) {
			EXPECT_NEAR(b[k], a[k], 0.05f) << i;
		}
	}
	EXPECT_GT(drawn, 4);
	EXPECT_LT(drawn, 20);
}

TEST_F(SpecialEffectsTest, TheBlurDefaultsReachTheCompositeAsTheResetGivesThem) {
	const float defaults[12] = {0.694f, 0.694f, 0.694f, 1.0f, 4.0f, 0.31f, 0.5f, 500.0f};
	rbMOSpecialBlurParms_t parms;
	RB_MOSpecialBlurParms(defaults, parms);
	EXPECT_EQ(parms.effectRange, 4.0f);
	EXPECT_EQ(parms.focus, 0.31f);
	EXPECT_EQ(parms.approachPercent, 0.5f);
	EXPECT_EQ(parms.approachColor[0], 0.694f);
	EXPECT_EQ(parms.approachColor[3], 1.0f);
	const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
	const float hostile[12] = {nan, -inf, 7.0f, inf, -3.0f, nan, 9.0f};
	RB_MOSpecialBlurParms(hostile, parms);
	EXPECT_EQ(parms.effectRange, 0.01f);
	EXPECT_EQ(parms.focus, 0.0f);
	EXPECT_EQ(parms.approachPercent, 1.0f);
	EXPECT_EQ(parms.approachColor[0], 0.0f);
	EXPECT_EQ(parms.approachColor[2], 1.0f);
	EXPECT_EQ(parms.approachColor[3], 1.0f);
}

TEST_F(SpecialEffectsTest, TheCommandKeepsItsCopiesAndPreparesNothingWithoutAWorld) {
	specialEffectsCommand_t cmd{};
	cmd.commandId = BECMD_SPECIAL_EFFECTS;
	cmd.viewDef = &view;
	cmd.effectMask = 3;
	cmd.parms[12 + 4] = 4.0f;
	rbMOSpecialBlurPrepared = rbMOSpecialALPrepared = true;
	RB_DrawSpecialEffects(&cmd);
	EXPECT_EQ(rbMOSpecialCommandFrame, 12);
	EXPECT_EQ(rbMOSpecialActiveMask, 3);
	EXPECT_EQ(rbMOSpecialCommandView, &view);
	EXPECT_EQ(backEnd.viewDef, &view);
	EXPECT_EQ(rbMOSpecialEffects.parms[16], 4.0f);
	EXPECT_FALSE(rbMOSpecialBlurPrepared);
	EXPECT_FALSE(rbMOSpecialALPrepared);
	EXPECT_EQ(recGL::Count("glClear"), 0);
}

TEST_F(SpecialEffectsTest, ASurfaceWithoutAnAmbientCacheIsReportedAndSkipped) {
	TestMaterial material;
	MaterialBuilder(material).AddStage();
	material.coverage = COVERAGE_OPAQUE;
	quadTriangles_t quad;
	quad.tri.vertexCacheEntry = nullptr;
	viewEntity_s space;
	drawSurf_s surf;
	const float registers[8] = {1, 1, 1, 1, 1, 1, 1, 1};
	quad.Wire(surf, &space, &material, registers);
	RB_T_CaptureMOSpecialDepth(&surf);
	EXPECT_NE(Common().Output().find("RB_T_CaptureMOSpecialDepth: !tri->ambientCache\n"), std::string::npos);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	// With the cache the opaque surface is drawn once, white.
	quadTriangles_t cached;
	cached.Wire(surf, &space, &material, registers);
	recGL::Clear();
	RB_T_CaptureMOSpecialDepth(&surf);
	EXPECT_EQ(recGL::Count("glDrawElements") + recGL::Count("glDrawRangeElements"), 1);
}

// Both effects prepared by a command of this frame, with their images, targets and programs, and a
// world whose lights the glow draws.
class SpecialEffectsDisplayTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		R_SelectImageStorage(&R_GLImageStorage());
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		for (const char *name : {"mospecial_depth", "mospecial_blur", "mospecial_medlabs", "mospecial_al"}) {
			fs.AddFile((std::string("glprogs/") + name + ".vs").c_str(), "void main() {}\n");
			fs.AddFile((std::string("glprogs/") + name + ".fs").c_str(), "void main() {}\n");
		}
		static const char *const uniforms[] = {"distanceScale", "Image",      "textureScale",  "sampleDist",
		                                       "effectRange",   "focus",      "scroll",        "approachColor",
		                                       "approachPercent", "Depth",    "Blur1",         "LightLoc",
		                                       "LightColor",    "LightSize",  "LightMinDistance", "RT",
		                                       "LightImage"};
		uniformUploads::Install(uniforms, int(sizeof(uniforms) / sizeof(uniforms[0])), 40);
		// The recording layer offers no immediate-mode texture coordinates for a second unit.
		savedMultiTexCoord = glMultiTexCoord2fARB;
		glMultiTexCoord2fARB = [](GLenum, GLfloat, GLfloat) {};
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 5;
		glConfig.hasGlsl = true;
		glConfig.maxTextureSize = 16384;
		tr.specialEffectImages[0] = Image("DepthTexture");
		tr.specialEffectImages[2] = Image("BlurTexture1");
		tr.specialEffectRenderTextures[1] = tr.CreateRenderTexture(tr.specialEffectImages[2], nullptr, nullptr, nullptr);
		tr.specialEffectExtraImages[0] = Image("_mospecialALDepth");
		tr.specialEffectLightImage = Image("gfx/lights/round.tga");
		savedWorld = tr.primaryWorld;
		tr.primaryWorld = &world;
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		// Eye space looks down -z: the world's x forward is eye -z, y left eye -x, z up eye y.
		const float mv[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
		const float p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -1, 0, 0, -8, 0};
		for (int i = 0; i < 16; i++) {
			view.worldEntity.modelViewMat[i] = mv[i];
			view.projectionMat[i] = p[i];
		}
		view.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));
		backEnd.viewDef = &view;
		backEnd.frameCount = 12;
		rbMOSpecialActiveMask = 3;
		rbMOSpecialBlurPrepared = rbMOSpecialALPrepared = true;
	}
	void TearDown() override {
		world.lightDefs.Clear();
		tr.primaryWorld = savedWorld;
		tr.ShutdownSpecialEffects();
		rbMOSpecialActiveMask = 0;
		rbMOSpecialBlurPrepared = rbMOSpecialALPrepared = false;
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		glMultiTexCoord2fARB = savedMultiTexCoord;
		BackEndImagesTest::TearDown();
	}
	static kaImage *Image(const char *name) {
		kaImageOpts opts;
		opts.format = FMT_RGBA8;
		opts.width = opts.height = 64;
		return tr.CreateImage(name, &opts, TF_LINEAR);
	}
	// A light of the world at origin with that colour.
	void Light(int i, const kaVec3 &origin, float r, float g, float b) {
		lights[i].parms.origin = origin;
		lights[i].parms.materialParms[0] = r;
		lights[i].parms.materialParms[1] = g;
		lights[i].parms.materialParms[2] = b;
		lights[i].world = &world;
		lights[i].index = i;
		world.lightDefs.Append(&lights[i]);
	}
	// The quads drawn since the calls were cleared: the glow's sprites, or the blur's two passes.
	static int Quads() { return recGL::Count("glBegin"); }
	static bool Sent(const char *uniform) { return uniformUploads::values.count(uniform) != 0; }

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int savedGeneration = 0;
	PFNGLMULTITEXCOORD2FARBPROC savedMultiTexCoord = nullptr;
	kaRenderWorldLocal world;
	kaRenderWorldLocal *savedWorld = nullptr;
	kaRenderLightLocal lights[4];
	viewDef_s view;
	viewEntity_s entity;
};

// The blur composites over the 2D pass before its drawing (no entities), the glow over a world view
// after its drawing; neither in the other's place.
TEST_F(SpecialEffectsDisplayTest, A2DViewDrawsTheBlurAndAWorldViewTheGlow) {
	Light(0, kaVec3(500, 0, 0), 1, 0.5f, 0);
	struct splitCase_t {
		const char *name;
		bool world;
		bool beforeView;
		bool blur, glow;
	};
	const splitCase_t cases[] = {
	    {"2D before", false, true, true, false},
	    {"2D after", false, false, false, false},
	    {"world before", true, true, false, false},
	    {"world after", true, false, false, true},
	};
	for (const splitCase_t &c : cases) {
		SCOPED_TRACE(c.name);
		recGL::Clear();
		uniformUploads::values.clear();
		RB_DisplaySpecialEffects(c.world ? &entity : nullptr, c.beforeView);
		EXPECT_EQ(Sent("effectRange"), c.blur);
		EXPECT_EQ(Sent("LightColor"), c.glow);
		EXPECT_EQ(Quads(), (c.blur ? 2 : 0) + (c.glow ? 1 : 0));
	}
}

// A black light has no glow and a light behind the viewer none either; a coloured one in front is
// drawn once, its colour normalised.
TEST_F(SpecialEffectsDisplayTest, BlackLightsAndLightsBehindTheViewerDrawNoSprite) {
	Light(0, kaVec3(500, 0, 0), 0, 0, 0);
	Light(1, kaVec3(-500, 0, 0), 1, 1, 1);
	Light(2, kaVec3(500, 0, 0), 0, 0, 0);
	recGL::Clear();
	RB_DisplaySpecialEffects(&entity, false);
	EXPECT_EQ(Quads(), 0);
	Light(3, kaVec3(800, 40, 0), 0, 3, 4);
	recGL::Clear();
	uniformUploads::values.clear();
	RB_DisplaySpecialEffects(&entity, false);
	EXPECT_EQ(Quads(), 1);
	const std::vector<double> colour = uniformUploads::values["LightColor"];
	ASSERT_EQ(colour.size(), 4u);
	EXPECT_NEAR(colour[0], 0.0, 1e-6);
	EXPECT_NEAR(colour[1], 0.6, 1e-6);
	EXPECT_NEAR(colour[2], 0.8, 1e-6);
	EXPECT_NEAR(colour[3], 1.0, 1e-6);
}

// With the shared special frame on, the command's view prepared by the domain is owned by the GL
// back end once both effects have drawn for it; with it off the record stays unclaimed.
TEST_F(SpecialEffectsDisplayTest, TheSharedSpecialFrameRecordsBothEffectsOwned) {
	Light(0, kaVec3(500, 0, 0), 1, 1, 1);
	// The command's view is the world view; the display calls stand for its 2D pass and itself.
	view.world = &world;
	view.entities = &entity;
	rbMOSpecialCommandView = &view;
	for (const char *shared : {"0", "1"}) {
		SCOPED_TRACE(shared);
		R_ClassicSpecialFrameDomain_ResetFrame();
		const std::unique_ptr<kaScenePacketFrame> frame = std::make_unique<kaScenePacketFrame>();
		ASSERT_TRUE(frame->AddScene(&view, false));
		ASSERT_TRUE(frame->AddPass(RPC_SPECIAL_EFFECTS, true, true));
		frame->FinishScene();
		frame->SetLastSceneSpecialEffectsMask(3u);
		R_ClassicSpecialFrameDomain_PrepareFrame(*frame);
		const classicSpecialFrameDomainView_s *record = R_ClassicSpecialFrameDomain_FindMirelEffectsView(&view);
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->ready) << ClassicSpecialFrameDomainFailure_Name(record->failure) << " " << record->detail;
		ScopedCVar on(r_rendererSharedSpecialFrame, shared);
		RB_DisplaySpecialEffects(nullptr, true);
		EXPECT_NE(record->backends[CLASSIC_DOMAIN_GL].state, CLASSIC_DOMAIN_OWNED);
		RB_DisplaySpecialEffects(&entity, false);
		EXPECT_EQ(record->backends[CLASSIC_DOMAIN_GL].state == CLASSIC_DOMAIN_OWNED, shared[0] == '1');
	}
	R_ClassicSpecialFrameDomain_ResetFrame();
	rbMOSpecialCommandView = nullptr;
}

} // namespace specialeffects

}  // namespace VELMOR_FILE_SCOPE
