/*
 * Answers ray queries against the render world in four ways: every entity in the areas the ray's
 * box touches, one entity, the static area tree, or the gui surfaces of one entity. The entity
 * queries move the ray into the entity's local space, run R_LocalTrace on its surfaces and keep
 * the smallest fraction. A fraction is the share of the way from start to end, so values from
 * different surfaces compare directly, and 1 means no hit. FastWorldTrace instead walks the tree
 * through RecurseProcBSP_r and looks at no entity.
 */
#include <cstring>

#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/trace/LocalTrace.h"
#include "renderer/world/view/GuiSurfaces.h"
#include "renderer/world/view/ViewEntities.h"

namespace {

// The surface flag of materials whose surfaces stand for the model in traces.
const int SURF_COLLISION = 0x40;
const int MAX_TRACE_AREAS = 128;

// Touching boxes count as overlapping: a maximum x of 10 against a minimum x of 10 passes. A ray
// along an axis has a box of zero thickness, which strict comparisons could reject.
bool BoundsOverlap(const kaBounds &a, const kaBounds &b) {
	return a[0].x <= b[1].x && a[0].y <= b[1].y && a[0].z <= b[1].z && b[0].x <= a[1].x && b[0].y <= a[1].y &&
	       b[0].z <= a[1].z;
}

bool InList(const char *name, const char *const *list, int count) {
	for (int i = 0; i < count; i++) {
		if (std::strcmp(name, list[i]) == 0) {
			return true;
		}
	}
	return false;
}

// Fills the hit fields of a world result from a local hit on one surface of the def.
void TakeLocalHit(modelTrace_s &trace, const kaRenderEntityLocal *def, const modelSurface_s *surf,
                  const kaMaterial *material, const localTrace_t &local) {
	// Callers check first that this hit is nearer than the one already held, since the fields are
	// overwritten without a test. The fraction needs no conversion: an affine transform keeps
	// ratios along a line.
	trace.fraction = local.fraction;
	R_LocalPointToGlobal(def->modelMatrix, local.point, trace.point);
	R_LocalVectorToGlobal(def->modelMatrix, local.normal, trace.normal);
	trace.material = material;
	trace.materialType = R_GetMaterialTypeForTrace(material, surf->geometry, local);
	// Points into the definition, so the result is good for no longer than the definition is.
	trace.entity = &def->parms;
	// The joint is asked of the entity's own model, not of the instance that was traced. An entity
	// with no model of its own gets joint 0.
	trace.jointNumber = def->parms.hModel != nullptr
	                        ? def->parms.hModel->NearestJoint(surf->id, local.indexes[0], local.indexes[1],
	                                                          local.indexes[2])
	                        : 0;
}

} // namespace

bool kaRenderWorldLocal::Trace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end, const float radius,
                               bool skipDynamic, bool skipPlayer) const {
	trace.fraction = 1.0f;
	// Besides being the result of a miss, this is the far end for the line tests below, so it has
	// to be set before the loop. The normal, material, entity and joint stay as the caller left
	// them unless something is hit.
	trace.point = end;
	trace.materialType = nullptr;

	kaBounds traceBounds;
	traceBounds.Clear();
	traceBounds.AddPoint(start);
	traceBounds.AddPoint(end);
	int areas[MAX_TRACE_AREAS];
	const int numAreas = BoundsInAreas(traceBounds, areas, MAX_TRACE_AREAS);
	if (numAreas <= 0) {
		return false;
	}

	for (int a = 0; a < numAreas; a++) {
		if (areas[a] < 0 || areas[a] >= numPortalAreas) {
			continue;
		}
		const areaReference_s *sentinel = &portalAreas[areas[a]].entityRefs;
		// The list is circular and ends at the area's own sentinel. An entity referenced from
		// several areas is met again in each; a repeat gives the same fraction, which the strict
		// comparison below turns down.
		for (const areaReference_s *ref = sentinel->areaNext; ref != nullptr && ref != sentinel; ref = ref->areaNext) {
			kaRenderEntityLocal *def = ref->refEntity;
			if (def == nullptr || def->parms.hModel == nullptr) {
				continue;
			}
			kaRenderModel *model = def->parms.hModel;
			if (model->IsDynamicModel() != 0) {
				if (skipDynamic) {
					continue;
				}
				if (skipPlayer && InList(model->Name(), playerModelExcludeList, 3)) {
					continue;
				}
				// From here on the instance for the entity's current state stands in for the
				// model, both for bounds and for surfaces.
				model = R_EntityDefDynamicModel(def, false);
				if (model == nullptr) {
					continue;
				}
			}

			kaBounds entityBounds;
			entityBounds.FromTransformedBounds(model->Bounds(&def->parms), def->parms.origin, def->parms.axis);
			// Tested up to the nearest hit so far rather than the full end, so entities behind
			// that hit are passed over cheaply.
			if (!BoundsOverlap(entityBounds, traceBounds) || !entityBounds.LineIntersection(start, trace.point)) {
				continue;
			}

			kaVec3 localStart, localEnd;
			R_GlobalPointToLocal(def->modelMatrix, start, localStart);
			// The local ray keeps the full end even after a hit. Cutting it at trace.point would
			// change what a fraction measures and break the comparison between surfaces.
			R_GlobalPointToLocal(def->modelMatrix, end, localEnd);

			for (int s = 0; s < model->NumSurfaces(); s++) {
				const modelSurface_s *surf = model->Surface(s);
				if (surf == nullptr || surf->geometry == nullptr) {
					continue;
				}
				const kaMaterial *material =
				    R_RemapShaderBySkin(surf->shader, def->parms.skin, def->parms.overrideMaterial);
				if (material == nullptr) {
					continue;
				}
				if (skipPlayer && InList(material->GetName(), playerMaterialExcludeList, 1)) {
					continue;
				}
				kaBounds surfBounds;
				surfBounds.FromTransformedBounds(surf->geometry->bounds, def->parms.origin, def->parms.axis);
				if (!BoundsOverlap(surfBounds, traceBounds) || !surfBounds.LineIntersection(start, trace.point)) {
					continue;
				}
				const localTrace_t local = R_LocalTrace(localStart, localEnd, radius, surf->geometry);
				if (local.fraction < trace.fraction) {
					TakeLocalHit(trace, def, surf, material, local);
					// Shrinks the box to the part of the ray still in question. With a hit at
					// 0.25, later candidates have to touch the first quarter. The area list is not
					// gathered again.
					traceBounds.Clear();
					traceBounds.AddPoint(start);
					traceBounds.AddPoint(trace.point);
				}
			}
		}
	}
	return trace.fraction < 1.0f;
}

