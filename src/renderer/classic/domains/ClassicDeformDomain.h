#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicDomainFrame.h"

/*
	The classic deform domain: each draw surface carries a sealed record of what its material's
	deform did to it (the geometry before and after, the material and deform inputs, the frame and
	the outcome). Scene packets, frame snapshots and the shared render domains copy and check these
	records; whatever does not validate, or is not a proven completed or empty output, is
	fail-closed and left to the classic path. Records live inside frame-allocated draw surfaces and
	are copied by value; the domain's only static state is one packet-statistics slot per frame-data
	set. Everything runs on the render thread.
*/

class kaMaterial;
struct drawSurf_s;
struct srfTriangles_s;
struct vertCache_s;

enum classicDeformRole_t : int32_t {
	CDR_UNKNOWN = 0,
	CDR_FINALIZED_DRAW = 1,
	CDR_INTERACTION_RECEIVER = 2,
	CDR_FOG_RECEIVER = 3,
	CDR_SHADOW_VOLUME = 4,
	CDR_OTHER = 5
};

enum classicDeformKind_t : int32_t {
	CDK_NONE = 0,
	CDK_SPRITE = 1,
	CDK_RECTSPRITE = 2,
	CDK_TUBE = 3,
	CDK_FLARE = 4,
	CDK_EXPAND = 5,
	CDK_MOVE = 6,
	CDK_TURBULENT = 7,
	CDK_EYEBALL = 8,
	CDK_PARTICLE = 9,
	CDK_PARTICLE2 = 10,
	CDK_UNKNOWN = 11
};

enum classicDeformOutcome_t : int32_t {
	CDO_NONE = 0,
	CDO_NOT_APPLICABLE = 1,
	CDO_SKIPPED = 2,
	CDO_COMPLETED = 3,
	CDO_EMPTY = 4,
	CDO_FAILED = 5,
	CDO_UNSUPPORTED = 6
};

enum classicDeformCacheLifetime_t : int32_t {
	CDL_UNKNOWN = 0,
	CDL_STATIC = 1,
	CDL_FRAME_TEMP = 2,
	CDL_CLIENT_MEMORY = 3,
	CDL_DYNAMIC_BRIDGE = 4
};

const char *ClassicDeformRole_Name(int role);
const char *ClassicDeformKind_Name(int kind);
const char *ClassicDeformOutcome_Name(int outcome);
const char *ClassicDeformCacheLifetime_Name(int lifetime);

// The kind a material's deform value names (none without a material).
classicDeformKind_t R_ClassicDeformDomain_KindForMaterial(const kaMaterial *material);

// One triangle surface and its cache entries as a deform saw them.
struct classicDeformGeometryState_s {
	const srfTriangles_s *geometry;
	const vertCache_s *ambientCache;
	const vertCache_s *indexCache;
	int32_t numVerts;
	int32_t numIndexes;
	uint32_t ambientBuffer;
	uint32_t indexBuffer;
	uint32_t ambientOffset; // 0xFFFFFFFF without an entry
	uint32_t indexOffset;
	int32_t ambientSize;
	int32_t indexSize;
	uint32_t ambientTag; // 0xFFFFFFFF without an entry
	uint32_t indexTag;
	classicDeformCacheLifetime_t lifetime;
	bool captured;
	bool hasAmbientCache;
	bool hasIndexCache;
	bool ambientHasData;
	bool indexHasData;
	bool hasVerts;
	bool hasIndexes;
	bool hasPrimBatch;
	bool valid;
};

void R_ClassicDeformDomain_CaptureGeometryState(const srfTriangles_s *tri, classicDeformGeometryState_s &state);
bool R_ClassicDeformDomain_GeometryStateMatches(const classicDeformGeometryState_s &a,
                                                const classicDeformGeometryState_s &b);
// Counts, sizes, tags, lifetime and flags only: pointers, buffers and offsets never enter it.
uint64_t R_ClassicDeformDomain_HashGeometryState(const classicDeformGeometryState_s &state);

