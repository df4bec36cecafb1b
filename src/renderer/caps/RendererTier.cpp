/*
 * Decides which renderer tier runs on a context and explains the decision.
 * RendererContextLadder_Build lists the contexts to ask for; once a capability record exists,
 * RendererTier_Select tests it through RendererCaps_SupportsTier, RendererFeatureSet_Build turns
 * the tier into feature flags, and RendererTierContract_Evaluate holds record, flags and
 * preference against each other in a report. Tiers and preferences share the numbers 1 to 6, and
 * much of the code casts, compares or indexes by them, so the enums, the name tables and the
 * ladder rows must change together.
 */
#include "renderer/caps/RendererTier.h"

#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/CapsCVars.h"

// Newest version first, one row for each tier from 6 down to 2. RendererContextLadder_Build
// computes its start row from the preference number, so a row added, dropped or moved shifts where
// forced preferences begin.
const rendererContextLadderStep_s rg_contextLadderSteps[5] = {
    {4, 6, RENDERER_TIER_TOP_GL46, "4.6 core", "4.6 compatibility"},
    {4, 5, RENDERER_TIER_LOW_OVERHEAD_GL45, "4.5 core", "4.5 compatibility"},
    {4, 3, RENDERER_TIER_GPU_DRIVEN_GL43, "4.3 core", "4.3 compatibility"},
    {4, 1, RENDERER_TIER_MODERN_GL41, "4.1 core", "4.1 compatibility"},
    {3, 3, RENDERER_TIER_MODERN_GL33, "3.3 core", "3.3 compatibility"},
};

namespace {

// These three tables are indexed directly by tier or preference number, 0 to 6. Only entry 0
// differs in meaning between the last two: no tier in one, automatic choice in the other.
const char *const tierNames[] = {"NullRenderer",  "LegacyGL2Compat", "ModernGL33",     "ModernGL41",
                                 "GpuDrivenGL43", "LowOverheadGL45", "TopGL46"};
const char *const tierCVarNames[] = {"null", "legacy", "gl33", "gl41", "gl43", "gl45", "gl46"};
const char *const preferenceNames[] = {"auto", "legacy", "gl33", "gl41", "gl43", "gl45", "gl46"};

// Sync is not asked for here; it first becomes a condition at the GL45 tier.
bool BaseFeatures(const renderBackendCaps_s &c) {
	return c.fbo && c.mrt && c.ubo && c.vao && c.vbo && c.instancing && c.textureArray && c.mapBufferRange;
}

// The minor version counts only when the major is equal, so 4.0 is at least 3.3 although its minor
// is smaller.
bool AtLeast(const renderBackendCaps_s &c, int major, int minor) {
	return c.majorVersion > major || (c.majorVersion == major && c.minorVersion >= minor);
}

// OpenGL ES versions end at 3.2, so the 4.3 test also keeps ES contexts below this tier and those
// above it.
bool GpuDrivenFeatures(const renderBackendCaps_s &c) {
	return AtLeast(c, 4, 3) && BaseFeatures(c) && c.computeShader && c.shaderStorageBuffer && c.drawIndirect &&
	       c.multiDrawIndirect && c.textureView;
}

// Contains the whole GPU-driven test, so a context that passes here passes the GL43 tier as well.
bool LowOverheadFeatures(const renderBackendCaps_s &c) {
	return AtLeast(c, 4, 5) && c.valid && GpuDrivenFeatures(c) && c.bufferStorage && c.directStateAccess &&
	       c.multiBind && c.sync;
}

// Appends one item to a comma-separated list held in a fixed buffer, cutting at its end.
void AppendItem(char *list, int size, const char *item) {
	// The list must already be terminated, if only as an empty string, because its length decides
	// where to write and whether a comma is needed.
	const size_t used = std::strlen(list);
	// With a size of 192, 190 used characters still leave room for one more and the terminator; at
	// 191 the list is full and the item is dropped.
	if (used + 1 >= static_cast<size_t>(size)) {
		return;
	}
	std::snprintf(list + used, static_cast<size_t>(size) - used, "%s%s", used > 0 ? "," : "", item);
}

} // namespace

// The range check guards the table index. Numbers outside 0 to 6 give "Unknown" here, but "null"
// and "auto" in the two functions that follow.
const char *RendererTier_Name(int tier) {
	return (tier >= 0 && tier <= 6) ? tierNames[tier] : "Unknown";
}

const char *RendererTier_CVarName(int tier) {
	return (tier >= 0 && tier <= 6) ? tierCVarNames[tier] : "null";
}

const char *RendererTierPreference_CVarName(int preference) {
	return (preference >= 0 && preference <= 6) ? preferenceNames[preference] : "auto";
}

