// Area references and the rest of a def's derived data: pushing a def's volume down the area
// tree, freeing what an update rebuilds, and rebuilding every world's references at once.

#include <cmath>
#include <cstdlib>
#include <vector>

#include "engine/common/Common.h"
#include "engine/session/Session.h"
#include "lib/geometry/Box.h"
#include "lib/geometry/Sphere.h"
#include "lib/memory/Heap.h"
#include "lib/text/CmdArgs.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/RenderModelDecal.h"
#include "renderer/models/RenderModelOverlay.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewEntities.h"

void R_FreeEntityInteractions(kaRenderEntityLocal *def);
void R_FreeLightInteractions(kaRenderLightLocal *light);

namespace {

// Size of the stack array that R_CreateLightRefs copies a light's frustum vertices into.
const int MAX_LIGHT_REF_POINTS = 40;

// A primary world exists once a primary view was drawn; a server never draws one, so there the
// commands read the world the session plays in.
kaRenderWorldLocal *CommandWorld() {
	if (tr.primaryWorld != nullptr) {
		return tr.primaryWorld;
	}
	if (session == nullptr || session->gameRenderWorld == nullptr) {
		return nullptr;
	}
	// Looking the session's world up in the list yields the local type without a cast and turns
	// down a world that is not registered.
	for (int i = 0; i < tr.worlds.Num(); i++) {
		if (tr.worlds[i] == session->gameRenderWorld) {
			return tr.worlds[i];
		}
	}
	return nullptr;
}

int CountRefs(const areaReference_s *ref) {
	int count = 0;
	for (; ref != nullptr; ref = ref->ownerNext) {
		count++;
	}
	return count;
}

} // namespace

// Puts one reference into two lists: the light's own chain through ownerNext, and the area's
// doubly linked ring, whose head is the lightRefs member of the area itself. The ring must already
// be closed on itself when empty, because the old first element is written to without a null
// check.
void kaRenderWorldLocal::AddLightRefToArea(kaRenderLightLocal *light, portalArea_s *area) {
	areaReference_s *ref = areaRefAllocator.Alloc();
	ref->refLight = light;
	ref->refEntity = nullptr;
	ref->refArea = area;
	ref->ownerNext = light->lightRefs;
	light->lightRefs = ref;
	tr.frameCounters[FC_LIGHT_REFERENCES]++;
	// Newest first.
	ref->areaPrev = &area->lightRefs;
	ref->areaNext = area->lightRefs.areaNext;
	ref->areaNext->areaPrev = ref;
	area->lightRefs.areaNext = ref;
}

namespace {

// Links the def into the leaf's area unless this push already did.
void ReachLeaf(kaRenderWorldLocal *world, kaRenderEntityLocal *def, kaRenderLightLocal *light, int nodeNum) {
	// Negative node numbers encode leaves: -1 is area 0 and -5 is area 4. Zero never gets here, as
	// it means no child.
	const int areaNum = -1 - nodeNum;
	if (areaNum >= world->numPortalAreas) {
		return;
	}
	portalArea_s *area = &world->portalAreas[areaNum];
	// The stamp is what keeps a def from being linked twice into an area that many leaves share.
	// It works only if the caller raised tr.referenceStamp before the push.
	if (area->referenceStamp == tr.referenceStamp) {
		return;
	}
	area->referenceStamp = tr.referenceStamp;
	if (def != nullptr) {
		world->AddEntityRefToArea(def, area);
	}
	if (light != nullptr) {
		world->AddLightRefToArea(light, area);
	}
}

bool CommonAreaStamped(const kaRenderWorldLocal *world, const areaNode_t &node) {
	// Once commonArea carries this push's stamp, the subtree is skipped. That is correct only
	// while all leaves below the node belong to that one area.
	return r_useNodeCommonChildren.GetBool() && node.commonArea >= 0 && node.commonArea < world->numPortalAreas &&
	       world->portalAreas[node.commonArea].referenceStamp == tr.referenceStamp;
}

// The walk of one push: a tree read from a file may be deep or share subtrees, so the walk keeps its
// own stack and takes each node once (a node answers the same way every time within a push).
class pushWalk_t {
public:
	explicit pushWalk_t(const kaRenderWorldLocal *world) : world(world) {
		// A mark equal to the current generation means taken, so raising the generation forgets
		// the previous walk without touching the array. When the counter wraps to 0 or the tree
		// has changed size, the marks are zeroed and counting restarts at 1, so that 0 always
		// reads as not taken. The marks live in the world, hence two walks of one world must not
		// overlap.
		if (world->boundsWalkMarks.size() != static_cast<size_t>(world->numAreaNodes) ||
		    ++world->boundsWalkGeneration == 0) {
			world->boundsWalkMarks.assign(static_cast<size_t>(world->numAreaNodes), 0);
			world->boundsWalkGeneration = 1;
		}
	}
	void Push(int nodeNum) { pending.push_back(nodeNum); }
	bool Pop(int &nodeNum) {
		if (pending.empty()) {
			return false;
		}
		nodeNum = pending.back();
		pending.pop_back();
		return true;
	}
	// False for a node already taken by this push; a node outside the tree is a damaged world.
	bool Enter(int nodeNum, const char *who) {
		// Only the upper end is checked: the walking loops pass no negative number, since those
		// are leaves.
		if (nodeNum >= world->numAreaNodes) {
			common->Error("%s: bad area node %i", who, nodeNum);
		}
		uint32_t &mark = world->boundsWalkMarks[static_cast<size_t>(nodeNum)];
		if (mark == world->boundsWalkGeneration) {
			return false;
		}
		mark = world->boundsWalkGeneration;
		return true;
	}

private:
	const kaRenderWorldLocal *world;
	std::vector<int> pending;
};

} // namespace

