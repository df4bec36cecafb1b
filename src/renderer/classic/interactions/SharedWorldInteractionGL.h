#pragma once

#include <cstdint>

#include "renderer/classic/domains/ClassicInteractionDomain.h"

/*
	The GL back end's consumer of the interaction domain's records. RB_ARB2_DrawInteractions offers
	each 3D view first: the preflight checks the view record against the GL context, the cvars and
	the engine objects and copies what the draws need into one static prepared view; the map
	transaction makes every shadow map of the view available before anything is drawn; the draw lays
	down every light from the prepared records and claims the view as owned. Any refusal happens
	before the first draw and leaves the frame buffer untouched, so the classic light loop can draw
	the view instead; a view is never split between the two paths. Render thread only.
*/

class kaImage;
class kaRenderTexture;
struct pointShadowMapCacheEntry_t;
struct projectedShadowMapCacheEntry_t;
struct vertCache_s;
struct viewDef_s;

// The prepared view's fixed capacities (the domain's own pool sizes).
static const int RB_SHARED_INTERACTION_MAX_LIGHTS = CLASSIC_INTERACTION_MAX_LIGHTS;
static const int RB_SHARED_INTERACTION_MAX_SURFACES = CLASSIC_INTERACTION_MAX_SURFACES;
static const int RB_SHARED_INTERACTION_MAX_PRIMITIVES = CLASSIC_INTERACTION_MAX_PRIMITIVES;
static const int RB_SHARED_INTERACTION_MAX_SHADOW_CASTERS = CLASSIC_INTERACTION_MAX_SHADOW_CASTERS;
static const int RB_SHARED_INTERACTION_MAX_MAP_CASTERS = CLASSIC_INTERACTION_MAX_SHADOW_CASTERS;
static const int RB_SHARED_INTERACTION_MAX_ALPHA_STAGES = CLASSIC_INTERACTION_MAX_SHADOW_ALPHA_STAGES;
static const int RB_SHARED_INTERACTION_MAX_MAP_PASSES = CLASSIC_INTERACTION_MAX_SHADOW_MAP_PASSES;
// Per view: scratch shadow-map targets of each kind.
static const int RB_SHARED_INTERACTION_MAX_SCRATCH = 16;

// Why the stream declined a view; recorded packed (RB_SharedWorldInteractionGLFailureDetail).
enum rbSharedWorldInteractionGLReject_t : int32_t {
	RBSWI_REJECT_VIEW_CONTRACT = 1,     // counts, ranges, limits, stencil reference, view definition
	RBSWI_REJECT_STATE = 2,             // view kind, debug and skip switches, programs, cvar snapshot, matrices
	RBSWI_REJECT_GL_CAPS = 3,           // capabilities or entry points missing
	RBSWI_REJECT_PROGRAMS = 4,          // interaction programs not usable
	RBSWI_REJECT_LIGHT = 5,
	RBSWI_REJECT_SURFACE = 6,
	RBSWI_REJECT_PRIMITIVE = 8,
	RBSWI_REJECT_GEOMETRY = 9,
	RBSWI_REJECT_VERTEX_CACHE = 10,
	RBSWI_REJECT_INDEX_CACHE = 11,
	RBSWI_REJECT_TEXTURE = 12,          // a primitive's texture handle has no usable image
	RBSWI_REJECT_INTRINSIC_IMAGE = 13,  // "_normalCubeMap", "_ambient", "_specularTable"
	RBSWI_REJECT_SHADOW_MODE = 14,      // a receiver shadow mode above hybrid
	RBSWI_REJECT_SHADOW_CHAIN = 15,
	RBSWI_REJECT_CASTER = 16,           // a stencil or supplement caster record
	RBSWI_REJECT_CASTER_GEOMETRY = 17,
	RBSWI_REJECT_CASTER_VERTEX_CACHE = 18,
	RBSWI_REJECT_CASTER_INDEX_CACHE = 19,
	RBSWI_REJECT_MAP_DEPTH_COMPARE = 20, // a pass disagrees with the current depth-compare setting
	RBSWI_REJECT_MAP_CASTER = 21,        // a map caster's geometry or caches
	RBSWI_REJECT_ALPHA_STAGE = 22,
	RBSWI_REJECT_MAP_CONFLICT = 23,      // the view's shadow maps conflict after the transaction
	RBSWI_REJECT_MAP_UNAVAILABLE = 24,   // a light's shadow map was not made available
	RBSWI_REJECT_TOTALS = 25             // totals, contiguity, or the draw declined
};

struct rbSharedWorldInteractionGLPreparedLight_s {
	const classicInteractionDomainLight_s *light;
	int32_t firstPrimitive[CLASSIC_INTERACTION_NUM_RECEIVERS]; // prepared primitive, -1 none
	int32_t numPrimitives[CLASSIC_INTERACTION_NUM_RECEIVERS];
	int32_t firstShadowCaster[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS]; // chains 0, 1, 8, 9; -1 none
	int32_t numShadowCasters[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS];
	int32_t firstMapCaster[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS]; // chains 2 .. 7; -1 none
	int32_t numMapCasters[CLASSIC_INTERACTION_NUM_SHADOW_CHAINS];
	int32_t mapPass[2]; // prepared pass of receivers 0 and 1, -1 none; translucent uses receiver 1's
};

