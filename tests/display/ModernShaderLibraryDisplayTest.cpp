// The modern shader library on the real context (Mesa's llvmpipe, GL 4.5): every kind at every
// version built and reflected on the fixed units and bindings as GL itself reports them, the
// failures of one program (a required uniform gone, a text over its buffer) kept to that program,
// the version rows a real context reaches, and reload.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/modern/ModernSelfTests.h"
#include "renderer/modern/plan/DrawPlan.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char shaderLibraryScenario[] = "VELMOR_MODERN_SHADER_LIBRARY_SCENARIO";

renderFeatureSet_s AllFeatures() {
	renderFeatureSet_s f{};
	f.modern = f.shaderLibrary = f.gl41 = f.gpuDriven = f.lowOverhead = true;
	return f;
}

// What GL reports for a reflected record against the binding or unit the library promised.
void ExpectBound(const modernGLShaderProgramInfo_s &p, const modernGLShaderReflection_s &r) {
	SCOPED_TRACE(std::string(p.name) + " " + r.name);
	if (r.required) {
		EXPECT_TRUE(r.found);
	}
	if (!r.found || r.binding < 0) {
		return;
	}
	GLint value = -1;
	switch (r.kind) {
	case MGSR_SAMPLER:
	case MGSR_IMAGE:
		glGetUniformiv(p.program, r.location, &value);
		EXPECT_EQ(value, r.binding);
		break;
	case MGSR_UNIFORM_BLOCK:
		glGetActiveUniformBlockiv(p.program, GLuint(r.blockIndex), GL_UNIFORM_BLOCK_BINDING, &value);
		EXPECT_EQ(value, r.binding);
		break;
	case MGSR_STORAGE_BLOCK: {
		const GLenum property = GL_BUFFER_BINDING;
		glGetProgramResourceiv(p.program, GL_SHADER_STORAGE_BLOCK, GLuint(r.blockIndex), 1, &property, 1, nullptr, &value);
		EXPECT_EQ(value, r.binding);
		break;
	}
	case MGSR_ATTRIBUTE:
		EXPECT_EQ(r.location, r.binding);
		break;
	default:
		break;
	}
}

