/*
 * Turns views and render commands into scene packets. Packets arrive by two routes: the
 * R_ScenePackets_Add functions record into the current slot's global frame as commands are issued,
 * and R_ScenePackets_BuildLegacyCommandStream replays a finished command list into a frame of the
 * caller's. Both routes meet in R_ScenePackets_AddDrawView, which runs the view's surfaces and
 * light chains through one filter per pass. The live route opens its frame on first use, remembers
 * the last drawn view so that a following copy can be recognised as a subview capture, and commits
 * instance history before clearing.
 */
#include "renderer/system/packets/ScenePacket.h"

#include <cstring>
#include <memory>
#include <vector>

#include "engine/common/Common.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"

namespace {

// The filters share one rule: a surface needs triangles with indexes, a view entity and a material.
bool Drawable(const drawSurf_s *surface) {
	// Only pointers are tested, not counts, so triangles with an index array but zero indexes
	// still pass. ShadowFilter makes its own test because it also checks the counts and accepts a
	// surface without a material.
	return surface != nullptr && surface->triangles != nullptr && surface->triangles->indexes != nullptr &&
	       surface->entity != nullptr && surface->surfMaterial != nullptr;
}

bool DepthFilter(const drawSurf_s *s) {
	return Drawable(s) && s->surfMaterial->IsDrawn() && s->surfMaterial->Coverage() != COVERAGE_TRANSLUCENT;
}

bool GuiFilter(const drawSurf_s *s) {
	return Drawable(s) && s->surfMaterial->GetNumAmbientStages() > 0 && !s->surfMaterial->IsPortalSky();
}

bool InWorldGuiFilter(const drawSurf_s *s) {
	return s != nullptr && (s->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI) && GuiFilter(s);
}

bool InteractionFilter(const drawSurf_s *s) {
	// The two stage counts differ exactly when the material has a stage that is not ambient. With
	// 3 stages of which 1 is ambient the surface takes light; with 2 and 2 it is left to the
	// ambient pass.
	return Drawable(s) && s->surfMaterial->GetNumStages() != s->surfMaterial->GetNumAmbientStages() &&
	       !s->surfMaterial->IsPortalSky();
}

bool AmbientFilter(const drawSurf_s *s) {
	if (!Drawable(s)) {
		return false;
	}
	const kaMaterial *m = s->surfMaterial;
	// Any one of the three is enough: a PBR material or an eligible fixed material may have no
	// ambient stage at all and still be drawn in this pass.
	if (!(m->GetNumAmbientStages() > 0 || m->Pbr().hasPBR || R_MaterialResourceTable_ClassicFixedMaterialEligible(m))) {
		return false;
	}
	if (m->IsPortalSky() || m->SuppressInSubview()) {
		return false;
	}
	// With decals skipped, a sort from 2.0 up to but not including 3.0 is left out, and so is any
	// surface that carries a stage colour cache, whatever its sort.
	if (r_skipDecals.GetBool() && ((m->GetSort() >= 2.0f && m->GetSort() < 3.0f) || s->stageColorCache != nullptr)) {
		return false;
	}
	// Sort 100 is the dividing line with AuthoredPostFilter: 99.9 stays here and exactly 100.0
	// goes there, so no surface lands in both passes. Both tests have to change together.
	return m->GetSort() < 100.0f;
}

bool AuthoredPostFilter(const drawSurf_s *s) {
	return Drawable(s) && s->surfMaterial->GetNumAmbientStages() > 0 && !s->surfMaterial->IsPortalSky() &&
	       !s->surfMaterial->SuppressInSubview() && s->surfMaterial->GetSort() >= 100.0f;
}

bool StageEnabled(const drawSurf_s *s, const shaderStage_t *stage) {
	const int reg = stage->conditionRegister;
	const int count = s->surfMaterial->GetNumRegisters();
	// A condition outside the register block cannot be read; the stage then counts as enabled.
	if (s->registers == nullptr || reg < 0 || (count > 0 && reg >= count)) {
		return true;
	}
	// The register holds the evaluated condition, and any value other than zero, negative ones
	// included, enables the stage.
	return s->registers[reg] != 0.0f;
}

// FilteredPass takes a plain function pointer with no context argument, so this variable is how
// the view reaches LightGridFilter. R_ScenePackets_AddDrawView sets it before the passes and
// resets it at the end, so that it does not outlive the view.
const viewDef_s *lightGridView = nullptr; // the view the light-grid filter runs for

bool LightGridFilter(const drawSurf_s *s) {
	if (!r_useLightGrid.GetBool() || r_skipDiffuse.GetBool() || !glConfig.hasGlsl || !Drawable(s)) {
		return false;
	}
	const kaMaterial *m = s->surfMaterial;
	if (!m->IsDrawn() || m->IsPortalSky() || s->stageColorCache != nullptr || (m->GetMaterialFlags() & MTL_POLYGON_OFFSET) ||
	    m->SuppressInSubview() || m->GetSort() >= 100.0f) {
		return false;
	}
	// One enabled stage that can take grid light is enough. A diffuse stage qualifies at once,
	// while an ambient stage must have an image, no newStage, texgen 0 or 5, none of the masked
	// state bits, and a non-sky material sorted below 3.0. Disabled stages are passed over, so the
	// answer can change with the surface's registers.
	bool lit = false;
	for (int i = 0; i < m->GetNumStages() && !lit; i++) {
		const shaderStage_t *stage = m->GetStage(i);
		if (!StageEnabled(s, stage)) {
			continue;
		}
		if (stage->lighting == STAGE_DIFFUSE) {
			lit = true;
		} else if (stage->lighting == STAGE_AMBIENT && stage->texture.image != nullptr && !(stage->newStage != nullptr) &&
		           (stage->texture.texgen == 0 || stage->texture.texgen == 5) && (stage->drawStateBits & 0xeff) == 0 &&
		           !(m->GetMaterialFlags() & MTL_SKY) && m->GetSort() < 3.0f) {
			lit = true;
		}
	}
	if (!lit) {
		return false;
	}
	const LightGrid *grid = nullptr;
	// Surfaces with this flag take the grid of the area the view is in, not that of their own
	// area, and are refused if any enabled stage has one of the masked state bits.
	if (s->entity->depthHackInView) {
		for (int i = 0; i < m->GetNumStages(); i++) {
			const shaderStage_t *stage = m->GetStage(i);
			if (StageEnabled(s, stage) && (stage->drawStateBits & 0xe00)) {
				return false;
			}
		}
		const viewDef_s *view = lightGridView;
		if (view == nullptr) {
			return false;
		}
		// The first non-negative area number wins. With viewArea -1 and initialAreaNum 4 the
		// result is 4; if all three are negative the result is negative too, and the range check
		// below rejects the surface.
		int area = view->viewArea >= 0 ? view->viewArea : view->initialAreaNum >= 0 ? view->initialAreaNum : view->originAreaNum;
		if (area < 0 || area >= view->numAreaLightGrids || view->areaLightGrids == nullptr) {
			return false;
		}
		grid = &view->areaLightGrids[area].lightGrid;
	} else {
		if (s->entity->modelDepthHack != 0.0f || s->area == nullptr) {
			return false;
		}
		grid = &s->area->lightGrid;
	}
	return grid->IsUsable();
}

bool ShadowFilter(const drawSurf_s *s) {
	// A deform that left nothing keeps its arrays but casts nothing, and gets no packet.
	if (s == nullptr || s->triangles == nullptr || s->triangles->indexes == nullptr || s->entity == nullptr ||
	    s->triangles->numVerts <= 0 || s->triangles->numIndexes <= 0) {
		return false;
	}
	const kaMaterial *m = s->surfMaterial;
	// A surface without a material is accepted as a caster here, unlike in the other filters, and
	// the material tests below must not run for it.
	if (m == nullptr) {
		return true;
	}
	const int flags = m->GetMaterialFlags();
	if (m->HasGui() || m->GetEntityGui() != 0) {
		return false;
	}
	// This has to come before the coverage test, which accepts translucent coverage without
	// looking at MTL_NO_SHADOWS. A stageless material with translucent coverage, this surface flag
	// and MTL_NO_SHADOWS would otherwise be accepted as a caster.
	if ((m->GetSurfaceFlags() & 64) && m->GetNumStages() == 0 && (flags & MTL_NO_SHADOWS) && !(flags & MTL_FORCE_SHADOWS)) {
		return false;
	}
	if (m->HasSubview()) {
		return false;
	}
	// Translucent coverage or MTL_FORCE_SHADOWS settles the matter before MTL_NO_SHADOWS is read,
	// so a material with both shadow flags casts.
	if (m->Coverage() == COVERAGE_TRANSLUCENT || (flags & MTL_FORCE_SHADOWS)) {
		return true;
	}
	return !(flags & MTL_NO_SHADOWS);
}

bool HasMaterialInteractions(const viewLight_s *light) {
	// Fog and blend lights are turned away because the fog pass reads the same global and local
	// chains for them; accepting them here would put those surfaces into the interaction pass as
	// well.
	if (light->lightMaterial == nullptr || light->lightMaterial->IsFogLight() || light->lightMaterial->IsBlendLight()) {
		return false;
	}
	return light->localInteractions != nullptr || light->globalInteractions != nullptr ||
	       light->translucentInteractions != nullptr;
}

bool CanCastShadows(const viewLight_s *light) {
	const kaMaterial *m = light->lightMaterial;
	if (m != nullptr && (m->IsFogLight() || m->IsBlendLight() || m->IsAmbientLight())) {
		return false;
	}
	if (!r_shadows.GetBool()) {
		return false;
	}
	// MTL_FORCE_SHADOWS on the light's material cancels its MTL_NO_SHADOWS, but it overrides
	// neither r_shadows nor the noShadows setting of the light's own definition.
	if (m != nullptr && (m->GetMaterialFlags() & MTL_NO_SHADOWS) && !(m->GetMaterialFlags() & MTL_FORCE_SHADOWS)) {
		return false;
	}
	return light->def == nullptr || !light->def->noShadows;
}

// Adds one filtered pass; a packet that does not fit clips the accepted surfaces after it.
void FilteredPass(kaScenePacketFrame &frame, const viewDef_s *view, renderPassCategory_t category,
                  bool (*filter)(const drawSurf_s *)) {
	// The pass is added before the view is examined, so a null view or one without surfaces still
	// leaves an empty pass of this category.
	if (!frame.AddPass(category, true, false) || view == nullptr || view->surfaces == nullptr) {
		return;
	}
	int ordinal = 0;
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *surface = view->surfaces[i];
		if (!filter(surface)) {
			continue;
		}
		if (!frame.AddDrawPacket(surface, category, ordinal++, 0)) {
			// Counting starts after the surface that failed. If 10 surfaces qualify and the fourth
			// does not fit, 3 are stored and 6 are reported here. The filter has to give the same
			// answers as before, so it must not depend on how often it is called.
			int rest = 0;
			for (int j = i + 1; j < view->surfaceCount; j++) {
				rest += filter(view->surfaces[j]) ? 1 : 0;
			}
			frame.AddClippedDrawPackets(rest);
			return;
		}
	}
}

