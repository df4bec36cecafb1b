#pragma once

#include <cstdint>

#include "renderer/modern/plan/SubmitPlan.h"

class kaGLStateCache;
struct drawSurf_s;
struct modernGLExecutorStats_s;
class LightGrid;

/*
	One sorted submit command becomes one GL draw: its program, the per-program and per-command
	uniforms (vec4 values memoised per program), the material textures, the cluster blocks of lit
	programs, depth range, culling, viewport and scissor, the classic 64-byte draw vertex and the
	draw itself. Every bind goes through the GL state cache. The restores of the executor's buffers
	file forget the memos. Render thread only.
*/

const int MODERN_GL_CLUSTER_BLOCK_PROGRAMS = 16;
const int MODERN_GL_TEXTURE_TABLE_UNITS = 12;

struct modernGLSubmitUniformMemo_s {
	uint32_t program;
	bool valid;
	bool drawRecordReset;
	bool known[5]; // debug colour, local parameters, image-based lighting, material flags, enhancement
	float values[5][4];
};
extern modernGLSubmitUniformMemo_s rg_modernGLSubmitUniformMemo;
extern bool rg_modernGLDepthRangeHalf;

struct modernGLVertexInputCache_s {
	bool formatConfigured;
	bool sourceValid;
	uint32_t sourceBuffer;
	int32_t sourceOffset;
	int32_t sourceStride;
	bool pointerValid;
	uint32_t pointerBuffer;
	int32_t pointerStride;
	int32_t pointerOffset;
};
extern modernGLVertexInputCache_s rg_modernGLVertexInputCache;

extern uint32_t rg_modernGLClusterBlockBoundPrograms[MODERN_GL_CLUSTER_BLOCK_PROGRAMS];
// The classic-lighting hand-off's texture; 0 until that pass lands.
extern uint32_t rg_modernClassicTexture;

// Depth-tested against what is laid down, writing neither colour, depth nor stencil: the state of
// the diagnostic submit pass and of the GPU-driven draws.
void R_ModernGLExecutor_SetSilentDrawState(kaGLStateCache &cache);
bool R_ModernGLExecutor_SubmitCommand(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats,
                                      bool countStats, const drawSurf_s *decalSurface);
void R_ModernGLExecutor_SubmitPlan(modernGLExecutorStats_s &stats);
// A single submit's state without its program, uniforms or draw: frame block, cluster blocks,
// material and shadow textures, depth range, culling, viewport and scissor (the GPU-driven buckets).
bool R_ModernGLExecutor_ApplyCommandDrawState(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats);
// The 64-byte draw vertex from the command's vertex buffer at offset 0 on vertex binding 0.
bool R_ModernGLExecutor_BindBucketVertexSource(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats);
void R_ModernGLExecutor_SubmitModernGui(modernGLExecutorStats_s &stats);
// Points a lit program's cluster blocks at their binding points; false when a block it reads has
// no buffer bound there (the pass has not bound its grid).
bool R_ModernGLExecutor_BindClusterBlocks(uint32_t program);
// Binds the light image atlas on unit 20 and the specular probe atlas on unit 21, each the "_black"
// image while not ready; leaves unit 0 active.
void R_ModernGLExecutor_BindLightImageAtlases();

// Binds the frame constants block at its binding point (one multi-bind batch on the GL 4.5 path).
void R_ModernGLExecutor_BindFrameUniformBuffer(modernGLExecutorStats_s &stats);

// Steps of one command's submission that other passes drawing the classic vertex reuse.
void R_ModernGLExecutor_ApplyCommandDepthRange(const modernGLSubmitCommand_s &command);
void R_ModernGLExecutor_ApplyCommandCullState(const modernGLSubmitCommand_s &command);
bool R_ModernGLExecutor_BindDrawVertLayout(const modernGLSubmitCommand_s &command, modernGLExecutorStats_s &stats);

// The command drawn by its program's variant without the MODERN_GL_SPEC_* features given, with that
// variant's uniform locations; false when the plan's own program serves (no variant for its kind,
// or the variant could not be built). A variant that reads the draw's maps from fixed units marks
// the command so that the texture table binds them there.
bool R_ModernGLExecutor_CommandWithVariant(const modernGLSubmitCommand_s &command, uint32_t specialisation,
                                           modernGLSubmitCommand_s &out);

// Forgets the uniform and depth-range memos (every restore does).
void R_ModernGLExecutor_ForgetSubmitMemos();
// Forgets the vertex input cache's sources (the full restore).
void R_ModernGLExecutor_ForgetVertexInputCache();
// Sets the classic draw-vertex format up on the bound vertex array; false when it cannot.
bool R_ModernGLExecutor_ConfigureDrawVertVertexBindingFormat();

// The per-command values, exposed for tests and the GPU-driven draw records.
void R_ModernGLExecutor_DebugColorForCommand(const modernGLSubmitCommand_s &command, float out[4]);
void R_ModernGLExecutor_LocalParamsForCommand(const modernGLSubmitCommand_s &command, float out[4]);
void R_ModernGLExecutor_MaterialFlagsForCommand(const modernGLSubmitCommand_s &command, float out[4]);
void R_ModernGLExecutor_MaterialEnhancementForCommand(const modernGLSubmitCommand_s &command, float out[4]);
void R_ModernGLExecutor_PBRIBLValue(float out[4]);
float R_ModernGLExecutor_ShaderRegisterValue(const modernGLDrawPlanEntry_s *entry, int reg, float defaultValue);
// Which face step 13 culls for a cull type and the two mirror flags: GL_BACK, GL_FRONT, or 0 for none.
uint32_t R_ModernGLExecutor_CulledFace(int cullType, bool twoSided, bool viewMirrored, bool entityMirrored);
// The GL viewport and scissor a command gets (x, y, width, height each).
void R_ModernGLExecutor_SubmitRectangles(const modernGLSubmitCommand_s &command, const viewDef_s *view,
                                         bool fromDecal, int viewport[4], int scissor[4]);