void EveryKindAtEveryVersionIsReflectedOnItsFixedBindings() {
	R_ModernGLShaderLibrary_Init(glConfig.backendCaps, AllFeatures());
	const modernGLShaderLibraryStats_s &s = R_ModernGLShaderLibrary_Stats();
	ASSERT_TRUE(s.available) << s.status;
	EXPECT_STREQ(s.status, "available");
	EXPECT_EQ(s.versions, 4);
	EXPECT_EQ(s.programs, 56);
	EXPECT_EQ(s.failed, 0);
	EXPECT_EQ(s.kindsReady, 14);
	EXPECT_EQ(s.highestGLSL, 450);
	const int versions[4] = {330, 410, 430, 450};
	for (int v : versions) {
		for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
			const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_FindProgram(modernGLShaderProgramKind_t(kind), v);
			ASSERT_NE(p, nullptr);
			SCOPED_TRACE(p->name);
			EXPECT_EQ(p->glslVersion, v);
			EXPECT_EQ(p->key.tier, uint32_t(v));
			EXPECT_TRUE(glIsProgram(p->program));
			for (const modernGLShaderReflectionList_s *list :
			     {&p->uniforms, &p->uniformBlocks, &p->storageBlocks, &p->samplers, &p->images, &p->attributes}) {
				for (int i = 0; i < list->count; i++) {
					ExpectBound(*p, list->records[i]);
				}
			}
			EXPECT_TRUE(R_ModernGLShaderLibrary_SamplerTypesCompatible(p->program, true) || p->samplers.count == 0 ||
			            kind == MGSP_FLAT_MATERIAL || kind == MGSP_LIGHT_GRID || kind == MGSP_DEBUG_VISUALIZATION);
			// The storage records and the debug image exist from 430 on, where the kinds ask for them.
			EXPECT_EQ(p->modernDrawRecordsBlock >= 0, v >= 430 && kind != MGSP_DEFERRED_LIGHT_RESOLVE);
			if (rg_modernGLShaderProgramDescriptors[kind].usesClusterStorage) {
				EXPECT_EQ(p->modernLightRecordsBlock >= 0, v >= 430);
			}
			EXPECT_EQ(p->uDebugImage >= 0, v >= 430 && kind == MGSP_DEBUG_VISUALIZATION);
		}
	}
	// Units beyond the main texture: the shadow group and the table's elements.
	const modernGLShaderProgramInfo_s *fog = R_ModernGLShaderLibrary_FindProgram(MGSP_FOG_BLEND, 450);
	ASSERT_NE(fog, nullptr);
	const std::pair<const char *, int> units[] = {
	    {"uModernTranslucentShadowMoments[2]", 16}, {"uModernPointTranslucentShadowMoments[2]", 19},
	    {"uModernCurrentPointShadowAtlas", 22},     {"uModernLightImageAtlas", 20},
	    {"uMaterialTextures[11]", 11},              {"uModernSpecularProbeAtlas", 21},
	};
	for (const auto &[name, unit] : units) {
		const GLint location = glGetUniformLocation(fog->program, name);
		ASSERT_GE(location, 0) << name;
		GLint value = -1;
		glGetUniformiv(fog->program, location, &value);
		EXPECT_EQ(value, unit) << name;
	}
	const modernGLShaderProgramInfo_s *clustered = R_ModernGLShaderLibrary_FindProgram(MGSP_CLUSTERED_FORWARD_OPAQUE, 330);
	ASSERT_NE(clustered, nullptr);
	for (const auto &[name, unit] : {std::pair<const char *, int>{"uClassicLighting", 4}, {"uBakedIrradiance", 7},
	                                 {"uBakedVisibility", 8}, {"uBakedRelocation", 9}}) {
		const GLint location = glGetUniformLocation(clustered->program, name);
		ASSERT_GE(location, 0) << name;
		GLint value = -1;
		glGetUniformiv(clustered->program, location, &value);
		EXPECT_EQ(value, unit) << name;
	}

	// The self-test passes, and its negative control puts the point atlas back on its unit.
	EXPECT_TRUE(RendererModernGLShaderLibrary_RunSelfTest());
	GLint pointUnit = -1;
	glGetUniformiv(fog->program, glGetUniformLocation(fog->program, "uModernPointShadowAtlas"), &pointUnit);
	EXPECT_EQ(pointUnit, 13);
	GLint current = -1;
	glGetIntegerv(GL_CURRENT_PROGRAM, &current);
	EXPECT_EQ(current, 0);
	// The control itself: the cube atlas on the 2D main texture's unit is refused, with its message.
	glUseProgram(fog->program);
	glUniform1i(glGetUniformLocation(fog->program, "uModernPointShadowAtlas"), 0);
	EXPECT_FALSE(R_ModernGLShaderLibrary_SamplerTypesCompatible(fog->program, false));
	glUniform1i(glGetUniformLocation(fog->program, "uModernPointShadowAtlas"), 13);
	glUseProgram(0);
}

// The grid of the scalar block's functions, as tests/fixtures/modern/pbr_scalar_reference.py
// evaluates it: row y, pixel x. The normals of the screen-roughness row change by fixed steps inside
// each 2x2 quad, so that their derivatives are the constants the reference is given.
const char scalarGridMain[] = R"glsl(
layout(location = 0) out vec4 out_Value;
void main() {
	float i = floor(gl_FragCoord.x);
	float row = floor(gl_FragCoord.y);
	float t = (i + 0.5) / 1024.0;
	float a = mod(i, 32.0) / 31.0;
	float b = floor(i / 32.0) / 31.0;
	vec2 q = mod(gl_FragCoord.xy, 2.0);
	vec4 o = vec4(0.0);
	if (row < 0.5) {
		o = vec4(PBRRoughness(t * 1.2 - 0.1), PBRFilteredRoughness(a, b * 0.2), PBRDistributionGGX(a, b),
		         PBRVisibilitySmithGGX(a, b, 0.5));
	} else if (row < 1.5) {
		o = vec4(PBRSpecularAlbedo(a, b), PBRSpecularBias(a, b), PBREnergyCompensation(a, b), PBRVisibilitySmithGGX(a, 0.7, b));
	} else if (row < 2.5) {
		o = vec4(PBRSRGBToLinear(t * 1.2 - 0.1), PBRLinearToSRGB(t * 1.2 - 0.1), PBRSRGBToLinearExtended(t * 4.0 - 1.0),
		         PBRLinearToSRGBExtended(t * 4.0 - 1.0));
	} else if (row < 3.5) {
		o = vec4(PBRScreenRoughness(a, vec3(q.x * 0.01, q.y * 0.02, 1.0)), PBRScreenRoughness(b, vec3(q.x * 0.1, 0.0, q.y * 0.3)),
		         PBRScreenRoughness(t, vec3(q.x * 0.25, q.x * 0.05, 0.0)), 0.0);
	} else {
		float v = mod(i, 256.0) / 255.0;
		o = vec4(PBRLinearToSRGB(PBRSRGBToLinear(v)), PBRLinearToSRGBExtended(PBRSRGBToLinearExtended(v)), 0.0, 0.0);
	}
	out_Value = o;
}
)glsl";

