/*
 * Checks that a drawn surface, its scene packet and its material and deform records agree, then
 * turns the material's pass list into evaluated passes in a caller's pool. CheckFrame covers the
 * state shared by the whole frame; the packet, material and deform checks each cover one draw.
 * AppendDrawPasses copies the list, evaluates it against the registers and writes it behind the
 * passes already pending in the pool. It advances only viewPasses; SealRange is the step that can
 * move a used count over them. The hash functions feed fields in a fixed order, so equal input
 * gives an equal value. Failures come back as error values, not as logged messages.
 */
#include "renderer/classic/domains/ClassicPassDomain.h"

#include <cstring>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The copy and evaluation of one draw's pass list; too large for the stack, render thread only.
rendererMaterialPassList_s passDomainCopied;
// Overwritten by each AppendDrawPasses call that reaches evaluation, so passes are copied into the
// caller's pool and no pointer into this list is handed out.
rendererEvaluatedMaterialPassList_s passDomainEvaluated;

// Starts from the no-error value so that passFailure and evaluationStatus stay 0 unless the caller
// sets them afterwards. What detail holds depends on the result: a record index, a generation, a
// count or a pool capacity.
classicPassDomainError_s PassDomainError(int result, int detail, int pass = -1, int stage = -1) {
	classicPassDomainError_s e = ClassicPassDomain_NoError();
	e.result = result;
	e.detail = detail;
	e.pass = pass;
	e.stage = stage;
	return e;
}

} // namespace

const char *ClassicPassDomainResult_Name(int result) {
	// Indexed by result value, so the order must follow the CPDR enum. An extra name fails to
	// compile, but a forgotten one leaves a null pointer in the last place.
	static const char *const names[CPDR_NUM_RESULTS] = {
	    "ok",
	    "scenePacketOverflow",
	    "materialTableNotPrepared",
	    "unavailable",
	    "materialTableOverflow",
	    "missingMaterialRecord",
	    "staleMaterialRecord",
	    "registerMismatch",
	    "deformContract",
	    "passIneligible",
	    "passCopyFailed",
	    "passEvaluationFailed",
	    "passPoolOverflow",
	    "passExcluded",
	    "textureUnavailable",
	    "invalidDisposition",
	    "missingGeometryRecord",
	    "missingInstanceRecord",
	};
	return ClassicDomain_EnumName(names, CPDR_NUM_RESULTS, result);
}

// The indexes and detail use -1 for none because 0 is a real pass or stage index; the two status
// codes use 0.
classicPassDomainError_s ClassicPassDomain_NoError() {
	classicPassDomainError_s e;
	e.result = CPDR_OK;
	e.detail = -1;
	e.pass = -1;
	e.stage = -1;
	e.passFailure = 0;
	e.evaluationStatus = 0;
	return e;
}

// AppendDrawPasses overwrites its counts with those of one draw, so totals over several draws need
// this sum.
void ClassicPassDomain_AddCounts(classicPassDomainCounts_s &into, const classicPassDomainCounts_s &add) {
	into.activePasses += add.activePasses;
	into.drawPasses += add.drawPasses;
	into.inactivePasses += add.inactivePasses;
	into.activeNoopPasses += add.activeNoopPasses;
	into.noopPasses += add.noopPasses;
}

// The active flag and the disposition must agree; a contradicting pair or an unknown disposition
// returns false with the counts untouched. Two sums hold throughout: activePasses = drawPasses +
// activeNoopPasses, and noopPasses = inactivePasses + activeNoopPasses. One drawn pass, one
// condition skip and one zero-one skip give active 2, draw 1, inactive 1, active noop 1, noop 2.
bool ClassicPassDomain_CountDisposition(bool active, uint32_t disposition, classicPassDomainCounts_s &counts) {
	switch (disposition) {
	case RENDERER_PASS_DRAW:
		if (!active) {
			return false;
		}
		counts.activePasses++;
		counts.drawPasses++;
		return true;
	case RENDERER_PASS_SKIP_CONDITION:
		if (active) {
			return false;
		}
		counts.inactivePasses++;
		counts.noopPasses++;
		return true;
	// These passes are enabled yet draw nothing, so they count both as active and as noop; adding
	// activePasses to noopPasses would count them twice.
	case RENDERER_PASS_SKIP_ZERO_ONE:
	case RENDERER_PASS_SKIP_ADD_BLACK:
	case RENDERER_PASS_SKIP_ALPHA_TRANSPARENT:
		if (!active) {
			return false;
		}
		counts.activePasses++;
		counts.activeNoopPasses++;
		counts.noopPasses++;
		return true;
	default:
		return false;
	}
}

