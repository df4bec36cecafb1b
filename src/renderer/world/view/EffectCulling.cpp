/*
 * Chooses which effects of the world are serviced, modelled and drawn in the current view, and
 * queues their surfaces. R_AddEffectSurfaces runs two passes: PassEffect tests each definition and
 * builds its model, then the survivors, sorted far to near, go through AddSubmittedSurfaces, which
 * copies their geometry into frame memory. Area culling compares each area's visitedViewCount with
 * tr.viewCount, so the visible areas have to be marked before this runs. State carried between
 * views sits in the definitions: the last model, its bounds and the frame they were last serviced.
 * Tests that cannot prove an effect invisible keep it.
 */
#include "renderer/world/view/EffectCulling.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryCleanup.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar vuz_frameCounters("vuz_frameCounters", "0", CVAR_RENDERER | CVAR_INTEGER,
	"temporary VUZ counters: 0=off, 1=spawn/service/render summary, 2=include drop-stage counts");
kaCVar vuz_respectConnectedArea("vuz_respectConnectedArea", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, cull effect defs when parms.inConnectedArea is false (legacy portal gating)");
kaCVar vuz_useAreaCull("vuz_useAreaCull", "1", CVAR_RENDERER | CVAR_BOOL,
	"if 1, cull VUZ render surfaces when the effect is outside the current portal-visible area set");
kaCVar vuz_skipCulledLoopService("vuz_skipCulledLoopService", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, experimental: defer service for looping VUZ effects while portal/PVS culling proves they are invisible");
kaCVar vuz_culledLoopServiceMaxMsec("vuz_culledLoopServiceMaxMsec", "1000", CVAR_RENDERER | CVAR_INTEGER,
	"maximum owner-time lag before a portal-culled looping VUZ effect is serviced once to refresh state and "
	"bounds; 0 disables stale refresh");
kaCVar vuz_culledLoopServiceRefreshBudget("vuz_culledLoopServiceRefreshBudget", "2", CVAR_RENDERER | CVAR_INTEGER,
	"maximum portal-culled looping VUZ effects to refresh per rendered view; 0 disables stale refresh");
kaCVar vuz_useFrustumCull("vuz_useFrustumCull", "1", CVAR_RENDERER | CVAR_BOOL,
	"if 1, cull VUZ render surfaces by expanded effect bounds before emitting draw surfaces");
kaCVar vuz_useCachedFrustumCull("vuz_useCachedFrustumCull", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, use cached VUZ effect bounds for pre-render frustum culling; faster but less conservative for growing "
	"effects");
kaCVar vuz_useSurfaceFrustumCull("vuz_useSurfaceFrustumCull", "0", CVAR_RENDERER | CVAR_BOOL,
	"if 1, additionally cull individual VUZ effect surfaces by local bounds");
kaCVar vuz_frustumCullExpand("vuz_frustumCullExpand", "32", CVAR_RENDERER | CVAR_FLOAT,
	"world units added to VUZ effect bounds before frustum culling");

kaList<drawSurfAreaMemo_s> s_drawSurfAreaMemo;
kaHashIndex s_drawSurfAreaMemoHash(1024, 1024);
kaHashIndex s_drawSurfAreaMemoEntityHash(1024, 1024);

// Zeroed at the start of R_AddEffectSurfaces, so it holds the counts of the latest view and not of
// the frame.
effectSurfaceCounters_s r_effectSurfaceCounters;

namespace {

const uint32_t VIEW_FLAG_NO_EFFECT_CULL = 0x40;
// In world units along one axis; bounds at least this wide are not used to cull.
const float AREA_CULL_MAX_SPAN = 10000.0f;
const int AREA_CULL_MAX_AREAS = 32;
const int REFRESH_SPREAD_FRAMES = 8;

float FrustumExpand() {
	const float expand = vuz_frustumCullExpand.GetFloat();
	// A negative setting would shrink the bounds and cull what can still be seen.
	return expand > 0.0f ? expand : 0.0f;
}

// Grows each side, so a box 10 wide widened by 32 becomes 74 wide.
void Widen(kaBounds &b, float by) {
	b[0] -= kaVec3(by, by, by);
	b[1] += kaVec3(by, by, by);
}

// An ID of 0 means no restriction. Area culling and the frustum test made before the model is
// built both let such effects through.
bool ViewedOnlyInOneView(const renderEffect_s &p) {
	return p.onlyInViewId != 0 || p.weaponInViewId != 0;
}

// The box is taken by value, so widening it leaves the caller's bounds alone. The margin is added
// in the effect's local space, before its axis and origin are applied.
bool CulledByFrustum(kaBounds b, const renderEffect_s &p, const viewDef_s *view) {
	Widen(b, FrustumExpand());
	float matrix[16];
	R_AxisToModelMatrix(p.axis, p.origin, matrix);
	return R_CullLocalBox(b, matrix, 5, view->frustumPlanes);
}

// A CPU copy of a temporary's data for this frame: its own bytes in client memory, or a frame block
// when they went to a buffer object.
void *FrameCopyOf(const vertCache_s *entry, const void *data) {
	if (entry->clientMemory != nullptr) {
		return entry->clientMemory + entry->offset;
	}
	// Filled from the source data that was uploaded, so nothing has to be read back from the
	// buffer object.
	void *copy = R_FrameAlloc(entry->size);
	std::memcpy(copy, data, static_cast<size_t>(entry->size));
	return copy;
}

// The pointer and the frame mark are cleared along with the model, because R_EffectBuildCullBounds
// walks the model's surfaces whenever both are set.
void DeleteEffectModel(moRenderEffectLocal *def) {
	delete def->effectModel;
	def->effectModel = nullptr;
	def->effectModelParm = 0;
}

void PrintCounters(const effectSurfaceCounters_s &c, int viewId) {
	common->Printf("VUZ frame %d view %d mode=%d: spawned=%d serviced=%d refreshed=%d deferred=%d rendered=%d "
	               "defs=%d alive=%d expired=%d surfaces=%d\n",
	               tr.frameCount, viewId, vuz_frameCounters.GetInteger(), c.spawned, c.serviced, c.refreshed,
	               c.deferred, c.rendered, c.defs, c.alive, c.expired, c.surfaces);
	common->Printf("VUZ drops: notConnected=%d viewSuppress=%d area=%d defFrustum=%d noModel=%d noSurfaces=%d "
	               "clearedBounds=%d frustum=%d scissor=%d\n",
	               c.notConnected, c.viewSuppress, c.area, c.defFrustum, c.noModel, c.noSurfaces, c.clearedBounds,
	               c.frustum, c.scissor);
	common->Printf("VUZ surf: visited=%d noGeom=%d noIndexes=%d noIdxWithVerts=%d frustum=%d noShader=%d notDrawn=%d "
	               "cacheFail=%d added=%d\n",
	               c.visited, c.noGeom, c.noIndexes, c.noIdxWithVerts, c.surfFrustum, c.noShader, c.notDrawn,
	               c.cacheFail, c.added);
	common->Printf("VUZ effect geom: noIndexed=%d noIndexedWithVerts=%d rendered=%d\n", c.noIndexed,
	               c.noIndexedWithVerts, c.rendered);
	common->Printf("VUZ service gate: true=%d false=%d lagMin=%d lagMax=%d\n", c.gateTrue, c.gateFalse, c.lagMin,
	               c.lagMax);
}

// The per-effect tests of the first pass; true when the effect goes on to the submit list.
bool PassEffect(kaRenderWorldLocal *world, moRenderEffectLocal *def, viewDef_s *view, effectSurfaceCounters_s &c,
                bool &lagSeen, viewEntity_s **spaceOut) {
	const renderEffect_s &p = def->parms;
	const int v = view->request.viewID;

	c.defs++;
	// Counted in each view of the frame in which the effect was spawned, not once per effect.
	if (def->spawnFrame == tr.frameCount) {
		c.spawned++;
	}
	// How far the last service lies behind the effect's time, in milliseconds: a startTime of 5000
	// against a service at 3500 gives 1500.
	const int lag = def->startTime - def->lastServiceTime;
	if (lag > 0) {
		c.gateTrue++;
	} else {
		c.gateFalse++;
	}
	// The first effect of the view sets both ends. The counters start at 0, and without lagSeen a
	// view whose lags are all positive would report a minimum of 0.
	if (!lagSeen || lag < c.lagMin) {
		c.lagMin = lag;
	}
	if (!lagSeen || lag > c.lagMax) {
		c.lagMax = lag;
	}
	lagSeen = true;

	// Looping effects proven invisible wait, refreshed now and then once they fall far behind.
	bool culled = false;
	// Remembers that the area test has been made, so that the early tests further down are not
	// made as well.
	bool areaTested = false;
	if (vuz_skipCulledLoopService.GetBool() && p.looping && def->effect != nullptr && !vuz->IsEffectStopped(def)) {
		areaTested = true;
		// Asks for bounds backed by a built model, so a loop that has not yet had one is serviced
		// as usual.
		culled = R_CullEffectByArea(world, def, true);
		if (culled) {
			const int budget = vuz_culledLoopServiceRefreshBudget.GetInteger() > 0
			                       ? vuz_culledLoopServiceRefreshBudget.GetInteger()
			                       : 0;
			const int maxMsec = vuz_culledLoopServiceMaxMsec.GetInteger();
			// Adding the index spreads refreshes over frames: on frame 100 the effect with index 4
			// has its turn (104 is a multiple of 8), while index 5 waits until frame 107. The
			// budget counts refreshes of this view, and a budget or a maximum lag of 0 turns
			// refreshing off.
			const bool refresh = c.refreshed < budget && budget > 0 && maxMsec > 0 && def->lastServiceTime >= 0 &&
			                     lag >= maxMsec && (tr.frameCount + def->index) % REFRESH_SPREAD_FRAMES == 0;
			if (!refresh) {
				c.deferred++;
				c.area++;
				return false;
			}
		}
	}

	// Serviced once a frame, whichever view comes first.
	if (def->lastServicedFrame != tr.frameCount) {
		c.serviced++;
		// Marked before the service call, so an effect that expires here is not serviced again by
		// a later view of the frame; that view takes the other branch and finds its state there.
		def->lastServicedFrame = tr.frameCount;
		// A true result means the effect is over. The start time is converted to seconds: 2500
		// becomes 2.5.
		if (vuz->ServiceEffect(def, static_cast<float>(def->startTime) * 0.001f, view->shaderTimeSec)) {
			c.expired++;
			DeleteEffectModel(def);
			return false;
		}
		// A culled effect gets this far when its refresh was granted. Servicing may have changed
		// its bounds, so the area test is repeated before a model is built for it.
		if (culled) {
			c.refreshed++;
			if (R_CullEffectByArea(world, def, true)) {
				c.area++;
				return false;
			}
		}
	} else {
		// Another view has serviced the effect this frame, so what is left is to see whether that
		// ended it.
		if (vuz->IsEffectStopped(def)) {
			c.expired++;
			return false;
		}
		if (culled && R_CullEffectByArea(world, def, true)) {
			c.area++;
			return false;
		}
	}

	c.alive++;
	if (def->effect == nullptr) {
		return false;
	}

	// Connected areas and view suppression. A view ID of 0 on the effect means none.
	if (vuz_respectConnectedArea.GetBool() && !p.effectFlag40 && !ViewedOnlyInOneView(p)) {
		c.notConnected++;
		return false;
	}
	// While capturing, effects tied to this very view are left out; the next test drops those tied
	// to some other view. An effect with onlyInViewId 1 thus shows in view 1 normally, but not
	// when view 1 is captured. r_skipSuppress affects the second test alone.
	if (tr.captureMode && v != 0 &&
	    ((p.onlyInViewId != 0 && p.onlyInViewId == v) || (p.weaponInViewId != 0 && p.weaponInViewId == v))) {
		c.viewSuppress++;
		return false;
	}
	if (!r_skipSuppress.GetBool() &&
	    ((p.hiddenInViewId != 0 && p.hiddenInViewId == v) || (p.onlyInViewId != 0 && p.onlyInViewId != v))) {
		c.viewSuppress++;
		return false;
	}

	// Before the model is built: the definition's bounds against the frustum, then the areas.
	if (!areaTested) {
		if (vuz_useFrustumCull.GetBool() && !ViewedOnlyInOneView(p) && !tr.fullCaptureMode &&
		    (view->viewFlags & VIEW_FLAG_NO_EFFECT_CULL) == 0) {
			kaBounds b;
			bool grew = false;
			// Without usable bounds the effect goes on, since there is nothing to prove it out of
			// sight. The cached setting decides whether the last model's surfaces are merged into
			// the box.
			if (R_EffectBuildCullBounds(def, b, grew, vuz_useCachedFrustumCull.GetBool()) &&
			    CulledByFrustum(b, p, view)) {
				c.defFrustum++;
				return false;
			}
		}
		if (R_CullEffectByArea(world, def, true)) {
			c.area++;
			return false;
		}
	}

	// The model for this view; the definition owns it, and the one it replaces goes.
	kaRenderModel *model = vuz->RenderEffect(def, view);
	// The renderer may hand back the model already held, and deleting that would leave effectModel
	// pointing at freed memory. When it returns null, the old model is deleted and the definition
	// ends up with none.
	if (model != def->effectModel) {
		delete def->effectModel;
	}
	def->effectModel = model;
	if (model == nullptr) {
		def->effectModelParm = 0;
		c.noModel++;
		return false;
	}
	// A value above 0 tells R_EffectBuildCullBounds that the model may be used for bounds.
	def->effectModelParm = tr.frameCount;
	if (model->NumSurfaces() <= 0) {
		c.noSurfaces++;
		return false;
	}
	const kaBounds modelBounds = model->Bounds();
	if (modelBounds.IsCleared()) {
		c.clearedBounds++;
		return false;
	}
	// Kept in the definition, so the next view or frame can cull with these bounds before it
	// builds a model.
	def->effectBounds = modelBounds;

	if (vuz_useFrustumCull.GetBool() && !tr.fullCaptureMode && CulledByFrustum(modelBounds, p, view)) {
		c.frustum++;
		return false;
	}
	// The bounds have just been taken from the new model, so this time growth is not demanded.
	if (R_CullEffectByArea(world, def, false)) {
		c.area++;
		return false;
	}

	viewEntity_s *space = static_cast<viewEntity_s *>(R_ClearedFrameAlloc(static_cast<int>(sizeof(viewEntity_s))));
	// Constructed in place in frame memory, which the frame reclaims; there is no matching delete.
	new (space) viewEntity_s;
	space->depthHackInView = p.weaponInViewId != 0 && p.weaponInViewId == v;
	space->modelDepthHack = p.modelDepthHack;
	R_AxisToModelMatrix(p.axis, p.origin, space->modelMat);
	// Combines the effect's placement with the world's view matrix, taking a local point straight
	// to eye space.
	myGlMultMatrix(space->modelMat, view->worldEntity.modelViewMat, space->modelViewMat);
	space->clipRect = view->clipRect;
	// The clip rectangle is the whole view's, so this drops effects when the view itself has
	// nothing to draw into. The caller's pointer is set only after this last test.
	if (space->clipRect.IsEmpty()) {
		c.scissor++;
		return false;
	}
	*spaceOut = space;
	return true;
}

// The surfaces of one submitted effect as draw surfaces of kind 2.
void AddSubmittedSurfaces(const effectSubmit_s &submit, viewDef_s *view, effectSurfaceCounters_s &c) {
	moRenderEffectLocal *def = submit.effect;
	const renderEffect_s &p = def->parms;
	kaRenderModel *model = def->effectModel;
	if (model == nullptr || model->NumSurfaces() <= 0) {
		return;
	}
	// In frame memory: the draw surfaces keep a pointer to it.
	renderEntity_s *ent = static_cast<renderEntity_s *>(R_ClearedFrameAlloc(static_cast<int>(sizeof(renderEntity_s))));
	ent->origin = p.origin;
	ent->axis = p.axis;
	ent->hiddenInViewId = p.hiddenInViewId;
	ent->onlyInViewId = p.onlyInViewId;
	ent->depthHack = p.modelDepthHack;
	ent->weaponInViewId = p.weaponInViewId;
	ent->soundEmitterIndex = p.soundEmitterIndex;
	for (int i = 0; i < 12; i++) {
		ent->materialParms[i] = p.materialParms[i];
	}

	int added = 0;
	bool vertsWithoutIndexes = false;
	for (int k = 0; k < model->NumSurfaces(); k++) {
		c.visited++;
		// A negative setting draws all surfaces; 2 keeps only the surface with index 2 of each
		// effect.
		if (r_singleSurface.GetInteger() >= 0 && r_singleSurface.GetInteger() != k) {
			continue;
		}
		const modelSurface_s *surface = model->Surface(k);
		srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
		if (tri == nullptr) {
			c.noGeom++;
			continue;
		}
		// Vertexes without indexes are counted apart, here and once more per effect at the end, to
		// tell an empty surface from one that has points but no triangles.
		if (tri->numIndexes <= 0) {
			c.noIndexes++;
			if (tri->numVerts > 0) {
				c.noIdxWithVerts++;
				vertsWithoutIndexes = true;
			}
			continue;
		}
		// Uses the surface's own bounds without the margin given to whole effects.
		if (vuz_useSurfaceFrustumCull.GetBool() && !tr.fullCaptureMode &&
		    R_CullLocalBox(tri->bounds, submit.space->modelMat, 5, view->frustumPlanes)) {
			c.surfFrustum++;
			continue;
		}
		const kaMaterial *material = surface->shader;
		if (material != nullptr) {
			// May swap the material for another or clear it, which is why null is tested again
			// afterwards.
			R_GlobalShaderOverride(&material);
		}
		if (material == nullptr) {
			c.noShader++;
			continue;
		}
		// A material without stages is still worth queuing if it carries a gui.
		if (material->GetNumStages() <= 0 && material->GetEntityGui() == 0 && !material->HasGui()) {
			c.notDrawn++;
			continue;
		}

		// The vertexes and indexes, from a packed batch when the surface has none of its own.
		const kaDrawVert *verts = tri->verts;
		const glIndex_t *indexes = tri->indexes;
		const moSilTraceVertT *unusedTraceVerts = nullptr;
		if ((verts == nullptr || indexes == nullptr) && tri->packedMeshRef != nullptr && tri->numVerts > 0 &&
		    R_MD5R_SurfaceFitsItsMesh(tri, &unusedTraceVerts)) {
			kaDrawVert *frameVerts = static_cast<kaDrawVert *>(
			    R_FrameAlloc(tri->numVerts * static_cast<int>(sizeof(kaDrawVert))));
			glIndex_t *frameIndexes =
			    static_cast<glIndex_t *>(R_FrameAlloc(tri->numIndexes * static_cast<int>(sizeof(glIndex_t))));
			// Both pointers change together and only on success, so indexes from the batch are not
			// paired with vertexes from elsewhere. On failure the check below drops the surface.
			if (R_MD5R_CopyPrimBatchTriangles(frameVerts, frameIndexes, tri->packedMeshRef, nullptr)) {
				verts = frameVerts;
				indexes = frameIndexes;
			}
		}
		if (verts == nullptr || indexes == nullptr || tri->numVerts <= 0) {
			c.cacheFail++;
			continue;
		}
		// Needed when some stages are not ambient. It has to happen before the vertexes are
		// copied, or the copy would lack the tangents. Vertexes unpacked from a batch are left
		// out, as the call works on the surface's own array.
		if (material->GetNumStages() != material->GetNumAmbientStages() && !tri->tangentsDerived && verts == tri->verts) {
			R_DeriveTangents(tri, false);
		}

		// The frame's own copy: the effect's model may be replaced by a later view of this frame.
		vertCache_s *ambient =
		    vertexCache.AllocFrameTemp(verts, tri->numVerts * static_cast<int>(sizeof(kaDrawVert)), false);
		// A failed allocation costs this one surface; the loop goes on with the rest of the
		// effect.
		if (ambient == nullptr) {
			c.cacheFail++;
			continue;
		}
		srfTriangles_s *copy = static_cast<srfTriangles_s *>(R_FrameAlloc(static_cast<int>(sizeof(srfTriangles_s))));
		// A shallow copy: counts and bounds carry over, but each pointer still refers to the
		// source surface until it is replaced or cleared below. A pointer field added to
		// srfTriangles_s needs the same treatment here, or the copy will share memory with a model
		// that may be deleted while the draw surface is still queued.
		std::memcpy(static_cast<void *>(copy), tri, sizeof(srfTriangles_s));
		copy->verts = reinterpret_cast<kaDrawVert *>(FrameCopyOf(ambient, verts));
		copy->vertexCacheEntry = ambient;
		copy->indexCacheEntry = nullptr;
		if (r_useIndexBuffers.GetBool()) {
			vertCache_s *index =
			    vertexCache.AllocFrameTemp(indexes, tri->numIndexes * static_cast<int>(sizeof(glIndex_t)), true);
			if (index == nullptr) {
				c.cacheFail++;
				continue;
			}
			copy->indexCacheEntry = index;
			copy->indexes = reinterpret_cast<glIndex_t *>(FrameCopyOf(index, indexes));
		} else {
			glIndex_t *frameIndexes =
			    static_cast<glIndex_t *>(R_FrameAlloc(tri->numIndexes * static_cast<int>(sizeof(glIndex_t))));
			// Without index buffers the indexes still get a frame copy, for the same reason as the
			// vertexes.
			std::memcpy(frameIndexes, indexes, sizeof(glIndex_t) * static_cast<size_t>(tri->numIndexes));
			copy->indexes = frameIndexes;
		}
		copy->packedMeshRef = nullptr;
		copy->lightingCacheEntry = nullptr;
		copy->shadowCacheEntry = nullptr;
		copy->shadowVerts = nullptr;
		copy->numIndexesWithoutCaps = 0;
		copy->numIndexesWithoutFrontCaps = 0;
		copy->capPlaneBits = 0;
		copy->silIndexes = nullptr;
		copy->silEdges = nullptr;
		copy->numSilEdges = 0;
		copy->silTraceVerts = nullptr;
		copy->silTraceVertStorage = nullptr;
		copy->facePlanes = nullptr;
		copy->dominantTris = nullptr;
		copy->dupVerts = nullptr;
		copy->numDupVerts = 0;
		copy->mirroredVerts = nullptr;
		copy->numMirroredVerts = 0;
		copy->sourceSurface = nullptr;
		copy->nextPendingFree = nullptr;
		copy->vertOwner = nullptr;
		copy->gpuSkinDrawVerts = nullptr;
		copy->gpuSkinVerts = nullptr;
		copy->numGpuSkinVerts = 0;
		copy->gpuJointPalette = nullptr;
		copy->gpuJointPaletteStorage = nullptr;
		copy->numGpuJoints = 0;
		copy->gpuJointPaletteCapacity = 0;
		copy->gpuSkinned = false;
		copy->skinToModelTransforms = nullptr;
		copy->skinToModelStorage = nullptr;
		copy->numSkinToModelTransforms = 0;
		copy->previousPositions = nullptr;
		copy->previousPositionCount = 0;
		// With the previous positions cleared above, -1 matches no captured frame.
		copy->previousCapturedFrame = -1;
		R_TouchVertexCache(copy->vertexCacheEntry);
		R_TouchVertexCache(copy->indexCacheEntry);

		R_AddDrawSurf(copy, submit.space, ent, material, submit.space->clipRect, drawSurf_s::DSF_EFFECT);
		c.added++;
		c.surfaces++;
		added++;
		// Marks the source as well as the copy, since the copy lasts only for the frame while the
		// source and the definition may be asked about this view later.
		tri->viewCount = tr.viewCount;
		copy->viewCount = tr.viewCount;
		def->lastDrawnViewCount = tr.viewCount;
	}
	// Covers effects whose surfaces were all dropped, whatever the reason, not just those without
	// indexes.
	if (added == 0) {
		c.noIndexed++;
		if (vertsWithoutIndexes) {
			c.noIndexedWithVerts++;
		}
	} else {
		c.rendered++;
	}
}

} // namespace

bool R_EffectLocalBoundsUsable(const kaBounds &b) {
	if (b[0].x > b[1].x) {
		return false;
	}
	// Finite corners are required because comparisons with a NaN are false and would let it pass
	// as ordered. A box with no thickness is usable: minimum 5 and maximum 5 passes.
	for (int k = 0; k < 3; k++) {
		if (!std::isfinite(b[0][k]) || !std::isfinite(b[1][k]) || b[0][k] > b[1][k]) {
			return false;
		}
	}
	return true;
}

// The box starts from the bounds stored in the definition and, if asked, takes in the surfaces of
// the last model. Here grew means that at least one surface was merged, even if the box became no
// larger. A false result means there are no usable bounds and out is cleared.
bool R_EffectBuildCullBounds(const moRenderEffectLocal *effect, kaBounds &out, bool &grew, bool mergeModel) {
	grew = false;
	out.Clear();
	if (effect == nullptr) {
		return false;
	}
	if (R_EffectLocalBoundsUsable(effect->effectBounds)) {
		out = effect->effectBounds;
	}
	if (mergeModel && effect->effectModel != nullptr && effect->effectModelParm > 0) {
		kaBounds merged;
		merged.Clear();
		const kaRenderModel *model = effect->effectModel;
		for (int i = 0; i < model->NumSurfaces(); i++) {
			const modelSurface_s *surface = model->Surface(i);
			const srfTriangles_s *tri = surface != nullptr ? surface->geometry : nullptr;
			// Surfaces without CPU vertexes and indexes, or with unusable bounds, are left out;
			// one infinite box would spoil the union.
			if (tri == nullptr || tri->verts == nullptr || tri->numVerts <= 0 || tri->indexes == nullptr ||
			    tri->numIndexes <= 0 || !R_EffectLocalBoundsUsable(tri->bounds)) {
				continue;
			}
			merged.AddBounds(tri->bounds);
		}
		if (!merged.IsCleared()) {
			if (out.IsCleared()) {
				out = merged;
			} else {
				out.AddBounds(merged);
			}
			grew = true;
		}
	}
	return !out.IsCleared();
}

// Answers true whenever visibility cannot be told: no world, no view, portals off, or a point
// outside the areas. A false result therefore means that the point's area was not reached in this
// view.
bool R_EffectPointAreaVisible(const kaRenderWorldLocal *world, const kaVec3 &p) {
	if (world == nullptr || tr.viewDef == nullptr || !r_usePortals.GetBool()) {
		return true;
	}
	const int area = world->PointInArea(p);
	if (area < 0 || area >= world->NumAreas() || world->portalAreas == nullptr) {
		return true;
	}
	return world->portalAreas[area].visitedViewCount == tr.viewCount;
}

// True means proven invisible, and each doubtful case returns false. The cheap tests of the origin
// and end origin come first; the box is then tried against all the areas it touches. With
// needGrowth, stored bounds alone do not suffice: part of the box has to come from a built model.
bool R_CullEffectByArea(const kaRenderWorldLocal *world, const moRenderEffectLocal *effect, bool needGrowth) {
	if (effect == nullptr || !vuz_useAreaCull.GetBool() || ViewedOnlyInOneView(effect->parms) ||
	    (tr.viewDef != nullptr && (tr.viewDef->viewFlags & VIEW_FLAG_NO_EFFECT_CULL) != 0)) {
		return false;
	}
	const renderEffect_s &p = effect->parms;
	if (R_EffectPointAreaVisible(world, p.origin) || (p.hasEndOrigin && R_EffectPointAreaVisible(world, p.endOrigin))) {
		return false;
	}
	if (world == nullptr || !r_usePortals.GetBool()) {
		return false;
	}
	kaBounds local;
	bool grew = false;
	if (!R_EffectBuildCullBounds(effect, local, grew, true) || (needGrowth && !grew)) {
		return false;
	}
	kaBounds b;
	b.FromTransformedBounds(local, p.origin, p.axis);
	// Widened after the transform, so the margin is in world units along the world axes.
	Widen(b, FrustumExpand());
	// Bounds this wide say nothing about where the effect is.
	for (int k = 0; k < 3; k++) {
		if (!std::isfinite(b[0][k]) || !std::isfinite(b[1][k]) || b[0][k] > b[1][k] ||
		    b[1][k] - b[0][k] >= AREA_CULL_MAX_SPAN) {
			return false;
		}
	}
	int areas[AREA_CULL_MAX_AREAS];
	const int n = world->BoundsInAreas(b, areas, AREA_CULL_MAX_AREAS);
	// No area found says nothing about visibility, so the effect is kept.
	if (n <= 0) {
		return false;
	}
	// One visible area is enough to keep the effect; it is culled when none of those listed was
	// visited.
	for (int i = 0; i < n; i++) {
		if (areas[i] >= 0 && areas[i] < world->NumAreas() &&
		    world->portalAreas[areas[i]].visitedViewCount == tr.viewCount) {
			return false;
		}
	}
	return true;
}

// Descending order for qsort: squared distances 400 and 100 sort with 400 first. Equal distances
// have no fixed order between them, as qsort is not stable.
int R_CompareEffectSubmitDistance(const void *a, const void *b) {
	const float da = static_cast<const effectSubmit_s *>(a)->distanceSq;
	const float db = static_cast<const effectSubmit_s *>(b)->distanceSq;
	return da > db ? -1 : da < db ? 1 : 0;
}

void R_AddEffectSurfaces() {
	viewDef_s *view = tr.viewDef;
	effectSurfaceCounters_s &c = r_effectSurfaceCounters;
	// Done before the early return, so a view without a world leaves zeros and not the counts of
	// the view before.
	std::memset(&c, 0, sizeof(c));
	kaRenderWorldLocal *world = view != nullptr ? view->world : nullptr;
	if (world == nullptr) {
		return;
	}
	const int slots = world->effectDefs.Num();
	// At least one slot, so that an empty world does not ask for a block of size 0.
	int capacity = slots > 0 ? slots : 1;
	effectSubmit_s *submits =
	    static_cast<effectSubmit_s *>(R_FrameAlloc(capacity * static_cast<int>(sizeof(effectSubmit_s))));
	int numSubmits = 0;
	bool lagSeen = false;
	const kaVec3 &eye = view->request.origin;
	for (int i = 0; i < slots; i++) {
		moRenderEffectLocal *def = world->effectDefs[i];
		if (def == nullptr) {
			continue;
		}
		viewEntity_s *space = nullptr;
		if (!PassEffect(world, def, view, c, lagSeen, &space)) {
			continue;
		}
		if (numSubmits == capacity) {
			effectSubmit_s *grown =
			    static_cast<effectSubmit_s *>(R_FrameAlloc(capacity * 2 * static_cast<int>(sizeof(effectSubmit_s))));
			std::memcpy(static_cast<void *>(grown), submits, sizeof(effectSubmit_s) * static_cast<size_t>(numSubmits));
			submits = grown;
			capacity *= 2;
		}
		// The squared distance orders the same way as the distance and saves a square root. It is
		// measured to the effect's origin, not to its bounds.
		submits[numSubmits++] = {def, space, (def->parms.origin - eye).LengthSqr()};
	}
	std::qsort(submits, static_cast<size_t>(numSubmits), sizeof(effectSubmit_s), R_CompareEffectSubmitDistance);
	// Runs in the same call as the first pass because it reads the model each definition holds
	// now, which a later view may replace.
	for (int i = 0; i < numSubmits; i++) {
		AddSubmittedSurfaces(submits[i], view, c);
	}
	if (vuz_frameCounters.GetInteger() > 0) {
		PrintCounters(c, view->request.viewID);
	}
}
