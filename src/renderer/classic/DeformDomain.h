#pragma once

#include <cstdint>

struct drawSurf_s;
struct srfTriangles_s;

/*
	The classic deform domain as the scene packets use it: per-frame tokens and the snapshot of
	what a surface's deform did in the role a pass draws it in. Until the domain lands a snapshot
	copies the record the front end left on the surface (undeformed surfaces have none) and keys
	its provenance on the surface's triangles.
*/

enum classicDeformRole_t { CDR_NONE = 0, CDR_FINALIZED = 1, CDR_INTERACTION = 2, CDR_FOG = 3, CDR_SHADOW_VOLUME = 4, CDR_OTHER = 5 };
enum classicDeformOutcome_t {
	CDO_NONE = 0,
	CDO_NOT_APPLICABLE = 1,
	CDO_SKIPPED = 2,
	CDO_COMPLETED = 3,
	CDO_EMPTY = 4,
	CDO_FAILED = 5,
	CDO_UNSUPPORTED = 6
};

struct srfTriangles_s;
struct classicDeformRecord_s;
// Points a frame copy of a deform record at the snapshot's copies of its two surfaces. The deform
// domain keeps no surface pointer in its records yet, so there is nothing to move.
void R_ClassicDeformDomain_RebaseFrameCopy(classicDeformRecord_s &record, const srfTriangles_s *preDeformCopy,
                                           const srfTriangles_s *copy);

struct classicDeformRecord_s {
	int32_t role = CDR_NONE;
	int32_t kind = 0; // the material's deform, 0 none
	int32_t outcome = CDO_NONE;
	uint64_t frameToken = 0;
	uint64_t provenanceHash = 0;
	bool failClosed = false;
};

uint64_t R_ClassicDeformDomain_CurrentFrameToken();
uint64_t R_ClassicDeformDomain_BackEndFrameToken();
void R_ClassicDeformDomain_BeginPacketFrame(uint64_t token);
void R_ClassicDeformDomain_SnapshotDrawSurf(const drawSurf_s *surface, int role, uint64_t token,
                                            classicDeformRecord_s &record);
bool R_ClassicDeformDomain_ValidateRecordForFrame(const classicDeformRecord_s &record, uint64_t token);
bool R_ClassicDeformDomain_SameProvenance(const classicDeformRecord_s &a, const classicDeformRecord_s &b);
bool R_ClassicDeformDomain_IsFailClosed(const classicDeformRecord_s &record);
void R_ClassicDeformDomain_RecordPacket(const classicDeformRecord_s &record);
const char *ClassicDeformRole_Name(int role);
const char *ClassicDeformKind_Name(int kind);
const char *ClassicDeformOutcome_Name(int outcome);

// Tokens of the stand-in: tests set them to put a frame on either side of a token change.
extern uint64_t r_deformDomainCurrentToken;
extern uint64_t r_deformDomainBackEndToken;
extern int r_deformDomainRecordedPackets;

struct drawSurf_s;
// Opens and closes a new draw surface's deform record. The shared deform domain is not enabled
// yet, so the record is only zeroed and nothing is validated.
void R_ClassicDeformDomain_BeginDrawSurf(drawSurf_s *drawSurf);
void R_ClassicDeformDomain_EndDrawSurf(drawSurf_s *drawSurf);

// The GPU-skinning contract's view of a surface, as R_GpuSkinning_AttachSurfaceContract left it.
class kaDrawVert;
struct gpuSkinningVertex_s;
struct gpuSkinningSurface_s {
	const kaDrawVert *baseVerts = nullptr;             // bind-pose vertices
	const gpuSkinningVertex_s *vertexData = nullptr;   // packed skinning vertices
	int32_t skinnedVertexSource = 0;                   // vertices skinned from them
	const float *palette = nullptr;
	int32_t numJoints = 0;
	int32_t floatsPerJoint = 0; // 12 while a palette is attached
	uint32_t generation = 0;
	int32_t fallback = 0;
	bool allowNegativeWeights = false;
	int32_t requiredJoints = 0; // joints the packed vertices need
};

// Fills the description; true when the contract is whole and current. False with the stored reason,
// 3 without bind-pose vertices, 5 for a null surface, or what validating the contract found.
bool R_GpuSkinning_GetSurface(const srfTriangles_s *triangles, gpuSkinningSurface_s &surface);
// Whether the surface was offered to the contract: it has contract data or a stored reason.
bool R_GpuSkinning_IsCandidate(const srfTriangles_s *triangles);
// Counts a surface that fell back from GPU skinning, by reason; reasons outside 1 to 16 are not
// counted, and a count stops at its maximum.
void R_GpuSkinning_RecordFallback(int reason);
int R_GpuSkinning_FallbackCount(int reason);
// Whether the GPU-skinning path took over the surface's ambient cache. Until that path lands it
// never does, and the CPU copy is made instead.
bool R_GpuSkinning_PrepareAmbientCache(srfTriangles_s *triangles, bool needsLighting);
