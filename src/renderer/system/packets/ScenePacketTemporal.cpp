/*
 * Classifies how draws and surfaces move between frames and carries entity transforms from one
 * frame to the next. ComputeMotion stamps a packet with a class, a history kind and flag bits,
 * which BuildTemporalViewMotionPolicy later reads for one view and gathers into class masks and at
 * most two screen rectangles. Transforms pass through two list-and-hash pairs held per thread:
 * lookup reads the current pair, commit fills the other and swaps them, so both must run on the
 * same thread. The surface queries judge a draw surface directly, without a packet.
 */
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/system/packets/ScenePacketThread.h"

#include <algorithm>
#include <cstring>

#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

namespace {

// The sort test is an exact float comparison, and a single matching stage marks the whole
// material. The material must not be null.
bool MaterialScreenDependent(const kaMaterial *material) {
	if (material->HasSubview() || material->GetSort() == -4.0f) {
		return true;
	}
	for (int i = 0; i < material->GetNumStages(); i++) {
		if (material->GetStage(i)->texture.dynamic == 7) {
			return true;
		}
	}
	return false;
}

// Folds the entity and both halves of the view identity into 32 bits, so different pairs can share
// a key and users must still compare the full fields. Lookup and commit must hash alike or entries
// are not found.
uint32_t HistoryKey(int entityIndex, uint64_t viewIdentity) {
	return (static_cast<uint32_t>(entityIndex) * 0x9E3779B9u) ^ static_cast<uint32_t>(viewIdentity >> 32) ^
	       static_cast<uint32_t>(viewIdentity);
}

} // namespace

// The tests form a priority chain where the first match wins: an in-world GUI surface with a
// screen-dependent material gets class 5, not 6. Flag value 1 mirrors whether the instance has a
// previous transform; values 2 and 8 are the ones the view policy reads as a reason to react.
void kaScenePacketFrame::ComputeMotion(drawPacket_s &packet) const {
	const drawSurf_s *surface = packet.surface;
	const kaMaterial *material = surface != nullptr ? surface->surfMaterial : nullptr;
	const bool prev = packet.instance != nullptr && packet.instance->hasPreviousTransform;
	const uint32_t p = prev ? 1u : 0u;
	uint32_t motionClass;
	uint32_t kind;
	uint32_t flags;
	const bool screenDependent = packet.material != nullptr
	                                 ? (packet.material->hasRemoteRenderStage || packet.material->materialClass == RMC_SUBVIEW)
	                                 : (material != nullptr && MaterialScreenDependent(material));
	const int surfaceFlags = surface != nullptr ? surface->surfFlags : 0;
	if (screenDependent) {
		motionClass = 5;
		kind = 5;
		flags = 14 | p;
	} else if (surfaceFlags & drawSurf_s::DSF_IN_WORLD_GUI) {
		motionClass = 6;
		kind = prev ? 2 : 1;
		flags = 6 | p;
	} else if (packet.space != nullptr && packet.space->depthHackInView) {
		motionClass = 7;
		kind = prev ? 2 : 1;
		flags = 22 | p;
	} else if (surfaceFlags & drawSurf_s::DSF_EFFECT) {
		motionClass = 3;
		kind = 1;
		flags = 6 | p;
	} else if (packet.geometry != nullptr && packet.geometry->deformState != 0) {
		// Here history depends on the surface's previous positions. With them flag 2 stays off, so
		// an opaque draw of an owned class does not react; without them kind 1 makes it react.
		motionClass = 4;
		const bool previousPositions = surface->previousPositions != nullptr;
		kind = previousPositions ? 4 : 1;
		flags = (previousPositions ? 4 : 6) | p;
	} else if (packet.geometry != nullptr && packet.geometry->skinningMode != 0) {
		motionClass = 2;
		kind = 1;
		flags = 6 | p;
	} else if (packet.instance != nullptr && packet.instance->entityIndex >= 0 && packet.space->def != nullptr) {
		motionClass = 1;
		kind = prev ? 2 : 1;
		flags = 4 | p;
		// The class stays 1 even when this is 0; the policy builder then makes the draw reactive
		// whether or not the class is owned.
		packet.rigidMotionEligible = R_ScenePackets_TemporalRigidMotionEligible(surface) ? 1 : 0;
	} else {
		motionClass = 0;
		kind = 1;
		flags = 4 | p;
	}
	// Applied after the chain, whatever class was chosen: an opaque class 1 draw with a previous
	// transform has flags 5, a non-opaque one 7.
	if (material != nullptr && material->Coverage() != COVERAGE_OPAQUE) {
		flags |= 2;
	}
	packet.motionClass = motionClass;
	packet.historyKind = kind;
	packet.temporalFlags = flags;
}

