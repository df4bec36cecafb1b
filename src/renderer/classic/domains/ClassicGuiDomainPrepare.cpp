// The GUI domain's frame preparation: which scenes make views, and for one view the walk over its
// surface list that turns every GUI surface into a draw with evaluated passes, or fails the view
// with the first reason found.

#include <cstring>

#include "renderer/classic/domains/ClassicGuiDomainLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Each scope has its own console variable, so root and in-world GUIs can be switched off
// separately.
bool GuiScopeGate(classicGuiDomainScope_t scope) {
	return scope == CGDS_ROOT ? r_rendererSharedGui.GetBool() : r_rendererSharedInWorldGui.GetBool();
}

// Adds in 64 bits because a first pass of 2147483647 with a count of 1 would overflow 32 bits and
// could seem to fit. An empty range is accepted.
bool GuiSceneRangeFits(const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	return scene.firstPass >= 0 && scene.passCount >= 0 && int64_t(scene.firstPass) + scene.passCount <= frame.NumPasses();
}

// The end is exclusive: with 10 in total, first 8 and count 2 fits, while count 3 does not.
bool GuiRangeFits(int32_t first, int32_t count, int32_t total) {
	return first >= 0 && count >= 0 && int64_t(first) + count <= total;
}

// The determinant of a column-major model matrix's upper 3x3: negative for a mirroring space.
struct guiPrepareWalk_s {
	// Results for one view gather in this object and reach the shared counts only at the seal, so
	// a walk that fails halfway has nothing to undo.
	const kaScenePacketFrame *frame;
	classicGuiDomainView_s *view;
	const viewDef_s *viewDef;
	int32_t cursor, packetEnd; // the GUI pass's next packet and its end
	int32_t numDraws;          // this view's draws so far, written from the draws in use
	classicPassDomainPassPool_s pool;
	classicPassDomainCounts_s counts;
	int32_t drawable, noop, deformed, deformCompleted, deformEmpty;
};

// Always answers false, so a check can record its failure and leave in one return statement.
bool GuiFail(guiPrepareWalk_s &w, int reason, int detail, int drawPacket = -1, int surface = -1, int stage = -1) {
	R_ClassicGuiDomain_FailView(w.view, reason, detail, drawPacket, surface, stage);
	return false;
}

// Passes the shared error on whole, where GuiFail carries only a detail and a stage. Its result is
// first translated into the domain's own failure value.
bool GuiFailShared(guiPrepareWalk_s &w, const classicPassDomainError_s &e, int drawPacket, int surface) {
	ClassicPassDomain_FailView(R_ClassicGuiDomain_Stream(), &w.view->head, R_ClassicGuiDomain_FailureForResult(e.result),
	                           e, w.view->where, w.view->guiPass, drawPacket, surface);
	return false;
}

