/*
 * Keeps the interaction domain's records in one static state object and supplies their starting
 * values, error details, rollback and lookups. Records lie in flat pools, and a parent names its
 * children by a first index and a count: views and lights lead to surfaces and shadow casters,
 * surfaces to primitives, casters to alpha stages. A frame starts with ResetFrame, which drops the
 * pool counts to zero; builders then append through the mutable state and can return to a
 * checkpoint if a step fails. Lookups return pointers into the pools, so a result should not be
 * kept across a reset or a rollback.
 */
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"

#include <algorithm>
#include <cstring>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Too large for the stack and never allocated: the one state object of the domain.
classicInteractionDomainState_s interactionState;

// Indexed by the failure value, so the order must follow the CIDF enum exactly. A new failure
// needs its name at the same position.
const char *const interactionFailureNames[CIDF_NUM_FAILURES] = {
    "none",
    "unavailable",
    "scenePacketOverflow",
    "materialTableNotPrepared",
    "materialTableOverflow",
    "viewPoolOverflow",
    "lightPoolOverflow",
    "surfacePoolOverflow",
    "primitivePoolOverflow",
    "shadowCasterPoolOverflow",
    "shadowAlphaStagePoolOverflow",
    "texturePoolOverflow",
    "unsupportedView",
    "invalidSceneRange",
    "invalidInteractionPass",
    "invalidDrawRange",
    "sourcePacketMismatch",
    "invalidDrawPacket",
    "missingGeometryRecord",
    "missingInstanceRecord",
    "missingMaterialRecord",
    "staleMaterialRecord",
    "missingShaderRegisters",
    "registerOutOfRange",
    "nonfiniteValue",
    "shadows",
    "shadowMap",
    "shadowPacketMismatch",
    "shadowGeometry",
    "customLighting",
    "deform",
    "deformContract",
    "skinning",
    "specialSurface",
    "depthHack",
    "negativeScale",
    "flatDiffuse",
    "enhancedMaterial",
    "celShading",
    "alternateInteractionProgram",
    "unsupportedMaterial",
    "unsupportedState",
    "dynamicResource",
    "missingResource",
    "defaultedResource",
    "unloadedResource",
    "backendNotReady",
    "backendCoverageMismatch",
    "backendRejected",
};


// Stores the four edges in the order left, bottom, right, top. The last two are edges, not a width
// and a height.
void CopyScreenRect(int32_t out[4], const kaScreenRect &rect) {
	out[0] = rect.left;
	out[1] = rect.bottom;
	out[2] = rect.right;
	out[3] = rect.top;
}

// Turns a record pointer back into its pool index, or -1 if it is null, lies before the pool or is
// not among the records in use. With three records in use, a pointer to the fourth gives index 3
// and is refused.
int InteractionPoolIndex(const void *record, const void *pool, size_t stride, int inUse) {
	if (record == nullptr || record < pool) {
		return -1;
	}
	const ptrdiff_t bytes = static_cast<const uint8_t *>(record) - static_cast<const uint8_t *>(pool);
	// A pointer into the middle of a record is refused. With a stride of 100 bytes, an offset of
	// 250 leaves 50 over and gives -1.
	if (bytes % ptrdiff_t(stride) != 0) {
		return -1;
	}
	const ptrdiff_t index = bytes / ptrdiff_t(stride);
	return index < inUse ? int(index) : -1;
}

// A view is a parent of children only while it lies in the pool and is ready.
bool ReadyInteractionView(const classicInteractionDomainView_s *view) {
	// The pool test must come first: the ready flag is then read only through a pointer known to
	// name a view in use. This also covers a null view.
	return InteractionPoolIndex(view, interactionState.views, sizeof(*view), interactionState.numViews) >= 0 &&
	       view->head.ready;
}

} // namespace