void kaRenderWorldLocal::PushVolumeIntoTree(kaRenderEntityLocal *def, kaRenderLightLocal *light, int numPoints,
                                            const kaVec3 *points) {
	// Without a tree or without points nothing is linked, and the def simply ends up with no
	// references.
	if (areaNodes == nullptr || numAreaNodes <= 0 || numPoints <= 0) {
		return;
	}
	// The sphere sits on the average of the points and reaches out to the farthest one. It is not
	// the tightest sphere, but it holds every point, which is all the quick plane tests need.
	kaVec3 mid(0.0f, 0.0f, 0.0f);
	for (int i = 0; i < numPoints; i++) {
		mid += points[i];
	}
	mid *= 1.0f / static_cast<float>(numPoints);
	float radiusSqr = 0.0f;
	for (int i = 0; i < numPoints; i++) {
		const float d = (points[i] - mid).LengthSqr();
		if (d > radiusSqr) {
			radiusSqr = d;
		}
	}
	const kaSphere sphere(mid, std::sqrt(radiusSqr));
	PushVolumeIntoTree_r(def, light, sphere, numPoints, points, 0);
}

void kaRenderWorldLocal::PushVolumeIntoTree_r(kaRenderEntityLocal *def, kaRenderLightLocal *light,
                                              const kaSphere &sphere, int numPoints, const kaVec3 *points,
                                              int nodeNum) {
	// An explicit stack stands in for recursion. The nodeNum parameter doubles as the cursor: the
	// inner loop follows one path down while the other branches wait in the walk.
	pushWalk_t walk(this);
	walk.Push(nodeNum);
	while (walk.Pop(nodeNum)) {
		// Zero has two meanings: the root when it is the starting node, and no child when read
		// from a node. The loop lets it in for the root, and the check at the bottom leaves before
		// a missing child could restart the walk from the root.
		while (nodeNum > 0 || (nodeNum == 0 && numAreaNodes > 0)) {
			if (!walk.Enter(nodeNum, "PushVolumeIntoTree")) {
				nodeNum = 0;
				break;
			}
			const areaNode_t &node = areaNodes[nodeNum];
			if (CommonAreaStamped(this, node)) {
				nodeNum = 0;
				break;
			}
			const float d = node.plane.Distance(sphere.GetOrigin());
			// With a radius of 4, a centre 10 units in front of the plane sends the whole volume
			// to children[0]; a centre 3 units away settles nothing, and the points have to be
			// tested.
			if (d >= sphere.GetRadius()) {
				nodeNum = node.children[0];
			} else if (d <= -sphere.GetRadius()) {
				nodeNum = node.children[1];
			} else {
				bool front = false;
				bool back = false;
				// The sphere is loose, so the points decide whether the plane really cuts the
				// volume. A point exactly on the plane counts as front. The loop stops once both
				// sides are known.
				for (int i = 0; i < numPoints && !(front && back); i++) {
					if (node.plane.Distance(points[i]) >= 0.0f) {
						front = true;
					} else {
						back = true;
					}
				}
				// The front child waits on the stack while the back child is followed at once; if
				// no point lies behind, the path ends here and the front child is popped next.
				if (front && node.children[0] != 0) {
					walk.Push(node.children[0]);
				}
				// Only front (or no points at all): nothing more on this path.
				nodeNum = back ? node.children[1] : 0;
			}
			if (nodeNum == 0) {
				break;
			}
		}
		if (nodeNum < 0) {
			ReachLeaf(this, def, light, nodeNum);
		}
	}
}