bool kaRenderWorldLocal::ModelTrace(modelTrace_s &trace, int entityHandle, const kaVec3 &start, const kaVec3 &end,
                                    const float radius) const {
	trace.fraction = 1.0f;
	trace.materialType = nullptr;
	if (entityHandle < 0 || entityHandle >= entityDefs.Num() || entityDefs[entityHandle] == nullptr) {
		return false;
	}
	kaRenderEntityLocal *def = entityDefs[entityHandle];
	// An entity without a model is still accepted when it has an update callback; the null check
	// after R_EntityDefDynamicModel covers the case where no model results.
	if (def->parms.hModel == nullptr && def->parms.updateCallback == nullptr) {
		return false;
	}
	const kaRenderModel *model = R_EntityDefDynamicModel(def, true);
	if (model == nullptr) {
		return false;
	}
	kaVec3 localStart, localEnd;
	R_GlobalPointToLocal(def->modelMatrix, start, localStart);
	R_GlobalPointToLocal(def->modelMatrix, end, localEnd);

	// One flagged surface changes which surfaces count for the whole model, and it may come last,
	// so all are searched before any is traced. The flag is read from the material after the skin
	// is applied.
	bool collisionOnly = false;
	for (int s = 0; s < model->NumBaseSurfaces(); s++) {
		const modelSurface_s *surf = model->Surface(s);
		const kaMaterial *material =
		    surf != nullptr ? R_RemapShaderBySkin(surf->shader, def->parms.skin, def->parms.overrideMaterial) : nullptr;
		if (material != nullptr && (material->GetSurfaceFlags() & SURF_COLLISION) != 0) {
			collisionOnly = true;
			break;
		}
	}
	for (int s = 0; s < model->NumBaseSurfaces(); s++) {
		const modelSurface_s *surf = model->Surface(s);
		if (surf == nullptr || surf->geometry == nullptr) {
			continue;
		}
		const kaMaterial *material = R_RemapShaderBySkin(surf->shader, def->parms.skin, def->parms.overrideMaterial);
		if (material == nullptr) {
			continue;
		}
		if (collisionOnly) {
			if ((material->GetSurfaceFlags() & SURF_COLLISION) == 0) {
				continue;
			}
		} else {
			// Without a flagged surface, the drawn opaque and perforated ones count; translucent
			// ones let the ray through.
			const materialCoverage_t coverage = material->Coverage();
			if (!material->IsDrawn() || (coverage != COVERAGE_OPAQUE && coverage != COVERAGE_PERFORATED)) {
				continue;
			}
		}
		const localTrace_t local = R_LocalTrace(localStart, localEnd, radius, surf->geometry);
		if (local.fraction < trace.fraction) {
			TakeLocalHit(trace, def, surf, material, local);
		}
	}
	return trace.fraction < 1.0f;
}

bool kaRenderWorldLocal::FastWorldTrace(modelTrace_s &trace, const kaVec3 &start, const kaVec3 &end) const {
	// Clears the whole result. On a miss the point is not set to end, unlike in Trace, so callers
	// have to go by the return value.
	trace = {};
	trace.fraction = 1.0f;
	if (areaNodes == nullptr || numAreaNodes <= 0) {
		return false;
	}
	RecurseProcBSP_r(trace, -1, 0, 0.0f, 1.0f, start, end);
	return trace.fraction < 1.0f;
}

