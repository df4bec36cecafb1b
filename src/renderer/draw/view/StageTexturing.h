#pragma once

/*
	A material stage's texture coordinates for one draw: its private polygon offset, its texture
	matrix and its coordinate generation (vertex normals, the sky's dynamic coordinates, the screen
	position, the glass warp's scratch images and the reflection, fixed-function or through the
	environment programs), and the undo of each. Packed geometry goes through the packed stage
	programs instead. Back-end thread only, inside a view's drawing, with the surface's space loaded.
*/

class kaDrawVert;
struct drawSurf_s;
struct shaderStage_t;

// False: the stage's program did not bind and the stage is not drawn. ambientVertices is where GL
// reads the surface's ambient vertexes from. packedFlag: the depth passes, which need only the
// stage's alpha from packed geometry.
bool RB_PrepareStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf, kaDrawVert *ambientVertices,
                              bool packedFlag = false);
// Undoes the preparation, whether it succeeded or not.
void RB_FinishStageTexturing(const shaderStage_t *stage, const drawSurf_s *surf, kaDrawVert *ambientVertices);
