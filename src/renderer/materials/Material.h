#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "engine/decls/DeclManager.h"
#include "lib/containers/List.h"
#include "lib/math/Vector.h"
#include "lib/strings/Str.h"
#include "renderer/images/Image.h"
#include "renderer/classic/GLState.h"

class moDeclMatType;
class kaDeclTable;
class kaCinematic;
class kaUserInterface;
class kaLexer;
class kaToken;
class kaSoundEmitter;
struct viewDef_s;
struct newShaderStage_t;

/*
	The material declaration as the renderer, collision, the effects and the separately built game
	module read it. The game module compiles the inline accessors into itself, so the field order
	of kaMaterial and of every record here is a binary interface: never reorder them.
*/

// Material flag bits.
static const int MTL_DEFAULTED = 0x1;
static const int MTL_POLYGON_OFFSET = 0x2;
static const int MTL_NO_SHADOWS = 0x4;
static const int MTL_FORCE_SHADOWS = 0x8;
static const int MTL_NO_SELF_SHADOW = 0x10;
static const int MTL_NO_PORTAL_FOG = 0x20;
static const int MTL_SKY = 0x80;
static const int MTL_NEEDS_CURRENT_RENDER = 0x100;
static const int MTL_EXPLICIT_NO_SHADOWS = 0x200;

// The surface flags "collision" and "discrete" set, and the sort value "subview" names.
static const int MATERIAL_SURF_COLLISION = 0x40;
static const int MATERIAL_SURF_DISCRETE = 0x400;
static const float MATERIAL_SORT_SUBVIEW = -4.0f;

enum materialCoverage_t { COVERAGE_UNSET = 0, COVERAGE_OPAQUE = 1, COVERAGE_PERFORATED = 2, COVERAGE_TRANSLUCENT = 3 };
enum materialCull_t { CULL_FRONT = 0, CULL_BACK = 1, CULL_TWO_SIDED = 2 };

enum deform_t {
	DFRM_NONE = 0,
	DFRM_SPRITE = 1,
	DFRM_RECTSPRITE = 2,
	DFRM_TUBE = 3,
	DFRM_FLARE = 4,
	DFRM_EXPAND = 5,
	DFRM_MOVE = 6,
	DFRM_EYEBALL = 7,
	DFRM_TURBULENT = 10
};

enum stageLightingKind_t { STAGE_AMBIENT = 0, STAGE_BUMP = 1, STAGE_DIFFUSE = 2, STAGE_SPECULAR = 3 };
enum stageVertexColor_t { VERTEX_COLOR_IGNORE = 0, VERTEX_COLOR_MODULATE = 1, VERTEX_COLOR_INVERSE_MODULATE = 2 };

enum texCoordGen_t {
	TEXGEN_EXPLICIT = 0,
	TEXGEN_DIFFUSE_CUBE = 1,
	TEXGEN_REFLECT_CUBE = 2,
	TEXGEN_SKYBOX = 3,
	TEXGEN_WOBBLE_SKY = 4,
	TEXGEN_POT_CORRECTION = 5,
	TEXGEN_SCREEN = 6,
	TEXGEN_SCREEN2 = 7,
	TEXGEN_GLASS_WARP = 8
};

enum dynamicImageKind_t {
	DYNAMIC_STATIC = 0,
	DYNAMIC_MIRROR_RENDER = 3,
	DYNAMIC_REFLECTION_RENDER = 4,
	DYNAMIC_REFRACTION_RENDER = 5,
	DYNAMIC_XRAY_RENDER = 6,
	DYNAMIC_REMOTE_RENDER = 7
};

