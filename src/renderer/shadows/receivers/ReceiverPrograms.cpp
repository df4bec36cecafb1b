/*
 * Builds, keeps and frees the GLSL programs for shadowed receivers and enhanced materials, and
 * fills uniforms and texture records for them. A load call returns at once when its record is
 * still current; otherwise it frees the record, reads and compiles two sources, links them and
 * looks up the uniform locations. Currency hangs on the video restart count and, for the shadow
 * programs, on whether depth compare is wanted. The shared define and library texts are read
 * during a build, so they must be set before the load call that should use them.
 */
#include "renderer/shadows/receivers/ReceiverPrograms.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/Common.h"
#include "engine/files/FileSystem.h"
#include "renderer/classic/CelShading.h"
#include "renderer/classic/StageTextures.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/ShadowReceiverDraws.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"

namespace {

// Zero, padding included, except the locations: -1, so that a draw that reaches an unbuilt record
// sets no uniform of whatever program is bound.
glslProgramRecord_s ReceiverEmptyRecord(int32_t generation) {
	glslProgramRecord_s record;
	std::memset(&record, 0, sizeof(record));
	record.generation = generation;
	std::fill(std::begin(record.uniforms), std::end(record.uniforms), -1);
	return record;
}

} // namespace

glslProgramRecord_s g_shadowMapProgram = ReceiverEmptyRecord(0);
glslProgramRecord_s g_shadowMapPBRProgram = ReceiverEmptyRecord(0);
glslProgramRecord_s g_pointShadowMapProgram = ReceiverEmptyRecord(0);
glslProgramRecord_s g_pointShadowMapPBRProgram = ReceiverEmptyRecord(0);
// Its load call takes a matching generation as proof of an attempt, so it starts at -1, which
// cannot pass for restart count 0. The shadow records may start at 0 because their test also asks
// for a non-zero program.
glslProgramRecord_s g_materialInteractionProgram = ReceiverEmptyRecord(-1);

// Text spliced into the shadow receiver sources. While the defines are null, the two libraries are
// left out as well.
const char *g_receiverProgramDefines = nullptr;
const char *g_receiverProgramVertexLibrary = nullptr;
const char *g_receiverProgramFragmentLibrary = nullptr;
int g_shadowMapPBRAttempt = -1;
int g_pointShadowMapPBRAttempt = -1;

// The newline is needed: the line is joined to other source strings, and the next one would
// otherwise become part of the directive.
const char rb_shadowCompareDefine[] = "#define VELMOR_SHADOW_COMPARE 1\n";
const char rb_pointShadowCompareDefine[] = "#define VELMOR_POINT_SHADOW_COMPARE 1\n";
const char rb_pointShadowCompareVersion[] = "#version 130\n";

// The position is the index: the location of name i is stored in uniforms[i] and read through the
// MI constants. A new name must therefore take the same place here as in the enum, and leaving one
// out would leave a null pointer for the location lookup.
const char *const rb_materialInteractionUniformNames[MI_UNIFORM_COUNT] = {
    "uLocalLightOrigin",   "uLocalViewOrigin",   "uLightProjectionS",      "uLightProjectionT",
    "uLightProjectionQ",   "uLightFalloffS",     "uBumpMatrixS",           "uBumpMatrixT",
    "uDiffuseMatrixS",     "uDiffuseMatrixT",    "uSpecularMatrixS",       "uSpecularMatrixT",
    "uVertexColorParams",  "uDiffuseColor",      "uSpecularColor",         "uFlatDiffuseParams",
    "uMaterialNormalScale", "uMaterialSpecularBoost", "uMaterialFresnel",  "uStockInteraction",
    "uAmbientLight",       "uAmbientNormalMap",  "uBumpMap",               "uLightFalloffMap",
    "uLightProjectionMap", "uDiffuseMap",        "uSpecularMap",           "uCelParams",
};

