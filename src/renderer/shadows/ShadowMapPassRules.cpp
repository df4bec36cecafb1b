#include "renderer/shadows/ShadowMapPassRules.h"

#include <GL/glew.h>

#include <chrono>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ReceiverInteractions.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapServices.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

int RulesLightIndex(const viewLight_s *light) {
	return light != nullptr && light->def != nullptr ? light->def->index : -1;
}

int RulesChainLength(const drawSurf_s *chain) {
	int n = 0;
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain) {
		n++;
	}
	return n;
}

// The module links no platform clock of its own.
double RulesNowMsec() {
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void RB_ShadowMapBeginTimedPhase(shadowMapTimedPhase_s &phase, const viewLight_s *light, int passKind, int phaseKind) {
	phase = shadowMapTimedPhase_s{light, passKind, phaseKind, RulesNowMsec()};
}

float RB_ShadowMapEndTimedPhase(shadowMapTimedPhase_s &phase) {
	const double elapsed = RulesNowMsec() - phase.startMsec;
	return elapsed > 0.0 ? float(elapsed) : 0.0f;
}

bool R_ShadowMapEmptyPassHasStencilVolumes(const viewLight_s *light, int passBit) {
	if (light == nullptr) {
		return false;
	}
	return light->globalShadows != nullptr || (passBit == 2 && light->localShadows != nullptr);
}

void RB_ShadowMapPassReport(const viewLight_s *light, int passKind, bool point, int result, const drawSurf_s *a,
                            const drawSurf_s *b, const drawSurf_s *c, const drawSurf_s *d, const drawSurf_s *primary,
                            const drawSurf_s *secondary, const drawSurf_s *receivers) {
	const bool global = passKind == SHADOW_MAP_PASS_GLOBAL;
	if (global) {
		g_shadowMapGlobalPassMapped =
		    result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE ? (point ? 2 : 1) : 0;
	}
	if (r_shadowMapReport.GetInteger() <= 1 || !g_shadowMapReportThisFrame) {
		return;
	}
	const shadowMapLightClassification_s classification = R_ClassifyShadowMapLight(light);
	int counts[3] = {0, 0, 0};
	int fallbacks = 0;
	int wrapped = 0;
	if (result == SHADOW_MAP_PASS_MAPPED || result == SHADOW_MAP_PASS_CACHE_REUSE ||
	    result == SHADOW_MAP_PASS_RECEIVER_FALLBACK) {
		fallbacks = RB_CountShadowMapReceiverFallbackSurfaces(receivers, counts);
		for (const drawSurf_s *s = receivers; s != nullptr; s = s->nextInChain) {
			wrapped += RB_SurfaceUsesWrappedCustomGLSLShadowReceiver(s) ? 1 : 0;
		}
	}
	const kaMaterial *material = light != nullptr ? light->lightMaterial : nullptr;
	const int mode = r_shadowMapDebugMode.GetInteger();
	common->Printf("SM pass %s[%d] '%s' class=%s type=%s csm=%d projectedCSM=%d/%d cascades=%d atlasDiv=%d debug=%s "
	               "result=%s casters(a=%d b=%d c=%d d=%d) shadowSurfs(primary=%d secondary=%d) receivers=%d "
	               "receiverFallback=%d wrappedCustomGLSL=%d invalid=%d customGLSL=%d generatedSkinned=%d\n",
	               global ? "global" : "local", RulesLightIndex(light), material != nullptr ? material->GetName() : "<null>",
	               R_ShadowMapLightClassName(classification.lightClass), point ? "point" : "projected",
	               classification.cascaded ? 1 : 0, classification.projectedCascadeAllowed ? 1 : 0,
	               classification.projectedCascadeCandidate ? 1 : 0, classification.cascadeCount, classification.mapKind,
	               RB_ShadowMapDebugModeName(mode < 0 ? 0 : (mode > 14 ? 14 : mode)), RB_ShadowMapPassResultName(result),
	               RulesChainLength(a), RulesChainLength(b), RulesChainLength(c), RulesChainLength(d), RulesChainLength(primary),
	               RulesChainLength(secondary), RulesChainLength(receivers), fallbacks, wrapped, counts[0], counts[1], counts[2]);
}
