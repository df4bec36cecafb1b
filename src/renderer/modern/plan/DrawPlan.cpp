/*
 * Turns a frame's scene packets into an ordered list of draw entries, each tying a packet to a
 * pipeline and a shader program, with counters that tell why other packets were left out. Build
 * clears the plan, works out the enabled paths and the usable programs once, then hands the
 * packets in frame order to ClassifyPacket. A packet that passes its steps goes to AddEntry and
 * then CountBatch, which compares it with the entry before. Interactions look up the ambient
 * packet of the same surface through an index shared by all plans. Entries keep pointers to the
 * frame's packets, so the frame must outlive the plan's use.
 */
#include "renderer/modern/plan/DrawPlan.h"

#include <cstring>

#include "lib/strings/Str.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/view/ViewRecords.h"

// When set, ClassifyPacket calls this instead of the hashed index. It gets the frame and the
// interaction's packet index, and a negative result means no twin. The packet it returns must
// satisfy R_ModernGLDrawPlan_SameSurface, because the caller then judges it with the interaction's
// own material record.
modernGLDrawPlanTwinSearch_t rg_modernGLDrawPlanTwinSearch = nullptr;

namespace {

void SetStatus(modernGLDrawPlanStats_s &stats, const char *status) {
	kaStr::Copynz(stats.status, status, sizeof(stats.status));
}

// Either sign is enough: the material's sort class, or a stage colour cache on the surface itself.
// Two packets with the same material can therefore get different answers.
bool IsDecal(const drawPacket_s &packet, const materialResourceTableRecord_s &record) {
	return record.sortClass == MRSC_DECAL || (packet.surface != nullptr && packet.surface->stageColorCache != nullptr);
}

bool AlphaTestedOrPerforated(const materialResourceTableRecord_s &record) {
	return record.alpha || record.materialClass == RMC_PERFORATED;
}

bool ProgramUsable(const modernGLShaderProgramInfo_s *program) {
	return program != nullptr && program->program != 0 && program->ready;
}

// The order decides overlapping cases. A record with alpha set and class RMC_OPAQUE goes to alpha
// test, since alpha is asked before the class, and an eligible PBR transparent record wins over
// both. The PBR transparent case pairs the transparent pipeline with the clustered opaque program.
// The two outputs are written only when the result is true.
bool SurfaceTest(const drawPacket_s &packet, const materialResourceTableRecord_s &record,
                 modernGLDrawPlanPipeline_t &pipeline, modernGLShaderProgramKind_t &kind) {
	if (R_MaterialResourceTable_PBRTransparentPathEligible(record)) {
		pipeline = MGDP_FORWARD_PLUS_TRANSPARENT;
		kind = MGSP_CLUSTERED_FORWARD_OPAQUE;
		return true;
	}
	if (AlphaTestedOrPerforated(record)) {
		pipeline = MGDP_FORWARD_PLUS_ALPHA_TEST;
		kind = MGSP_CLUSTERED_FORWARD_ALPHA_TEST;
		return true;
	}
	if (record.materialClass == RMC_OPAQUE) {
		pipeline = MGDP_FORWARD_PLUS_OPAQUE;
		kind = MGSP_CLUSTERED_FORWARD_OPAQUE;
		return true;
	}
	if (packet.passCategory == RPC_FOG_BLEND) {
		pipeline = MGDP_FORWARD_PLUS_TRANSPARENT;
		kind = MGSP_TRANSPARENT_FORWARD;
		return true;
	}
	return false;
}

// Decals are taken out first, so a decal whose record also has alpha is blended as transparent and
// never reaches the alpha-test choice in SurfaceTest.
bool AmbientForwardPlus(const drawPacket_s &packet, const materialResourceTableRecord_s &record,
                        modernGLDrawPlanPipeline_t &pipeline, modernGLShaderProgramKind_t &kind) {
	if (IsDecal(packet, record)) {
		pipeline = MGDP_FORWARD_PLUS_TRANSPARENT;
		kind = MGSP_TRANSPARENT_FORWARD;
		return true;
	}
	return SurfaceTest(packet, record, pipeline, kind);
}

/*
	The ambient packets of one frame by the surface they draw, so that each interaction finds its
	twin without a scan of the frame. A chain per bucket keeps packet order, so the first ambient
	packet of a surface is the one found, as a scan from the start would find it.
*/
const int TWIN_BUCKETS = 8192;

// Chained hash table whose links are packet indices. A head of -1 marks an empty bucket, and a
// tail means something only where the head is set, so tails are not cleared. next is indexed by
// packet index, which needs the frame's packet count to stay within SCENE_PACKET_MAX_DRAWS.
struct twinIndex_s {
	int32_t heads[TWIN_BUCKETS];
	int32_t next[SCENE_PACKET_MAX_DRAWS];
	int32_t tails[TWIN_BUCKETS];
	bool built;
};

// One copy serves every plan, so two builds must not run at the same time.
twinIndex_s rg_twinIndex;

// Mixes the same five values that R_ModernGLDrawPlan_SameSurface compares. Hashing anything that
// function ignores would put twins in different buckets and lose them. The pass category stays out
// because it differs between an ambient packet and its interaction. The packet must have a
// surface, which callers ensure by checking its base geometry first.
uint32_t TwinHash(const drawPacket_s &packet) {
	auto mix = [](uint64_t h, uint64_t v) {
		h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
		return h;
	};
	uint64_t h = reinterpret_cast<uintptr_t>(R_ModernGLDrawPlan_BaseGeometry(packet));
	h = mix(h, reinterpret_cast<uintptr_t>(packet.view));
	h = mix(h, reinterpret_cast<uintptr_t>(packet.space));
	h = mix(h, reinterpret_cast<uintptr_t>(packet.surface->surfMaterial));
	h = mix(h, static_cast<uint32_t>(packet.materialIndex));
	// Folds the high bits down, because the mask below keeps only the low 13 bits (8192 - 1 =
	// 0x1FFF) and pointers vary little in their lowest bits.
	h ^= h >> 29;
	h *= 0xBF58476D1CE4E5B9ull;
	h ^= h >> 32;
	return static_cast<uint32_t>(h) & (TWIN_BUCKETS - 1);
}

void BuildTwinIndex(const kaScenePacketFrame &frame) {
	twinIndex_s &index = rg_twinIndex;
	// Filling with 0xff bytes makes each 32-bit head -1, the empty mark.
	std::memset(index.heads, 0xff, sizeof(index.heads));
	const int count = frame.NumDrawPackets();
	for (int i = 0; i < count; i++) {
		const drawPacket_s &packet = frame.DrawPacket(i);
		if (packet.passCategory != RPC_AMBIENT || R_ModernGLDrawPlan_BaseGeometry(packet) == nullptr) {
			continue;
		}
		const uint32_t bucket = TwinHash(packet);
		index.next[i] = -1;
		// Appends at the tail. If packets 5, 9 and 12 fall in one bucket, the head is 5, next[5]
		// is 9, next[9] is 12 and next[12] is -1.
		if (index.heads[bucket] < 0) {
			index.heads[bucket] = i;
		} else {
			index.next[index.tails[bucket]] = i;
		}
		index.tails[bucket] = i;
	}
	index.built = true;
}

int FindTwinIndexed(const kaScenePacketFrame &frame, int interactionPacket) {
	const drawPacket_s &packet = frame.DrawPacket(interactionPacket);
	if (R_ModernGLDrawPlan_BaseGeometry(packet) == nullptr) {
		return -1;
	}
	if (!rg_twinIndex.built) {
		BuildTwinIndex(frame);
	}
	// Different surfaces can share a bucket, so each candidate is compared in full before it is
	// accepted.
	for (int i = rg_twinIndex.heads[TwinHash(packet)]; i >= 0; i = rg_twinIndex.next[i]) {
		if (R_ModernGLDrawPlan_SameSurface(frame.DrawPacket(i), packet)) {
			return i;
		}
	}
	return -1;
}

} // namespace

