/*
 * Keeps a checkable record of what a material's deform did to a draw surface.
 * R_ClassicDeformDomain_BeginDrawSurf captures the inputs before the deform, and
 * R_ClassicDeformDomain_EndDrawSurf captures the result, picks an outcome, hashes the record and
 * validates it; both must run in the same front-end frame. Readers revalidate a record before they
 * rely on it, so one altered after hashing is refused. Snapshots reuse a surface's own record
 * while it still describes the surface and build a new one otherwise. Packet statistics tally
 * records in one of two slots, chosen by the back end's frame data.
 */
#include "renderer/classic/domains/ClassicDeformDomain.h"

#include <cmath>
#include <cstring>

#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclTable.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/domains/ClassicDomainHash.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Stands for the offset and tag of an absent cache entry. An offset of -1 converts to the same
// bits, so presence is judged by the has flags and not by this value.
const uint32_t NO_ENTRY = 0xFFFFFFFFu;
const uint32_t FRAME_TEMP_TAG = VCS_TEMPORARY;

// One slot for each of the two frame data indexes, so starting one frame's tally leaves the
// other's readable.
classicDeformPacketStats_s packetStats[2];

int PacketSlot() {
	const frameData_t *data = R_BackEndFrameData();
	return data != nullptr && data->frameIndex == 1 ? 1 : 0;
}

// Both range tests depend on the order of the kind enum: a new kind must be placed inside the
// right range, or validation will refuse its records.
bool SupportedKind(int kind) { return kind >= CDK_SPRITE && kind <= CDK_EYEBALL; }
bool UnsupportedKind(int kind) { return kind >= CDK_PARTICLE && kind <= CDK_UNKNOWN; }

// How many leading deform registers a kind reads. The largest count, 3, fits the four register
// slots of a record.
int RegistersForKind(int kind) {
	switch (kind) {
	case CDK_FLARE:
	case CDK_EXPAND:
	case CDK_MOVE: return 1;
	case CDK_TURBULENT: return 3;
	default: return 0;
	}
}

// A test-made material has no declaration behind it: it counts as nameless, not as a crash.
void MaterialIdentity(const kaMaterial *material, int32_t &index, uint64_t &hash) {
	if (material == nullptr || material->base == nullptr) {
		index = -1;
		hash = CLASSIC_DEFORM_MISSING_NAME_HASH;
		return;
	}
	index = material->Index();
	hash = R_ClassicDeformDomain_NameHash(material->GetName());
}

uint64_t DeclNameHash(const kaDecl *decl) {
	return decl != nullptr && decl->base != nullptr ? R_ClassicDeformDomain_NameHash(decl->GetName())
	                                                : CLASSIC_DEFORM_MISSING_NAME_HASH;
}

// Ties a record to the placement it was deformed under: the entity's model matrix, then the front
// end's current view origin, axis and mirroring. A missing entity or view feeds a fixed marker in
// its place, so the hash is still defined.
uint64_t SpaceHash(const drawSurf_s *surf) {
	classicDomainHash_s h;
	if (surf == nullptr || surf->entity == nullptr) {
		h.Uint64(CLASSIC_DEFORM_MISSING_NAME_HASH);
	} else {
		for (float f : surf->entity->modelMat) {
			h.Float(f);
		}
	}
	const viewDef_s *view = tr.viewDef;
	if (view != nullptr) {
		for (int i = 0; i < 3; i++) {
			h.Float(view->request.origin[i]);
		}
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 3; c++) {
				h.Float(view->request.axis[r][c]);
			}
		}
		h.Bool(view->mirrored);
	} else {
		h.Byte(0);
	}
	return h.value;
}

bool EqualMaterials(const classicDeformRecord_s &r) { return r.sourceMaterial == r.resultMaterial; }

bool EqualStates(const classicDeformRecord_s &r) {
	return R_ClassicDeformDomain_GeometryStateMatches(r.source, r.result);
}

// What the completed and the empty proof have in common. The material must be unchanged and the
// result must be a different geometry object from the source, so a surface that was left alone can
// never pass as deformed.
bool ProofPremises(const classicDeformRecord_s &r) {
	return r.role == CDR_FINALIZED_DRAW && r.completed && SupportedKind(r.kind) && r.registersValid &&
	       r.sourceMaterial != nullptr && r.sourceMaterial == r.resultMaterial &&
	       r.sourceMaterialIndex == r.resultMaterialIndex && r.sourceMaterialHash == r.resultMaterialHash &&
	       r.source.captured && r.result.captured && r.source.geometry != nullptr && r.result.geometry != nullptr &&
	       r.result.geometry != r.source.geometry;
}