const char *RendererContextProfile_Name(int profile) {
	switch (profile) {
	case RENDERER_CONTEXT_PROFILE_COMPATIBILITY: return "compatibility";
	case RENDERER_CONTEXT_PROFILE_CORE: return "core";
	case RENDERER_CONTEXT_PROFILE_ES: return "es";
	default: return "unknown";
	}
}

// Accepts several spellings for one preference, among them each name that
// RendererTierPreference_CVarName returns, so such a name reads back as the same value. Null,
// empty and unknown text all mean automatic, so a misspelt setting never forces a tier.
rendererTierPreference_t RendererTierPreference_FromString(const char *text) {
	struct name_t {
		const char *text;
		rendererTierPreference_t preference;
	};
	static const name_t names[] = {
	    {"auto", RENDERER_TIER_PREFERENCE_AUTO},   {"best", RENDERER_TIER_PREFERENCE_AUTO},
	    {"legacy", RENDERER_TIER_PREFERENCE_LEGACY}, {"gl2", RENDERER_TIER_PREFERENCE_LEGACY},
	    {"compat", RENDERER_TIER_PREFERENCE_LEGACY}, {"gl33", RENDERER_TIER_PREFERENCE_GL33},
	    {"3.3", RENDERER_TIER_PREFERENCE_GL33},     {"gl41", RENDERER_TIER_PREFERENCE_GL41},
	    {"4.1", RENDERER_TIER_PREFERENCE_GL41},     {"gl43", RENDERER_TIER_PREFERENCE_GL43},
	    {"4.3", RENDERER_TIER_PREFERENCE_GL43},     {"gl45", RENDERER_TIER_PREFERENCE_GL45},
	    {"4.5", RENDERER_TIER_PREFERENCE_GL45},     {"gl46", RENDERER_TIER_PREFERENCE_GL46},
	    {"4.6", RENDERER_TIER_PREFERENCE_GL46},
	};
	if (text == nullptr || text[0] == '\0') {
		return RENDERER_TIER_PREFERENCE_AUTO;
	}
	for (const name_t &name : names) {
		if (kaStr::Icmp(text, name.text) == 0) {
			return name.preference;
		}
	}
	return RENDERER_TIER_PREFERENCE_AUTO;
}

// The cast relies on preferences 1 to 6 having the numbers of their tiers. RENDERER_TIER_NULL as a
// result means that nothing is forced, which covers automatic and any number out of range.
rendererTier_t RendererTierPreference_ToForcedTier(int preference) {
	return (preference >= 1 && preference <= 6) ? static_cast<rendererTier_t>(preference) : RENDERER_TIER_NULL;
}

bool RendererTier_IsModern(int tier) {
	return tier > RENDERER_TIER_LEGACY_GL2_COMPAT;
}

// Answers for one tier alone. The null tier is supported only by an invalid record; for a valid
// one it falls to the default and gives false.
bool RendererCaps_SupportsTier(const renderBackendCaps_s &c, int tier) {
	if (!c.valid) {
		return tier == RENDERER_TIER_NULL;
	}
	const bool es = c.profile == RENDERER_CONTEXT_PROFILE_ES;
	switch (tier) {
	case RENDERER_TIER_LEGACY_GL2_COMPAT:
		return !es && c.fixedFunction;
	case RENDERER_TIER_MODERN_GL33:
		// ES passes from 3.0 on, while desktop OpenGL needs 3.3.
		return BaseFeatures(c) && (c.majorVersion > 3 || (c.majorVersion == 3 && (es || c.minorVersion >= 3)));
	case RENDERER_TIER_MODERN_GL41:
		// ES 3.1 stands in for desktop 4.1 at this tier.
		return BaseFeatures(c) && (es ? AtLeast(c, 3, 1) : AtLeast(c, 4, 1));
	case RENDERER_TIER_GPU_DRIVEN_GL43:
		return GpuDrivenFeatures(c);
	case RENDERER_TIER_LOW_OVERHEAD_GL45:
		return LowOverheadFeatures(c);
	case RENDERER_TIER_TOP_GL46:
		return AtLeast(c, 4, 6) && c.valid && LowOverheadFeatures(c) && c.glSpirv;
	default:
		return false;
	}
}

