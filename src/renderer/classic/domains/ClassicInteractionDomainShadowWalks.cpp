// The interaction domain's shadow chains: which surfaces get a shadow packet, the checks that hold
// each packet against the surface the walk is at, and the stencil and map walks that turn a light's
// chains into caster records.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// When the flag for the view being inside the shadow is set, a volume with this bit keeps its full
// index set, whatever plane bits the light sees.
const uint32_t SHADOW_CAPS_INFINITE = 0x40;

// Null is accepted because the walks ask this about a surface's material before anything has
// proved that it has one.
bool ShadowMaterialDeforms(const kaMaterial *material) { return material != nullptr && material->Deform() != 0; }

// A material drawn through a GUI (its GUI pointer or entity-GUI index) never casts.
bool MaterialHasGuiFields(const kaMaterial *material) { return material->HasGui() || material->GetEntityGui() != 0; }

// The force flag wins: a material carrying both flags still casts, and one carrying only
// MTL_NO_SHADOWS does not.
bool NoShadowsWithoutForce(const kaMaterial *material) {
	const int flags = material->GetMaterialFlags();
	return (flags & MTL_NO_SHADOWS) != 0 && (flags & MTL_FORCE_SHADOWS) == 0;
}

// NaN fails both comparisons and comes back unchanged, so ValidateShadowPacket requires finite
// depths before a packet's caster is filled.
float ShadowDepthClamp(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A skinning candidate's topology is generated for it each frame; it is posed once the frame's
// caches were built from the pose.
bool TopologyGenerated(const scenePacketGeometryRecord_s &record) { return record.skinningMode == 1; }
// A mesh skinned on the processor is posed when it is instantiated, and a new pose frees its
// caches: the vertices it uploaded are the pose the classic draw uses.
bool TopologyPosed(const srfTriangles_s *tri) {
	return tri->gpuSkinned || tri->frameCachesBuilt ||
	       (tri->packedMeshRef == nullptr && tri->verts != nullptr && tri->vertexCacheEntry != nullptr);
}

// Supplement chains are volumes drawn into the map pass: their packets are stencil-like.
bool StencilLike(renderPassCategory_t category, int casterClass) {
	// Classes 9 and 10 become chains 8 and 9 in the domain's numbering. Being stencil-like, they
	// are checked for shadow vertices and cap counts instead of for a deform contract, material
	// and registers.
	return category == RPC_STENCIL_SHADOW || casterClass == 9 || casterClass == 10;
}

void ShadowWalkError(classicInteractionBuildError_s *error, int failure, int detail, int pass, int drawPacket,
                     int light, int receiver, int stage) {
	R_ClassicInteractionDomain_SetError(error, failure, detail, pass, drawPacket, light, receiver, stage);
}

// An evaluator's failure inside a walk also names the packet, light and chain position.
void LocateWalkError(classicInteractionBuildError_s *error, int drawPacket, int light, int receiver) {
	// The failure, detail and stage stay as the evaluator left them. Only the location is
	// overwritten, with the pass cleared to -1 because the draw packet already says where the walk
	// stood.
	if (error != nullptr) {
		error->pass = -1;
		error->drawPacket = drawPacket;
		error->light = light;
		error->receiver = receiver;
	}
}

// This is pointer subtraction, so the light must be an element of the state's own light array. The
// address of a copy would give a meaningless index.
int ShadowLightPoolIndex(const classicInteractionDomainLight_s *light) {
	return static_cast<int>(light - R_ClassicInteractionDomain_MutableState().lights);
}

// Every walk starts the chain's caster range: -1 failed, 0 an empty chain (done), 1 walk it from
// its pass's first draw.
int BeginChain(const kaScenePacketFrame *frame, const classicInteractionDomainView_s *view,
               classicInteractionDomainLight_s *light, const drawSurf_s *firstSurface, int chain, int passIndex,
               const int *cursor, int *passFirst, classicInteractionBuildError_s *error) {
	// The chain is range-checked before it indexes the light's per-chain arrays. The rejected
	// chain number goes into the error detail, and no light is named because the pointer itself
	// may be null.
	if (light == nullptr || chain < 0 || chain >= CLASSIC_INTERACTION_NUM_SHADOW_CHAINS) {
		ShadowWalkError(error, CIDF_SHADOW_PACKET_MISMATCH, chain, passIndex, -1, -1, -1, -1);
		return -1;
	}
	// The start is recorded before the empty-chain return, so an empty chain also has a valid
	// position in the caster pool.
	light->firstShadowCaster[chain] = R_ClassicInteractionDomain_MutableState().numShadowCasters;
	if (firstSurface == nullptr) {
		return 0;
	}
	// A view without the pass still walks: its chain may hold only surfaces that get no packet (a
	// deform that left nothing); the first packet the walk needs then fails at the cursor.
	if (frame == nullptr || view == nullptr || cursor == nullptr || passIndex >= frame->NumPasses()) {
		// A null cursor is reported as -1. A negative pass index does not fail here: it gives a
		// first draw of 0, and CursorPacket rejects it as soon as a surface needs a packet.
		ShadowWalkError(error, CIDF_SHADOW_PACKET_MISMATCH, cursor != nullptr ? *cursor : -1, passIndex,
		                cursor != nullptr ? *cursor : -1, light->lightOrdinal, -1, -1);
		return -1;
	}
	*passFirst = passIndex >= 0 ? frame->Pass(passIndex).firstDrawPacket : 0;
	return 1;
}

// The fields every caster takes from its surface alone.
void FillCasterFromSurface(classicInteractionDomainShadowCaster_s &caster, const drawSurf_s *surface,
                           const classicInteractionDomainLight_s *light, int chain, int chainOrdinal) {
	// The surface's triangles are dereferenced without a test, so a caller must have ruled out
	// null first. The mapped walk does so explicitly for empty deforms, and validation does it for
	// packets.
	caster.drawSurf = surface;
	caster.viewLight = light->viewLight;
	caster.geometry = surface->triangles;
	caster.light = ShadowLightPoolIndex(light);
	caster.chainOrdinal = chainOrdinal;
	// The material and alpha-stage fields start out as "none". The mapped walk replaces them after
	// this call, so filling the caster later would wipe its values.
	caster.materialRecord = -1;
	caster.materialPassCount = -1;
	caster.materialRecordGeneration = 0;
	caster.chain = static_cast<classicInteractionDomainShadowChain_t>(chain);
	caster.firstAlphaStage = -1;
	caster.numAlphaStages = 0;
	caster.scissor[0] = surface->clipRect.left;
	caster.scissor[1] = surface->clipRect.bottom;
	caster.scissor[2] = surface->clipRect.right;
	caster.scissor[3] = surface->clipRect.top;
	caster.depthMin = ShadowDepthClamp(surface->clipRect.depthMin);
	// The far depth is raised to the near one if they are reversed, so the range is never
	// negative. A clip range of 0.6 to 0.4 becomes 0.6 to 0.6.
	caster.depthMax = std::max(ShadowDepthClamp(surface->clipRect.depthMax), caster.depthMin);
	caster.geometryFlag = surface->triangles->modeFlag != 0;
}

// The fields a caster takes from its surface, packet records and light.
void FillCasterFromPacket(classicInteractionDomainShadowCaster_s &caster, const kaScenePacketFrame *frame,
                          const drawPacket_s &packet, int packetIndex, int passOrdinal,
                          const classicInteractionDomainView_s *view, const classicInteractionDomainLight_s *light,
                          const drawSurf_s *surface, int chain, int chainOrdinal) {
	// Both record indexes are used unchecked here. ValidateShadowPacket has already held them to
	// the frame's ranges, so a packet must pass through TakePacket before it is used to fill a
	// caster.
	const srfTriangles_s *tri = surface->triangles;
	const scenePacketGeometryRecord_s &geometry = frame->GeometryRecord(packet.geometryIndex);
	const scenePacketInstanceRecord_s &instance = frame->InstanceRecord(packet.instanceIndex);
	FillCasterFromSurface(caster, surface, light, chain, chainOrdinal);
	caster.drawPacket = packetIndex;
	caster.passOrdinal = passOrdinal;
	caster.geometryRecord = packet.geometryIndex;
	caster.instanceRecord = packet.instanceIndex;
	// These are the values a stencil caster keeps. The mapped walk overwrites both with the
	// material's own cull and coverage.
	caster.cull = 1;
	caster.coverage = 0;
	caster.numVerts = tri->numVerts;
	caster.numIndexes = tri->numIndexes;
	std::memcpy(caster.modelMatrix, instance.modelMatrix, sizeof(caster.modelMatrix));
	std::memcpy(caster.modelViewMatrix, instance.modelViewMatrix, sizeof(caster.modelViewMatrix));
	std::memcpy(caster.bounds, geometry.bounds, sizeof(caster.bounds));
	// The light origin is moved from world space into the caster's model space only for views that
	// use the shadow vertex program. Otherwise the field keeps what InitShadowCaster gave it.
	if (view->useShadowVertexProgram && light->viewLight != nullptr) {
		kaVec3 local;
		R_GlobalPointToLocal(instance.modelMatrix, light->viewLight->globalOrigin, local);
		caster.localLightOrigin[0] = local.x;
		caster.localLightOrigin[1] = local.y;
		caster.localLightOrigin[2] = local.z;
		caster.localLightOrigin[3] = 0.0f;
	}
}

// Checks the cursor's packet and its class before the walk consumes it.
bool CursorPacket(const kaScenePacketFrame *frame, int cursor, int passEnd, int chain, int passIndex, int lightOrdinal,
                  int chainOrdinal, classicInteractionBuildError_s *error) {
	// The tests run left to right, so the cursor is known to be in range before DrawPacket is
	// called. A packet from another chain fails as well, which keeps a walk from running on into
	// its neighbour's packets.
	int packetChain = -1;
	if (passIndex < 0 || cursor < 0 || cursor >= passEnd || cursor >= frame->NumDrawPackets() ||
	    !R_ClassicInteractionDomain_SceneShadowChainToDomain(frame->DrawPacket(cursor).shadow.receiverClass,
	                                                         &packetChain) ||
	    packetChain != chain) {
		ShadowWalkError(error, CIDF_SHADOW_PACKET_MISMATCH, cursor, passIndex, cursor, lightOrdinal, chainOrdinal, -1);
		return false;
	}
	return true;
}

// The packet at the cursor, checked against the surface the walk is at, and room for its caster.
bool TakePacket(const kaScenePacketFrame *frame, const classicInteractionDomainView_s *view,
                const classicInteractionDomainLight_s *light, const drawSurf_s *surface, int casterClass, int chain,
                int chainOrdinal, renderPassCategory_t category, int passIndex, int passFirst, int at, int passEnd,
                classicInteractionBuildError_s *error) {
	// Two ordinals are checked. The pass ordinal counts packets from the pass's first draw, while
	// the chain ordinal counts surfaces, including skipped ones. With a first draw of 40 and a
	// cursor of 43, the packet must carry pass ordinal 3, though its chain ordinal may be 5 if two
	// surfaces were skipped.
	const int lightOrdinal = light->lightOrdinal;
	if (!CursorPacket(frame, at, passEnd, chain, passIndex, lightOrdinal, chainOrdinal, error) ||
	    !R_ClassicInteractionDomain_ValidateShadowPacket(frame, &frame->DrawPacket(at), at, view->head.view,
	                                                     light->viewLight, lightOrdinal, category, casterClass,
	                                                     chainOrdinal, at - passFirst, surface, error)) {
		return false;
	}
	// Room is checked before NextCaster runs, because NextCaster indexes the pool without a bound
	// of its own.
	if (R_ClassicInteractionDomain_MutableState().numShadowCasters >= CLASSIC_INTERACTION_MAX_SHADOW_CASTERS) {
		ShadowWalkError(error, CIDF_SHADOW_CASTER_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_SHADOW_CASTERS, passIndex, at,
		                lightOrdinal, chainOrdinal, -1);
		return false;
	}
	return true;
}

// The next free caster slot, where a caster is built; it is in use once appended.
classicInteractionDomainShadowCaster_s &NextCaster() {
	// The count is not advanced here, so a second call before AppendCaster resets and returns the
	// same slot. A walk that fails while building a caster therefore leaves no half-filled one in
	// use.
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainShadowCaster_s &caster = state.shadowCasters[state.numShadowCasters];
	R_ClassicInteractionDomain_InitShadowCaster(&caster);
	return caster;
}

// Appends the caster built in the next free slot, hashed, and counts it on the light.
void AppendCaster(classicInteractionDomainShadowCaster_s &caster, classicInteractionDomainLight_s *light, int chain,
                  int viewFirstLight) {
	// The hash is taken from the finished caster, so every field must be set before this call; a
	// later change would leave the hash stale. The pool count, the light's count for this chain
	// and its total over all chains then rise together.
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	caster.hash = R_ClassicInteractionDomain_HashShadowCaster(caster, viewFirstLight);
	state.numShadowCasters++;
	light->numShadowCasters[chain]++;
	light->shadowCasters++;
}

} // namespace