// Counts what a failed chain leaves; qualifying surfaces only unless every surface counts.
void ClipChainRest(kaScenePacketFrame &frame, const drawSurf_s *rest, bool (*filter)(const drawSurf_s *)) {
	// Covers the rest of this one chain; the remaining chains and lights are not walked. Callers
	// pass the surface after the failed one, which is null at the end of the chain and gives a
	// count of 0.
	int count = 0;
	for (; rest != nullptr; rest = rest->nextInChain) {
		count += filter == nullptr || filter(rest) ? 1 : 0;
	}
	frame.AddClippedDrawPackets(count);
}

// Shared by all lights of one shadow pass, so that they fill a single pass and their ordinals run
// on from light to light. Restarting the ordinal for each light would break its order within the
// pass.
struct shadowLoop_s {
	bool passOpened = false;
	int ordinal = 0;
};

bool ShadowChain(kaScenePacketFrame &frame, renderPassCategory_t pass, shadowLoop_s &loop, const drawSurf_s *chain,
                 const viewLight_s *light, int lightIndex, int casterClass) {
	int position = 0;
	// The position advances in the loop header, so a skipped surface still uses one up and the
	// value remains the true place in the chain. An empty chain adds nothing and returns true.
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain, position++) {
		if (!ShadowFilter(s)) {
			continue;
		}
		// The pass is opened by the first surface that really casts, so a view without casters
		// gets no shadow pass. Later chains find the flag set and add to the same pass.
		if (!loop.passOpened) {
			if (!frame.AddPass(pass, true, false)) {
				return false;
			}
			loop.passOpened = true;
		}
		if (!frame.AddShadowDrawPacket(s, pass, loop.ordinal++, light, lightIndex, casterClass, position)) {
			ClipChainRest(frame, s->nextInChain, ShadowFilter);
			return false;
		}
	}
	return true;
}

