/*
 * Lays out the record, binding and statistics data of the table and declares the calls that fill
 * and read it. A record carries its texture bindings inline, but its compiled passes only as start
 * and count pairs into two pools shared by the frame. The bindings must be in place before the
 * pass compilers run, because an ambient stage finds its texture by stage number. A failed compile
 * is stored in the record as a reason and a stage, and the generation stamp ties the record to the
 * build that made it. Pass readers take the table's own record by reference and refuse a copy held
 * elsewhere.
 */
#pragma once

// The material resource table: once per frame the back end turns the scene packets' material
// records into back-end-neutral descriptions (classes, bindings with generation-stamped handles,
// the reason a material must stay on the classic path, and compiled GUI and world passes) that the
// classic domains, the modern executor and the draw and submit plans read for that frame only.
// Everything runs on the back end's thread without locks.

#include <cstdint>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/system/RendererContracts.h"
#include "renderer/system/packets/ScenePacket.h"

class kaMaterial;
class kaImage;
struct shaderStage_t;

const int MATERIAL_RESOURCE_TABLE_MAX_RECORDS = 1024;
// Every record embeds an array of this size, so the two limits multiply: 1024 records of 16
// textures reserve 16384 bindings in the static table, used or not.
const int MATERIAL_RESOURCE_TABLE_MAX_TEXTURES = 16;
// Capacity of one pool; GUI and world passes have separate arrays of this size. A pass list holds
// up to 256 passes, so sixteen full lists fill a pool, and a record that no longer fits is refused
// whole.
const int MATERIAL_RESOURCE_TABLE_MAX_POOL_PASSES = 4096;
const int MATERIAL_RESOURCE_TABLE_MAX_ARRAY_TEXTURES = 12;
const int MATERIAL_RESOURCE_TABLE_HASH_SLOTS = 2048;
const int MATERIAL_RESOURCE_TABLE_NAME = 128;
const int MATERIAL_RESOURCE_TABLE_DEBUG_NAME = 96;
const int MATERIAL_RESOURCE_TABLE_SOURCE_TEXT = 64;
const int MATERIAL_RESOURCE_TABLE_STATUS_TEXT = 96;
// One more than the highest semantic value, 13, so firstBinding has a slot for each value
// including MRTS_NONE. A new semantic has to raise this too, or its value would index past the
// array.
const int MATERIAL_RESOURCE_TEXTURE_SEMANTICS = 14;

// Each value is also a bit position in the colour mask below: 2, 4, 5, 6, 7 and 13 give 0x4 + 0x10
// + 0x20 + 0x40 + 0x80 + 0x2000 = 0x20F4. Renumbering a semantic changes what the mask selects
// without any compile error.
enum materialResourceTextureSemantic_t : int32_t {
	MRTS_NONE = 0,
	MRTS_BUMP,
	MRTS_DIFFUSE,
	MRTS_SPECULAR,
	MRTS_EMISSIVE,
	MRTS_GUI,
	MRTS_POST,
	MRTS_PBR_ALBEDO,
	MRTS_PBR_NORMAL,
	MRTS_PBR_ORM,
	MRTS_PBR_METALLIC,
	MRTS_PBR_ROUGHNESS,
	MRTS_PBR_AO,
	MRTS_PBR_EMISSIVE
};

// Diffuse, emissive, gui, post, pbrAlbedo and pbrEmissive.
const uint32_t MATERIAL_RESOURCE_COLOUR_SEMANTICS = 0x20F4;

enum materialResourceBlendMode_t : int32_t {
	MRBM_OPAQUE = 0,
	MRBM_ALPHA_TEST,
	MRBM_BLEND,
	MRBM_ADD,
	MRBM_FILTER,
	MRBM_GUI,
	MRBM_POST_PROCESS
};

enum materialResourceSortClass_t : int32_t {
	MRSC_UNKNOWN = 0,
	MRSC_SUBVIEW,
	MRSC_GUI,
	MRSC_OPAQUE,
	MRSC_DECAL,
	MRSC_TRANSLUCENT,
	MRSC_POST_PROCESS
};

