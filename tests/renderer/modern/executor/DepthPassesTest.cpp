// The depth passes' pure rules: the stencil value both depth clears write for a context's stencil
// bits, and which material records the material contract lets a modern pass draw.

#include <gtest/gtest.h>

#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/executor/DepthPasses.h"

namespace VELMOR_FILE_SCOPE {

namespace {

TEST(ModernDepthPasses, StencilClearValueIsTheTopStencilBit) {
	const struct {
		int bits, value;
	} rows[] = {{0, 128}, {-1, 128}, {1, 1}, {8, 128}, {16, 32768}, {30, 1 << 29}, {31, 1 << 29}, {64, 1 << 29}};
	for (const auto &r : rows) {
		EXPECT_EQ(R_ModernGLExecutor_StencilClearValue(r.bits), r.value) << r.bits;
	}
}

TEST(ModernDepthPasses, MaterialContractRefusesWhatAModernPassCannotDraw) {
	struct row_s {
		const char *name;
		void (*edit)(materialResourceTableRecord_s &);
		bool allowBlend;
		bool allowVertexColor;
		bool promotable;
	};
	const row_s rows[] = {
	    {"plain opaque", [](materialResourceTableRecord_s &) {}, false, false, true},
	    {"texture matrix", [](materialResourceTableRecord_s &r) { r.textureMatrix = true; }, true, true, false},
	    {"vertex colour", [](materialResourceTableRecord_s &r) { r.vertexColor = true; }, false, false, false},
	    {"vertex colour allowed", [](materialResourceTableRecord_s &r) { r.vertexColor = true; }, false, true, true},
	    {"stage condition", [](materialResourceTableRecord_s &r) { r.stageCondition = true; }, true, true, false},
	    {"stage polygon offset", [](materialResourceTableRecord_s &r) { r.stagePolygonOffset = true; }, true, true,
	     false},
	    {"material polygon offset", [](materialResourceTableRecord_s &r) { r.materialPolygonOffset = true; }, true,
	     true, false},
	    {"additive stage", [](materialResourceTableRecord_s &r) { r.additiveStages = 1; }, false, false, false},
	    {"additive allowed, add blend",
	     [](materialResourceTableRecord_s &r) {
		     r.additiveStages = 1;
		     r.blendMode = MRBM_ADD;
	     },
	     true, false, true},
	    {"additive allowed, blend mode",
	     [](materialResourceTableRecord_s &r) {
		     r.additiveStages = 1;
		     r.blendMode = MRBM_BLEND;
	     },
	     true, false, false},
	    {"filter allowed",
	     [](materialResourceTableRecord_s &r) {
		     r.filterStages = 2;
		     r.blendMode = MRBM_FILTER;
	     },
	     true, false, true},
	    {"filter and blend",
	     [](materialResourceTableRecord_s &r) {
		     r.filterStages = 1;
		     r.blendStages = 1;
		     r.blendMode = MRBM_BLEND;
	     },
	     true, false, false},
	    {"blend allowed",
	     [](materialResourceTableRecord_s &r) {
		     r.blendStages = 1;
		     r.blendMode = MRBM_BLEND;
	     },
	     true, false, true},
	};
	for (const row_s &row : rows) {
		materialResourceTableRecord_s r = {};
		r.materialClass = RMC_OPAQUE;
		r.blendMode = MRBM_OPAQUE;
		row.edit(r);
		EXPECT_EQ(R_ModernGLExecutor_MaterialContractPromotable(r, row.allowBlend, row.allowVertexColor, false, false),
		          row.promotable)
		    << row.name;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