bool CompletedOutputProvable(const classicDeformRecord_s &r) {
	if (!ProofPremises(r)) {
		return false;
	}
	const classicDeformGeometryState_s &s = r.result;
	if (s.numVerts <= 0 || s.numIndexes <= 0 || !s.valid) {
		return false;
	}
	// The vertex cache must be frame-temporary and hold 64 bytes for each vertex: 4 vertices need
	// at least 256 bytes. The 64-bit product cannot overflow.
	if (!s.hasAmbientCache || !s.ambientHasData || s.ambientTag != FRAME_TEMP_TAG ||
	    int64_t(s.ambientSize) < int64_t(s.numVerts) * 64) {
		return false;
	}
	// Indexes may come from a frame-temporary cache with 4 bytes each, so 6 indexes need 24 bytes,
	// or from a plain index array on the geometry.
	const bool cachedIndexes = s.hasIndexCache && s.indexHasData && s.indexTag == FRAME_TEMP_TAG &&
	                           int64_t(s.indexSize) >= int64_t(s.numIndexes) * 4;
	if (!cachedIndexes && !s.hasIndexes) {
		return false;
	}
	return s.lifetime == CDL_FRAME_TEMP;
}

bool EmptyOutputProvable(const classicDeformRecord_s &r) {
	if (!ProofPremises(r)) {
		return false;
	}
	const classicDeformGeometryState_s &s = r.result;
	// An empty result keeps its index array but has no indexes and no cache entries. Vertices may
	// remain, as nothing refers to them.
	return s.numVerts >= 0 && s.numIndexes == 0 && s.valid && !s.hasAmbientCache && !s.hasIndexCache &&
	       s.ambientCache == nullptr && s.indexCache == nullptr && s.hasIndexes && s.lifetime == CDL_CLIENT_MEMORY;
}

bool ValidateRecordInternal(const classicDeformRecord_s &r) {
	// The range checks come first because later steps depend on them: a registerCount above 4
	// would run the loop below past the record's arrays.
	if (!r.recorded || r.frameToken == 0 || r.role < CDR_FINALIZED_DRAW || r.role > CDR_OTHER || r.kind < CDK_NONE ||
	    r.kind > CDK_UNKNOWN || r.outcome < CDO_NONE || r.outcome > CDO_UNSUPPORTED || r.registerCount > 4 ||
	    !std::isfinite(r.flareSize)) {
		return false;
	}
	// Only structurally sound geometry states go further. A null geometry counts as sound, so a
	// surface without triangles can still validate.
	if (!r.source.captured || !r.result.captured || !r.source.valid || !r.result.valid) {
		return false;
	}
	// A NaN compares unequal to zero, so it is caught here as well.
	if (r.flareSize != 0.0f && r.kind != CDK_FLARE) {
		return false;
	}
	// Recomputing the hash catches a hashed field that changed after the record was stamped; 0
	// means it was never stamped.
	if (r.semanticHash == 0 || r.semanticHash != R_ClassicDeformDomain_ComputeSemanticHash(r)) {
		return false;
	}
	// Registers marked invalid are not checked. Such a record cannot be completed or empty either,
	// because both proofs require valid registers.
	if (r.registersValid) {
		for (uint32_t i = 0; i < r.registerCount; i++) {
			if (r.registerIndexes[i] < 0 || !std::isfinite(r.registerValues[i])) {
				return false;
			}
		}
	}
	// Roles other than the finalized draw deform nothing, so their source and result have to be
	// identical.
	if (r.outcome == CDO_NOT_APPLICABLE) {
		return r.role != CDR_FINALIZED_DRAW && !r.completed && EqualMaterials(r) && EqualStates(r);
	}
	if (r.role != CDR_FINALIZED_DRAW) {
		return false;
	}
	// The outcome is checked against the evidence and never taken at its word. None, skipped and
	// unsupported must show an unchanged surface, completed and empty must pass their proofs, and
	// failed is accepted only when neither proof holds.
	switch (r.outcome) {
	case CDO_NONE: return r.kind == CDK_NONE && EqualMaterials(r) && EqualStates(r);
	case CDO_SKIPPED: return r.kind != CDK_NONE && EqualMaterials(r) && EqualStates(r);
	case CDO_UNSUPPORTED: return UnsupportedKind(r.kind) && EqualMaterials(r) && EqualStates(r);
	case CDO_COMPLETED: return CompletedOutputProvable(r);
	case CDO_EMPTY: return EmptyOutputProvable(r);
	case CDO_FAILED: return SupportedKind(r.kind) && !CompletedOutputProvable(r) && !EmptyOutputProvable(r);
	default: return false;
	}
}

