#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/SelfTestMaterial.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"

class kaCVar;

/*
	What the modern path's console self-tests share: the cvars a test forces, put back in reverse
	order on every way out; the result lines; and the synthetic frame (one triangle drawn by two or
	three surfaces, a 640 x 480 view that sees it, two point lights in front of it) turned into scene
	packets and a render graph the way a real frame is. Render thread only.

	The view: the camera at the world origin looks along +x with a 90 x 73.74 degree field, its near
	plane at 1 and crammed (the cluster grid starts at 0.25); the triangle stands at x = 2, facing it. The lights are point lights of radius 3 (a 6-unit box) at
	(1.25, 0.4, 0.3), warm (1, 0.6, 0.3), and (1.25, -0.4, -0.2), cool (0.3, 0.6, 1), both times
	`r_lightScale`, with white projection and falloff images and no shadows: each reaches the
	whole triangle, and each colours it differently.
*/

// The cvars one test forces. Each is saved the first time it is forced and restored, last forced
// first, when the record ends.
class rendererModernSelfTestCVars_t {
public:
	rendererModernSelfTestCVars_t() = default;
	~rendererModernSelfTestCVars_t();
	rendererModernSelfTestCVars_t(const rendererModernSelfTestCVars_t &) = delete;
	rendererModernSelfTestCVars_t &operator=(const rendererModernSelfTestCVars_t &) = delete;

	void Force(kaCVar &cvar, const char *value);
	void ForceBool(kaCVar &cvar, bool value) { Force(cvar, value ? "1" : "0"); }
	void ForceInteger(kaCVar &cvar, int value);
	// The first forced cvar that kept its value (a multiplayer game without cheats locks them).
	const char *Refused() const { return refused; }

private:
	static const int MAX_FORCED = 16;
	struct saved_s {
		kaCVar *cvar;
		std::string value;
	};
	saved_s saved[MAX_FORCED] = {};
	int count = 0;
	const char *refused = nullptr;
};

// One test's name, its checks and its forced cvars. Every check goes through Require, so a test
// hook can make the n-th check of a test fail.
class rendererModernSelfTest_t {
public:
	explicit rendererModernSelfTest_t(const char *name) : name(name) {}

	bool Require(bool ok);
	bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)));
	bool Pass(const char *format, ...) __attribute__((format(printf, 2, 3)));
	// "passed (shader library unavailable)" unless the modern shader library is ready.
	bool LibraryReady();
	// True, after printing the skip line, when a cvar the test (or the nested guard) forced kept its value.
	bool ForcedCVarsLocked(const rendererModernSelfTestCVars_t *guard = nullptr);

	const char *name;
	rendererModernSelfTestCVars_t cvars;

private:
	int checks = 0;
};

// Test hook: the test of this name fails its check of this number (1 the first); null for none.
extern const char *rg_modernSelfTestFailTest;
extern int rg_modernSelfTestFailCheck;

// The executor's live GL objects exist.
bool R_ModernSelfTest_ExecutorLive();
// A built-in program of the kind is found for the highest GLSL version, has a program object and linked.
bool R_ModernSelfTest_ProgramReady(modernGLShaderProgramKind_t kind);
const modernGLShaderProgramInfo_s *R_ModernSelfTest_ReadyProgram(modernGLShaderProgramKind_t kind);
// The program reflects a sampler of that name.
bool R_ModernSelfTest_ProgramHasSampler(const modernGLShaderProgramInfo_s &program, const char *name);

const int MODERN_SELF_TEST_REGISTERS = 4096;

// The synthetic frame. Packets and graph live as long as the scene; the plans built over them
// must not outlive it.
struct rendererModernGLSelfTestSurfaceScene_t {
	rendererModernGLSelfTestSurfaceScene_t();
	~rendererModernGLSelfTestSurfaceScene_t();
	rendererModernGLSelfTestSurfaceScene_t(const rendererModernGLSelfTestSurfaceScene_t &) = delete;
	rendererModernGLSelfTestSurfaceScene_t &operator=(const rendererModernGLSelfTestSurfaceScene_t &) = delete;

	// The triangle, `count` surfaces of the material (the default one when null; each sorts
	// `sortStep` after the one before) and, when asked, the two lights. False after printing the
	// test's failure line.
	bool Init(rendererModernSelfTest_t &test, int count, const kaMaterial *material, bool withLights,
	          float sortStep = 0.0f);
	// The synthetic materials; the accepted one is returned again without a second parse.
	const kaMaterial *InitOpaqueMaterial(rendererModernSelfTest_t &test);
	const kaMaterial *InitPBROpaqueMaterial(rendererModernSelfTest_t &test);
	// The lights' material, parsed once; null without a declaration manager.
	const kaMaterial *InitLightMaterial();

	// The frame through a legacy draw-view command, as the classic back end would hand it over.
	void BuildFromLegacyCommand();
	// A hand-made frame: open the one scene (false when refused), then passes and packets.
	bool BeginScene();
	// Builds the graph and prepares the material resource table for the finished frame.
	void FinishFrame();

	kaDrawVert verts[3];
	glIndex_t indexes[6];
	srfTriangles_s tri;
	viewEntity_s space;
	drawSurf_s surfaces[3];
	const drawSurf_s *list[3];
	int surfaceCount = 0;
	viewDef_s view;
	viewLight_s lights[2];
	// The lights' material and each light's evaluated registers (its colour in the shader parms).
	std::unique_ptr<kaSelfTestMaterial> lightMaterial;
	std::vector<float> lightRegisters[2];
	float registers[MODERN_SELF_TEST_REGISTERS];
	std::unique_ptr<kaSelfTestMaterial> synthetic;
	const kaMaterial *material = nullptr;
	renderCommandRecord_s drawView;
	std::unique_ptr<kaScenePacketFrame> frame;
	std::unique_ptr<kaRenderGraph> graph;
};

// Copies the triangle into the frame's temporary vertex and index space and hangs both handles
// on the surface. False after printing "<name> self-test failed: could not allocate ...".
bool R_ModernGLExecutor_InitSelfTestTriangleGeometry(srfTriangles_s &tri, const char *name);

// The draws the synthetic scene must produce: the packets when the default material's resource
// record has no fallback reason, else 0.
int R_ModernSelfTest_ExpectedDraws(const kaScenePacketFrame &frame, int packets);

// The G-buffer and PBR tests' frame: two surfaces of the material in one ambient pass.
bool R_ModernGLExecutor_BuildGBufferSelfTestFrame(rendererModernGLSelfTestSurfaceScene_t &scene,
                                                  rendererModernSelfTest_t &test, const kaMaterial *material);