const char stripVertex[] = R"glsl(#version 330
void main() {
	const vec2 p[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
	gl_Position = vec4(p[gl_VertexID], 0.0, 1.0);
}
)glsl";

GLuint CompileOrLog(GLenum type, const std::string &text) {
	const GLuint shader = glCreateShader(type);
	const char *source = text.c_str();
	glShaderSource(shader, 1, &source, nullptr);
	glCompileShader(shader);
	GLint ok = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (!ok) {
		char log[4096] = {};
		glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
		ADD_FAILURE() << log;
	}
	return shader;
}

// An RGBA32F target of the size, bound and cleared to -1 (a discarded fragment's mark).
struct FloatTarget {
	GLuint texture = 0, fbo = 0;
	int width, height;
	FloatTarget(int w, int h) : width(w), height(h) {
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glGenFramebuffers(1, &fbo);
		glBindFramebuffer(GL_FRAMEBUFFER, fbo);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
		glViewport(0, 0, w, h);
		glDisable(GL_BLEND);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_CULL_FACE);
		glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
		glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
		glClearColor(-1.0f, -1.0f, -1.0f, -1.0f);
		glClear(GL_COLOR_BUFFER_BIT);
	}
	void Dump(const std::string &path) const {
		std::vector<float> pixels(size_t(width) * size_t(height) * 4);
		glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
		WriteFile(path, std::string(reinterpret_cast<const char *>(pixels.data()), pixels.size() * sizeof(float)));
	}
	~FloatTarget() {
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		glDeleteTextures(1, &texture);
	}
};