const char *ClassicInteractionDomainReceiver_Name(int receiver) {
	static const char *const names[] = {"local", "global", "translucent"};
	// The literal count must equal the length of the list above, here and in the similar functions
	// below. A name added without raising it could not be reached.
	return ClassicDomain_EnumName(names, 3, receiver);
}
const char *ClassicInteractionDomainPrimitiveDisposition_Name(int disposition) {
	static const char *const names[] = {"draw", "noopInactiveLight", "noopInactiveSurface", "noopMissingBump",
	                                    "noopBlack"};
	return ClassicDomain_EnumName(names, 5, disposition);
}
const char *ClassicInteractionDomainDepth_Name(int depth) {
	static const char *const names[] = {"equal", "lessOrEqual"};
	return ClassicDomain_EnumName(names, 2, depth);
}
const char *ClassicInteractionDomainShadowMode_Name(int mode) {
	static const char *const names[] = {"none", "stencil", "projected", "point", "hybrid"};
	return ClassicDomain_EnumName(names, 5, mode);
}
const char *ClassicInteractionDomainShadowChain_Name(int chain) {
	// The names come in global and local pairs, so even chains are global and odd ones local.
	// Chain 3, for instance, is mapLocalStatic.
	static const char *const names[] = {
	    "stencilGlobal",   "stencilLocal",         "mapGlobalStatic",     "mapLocalStatic",   "mapGlobalDynamic",
	    "mapLocalDynamic", "mapGlobalTranslucent", "mapLocalTranslucent", "supplementGlobal", "supplementLocal"};
	return ClassicDomain_EnumName(names, CLASSIC_INTERACTION_NUM_SHADOW_CHAINS, chain);
}
const char *ClassicInteractionDomainBackend_Name(int backend) { return ClassicDomainBackend_Name(backend); }
const char *ClassicInteractionDomainFailure_Name(int failure) {
	return ClassicDomain_EnumName(interactionFailureNames, CIDF_NUM_FAILURES, failure);
}

void R_ClassicInteractionDomain_ClearError(classicInteractionBuildError_s *error) {
	R_ClassicInteractionDomain_SetError(error, CIDF_NONE, -1);
}

// A null error is accepted, so a caller that does not want the details can pass none. Otherwise
// every field is overwritten and nothing from an earlier failure remains.
void R_ClassicInteractionDomain_SetError(classicInteractionBuildError_s *error, int failure, int detail, int pass,
                                         int drawPacket, int light, int receiver, int stage) {
	if (error == nullptr) {
		return;
	}
	error->failure = failure;
	error->detail = detail;
	error->pass = pass;
	error->drawPacket = drawPacket;
	error->light = light;
	error->receiver = receiver;
	error->stage = stage;
}

// Hands out the live object itself, so a change to a count takes effect at once in the lookups
// below.
classicInteractionDomainState_s &R_ClassicInteractionDomain_MutableState() { return interactionState; }

// The number moves on at each frame reset, which lets a holder of a texture index tell whether it
// dates from an earlier frame.
uint32_t R_ClassicInteractionDomain_TextureGeneration() { return interactionState.textures.generation; }

void R_ClassicInteractionDomain_ResetFrame() {
	// Only the records in use are cleared: the pools are large and every record is initialised
	// when it is appended.
	const int numViews = std::max(0, std::min(interactionState.numViews, CLASSIC_INTERACTION_MAX_VIEWS));
	// The clamped count matters here: a negative one would become a huge size, and one above the
	// maximum would clear past the array.
	std::memset(interactionState.views, 0, sizeof(interactionState.views[0]) * size_t(numViews));
	// With the counts at zero, the lookups no longer reach the old records, even though most of
	// their bytes are still in the pools.
	interactionState.numViews = 0;
	interactionState.numLights = 0;
	interactionState.numSurfaces = 0;
	interactionState.numPrimitives = 0;
	interactionState.numShadowCasters = 0;
	interactionState.numShadowAlphaStages = 0;
	interactionState.numShadowMapPasses = 0;
	interactionState.textures.ResetFrame(); // empties the table, advances the generation
	std::memset(&interactionState.stats, 0, sizeof(interactionState.stats));
	// The texture table was just emptied, so lookups cached during the last frame must stop
	// matching.
	R_ClassicInteractionDomain_RaiseTextureLookupStamp();
	// Comes after the stats are cleared, which would otherwise wipe the status text again.
	ClassicDomain_SetStatus(interactionState.stats.status, "empty");
}

