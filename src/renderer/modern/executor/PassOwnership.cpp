/*
 * Settles for each frame whether the classic or the modern path draws a pass category, and tests
 * single submit commands for visibility. A reset puts the shared table back to classic, the modern
 * passes run and fill the stats, and the finalisation reads those stats, the graph and the shadow
 * plan to arm the hand-off or withhold it. The classic back end then asks whether it can skip a
 * phase and records the skips it makes. A fault reported after arming disarms the table and sets a
 * flag that outlives resets until it is cleared.
 */
#include "renderer/modern/executor/PassOwnership.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "lib/strings/Str.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/view/ViewRecords.h"

modernGLPassOwnershipTable_s rg_modernGLPassOwnership = {};
// Defined ahead of the live copy below, because that copy is initialised from it and objects in
// one source file are initialised in order.
const modernGLOwnershipSources_s modernGLOwnershipSourceDefaults = {
    R_RenderGraphResources_FindHandle,
    R_ModernShadowPlanner_Stats,
    R_ModernShadowPlanner_NumDescriptors,
    R_ModernShadowPlanner_DescriptorByIndex,
};
modernGLOwnershipSources_s rg_modernGLOwnershipSources = modernGLOwnershipSourceDefaults;
void (*rg_modernGLPassSkipObserver)(renderPassCategory_t category) = nullptr;
void (*rg_modernGLPassOwnershipResetObserver)(const char *reason) = nullptr;

