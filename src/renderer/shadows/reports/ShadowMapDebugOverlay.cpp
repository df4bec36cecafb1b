/*
 * Draws a debug panel in the window corner with a shadow map and lines of caster, receiver and
 * fallback counts. A reset clears one global capture record, each captured pass may then replace
 * it, and the draw works on a copy of it together with the global shadow statistics. The GLSL
 * program lives in a second global record, which the load function builds from files and tags with
 * the video generation. Load the program successfully before drawing, because the draw does not
 * test for it. The draw changes GL state directly and puts back the values it saved at its start.
 */
#include "renderer/shadows/reports/ShadowMapDebugOverlay.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "engine/common/Common.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "renderer/classic/shadowmaps/ShadowMapResources.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/shadows/ShadowMapProjectedState.h"
#include "renderer/shadows/passes/ShadowMapCaches.h"
#include "renderer/shadows/passes/ShadowMapSchedule.h"
#include "renderer/shadows/reports/ShadowMapReports.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"

shadowMapDebugOverlayState_s g_shadowMapDebugOverlayState = {};
glslProgramRecord_s g_shadowDebugOverlayProgram = RB_EmptyGLSLProgramRecord();

namespace {

// The last failure told and its video generation.
std::string overlayFailure;
int overlayFailureGeneration = -1;

const char OVERLAY_PROGRAM_NAME[] = "glprogs/shadow_debug_overlay";
// The order must match the SDO_ indices: the load function looks up name i and stores its location
// in uniforms[i], so a swapped pair would send values to the wrong uniform.
const char *const overlayUniformNames[SDO_UNIFORMS] = {"uScreenSize",   "uMode",          "uColor",
                                                "uPointLight",   "uAtlasDiv",      "uCascadeCount",
                                                "uPassMapped",   "uGlyphCode",     "uPointShadowDepthMode",
                                                "uShadowAtlasMap", "uPointShadowMap"};

// A negative result means the linked program has no such active uniform, for instance because the
// linker dropped it; the setters below then do nothing.
int OverlayLocation(int uniform) {
	return g_shadowDebugOverlayProgram.uniforms[uniform];
}

void OverlayUniform1(int uniform, float v) {
	if (OverlayLocation(uniform) >= 0) {
		glUniform1fARB(OverlayLocation(uniform), v);
	}
}

void OverlayUniformSampler(int uniform, int unit) {
	if (OverlayLocation(uniform) >= 0) {
		glUniform1iARB(OverlayLocation(uniform), unit);
	}
}

// Problems that would repeat every frame are told once a video generation, and again only when
// their text changes (a file that appears, an edit that fails differently).
bool OverlayTellFailure(const std::string &text) {
	// Both the text and the generation must match to stay quiet. With a file still missing, the
	// load is retried on later calls and the same message is held back until the text changes or a
	// video restart raises the count.
	if (overlayFailureGeneration == tr.videoRestartCount && overlayFailure == text) {
		return false;
	}
	overlayFailure = text;
	overlayFailureGeneration = tr.videoRestartCount;
	return true;
}

std::string OverlayInfoLog(GLhandleARB object) {
	GLint length = 0;
	glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
	// The clamp turns a negative length into an empty log and caps a huge one at 65536 bytes.
	std::string log(size_t(std::clamp(length, 0, 1 << 16)), '\0');
	if (!log.empty()) {
		GLsizei written = 0;
		glGetInfoLogARB(object, GLsizei(log.size()), &written, log.data());
		// GL's written count leaves out the terminating zero, so this cuts it off. Logs are
		// compared as strings, and stray padding would become part of that comparison.
		log.resize(size_t(std::clamp(int(written), 0, int(log.size()))));
	}
	return log;
}

bool OverlayStatus(GLhandleARB object, GLenum parameter) {
	GLint status = 0;
	glGetObjectParameterivARB(object, parameter, &status);
	return status != 0;
}

// Leaves an empty record stamped with the current generation and returns false, so that callers
// can return its result directly. The program handle is zero, which makes the next load request
// build again.
bool OverlayFailed() {
	glslProgramRecord_s &p = g_shadowDebugOverlayProgram;
	p = RB_EmptyGLSLProgramRecord();
	p.generation = tr.videoRestartCount;
	return false;
}

// A failed stage: its log (told once) and every object of the attempt deleted.
bool OverlayFailStage(GLhandleARB object, const char *stage, GLhandleARB vertex, GLhandleARB fragment, GLhandleARB program) {
	// The log must be read before the objects are deleted below. The stage name is part of the
	// compared text, so the same log from another stage counts as a new failure.
	if (OverlayTellFailure(std::string(stage) + '\n' + OverlayInfoLog(object))) {
		RB_ShadowMapPrintInfoLog(uint32_t(object), stage, OVERLAY_PROGRAM_NAME);
	}
	// Compile failures pass 0 here because nothing is attached yet. After a failed link the
	// shaders are detached first, since GL postpones deleting a shader while it is attached to a
	// program.
	if (program != 0) {
		glDetachObjectARB(program, vertex);
		glDetachObjectARB(program, fragment);
	}
	for (const GLhandleARB o : {vertex, fragment, program}) {
		if (o != 0) {
			glDeleteObjectARB(o);
		}
	}
	return OverlayFailed();
}

} // namespace

