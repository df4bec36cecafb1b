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
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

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

void Scenario(FakeCommon &common) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	EveryKindAtEveryVersionIsReflectedOnItsFixedBindings();
	ReloadSkipsWhenNotAllowedAndRebuildsWhenAllowed(common);
	OneFailedProgramMakesTheLibraryIncomplete(common);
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
