#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"
#include "renderer/classic/domains/ClassicDomainHash.h"
#include "renderer/system/RendererContracts.h"

/*
	What the two material-pass domains (GUI and world ambient) share: a draw's evaluated material
	passes taken from the material resource table's pass lists, checked and copied into the
	domain's pass pool, their disposition counts, the pass, draw and view hash pieces, the material
	record and deform checks, and the bookkeeping of failing and sealing a view. Each domain keeps
	its own records and failure enumeration; these helpers answer a neutral result that the domain
	maps onto its own failure number. Nothing here allocates; render thread only.
*/

class kaMaterial;
class kaScenePacketFrame;
struct drawPacket_s;
struct drawSurf_s;
struct materialResourceTableRecord_s;
struct materialResourceTextureBinding_s;
struct scenePacketInstanceRecord_s;
struct viewDef_s;

// The neutral outcome of a shared check; each domain maps it onto its own failure reason.
enum classicPassDomainResult_t : int32_t {
	CPDR_OK = 0,
	CPDR_SCENE_PACKET_OVERFLOW,      // detail: the packet frame's overflow cause
	CPDR_MATERIAL_TABLE_NOT_PREPARED,
	CPDR_UNAVAILABLE,                // the material resource table is not available
	CPDR_MATERIAL_TABLE_OVERFLOW,
	CPDR_MISSING_MATERIAL_RECORD,    // no table record for the packet's material index
	CPDR_STALE_MATERIAL_RECORD,      // another index or material, generation 0, or not the view's generation
	CPDR_REGISTER_MISMATCH,          // the record's register count is not the instance's (detail: the instance's)
	CPDR_DEFORM_CONTRACT,            // detail: role * 7 + kind of the record that failed
	CPDR_PASS_INELIGIBLE,            // detail: the list's pass failure (also in passFailure)
	CPDR_PASS_COPY_FAILED,           // detail: the list's count
	CPDR_PASS_EVALUATION_FAILED,     // evaluationStatus set
	CPDR_PASS_POOL_OVERFLOW,         // detail: the pool's capacity
	CPDR_PASS_EXCLUDED,              // the domain's own pass check refused a pass (detail: the pass number)
	CPDR_TEXTURE_UNAVAILABLE,        // detail: the pass number, stage set
	CPDR_INVALID_DISPOSITION,        // detail: the pass number, stage set
	CPDR_MISSING_GEOMETRY_RECORD,    // the packet's geometry record (detail: its index)
	CPDR_MISSING_INSTANCE_RECORD,    // the packet's instance record (detail: its index)
	CPDR_NUM_RESULTS
};

// "ok", "textureUnavailable", ... for logs and tests; "unknown" for any other value.
const char *ClassicPassDomainResult_Name(int result);

// A shared check's answer with the numbers that locate it (-1 where not applicable).
struct classicPassDomainError_s {
	int32_t result; // classicPassDomainResult_t
	int32_t detail;
	int32_t pass;  // the pass number within the draw
	int32_t stage; // the material stage of that pass
	int32_t passFailure; // materialResourceGuiPassFailure_t of the pass list, when it caused the failure
	uint32_t evaluationStatus; // rendererMaterialPassEvaluationStatus_t of a failed evaluation
};
// result CPDR_OK, every locator -1, passFailure and evaluationStatus 0.
classicPassDomainError_s ClassicPassDomain_NoError();

// The five disposition sums of a draw, a view or a frame.
struct classicPassDomainCounts_s {
	int32_t activePasses;
	int32_t drawPasses;
	int32_t inactivePasses;
	int32_t activeNoopPasses;
	int32_t noopPasses;
};
void ClassicPassDomain_AddCounts(classicPassDomainCounts_s &into, const classicPassDomainCounts_s &add);

/*
	One evaluated pass into its draw's counts. An active pass counts as active. Disposition 0 (draw)
	counts a drawn pass and is valid only for an active pass; 1 (inactive) counts an inactive and a
	no-op pass and is valid only for an inactive pass; 2, 3 and 4 count an active no-op and a no-op
	pass and are valid only for an active pass. Any other disposition is invalid. Counts change only
	when the pass is valid.
*/
bool ClassicPassDomain_CountDisposition(bool active, uint32_t disposition, classicPassDomainCounts_s &counts);
bool ClassicPassDomain_CountDisposition(const rendererEvaluatedMaterialPass_s &pass, classicPassDomainCounts_s &counts);

// --- Frame and view gates ----------------------------------------------------------------------

// The packet frame did not overflow and the material resource table is prepared, available and
// not overflowed; else the first failing of these.
classicPassDomainError_s ClassicPassDomain_CheckFrame(const kaScenePacketFrame &frame);

// Not a subview, mirror, x-ray or copied 2D view, no super view, no subview surface, no clip
// planes and a non-negative view ID: the view kinds whose draws one ordered stream can stand for.
bool ClassicPassDomain_PlainViewKind(const viewDef_s *view);


// --- Packet copies ----------------------------------------------------------------------------

