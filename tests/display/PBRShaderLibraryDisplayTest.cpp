// The native PBR shading texts on the real context (Mesa's llvmpipe): the scalar library evaluated
// at 1,024 inputs a function into a float target against the float64 transcription in
// tests/fixtures/pbr/pbr_scalar.py, and the demo receivers, the emission program and the
// prologues compiled and linked with the libraries.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/draw/PBRReceiverServices.h"
#include "renderer/draw/pbr/PBRShaderLibrary.h"
#include "renderer/grid/lightgrid/LightGrid.h"
#include "renderer/modern/LightGridBaked.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Runs GLSL library texts in a child process and compares what they draw with reference values. A
// parent test puts a scenario string into this environment variable and starts
// PBRShaderLibraryDisplayChild.Run, which brings up the device and picks one scenario function by
// the string's prefix. Most scenarios link a small program, draw into a FloatTarget and dump its
// raw floats to the path after the prefix, and CheckWithOracle then hands that file to a Python
// script. The probe and link scenarios compare their pixels in the child instead. Each scenario
// needs the current GL context and frees its own GL objects when it runs to its end.
const char pbrLibraryScenario[] = "VELMOR_PBR_LIBRARY_SCENARIO";

// Result of Link. A program of 0 means that compiling or linking failed and log says why;
// otherwise the caller owns the program and must delete it.
struct LinkResult {
	GLuint program = 0;
	std::string log;
};

// Compiles the parts as one source text. With no length array GL takes each part as a
// null-terminated string, so the part with "#version" has to come first. Returns 0 on failure
// after appending to log, which keeps the messages of an earlier stage. Log text past the
// 8192-byte buffer is cut off.
GLuint Compile(GLenum kind, const std::vector<const char *> &parts, std::string &log) {
	GLuint shader = glCreateShader(kind);
	glShaderSource(shader, static_cast<GLsizei>(parts.size()), parts.data(), nullptr);
	glCompileShader(shader);
	GLint ok = 0;
	glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
	if (!ok) {
		char text[8192] = {};
		glGetShaderInfoLog(shader, sizeof(text), nullptr, text);
		log += std::string(kind == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + text;
		glDeleteShader(shader);
		return 0;
	}
	return shader;
}

// Compiles both stages even when the first one fails, so a single log reports the errors of both.
// The program is made only when both shaders exist.
LinkResult Link(const std::vector<const char *> &vertex, const std::vector<const char *> &fragment) {
	LinkResult r;
	const GLuint vs = Compile(GL_VERTEX_SHADER, vertex, r.log);
	const GLuint fs = Compile(GL_FRAGMENT_SHADER, fragment, r.log);
	if (vs != 0 && fs != 0) {
		r.program = glCreateProgram();
		glAttachShader(r.program, vs);
		glAttachShader(r.program, fs);
		glLinkProgram(r.program);
		GLint ok = 0;
		glGetProgramiv(r.program, GL_LINK_STATUS, &ok);
		if (!ok) {
			char text[8192] = {};
			glGetProgramInfoLog(r.program, sizeof(text), nullptr, text);
			r.log += std::string("link: ") + text;
			// Deleting the failed program and returning 0 leaves callers one value to test and
			// nothing to free.
			glDeleteProgram(r.program);
			r.program = 0;
		}
	}
	// A shader that is still attached is only marked for deletion here and goes away with the
	// program, so callers have just the program to delete.
	if (vs != 0) {
		glDeleteShader(vs);
	}
	if (fs != 0) {
		glDeleteShader(fs);
	}
	return r;
}

// A fullscreen quad in clip space.
void DrawQuad() {
	// The vertices reach the shaders as gl_Vertex with z 0 and w 1, already in clip space. The
	// quad fills whatever viewport is set, which lets a scenario shade one pixel or one row by
	// shrinking the viewport before the draw.
	glBegin(GL_TRIANGLE_STRIP);
	glVertex2f(-1.0f, -1.0f);
	glVertex2f(1.0f, -1.0f);
	glVertex2f(-1.0f, 1.0f);
	glVertex2f(1.0f, 1.0f);
	glEnd();
}

// An RGBA32F colour target, bound, with blending, depth and colour clamping off.
struct FloatTarget {
	GLuint texture = 0, fbo = 0;
	int width = 0, height = 0;

	// Creates the target and leaves it bound for drawing and reading. Its texture also stays bound
	// to GL_TEXTURE_2D on the active unit, so a scenario that samples its own texture from that
	// unit has to bind it again after this call. The contents are not cleared; the draws must
	// cover each pixel that is read back.
	bool Begin(int w, int h) {
		width = w;
		height = h;
		glGenTextures(1, &texture);
		glBindTexture(GL_TEXTURE_2D, texture);
		// 32-bit float channels keep results that an 8-bit target would lose, such as negative
		// values, the cell codes of the atlas or an emission of 65504.
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
		glGenFramebuffers(1, &fbo);
		glBindFramebuffer(GL_FRAMEBUFFER, fbo);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
		glViewport(0, 0, w, h);
		glDisable(GL_BLEND);
		glDisable(GL_DEPTH_TEST);
		glDisable(GL_SCISSOR_TEST);
		glDisable(GL_CULL_FACE);
		// Both clamps are turned off, for the values read back and for the fragment outputs,
		// because several rows expect results outside 0 to 1.
		glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
		glClampColor(GL_CLAMP_FRAGMENT_COLOR, GL_FALSE);
		return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
	}
	// Returns width x height x 4 floats in RGBA order, bottom row first. Row y of the shader,
	// taken from gl_FragCoord.y, is therefore row y of the result.
	std::vector<float> Read() const {
		std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
		glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
		return pixels;
	}
	// Writes what the target holds to path; false on a GL error.
	bool Dump(const std::string &path) const {
		const std::vector<float> pixels = Read();
		// The file is the bare floats in the machine's byte order with no header, so its reader
		// has to know the dimensions. A 1024 x 6 target gives 98,304 bytes.
		WriteFile(path, std::string(reinterpret_cast<const char *>(pixels.data()), pixels.size() * sizeof(float)));
		// GL keeps an error until it is asked for, so this also reports one raised by earlier
		// setup or draw calls, not just by the readback.
		return glGetError() == GL_NO_ERROR;
	}
	// Unbinds the framebuffer before deleting it and clears the names. The width and height keep
	// their old values until the next Begin.
	void End() {
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glDeleteFramebuffers(1, &fbo);
		glDeleteTextures(1, &texture);
		fbo = texture = 0;
	}
};

// The scalar test's main: row y evaluates one group of functions at input x, as pbr_scalar.py's
// ROWS do.
const char *const scalarMain = R"glsl(
void main() {
	float i = floor(gl_FragCoord.x);
	float row = floor(gl_FragCoord.y);
	float t = (i + 0.5) / 1024.0;
	float a = mod(i, 32.0) / 31.0;
	float b = floor(i / 32.0) / 31.0;
	vec4 o = vec4(0.0);
	if (row < 0.5) {
		o = vec4(PBRDistributionGGX(a, b), PBRDistributionGGX(a, 0.5), PBRVisibilitySmithGGX(a, b, 0.5),
		         PBRVisibilitySmithGGX(a, b, 0.05));
	} else if (row < 1.5) {
		o = vec4(PBRSpecularAlbedo(a, b), PBRSpecularBias(a, b), PBRUniformEnvironmentSpecular(0.04, a, b),
		         PBRUniformEnvironmentSpecular(1.0, a, b));
	} else if (row < 2.5) {
		o = vec4(PBRSpecularOcclusion(a, b, 0.3), PBRMultiBounceAO(a, b), PBRHorizonOcclusion(t * 2.0 - 1.0),
		         PBREnergyCompensation(a, b));
	} else if (row < 3.5) {
		o = vec4(PBRSRGBToLinear(t * 1.2 - 0.1), PBRLinearToSRGB(t * 1.2 - 0.1), PBRSRGBToLinearExtended(t * 4.0 - 1.0),
		         PBRLinearToSRGBExtended(t * 4.0 - 1.0));
	} else if (row < 4.5) {
		vec3 p = vec3(a * 2.4 - 1.2, b * 1.6 - 0.8, t - 0.5);
		vec3 r = vec3(a - 0.5, 0.5 - b, mod(i, 3.0) > 0.5 ? t - 0.5 : 0.0);
		vec3 e = vec3(1.0, 0.75 + 0.25 * t, 0.6);
		o = vec4(PBRBoxExitAxis(p.x, r.x, e.x), PBRBoxParallaxDistance(p, r, e), PBRBoxInfluence(p, e, 0.25),
		         PBRBoxInfluence(p, e, 0.0));
	} else {
		o = vec4(PBRFilteredRoughness(a, b * 0.2), PBRFresnelWeight(t), PBRClassicLightIrradiance(t * 2.0),
		         PBRRoughness(t * 1.2 - 0.1));
	}
	gl_FragColor = o;
}
)glsl";