namespace ownershipLocal {

// Set when an armed table was disarmed after the finalisation, by a fault it could not see.
bool compositionFailed = false;

// Takes a plain int so that a negative value is caught before it indexes the entries.
bool InRange(int category) { return category >= 0 && category < MODERN_GL_PASS_CATEGORIES; }

void CopyReason(char *dest, int size, const char *reason) { kaStr::Copynz(dest, reason != nullptr ? reason : "", size); }

// A graph resource the modern path drew into this frame and the composition can sample.
const renderGraphResourceHandle_s *Usable(const kaRenderGraph &graph, const char *name) {
	const renderGraphResourceHandle_s *h = rg_modernGLOwnershipSources.findHandle(name);
	if (h == nullptr || h->target != GL_TEXTURE_2D || h->texture == 0 || !h->hasTexture) {
		return nullptr;
	}
	// The index is checked before it reaches the graph. A texture that exists but has no write in
	// this graph is refused, since its content would not belong to the frame.
	if (h->graphResource < 0 || h->graphResource >= graph.NumResources() || !graph.Resource(h->graphResource).written) {
		return nullptr;
	}
	return h;
}

// The view must not be null; the caller tests that first.
bool OwnershipRootView(const viewDef_s *view) {
	return !view->subview && view->parentView == nullptr && view->subviewSource == nullptr && view->request.viewID >= 0;
}

// One flag per modern pass: it ran, produced its result and left no work to a fallback.
struct passResults_s {
	bool depth, gbuffer, deferred, forward;
};

// A complete forward pass also sets gbuffer, because it covers the materials by itself. With three
// G-buffer fallbacks and a clean forward pass, gbuffer is still true and the ambient category can
// be armed.
passResults_s PassResults(const modernGLExecutorStats_s &s) {
	passResults_s r;
	const auto &d = s.visibleDepth;
	r.depth = d.exec && d.res[0] && d.fallback[0] == 0 && d.fallback[1] == 0 && d.mismatch == 0;
	const auto &f = s.modernForwardPlus;
	r.forward = f.exec && f.res && f.fallback == 0 && f.effects == 0 && f.shadow.fallback == 0;
	r.gbuffer = (s.gbuffer.exec && s.gbuffer.res && s.gbuffer.fallback == 0) || r.forward;
	const auto &df = s.deferred;
	r.deferred = df.exec && df.res && df.fallback == 0 && df.unsupported == 0 && df.fog == 0 && df.special == 0 &&
	             df.overflow == 0;
	return r;
}

// Step 3 of the finalisation: whether the frame's shadows can be drawn by the modern path.
bool ShadowsReady(modernGLExecutorStats_s &s) {
	const modernShadowPlannerStats_s &planner = rg_modernGLOwnershipSources.plannerStats();
	auto &counts = s.modernVisible.shadowCounts;
	// Copied before the first return, so the stats show the planner's numbers whatever the verdict
	// is.
	counts.mapped = planner.mapped;
	counts.fallback = planner.fallback;
	counts.skipped = planner.skipped;
	counts.descriptors = planner.descriptors;
	// With shadows off or the planner disabled there is nothing to prove, so shadows do not hold
	// the hand-off back.
	if (!r_shadows.GetBool() || !planner.enabled) {
		return true;
	}
	if (!planner.valid) {
		return false;
	}
	int blocked = 0, consumable = 0, readyPoints = 0, projectedAtlas = 0;
	// Holds distinct lights, not descriptors: a light with several descriptors waiting for the
	// same cube is entered once.
	const viewLight_s *pending[MODERN_GL_PENDING_POINT_CUBES];
	int pendingCount = 0;
	bool pendingOverflow = false;
	const int n = rg_modernGLOwnershipSources.numDescriptors();
	for (int i = 0; i < n; i++) {
		const modernShadowLightDescriptor_s *d = rg_modernGLOwnershipSources.descriptor(i);
		if (d == nullptr) {
			continue;
		}
		// Each continue here moves on to the next descriptor, not just out of the switch. A
		// stencil fallback blocks the frame, mapped and reused maps are examined further, and the
		// remaining policies count for nothing.
		switch (d->policy) {
		case MODERN_SHADOW_POLICY_STENCIL_FALLBACK:
			blocked++;
			continue;
		case MODERN_SHADOW_POLICY_MAPPED:
		case MODERN_SHADOW_POLICY_CACHE_REUSE:
			break;
		default:
			continue;
		}
		if (!d->receiverSampling) {
			continue;
		}
		if (d->isPointLight || d->mapType == MODERN_SHADOW_MAP_POINT) {
			if (d->pointResourceIndex < 0) {
				blocked++;
				continue;
			}
			// A waiting cube still counts as consumable. Whether it blocks depends on how many
			// different lights wait, which is known only after the loop.
			consumable++;
			if (d->pointCubeValid) {
				readyPoints++;
				continue;
			}
			bool known = false;
			for (int k = 0; k < pendingCount; k++) {
				known = known || pending[k] == d->light;
			}
			if (!known) {
				if (pendingCount < MODERN_GL_PENDING_POINT_CUBES) {
					pending[pendingCount++] = d->light;
				} else {
					pendingOverflow = true;
				}
			}
		} else if (d->mapType == MODERN_SHADOW_MAP_PROJECTED && d->atlasSlotValid) {
			consumable++;
			projectedAtlas++;
		} else {
			// Reached by a sampled light that is not a point light and has no projected map with a
			// valid atlas slot, so there is nothing for the receivers to sample.
			blocked++;
		}
	}
	// The modern path keeps one pending point cube per frame; more lights waiting on theirs cannot be
	// drawn this frame.
	auto &own = s.modernLightingOwnership.shadow;
	// One waiting light costs nothing. Three waiting lights set pointConstraint to 3 and add 2 to
	// blocked, for the two that cannot have their cube this frame.
	if (pendingCount > 1 || pendingOverflow) {
		own.pointConstraint = pendingCount;
		blocked += pendingOverflow ? std::max(1, pendingCount - 1) : pendingCount - 1;
	}
	own.blocked = blocked;
	own.consumable = consumable;
	if (blocked > 0) {
		s.modernVisible.shadowFallback++;
		R_ModernGLExecutor_SetOwnershipBlocker(s, "light", -1, RPC_SHADOW_MAP, blocked, "shadowReceiverSampling",
		                                       "shadow-receivers-unrepresentable");
		return false;
	}
	// Consumable shadows need either the material contract or the bit of value 8 in the parity
	// cvar. With no consumable descriptor the question does not arise and the checks go on.
	const bool parity = s.modernLightingOwnership.materialContract || (r_rendererModernLightingParity.GetInteger() & 8) != 0;
	if (consumable > 0 && !parity) {
		s.modernVisible.shadowFallback++;
		own.unproven = consumable;
		R_ModernGLExecutor_SetOwnershipBlocker(s, "light", -1, RPC_SHADOW_MAP, consumable, "shadowReceiverSampling",
		                                       "shadow-parity-unproven");
		return false;
	}
	const auto &tex = s.shadowTextures;
	if (!tex.unitsReady || tex.contract == 0) {
		return false;
	}
	// The planner's own totals count as well as the descriptors seen above, so a texture can be
	// required even when no descriptor passed the filters. Slot 0 is tested for the projected
	// atlas and slot 1 for the point cubes.
	const bool needAtlas = projectedAtlas > 0 || planner.projected > 0;
	const bool needCube = readyPoints > 0 || pendingCount > 0 || planner.point > 0;
	if ((needAtlas && tex.atlas[0] == 0) || (needCube && tex.atlas[1] == 0)) {
		return false;
	}
	// These counters come from passes of the same frame, so the answer is meaningful only after
	// the depth and forward passes have run.
	return s.modernForwardPlus.shadow.fallback == 0 && s.visibleDepth.fallback[1] == 0 && s.visibleDepth.stencil == 0;
}

} // namespace ownershipLocal

