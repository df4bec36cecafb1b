// Entity, light and effect definitions: their handles, the updates that decide what must be
// rebuilt, the deferred release of lights the frame in flight still reads, and the def queue.

#include <cstring>

#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclSkin.h"
#include "platform/Sys.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/materials/Material.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/models/Model.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/RenderEffectLocal.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewEntities.h"

namespace {

// The highest handle accepted, itself included, for entities, lights and effects alike.
const int MAX_DEF_HANDLE = 10000;
// A marker with all bits set, not a real model. UpdateLightDef turns it into null before it is
// stored, so it is never followed.
kaRenderModel *const PRELIGHT_NONE = reinterpret_cast<kaRenderModel *>(~static_cast<uintptr_t>(0));

// Makes handle a valid index by appending empty slots and reporting each as free: handle 5 on a
// list of 3 adds slots 3, 4 and 5. A handle already covered changes nothing.
template <typename T> void GrowToCover(kaList<T *> &list, kaFreeSlotIndex &freeSlots, int handle) {
	while (handle >= list.Num()) {
		freeSlots.Emptied(list, list.Append(nullptr));
	}
}

// Handles are reused lowest first; the index finds that slot without a scan of the list.
template <typename T> int LowestFreeSlot(kaList<T *> &list, kaFreeSlotIndex &freeSlots) {
	const int lowest = freeSlots.Lowest(list);
	if (lowest >= 0) {
		return lowest;
	}
	const int appended = list.Append(nullptr);
	// The slot is still null, so it is reported as free like any other. This function reserves
	// nothing: the caller has to fill the slot before asking again.
	freeSlots.Emptied(list, appended);
	return appended;
}

// The comparison is exact, with no tolerance, so the slightest movement counts as a change.
bool SameVec(const kaVec3 &a, const kaVec3 &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool SameAxis(const kaMat3 &a, const kaMat3 &b) {
	return SameVec(a[0], b[0]) && SameVec(a[1], b[1]) && SameVec(a[2], b[2]);
}

bool SameBounds(const kaBounds &a, const kaBounds &b) { return SameVec(a[0], b[0]) && SameVec(a[1], b[1]); }

bool PlayingDemo() { return r_renderDemoPlaybackWorld != nullptr; }

// Yields null without a decl manager, which UpdateLightDef then compares and stores like any other
// material.
const kaMaterial *DefaultLightMaterial(bool pointLight) {
	if (declManager == nullptr) {
		return nullptr;
	}
	return declManager->FindMaterial(pointLight ? "lights/defaultPointLight" : "lights/defaultProjectedLight");
}

} // namespace

// Condenses a pose into one number, so that UpdateEntityDef can tell whether a joint array was
// refilled behind an unchanged pointer. The order of the joints matters. No joints gives the start
// value.
uint64_t R_HashJointMatrices(int numJoints, const kaJointMat *joints) {
	uint64_t hash = 0xcbf29ce484222325ull;
	if (joints == nullptr || numJoints <= 0) {
		return hash;
	}
	// 48 bytes a joint are six 8-byte words, so the loop below leaves no tail: two joints are 96
	// bytes and 12 rounds. The cast comes first so that the product is computed in size_t.
	const size_t bytes = static_cast<size_t>(numJoints) * 48;
	const unsigned char *data = reinterpret_cast<const unsigned char *>(joints);
	for (size_t i = 0; i + 8 <= bytes; i += 8) {
		uint64_t word;
		// Copying the word out avoids reading the matrices through a pointer of another type or
		// alignment.
		std::memcpy(&word, data + i, 8);
		hash ^= word;
		hash *= 0x100000001b3ull;
	}
	return hash;
}

// Lets the entity's owner fill in its parms and passes on whether it changed them. The def must
// have an updateCallback, which is called without a test here. The view is null when none is being
// built.
bool R_IssueEntityDefCallback(kaRenderEntityLocal *def) {
	const bool checkBounds = r_checkBounds.GetBool();
	// A copy, because the callback may change the def before the check below compares old with
	// new.
	const kaBounds oldBounds = def->referenceBounds;
	def->callbackActive = false;
	tr.frameCounters[FC_ENTITY_CALLBACKS]++;
	const renderView_s *view = tr.viewDef != nullptr ? &tr.viewDef->request : nullptr;
	const bool changed = def->parms.updateCallback(&def->parms, view);
	// An entity may be defined without a model as long as it has a callback; this is the point by
	// which the callback must have supplied one.
	if (def->parms.hModel == nullptr) {
		common->Error("R_IssueEntityDefCallback: dynamic entity callback didn't set model");
	}
	if (checkBounds) {
		const kaBounds &now = def->referenceBounds;
		// Growth up to one unit is let pass: with an old minimum of 0, a new one of -0.5 is silent
		// and -2 is reported. Shrinking is never reported.
		if (oldBounds[0].x > now[0].x + 1.0f || oldBounds[0].y > now[0].y + 1.0f || oldBounds[0].z > now[0].z + 1.0f ||
		    oldBounds[1].x < now[1].x - 1.0f || oldBounds[1].y < now[1].y - 1.0f || oldBounds[1].z < now[1].z - 1.0f) {
			common->Printf("entity %i callback extended reference bounds\n", def->index);
		}
	}
	return changed;
}

int kaRenderWorldLocal::AddEntityDef(const renderEntity_s *re) {
	const int entityHandle = LowestFreeSlot(entityDefs, entityFreeSlots);
	// Entity handles are columns of the table, so one at or past the width would land in the next
	// light's row.
	if (interactionTable != nullptr && entityDefs.Num() > interactionTableWidth) {
		ResizeInteractionTable();
	}
	UpdateEntityDef(entityHandle, re);
	return entityHandle;
}

// Creates or changes the entity at a handle. For an existing def it first looks for ways to do
// less, from returning at once to keeping just the posed instance; what remains drops derived
// data, copies the description and links the entity into the world again.
void kaRenderWorldLocal::UpdateEntityDef(int entityHandle, const renderEntity_s *re) {
	if (r_skipUpdates.GetBool()) {
		return;
	}
	tr.frameCounters[FC_ENTITY_UPDATES]++;
	if (re->hModel == nullptr && re->updateCallback == nullptr) {
		common->Error("kaRenderWorld::UpdateEntityDef: NULL hModel");
	}
	// The unsigned cast folds two tests into one: -1 becomes a huge number and fails as well.
	if (static_cast<unsigned>(entityHandle) > static_cast<unsigned>(MAX_DEF_HANDLE)) {
		common->Error("kaRenderWorld::UpdateEntityDef: index = %i", entityHandle);
	}
	// Callers may name a handle past the end of the list, so the slots up to it are made here.
	GrowToCover(entityDefs, entityFreeSlots, entityHandle);
	if (interactionTable != nullptr && entityDefs.Num() > interactionTableWidth) {
		ResizeInteractionTable();
	}
	// Done before the early returns below, so the tracking sees the flags of an update that is
	// otherwise skipped.
	TrackThroughWorldOutlineEntity(entityHandle, re->visFlags);

	kaRenderEntityLocal *def = entityDefs[entityHandle];
	if (def == nullptr) {
		def = new kaRenderEntityLocal;
		def->world = this;
		def->index = entityHandle;
		entityDefs[entityHandle] = def;
	} else {
		bool keepDynamic = false;
		// alwaysUpdate turns off each of the shortcuts, the reuse of the instance included.
		bool tryShortcuts = !re->alwaysUpdate;
		if (tryShortcuts) {
			// Unchanged: the whole description, padding included, as the caller left it.
			if (re->jointMats == nullptr && re->callbackParm == nullptr && def->dynamicModel == nullptr &&
			    std::memcmp(re, &def->parms, sizeof(*re)) == 0) {
				// Joints or a callback parameter rule this exit out, since an equal pointer says
				// nothing about what it points at.
				return;
			}
			// Moved by its own callback: the references still hold, only the instance goes.
			if (re->updateCallback != nullptr && SameAxis(re->axis, def->parms.axis) &&
			    SameVec(re->origin, def->parms.origin) && SameBounds(re->callbackBounds, def->referenceBounds) &&
			    re->hModel == def->parms.hModel) {
				// Returning here skips R_CreateEntityRefs, which is sound only because axis,
				// origin, bounds and model were all found equal.
				R_ClearEntityDefDynamicModel(def);
				std::memcpy(static_cast<void *>(&def->parms), re, sizeof(*re));
				return;
			}
		}
		bool differentModel = false;
		// The second chance: an entity that already has an instance may keep it if everything that
		// shaped the instance is the same. Position is not part of that test, so a moved entity in
		// the same pose qualifies.
		if (tryShortcuts && r_useRepeatedStateReuse.GetBool() && !PlayingDemo() && def->dynamicModel != nullptr &&
		    re->hModel != nullptr) {
			if (re->hModel != def->parms.hModel) {
				differentModel = true;
			} else if (re->hModel->IsDynamicModel() == 1 && re->updateCallback == nullptr &&
			           def->parms.updateCallback == nullptr && re->callbackParm == def->parms.callbackParm &&
			           re->overrideMaterial == def->parms.overrideMaterial && re->skin == def->parms.skin &&
			           re->referenceMaterial == def->parms.referenceMaterial &&
			           re->hiddenSurfaceMask == def->parms.hiddenSurfaceMask &&
			           re->shadowLodMode == def->parms.shadowLodMode && re->skinScale == def->parms.skinScale &&
			           re->lodOverride == def->parms.lodOverride && re->jointCount == def->parms.jointCount &&
			           re->jointMats == def->parms.jointMats &&
			           std::memcmp(re->materialParms, def->parms.materialParms, sizeof(re->materialParms)) == 0) {
				// The joint pointers are already known to be equal, but the array may have been
				// refilled in place. Only the hash stored with the def can show that, and without
				// a valid one the pose counts as changed.
				bool poseMatches = true;
				if (re->jointMats != nullptr) {
					poseMatches = def->jointHashValid &&
					              R_HashJointMatrices(re->jointCount, re->jointMats) == def->jointHash;
				}
				if (poseMatches) {
					tr.frameCounters[FC_SNAPSHOTS_REUSED]++;
					// Here even the position is unchanged, so nothing needs rebuilding. A demo
					// stream blocks this exit, so while one exists the update goes on to the steps
					// below.
					if (re->callbackParm == nullptr && DemoStream() == nullptr &&
					    std::memcmp(re, &def->parms, sizeof(*re)) == 0) {
						tr.frameCounters[FC_UPDATES_ELIDED]++;
						// The def still counts as modified this frame, although none of its data
						// was touched.
						def->lastModifiedFrameNum = tr.frameCount;
						return;
					}
					// Something outside the pose differs, such as the origin: the references are
					// made anew and the instance survives.
					keepDynamic = true;
				}
			}
		}
		if (differentModel || re->hModel != def->parms.hModel) {
			// Data derived from the old model cannot serve a new one, so no keep flag is set. With
			// the same model the last flag carries the decision about the instance.
			R_FreeEntityDefDerivedData(def, false, false, false);
		} else {
			R_FreeEntityDefDerivedData(def, true, true, keepDynamic);
		}
	}

	// The raw copy takes the padding bytes along, which a member-wise assignment need not do; the
	// memcmp tests above compare them on the next update.
	std::memcpy(static_cast<void *>(&def->parms), re, sizeof(*re));
	// The matrix follows from the parms just copied, so it has to come after them.
	R_AxisToModelMatrix(def->parms.axis, def->parms.origin, def->modelMatrix);
	def->lastModifiedFrameNum = tr.frameCount;
	// The demo's reader must drop the old def before the changed one is written again.
	if (def->archived && DemoStream() != nullptr) {
		WriteFreeEntity(entityHandle);
	}
	// Marks the def as not yet in the demo, since what was written before no longer describes it.
	def->archived = false;
	// With deferred callbacks switched off the callback runs now, ahead of the references, so that
	// those are made from what it set.
	if (!r_useEntityCallbacks.GetBool() && def->parms.updateCallback != nullptr) {
		R_IssueEntityDefCallback(def);
	}
	R_CreateEntityRefs(def);
}

void kaRenderWorldLocal::FreeEntityDef(int entityHandle) {
	if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
		common->Printf("kaRenderWorld::FreeEntityDef: handle %i > %i\n", entityHandle, entityDefs.Num());
		return;
	}
	kaRenderEntityLocal *def = entityDefs[entityHandle];
	if (def == nullptr) {
		common->Printf("kaRenderWorld::FreeEntityDef: handle %i is NULL\n", entityHandle);
		return;
	}
	// Zero flags take the entity out of the outline tracking before its handle can be given to
	// another.
	TrackThroughWorldOutlineEntity(entityHandle, 0);
	R_InvalidateDrawSurfAreaMemoForEntity(def);
	// Derived data goes while the def is still whole and still in its slot; the def itself is
	// deleted last.
	R_FreeEntityDefDerivedData(def, false, false, false);
	if (def->archived && DemoStream() != nullptr) {
		WriteFreeEntity(entityHandle);
	}
	def->archived = false;
	FreeDemoGuiSurfaces(entityHandle);
	if (DemoStream() != nullptr) {
		ResetDemoJointHistory(entityHandle);
	}
	// The pointers are cleared and the interfaces left alone: the def does not own them.
	for (kaUserInterface *&gui : def->parms.guis) {
		gui = nullptr;
	}
	delete def->remoteViewCopy;
	def->remoteViewCopy = nullptr;
	// No draw-surface area memo exists yet to forget the entity in.
	entityDefs[entityHandle] = nullptr;
	// The slot is null by now and goes back to the index, so the next AddEntityDef may return this
	// same handle.
	entityFreeSlots.Emptied(entityDefs, entityHandle);
	delete def;
}