// Has to equal the number of branches in scalarMain: rows 0 to 4 have their own test and the final
// else takes row 5. Within a row, a and b walk a 32 x 32 grid that reaches both 0 and 1; column
// 33, for example, gives a = b = 1/31.
const int scalarRows = 6;

// The parallax trace over analytic height fields (parallax_ref.py's COEFFICIENTS, row 4 flat, row 5
// at the fade end), written as offset, height and fade weight.
const char *const parallaxPrefix = R"glsl(#version 130
#define VELMOR_TEXTURE_GRAD textureGrad
int pbrTestRow;
const float TAU = 6.2831853;
void Coefficients(int row, out vec4 a, out vec4 b) {
	if (row == 0 || row == 5) { a = vec4(0.3, 3.0, 1.0, 0.15); b = vec4(2.0, 1.0, 0.05, 4.0); }
	else if (row == 1) { a = vec4(0.45, 1.0, 5.0, 0.05); b = vec4(7.0, 3.0, 0.0, 1.0); }
	else if (row == 2) { a = vec4(0.2, 8.0, 3.0, 0.25); b = vec4(1.0, 6.0, 0.04, 11.0); }
	else if (row == 3) { a = vec4(0.35, 2.0, 2.0, 0.1); b = vec4(9.0, 1.0, 0.05, 3.0); }
	else { a = vec4(0.0); b = vec4(0.0); }
}
float VelmorParallaxHeight(vec2 uv, vec2 dx, vec2 dy) {
	if (pbrTestRow == 4) {
		return 0.0;
	}
	vec4 a, b;
	Coefficients(pbrTestRow, a, b);
	return clamp(0.5 + a.x * sin(TAU * (uv.x * a.y + uv.y * a.z)) + a.w * cos(TAU * (uv.x * b.x - uv.y * b.y)) +
	             b.z * sin(TAU * (uv.x + uv.y) * b.w), 0.0, 1.0);
}
)glsl";

// pbrTestRow is set before the trace because VelmorParallaxHeight reads it to choose its height
// field. The mod terms spread the inputs in a repeatable way: c runs from 0.05 to 1, d from 100 to
// 1500 and the reference from 0 to 1 in quarters. Column 1 gives c = 0.05 + 0.95 x 61/96, about
// 0.654. Row 5 fixes d at 1536, the second number of the fade vector.
const char *const parallaxMain = R"glsl(
void main() {
	float i = floor(gl_FragCoord.x);
	pbrTestRow = int(floor(gl_FragCoord.y));
	vec2 uv = vec2((mod(i, 32.0) + 0.37) / 32.0, (floor(i / 32.0) + 0.71) / 32.0);
	float c = 0.05 + 0.95 * mod(i * 61.0, 97.0) / 96.0;
	float s = sqrt(1.0 - c * c);
	float phi = TAU * mod(i * 29.0, 64.0) / 64.0;
	vec3 view = vec3(cos(phi) * s, sin(phi) * s, c);
	float d = pbrTestRow == 5 ? 1536.0 : 100.0 + mod(i * 37.0, 101.0) / 100.0 * 1400.0;
	float reference = mod(i, 5.0) / 4.0;
	vec4 p = vec4(0.06, -0.06 * reference, 8.0 + mod(i, 57.0), 0.0);
	gl_FragColor = VelmorParallaxTrace(uv, view, d, p, vec4(1152.0, 1536.0, 0.0, 0.0), vec2(0.0), vec2(0.0));
}
)glsl";

// One row for each of the four wavy height fields, then the flat row 4, and row 5, which uses the
// field of row 0 again at the fixed distance. It has to agree with the row tests in parallaxPrefix
// and parallaxMain.
const int parallaxRows = 6;

// Draws the fragment text over a 1024 x rows float target and writes what it read back.
void FloatTableScenario(const std::vector<const char *> &fragment, int rows, const std::string &dumpPath) {
	// This local hides the file's scalarRows, so the target takes the row count the caller passed.
	const int scalarRows = rows;
	const LinkResult linked = Link({"#version 130\nvoid main() { gl_Position = gl_Vertex; }\n"}, fragment);
	// An ASSERT in a scenario returns from that function only. The child test goes on to its
	// shutdown code and is still reported as failed.
	ASSERT_NE(linked.program, 0u) << linked.log;

	FloatTarget target;
	ASSERT_TRUE(target.Begin(1024, scalarRows));
	glUseProgram(linked.program);
	DrawQuad();
	glUseProgram(0);
	// The readback has to come before End, which deletes the texture that holds the results.
	EXPECT_TRUE(target.Dump(dumpPath));
	target.End();
	glDeleteProgram(linked.program);
}