enum materialResourceFallbackReason_t : int32_t {
	MRFR_NONE = 0,
	MRFR_MISSING_MATERIAL,
	MRFR_NO_DRAW_STAGES,
	MRFR_MISSING_IMAGE,
	MRFR_CUSTOM_PROGRAM,
	MRFR_CUSTOM_GLSL,
	MRFR_DYNAMIC_IMAGE,
	MRFR_CURRENT_RENDER_IMAGE,
	MRFR_SCREEN_TEXGEN,
	MRFR_SKY_TEXGEN,
	MRFR_UNSUPPORTED_TEXGEN,
	MRFR_NEEDS_CURRENT_RENDER,
	MRFR_STAGE_CONDITION,
	MRFR_STAGE_COLOR,
	MRFR_TEXTURE_MATRIX,
	MRFR_VERTEX_COLOR,
	MRFR_POLYGON_OFFSET,
	MRFR_TOO_MANY_TEXTURES,
	MRFR_COUNT
};

// Fallback flag bits; several may be set while the reason keeps the first cause.
enum : uint32_t {
	// The bits do not follow the reason numbers, so a flag cannot be computed from a reason by
	// shifting. MRFR_CUSTOM_PROGRAM is 4 and has bit 3, but MRFR_CUSTOM_GLSL is 5 and has bit 8,
	// while bit 4 belongs to the dynamic image.
	MRFF_MISSING_MATERIAL = 0x1,
	MRFF_NO_DRAW_STAGES = 0x2,
	MRFF_MISSING_IMAGE = 0x4,
	MRFF_CUSTOM_PROGRAM = 0x8,
	MRFF_DYNAMIC_IMAGE = 0x10,
	MRFF_UNSUPPORTED_TEXGEN = 0x20,
	MRFF_NEEDS_CURRENT_RENDER = 0x40,
	MRFF_TOO_MANY_TEXTURES = 0x80,
	MRFF_CUSTOM_GLSL = 0x100,
	MRFF_CURRENT_RENDER_IMAGE = 0x200,
	MRFF_SCREEN_TEXGEN = 0x400,
	MRFF_SKY_TEXGEN = 0x800,
	MRFF_STAGE_CONDITION = 0x1000,
	MRFF_TEXTURE_MATRIX = 0x2000,
	MRFF_VERTEX_COLOR = 0x4000,
	MRFF_POLYGON_OFFSET = 0x8000,
	MRFF_STAGE_COLOR = 0x10000
};

enum materialResourcePBRFallbackReason_t : int32_t {
	MRPF_NONE = 0,
	MRPF_DISABLED,
	MRPF_UNSUPPORTED_WORKFLOW,
	MRPF_UNSUPPORTED_MATERIAL_CLASS,
	MRPF_MISSING_ALBEDO,
	MRPF_MISSING_NORMAL_FORMAT,
	MRPF_CONFLICTING_LAYOUT,
	MRPF_UNSUPPORTED_TEXTURE_LAYOUT, // named and counted; nothing assigns it yet
	MRPF_MISSING_IMAGE,
	MRPF_CLASSIC_FEATURE,
	MRPF_TOO_MANY_TEXTURES,
	MRPF_SHADER_PATH_UNAVAILABLE, // named and counted; nothing assigns it yet
	// Has to stay last: it sizes the statistics array as 12 - 1 = 11 counters. MRPF_NONE gets no
	// counter, so reason 1 belongs to index 0 and reason 11 to index 10.
	MRPF_COUNT
};

