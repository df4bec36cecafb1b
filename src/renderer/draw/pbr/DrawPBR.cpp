/*
 * Draws physically based materials natively within the classic light loop, deciding for each
 * surface whether it owns it. RB_GLPBR_BeginView settles what the view may own, Admit then
 * resolves a surface's material, and RB_GLPBR_DecompositionSkips tells the light loop which
 * surfaces to leave out, so that one path lights each. Owned surfaces get added lights, an
 * environment pass, emission and, if translucent, a coverage pass with replayed lights. Three
 * programs serve these, built on first use and again after a video restart. Probe views must be
 * gathered for the frame before a pass can use them.
 */
#include "renderer/draw/pbr/DrawPBR.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/GLSLShadowReceivers.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/view/LightGridIndirect.h"
#include "renderer/draw/post/SSAO.h"
#include "renderer/draw/pbr/PBRShaderLibrary.h"
#include "renderer/geometry/RenderGeometryInteraction.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/LightGridBaked.h"
#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/pbr/PBRNativeMaterial.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/shadows/probes/SpecularProbeAtlas.h"
#include "renderer/shadows/receivers/MaterialInteraction.h"
#include "renderer/shadows/receivers/ReceiverPrograms.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

kaCVar r_glPBR("r_glPBR", "1", CVAR_RENDERER | CVAR_BOOL,
               "draw admitted PBR materials natively in the classic OpenGL light loop; 0 keeps their classic stages");

glPBRStats_s g_glPBRStats = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "none", "none", "none"};
glPBRStats_s g_glPBRLastStats = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "none", "none", "none"};
uint32_t g_glPBRProbeGeneration = 0;
int g_glPBRProbeFrameViews = 0;
uint32_t g_glPBRProbeRecordTexture = 0;
uint32_t g_glPBRProbeIndexTexture = 0;
// A null hook means normal behaviour. surfaceOwned and chainHasOwned replace the admission answer
// outright, textureLodAvailable replaces the extension test, programFails can force a build to
// fail, and interactionDrawn runs after an unshadowed draw.
glPBRHooks_s glPBRHooks = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// The interaction locations, then the environment and emission ones.
enum {
	// The order is shared: interactionUniformNames is indexed by it, and DrawUnshadowedInteraction
	// fills the entries before LOC_DIFFUSE_COLOR from a row array in the same order. An S row must
	// stay directly before its T row, because EnvironmentPass writes s and s + 1.
	LOC_LOCAL_LIGHT_ORIGIN,
	LOC_LOCAL_VIEW_ORIGIN,
	LOC_LIGHT_PROJECTION_S,
	LOC_LIGHT_PROJECTION_T,
	LOC_LIGHT_PROJECTION_Q,
	LOC_LIGHT_FALLOFF_S,
	LOC_BUMP_S,
	LOC_BUMP_T,
	LOC_DIFFUSE_S,
	LOC_DIFFUSE_T,
	LOC_SPECULAR_S,
	LOC_SPECULAR_T,
	LOC_DIFFUSE_COLOR,
	LOC_VERTEX_COLOR_PARAMS,
	LOC_INTERACTION_COUNT
};
// Indexes glPBRProgram_t::more and moreUniformNames. The object-to-world rows and the model rows
// must each stay consecutive, since EnvironmentPass adds 0, 1 or 2 to the first of them.
enum {
	LOC_OBJECT_TO_WORLD0,
	LOC_OBJECT_TO_WORLD1,
	LOC_OBJECT_TO_WORLD2,
	LOC_PBR_ENVIRONMENT,
	LOC_EMISSIVE_COLOR,
	LOC_TEXTURE_MATRIX_S,
	LOC_TEXTURE_MATRIX_T,
	LOC_MODEL_ROW0,
	LOC_MODEL_ROW1,
	LOC_MODEL_ROW2,
	LOC_PROBE_HEADER,
	LOC_MORE_COUNT
};

const char *const interactionUniformNames[LOC_INTERACTION_COUNT] = {
    "uLocalLightOrigin", "uLocalViewOrigin", "uLightProjectionS", "uLightProjectionT", "uLightProjectionQ",
    "uLightFalloffS",    "uBumpMatrixS",     "uBumpMatrixT",      "uDiffuseMatrixS",   "uDiffuseMatrixT",
    "uSpecularMatrixS",  "uSpecularMatrixT", "uDiffuseColor",     "uVertexColorParams"};
const char *const moreUniformNames[LOC_MORE_COUNT] = {
    "uObjectToWorld0",  "uObjectToWorld1",  "uObjectToWorld2",  "uPBREnvironment", "uEmissiveColor", "uTextureMatrixS",
    "uTextureMatrixT",  "uModelMatrixRow0", "uModelMatrixRow1", "uModelMatrixRow2", "uProbeHeader[0]"};
// Indexed by the PBRU_ values, so a name has to stand at its enumerator's position.
const char *const receiverUniformNames[PBRU_COUNT] = {
    "uPBRMaterial", "uPBRLayout",   "uPBRMode",        "uPBRMetallicMap", "uPBRAOMap",
    "uPBRTransparent", "uPBRScreenAO", "uPBRScreenAOMap", "uPBRParallax",    "uPBRParallaxFade"};

// One table serves all three programs; a name that a program lacks is skipped. Some units repeat:
// 0 is both uBumpMap and uEmissiveMap, and 5 to 7 are shadow maps or baked grid atlases. GL
// refuses to draw with samplers of different types on one unit, so such a pair must not be active
// in the same program.
const struct {
	const char *name;
	int unit;
} samplers[16] = {
    {"uBumpMap", 0},        {"uLightFalloffMap", 1},       {"uLightProjectionMap", 2},    {"uDiffuseMap", 3},
    {"uSpecularMap", 4},    {"uEnvironmentAtlas", 11},     {"uEmissiveMap", 0},           {"uProbeRecords", 12},
    {"uProbeIndices", 13},  {"uShadowMap", 5},             {"uTranslucentShadowMapR", 6}, {"uTranslucentShadowMapG", 7},
    {"uTranslucentShadowMapB", 8}, {"uBakedIrradiance", 5}, {"uBakedVisibility", 6},      {"uBakedRelocation", 7}};

// These units are bound with BindUnitDirect, past the unit cache. The highest is 14, which is why
// ResourcesAvailable asks for 15 units.
const int METALLIC_UNIT = 9, AO_UNIT = 10, ENVIRONMENT_UNIT = 11, PROBE_RECORD_UNIT = 12, PROBE_INDEX_UNIT = 13,
          SCREEN_AO_UNIT = 14;
// Texels per row of the probe index texture. Entry i lies at column i % 1024 of row i / 1024, so
// entry 2500 is at column 452 of row 2.
const int PROBE_INDEX_WIDTH = 1024;

// The GL state words of the passes.
const int STATE_ADD = 0x120;
// Goes to GL_State as it stands, whereas STATE_ADD is combined with backEnd.depthFunc in
// RB_GLPBR_DrawInteractionChain.
const int STATE_ADD_EQUAL = 0x20120;
const int STATE_COVERAGE = 357;
const int STATE_ADD_ALPHA = 293;

// attempted is kept apart from linked so that a failed build is remembered and not retried at
// every draw. generation and parallaxCompiled tell MakeCurrent when the record is stale. The
// locations mean something only while linked is true: a cleared record holds 0 in them, which is a
// possible location, not -1.
struct glPBRProgram_t {
	uint32_t program, vertexShader, fragmentShader;
	int32_t generation;
	bool attempted, linked, parallaxCompiled;
	int32_t locations[LOC_INTERACTION_COUNT];
	glPBRReceiverUniforms_s receiver;
	int32_t more[LOC_MORE_COUNT];
	int32_t bakedGrid;
};

glPBRProgram_t g_glPBRUnshadowed = {};
glPBRProgram_t g_glPBREnvironment = {};
glPBRProgram_t g_glPBREmission = {};

const char *const unshadowedName = "glprogs/shadow_interaction";
const char *const environmentName = "builtin/pbr_environment";
const char *const emissionName = "builtin/pbr_emission";

// RB_GLPBR_BeginView sets this and the next flag for the view being drawn, and Admit reads them.
// Code that changes them elsewhere must also clear g_glPBRCachedSurf, or a cached answer would
// outlive the conditions it was made under.
bool g_glPBRViewOwned = false;
bool g_glPBRTranslucentView = false;
// While this or the replay flag is set, RB_GLPBR_DecompositionSkips turns round and keeps admitted
// surfaces instead of dropping them.
bool g_glPBRNativePass = false;
bool g_glPBRTranslucentReplay = false;
// Coverage of the translucent surface whose lights are being replayed. It is 0 outside
// ReplayLights, which SetMaterialUniforms takes as an opaque draw.
float g_glPBRDrawAlphaScale = 0.0f;
// A cache of one entry, keyed by surface and frame. Several functions ask about the same surface
// in a row, and this saves resolving its material each time.
const drawSurf_s *g_glPBRCachedSurf = nullptr;
int32_t g_glPBRCachedFrame = 0;
bool g_glPBRCachedOwned = false;
pbrNativeMaterial_s g_glPBRCachedMaterial = {};

