/*
 * Checks the started shader library on the current GL context and logs the first mismatch it
 * describes, or one pass line with the totals. It compares the library's own counts first, then
 * the sampler types of programs that have samplers, then breaks one program's sampler binding on
 * purpose to prove the type check can refuse, and last tests the reflected locations of each kind
 * at the highest GLSL version. The counts come first because the later lookups rely on an
 * initialised library with all kinds ready.
 */
#include <GL/glew.h>

#include "engine/common/Common.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/shaders/ShaderLibrary.h"

namespace {

// Logs the reason and returns false, so a check can return the call itself. A format that contains
// %s must be given a name; the null default is for formats without one.
bool LibraryFailed(const char *format, const char *name = nullptr) {
	char message[256];
	kaStr::snPrintf(message, sizeof(message), format, name);
	common->Printf("RendererModernGLShaderLibrary self-test failed: %s\n", message);
	return false;
}

bool ProgramChecks(const modernGLShaderProgramInfo_s *p, modernGLShaderProgramKind_t kind, int version) {
	const char *name = ModernGLShaderProgramKind_Name(kind);
	// Null is tested first because all later checks read through p.
	if (p == nullptr || p->program == 0 || !p->ready) {
		return LibraryFailed("lookup/object mismatch for %s", name);
	}
	// A location or block index below zero means the linked program has no such active resource.
	if (p->modernFrameConstantsBlock < 0 || p->uModelViewProjection < 0) {
		return LibraryFailed("frame/MVP reflection mismatch for %s", name);
	}
	if (p->requiresModelView && p->uModelViewMatrix < 0) {
		return LibraryFailed("model-view reflection mismatch for %s", name);
	}
	if (p->requiresDebugColor && p->uDebugColor < 0) {
		return LibraryFailed("debug-color reflection mismatch for %s", name);
	}
	if (p->requiresLocalParams && p->uLocalParams < 0) {
		return LibraryFailed("local-param reflection mismatch for %s", name);
	}
	if (p->requiresPBRIBL && p->uPBRIBL < 0) {
		return LibraryFailed("PBR IBL reflection mismatch for %s", name);
	}
	if (p->requiresSpecularProbes && (p->uModernSpecularProbeAtlas < 0 || p->modernSpecularProbeRecordsBlock < 0)) {
		return LibraryFailed("authored specular-probe reflection mismatch for %s", name);
	}
	if (p->requiresMainTexture && p->uMainTexture < 0) {
		return LibraryFailed("sampler reflection mismatch for %s", name);
	}
	if (p->requiresShadowTextures) {
		static const char *const shadowUniforms[] = {
		    "uModernShadowAtlas",        "uModernPointShadowAtlas",
		    "uModernCurrentPointShadowAtlas", "uModernTranslucentShadowMoments[0]",
		    "uModernPointTranslucentShadowMoments[0]", "uModernShadowResourceState",
		    "uModernShadowSamplerState", "uModernShadowMomentState"};
		for (const char *uniform : shadowUniforms) {
			// The driver is asked by name, so a sampler that was dropped because nothing reads it
			// answers -1 here. Array samplers are named by their first element.
			if (glGetUniformLocation(p->program, uniform) < 0) {
				// LibraryFailed takes a single name, and this message needs both the program and
				// the uniform.
				char message[256];
				kaStr::snPrintf(message, sizeof(message), "shadow texture reflection mismatch for %s missing %s", name,
				                uniform);
				common->Printf("RendererModernGLShaderLibrary self-test failed: %s\n", message);
				return false;
			}
		}
		if (p->uniforms.count < 4 || p->samplers.count < 4) {
			return LibraryFailed("shadow texture reflection records missing for %s", name);
		}
	}
	if (p->requiresMaterialSamplers && (p->uNormalTexture < 0 || p->uSpecularTexture < 0 || p->uEmissiveTexture < 0 ||
	                                    p->uMaterialFlags < 0 || p->uMaterialEnhancement < 0)) {
		return LibraryFailed("material texture reflection mismatch for %s", name);
	}
	if (p->usesTextureTable && (p->uTextureIndices < 0 || p->uTextureTableMode < 0 || p->uMaterialTextures < 0)) {
		return LibraryFailed("texture-table reflection mismatch for %s", name);
	}
	if (p->uniformBlocks.count < 1 || p->uniforms.count < 1 || p->attributes.count < 1) {
		return LibraryFailed("reflection record coverage mismatch for %s", name);
	}
	// The six are position, colour, texture coordinate, two tangents and normal, as the common
	// vertex text declares them.
	if (p->requiresTangentSpace && p->attributes.count < 6) {
		return LibraryFailed("draw-vertex tangent-space reflection mismatch for %s", name);
	}
	if (p->requiresShaderStorage && p->storageBlocks.count < 1) {
		return LibraryFailed("SSBO reflection mismatch for %s", name);
	}
	// The seventh attribute is attr_DrawRecordIndex, which the common vertex text declares only
	// when draw records are on.
	if (p->usesDrawRecords && (p->uDrawRecordMode < 0 || p->uDrawRecordCount < 0 || p->storageBlocks.count < 1 ||
	                           p->attributes.count < 7)) {
		return LibraryFailed("draw-record reflection mismatch for %s", name);
	}
	if (p->requiresDebugImage && p->images.count < 1) {
		return LibraryFailed("image reflection mismatch for %s", name);
	}
	// The key stored with a program must agree with its material class and with the version it was
	// looked up by.
	if (p->key.mat != uint32_t(p->materialClass) || p->key.tier != uint32_t(version)) {
		return LibraryFailed("permutation metadata mismatch for %s", name);
	}
	return true;
}

bool ProgramHasSamplers(const modernGLShaderProgramInfo_s &p) {
	for (int i = 0; i < p.samplers.count; i++) {
		if (p.samplers.records[i].found) {
			return true;
		}
	}
	return false;
}

} // namespace

