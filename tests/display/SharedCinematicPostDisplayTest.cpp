// The shared cinematic/post drawers on the real context (Mesa's llvmpipe), over materials parsed from
// tests/fixtures/draw/cinematic_post.mtr: a root view showing a cinematic frame, drawn by the classic
// view drawer and by the shared drawer from the domain's record, and a 3D view's authored post range
// (a tint of the current render) drawn by the classic shader passes and by the shared drawer. Each
// pair is the same pixel for pixel and differs from the frame beneath it, the root drawer leaves the
// state it promises, and every refusal leaves the frame buffer as it was.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/SharedDrawerScenario.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/cinematicpost/ClassicCinematicPostDomain.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/shared/SharedCinematicPostGL.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/draw/view/ViewCopies.h"
#include "engine/files/FileSystem.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/PBRMaterialFixture.h"
#include "support/QuadTriangles.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace sharedcinematicpostdisplay {

const char cpScenario[] = "VELMOR_SHARED_CINEMATIC_POST_SCENARIO";
const int W = 64, H = 48;

std::vector<uint8_t> CpRead() {
	std::vector<uint8_t> pixels(size_t(W) * H * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

// Pixels whose colour differs (alpha aside).
int CpDiffering(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
	int differing = 0;
	for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
		differing += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] ? 1 : 0;
	}
	return differing;
}