std::vector<rendererSpecularProbeView_t> g_glPBRProbeViews;
// View and frame that the two probe textures were last filled for. All views share the textures,
// so both values must match before the contents are used.
const viewDef_s *g_glPBRProbeUploadedView = nullptr;
int32_t g_glPBRProbeUploadedFrame = 0;

// ---- Statistics ----

void TouchStats() {
	if (g_glPBRStats.frame == backEnd.frameCount) {
		return;
	}
	// Frame 0 is taken as a record that has not counted yet, so it does not replace the last
	// statistics.
	if (g_glPBRStats.frame != 0) {
		g_glPBRLastStats = g_glPBRStats;
	}
	g_glPBRStats = glPBRStats_s{backEnd.frameCount, 0, 0, 0, 0, 0, 0, 0, 0, 0, "none", "none", "none"};
}

// ---- GL helpers ----

void ActivateTrackedUnit() { glActiveTextureARB(GLenum(GL_TEXTURE0 + std::max(0, int(backEnd.currentTextureUnit)))); }

// Units above the tracked ones are bound by name, leaving the unit cache as it was.
void BindUnitDirect(int unit, GLuint texture) {
	// This unit stays active in GL afterwards, so a run of direct binds has to end with
	// ActivateTrackedUnit. Otherwise the next bind through the cache would land on the wrong unit.
	glActiveTextureARB(GLenum(GL_TEXTURE0 + unit));
	glBindTexture(GL_TEXTURE_2D, texture);
}

// Falls back to the white image when the image is null or has no texture name, so a sampler for a
// missing map reads white. The result is 0 only when no white image is available either.
GLuint ImageName(const kaImage *image) {
	if (image == nullptr || image->texnum <= 0) {
		image = globalImages != nullptr ? globalImages->whiteImage : nullptr;
	}
	return image != nullptr && image->texnum > 0 ? GLuint(image->texnum) : 0;
}

// A location below 0 means the linked program has no such active uniform, and the helpers then do
// nothing. They write to the program in use, so the right one must be current.
void Uniform4(int location, const float *v, int count = 1) {
	if (location >= 0) {
		glUniform4fvARB(location, count, v);
	}
}
void Uniform4(int location, float x, float y, float z, float w) {
	if (location >= 0) {
		glUniform4fARB(location, x, y, z, w);
	}
}
void Uniform2(int location, float x, float y) {
	if (location >= 0) {
		glUniform2fARB(location, x, y);
	}
}
void Uniform3(int location, float x, float y, float z) {
	if (location >= 0) {
		glUniform3fARB(location, x, y, z);
	}
}

void UseProgram(uint32_t program) { glUseProgramObjectARB(GLhandleARB(program)); }

void ARBProgramsOff() {
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);
}

// Switches the whole index range, so every generic attribute the programs use must lie between the
// texture coordinate's and the normal's index. Colour goes through the classic client array
// instead.
void EnableVertexArrays(bool on) {
	for (GLuint index = GLSL_ATTRIB_TEXCOORD0; index <= GLSL_ATTRIB_NORMAL; index++) {
		if (on) {
			glEnableVertexAttribArrayARB(index);
		} else {
			glDisableVertexAttribArrayARB(index);
		}
	}
	if (on) {
		glEnableClientState(GL_COLOR_ARRAY);
	} else {
		glDisableClientState(GL_COLOR_ARRAY);
	}
}

// The surface's vertex arrays, its cache buffer bound again first: replaying other surfaces' lights
// binds theirs.
void SetSurfaceVertexPointers(const drawSurf_s *surf, const kaDrawVert *vertices) {
	RB_GLSLShadowReceiverVertexArrays(static_cast<const kaDrawVert *>(RB_AmbientField(surf->triangles, vertices, 0)));
}

// The two texture coordinate floats start at byte 56 of a vertex; RB_GLPBR_DrawEmissionStage uses
// the same offset.
void TexCoordPointer(const drawSurf_s *surf, const kaDrawVert *vertices) {
	glTexCoordPointer(2, GL_FLOAT, sizeof(kaDrawVert), RB_AmbientField(surf->triangles, vertices, 56));
}

// A setting of 6 gives 4 and a negative one gives 0.
float ClampIntensity() { return std::clamp(r_pbrIBLIntensity.GetFloat(), 0.0f, 4.0f); }

// Mode 6 is absent because RB_GLPBR_DrawEmissionStage draws in that mode.
bool DebugEnvironmentMode(int mode) { return (mode >= 1 && mode <= 5) || mode == 7; }

bool HasPBR(const drawSurf_s *surf) {
	return surf != nullptr && surf->surfMaterial != nullptr && surf->surfMaterial->Pbr().hasPBR;
}

// ---- Programs ----

bool TextureLodAvailable() {
	return glPBRHooks.textureLodAvailable != nullptr ? glPBRHooks.textureLodAvailable()
	                                                 : GLCapabilityProbe_HasExtension("GL_ARB_shader_texture_lod");
}

bool ParallaxCompiledNow() { return RB_GLPBR_ParallaxCompiled(); }

// Zeroes the whole record, including attempted and the two values MakeCurrent compares, so these
// have to be set again after a failure or the build would be repeated at every call.
void FreeProgram(glPBRProgram_t &record) {
	glslProgramRecord_s objects = RB_EmptyGLSLProgramRecord();
	objects.program = record.program;
	objects.vertexShader = record.vertexShader;
	objects.fragmentShader = record.fragmentShader;
	RB_DeleteGLSLProgramObjects(objects);
	record = glPBRProgram_t{};
}

// At most 1 MiB of the log, as the shadow-mapped receivers read theirs.
void PrintInfoLog(uint32_t object, const char *stage, const char *name) { RB_ShadowMapPrintInfoLog(object, stage, name); }

void LookupInteractionUniforms(glPBRProgram_t &record) {
	const GLhandleARB program = GLhandleARB(record.program);
	for (int i = 0; i < LOC_INTERACTION_COUNT; i++) {
		record.locations[i] = glGetUniformLocationARB(program, interactionUniformNames[i]);
	}
	for (int i = 0; i < LOC_MORE_COUNT; i++) {
		record.more[i] = glGetUniformLocationARB(program, moreUniformNames[i]);
	}
	// Asking for element 0 gives the start of the array, which lets EnvironmentPass upload seven
	// vectors in one call.
	record.bakedGrid = glGetUniformLocationARB(program, "uBakedGrid[0]");
	RB_GLPBR_LookupReceiverUniforms(record.program, record.receiver);
	// Sampler units can only be set on the program in use, so the caller's program is read back
	// first and made current again at the end.
	GLint saved = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &saved);
	UseProgram(record.program);
	for (const auto &sampler : samplers) {
		const GLint location = glGetUniformLocationARB(program, sampler.name);
		if (location >= 0) {
			glUniform1iARB(location, sampler.unit);
		}
	}
	UseProgram(uint32_t(saved));
}

// Stores each handle in the record as it is created and returns false at the first failure without
// deleting anything. MakeCurrent's fail path then frees whatever exists.
bool LinkProgram(glPBRProgram_t &record, const std::string &vertexText, const std::string &fragmentText,
                 const char *prologue, const char *vertexLibrary, const char *fragmentLibrary, const char *name) {
	record.vertexShader = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
	record.fragmentShader = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
	if (record.vertexShader == 0 || record.fragmentShader == 0) {
		return false;
	}
	if (!RB_GLPBR_CompileShader(record.vertexShader, vertexText.data(), int(vertexText.size()), prologue,
	                            vertexLibrary, name, "vertex shader compile") ||
	    !RB_GLPBR_CompileShader(record.fragmentShader, fragmentText.data(), int(fragmentText.size()), prologue,
	                            fragmentLibrary, name, "fragment shader compile")) {
		return false;
	}
	record.program = glCreateProgramObjectARB();
	if (record.program == 0) {
		return false;
	}
	glAttachObjectARB(record.program, record.vertexShader);
	glAttachObjectARB(record.program, record.fragmentShader);
	// Attribute indices take effect at the next link, so they must be bound before
	// glLinkProgramARB. They are the indices EnableVertexArrays switches on.
	glBindAttribLocationARB(record.program, GLSL_ATTRIB_TEXCOORD0, "attr_TexCoord0");
	glBindAttribLocationARB(record.program, GLSL_ATTRIB_TANGENT, "attr_Tangent");
	glBindAttribLocationARB(record.program, GLSL_ATTRIB_BITANGENT, "attr_Bitangent");
	glBindAttribLocationARB(record.program, GLSL_ATTRIB_NORMAL, "attr_Normal");
	glLinkProgramARB(record.program);
	GLint status = 0;
	glGetObjectParameterivARB(record.program, GL_OBJECT_LINK_STATUS_ARB, &status);
	if (status == 0) {
		PrintInfoLog(record.program, "program link", name);
		return false;
	}
	return true;
}

