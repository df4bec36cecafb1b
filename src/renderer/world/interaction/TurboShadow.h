#pragma once

class kaRenderEntityLocal;
class kaRenderLightLocal;
struct srfCullInfo_t;
struct srfTriangles_s;

/*
	Fast dynamic shadow volumes: every vertex twice, itself (2v) and projected to infinity away
	from the light (2v + 1), so no clipping or capping against the light is needed. The caller owns
	the result; null means no volume. Surfaces whose silhouette data lies (an edge, triangle or
	silhouette index out of range) get no volume.
*/

srfTriangles_s *R_CreateTurboShadowVolumeForSurface(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                                    const kaRenderLightLocal *light, srfCullInfo_t &cullInfo);
// Packed (MD5R) surfaces, on the ARB2 back end with vertex programs, drawn from the mesh's shadow
// vertex buffer: the volume borrows the surface's mesh and its index array starts with one pair
// per batch (silhouette index count, silhouette and cap index count) before the batches' indexes,
// which numIndexes counts alone. Packed data that disagrees with itself or the surface gives null.
srfTriangles_s *R_CreatePackedTurboShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                                const kaRenderLightLocal *light, srfCullInfo_t &cullInfo);
// Indexes only; a vertex program projects the odd vertexes.
srfTriangles_s *R_CreateVertexProgramTurboShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                                       const kaRenderLightLocal *light, srfCullInfo_t &cullInfo);
// Projected on the processor: only the vertexes shadowing triangles use.
srfTriangles_s *R_CreateTurboShadowVolume(const kaRenderEntityLocal *ent, const srfTriangles_s *tri,
                                          const kaRenderLightLocal *light, srfCullInfo_t &cullInfo);

// Shadow vertexes the processor form wrote, and those of the doubled layout it left out.
extern int r_turboShadowVertsUsed;
extern int r_turboShadowVertsUnused;
