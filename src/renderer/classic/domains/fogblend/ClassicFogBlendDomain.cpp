/*
 * Holds the frame's pools of fog and blend light records and the functions that fill, look up,
 * roll back and claim them. Reset, failure and ownership go through the shared ClassicDomain
 * functions, which reach the pools by one descriptor of pointers and callbacks. A builder begins a
 * view, keeps the checkpoint it is given, appends children and textures, and on an error fails the
 * view, which winds the pools back to that checkpoint. Textures are registered once through a hash
 * index that has to be emptied or rebuilt whenever table entries are dropped. Back ends then
 * resolve texture handles and claim or decline a view by its counts.
 */
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"

#include <algorithm>
#include <cstring>

#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"

namespace {

// Too large for the stack and never allocated: the one state object of the domain.
classicFogBlendDomainState_s fogBlendState;

// Indexed by the failure value, so the order has to follow the enum. One name too many does not
// compile, but one too few does and leaves a null pointer at the end.
const char *const fogBlendFailureNames[CFBF_NUM_FAILURES] = {
    "none",
    "unavailable",
    "scene-packet-overflow",
    "view-pool-overflow",
    "light-pool-overflow",
    "surface-pool-overflow",
    "light-stage-pool-overflow",
    "primitive-pool-overflow",
    "texture-pool-overflow",
    "unsupported-view",
    "unsupported-state",
    "invalid-scene-range",
    "invalid-fog-blend-pass",
    "invalid-draw-range",
    "source-packet-mismatch",
    "invalid-draw-packet",
    "missing-geometry-record",
    "missing-instance-record",
    "missing-light-shader",
    "missing-shader-registers",
    "missing-light-stage",
    "register-out-of-range",
    "nonfinite-value",
    "fog-frustum-geometry",
    "deform",
    "deform-contract",
    "skinning",
    "special-surface",
    "depth-hack",
    "negative-scale",
    "unsupported-material",
    "unsupported-render-state",
    "dynamic-resource",
    "missing-resource",
    "defaulted-resource",
    "unloaded-resource",
    "backend-not-ready",
    "backend-coverage-mismatch",
    "backend-rejected",
};


/*
	The shared frame's view of the domain: reset, failing a view and the ownership protocol run
	there. A claim carries eight counts: the six the back end drew, then the view's own lights and
	surfaces, so that the owned and fallback sums hold all eight while only the six can differ.
*/

void FogBlendResetDomain(void *) {
	// The records themselves stay: every record is initialised when it is appended.
	classicFogBlendDomainState_s &state = fogBlendState;
	state.numLights = 0;
	state.numSurfaces = 0;
	state.numStages = 0;
	state.numPrimitives = 0;
	state.textures.ResetFrame(); // empties the table, advances the generation
	// Cleared in place, so the descriptor's pointers into the statistics stay good.
	std::memset(&state.stats, 0, sizeof(state.stats));
}

// A range test: it relies on the overflow reasons standing together in the enum, from the scene
// packet to the texture pool. A new pool's reason has to go between these two.
bool FogBlendIsOverflowReason(void *, int reason) {
	return reason >= CFBF_SCENE_PACKET_OVERFLOW && reason <= CFBF_TEXTURE_POOL_OVERFLOW;
}

void FogBlendClearChildren(void *, classicDomainViewHead_s *head) {
	// The shared code knows only the head. The cast back to the whole record, here and in the
	// accessors below, holds only while the head is the view's first member.
	classicFogBlendDomainView_s *view = reinterpret_cast<classicFogBlendDomainView_s *>(head);
	// Empties the view's ranges but leaves the pools' own counts alone; those are wound back by
	// the checkpoint.
	view->firstLight = -1;
	view->numLights = 0;
	view->fogLights = view->blendLights = view->noopLights = 0;
	view->firstSurface = -1;
	view->numSurfaces = 0;
	std::memset(view->receivers, 0, sizeof(view->receivers));
	view->firstStage = -1;
	view->numStages = 0;
	view->activeStages = view->inactiveStages = view->noopStages = 0;
	view->firstPrimitive = -1;
	view->numPrimitives = 0;
	view->drawablePrimitives = view->noopPrimitives = 0;
	view->fogReceivers = view->fogCaps = view->blendDraws = 0;
	view->deformReceivers = 0;
}

void FogBlendViewCounts(void *, const classicDomainViewHead_s *head, int32_t *counts) {
	const classicFogBlendDomainView_s *view = reinterpret_cast<const classicFogBlendDomainView_s *>(head);
	// Fills the first six counts; the two below complete the eight in the same order as the array
	// built in RecordOwned.
	R_ClassicFogBlendDomain_ViewClaimCounts(view, counts);
	counts[CFBC_LIGHTS] = view->numLights;
	counts[CFBC_SURFACES] = view->numSurfaces;
}

int FogBlendMismatchDetail(void *, const int32_t *reported, const int32_t *prepared) {
	return R_ClassicFogBlendDomain_MismatchDetail(reported, prepared);
}

classicDomainViewStream_s MakeFogBlendStream() {
	classicFogBlendDomainState_s &state = fogBlendState;
	classicDomainViewStream_s d = {};
	// The address of the first head together with the stride of a whole view lets the shared code
	// step through records whose full type it does not know.
	d.views = &state.views[0].head;
	d.viewStride = sizeof(classicFogBlendDomainView_s);
	d.numViews = &state.numViews;
	d.head = &state.stats.head;
	d.scenes = &state.stats.scenes;
	d.considered = &state.stats.views;
	d.readyViews = &state.stats.ready;
	d.fallbackViews = &state.stats.fallback;
	d.failureCounts = state.stats.failures;
	d.numFailures = CFBF_NUM_FAILURES;
	d.frameHash = &state.stats.frameHash;
	d.status = state.stats.status;
	d.coverage = state.stats.coverage;
	d.poolOverflowReason = CFBF_VIEW_POOL_OVERFLOW;
	d.backendNotReadyReason = CFBF_BACKEND_NOT_READY;
	d.backendMismatchReason = CFBF_BACKEND_COVERAGE_MISMATCH;
	d.backendRejectedReason = CFBF_BACKEND_REJECTED;
	d.isOverflowReason = FogBlendIsOverflowReason;
	d.numCounts = CFBC_NUM_SUMS;
	d.resetDomain = FogBlendResetDomain;
	d.clearChildren = FogBlendClearChildren;
	d.viewCounts = FogBlendViewCounts;
	d.mismatchDetail = FogBlendMismatchDetail;
	return d;
}

const classicDomainViewStream_s &FogBlendStream() {
	// Built once, on first use. It can serve every frame because it holds only constants,
	// callbacks and addresses inside the one static state object.
	static const classicDomainViewStream_s stream = MakeFogBlendStream();
	return stream;
}

classicFogBlendDomainView_s *MutableFogBlendView(const viewDef_s *viewDef) {
	// Removing const is allowed here because the record found lies in the domain's own non-const
	// state.
	return reinterpret_cast<classicFogBlendDomainView_s *>(
	    const_cast<classicDomainViewHead_s *>(ClassicDomain_FindView(FogBlendStream(), viewDef)));
}

// Gives the index of a record in a pool, or -1 if it is not one in use. With a stride of 100 and 3
// records in use, byte offset 200 gives 2, offset 250 lies inside a record and gives -1, and
// offset 300 gives index 3, which is past the end and so -1.
int FogBlendPoolIndex(const void *record, const void *pool, size_t stride, int inUse) {
	if (record == nullptr || record < pool) {
		return -1;
	}
	const ptrdiff_t bytes = static_cast<const uint8_t *>(record) - static_cast<const uint8_t *>(pool);
	if (bytes % ptrdiff_t(stride) != 0) {
		return -1;
	}
	const ptrdiff_t index = bytes / ptrdiff_t(stride);
	return index < inUse ? int(index) : -1;
}

// A view is a parent of children only while it lies in the pool and is ready.
bool ReadyFogBlendView(const classicFogBlendDomainView_s *view) {
	// The order matters: the pool test reads nothing through the pointer, so a null or foreign
	// view is refused before its ready flag is read.
	return FogBlendPoolIndex(view, fogBlendState.views, sizeof(*view), fogBlendState.numViews) >= 0 &&
	       view->head.ready;
}

/*
	The texture index. A slot is free when its stamp is not the index's; with at most 8192 entries
	in 16384 slots a probe always ends at a free slot, and no registration scans the table.
*/

void RaiseTextureIndexStamp() {
	classicFogBlendDomainState_s &state = fogBlendState;
	// Stamp 0 belongs to cleared slots and is never the current one. Both the starting value 0 and
	// the last value before the wrap therefore lead to 1; any other raise frees all slots without
	// touching them.
	if (state.textureIndexStamp == 0xFFFFFFFFu || state.textureIndexStamp == 0) {
		// Old slots would look valid again once the stamp wrapped: clear them all.
		std::memset(state.textureIndex, 0, sizeof(state.textureIndex));
		state.textureIndexStamp = 1;
	} else {
		state.textureIndexStamp++;
	}
}

// The key's top bits pick the start: an address's low bits are alignment zeros.
static_assert(CLASSIC_FOG_BLEND_TEXTURE_INDEX_SIZE == 1 << 14, "the slot takes the top 14 bits");
// Multiplies the mixed key and keeps its top 14 bits, which gives a start from 0 to 16383, always
// inside the table.
int TextureIndexStart(const kaImage *image, uint64_t identityStamp) {
	// The identity stamp is part of the key, so an image address that comes back with another
	// stamp counts as a different texture.
	const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(image)) ^ (identityStamp * 0xff51afd7ed558ccdull);
	return int((key * 0x9E3779B97F4A7C15ull) >> (64 - 14));
}