// A receiver of constant vectors and a flat frame, unshadowed, drawing VelmorPBRDirect.
const char *const directVertex = R"glsl(#version 120
uniform vec3 uView;
uniform vec3 uLight;
varying vec2 vBumpTexCoord;
varying vec2 vDiffuseTexCoord;
varying vec2 vSpecularTexCoord;
varying vec3 vViewVector;
varying vec3 vLightVector;
varying vec4 vLightFalloffTexCoord;
varying vec4 vLightProjectionTexCoord;
varying vec3 vVertexColor;
varying vec3 vPBRTangent0;
varying vec3 vPBRTangent1;
varying vec3 vPBRNormal;
void main() {
	gl_Position = gl_Vertex;
	vBumpTexCoord = vDiffuseTexCoord = vSpecularTexCoord = vec2(0.25);
	vViewVector = uView;
	vLightVector = uLight;
	vLightFalloffTexCoord = vLightProjectionTexCoord = vec4(0.5, 0.5, 0.0, 1.0);
	vVertexColor = vec3(1.0);
	vPBRTangent0 = vec3(1.0, 0.0, 0.0);
	vPBRTangent1 = vec3(0.0, 1.0, 0.0);
	vPBRNormal = vec3(0.0, 0.0, 1.0);
}
)glsl";

// The varyings repeat those of directVertex by name and type, as linking requires. The two
// prototypes are needed because the library that defines the functions is placed after the main
// function.
const char *const directDeclarations = R"glsl(
uniform sampler2D uBumpMap;
uniform sampler2D uDiffuseMap;
uniform sampler2D uSpecularMap;
uniform sampler2D uLightFalloffMap;
uniform sampler2D uLightProjectionMap;
uniform vec4 uDiffuseColor;
varying vec2 vBumpTexCoord;
varying vec2 vDiffuseTexCoord;
varying vec2 vSpecularTexCoord;
varying vec3 vViewVector;
varying vec3 vLightVector;
varying vec4 vLightFalloffTexCoord;
varying vec4 vLightProjectionTexCoord;
varying vec3 vVertexColor;
vec3 VelmorPBRDirect(vec3 shadow);
float VelmorPBRAlpha();
)glsl";

// The factor vec3(1.0) takes no light away. The alpha result shares the pixel, so one draw covers
// both functions.
const char *const directMain = R"glsl(
void main() {
	gl_FragColor = vec4(VelmorPBRDirect(vec3(1.0)), VelmorPBRAlpha());
}
)glsl";

// pbr_scalar.py's DIRECT_CASES: metallic, roughness, normal encoding, ambient mode.
const float directCases[4][4] = {{0, 1, 0, 0}, {1, 0.3f, 2, 0}, {0, 1, 0, 1}, {1, 0.3f, 2, 1}};

// Fills a 2 x 2 texture with one colour by repeating the four bytes: byte 5 is texel[1]. It stays
// bound on the active unit and the caller deletes it. With a single level, the default minifying
// filter would leave the texture incomplete, so a filter without mipmaps is set.
GLuint SolidTexture(const unsigned char texel[4]) {
	unsigned char pixels[16];
	for (int i = 0; i < 16; i++) {
		pixels[i] = texel[i % 4];
	}
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	return texture;
}

void DirectLightScenario(const std::string &dumpPath) {
	// The red and green bytes differ, so mixing up the two channels would change the normal that
	// is read.
	const unsigned char normal[4] = {140, 120, 255, 255}, white[4] = {255, 255, 255, 255};
	GLuint textures[5] = {SolidTexture(normal), SolidTexture(white), SolidTexture(white), SolidTexture(white),
	                      SolidTexture(white)};
	const char *const samplers[5] = {"uBumpMap", "uDiffuseMap", "uSpecularMap", "uLightFalloffMap", "uLightProjectionMap"};
	// The second program uses the parallax prologue and is built only where the extension exists.
	// The target and the dump are thus 8 pixels wide with it and 4 without.
	const int programs = glewIsSupported("GL_ARB_shader_texture_lod") ? 2 : 1;
	FloatTarget target;
	ASSERT_TRUE(target.Begin(4 * programs, 1));
	for (int p = 0; p < programs; p++) {
		// The parts have to stand in this order: the version line, the prologue's defines, the
		// declarations, the main function that uses them, then the library with the function
		// bodies.
		const LinkResult linked = Link({directVertex}, {"#version 120\n", glPBRReceiverPrologue[p][1], directDeclarations,
		                                                directMain, RB_GLPBR_FragmentLibrary()});
		ASSERT_NE(linked.program, 0u) << linked.log;
		glUseProgram(linked.program);
		for (int u = 0; u < 5; u++) {
			glActiveTexture(GL_TEXTURE0 + u);
			// Binding happens after target.Begin, which left the target's own texture on unit 0.
			// Sampling that while drawing into it would give undefined results.
			glBindTexture(GL_TEXTURE_2D, textures[u]);
			glUniform1i(glGetUniformLocation(linked.program, samplers[u]), u);
		}
		glActiveTexture(GL_TEXTURE0);
		glUniform3f(glGetUniformLocation(linked.program, "uView"), -0.2f, 0.1f, 1.0f);
		glUniform3f(glGetUniformLocation(linked.program, "uLight"), 0.3f, 0.2f, 1.0f);
		glUniform4f(glGetUniformLocation(linked.program, "uDiffuseColor"), 0.8f, 0.6f, 0.4f, 1.0f);
		for (int k = 0; k < 4; k++) {
			const float *c = directCases[k];
			glUniform4f(glGetUniformLocation(linked.program, "uPBRMaterial"), c[0], c[1], 1.0f, 1.0f);
			// The case's normal encoding goes into x and its ambient mode into w. Cases 0 and 2
			// share everything but the ambient mode, as do cases 1 and 3.
			glUniform4f(glGetUniformLocation(linked.program, "uPBRMode"), c[2], 1.0f, 0.0f, c[3]);
			// A viewport of one pixel picks the output place for program p and case k. Case 2 of
			// the second program lands at x = 6.
			glViewport(4 * p + k, 0, 1, 1);
			DrawQuad();
		}
		glUseProgram(0);
		glDeleteProgram(linked.program);
	}
	EXPECT_TRUE(target.Dump(dumpPath));
	target.End();
	glDeleteTextures(5, textures);
}

// The material functions over 1 x 8 float textures: pbr_scalar.py's MATERIAL_TEXELS and
// MATERIAL_ROWS.
const char *const materialMain = R"glsl(
uniform float uRowKind;
vec3 PBRMappedNormal(vec2 uv);
vec3 PBRMaterialData(vec2 uv);
void main() {
	vec2 uv = vec2((floor(gl_FragCoord.x) + 0.5) / 8.0, 0.5);
	if (uRowKind < 0.5) {
		gl_FragColor = vec4(PBRMappedNormal(uv), 0.0);
	} else {
		gl_FragColor = vec4(PBRMaterialData(uv), VelmorPBRAlpha());
	}
}
)glsl";