// Scene classes 1 to 10 map to domain chains 0 to 9, so class 3 is chain 2. Class 0 is refused. A
// null output turns the call into a plain range test.
bool R_ClassicInteractionDomain_SceneShadowChainToDomain(int casterClass, int *chain) {
	if (casterClass < 1 || casterClass > 10) {
		return false;
	}
	if (chain != nullptr) {
		*chain = casterClass - 1;
	}
	return true;
}

bool R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(const drawSurf_s *surface) {
	if (surface == nullptr || surface->triangles == nullptr) {
		return false;
	}
	const srfTriangles_s *tri = surface->triangles;
	// A deform that left no triangles fails here, which is why the mapped walk looks again at the
	// ineligible surfaces whose materials deform.
	if (tri->numVerts <= 0 || tri->numIndexes <= 0 || tri->indexes == nullptr) {
		return false;
	}
	const kaMaterial *material = surface->surfMaterial;
	// A surface without a material can still get a packet. The map-caster checks in
	// ValidateShadowPacket go on to demand a material, while the stencil checks do not.
	if (material == nullptr) {
		return true;
	}
	if (MaterialHasGuiFields(material) || NoShadowsWithoutForce(material) || material->HasSubview()) {
		return false;
	}
	return true;
}

// Holds a surface's deform record, and its packet's if there is one, to the state expected for the
// given role in this frame. The outputs are cleared first and filled only when every check has
// passed, so a failure leaves zeros behind.
bool R_ClassicInteractionDomain_ValidateDeformContract(const drawSurf_s *surface, const drawPacket_s *packet, int role,
                                                       int *outRole, int *outOutcome, uint64_t *outToken) {
	int dummyRole = 0, dummyOutcome = 0;
	uint64_t dummyToken = 0;
	// Null outputs are pointed at locals, so the rest of the function can write through them
	// without testing each one.
	outRole = outRole != nullptr ? outRole : &dummyRole;
	outOutcome = outOutcome != nullptr ? outOutcome : &dummyOutcome;
	outToken = outToken != nullptr ? outToken : &dummyToken;
	*outRole = 0;
	*outOutcome = 0;
	*outToken = 0;
	if (surface == nullptr) {
		return false;
	}
	// A surface that does not deform passes with all outputs zero. Success alone therefore does
	// not mean that a record was found; the caller must know that the material deforms before
	// reading the outputs.
	if (!ShadowMaterialDeforms(surface->surfMaterial)) {
		return true;
	}
	// With shared deforms off or deforms skipped, a deforming material has no contract to meet and
	// fails, even if a record is present.
	if (!r_rendererSharedDeform.GetBool() || r_skipDeforms.GetBool()) {
		return false;
	}
	const uint64_t token = R_ClassicDeformDomain_BackEndFrameToken();
	const classicDeformRecord_s *record = &surface->deformRecord;
	// For the finalized role the surface's own record is the reference, and the packet's copy is
	// only compared with it further down. For any other role the packet's record, when present,
	// replaces the surface's.
	if (role != CDR_FINALIZED_DRAW && packet != nullptr && packet->deform != nullptr) {
		record = packet->deform;
	}
	// The frame token ties the record to the current back-end frame, so one left over from an
	// earlier frame is refused even when its role and surface still match.
	if (record->role != role || !R_ClassicDeformDomain_ValidateRecordForFrame(*record, token) ||
	    !R_ClassicDeformDomain_RecordMatchesDrawSurf(*record, surface, token)) {
		return false;
	}
	// "completed" is the record's mark that it owns its output geometry.
	if (role == CDR_FINALIZED_DRAW) {
		// An empty output is a valid finished result, but it must be recorded as such. A record
		// that is marked completed yet has neither kind of output is refused.
		if (!record->completed ||
		    !(R_ClassicDeformDomain_HasCompletedOutput(*record) || R_ClassicDeformDomain_HasEmptyOutput(*record))) {
			return false;
		}
	} else if (record->completed || record->outcome != CDO_NOT_APPLICABLE) {
		// Records in other roles must be the opposite: not completed, and with no outcome decided
		// yet.
		return false;
	}
	if (packet != nullptr) {
		// The packet's deform role is that of the record it carries, the geometry record's own.
		const scenePacketGeometryRecord_s *geometry = packet->geometry;
		// The packet must point at the deform record inside its own geometry record; an equal copy
		// elsewhere does not count. That record must be finalized whatever role was asked for, and
		// share its provenance with the reference record.
		if (packet->deform == nullptr || packet->deform->role != CDR_FINALIZED_DRAW || geometry == nullptr ||
		    packet->deform != &geometry->deformRecord || geometry->deformState == 0 ||
		    !R_ClassicDeformDomain_ValidateRecordForFrame(geometry->deformRecord, token) ||
		    !R_ClassicDeformDomain_SameProvenance(*packet->deform, *record)) {
			return false;
		}
	}
	*outRole = record->role;
	*outOutcome = record->outcome;
	*outToken = record->frameToken;
	return true;
}