// The slot holding the image and stamp, or -1 with freeSlot the free slot that ends its probe.
int ProbeTextureIndex(const kaImage *image, uint64_t identityStamp, int *freeSlot) {
	classicFogBlendDomainState_s &state = fogBlendState;
	const int start = TextureIndexStart(image, identityStamp);
	for (int i = 0; i < CLASSIC_FOG_BLEND_TEXTURE_INDEX_SIZE; i++) {
		// The mask wraps the probe round the end: from start 16383 the next slot is 16384 & 16383
		// = 0.
		const int at = (start + i) & (CLASSIC_FOG_BLEND_TEXTURE_INDEX_SIZE - 1);
		const classicFogBlendTextureSlot_s &slot = state.textureIndex[at];
		// A free slot proves the key absent: entries go into the first free slot of their probe
		// and are never removed one by one, so no match can lie beyond it.
		if (slot.stamp != state.textureIndexStamp) {
			*freeSlot = at;
			return -1;
		}
		if (slot.image == image && slot.identityStamp == identityStamp) {
			return at;
		}
	}
	*freeSlot = -1;
	// Reached only when every slot is taken, which is why callers test freeSlot before they use
	// it.
	return -1;
}

void EnterTexture(int at, const kaImage *image, uint64_t identityStamp, int entry) {
	classicFogBlendTextureSlot_s &slot = fogBlendState.textureIndex[at];
	slot.image = image;
	slot.identityStamp = identityStamp;
	slot.entry = entry;
	// The current stamp is what makes the slot count as taken; without it the next probe would
	// stop here and register the image again.
	slot.stamp = fogBlendState.textureIndexStamp;
}

