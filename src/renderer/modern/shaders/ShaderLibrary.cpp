/*
 * Builds and keeps the renderer's GLSL programs: one for each row of the descriptor table at each
 * GLSL version chosen for the context, plus specialised variants made on demand. A start, whether
 * direct, reloaded or deferred, stores the capabilities, drops the old programs and then runs one
 * build per version and kind. A build assembles the source, compiles, links, looks up the
 * bindings, checks them and sets the fixed texture units. Lookups hand out pointers into the
 * arrays held here, so such a pointer is good only until the next shutdown or start. Building
 * needs a current GL context.
 */
#include "renderer/modern/shaders/ShaderLibrary.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "lib/strings/Str.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/caps/RendererBootstrap.h"
#include "renderer/classic/GLDebugOutput.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

// Indexed directly by kind, so the rows must stay in the order of the enum. The four flags at the
// end of a row say whether the kind reads the main texture, takes uLocalParams, reads the cluster
// storage blocks and writes the debug image; BuildProgram turns them into the requirements that
// the linked program is checked against.
const modernGLShaderProgramDescriptor_s rg_modernGLShaderProgramDescriptors[MGSP_KIND_COUNT] = {
    // kind, name, pass, material, light shadow alpha grid fog debug, M L S D
    {MGSP_DEPTH, "depth", RPC_DEPTH, RMC_OPAQUE, 0, 0, 1, 0, 0, 0, true, true, false, false},
    {MGSP_SHADOW_DEPTH, "shadowDepth", RPC_SHADOW_MAP, RMC_SHADOW_ONLY, 0, 1, 1, 0, 0, 0, true, true, false, false},
    {MGSP_FLAT_MATERIAL, "flatMaterial", RPC_ARB2_INTERACTION, RMC_OPAQUE, 1, 0, 0, 0, 0, 0, false, false, false, false},
    {MGSP_LIGHT_GRID, "lightGrid", RPC_LIGHT_GRID, RMC_OPAQUE, 2, 0, 0, 1, 0, 0, false, true, false, false},
    {MGSP_FOG_BLEND, "fogBlend", RPC_FOG_BLEND, RMC_TRANSLUCENT, 3, 0, 1, 0, 1, 0, true, true, true, false},
    {MGSP_GBUFFER_OPAQUE, "gbufferOpaque", RPC_AMBIENT, RMC_OPAQUE, 4, 0, 0, 0, 0, 0, true, true, false, false},
    {MGSP_GBUFFER_ALPHA_TEST, "gbufferAlphaTest", RPC_AMBIENT, RMC_PERFORATED, 4, 0, 1, 0, 0, 0, true, true, false, false},
    {MGSP_DEFERRED_LIGHT_RESOLVE, "deferredLightResolve", RPC_ARB2_INTERACTION, RMC_OPAQUE, 5, 2, 0, 1, 0, 0, true, true,
     true, false},
    {MGSP_CLUSTERED_FORWARD_OPAQUE, "clusteredForwardOpaque", RPC_ARB2_INTERACTION, RMC_OPAQUE, 6, 2, 0, 1, 0, 0, true,
     true, true, false},
    {MGSP_CLUSTERED_FORWARD_ALPHA_TEST, "clusteredForwardAlphaTest", RPC_ARB2_INTERACTION, RMC_PERFORATED, 6, 2, 1, 1, 0,
     0, true, true, true, false},
    {MGSP_TRANSPARENT_FORWARD, "transparentForward", RPC_FOG_BLEND, RMC_TRANSLUCENT, 7, 0, 2, 0, 1, 0, true, true, true,
     false},
    {MGSP_GUI, "gui", RPC_GUI, RMC_GUI, 0, 0, 2, 0, 0, 0, true, false, false, false},
    {MGSP_POST_COPY, "postCopy", RPC_AUTHORED_POST, RMC_POST_PROCESS, 0, 0, 2, 0, 0, 0, true, true, false, false},
    {MGSP_DEBUG_VISUALIZATION, "debugVisualization", RPC_AUTHORED_POST, RMC_POST_PROCESS, 0, 0, 0, 0, 0, 1, false, true,
     false, true},
};

// Takes a plain int so that out-of-range values can be passed in; they give "unknown" instead of a
// read outside the table.
const char *ModernGLShaderProgramKind_Name(int kind) {
	return kind >= 0 && kind < MGSP_KIND_COUNT ? rg_modernGLShaderProgramDescriptors[kind].name : "unknown";
}

// When set, called for each build whose fragment body fits, with both texts open to editing. The
// vertex text already has its #version line, while the fragment body does not yet have the PBR
// block. Variants pass through here too, but the hook is not told which specialisation it is
// looking at.
void (*rg_modernGLShaderLibraryTextHook)(int glslVersion, int kind, std::string &vertex,
                                         std::string &fragmentBody) = nullptr;

namespace {

// Filled from the front with no gaps. A build writes into the slot just past the count, and the
// count goes up only when the build succeeds, so a failed build leaves a slot that the next one
// overwrites.
modernGLShaderProgramInfo_s rg_modernGLShaderPrograms[MODERN_GL_SHADER_MAX_PROGRAMS];
int rg_modernGLShaderProgramCount = 0;
// Before any start the library reads as shut down.
modernGLShaderLibraryStats_s InitialStats() {
	modernGLShaderLibraryStats_s stats = {};
	stats.kindsTotal = MGSP_KIND_COUNT;
	kaStr::Copynz(stats.status, "unavailable", sizeof(stats.status));
	return stats;
}
// A copy of the context's reload count lives in here as well, because clearing the statistics
// would otherwise lose it.
modernGLShaderLibraryStats_s rg_modernGLShaderLibraryStats = InitialStats();

struct modernGLShaderLibraryContext_s {
	renderBackendCaps_s caps;
	renderFeatureSet_s features;
	// Set once caps and features have been stored by Init or Defer. A shutdown leaves it set,
	// which is what lets Reload start again from the same values.
	bool valid;
	int reloads; // kept across shutdowns
	bool compileAnnounced; // kept across shutdowns: the restarts after the first compile from the cache
	bool deferred; // remembered but not built yet (Defer)
};
modernGLShaderLibraryContext_s rg_modernGLShaderLibraryContext = {};

const GLint MODERN_GL_SHADER_LOG_CHARS = 4096; // 4095 and the terminator

void SetStatus(const char *status) {
	kaStr::Copynz(rg_modernGLShaderLibraryStats.status, status, sizeof(rg_modernGLShaderLibraryStats.status));
}

// The reload count is copied back from the context after the memset, so it survives each restart.
// The status text has to be set after the memset too, or it would be wiped.
void ClearStats() {
	std::memset(&rg_modernGLShaderLibraryStats, 0, sizeof(rg_modernGLShaderLibraryStats));
	rg_modernGLShaderLibraryStats.kindsTotal = MGSP_KIND_COUNT;
	rg_modernGLShaderLibraryStats.reloads = rg_modernGLShaderLibraryContext.reloads;
	SetStatus("unavailable");
}

// Specialised variants, built on first use and kept until the library shuts down; a variant that
// failed to build stays here with program 0 so that it is not tried again every draw.
struct modernGLShaderVariant_s {
	// Kind, version and specialisation together are the lookup key. The version is the one of the
	// full program that was found, which can differ from the one the caller asked for.
	modernGLShaderProgramKind_t kind;
	int32_t glslVersion;
	uint32_t specialisation;
	modernGLShaderProgramInfo_s info;
};
// Failed builds take up entries as well. Once the table is full, new specialisations get the full
// program of their kind, and nothing is evicted.
const int MODERN_GL_SHADER_MAX_VARIANTS = 96;
modernGLShaderVariant_s rg_modernGLShaderVariants[MODERN_GL_SHADER_MAX_VARIANTS];
int rg_modernGLShaderVariantCount = 0;

// Only forgets the records; it deletes no GL programs, so whoever owns real programs must delete
// them first, as Shutdown does. The variant array needs no memset: with the count at 0 its entries
// are not looked at, and a reused entry has its key and info rewritten.
void ClearRecords() {
	std::memset(rg_modernGLShaderPrograms, 0, sizeof(rg_modernGLShaderPrograms));
	rg_modernGLShaderProgramCount = 0;
	rg_modernGLShaderVariantCount = 0;
	ClearStats();
}

// GLEW leaves a function pointer null when the driver does not offer it, so this test must pass
// before any build. Functions missing from this list, such as glUniform1ui, glUniform4f and
// glGetUniformIndices, are optional and are tested where they are called.
bool EntryPointsPresent() {
	return glCreateShader != nullptr && glShaderSource != nullptr && glCompileShader != nullptr &&
	       glGetShaderiv != nullptr && glGetShaderInfoLog != nullptr && glDeleteShader != nullptr &&
	       glCreateProgram != nullptr && glAttachShader != nullptr && glDetachShader != nullptr &&
	       glLinkProgram != nullptr && glGetProgramiv != nullptr && glGetProgramInfoLog != nullptr &&
	       glDeleteProgram != nullptr && glBindAttribLocation != nullptr && glGetAttribLocation != nullptr &&
	       glGetUniformLocation != nullptr && glGetUniformBlockIndex != nullptr && glUniformBlockBinding != nullptr &&
	       glUseProgram != nullptr && glUniform1i != nullptr;
}

// Must equal the number of entries in the table below. With fewer entries the rest would be null
// pointers, and BuildProgram writes through each one.
const int32_t modernGLShaderPublicLocations = 24;

// Lets the location fields be walked by index, so that BuildProgram can mark them as absent in a
// loop. The fields not listed here are covered by the separate list in BuildProgram; a new
// location field belongs in one of the two.
int32_t *PublicLocation(modernGLShaderProgramInfo_s &p, int i) {
	int32_t *const table[modernGLShaderPublicLocations] = {
	    &p.modernFrameConstantsBlock, &p.uModelViewProjection, &p.uModelViewMatrix,   &p.uDebugColor,
	    &p.uLocalParams,              &p.uPBRIBL,              &p.uBakedGrid,         &p.uMainTexture,
	    &p.uSceneDepth,               &p.uNormalTexture,       &p.uSpecularTexture,   &p.uEmissiveTexture,
	    &p.uMetallicTexture,          &p.uRoughnessTexture,    &p.uAOTexture,         &p.uTextureIndices,
	    &p.uTextureTableMode,         &p.uMaterialTextures,    &p.uMaterialFlags,     &p.uMaterialEnhancement,
	    &p.uDrawRecordMode,           &p.uDrawRecordCount,     &p.uModernSpecularProbeAtlas,
	    &p.modernSpecularProbeRecordsBlock,
	};
	return table[i];
}

// The active uniform's GL type and array size, 0 when it is not active.
void UniformTypeAndSize(GLuint program, const char *name, GLenum &type, GLint &size) {
	type = 0;
	size = 0;
	// Without these optional queries type and size stay 0 even for an active uniform. Callers
	// decide whether a uniform was found by its location, so only the recorded type and size are
	// lost.
	if (glGetUniformIndices == nullptr || glGetActiveUniformsiv == nullptr) {
		return;
	}
	GLuint index = GL_INVALID_INDEX;
	glGetUniformIndices(program, 1, &name, &index);
	if (index == GL_INVALID_INDEX) {
		return;
	}
	GLint t = 0;
	glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_TYPE, &t);
	glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_SIZE, &size);
	type = GLenum(t);
}

