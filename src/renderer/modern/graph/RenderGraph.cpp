/*
 * Models one frame's rendering as a graph: passes in order, named resources, and a list of
 * accesses saying which pass reads, writes, clears, resolves, invalidates or presents which
 * resource. One builder turns scene packets into passes, the other walks the back-end command
 * list; both clear the graph, add each pass's accesses right after the pass itself, and finish
 * with the same modern tail. Resources are created by name when first needed, so the order of
 * calls decides their indexes, their lifetimes and which pass clears them. Cvars are read during
 * the build and choose which passes and accesses appear. A full table drops the new entry and sets
 * the overflow flag. The self-tests build graphs from hand-made command records and compare exact
 * totals, edges and lifetimes.
 */
#include "renderer/modern/graph/RenderGraph.h"

#include <cstring>
#include <memory>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// Indexed directly by pass category, so the order must follow the category values. The modern
// names here match those their own builder functions pass to AddPass.
const char *const packetPassNames[16] = {
    "legacyDepth",           "legacyStencilShadow", "legacyShadowMap",       "legacyARB2Interaction",
    "legacyLightGrid",       "legacyAmbient",       "modernDeferredResolve", "modernForwardPlus",
    "legacyFogBlend",        "legacySSAO",          "legacyMotionBlur",      "legacyBloom",
    "legacyPostProcess",     "legacySpecialEffects", "legacyGUI",            "legacyPresent"};

// What the graph creates a resource with when it first needs it.
struct resourceDecl_s {
	// The graph keeps this pointer instead of copying the text, so names must be strings that
	// outlive the graph, as literals do.
	const char *name;
	renderGraphResourceType_t type;
	bool imported, transient, presentable;
	// Group 0 means the resource shares with nothing; a transient resource with a group above 0 is
	// counted as aliasable.
	int aliasGroup;
};

// The values after the type are imported, transient, presentable and alias group. Any name given
// to Ensure must have a row here, or its accesses silently disappear. Being transient is not
// enough to be aliasable: shadowDescriptors is transient but sits in group 0. The multisampled
// targets have no row because their sample count comes from a cvar.
const resourceDecl_s resourceDecls[] = {
    {"sceneColor", RG_RESOURCE_COLOR, false, true, false, 1},
    {"sceneDepth", RG_RESOURCE_DEPTH_STENCIL, false, true, false, 2},
    {"sceneHiZ", RG_RESOURCE_DEPTH, false, true, false, 7},
    {"shadowStencil", RG_RESOURCE_DEPTH_STENCIL, false, true, false, 2},
    {"shadowMap", RG_RESOURCE_DEPTH, false, true, false, 2},
    {"projectedShadowAtlas", RG_RESOURCE_DEPTH, false, true, false, 2},
    {"pointShadowAtlas", RG_RESOURCE_DEPTH, false, true, false, 2},
    {"cascadeShadowAtlas", RG_RESOURCE_DEPTH, false, true, false, 2},
    {"shadowDescriptors", RG_RESOURCE_BUFFER, false, true, false, 0},
    {"translucentShadowMoments", RG_RESOURCE_COLOR, false, true, false, 5},
    {"lightGrid", RG_RESOURCE_BUFFER, true, false, false, 0},
    {"clusterGrid", RG_RESOURCE_BUFFER, true, false, false, 0},
    {"gbufferAlbedo", RG_RESOURCE_COLOR, false, true, false, 3},
    {"gbufferNormal", RG_RESOURCE_COLOR, false, true, false, 3},
    {"gbufferMaterial", RG_RESOURCE_COLOR, false, true, false, 3},
    {"gbufferEmissive", RG_RESOURCE_COLOR, false, true, false, 3},
    {"deferredLight", RG_RESOURCE_COLOR, false, true, false, 4},
    {"ssao", RG_RESOURCE_COLOR, false, true, false, 1},
    {"motionVectors", RG_RESOURCE_COLOR, false, true, false, 1},
    {"postA", RG_RESOURCE_COLOR, false, true, false, 1},
    {"bloomChain", RG_RESOURCE_COLOR, false, true, false, 1},
    {"hybridSceneColor", RG_RESOURCE_COLOR, false, true, false, 6},
    {"backBuffer", RG_RESOURCE_COLOR, true, false, true, 0},
};

// Returns the index of an existing resource or creates it from its declaration with one sample. A
// result of -1 has two causes: the resource table is full, which sets the overflow flag, or the
// name has no declaration, which does not.
int Ensure(kaRenderGraph &graph, const char *name) {
	const int found = graph.FindResource(name);
	if (found >= 0) {
		return found;
	}
	for (const resourceDecl_s &d : resourceDecls) {
		// This match is case-sensitive, while FindResource above ignores case, so a name has to be
		// spelled exactly as in the table to be created.
		if (std::strcmp(d.name, name) == 0) {
			return graph.AddResource(d.name, d.type, d.imported, d.transient, d.presentable, d.aliasGroup, 1);
		}
	}
	return -1;
}

// An access to a resource that could not be created (or that a find-only lookup did not find) is
// skipped; the failed creation already set the overflow flag.
void Access(kaRenderGraph &graph, int pass, int resource, uint32_t bits, const char *label) {
	// AddPassResource treats a negative index as an error and raises the overflow flag, so
	// optional resources reported as -1 must be stopped here.
	if (resource >= 0) {
		graph.AddPassResource(pass, resource, bits, label);
	}
}

// Creates sceneDepth if no earlier pass did. The resource then starts its lifetime with a read,
// and its producer stays -1 until something writes it.
void DepthRead(kaRenderGraph &graph, int pass, const char *label) {
	Access(graph, pass, R_RenderGraph_EnsureSceneDepth(graph), RG_ACCESS_READ, label);
}

// Write, with clear when this is the resource's first access.
void WriteClearFirst(kaRenderGraph &graph, int pass, int resource, const char *label) {
	if (resource < 0) {
		return;
	}
	// Must be sampled before the access is added, because AddPassResource sets firstPass and the
	// test would then never be true.
	const bool first = graph.Resource(resource).firstPass < 0;
	graph.AddPassResource(pass, resource, first ? (RG_ACCESS_WRITE | RG_ACCESS_CLEAR) : RG_ACCESS_WRITE, label);
}

// Found and written this frame; the present rules read only those.
int FindWritten(const kaRenderGraph &graph, const char *name) {
	// Written means written by an access added so far, so the result depends on the passes already
	// in the graph when this is called.
	const int r = graph.FindResource(name);
	return r >= 0 && graph.Resource(r).written ? r : -1;
}

