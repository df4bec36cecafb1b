// The world structure: areas, portals and the area tree, their lifetime and the area queries.

#include <new>
#include <vector>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "renderer/draw/debug/DebugStore.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewEntities.h"

namespace {

// Zeroed bytes alone are not objects, so each item is constructed in place to get its initial
// member values.
template <typename T>
T *ClearedArray(int count) {
	T *items = static_cast<T *>(R_ClearedStaticAlloc(sizeof(T) * count));
	for (int i = 0; i < count; i++) {
		new (&items[i]) T();
	}
	return items;
}

// Area lists are circular around a sentinel inside the area: one that points at itself is empty,
// and linking or unlinking never meets a null neighbour.
void LinkToSelf(areaReference_s &sentinel) {
	sentinel.areaNext = &sentinel;
	sentinel.areaPrev = &sentinel;
}

bool IsEmptyList(const areaReference_s &sentinel) {
	return sentinel.areaNext == &sentinel;
}

} // namespace

kaRenderWorldLocal::kaRenderWorldLocal() {
	worldModels.SetGrowthStep(16);
	entityDefs.SetGrowthStep(16);
	throughWorldOutlineEntities.SetGrowthStep(16);
	lightDefs.SetGrowthStep(16);
	deferredLightDefs.SetGrowthStep(16);
	deferredEntityDefs.SetGrowthStep(16);
	pendingDefOps.SetGrowthStep(16);
	deferredModels.SetGrowthStep(16);
	effectDefs.SetGrowthStep(16);
	demoGuiSurfaces.SetGrowthStep(16);
	demoGuiChecksums.SetGrowthStep(16);
	demoJointHistory.SetGrowthStep(16);
	demoJointBytes.SetGrowthStep(16);
	demoJointWords.SetGrowthStep(16);
}

kaRenderWorldLocal::~kaRenderWorldLocal() {
	R_ClearDrawSurfAreaMemo();
	// The debug store may hold geometry of this world.
	RB_ClearDebugLines(0);
	RB_ClearDebugPolygons(0);
	RB_ClearDebugText(0);
	// A destructor cannot pass a recoverable error on: report it, drop what still links into the
	// areas and free the rest.
	try {
		FreeWorld();
	} catch (const kaException &error) {
		common->Warning("%s", error.GetError());
		// Clearing the owners' list heads keeps the second FreeWorld from unlinking these
		// references again, and the emptied sentinels let it pass the check that throws on
		// leftovers. The references themselves go when areaRefAllocator shuts down.
		for (int i = 0; i < numPortalAreas; i++) {
			for (areaReference_s *sentinel : {&portalAreas[i].entityRefs, &portalAreas[i].lightRefs}) {
				for (areaReference_s *ref = sentinel->areaNext; ref != sentinel; ref = ref->areaNext) {
					if (ref->refEntity != nullptr) {
						ref->refEntity->entityRefs = nullptr;
					}
					if (ref->refLight != nullptr) {
						ref->refLight->lightRefs = nullptr;
					}
				}
				LinkToSelf(*sentinel);
			}
		}
		try {
			FreeWorld();
		} catch (const kaException &again) {
			common->Warning("%s", again.GetError());
		}
	}
	// Queued operations own their windings.
	for (int i = 0; i < pendingDefOps.Num(); i++) {
		delete pendingDefOps[i].winding;
	}
	pendingDefOps.Clear();
	FreeDemoGuiSurfaces(-1);
	ResetDemoJointHistory(-1);
	for (int i = 0; i < deferredEntityDefs.Num(); i++) {
		delete deferredEntityDefs[i];
	}
	deferredEntityDefs.Clear();
	for (int i = 0; i < deferredModels.Num(); i++) {
		delete deferredModels[i];
	}
	deferredModels.Clear();
	areaRefAllocator.Shutdown();
	interactionAllocator.Shutdown();
	areaNumRefAllocator.Shutdown();
}

