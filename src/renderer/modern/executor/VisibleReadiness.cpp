/*
 * Decides for each frame whether the modern renderer can show it in place of the classic path, and
 * counts and names what stands against it. The analysis runs in a fixed order: classic lighting
 * preflight, material proof, fog and blend view, baked light grids, pass recount, draw scan,
 * because the later steps read what the earlier ones admitted. Light classification and the GUI
 * check add their own counts after it, and each phase recomputes the sum that sets the blocked
 * flag. The admitted view pointers are shared with other executor code and stay null unless a
 * whole view passed its checks. Clustered decals go through a separate all-or-nothing transaction
 * at the end.
 */
#include "renderer/modern/executor/VisibleReadiness.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "lib/containers/HashIndex.h"
#include "lib/containers/List.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomain.h"
#include "renderer/draw/shared/SharedFogBlendGL.h"
#include "renderer/draw/view/LightGridIndirect.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/GLPixelTransferScope.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/clustered/ClusterBuffers.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/LightImageAtlas.h"
#include "renderer/modern/executor/ClassicCapture.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {
// Declared ahead because the table below takes its address.
bool PrepareAccumulationTarget(uint32_t depthTexture, int width, int height);
}

// The calls into other modules that the checks depend on, gathered so that a caller can replace
// them one by one. The entries are positional and must follow the order of the struct's fields.
// The last one, the frame observer, is null by default and tested before use.
const modernGLReadinessSources_s modernGLReadinessSourceDefaults = {
    [](const drawSurf_s *surface, const viewDef_s *view, const LightGrid *&grid) {
	    return RB_PrepareModernLightGrid(surface, view, grid);
    },
    RB_ClassicFogBlend_PreflightLinearView,
    RB_CreateSingleDrawInteractions,
    PrepareAccumulationTarget,
    R_RenderGraphResources_FindHandle,
    R_ModernClusteredLighting_NumLightDescriptors,
    R_ModernClusteredLighting_LightDescriptor,
    R_ModernLightImageAtlas_Ready,
    RB_LightGridSurfaceModernRepresentable,
    nullptr,
};
// The working copy that the checks call through; the constant table above can be assigned to it to
// restore the defaults.
modernGLReadinessSources_s rg_modernGLReadinessSources = modernGLReadinessSourceDefaults;
// One bit per pass category, bit n for category n. RecomputeModernVisibleFallbacks reads it to
// name a pass when no draw is to blame.
uint32_t rg_modernVisibleLegacyPassMask = 0;

namespace {

// During collection: whether it is still usable and the command of the current surface.
bool rg_modernClassicCollectValid = false;
const modernGLSubmitCommand_s *rg_modernClassicCollectCommand = nullptr;

// For each submit command of the admitted view, the light grid it samples; hashed by draw surface.
kaList<const LightGrid *> rg_modernGLBakedGridCommands(16);
// Holds indices into the list above, which are also command indices of the submit plan. A bucket
// can mix surfaces, so RecordedGrid compares the surface itself.
kaHashIndex rg_modernGLBakedGridCommandHash(1024, 1024);

// The low four bits are dropped since aligned addresses hardly differ there, and higher bits are
// folded in. The mask keeps the key non-negative. Example: 0x12345670 gives 0x1234567 ^ 0x123 =
// 0x1234444.
int PointerKey(const void *p) {
	const uintptr_t v = reinterpret_cast<uintptr_t>(p);
	return static_cast<int>(static_cast<uint32_t>((v >> 4) ^ (v >> 20)) & 0x7fffffffu);
}

// Null as soon as a link from command to entry to packet is missing, so callers need a single
// test.
const drawSurf_s *CommandSurface(const modernGLSubmitCommand_s &c) {
	return c.entry != nullptr && c.entry->packet != nullptr ? c.entry->packet->surface : nullptr;
}

bool ForwardLitKind(int kind) { return kind == MGSP_CLUSTERED_FORWARD_OPAQUE || kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST; }

const materialResourceTableRecord_s *PacketRecord(const drawPacket_s &d) {
	return R_MaterialResourceTable_RecordForIndex(d.materialIndex);
}

bool ReadinessScene3D(scenePacketCategory_t c) {
	return c == SPC_WORLD || c == SPC_SUBVIEW || c == SPC_REMOTE_CAMERA || c == SPC_VIEWMODEL || c == SPC_RENDER_DEMO;
}

// The scene index of every draw packet, for the blocker text.
int SceneOfPacket(const kaScenePacketFrame &frame, int packet) {
	for (int i = 0; i < frame.NumScenes(); i++) {
		// Ranges are half-open: first packet 10 with a count of 5 covers 10 to 14. A packet in no
		// scene gives -1.
		const scenePacket_s &s = frame.Scene(i);
		if (packet >= s.firstDrawPacket && packet < s.firstDrawPacket + s.drawPacketCount) {
			return i;
		}
	}
	return -1;
}

// Keeps the first reason of the frame, while the callers go on counting. The search for the scene
// therefore runs at most until a blocker text has been set.
void Block(modernGLExecutorStats_s &s, const kaScenePacketFrame &frame, int packet, const char *kind, int index,
           const char *resource, const char *reason) {
	if (s.blocker[0] == '\0') {
		R_ModernGLExecutor_SetOwnershipBlocker(s, kind, SceneOfPacket(frame, packet), frame.DrawPacket(packet).passCategory,
		                                       index, resource, reason);
	}
}

// The one root world view of the frame; null when it has none or two different ones.
const viewDef_s *OnlyRootWorldView(const kaScenePacketFrame &frame) {
	const viewDef_s *found = nullptr;
	for (int i = 0; i < frame.NumScenes(); i++) {
		const viewDef_s *view = frame.Scene(i).view;
		if (!R_ModernGLExecutor_IsRootWorldView(view)) {
			continue;
		}
		if (found != nullptr && found != view) {
			return nullptr;
		}
		found = view;
	}
	return found;
}

// True when the viewport covers the resource exactly from its origin. Edges are inclusive: left 0
// and right 1279 match a width of 1280. A missing resource does not match.
bool ViewportMatches(const viewDef_s *view, const char *resource) {
	const renderGraphResourceHandle_s *h = rg_modernGLReadinessSources.findHandle(resource);
	const kaScreenRect &r = view->viewportRect;
	return h != nullptr && r.left == 0 && r.bottom == 0 && r.right - r.left + 1 == h->width &&
	       r.top - r.bottom + 1 == h->height;
}

// Any such command keeps the classic lighting, linear fog and blend, and baked grid admissions of
// this file off.
bool GBufferCommands(const modernGLExecutorStats_s &s) { return s.pipeline.commands[2] > 0; }

bool SubmitPlanReady() { return rg_modernGLSubmitPlan.Stats().ready; }

// Draws whose missing geometry or material must not block the frame. Packets outside the visible
// frame qualify at once; of the counted ones, just ambient draws of a root world view with a
// surface can, when their material has one of the traits tested below.
bool IgnorableForVisibleFrame(const drawPacket_s &d, const materialResourceTableRecord_s *record) {
	if (!R_ModernGLExecutor_PacketCountedForVisibleFrame(d)) {
		return true;
	}
	if (d.passCategory != RPC_AMBIENT || !R_ModernGLExecutor_IsRootWorldView(d.view) || d.surface == nullptr) {
		return false;
	}
	const kaMaterial *m = d.surface->surfMaterial;
	return RB_DrawSurfHasSoftParticleStage(d.surface) || (record != nullptr && record->current) ||
	       (m != nullptr && (m->HasSubview() || m->GetSort() == MATERIAL_SORT_SUBVIEW));
}

// List, hash and view are dropped together. The view is what tells readers that the other two are
// valid.
void InvalidateBakedGrids() {
	rg_modernGLBakedGridCommands.SetNum(0);
	rg_modernGLBakedGridCommandHash.Clear();
	rg_modernGLBakedGridView = nullptr;
}

// A marker that is compared but not dereferenced. Null cannot serve, because it is a valid record:
// a command whose surface has no grid.
const LightGrid *const kNoGridLookup = reinterpret_cast<const LightGrid *>(1);

// The grid recorded for a surface's command, or kNoGridLookup when no command of it was recorded.
const LightGrid *RecordedGrid(const drawSurf_s *surface) {
	const int key = PointerKey(surface);
	for (int i = rg_modernGLBakedGridCommandHash.FirstInBucket(key); i != -1;
	     i = rg_modernGLBakedGridCommandHash.NextInChain(i)) {
		// The recorded index is checked against the present plan, which may hold fewer commands
		// than when the grids were recorded.
		if (i < rg_modernGLSubmitPlan.NumCommands() && CommandSurface(rg_modernGLSubmitPlan.Command(i)) == surface) {
			return rg_modernGLBakedGridCommands[i];
		}
	}
	return kNoGridLookup;
}

// Admits the light grids of the one root world view, or none at all. The first loop records a grid
// for each forward-lit command, the second checks that the classic light grid draws are covered by
// those records. The view pointer is set at the very end, so a failure halfway cannot be mistaken
// for an admission.
void AdmitBakedGrids(const kaScenePacketFrame &frame, const modernGLExecutorStats_s &s, bool materialsProven) {
	InvalidateBakedGrids();
	if (!SubmitPlanReady() || !r_useLightGrid.GetBool() || r_skipDiffuse.GetBool() || r_lightGridDebug.GetBool() ||
	    !r_rendererModernQuality.GetBool() || GBufferCommands(s) || !materialsProven) {
		return;
	}
	const viewDef_s *view = OnlyRootWorldView(frame);
	if (view == nullptr || !ViewportMatches(view, "sceneColor")) {
		return;
	}
	// Preparing a grid may have changed GL state, so the cache is invalidated on failure just as
	// on success.
	const auto fail = [] {
		InvalidateBakedGrids();
		R_GLStateCache_InvalidateAll("baked-grid admission");
	};
	const int n = rg_modernGLSubmitPlan.NumCommands();
	rg_modernGLBakedGridCommands.SetNum(n);
	// Commands that the next loop skips, of another view or kind, keep this null.
	for (int i = 0; i < n; i++) {
		rg_modernGLBakedGridCommands[i] = nullptr;
	}
	for (int i = 0; i < n; i++) {
		const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
		if (c.view != view || !ForwardLitKind(c.programKind)) {
			continue;
		}
		const drawSurf_s *surface = CommandSurface(c);
		const LightGrid *grid = nullptr;
		// One command that cannot take its grid refuses the whole view; otherwise neighbouring
		// surfaces would be lit in two different ways.
		if (surface == nullptr || c.uBakedGrid < 0 || !rg_modernGLReadinessSources.prepareLightGrid(surface, view, grid)) {
			fail();
			return;
		}
		rg_modernGLBakedGridCommands[i] = grid;
		rg_modernGLBakedGridCommandHash.Link(PointerKey(surface), i);
	}
	// Each counted classic light grid draw needs a forward command of the same surface with the
	// same grid, or its light would vanish with the classic pass. A packet whose grid comes back
	// null adds nothing and needs no match. A surface with no recorded command yields the marker,
	// which differs from any real grid, and so fails.
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		if (d.passCategory != RPC_LIGHT_GRID || !R_ModernGLExecutor_PacketCountedForVisibleFrame(d)) {
			continue;
		}
		const LightGrid *grid = nullptr;
		if (d.view != view || d.surface == nullptr ||
		    !rg_modernGLReadinessSources.prepareLightGrid(d.surface, view, grid)) {
			fail();
			return;
		}
		if (grid != nullptr && RecordedGrid(d.surface) != grid) {
			fail();
			return;
		}
	}
	R_GLStateCache_InvalidateAll("baked-grid admission");
	rg_modernGLBakedGridView = view;
}