void RB_ShadowMapResetDebugOverlay() {
	g_shadowMapDebugOverlayState = shadowMapDebugOverlayState_s{};
	// Index 0 is a real light and would be printed as "L0"; -1 stands for no known light and
	// prints as "L?".
	g_shadowMapDebugOverlayState.lightIndex = -1;
}

// Decides whether this pass becomes the one shown and copies its numbers. For a projected light
// the atlas rectangle comes from globals, so call this while they still describe the light passed
// in.
void RB_ShadowMapDebugOverlayCapture(const viewLight_s *light, int passKind, bool point, bool passMapped,
                                     const drawSurf_s *a, const drawSurf_s *b, const drawSurf_s *c,
                                     const drawSurf_s *d, const drawSurf_s *primary, const drawSurf_s *secondary,
                                     const drawSurf_s *receivers) {
	shadowMapDebugOverlayState_s &s = g_shadowMapDebugOverlayState;
	const int L = light != nullptr && light->def != nullptr ? light->def->index : -1;
	const int single = r_singleLight.GetInteger();
	// With a light selected, its latest pass wins, mapped or not. Otherwise the latest mapped pass
	// wins and an unmapped one cannot displace it: after mapped light 3, unmapped light 5 is
	// ignored, but mapped light 7 takes over.
	if (single >= 0) {
		if (L != single) {
			return;
		}
	} else if (!passMapped && s.hasMap && s.passMapped) {
		return;
	}
	s.hasMap = true;
	s.globalPass = passKind == SHADOW_MAP_PASS_GLOBAL;
	s.pointLight = point;
	s.passMapped = passMapped;
	s.lightIndex = L;
	s.u0 = s.v0 = 0.0f;
	s.u1 = s.v1 = 1.0f;
	if (point) {
		// The six cube faces are shown as 3 columns by 2 rows. The full 0 to 1 rectangle set above
		// stays in use, as there is no atlas slot to cut out.
		s.cascades = 6;
		s.atlasDivision = 3;
		s.tiles = 1;
	} else {
		const shadowMapProjectedLightState_s &state = g_projectedShadowMapState;
		s.cascades = s.tiles = std::max(1, state.cascadeCount);
		s.atlasDivision = std::max(1, state.atlasGrid);
		if (g_shadowMapRenderTexture != nullptr) {
			// A colour image is preferred for the size, with the depth image used when the texture
			// has none. Sizes are held at 1 or more so the divisions below cannot divide by zero.
			const kaImage *image = g_shadowMapRenderTexture->NumColorImages() > 0
			                           ? g_shadowMapRenderTexture->GetColorImage(0)
			                           : g_shadowMapRenderTexture->GetDepthImage();
			const float W = image != nullptr ? float(std::max(1, int(image->opts.width))) : 1.0f;
			const float H = image != nullptr ? float(std::max(1, int(image->opts.height))) : 1.0f;
			// The slot is a square of atlasGrid tiles a side. With a grid of 2, tiles of 1024 and
			// a slot origin at x 2048 in a 4096 wide image, the extent is 2048, u0 is 0.5 and u1
			// is 1.0.
			const float extent = float(state.atlasGrid) * float(state.tileSize);
			const float x = float(g_shadowMapActiveSlotOriginX);
			const float y = float(g_shadowMapActiveSlotOriginY);
			s.u0 = x / W;
			s.v0 = y / H;
			s.u1 = (x + extent) / W;
			s.v1 = (y + extent) / H;
		}
	}
	s.casters = RB_ShadowMapChainLength(a) + RB_ShadowMapChainLength(b) + RB_ShadowMapChainLength(c) + RB_ShadowMapChainLength(d);
	s.alphaCasters = light != nullptr ? int(light->perforatedCasterCount) : 0;
	s.translucentCasters = light != nullptr ? int(light->translucentCasterCount) : 0;
	s.rejectedCasters = light != nullptr ? int(light->casterDecisionCount) : 0;
	s.expandedCasters = light != nullptr ? int(light->offScissorCasterCount) : 0;
	s.shadowSurfaces = RB_ShadowMapChainLength(primary) + RB_ShadowMapChainLength(secondary);
	s.receiverSurfaces = RB_ShadowMapChainLength(receivers);
}