// Passes only opaque surfaces with plain, undeformed triangles on an entity without a dynamic
// model or update callback, so the model matrix alone can account for their movement.
bool R_ScenePackets_TemporalRigidMotionEligible(const drawSurf_s *surface) {
	if (surface == nullptr || surface->triangles == nullptr || surface->surfMaterial == nullptr || surface->entity == nullptr ||
	    surface->entity->def == nullptr) {
		return false;
	}
	const kaMaterial *material = surface->surfMaterial;
	if (!material->IsDrawn() || material->GetNumAmbientStages() <= 0 || material->IsPortalSky() ||
	    material->SuppressInSubview() || material->Coverage() != COVERAGE_OPAQUE || material->GetSort() >= 100.0f) {
		return false;
	}
	const srfTriangles_s *tri = surface->triangles;
	if (tri->indexes == nullptr || tri->packedMeshRef != nullptr || tri->deformedCopy) {
		return false;
	}
	const viewEntity_s *space = surface->entity;
	if (space->depthHackInView || space->modelDepthHack != 0.0f) {
		return false;
	}
	const kaRenderEntityLocal *entity = space->def;
	return entity->index >= 0 && entity->parms.updateCallback == nullptr && entity->parms.hModel != nullptr && !entity->modelIsDynamic &&
	       entity->dynamicModel == nullptr;
}

// Returns 0 for no motion of its own, 1 when the entity's transform suffices, 2 when previous
// positions exist and 3 when neither can be used. Order matters: a translucent entity surface with
// previous positions returns 3, because coverage is tested first.
int R_ScenePackets_TemporalSurfaceMotion(const drawSurf_s *surface) {
	if (surface == nullptr || surface->triangles == nullptr || surface->surfMaterial == nullptr || surface->entity == nullptr) {
		return 0;
	}
	const kaMaterial *material = surface->surfMaterial;
	if (!material->IsDrawn() || material->IsPortalSky() || surface->triangles->indexes == nullptr ||
	    (surface->surfFlags & drawSurf_s::DSF_NO_MOTION)) {
		return 0;
	}
	if ((surface->surfFlags & (drawSurf_s::DSF_EFFECT | drawSurf_s::DSF_IN_WORLD_GUI)) || material->GetSort() >= 100.0f ||
	    MaterialScreenDependent(material)) {
		return 3;
	}
	const kaRenderEntityLocal *entity = surface->entity->def;
	if (entity == nullptr || (entity->parms.hModel != nullptr && entity->modelIsStaticWorld)) {
		return 0;
	}
	if (entity->index < 0 || surface->entity->modelDepthHack != 0.0f || material->Coverage() == COVERAGE_TRANSLUCENT ||
	    surface->triangles->packedMeshRef != nullptr) {
		return 3;
	}
	if (surface->previousPositions != nullptr) {
		return 2;
	}
	if (surface->triangles->deformedCopy || entity->parms.updateCallback != nullptr) {
		return 3;
	}
	if (!entity->modelIsDynamic && entity->dynamicModel == nullptr) {
		return 1;
	}
	return 3;
}

float R_ScenePackets_TemporalSurfaceReactiveStrength(const drawSurf_s *surface) {
	if (surface == nullptr || surface->surfMaterial == nullptr || surface->surfMaterial->GetSort() >= 100.0f ||
	    MaterialScreenDependent(surface->surfMaterial)) {
		return 1.0f;
	}
	if (surface->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) {
		return 0.5f;
	}
	return std::clamp(r_temporalAAReactiveEffects.GetFloat(), 0.0f, 1.0f);
}