// Searches from the newest op backwards, so the latest word on a handle wins. Entities and lights
// number their handles separately: an op for light 5 must not answer for entity 5, hence the test
// of the type.
const pendingDefOp_t *kaRenderWorldLocal::FindPendingDefOp(int handle, bool isLight) const {
	for (int i = pendingDefOps.Num() - 1; i >= 0; i--) {
		const pendingDefOp_t &op = pendingDefOps[i];
		if (op.handle != handle) {
			continue;
		}
		const bool lightOp = op.type == PDO_UPDATE_LIGHT || op.type == PDO_FREE_LIGHT;
		const bool entityOp = op.type == PDO_UPDATE_ENTITY || op.type == PDO_FREE_ENTITY;
		if (isLight ? lightOp : entityOp) {
			return &op;
		}
	}
	return nullptr;
}

// Answers with the state the caller last asked for, even if it is still queued: the queued
// description if there is one, null if a free is pending. The pointer leads into the def or the
// queue, so it should not be kept across later updates.
const renderEntity_s *kaRenderWorldLocal::GetRenderEntity(int entityHandle) const {
	if (entityHandle < 0 || entityHandle >= entityDefs.Num()) {
		common->Printf("kaRenderWorld::GetRenderEntity: invalid handle %i [0, %i]\n", entityHandle, entityDefs.Num());
		return nullptr;
	}
	const kaRenderEntityLocal *def = entityDefs[entityHandle];
	if (def != nullptr) {
		const pendingDefOp_t *op = FindPendingDefOp(entityHandle, false);
		if (op == nullptr) {
			return &def->parms;
		}
		if (op->type == PDO_UPDATE_ENTITY) {
			return &op->entity;
		}
	}
	common->Printf("kaRenderWorld::GetRenderEntity: handle %i is NULL\n", entityHandle);
	return nullptr;
}

