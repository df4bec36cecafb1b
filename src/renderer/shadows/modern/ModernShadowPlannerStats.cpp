/*
 * Folds the planned light descriptors into one counter record, names the outcome with a status
 * string, and turns the record into metrics and text. R_ModernShadowPlanner_FinishFrame drives the
 * sequence: summarize first, then record metrics, then print if asked, because the later steps
 * read what the summary counted. Most counters are added onto what the record already holds, so it
 * has to arrive with them cleared. The graphics report prints at any time from the planner's
 * stored descriptors and stats instead. Both long lines share one middle section, and an overlong
 * line is cut at the buffer's end rather than written past it.
 */
#include "renderer/shadows/modern/ModernShadowPlanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "platform/Sys.h"
#include "renderer/shadows/planning/ShadowMapLightPlanning.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/metrics/RendererMetrics.h"
#include "renderer/world/view/ViewRecords.h"

/*
	The frame's summary of the plan, its status, what goes to the renderer metrics and the lines the
	graphics report and the per-frame report print.
*/

namespace {

// Size of the stack buffers for the plan line and the report line. Text beyond it is dropped, so a
// larger format may need a larger value here.
const int PLAN_LINE_SIZE = 3072;

// The part both lines share, from the caster counts to the cvars.
int FormatCommon(const modernShadowPlannerStats_s &s, char *out, int size) {
	// The arguments are matched to the format by position alone, so a new field has to go into the
	// same place in both lists. reasonCount is printed in the order of the throttle bits: elements
	// 0 to 2 are the class limits, 3 to 5 the global ones. The pair after visibility= is all
	// casters, then the skipped ones.
	return std::snprintf(
	    out, size_t(size),
	    "casters(local=%d global=%d translucent=%d visibility=%d/%d saved=%d receiverCull=%d noQueryStall=%d "
	    "lod(tests=%d rejected=%d alpha=%d translucent=%d lights=%d budget=%d unmapped=%d)) "
	    "receivers(local=%d global=%d translucent=%d guarded=%d sampling=%d blocked=%d cutout=%d) "
	    "budget(lights=%d class=%d/%d/%d atlasTiles=%d/%d classTiles=%d/%d/%d quotas=%d/%d/%d pixels=%d size=%d "
	    "update=%d used=%d throttled=%d classThrottle=%d/%d/%d reasonMask=0x%02x reasons(class=%d/%d/%d "
	    "global=%d/%d/%d) miss(fallback=%d stencil=%d cache=%d skipped=%d)) "
	    "fairness(tracked=%d aged=%d boosted=%d mapped=%d maxAge=%d maxBoost=%d) "
	    "throttleHistory(tracked=%d repeated=%d recovered=%d maxStreak=%d maxTotal=%d maxLight=%d lastMiss=%d "
	    "lastReason=0x%02x lastClass=%d) "
	    "cvars(shadows=%d shadowMap=%d csm=%d projectedCSM=%d translucent=%d/%d debug=%d report=%d)",
	    s.castersLocal, s.castersGlobal, s.castersTranslucent, s.visibilityCasters, s.skippedCasters, s.savedCasters,
	    s.receiverCulled, int(s.noQueryStall), s.lodTests, s.lodRejected, s.lodAlpha, s.lodTranslucent, s.lodLights,
	    s.lodBudget, s.lodUnmapped, s.receiversLocal, s.receiversGlobal, s.receiversTranslucent, s.guarded,
	    int(s.receiverSampling), s.blocked, s.cutout, s.lightBudget, s.classLightQuota[0], s.classLightQuota[1],
	    s.classLightQuota[2], s.atlasTilesUsed, s.atlasTilesTotal, s.classTiles[0], s.classTiles[1], s.classTiles[2],
	    s.classTileQuota[0], s.classTileQuota[1], s.classTileQuota[2], s.pixelBudget, s.shadowSize, s.updateBudget,
	    s.usedPixels, s.throttled, s.classThrottled[0], s.classThrottled[1], s.classThrottled[2], s.reasonMask,
	    s.reasonCount[0], s.reasonCount[1], s.reasonCount[2], s.reasonCount[3], s.reasonCount[4], s.reasonCount[5],
	    s.missFallback, s.missStencil, s.missCache, s.missSkipped, s.fairnessTracked, s.fairnessAged,
	    s.fairnessBoosted, s.fairnessMapped, s.fairnessMaxAge, s.fairnessMaxBoost, s.throttleTracked,
	    s.throttleRepeated, s.throttleRecovered, s.throttleMaxStreak, s.throttleMaxTotal, s.throttleMaxLight,
	    s.throttleLastMissLight, s.throttleLastMissReasonMask, s.throttleLastMissClass, int(s.shadowsCvar),
	    int(s.shadowMapCvar), int(s.csmCvar), int(s.projectedCsmCvar), int(s.translucentRequested),
	    int(s.translucentSupported), int(s.debugOverlay), int(s.report));
}

// The front end's counters are unsigned and unbounded: sums over a frame stop at the largest int.
void Add(int32_t &sum, int64_t value) {
	// The sum is formed in 64 bits and clamped before it is narrowed, so adding two 32-bit values
	// can't wrap: 2147483640 plus 100 gives 2147483647.
	sum = int32_t(std::clamp<int64_t>(int64_t(sum) + value, INT32_MIN, INT32_MAX));
}

// snprintf's count is what it wanted to write: the end of what it did write.
int Written(int n, int size) {
	// The result is at most size - 1, the place of the terminator, so a caller that appends there
	// overwrites the terminator and still has at least one byte left. With size 10 and a text of
	// 200 characters it returns 9. An encoding error counts as nothing written.
	return n < 0 ? 0 : std::min(n, size - 1);
}

} // namespace

