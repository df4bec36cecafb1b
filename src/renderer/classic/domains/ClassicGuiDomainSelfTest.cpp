// The GUI domain's own check, run by its self-test command in either program: the names, the pass
// and draw hashes, the disposition rules, failing and initialising a view, the ownership protocol
// and the in-world ownership query, on records it writes into the live pools' first slots.
// Everything it overwrites is saved first and put back before it answers.

#include <cstring>

#include "renderer/classic/ClassicSelfTests.h"
#include "renderer/classic/domains/ClassicGuiDomainLocal.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The live state the check overwrites. Static: too large for the command's stack.
struct savedGuiState_s {
	// Each pool is saved only at slot 0, because the checks write no further into it. A check that
	// used slot 1 would need that slot kept here too.
	classicGuiDomainView_s view;
	classicGuiDomainDraw_s draw;
	rendererEvaluatedMaterialPass_s pass;
	classicGuiDomainStats_s stats;
	int32_t numViews, numDraws, numPasses;
	int32_t scopeViews[2];
	classicDomainCoverage_s coverage[CLASSIC_DOMAIN_NUM_BACKENDS];
	int32_t lookupCursor;
};
savedGuiState_s guiSaved;

// Has to run before any check writes to the live state. The counters and lookup cursor are kept
// along with the records, since the ownership check sets them as well.
void GuiSave() {
	const classicGuiDomainState_s &s = R_ClassicGuiDomain_MutableState();
	guiSaved.view = s.views[0];
	guiSaved.draw = s.draws[0];
	guiSaved.pass = s.passes[0];
	guiSaved.stats = s.stats;
	guiSaved.numViews = s.numViews;
	guiSaved.numDraws = s.numDraws;
	guiSaved.numPasses = s.numPasses;
	std::memcpy(guiSaved.scopeViews, s.scopeViews, sizeof(guiSaved.scopeViews));
	std::memcpy(guiSaved.coverage, s.coverage, sizeof(guiSaved.coverage));
	guiSaved.lookupCursor = s.lookupCursor[0];
}

// Mirrors GuiSave field by field. A field added to one must be added to the other, or the live
// domain keeps the test's value.
void GuiRestore() {
	classicGuiDomainState_s &s = R_ClassicGuiDomain_MutableState();
	s.views[0] = guiSaved.view;
	s.draws[0] = guiSaved.draw;
	s.passes[0] = guiSaved.pass;
	s.stats = guiSaved.stats;
	s.numViews = guiSaved.numViews;
	s.numDraws = guiSaved.numDraws;
	s.numPasses = guiSaved.numPasses;
	std::memcpy(s.scopeViews, guiSaved.scopeViews, sizeof(guiSaved.scopeViews));
	std::memcpy(s.coverage, guiSaved.coverage, sizeof(guiSaved.coverage));
	s.lookupCursor[0] = guiSaved.lookupCursor;
}

rendererEvaluatedMaterialPass_s GuiSamplePass() {
	rendererEvaluatedMaterialPass_s p = {};
	p.passIndex = 1;
	p.stageIndex = 2;
	p.category = 5;
	// The binding holds 7 in its upper 32 bits and 0x00010001 in its lower 32. The hash check
	// changes only the upper half.
	p.binding = (uint64_t(7) << 32) | 0x00010001u;
	p.enabled = true;
	p.skipReason = RENDERER_PASS_DRAW;
	p.colour[0] = p.colour[1] = p.colour[2] = p.colour[3] = 1.0f;
	p.textureMatrix[0] = p.textureMatrix[4] = 1.0f;
	p.blendEnabled = true;
	p.srcBlend = RENDERER_BLEND_SRC_ALPHA;
	p.dstBlend = RENDERER_BLEND_ONE_MINUS_SRC_ALPHA;
	p.depthTest = true;
	p.colourMask = 0xF;
	p.order = 3;
	return p;
}