// The scalar block compiled as the library inserts it, and the library's own depth program, against
// the float64 reference.
void ScalarBlockAndDepthCoverageMatchTheReference() {
	ScopedTempDir dir("modern-pbr-scalar");
	GLuint vao = 0;
	glGenVertexArrays(1, &vao);
	glBindVertexArray(vao);
	{
		const GLuint vs = CompileOrLog(GL_VERTEX_SHADER, stripVertex);
		const GLuint fs =
		    CompileOrLog(GL_FRAGMENT_SHADER, std::string("#version 330\n") + R_ModernGLShaderText_PBRBlock() + scalarGridMain);
		const GLuint program = glCreateProgram();
		glAttachShader(program, vs);
		glAttachShader(program, fs);
		glLinkProgram(program);
		glDeleteShader(vs);
		glDeleteShader(fs);
		GLint linked = 0;
		glGetProgramiv(program, GL_LINK_STATUS, &linked);
		ASSERT_TRUE(linked);
		FloatTarget target(1024, 5);
		glUseProgram(program);
		glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
		target.Dump(dir.Path() + "/scalar.f32");
		glUseProgram(0);
		glDeleteProgram(program);
	}
	{
		// Pixel i of a coverage row samples texel i, whose alpha is i / 256.
		const modernGLShaderProgramInfo_s *depth = R_ModernGLShaderLibrary_FindProgram(MGSP_DEPTH, 330);
		ASSERT_NE(depth, nullptr);
		std::vector<float> texels(256 * 4, 1.0f);
		for (int i = 0; i < 256; i++) {
			texels[size_t(i) * 4 + 3] = float(i) / 256.0f;
		}
		GLuint texture = 0;
		glGenTextures(1, &texture);
		glActiveTexture(GL_TEXTURE0);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 256, 1, 0, GL_RGBA, GL_FLOAT, texels.data());
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		const float zeros[16] = {};
		GLuint frame = 0, vertices = 0;
		glGenBuffers(1, &frame);
		glBindBuffer(GL_UNIFORM_BUFFER, frame);
		glBufferData(GL_UNIFORM_BUFFER, sizeof(zeros), zeros, GL_STATIC_DRAW);
		glBindBufferBase(GL_UNIFORM_BUFFER, 0, frame);
		// position xyz, texcoord uv
		const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
		glGenBuffers(1, &vertices);
		glBindBuffer(GL_ARRAY_BUFFER, vertices);
		glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
		glEnableVertexAttribArray(0);
		glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
		glEnableVertexAttribArray(8);
		glVertexAttribPointer(8, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void *>(12));
		const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
		const struct {
			float threshold;
			bool smooth;
		} rows[] = {{0.3f, false}, {0.3f, true}, {0.0f, false}, {0.7f, true}, {0.751953125f, true}};
		FloatTarget target(256, 5);
		glBindTexture(GL_TEXTURE_2D, texture); // the target's set-up bound its own
		glUseProgram(depth->program);
		glUniformMatrix4fv(depth->uModelViewProjection, 1, GL_FALSE, identity);
		glUniformMatrix4fv(depth->uModelViewMatrix, 1, GL_FALSE, identity);
		for (int r = 0; r < 5; r++) {
			glViewport(0, r, 256, 1);
			glUniform4f(depth->uLocalParams, rows[r].threshold, 1.0f, rows[r].smooth ? 1.0f : 0.0f, 0.0f);
			glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
		}
		target.Dump(dir.Path() + "/coverage.f32");
		glUseProgram(0);
		glDisableVertexAttribArray(0);
		glDisableVertexAttribArray(8);
		glBindBuffer(GL_ARRAY_BUFFER, 0);
		glDeleteBuffers(1, &vertices);
		glDeleteBuffers(1, &frame);
		glDeleteTextures(1, &texture);
	}
	glBindVertexArray(0);
	glDeleteVertexArrays(1, &vao);
	const CommandResult check = RunCommand(
	    "/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/modern/pbr_scalar_reference.py") +
	    " check " + ShellQuote(dir.Path() + "/scalar.f32") + " " + ShellQuote(dir.Path() + "/coverage.f32") + " 2>&1");
	EXPECT_EQ(check.status, 0) << check.out;
}

void ReloadSkipsWhenNotAllowedAndRebuildsWhenAllowed(FakeCommon &common) {
	std::vector<GLuint> names;
	for (int i = 0; i < R_ModernGLShaderLibrary_NumPrograms(); i++) {
		names.push_back(R_ModernGLShaderLibrary_Program(i)->program);
	}
	{
		ScopedCVar off(r_rendererShaderReload, "0");
		common.Clear();
		EXPECT_FALSE(R_ModernGLShaderLibrary_Reload());
		EXPECT_NE(common.Output().find("Modern GL shader library reload skipped: r_rendererShaderReload is 0\n"),
		          std::string::npos);
		ASSERT_EQ(R_ModernGLShaderLibrary_NumPrograms(), int(names.size()));
		for (size_t i = 0; i < names.size(); i++) {
			EXPECT_EQ(R_ModernGLShaderLibrary_Program(int(i))->program, names[i]);
		}
		EXPECT_EQ(R_ModernGLShaderLibrary_Stats().reloads, 0);
	}
	ScopedCVar on(r_rendererShaderReload, "1");
	common.Clear();
	EXPECT_TRUE(R_ModernGLShaderLibrary_Reload());
	EXPECT_NE(common.Output().find("Modern GL shader library reload passed (56 programs, 0 failures)\n"), std::string::npos)
	    << common.Output();
	EXPECT_EQ(R_ModernGLShaderLibrary_Stats().reloads, 1);
	EXPECT_EQ(R_ModernGLShaderLibrary_Stats().programs, 56);
	// The old programs are gone.
	for (GLuint name : names) {
		EXPECT_FALSE(glIsProgram(name));
	}
}