// Picks the view whose fog and blend lights go through the linear program. The pointer is cleared
// first and set after the preflight succeeds, so each early return means no view. ScanDraws then
// skips that view's fog draws, and the light classification counts its lights from the fog domain.
void ChooseLinearFogBlendView(const kaScenePacketFrame &frame, const modernGLExecutorStats_s &s,
                              bool materialsProven) {
	rg_modernGLLinearFogBlendView = nullptr;
	rg_modernGLLinearFogBlendExecuted = false;
	if (!r_rendererModernQuality.GetBool() || !r_pbrMaterials.GetBool() || GBufferCommands(s) ||
	    rg_modernGLLinearFogBlendProgram == 0 || rg_modernGLLinearFogBlendMVP < 0 || rg_modernGLLinearFogBlendMode < 0 ||
	    !materialsProven) {
		return;
	}
	const viewDef_s *view = OnlyRootWorldView(frame);
	if (view == nullptr) {
		return;
	}
	bool fogOrBlend = false;
	// One fog or blend light is enough; a view without any has no use for the path.
	for (const viewLight_s *l = view->lights; l != nullptr && !fogOrBlend; l = l->next) {
		fogOrBlend = l->lightMaterial != nullptr && (l->lightMaterial->IsFogLight() || l->lightMaterial->IsBlendLight());
	}
	if (!fogOrBlend || !ViewportMatches(view, "sceneColor")) {
		return;
	}
	// With the shared fog and blend path switched off, the classic domain is prepared here, and
	// this has to come before the preflight.
	if (!r_rendererSharedWorldFogBlend.GetBool()) {
		R_ClassicFogBlendDomain_PrepareFrame(frame);
	}
	if (rg_modernGLReadinessSources.preflightLinearFogBlend(view)) {
		rg_modernGLLinearFogBlendView = view;
	}
}

// Light grid passes count as modern once the baked grids are admitted or when they carry no draws.
// The totals move by the difference to the previous count: going from 0 to 2 takes 2 from legacy
// and adds 2 to modern. A negative difference moves them back, and running it again with an
// unchanged result moves nothing.
void RecountLightGridPasses(const kaRenderGraph &graph, modernGLExecutorStats_s &s) {
	int count = 0;
	for (int i = 0; i < graph.NumPasses(); i++) {
		const renderGraphPass_s &p = graph.Pass(i);
		// A packet-backed pass always has one pass packet; what matters is whether it carries draws.
		if (p.category == RPC_LIGHT_GRID && p.enabled && (p.draws == 0 || rg_modernGLBakedGridView != nullptr)) {
			count++;
		}
	}
	auto &c = s.modernCompatibility;
	const int moved = count - c.lightGrid;
	c.lightGrid = count;
	// With a pass newly taken over, the light grid must no longer be named as an unowned legacy
	// pass.
	if (moved > 0) {
		rg_modernVisibleLegacyPassMask &= ~(1u << RPC_LIGHT_GRID);
	}
	s.modernVisible.legacy -= moved;
	s.modernVisible.modern += moved;
	c.legacy -= moved;
	c.modern += moved;
}

// Tests each draw packet for what would keep it from being drawn the modern way. One packet can
// raise several counters; Block keeps just the first reason as text. It relies on the classic and
// fog views having been chosen before.
void ScanDraws(const kaScenePacketFrame &frame, modernGLExecutorStats_s &s) {
	auto &mv = s.modernVisible;
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		// Packets of the listed categories are tested; those of any other category are passed over
		// here.
		switch (d.passCategory) {
		case RPC_DEPTH:
		case RPC_STENCIL_SHADOW:
		case RPC_SHADOW_MAP:
		case RPC_ARB2_INTERACTION:
		case RPC_LIGHT_GRID:
		case RPC_AMBIENT:
		case RPC_FOG_BLEND:
		case RPC_GUI:
			break;
		default:
			continue;
		}
		// The linear fog and blend path has proven this view as a whole, so its packets need no
		// proof of their own.
		if (d.passCategory == RPC_FOG_BLEND && d.view != nullptr && d.view == rg_modernGLLinearFogBlendView) {
			continue;
		}
		// A view without entities is pure GUI. Its draws are judged by
		// R_ModernGLExecutor_FinalizeModernVisibleCompatibility.
		if (d.passCategory == RPC_GUI && d.view != nullptr && d.view->entities == nullptr) {
			continue;
		}
		const materialResourceTableRecord_s *record = PacketRecord(d);
		const bool ignorable = IgnorableForVisibleFrame(d, record);
		if (d.surface != nullptr && RB_FlatDiffuseSurfaceActive(d.surface)) {
			mv.materialFallback++;
			Block(s, frame, i, "draw", i, "material", "flat-diffuse-legacy");
		}
		// A draw without geometry record, instance or indices has nothing the modern path could
		// submit.
		const bool geometry = d.geometry != nullptr && d.instance != nullptr && d.indexCount > 0;
		if (!geometry && !ignorable) {
			mv.geometryFallback++;
			Block(s, frame, i, "draw", i, "geometry", "missing-modern-geometry");
		}
		if (d.geometry != nullptr && d.geometry->fallbackReason != GRF_NONE && !ignorable) {
			mv.geometryFallback++;
			// Indexed by the fallback reason, so the order must follow the values of that
			// enumeration: reason 2 gives "unsupported-deform". A value outside the table is
			// reported as "unknown".
			static const char *const names[] = {"none", "missing-geometry", "unsupported-deform",
			                                    "unsupported-gpu-skinning", "missing-vertex-buffer",
			                                    "missing-index-data"};
			const int r = d.geometry->fallbackReason;
			Block(s, frame, i, "geometry", d.geometry->recordIndex, "geometry",
			      r >= 0 && r < int(sizeof(names) / sizeof(names[0])) ? names[r] : "unknown");
		}
		// The checks after this one read the record, so the packet ends here even when its missing
		// record may be ignored.
		if (record == nullptr) {
			if (!ignorable) {
				mv.materialFallback++;
				Block(s, frame, i, "draw", i, "material", "missing-material-record");
			}
			continue;
		}
		if (!R_MaterialResourceTable_ClassicModernPathEligible(*record) &&
		    !R_MaterialResourceTable_PBRModernPathEligible(*record)) {
			mv.materialFallback++;
			Block(s, frame, i, "material", record->index, record->name, "pbr-material-not-modern-ready");
		}
		// GUI materials placed on surfaces inside a 3D scene arrive as ambient draws, not as GUI
		// draws, and are turned down here.
		if (d.passCategory == RPC_AMBIENT && ReadinessScene3D(d.sceneCategory) && record->materialClass == RMC_GUI &&
		    !ignorable) {
			mv.materialFallback++;
			Block(s, frame, i, "material", record->index, record->name, "legacy-scene-gui");
		}
		if (record->fallbackReason == MRFR_NONE || ignorable) {
			continue;
		}
		// A material with a fallback reason can still pass in three ways: the admitted classic
		// view covers it, it is a decal that the forward path accepts, or it is a shadow map draw
		// whose record is ready for shadows.
		const bool classicCorridor = rg_modernClassicView != nullptr && d.view == rg_modernClassicView &&
		                             R_MaterialResourceTable_ClassicCorridorOnly(*record);
		const bool decal = d.passCategory == RPC_AMBIENT &&
		                   (record->sortClass == MRSC_DECAL || (d.surface != nullptr && d.surface->stageColorCache != nullptr)) &&
		                   R_ModernGLExecutor_DecalFallbackAllowedForForwardPlus(*record, d);
		const bool shadowPass = d.passCategory == RPC_SHADOW_MAP && record->shadowReady;
		if (!classicCorridor && !decal && !shadowPass) {
			mv.materialFallback++;
			Block(s, frame, i, "material", record->index, record->name,
			      MaterialResourceFallbackReason_Name(record->fallbackReason));
		}
	}
}