// Walks down from the top, so the first hit is the highest tier: a 4.6 context that has all the
// rest but lacks glSpirv ends at GL45. A valid context that supports none, such as a 3.2 core one
// without fixed function, gives the null tier.
rendererTier_t RendererTier_BestSupported(const renderBackendCaps_s &caps) {
	if (!caps.valid) {
		return RENDERER_TIER_NULL;
	}
	for (int tier = RENDERER_TIER_TOP_GL46; tier >= RENDERER_TIER_LEGACY_GL2_COMPAT; tier--) {
		if (RendererCaps_SupportsTier(caps, tier)) {
			return static_cast<rendererTier_t>(tier);
		}
	}
	return RENDERER_TIER_NULL;
}

// A supported forced tier wins even when the context could do more: gl33 on a 4.6 context stays at
// GL33. An unsupported one is dropped without an error and the best tier is taken, which may lie
// above the request, as when legacy is asked of a context without fixed function. The contract
// report shows this as degraded.
rendererTier_t RendererTier_Select(const renderBackendCaps_s &caps, int preference) {
	const rendererTier_t forced = RendererTierPreference_ToForcedTier(preference);
	if (forced != RENDERER_TIER_NULL && caps.valid && RendererCaps_SupportsTier(caps, forced)) {
		return forced;
	}
	return RendererTier_BestSupported(caps);
}

renderFeatureSet_s RendererFeatureSet_Build(const renderBackendCaps_s &caps, int tier) {
	renderFeatureSet_s set{};
	// RendererTierContract_Evaluate needs this flag for both legacy and rollback, so a set used
	// exactly as returned reports them false even when a bridge is available.
	set.legacyBridge = false;
	set.modern = tier > 1;
	set.gl41 = tier > 2;
	set.gpuDriven = tier > 3;
	set.lowOverhead = tier > 4;
	// From GL45 on these flags follow the capability record and not the tier number. Bindless may
	// be false here, as no tier requires it.
	if (tier >= 5) {
		set.persistentUploads = caps.bufferStorage;
		set.dsa = caps.directStateAccess;
		set.multiBind = caps.multiBind;
		set.bindless = caps.bindlessTexture;
	}
	set.shaderLibrary = tier > 1;
	// On from the legacy tier up, one tier earlier than the shader library.
	set.scenePackets = set.renderGraph = tier > 0;
	return set;
}