bool RB_ShadowMapDebugOverlayLoadProgram() {
	glslProgramRecord_s &p = g_shadowDebugOverlayProgram;
	if (!RB_GLSLShaderObjectsAvailable()) {
		return false;
	}
	// A failed build keeps no program and is tried again: a missing file may appear.
	if (p.program != 0 && p.generation == tr.videoRestartCount) {
		return p.loaded;
	}
	// Deletes or forgets the old objects before the record is overwritten; their handles would
	// otherwise be lost.
	RB_ShadowMapDebugOverlayFreeProgram();
	const std::string vertexPath = std::string(OVERLAY_PROGRAM_NAME) + ".vs";
	const std::string fragmentPath = std::string(OVERLAY_PROGRAM_NAME) + ".fs";
	std::string vertexText, fragmentText;
	const bool haveVertex = RB_ReadGLSLSource(vertexPath.c_str(), vertexText);
	const bool haveFragment = RB_ReadGLSLSource(fragmentPath.c_str(), fragmentText);
	if (!haveVertex || !haveFragment) {
		char message[512];
		snprintf(message, sizeof(message), "Couldn't load shadow debug overlay GLSL sources '%s' and '%s'",
		         vertexPath.c_str(), fragmentPath.c_str());
		if (OverlayTellFailure(message)) {
			common->Warning("%s", message);
		}
		return OverlayFailed();
	}
	const GLhandleARB vertex = RB_CompileGLSLShaderText(GL_VERTEX_SHADER_ARB, vertexText, nullptr);
	const GLhandleARB fragment = RB_CompileGLSLShaderText(GL_FRAGMENT_SHADER_ARB, fragmentText, nullptr);
	if (vertex == 0 || fragment == 0) {
		for (const GLhandleARB o : {vertex, fragment}) {
			if (o != 0) {
				glDeleteObjectARB(o);
			}
		}
		return OverlayFailed();
	}
	if (!OverlayStatus(vertex, GL_OBJECT_COMPILE_STATUS_ARB)) {
		return OverlayFailStage(vertex, "vertex shader compile", vertex, fragment, 0);
	}
	if (!OverlayStatus(fragment, GL_OBJECT_COMPILE_STATUS_ARB)) {
		return OverlayFailStage(fragment, "fragment shader compile", vertex, fragment, 0);
	}
	const GLhandleARB program = glCreateProgramObjectARB();
	if (program == 0) {
		glDeleteObjectARB(vertex);
		glDeleteObjectARB(fragment);
		return OverlayFailed();
	}
	glAttachObjectARB(program, vertex);
	glAttachObjectARB(program, fragment);
	glLinkProgramARB(program);
	if (!OverlayStatus(program, GL_OBJECT_LINK_STATUS_ARB)) {
		return OverlayFailStage(program, "program link", vertex, fragment, program);
	}
	// The record takes the handles after a successful link, so the failure paths above have no
	// half-built program to undo in it.
	p.program = uint32_t(program);
	p.vertexShader = uint32_t(vertex);
	p.fragmentShader = uint32_t(fragment);
	p.generation = tr.videoRestartCount;
	p.loaded = true;
	// Forgets the last failure, so if a later build in this generation fails with the same text,
	// it is told again.
	overlayFailure.clear();
	for (int i = 0; i < SDO_UNIFORMS; i++) {
		p.uniforms[i] = glGetUniformLocationARB(program, overlayUniformNames[i]);
	}
	common->Printf("Loaded GLSL program '%s'\n", OVERLAY_PROGRAM_NAME);
	return true;
}

