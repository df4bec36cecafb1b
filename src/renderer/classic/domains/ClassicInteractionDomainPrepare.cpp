// The interaction domain's frame preparation: one view record per eligible 3D view, built from the
// scene packets through the view, light and surface walks and the primitive builder, each view
// sealed by its hash or failed with one reason and rolled back to its checkpoint.

#include <cmath>
#include <cstring>

#include "renderer/classic/CelShading.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/domains/ClassicDeformDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomain.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainPrepare.h"
#include "renderer/classic/domains/ClassicInteractionDomainShadows.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// View-definition flags a plain world view may carry.
const uint32_t ALLOWED_VIEW_FLAGS = 0x94;

// Both accessors answer null while globalImages is null, so their callers must allow for it.
// Present then becomes a plain null test, and SubmitPrimitive keeps the stage's own normal map
// even with r_skipBump set.
const kaImage *BlackImage() { return globalImages != nullptr ? globalImages->blackImage : nullptr; }
const kaImage *FlatNormalImage() { return globalImages != nullptr ? globalImages->flatNormalMap : nullptr; }

// "_black" is what a submission fills in for a missing stage; it is not a pending stage.
bool Present(const kaImage *image) { return image != nullptr && image != BlackImage(); }

// Alpha counts as much as the other channels: (0, 0, 0, 1) is positive and can make a primitive a
// draw. Zero, negative and NaN components fail the comparison and count as nothing.
bool AnyPositive(const float c[4]) { return c[0] > 0.0f || c[1] > 0.0f || c[2] > 0.0f || c[3] > 0.0f; }

// One non-null list is enough. The translucent list counts even while r_skipTranslucent is set, so
// a light with translucent receivers alone still gets a record, which then holds no surfaces.
bool HasInteractionChains(const viewLight_s *light) {
	return light->localInteractions != nullptr || light->globalInteractions != nullptr ||
	       light->translucentInteractions != nullptr;
}

// A light the interaction walk draws: fog and blend lights are the fog/blend domain's.
bool InteractionLight(const viewLight_s *light) {
	// The null test has to come first because the fog and blend tests go through the pointer.
	// PrepareLight relies on it and uses the light material without testing it again.
	const kaMaterial *m = light->lightMaterial;
	return m != nullptr && !m->IsFogLight() && !m->IsBlendLight() && HasInteractionChains(light);
}

// The domain's cull values: 0 two-sided, 1 front-sided, 2 back-sided.
bool CullFor(const kaMaterial *material, int32_t *cull) {
	// An unknown cull type leaves *cull untouched and returns false; Primitives turns that into
	// CIDF_UNSUPPORTED_STATE with the raw type as the detail.
	switch (material->GetCullType()) {
	case CULL_FRONT:
		*cull = 1;
		return true;
	case CULL_BACK:
		*cull = 2;
		return true;
	case CULL_TWO_SIDED:
		*cull = 0;
		return true;
	default:
		return false;
	}
}

// The range test rests on the numeric order of the failure codes: whatever lies from
// CIDF_MATERIAL_TABLE_OVERFLOW to CIDF_TEXTURE_POOL_OVERFLOW counts as an overflow. A code
// inserted between them for another kind of failure would make FailView raise the frame's overflow
// flag.
bool IsOverflowFailure(int failure) {
	return failure == CIDF_SCENE_PACKET_OVERFLOW ||
	       (failure >= CIDF_MATERIAL_TABLE_OVERFLOW && failure <= CIDF_TEXTURE_POOL_OVERFLOW);
}

// The state of one view's walk, zeroed by PrepareView and filled in by Ranges. The lights, their
// receiver chains and the packets are walked in step, so the cursors here are what ties a surface
// to its packet.
struct prepareWalk_s {
	const kaScenePacketFrame *frame;
	classicInteractionDomainView_s *view;
	// Pool indexes at which this view's lights and surfaces begin. They go to the hash functions,
	// so that a record's light and surface indexes are hashed relative to its own view and not to
	// what earlier views appended.
	int viewFirstLight, viewFirstSurface;
	// A half-open packet range with a cursor in it. The first index stays fixed, because a
	// packet's ordinal is checked as the cursor minus it; the cursor moves on by one when a
	// surface has been fully accepted.
	int interactionFirst, interactionCursor, interactionEnd;
	classicInteractionShadowCursors_s shadow;
	classicInteractionBuildError_s *error;
};

// The result is false in every case, so a check can report and leave in one return statement. An
// argument left at -1 means that this part of the location is not known where the failure was
// found.
bool Fail(classicInteractionBuildError_s *error, int failure, int detail, int pass = -1, int drawPacket = -1,
          int light = -1, int receiver = -1, int stage = -1) {
	R_ClassicInteractionDomain_SetError(error, failure, detail, pass, drawPacket, light, receiver, stage);
	return false;
}

// An evaluator's error also names the packet, light and chain position it happened at.
bool Locate(classicInteractionBuildError_s *error, int drawPacket, int light, int receiver) {
	// Failure, detail and stage were already written by the evaluator that failed and must
	// survive, so only the three location fields are set here. Calling Fail instead would replace
	// the real reason.
	error->drawPacket = drawPacket;
	error->light = light;
	error->receiver = receiver;
	return false;
}

// --- Frame, view and cvar gates -------------------------------------------------------------

bool FrameGates(const kaScenePacketFrame *frame, classicInteractionBuildError_s *error) {
	// These conditions belong to the whole frame but are tested again for each view, so each
	// failed view carries its own reason. Packet overflow is tested first and reports the cause
	// recorded in the frame's statistics.
	if (frame->Stats().overflow != 0) {
		return Fail(error, CIDF_SCENE_PACKET_OVERFLOW, frame->Stats().overflowCause);
	}
	const materialResourceTableStats_s *table = R_MaterialResourceTable_Stats();
	if (table == nullptr || !table->prepared) {
		return Fail(error, CIDF_MATERIAL_TABLE_NOT_PREPARED, 0);
	}
	if (!table->available) {
		return Fail(error, CIDF_UNAVAILABLE, 0);
	}
	if (table->overflow) {
		return Fail(error, CIDF_MATERIAL_TABLE_OVERFLOW, 0);
	}
	return true;
}

bool ViewGates(const scenePacket_s &scene, classicInteractionBuildError_s *error) {
	// The flags are read ahead of the combined test because they are the failure detail, and a
	// null view then reports 0. The mask test rejects a bit outside 0x94: flags 0x14 leave nothing
	// after the mask and pass, 0x15 leaves 1 and fails.
	const viewDef_s *v = scene.view;
	const int flags = v != nullptr ? int(v->viewFlags) : 0;
	if (v == nullptr || scene.category != SPC_WORLD || v->world == nullptr || v->surfaces == nullptr ||
	    v->surfaceCount <= 0 || v->subview || v->mirrored || v->xray || v->parentView != nullptr ||
	    v->subviewSource != nullptr || v->numClipPlanes > 0 || v->request.viewID < 0 ||
	    (v->viewFlags & ~ALLOWED_VIEW_FLAGS) != 0 || !R_ClassicInteractionDomain_Finite(v->projectionMat, 16)) {
		return Fail(error, CIDF_UNSUPPORTED_VIEW, flags);
	}
	return true;
}

// All gates run before the first write to the view, so a refused view has taken over none of these
// settings. The values stored at the end are a snapshot of the cvars for this view, which later
// steps can read from the record.
bool CvarGates(classicInteractionDomainView_s *view, classicInteractionBuildError_s *error) {
	if (r_skipInteractions.GetBool()) {
		return Fail(error, CIDF_UNSUPPORTED_STATE, 1);
	}
	if (R_CelShadingAnyEnabled()) {
		return Fail(error, CIDF_CEL_SHADING, 0);
	}
	if (r_enhancedMaterials.GetBool() || r_pbrInferFromLegacyMaterials.GetBool()) {
		return Fail(error, CIDF_ENHANCED_MATERIAL, 0);
	}
	if (r_useSimpleInteraction.GetBool() || r_testARBProgram.GetBool() || r_appleARB2Interactions.GetBool() ||
	    (tr.backEndRenderer == BACKEND_ARB2 && glConfig.bypassesInteractions)) {
		return Fail(error, CIDF_ALTERNATE_INTERACTION_PROGRAM, 0);
	}
	// The four offset values are tested together before use. Step 7 of ReceivingSurface still
	// tests the units again after multiplying them by the material's own offset, since a product
	// of two finite floats can overflow.
	const float offsets[4] = {r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat(), r_shadowPolygonFactor.GetFloat(),
	                          r_shadowPolygonOffset.GetFloat()};
	if (!R_ClassicInteractionDomain_Finite(offsets, 4)) {
		return Fail(error, CIDF_NONFINITE_VALUE, 3);
	}
	if (r_showShadows.GetInteger() != 0) {
		return Fail(error, CIDF_UNSUPPORTED_STATE, r_showShadows.GetInteger());
	}
	const int external = r_useExternalShadows.GetInteger();
	// Values 0 to 2 are accepted. Others are reported with 100 added to the detail: 3 gives 103
	// and -1 gives 99.
	if (external < 0 || external > 2) {
		return Fail(error, CIDF_UNSUPPORTED_STATE, external + 100);
	}
	view->useScissor = r_useScissor.GetBool();
	view->useShadowVertexProgram = r_useShadowVertexProgram.GetBool();
	view->useTwoSidedStencil = r_useTwoSidedStencil.GetBool();
	view->useDepthBoundsTest = r_useDepthBoundsTest.GetBool();
	view->stencilTranslucentShadows = r_stencilTranslucentShadows.GetBool();
	view->shadowPolygonFactor = r_shadowPolygonFactor.GetFloat();
	// The sign is turned here: an r_shadowPolygonOffset of 2 is stored as -2 units, while the
	// factor above is stored unchanged. Code that reads the view must not negate it a second time.
	view->shadowPolygonUnits = -r_shadowPolygonOffset.GetFloat();
	return true;
}