struct rbSharedWorldInteractionGLPreparedPrimitive_s {
	const classicInteractionDomainPrimitive_s *primitive;
	const vertCache_s *vertexCache;
	const void *vertexData; // cache offset, plus the CPU block's base when not a GL buffer
	const vertCache_s *indexCache; // null when the triangles' own indexes are used
	const void *indexData;
	int32_t numVerts, numIndexes;
	bool sharedVertices, sharedIndexes; // the triangles share the referred triangles' arrays
	bool useIndexBuffer;
	const kaImage *lightProjectionImage, *lightFalloffImage, *bumpImage, *diffuseImage, *specularImage;
	const kaImage *normalCubeImage; // "_ambient" for an ambient light, else "_normalCubeMap"
	uint64_t glStateBits;           // blend one/one, depth writes off, depth equal or less-or-equal
	int32_t cullType;               // for GL_Cull: domain 1 -> 0, 2 -> 1, 0 -> 2
};

struct rbSharedWorldInteractionGLPreparedShadowCaster_s {
	const classicInteractionDomainShadowCaster_s *caster;
	const vertCache_s *vertexCache; // shadow vertices
	const void *vertexData;
	const vertCache_s *indexCache;
	const void *indexData;
	int32_t numVerts, numIndexes;
	bool useIndexBuffer;
};

struct rbSharedWorldInteractionGLPreparedMapCaster_s {
	const classicInteractionDomainShadowCaster_s *caster;
	const vertCache_s *vertexCache;
	const void *vertexData;
	const vertCache_s *indexCache;
	const void *indexData;
	int32_t numVerts, numIndexes;
	int32_t firstAlphaStage, numAlphaStages; // into the prepared alpha stages
	bool useIndexBuffer;
};

struct rbSharedWorldInteractionGLPreparedAlphaStage_s {
	const classicInteractionDomainShadowAlphaStage_s *stage;
	const kaImage *image;
};

struct rbSharedWorldInteractionGLPreparedMapPass_s {
	const classicInteractionDomainShadowMapPass_s *pass;
	pointShadowMapCacheEntry_t *pointEntry;
	projectedShadowMapCacheEntry_t *projectedEntry;
	kaImage *depthImage;
	kaImage *pointColorImage;
	kaImage *pointDepthImage;
	kaRenderTexture *renderTarget;
	uint64_t sampledGeneration; // the sampled image's identity when captured
	uint32_t sampledTexnum;
	int32_t atlasWidth, atlasHeight;
	int32_t slotX, slotY, slotSize;
	int32_t lightIndex; // of the light definition, -1 none
	int32_t cachePassKind;
	uint64_t signature;
	bool point;
	bool scratch; // rendered into a per-view scratch target
	bool stored;  // rendered into a cache entry
	bool ready;
};

// Indexes of the prepared view's counts.
enum rbSharedWorldInteractionGLCount_t : int32_t {
	RBSWI_COUNT_LIGHTS = 0,
	RBSWI_COUNT_SURFACES,
	RBSWI_COUNT_PRIMITIVES,
	RBSWI_COUNT_DRAW_PRIMITIVES,
	RBSWI_COUNT_NOOP_PRIMITIVES,
	RBSWI_COUNT_SHADOW_CASTERS,
	RBSWI_COUNT_ACTIVE_CASTERS,
	RBSWI_COUNT_NOOP_CASTERS,
	RBSWI_COUNT_SHADOW_VOLUMES,
	RBSWI_COUNT_EXTERNAL_VOLUMES,
	RBSWI_COUNT_SHADOWED_LIGHTS,
	RBSWI_COUNT_ALPHA_STAGES,
	RBSWI_COUNT_MAP_PASSES,
	RBSWI_COUNT_HYBRID_PASSES,
	RBSWI_NUM_COUNTS
};