// The table must follow the enum's order. A pipeline added to the enum without a name here would
// return a null pointer, as the rest of the array is zero-filled.
const char *ModernGLDrawPlanPipeline_Name(modernGLDrawPlanPipeline_t pipeline) {
	static const char *const names[MGDP_PIPELINE_COUNT] = {
	    "none",     "depth", "shadowDepth",       "flatMaterial",         "gbuffer",
	    "lightGrid", "fogBlend", "gui", "forwardPlusOpaque", "forwardPlusAlphaTest", "forwardPlusTransparent",
	};
	return pipeline >= 0 && pipeline < MGDP_PIPELINE_COUNT ? names[pipeline] : "none";
}

// Follows one sourceSurface link, so triangles derived from a surface and the surface's own
// triangles give the same pointer. That is what lets an interaction match its ambient packet. Null
// means the packet has no surface or no triangles.
const srfTriangles_s *R_ModernGLDrawPlan_BaseGeometry(const drawPacket_s &packet) {
	if (packet.surface == nullptr || packet.surface->triangles == nullptr) {
		return nullptr;
	}
	const srfTriangles_s *tri = packet.surface->triangles;
	return tri->sourceSurface != nullptr ? tri->sourceSurface : tri;
}

// Not symmetric: the first packet must be the ambient one. Two equal, non-null bases prove that
// both packets have a surface, so the surface reads after that test need no check of their own.
// Keep the tests in this order.
bool R_ModernGLDrawPlan_SameSurface(const drawPacket_s &ambient, const drawPacket_s &interaction) {
	const srfTriangles_s *base = R_ModernGLDrawPlan_BaseGeometry(ambient);
	return ambient.passCategory == RPC_AMBIENT && base != nullptr && base == R_ModernGLDrawPlan_BaseGeometry(interaction) &&
	       ambient.view == interaction.view && ambient.space == interaction.space &&
	       ambient.surface->surfMaterial == interaction.surface->surfMaterial &&
	       ambient.materialIndex == interaction.materialIndex;
}

