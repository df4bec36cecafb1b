// The world-ambient domain's view preparation: the view's gates, its scene's passes, then every
// surface of its list in order, each a draw with its material's evaluated world passes, the whole
// view sealed by its hash or failed with the first reason.

#include <cstring>

#include "renderer/classic/CelShading.h"
#include "renderer/classic/domains/ClassicPassDomain.h"
#include "renderer/classic/domains/ClassicWorldAmbientDomainLocal.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// View-definition flags a plain world view may carry.
const uint32_t AMBIENT_PLAIN_VIEW_FLAGS = 0x94;
// The material coverage value of a material drawn without a depth prepass.
const int32_t AMBIENT_COVERAGE_WITHOUT_DEPTH = 3;

// Starts from the shared neutral error, so only the detail and the stage are filled in; the
// domain's own reason goes separately to AmbientFail.
classicPassDomainError_s AmbientError(int detail, int stage = -1) {
	classicPassDomainError_s e = ClassicPassDomain_NoError();
	e.detail = detail;
	e.stage = stage;
	return e;
}

// The shared checks' neutral results in this domain's numbers.
int AmbientFailureFor(int result) {
	// The mapping is not one to one: a register mismatch is reported as a missing instance record,
	// and an excluded pass as an ineligible one. A result without its own case, CPDR_OK included,
	// becomes CWAF_UNAVAILABLE, so call this only after a check has failed.
	switch (result) {
	case CPDR_SCENE_PACKET_OVERFLOW:
		return CWAF_SCENE_PACKET_OVERFLOW;
	case CPDR_MATERIAL_TABLE_NOT_PREPARED:
		return CWAF_MATERIAL_TABLE_NOT_PREPARED;
	case CPDR_UNAVAILABLE:
		return CWAF_UNAVAILABLE;
	case CPDR_MATERIAL_TABLE_OVERFLOW:
		return CWAF_MATERIAL_TABLE_OVERFLOW;
	case CPDR_MISSING_MATERIAL_RECORD:
		return CWAF_MISSING_MATERIAL_RECORD;
	case CPDR_STALE_MATERIAL_RECORD:
		return CWAF_STALE_MATERIAL_RECORD;
	case CPDR_REGISTER_MISMATCH:
		return CWAF_MISSING_INSTANCE_RECORD;
	case CPDR_DEFORM_CONTRACT:
		return CWAF_DEFORM_CONTRACT;
	case CPDR_PASS_INELIGIBLE:
	case CPDR_PASS_EXCLUDED:
		return CWAF_MATERIAL_PASS_INELIGIBLE;
	case CPDR_PASS_COPY_FAILED:
		return CWAF_MATERIAL_PASS_COPY_FAILED;
	case CPDR_PASS_EVALUATION_FAILED:
		return CWAF_MATERIAL_PASS_EVALUATION_FAILED;
	case CPDR_PASS_POOL_OVERFLOW:
		return CWAF_EVALUATED_PASS_POOL_OVERFLOW;
	case CPDR_TEXTURE_UNAVAILABLE:
		return CWAF_TEXTURE_RESOURCE_UNAVAILABLE;
	case CPDR_INVALID_DISPOSITION:
		return CWAF_INVALID_DISPOSITION;
	case CPDR_MISSING_GEOMETRY_RECORD:
		return CWAF_MISSING_GEOMETRY_RECORD;
	case CPDR_MISSING_INSTANCE_RECORD:
		return CWAF_MISSING_INSTANCE_RECORD;
	default:
		return CWAF_UNAVAILABLE;
	}
}

// A pass that draws: enabled for drawing and of the scene's own world (or an empty command pass).
bool AmbientPassUsable(const scenePacketPass_s &pass) {
	if (pass.enabled == 0) {
		return false;
	}
	// A command pass is accepted only while it holds no draw packets. An ambient pass of that kind
	// leaves the walk nothing to consume, so the first drawable surface then fails the view.
	return pass.sceneCategory == SPC_WORLD || (pass.sceneCategory == SPC_COMMAND && pass.drawPacketCount == 0);
}