// Why a record's GUI or world passes are not usable; shared by both pools.
enum materialResourceGuiPassFailure_t : int32_t {
	MRGF_NONE = 0,
	// The record was not referenced for this pool, so its material was not examined at all.
	MRGF_NOT_REFERENCED,
	// Held while a compile is running; the outcome replaces it before the compile call returns.
	MRGF_NOT_COMPILED,
	MRGF_MISSING_MATERIAL,
	MRGF_NOT_DRAWN,
	// The material may well have stages, but none of them uses ambient lighting.
	MRGF_NO_AMBIENT_STAGES,
	MRGF_NEEDS_CURRENT_RENDER,
	MRGF_DECAL_SORT,
	MRGF_POST_PROCESS_SORT,
	MRGF_DYNAMIC_IMAGE,
	MRGF_CINEMATIC_IMAGE,
	MRGF_CURRENT_RENDER_IMAGE,
	MRGF_CUSTOM_PROGRAM,
	MRGF_UNSUPPORTED_TEXGEN,
	MRGF_UNSUPPORTED_ALPHA_TEST,
	MRGF_MISSING_IMAGE,
	MRGF_DEFAULTED_IMAGE,
	MRGF_UNLOADED_IMAGE,
	// Given both when no binding carries the stage's number and when the one found has handle 0.
	MRGF_TEXTURE_BINDING_OVERFLOW,
	// Covers two limits: a single material with more passes than one list holds, and a compiled
	// list that does not fit in what is left of the pool.
	MRGF_PASS_POOL_OVERFLOW,
	MRGF_INVALID_REGISTER,
	// Draw state, cull or vertex colour values that a pass cannot express, and also a material and
	// a stage that both bring a polygon offset.
	MRGF_UNSUPPORTED_STATE,
	MRGF_INVALID_PASS,
	// The name lookup trusts this count as its bound, so a reason added above needs its text at
	// the same position in the name array.
	MRGF_COUNT
};

struct materialResourceTextureBinding_s {
	materialResourceTextureSemantic_t semantic;
	const kaImage *image;
	// Copied into the compiled pass as its texture. Zero means there is no usable resource, and
	// the stage then fails to compile.
	uint64_t resourceHandle;
	uint32_t textureName;
	int32_t filter;
	int32_t repeat;
	int32_t unit;
	// Index of the stage in the material, counting stages of every lighting kind. The pass
	// compilers search by it, so it must not be renumbered to count ambient stages alone.
	int32_t stage;
	uint32_t drawStateBits;
	int32_t conditionRegister;
	bool hasCondition;
	bool alphaTest;
	int32_t alphaTestRegisters[2];
	int32_t registerFirst;
	int32_t registerCount;
	int32_t texgen;
	int32_t vertexColor;
	float polygonOffset;
	int32_t colorRegisters[4];
	int32_t textureMatrixRegisters[6];
	bool hasMatrix;
	bool blend;
	bool depthWrite;
	bool partialColorMask;
	bool loaded;
	bool defaulted;
	bool array;
	int32_t arrayLayer;
	bool view;
	bool bindlessAvailable;
	bool bindless;
	char debugName[MATERIAL_RESOURCE_TABLE_DEBUG_NAME];
};