// Both occlusion cvars must be on, and some mode must also want the pyramid. The depth pass writes
// sceneHiZ under the same condition that the deferred and forward passes use to read it, so keep
// them on this one test.
bool ModelHiZ() {
	return r_rendererOcclusion.GetBool() && r_rendererHiZ.GetBool() && R_RenderGraph_ShouldModelHiZ();
}

bool GBufferWanted() {
	return r_rendererModernVisible.GetBool() || r_rendererModernOpaque.GetBool() ||
	       r_rendererModernGBufferDebug.GetInteger() > 0 || r_rendererModernDeferred.GetBool() ||
	       r_rendererModernDeferredDebug.GetInteger() > 0;
}

const uint32_t RG_WRITE_CLEAR = RG_ACCESS_WRITE | RG_ACCESS_CLEAR;
const uint32_t RG_WRITE_CLEAR_INVALIDATE = RG_WRITE_CLEAR | RG_ACCESS_INVALIDATE;
const uint32_t RG_READ_INVALIDATE = RG_ACCESS_READ | RG_ACCESS_INVALIDATE;
const uint32_t RG_WRITE_RESOLVE = RG_ACCESS_WRITE | RG_ACCESS_RESOLVE;
const uint32_t RG_READ_PRESENT = RG_ACCESS_READ | RG_ACCESS_PRESENT;
// Read, write, clear and resolve in a single access: it adds one to the access total and one to
// each of those four counters.
const uint32_t RG_ALL_RESOLVE = RG_ACCESS_READ | RG_WRITE_CLEAR | RG_ACCESS_RESOLVE;

void PresentAccesses(kaRenderGraph &graph, int pass) {
	// The three inputs are looked up before this pass adds accesses of its own, so they reflect
	// what earlier passes wrote. A missing or unwritten input gives -1 and its read is skipped.
	const int sceneColor = FindWritten(graph, "sceneColor");
	const int deferredLight = FindWritten(graph, "deferredLight");
	const int postA = FindWritten(graph, "postA");
	const int backBuffer = Ensure(graph, "backBuffer");
	// Legacy present. With a written sceneColor there are three accesses: scene read, back buffer
	// resolve, back buffer present. With none, as in a GUI-only frame, just the present access is
	// added and the GUI's own back buffer write stands.
	if (!r_rendererModernVisible.GetBool()) {
		if (sceneColor >= 0) {
			Access(graph, pass, sceneColor, RG_READ_INVALIDATE, "present-scene-read");
			Access(graph, pass, backBuffer, RG_WRITE_RESOLVE, "present-resolve");
		}
		Access(graph, pass, backBuffer, RG_READ_PRESENT, "present");
		return;
	}
	const int hybrid = Ensure(graph, "hybridSceneColor");
	Access(graph, pass, deferredLight, RG_READ_INVALIDATE, "modern-present-deferred-read");
	Access(graph, pass, sceneColor, RG_READ_INVALIDATE, "modern-present-forward-read");
	Access(graph, pass, postA, RG_READ_INVALIDATE, "modern-present-post-read");
	// The hybrid target is written and then read inside the same pass. The two accesses stay
	// separate and in this order, so the list shows the composite being made before it is resolved
	// to the back buffer.
	Access(graph, pass, hybrid, RG_WRITE_CLEAR | RG_ACCESS_RESOLVE, "modern-hybrid-scene-write");
	Access(graph, pass, hybrid, RG_READ_INVALIDATE, "modern-present-hybrid-read");
	Access(graph, pass, backBuffer, RG_WRITE_RESOLVE, "modern-present-resolve");
	Access(graph, pass, backBuffer, RG_READ_PRESENT, "present");
}

} // namespace

const char *RenderGraphResourceType_Name(int type) {
	static const char *const names[] = {"color", "depthStencil", "depth", "buffer"};
	return type >= 0 && type < 4 ? names[type] : "unknown";
}

const char *R_RenderGraph_PacketPassName(int category) {
	// Categories outside the table fall back to the general category name, so a new category still
	// gets a label before it has a row above.
	return category >= 0 && category < 16 ? packetPassNames[category] : RenderPassCategory_Name(category);
}

/*
	kaRenderGraph
*/

void kaRenderGraph::Clear() {
	// Resetting the counts is enough to empty the graph: AddPass and AddResource reset a slot when
	// they reuse it, and an access entry is overwritten whole.
	passCount = resourceCount = accessCount = 0;
	passCategoryMask = packetBackedPassCategoryMask = 0;
	stats = {};
}

// Appends a pass without looking for one of the same category; callers that want one per category
// go through R_RenderGraph_AddPassOnce or test HasPass first. The name pointer is stored as given.
bool kaRenderGraph::AddPass(renderPassCategory_t category, const char *name, bool enabled, bool legacy) {
	if (passCount >= RENDER_GRAPH_MAX_PASSES) {
		stats.overflow = true;
		return false;
	}
	renderGraphPass_s &pass = passes[passCount];
	pass = {};
	pass.category = static_cast<uint32_t>(category);
	pass.name = name;
	// -1 marks a pass without accesses; AddPassResource replaces it with the index of the pass's
	// first entry.
	pass.firstAccess = -1;
	pass.enabled = enabled;
	pass.legacy = legacy;
	// The mask covers categories 0 to 15. The unsigned cast also turns a negative value into a
	// huge one, so the shift below stays in range. A disabled pass leaves its bit unset, so
	// HasPass does not report it.
	if (enabled && static_cast<uint32_t>(category) <= 15) {
		passCategoryMask |= 1u << category;
	}
	stats.passes = ++passCount;
	return true;
}

bool kaRenderGraph::AddPacketPass(renderPassCategory_t category, const char *name, int draws, int commands) {
	if (!AddPass(category, name, true, true)) {
		return false;
	}
	// AddPass has just raised passCount, so the new pass is the last one. The early return above
	// matters: after a failed add this slot would belong to an older pass.
	renderGraphPass_s &pass = passes[passCount - 1];
	pass.packet = true;
	pass.packets = 1;
	pass.draws = draws;
	pass.packetScenes = 1;
	pass.commands = commands;
	if (static_cast<uint32_t>(category) <= 15) {
		packetBackedPassCategoryMask |= 1u << category;
	}
	// Draws and commands are summed per pass here; R_RenderGraph_BuildFromScenePackets later
	// replaces the command sum with the frame's own count but keeps the draw sum.
	stats.packetPasses++;
	stats.draws += draws;
	stats.commands += commands;
	return true;
}