void kaRenderWorldLocal::PushPolytopeIntoTree(kaRenderEntityLocal *def, kaRenderLightLocal *light, const kaBox &box,
                                              const kaVec3 *points, int numPoints) {
	if (areaNodes == nullptr || numAreaNodes <= 0) {
		return;
	}
	// Unlike the volume push, zero points are fine here, since the box alone can steer the walk.
	PushPolytopeIntoTree_r(def, light, box, points, numPoints, 0);
}

void kaRenderWorldLocal::PushPolytopeIntoTree_r(kaRenderEntityLocal *def, kaRenderLightLocal *light,
                                                const kaBox &box, const kaVec3 *points, int numPoints, int nodeNum) {
	const kaVec3 &extents = box.GetExtents();
	const kaMat3 &axis = box.GetAxis();
	// Same walk as PushVolumeIntoTree_r, including the double meaning of node 0; what differs is
	// the test that picks the side.
	pushWalk_t walk(this);
	walk.Push(nodeNum);
	while (walk.Pop(nodeNum)) {
		while (nodeNum > 0 || (nodeNum == 0 && numAreaNodes > 0)) {
			if (!walk.Enter(nodeNum, "PushPolytopeIntoTree")) {
				nodeNum = 0;
				break;
			}
			const areaNode_t &node = areaNodes[nodeNum];
			if (CommonAreaStamped(this, node)) {
				nodeNum = 0;
				break;
			}
			const kaVec3 normal = node.plane.Normal();
			const float d = node.plane.Distance(box.GetCenter());
			// Half the box's width along the plane normal. For an unrotated box with extents 8, 8,
			// 8 and a normal along x this is 8, so a centre 10 units in front leaves d - r = 2 and
			// only children[0] is visited.
			const float r = std::fabs(normal * axis[0]) * extents.x + std::fabs(normal * axis[1]) * extents.y +
			                std::fabs(normal * axis[2]) * extents.z;
			if (d - r >= 0.0f) {
				nodeNum = node.children[0];
			} else if (d + r <= 0.0f) {
				// The box straddles the plane, but the points may show that the shape inside it
				// does not. Points exactly on the plane count for neither side, so a shape lying
				// wholly in the plane goes to children[1].
				nodeNum = node.children[1];
			} else if (numPoints > 0) {
				bool front = false;
				bool back = false;
				for (int i = 0; i < numPoints && !(front && back); i++) {
					const float pd = node.plane.Distance(points[i]);
					front = front || pd > 0.0f;
					back = back || pd < 0.0f;
				}
				if (front && back) {
					if (node.children[0] != 0) {
						walk.Push(node.children[0]);
					}
					nodeNum = node.children[1];
				} else {
					nodeNum = front ? node.children[0] : node.children[1];
				}
			} else {
				// Without points the box is all there is to go by, so both sides are taken.
				// Entities get here, as R_CreateEntityRefs passes none.
				if (node.children[0] != 0) {
					walk.Push(node.children[0]);
				}
				nodeNum = node.children[1];
			}
			if (nodeNum == 0) {
				break;
			}
		}
		if (nodeNum < 0) {
			ReachLeaf(this, def, light, nodeNum);
		}
	}
}

