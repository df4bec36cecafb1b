// The capability probe over recorded driver answers: version parsing, the context queries, the
// extension list and the rules that turn them into capabilities.

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/caps/RenderBackendCaps.h"
#include "support/FakeCommon.h"
#include "support/RecordedGLQueries.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class GLCapabilityProbeTest : public LibTest {
protected:
	// Installs the recorded answers for the length of one build only. The extension list outlives
	// the call, so tests can look names up afterwards, and a test may change gl and probe again.
	renderBackendCaps_s Probe(const char *version, const char *legacy) {
		ScopedGLQueries installed(&gl);
		renderBackendCaps_s caps;
		std::memset(&caps, 0xA5, sizeof(caps)); // the probe must clear what it does not set
		GLCapabilityProbe_Build(caps, version, legacy);
		return caps;
	}

	// The answers a test sets up before calling Probe; a query left out of integers counts as
	// unanswered.
	RecordedGLQueries gl;
};

// Reads one extension name per line and skips blank lines. A file that cannot be opened gives an
// empty list, which the caller's check for 302 names catches.
std::vector<std::string> LlvmpipeCompatibilityList() {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/renderer/llvmpipe-gl45-compat-extensions.txt");
	std::vector<std::string> names;
	for (std::string line; std::getline(in, line);) {
		if (!line.empty()) {
			names.push_back(line);
		}
	}
	return names;
}

TEST_F(GLCapabilityProbeTest, NvidiaCompatibilityContextIsTrueByVersionExceptBindless) {
	gl.integers = {{GLCAPS_MAJOR_VERSION, 4}, {GLCAPS_MINOR_VERSION, 6}, {GLCAPS_CONTEXT_PROFILE_MASK, 2},
	               {GLCAPS_CONTEXT_FLAGS, 0}, {GLCAPS_MAX_TEXTURE_SIZE, 32768}, {GLCAPS_MAX_TEXTURE_UNITS, 4},
	               {GLCAPS_MAX_TEXTURE_COORDS, 8}, {GLCAPS_MAX_TEXTURE_IMAGE_UNITS, 32},
	               {GLCAPS_MAX_DRAW_BUFFERS, 8}, {GLCAPS_MAX_COLOR_ATTACHMENTS, 8}};
	// Just these two names are listed, so the other features found below must follow from version
	// 4.6 alone.
	gl.SetIndexed({"GL_ARB_vertex_program", "GL_ARB_fragment_program"});
	renderBackendCaps_s c = Probe("4.6.0 NVIDIA 550.54", nullptr);
	EXPECT_TRUE(c.valid);
	EXPECT_EQ(c.majorVersion, 4);
	EXPECT_EQ(c.minorVersion, 6);
	// An exact comparison: the version must come out as the very float that the literal 4.6f
	// gives.
	EXPECT_EQ(c.version, 4.6f);
	EXPECT_EQ(c.profile, RENDERER_CONTEXT_PROFILE_COMPATIBILITY);
	EXPECT_FALSE(c.debugContext);
	EXPECT_TRUE(c.fixedFunction);
	EXPECT_TRUE(c.arbVertexProgram && c.arbFragmentProgram);
	EXPECT_FALSE(c.glslObjects);
	// A failure prints only the index into this array, for example 3 for fbo or 24 for mrt.
	const bool byVersion[] = {c.glsl, c.vbo, c.pbo, c.fbo, c.srgbTexture, c.srgbFramebuffer, c.ubo, c.vao,
	                          c.instancing, c.textureArray, c.timerQuery, c.sync, c.mapBufferRange,
	                          c.bufferStorage, c.textureStorage, c.directStateAccess, c.multiBind,
	                          c.computeShader, c.shaderStorageBuffer, c.drawIndirect, c.multiDrawIndirect,
	                          c.textureView, c.glSpirv, c.debugOutput, c.mrt};
	for (size_t i = 0; i < sizeof(byVersion) / sizeof(byVersion[0]); i++) {
		EXPECT_TRUE(byVersion[i]) << i;
	}
	EXPECT_FALSE(c.bindlessTexture);
	EXPECT_EQ(c.maxTextureSize, 32768);
	EXPECT_EQ(c.maxTextureUnits, 4);
	EXPECT_EQ(c.maxTextureCoords, 8);
	EXPECT_EQ(c.maxTextureImageUnits, 32);

	// The same context with the bindless name listed turns the flag on: no GL version includes
	// bindless textures, so it depends on the list.
	gl.SetIndexed({"GL_NV_bindless_texture"});
	EXPECT_TRUE(Probe("4.6.0 NVIDIA 550.54", nullptr).bindlessTexture);
}