using namespace ownershipLocal;

// For the three categories excluded here, R_ModernGLExecutor_SetPassOwnership leaves both
// skipArmed and legacyRuns false.
bool R_ModernGLExecutor_PassCategoryManaged(int category) {
	return InRange(category) && category != RPC_DEFERRED_RESOLVE && category != RPC_FORWARD_PLUS &&
	       category != RPC_PRESENT;
}

const char *R_ModernGLExecutor_PassOwnerStateName(int state) {
	// Indexed by the enum value, so the names must keep the order of modernGLPassOwnerState_t. A
	// new state needs a name here and a larger bound below.
	static const char *names[] = {"legacy", "modern", "mixed", "disabled", "blocked"};
	return state >= 0 && state < 5 ? names[state] : "unknown";
}

void R_ModernGLExecutor_ResetPassOwnershipTable(const char *reason) {
	modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
	// Clearing the whole table also clears ready and armed, so no phase can be skipped until the
	// next finalisation. The entries must stay plain data for this to be valid. compositionFailed
	// lives outside the table and is left as it is.
	std::memset(&t, 0, sizeof(t));
	CopyReason(t.reason, sizeof(t.reason), reason);
	rg_modernGLExecutorSkipLatched = false;
	for (int c = 0; c < MODERN_GL_PASS_CATEGORIES; c++) {
		modernGLPassOwnershipEntry_s &e = t.entries[c];
		e.category = c;
		e.state = MGPO_LEGACY;
		e.legacyRuns = R_ModernGLExecutor_PassCategoryManaged(c);
		CopyReason(e.reason, sizeof(e.reason), reason);
	}
	// Called last, so the observer sees the table already reset.
	if (rg_modernGLPassOwnershipResetObserver != nullptr) {
		rg_modernGLPassOwnershipResetObserver(reason);
	}
}

// The last call for a category wins: it replaces the state, the reason and the flags, but keeps
// the legacySkips count. The finalisation relies on this when it writes a classic default first
// and overrides it later.
void R_ModernGLExecutor_SetPassOwnership(renderPassCategory_t category, modernGLPassOwnerState_t state,
                                         bool modernExecuted, bool armSkip, const char *reason) {
	if (!InRange(category)) {
		return;
	}
	modernGLPassOwnershipEntry_s &e = rg_modernGLPassOwnership.entries[category];
	e.state = state;
	e.assigned = true;
	e.modernExecuted = modernExecuted;
	CopyReason(e.reason, sizeof(e.reason), reason);
	e.legacyRuns = e.skipArmed = e.duplicateHazard = e.droppedByModern = false;
	if (!R_ModernGLExecutor_PassCategoryManaged(category)) {
		return;
	}
	// Modern with armSkip lets the classic pass be left out. Modern without it, after the modern
	// pass has executed, means both draw, so legacyRuns and duplicateHazard are set. GUI is exempt
	// from droppedByModern because the finalisation arms it with modernExecuted false, on the
	// strength of draws ready for replay.
	if (state == MGPO_MODERN && armSkip) {
		e.skipArmed = true;
		e.droppedByModern = !modernExecuted && category != RPC_GUI;
	} else if (state != MGPO_DISABLED) {
		e.legacyRuns = true;
		e.duplicateHazard = modernExecuted && state == MGPO_MODERN;
	}
}

// The sidecar test comes before the blocked test, so a modern pass that was requested and did run
// is recorded as mixed. It becomes blocked only when it was requested and did not run. A category
// without a pass in the graph keeps its entry untouched.
void R_ModernGLExecutor_RecordLegacyOrBlockedPass(const kaRenderGraph &graph, modernGLExecutorStats_s &,
                                                  renderPassCategory_t category, bool blocked, bool sidecar,
                                                  const char *legacyReason, const char *blockedReason) {
	if (!graph.HasPass(category)) {
		return;
	}
	if (sidecar) {
		R_ModernGLExecutor_SetPassOwnership(category, MGPO_MIXED, true, false, legacyReason);
	} else if (blocked) {
		R_ModernGLExecutor_SetPassOwnership(category, MGPO_BLOCKED, false, false, blockedReason);
	} else {
		R_ModernGLExecutor_SetPassOwnership(category, MGPO_LEGACY, false, false, legacyReason);
	}
}

