// The depth passes' pure rules: the stencil value both depth clears write for a context's stencil
// bits, which material records the material contract lets a modern pass draw, and why the visible
// depth pass refuses a command.

#include <gtest/gtest.h>

#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/system/packets/ScenePacket.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Each test runs a table through one executor function that works on its arguments alone, so no GL
// context is needed. The material and admission tests begin every row with a fresh record that the
// function accepts, let the row's edit change a few properties and compare the answer. A failing
// row therefore points at its own edit, and nothing carries over between rows.
TEST(ModernDepthPasses, StencilClearValueIsTheTopStencilBit) {
	// The value is 1 shifted by bits - 1: 8 bits give 128 and 16 give 32768. Zero and negative
	// counts act like 8, and counts above 30 stay at 1 << 29.
	const struct {
		int bits, value;
	} rows[] = {{0, 128}, {-1, 128}, {1, 1}, {8, 128}, {16, 32768}, {30, 1 << 29}, {31, 1 << 29}, {64, 1 << 29}};
	for (const auto &r : rows) {
		EXPECT_EQ(R_ModernGLExecutor_StencilClearValue(r.bits), r.value) << r.bits;
	}
}

// The two allowances lift only their own refusals. A texture matrix, a stage condition or a
// polygon offset is refused even with both set. Allowed blending also needs a blend mode that fits
// the stages: an additive stage passes with MRBM_ADD but not with MRBM_BLEND, and filter and blend
// stages together are refused.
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
		// The last two arguments stay false in all rows, so the table says nothing about their
		// effect.
		EXPECT_EQ(R_ModernGLExecutor_MaterialContractPromotable(r, row.allowBlend, row.allowVertexColor, false, false),
		          row.promotable)
		    << row.name;
	}
}

// The reasons separate what a caller could act on: the material, its contract, deforms, skinning
// and geometry. Shadow-only materials are admitted because they still write depth, while
// translucent ones are refused as material.
TEST(ModernDepthPasses, VisibleDepthAdmissionNamesTheReasonOfEveryRefusal) {
	struct row_s {
		const char *name;
		void (*edit)(materialResourceTableRecord_s &, scenePacketGeometryRecord_s &, modernGLSubmitCommand_s &);
		modernGLDepthAdmission_t want;
	};
	using R = materialResourceTableRecord_s;
	using G = scenePacketGeometryRecord_s;
	using C = modernGLSubmitCommand_s;
	const row_s rows[] = {
	    {"opaque", [](R &, G &, C &) {}, DA_OK},
	    {"shadow only", [](R &r, G &, C &) { r.materialClass = RMC_SHADOW_ONLY; }, DA_OK},
	    {"no record", [](R &, G &, C &c) { c.materialRecord = nullptr; }, DA_MATERIAL},
	    {"PBR record not ready", [](R &r, G &, C &) { r.pbr = true; }, DA_MATERIAL},
	    {"translucent", [](R &r, G &, C &) { r.materialClass = RMC_TRANSLUCENT; }, DA_MATERIAL},
	    {"perforated with its texture",
	     [](R &r, G &, C &c) {
		     c.alphaTestOrPerforated = true;
		     r.materialClass = RMC_PERFORATED;
		     r.bindings[0].textureName = 7;
	     },
	     DA_OK},
	    {"perforated without a texture object",
	     [](R &r, G &, C &c) {
		     // Texture name 0 is no texture object in GL, so there would be nothing to sample for
		     // the alpha test. The record itself is fine, hence DA_CONTRACT and not DA_MATERIAL.
		     c.alphaTestOrPerforated = true;
		     r.bindings[0].textureName = 0;
	     },
	     DA_CONTRACT},
	    {"perforated with a texture matrix",
	     [](R &r, G &, C &c) {
		     // This flag alone also brings in the perforated checks, and the texture matrix then
		     // fails the contract although the texture exists.
		     c.alphaTested = true;
		     r.bindings[0].textureName = 7;
		     r.textureMatrix = true;
	     },
	     DA_CONTRACT},
	    {"deform", [](R &, G &g, C &) { g.fallbackReason = GRF_UNSUPPORTED_DEFORM; }, DA_DEFORM},
	    {"GPU skinning", [](R &, G &g, C &) { g.fallbackReason = GRF_UNSUPPORTED_GPU_SKINNING; }, DA_SKINNING},
	    {"missing vertex buffer", [](R &, G &g, C &) { g.fallbackReason = GRF_MISSING_VERTEX_BUFFER; }, DA_GEOMETRY},
	    {"no geometry", [](R &, G &, C &c) { c.entry = nullptr; }, DA_GEOMETRY},
	};
	for (const row_s &row : rows) {
		materialResourceTableRecord_s record = {};
		record.materialClass = RMC_OPAQUE;
		// Zero is a valid binding index, so a zeroed record would claim that every semantic uses
		// binding 0. All are set to -1 first and only diffuse is then pointed at entry 0.
		for (int &b : record.firstBinding) {
			b = -1;
		}
		record.firstBinding[MRTS_DIFFUSE] = 0;
		record.bindingCount = 1;
		record.bindings[0].semantic = MRTS_DIFFUSE;
		record.bindings[0].textureName = 3;
		// The function reaches the geometry through command, entry and packet. All of them are
		// locals of this loop body, so the pointers hold for the call below.
		scenePacketGeometryRecord_s geometry = {};
		drawPacket_s packet = {};
		packet.geometry = &geometry;
		modernGLDrawPlanEntry_s entry = {};
		entry.packet = &packet;
		modernGLSubmitCommand_s command = {};
		command.entry = &entry;
		command.materialRecord = &record;
		command.materialRecordIndex = -1;
		// The edit runs after the links are made, which lets a row cut one of them by setting
		// entry or materialRecord to null.
		row.edit(record, geometry, command);
		EXPECT_EQ(R_ModernGLExecutor_VisibleDepthAdmission(command), row.want) << row.name;
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