// Takes the tier as given and does not select it again. The readiness flags build on each other,
// baseline before gl41 and gpuDriven, then lowOverhead, then top, so they must be computed in this
// order.
void RendererTierContract_Evaluate(const renderBackendCaps_s &caps, const renderFeatureSet_s &fs, int preference,
                                   int tier, bool bridgeAvailable, rendererTierContractReport_s &r) {
	// Flags that the tier tests below skip stay false because of this, and missing starts as the
	// empty string that AppendItem needs.
	std::memset(&r, 0, sizeof(r));
	const int t = tier;
	r.requestedPreference = preference;
	r.forcedTier = RendererTierPreference_ToForcedTier(preference);
	r.selectedTier = t;
	static const char *const contracts[] = {"null",           "legacy-arb2-compat", "modern-gl33-cpu-baseline",
	                                        "modern-gl41-mrt-post", "gpu-driven-gl43", "low-overhead-gl45",
	                                        "top-gl46-experimental"};
	kaStr::Copynz(r.contract, (t >= 1 && t <= 6) ? contracts[t] : "null", sizeof(r.contract));

	// Legacy needs a context that really has fixed function, while rollback only asks for the
	// bridge, so rollback can hold where legacy does not.
	r.legacy = bridgeAvailable && fs.legacyBridge && caps.fixedFunction;
	r.rollback = bridgeAvailable && fs.legacyBridge;
	r.baseline = fs.modern && fs.shaderLibrary && fs.scenePackets && fs.renderGraph && caps.valid &&
	             RendererCaps_SupportsTier(caps, RENDERER_TIER_MODERN_GL33) && caps.vbo && caps.mapBufferRange;
	if (t >= 3) {
		r.gl41 = fs.gl41 && r.baseline && RendererCaps_SupportsTier(caps, RENDERER_TIER_MODERN_GL41);
	}
	if (t >= 4) {
		r.gpuDriven = fs.gpuDriven && r.baseline && caps.computeShader && caps.shaderStorageBuffer &&
		              caps.drawIndirect && caps.multiDrawIndirect && caps.textureView &&
		              RendererCaps_SupportsTier(caps, RENDERER_TIER_GPU_DRIVEN_GL43);
	}
	if (t >= 5) {
		r.lowOverhead = fs.lowOverhead && fs.persistentUploads && fs.dsa && fs.multiBind && r.gpuDriven &&
		                caps.bufferStorage && caps.directStateAccess && caps.multiBind && caps.sync &&
		                RendererCaps_SupportsTier(caps, RENDERER_TIER_LOW_OVERHEAD_GL45);
	}
	if (t == 6) {
		r.top = r.lowOverhead && caps.glSpirv && RendererCaps_SupportsTier(caps, RENDERER_TIER_TOP_GL46);
	}

	// The legacy tier draws through the bridge, so both its workloads hang on that alone. From
	// GL43 up the GPU workload needs gpuDriven; below it, the baseline is enough and noCompute is
	// set.
	if (t == 1) {
		r.cpuWorkload = r.gpuWorkload = r.legacy;
		r.noCompute = true;
	} else {
		r.cpuWorkload = r.baseline;
		r.gpuWorkload = (t >= 4) ? r.gpuDriven : r.baseline;
		r.noCompute = t < 4;
	}

	switch (t) {
	case 1: r.selectedReady = r.legacy && RendererCaps_SupportsTier(caps, RENDERER_TIER_LEGACY_GL2_COMPAT); break;
	case 2: r.selectedReady = r.baseline; break;
	// A feature set built for a higher tier also has gl41 set; the second test keeps it from
	// counting as ready for this one.
	case 3: r.selectedReady = r.gl41 && !fs.gpuDriven; break;
	case 4: r.selectedReady = r.gpuDriven; break;
	case 5: r.selectedReady = r.lowOverhead; break;
	case 6: r.selectedReady = r.top; break;
	default: r.selectedReady = false; break;
	}

	// Forcing gl46 and getting GL45 compares 6 with 5: the request is not ready and the result is
	// degraded, with failClosed telling whether the tier taken instead is ready. An automatic
	// preference has forced tier 0 and cannot be degraded.
	if (r.forcedTier != 0 && r.forcedTier != t) {
		r.requestedReady = false;
		r.degraded = true;
		r.failClosed = r.selectedReady;
	} else {
		r.requestedReady = r.selectedReady;
	}

	char *m = r.missing;
	const int ms = static_cast<int>(sizeof(r.missing));
	if (!caps.valid) {
		AppendItem(m, ms, "context");
	}
	if (r.degraded) {
		AppendItem(m, ms, "requested-tier");
	}
	if (t == 1 && !r.legacy) {
		AppendItem(m, ms, "arb2-bridge");
	}
	// Also runs for the higher tiers, since their flags all require the baseline.
	if (t >= 2 && !r.baseline) {
		const struct {
			bool present;
			const char *name;
		} items[] = {{fs.shaderLibrary, "shader-library"}, {fs.scenePackets, "scene-packets"},
		             {fs.renderGraph, "render-graph"},     {caps.vbo, "vbo"},
		             {caps.vao, "vao"},                    {caps.ubo, "ubo"},
		             {caps.mrt, "mrt"},                    {caps.mapBufferRange, "map-range"}};
		for (const auto &item : items) {
			if (!item.present) {
				AppendItem(m, ms, item.name);
			}
		}
	}
	if (t >= 4 && !r.gpuDriven) {
		if (!caps.computeShader) {
			AppendItem(m, ms, "compute");
		}
		if (!caps.shaderStorageBuffer) {
			AppendItem(m, ms, "ssbo");
		}
		// One name covers both kinds of indirect draw, so it appears once even if both are absent.
		if (!caps.drawIndirect || !caps.multiDrawIndirect) {
			AppendItem(m, ms, "indirect");
		}
		if (!caps.textureView) {
			AppendItem(m, ms, "texture-view");
		}
	}
	// Adds only what GL45 needs beyond GL43; a gap in the GPU-driven group has been listed by the
	// block before.
	if (t >= 5 && !r.lowOverhead) {
		if (!caps.bufferStorage) {
			AppendItem(m, ms, "buffer-storage");
		}
		if (!caps.directStateAccess) {
			AppendItem(m, ms, "dsa");
		}
		if (!caps.multiBind) {
			AppendItem(m, ms, "multi-bind");
		}
		if (!caps.sync) {
			AppendItem(m, ms, "sync");
		}
	}
	if (t == 6 && !r.top && !caps.glSpirv) {
		AppendItem(m, ms, "gl-spirv");
	}
	// Independent of the tier's readiness: a tier that is ready still lists this when there is no
	// bridge to go back to.
	if (!r.rollback) {
		AppendItem(m, ms, "rollback");
	}
	if (m[0] == '\0') {
		kaStr::Copynz(m, "none", ms);
	}
}