// Does not check for an existing resource of the same name, so callers look it up first; of two
// with equal names, FindResource would return the earlier one.
int kaRenderGraph::AddResource(const char *name, renderGraphResourceType_t type, bool imported, bool transient,
                               bool presentable, int aliasGroup, int samples) {
	if (resourceCount >= RENDER_GRAPH_MAX_RESOURCES) {
		stats.overflow = true;
		return -1;
	}
	renderGraphResource_s &r = resources[resourceCount];
	r = {};
	r.name = name;
	r.type = type;
	r.widthDivisor = r.heightDivisor = 1;
	// Zero or negative sample counts are stored as 1, meaning a plain single-sampled resource.
	r.samples = samples > 0 ? samples : 1;
	r.imported = imported;
	r.transient = transient;
	r.presentable = presentable;
	r.aliasGroup = aliasGroup;
	// -1 stands for no pass yet. The clear-on-first-access rules depend on firstPass starting this
	// way, and lastPass must start below 0 so that pass 0 can raise it.
	r.firstPass = r.lastPass = r.producer = r.lastWriter = -1;
	stats.resources++;
	stats.imported += imported ? 1 : 0;
	stats.transient += transient ? 1 : 0;
	stats.aliasable += transient && aliasGroup > 0 ? 1 : 0;
	// Returns the index just filled, then advances the count; with 5 resources present the new one
	// gets index 5.
	return resourceCount++;
}

int kaRenderGraph::FindResource(const char *name) const {
	// An empty or null name is never looked up, so unnamed resources cannot be found this way.
	if (name == nullptr || name[0] == '\0') {
		return -1;
	}
	for (int i = 0; i < resourceCount; i++) {
		if (resources[i].name != nullptr && kaStr::Icmp(resources[i].name, name) == 0) {
			return i;
		}
	}
	return -1;
}

// Records one access and updates the pass, the resource and the frame totals together. A bad index
// is reported through the same overflow flag as a full access table, and nothing else changes in
// either case.
bool kaRenderGraph::AddPassResource(int passIndex, int resourceIndex, uint32_t bits, const char *label) {
	if (passIndex < 0 || passIndex >= passCount || resourceIndex < 0 || resourceIndex >= resourceCount ||
	    accessCount >= RENDER_GRAPH_MAX_ACCESSES) {
		stats.overflow = true;
		return false;
	}
	accesses[accessCount] = {passIndex, resourceIndex, bits, label};
	renderGraphPass_s &pass = passes[passIndex];
	renderGraphResource_s &r = resources[resourceIndex];
	// firstAccess and accessCount describe one unbroken run in the access array. That holds only
	// if a pass gets all its accesses before the next pass gets its first, as the builders here
	// do.
	if (pass.firstAccess < 0) {
		pass.firstAccess = accessCount;
	}
	pass.accessCount++;
	pass.hasResources = true;
	accessCount++;
	// The lifetime is the lowest and highest pass index seen, whatever order the calls come in.
	// For example, accesses from passes 1, 5 and 7 give 1..7.
	if (r.firstPass < 0 || passIndex < r.firstPass) {
		r.firstPass = passIndex;
	}
	if (passIndex > r.lastPass) {
		r.lastPass = passIndex;
	}
	stats.accesses++;
	// The bits are counted independently. A read with invalidate adds one access, one read and one
	// invalidate, so the per-kind totals can add up to more than the number of accesses.
	if (bits & RG_ACCESS_READ) {
		pass.reads++;
		stats.reads++;
		r.read = true;
	}
	if (bits & RG_ACCESS_WRITE) {
		pass.writes++;
		stats.writes++;
		r.written = true;
		// lastWriter follows the latest call and producer keeps the first, so writes have to be
		// added in pass order for the two to mean first and last in the frame.
		r.lastWriter = passIndex;
		if (r.producer < 0) {
			r.producer = passIndex;
		}
	}
	if (bits & RG_ACCESS_CLEAR) {
		pass.clears++;
		stats.clears++;
		r.cleared = true;
	}
	if (bits & RG_ACCESS_RESOLVE) {
		pass.resolves++;
		stats.resolves++;
		r.resolved = true;
	}
	if (bits & RG_ACCESS_PRESENT) {
		pass.presents++;
		stats.presents++;
		r.presented = true;
	}
	if (bits & RG_ACCESS_INVALIDATE) {
		pass.invalidates++;
		stats.invalidates++;
		r.invalidated = true;
	}
	return true;
}

void kaRenderGraph::SetPacketFrameStats(int scenes, int commands, bool overflow) {
	stats.scenes = scenes;
	stats.commands = commands;
	// Overflow is merged, not replaced, so a graph that ran out of room still reports it when the
	// packet frame itself fitted.
	stats.overflow = stats.overflow || overflow;
}

int kaRenderGraph::FindPass(int category) const {
	// The mask test rejects out-of-range and absent categories before the scan. When a category
	// occurs in several passes, the first in frame order is returned.
	if (!HasPass(category)) {
		return -1;
	}
	for (int i = 0; i < passCount; i++) {
		if (passes[i].category == static_cast<uint32_t>(category)) {
			return i;
		}
	}
	return -1;
}

bool kaRenderGraph::HasPass(int category) const {
	return category >= 0 && category <= 15 && (passCategoryMask & (1u << category)) != 0;
}

/*
	Scene targets
*/

int R_RenderGraph_EnsureSceneColor(kaRenderGraph &graph) { return Ensure(graph, "sceneColor"); }

int R_RenderGraph_EnsureSceneDepth(kaRenderGraph &graph) { return Ensure(graph, "sceneDepth"); }

// Returns -1 unless a modern visible or forward path is on and at least 2 samples are requested,
// and callers pass that on to Access, which skips it. The resource is created with the requested
// sample count and alias group 0, so it is transient but not counted as aliasable.
int R_RenderGraph_EnsureMultisampleScene(kaRenderGraph &graph, bool depth) {
	const int samples = r_multiSamples.GetInteger();
	if (!(r_rendererModernVisible.GetBool() || r_rendererForwardPlus.GetBool()) || samples < 2) {
		return -1;
	}
	const char *name = depth ? "sceneDepthMSAA" : "sceneColorMSAA";
	const int found = graph.FindResource(name);
	if (found >= 0) {
		return found;
	}
	return graph.AddResource(name, depth ? RG_RESOURCE_DEPTH_STENCIL : RG_RESOURCE_COLOR, false, true, false, 0,
	                         samples);
}

// True when at least one mode that consumes depth culling or checks it is on. This expresses
// demand alone; ModelHiZ adds the cvars that allow the pyramid.
bool R_RenderGraph_ShouldModelHiZ() {
	return r_rendererModernVisible.GetBool() || r_rendererModernOpaque.GetBool() ||
	       r_rendererModernGBufferDebug.GetInteger() > 0 || r_rendererModernDeferred.GetBool() ||
	       r_rendererModernDeferredDebug.GetInteger() > 0 || r_rendererForwardPlus.GetBool() ||
	       r_rendererModernVisibleDepth.GetBool() || r_rendererModernSubmit.GetBool() ||
	       r_rendererGpuValidation.GetBool();
}