// The version line is put in front because RB_GLPBR_SplitShaderSource rejects a text that does not
// begin with one. The joined text is built once and kept.
const std::string &EnvironmentFragment() {
	static const std::string text = std::string("#version 130\n") + RB_GLPBR_EnvironmentFragmentText();
	return text;
}

// Current and linked, building it when the video generation or parallax state moved on.
bool MakeCurrent(glPBRProgram_t &record, const char *name) {
	const bool parallax = ParallaxCompiledNow();
	// A remembered failure is returned here too. Success means the record is up to date, not that
	// its program is bound; callers still call UseProgram.
	if (record.attempted && record.generation == tr.videoRestartCount && record.parallaxCompiled == parallax) {
		return record.linked;
	}
	FreeProgram(record);
	record.attempted = true;
	record.generation = tr.videoRestartCount;
	record.parallaxCompiled = parallax;
	// FreeProgram clears the key fields, so they are set again. A failed build then stays failed
	// until the next video restart or change of the parallax state.
	const auto fail = [&] {
		FreeProgram(record);
		record.attempted = true;
		record.generation = tr.videoRestartCount;
		record.parallaxCompiled = parallax;
		return false;
	};
	if (!RB_GLSLShaderObjectsAvailable() || (glPBRHooks.programFails != nullptr && glPBRHooks.programFails(name))) {
		return fail();
	}
	std::string vertexText, fragmentText;
	const char *prologue = nullptr, *vertexLibrary = nullptr, *fragmentLibrary = nullptr;
	// The record's address chooses the sources. The unshadowed receiver loads its .vs and .fs
	// texts and gets both libraries, the environment program gets the vertex library alone, and
	// the emission program gets neither library nor defines.
	if (&record == &g_glPBRUnshadowed) {
		const kaStr vs = kaStr(name) + ".vs";
		const kaStr fs = kaStr(name) + ".fs";
		if (!RB_ReadGLSLSource(vs.c_str(), vertexText) || !RB_ReadGLSLSource(fs.c_str(), fragmentText)) {
			common->Warning("Couldn't load native PBR receiver sources '%s'", name);
			return fail();
		}
		prologue = RB_GLPBR_ReceiverDefines(true);
		vertexLibrary = RB_GLPBR_VertexLibrary();
		fragmentLibrary = RB_GLPBR_FragmentLibrary();
	} else if (&record == &g_glPBREnvironment) {
		vertexText = RB_GLPBR_EnvironmentVertexText();
		fragmentText = EnvironmentFragment();
		prologue = parallax ? RB_GLPBR_EnvironmentDefines(true) : nullptr;
		vertexLibrary = RB_GLPBR_VertexLibrary();
	} else {
		vertexText = RB_GLPBR_EmissionVertexText();
		fragmentText = RB_GLPBR_EmissionFragmentText();
	}
	if (!LinkProgram(record, vertexText, fragmentText, prologue, vertexLibrary, fragmentLibrary, name)) {
		return fail();
	}
	LookupInteractionUniforms(record);
	record.linked = true;
	return true;
}

bool UnshadowedReady() { return MakeCurrent(g_glPBRUnshadowed, unshadowedName); }
bool EnvironmentReady() { return MakeCurrent(g_glPBREnvironment, environmentName); }
bool EmissionReady() { return MakeCurrent(g_glPBREmission, emissionName); }

// ---- Admission ----

int notedRestart = -1;

// Support is tested before UnshadowedReady, so a context without GLSL 1.30 or with too few texture
// units does not attempt a link.
bool ResourcesAvailable() {
	if (!r_glPBR.GetBool()) {
		return false;
	}
	if (!glConfig.hasGlsl || !glConfig.hasGlsl130) {
		// Admission asks this for surface after surface, so the notice is held to one per video
		// restart.
		if (notedRestart != tr.videoRestartCount) {
			notedRestart = tr.videoRestartCount;
			common->Printf("OpenGL: native PBR needs GLSL 1.30, which this context lacks; PBR materials keep their "
			               "classic stages\n");
		}
		return false;
	}
	if (glConfig.maxTextureImageUnits < 15) {
		return false;
	}
	return UnshadowedReady();
}

// Decides ownership and resolves the native material. Callers must have found HasPBR true, because
// surfMaterial is dereferenced below. The material goes to out even when the answer is false, so
// only a true return gives it meaning.
bool Admit(const drawSurf_s *surf, pbrNativeMaterial_s *out) {
	// RB_GLPBR_BeginView empties the cache by setting its surface to null; the null test keeps a
	// null surf from matching that.
	if (surf == g_glPBRCachedSurf && g_glPBRCachedFrame == backEnd.frameCount && surf != nullptr) {
		if (out != nullptr) {
			*out = g_glPBRCachedMaterial;
		}
		return g_glPBRCachedOwned;
	}
	TouchStats();
	pbrNativeMaterial_s material = {};
	const char *decline = nullptr;
	// The tests run from the view down to the material and stop at the first that fails, whose
	// name becomes lastDecline. The link in ResourcesAvailable is thus not tried for a view that
	// owns nothing.
	if (!g_glPBRViewOwned) {
		decline = "view";
	} else if (!ResourcesAvailable()) {
		decline = "resources";
	} else if (RB_GLSLSurfaceUsesGPUPosedGeometry(surf)) {
		decline = "gpu-posed-geometry";
	} else if (!R_PBRNative_Material(surf, g_glPBRTranslucentView, material)) {
		decline = "material-contract";
	} else {
		// The surface stays admitted and only loses its parallax, because the programs were built
		// without that code.
		if (material.parallaxEnabled && !RB_GLPBR_ParallaxCompiled()) {
			material.parallaxEnabled = false;
			g_glPBRStats.parallaxDecline = "texture-lod";
		}
		// A translucent surface is laid down by the environment program's coverage pass, so it
		// cannot be owned without it. An opaque surface can: its lights need only the unshadowed
		// program.
		if (surf->surfMaterial->Coverage() == COVERAGE_TRANSLUCENT && !EnvironmentReady()) {
			decline = "resources";
		}
	}
	g_glPBRCachedSurf = surf;
	g_glPBRCachedFrame = backEnd.frameCount;
	g_glPBRCachedOwned = decline == nullptr;
	g_glPBRCachedMaterial = material;
	if (decline == nullptr) {
		// Counts evaluations, not distinct surfaces. A surface asked about again after another has
		// taken its place in the cache is counted twice.
		g_glPBRStats.admitted++;
	} else {
		g_glPBRStats.declined++;
		g_glPBRStats.lastDecline = decline;
	}
	if (out != nullptr) {
		*out = material;
	}
	return decline == nullptr;
}

bool Admitted(const drawSurf_s *surf, pbrNativeMaterial_s *out = nullptr) { return HasPBR(surf) && Admit(surf, out); }

// Besides the two settings, light must come from the analytic environment or from probes prepared
// for this very view. Probes of other views alone give false.
bool Illuminated() {
	if (!r_pbrIBL.GetBool() || r_pbrIBLIntensity.GetFloat() <= 0.0f) {
		return false;
	}
	if (r_pbrAnalyticEnvironment.GetBool()) {
		return true;
	}
	for (const rendererSpecularProbeView_t &view : g_glPBRProbeViews) {
		if (view.view == backEnd.viewDef) {
			return true;
		}
	}
	return false;
}

// Views are matched by address, so an entry has meaning only for the frame it was gathered in. The
// pointer returned goes into g_glPBRProbeViews and lasts until that list next changes.
const rendererSpecularProbeView_t *CurrentProbeView() {
	for (const rendererSpecularProbeView_t &view : g_glPBRProbeViews) {
		if (view.view == backEnd.viewDef) {
			return &view;
		}
	}
	return nullptr;
}

// ---- Material state ----