// Returns null when the list is full. The callers then skip the record but still return the index
// or location they looked up, so the program's own fields stay right.
modernGLShaderReflection_s *AddRecord(modernGLShaderReflectionList_s &list, const char *name,
                                      modernGLShaderReflectionKind_t kind, int32_t binding, bool required) {
	if (list.count >= MODERN_GL_SHADER_MAX_REFLECTION) {
		return nullptr;
	}
	modernGLShaderReflection_s &r = list.records[list.count++];
	std::memset(&r, 0, sizeof(r));
	kaStr::Copynz(r.name, name, sizeof(r.name));
	// 0 is a valid index and a valid location, so the zeroed record has to be marked absent by
	// hand.
	r.blockIndex = -1;
	r.location = -1;
	r.binding = binding;
	r.kind = kind;
	r.required = required;
	return &r;
}

// A default-block uniform or sampler; records it and returns its location (-1 when absent).
int32_t ReflectUniform(modernGLShaderProgramInfo_s &p, const char *name, bool sampler, int32_t unit, bool required) {
	const GLuint program = p.program;
	const int32_t location = glGetUniformLocation(program, name);
	modernGLShaderReflection_s *r =
	    AddRecord(sampler ? p.samplers : p.uniforms, name, sampler ? MGSR_SAMPLER : MGSR_UNIFORM, unit, required);
	if (r != nullptr) {
		r->location = location;
		r->found = location >= 0;
		GLenum type;
		GLint size;
		UniformTypeAndSize(program, name, type, size);
		r->glType = type;
		r->arraySize = size;
	}
	return location;
}

int32_t ReflectUniformBlock(modernGLShaderProgramInfo_s &p, const char *name, int32_t binding, bool required) {
	const GLuint index = glGetUniformBlockIndex(p.program, name);
	// GL reports a missing block as GL_INVALID_INDEX, an unsigned value; it is turned into -1 so
	// that one "below zero" test serves blocks and uniforms alike.
	const int32_t found = index == GL_INVALID_INDEX ? -1 : int32_t(index);
	modernGLShaderReflection_s *r = AddRecord(p.uniformBlocks, name, MGSR_UNIFORM_BLOCK, binding, required);
	if (r != nullptr) {
		r->blockIndex = found;
		r->found = found >= 0;
		r->arraySize = 1;
		r->glType = GL_UNIFORM_BLOCK;
	}
	return found;
}

bool ProgramResourcesAvailable() {
	return glGetProgramResourceIndex != nullptr && glGetProgramResourceiv != nullptr;
}

// Storage blocks can only be looked up through the program resource queries. Below GLSL 430, or
// without those entry points, the block is recorded as not found, and if it was required
// CheckProgram then rejects the program.
int32_t ReflectStorageBlock(modernGLShaderProgramInfo_s &p, const char *name, int32_t binding, bool required) {
	int32_t found = -1;
	if (p.glslVersion >= 430 && ProgramResourcesAvailable()) {
		const GLuint index = glGetProgramResourceIndex(p.program, GL_SHADER_STORAGE_BLOCK, name);
		found = index == GL_INVALID_INDEX ? -1 : int32_t(index);
	}
	modernGLShaderReflection_s *r = AddRecord(p.storageBlocks, name, MGSR_STORAGE_BLOCK, binding, required);
	if (r != nullptr) {
		r->blockIndex = found;
		r->found = found >= 0;
		r->arraySize = 1;
		r->glType = GL_SHADER_STORAGE_BLOCK;
	}
	return found;
}

int32_t ReflectImage(modernGLShaderProgramInfo_s &p, const char *name, int32_t binding, bool required) {
	const int32_t location = glGetUniformLocation(p.program, name);
	modernGLShaderReflection_s *r = AddRecord(p.images, name, MGSR_IMAGE, binding, required);
	if (r != nullptr) {
		r->location = location;
		r->found = location >= 0;
		GLenum type;
		GLint size;
		UniformTypeAndSize(p.program, name, type, size);
		r->glType = type;
		r->arraySize = size;
	}
	return location;
}

// The record's binding holds the slot the caller expects and its location the slot GL reports, -1
// when the attribute is not active. The two are not compared here.
void ReflectAttribute(modernGLShaderProgramInfo_s &p, const char *name, int32_t location, bool required) {
	const int32_t found = glGetAttribLocation(p.program, name);
	modernGLShaderReflection_s *r = AddRecord(p.attributes, name, MGSR_ATTRIBUTE, location, required);
	if (r != nullptr) {
		r->location = found;
		r->found = found >= 0;
		r->arraySize = 1;
	}
}

// Records of absent optional bindings are in the lists too, so the length of a list would
// overstate what the program really uses.
int CountFound(const modernGLShaderReflectionList_s &list) {
	int n = 0;
	for (int i = 0; i < list.count; i++) {
		n += list.records[i].found ? 1 : 0;
	}
	return n;
}

// The first required record of the lists that was not found, or null.
const modernGLShaderReflection_s *MissingRequired(const modernGLShaderProgramInfo_s &p,
                                                  const modernGLShaderReflectionList_s &list) {
	(void)p;
	for (int i = 0; i < list.count; i++) {
		if (list.records[i].required && !list.records[i].found) {
			return &list.records[i];
		}
	}
	return nullptr;
}