// Packs role and outcome into one number for the error detail: role 2 with outcome 3 gives 2 * 7 +
// 3 = 17. Dividing by 7 gives both back as long as the outcome is below 7. A null surface gives
// -1.
int R_ClassicInteractionDomain_DeformContractFailureDetail(const drawSurf_s *surface, const drawPacket_s *packet) {
	if (surface == nullptr) {
		return -1;
	}
	const classicDeformRecord_s &record =
	    packet != nullptr && packet->deform != nullptr ? *packet->deform : surface->deformRecord;
	return static_cast<int>(record.role) * 7 + static_cast<int>(record.outcome);
}

// Checks in five steps that a packet belongs to this exact surface, light and chain position and
// can be turned into a caster. The order matters: each step relies on pointers and indexes that an
// earlier one has proved, so a new check must come after whatever it dereferences.
bool R_ClassicInteractionDomain_ValidateShadowPacket(const kaScenePacketFrame *frame, const drawPacket_s *packet,
                                                     int packetIndex, const viewDef_s *viewDef,
                                                     const viewLight_s *viewLight, int lightOrdinal,
                                                     renderPassCategory_t category, int casterClass, int chainOrdinal,
                                                     int passOrdinal, const drawSurf_s *surface,
                                                     classicInteractionBuildError_s *error) {
	auto fail = [&](int failure, int detail) {
		ShadowWalkError(error, failure, detail, -1, packetIndex, lightOrdinal, chainOrdinal, -1);
		return false;
	};
	// 1. The packet is the walk's. Every entry of the frame's draw array is a draw packet (commands
	// are only counted), so the kind holds when the packet is the frame's own entry at that index.
	if (frame == nullptr || packet == nullptr || packetIndex < 0 || packetIndex >= frame->NumDrawPackets() ||
	    packet != &frame->DrawPacket(packetIndex) || packet->passCategory != category || packet->view != viewDef ||
	    packet->surface != surface || surface == nullptr || packet->shadow.light != viewLight ||
	    packet->shadow.lightIndex != lightOrdinal || packet->shadow.receiverClass != casterClass ||
	    packet->shadow.chainPosition != chainOrdinal || packet->shadow.ordinal != passOrdinal) {
		// The detail is the pass ordinal the walk expected, not the one the packet carries.
		return fail(CIDF_SHADOW_PACKET_MISMATCH, passOrdinal);
	}

	// 2. Its geometry and instance records are the surface's.
	const srfTriangles_s *tri = surface->triangles;
	// The surface is known to be non-null from step 1. The index may still be negative, so it is
	// range-checked before the record's address is compared with the packet's pointer.
	const int geometryIndex = packet->geometryIndex;
	if (tri == nullptr || surface->entity == nullptr || geometryIndex < 0 ||
	    geometryIndex >= frame->NumGeometryRecords() || packet->geometry != &frame->GeometryRecord(geometryIndex) ||
	    packet->geometry->triangles != tri || packet->instanceIndex < 0 ||
	    packet->instanceIndex >= frame->NumInstanceRecords() ||
	    packet->instance != &frame->InstanceRecord(packet->instanceIndex) ||
	    packet->instance->space != surface->entity) {
		return fail(CIDF_SHADOW_GEOMETRY, geometryIndex);
	}
	// These references are taken only now, once the packet's pointers have been shown to equal the
	// frame's own entries.
	const scenePacketGeometryRecord_s &geometry = *packet->geometry;
	const scenePacketInstanceRecord_s &instance = *packet->instance;

	// 3. What each kind of packet must carry.
	const bool stencilLike = StencilLike(category, casterClass);
	bool deformPassed = false;
	if (stencilLike) {
		if (!packet->hasGeometry || geometry.vertexCount <= 0) {
			return fail(CIDF_SHADOW_GEOMETRY, tri->numIndexes);
		}
	} else {
		// With shared deforms off the contract cannot be met, so it is not asked for here. The
		// mapped walk then refuses the deforming material itself, right after it takes the packet.
		if (ShadowMaterialDeforms(surface->surfMaterial) && r_rendererSharedDeform.GetBool()) {
			if (!R_ClassicInteractionDomain_ValidateDeformContract(surface, packet, CDR_FINALIZED_DRAW, nullptr,
			                                                       nullptr, nullptr)) {
				return fail(CIDF_DEFORM_CONTRACT,
				            R_ClassicInteractionDomain_DeformContractFailureDetail(surface, packet));
			}
			deformPassed = true;
		}
		if (!packet->hasGeometry) {
			return fail(CIDF_SHADOW_GEOMETRY, tri->numIndexes);
		}
	}

	// 4. Geometry and instance usable for a caster.
	const int numIndexes = tri->numIndexes;
	const bool generated = TopologyGenerated(geometry);
	// A finished deform stands in for a posed mesh, since its output geometry has already been
	// made for this frame. That applies to map casters only; a stencil volume has to be posed.
	const bool posedOrPassed = TopologyPosed(tri) || (!stencilLike && deformPassed);
	// Indexes must form whole triangles, so 36 passes and 35 fails. Mirrored or
	// negative-determinant transforms are refused because they reverse the winding that culling
	// depends on. A NaN determinant would slip past the "less than zero" test, which the finite
	// checks on the matrices make up for.
	if (geometry.skinningMode > 1 || (geometry.fallbackFlags & 16) != 0 || (generated && !posedOrPassed) ||
	    tri->numVerts <= 0 || tri->indexes == nullptr || numIndexes <= 0 || numIndexes % 3 != 0 ||
	    instance.weaponDepthHack || instance.modelDepthHack != 0.0f || surface->entity->depthHackInView ||
	    instance.mirrored || ClassicDomain_ModelDeterminant(instance.modelMatrix) < 0.0f ||
	    !R_ClassicInteractionDomain_Finite(instance.modelMatrix, 16) || !R_ClassicInteractionDomain_Finite(instance.modelViewMatrix, 16) ||
	    !std::isfinite(surface->clipRect.depthMin) || !std::isfinite(surface->clipRect.depthMax) ||
	    !R_ClassicInteractionDomain_Finite(geometry.bounds, 6)) {
		return fail(CIDF_SHADOW_GEOMETRY, numIndexes);
	}

	// 5. The volume's index sets, or the map caster's vertices and material.
	if (stencilLike) {
		// Both reduced counts may later be chosen as the draw count, so each must be whole
		// triangles and no more than the full set. With 36 indexes, 24 is accepted, while 25 and
		// 39 are refused. Zero is allowed and leads to a caster with no volume.
		const int noFront = tri->numIndexesWithoutFrontCaps;
		const int noCaps = tri->numIndexesWithoutCaps;
		if ((tri->shadowVerts == nullptr && tri->shadowCacheEntry == nullptr) || noFront < 0 || noFront > numIndexes ||
		    noFront % 3 != 0 || noCaps < 0 || noCaps > numIndexes || noCaps % 3 != 0) {
			return fail(CIDF_SHADOW_GEOMETRY, numIndexes);
		}
		return true;
	}
	// The surface and the instance must share the same register array. The mapped walk reads
	// registers through the surface but checks their number on the instance, which is sound only
	// if the two are one array.
	const kaMaterial *material = surface->surfMaterial;
	const int materialIndex = packet->materialIndex;
	// A material is usable to the packet when the packet holds the frame's record for it.
	if ((tri->verts == nullptr && tri->vertexCacheEntry == nullptr) || material == nullptr ||
	    surface->registers == nullptr || materialIndex < 0 || materialIndex >= frame->NumMaterialRecords() ||
	    frame->MaterialRecord(materialIndex).material != material ||
	    packet->material != &frame->MaterialRecord(materialIndex) || !packet->hasRegisters ||
	    instance.registers != surface->registers) {
		return fail(CIDF_SHADOW_GEOMETRY, numIndexes);
	}
	return true;
}