void SetMaterialUniforms(const glPBRReceiverUniforms_s &u, const pbrNativeMaterial_s &m, bool ambient,
                         float alphaScale, bool transparentMask) {
	// Writes to the program in use, so the caller makes it current first. A positive alphaScale or
	// a set transparentMask marks a translucent draw.
	const int32_t *loc = u.locations;
	Uniform4(loc[PBRU_TRANSPARENT], alphaScale, transparentMask ? 1.0f : 0.0f, 0.0f, 0.0f);
	Uniform4(loc[PBRU_MATERIAL], m.metallic, m.roughness, m.normalScale, m.ao);
	// A missing ambient occlusion image is still bound, as white, so the fourth flag tells whether
	// there is a real one. A material with only the ORM bit and no such image sends 1, 0, 0, 0.
	Uniform4(loc[PBRU_LAYOUT], (m.layout & PBR_NATIVE_LAYOUT_ORM) ? 1.0f : 0.0f,
	         (m.layout & PBR_NATIVE_LAYOUT_METALLIC) ? 1.0f : 0.0f, (m.layout & PBR_NATIVE_LAYOUT_ROUGHNESS) ? 1.0f : 0.0f,
	         m.aoImage != nullptr ? 1.0f : 0.0f);
	Uniform4(loc[PBRU_MODE], float(m.normalMode), 1.0f, 1.0f, ambient ? 1.0f : 0.0f);
	// The location is absent from a program built without parallax. Then nothing is sent, and the
	// draw is not counted as a parallax one either.
	if (loc[PBRU_PARALLAX] >= 0) {
		float parallax[4], fade[4];
		R_PBRNative_ParallaxParameters(m, parallax, fade);
		Uniform4(loc[PBRU_PARALLAX], parallax);
		Uniform4(loc[PBRU_PARALLAX_FADE], fade);
		if (m.parallaxEnabled) {
			R_Parallax_CountDraw();
		}
	}
	if (loc[PBRU_SCREEN_AO] >= 0) {
		kaImage *image = nullptr;
		float params[2] = {0.0f, 0.0f};
		float use = 0.0f;
		// Screen-space occlusion goes to opaque draws only; the test comes first, so
		// RB_SSAOIndirectField is not even asked for a translucent one. Without a field, use stays
		// 0 and the null image makes the unit hold white.
		if (!(alphaScale > 0.0f || transparentMask) && RB_SSAOIndirectField(&image, params)) {
			use = 1.0f;
		} else {
			image = nullptr;
		}
		if (alphaScale > 0.0f || transparentMask) {
			params[0] = params[1] = 0.0f;
		}
		Uniform4(loc[PBRU_SCREEN_AO], use, params[0], params[1], 0.0f);
		BindUnitDirect(SCREEN_AO_UNIT, ImageName(image));
		ActivateTrackedUnit();
	}
}

void BindTracked(int unit, const kaImage *image) {
	GL_SelectTextureNoClient(unit);
	if (image != nullptr) {
		const_cast<kaImage *>(image)->Bind();
	} else if (globalImages != nullptr) {
		globalImages->BindNull();
	}
}

// The native maps take the classic sampler units: ORM goes to uSpecularMap's unit 4, albedo to
// uDiffuseMap's 3 and the normal map to uBumpMap's 0. The direct binds come first, and the last
// tracked bind leaves unit 0 selected.
void BindMaterialImages(const pbrNativeMaterial_s &m) {
	BindUnitDirect(METALLIC_UNIT, ImageName(m.metallicImage));
	BindUnitDirect(AO_UNIT, ImageName(m.aoImage));
	ActivateTrackedUnit();
	BindTracked(4, m.ormImage);
	BindTracked(3, m.albedoImage);
	BindTracked(0, m.normalImage);
}

// Clears the units that SetMaterialUniforms and BindMaterialImages bind past the cache.
// EnvironmentPass clears its further units itself.
void UnbindReceiverUnitsDirect() {
	for (const int unit : {METALLIC_UNIT, AO_UNIT, SCREEN_AO_UNIT}) {
		BindUnitDirect(unit, 0);
	}
	ActivateTrackedUnit();
}

// Ends a native pass: receiver units and units 4 to 0 are emptied and no program stays in use. The
// tracked unit is set to -1 so that it differs from 0 and the final GL_SelectTexture cannot take
// unit 0 as already selected.
void ReleaseProgramState() {
	UnbindReceiverUnitsDirect();
	for (const int unit : {4, 3, 2, 1, 0}) {
		GL_SelectTextureNoClient(unit);
		if (globalImages != nullptr) {
			globalImages->BindNull();
		}
	}
	UseProgram(0);
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
}

// An on call leaves the offset enabled until an off call for a material with the same flag;
// without the flag neither touches GL. The material's value scales the units only: a setting of
// -100 with a material offset of 2 gives -200.
void PolygonOffset(const kaMaterial *material, bool on) {
	if (material == nullptr || (material->GetMaterialFlags() & MTL_POLYGON_OFFSET) == 0) {
		return;
	}
	if (on) {
		glEnable(GL_POLYGON_OFFSET_FILL);
		glPolygonOffset(r_offsetFactor.GetFloat(), r_offsetUnits.GetFloat() * material->GetPolygonOffset());
	} else {
		glDisable(GL_POLYGON_OFFSET_FILL);
	}
}

// Callback for RB_CreateSingleDrawInteractions, run once per interaction. The unshadowed program
// must be in use, with the vertex arrays enabled and pointed at the surface, which both
// ReplayLights and RB_GLPBR_DrawInteractionChain arrange beforehand.
void DrawUnshadowedInteraction(const drawInteraction_t *din) {
	const glPBRProgram_t &p = g_glPBRUnshadowed;
	// Entry i is uploaded to location i, so these twelve rows must follow the enum. The fourth
	// light projection row is the falloff one.
	const kaVec4 *rows[LOC_DIFFUSE_COLOR] = {&din->localLightOrigin, &din->localViewOrigin, &din->lightProjection[0],
	                                         &din->lightProjection[1], &din->lightProjection[2], &din->lightProjection[3],
	                                         &din->bumpMatrix[0],      &din->bumpMatrix[1],     &din->diffuseMatrix[0],
	                                         &din->diffuseMatrix[1],   &din->specularMatrix[0], &din->specularMatrix[1]};
	for (int i = 0; i < LOC_DIFFUSE_COLOR; i++) {
		Uniform4(p.locations[i], rows[i]->ToFloatPtr());
	}
	Uniform4(p.locations[LOC_DIFFUSE_COLOR], din->diffuseColor.ToFloatPtr());
	// Taken as a scale and a bias, the three pairs turn a vertex colour of 0.25 into 0.25, 0.75
	// and 1.
	if (din->vertexColor == VERTEX_COLOR_MODULATE) {
		Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], 1.0f, 0.0f);
	} else if (din->vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
		Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], -1.0f, 1.0f);
	} else {
		Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], 0.0f, 1.0f);
	}
	BindTracked(1, din->lightFalloffImage);
	BindTracked(2, din->lightImage);
	// The returned geometry may be the surface's alternative triangles. The vertex arrays were set
	// from surf->triangles, so its indices have to address those same vertices.
	const srfTriangles_s *geometry = RB_GLPBR_BindReceiverInteraction(p.receiver, din);
	const kaMaterial *material = din->surface->surfMaterial;
	PolygonOffset(material, true);
	RB_DrawElementsWithCounters(geometry);
	PolygonOffset(material, false);
	// The same callback serves both passes, so the replay flag decides which counter the draw
	// belongs to.
	if (g_glPBRTranslucentReplay) {
		g_glPBRStats.transparentLights++;
	} else {
		g_glPBRStats.interactions++;
	}
	if (glPBRHooks.interactionDrawn != nullptr) {
		glPBRHooks.interactionDrawn(din);
	}
}

// ---- Environment pass ----

void UploadProbeData(const rendererSpecularProbeView_t &view) {
	// Many surfaces of a view use the same probes, so the textures are refilled only when the view
	// or the frame changes. The frame is compared as well because a later frame's view can have
	// the same address.
	if (g_glPBRProbeUploadedView == backEnd.viewDef && g_glPBRProbeUploadedFrame == backEnd.frameCount &&
	    g_glPBRProbeRecordTexture != 0 && g_glPBRProbeIndexTexture != 0) {
		return;
	}
	if (g_glPBRProbeRecordTexture == 0) {
		GLuint name = 0;
		glGenTextures(1, &name);
		g_glPBRProbeRecordTexture = name;
	}
	if (g_glPBRProbeIndexTexture == 0) {
		GLuint name = 0;
		glGenTextures(1, &name);
		g_glPBRProbeIndexTexture = name;
	}
	// Returning here leaves the uploaded view and frame unset for this view, by which
	// EnvironmentPass knows that it cannot use the textures.
	if (g_glPBRProbeRecordTexture == 0 || g_glPBRProbeIndexTexture == 0) {
		return;
	}
	// The texels are table entries, so filtering must not blend neighbours, and only level 0 is
	// ever filled.
	const auto parameters = [] {
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
	};
	BindUnitDirect(PROBE_RECORD_UNIT, g_glPBRProbeRecordTexture);
	parameters();
	// Each of the 32 rows is seven texels of four floats, 112 bytes. All 3584 bytes are read in
	// one run from the first probe's positionRadius, so the records must be contiguous and exactly
	// that size.
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 7, 32, 0, GL_RGBA, GL_FLOAT, &view.probes[0].positionRadius[0]);
	std::vector<float> indices;
	const int rows = RB_GLPBR_ProbeIndexTexels(view.indices, indices);
	BindUnitDirect(PROBE_INDEX_UNIT, g_glPBRProbeIndexTexture);
	parameters();
	glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, PROBE_INDEX_WIDTH, rows, 0, GL_RED, GL_FLOAT, indices.data());
	g_glPBRProbeUploadedView = backEnd.viewDef;
	g_glPBRProbeUploadedFrame = backEnd.frameCount;
}