// The first matching bit wins: flags of 0x0C report unsupported GPU skinning (0x4), not the
// missing vertex buffer (0x8). Bits not tested here, such as 0x1, do not by themselves cause a
// fallback.
geometryResourceFallbackReason_t R_ModernGLDrawPlan_GeometryFallbackReason(const drawPacket_s &packet) {
	if (packet.geometry == nullptr || packet.geometryIndex < 0) {
		return GRF_MISSING_GEOMETRY;
	}
	const uint32_t flags = packet.geometry->fallbackFlags;
	if (flags & 0x2) {
		return GRF_UNSUPPORTED_DEFORM;
	}
	if (flags & 0x4) {
		return GRF_UNSUPPORTED_GPU_SKINNING;
	}
	if (flags & 0x8) {
		return GRF_MISSING_VERTEX_BUFFER;
	}
	if (flags & 0x10) {
		return GRF_MISSING_INDEX_DATA;
	}
	return GRF_NONE;
}

// Asked for a packet itself and also for an interaction's ambient twin, so it must depend only on
// its arguments and not on the plan's progress. The pipeline and program kind are left untouched
// when the result is false.
bool R_ModernGLDrawPlan_ShouldUseForwardPlus(const modernGLDrawPlanBuildContext_s &context, const drawPacket_s &packet,
                                             const materialResourceTableRecord_s &record,
                                             modernGLDrawPlanPipeline_t &pipeline,
                                             modernGLShaderProgramKind_t &programKind) {
	if (!context.forwardPlusEnabled) {
		return false;
	}
	switch (record.materialClass) {
		case RMC_SHADOW_ONLY:
		case RMC_GUI:
		case RMC_SUBVIEW:
		case RMC_POST_PROCESS: return false;
		default: break;
	}
	// Records on these two paths enter forward+ through their ambient packet alone. Their
	// interaction and fog packets get false here, before the switch below could accept them.
	if (R_MaterialResourceTable_PBRModernPathEligible(record) ||
	    R_MaterialResourceTable_ClassicFixedPathEligible(record)) {
		return packet.passCategory == RPC_AMBIENT && AmbientForwardPlus(packet, record, pipeline, programKind);
	}
	switch (packet.passCategory) {
		case RPC_AMBIENT: return AmbientForwardPlus(packet, record, pipeline, programKind);
		case RPC_ARB2_INTERACTION: return SurfaceTest(packet, record, pipeline, programKind);
		case RPC_FOG_BLEND:
			pipeline = MGDP_FORWARD_PLUS_TRANSPARENT;
			programKind = MGSP_TRANSPARENT_FORWARD;
			return true;
		default: return false;
	}
}