// Picks how many of a volume's indexes to draw: source 0 is the full set, 1 leaves out front caps
// and 2 leaves out all caps. Take counts of 36, 30 and 24. Mode 0 gives 36. Mode 1 gives 24 as
// external when the surface's view flag is clear. Mode 2 gives 24, not external, whatever the flag
// says.
classicInteractionShadowIndexChoice_s R_ClassicInteractionDomain_ChooseShadowIndexes(
    int useExternalShadows, bool surfaceViewInsideShadow, bool viewInsideLight, int geometryCapBits,
    int lightViewSeesShadowPlaneBits, int numShadowIndexes, int numIndexesNoFrontCaps, int numIndexesNoCaps) {
	classicInteractionShadowIndexChoice_s choice = {numShadowIndexes, 0, false};
	if (useExternalShadows == 0) {
		return choice;
	}
	// Mode 1 with the view flag set is the careful case: caps are dropped only if the view is also
	// outside the light and the volume lacks the infinite bit.
	if (useExternalShadows != 2 && surfaceViewInsideShadow) {
		if (viewInsideLight || (static_cast<uint32_t>(geometryCapBits) & SHADOW_CAPS_INFINITE) != 0) {
			return choice;
		}
		// One shared plane bit is enough to keep the remaining caps and drop just the front ones,
		// 30 of 36 in the example above. With no bit in common, all caps go and 24 are left.
		if ((geometryCapBits & lightViewSeesShadowPlaneBits) != 0) {
			choice = {numIndexesNoFrontCaps, 1, true};
		} else {
			choice = {numIndexesNoCaps, 2, true};
		}
	} else {
		choice = {numIndexesNoCaps, 2, useExternalShadows != 2};
	}
	// A volume without caps has equal counts, so leaving caps out changes nothing. It is then
	// reported as the full set, source 0 and not external, and is not counted as an external
	// volume.
	if (choice.count == numShadowIndexes) {
		choice = {numShadowIndexes, 0, false};
	}
	return choice;
}