// One draw of the surface with the environment program, which must be linked already. It adds
// probe and baked light, shows a debug view, or lays down a translucent surface's coverage
// (transparentMask). It ends with ReleaseProgramState, so callers set again whatever state they
// still need.
void EnvironmentPass(const drawSurf_s *surf, const pbrNativeMaterial_s &material, const kaDrawVert *vertices,
                     int debug, bool transparentMask, float alphaScale, int stateBits, const LightGrid *grid) {
	bool illuminated = false;
	// Debug views and the coverage pass use neither the baked grid nor probes, whatever the caller
	// passed.
	if (debug != 0 || transparentMask) {
		grid = nullptr;
	} else {
		illuminated = Illuminated();
	}
	const glPBRProgram_t &p = g_glPBREnvironment;
	GL_State(stateBits);
	ARBProgramsOff();
	UseProgram(p.program);

	const viewEntity_s *space = surf->entity;
	const float *m = space->modelMat;
	kaVec3 localView;
	R_GlobalPointToLocal(m, backEnd.viewDef->request.origin, localView);
	Uniform4(p.locations[LOC_LOCAL_VIEW_ORIGIN], localView.x, localView.y, localView.z, 1.0f);
	for (int i = 0; i < 3; i++) {
		// Matrices are stored by column, so row i is made of elements i, 4 + i and 8 + i. Debug
		// views use the model-view rows instead, with the first and third negated and the second
		// kept.
		if (debug != 0) {
			const float *mv = space->modelViewMat;
			const float sign = i == 1 ? 1.0f : -1.0f;
			Uniform3(p.more[LOC_OBJECT_TO_WORLD0 + i], sign * mv[i], sign * mv[4 + i], sign * mv[8 + i]);
		} else {
			Uniform3(p.more[LOC_OBJECT_TO_WORLD0 + i], m[i], m[4 + i], m[8 + i]);
		}
		Uniform4(p.more[LOC_MODEL_ROW0 + i], m[i], m[4 + i], m[8 + i], m[12 + i]);
	}

	static const float zeroHeader[7][4] = {};
	const float *header = &zeroHeader[0][0];
	const rendererSpecularProbeView_t *probes = illuminated ? CurrentProbeView() : nullptr;
	if (probes != nullptr) {
		UploadProbeData(*probes);
	}
	// UploadProbeData can return without uploading, so its result is checked by view and frame.
	// Otherwise the zero header is sent and both units get the atlas texture, so that they do not
	// keep an earlier binding.
	if (probes != nullptr && g_glPBRProbeUploadedView == backEnd.viewDef &&
	    g_glPBRProbeUploadedFrame == backEnd.frameCount) {
		BindUnitDirect(PROBE_RECORD_UNIT, g_glPBRProbeRecordTexture);
		BindUnitDirect(PROBE_INDEX_UNIT, g_glPBRProbeIndexTexture);
		header = &probes->header[0][0];
	} else {
		const GLuint atlas = R_ModernSpecularProbeAtlas_Texture();
		BindUnitDirect(PROBE_RECORD_UNIT, atlas);
		BindUnitDirect(PROBE_INDEX_UNIT, atlas);
	}
	ActivateTrackedUnit();
	Uniform4(p.more[LOC_PROBE_HEADER], header, 7);

	const kaMaterial *shader = surf->surfMaterial;
	if (shader->GetNumStages() == 0) {
		Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], 0.0f, 1.0f);
	} else {
		int vertexColor = VERTEX_COLOR_IGNORE;
		// Only the matrices, colour and vertex colour mode are taken from the classic stages; the
		// images come from the native material. If several stages have the same lighting kind, the
		// last one's values stand.
		for (int i = 0; i < shader->GetNumStages(); i++) {
			const shaderStage_t *stage = shader->GetStage(i);
			int s = -1;
			if (stage->lighting == STAGE_BUMP) {
				s = LOC_BUMP_S;
			} else if (stage->lighting == STAGE_DIFFUSE) {
				s = LOC_DIFFUSE_S;
			} else if (stage->lighting == STAGE_SPECULAR) {
				s = LOC_SPECULAR_S;
			}
			if (s < 0) {
				continue;
			}
			const kaImage *image = nullptr;
			kaVec4 matrix[2];
			float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
			R_SetDrawInteraction(stage, surf->registers, &image, matrix, colour);
			Uniform4(p.locations[s], matrix[0].ToFloatPtr());
			Uniform4(p.locations[s + 1], matrix[1].ToFloatPtr());
			if (stage->lighting == STAGE_DIFFUSE) {
				Uniform4(p.locations[LOC_DIFFUSE_COLOR], colour);
				vertexColor = stage->vertexColor;
			}
		}
		if (vertexColor == VERTEX_COLOR_MODULATE) {
			Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], 1.0f, 0.0f);
		} else if (vertexColor == VERTEX_COLOR_INVERSE_MODULATE) {
			Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], -1.0f, 1.0f);
		} else {
			Uniform2(p.locations[LOC_VERTEX_COLOR_PARAMS], 0.0f, 1.0f);
		}
	}
	SetMaterialUniforms(p.receiver, material, false, alphaScale, transparentMask);
	// With neither a debug view nor image-based light the intensity is 0, as when only the baked
	// grid lights the surface.
	const float intensity = (debug != 0 || illuminated) ? ClampIntensity() : 0.0f;
	Uniform4(p.more[LOC_PBR_ENVIRONMENT], intensity, float(debug), 1.0f, r_pbrAnalyticEnvironment.GetBool() ? 1.0f : 0.0f);

	float baked[7][4] = {};
	if (grid != nullptr) {
		const float origin[3] = {0.0f, 0.0f, 0.0f};
		RB_LightGridBakedParams(*grid, origin, baked);
	}
	// Sent even without a grid: a program keeps its uniform values between draws, and would
	// otherwise go on using the previous surface's grid.
	Uniform4(p.bakedGrid, &baked[0][0], 7);
	if (grid != nullptr) {
		// The grid's irradiance, visibility and relocation atlases; the preparation loaded all three.
		BindUnitDirect(5, ImageName(grid->irradianceImage));
		BindUnitDirect(6, ImageName(grid->visibilityImage));
		BindUnitDirect(7, ImageName(grid->probePositionImage));
	}
	BindUnitDirect(ENVIRONMENT_UNIT, (grid != nullptr || illuminated) ? R_ModernSpecularProbeAtlas_Texture() : 0);
	ActivateTrackedUnit();

	BindMaterialImages(material);
	EnableVertexArrays(true);
	SetSurfaceVertexPointers(surf, vertices);
	RB_DrawElementsWithCounters(surf->triangles);
	EnableVertexArrays(false);

	// These units were bound past the cache, which therefore cannot clear them. The same holds for
	// units 5 to 7, used only when there was a grid.
	for (const int unit : {ENVIRONMENT_UNIT, PROBE_RECORD_UNIT, PROBE_INDEX_UNIT}) {
		BindUnitDirect(unit, 0);
	}
	ActivateTrackedUnit();
	if (grid != nullptr) {
		for (const int unit : {7, 6, 5}) {
			BindUnitDirect(unit, 0);
		}
		ActivateTrackedUnit();
		g_glPBRStats.baked++;
	}
	ReleaseProgramState();
	g_glPBRStats.environmentDraws++;
}

// Creates the atlas on demand for a surface that needs it. Creation can fail, so readiness is
// asked again along with the texture name.
bool AtlasReady() {
	if (!R_ModernSpecularProbeAtlas_Ready()) {
		R_ModernSpecularProbeAtlas_BeginFrame(true);
	}
	return R_ModernSpecularProbeAtlas_Ready() && R_ModernSpecularProbeAtlas_Texture() != 0;
}

// Puts back what a walk over surfaces expects after native passes have drawn in between: matrix,
// winding, depth hacks, scissor, polygon offset and the classic vertex pointers. The matrix and
// scissor are sent only when backEnd's record of them differs from this surface's.
void RestoreWalkSurface(const drawSurf_s *surf, const kaDrawVert *vertices) {
	const viewEntity_s *space = surf->entity;
	if (space != backEnd.currentSpace) {
		glLoadMatrixf(space->modelViewMat);
		backEnd.currentSpace = space;
		RB_SetSurfaceWinding(space);
	}
	if (space->depthHackInView) {
		RB_EnterWeaponDepthHack();
	}
	if (space->modelDepthHack != 0.0f) {
		RB_EnterModelDepthHack(space->modelDepthHack);
	}
	if (r_useScissor.GetBool() && !backEnd.currentScissor.Equals(surf->clipRect)) {
		backEnd.currentScissor = surf->clipRect;
		// Clip rectangles are relative to the viewport and include their last pixel, hence the +
		// 1: left 10 and right 19 make a width of 10.
		const kaScreenRect &viewport = backEnd.viewDef->viewportRect;
		glScissor(viewport.left + surf->clipRect.left, viewport.bottom + surf->clipRect.bottom,
		          surf->clipRect.right - surf->clipRect.left + 1, surf->clipRect.top - surf->clipRect.bottom + 1);
	}
	PolygonOffset(surf->surfMaterial, true);
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), RB_AmbientField(surf->triangles, vertices, 0));
	TexCoordPointer(surf, vertices);
}

// A light's chain may hold triangles derived from the surface's own, so two surfaces are compared
// by the geometry they come from. Null stays null.
const srfTriangles_s *SourceGeometry(const srfTriangles_s *tri) {
	return tri != nullptr && tri->sourceSurface != nullptr ? tri->sourceSurface : tri;
}