// A pass of the frame counted as usable: enabled, of a world scene (or a command scene's empty pass).
bool PassUsable(const scenePacketPass_s &pass, bool allowEmptyCommand) {
	// Ranges passes true for the interaction pass alone. Shadow passes must belong to a world
	// scene, even when they hold no packets.
	if (pass.enabled == 0) {
		return false;
	}
	return pass.sceneCategory == SPC_WORLD ||
	       (allowEmptyCommand && pass.sceneCategory == SPC_COMMAND && pass.drawPacketCount == 0);
}

// Checks the scene's pass and packet ranges, finds its interaction, stencil and shadow map passes,
// and sets the walk's cursors to their packets. It needs a freshly initialised view, in which the
// pass indexes are -1 and the packet counts 0.
bool Ranges(prepareWalk_s &w, const scenePacket_s &scene) {
	const kaScenePacketFrame *frame = w.frame;
	classicInteractionDomainView_s *view = w.view;
	classicInteractionBuildError_s *error = w.error;
	// The sums are formed in 64 bits so that a huge start cannot wrap round. In 32 bits,
	// 2147483647 + 1 would come out negative and pass the upper bound test.
	const int64_t passEnd = int64_t(scene.firstPass) + scene.passCount;
	const int64_t drawEnd = int64_t(scene.firstDrawPacket) + scene.drawPacketCount;
	if (scene.firstPass < 0 || scene.passCount < 0 || passEnd > frame->NumPasses() || scene.firstDrawPacket < 0 ||
	    scene.drawPacketCount < 0 || drawEnd > frame->NumDrawPackets()) {
		return Fail(error, CIDF_INVALID_SCENE_RANGE, scene.passCount);
	}
	int interactionPasses = 0;
	bool interactionUsable = true;
	for (int p = scene.firstPass; p < passEnd; p++) {
		const scenePacketPass_s &pass = frame->Pass(p);
		// A pass with packets must lie inside the scene's own packet range, an empty one just
		// inside the frame's. With scene packets 10 to 19, a pass of 5 packets at 8 fails because
		// 8 is before 10, while an empty pass at 8 is accepted.
		const int64_t end = int64_t(pass.firstDrawPacket) + pass.drawPacketCount;
		if (pass.firstDrawPacket < 0 || pass.drawPacketCount < 0 || end > frame->NumDrawPackets() ||
		    (pass.drawPacketCount > 0 && (pass.firstDrawPacket < scene.firstDrawPacket || end > drawEnd))) {
			return Fail(error, CIDF_INVALID_DRAW_RANGE, pass.drawPacketCount, p);
		}
		if (pass.category == RPC_ARB2_INTERACTION) {
			// Interaction passes are counted here and judged after the loop, so the ranges of the
			// remaining passes are still checked. The view keeps the index of the last one, which
			// is the pass named if there turn out to be several.
			interactionPasses++;
			interactionUsable = interactionUsable && PassUsable(pass, true);
			view->interactionPass = p;
		} else if (pass.category == RPC_STENCIL_SHADOW || pass.category == RPC_SHADOW_MAP) {
			// The reference selects which field of the view is filled. It holds -1 until a pass of
			// that kind is found, so a slot that is already set means a second pass of the same
			// kind, which fails at once.
			int32_t &slot = pass.category == RPC_STENCIL_SHADOW ? view->stencilShadowPass : view->shadowMapPass;
			if (slot >= 0 || !PassUsable(pass, false)) {
				return Fail(error, pass.category == RPC_STENCIL_SHADOW ? CIDF_SHADOW_PACKET_MISMATCH : CIDF_SHADOW_MAP,
				            int(pass.category), p);
			}
			slot = p;
		}
	}
	if (interactionPasses == 0) {
		return Fail(error, CIDF_INVALID_INTERACTION_PASS, -1);
	}
	if (interactionPasses > 1 || !interactionUsable) {
		return Fail(error, CIDF_INVALID_INTERACTION_PASS, 3, view->interactionPass);
	}
	const scenePacketPass_s &interaction = frame->Pass(view->interactionPass);
	// The end index cannot overflow an int: the loop above has already shown that this pass ends
	// at or before the frame's number of draw packets.
	w.interactionFirst = interaction.firstDrawPacket;
	w.interactionCursor = interaction.firstDrawPacket;
	w.interactionEnd = interaction.firstDrawPacket + interaction.drawPacketCount;
	view->interactionPackets = interaction.drawPacketCount;
	// Without a shadow pass, cursor and end are both 0, which is an empty range.
	w.shadow.stencilCursor = w.shadow.stencilPassEnd = 0;
	w.shadow.mapCursor = w.shadow.mapPassEnd = 0;
	if (view->stencilShadowPass >= 0) {
		const scenePacketPass_s &pass = frame->Pass(view->stencilShadowPass);
		w.shadow.stencilCursor = pass.firstDrawPacket;
		w.shadow.stencilPassEnd = pass.firstDrawPacket + pass.drawPacketCount;
		// Added, not assigned, because a view may have both a stencil pass and a shadow map pass.
		// Stencil packets 12 and map packets 30 give 42.
		view->shadowPackets += pass.drawPacketCount;
	}
	if (view->shadowMapPass >= 0) {
		const scenePacketPass_s &pass = frame->Pass(view->shadowMapPass);
		w.shadow.mapCursor = pass.firstDrawPacket;
		w.shadow.mapPassEnd = pass.firstDrawPacket + pass.drawPacketCount;
		view->shadowPackets += pass.drawPacketCount;
	}
	return true;
}

// Finds the brightest scaled light colour of the view and splits the light scale so that no colour
// exceeds the back end's maximum. With scale 2, maximum 4 and a register of 3, the largest value
// is 6: lightScale becomes 2 * 4 / 6 = 1.33 and overBright 6 / 4 = 1.5. The register then yields
// 4, and multiplying by overBright restores 6.
bool LightScale(classicInteractionDomainView_s *view, classicInteractionBuildError_s *error) {
	const float scale = r_lightScale.GetFloat();
	const float maximum = tr.backEndMaxLightScale;
	// The last test is written as a negation of "greater than zero"; zero and negative maxima are
	// refused, because the maximum is a divisor further down.
	if (!std::isfinite(scale) || !std::isfinite(maximum) || !(maximum > 0.0f)) {
		return Fail(error, CIDF_NONFINITE_VALUE, 1);
	}
	// Starting at 1 makes 1 the smallest possible result. With a maximum of 0.5, overBright is
	// therefore at least 2, however dark the lights are.
	float largest = 1.0f;
	int ordinal = 0;
	for (const viewLight_s *light = view->head.view->lights; light != nullptr; light = light->next, ordinal++) {
		// Looser than InteractionLight: a fog or blend light that has interaction chains takes
		// part in the maximum too. The ordinal grows in the loop header, so skipped lights still
		// use up a number and it remains the position in the view's light list.
		if (!HasInteractionChains(light) || light->lightMaterial == nullptr) {
			continue;
		}
		const kaMaterial *material = light->lightMaterial;
		const int count = material->GetNumRegisters();
		if (light->registers == nullptr || count <= 0) {
			return Fail(error, CIDF_MISSING_SHADER_REGISTERS, count, -1, -1, ordinal);
		}
		if (material->GetNumStages() <= 0) {
			return Fail(error, CIDF_UNSUPPORTED_MATERIAL, 0, -1, -1, ordinal);
		}
		// Stage conditions are not looked at, so a stage that is switched off also raises the
		// maximum. The scale thus does not jump when a light's stage turns on or off.
		for (int s = 0; s < material->GetNumStages(); s++) {
			const shaderStage_t *stage = material->GetStage(s);
			// Red, green and blue only. Alpha is left out here and is not scaled in Primitives
			// either; the two places must agree.
			for (int c = 0; c < 3; c++) {
				float value = 0.0f;
				if (!R_ClassicInteractionDomain_ReadRegister(light->registers, count, stage->colorRegisters[c], &value,
				                                             error, s)) {
					error->light = ordinal;
					return false;
				}
				const float v = value * scale;
				// Two finite factors can still give an infinite product, for example 1e38 times
				// 10, so the product is tested and not just the register.
				if (!std::isfinite(v)) {
					return Fail(error, CIDF_NONFINITE_VALUE, stage->colorRegisters[c], -1, -1, ordinal, -1, s);
				}
				if (v > largest) {
					largest = v;
				}
			}
		}
	}
	view->maxLightValue = largest;
	if (maximum >= largest) {
		view->lightScale = scale;
		view->overBright = 1.0f;
	} else {
		view->lightScale = scale * maximum / largest;
		view->overBright = largest / maximum;
	}
	// The product scale * maximum is formed before the division and can overflow by itself, so the
	// results need a test of their own.
	if (!std::isfinite(view->lightScale) || !std::isfinite(view->overBright)) {
		return Fail(error, CIDF_NONFINITE_VALUE, 2);
	}
	return true;
}

// --- Primitives -----------------------------------------------------------------------------

// The surface and light a primitive is built for, and where its records go.
struct primitiveSource_s {
	classicInteractionDomainSurface_s *surface;
	classicInteractionDomainLight_s *light;
	int surfaceIndex;
	int viewFirstLight, viewFirstSurface;
	// The interaction packet being built from; SubmitPrimitive uses it to say where a failure
	// happened.
	int drawPacket;
};