// Needs numPortalAreas and portalAreas in place. Zeroed sentinels would not do: IsEmptyList takes
// a null areaNext for a list with entries. Relinking drops whatever a list held without freeing
// it, so run this only on areas without references.
void kaRenderWorldLocal::SetupAreaRefs() {
	connectedAreaStamp = 0;
	for (int i = 0; i < numPortalAreas; i++) {
		portalArea_s &area = portalAreas[i];
		area.areaNum = i;
		area.areaBounds.Clear();
		area.areaLightGrid.Clear();
		LinkToSelf(area.entityRefs);
		LinkToSelf(area.lightRefs);
		area.referenceStamp = 0;
	}
}

// Builds the smallest structure the queries accept: one area and one node. The array pointers are
// overwritten, not freed, so an earlier structure has to be gone first.
void kaRenderWorldLocal::ClearWorld() {
	numPortalAreas = 1;
	portalAreas = ClearedArray<portalArea_s>(1);
	areaScreenRects = ClearedArray<kaScreenRect>(1);
	screenRectsClearedFor = nullptr;
	SetupAreaRefs();

	numAreaNodes = 1;
	areaNodes = ClearedArray<areaNode_t>(1);
	// With a zero normal and a distance of 1, PointInArea gets d = 1 for a finite point, takes
	// children[0] = -1 and answers area 0.
	areaNodes[0].plane = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
	areaNodes[0].children[0] = -1;
	areaNodes[0].children[1] = -1;
	areaNodes[0].commonArea = 0;
}

// Stores in each visited node the one area found below it, -1 when there is none or -2 when there
// are several, and returns the value of the start node. A parent is worked out after its children
// because it reads their commonArea.
int kaRenderWorldLocal::CommonChildrenArea_r(areaNode_t *node) {
	// Walked with a stack of its own: a tree as deep as it has nodes must not exhaust the call
	// stack. The compiled world may share subtrees, so each node is worked out once, which keeps
	// the walk linear; a damaged graph that points back up is an error, not a walk for ever.
	enum : unsigned char { UNSEEN, ON_STACK, DONE };
	std::vector<unsigned char> state(static_cast<size_t>(numAreaNodes), UNSEEN);
	std::vector<areaNode_t *> stack;
	auto childArea = [this](int child) { return child > 0 ? areaNodes[child].commonArea : -1 - child; };
	stack.push_back(node);
	state[static_cast<size_t>(node - areaNodes)] = ON_STACK;
	while (!stack.empty()) {
		areaNode_t *top = stack.back();
		bool ready = true;
		// Only one child is pushed at a time, so ON_STACK marks exactly the path from the start
		// node. If both went on together, a first child that also points at the second would be
		// taken for a cycle.
		for (int c = 0; c < 2 && ready; c++) {
			const int child = top->children[c];
			if (child <= 0) {
				continue;
			}
			if (child >= numAreaNodes || state[static_cast<size_t>(child)] == ON_STACK) {
				common->Error("kaRenderWorldLocal::CommonChildrenArea_r: bad area tree");
			}
			if (state[static_cast<size_t>(child)] == UNSEEN) {
				state[static_cast<size_t>(child)] = ON_STACK;
				stack.push_back(&areaNodes[child]);
				ready = false;
			}
		}
		if (!ready) {
			continue;
		}
		const int a = childArea(top->children[0]);
		const int b = childArea(top->children[1]);
		// Children -3 and 0 give a = 2 and b = -1, so the result is 2; children -1 and -2 give
		// areas 0 and 1, so it is -2. A -2 from below carries upwards.
		top->commonArea = a == -1 ? b : (b == -1 || a == b) ? a : -2;
		state[static_cast<size_t>(top - areaNodes)] = DONE;
		stack.pop_back();
	}
	return node->commonArea;
}