kaModernGLDrawPlan::kaModernGLDrawPlan() : numEntries(0), previousEntry(nullptr), previousTransparentEntry(nullptr) {
	std::memset(&stats, 0, sizeof(stats));
}

// Old entries stay in memory; only the first numEntries are valid. The batch pointers refer to
// those entries, so they must be dropped together with the count.
void kaModernGLDrawPlan::Clear() {
	numEntries = 0;
	std::memset(&stats, 0, sizeof(stats));
	SetStatus(stats, "empty");
	ResetBatchState();
}

// After this the next entry counted is treated as the first of a new run.
void kaModernGLDrawPlan::ResetBatchState() {
	previousEntry = nullptr;
	previousTransparentEntry = nullptr;
}

// Returns false when the shader library or the material table is not available, with every packet
// counted as a fallback, and also after an overflow. A frame without packets still returns true,
// with an empty plan.
bool kaModernGLDrawPlan::Build(const kaScenePacketFrame &frame, const kaRenderGraph &graph) {
	Clear();
	stats.sourcePackets = frame.NumDrawPackets();

	if (!R_ModernGLShaderLibrary_Stats().available) {
		SetStatus(stats, "shader-library-unavailable");
		stats.fallbackPackets = stats.sourcePackets;
		return false;
	}
	const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats();
	if (table == nullptr || !table->prepared || !table->available) {
		SetStatus(stats, "material-table-unavailable");
		stats.fallbackPackets = stats.materialRecordMisses = stats.sourcePackets;
		return false;
	}

	// One context serves all packets. The enabled paths, mask and programs stay fixed during the
	// build, while pipeline and programKind are scratch values that step 1 sets again for each
	// packet it accepts.
	modernGLDrawPlanBuildContext_s context = {};
	context.packetBackedPassCategoryMask = graph.PacketBackedPassCategoryMask();
	// Visible mode switches on both the G-buffer and forward+. Otherwise each has its own
	// settings, and modern quality opens forward+ only together with clustered decals.
	if (r_rendererModernVisible.GetInteger() != 0 || RendererBootstrap_ShouldAutoPromoteModernVisible()) {
		context.modernVisible = context.gbufferEnabled = context.forwardPlusEnabled = true;
	} else {
		context.gbufferEnabled = r_rendererModernOpaque.GetInteger() != 0 || r_rendererModernGBufferDebug.GetInteger() > 0 ||
		                         r_rendererModernDeferred.GetInteger() != 0 ||
		                         r_rendererModernDeferredDebug.GetInteger() > 0;
		context.forwardPlusEnabled =
		    r_rendererForwardPlus.GetInteger() != 0 ||
		    (r_rendererModernQuality.GetInteger() != 0 && r_rendererClusteredDecals.GetInteger() != 0);
	}
	// Resolved once per build rather than per packet. A kind with no usable program is not an
	// error here; packets that choose it fall back in step 12.
	const int version = R_ModernGLShaderLibrary_Stats().highestGLSL;
	for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
		context.programs[kind] = R_ModernGLShaderLibrary_FindProgram(modernGLShaderProgramKind_t(kind), version);
	}
	stats.started = true;

	// The index holds packet numbers, so one left from an earlier frame would lead to unrelated
	// packets or past the end of a shorter frame.
	rg_twinIndex.built = false; // made on the first interaction packet that asks
	for (int i = 0; i < stats.sourcePackets; i++) {
		ClassifyPacket(frame, i, context);
	}

	// After an overflow the entries already made remain, but the plan reports itself not ready.
	// The loop above still visits the remaining packets, so their counts are complete.
	stats.ready = stats.started && !stats.overflow;
	SetStatus(stats, stats.overflow ? "overflow" : "planned");
	return stats.ready;
}

