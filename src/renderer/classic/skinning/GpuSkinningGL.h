#pragma once

#include <cstdint>

struct renderBackendCaps_s;
struct srfTriangles_s;

/*
	The OpenGL back end of GPU skinning: one compute program poses a surface's bind-pose vertices
	with its packed influences and joint palette straight into the surface's ambient vertex-cache
	block. Started and stopped with the contract; every call comes from the renderer thread with the
	context current.
*/

struct gpuSkinningGLState_s {
	uint32_t program;
	// uSourceWordOffset, uSkinWordOffset, uJointWordOffset, uOutputWordOffset, uVertexCount, uJointCount
	int32_t uniforms[6];
	bool ready;
};

// The version prologue the program is built with: the ES one for an OpenGL ES context.
const char *R_GpuSkinningGL_Prologue(bool esContext);
// The body that follows the prologue.
const char *R_GpuSkinningGL_ShaderBody();
// Compiles and links the compute program; 0 (after a warning with the driver's log for a compile
// or link failure) when it cannot be built.
uint32_t R_GpuSkinningGL_CreateProgram(bool esContext);
const gpuSkinningGLState_s &R_GpuSkinningGL_State();

void R_BackendGpuSkinning_Init(const renderBackendCaps_s &caps);
void R_BackendGpuSkinning_Shutdown();
// Poses tri's vertices on the GPU into a new ambient cache; false, with the fallback counted, when
// the caller must build the cache on the processor. needTangents is not used: the posed tangents
// are always written.
bool R_BackendGpuSkinning_PrepareAmbientCache(srfTriangles_s *tri, bool needTangents);
void R_BackendGpuSkinning_PrintGfxInfo();