// glUniform1i works on the program in use, so the caller must have bound this same program. Names
// that are not active are skipped, which lets callers set units without first asking whether the
// shader kept the sampler.
void SetSamplerUnit(GLuint program, const char *name, int unit) {
	const GLint location = glGetUniformLocation(program, name);
	if (location >= 0) {
		glUniform1i(location, unit);
	}
}

// Each element is looked up by its own name, so consecutive locations are not assumed. With base
// uMaterialTextures, first unit 0 and count 12, element [0] gets unit 0 and element [11] gets unit
// 11.
void SetSamplerArrayUnits(GLuint program, const char *base, int firstUnit, int count) {
	for (int i = 0; i < count; i++) {
		char name[MODERN_GL_SHADER_NAME];
		kaStr::snPrintf(name, sizeof(name), "%s[%d]", base, i);
		SetSamplerUnit(program, name, firstUnit + i);
	}
}

// Fails the record: prints the message, deletes the program and counts the failure.
bool FailProgram(modernGLShaderProgramInfo_s &p, const char *message) {
	// The message is passed as an argument and not as the format, so a percent sign in it is
	// printed as it stands.
	common->Warning("%s", message);
	if (p.program != 0) {
		glDeleteProgram(p.program);
	}
	p.program = 0;
	p.ready = false;
	rg_modernGLShaderLibraryStats.failed++;
	// Always false, so that a check can fail the record and return in one statement.
	return false;
}

// Tests a linked library program against the requirement flags that BuildProgram set. The first
// gap ends the check, so the order of the tests decides which message is printed. isG marks the
// kinds that read material maps and isC the kinds that need the shadow, probe and PBR inputs.
// Variants do not come through here, since a failure is counted against the library.
bool CheckProgram(modernGLShaderProgramInfo_s &p, bool isG, bool isC) {
	char message[512];
	const char *name = p.name;
	auto fail = [&](const char *format) {
		kaStr::snPrintf(message, sizeof(message), format, name);
		return FailProgram(p, message);
	};
	const bool clusteredForward = p.kind == MGSP_CLUSTERED_FORWARD_OPAQUE || p.kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST;
	if (clusteredForward && p.uBakedGrid < 0) {
		return fail("Modern GL program '%s' is missing baked irradiance parameters");
	}
	if ((p.requiresFrameConstants && p.modernFrameConstantsBlock < 0) ||
	    (p.requiresModelViewProjection && p.uModelViewProjection < 0)) {
		return fail("Modern GL program '%s' is missing required reflected bindings");
	}
	if (p.requiresModelView && p.uModelViewMatrix < 0) {
		return fail("Modern GL program '%s' is missing uModelViewMatrix");
	}
	if (p.requiresDebugColor && p.uDebugColor < 0) {
		return fail("Modern GL program '%s' is missing uDebugColor");
	}
	if (p.requiresLocalParams && p.uLocalParams < 0) {
		return fail("Modern GL program '%s' is missing uLocalParams");
	}
	if (p.requiresMainTexture && p.uMainTexture < 0) {
		return fail("Modern GL program '%s' is missing uMainTexture");
	}
	// The message prints all seven locations, so a -1 among them shows which binding the linker
	// dropped. uModernCurrentPointShadowAtlas is not tested, in line with its record, which is not
	// marked required.
	if (isC && (p.uModernShadowAtlas < 0 || p.uModernPointShadowAtlas < 0 || p.uModernTranslucentShadowMoments < 0 ||
	            p.uModernPointTranslucentShadowMoments < 0 || p.uModernShadowResourceState < 0 ||
	            p.uModernShadowSamplerState < 0 || p.uModernShadowMomentState < 0)) {
		kaStr::snPrintf(message, sizeof(message),
		                "Modern GL program '%s' is missing shadow texture bindings (projectedAtlas=%d pointAtlas=%d "
		                "projectedMoments=%d pointMoments=%d resource=%d sampler=%d moment=%d)",
		                name, p.uModernShadowAtlas, p.uModernPointShadowAtlas, p.uModernTranslucentShadowMoments,
		                p.uModernPointTranslucentShadowMoments, p.uModernShadowResourceState, p.uModernShadowSamplerState,
		                p.uModernShadowMomentState);
		return FailProgram(p, message);
	}
	if (isG && (p.uNormalTexture < 0 || p.uSpecularTexture < 0 || p.uEmissiveTexture < 0)) {
		return fail("Modern GL program '%s' is missing material texture samplers");
	}
	if (isC && p.uPBRIBL < 0) {
		return fail("Modern GL PBR program '%s' is missing uPBRIBL");
	}
	if (p.requiresSpecularProbes && (p.uModernSpecularProbeAtlas < 0 || p.modernSpecularProbeRecordsBlock < 0)) {
		return fail("Modern GL PBR program '%s' is missing authored specular-probe bindings");
	}
	if (isG && (p.uMetallicTexture < 0 || p.uRoughnessTexture < 0 || p.uAOTexture < 0)) {
		return fail("Modern GL PBR program '%s' is missing separate material-map samplers");
	}
	if (p.usesTextureTable && (p.uTextureIndices < 0 || p.uTextureTableMode < 0 || p.uMaterialTextures < 0)) {
		return fail("Modern GL program '%s' is missing material texture table bindings");
	}
	if (p.requiresMaterialFlags && p.uMaterialFlags < 0) {
		return fail("Modern GL program '%s' is missing uMaterialFlags");
	}
	if (p.requiresMaterialEnhancement && p.uMaterialEnhancement < 0) {
		return fail("Modern GL program '%s' is missing uMaterialEnhancement");
	}
	if (p.usesDrawRecords && p.uDrawRecordMode < 0) {
		return fail("Modern GL program '%s' is missing uDrawRecordMode");
	}
	if (p.usesDrawRecords && p.uDrawRecordCount < 0) {
		return fail("Modern GL program '%s' is missing uDrawRecordCount");
	}
	// The storage blocks, the image and the attributes the flags require.
	const modernGLShaderReflection_s *missing = MissingRequired(p, p.storageBlocks);
	if (missing == nullptr) {
		missing = MissingRequired(p, p.images);
	}
	if (missing == nullptr) {
		missing = MissingRequired(p, p.attributes);
	}
	if (missing != nullptr) {
		kaStr::snPrintf(message, sizeof(message), "Modern GL program '%s' is missing %s", name, missing->name);
		return FailProgram(p, message);
	}
	return true;
}

// Sampler units are program state and last until the next link, so setting them once here is
// enough for later draws. Shadow atlases take 12 and 13, the two moment arrays 14 to 16 and 17 to
// 19, then 20 for light images, 21 for probes and 22 for the current point shadow atlas. The
// material table fills 0 to 11, just below them.
void BindFixedUnits(modernGLShaderProgramInfo_s &p, bool isC) {
	const GLuint program = p.program;
	if (p.modernFrameConstantsBlock >= 0) {
		// A block binding is set by program name, so it works before glUseProgram and also for
		// programs that leave early below.
		glUniformBlockBinding(program, GLuint(p.modernFrameConstantsBlock), 0);
	}
	const bool anySampler = p.requiresMainTexture || p.requiresMaterialSamplers || p.usesTextureTable ||
	                        p.requiresShadowTextures || p.requiresSpecularProbes;
	if (!anySampler) {
		return;
	}
	// From here on the uniforms are set through the program in use. The function ends with program
	// 0 bound, so a caller who cares about the current program must save and restore it, as
	// FindVariant does.
	glUseProgram(program);
	if (p.requiresMainTexture) {
		SetSamplerUnit(program, "uMainTexture", 0);
	}
	if (p.requiresMaterialSamplers) {
		static const char *const names[] = {"uNormalTexture",   "uSpecularTexture",  "uEmissiveTexture",
		                                    "uMetallicTexture", "uRoughnessTexture", "uAOTexture"};
		for (int i = 0; i < 6; i++) {
			// The six maps follow the main texture in this order: uNormalTexture on 1, up to
			// uAOTexture on 6. The same numbers are passed to ReflectUniform.
			SetSamplerUnit(program, names[i], 1 + i);
		}
	}
	if (p.kind == MGSP_CLUSTERED_FORWARD_OPAQUE || p.kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST) {
		// By name: with the texture table these are table elements and nothing is set.
		SetSamplerUnit(program, "uClassicLighting", 4);
		SetSamplerUnit(program, "uBakedIrradiance", 7);
		SetSamplerUnit(program, "uBakedVisibility", 8);
		SetSamplerUnit(program, "uBakedRelocation", 9);
	}
	if (p.usesTextureTable) {
		SetSamplerArrayUnits(program, "uMaterialTextures", 0, 12);
		// Optional entry points, as they are not among those tested before a start. In a variant a
		// location may be -1, which GL ignores without an error.
		if (glUniform1ui != nullptr && glUniform4ui != nullptr) {
			glUniform1ui(p.uTextureTableMode, 0);
			glUniform4ui(p.uTextureIndices, 0, 0, 0, 0);
		}
	}
	if (p.requiresShadowTextures) {
		SetSamplerUnit(program, "uModernShadowAtlas", 12);
		SetSamplerUnit(program, "uModernPointShadowAtlas", 13);
		// Three elements each, so the first array ends at 16 and the second starts at 17. A longer
		// array would run into the units that follow it.
		SetSamplerArrayUnits(program, "uModernTranslucentShadowMoments", 14, 3);
		SetSamplerArrayUnits(program, "uModernPointTranslucentShadowMoments", 17, 3);
		SetSamplerUnit(program, "uModernCurrentPointShadowAtlas", 22);
		if (glUniform4f != nullptr) {
			const int32_t states[] = {p.uModernShadowResourceState, p.uModernShadowSamplerState, p.uModernShadowMomentState};
			for (int32_t location : states) {
				if (location >= 0) {
					glUniform4f(location, 0.0f, 0.0f, 0.0f, 0.0f);
				}
			}
		}
	}
	if (isC) {
		SetSamplerUnit(program, "uModernLightImageAtlas", 20);
	}
	if (p.requiresSpecularProbes) {
		SetSamplerUnit(program, "uModernSpecularProbeAtlas", 21);
	}
	if (p.usesDrawRecords && glUniform1ui != nullptr) {
		glUniform1ui(p.uDrawRecordMode, 0);
		glUniform1ui(p.uDrawRecordCount, 0);
	}
	glUseProgram(0);
}