struct materialResourceTableRecord_s {
	// Position of this record in the table's array. Pass readers compare the address of that slot
	// with the address of the record they were given.
	int32_t index;
	// Has to equal the table's current generation for the passes to be readable; a record kept
	// from an earlier build fails that test even if its other fields look valid.
	uint32_t generation;
	int32_t sourceIndex;
	int32_t declarationId;
	// Null is allowed as far as pass compilation goes: it ends with the missing material reason
	// and no passes.
	const kaMaterial *material;
	char name[MATERIAL_RESOURCE_TABLE_NAME];
	rendererMaterialClass_t materialClass;
	materialResourceBlendMode_t blendMode;
	int32_t sortClass;
	materialResourceFallbackReason_t fallbackReason;
	uint32_t fallbackFlags;
	// Decides whether ordered passes are possible: values from 2 up to but not including 3 are
	// refused as decals, and values of 100 or more as post-process. A sort of 3 compiles, a sort
	// of 2.5 does not.
	float sort;
	int32_t cull;
	int32_t registerFirst;
	int32_t registerCount;
	int32_t stageRegisterFirst;
	int32_t stageRegisterCount;
	int32_t stagesTotal;
	int32_t stagesVisited;
	int32_t additiveStages;
	int32_t filterStages;
	int32_t blendStages;
	bool drawn;
	bool light;
	bool castsShadows;
	bool twoSided;
	bool backSides;
	bool alpha;
	int32_t alphaTestRegisters[2];
	bool current;
	bool capture;
	bool gui;
	bool subview;
	bool hasBump;
	bool hasDiffuse;
	bool hasSpecular;
	bool hasEmissive;
	bool hasPost;
	bool pbr;
	bool pbrResourceReady;
	bool pbrModernReady;
	int32_t pbrWorkflow;
	int32_t pbrNormalFormat;
	materialResourcePBRFallbackReason_t pbrFallbackReason;
	bool hasAlbedo;
	bool hasNormal;
	bool hasORM;
	bool hasMetallic;
	bool hasRoughness;
	bool hasAO;
	bool hasPBREmissive;
	bool packed;
	bool separate;
	bool authored;
	bool explicitPBR;
	bool generated;
	bool approximate;
	bool missingFallback;
	int32_t pbrParameterRegisters[4];
	int32_t emissiveColorRegisters[3];
	bool stageCondition;
	bool textureMatrix;
	bool vertexColor;
	bool dynamic;
	bool screenTexgen;
	bool skyTexgen;
	bool customProgram;
	bool customGLSL;
	bool stagePolygonOffset;
	bool materialPolygonOffset;
	// Used by a pass when the flag above is set and the stage has no offset of its own.
	float polygonOffset;
	bool shadowReady;
	bool hasAlphaTestStage;
	int32_t alphaTestBinding;
	int32_t shadowAlphaTestRegisters[2];
	bool alphaTestWithMatrix;
	bool alphaTestWithVertexColor;
	uint32_t shadowFlags;
	bool hasDefaultedImage;
	bool hasMissingImage;
	uint32_t semanticMask;
	uint32_t loadedMask;
	uint32_t loadedColorMask;
	// Index of the record's first pass in the GUI pool, or -1 when nothing was compiled. Passes of
	// one record are contiguous, so start and count describe them fully.
	int32_t guiPassStart;
	int32_t guiPassCount;
	// Input to the compiler, to be set before it runs; without it the GUI fields are reset and the
	// reason becomes not referenced.
	bool guiReferenced;
	// Result of the compile alone. Readers should ask the eligibility call, which also checks
	// generation, address and pool bounds.
	bool guiEligible;
	materialResourceGuiPassFailure_t guiFailure;
	// Material stage that stopped the compile, or -1 when the cause concerns the whole material or
	// the pool, and also on success.
	int32_t guiFailingStage;
	int32_t worldPassStart;
	int32_t worldPassCount;
	bool worldReferenced;
	bool worldEligible;
	materialResourceGuiPassFailure_t worldFailure;
	int32_t worldFailingStage;
	int32_t firstBinding[MATERIAL_RESOURCE_TEXTURE_SEMANTICS];
	// Number of leading entries in use; the stage lookup stops here and does not look at later
	// entries.
	int32_t bindingCount;
	materialResourceTextureBinding_s bindings[MATERIAL_RESOURCE_TABLE_MAX_TEXTURES];
};

