/*
 * Sets up and undoes the fixed-function texture state of a material stage, and breaks a lit
 * surface down into single draws. A stage is bound with RB_BindStageTexture and must be closed
 * with RB_FinishStageTexture, which puts back the coordinate pointer, generation mode and texture
 * matrix that the next stage expects. For lighting, RB_DetermineLightScale has to run for the view
 * first, because the interaction code multiplies light colours by backEnd.lightScale. That code
 * then walks light stages and surface stages, gathers images and colours in one drawInteraction_t
 * and hands it on whenever a combination is complete.
 */
#include "renderer/classic/StageTextures.h"

#include <GL/glew.h>

#include <climits>
#include <cmath>
#include <cstddef>

#include "lib/geometry/DrawVert.h"
#include "lib/math/Plane.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"
#include "renderer/world/view/RenderView.h"
#include "renderer/world/view/ViewRecords.h"

namespace {

// The cinematic frame last uploaded into "_cinematic", so an unchanged frame is only rebound.
const kaCinematic *rb_lastCinematic = nullptr;
// Zero marks a frame that cannot be recognised again, so it is uploaded on every bind.
uint32_t rb_lastCinematicSerial = 0;
// Compared with the image's own counter, so a target whose storage was replaced since the upload
// gets the frame again.
uint64_t rb_lastCinematicStorageGeneration = 0;

const float identityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Large scrolling offsets keep only their fraction, so texture coordinates keep their precision.
float WrapTranslation(float t) {
	// 41.25 becomes 0.25 and -41.25 becomes -0.25, while 40 is kept as it is. Dropping whole units
	// changes nothing on a repeating texture.
	if (t < -40.0f || t > 40.0f) {
		return t - std::trunc(t);
	}
	return t;
}

float Clamp01(float v) {
	// NaN fails both tests and becomes 0 through the second.
	if (v > 1.0f) {
		return 1.0f;
	}
	return v > 0.0f ? v : 0.0f;
}

// (view time + shader parameter 11) in milliseconds. The sum may be anything a game module or a
// long-running clock gives, so it is clamped into int before the conversion.
int CinematicTimeMsec(const viewDef_s *view) {
	if (view == nullptr) {
		return 0;
	}
	// Added as doubles, so a long-running clock does not lose milliseconds: 1.5 s plus a parameter
	// of 0.25 gives 1750.
	const double msec =
	    (static_cast<double>(view->shaderTimeSec) + static_cast<double>(view->request.globalParms[11])) * 1000.0;
	// NaN is the one value unequal to itself. It would pass both range tests below, and converting
	// it to int is undefined.
	if (!(msec == msec)) {
		return 0;
	}
	if (msec >= static_cast<double>(INT_MAX)) {
		return INT_MAX;
	}
	if (msec <= static_cast<double>(INT_MIN)) {
		return INT_MIN;
	}
	return static_cast<int>(msec);
}

const kaImage *BlackImage() { return globalImages != nullptr ? globalImages->blackImage : nullptr; }

// An image that is there to draw: "_black" stands for none.
bool Present(const kaImage *image) { return image != nullptr && image != BlackImage(); }

// Has to be true before AmbientField is called, which follows these pointers without checking
// them.
bool HasAmbientCache(const drawSurf_s *surf) {
	return surf != nullptr && surf->triangles != nullptr && surf->triangles->vertexCacheEntry != nullptr;
}

// The address of a field of the ambient cache's vertexes, with the cache's buffer bound for the
// pointer call that follows; only for a surface that has the cache.
const void *AmbientField(const drawSurf_s *surf, size_t offset) {
	return R_VertexCacheOffset(vertexCache.Position(surf->triangles->vertexCacheEntry), offset);
}

// Acts on the active texture unit and leaves GL_MODELVIEW selected, which the rest of the back end
// relies on for its matrix calls.
void LoadTextureMatrix(const float m[16]) {
	glMatrixMode(GL_TEXTURE);
	glLoadMatrixf(m);
	glMatrixMode(GL_MODELVIEW);
}

// One component above zero is enough, and alpha counts too. A NaN component does not.
bool Positive(const kaVec4 &c) { return c[0] > 0.0f || c[1] > 0.0f || c[2] > 0.0f || c[3] > 0.0f; }

// Completes din and draws it once: through its diffuse part, else its specular part, else not.
void RB_SubmittInteraction(drawInteraction_t *din, void (*draw)(const drawInteraction_t *)) {
	// Before the first bump stage there is nothing to combine, so the submission made when that
	// stage arrives ends here, with din untouched.
	if (din->bumpImage == nullptr) {
		return;
	}
	const kaImage *black = BlackImage();
	// The black image is written into din itself and stays there after the draw. The caller must
	// therefore tell it apart from a real pending image, which it does through Present.
	if (din->diffuseImage == nullptr || r_skipDiffuse.GetBool()) {
		din->diffuseImage = black;
	}
	if (din->specularImage == nullptr || r_skipSpecular.GetBool() || din->ambientLight) {
		din->specularImage = black;
	}
	if (r_skipBump.GetBool() && globalImages != nullptr) {
		din->bumpImage = globalImages->flatNormalMap;
	}
	// A part counts only with both a positive colour and a real image. With a diffuse colour of 0
	// and a black specular image nothing is drawn, which saves a pass that would add no light.
	if ((Positive(din->diffuseColor) && din->diffuseImage != black) ||
	    (Positive(din->specularColor) && din->specularImage != black)) {
		if (rb_interactionDrawObserver != nullptr) {
			rb_interactionDrawObserver(din);
		}
		draw(din);
	}
}

} // namespace