// A pass that is in the graph but disabled does not count.
bool GraphHasEnabledPass(const kaRenderGraph &graph, renderPassCategory_t category) {
	for (int i = 0; i < graph.NumPasses(); i++) {
		if (graph.Pass(i).category == uint32_t(category) && graph.Pass(i).enabled) {
			return true;
		}
	}
	return false;
}

// Classic lighting collection.

bool ImageUsable(const kaImage *image, int type) {
	return image != nullptr && image->texnum != 0 && image->texnum != kaImage::TEXTURE_NOT_LOADED && !image->defaulted &&
	       image->opts.textureType == type;
}

// Reads the image without a null test; callers run ImageUsable first.
uint32_t ClassicImageName(const kaImage *image) { return static_cast<uint32_t>(image->texnum); }

// Finds the submit command of the view drawing this entity and material from the surface's vertex
// cache; the commands are hashed by entity and material once per preflight.
struct commandIndex_s {
	kaHashIndex hash{1024, 1024};
	// Multiplying one part by 31 keeps entity and material from cancelling each other out. The
	// arithmetic is unsigned, so an overflow wraps in a defined way.
	int Key(const viewEntity_s *space, const kaMaterial *material) const {
		return static_cast<int>(static_cast<uint32_t>(PointerKey(space)) ^ (static_cast<uint32_t>(PointerKey(material)) * 31u));
	}
	void Build(const viewDef_s *view) {
		hash.Clear();
		for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
			const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
			const drawSurf_s *surface = CommandSurface(c);
			// Commands without a surface are left out of the hash, which lets Find follow entry,
			// packet and surface without testing them.
			if (c.view == view && ForwardLitKind(c.programKind) && surface != nullptr) {
				hash.Link(Key(c.entry->packet->space, surface->surfMaterial), i);
			}
		}
	}
	// The key merely narrows the search. Entity, material and view are compared again, and the
	// vertex cache entry tells apart surfaces that share all three. A surface without a vertex
	// cache entry matches nothing.
	const modernGLSubmitCommand_s *Find(const viewDef_s *view, const drawSurf_s *surf) const {
		const vertCache_s *cache = surf->triangles != nullptr ? surf->triangles->vertexCacheEntry : nullptr;
		for (int i = hash.FirstInBucket(Key(surf->entity, surf->surfMaterial)); i != -1; i = hash.NextInChain(i)) {
			const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
			const drawPacket_s &d = *c.entry->packet;
			const srfTriangles_s *tri = d.geometry != nullptr ? d.geometry->triangles : nullptr;
			if (c.view == view && d.space == surf->entity && d.surface->surfMaterial == surf->surfMaterial &&
			    tri != nullptr && cache != nullptr && tri->vertexCacheEntry == cache) {
				return &c;
			}
		}
		return nullptr;
	}
};

// The view whose forward commands the accumulator can light, or null (step 3 of the preflight).
const viewDef_s *ClassicLightingCandidate() {
	// Stays null until the first accepted command sets it; from then on each further command must
	// belong to the same view.
	const viewDef_s *view = nullptr;
	bool needsAccumulator = false;
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
		// Commands with a PBR record are passed over: they neither need the accumulator nor rule
		// it out.
		if (!ForwardLitKind(c.programKind) || (c.materialRecord != nullptr && c.materialRecord->pbr)) {
			continue;
		}
		const drawPacket_s *d = c.entry != nullptr ? c.entry->packet : nullptr;
		const materialResourceTableRecord_s *record = c.materialRecord;
		// One unfit command refuses the candidate altogether, because the accumulated light has to
		// cover each classic command of the view. Skinned or deformed geometry, depth hacks,
		// mirroring and a second view are all reasons.
		if (d == nullptr || d->geometry == nullptr || d->geometry->gpuSkinned != 0 || d->geometry->deformState != 0 ||
		    record == nullptr || !R_MaterialResourceTable_ClassicCorridorPathEligible(*record) || c.weaponDepthHack ||
		    c.modelDepthHack != 0.0f || c.mirrored || c.view == nullptr || (view != nullptr && c.view != view) ||
		    (R_MaterialResourceTable_ClassicCorridorOnly(*record) && r_useLightGrid.GetBool())) {
			return nullptr;
		}
		view = c.view;
		needsAccumulator = needsAccumulator || !R_MaterialResourceTable_ClassicDiffusePathEligible(*record);
	}
	// When each record can take the simpler diffuse path, no accumulator is needed, and null says
	// so.
	return needsAccumulator ? view : nullptr;
}

// Walks the lights of the view and runs the classic interaction builder on each lit surface; the
// builder reports back to R_ModernGLExecutor_CollectClassicInteraction.
// rg_modernClassicCollectValid is tested in all the loops, so the first refusal, here or in the
// callback, ends the walk.
bool CollectClassicInteractions(const viewDef_s *view) {
	commandIndex_s commands;
	commands.Build(view);
	for (const viewLight_s *light = view->lights; light != nullptr && rg_modernClassicCollectValid; light = light->next) {
		const kaMaterial *m = light->lightMaterial;
		// Fog and blend lights make no interactions; ChooseLinearFogBlendView looks after them.
		if (m != nullptr && (m->IsFogLight() || m->IsBlendLight())) {
			continue;
		}
		// The builder gets no light as an argument, just the surface and the callback, so the
		// current light is set in the back end.
		backEnd.vLight = light;
		const drawSurf_s *const lists[3] = {light->globalInteractions, light->localInteractions,
		                                    light->translucentInteractions};
		for (int list = 0; list < 3 && rg_modernClassicCollectValid; list++) {
			for (const drawSurf_s *surf = lists[list]; surf != nullptr && rg_modernClassicCollectValid;
			     surf = surf->nextInChain) {
				// Translucent interactions have no command here by design, so a single surface in
				// the third list invalidates the collection. So does an opaque surface without a
				// matching command, since its light could not be replayed.
				const modernGLSubmitCommand_s *c = list == 2 ? nullptr : commands.Find(view, surf);
				if (c == nullptr) {
					rg_modernClassicCollectValid = false;
					break;
				}
				// The callback has no parameter for the command, so it travels in this variable.
				rg_modernClassicCollectCommand = c;
				rg_modernGLReadinessSources.createInteractions(surf, R_ModernGLExecutor_CollectClassicInteraction);
			}
		}
	}
	rg_modernClassicCollectCommand = nullptr;
	return rg_modernClassicCollectValid;
}

