// The view drawing and its depth fill on the recording layer: the clear before the fill,
// the passes the modern executor owns, the stencil reset the interaction bypass leaves out, the
// polygon offset of the fill, and when perforated surfaces would use alpha to coverage.

#include <GL/glew.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "backend/VolumetricScope.h"
#include "lib/geometry/DrawVert.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/view/DepthFill.h"
#include "renderer/draw/view/DrawView.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"

namespace VELMOR_FILE_SCOPE {

namespace drawviewtest {

// One opaque quad of one stage in front of a world view.
class DrawViewTest : public BackEndTest, protected quadTriangles_t {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		shaderStage_t &stage = MaterialBuilder(material).AddStage();
		stage.conditionRegister = 0;
		// Source zero, destination one: the shader passes skip it, so every draw seen is the fill's.
		stage.drawStateBits = GLS_SRC_ZERO | GLS_DST_ONE;
		material.coverage = COVERAGE_OPAQUE;
		material.sort = 2.0f;
		material.polygonOffset = 1.0f;
		Wire(surf, &world, &material, registers);
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		surf.clipRect = view.clipRect;
		view.entities = &world;
		view.surfaces = list;
		view.surfaceCount = 1;
		backEnd.viewDef = &view;
		saved = {r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat()};
	}
	void TearDown() override {
		r_offsetFactor.SetFloat(saved[0]);
		r_offsetUnits.SetFloat(saved[1]);
		material.FreeData();
		BackEndTest::TearDown();
	}

	kaMaterial material;
	float registers[1] = {1.0f};
	drawSurf_s surf{};
	drawSurf_s *list[1] = {&surf};
	viewEntity_s world{};
	viewDef_s view{};
	std::vector<float> saved;
	static inline std::vector<int> skipped;
	static inline unsigned owned = 0; // bit k: the modern executor owns pass category k
};

TEST_F(DrawViewTest, TheStepsRunInOrderAndTheModernExecutorsPassesAreRecordedSkipped) {
	rg_modernGLPassSkipObserver = [](renderPassCategory_t pass) { skipped.push_back(pass); };
	const unsigned depth = 1u << RPC_DEPTH, interactions = 1u << RPC_ARB2_INTERACTION;
	const unsigned shadows = 1u << RPC_SHADOW_MAP | 1u << RPC_STENCIL_SHADOW;
	struct row_t {
		const char *name;
		unsigned owned;
		bool bypass;
		std::vector<int> skipped;
		bool filled;
		const char *volumetricReason; // why the view's volumetric lighting stopped
		bool stencilReset;
	};
	const row_t rows[] = {
	    {"classic", 0, false, {}, true, "", true},
	    {"modern depth", depth, false, {RPC_DEPTH}, false, "", true},
	    {"modern interactions", interactions, false, {RPC_ARB2_INTERACTION}, true, "modern-interaction-owner", true},
	    {"modern interactions and shadows", interactions | shadows, false,
	     {RPC_ARB2_INTERACTION, RPC_SHADOW_MAP, RPC_STENCIL_SHADOW}, true, "modern-interaction-owner", true},
	    // Shadows the executor owns are recorded only with the interactions.
	    {"modern shadows alone", shadows, false, {}, true, "", true},
	    // The bypassed light loop has no volumetric light and its state restore resets the stencil;
	    // the view adds no reset of its own.
	    {"interaction bypass", 0, true, {}, true, "apple-gl21-corridor", false},
	};
	// A lit view that can scatter, so that what turns its volumetric lighting off shows.
	volumetricScope_t volumetric;
	viewLight_s light;
	volumetricScope_t::LightView(view, light);
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		owned = row.owned;
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		R_ModernGLExecutor_ArmPassOwnershipForTest(owned);
		skipped.clear();
		glConfig.bypassesInteractions = row.bypass;
		tr.backEndRenderer = BACKEND_ARB2;
		backEnd.depthFunc = 0;
		backEnd.glStateBits = GLS_NO_DEPTH_WRITE;
		recGL::Clear();
		reached.clear();
		g_glPBRStats.translucentView = "none";
		RB_STD_DrawView();
		EXPECT_EQ(skipped, row.skipped);
		EXPECT_STRNE(g_glPBRStats.translucentView, "none") << "the PBR path began the view";
		EXPECT_EQ(volumetricScope_t::Reason(), row.volumetricReason);
		// The view's clear comes before the fill's draw.
		const int clear = recGL::Find("glClear");
		ASSERT_GE(clear, 0);
		const int drawn = recGL::Find("glDrawElements");
		EXPECT_EQ(drawn > clear, row.filled);
		EXPECT_EQ(drawn >= 0, row.filled);
		// The fill's stencil function first; the reset last (the lights may reset it too).
		const recGLCalls stencil = recGL::Named("glStencilFunc");
		const recGLCall_t fill("glStencilFunc", {GL_ALWAYS, 1, 255}), reset("glStencilFunc", {GL_ALWAYS, 128, 255});
		EXPECT_EQ(!stencil.empty() && stencil.front() == fill, row.filled);
		if (row.stencilReset) {
			ASSERT_FALSE(stencil.empty());
			EXPECT_EQ(stencil.back(), reset);
		} else {
			EXPECT_EQ(std::count(stencil.begin(), stencil.end(), reset), 1);
		}
		EXPECT_EQ(backEnd.depthFunc, GLS_DEPTH_EQUAL);
		EXPECT_EQ(backEnd.glStateBits, 0);
	}
	glConfig.bypassesInteractions = false;
}

