#pragma once

/*
	The packed MD5R pieces of the ARB interaction path: which skinning variant a packed vertex
	buffer draws with, binding its client-memory streams, loading palette transforms into vertex
	program environment parameters, and whether a surface's batches can be drawn packed at all.
	Back-end thread only.
*/

struct drawSurf_s;
struct moMD5RVertexBufferDesc;

// A batch draws with at most this many palette transforms (environment parameters 0-74).
constexpr int MD5R_MAX_BATCH_TRANSFORMS = 25;

// 0 positions only, 1 one blend index a vertex, 2 four indexes with four weights, -1 inconsistent.
int RB_ARB2_GetMD5RVertexFormatIndex(const moMD5RVertexBufferDesc &desc);
// Positions on the vertex array; for formats above 0 the blend indexes on attribute 1, for format
// 2 the weights on attribute 5. Always true.
bool RB_ARB2_BindPackedMD5RDrawVertexData(const moMD5RVertexBufferDesc &desc, int formatIndex);
// Disables the packed attribute arrays 1, 2, 5, 6, 7 and 8.
void RB_ARB2_UnbindPackedMD5RStageVertexData();
// Environment parameters first, first+1 and first+2 from the transform's rows (floats 0-11).
void RB_ARB2_LoadMD5RPaletteTransformRows(int firstParameter, const float *transform);
// Every batch of the surface's mesh lies inside its draw buffers; with paletteRows positive (a
// skinning variant) the palette also covers every batch's slice.
bool RB_ARB2_CanDrawPackedMD5RStageBatches(const drawSurf_s *surf, int paletteRows);

struct drawInteraction_t;
// Draws one interaction's packed batches with the bound packed interaction program; paletteRows
// positive when the bound variant skins. False on any inconsistency, found before anything is drawn.
bool RB_ARB2_DrawPackedMD5RInteractionBatches(const drawInteraction_t *interaction, int paletteRows);

struct srfTriangles_s;
// The surface drawn whole over the bound packed arrays when its batches cannot be: its own indexes
// (those after the per-batch counts that lead a batched list), and only while every one of them
// lies inside the buffer, or GL would read past the client memory.
void RB_ARB2_DrawPackedMD5RWhole(const srfTriangles_s *tri);
// How the light count draws a packed interaction surface (packed mesh and parent geometry, its
// index list led by per-batch counts): the indexes rebased into the parent's vertexes, batches
// laid end to end (REMAPPED, the list in frame memory), the list as it is (UNCHANGED: no packed
// parent, or the counts do not add up), or not at all (SKIP: a bad batch or index, or nothing left).
enum class packedLightCountIndexes_t { UNCHANGED, REMAPPED, SKIP };
packedLightCountIndexes_t RB_PackedLightCountIndexes(const srfTriangles_s *tri, const int *&indexes, int &count);