// Closes the gathered bump, diffuse and specular work into one primitive record. The template
// holds what is the same for all primitives of a light stage and is copied, so the caller can go
// on using it. A primitive that draws nothing is still recorded, counted as a no-op, and returns
// true; false means that the whole view fails.
bool SubmitPrimitive(const classicInteractionDomainPrimitive_s &primitiveTemplate, classicInteractionWork_s &work,
                     const primitiveSource_s &src, classicInteractionBuildError_s *error) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const int lightOrdinal = src.light->lightOrdinal;
	if (state.numPrimitives >= CLASSIC_INTERACTION_MAX_PRIMITIVES) {
		return Fail(error, CIDF_PRIMITIVE_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_PRIMITIVES, -1, src.drawPacket,
		            lightOrdinal);
	}
	classicInteractionDomainPrimitive_s p = primitiveTemplate;
	// Without a bump image no textures are registered, and the handles keep the values the
	// template came with.
	if (work.bumpImage == nullptr) {
		p.disposition = CIDP_NOOP_MISSING_BUMP;
	} else {
		// What the classic submission fills in stays in the work, as it does there.
		const kaImage *black = BlackImage();
		// Because black stays in the work, Present is false for it afterwards. With r_skipDiffuse
		// set, a second diffuse stage therefore replaces the first without submitting a primitive,
		// unless the work is submitted for another reason.
		if (work.diffuseImage == nullptr || r_skipDiffuse.GetBool()) {
			work.diffuseImage = black;
		}
		// An ambient light gives no specular part, whatever image the material names.
		if (work.specularImage == nullptr || r_skipSpecular.GetBool() || p.ambientLight) {
			work.specularImage = black;
		}
		if (r_skipBump.GetBool() && FlatNormalImage() != nullptr) {
			work.bumpImage = FlatNormalImage();
		}
		// Registration runs bump, diffuse, specular and stops at the first failure. Entries added
		// before that are not taken back here; FailView drops them when it restores the texture
		// count.
		if (!R_ClassicInteractionDomain_AddTexture(work.bumpImage, &p.bumpTexture, error, work.bumpStage) ||
		    !R_ClassicInteractionDomain_AddTexture(work.diffuseImage, &p.diffuseTexture, error, work.diffuseStage) ||
		    !R_ClassicInteractionDomain_AddTexture(work.specularImage, &p.specularTexture, error, work.specularStage)) {
			return Locate(error, src.drawPacket, lightOrdinal, src.surface->chainOrdinal);
		}
		// Images are compared by pointer with the black image, so a part counts when it has
		// another image and a colour with a positive component. If neither part does, the
		// primitive is a CIDP_NOOP_BLACK.
		const bool draws = (work.diffuseImage != black && AnyPositive(work.diffuseColor)) ||
		                   (work.specularImage != black && AnyPositive(work.specularColor));
		p.disposition = draws ? CIDP_DRAW : CIDP_NOOP_BLACK;
	}
	// The stage numbers are kept even where the image was replaced by black or the flat normal
	// map, so they tell which stage was gathered, not which image was bound. A kind that was not
	// met stays -1.
	p.bumpStage = work.bumpStage;
	p.diffuseStage = work.diffuseStage;
	p.specularStage = work.specularStage;
	p.vertexColor = work.vertexColor;
	std::memcpy(p.diffuseColor, work.diffuseColor, sizeof(p.diffuseColor));
	std::memcpy(p.specularColor, work.specularColor, sizeof(p.specularColor));
	std::memcpy(p.bumpMatrix, work.bumpMatrix, sizeof(p.bumpMatrix));
	std::memcpy(p.diffuseMatrix, work.diffuseMatrix, sizeof(p.diffuseMatrix));
	std::memcpy(p.specularMatrix, work.specularMatrix, sizeof(p.specularMatrix));
	// The colours are products of a stage colour and a light colour, and finite inputs do not
	// guarantee a finite product. The test runs for no-op primitives too.
	if (!R_ClassicInteractionDomain_Finite(p.diffuseColor, 4) || !R_ClassicInteractionDomain_Finite(p.specularColor, 4) || !R_ClassicInteractionDomain_Finite(p.bumpMatrix, 8) ||
	    !R_ClassicInteractionDomain_Finite(p.diffuseMatrix, 8) || !R_ClassicInteractionDomain_Finite(p.specularMatrix, 8)) {
		return Fail(error, CIDF_NONFINITE_VALUE, 4, -1, src.drawPacket, lightOrdinal, src.surface->chainOrdinal);
	}
	// The hash has to follow the last field written. Until here the record is a local copy, so a
	// failure above leaves the primitive pool and the surface's counters unchanged.
	p.hash = R_ClassicInteractionDomain_HashPrimitive(p, src.viewFirstLight, src.viewFirstSurface);
	state.primitives[state.numPrimitives++] = p;
	// Each primitive raises the total and exactly one of the other two counters. PrepareView later
	// compares the sums over the view with the number of pool entries.
	src.surface->numPrimitives++;
	if (p.disposition == CIDP_DRAW) {
		src.surface->drawPrimitives++;
	} else {
		src.surface->noopPrimitives++;
	}
	return true;
}

void ClearWork(classicInteractionWork_s &work) {
	std::memset(&work, 0, sizeof(work));
	// Zero would be a valid stage number, so "no stage" has to be set to -1 after the memset.
	work.bumpStage = work.diffuseStage = work.specularStage = -1;
	// Each matrix is two rows of four floats, so entries 0 and 5 give the rows (1, 0, 0, 0) and
	// (0, 1, 0, 0), which leave the texture coordinates as they are.
	for (float *m : {work.bumpMatrix, work.diffuseMatrix, work.specularMatrix}) {
		m[0] = 1.0f;
		m[5] = 1.0f;
	}
}