bool InteractionChain(kaScenePacketFrame &frame, int &ordinal, const drawSurf_s *chain, const viewLight_s *light,
                      int lightIndex, int receiverClass) {
	int position = 0;
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain, position++) {
		if (!InteractionFilter(s)) {
			continue;
		}
		if (!frame.AddInteractionDrawPacket(s, ordinal++, light, lightIndex, receiverClass, position)) {
			ClipChainRest(frame, s->nextInChain, InteractionFilter);
			return false;
		}
	}
	return true;
}

bool FogChain(kaScenePacketFrame &frame, int &ordinal, const drawSurf_s *chain, const viewLight_s *light,
              int lightIndex, int receiverClass) {
	int position = 0;
	for (const drawSurf_s *s = chain; s != nullptr; s = s->nextInChain, position++) {
		// Fog and blend chains go in unfiltered, and for that reason the clip count below passes a
		// null filter and counts every remaining surface.
		if (!frame.AddFogBlendDrawPacket(s, ordinal++, light, lightIndex, receiverClass, position)) {
			ClipChainRest(frame, s->nextInChain, nullptr);
			return false;
		}
	}
	return true;
}

bool IsRootWorldView(const viewDef_s *view) {
	// The screen-wide effects belong to the main view alone, so subviews, views with a parent,
	// xray views and negative view IDs are excluded. A null world is accepted, but a world that is
	// present must have a map. r_skipPostProcess turns all these effects off together.
	return view->entities != nullptr && !(view->viewFlags & 0x40) && !view->subview &&
	       view->subviewSource == nullptr && view->parentView == nullptr && view->request.viewID >= 0 &&
	       !view->xray && (view->world == nullptr || view->worldHasMap) && !r_skipPostProcess.GetBool();
}