int kaRenderWorldLocal::AddLightDef(const renderLight_s *rlight) {
	const int lightHandle = LowestFreeSlot(lightDefs, lightFreeSlots);
	// Lights are the table's rows, so their count is held against the height.
	if (interactionTable != nullptr && lightDefs.Num() > interactionTableHeight) {
		ResizeInteractionTable();
	}
	UpdateLightDef(lightHandle, rlight);
	return lightHandle;
}

// Creates or changes a light along one of three paths: queued for later if this frame's views
// already use it, stored without rebuilding if neither shape nor appearance changed, or derived
// afresh and linked in again.
void kaRenderWorldLocal::UpdateLightDef(int lightHandle, const renderLight_s *rlight) {
	// Static, so the warning appears once per run and not once per light or frame.
	static bool skipWarned = false;
	if (r_skipUpdates.GetBool()) {
		if (!skipWarned) {
			skipWarned = true;
			common->Warning("UpdateLightDef skipped due to r_skipUpdates=1");
		}
		return;
	}
	tr.frameCounters[FC_LIGHT_UPDATES]++;
	// A private copy, because the marker below is replaced and the caller's description is const.
	renderLight_s copy = *rlight;
	if (copy.prelightShadowModel == PRELIGHT_NONE) {
		copy.prelightShadowModel = nullptr;
	}
	if (static_cast<unsigned>(lightHandle) > static_cast<unsigned>(MAX_DEF_HANDLE)) {
		common->Error("kaRenderWorld::UpdateLightDef: index = %i", lightHandle);
	}
	GrowToCover(lightDefs, lightFreeSlots, lightHandle);
	if (interactionTable != nullptr && lightDefs.Num() > interactionTableHeight) {
		ResizeInteractionTable();
	}

	// Stays true for a new light, which has nothing to keep.
	bool rebuild = true;
	kaRenderLightLocal *light = lightDefs[lightHandle];
	if (light != nullptr && tr.viewDef != nullptr && light->lastViewFrame == tr.frameCount) {
		// Changed while a view is being built (an effect's light, serviced by the view's effect
		// pass): the frame's views hold the light's derived data for the back end, so the change
		// waits for the frame's end, one queued update per light, the last one winning.
		pendingDefOp_t *queued = PendingLightUpdate(light);
		if (queued == nullptr) {
			pendingDefOp_t &op = pendingDefOps.Alloc();
			// The whole record is reset, so nothing from an earlier op in the same storage
			// remains. A stale winding pointer would be deleted when the queue is applied.
			op = pendingDefOp_t();
			op.type = PDO_UPDATE_LIGHT;
			op.handle = lightHandle;
			// An index and not a pointer, because the list may move its entries as it grows.
			light->pendingUpdateOp = pendingDefOps.Num() - 1;
			queued = &op;
		}
		queued->light = copy;
		// light->parms keeps the old values until the queue is applied; GetRenderLight already
		// reports the new ones.
		return;
	}
	if (light == nullptr) {
		light = new kaRenderLightLocal;
		light->world = this;
		light->index = lightHandle;
		lightDefs[lightHandle] = light;
	} else {
		const renderLight_s &p = light->parms;
		const bool geometryChanged =
		    !SameAxis(copy.axis, p.axis) || !SameVec(copy.origin, p.origin) ||
		    !SameVec(copy.lightRadius, p.lightRadius) || !SameVec(copy.lightCenter, p.lightCenter) ||
		    !SameVec(copy.projTarget, p.projTarget) || !SameVec(copy.projRight, p.projRight) ||
		    !SameVec(copy.projUp, p.projUp) || !SameVec(copy.projStart, p.projStart) ||
		    !SameVec(copy.projEnd, p.projEnd) || copy.isPointLight != p.isPointLight ||
		    copy.isParallel != p.isParallel;
		// A light without a material runs the default one of its kind.
		const kaMaterial *wanted =
		    copy.lightMaterial != nullptr ? copy.lightMaterial : DefaultLightMaterial(copy.isPointLight);
		// The material is compared with the one in use, not with the one last requested. A light
		// without a material that is now given the default of its kind by name therefore does not
		// count as changed.
		const bool appearanceChanged =
		    copy.noShadows != p.noShadows || copy.noInteractionShadows != p.noInteractionShadows ||
		    wanted != light->activeLightMaterial ||
		    copy.prelightShadowModel != p.prelightShadowModel;
		if (geometryChanged) {
			light->lightHasMoved = true;
			// Both kinds of change set lightHasMoved, but only a change of shape or place stamps
			// the frame.
			light->lastMovedFrame = tr.frameCount;
		} else if (appearanceChanged) {
			light->lightHasMoved = true;
		} else {
			// Other fields are merely stored: the derived data, references and interactions stay.
			rebuild = false;
		}
		if (rebuild) {
			// The old derived data is released before the parms it was built from are overwritten.
			R_FreeLightDefDerivedData(light);
		}
	}

	light->parms = copy;
	light->lastModifiedFrameNum = tr.frameCount;
	if (light->archived && DemoStream() != nullptr) {
		WriteFreeLight(lightHandle);
	}
	light->archived = false;
	// The flag is not cleared here, so once a light has moved, later updates drop their prelight
	// model too.
	if (light->lightHasMoved) {
		// Precomputed shadows no longer fit a light that moved.
		light->parms.prelightShadowModel = nullptr;
	}
	if (rebuild) {
		// Derivation keeps a material already chosen; a light that dropped its own takes the default.
		light->activeLightMaterial = nullptr;
		// Derivation goes first: the references and fog portals that follow are worked out from
		// its results.
		R_DeriveLightData(light);
		R_CreateLightRefs(light);
		R_CreateLightDefFogPortals(light);
	}
}