// Handles from an earlier generation must not be deleted, because the new context may have given
// the same numbers to other objects. The record is cleared in either case.
void RB_ShadowMapDebugOverlayFreeProgram() {
	glslProgramRecord_s &p = g_shadowDebugOverlayProgram;
	// Objects of an earlier video generation went with their context.
	if (p.generation == tr.videoRestartCount) {
		RB_DeleteGLSLProgramObjects(p);
	}
	p = RB_EmptyGLSLProgramRecord();
}

void RB_ShadowMapDebugOverlaySetMode(float mode, const kaVec4 &colour, float glyph) {
	OverlayUniform1(SDO_MODE, mode);
	if (OverlayLocation(SDO_COLOR) >= 0) {
		glUniform4fARB(OverlayLocation(SDO_COLOR), colour.x, colour.y, colour.z, colour.w);
	}
	OverlayUniform1(SDO_GLYPH_CODE, glyph);
}

// Corner (x, y) gets (s0, t0) and the opposite corner gets (s1, t1). Set the mode first: GL does
// not allow uniform changes between glBegin and glEnd.
void RB_ShadowMapDebugOverlaySubmitQuad(float x, float y, float w, float h, float s0, float t0, float s1, float t1) {
	glBegin(GL_QUADS);
	glTexCoord2f(s0, t0);
	glVertex2f(x, y);
	glTexCoord2f(s1, t0);
	glVertex2f(x + w, y);
	glTexCoord2f(s1, t1);
	glVertex2f(x + w, y + h);
	glTexCoord2f(s0, t1);
	glVertex2f(x, y + h);
	glEnd();
}

void RB_ShadowMapDebugOverlayDrawString(float x, float y, float scale, const kaVec4 &colour, const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	const kaVec4 shadow(0.0f, 0.0f, 0.0f, 0.85f * colour.w);
	// The whole string is drawn first as a dark copy shifted by one unit, then in its own colour
	// on top. The character code is a uniform, so each character needs its own quad. Cells are 6
	// wide and advance by 7, so at scale 0.8 a 4.8 wide glyph is followed by a 0.8 gap.
	for (int pass = 0; pass < 2; pass++) {
		const float ox = pass == 0 ? x + 1.0f : x;
		const float oy = pass == 0 ? y + 1.0f : y;
		float cx = ox;
		for (const char *c = text; *c != '\0'; c++) {
			// The cast keeps bytes above 127 positive where plain char is signed.
			RB_ShadowMapDebugOverlaySetMode(2.0f, pass == 0 ? shadow : colour, float(static_cast<unsigned char>(*c)));
			RB_ShadowMapDebugOverlaySubmitQuad(cx, oy, 6.0f * scale, 9.0f * scale, 0.0f, 0.0f, 1.0f, 1.0f);
			cx += 7.0f * scale;
		}
	}
}

