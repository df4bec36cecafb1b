#include "renderer/classic/programs/PackedMD5R.h"

const drawSurf_s *g_packedStageSurf = nullptr;
int g_packedStageVertexFormatIndex = -1;
const drawSurf_s *g_packedDirectDrawSurf = nullptr;
int g_packedDirectDrawVertexFormatIndex = -1;

bool RB_ARB2_PreparePackedMD5RProgramStageDraw(const drawSurf_s *) { return false; }
void RB_ARB2_ClearPreparedPackedMD5RDraw() {}
bool RB_ARB2_PreparePackedMD5RDirectDraw(const drawSurf_s *) { return false; }
void RB_ARB2_ClearPreparedPackedMD5RDirectDraw() {}
bool RB_ARB2_DrawPreparedPackedMD5RStageBatches(const srfTriangles_s *) { return false; }
bool RB_ARB2_DrawPreparedPackedMD5RDirectBatches(const srfTriangles_s *) { return false; }
void RB_ARB2_LoadMD5RMVPMatrix(const drawSurf_s *) {}
void RB_ARB2_LoadMD5RProjectionMatrix() {}
void RB_ARB2_LoadMD5RModelViewMatrix(const drawSurf_s *) {}
void RB_ARB2_LoadMD5RLocalViewOrigin(const drawSurf_s *) {}
void RB_ARB2_MD5R_DrawDepthElements(const drawSurf_s *) {}
void RB_ARB2_MD5R_DrawBasicFog(const drawSurf_s *) {}
void RB_ARB2_MD5R_DrawShadowElements(const drawSurf_s *, int) {}
bool RB_ARB2_BindStencilShadowDebugProgram() { return false; }