// A null status becomes an empty string, and a text longer than 95 characters is cut to fit the
// record.
void R_ModernShadowPlanner_SetStatus(modernShadowPlannerStats_s &stats, const char *status) {
	std::snprintf(stats.status, sizeof(stats.status), "%s", status != nullptr ? status : "");
}

// Walks the list once and then derives the status. Apart from atlasTilesUsed, the counters go on
// from their present values, so a second call on the same record would count each light twice. The
// budget, throttle and fairness fields are left as the caller set them.
void R_ModernShadowPlanner_Summarize(modernShadowPlannerStats_s &s, const modernShadowLightDescriptor_s *list,
                                     int count) {
	s.atlasTilesUsed = 0;
	// A cascade count of 1 is no split at all, so it counts as cascades being off.
	const bool csmOn = r_shadowMapCSM.GetInteger() != 0 && r_shadowMapCascadeCount.GetInteger() > 1;
	for (int i = 0; i < count; i++) {
		const modernShadowLightDescriptor_s &d = list[i];
		const int c = d.localCasters + d.globalCasters + d.translucentCasters;
		Add(s.visibilityCasters, c);
		// The two branches exclude each other, so a light that was skipped for want of receivers
		// adds its casters to the skipped and saved sums only once.
		if (d.fallbackReason == MODERN_SHADOW_REASON_NO_RECEIVERS) {
			s.receiverCulled++;
			if (c > 0) {
				Add(s.skippedCasters, c);
				Add(s.savedCasters, c);
			}
		} else if (d.policy == MODERN_SHADOW_POLICY_SKIPPED && c > 0) {
			Add(s.skippedCasters, c);
			Add(s.savedCasters, c);
		}

		s.descriptors++;
		Add(s.castersLocal, d.localCasters);
		Add(s.castersGlobal, d.globalCasters);
		Add(s.castersTranslucent, d.translucentCasters);
		Add(s.receiversLocal, d.localReceivers);
		Add(s.receiversGlobal, d.globalReceivers);
		Add(s.receiversTranslucent, d.translucentReceivers);
		Add(s.lodTests, d.lodTests);
		Add(s.lodRejected, d.lodRejected);
		Add(s.lodAlpha, d.lodAlpha);
		Add(s.lodTranslucent, d.lodTranslucent);
		// Served means the light has a map to sample, be it fresh or reused; stencil fallback
		// doesn't count.
		const bool served = d.policy == MODERN_SHADOW_POLICY_MAPPED || d.policy == MODERN_SHADOW_POLICY_CACHE_REUSE;
		// These count lights, not rejected casters. One light can enter all three: if it had
		// rejections and lost to the budget, it raises lodLights and lodBudget, and lodUnmapped
		// too since it wasn't served.
		if (d.lodRejected > 0) {
			s.lodLights++;
			if (d.fallbackReason == MODERN_SHADOW_REASON_BUDGET) {
				s.lodBudget++;
			}
			if (!served) {
				s.lodUnmapped++;
			}
		}

		if (d.invariantMask != 0) {
			s.invariantFailures++;
			s.invariantMaskUnion |= d.invariantMask;
		}
		if (d.hashedAlpha && d.hasCasters) {
			s.cutout++;
		}
		if (d.receiverGuard && d.receiverTotal > 0) {
			s.guarded++;
		}

		if (d.arb2CacheAware) {
			s.arb2Aware++;
			for (int k = 0; k < MODERN_SHADOW_ARB2_COUNTS; k++) {
				Add(s.arb2Passes[k], d.arb2PassCounts[k]);
			}
			// The pass totals above add up passes, while these add at most one per light. A light
			// with 6 cacheable passes adds 6 to arb2Passes but 1 to arb2Cacheable.
			Add(s.arb2Cacheable, d.arb2PassCounts[MODERN_SHADOW_ARB2_CACHEABLE] > 0 ? 1 : 0);
			Add(s.arb2Reuse, d.arb2CacheReuse ? 1 : 0);
			Add(s.arb2Full, d.arb2CacheFull ? 1 : 0);
			Add(s.arb2AtlasSlot, d.atlasSlotValid ? 1 : 0);
			Add(s.arb2FreshLights, d.arb2PassCounts[MODERN_SHADOW_ARB2_FRESH] > 0 ? 1 : 0);
			Add(s.arb2BudgetFallbackLights, d.arb2PassCounts[MODERN_SHADOW_ARB2_BUDGET_FALLBACK] > 0 ? 1 : 0);
		}
		// Counted outside the block above, so a light needn't be cache aware to enter it. The
		// status choice below depends on this counter.
		Add(s.arb2Isolated, d.isolatedCacheReuse ? 1 : 0);

		// The class comes from the view light itself, not from the descriptor's map type, so the
		// projectedCsm counters describe what the light qualifies for, whereas csm and cascades
		// further down describe what was planned.
		const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(d.light);
		if (classification.lightClass == SHADOW_MAP_LIGHT_PROJECTED) {
			s.ordinary++;
			// Eligible is the sum of cascaded and suppressed, and all three stay put while
			// cascades are off.
			if (csmOn) {
				s.projectedCsmEligible++;
				if (classification.cascaded) {
					s.projectedCsmCascaded++;
				} else {
					s.projectedCsmSuppressed++;
				}
			}
		} else if (classification.cascaded) {
			s.projectedCsmNonProjected++;
		}
		// Each descriptor lands in exactly one of the two, so parallel lights that aren't point
		// lights are part of projected as well as of parallel.
		if (d.isPointLight) {
			s.point++;
		} else {
			s.projected++;
		}
		Add(s.parallel, d.isParallelLight ? 1 : 0);
		if (d.mapType == MODERN_SHADOW_MAP_CASCADE) {
			s.csm++;
			Add(s.cascades, d.cascadeCount);
		}

		// A light takes at least one tile in the sums, even if its descriptor has a tile count of
		// 0.
		const int tiles = std::max(1, d.tileCount);
		switch (d.policy) {
		case MODERN_SHADOW_POLICY_MAPPED: {
			// The class indexes the per-class arrays, so it has to stay below
			// MODERN_SHADOW_CLASSES.
			const int k = R_ModernShadowPlanner_BudgetClass(d);
			s.mapped++;
			s.classMapped[k]++;
			Add(s.classTiles[k], tiles);
			Add(s.atlasTilesUsed, tiles);
			Add(s.usedPixels, d.estimatedPixels);
			Add(s.blocked, d.receiverSampling ? 0 : 1);
			break;
		}
		// A reused map takes no fresh tiles or pixels, so it leaves the usage sums alone and only
		// reports whether its receivers can sample it.
		case MODERN_SHADOW_POLICY_CACHE_REUSE:
			Add(s.blocked, d.receiverSampling ? 0 : 1);
			break;
		case MODERN_SHADOW_POLICY_STENCIL_FALLBACK:
			s.fallback++;
			Add(s.fallbackTiles, tiles);
			break;
		// MODERN_SHADOW_POLICY_NONE ends up here too and is counted as skipped.
		default:
			s.skipped++;
			break;
		}

		// Only lights turned away by the budget count as misses. missCache is a subset of
		// missStencil: those lights that were eligible for the cache.
		if (d.fallbackReason == MODERN_SHADOW_REASON_BUDGET) {
			if (d.policy == MODERN_SHADOW_POLICY_STENCIL_FALLBACK) {
				s.missFallback++;
				s.missStencil++;
				Add(s.missCache, d.cacheEligible ? 1 : 0);
			} else if (d.policy == MODERN_SHADOW_POLICY_SKIPPED) {
				s.missSkipped++;
			}
		}
		switch (d.fallbackReason) {
		case MODERN_SHADOW_REASON_TEXTURE_LIMIT:
			s.fallbackTextureLimit++;
			break;
		case MODERN_SHADOW_REASON_CUBEMAP_UNAVAILABLE:
			s.fallbackCubemap++;
			break;
		case MODERN_SHADOW_REASON_NO_RECEIVERS:
			s.fallbackNoReceivers++;
			break;
		default:
			break;
		}
	}

	s.valid = true;
	const char *status;
	// The first match wins, so the order is a ranking: a broken contract hides an overflow, and an
	// overflow hides how the lights were served. With 3 mapped and 1 fallback light and neither
	// problem, the result is prepared-mixed; with 0 mapped, 1 fallback and 1 isolated reuse it is
	// prepared-cache-reuse.
	if (s.invariantFailures > 0) {
		status = "prepared-invariant-failed";
	} else if (s.overflow) {
		status = "prepared-overflow";
	} else if (s.mapped == 0 && s.arb2Isolated > 0) {
		status = "prepared-cache-reuse";
	} else if (s.mapped == 0 && s.fallback == 0) {
		status = "prepared-empty";
	} else if (s.mapped == 0) {
		status = "prepared-fallback";
	} else if (s.fallback > 0) {
		status = "prepared-mixed";
	} else {
		status = "prepared-mapped";
	}
	R_ModernShadowPlanner_SetStatus(s, status);
}