void R_ScenePackets_LookupInstanceHistory(scenePacketInstanceRecord_s &record) {
	// The current matrix stands in as the previous one, so a record without usable history
	// describes no movement.
	std::memcpy(record.previousModelMatrix, record.modelMatrix, sizeof(record.modelMatrix));
	record.hasPreviousTransform = 0;
	record.historyAge = 0;
	if (record.viewIdentity == 0 || record.entityIndex < 0) {
		return;
	}
	scenePacketThreadState_s &thread = rg_scenePacketThread;
	const kaList<scenePacketTemporalInstanceHistory_s> &history = *thread.rg_scenePacketTemporalInstanceHistory;
	const kaHashIndex &index = *thread.rg_scenePacketTemporalHistoryLookup;
	const int key = static_cast<int>(HistoryKey(record.entityIndex, record.viewIdentity));
	for (int i = index.FirstInBucket(key); i != -1; i = index.NextInChain(i)) {
		if (i >= history.Num()) {
			continue;
		}
		const scenePacketTemporalInstanceHistory_s &entry = history[i];
		if (entry.viewIdentity != record.viewIdentity || entry.entityIndex != record.entityIndex ||
		    entry.historyGeneration != record.historyGeneration) {
			continue;
		}
		// An entry from frame 100 serves frames 101 and 102 but not 103. Age 0 is refused too, as
		// that matrix belongs to the current frame.
		const int age = tr.frameCount - entry.frame;
		if (age == 1 || age == 2) {
			std::memcpy(record.previousModelMatrix, entry.modelMatrix, sizeof(entry.modelMatrix));
			record.historyAge = age;
			record.hasPreviousTransform = 1;
		}
		// A stale match also ends the search, because commit keeps at most one entry per view and
		// entity.
		return;
	}
}

// Replaces the history rather than adding to it, so an entity without a qualifying record this
// frame has no entry afterwards. The swap comes after the new pair is complete.
void R_ScenePackets_CommitInstanceHistory(const kaScenePacketFrame &frame) {
	scenePacketThreadState_s &thread = rg_scenePacketThread;
	kaList<scenePacketTemporalInstanceHistory_s> &next = *thread.rg_scenePacketTemporalNextInstanceHistory;
	kaHashIndex &nextIndex = *thread.rg_scenePacketTemporalNextHistoryLookup;
	next.SetNum(0);
	nextIndex.Clear();
	for (int i = 0; i < frame.NumInstanceRecords(); i++) {
		const scenePacketInstanceRecord_s &record = frame.InstanceRecord(i);
		if (!record.valid || record.entityIndex < 0 || record.viewIdentity == 0 || record.noHistory) {
			continue;
		}
		const int key = static_cast<int>(HistoryKey(record.entityIndex, record.viewIdentity));
		bool seen = false;
		for (int j = nextIndex.FirstInBucket(key); j != -1 && !seen; j = nextIndex.NextInChain(j)) {
			// The generation is not compared, so the first record of a view and entity wins even
			// if a later one has another generation.
			seen = j < next.Num() && next[j].viewIdentity == record.viewIdentity && next[j].entityIndex == record.entityIndex;
		}
		if (seen) {
			continue;
		}
		scenePacketTemporalInstanceHistory_s entry;
		entry.viewIdentity = record.viewIdentity;
		entry.historyGeneration = record.historyGeneration;
		entry.frame = tr.frameCount;
		entry.entityIndex = record.entityIndex;
		std::memcpy(entry.modelMatrix, record.modelMatrix, sizeof(entry.modelMatrix));
		nextIndex.Link(key, next.Append(entry));
	}
	std::swap(thread.rg_scenePacketTemporalInstanceHistory, thread.rg_scenePacketTemporalNextInstanceHistory);
	std::swap(thread.rg_scenePacketTemporalHistoryLookup, thread.rg_scenePacketTemporalNextHistoryLookup);
	thread.rg_scenePacketTemporalNextInstanceHistory->SetNum(0);
	thread.rg_scenePacketTemporalNextHistoryLookup->Clear();
}