// Draws six rows of eight pixels. The texture coordinate in materialMain is the centre of texel x,
// so with nearest filtering column x reads exactly texels[x], and the row chooses the function and
// its settings.
void MaterialFunctionsScenario(const std::string &dumpPath) {
	const float texels[8][4] = {{0.2f, 0.9f, 0.7f, 0.6f},   {0.5f, 0.5f, 0.5f, 0.5f}, {0.9f, 0.3f, 0.6f, 0.1f},
	                            {0.5f, 0.5f, 1.0f, 0.5f},   {0.0f, 1.0f, 0.5f, 1.0f}, {0.75f, 0.25f, 0.9f, 0.35f},
	                            {0.5f, 0.5f, 0.5f, 1.0f},   {1.0f, 0.0f, 0.0f, 0.0f}};
	// kind (0 normal, 1 data), encoding or ORM layout, transparency.
	const float rows[6][3] = {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 0.5f}};
	GLuint map = 0;
	glGenTextures(1, &map);
	glBindTexture(GL_TEXTURE_2D, map);
	// A float texture passes the inputs on without rounding: 0.2 stays 0.2f, while 0.3 in 8 bits
	// would become 77/255 or 76/255.
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 8, 1, 0, GL_RGBA, GL_FLOAT, texels);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	FloatTarget target;
	ASSERT_TRUE(target.Begin(8, 6));
	const LinkResult linked = Link({directVertex}, {"#version 120\n", glPBRReceiverPrologue[0][1], directDeclarations,
	                                                materialMain, RB_GLPBR_FragmentLibrary()});
	ASSERT_NE(linked.program, 0u) << linked.log;
	glUseProgram(linked.program);
	// Needed again because target.Begin bound its colour texture to this unit.
	glBindTexture(GL_TEXTURE_2D, map);
	for (const char *sampler : {"uBumpMap", "uDiffuseMap", "uSpecularMap"}) {
		// The three samplers share unit 0, so whichever map a function reads, it gets the same
		// eight texels.
		glUniform1i(glGetUniformLocation(linked.program, sampler), 0);
	}
	for (int r = 0; r < 6; r++) {
		// The second number of a row has two meanings. A normal row sends it to uPBRMode.x and a
		// data row to uPBRLayout.x, with the other one set to 0. Row 4, {1, 1, 0}, therefore draws
		// with mode 0 and layout 1.
		const bool data = rows[r][0] > 0.5f;
		glUniform1f(glGetUniformLocation(linked.program, "uRowKind"), rows[r][0]);
		// Four different factors, none of them 0 or 1, so a factor that is dropped or swapped
		// changes the result.
		glUniform4f(glGetUniformLocation(linked.program, "uPBRMaterial"), 0.3f, 0.6f, 0.7f, 0.8f);
		glUniform4f(glGetUniformLocation(linked.program, "uPBRMode"), data ? 0.0f : rows[r][1], 0.0f, 0.0f, 0.0f);
		glUniform4f(glGetUniformLocation(linked.program, "uPBRLayout"), data ? rows[r][1] : 0.0f, 0.0f, 0.0f, 0.0f);
		glUniform4f(glGetUniformLocation(linked.program, "uPBRTransparent"), rows[r][2], 0.0f, 0.0f, 0.0f);
		glViewport(0, r, 8, 1);
		DrawQuad();
	}
	glUseProgram(0);
	glDeleteProgram(linked.program);
	EXPECT_TRUE(target.Dump(dumpPath));
	target.End();
	glDeleteTextures(1, &map);
}

// The atlas lookup over an atlas whose every texel names its cell and level (cell x 8 + level)
// and its place in the cell:
// pbr_scalar.py's ATLAS directions, slot i % 9, one row per level.
const char *const atlasMain = R"glsl(
void main() {
	int i = int(gl_FragCoord.x);
	int level = int(gl_FragCoord.y);
	float z = 1.0 - (float(i) + 0.5) / 300.0;
	float r = sqrt(max(1.0 - z * z, 0.0));
	float phi = float(i) * 2.399963229728653;
	vec3 d = vec3(cos(phi) * r, sin(phi) * r, z);
	int k = i % 3;
	d = k == 0 ? d : k == 1 ? d.yzx : d.zxy;
	gl_FragColor = vec4(PBREnvironmentLevel(i % 9, d, level), 0.0);
}
)glsl";

// Builds a seven-level atlas of 8 x 8 cells in which each texel describes its own position, then
// draws 600 directions across and one level per row. The pixel read back tells which texel the
// lookup reached.
void AtlasScenario(const std::string &dumpPath) {
	GLuint atlas = 0;
	glGenTextures(1, &atlas);
	glBindTexture(GL_TEXTURE_2D, atlas);
	for (int level = 0; level < 7; level++) {
		// Size and cell halve together, so each level keeps eight cells a side: 2048 and 256 at
		// level 0, 32 and 4 at level 6.
		const int size = 2048 >> level, cell = 256 >> level;
		std::vector<float> texels(static_cast<size_t>(size) * size * 4);
		for (int y = 0; y < size; y++) {
			for (int x = 0; x < size; x++) {
				float *t = &texels[(static_cast<size_t>(y) * size + x) * 4];
				// The lookup returns rgb: cell and level share red.
				t[0] = float(((y / cell) * 8 + x / cell) * 8 + level);
				// Green and blue hold the texel's place inside its cell. At level 2, where a cell
				// is 64 wide, texel (130, 70) is in cell 1 x 8 + 2 = 10 and stores red 10 x 8 + 2
				// = 82, green 2 and blue 6. The level stays below 8, so red splits back into cell
				// and level; its largest value, 510, is exact in a float.
				t[1] = float(x % cell);
				t[2] = float(y % cell);
				t[3] = 1.0f;
			}
		}
		glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA32F, size, size, 0, GL_RGBA, GL_FLOAT, texels.data());
	}
	// A full chain for 2048 would have twelve levels. Ending it at level 6 makes the seven
	// uploaded ones complete; otherwise a mipmap filter would treat the texture as incomplete.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 6);
	// Nearest filtering in place and level returns a stored texel unchanged. A blend of two codes
	// would name a cell that neither texel lies in.
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	FloatTarget target;
	ASSERT_TRUE(target.Begin(600, 7));
	const LinkResult linked = Link({"#version 130\nvoid main() { gl_Position = gl_Vertex; }\n"},
	                               {"#version 130\nuniform sampler2D uEnvironmentAtlas;\n",
	                                VELMOR_PBR_ENVIRONMENT_LOOKUP_GLSL, atlasMain});
	ASSERT_NE(linked.program, 0u) << linked.log;
	glUseProgram(linked.program);
	// target.Begin replaced the atlas on this unit with its own texture, so the atlas is bound
	// again before the draw.
	glBindTexture(GL_TEXTURE_2D, atlas);
	glUniform1i(glGetUniformLocation(linked.program, "uEnvironmentAtlas"), 0);
	glViewport(0, 0, 600, 7);
	DrawQuad();
	glUseProgram(0);
	glDeleteProgram(linked.program);
	EXPECT_TRUE(target.Dump(dumpPath));
	target.End();
	glDeleteTextures(1, &atlas);
}