// Called once for each library program that passed its checks, and not for variants. Only bindings
// that were really found are added to the totals.
void CountProgram(const modernGLShaderProgramInfo_s &p) {
	modernGLShaderLibraryStats_s &s = rg_modernGLShaderLibraryStats;
	s.permutations++;
	s.programs++;
	s.uniforms += CountFound(p.uniforms);
	s.uniformBlocks += CountFound(p.uniformBlocks);
	s.storageBlocks += CountFound(p.storageBlocks);
	s.samplers += CountFound(p.samplers);
	s.images += CountFound(p.images);
	s.attributes += CountFound(p.attributes);
	if (p.requiresMainTexture) {
		s.texturePrograms++;
	}
	switch (p.glslVersion) {
	case 330: s.glsl330++; break;
	case 410: s.glsl410++; break;
	case 430: s.glsl430++; break;
	case 450: s.glsl450++; break;
	default: break;
	}
	if (p.glslVersion > s.highestGLSL) {
		s.highestGLSL = p.glslVersion;
	}
	// A kind counts once, however many GLSL versions of it were built: depth at 330 and again at
	// 430 raises kindsReady by one. That lets Init compare the total with the number of kinds.
	if (!s.kindReady[p.kind]) {
		s.kindReady[p.kind] = true;
		s.kindsReady++;
	}
	s.anyProgramReady = true;
}

} // namespace

// Fills in the GLSL versions to build, lowest first, and returns how many; 0 means the context is
// too old. GL 4.6 with all three features gives 330, 410, 430 and 450, which fills the array. GL
// 4.3 with gpuDriven alone gives 330 and 430. GL 3.3 gives 330 and looks at no feature.
// FindProgram depends on the rising order.
int R_ModernGLShaderLibrary_ChooseVersions(const renderBackendCaps_s &caps, const renderFeatureSet_s &features,
                                           int versions[4]) {
	// One number for the comparisons below: 4.5 becomes 45. This holds as long as the minor
	// version is a single digit.
	const int gl = caps.majorVersion * 10 + caps.minorVersion;
	int count = 0;
	if (gl >= 40) {
		versions[count++] = 330;
		if (features.gl41 && gl >= 41) {
			versions[count++] = 410;
		}
		if (features.gpuDriven && gl >= 43) {
			versions[count++] = 430;
		}
		if (features.lowOverhead && gl >= 45) {
			versions[count++] = 450;
		}
	} else if (gl >= 33) {
		versions[count++] = 330;
	}
	return count;
}

// The buffer must hold MODERN_GL_SHADER_SOURCE_BYTES. A body of exactly that length is refused,
// because the terminator needs a byte as well; the buffer is then left as an empty string.
bool R_ModernGLShaderLibrary_BuildFragmentBody(int glslVersion, modernGLShaderProgramKind_t kind, char *buffer) {
	const std::string body = R_ModernGLShaderText_FragmentBody(glslVersion, kind);
	if (body.size() >= size_t(MODERN_GL_SHADER_SOURCE_BYTES)) {
		buffer[0] = '\0';
		return false;
	}
	std::memcpy(buffer, body.c_str(), body.size() + 1);
	return true;
}

void R_ModernGLShaderLibrary_PrintShaderLog(uint32_t shader, const char *label) {
	// Zeroed first, so that a driver which writes nothing leaves an empty string and the
	// placeholder text is printed.
	char log[MODERN_GL_SHADER_LOG_CHARS] = {};
	glGetShaderInfoLog(shader, MODERN_GL_SHADER_LOG_CHARS, nullptr, log);
	common->Warning("Modern GL shader compile failed for '%s':\n%s", label, log[0] != '\0' ? log : "<no info log>");
}

// Returns a shader that the caller must delete, or 0 after printing a warning. The label is used
// only in the messages. On failure the log has to be read before the shader is deleted.
uint32_t R_ModernGLShaderLibrary_CompileShader(uint32_t type, const char *source, const char *label) {
	const GLuint shader = glCreateShader(type);
	if (shader == 0) {
		common->Warning("Modern GL shader compile failed for '%s': glCreateShader returned 0", label);
		return 0;
	}
	// With null for the lengths GL reads the source up to its terminator.
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	GLint status = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
	if (status == 0) {
		R_ModernGLShaderLibrary_PrintShaderLog(shader, label);
		glDeleteShader(shader);
		return 0;
	}
	return shader;
}