bool ClassicPassDomain_CountDisposition(const rendererEvaluatedMaterialPass_s &pass, classicPassDomainCounts_s &counts) {
	return ClassicPassDomain_CountDisposition(pass.enabled, pass.skipReason, counts);
}

// The first failing test names the result, so the order matters: packet overflow, which carries
// its cause as detail, then whether the material table is prepared, available and within its size.
// A null table counts as not prepared.
classicPassDomainError_s ClassicPassDomain_CheckFrame(const kaScenePacketFrame &frame) {
	if (frame.Stats().overflow != 0) {
		return PassDomainError(CPDR_SCENE_PACKET_OVERFLOW, frame.Stats().overflowCause);
	}
	const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats();
	if (table == nullptr || !table->prepared) {
		return PassDomainError(CPDR_MATERIAL_TABLE_NOT_PREPARED, 0);
	}
	if (!table->available) {
		return PassDomainError(CPDR_UNAVAILABLE, 0);
	}
	if (table->overflow) {
		return PassDomainError(CPDR_MATERIAL_TABLE_OVERFLOW, 0);
	}
	return ClassicPassDomain_NoError();
}

// A single special property, such as a parent view, a clip plane or a negative view id, makes the
// answer false, and so does a null view.
bool ClassicPassDomain_PlainViewKind(const viewDef_s *v) {
	return v != nullptr && !v->subview && !v->mirrored && !v->xray && !v->copy2D && v->parentView == nullptr &&
	       v->subviewSource == nullptr && v->numClipPlanes == 0 && v->request.viewID >= 0;
}

// All zero also means hasPacket is false, the state HashDrawInto substitutes for a null packet.
// The struct is cleared bytewise, so it must stay plain data.
void ClassicPassDomain_ClearPacketCopy(classicPassDomainPacketCopy_s &copy) { std::memset(&copy, 0, sizeof(copy)); }

// Takes the packet at the cursor only when it belongs to this surface. With the cursor at 5 and
// end 8, a match returns 5 and leaves 6; a mismatch returns -1 and leaves 5, so the packet stays
// there for the surface it belongs to. The range tests must come before DrawPacket reads the
// entry.
int32_t ClassicPassDomain_TakeNoopPacket(const kaScenePacketFrame &frame, const drawSurf_s *surface, int32_t *cursor,
                                         int32_t end) {
	if (surface == nullptr || *cursor < 0 || *cursor >= end || *cursor >= frame.NumDrawPackets() ||
	    frame.DrawPacket(*cursor).surface != surface) {
		return -1;
	}
	return (*cursor)++;
}

// Each record passes three tests in order: its index is in range, the packet's pointer is the
// address of the record at that index, and that record names the surface's own triangles, entity
// or material. The pointer is followed only after the address matched, so a null or stray pointer
// fails without being read. The surface itself must not be null. The detail is the offending
// index.
classicPassDomainError_s ClassicPassDomain_CheckPacketRecords(const kaScenePacketFrame &frame,
                                                              const drawPacket_s &packet, const drawSurf_s *surf) {
	const int gi = packet.geometryIndex, ii = packet.instanceIndex, mi = packet.materialIndex;
	if (gi < 0 || gi >= frame.NumGeometryRecords() || packet.geometry != &frame.GeometryRecord(gi) ||
	    packet.geometry->triangles != surf->triangles) {
		return PassDomainError(CPDR_MISSING_GEOMETRY_RECORD, gi);
	}
	if (ii < 0 || ii >= frame.NumInstanceRecords() || packet.instance != &frame.InstanceRecord(ii) ||
	    packet.instance->space != surf->entity) {
		return PassDomainError(CPDR_MISSING_INSTANCE_RECORD, ii);
	}
	if (mi < 0 || mi >= frame.NumMaterialRecords() || packet.material != &frame.MaterialRecord(mi) ||
	    packet.material->material != surf->surfMaterial) {
		return PassDomainError(CPDR_MISSING_MATERIAL_RECORD, mi);
	}
	return ClassicPassDomain_NoError();
}

