#pragma once

/*
	Packed MD5R drawing on the ARB2 path: the surface's batches are drawn from its shared vertex and
	index buffers, each with its slice of the joint palette in vertex-program environment
	parameters 0-74, for the material stages, the depth fill, the basic fog pass and the stencil
	shadow volumes. Back-end thread only, inside a view's drawing.
*/

struct drawSurf_s;
struct srfTriangles_s;

// The surface prepared for batch drawing and its vertex format index (-1: none).
extern const drawSurf_s *g_packedStageSurf;
extern int g_packedStageVertexFormatIndex;
extern const drawSurf_s *g_packedDirectDrawSurf;
extern int g_packedDirectDrawVertexFormatIndex;

bool RB_ARB2_PreparePackedMD5RProgramStageDraw(const drawSurf_s *surf);
void RB_ARB2_ClearPreparedPackedMD5RDraw();
bool RB_ARB2_PreparePackedMD5RDirectDraw(const drawSurf_s *surf);
void RB_ARB2_ClearPreparedPackedMD5RDirectDraw();
// True when tri is the prepared surface's geometry and its batches were drawn.
bool RB_ARB2_DrawPreparedPackedMD5RStageBatches(const srfTriangles_s *tri);
bool RB_ARB2_DrawPreparedPackedMD5RDirectBatches(const srfTriangles_s *tri);

void RB_ARB2_LoadMD5RMVPMatrix(const drawSurf_s *surf);
void RB_ARB2_LoadMD5RProjectionMatrix();
void RB_ARB2_LoadMD5RModelViewMatrix(const drawSurf_s *surf);
void RB_ARB2_LoadMD5RLocalViewOrigin(const drawSurf_s *surf);

void RB_ARB2_MD5R_DrawDepthElements(const drawSurf_s *surf);
void RB_ARB2_MD5R_DrawBasicFog(const drawSurf_s *surf);
void RB_ARB2_MD5R_DrawShadowElements(const drawSurf_s *surf, int numIndexes);
bool RB_ARB2_BindStencilShadowDebugProgram();