// Makes the half-float colour target that shares the scene depth, and reports whether it is
// complete. Names and storage are kept between calls, and storage is allocated again just when the
// size changes. The caller must invalidate the state cache, because the binds here are raw GL.
bool PrepareAccumulationTarget(uint32_t depthTexture, int width, int height) {
	if (glGenFramebuffers == nullptr) {
		return false;
	}
	// Draw and read framebuffers can differ, and binding GL_FRAMEBUFFER below replaces both, so
	// each is saved on its own.
	GLint drawFramebuffer = 0, readFramebuffer = 0;
	glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
	glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
	bool complete = false;
	{
		kaGLPixelTransferScope transfer;
		if (rg_modernClassicTexture == 0) {
			glGenTextures(1, &rg_modernClassicTexture);
		}
		if (rg_modernClassicFramebuffer == 0) {
			glGenFramebuffers(1, &rg_modernClassicFramebuffer);
		}
		bool sized = rg_modernClassicTexture != 0 && width == rg_modernClassicWidth && height == rg_modernClassicHeight;
		if (rg_modernClassicTexture != 0 && !sized) {
			// The recorded size is cleared before the allocation. If that fails, the zeros make
			// the next call try again instead of trusting storage that was not made.
			rg_modernClassicWidth = rg_modernClassicHeight = 0;
			glBindTexture(GL_TEXTURE_2D, rg_modernClassicTexture);
			glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
			glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
			// The driver is asked what it really allocated; after a failed allocation, width,
			// height or format would not match the request.
			GLint w = 0, h = 0, format = 0;
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
			glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
			sized = w == width && h == height && format == GL_RGBA16F;
			if (sized) {
				rg_modernClassicWidth = width;
				rg_modernClassicHeight = height;
			}
		}
		if (sized && rg_modernClassicFramebuffer != 0) {
			glBindFramebuffer(GL_FRAMEBUFFER, rg_modernClassicFramebuffer);
			// Attached on each call, not just after a resize, since the depth texture passed in
			// can be another one at the same size.
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rg_modernClassicTexture, 0);
			glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, depthTexture, 0);
			glDrawBuffer(GL_COLOR_ATTACHMENT0);
			glReadBuffer(GL_COLOR_ATTACHMENT0);
			complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
		}
	}
	// The classic frame goes on drawing where it was.
	glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
	glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
	return complete;
}

// View-space depth (positive, in front of the eye) of a window depth through the view's projection;
// NaN when it has none.
float WindowDepthToViewDepth(const viewDef_s *view, float windowDepth) {
	// Solves ndc = (p[10]*z + p[14]) / (p[11]*z + p[15]) for z and negates it, as view space looks
	// down the negative axis. With p[10] = p[11] = -1, p[14] = -2 and p[15] = 0, window depth 0
	// gives 1, 0.5 gives 2, and 1 makes the denominator zero, which returns NaN.
	const float *p = view->projectionMat;
	const float ndc = windowDepth * 2.0f - 1.0f;
	const float denominator = ndc * p[11] - p[10];
	if (denominator == 0.0f) {
		return NAN;
	}
	return -(p[14] - ndc * p[15]) / denominator;
}

} // namespace

// A main 3D view: it has entities, is neither a subview nor derived from another view, and carries
// a non-negative view identifier. A null view is accepted as an argument and gives false.
bool R_ModernGLExecutor_IsRootWorldView(const viewDef_s *view) {
	return view != nullptr && view->entities != nullptr && !view->subview && view->parentView == nullptr &&
	       view->subviewSource == nullptr && view->request.viewID >= 0;
}

// Subviews and remote cameras draw into images of their own, so they do not decide who owns the
// visible frame.
bool R_ModernGLExecutor_PacketCountedForVisibleFrame(const drawPacket_s &d) {
	if (d.sceneCategory == SPC_SUBVIEW || d.sceneCategory == SPC_REMOTE_CAMERA) {
		return false;
	}
	// A played render demo's view is the frame's main view, and the visible frame replaces it as it
	// replaces the live one: its draws need the same proofs. Demo views that are no root view (a
	// negative view identifier) stay with the classic path.
	if (d.sceneCategory == SPC_RENDER_DEMO) {
		return R_ModernGLExecutor_IsRootWorldView(d.view);
	}
	// A packet without any view is counted, so it has to pass the proofs and cannot slip by
	// unnoticed.
	return d.view == nullptr || R_ModernGLExecutor_IsRootWorldView(d.view);
}

bool R_ModernGLExecutor_IsRootWorldDrawScene(const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	const viewDef_s *view = scene.view;
	if (scene.category != SPC_WORLD || view == nullptr || view->subview || view->entities == nullptr) {
		return false;
	}
	// A world scene counts once it has an ambient pass with draws. The loop also stops at the
	// frame's pass count, in case the scene's range reaches beyond it.
	for (int p = scene.firstPass; p < scene.firstPass + scene.passCount && p < frame.NumPasses(); p++) {
		if (frame.Pass(p).category == RPC_AMBIENT && frame.Pass(p).drawPacketCount > 0) {
			return true;
		}
	}
	return false;
}

// Callers get null both for a surface without a grid and for one that was not recorded; the
// internal marker does not leave this file.
const LightGrid *R_ModernGLExecutor_BakedGridForSurface(const drawSurf_s *surface) {
	if (rg_modernGLBakedGridView == nullptr || surface == nullptr) {
		return nullptr;
	}
	const LightGrid *grid = RecordedGrid(surface);
	return grid == kNoGridLookup ? nullptr : grid;
}

int R_ModernGLExecutor_NumBakedGridCommands() { return rg_modernGLBakedGridCommands.Num(); }

// The names and the recorded size go back to zero together. A size left over would let
// PrepareAccumulationTarget take a freshly generated texture for one that already has storage.
void R_ModernGLExecutor_ReleaseClassicTarget() {
	if (rg_modernClassicFramebuffer != 0 && glDeleteFramebuffers != nullptr) {
		glDeleteFramebuffers(1, &rg_modernClassicFramebuffer);
	}
	if (rg_modernClassicTexture != 0) {
		glDeleteTextures(1, &rg_modernClassicTexture);
	}
	rg_modernClassicFramebuffer = rg_modernClassicTexture = 0;
	rg_modernClassicWidth = rg_modernClassicHeight = 0;
}

// Drops the records that point into the frame's surfaces, grids and commands.
void R_ModernGLExecutor_ClearReadinessRecords() {
	InvalidateBakedGrids();
	rg_modernClassicCollectValid = false;
	rg_modernClassicCollectCommand = nullptr;
}

// Builds the totals anew from the single counters, so each phase can call it after adding its own
// without counting anything twice.
void R_ModernGLExecutor_RecomputeModernVisibleFallbacks(modernGLExecutorStats_s &s) {
	auto &mv = s.modernVisible;
	s.modernCompatibility.ready = true;
	// Special effects and post passes are in the legacy count but do not stand against the frame:
	// 4 legacy passes with 1 special and 2 post leave 1.
	const int legacy = std::max(0, mv.legacy - mv.special - s.modernCompatibility.post.graph);
	mv.ownerFallback = mv.gui + legacy + mv.materialFallback + mv.geometryFallback + mv.lightingFallback +
	                   mv.lightGridFallback + mv.shadowFallback;
	// GUI fallbacks count but do not block, because the GUI can be drawn over the modern scene by
	// the classic path. With gui = 3 and nothing else, 3 > 3 is false; one material fallback makes
	// it 4 > 3.
	mv.blocked = mv.ownerFallback > mv.gui;
	mv.fallback = mv.ownerFallback + mv.disabled;
	if (mv.blocked && legacy > 0) {
		// A pass the modern path cannot take blocks without any draw to blame: name the first one.
		uint32_t mask = rg_modernVisibleLegacyPassMask;
		// The post categories were subtracted from the count above, so they must not be the ones
		// named. The lowest remaining bit wins, and -1 is passed when none remains.
		mask &= ~((1u << RPC_SSAO) | (1u << RPC_MOTION_BLUR) | (1u << RPC_BLOOM) | (1u << RPC_AUTHORED_POST));
		if (mv.special > 0) {
			mask &= ~(1u << RPC_SPECIAL_EFFECTS);
		}
		int category = -1;
		for (int c = 0; c <= 15 && category < 0; c++) {
			category = (mask & (1u << c)) != 0 ? c : -1;
		}
		R_ModernGLExecutor_SetOwnershipBlocker(s, "draw", -1, category, legacy, "renderPass", "legacy-pass-unowned");
	}
}

// Compares the GUI draws of the frame with the GUI commands that have all their records. With 5
// draws and 4 ready commands the fallback is 1 and the GUI stays with the classic path.
void R_ModernGLExecutor_FinalizeModernVisibleCompatibility(const kaScenePacketFrame &frame,
                                                           modernGLExecutorStats_s &s) {
	auto &gui = s.modernCompatibility.gui;
	int ready = 0;
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
		const drawPacket_s *d = c.entry != nullptr ? c.entry->packet : nullptr;
		if (c.pipeline == MGDP_GUI && d != nullptr && d->geometry != nullptr && d->instance != nullptr &&
		    c.materialRecord != nullptr) {
			ready++;
		}
	}
	gui.draws = frame.Stats().gui;
	gui.fallback = std::max(0, gui.draws - ready);
	// The replay takes the GUI only whole: a partly ready GUI would lose the draws it cannot replay.
	gui.ready = ready > 0 && gui.fallback == 0;
	s.modernVisible.gui = gui.fallback;
	if (s.modernVisible.req) {
		R_ModernGLExecutor_RecomputeModernVisibleFallbacks(s);
	}
}