// Keeps at most two rectangles in view coordinates from 0 to 1. One that touches a stored region
// is absorbed, a separate one takes a free slot, and a third forces a merge, so the covered area
// never shrinks.
void TemporalHistoryCore_AddReactiveRegion(temporalViewMotionPolicy_s &policy, uint32_t classMask, float x0, float y0,
                                           float x1, float y1) {
	x0 = std::clamp(x0, 0.0f, 1.0f);
	y0 = std::clamp(y0, 0.0f, 1.0f);
	x1 = std::clamp(x1, 0.0f, 1.0f);
	y1 = std::clamp(y1, 0.0f, 1.0f);
	// The negated comparisons also catch NaN. An empty rectangle becomes the whole view: x from
	// 1.2 to 1.5 clamps to 1 and 1, and so covers everything.
	if (!(x1 > x0) || !(y1 > y0)) {
		x0 = y0 = 0.0f;
		x1 = y1 = 1.0f;
	}
	auto &r = policy.regions;
	auto touches = [](const auto &a, float bx0, float by0, float bx1, float by1) {
		return a.x0 <= bx1 && bx0 <= a.x1 && a.y0 <= by1 && by0 <= a.y1;
	};
	auto grow = [](auto &a, float bx0, float by0, float bx1, float by1, uint32_t mask) {
		a.x0 = std::min(a.x0, bx0);
		a.y0 = std::min(a.y0, by0);
		a.x1 = std::max(a.x1, bx1);
		a.y1 = std::max(a.y1, by1);
		a.classMask |= mask;
	};
	for (int i = 0; i < policy.regionCount; i++) {
		if (touches(r[i], x0, y0, x1, y1)) {
			grow(r[i], x0, y0, x1, y1, classMask);
			// Growth may have closed the gap between the two regions, so they are tested again and
			// folded into slot 0.
			if (policy.regionCount == 2 && touches(r[0], r[1].x0, r[1].y0, r[1].x1, r[1].y1)) {
				grow(r[0], r[1].x0, r[1].y0, r[1].x1, r[1].y1, r[1].classMask);
				policy.regionCount = 1;
				policy.regionsMerged = 1;
			}
			return;
		}
	}
	if (policy.regionCount < 2) {
		r[policy.regionCount++] = {x0, y0, x1, y1, classMask};
		return;
	}
	// The cost is the area a joined box adds beyond its two parts. With stored squares 0 to 0.1
	// and 0.9 to 1 and a new one 0.2 to 0.3, joining the first costs 0.09 - 0.02 = 0.07, the
	// second 0.62 and the stored pair 0.98, so the new square joins the first.
	auto area = [](float ax0, float ay0, float ax1, float ay1) { return (ax1 - ax0) * (ay1 - ay0); };
	auto mergeCost = [&](float ax0, float ay0, float ax1, float ay1, float bx0, float by0, float bx1, float by1) {
		return area(std::min(ax0, bx0), std::min(ay0, by0), std::max(ax1, bx1), std::max(ay1, by1)) -
		       area(ax0, ay0, ax1, ay1) - area(bx0, by0, bx1, by1);
	};
	const float cost0 = mergeCost(r[0].x0, r[0].y0, r[0].x1, r[0].y1, x0, y0, x1, y1);
	const float cost1 = mergeCost(r[1].x0, r[1].y0, r[1].x1, r[1].y1, x0, y0, x1, y1);
	const float costOld = mergeCost(r[0].x0, r[0].y0, r[0].x1, r[0].y1, r[1].x0, r[1].y0, r[1].x1, r[1].y1);
	const int withNew = cost1 < cost0 ? 1 : 0;
	const float bestNew = withNew == 1 ? cost1 : cost0;
	if (bestNew < costOld) {
		grow(r[withNew], x0, y0, x1, y1, classMask);
	} else {
		grow(r[0], r[1].x0, r[1].y0, r[1].x1, r[1].y1, r[1].classMask);
		r[1] = {x0, y0, x1, y1, classMask};
	}
	policy.regionsMerged = 1;
}