// Steps 1 to 7: the frame, the view, its ranges and its one GUI pass.
bool GuiViewGates(guiPrepareWalk_s &w, const scenePacket_s &scene) {
	const kaScenePacketFrame &frame = *w.frame;
	classicGuiDomainView_s *view = w.view;
	const viewDef_s *v = w.viewDef;
	const bool inWorld = view->scope == CGDS_IN_WORLD;

	const classicPassDomainError_s gates = ClassicPassDomain_CheckFrame(frame);
	if (gates.result != CPDR_OK) {
		return GuiFailShared(w, gates, -1, -1);
	}

	// The view kind is checked against the scope: in-world needs entities, a world and ambient
	// drawing enabled, while root must have no entity list.
	const bool scopeOk = inWorld ? v->entities != nullptr && v->world != nullptr && !r_skipAmbient.GetBool()
	                             : v->entities == nullptr;
	if (!scopeOk || !ClassicPassDomain_PlainViewKind(v)) {
		return GuiFail(w, CGDF_UNSUPPORTED_VIEW, int(v->viewFlags));
	}

	// A null list is allowed when the count is 0; such a view can still be sealed with no draws,
	// provided its GUI pass has no packets left over.
	if (v->surfaceCount < 0 || (v->surfaceCount > 0 && v->surfaces == nullptr)) {
		return GuiFail(w, CGDF_INVALID_DRAW_RANGE, v->surfaceCount);
	}

	// Must come before the loop below, which indexes the frame's passes without further checks.
	// EligibleScope deliberately lets a root scene with a bad range get this far.
	if (!GuiSceneRangeFits(frame, scene)) {
		return GuiFail(w, CGDF_INVALID_SCENE_RANGE, scene.passCount);
	}

	// Remembers the first two GUI passes so that a failure can name the pass concerned: the
	// surplus one when there are several.
	int guiPasses = 0;
	int first = -1, second = -1;
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		if (frame.Pass(p).category == RPC_GUI) {
			guiPasses++;
			if (first < 0) {
				first = p;
			} else if (second < 0) {
				second = p;
			}
		}
	}
	// A root scene may hold nothing but its single GUI pass, while an in-world scene may have
	// other passes beside it. Without a GUI pass the recorded index stays -1.
	if (guiPasses == 0 || (!inWorld && scene.passCount > 1)) {
		view->guiPass = first;
		return GuiFail(w, CGDF_INVALID_GUI_PASS, scene.passCount);
	}
	if (guiPasses > 1) {
		view->guiPass = second;
		return GuiFail(w, CGDF_INVALID_GUI_PASS, RPC_GUI);
	}
	view->guiPass = first;
	const scenePacketPass_s &pass = frame.Pass(first);
	const scenePacketCategory_t wanted = inWorld ? SPC_WORLD : SPC_GUI;
	if (pass.enabled == 0 || pass.countsCategory != 0 || pass.sceneCategory != wanted) {
		return GuiFail(w, CGDF_INVALID_GUI_PASS, RPC_GUI);
	}
	view->guiPassDraws = pass.drawPacketCount;

	const int32_t numPackets = frame.NumDrawPackets();
	// Both ranges must lie inside the frame's packets. For a root view the pass must also cover
	// exactly the scene's packets, since no other pass could own the rest.
	if (!GuiRangeFits(scene.firstDrawPacket, scene.drawPacketCount, numPackets) ||
	    !GuiRangeFits(pass.firstDrawPacket, pass.drawPacketCount, numPackets) ||
	    (!inWorld &&
	     (pass.firstDrawPacket != scene.firstDrawPacket || pass.drawPacketCount != scene.drawPacketCount))) {
		return GuiFail(w, CGDF_INVALID_DRAW_RANGE, pass.drawPacketCount);
	}
	w.cursor = pass.firstDrawPacket;
	w.packetEnd = pass.firstDrawPacket + pass.drawPacketCount;
	return true;
}

// Step 9c to 9j for a drawable surface: its packet, records, deform, material record and passes.
bool GuiDrawableSurface(guiPrepareWalk_s &w, classicGuiDomainDraw_s &draw, const drawSurf_s *surf, int surfaceIndex) {
	const kaScenePacketFrame &frame = *w.frame;
	classicGuiDomainView_s *view = w.view;
	const bool inWorld = view->scope == CGDS_IN_WORLD;
	classicGuiDomainState_s &state = R_ClassicGuiDomain_MutableState();

	// The surface list holds more drawable surfaces than the pass has packets left. The detail is
	// the pass's packet count.
	if (w.cursor >= w.packetEnd) {
		return GuiFail(w, CGDF_INVALID_DRAW_PACKET, view->guiPassDraws, -1, surfaceIndex);
	}
	const int at = w.cursor++;
	const drawPacket_s &packet = frame.DrawPacket(at);
	draw.drawPacket = at;
	// Packets are matched to surfaces purely by order, so the next packet must name this very
	// surface and view. One surface out of step fails here instead of being drawn with another's
	// data.
	if (packet.passCategory != RPC_GUI || packet.sceneCategory != (inWorld ? SPC_WORLD : SPC_GUI) ||
	    packet.view != w.viewDef || packet.surface != surf) {
		return GuiFail(w, CGDF_SOURCE_PACKET_MISMATCH, surfaceIndex, at, surfaceIndex);
	}
	// Has to succeed before the material index is used and packet.instance is dereferenced below.
	const classicPassDomainError_s records = ClassicPassDomain_CheckPacketRecords(frame, packet, surf);
	if (records.result != CPDR_OK) {
		return GuiFailShared(w, records, at, surfaceIndex);
	}
	const int mi = packet.materialIndex;
	const scenePacketInstanceRecord_s &instance = *packet.instance;
	draw.materialRecord = mi;
	ClassicPassDomain_CopyPacket(packet, &instance, draw.packet);

	// d. The deform contract.
	const classicPassDomainError_s deform =
	    ClassicPassDomain_CheckDeformContract(surf, &packet, &draw.deformRole, &draw.deformOutcome, &draw.deformHash);
	if (deform.result != CPDR_OK) {
		return GuiFailShared(w, deform, at, surfaceIndex);
	}

	// e. The instance and the material resource table's record.
	if (instance.hasRegisters == 0 || instance.registers == nullptr || instance.registers != surf->registers) {
		return GuiFail(w, CGDF_MISSING_INSTANCE_RECORD, 0, at, surfaceIndex);
	}
	// A negative determinant means a mirrored space. Scaling by (-1, 1, 1) gives -1 and falls
	// back; (-1, -1, 1) gives 1 and passes. In-world GUIs are not held to this.
	if (!inWorld && ClassicDomain_ModelDeterminant(instance.modelMatrix) < 0.0f) {
		draw.sourceClass = CGSS_FALLBACK_NEGATIVE_SCALE;
		return GuiFail(w, CGDF_SOURCE_SURFACE_FALLBACK, CGSS_FALLBACK_NEGATIVE_SCALE, at, surfaceIndex);
	}
	const materialResourceTableRecord_s *record = nullptr;
	const classicPassDomainError_s checked = ClassicPassDomain_CheckMaterialRecord(
	    mi, surf->surfMaterial, instance.registerCount, &view->materialGeneration, &record);
	if (checked.result != CPDR_OK) {
		return GuiFailShared(w, checked, at, surfaceIndex);
	}
	draw.materialTableSlot = record->index;
	draw.materialGeneration = int32_t(record->generation);
	// Fills only the range for the view's scope; the other keeps the -1 and 0 from InitDraw.
	if (inWorld) {
		draw.worldPassFirst = record->worldPassStart;
		draw.worldPassCount = record->worldPassCount;
	} else {
		draw.guiPassFirst = record->guiPassStart;
		draw.guiPassCount = record->guiPassCount;
	}

	// f to i. The pass list, its evaluation, the pool and every pass's texture and disposition.
	const uint32_t registerCount = instance.registerCount > 0 ? uint32_t(instance.registerCount) : 0u;
	const classicPassDomainError_s passes =
	    ClassicPassDomain_AppendDrawPasses(*record, inWorld, instance.registers, registerCount, w.pool, nullptr,
	                                       &draw.firstPass, &draw.passCount, draw.counts);
	if (passes.result != CPDR_OK) {
		return GuiFailShared(w, passes, at, surfaceIndex);
	}

	// j. Done.
	draw.hash = R_ClassicGuiDomain_HashDraw(draw, &state.passes[draw.firstPass]);
	// Reached only when every check has passed, so the totals never include a draw that failed.
	ClassicPassDomain_AddCounts(w.counts, draw.counts);
	if (draw.deformRole != 0) {
		w.deformed++;
		w.deformCompleted += draw.deformOutcome == CDO_COMPLETED ? 1 : 0;
		w.deformEmpty += draw.deformOutcome == CDO_EMPTY ? 1 : 0;
	}
	w.drawable++;
	return true;
}

} // namespace