// Every light's contribution to a translucent surface, weighted by its coverage.
void ReplayLights(const drawSurf_s *surf, float alpha) {
	// Creating interactions needs backEnd.vLight set to the light in hand and may change the light
	// texture matrix. Both are saved here and put back at the end, because the caller is in the
	// middle of its own walk.
	const viewLight_s *savedLight = backEnd.vLight;
	float savedMatrix[16];
	std::memcpy(savedMatrix, backEnd.lightTextureMatrix, sizeof(savedMatrix));
	GL_State(STATE_ADD_ALPHA);
	ARBProgramsOff();
	UseProgram(g_glPBRUnshadowed.program);
	EnableVertexArrays(true);
	// The flag makes RB_GLPBR_DecompositionSkips accept this translucent surface, and the scale
	// reaches the shader through RB_GLPBR_BindReceiverInteraction. Both must be reset after the
	// loop, or later opaque draws would be treated as translucent.
	g_glPBRTranslucentReplay = true;
	g_glPBRDrawAlphaScale = alpha;
	const srfTriangles_s *source = SourceGeometry(surf->triangles);
	for (const viewLight_s *light = backEnd.viewDef->lights; light != nullptr; light = light->next) {
		const kaMaterial *lightMaterial = light->lightMaterial;
		// Fog and blend lights do not go through interactions, so they are left out here.
		if (lightMaterial == nullptr || lightMaterial->IsFogLight() || lightMaterial->IsBlendLight()) {
			continue;
		}
		for (const drawSurf_s *s = light->translucentInteractions; s != nullptr; s = s->nextInChain) {
			// A light's chain holds every translucent surface it touches; only entries with the
			// same entity, material and source geometry belong to the one being drawn.
			if (s->entity != surf->entity || s->surfMaterial != surf->surfMaterial ||
			    SourceGeometry(s->triangles) != source) {
				continue;
			}
			const kaDrawVert *vertices = nullptr;
			if (!RB_GLSLInteractionVertexCache(s, vertices)) {
				continue;
			}
			backEnd.vLight = light;
			SetSurfaceVertexPointers(s, vertices);
			RB_CreateSingleDrawInteractions(s, DrawUnshadowedInteraction);
		}
	}
	g_glPBRTranslucentReplay = false;
	g_glPBRDrawAlphaScale = 0.0f;
	EnableVertexArrays(false);
	ReleaseProgramState();
	std::memcpy(backEnd.lightTextureMatrix, savedMatrix, sizeof(savedMatrix));
	backEnd.vLight = savedLight;
}

void ClearProbeFrame() {
	g_glPBRProbeViews.clear();
	g_glPBRProbeUploadedView = nullptr;
	g_glPBRProbeUploadedFrame = 0;
	g_glPBRProbeFrameViews = 0;
}

bool ProbeFrameAllowed() {
	return r_glPBR.GetBool() && glConfig.hasGlsl && glConfig.hasGlsl130 && r_rendererModernQuality.GetBool() &&
	       r_pbrMaterials.GetBool() && r_pbrIBL.GetBool() && r_pbrIBLIntensity.GetFloat() > 0.0f;
}

// Runs from 1 to 0xFFFFFF and then starts at 1 again, so the value fits 24 bits and 0 is left for
// a generation that has not been set.
void NextProbeGeneration() {
	g_glPBRProbeGeneration = g_glPBRProbeGeneration >= 0xFFFFFFu ? 1u : g_glPBRProbeGeneration + 1u;
}

} // namespace

// ---- Public ----

bool RB_GLPBR_ParallaxCompiled() { return r_parallaxOcclusion.GetBool() && TextureLodAvailable(); }

// Lays the indices out in full rows of 1024 floats and returns the row count, at least 1 so that
// the texture has a size. 1025 indices give 2 rows, the last 1023 texels holding -1. The all-ones
// index also becomes -1.
int RB_GLPBR_ProbeIndexTexels(const std::vector<uint32_t> &indices, std::vector<float> &texels) {
	const size_t rows = std::max<size_t>(1, (indices.size() + PROBE_INDEX_WIDTH - 1) / PROBE_INDEX_WIDTH);
	texels.assign(rows * PROBE_INDEX_WIDTH, -1.0f);
	for (size_t i = 0; i < indices.size(); i++) {
		texels[i] = indices[i] == 0xFFFFFFFFu ? -1.0f : float(indices[i]);
	}
	return int(rows);
}

// Only reports the record as it stands and does not build; 0 is the unshadowed program, 1 the
// environment one, anything else emission.
bool RB_GLPBR_ProgramLinked(int which) {
	const glPBRProgram_t &record = which == 0 ? g_glPBRUnshadowed : which == 1 ? g_glPBREnvironment : g_glPBREmission;
	return record.linked;
}

// Cuts the source so that the prologue can follow the version line, which GLSL wants first. For
// "#version 130\nvoid main(){}" the lengths are 13, the prologue's, 13 and the library's. The
// pieces point into the arguments, which must outlive their use. False means no version line ended
// by a newline.
bool RB_GLPBR_SplitShaderSource(const char *text, int length, const char *prologue, const char *library,
                                const char *strings[4], int lengths[4]) {
	if (text == nullptr || length < 8 || std::memcmp(text, "#version", 8) != 0) {
		return false;
	}
	const void *newline = std::memchr(text, '\n', size_t(length));
	if (newline == nullptr) {
		return false;
	}
	const int first = int(static_cast<const char *>(newline) - text) + 1;
	strings[0] = text;
	lengths[0] = first;
	strings[1] = prologue != nullptr ? prologue : "";
	lengths[1] = int(std::strlen(strings[1]));
	strings[2] = text + first;
	lengths[2] = length - first;
	// The library comes after the body, so the body has to declare any library function before
	// calling it.
	strings[3] = library != nullptr ? library : "";
	lengths[3] = int(std::strlen(strings[3]));
	return true;
}

bool RB_GLPBR_CompileShader(uint32_t shader, const char *text, int length, const char *prologue, const char *library,
                            const char *name, const char *stage) {
	const char *strings[4];
	int lengths[4];
	if (!RB_GLPBR_SplitShaderSource(text, length, prologue, library, strings, lengths)) {
		common->Warning("GLSL source '%s' has no leading #version line", name);
		return false;
	}
	glShaderSourceARB(GLhandleARB(shader), 4, strings, lengths);
	glCompileShaderARB(GLhandleARB(shader));
	GLint status = 0;
	glGetObjectParameterivARB(GLhandleARB(shader), GL_OBJECT_COMPILE_STATUS_ARB, &status);
	if (status == 0) {
		PrintInfoLog(shader, stage, name);
		return false;
	}
	return true;
}

// Also sets the sampler units, for which the program must already be linked. The program in use
// before the call is current again afterwards, so this can be called from the middle of another
// setup.
void RB_GLPBR_LookupReceiverUniforms(uint32_t program, glPBRReceiverUniforms_s &uniforms) {
	for (int i = 0; i < PBRU_COUNT; i++) {
		uniforms.locations[i] = glGetUniformLocationARB(GLhandleARB(program), receiverUniformNames[i]);
	}
	GLint saved = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &saved);
	UseProgram(program);
	const struct {
		int location, unit;
	} receiverSamplers[3] = {{uniforms.locations[PBRU_METALLIC_MAP], METALLIC_UNIT},
	                         {uniforms.locations[PBRU_AO_MAP], AO_UNIT},
	                         {uniforms.locations[PBRU_SCREEN_AO_MAP], SCREEN_AO_UNIT}};
	for (const auto &sampler : receiverSamplers) {
		if (sampler.location >= 0) {
			glUniform1iARB(sampler.location, sampler.unit);
		}
	}
	UseProgram(uint32_t(saved));
}

void RB_GLPBR_BeginView() {
	TouchStats();
	// Whether a surface is owned depends on the view, so an answer from the previous view must not
	// be reused even within the same frame.
	g_glPBRCachedSurf = nullptr;
	const viewDef_s *view = backEnd.viewDef;
	if (view == nullptr || view->entities == nullptr || RB_GLSLInteractionsOwnedByModernPath()) {
		g_glPBRViewOwned = false;
		g_glPBRTranslucentView = false;
		g_glPBRStats.translucentView = "view";
		return;
	}
	g_glPBRViewOwned = true;
	if (!r_rendererModernQuality.GetBool() || !r_pbrMaterials.GetBool() || r_skipBump.GetBool() ||
	    r_skipDiffuse.GetBool() || r_skipSpecular.GetBool()) {
		g_glPBRTranslucentView = false;
		g_glPBRStats.translucentView = "disabled";
		return;
	}
	// Replayed lights use the unshadowed program, so a single shadow-casting light with casters
	// and translucent surfaces in its chain turns native translucency off for the whole view.
	// Lights that reach no translucent surface do not matter.
	bool shadowed = false;
	if (r_shadows.GetBool()) {
		for (const viewLight_s *light = view->lights; light != nullptr && !shadowed; light = light->next) {
			if (light->lightMaterial == nullptr || light->translucentInteractions == nullptr ||
			    !light->lightMaterial->LightCastsShadows() || (light->def != nullptr && light->def->parms.noShadows)) {
				continue;
			}
			// The caster chains are looked at only when both counts are 0, and the search ends at
			// the first that is not empty.
			bool casters = light->casterCount != 0 || light->translucentCasterCount != 0;
			for (int i = 2; i < 8 && !casters; i++) {
				casters = light->*shadowMapCasterChains[i] != nullptr;
			}
			shadowed = casters;
		}
	}
	g_glPBRTranslucentView = !shadowed;
	g_glPBRStats.translucentView = shadowed ? "shadows" : "ready";
}

