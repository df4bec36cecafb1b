#pragma once

#include <cstdint>

/*
	The executor's own small programs: the GPU-driven cull and compaction compute program, the three
	debug overlays, the visible composite and the Hi-Z max-depth reduce. Each compiler returns the
	program name or 0 (reported once with its log) and stores its uniform locations (-1 when absent).
*/

extern int32_t rg_modernGLExecutorComputeRecordCountLocation;
extern int32_t rg_modernGLExecutorComputeBucketCountLocation;
extern int32_t rg_modernGLExecutorComputeCommandCapacityLocation;
extern int32_t rg_modernGLExecutorComputeHiZTextureLocation;
extern int32_t rg_modernGLExecutorComputeHiZParamsLocation;

// Uniform locations of the full-screen programs.
struct modernGLFullscreenProgramLocations_s {
	int32_t texture[3]; // the program's samplers in the order of its table row
	int32_t params;
};
extern modernGLFullscreenProgramLocations_s rg_modernGLExecutorDepthOverlayLocations;    // uDepthTexture
extern modernGLFullscreenProgramLocations_s rg_modernGLExecutorGBufferOverlayLocations;  // uGBufferTexture
extern modernGLFullscreenProgramLocations_s rg_modernGLExecutorDeferredOverlayLocations; // uDeferredTexture
// uDeferredTexture, uForwardTexture, uDepthTexture
extern modernGLFullscreenProgramLocations_s rg_modernGLExecutorVisibleCompositeLocations;
// uSourceDepth, then uSourceMip in params
extern modernGLFullscreenProgramLocations_s rg_modernGLExecutorHiZReduceLocations;

// The visible composite with its uParams tests fixed (R_ModernGLExecutor_VisibleCompositeVariant).
const int MODERN_GL_VISIBLE_COMPOSITE_VARIANTS = 8;
struct modernGLVisibleCompositeVariant_s {
	uint32_t program; // 0 until built, and after a failed build
	bool tried;
	modernGLFullscreenProgramLocations_s locations;
};
extern modernGLVisibleCompositeVariant_s
    rg_modernGLExecutorVisibleCompositeVariants[MODERN_GL_VISIBLE_COMPOSITE_VARIANTS];
// The variant that reads the deferred texture (bit 0), the forward texture (bit 1) and discards on
// empty depth (bit 2), built on first use; null when it cannot be built.
const modernGLVisibleCompositeVariant_s *R_ModernGLExecutor_VisibleCompositeVariant(int variant);
// Deletes the variants' programs and forgets them.
void R_ModernGLExecutor_DestroyVisibleCompositeVariants();

// Compiles one stage; 0 after printing the label and up to 2047 characters of the log.
uint32_t R_ModernGLExecutor_CompileShaderStage(uint32_t type, const char *source, const char *label);

uint32_t R_ModernGLExecutor_CompileGpuDrivenComputeProgram();
uint32_t R_ModernGLExecutor_CompileDepthOverlayProgram();
uint32_t R_ModernGLExecutor_CompileGBufferOverlayProgram();
uint32_t R_ModernGLExecutor_CompileDeferredOverlayProgram();
uint32_t R_ModernGLExecutor_CompileVisibleCompositeProgram();
uint32_t R_ModernGLExecutor_CompileHiZReduceProgram();

// Resets every location of these programs to -1 and forgets the composite variants' names.
void R_ModernGLExecutor_ClearProgramLocations();

// Test hook: when set, the compute program is built from this text instead of its own.
extern const char *rg_modernGLExecutorComputeSourceOverride;
// The program texts, for tests that compile them elsewhere.
const char *R_ModernGLExecutor_GpuDrivenComputeSource();