TEST_F(DrawViewTest, TheFillSetsTheCvarsPolygonOffsetAndAMaterialsOwnAroundItsDraw) {
	r_offsetFactor.SetFloat(0.5f);
	r_offsetUnits.SetFloat(-600.0f);
	material.materialFlags = MTL_POLYGON_OFFSET;
	material.polygonOffset = 2.0f;
	RB_STD_FillDepthBuffer(list, 1);
	recGLCalls offsets;
	for (const recGLCall_t &call : recGL::Calls()) {
		const std::string name = call.name;
		if (name == "glPolygonOffset" ||
		    ((name == "glEnable" || name == "glDisable") && call.Int(0) == GL_POLYGON_OFFSET_FILL)) {
			offsets.push_back(call);
		} else if (name == "glDrawElements") {
			offsets.push_back(recGLCall_t("glDrawElements", {}));
		}
	}
	EXPECT_EQ(offsets, (recGLCalls{{"glPolygonOffset", {0.5, -600.0}},
	                               {"glEnable", {GL_POLYGON_OFFSET_FILL}},
	                               {"glPolygonOffset", {0.5, -1200.0}},
	                               {"glDrawElements", {}},
	                               {"glDisable", {GL_POLYGON_OFFSET_FILL}}}));

	// Without the flag the offset stays as the cvars set it and is never enabled.
	material.materialFlags = 0;
	recGL::Clear();
	RB_STD_FillDepthBuffer(list, 1);
	EXPECT_EQ(recGL::Named("glPolygonOffset"), (recGLCalls{{"glPolygonOffset", {0.5, -600.0}}}));
	EXPECT_EQ(recGL::Count("glDrawElements"), 1);
}

TEST_F(DrawViewTest, PerforatedSurfacesTakeAlphaToCoverageOnlyOnAMultisampledTarget) {
	kaImage color("draw_view_target");
	kaRenderTexture target(&color, nullptr);
	struct row_t {
		const char *name;
		bool cvar;
		materialCoverage_t coverage;
		float glVersion;
		int samples; // -1: no render target
		bool expected;
	};
	const row_t rows[] = {
	    {"perforated on 4 samples", true, COVERAGE_PERFORATED, 4.5f, 4, true},
	    {"cvar off", false, COVERAGE_PERFORATED, 4.5f, 4, false},
	    {"opaque", true, COVERAGE_OPAQUE, 4.5f, 4, false},
	    {"one sample", true, COVERAGE_PERFORATED, 4.5f, 1, false},
	    {"the window", true, COVERAGE_PERFORATED, 4.5f, -1, false},
	    {"no multisampling", true, COVERAGE_PERFORATED, 1.2f, 4, false},
	};
	const bool savedCvar = r_msaaAlphaToCoverage.GetBool();
	const float savedVersion = glConfig.glVersion;
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		r_msaaAlphaToCoverage.SetBool(row.cvar);
		material.coverage = row.coverage;
		glConfig.glVersion = row.glVersion;
		color.opts.numSamples = row.samples < 0 ? 0 : row.samples;
		backEnd.currentRenderTargets[0] = row.samples < 0 ? nullptr : &target;
		EXPECT_EQ(RB_UseAlphaToCoverage(&material), row.expected);
		recGL::Clear();
		RB_T_FillDepthBuffer(&surf);
		EXPECT_EQ(recGL::Count("glDrawElements"), 1);
		const recGLCalls enables = recGL::Named({"glEnable", "glDisable"});
		int coverageToggles = 0;
		for (const recGLCall_t &call : enables) {
			coverageToggles += call.Int(0) == GL_SAMPLE_ALPHA_TO_COVERAGE;
		}
		EXPECT_EQ(coverageToggles, row.expected ? 2 : 0);
	}
	EXPECT_FALSE(RB_UseAlphaToCoverage(nullptr));
	backEnd.currentRenderTargets[0] = nullptr;
	glConfig.glVersion = savedVersion;
	r_msaaAlphaToCoverage.SetBool(savedCvar);
}

} // namespace drawviewtest

}  // namespace VELMOR_FILE_SCOPE
