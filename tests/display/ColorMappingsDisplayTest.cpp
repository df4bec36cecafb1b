// The swap-time finishes on the real context (Mesa's llvmpipe): a gradient in the window, then the
// colour mappings with r_gamma 2 and with r_brightness 1.5, and the demo's CRT program without
// curvature, each read back and compared with finishes_ref.py applied to the window as it was
// before; the built-in program's line comes once for the context. The underwater view over a
// window with depth, against the oracle of the demo's program. Then a player's fill over a model
// whose depth the window holds, and the stencil state the overlays leave (glGet). Last the special
// effects: the blur composite over the gradient and the light glow's sprites, against the oracle.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/NpyFiles.h"
#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/classic/GLState.h"
#include "renderer/draw/glsl/FullscreenPass.h"
#include "renderer/draw/glsl/GLSLStagePrograms.h"
#include "renderer/draw/post/CelOutlines.h"
#include "renderer/draw/post/ColorMappings.h"
#include "renderer/draw/post/SpecialEffects.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/ViewRecords.h"
#include "renderer/images/Image.h"
#include "renderer/images/ImageManager.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/MaterialBuilder.h"
#include "support/QuadTriangles.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace colormappingsdisplay {

const char cmdScenario[] = "VELMOR_COLOR_MAPPINGS_SCENARIO";
const int CMD_WIDTH = 640, CMD_HEIGHT = 480;

uint8_t CmdTexel(int x, int y, int c) {
	switch (c) {
		case 0:
			return static_cast<uint8_t>(x * 255 / (CMD_WIDTH - 1));
		case 1:
			return static_cast<uint8_t>(y * 255 / (CMD_HEIGHT - 1));
		case 2:
			return static_cast<uint8_t>((x + y) % 256);
		default:
			return 255;
	}
}

// The window's pixels, rows top-down as an image file holds them.
std::vector<uint8_t> CmdReadWindow() {
	std::vector<uint8_t> bottomUp(static_cast<size_t>(CMD_WIDTH * CMD_HEIGHT * 4));
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadBuffer(GL_BACK);
	glReadPixels(0, 0, CMD_WIDTH, CMD_HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
	std::vector<uint8_t> topDown(bottomUp.size());
	const size_t row = static_cast<size_t>(CMD_WIDTH * 4);
	for (int y = 0; y < CMD_HEIGHT; y++) {
		std::copy_n(bottomUp.data() + static_cast<size_t>(CMD_HEIGHT - 1 - y) * row, row,
		            topDown.data() + static_cast<size_t>(y) * row);
	}
	return topDown;
}

void CmdWriteNpy(const std::string &path, const std::vector<uint8_t> &pixels) {
	displaytest::WriteNpy(path, "|u1", "(" + std::to_string(CMD_HEIGHT) + ", " + std::to_string(CMD_WIDTH) + ", 4)",
	                      pixels.data(), pixels.size());
}

// The reference of the oracle's mode over the window as it was.
std::vector<uint8_t> CmdReference(const std::vector<uint8_t> &before, const std::string &mode,
                                  const std::string &args) {
	ScopedTempDir dir("finishes-display");
	const std::string in = dir.Path() + "/in.npy", out = dir.Path() + "/out.npy";
	CmdWriteNpy(in, before);
	const std::string script = std::string(VELMOR_FIXTURES_DIR) + "/draw/finishes_ref.py";
	const std::string command = "/usr/bin/python3 -B " + ShellQuote(script) + " " + mode + " " +
	                            (mode == "map" ? args + " " + ShellQuote(in) + " " + ShellQuote(out)
	                                           : ShellQuote(in) + " " + ShellQuote(out) + " " + args);
	const CommandResult run = RunCommand(command);
	EXPECT_EQ(run.status, 0) << command;
	return displaytest::ReadNpyData(out);
}

void CmdDrawGradient() {
	std::vector<uint8_t> gradient(static_cast<size_t>(CMD_WIDTH * CMD_HEIGHT * 4));
	for (int y = 0; y < CMD_HEIGHT; y++) {
		for (int x = 0; x < CMD_WIDTH; x++) {
			for (int c = 0; c < 4; c++) {
				gradient[static_cast<size_t>((y * CMD_WIDTH + x) * 4 + c)] = CmdTexel(x, y, c);
			}
		}
	}
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDrawBuffer(GL_BACK);
	glViewport(0, 0, CMD_WIDTH, CMD_HEIGHT);
	RB_BeginFullscreenPostProcessPass(0, 0, CMD_WIDTH, CMD_HEIGHT);
	GLuint texture = 0;
	glGenTextures(1, &texture);
	glBindTexture(GL_TEXTURE_2D, texture);
	glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, CMD_WIDTH, CMD_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, gradient.data());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glEnable(GL_TEXTURE_2D);
	RB_DrawFullscreenPostProcessQuad(CMD_WIDTH, CMD_HEIGHT, CMD_WIDTH, CMD_HEIGHT);
	glDisable(GL_TEXTURE_2D);
	glBindTexture(GL_TEXTURE_2D, 0);
	glDeleteTextures(1, &texture);
	RB_EndFullscreenPostProcessPass(0);
}