void RootPostPass(kaScenePacketFrame &frame, renderPassCategory_t category) {
	frame.AddCommandPacket(SPC_COMMAND);
	frame.AddPass(category, true, true);
}

int CaptureSlot() { return R_ScenePackets_CurrentSlot(); }

void EnsureOpen() {
	const int slot = CaptureSlot();
	kaScenePacketFrame &frame = rg_scenePacketFrames[slot];
	// Recording functions call this first, so a frame opens itself even if
	// R_ScenePackets_BeginFrame was not called. The slot's flags are reset together with its
	// packets; a leftover history flag would stop R_ScenePackets_SealFrame from saving the new
	// frame's instances.
	if (!rg_scenePacketFramesOpen[slot]) {
		frame.Clear();
		rg_scenePacketFramesOpen[slot] = true;
		rg_scenePacketHistoryCommitted[slot] = false;
		rg_scenePacketLastViews[slot] = nullptr;
		R_ClassicDeformDomain_BeginPacketFrame(0);
	}
	frame.MarkFrontEndDerived();
}

// A scene of its own for a frame-level command: one counted pass, then finished.
void CommandScene(kaScenePacketFrame &frame, const viewDef_s *view, renderPassCategory_t pass) {
	frame.AddCommandPacket(SPC_UNKNOWN);
	if (frame.AddScene(view, false)) {
		frame.AddPass(pass, true, true);
	}
	frame.FinishScene();
}

} // namespace

int R_ScenePackets_CurrentSlot() {
	const frameData_t *data = R_BackEndFrameData();
	// The result indexes arrays of two entries, so frameIndex must be 0 or 1.
	return data != nullptr ? data->frameIndex : 0;
}

int R_ScenePackets_DrawSurfSkinningMode(const drawSurf_s *surface, gpuSkinningSurface_s *description) {
	const srfTriangles_s *tri = surface != nullptr ? surface->triangles : nullptr;
	if (tri == nullptr) {
		return 0;
	}
	gpuSkinningSurface_s found;
	// A complete description is tried before the weaker candidate test, so a surface that would
	// satisfy both reports 2. Only this branch writes to the caller's description; the last line
	// can also return 2, for a surface that merely has joint transforms, and leaves it untouched.
	if (R_GpuSkinning_GetSurface(tri, found)) {
		if (description != nullptr) {
			*description = found;
		}
		return 2;
	}
	if (R_GpuSkinning_IsCandidate(tri)) {
		return 1;
	}
	return tri->skinToModelTransforms != nullptr ? 2 : 0;
}