// True when each counted interaction and ambient draw of the root world views has a material that
// a modern lighting path reproduces. The corridor case reads rg_modernClassicView, so
// R_ModernGLExecutor_PrepareClassicLighting has to run earlier in the frame. One draw without a
// record or path makes the whole answer false.
bool R_ModernGLExecutor_MaterialLightingProven(const kaScenePacketFrame &frame) {
	if (!r_rendererModernQuality.GetBool() || !r_useScissor.GetBool()) {
		return false;
	}
	int packets = 0;
	bool classic = false;
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		if ((d.passCategory != RPC_ARB2_INTERACTION && d.passCategory != RPC_AMBIENT) ||
		    !R_ModernGLExecutor_PacketCountedForVisibleFrame(d) || !R_ModernGLExecutor_IsRootWorldView(d.view)) {
			continue;
		}
		const materialResourceTableRecord_s *record = PacketRecord(d);
		if (record == nullptr) {
			return false;
		}
		const bool corridor = rg_modernClassicView != nullptr && d.view == rg_modernClassicView &&
		                      R_MaterialResourceTable_ClassicCorridorPathEligible(*record);
		if (!R_MaterialResourceTable_PBRModernPathEligible(*record) &&
		    !R_MaterialResourceTable_ClassicDiffusePathEligible(*record) && !corridor) {
			return false;
		}
		classic = classic || !record->pbr;
		packets++;
	}
	// A frame without such draws proves nothing, so it is not taken as proven.
	if (packets == 0) {
		return false;
	}
	// The remaining conditions concern classic materials; a frame of PBR records alone is done
	// here.
	if (!classic) {
		return true;
	}
	if (r_enhancedMaterials.GetBool() || r_celShading.GetBool() || r_celShadingWorld.GetBool() ||
	    r_skipDiffuse.GetBool()) {
		return false;
	}
	// Without the classic accumulator an ambient light cannot be matched on classic materials, so
	// a single one withdraws the proof.
	if (rg_modernClassicView == nullptr) {
		for (int i = 0; i < rg_modernGLReadinessSources.numLights(); i++) {
			const modernClusterLightDescriptor_s *d = rg_modernGLReadinessSources.light(i);
			if (d != nullptr && d->type == RMLT_AMBIENT) {
				return false;
			}
		}
	}
	return true;
}

// Starts the readiness decision of a frame: clears the flags, fallback counters and blocker text,
// then runs the steps in the order they depend on each other.
// R_ModernGLExecutor_ClassifyModernVisibleLighting has to follow it, as it adds to the counters
// cleared here and reads the pass flags and views set here.
void R_ModernGLExecutor_AnalyzeModernVisibleOwnershipReadiness(const kaScenePacketFrame &frame,
                                                               const kaRenderGraph &graph,
                                                               modernGLExecutorStats_s &s) {
	auto &mv = s.modernVisible;
	mv.lighting = mv.lightGrid = mv.shadowOwner = true;
	mv.shadowFallback = mv.materialFallback = mv.geometryFallback = mv.lightingFallback = mv.lightGridFallback = 0;
	// An empty text is what lets Block record the first reason of this frame.
	s.blocker[0] = '\0';

	// Must come first: the material proof accepts corridor materials for the view admitted here,
	// and the fog and grid choices in turn need that proof.
	R_ModernGLExecutor_PrepareClassicLighting(frame, s);
	const bool proven = R_ModernGLExecutor_MaterialLightingProven(frame);
	ChooseLinearFogBlendView(frame, s, proven);
	AdmitBakedGrids(frame, s, proven);
	RecountLightGridPasses(graph, s);
	ScanDraws(frame, s);

	// Enabled SSAO and a counted PBR draw do not go together. One such draw settles it, so the
	// loop stops and the counter rises by 1 at most.
	if (GraphHasEnabledPass(graph, RPC_SSAO)) {
		for (int i = 0; i < frame.NumDrawPackets(); i++) {
			const drawPacket_s &d = frame.DrawPacket(i);
			const materialResourceTableRecord_s *record = PacketRecord(d);
			if (R_ModernGLExecutor_PacketCountedForVisibleFrame(d) && record != nullptr && record->pbr) {
				mv.materialFallback++;
				Block(s, frame, i, "material", record->index, record->name, "pbr-ssao-indirect-only");
				break;
			}
		}
	}

	auto &o = s.modernLightingOwnership;
	// The pass fields are used as 0 or 1 and tell SettlePhase whether a phase has work at all. The
	// light grid flag is also set by a pass in the graph, even one without counted draws.
	o.interaction.pass = o.fogBlend.pass = 0;
	o.lightGrid.pass = graph.HasPass(RPC_LIGHT_GRID) ? 1 : 0;
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		if (!R_ModernGLExecutor_PacketCountedForVisibleFrame(d)) {
			continue;
		}
		o.interaction.pass |= d.passCategory == RPC_ARB2_INTERACTION ? 1 : 0;
		o.fogBlend.pass |= d.passCategory == RPC_FOG_BLEND ? 1 : 0;
		o.lightGrid.pass |= d.passCategory == RPC_LIGHT_GRID ? 1 : 0;
	}
	if (mv.req) {
		R_ModernGLExecutor_RecomputeModernVisibleFallbacks(s);
	}
}

// A dry run of the classic light builder that records its interactions for replay by the modern
// path. It ends either with the view, a complete list and a usable target, or with a null view and
// an empty list, so later code can test the view alone.
void R_ModernGLExecutor_PrepareClassicLighting(const kaScenePacketFrame &frame, modernGLExecutorStats_s &s) {
	rg_modernClassicView = nullptr;
	rg_modernClassicExecuted = false;
	rg_modernClassicPrimitives.SetNum(0);
	if (!SubmitPlanReady() || !r_rendererModernQuality.GetBool() || GBufferCommands(s) ||
	    r_multiSamples.GetInteger() > 1 || r_shadows.GetBool() || !r_useScissor.GetBool() ||
	    r_enhancedMaterials.GetBool() || r_celShading.GetBool() || r_celShadingWorld.GetBool() ||
	    r_testARBProgram.GetBool() || rg_modernClassicProgram == 0) {
		return;
	}
	const viewDef_s *view = ClassicLightingCandidate();
	if (view == nullptr) {
		return;
	}
	// There is one accumulation target, so a second root world view in the frame rules the path
	// out.
	for (int i = 0; i < frame.NumScenes(); i++) {
		const viewDef_s *other = frame.Scene(i).view;
		if (R_ModernGLExecutor_IsRootWorldView(other) && other != view) {
			return;
		}
	}
	if (!R_ModernGLExecutor_IsRootWorldView(view) || !ViewportMatches(view, "sceneDepth")) {
		return;
	}

	// The classic builder makes the view, its lights, spaces and scissors current: the frame drawn
	// after this must find the back end exactly as it was.
	const rbBackEndState_t savedBackEnd = backEnd;
	GLint scissor[4] = {0, 0, 0, 0};
	GLint matrixMode = GL_MODELVIEW;
	// Scissor box, matrix mode and modelview matrix are GL state that the copy of the back end
	// does not cover, so they are saved separately.
	glGetIntegerv(GL_SCISSOR_BOX, scissor);
	glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
	glMatrixMode(GL_MODELVIEW);
	glPushMatrix();
	backEnd.viewDef = view;
	// No entity counts as already current, so the builder does not take over a state left by
	// earlier drawing.
	backEnd.currentSpace = nullptr;
	RB_DetermineLightScale();
	// Interactions are collected for a light scale of exactly 1; with any other scale the
	// collection is refused before it starts.
	rg_modernClassicCollectValid = backEnd.lightScale == 1.0f;
	if (rg_modernClassicCollectValid) {
		CollectClassicInteractions(view);
	}
	// The builder may have left another matrix mode, and the pop has to hit the stack that was
	// pushed.
	glMatrixMode(GL_MODELVIEW);
	glPopMatrix();
	glMatrixMode(static_cast<GLenum>(matrixMode));
	glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
	backEnd = savedBackEnd;

	bool ready = rg_modernClassicCollectValid;
	// Closes the collection: a later call of the callback finds the flag false and adds nothing.
	rg_modernClassicCollectValid = false;
	if (ready) {
		const renderGraphResourceHandle_s *depth = rg_modernGLReadinessSources.findHandle("sceneDepth");
		// The target is made last, once the list is known to be usable, so a refused view costs no
		// allocation.
		ready = depth != nullptr && depth->texture != 0 && depth->width > 0 && depth->height > 0 &&
		        rg_modernGLReadinessSources.prepareTarget(depth->texture, depth->width, depth->height);
	}
	if (ready) {
		rg_modernClassicView = view;
	} else {
		// A partial list must not survive, as it would light some surfaces and leave out others.
		rg_modernClassicPrimitives.SetNum(0);
	}
	R_GLStateCache_InvalidateAll("classic lighting preflight");
}