void kaRenderWorldLocal::FreeLightDef(int lightHandle) {
	if (lightHandle < 0 || lightHandle >= lightDefs.Num()) {
		common->Printf("kaRenderWorld::FreeLightDef: invalid handle %i [0, %i]\n", lightHandle, lightDefs.Num());
		return;
	}
	kaRenderLightLocal *light = lightDefs[lightHandle];
	if (light == nullptr) {
		common->Printf("kaRenderWorld::FreeLightDef: handle %i is NULL\n", lightHandle);
		return;
	}
	if (light->archived && DemoStream() != nullptr) {
		WriteFreeLight(lightHandle);
	}
	light->archived = false;
	// A change queued for the frame's end goes with the light, or it would bring the light back.
	if (pendingDefOp_t *queued = PendingLightUpdate(light)) {
		// The op is voided, not removed, since removing it would shift the indices that other
		// lights hold in pendingUpdateOp. ApplyPendingDefOps passes over a negative handle.
		queued->handle = -1;
	}
	light->pendingUpdateOp = -1;
	// The same test as in UpdateLightDef: equal frame numbers mean a view of this frame has used
	// the light.
	if (light->lastViewFrame == tr.frameCount) {
		// The back end of the frame in flight may still read it: it goes at the frame's end. Its
		// interactions stay linked for that frame but leave the table, whose slots the next light
		// given this handle owns.
		deferredLightDefs.Append(light);
		for (kaInteraction *inter = light->firstInteraction; inter != nullptr; inter = inter->lightNext) {
			if (!inter->outOfTable && interactionTable != nullptr && light->index >= 0 &&
			    light->index < interactionTableHeight && inter->entityDef != nullptr && inter->entityDef->index >= 0 &&
			    inter->entityDef->index < interactionTableWidth) {
				// One row per light, one column per entity: light 2 and entity 7 at a width of 150
				// share slot 307.
				kaInteraction *&slot = interactionTable[light->index * interactionTableWidth + inter->entityDef->index];
				// Only its own entry is cleared; a slot that holds another interaction is left as
				// it is.
				if (slot == inter) {
					slot = nullptr;
				}
			}
			// Records that this interaction no longer has a slot, whether or not it had one
			// before.
			inter->outOfTable = true;
		}
	} else {
		R_FreeLightDefDerivedData(light);
		delete light;
	}
	// The handle is free for reuse at once, even while the old light waits in deferredLightDefs.
	lightDefs[lightHandle] = nullptr;
	lightFreeSlots.Emptied(lightDefs, lightHandle);
}