namespace {

const int RECEIVER_MAX_INFO_LOG = 1048576;

// GL objects do not outlive the context they were made in, so a record stamped with another
// restart count is treated as stale.
int32_t ReceiverVideoGeneration() { return tr.videoRestartCount; }

// GL objects are deleted only while the renderer is initialised, but the record is emptied either
// way. The caller picks the generation left behind, which decides whether a later load tries
// again.
void ReceiverFreeRecord(glslProgramRecord_s &record, int32_t freedGeneration) {
	if (glConfig.isInitialized) {
		RB_DeleteGLSLProgramObjects(record);
	}
	record = ReceiverEmptyRecord(freedGeneration);
}

// The stage matters to the point-light loader, which retries after a fragment or link failure but
// not after the others.
enum receiverBuildFailure_t { RECEIVER_BUILT, RECEIVER_NO_SOURCES, RECEIVER_VERTEX, RECEIVER_FRAGMENT, RECEIVER_LINK };

struct receiverProgramSource_s {
	const char *name;
	const char *const *uniformNames;
	int uniformCount;
	// Must take exactly two strings, the vertex path and then the fragment path.
	const char *missingFormat;
	bool wholeFiles;                 // the material program: each file as one string
	const char *fragmentVersionLine; // null: the file's own first line
	const char *fragmentDefineLine;  // null: none
};

// One build attempt into a freed record; what failed, or RECEIVER_BUILT.
receiverBuildFailure_t ReceiverBuild(glslProgramRecord_s &record, const receiverProgramSource_s &source) {
	const int32_t generation = ReceiverVideoGeneration();
	// Leaves an empty record stamped with the present generation, which is how the material loader
	// knows that it has already tried.
	const auto failed = [&](receiverBuildFailure_t why) {
		record = ReceiverEmptyRecord(generation);
		return why;
	};
	const std::string vertexPath = std::string(source.name) + ".vs";
	const std::string fragmentPath = std::string(source.name) + ".fs";
	std::string vertexText, fragmentText;
	if (!RB_ReadGLSLSource(vertexPath.c_str(), vertexText) || !RB_ReadGLSLSource(fragmentPath.c_str(), fragmentText)) {
		common->Warning(source.missingFormat, vertexPath.c_str(), fragmentPath.c_str());
		return failed(RECEIVER_NO_SOURCES);
	}

	const GLhandleARB vertex = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
	const GLhandleARB fragment = glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
	if (vertex == 0 || fragment == 0) {
		// A lost context answers 0; there is nothing to compile into.
		for (const GLhandleARB shader : {vertex, fragment}) {
			if (shader != 0) {
				glDeleteObjectARB(shader);
			}
		}
		return failed(RECEIVER_VERTEX);
	}
	if (source.wholeFiles) {
		const GLcharARB *vertexString = vertexText.c_str();
		const GLcharARB *fragmentString = fragmentText.c_str();
		glShaderSourceARB(vertex, 1, &vertexString, nullptr);
		glShaderSourceARB(fragment, 1, &fragmentString, nullptr);
	} else {
		// The vertex source keeps its own first line and gets no extra define; the version and
		// define replacements concern the fragment shader alone.
		RB_ReceiverShaderSource(vertex, vertexText.c_str(), nullptr, nullptr, g_receiverProgramVertexLibrary);
		RB_ReceiverShaderSource(fragment, fragmentText.c_str(), source.fragmentVersionLine, source.fragmentDefineLine,
		                        g_receiverProgramFragmentLibrary);
	}
	// Compile results are not read here; the pair linker below reports whether the vertex stage,
	// the fragment stage or the link failed.
	glCompileShaderARB(vertex);
	glCompileShaderARB(fragment);
	// GL copied the strings when the sources were set, so the texts can be released before
	// linking.
	vertexText.clear();
	fragmentText.clear();

	uint32_t program = 0;
	switch (RB_LinkGLSLShaderPair(uint32_t(vertex), uint32_t(fragment), source.name, &program)) {
	case GLSL_PAIR_LINKED:
		break;
	case GLSL_PAIR_FRAGMENT:
		return failed(RECEIVER_FRAGMENT);
	case GLSL_PAIR_LINK:
		return failed(RECEIVER_LINK);
	default:
		return failed(RECEIVER_VERTEX);
	}

	record = ReceiverEmptyRecord(generation);
	record.program = program;
	record.vertexShader = uint32_t(vertex);
	record.fragmentShader = uint32_t(fragment);
	record.loaded = true;
	// Names beyond the record's capacity are not looked up, and entries past the count keep the -1
	// of the empty record.
	const int count = std::min(source.uniformCount, GLSL_PROGRAM_MAX_UNIFORMS);
	for (int i = 0; i < count; i++) {
		// GL answers -1 for a name the linked program does not use, and the uniform setters test
		// for that.
		record.uniforms[i] = glGetUniformLocationARB(GLhandleARB(program), source.uniformNames[i]);
	}
	common->Printf("Loaded GLSL program '%s'\n", source.name);
	return RECEIVER_BUILT;
}

// A failed build has program 0 and so does not count as current. Comparing the flag means that
// switching depth compare on or off leads to a rebuild at the next load.
bool ReceiverRecordCurrent(const glslProgramRecord_s &record, bool compare) {
	return record.program != 0 && record.generation == ReceiverVideoGeneration() && record.depthCompare == compare;
}

// Values outside the range are pulled to its ends: 20 becomes 14 and -3 becomes 0.
int ReceiverDebugMode() { return std::clamp(r_shadowMapDebugMode.GetInteger(), 0, 14); }

} // namespace