struct materialResourceTableStats_s {
	bool initialized;
	bool available;
	bool prepared;
	bool overflow;
	bool bindlessAvailable;
	bool bindless;
	bool textureArraysEnabled;
	bool textureViews;
	bool arrayTableActive;
	int32_t sourceRecords;
	int32_t drawReferences;
	int32_t records;
	int32_t classicRecords;
	int32_t opaqueRecords;
	int32_t perforatedRecords;
	int32_t translucentRecords;
	int32_t guiRecords;
	int32_t subviewRecords;
	int32_t postProcessRecords;
	int32_t shadowOnlyRecords;
	int32_t alphaRecords;
	int32_t blendedRecords;
	int32_t textures;
	int32_t classicTextures;
	int32_t arrayTextures;
	int32_t arrayCapacity;
	int32_t arrayTableCount;
	int32_t descriptors;
	int32_t arrayOverflow;
	int32_t views;
	int32_t missing;
	int32_t defaulted;
	int32_t unsupported;
	int32_t fallbackRecords;
	int32_t missingMaterial;
	int32_t noDrawStages;
	int32_t missingImage;
	int32_t customProgram;
	int32_t customGLSL;
	int32_t dynamicImage;
	int32_t currentRenderImage;
	int32_t screenTexgen;
	int32_t skyTexgen;
	int32_t unsupportedTexgen;
	int32_t needsCurrentRender;
	int32_t stageCondition;
	int32_t stageColor;
	int32_t textureMatrix;
	int32_t vertexColor;
	int32_t polygonOffset;
	int32_t tooManyTextures;
	int32_t guiPasses;
	int32_t guiReferenced;
	int32_t guiEligible;
	int32_t guiFallback;
	// Counts records whose finished list found too little room in the pool. A material that
	// overflows its own list gets the same reason but is not counted here.
	int32_t guiPoolOverflow;
	int32_t worldPasses;
	int32_t worldReferenced;
	int32_t worldEligible;
	int32_t worldFallback;
	int32_t worldPoolOverflow;
	int32_t pbrRecords;
	int32_t pbrResourceReady;
	int32_t pbrModernReady;
	int32_t pbrPacked;
	int32_t pbrSeparate;
	int32_t pbrAuthored;
	int32_t pbrExplicitGenerated;
	int32_t pbrGenerated;
	int32_t pbrApproximate;
	int32_t pbrMissingFallback;
	int32_t pbrMissingAlbedo;
	int32_t pbrMissingNormal;
	int32_t pbrMissingORM;
	int32_t pbrFallback;
	int32_t pbrFallbackReasons[MRPF_COUNT - 1]; // reasons 1..11
	int32_t debugTruncations;
	char source[MATERIAL_RESOURCE_TABLE_SOURCE_TEXT];
	char status[MATERIAL_RESOURCE_TABLE_STATUS_TEXT];
};

// The frame the table reads: the scene packets' material records and draw packets.
struct materialResourceFrameSource_s {
	const scenePacketMaterialRecord_s *records;
	int recordCount;
	const drawPacket_s *draws;
	int drawCount;
};

const char *MaterialResourceTextureSemantic_Name(int semantic);
uint32_t MaterialResourceTextureSemantic_Bit(int semantic);
const char *MaterialResourceBlendMode_Name(int mode);
const char *MaterialResourceSortClass_Name(int sortClass);
const char *MaterialResourceFallbackReason_Name(int reason);
const char *MaterialResourcePBRFallbackReason_Name(int reason);
const char *MaterialResourceGuiPassFailure_Name(int failure);
// World failures share the GUI reasons and their texts, so both calls give the same string for a
// value, and "unknown" outside the range.
const char *MaterialResourceWorldPassFailure_Name(int failure);

void R_MaterialResourceTable_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &featureSet);
void R_MaterialResourceTable_Shutdown();
void R_MaterialResourceTable_PrepareFrame(const kaScenePacketFrame &frame);
// The same over plain arrays; the source may hold more records than a packet frame can.
void R_MaterialResourceTable_PrepareFrameFromSource(const materialResourceFrameSource_s &source);
const materialResourceTableStats_s *R_MaterialResourceTable_Stats();
const materialResourceTableRecord_s *R_MaterialResourceTable_RecordForIndex(int index);
const materialResourceTextureBinding_s *R_MaterialResourceTable_TextureBindingForSemantic(
	const materialResourceTableRecord_s &record, int semantic);
const materialResourceTableRecord_s *R_MaterialResourceTable_FindRecordForMaterial(const kaMaterial *material);
const materialResourceTextureBinding_s *R_MaterialResourceTable_ResolveTextureResource(uint64_t handle);
const uint32_t *R_MaterialResourceTable_TextureArrayTable(int &count);
int R_MaterialResourceTable_TextureArrayTableIndexForHandle(uint32_t textureName);
// The current frame generation; never 0 once initialised.
uint32_t R_MaterialResourceTable_Generation();

// Internal steps of the build, exposed for the passes and the path tests.
bool R_MaterialResourceTable_AddRecordFromSource(const scenePacketMaterialRecord_s &source, int sourceIndex,
                                                 bool useStages, bool guiReferenced, bool worldReferenced);
int R_MaterialResourceTable_AddTextureBinding(materialResourceTableRecord_s &record, int semantic,
                                              const kaImage *image, const shaderStage_t *stage, int stageIndex);