// Looks through the queue as GetRenderEntity does, so a light updated in the middle of a view
// reads back with its new values.
const renderLight_s *kaRenderWorldLocal::GetRenderLight(int lightHandle) const {
	if (lightHandle < 0 || lightHandle >= lightDefs.Num()) {
		common->Printf("kaRenderWorld::GetRenderLight: handle %i > %i\n", lightHandle, lightDefs.Num());
		return nullptr;
	}
	const kaRenderLightLocal *light = lightDefs[lightHandle];
	if (light != nullptr) {
		const pendingDefOp_t *op = FindPendingDefOp(lightHandle, true);
		if (op == nullptr) {
			return &light->parms;
		}
		if (op->type == PDO_UPDATE_LIGHT) {
			return &op->light;
		}
	}
	common->Printf("kaRenderWorld::GetRenderLight: handle %i is NULL\n", lightHandle);
	return nullptr;
}

// Deletes what was held back for the frame in flight, so it must not run until the back end has
// finished with that frame. Lights still carry their derived data and release it first; the
// entities and models are deleted directly.
void kaRenderWorldLocal::FreeDeferredLightDefs() {
	numFreeDeferredLightDefs++;
	for (int i = 0; i < deferredLightDefs.Num(); i++) {
		R_FreeLightDefDerivedData(deferredLightDefs[i]);
		delete deferredLightDefs[i];
	}
	deferredLightDefs.Clear();
	for (int i = 0; i < deferredEntityDefs.Num(); i++) {
		delete deferredEntityDefs[i];
	}
	deferredEntityDefs.Clear();
	for (int i = 0; i < deferredModels.Num(); i++) {
		delete deferredModels[i];
	}
	deferredModels.Clear();
}