// What a draw keeps of its draw packet and instance so a back end can draw it without the packet.
struct classicPassDomainPacketCopy_s {
	int32_t packetInts[3];   // vertex count, index count, instance count
	float packetFloats[5];   // the instance colour (four) and its model depth hack
	float transform[16];     // the instance's model-view matrix
	bool hasPacket;
	bool packetFlags[2];     // the packet has geometry; the packet has registers
};
// A draw packet's geometry, instance and material records: each index in range, the packet's own
// record, holding the surface's triangles, space and material; else the first that fails, detail its
// index (missing geometry, instance or material record).
classicPassDomainError_s ClassicPassDomain_CheckPacketRecords(const kaScenePacketFrame &frame,
                                                              const drawPacket_s &packet, const drawSurf_s *surface);
// Zeroes the copy (hasPacket false).
void ClassicPassDomain_ClearPacketCopy(classicPassDomainPacketCopy_s &copy);
// From a packet with its instance record (the instance may be null: the transform stays zero).
void ClassicPassDomain_CopyPacket(const drawPacket_s &packet, const scenePacketInstanceRecord_s *instance,
                                  classicPassDomainPacketCopy_s &copy);

// The capture gives some surfaces that draw nothing (lit-only materials, empty index lists) a packet
// of their own: a no-op draw whose surface owns the packet at *cursor takes it, so the packets after
// it stay in step with the surfaces. The packet's index (and *cursor advanced), or -1.
int32_t ClassicPassDomain_TakeNoopPacket(const kaScenePacketFrame &frame, const drawSurf_s *surface, int32_t *cursor,
                                         int32_t end);

// --- Material record and deform ---------------------------------------------------------------

/*
	The material resource table's record for a packet's material index. None: missing material
	record. Another index or material, generation 0, or a generation other than *viewGeneration
	once that is set: stale material record (detail the record's generation). A register count other
	than instanceRegisterCount: register mismatch (detail instanceRegisterCount). On success
	*viewGeneration takes the record's generation when it was 0, and *out the record.
*/
classicPassDomainError_s ClassicPassDomain_CheckMaterialRecord(int materialIndex, const kaMaterial *material,
                                                               int32_t instanceRegisterCount,
                                                               int32_t *viewGeneration,
                                                               const materialResourceTableRecord_s **out);

/*
	The deform contract of a draw whose material deforms: deform sharing on; the surface's record in
	the finalized-draw role, completed, valid for the back end's frame token, matching the surface
	and with completed or empty output; and when the packet carries a record, that one is the
	packet's geometry record's own, valid for the token and of the same provenance. On success the
	role, outcome and semantic hash of the surface's record; on failure detail role * 7 + kind of
	the record that failed. A surface whose material does not deform passes with zeros.
*/
classicPassDomainError_s ClassicPassDomain_CheckDeformContract(const drawSurf_s *surface, const drawPacket_s *packet,
                                                               int32_t *role, int32_t *outcome, uint64_t *hash);

// --- Passes ---------------------------------------------------------------------------------

// The record's texture binding for a pass's texture reference when it resolves to a binding that
// holds the same handle, is loaded, not defaulted and not a mutable render image; else null.
const materialResourceTextureBinding_s *ClassicPassDomain_UsableTexture(uint64_t textureReference);

// A domain's own refusal of an evaluated pass before its texture is looked at (null: none).
typedef bool (*classicPassDomainPassFilter_t)(const rendererEvaluatedMaterialPass_s &pass);

// The pass pool a draw's passes go to: passes [0, inUse) are sealed views'; a view being prepared
// has written viewPasses more after them.
struct classicPassDomainPassPool_s {
	rendererEvaluatedMaterialPass_s *passes;
	int32_t capacity;
	int32_t inUse;
	int32_t viewPasses;
};

/*
	A draw's passes: the record's world (or GUI) pass list must be present, eligible, without failure,
	with first >= 0 and count >= 1 and pass the table's eligibility test (else pass ineligible); its
	copy must succeed with that count (else copy failed); its evaluation with the instance's registers
	must answer OK with the copied count (else evaluation failed); the passes must fit the pool (else
	pool overflow); then each pass in order: the filter, the texture reference, its disposition. The
	passes are written at pool.inUse + pool.viewPasses; on success *firstPass is that index and
	*passCount the count, pool.viewPasses grows by it and counts receives the dispositions. On
	failure nothing of the pool's counts changes.
*/
classicPassDomainError_s ClassicPassDomain_AppendDrawPasses(const materialResourceTableRecord_s &record, bool world,
                                                            const float *registers, uint32_t registerCount,
                                                            classicPassDomainPassPool_s &pool,
                                                            classicPassDomainPassFilter_t filter, int32_t *firstPass,
                                                            int32_t *passCount, classicPassDomainCounts_s &counts);

// --- Hashes -----------------------------------------------------------------------------------