// A packet ends in one of three ways: planned, counted in fallbackPackets, or consumed by its
// ambient twin, which adds to neither. With 100 packets, 15 fallbacks and 10 consumed
// interactions, 75 draws are planned. Later steps rely on the null and range checks of earlier
// ones, so the order matters.
void kaModernGLDrawPlan::ClassifyPacket(const kaScenePacketFrame &frame, int packetIndex,
                                        modernGLDrawPlanBuildContext_s &context) {
	const drawPacket_s &packet = frame.DrawPacket(packetIndex);
	auto reject = [&](int32_t *counter) {
		stats.fallbackPackets++;
		if (counter != nullptr) {
			(*counter)++;
		}
	};

	// 1. The category's first choice.
	switch (packet.passCategory) {
		case RPC_DEPTH: context.pipeline = MGDP_DEPTH, context.programKind = MGSP_DEPTH; break;
		case RPC_STENCIL_SHADOW:
		case RPC_SHADOW_MAP: context.pipeline = MGDP_SHADOW_DEPTH, context.programKind = MGSP_SHADOW_DEPTH; break;
		case RPC_ARB2_INTERACTION:
		case RPC_AMBIENT: context.pipeline = MGDP_FLAT_MATERIAL, context.programKind = MGSP_FLAT_MATERIAL; break;
		case RPC_LIGHT_GRID: context.pipeline = MGDP_LIGHT_GRID, context.programKind = MGSP_LIGHT_GRID; break;
		case RPC_FOG_BLEND: context.pipeline = MGDP_FOG_BLEND, context.programKind = MGSP_FOG_BLEND; break;
		case RPC_GUI: context.pipeline = MGDP_GUI, context.programKind = MGSP_GUI; break;
		default: reject(nullptr); return;
	}
	// 2.
	const uint32_t category = static_cast<uint32_t>(packet.passCategory);
	// The range test must come first, since shifting a 32-bit value by 32 or more is undefined.
	// Category 5, for example, needs bit 0x20 in the graph's mask, otherwise no packet-backed pass
	// would take the draw.
	if (category >= 32 || (context.packetBackedPassCategoryMask & (1u << category)) == 0) {
		reject(nullptr);
		return;
	}
	// 3.
	if (RB_FlatDiffuseSurfaceActive(packet.surface)) {
		reject(&stats.unsupportedMaterials);
		return;
	}
	// 4.
	if ((packet.passCategory == RPC_AMBIENT && RB_DrawSurfHasSoftParticleStage(packet.surface)) ||
	    packet.materialIndex < 0) {
		// These cases have no counter of their own and show up only in fallbackPackets.
		reject(nullptr);
		return;
	}
	// 5.
	if (packet.geometry == nullptr || packet.geometryIndex < 0) {
		reject(&stats.missingGeometryRecords);
		return;
	}
	// Missing geometry was already rejected above. Each named case raises its own counter as well
	// as geometryFallbacks and fallbackPackets, so these must not be added together.
	switch (R_ModernGLDrawPlan_GeometryFallbackReason(packet)) {
		case GRF_NONE: break;
		case GRF_UNSUPPORTED_DEFORM: stats.unsupportedDeformFallbacks++; reject(&stats.geometryFallbacks); return;
		case GRF_UNSUPPORTED_GPU_SKINNING:
			stats.unsupportedGpuSkinningFallbacks++;
			reject(&stats.geometryFallbacks);
			return;
		case GRF_MISSING_VERTEX_BUFFER:
			stats.missingVertexBufferFallbacks++;
			reject(&stats.geometryFallbacks);
			return;
		case GRF_MISSING_INDEX_DATA: stats.missingIndexDataFallbacks++; reject(&stats.geometryFallbacks); return;
		default: reject(&stats.geometryFallbacks); return;
	}
	// 6.
	if (packet.instance == nullptr || packet.instanceIndex < 0) {
		reject(&stats.missingInstanceRecords);
		return;
	}
	// 7.
	const materialResourceTableRecord_s *found = R_MaterialResourceTable_RecordForIndex(packet.materialIndex);
	// A record that belongs to another source index counts as a miss, so a packet is not planned
	// with a different material's data.
	if (found == nullptr || found->sourceIndex != packet.materialIndex) {
		reject(&stats.materialRecordMisses);
		return;
	}
	const materialResourceTableRecord_s &record = *found;

	// 8. The paths the record may take; a shadow caster's flag waives the fallback check of step 10.
	const bool classic = R_MaterialResourceTable_ClassicModernPathEligible(record);
	const bool pbr = R_MaterialResourceTable_PBRModernPathEligible(record);
	bool waived = false;
	bool asked = false;
	bool forwardPlus = false;
	modernGLDrawPlanPipeline_t fpPipeline = MGDP_NONE;
	modernGLShaderProgramKind_t fpKind = MGSP_DEPTH;
	if (packet.passCategory == RPC_SHADOW_MAP) {
		waived = record.castsShadows;
		// castsShadows alone admits a record that neither modern path accepts.
		if (!classic && !pbr && !record.castsShadows) {
			reject(&stats.unsupportedMaterials);
			return;
		}
	} else {
		if (!classic && !pbr) {
			reject(&stats.unsupportedMaterials);
			return;
		}
		// A record that is only classic and outside the corridor path is asked about forward+ now.
		// Setting asked also skips the twin search in step 9, so its interactions are kept as
		// draws of their own, and step 10 uses this answer instead of asking again.
		if (classic && !pbr && !R_MaterialResourceTable_ClassicCorridorPathEligible(record)) {
			forwardPlus = R_ModernGLDrawPlan_ShouldUseForwardPlus(context, packet, record, fpPipeline, fpKind);
			asked = true;
		}
	}

	// 9. An interaction whose ambient twin forward+ draws is lit there already.
	if (packet.passCategory == RPC_ARB2_INTERACTION && !asked) {
		const int twin = rg_modernGLDrawPlanTwinSearch != nullptr ? rg_modernGLDrawPlanTwinSearch(frame, packetIndex)
		                                                          : FindTwinIndexed(frame, packetIndex);
		// A twin counts only if the graph has a packet-backed ambient pass; without one, its
		// packet would be turned away in step 2.
		if (twin >= 0 && (context.packetBackedPassCategoryMask & (1u << RPC_AMBIENT)) != 0) {
			const drawPacket_s &ambient = frame.DrawPacket(twin);
			modernGLDrawPlanPipeline_t twinPipeline = MGDP_NONE;
			modernGLShaderProgramKind_t twinKind = MGSP_DEPTH;
			// Puts the ambient packet through the tests of steps 3 to 6 and 12 and asks whether
			// forward+ takes it. The interaction's record serves for both because twins share a
			// material index. If any test fails, the interaction carries on to step 10.
			if (!RB_FlatDiffuseSurfaceActive(ambient.surface) && !RB_DrawSurfHasSoftParticleStage(ambient.surface) &&
			    ambient.geometry != nullptr && ambient.geometryIndex >= 0 &&
			    R_ModernGLDrawPlan_GeometryFallbackReason(ambient) == GRF_NONE && ambient.instance != nullptr &&
			    ambient.instanceIndex >= 0 &&
			    R_ModernGLDrawPlan_ShouldUseForwardPlus(context, ambient, record, twinPipeline, twinKind) &&
			    twinKind >= 0 && twinKind < MGSP_KIND_COUNT && ProgramUsable(context.programs[twinKind])) {
				if (pbr) {
					stats.pbrInteractionsConsumed++;
				}
				return;
			}
		}
	}

	// 10.
	if (!asked) {
		forwardPlus = R_ModernGLDrawPlan_ShouldUseForwardPlus(context, packet, record, fpPipeline, fpKind);
	}
	bool decalStraight = false;
	if (!waived && record.fallbackReason != MRFR_NONE) {
		// The masks differ only in bit 0x4, which is tolerated once a colour image is loaded.
		// Flags of 0x104 pass with 0xD10C, but leave 0x4 over with 0xD108. This leniency is for
		// ambient decals in forward+; other records with a fallback reason go on only if they are
		// corridor-only.
		const uint32_t allowed = record.loadedColorMask != 0 ? 0xD10Cu : 0xD108u;
		if (forwardPlus && packet.passCategory == RPC_AMBIENT && IsDecal(packet, record) &&
		    (record.fallbackFlags & ~allowed) == 0) {
			decalStraight = true;
		} else if (!R_MaterialResourceTable_ClassicCorridorOnly(record)) {
			reject(&stats.unsupportedMaterials);
			return;
		}
	}

	// 11.
	if (forwardPlus || decalStraight) {
		// Replaces the choice of step 1. Depth and shadow packets never get here, because forward+
		// refuses their categories.
		context.pipeline = fpPipeline;
		context.programKind = fpKind;
	} else if (packet.passCategory == RPC_AMBIENT && context.gbufferEnabled) {
		if (record.materialClass == RMC_OPAQUE || record.materialClass == RMC_PERFORATED) {
			context.pipeline = MGDP_GBUFFER;
			// An opaque record with alpha set still needs the alpha-test program.
			context.programKind = AlphaTestedOrPerforated(record) ? MGSP_GBUFFER_ALPHA_TEST : MGSP_GBUFFER_OPAQUE;
		} else if (record.alpha) {
			context.pipeline = MGDP_GBUFFER;
			context.programKind = MGSP_GBUFFER_ALPHA_TEST;
		} else if (record.pbr) {
			// A PBR record that fits no G-buffer program is refused, while a non-PBR one keeps the
			// flat material pipeline from step 1.
			reject(&stats.unsupportedMaterials);
			return;
		}
	} else if (context.pipeline != MGDP_DEPTH && context.pipeline != MGDP_SHADOW_DEPTH && record.pbr) {
		// Outside forward+ and the G-buffer, PBR records are accepted for depth and shadow depth
		// only. A PBR interaction that no twin consumed therefore ends here as an unsupported
		// material.
		reject(&stats.unsupportedMaterials);
		return;
	}

	// 12.
	if (context.programKind < 0 || context.programKind >= MGSP_KIND_COUNT ||
	    !ProgramUsable(context.programs[context.programKind])) {
		reject(nullptr);
		return;
	}
	// The batch count must wait for success: after a refused add, the last entry is an older one
	// that has already been counted.
	if (AddEntry(packet, packetIndex, record, context.pipeline, *context.programs[context.programKind])) {
		CountBatch(entries[numEntries - 1]);
	}
}