// Evaluates afresh on each call and prints one line, so it depends on nothing but its arguments
// and the global common.
void RendererTierContract_PrintGfxInfoFor(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet,
                                          int preference, int tier, bool bridgeAvailable) {
	rendererTierContractReport_s r;
	RendererTierContract_Evaluate(caps, featureSet, preference, tier, bridgeAvailable, r);
	common->Printf("Renderer tier contract: requested=%s selected=%s contract=%s selectedReady=%d requestedReady=%d "
	               "degraded=%d failClosed=%d rollback=%d legacy=%d baseline=%d gl41=%d gpuDriven=%d lowOverhead=%d "
	               "top=%d cpuWorkload=%d gpuWorkload=%d noCompute=%d missing=%s\n",
	               RendererTierPreference_CVarName(preference), RendererTier_Name(tier), r.contract, r.selectedReady,
	               r.requestedReady, r.degraded, r.failClosed, r.rollback, r.legacy, r.baseline, r.gl41, r.gpuDriven,
	               r.lowOverhead, r.top, r.cpuWorkload, r.gpuWorkload, r.noCompute, r.missing);
}

namespace {

// Fills an array that the caller owns, in the order in which requests are added.
struct ladderWriter_t {
	rendererContextRequest_s *requests;
	int capacity;
	int count;

	void Add(int major, int minor, rendererContextProfile_t profile, bool debug, bool explicitVersion,
	         const char *label) {
		// Once the array is full, further requests are dropped silently. As the most wanted ones
		// are added first, a small array loses the last resorts.
		if (count >= capacity) {
			return;
		}
		rendererContextRequest_s &r = requests[count++];
		std::memset(&r, 0, sizeof(r));
		r.majorVersion = major;
		r.minorVersion = minor;
		r.profile = profile;
		r.debug = debug;
		r.explicitVersion = explicitVersion;
		std::snprintf(r.label, sizeof(r.label), "%s%s", label, debug ? " debug" : "");
	}

	// Adds the rows from startRow down to 3.3; starting at row 2 gives 4.3, 4.1 and 3.3.
	void Range(int startRow, rendererContextProfile_t profile, bool debug) {
		for (int row = startRow; row < 5; row++) {
			const rendererContextLadderStep_s &step = rg_contextLadderSteps[row];
			Add(step.majorVersion, step.minorVersion, profile, debug, true,
			    profile == RENDERER_CONTEXT_PROFILE_CORE ? step.coreLabel : step.compatibilityLabel);
		}
	}

	void Fallback(bool debug) {
		// Version 0.0 with explicitVersion false marks a request that names no version.
		Add(0, 0, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, debug, false, "compatibility fallback");
	}
};

} // namespace

// Returns the number of requests written. The longest ladder has 11 entries in a pass, five rows
// for each of two profiles and the fallback, so 22 with debug; an array of that size loses
// nothing.
int RendererContextLadder_Build(rendererContextRequest_s *requests, int capacity, int preference, bool requestDebug,
                                bool compatibilityBridge) {
	if (requests == nullptr || capacity <= 0) {
		return 0;
	}
	ladderWriter_t writer{requests, capacity, 0};
	const bool forced = preference >= RENDERER_TIER_PREFERENCE_GL33 && preference <= RENDERER_TIER_PREFERENCE_GL46;
	const bool legacy = preference == RENDERER_TIER_PREFERENCE_LEGACY;
	// With the bridge wanted, an automatic preference asks for no core context at all, since the
	// bridge depends on fixed function.
	const bool bridgeOnly = preference == RENDERER_TIER_PREFERENCE_AUTO && compatibilityBridge;
	// gl46 starts at row 0, gl33 at row 4.
	const int startRow = forced ? RENDERER_TIER_PREFERENCE_GL46 - preference : 0;
	const int passes = requestDebug ? 2 : 1;
	// With debug requested, the whole ladder is listed with debug first and then again without, so
	// an older debug context comes before a newer plain one.
	for (int pass = 0; pass < passes; pass++) {
		const bool debug = requestDebug && pass == 0;
		if (legacy) {
			writer.Fallback(debug);
		} else if (forced) {
			// A forced gl43 gives three compatibility rows, the fallback and three core rows, 7 in
			// all. Core comes last here, while the automatic ladder without a bridge begins with
			// it.
			writer.Range(startRow, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, debug);
			writer.Fallback(debug);
			writer.Range(startRow, RENDERER_CONTEXT_PROFILE_CORE, debug);
		} else if (bridgeOnly) {
			writer.Range(0, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, debug);
			writer.Fallback(debug);
		} else {
			// Automatic without the bridge, and also any preference number outside 0 to 6.
			writer.Range(0, RENDERER_CONTEXT_PROFILE_CORE, debug);
			writer.Range(0, RENDERER_CONTEXT_PROFILE_COMPATIBILITY, debug);
			writer.Fallback(debug);
		}
	}
	return writer.count;
}