void R_ModernShadowPlanner_FinishFrame(modernShadowPlannerStats_s &stats, const modernShadowLightDescriptor_s *list,
                                       int count, int startMsec) {
	// Taken before the summary, so the build time leaves out the counting and printing below.
	stats.buildMsec = Sys_Milliseconds() - startMsec;
	R_ModernShadowPlanner_Summarize(stats, list, count);
	R_ModernShadowPlanner_RecordRendererMetrics(stats);
	// Metrics level 2 or the report flag each suffice to print the lines every frame.
	if ((r_rendererMetrics.GetInteger() >= 2 || stats.report) && common != nullptr) {
		char line[PLAN_LINE_SIZE];
		R_ModernShadowPlanner_FormatReportLine(stats, line, sizeof(line));
		common->Printf("%s\n", line);
		R_ModernShadowPlanner_PrintArb2CacheStats(stats, "modernShadowPlan");
	}
}

// Has to run after the summary, whose counters it copies. In the metrics record, mask holds the
// contract flags and reasonMask the throttle reasons, while budget and unmapped count lights with
// level-of-detail rejections. Reuse and isolated are lights; hitPasses and freshPasses are passes.
void R_ModernShadowPlanner_RecordRendererMetrics(const modernShadowPlannerStats_s &s) {
	rendererMetricsShadowPlanner_s plan = {};
	plan.descriptors = s.descriptors;
	plan.invariantFailures = s.invariantFailures;
	plan.mask = s.invariantMaskUnion;
	plan.eligible = s.projectedCsmEligible;
	plan.cascaded = s.projectedCsmCascaded;
	plan.suppressed = s.projectedCsmSuppressed;
	plan.nonProjected = s.projectedCsmNonProjected;
	plan.budgetThrottled = s.throttled;
	plan.reasonMask = s.reasonMask;
	plan.tracked = s.throttleTracked;
	plan.repeated = s.throttleRepeated;
	plan.recovered = s.throttleRecovered;
	plan.maxStreak = s.throttleMaxStreak;
	plan.maxLight = s.throttleMaxLight;
	plan.rejectedLights = s.lodLights;
	plan.budget = s.lodBudget;
	plan.unmapped = s.lodUnmapped;
	plan.reuse = s.arb2Reuse;
	plan.isolated = s.arb2Isolated;
	plan.hitPasses = s.arb2Passes[MODERN_SHADOW_ARB2_HIT];
	plan.freshPasses = s.arb2Passes[MODERN_SHADOW_ARB2_FRESH];
	R_RendererMetrics_RecordModernShadowPlanner(plan);
}