// The definitions go first, as the check after them expects empty area lists. The allocators shut
// down only once that check has shown that no area still links into their storage.
void kaRenderWorldLocal::FreeWorld() {
	FreeDefs();

	// Every area is checked before anything goes, so the error leaves the world whole.
	for (int i = 0; i < numPortalAreas; i++) {
		if (!IsEmptyList(portalAreas[i].lightRefs)) {
			common->Error("FreeWorld: unexpected remaining lightRefs");
		}
		if (!IsEmptyList(portalAreas[i].entityRefs)) {
			common->Error("FreeWorld: unexpected remaining entityRefs");
		}
	}
	FreeWorldStructure();

	// A model the manager no longer holds went with the manager's shutdown; one loaded while there
	// was no manager is the world's own.
	for (int i = 0; i < worldModels.Num(); i++) {
		kaRenderModel *model = worldModels[i];
		if (renderModelManager != nullptr && renderModelManager->ContainsModel(model)) {
			renderModelManager->RemoveModel(model);
			delete model;
		} else if (worldOwnsModels) {
			delete model;
		}
	}
	worldModels.Clear();
	worldOwnsModels = false;
	R_RenderWorld_ClearMD5RProcData(this);

	areaRefAllocator.Shutdown();
	interactionAllocator.Shutdown();
	areaNumRefAllocator.Shutdown();

	worldName = "<FREED>";
	worldCrc = 0;
	worldFromCache = false;
}

void kaRenderWorldLocal::FreeWorldStructure() {
	FreePortalAreas();
	R_StaticFree(areaNodes);
	areaNodes = nullptr;
	numAreaNodes = 0;
	// The flow's bounds warn once for each world, not once for the world object.
	flowDepthWarned = false;
	flowStepsWarned = false;
}

void kaRenderWorldLocal::FreeDefs() {
	R_ClearDrawSurfAreaMemo();
	FreeDemoGuiSurfaces(-1);
	ResetDemoJointHistory(-1);
	generateAllInteractionsCalled = false;
	R_StaticFree(interactionTable);
	interactionTable = nullptr;

	for (int i = 0; i < lightDefs.Num(); i++) {
		// Slots are nulled, not removed, so the other indices keep their meaning. A definition
		// that belongs to another world is left alone.
		if (lightDefs[i] != nullptr && lightDefs[i]->world == this) {
			FreeLightDef(i);
			lightDefs[i] = nullptr;
		}
	}
	for (int i = 0; i < entityDefs.Num(); i++) {
		if (entityDefs[i] != nullptr && entityDefs[i]->world == this) {
			FreeEntityDef(i);
			entityDefs[i] = nullptr;
		}
	}
	throughWorldOutlineEntities.Clear();
	FreeDeferredLightDefs();

	for (int i = 0; i < effectDefs.Num(); i++) {
		if (effectDefs[i] != nullptr && effectDefs[i]->world == this) {
			FreeEffectDef(i);
			effectDefs[i] = nullptr;
		}
	}
}

// Keeps the handle listed while the bit of value 2 is set: visFlags 3 lists it, 1 drops it.
// Repeating a call changes nothing, since the index is looked up first.
void kaRenderWorldLocal::TrackThroughWorldOutlineEntity(int entityHandle, int visFlags) {
	const int index = throughWorldOutlineEntities.FindIndex(entityHandle);
	if ((visFlags & 2) != 0) {
		if (index < 0) {
			throughWorldOutlineEntities.Append(entityHandle);
		}
	} else if (index >= 0) {
		throughWorldOutlineEntities.RemoveIndex(index);
	}
}

// One reference sits in two lists: the entity's ownerNext chain, where it goes to the front, and
// the area's circular list. No earlier reference is looked for, so a second call with the same
// pair adds a second one.
areaReference_s *kaRenderWorldLocal::AddEntityRefToArea(kaRenderEntityLocal *def, portalArea_s *area) {
	if (def == nullptr) {
		common->Error("kaRenderWorldLocal::AddEntityRefToArea: NULL def");
	}
	areaReference_s *ref = areaRefAllocator.Alloc();
	tr.frameCounters[FC_ENTITY_REFERENCES]++;
	ref->refEntity = def;
	ref->refLight = nullptr;
	ref->refArea = area;
	ref->ownerNext = def->entityRefs;
	def->entityRefs = ref;
	// Appended, so the area lists its entities in insertion order.
	ref->areaNext = &area->entityRefs;
	ref->areaPrev = area->entityRefs.areaPrev;
	ref->areaNext->areaPrev = ref;
	ref->areaPrev->areaNext = ref;
	return ref;
}