// After entries were dropped: an empty index holding the entries still in use.
void RebuildTextureIndex() {
	// Has to come first: it frees every slot, so that only the entries still in the table are
	// entered again, at their unchanged positions.
	RaiseTextureIndexStamp();
	const classicDomainTextureTable_s &table = fogBlendState.textures;
	for (int i = 0; i < table.numEntries; i++) {
		int freeSlot = -1;
		// Enters an image and stamp only once, so the earliest entry wins if the table holds the
		// pair twice.
		if (ProbeTextureIndex(table.entries[i].image, table.entries[i].identityStamp, &freeSlot) < 0 &&
		    freeSlot >= 0) {
			EnterTexture(freeSlot, table.entries[i].image, table.entries[i].identityStamp, i);
		}
	}
}

uint64_t ImageNameHash(const kaImage *image) {
	classicDomainHash_s hash;
	hash.String(image->GetName());
	return hash.value;
}

} // namespace

const char *ClassicFogBlendDomainLightKind_Name(int kind) {
	static const char *const names[] = {"fog", "blend"};
	// The count passed has to be kept equal to the length of the table, here and in the name
	// functions below.
	return ClassicDomain_EnumName(names, 2, kind);
}
const char *ClassicFogBlendDomainReceiver_Name(int receiver) {
	static const char *const names[] = {"global", "local", "frustum"};
	return ClassicDomain_EnumName(names, 3, receiver);
}
const char *ClassicFogBlendDomainLightDisposition_Name(int disposition) {
	static const char *const names[] = {"draw", "skip-blend", "missing-global-chain"};
	return ClassicDomain_EnumName(names, 3, disposition);
}
const char *ClassicFogBlendDomainLightStageDisposition_Name(int disposition) {
	static const char *const names[] = {"draw", "inactive-condition", "skip-blend", "missing-global-chain"};
	return ClassicDomain_EnumName(names, 4, disposition);
}
const char *ClassicFogBlendDomainPrimitiveKind_Name(int kind) {
	static const char *const names[] = {"fog-receiver", "fog-cap", "blend-receiver"};
	return ClassicDomain_EnumName(names, 3, kind);
}
const char *ClassicFogBlendDomainPrimitiveDisposition_Name(int disposition) {
	static const char *const names[] = {"draw", "inactive-stage", "skip-blend", "missing-global-chain"};
	return ClassicDomain_EnumName(names, 4, disposition);
}
const char *ClassicFogBlendDomainFailure_Name(int failure) {
	return ClassicDomain_EnumName(fogBlendFailureNames, CFBF_NUM_FAILURES, failure);
}
const char *ClassicFogBlendDomainBackend_Name(int backend) { return ClassicDomainBackend_Name(backend); }