// The answer becomes the record's kind, and -1 means the scene gets no record at all. The scope
// depends solely on whether the view has an entity list.
int R_ClassicGuiDomain_EligibleScope(void *, const kaScenePacketFrame *frame, const scenePacket_s &scene, int) {
	if (frame == nullptr || scene.view == nullptr) {
		return -1;
	}
	const classicGuiDomainScope_t scope = scene.view->entities != nullptr ? CGDS_IN_WORLD : CGDS_ROOT;
	if (!GuiScopeGate(scope)) {
		return -1;
	}
	if (!GuiSceneRangeFits(*frame, scene)) {
		// A root scene that does not fit still gets a record, to fail with the bad range.
		return scope == CGDS_ROOT ? scope : -1;
	}
	// The range is known to fit here. A scene without a GUI pass is passed over for both scopes,
	// so it counts as neither a ready nor a failed view.
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount; p++) {
		if (frame->Pass(p).category == RPC_GUI) {
			return scope;
		}
	}
	return -1;
}

void R_ClassicGuiDomain_InitStreamView(void *, classicDomainViewHead_s *head) {
	classicGuiDomainView_s *view = reinterpret_cast<classicGuiDomainView_s *>(head);
	// InitView zeroes the record this head lives in, so its values are copied out first; reading
	// them through head afterwards would be too late.
	const classicDomainViewHead_s saved = *head;
	R_ClassicGuiDomain_InitView(view, saved.view, classicGuiDomainScope_t(saved.kind), saved.sceneIndex);
	// Counts expected surfaces before preparation, so views that fail later are included, unlike
	// the draw totals added at the seal.
	R_ClassicGuiDomain_MutableState().stats.surfaces += view->surfaces;
}