// Follows the owner's chain and takes each reference out of its area through its two neighbours,
// without searching the area's list. The next pointer is read first because ref is gone after
// Free.
void kaRenderWorldLocal::FreeEntityRefs(kaRenderEntityLocal *def) {
	areaReference_s *next = nullptr;
	for (areaReference_s *ref = def->entityRefs; ref != nullptr; ref = next) {
		next = ref->ownerNext;
		ref->areaNext->areaPrev = ref->areaPrev;
		ref->areaPrev->areaNext = ref->areaNext;
		areaRefAllocator.Free(ref);
	}
	def->entityRefs = nullptr;
}

void kaRenderWorldLocal::FreeLightRefs(kaRenderLightLocal *def) {
	areaReference_s *next = nullptr;
	for (areaReference_s *ref = def->lightRefs; ref != nullptr; ref = next) {
		next = ref->ownerNext;
		ref->areaNext->areaPrev = ref->areaPrev;
		ref->areaPrev->areaNext = ref->areaNext;
		areaRefAllocator.Free(ref);
	}
	def->lightRefs = nullptr;
}

// Descends from node 0 to a leaf. The answer is -1 where there is no area: either no tree is
// loaded or the walk meets a child of 0.
int kaRenderWorldLocal::PointInArea(const kaVec3 &point) const {
	if (areaNodes == nullptr || numAreaNodes <= 0) {
		return -1;
	}
	int nodeNum = 0;
	// A tree is walked at most once per node, so a cycle in a damaged tree cannot spin.
	for (int steps = 0; steps <= numAreaNodes; steps++) {
		const areaNode_t &node = areaNodes[nodeNum];
		const float d = node.plane.Normal() * point + node.plane[3];
		// A point exactly on the plane goes to children[1]. A child of -5 means area 4.
		const int child = node.children[d > 0.0f ? 0 : 1];
		if (child == 0) {
			return -1;
		}
		if (child < 0) {
			const int area = -1 - child;
			if (area >= numPortalAreas) {
				common->Error("kaRenderWorld::PointInArea: area out of range");
			}
			return area;
		}
		if (child >= numAreaNodes) {
			common->Error("kaRenderWorld::PointInArea: node out of range");
		}
		nodeNum = child;
	}
	common->Error("kaRenderWorld::PointInArea: node loop");
	return -1;
}

// Follows children[0] in the loop and recurses only into children[1] when the bounds straddle the
// plane, so areas on the back side are listed first. A negative nodeNum skips the loop and is
// added as an area.
void kaRenderWorldLocal::BoundsInAreas_r(int nodeNum, const kaBounds &bounds, int *areas, int *numAreas,
                                         int maxAreas) const {
	for (int steps = 0; nodeNum >= 0; steps++) {
		if (nodeNum >= numAreaNodes || steps > numAreaNodes) {
			common->Error("kaRenderWorld::BoundsInAreas: bad area tree");
		}
		// Subtrees may be shared: one already walked for these bounds has given all its areas, so
		// walking it again would add none and only make the walk exponential in the tree's depth.
		if (boundsWalkMarks[static_cast<size_t>(nodeNum)] == boundsWalkGeneration) {
			return;
		}
		boundsWalkMarks[static_cast<size_t>(nodeNum)] = boundsWalkGeneration;
		const areaNode_t &node = areaNodes[nodeNum];
		const int side = bounds.PlaneSide(node.plane, 0.1f);
		if (side == PLANESIDE_FRONT) {
			nodeNum = node.children[0];
		} else if (side == PLANESIDE_BACK) {
			nodeNum = node.children[1];
		} else {
			if (node.children[1] != 0) {
				BoundsInAreas_r(node.children[1], bounds, areas, numAreas, maxAreas);
				if (*numAreas >= maxAreas) {
					return;
				}
			}
			nodeNum = node.children[0];
		}
		// Tested here and not in the loop condition, because the first call starts at node 0,
		// where 0 means the root and not an empty child.
		if (nodeNum == 0) {
			return;
		}
	}
	if (*numAreas >= maxAreas) {
		return;
	}
	const int area = -1 - nodeNum;
	// Separate leaves can name the same area, which the node marks do not catch.
	for (int i = 0; i < *numAreas; i++) {
		if (areas[i] == area) {
			return;
		}
	}
	areas[(*numAreas)++] = area;
}