// Builds a surface's primitives: the outer loop takes the light's active stages, the inner one
// gathers the material's stages into groups and submits each. Two active light stages on a
// material with one bump, one diffuse and one specular stage give two primitives. Both materials'
// stages and the light's registers have been checked by PrepareLight and ReceivingSurface before
// this runs.
bool Primitives(const prepareWalk_s &w, classicInteractionDomainLight_s *light,
                classicInteractionDomainSurface_s *surface, int surfaceIndex, const drawSurf_s *surf,
                classicInteractionBuildError_s *error) {
	const viewLight_s *vl = light->viewLight;
	const kaMaterial *lightShader = vl->lightMaterial;
	const kaMaterial *material = surf->surfMaterial;
	const int lightOrdinal = light->lightOrdinal;
	const int chainOrdinal = surface->chainOrdinal;
	const int at = surface->drawPacket;
	const float *lightRegs = vl->registers;
	const int lightCount = lightShader->GetNumRegisters();
	const float *surfaceRegs = surf->registers;
	const int surfaceCount = material->GetNumRegisters();
	const viewEntity_s *space = surf->entity;
	primitiveSource_s src = {surface, light, surfaceIndex, w.viewFirstLight, w.viewFirstSurface, at};
	// The pointer difference is an index only because PrepareLight passes a record that lives in
	// the state's light array; a copy of the light would give a meaningless number.
	const int lightIndex = int(light - R_ClassicInteractionDomain_MutableState().lights);

	kaPlane localPlanes[4];
	for (int i = 0; i < 4; i++) {
		R_GlobalPlaneToLocal(space->modelMat, vl->projectionPlanes[i], localPlanes[i]);
	}
	// Set even if nothing is appended afterwards. With all light stages off, the surface keeps
	// this index and a count of 0.
	surface->firstPrimitive = R_ClassicInteractionDomain_MutableState().numPrimitives;

	for (int m = 0; m < lightShader->GetNumStages(); m++) {
		const shaderStage_t *lightStage = lightShader->GetStage(m);
		bool on = false;
		if (!R_ClassicInteractionDomain_EvaluateCondition(lightStage, lightRegs, lightCount, &on, error, m)) {
			return Locate(error, at, lightOrdinal, chainOrdinal);
		}
		// A light stage that is off adds no primitive at all, not even a no-op.
		if (!on) {
			continue;
		}
		classicInteractionDomainPrimitive_s t;
		R_ClassicInteractionDomain_InitPrimitive(&t);
		if (!R_ClassicInteractionDomain_AddTexture(lightStage->texture.image, &t.lightProjectionTexture, error, m) ||
		    !R_ClassicInteractionDomain_AddTexture(vl->attenuationImage, &t.lightFalloffTexture, error, m)) {
			return Locate(error, at, lightOrdinal, chainOrdinal);
		}
		// A fresh copy for each light stage, since baking a texture matrix changes the planes in
		// place. Working on localPlanes directly would carry one stage's matrix into the next.
		kaPlane planes[4] = {localPlanes[0], localPlanes[1], localPlanes[2], localPlanes[3]};
		if (lightStage->texture.hasMatrix) {
			// The registers the matrix names are checked before the classic builder reads them.
			float rows[8];
			if (!R_ClassicInteractionDomain_EvaluateTextureMatrix(&lightStage->texture, lightRegs, lightCount, rows,
			                                                      error, m)) {
				return Locate(error, at, lightOrdinal, chainOrdinal);
			}
			float textureMatrix[16];
			RB_GetShaderTextureMatrix(lightRegs, &lightStage->texture, textureMatrix);
			RB_BakeTextureMatrixIntoTexgen(planes, textureMatrix);
		}
		float lightColor[4];
		for (int c = 0; c < 4; c++) {
			if (!R_ClassicInteractionDomain_ReadRegister(lightRegs, lightCount, lightStage->colorRegisters[c],
			                                             &lightColor[c], error, m)) {
				return Locate(error, at, lightOrdinal, chainOrdinal);
			}
			// Alpha keeps its register value, to match LightScale, which looked at the first three
			// components when it chose the scale.
			if (c < 3) {
				lightColor[c] *= w.view->lightScale;
			}
		}
		if (!R_ClassicInteractionDomain_Finite(lightColor, 4)) {
			return Fail(error, CIDF_NONFINITE_VALUE, 5, -1, at, lightOrdinal, chainOrdinal, m);
		}

		t.drawSurf = surf;
		t.viewLight = vl;
		t.light = lightIndex;
		t.surface = surfaceIndex;
		t.lightStage = m;
		t.receiver = surface->receiver;
		// Translucent receivers take less-or-equal, the other two classes equal. An equal test
		// lets a fragment through just where the same depth is already in the buffer.
		t.depth = surface->receiver == CIDR_TRANSLUCENT ? CIDD_LESS_OR_EQUAL : CIDD_EQUAL;
		if (!CullFor(material, &t.cull)) {
			return Fail(error, CIDF_UNSUPPORTED_STATE, int(material->GetCullType()), -1, at, lightOrdinal,
			            chainOrdinal);
		}
		t.ambientLight = lightShader->IsAmbientLight();
		t.materialFlag = (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) != 0;
		// Without the flag the offsets keep the values InitPrimitive gave them. The material
		// scales the units but not the factor: units of -2 and a material offset of 3 give -6.
		if (t.materialFlag) {
			t.polygonOffset[0] = r_offsetFactor.GetFloat();
			t.polygonOffset[1] = r_offsetUnits.GetFloat() * material->GetPolygonOffset();
		}
		std::memcpy(t.modelMatrix, space->modelMat, sizeof(t.modelMatrix));
		std::memcpy(t.modelViewMatrix, space->modelViewMat, sizeof(t.modelViewMatrix));
		kaVec3 local;
		// Both origins are moved into the entity's model space, like the projection planes above.
		// They differ in the fourth component, 0 for the light and 1 for the view, which matters
		// to code that reads all four floats.
		R_GlobalPointToLocal(space->modelMat, vl->globalOrigin, local);
		t.localLightOrigin[0] = local.x;
		t.localLightOrigin[1] = local.y;
		t.localLightOrigin[2] = local.z;
		t.localLightOrigin[3] = 0.0f;
		R_GlobalPointToLocal(space->modelMat, w.view->head.view->request.origin, local);
		t.localViewOrigin[0] = local.x;
		t.localViewOrigin[1] = local.y;
		t.localViewOrigin[2] = local.z;
		t.localViewOrigin[3] = 1.0f;
		for (int i = 0; i < 4; i++) {
			for (int j = 0; j < 4; j++) {
				// Component j of plane i is stored at i * 4 + j, so the last component of plane 2
				// is element 11. PrepareLight uses the same layout for the light's own planes,
				// which stay in global space.
				t.lightProjection[i * 4 + j] = planes[i][j];
			}
		}
		if (!R_ClassicInteractionDomain_Finite(t.polygonOffset, 2) || !R_ClassicInteractionDomain_Finite(t.modelMatrix, 16) || !R_ClassicInteractionDomain_Finite(t.modelViewMatrix, 16) ||
		    !R_ClassicInteractionDomain_Finite(t.localLightOrigin, 4) || !R_ClassicInteractionDomain_Finite(t.localViewOrigin, 4) || !R_ClassicInteractionDomain_Finite(t.lightProjection, 16)) {
			return Fail(error, CIDF_NONFINITE_VALUE, 6, -1, at, lightOrdinal, chainOrdinal, m);
		}

		// The work starts empty for each light stage and closes a group when a stage would
		// overwrite something pending. For the stages bump, diffuse A, specular S, diffuse B,
		// reaching B submits bump, A and S. B then takes A's place while S stays in the work, so
		// the submit after the loop records bump, B and S.
		classicInteractionWork_s work;
		ClearWork(work);
		for (int s = 0; s < material->GetNumStages(); s++) {
			const shaderStage_t *stage = material->GetStage(s);
			bool enabled = false;
			// The condition is evaluated before the ambient test, so a condition that cannot be
			// evaluated fails the surface even on an ambient stage, which would otherwise be
			// skipped.
			if (!R_ClassicInteractionDomain_EvaluateCondition(stage, surfaceRegs, surfaceCount, &enabled, error, s)) {
				return Locate(error, at, lightOrdinal, chainOrdinal);
			}
			if (!enabled || stage->lighting == STAGE_AMBIENT) {
				continue;
			}
			// After this test one of three lighting kinds is left, and the default branch of the
			// switch below is not reached.
			if (stage->lighting != STAGE_BUMP && stage->lighting != STAGE_DIFFUSE &&
			    stage->lighting != STAGE_SPECULAR) {
				return Fail(error, CIDF_UNSUPPORTED_STATE, int(stage->lighting), -1, at, lightOrdinal, chainOrdinal, s);
			}
			// Bump stages are exempt because their vertex colour mode is not copied into the work.
			if (stage->lighting != STAGE_BUMP && (stage->vertexColor < 0 || stage->vertexColor > 2)) {
				return Fail(error, CIDF_UNSUPPORTED_STATE, int(stage->vertexColor), -1, at, lightOrdinal, chainOrdinal,
				            s);
			}
			switch (stage->lighting) {
			case STAGE_BUMP:
				// The test is on the bump image alone. Two bump stages in a row therefore submit a
				// primitive without diffuse or specular, which SubmitPrimitive fills with black
				// and records as a no-op.
				if (work.bumpImage != nullptr && !SubmitPrimitive(t, work, src, error)) {
					return false;
				}
				// A new bump stage starts a new group, so the images of the old one must go;
				// otherwise they would be drawn again with the new normal map. Colours and
				// matrices can stay, as the next diffuse or specular stage overwrites its own.
				work.diffuseImage = nullptr;
				work.specularImage = nullptr;
				work.diffuseStage = work.specularStage = -1;
				work.bumpImage = stage->texture.image;
				work.bumpStage = s;
				if (!R_ClassicInteractionDomain_EvaluateTextureMatrix(&stage->texture, surfaceRegs, surfaceCount,
				                                                      work.bumpMatrix, error, s)) {
					return Locate(error, at, lightOrdinal, chainOrdinal);
				}
				break;
			case STAGE_DIFFUSE:
			case STAGE_SPECULAR: {
				const bool diffuse = stage->lighting == STAGE_DIFFUSE;
				// A reference to the pointer in the work, so the assignment further down fills the
				// chosen slot, and a change made by SubmitPrimitive is seen through it.
				const kaImage *&image = diffuse ? work.diffuseImage : work.specularImage;
				if (Present(image) && !SubmitPrimitive(t, work, src, error)) {
					return false;
				}
				float *color = diffuse ? work.diffuseColor : work.specularColor;
				// The matrix and colour are written only after the pending primitive has gone out,
				// because they overwrite the values that primitive needed.
				if (!R_ClassicInteractionDomain_EvaluateTextureMatrix(
				        &stage->texture, surfaceRegs, surfaceCount, diffuse ? work.diffuseMatrix : work.specularMatrix,
				        error, s) ||
				    !R_ClassicInteractionDomain_EvaluateStageColor(stage, surfaceRegs, surfaceCount, color, true, error,
				                                                   s)) {
					return Locate(error, at, lightOrdinal, chainOrdinal);
				}
				image = stage->texture.image;
				(diffuse ? work.diffuseStage : work.specularStage) = s;
				// The light colour is multiplied in at gathering time, so the work's colours
				// belong to the current light stage and cannot be carried over to another.
				for (int c = 0; c < 4; c++) {
					color[c] *= lightColor[c];
				}
				// A primitive has a single vertex colour mode, so where its diffuse and specular
				// stages differ, the one that comes later in the material wins.
				work.vertexColor = int32_t(stage->vertexColor);
				break;
			}
			default:
				break;
			}
		}
		// Submits what the last stages left behind. A bump image alone is enough, and so is a
		// diffuse or specular image without a bump, which becomes a CIDP_NOOP_MISSING_BUMP. A
		// material whose stages are all off leaves nothing and adds no primitive.
		if ((work.bumpImage != nullptr || Present(work.diffuseImage) || Present(work.specularImage)) &&
		    !SubmitPrimitive(t, work, src, error)) {
			return false;
		}
	}
	return true;
}

// --- Surfaces -------------------------------------------------------------------------------

bool MaterialUsable(const kaMaterial *m) {
	// The stage count must exceed the ambient stage count, so at least one stage takes part in
	// lighting.
	return m != nullptr && m->GetNumStages() > m->GetNumAmbientStages() && !m->IsPortalSky();
}