// A zeroed record (role unknown, nothing recorded) is what a surface carries while the domain is off.
struct classicDeformRecord_s {
	classicDeformRole_t role;
	classicDeformKind_t kind;
	classicDeformOutcome_t outcome;
	const kaMaterial *sourceMaterial;
	const kaMaterial *resultMaterial;
	classicDeformGeometryState_s source;
	classicDeformGeometryState_s result;
	int32_t sourceMaterialIndex;
	int32_t resultMaterialIndex;
	uint64_t frameToken;
	uint64_t sourceMaterialHash;
	uint64_t resultMaterialHash;
	uint64_t deformDeclHash;
	uint64_t spaceHash;
	uint32_t registerCount;
	int32_t registerIndexes[4];
	float registerValues[4];
	float flareSize;
	bool registersValid;
	bool completed;
	bool recorded;
	bool validated;
	uint64_t semanticHash;
};

// The hash of a name from the domains' start value; a missing name hashes to the missing-name value.
static const uint64_t CLASSIC_DEFORM_MISSING_NAME_HASH = 0x44bd2bd473ccf799ULL;
static const uint64_t CLASSIC_DEFORM_SEMANTIC_HASH_START = 0x91599a98306c74a2ULL;
uint64_t R_ClassicDeformDomain_NameHash(const char *name);

// Front end, around the deform of R_FinalizeDrawSurf.
void R_ClassicDeformDomain_BeginDrawSurf(drawSurf_s *drawSurf);
void R_ClassicDeformDomain_EndDrawSurf(drawSurf_s *drawSurf);

// The front end's and the back end's frame counts plus one; equal for the frame being drawn.
uint64_t R_ClassicDeformDomain_CurrentFrameToken();
uint64_t R_ClassicDeformDomain_BackEndFrameToken();

bool R_ClassicDeformDomain_ValidateRecord(const classicDeformRecord_s &record);
bool R_ClassicDeformDomain_RecordFreshForFrame(const classicDeformRecord_s &record, uint64_t token);
bool R_ClassicDeformDomain_ValidateRecordForFrame(const classicDeformRecord_s &record, uint64_t token);
bool R_ClassicDeformDomain_RecordMatchesDrawSurf(const classicDeformRecord_s &record, const drawSurf_s *surf,
                                                 uint64_t token);
bool R_ClassicDeformDomain_SameProvenance(const classicDeformRecord_s &a, const classicDeformRecord_s &b);
bool R_ClassicDeformDomain_HasCompletedOutput(const classicDeformRecord_s &record);
bool R_ClassicDeformDomain_HasEmptyOutput(const classicDeformRecord_s &record);
bool R_ClassicDeformDomain_IsFailClosed(const classicDeformRecord_s &record);

// A record for the surface in a role (token 0: the current frame); answers whether it validates.
bool R_ClassicDeformDomain_SnapshotDrawSurf(const drawSurf_s *surf, int role, uint64_t token,
                                            classicDeformRecord_s &out);
bool R_ClassicDeformDomain_SnapshotDrawSurf(const drawSurf_s *surf, int role, classicDeformRecord_s &out);
// Points a frame copy's record at the snapshot's copies of its two surfaces and reseals it.
void R_ClassicDeformDomain_RebaseFrameCopy(classicDeformRecord_s &record, const srfTriangles_s *sourceTri,
                                           const srfTriangles_s *resultTri);
uint64_t R_ClassicDeformDomain_ComputeSemanticHash(const classicDeformRecord_s &record);

// The scene packets' count of the records they carried, one slot per frame-data set. The common
// head says whether a packet frame began the slot and whether every record counted validated; the
// domain has no pools, so it never overflows.
struct classicDeformPacketStats_s {
	classicDomainStatsHead_s head;
	uint64_t frameToken;
	int32_t records, none, notApplicable, completed, empty, skipped, failed, unsupported, invalid;
	uint64_t hash;
};
void R_ClassicDeformDomain_BeginPacketFrame(uint64_t token);
void R_ClassicDeformDomain_RecordPacket(const classicDeformRecord_s &record);
const classicDeformPacketStats_s *R_ClassicDeformDomain_Stats();

bool RendererClassicDeformDomain_RunSelfTest();