TEST_F(GLCapabilityProbeTest, EsContextTakesTheEsRulesWhateverItLists) {
	gl.integers = {{GLCAPS_MAJOR_VERSION, 3}, {GLCAPS_MINOR_VERSION, 2}, {GLCAPS_MAX_TEXTURE_IMAGE_UNITS, 16},
	               // An ES context is never asked for its profile: a core answer must change nothing.
	               {GLCAPS_CONTEXT_PROFILE_MASK, 1}, {GLCAPS_MAX_DRAW_BUFFERS, 4}, {GLCAPS_MAX_COLOR_ATTACHMENTS, 4}};
	// Desktop names in an ES list must not switch on desktop features. GL_EXT_buffer_storage is
	// the one name here that counts.
	gl.SetIndexed({"GL_ARB_direct_state_access", "GL_ARB_gl_spirv", "GL_ARB_bindless_texture", "GL_ARB_multi_bind",
	               "GL_EXT_buffer_storage", "GL_ARB_vertex_program"});
	const renderBackendCaps_s c = Probe("OpenGL ES 3.2 Mesa 24.0", nullptr);
	EXPECT_EQ(c.profile, RENDERER_CONTEXT_PROFILE_ES);
	EXPECT_EQ(c.majorVersion, 3);
	EXPECT_EQ(c.minorVersion, 2);
	EXPECT_FALSE(c.directStateAccess || c.glSpirv || c.bindlessTexture || c.multiBind);
	EXPECT_FALSE(c.fixedFunction || c.arbVertexProgram || c.glslObjects);
	EXPECT_TRUE(c.vbo && c.fbo && c.glsl && c.ubo && c.vao && c.sync && c.textureStorage);
	EXPECT_TRUE(c.computeShader && c.shaderStorageBuffer && c.drawIndirect && c.debugOutput);
	// Buffer storage is not part of ES 3.2 itself, so this comes from the listed EXT name.
	EXPECT_TRUE(c.bufferStorage);
	EXPECT_FALSE(c.multiDrawIndirect || c.textureView || c.timerQuery);
	// The unit and coordinate queries have no answer here, so both limits take the image unit
	// count of 16.
	EXPECT_EQ(c.maxTextureUnits, 16);
	EXPECT_EQ(c.maxTextureCoords, 16);
	EXPECT_TRUE(c.mrt);
}

TEST_F(GLCapabilityProbeTest, FramebufferExtensionWithTwoDrawBuffersIsNoMrt) {
	gl.integers = {{GLCAPS_MAX_DRAW_BUFFERS, 2}, {GLCAPS_MAX_COLOR_ATTACHMENTS, 8}, {GLCAPS_MAX_TEXTURE_UNITS, 4},
	               // Below 3.0 the version queries are not asked, so these must not count.
	               {GLCAPS_MAJOR_VERSION, 4}, {GLCAPS_MINOR_VERSION, 6}};
	const renderBackendCaps_s c = Probe("2.1 Mesa 10.0", "GL_ARB_framebuffer_object GL_ARB_multitexture");
	EXPECT_EQ(c.majorVersion, 2);
	EXPECT_EQ(c.minorVersion, 1);
	EXPECT_EQ(c.profile, RENDERER_CONTEXT_PROFILE_UNKNOWN);
	EXPECT_TRUE(c.fbo);
	// Eight attachments do not help when only two draw buffers can be written at once. The ES test
	// above, with four of each, does get mrt.
	EXPECT_FALSE(c.mrt);
	EXPECT_EQ(c.maxDrawBuffers, 2);
	EXPECT_EQ(c.maxColorAttachments, 8);
	EXPECT_EQ(c.maxTextureUnits, 4);
	EXPECT_EQ(c.maxTextureCoords, 4); // no answer: falls back on the unit count
	// Pixel buffers and sRGB textures came into GL with 2.1, so the version is enough; the
	// features on the next line need 3.0 or later.
	EXPECT_TRUE(c.fixedFunction && c.pbo && c.srgbTexture);
	EXPECT_FALSE(c.ubo || c.vao || c.srgbFramebuffer);
}

