#pragma once

#include <cstdint>

struct srfTriangles_s;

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
// Whether the GPU-skinning path took over the surface's ambient cache; when not, the caller makes the
// CPU copy. Counts the attempt and the reason a candidate fell back.
bool R_GpuSkinning_PrepareAmbientCache(srfTriangles_s *triangles, bool needsLighting);