// Clearing first means a null instance leaves colour, depth hack and transform at zero instead of
// values from an earlier draw. The first four floats are the instance colour, the fifth its
// modelDepthHack.
void ClassicPassDomain_CopyPacket(const drawPacket_s &packet, const scenePacketInstanceRecord_s *instance,
                                  classicPassDomainPacketCopy_s &copy) {
	ClassicPassDomain_ClearPacketCopy(copy);
	copy.packetInts[0] = int32_t(packet.vertexCount);
	copy.packetInts[1] = int32_t(packet.indexCount);
	copy.packetInts[2] = int32_t(packet.instanceCount);
	if (instance != nullptr) {
		std::memcpy(copy.packetFloats, instance->color, sizeof(float) * 4);
		copy.packetFloats[4] = instance->modelDepthHack;
		std::memcpy(copy.transform, instance->modelViewMatrix, sizeof(copy.transform));
	}
	copy.hasPacket = true;
	copy.packetFlags[0] = packet.hasGeometry != 0;
	copy.packetFlags[1] = packet.hasRegisters != 0;
}

// Keeps a view on one generation of the material table. The caller starts *viewGeneration at 0;
// the first record that passes stores its generation, and later ones must match it. If the first
// stores 7, a later record of generation 8 is stale with detail 8. A null viewGeneration skips
// that comparison.
classicPassDomainError_s ClassicPassDomain_CheckMaterialRecord(int materialIndex, const kaMaterial *material,
                                                               int32_t instanceRegisterCount,
                                                               int32_t *viewGeneration,
                                                               const materialResourceTableRecord_s **out) {
	if (out != nullptr) {
		*out = nullptr;
	}
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(materialIndex);
	if (record == nullptr) {
		return PassDomainError(CPDR_MISSING_MATERIAL_RECORD, materialIndex);
	}
	const int32_t seen = viewGeneration != nullptr ? *viewGeneration : 0;
	// Generation 0 is rejected outright, which keeps 0 free to mean that the view has none yet.
	if (record->index != materialIndex || record->material != material || record->generation == 0 ||
	    (seen != 0 && uint32_t(seen) != record->generation)) {
		return PassDomainError(CPDR_STALE_MATERIAL_RECORD, int32_t(record->generation));
	}
	if (record->registerCount != instanceRegisterCount) {
		return PassDomainError(CPDR_REGISTER_MISMATCH, instanceRegisterCount);
	}
	// Stored only after the register count matched too, so a rejected record cannot fix the
	// generation for the rest of the view.
	if (viewGeneration != nullptr && seen == 0) {
		*viewGeneration = int32_t(record->generation);
	}
	if (out != nullptr) {
		*out = record;
	}
	return ClassicPassDomain_NoError();
}