const classicInteractionDomainStats_s *R_ClassicInteractionDomain_Stats() { return &interactionState.stats; }

const classicDomainCoverage_s *R_ClassicInteractionDomain_BackendCoverage(int backend) {
	return ClassicDomain_BackendCoverage(interactionState.stats.coverage, backend);
}

// An invalid backend gets a shared record of zeros instead of null, so callers can read the result
// without a test.
const classicInteractionDomainCoverageWork_s *R_ClassicInteractionDomain_BackendCoverageWork(int backend) {
	static const classicInteractionDomainCoverageWork_s zero = {};
	return ClassicDomain_BackendValid(backend) ? &interactionState.stats.coverageWork[backend] : &zero;
}

// Zero is a valid index, so the pass and range fields are set to -1 after the clear. The view also
// starts as not ready, which keeps the child lookups closed until the builder marks it.
void R_ClassicInteractionDomain_InitView(classicInteractionDomainView_s *view, const viewDef_s *viewDef,
                                         int sceneIndex) {
	std::memset(view, 0, sizeof(*view));
	view->head.view = viewDef;
	view->head.sceneIndex = sceneIndex;
	view->interactionPass = -1;
	view->stencilShadowPass = -1;
	view->shadowMapPass = -1;
	view->firstLight = -1;
	view->firstSurface = -1;
	view->firstPrimitive = -1;
	view->firstShadowCaster = -1;
	view->firstShadowMapPass = -1;
	view->stencilReference = 128;
	// The error starts with a failure of -1, whereas ClearError writes CIDF_NONE.
	R_ClassicInteractionDomain_SetError(&view->error, -1, -1);
	// Without a view definition the rectangles and the projection matrix simply stay zero.
	if (viewDef != nullptr) {
		CopyScreenRect(view->scissor, viewDef->clipRect);
		CopyScreenRect(view->viewport, viewDef->viewportRect);
		std::memcpy(view->projectionMatrix, viewDef->projectionMat, sizeof(view->projectionMatrix));
	}
}

void R_ClassicInteractionDomain_InitLight(classicInteractionDomainLight_s *light, const viewLight_s *viewLight,
                                          int ordinal) {
	std::memset(light, 0, sizeof(*light));
	light->viewLight = viewLight;
	light->lightOrdinal = ordinal;
	light->firstSurface = -1;
	// Each shadow chain has its own range of casters, so each one needs its own -1.
	for (int32_t &first : light->firstShadowCaster) {
		first = -1;
	}
	// The two slots are indexed by receiver, local and global. LightShadowMapPass reads -1 as
	// having no pass.
	light->shadowMapPass[0] = -1;
	light->shadowMapPass[1] = -1;
}

// The clear leaves the child count at zero and the -1 fields mark links not yet set. An appended
// surface therefore has no primitives until the builder gives it a range.
void R_ClassicInteractionDomain_InitSurface(classicInteractionDomainSurface_s *surface) {
	std::memset(surface, 0, sizeof(*surface));
	surface->drawPacket = -1;
	surface->light = -1;
	surface->lightSurfaceOrdinal = -1;
	surface->chainOrdinal = -1;
	surface->materialRecord = -1;
	surface->firstPrimitive = -1;
}