// Turns one classic interaction into a self-contained record with a copy of its command, its
// parameters, texture names, index source and scissor. Any input that cannot be reproduced clears
// the valid flag, which makes R_ModernGLExecutor_PrepareClassicLighting discard the whole list.
void R_ModernGLExecutor_CollectClassicInteraction(const drawInteraction_t *in) {
	const modernGLSubmitCommand_s *c = rg_modernClassicCollectCommand;
	const srfTriangles_s *tri = in != nullptr && in->surface != nullptr ? in->surface->triangles : nullptr;
	// The index count has to equal the command's, as a sign that both draw the same triangles.
	// Indices may come from a cache entry or from memory, but one of the two must exist.
	if (!rg_modernClassicCollectValid || c == nullptr || tri == nullptr ||
	    rg_modernClassicPrimitives.Num() >= MODERN_CLASSIC_MAX_PRIMITIVES || tri->numIndexes <= 0 ||
	    tri->numIndexes != c->numIndexes || (tri->indexCacheEntry == nullptr && tri->indexes == nullptr)) {
		rg_modernClassicCollectValid = false;
		return;
	}
	modernClassicPrimitive_t p;
	// Cleared first, so that fields not set below hold zero.
	std::memset(static_cast<void *>(&p), 0, sizeof(p));
	p.command = *c;
	// The order of these vectors is the layout of the parameter array, which the code that uploads
	// it relies on: 0 to 11 from here, 12 and 13 the colours, 14 the vertex colour mode.
	const kaVec4 *const vectors[12] = {&in->localLightOrigin,  &in->localViewOrigin,   &in->lightProjection[0],
	                                   &in->lightProjection[1], &in->lightProjection[2], &in->lightProjection[3],
	                                   &in->bumpMatrix[0],      &in->bumpMatrix[1],      &in->diffuseMatrix[0],
	                                   &in->diffuseMatrix[1],   &in->specularMatrix[0],  &in->specularMatrix[1]};
	for (int i = 0; i < 12; i++) {
		p.params[i] = *vectors[i];
	}
	p.params[12] = in->diffuseColor;
	p.params[13] = in->specularColor;
	// Scale and offset for the vertex colour, c * x + y. For c = 0.25, modulate gives 0.25,
	// inverse modulate gives 0.75, and the default gives 1, which ignores the vertex colour.
	switch (in->vertexColor) {
	case VERTEX_COLOR_MODULATE:
		p.params[14].Set(1.0f, 0.0f, 0.0f, 0.0f);
		break;
	case VERTEX_COLOR_INVERSE_MODULATE:
		p.params[14].Set(-1.0f, 1.0f, 0.0f, 0.0f);
		break;
	default:
		p.params[14].Set(0.0f, 1.0f, 0.0f, 0.0f);
		break;
	}
	// Covers the 14 vectors copied from the interaction; the last one was set from constants
	// above. A NaN or infinity added to the accumulator would spread to the final pixel.
	for (int i = 0; i < 14; i++) {
		for (int k = 0; k < 4; k++) {
			if (!std::isfinite(p.params[i][k])) {
				rg_modernClassicCollectValid = false;
				return;
			}
		}
	}
	const kaImage *const images[5] = {in->lightImage, in->lightFalloffImage, in->bumpImage, in->diffuseImage,
	                                  in->specularImage};
	for (int i = 0; i < 5; i++) {
		if (!ImageUsable(images[i], TT_2D)) {
			rg_modernClassicCollectValid = false;
			return;
		}
		p.textures[i] = ClassicImageName(images[i]);
	}
	// Ambient lights use their own cube map in place of the normal cube map. Without an image
	// manager the pointer is null and the interaction is refused.
	const kaImage *cube = globalImages == nullptr ? nullptr
	                      : in->ambientLight      ? globalImages->ambientNormalMap
	                                              : globalImages->normalCubeMapImage;
	if (!ImageUsable(cube, TT_CUBIC)) {
		rg_modernClassicCollectValid = false;
		return;
	}
	p.textures[5] = ClassicImageName(cube);
	p.indexCount = tri->numIndexes;
	// Four bytes for each 32-bit index: 36 indices take 144 bytes.
	p.indexBytes = tri->numIndexes * 4;
	p.indexType = GL_UNSIGNED_INT;
	p.indexCache = tri->indexCacheEntry;
	p.indexPointer = tri->indexes;
	// Tells a record that has to draw from the memory pointer from one whose cache entry is merely
	// invalid later.
	p.indexCacheAbsent = tri->indexCacheEntry == nullptr;
	// The clip rectangle is relative to the viewport, so the viewport's origin is added. The
	// result holds two inclusive corners, not an origin and a size: viewport left 100 with clip 10
	// to 50 gives 110 to 150.
	const kaScreenRect &clip = in->surface->clipRect;
	const kaScreenRect &viewport = c->view->viewportRect;
	p.scissor[0] = viewport.left + clip.left;
	p.scissor[1] = viewport.bottom + clip.bottom;
	p.scissor[2] = viewport.left + clip.right;
	p.scissor[3] = viewport.bottom + clip.top;
	rg_modernClassicPrimitives.Append(p);
}

namespace {

// Pairs a phase's counters with the pass and resource names used in its blocker text. The counters
// are a reference into the frame's statistics, so counting writes there directly.
struct lightCount_s {
	modernGLExecutorStats_s::contract_s &counts;
	renderPassCategory_t pass;
	const char *resource;
};

// Raises the total as well as the blocked count, so lights is the sum of blocked and consumable
// ones.
void BlockLight(modernGLExecutorStats_s &s, const lightCount_s &phase, const modernClusterLightDescriptor_s &d,
                const char *reason) {
	phase.counts.lights++;
	phase.counts.blocked++;
	R_ModernGLExecutor_SetOwnershipBlocker(s, "light", d.sceneIndex, phase.pass, d.lightIndex, phase.resource, reason);
}

// The tests run in order and the first that fails gives the reason. A light that passes is
// consumable; without parity it is also unproven, which SettlePhase treats as a fallback. Three
// lights of which one lacks its falloff image give lights 3, blocked 1, consumable 2, and unproven
// 2 when parity is not granted.
void CountLight(modernGLExecutorStats_s &s, const lightCount_s &phase, const modernClusterLightDescriptor_s &d,
                bool fog, bool parity) {
	if (d.type >= RMLT_SPECIAL) {
		BlockLight(s, phase, d, "special-light-unrepresentable");
	} else if (d.falloffTexture <= 0) {
		BlockLight(s, phase, d, "missing-falloff-image");
	} else if (d.projectionTexture <= 0) {
		BlockLight(s, phase, d, !fog && d.type == RMLT_PROJECTED ? "missing-projection-image"
		                                                         : "missing-point-projection-image");
	} else if (rg_modernGLReadinessSources.lightAtlasReady() && d.atlasReady != 0) {
		phase.counts.lights++;
		phase.counts.consumable++;
		if (!parity) {
			phase.counts.unproven++;
			R_ModernGLExecutor_SetOwnershipBlocker(s, "light", d.sceneIndex, phase.pass, d.lightIndex, phase.resource,
			                                       fog ? "fog-blend-parity-unproven" : "lighting-parity-unproven");
		}
	} else {
		BlockLight(s, phase, d, "per-light-images-unbindable");
	}
}

// Adds one fallback per phase, however many lights failed: five blocked lights still add 1. A
// phase without a pass is skipped. A pass without a single counted light is a failure too, as its
// light would be missing from the picture.
void SettlePhase(modernGLExecutorStats_s &s, const lightCount_s &phase) {
	const auto &c = phase.counts;
	if (c.pass == 0) {
		return;
	}
	if (c.lights == 0) {
		s.modernVisible.lightingFallback++;
		s.modernVisible.lighting = false;
		R_ModernGLExecutor_SetOwnershipBlocker(s, "light", -1, phase.pass, -1, phase.resource,
		                                       "light-descriptors-unavailable");
	} else if (c.blocked > 0 || c.unproven > 0) {
		s.modernVisible.lightingFallback++;
		s.modernVisible.lighting = false;
	}
}

} // namespace