void R_CreateEntityRefs(kaRenderEntityLocal *def) {
	// The default model is written into the def's own parms, so later users of the def see it too.
	if (def->parms.hModel == nullptr && renderModelManager != nullptr) {
		def->parms.hModel = renderModelManager->DefaultModel();
	}
	// An entity with an update callback brings its own bounds, and its model is not asked for any.
	if (def->parms.updateCallback != nullptr) {
		def->referenceBounds = def->parms.callbackBounds;
	} else if (def->parms.hModel != nullptr) {
		def->referenceBounds = def->parms.hModel->Bounds(&def->parms);
	} else {
		def->referenceBounds.Clear();
	}
	const kaBounds &rb = def->referenceBounds;
	// NaN bounds would reach every area; they count as empty.
	if (!(rb[0].x <= rb[1].x)) {
		return;
	}
	if (r_showUpdates.GetBool() && (rb[1].x - rb[0].x > 1024.0f || rb[1].y - rb[0].y > 1024.0f)) {
		common->Printf("big entityRef: %f,%f\n", rb[1].x - rb[0].x, rb[1].y - rb[0].y);
	}
	// A fresh stamp makes every area count as unreached; without it, areas stamped by the previous
	// push would be skipped.
	tr.referenceStamp++;
	kaBounds b = rb;
	for (int i = 0; i < 3; i++) {
		// Flat models (decal planes) still touch the areas they lie in.
		if (b[1][i] - b[0][i] <= 0.0f) {
			// A plane lying at z = 5 becomes a slab from 4.999 to 5.001. Only the local copy is
			// widened; referenceBounds keeps the exact values.
			b[0][i] -= 0.001f;
			b[1][i] += 0.001f;
		}
	}
	// Only the centre is rotated and moved into the world. The half sizes stay in model space,
	// because the box carries the axis along with them.
	const kaVec3 localCenter = (b[0] + b[1]) * 0.5f;
	const kaVec3 center = localCenter * def->parms.axis + def->parms.origin;
	const kaBox box(center, (b[1] - b[0]) * 0.5f, def->parms.axis);
	def->world->PushPolytopeIntoTree(def, nullptr, box, nullptr, 0);
}

void R_CreateLightRefs(kaRenderLightLocal *light) {
	const srfTriangles_s *tri = light->frustumTris;
	const int numVerts = tri != nullptr ? tri->numVerts : 0;
	// Has to come before the copy below, which writes into an array of fixed size. A light without
	// frustum triangles passes with zero points and then gets no references from the volume push.
	if (numVerts > MAX_LIGHT_REF_POINTS) {
		common->Error("R_CreateLightRefs: %i points in frustumTris!", numVerts);
	}
	kaVec3 points[MAX_LIGHT_REF_POINTS];
	for (int i = 0; i < numVerts; i++) {
		points[i] = tri->verts[i].xyz;
	}
	if (r_showUpdates.GetBool() && tri != nullptr &&
	    (tri->bounds[1].x - tri->bounds[0].x > 1024.0f || tri->bounds[1].y - tri->bounds[0].y > 1024.0f)) {
		common->Printf("big lightRef: %f,%f\n", tri->bounds[1].x - tri->bounds[0].x,
		               tri->bounds[1].y - tri->bounds[0].y);
	}
	kaRenderWorldLocal *world = light->world;
	// The global origin may lie outside all areas, in which case the light's placed origin is
	// tried. If that fails as well, lightAreaNum stays -1.
	light->lightAreaNum = world->PointInArea(light->globalLightOrigin);
	if (light->lightAreaNum == -1) {
		light->lightAreaNum = world->PointInArea(light->parms.origin);
	}
	tr.referenceStamp++;
	// A light with a prelight shadow only touches the areas it can shine into through portals;
	// the others take every area their volume reaches.
	kaRenderModel *prelight = light->parms.prelightShadowModel;
	// A pointer with all bits set counts as no prelight model, just like null, and must not be
	// dereferenced.
	const bool hasPrelight = prelight != nullptr && prelight != reinterpret_cast<kaRenderModel *>(~uintptr_t(0));
	if (hasPrelight && r_useLightPortalFlow.GetBool() && R_LightMaterialCastsShadows(light->activeLightMaterial)) {
		world->FlowLightThroughPortals(light);
		return;
	}
	world->PushVolumeIntoTree(nullptr, light, numVerts, points);
}

