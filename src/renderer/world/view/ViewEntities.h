#pragma once

#include "lib/math/Vector.h"
#include "renderer/world/view/ScreenRect.h"

class kaMaterial;
class kaRenderEntityLocal;
struct drawSurf_s;
struct lightGridOwner_s;
struct portalArea_s;
struct renderEntity_s;
struct srfTriangles_s;
struct viewEntity_s;

// The entity's record in the current view, created on first use in the view.
viewEntity_s *R_SetEntityDefViewEntity(kaRenderEntityLocal *def);
// Orders view-entity pointers: null first, then by model address, then by record address.
int R_QsortViewEntitiesByModel(const void *a, const void *b);
kaScreenRect R_CalcEntityScissorRectangle(viewEntity_s *v);

// The evaluated registers of material for a surface of space; null for a null material. A view
// entity with a definition keeps up to four evaluated arrays for the view.
const float *R_SetupDrawSurfShaderRegisters(const viewEntity_s *space, const renderEntity_s *parms,
                                            const kaMaterial *material);
// Creates one draw surface and appends it to the view's surface list.
void R_AddDrawSurf(const srfTriangles_s *tri, const viewEntity_s *space, const renderEntity_s *parms,
                   const kaMaterial *material, const kaScreenRect &scissor, int flags);
// The deform and generated texture coordinates of a new surface.
void R_FinalizeDrawSurf(drawSurf_s *surf);

// The area whose lighting a surface uses, remembered between frames while its definition, bounds
// and placement stay the same.
portalArea_s *R_ResolveDrawSurfAreaUncached(const srfTriangles_s *tri, const viewEntity_s *space);
portalArea_s *R_DrawSurfAreaForGlobalPoint(const kaVec3 &point);
// The memo's answer for a surface of an entity with a definition, resolving on a miss.
portalArea_s *R_DrawSurfAreaMemoized(const srfTriangles_s *tri, const viewEntity_s *space);
void R_ClearDrawSurfAreaMemo();
void R_InvalidateDrawSurfAreaMemoForEntity(const kaRenderEntityLocal *def);
int R_DrawSurfAreaMemoCount();
// The light-grid owner a draw surface records for an area (null for none).
const lightGridOwner_s *R_AreaLightGridOwner(const portalArea_s *area);

class kaRenderModel;
// The model to draw for the current view (the instance of a dynamic model), null when none.
kaRenderModel *R_EntityDefDynamicModel(kaRenderEntityLocal *def, bool collisionSurfaces);
// Entities whose scissor came out empty, counted since the start.
extern int r_scissorCulledEntities;