// Pass categories the ambient stream cannot stand beside: deferred resolve, forward+, authored
// post, special effects, GUI and present, when they draw.
bool AmbientPassForbidden(const scenePacketPass_s &pass) {
	// The last comparison relies on the enum's order: every category numbered from
	// RPC_AUTHORED_POST upwards counts as forbidden. A world pass of such a category is tolerated
	// while it has no packets, but a command pass is refused even when empty.
	const int c = int(pass.category);
	return (c == RPC_DEFERRED_RESOLVE || c == RPC_FORWARD_PLUS || c >= RPC_AUTHORED_POST) &&
	       (pass.drawPacketCount > 0 || pass.sceneCategory == SPC_COMMAND);
}

bool AmbientViewSupported(const viewDef_s *v, const scenePacket_s &scene) {
	// The null test must stay first because the later terms read through v. Flags outside the mask
	// refuse the view: 0x84 & ~0x94 is 0 and passes, while 0x85 leaves 0x01 and fails.
	return v != nullptr && scene.category == SPC_WORLD && v->entities != nullptr && v->world != nullptr &&
	       ClassicPassDomain_PlainViewKind(v) && v->request.overrideMaterial == nullptr &&
	       (v->viewFlags & ~AMBIENT_PLAIN_VIEW_FLAGS) == 0 && v->outlineSurfaceCount == 0 &&
	       !r_skipAmbient.GetBool();
}

// What one view's walk carries from surface to surface. Both cursors index the frame's draw
// packets, move only forward and stop at an exclusive end.
struct ambientWalk_s {
	const kaScenePacketFrame *frame;
	classicWorldAmbientDomainView_s *view;
	int ambientCursor, ambientEnd;
	int depthCursor, depthEnd;
	classicPassDomainPassPool_s pool;
};

// Answers false in every case, so a check can record its failure and leave in one return
// statement.
bool AmbientFail(ambientWalk_s &w, int reason, const classicPassDomainError_s &error, int drawPacket = -1,
                 int surface = -1) {
	R_ClassicWorldAmbientDomain_FailView(w.view, reason, error, drawPacket, surface);
	return false;
}

// The surface's packet in the depth pass, searched forward from the last one used.
int AmbientFindDepthPacket(ambientWalk_s &w, const drawPacket_s &ambient) {
	// Packets passed over are not looked at again, so the depth pass must list its surfaces in the
	// same relative order as the ambient pass. With depth packets A, B, C and ambient draws A, C,
	// the second search skips B and leaves the cursor after C; a later search for B finds nothing.
	// A failed search leaves the cursor where it was.
	for (int i = w.depthCursor; i < w.depthEnd; i++) {
		const drawPacket_s &d = w.frame->DrawPacket(i);
		if (d.surface == ambient.surface && d.passCategory == RPC_DEPTH && d.sceneCategory == SPC_WORLD &&
		    d.view == ambient.view && d.materialIndex == ambient.materialIndex &&
		    d.geometryIndex == ambient.geometryIndex && d.instanceIndex == ambient.instanceIndex &&
		    d.hasGeometry == ambient.hasGeometry) {
			// Stepping past the match keeps one depth packet from serving two ambient draws.
			w.depthCursor = i + 1;
			return i;
		}
	}
	return -1;
}