void R_RenderGraph_AddSceneColorReadWrite(kaRenderGraph &graph, int pass, const char *label) {
	const int r = R_RenderGraph_EnsureSceneColor(graph);
	if (r < 0) {
		return;
	}
	// The first user of sceneColor also clears it, and later users load what is there. Sample this
	// before adding the access, for the same reason as in WriteClearFirst.
	const bool first = graph.Resource(r).firstPass < 0;
	graph.AddPassResource(pass, r, first ? (RG_ACCESS_READ | RG_WRITE_CLEAR) : (RG_ACCESS_READ | RG_ACCESS_WRITE),
	                      label);
}

// Looks the shadow resources up without creating them, so a frame with no shadow map pass gets no
// shadow reads. The pass that writes the maps must therefore come earlier in the graph.
void R_RenderGraph_AddShadowReceiverReads(kaRenderGraph &graph, int pass, const char *descriptorLabel,
                                          const char *projectedLabel, const char *pointLabel,
                                          const char *cascadeLabel, const char *translucentLabel) {
	// Names and labels are paired by position; reorder both arrays together.
	const char *const names[5] = {"shadowDescriptors", "projectedShadowAtlas", "pointShadowAtlas",
	                              "cascadeShadowAtlas", "translucentShadowMoments"};
	const char *const labels[5] = {descriptorLabel, projectedLabel, pointLabel, cascadeLabel, translucentLabel};
	for (int i = 0; i < 5; i++) {
		Access(graph, pass, graph.FindResource(names[i]), RG_ACCESS_READ, labels[i]);
	}
}

/*
	Accesses per category
*/

void R_RenderGraph_AddPassResources(kaRenderGraph &graph, int pass, renderPassCategory_t category) {
	// Adds the accesses of one category to a pass that is already in the graph, normally the last
	// one. Categories without a case, including the two modern ones with their own functions, get
	// none.
	switch (category) {
		case RPC_DEPTH:
			Access(graph, pass, R_RenderGraph_EnsureSceneDepth(graph), RG_WRITE_CLEAR, "depth-write");
			Access(graph, pass, R_RenderGraph_EnsureMultisampleScene(graph, true), RG_ALL_RESOLVE,
			       "msaa-depth-resolve");
			if (ModelHiZ()) {
				Access(graph, pass, Ensure(graph, "sceneHiZ"), RG_WRITE_CLEAR, "depth-hiz-write");
			}
			break;
		case RPC_STENCIL_SHADOW:
			DepthRead(graph, pass, "shadow-depth-read");
			Access(graph, pass, Ensure(graph, "shadowStencil"), RG_WRITE_CLEAR, "stencil-shadow-write");
			break;
		case RPC_SHADOW_MAP:
			Access(graph, pass, Ensure(graph, "shadowMap"), RG_WRITE_CLEAR, "shadow-map-write");
			Access(graph, pass, Ensure(graph, "projectedShadowAtlas"), RG_WRITE_CLEAR, "shadow-projected-atlas-write");
			Access(graph, pass, Ensure(graph, "pointShadowAtlas"), RG_WRITE_CLEAR, "shadow-point-atlas-write");
			Access(graph, pass, Ensure(graph, "cascadeShadowAtlas"), RG_WRITE_CLEAR, "shadow-cascade-atlas-write");
			Access(graph, pass, Ensure(graph, "shadowDescriptors"), RG_ACCESS_WRITE, "shadow-descriptor-write");
			// The moments are created only when this cvar is on; otherwise the receivers' lookup
			// returns -1 and their read is skipped.
			if (r_shadowMapTranslucentMoments.GetBool()) {
				Access(graph, pass, Ensure(graph, "translucentShadowMoments"), RG_WRITE_CLEAR,
				       "shadow-translucent-moment-write");
			}
			break;
		case RPC_ARB2_INTERACTION:
			DepthRead(graph, pass, "interaction-depth-read");
			// With the usual order of depth, interaction, ambient, this pass is the first to touch
			// sceneColor and so carries the clear; ambient and the others then load its result.
			WriteClearFirst(graph, pass, R_RenderGraph_EnsureSceneColor(graph), "interaction-color-write");
			break;
		case RPC_LIGHT_GRID:
			DepthRead(graph, pass, "light-grid-depth-read");
			Access(graph, pass, Ensure(graph, "lightGrid"), RG_ACCESS_READ, "light-grid-sample-read");
			R_RenderGraph_AddSceneColorReadWrite(graph, pass, "light-grid-color");
			break;
		case RPC_AMBIENT:
			DepthRead(graph, pass, "ambient-depth-read");
			R_RenderGraph_AddSceneColorReadWrite(graph, pass, "ambient-color");
			// The G-buffer targets belong to the ambient pass and appear only when a mode asks for
			// them, which keeps a plain legacy frame free of those four resources.
			if (GBufferWanted()) {
				Access(graph, pass, Ensure(graph, "gbufferAlbedo"), RG_WRITE_CLEAR_INVALIDATE, "gbuffer-albedo-write");
				Access(graph, pass, Ensure(graph, "gbufferNormal"), RG_WRITE_CLEAR_INVALIDATE, "gbuffer-normal-write");
				Access(graph, pass, Ensure(graph, "gbufferMaterial"), RG_WRITE_CLEAR_INVALIDATE,
				       "gbuffer-material-write");
				Access(graph, pass, Ensure(graph, "gbufferEmissive"), RG_WRITE_CLEAR_INVALIDATE,
				       "gbuffer-emissive-write");
			}
			break;
		case RPC_FOG_BLEND:
			DepthRead(graph, pass, "fog-depth-read");
			R_RenderGraph_AddSceneColorReadWrite(graph, pass, "fog-color");
			break;
		case RPC_SSAO:
			DepthRead(graph, pass, "ssao-depth-read");
			Access(graph, pass, Ensure(graph, "ssao"), RG_WRITE_CLEAR_INVALIDATE, "ssao-write");
			break;
		case RPC_MOTION_BLUR:
			Access(graph, pass, R_RenderGraph_EnsureSceneColor(graph), RG_ACCESS_READ, "motion-color-read");
			Access(graph, pass, R_RenderGraph_EnsureSceneDepth(graph), RG_ACCESS_READ, "motion-depth-read");
			Access(graph, pass, Ensure(graph, "motionVectors"), RG_ACCESS_READ, "motion-vector-read");
			Access(graph, pass, Ensure(graph, "postA"), RG_WRITE_CLEAR_INVALIDATE, "motion-post-write");
			break;
		case RPC_BLOOM:
			Access(graph, pass, R_RenderGraph_EnsureSceneColor(graph), RG_ACCESS_READ, "bloom-source-read");
			Access(graph, pass, Ensure(graph, "bloomChain"), RG_WRITE_CLEAR_INVALIDATE, "bloom-chain-write");
			Access(graph, pass, R_RenderGraph_EnsureSceneColor(graph), RG_WRITE_RESOLVE, "bloom-resolve");
			break;
		case RPC_AUTHORED_POST:
			// The scene is read before the transient is written and written back last, as separate
			// accesses. This makes the pass both a reader and the last writer of sceneColor, so
			// present, which accepts written inputs only, still finds it.
			Access(graph, pass, R_RenderGraph_EnsureSceneColor(graph), RG_ACCESS_READ, "post-source-read");
			Access(graph, pass, Ensure(graph, "postA"), RG_WRITE_CLEAR_INVALIDATE, "post-transient-write");
			Access(graph, pass, R_RenderGraph_EnsureSceneColor(graph), RG_WRITE_RESOLVE, "post-resolve");
			break;
		case RPC_SPECIAL_EFFECTS:
			R_RenderGraph_AddSceneColorReadWrite(graph, pass, "special-effects-color");
			Access(graph, pass, R_RenderGraph_EnsureSceneDepth(graph), RG_READ_INVALIDATE, "special-effects-depth-read");
			break;
		// The back buffer is cleared only if nothing has touched it yet, so a second GUI pass adds
		// to the first instead of wiping it.
		case RPC_GUI: WriteClearFirst(graph, pass, Ensure(graph, "backBuffer"), "gui-backbuffer-write"); break;
		case RPC_PRESENT: PresentAccesses(graph, pass); break;
		default: break;
	}
}