void R_ClassicInteractionDomain_InitPrimitive(classicInteractionDomainPrimitive_s *primitive) {
	std::memset(primitive, 0, sizeof(*primitive));
	primitive->light = -1;
	primitive->surface = -1;
	primitive->lightStage = -1;
	primitive->bumpStage = -1;
	primitive->diffuseStage = -1;
	primitive->specularStage = -1;
	// A new primitive starts as a noop, so it counts as a draw only once the builder has said so.
	primitive->disposition = CIDP_NOOP_MISSING_BUMP;
	primitive->cull = 1;
	primitive->fixedFlag = true;
	static const int32_t fixedState[6] = {1, 1, 0, 1, 1, 0};
	std::memcpy(primitive->fixedState, fixedState, sizeof(fixedState));
	// Each matrix is two rows of four, and the clear above supplies the zeros. The result is the
	// identity: coordinates 0.25 and 0.75 come out unchanged.
	for (float *matrix : {primitive->bumpMatrix, primitive->diffuseMatrix, primitive->specularMatrix}) {
		matrix[0] = 1.0f; // row s: 1 0 0 0
		matrix[5] = 1.0f; // row t: 0 1 0 0
	}
}

void R_ClassicInteractionDomain_InitShadowCaster(classicInteractionDomainShadowCaster_s *caster) {
	std::memset(caster, 0, sizeof(*caster));
	caster->drawPacket = -1;
	caster->light = -1;
	caster->passOrdinal = -1;
	caster->chainOrdinal = -1;
	caster->geometryRecord = -1;
	caster->instanceRecord = -1;
	caster->materialRecord = -1;
	// Uses -1 because 0 would read as a material with no passes.
	caster->materialPassCount = -1;
	// Together with the zero stage count, this is the form ShadowCasterNoopValid demands of a
	// caster without alpha stages.
	caster->firstAlphaStage = -1;
}

void R_ClassicInteractionDomain_InitShadowAlphaStage(classicInteractionDomainShadowAlphaStage_s *stage) {
	std::memset(stage, 0, sizeof(*stage));
	stage->caster = -1;
	stage->stage = -1;
}

void R_ClassicInteractionDomain_InitShadowMapPass(classicInteractionDomainShadowMapPass_s *pass) {
	std::memset(pass, 0, sizeof(*pass));
	// No light has index -1, so LightShadowMapPass cannot match this record until its light is
	// filled in.
	pass->light = -1;
	// Must follow the clear, which would otherwise wipe the reset projected state.
	R_ShadowMapResetProjectedLightState(pass->projectedState);
	pass->pointSettings.faces = 6;
}

// Only the counts are kept. Records appended later lie beyond them, so lowering the counts is
// enough to drop those records. The view count is left out, so a rollback keeps the views and does
// not touch the ranges they hold.
classicInteractionCheckpoint_s R_ClassicInteractionDomain_TakeCheckpoint() {
	classicInteractionCheckpoint_s checkpoint;
	checkpoint.numLights = interactionState.numLights;
	checkpoint.numSurfaces = interactionState.numSurfaces;
	checkpoint.numPrimitives = interactionState.numPrimitives;
	checkpoint.numShadowCasters = interactionState.numShadowCasters;
	checkpoint.numShadowAlphaStages = interactionState.numShadowAlphaStages;
	checkpoint.numShadowMapPasses = interactionState.numShadowMapPasses;
	checkpoint.numTextures = interactionState.textures.numEntries;
	return checkpoint;
}

void R_ClassicInteractionDomain_RestoreCheckpoint(const classicInteractionCheckpoint_s &checkpoint) {
	// A checkpoint only ever rolls pools back; a count above the one in use is not restored.
	auto restore = [](int32_t &inUse, int32_t saved) {
		// With 40 records in use, a saved 25 brings the count down to 25, while a saved 60 or -1
		// leaves it at 40. A checkpoint therefore cannot bring records back after a frame reset
		// has emptied the pools.
		if (saved >= 0 && saved < inUse) {
			inUse = saved;
		}
	};
	restore(interactionState.numLights, checkpoint.numLights);
	restore(interactionState.numSurfaces, checkpoint.numSurfaces);
	restore(interactionState.numPrimitives, checkpoint.numPrimitives);
	restore(interactionState.numShadowCasters, checkpoint.numShadowCasters);
	restore(interactionState.numShadowAlphaStages, checkpoint.numShadowAlphaStages);
	restore(interactionState.numShadowMapPasses, checkpoint.numShadowMapPasses);
	restore(interactionState.textures.numEntries, checkpoint.numTextures);
	// Cached slots may name entries that were just dropped.
	R_ClassicInteractionDomain_RaiseTextureLookupStamp();
}