pendingDefOp_t *kaRenderWorldLocal::PendingLightUpdate(const kaRenderLightLocal *light) {
	const int at = light->pendingUpdateOp;
	// The stored index is a hint and is checked in full: the queue may have been emptied since, or
	// the op voided by a handle of -1. Without the last two tests another op could be taken for
	// this light's.
	if (at < 0 || at >= pendingDefOps.Num() || pendingDefOps[at].type != PDO_UPDATE_LIGHT ||
	    pendingDefOps[at].handle != light->index) {
		return nullptr;
	}
	return &pendingDefOps[at];
}

// Replays the queue in order. It must not run while a view is being built in the frame that used
// the lights: UpdateLightDef would then queue the same change again and the loop would go on
// meeting it.
void kaRenderWorldLocal::ApplyPendingDefOps() {
	for (int i = 0; i < pendingDefOps.Num(); i++) {
		pendingDefOp_t &op = pendingDefOps[i];
		// Without this test UpdateLightDef would find an empty slot and create a new light there.
		if ((op.type == PDO_UPDATE_LIGHT || op.type == PDO_FREE_LIGHT) &&
		    (op.handle < 0 || op.handle >= lightDefs.Num() || lightDefs[op.handle] == nullptr)) {
			// The light went after its change was queued.
			delete op.winding;
			op.winding = nullptr;
			continue;
		}
		if (op.type == PDO_UPDATE_LIGHT) {
			// The op is being used up, so the light lets go of it before the update runs.
			lightDefs[op.handle]->pendingUpdateOp = -1;
		}
		switch (op.type) {
		case PDO_UPDATE_ENTITY:
			UpdateEntityDef(op.handle, &op.entity);
			break;
		case PDO_FREE_ENTITY:
			FreeEntityDef(op.handle);
			break;
		case PDO_UPDATE_LIGHT:
			UpdateLightDef(op.handle, &op.light);
			break;
		case PDO_FREE_LIGHT:
			FreeLightDef(op.handle);
			break;
		case PDO_PROJECT_DECAL_ONTO_WORLD:
			// A decal op without a winding has nothing to project and is dropped.
			if (op.winding != nullptr) {
				ProjectDecalOntoWorld(*op.winding, op.projectionOrigin, op.parallel, op.fadeDepth, op.material,
				                      op.startTime);
			}
			break;
		case PDO_PROJECT_DECAL:
			if (op.winding != nullptr) {
				ProjectDecal(op.handle, *op.winding, op.projectionOrigin, op.parallel, op.fadeDepth, op.material,
				             op.startTime);
			}
			break;
		case PDO_PROJECT_OVERLAY:
			ProjectOverlay(op.handle, op.localTextureAxis, op.material);
			break;
		case PDO_REMOVE_DECALS:
			RemoveDecals(op.handle);
			break;
		}
		// The queue owns the winding. It is freed after the projection has read it, and cleared so
		// that it cannot be freed twice.
		delete op.winding;
		op.winding = nullptr;
	}
	pendingDefOps.SetNum(0);
}

// Effects run in seconds; the world's times are milliseconds.
static float EffectSeconds(int time) { return static_cast<float>(time) * 0.001f; }

