#pragma once

#include "renderer/world/view/ScreenRect.h"

class kaMaterial;
class kaRenderLightLocal;
class kaRenderModel;
struct drawSurf_s;
struct srfTriangles_s;
struct viewEntity_s;
struct viewLight_s;

// The light's record in the current view, created on first use in the view.
viewLight_s *R_SetLightDefViewLight(kaRenderLightLocal *light);
// The screen rectangle the light can touch, inside the view's clip rectangle.
kaScreenRect R_CalcLightScissorRectangle(viewLight_s *vl);
// The rectangle of the light's frustum faces that face the eye, clipped by the view's frustum.
kaScreenRect R_ClippedLightScissorRectangle(viewLight_s *vl);
// Prepends a light surface to a chain; false when the batch is refused or its specular
// coordinates could not be made.
bool R_LinkLightSurf(const drawSurf_s **chain, const srfTriangles_s *tri, const viewEntity_s *space,
                     const kaRenderLightLocal *light, const kaMaterial *material, const kaScreenRect &scissor, bool flag,
                     const srfTriangles_s *altTriangles);
// How many light scissors had a frustum vertex behind the eye, and how many did not.
int R_ClippedLightCount();
int R_UnclippedLightCount();
// The r_lightSourceRadius jitter of one view: moves the view light's copy of the origin only.
void R_JitterViewLightOrigin(viewLight_s *vl, float radius);

class kaSoundEmitter;
// The reference sound of an entity or light (none for handle 0 or without a sound system).
kaSoundEmitter *R_ReferenceSoundEmitter(int handle);
bool R_IsUsablePrelightModel(kaRenderModel *model);
struct shadowMapAtlasRequest_s;
struct viewDef_s;
int R_ShadowMapGatherAtlasRequests(const viewLight_s *lights, bool assign, int atlasSize, shadowMapAtlasRequest_s *out,
                                   viewLight_s **lightsOut);
// The atlas edge: the GL maximum texture size (4096 when unknown) or r_shadowMapAtlasSize, the smaller.
int R_ShadowMapAtlasSize();
bool R_ShadowMapAtlasHoldsView();
void R_ShadowMapAssignAtlasTiles(viewDef_s *view);
bool R_ShadowMapLightWillUseShadowMaps(const kaRenderLightLocal *light, bool checkSubview);
// How many times the atlas fit was computed for a view (tests see the per-frame answer cache).
int R_ShadowMapAtlasHoldsViewComputations();