void R_ModernShadowPlanner_FormatPlanLine(const modernShadowPlannerStats_s &s, char *out, int size) {
	if (out == nullptr || size <= 0) {
		return;
	}
	// After each part n is at most size - 1, so size - n never drops below 1 and the next part
	// always has room for a terminator. Once the buffer is full, the later parts add nothing.
	int n = Written(std::snprintf(out, size_t(size),
	                              "Modern shadow plan: %s, requested=%d valid=%d scenes=%d lights=%d descriptors=%d "
	                              "mapped=%d fallback=%d skipped=%d projected=%d ordinary=%d point=%d csm=%d/%d "
	                              "projectedCSM=%d/%d/%d/%d ",
	                              s.enabled ? "available" : "unavailable", int(s.requested), int(s.valid), s.scenes,
	                              s.lights, s.descriptors, s.mapped, s.fallback, s.skipped, s.projected, s.ordinary,
	                              s.point, s.csm, s.cascades, s.projectedCsmEligible, s.projectedCsmCascaded,
	                              s.projectedCsmSuppressed, s.projectedCsmNonProjected),
	                size);
	n += Written(FormatCommon(s, out + n, size - n), size - n);
	std::snprintf(out + n, size_t(size - n), " invariants=%d mask=0x%08x build=%dms", s.invariantFailures,
	              s.invariantMaskUnion, s.buildMsec);
}

