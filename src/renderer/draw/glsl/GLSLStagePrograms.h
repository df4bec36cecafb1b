#pragma once

#include <cstdint>
#include <vector>

#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"

/*
	GLSL programs of material stages and of the renderer's own effect stages: linking a stage's
	sources (shared between stages naming the same pair), its uniform and sampler locations, the
	built-in parameter values and textures bound when it draws, and a per-program uniform cache
	that skips uploading a value a location already holds. A program belongs to one GL context
	generation; after a restart its handles are forgotten, never deleted, and the stage links anew.
*/

class kaCmdArgs;
class kaImage;
struct drawInteraction_t;
struct newShaderStage_t;
struct shaderStage_t;

// The cache covers locations 0 to this - 1; higher locations always upload.
static const int GLSL_UNIFORM_CACHE_LOCATIONS = 1024;
// Cached kinds: 0 nothing, 1 to 4 float components, 5 a sampler unit.
static const int GLSL_UNIFORM_KIND_SAMPLER = 5;
static const int GLSL_STOCK_TABLE_VECTORS = 15;

// One linked program and the stages that use it.
struct rbSharedGLSLProgram_t {
	kaStr key; // "<vertex path> + <fragment path> #<hash>", with " stage <address>" when not shared
	uint32_t program = 0;
	uint32_t vertexShader = 0;
	uint32_t fragmentShader = 0;
	int32_t generation = 0; // the GL context generation it was linked in
	int32_t stageCount = 0;
	bool linked = false; // a failed entry stays so that every stage naming it fails without a relink
	int32_t uniformWrites = 0;
	int32_t skippedWrites = 0;
	std::vector<uint8_t> cachedKinds;  // per location
	std::vector<float> cachedValues;   // four per location
};

// Freed entries become null and are reused.
extern kaList<rbSharedGLSLProgram_t *> rbSharedGLSLPrograms;
// Every link attempt since start-up.
extern int rbGLSLProgramLinks;
// The identity colour matrix, three rows of four.
extern const float RB_STOCK_COLOR_MATRIX_ROWS[3][4];

// The stock Gaussian tables, valid for the stored viewport size.
extern kaVec4 rbStockGaussianSampleOffsets[GLSL_STOCK_TABLE_VECTORS];
extern kaVec4 rbStockGaussianSampleWeights[GLSL_STOCK_TABLE_VECTORS];
extern kaVec4 rbStockGaussianSampleOffsetsHorizontal[GLSL_STOCK_TABLE_VECTORS];
extern kaVec4 rbStockGaussianSampleOffsetsVertical[GLSL_STOCK_TABLE_VECTORS];
extern kaVec4 rbStockGaussianSampleWeights2[GLSL_STOCK_TABLE_VECTORS];
extern int rbStockGaussianViewportWidth;
extern int rbStockGaussianViewportHeight;

// The renderer's own effect stages, filled by the passes that draw them.
extern newShaderStage_t rbLightGridIndirectStage;
extern newShaderStage_t rbPlayerRimlightStage;
extern newShaderStage_t rbPlayerOutlineStage;
extern newShaderStage_t rbCelOutlineStage;
extern newShaderStage_t rbSSAOStage;
extern newShaderStage_t rbMotionBlurStage;
extern newShaderStage_t rbMotionVectorStage;
extern newShaderStage_t rbBloomExtractStage;
extern newShaderStage_t rbBloomDownsampleStage;
extern newShaderStage_t rbBloomBlurStage;
extern newShaderStage_t rbHDRLuminanceStage;
extern newShaderStage_t rbBloomCompositeStage;
extern newShaderStage_t rbResolutionScaleStage;
extern newShaderStage_t rbCRTStage;
extern newShaderStage_t rbUnderwaterStage;
extern newShaderStage_t rbSoftParticleStage;
extern newShaderStage_t rbMOSpecialDepthStage;
extern newShaderStage_t rbMOSpecialBlurStage;
extern newShaderStage_t rbMOSpecialMedLabsStage;
extern newShaderStage_t rbMOSpecialALStage;