// Expression operations and their register file.
enum expOpType_t {
	OP_TYPE_ADD,
	OP_TYPE_SUBTRACT,
	OP_TYPE_MULTIPLY,
	OP_TYPE_DIVIDE,
	OP_TYPE_MOD,
	OP_TYPE_TABLE,
	OP_TYPE_GT,
	OP_TYPE_GE,
	OP_TYPE_LT,
	OP_TYPE_LE,
	OP_TYPE_EQ,
	OP_TYPE_NE,
	OP_TYPE_AND,
	OP_TYPE_OR,
	OP_TYPE_SOUND,
	OP_TYPE_GLSL_ENABLED,
	OP_TYPE_COUNT
};
extern const char *const opNames[OP_TYPE_COUNT];

struct materialOp_t {
	int32_t type; // expOpType_t
	int32_t a;
	int32_t b;
	int32_t c;
};

static const int MAX_EXPRESSION_REGISTERS = 4096;
static const int MAX_EXPRESSION_OPS = 4096;
static const int EXP_REG_NUM_PREDEFINED = 22;
static const int MAX_SHADER_STAGES = 256;

// The parts of a stage that concern its texture.
struct textureStage_t {
	kaCinematic *cinematic; // owned by the stage
	kaImage *image;
	texCoordGen_t texgen;
	bool hasMatrix;
	int32_t matrix[2][3];
	dynamicImageKind_t dynamic;
	int32_t width;
	int32_t height;
	int32_t dynamicFrameCount;
};

struct shaderStage_t {
	int32_t conditionRegister;
	stageLightingKind_t lighting;
	int32_t drawStateBits;
	int32_t firstRegister;
	int32_t registerCount;
	int32_t firstOp;
	int32_t opCount;
	int32_t colorRegisters[4];
	bool hasAlphaTest;
	bool alphaFuncSet;
	int32_t alphaFunc;
	int32_t alphaTestRegister;
	textureStage_t texture;
	stageVertexColor_t vertexColor;
	bool ignoreAlphaTest;
	float privatePolygonOffset;
	newShaderStage_t *newStage; // program part, Mem_Alloc'ed; null without one
};

// What a program stage binds on a fragment map or shader texture.
enum stageTextureKind_t {
	STK_IMAGE = 0,
	STK_LIGHT_FALLOFF = 1,
	STK_LIGHT_IMAGE = 2,
	STK_AMBIENT_NORMAL_MAP = 3,
	STK_NORMAL_CUBE_MAP = 4,
	STK_SPECULAR_TABLE = 5
};

static const int MAX_VERTEX_PARMS = 8;
static const int MAX_FRAGMENT_PARMS = 8;
static const int MAX_FRAGMENT_IMAGES = 8;
static const int MAX_GLSL_SHADER_PARMS = 32;
static const int MAX_GLSL_SHADER_TEXTURES = 16;

// The program part of a stage: a plain record, zero-filled when a stage begins.
struct newShaderStage_t {
	int32_t vertexProgram;
	int32_t md5rVertexProgram;
	int32_t numVertexParms;
	int32_t vertexParms[MAX_VERTEX_PARMS][4];
	int32_t fragmentProgram;
	int32_t numFragmentParms;
	int32_t fragmentParms[MAX_FRAGMENT_PARMS][4];
	int32_t numFragmentMaps;
	int32_t fragmentMapKinds[MAX_FRAGMENT_IMAGES];
	kaImage *fragmentMaps[MAX_FRAGMENT_IMAGES];
	bool hasGlslProgram;
	char glslProgramName[256];
	uint32_t glslProgramObject;
	uint32_t glslVertexShader;
	uint32_t glslFragmentShader;
	bool glslValidated;
	bool glslValid;
	int32_t glslDeviceGeneration;
	bool glslShareable;
	int32_t glslSharedIndex;
	bool customLighting;
	int32_t numShaderParms;
	char shaderParmNames[MAX_GLSL_SHADER_PARMS][32];
	int32_t shaderParmKinds[MAX_GLSL_SHADER_PARMS];
	int32_t shaderParmComponents[MAX_GLSL_SHADER_PARMS];
	int32_t shaderParmRegisters[MAX_GLSL_SHADER_PARMS][4];
	int32_t shaderParmLocations[MAX_GLSL_SHADER_PARMS];
	int32_t numShaderTextures;
	char shaderTextureNames[MAX_GLSL_SHADER_TEXTURES][32];
	int32_t shaderTextureLocations[MAX_GLSL_SHADER_TEXTURES];
	int32_t shaderTextureKinds[MAX_GLSL_SHADER_TEXTURES];
	kaImage *shaderTextureImages[MAX_GLSL_SHADER_TEXTURES];
	textureFilter_t shaderTextureFilters[MAX_GLSL_SHADER_TEXTURES];
	textureRepeat_t shaderTextureRepeats[MAX_GLSL_SHADER_TEXTURES];
};