TEST_F(GLCapabilityProbeTest, VersionQueriesReplaceTheTextOnlyFromThreeAndWithAMajorAnswer) {
	struct case_t {
		const char *text;
		int32_t major, minor; // answers, 0 for none
		int wantMajor, wantMinor;
		float wantVersion;
	};
	// With "3.0" and a major answer of 0 the text stands, and the minor answer 7 is dropped with
	// it; -3 is treated the same way. "3.3" with answers 4 and 5 becomes 4.5. "2.9", "garbage" and
	// ES-CM 1.1 parse below 3.0, so their answers are not used. "1e30" must give 0.0, not a huge
	// number read from its exponent.
	const case_t cases[] = {
	    {"3.0 Mesa", 0, 7, 3, 0, 3.0f},   {"3.3 Mesa", 4, 5, 4, 5, 4.5f},  {"2.9 Mesa", 4, 5, 2, 9, 2.9f},
	    {"4.5 Mesa", -3, 1, 4, 5, 4.5f},  {"4.3.0", 4, 3, 4, 3, 4.3f},     {"garbage", 4, 6, 0, 0, 0.0f},
	    {"OpenGL ES-CM 1.1", 3, 2, 1, 1, 1.1f}, {"1e30", 0, 0, 0, 0, 0.0f},
	};
	for (const case_t &c : cases) {
		gl.integers = {{GLCAPS_MAJOR_VERSION, c.major}, {GLCAPS_MINOR_VERSION, c.minor}};
		const renderBackendCaps_s caps = Probe(c.text, nullptr);
		EXPECT_EQ(caps.majorVersion, c.wantMajor) << c.text;
		EXPECT_EQ(caps.minorVersion, c.wantMinor) << c.text;
		EXPECT_EQ(caps.version, c.wantVersion) << c.text;
	}
}

TEST_F(GLCapabilityProbeTest, LookupsIgnoreCaseAndRetryWithThePrefix) {
	// The second and fourth names repeat the first when case is ignored, so two tokens remain, and
	// the first spelling is the one kept.
	Probe("2.0", "GL_ARB_sync GL_arb_SYNC GL_EXT_foo GL_ARB_sync");
	EXPECT_TRUE(GLCapabilityProbe_HasExtension("ARB_sync"));
	EXPECT_TRUE(GLCapabilityProbe_HasExtension("gl_arb_sync"));
	EXPECT_TRUE(GLCapabilityProbe_HasExtension("GL_ARB_SYNC"));
	// A lookup needs the whole name; the beginning of a listed one is not a match.
	EXPECT_FALSE(GLCapabilityProbe_HasExtension("ARB_syn"));
	EXPECT_FALSE(GLCapabilityProbe_HasExtension(""));
	EXPECT_FALSE(GLCapabilityProbe_HasExtension(nullptr));
	// The prefix test is case-sensitive: "gl_EXT_foo" fails as it is and then as "GL_gl_EXT_foo".
	EXPECT_TRUE(GLCapabilityProbe_HasExtension("gl_EXT_foo"));
	EXPECT_EQ(rg_extensionTokens.Num(), 2);
	EXPECT_STREQ(GLCapabilityProbe_ExtensionString(), "GL_ARB_sync GL_EXT_foo");

	// A name already listed, an empty one and a null one must each leave both the tokens and the
	// joined string unchanged.
	GLCapabilityProbe_AddExtension("GL_ARB_sync");
	GLCapabilityProbe_AddExtension("");
	GLCapabilityProbe_AddExtension(nullptr);
	EXPECT_EQ(rg_extensionTokens.Num(), 2);
	EXPECT_STREQ(GLCapabilityProbe_ExtensionString(), "GL_ARB_sync GL_EXT_foo");
}