// Checks the view, walks its surfaces into unused pool space and advances the counts only when
// everything matched. A false answer follows a recorded failure; true reports a sealed view.
bool R_ClassicGuiDomain_PrepareView(void *, classicDomainViewHead_s *head, const kaScenePacketFrame *frame,
                                    const scenePacket_s &scene) {
	classicGuiDomainState_s &state = R_ClassicGuiDomain_MutableState();
	classicGuiDomainView_s *view = reinterpret_cast<classicGuiDomainView_s *>(head);
	guiPrepareWalk_s w = {};
	w.frame = frame;
	w.view = view;
	w.viewDef = head->view;
	w.pool.passes = state.passes;
	w.pool.capacity = CLASSIC_GUI_MAX_PASSES;
	// New passes go after those of earlier sealed views; numPasses itself stays put until the
	// seal.
	w.pool.inUse = state.numPasses;
	w.pool.viewPasses = 0;
	if (frame == nullptr || w.viewDef == nullptr) {
		return GuiFail(w, CGDF_UNAVAILABLE, 0);
	}
	if (!GuiViewGates(w, scene)) {
		return false;
	}

	// 8. Every expected draw must fit the free draw pool.
	if (view->surfaces > CLASSIC_GUI_MAX_DRAWS - state.numDraws) {
		// Refused before any draw is written. With 4000 draws in use 96 slots are free, so a view
		// expecting 97 fails here.
		return GuiFail(w, CGDF_DRAW_POOL_OVERFLOW, view->surfaces);
	}

	// 9. The surfaces in order.
	const viewDef_s *v = w.viewDef;
	const bool inWorld = view->scope == CGDS_IN_WORLD;
	for (int i = 0; i < v->surfaceCount; i++) {
		const drawSurf_s *surf = v->surfaces[i];
		if (inWorld && (surf == nullptr || (surf->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) == 0)) {
			continue;
		}
		// Only as many draws as the view expects; the walk can't make more than its surfaces.
		if (w.numDraws >= view->surfaces || state.numDraws + w.numDraws >= CLASSIC_GUI_MAX_DRAWS) {
			return GuiFail(w, CGDF_DRAW_POOL_OVERFLOW, view->surfaces, -1, i);
		}
		// Takes the next slot past the draws in use: with 10 in use and 2 made for this view, this
		// is entry 12.
		classicGuiDomainDraw_s &draw = state.draws[state.numDraws + w.numDraws++];
		R_ClassicGuiDomain_InitDraw(&draw, i, surf);
		draw.sourceClass = R_ClassicGuiDomain_ClassifySurface(view->scope, surf);
		// Relies on the enum order: 0 is drawable, 1 to 5 are no-ops and 6 upwards are fallbacks.
		// One such surface fails the whole view, because a back end takes a record whole or not at
		// all.
		if (draw.sourceClass >= CGSS_FALLBACK_SUPPRESSED_IN_SUBVIEW) {
			return GuiFail(w, CGDF_SOURCE_SURFACE_FALLBACK, draw.sourceClass, -1, i);
		}
		if (draw.sourceClass != CGSS_DRAWABLE) {
			// A no-op surface may or may not have a packet. The cursor goes in by address so that
			// a packet found for it is consumed and the next drawable surface meets its own.
			draw.drawPacket = ClassicPassDomain_TakeNoopPacket(*w.frame, surf, &w.cursor, w.packetEnd);
			draw.packet.hasPacket = draw.drawPacket >= 0;
			draw.hash = R_ClassicGuiDomain_HashDraw(draw, nullptr);
			w.noop++;
			continue;
		}
		if (!GuiDrawableSurface(w, draw, surf, i)) {
			return false;
		}
	}

	// 10. Every packet of the GUI pass has its surface, and every expected surface its draw.
	if (w.cursor != w.packetEnd || w.numDraws != view->surfaces) {
		// The detail is the number of packets left over, which is 0 if only the draw count
		// differs.
		return GuiFail(w, CGDF_SOURCE_PACKET_MISMATCH, w.packetEnd - w.cursor);
	}

	// 11. Seal.
	ClassicPassDomain_SealRange(&state.numDraws, w.numDraws, &view->firstDraw, &view->drawCount);
	ClassicPassDomain_SealRange(&state.numPasses, w.pool.viewPasses, &view->firstPass, &view->passCount);
	view->drawable = w.drawable;
	view->noop = w.noop;
	view->counts = w.counts;
	view->deformed = w.deformed;
	view->deformCompleted = w.deformCompleted;
	view->deformEmpty = w.deformEmpty;
	// Comes after the ranges and counts are stored, because HashView reads them from the record.
	// An empty view passes null, so no address is formed from its first index.
	view->head.hash = R_ClassicGuiDomain_HashView(*view, view->drawCount > 0 ? &state.draws[view->firstDraw] : nullptr);
	view->head.failure = CGDF_NONE;
	view->head.failureDetail = 0;

	classicGuiDomainStats_s &stats = state.stats;
	stats.drawableDraws += view->drawable;
	stats.noopDraws += view->noop;
	stats.draws += view->drawCount;
	stats.passes += view->passCount;
	ClassicPassDomain_AddCounts(stats.counts, view->counts);
	stats.deformedDraws += view->deformed;
	stats.deformCompleted += view->deformCompleted;
	stats.deformEmpty += view->deformEmpty;
	return true;
}
