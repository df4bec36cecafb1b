// The depth fill's per-surface decisions on the recording layer: what a perforated surface draws
// with its alpha-tested stages (and when it falls back to opaque), what writes no depth at all,
// the subview's colour, the polygon offset, the missing-cache line and the silent packed skip.

#include <GL/glew.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace VELMOR_FILE_SCOPE {

namespace depthfilltest {

// Registers: 0 one, 1 zero, 2 the alpha of row's stage, 3 the alpha reference.
struct dftScene_t : quadTriangles_t {
	kaMaterial material;
	float registers[4] = {1.0f, 0.0f, 0.75f, 0.5f};
	drawSurf_s surf{};
	drawSurf_s *list[1] = {&surf};
	viewEntity_s world{};
	viewDef_s view{};
	kaImage stageImage{"dft_stage"};

	dftScene_t() {
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 2.0f;
		material.polygonOffset = 1.0f;
		Wire(surf, &world, &material, registers);
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		surf.clipRect = view.clipRect;
		view.entities = &world;
		// Loaded already, so binding it only binds.
		stageImage.texnum = 77;
	}
	~dftScene_t() {
		material.entityGui = 0;
		material.FreeData();
	}
	shaderStage_t &Stage(bool alphaTest, int condition) {
		shaderStage_t &stage = MaterialBuilder(material).AddStage(&stageImage);
		stage.conditionRegister = condition;
		stage.hasAlphaTest = alphaTest;
		stage.alphaFunc = GL_GREATER;
		stage.alphaTestRegister = 3;
		stage.colorRegisters[3] = 2;
		return stage;
	}
};

class DepthFillTest : public BackEndTest {
protected:
	void TearDown() override {
		BackEndTest::TearDown();
	}
};

TEST_F(DepthFillTest, EachSurfaceKindFillsWhatItShould) {
	struct row_t {
		const char *name;
		void (*setup)(dftScene_t &s);
		int draws;
		recGLCalls colors;       // every glColor4f, in order
		bool alphaTest;          // the alpha test was turned on and off around the stages
		recGLCalls alphaFuncs;
		bool subviewBlend;       // the destination-colour blend of a subview surface
		recGLCalls offsets;      // every glPolygonOffset
		int printed;             // "!tri->ambientCache" lines over two fills
	};
	const recGLCalls fillOffset = {{"glPolygonOffset", {0.0, -600.0}}};
	const recGLCalls black = {{"glColor4f", {0.0, 0.0, 0.0, 1.0}}};
	const row_t rows[] = {
	    {"opaque", [](dftScene_t &s) { s.Stage(false, 0); }, 1, black, false, {}, false, fillOffset, 0},
	    {"perforated, its alpha-tested stage draws with the stage's alpha and reference",
	     [](dftScene_t &s) {
		     s.material.coverage = COVERAGE_PERFORATED;
		     s.Stage(true, 0);
	     },
	     1, {{"glColor4f", {0.0, 0.0, 0.0, 0.75}}}, true, {{"glAlphaFunc", {GL_GREATER, 0.5}}}, false, fillOffset, 0},
	    // Alpha 0 cuts the whole surface; the opaque fill must not stand in for it.
	    {"perforated, the only alpha-tested stage has alpha 0",
	     [](dftScene_t &s) {
		     s.material.coverage = COVERAGE_PERFORATED;
		     s.Stage(true, 0);
		     s.registers[2] = 0.0f;
	     },
	     0, {}, true, {}, false, fillOffset, 0},
	    {"perforated without alpha-tested stages fills as opaque",
	     [](dftScene_t &s) {
		     s.material.coverage = COVERAGE_PERFORATED;
		     s.Stage(false, 0);
	     },
	     1, black, true, {}, false, fillOffset, 0},
	    {"perforated whose alpha-tested stage is off fills as opaque",
	     [](dftScene_t &s) {
		     s.material.coverage = COVERAGE_PERFORATED;
		     s.Stage(false, 0);
		     s.Stage(true, 1);
	     },
	     1, black, true, {}, false, fillOffset, 0},
	    {"GUI only", [](dftScene_t &s) { s.material.entityGui = 1; }, 0, {}, false, {}, false, fillOffset, 0},
	    {"translucent",
	     [](dftScene_t &s) {
		     s.material.coverage = COVERAGE_TRANSLUCENT;
		     s.Stage(false, 0);
	     },
	     0, {}, false, {}, false, fillOffset, 0},
	    {"every stage off", [](dftScene_t &s) { s.Stage(false, 1); }, 0, {}, false, {}, false, fillOffset, 0},
	    {"subview divides by the overbright",
	     [](dftScene_t &s) {
		     s.Stage(false, 0);
		     s.material.sort = MATERIAL_SORT_SUBVIEW;
	     },
	     1, {{"glColor4f", {0.5, 0.5, 0.5, 1.0}}}, false, {}, true, fillOffset, 0},
	    // The defaults and a material offset of 1.
	    {"polygon offset",
	     [](dftScene_t &s) {
		     s.Stage(false, 0);
		     s.material.materialFlags = MTL_POLYGON_OFFSET;
	     },
	     1, black, false, {}, false, {{"glPolygonOffset", {0.0, -600.0}}, {"glPolygonOffset", {0.0, -600.0}}}, 0},
	    {"no ambient cache",
	     [](dftScene_t &s) {
		     s.Stage(false, 0);
		     s.tri.vertexCacheEntry = nullptr;
	     },
	     0, {}, false, {}, false, fillOffset, 2},
	    // No vertexes to build the frame's caches from: skipped without a word.
	    {"packed whose caches fail",
	     [](dftScene_t &s) {
		     s.Stage(false, 0);
		     static int mesh;
		     s.tri.packedMeshRef = &mesh;
		     s.tri.vertexCacheEntry = nullptr;
		     s.tri.numVerts = 0;
	     },
	     0, {}, false, {}, false, fillOffset, 0},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		dftScene_t s;
		row.setup(s);
		backEnd = rbBackEndState_t{};
		backEnd.viewDef = &s.view;
		backEnd.overBright = 2.0f;
		Common().prints.clear();
		recGL::Clear();
		RB_STD_FillDepthBuffer(s.list, 1);
		EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		EXPECT_EQ(recGL::Named("glColor4f"), row.colors);
		EXPECT_EQ(recGL::Named("glAlphaFunc"), row.alphaFuncs);
		int alphaToggles = 0;
		for (const recGLCall_t &call : recGL::Named({"glEnable", "glDisable"})) {
			alphaToggles += call.Int(0) == GL_ALPHA_TEST;
		}
		EXPECT_EQ(alphaToggles, row.alphaTest ? 2 : 0);
		const recGLCalls blends = recGL::Named("glBlendFunc");
		const recGLCall_t subviewBlend("glBlendFunc", {GL_DST_COLOR, GL_ZERO});
		EXPECT_EQ(!blends.empty() && blends.front() == subviewBlend, row.subviewBlend);
		if (row.subviewBlend) {
			// And back to one, zero for the next surface.
			EXPECT_EQ(blends.back(), recGLCall_t("glBlendFunc", {GL_ONE, GL_ZERO}));
		}
		EXPECT_EQ(recGL::Named("glPolygonOffset"), row.offsets);
		// The missing cache is told every time, not once.
		RB_STD_FillDepthBuffer(s.list, 1);
		size_t printed = 0;
		for (size_t at = Common().Output().find("RB_T_FillDepthBuffer: !tri->ambientCache\n"); at != std::string::npos;
		     at = Common().Output().find("RB_T_FillDepthBuffer: !tri->ambientCache\n", at + 1)) {
			printed++;
		}
		EXPECT_EQ(printed, static_cast<size_t>(row.printed)) << Common().Output();
		if (row.printed == 0) {
			EXPECT_EQ(Common().Output(), "");
		}
	}
}

TEST_F(DepthFillTest, AViewWithoutEntitiesFillsNothing) {
	dftScene_t s;
	s.Stage(false, 0);
	s.view.entities = nullptr;
	backEnd.viewDef = &s.view;
	EXPECT_EQ(RB_STD_FillDepthBufferFiltered(s.list, 1, nullptr), 0);
	RB_STD_FillDepthBuffer(s.list, 1);
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(DepthFillTest, APortalSkyKeepsTheFarDepthOnlyWhenOcclusionOrThePreservedTargetNeedsIt) {
	struct row_t {
		bool ssao, preserve;
		int draws;
	};
	// The occlusion is asked for on a main scene view with GLSL.
	const bool savedGlsl = glConfig.hasGlsl;
	glConfig.hasGlsl = true;
	const row_t rows[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
	for (const row_t &row : rows) {
		SCOPED_TRACE(testing::Message() << row.ssao << row.preserve);
		r_ssao.SetBool(row.ssao);
		const bool preserve = row.preserve;
		for (int keyword = 0; keyword < 2; keyword++) {
			dftScene_t s;
			s.Stage(false, 0);
			if (keyword != 0) {
				s.material.portalSky = true;
			} else {
				s.material.sort = 1.0f;
			}
			backEnd.viewDef = &s.view;
			// The view drawer's record of the primary view that keeps a portal sky's far depth.
			rbSceneRenderTargetPreserveFarDepthView = &s.view;
			rbSceneRenderTargetPreserveFarDepthFrame = preserve ? backEnd.frameCount : -1;
			recGL::Clear();
			RB_STD_FillDepthBuffer(s.list, 1);
			EXPECT_EQ(recGL::Count("glDrawElements"), row.draws);
		}
	}
	rbSceneRenderTargetPreserveFarDepthView = nullptr;
	rbSceneRenderTargetPreserveFarDepthFrame = -1;
	r_ssao.SetBool(false);
	glConfig.hasGlsl = savedGlsl;
}

TEST_F(DepthFillTest, TheFilteredFillCountsTheSurfacesItAcceptedWithASpace) {
	dftScene_t a, b, c;
	for (dftScene_t *s : {&a, &b, &c}) {
		s->Stage(false, 0);
	}
	c.surf.entity = nullptr;
	b.surf.entity = &a.world;
	b.material.sort = 5.0f;
	drawSurf_s *list[3] = {&a.surf, &b.surf, &c.surf};
	backEnd.viewDef = &a.view;
	EXPECT_EQ(RB_STD_FillDepthBufferFiltered(list, 3, [](const drawSurf_s *surf) {
		return surf->surfMaterial->GetSort() < 4.0f;
	}), 1);
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
	recGL::Clear();
	// The surface without a space is not counted.
	EXPECT_EQ(RB_STD_FillDepthBufferFiltered(list, 3, nullptr), 2);
	EXPECT_EQ(recGL::Count("glDrawElements"), 2);
	// One matrix load for the shared space.
	EXPECT_EQ(recGL::Count("glLoadMatrixf"), 1);
}

} // namespace depthfilltest

}  // namespace VELMOR_FILE_SCOPE