// One map of the PBR block.
struct pbrMaterialTexture_t {
	kaImage *image = nullptr;
	bool present = false;
	textureFilter_t filter = TF_DEFAULT;
	textureRepeat_t repeat = TR_REPEAT;
	bool allowDownsize = true;
	bool noMips = false;
	bool highQualityHint = false;
	bool forceHighQuality = false;
};

static const int PBR_TEXTURE_SLOTS = 11;

// The PBR block of a material.
struct pbrMaterial_t {
	bool hasPBR = false;
	int32_t workflow = 0; // 1 metallic-roughness, 2 specular-glossiness
	int32_t normalFormat = -1;
	pbrMaterialTexture_t albedo;
	pbrMaterialTexture_t normal;
	pbrMaterialTexture_t orm;
	pbrMaterialTexture_t metallicMap;
	pbrMaterialTexture_t roughnessMap;
	pbrMaterialTexture_t aoMap;
	pbrMaterialTexture_t emissive;
	pbrMaterialTexture_t legacyBump;
	pbrMaterialTexture_t legacyDiffuse;
	pbrMaterialTexture_t legacySpecular;
	pbrMaterialTexture_t legacyEmissive;
	int32_t metallic = -1;
	int32_t roughness = -1;
	int32_t ao = -1;
	int32_t normalScale = -1;
	int32_t emissiveColor[3] = {-1, -1, -1};
	bool autoLegacyFallback = true;
	bool authoredClassicInteraction = false;
	bool hasLegacyMaps = false;
	bool generatedFallback = false;
	bool approximateFallback = false;
	bool missingFallback = false;
	bool ormPacked = false;
	pbrMaterialTexture_t height;
	int32_t heightScale = -1;
	int32_t heightReference = -1;
	bool heightPacked = false;
	bool heightPackedWithWhite = false;

	// The eleven maps in declared order.
	const pbrMaterialTexture_t &Slot(int index) const { return (&albedo)[index]; }
};

// The block's five option flags as scene packets carry them: the legacy-fallback permission, the
// authored classic interaction, legacy maps present, and the generated and approximate fallbacks.
inline bool R_PbrOptionFlag(const pbrMaterial_t &pbr, int index) {
	const bool flags[5] = {pbr.autoLegacyFallback, pbr.authoredClassicInteraction, pbr.hasLegacyMaps,
	                       pbr.generatedFallback, pbr.approximateFallback};
	return index >= 0 && index < 5 && flags[index];
}

// The specular-probe block of a material.
struct specularProbeRecord_t {
	bool present = false;
	kaImage *cubeImage = nullptr;
	int32_t cubeKind = 0;
	float tint[3] = {1.0f, 1.0f, 1.0f};
	float intensity = 1.0f;
	float blendFraction = 0.25f;
	int32_t priority = 0;
	bool boxParallax = false;
};

// What the image policy learns about which parse of a material the renderer consumed.
struct materialConsumedPolicy_t {
	uint64_t contentIdentity;
	uint64_t parseIdentity;
	uint64_t observationEpoch;
	bool ignoreHighQuality;
	bool makingBuild;
	bool valid;
};