void (*rb_interactionDrawObserver)(const drawInteraction_t *interaction) = nullptr;

void RB_GetShaderTextureMatrix(const float *registers, const textureStage_t *texture, float matrix[16]) {
	// Cleared first because only eight of the sixteen elements are written below.
	for (int i = 0; i < 16; i++) {
		matrix[i] = 0.0f;
	}
	// Each entry of texture->matrix is a register index, not a value. The first row lands in
	// elements 0, 4 and 12 and the second in 1, 5 and 13, since GL stores columns one after
	// another; 12 and 13 are the translation.
	matrix[0] = registers[texture->matrix[0][0]];
	matrix[4] = registers[texture->matrix[0][1]];
	matrix[12] = WrapTranslation(registers[texture->matrix[0][2]]);
	matrix[1] = registers[texture->matrix[1][0]];
	matrix[5] = registers[texture->matrix[1][1]];
	matrix[13] = WrapTranslation(registers[texture->matrix[1][2]]);
	matrix[10] = 1.0f;
	matrix[15] = 1.0f;
}

void RB_LoadShaderTextureMatrix(const float *registers, const textureStage_t *texture) {
	float m[16];
	RB_GetShaderTextureMatrix(registers, texture, m);
	LoadTextureMatrix(m);
}

void RB_BindVariableStageImage(const textureStage_t *texture, const float *) {
	if (texture->cinematic == nullptr) {
		if (texture->image != nullptr) {
			texture->image->Bind();
		}
		return;
	}
	if (globalImages == nullptr) {
		return;
	}
	// Checked before the cinematic is asked for a frame, so skipped dynamic textures cost no
	// decoding here.
	if (r_skipDynamicTextures.GetBool()) {
		globalImages->defaultImage->Bind();
		return;
	}
	// The time comes from the view being drawn; without a view it is 0.
	const cinematicFrame_t cin = texture->cinematic->ImageForTime(CinematicTimeMsec(backEnd.viewDef));
	kaImage *target = globalImages->cinematicImage;
	if (cin.image == nullptr || target == nullptr) {
		globalImages->blackImage->Bind();
		return;
	}
	// An image six times as high as it is wide, such as 64 by 384, is treated as six cube faces
	// and never takes the rebind shortcut. The 64-bit product cannot overflow for large widths.
	const bool cubeStrip = static_cast<int64_t>(cin.imageHeight) == static_cast<int64_t>(cin.imageWidth) * 6;
	// The upload is skipped only when the serial, the cinematic and the storage generation all
	// match the last upload and the target is still a loaded 2D texture. The serial alone would
	// not do, since two cinematics can be at the same serial while sharing this one target.
	if (cin.frameSerial != 0 && cin.frameSerial == rb_lastCinematicSerial && texture->cinematic == rb_lastCinematic &&
	    target->texnum != kaImage::TEXTURE_NOT_LOADED &&
	    target->storageGeneration == rb_lastCinematicStorageGeneration && target->opts.textureType == TT_2D &&
	    !cubeStrip) {
		R_BindTextureForDirectAccess(GL_TEXTURE_2D, target->texnum);
		return;
	}
	target->UploadScratch(cin.image, cin.imageWidth, cin.imageHeight);
	// The upload may go through direct access and leave the unit's binding as it was.
	target->Bind();
	// Noted after the upload, because uploading may itself change the storage generation; an
	// earlier value could miss on the next bind.
	rb_lastCinematic = texture->cinematic;
	rb_lastCinematicSerial = cin.frameSerial;
	rb_lastCinematicStorageGeneration = target->storageGeneration;
}