bool GuiNamesAndHashes() {
	// Pins two failure names to their enumerators, so a name list that slips out of step with the
	// enum shows up here.
	if (std::strcmp(ClassicGuiDomainFailure_Name(CGDF_DEFORM_CONTRACT), "deformContract") != 0 ||
	    std::strcmp(ClassicGuiDomainFailure_Name(CGDF_SOURCE_PACKET_MISMATCH), "sourcePacketMismatch") != 0) {
		return false;
	}
	const rendererEvaluatedMaterialPass_s pass = GuiSamplePass();
	const rendererEvaluatedMaterialPass_s copy = pass;
	rendererEvaluatedMaterialPass_s coloured = pass;
	coloured.colour[2] = 0.5f;
	rendererEvaluatedMaterialPass_s nextFrame = pass;
	// The upper half goes from 7 to 8 while the cast keeps the lower half. The hash must stay the
	// same, so that number must not feed it.
	nextFrame.binding = (uint64_t(8) << 32) | uint32_t(pass.binding);
	const uint64_t h = ClassicPassDomain_HashPass(pass);
	if (h == 0 || h != ClassicPassDomain_HashPass(copy) || h == ClassicPassDomain_HashPass(coloured) ||
	    h != ClassicPassDomain_HashPass(nextFrame)) {
		return false;
	}
	classicGuiDomainDraw_s draw;
	R_ClassicGuiDomain_InitDraw(&draw, 0, nullptr);
	// With a count of one, the pass handed to the hash takes part in it. The last comparison below
	// relies on this.
	draw.passCount = 1;
	const uint64_t d = R_ClassicGuiDomain_HashDraw(draw, &pass);
	classicGuiDomainDraw_s moved = draw;
	moved.surfaceIndex = 1;
	return d != R_ClassicGuiDomain_HashDraw(moved, &pass) && d != R_ClassicGuiDomain_HashDraw(draw, &coloured);
}

bool GuiDispositions() {
	struct dispositionCase_s {
		bool active;
		uint32_t disposition;
		bool valid;
		classicPassDomainCounts_s expected; // active, draw, inactive, activeNoop, noop
	};
	// Disposition 0 is valid only for an active pass and 1 only for an inactive one; 2, 3 and 4
	// need an active pass, and 5 and above are refused. For example, an active pass with
	// disposition 2 adds one each to active, activeNoop and noop.
	static const dispositionCase_s cases[] = {
	    {true, 0, true, {1, 1, 0, 0, 0}},  {false, 0, false, {}},         {false, 1, true, {0, 0, 1, 0, 1}},
	    {true, 1, false, {}},              {true, 2, true, {1, 0, 0, 1, 1}}, {true, 3, true, {1, 0, 0, 1, 1}},
	    {true, 4, true, {1, 0, 0, 1, 1}},  {false, 4, false, {}},         {true, 5, false, {}},
	    {false, 0xFFFFFFFFu, false, {}},
	};
	for (const dispositionCase_s &c : cases) {
		classicPassDomainCounts_s counts = {};
		// Compares the whole struct, so a refused case must also leave every count at zero.
		if (ClassicPassDomain_CountDisposition(c.active, c.disposition, counts) != c.valid ||
		    std::memcmp(&counts, &c.expected, sizeof(counts)) != 0) {
			return false;
		}
	}
	return true;
}

// A failed view keeps its reason, detail and where; its ranges and seal are cleared.
bool GuiFailing(classicGuiDomainState_s &s) {
	classicGuiDomainView_s &v = s.views[0];
	R_ClassicGuiDomain_InitView(&v, nullptr, CGDS_ROOT, 0);
	// The ranges, hash and ready flag get values other than their cleared ones, so the test can
	// tell that failing the view reset them.
	v.firstDraw = 0;
	v.drawCount = 2;
	v.firstPass = 0;
	v.passCount = 3;
	// This 4 is not passed to the failing call, so finding it in failedPass shows that it was
	// taken from the view.
	v.guiPass = 4;
	v.head.hash = 0x1234;
	v.head.ready = true;
	s.numViews = 1;
	R_ClassicGuiDomain_FailView(&v, CGDF_TEXTURE_RESOURCE_UNAVAILABLE, 6, 9, 11, 2);
	return !v.head.ready && v.head.failure == CGDF_TEXTURE_RESOURCE_UNAVAILABLE && v.head.failureDetail == 6 &&
	       v.where.failedPass == 4 && v.where.failedDrawPacket == 9 && v.where.failedSurface == 11 &&
	       v.where.failedStage == 2 && v.firstDraw == -1 && v.drawCount == 0 && v.firstPass == -1 &&
	       v.passCount == 0 && v.head.hash == 0;
}