void R_ModernGLExecutor_FailClosedPassOwnership(modernGLExecutorStats_s &stats, const char *reason) {
	modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
	// Only a table that was armed sets the lasting flag, because only then could classic phases
	// have been left out. A call on an unarmed table, or a second call, just updates the reason
	// and the counts.
	if (t.armed) {
		t.failClosed++;
		compositionFailed = true;
	}
	t.armed = false;
	CopyReason(t.reason, sizeof(t.reason), reason);
	for (modernGLPassOwnershipEntry_s &e : t.entries) {
		// Only entries that let the classic pass be skipped are turned back. Entries that never
		// armed a skip keep their state.
		if (!e.assigned || !e.skipArmed) {
			continue;
		}
		e.state = MGPO_BLOCKED;
		e.skipArmed = false;
		e.legacyRuns = R_ModernGLExecutor_PassCategoryManaged(e.category);
		e.duplicateHazard = e.droppedByModern = false;
		CopyReason(e.reason, sizeof(e.reason), t.reason);
	}
	// Set before the recount, which carries this flag over instead of working it out.
	stats.modernPassOwnership.ready = false;
	R_ModernGLExecutor_UpdatePassOwnershipCounts(stats);
}

bool R_ModernGLExecutor_CompositionFailed() { return compositionFailed; }

void R_ModernGLExecutor_ClearCompositionFailure() { compositionFailed = false; }

// Rebuilds the counters from the table, so repeated calls do not add up. Only ready is saved
// across the clearing, since the entries alone cannot give it. Unassigned entries are left out.
void R_ModernGLExecutor_UpdatePassOwnershipCounts(modernGLExecutorStats_s &stats) {
	auto &o = stats.modernPassOwnership;
	const bool ready = o.ready;
	o = {};
	o.ready = ready;
	int table = 0;
	for (const modernGLPassOwnershipEntry_s &e : rg_modernGLPassOwnership.entries) {
		if (!e.assigned) {
			continue;
		}
		table++;
		switch (e.state) {
		case MGPO_LEGACY:
			o.legacy++;
			break;
		case MGPO_MODERN:
			o.modern++;
			break;
		case MGPO_MIXED:
			o.mixed++;
			break;
		case MGPO_DISABLED:
			o.disabled++;
			break;
		case MGPO_BLOCKED:
			o.blocked++;
			break;
		}
		o.skipArmed += e.skipArmed ? 1 : 0;
		o.skipIssued += e.legacySkips;
		o.duplicateHazards += e.duplicateHazard ? 1 : 0;
		o.droppedByModern += e.droppedByModern ? 1 : 0;
		// Slot 0 counts shadow categories drawn by the modern path and slot 1 those left to the
		// classic one, with mixed and blocked included. A disabled category is in neither.
		const bool shadow = e.category == RPC_STENCIL_SHADOW || e.category == RPC_SHADOW_MAP;
		if (shadow && e.state == MGPO_MODERN) {
			o.shadow[0]++;
		} else if (shadow && (e.state == MGPO_LEGACY || e.state == MGPO_MIXED || e.state == MGPO_BLOCKED)) {
			o.shadow[1]++;
		}
		o.guiModern += e.category == RPC_GUI && e.state == MGPO_MODERN ? 1 : 0;
		const bool post = e.category == RPC_SSAO || e.category == RPC_MOTION_BLUR || e.category == RPC_BLOOM ||
		                  e.category == RPC_AUTHORED_POST;
		o.postLegacy += post && e.state == MGPO_LEGACY ? 1 : 0;
	}
	o.table = table;
	o.failClosed = rg_modernGLPassOwnership.failClosed;
	stats.modernVisible.droppedByModern = o.droppedByModern != 0;
}

void R_ModernGLExecutor_FormatString(char *dest, int size, const char *fmt, ...) {
	if (dest == nullptr || size <= 0) {
		return;
	}
	va_list args;
	va_start(args, fmt);
	kaStr::vsnPrintf(dest, size, fmt, args);
	va_end(args);
	// Sets the terminator here too, so the result ends within size even when the text was cut.
	dest[size - 1] = '\0';
}

void R_ModernGLExecutor_SetOwnershipBlocker(modernGLExecutorStats_s &stats, const char *kind, int view, int category,
                                            int index, const char *resource, const char *reason) {
	// An empty string means no blocker yet, so the order of calls decides which one is kept. In
	// the finalisation the shadow check runs first, so its blocker wins over the one for a failed
	// composition.
	if (stats.blocker[0] != '\0') {
		return;
	}
	R_ModernGLExecutor_FormatString(stats.blocker, sizeof(stats.blocker), "view=%d pass=%s %s=%d resource=%s reason=%s",
	                                view, RenderPassCategory_Name(category), kind != nullptr ? kind : "draw", index,
	                                resource != nullptr && resource[0] != '\0' ? resource : "unknown",
	                                reason != nullptr && reason[0] != '\0' ? reason : "unknown");
}