// Built in the same three steps as the plan line, but it leads with the status and ends with the
// fallback reasons. A null or empty buffer is left untouched.
void R_ModernShadowPlanner_FormatReportLine(const modernShadowPlannerStats_s &s, char *out, int size) {
	if (out == nullptr || size <= 0) {
		return;
	}
	int n = Written(
	    std::snprintf(out, size_t(size),
	                  "modernShadowPlan status=%s requested=%d valid=%d scenes=%d lights=%d descriptors=%d mapped=%d "
	                  "fallback=%d skipped=%d types(projected=%d ordinary=%d point=%d parallel=%d csm=%d cascades=%d "
	                  "projectedCSM(eligible=%d cascaded=%d suppressed=%d nonProjected=%d)) ",
	                  s.status, int(s.requested), int(s.valid), s.scenes, s.lights, s.descriptors, s.mapped,
	                  s.fallback, s.skipped, s.projected, s.ordinary, s.point, s.parallel, s.csm, s.cascades,
	                  s.projectedCsmEligible, s.projectedCsmCascaded, s.projectedCsmSuppressed,
	                  s.projectedCsmNonProjected),
	    size);
	n += Written(FormatCommon(s, out + n, size - n), size - n);
	std::snprintf(out + n, size_t(size - n),
	              " fallbacks(texture=%d cubemap=%d noReceivers=%d invariants=%d mask=0x%08x) build=%dms",
	              s.fallbackTextureLimit, s.fallbackCubemap, s.fallbackNoReceivers, s.invariantFailures,
	              s.invariantMaskUnion, s.buildMsec);
}