// Adds a legacy pass with its accesses unless the category is already in the mask. The position in
// the frame is thus that of the first request, and later requests change neither name nor order.
void R_RenderGraph_AddPassOnce(kaRenderGraph &graph, renderPassCategory_t category, const char *name) {
	if (graph.HasPass(category)) {
		return;
	}
	if (graph.AddPass(category, name, true, true)) {
		R_RenderGraph_AddPassResources(graph, graph.NumPasses() - 1, category);
	}
}

// Adds nothing unless a deferred mode is on, and at most one such pass. The pass is marked as not
// legacy and, since it comes from no packet, adds no draws or packet count.
void R_RenderGraph_AddDeferredResolvePass(kaRenderGraph &graph) {
	if (!(r_rendererModernVisible.GetBool() || r_rendererModernDeferred.GetBool() ||
	      r_rendererModernDeferredDebug.GetInteger() > 0) ||
	    graph.HasPass(RPC_DEFERRED_RESOLVE)) {
		return;
	}
	if (!graph.AddPass(RPC_DEFERRED_RESOLVE, "modernDeferredResolve", true, false)) {
		return;
	}
	const int pass = graph.NumPasses() - 1;
	// Everything is ensured before the first access is added, so new resources take their indexes
	// in this order. Inputs that no earlier pass wrote are still created, and then show a lifetime
	// that starts with this read.
	const int depth = R_RenderGraph_EnsureSceneDepth(graph);
	const int hiz = ModelHiZ() ? Ensure(graph, "sceneHiZ") : -1;
	const int albedo = Ensure(graph, "gbufferAlbedo");
	const int normal = Ensure(graph, "gbufferNormal");
	const int material = Ensure(graph, "gbufferMaterial");
	const int emissive = Ensure(graph, "gbufferEmissive");
	const int cluster = Ensure(graph, "clusterGrid");
	const int lightGrid = Ensure(graph, "lightGrid");
	const int light = Ensure(graph, "deferredLight");
	Access(graph, pass, depth, RG_ACCESS_READ, "deferred-depth-read");
	Access(graph, pass, hiz, RG_ACCESS_READ, "deferred-hiz-read");
	Access(graph, pass, albedo, RG_ACCESS_READ, "deferred-albedo-read");
	Access(graph, pass, normal, RG_ACCESS_READ, "deferred-normal-read");
	Access(graph, pass, material, RG_ACCESS_READ, "deferred-material-read");
	Access(graph, pass, emissive, RG_ACCESS_READ, "deferred-lightgrid-read");
	Access(graph, pass, cluster, RG_ACCESS_READ, "deferred-cluster-read");
	Access(graph, pass, lightGrid, RG_ACCESS_READ, "deferred-baked-light-grid-read");
	R_RenderGraph_AddShadowReceiverReads(graph, pass, "deferred-shadow-descriptor-read", "deferred-projected-shadow-read",
	                                     "deferred-point-shadow-read", "deferred-cascade-shadow-read",
	                                     "deferred-translucent-shadow-read");
	Access(graph, pass, light, RG_WRITE_CLEAR_INVALIDATE | RG_ACCESS_RESOLVE, "deferred-light-write");
}

void R_RenderGraph_AddForwardPlusPass(kaRenderGraph &graph) {
	if (!(r_rendererModernVisible.GetBool() || r_rendererForwardPlus.GetBool()) || graph.HasPass(RPC_FORWARD_PLUS)) {
		return;
	}
	if (!graph.AddPass(RPC_FORWARD_PLUS, "modernForwardPlus", true, false)) {
		return;
	}
	const int pass = graph.NumPasses() - 1;
	const int depth = R_RenderGraph_EnsureSceneDepth(graph);
	const int hiz = ModelHiZ() ? Ensure(graph, "sceneHiZ") : -1;
	const int cluster = Ensure(graph, "clusterGrid");
	const int lightGrid = Ensure(graph, "lightGrid");
	Access(graph, pass, depth, RG_ACCESS_READ, "forward-plus-depth-read");
	Access(graph, pass, hiz, RG_ACCESS_READ, "forward-plus-hiz-read");
	// Found but not created: the read exists only if the deferred pass ran first, which is why the
	// tail adds that pass ahead of this one.
	Access(graph, pass, graph.FindResource("deferredLight"), RG_ACCESS_READ, "forward-plus-deferred-read");
	Access(graph, pass, cluster, RG_ACCESS_READ, "forward-plus-cluster-read");
	Access(graph, pass, lightGrid, RG_ACCESS_READ, "forward-plus-light-grid-read");
	R_RenderGraph_AddShadowReceiverReads(graph, pass, "forward-plus-shadow-descriptor-read",
	                                     "forward-plus-projected-shadow-read", "forward-plus-point-shadow-read",
	                                     "forward-plus-cascade-shadow-read", "forward-plus-translucent-shadow-read");
	R_RenderGraph_AddSceneColorReadWrite(graph, pass, "forward-plus-scene-color");
	// Both multisampled targets are -1 when multisampling is off, and the two accesses vanish.
	// When on, depth is only read while colour is cleared, drawn and resolved here.
	Access(graph, pass, R_RenderGraph_EnsureMultisampleScene(graph, true), RG_ACCESS_READ, "forward-plus-msaa-depth");
	Access(graph, pass, R_RenderGraph_EnsureMultisampleScene(graph, false), RG_ALL_RESOLVE,
	       "forward-plus-msaa-color-resolve");
}