// Works in a fixed order: find the colour sources, judge the shadows, decide the hand-off, give
// every graph category its default, then override the defaults by the decision. It must follow the
// modern passes, because the decision is built on their executed flags and fallback counts.
void R_ModernGLExecutor_FinalizePassOwnership(const kaRenderGraph &graph, modernGLExecutorStats_s &s) {
	modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
	auto &mv = s.modernVisible;
	t.ready = true;

	// Colour sources of the visible frame.
	const renderGraphResourceHandle_s *deferredLight =
	    s.deferred.exec ? Usable(graph, "deferredLight") : nullptr;
	const renderGraphResourceHandle_s *sceneColor =
	    s.modernForwardPlus.exec && s.modernForwardPlus.fallback == 0 && s.modernForwardPlus.resource == 0
	        ? Usable(graph, "sceneColor")
	        : nullptr;
	const renderGraphResourceHandle_s *hybrid = Usable(graph, "hybridSceneColor");
	const renderGraphResourceHandle_s *backBuffer = rg_modernGLOwnershipSources.findHandle("backBuffer");
	// Either colour source is enough here. The singleSource flag below is true only when exactly
	// one of them exists.
	mv.source = deferredLight != nullptr || sceneColor != nullptr;
	mv.hybrid = hybrid != nullptr;
	mv.backBuffer = backBuffer != nullptr && backBuffer->ready;
	mv.hdr = hybrid != nullptr && hybrid->internalFormat == GL_RGBA16F;
	s.pipeline.singleSource = (deferredLight != nullptr) != (sceneColor != nullptr);
	mv.res = mv.hybrid && mv.backBuffer && mv.source;

	const bool shadows = ShadowsReady(s);
	mv.shadowOwner = mv.shadow = shadows;

	// Hand-off readiness.
	bool armed = false;
	const char *reason = "modern-visible-fail-closed";
	// A view set for one of these steps while its executed flag is still false means planned work
	// did not happen. The hand-off is then withheld without looking at the other conditions.
	const bool fogUnexecuted = rg_modernGLLinearFogBlendView != nullptr && !rg_modernGLLinearFogBlendExecuted;
	const bool classicUnexecuted = rg_modernClassicView != nullptr && !rg_modernClassicExecuted;
	if (compositionFailed) {
		// The frame that failed had already lost the phases it gave up; a fault the checks below
		// cannot see would lose every frame after it too.
		reason = "modern-visible-composition-failed";
		R_ModernGLExecutor_SetOwnershipBlocker(s, "draw", -1, RPC_PRESENT, 0, "hybridSceneColor", reason);
	} else if (!fogUnexecuted && !classicUnexecuted) {
		const renderGraphResourceHandle_s *source = deferredLight != nullptr ? deferredLight : sceneColor;
		// One gate for the whole frame: a single geometry fallback is enough to leave all the
		// categories with the classic path. When both colour sources exist, the deferred one is
		// the one tested.
		armed = mv.req && s.canReplace && s.requested && s.available && s.initialized && mv.program && !mv.blocked &&
		        mv.lighting && mv.lightGrid && shadows && mv.materialFallback == 0 && mv.geometryFallback == 0 &&
		        mv.res && source != nullptr && source->texture != 0 && hybrid != nullptr && hybrid->texture != 0;
		if (armed) {
			reason = "modern-visible-handoff-ready";
		}
	}
	t.armed = armed;
	s.modernPassOwnership.ready = armed;
	CopyReason(t.reason, sizeof(t.reason), reason);

	// Every category the graph has starts with the classic path. A category with an enabled pass
	// beside a disabled one is drawn, so the disabled pass does not take its classic flag away.
	for (int i = 0; i < graph.NumPasses(); i++) {
		const renderGraphPass_s &pass = graph.Pass(i);
		if (pass.category < uint32_t(MODERN_GL_PASS_CATEGORIES)) {
			const auto c = renderPassCategory_t(pass.category);
			if (pass.enabled) {
				R_ModernGLExecutor_SetPassOwnership(c, MGPO_LEGACY, false, false, "legacy-default");
			} else if (!graph.HasPass(c)) {
				R_ModernGLExecutor_SetPassOwnership(c, MGPO_DISABLED, false, false, "graph-disabled");
			}
		}
	}

	const passResults_s done = PassResults(s);
	if (armed) {
		// arm lets the classic pass be skipped, while own below only records that the modern pass
		// ran. Both ignore a category with no pass in the graph.
		const auto arm = [&](renderPassCategory_t c, const char *why) {
			if (graph.HasPass(c)) {
				R_ModernGLExecutor_SetPassOwnership(c, MGPO_MODERN, true, true, why);
			}
		};
		const auto own = [&](renderPassCategory_t c, const char *why) {
			if (graph.HasPass(c)) {
				R_ModernGLExecutor_SetPassOwnership(c, MGPO_MODERN, true, false, why);
			}
		};
		if (done.depth) {
			arm(RPC_DEPTH, "modern-depth-complete");
		}
		if (mv.shadowOwner && shadows && !mv.blocked) {
			arm(RPC_SHADOW_MAP, "modern-shadow-map-complete");
			// The stencil shadows are given up only when the graph has a shadow map pass to take
			// their place.
			if (graph.HasPass(RPC_SHADOW_MAP)) {
				arm(RPC_STENCIL_SHADOW, "modern-shadow-map-replaces-stencil");
			}
		}
		if (done.gbuffer) {
			arm(RPC_AMBIENT, done.forward ? "modern-forward-material-complete" : "modern-gbuffer-complete");
		}
		if (done.deferred) {
			own(RPC_DEFERRED_RESOLVE, "modern-deferred-complete");
		}
		if (done.forward) {
			own(RPC_FORWARD_PLUS, "modern-forward-plus-complete");
		}
		// Classic lighting and fog are dropped only if the forward pass is complete, is present in
		// the graph and had its lighting.
		if (done.forward && graph.HasPass(RPC_FORWARD_PLUS) && mv.lighting) {
			arm(RPC_ARB2_INTERACTION, "modern-lighting-complete");
			arm(RPC_FOG_BLEND, rg_modernGLLinearFogBlendExecuted ? "modern-linear-authored-fog-complete"
			                                                     : "modern-forward-fog-complete");
		}
		if (rg_modernGLBakedGridView != nullptr && mv.lightGrid && done.forward) {
			arm(RPC_LIGHT_GRID, "modern-light-grid-consumed");
		}
		const auto &gui = s.modernCompatibility.gui;
		// Recorded as not executed but armed: the replay is ready and has at least one draw. With
		// no draws the classic GUI pass stays.
		if (gui.ready && gui.draws > 0 && graph.HasPass(RPC_GUI)) {
			R_ModernGLExecutor_SetPassOwnership(RPC_GUI, MGPO_MODERN, false, true, "modern-gui-replay-ready");
		}
		if (graph.HasPass(RPC_PRESENT)) {
			R_ModernGLExecutor_SetPassOwnership(RPC_PRESENT, MGPO_MODERN, false, false, "modern-visible-composite-ready");
		}
	} else {
		// Counted only when the modern path was asked for and was able to replace the classic one,
		// so a plain classic frame is not a failure.
		if (mv.req && s.canReplace) {
			t.failClosed++;
		}
		const bool lightingRequested = s.modernForwardPlus.req || s.deferred.req;
		// The blocked column holds the request flag. Depth requested and executed becomes mixed,
		// requested but not executed becomes blocked, and neither leaves it classic. Categories
		// without a row keep the default set by the loop above.
		const struct {
			renderPassCategory_t category;
			bool blocked, sidecar;
			const char *legacy, *blockedReason;
		} rows[] = {
		    {RPC_DEPTH, s.visibleDepth.req, s.visibleDepth.exec, "legacy-depth-or-sidecar", "modern-depth-blocked"},
		    {RPC_SHADOW_MAP, s.visibleDepth.req, false, "legacy-shadow-atlas-producer", "modern-shadow-blocked"},
		    {RPC_AMBIENT, s.gbuffer.req, s.gbuffer.exec, "legacy-ambient-or-sidecar", "modern-gbuffer-blocked"},
		    {RPC_DEFERRED_RESOLVE, s.deferred.req, s.deferred.exec, "modern-deferred-sidecar", "modern-deferred-blocked"},
		    {RPC_FORWARD_PLUS, s.modernForwardPlus.req, s.modernForwardPlus.exec, "modern-forward-sidecar",
		     "modern-forward-blocked"},
		    {RPC_ARB2_INTERACTION, lightingRequested, false, "legacy-lighting", "modern-lighting-blocked"},
		    {RPC_LIGHT_GRID, lightingRequested, false, "legacy-light-grid", "modern-light-grid-blocked"},
		    {RPC_FOG_BLEND, s.modernForwardPlus.req, s.modernForwardPlus.fog > 0, "legacy-fog-or-sidecar",
		     "modern-fog-blocked"},
		};
		for (const auto &row : rows) {
			R_ModernGLExecutor_RecordLegacyOrBlockedPass(graph, s, row.category, row.blocked, row.sidecar, row.legacy,
			                                             row.blockedReason);
		}
	}
	R_ModernGLExecutor_UpdatePassOwnershipCounts(s);
}