// Turns one drawable surface into a filled draw: it matches the next ambient packet, checks its
// records, copies what the back end needs, finds the depth packet and appends the evaluated
// passes. On false the view has already been failed, so the caller must not fail it again.
bool AmbientDrawable(ambientWalk_s &w, classicWorldAmbientDomainDraw_s &draw, int surfaceIndex) {
	const kaScenePacketFrame *frame = w.frame;
	classicWorldAmbientDomainView_s *view = w.view;
	const drawSurf_s *surf = draw.drawSurf;
	// Kept because the cursor moves on before the later checks, whose failures must still name
	// this packet.
	const int at = w.ambientCursor;

	// 8. The next packet of the ambient pass is this surface's, with its records.
	if (at >= w.ambientEnd) {
		return AmbientFail(w, CWAF_INVALID_DRAW_PACKET, AmbientError(surfaceIndex), -1, surfaceIndex);
	}
	const drawPacket_s &packet = frame->DrawPacket(at);
	if (packet.passCategory != RPC_AMBIENT || packet.sceneCategory != SPC_WORLD || packet.view != view->head.view ||
	    packet.surface != surf) {
		// The detail is the packet's position within the ambient pass. With 10 draws ending at 50,
		// the pass starts at 40, so packet 43 reports 3.
		return AmbientFail(w, CWAF_SOURCE_PACKET_MISMATCH, AmbientError(at - (w.ambientEnd - view->ambientPassDraws)),
		                   at, surfaceIndex);
	}
	// The packet is consumed only once its category, view and surface have matched.
	w.ambientCursor++;
	const classicPassDomainError_s records = ClassicPassDomain_CheckPacketRecords(*frame, packet, surf);
	if (records.result != CPDR_OK) {
		return AmbientFail(w, AmbientFailureFor(records.result), records, at, surfaceIndex);
	}
	const int mi = packet.materialIndex;
	// These dereferences depend on the record check above having passed, so they must stay below
	// it.
	const scenePacketGeometryRecord_s &geometry = *packet.geometry;
	const scenePacketInstanceRecord_s &instance = *packet.instance;
	// Fails the view with a source class found from the packet's records, after the surface itself
	// was classed drawable. The class goes to the draw, the view and the failure detail alike, so
	// a depth hack shows 15 in all three.
	auto fallback = [&](int sourceClass) {
		draw.sourceClass = sourceClass;
		view->sourceClass = sourceClass;
		return AmbientFail(w, CWAF_SOURCE_SURFACE_FALLBACK, AmbientError(sourceClass), at, surfaceIndex);
	};
	if (instance.weaponDepthHack != 0 || instance.modelDepthHack != 0.0f) {
		return fallback(CWAS_FALLBACK_DEPTH_HACK);
	}
	// The determinant catches a reflection even when the mirrored flag is clear: a scale of (-1,
	// 1, 1) gives -1. Two negative axes give +1 and pass, as they amount to a rotation.
	if (instance.mirrored != 0 || ClassicDomain_ModelDeterminant(instance.modelMatrix) < 0.0f) {
		return fallback(CWAS_FALLBACK_NEGATIVE_SCALE);
	}
	// Deformed geometry is accepted only with a valid deform record whose semantic hash is not
	// zero.
	if (geometry.deformState != 0 && (!geometry.deformRecordValid || geometry.deformRecord.semanticHash == 0)) {
		return fallback(CWAS_FALLBACK_DEFORM);
	}
	if (geometry.skinningMode != 0 || geometry.gpuSkinned != 0) {
		return fallback(CWAS_FALLBACK_SKINNING);
	}
	draw.drawPacket = at;
	draw.materialRecord = mi;
	ClassicPassDomain_CopyPacket(packet, &instance, draw.packet);
	draw.needsDepth = packet.material->coverage != AMBIENT_COVERAGE_WITHOUT_DEPTH;
	// When the scene has no depth pass, the depth cursor and end are both 0, so the search answers
	// -1 at once. Such a scene therefore fails only when it reaches a material that needs depth.
	if (draw.needsDepth) {
		draw.depthPacket = AmbientFindDepthPacket(w, packet);
		if (draw.depthPacket < 0) {
			return AmbientFail(w, CWAF_DEPTH_PREREQUISITE_MISSING, AmbientError(packet.material->coverage), at,
			                   surfaceIndex);
		}
	}

	// 9. The deform contract, the material table's record and the draw's passes.
	classicPassDomainError_s e =
	    ClassicPassDomain_CheckDeformContract(surf, &packet, &draw.deformRole, &draw.deformOutcome, &draw.deformHash);
	if (e.result != CPDR_OK) {
		return AmbientFail(w, CWAF_DEFORM_CONTRACT, e, at, surfaceIndex);
	}
	// The passes below are evaluated from the instance's registers, so these must be the surface's
	// own, or the draw would show another surface's values.
	if (instance.hasRegisters == 0 || packet.hasRegisters == 0 || instance.registers != surf->registers) {
		return AmbientFail(w, CWAF_MISSING_INSTANCE_RECORD, AmbientError(0), at, surfaceIndex);
	}
	const materialResourceTableRecord_s *record = nullptr;
	// The view's generation is passed by address and carried from draw to draw, so a later draw
	// can be held against the generation the earlier ones used.
	e = ClassicPassDomain_CheckMaterialRecord(mi, surf->surfMaterial, instance.registerCount,
	                                          &view->materialGeneration, &record);
	if (e.result != CPDR_OK) {
		return AmbientFail(w, AmbientFailureFor(e.result), e, at, surfaceIndex);
	}
	draw.materialTableSlot = record->index;
	draw.materialGeneration = int32_t(record->generation);
	draw.worldPassFirst = record->worldPassStart;
	draw.worldPassCount = record->worldPassCount;
	// The passes are written behind those of the sealed views and counted in the walk's own pool,
	// not in the state. A failure on a later surface therefore has nothing to undo.
	e = ClassicPassDomain_AppendDrawPasses(*record, true, instance.registers, uint32_t(instance.registerCount), w.pool,
	                                       R_ClassicWorldAmbientDomain_PassAdmitted, &draw.firstPass, &draw.passCount,
	                                       draw.counts);
	if (e.result != CPDR_OK) {
		return AmbientFail(w, AmbientFailureFor(e.result), e, at, surfaceIndex);
	}
	// A draw counts as deformed through its geometry's record or its role. Completed and empty are
	// subsets of that count, and any other outcome adds to neither, so the two need not add up to
	// it.
	if (geometry.deformRecordValid || draw.deformRole != 0) {
		view->deformed++;
		view->deformCompleted += draw.deformOutcome == CDO_COMPLETED ? 1 : 0;
		view->deformEmpty += draw.deformOutcome == CDO_EMPTY ? 1 : 0;
	}
	return true;
}

} // namespace