void kaRenderWorldLocal::RecurseProcBSP_r(modelTrace_s &trace, int parentNodeNum, int nodeNum, float p1f, float p2f,
                                          const kaVec3 &p1, const kaVec3 &p2) const {
	// A hit at or before this piece cannot be beaten by it. A negative child is open space with
	// nothing to hit.
	if (trace.fraction <= p1f || nodeNum < 0) {
		return;
	}
	// The root is node 0 too: only a parent tells it from the solid child.
	if (parentNodeNum == -1 || nodeNum != 0) {
		int steps = 0;
		for (;;) {
			if (nodeNum >= numAreaNodes || ++steps > numAreaNodes) {
				return; // a child past the tree, or a cycle: nothing a well-formed world holds
			}
			const areaNode_t &node = areaNodes[nodeNum];
			const float d1 = node.plane.Distance(p1);
			const float d2 = node.plane.Distance(p2);
			int next;
			if (d1 >= 0.0f && d2 >= 0.0f) {
				next = node.children[0];
			} else if (d1 < 0.0f && d2 < 0.0f) {
				next = node.children[1];
			} else {
				// The ends lie on different sides, so the divisor is not zero. With d1 30 and d2
				// -10, t is 0.75; a piece covering fractions 0.5 to 1 is then cut at 0.875.
				const float t = d1 / (d1 - d2);
				const kaVec3 mid = p1 + (p2 - p1) * t;
				const float midf = p1f + t * (p2f - p1f);
				const int nearSide = d1 < d2 ? 1 : 0;
				// The near half goes first. If it hits, its fraction is at most midf and the far
				// call returns at its first test, which is what makes the result the nearest wall.
				RecurseProcBSP_r(trace, nodeNum, node.children[nearSide], p1f, midf, p1, mid);
				RecurseProcBSP_r(trace, nodeNum, node.children[nearSide ^ 1], midf, p2f, mid, p2);
				return;
			}
			if (next < 0) {
				return;
			}
			// The whole piece lies in solid, so the hit is at its beginning. A ray that starts in
			// solid and takes this path without a split reports fraction 0.
			if (next == 0) {
				trace.fraction = p1f;
				trace.point = p1;
				trace.normal = node.plane.Normal();
				return;
			}
			nodeNum = next;
		}
	}
	// Solid reached from a split: the parent's plane is the wall.
	trace.fraction = p1f;
	trace.point = p1;
	if (parentNodeNum >= 0 && parentNodeNum < numAreaNodes) {
		trace.normal = areaNodes[parentNodeNum].plane.Normal();
	}
}

guiHitPoint_t kaRenderWorldLocal::GuiTrace(int entityHandle, const kaVec3 start, const kaVec3 end) const {
	// Coordinates of -1 with fraction 1 are the answer for no hit, and also for a bad handle.
	guiHitPoint_t best = {-1.0f, -1.0f, 0, 1.0f};
	if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
		common->Printf("kaRenderWorld::GuiTrace: invalid handle %i\n", entityHandle);
		return best;
	}
	kaRenderEntityLocal *def = entityDefs[entityHandle];
	if (def == nullptr) {
		common->Printf("kaRenderWorld::GuiTrace: handle %i is NULL\n", entityHandle);
		return best;
	}
	const kaRenderModel *model = R_GuiTraceModelForEntity(def);
	if (model == nullptr || model->NumSurfaces() <= 0) {
		return best;
	}
	kaVec3 localStart, localEnd;
	R_GlobalPointToLocal(def->modelMatrix, start, localStart);
	R_GlobalPointToLocal(def->modelMatrix, end, localEnd);

	for (int s = 0; s < model->NumSurfaces(); s++) {
		const modelSurface_s *surf = model->Surface(s);
		if (surf == nullptr || surf->geometry == nullptr) {
			continue;
		}
		const kaMaterial *material = R_RemapShaderBySkin(surf->shader, def->parms.skin, def->parms.overrideMaterial);
		if (material == nullptr || !material->HasGui()) {
			continue;
		}
		const localTrace_t local = R_LocalTrace(localStart, localEnd, 0.0f, surf->geometry);
		// Written as a negation so that a fraction that is not a number is turned down as well.
		if (!(local.fraction < best.fraction)) {
			continue;
		}
		kaVec3 origin;
		kaVec3 axis[3];
		R_SurfaceToTextureAxis(surf->geometry, origin, axis);
		const float len0 = axis[0].LengthSqr();
		const float len1 = axis[1].LengthSqr();
		// A zero axis would divide by zero below. The surface is skipped before best is touched,
		// so an earlier hit survives whole.
		if (len0 == 0.0f || len1 == 0.0f) {
			continue;
		}
		const kaVec3 cursor = local.point - origin;
		// Dividing by the squared length gives the position as a share of the axis. With an axis
		// 64 long and the hit 16 along it, that is 16 * 64 / 4096 = 0.25.
		best.x = (cursor * axis[0]) / len0;
		best.y = (cursor * axis[1]) / len1;
		best.guiId = material->GetEntityGui();
		best.fraction = local.fraction;
	}
	return best;
}