// The table's flags are read at every call, so a disarm in the middle of a frame stops further
// skips at once.
bool R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t category) {
	if (!InRange(category)) {
		return false;
	}
	const modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
	const modernGLPassOwnershipEntry_s &e = t.entries[category];
	return t.ready && t.armed && e.assigned && e.skipArmed && !e.duplicateHazard;
}

bool R_ModernGLExecutor_LegacyPassCanSkipForView(renderPassCategory_t category, const viewDef_s *view) {
	bool allowed;
	// A view without entities can skip nothing but GUI. A null view is treated as a world view and
	// also passes the root view test at the end.
	if (view == nullptr || view->entities != nullptr) {
		if (category == RPC_AMBIENT && r_rendererSharedWorldAmbient.GetBool()) {
			return false;
		}
		if ((category == RPC_STENCIL_SHADOW || category == RPC_SHADOW_MAP || category == RPC_ARB2_INTERACTION) &&
		    r_rendererSharedWorldInteraction.GetBool()) {
			return false;
		}
		// With the shared fog cvar on, the classic fog is skipped only for the very view whose
		// linear fog was executed.
		if (category == RPC_FOG_BLEND && r_rendererSharedWorldFogBlend.GetBool() &&
		    (view == nullptr || view != rg_modernGLLinearFogBlendView || !rg_modernGLLinearFogBlendExecuted)) {
			return false;
		}
		allowed = R_ModernGLExecutor_LegacyPassCanSkip(category);
	} else {
		allowed = category == RPC_GUI && R_ModernGLExecutor_LegacyPassCanSkip(category);
	}
	// Mirrors, portal skies and remote cameras keep every phase: the modern path draws only the root view.
	return allowed && (view == nullptr || OwnershipRootView(view));
}

