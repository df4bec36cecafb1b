// The world structure: areas, portals and the area tree, their lifetime and the area queries.

#include <new>

#include "engine/common/Common.h"
#include "engine/common/Exception.h"
#include "renderer/codecs/ImageToolsAlloc.h"
#include "renderer/models/Model.h"
#include "renderer/models/ModelManager.h"
#include "renderer/world/RenderWorldLocal.h"

namespace {

template <typename T>
T *ClearedArray(int count) {
	T *items = static_cast<T *>(R_ClearedStaticAlloc(sizeof(T) * count));
	for (int i = 0; i < count; i++) {
		new (&items[i]) T();
	}
	return items;
}

void LinkToSelf(areaReference_s &sentinel) {
	sentinel.areaNext = &sentinel;
	sentinel.areaPrev = &sentinel;
}

bool IsEmptyList(const areaReference_s &sentinel) {
	return sentinel.areaNext == &sentinel;
}

} // namespace

kaRenderWorldLocal::kaRenderWorldLocal() {
	entityDefs.SetGrowthStep(16);
	throughWorldOutlineEntities.SetGrowthStep(16);
	lightDefs.SetGrowthStep(16);
	worldModels.SetGrowthStep(16);
}

kaRenderWorldLocal::~kaRenderWorldLocal() {
	// A destructor cannot pass a recoverable error on: report it, drop what still links into the
	// areas and free the rest.
	try {
		FreeWorld();
	} catch (const kaException &error) {
		common->Warning("%s", error.GetError());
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
}

void kaRenderWorldLocal::SetupAreaRefs() {
	connectedAreaStamp = 0;
	for (int i = 0; i < numPortalAreas; i++) {
		portalArea_s &area = portalAreas[i];
		area.areaNum = i;
		area.areaBounds.Clear();
		area.areaLightGrid = LightGrid();
		LinkToSelf(area.entityRefs);
		LinkToSelf(area.lightRefs);
	}
}

void kaRenderWorldLocal::ClearWorld() {
	numPortalAreas = 1;
	portalAreas = ClearedArray<portalArea_s>(1);
	areaScreenRects = ClearedArray<kaScreenRect>(1);
	SetupAreaRefs();

	numAreaNodes = 1;
	areaNodes = ClearedArray<areaNode_t>(1);
	areaNodes[0].plane = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
	areaNodes[0].children[0] = -1;
	areaNodes[0].children[1] = -1;
	areaNodes[0].commonArea = 0;
}

int kaRenderWorldLocal::CommonChildrenArea_r(areaNode_t *node) {
	int nums[2];
	for (int i = 0; i < 2; i++) {
		const int child = node->children[i];
		nums[i] = child > 0 ? CommonChildrenArea_r(&areaNodes[child]) : -1 - child;
	}
	const int a = nums[0];
	const int b = nums[1];
	node->commonArea = a == -1 ? b : (b == -1 || a == b) ? a : -2;
	return node->commonArea;
}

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
	for (int i = 0; i < numPortalAreas; i++) {
		portalArea_s &area = portalAreas[i];
		area.areaLightGrid = LightGrid();
		while (portal_s *side = area.portals) {
			area.portals = side->next;
			delete side->winding;
			R_StaticFree(side);
		}
	}

	R_StaticFree(portalAreas);
	portalAreas = nullptr;
	numPortalAreas = 0;
	R_StaticFree(areaScreenRects);
	areaScreenRects = nullptr;
	R_StaticFree(interAreaPortals);
	interAreaPortals = nullptr;
	numInterAreaPortals = 0;
	R_StaticFree(areaNodes);
	areaNodes = nullptr;
	numAreaNodes = 0;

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
	md5rProcData = nullptr;

	areaRefAllocator.Shutdown();
	areaNumRefAllocator.Shutdown();

	worldName = "<FREED>";
	worldCrc = 0;
	worldFromCache = false;
}

void kaRenderWorldLocal::FreeDefs() {
	generateAllInteractionsCalled = false;
	for (int i = 0; i < lightDefs.Num(); i++) {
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
}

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

areaReference_s *kaRenderWorldLocal::AddEntityRefToArea(kaRenderEntityLocal *def, portalArea_s *area) {
	if (def == nullptr) {
		common->Error("kaRenderWorldLocal::AddEntityRefToArea: NULL def");
	}
	areaReference_s *ref = areaRefAllocator.Alloc();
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

int kaRenderWorldLocal::PointInArea(const kaVec3 &point) const {
	if (areaNodes == nullptr || numAreaNodes <= 0) {
		return -1;
	}
	int nodeNum = 0;
	// A tree is walked at most once per node, so a cycle in a damaged tree cannot spin.
	for (int steps = 0; steps <= numAreaNodes; steps++) {
		const areaNode_t &node = areaNodes[nodeNum];
		const float d = node.plane.Normal() * point + node.plane[3];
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
}

void kaRenderWorldLocal::BoundsInAreas_r(int nodeNum, const kaBounds &bounds, int *areas, int *numAreas,
                                         int maxAreas) const {
	for (int steps = 0; nodeNum >= 0; steps++) {
		if (nodeNum >= numAreaNodes || steps > numAreaNodes) {
			common->Error("kaRenderWorld::BoundsInAreas: bad area tree");
		}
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
		if (nodeNum == 0) {
			return;
		}
	}
	if (*numAreas >= maxAreas) {
		return;
	}
	const int area = -1 - nodeNum;
	for (int i = 0; i < *numAreas; i++) {
		if (areas[i] == area) {
			return;
		}
	}
	areas[(*numAreas)++] = area;
}

int kaRenderWorldLocal::BoundsInAreas(const kaBounds &bounds, int *areas, int maxAreas) const {
	if (areaNodes == nullptr || numAreaNodes <= 0 || areas == nullptr || maxAreas <= 0) {
		return 0;
	}
	int numAreas = 0;
	BoundsInAreas_r(0, bounds, areas, &numAreas, maxAreas);
	return numAreas;
}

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
	desc.portalHandle = side->pair != nullptr ? static_cast<int>(side->pair - interAreaPortals) + 1 : 0;
	return desc;
}

bool kaRenderWorldLocal::HasSkybox(int areaNum) {
	if (areaNum < 0 || areaNum >= numPortalAreas) {
		return false;
	}
	return CheckAreaForPortalSky(areaNum);
}

bool kaRenderWorldLocal::CheckAreaForPortalSky(int areaNum) {
	const areaReference_s &head = portalAreas[areaNum].entityRefs;
	for (const areaReference_s *ref = head.areaNext; ref != &head; ref = ref->areaNext) {
		if (ref->refEntity != nullptr && ref->refEntity->needsPortalSky) {
			return true;
		}
	}
	return false;
}

void R_CheckForEntityDefsUsingModel(kaRenderModel *) {}