// The validated flag alone is not enough; the whole check is run again, so a later change to the
// record shows up.
bool FullyValidated(const classicDeformRecord_s &r) { return r.recorded && r.validated && ValidateRecordInternal(r); }

// Describes the surface as it stands now. The outcome it sets is provisional, and the caller still
// has to compute the hash and validate.
void InitializeRecordFromDrawSurf(const drawSurf_s *surf, int role, uint64_t token, bool captureInputs,
                                  classicDeformRecord_s &r) {
	std::memset(&r, 0, sizeof(r));
	r.role = static_cast<classicDeformRole_t>(role);
	r.frameToken = token;
	r.sourceMaterialIndex = r.resultMaterialIndex = -1;
	r.recorded = true;

	const kaMaterial *material = surf != nullptr ? surf->surfMaterial : nullptr;
	r.sourceMaterial = r.resultMaterial = material;
	MaterialIdentity(material, r.sourceMaterialIndex, r.sourceMaterialHash);
	r.resultMaterialIndex = r.sourceMaterialIndex;
	r.resultMaterialHash = r.sourceMaterialHash;
	r.kind = R_ClassicDeformDomain_KindForMaterial(material);

	R_ClassicDeformDomain_CaptureGeometryState(surf != nullptr ? surf->triangles : nullptr, r.source);
	// Until a deform is captured, the result equals the source, which is what the unchanged
	// outcomes require.
	r.result = r.source;
	r.registersValid = true;
	r.registerCount = 0;
	for (int i = 0; i < 4; i++) {
		r.registerIndexes[i] = -1;
		r.registerValues[i] = 0.0f;
	}
	// Zero for all other kinds, since validation refuses a flare size on them.
	r.flareSize = r.kind == CDK_FLARE ? r_flareSize.GetFloat() : 0.0f;

	// Without captureInputs the register count and the deform and space hashes stay 0.
	if (captureInputs && r.kind != CDK_NONE) {
		r.registerCount = uint32_t(RegistersForKind(r.kind));
		const float *values = surf != nullptr ? surf->registers : nullptr;
		if (r.registerCount > 0 && (material == nullptr || values == nullptr)) {
			r.registersValid = false;
		} else {
			for (uint32_t i = 0; i < r.registerCount; i++) {
				const int index = material->GetDeformRegister(int(i));
				r.registerIndexes[i] = index;
				// An index outside the material's registers is recorded, but its value stays 0 and
				// the record is marked. The loop goes on, so the remaining registers are still
				// captured.
				if (index < 0 || index >= material->GetNumRegisters()) {
					r.registersValid = false;
					continue;
				}
				r.registerValues[i] = values[index];
				if (!std::isfinite(r.registerValues[i])) {
					r.registersValid = false;
				}
			}
		}
		r.deformDeclHash = DeclNameHash(material != nullptr ? material->GetDeformDecl() : nullptr);
		r.spaceHash = SpaceHash(surf);
	}

	if (role == CDR_FINALIZED_DRAW) {
		if (r.kind == CDK_NONE) {
			r.outcome = CDO_NONE;
		} else if (r_skipDeforms.GetBool()) {
			r.outcome = CDO_SKIPPED;
		} else if (UnsupportedKind(r.kind)) {
			r.outcome = CDO_UNSUPPORTED;
		} else {
			// A supported deform counts as failed until its output is proved, so a record that
			// never reaches the end step claims nothing.
			r.outcome = CDO_FAILED;
		}
	} else {
		r.outcome = CDO_NOT_APPLICABLE;
	}
}

} // namespace