// Hook state: which kind loses its uLocalParams, which body is padded past the buffer.
int hookRenameKind = -1;
int hookPadKind = -1;
void Hook(int, int kind, std::string &vertex, std::string &body) {
	auto rename = [](std::string &text) {
		for (size_t at = text.find("uLocalParams"); at != std::string::npos; at = text.find("uLocalParams", at)) {
			text.replace(at, 12, "uLocalParamz");
		}
	};
	if (kind == hookRenameKind) {
		rename(vertex);
		rename(body);
	}
	if (kind == hookPadKind) {
		// The body still fits; with the PBR block after its version line it does not.
		body += "//" + std::string(size_t(MODERN_GL_SHADER_SOURCE_BYTES) - body.size() - 8, 'x') + "\n";
	}
}

void OneFailedProgramMakesTheLibraryIncomplete(FakeCommon &common) {
	// GL 3.3 as MESA_GL_VERSION_OVERRIDE would report it: one version, fourteen programs.
	renderBackendCaps_s caps = glConfig.backendCaps;
	caps.majorVersion = 3;
	caps.minorVersion = 3;
	rg_modernGLShaderLibraryTextHook = Hook;
	struct table_t {
		int rename, pad;
		const char *warning;
	} cases[] = {
	    {MGSP_POST_COPY, -1, "Modern GL program 'modern_postCopy_330' is missing uLocalParams"},
	    {MGSP_LIGHT_GRID, -1, "Modern GL program 'modern_lightGrid_330' is missing uLocalParams"},
	    {-1, MGSP_GUI, "Modern GL PBR shader source exceeds its buffer"},
	};
	for (const table_t &c : cases) {
		SCOPED_TRACE(c.warning);
		hookRenameKind = c.rename;
		hookPadKind = c.pad;
		common.Clear();
		R_ModernGLShaderLibrary_Init(caps, AllFeatures());
		const modernGLShaderLibraryStats_s &s = R_ModernGLShaderLibrary_Stats();
		EXPECT_EQ(s.versions, 1);
		EXPECT_EQ(s.failed, 1);
		EXPECT_EQ(s.programs, 13);
		EXPECT_EQ(s.kindsReady, 13);
		EXPECT_FALSE(s.available);
		EXPECT_STREQ(s.status, "incomplete");
		EXPECT_TRUE(common.Warned(c.warning)) << common.WarningLines();
		const int failedKind = c.rename >= 0 ? c.rename : c.pad;
		EXPECT_EQ(R_ModernGLShaderLibrary_FindProgram(modernGLShaderProgramKind_t(failedKind), 330), nullptr);
		std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
		std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
		std::unique_ptr<kaModernGLDrawPlan> plan(new kaModernGLDrawPlan);
		EXPECT_FALSE(plan->Build(*frame, *graph));
		EXPECT_STREQ(plan->Stats().status, "shader-library-unavailable");
		EXPECT_FALSE(RendererModernGLShaderLibrary_RunSelfTest());
	}
	rg_modernGLShaderLibraryTextHook = nullptr;

	caps.minorVersion = 2;
	R_ModernGLShaderLibrary_Init(caps, AllFeatures());
	EXPECT_STREQ(R_ModernGLShaderLibrary_Stats().status, "no-supported-glsl-version");
	EXPECT_EQ(R_ModernGLShaderLibrary_NumPrograms(), 0);
	R_ModernGLShaderLibrary_Shutdown();
	EXPECT_STREQ(R_ModernGLShaderLibrary_Stats().status, "unavailable");
}

