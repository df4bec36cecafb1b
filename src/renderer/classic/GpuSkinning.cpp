#include "renderer/classic/GpuSkinning.h"

const char *R_GpuSkinning_FallbackReasonName(int) {
	return "unknown";
}

bool R_GpuSkinning_PackVertexExact(const gpuSkinningInfluence_s *, int, int, bool, gpuSkinningVertex_s &out,
                                   gpuSkinningPackResult_s &result) {
	out = {};
	result = {GPU_SKINNING_FALLBACK_DISABLED, -1, 0};
	return false;
}

bool R_GpuSkinning_AttachSurfaceContract(srfTriangles_s *, const kaDrawVert *, const gpuSkinningVertex_s *, int,
                                         const float *, int, int, bool, gpuSkinningFallbackReason_t, int) {
	return false;
}

void R_GpuSkinning_ClearSurfaceContract(srfTriangles_s *, gpuSkinningFallbackReason_t) {}

int64_t R_GpuSkinning_ReadMicroseconds() {
	return 0;
}

void R_GpuSkinning_RecordCpuSkinning(int64_t, int, bool) {}

gpuSkinningCpuStats_s R_GpuSkinning_CpuStats() {
	return {};
}

void R_GpuSkinning_ResetCpuStats() {}