namespace {

// Builds one program into p: the library's own when specialisation is 0 (failures counted), else a
// variant with the named features compiled out, which answers for the full program of its kind but
// is not one of the library's programs (not counted, not checked against the full program's
// bindings, since the features it leaves out take their uniforms with them).
bool BuildProgram(int glslVersion, modernGLShaderProgramKind_t kind, uint32_t specialisation,
                  modernGLShaderProgramInfo_s &p) {
	modernGLShaderLibraryStats_s &stats = rg_modernGLShaderLibraryStats;
	const bool variant = specialisation != 0;
	// For failures up to and including the link. A failed variant is not counted, because its
	// caller falls back to the full program and the library's own result should not change.
	const auto fail = [&stats, variant]() {
		if (!variant) {
			stats.failed++;
		}
		return false;
	};
	const modernGLShaderProgramDescriptor_s &d = rg_modernGLShaderProgramDescriptors[kind];
	std::memset(&p, 0, sizeof(p));
	p.kind = kind;
	p.passCategory = d.passCategory;
	p.materialClass = d.materialClass;
	// The two fixed zeros are the skin and deform fields, which no row of the table varies. The
	// last field, tier, holds the GLSL version, so the same kind built for two versions has two
	// different keys.
	p.key = {uint32_t(d.materialClass), d.light, d.shadow, d.alpha, 0, 0, d.grid, d.fog, d.debug, uint32_t(glslVersion)};
	p.glslVersion = glslVersion;
	// For example modern_depth_330. A variant starts with the same name as its full program;
	// FindVariant renames it afterwards.
	kaStr::snPrintf(p.name, sizeof(p.name), "modern_%s_%d", d.name, glslVersion);
	// The location fields that PublicLocation does not cover. They need -1 after the memset,
	// because 0 is a valid location: a lookup skipped further down, such as the storage blocks
	// below 430, would otherwise read as found.
	int32_t *const extra[] = {&p.uModernShadowAtlas,
	                          &p.uModernPointShadowAtlas,
	                          &p.uModernCurrentPointShadowAtlas,
	                          &p.uModernTranslucentShadowMoments,
	                          &p.uModernPointTranslucentShadowMoments,
	                          &p.uModernShadowResourceState,
	                          &p.uModernShadowSamplerState,
	                          &p.uModernShadowMomentState,
	                          &p.uClassicLighting,
	                          &p.uBakedIrradiance,
	                          &p.uBakedVisibility,
	                          &p.uBakedRelocation,
	                          &p.modernDrawRecordsBlock,
	                          &p.modernLightRecordsBlock,
	                          &p.uDebugImage};
	for (int32_t *location : extra) {
		*location = -1;
	}
	for (int i = 0; i < modernGLShaderPublicLocations; i++) {
		*PublicLocation(p, i) = -1;
	}
	const modernGLShaderProgramKey_s &k = p.key;
	char label[512];
	kaStr::snPrintf(label, sizeof(label),
	                "%s pass=%s material=%s glsl=%d key(mat=%u light=%u shadow=%u alpha=%u skin=%u deform=%u grid=%u "
	                "fog=%u debug=%u tier=%u)",
	                p.name, RenderPassCategory_Name(p.passCategory), RendererMaterialClass_Name(p.materialClass),
	                glslVersion, k.mat, k.light, k.shadow, k.alpha, k.skin, k.deform, k.grid, k.fog, k.debug, k.tier);

	const bool v430 = glslVersion >= 430;
	const std::string versionLine = "#version " + std::to_string(glslVersion) + "\n";
	std::string vertex = versionLine + (kind == MGSP_DEFERRED_LIGHT_RESOLVE ? R_ModernGLShaderText_FullscreenVertex()
	                                                                         : R_ModernGLShaderText_CommonVertex(v430));
	// Static, so shared by all calls: only one build may run at a time.
	static char body[MODERN_GL_SHADER_SOURCE_BYTES];
	static char fragment[MODERN_GL_SHADER_SOURCE_BYTES];
	bool fits;
	if (variant) {
		const std::string text = R_ModernGLShaderText_FragmentBody(glslVersion, kind, specialisation);
		fits = text.size() < size_t(MODERN_GL_SHADER_SOURCE_BYTES);
		// When the text is too long only a terminator is copied, so body is still a valid empty
		// string.
		std::memcpy(body, fits ? text.c_str() : "", fits ? text.size() + 1 : 1);
	} else {
		fits = R_ModernGLShaderLibrary_BuildFragmentBody(glslVersion, kind, body);
	}
	if (fits && rg_modernGLShaderLibraryTextHook != nullptr) {
		std::string edited(body);
		// The vertex text is edited in place. The fragment text is a copy and goes back only if it
		// still fits; otherwise the build carries on as for any body that is too long.
		rg_modernGLShaderLibraryTextHook(glslVersion, kind, vertex, edited);
		fits = edited.size() < size_t(MODERN_GL_SHADER_SOURCE_BYTES);
		if (fits) {
			std::memcpy(body, edited.c_str(), edited.size() + 1);
		}
	}
	fragment[0] = '\0';
	// GLSL wants #version ahead of other code, so the PBR block goes in after the body's first
	// line and not in front of it.
	const char *lineEnd = fits ? std::strchr(body, '\n') : nullptr;
	if (lineEnd != nullptr) {
		// Length of the first line including its newline: 13 for a first line of "#version 330".
		const size_t head = size_t(lineEnd - body) + 1;
		const char *block = R_ModernGLShaderText_PBRBlock();
		const size_t blockLength = std::strlen(block);
		const size_t rest = std::strlen(lineEnd + 1);
		// An exact fit is refused too, since the terminator needs one more byte. The fragment text
		// then stays empty.
		if (head + blockLength + rest >= size_t(MODERN_GL_SHADER_SOURCE_BYTES)) {
			common->Warning("Modern GL PBR shader source exceeds its buffer");
		} else {
			std::memcpy(fragment, body, head);
			std::memcpy(fragment + head, block, blockLength);
			// The extra byte is the body's terminator, which ends the joined text.
			std::memcpy(fragment + head + blockLength, lineEnd + 1, rest + 1);
		}
	} else if (fits) {
		// A body with no newline at all is used as it is, without the PBR block.
		std::memcpy(fragment, body, std::strlen(body) + 1);
	} else {
		common->Warning("Modern GL PBR shader source exceeds its buffer");
	}

	const GLuint vs = R_ModernGLShaderLibrary_CompileShader(GL_VERTEX_SHADER, vertex.c_str(), label);
	if (vs == 0) {
		return fail();
	}
	const GLuint fs = R_ModernGLShaderLibrary_CompileShader(GL_FRAGMENT_SHADER, fragment, label);
	if (fs == 0) {
		// Nothing else refers to the vertex shader yet, so it must be deleted here or it would
		// leak.
		glDeleteShader(vs);
		return fail();
	}
	const GLuint program = glCreateProgram();
	if (program == 0) {
		common->Warning("Modern GL program link failed for '%s': glCreateProgram returned 0", label);
		glDeleteShader(vs);
		glDeleteShader(fs);
		return fail();
	}
	glAttachShader(program, vs);
	glAttachShader(program, fs);
	// Attribute slots take effect at the next link, so these calls must come before glLinkProgram.
	// The numbers match the ones passed to ReflectAttribute below.
	glBindAttribLocation(program, 0, "attr_Position");
	glBindAttribLocation(program, 8, "attr_TexCoord0");
	glBindAttribLocation(program, 12, "attr_DrawRecordIndex");
	glLinkProgram(program);
	GLint linked = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &linked);
	// A linked program no longer needs its shader objects. They are released before the link
	// result is looked at, so that the success and failure paths share the clean-up; once
	// detached, deleting them frees them at once.
	glDetachShader(program, vs);
	glDetachShader(program, fs);
	glDeleteShader(vs);
	glDeleteShader(fs);
	if (linked == 0) {
		char log[MODERN_GL_SHADER_LOG_CHARS] = {};
		glGetProgramInfoLog(program, MODERN_GL_SHADER_LOG_CHARS, nullptr, log);
		common->Warning("Modern GL program link failed for '%s':\n%s", label, log[0] != '\0' ? log : "<no info log>");
		glDeleteProgram(program);
		return fail();
	}
	// Set before the reflection calls, which read the program from p and not from the local
	// variable.
	p.program = program;
	p.ready = true;
	R_GLDebug_LabelProgram(program, p.name);

	const bool isG = kind == MGSP_FOG_BLEND || kind == MGSP_GBUFFER_OPAQUE || kind == MGSP_GBUFFER_ALPHA_TEST ||
	                 kind == MGSP_CLUSTERED_FORWARD_OPAQUE || kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST ||
	                 kind == MGSP_TRANSPARENT_FORWARD;
	// The deferred resolve is in this group but not in the one above: it needs the shadow, probe
	// and PBR inputs but no material samplers or tangent attributes. Fog, clustered forward and
	// transparent forward are in both.
	const bool isC = kind == MGSP_FOG_BLEND || kind == MGSP_DEFERRED_LIGHT_RESOLVE ||
	                 kind == MGSP_CLUSTERED_FORWARD_OPAQUE || kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST ||
	                 kind == MGSP_TRANSPARENT_FORWARD;
	const bool fullscreen = kind == MGSP_DEFERRED_LIGHT_RESOLVE;
	p.requiresFrameConstants = p.requiresModelViewProjection = true;
	p.requiresModelView = p.requiresMaterialSamplers = p.requiresTangentSpace = isG;
	// Relies on the two depth kinds coming first in the enum. A kind inserted before them, or a
	// third depth kind after them, would need this test changed.
	p.requiresDebugColor = kind > MGSP_SHADOW_DEPTH;
	p.requiresLocalParams = d.usesLocalParams;
	// A depth variant that tests no alpha reads no map at all.
	const bool depthKind = kind == MGSP_DEPTH || kind == MGSP_SHADOW_DEPTH;
	const bool readsMaps = d.usesMainTexture && !(depthKind && (specialisation & MODERN_GL_SPEC_NO_ALPHA_TEST) != 0);
	p.requiresMainTexture = p.requiresTexCoord = readsMaps;
	p.requiresPBRIBL = p.requiresShadowTextures = p.requiresSpecularProbes = isC;
	// For example gui at 430 reads its maps through the table, while gui at 330 uses uMainTexture
	// alone. A variant with MODERN_GL_SPEC_DIRECT_TEXTURES goes without the table even at 430.
	p.usesTextureTable = v430 && readsMaps && !fullscreen && (specialisation & MODERN_GL_SPEC_DIRECT_TEXTURES) == 0;
	// The table brings in the material uniforms by itself: depth at 430 must have uMaterialFlags
	// although it is not one of the material kinds.
	p.requiresMaterialFlags = p.requiresMaterialEnhancement = isG || p.usesTextureTable;
	p.usesDrawRecords = v430 && !fullscreen;
	p.requiresShaderStorage = v430 && d.usesClusterStorage;
	p.requiresDebugImage = v430 && d.usesDebugImage;