int R_ClassicInteractionDomain_NumViews() { return interactionState.numViews; }

// Returns failed and unfinished views too, so a caller can read why a view failed. It has to test
// the ready flag itself.
const classicInteractionDomainView_s *R_ClassicInteractionDomain_ViewByIndex(int index) {
	return index >= 0 && index < interactionState.numViews ? &interactionState.views[index] : nullptr;
}

// Searches in the order the views were added, so the first one wins if two carry the same scene
// index.
const classicInteractionDomainView_s *R_ClassicInteractionDomain_ViewForScenePacket(int sceneIndex) {
	for (int i = 0; i < interactionState.numViews; i++) {
		if (interactionState.views[i].head.sceneIndex == sceneIndex) {
			return &interactionState.views[i];
		}
	}
	return nullptr;
}

const classicInteractionDomainView_s *R_ClassicInteractionDomain_FindView(const viewDef_s *viewDef) {
	// A view initialised without a definition stores null, so a null argument could match it if it
	// were not refused here.
	if (viewDef == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < interactionState.numViews; i++) {
		if (interactionState.views[i].head.view == viewDef) {
			return &interactionState.views[i];
		}
	}
	return nullptr;
}

// The index counts within the view's own range: with firstLight at 10, index 2 means pool entry
// 12. A view that is not ready yields null, as in the three lookups that follow.
const classicInteractionDomainLight_s *R_ClassicInteractionDomain_ViewLight(const classicInteractionDomainView_s *view,
                                                                            int index) {
	if (!ReadyInteractionView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.views, interactionState.numViews, view, view->firstLight,
	                           view->numLights, interactionState.lights, interactionState.numLights, index);
}

const classicInteractionDomainSurface_s *
R_ClassicInteractionDomain_ViewSurface(const classicInteractionDomainView_s *view, int index) {
	if (!ReadyInteractionView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.views, interactionState.numViews, view, view->firstSurface,
	                           view->numSurfaces, interactionState.surfaces, interactionState.numSurfaces, index);
}

// Runs over the primitives of the whole view, whichever surface they belong to. SurfacePrimitive
// is the lookup for a single surface.
const classicInteractionDomainPrimitive_s *
R_ClassicInteractionDomain_ViewPrimitive(const classicInteractionDomainView_s *view, int index) {
	if (!ReadyInteractionView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.views, interactionState.numViews, view, view->firstPrimitive,
	                           view->numPrimitives, interactionState.primitives, interactionState.numPrimitives, index);
}

const classicInteractionDomainShadowCaster_s *
R_ClassicInteractionDomain_ViewShadowCaster(const classicInteractionDomainView_s *view, int index) {
	if (!ReadyInteractionView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.views, interactionState.numViews, view, view->firstShadowCaster,
	                           view->numShadowCasters, interactionState.shadowCasters,
	                           interactionState.numShadowCasters, index);
}

// Starts from the light alone and does not ask whether its view is ready. The same holds for the
// other lookups below that start from a light, a surface or a caster.
const classicInteractionDomainSurface_s *
R_ClassicInteractionDomain_LightSurface(const classicInteractionDomainLight_s *light, int index) {
	if (light == nullptr) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.lights, interactionState.numLights, light, light->firstSurface,
	                           light->numSurfaces, interactionState.surfaces, interactionState.numSurfaces, index);
}