// Pairs one surface of a light's chain with the packet at the cursor, checks that both describe
// the same thing, and appends the surface with its primitives. The first failed check ends the
// whole view. From step 6 on the record is already in the pool, so a later failure leaves it there
// until FailView restores the counts.
bool ReceivingSurface(prepareWalk_s &w, classicInteractionDomainLight_s *light, const drawSurf_s *surf, int receiver,
                      int chainOrdinal, int lightSurfaceOrdinal) {
	const kaScenePacketFrame *frame = w.frame;
	classicInteractionBuildError_s *error = w.error;
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const int lightOrdinal = light->lightOrdinal;
	const int at = w.interactionCursor;
	auto fail = [&](int failure, int detail, int stage = -1) {
		return Fail(error, failure, detail, w.view->interactionPass, at, lightOrdinal, chainOrdinal, stage);
	};

	// 1. Something the interaction program can draw.
	const srfTriangles_s *tri = surf->triangles;
	const kaMaterial *material = surf->surfMaterial;
	if (tri == nullptr || tri->indexes == nullptr || surf->entity == nullptr || !MaterialUsable(material)) {
		return fail(CIDF_INVALID_DRAW_PACKET, receiver);
	}

	// 2. The packet at the cursor is this surface's. The capture numbers a pass's packets in order.
	if (at < w.interactionFirst || at >= w.interactionEnd || at >= frame->NumDrawPackets()) {
		return fail(CIDF_SOURCE_PACKET_MISMATCH, lightSurfaceOrdinal);
	}
	const drawPacket_s &packet = frame->DrawPacket(at);
	// The packet must name the same view, surface, light and chain position as this walk. Its
	// receiver class is one higher than the receiver number, so receiver 0 expects class 1. Its
	// ordinal counts from the start of the pass: a cursor of 57 in a pass that starts at 50
	// expects 7.
	if (packet.passCategory != RPC_ARB2_INTERACTION || packet.view != w.view->head.view || packet.surface != surf ||
	    packet.interaction.light != light->viewLight || packet.interaction.lightIndex != lightOrdinal ||
	    packet.interaction.receiverClass != receiver + 1 || packet.interaction.chainPosition != chainOrdinal ||
	    packet.interaction.ordinal != at - w.interactionFirst) {
		return fail(CIDF_SOURCE_PACKET_MISMATCH, lightSurfaceOrdinal);
	}

	// 3. Its records.
	const int gi = packet.geometryIndex, ii = packet.instanceIndex, mi = packet.materialIndex;
	// The index and the pointer must name the same record, and the record must name the surface's
	// own triangles; one agreeing without the other is refused. The instance and material checks
	// below follow the same pattern.
	if (gi < 0 || gi >= frame->NumGeometryRecords() || packet.geometry != &frame->GeometryRecord(gi) ||
	    packet.geometry->triangles != tri) {
		return fail(CIDF_MISSING_GEOMETRY_RECORD, gi);
	}
	const scenePacketGeometryRecord_s &geometry = *packet.geometry;
	// A record with both counts 0 is taken as carrying no counts. If either is set, both are
	// compared, so 0 vertices and 300 indexes is not treated as blank.
	if ((geometry.vertexCount != 0 || geometry.indexCount != 0) &&
	    (geometry.vertexCount != tri->numVerts || geometry.indexCount != tri->numIndexes)) {
		return fail(CIDF_MISSING_GEOMETRY_RECORD, geometry.indexCount);
	}
	if (ii < 0 || ii >= frame->NumInstanceRecords() || packet.instance != &frame->InstanceRecord(ii) ||
	    packet.instance->space != surf->entity) {
		return fail(CIDF_MISSING_INSTANCE_RECORD, ii);
	}
	const scenePacketInstanceRecord_s &instance = *packet.instance;
	if (mi < 0 || mi >= frame->NumMaterialRecords() || packet.material != &frame->MaterialRecord(mi) ||
	    packet.material->material != material) {
		return fail(CIDF_MISSING_MATERIAL_RECORD, mi);
	}

	// 4. Deforms and skinning.
	int deformRole = 0, deformOutcome = 0;
	uint64_t deformToken = 0;
	// A deforming material is checked against its contract here when r_rendererSharedDeform is on.
	// When it is off, step 7 refuses the surface with CIDF_DEFORM.
	const bool deforms = material->Deform() != 0;
	if (deforms && r_rendererSharedDeform.GetBool() &&
	    !R_ClassicInteractionDomain_ValidateDeformContract(surf, &packet, CDR_INTERACTION_RECEIVER, &deformRole,
	                                                       &deformOutcome, &deformToken)) {
		return fail(CIDF_DEFORM_CONTRACT, R_ClassicInteractionDomain_DeformContractFailureDetail(surf, &packet));
	}
	if (geometry.skinningMode > 1) {
		return fail(CIDF_SKINNING, geometry.skinningMode);
	}
	// Mode 1 needs proof that skinned vertices exist: GPU skinning, frame caches already built, or
	// a token from the deform contract. Mode 0 needs none, and higher modes were refused above.
	if (geometry.skinningMode == 1 && !(tri->gpuSkinned || tri->frameCachesBuilt) && deformToken == 0) {
		return fail(CIDF_DEFORM, geometry.skinningMode);
	}

	// 5. The instance.
	const bool registersUsable =
	    packet.hasRegisters != 0 && instance.hasRegisters != 0 && instance.registers == surf->registers;
	// The instance must point at the very registers the surface has, because Primitives reads them
	// through the surface while the count checked below comes from the instance.
	if (!registersUsable) {
		return fail(CIDF_MISSING_SHADER_REGISTERS, instance.registerCount);
	}
	// The record and the live entity are both consulted, and either one is enough to refuse.
	// Detail 1 stands for the weapon hack and 2 for the model's own depth hack.
	if (instance.weaponDepthHack != 0 || surf->entity->depthHackInView) {
		return fail(CIDF_DEPTH_HACK, 1);
	}
	if (instance.modelDepthHack != 0.0f || surf->entity->modelDepthHack != 0.0f) {
		return fail(CIDF_DEPTH_HACK, 2);
	}
	// A negative determinant mirrors the model and reverses its winding, which would swap the
	// faces that culling removes. A NaN determinant is not below zero and gets past this test, so
	// the finite test that follows is needed as well.
	if (instance.mirrored != 0 || ClassicDomain_ModelDeterminant(instance.modelMatrix) < 0.0f) {
		return fail(CIDF_NEGATIVE_SCALE, 1);
	}
	if (!R_ClassicInteractionDomain_Finite(instance.modelMatrix, 16) || !R_ClassicInteractionDomain_Finite(instance.modelViewMatrix, 16)) {
		return fail(CIDF_NONFINITE_VALUE, 7);
	}

	// 6. The record.
	if (state.numSurfaces >= CLASSIC_INTERACTION_MAX_SURFACES) {
		return fail(CIDF_SURFACE_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_SURFACES);
	}
	// The slot is claimed before it is filled. Its index is kept because the primitives and their
	// hashes refer to the surface by it.
	const int surfaceIndex = state.numSurfaces++;
	classicInteractionDomainSurface_s &surface = state.surfaces[surfaceIndex];
	R_ClassicInteractionDomain_InitSurface(&surface);
	surface.drawSurf = surf;
	surface.viewLight = light->viewLight;
	surface.drawPacket = at;
	surface.light = int(light - state.lights);
	surface.lightSurfaceOrdinal = lightSurfaceOrdinal;
	surface.chainOrdinal = chainOrdinal;
	surface.receiver = classicInteractionDomainReceiver_t(receiver);
	surface.materialRecord = mi;
	// The packet's geometry reference in its own word order: vertices, reserved, indexes, reserved.
	surface.geometryFields[0] = int32_t(packet.vertexCount);
	surface.geometryFields[1] = int32_t(packet.reserved0);
	surface.geometryFields[2] = int32_t(packet.indexCount);
	surface.geometryFields[3] = int32_t(packet.reserved1[0]);
	// The instance reference as the starts, then the ends, of its instance and register ranges.
	surface.instanceFields[0] = ii;
	// For instance record 12, an instance count of 1 and 8 registers, the four words are 12, 0, 13
	// and 8.
	surface.instanceFields[1] = 0;
	surface.instanceFields[2] = ii + int32_t(packet.instanceCount);
	surface.instanceFields[3] = instance.registerCount;
	surface.deformRole = deformRole;
	surface.deformOutcome = deformOutcome;
	surface.deformToken = deformToken;
	// The first counter marks a surface with a deform contract, the other two its outcome. An
	// outcome that is neither completed nor empty shows up in the first counter alone.
	if (deformToken != 0) {
		surface.deformCounts[0] = 1;
		surface.deformCounts[1] = deformOutcome == CDO_COMPLETED ? 1 : 0;
		surface.deformCounts[2] = deformOutcome == CDO_EMPTY ? 1 : 0;
	}

	// 7. The material.
	if (deforms && !r_rendererSharedDeform.GetBool()) {
		return fail(CIDF_DEFORM, material->Deform());
	}
	if (material->GetNumStages() <= 0 || material->GetNumStages() == material->GetNumAmbientStages() ||
	    material->GetSort() >= 100.0f || material->HasSubview() || material->HasGui()) {
		return fail(CIDF_UNSUPPORTED_MATERIAL, 0);
	}
	// A light chain's surface carries the light's specular texgen coordinates, which the interaction
	// programs never read: only a texgen transform (skies) or stage colours (decals) make it special.
	const int special = surf->surfFlags & (drawSurf_s::DSF_EFFECT | drawSurf_s::DSF_IN_WORLD_GUI);
	if (special != 0 || surf->texGenTransform != nullptr || surf->stageColorCache != nullptr) {
		return fail(CIDF_SPECIAL_SURFACE, surf->surfFlags);
	}
	if (RB_FlatDiffuseSurfaceActive(surf)) {
		return fail(CIDF_FLAT_DIFFUSE, 0);
	}
	// The table is looked up by the packet's material index, and the record found must name both
	// the same index and the same material. This catches a table whose entries no longer line up
	// with the captured packets.
	const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(mi);
	if (record == nullptr || record->material != material || record->index != mi) {
		return fail(CIDF_MISSING_MATERIAL_RECORD, mi);
	}
	// Generation 0 is refused. The first accepted surface sets the view's generation and the later
	// ones must match it: after a 5, a record with 6 is stale. The view keeps it as a signed
	// number, hence the cast back for the comparison.
	if (record->generation == 0 ||
	    (w.view->materialGeneration != 0 && uint32_t(w.view->materialGeneration) != record->generation)) {
		return fail(CIDF_STALE_MATERIAL_RECORD, int(record->generation));
	}
	w.view->materialGeneration = int32_t(record->generation);
	const int registerCount = material->GetNumRegisters();
	// Table, instance and material must agree on the number of registers, because the material's
	// count is the bound for each read of the surface's registers in Primitives.
	if (record->registerCount != registerCount || instance.registerCount != registerCount) {
		return fail(CIDF_MISSING_SHADER_REGISTERS, record->registerCount);
	}
	if (record->pbr) {
		return fail(CIDF_ENHANCED_MATERIAL, mi);
	}
	if (record->customProgram || record->customGLSL || material->HasCustomGLSLLighting()) {
		return fail(CIDF_CUSTOM_LIGHTING, mi);
	}
	// Tested whether or not the material uses polygon offset, so a non-finite product refuses the
	// surface even where Primitives would leave the offsets out.
	const float offsets[2] = {r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset()};
	if (!R_ClassicInteractionDomain_Finite(offsets, 2)) {
		return fail(CIDF_NONFINITE_VALUE, 8);
	}
	// Primitives uses stage pointers without a null test, so they are tested here first. Ambient
	// stages are not drawn by it and skip the texture check, but a custom program on one still
	// refuses the surface.
	for (int s = 0; s < material->GetNumStages(); s++) {
		const shaderStage_t *stage = material->GetStage(s);
		if (stage == nullptr) {
			return fail(CIDF_UNSUPPORTED_MATERIAL, s, s);
		}
		if (stage->newStage != nullptr) {
			return fail(CIDF_CUSTOM_LIGHTING, s, s);
		}
		if (stage->lighting != STAGE_AMBIENT && !R_ClassicInteractionDomain_TextureStageFixed(stage, error, s)) {
			return Locate(error, at, lightOrdinal, chainOrdinal);
		}
	}
	surface.materialPassCount = record->worldPassCount;
	surface.materialRecordGeneration = int32_t(record->generation);

	// 8. Primitives.
	if (!Primitives(w, light, &surface, surfaceIndex, surf, error)) {
		return false;
	}

	// 9. Seal and count.
	surface.hash = R_ClassicInteractionDomain_HashSurface(surface, w.viewFirstLight, w.viewFirstSurface);
	// The light's totals grow once nothing can fail any more, so they describe complete surfaces.
	light->numSurfaces++;
	light->receiverSurfaces[receiver]++;
	light->numPrimitives += surface.numPrimitives;
	light->drawPrimitives += surface.drawPrimitives;
	light->noopPrimitives += surface.noopPrimitives;
	light->receiverPrimitives[receiver] += surface.numPrimitives;
	for (int i = 0; i < 3; i++) {
		w.view->deformSurfaces[i] += surface.deformCounts[i];
	}
	// One packet used for one surface. PrepareView relies on this to find packets that no surface
	// claimed.
	w.interactionCursor++;
	return true;
}