// A surface without a deforming material passes with all outputs 0. Otherwise the shared deform
// setting must be on, and the surface's record must be a completed finalized draw, valid for this
// frame, matching the surface, with finished or deliberately empty output. The outputs are filled
// only on success and stay 0 on failure.
classicPassDomainError_s ClassicPassDomain_CheckDeformContract(const drawSurf_s *surface, const drawPacket_s *packet,
                                                               int32_t *role, int32_t *outcome, uint64_t *hash) {
	int32_t dummyRole = 0, dummyOutcome = 0;
	uint64_t dummyHash = 0;
	// Null outputs are pointed at locals so the code below can write through them without further
	// tests.
	role = role != nullptr ? role : &dummyRole;
	outcome = outcome != nullptr ? outcome : &dummyOutcome;
	hash = hash != nullptr ? hash : &dummyHash;
	*role = 0;
	*outcome = 0;
	*hash = 0;
	if (surface == nullptr || surface->surfMaterial == nullptr || surface->surfMaterial->Deform() == 0) {
		return ClassicPassDomain_NoError();
	}
	const classicDeformRecord_s &record = surface->deformRecord;
	auto fail = [](const classicDeformRecord_s &r) {
		return PassDomainError(CPDR_DEFORM_CONTRACT, int32_t(r.role) * 7 + int32_t(r.kind));
	};
	if (!r_rendererSharedDeform.GetBool()) {
		return fail(record);
	}
	const uint64_t token = R_ClassicDeformDomain_BackEndFrameToken();
	if (record.role != CDR_FINALIZED_DRAW || !record.completed ||
	    !R_ClassicDeformDomain_ValidateRecordForFrame(record, token) ||
	    !R_ClassicDeformDomain_RecordMatchesDrawSurf(record, surface, token) ||
	    !(R_ClassicDeformDomain_HasCompletedOutput(record) || R_ClassicDeformDomain_HasEmptyOutput(record))) {
		return fail(record);
	}
	// A packet without a recorded deform is accepted on the surface's record alone. A recorded one
	// must be the very record held by the packet's geometry and share the surface record's
	// provenance.
	if (packet != nullptr && packet->deform != nullptr && packet->deform->recorded) {
		const classicDeformRecord_s &carried = *packet->deform;
		if (packet->geometry == nullptr || packet->deform != &packet->geometry->deformRecord ||
		    !R_ClassicDeformDomain_ValidateRecordForFrame(carried, token) ||
		    !R_ClassicDeformDomain_SameProvenance(carried, record)) {
			return fail(carried);
		}
	}
	*role = record.role;
	*outcome = record.outcome;
	*hash = record.semanticHash;
	return ClassicPassDomain_NoError();
}

// Comparing the resolved handle with the reference asked for rejects a binding that now stands for
// something else. A binding without an image pointer can still pass, since the mutable-image test
// needs one.
const materialResourceTextureBinding_s *ClassicPassDomain_UsableTexture(uint64_t textureReference) {
	const materialResourceTextureBinding_s *b = R_MaterialResourceTable_ResolveTextureResource(textureReference);
	if (b == nullptr || b->resourceHandle != textureReference || !b->loaded || b->defaulted ||
	    (b->image != nullptr && R_IsMutableRenderImage(b->image))) {
		return nullptr;
	}
	return b;
}