const classicInteractionDomainShadowCaster_s *
R_ClassicInteractionDomain_LightShadowCaster(const classicInteractionDomainLight_s *light, int chain, int index) {
	// The chain must be checked before it is used to index the light's two per-chain arrays in the
	// call below.
	if (light == nullptr || chain < 0 || chain >= CLASSIC_INTERACTION_NUM_SHADOW_CHAINS) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.lights, interactionState.numLights, light,
	                           light->firstShadowCaster[chain], light->numShadowCasters[chain],
	                           interactionState.shadowCasters, interactionState.numShadowCasters, index);
}

const classicInteractionDomainPrimitive_s *
R_ClassicInteractionDomain_SurfacePrimitive(const classicInteractionDomainSurface_s *surface, int index) {
	if (surface == nullptr) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.surfaces, interactionState.numSurfaces, surface,
	                           surface->firstPrimitive, surface->numPrimitives, interactionState.primitives,
	                           interactionState.numPrimitives, index);
}

const classicInteractionDomainShadowAlphaStage_s *
R_ClassicInteractionDomain_ShadowAlphaStage(const classicInteractionDomainShadowCaster_s *caster, int index) {
	if (caster == nullptr) {
		return nullptr;
	}
	return ClassicDomain_Child(interactionState.shadowCasters, interactionState.numShadowCasters, caster,
	                           caster->firstAlphaStage, caster->numAlphaStages, interactionState.shadowAlphaStages,
	                           interactionState.numShadowAlphaStages, index);
}

const classicInteractionDomainShadowMapPass_s *
R_ClassicInteractionDomain_LightShadowMapPass(const classicInteractionDomainLight_s *light, int receiver) {
	const int lightIndex =
	    InteractionPoolIndex(light, interactionState.lights, sizeof(*light), interactionState.numLights);
	// Translucent receivers are refused along with unknown values, because a light has pass slots
	// only for local and global.
	if (lightIndex < 0 || (receiver != CIDR_LOCAL && receiver != CIDR_GLOBAL)) {
		return nullptr;
	}
	const int passIndex = light->shadowMapPass[receiver];
	if (passIndex < 0 || passIndex >= interactionState.numShadowMapPasses) {
		return nullptr;
	}
	const classicInteractionDomainShadowMapPass_s &pass = interactionState.shadowMapPasses[passIndex];
	// The pass must point back to the same light and receiver. If light 3 still names pass 5 but
	// that slot now belongs to light 4, the answer is null and not another light's shadow map.
	if (pass.light != lightIndex || pass.receiver != receiver) {
		return nullptr;
	}
	return &pass;
}

// Tells whether a caster that draws nothing has a recorded state that accounts for it.
bool R_ClassicInteractionDomain_ShadowCasterNoopValid(const classicInteractionDomainShadowCaster_s *caster) {
	if (caster == nullptr) {
		return false;
	}
	// These conditions hold for both kinds of noop: no volume, no shadow indexes, no alpha stages,
	// and a coverage of 1 or 2.
	if (caster->noVolume != 1 || caster->shadowIndexes != 0 || caster->firstAlphaStage != -1 ||
	    caster->numAlphaStages != 0 || (caster->coverage != 1 && caster->coverage != 2)) {
		return false;
	}
	// A nonzero token selects the deform rule, where either coverage passes but both geometry
	// counts must be 0. Without a token the geometry must be present: coverage 2 with 24 vertices
	// and 36 indexes passes, and the same caster with coverage 1 fails.
	if (caster->deformToken != 0) {
		// A deformed caster draws nothing only when its deform finished with no output at all.
		return caster->deformRole == CDR_FINALIZED_DRAW && caster->deformOutcome == CDO_EMPTY &&
		       caster->numVerts == 0 && caster->numIndexes == 0;
	}
	// Otherwise only a perforated caster whose alpha stages were all disabled draws nothing.
	return caster->coverage == 2 && caster->numVerts > 0 && caster->numIndexes > 0;
}