// The inputs of a parse that decide whether it must run again.
struct materialQualityInputs_t {
	bool ignoreHighQuality;
	bool makingBuild;
};

// Every material that parsed, for re-parses after a quality input changed.
struct parsedMaterials_t {
	std::mutex mutex;
	std::unordered_set<const class kaMaterial *> materials;
};
parsedMaterials_t &R_ParsedMaterials();

// The copy of the consumed-policy fields the image policy reads.
struct materialConsumedPolicyView_t {
	materialConsumedPolicy_t consumedPolicy;
	uint64_t parseIdentity;
	int32_t parseDepth;
	uint64_t resourceIdentity;
};

class kaMaterial : public kaDecl {
public:
	static constexpr float SS_GUI = -2.0f;

	kaMaterial();
	~kaMaterial() override;

	bool SetDefaultText() override;
	const char *DefaultDefinition() const override;
	// Fills the material from its text; false when the parse was refused or the material defaulted.
	bool Parse(const char *text, const int textLength) override;
	// Ignores the flag and calls the two-argument Parse through the virtual table.
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override;
	size_t Size() const override;
	void List() const override { kaDecl::List(); }
	void Print() const override;
	bool RebuildTextSource() override;
	void SetReferencedThisLevel() override { kaDecl::SetReferencedThisLevel(); }
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	virtual const char *ImageName() const;
	virtual void ReloadImages(bool force) const;
	virtual const moDeclMatType *GetMaterialType(const kaVec2 &st) const;
	virtual const char *GetPortalImageName() const;
	virtual int CinematicLength() const;
	virtual int CinematicStatus(int time) const;
	virtual void ResetCinematicTime(int time) const;
	virtual void UpdateCinematic(int time) const;
	virtual int GetImageWidth() const;
	virtual int GetImageHeight() const;
	virtual void SetImageClassifications(int tag) const;
	virtual void ResolveUse() const;

	kaImage *GetEditorImage() const;
	void CollectImages(kaList<kaImage *> &list) const;
	void AddReference();
	void CloseCinematic() const;
	texCoordGen_t Texgen() const;
	const shaderStage_t *GetBumpStage() const;
	bool LightCastsShadows() const;
	void SetGui(const char *name) const;
	bool Save(const char *fileName = nullptr);
	void GetConsumedPolicy(materialConsumedPolicyView_t &policy) const;
	// The observation of the parse the renderer consumed, copied out on the renderer thread while
	// it still describes this material: same identity and parse, same observation epoch, parsed and
	// not due for a reparse under the current quality inputs.
	bool GetConsumedPolicy(materialConsumedPolicy_t &out) const;
	// Every field to its default.
	void CommonInit();

	// Expressions, while this material parses: the register file and the op list.
	int GetExpressionConstant(float value);
	int GetExpressionTemporary();
	materialOp_t *GetExpressionOp();
	int EmitOp(int a, int b, expOpType_t type);
	int ParseEmitOp(kaLexer &src, int a, expOpType_t type, int priority);
	int ParseTerm(kaLexer &src);
	int ParseExpressionPriority(kaLexer &src, int priority);
	// ParseExpressionPriority with the token after what it parsed held in `next` rather than given
	// back to the lexer, so that each enclosing priority looks at it without reading it again.
	int ParseExpressionPriority(kaLexer &src, int priority, struct materialLookahead_t &next);
	int ParseExpression(kaLexer &src);
	void CheckForConstantRegisters();
	// registers holds registerCount floats; view must not be null, emitter may be.
	void EvaluateRegisters(float *registers, const float shaderParms[12], const viewDef_s *view,
	                       kaSoundEmitter *emitter) const;
	// Only the ops of one stage, without a view or a sound emitter.
	void EvaluateStageRegisters(int stage, float *registers, const float shaderParms[12], float time) const;
	// True with the value when no op writes the register and it holds a parse-time constant.
	bool GetConstantRegisterValue(int index, float &value) const;