// Runs the gates in a fixed order, so a view with several problems reports the first one met.
// Draws and passes are written past the pools' counts in use, and those counts move only at the
// seal; after a failure the next view overwrites the same slots. The record must already have been
// through R_ClassicWorldAmbientDomain_InitView, since the -1 indices and zero counts are relied on
// here.
bool R_ClassicWorldAmbientDomain_PrepareView(classicWorldAmbientDomainView_s *view, const kaScenePacketFrame *frame,
                                             const scenePacket_s &scene) {
	classicWorldAmbientDomainState_s &state = R_ClassicWorldAmbientDomain_MutableState();
	// The zeroed cursors matter later: they make the depth range empty when no depth pass is
	// found.
	ambientWalk_s w = {};
	w.frame = frame;
	w.view = view;
	const viewDef_s *v = scene.view;

	// 1. The packet frame and the material resource table.
	if (frame == nullptr) {
		return AmbientFail(w, CWAF_UNAVAILABLE, AmbientError(0));
	}
	classicPassDomainError_s e = ClassicPassDomain_CheckFrame(*frame);
	if (e.result != CPDR_OK) {
		return AmbientFail(w, AmbientFailureFor(e.result), e);
	}

	// 2. A complete world view the stream can stand for.
	if (!AmbientViewSupported(v, scene)) {
		// The detail carries the view's flags, or 0 for a null view. Below this gate v is
		// dereferenced without a further test.
		return AmbientFail(w, CWAF_UNSUPPORTED_VIEW, AmbientError(v != nullptr ? int(v->viewFlags) : 0));
	}

	// 3. View effects the packets do not carry.
	if (r_portalsDistanceCull.GetBool()) {
		// The details 1, 2 and 3 tell the three effects apart under one shared reason.
		return AmbientFail(w, CWAF_UNPACKETIZED_VIEW_EFFECT, AmbientError(1));
	}
	if (r_forceAmbient.GetFloat() > 0.0f) {
		return AmbientFail(w, CWAF_UNPACKETIZED_VIEW_EFFECT, AmbientError(2));
	}
	if (R_CelShadingAnyEnabled()) {
		return AmbientFail(w, CWAF_UNPACKETIZED_VIEW_EFFECT, AmbientError(3));
	}

	// 4. The surface list and the scene's ranges.
	if (v->surfaceCount < 0 || (v->surfaceCount > 0 && v->surfaces == nullptr)) {
		return AmbientFail(w, CWAF_INVALID_DRAW_RANGE, AmbientError(v->surfaceCount));
	}
	// The sums are 64-bit so that large values cannot wrap past the range test: 2147483647 + 1
	// stays above the frame's count instead of turning negative.
	const int64_t passEnd = int64_t(scene.firstPass) + scene.passCount;
	const int64_t drawEnd = int64_t(scene.firstDrawPacket) + scene.drawPacketCount;
	if (scene.firstPass < 0 || scene.passCount < 0 || passEnd > frame->NumPasses() || scene.firstDrawPacket < 0 ||
	    scene.drawPacketCount < 0 || drawEnd > frame->NumDrawPackets()) {
		return AmbientFail(w, CWAF_INVALID_SCENE_RANGE, AmbientError(scene.passCount));
	}

	// 5. The scene's passes: one ambient pass, at most one depth pass, nothing the stream cannot
	// be drawn beside.
	int ambientPasses = 0, depthPasses = 0;
	bool ambientUsable = true, depthUsable = true;
	for (int p = scene.firstPass; p < passEnd; p++) {
		const scenePacketPass_s &pass = frame->Pass(p);
		const int64_t end = int64_t(pass.firstDrawPacket) + pass.drawPacketCount;
		// A pass with packets must lie wholly inside the scene's draws; an empty one need only lie
		// inside the frame. If the scene's draws end at 150, a pass starting at 140 may hold 10
		// packets but not 11.
		if (pass.firstDrawPacket < 0 || pass.drawPacketCount < 0 || end > frame->NumDrawPackets() ||
		    (pass.drawPacketCount > 0 && (pass.firstDrawPacket < scene.firstDrawPacket || end > drawEnd))) {
			return AmbientFail(w, CWAF_INVALID_DRAW_RANGE, AmbientError(pass.drawPacketCount));
		}
		if (pass.category == RPC_AMBIENT) {
			ambientPasses++;
			ambientUsable = ambientUsable && AmbientPassUsable(pass);
			// With several ambient passes this keeps the last one, so the index is meaningful only
			// after the count has been checked below.
			view->ambientPass = p;
		} else if (pass.category == RPC_DEPTH) {
			depthPasses++;
			depthUsable = depthUsable && AmbientPassUsable(pass);
			view->depthPass = p;
		}
	}
	if (ambientPasses != 1 || !ambientUsable) {
		return AmbientFail(w, CWAF_INVALID_AMBIENT_PASS, AmbientError(RPC_AMBIENT));
	}
	// Having no depth pass is allowed here; only a draw that needs depth fails for it later.
	if (depthPasses > 1 || !depthUsable) {
		return AmbientFail(w, CWAF_DEPTH_PREREQUISITE_MISSING, AmbientError(depthPasses));
	}
	// A second loop, so that a bad ambient or depth pass is reported ahead of a forbidden one,
	// wherever they stand in the scene.
	for (int p = scene.firstPass; p < passEnd; p++) {
		const scenePacketPass_s &pass = frame->Pass(p);
		if (pass.category != RPC_AMBIENT && pass.category != RPC_DEPTH && AmbientPassForbidden(pass)) {
			return AmbientFail(w, CWAF_FORBIDDEN_PASS, AmbientError(int(pass.category)));
		}
	}
	const scenePacketPass_s &ambient = frame->Pass(view->ambientPass);
	view->ambientPassDraws = ambient.drawPacketCount;
	w.ambientCursor = ambient.firstDrawPacket;
	w.ambientEnd = ambient.firstDrawPacket + ambient.drawPacketCount;
	if (view->depthPass >= 0) {
		const scenePacketPass_s &depth = frame->Pass(view->depthPass);
		view->depthPassDraws = depth.drawPacketCount;
		w.depthCursor = depth.firstDrawPacket;
		w.depthEnd = depth.firstDrawPacket + depth.drawPacketCount;
	}

	// 6. Room for one draw per surface.
	if (v->surfaceCount > CLASSIC_WORLD_AMBIENT_MAX_DRAWS - state.numDraws) {
		return AmbientFail(w, CWAF_DRAW_POOL_OVERFLOW, AmbientError(v->surfaceCount));
	}
	w.pool.passes = state.passes;
	w.pool.capacity = CLASSIC_WORLD_AMBIENT_MAX_PASSES;
	// A copy of the state's count, which itself stays unchanged until the seal.
	w.pool.inUse = state.numPasses;
	w.pool.viewPasses = 0;

	// 7-9. Every surface in order.
	const classicWorldAmbientClassifyOptions_s options = R_ClassicWorldAmbientDomain_ClassifyOptions();
	for (int i = 0; i < v->surfaceCount; i++) {
		classicWorldAmbientDomainDraw_s &draw = state.draws[state.numDraws + i];
		// The slot may still hold a draw from a failed view or an earlier frame, so it is reset
		// before anything is filled in.
		R_ClassicWorldAmbientDomain_InitDraw(&draw);
		draw.surfaceIndex = i;
		draw.drawSurf = v->surfaces[i];
		draw.sourceClass = R_ClassicWorldAmbientDomain_ClassifySurface(v, draw.drawSurf, options);
		const kaMaterial *material = draw.drawSurf != nullptr ? draw.drawSurf->surfMaterial : nullptr;
		// A surface that is null or has no material counts as pre-fog. A sort of exactly 4.0 is
		// already post-fog.
		draw.phase = material != nullptr ? ClassicWorldAmbientPhase_ForSort(material->GetSort()) : CWAP_PRE_FOG;
		// Relies on the enum's order: classes 0 to 4 make a draw, and the first surface above them
		// ends the whole view.
		if (draw.sourceClass > CWAS_NOOP_EMPTY_GEOMETRY) {
			view->sourceClass = draw.sourceClass;
			return AmbientFail(w, CWAF_SOURCE_SURFACE_FALLBACK, AmbientError(draw.sourceClass), -1, i);
		}
		if (draw.sourceClass == CWAS_DRAWABLE) {
			if (!AmbientDrawable(w, draw, i)) {
				return false;
			}
			view->drawable++;
			view->phaseDrawable[draw.phase]++;
		} else {
			// A no-op surface may still own a packet in the ambient pass. Taking it here keeps the
			// cursor in step; left in place, it would make the next drawable surface fail as a
			// mismatch. Having no packet is no error and gives -1.
			draw.drawPacket = ClassicPassDomain_TakeNoopPacket(*frame, draw.drawSurf, &w.ambientCursor, w.ambientEnd);
			draw.packet.hasPacket = draw.drawPacket >= 0;
			view->noop++;
		}
		// Counts no-op draws too, unlike phaseDrawable, so the difference between the two is the
		// phase's no-op surfaces.
		view->phaseDraws[draw.phase]++;
		view->phaseDrawPasses[draw.phase] += draw.counts.drawPasses;
		view->phaseNoopPasses[draw.phase] += draw.counts.noopPasses;
		ClassicPassDomain_AddCounts(view->counts, draw.counts);
		// Hashed last, once the draw's fields and passes are final. A draw without passes has no
		// valid first index, so null is passed instead.
		draw.hash = R_ClassicWorldAmbientDomain_HashDraw(draw, draw.passCount > 0 ? &state.passes[draw.firstPass]
		                                                                          : nullptr);
	}

	// 10. Every packet of the ambient pass belongs to a surface of the list.
	if (w.ambientCursor != w.ambientEnd) {
		return AmbientFail(w, CWAF_SOURCE_PACKET_MISMATCH, AmbientError(w.ambientEnd - w.ambientCursor),
		                   w.ambientCursor);
	}

	// 11. Seal.
	ClassicPassDomain_SealRange(&state.numDraws, v->surfaceCount, &view->firstDraw, &view->drawCount);
	ClassicPassDomain_SealRange(&state.numPasses, w.pool.viewPasses, &view->firstPass, &view->passCount);
	view->head.failure = CWAF_NONE;
	view->head.failureDetail = 0;
	view->head.hash = R_ClassicWorldAmbientDomain_HashView(*view, view->drawCount > 0 ? &state.draws[view->firstDraw]
	                                                                                  : nullptr);
	// The frame's totals grow only here, so a failed view adds no draws or passes to them.
	classicWorldAmbientDomainStats_s &s = state.stats;
	s.drawableDraws += view->drawable;
	s.noopDraws += view->noop;
	s.draws += view->drawCount;
	s.passes += view->passCount;
	s.activePasses += view->counts.activePasses;
	s.drawPasses += view->counts.drawPasses;
	s.inactivePasses += view->counts.inactivePasses;
	s.activeNoopPasses += view->counts.activeNoopPasses;
	s.noopPasses += view->counts.noopPasses;
	s.deformedDraws += view->deformed;
	s.deformCompleted += view->deformCompleted;
	s.deformEmpty += view->deformEmpty;
	s.preFogDrawPasses += view->phaseDrawPasses[CWAP_PRE_FOG];
	s.postFogDrawPasses += view->phaseDrawPasses[CWAP_POST_FOG];
	s.preFogNoopPasses += view->phaseNoopPasses[CWAP_PRE_FOG];
	s.postFogNoopPasses += view->phaseNoopPasses[CWAP_POST_FOG];
	return true;
}