// The table follows the numeric order of the role enum, as the three tables after it do for
// theirs. A changed enum needs its table and upper bound changed with it.
const char *ClassicDeformRole_Name(int role) {
	static const char *const names[] = {"unknown", "finalizedDraw", "interactionReceiver", "fogReceiver", "shadowVolume", "other"};
	return role >= 0 && role <= 5 ? names[role] : "invalid";
}

const char *ClassicDeformKind_Name(int kind) {
	static const char *const names[] = {"none", "sprite",  "rectsprite", "tube",      "flare",    "expand",
	                                    "move", "turbulent", "eyeball",  "particle", "particle2", "unknown"};
	return kind >= 0 && kind <= 11 ? names[kind] : "invalid";
}

const char *ClassicDeformOutcome_Name(int outcome) {
	static const char *const names[] = {"none", "notApplicable", "skipped", "completed", "empty", "failed", "unsupported"};
	return outcome >= 0 && outcome <= 6 ? names[outcome] : "invalid";
}

const char *ClassicDeformCacheLifetime_Name(int lifetime) {
	static const char *const names[] = {"unknown", "static", "frameTemp", "clientMemory", "dynamicBridge"};
	return lifetime >= 0 && lifetime <= 4 ? names[lifetime] : "invalid";
}

// Translates the material's own deform number. Values 1 to 6 carry over by a cast; from 7 the two
// numberings differ, so each is mapped by hand and 10 becomes turbulent. Other values become
// unknown, which validation treats as unsupported, and a null material has no deform.
classicDeformKind_t R_ClassicDeformDomain_KindForMaterial(const kaMaterial *material) {
	const int value = material != nullptr ? material->Deform() : 0;
	switch (value) {
	case 0: return CDK_NONE;
	case 1:
	case 2:
	case 3:
	case 4:
	case 5:
	case 6: return static_cast<classicDeformKind_t>(value);
	case 7: return CDK_EYEBALL;
	case 8: return CDK_PARTICLE;
	case 9: return CDK_PARTICLE2;
	case 10: return CDK_TURBULENT;
	default: return CDK_UNKNOWN;
	}
}

// Takes a flat copy of the counts and cache details; the pointers are kept for comparison and own
// nothing.
void R_ClassicDeformDomain_CaptureGeometryState(const srfTriangles_s *tri, classicDeformGeometryState_s &s) {
	std::memset(&s, 0, sizeof(s));
	s.ambientOffset = s.indexOffset = NO_ENTRY;
	s.ambientTag = s.indexTag = NO_ENTRY;
	s.captured = true;
	s.geometry = tri;
	if (tri == nullptr) {
		s.valid = true;
		s.lifetime = CDL_UNKNOWN;
		return;
	}
	const vertCache_s *ambient = tri->vertexCacheEntry;
	const vertCache_s *index = tri->indexCacheEntry;
	// The shortest lifetime wins, so the order of the tests matters. A static vertex cache beside
	// a temporary index cache is frame-temporary, because the pair cannot be used after the frame.
	if ((ambient != nullptr && ambient->state == VCS_TEMPORARY) ||
	    (index != nullptr && index->state == VCS_TEMPORARY)) {
		s.lifetime = CDL_FRAME_TEMP;
	} else if (tri->deformedCopy || tri->packedMeshRef != nullptr) {
		s.lifetime = CDL_DYNAMIC_BRIDGE;
	} else if (ambient != nullptr || index != nullptr) {
		s.lifetime = CDL_STATIC;
	} else if (tri->verts != nullptr || tri->indexes != nullptr) {
		s.lifetime = CDL_CLIENT_MEMORY;
	} else {
		s.lifetime = CDL_UNKNOWN;
	}
	s.numVerts = tri->numVerts;
	s.numIndexes = tri->numIndexes;
	s.ambientCache = ambient;
	s.indexCache = index;
	s.hasVerts = tri->verts != nullptr;
	s.hasIndexes = tri->indexes != nullptr;
	s.hasPrimBatch = tri->packedMeshRef != nullptr;

	// Offsets are signed in the cache entry: a negative one must stay visible as such to the
	// checks below, not turn into a large unsigned offset.
	bool ambientOffsetNegative = false;
	bool indexOffsetNegative = false;
	if (ambient != nullptr) {
		s.hasAmbientCache = true;
		s.ambientBuffer = uint32_t(ambient->bufferName);
		const int32_t offset = ambient->offset;
		ambientOffsetNegative = offset < 0;
		// An offset of -16 is stored as 4294967280, which looks like an ordinary large offset; the
		// flag set just before is what marks the state invalid.
		s.ambientOffset = uint32_t(offset);
		s.ambientSize = ambient->size;
		s.ambientTag = ambient->state;
		// Either a buffer object or client memory counts as holding data.
		s.ambientHasData = ambient->bufferName != 0 || ambient->clientMemory != nullptr;
	}
	if (index != nullptr) {
		s.hasIndexCache = true;
		s.indexBuffer = uint32_t(index->bufferName);
		const int32_t offset = index->offset;
		indexOffsetNegative = offset < 0;
		s.indexOffset = uint32_t(offset);
		s.indexSize = index->size;
		s.indexTag = index->state;
		s.indexHasData = index->bufferName != 0 || index->clientMemory != nullptr;
	}
	s.valid = true;
	if (s.numVerts < 0 || s.numIndexes < 0) {
		s.valid = false;
	}
	// A vertex entry must not be flagged as an index entry, and the reverse holds below. Size and
	// offset must describe a real range; a missing entry is allowed.
	if (ambient != nullptr && (ambient->isIndex != 0 || s.ambientSize <= 0 || ambientOffsetNegative || !s.ambientHasData)) {
		s.valid = false;
	}
	if (index != nullptr && (index->isIndex == 0 || s.indexSize <= 0 || indexOffsetNegative || !s.indexHasData)) {
		s.valid = false;
	}
}