/*
	One view as the draws see it. Cleared at every offer, but only as far as the next offer reads:
	the header and the taken flags up to the previous view's counts; the record arrays are written
	before they are read. lights[] holds counts[RBSWI_COUNT_LIGHTS] entries, mapPasses[] holds
	counts[RBSWI_COUNT_MAP_PASSES], alphaStages[] counts[RBSWI_COUNT_ALPHA_STAGES]; shadow and map
	casters have their own fill counts.
*/
struct rbSharedWorldInteractionGLPreparedView_s {
	const classicInteractionDomainView_s *view;
	const viewDef_s *viewDef;
	uint64_t viewHash;
	int32_t counts[RBSWI_NUM_COUNTS];
	int32_t projectedScratch, pointScratch; // scratch targets used by this view
	int32_t numPreparedShadowCasters, numPreparedMapCasters; // filled entries of the arrays below
	bool twoSidedStencil;
	bool transactionDone;
	bool glStateSaved;
	// Saved by the map transaction.
	bool savedBlend, savedDepthTest, savedScissorTest, savedStencilTest, savedCullFace;
	bool savedDepthMask;
	bool savedColorMask[4];
	int32_t savedCull;
	float savedClearColor[4];
	bool prepared;
	bool drawStarted;
	bool lightTaken[RB_SHARED_INTERACTION_MAX_LIGHTS];
	bool surfaceTaken[RB_SHARED_INTERACTION_MAX_SURFACES];
	bool primitiveTaken[RB_SHARED_INTERACTION_MAX_PRIMITIVES];
	bool casterTaken[RB_SHARED_INTERACTION_MAX_SHADOW_CASTERS];
	rbSharedWorldInteractionGLPreparedLight_s lights[RB_SHARED_INTERACTION_MAX_LIGHTS];
	// Only "draw" primitives, densely in view order (counts[RBSWI_COUNT_DRAW_PRIMITIVES] of them);
	// each light's receivers are contiguous runs of it.
	rbSharedWorldInteractionGLPreparedPrimitive_s primitives[RB_SHARED_INTERACTION_MAX_PRIMITIVES];
	rbSharedWorldInteractionGLPreparedShadowCaster_s shadowCasters[RB_SHARED_INTERACTION_MAX_SHADOW_CASTERS];
	rbSharedWorldInteractionGLPreparedMapCaster_s mapCasters[RB_SHARED_INTERACTION_MAX_MAP_CASTERS];
	rbSharedWorldInteractionGLPreparedAlphaStage_s alphaStages[RB_SHARED_INTERACTION_MAX_ALPHA_STAGES];
	rbSharedWorldInteractionGLPreparedMapPass_s mapPasses[RB_SHARED_INTERACTION_MAX_MAP_PASSES];
};

extern rbSharedWorldInteractionGLPreparedView_s rbSharedWorldInteractionGLPreparedView;

// --- Offer and preflight --------------------------------------------------------------------------

// The offer of a view inside RB_ARB2_DrawInteractions: true when the stream drew and owns it; false
// when the classic loop must draw it (any refusal is recorded with the domain first).
bool RB_ARB2_OfferSharedInteractionView(const viewDef_s *viewDef);
// Checks the view record and fills the prepared view, then runs the map transaction; on false,
// *detail holds the packed rejection.
bool RB_ARB2_SharedInteractionPreflight(const viewDef_s *viewDef, const classicInteractionDomainView_s *view,
                                        int32_t *detail);
// Empties what the next preflight reads (cheap: only as far as the previous view filled).
void RB_SharedWorldInteractionGLClearPreparedView();

// --- Map transaction and drawing ------------------------------------------------------------------

// Makes every shadow map of the prepared view available before any receiver draws; on false, *detail
// holds reason 23 or 24 packed, and the GL state is as it was.
bool RB_SharedWorldInteractionGLPreflightMapTransaction(const viewDef_s *viewDef,
                                                        rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                        int32_t *detail);
// Draws the prepared view; true once it drew (whatever the ownership report answers).
bool RB_ARB2_DrawSharedInteractionView(const viewDef_s *viewDef, const classicInteractionDomainView_s *view);
// The draw's ownership claim, the domain's RecordOwned; tests put in one that refuses and put the
// default back.
typedef bool (*rbSharedWorldInteractionGLRecordOwned_t)(const viewDef_s *viewDef, int backend, int32_t drawPrimitives,
                                                        int32_t noopPrimitives, int32_t activeCasters,
                                                        int32_t noopCasters, int32_t shadowVolumes,
                                                        int32_t externalVolumes, int32_t shadowMapPasses,
                                                        int32_t hybridPasses);
extern rbSharedWorldInteractionGLRecordOwned_t rbSharedWorldInteractionGLRecordOwned;
// Draws one receiver's primitives with the light's shadow map; answers the primitives drawn.
int32_t RB_SharedWorldInteractionGLCommitMappedPass(rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                    const rbSharedWorldInteractionGLPreparedLight_s *light,
                                                    int receiver, const classicInteractionDomainView_s *view,
                                                    const viewDef_s *viewDef);

// --- Shared-stream checks (defined in renderer/shadows/SharedWorldInteractionChecks.cpp) ----------

// True when all n floats are finite (n <= 0: true; null with n > 0: false).
bool RB_SharedWorldInteractionGLFiniteArray(const float *values, int n);
// True when the image has a texture object, is not defaulted and has the texture type asked.
bool RB_SharedWorldInteractionGLIntrinsicImageValid(const kaImage *image, int textureType);
// True when the cache exists, is of the asked kind, not freed, holds at least bytes, and is a GL buffer
// object (when buffer objects are in use) or a CPU block with data.
bool RB_SharedWorldInteractionGLCacheValid(const vertCache_s *cache, bool index, int64_t bytes);
// reason x 10000000 + min(light + 1, 999) x 10000 + min(index + 1, 9999); index = second when not
// negative, else first when not negative, else none.
int32_t RB_SharedWorldInteractionGLFailureDetail(int reason, int light, int first, int second);