	// Lookups, in the order the executor's tables follow.
	p.modernFrameConstantsBlock = ReflectUniformBlock(p, "ModernFrameConstants", 0, true);
	p.uModelViewProjection = ReflectUniform(p, "uModelViewProjection", false, -1, true);
	p.uModelViewMatrix = ReflectUniform(p, "uModelViewMatrix", false, -1, p.requiresModelView);
	p.uDebugColor = ReflectUniform(p, "uDebugColor", false, -1, p.requiresDebugColor);
	p.uLocalParams = ReflectUniform(p, "uLocalParams", false, -1, p.requiresLocalParams);
	p.uPBRIBL = ReflectUniform(p, "uPBRIBL", false, -1, p.requiresPBRIBL);
	const bool clusteredForward = kind == MGSP_CLUSTERED_FORWARD_OPAQUE || kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST;
	// The location of an array is asked for by its first element, here and for the other arrays
	// below.
	p.uBakedGrid = ReflectUniform(p, "uBakedGrid[0]", false, -1, clusteredForward);
	p.uMainTexture = ReflectUniform(p, "uMainTexture", true, 0, p.requiresMainTexture);
	p.uNormalTexture = ReflectUniform(p, "uNormalTexture", true, 1, p.requiresMaterialSamplers);
	p.uSpecularTexture = ReflectUniform(p, "uSpecularTexture", true, 2, p.requiresMaterialSamplers);
	p.uEmissiveTexture = ReflectUniform(p, "uEmissiveTexture", true, 3, p.requiresMaterialSamplers);
	p.uMetallicTexture = ReflectUniform(p, "uMetallicTexture", true, 4, p.requiresMaterialSamplers);
	p.uRoughnessTexture = ReflectUniform(p, "uRoughnessTexture", true, 5, p.requiresMaterialSamplers);
	p.uAOTexture = ReflectUniform(p, "uAOTexture", true, 6, p.requiresMaterialSamplers);
	p.uTextureIndices = ReflectUniform(p, "uTextureIndices", false, -1, p.usesTextureTable);
	p.uTextureTableMode = ReflectUniform(p, "uTextureTableMode", false, -1, p.usesTextureTable);
	p.uMaterialTextures = ReflectUniform(p, "uMaterialTextures[0]", true, 0, p.usesTextureTable);
	p.uMaterialFlags = ReflectUniform(p, "uMaterialFlags", false, -1, p.requiresMaterialFlags);
	p.uMaterialEnhancement = ReflectUniform(p, "uMaterialEnhancement", false, -1, p.requiresMaterialEnhancement);
	p.uDrawRecordMode = ReflectUniform(p, "uDrawRecordMode", false, -1, p.usesDrawRecords);
	p.uDrawRecordCount = ReflectUniform(p, "uDrawRecordCount", false, -1, p.usesDrawRecords);
	// Looked up without a record, so it is neither counted nor checked; a program without it
	// simply keeps -1.
	p.uSceneDepth = glGetUniformLocation(program, "uSceneDepth");
	p.uModernSpecularProbeAtlas = ReflectUniform(p, "uModernSpecularProbeAtlas", true, 21, p.requiresSpecularProbes);
	p.modernSpecularProbeRecordsBlock = ReflectUniformBlock(p, "ModernSpecularProbeRecords", -1, p.requiresSpecularProbes);
	const bool shadows = p.requiresShadowTextures;
	p.uModernShadowAtlas = ReflectUniform(p, "uModernShadowAtlas", true, 12, shadows);
	p.uModernPointShadowAtlas = ReflectUniform(p, "uModernPointShadowAtlas", true, 13, shadows);
	// Passed as not required in every kind, so its absence does not fail a build.
	p.uModernCurrentPointShadowAtlas = ReflectUniform(p, "uModernCurrentPointShadowAtlas", true, 22, false);
	p.uModernTranslucentShadowMoments = ReflectUniform(p, "uModernTranslucentShadowMoments[0]", true, 14, shadows);
	p.uModernPointTranslucentShadowMoments =
	    ReflectUniform(p, "uModernPointTranslucentShadowMoments[0]", true, 17, shadows);
	p.uModernShadowResourceState = ReflectUniform(p, "uModernShadowResourceState", false, -1, shadows);
	p.uModernShadowSamplerState = ReflectUniform(p, "uModernShadowSamplerState", false, -1, shadows);
	p.uModernShadowMomentState = ReflectUniform(p, "uModernShadowMomentState", false, -1, shadows);
	// Other kinds keep the -1 set at the start. Here too there is no record, because with the
	// texture table these names need not exist.
	if (clusteredForward) {
		p.uClassicLighting = glGetUniformLocation(program, "uClassicLighting");
		p.uBakedIrradiance = glGetUniformLocation(program, "uBakedIrradiance");
		p.uBakedVisibility = glGetUniformLocation(program, "uBakedVisibility");
		p.uBakedRelocation = glGetUniformLocation(program, "uBakedRelocation");
	}
	// Below 430 these fields stay at -1 and the lists of storage blocks and images stay empty, so
	// there is nothing in them for CheckProgram to miss.
	if (v430) {
		p.modernDrawRecordsBlock = ReflectStorageBlock(p, "ModernDrawRecords", 4, p.usesDrawRecords);
		// The uniform-block views of a variant read the light records as a uniform block instead.
		const bool lightStorage = (specialisation & MODERN_GL_SPEC_UNIFORM_CLUSTER_VIEWS) == 0;
		p.modernLightRecordsBlock =
		    ReflectStorageBlock(p, "ModernLightRecords", 6, p.requiresShaderStorage && lightStorage);
		p.uDebugImage = ReflectImage(p, "uDebugImage", 2, p.requiresDebugImage);
	}
	// The order of these calls matters, because the deferred case below reaches two of the records
	// by index.
	ReflectAttribute(p, "attr_Position", 0, true);
	ReflectAttribute(p, "attr_Color", 3, false);
	ReflectAttribute(p, "attr_TexCoord0", 8, p.requiresTexCoord);
	ReflectAttribute(p, "attr_Tangent0", 9, p.requiresTangentSpace);
	ReflectAttribute(p, "attr_Tangent1", 10, p.requiresTangentSpace);
	ReflectAttribute(p, "attr_Normal", 11, p.requiresTangentSpace);
	if (p.usesDrawRecords) {
		ReflectAttribute(p, "attr_DrawRecordIndex", 12, false);
	}
	if (kind == MGSP_DEFERRED_LIGHT_RESOLVE) {
		// The full-screen strip has no vertex attributes; its position comes from the vertex index.
		p.attributes.records[0].required = false;
		p.attributes.records[2].required = false;
	}

	// A variant needs only the two bindings it cannot be drawn without. Other uniforms may have
	// gone with the features left out, and a -1 location for them is expected.
	if (variant) {
		if (p.modernFrameConstantsBlock < 0 || p.uModelViewProjection < 0) {
			common->Warning("Modern GL program '%s' is missing required reflected bindings", label);
			glDeleteProgram(program);
			p.program = 0;
			p.ready = false;
			return false;
		}
	} else if (!CheckProgram(p, isG, isC)) {
		return false;
	}
	BindFixedUnits(p, isC);
	return true;
}

} // namespace

// Builds one library program into the next free slot. A bad kind or a full array counts as a
// failure, so a start that runs into either cannot end as available. The kind has to be checked
// here because BuildProgram indexes the descriptor table without a test.
bool R_ModernGLShaderLibrary_CreateProgram(int glslVersion, modernGLShaderProgramKind_t kind) {
	if (rg_modernGLShaderProgramCount >= MODERN_GL_SHADER_MAX_PROGRAMS || kind < 0 || kind >= MGSP_KIND_COUNT) {
		rg_modernGLShaderLibraryStats.failed++;
		return false;
	}
	modernGLShaderProgramInfo_s &p = rg_modernGLShaderPrograms[rg_modernGLShaderProgramCount];
	if (!BuildProgram(glslVersion, kind, 0, p)) {
		return false;
	}
	rg_modernGLShaderProgramCount++;
	CountProgram(p);
	return true;
}