void R_ScenePackets_AddDrawView(kaScenePacketFrame &frame, const viewDef_s *view) {
	// A view without entities is treated as a flat GUI view and gets a single GUI pass. The scene
	// is finished here as on the normal path, so callers that added the scene must not finish it
	// again.
	if (view == nullptr || view->entities == nullptr) {
		FilteredPass(frame, view, RPC_GUI, GuiFilter);
		frame.FinishScene();
		return;
	}
	// Must be set before the light-grid pass runs, because LightGridFilter rejects surfaces drawn
	// with the view's depth hack when it finds no view here.
	lightGridView = view;
	FilteredPass(frame, view, RPC_DEPTH, DepthFilter);

	if (r_useShadowMap.GetBool()) {
		shadowLoop_s loop;
		bool ok = true;
		int index = 0;
		// The index advances for skipped lights too, so it stays the light's place in the view's
		// list. The first packet or pass that does not fit clears ok, which ends the walk over the
		// chains and the lights.
		for (const viewLight_s *light = view->lights; light != nullptr && ok; light = light->next, index++) {
			// A light marked noShadowMap is left out of this pass alone; the stencil loop below
			// does not test that setting. With shadow maps on, other lights can get packets in
			// both passes.
			if (!HasMaterialInteractions(light) || !CanCastShadows(light) ||
			    (light->def != nullptr && light->def->noShadowMap)) {
				continue;
			}
			for (int c = 0; c < 8 && ok; c++) {
				ok = ShadowChain(frame, RPC_SHADOW_MAP, loop, light->*shadowMapCasterChainsByClass[c], light, index, 3 + c);
			}
		}
	}
	{
		// A fresh loop state gives the stencil pass its own ordinals and lets it start even if the
		// shadow-map pass ran out of room.
		shadowLoop_s loop;
		bool ok = true;
		int index = 0;
		for (const viewLight_s *light = view->lights; light != nullptr && ok; light = light->next, index++) {
			if (!HasMaterialInteractions(light) || !CanCastShadows(light)) {
				continue;
			}
			ok = ShadowChain(frame, RPC_STENCIL_SHADOW, loop, light->globalShadows, light, index, SSC_GLOBAL) &&
			     ShadowChain(frame, RPC_STENCIL_SHADOW, loop, light->localShadows, light, index, SSC_LOCAL);
		}
	}
	// Unlike the shadow passes, this one is opened before a light is found, so it can be empty.
	// The ordinal lies outside the light loop and numbers the packets of all lights in one
	// sequence.
	if (frame.AddPass(RPC_ARB2_INTERACTION, true, false)) {
		int ordinal = 0;
		int index = 0;
		bool ok = true;
		for (const viewLight_s *light = view->lights; light != nullptr && ok; light = light->next, index++) {
			if (!HasMaterialInteractions(light)) {
				continue;
			}
			// The operators keep the order local, global, translucent and stop at the first chain
			// that fails. A nonzero r_skipTranslucent makes the last part true without walking the
			// chain, so skipping it does not count as a failure.
			ok = InteractionChain(frame, ordinal, light->localInteractions, light, index, SIR_LOCAL) &&
			     InteractionChain(frame, ordinal, light->globalInteractions, light, index, SIR_GLOBAL) &&
			     (r_skipTranslucent.GetInteger() != 0 ||
			      InteractionChain(frame, ordinal, light->translucentInteractions, light, index, SIR_TRANSLUCENT));
		}
	}
	FilteredPass(frame, view, RPC_AMBIENT, AmbientFilter);
	// The scan comes first so that no empty GUI pass is added when the view has no in-world GUI.
	// AmbientFilter does not test the in-world GUI flag, so the same surface may also have a
	// packet in the ambient pass.
	if (r_rendererSharedInWorldGui.GetBool() && view->surfaces != nullptr) {
		bool any = false;
		for (int i = 0; i < view->surfaceCount && !any; i++) {
			any = view->surfaces[i] != nullptr && (view->surfaces[i]->surfFlags & drawSurf_s::DSF_IN_WORLD_GUI);
		}
		if (any) {
			FilteredPass(frame, view, RPC_GUI, InWorldGuiFilter);
		}
	}
	FilteredPass(frame, view, RPC_LIGHT_GRID, LightGridFilter);
	// Reads the same light chains as the interaction pass but for the lights that pass refuses,
	// and takes the global chain before the local one.
	if (frame.AddPass(RPC_FOG_BLEND, true, false)) {
		int ordinal = 0;
		int index = 0;
		bool ok = true;
		for (const viewLight_s *light = view->lights; light != nullptr && ok; light = light->next, index++) {
			if (light->lightMaterial == nullptr || !(light->lightMaterial->IsFogLight() || light->lightMaterial->IsBlendLight())) {
				continue;
			}
			ok = FogChain(frame, ordinal, light->globalInteractions, light, index, SFR_GLOBAL) &&
			     FogChain(frame, ordinal, light->localInteractions, light, index, SFR_LOCAL);
		}
	}
	if (IsRootWorldView(view) && glConfig.hasGlsl) {
		if (r_ssao.GetBool() && r_ssaoRadius.GetFloat() > 0.0f && r_ssaoIntensity.GetFloat() > 0.0f) {
			RootPostPass(frame, RPC_SSAO);
		}
		// The debug setting brings the pass in even when strength, pixel limit or sample count
		// would make the effect invisible. An active r_jitter excludes it in either case.
		if (r_motionBlur.GetBool() && !r_jitter.GetBool() &&
		    (r_motionBlurDebug.GetBool() || (r_motionBlurStrength.GetFloat() > 0.0f &&
		                                     r_motionBlurMaxPixels.GetFloat() > 0.0f &&
		                                     r_motionBlurSamples.GetInteger() >= 1))) {
			RootPostPass(frame, RPC_MOTION_BLUR);
		}
		// Three effects share this pass, so it is present if any one of them is on. With bloom off
		// and r_hdrToneMap on it is still added, and the intensity threshold applies to bloom
		// alone.
		if ((r_bloom.GetBool() && r_bloomIntensity.GetFloat() > 0.0001f) || r_hdrToneMap.GetBool() ||
		    r_hdrDebugView.GetInteger() >= 1) {
			RootPostPass(frame, RPC_BLOOM);
		}
	}
	FilteredPass(frame, view, RPC_AUTHORED_POST, AuthoredPostFilter);
	lightGridView = nullptr;
	frame.FinishScene();
}

bool R_ScenePackets_FrontEndCaptureRequired() {
	return r_rendererSharedSubview.GetBool() || R_TemporalPresentation_TemporalAARequested() ||
	       r_rendererMetrics.GetInteger() > 1;
}