// Returns a handle only for an effect that is still running. One that fails to start, or is over
// after its first service, is freed again and gives -1.
int kaRenderWorldLocal::AddEffectDef(const renderEffect_s *reffect, int time) {
	const int effectHandle = LowestFreeSlot(effectDefs, effectFreeSlots);
	if (UpdateEffectDef(effectHandle, reffect, time)) {
		FreeEffectDef(effectHandle);
		return -1;
	}
	return effectHandle;
}

// Returns true when the effect is finished or could not start. The def stays in its slot even
// then; freeing it is the caller's part, as AddEffectDef does.
bool kaRenderWorldLocal::UpdateEffectDef(int effectHandle, const renderEffect_s *reffect, int time) {
	if (static_cast<unsigned>(effectHandle) > static_cast<unsigned>(MAX_DEF_HANDLE)) {
		common->Error("kaRenderWorld::UpdateEffectDef: index = %i", effectHandle);
	}
	GrowToCover(effectDefs, effectFreeSlots, effectHandle);
	moRenderEffectLocal *def = effectDefs[effectHandle];
	bool isNew = false;
	if (def == nullptr) {
		def = new moRenderEffectLocal;
		def->expired = true;
		def->restarted = false;
		def->world = this;
		def->index = effectHandle;
		def->effectBounds.Clear();
		def->lastServicedFrame = -1;
		effectDefs[effectHandle] = def;
		isNew = true;
	}
	// Read before the parms are overwritten, since a changed decl is what forces a restart of a
	// running effect.
	const kaDeclBase *oldDecl = def->parms.effectDecl;
	def->parms = *reffect;
	def->startTime = time;
	def->lastModifiedFrame = tr.frameCount;
	def->archived = false;

	bool restart = def->effect == nullptr;
	if (isNew || oldDecl != def->parms.effectDecl) {
		if (def->effect != nullptr) {
			// The old effect goes back to the manager before another one is started on the same
			// def.
			vuz->FreeEffect(def);
			def->effect = nullptr;
		}
		restart = true;
	}
	if (restart) {
		def->lastServicedFrame = -1;
		// One millisecond before the start, so at time 5000 this holds 4999.
		def->restartTime = time - 1;
		def->restarted = true;
		def->spawnFrame = tr.frameCount;
		def->expired = false;
		def->effectBounds.Clear();
		// A failed start marks the def as expired and ends the update before any service.
		if (!vuz->PlayEffect(def, EffectSeconds(time))) {
			def->expired = true;
			return true;
		}
	}
	// The last service time is the effects manager's to set: it tells an update from a frame.
	def->lastServicedFrame = tr.frameCount;
	// True means the effect has run out, and its model is released below. On false the expired
	// flag decides, which the manager may have changed through def.
	if (!vuz->ServiceEffect(def, EffectSeconds(time), EffectSeconds(time))) {
		return def->expired;
	}
	delete def->effectModel;
	def->effectModel = nullptr;
	def->effectModelParm = 0;
	def->expired = true;
	return true;
}

// Ends the effect without freeing the def, so the handle stays valid until FreeEffectDef. A bad or
// empty handle is ignored.
void kaRenderWorldLocal::StopEffectDef(int effectHandle) {
	if (effectHandle < 0 || effectHandle >= effectDefs.Num() || effectDefs[effectHandle] == nullptr) {
		return;
	}
	if (DemoStream() != nullptr) {
		WriteStopEffect(effectHandle);
		// Cleared so that the def counts as unwritten after its stop has been recorded.
		effectDefs[effectHandle]->archived = false;
	}
	vuz->StopEffect(effectDefs[effectHandle]);
}

void kaRenderWorldLocal::FreeEffectDef(int effectHandle) {
	if (effectHandle < 0 || effectHandle >= effectDefs.Num() || effectDefs[effectHandle] == nullptr) {
		return;
	}
	moRenderEffectLocal *def = effectDefs[effectHandle];
	if (def->archived && DemoStream() != nullptr) {
		WriteFreeEffect(effectHandle);
	}
	delete def->effectModel;
	def->effectModel = nullptr;
	// The manager needs a live def to release the effect, so this comes before the delete.
	vuz->FreeEffect(def);
	effectDefs[effectHandle] = nullptr;
	effectFreeSlots.Emptied(effectDefs, effectHandle);
	delete def;
}

// Gives null for an empty slot as well as for a handle out of range, and prints nothing.
const moRenderEffect *kaRenderWorldLocal::GetEffectDef(int effectHandle) const {
	if (effectHandle < 0 || effectHandle >= effectDefs.Num()) {
		return nullptr;
	}
	return effectDefs[effectHandle];
}

bool kaRenderWorldLocal::EffectDefHasSound(const renderEffect_s *reffect) { return vuz->CheckDefForSound(reffect); }

void kaRenderWorldLocal::DeleteEffectModel(kaRenderModel *model) { delete model; }

