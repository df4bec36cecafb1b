#pragma once

#include <cstdint>
#include <string>

#include "renderer/system/packets/ScenePacket.h"

struct renderBackendCaps_s;
struct renderFeatureSet_s;

/*
	The modern path's built-in GLSL programs as their users see them: the fourteen kinds, the key
	that tells their permutations apart, one built program's record with its reflected locations,
	and the library's statistics. The draw plan looks programs up by kind; the executor binds their
	locations while submitting.
*/

enum modernGLShaderProgramKind_t : int32_t {
	MGSP_DEPTH = 0,
	MGSP_SHADOW_DEPTH,
	MGSP_FLAT_MATERIAL,
	MGSP_LIGHT_GRID,
	MGSP_FOG_BLEND,
	MGSP_GBUFFER_OPAQUE,
	MGSP_GBUFFER_ALPHA_TEST,
	MGSP_DEFERRED_LIGHT_RESOLVE,
	MGSP_CLUSTERED_FORWARD_OPAQUE,
	MGSP_CLUSTERED_FORWARD_ALPHA_TEST,
	MGSP_TRANSPARENT_FORWARD,
	MGSP_GUI,
	MGSP_POST_COPY,
	MGSP_DEBUG_VISUALIZATION,
	MGSP_KIND_COUNT
};

const int MODERN_GL_SHADER_MAX_PROGRAMS = 64;
const int MODERN_GL_SHADER_MAX_REFLECTION = 20;
const int MODERN_GL_SHADER_NAME = 64;
const int MODERN_GL_SHADER_STATUS = 96;

const char *ModernGLShaderProgramKind_Name(int kind);

// The fixed row of a kind: its pass and material class, the authored key fields and whether it uses
// the main texture (M), local parameters (L), the cluster storage blocks (S, GLSL 430 and above) and
// the debug image (D, GLSL 430 and above).
struct modernGLShaderProgramDescriptor_s {
	modernGLShaderProgramKind_t kind;
	const char *name;
	renderPassCategory_t passCategory;
	rendererMaterialClass_t materialClass;
	uint32_t light;
	uint32_t shadow;
	uint32_t alpha;
	uint32_t grid;
	uint32_t fog;
	uint32_t debug;
	bool usesMainTexture;
	bool usesLocalParams;
	bool usesClusterStorage;
	bool usesDebugImage;
};
extern const modernGLShaderProgramDescriptor_s rg_modernGLShaderProgramDescriptors[MGSP_KIND_COUNT];

struct modernGLShaderProgramKey_s {
	uint32_t mat;
	uint32_t light;
	uint32_t shadow;
	uint32_t alpha;
	uint32_t skin;
	uint32_t deform;
	uint32_t grid;
	uint32_t fog;
	uint32_t debug;
	uint32_t tier;
};

enum modernGLShaderReflectionKind_t : int32_t {
	MGSR_UNIFORM = 0,
	MGSR_UNIFORM_BLOCK,
	MGSR_STORAGE_BLOCK,
	MGSR_SAMPLER,
	MGSR_IMAGE,
	MGSR_ATTRIBUTE
};

struct modernGLShaderReflection_s {
	char name[MODERN_GL_SHADER_NAME];
	int32_t blockIndex; // -1 none
	int32_t location;   // -1 none
	int32_t binding;    // expected binding or unit, -1 none
	int32_t arraySize;
	uint32_t glType;
	modernGLShaderReflectionKind_t kind;
	bool required;
	bool found;
};

struct modernGLShaderReflectionList_s {
	int32_t count;
	modernGLShaderReflection_s records[MODERN_GL_SHADER_MAX_REFLECTION];
};

struct modernGLShaderProgramInfo_s {
	modernGLShaderProgramKind_t kind;
	renderPassCategory_t passCategory;
	rendererMaterialClass_t materialClass;
	modernGLShaderProgramKey_s key;

	// What the linker reported, in lookup order, beyond the public table below.
	int32_t uModernShadowAtlas;
	int32_t uModernPointShadowAtlas;
	int32_t uModernCurrentPointShadowAtlas;
	int32_t uModernTranslucentShadowMoments;
	int32_t uModernPointTranslucentShadowMoments;
	int32_t uModernShadowResourceState;
	int32_t uModernShadowSamplerState;
	int32_t uModernShadowMomentState;
	int32_t uClassicLighting;
	int32_t uBakedIrradiance;
	int32_t uBakedVisibility;
	int32_t uBakedRelocation;
	int32_t modernDrawRecordsBlock;
	int32_t modernLightRecordsBlock;
	int32_t uDebugImage;

	modernGLShaderReflectionList_s uniforms;
	modernGLShaderReflectionList_s uniformBlocks;
	modernGLShaderReflectionList_s storageBlocks;
	modernGLShaderReflectionList_s samplers;
	modernGLShaderReflectionList_s images;
	modernGLShaderReflectionList_s attributes;

	bool requiresFrameConstants;
	bool requiresModelViewProjection;
	bool requiresModelView;
	bool requiresDebugColor;
	bool requiresLocalParams;
	bool requiresPBRIBL;
	bool requiresMainTexture;
	bool requiresMaterialSamplers;
	bool usesTextureTable;
	bool requiresMaterialFlags;
	bool requiresMaterialEnhancement;
	bool usesDrawRecords;
	bool requiresShadowTextures;
	bool requiresSpecularProbes;
	bool requiresTexCoord;
	bool requiresTangentSpace;
	bool requiresShaderStorage;
	bool requiresDebugImage;

	int32_t glslVersion;
	uint32_t program; // 0 when the build failed