// An exact identity test that includes pointers, buffer names and offsets. Two copies of the same
// mesh in different memory do not match.
bool R_ClassicDeformDomain_GeometryStateMatches(const classicDeformGeometryState_s &a,
                                                const classicDeformGeometryState_s &b) {
	return a.geometry == b.geometry && a.ambientCache == b.ambientCache && a.indexCache == b.indexCache &&
	       a.numVerts == b.numVerts && a.numIndexes == b.numIndexes && a.ambientBuffer == b.ambientBuffer &&
	       a.indexBuffer == b.indexBuffer && a.ambientOffset == b.ambientOffset && a.indexOffset == b.indexOffset &&
	       a.ambientSize == b.ambientSize && a.indexSize == b.indexSize && a.ambientTag == b.ambientTag &&
	       a.indexTag == b.indexTag && a.lifetime == b.lifetime && a.captured == b.captured &&
	       a.hasAmbientCache == b.hasAmbientCache && a.hasIndexCache == b.hasIndexCache &&
	       a.ambientHasData == b.ambientHasData && a.indexHasData == b.indexHasData && a.hasVerts == b.hasVerts &&
	       a.hasIndexes == b.hasIndexes && a.hasPrimBatch == b.hasPrimBatch && a.valid == b.valid;
}

namespace {

// Leaves out pointers, buffer names and offsets, so the hash describes the shape of the geometry
// and not where it happens to live. Code that needs the same storage has to compare the states as
// well.
void FeedGeometryState(classicDomainHash_s &h, const classicDeformGeometryState_s &s) {
	h.Int32(s.numVerts);
	h.Int32(s.numIndexes);
	h.Int32(s.ambientSize);
	h.Int32(s.indexSize);
	h.Uint32(s.ambientTag);
	h.Uint32(s.indexTag);
	h.Int32(s.lifetime);
	h.Bool(s.captured);
	h.Bool(s.hasAmbientCache);
	h.Bool(s.hasIndexCache);
	h.Bool(s.ambientHasData);
	h.Bool(s.indexHasData);
	h.Bool(s.hasVerts);
	h.Bool(s.hasIndexes);
	h.Bool(s.hasPrimBatch);
	h.Bool(s.valid);
}

} // namespace

uint64_t R_ClassicDeformDomain_HashGeometryState(const classicDeformGeometryState_s &state) {
	classicDomainHash_s h;
	FeedGeometryState(h, state);
	return h.value;
}

uint64_t R_ClassicDeformDomain_NameHash(const char *name) {
	if (name == nullptr) {
		return CLASSIC_DEFORM_MISSING_NAME_HASH;
	}
	classicDomainHash_s h;
	h.String(name);
	return h.value;
}