// Overlong text is cut to fit and stays terminated. A null format gives an empty string, which the
// string drawing skips.
void RB_ShadowMapDebugOverlayFormatLine(char *buffer, int size, const char *format, ...) {
	if (buffer == nullptr || size <= 0) {
		return;
	}
	buffer[0] = '\0';
	if (format == nullptr) {
		return;
	}
	va_list args;
	va_start(args, format);
	vsnprintf(buffer, size_t(size), format, args);
	va_end(args);
}

void RB_ShadowMapDebugOverlayDraw() {
	shadowMapDebugOverlayState_s s = g_shadowMapDebugOverlayState;
	const shadowMapStats_s &stats = g_shadowMapStats;
	const shadowMapProjectedLightState_s &projected = g_projectedShadowMapState;
	// Lights were mapped but no pass was captured, so the panel is pieced together from the
	// totals. Counts that totals cannot supply become -1 and print as "?".
	if (!s.hasMap && stats.mappedLights > 0) {
		s.hasMap = true;
		s.globalPass = stats.mappedPasses[1] >= stats.mappedPasses[0];
		s.passMapped = stats.mappedPasses[0] + stats.mappedPasses[1] > 0;
		s.lightIndex = -1;
		s.casters = s.alphaCasters = s.translucentCasters = s.rejectedCasters = s.expandedCasters = -1;
		s.shadowSurfaces = s.receiverSurfaces = -1;
		// Projected maps take precedence when both kinds were lit: with light classes {2, 1} and 4
		// cascades the projected atlas is shown, while {0, 1} shows the cube if its image exists.
		s.pointLight = stats.lightClasses[1] > 0 && g_pointShadowMapColorImage != nullptr &&
		               (stats.lightClasses[0] == 0 || projected.cascadeCount <= 0);
		if (s.pointLight) {
			s.cascades = 6;
			s.atlasDivision = 3;
			s.tiles = 1;
		} else {
			s.cascades = s.tiles = std::max(1, projected.cascadeCount);
			s.atlasDivision = std::max(1, projected.atlasGrid);
		}
	}

	const bool depth = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
	const bool blend = glIsEnabled(GL_BLEND) == GL_TRUE;
	const bool stencil = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
	const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
	GLint viewport[4] = {0, 0, 0, 0};
	GLint scissorBox[4] = {0, 0, 0, 0};
	glGetIntegerv(GL_VIEWPORT, viewport);
	glGetIntegerv(GL_SCISSOR_BOX, scissorBox);
	const int cull = backEnd.faceCulling;

	const int width = glConfig.windowWidth;
	const int height = glConfig.windowHeight;
	glViewport(0, 0, width, height);
	if (scissor) {
		glScissor(0, 0, width, height);
	}
	GL_State(GLS_SRC_SRC_ALPHA | GLS_DST_ONE_MINUS_SRC_ALPHA | GLS_DEPTH_ALWAYS);
	// The state word leaves blending on or off as it is; the overlay needs it on.
	glEnable(GL_BLEND);
	GL_Cull(CULL_TWO_SIDED);
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	// These enums exist only with their extensions; disabling them elsewhere would raise a GL
	// error.
	if (glConfig.hasVertexPrograms) {
		glDisable(GL_VERTEX_PROGRAM_ARB);
	}
	if (glConfig.hasFragmentPrograms) {
		glDisable(GL_FRAGMENT_PROGRAM_ARB);
	}
	// Must come before the uniform calls, which act on the program in use.
	glUseProgramObjectARB(g_shadowDebugOverlayProgram.program);

	if (OverlayLocation(SDO_SCREEN_SIZE) >= 0) {
		glUniform2fARB(OverlayLocation(SDO_SCREEN_SIZE), float(width), float(height));
	}
	OverlayUniform1(SDO_POINT_LIGHT, s.pointLight ? 1.0f : 0.0f);
	OverlayUniform1(SDO_ATLAS_DIV, s.pointLight ? 3.0f : float(std::max(1, int(s.atlasDivision))));
	OverlayUniform1(SDO_CASCADE_COUNT, float(std::max(1, int(s.cascades))));
	OverlayUniform1(SDO_PASS_MAPPED, s.passMapped ? 1.0f : 0.0f);
	OverlayUniform1(SDO_POINT_DEPTH_MODE, r_shadowMapPointHighPrecision.GetBool() ? 1.0f : 0.0f);

	GL_SelectTexture(0);
	if (g_shadowMapDepthImage != nullptr) {
		g_shadowMapDepthImage->Bind();
		// With compare mode on, a fetch would give a comparison result instead of the stored
		// depth. Nearest filtering keeps neighbouring depths from being blended.
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	} else {
		globalImages->BindNull();
	}
	OverlayUniformSampler(SDO_ATLAS_MAP, 0);
	GL_SelectTexture(1);
	if (g_pointShadowMapColorImage != nullptr) {
		g_pointShadowMapColorImage->Bind();
	} else {
		globalImages->BindNull();
	}
	// Sampler uniforms start at unit 0 after linking, and GL rejects a draw in which samplers of
	// different types share a unit, so the two maps get separate units.
	OverlayUniformSampler(SDO_POINT_MAP, 1);
	GL_SelectTexture(0);

	// Cells of 64 units give 3 columns in 192 and, for a cube, 2 rows in 128. A projected atlas
	// fills a 192 square.
	const float texH = s.hasMap && s.pointLight ? 128.0f : 192.0f;
	const bool pointState = s.hasMap && s.pointLight;
	RB_ShadowMapDebugOverlaySetMode(1.0f, kaVec4(0.02f, 0.03f, 0.04f, 0.78f), 0.0f);
	RB_ShadowMapDebugOverlaySubmitQuad(8.0f, 8.0f, 204.0f, texH + 70.0f, 0.0f, 0.0f, 1.0f, 1.0f);
	// Red marks a pass without a map, amber a mapped point light and cyan a mapped projected
	// light. Depth testing is off, so draw order decides: this filled quad covers the background,
	// and the map then covers all but a 2 unit border.
	const kaVec4 frame = !s.passMapped ? kaVec4(0.85f, 0.24f, 0.20f, 0.95f)
	                     : pointState  ? kaVec4(0.92f, 0.70f, 0.18f, 0.95f)
	                                   : kaVec4(0.15f, 0.78f, 0.95f, 0.95f);
	RB_ShadowMapDebugOverlaySetMode(1.0f, frame, 0.0f);
	RB_ShadowMapDebugOverlaySubmitQuad(12.0f, 12.0f, 196.0f, texH + 4.0f, 0.0f, 0.0f, 1.0f, 1.0f);

	char line[128];
	if (s.hasMap) {
		RB_ShadowMapDebugOverlaySetMode(0.0f, kaVec4(1.0f, 1.0f, 1.0f, 1.0f), 0.0f);
		RB_ShadowMapDebugOverlaySubmitQuad(14.0f, 14.0f, 192.0f, texH, s.u0, s.v0, s.u1, s.v1);
		const kaVec4 label(0.95f, 0.95f, 0.95f, 0.95f);
		if (pointState) {
			for (int i = 0; i < 6; i++) {
				RB_ShadowMapDebugOverlayFormatLine(line, sizeof(line), "%d", i);
				// Face 4 lands in column 1, row 1, so its label is at (82, 82).
				RB_ShadowMapDebugOverlayDrawString(18.0f + 64.0f * float(i % 3), 18.0f + 64.0f * float(i / 3), 0.9f,
				                                   label, line);
			}
		} else {
			const int d = std::max(1, int(s.atlasDivision));
			for (int i = 0; i < s.cascades; i++) {
				RB_ShadowMapDebugOverlayFormatLine(line, sizeof(line), "%d", i);
				// With a division of 2, cascade 3 is in column 1, row 1, and its label is at 18 +
				// 96 = 114 both ways.
				RB_ShadowMapDebugOverlayDrawString(18.0f + float(i % d) * 192.0f / float(d),
				                                   18.0f + float(i / d) * texH / float(d), 0.9f, label, line);
			}
		}
	}

	char lines[4][128] = {};
	// Writes into the caller's buffer because one format call takes up to four results at once; a
	// shared buffer would show the last number everywhere. The buffers can be reused for the next
	// line, as the text has been copied by then.
	auto number = [](int v, char (&out)[16]) -> const char * {
		if (v < 0) {
			return "?";
		}
		snprintf(out, sizeof(out), "%d", v);
		return out;
	};
	char n0[16], n1[16], n2[16], n3[16];
	RB_ShadowMapDebugOverlayFormatLine(lines[2], 128, "SUP %d/%d MAP %d/%d FB %d/%d", stats.mappedLights, stats.lights,
	                                   stats.mappedPasses[0], stats.mappedPasses[1], stats.stencilFallbacks[0],
	                                   stats.stencilFallbacks[1]);
	if (s.hasMap) {
		char lightName[16];
		if (s.lightIndex >= 0) {
			snprintf(lightName, sizeof(lightName), "L%d", s.lightIndex);
		} else {
			snprintf(lightName, sizeof(lightName), "L?");
		}
		// A mapped global pass of projected light 12 with 4 tiles reads "PROJ G L12 C4 MAP".
		RB_ShadowMapDebugOverlayFormatLine(lines[0], 128, "%s %c %s %c%d %s", s.pointLight ? "POINT" : "PROJ",
		                                   s.globalPass ? 'G' : 'L', lightName, s.pointLight ? 'F' : 'C',
		                                   s.pointLight ? 6 : s.tiles, s.passMapped ? "MAP" : "FB");
		RB_ShadowMapDebugOverlayFormatLine(lines[1], 128, "CAST %s SURF %s INTR %s", number(s.casters, n0),
		                                   number(s.shadowSurfaces, n1), number(s.receiverSurfaces, n2));
		RB_ShadowMapDebugOverlayFormatLine(lines[3], 128, "A %s T %s R %s E %s", number(s.alphaCasters, n0),
		                                   number(s.translucentCasters, n1), number(s.rejectedCasters, n2),
		                                   number(s.expandedCasters, n3));
	} else {
		RB_ShadowMapDebugOverlayFormatLine(lines[0], 128, "NO MAP");
		RB_ShadowMapDebugOverlayFormatLine(lines[1], 128, "SUP %d/%d", stats.mappedLights, stats.lights);
		RB_ShadowMapDebugOverlayFormatLine(lines[3], 128, "NO CAST");
	}
	const kaVec4 text(0.96f, 0.96f, 0.92f, 0.98f);
	for (int i = 0; i < 4; i++) {
		// Lines are 10 units apart. With a 192 high map the last starts at 244, inside the
		// background that ends at 270.
		RB_ShadowMapDebugOverlayDrawString(14.0f, texH + 22.0f + 10.0f * float(i), i == 0 ? 0.9f : 0.8f, text,
		                                   lines[i]);
	}

	glUseProgramObjectARB(0);
	GL_SelectTexture(1);
	globalImages->BindNull();
	GL_SelectTexture(0);
	globalImages->BindNull();
	depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
	blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
	stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
	if (scissor) {
		glScissor(scissorBox[0], scissorBox[1], scissorBox[2], scissorBox[3]);
	}
	glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
	// Marks the tracked cull mode as unknown before asking for the saved one, so the request
	// cannot look redundant. A saved value outside 0 to 2 is not requested and the mode stays
	// unknown.
	backEnd.faceCulling = CULL_UNKNOWN;
	if (cull >= 0 && cull <= 2) {
		GL_Cull(cull);
	}
	// Invalidates the tracked unit in the same way, so that selecting unit 0 cannot be taken for a
	// repeat.
	backEnd.currentTextureUnit = -1;
	GL_SelectTexture(0);
}