// --- Lights ---------------------------------------------------------------------------------

bool PrepareLight(prepareWalk_s &w, const viewLight_s *vl, int ordinal) {
	classicInteractionBuildError_s *error = w.error;
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	const kaMaterial *lightShader = vl->lightMaterial;

	// 1-4. Room, and a light material the fixed program can draw.
	if (state.numLights >= CLASSIC_INTERACTION_MAX_LIGHTS) {
		return Fail(error, CIDF_LIGHT_POOL_OVERFLOW, CLASSIC_INTERACTION_MAX_LIGHTS, -1, -1, ordinal);
	}
	if (lightShader->GetNumStages() <= 0) {
		return Fail(error, CIDF_UNSUPPORTED_MATERIAL, 0, -1, -1, ordinal);
	}
	const int count = lightShader->GetNumRegisters();
	if (vl->registers == nullptr || count <= 0) {
		return Fail(error, CIDF_MISSING_SHADER_REGISTERS, count, -1, -1, ordinal);
	}
	// Three floats of origin followed by four planes of four. The planes are copied out again from
	// values + 3 once the record exists, so this layout must not change on its own.
	float values[19];
	for (int i = 0; i < 3; i++) {
		values[i] = vl->globalOrigin[i];
	}
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			values[3 + i * 4 + j] = vl->projectionPlanes[i][j];
		}
	}
	if (!R_ClassicInteractionDomain_Finite(values, 19)) {
		return Fail(error, CIDF_NONFINITE_VALUE, 9, -1, -1, ordinal);
	}
	classicDomainTextureHandle falloff = 0;
	// The handle is not kept, and Primitives asks for it again. Registering here makes an unusable
	// falloff image fail the light before it takes a record. The stage is -1 because the image
	// belongs to no light stage.
	if (!R_ClassicInteractionDomain_AddTexture(vl->attenuationImage, &falloff, error, -1)) {
		error->light = ordinal;
		return false;
	}
	for (int m = 0; m < lightShader->GetNumStages(); m++) {
		if (!R_ClassicInteractionDomain_TextureStageFixed(lightShader->GetStage(m), error, m)) {
			error->light = ordinal;
			return false;
		}
	}

	// 5. The record.
	const int lightIndex = state.numLights++;
	// A reference into the fixed array, so it stays valid while surfaces and primitives are
	// appended, and callees can turn it back into an index.
	classicInteractionDomainLight_s &light = state.lights[lightIndex];
	R_ClassicInteractionDomain_InitLight(&light, vl, ordinal);
	light.scissor[0] = vl->clipRect.left;
	light.scissor[1] = vl->clipRect.bottom;
	light.scissor[2] = vl->clipRect.right;
	light.scissor[3] = vl->clipRect.top;
	for (int i = 0; i < 3; i++) {
		light.globalLightOrigin[i] = vl->globalOrigin[i];
	}
	light.globalLightOrigin[3] = 1.0f;
	// Other lights keep the zero vector from InitLight.
	if (vl->isParallel) {
		const kaVec3 &v = vl->radius;
		light.lightVector[0] = v.x;
		light.lightVector[1] = v.y;
		light.lightVector[2] = v.z;
	}
	std::memcpy(light.lightProject, values + 3, sizeof(light.lightProject));
	light.viewInsideLight = vl->eyeInsideVolume;
	light.viewSeesGlobalLightOrigin = vl->eyeSeesOrigin;
	// A light that casts no shadows: an ambient light, or one whose definition says so.
	light.ambientLight = lightShader->IsAmbientLight() || (vl->def != nullptr && vl->def->noShadows);
	light.numLightStages = lightShader->GetNumStages();
	// Counts stages by their condition register: non-zero is active, zero inactive, and together
	// they make up numLightStages. Nothing is drawn from these counts; Primitives evaluates the
	// conditions again.
	for (int m = 0; m < lightShader->GetNumStages(); m++) {
		float v = 0.0f;
		if (!R_ClassicInteractionDomain_ReadRegister(vl->registers, count, lightShader->GetStage(m)->conditionRegister,
		                                             &v, error, m)) {
			error->light = ordinal;
			return false;
		}
		(v != 0.0f ? light.activeLightStages : light.inactiveLightStages)++;
	}

	// 6. Shadow work.
	if (!R_ClassicInteractionDomain_PlanLightShadows(w.frame, w.view, &light, &w.shadow, w.viewFirstLight, error)) {
		return false;
	}

	// 7. Receivers, each surface paired with the next interaction packet.
	light.firstSurface = state.numSurfaces;
	// Lights are built one after another, so a light's surfaces and primitives lie together in
	// their pools, from these indexes on for as many as its counters say.
	light.firstPrimitive = state.numPrimitives;
	// The position in this array is the receiver number used throughout. With r_skipTranslucent
	// set, the third chain is not walked; the interaction pass must then hold no translucent
	// packets either, or the cursor stops short of the end and the view fails.
	const drawSurf_s *chains[3] = {vl->localInteractions, vl->globalInteractions,
	                               r_skipTranslucent.GetBool() ? nullptr : vl->translucentInteractions};
	int lightSurfaceOrdinal = 0;
	for (int receiver = 0; receiver < 3; receiver++) {
		int k = 0;
		// The chain position k starts again at 0 for each chain, while the light's surface ordinal
		// runs on. After two local surfaces, the first global one has k 0 and ordinal 2.
		for (const drawSurf_s *s = chains[receiver]; s != nullptr; s = s->nextInChain, k++, lightSurfaceOrdinal++) {
			if (!ReceivingSurface(w, &light, s, receiver, k, lightSurfaceOrdinal)) {
				return false;
			}
		}
	}
	// Set before the hash, which is taken over the finished record.
	light.prepared = true;

	// 8. Seal.
	light.hash = R_ClassicInteractionDomain_HashLight(light, w.viewFirstLight, w.viewFirstSurface);
	return true;
}

// --- The view -------------------------------------------------------------------------------

void SumView(classicInteractionDomainView_s *view, const classicInteractionCheckpoint_s &checkpoint) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	view->firstLight = checkpoint.numLights;
	view->numLights = state.numLights - checkpoint.numLights;
	view->firstSurface = checkpoint.numSurfaces;
	view->numSurfaces = state.numSurfaces - checkpoint.numSurfaces;
	view->firstPrimitive = checkpoint.numPrimitives;
	view->numPrimitives = state.numPrimitives - checkpoint.numPrimitives;
	view->firstShadowCaster = checkpoint.numShadowCasters;
	view->numShadowCasters = state.numShadowCasters - checkpoint.numShadowCasters;
	view->numShadowMapPasses = state.numShadowMapPasses - checkpoint.numShadowMapPasses;
	// An empty range of shadow map passes is marked by -1, whereas the other first indexes stay at
	// the checkpoint when their count is 0.
	view->firstShadowMapPass = view->numShadowMapPasses > 0 ? checkpoint.numShadowMapPasses : -1;
	bool stencil = false, projected = false, point = false, hybrid = false;
	for (int i = view->firstLight; i < state.numLights; i++) {
		const classicInteractionDomainLight_s &l = state.lights[i];
		view->drawPrimitives += l.drawPrimitives;
		view->noopPrimitives += l.noopPrimitives;
		view->activeCasters += l.activeCasters;
		view->noopCasters += l.noopCasters;
		view->shadowVolumes += l.shadowVolumes;
		view->externalVolumes += l.externalVolumes;
		view->shadowedLights += l.shadowCasters > 0 ? 1 : 0;
		view->activeLightStages += l.activeLightStages;
		view->inactiveLightStages += l.inactiveLightStages;
		for (int r = 0; r < CLASSIC_INTERACTION_NUM_RECEIVERS; r++) {
			view->receiverSurfaces[r] += l.receiverSurfaces[r];
			view->receiverPrimitives[r] += l.receiverPrimitives[r];
			switch (l.receiverShadowMode[r]) {
			case CIDS_STENCIL:
				stencil = true;
				break;
			case CIDS_PROJECTED:
				projected = true;
				break;
			case CIDS_POINT:
				point = true;
				break;
			case CIDS_HYBRID:
				hybrid = true;
				break;
			default:
				break;
			}
		}
		// Counts lights, not passes: a light with projected passes for both of these receivers
		// adds 1 to projectedMapLights, while the loop over the passes below adds 2 to
		// projectedPasses.
		bool projectedLight = false, pointLight = false;
		for (int r = 0; r < 2; r++) {
			const classicInteractionDomainShadowMapPass_s *pass = R_ClassicInteractionDomain_LightShadowMapPass(&l, r);
			projectedLight = projectedLight || (pass != nullptr && pass->mode == CIDS_PROJECTED);
			pointLight = pointLight || (pass != nullptr && pass->mode == CIDS_POINT);
		}
		view->projectedMapLights += projectedLight ? 1 : 0;
		view->pointMapLights += pointLight ? 1 : 0;
	}
	for (int i = checkpoint.numShadowMapPasses; i < state.numShadowMapPasses; i++) {
		const classicInteractionDomainShadowMapPass_s &pass = state.shadowMapPasses[i];
		// The hybrid count overlaps the two after it, because a pass is tested for its stencil use
		// and for its mode separately.
		view->hybridPasses += pass.stencilUse == 2 ? 1 : 0;
		view->projectedPasses += pass.mode == CIDS_PROJECTED ? 1 : 0;
		view->pointPasses += pass.mode == CIDS_POINT ? 1 : 0;
	}
	// Different kinds within one view make it hybrid: one stencil light and one point light give
	// 2. A single receiver that is hybrid itself is enough too.
	const int kinds = int(stencil) + int(projected) + int(point);
	if (hybrid || kinds > 1) {
		view->shadowMode = CIDS_HYBRID;
	} else if (point) {
		view->shadowMode = CIDS_POINT;
	} else if (projected) {
		view->shadowMode = CIDS_PROJECTED;
	} else if (stencil) {
		view->shadowMode = CIDS_STENCIL;
	} else {
		view->shadowMode = CIDS_NONE;
	}
}

