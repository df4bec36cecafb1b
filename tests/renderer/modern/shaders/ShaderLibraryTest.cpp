// The shader library without a context: the GLSL versions each context and feature set offer, the
// version a lookup falls back to, and a library with no context staying unavailable.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/modern/shaders/ShaderLibraryText.h"
#include "renderer/system/RenderCVars.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

renderBackendCaps_s Caps(int major, int minor) {
	renderBackendCaps_s caps{};
	caps.valid = caps.glsl = caps.ubo = true;
	caps.majorVersion = major;
	caps.minorVersion = minor;
	return caps;
}

renderFeatureSet_s Features(bool gl41, bool glsl430, bool glsl450) {
	renderFeatureSet_s f{};
	f.modern = f.shaderLibrary = true;
	f.gl41 = gl41;
	f.gpuDriven = glsl430;
	f.lowOverhead = glsl450;
	return f;
}

TEST(ShaderLibraryVersions, EachContextOffersTheVersionsItsFeatureSetAllows) {
	const struct {
		int major, minor;
		bool gl41, glsl430, glsl450;
		std::vector<int> versions;
	} rows[] = {
	    {3, 3, true, true, true, {330}},
	    {4, 0, true, true, true, {330}},
	    {4, 1, true, false, false, {330, 410}},
	    {4, 5, true, true, true, {330, 410, 430, 450}},
	    {4, 6, true, true, true, {330, 410, 430, 450}},
	    {4, 5, true, false, true, {330, 410, 450}},
	    {4, 2, true, true, true, {330, 410}},
	    {4, 5, false, false, false, {330}},
	    {3, 2, true, true, true, {}},
	    {2, 1, true, true, true, {}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(testing::Message() << row.major << "." << row.minor << " " << row.gl41 << row.glsl430 << row.glsl450);
		int versions[4] = {};
		const int count =
		    R_ModernGLShaderLibrary_ChooseVersions(Caps(row.major, row.minor), Features(row.gl41, row.glsl430, row.glsl450),
		                                           versions);
		EXPECT_EQ(std::vector<int>(versions, versions + count), row.versions);
	}
}

class ShaderLibraryLookup : public LibTest {
protected:
	void TearDown() override { R_ModernGLShaderLibrary_ResetForTest(); }

	// Ready programs of the kind at the versions given, none of them GL objects.
	void Install(modernGLShaderProgramKind_t kind, const std::vector<int> &versions, bool ready = true) {
		programs.resize(versions.size());
		for (size_t i = 0; i < versions.size(); i++) {
			std::memset(&programs[i], 0, sizeof(programs[i]));
			programs[i].kind = kind;
			programs[i].glslVersion = versions[i];
			programs[i].program = 0;
			programs[i].ready = ready;
		}
		modernGLShaderLibraryStats_s stats{};
		R_ModernGLShaderLibrary_InstallRecordsForTest(stats, programs.data(), int(programs.size()));
	}
	ScopedConsoleSystems console;
	std::vector<modernGLShaderProgramInfo_s> programs;
};

TEST_F(ShaderLibraryLookup, ALookupTakesTheExactVersionElseTheHighestBelowElseTheFirstAbove) {
	const struct {
		std::vector<int> built;
		int asked;
		int found; // 0: none
	} rows[] = {
	    {{330, 450}, 430, 330}, {{330, 410, 430, 450}, 430, 430}, {{330, 410}, 450, 410},
	    {{450, 430}, 330, 450}, {{330}, 330, 330},                {{}, 330, 0},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.asked);
		Install(MGSP_GUI, row.built);
		const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_FindProgram(MGSP_GUI, row.asked);
		EXPECT_EQ(p != nullptr ? p->glslVersion : 0, row.found);
		EXPECT_EQ(R_ModernGLShaderLibrary_FindProgram(MGSP_DEPTH, row.asked), nullptr);
	}
	// Programs that are not ready are never found.
	Install(MGSP_GUI, {330}, false);
	EXPECT_EQ(R_ModernGLShaderLibrary_FindProgram(MGSP_GUI, 330), nullptr);
}

TEST_F(ShaderLibraryLookup, WithoutAContextTheLibraryStaysUnavailableAndReloadIsRefused) {
	// No GL entry points in this process: the gate stops before any version is chosen.
	R_ModernGLShaderLibrary_Init(Caps(4, 5), Features(true, true, true));
	EXPECT_FALSE(R_ModernGLShaderLibrary_Stats().initialized);
	EXPECT_STREQ(R_ModernGLShaderLibrary_Stats().status, "unavailable");
	EXPECT_EQ(R_ModernGLShaderLibrary_Stats().kindsTotal, MGSP_KIND_COUNT);
	EXPECT_EQ(R_ModernGLShaderLibrary_NumPrograms(), 0);
	// Init remembered its start, but there is no device to rebuild on; a library never started has
	// nothing to reload from at all.
	kaCVar::RegisterStaticVars();
	ScopedCVar reload(r_rendererShaderReload, "1");
	for (bool reset : {false, true}) {
		if (reset) {
			R_ModernGLShaderLibrary_ResetForTest();
		}
		Common().Clear();
		EXPECT_FALSE(R_ModernGLShaderLibrary_Reload());
		EXPECT_EQ(Common().Output(), "Modern GL shader library reload skipped: no previous initialization context\n");
		EXPECT_EQ(R_ModernGLShaderLibrary_Stats().reloads, 0);
	}
	EXPECT_STREQ(ModernGLShaderProgramKind_Name(MGSP_DEBUG_VISUALIZATION), "debugVisualization");
	EXPECT_STREQ(ModernGLShaderProgramKind_Name(MGSP_KIND_COUNT), "unknown");
	EXPECT_STREQ(ModernGLShaderProgramKind_Name(-1), "unknown");
}

TEST(ShaderLibraryText, EveryFragmentBodyStartsWithItsVersionAndFitsItsBuffer) {
	static char buffer[MODERN_GL_SHADER_SOURCE_BYTES];
	for (int version : {330, 410, 430, 450}) {
		for (int kind = 0; kind < MGSP_KIND_COUNT; kind++) {
			ASSERT_TRUE(R_ModernGLShaderLibrary_BuildFragmentBody(version, modernGLShaderProgramKind_t(kind), buffer));
			const std::string expected = "#version " + std::to_string(version) + "\n";
			EXPECT_EQ(std::string(buffer).rfind(expected, 0), 0u) << kind;
			// The debug image exists only where image load/store does.
			EXPECT_EQ(std::string(buffer).find("#define MODERN_HAS_IMAGE_LOAD_STORE 1") != std::string::npos,
			          version >= 430);
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