int CmdWorst(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
	if (got.size() != want.size()) {
		ADD_FAILURE() << "sizes " << got.size() << " and " << want.size();
		return 255;
	}
	int worst = 0;
	for (size_t i = 0; i < got.size(); i++) {
		if (i % 4 != 3) {
			worst = std::max(worst, std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i])));
		}
	}
	return worst;
}

std::string CmdDemoText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void TheFinishesMatchTheReference(FakeCommon &common) {
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	for (const char *name : {"crt.vs", "crt.fs"}) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), CmdDemoText(name));
	}
	CmdDrawGradient();
	const std::vector<uint8_t> before = CmdReadWindow();
	const struct {
		const char *brightness, *gamma;
	} rows[] = {{"1", "2"}, {"1.5", "1"}};
	for (const auto &row : rows) {
		cvarSystem->SetCVarString("r_brightness", row.brightness);
		cvarSystem->SetCVarString("r_gamma", row.gamma);
		CmdDrawGradient();
		RB_ApplyColorMappingsToBackBuffer();
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const std::vector<uint8_t> want = CmdReference(before, "map", std::string(row.brightness) + " " + row.gamma);
		EXPECT_LE(CmdWorst(CmdReadWindow(), want), 1) << row.brightness << " " << row.gamma;
	}
	int loaded = 0;
	for (const std::string &line : common.prints) {
		loaded += line.find("Loaded built-in GLSL program 'builtin/final_color_mapping'") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(loaded, 1);
	cvarSystem->SetCVarString("r_brightness", "1");
	cvarSystem->SetCVarString("r_gamma", "1");

	cvarSystem->SetCVarString("r_crt", "1");
	cvarSystem->SetCVarString("r_crtAmount", "0.8");
	cvarSystem->SetCVarString("r_crtScanlineStrength", "0.5");
	cvarSystem->SetCVarString("r_crtMaskStrength", "0.25");
	cvarSystem->SetCVarString("r_crtCurvature", "0");
	cvarSystem->SetCVarString("r_crtChromatic", "0");
	CmdDrawGradient();
	RB_ApplyCRTToBackBuffer();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	EXPECT_LE(CmdWorst(CmdReadWindow(), CmdReference(before, "crt", "0.8 0.5 0.25")), 1);
	cvarSystem->SetCVarString("r_crt", "0");
	RB_FreeColorMappingProgram();
	RB_FreeGLSLProgram(&rbCRTStage);
	fileSystem = savedFileSystem;
}