	// The text parser: global keywords, then the stages.
	void ParseMaterial(kaLexer &src);
	bool CheckSurfaceParm(const kaToken *token);
	bool MatchToken(kaLexer &src, const char *match);
	void ParseSort(kaLexer &src);
	void ParseDecalInfo(kaLexer &src);
	void ParseDeform(kaLexer &src);
	void AddImplicitStages(textureRepeat_t trpDefault);
	void SortInteractionStages();
	void ParseStage(kaLexer &src, textureRepeat_t trpDefault);
	void ClearStage(shaderStage_t *ss);
	void ParseBlend(kaLexer &src, shaderStage_t *stage);
	int NameToSrcBlendMode(const kaStr &name);
	int NameToDstBlendMode(const kaStr &name);
	void MultiplyTextureMatrix(textureStage_t *ts, int registers[2][3]);

	// The physically based block and the classic stages that stand in for it; errors default the
	// material.
	bool ParsePBRBlock(kaLexer &src, textureRepeat_t defaultRepeat);
	bool ParsePBRImage(kaLexer &src, pbrMaterialTexture_t &map, textureUsage_t usage, textureRepeat_t defaultRepeat);
	void AddPBRLegacyFallbackStages(textureRepeat_t defaultRepeat);
	// The specular-probe block: true when accepted; the record changes only then.
	bool ParseSpecularProbeBlock(kaLexer &src);
	// Parses the declaration's own text again; false when it has none.
	bool ReparseForQualityInputs();

	// Program stages: the keywords that fill a stage's program part; errors default the material.
	// False when the token is not a program keyword.
	bool ParseProgramKeyword(kaLexer &src, const kaToken &token, newShaderStage_t *stage);
	void ParseProgramName(kaLexer &src, newShaderStage_t *stage, bool vertex, bool fragment);
	void ParseGlslProgram(kaLexer &src, newShaderStage_t *stage);
	void ParseProgramParm(kaLexer &src, int32_t (*parms)[4], int32_t &count, const char *badNumber);
	void ParseVertexParm(kaLexer &src, newShaderStage_t *stage);
	void ParseFragmentParm(kaLexer &src, newShaderStage_t *stage);
	void ParseFragmentMap(kaLexer &src, newShaderStage_t *stage);
	void ParseShaderParm(kaLexer &src, newShaderStage_t *stage);
	void ParseShaderTexture(kaLexer &src, newShaderStage_t *stage);
	// Whether the material lights itself through a GLSL program, and whether its stock bump and
	// diffuse or specular stages draw, under these registers (null: every stage counts).
	bool HasActiveCustomGLSLLighting(const float *registers) const;
	bool HasActiveStockLightingInteractions(const float *registers) const;
	bool CanUseStockShadowMapReceiverForCustomGLSLLighting(const float *registers) const;