// A specialised variant answers for its kind without becoming one of the library's programs: the
// statistics and records stay as built, the features it leaves out take their uniforms with them,
// and a kind without lit bodies (or no specialisation) gets the full program.
void SpecialisedVariantsLeaveTheLibraryAsItIs() {
	R_ModernGLShaderLibrary_Init(glConfig.backendCaps, AllFeatures());
	const modernGLShaderLibraryStats_s before = R_ModernGLShaderLibrary_Stats();
	ASSERT_TRUE(before.available) << before.status;
	const modernGLShaderProgramInfo_s *full = R_ModernGLShaderLibrary_FindProgram(MGSP_CLUSTERED_FORWARD_OPAQUE, 450);
	ASSERT_NE(full, nullptr);
	EXPECT_EQ(R_ModernGLShaderLibrary_FindVariant(MGSP_CLUSTERED_FORWARD_OPAQUE, 450, 0), full);
	EXPECT_EQ(R_ModernGLShaderLibrary_FindVariant(MGSP_GUI, 450, MODERN_GL_SPEC_ALL),
	          R_ModernGLShaderLibrary_FindProgram(MGSP_GUI, 450));
	const struct {
		uint32_t spec;
		const char *gone; // a uniform only the left-out feature reads (null: none to name)
	} cases[] = {
	    {MODERN_GL_SPEC_NO_SHADOWS, "uModernShadowAtlas"},
	    {MODERN_GL_SPEC_NO_FOG_BLEND, nullptr},
	    {MODERN_GL_SPEC_NO_BAKED_GRID, "uBakedGrid[0]"},
	    {MODERN_GL_SPEC_CLASSIC_MATERIAL, "uModernSpecularProbeAtlas"},
	    {MODERN_GL_SPEC_NO_NORMAL_MAP, "uNormalTexture"},
	    {MODERN_GL_SPEC_NO_SPECULAR_MAP, "uSpecularTexture"},
	    {MODERN_GL_SPEC_NO_EMISSIVE_MAP, "uEmissiveTexture"},
	    {MODERN_GL_SPEC_DIRECT_TEXTURES, "uTextureIndices"},
	    {MODERN_GL_SPEC_FLAT_LIGHTING, "uModernSpecularProbeAtlas"},
	    // The accumulator's surfaces read no cluster light, so no light image either.
	    {MODERN_GL_SPEC_ACCUMULATED_LIGHTING | MODERN_GL_SPEC_NO_FOG_BLEND, "uModernLightImageAtlas"},
	    {MODERN_GL_SPEC_DISPLAY_REFERRED | MODERN_GL_SPEC_NO_DEBUG_VIEW, nullptr},
	    // Lights whose images are absent or of one colour: nothing reads the light image atlas.
	    {MODERN_GL_SPEC_NO_LIGHT_IMAGE_READS | MODERN_GL_SPEC_UNIFORM_CLUSTER_VIEWS, "uModernLightImageAtlas"},
	    {MODERN_GL_SPEC_ALL, "uModernShadowAtlas"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.spec);
		const modernGLShaderProgramInfo_s *v =
		    R_ModernGLShaderLibrary_FindVariant(MGSP_CLUSTERED_FORWARD_OPAQUE, 450, c.spec);
		ASSERT_NE(v, nullptr);
		EXPECT_NE(v, full);
		EXPECT_EQ(v->kind, MGSP_CLUSTERED_FORWARD_OPAQUE);
		EXPECT_TRUE(v->ready);
		EXPECT_TRUE(glIsProgram(v->program));
		EXPECT_GE(v->uModelViewProjection, 0);
		EXPECT_GE(v->uMainTexture, 0);
		EXPECT_TRUE(R_ModernGLShaderLibrary_SamplerTypesCompatible(v->program, true));
		// Without the table the draw's maps and the accumulator are read from their own units.
		const bool direct = (c.spec & MODERN_GL_SPEC_DIRECT_TEXTURES) != 0;
		EXPECT_EQ(v->usesTextureTable, !direct);
		EXPECT_EQ(v->uMaterialTextures < 0, direct);
		if (c.gone != nullptr) {
			EXPECT_GE(glGetUniformLocation(full->program, c.gone), 0);
			EXPECT_LT(glGetUniformLocation(v->program, c.gone), 0);
		}
		EXPECT_EQ(R_ModernGLShaderLibrary_FindVariant(MGSP_CLUSTERED_FORWARD_OPAQUE, 450, c.spec), v);
		// The uniform-block views read the light and index records as uniform blocks, the shadow
		// descriptors still from their storage block.
		const bool views = (c.spec & MODERN_GL_SPEC_UNIFORM_CLUSTER_VIEWS) != 0;
		for (const char *block : {"ModernClusterLightRecords", "ModernClusterIndexRecords"}) {
			EXPECT_EQ(glGetUniformBlockIndex(v->program, block) != GL_INVALID_INDEX, views) << block;
		}
		EXPECT_EQ(glGetProgramResourceIndex(v->program, GL_SHADER_STORAGE_BLOCK, "ModernLightRecords") != GL_INVALID_INDEX,
		          !views);
	}
	// A depth draw that tests no alpha gets a depth program that samples nothing; an alpha-tested
	// one keeps its map, read from its own unit.
	const modernGLShaderProgramInfo_s *depth = R_ModernGLShaderLibrary_FindProgram(MGSP_DEPTH, 450);
	ASSERT_NE(depth, nullptr);
	EXPECT_GE(depth->uMainTexture, 0);
	const modernGLShaderProgramInfo_s *opaque =
	    R_ModernGLShaderLibrary_FindVariant(MGSP_DEPTH, 450, MODERN_GL_SPEC_NO_ALPHA_TEST | MODERN_GL_SPEC_DIRECT_TEXTURES);
	const modernGLShaderProgramInfo_s *tested = R_ModernGLShaderLibrary_FindVariant(MGSP_DEPTH, 450, MODERN_GL_SPEC_DIRECT_TEXTURES);
	ASSERT_NE(opaque, nullptr);
	ASSERT_NE(tested, nullptr);
	EXPECT_NE(opaque, depth);
	EXPECT_NE(tested, opaque);
	EXPECT_TRUE(glIsProgram(opaque->program));
	EXPECT_GE(opaque->uModelViewProjection, 0);
	EXPECT_LT(opaque->uMainTexture, 0);
	EXPECT_FALSE(opaque->usesTextureTable);
	EXPECT_GE(tested->uMainTexture, 0);
	EXPECT_LT(tested->uTextureIndices, 0);
	const modernGLShaderLibraryStats_s &after = R_ModernGLShaderLibrary_Stats();
	EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
	EXPECT_EQ(R_ModernGLShaderLibrary_NumPrograms(), before.programs);
	EXPECT_TRUE(RendererModernGLShaderLibrary_RunSelfTest());
	// A rebuilt library builds its variants again on its own programs.
	R_ModernGLShaderLibrary_Init(glConfig.backendCaps, AllFeatures());
	const modernGLShaderProgramInfo_s *again =
	    R_ModernGLShaderLibrary_FindVariant(MGSP_TRANSPARENT_FORWARD, 450, MODERN_GL_SPEC_ALL);
	ASSERT_NE(again, nullptr);
	EXPECT_NE(again, R_ModernGLShaderLibrary_FindProgram(MGSP_TRANSPARENT_FORWARD, 450));
	EXPECT_TRUE(glIsProgram(again->program));
	R_ModernGLShaderLibrary_Shutdown();
	EXPECT_EQ(R_ModernGLShaderLibrary_FindVariant(MGSP_TRANSPARENT_FORWARD, 450, MODERN_GL_SPEC_ALL), nullptr);
}

void Scenario(FakeCommon &common) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	EveryKindAtEveryVersionIsReflectedOnItsFixedBindings();
	ScalarBlockAndDepthCoverageMatchTheReference();
	ReloadSkipsWhenNotAllowedAndRebuildsWhenAllowed(common);
	OneFailedProgramMakesTheLibraryIncomplete(common);
	SpecialisedVariantsLeaveTheLibraryAsItIs();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(DeviceBringUpModernShaderLibraryChild, Run) {
	if (std::getenv(shaderLibraryScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the modern shader library test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario(common.fake);
}

TEST(DeviceBringUp, ModernShaderLibraryBuildsReflectsAndReloadsOnTheRealContext) {
	displaytest::RunChildTest(shaderLibraryScenario, "1", "DeviceBringUpModernShaderLibraryChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