// Returns how many areas were written; a result equal to maxAreas may mean that more were touched.
// The marks and their generation belong to the world, so calls on one world must not overlap,
// although the method is const.
int kaRenderWorldLocal::BoundsInAreas(const kaBounds &bounds, int *areas, int maxAreas) const {
	if (areaNodes == nullptr || numAreaNodes <= 0 || areas == nullptr || maxAreas <= 0) {
		return 0;
	}
	// Raising the generation voids the old marks without clearing them. When it wraps to 0, old
	// marks could match again, so they are cleared and it restarts at 1, which leaves 0 for nodes
	// not yet walked. A changed node count resets them too.
	if (boundsWalkMarks.size() != static_cast<size_t>(numAreaNodes) || ++boundsWalkGeneration == 0) {
		boundsWalkMarks.assign(static_cast<size_t>(numAreaNodes), 0);
		boundsWalkGeneration = 1;
	}
	int numAreas = 0;
	BoundsInAreas_r(0, bounds, areas, &numAreas, maxAreas);
	return numAreas;
}

// Counts the same list GetPortal steps through, so a valid portalNum runs from 0 to this count
// less one.
int kaRenderWorldLocal::NumPortalsInArea(int areaNum) {
	if (areaNum < 0 || areaNum >= numPortalAreas) {
		common->Error("kaRenderWorld::NumPortalsInArea: bad areanum %i", areaNum);
	}
	int count = 0;
	for (const portal_s *side = portalAreas[areaNum].portals; side != nullptr; side = side->next) {
		count++;
	}
	return count;
}

areaPortalDesc_t kaRenderWorldLocal::GetPortal(int areaNum, int portalNum) {
	if (areaNum < 0 || areaNum >= numPortalAreas) {
		common->Error("kaRenderWorld::GetPortal: areaNum out of range");
	}
	const portal_s *side = portalNum >= 0 ? portalAreas[areaNum].portals : nullptr;
	for (int i = 0; side != nullptr && i < portalNum; i++) {
		side = side->next;
	}
	if (side == nullptr) {
		common->Error("kaRenderWorld::GetPortal: portalNum > numPortals");
	}
	areaPortalDesc_t desc;
	desc.areas[0] = areaNum;
	desc.areas[1] = side->toArea;
	desc.winding = side->winding;
	desc.blockingBits = side->pair != nullptr ? side->pair->portalState : 0;
	// Handles start at 1: index 2 in interAreaPortals gives 3, and 0 is left for a side without a
	// pair.
	desc.portalHandle = side->pair != nullptr ? static_cast<int>(side->pair - interAreaPortals) + 1 : 0;
	return desc;
}

// An area out of range answers false here, where NumPortalsInArea and GetPortal raise an error.
bool kaRenderWorldLocal::HasSkybox(int areaNum) {
	if (areaNum < 0 || areaNum >= numPortalAreas) {
		return false;
	}
	return CheckAreaForPortalSky(areaNum);
}

// Does not check areaNum, so the caller must, as HasSkybox does. The walk stops at the first
// entity that needs the sky.
bool kaRenderWorldLocal::CheckAreaForPortalSky(int areaNum) {
	const areaReference_s &head = portalAreas[areaNum].entityRefs;
	for (const areaReference_s *ref = head.areaNext; ref != &head; ref = ref->areaNext) {
		if (ref->refEntity != nullptr && ref->refEntity->needsPortalSky) {
			return true;
		}
	}
	return false;
}