bool RB_ShadowMapLoadProgram() {
	if (!RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	const bool compare = RB_ShadowMapDepthCompareEnabled();
	if (ReceiverRecordCurrent(g_shadowMapProgram, compare)) {
		return g_shadowMapProgram.loaded;
	}
	// Has to come before the build, which overwrites the record and would lose the old object
	// names before they could be deleted.
	RB_ShadowMapFreeProgram();
	const receiverProgramSource_s source = {"glprogs/shadow_interaction",
	                                        rb_shadowMapReceiverUniformNames,
	                                        SMR_UNIFORM_COUNT,
	                                        "Couldn't load shadow-map GLSL sources '%s' and '%s'",
	                                        false,
	                                        nullptr,
	                                        compare ? rb_shadowCompareDefine : nullptr};
	const bool built = ReceiverBuild(g_shadowMapProgram, source) == RECEIVER_BUILT;
	// Set after the build because building resets the whole record. A failed build leaves it
	// false.
	g_shadowMapProgram.depthCompare = built && compare;
	return built;
}

// Builds the depth-compare form when it is enabled and, if the driver refuses its fragment shader
// or the link, builds the plain form in the same call.
bool RB_PointShadowMapLoadProgram() {
	if (!RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	const bool compare = RB_PointShadowMapDepthCompareEnabled();
	if (ReceiverRecordCurrent(g_pointShadowMapProgram, compare)) {
		return g_pointShadowMapProgram.loaded;
	}
	RB_PointShadowMapFreeProgram();
	// Not const, because the retry below clears its two fragment lines and uses the rest again.
	receiverProgramSource_s source = {"glprogs/shadow_point_interaction",
	                                  rb_pointShadowMapReceiverUniformNames,
	                                  PSR_UNIFORM_COUNT,
	                                  "Couldn't load point shadow-map GLSL sources '%s' and '%s'",
	                                  false,
	                                  compare ? rb_pointShadowCompareVersion : nullptr,
	                                  compare ? rb_pointShadowCompareDefine : nullptr};
	receiverBuildFailure_t result = ReceiverBuild(g_pointShadowMapProgram, source);
	// The two forms differ only in the fragment source, so a missing file or a vertex failure
	// would simply repeat and is not retried.
	if (compare && (result == RECEIVER_FRAGMENT || result == RECEIVER_LINK)) {
		// A driver without a working cube shadow sampler still gets its shadows from the colour cube.
		common->Warning(result == RECEIVER_FRAGMENT ? "Point shadow-map depth compare GLSL failed; falling back to "
		                                              "color-depth cubemap for this video generation"
		                                            : "Point shadow-map depth compare GLSL link failed; falling back "
		                                              "to color-depth cubemap for this video generation");
		// Remembers the refusal for this generation. The next load then asks for no depth compare
		// and finds the plain record current; without this it would want compare again, see a
		// mismatch and rebuild on each call.
		g_pointShadowMapDepthCompareAvailable = false;
		g_pointShadowMapDepthCompareAvailableGeneration = ReceiverVideoGeneration();
		source.fragmentVersionLine = nullptr;
		source.fragmentDefineLine = nullptr;
		result = ReceiverBuild(g_pointShadowMapProgram, source);
		g_pointShadowMapProgram.depthCompare = false;
		return result == RECEIVER_BUILT;
	}
	g_pointShadowMapProgram.depthCompare = result == RECEIVER_BUILT && compare;
	return result == RECEIVER_BUILT;
}

bool RB_MaterialInteractionLoadProgram() {
	if (!RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	// A failed build is tried once per video generation, not at every surface.
	if (g_materialInteractionProgram.generation == ReceiverVideoGeneration()) {
		return g_materialInteractionProgram.loaded;
	}
	RB_MaterialInteractionFreeProgram();
	const receiverProgramSource_s source = {"glprogs/material_interaction",
	                                        rb_materialInteractionUniformNames,
	                                        MI_UNIFORM_COUNT,
	                                        "Couldn't load enhanced material GLSL sources '%s' and '%s'",
	                                        true,
	                                        nullptr,
	                                        nullptr};
	return ReceiverBuild(g_materialInteractionProgram, source) == RECEIVER_BUILT;
}

void RB_ShadowMapFreeProgram() { ReceiverFreeRecord(g_shadowMapProgram, 0); }

void RB_PointShadowMapFreeProgram() { ReceiverFreeRecord(g_pointShadowMapProgram, 0); }

// Going back to -1 lets the next load build again within the same generation; the present
// generation would read as an attempt already made.
void RB_MaterialInteractionFreeProgram() { ReceiverFreeRecord(g_materialInteractionProgram, -1); }

// The free functions work on the ordinary records, so each PBR record is swapped in, freed and
// swapped back. The ordinary programs are merely parked meanwhile and come out unchanged.
void RB_ShadowMapFreePBRPrograms() {
	std::swap(g_shadowMapProgram, g_shadowMapPBRProgram);
	RB_ShadowMapFreeProgram();
	std::swap(g_shadowMapProgram, g_shadowMapPBRProgram);
	std::swap(g_pointShadowMapProgram, g_pointShadowMapPBRProgram);
	RB_PointShadowMapFreeProgram();
	std::swap(g_pointShadowMapProgram, g_pointShadowMapPBRProgram);
	g_shadowMapPBRAttempt = -1;
	g_pointShadowMapPBRAttempt = -1;
}

// Hands GL the source in pieces, in the order version line, define line, shared defines, body,
// library. GLSL wants the version directive ahead of other code, which is why text is inserted
// after the first line and not before it.
void RB_ReceiverShaderSource(uint32_t shader, const char *text, const char *versionLine, const char *defineLine,
                             const char *libraryText) {
	if (text == nullptr) {
		text = "";
	}
	const char *newline = std::strchr(text, '\n');
	// Text without a line break has no separate first line to split off, so it goes in whole and
	// the version, defines and library are ignored.
	if (newline == nullptr) {
		const GLcharARB *whole = text;
		glShaderSourceARB(GLhandleARB(shader), 1, &whole, nullptr);
		return;
	}
	// Five is the most that can be added: version, define, shared defines, body and library. A
	// further piece would need larger arrays.
	const GLcharARB *strings[5];
	GLint lengths[5];
	int count = 0;
	const auto add = [&](const char *string, GLint length) {
		strings[count] = string;
		lengths[count] = length;
		count++;
	};
	if (versionLine != nullptr) {
		add(versionLine, -1);
	} else {
		// The explicit length stops after the first line, newline included: for "#version 110" the
		// newline is at index 12 and the length is 13. The other pieces pass -1, which means they
		// end at their terminator.
		add(text, GLint(newline - text + 1));
	}
	if (defineLine != nullptr) {
		add(defineLine, -1);
	}
	if (g_receiverProgramDefines != nullptr) {
		add(g_receiverProgramDefines, -1);
		add(newline + 1, -1);
		// The library comes after the body, so whatever the body uses from it must be declared
		// earlier, in the body itself or in the defines.
		if (libraryText != nullptr) {
			add(libraryText, -1);
		}
	} else {
		add(newline + 1, -1);
	}
	glShaderSourceARB(GLhandleARB(shader), count, strings, lengths);
}

void RB_ShadowMapPrintInfoLog(uint32_t object, const char *stage, const char *programName) {
	GLint length = 0;
	glGetObjectParameterivARB(GLhandleARB(object), GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
	// The reported length includes the terminator, so 1 means an empty log just as 0 does.
	if (length < 2) {
		common->Warning("GLSL %s error in '%s' (no info log)", stage, programName);
		return;
	}
	// The limit keeps a huge reported length from turning into an equally huge allocation.
	if (length > RECEIVER_MAX_INFO_LOG) {
		common->Warning("GLSL %s error in '%s' has oversized info log (%d bytes), truncating", stage, programName,
		                length);
		length = RECEIVER_MAX_INFO_LOG;
	}
	std::vector<char> log(size_t(length) + 1, '\0');
	GLsizei written = 0;
	glGetInfoLogARB(GLhandleARB(object), length, &written, log.data());
	// Ends the text where the driver says it stopped writing; the clamp keeps the index inside the
	// buffer, which has one byte more than the length.
	log[size_t(std::clamp<GLsizei>(written, 0, length))] = '\0';
	common->Warning("GLSL %s error in '%s':\n%s", stage, programName, log.data());
}

bool RB_ShadowMapDepthCompareEnabled() {
	// These debug views and the PCSS-lite filter read raw depth.
	const int mode = ReceiverDebugMode();
	if (mode == 1 || mode == 4 || mode == 12 || r_shadowMapFilterMode.GetInteger() > 1) {
		return false;
	}
	return r_shadowMapDepthCompare.GetBool();
}

bool RB_PointShadowMapDepthCompareEnabled() {
	// The compare fragment shader is built as GLSL 1.30, which belongs to OpenGL 3.0, hence the
	// version test.
	if (ReceiverDebugMode() == 12 || !r_shadowMapPointDepthCompare.GetBool() || !glConfig.hasGlsl ||
	    !glConfig.hasCubeMap || glConfig.glVersion < 3.0f) {
		return false;
	}
	// The stored answer counts only for the generation it was found in. With no answer yet the
	// result is true, and the first build finds out whether the driver copes.
	if (g_pointShadowMapDepthCompareAvailableGeneration == ReceiverVideoGeneration()) {
		return g_pointShadowMapDepthCompareAvailable;
	}
	return true;
}

// The colour cube can be dropped only if depth-only is asked for, depth compare is enabled, no
// refusal is on record for this generation and none of the settings below needs the cube.
bool RB_PointShadowMapColorCubeNeeded() {
	if (!r_shadowMapPointDepthOnly.GetBool() || !RB_PointShadowMapDepthCompareEnabled()) {
		return true;
	}
	if (g_pointShadowMapDepthOnlyAvailableGeneration == ReceiverVideoGeneration() && !g_pointShadowMapDepthOnlyAvailable) {
		return true;
	}
	// These paths sample the packed colour cube.
	return r_shadowMapDebugOverlay.GetBool() || r_rendererSharedWorldInteraction.GetBool() ||
	       r_rendererModernVisible.GetBool() || r_rendererModernVisibleDepth.GetBool() ||
	       r_rendererModernDeferred.GetBool() || r_rendererForwardPlus.GetBool();
}

void RB_MaterialInteractionSetEnhancementUniforms(int normalScaleLocation, int specularBoostLocation,
                                                  int fresnelLocation, int enhancedLocation, bool stock) {
	// Order: enhanced switch, normal scale, specular boost, Fresnel. These defaults are the
	// neutral look, used for stock drawing or when the feature is off.
	float values[4] = {0.0f, 1.0f, 1.0f, 0.0f};
	if (!stock && glConfig.hasGlsl && r_enhancedMaterials.GetBool()) {
		values[0] = 1.0f;
		// A normal scale of 3.0 becomes 2.0 and one of 0.1 becomes 0.5, while the specular boost
		// has a floor of 0 but no ceiling.
		values[1] = std::clamp(r_enhancedMaterialNormalScale.GetFloat(), 0.5f, 2.0f);
		values[2] = std::max(0.0f, r_enhancedMaterialSpecularBoost.GetFloat());
		values[3] = std::clamp(r_enhancedMaterialFresnel.GetFloat(), 0.0f, 1.0f);
	}
	const int locations[4] = {enhancedLocation, normalScaleLocation, specularBoostLocation, fresnelLocation};
	for (int i = 0; i < 4; i++) {
		if (locations[i] >= 0) {
			glUniform1fARB(locations[i], values[i]);
		}
	}
}

// Writes the four values in the order active, band count, specular switch, softness. An inactive
// surface must be written too, or it would keep the values of the surface drawn before it.
void RB_SetCelInteractionUniform(int location, const drawSurf_s *surface) {
	const float bands = float(R_CelBandCount());
	if (R_CelShadingSurfaceActive(surface)) {
		glUniform4fARB(location, 1.0f, bands, r_celShadingSpecular.GetBool() ? 1.0f : 0.0f, R_CelBandSoftness());
	} else {
		glUniform4fARB(location, 0.0f, bands, 0.0f, 0.0f);
	}
}

// Without a texture matrix the two rows are the identity, so coordinates pass through unchanged.
void RB_ShadowMapSetTexCoordUniforms(int sLocation, int tLocation, const float *registers,
                                     const shaderStage_t *textureStage) {
	float s[4] = {1.0f, 0.0f, 0.0f, 0.0f};
	float t[4] = {0.0f, 1.0f, 0.0f, 0.0f};
	if (registers != nullptr && textureStage != nullptr && textureStage->texture.hasMatrix) {
		float m[16];
		RB_GetShaderTextureMatrix(registers, &textureStage->texture, m);
		// The matrix is stored by columns, so a row is every fourth element: s takes m[0], m[4],
		// m[8] and m[12]. A shift of 0.25 along s sits in m[12] and ends up in s[3].
		for (int i = 0; i < 4; i++) {
			s[i] = m[i * 4];
			t[i] = m[i * 4 + 1];
		}
	}
	if (sLocation >= 0) {
		glUniform4fvARB(sLocation, 1, s);
	}
	if (tLocation >= 0) {
		glUniform4fvARB(tLocation, 1, t);
	}
}

// Describes a texture for reporting or binding. An image that cannot be used still gets its target
// and size recorded, with bound false and texture 0.
void RB_ShadowMapFillTextureBinding(rendererShadowTextureBinding_s &binding, const kaImage *image, uint32_t target,
                                    int width, int height, bool usable) {
	binding = {};
	binding.target = target;
	binding.width = std::max(0, width);
	binding.height = std::max(0, height);
	// Zero and the not-loaded marker both mean that there is no GL texture to name.
	if (image == nullptr || !usable || image->texnum == 0 || image->texnum == kaImage::TEXTURE_NOT_LOADED) {
		return;
	}
	binding.bound = true;
	binding.texture = uint32_t(image->texnum);
	// A size of zero or less means the caller leaves it to the image, one dimension at a time: 0 x
	// 512 with a 1024 x 1024 image becomes 1024 x 512.
	if (binding.width <= 0) {
		binding.width = image->opts.width;
	}
	if (binding.height <= 0) {
		binding.height = image->opts.height;
	}
}