	// Read by the render world, the back ends, collision and the game module.
	int GetContentFlags() const { return contentFlags; }
	int GetSurfaceFlags() const { return surfaceFlags; }
	int GetMaterialFlags() const { return materialFlags; }
	materialCull_t GetCullType() const { return cullType; }
	bool ShouldCreateBackSides() const { return shouldCreateBackSides; }
	bool IsDefaulted() const { return GetState() == DECL_STATE_DEFAULTED; }
	float GetSort() const { return sort; }
	void SetSort(float s) const { sort = s; }
	materialCoverage_t Coverage() const { return coverage; }
	int GetNumStages() const { return stageCount; }
	int GetNumAmbientStages() const { return ambientStageCount; }
	const shaderStage_t *GetStage(int index) const {
		return index >= 0 && index < stageCount ? &stages[index] : nullptr;
	}
	bool NoFog() const { return noFog; }
	bool SuppressInSubview() const { return suppressInSubview; }
	bool IsPortalSky() const { return portalSky; }
	bool HasSubview() const { return hasSubview; }
	bool IsFogLight() const { return fogLight; }
	bool IsBlendLight() const { return blendLight; }
	bool IsAmbientLight() const { return ambientLight; }
	bool UnsmoothedTangents() const { return unsmoothedTangents; }
	bool AllowOverlays() const { return allowOverlays; }
	int Deform() const { return deform; }
	int GetDeformRegister(int index) const { return deformRegisters[index]; }
	const kaDeclTable *GetDeformDecl() const { return deformTable; }
	int GetNumRegisters() const { return registerCount; }
	// The precomputed block of a material whose registers never change, while
	// r_useConstantMaterials is on; null otherwise.
	const float *ConstantRegisters() const;
	int GetNumOps() const { return opCount; }
	const materialOp_t *GetOps() const { return ops; }
	const float *ExpressionRegisters() const { return expressionRegisters; }
	int GetSpectrum() const { return spectrum; }
	float GetPolygonOffset() const { return polygonOffset; }
	int GetDecalStayMilliseconds() const { return decalStayMilliseconds; }
	float GetDecalFade() const { return decalFade; }
	float GetPortalDistanceNear() const { return portalDistanceNear; }
	float GetPortalDistanceFar() const { return portalDistanceFar; }
	const char *GetDescription() const { return description.c_str(); }
	const char *GetRenderBump() const { return renderBump.c_str(); }
	float GetEditorAlpha() const { return editorAlpha; }
	bool HasCustomGLSLLighting() const { return customGLSLLighting; }
	int GetReferenceCount() const { return referenceCount; }
	uint16_t GetQualityInputs() const { return qualityInputs; }
	const pbrMaterial_t &Pbr() const { return pbr; }
	const specularProbeRecord_t &SpecularProbe() const { return probeRecord; }
	const kaImage *LightFalloffImage() const { return lightFalloffImage; }
	int GetEntityGui() const { return entityGui; }
	kaUserInterface *GlobalGui() const { return gui; }
	bool HasGui() const { return entityGui != 0 || gui != nullptr; }
	// A surface that may not be merged with others: a GUI, a deform, a subview or "discrete".
	bool IsDiscrete() const;
	// A material with nothing to draw is left alone by skin remapping.
	bool IsDrawn() const { return stageCount > 0 || entityGui != 0 || gui != nullptr; }
	const moDeclMatType *GetDefaultMaterialType() const { return materialType; }
	bool HasMaterialTypeMap() const {
		return materialTypeArray != nullptr && materialTypeWidth > 0 && materialTypeHeight > 0;
	}
	// Each lookup of a material during a level load counts once.
	void AddLevelUse() const { levelUseCount++; }
	void ClearLevelUses() const { levelUseCount = 0; }
	int GetLevelUseCount() const { return levelUseCount; }

	// The fields, in their binary order.
	materialConsumedPolicy_t consumedPolicy;
	uint64_t parseIdentity;
	int32_t parseDepth;
	uint64_t resourceIdentity;
	kaStr description;
	kaStr renderBump;
	kaImage *lightFalloffImage;
	int32_t entityGui;
	mutable kaUserInterface *gui;
	const moDeclMatType *materialType;
	unsigned char *materialTypeArray;
	kaStr materialTypeImage;
	int32_t materialTypeWidth;
	int32_t materialTypeHeight;
	mutable int32_t levelUseCount;
	float portalDistanceNear;
	float portalDistanceFar;
	kaImage *portalImage;
	bool noFog;
	int32_t spectrum;
	float polygonOffset;
	int32_t contentFlags;
	int32_t surfaceFlags;
	int32_t materialFlags;
	int32_t decalStayMilliseconds;
	float decalFade;
	mutable float sort;
	int32_t deform;
	int32_t deformRegisters[4];
	const kaDeclTable *deformTable;
	int32_t texGenRegisters[3];
	materialCoverage_t coverage;
	materialCull_t cullType;
	bool shouldCreateBackSides;
	bool fogLight;
	bool blendLight;
	bool ambientLight;
	bool unsmoothedTangents;
	bool hasSubview;
	bool allowOverlays;
	int32_t opCount;
	materialOp_t *ops;
	int32_t registerCount;
	float *expressionRegisters;
	float *constantRegisters;
	int32_t stageCount;
	int32_t ambientStageCount;
	shaderStage_t *stages;
	void *parseData;
	kaStr editorImageName;
	mutable kaImage *editorImage;
	float editorAlpha;
	bool suppressInSubview;
	bool portalSky;
	pbrMaterial_t pbr;
	specularProbeRecord_t probeRecord;
	bool customGLSLLighting;
	int32_t referenceCount;
	uint16_t qualityInputs;

private:
	// In R_ParsedMaterials: a re-parse need not look itself up in a set of every material.
	bool inParsedMaterials = false;