// The world flag selects the world or the gui half of the record. On failure firstPass is -1,
// passCount is 0, and viewPasses and counts are unchanged; pool slots beyond the pending passes
// may have been written, but the next append starts at the same place and overwrites them.
classicPassDomainError_s ClassicPassDomain_AppendDrawPasses(const materialResourceTableRecord_s &record, bool world,
                                                            const float *registers, uint32_t registerCount,
                                                            classicPassDomainPassPool_s &pool,
                                                            classicPassDomainPassFilter_t filter, int32_t *firstPass,
                                                            int32_t *passCount, classicPassDomainCounts_s &counts) {
	*firstPass = -1;
	*passCount = 0;
	const bool referenced = world ? record.worldReferenced : record.guiReferenced;
	const bool eligible = world ? record.worldEligible : record.guiEligible;
	const materialResourceGuiPassFailure_t listFailure = world ? record.worldFailure : record.guiFailure;
	const int32_t listFirst = world ? record.worldPassStart : record.guiPassStart;
	const int32_t listCount = world ? record.worldPassCount : record.guiPassCount;
	const bool tableEligible =
	    world ? R_MaterialResourceTable_WorldPassEligible(record) : R_MaterialResourceTable_GuiPassEligible(record);
	if (!referenced || !eligible || listFailure != MRGF_NONE || listFirst < 0 || listCount < 1 || !tableEligible) {
		classicPassDomainError_s e = PassDomainError(CPDR_PASS_INELIGIBLE, int32_t(listFailure));
		e.passFailure = int32_t(listFailure);
		return e;
	}
	// Both the copy and the evaluation reset their lists' counts first.
	const bool copied = world ? R_MaterialResourceTable_CopyWorldPassList(record, passDomainCopied)
	                          : R_MaterialResourceTable_CopyGuiPassList(record, passDomainCopied);
	// The copied length must equal the record's count; otherwise the passes evaluated would not be
	// the list whose eligibility was just checked.
	if (!copied || passDomainCopied.overflow || passDomainCopied.count != uint32_t(listCount)) {
		return PassDomainError(CPDR_PASS_COPY_FAILED, listCount);
	}
	const rendererMaterialPassEvaluationStatus_t status =
	    RendererContracts_EvaluateMaterialPassList(passDomainEvaluated, passDomainCopied, registers, registerCount);
	if (status != RENDERER_PASS_EVAL_OK || passDomainEvaluated.count != passDomainCopied.count) {
		classicPassDomainError_s e = PassDomainError(CPDR_PASS_EVALUATION_FAILED, int32_t(status));
		e.evaluationStatus = uint32_t(status);
		return e;
	}
	// Summed in 64 bits so large counts cannot wrap past the capacity test. With inUse 100,
	// viewPasses 20 and 5 new passes, the range starts at 120 and needs a capacity of at least
	// 125.
	const int64_t at = int64_t(pool.inUse) + pool.viewPasses;
	const int32_t n = int32_t(passDomainEvaluated.count);
	if (pool.passes == nullptr || pool.inUse < 0 || pool.viewPasses < 0 || at + n > pool.capacity) {
		return PassDomainError(CPDR_PASS_POOL_OVERFLOW, pool.capacity);
	}
	classicPassDomainCounts_s drawCounts = {};
	for (int32_t i = 0; i < n; i++) {
		const rendererEvaluatedMaterialPass_s &pass = passDomainEvaluated.passes[i];
		// One rejected pass fails the whole draw rather than being left out, so a draw's range
		// always holds its complete list.
		if (filter != nullptr && !filter(pass)) {
			return PassDomainError(CPDR_PASS_EXCLUDED, i, i, pass.stageIndex);
		}
		// Skipped passes are tested too: a pass that would draw nothing still fails the draw when
		// its texture is not usable.
		if (ClassicPassDomain_UsableTexture(pass.binding) == nullptr) {
			return PassDomainError(CPDR_TEXTURE_UNAVAILABLE, i, i, pass.stageIndex);
		}
		if (!ClassicPassDomain_CountDisposition(pass, drawCounts)) {
			return PassDomainError(CPDR_INVALID_DISPOSITION, i, i, pass.stageIndex);
		}
		pool.passes[at + i] = pass;
	}
	*firstPass = int32_t(at);
	*passCount = n;
	// Reached only once every pass was accepted; this is what makes the slots written above count.
	pool.viewPasses += n;
	counts = drawCounts;
	return ClassicPassDomain_NoError();
}

// The order and width of the fields are part of the hash value, so reordering lines changes every
// hash. A field added to the pass struct must be added here, or passes differing only in it hash
// alike.
void ClassicPassDomain_HashPassInto(classicDomainHash_s &h, const rendererEvaluatedMaterialPass_s &p) {
	h.Uint32(p.passIndex);
	h.Int32(p.stageIndex);
	h.Uint32(p.category);
	h.Uint32(p.variant);
	// The upper half of a texture reference is the material table's generation.
	h.Uint32(uint32_t(p.binding));
	h.Float(p.condition);
	h.Bool(p.enabled);
	h.Uint32(p.skipReason);
	for (float c : p.colour) {
		h.Float(c);
	}
	for (float m : p.textureMatrix) {
		h.Float(m);
	}
	h.Bool(p.blendEnabled);
	h.Uint32(p.srcBlend);
	h.Uint32(p.dstBlend);
	h.Uint32(p.blendOp);
	h.Uint32(p.srcAlphaBlend);
	h.Uint32(p.dstAlphaBlend);
	h.Uint32(p.alphaBlendOp);
	h.Bool(p.depthTest);
	h.Bool(p.depthWrite);
	h.Uint32(p.depthFunc);
	h.Uint32(p.cull);
	h.Uint32(p.colourMask);
	h.Bool(p.alphaTest);
	h.Uint32(p.alphaFunc);
	h.Float(p.alphaRef);
	h.Uint32(p.reserved);
	h.Uint32(p.vertexColour);
	h.Bool(p.polygonOffset);
	h.Float(p.polygonOffsetFactor);
	h.Float(p.polygonOffsetUnits);
	h.Uint32(p.order);
}

uint64_t ClassicPassDomain_HashPass(const rendererEvaluatedMaterialPass_s &pass) {
	classicDomainHash_s h;
	ClassicPassDomain_HashPassInto(h, pass);
	return h.value;
}