namespace {

// The modern passes that follow the frame's own, whichever way it was built.
void AddModernTail(kaRenderGraph &graph) {
	// The order matters: forward shading looks for the deferred light, and present reads only what
	// has been written so far, so it has to come last.
	R_RenderGraph_AddDeferredResolvePass(graph);
	R_RenderGraph_AddForwardPlusPass(graph);
	if (r_rendererModernVisible.GetBool()) {
		R_RenderGraph_AddPassOnce(graph, RPC_PRESENT, "modernPresent");
	}
}

} // namespace

// Builds the graph from a packet frame, one pass per packet pass in the same order, without
// merging repeated categories; several views can each bring their own passes.
void R_RenderGraph_BuildFromScenePackets(const kaScenePacketFrame &frame, kaRenderGraph &graph) {
	graph.Clear();
	const bool modernVisible = r_rendererModernVisible.GetBool();
	for (int i = 0; i < frame.NumPasses(); i++) {
		const scenePacketPass_s &p = frame.Pass(i);
		// With the modern path visible, present is held back for the tail. Added here it would run
		// before the deferred and forward passes and miss their output.
		if (p.category == RPC_PRESENT && modernVisible) {
			continue;
		}
		// Passes opened by a command (a post, special-effects or present scene) count their category.
		if (graph.AddPacketPass(p.category, R_RenderGraph_PacketPassName(p.category), p.drawPacketCount,
		                        p.countsCategory ? 1 : 0)) {
			// Reached only after a successful add. Otherwise NumPasses() - 1 would name the
			// previous pass and its access list would receive foreign entries.
			R_RenderGraph_AddPassResources(graph, graph.NumPasses() - 1, p.category);
		}
	}
	AddModernTail(graph);
	// The frame's own counts replace the passes' sum: a command packet need not open a pass.
	const scenePacketFrameStats_s &s = frame.Stats();
	graph.SetPacketFrameStats(s.scenes, s.cmds, s.overflow != 0);
}

// Builds an approximate graph from the raw command list, with at most one pass per category
// however many views are drawn. A null list is valid and yields just the modern tail.
void R_RenderGraph_BuildLegacyFrameGraph(const emptyCommand_t *cmds, kaRenderGraph &graph) {
	graph.Clear();
	for (const emptyCommand_t *cmd = cmds; cmd != nullptr; cmd = cmd->next) {
		switch (cmd->commandId) {
			case BECMD_DRAW_VIEW:
				// The first view fixes the order of these passes, and further views add nothing.
				// If a render target command came earlier, the post-process category already
				// exists: it keeps that earlier position and the name legacyRenderTargetOps.
				R_RenderGraph_AddPassOnce(graph, RPC_DEPTH, "legacyDepth");
				R_RenderGraph_AddPassOnce(graph, RPC_ARB2_INTERACTION, "legacyARB2Interaction");
				R_RenderGraph_AddPassOnce(graph, RPC_AMBIENT, "legacyAmbient");
				R_RenderGraph_AddPassOnce(graph, RPC_LIGHT_GRID, "legacyLightGrid");
				R_RenderGraph_AddPassOnce(graph, RPC_FOG_BLEND, "legacyFogBlend");
				R_RenderGraph_AddPassOnce(graph, RPC_AUTHORED_POST, "legacyPostProcess");
				break;
			case BECMD_SPECIAL_EFFECTS: R_RenderGraph_AddPassOnce(graph, RPC_SPECIAL_EFFECTS, "legacySpecialEffects"); break;
			case BECMD_SWAP_BUFFERS:
				// When the modern path is visible the tail supplies the present pass, as in the
				// packet builder.
				if (!r_rendererModernVisible.GetBool()) {
					R_RenderGraph_AddPassOnce(graph, RPC_PRESENT, "legacyPresent");
				}
				break;
			case BECMD_COPY_RENDER:
			case BECMD_SET_RENDER_TARGET:
			case BECMD_RESOLVE_MSAA:
			case BECMD_CLEAR_TARGET:
			case BECMD_POST_SOURCE_SIZE:
			case BECMD_POST_COLOR_SPACE:
			case BECMD_SMAA_QUALITY:
				// Target switches, copies, clears and post settings all fold into the one
				// post-process category, so a run of them yields a single pass.
				R_RenderGraph_AddPassOnce(graph, RPC_AUTHORED_POST, "legacyRenderTargetOps");
				break;
			default: break;
		}
	}
	AddModernTail(graph);
}

void R_RenderGraph_LogIfVerbose(const kaRenderGraph &graph) {
	if (r_rendererMetrics.GetInteger() < 2) {
		return;
	}
	// One line, printed a pass at a time: a frame's passes run past one print's buffer.
	const renderGraphStats_s &s = graph.Stats();
	common->Printf("renderGraph resources passes=%d passPackets=%d scenes=%d draws=%d cmds=%d resources=%d "
	               "imported=%d transient=%d aliasable=%d accesses=%d read=%d write=%d clear=%d resolve=%d "
	               "invalidate=%d present=%d overflow=%d:",
	               s.passes, s.packetPasses, s.scenes, s.draws, s.commands, s.resources, s.imported, s.transient,
	               s.aliasable, s.accesses, s.reads, s.writes, s.clears, s.resolves, s.invalidates, s.presents,
	               s.overflow ? 1 : 0);
	// In the brackets p is packets, d draws, r reads, w writes, c clears, x resolves and i
	// invalidates; p is 0 for a pass that came from no packet.
	for (int i = 0; i < graph.NumPasses(); i++) {
		const renderGraphPass_s &p = graph.Pass(i);
		common->Printf(" %s%s[p=%d d=%d r=%d w=%d c=%d x=%d i=%d]",
		               p.name != nullptr ? p.name : RenderPassCategory_Name(int(p.category)), p.enabled ? "" : "(off)",
		               p.packets, p.draws, p.reads, p.writes, p.clears, p.resolves, p.invalidates);
	}
	common->Printf("\n");
	// Only the first 12 resources are listed, in creation order; the total in the summary line can
	// be higher.
	for (int i = 0; i < graph.NumResources() && i < 12; i++) {
		const renderGraphResource_s &r = graph.Resource(i);
		common->Printf("renderGraph resource[%d]=%s type=%s imported=%d transient=%d presentable=%d alias=%d "
		               "lifetime=%d..%d producer=%d lastWriter=%d read=%d write=%d clear=%d resolve=%d invalidate=%d "
		               "present=%d\n",
		               i, r.name != nullptr ? r.name : "<unnamed>", RenderGraphResourceType_Name(r.type), r.imported,
		               r.transient, r.presentable, r.aliasGroup, r.firstPass, r.lastPass, r.producer, r.lastWriter,
		               r.read, r.written, r.cleared, r.resolved, r.invalidated, r.presented);
	}
}