TEST_F(GLCapabilityProbeTest, PrefixRetryOnlyForNamesWithoutTheUpperCasePrefix) {
	Probe("2.0", "GL_GL_x GL_y");
	// The name already starts with "GL_", so it is not retried as "GL_GL_x", which the list does
	// hold. "y" has no prefix and is found as "GL_y".
	EXPECT_FALSE(GLCapabilityProbe_HasExtension("GL_x"));
	EXPECT_TRUE(GLCapabilityProbe_HasExtension("y"));
	// The prefix is only ever added: a doubled one is not stripped to reach "GL_y".
	EXPECT_FALSE(GLCapabilityProbe_HasExtension("GL_GL_y"));
	// A lower-case prefix is no prefix: "gl_x" is retried as "GL_gl_x", which the list holds.
	EXPECT_TRUE(GLCapabilityProbe_HasExtension("gl_x"));
}

TEST_F(GLCapabilityProbeTest, NoVersionStringLeavesZeroVersionAndTheLegacyList) {
	// These answers describe a 4.6 core context, but without a version string the version stays
	// 0.0, and neither the profile nor the indexed names are taken from them.
	gl.integers = {{GLCAPS_MAJOR_VERSION, 4}, {GLCAPS_MINOR_VERSION, 6}, {GLCAPS_CONTEXT_PROFILE_MASK, 1}};
	gl.SetIndexed({"GL_ARB_indexed_only"});
	const renderBackendCaps_s c = Probe(nullptr, "GL_ARB_vertex_buffer_object GL_ARB_draw_buffers");
	EXPECT_TRUE(c.valid);
	EXPECT_EQ(c.majorVersion, 0);
	EXPECT_EQ(c.version, 0.0f);
	EXPECT_EQ(c.profile, RENDERER_CONTEXT_PROFILE_UNKNOWN);
	EXPECT_TRUE(c.vbo);
	EXPECT_FALSE(c.fbo || c.glsl || c.ubo);
	EXPECT_FALSE(GLCapabilityProbe_HasExtension("GL_ARB_indexed_only"));
	// No limit was answered, so the record carries fallback values instead of zero: 256 for the
	// texture size and 1 for the units.
	EXPECT_EQ(c.maxTextureSize, 256);
	EXPECT_EQ(c.maxTextureUnits, 1);
	EXPECT_EQ(c.maxDrawBuffers, 0); // asked through the extension, with no answer
	EXPECT_EQ(c.maxColorAttachments, 1);
	EXPECT_STREQ(GLCapabilityProbe_ExtensionString(), "GL_ARB_vertex_buffer_object GL_ARB_draw_buffers");

	// With nothing installed at all a probe still gives a record.
	renderBackendCaps_s bare;
	// Probe's queries are no longer installed, so 4.6 comes from the text alone. The empty string
	// afterwards shows that each build replaces the previous extension list.
	GLCapabilityProbe_Build(bare, "4.6", nullptr);
	EXPECT_EQ(bare.majorVersion, 4);
	EXPECT_EQ(bare.minorVersion, 6);
	EXPECT_STREQ(GLCapabilityProbe_ExtensionString(), "");
}

