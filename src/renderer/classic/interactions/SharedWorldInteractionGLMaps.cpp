#include <GL/glew.h>

#include <cstring>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/interactions/SharedWorldInteractionGL.h"
#include "renderer/classic/shadowmaps/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapPasses.h"
#include "renderer/shadows/ShadowMapCacheBlocks.h"
#include "renderer/shadows/ShadowMapPassServices.h"
#include "renderer/shadows/ShadowMapStandIns.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"

// Mapped receivers are not drawn by the stream yet (RB_SharedWorldInteractionGLCommitMappedPass draws
// nothing), so every light with a map pass is refused here and the classic loop draws its view.
constexpr bool kMappedReceiversDrawn = false;


namespace {

void SaveGLState(rbSharedWorldInteractionGLPreparedView_s &p) {
	p.savedBlend = glIsEnabled(GL_BLEND) == GL_TRUE;
	p.savedDepthTest = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
	p.savedScissorTest = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
	p.savedStencilTest = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
	p.savedCullFace = glIsEnabled(GL_CULL_FACE) == GL_TRUE;
	GLboolean depthMask = GL_TRUE;
	GLboolean colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
	glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
	glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
	p.savedDepthMask = depthMask == GL_TRUE;
	for (int i = 0; i < 4; i++) {
		p.savedColorMask[i] = colorMask[i] == GL_TRUE;
	}
	p.savedCull = backEnd.faceCulling;
	float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
	glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
	std::memcpy(p.savedClearColor, clear, sizeof(clear));
	p.glStateSaved = true;
}

bool ModeUsesMap(classicInteractionDomainShadowMode_t mode) {
	return mode == CIDS_PROJECTED || mode == CIDS_POINT || mode == CIDS_HYBRID;
}

bool SameStateBlock(const classicInteractionDomainShadowMapPass_s &a, const classicInteractionDomainShadowMapPass_s &b,
                    bool point) {
	if (point) {
		return std::memcmp(&a.pointSettings, &b.pointSettings, sizeof(a.pointSettings)) == 0;
	}
	return std::memcmp(&a.projectedState, &b.projectedState, sizeof(a.projectedState)) == 0;
}

bool EntryMatches(const rbSharedWorldInteractionGLPreparedMapPass_s &pass) {
	return pass.point ? RB_SharedWorldInteractionGLPointEntryMatches(&pass)
	                  : RB_SharedWorldInteractionGLProjectedEntryMatches(&pass);
}

// Step of one pass: alias, cache hit, or (not drawn by this path) a render. False when the pass's
// map cannot be made available.
bool MakePassAvailable(rbSharedWorldInteractionGLPreparedView_s &p, const rbSharedWorldInteractionGLPreparedLight_s &light,
                       int receiver, const viewDef_s *viewDef) {
	rbSharedWorldInteractionGLPreparedMapPass_s &pass = p.mapPasses[light.mapPass[receiver]];
	const classicInteractionDomainShadowMapPass_s *record = pass.pass;
	if (record == nullptr || record->viewLight == nullptr) {
		return false;
	}
	const viewLight_s *viewLight = record->viewLight;
	if (RB_ShadowMapLightSupportReason(viewLight) != 0 || !ModeUsesMap(record->mode)) {
		return false;
	}
	backEnd.vLight = viewLight;
	pass.point = record->pointSettings.enabled != 0;
	pass.lightIndex = viewLight->def != nullptr ? viewLight->def->index : -1;
	pass.cachePassKind = RB_ShadowMapCachePassKind(viewLight, int(record->receiver));

	if (record->alias) {
		const int otherIndex = light.mapPass[1 - receiver];
		if (otherIndex < 0 || otherIndex >= p.counts[RBSWI_COUNT_MAP_PASSES]) {
			return false;
		}
		const rbSharedWorldInteractionGLPreparedMapPass_s &other = p.mapPasses[otherIndex];
		if (!other.ready || other.pass == nullptr || other.pass->viewLight != viewLight || other.point != pass.point ||
		    !SameStateBlock(*other.pass, *record, pass.point)) {
			return false;
		}
		pass.pointEntry = other.pointEntry;
		pass.projectedEntry = other.projectedEntry;
		pass.depthImage = other.depthImage;
		pass.pointColorImage = other.pointColorImage;
		pass.pointDepthImage = other.pointDepthImage;
		pass.renderTarget = other.renderTarget;
		pass.atlasWidth = other.atlasWidth;
		pass.atlasHeight = other.atlasHeight;
		pass.slotX = other.slotX;
		pass.slotY = other.slotY;
		pass.slotSize = other.slotSize;
		pass.sampledGeneration = other.sampledGeneration;
		pass.sampledTexnum = other.sampledTexnum;
		pass.scratch = other.scratch;
		pass.stored = other.stored;
		pass.signature = other.signature;
	} else if (record->cacheable && record->staticCache && pass.lightIndex >= 0) {
		const int signature = RB_ShadowMapBuildPassSignatureForView(viewLight, viewDef, pass.cachePassKind, pass.point, false);
		pass.signature = uint32_t(signature);
		const shadowMapPassKind_t kind = shadowMapPassKind_t(pass.cachePassKind);
		bool assigned = false;
		if (pass.point) {
			pointShadowMapCacheEntry_t *entry = RB_ShadowMapFindPointCacheEntry(pass.lightIndex, kind, signature);
			assigned = entry != nullptr && RB_SharedWorldInteractionGLAssignPointCacheResource(&pass, entry);
		} else {
			projectedShadowMapCacheEntry_t *entry =
			    RB_ShadowMapFindProjectedCacheEntry(pass.lightIndex, kind, signature);
			assigned = entry != nullptr && RB_SharedWorldInteractionGLAssignProjectedCacheResource(&pass, entry);
		}
		if (!assigned) {
			// A miss needs a fresh render, which this path does not make: the classic loop draws the view.
			return false;
		}
		g_shadowMapStats.passesReused++;
	} else {
		// Not cacheable: it would need a render into a scratch target, which this path does not make.
		return false;
	}
	if (!EntryMatches(pass)) {
		return false;
	}
	pass.ready = true;
	return true;
}

bool RectsOverlap(const rbSharedWorldInteractionGLPreparedMapPass_s &a, const rbSharedWorldInteractionGLPreparedMapPass_s &b) {
	return a.slotX < b.slotX + b.slotSize && b.slotX < a.slotX + a.slotSize && a.slotY < b.slotY + b.slotSize &&
	       b.slotY < a.slotY + a.slotSize;
}

bool AliasOfSameLight(const rbSharedWorldInteractionGLPreparedMapPass_s &a, const rbSharedWorldInteractionGLPreparedMapPass_s &b) {
	if (a.pass == nullptr || b.pass == nullptr || a.pass->viewLight != b.pass->viewLight) {
		return false;
	}
	return a.pass->alias || b.pass->alias;
}

} // namespace

