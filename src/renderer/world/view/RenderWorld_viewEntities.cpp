/*
 * Builds the per-view records of entities and the draw surfaces that hang off them. An entity gets
 * one record per view, and R_AddDrawSurf joins that record with a mesh and a material into a
 * drawSurf_s on the view's list, then fills in registers, light grid area, deform and GUI in that
 * order. Records come from frame memory, while the area memo sits in static containers that
 * outlast a view and must be invalidated or cleared when entities or areas go away. Nearly all of
 * it reads tr.viewDef, so the current view has to be set first.
 */
#include <cstdint>
#include <cstring>
#include <new>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "lib/geometry/Box.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Deform.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/SurfaceCaches.h"
#include "renderer/world/view/ViewEntities.h"
#include "renderer/world/view/ViewLights.h"
#include "renderer/world/view/ViewRecords.h"

// The viewCount stamp makes repeated calls within a view cheap and harmless: the first builds and
// links the record, the rest return it. Other code compares the same stamp before it trusts
// def->viewEntity.
viewEntity_s *R_SetEntityDefViewEntity(kaRenderEntityLocal *def) {
	if (def->viewCount == tr.viewCount) {
		return def->viewEntity;
	}
	def->viewCount = tr.viewCount;
	viewEntity_s *v = static_cast<viewEntity_s *>(R_FrameAlloc(static_cast<int>(sizeof(viewEntity_s))));
	// Frame memory is raw, so placement new is what runs the member initialisers.
	new (v) viewEntity_s;
	v->def = def;
	v->clipRect.Clear();
	const renderEntity_s &parms = def->parms;
	v->modelDepthHack = parms.depthHack;
	// An entity tied to a particular view, as a weapon or by onlyInViewId, keeps the constructor's
	// values here instead.
	if (parms.weaponInViewId == 0 && parms.onlyInViewId == 0) {
		v->visibilityEffectParms[0] = parms.visColorA[0];
		v->visibilityEffectParms[1] = parms.visColorA[1];
		v->visibilityEffectParms[2] = parms.visColorA[2];
		v->visibilityEffectParms[3] = parms.visColorA[3];
		v->visibilityEffectParms[4] = static_cast<float>(parms.visMode);
	}
	const kaBounds &bounds = def->referenceBounds;
	const float height = bounds[1].z - bounds[0].z;
	// Inverted bounds and boxes no taller than 0.001 are skipped, which keeps the division below
	// finite. For z from 8 to 72 the base is 8 and the scale 1/64, so (z - base) * scale runs from
	// 0 to 1.
	if (bounds[0].x <= bounds[1].x && height > 0.001f) {
		v->heightBase = bounds[0].z;
		v->heightScale = 1.0f / height;
	}
	R_AxisToModelMatrix(parms.axis, parms.origin, v->modelMat);
	viewDef_s *view = tr.viewDef;
	// Without a view the record still gets its model matrix, but it is linked into no list and has
	// no model-view matrix computed.
	if (view != nullptr) {
		myGlMultMatrix(v->modelMat, view->worldEntity.modelViewMat, v->modelViewMat);
		v->depthHackInView = parms.weaponInViewId != 0 && parms.weaponInViewId == view->request.viewID;
		v->eyeDistanceSq = (parms.origin - view->request.origin).LengthSqr();
		// Pushed at the head, so the list runs from the newest record to the oldest.
		v->next = const_cast<viewEntity_s *>(view->entities);
		view->entities = v;
	}
	def->viewEntity = v;
	return v;
}