// Judges whether the modern path can stand in for the classic interactions, fog and blend lights,
// and light grid draws. It uses the pass flags and admitted views left by the readiness analysis,
// and adds to lightingFallback and lightGridFallback without clearing them, so it runs once after
// each analysis.
void R_ModernGLExecutor_ClassifyModernVisibleLighting(const kaScenePacketFrame &frame, modernGLExecutorStats_s &s) {
	auto &mv = s.modernVisible;
	auto &o = s.modernLightingOwnership;
	mv.lighting = mv.lightGrid = true;
	// The pass fields are left alone here, since the analysis has just set them.
	o.interaction.lights = o.interaction.consumable = o.interaction.blocked = o.interaction.unproven = 0;
	o.fogBlend.lights = o.fogBlend.consumable = o.fogBlend.blocked = o.fogBlend.unproven = 0;
	o.lightGrid.draws = o.lightGrid.consumable = o.lightGrid.blocked = o.lightGrid.unproven = o.lightGrid.unprovenPass =
	    0;
	const int parity = r_rendererModernLightingParity.GetInteger();
	o.override_ = parity;
	o.materialContract = R_ModernGLExecutor_MaterialLightingProven(frame);
	// The setting is a bit set: 1 accepts interactions, 2 fog and blend, 4 the light grid. A value
	// of 5 accepts the first and the last. Interactions are also accepted when the materials are
	// proven.
	const bool interactionParity = o.materialContract || (parity & 1) != 0;
	const bool fogParity = (parity & 2) != 0;
	const bool gridParity = (parity & 4) != 0;

	const lightCount_s interaction = {o.interaction, RPC_ARB2_INTERACTION, "modernLightDescriptor"};
	const lightCount_s fogBlend = {o.fogBlend, RPC_FOG_BLEND, "fogBlendEvaluation"};
	for (int i = 0; i < rg_modernGLReadinessSources.numLights(); i++) {
		const modernClusterLightDescriptor_s *d = rg_modernGLReadinessSources.light(i);
		if (d == nullptr) {
			continue;
		}
		if (d->type == RMLT_FOG || d->type == RMLT_BLEND) {
			// With a linear fog view chosen, these lights are counted from the fog domain below;
			// counting them here too would double them.
			if (rg_modernGLLinearFogBlendView == nullptr) {
				CountLight(s, fogBlend, *d, true, fogParity);
			}
		} else {
			CountLight(s, interaction, *d, false, interactionParity);
		}
	}
	// The preflight has accepted the view, so its lights are consumable without a parity setting.
	// If the domain holds no lights for the view, the total stays 0 and SettlePhase reports a
	// fallback as long as fog draws exist.
	if (rg_modernGLLinearFogBlendView != nullptr) {
		int lights = 0;
		for (int i = 0; i < R_ClassicFogBlendDomain_NumViews(); i++) {
			const classicFogBlendDomainView_s *v = R_ClassicFogBlendDomain_ViewByIndex(i);
			if (v != nullptr && v->head.view == rg_modernGLLinearFogBlendView) {
				lights += v->fogLights + v->blendLights;
			}
		}
		o.fogBlend.lights = o.fogBlend.consumable = lights;
	}
	SettlePhase(s, interaction);
	SettlePhase(s, fogBlend);

	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &d = frame.DrawPacket(i);
		if (d.passCategory != RPC_LIGHT_GRID || !R_ModernGLExecutor_PacketCountedForVisibleFrame(d)) {
			continue;
		}
		o.lightGrid.draws++;
		// Admitted baked grids have been matched draw by draw, so these packets need neither the
		// representation test nor parity.
		if (rg_modernGLBakedGridView != nullptr && d.view == rg_modernGLBakedGridView) {
			o.lightGrid.consumable++;
			continue;
		}
		const char *reason = nullptr;
		const int scene = SceneOfPacket(frame, i);
		// The test may fill in its own reason, which is preferred below; a packet without a
		// surface gets the general text.
		if (d.surface != nullptr && rg_modernGLReadinessSources.lightGridRepresentable(d.surface, d.view, &reason)) {
			o.lightGrid.consumable++;
			if (!gridParity) {
				o.lightGrid.unproven++;
				R_ModernGLExecutor_SetOwnershipBlocker(s, "draw", scene, RPC_LIGHT_GRID, i, "lightGridContribution",
				                                       "light-grid-parity-unproven");
			}
		} else {
			o.lightGrid.blocked++;
			R_ModernGLExecutor_SetOwnershipBlocker(s, "draw", scene, RPC_LIGHT_GRID, i, "lightGridContribution",
			                                       reason != nullptr && reason[0] != '\0' ? reason
			                                                                              : "light-grid-unrepresentable");
		}
	}
	// One fallback for the whole category, whatever the number of draws.
	if (o.lightGrid.blocked > 0 || o.lightGrid.unproven > 0) {
		mv.lightGridFallback++;
		mv.lightGrid = false;
		o.lightGrid.unprovenPass = o.lightGrid.unproven > 0 ? o.lightGrid.pass : 0;
	}
	if (mv.req) {
		R_ModernGLExecutor_RecomputeModernVisibleFallbacks(s);
	}
}

namespace {

// Tests both pointers first, since the lists searched here may hold null surfaces and packets
// without a view.
bool ExactDecal(const viewDef_s *view, const drawSurf_s *surface) {
	return view != nullptr && surface != nullptr &&
	       R_ModernGLExecutor_IsExactSingleStageClusteredDecalSurface(view, surface);
}

// Has to select the same decals as the walk over the view's surfaces, because the transaction
// compares the two sets. Just ambient packets of world scenes qualify.
bool DecalPacket(const drawPacket_s &d) {
	return d.passCategory == RPC_AMBIENT && d.sceneCategory == SPC_WORLD && ExactDecal(d.view, d.surface);
}

// What must be in place before a decal is looked at: the executor's own objects, a ready submit
// plan, and uploaded clustered lighting data that lost nothing this frame.
bool ResourcesUsable(const modernGLExecutorStats_s &s) {
	const rendererClusteredLightingStats_s *c = R_ModernClusteredLighting_Stats();
	return s.requested && s.available && s.initialized && s.vao && s.ubo && s.shaderLibrary && SubmitPlanReady() &&
	       c != nullptr && c->requested && c->valid && c->buffersUploaded && R_ModernClusteredLighting_FrameLossless();
}

// Step 7's checks of one decal command; true when it may be handed over.
bool DecalCommandUsable(const modernGLSubmitCommand_s &c, const drawPacket_s &d, modernGLExecutorStats_s &scratch,
                        rendererClusteredDecalSource_s &out) {
	const materialResourceTableRecord_s *record = c.materialRecord;
	const scenePacketGeometryRecord_s *g = d.geometry;
	const viewDef_s *view = d.view;
	// The command must refer to the same geometry and instance records as the packet, otherwise
	// its bounds and vertex buffer would describe another draw.
	if (c.pipeline != MGDP_FORWARD_PLUS_TRANSPARENT || c.passCategory != RPC_AMBIENT || c.view != view ||
	    g == nullptr || d.instance == nullptr || record == nullptr || c.weaponDepthHack || c.modelDepthHack != 0.0f ||
	    c.mirrored || c.geometryRecordIndex != d.geometryIndex || c.instanceRecordIndex != d.instanceIndex ||
	    g->fallbackReason != GRF_NONE || g->hasPackedMesh != 0 || g->vertexStride < 64 || c.vertexBuffer == 0) {
		return false;
	}
	if (record->stagesTotal != 1 || record->pbr) {
		return false;
	}
	bool colour = false;
	// The colour has to come from stage 0, as a diffuse or an emissive binding. The binding index
	// is checked against the count before it is used.
	for (int semantic : {MRTS_DIFFUSE, MRTS_EMISSIVE}) {
		const int b = record->firstBinding[semantic];
		colour = colour || (b >= 0 && b < record->bindingCount && record->bindings[b].stage == 0);
	}
	// Asked with the scratch statistics, because the call counts its refusals in whatever it is
	// given.
	if (!colour || !R_ModernGLExecutor_ForwardPlusMaterialSupported(c, scratch)) {
		return false;
	}
	int scissor[4];
	const kaScreenRect &vp = view->viewportRect;
	// The scissor has to lie within the viewport and must not be inverted. Corners are inclusive,
	// so equal left and right edges still mean one column.
	if (!R_ModernGLExecutor_CommandBaseScissor(c, scissor) || scissor[0] < vp.left || scissor[1] < vp.bottom ||
	    scissor[2] > vp.right || scissor[3] > vp.top || scissor[0] > scissor[2] || scissor[1] > scissor[3]) {
		return false;
	}
	if (!c.boundsComputed || c.frustumCulled) {
		return false;
	}
	const float minWindow = c.depthBounds[0], maxWindow = c.depthBounds[1];
	// Written as a negated condition so that a NaN bound, for which each comparison is false, is
	// refused too.
	if (!(minWindow >= 0.0f && minWindow <= maxWindow && maxWindow <= 1.0f)) {
		return false;
	}
	float nearDepth = WindowDepthToViewDepth(view, minWindow), farDepth = WindowDepthToViewDepth(view, maxWindow);
	// A projection with reversed depth turns the order around, so the two are put in order before
	// they become a range.
	if (nearDepth > farDepth) {
		std::swap(nearDepth, farDepth);
	}
	// Catches the NaN of a projection that has no depth for a bound, such as window depth 1 with
	// an infinite far plane, as well as bounds at or behind the eye.
	if (!std::isfinite(nearDepth) || !std::isfinite(farDepth) || !(nearDepth > 0.0f)) {
		return false;
	}
	// Filled in after the last check, so a refused command leaves the caller's record untouched.
	// commandIndex and generation are added by the caller.
	out.view = view;
	out.surface = d.surface;
	out.orderKey = c.insertionIndex;
	out.identity[0] = c.materialRecordIndex;
	out.identity[1] = c.geometryRecordIndex;
	out.identity[2] = c.instanceRecordIndex;
	out.x1 = scissor[0];
	out.y1 = scissor[1];
	out.x2 = scissor[2];
	out.y2 = scissor[3];
	out.minDepth = nearDepth;
	out.maxDepth = farDepth;
	return true;
}

} // namespace