// The order of the feeds is part of the result, so moving or adding one changes every hash. The
// frame token, the material pointers and the recorded and validated flags are not covered and must
// be checked separately.
uint64_t R_ClassicDeformDomain_ComputeSemanticHash(const classicDeformRecord_s &r) {
	classicDomainHash_s h;
	h.value = CLASSIC_DEFORM_SEMANTIC_HASH_START;
	h.Int32(r.role);
	h.Int32(r.kind);
	h.Int32(r.outcome);
	h.Int32(r.sourceMaterialIndex);
	h.Int32(r.resultMaterialIndex);
	h.Uint64(r.sourceMaterialHash);
	h.Uint64(r.resultMaterialHash);
	h.Uint64(r.deformDeclHash);
	h.Uint64(r.spaceHash);
	// The geometry states enter as their own hashes.
	h.Uint64(R_ClassicDeformDomain_HashGeometryState(r.source));
	h.Uint64(R_ClassicDeformDomain_HashGeometryState(r.result));
	h.Uint32(r.registerCount);
	// All four slots are fed whatever the count is; unused ones hold -1 and 0, so they add the
	// same bits each time.
	for (int i = 0; i < 4; i++) {
		h.Int32(r.registerIndexes[i]);
		h.Float(r.registerValues[i]);
	}
	h.Float(r.flareSize);
	h.Bool(r.registersValid);
	h.Bool(r.completed);
	return h.value;
}

// Has to run before the deform replaces the surface's geometry, since the source state is read
// here.
void R_ClassicDeformDomain_BeginDrawSurf(drawSurf_s *surf) {
	if (surf == nullptr) {
		return;
	}
	// Cleared before anything is decided, so a surface that is not recorded this time cannot show
	// a record from earlier use.
	std::memset(&surf->deformRecord, 0, sizeof(surf->deformRecord));
	if (!r_rendererSharedDeform.GetBool() || R_ClassicDeformDomain_KindForMaterial(surf->surfMaterial) == CDK_NONE) {
		return;
	}
	InitializeRecordFromDrawSurf(surf, CDR_FINALIZED_DRAW, R_ClassicDeformDomain_CurrentFrameToken(), true,
	                             surf->deformRecord);
	surf->deformRecord.validated = false;
}

// Runs after the deform, when surf->triangles is the result. Without a matching begin in this
// frame it changes nothing.
void R_ClassicDeformDomain_EndDrawSurf(drawSurf_s *surf) {
	if (surf == nullptr) {
		return;
	}
	classicDeformRecord_s &r = surf->deformRecord;
	if (!r.recorded || r.role != CDR_FINALIZED_DRAW || r.frameToken != R_ClassicDeformDomain_CurrentFrameToken()) {
		return;
	}
	// Set before the proofs below, because both of them demand it.
	r.completed = true;
	r.resultMaterial = surf->surfMaterial;
	MaterialIdentity(r.resultMaterial, r.resultMaterialIndex, r.resultMaterialHash);
	R_ClassicDeformDomain_CaptureGeometryState(surf->triangles, r.result);
	if (r.kind != CDK_NONE) {
		if (r_skipDeforms.GetBool()) {
			r.outcome = CDO_SKIPPED;
		} else if (UnsupportedKind(r.kind)) {
			// The order of the two proofs does not matter: one needs 0 indexes and the other more
			// than 0, so they cannot both hold.
			r.outcome = CDO_UNSUPPORTED;
		} else if (EmptyOutputProvable(r)) {
			r.outcome = CDO_EMPTY;
		} else if (CompletedOutputProvable(r)) {
			r.outcome = CDO_COMPLETED;
		} else {
			r.outcome = CDO_FAILED;
		}
	}
	// Hashed only once every field is final, and before validation, which compares the stored hash
	// with a new one.
	r.semanticHash = R_ClassicDeformDomain_ComputeSemanticHash(r);
	r.validated = ValidateRecordInternal(r);
}

// Adding 1 keeps token 0 free to mean no frame: frame 0 gives 1. The sum is made in 64 bits, so a
// count of -1 gives 4294967296 and does not wrap to 0.
uint64_t R_ClassicDeformDomain_CurrentFrameToken() { return uint64_t(uint32_t(tr.frameCount)) + 1; }