// The result carries the mode as well as the value: 0 when alpha hashing is off, 1 when it is on
// but not stable, and between 2 and 3 when it is stable, with the fraction as the pattern offset.
float R_ClassicInteractionDomain_AlphaHashScale(const float modelMatrix[16], bool hashedAlpha, bool stableAlphaHash) {
	if (!hashedAlpha) {
		return 0.0f;
	}
	if (!stableAlphaHash) {
		return 1.0f;
	}
	// Halved translations keep the hash pattern fixed to the caster as it moves in whole steps;
	// floats of 2^23 and more are whole already.
	auto whole = [](float v) { return std::fabs(v) >= 8388608.0f ? v : std::floor(v); };
	// Elements 12 to 14 are the translation. A translation of (10, 4, 0) halves to (5, 2, 0),
	// which gives about 0.3356 + 0.0117 = 0.3472 and a result near 2.347. Moving x to 11 still
	// floors to 5, so the result does not change.
	const float x = whole(modelMatrix[12] / 2.0f);
	const float y = whole(modelMatrix[13] / 2.0f);
	const float z = whole(modelMatrix[14] / 2.0f);
	const float v = 0.0671105608f * x + 0.00583714992f * y + 0.0132711101f * z;
	// Subtracting the floor keeps the fraction from going negative for negative positions: -0.25
	// has floor -1 and gives 0.75.
	const float fraction = v - whole(v);
	return 2.0f + fraction;
}