classicFogBlendDomainState_s &R_ClassicFogBlendDomain_MutableState() { return fogBlendState; }

uint32_t R_ClassicFogBlendDomain_TextureGeneration() { return fogBlendState.textures.generation; }

void R_ClassicFogBlendDomain_ResetFrame() {
	ClassicDomain_ResetFrame(FogBlendStream());
	// The shared reset empties the texture table, and this empties the index to match. Without it
	// old slots would stay taken from frame to frame, and a probe could no longer count on meeting
	// a free one.
	RaiseTextureIndexStamp();
}

const classicFogBlendDomainStats_s *R_ClassicFogBlendDomain_Stats() { return &fogBlendState.stats; }

const classicFogBlendDomainBackendCoverage_s *R_ClassicFogBlendDomain_BackendCoverage(int backend) {
	return ClassicDomain_BackendCoverage(fogBlendState.stats.coverage, backend);
}

int R_ClassicFogBlendDomain_NumViews() { return fogBlendState.numViews; }

const classicFogBlendDomainView_s *R_ClassicFogBlendDomain_ViewByIndex(int index) {
	return reinterpret_cast<const classicFogBlendDomainView_s *>(ClassicDomain_ViewByIndex(FogBlendStream(), index));
}

const classicFogBlendDomainView_s *R_ClassicFogBlendDomain_ViewForScenePacket(int sceneIndex) {
	return reinterpret_cast<const classicFogBlendDomainView_s *>(
	    ClassicDomain_ViewForScenePacket(FogBlendStream(), sceneIndex));
}

const classicFogBlendDomainView_s *R_ClassicFogBlendDomain_FindView(const viewDef_s *viewDef) {
	return reinterpret_cast<const classicFogBlendDomainView_s *>(ClassicDomain_FindView(FogBlendStream(), viewDef));
}