// When the plan is full, the packet becomes a fallback and overflow is set, with no entry written.
// Clear does not wipe entries, so a field added to the entry must be assigned here or it keeps a
// value from an earlier build.
bool kaModernGLDrawPlan::AddEntry(const drawPacket_s &packet, int packetIndex,
                                  const materialResourceTableRecord_s &record, modernGLDrawPlanPipeline_t pipeline,
                                  const modernGLShaderProgramInfo_s &program) {
	if (numEntries >= MODERN_GL_DRAW_PLAN_MAX_ENTRIES) {
		stats.fallbackPackets++;
		stats.overflow = true;
		return false;
	}
	modernGLDrawPlanEntry_s &e = entries[numEntries++];
	e.packet = &packet;
	e.passCategory = packet.passCategory;
	e.pipeline = pipeline;
	e.programKind = program.kind;
	e.program = program.program;
	e.key = program.key;
	e.uModelViewProjection = program.uModelViewProjection;
	e.uModelViewMatrix = program.uModelViewMatrix;
	e.uDebugColor = program.uDebugColor;
	e.uLocalParams = program.uLocalParams;
	e.uPBRIBL = program.uPBRIBL;
	e.uBakedGrid = program.uBakedGrid;
	e.uMainTexture = program.uMainTexture;
	e.uNormalTexture = program.uNormalTexture;
	e.uSpecularTexture = program.uSpecularTexture;
	e.uEmissiveTexture = program.uEmissiveTexture;
	e.uMetallicTexture = program.uMetallicTexture;
	e.uRoughnessTexture = program.uRoughnessTexture;
	e.uAOTexture = program.uAOTexture;
	e.uTextureIndices = program.uTextureIndices;
	e.uTextureTableMode = program.uTextureTableMode;
	e.uMaterialFlags = program.uMaterialFlags;
	e.uMaterialEnhancement = program.uMaterialEnhancement;
	e.uDrawRecordMode = program.uDrawRecordMode;
	e.uDrawRecordCount = program.uDrawRecordCount;
	e.packetIndex = packetIndex;
	// This is the packet's material index, which step 7 matched to the record's sourceIndex. The
	// next field is the record's own index and may differ, so the two must not be swapped.
	e.materialRecordIndex = packet.materialIndex;
	e.materialTableIndex = record.index;
	e.geometryRecordIndex = packet.geometryIndex;
	e.instanceRecordIndex = packet.instanceIndex;
	e.materialId = record.declarationId < 0 ? -1 : record.declarationId;
	e.materialFallbackReason = record.fallbackReason;
	e.geometryFallbackReason = packet.geometry != nullptr ? packet.geometry->fallbackReason : GRF_MISSING_GEOMETRY;
	e.glslVersion = program.glslVersion;
	e.numIndexes = static_cast<int32_t>(packet.indexCount);
	e.numVerts = static_cast<int32_t>(packet.vertexCount);
	// An index cache is enough to make the draw indexed, even with an index count of 0.
	e.indexed = packet.hasIndexCache != 0 || packet.indexCount > 0;

	stats.plannedDraws++;
	(e.indexed ? stats.indexedDraws : stats.nonIndexedDraws)++;
	// The range tests below depend on the enum's order: a new material pipeline must sit between
	// flat material and forward+ transparent to be counted as one.
	if (pipeline == MGDP_DEPTH || pipeline == MGDP_SHADOW_DEPTH) {
		stats.depthDraws++;
	} else if (pipeline >= MGDP_FLAT_MATERIAL && pipeline <= MGDP_FORWARD_PLUS_TRANSPARENT) {
		stats.materialFamilyDraws++;
	}
	if (pipeline >= MGDP_DEPTH && pipeline < MGDP_PIPELINE_COUNT) {
		stats.pipelineDraws[pipeline]++;
	}
	if (pipeline == MGDP_FORWARD_PLUS_TRANSPARENT && packet.passCategory == RPC_AMBIENT && IsDecal(packet, record)) {
		stats.decalTransparentDraws++;
	}
	if (pipeline >= MGDP_FORWARD_PLUS_OPAQUE && pipeline <= MGDP_FORWARD_PLUS_TRANSPARENT &&
	    packet.passCategory == RPC_AMBIENT && record.pbr) {
		stats.pbrForwardPlusOwners++;
	}
	if (program.glslVersion > stats.highestGLSL) {
		stats.highestGLSL = program.glslVersion;
	}
	return true;
}