// The frustum planes face outward, so a positive distance on any of the six puts a point outside.
// Points on a plane still count as inside.
bool WindingCompletelyInsideLight(const kaWinding *w, const kaRenderLightLocal *light) {
	for (int i = 0; i < w->GetNumPoints(); i++) {
		for (int j = 0; j < 6; j++) {
			if (light->frustumPlanes[j].Distance(kaVec3((*w)[i].x, (*w)[i].y, (*w)[i].z)) > 0.0f) {
				return false;
			}
		}
	}
	return true;
}

// Claims the portals that lie wholly inside a fog light. It walks the light's area references, so
// these must be built first. A portal pair takes one fog light at most: whoever claims it first
// keeps it, and the check on fogLightDef also stops the same pair from being claimed again from
// its other side.
void R_CreateLightDefFogPortals(kaRenderLightLocal *light) {
	// This drops the list without releasing its claims, so earlier ones must have been given up
	// through R_FreeLightDefDerivedData.
	light->foggedPortals = nullptr;
	const kaMaterial *material = light->activeLightMaterial;
	if (material == nullptr || !material->IsFogLight() || (material->GetMaterialFlags() & MTL_NO_PORTAL_FOG) != 0) {
		return;
	}
	for (const areaReference_s *lref = light->lightRefs; lref != nullptr; lref = lref->ownerNext) {
		for (portal_s *prt = lref->refArea->portals; prt != nullptr; prt = prt->next) {
			interAreaPortal_s *iap = prt->pair;
			if (iap == nullptr || iap->fogLightDef != nullptr || prt->winding == nullptr) {
				continue;
			}
			if (WindingCompletelyInsideLight(prt->winding, light)) {
				iap->fogLightDef = light;
				prt->nextFoggedPortal = light->foggedPortals;
				light->foggedPortals = prt;
			}
		}
	}
}

// Returns the light to the state before its references were made. The portal claims are handed
// back first: a claim left behind would point at this light and block every other fog light from
// the portal.
void R_FreeLightDefDerivedData(kaRenderLightLocal *light) {
	for (portal_s *prt = light->foggedPortals; prt != nullptr; prt = prt->nextFoggedPortal) {
		if (prt->pair != nullptr) {
			prt->pair->fogLightDef = nullptr;
		}
	}
	light->foggedPortals = nullptr;
	R_FreeLightInteractions(light);
	if (light->world != nullptr) {
		light->world->FreeLightRefs(light);
	}
	R_FreeLightDefFrustum(light);
}

void R_FreeDecalChain(kaRenderModelDecal *decals) {
	// Iterative: a chain may be a thousand decals long.
	while (decals != nullptr) {
		// Read before the free, as the link lives inside the decal being freed.
		kaRenderModelDecal *next = decals->nextDecal;
		kaRenderModelDecal::Free(decals);
		decals = next;
	}
}

void R_FreeEntityDefDecals(kaRenderEntityLocal *def) {
	R_FreeDecalChain(def->decals);
	def->decals = nullptr;
}

void R_FreeEntityDefFadedDecals(kaRenderEntityLocal *def, int time) {
	// The head of the chain may itself have faded, so the def takes over whatever head comes back.
	def->decals = kaRenderModelDecal::RemoveFadedDecals(def->decals, time);
}

void R_FreeEntityDefOverlay(kaRenderEntityLocal *def) {
	kaRenderModelOverlay::Free(def->overlay);
	def->overlay = nullptr;
}

void R_FreeEntityInteractionSurfaces(kaRenderEntityLocal *def) {
	// Built light triangles and volumes lend the instance's vertices, so they go before it changes.
	for (kaInteraction *inter = def->firstInteraction; inter != nullptr; inter = inter->entityNext) {
		if (inter->numSurfaces > 0) {
			inter->FreeSurfaces();
		}
	}
}

void R_ClearEntityDefDynamicModel(kaRenderEntityLocal *def) {
	R_FreeEntityInteractionSurfaces(def);
	// Only the pointers are dropped. Instances the entity owns are held by the cached pair and
	// deleted in R_FreeEntityDefDerivedData.
	def->dynamicModel = nullptr;
	def->collisionModel = nullptr;
}