// Extends the shared draw hash with this domain's two own fields. The passes pointer may be null
// when the draw has none.
uint64_t R_ClassicWorldAmbientDomain_HashDraw(const classicWorldAmbientDomainDraw_s &draw,
                                              const rendererEvaluatedMaterialPass_s *passes) {
	classicDomainHash_s h;
	ClassicPassDomain_HashDrawInto(h, ClassicPassDomain_DrawHashInput(draw, passes));
	// The phase decides where the draw goes; the depth dependence whether it needs the prepass.
	h.Int32(draw.phase);
	h.Bool(draw.needsDepth);
	return h.value;
}

// Feeds in the counts, the view rectangles and then the draws' finished hashes in list order, so
// each draw must be hashed before its view. The view's pool positions and material generation are
// not fed in here, since they say where the records lie rather than what is drawn.
uint64_t R_ClassicWorldAmbientDomain_HashView(const classicWorldAmbientDomainView_s &v,
                                              const classicWorldAmbientDomainDraw_s *draws) {
	classicDomainHash_s h;
	h.Int32(v.surfaces);
	h.Int32(v.drawable);
	h.Int32(v.noop);
	h.Int32(v.passCount);
	ClassicPassDomain_HashCountsInto(h, v.counts);
	h.Int32(v.deformed);
	h.Int32(v.deformCompleted);
	h.Int32(v.deformEmpty);
	for (int p = 0; p < CLASSIC_WORLD_AMBIENT_NUM_PHASES; p++) {
		h.Int32(v.phaseDraws[p]);
		h.Int32(v.phaseDrawable[p]);
		h.Int32(v.phaseDrawPasses[p]);
		h.Int32(v.phaseNoopPasses[p]);
	}
	ClassicPassDomain_HashViewRectsInto(h, v.viewport, v.scissor, v.projection);
	for (int i = 0; draws != nullptr && i < v.drawCount; i++) {
		h.Uint64(draws[i].hash);
	}
	return h.value;
}