// The baked grid's irradiance over baked_ref.py's synthetic grid: 3 x 2 x 2 probes, 8-texel tiles
// with a 2-texel border, every tile one value per probe.
const char *const bakedPrefix = R"glsl(#version 130
vec4 VelmorBakedBasis(int i) {
	return i == 0 ? vec4(1.0, 0.0, 0.0, 0.0) : i == 1 ? vec4(0.0, 1.0, 0.0, 0.0) : vec4(0.0, 0.0, 1.0, 0.0);
}
)glsl";

// Positions run from -2 to 22 in x and from -2 to 12 in y and z. With probes 10 units apart from
// the origin, that also tests points up to 2 units outside the grid. The normal is not normalised
// here, but its z can never be 0 (it would need a remainder of 9.9), so its length is never 0.
// Even columns pass true as the last argument.
const char *const bakedMain = R"glsl(
void main() {
	float i = floor(gl_FragCoord.x);
	vec3 p = vec3(mod(i * 37.0, 101.0) / 100.0 * 24.0 - 2.0, mod(i * 53.0, 97.0) / 96.0 * 14.0 - 2.0,
	              mod(i * 71.0, 89.0) / 88.0 * 14.0 - 2.0);
	vec3 n = vec3(mod(i * 13.0, 17.0) / 16.0 * 2.0 - 1.0, mod(i * 29.0, 19.0) / 18.0 * 2.0 - 1.0,
	              mod(i * 7.0, 23.0) / 22.0 * 2.0 - 0.9);
	gl_FragColor = ModernBakedIrradiance(p, n, mod(i, 2.0) < 0.5);
}
)glsl";

void BakedScenario(const std::string &dumpPath) {
	const int counts[3] = {3, 2, 2}, tile = 8;
	// The z slices stand side by side along the width: 3 x 2 x 8 = 48 texels wide and 2 x 8 = 16
	// high. The relocation map follows the same layout with one texel per probe, 6 x 2.
	const int width = counts[0] * counts[2] * tile, height = counts[1] * tile;
	std::vector<float> irradiance(static_cast<size_t>(width) * height * 4), visibility(irradiance.size());
	std::vector<unsigned char> relocation(static_cast<size_t>(counts[0] * counts[2]) * counts[1] * 4, 255);
	for (int z = 0; z < counts[2]; z++) {
		for (int y = 0; y < counts[1]; y++) {
			for (int x = 0; x < counts[0]; x++) {
				// Probe number with x running fastest, then y, then z. Probe (1, 1, 1) is k = 1 +
				// 3 + 6 = 10, and its column is 1 + 1 x 3 = 4, so its tile starts at texel (32,
				// 8).
				const int k = x + y * counts[0] + z * counts[0] * counts[1];
				// Probes 3 and 8 are fully black, which puts probes without light among lit
				// neighbours.
				const bool black = k % 5 == 3;
				const float colour[3] = {black ? 0.0f : 0.2f + 0.05f * k, black ? 0.0f : 0.9f - 0.04f * k,
				                         black ? 0.0f : 0.3f + 0.1f * (k % 3)};
				const float r = 0.3f + 0.05f * (k % 4);
				// The second moment is the square of the first plus 0.02, a variance of 0.02 for
				// each probe. The third channel is 0 for probes 2 and 9 and 1 for the others.
				const float moments[3] = {r, r * r + 0.02f, k % 7 == 2 ? 0.0f : 1.0f};
				const int column = x + z * counts[0];
				for (int ty = 0; ty < tile; ty++) {
					for (int tx = 0; tx < tile; tx++) {
						const size_t at = (static_cast<size_t>(y * tile + ty) * width + column * tile + tx) * 4;
						for (int c = 0; c < 3; c++) {
							irradiance[at + c] = colour[c];
							visibility[at + c] = moments[c];
						}
						irradiance[at + 3] = visibility[at + 3] = 1.0f;
					}
				}
				unsigned char *texel = &relocation[(static_cast<size_t>(y) * counts[0] * counts[2] + column) * 4];
				// The three bytes stay near 128, within 20, 18 and 14 steps, and vary from probe
				// to probe. Probe 10 gets 114, 118 and 137. The fourth byte keeps the 255 of the
				// initial fill.
				texel[0] = static_cast<unsigned char>(128 + (k * 17) % 41 - 20);
				texel[1] = static_cast<unsigned char>(128 + (k * 23) % 37 - 18);
				texel[2] = static_cast<unsigned char>(128 + (k * 11) % 29 - 14);
			}
		}
	}
	GLuint maps[3] = {};
	glGenTextures(3, maps);
	for (int m = 0; m < 3; m++) {
		glActiveTexture(GL_TEXTURE0 + m);
		glBindTexture(GL_TEXTURE_2D, maps[m]);
		if (m < 2) {
			glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT,
			             (m == 0 ? irradiance : visibility).data());
		} else {
			glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, counts[0] * counts[2], counts[1], 0, GL_RGBA, GL_UNSIGNED_BYTE,
			             relocation.data());
		}
		// A tile holds one value throughout, so linear filtering inside it returns that value.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	}
	glActiveTexture(GL_TEXTURE0);
	FloatTarget target;
	ASSERT_TRUE(target.Begin(256, 2));
	const LinkResult linked = Link({"#version 130\nvoid main() { gl_Position = gl_Vertex; }\n"},
	                               {bakedPrefix, VELMOR_BAKED_IRRADIANCE_GLSL, bakedMain});
	ASSERT_NE(linked.program, 0u) << linked.log;
	glUseProgram(linked.program);
	const char *const samplers[3] = {"uBakedIrradiance", "uBakedVisibility", "uBakedRelocation"};
	for (int m = 0; m < 3; m++) {
		glActiveTexture(GL_TEXTURE0 + m);
		// The maps are bound a second time because target.Begin ran with unit 0 active and took
		// the place of the irradiance map.
		glBindTexture(GL_TEXTURE_2D, maps[m]);
		glUniform1i(glGetUniformLocation(linked.program, samplers[m]), m);
	}
	glActiveTexture(GL_TEXTURE0);
	// The rows as the renderer fills them from a grid (spacing per axis, the gamma after it); only the
	// atlas size (the grid holds no image here) and the bias the reference uses are set by hand.
	LightGrid source;
	source.lightGridOrigin = kaVec3(0.0f, 0.0f, 0.0f);
	source.lightGridSize = kaVec3(10.0f, 10.0f, 10.0f);
	for (int k = 0; k < 3; k++) {
		source.lightGridBounds[k] = counts[k];
	}
	source.probeSize = tile;
	source.probeBorder = 2;
	source.visibilityMaxDistance = 12.0f;
	source.relocationMaxDistance = 3.0f;
	// The current settings are saved so that the fixed test values last just for the
	// RB_LightGridBakedParams call. Nothing between here and the restore can return early.
	const float settings[4] = {r_lightGridIrradianceGamma.GetFloat(), r_lightGridIntensity.GetFloat(),
	                           r_lightGridVisibilityFloor.GetFloat(), r_lightGridMaxContribution.GetFloat()};
	r_lightGridIrradianceGamma.SetFloat(2.0f);
	r_lightGridIntensity.SetFloat(1.5f);
	r_lightGridVisibilityFloor.SetFloat(0.1f);
	r_lightGridMaxContribution.SetFloat(5.0f);
	float grid[7][4] = {};
	const float origin[3] = {0.0f, 0.0f, 0.0f};
	RB_LightGridBakedParams(source, origin, grid);
	r_lightGridIrradianceGamma.SetFloat(settings[0]);
	r_lightGridIntensity.SetFloat(settings[1]);
	r_lightGridVisibilityFloor.SetFloat(settings[2]);
	r_lightGridMaxContribution.SetFloat(settings[3]);
	// The reciprocal atlas size, 1/48 and 1/16, replaces what the call wrote, and it has to, since
	// the source grid has no image to take a size from.
	grid[3][0] = 1.0f / float(width);
	grid[3][1] = 1.0f / float(height);
	grid[4][1] = 0.5f;
	for (int row = 0; row < 2; row++) {
		// The two output rows have the same positions and normals and differ in this one value.
		grid[0][3] = row == 0 ? 1.0f : 0.0f;
		glUniform4fv(glGetUniformLocation(linked.program, "uBakedGrid"), 7, &grid[0][0]);
		glViewport(0, row, 256, 1);
		DrawQuad();
	}
	glUseProgram(0);
	glDeleteProgram(linked.program);
	EXPECT_TRUE(target.Dump(dumpPath));
	target.End();
	glDeleteTextures(3, maps);
}