// Strips the entity of what was built for it, while the def and most of its parms survive. The
// three flags let an update hold on to parts that are still valid; interactions and area
// references go in any case, so the caller has to create references again.
void R_FreeEntityDefDerivedData(kaRenderEntityLocal *def, bool keepDecals, bool keepCachedDynamicModel,
                                bool keepDynamicModel) {
	// The null test matters: without it, a def that has no world would match when no demo is
	// playing.
	if (r_renderDemoPlaybackWorld != nullptr && def->world == r_renderDemoPlaybackWorld) {
		// A played-back description owns what the demo reader allocated for it.
		if (def->parms.jointMats != nullptr) {
			Mem_Free16(def->parms.jointMats);
			def->parms.jointMats = nullptr;
		}
		if (def->parms.callbackParm != nullptr) {
			Mem_Free(def->parms.callbackParm);
			def->parms.callbackParm = nullptr;
		}
		// The loop variable is a reference to the pointer, so the def's own slots are cleared. The
		// interfaces themselves are not freed here.
		for (kaUserInterface *&gui : def->parms.guis) {
			gui = nullptr;
		}
	}
	// Goes ahead of the model deletes below, because interaction surfaces borrow vertices from the
	// entity's instance.
	R_FreeEntityInteractions(def);
	if (!keepDynamicModel) {
		def->dynamicModel = nullptr;
		def->collisionModel = nullptr;
	}
	if (!keepDecals) {
		R_FreeEntityDefDecals(def);
		R_FreeEntityDefOverlay(def);
	}
	if (!keepCachedDynamicModel) {
		// The instances a dynamic model built for this entity are the entity's own; a model that
		// answers with itself stays with the registry.
		kaRenderModel *cached = const_cast<kaRenderModel *>(static_cast<const kaRenderModel *>(def->cachedDynamicModel));
		kaRenderModel *collision = reinterpret_cast<kaRenderModel *>(def->cachedCollisionModel);
		// The comparison with cached prevents a double delete when one instance serves as both,
		// and the one with hModel spares the model the entity merely refers to.
		if (collision != nullptr && collision != cached && collision != def->parms.hModel) {
			delete collision;
		}
		if (cached != nullptr && cached != def->parms.hModel) {
			delete cached;
		}
		def->cachedDynamicModel = nullptr;
		def->cachedCollisionModel = nullptr;
	}
	if (def->world != nullptr) {
		def->world->FreeEntityRefs(def);
	}
}

// The defs stay in their slots but lose their area references, so nothing is linked to any area
// until R_ReCreateWorldReferences has run.
void R_FreeDerivedData() {
	for (int w = 0; w < tr.worlds.Num(); w++) {
		kaRenderWorldLocal *world = tr.worlds[w];
		for (int i = 0; i < world->entityDefs.Num(); i++) {
			if (world->entityDefs[i] != nullptr) {
				R_FreeEntityDefDerivedData(world->entityDefs[i], false, false, false);
			}
		}
		for (int i = 0; i < world->lightDefs.Num(); i++) {
			if (world->lightDefs[i] != nullptr) {
				R_FreeLightDefDerivedData(world->lightDefs[i]);
			}
		}
	}
}

// Drops everything built from the model, in every world, for the entities that use it. Their
// hModel still points at it afterwards, and their references are gone until they are created
// again.
void R_CheckForEntityDefsUsingModel(kaRenderModel *model) {
	for (int w = 0; w < tr.worlds.Num(); w++) {
		kaRenderWorldLocal *world = tr.worlds[w];
		for (int i = 0; i < world->entityDefs.Num(); i++) {
			kaRenderEntityLocal *def = world->entityDefs[i];
			if (def != nullptr && def->parms.hModel == model) {
				R_FreeEntityDefDerivedData(def, false, false, false);
			}
		}
	}
}

// Expects entities whose references are already freed, as R_RegenerateWorld_f arranges; otherwise
// each would be linked a second time.
void R_ReCreateWorldReferences() {
	tr.viewDef = nullptr;
	R_ClearDrawSurfAreaMemo();
	for (int w = 0; w < tr.worlds.Num(); w++) {
		kaRenderWorldLocal *world = tr.worlds[w];
		for (int i = 0; i < world->entityDefs.Num(); i++) {
			kaRenderEntityLocal *def = world->entityDefs[i];
			if (def == nullptr) {
				continue;
			}
			// The area entities show their own area and nothing else.
			if (i < world->numPortalAreas) {
				world->AddEntityRefToArea(def, &world->portalAreas[i]);
			} else {
				R_CreateEntityRefs(def);
			}
		}
		for (int i = 0; i < world->lightDefs.Num(); i++) {
			kaRenderLightLocal *light = world->lightDefs[i];
			if (light == nullptr) {
				continue;
			}
			// Copied by value, because freeing the light destroys the parms that the update then
			// needs. The light comes back under the same index.
			const renderLight_s parms = light->parms;
			world->FreeLightDef(i);
			world->UpdateLightDef(i, &parms);
		}
	}
}