// A null view, an empty viewport or a view with no scene returns false and leaves the policy
// zeroed.
bool kaScenePacketFrame::BuildTemporalViewMotionPolicy(const viewDef_s *view, uint32_t ownedClassMask,
                                                       temporalViewMotionPolicy_s &policy, bool presenceOnly) const {
	std::memset(&policy, 0, sizeof(policy));
	if (view == nullptr) {
		return false;
	}
	// Viewport edges are inclusive, so 0 to 1919 is 1920 wide. The scissor's far edges are too,
	// hence the + 1 when they are scaled below.
	const int width = view->viewportRect.right - view->viewportRect.left + 1;
	const int height = view->viewportRect.top - view->viewportRect.bottom + 1;
	if (width <= 0 || height <= 0) {
		return false;
	}
	bool matched = false;
	for (int s = 0; s < stats.scenes; s++) {
		const scenePacket_s &scene = scenes[s];
		if (scene.view != view) {
			continue;
		}
		matched = true;
		for (int d = scene.firstDrawPacket; d < scene.firstDrawPacket + scene.drawPacketCount && d < stats.draws; d++) {
			const drawPacket_s &packet = draws[d];
			const bool counted = (packet.passCategory >= RPC_ARB2_INTERACTION && packet.passCategory <= RPC_FOG_BLEND) ||
			                     packet.passCategory == RPC_GUI;
			if (!counted || !packet.hasGeometry) {
				continue;
			}
			const uint32_t c = packet.motionClass;
			const uint32_t b = c < 32 ? 1u << c : 0u;
			if (presenceOnly) {
				if (c <= 7) {
					policy.presentClassMask |= b;
				}
				continue;
			}
			const bool flagged = (packet.temporalFlags & (2 | 8)) != 0;
			bool reactive = false;
			if (c == 1 && !packet.rigidMotionEligible) {
				policy.presentClassMask |= 2;
				reactive = true;
			} else if (c > 7) {
				continue;
			} else {
				policy.presentClassMask |= b;
				// An owned class with history reacts only when flag 2 or 8 is set; without history
				// it always reacts. Class 0 is the exception and follows the flags whether owned
				// or not.
				if (ownedClassMask & b) {
					if (packet.historyKind == 2 || packet.historyKind == 3 || packet.historyKind == 4) {
						policy.historyClassMask |= b;
						reactive = flagged;
					} else {
						reactive = c == 0 ? flagged : true;
					}
				} else if (c == 0 && !flagged) {
					continue;
				} else {
					reactive = true;
				}
			}
			if (reactive) {
				policy.reactiveClassMask |= b;
				TemporalHistoryCore_AddReactiveRegion(policy, b, packet.scissor[0] / static_cast<float>(width),
				                                      packet.scissor[1] / static_cast<float>(height),
				                                      (packet.scissor[2] + 1) / static_cast<float>(width),
				                                      (packet.scissor[3] + 1) / static_cast<float>(height));
			}
		}
	}
	if (!matched) {
		return false;
	}
	// On overflow classes 1 to 7 count as present and reactive; 0xfe leaves out class 0. The full
	// rectangle touches any stored region, so a single region over the whole view remains.
	if (stats.overflow) {
		policy.presentClassMask |= 0xfe;
		policy.reactiveClassMask |= 0xfe;
		TemporalHistoryCore_AddReactiveRegion(policy, 0xfe, 0.0f, 0.0f, 1.0f, 1.0f);
	}
	return true;
}

bool R_ScenePackets_BuildTemporalViewMotionPolicy(const viewDef_s *view, uint32_t ownedClassMask,
                                                  temporalViewMotionPolicy_s &policy, bool presenceOnly) {
	if (!R_ScenePackets_FrontEndFrameAvailable()) {
		// Cleared here as well, so the caller finds empty masks rather than old data.
		std::memset(&policy, 0, sizeof(policy));
		return false;
	}
	return R_ScenePackets_FrontEndFrame().BuildTemporalViewMotionPolicy(view, ownedClassMask, policy, presenceOnly);
}