// The table is dropped, not enlarged. Users test it for null and go without it until
// GenerateAllInteractions builds another.
void kaRenderWorldLocal::ResizeInteractionTable() {
	common->Printf("kaRenderWorldLocal::ResizeInteractionTable: overflowed interactionTableWidth, dumping\n");
	R_StaticFree(interactionTable);
	interactionTable = nullptr;
}

void kaRenderWorldLocal::GenerateAllInteractions() {
	if (!glConfig.isInitialized) {
		return;
	}
	const int start = Sys_Milliseconds();
	// Down while the work runs and up again at the end, so the flag tells whether a whole pass has
	// completed.
	generateAllInteractionsCalled = false;
	// With no current view, UpdateLightDef applies changes at once instead of queueing them.
	tr.viewDef = nullptr;
	tr.staticAllocTotal = 0;
	// Interactions are made as lights meet entities in a view; none are made ahead here yet.
	const int end = Sys_Milliseconds();
	common->Printf("kaRenderWorld::GenerateAllInteractions, msec = %i, staticAllocCount = %zu.\n", end - start,
	               static_cast<size_t>(tr.staticAllocTotal));
	if (r_useInteractionTable.GetBool()) {
		R_StaticFree(interactionTable);
		// 100 spare columns and rows let defs be added before the table is outgrown: 250 entities
		// give a width of 350, and a 351st slot in the list causes it to be dropped.
		interactionTableWidth = entityDefs.Num() + 100;
		interactionTableHeight = lightDefs.Num() + 100;
		// The first factor is widened so that the product is not computed in int.
		const size_t size = static_cast<size_t>(interactionTableWidth) * interactionTableHeight * sizeof(kaInteraction *);
		// Cleared memory matters, because a null slot means that light and entity have no
		// interaction recorded.
		interactionTable = static_cast<kaInteraction **>(R_ClearedStaticAlloc(size));
		int count = 0;
		for (int i = 0; i < lightDefs.Num(); i++) {
			const kaRenderLightLocal *light = lightDefs[i];
			if (light == nullptr) {
				continue;
			}
			for (kaInteraction *inter = light->firstInteraction; inter != nullptr; inter = inter->lightNext) {
				// Walking the lights' lists reaches each linked interaction once; the row and
				// column come from the two defs it joins.
				interactionTable[light->index * interactionTableWidth + inter->entityDef->index] = inter;
				count++;
			}
		}
		common->Printf("interactionTable size: %i bytes\n", static_cast<int>(size));
		common->Printf("%i interaction take %zu bytes\n", count, count * sizeof(kaInteraction));
	}
	generateAllInteractionsCalled = true;
}

void R_FreeEntityInteractions(kaRenderEntityLocal *def) {
	// UnlinkAndFree has to take the head off this list, which moves firstInteraction on and ends
	// the loop. The next pointer is never read from a freed interaction.
	while (def->firstInteraction != nullptr) {
		def->firstInteraction->UnlinkAndFree();
	}
}

void R_FreeLightInteractions(kaRenderLightLocal *light) {
	while (light->firstInteraction != nullptr) {
		light->firstInteraction->UnlinkAndFree();
	}
}

void kaRenderWorldLocal::FreeInteractions() {
	numFreeInteractions++;
	// Going through the entities is enough, because an interaction hangs on both its entity and
	// its light and UnlinkAndFree detaches it.
	for (int i = 0; i < entityDefs.Num(); i++) {
		if (entityDefs[i] != nullptr) {
			R_FreeEntityInteractions(entityDefs[i]);
		}
	}
}

// Replaces *material and returns true if an override applies. The view's override wins over the
// one named by the cvar. *material must not be null.
bool R_GlobalShaderOverride(const kaMaterial **material) {
	// A material with neither stages nor a gui draws nothing, and an override must not make it
	// visible.
	if ((*material)->GetNumStages() == 0 && !(*material)->HasGui()) {
		return false;
	}
	if (tr.primaryRenderView.overrideMaterial != nullptr) {
		*material = tr.primaryRenderView.overrideMaterial;
		return true;
	}
	if (r_materialOverride.GetString()[0] != '\0') {
		*material = declManager->FindMaterial(r_materialOverride.GetString());
		return true;
	}
	return false;
}

// Settles which material a surface is drawn with. An entity's override comes before its skin, so
// the skin is not consulted when both are set. Null can come back and has to be handled by the
// caller.
const kaMaterial *R_RemapShaderBySkin(const kaMaterial *material, const kaDeclSkin *skin,
                                      const kaMaterial *overrideMaterial) {
	if (material == nullptr) {
		return nullptr;
	}
	if (material->GetNumStages() == 0 && !material->HasGui()) {
		return material;
	}
	if (overrideMaterial != nullptr) {
		// A deforming material gives null under an override, not the override itself.
		return material->Deform() != DFRM_NONE ? nullptr : overrideMaterial;
	}
	return skin != nullptr ? skin->RemapShaderBySkin(material) : material;
}