/*
	Self-test
*/

renderGraphSelfTestListHook_t rg_renderGraphSelfTestListHook = nullptr;

namespace {

// A world view with nothing to draw and a GUI-only view; no materials or GL are needed.
struct graphSelfTestViews_s {
	// world.entities points at this member, so a copy of the struct would still refer to the
	// original's space. Keep the object in place and alive while records use its views.
	viewEntity_s space;
	viewDef_s world;
	viewDef_s gui;
	graphSelfTestViews_s() {
		world.entities = &space;
		world.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		gui.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	}
};

// Sets a cvar for the length of a scope and puts the old value back on every way out. The value is
// saved as text so that it returns exactly as it was, and copying is disabled so that it is
// restored once.
struct cvarRestore_s {
	kaCVar &cvar;
	kaStr saved;
	// The member initialiser saves the old string before the body changes the cvar.
	cvarRestore_s(kaCVar &c, int value) : cvar(c), saved(c.GetString()) { cvar.SetInteger(value); }
	~cvarRestore_s() { cvar.SetString(saved.c_str()); }
	cvarRestore_s(const cvarRestore_s &) = delete;
	cvarRestore_s &operator=(const cvarRestore_s &) = delete;
};

// Runs the real path from command records through packets to a graph. The hook sees the list
// before it is converted. draws may be null; otherwise it receives the packet frame's own draw
// total, independent of the graph's sum.
void BuildFromRecords(renderCommandRecord_s *first, kaRenderGraph &graph, int *draws) {
	if (rg_renderGraphSelfTestListHook != nullptr) {
		rg_renderGraphSelfTestListHook(first);
	}
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	R_ScenePackets_BuildLegacyCommandStream(first, *frame);
	if (draws != nullptr) {
		*draws = frame->Stats().draws;
	}
	R_RenderGraph_BuildFromScenePackets(*frame, graph);
}

const char *Detail() { return "RendererRenderGraph self-test detail: "; }

// Looks for one access holding all the requested bits, so bits spread over two accesses do not
// match. A missing resource gives -1, which no stored access has, and the result is false.
bool Access(const kaRenderGraph &graph, int pass, const char *resource, uint32_t bits) {
	const int r = graph.FindResource(resource);
	for (int i = 0; i < graph.NumResourceAccesses(); i++) {
		const renderGraphAccess_s &a = graph.ResourceAccess(i);
		if (a.pass == pass && a.resource == r && (a.bits & bits) == bits) {
			return true;
		}
	}
	return false;
}

// Checks a resource against expected values spelled out by the caller, so an unintended edit of
// the declaration table is noticed.
bool Declared(const kaRenderGraph &graph, const char *name, renderGraphResourceType_t type, bool imported,
              bool transient, bool presentable, int alias) {
	const int i = graph.FindResource(name);
	if (i < 0) {
		common->Printf("%sworld resource declaration %s missing\n", Detail(), name);
		return false;
	}
	const renderGraphResource_s &r = graph.Resource(i);
	if (r.type != type || r.imported != imported || r.transient != transient || r.presentable != presentable ||
	    r.aliasGroup != alias || r.samples != 1) {
		common->Printf("%sworld resource declaration %s type=%s imported=%d transient=%d presentable=%d alias=%d "
		               "samples=%d\n",
		               Detail(), name, RenderGraphResourceType_Name(r.type), r.imported, r.transient, r.presentable,
		               r.aliasGroup, r.samples);
		return false;
	}
	return true;
}

bool WorldCase() {
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	int draws = 0;
	if (!R_RenderGraph_BuildWorldSelfTestGraph(*graph, &draws)) {
		return false;
	}
	const renderGraphStats_s &s = graph->Stats();
	bool ok = true;
	// The draw test compares two separate counts: the graph's sum over passes and the packet
	// frame's total. The three records are expected to give 3 scenes and 2 commands.
	if (s.passes != 8 || s.packetPasses != 8 || s.scenes != 3 || s.draws != draws || s.commands != 2 || s.overflow) {
		common->Printf("%sworld pass stats passes=%d packetPasses=%d scenes=%d draws=%d/%d commands=%d overflow=%d\n",
		               Detail(), s.passes, s.packetPasses, s.scenes, s.draws, draws, s.commands, s.overflow);
		ok = false;
	}
	// The 18 accesses by pass are depth 1, interaction 2, ambient 2, light grid 3, fog 2, post 3,
	// special effects 2 and present 3. The three clears are sceneDepth, sceneColor and postA.
	// These totals assume the modern cvars are off, since they add passes and accesses.
	if (s.resources != 5 || s.imported != 2 || s.transient != 3 || s.aliasable != 3 || s.accesses != 18 ||
	    s.reads != 13 || s.writes != 9 || s.clears != 3 || s.resolves != 2 || s.invalidates != 3 || s.presents != 1) {
		common->Printf("%sworld resources resources=%d imported=%d transient=%d aliasable=%d accesses=%d read=%d "
		               "write=%d clear=%d resolve=%d invalidate=%d present=%d\n",
		               Detail(), s.resources, s.imported, s.transient, s.aliasable, s.accesses, s.reads, s.writes,
		               s.clears, s.resolves, s.invalidates, s.presents);
		ok = false;
	}
	ok &= Declared(*graph, "sceneDepth", RG_RESOURCE_DEPTH_STENCIL, false, true, false, 2);
	ok &= Declared(*graph, "sceneColor", RG_RESOURCE_COLOR, false, true, false, 1);
	ok &= Declared(*graph, "postA", RG_RESOURCE_COLOR, false, true, false, 1);
	ok &= Declared(*graph, "lightGrid", RG_RESOURCE_BUFFER, true, false, false, 0);
	ok &= Declared(*graph, "backBuffer", RG_RESOURCE_COLOR, true, false, true, 0);
	const int color = graph->FindResource("sceneColor");
	const int back = graph->FindResource("backBuffer");
	// The index tests come first, so Resource is not called with -1. sceneColor must live from the
	// interaction pass, 1, to present, 7.
	if (color < 0 || back < 0 || graph->Resource(color).firstPass != 1 || graph->Resource(color).lastPass != 7 ||
	    !graph->Resource(back).presented) {
		common->Printf("%sworld lifetime sceneColor=%d..%d backBufferPresented=%d\n", Detail(),
		               color >= 0 ? graph->Resource(color).firstPass : -1,
		               color >= 0 ? graph->Resource(color).lastPass : -1, back >= 0 && graph->Resource(back).presented);
		ok = false;
	}
	struct edge_s {
		int pass;
		const char *resource;
		uint32_t bits;
	};
	// Pass 7 touches the back buffer in two accesses, write with resolve and read with present.
	// The rows therefore ask for the bits one at a time and do not demand all four in one entry.
	static const edge_s edges[] = {
	    {0, "sceneDepth", RG_ACCESS_WRITE | RG_ACCESS_CLEAR},
	    {1, "sceneDepth", RG_ACCESS_READ},
	    {1, "sceneColor", RG_ACCESS_WRITE | RG_ACCESS_CLEAR},
	    {3, "lightGrid", RG_ACCESS_READ},
	    {5, "postA", RG_ACCESS_WRITE | RG_ACCESS_CLEAR | RG_ACCESS_INVALIDATE},
	    {5, "sceneColor", RG_ACCESS_WRITE | RG_ACCESS_RESOLVE},
	    {6, "sceneDepth", RG_ACCESS_INVALIDATE},
	    {7, "sceneColor", RG_ACCESS_READ | RG_ACCESS_INVALIDATE},
	    {7, "backBuffer", RG_ACCESS_RESOLVE},
	    {7, "backBuffer", RG_ACCESS_PRESENT},
	    {7, "backBuffer", RG_ACCESS_READ},
	    {7, "backBuffer", RG_ACCESS_WRITE},
	};
	for (const edge_s &e : edges) {
		if (!Access(*graph, e.pass, e.resource, e.bits)) {
			common->Printf("%sworld access edge pass=%d resource=%s bits=0x%x missing\n", Detail(), e.pass,
			               e.resource, e.bits);
			ok = false;
		}
	}
	static const renderPassCategory_t order[8] = {RPC_DEPTH,     RPC_ARB2_INTERACTION, RPC_AMBIENT,
	                                              RPC_LIGHT_GRID, RPC_FOG_BLEND,        RPC_AUTHORED_POST,
	                                              RPC_SPECIAL_EFFECTS, RPC_PRESENT};
	for (int i = 0; i < 8; i++) {
		// Guards the Pass(i) calls when the graph is shorter than expected, so a short graph is
		// reported and not read past its end.
		const bool present = i < graph->NumPasses();
		if (!present || graph->Pass(i).category != uint32_t(order[i]) || !graph->Pass(i).packet ||
		    !graph->Pass(i).hasResources) {
			common->Printf("%sworld access edge pass[%d]=%s expected %s\n", Detail(), i,
			               present ? RenderPassCategory_Name(int(graph->Pass(i).category)) : "none",
			               RenderPassCategory_Name(order[i]));
			ok = false;
		}
	}
	return ok;
}

bool GuiCase() {
	graphSelfTestViews_s views;
	// Records are declared last to first so that each next pointer can refer to one that already
	// exists.
	renderCommandRecord_s swap;
	swap.commandId = RC_SWAP_BUFFERS;
	renderCommandRecord_s drawView;
	drawView.commandId = RC_DRAW_VIEW;
	drawView.viewDef = &views.gui;
	drawView.next = &swap;
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	BuildFromRecords(&drawView, *graph, nullptr);
	const renderGraphStats_s &s = graph->Stats();
	bool ok = true;
	const int back = graph->FindResource("backBuffer");
	// The back buffer must be the only resource and so have index 0; that is tested before
	// Resource(0) is read. The 2 accesses are the GUI's write with clear and the present, as no
	// scene colour was written.
	if (s.passes != 2 || s.packetPasses != 2 || s.scenes != 2 || s.commands != 1 || s.resources != 1 || back != 0 ||
	    !graph->Resource(0).imported || !graph->Resource(0).presentable || s.accesses != 2) {
		common->Printf("%sgui resources passes=%d packetPasses=%d scenes=%d commands=%d resources=%d backBuffer=%d "
		               "accesses=%d\n",
		               Detail(), s.passes, s.packetPasses, s.scenes, s.commands, s.resources, back, s.accesses);
		ok = false;
	}
	// Testing ok first keeps the later terms from reading passes 0 and 1 when the counts above
	// were already wrong. The message inside is skipped then too, so each failure is printed once.
	if (!ok || !Access(*graph, 0, "backBuffer", RG_ACCESS_WRITE | RG_ACCESS_CLEAR) ||
	    !Access(*graph, 1, "backBuffer", RG_ACCESS_READ | RG_ACCESS_PRESENT) || graph->Pass(0).category != RPC_GUI ||
	    graph->Pass(1).category != RPC_PRESENT) {
		if (ok) {
			common->Printf("%sgui resource edge pass0=%s pass1=%s\n", Detail(),
			               RenderPassCategory_Name(int(graph->Pass(0).category)),
			               RenderPassCategory_Name(int(graph->Pass(1).category)));
		}
		ok = false;
	}
	return ok;
}

} // namespace