const classicFogBlendDomainLight_s *R_ClassicFogBlendDomain_ViewLight(const classicFogBlendDomainView_s *view,
                                                                      int index) {
	// Comes before the view's range is read for the call below, so a null, foreign or failed view
	// gives null.
	if (!ReadyFogBlendView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(fogBlendState.views, fogBlendState.numViews, view, view->firstLight, view->numLights,
	                           fogBlendState.lights, fogBlendState.numLights, index);
}

const classicFogBlendDomainLightStage_s *R_ClassicFogBlendDomain_LightStage(const classicFogBlendDomainLight_s *light,
                                                                            int index) {
	// A light has no ready flag; lying below numLights is the whole test. A light dropped by a
	// restored checkpoint is past that count and gives null, unless its place has been filled
	// again.
	if (FogBlendPoolIndex(light, fogBlendState.lights, sizeof(*light), fogBlendState.numLights) < 0) {
		return nullptr;
	}
	return ClassicDomain_Child(fogBlendState.lights, fogBlendState.numLights, light, light->firstStage,
	                           light->numStages, fogBlendState.stages, fogBlendState.numStages, index);
}

const classicFogBlendDomainPrimitive_s *R_ClassicFogBlendDomain_ViewPrimitive(const classicFogBlendDomainView_s *view,
                                                                              int index) {
	if (!ReadyFogBlendView(view)) {
		return nullptr;
	}
	return ClassicDomain_Child(fogBlendState.views, fogBlendState.numViews, view, view->firstPrimitive,
	                           view->numPrimitives, fogBlendState.primitives, fogBlendState.numPrimitives, index);
}

const classicFogBlendDomainTexture_s *R_ClassicFogBlendDomain_ResolveTexture(classicDomainTextureHandle handle) {
	// Generation, index, the entry's own handle, its image and the image's identity stamp.
	const classicDomainTextureEntry_s *entry = fogBlendState.textures.Resolve(handle);
	// These are the flags stored at registration; the image's present state is tested separately
	// below.
	if (entry == nullptr || !entry->loaded || entry->defaulted || entry->dynamic) {
		return nullptr;
	}
	// The image as it is now: it may have lost its texture or been defaulted within the frame. Its
	// name never changes, so the render-target names were checked once, when it was registered.
	const kaImage *image = entry->image;
	if (!image->IsLoaded() || image->defaulted || image->isScratch) {
		return nullptr;
	}
	return entry;
}

uint64_t R_ClassicFogBlendDomain_TextureNameHash(classicDomainTextureHandle handle) {
	const classicFogBlendDomainTexture_s *entry = R_ClassicFogBlendDomain_ResolveTexture(handle);
	// 0 stands for a handle that does not resolve, so it is not to be taken as the hash of a name.
	return entry != nullptr ? entry->nameHash : 0;
}

// Registers an image once and hands out its handle; a repeat with the same identity stamp gets the
// same handle. A false return adds no entry and describes the reason in error, with the stage that
// asked.
bool R_ClassicFogBlendDomain_AddTexture(const kaImage *image, classicDomainTextureHandle *handle,
                                        classicFogBlendBuildError_s *error, int stage) {
	// Cleared before any test, so every failing return leaves 0, the value for no handle.
	if (handle != nullptr) {
		*handle = 0;
	}
	int failure = CFBF_NONE;
	// The null test has to stay first, since the others read the image. Only the first reason that
	// applies is reported: an image both defaulted and not loaded counts as defaulted.
	if (image == nullptr) {
		failure = CFBF_MISSING_RESOURCE;
	} else if (R_IsMutableRenderImage(image)) {
		failure = CFBF_DYNAMIC_RESOURCE;
	} else if (image->defaulted) {
		failure = CFBF_DEFAULTED_RESOURCE;
	} else if (!image->IsLoaded()) {
		failure = CFBF_UNLOADED_RESOURCE;
	}
	if (failure != CFBF_NONE) {
		R_ClassicFogBlendDomain_SetError(error, failure, 0, -1, -1, -1, -1, stage);
		return false;
	}

	classicFogBlendDomainState_s &state = fogBlendState;
	classicDomainTextureTable_s &table = state.textures;
	// Covers a texture added before the first reset. With the stamp still 0, zeroed slots would
	// match it and look taken.
	if (state.textureIndexStamp == 0) {
		RaiseTextureIndexStamp();
	}
	const uint64_t identityStamp = ClassicDomain_ImageIdentityStamp(image);
	int freeSlot = -1;
	const int at = ProbeTextureIndex(image, identityStamp, &freeSlot);
	if (at >= 0) {
		const int entry = state.textureIndex[at].entry;
		// The slot is only a hint and is checked against the table: its entry must be in use and
		// still hold this image and stamp.
		if (entry >= 0 && entry < table.numEntries && table.entries[entry].image == image &&
		    table.entries[entry].identityStamp == identityStamp) {
			if (handle != nullptr) {
				*handle = table.entries[entry].handle;
			}
			return true;
		}
		// A slot naming an entry no longer in use: take it over.
		freeSlot = at;
	}
	// Tested after the lookup, so an image already registered still gets its handle when the table
	// is full.
	if (table.numEntries >= CLASSIC_FOG_BLEND_MAX_TEXTURES) {
		R_ClassicFogBlendDomain_SetError(error, CFBF_TEXTURE_POOL_OVERFLOW, CLASSIC_FOG_BLEND_MAX_TEXTURES, -1, -1, -1,
		                                 -1, stage);
		return false;
	}
	// Read before Append, because the new entry takes this position and the slot has to name it.
	const int index = table.numEntries;
	const classicDomainTextureHandle made = table.Append(image, ImageNameHash(image), image->texnum, image->opts.width,
	                                                     image->opts.height, true, false, false);
	if (made == 0) {
		// Only a generation of 0 gives no handle, and ResetFrame never leaves one.
		R_ClassicFogBlendDomain_SetError(error, CFBF_TEXTURE_POOL_OVERFLOW, CLASSIC_FOG_BLEND_MAX_TEXTURES, -1, -1, -1,
		                                 -1, stage);
		return false;
	}
	// Without a free slot the handle is still good; a later call for the same image would merely
	// miss it and add a second entry.
	if (freeSlot >= 0) {
		EnterTexture(freeSlot, image, identityStamp, index);
	}
	if (handle != nullptr) {
		*handle = made;
	}
	return true;
}

// Notes the five child and texture counts. The number of views is left out on purpose: a failed
// view keeps its record, which carries the reason.
classicFogBlendCheckpoint_s R_ClassicFogBlendDomain_TakeCheckpoint() {
	classicFogBlendCheckpoint_s checkpoint;
	checkpoint.numLights = fogBlendState.numLights;
	checkpoint.numSurfaces = fogBlendState.numSurfaces;
	checkpoint.numStages = fogBlendState.numStages;
	checkpoint.numPrimitives = fogBlendState.numPrimitives;
	checkpoint.numTextures = fogBlendState.textures.numEntries;
	return checkpoint;
}

void R_ClassicFogBlendDomain_RestoreCheckpoint(const classicFogBlendCheckpoint_s &checkpoint) {
	// Only ever shrinks a pool: with 40 in use, a saved 25 gives 25, while a saved 60 or -1 leaves
	// 40. An outdated checkpoint thus cannot bring dropped records back into use.
	auto restore = [](int32_t &inUse, int32_t saved) {
		if (saved >= 0 && saved < inUse) {
			inUse = saved;
		}
	};
	restore(fogBlendState.numLights, checkpoint.numLights);
	restore(fogBlendState.numSurfaces, checkpoint.numSurfaces);
	restore(fogBlendState.numStages, checkpoint.numStages);
	restore(fogBlendState.numPrimitives, checkpoint.numPrimitives);
	const int texturesBefore = fogBlendState.textures.numEntries;
	restore(fogBlendState.textures.numEntries, checkpoint.numTextures);
	// A rebuild walks all remaining entries, so it is done only when textures were really dropped.
	// Those registered before the checkpoint keep their positions.
	if (fogBlendState.textures.numEntries != texturesBefore) {
		// Slots of the dropped entries would hand out handles that no longer resolve.
		RebuildTextureIndex();
	}
}

// Appends the record of a view and returns it, or null when the pool is full. The caller has to
// keep the checkpoint, since FailView needs it to undo the view's children.
classicFogBlendDomainView_s *R_ClassicFogBlendDomain_BeginView(const viewDef_s *viewDef, int sceneIndex,
                                                               classicFogBlendCheckpoint_s *checkpoint) {
	classicFogBlendDomainState_s &state = fogBlendState;
	// Counted before the pool test, so a view that gets no record is still among those considered.
	state.stats.views++;
	if (state.numViews >= CLASSIC_FOG_BLEND_MAX_VIEWS) {
		// No record to fail: the classic path draws the view.
		state.stats.fallback++;
		state.stats.failures[CFBF_VIEW_POOL_OVERFLOW]++;
		state.stats.head.overflow = true;
		return nullptr;
	}
	classicFogBlendDomainView_s *view = &state.views[state.numViews++];
	// Needed because a reset leaves old contents in the records; this place may still hold a view
	// of an earlier frame.
	R_ClassicFogBlendDomain_InitView(view, viewDef, sceneIndex);
	if (checkpoint != nullptr) {
		*checkpoint = R_ClassicFogBlendDomain_TakeCheckpoint();
	}
	return view;
}

// Undoes a view that could not be built and marks it as failed. Views have to be built one after
// another: the rollback cuts off the tails of the pools, and would take the children of any view
// begun later with it.
void R_ClassicFogBlendDomain_FailView(classicFogBlendDomainView_s *view, const classicFogBlendCheckpoint_s &checkpoint,
                                      const classicFogBlendBuildError_s &error) {
	// A null pointer, or one that is not a view in use, changes nothing, not even the pools.
	if (FogBlendPoolIndex(view, fogBlendState.views, sizeof(*view), fogBlendState.numViews) < 0) {
		return;
	}
	R_ClassicFogBlendDomain_RestoreCheckpoint(checkpoint);
	classicFogBlendBuildError_s kept = error;
	// A failed view must carry a reason, so an error that was never filled in is recorded as
	// unavailable.
	if (kept.failure == CFBF_NONE) {
		kept.failure = CFBF_UNAVAILABLE;
	}
	view->error = kept;
	// Ready cleared, hash 0, ranges (-1, 0), counted as a fallback with its reason, overflow set for
	// an overflow reason.
	ClassicDomain_FailView(FogBlendStream(), &view->head, kept.failure, kept.detail);
}

classicFogBlendDomainBackendView_s R_ClassicFogBlendDomain_BackendView(const classicFogBlendDomainView_s *view,
                                                                      int backend) {
	classicFogBlendDomainBackendView_s out = {};
	// A null view or an unknown back end gives the zeroed result; the back end is tested before it
	// is used as an index.
	if (view == nullptr || !ClassicDomain_BackendValid(backend)) {
		return out;
	}
	const classicDomainViewHead_s &h = view->head;
	out.state = h.state[backend];
	out.failure = h.backendFailure[backend];
	out.detail = h.backendDetail[backend];
	// Of the eight counts kept for each back end only the six it drew are copied; the view's
	// lights and surfaces are left out.
	const int32_t *r = h.reported[backend];
	out.fogReceivers = r[CFBC_FOG_RECEIVERS];
	out.fogCaps = r[CFBC_FOG_CAPS];
	out.blendDraws = r[CFBC_BLEND_DRAWS];
	out.noopPrimitives = r[CFBC_NOOP_PRIMITIVES];
	out.noopStages = r[CFBC_NOOP_STAGES];
	out.noopLights = r[CFBC_NOOP_LIGHTS];
	return out;
}

// Gives the six prepared counts that a back end's claim is compared with, placed by the same
// indices as the reported ones.
void R_ClassicFogBlendDomain_ViewClaimCounts(const classicFogBlendDomainView_s *view,
                                             int32_t counts[CLASSIC_FOG_BLEND_NUM_CLAIM_COUNTS]) {
	counts[CFBC_FOG_RECEIVERS] = view->fogReceivers;
	counts[CFBC_FOG_CAPS] = view->fogCaps;
	counts[CFBC_BLEND_DRAWS] = view->blendDraws;
	counts[CFBC_NOOP_PRIMITIVES] = view->noopPrimitives;
	counts[CFBC_NOOP_STAGES] = view->noopStages;
	counts[CFBC_NOOP_LIGHTS] = view->noopLights;
}

// Packs the six differences, reported minus prepared, into one number with a decimal place for
// each. One fog receiver too many and two blend draws too few give 1 * 100000 - 2 * 1000 = 98000.
// Larger or opposite differences run into each other's places, so the number is a hint for reading
// and not a test of equality.
int32_t R_ClassicFogBlendDomain_MismatchDetail(const int32_t *reported, const int32_t *prepared) {
	static const int64_t weights[CLASSIC_FOG_BLEND_NUM_CLAIM_COUNTS] = {100000, 10000, 1000, 100, 10, 1};
	// Reported counts come from outside the domain: computed wide so that no value overflows, then
	// held to the detail's range.
	int64_t detail = 0;
	for (int i = 0; i < CLASSIC_FOG_BLEND_NUM_CLAIM_COUNTS; i++) {
		detail += (int64_t(reported[i]) - int64_t(prepared[i])) * weights[i];
	}
	// A difference of 30000 fog receivers already gives 3000000000, beyond 32 bits, and is held at
	// INT32_MAX.
	return int32_t(std::clamp<int64_t>(detail, INT32_MIN, INT32_MAX));
}

bool R_ClassicFogBlendDomain_RecordOwned(const viewDef_s *viewDef, int backend, int32_t fogReceivers, int32_t fogCaps,
                                         int32_t blendDraws, int32_t noopPrimitives, int32_t noopStages,
                                         int32_t noopLights) {
	// Has to come before the state is read below, where the back end is an array index.
	if (!ClassicDomain_BackendValid(backend)) {
		return false;
	}
	// The view is looked up here as well as in the shared call, because its light and surface
	// counts go into the claim and its state is read before and after.
	classicFogBlendDomainView_s *view = MutableFogBlendView(viewDef);
	if (view == nullptr) {
		return false;
	}
	// The order has to follow the CFBC indices, since the array is read by position.
	int32_t counts[CFBC_NUM_SUMS] = {fogReceivers, fogCaps, blendDraws, noopPrimitives, noopStages, noopLights,
	                                 view->numLights, view->numSurfaces};
	// Taken before the call, which may change the state. Only the claim that turns a pending view
	// into a fallback writes its counts below; a later claim on a view already settled leaves them
	// as they were.
	const bool wasPending = view->head.state[backend] == CLASSIC_DOMAIN_PENDING;
	const bool owned =
	    ClassicDomain_RecordOwned(FogBlendStream(), viewDef, backend, counts, CLASSIC_DOMAIN_REPEAT_FALSE);
	if (wasPending && !owned && view->head.state[backend] == CLASSIC_DOMAIN_FALLBACK) {
		// A refused claim keeps what the back end said it drew.
		std::memcpy(view->head.reported[backend], counts, sizeof(counts));
	}
	return owned;
}

// For a back end that gives a view up without claiming it; it passes no counts, only a reason and
// a detail.
void R_ClassicFogBlendDomain_RecordBackendFallback(const viewDef_s *viewDef, int backend, int failure, int detail) {
	ClassicDomain_RecordBackendFallback(FogBlendStream(), viewDef, backend, failure, detail);
}