void RB_GLPBR_PrepareFrame(const kaScenePacketFrame &frame) {
	// Runs before the settings are tested, so that switching probes off leaves none of the
	// previous frame's views behind.
	ClearProbeFrame();
	if (!ProbeFrameAllowed()) {
		return;
	}
	// The atlas (43 MB) is made for the first frame that has probes; a surface that takes image-based
	// light makes it as it draws (AtlasReady).
	R_ModernSpecularProbeAtlas_BeginFrame(r_rendererReflectionProbes.GetBool() &&
	                                      R_ModernClusteredLighting_FrameHasProbeLights(frame));
	// Preparing the probes claims atlas places through R_ModernSpecularProbeAtlas_Acquire, so it
	// has to come before the upload flush below.
	if (r_rendererReflectionProbes.GetBool() && R_ModernSpecularProbeAtlas_Ready()) {
		NextProbeGeneration();
		rendererClusteredLightingStats_s stats = {};
		if (!R_ModernClusteredLighting_PrepareProbes(frame, R_ModernSpecularProbeAtlas_Acquire, g_glPBRProbeGeneration,
		                                             g_glPBRProbeViews, stats)) {
			g_glPBRProbeViews.clear();
		}
	}
	R_ModernSpecularProbeAtlas_FlushUploads(R_ModernSpecularProbeAtlas_CaptureFrame(frame));
	// Without a ready atlas the records would refer to images that are not there, so the views are
	// dropped and Illuminated falls back to the analytic environment, if that is on.
	if (!R_ModernSpecularProbeAtlas_FrameReady()) {
		g_glPBRProbeViews.clear();
	}
	g_glPBRProbeFrameViews = int(g_glPBRProbeViews.size());
}

// The counterpart of RB_GLPBR_PrepareFrame that copies probe views already built by the clustered
// lighting instead of preparing them. The views are dropped unless the export succeeded and the
// atlas is ready.
void RB_GLPBR_AdoptExecutorFrame() {
	ClearProbeFrame();
	if (!ProbeFrameAllowed() || !r_rendererReflectionProbes.GetBool()) {
		return;
	}
	NextProbeGeneration();
	if (!R_ModernClusteredLighting_ExportProbeViews(g_glPBRProbeGeneration, g_glPBRProbeViews) ||
	    !R_ModernSpecularProbeAtlas_FrameReady()) {
		g_glPBRProbeViews.clear();
	}
	g_glPBRProbeFrameViews = int(g_glPBRProbeViews.size());
}

bool RB_GLPBR_SurfaceOwned(const drawSurf_s *surf) {
	if (glPBRHooks.surfaceOwned != nullptr) {
		return glPBRHooks.surfaceOwned(surf);
	}
	return Admitted(surf);
}

// Translucent surfaces do not count: their lights are replayed from RB_GLPBR_DrawTransparentStage,
// so a chain with nothing else needs no native pass.
bool RB_GLPBR_ChainHasOwned(const drawSurf_s *chain) {
	if (glPBRHooks.chainHasOwned != nullptr) {
		return glPBRHooks.chainHasOwned(chain);
	}
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		if (HasPBR(surf) && surf->surfMaterial->Coverage() != COVERAGE_TRANSLUCENT && Admit(surf, nullptr)) {
			return true;
		}
	}
	return false;
}

// True when the pass in progress must leave the surface out. The replay takes admitted surfaces,
// the native pass takes admitted ones that are not translucent, and otherwise admitted ones are
// skipped because a native pass lights them. Without the last case they would be lit twice.
bool RB_GLPBR_DecompositionSkips(const drawSurf_s *surf) {
	if (g_glPBRTranslucentReplay) {
		return !Admitted(surf);
	}
	if (g_glPBRNativePass) {
		if (!Admitted(surf)) {
			return true;
		}
		return surf->surfMaterial->Coverage() == COVERAGE_TRANSLUCENT;
	}
	return Admitted(surf);
}

// The native passes sample the material's albedo image, so an owned alpha-tested surface cuts its
// holes into depth with the same one. Null means there is no replacement image for this stage.
kaImage *RB_GLPBR_DepthCoverageImage(const drawSurf_s *surf, const shaderStage_t *stage) {
	if (surf == nullptr || stage == nullptr || !stage->hasAlphaTest || !HasPBR(surf) ||
	    surf->surfMaterial->Coverage() != COVERAGE_PERFORATED || backEnd.viewDef == nullptr ||
	    backEnd.viewDef->entities == nullptr) {
		return nullptr;
	}
	pbrNativeMaterial_s material;
	if (!Admit(surf, &material)) {
		return nullptr;
	}
	return const_cast<kaImage *>(material.albedoImage);
}

void RB_GLPBR_BeginNativePass() { g_glPBRNativePass = true; }
void RB_GLPBR_EndNativePass() { g_glPBRNativePass = false; }
bool RB_GLPBR_NativePassActive() { return g_glPBRNativePass; }

void RB_GLPBR_UnbindReceiverUnits() { UnbindReceiverUnitsDirect(); }

// Expects the program that uniforms belongs to in use. The material normally comes from the
// admission cache; for a surface without PBR it stays all zero. The caller draws the geometry
// returned.
const srfTriangles_s *RB_GLPBR_BindReceiverInteraction(const glPBRReceiverUniforms_s &uniforms,
                                                       const drawInteraction_t *interaction) {
	const drawSurf_s *surf = interaction->surface;
	pbrNativeMaterial_s material = {};
	if (HasPBR(surf)) {
		Admit(surf, &material);
	}
	SetMaterialUniforms(uniforms, material, interaction->ambientLight != 0, g_glPBRDrawAlphaScale, false);
	BindMaterialImages(material);
	// The alternative triangles are for direct lights only; an ambient light uses the full set.
	return surf->altTriangles != nullptr && interaction->ambientLight == 0 ? surf->altTriangles : surf->triangles;
}

void RB_GLPBR_CountMappedInteraction() {
	TouchStats();
	g_glPBRStats.mapped++;
}

void RB_GLPBR_DrawInteractionChain(const drawSurf_s *chain) {
	// Any debug mode shows the surface without added lights. The ownership test comes before the
	// first state change, so a chain without native surfaces costs no GL calls.
	if (chain == nullptr || r_pbrDebug.GetInteger() != 0 || !RB_GLPBR_ChainHasOwned(chain)) {
		return;
	}
	GL_State(backEnd.depthFunc | STATE_ADD);
	ARBProgramsOff();
	UseProgram(g_glPBRUnshadowed.program);
	EnableVertexArrays(true);
	// Translucent surfaces can pass the Admitted test below; it is this flag that makes
	// RB_GLPBR_DecompositionSkips drop them.
	g_glPBRNativePass = true;
	for (const drawSurf_s *surf = chain; surf != nullptr; surf = surf->nextInChain) {
		if (!Admitted(surf)) {
			continue;
		}
		const kaDrawVert *vertices = nullptr;
		if (!RB_GLSLInteractionVertexCache(surf, vertices)) {
			continue;
		}
		SetSurfaceVertexPointers(surf, vertices);
		RB_CreateSingleDrawInteractions(surf, DrawUnshadowedInteraction);
	}
	g_glPBRNativePass = false;
	EnableVertexArrays(false);
	ReleaseProgramState();
}

void RB_GLPBR_DrawEnvironment(const drawSurf_s *surf) {
	const int mode = r_pbrDebug.GetInteger();
	const int debug = DebugEnvironmentMode(mode) ? mode : 0;
	// Opaque and perforated surfaces only, since translucent ones call EnvironmentPass from their
	// own stage. A debug mode that the environment program does not show, such as 6, also ends
	// here.
	if (!HasPBR(surf) || (mode != 0 && debug == 0) || surf->surfMaterial->GetSort() >= 100.0f ||
	    surf->surfMaterial->Coverage() == COVERAGE_TRANSLUCENT || !Admit(surf, nullptr)) {
		return;
	}
	const LightGrid *grid = nullptr;
	if (debug != 0) {
		if (!EnvironmentReady()) {
			return;
		}
	} else {
		if (r_useLightGrid.GetBool() && !r_skipDiffuse.GetBool() &&
		    !RB_PrepareModernLightGrid(surf, backEnd.viewDef, grid)) {
			grid = nullptr;
		}
		// Without image-based light the pass is worth drawing only for a baked grid. With it the
		// atlas has to be ready as well, and AtlasReady may create it here.
		if (!Illuminated()) {
			if (grid == nullptr || !EnvironmentReady()) {
				return;
			}
		} else if (!EnvironmentReady() || !AtlasReady()) {
			return;
		}
	}
	pbrNativeMaterial_s material;
	Admit(surf, &material);
	const kaDrawVert *vertices = nullptr;
	if (!RB_GLSLInteractionVertexCache(surf, vertices)) {
		return;
	}
	EnvironmentPass(surf, material, vertices, debug, false, 0.0f, STATE_ADD_EQUAL, grid);
	// The pass has pointed the arrays and units elsewhere, so the caller's texture coordinate
	// pointer and active unit are set again.
	TexCoordPointer(surf, vertices);
	ActivateTrackedUnit();
}