// Probe blending over a white atlas: one froxel, whose index pair each case sets; five records
// of which 1 (another generation), 2 (left-handed axes) and 3 (blend fraction 0) are invalid.
const char *const probeMain = R"glsl(
void main() {
	vec3 prefiltered = vec3(0.0);
	vec3 irradiance = vec3(0.0);
	PBRProbeBlend(vec3(0.0, 0.0, 10.0), vec3(0.0, 0.0, 1.0), vec3(0.0, 0.0, -1.0), 0.5, prefiltered, irradiance);
	gl_FragColor = vec4(prefiltered.r, prefiltered.g, irradiance.b, 1.0);
}
)glsl";

// Draws one pixel for each index pair and compares the pixels here, without a Python script. Only
// red of the atlas pair of results, green, and the blue of the irradiance are kept, so one pixel
// covers both outputs.
void ProbeBlendScenario(const std::string &dumpPath) {
	const float white[4] = {1, 1, 1, 1};
	GLuint atlas = 0, records = 0, indices = 0;
	glGenTextures(1, &atlas);
	glBindTexture(GL_TEXTURE_2D, atlas);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, white);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	// Sphere probes 7.5 units from the point, radius 10, blend fraction 0.5: weight 0.5 each.
	float table[5][7][4];
	for (int k = 0; k < 5; k++) {
		// The probe centre is at z = 17.5 and the shaded point at z = 10, so the point is 2.5
		// units inside the radius of 10. A blend fraction of 0.5 makes the fade 5 units deep, and
		// the point is half way through it. The 0.5f + 0.1f * k tint tells the records apart.
		const float rows[7][4] = {{0, 0, 17.5f, 10},      {0.5f + 0.1f * k, 0.25f, 1, 2}, {1, 0, 0, 0}, {0, 1, 0, 0.5f},
		                          {0, 0, 1, float(k)}, {0, 1, 1, 7},                    {0, 0, 0, 0}};
		std::memcpy(table[k], rows, sizeof(rows));
	}
	table[1][5][3] = 8;     // another generation
	table[2][4][2] = -1;    // left-handed
	table[3][3][3] = 0;     // no blend fraction
	glGenTextures(1, &records);
	glBindTexture(GL_TEXTURE_2D, records);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 7, 5, 0, GL_RGBA, GL_FLOAT, table);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glGenTextures(1, &indices);
	const int cases = 6;
	// An index of -1 leaves its slot empty. The pair {0, 0} names one probe twice and must give
	// the same pixel as {0, -1}; the three pairs after it name the invalid records, and the last
	// one mixes two valid probes.
	const float pairs[cases][2] = {{0, -1}, {0, 0}, {1, -1}, {2, -1}, {3, -1}, {0, 4}};
	FloatTarget target;
	ASSERT_TRUE(target.Begin(cases, 1));
	const LinkResult linked =
	    Link({"#version 130\nvoid main() { gl_Position = gl_Vertex; }\n"},
	         {"#version 130\nuniform sampler2D uEnvironmentAtlas;\nuniform vec4 uProbeHeader[7];\n"
	          "uniform sampler2D uProbeRecords;\nuniform sampler2D uProbeIndices;\n",
	          VELMOR_PBR_SCALAR_GLSL, VELMOR_PBR_ENVIRONMENT_LOOKUP_GLSL, VELMOR_PBR_PROBE_BLEND_GLSL, probeMain});
	ASSERT_NE(linked.program, 0u) << linked.log;
	glUseProgram(linked.program);
	// The 5 is the number of records in the table. The 7 equals the last value of the records'
	// sixth texel, which record 1 has changed to 8 so that it no longer matches.
	const float header[7][4] = {{1, 1, 1, 5}, {1, 1000, std::log(1000.0f), 7}, {0, 0, 0, 0}, {1, 0, 0, 0},
	                            {0, 1, 0, 0}, {0, 0, 1, 0},                     {1, 1, 0, 0}};
	glUniform4fv(glGetUniformLocation(linked.program, "uProbeHeader"), 7, &header[0][0]);
	const GLuint units[3] = {atlas, records, indices};
	const char *const samplers[3] = {"uEnvironmentAtlas", "uProbeRecords", "uProbeIndices"};
	for (int u = 0; u < 3; u++) {
		glActiveTexture(GL_TEXTURE0 + u);
		glBindTexture(GL_TEXTURE_2D, units[u]);
		glUniform1i(glGetUniformLocation(linked.program, samplers[u]), u);
	}
	for (int c = 0; c < cases; c++) {
		const float texels[8] = {pairs[c][0], 0, 0, 0, pairs[c][1], 0, 0, 0};
		glActiveTexture(GL_TEXTURE2);
		// The index texture is uploaded anew for each case, two texels wide with the index in red.
		// GL runs commands in order, so an earlier draw still sees the pair it was issued with.
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 1, 0, GL_RGBA, GL_FLOAT, texels);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glViewport(c, 0, 1, 1);
		DrawQuad();
	}
	glActiveTexture(GL_TEXTURE0);
	glUseProgram(0);
	glDeleteProgram(linked.program);
	const std::vector<float> pixels = target.Read();
	// One probe at weight 0.5: its tint x intensity at coverage 0.5. Two at 0.5 each: their mean at
	// coverage 1. The white atlas makes every lookup 1.
	const auto lit = [](int k) { return (0.5f + 0.1f * k) * 2.0f; };
	// For probe 0 alone the red tint is 0.5 x 2 = 1, halved to 0.5. Probes 0 and 4 give (1 + 1.8)
	// x 0.5 = 1.4. Invalid records add nothing and leave black.
	const float expected[cases][3] = {{lit(0) * 0.5f, 0.25f, 1.0f}, {lit(0) * 0.5f, 0.25f, 1.0f}, {0, 0, 0},
	                                  {0, 0, 0}, {0, 0, 0}, {(lit(0) + lit(4)) * 0.5f, 0.5f, 2.0f}};
	for (int c = 0; c < cases; c++) {
		for (int ch = 0; ch < 3; ch++) {
			EXPECT_NEAR(pixels[c * 4 + ch], expected[c][ch], 1e-5) << "case " << c << " channel " << ch;
		}
	}
	target.End();
	glDeleteTextures(3, units);
	// The comparison is already done, so the file holds a plain word and no pixels.
	WriteFile(dumpPath, "done");
}