void RB_EnableReflectionTexGen(const void *normals) {
	glEnable(GL_TEXTURE_GEN_S);
	glEnable(GL_TEXTURE_GEN_T);
	glEnable(GL_TEXTURE_GEN_R);
	glTexGenf(GL_S, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
	glTexGenf(GL_T, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
	glTexGenf(GL_R, GL_TEXTURE_GEN_MODE, GL_REFLECTION_MAP);
	glEnableClientState(GL_NORMAL_ARRAY);
	// With null the array is enabled all the same and reads from wherever the normal pointer was
	// last set.
	if (normals != nullptr) {
		glNormalPointer(GL_FLOAT, sizeof(kaDrawVert), normals);
	}
	// Eye-space reflections back into world space.
	float transposed[16];
	// Without a view the identity is used, so reflections stay in eye space. For a rotation the
	// transpose is the inverse, which is what turns eye-space directions back.
	const float *viewMatrix = backEnd.viewDef != nullptr ? backEnd.viewDef->worldEntity.modelViewMat : identityMatrix;
	R_TransposeGLMatrix(viewMatrix, transposed);
	LoadTextureMatrix(transposed);
}

void RB_DisableReflectionTexGen() {
	glDisable(GL_TEXTURE_GEN_S);
	glDisable(GL_TEXTURE_GEN_T);
	glDisable(GL_TEXTURE_GEN_R);
	// Object-linear is what the rest of the back end generates with (the default state sets it);
	// eye-linear here would send the next screen or clip-plane generation nowhere.
	glTexGenf(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
	glTexGenf(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
	glTexGenf(GL_R, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
	glDisableClientState(GL_NORMAL_ARRAY);
	// The view's rotation must not stay on the unit for the next stage.
	LoadTextureMatrix(identityMatrix);
}

void RB_BindStageTexture(const float *registers, const textureStage_t *texture, const drawSurf_s *surf) {
	// The image is bound first; what follows only changes how coordinates reach it.
	RB_BindVariableStageImage(texture, registers);
	const bool ambient = HasAmbientCache(surf);
	switch (texture->texgen) {
	case TEXGEN_DIFFUSE_CUBE:
		if (ambient) {
			// The vertex normal serves as a three-component cube map direction, read straight from
			// the interleaved vertices.
			glTexCoordPointer(3, GL_FLOAT, sizeof(kaDrawVert), AmbientField(surf, offsetof(kaDrawVert, normal)));
		}
		break;
	case TEXGEN_SKYBOX:
	case TEXGEN_WOBBLE_SKY:
		if (surf != nullptr && surf->texGenCoords != nullptr) {
			// Sky directions come from their own tightly packed cache, hence the stride of 0.
			// Without that cache the pointer is left alone.
			glTexCoordPointer(3, GL_FLOAT, 0, vertexCache.Position(surf->texGenCoords));
		}
		break;
	case TEXGEN_REFLECT_CUBE:
		RB_EnableReflectionTexGen(ambient ? AmbientField(surf, offsetof(kaDrawVert, normal)) : nullptr);
		break;
	default:
		break;
	}
	if (texture->hasMatrix) {
		RB_LoadShaderTextureMatrix(registers, texture);
	}
}

void RB_FinishStageTexture(const textureStage_t *texture, const drawSurf_s *surf) {
	switch (texture->texgen) {
	case TEXGEN_DIFFUSE_CUBE:
	case TEXGEN_SKYBOX:
	case TEXGEN_WOBBLE_SKY:
		// Puts back the two-component st pointer that the next stage takes for granted. Left in
		// place, the three-component pointer would feed normals or sky directions to an ordinary
		// texture.
		if (HasAmbientCache(surf)) {
			glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), AmbientField(surf, offsetof(kaDrawVert, st)));
		}
		break;
	case TEXGEN_REFLECT_CUBE:
		RB_DisableReflectionTexGen();
		break;
	default:
		break;
	}
	// A stage without a matrix never loaded one here, so there is nothing to reset.
	if (texture->hasMatrix) {
		LoadTextureMatrix(identityMatrix);
	}
	glMatrixMode(GL_MODELVIEW);
}

void RB_DetermineLightScale() {
	// This path does without light scaling altogether, so all three values become neutral.
	if (tr.backEndRenderer == BACKEND_ARB2 && glConfig.bypassesInteractions) {
		backEnd.pc.maxLightValue = 1.0f;
		backEnd.lightScale = 1.0f;
		backEnd.overBright = 1.0f;
		return;
	}
	const float scale = r_lightScale.GetFloat();
	// Starts at 1, so dim lights never raise the scale: the result is at most r_lightScale.
	float largest = 1.0f;
	const viewDef_s *view = backEnd.viewDef;
	for (const viewLight_s *light = view != nullptr ? view->lights : nullptr; light != nullptr; light = light->next) {
		// A light that touches no surface in this view must not dim the others.
		if (light->localInteractions == nullptr && light->globalInteractions == nullptr &&
		    light->translucentInteractions == nullptr) {
			continue;
		}
		const kaMaterial *material = light->lightMaterial;
		if (material == nullptr || light->registers == nullptr) {
			continue;
		}
		for (int s = 0; s < material->GetNumStages(); s++) {
			const shaderStage_t *stage = material->GetStage(s);
			// Only red, green and blue are scaled by light; the fourth register is left out here
			// and in the interaction colours.
			for (int c = 0; c < 3; c++) {
				const float v = light->registers[stage->colorRegisters[c]] * scale;
				// A register a material expression made infinite or NaN would black out every
				// light of the view.
				if (std::isfinite(v) && v > largest) {
					largest = v;
				}
			}
		}
	}
	backEnd.pc.maxLightValue = largest;
	const float maximum = tr.backEndMaxLightScale;
	// The brightest light is fitted under the back end's maximum and the rest goes to overBright.
	// With a scale of 2, a brightest register of 1.5 and a maximum of 2, largest is 3, lightScale
	// becomes 2 * 2 / 3 = 1.333 and overBright 1.5; their product is the original 2.
	if (largest <= maximum) {
		backEnd.lightScale = scale;
		backEnd.overBright = 1.0f;
	} else {
		backEnd.lightScale = scale * maximum / largest;
		backEnd.overBright = largest / maximum;
	}
}

void R_SetDrawInteraction(const shaderStage_t *stage, const float *registers, const kaImage **image, kaVec4 matrix[2],
                          float color[4]) {
	*image = stage->texture.image;
	if (stage->texture.hasMatrix) {
		const int32_t(*m)[3] = stage->texture.matrix;
		matrix[0].Set(registers[m[0][0]], registers[m[0][1]], 0.0f, WrapTranslation(registers[m[0][2]]));
		matrix[1].Set(registers[m[1][0]], registers[m[1][1]], 0.0f, WrapTranslation(registers[m[1][2]]));
	} else {
		// Without a matrix the rows are the identity, so the draw function can apply them without
		// a special case.
		matrix[0].Set(1.0f, 0.0f, 0.0f, 0.0f);
		matrix[1].Set(0.0f, 1.0f, 0.0f, 0.0f);
	}
	// Bump stages pass null, as they have no colour to add.
	if (color != nullptr) {
		for (int i = 0; i < 4; i++) {
			color[i] = Clamp01(registers[stage->colorRegisters[i]]);
		}
	}
}

void RB_CreateSingleDrawInteractionsFiltered(const drawSurf_s *surf, void (*draw)(const drawInteraction_t *),
                                             bool (*filter)(const shaderStage_t *, const float *)) {
	const viewLight_s *vLight = backEnd.vLight;
	const srfTriangles_s *tri = surf != nullptr ? surf->triangles : nullptr;
	// A surface needs either cached vertices or a packed mesh to be drawable here. These tests
	// come before the depth hack is entered, so an early return has nothing to undo.
	if (r_skipInteractions.GetBool() || tri == nullptr ||
	    (tri->vertexCacheEntry == nullptr && tri->packedMeshRef == nullptr) || RB_GLPBR_DecompositionSkips(surf)) {
		return;
	}
	const kaMaterial *surfaceShader = surf->surfMaterial;
	const kaMaterial *lightShader = vLight != nullptr ? vLight->lightMaterial : nullptr;
	const viewEntity_s *space = surf->entity;
	if (surfaceShader == nullptr || lightShader == nullptr || vLight->registers == nullptr || space == nullptr ||
	    surf->registers == nullptr || backEnd.viewDef == nullptr) {
		return;
	}
	if (tr.logFile != nullptr) {
		RB_LogComment("---------- RB_CreateSingleDrawInteractions %s on %s ----------\n", lightShader->GetName(),
		              surfaceShader->GetName());
	}
	const viewDef_s *view = backEnd.viewDef;

	// True means a depth hack is now in force and must be left at the end, so no return may be
	// added between here and there.
	const bool depthHack = RB_EnterInteractionSurface(surf);

	drawInteraction_t inter{};
	inter.surface = surf;
	inter.lightFalloffImage = vLight->attenuationImage;
	kaVec3 local;
	R_GlobalPointToLocal(space->modelMat, vLight->globalOrigin, local);
	inter.localLightOrigin.Set(local.x, local.y, local.z, 0.0f);
	R_GlobalPointToLocal(space->modelMat, view->request.origin, local);
	inter.localViewOrigin.Set(local.x, local.y, local.z, 1.0f);
	inter.ambientLight = lightShader->IsAmbientLight() ? 1 : 0;
	kaPlane localPlanes[4];
	// Taken into model space once per surface, since all light stages share the same projection
	// planes.
	for (int i = 0; i < 4; i++) {
		R_GlobalPlaneToLocal(space->modelMat, vLight->projectionPlanes[i], localPlanes[i]);
	}

	const float *lightRegs = vLight->registers;
	const float *surfaceRegs = surf->registers;
	for (int lightStageNum = 0; lightStageNum < lightShader->GetNumStages(); lightStageNum++) {
		const shaderStage_t *lightStage = lightShader->GetStage(lightStageNum);
		// A condition register of 0 switches the light stage off for this frame.
		if (lightRegs[lightStage->conditionRegister] == 0.0f) {
			continue;
		}
		// Copied anew for each light stage, because the stage's texture matrix is folded into the
		// planes in place and must not carry over to the next stage.
		kaPlane planes[4] = {localPlanes[0], localPlanes[1], localPlanes[2], localPlanes[3]};
		inter.lightImage = lightStage->texture.image;
		if (lightStage->texture.hasMatrix) {
			RB_GetShaderTextureMatrix(lightRegs, &lightStage->texture, backEnd.lightTextureMatrix);
			RB_BakeTextureMatrixIntoTexgen(planes, backEnd.lightTextureMatrix);
		}
		for (int i = 0; i < 4; i++) {
			inter.lightProjection[i].Set(planes[i][0], planes[i][1], planes[i][2], planes[i][3]);
		}
		// Each light stage starts with no pending surface images. Otherwise the last images of the
		// previous light stage would be submitted again under this light's image.
		inter.bumpImage = nullptr;
		inter.diffuseImage = nullptr;
		inter.specularImage = nullptr;
		inter.diffuseColor.Zero();
		inter.specularColor.Zero();
		// The light scale applies to the first three components only; the fourth passes through
		// unscaled.
		const float lightColor[4] = {lightRegs[lightStage->colorRegisters[0]] * backEnd.lightScale,
		                             lightRegs[lightStage->colorRegisters[1]] * backEnd.lightScale,
		                             lightRegs[lightStage->colorRegisters[2]] * backEnd.lightScale,
		                             lightRegs[lightStage->colorRegisters[3]]};

		for (int surfaceStageNum = 0; surfaceStageNum < surfaceShader->GetNumStages(); surfaceStageNum++) {
			const shaderStage_t *surfaceStage = surfaceShader->GetStage(surfaceStageNum);
			if (filter != nullptr && !filter(surfaceStage, surfaceRegs)) {
				continue;
			}
			if (surfaceRegs[surfaceStage->conditionRegister] == 0.0f) {
				continue;
			}
			switch (surfaceStage->lighting) {
			case STAGE_BUMP:
				// A bump stage closes the group before it. For bump, diffuse, specular, bump,
				// diffuse the second bump submits the first three together, and the final
				// submission after the loop draws the second bump with its diffuse and a black
				// specular.
				RB_SubmittInteraction(&inter, draw);
				// Dropping the images is enough: the old colours stay in inter, but a null image
				// turns black on submission and its part no longer counts.
				inter.diffuseImage = nullptr;
				inter.specularImage = nullptr;
				R_SetDrawInteraction(surfaceStage, surfaceRegs, &inter.bumpImage, inter.bumpMatrix, nullptr);
				break;
			case STAGE_DIFFUSE:
				// A "_black" the last submission filled in is not a pending stage: submitting it
				// again would draw the specular twice.
				if (Present(inter.diffuseImage)) {
					RB_SubmittInteraction(&inter, draw);
				}
				R_SetDrawInteraction(surfaceStage, surfaceRegs, &inter.diffuseImage, inter.diffuseMatrix,
				                     &inter.diffuseColor[0]);
				// Runs before the light colour is multiplied in, so it sees the stage's own
				// clamped colour.
				RB_ApplyFlatDiffuseStage(surf, inter.diffuseImage, &inter.diffuseColor[0], inter.flatDiffuseParms);
				for (int i = 0; i < 4; i++) {
					inter.diffuseColor[i] *= lightColor[i];
				}
				inter.vertexColor = surfaceStage->vertexColor;
				break;
			case STAGE_SPECULAR:
				if (Present(inter.specularImage)) {
					RB_SubmittInteraction(&inter, draw);
				}
				R_SetDrawInteraction(surfaceStage, surfaceRegs, &inter.specularImage, inter.specularMatrix,
				                     &inter.specularColor[0]);
				for (int i = 0; i < 4; i++) {
					inter.specularColor[i] *= lightColor[i];
				}
				inter.vertexColor = surfaceStage->vertexColor;
				break;
			default:
				break;
			}
		}
		// Nothing follows the last surface stage to trigger its submission, so the pending group
		// is handed over here.
		RB_SubmittInteraction(&inter, draw);
	}

	if (depthHack) {
		RB_LeaveDepthHack();
	}
}

void RB_CreateSingleDrawInteractions(const drawSurf_s *surf, void (*draw)(const drawInteraction_t *)) {
	RB_CreateSingleDrawInteractionsFiltered(surf, draw, nullptr);
}