void R_ModernGLExecutor_RecordLegacyPassSkipped(renderPassCategory_t category) {
	if (!InRange(category)) {
		return;
	}
	modernGLPassOwnershipEntry_s &e = rg_modernGLPassOwnership.entries[category];
	// A skip is counted only for an armed entry, so a stray call changes no number. The recount
	// goes to the global stats.
	if (!e.assigned || !e.skipArmed) {
		return;
	}
	e.legacySkips++;
	R_ModernGLExecutor_UpdatePassOwnershipCounts(rg_modernGLExecutorStats);
	if (rg_modernGLPassSkipObserver != nullptr) {
		rg_modernGLPassSkipObserver(category);
	}
}

// The command's own scissor comes first, then the view's clip rectangle. Edges are inclusive, so a
// right edge below the left one means empty, and equal edges mean one pixel.
bool R_ModernGLExecutor_CommandBaseScissor(const modernGLSubmitCommand_s &c, int out[4]) {
	const viewDef_s *view = c.view;
	int r[4];
	if (c.scissor[2] >= c.scissor[0] && c.scissor[3] >= c.scissor[1]) {
		std::copy(c.scissor, c.scissor + 4, r);
	} else if (view != nullptr && !view->clipRect.IsEmpty()) {
		r[0] = view->clipRect.left;
		r[1] = view->clipRect.bottom;
		r[2] = view->clipRect.right;
		r[3] = view->clipRect.top;
	} else {
		return false;
	}
	int width = 0, height = 0;
	if (view != nullptr) {
		// Both edges belong to the viewport, so 0 to 1919 is 1920 wide. An empty viewport falls
		// back to the requested size, and that to the window size.
		width = view->viewportRect.right - view->viewportRect.left + 1;
		height = view->viewportRect.top - view->viewportRect.bottom + 1;
		if (width <= 0 || height <= 0) {
			width = view->request.width;
			height = view->request.height;
		}
	}
	if (width <= 0 || height <= 0) {
		width = glConfig.windowWidth;
		height = glConfig.windowHeight;
	}
	width = std::max(width, 1);
	height = std::max(height, 1);
	// Tested before clamping, which would turn an outside rectangle into a visible strip. At width
	// 1920, edges 2000 to 2100 would both clamp to 1919 and pass as one column.
	if (r[0] >= width || r[1] >= height || r[2] < 0 || r[3] < 0) {
		return false;
	}
	out[0] = std::clamp(r[0], 0, width - 1);
	out[1] = std::clamp(r[1], 0, height - 1);
	out[2] = std::clamp(r[2], 0, width - 1);
	out[3] = std::clamp(r[3], 0, height - 1);
	return out[2] >= out[0] && out[3] >= out[1];
}