// A demo receiver as the loader builds it: its "#version" line, the prologue, the rest of its text
// and the library.
std::vector<const char *> ReceiverParts(const std::string &text, std::string &version, std::string &rest,
                                        const char *prologue, const char *library) {
	// The returned pointers refer to version, rest and the two arguments, so the caller's strings
	// must stay alive and unchanged until Link returns. The prologue goes after the first line
	// because GLSL wants "#version" ahead of other code. A text without a newline gives an empty
	// version and puts everything into rest, because npos + 1 wraps to 0.
	const size_t eol = text.find('\n');
	version = text.substr(0, eol + 1);
	rest = text.substr(eol + 1);
	return {version.c_str(), prologue, rest.c_str(), library};
}

// Links the two receivers in each combination of parallax and shadowing, then the environment
// programs, and last links and draws the emission program. It has no dump; its checks are made
// here.
void ReceiverLinkScenario() {
	const std::string glprogs = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/";
	const bool lod = glewIsSupported("GL_ARB_shader_texture_lod");
	EXPECT_TRUE(lod) << "llvmpipe offers GL_ARB_shader_texture_lod";
	for (const char *name : {"shadow_interaction", "shadow_point_interaction"}) {
		const std::string vs = ReadFileBytes(glprogs + name + ".vs");
		const std::string fs = ReadFileBytes(glprogs + name + ".fs");
		ASSERT_FALSE(vs.empty() || fs.empty()) << name;
		// rfind with position 0 can match only at the start of the text, so this is a prefix test.
		// ReceiverParts relies on it when it splits off the first line.
		ASSERT_EQ(vs.rfind("#version", 0), 0u) << name;
		ASSERT_EQ(fs.rfind("#version", 0), 0u) << name;
		for (int parallax = 0; parallax < (lod ? 2 : 1); parallax++) {
			for (int unshadowed = 0; unshadowed < 2; unshadowed++) {
				SCOPED_TRACE(std::string(name) + " parallax " + std::to_string(parallax) + " unshadowed " +
				             std::to_string(unshadowed));
				const char *prologue = glPBRReceiverPrologue[parallax][unshadowed];
				// Four separate strings, declared outside the call, hold the split texts while
				// Link reads them.
				std::string v1, v2, f1, f2;
				const LinkResult linked = Link(ReceiverParts(vs, v1, v2, prologue, RB_GLPBR_VertexLibrary()),
				                               ReceiverParts(fs, f1, f2, prologue, RB_GLPBR_FragmentLibrary()));
				EXPECT_NE(linked.program, 0u) << linked.log;
				if (linked.program != 0) {
					// A location of 0 or more means the uniform is active in the linked program,
					// so the library code that reads it was really used. uPBRParallax must be
					// active in the parallax variant and absent from the other.
					EXPECT_GE(glGetUniformLocation(linked.program, "uPBRMaterial"), 0);
					EXPECT_EQ(glGetUniformLocation(linked.program, "uPBRParallax") >= 0, parallax == 1);
					glDeleteProgram(linked.program);
				}
			}
		}
	}
	// The accessor follows the parallax setting and the extension.
	r_parallaxOcclusion.SetInteger(0);
	EXPECT_FALSE(RB_GLPBR_ParallaxCompiled());
	EXPECT_STREQ(RB_GLPBR_ReceiverDefines(true), "#define VELMOR_PBR 1\n#define VELMOR_PBR_UNSHADOWED 1\n");
	r_parallaxOcclusion.SetInteger(1);
	EXPECT_EQ(RB_GLPBR_ParallaxCompiled(), lod);
	EXPECT_STREQ(RB_GLPBR_ReceiverDefines(false), glPBRReceiverPrologue[lod ? 1 : 0][0]);
	r_parallaxOcclusion.SetInteger(0);

	for (const bool parallax : {false, true}) {
		SCOPED_TRACE(parallax ? "environment with parallax" : "environment");
		const LinkResult environment = Link({RB_GLPBR_EnvironmentVertexText(), RB_GLPBR_VertexLibrary()},
		                                    {"#version 130\n", RB_GLPBR_EnvironmentDefines(parallax),
		                                     RB_GLPBR_EnvironmentFragmentText()});
		EXPECT_NE(environment.program, 0u) << environment.log;
		if (environment.program != 0) {
			// A sampler or table that the linked shader never reads has location -1, so this also
			// fails when part of the environment code is cut off from the output.
			for (const char *name : {"uEnvironmentAtlas", "uProbeRecords", "uProbeIndices", "uBakedIrradiance",
			                         "uBakedVisibility", "uBakedRelocation", "uBakedGrid", "uProbeHeader"}) {
				EXPECT_GE(glGetUniformLocation(environment.program, name), 0) << name;
			}
			glDeleteProgram(environment.program);
		}
	}

	const LinkResult emission = Link({RB_GLPBR_EmissionVertexText()}, {RB_GLPBR_EmissionFragmentText()});
	ASSERT_NE(emission.program, 0u) << emission.log;
	// Emission far past half-float range is clamped to 65504 before it is encoded: a white map
	// times 1e6, raw (w 0) and display-encoded (w 1).
	const unsigned char white[4] = {255, 255, 255, 255};
	const GLuint map = SolidTexture(white);
	FloatTarget target;
	ASSERT_TRUE(target.Begin(2, 1));
	glUseProgram(emission.program);
	glBindTexture(GL_TEXTURE_2D, map);
	glUniform1i(glGetUniformLocation(emission.program, "uEmissiveMap"), 0);
	glUniform4f(glGetUniformLocation(emission.program, "uTextureMatrixS"), 1.0f, 0.0f, 0.0f, 0.0f);
	glUniform4f(glGetUniformLocation(emission.program, "uTextureMatrixT"), 0.0f, 1.0f, 0.0f, 0.0f);
	for (int encode = 0; encode < 2; encode++) {
		// The three channels cover the clamp (1e6), a value above 1 that must stay unclamped (2)
		// and an ordinary one (0.25). The pass number goes into w and picks both the encoding and
		// the output pixel.
		glUniform4f(glGetUniformLocation(emission.program, "uEmissiveColor"), 1e6f, 2.0f, 0.25f, float(encode));
		glViewport(encode, 0, 1, 1);
		DrawQuad();
	}
	glUseProgram(0);
	const std::vector<float> pixels = target.Read();
	// The sRGB curve, computed in double and carried on above 1. An input of 65504 gives about
	// 107.1, so the encoded pixel also needs the float target.
	const auto encoded = [](double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; };
	const double expected[8] = {65504.0, 2.0, 0.25, 1.0, encoded(65504.0), encoded(2.0), encoded(0.25), 1.0};
	for (int i = 0; i < 8; i++) {
		// The tolerance is relative: about 0.66 at 65504, but 0.0000025 at 0.25.
		EXPECT_NEAR(pixels[i], expected[i], std::fabs(expected[i]) * 1e-5) << i;
	}
	target.End();
	glDeleteTextures(1, &map);
	glDeleteProgram(emission.program);
}