	void FreeStages();
	// A shorthand or implicit stage from its own small text.
	void ParseStageText(const char *name, const char *text, textureRepeat_t trpDefault);
	// A stage's parse around its keywords: the next stage cleared with the image settings it starts
	// from (null when no stage is added: too many, or the material defaulted), and the end that
	// counts it and loads its image. src, when given, skips the text of a stage past the limit.
	struct stageImage_t;
	shaderStage_t *BeginStage(kaLexer *src, textureRepeat_t trpDefault, stageImage_t &image);
	void FinishStage(shaderStage_t *ss, stageImage_t &image, const newShaderStage_t *program, bool programContent);
	// The stage "blend <kind>" and "map <image>" make, without a text to read.
	void AddImplicitStage(stageLightingKind_t lighting, const char *imageName, textureRepeat_t trpDefault);
};

// The stage image loader: special names become the registry's own, then ImageFromFile. A name past
// 255 characters is refused with a warning naming the material, and gives null.
kaImage *R_LoadMaterialImage(const char *name, textureFilter_t filter, textureRepeat_t repeat, textureUsage_t usage,
                             cubeFiles_t cubeMap, bool allowDownSize, uint32_t imageFlags,
                             const char *materialName = "");
// The images a scene capture writes: drawing with one needs the frame rendered so far.
bool R_IsSceneCaptureImage(const kaImage *image);

// The MD5R variant "md5r" + name of a stage's vertex program, 0 when glprogs/ has no such file.
int R_FindMD5RVertexProgramForStageProgram(const char *name);
bool MaterialStagesHaveActiveCustomGLSLLighting(const shaderStage_t *stages, int count, const float *registers);
bool MaterialStagesHaveActiveStockLightingInteractions(const shaderStage_t *stages, int count,
                                                       const float *registers);
bool R_MaterialCustomGLSLReceiverHelperSelfTest();

// Tokens and image names a PBR map or a probe cube may not name: dynamic, program and stage words.
bool R_IsUnsupportedPBRImageProgramToken(const kaToken &token);
// count numbers from the rest of the line; false with a warning naming the keyword and material.
bool R_ReadSpecularProbeNumbers(kaLexer &src, const char *keyword, const char *materialName, float *values,
                                int count);
bool R_PBRMaterialParserSelfTest();
// Why the PBR material self-test cannot run now, or null: a multiplayer game without cheats
// locks the settings it changes and puts back.
const char *R_PBRMaterialSelfTestLocked();
// The built-in text of a material no file declares; false for a retained form with a bad suffix.
bool R_DefaultMaterialText(const char *name, std::string &text);
bool R_SpecularProbeMaterialParserSelfTest();

// Frees a stage's GLSL program objects; until the back end's programs exist they hold none.
void R_FreeGLSLProgram(newShaderStage_t *stage);

// Installs the allocator the declaration manager uses for materials when no render system makes
// them; programs and tests that parse materials without one install this.
void R_InstallMaterialDeclAllocator();