bool RendererModernGLShaderLibrary_RunSelfTest() {
	R_ModernGLShaderLibrary_EnsureStarted();
	const modernGLShaderLibraryStats_s &s = R_ModernGLShaderLibrary_Stats();
	// Neither available nor initialised counts as a pass, so the test does not fail where the
	// library cannot run; the status text tells the reader which case it was.
	if (!s.available && !s.initialized) {
		common->Printf("RendererModernGLShaderLibrary self-test passed (%s)\n", s.status);
		return true;
	}
	if (!s.initialized || s.programs < 1 || s.failed != 0) {
		return LibraryFailed("library stats mismatch");
	}
	bool allKinds = s.anyProgramReady && s.kindsTotal == MGSP_KIND_COUNT && s.kindsReady == MGSP_KIND_COUNT;
	for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
		allKinds = allKinds && s.kindReady[kind];
	}
	if (!allKinds) {
		return LibraryFailed("required variant missing");
	}
	// With 20 programs there must be at least 20 uniform blocks and 20 attributes in total, one of
	// each per program on average.
	if (s.programs != s.permutations || s.uniforms < 1 || s.samplers < 1 || s.texturePrograms < 1 || s.versions < 1 ||
	    s.uniformBlocks < s.programs || s.attributes < s.programs) {
		return LibraryFailed("reflection/permutation stats mismatch");
	}
	// Storage blocks and images are demanded only from 430, the version at which the fragment
	// texts switch them on.
	if (s.highestGLSL >= 430 && (s.storageBlocks < 1 || s.images < 1)) {
		return LibraryFailed("GL430 resource reflection missing");
	}
	int samplerTypes = 0;
	for (int i = 0; i < R_ModernGLShaderLibrary_NumPrograms(); i++) {
		const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_Program(i);
		// The check refuses a program without samplers; flatMaterial, lightGrid and the debug view have none.
		if (!ProgramHasSamplers(*p)) {
			continue;
		}
		if (!R_ModernGLShaderLibrary_SamplerTypesCompatible(p->program, true)) {
			return false;
		}
		samplerTypes++;
	}

	// A cube sampler moved onto the 2D main texture's unit must be refused.
	const modernGLShaderProgramInfo_s *fog = R_ModernGLShaderLibrary_FindProgram(MGSP_FOG_BLEND, s.highestGLSL);
	const GLint point = fog != nullptr ? glGetUniformLocation(fog->program, "uModernPointShadowAtlas") : -1;
	if (point < 0) {
		return LibraryFailed("conflicting sampler negative control accepted");
	}
	GLint previousProgram = 0;
	GLint unit = 0;
	glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
	glGetUniformiv(fog->program, point, &unit);
	// glUniform1i writes to the current program, so fog has to be bound for the change and the
	// earlier program bound again afterwards.
	glUseProgram(fog->program);
	glUniform1i(point, 0);
	const bool accepted = R_ModernGLShaderLibrary_SamplerTypesCompatible(fog->program, false);
	// Restored before the verdict is looked at, so the early return below cannot leave two sampler
	// types on one unit.
	glUniform1i(point, unit);
	glUseProgram(GLuint(previousProgram));
	if (accepted) {
		return LibraryFailed("conflicting sampler negative control accepted");
	}

	// Just the highest version of each kind gets these checks; lower versions are covered by the
	// sampler loop and the counts.
	for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
		const modernGLShaderProgramInfo_s *p =
		    R_ModernGLShaderLibrary_FindProgram(modernGLShaderProgramKind_t(kind), s.highestGLSL);
		if (!ProgramChecks(p, modernGLShaderProgramKind_t(kind), s.highestGLSL)) {
			return false;
		}
	}
	common->Printf("RendererModernGLShaderLibrary self-test passed (%d programs, %d kinds, %d permutations, GLSL %d, "
	               "reflection ubo=%d ssbo=%d samplers=%d images=%d samplerTypes=%d negativeAlias=%d)\n",
	               s.programs, s.kindsReady, s.permutations, s.highestGLSL, s.uniformBlocks, s.storageBlocks, s.samplers,
	               s.images, samplerTypes, 1);
	return true;
}