// The frame beneath the views: a cleared window with four coloured blocks, so a tint or a blend
// drawn wrong shows in every channel.
void CpPlainFrame() {
	glEnable(GL_SCISSOR_TEST);
	glScissor(0, 0, W, H);
	glClearColor(0.2f, 0.3f, 0.4f, 0.5f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	const float colours[4][3] = {{0.9f, 0.1f, 0.2f}, {0.1f, 0.8f, 0.3f}, {0.7f, 0.6f, 0.95f}, {1.0f, 1.0f, 0.1f}};
	for (int b = 0; b < 4; b++) {
		glScissor(4 + 14 * b, 6 + 8 * b, 16, 12);
		glClearColor(colours[b][0], colours[b][1], colours[b][2], 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	glScissor(0, 0, W, H);
}

void CpResetBackEnd(const viewDef_s *view) {
	RB_SetDefaultGLState();
	backEnd = rbBackEndState_t{};
	backEnd.faceCulling = CULL_UNKNOWN;
	backEnd.viewDef = view;
}

// One material's text of the fixture file: the braced block after its name.
std::string CpMaterialBody(const std::string &file, const std::string &name) {
	const size_t at = file.find("\n" + name + "\n");
	if (at == std::string::npos) {
		return "";
	}
	const size_t open = file.find('{', at);
	int depth = 0;
	for (size_t i = open; i < file.size(); i++) {
		depth += file[i] == '{' ? 1 : file[i] == '}' ? -1 : 0;
		if (depth == 0) {
			return file.substr(open, i + 1 - open);
		}
	}
	return "";
}

// Captures the views into a fresh frame and prepares the cinematic/post domain over it.
void CpPrepare(kaScenePacketFrame &frame, const std::vector<viewDef_s *> &views) {
	R_ClassicDeformDomain_BeginPacketFrame(0);
	frame.Clear();
	for (viewDef_s *view : views) {
		ASSERT_TRUE(frame.AddScene(view, false));
		R_ScenePackets_AddDrawView(frame, view);
	}
	// As the back end's own capture marks its frames.
	frame.MarkBackendDerived();
	R_ClassicCinematicPostDomain_PrepareFrame(frame);
}

void CpScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(sharedDrawerScenario::BringUp(videoHeld, error, sizeof(error), W, H)) << error;
	// The screen plays a small RoQ video: 64 x 64 frames of varied colours.
	ScopedTempDir videoDir("cinematic-post-roq");
	ASSERT_EQ(RunCommand("/usr/bin/python3 -B " +
	                     ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/cinematic/make_roq.py") + " " +
	                     ShellQuote(videoDir.Path()) + " --synthetic")
	              .status,
	          0);
	FakeFileSystem videoFiles;
	videoFiles.AddFile("test/screen.roq", ReadFileBytes(videoDir.Path() + "/motion.roq"));
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &videoFiles;
	kaCinematic::InitCinematic();
	{
		ScopedCVar gate(r_rendererSharedCinematicPost, "1");
		ScopedCVar index(r_useIndexBuffers, "0");
		ScopedCVar grid(r_useLightGrid, "0"); // its depth probe loads programs from files

		std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/draw/cinematic_post.mtr");
		std::stringstream text;
		text << in.rdbuf();
		pbrTest::parsedMaterial_t screen("test/cinematic/screen", CpMaterialBody(text.str(), "test/cinematic/screen"));
		pbrTest::parsedMaterial_t tint("test/postprocess/tint", CpMaterialBody(text.str(), "test/postprocess/tint"));
		ASSERT_TRUE(screen.parsed && tint.parsed);
		ASSERT_FALSE(screen.material.IsDefaulted() || tint.material.IsDefaulted());
		ASSERT_NE(screen.material.GetStage(0)->texture.cinematic, nullptr);
		ASSERT_EQ(tint.material.GetSort(), 100.0f);

		viewEntity_s space{};
		for (int i = 0; i < 16; i++) {
			space.modelViewMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		// The screen over most of the window, the tint over all of it; wound clockwise, the front
		// face of a one-sided material.
		quadTriangles_t screenQuad, tintQuad;
		drawSurf_s screenSurf{}, tintSurf{};
		const float rects[2][4] = {{-0.8f, -0.7f, 0.9f, 0.8f}, {-1.0f, -1.0f, 1.0f, 1.0f}};
		quadTriangles_t *quads[2] = {&screenQuad, &tintQuad};
		for (int q = 0; q < 2; q++) {
			const float *r = rects[q];
			const float corners[4][2] = {{r[0], r[1]}, {r[0], r[3]}, {r[2], r[3]}, {r[2], r[1]}};
			for (int v = 0; v < 4; v++) {
				quads[q]->verts[v].xyz.Set(corners[v][0], corners[v][1], 0.0f);
				quads[q]->verts[v].st.Set(float(v >= 2), float(v == 1 || v == 2));
				for (int c = 0; c < 4; c++) {
					quads[q]->verts[v].color[c] = 255;
				}
			}
			quads[q]->ambient.size = int32_t(sizeof(quads[q]->verts));
		}
		const float shaderParms[12] = {1.0f, 1.0f, 1.0f, 1.0f};
		std::vector<float> screenRegisters(size_t(screen.material.GetNumRegisters()) + 1);
		std::vector<float> tintRegisters(size_t(tint.material.GetNumRegisters()) + 1);
		screenQuad.Wire(screenSurf, &space, &screen.material, screenRegisters.data());
		tintQuad.Wire(tintSurf, &space, &tint.material, tintRegisters.data());
		screenSurf.clipRect = tintSurf.clipRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};

		viewDef_s root{};
		root.viewportRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};
		root.clipRect = root.viewportRect;
		for (int i = 0; i < 16; i++) {
			root.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		const drawSurf_s *rootList[1] = {&screenSurf};
		root.surfaces = rootList;
		root.surfaceCount = 1;
		// A 3D view whose last surface is the post range.
		kaRenderWorldLocal world;
		viewDef_s post = root;
		post.request.viewID = 1;
		post.world = &world;
		post.entities = &space;
		const drawSurf_s *postList[2] = {&screenSurf, &tintSurf};
		post.surfaces = postList;
		post.surfaceCount = 2;
		screen.material.EvaluateRegisters(screenRegisters.data(), shaderParms, &root, nullptr);
		tint.material.EvaluateRegisters(tintRegisters.data(), shaderParms, &post, nullptr);

		auto frame = std::make_unique<kaScenePacketFrame>();
		CpPrepare(*frame, {&root, &post});
		const classicCinematicPostDomainView_s *rootRecord = R_ClassicCinematicPostDomain_FindRootCinematicView(&root);
		const classicCinematicPostDomainView_s *postRecord = R_ClassicCinematicPostDomain_FindAuthoredPostView(&post);
		ASSERT_NE(rootRecord, nullptr) << R_ClassicCinematicPostDomain_Stats()->status << " sort " << screen.material.GetSort() << " views " << R_ClassicCinematicPostDomain_Stats()->views << " scenes " << R_ClassicCinematicPostDomain_Stats()->scenes;
		ASSERT_NE(postRecord, nullptr);
		ASSERT_TRUE(rootRecord->ready) << ClassicCinematicPostDomainFailure_Name(rootRecord->failure);
		ASSERT_TRUE(postRecord->ready) << ClassicCinematicPostDomainFailure_Name(postRecord->failure);
		ASSERT_EQ(postRecord->firstSurface, 1);
		ASSERT_EQ(postRecord->currentRenderStages, 1);

		// The root view, by the classic view drawer and from its record.
		CpPlainFrame();
		const std::vector<uint8_t> plain = CpRead();
		drawViewCommand_t cmd{};
		cmd.viewDef = &root;
		CpResetBackEnd(nullptr);
		RB_DrawView(&cmd);
		const std::vector<uint8_t> classicRoot = CpRead();
		CpPlainFrame();
		CpResetBackEnd(nullptr);
		ASSERT_TRUE(RB_DrawSharedCinematicRootView(&root));
		const std::vector<uint8_t> sharedRoot = CpRead();
		EXPECT_EQ(CpDiffering(sharedRoot, classicRoot), 0);
		// The frame covers most of the window, blended by its alpha.
		EXPECT_GT(CpDiffering(sharedRoot, plain), W * H / 2);
		EXPECT_EQ(rootRecord->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		EXPECT_EQ(rootRecord->reportedSurfaces[CLASSIC_DOMAIN_GL], 1);
		sharedDrawerScenario::ExpectRootViewState();
		EXPECT_EQ(backEnd.glStateBits, 0);

		// The post range, by the classic shader passes and from its record. The current render copy
		// is spoilt in between, so a drawer that skipped the copy would show it.
		CpPlainFrame();
		CpResetBackEnd(&post);
		RB_BeginDrawingView();
		RB_STD_DrawShaderPasses(const_cast<drawSurf_s **>(post.surfaces) + 1, 1, nullptr);
		const std::vector<uint8_t> classicPost = CpRead();
		glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		RB_CaptureCurrentRenderImage(W, H);
		CpPlainFrame();
		CpResetBackEnd(&post);
		RB_BeginDrawingView();
		ASSERT_TRUE(RB_DrawSharedAuthoredPostView(&post, const_cast<drawSurf_s **>(post.surfaces), 1, 1));
		const std::vector<uint8_t> sharedPost = CpRead();
		EXPECT_EQ(CpDiffering(sharedPost, classicPost), 0);
		EXPECT_GT(CpDiffering(sharedPost, plain), W * H / 2);
		EXPECT_EQ(postRecord->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		EXPECT_EQ(postRecord->reportedSurfaces[CLASSIC_DOMAIN_GL], 1);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		// Refusals on fresh records: nothing drawn, and the reason recorded where there is one.
		struct refusal_t {
			const char *what;
			bool root;
			kaCVar *cvar;
			int first, count;
			int failure, detail; // -1: no report at all
		};
		const refusal_t refusals[] = {
		    {"root view with overdraw shown", true, &r_showOverDraw, 0, 0, CCPF_BACKEND_REJECTED, 1},
		    {"post range with post-processing skipped", false, &r_skipPostProcess, 1, 1, CCPF_BACKEND_REJECTED, 3},
		    {"post range not the record's", false, nullptr, 0, 2, -1, -1},
		};
		for (const refusal_t &r : refusals) {
			CpPrepare(*frame, {&root, &post});
			const classicCinematicPostDomainView_s *record = r.root
			                                                     ? R_ClassicCinematicPostDomain_FindRootCinematicView(&root)
			                                                     : R_ClassicCinematicPostDomain_FindAuthoredPostView(&post);
			ASSERT_NE(record, nullptr) << r.what;
			CpPlainFrame();
			CpResetBackEnd(r.root ? nullptr : &post);
			if (!r.root) {
				RB_BeginDrawingView();
			}
			const std::vector<uint8_t> before = CpRead();
			{
				std::unique_ptr<ScopedCVar> set;
				if (r.cvar != nullptr) {
					set = std::make_unique<ScopedCVar>(*r.cvar, "1");
				}
				const bool drawn = r.root ? RB_DrawSharedCinematicRootView(&root)
				                          : RB_DrawSharedAuthoredPostView(&post, const_cast<drawSurf_s **>(post.surfaces),
				                                                          r.first, r.count);
				EXPECT_FALSE(drawn) << r.what;
			}
			EXPECT_EQ(CpRead(), before) << r.what;
			if (r.failure < 0) {
				EXPECT_EQ(record->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_PENDING) << r.what;
			} else {
				EXPECT_EQ(record->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_FALLBACK) << r.what;
				EXPECT_EQ(record->backendFailure[CLASSIC_DOMAIN_GL], r.failure) << r.what;
				EXPECT_EQ(record->backendDetail[CLASSIC_DOMAIN_GL], r.detail) << r.what;
			}
		}
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		R_ClassicCinematicPostDomain_ResetFrame();
	}
	kaCinematic::ShutdownCinematic();
	fileSystem = savedFileSystem;
	sharedDrawerScenario::Release(videoHeld);
}

} // namespace sharedcinematicpostdisplay

TEST(SharedCinematicPostDisplayChild, Run) {
	if (std::getenv(sharedcinematicpostdisplay::cpScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shared cinematic/post display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	sharedcinematicpostdisplay::CpScenario();
}

TEST(DeviceBringUp, SharedCinematicAndPostViewsDrawAsTheClassicPathDoes) {
	displaytest::RunChildTest(sharedcinematicpostdisplay::cpScenario, "1", "SharedCinematicPostDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