bool R_ScenePackets_SidePipelineRequired() {
	// Tested before all settings: with this back end no switch below can ask for the side
	// pipeline.
	if (tr.backEndRenderer == 2) {
		return false;
	}
	const kaCVar *anySet[] = {&r_rendererModernExecutor,      &r_rendererModernSubmit,          &r_rendererGpuValidation,
	                          &r_rendererBindless,            &r_rendererModernVisible,         &r_rendererSharedGui,
	                          &r_rendererSharedInWorldGui,    &r_rendererSharedCinematicPost,   &r_rendererSharedSpecialFrame,
	                          &r_rendererSharedWorldAmbient,  &r_rendererSharedWorldInteraction, &r_rendererSharedWorldFogBlend,
	                          &r_rendererSharedSubview,       &r_rendererSharedDeform,          &r_rendererModernVisibleDepth,
	                          &r_rendererModernOpaque,        &r_rendererModernDeferred,        &r_rendererForwardPlus};
	// Any one of these switches is enough. A new feature that reads scene packets has to be added
	// to this list or to a test below, or its packets may not be built when it is the only one
	// enabled.
	for (const kaCVar *cvar : anySet) {
		if (cvar->GetBool()) {
			return true;
		}
	}
	if (rg_bootstrapState.promotion.active) {
		return true;
	}
	if (r_rendererModernQuality.GetBool() && (r_rendererReflectionProbes.GetBool() || r_rendererClusteredDecals.GetBool())) {
		return true;
	}
	const kaCVar *debugViews[] = {&r_rendererModernDepthDebug, &r_rendererModernGBufferDebug,
	                              &r_rendererModernDeferredDebug, &r_rendererClusterDebug};
	for (const kaCVar *cvar : debugViews) {
		// The value must be above zero, so a negative setting does not start the pipeline, whereas
		// GetBool was enough for the switches above.
		if (cvar->GetInteger() > 0) {
			return true;
		}
	}
	if (r_useShadowMap.GetBool() && r_shadows.GetBool() &&
	    (r_shadowMapDebugOverlay.GetInteger() > 0 || r_shadowMapReport.GetInteger() > 0)) {
		return true;
	}
	return R_TemporalPresentation_TemporalAARequested() || r_rendererMetrics.GetInteger() > 1;
}

void R_ScenePackets_BeginFrame() {
	const int slot = CaptureSlot();
	// Marking the slot closed forces EnsureOpen to clear it, so packets left by a frame that was
	// not ended are dropped without being committed to the history.
	rg_scenePacketFramesOpen[slot] = false;
	EnsureOpen();
}

void R_ScenePackets_AddCommandOnly() {
	EnsureOpen();
	R_ScenePackets_FrontEndFrame().AddCommandPacket(SPC_COMMAND);
	rg_scenePacketLastViews[CaptureSlot()] = nullptr;
}

void R_ScenePackets_AddRenderView(const viewDef_s *view) {
	EnsureOpen();
	kaScenePacketFrame &frame = R_ScenePackets_FrontEndFrame();
	frame.AddLegacyDrawView();
	if (frame.AddScene(view, false)) {
		R_ScenePackets_AddDrawView(frame, view);
	}
	// Stored even if the scene did not fit, so a copy that follows can still be recorded as a
	// subview capture. The pointer is kept until the slot's next command, and the view has to live
	// that long.
	rg_scenePacketLastViews[CaptureSlot()] = view;
}

void R_ScenePackets_AddSpecialEffects(const viewDef_s *view, int mask) {
	EnsureOpen();
	kaScenePacketFrame &frame = R_ScenePackets_FrontEndFrame();
	frame.AddCommandPacket(SPC_UNKNOWN);
	if (frame.AddScene(view, false)) {
		frame.AddPass(RPC_SPECIAL_EFFECTS, true, true);
		frame.FinishScene();
	}
	// Applied after the scene is finished, since it addresses the last scene added and not an open
	// one.
	frame.SetLastSceneSpecialEffectsMask(static_cast<uint32_t>(mask));
	rg_scenePacketLastViews[CaptureSlot()] = nullptr;
}

void R_ScenePackets_AddRenderTargetOp() {
	EnsureOpen();
	CommandScene(R_ScenePackets_FrontEndFrame(), nullptr, RPC_AUTHORED_POST);
	rg_scenePacketLastViews[CaptureSlot()] = nullptr;
}

void R_ScenePackets_AddCopyRender(const kaImage *image, int x, int y, int width, int height, int parameter, bool flag) {
	EnsureOpen();
	kaScenePacketFrame &frame = R_ScenePackets_FrontEndFrame();
	const viewDef_s *last = rg_scenePacketLastViews[CaptureSlot()];
	CommandScene(frame, nullptr, RPC_AUTHORED_POST);
	// The copy counts as a subview capture only if the command before it drew a subview. Draw,
	// copy gives a capture; draw, render-target change, copy gives none, because the change resets
	// the last view.
	if (last != nullptr && last->subview) {
		frame.AddSubviewCapture(last, image, x, y, width, height, parameter, flag);
	}
	// Reset after use, so a second copy following the same view is recorded as a plain command
	// scene without a capture.
	rg_scenePacketLastViews[CaptureSlot()] = nullptr;
}