// Runs the scenario (its name before the dump's path) in a child, then the oracle's command over
// what it read back.
void CheckWithOracle(const char *tag, const char *scenario, const char *script, const char *command) {
	// The directory has to outlive both the child, which writes the dump, and the script, which
	// reads it.
	ScopedTempDir tmp(tag);
	const std::string dump = tmp.Path() + "/dump.f32";
	// Prefix and path are joined into one string, such as "direct:" followed by the path. An empty
	// prefix leaves the bare path, which the child takes as the scalar scenario.
	displaytest::RunChildTest(pbrLibraryScenario, scenario + dump, "PBRShaderLibraryDisplayChild.Run");
	const CommandResult check =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/pbr/" + script) + " " +
	               command + " " + ShellQuote(dump));
	EXPECT_EQ(check.status, 0) << check.out;
}

} // namespace

TEST(PBRShaderLibraryDisplayChild, Run) {
	// In an ordinary run of the whole suite the variable is not set, so this test skips itself
	// before it touches the device.
	const char *scenario = std::getenv(pbrLibraryScenario);
	if (scenario == nullptr) {
		GTEST_SKIP() << "runs as a child of the scenario tests";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	const std::string which = scenario;
	if (which == "link") {
		ReceiverLinkScenario();
	} else if (which.rfind("probes:", 0) == 0) {
		// The number given to substr is the length of the prefix just matched, here 7 for
		// "probes:". The two have to change together, or the path loses characters or keeps part
		// of the prefix.
		ProbeBlendScenario(which.substr(7));
	} else if (which.rfind("baked:", 0) == 0) {
		BakedScenario(which.substr(6));
	} else if (which.rfind("atlas:", 0) == 0) {
		AtlasScenario(which.substr(6));
	} else if (which.rfind("material:", 0) == 0) {
		MaterialFunctionsScenario(which.substr(9));
	} else if (which.rfind("direct:", 0) == 0) {
		DirectLightScenario(which.substr(7));
	} else if (which.rfind("parallax:", 0) == 0) {
		// parallaxPrefix comes first because it holds the version line, the gradient macro and the
		// height function. parallaxMain follows the library whose trace it calls.
		FloatTableScenario({parallaxPrefix, VELMOR_PARALLAX_GLSL, parallaxMain}, parallaxRows, which.substr(9));
	} else {
		// The scalar scenario has no prefix, so a string that matches no other branch is used
		// whole as its dump path.
		FloatTableScenario({"#version 130\n", VELMOR_PBR_SCALAR_GLSL, scalarMain}, scalarRows, which);
	}
	// GL is shut down before the device is released, and only if it was initialised.
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
}

TEST(DeviceBringUp, PBRScalarLibraryMatchesTheFloat64Transcription) {
	CheckWithOracle("pbr-scalar", "", "pbr_scalar.py", "check");
}

TEST(DeviceBringUp, PBRParallaxTraceMatchesTheLayeredMarch) {
	CheckWithOracle("pbr-parallax", "parallax:", "parallax_ref.py", "check");
}

TEST(DeviceBringUp, PBRDirectLightMatchesTheTranscription) {
	CheckWithOracle("pbr-direct", "direct:", "pbr_scalar.py", "direct");
}

TEST(DeviceBringUp, PBRMaterialFunctionsDecodeTheirTextures) {
	CheckWithOracle("pbr-material", "material:", "pbr_scalar.py", "material");
}

TEST(DeviceBringUp, PBREnvironmentLookupsAddressTheAtlasCells) {
	CheckWithOracle("pbr-atlas", "atlas:", "pbr_scalar.py", "atlas");
}

TEST(DeviceBringUp, PBRBakedIrradianceMatchesTheTrilinearReference) {
	CheckWithOracle("pbr-baked", "baked:", "baked_ref.py", "check");
}

TEST(DeviceBringUp, PBRProbeBlendSkipsInvalidRecordsAndUsesAProbeOnce) {
	// The directory is kept until the child has ended, since the child writes its file there. The
	// test's verdict comes from the comparisons inside the child.
	ScopedTempDir tmp("pbr-probes");
	displaytest::RunChildTest(pbrLibraryScenario, "probes:" + tmp.Path() + "/done", "PBRShaderLibraryDisplayChild.Run");
}

TEST(DeviceBringUp, PBRReceiversAndEmissionLinkWithTheLibraries) {
	// "link" is compared as a whole string and carries no path, so no temporary directory is
	// needed.
	displaytest::RunChildTest(pbrLibraryScenario, "link", "PBRShaderLibraryDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