// The underwater view as the game turns it on (through the render system), over the gradient with a
// depth of 0.25 in the window's left half and the far plane in its right: the demo program's halo,
// caustics, tint and depth fog, read with "_underwaterDepth", against the oracle's. Warp, soft
// focus, separation and particulate are off (they move samples between texels).
void TheUnderwaterViewMatchesTheReference() {
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	for (const char *name : {"underwater.vs", "underwater.fs"}) {
		fs.AddFile((std::string("glprogs/") + name).c_str(), CmdDemoText(name));
	}
	for (const char *name : {"r_underwaterWarp", "r_underwaterBlur", "r_underwaterAberration", "r_underwaterParticles"}) {
		cvarSystem->SetCVarString(name, "0");
	}
	cvarSystem->SetCVarString("r_underwaterBloom", "1.5");
	cvarSystem->SetCVarString("r_underwaterCaustics", "0.2");
	cvarSystem->SetCVarString("r_underwaterVisibility", "1");
	ASSERT_TRUE(tr.SetUnderwaterView(0.75f, kaVec3(0.1f, 0.4f, 0.5f), 100.0f));

	RB_SetDefaultGLState();
	CmdDrawGradient();
	const std::vector<uint8_t> before = CmdReadWindow();
	glDisable(GL_SCISSOR_TEST);
	GL_State(GLS_DEPTH_ALWAYS | GLS_NO_COLOR | GLS_NO_ALPHA);
	glClearDepth(1.0);
	glClear(GL_DEPTH_BUFFER_BIT);
	glEnable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	GL_Cull(CULL_TWO_SIDED);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glBegin(GL_QUADS);
	glVertex3f(-1.0f, -1.0f, -0.5f);
	glVertex3f(0.0f, -1.0f, -0.5f);
	glVertex3f(0.0f, 1.0f, -0.5f);
	glVertex3f(-1.0f, 1.0f, -0.5f);
	glEnd();

	// A perspective projection from 4 to 800 units.
	const float zNear = 4.0f, zFar = 800.0f;
	viewEntity_s entity;
	viewDef_s view;
	view.viewportRect = {0, 0, CMD_WIDTH - 1, CMD_HEIGHT - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.entities = &entity;
	for (float &v : view.projectionMat) {
		v = 0.0f;
	}
	view.projectionMat[0] = view.projectionMat[5] = 1.0f;
	view.projectionMat[10] = -(zFar + zNear) / (zFar - zNear);
	view.projectionMat[11] = -1.0f;
	view.projectionMat[14] = -2.0f * zFar * zNear / (zFar - zNear);
	backEnd.viewDef = &view;
	backEnd.frameCount = 120;
	RB_STD_Underwater();
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	ASSERT_NE(rbUnderwaterDepthImage, nullptr);
	EXPECT_STREQ(rbUnderwaterDepthImage->GetName(), "_underwaterDepth");
	char args[256];
	std::snprintf(args, sizeof(args), "0.75 0.1 0.4 0.5 100 %.9g %.9g %.9g 1.5 0.2 320 0.25 1",
	              view.projectionMat[10], view.projectionMat[14], 120 * 0.016666668f);
	EXPECT_LE(CmdWorst(CmdReadWindow(), CmdReference(before, "underwater", args)), 1);
	backEnd.viewDef = nullptr;
	tr.SetUnderwaterView(0.0f, kaVec3(0.0f, 0.0f, 0.0f), 1.0f);
	RB_FreeGLSLProgram(&rbUnderwaterStage);
	fileSystem = savedFileSystem;
}

class CmdMaterial : public kaMaterial {
public:
	~CmdMaterial() override { FreeData(); }
};

// A player's fill over a quad whose depth the scene holds: the colour (R A, G A, B A, A) blended with
// source alpha and one, so R A A is added where the quad is, nothing beside it; with the overlays
// skipped nothing at all.
void ThePlayerFillAddsItsPremultipliedColourWhereTheModelIs() {
	CmdMaterial material;
	MaterialBuilder(material).AddStage();
	material.coverage = COVERAGE_OPAQUE;
	material.sort = 2.0f;
	material.cullType = CULL_TWO_SIDED;
	kaRenderEntityLocal def;
	const float fill[4] = {1.0f, 0.0f, 0.0f, 0.5f};
	for (int i = 0; i < 4; i++) {
		def.parms.visColorC[i] = fill[i];
	}
	viewEntity_s entity;
	entity.def = &def;
	quadTriangles_t quad;
	const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
	for (int i = 0; i < 4; i++) {
		quad.verts[i].xyz = kaVec3(corners[i][0], corners[i][1], 0.0f);
	}
	drawSurf_s surf;
	quad.Wire(surf, &entity, &material, nullptr);
	surf.clipRect = {0, 0, CMD_WIDTH - 1, CMD_HEIGHT - 1, 0.0f, 1.0f};
	drawSurf_s *list[1] = {&surf};
	viewDef_s view;
	view.viewportRect = {0, 0, CMD_WIDTH - 1, CMD_HEIGHT - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.entities = &entity;
	for (int i = 0; i < 16; i++) {
		view.projectionMat[i] = i % 5 == 0 ? 1.0f : 0.0f;
	}
	backEnd.viewDef = &view;
	for (const char *skip : {"0", "1"}) {
		cvarSystem->SetCVarString("r_skipPlayerVisibilityEffects", skip);
		RB_SetDefaultGLState();
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
		glViewport(0, 0, CMD_WIDTH, CMD_HEIGHT);
		glDisable(GL_SCISSOR_TEST);
		glClearColor(0.0f, 0.0f, 0.2f, 1.0f);
		glClearDepth(1.0);
		glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
		// The model's depth, as the depth fill leaves it.
		glMatrixMode(GL_PROJECTION);
		glLoadMatrixf(view.projectionMat);
		glMatrixMode(GL_MODELVIEW);
		glLoadMatrixf(entity.modelViewMat);
		GL_State(GLS_NO_COLOR | GLS_NO_ALPHA);
		GL_Cull(CULL_TWO_SIDED);
		RB_RenderTriangleSurface(&quad.tri);
		RB_STD_DrawPlayerVisibilityEffects(list, 1);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		const std::vector<uint8_t> window = CmdReadWindow();
		const auto at = [&](int x, int y, int c) {
			return static_cast<int>(window[static_cast<size_t>(((CMD_HEIGHT - 1 - y) * CMD_WIDTH + x) * 4 + c)]);
		};
		const bool drawn = skip[0] == '0';
		EXPECT_NEAR(at(320, 240, 0), drawn ? 64 : 0, 1) << skip;
		EXPECT_NEAR(at(320, 240, 2), 51, 1) << skip;
		EXPECT_EQ(at(20, 20, 0), 0) << skip;
	}
	cvarSystem->SetCVarString("r_skipPlayerVisibilityEffects", "0");
	backEnd.viewDef = nullptr;
	// The closing state the outline passes leave.
	GLint value = -1;
	glGetIntegerv(GL_STENCIL_FUNC, &value);
	EXPECT_EQ(value, GL_ALWAYS);
	glGetIntegerv(GL_STENCIL_REF, &value);
	EXPECT_EQ(value, 128);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &value);
	EXPECT_EQ(value, GL_KEEP);
}

// Both special effects on the real context, after a command whose view has nothing opaque (so the
// captures hold nothing in front of the lights), which loads the sprite shape through the image
// manager: the blur composite over the gradient, with the reset's defaults and with a partial mix,
// and the glow sprites over a black window, each against finishes_ref.py.
void TheSpecialEffectsMatchTheReference() {
	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	for (const char *name : {"mospecial_depth", "mospecial_blur", "mospecial_medlabs", "mospecial_al"}) {
		for (const char *kind : {".vs", ".fs"}) {
			const std::string file = std::string(name) + kind;
			fs.AddFile(("glprogs/" + file).c_str(), CmdDemoText(file));
		}
	}
	const std::string spritePath = std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/gfx/lights/round.tga";
	{
		std::ifstream in(spritePath, std::ios::binary);
		std::ostringstream bytes;
		bytes << in.rdbuf();
		fs.AddFile("gfx/lights/round.tga", bytes.str());
	}
	// Lights ahead above and left, below and right, half off the left edge; a black one and one
	// behind the viewer draw nothing.
	const struct {
		float origin[3], colour[3];
	} rows[] = {
	    {{1500, 400, 250}, {1, 0.5f, 0.2f}}, {{1800, -500, -300}, {0.2f, 0.4f, 1}}, {{1000, 900, 0}, {0, 3, 0}},
	    {{1200, 0, 0}, {0, 0, 0}},           {{-500, 0, 0}, {1, 1, 1}},
	};
	const int lightCount = static_cast<int>(sizeof(rows) / sizeof(rows[0]));
	kaRenderWorldLocal world;
	kaRenderLightLocal lights[lightCount];
	for (int i = 0; i < lightCount; i++) {
		lights[i].parms.origin = kaVec3(rows[i].origin[0], rows[i].origin[1], rows[i].origin[2]);
		for (int c = 0; c < 3; c++) {
			lights[i].parms.materialParms[c] = rows[i].colour[c];
		}
		lights[i].world = &world;
		lights[i].index = i;
		world.lightDefs.Append(&lights[i]);
	}
	kaRenderWorldLocal *savedWorld = tr.primaryWorld;
	tr.primaryWorld = &world;

	CmdMaterial material;
	MaterialBuilder(material).AddStage();
	material.coverage = COVERAGE_TRANSLUCENT;
	quadTriangles_t quad;
	viewEntity_s entity;
	drawSurf_s surf;
	quad.Wire(surf, &entity, &material, nullptr);
	const drawSurf_s *list[1] = {&surf};
	viewDef_s view;
	view.viewportRect = {0, 0, CMD_WIDTH - 1, CMD_HEIGHT - 1, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.world = &world;
	view.surfaces = list;
	view.surfaceCount = 1;
	view.request.time = 1000;
	// Eye space looks down -z: the world's x forward is eye -z, y left eye -x, z up eye y; 90 degrees
	// across, near 4.
	const float mv[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	const float p[16] = {1, 0, 0, 0, 0, 4.0f / 3.0f, 0, 0, 0, 0, -1, -1, 0, 0, -8, 0};
	for (int i = 0; i < 16; i++) {
		view.worldEntity.modelViewMat[i] = mv[i];
		view.projectionMat[i] = p[i];
	}
	view.request.axis = kaMat3(kaVec3(1, 0, 0), kaVec3(0, 1, 0), kaVec3(0, 0, 1));

	// The blur block as the render system's reset gives it, then one that mixes part of the blur.
	const struct {
		float block[8];
		const char *reference;
	} blurs[] = {
	    {{0.694f, 0.694f, 0.694f, 1.0f, 4.0f, 0.31f, 0.5f, 500.0f}, "0.694 0.694 0.694 1 0.5"},
	    {{0.2f, 0.5f, 0.9f, 0.8f, 4.0f, 0.1f, 0.2f, 500.0f}, "0.2 0.5 0.9 0.8 0.2"},
	};
	for (const auto &row : blurs) {
		specialEffectsCommand_t cmd{};
		cmd.commandId = BECMD_SPECIAL_EFFECTS;
		cmd.viewDef = &view;
		cmd.effectMask = 3;
		for (int i = 0; i < 8; i++) {
			cmd.parms[12 + i] = row.block[i];
		}
		RB_DrawSpecialEffects(&cmd);
		ASSERT_TRUE(rbMOSpecialBlurPrepared);
		ASSERT_TRUE(rbMOSpecialALPrepared);
		RB_SetDefaultGLState();
		CmdDrawGradient();
		const std::vector<uint8_t> before = CmdReadWindow();
		view.entities = nullptr;
		RB_DisplaySpecialEffects(nullptr, true);
		EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
		char args[160];
		std::snprintf(args, sizeof(args), "256 0.0062 0 %g %g %s 0.25", row.block[5], row.block[4], row.reference);
		EXPECT_LE(CmdWorst(CmdReadWindow(), CmdReference(before, "blur", args)), 2) << args;
	}

	kaImage *shape = tr.specialEffectLightImage;
	ASSERT_NE(shape, nullptr);
	EXPECT_STREQ(shape->GetName(), "gfx/lights/round");
	EXPECT_FALSE(shape->defaulted);
	EXPECT_EQ(shape->opts.width, 64);
	EXPECT_EQ(shape->opts.height, 64);

	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glDisable(GL_SCISSOR_TEST);
	glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
	glClear(GL_COLOR_BUFFER_BIT);
	view.entities = &entity;
	RB_DisplaySpecialEffects(&entity, false);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	ScopedTempDir dir("glow-display");
	const std::string window = dir.Path() + "/window.npy", input = dir.Path() + "/lights.txt";
	CmdWriteNpy(window, CmdReadWindow());
	{
		std::ofstream out(input);
		for (const auto &row : rows) {
			for (const float v : mv) {
				out << v << ' ';
			}
			for (const float v : p) {
				out << v << ' ';
			}
			out << "0 1 0 0 0 1 " << row.origin[0] << ' ' << row.origin[1] << ' ' << row.origin[2] << ' '
			    << row.colour[0] << ' ' << row.colour[1] << ' ' << row.colour[2] << '\n';
		}
	}
	const CommandResult glow = RunCommand("/usr/bin/python3 -B " +
	                                      ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/draw/finishes_ref.py") +
	                                      " glow-window " + ShellQuote(spritePath) + " " + ShellQuote(window) + " < " +
	                                      ShellQuote(input) + " 2>&1");
	ASSERT_EQ(glow.status, 0) << glow.out;
	EXPECT_NE(glow.out.find("sprites=3 "), std::string::npos) << glow.out;
	int worst = -1, lit = -1;
	EXPECT_EQ(std::sscanf(glow.out.c_str() + glow.out.find("worst="), "worst=%d lit=%d", &worst, &lit), 2) << glow.out;
	EXPECT_GE(worst, 0) << glow.out;
	EXPECT_LE(worst, 1) << glow.out;
	// Three sprites of 64 to 192 pixels across.
	EXPECT_GT(lit, 20000) << glow.out;

	backEnd.viewDef = nullptr;
	tr.primaryWorld = savedWorld;
	world.lightDefs.Clear();
	tr.ShutdownSpecialEffects();
	for (newShaderStage_t *stage : {&rbMOSpecialDepthStage, &rbMOSpecialBlurStage, &rbMOSpecialMedLabsStage,
	                             &rbMOSpecialALStage}) {
		RB_FreeGLSLProgram(stage);
	}
	fileSystem = savedFileSystem;
}

void ColorMappingsScenario(FakeCommon &common) {
	kaCVar::RegisterStaticVars();
	cvarSystem->SetCVarInteger("r_windowWidth", CMD_WIDTH);
	cvarSystem->SetCVarInteger("r_windowHeight", CMD_HEIGHT);
	cvarSystem->SetCVarBool("r_hiddenWindow", true);
	const bool videoHeld = Sys_GetRenderWindowServices()->RetainVideoSystem();
	char error[256] = {};
	ASSERT_TRUE(R_InitRendererDevice(false, false, error, sizeof(error))) << error;
	globalImages->Init();
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	ASSERT_TRUE(glConfig.hasGlsl);
	TheFinishesMatchTheReference(common);
	TheUnderwaterViewMatchesTheReference();
	ThePlayerFillAddsItsPremultipliedColourWhereTheModelIs();
	TheSpecialEffectsMatchTheReference();
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace colormappingsdisplay

TEST(ColorMappingsDisplayChild, Run) {
	if (std::getenv(colormappingsdisplay::cmdScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the colour mappings test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	colormappingsdisplay::ColorMappingsScenario(common.fake);
}

TEST(DeviceBringUp, TheSwapFinishesMatchTheReferenceOnTheWindow) {
	displaytest::RunChildTest(colormappingsdisplay::cmdScenario, "1", "ColorMappingsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