// An in-world view expects only its GUI-flagged surfaces; a ready one is owned whole.
bool GuiOwnership(classicGuiDomainState_s &s) {
	// Static storage outlives the call and keeps these records off the stack. The fields the test
	// relies on are therefore set again on each run.
	static viewDef_s viewDef;
	static drawSurf_s guiSurf, guiSurf2, worldSurf;
	static const drawSurf_s *list[4];
	guiSurf.surfFlags = drawSurf_s::DSF_IN_WORLD_GUI;
	guiSurf2.surfFlags = drawSurf_s::DSF_IN_WORLD_GUI;
	worldSurf.surfFlags = 0;
	list[0] = &worldSurf;
	list[1] = &guiSurf;
	// A null entry must be skipped. Of the four entries only the two flagged surfaces count, hence
	// the expected 2.
	list[2] = nullptr;
	list[3] = &guiSurf2;
	viewDef.entities = &viewDef.worldEntity;
	viewDef.surfaces = list;
	viewDef.surfaceCount = 4;

	classicGuiDomainView_s &v = s.views[0];
	R_ClassicGuiDomain_InitView(&v, &viewDef, CGDS_IN_WORLD, 0);
	if (v.surfaces != 2) {
		return false;
	}
	classicGuiDomainDraw_s &draw = s.draws[0];
	R_ClassicGuiDomain_InitDraw(&draw, 1, &guiSurf);
	s.passes[0] = GuiSamplePass();
	draw.firstPass = 0;
	draw.passCount = 1;
	v.firstDraw = 0;
	v.drawCount = 1;
	v.firstPass = 0;
	v.passCount = 1;
	// These totals are set by hand and need not match the single pass in the pool. They are what
	// the numbers given to RecordOwned are judged against.
	v.counts.drawPasses = 2;
	v.counts.noopPasses = 3;
	v.head.ready = true;
	s.numViews = 1;
	s.numDraws = 1;
	s.numPasses = 1;
	std::memset(s.coverage, 0, sizeof(s.coverage));
	s.lookupCursor[0] = 0;

	// The first GL report matches 2 and 3 and is accepted, the repeat is accepted as a duplicate,
	// and Vulkan's 1 draw against 2 is refused.
	if (!R_ClassicGuiDomain_RecordOwned(&viewDef, CLASSIC_DOMAIN_GL, 2, 3) ||
	    !R_ClassicGuiDomain_RecordOwned(&viewDef, CLASSIC_DOMAIN_GL, 2, 3) ||
	    R_ClassicGuiDomain_RecordOwned(&viewDef, CLASSIC_DOMAIN_VULKAN, 1, 3)) {
		return false;
	}
	const classicGuiDomainBackendCoverage_s *gl = R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	const classicGuiDomainBackendCoverage_s *vk = R_ClassicGuiDomain_BackendCoverage(CLASSIC_DOMAIN_VULKAN);
	// The repeated GL report must raise only the duplicate count, so the owned passes stay 2 and 3
	// instead of becoming 4 and 6. The refused Vulkan report is booked as a fallback with the
	// view's own totals.
	if (gl->ownedViews != 1 || gl->duplicate != 1 || gl->ownedDrawPasses != 2 || gl->ownedNoopPasses != 3 ||
	    gl->ownedSurfaces != 2 || gl->ownedMask != 1 || vk->ownedViews != 0 || vk->fallbackViews != 1 ||
	    vk->mismatches != 1 || vk->fallbackDrawPasses != 2 || vk->fallbackNoopPasses != 3 ||
	    v.head.backendFailure[CLASSIC_DOMAIN_VULKAN] != CGDF_BACKEND_COVERAGE_MISMATCH ||
	    v.head.backendDetail[CLASSIC_DOMAIN_VULKAN] != 1) {
		return false;
	}
	// Only the flagged surface under the accepting backend is owned. The refused backend, the
	// unflagged surface and backend number 2 must all answer false.
	return R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&viewDef, CLASSIC_DOMAIN_GL, &guiSurf) &&
	       !R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&viewDef, CLASSIC_DOMAIN_VULKAN, &guiSurf) &&
	       !R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&viewDef, CLASSIC_DOMAIN_GL, &worldSurf) &&
	       !R_ClassicGuiDomain_IsLegacyInWorldDrawOwned(&viewDef, 2, &guiSurf);
}

} // namespace

// The checks stop at the first failure, but the restore still runs because nothing returns before
// it. The last two checks both initialise view slot 0 themselves, so neither depends on what the
// other left there.
bool RendererClassicGuiDomain_RunSelfTest() {
	GuiSave();
	classicGuiDomainState_s &s = R_ClassicGuiDomain_MutableState();
	const bool ok = GuiNamesAndHashes() && GuiDispositions() && GuiFailing(s) && GuiOwnership(s);
	GuiRestore();
	return ok;
}