// Walks one light's chain of shadow volumes in step with the pass's packets, making one caster for
// each eligible surface. It returns false at the first mismatch; casters appended before that stay
// in the pool.
bool R_ClassicInteractionDomain_PrepareStencilShadowChain(
    const kaScenePacketFrame *frame, classicInteractionDomainView_s *view, classicInteractionDomainLight_s *light,
    const drawSurf_s *firstSurface, int casterClass, int chain, renderPassCategory_t category, int passIndex,
    int *cursor, int passEnd, int viewFirstLight, classicInteractionBuildError_s *error) {
	int passFirst = 0;
	const int begun = BeginChain(frame, view, light, firstSurface, chain, passIndex, cursor, &passFirst, error);
	if (begun <= 0) {
		// An empty chain is a success that leaves the cursor alone; only -1 is a failure.
		return begun == 0;
	}
	// The cvar is clamped because ChooseShadowIndexes gives 0 and 2 meanings of their own and
	// treats any other value as 1.
	const int mode = std::clamp(r_useExternalShadows.GetInteger(), 0, 2);
	const viewLight_s *viewLight = light->viewLight;
	// Without a view light no plane bits are set, so the choice can never be to drop the front
	// caps alone.
	const int seesPlanes = viewLight != nullptr ? viewLight->nearShadowPlanes : 0;
	const bool viewInsideLight = viewLight != nullptr ? viewLight->eyeInsideVolume : light->viewInsideLight;
	int chainOrdinal = 0;
	// The ordinal advances in the loop header, so surfaces skipped by "continue" still use up a
	// chain position. Packets carry positions counted that way, and counting only eligible
	// surfaces would make the later ones mismatch.
	for (const drawSurf_s *surface = firstSurface; surface != nullptr; surface = surface->nextInChain, chainOrdinal++) {
		if (!R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(surface)) {
			continue;
		}
		// The cursor itself moves only after the caster has been appended, so on failure it still
		// names the packet that was refused.
		const int at = *cursor;
		if (!TakePacket(frame, view, light, surface, casterClass, chain, chainOrdinal, category, passIndex, passFirst,
		                at, passEnd, error)) {
			return false;
		}
		const drawPacket_s &packet = frame->DrawPacket(at);
		classicInteractionDomainShadowCaster_s &caster = NextCaster();
		FillCasterFromPacket(caster, frame, packet, at, at - passFirst, view, light, surface, chain, chainOrdinal);

		const srfTriangles_s *tri = surface->triangles;
		const classicInteractionShadowIndexChoice_s choice = R_ClassicInteractionDomain_ChooseShadowIndexes(
		    mode, (surface->surfFlags & 1) != 0, viewInsideLight, static_cast<int>(tri->capPlaneBits), seesPlanes,
		    tri->numIndexes, tri->numIndexesWithoutFrontCaps, tri->numIndexesWithoutCaps);
		caster.shadowIndexes = choice.count;
		caster.volumeSource = choice.volumeSource;
		caster.external = choice.external;
		// A reduced set can be empty, for example when a volume consists of nothing but caps. Its
		// caster still takes a pool slot and uses up its packet, but is tallied as a no-op.
		caster.noVolume = choice.count < 1 ? 1 : 0;
		caster.counted = !caster.noVolume && caster.external;

		AppendCaster(caster, light, chain, viewFirstLight);
		if (caster.noVolume) {
			light->noopCasters++;
		} else {
			light->activeCasters++;
			light->shadowVolumes++;
			light->externalVolumes += caster.counted ? 1 : 0;
		}
		*cursor = at + 1;
	}
	return true;
}