// Deletes the programs before ClearRecords, which would wipe the names needed to delete them. The
// null tests on glDeleteProgram allow a call before the GL functions were loaded. The stored caps
// and features are kept for Reload, but a pending deferred start is cancelled.
void R_ModernGLShaderLibrary_Shutdown() {
	for (int i = 0; i < rg_modernGLShaderVariantCount; i++) {
		if (rg_modernGLShaderVariants[i].info.program != 0 && glDeleteProgram != nullptr) {
			glDeleteProgram(rg_modernGLShaderVariants[i].info.program);
		}
	}
	for (int i = 0; i < rg_modernGLShaderProgramCount; i++) {
		if (rg_modernGLShaderPrograms[i].program != 0 && glDeleteProgram != nullptr) {
			glDeleteProgram(rg_modernGLShaderPrograms[i].program);
		}
	}
	rg_modernGLShaderLibraryContext.deferred = false;
	ClearRecords();
}

// Also forgets the stored start values, the reload count and the compile announcement, which a
// shutdown keeps. It makes no GL calls, so real programs would have to be deleted beforehand.
void R_ModernGLShaderLibrary_ResetForTest() {
	rg_modernGLShaderLibraryContext = {};
	ClearRecords();
}

// Puts ready-made records in place of built ones. Entries beyond the array's capacity are dropped.
// The statistics go in last, because ClearRecords resets them. A later Shutdown treats any nonzero
// program name in these records as its own and deletes it.
void R_ModernGLShaderLibrary_InstallRecordsForTest(const modernGLShaderLibraryStats_s &stats,
                                                   const modernGLShaderProgramInfo_s *programs, int count) {
	ClearRecords();
	const int n = count < MODERN_GL_SHADER_MAX_PROGRAMS ? count : MODERN_GL_SHADER_MAX_PROGRAMS;
	for (int i = 0; i < n; i++) {
		rg_modernGLShaderPrograms[i] = programs[i];
	}
	rg_modernGLShaderProgramCount = n;
	rg_modernGLShaderLibraryStats = stats;
}

void R_ModernGLShaderLibrary_Init(const renderBackendCaps_s &caps, const renderFeatureSet_s &features) {
	// Stored before any of the tests below, so that Reload has values to start from even when this
	// call builds nothing.
	rg_modernGLShaderLibraryContext.caps = caps;
	rg_modernGLShaderLibraryContext.features = features;
	rg_modernGLShaderLibraryContext.valid = true;
	rg_modernGLShaderLibraryContext.deferred = false;
	R_ModernGLShaderLibrary_Shutdown();
	modernGLShaderLibraryStats_s &stats = rg_modernGLShaderLibraryStats;
	if (!features.modern || !features.shaderLibrary || !caps.glsl || !caps.ubo || !EntryPointsPresent()) {
		// The shutdown above has already set the status to "unavailable", so a context that cannot
		// run the library is reported that way.
		return;
	}
	int versions[4];
	const int count = R_ModernGLShaderLibrary_ChooseVersions(caps, features, versions);
	if (count == 0) {
		SetStatus("no-supported-glsl-version");
		return;
	}
	stats.initialized = true;
	stats.versions = count;
	// A cold driver cache makes this the start's longest silence: say what it is before it starts.
	if (!rg_modernGLShaderLibraryContext.compileAnnounced) {
		rg_modernGLShaderLibraryContext.compileAnnounced = true;
		// The number counts each kind at each version: with the table's 14 rows, four versions
		// announce 56.
		common->Printf("compiling %d shader programs (first start; cached afterwards)\n", count * MGSP_KIND_COUNT);
	}
	// Versions go from lowest to highest, which puts them in the array in the order FindProgram
	// relies on. The result of each build is ignored here, since failures are gathered in the
	// statistics and the other programs are still tried.
	for (int v = 0; v < count; v++) {
		for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
			R_ModernGLShaderLibrary_CreateProgram(versions[v], modernGLShaderProgramKind_t(kind));
		}
	}
	// A single failed build, at any version, makes the whole library incomplete. The programs that
	// did build stay in the array and can still be looked up, but FindVariant builds no variants
	// from them.
	stats.available = stats.programs > 0 && stats.failed == 0 && stats.kindsReady == MGSP_KIND_COUNT && stats.anyProgramReady;
	SetStatus(stats.available ? "available" : "incomplete");
}

// Builds everything again from the values of the last start. Returns false both when it was
// skipped and when the new build is incomplete.
bool R_ModernGLShaderLibrary_Reload() {
	if (!r_rendererShaderReload.GetBool()) {
		common->Printf("Modern GL shader library reload skipped: r_rendererShaderReload is 0\n");
		return false;
	}
	// The remembered start is only good on a live context: after the device went down there is no
	// context to build on.
	if (!rg_modernGLShaderLibraryContext.valid || !glConfig.isInitialized) {
		common->Printf("Modern GL shader library reload skipped: no previous initialization context\n");
		return false;
	}
	// Raised before the start, because Init copies the count into the fresh statistics.
	rg_modernGLShaderLibraryContext.reloads++;
	// Local copies, since Init takes references and writes to the very context these come from.
	const renderBackendCaps_s caps = rg_modernGLShaderLibraryContext.caps;
	const renderFeatureSet_s features = rg_modernGLShaderLibraryContext.features;
	R_ModernGLShaderLibrary_Init(caps, features);
	const modernGLShaderLibraryStats_s &stats = rg_modernGLShaderLibraryStats;
	common->Printf("Modern GL shader library reload %s (%d programs, %d failures)\n",
	               stats.available ? "passed" : "incomplete", stats.programs, stats.failed);
	return stats.available;
}

namespace {

// Whoever asks for the programs of a deferred library gets them built first.
void StartDeferred() {
	if (rg_modernGLShaderLibraryContext.deferred && rg_modernGLShaderLibraryContext.valid &&
	    !rg_modernGLShaderLibraryStats.initialized && glConfig.isInitialized) {
		const renderBackendCaps_s caps = rg_modernGLShaderLibraryContext.caps;
		const renderFeatureSet_s features = rg_modernGLShaderLibraryContext.features;
		R_ModernGLShaderLibrary_Init(caps, features);
		// The build binds its programs: what the state cache believes is bound no longer is.
		R_GLStateCache_InvalidateAll("modern shader library start");
	}
}

} // namespace

// Shutdown has to come first: it clears the deferred flag and resets the status, so both must be
// set after it.
void R_ModernGLShaderLibrary_Defer(const renderBackendCaps_s &caps, const renderFeatureSet_s &features) {
	R_ModernGLShaderLibrary_Shutdown();
	rg_modernGLShaderLibraryContext.caps = caps;
	rg_modernGLShaderLibraryContext.features = features;
	rg_modernGLShaderLibraryContext.valid = true;
	rg_modernGLShaderLibraryContext.deferred = true;
	SetStatus("standby");
}

// Does nothing once a start has got as far as building. A deferred library starts from its stored
// values; otherwise the current backend caps and the bootstrap's feature set are used, and if
// either is not there yet the library stays as it is.
void R_ModernGLShaderLibrary_EnsureStarted() {
	if (rg_modernGLShaderLibraryStats.initialized) {
		return;
	}
	if (rg_modernGLShaderLibraryContext.valid && rg_modernGLShaderLibraryContext.deferred && glConfig.isInitialized) {
		StartDeferred();
		return;
	}
	if (!glConfig.backendCaps.valid) {
		return;
	}
	const rendererBootstrapState_s *bootstrap = RendererBootstrap_GetState();
	if (bootstrap == nullptr) {
		return;
	}
	R_ModernGLShaderLibrary_Init(glConfig.backendCaps, bootstrap->featureSet);
}

// Starts a deferred library first, so what it returns describes real programs. Use PeekStats where
// asking must not set off the compile.
const modernGLShaderLibraryStats_s &R_ModernGLShaderLibrary_Stats() {
	StartDeferred();
	return rg_modernGLShaderLibraryStats;
}

// Reads the figures as they are; a deferred library still shows "standby" here.
const modernGLShaderLibraryStats_s &R_ModernGLShaderLibrary_PeekStats() {
	return rg_modernGLShaderLibraryStats;
}

int R_ModernGLShaderLibrary_NumPrograms() {
	StartDeferred();
	return rg_modernGLShaderProgramCount;
}

