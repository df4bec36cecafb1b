// The shared GUI drawer on the real context (Mesa's llvmpipe): a synthetic 2D view of an alpha
// blended, an additive, a premultiplied, a vertex-coloured and a far-translated GUI material,
// prepared by the GUI domain from a captured frame, drawn once by the classic shader passes and
// once from its record, as a root view and as the in-world GUI of a 3D view; the two pictures are
// the same pixel for pixel each time, the claim carries the record's counts, the GL state is what the drawer promises, and a refusal leaves the frame buffer
// as it was.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "display/DisplayChild.h"
#include "display/SharedDrawerScenario.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicGuiDomain.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/shared/SharedDomainGL.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace sharedguidisplay {

const char sgScenario[] = "VELMOR_SHARED_GUI_SCENARIO";
const int W = 64, H = 48;

struct sgQuad_t : quadTriangles_t {
	drawSurf_s surf{};
};

std::vector<uint8_t> SgRead() {
	std::vector<uint8_t> pixels(size_t(W) * H * 4);
	glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	return pixels;
}

size_t SgColours(const std::vector<uint8_t> &pixels) {
	std::set<uint32_t> colours;
	for (size_t i = 0; i < pixels.size(); i += 4) {
		colours.insert(uint32_t(pixels[i]) << 16 | uint32_t(pixels[i + 1]) << 8 | pixels[i + 2]);
	}
	return colours.size();
}

void SgClear() {
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.2f, 0.3f, 0.4f, 0.5f);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	glEnable(GL_SCISSOR_TEST);
}

void SgScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(sharedDrawerScenario::BringUp(videoHeld, error, sizeof(error), W, H)) << error;
	{
		ScopedCVar gui(r_rendererSharedGui, "1");
		ScopedCVar index(r_useIndexBuffers, "0");
		// A 4 x 4 texture of varied colours and alphas, nearest-sampled so both paths sample alike.
		std::vector<uint8_t> texels(4 * 4 * 4);
		for (size_t i = 0; i < texels.size(); i++) {
			texels[i] = uint8_t((i * 53 + 17) & 0xFF);
		}
		kaImage image("guis/test/shared");
		image.GenerateImage(texels.data(), 4, 4, TF_NEAREST, TR_REPEAT, TD_DEFAULT);
		ASSERT_TRUE(image.IsLoaded());

		// 0 one, 1 a half, 2 the far translation, 3 zero.
		float registers[8] = {1.0f, 0.5f, 41.25f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
		struct sgMaterial_t {
			int stateBits;
			int vertexColor;
			bool translated;
		};
		const sgMaterial_t set[5] = {
		    {GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA, VERTEX_COLOR_IGNORE, false},
		    {GLS_SRC_ONE | GLS_DST_ONE, VERTEX_COLOR_IGNORE, false},
		    {GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_RETAINED_ALPHA, VERTEX_COLOR_IGNORE, false},
		    {GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA, VERTEX_COLOR_MODULATE, false},
		    {GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA, VERTEX_COLOR_IGNORE, true},
		};
		kaMaterial materials[5];
		sgQuad_t quads[5];
		viewEntity_s space{};
		for (int i = 0; i < 16; i++) {
			space.modelViewMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		const drawSurf_s *list[5];
		for (int m = 0; m < 5; m++) {
			kaMaterial &material = materials[m];
			material.registerCount = 8;
			material.coverage = COVERAGE_TRANSLUCENT;
			material.sort = 3.0f;
			material.cullType = CULL_TWO_SIDED;
			shaderStage_t &stage = MaterialBuilder(material).AddStage(&image);
			stage.drawStateBits = set[m].stateBits;
			stage.vertexColor = stageVertexColor_t(set[m].vertexColor);
			stage.colorRegisters[3] = m == 3 ? 0 : 1; // alpha a half but for the vertex-coloured one
			if (set[m].translated) {
				stage.texture.hasMatrix = true;
				const int rows[2][3] = {{0, 3, 2}, {3, 0, 2}};
				for (int r = 0; r < 2; r++) {
					for (int c = 0; c < 3; c++) {
						stage.texture.matrix[r][c] = rows[r][c];
					}
				}
			}
			// Overlapping quads across the clip space, each with its own vertex colours.
			sgQuad_t &q = quads[m];
			const float x0 = -1.0f + 0.35f * float(m), y0 = -0.9f + 0.3f * float(m);
			const float corners[4][2] = {{x0, y0}, {x0 + 0.8f, y0}, {x0 + 0.8f, y0 + 0.7f}, {x0, y0 + 0.7f}};
			for (int v = 0; v < 4; v++) {
				q.verts[v].xyz.Set(corners[v][0], corners[v][1], 0.0f);
				q.verts[v].st.Set(float(v & 1) * 1.5f, float(v >> 1) * 1.25f);
				for (int c = 0; c < 4; c++) {
					q.verts[v].color[c] = uint8_t(40 + 50 * v + 30 * c);
				}
			}
			q.ambient.size = int32_t(sizeof(q.verts));
			q.Wire(q.surf, &space, &material, registers);
			q.surf.clipRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};
			list[m] = &q.surf;
		}
		// The root scope's view: no entities, no world.
		viewDef_s view{};
		view.viewportRect = {0, 0, W - 1, H - 1, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
		}
		view.surfaces = list;
		view.surfaceCount = 5;

		auto frame = sharedDrawerScenario::PreparePacketFrame(view);
		ASSERT_NE(frame, nullptr);
		R_ClassicGuiDomain_PrepareFrame(*frame);
		const classicGuiDomainView_s *record = R_ClassicGuiDomain_FindRootView(&view);
		ASSERT_NE(record, nullptr);
		ASSERT_TRUE(record->head.ready) << ClassicGuiDomainFailure_Name(record->head.failure);
		ASSERT_EQ(record->drawable, 5);

		// The classic drawing of the view.
		SgClear();
		backEnd = rbBackEndState_t{};
		backEnd.faceCulling = CULL_UNKNOWN;
		backEnd.viewDef = &view;
		RB_BeginDrawingView();
		glDisable(GL_DEPTH_TEST);
		RB_STD_DrawShaderPasses(const_cast<drawSurf_s **>(view.surfaces), 5, nullptr);
		const std::vector<uint8_t> classic = SgRead();

		// The shared drawing of the same record.
		SgClear();
		RB_SetDefaultGLState();
		backEnd = rbBackEndState_t{};
		backEnd.faceCulling = CULL_UNKNOWN;
		ASSERT_TRUE(RB_DrawSharedGuiView(&view));
		const std::vector<uint8_t> shared = SgRead();
		EXPECT_EQ(record->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
		EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][0], record->counts.drawPasses);
		EXPECT_EQ(record->head.reported[CLASSIC_DOMAIN_GL][1], record->counts.noopPasses);
		EXPECT_EQ(record->counts.drawPasses, 5);

		int differing = 0;
		for (size_t i = 0; i < shared.size(); i += 4) {
			bool same = true;
			for (int c = 0; c < 3; c++) {
				same = same && shared[i + c] == classic[i + c];
			}
			differing += same ? 0 : 1;
		}
		EXPECT_EQ(differing, 0);
		// Every material left texels of its own: far more colours than quads.
		EXPECT_GT(SgColours(shared), 20u);

		// The state the drawer leaves for a root view.
		sharedDrawerScenario::ExpectRootViewState();
		EXPECT_EQ(backEnd.glStateBits, 0);

		// A refusal leaves the frame buffer as it was.
		R_ClassicGuiDomain_PrepareFrame(*frame);
		{
			ScopedCVar overdraw(r_showOverDraw, "1");
			const std::vector<uint8_t> before = SgRead();
			EXPECT_FALSE(RB_DrawSharedGuiView(&view));
			EXPECT_EQ(SgRead(), before);
		}
		EXPECT_EQ(record->head.backendDetail[CLASSIC_DOMAIN_GL], 2000000);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

		// The same surfaces as the in-world GUI of a 3D view: drawn with the depth test, and the
		// restore leaves it on with only the depth-equal bit.
		{
			ScopedCVar inWorld(r_rendererSharedInWorldGui, "1");
			kaRenderWorldLocal world;
			viewDef_s world3D = view;
			world3D.request.viewID = 1;
			world3D.world = &world;
			world3D.entities = &space;
			for (sgQuad_t &q : quads) {
				q.surf.surfFlags = drawSurf_s::DSF_IN_WORLD_GUI;
			}
			R_ClassicDeformDomain_BeginPacketFrame(0);
			frame->Clear();
			ASSERT_TRUE(frame->AddScene(&world3D, false));
			R_ScenePackets_AddDrawView(*frame, &world3D);
			R_MaterialResourceTable_PrepareFrame(*frame);
			R_ClassicGuiDomain_PrepareFrame(*frame);
			const classicGuiDomainView_s *inWorldRecord = R_ClassicGuiDomain_FindInWorldView(&world3D);
			ASSERT_NE(inWorldRecord, nullptr);
			ASSERT_TRUE(inWorldRecord->head.ready) << ClassicGuiDomainFailure_Name(inWorldRecord->head.failure);

			SgClear();
			RB_SetDefaultGLState();
			backEnd = rbBackEndState_t{};
			backEnd.faceCulling = CULL_UNKNOWN;
			backEnd.viewDef = &world3D;
			RB_BeginDrawingView();
			RB_STD_DrawShaderPasses(const_cast<drawSurf_s **>(world3D.surfaces), 5, nullptr);
			const std::vector<uint8_t> classicWorld = SgRead();
			EXPECT_GT(SgColours(classicWorld), 20u);

			SgClear();
			RB_SetDefaultGLState();
			backEnd = rbBackEndState_t{};
			backEnd.faceCulling = CULL_UNKNOWN;
			backEnd.viewDef = &world3D;
			RB_BeginDrawingView();
			ASSERT_TRUE(RB_DrawSharedGuiViewForScope(&world3D, CGDS_IN_WORLD));
			EXPECT_EQ(SgRead(), classicWorld);
			EXPECT_EQ(inWorldRecord->head.state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
			EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
			EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
			EXPECT_EQ(backEnd.glStateBits, GLS_DEPTH_EQUAL);
			for (sgQuad_t &q : quads) {
				q.surf.surfFlags = 0;
			}
		}

		R_ClassicGuiDomain_ResetFrame();
		R_MaterialResourceTable_Shutdown();
		for (kaMaterial &m : materials) {
			m.FreeData();
		}
		image.PurgeImage();
	}
	sharedDrawerScenario::Release(videoHeld);
}

} // namespace sharedguidisplay

TEST(SharedGuiDisplayChild, Run) {
	if (std::getenv(sharedguidisplay::sgScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the shared GUI display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	sharedguidisplay::SgScenario();
}

TEST(DeviceBringUp, SharedGuiViewsDrawAsTheClassicPathDoes) {
	displaytest::RunChildTest(sharedguidisplay::sgScenario, "1", "SharedGuiDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