// The order gives the printed number its meaning: the total is zeroed after the free and before
// the rebuild, so it covers the rebuild alone.
void R_RegenerateWorld_f(const kaCmdArgs &) {
	R_FreeDerivedData();
	tr.staticAllocTotal = 0;
	R_ReCreateWorldReferences();
	common->Printf("Regenerated world, staticAllocCount = %zu.\n", static_cast<size_t>(tr.staticAllocTotal));
}

void kaRenderWorldLocal::RegenerateWorld() { R_RegenerateWorld_f(kaCmdArgs()); }

void R_ListRenderEntityDefs_f(const kaCmdArgs &) {
	kaRenderWorldLocal *world = CommandWorld();
	if (world == nullptr) {
		return;
	}
	int active = 0;
	for (int i = 0; i < world->entityDefs.Num(); i++) {
		const kaRenderEntityLocal *def = world->entityDefs[i];
		if (def == nullptr) {
			// Free slots are listed as well, so the printed numbers remain the real indexes.
			common->Printf("%4i: FREED\n", i);
			continue;
		}
		int interactions = 0;
		for (const kaInteraction *inter = def->firstInteraction; inter != nullptr; inter = inter->entityNext) {
			interactions++;
		}
		common->Printf("%4i: %3i intr %2i refs %s\n", i, interactions, CountRefs(def->entityRefs),
		               def->parms.hModel != nullptr ? def->parms.hModel->Name() : "NULL");
		active++;
	}
	common->Printf("total active: %i\n", active);
}

void R_ListRenderLightDefs_f(const kaCmdArgs &) {
	kaRenderWorldLocal *world = CommandWorld();
	if (world == nullptr) {
		return;
	}
	int active = 0;
	int totalInteractions = 0;
	int totalRefs = 0;
	for (int i = 0; i < world->lightDefs.Num(); i++) {
		const kaRenderLightLocal *light = world->lightDefs[i];
		if (light == nullptr) {
			common->Printf("%4i: FREED\n", i);
			continue;
		}
		int interactions = 0;
		for (const kaInteraction *inter = light->firstInteraction; inter != nullptr; inter = inter->lightNext) {
			interactions++;
		}
		// Kept in a variable because the count is both printed and added to the total.
		const int refs = CountRefs(light->lightRefs);
		common->Printf("%4i: %3i intr %2i refs %s\n", i, interactions, refs,
		               light->activeLightMaterial != nullptr ? light->activeLightMaterial->GetName() : "NULL");
		active++;
		totalInteractions += interactions;
		totalRefs += refs;
	}
	common->Printf("%i lightDefs, %i interactions, %i areaRefs\n", active, totalInteractions, totalRefs);
}

void R_ModulateLights_f(const kaCmdArgs &args) {
	kaRenderWorldLocal *world = CommandWorld();
	if (world == nullptr) {
		return;
	}
	// Argc counts the command name too, so 4 means three factors.
	if (args.Argc() != 4) {
		common->Printf("usage: modulateLights <redFloat> <greenFloat> <blueFloat>\n");
		return;
	}
	float modulate[3];
	for (int i = 0; i < 3; i++) {
		// Text that is no number reads as 0 and blacks out that channel.
		modulate[i] = static_cast<float>(std::atof(args.Argv(i + 1)));
	}
	int count = 0;
	for (int i = 0; i < world->lightDefs.Num(); i++) {
		kaRenderLightLocal *light = world->lightDefs[i];
		if (light != nullptr) {
			count++;
			for (int j = 0; j < 3; j++) {
				// Scales the stored values in place, so repeated calls multiply up: 0.5 given
				// twice leaves a quarter of the original.
				light->parms.materialParms[j] *= modulate[j];
			}
		}
	}
	common->Printf("modulated %i lights\n", count);
}
