#pragma once

#include "lib/math/Vector.h"

/*
	Stage textures and single-stage interactions: binding a material stage's image or cinematic
	frame with its texture coordinates and matrix, the per-view light scale, and turning one
	surface lit by one light into interactions, one per bump, diffuse and specular combination,
	each handed to the caller's draw function. Back-end thread only.
*/

class kaImage;
struct drawSurf_s;
struct shaderStage_t;
struct textureStage_t;

// One light-surface interaction ready to draw. Matrix rows are (scale, shear, 0, translation).
struct drawInteraction_t {
	const drawSurf_s *surface;
	const kaImage *lightImage;
	const kaImage *lightFalloffImage;
	const kaImage *bumpImage; // null: nothing to draw
	const kaImage *diffuseImage;
	const kaImage *specularImage;
	kaVec4 diffuseColor;  // stage colour times light colour
	kaVec4 specularColor; // stage colour times light colour
	kaVec4 flatDiffuseParms;
	int vertexColor;  // a stageVertexColor_t, of the last diffuse or specular stage
	int ambientLight; // the light's material is an ambient light; specular is then black
	kaVec4 localLightOrigin; // w = 0
	kaVec4 localViewOrigin;  // w = 1
	kaVec4 lightProjection[4]; // S, T, Q and falloff planes in model space, light stage matrix folded in
	kaVec4 bumpMatrix[2];
	kaVec4 diffuseMatrix[2];
	kaVec4 specularMatrix[2];
};

// The stage's texture matrix, column-major.
void RB_GetShaderTextureMatrix(const float *registers, const textureStage_t *texture, float matrix[16]);
// The same loaded as the GL texture matrix; GL_MODELVIEW stays selected.
void RB_LoadShaderTextureMatrix(const float *registers, const textureStage_t *texture);
// Binds the stage's image, or its cinematic's frame for the current view's time.
void RB_BindVariableStageImage(const textureStage_t *texture, const float *registers);
// Fixed-function cube reflections: reflection-map generation on S, T and R from the vertex normals
// (null: the normal array is left where it points), the view's rotation on the texture matrix; and
// their undo, back to object-linear generation and an identity texture matrix.
void RB_EnableReflectionTexGen(const void *normals);
void RB_DisableReflectionTexGen();
// Set up and undo a stage's image, texture coordinates, coordinate generation and matrix.
void RB_BindStageTexture(const float *registers, const textureStage_t *texture, const drawSurf_s *surf);
void RB_FinishStageTexture(const textureStage_t *texture, const drawSurf_s *surf);
// The current view's light scale and overbright factor, into backEnd.
void RB_DetermineLightScale();
// One stage's image, matrix rows and (when color is given) colour clamped to 0..1.
void R_SetDrawInteraction(const shaderStage_t *stage, const float *registers, const kaImage **image, kaVec4 matrix[2],
                          float color[4]);
// Every interaction of backEnd's current light on surf, through draw; filter, when given, keeps
// the surface stages it answers true for.
void RB_CreateSingleDrawInteractionsFiltered(const drawSurf_s *surf, void (*draw)(const drawInteraction_t *),
                                             bool (*filter)(const shaderStage_t *, const float *));
void RB_CreateSingleDrawInteractions(const drawSurf_s *surf, void (*draw)(const drawInteraction_t *));
// Tests: told of every interaction a decomposition hands to its draw function, before the draw.
extern void (*rb_interactionDrawObserver)(const drawInteraction_t *interaction);