void R_ScenePackets_AddPresent() {
	EnsureOpen();
	CommandScene(R_ScenePackets_FrontEndFrame(), nullptr, RPC_PRESENT);
	rg_scenePacketLastViews[CaptureSlot()] = nullptr;
}

void R_ScenePackets_SealFrame() {
	const int slot = CaptureSlot();
	// The second flag keeps the history to one commit per opened frame, so calling this early and
	// then ending the frame does not save the same instances twice.
	if (!rg_scenePacketFramesOpen[slot] || rg_scenePacketHistoryCommitted[slot]) {
		return;
	}
	R_ScenePackets_CommitInstanceHistory(rg_scenePacketFrames[slot]);
	rg_scenePacketHistoryCommitted[slot] = true;
}

void R_ScenePackets_EndFrame() {
	const int slot = CaptureSlot();
	if (!rg_scenePacketFramesOpen[slot]) {
		return;
	}
	// The history is read from the frame's instance records and must therefore be saved before the
	// clear below.
	R_ScenePackets_SealFrame();
	rg_scenePacketFrames[slot].Clear();
	rg_scenePacketFramesOpen[slot] = false;
	rg_scenePacketLastViews[slot] = nullptr;
}

kaScenePacketFrame &R_ScenePackets_FrontEndFrame() { return rg_scenePacketFrames[CaptureSlot()]; }

bool R_ScenePackets_FrontEndFrameAvailable() {
	const int slot = CaptureSlot();
	const kaScenePacketFrame &frame = rg_scenePacketFrames[slot];
	// An open frame is not enough, since R_ScenePackets_BeginFrame opens one that is still empty.
	// At least one scene, pass, draw or counted command must have been recorded.
	return rg_scenePacketFramesOpen[slot] && frame.Stats().frontEndDerived &&
	       (frame.NumScenes() > 0 || frame.NumPasses() > 0 || frame.NumDrawPackets() > 0 || frame.Stats().cmds > 0);
}

void R_ScenePackets_BuildLegacyCommandStream(const renderCommandRecord_s *commands, kaScenePacketFrame &frame) {
	frame.Clear();
	frame.MarkBackendDerived();
	const viewDef_s *previousView = nullptr;
	for (const renderCommandRecord_s *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		// Each command takes over the previous view and clears it, and only a draw-view command
		// sets it again. This gives the copy case the view of the directly preceding command,
		// matching rg_scenePacketLastViews on the live route.
		const viewDef_s *lastView = previousView;
		previousView = nullptr;
		switch (cmd->commandId) {
			case RC_DRAW_VIEW:
				frame.AddLegacyDrawView();
				// The true argument marks the scene as coming from the legacy bridge; the live
				// route passes false for the same kind of view.
				if (frame.AddScene(cmd->viewDef, true)) {
					R_ScenePackets_AddDrawView(frame, cmd->viewDef);
				}
				previousView = cmd->viewDef;
				break;
			case RC_SPECIAL_EFFECTS:
				frame.AddCommandPacket(SPC_UNKNOWN);
				if (frame.AddScene(cmd->viewDef, false)) {
					frame.AddPass(RPC_SPECIAL_EFFECTS, true, true);
					frame.FinishScene();
				}
				frame.SetLastSceneSpecialEffectsMask(static_cast<uint32_t>(cmd->specialEffectsMask));
				break;
			case RC_SET_BUFFER:
				frame.AddCommandPacket(SPC_COMMAND);
				break;
			case RC_COPY_RENDER:
				CommandScene(frame, nullptr, RPC_AUTHORED_POST);
				if (lastView != nullptr && lastView->subview) {
					frame.AddSubviewCapture(lastView, cmd->image, cmd->x, cmd->y, cmd->imageWidth, cmd->imageHeight,
					                        cmd->cubeFace, cmd->useDepth);
				}
				break;
			case RC_SET_RENDER_TARGET:
			case RC_RESOLVE_MSAA:
			case RC_CLEAR_TARGET:
			case RC_POST_SOURCE_SIZE:
			case RC_POST_COLOR_SPACE:
			case RC_SMAA_QUALITY:
				CommandScene(frame, nullptr, RPC_AUTHORED_POST);
				break;
			case RC_SWAP_BUFFERS:
				CommandScene(frame, nullptr, RPC_PRESENT);
				break;
			default:
				// Commands that reach this point add no packet, yet they still separate a view
				// from a later copy because previousView has already been cleared.
				break;
		}
	}
}