bool RB_SharedWorldInteractionGLMapPassesConflict(const rbSharedWorldInteractionGLPreparedView_s *prepared) {
	const int count = prepared->counts[RBSWI_COUNT_MAP_PASSES];
	for (int i = 0; i < count; i++) {
		const rbSharedWorldInteractionGLPreparedMapPass_s &a = prepared->mapPasses[i];
		for (int j = i + 1; j < count; j++) {
			const rbSharedWorldInteractionGLPreparedMapPass_s &b = prepared->mapPasses[j];
			if (a.point != b.point || AliasOfSameLight(a, b)) {
				continue;
			}
			if (a.point ? a.sampledTexnum == b.sampledTexnum
			            : a.depthImage != nullptr && a.depthImage == b.depthImage && RectsOverlap(a, b)) {
				return true;
			}
		}
	}
	return false;
}

bool RB_SharedWorldInteractionGLPreflightMapTransaction(const viewDef_s *viewDef,
                                                        rbSharedWorldInteractionGLPreparedView_s *prepared,
                                                        int32_t *detail) {
	if (prepared == nullptr) {
		return false;
	}
	rbSharedWorldInteractionGLPreparedView_s &p = *prepared;
	if (!p.transactionDone) {
		RB_ShadowMapStatsReset();
		RB_ShadowMapResetDebugOverlay();
	}
	const int numPasses = p.counts[RBSWI_COUNT_MAP_PASSES];
	if (numPasses > 0) {
		if (!p.glStateSaved) {
			SaveGLState(p);
		}
		const viewDef_s *savedView = backEnd.viewDef;
		backEnd.viewDef = viewDef;
		RB_ShadowMapBuildUpdateAdmissions();
		backEnd.viewDef = savedView;
	}
	const viewLight_s *savedLight = backEnd.vLight;
	const int numLights = p.counts[RBSWI_COUNT_LIGHTS];
	for (int i = 0; i < numLights && numPasses > 0; i++) {
		const rbSharedWorldInteractionGLPreparedLight_s &light = p.lights[i];
		for (int receiver = 0; receiver < 2; receiver++) {
			const int index = light.mapPass[receiver];
			if (index < 0) {
				continue;
			}
			if (index >= numPasses || !kMappedReceiversDrawn || !MakePassAvailable(p, light, receiver, viewDef)) {
				if (detail != nullptr) {
					*detail = RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_MAP_UNAVAILABLE, i, -1, -1);
				}
				backEnd.vLight = savedLight;
				RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
				return false;
			}
		}
	}
	backEnd.vLight = savedLight;
	bool consistent = true;
	for (int i = 0; i < numPasses && consistent; i++) {
		consistent = p.mapPasses[i].ready && EntryMatches(p.mapPasses[i]);
	}
	if (!consistent || RB_SharedWorldInteractionGLMapPassesConflict(&p)) {
		if (detail != nullptr) {
			*detail = RB_SharedWorldInteractionGLFailureDetail(RBSWI_REJECT_MAP_CONFLICT, -1, -1, -1);
		}
		RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
		return false;
	}
	RB_SharedWorldInteractionGLAbortMapTransaction(viewDef);
	p.transactionDone = true;
	return true;
}
