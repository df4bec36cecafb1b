#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/system/packets/ScenePacket.h"

/*
	The interaction domain's shadow work: the small evaluators of material stages (registers,
	conditions, colours, texture matrices) shared with the primitive builder, the checks that hold a
	light's shadow packets against its shadow chains, and the walks that turn those chains into
	stencil casters, map casters and alpha-tested caster stages. Every operation answers false with
	the build error filled; the error's light is the light's ordinal in the view, its receiver the
	surface's position in the chain walked.
*/

struct shaderStage_t;
struct textureStage_t;
struct drawSurf_s;
struct viewDef_s;
struct viewLight_s;

// Stage evaluators. Every register index is checked against count before it is read.
bool R_ClassicInteractionDomain_ReadRegister(const float *registers, int count, int index, float *value,
                                             classicInteractionBuildError_s *error, int stage);
bool R_ClassicInteractionDomain_EvaluateCondition(const shaderStage_t *stage, const float *registers, int count,
                                                  bool *result, classicInteractionBuildError_s *error,
                                                  int stageIndex);
// Red, green, blue, alpha; with clamp each value is clamped to [0, 1].
bool R_ClassicInteractionDomain_EvaluateStageColor(const shaderStage_t *stage, const float *registers, int count,
                                                   float color[4], bool clamp,
                                                   classicInteractionBuildError_s *error, int stageIndex);
// Two rows of 4 (s row, t row); translations beyond +-40 are reduced to their fraction.
bool R_ClassicInteractionDomain_EvaluateTextureMatrix(const textureStage_t *texture, const float *registers,
                                                      int count, float rows[8],
                                                      classicInteractionBuildError_s *error, int stageIndex);
// Whether the fixed interaction path can draw the stage's texture.
bool R_ClassicInteractionDomain_TextureStageFixed(const shaderStage_t *stage, classicInteractionBuildError_s *error,
                                                  int stageIndex);

// Scene-packet caster class 1..10 to the domain's chain 0..9.
bool R_ClassicInteractionDomain_SceneShadowChainToDomain(int casterClass, int *chain);

// Whether the front end emits a shadow packet for this surface.
bool R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(const drawSurf_s *surface);

// Whether the surface's deform record (or, for roles other than finalized draw, the packet's) may
// stand for the surface this frame. Outputs start 0 and receive the record's role, outcome, token.
bool R_ClassicInteractionDomain_ValidateDeformContract(const drawSurf_s *surface, const drawPacket_s *packet,
                                                       int role, int *outRole, int *outOutcome,
                                                       uint64_t *outToken);
// role * 7 + outcome of the packet's record when it has one, else of the surface's; -1 without a surface.
int R_ClassicInteractionDomain_DeformContractFailureDetail(const drawSurf_s *surface, const drawPacket_s *packet);

// The packet must be exactly the one the walk expects, with usable geometry (and material for maps).
bool R_ClassicInteractionDomain_ValidateShadowPacket(const kaScenePacketFrame *frame, const drawPacket_s *packet,
                                                     int packetIndex, const viewDef_s *viewDef,
                                                     const viewLight_s *viewLight, int lightOrdinal,
                                                     renderPassCategory_t category, int casterClass,
                                                     int chainOrdinal, int passOrdinal, const drawSurf_s *surface,
                                                     classicInteractionBuildError_s *error);

// Walk one shadow chain of a light, consuming packets from *cursor (below passEnd) and appending
// casters to the pool. The stencil walk also serves the supplement chains (category shadow map).
bool R_ClassicInteractionDomain_PrepareStencilShadowChain(const kaScenePacketFrame *frame,
                                                          classicInteractionDomainView_s *view,
                                                          classicInteractionDomainLight_s *light,
                                                          const drawSurf_s *firstSurface, int casterClass, int chain,
                                                          renderPassCategory_t category, int passIndex, int *cursor,
                                                          int passEnd, int viewFirstLight,
                                                          classicInteractionBuildError_s *error);
bool R_ClassicInteractionDomain_PrepareMappedShadowChain(const kaScenePacketFrame *frame,
                                                         classicInteractionDomainView_s *view,
                                                         classicInteractionDomainLight_s *light,
                                                         const drawSurf_s *firstSurface, int casterClass, int chain,
                                                         renderPassCategory_t category, int passIndex, int *cursor,
                                                         int passEnd, int viewFirstLight,
                                                         classicInteractionBuildError_s *error);

// The stencil walk's index choice for one surface under r_useExternalShadows (0..2).
struct classicInteractionShadowIndexChoice_s {
	int32_t count;
	int32_t volumeSource; // 0 all shadow indexes, 1 without front caps, 2 without caps
	bool external;
};
classicInteractionShadowIndexChoice_s R_ClassicInteractionDomain_ChooseShadowIndexes(
	int useExternalShadows, bool surfaceViewInsideShadow, bool viewInsideLight, int geometryCapBits,
	int lightViewSeesShadowPlaneBits, int numShadowIndexes, int numIndexesNoFrontCaps, int numIndexesNoCaps);

// Alpha-hash scale of a map caster from its model matrix translation (elements 12..14).
float R_ClassicInteractionDomain_AlphaHashScale(const float modelMatrix[16], bool hashedAlpha, bool stableAlphaHash);

// Light shadow planning

// Where the light's shadow packets are read from: the stencil walks share one cursor into the view's
// stencil-shadow pass, the map and supplement walks another into its shadow-map pass. The caller
// sets them to each pass's first draw packet and end; planning advances the cursors.
struct classicInteractionShadowCursors_s {
	int32_t stencilCursor, stencilPassEnd;
	int32_t mapCursor, mapPassEnd;
};

// One light's shadow work: its stencil chains, its map and supplement chains, its shadow-map passes,
// then the stencil work that is left. viewFirstLight is the pool index of the view's first light
// (records hash relative to it).
bool R_ClassicInteractionDomain_PlanLightShadows(const kaScenePacketFrame *frame, classicInteractionDomainView_s *view,
                                                 classicInteractionDomainLight_s *light,
                                                 classicInteractionShadowCursors_s *cursors, int viewFirstLight,
                                                 classicInteractionBuildError_s *error);
// The light's pass for each receiver whose map casters a map can draw; true without work for a
// light that casts no map shadows.
bool R_ClassicInteractionDomain_BuildShadowMapPasses(classicInteractionDomainView_s *view,
                                                     classicInteractionDomainLight_s *light, int viewFirstLight,
                                                     classicInteractionBuildError_s *error);
// Recounts the light's stencil volumes from the chains its stencil and hybrid receivers still draw;
// sets needsStencil.
void R_ClassicInteractionDomain_RecomputePlannedStencilWork(classicInteractionDomainLight_s *light);