// Walks one light's chain of shadow-map casters. It keeps the same cursor discipline as the
// stencil walk, and adds casters without packets for empty deforms, a check against the material
// table, and alpha-test stages for perforated materials.
bool R_ClassicInteractionDomain_PrepareMappedShadowChain(
    const kaScenePacketFrame *frame, classicInteractionDomainView_s *view, classicInteractionDomainLight_s *light,
    const drawSurf_s *firstSurface, int casterClass, int chain, renderPassCategory_t category, int passIndex,
    int *cursor, int passEnd, int viewFirstLight, classicInteractionBuildError_s *error) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	int passFirst = 0;
	const int begun = BeginChain(frame, view, light, firstSurface, chain, passIndex, cursor, &passFirst, error);
	if (begun <= 0) {
		return begun == 0;
	}
	const int lightOrdinal = light->lightOrdinal;
	const bool hashedAlpha = r_shadowMapHashedAlpha.GetBool();
	const bool stableHash = r_shadowMapStableAlphaHash.GetBool();
	int chainOrdinal = 0;
	for (const drawSurf_s *surface = firstSurface; surface != nullptr; surface = surface->nextInChain, chainOrdinal++) {
		const kaMaterial *material = surface->surfMaterial;
		// Turns the material's cull type into the caster's code: 1 for front, 2 for back, 0 for
		// two-sided. The material is dereferenced without a test, so this may be called only once
		// the surface is known to have one.
		auto cullFor = [&](int *out) {
			switch (material->GetCullType()) {
				case CULL_FRONT:
					*out = 1;
					return true;
				case CULL_BACK:
					*out = 2;
					return true;
				case CULL_TWO_SIDED:
					*out = 0;
					return true;
			}
			return false;
		};

		if (!R_ClassicInteractionDomain_ShadowPacketSurfaceEligible(surface)) {
			// An ineligible surface is normally passed over. A deforming one needs a closer look,
			// because its lack of triangles may be the deform's finished result.
			if (!ShadowMaterialDeforms(material)) {
				continue;
			}
			int role = 0, outcome = 0;
			uint64_t token = 0;
			// There is no packet to compare with, so the surface's own finalized record must stand
			// alone. A broken contract fails the whole walk, even for a surface that would have
			// been skipped afterwards.
			if (!R_ClassicInteractionDomain_ValidateDeformContract(surface, nullptr, CDR_FINALIZED_DRAW, &role,
			                                                       &outcome, &token)) {
				ShadowWalkError(error, CIDF_DEFORM_CONTRACT,
				                R_ClassicInteractionDomain_DeformContractFailureDetail(surface, nullptr), -1, -1,
				                lightOrdinal, chainOrdinal, -1);
				return false;
			}
			// The deform did leave something, so the surface was ineligible for another reason,
			// such as a GUI material or the no-shadows flag. It gets no caster.
			if (outcome != CDO_EMPTY) {
				continue;
			}
			// A deform that left nothing still stands in the chain, as a caster that draws nothing.
			const srfTriangles_s *tri = surface->triangles;
			const int coverage = material->Coverage();
			// An output that still holds triangles is work of its own, not an empty deform.
			if (tri == nullptr || surface->entity == nullptr ||
			    (coverage != COVERAGE_OPAQUE && coverage != COVERAGE_PERFORATED) || tri->numIndexes != 0) {
				ShadowWalkError(error, CIDF_DEFORM_CONTRACT,
				                R_ClassicInteractionDomain_DeformContractFailureDetail(surface, nullptr), -1, -1,
				                lightOrdinal, chainOrdinal, -1);
				return false;
			}
			// This path does not go through TakePacket, so it has to make its own check for room
			// before NextCaster.
			if (state.numShadowCasters >= CLASSIC_INTERACTION_MAX_SHADOW_CASTERS) {
				ShadowWalkError(error, CIDF_SHADOW_CASTER_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_SHADOW_CASTERS,
				                passIndex, -1, lightOrdinal, chainOrdinal, -1);
				return false;
			}
			int cull = 0;
			if (!cullFor(&cull)) {
				ShadowWalkError(error, CIDF_UNSUPPORTED_STATE, material->GetCullType(), -1, -1, lightOrdinal,
				                chainOrdinal, -1);
				return false;
			}
			classicInteractionDomainShadowCaster_s &caster = NextCaster();
			FillCasterFromSurface(caster, surface, light, chain, chainOrdinal);
			// No packet stands behind this caster, so its packet, ordinal and record indexes are
			// all -1 and the cursor stays where it is for the next surface.
			caster.drawPacket = -1;
			caster.passOrdinal = -1;
			caster.geometryRecord = -1;
			caster.instanceRecord = -1;
			caster.noVolume = 1;
			// Source 3 marks a caster made by this walk, apart from the 0 to 2 that
			// ChooseShadowIndexes gives to volumes.
			caster.volumeSource = 3;
			caster.coverage = coverage;
			caster.cull = cull;
			caster.numVerts = 0;
			caster.numIndexes = 0;
			caster.shadowIndexes = 0;
			// With no instance record to copy from, the matrices come straight from the entity.
			std::memcpy(caster.modelMatrix, surface->entity->modelMat, sizeof(caster.modelMatrix));
			std::memcpy(caster.modelViewMatrix, surface->entity->modelViewMat, sizeof(caster.modelViewMatrix));
			caster.mapCaster = true;
			caster.deformRole = role;
			caster.deformOutcome = outcome;
			caster.deformToken = token;
			AppendCaster(caster, light, chain, viewFirstLight);
			light->noopCasters++;
			continue;
		}

		const int at = *cursor;
		if (!TakePacket(frame, view, light, surface, casterClass, chain, chainOrdinal, category, passIndex, passFirst,
		                at, passEnd, error)) {
			return false;
		}
		const drawPacket_s &packet = frame->DrawPacket(at);

		// Only opaque and alpha-tested materials drawn as themselves are map casters here (a lit
		// surface's specular texgen coordinates do not change what it casts).
		const int coverage = material->Coverage();
		if ((coverage != COVERAGE_OPAQUE && coverage != COVERAGE_PERFORATED) ||
		    (ShadowMaterialDeforms(material) && !r_rendererSharedDeform.GetBool()) || MaterialHasGuiFields(material) ||
		    material->HasSubview() || surface->texGenTransform != nullptr || surface->stageColorCache != nullptr) {
			ShadowWalkError(error, CIDF_UNSUPPORTED_MATERIAL, coverage, -1, at, lightOrdinal, chainOrdinal, -1);
			return false;
		}

		const int materialIndex = packet.materialIndex;
		// This is the shared resource table, not the frame's own material records, so its entry
		// must agree with the packet on material and index. A generation of 0 counts as no record.
		const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(materialIndex);
		if (record == nullptr || record->material != material || record->index != materialIndex ||
		    record->generation == 0) {
			ShadowWalkError(error, CIDF_MISSING_MATERIAL_RECORD, materialIndex, -1, at, lightOrdinal, chainOrdinal, -1);
			return false;
		}
		// The first map caster with a usable record sets the view's material generation, and later
		// ones must match it. If the first record is at generation 7, one at 8 fails the walk, so
		// the view's map casters do not mix two states of the table.
		if (view->materialGeneration == 0) {
			view->materialGeneration = static_cast<int32_t>(record->generation);
		} else if (static_cast<uint32_t>(view->materialGeneration) != record->generation) {
			ShadowWalkError(error, CIDF_MISSING_MATERIAL_RECORD, materialIndex, -1, at, lightOrdinal, chainOrdinal, -1);
			return false;
		}
		// Material, instance and table must agree on the register count, because that count is the
		// bound handed to every register read in the alpha loop below.
		const int registerCount = material->GetNumRegisters();
		if (packet.instance->registerCount != registerCount || record->registerCount != registerCount) {
			ShadowWalkError(error, CIDF_MISSING_MATERIAL_RECORD, materialIndex, -1, at, lightOrdinal, chainOrdinal, -1);
			return false;
		}

		int cull = 0;
		if (!cullFor(&cull)) {
			ShadowWalkError(error, CIDF_UNSUPPORTED_STATE, material->GetCullType(), -1, at, lightOrdinal, chainOrdinal,
			                -1);
			return false;
		}
		const srfTriangles_s *tri = surface->triangles;
		classicInteractionDomainShadowCaster_s &caster = NextCaster();
		FillCasterFromPacket(caster, frame, packet, at, at - passFirst, view, light, surface, chain, chainOrdinal);
		caster.materialRecord = materialIndex;
		caster.materialPassCount = record->worldPassCount;
		caster.materialRecordGeneration = static_cast<int32_t>(record->generation);
		// Here "no volume" does not mean a no-op: a map caster draws the surface's own triangles,
		// and their count goes into the shadow index field.
		caster.noVolume = 1;
		caster.volumeSource = 3;
		caster.shadowIndexes = tri->numIndexes;
		caster.coverage = coverage;
		caster.cull = cull;
		caster.mapCaster = true;
		if (ShadowMaterialDeforms(material)) {
			caster.deformRole = surface->deformRecord.role;
			caster.deformOutcome = surface->deformRecord.outcome;
			caster.deformToken = surface->deformRecord.frameToken;
		}

		bool active = true;
		if (coverage == COVERAGE_PERFORATED) {
			// The caster is not appended yet, so the current count is the very index it will get.
			// Appending it before this loop would make the alpha stages point one slot too far.
			const int casterIndex = state.numShadowCasters;
			const int firstStage = state.numShadowAlphaStages;
			const float *registers = surface->registers;
			for (int i = 0; i < material->GetNumStages(); i++) {
				const shaderStage_t *stage = material->GetStage(i);
				bool enabled = false;
				float gate = 0.0f;
				if (!R_ClassicInteractionDomain_EvaluateCondition(stage, registers, registerCount, &enabled, error,
				                                                  i)) {
					LocateWalkError(error, at, lightOrdinal, chainOrdinal);
					return false;
				}
				if (!enabled) {
					continue;
				}
				// The gate is the stage's fourth colour register. A stage whose gate is zero,
				// negative or NaN contributes nothing and is skipped.
				if (!R_ClassicInteractionDomain_ReadRegister(registers, registerCount, stage->colorRegisters[3], &gate,
				                                             error, i)) {
					LocateWalkError(error, at, lightOrdinal, chainOrdinal);
					return false;
				}
				if (!(gate > 0.0f)) {
					continue;
				}
				const int function = stage->alphaFunc;
				// The function is checked only after the condition and the gate, so a stage that
				// is switched off may hold an unsupported one without failing the walk.
				if (function != 513 && function != 514 && function != 516) {
					ShadowWalkError(error, CIDF_UNSUPPORTED_STATE, function, -1, at, lightOrdinal, chainOrdinal, i);
					return false;
				}
				if (!R_ClassicInteractionDomain_TextureStageFixed(stage, error, i)) {
					LocateWalkError(error, at, lightOrdinal, chainOrdinal);
					return false;
				}
				// Room is checked before the stage is evaluated, so an overflow is reported before
				// this stage's texture is added.
				if (state.numShadowAlphaStages >= CLASSIC_INTERACTION_MAX_SHADOW_ALPHA_STAGES) {
					ShadowWalkError(error, CIDF_SHADOW_ALPHA_STAGE_POOL_OVERFLOW,
					                CLASSIC_INTERACTION_MAX_SHADOW_ALPHA_STAGES, -1, at, lightOrdinal, chainOrdinal, i);
					return false;
				}
				// The stage is built in a local and copied into the pool only when every read has
				// succeeded, so a failed stage never takes a slot.
				classicInteractionDomainShadowAlphaStage_s alpha;
				R_ClassicInteractionDomain_InitShadowAlphaStage(&alpha);
				alpha.caster = casterIndex;
				alpha.stage = i;
				alpha.alphaFunction = function;
				alpha.alphaGate = gate;
				// The reads short-circuit in order, with the texture last, so a bad register or
				// matrix stops the stage before its texture is added.
				if (!R_ClassicInteractionDomain_ReadRegister(registers, registerCount, stage->alphaTestRegister,
				                                             &alpha.alphaReference, error, i) ||
				    !R_ClassicInteractionDomain_EvaluateTextureMatrix(&stage->texture, registers, registerCount,
				                                                      alpha.textureMatrix, error, i) ||
				    !R_ClassicInteractionDomain_AddTexture(stage->texture.image, &alpha.texture, error, i)) {
					LocateWalkError(error, at, lightOrdinal, chainOrdinal);
					return false;
				}
				// The scale is taken from the caster's model matrix, so the caster must have been
				// filled from its packet before this loop. The hash on the next line covers the
				// scale and must follow it.
				alpha.alphaHashScale =
				    R_ClassicInteractionDomain_AlphaHashScale(caster.modelMatrix, hashedAlpha, stableHash);
				alpha.hash = R_ClassicInteractionDomain_HashShadowAlphaStage(alpha);
				state.shadowAlphaStages[state.numShadowAlphaStages++] = alpha;
			}
			const int recorded = state.numShadowAlphaStages - firstStage;
			if (recorded == 0) {
				// Every alpha-tested stage is off this frame: the caster covers nothing.
				caster.shadowIndexes = 0;
				active = false;
			} else {
				// The range is contiguous because nothing else adds alpha stages while this caster
				// is being built.
				caster.firstAlphaStage = firstStage;
				caster.numAlphaStages = recorded;
			}
		}

		// Appending waits until the alpha range or the zeroed index count is final, since both are
		// set on the caster before it is hashed.
		AppendCaster(caster, light, chain, viewFirstLight);
		if (active) {
			light->activeCasters++;
		} else {
			// A caster with no live alpha stage is still appended and still uses up its packet.
			// Leaving the packet at the cursor would make the next surface be checked against the
			// wrong one.
			light->noopCasters++;
		}
		*cursor = at + 1;
	}
	return true;
}