// Built the same way from the back end's own frame count, so the two tokens agree only while both
// counts do.
uint64_t R_ClassicDeformDomain_BackEndFrameToken() { return uint64_t(uint32_t(backEnd.frameCount)) + 1; }

bool R_ClassicDeformDomain_ValidateRecord(const classicDeformRecord_s &record) { return FullyValidated(record); }

// Tests the age only; a fresh record may still be invalid.
bool R_ClassicDeformDomain_RecordFreshForFrame(const classicDeformRecord_s &record, uint64_t token) {
	return token != 0 && record.recorded && record.frameToken == token;
}

bool R_ClassicDeformDomain_ValidateRecordForFrame(const classicDeformRecord_s &record, uint64_t token) {
	return R_ClassicDeformDomain_RecordFreshForFrame(record, token) && FullyValidated(record);
}

bool R_ClassicDeformDomain_RecordMatchesDrawSurf(const classicDeformRecord_s &record, const drawSurf_s *surf,
                                                 uint64_t token) {
	if (token == 0 || surf == nullptr || !R_ClassicDeformDomain_ValidateRecordForFrame(record, token)) {
		return false;
	}
	if (surf->surfMaterial != record.resultMaterial) {
		return false;
	}
	// The surface is captured again and compared with the stored result, so geometry or caches
	// replaced since the end step make the record stop matching.
	classicDeformGeometryState_s now;
	R_ClassicDeformDomain_CaptureGeometryState(surf->triangles, now);
	return R_ClassicDeformDomain_GeometryStateMatches(now, record.result);
}

// Equal hashes are not enough, as they ignore storage and frame; tokens, material pointers and
// both geometry states are compared too.
bool R_ClassicDeformDomain_SameProvenance(const classicDeformRecord_s &a, const classicDeformRecord_s &b) {
	return FullyValidated(a) && FullyValidated(b) && a.frameToken == b.frameToken &&
	       a.semanticHash == b.semanticHash && a.role == b.role && a.kind == b.kind && a.outcome == b.outcome &&
	       a.completed == b.completed && a.sourceMaterial == b.sourceMaterial &&
	       a.resultMaterial == b.resultMaterial && R_ClassicDeformDomain_GeometryStateMatches(a.source, b.source) &&
	       R_ClassicDeformDomain_GeometryStateMatches(a.result, b.result);
}

bool R_ClassicDeformDomain_HasCompletedOutput(const classicDeformRecord_s &record) {
	return record.outcome == CDO_COMPLETED && FullyValidated(record) && CompletedOutputProvable(record);
}

bool R_ClassicDeformDomain_HasEmptyOutput(const classicDeformRecord_s &record) {
	return record.outcome == CDO_EMPTY && FullyValidated(record) && EmptyOutputProvable(record);
}

// True when the deformed output must not be relied on: for a record that fails validation and for
// skipped, failed and unsupported deforms. A valid record without a deform is not held back.
bool R_ClassicDeformDomain_IsFailClosed(const classicDeformRecord_s &record) {
	if (!FullyValidated(record)) {
		return true;
	}
	if (record.kind == CDK_NONE) {
		return false;
	}
	return record.outcome != CDO_NOT_APPLICABLE && record.outcome != CDO_COMPLETED && record.outcome != CDO_EMPTY;
}

bool R_ClassicDeformDomain_SnapshotDrawSurf(const drawSurf_s *surf, int role, uint64_t token,
                                            classicDeformRecord_s &out) {
	if (token == 0) {
		token = R_ClassicDeformDomain_CurrentFrameToken();
	}
	// A role out of range becomes the catch-all role, which never claims deformed output.
	if (role < CDR_FINALIZED_DRAW || role > CDR_OTHER) {
		role = CDR_OTHER;
	}
	bool captureInputs = false;
	if (role == CDR_FINALIZED_DRAW) {
		if (surf != nullptr) {
			const classicDeformRecord_s &own = surf->deformRecord;
			// The surface's own record is preferred because it alone saw both sides of the deform.
			// A new capture sees only the current state and has completed unset, so for a
			// supported deform it ends as failed.
			if (own.recorded && own.role == CDR_FINALIZED_DRAW && own.frameToken == token &&
			    R_ClassicDeformDomain_RecordMatchesDrawSurf(own, surf, token)) {
				out = own;
				return true;
			}
		}
		captureInputs = surf != nullptr && R_ClassicDeformDomain_KindForMaterial(surf->surfMaterial) != CDK_NONE &&
		                r_rendererSharedDeform.GetBool();
	}
	InitializeRecordFromDrawSurf(surf, role, token, captureInputs, out);
	out.semanticHash = R_ClassicDeformDomain_ComputeSemanticHash(out);
	out.validated = ValidateRecordInternal(out);
	// True means the record is consistent, not that a deform succeeded: a well-formed failed
	// record also returns true.
	return out.validated;
}