// A qsort callback over an array of pointers. It puts null entries first and groups entities that
// share a model; the final address comparison gives distinct records a strict order, though one
// that can differ between runs.
int R_QsortViewEntitiesByModel(const void *a, const void *b) {
	const viewEntity_s *ea = *static_cast<const viewEntity_s *const *>(a);
	const viewEntity_s *eb = *static_cast<const viewEntity_s *const *>(b);
	if (ea == eb) {
		return 0;
	}
	if (ea == nullptr) {
		return -1;
	}
	if (eb == nullptr) {
		return 1;
	}
	const uintptr_t ka = ea->def != nullptr ? reinterpret_cast<uintptr_t>(ea->def->parms.hModel) : 0;
	const uintptr_t kb = eb->def != nullptr ? reinterpret_cast<uintptr_t>(eb->def->parms.hModel) : 0;
	if (ka != kb) {
		return ka < kb ? -1 : 1;
	}
	return reinterpret_cast<uintptr_t>(ea) < reinterpret_cast<uintptr_t>(eb) ? -1 : 1;
}

// Projects the entity's oriented box through the view volume. With no view, no definition or no
// projection, the rectangle already in the record is returned unchanged.
kaScreenRect R_CalcEntityScissorRectangle(viewEntity_s *v) {
	const viewDef_s *view = tr.viewDef;
	if (view == nullptr || v->def == nullptr) {
		return v->clipRect;
	}
	const kaRenderEntityLocal *def = v->def;
	const kaBounds &bounds = def->referenceBounds;
	// The box is centred in local space first and then carried to the world. Bounds (0,0,0) to
	// (32,32,64) give centre and half extents (16,16,32); with origin (100,0,0) and an identity
	// axis the world centre is (116,16,32).
	const kaVec3 localCenter = (bounds[0] + bounds[1]) * 0.5f;
	const kaVec3 center = def->parms.origin + def->parms.axis[0] * localCenter.x + def->parms.axis[1] * localCenter.y +
	                      def->parms.axis[2] * localCenter.z;
	const kaBox box(center, (bounds[1] - bounds[0]) * 0.5f, def->parms.axis);
	kaBounds projected;
	if (!view->viewVolume.ProjectionBounds(box, projected)) {
		return v->clipRect;
	}
	return R_ScreenRectFromViewFrustumBounds(projected);
}

// The reference material's registers; a reference material evaluates into it for each surface.
static float s_referenceRegisters[MAX_EXPRESSION_REGISTERS];
static const float s_defaultShaderParms[12] = {};

// Evaluates a material's registers into frame memory, or hands back an array evaluated earlier for
// the same entity record and material. A null parms means the entity's own; a null material gives
// null.
const float *R_SetupDrawSurfShaderRegisters(const viewEntity_s *space, const renderEntity_s *parms,
                                            const kaMaterial *material) {
	if (material == nullptr) {
		return nullptr;
	}
	viewEntity_s *cacheOwner = nullptr;
	// Sharing is allowed only if the result depends on nothing but the entity and the material.
	// Foreign parms would store values under the wrong owner, and a reference material takes the
	// uncached route.
	if (r_useRedundantStateFiltering.GetBool() && space != nullptr && space->def != nullptr &&
	    (parms == nullptr || parms == &space->def->parms) && space->def->parms.referenceMaterial == nullptr) {
		cacheOwner = const_cast<viewEntity_s *>(space);
		// The record has four slots. A fifth material on the same entity is still evaluated, but
		// afresh on each call.
		for (int i = 0; i < cacheOwner->registerCacheCount && i < 4; i++) {
			if (cacheOwner->registerCacheMaterials[i] == material) {
				return cacheOwner->registerCacheValues[i];
			}
		}
	}
	// The predefined registers are written whatever the material's count.
	const int count = material->GetNumRegisters() > EXP_REG_NUM_PREDEFINED ? material->GetNumRegisters()
	                                                                        : EXP_REG_NUM_PREDEFINED;
	float *registers = static_cast<float *>(R_FrameAlloc(count * static_cast<int>(sizeof(float))));
	const viewDef_s *view = tr.viewDef;
	kaSoundEmitter *emitter = nullptr;
	const float *shaderParms = s_defaultShaderParms;
	float referenceParms[12];
	if (parms == nullptr && space != nullptr && space->def != nullptr) {
		parms = &space->def->parms;
	}
	if (parms != nullptr) {
		emitter = R_ReferenceSoundEmitter(parms->soundEmitterIndex);
		shaderParms = parms->materialParms;
		const kaMaterial *reference = parms->referenceMaterial;
		// The register count is checked because the static buffer holds MAX_EXPRESSION_REGISTERS
		// floats, and stage 0 must exist because its colour is read below.
		if (reference != nullptr && reference->GetNumStages() > 0 && view != nullptr &&
		    reference->GetNumRegisters() <= MAX_EXPRESSION_REGISTERS) {
			reference->EvaluateRegisters(s_referenceRegisters, parms->materialParms, view, emitter);
			// All twelve parms are copied, then the first three are replaced by the colour of the
			// reference's stage 0. Parms 3 to 11 stay the entity's own, and a register index out
			// of range yields 0.
			std::memcpy(referenceParms, parms->materialParms, sizeof(referenceParms));
			const shaderStage_t *stage = reference->GetStage(0);
			for (int i = 0; i < 3; i++) {
				const int reg = stage->colorRegisters[i];
				referenceParms[i] = reg >= 0 && reg < reference->GetNumRegisters() ? s_referenceRegisters[reg] : 0.0f;
			}
			shaderParms = referenceParms;
		}
	}
	if (view != nullptr) {
		material->EvaluateRegisters(registers, shaderParms, view, emitter);
	} else {
		std::memset(registers, 0, sizeof(float) * static_cast<size_t>(count));
	}
	if (cacheOwner != nullptr && cacheOwner->registerCacheCount < 4) {
		cacheOwner->registerCacheMaterials[cacheOwner->registerCacheCount] = material;
		cacheOwner->registerCacheValues[cacheOwner->registerCacheCount] = registers;
		cacheOwner->registerCacheCount++;
	}
	return registers;
}