// Links (or finds) the stage's program for the current context; true when it can be drawn with.
// The stage's own records are updated: they cache the answer for this context generation.
bool R_ValidateGLSLProgram(const newShaderStage_t *stage);
// The same with defines ("#define NAME VALUE" lines) put after the texts' "#version" line: a build of
// the stage's sources for one fixed case, never shared. The record caches that build as it would
// the plain one, so a record is kept for one set of defines.
bool R_ValidateGLSLProgramVariant(const newShaderStage_t *stage, const char *defines);
// The text with the defines after its "#version" line (at its start when it has none).
kaStr RB_GLSLTextWithDefines(const char *text, const char *defines);

// The builds of one effect stage for fixed cases of its uniforms. llvmpipe runs both sides of every
// branch whatever its uniforms say, so a program drawing an effect's several modes pays for all of
// them at every pixel; a build per case, whose defines make the case a constant, pays for its own.
struct rbEffectVariants_t;
// Makes stage the build of its sources for these defines, made once per context from stage's own
// table, so that the pass draws and sets uniforms through stage as before. False, stage left as it
// was, when that build does not link. Past a dozen cases the builds start over.
bool RB_SelectEffectVariant(newShaderStage_t &stage, rbEffectVariants_t &variants, const char *defines);
// Frees every build, and stage's program fields with them (a program stage validated itself is freed
// as R_FreeGLSLProgram would).
void RB_FreeEffectVariants(newShaderStage_t &stage, rbEffectVariants_t &variants);
// The builds of the ambient occlusion's and the bloom composite's stages.
extern rbEffectVariants_t rbSSAOVariants;
extern rbEffectVariants_t rbBloomCompositeVariants;
// Compiles and links one pair; the three handles go out (all 0 on failure).
bool RB_LinkGLSLProgram(const char *name, const char *vertexText, const char *fragmentText, uint32_t &program,
                        uint32_t &vertexShader, uint32_t &fragmentShader);
// Warns with an object's info log: what is "vertex shader compile", "program link", ...
void RB_PrintGLSLInfoLog(uint32_t object, const char *what, const char *name);
void RB_FreeGLSLProgram(newShaderStage_t *stage);
void RB_DeleteGLSLObjects(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader);
void RB_FreeBuiltinMaterialGLSLPrograms();

// Uploads a built-in parameter value; false when the binding has none here (the caller then sends
// the parameter's registers).
bool RB_BindGLSLShaderParm(int binding, int location, const shaderStage_t *stage,
                           const drawInteraction_t *interaction);
kaImage *RB_ResolveGLSLShaderTextureImage(const newShaderStage_t *stage, int slot,
                                          const drawInteraction_t *interaction);
// The slot visited at step i of count: slots 8 and up first, then 0 to 7.
int RB_GLSLShaderTextureBindOrder(int count, int i);
// Slot s always samples texture unit s.
void RB_BindGLSLShaderTexture(const newShaderStage_t *stage, int slot, kaImage *image, bool trackClientUnit);
void RB_UnbindGLSLShaderTexture(int unit, bool trackClientUnit);

void RB_GLSLStageUniform(const newShaderStage_t *stage, int location, int components, const float *values);
void RB_GLSLStageSampler(const newShaderStage_t *stage, int location, int unit);
// For a location a built-in binding uploaded behind the cache's back.
void RB_GLSLStageForgetUniform(const newShaderStage_t *stage, int location);
// False when the location already holds that value (the write is counted as skipped).
bool RB_SharedGLSLUniformChanged(const newShaderStage_t *stage, int location, int kind, const float *values);

// Recomputes the stock Gaussian tables when the current view's viewport size changed.
void RB_UpdateStockGLSLShaderConstantCache();

// "listGLSLPrograms" and "reloadGLSLprograms".
void R_ListGLSLPrograms_f(const kaCmdArgs &args);
void R_ReloadGLSLPrograms_f(const kaCmdArgs &args);