// Whether a view draws a PBR-authored material.
static bool R_ScenePackets_ViewDrawsPBR(const viewDef_s *view) {
	if (view == nullptr || view->surfaces == nullptr) {
		return false;
	}
	for (int i = 0; i < view->surfaceCount; i++) {
		const drawSurf_s *s = view->surfaces[i];
		// Looks at the whole surface list without the pass filters, so a PBR surface counts even
		// if no pass would accept it.
		if (s != nullptr && s->surfMaterial != nullptr && s->surfMaterial->Pbr().hasPBR) {
			return true;
		}
	}
	return false;
}

bool R_ScenePackets_CommandStreamHasPBR(const renderCommandRecord_s *commands) {
	for (const renderCommandRecord_s *cmd = commands; cmd != nullptr; cmd = cmd->next) {
		if (cmd->commandId == RC_DRAW_VIEW && R_ScenePackets_ViewDrawsPBR(cmd->viewDef)) {
			return true;
		}
	}
	return false;
}

// The frame's command list as the legacy bridge's records: the commands it knows, in order.
static std::vector<renderCommandRecord_s> R_ScenePackets_RecordsOfCommandList(const emptyCommand_t *cmds) {
	std::vector<renderCommandRecord_s> records;
	for (const emptyCommand_t *cmd = cmds; cmd != nullptr; cmd = cmd->next) {
		renderCommandRecord_s record;
		switch (cmd->commandId) {
			case BECMD_DRAW_VIEW:
				record.commandId = RC_DRAW_VIEW;
				record.viewDef = static_cast<const drawViewCommand_t *>(cmd)->viewDef;
				break;
			case BECMD_SPECIAL_EFFECTS: {
				const auto *effects = static_cast<const specialEffectsCommand_t *>(cmd);
				record.commandId = RC_SPECIAL_EFFECTS;
				record.viewDef = effects->viewDef;
				record.specialEffectsMask = effects->effectMask;
				break;
			}
			case BECMD_SET_BUFFER: record.commandId = RC_SET_BUFFER; break;
			case BECMD_COPY_RENDER: {
				const auto *copy = static_cast<const copyRenderCommand_t *>(cmd);
				record.commandId = RC_COPY_RENDER;
				record.image = copy->image;
				record.x = copy->x;
				record.y = copy->y;
				record.imageWidth = copy->imageWidth;
				record.imageHeight = copy->imageHeight;
				record.cubeFace = copy->cubeFace;
				record.useDepth = copy->useDepth;
				break;
			}
			case BECMD_SET_RENDER_TARGET: record.commandId = RC_SET_RENDER_TARGET; break;
			case BECMD_RESOLVE_MSAA: record.commandId = RC_RESOLVE_MSAA; break;
			case BECMD_RESOLVE_TEMPORAL: record.commandId = RC_RESOLVE_TEMPORAL; break;
			case BECMD_CLEAR_TARGET: record.commandId = RC_CLEAR_TARGET; break;
			case BECMD_POST_SOURCE_SIZE: record.commandId = RC_POST_SOURCE_SIZE; break;
			case BECMD_POST_COLOR_SPACE: record.commandId = RC_POST_COLOR_SPACE; break;
			case BECMD_SMAA_QUALITY: record.commandId = RC_SMAA_QUALITY; break;
			case BECMD_SWAP_BUFFERS: record.commandId = RC_SWAP_BUFFERS; break;
			// An unknown command becomes a placeholder and is not dropped, so it still stands
			// between a view and a later copy when the records are replayed.
			default: record.commandId = RC_NOP; break;
		}
		records.push_back(record);
	}
	// The links are set after the last push_back, because a growing vector moves its records and
	// would leave earlier pointers dangling. Three records give 0 to 1 and 1 to 2. Returning the
	// vector keeps its storage, so the links remain valid for the caller.
	for (size_t i = 1; i < records.size(); i++) {
		records[i - 1].next = &records[i];
	}
	return records;
}

void R_ScenePackets_BuildLegacyCommandStream(const emptyCommand_t *cmds, kaScenePacketFrame &frame) {
	const std::vector<renderCommandRecord_s> records = R_ScenePackets_RecordsOfCommandList(cmds);
	// The vector has to live until the build returns, since the builder follows the links through
	// it. The scenes receive the views and images themselves and not the records, so releasing the
	// vector afterwards leaves no packet pointing into it.
	R_ScenePackets_BuildLegacyCommandStream(records.empty() ? nullptr : records.data(), frame);
}

// Asked every frame without the side pipeline: a walk of the list, nothing allocated.
bool R_ScenePackets_CommandStreamHasPBR(const emptyCommand_t *cmds) {
	for (const emptyCommand_t *cmd = cmds; cmd != nullptr; cmd = cmd->next) {
		// The command type is checked first because the cast is valid for a draw-view command
		// alone. The walk ends at the first view with a PBR material, and an empty list gives
		// false.
		if (cmd->commandId == BECMD_DRAW_VIEW &&
		    R_ScenePackets_ViewDrawsPBR(static_cast<const drawViewCommand_t *>(cmd)->viewDef)) {
			return true;
		}
	}
	return false;
}