// ---- The area memo ----

namespace {

// The pair of triangles and def identifies an entry. The remaining fields snapshot what the area
// was resolved from, so that a moved or changed entity is noticed on lookup.
struct viewSurfAreaMemo_s {
	const srfTriangles_s *triangles;
	const kaRenderEntityLocal *def;
	portalArea_s *area;
	float bounds[6];
	float modelMat[16];
	int lastModifiedFrameNum;
};

// Both hashes store indices into this list, so emptying the list without them would leave chains
// pointing at missing entries.
kaList<viewSurfAreaMemo_s> s_viewSurfAreaMemo;
kaHashIndex s_viewSurfAreaMemoHash;
kaHashIndex s_viewSurfAreaMemoEntityHash;
bool s_viewSurfAreaMemoReady = false;

const int MEMO_MAX_ENTRIES = 65536;

// The shift drops the low address bits, which alignment tends to make equal. Collisions cost only
// time, since a lookup compares both pointers.
int MemoKey(const srfTriangles_s *tri, const kaRenderEntityLocal *def) {
	return static_cast<int>((reinterpret_cast<uintptr_t>(tri) ^ reinterpret_cast<uintptr_t>(def)) >> 4);
}

int MemoEntityKey(const kaRenderEntityLocal *def) {
	return static_cast<int>(reinterpret_cast<uintptr_t>(def) >> 4);
}

void MemoPrepare() {
	if (s_viewSurfAreaMemoReady) {
		return;
	}
	s_viewSurfAreaMemo.SetGrowthStep(4096);
	s_viewSurfAreaMemoHash.Reset(16384, 4096);
	s_viewSurfAreaMemoHash.SetGranularity(4096);
	s_viewSurfAreaMemoEntityHash.Reset(16384, 4096);
	s_viewSurfAreaMemoEntityHash.SetGranularity(4096);
	s_viewSurfAreaMemoReady = true;
}

// Bounds and matrix are copied by value, because the mesh and the frame's view entity may change
// or vanish while the entry stays. space->def must not be null.
void MemoFill(viewSurfAreaMemo_s &entry, const srfTriangles_s *tri, const viewEntity_s *space, portalArea_s *area) {
	entry.triangles = tri;
	entry.def = space->def;
	entry.area = area;
	std::memcpy(entry.bounds, &tri->bounds, sizeof(entry.bounds));
	std::memcpy(entry.modelMat, space->modelMat, sizeof(entry.modelMat));
	entry.lastModifiedFrameNum = space->def->lastModifiedFrameNum;
}

// The comparison is bytewise, so 0.0 and -0.0 count as different. That merely causes an extra
// resolve.
bool MemoMatches(const viewSurfAreaMemo_s &entry, const srfTriangles_s *tri, const viewEntity_s *space) {
	return entry.lastModifiedFrameNum == space->def->lastModifiedFrameNum &&
	       std::memcmp(entry.bounds, &tri->bounds, sizeof(entry.bounds)) == 0 &&
	       std::memcmp(entry.modelMat, space->modelMat, sizeof(entry.modelMat)) == 0;
}

// Keeps one entry for a given pair. A stale one is refilled in place, so its index stays valid in
// both hashes; a null area is remembered like any other result.
portalArea_s *MemoArea(const srfTriangles_s *tri, const viewEntity_s *space) {
	MemoPrepare();
	const int key = MemoKey(tri, space->def);
	for (int i = s_viewSurfAreaMemoHash.FirstInBucket(key); i >= 0; i = s_viewSurfAreaMemoHash.NextInChain(i)) {
		viewSurfAreaMemo_s &entry = s_viewSurfAreaMemo[i];
		if (entry.triangles != tri || entry.def != space->def) {
			continue;
		}
		if (!MemoMatches(entry, tri, space)) {
			MemoFill(entry, tri, space, R_ResolveDrawSurfAreaUncached(tri, space));
		}
		return entry.area;
	}
	portalArea_s *area = R_ResolveDrawSurfAreaUncached(tri, space);
	// With 65536 entries stored, the next miss empties the whole memo and its own entry then goes
	// in at index 0. No single entries are evicted.
	if (s_viewSurfAreaMemo.Num() > MEMO_MAX_ENTRIES - 1) {
		s_viewSurfAreaMemo.Clear();
		s_viewSurfAreaMemo.SetGrowthStep(4096);
		s_viewSurfAreaMemoHash.Clear();
		s_viewSurfAreaMemoEntityHash.Clear();
	}
	viewSurfAreaMemo_s entry;
	MemoFill(entry, tri, space, area);
	const int index = s_viewSurfAreaMemo.Append(entry);
	s_viewSurfAreaMemoHash.ReserveFor(index);
	s_viewSurfAreaMemoHash.Link(key, index);
	s_viewSurfAreaMemoEntityHash.ReserveFor(index);
	s_viewSurfAreaMemoEntityHash.Link(MemoEntityKey(space->def), index);
	return area;
}

} // namespace

