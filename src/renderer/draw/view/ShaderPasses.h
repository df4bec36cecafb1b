#pragma once

/*
	The non-interaction stages of a view's surfaces: the list walker with its scene copies, each
	surface's fixed-function, soft-particle, ARB and GLSL stages, the ARB program environment and
	the predicates that sort surfaces into the view's calls. Back-end thread only, inside a view.
*/

class kaImage;
class kaPlane;
struct drawSurf_s;
struct newShaderStage_t;
struct shaderStage_t;

// Folds a light stage's texture matrix (the back end passes its light texture matrix) into a light's
// projection: the S, T and Q planes are the generated (s, t, q), so the matrix turns into new S and
// T planes. Q and the falloff plane stay.
void RB_BakeTextureMatrixIntoTexgen(kaPlane planes[4], const float *textureMatrix);

// Draws one surface's ambient stages with its space, scissor and caches.
void RB_STD_T_RenderShaderPasses(const drawSurf_s *surf);

// Both do nothing without ARB vertex programs.
void RB_SetProgramEnvironment();
void RB_SetProgramEnvironmentSpace();

bool RB_ImageIsCurrentRender(const kaImage *image);
bool RB_StageUsesCurrentDepth(const shaderStage_t *stage);
// Makes the depth image bound on the current unit sample as plain luminance, once per texture.
void RB_EnsureCurrentDepthSampledPlain(kaImage *image);

// The depth-fading particle stage, built on first use.
extern newShaderStage_t rbSoftParticleStage;
void RB_InitSoftParticleStage();
bool RB_SoftParticleStageContractSupported(const drawSurf_s *surf, const shaderStage_t *stage);
bool RB_DrawSurfHasSoftParticleStage(const drawSurf_s *surf);

// Unit 0's environment for inverse-modulated vertex colours: texture times one minus the colour.
void RB_InverseModulateTexEnv();
// Unit 1 multiplies what unit 0 gave by the colour, over the white image.
void RB_ConstantColorTextureUnit(const float color[4]);

// Told of every list walk before it starts; for tests of the view's pass order.
extern void (*rbShaderPassWalkObserver)(drawSurf_s **surfs, int count, bool (*filter)(const drawSurf_s *));