bool R_ModernGLExecutor_CommandEffectiveScissor(const modernGLSubmitCommand_s &c, int out[4], bool *clipped) {
	if (clipped != nullptr) {
		*clipped = false;
	}
	if (!R_ModernGLExecutor_CommandBaseScissor(c, out)) {
		return false;
	}
	// A shadow-map or stencil-shadow draw fills the light's whole map, whatever the light covers on screen.
	if (!c.hasLightScissor || c.passCategory == RPC_STENCIL_SHADOW || c.passCategory == RPC_SHADOW_MAP) {
		return true;
	}
	// Kept apart from out so that the comparison below still sees the base rectangle. A base of 0
	// to 1919 and a light of 100 to 300 give 100 to 300 and set clipped. If the two do not
	// overlap, the edges cross and the result is false.
	const int r[4] = {std::max(out[0], c.lightScissor[0]), std::max(out[1], c.lightScissor[1]),
	                  std::min(out[2], c.lightScissor[2]), std::min(out[3], c.lightScissor[3])};
	if (clipped != nullptr) {
		*clipped = r[0] != out[0] || r[1] != out[1] || r[2] != out[2] || r[3] != out[3];
	}
	std::copy(r, r + 4, out);
	return out[2] >= out[0] && out[3] >= out[1];
}

// Slot 1 of the path's counters is for rejects, slot 0 for tested commands. A rejected command
// with 36 indexes adds 1 draw and 12 triangles to the savings, and a shadow pass adds them to its
// own totals too.
void R_ModernGLExecutor_CountVisibilityReject(modernGLExecutorStats_s *stats, const modernGLSubmitCommand_s &c,
                                              bool gpuPath, modernGLVisibilityRejectReason_t reason) {
	if (stats == nullptr) {
		return;
	}
	auto &v = stats->modernVisibility;
	(gpuPath ? v.gpu : v.cpu)[1]++;
	switch (reason) {
	case MGVR_SCISSOR:
		v.scissor++;
		break;
	case MGVR_FRUSTUM:
		v.frustum++;
		break;
	case MGVR_SCREEN:
		v.screen[0]++;
		break;
	}
	const int tris = c.numIndexes > 0 ? c.numIndexes / 3 : 0;
	v.saved[0]++;
	v.saved[1] += tris;
	if (c.shadowPass) {
		v.shadowCasters[1]++;
		v.shadowSaved[0]++;
		v.shadowSaved[1] += tris;
	}
}

bool R_ModernGLExecutor_CommandVisibleForModernPath(const modernGLSubmitCommand_s &c, modernGLExecutorStats_s *stats,
                                                    bool gpuPath) {
	// Commands with no view or no geometry are refused without being counted, and even when the
	// occlusion cvar is off.
	if (c.view == nullptr || c.numVerts <= 0 || c.numIndexes <= 0) {
		return false;
	}
	if (!r_rendererOcclusion.GetBool()) {
		return true;
	}
	if (stats != nullptr) {
		auto &v = stats->modernVisibility;
		(gpuPath ? v.gpu : v.cpu)[0]++;
		v.shadowCasters[0] += c.shadowPass ? 1 : 0;
		v.screen[2] += c.crossesNearPlane ? 1 : 0;
		v.screen[3] += c.complexDraw ? 1 : 0;
		v.hiz.candidates += c.gpuCullable ? 1 : 0;
	}
	int rect[4];
	// Tested by itself first so the reasons stay apart: once this has passed, the effective
	// scissor below can fail only because the light's rectangle misses it, which is counted as a
	// screen reject.
	if (!R_ModernGLExecutor_CommandBaseScissor(c, rect)) {
		R_ModernGLExecutor_CountVisibilityReject(stats, c, gpuPath, MGVR_SCISSOR);
		return false;
	}
	if (c.boundsCandidate) {
		// Without computed bounds the frustum flag says nothing, so the command is counted as a
		// fallback and stays visible unless the scissor refuses it.
		if (!c.boundsComputed) {
			if (stats != nullptr) {
				stats->modernVisibility.fallback++;
			}
		} else if (c.frustumCulled) {
			R_ModernGLExecutor_CountVisibilityReject(stats, c, gpuPath, MGVR_FRUSTUM);
			return false;
		}
	}
	bool clipped = false;
	if (!R_ModernGLExecutor_CommandEffectiveScissor(c, rect, &clipped)) {
		R_ModernGLExecutor_CountVisibilityReject(stats, c, gpuPath, MGVR_SCREEN);
		return false;
	}
	if (clipped && stats != nullptr) {
		stats->modernVisibility.screen[1]++;
	}
	return true;
}

// Goes through the normal setter, so a category without a classic pass is marked modern but not
// skip-armed. A mask of 5 sets categories 0 and 2, and entries outside the mask stay as they were.
void R_ModernGLExecutor_ArmPassOwnershipForTest(uint32_t categoryMask) {
	modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
	t.ready = t.armed = true;
	for (int c = 0; c < MODERN_GL_PASS_CATEGORIES; c++) {
		if ((categoryMask >> c & 1u) != 0) {
			R_ModernGLExecutor_SetPassOwnership(renderPassCategory_t(c), MGPO_MODERN, true, true, "test-armed");
		}
	}
}