// Gives null for an index out of range. The record belongs to the library and is overwritten by
// the next start.
const modernGLShaderProgramInfo_s *R_ModernGLShaderLibrary_Program(int index) {
	StartDeferred();
	return index >= 0 && index < rg_modernGLShaderProgramCount ? &rg_modernGLShaderPrograms[index] : nullptr;
}

// Looks for the exact version, then the highest one below it, then the lowest one above. With 330
// and 430 built, asking for 410 gives 330 and asking for 450 gives 430. If only 430 and 450 exist,
// asking for 330 gives 430. Null means that no version of the kind was built.
const modernGLShaderProgramInfo_s *R_ModernGLShaderLibrary_FindProgram(modernGLShaderProgramKind_t kind,
                                                                        int glslVersion) {
	StartDeferred();
	const modernGLShaderProgramInfo_s *below = nullptr;
	const modernGLShaderProgramInfo_s *above = nullptr;
	for (int i = 0; i < rg_modernGLShaderProgramCount; i++) {
		const modernGLShaderProgramInfo_s &program = rg_modernGLShaderPrograms[i];
		if (program.kind != kind || !program.ready) {
			continue;
		}
		if (program.glslVersion == glslVersion) {
			return &program;
		}
		if (program.glslVersion < glslVersion) {
			if (below == nullptr || program.glslVersion > below->glslVersion) {
				below = &program;
			}
		} else if (above == nullptr) {
			above = &program;
		}
	}
	return below != nullptr ? below : above;
}

// Does not start a deferred library, so printing the information costs no compile. The kindReady
// entries are printed by position, so the labels in the format follow the order of the descriptor
// table and must change along with it.
void R_ModernGLShaderLibrary_PrintGfxInfo() {
	const modernGLShaderLibraryStats_s &s = rg_modernGLShaderLibraryStats;
	const bool *r = s.kindReady;
	common->Printf("Modern GL shader library: %s, programs=%d, kinds=%d/%d, permutations=%d, failed=%d, versions=%d "
	               "[330=%d 410=%d 430=%d 450=%d], highestGLSL=%d, reloads=%d, reflection(ubo=%d ssbo=%d uniforms=%d "
	               "samplers=%d images=%d attrs=%d), texturePrograms=%d, ready(depth=%d shadow=%d flat=%d lightGrid=%d "
	               "fog=%d gbuf=%d/%d deferred=%d clustered=%d/%d transparent=%d gui=%d post=%d debug=%d)\n",
	               s.available ? "available" : s.status, s.programs, s.kindsReady, s.kindsTotal, s.permutations, s.failed,
	               s.versions, s.glsl330, s.glsl410, s.glsl430, s.glsl450, s.highestGLSL, s.reloads, s.uniformBlocks,
	               s.storageBlocks, s.uniforms, s.samplers, s.images, s.attributes, s.texturePrograms, r[0], r[1], r[2],
	               r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13]);
}

// GL refuses to draw when samplers of different types point at the same texture unit; this finds
// such a clash from the units the program holds now. Only 2D and cube samplers are looked at, and
// a program with neither gives false. The values are read by program name, so the program need not
// be bound.
bool R_ModernGLShaderLibrary_SamplerTypesCompatible(uint32_t program, bool report) {
	if (program == 0 || glGetActiveUniform == nullptr || glGetUniformiv == nullptr) {
		return false;
	}
	GLint maxUnits = 0;
	glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
	// Keeps the limit within the size of unitType, which is indexed by unit below.
	if (maxUnits <= 0 || maxUnits > 1024) {
		maxUnits = 1024;
	}
	// 0 unused, else the GL type of the samplers on that unit.
	GLenum unitType[1024] = {};
	GLint active = 0;
	glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &active);
	int units = 0;
	for (GLint i = 0; i < active; i++) {
		char name[256];
		GLsizei length = 0;
		GLint size = 0;
		GLenum type = 0;
		glGetActiveUniform(program, GLuint(i), sizeof(name), &length, &size, &type, name);
		if (type != GL_SAMPLER_2D && type != GL_SAMPLER_CUBE) {
			continue;
		}
		// GL reports an array once, under its first element's name and with its size. The suffix
		// is cut so that each element's name can be made: uMaterialTextures[0] with size 12
		// becomes elements [0] to [11].
		char *bracket = std::strstr(name, "[0]");
		if (bracket != nullptr) {
			*bracket = '\0';
		}
		for (GLint element = 0; element < size; element++) {
			char elementName[300];
			if (bracket != nullptr || size > 1) {
				kaStr::snPrintf(elementName, sizeof(elementName), "%s[%d]", name, element);
			} else {
				kaStr::Copynz(elementName, name, sizeof(elementName));
			}
			const GLint location = glGetUniformLocation(program, elementName);
			GLint unit = -1;
			if (location >= 0) {
				glGetUniformiv(program, location, &unit);
			}
			// Several samplers of one type may share a unit; only a different type is a clash. An
			// element without a location keeps unit -1 and fails here as well.
			if (unit < 0 || unit >= maxUnits || (unitType[unit] != 0 && unitType[unit] != type)) {
				if (report) {
					common->Printf("RendererModernGLShaderLibrary self-test failed: sampler %s has incompatible unit %d "
					               "(program=%u type=%x)\n",
					               elementName, unit, program, type);
				}
				return false;
			}
			unitType[unit] = type;
			units++;
		}
	}
	return units > 0;
}

// Returns the specialised program if it can be had and the full one otherwise, so callers get null
// only when the kind has no program at all. The first request for a combination compiles it on the
// spot; later ones are a search through the table.
const modernGLShaderProgramInfo_s *R_ModernGLShaderLibrary_FindVariant(modernGLShaderProgramKind_t kind, int glslVersion,
                                                                       uint32_t specialisation) {
	const modernGLShaderProgramInfo_s *full = R_ModernGLShaderLibrary_FindProgram(kind, glslVersion);
	// Unknown bits are dropped before the lookup, so they cannot create a second entry for the
	// same program.
	specialisation &= MODERN_GL_SPEC_ALL;
	const bool specialisable = kind == MGSP_FOG_BLEND || kind == MGSP_CLUSTERED_FORWARD_OPAQUE ||
	                           kind == MGSP_CLUSTERED_FORWARD_ALPHA_TEST || kind == MGSP_TRANSPARENT_FORWARD ||
	                           kind == MGSP_DEPTH || kind == MGSP_SHADOW_DEPTH;
	if (full == nullptr || specialisation == 0 || !specialisable || !rg_modernGLShaderLibraryStats.available) {
		return full;
	}
	for (int i = 0; i < rg_modernGLShaderVariantCount; i++) {
		const modernGLShaderVariant_s &v = rg_modernGLShaderVariants[i];
		// Compares with the version that was found, not the one requested. If 410 was asked for
		// and only 330 exists, the variant is stored under 330 and a later request for 330 finds
		// it.
		if (v.kind == kind && v.glslVersion == full->glslVersion && v.specialisation == specialisation) {
			return v.info.ready && v.info.program != 0 ? &v.info : full;
		}
	}
	if (rg_modernGLShaderVariantCount >= MODERN_GL_SHADER_MAX_VARIANTS) {
		return full;
	}
	// The entry is taken and its key filled in before the build, so that a failure is remembered
	// too. Entries do not move, so the pointer returned stays good until the library shuts down.
	modernGLShaderVariant_s &v = rg_modernGLShaderVariants[rg_modernGLShaderVariantCount++];
	v.kind = kind;
	v.glslVersion = full->glslVersion;
	v.specialisation = specialisation;
	GLint previous = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
	const bool built = BuildProgram(full->glslVersion, kind, specialisation, v.info);
	// Building binds the new program to set its units; the caller's program and the state cache's
	// idea of it stay as they were.
	glUseProgram(GLuint(previous));
	if (!built) {
		v.info.program = 0;
		v.info.ready = false;
		return full;
	}
	// Tells the variant apart from its full program in debug output: fogBlend at 430 with
	// specialisation 3 becomes modern_fogBlend_430_s3. The label is set again because BuildProgram
	// had used the full program's name.
	kaStr::snPrintf(v.info.name, sizeof(v.info.name), "modern_%s_%d_s%u", ModernGLShaderProgramKind_Name(kind),
	                full->glslVersion, specialisation);
	R_GLDebug_LabelProgram(v.info.program, v.info.name);
	return &v.info;
}
