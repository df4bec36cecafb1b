#pragma once

#include <cstdint>

#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"

/*
	The fog/blend domain's state and the preparation helpers its frame preparation, its self-test
	and the tests build records through. A view is begun (its checkpoint taken), its lights, stages,
	surfaces and primitives are appended in order, and it is then either sealed (ready, hashed,
	added to the statistics) or failed (the pools back at the checkpoint, the error kept). Every
	append checks its pool first and, when it is full, fills the error with the pool's overflow
	reason and answers null.
*/

// The texture index: one slot per (image, identity stamp) of this frame, valid while its stamp
// equals the index's, so raising the stamp empties it without touching its slots.
static const int CLASSIC_FOG_BLEND_TEXTURE_INDEX_SIZE = 16384;
struct classicFogBlendTextureSlot_s {
	const kaImage *image;
	uint64_t identityStamp;
	int32_t entry;
	uint32_t stamp;
};

// The five child pool counts before a view is built; failing the view puts them all back.
struct classicFogBlendCheckpoint_s {
	int32_t numLights, numSurfaces, numStages, numPrimitives, numTextures;
};

struct classicFogBlendDomainState_s {
	classicFogBlendDomainView_s views[CLASSIC_FOG_BLEND_MAX_VIEWS];
	classicFogBlendDomainLight_s lights[CLASSIC_FOG_BLEND_MAX_LIGHTS];
	classicFogBlendDomainSurface_s surfaces[CLASSIC_FOG_BLEND_MAX_SURFACES];
	classicFogBlendDomainLightStage_s stages[CLASSIC_FOG_BLEND_MAX_LIGHT_STAGES];
	classicFogBlendDomainPrimitive_s primitives[CLASSIC_FOG_BLEND_MAX_PRIMITIVES];
	classicDomainTextureTable_s textures; // its generation is the texture generation
	classicFogBlendDomainStats_s stats;
	int32_t numViews, numLights, numSurfaces, numStages, numPrimitives; // numTextures is textures.numEntries
	classicFogBlendTextureSlot_s textureIndex[CLASSIC_FOG_BLEND_TEXTURE_INDEX_SIZE];
	uint32_t textureIndexStamp;
};

classicFogBlendDomainState_s &R_ClassicFogBlendDomain_MutableState();
uint32_t R_ClassicFogBlendDomain_TextureGeneration();

// Errors: (0, 0, -1, -1, -1, -1, -1) when cleared; null-safe.
void R_ClassicFogBlendDomain_ClearError(classicFogBlendBuildError_s *error);
void R_ClassicFogBlendDomain_SetError(classicFogBlendBuildError_s *error, int failure, int detail, int pass = -1,
                                      int drawPacket = -1, int light = -1, int receiver = -1, int stage = -1);

// Record initialisation: every count 0, every index that means "none" -1, the fixed defaults.
void R_ClassicFogBlendDomain_InitView(classicFogBlendDomainView_s *view, const viewDef_s *viewDef, int sceneIndex);
void R_ClassicFogBlendDomain_InitLight(classicFogBlendDomainLight_s *light);
void R_ClassicFogBlendDomain_InitLightStage(classicFogBlendDomainLightStage_s *stage);
void R_ClassicFogBlendDomain_InitSurface(classicFogBlendDomainSurface_s *surface);
void R_ClassicFogBlendDomain_InitPrimitive(classicFogBlendDomainPrimitive_s *primitive);

classicFogBlendCheckpoint_s R_ClassicFogBlendDomain_TakeCheckpoint();
// Only ever rolls pools back; a saved count above the one in use is left alone.
void R_ClassicFogBlendDomain_RestoreCheckpoint(const classicFogBlendCheckpoint_s &checkpoint);

/*
	Preparation helpers.
*/

// Counts the view as considered and takes the next record, initialised from the view definition
// and scene index, with its checkpoint. With 64 records in use: null, the view counted as a
// fallback with view-pool-overflow, overflow set.
classicFogBlendDomainView_s *R_ClassicFogBlendDomain_BeginView(const viewDef_s *viewDef, int sceneIndex,
                                                               classicFogBlendCheckpoint_s *checkpoint);
// A light of the view (first surface, stage and primitive at the pool counts); error light = ordinal.
classicFogBlendDomainLight_s *R_ClassicFogBlendDomain_AddLight(classicFogBlendDomainView_s *view, int lightIndex,
                                                               classicFogBlendDomainLightKind_t kind,
                                                               classicFogBlendBuildError_s *error);
// A stage of the light (its most recent one); the caller fills its state before adding primitives.
classicFogBlendDomainLightStage_s *R_ClassicFogBlendDomain_AddLightStage(classicFogBlendDomainLight_s *light,
                                                                         int stageIndex,
                                                                         classicFogBlendBuildError_s *error);
// A surface of the light, copied from content (light index set here); the light's surface and
// receiver counts grow.
classicFogBlendDomainSurface_s *R_ClassicFogBlendDomain_AddSurface(classicFogBlendDomainLight_s *light,
                                                                   const classicFogBlendDomainSurface_s &content,
                                                                   classicFogBlendBuildError_s *error);
// A primitive of the light's stage, copied from content (light and stage indices set here); the
// light's and stage's counts grow by its disposition and kind.
classicFogBlendDomainPrimitive_s *R_ClassicFogBlendDomain_AddPrimitive(classicFogBlendDomainLight_s *light,
                                                                       classicFogBlendDomainLightStage_s *stage,
                                                                       const classicFogBlendDomainPrimitive_s &content,
                                                                       classicFogBlendBuildError_s *error);
