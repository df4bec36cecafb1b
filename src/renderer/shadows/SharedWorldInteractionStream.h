#pragma once

#include <cstdint>

#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/shadows/passes/ShadowMapCacheBlocks.h"

/*
	The GL side of the shared-interaction stream, on the prepared records (the value checks and the
	failure detail are declared with the prepared view): texture resolution, map-update admission,
	map resource capture, assignment and matching, the restore after the map transaction, and the
	draws of primitives, stencil volumes and map casters, each from its record alone. Back-end
	thread only.
*/

// The image of a domain texture handle when the entry is loaded, not defaulted, not dynamic, and the
// image still has the recorded texture object, identity, size and a 2D or cube type; else null.
const kaImage *RB_SharedWorldInteractionGLResolveTexture(classicDomainTextureHandle handle);
// Whether one more map may be rendered for the current light in this view: always without an
// update limit; otherwise only below the limit of renders and, while admissions are active, for
// an admitted light.
bool RB_SharedWorldInteractionGLMapUpdateAdmitted();
// Parameter cache cleared, interaction pair 1/11 bound and enabled, the attributes the packed
// programs use off, 8 to 11 and the colour array on, "_specularTable" on unit 6.
void RB_SharedWorldInteractionGLBeginInteractionState();

// Restores what the map transaction changed: the back end's render target (or the default frame
// buffer), the view's viewport, scissor and projection, colour and depth writes, no GLSL program,
// and the enables, masks, cull and clear colour the prepared view saved when it saved them.
void RB_SharedWorldInteractionGLAbortMapTransaction(const viewDef_s *viewDef);
// Checks the pass's sampled image (the point depth cube when the pass compares depth, else its colour
// cube when kept, else its depth cube; the projected depth image) has a texture object of the right type and the render target a positive size, and
// stores the image's identity and texture object; false otherwise.
bool RB_SharedWorldInteractionGLCaptureMapResource(rbSharedWorldInteractionGLPreparedMapPass_s *pass);
// Point the pass at the cache entry's images, render target and rectangle, then capture; false when
// the entry lacks them.
bool RB_SharedWorldInteractionGLAssignPointCacheResource(rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                         pointShadowMapCacheEntry_t *entry);
bool RB_SharedWorldInteractionGLAssignProjectedCacheResource(rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                             projectedShadowMapCacheEntry_t *entry);
// True while the pass's cache entry (or scratch target) still holds this pass's map: the captured
// images and target, the light's entry of the same kind, class and signature, and (projected) a
// byte-equal light state in the block its grid of tiles needs, or (point) the same cube parameters.
bool RB_SharedWorldInteractionGLPointEntryMatches(const rbSharedWorldInteractionGLPreparedMapPass_s *pass);
bool RB_SharedWorldInteractionGLProjectedEntryMatches(const rbSharedWorldInteractionGLPreparedMapPass_s *pass);

// One prepared primitive with the ARB interaction programs: its model view (the current space is
// forgotten), its scissor when the view uses one, GL state, cull and arrays, the parameters through
// the shared parameter cache (the vertex colour by colour mode), units 0 to 5, its polygon offset
// around the draw. The interaction state must be begun (RB_SharedWorldInteractionGLBeginInteractionState).
void RB_SharedWorldInteractionGLDrawPrimitive(const rbSharedWorldInteractionGLPreparedPrimitive_s *primitive,
                                              const classicInteractionDomainView_s *view, const viewDef_s *viewDef);

// The stencil volumes of one chain of the light: colour and depth writes off, each caster in its
// own space and scissor, preloaded with a depth-fail count unless it is external, then counted with
// its depth-pass faces (two-sided when the prepared view says so, the faces swapped in a mirrored
// view). Leaves the stencil test at GL_GEQUAL with the view's reference. Adds the casters drawn and
// the external ones to the counters. Nothing, not even a GL call, for an empty chain.
void RB_SharedWorldInteractionGLDrawShadowRange(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                const rbSharedWorldInteractionGLPreparedLight_s *light, int chain,
                                                const classicInteractionDomainView_s *view, const viewDef_s *viewDef,
                                                int32_t *volumes, int32_t *external);
// One draw of a caster's volume with the bound arrays, counted as a shadow draw.
void RB_SharedWorldInteractionGLSubmitShadowElements(const rbSharedWorldInteractionGLPreparedShadowCaster_s *caster);

// True when two of the prepared view's map passes would share a target in conflict: projected passes
// on the same depth image with overlapping rectangles, or point passes sampling the same texture
// object, unless one aliases the other for the same light.
bool RB_SharedWorldInteractionGLMapPassesConflict(const rbSharedWorldInteractionGLPreparedView_s *prepared);

// One prepared map caster drawn into the current projected tile (the transaction loaded the cascade's
// clip matrix as projection) or cube face, with the caster program bound: its model rows, the
// cascade's depth row in its space, its culling, then one draw, or one per alpha-tested stage with
// the stage's test, matrix rows and image. Each draw counts as one. False for an incomplete record.
bool RB_SharedWorldInteractionGLDrawProjectedMapCaster(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                       const rbSharedWorldInteractionGLPreparedMapCaster_s *caster,
                                                       const rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                       int cascade);
bool RB_SharedWorldInteractionGLDrawPointMapCaster(const rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                   const rbSharedWorldInteractionGLPreparedMapCaster_s *caster,
                                                   const rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                   const float faceViewMatrix[16]);
// The caster's faces as the caster rules choose them for the pass: GL_FRONT or GL_BACK culled, or
// culling off. True when only the faces turned away from the light are drawn.
bool RB_SharedWorldInteractionGLApplyMapCasterCull(const classicInteractionDomainShadowMapPass_s *pass,
                                                   const classicInteractionDomainShadowCaster_s *caster);
// One draw of a map caster's indexes from its caches (3 floats a vertex, the vertex record apart).
void RB_SharedWorldInteractionGLSubmitMapCaster(const rbSharedWorldInteractionGLPreparedMapCaster_s *caster);

// One prepared primitive with the receiver program the caller bound for the pass and the pass's map
// installed on its unit: its uniforms sent uncached (a projected pass's cascade planes in the
// record's model space, a point pass's model rows), units 0 to 4, then the draw as above.
void RB_SharedWorldInteractionGLDrawMappedPrimitive(const rbSharedWorldInteractionGLPreparedPrimitive_s *primitive,
                                                    const rbSharedWorldInteractionGLPreparedMapPass_s *pass,
                                                    const classicInteractionDomainView_s *view, const viewDef_s *viewDef);