// Hands the frame's decals to the clustered lighting as a whole or not at all. It counts them once
// from the views' surfaces and once from the draw packets, matches both sets and the commands one
// to one, checks each command, and then prepares and seals. Each failure from the count onwards
// rejects all decals of the frame with a reason.
void R_ModernGLExecutor_PrepareClusteredDecalTransaction(const kaScenePacketFrame &frame, bool decalsRequested,
                                                         modernGLExecutorStats_s &s) {
	// Placed before the gates, so an observer is called even for frames in which decals are off.
	if (rg_modernGLReadinessSources.frameObserver != nullptr) {
		rg_modernGLReadinessSources.frameObserver(frame);
	}
	if (!decalsRequested || r_skipDecals.GetBool() || r_showOverDraw.GetInteger() != 0 || s.canReplace) {
		return;
	}
	const uint32_t generation = R_ModernClusteredLighting_DecalGeneration(tr.frameCount);
	int surfaces = 0, packets = 0;
	for (int i = 0; i < frame.NumScenes(); i++) {
		const scenePacket_s &scene = frame.Scene(i);
		if (!R_ModernGLExecutor_IsRootWorldDrawScene(frame, scene)) {
			continue;
		}
		// Counted from the view itself, without the packets, so that a decal dropped on its way to
		// a packet shows up as a difference.
		for (int k = 0; k < scene.view->surfaceCount; k++) {
			surfaces += ExactDecal(scene.view, scene.view->surfaces[k]) ? 1 : 0;
		}
	}
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		packets += DecalPacket(frame.DrawPacket(i)) ? 1 : 0;
	}
	// Without decals there is nothing to reject, and no rejection is recorded.
	if (surfaces == 0 && packets == 0) {
		return;
	}
	// Passes on the packet count and generation of this frame with each reason. The source is an
	// index into the accepted list, or -1 when no single decal is to blame.
	const auto reject = [&](rendererClusteredDecalReject_t reason, int source) {
		R_ModernClusteredLighting_RejectDecalsForFrame(reason, source, packets, generation);
	};
	const scenePacketFrameStats_s &f = frame.Stats();
	// An overflowed frame or rejected areas mean that decals may be missing from both counts, so
	// equal numbers alone are not enough.
	if (surfaces != packets || f.overflow != 0 || s.rejectedAreas > 0) {
		reject(RCDR_VIEW_INCOMPLETE, -1);
		return;
	}
	if (packets > MODERN_CLUSTER_DECAL_MAX_RECORDS) {
		reject(RCDR_RECORD_CAPACITY, -1);
		return;
	}
	if (!ResourcesUsable(s)) {
		reject(RCDR_RESOURCE_UNAVAILABLE, -1);
		return;
	}

	// Each root world scene's exact decal surfaces are its decal packets, one each.
	kaList<const void *> sceneSurfaces(64), scenePackets(64);
	for (int i = 0; i < frame.NumScenes(); i++) {
		const scenePacket_s &scene = frame.Scene(i);
		if (!R_ModernGLExecutor_IsRootWorldDrawScene(frame, scene)) {
			continue;
		}
		sceneSurfaces.SetNum(0);
		scenePackets.SetNum(0);
		for (int k = 0; k < scene.view->surfaceCount; k++) {
			if (ExactDecal(scene.view, scene.view->surfaces[k])) {
				sceneSurfaces.Append(scene.view->surfaces[k]);
			}
		}
		for (int p = scene.firstDrawPacket; p < scene.firstDrawPacket + scene.drawPacketCount; p++) {
			if (DecalPacket(frame.DrawPacket(p))) {
				scenePackets.Append(frame.DrawPacket(p).surface);
			}
		}
		// Sorted by address, the two lists can be compared whatever order they were built in, and
		// duplicates end up side by side. Two equal lists of the same surface twice are still
		// refused by the comparison with the previous element.
		std::sort(sceneSurfaces.Ptr(), sceneSurfaces.Ptr() + sceneSurfaces.Num());
		std::sort(scenePackets.Ptr(), scenePackets.Ptr() + scenePackets.Num());
		bool same = sceneSurfaces.Num() == scenePackets.Num();
		for (int k = 0; same && k < sceneSurfaces.Num(); k++) {
			same = sceneSurfaces[k] == scenePackets[k] && (k == 0 || sceneSurfaces[k] != sceneSurfaces[k - 1]);
		}
		if (!same) {
			reject(RCDR_VIEW_INCOMPLETE, -1);
			return;
		}
	}

	// One decal command per decal packet.
	kaList<int32_t> commandOf(64);
	// Maps a packet index to its command index, with -1 for none.
	commandOf.AssureSize(frame.NumDrawPackets(), -1);
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		commandOf[i] = -1;
	}
	for (int i = 0; i < rg_modernGLSubmitPlan.NumCommands(); i++) {
		const modernGLSubmitCommand_s &c = rg_modernGLSubmitPlan.Command(i);
		if (!c.decalTransparent || c.entry == nullptr) {
			continue;
		}
		const int p = c.entry->packetIndex;
		if (p < 0 || p >= frame.NumDrawPackets() || !DecalPacket(frame.DrawPacket(p))) {
			continue;
		}
		// A second command for one packet would apply the decal twice.
		if (commandOf[p] != -1) {
			reject(RCDR_VIEW_INCOMPLETE, -1);
			return;
		}
		commandOf[p] = i;
	}
	kaList<rendererClusteredDecalSource_s> sources(64);
	// The material admission counts its refusals; the transaction asks without touching the frame's.
	std::unique_ptr<modernGLExecutorStats_s> scratch(new modernGLExecutorStats_s(s));
	for (int p = 0; p < frame.NumDrawPackets(); p++) {
		const drawPacket_s &d = frame.DrawPacket(p);
		if (!DecalPacket(d)) {
			continue;
		}
		// The packet is counted but the plan has no command for it, so the decal would be lost.
		if (commandOf[p] < 0) {
			reject(RCDR_VIEW_INCOMPLETE, -1);
			return;
		}
		if (sources.Num() >= MODERN_CLUSTER_DECAL_MAX_RECORDS) {
			reject(RCDR_RECORD_CAPACITY, sources.Num());
			return;
		}
		rendererClusteredDecalSource_s src{};
		// The number of sources accepted so far is also the position of the one that failed.
		if (!DecalCommandUsable(rg_modernGLSubmitPlan.Command(commandOf[p]), d, *scratch, src)) {
			reject(RCDR_RESOURCE_UNAVAILABLE, sources.Num());
			return;
		}
		src.commandIndex = commandOf[p];
		src.generation = generation;
		sources.Append(src);
	}
	if (sources.Num() != packets) {
		reject(RCDR_VIEW_INCOMPLETE, -1);
		return;
	}
	// Several decals can share a view, so each distinct view is listed once and its light grid
	// bound once. A view without a grid rejects the transaction before anything is prepared.
	kaList<const viewDef_s *> views(16);
	for (int i = 0; i < sources.Num(); i++) {
		if (views.FindIndex(sources[i].view) >= 0) {
			continue;
		}
		views.Append(sources[i].view);
		if (!R_ModernClusteredLighting_BindGridForView(sources[i].view)) {
			reject(RCDR_RESOURCE_UNAVAILABLE, i);
			return;
		}
	}
	// Sealing takes the same list and generation and follows just on a successful preparation;
	// without it the decals are not handed over.
	if (R_ModernClusteredLighting_PrepareDecals(sources.Ptr(), sources.Num(), generation)) {
		R_ModernClusteredLighting_SealDecals(sources.Ptr(), sources.Num(), generation);
	}
}