// Every field of the evaluated pass in declaration order at its width, the texture reference by
// its lower (index) half only, so a pass hashes the same whatever the table's generation.
void ClassicPassDomain_HashPassInto(classicDomainHash_s &h, const rendererEvaluatedMaterialPass_s &pass);
uint64_t ClassicPassDomain_HashPass(const rendererEvaluatedMaterialPass_s &pass);

// The draw fields both domains hash, in this order: surfaceIndex, sourceClass, hasPacket,
// materialTableSlot, the three packet integers and five packet floats, deformRole, deformOutcome,
// deformHash, the 16 transform floats, passCount, then each pass hash as 8 bytes.
struct classicPassDomainDrawHashInput_s {
	int32_t surfaceIndex;
	int32_t sourceClass;
	int32_t materialTableSlot;
	const classicPassDomainPacketCopy_s *packet;
	int32_t deformRole;
	int32_t deformOutcome;
	uint64_t deformHash;
	const rendererEvaluatedMaterialPass_s *passes; // passCount passes (may be null when 0)
	int32_t passCount;
};
void ClassicPassDomain_HashDrawInto(classicDomainHash_s &h, const classicPassDomainDrawHashInput_s &draw);
// The hash input of either domain's draw record (their draws share these field names).
template <typename Draw>
classicPassDomainDrawHashInput_s ClassicPassDomain_DrawHashInput(const Draw &draw,
                                                                 const rendererEvaluatedMaterialPass_s *passes) {
	classicPassDomainDrawHashInput_s in = {};
	in.surfaceIndex = draw.surfaceIndex;
	in.sourceClass = draw.sourceClass;
	in.materialTableSlot = draw.materialTableSlot;
	in.packet = &draw.packet;
	in.deformRole = draw.deformRole;
	in.deformOutcome = draw.deformOutcome;
	in.deformHash = draw.deformHash;
	in.passes = passes;
	in.passCount = passes != nullptr ? draw.passCount : 0;
	return in;
}
uint64_t ClassicPassDomain_HashDraw(const classicPassDomainDrawHashInput_s &draw);

// The tail of both view hashes: viewport, scissor, projection.
void ClassicPassDomain_HashViewRectsInto(classicDomainHash_s &h, const int32_t viewport[4], const int32_t scissor[4],
                                         const float projection[16]);
// The five disposition sums in declaration order.
void ClassicPassDomain_HashCountsInto(classicDomainHash_s &h, const classicPassDomainCounts_s &counts);

// --- Coverage ------------------------------------------------------------------------------

// Either domain's named coverage record from the shared protocol's counters; surfaces, drawPasses
// and noopPasses are the domain's claim-count indexes of those sums.
template <typename Coverage>
void ClassicPassDomain_CopyCoverage(const classicDomainCoverage_s &c, int surfaces, int drawPasses, int noopPasses,
                                    Coverage &out) {
	out.ownedMask = c.ownedMask;
	out.fallbackMask = c.fallbackMask;
	out.ownedViews = c.ownedViews;
	out.fallbackViews = c.fallbackViews;
	out.ownedSurfaces = c.ownedSums[surfaces];
	out.fallbackSurfaces = c.fallbackSums[surfaces];
	out.ownedDrawPasses = c.ownedSums[drawPasses];
	out.fallbackDrawPasses = c.fallbackSums[drawPasses];
	out.ownedNoopPasses = c.ownedSums[noopPasses];
	out.fallbackNoopPasses = c.fallbackSums[noopPasses];
	out.mismatches = c.mismatches;
	out.duplicate = c.duplicate;
	out.untracked = c.untracked;
}

// --- Failing and sealing ----------------------------------------------------------------------

// Where a failed view failed: copied from the error and the domain's walk (-1 where not applicable).
struct classicPassDomainFailure_s {
	int32_t passFailure;       // materialResourceGuiPassFailure_t
	uint32_t evaluationStatus; // rendererMaterialPassEvaluationStatus_t
	int32_t failedPass;        // the scene pass (the GUI or ambient pass) index
	int32_t failedDrawPacket;
	int32_t failedSurface;
	int32_t failedStage;
};
// passFailure and evaluationStatus 0, the locations -1.
void ClassicPassDomain_ClearFailure(classicPassDomainFailure_s &failure);

/*
	Fails a view: the shared frame's bookkeeping (reason, detail, ready cleared, hash 0, fallback and
	failure counts, overflow for the domain's overflow reasons; the domain's clearChildren callback
	clears its ranges), then the locations: the error's pass failure, evaluation status and stage
	(when set), and the given scene pass, packet and surface.
*/
void ClassicPassDomain_FailView(const classicDomainViewStream_s &d, classicDomainViewHead_s *view, int reason,
                                const classicPassDomainError_s &error, classicPassDomainFailure_s &failure,
                                int scenePass, int drawPacket, int surface);

// A child range appended in scene order is sealed only with its view: first = *inUse, count as
// given, *inUse advanced. A failed view's children are simply overwritten by the next view.
void ClassicPassDomain_SealRange(int32_t *inUse, int32_t count, int32_t *first, int32_t *outCount);