void R_ModernShadowPlanner_PrintArb2CacheStats(const modernShadowPlannerStats_s &s, const char *prefix) {
	if (common == nullptr) {
		return;
	}
	// Keeps the line out of the log when no light had anything to do with the ARB2 cache.
	if (s.arb2Aware <= 0 && s.arb2Reuse <= 0 && s.arb2Isolated <= 0 && s.arb2Passes[MODERN_SHADOW_ARB2_FRESH] <= 0 &&
	    s.arb2Passes[MODERN_SHADOW_ARB2_BUDGET_FALLBACK] <= 0) {
		return;
	}
	// The pass counts are printed by plain index, in the order of the MODERN_SHADOW_ARB2 constants
	// from passes to unshadowed; reordering those would put the numbers under the wrong labels.
	common->Printf("%s arb2Cache(lights aware=%d cacheable=%d reuse=%d atlasSlot=%d full=%d isolated=%d fresh=%d "
	               "budgetFallback=%d passes total=%d cacheable=%d hit=%d miss=%d fresh=%d budgetFallback=%d "
	               "stencilOnly=%d receiverFallback=%d unshadowed=%d)\n",
	               prefix != nullptr ? prefix : "", s.arb2Aware, s.arb2Cacheable, s.arb2Reuse, s.arb2AtlasSlot,
	               s.arb2Full, s.arb2Isolated, s.arb2FreshLights, s.arb2BudgetFallbackLights, s.arb2Passes[0],
	               s.arb2Passes[1], s.arb2Passes[2], s.arb2Passes[3], s.arb2Passes[4], s.arb2Passes[5],
	               s.arb2Passes[6], s.arb2Passes[7], s.arb2Passes[8]);
}

void R_ModernShadowPlanner_PrintGfxInfo() {
	if (common == nullptr) {
		return;
	}
	const int count = R_ModernShadowPlanner_NumDescriptors();
	for (int i = 0; i < count; i++) {
		// The pointer is used unchecked, which relies on the index staying below the number of
		// descriptors.
		const modernShadowLightDescriptor_s &d = *R_ModernShadowPlanner_DescriptorByIndex(i);
		if (d.policy != MODERN_SHADOW_POLICY_MAPPED && d.policy != MODERN_SHADOW_POLICY_CACHE_REUSE) {
			continue;
		}
		const viewLight_s *light = d.light;
		// The frame shown is that of the map's contents: the cube's for a point light, the atlas
		// slot's for others. Without a view light the two caster counts print as 0.
		common->Printf("Modern current shadow map: light=%d point=%d ready=%d frame=%d dynamic=%d casters=%d "
		               "complete=%d firstTile=%d columns=%d\n",
		               d.lightIndex, int(d.isPointLight), int(d.receiverReady),
		               d.isPointLight ? d.pointCubeContentFrame : d.atlasSlotContentFrame,
		               light != nullptr ? int(light->dynamicCasterCount) : 0,
		               light != nullptr ? int(light->casterCount) : 0,
		               int(R_ModernShadowPlanner_Arb2SingleResourceComplete(light)), d.receiverFirstTile,
		               d.receiverColumns);
	}
	const modernShadowPlannerStats_s &stats = R_ModernShadowPlanner_Stats();
	char line[PLAN_LINE_SIZE];
	R_ModernShadowPlanner_FormatPlanLine(stats, line, sizeof(line));
	common->Printf("%s\n", line);
	R_ModernShadowPlanner_PrintArb2CacheStats(stats, "Modern shadow plan");
}