// The memo dereferences space->def for its key and its stamp, so a space without a definition is
// resolved anew on each call.
portalArea_s *R_DrawSurfAreaMemoized(const srfTriangles_s *tri, const viewEntity_s *space) {
	if (tri == nullptr || space == nullptr || space->def == nullptr) {
		return R_ResolveDrawSurfAreaUncached(tri, space);
	}
	return MemoArea(tri, space);
}

int R_DrawSurfAreaMemoCount() {
	return s_viewSurfAreaMemo.Num();
}

// Entries hold raw area pointers, so this has to run before those areas are freed or moved.
// Dropping the ready flag makes the next lookup set up the hash sizes again.
void R_ClearDrawSurfAreaMemo() {
	s_viewSurfAreaMemo.Clear();
	s_viewSurfAreaMemoHash.Free();
	s_viewSurfAreaMemoEntityHash.Free();
	s_viewSurfAreaMemoReady = false;
}

// Entries are disowned rather than unlinked, which leaves the chain intact while it is walked.
// They still count towards the limit until the memo is emptied.
void R_InvalidateDrawSurfAreaMemoForEntity(const kaRenderEntityLocal *def) {
	if (def == nullptr || !s_viewSurfAreaMemoReady) {
		return;
	}
	const int key = MemoEntityKey(def);
	for (int i = s_viewSurfAreaMemoEntityHash.FirstInBucket(key); i >= 0;
	     i = s_viewSurfAreaMemoEntityHash.NextInChain(i)) {
		if (i < s_viewSurfAreaMemo.Num() && s_viewSurfAreaMemo[i].def == def) {
			// A later definition at the same address must never match the freed one's entries.
			s_viewSurfAreaMemo[i].def = nullptr;
		}
	}
}