void R_MaterialResourceTable_UpdateRecordSemanticFlags(materialResourceTableRecord_s &record, int semantic,
                                                       const kaImage *image);
void R_MaterialResourceTable_AddSourceImages(materialResourceTableRecord_s &record,
                                             const scenePacketMaterialRecord_s &source);
bool R_MaterialResourceTable_ImageIsPostProcess(const kaImage *image);
bool R_MaterialResourceTable_BindingsSampleSameImage(const materialResourceTextureBinding_s &a,
                                                     const materialResourceTextureBinding_s &b);
bool R_MaterialResourceTable_HasPBRSourceAlphaBlendContract(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_HasPBREmissiveContract(const materialResourceTableRecord_s &record);
void R_MaterialResourceTable_ValidateAmbientOverlayContract(materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_PBRBindingReady(const materialResourceTableRecord_s &record, int semantic,
                                             bool required);
void R_MaterialResourceTable_FinalizeShadowContract(materialResourceTableRecord_s &record);
void R_MaterialResourceTable_ResetFrameStats();
void R_MaterialResourceTable_BuildTextureArrayTable();
int R_MaterialResourceTable_AddTextureArrayTableHandle(uint32_t textureName);

// Ordered passes.
bool R_MaterialResourceTable_CompileOrderedGuiPasses(materialResourceTableRecord_s &record);
// Needs the record's bindings, sort, cull, polygon offset and reference flag already set. Returns
// true when the passes are in the pool; otherwise the reason and stage are in the record.
bool R_MaterialResourceTable_CompileOrderedWorldPasses(materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_GuiPassEligible(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_WorldPassEligible(const materialResourceTableRecord_s &record);
// Returns a pointer into the shared pool, not a copy. An unusable record gives null and a count of
// 0.
const rendererMaterialPass_s *R_MaterialResourceTable_GuiPasses(const materialResourceTableRecord_s &record, int &count);
const rendererMaterialPass_s *R_MaterialResourceTable_WorldPasses(const materialResourceTableRecord_s &record,
                                                                  int &count);
// Gives the caller its own copy of the span; on failure the list is left empty and the result is
// false.
bool R_MaterialResourceTable_CopyGuiPassList(const materialResourceTableRecord_s &record,
                                             rendererMaterialPassList_s &list);
bool R_MaterialResourceTable_CopyWorldPassList(const materialResourceTableRecord_s &record,
                                               rendererMaterialPassList_s &list);
// Reads bits 0 to 3 only. For a code without a factor it returns false and leaves the output
// untouched, so check the result before using it.
bool R_MaterialResourceTable_MapSourceBlendFactor(int drawStateBits, rendererBlendFactor_t &factor);
// Reads bits 4 to 7 under the same contract as the source mapping. The two tables differ: code 0
// is ONE as a source but ZERO as a destination.
bool R_MaterialResourceTable_MapDestinationBlendFactor(int drawStateBits, rendererBlendFactor_t &factor);
// Pool counts, for tests and the reports.
int R_MaterialResourceTable_GuiPoolCount();
// Counts passes, not records; a record with three ambient stages adds three.
int R_MaterialResourceTable_WorldPoolCount();

// The drawing paths a record may take.
bool R_MaterialResourceTable_ClassicModernPathEligible(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_ClassicFixedMaterialEligible(const kaMaterial *material);
bool R_MaterialResourceTable_ClassicFixedPathEligible(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_ClassicCorridorPathEligible(const materialResourceTableRecord_s &record);
// The corridor path is needed rather than merely allowed.
bool R_MaterialResourceTable_ClassicCorridorOnly(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_ClassicDiffuseMaterialEligible(const kaMaterial *material);
bool R_MaterialResourceTable_ClassicDiffusePathEligible(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_PBRModernPathEligible(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_PBRTransparentPathEligible(const materialResourceTableRecord_s &record);
bool R_MaterialResourceTable_PBREmissivePathEligible(const materialResourceTableRecord_s &record);

// The table's four renderer-information lines.
void R_MaterialResourceTable_PrintGfxInfo();
// Prints the latest frame's table whole.
void R_MaterialResourceTable_DumpLatest();