// Must be called once per entry, in plan order. The first entry opens a batch but is not a program
// change: programs A, A, B with the same pipeline, category and material give two state batches
// and one program change.
void kaModernGLDrawPlan::CountBatch(const modernGLDrawPlanEntry_s &e) {
	const modernGLDrawPlanEntry_s *prev = previousEntry;
	if (e.pipeline == MGDP_FORWARD_PLUS_TRANSPARENT) {
		// Compares with the last transparent entry even if other pipelines came between. Keys 10,
		// 30, 20, 25 give one violation, at 20, since 25 is then measured against 20. Equal keys
		// are fine. The order is only counted, not changed.
		if (previousTransparentEntry != nullptr && e.packet->sortKey < previousTransparentEntry->packet->sortKey) {
			stats.transparentOrderViolations++;
		}
		previousTransparentEntry = &e;
	}
	previousEntry = &e;
	if (prev == nullptr) {
		stats.stateBatches++;
		stats.pipelineRuns++;
		stats.geometryChanges++;
		stats.materialChanges++;
		stats.scissorChanges++;
		return;
	}
	bool batch = false;
	if (e.pipeline != prev->pipeline) {
		stats.pipelineRuns++;
		batch = true;
	} else if (e.passCategory != prev->passCategory || e.program != prev->program ||
	           e.materialRecordIndex != prev->materialRecordIndex) {
		batch = true;
	}
	if (batch) {
		stats.stateBatches++;
		stats.programChanges += e.program != prev->program ? 1 : 0;
		stats.batchMaterialChanges += e.materialRecordIndex != prev->materialRecordIndex ? 1 : 0;
	}
	// These are counted outside the batch test, so a new geometry or scissor within a batch is
	// recorded without starting another batch.
	stats.geometryChanges += e.geometryRecordIndex != prev->geometryRecordIndex ? 1 : 0;
	stats.materialChanges += e.materialRecordIndex != prev->materialRecordIndex ? 1 : 0;
	stats.scissorChanges += std::memcmp(e.packet->scissor, prev->packet->scissor, sizeof(e.packet->scissor)) != 0 ? 1 : 0;
}