// Runs the gates, walks the lights and checks that the packets were used up. False means that the
// error is filled and that the pools may hold partial records, which the caller must give back
// through FailView.
bool PrepareView(const kaScenePacketFrame *frame, const scenePacket_s &scene, classicInteractionDomainView_s *view,
                 const classicInteractionCheckpoint_s &checkpoint, classicInteractionBuildError_s *error) {
	prepareWalk_s w = {};
	w.frame = frame;
	w.view = view;
	w.viewFirstLight = checkpoint.numLights;
	w.viewFirstSurface = checkpoint.numSurfaces;
	w.error = error;
	// The order matters because the chain stops at the first failure. ViewGates establishes the
	// view pointer that LightScale follows, and Ranges sets the cursors that the light walk needs.
	if (!FrameGates(frame, error) || !ViewGates(scene, error) || !CvarGates(view, error) || !Ranges(w, scene) ||
	    !LightScale(view, error)) {
		return false;
	}
	int ordinal = 0;
	for (const viewLight_s *vl = view->head.view->lights; vl != nullptr; vl = vl->next, ordinal++) {
		if (!InteractionLight(vl)) {
			continue;
		}
		if (!PrepareLight(w, vl, ordinal)) {
			return false;
		}
	}
	// A packet left over means that the chains and the capture disagree. With the cursor at 57 and
	// the end at 60, the detail is 3. The two tests below do the same for the shadow passes.
	if (w.interactionCursor != w.interactionEnd) {
		return Fail(error, CIDF_SOURCE_PACKET_MISMATCH, w.interactionEnd - w.interactionCursor, view->interactionPass,
		            w.interactionCursor);
	}
	if (view->stencilShadowPass >= 0 && w.shadow.stencilCursor != w.shadow.stencilPassEnd) {
		return Fail(error, CIDF_SHADOW_PACKET_MISMATCH, w.shadow.stencilPassEnd - w.shadow.stencilCursor,
		            view->stencilShadowPass, w.shadow.stencilCursor);
	}
	if (view->shadowMapPass >= 0 && w.shadow.mapCursor != w.shadow.mapPassEnd) {
		return Fail(error, CIDF_SHADOW_PACKET_MISMATCH, w.shadow.mapPassEnd - w.shadow.mapCursor, view->shadowMapPass,
		            w.shadow.mapCursor);
	}
	SumView(view, checkpoint);
	// The left side comes from the pool's growth, the right from counters carried up through
	// surfaces and lights. A difference means that a primitive was appended without being counted,
	// or the reverse.
	if (view->numPrimitives != view->drawPrimitives + view->noopPrimitives) {
		return Fail(error, CIDF_SOURCE_PACKET_MISMATCH, view->numPrimitives);
	}
	if (view->numShadowCasters != view->activeCasters + view->noopCasters) {
		return Fail(error, CIDF_SOURCE_PACKET_MISMATCH, view->numShadowCasters);
	}
	return true;
}

// Decides whether a scene gets a record at all. A world scene without an interaction pass is
// passed over and counts neither as ready nor as a fallback. One with an invalid pass range is let
// through on purpose, so that Ranges can fail it with a reason.
bool SceneEligible(const kaScenePacketFrame &frame, const scenePacket_s &scene) {
	if (scene.view == nullptr || scene.category != SPC_WORLD || scene.view->world == nullptr) {
		return false;
	}
	const int64_t end = int64_t(scene.firstPass) + scene.passCount;
	if (scene.firstPass < 0 || scene.passCount < 0 || end > frame.NumPasses()) {
		return true; // fails on its ranges
	}
	for (int p = scene.firstPass; p < end; p++) {
		if (frame.Pass(p).category == RPC_ARB2_INTERACTION) {
			return true;
		}
	}
	return false;
}

// Called for views that succeeded, so the work of failed views does not enter these totals.
void AddViewToStats(classicInteractionDomainStats_s &stats, const classicInteractionDomainView_s &v) {
	stats.readyViews++;
	stats.lights += v.numLights;
	stats.surfaces += v.numSurfaces;
	stats.primitives += v.numPrimitives;
	stats.drawPrimitives += v.drawPrimitives;
	stats.noopPrimitives += v.noopPrimitives;
	stats.shadowCasters += v.numShadowCasters;
	stats.activeCasters += v.activeCasters;
	stats.noopCasters += v.noopCasters;
	stats.shadowVolumes += v.shadowVolumes;
	stats.externalVolumes += v.externalVolumes;
	stats.shadowedLights += v.shadowedLights;
	stats.shadowMapPasses += v.numShadowMapPasses;
	stats.hybridPasses += v.hybridPasses;
	stats.projectedPasses += v.projectedPasses;
	stats.cascadedPasses += v.cascadedPasses;
	stats.pointPasses += v.pointPasses;
	stats.lightStages += v.activeLightStages + v.inactiveLightStages;
	stats.activeLightStages += v.activeLightStages;
	stats.inactiveLightStages += v.inactiveLightStages;
	for (int i = 0; i < 3; i++) {
		stats.deformSurfaces[i] += v.deformSurfaces[i];
		stats.receiverSurfaces[i] += v.receiverSurfaces[i];
	}
}

// Folds the outcome of each recorded view into one value, in record order. Failed views take part
// through their failure code. Views that found no room in the pool have no record and show up only
// in the number considered.
uint64_t FrameHash(const classicInteractionDomainState_s &state) {
	classicDomainHash_s hash;
	hash.Int32(state.stats.scenes);
	hash.Int32(state.stats.consideredViews);
	for (int i = 0; i < state.numViews; i++) {
		const classicInteractionDomainView_s &v = state.views[i];
		hash.Int32(v.head.sceneIndex);
		hash.Bool(v.head.ready);
		hash.Int32(v.error.failure);
		hash.Uint64(v.head.hash);
	}
	return hash.value;
}

// The fallback protocol of one back end for a view that has a record.
void RecordFallback(classicInteractionDomainView_s *view, int backend, int reason, int detail) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicDomainCoverage_s &coverage = state.stats.coverage[backend];
	// The first outcome of a back end stands. A later report for the same view raises the
	// duplicate counter and changes nothing else.
	if (view->head.state[backend] != CLASSIC_DOMAIN_PENDING) {
		coverage.duplicate++;
		return;
	}
	// A fallback needs a reason, so 0 is replaced by the general rejection code.
	if (reason == 0) {
		reason = CIDF_BACKEND_REJECTED;
	}
	view->head.state[backend] = CLASSIC_DOMAIN_FALLBACK;
	view->head.backendFailure[backend] = reason;
	view->head.backendDetail[backend] = detail;
	// The bit is the view's index modulo 64, so views 3 and 67 share bit 3. The number of views
	// has to be read from the counter, not from the mask.
	coverage.fallbackMask |= uint64_t(1) << (int(view - state.views) % 64);
	coverage.fallbackViews++;
	int32_t counts[CLASSIC_INTERACTION_NUM_CLAIM_COUNTS];
	R_ClassicInteractionDomain_ViewClaimCounts(view, counts);
	// A view that failed during preparation was reset to a fresh record, so it adds 0 to these
	// sums.
	for (int i = 0; i < CLASSIC_INTERACTION_NUM_CLAIM_COUNTS; i++) {
		coverage.fallbackSums[i] += counts[i];
	}
	state.stats.coverageWork[backend].fallbackLights += view->numLights;
	state.stats.coverageWork[backend].fallbackSurfaces += view->numSurfaces;
	if (reason == CIDF_BACKEND_COVERAGE_MISMATCH) {
		coverage.mismatches++;
	}
	// This table is shared with preparation failures. A view that failed there and is then
	// reported by a back end adds an entry for each event.
	if (reason >= 0 && reason < CIDF_NUM_FAILURES) {
		state.stats.failures[reason]++;
	}
}

classicInteractionDomainView_s *MutableView(const viewDef_s *viewDef) {
	const classicInteractionDomainView_s *view = R_ClassicInteractionDomain_FindView(viewDef);
	// Casting const away is legitimate because the records live in the domain's own mutable state.
	// A null result passes through, and both callers test for it.
	return const_cast<classicInteractionDomainView_s *>(view);
}

} // namespace

// The order of these eight counts is a contract: RecordOwned builds the reported array in the same
// order and compares the two as raw memory. A new count has to be added in both places.
void R_ClassicInteractionDomain_ViewClaimCounts(const classicInteractionDomainView_s *view,
                                                int32_t counts[CLASSIC_INTERACTION_NUM_CLAIM_COUNTS]) {
	counts[0] = view->drawPrimitives;
	counts[1] = view->noopPrimitives;
	counts[2] = view->activeCasters;
	counts[3] = view->noopCasters;
	counts[4] = view->shadowVolumes;
	counts[5] = view->externalVolumes;
	counts[6] = view->numShadowMapPasses;
	counts[7] = view->hybridPasses;
}