// A missing packet is hashed as zeros rather than left out, so later fields keep their position in
// the stream.
void ClassicPassDomain_HashDrawInto(classicDomainHash_s &h, const classicPassDomainDrawHashInput_s &d) {
	static const classicPassDomainPacketCopy_s noPacket = {};
	const classicPassDomainPacketCopy_s &packet = d.packet != nullptr ? *d.packet : noPacket;
	h.Int32(d.surfaceIndex);
	h.Int32(d.sourceClass);
	h.Bool(packet.hasPacket);
	h.Int32(d.materialTableSlot);
	for (int32_t v : packet.packetInts) {
		h.Int32(v);
	}
	for (float v : packet.packetFloats) {
		h.Float(v);
	}
	h.Int32(d.deformRole);
	h.Int32(d.deformOutcome);
	h.Uint64(d.deformHash);
	for (float v : packet.transform) {
		h.Float(v);
	}
	// A null list or a negative count becomes 0. The count goes in ahead of the passes, which
	// keeps lists of different length apart.
	const int32_t passCount = d.passes != nullptr && d.passCount > 0 ? d.passCount : 0;
	h.Int32(passCount);
	for (int32_t i = 0; i < passCount; i++) {
		// Each pass is hashed on its own and its value fed in, so the draw hash is built from the
		// same numbers HashPass returns.
		h.Uint64(ClassicPassDomain_HashPass(d.passes[i]));
	}
}

uint64_t ClassicPassDomain_HashDraw(const classicPassDomainDrawHashInput_s &draw) {
	classicDomainHash_s h;
	ClassicPassDomain_HashDrawInto(h, draw);
	return h.value;
}

// The array sizes in the parameters are not enforced by the language: callers must supply 4, 4 and
// 16 elements.
void ClassicPassDomain_HashViewRectsInto(classicDomainHash_s &h, const int32_t viewport[4], const int32_t scissor[4],
                                         const float projection[16]) {
	for (int i = 0; i < 4; i++) {
		h.Int32(viewport[i]);
	}
	for (int i = 0; i < 4; i++) {
		h.Int32(scissor[i]);
	}
	for (int i = 0; i < 16; i++) {
		h.Float(projection[i]);
	}
}

void ClassicPassDomain_HashCountsInto(classicDomainHash_s &h, const classicPassDomainCounts_s &c) {
	h.Int32(c.activePasses);
	h.Int32(c.drawPasses);
	h.Int32(c.inactivePasses);
	h.Int32(c.activeNoopPasses);
	h.Int32(c.noopPasses);
}

// As in the no-error value, 0 means no code and -1 no index.
void ClassicPassDomain_ClearFailure(classicPassDomainFailure_s &failure) {
	failure.passFailure = 0;
	failure.evaluationStatus = 0;
	failure.failedPass = -1;
	failure.failedDrawPacket = -1;
	failure.failedSurface = -1;
	failure.failedStage = -1;
}

// The error is split: its detail goes to the view through the shared failure call, its status
// codes and stage into failure. failedPass takes the scenePass argument, not error.pass, which is
// a position in the material's list.
void ClassicPassDomain_FailView(const classicDomainViewStream_s &d, classicDomainViewHead_s *view, int reason,
                                const classicPassDomainError_s &error, classicPassDomainFailure_s &failure,
                                int scenePass, int drawPacket, int surface) {
	ClassicDomain_FailView(d, view, reason, error.detail);
	failure.passFailure = error.passFailure;
	failure.evaluationStatus = error.evaluationStatus;
	failure.failedPass = scenePass;
	failure.failedDrawPacket = drawPacket;
	failure.failedSurface = surface;
	failure.failedStage = error.stage;
}

// With inUse at 10, a count of 3 gives first 10 and moves inUse to 13; a count of 0 gives first -1
// and leaves 10. A negative count would move inUse back over sealed entries. A pool's viewPasses
// is not reset here: left at 3, the next append would start at 16 instead of 13.
void ClassicPassDomain_SealRange(int32_t *inUse, int32_t count, int32_t *first, int32_t *outCount) {
	*first = count > 0 ? *inUse : -1;
	*outCount = count;
	*inUse += count;
}