bool R_ClassicDeformDomain_SnapshotDrawSurf(const drawSurf_s *surf, int role, classicDeformRecord_s &out) {
	return R_ClassicDeformDomain_SnapshotDrawSurf(surf, role, R_ClassicDeformDomain_CurrentFrameToken(), out);
}

// Points a record at geometry that has moved to other memory, where the old pointers would no
// longer match. The outcome is kept, so validation fails if the new geometry does not support it.
void R_ClassicDeformDomain_RebaseFrameCopy(classicDeformRecord_s &record, const srfTriangles_s *sourceTri,
                                           const srfTriangles_s *resultTri) {
	// A record that was not valid before stays as it was, so rebasing cannot turn it into a valid
	// one.
	if (!record.recorded || !record.validated) {
		return;
	}
	R_ClassicDeformDomain_CaptureGeometryState(sourceTri, record.source);
	R_ClassicDeformDomain_CaptureGeometryState(resultTri, record.result);
	record.semanticHash = R_ClassicDeformDomain_ComputeSemanticHash(record);
	record.validated = ValidateRecordInternal(record);
}

// Empties the current slot. The tally starts out valid and stays so until a bad record arrives.
void R_ClassicDeformDomain_BeginPacketFrame(uint64_t token) {
	classicDeformPacketStats_s &slot = packetStats[PacketSlot()];
	slot = classicDeformPacketStats_s();
	slot.frameToken = token != 0 ? token : R_ClassicDeformDomain_CurrentFrameToken();
	slot.head.prepared = true;
	slot.head.valid = true;
}

void R_ClassicDeformDomain_RecordPacket(const classicDeformRecord_s &record) {
	classicDeformPacketStats_s &slot = packetStats[PacketSlot()];
	if (slot.frameToken == 0 || slot.frameToken != record.frameToken) {
		// A record of another frame restarts the slot with its own token, even a zero one.
		slot = classicDeformPacketStats_s();
		slot.frameToken = record.frameToken;
		slot.head.prepared = true;
		slot.head.valid = true;
	}
	slot.records++;
	// The running hash is started by the first record, so 0 means that nothing was recorded.
	if (slot.hash == 0) {
		slot.hash = CLASSIC_DOMAIN_HASH_START;
	}
	const bool ok = slot.frameToken != 0 && record.recorded && record.frameToken == slot.frameToken &&
	                FullyValidated(record);
	classicDomainHash_s h;
	h.value = slot.hash;
	// Bad records are folded in as well, with their verdict, so the hash reflects every record and
	// the order in which they came.
	h.Byte(ok ? 1 : 0);
	h.Int32(record.role);
	h.Int32(record.outcome);
	h.Uint64(record.semanticHash);
	slot.hash = h.value;
	if (!ok) {
		slot.invalid++;
		// One bad record marks the whole tally invalid until the slot is restarted. It counts in
		// records and invalid, but under no outcome.
		slot.head.valid = false;
		return;
	}
	switch (record.outcome) {
	case CDO_NONE: slot.none++; break;
	case CDO_NOT_APPLICABLE: slot.notApplicable++; break;
	case CDO_SKIPPED: slot.skipped++; break;
	case CDO_COMPLETED: slot.completed++; break;
	case CDO_EMPTY: slot.empty++; break;
	case CDO_FAILED: slot.failed++; break;
	case CDO_UNSUPPORTED: slot.unsupported++; break;
	default:
		slot.invalid++;
		slot.head.valid = false;
		break;
	}
}

// Points into the live slot, so the numbers change with the next recorded packet and are cleared
// when the slot is restarted.
const classicDeformPacketStats_s *R_ClassicDeformDomain_Stats() { return &packetStats[PacketSlot()]; }