	// The public location table, -1 where the program has no such binding.
	int32_t modernFrameConstantsBlock;
	int32_t uModelViewProjection;
	int32_t uModelViewMatrix;
	int32_t uDebugColor;
	int32_t uLocalParams;
	int32_t uPBRIBL;
	int32_t uBakedGrid;
	int32_t uMainTexture;
	int32_t uSceneDepth;
	int32_t uNormalTexture;
	int32_t uSpecularTexture;
	int32_t uEmissiveTexture;
	int32_t uMetallicTexture;
	int32_t uRoughnessTexture;
	int32_t uAOTexture;
	int32_t uTextureIndices;
	int32_t uTextureTableMode;
	int32_t uMaterialTextures;
	int32_t uMaterialFlags;
	int32_t uMaterialEnhancement;
	int32_t uDrawRecordMode;
	int32_t uDrawRecordCount;
	int32_t uModernSpecularProbeAtlas;
	int32_t modernSpecularProbeRecordsBlock;

	bool ready;
	char name[MODERN_GL_SHADER_NAME];
};

struct modernGLShaderLibraryStats_s {
	bool available;
	bool initialized;
	bool anyProgramReady;
	bool kindReady[MGSP_KIND_COUNT];
	int32_t kindsTotal;
	int32_t kindsReady;
	int32_t programs;
	int32_t permutations;
	int32_t failed;
	int32_t texturePrograms;
	int32_t uniforms;
	int32_t uniformBlocks;
	int32_t storageBlocks;
	int32_t samplers;
	int32_t images;
	int32_t attributes;
	int32_t versions;
	int32_t glsl330;
	int32_t glsl410;
	int32_t glsl430;
	int32_t glsl450;
	int32_t reloads;
	int32_t highestGLSL;
	char status[MODERN_GL_SHADER_STATUS];
};

// Builds every program for the GLSL versions the context and feature set allow; render thread, with
// the context current.
void R_ModernGLShaderLibrary_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features);
// Deletes every program and clears the records; the status becomes "unavailable".
void R_ModernGLShaderLibrary_Shutdown();
// Rebuilds everything from the last initialisation when r_rendererShaderReload allows it; true when
// the library came back available.
bool R_ModernGLShaderLibrary_Reload();
void R_ModernGLShaderLibrary_PrintGfxInfo();
// Starts the library on the current context (its capabilities and the bootstrap's feature set) when
// it has not been initialised; the self-tests use it when the executor has not started it.
void R_ModernGLShaderLibrary_EnsureStarted();
// Remembers the context the library would build for without building anything (status "standby"):
// on a software rasteriser its programs hold a few hundred megabytes, which a client that draws only
// the classic path never uses. The first call that asks for its programs or statistics (Stats,
// FindProgram, NumPrograms, Program), EnsureStarted or a reload builds it then on that context.
void R_ModernGLShaderLibrary_Defer(const renderBackendCaps_s &caps, const renderFeatureSet_s &features);
// The records as they stand, a deferred library left unbuilt (the per-frame statistics of a classic
// frame read them); the other accessors build a deferred library first.
const modernGLShaderLibraryStats_s &R_ModernGLShaderLibrary_PeekStats();

// The GLSL versions a context offers the library, in build order; 0 when it offers none (the count
// is returned, at most four).
int R_ModernGLShaderLibrary_ChooseVersions(const renderBackendCaps_s &caps, const renderFeatureSet_s &features,
                                           int versions[4]);

// Internal steps, reachable by the tests.
bool R_ModernGLShaderLibrary_CreateProgram(int glslVersion, modernGLShaderProgramKind_t kind);
const int MODERN_GL_SHADER_SOURCE_BYTES = 131072;
// False when the body does not fit in its 131072-byte buffer.
bool R_ModernGLShaderLibrary_BuildFragmentBody(int glslVersion, modernGLShaderProgramKind_t kind, char *buffer);
uint32_t R_ModernGLShaderLibrary_CompileShader(uint32_t type, const char *source, const char *label);
void R_ModernGLShaderLibrary_PrintShaderLog(uint32_t shader, const char *label);
bool R_ModernGLShaderLibrary_SamplerTypesCompatible(uint32_t program, bool report);
int R_ModernGLShaderLibrary_NumPrograms();
const modernGLShaderProgramInfo_s *R_ModernGLShaderLibrary_Program(int index);

// Test hook: edits a program's vertex text and fragment body before they are assembled (null: none).
extern void (*rg_modernGLShaderLibraryTextHook)(int glslVersion, int kind, std::string &vertex, std::string &fragmentBody);
// Test entry: the library answers with these statistics and records (copied, no GL objects owned)
// until the next Init or the reset below.
void R_ModernGLShaderLibrary_InstallRecordsForTest(const modernGLShaderLibraryStats_s &stats,
                                                   const modernGLShaderProgramInfo_s *programs, int count);
// Clears the records and the remembered initialisation without touching GL: the state of a library
// never started.
void R_ModernGLShaderLibrary_ResetForTest();

const modernGLShaderLibraryStats_s &R_ModernGLShaderLibrary_Stats();
// The ready program of that kind at exactly that version, else the highest below it, else the first
// above it; null when the kind has none.
const modernGLShaderProgramInfo_s *R_ModernGLShaderLibrary_FindProgram(modernGLShaderProgramKind_t kind,
                                                                        int glslVersion);
// The program of a kind specialised for a draw: the MODERN_GL_SPEC_* features it does not use
// compiled out (ShaderLibraryText.h), built on first use. Its pictures equal the full program's
// for any draw that truly lacks those features. Falls back to FindProgram's answer for kinds
// without lit or depth bodies, for 0, or when the variant cannot be built. Render thread, context
// current.
const modernGLShaderProgramInfo_s *R_ModernGLShaderLibrary_FindVariant(modernGLShaderProgramKind_t kind, int glslVersion,
                                                                       uint32_t specialisation);