// True means the stage is dealt with and must not be drawn again. The false returns all come
// before the first GL state change, so the classic stage can still be drawn instead.
bool RB_GLPBR_DrawEmissionStage(const drawSurf_s *surf, int stage) {
	if (!HasPBR(surf) || !R_PBRNative_IsReplacedEmissionStage(surf, stage)) {
		return false;
	}
	pbrNativeMaterial_s material;
	if (!Admit(surf, &material)) {
		return false;
	}
	const int mode = r_pbrDebug.GetInteger();
	// Other debug views show no emission: the stage is reported as handled without drawing
	// anything.
	if (mode != 0 && mode != 6) {
		return true;
	}
	if (material.emissiveImage == nullptr || !EmissionReady()) {
		return false;
	}
	const kaDrawVert *vertices = nullptr;
	if (!RB_GLSLInteractionVertexCache(surf, vertices)) {
		return false;
	}
	const shaderStage_t *shaderStage = surf->surfMaterial->GetStage(stage);
	const glPBRProgram_t &p = g_glPBREmission;
	GL_State(shaderStage->drawStateBits);
	ARBProgramsOff();
	UseProgram(p.program);
	const kaImage *image = nullptr;
	kaVec4 matrix[2];
	// Only the texture matrix is wanted from the classic stage; the image it yields is ignored in
	// favour of the material's emissive one.
	R_SetDrawInteraction(shaderStage, surf->registers, &image, matrix, nullptr);
	Uniform4(p.more[LOC_TEXTURE_MATRIX_S], matrix[0].ToFloatPtr());
	Uniform4(p.more[LOC_TEXTURE_MATRIX_T], matrix[1].ToFloatPtr());
	Uniform4(p.more[LOC_EMISSIVE_COLOR], material.emissiveColor[0], material.emissiveColor[1], material.emissiveColor[2],
	         1.0f);
	BindTracked(0, material.emissiveImage);
	const void *base = RB_AmbientField(surf->triangles, vertices, 0);
	glEnableVertexAttribArrayARB(GLSL_ATTRIB_TEXCOORD0);
	glVertexAttribPointerARB(GLSL_ATTRIB_TEXCOORD0, 2, GL_FLOAT, GL_FALSE, sizeof(kaDrawVert),
	                         R_VertexCacheOffset(base, 56));
	glVertexPointer(3, GL_FLOAT, sizeof(kaDrawVert), base);
	RB_DrawElementsWithCounters(surf->triangles);
	glDisableVertexAttribArrayARB(GLSL_ATTRIB_TEXCOORD0);
	ReleaseProgramState();
	TexCoordPointer(surf, vertices);
	ActivateTrackedUnit();
	g_glPBRStats.emissionDraws++;
	return true;
}

// Replaces one classic stage by up to three kinds of draw, in a fixed order: coverage first, then
// the lights and the environment added on top. Adding before the coverage pass would let that pass
// attenuate the added light.
bool RB_GLPBR_DrawTransparentStage(const drawSurf_s *surf, int stage) {
	if (!HasPBR(surf) || surf->surfMaterial->Coverage() != COVERAGE_TRANSLUCENT) {
		return false;
	}
	pbrNativeMaterial_s material;
	if (!Admit(surf, &material)) {
		return false;
	}
	int index = -1;
	float alpha = 0.0f;
	// The native draws stand in for the whole surface but hang on a single stage, the one
	// R_PBRNative_TransparentStage picks; other stages return false.
	if (!R_PBRNative_TransparentStage(surf, &index, &alpha) || index != stage) {
		return false;
	}
	const kaDrawVert *vertices = nullptr;
	if (!RB_GLSLInteractionVertexCache(surf, vertices)) {
		return false;
	}
	const int trackedUnit = backEnd.currentTextureUnit;
	// Coverage is carried by the blend here, so multisample alpha-to-coverage is off for these
	// passes and put back at the end if it was on.
	const bool alphaToCoverage = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE) == GL_TRUE;
	if (alphaToCoverage) {
		glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	const int mode = r_pbrDebug.GetInteger();
	const int debug = DebugEnvironmentMode(mode) ? mode : 0;
	EnvironmentPass(surf, material, vertices, debug, debug == 0, alpha, STATE_COVERAGE, nullptr);
	if (mode == 0) {
		// Skipping interactions leaves out the replayed lights alone; the environment is still
		// added below.
		if (!r_skipInteractions.GetBool() && !r_skipTranslucent.GetBool()) {
			ReplayLights(surf, alpha);
			RestoreWalkSurface(surf, vertices);
		}
		if (Illuminated() && AtlasReady()) {
			EnvironmentPass(surf, material, vertices, 0, false, alpha, STATE_ADD_ALPHA, nullptr);
		}
	}
	// EnvironmentPass releases units and moves pointers each time, so the walk's state is restored
	// once more after the last pass.
	RestoreWalkSurface(surf, vertices);
	if (alphaToCoverage) {
		glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
	}
	// ReleaseProgramState has left unit 0 tracked, so the caller's unit is written back to the
	// record before GL is told.
	backEnd.currentTextureUnit = trackedUnit;
	ActivateTrackedUnit();
	g_glPBRStats.transparent++;
	return true;
}

void RB_GLPBR_Shutdown() {
	ClearProbeFrame();
	for (uint32_t *name : {&g_glPBRProbeRecordTexture, &g_glPBRProbeIndexTexture}) {
		if (*name != 0) {
			const GLuint texture = *name;
			glDeleteTextures(1, &texture);
		}
	}
	// With the names at 0 the next UploadProbeData generates textures again instead of binding
	// deleted ones.
	g_glPBRProbeRecordTexture = 0;
	g_glPBRProbeIndexTexture = 0;
	for (glPBRProgram_t *record : {&g_glPBRUnshadowed, &g_glPBREnvironment, &g_glPBREmission}) {
		FreeProgram(*record);
	}
}

void RB_GLPBR_PrintInfo() {
	// Prefers the last finished frame, whose counts are complete, and uses the running one only
	// while no finished frame exists.
	const glPBRStats_s &s = g_glPBRLastStats.frame != 0 ? g_glPBRLastStats : g_glPBRStats;
	const bool enabled = r_glPBR.GetBool() && r_pbrMaterials.GetBool() && r_rendererModernQuality.GetBool();
	common->Printf("OpenGL: native PBR: enabled=%d program=%d environment=%d emission=%d admitted=%d declined=%d "
	               "interactions=%d mapped=%d environmentDraws=%d emissionDraws=%d transparent=%d "
	               "transparentLights=%d baked=%d analytic=%d probeViews=%d lastDecline=%s translucentView=%s\n",
	               enabled ? 1 : 0, g_glPBRUnshadowed.linked ? 1 : 0, g_glPBREnvironment.linked ? 1 : 0,
	               g_glPBREmission.linked ? 1 : 0, int(s.admitted), int(s.declined), int(s.interactions), int(s.mapped),
	               int(s.environmentDraws), int(s.emissionDraws), int(s.transparent), int(s.transparentLights),
	               int(s.baked), r_pbrAnalyticEnvironment.GetBool() ? 1 : 0, g_glPBRProbeFrameViews,
	               s.lastDecline != nullptr ? s.lastDecline : "none",
	               s.translucentView != nullptr ? s.translucentView : "none");
	const bool requested = r_parallaxOcclusion.GetBool();
	const bool textureGrad = TextureLodAvailable();
	// Parallax counts as active only if the linked receiver was itself built with it, which can
	// differ from the setting until MakeCurrent next runs.
	const bool programs = requested && textureGrad && g_glPBRUnshadowed.linked && g_glPBRUnshadowed.parallaxCompiled;
	common->Printf("OpenGL: native PBR parallax: requested=%d textureGrad=%d programs=%d lastDecline=%s\n",
	               requested ? 1 : 0, textureGrad ? 1 : 0, programs ? 1 : 0,
	               s.parallaxDecline != nullptr ? s.parallaxDecline : "none");
}

// Sets nothing up; it only prints the notice.
void R_Exp_Init() {
	common->Printf("---------- R_Exp_Init -----------\n");
	common->Printf("Disabled at compile time.\n");
	common->Printf("---------------------------------\n");
}

void RB_Exp_DrawInteractions() {}