// Undoes a failed view: the pools go back to the checkpoint, and the record is emptied but kept,
// with the reason in it. It suits the most recent view only, since restoring the counts would also
// drop anything appended after it.
void R_ClassicInteractionDomain_FailView(classicInteractionDomainView_s *view,
                                         const classicInteractionCheckpoint_s &checkpoint,
                                         const classicInteractionBuildError_s &error) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	// Moves a count down and never up. With 12 in use, a saved 9 gives 9, while a saved 15 or a
	// negative value is ignored.
	auto restore = [](int32_t &inUse, int32_t saved) {
		if (saved >= 0 && saved < inUse) {
			inUse = saved;
		}
	};
	const int32_t texturesBefore = state.textures.numEntries;
	restore(state.numLights, checkpoint.numLights);
	restore(state.numSurfaces, checkpoint.numSurfaces);
	restore(state.numPrimitives, checkpoint.numPrimitives);
	restore(state.numShadowCasters, checkpoint.numShadowCasters);
	restore(state.numShadowAlphaStages, checkpoint.numShadowAlphaStages);
	restore(state.numShadowMapPasses, checkpoint.numShadowMapPasses);
	restore(state.textures.numEntries, checkpoint.numTextures);
	if (state.textures.numEntries != texturesBefore) {
		// Cached slots may name entries that were just dropped.
		R_ClassicInteractionDomain_RaiseTextureLookupStamp();
	}
	classicInteractionBuildError_s kept = error;
	// An error without a reason must not leave the failed view marked CIDF_NONE, which is the
	// value a ready view carries.
	if (kept.failure == CIDF_NONE) {
		kept.failure = CIDF_UNAVAILABLE;
	}
	// Back to a fresh record: every range "none", every counter and the seal 0.
	const classicDomainViewHead_s head = view->head;
	// InitView rewrites the whole record, so the head is copied out first and put back. This keeps
	// the view's kind and the state of each back end, while ready, hash and failure are then set
	// anew.
	R_ClassicInteractionDomain_InitView(view, head.view, head.sceneIndex);
	view->head = head;
	view->head.ready = false;
	view->head.hash = 0;
	view->head.failure = kept.failure;
	view->head.failureDetail = kept.detail;
	view->error = kept;
	state.stats.fallbackViews++;
	if (kept.failure >= 0 && kept.failure < CIDF_NUM_FAILURES) {
		state.stats.failures[kept.failure]++;
	}
	if (IsOverflowFailure(kept.failure)) {
		state.stats.head.overflow = true;
	}
}

// Resets the domain, then gives each eligible scene a view record and either seals it or fails it.
// One failed view does not stop the others. The frame's totals, hash and status are worked out at
// the end, when the pools hold just what the successful views kept.
void R_ClassicInteractionDomain_PrepareFrame(const kaScenePacketFrame &frame) {
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicInteractionDomainStats_s &stats = state.stats;
	R_ClassicInteractionDomain_ResetFrame();
	stats.head.prepared = true;
	int numScenes = frame.NumScenes();
	// Held between 0 and SCENE_PACKET_MAX_SCENES, so a count of -2 is treated as 0.
	numScenes = numScenes < 0 ? 0 : numScenes > SCENE_PACKET_MAX_SCENES ? SCENE_PACKET_MAX_SCENES : numScenes;
	stats.scenes = numScenes;
	stats.head.overflow = frame.Stats().overflow != 0;

	for (int i = 0; i < numScenes; i++) {
		const scenePacket_s &scene = frame.Scene(i);
		// A view definition that already has a record is skipped, so it gets at most one, and a
		// lookup by view definition is unambiguous.
		if (!SceneEligible(frame, scene) || R_ClassicInteractionDomain_FindView(scene.view) != nullptr) {
			continue;
		}
		// Each considered view ends up as ready or as a fallback, so those two counters add up to
		// this one when the loop is done.
		stats.consideredViews++;
		if (state.numViews >= CLASSIC_INTERACTION_MAX_VIEWS) {
			// No record to fail: the classic path draws the view.
			stats.fallbackViews++;
			stats.failures[CIDF_VIEW_POOL_OVERFLOW]++;
			stats.head.overflow = true;
			continue;
		}
		classicInteractionDomainView_s *view = &state.views[state.numViews++];
		R_ClassicInteractionDomain_InitView(view, scene.view, i);
		view->head.kind = 0;
		// Taken after the view's slot was claimed, so a rollback frees the children but leaves the
		// view record in place to carry the reason.
		const classicInteractionCheckpoint_s checkpoint = R_ClassicInteractionDomain_TakeCheckpoint();
		classicInteractionBuildError_s error;
		R_ClassicInteractionDomain_ClearError(&error);
		if (!PrepareView(&frame, scene, view, checkpoint, &error)) {
			R_ClassicInteractionDomain_FailView(view, checkpoint, error);
			continue;
		}
		R_ClassicInteractionDomain_ClearError(&view->error);
		view->head.failure = CIDF_NONE;
		view->head.failureDetail = 0;
		// Set before the hash, which is computed from the whole record, and the statistics are
		// added last.
		view->head.ready = true;
		view->head.hash = R_ClassicInteractionDomain_HashView(*view);
		AddViewToStats(stats, *view);
	}

	// Read from the pools and not summed per view: textures are shared between views, and rolled
	// back entries are already gone.
	stats.textures = state.textures.numEntries;
	stats.shadowAlphaStages = state.numShadowAlphaStages;
	stats.alphaTestedStages = state.numShadowAlphaStages;
	// A frame with nothing to prepare and no overflow is valid as well, but its status reads
	// "empty" because that case is tested first.
	stats.head.valid = !stats.head.overflow && stats.fallbackViews == 0;
	stats.frameHash = FrameHash(state);
	if (stats.consideredViews == 0) {
		ClassicDomain_SetStatus(stats.status, "empty");
	} else if (stats.head.valid) {
		ClassicDomain_SetStatus(stats.status, "ready");
	} else if (stats.readyViews > 0) {
		ClassicDomain_SetStatus(stats.status, "mixed-view-fallback");
	} else {
		ClassicDomain_SetStatus(stats.status, "fallback");
	}
}

// A back end claims that it drew the view and reports its eight counts. The claim holds if the
// view is ready and the counts match exactly; otherwise the view is recorded as a fallback for
// that back end and false is returned. An invalid back end or an unknown view returns false
// without being counted.
bool R_ClassicInteractionDomain_RecordOwned(const viewDef_s *viewDef, int backend, int32_t drawPrimitives,
                                            int32_t noopPrimitives, int32_t activeCasters, int32_t noopCasters,
                                            int32_t shadowVolumes, int32_t externalVolumes, int32_t shadowMapPasses,
                                            int32_t hybridPasses) {
	if (!ClassicDomain_BackendValid(backend)) {
		return false;
	}
	classicInteractionDomainView_s *view = MutableView(viewDef);
	if (view == nullptr) {
		return false;
	}
	classicInteractionDomainState_s &state = R_ClassicInteractionDomain_MutableState();
	classicDomainCoverage_s &coverage = state.stats.coverage[backend];
	const int32_t reported[CLASSIC_INTERACTION_NUM_CLAIM_COUNTS] = {
	    drawPrimitives, noopPrimitives, activeCasters, noopCasters, shadowVolumes, externalVolumes, shadowMapPasses,
	    hybridPasses};
	// Repeating a claim is harmless to the totals: it counts as a duplicate and returns true if
	// the view is already owned with the same counts. After a fallback, a claim returns false.
	if (view->head.state[backend] != CLASSIC_DOMAIN_PENDING) {
		coverage.duplicate++;
		return view->head.state[backend] == CLASSIC_DOMAIN_OWNED &&
		       std::memcmp(view->head.reported[backend], reported, sizeof(reported)) == 0;
	}
	if (!view->head.ready) {
		// The detail carries the reason from preparation, so the report shows why the view was not
		// ready.
		RecordFallback(view, backend, CIDF_BACKEND_NOT_READY, view->error.failure);
		return false;
	}
	int32_t prepared[CLASSIC_INTERACTION_NUM_CLAIM_COUNTS];
	R_ClassicInteractionDomain_ViewClaimCounts(view, prepared);
	// Plain 32-bit integers without padding can be compared as bytes. One difference is enough: 39
	// draws reported against 40 prepared makes the view a fallback.
	if (std::memcmp(prepared, reported, sizeof(reported)) != 0) {
		RecordFallback(view, backend, CIDF_BACKEND_COVERAGE_MISMATCH, drawPrimitives + noopPrimitives);
		return false;
	}
	view->head.state[backend] = CLASSIC_DOMAIN_OWNED;
	std::memcpy(view->head.reported[backend], reported, sizeof(reported));
	coverage.ownedMask |= uint64_t(1) << (int(view - state.views) % 64);
	coverage.ownedViews++;
	for (int i = 0; i < CLASSIC_INTERACTION_NUM_CLAIM_COUNTS; i++) {
		coverage.ownedSums[i] += reported[i];
	}
	state.stats.coverageWork[backend].ownedLights += view->numLights;
	state.stats.coverageWork[backend].ownedSurfaces += view->numSurfaces;
	return true;
}

// For a back end that gives up a view by itself. A view without a record, such as one that found
// no room in the pool, is counted as untracked, since there is no state to change.
void R_ClassicInteractionDomain_RecordBackendFallback(const viewDef_s *viewDef, classicDomainBackend_t backend,
                                                      int failure, int detail) {
	if (!ClassicDomain_BackendValid(backend)) {
		return;
	}
	classicInteractionDomainView_s *view = MutableView(viewDef);
	if (view == nullptr) {
		R_ClassicInteractionDomain_MutableState().stats.coverage[backend].untracked++;
		return;
	}
	RecordFallback(view, backend, failure, detail);
}
