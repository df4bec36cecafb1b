/*
 * Keeps the records that join one entity with one light, from the world's pool and back to it.
 * Each record sits in two doubly linked chains, the entity's and the light's, and usually in a
 * slot of the world's table. AllocAndLink enters it at the heads as not created, MakeEmpty moves
 * it to the tails, FreeSurfaces makes it not created again without moving it, and UnlinkAndFree
 * undoes everything. The chains and the table must agree, so links are changed only through these
 * methods.
 */
#include "renderer/world/interaction/Interaction.h"

#include <new>

#include "engine/common/Common.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/memory/RenderHeap.h"
#include "renderer/system/standins/RenderStandIns.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"

kaInteraction *kaInteraction::AllocAndLink(kaRenderEntityLocal *entity, kaRenderLightLocal *light) {
	if (entity == nullptr || light == nullptr) {
		common->Error("kaInteraction::AllocAndLink: NULL parm");
	}
	kaRenderWorldLocal *world = entity->world;
	if (world == nullptr) {
		common->Error("kaInteraction::AllocAndLink: NULL parm");
	}
	// Stays null when the world has no table or an index lies outside it; the record is then
	// reachable through the two chains alone.
	kaInteraction **slot = nullptr;
	if (world->interactionTable != nullptr && light->index >= 0 && light->index < world->interactionTableHeight &&
	    entity->index >= 0 && entity->index < world->interactionTableWidth) {
		// One row per light: with a width of 100, light 3 and entity 7 share slot 307. A filled
		// slot means the pair already has a record, and a second is refused.
		slot = &world->interactionTable[light->index * world->interactionTableWidth + entity->index];
		if (*slot != nullptr) {
			common->Error("kaInteraction::AllocAndLink: non NULL table entry");
		}
	}
	kaInteraction *inter = world->interactionAllocator.Alloc();
	// Every field is set by hand, so nothing depends on what the pool's record held before.
	inter->numSurfaces = -1;
	inter->surfaces = nullptr;
	inter->entityDef = entity;
	inter->lightDef = light;
	inter->viewStamp = -1;
	inter->buildModel = nullptr;
	inter->deferredViewCount = -1;
	inter->shadowMapDeferredVolumes = false;
	inter->frustumState = 0;
	new (&inter->frustum) kaFrustum();
	inter->frustumAreas = nullptr;
	inter->dynamicModelFrameCount = 0;
	inter->outOfTable = false;

	inter->lightPrev = nullptr;
	inter->lightNext = light->firstInteraction;
	if (light->firstInteraction != nullptr) {
		light->firstInteraction->lightPrev = inter;
	} else {
		light->lastInteraction = inter;
	}
	light->firstInteraction = inter;

	inter->entityPrev = nullptr;
	inter->entityNext = entity->firstInteraction;
	if (entity->firstInteraction != nullptr) {
		entity->firstInteraction->entityPrev = inter;
	} else {
		entity->lastInteraction = inter;
	}
	entity->firstInteraction = inter;

	if (slot != nullptr) {
		*slot = inter;
	}
	return inter;
}

void kaInteraction::FreeSurfaces() {
	if (surfaces != nullptr) {
		for (int i = 0; i < numSurfaces; i++) {
			surfaceInteraction_t &surface = surfaces[i];
			// LIGHT_TRIS_DEFERRED is a marker and not an allocation, so it must never reach the
			// free call.
			if (surface.lightTris != nullptr && surface.lightTris != LIGHT_TRIS_DEFERRED) {
				R_FreeStaticTriSurf(surface.lightTris);
			}
			surface.lightTris = nullptr;
			if (surface.backFaceLightTris != nullptr) {
				R_FreeStaticTriSurf(surface.backFaceLightTris);
				surface.backFaceLightTris = nullptr;
			}
			if (surface.shadowTris != nullptr) {
				R_FreeStaticTriSurf(surface.shadowTris);
				surface.shadowTris = nullptr;
			}
			R_FreeInteractionCullInfo(surface.cullInfo);
		}
		R_StaticFree(surfaces);
		surfaces = nullptr;
	}
	// Reset only after the loop, which needs the old count. On a record that was never built, just
	// these resets happen.
	numSurfaces = -1;
	viewStamp = -1;
	buildModel = nullptr;
	deferredViewCount = -1;
	shadowMapDeferredVolumes = false;
}

// Works from any position: where a neighbour is missing, the owner's head or tail pointer moves
// instead. Call it only while the record is linked. With its links cleared, a second call would
// take it for the sole member and empty both owners' chains.
void kaInteraction::Unlink() {
	if (lightPrev != nullptr) {
		lightPrev->lightNext = lightNext;
	} else if (lightDef != nullptr) {
		lightDef->firstInteraction = lightNext;
	}
	if (lightNext != nullptr) {
		lightNext->lightPrev = lightPrev;
	} else if (lightDef != nullptr) {
		lightDef->lastInteraction = lightPrev;
	}
	if (entityPrev != nullptr) {
		entityPrev->entityNext = entityNext;
	} else if (entityDef != nullptr) {
		entityDef->firstInteraction = entityNext;
	}
	if (entityNext != nullptr) {
		entityNext->entityPrev = entityPrev;
	} else if (entityDef != nullptr) {
		entityDef->lastInteraction = entityPrev;
	}
	lightNext = lightPrev = entityNext = entityPrev = nullptr;
}

void kaInteraction::UnlinkAndFree() {
	kaRenderWorldLocal *world = entityDef != nullptr ? entityDef->world : nullptr;
	// A record marked outOfTable must leave the slot alone, as the slot may already belong to a
	// new light with the same index.
	if (!outOfTable && world != nullptr && world->interactionTable != nullptr && lightDef != nullptr && lightDef->index >= 0 &&
	    lightDef->index < world->interactionTableHeight && entityDef->index >= 0 &&
	    entityDef->index < world->interactionTableWidth) {
		kaInteraction *&slot = world->interactionTable[lightDef->index * world->interactionTableWidth + entityDef->index];
		if (slot != this) {
			common->Error("kaInteraction::UnlinkAndFree: interactionTable wasn't set");
		}
		slot = nullptr;
	}
	Unlink();
	FreeSurfaces();
	if (world != nullptr) {
		// The area references come from the world's own allocator and must go back before the
		// record that holds their list.
		while (frustumAreas != nullptr) {
			areaNumRef_s *next = frustumAreas->next;
			world->areaNumRefAllocator.Free(frustumAreas);
			frustumAreas = next;
		}
		world->interactionAllocator.Free(this);
	}
}

void kaInteraction::MakeEmpty() {
	numSurfaces = 0;
	viewStamp = -1;
	buildModel = nullptr;
	// Neither owner is tested for null. The table slot stays filled, so the pair keeps this
	// record, and no surface array is freed here.
	kaRenderEntityLocal *entity = entityDef;
	kaRenderLightLocal *light = lightDef;
	Unlink();
	// Empty interactions sit behind the created ones, so walks can stop at the first empty one.
	entityPrev = entity->lastInteraction;
	entityNext = nullptr;
	if (entity->lastInteraction != nullptr) {
		entity->lastInteraction->entityNext = this;
	} else {
		entity->firstInteraction = this;
	}
	entity->lastInteraction = this;
	lightPrev = light->lastInteraction;
	lightNext = nullptr;
	if (light->lastInteraction != nullptr) {
		light->lastInteraction->lightNext = this;
	} else {
		light->firstInteraction = this;
	}
	light->lastInteraction = this;
}