TEST_F(GLCapabilityProbeTest, CoreContextTakesTheIndexedListAndTheCoreOverrides) {
	// Context flags 3 combine forward-compatible (1) and debug (2). The negative image unit count
	// stands for a nonsense answer, and both unit limits below must end at 1.
	gl.integers = {{GLCAPS_MAJOR_VERSION, 4}, {GLCAPS_MINOR_VERSION, 5}, {GLCAPS_CONTEXT_PROFILE_MASK, 1},
	               {GLCAPS_CONTEXT_FLAGS, 3}, {GLCAPS_MAX_TEXTURE_IMAGE_UNITS, -5}};
	const std::vector<std::string> names = LlvmpipeCompatibilityList();
	// Pins the size of the fixture, so the token count below shows that every name was taken and
	// none was dropped as a duplicate.
	ASSERT_EQ(names.size(), 302u);
	gl.SetIndexed(names);
	// On a core profile the driver returns no legacy string; one given anyway is not read.
	const renderBackendCaps_s c = Probe("4.5 (Core Profile) Mesa 22.3.6", "GL_legacy_only");
	EXPECT_EQ(c.profile, RENDERER_CONTEXT_PROFILE_CORE);
	EXPECT_TRUE(c.forwardCompatible && c.debugContext);
	// A core profile has none of the old pipeline, so these stay off even though the list was
	// recorded for a compatibility context.
	EXPECT_FALSE(c.fixedFunction || c.arbVertexProgram || c.glslObjects);
	EXPECT_TRUE(c.glsl && c.vbo && c.pbo && c.fbo && c.vao && c.ubo && c.instancing && c.sync);
	// SPIR-V became core in 4.6, so at 4.5 the extension has to provide it.
	EXPECT_TRUE(c.glSpirv); // listed
	EXPECT_EQ(rg_extensionTokens.Num(), 302);
	EXPECT_FALSE(GLCapabilityProbe_HasExtension("GL_legacy_only"));
	EXPECT_EQ(c.maxTextureUnits, 1);
	EXPECT_EQ(c.maxTextureImageUnits, 1);
}

TEST_F(GLCapabilityProbeTest, ACountThatLiesEndsAtTheFirstMissingName) {
	gl.integers = {{GLCAPS_MAJOR_VERSION, 4}, {GLCAPS_MINOR_VERSION, 5}};
	gl.SetIndexed({"GL_a", "GL_b"});
	// The count claims 2147483647 names while two exist. The walk must stop at the first index
	// without a name instead of running through the rest.
	gl.integers[GLCAPS_NUM_EXTENSIONS] = 0x7fffffff;
	Probe("4.5", nullptr);
	EXPECT_STREQ(GLCapabilityProbe_ExtensionString(), "GL_a GL_b");

	// A negative count yields no indexed names, and the probe then falls back on the legacy
	// string.
	gl.integers[GLCAPS_NUM_EXTENSIONS] = -4;
	Probe("4.5", "GL_legacy");
	EXPECT_STREQ(GLCapabilityProbe_ExtensionString(), "GL_legacy");
}

TEST_F(GLCapabilityProbeTest, SummaryNamesTheProfileAndFitsItsBuffer) {
	gl.integers = {{GLCAPS_MAJOR_VERSION, 4}, {GLCAPS_MINOR_VERSION, 6}, {GLCAPS_CONTEXT_PROFILE_MASK, 1}};
	const renderBackendCaps_s c = Probe("4.6", nullptr);
	char line[512];
	RendererCaps_FormatSummary(c, line, sizeof(line));
	// MRT is 0 although FBO is 1, because neither the draw buffer nor the attachment limit was
	// answered.
	EXPECT_STREQ(line, "GL 4.6 core, VBO:1 PBO:1 UBO:1 VAO:1 MRT:0 FBO:1 instancing:1 map_range:1 sync:1 compute:1 "
	                   "SSBO:1 indirect:1 MDI:1 buffer_storage:1 DSA:1 multi_bind:1 texture_view:1 gl_spirv:1 "
	                   "bindless:0");
	// "GL 4.6 core" is 11 characters, so 12 bytes hold it and its terminator exactly. The 'x' fill
	// would show up in the comparison if the terminator were missing.
	char small[12];
	std::memset(small, 'x', sizeof(small));
	RendererCaps_FormatSummary(c, small, sizeof(small));
	EXPECT_STREQ(small, "GL 4.6 core");
	char untouched[4] = "abc";
	// A size of zero or a null buffer must make the call write nothing, not even a terminator.
	RendererCaps_FormatSummary(c, untouched, 0);
	RendererCaps_FormatSummary(c, nullptr, 10);
	EXPECT_STREQ(untouched, "abc");
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