portalArea_s *R_DrawSurfAreaForGlobalPoint(const kaVec3 &point) {
	const viewDef_s *view = tr.viewDef;
	if (view == nullptr || view->world == nullptr) {
		return nullptr;
	}
	const kaRenderWorldLocal *world = view->world;
	const int areaNum = world->PointInArea(point);
	if (areaNum < 0 || areaNum >= world->NumAreas() || world->portalAreas == nullptr) {
		return nullptr;
	}
	return &world->portalAreas[areaNum];
}

// Tries the centre of the bounds and then the eight corners, in world space, and takes the first
// that lies in an area. If none does, or the bounds are inverted, the area of the entity's first
// reference is used.
portalArea_s *R_ResolveDrawSurfAreaUncached(const srfTriangles_s *tri, const viewEntity_s *space) {
	if (tri == nullptr || space == nullptr || tr.viewDef == nullptr || tr.viewDef->world == nullptr) {
		return nullptr;
	}
	const kaBounds &b = tri->bounds;
	if (b[0].x <= b[1].x && b[0].y <= b[1].y && b[0].z <= b[1].z) {
		kaVec3 points[9];
		points[0] = (b[0] + b[1]) * 0.5f;
		for (int i = 0; i < 8; i++) {
			// Bits 0, 1 and 2 of i choose the minimum or maximum of x, y and z: i = 5 is binary
			// 101 and gives maximum x, minimum y, maximum z.
			points[1 + i] = kaVec3(b[i & 1].x, b[(i >> 1) & 1].y, b[(i >> 2) & 1].z);
		}
		for (const kaVec3 &local : points) {
			kaVec3 global;
			R_LocalPointToGlobal(space->modelMat, local, global);
			if (portalArea_s *area = R_DrawSurfAreaForGlobalPoint(global)) {
				return area;
			}
		}
	}
	if (space->def != nullptr && space->def->entityRefs != nullptr) {
		return space->def->entityRefs->refArea;
	}
	return nullptr;
}

const lightGridOwner_s *R_AreaLightGridOwner(const portalArea_s *area) {
	// An area owns its light grid the way lightGridOwner_s describes: the grid is what is read.
	return area != nullptr ? reinterpret_cast<const lightGridOwner_s *>(&area->areaLightGrid) : nullptr;
}

// The deform comes before the texgen because it may replace the surface's triangles, and the
// coordinates must be generated for the geometry that is finally drawn.
void R_FinalizeDrawSurf(drawSurf_s *surf) {
	if (surf == nullptr || surf->surfMaterial == nullptr) {
		return;
	}
	R_ClassicDeformDomain_BeginDrawSurf(surf);
	R_DeformDrawSurf(surf);
	R_ClassicDeformDomain_EndDrawSurf(surf);
	const kaVec3 origin = tr.viewDef != nullptr ? tr.viewDef->request.origin : kaVec3(0.0f, 0.0f, 0.0f);
	switch (surf->surfMaterial->Texgen()) {
	case TEXGEN_SKYBOX:
		R_SkyboxTexGen(surf, origin);
		break;
	case TEXGEN_WOBBLE_SKY:
		R_WobbleskyTexGen(surf, origin);
		break;
	case TEXGEN_POT_CORRECTION:
		R_POTCorrectionTexGen(surf);
		break;
	default:
		break;
	}
}