// Builds the list draw view, special effects, swap over the world view into the caller's graph.
// The views and records are local, and the list is used only within this call; the graph keeps
// indexes, counts and name pointers, not the records.
bool R_RenderGraph_BuildWorldSelfTestGraph(kaRenderGraph &graph, int *expectedDraws) {
	// The cvar is held at 1 while the list is converted, so the expected totals do not depend on
	// the user's setting, and is restored on return.
	const cvarRestore_s skipPost(r_skipPostProcess, 1);
	graphSelfTestViews_s views;
	renderCommandRecord_s swap;
	swap.commandId = RC_SWAP_BUFFERS;
	renderCommandRecord_s effects;
	effects.commandId = RC_SPECIAL_EFFECTS;
	effects.viewDef = &views.world;
	effects.next = &swap;
	renderCommandRecord_s drawView;
	drawView.commandId = RC_DRAW_VIEW;
	drawView.viewDef = &views.world;
	drawView.next = &effects;
	BuildFromRecords(&drawView, graph, expectedDraws);
	return true;
}

bool RendererRenderGraph_RunSelfTest() {
	// The GUI case runs only after the world case passes, so one run reports at most one failed
	// case.
	if (!WorldCase()) {
		common->Printf("RendererRenderGraph self-test failed: world resource graph mismatch\n");
		return false;
	}
	if (!GuiCase()) {
		common->Printf("RendererRenderGraph self-test failed: gui resource graph mismatch\n");
		return false;
	}
	common->Printf("RendererRenderGraph self-test passed (resource graph, 2 cases)\n");
	return true;
}