// Registers an image for this frame: the handle is set to 0 first; then missing-resource,
// dynamic-resource, defaulted-resource, unloaded-resource and texture-pool-overflow (detail 8192)
// refuse it with the error's stage field = stage. The same image and stamp give the same handle.
bool R_ClassicFogBlendDomain_AddTexture(const kaImage *image, classicDomainTextureHandle *handle,
                                        classicFogBlendBuildError_s *error, int stage);
// Sums the view's lights into it (stage and primitive counts included), checks that the primitive
// counts add up, hashes the lights and the view and makes it ready; false (the view failed with
// source-packet-mismatch) when they do not add up.
bool R_ClassicFogBlendDomain_SealView(classicFogBlendDomainView_s *view, const classicFogBlendCheckpoint_s &checkpoint,
                                      int firstPassDrawPacket = 0);
// Rolls the pools back to the checkpoint and keeps the error (reason 0 becomes "unavailable").
void R_ClassicFogBlendDomain_FailView(classicFogBlendDomainView_s *view, const classicFogBlendCheckpoint_s &checkpoint,
                                      const classicFogBlendBuildError_s &error);
// The frame's closing: textures in use, valid, frame hash and status.
void R_ClassicFogBlendDomain_FinishFrame();

/*
	Hashes (byte-wise FNV-1a). Pool indices count from the view's first of their pool, texture
	handles enter as their entry's name hash, the packet frame's record indices stay out of the
	primitive hash.
*/
struct classicFogBlendHashBase_s {
	int32_t firstLight, firstSurface, firstStage, firstPrimitive;
	int32_t firstPassDrawPacket;
};
uint64_t R_ClassicFogBlendDomain_HashSurface(const classicFogBlendDomainSurface_s &s,
                                             const classicFogBlendHashBase_s &base);
uint64_t R_ClassicFogBlendDomain_HashLightStage(const classicFogBlendDomainLightStage_s &s,
                                                const classicFogBlendHashBase_s &base);
uint64_t R_ClassicFogBlendDomain_HashPrimitive(const classicFogBlendDomainPrimitive_s &p,
                                               const classicFogBlendHashBase_s &base);
// Its own fields, then the hashes of its surfaces, stages and primitives as stored.
uint64_t R_ClassicFogBlendDomain_HashLight(const classicFogBlendDomainLight_s &l,
                                           const classicFogBlendHashBase_s &base);
uint64_t R_ClassicFogBlendDomain_HashView(const classicFogBlendDomainView_s &v);
uint64_t R_ClassicFogBlendDomain_HashFrame();
// The name hash of a handle's entry, 0 for a handle that resolves to none.
uint64_t R_ClassicFogBlendDomain_TextureNameHash(classicDomainTextureHandle handle);

// The six counts a claim must match, in the claim's order.
void R_ClassicFogBlendDomain_ViewClaimCounts(const classicFogBlendDomainView_s *view,
                                             int32_t counts[CLASSIC_FOG_BLEND_NUM_CLAIM_COUNTS]);
// The detail of a coverage mismatch: the differences weighted 100000, 10000, ... 1 in claim order.
int32_t R_ClassicFogBlendDomain_MismatchDetail(const int32_t *reported, const int32_t *prepared);

/*
	Steps of the frame preparation, exposed for the tests and the self-test.
*/
struct drawPacket_s;

// One scene of the frame into the pools as they are (PrepareFrame resets first and finishes after).
void R_ClassicFogBlendDomain_PrepareScene(const kaScenePacketFrame &frame, int sceneIndex);

// One shader register: missing-shader-registers (detail the count), register-out-of-range or
// nonfinite-value (detail the number), with the error's stage field = stage.
bool R_ClassicFogBlendDomain_ReadRegister(const float *registers, int registerCount, int number, int stage,
                                          float *out, classicFogBlendBuildError_s *error);
// A blend stage's state word into the stage's blend, colour mask, depth, cull and alpha test; false
// (the stage untouched) for a word the fixed state cannot stand for.
bool R_ClassicFogBlendDomain_EvaluateStageState(uint32_t word, classicFogBlendDomainLightStage_s *stage);
// A texture-matrix translation outside [-40, 40] keeps only its fraction; false outside the int32 range.
bool R_ClassicFogBlendDomain_ReduceTranslation(float t, float *out);
// Fog colour, distance, density and the distance, lateral, entry and fade planes from the first
// stage's colour, the view's world model-view matrix, the fog plane and the view origin; false with
// detail 3 (density) or 4 (a plane) for a value that is not finite.
bool R_ClassicFogBlendDomain_ComputeFogPlanes(const float color[4], const float modelView[16], const float fogPlane[4],
                                              const float origin[3], classicFogBlendDomainLight_s *light, int *detail);
// The two units' s and t texgen planes of a fog primitive drawn with the model matrix.
void R_ClassicFogBlendDomain_SealFogTexgen(const classicFogBlendDomainLight_s &light, const float modelMatrix[16],
                                           float texgen[2][2][4]);
// True with no deform for a surface whose material does not deform; else the record must be the
// packet's captured fog-receiver record of this back-end frame, not applicable and matching the
// surface. On failure detail = role * 7 + outcome of the packet's record, or -1.
bool R_ClassicFogBlendDomain_ValidateReceiverDeformContract(const drawSurf_s *surface, const drawPacket_s *packet,
                                                            int32_t *role, int32_t *outcome, uint64_t *hash,
                                                            int32_t *detail);