void R_AddDrawSurf(const srfTriangles_s *tri, const viewEntity_s *space, const renderEntity_s *parms,
                   const kaMaterial *material, const kaScreenRect &scissor, int flags) {
	viewDef_s *view = tr.viewDef;
	if (view == nullptr || space == nullptr || material == nullptr) {
		return;
	}
	drawSurf_s *surf = static_cast<drawSurf_s *>(R_FrameAlloc(static_cast<int>(sizeof(drawSurf_s))));
	new (surf) drawSurf_s;
	surf->triangles = tri;
	surf->entity = space;
	surf->surfMaterial = material;
	surf->clipRect = scissor;
	// The offset grows by 0.000001 per surface, so equal material sorts lean towards submission
	// order, while a thousand surfaces add only about 0.001.
	surf->sortKey = tr.viewSortOffset + material->GetSort();
	surf->surfFlags = flags | (tr.guiEmissionDepth > 0 ? drawSurf_s::DSF_IN_WORLD_GUI : 0);
	tr.viewSortOffset += 0.000001f;

	// Capacity starts at 16384 and doubles. The old array is simply left behind in frame memory.
	if (view->surfaceCount == view->surfaceCapacity) {
		const int capacity = view->surfaceCapacity == 0 ? 16384 : view->surfaceCapacity * 2;
		const drawSurf_s **list =
		    static_cast<const drawSurf_s **>(R_FrameAlloc(capacity * static_cast<int>(sizeof(drawSurf_s *))));
		if (view->surfaceCount > 0) {
			std::memcpy(static_cast<void *>(list), view->surfaces, sizeof(drawSurf_s *) * static_cast<size_t>(view->surfaceCount));
		}
		view->surfaces = list;
		view->surfaceCapacity = capacity;
	}
	// The surface is on the list from here on, so the early return for a material without a GUI
	// does not lose it.
	const_cast<const drawSurf_s **>(view->surfaces)[view->surfaceCount++] = surf;

	const float *constant = material->ConstantRegisters();
	surf->registers = constant != nullptr ? constant : R_SetupDrawSurfShaderRegisters(space, parms, material);

	// This branch takes the area of the entity's first reference and does no point lookups.
	if (view->noLightGrid) {
		const kaRenderEntityLocal *def = space->def;
		surf->area = def != nullptr && def->entityRefs != nullptr ? R_AreaLightGridOwner(def->entityRefs->refArea)
		                                                          : nullptr;
	} else if (view->world != nullptr && tri != nullptr) {
		surf->area = R_AreaLightGridOwner(R_DrawSurfAreaMemoized(tri, space));
	}

	// Comparing the triangle pointer around the call reveals whether a deform swapped the mesh.
	// Previous positions are looked up only for an unswapped one.
	const srfTriangles_s *beforeDeform = surf->triangles;
	R_FinalizeDrawSurf(surf);
	if (surf->triangles == beforeDeform) {
		surf->previousPositions = R_TemporalPresentation_PreviousPositionCache(surf);
	} else {
		// The entity's interactions light the geometry the deform built in place of this one.
		surf->preDeformTriangles = beforeDeform;
	}

	kaUserInterface *gui = nullptr;
	int guiIndex = -1;
	const int entityGui = material->GetEntityGui();
	// Entity GUI numbers 1 to 3 map to guis[0] to guis[2]. An empty slot falls back to the
	// material's global GUI, with guiIndex left at -1.
	if (space->def != nullptr && entityGui >= 1 && entityGui <= 3 && space->def->parms.guis[entityGui - 1] != nullptr) {
		gui = space->def->parms.guis[entityGui - 1];
		guiIndex = entityGui - 1;
	} else {
		gui = material->GlobalGui();
	}
	if (gui == nullptr) {
		return;
	}
	// The GUI may render views of its own; the time it runs at is put back afterwards.
	const float savedShaderTime = view->shaderTimeSec;
	const int savedTime = view->request.time;
	kaBounds ndcBounds;
	if (!R_PreciseCullSurface(surf, ndcBounds)) {
		R_RenderGuiSurf(gui, surf, guiIndex);
	}
	view->shaderTimeSec = savedShaderTime;
	view->request.time = savedTime;
}
