/*
 * Forces cvars, counts checks, prints results and builds a small drawable scene for the modern
 * renderer's self-tests. Initialising a scene uploads the triangle and fills the view, the
 * surfaces and, if asked, the lights. Packets then come from a legacy draw-view command or are
 * added by hand; both routes end in FinishFrame, which derives the render graph and the material
 * table from them. The view and its surfaces point at storage inside the scene object, so it must
 * stay alive while they are in use.
 */
#include "renderer/modern/selftests/SelfTestFrame.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "renderer/materials/ResourceTable.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/system/RenderSystemLocal.h"

// Both are read in Require. The name "RendererPBRVisible" with number 2 makes that test's second
// check fail even when its condition held.
const char *rg_modernSelfTestFailTest = nullptr;
int rg_modernSelfTestFailCheck = 0;

// Where records nest, the inner one holds the value the outer one forced, so it has to end first
// for the user's own value to come back last.
rendererModernSelfTestCVars_t::~rendererModernSelfTestCVars_t() {
	for (int i = count - 1; i >= 0; i--) {
		saved[i].cvar->SetString(saved[i].value.c_str());
	}
}

void rendererModernSelfTestCVars_t::Force(kaCVar &cvar, const char *value) {
	bool known = false;
	// A cvar forced twice keeps its first saved value: forced to "0" and later to "1", it still
	// returns to what it was before the test.
	for (int i = 0; i < count; i++) {
		known = known || saved[i].cvar == &cvar;
	}
	if (!known && count < MAX_FORCED) {
		saved[count].cvar = &cvar;
		saved[count].value = cvar.GetString();
		count++;
	} else if (!known) {
		// Never change what could not be put back.
		return;
	}
	cvar.SetString(value);
	// A refusal is found by reading the text back. The comparison is exact, so a cvar that stored
	// "1.0" for "1" would count as refused. Only the first name is kept, for the skip line.
	if (refused == nullptr && std::strcmp(cvar.GetString(), value) != 0) {
		refused = cvar.GetName();
	}
}

void rendererModernSelfTestCVars_t::ForceInteger(kaCVar &cvar, int value) {
	char text[16];
	std::snprintf(text, sizeof(text), "%d", value);
	Force(cvar, text);
}

bool rendererModernSelfTest_t::Require(bool ok) {
	// Counted before the hook is compared, so the first check is number 1. The caller has already
	// evaluated the condition, so its side effects, such as adding a packet, happen even when the
	// hook turns the result to false.
	checks++;
	if (rg_modernSelfTestFailTest != nullptr && std::strcmp(rg_modernSelfTestFailTest, name) == 0 &&
	    rg_modernSelfTestFailCheck == checks) {
		return false;
	}
	return ok;
}

bool rendererModernSelfTest_t::Fail(const char *format, ...) {
	char text[512];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Printf("%s self-test failed: %s\n", name, text);
	return false;
}

bool rendererModernSelfTest_t::Pass(const char *format, ...) {
	char text[1024];
	va_list args;
	va_start(args, format);
	std::vsnprintf(text, sizeof(text), format, args);
	va_end(args);
	common->Printf("%s self-test passed (%s)\n", name, text);
	return true;
}

bool rendererModernSelfTest_t::ForcedCVarsLocked(const rendererModernSelfTestCVars_t *guard) {
	const char *refused = (guard != nullptr ? guard : &cvars)->Refused();
	if (refused == nullptr) {
		return false;
	}
	common->Printf("%s self-test skipped: %s is locked in this game\n", name, refused);
	return true;
}

bool rendererModernSelfTest_t::LibraryReady() {
	R_ModernGLExecutor_StartShaderLibrary();
	R_ModernGLShaderLibrary_EnsureStarted();
	return R_ModernGLShaderLibrary_Stats().available;
}

bool R_ModernSelfTest_ExecutorLive() {
	// A self-test uses the executor whole: a deferred library is built now.
	R_ModernGLExecutor_StartShaderLibrary();
	return rg_modernGLExecutorAvailable && rg_modernGLExecutorInitialized && rg_modernGLExecutorVAO != 0 &&
	       rg_modernGLExecutorFrameUBO != 0;
}

const modernGLShaderProgramInfo_s *R_ModernSelfTest_ReadyProgram(modernGLShaderProgramKind_t kind) {
	const modernGLShaderLibraryStats_s &s = R_ModernGLShaderLibrary_Stats();
	const modernGLShaderProgramInfo_s *p = R_ModernGLShaderLibrary_FindProgram(kind, s.highestGLSL);
	// Finding a program is not enough: one that is not ready, or is of another GLSL version than
	// the highest, becomes null.
	return p != nullptr && p->program != 0 && p->ready && p->glslVersion == s.highestGLSL ? p : nullptr;
}

bool R_ModernSelfTest_ProgramReady(modernGLShaderProgramKind_t kind) { return R_ModernSelfTest_ReadyProgram(kind) != nullptr; }

bool R_ModernSelfTest_ProgramHasSampler(const modernGLShaderProgramInfo_s &program, const char *name) {
	for (int i = 0; i < program.samplers.count; i++) {
		const modernGLShaderReflection_s &r = program.samplers.records[i];
		// A matching name also needs `found` and a location of 0 or more. When no record fits, GL
		// is asked, and it answers -1 for a name that is not an active uniform. GLEW loads that
		// entry point at run time, hence its null test.
		if (r.found && r.location >= 0 && std::strcmp(r.name, name) == 0) {
			return true;
		}
	}
	// The reflection lists only the shared names; a program's own samplers are asked of GL.
	return program.program != 0 && glGetUniformLocation != nullptr && glGetUniformLocation(program.program, name) >= 0;
}

bool R_ModernGLExecutor_InitSelfTestTriangleGeometry(srfTriangles_s &tri, const char *name) {
	// The sizes are fixed, so `tri` must point to at least 3 vertices and 6 indexes, whatever its
	// counts say.
	vertCache_s *vertex = vertexCache.AllocFrameTemp(tri.verts, 3 * static_cast<int>(sizeof(kaDrawVert)), false);
	vertCache_s *index = vertexCache.AllocFrameTemp(tri.indexes, 6 * static_cast<int>(sizeof(glIndex_t)), true);
	if (vertex == nullptr || index == nullptr) {
		common->Printf("%s self-test failed: could not allocate self-test geometry uploads\n",
		               name != nullptr ? name : "Renderer");
		return false;
	}
	tri.vertexCacheEntry = vertex;
	tri.indexCacheEntry = index;
	return true;
}

int R_ModernSelfTest_ExpectedDraws(const kaScenePacketFrame &frame, int packets) {
	if (tr.defaultMaterial == nullptr) {
		return 0;
	}
	// The first packet drawn with the default material decides for the frame: its record either
	// lets `packets` through or gives 0. With no such packet, nothing is expected.
	for (int i = 0; i < frame.NumDrawPackets(); i++) {
		const drawPacket_s &p = frame.DrawPacket(i);
		if (p.surface == nullptr || p.surface->surfMaterial != tr.defaultMaterial) {
			continue;
		}
		const materialResourceTableRecord_s *record = R_MaterialResourceTable_RecordForIndex(p.materialIndex);
		return record != nullptr && record->fallbackReason == MRFR_NONE ? packets : 0;
	}
	return 0;
}

rendererModernGLSelfTestSurfaceScene_t::rendererModernGLSelfTestSurfaceScene_t()
    : frame(new kaScenePacketFrame), graph(new kaRenderGraph) {
	std::memset(static_cast<void *>(&tri), 0, sizeof(tri));
	std::memset(registers, 0, sizeof(registers));
	static const float positions[3][3] = {{-0.65f, -0.55f, 0.0f}, {0.65f, -0.55f, 0.0f}, {0.0f, 0.65f, 0.0f}};
	static const float st[3][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.5f, 1.0f}};
	for (int i = 0; i < 3; i++) {
		kaDrawVert &v = verts[i];
		v.Clear();
		v.xyz = kaVec3(positions[i][0], positions[i][1], positions[i][2]);
		v.st = kaVec2(st[i][0], st[i][1]);
		std::memset(v.color, 255, sizeof(v.color));
		v.normal = kaVec3(0.0f, 0.0f, 1.0f);
		v.tangents[0] = kaVec3(1.0f, 0.0f, 0.0f);
		v.tangents[1] = kaVec3(0.0f, 1.0f, 0.0f);
	}
	// Both windings, so the triangle is seen whatever the cull.
	const glIndex_t order[6] = {0, 1, 2, 0, 2, 1};
	std::memcpy(indexes, order, sizeof(indexes));
	tri.numVerts = 3;
	tri.verts = verts;
	tri.numIndexes = 6;
	tri.indexes = indexes;
	tri.bounds[0] = kaVec3(-0.65f, -0.55f, -0.01f);
	tri.bounds[1] = kaVec3(0.65f, 0.65f, 0.01f);
}

rendererModernGLSelfTestSurfaceScene_t::~rendererModernGLSelfTestSurfaceScene_t() = default;

bool rendererModernGLSelfTestSurfaceScene_t::Init(rendererModernSelfTest_t &test, int count,
                                                  const kaMaterial *surfaceMaterial, bool withLights, float sortStep) {
	material = surfaceMaterial != nullptr ? surfaceMaterial : tr.defaultMaterial;
	// EvaluateRegisters writes into the fixed `registers` array further down, so the count is
	// tested against its capacity first.
	if (material != nullptr && material->GetNumRegisters() > MODERN_SELF_TEST_REGISTERS) {
		return test.Fail("synthetic material register count exceeds capacity");
	}
	if (!R_ModernGLExecutor_InitSelfTestTriangleGeometry(tri, test.name)) {
		return false;
	}
	// The camera at the world origin looks along +x; the triangle stands 2 units ahead, facing it,
	// so its model-view is a move of 2 along the eye's -z.
	view = viewDef_s{};
	view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	view.request.width = 640;
	view.request.height = 480;
	view.request.origin.Zero();
	view.request.axis.Identity();
	view.request.fovX = 90.0f;
	view.request.fovY = 73.74f;
	// The triangle stands nearer than `r_znear` (the projection's near plane is at 1): with the near
	// plane crammed the cluster grid starts at 0.25, in front of it, so the deferred resolve rebuilds
	// its points where they are instead of clamping them onto a grid near plane behind them.
	view.request.cramNearPlane = true;
	const float nearZ = 1.0f;
	std::memset(view.projectionMat, 0, sizeof(view.projectionMat));
	// Column-major, and matched to the fields of view: 1/tan(45) = 1 and 1/tan(36.87) = 1.333 =
	// 640/480. A new size or angle means new entries here as well.
	view.projectionMat[0] = 1.0f;
	view.projectionMat[5] = 640.0f / 480.0f;
	// There is no far plane: at distance d the depth is 0.999 - 2/d, so the triangle at d = 2
	// lands at -0.001, and distant points approach 0.999 without reaching it.
	view.projectionMat[10] = -0.999f;
	view.projectionMat[11] = -1.0f;
	view.projectionMat[14] = -2.0f * nearZ;
	// Read by columns: world +x goes to eye -z, +y to eye -x and +z to eye +y.
	const float worldToEye[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
	std::memcpy(view.worldEntity.modelViewMat, worldToEye, sizeof(worldToEye));
	// Also by columns: the model's normal, +z, turns to world -x, back towards the camera, and the
	// last column puts the triangle at x = 2.
	const float modelToWorld[16] = {0, -1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 2, 0, 0, 1};
	space = viewEntity_s{};
	std::memcpy(space.modelMat, modelToWorld, sizeof(modelToWorld));
	for (int i = 0; i < 16; i++) {
		// Written out by hand as the product of the two matrices above: the rotations cancel to
		// the identity and x = 2 becomes z = -2. A change to either matrix has to be carried over
		// here.
		space.modelViewMat[i] = (i % 5) == 0 ? 1.0f : 0.0f;
	}
	space.modelViewMat[14] = -2.0f;
	view.entities = &space;
	if (material != nullptr && material->GetNumRegisters() > 0) {
		const float parms[12] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
		material->EvaluateRegisters(registers, parms, &view, nullptr);
	}
	// The arrays hold three surfaces, so 0 becomes 1 and 5 becomes 3; loops over the surfaces must
	// use `surfaceCount`, not the number asked for.
	surfaceCount = count < 1 ? 1 : (count > 3 ? 3 : count);
	const float sort = material != nullptr ? material->GetSort() : 0.0f;
	for (int i = 0; i < surfaceCount; i++) {
		surfaces[i] = drawSurf_s{};
		surfaces[i].triangles = &tri;
		surfaces[i].entity = &space;
		surfaces[i].surfMaterial = material;
		surfaces[i].sortKey = sort + sortStep * static_cast<float>(i);
		surfaces[i].registers = registers;
		surfaces[i].clipRect = view.viewportRect;
		list[i] = &surfaces[i];
	}
	view.surfaces = list;
	view.surfaceCount = surfaceCount;
	view.lights = nullptr;
	if (withLights) {
		// Two point lights between the camera and the triangle, left-high and right-low, each reaching
		// well past it. A light without a material of its own would have no colour and no images, and
		// planes left at zero would place every point outside its projection: each light gets what the
		// front end derives for a point light.
		const float origins[2][3] = {{1.25f, 0.4f, 0.3f}, {1.25f, -0.4f, -0.2f}};
		const float colors[2][3] = {{1.0f, 0.6f, 0.3f}, {0.3f, 0.6f, 1.0f}};
		const float lightRadius = 3.0f;
		// May be null. The lights then keep their position, radius and planes but have no
		// material, registers or falloff image.
		const kaMaterial *shape = InitLightMaterial();
		for (int i = 0; i < 2; i++) {
			lights[i] = viewLight_s{};
			viewLight_s &l = lights[i];
			l.next = i == 0 ? &lights[1] : nullptr;
			l.isPoint = true;
			l.globalOrigin = kaVec3(origins[i][0], origins[i][1], origins[i][2]);
			l.radius = kaVec3(lightRadius, lightRadius, lightRadius);
			// S, T and the falloff run from 0 to 1 across the light's box; Q is 1 everywhere.
			const float half = 0.5f / lightRadius;
			// With radius 3, `half` is 1/6. For the first light the x offset is 0.5 - 1.25/6 =
			// 0.292, so the light's centre gives S = 0.5 and the triangle at x = 2 gives 0.625.
			l.projectionPlanes[0] = kaPlane(half, 0.0f, 0.0f, 0.5f - half * origins[i][0]);
			l.projectionPlanes[1] = kaPlane(0.0f, half, 0.0f, 0.5f - half * origins[i][1]);
			l.projectionPlanes[2] = kaPlane(0.0f, 0.0f, 0.0f, 1.0f);
			l.projectionPlanes[3] = kaPlane(0.0f, 0.0f, half, 0.5f - half * origins[i][2]);
			l.clipRect.left = 0;
			l.clipRect.bottom = 0;
			l.clipRect.right = 639;
			l.clipRect.top = 479;
			l.localInteractions = &surfaces[0];
			if (shape != nullptr) {
				const float parms[12] = {colors[i][0], colors[i][1], colors[i][2], 1, 0, 0, 0, 0, 0, 0, 0, 0};
				// The light keeps a pointer to this vector's data, so it must not be resized while
				// the view is in use. At least one element is allocated, even for a material
				// without registers.
				lightRegisters[i].assign(size_t(std::max(1, shape->GetNumRegisters())), 0.0f);
				shape->EvaluateRegisters(lightRegisters[i].data(), parms, &view, nullptr);
				l.lightMaterial = shape;
				l.registers = lightRegisters[i].data();
				l.attenuationImage = shape->LightFalloffImage();
			}
		}
		view.lights = &lights[0];
	}
	frame->Clear();
	graph->Clear();
	return true;
}

namespace {

// A declaration manager that can make materials: one started without the renderer's types has none.
bool MaterialsDeclarable() {
	return declManager != nullptr && declManager->GetDeclTypeFromName("material") == DECL_MATERIAL;
}

const kaMaterial *AcceptMaterial(rendererModernSelfTest_t &test, std::unique_ptr<kaSelfTestMaterial> &synthetic,
                                 const kaMaterial *&accepted, const char *text, bool pbr) {
	// The cached material is reused only while the scene's `material` is still the synthetic one.
	// If Init has since chosen another, the text is parsed anew.
	if (accepted != nullptr && synthetic != nullptr && accepted == synthetic->material) {
		return accepted;
	}
	const char *kind = pbr ? "PBR" : "opaque";
	if (!MaterialsDeclarable()) {
		test.Fail("decl manager unavailable for synthetic %s material", kind);
		return nullptr;
	}
	synthetic.reset(new kaSelfTestMaterial);
	if (!synthetic->Parse(text)) {
		synthetic.reset();
		test.Fail("could not parse synthetic %s material", kind);
		return nullptr;
	}
	const kaMaterial *m = synthetic->material;
	const bool drawn = m->IsDrawn();
	const bool translucent = m->Coverage() == COVERAGE_TRANSLUCENT;
	if (!drawn || translucent || m->GetSort() >= 100.0f || (pbr && !m->Pbr().hasPBR)) {
		// The line is printed before the reset because `m` comes from `synthetic`.
		test.Fail("synthetic %s material is not opaque-compatible (drawn=%d coverage=%d sort=%.3f)", kind, drawn ? 1 : 0,
		          static_cast<int>(m->Coverage()), m->GetSort());
		synthetic.reset();
		return nullptr;
	}
	accepted = m;
	return m;
}

} // namespace

const kaMaterial *rendererModernGLSelfTestSurfaceScene_t::InitLightMaterial() {
	if (lightMaterial != nullptr) {
		return lightMaterial->material;
	}
	if (!MaterialsDeclarable()) {
		return nullptr;
	}
	lightMaterial.reset(new kaSelfTestMaterial);
	// White projection and falloff, coloured by the shader parms, casting no shadows.
	if (!lightMaterial->Parse("{ noShadows lightFalloffImage _white { map _white colored zeroClamp } }")) {
		lightMaterial.reset();
		return nullptr;
	}
	return lightMaterial->material;
}

const kaMaterial *rendererModernGLSelfTestSurfaceScene_t::InitOpaqueMaterial(rendererModernSelfTest_t &test) {
	return AcceptMaterial(test, synthetic, material,
	                      "{ { blend bumpmap map _flat } { blend diffusemap map _white } "
	                      "{ blend specularmap map _black } }",
	                      false);
}

const kaMaterial *rendererModernGLSelfTestSurfaceScene_t::InitPBROpaqueMaterial(rendererModernSelfTest_t &test) {
	// The scalars 0.75, 0.35, 0.8 and 0.9 all differ, so a test that reads them back can tell when
	// two have changed places.
	return AcceptMaterial(test, synthetic, material,
	                      "{ { blend bumpmap map _flat } { blend diffusemap map _white } "
	                      "{ blend specularmap map _black } "
	                      "pbr { workflow metallicRoughness albedoMap _white normalMap _flat normalFormat tangentRG "
	                      "emissiveMap _white metallic 0.75 roughness 0.35 ao 0.8 normalScale 0.9 "
	                      "emissiveColor 0.1 0.2 0.3 } }",
	                      true);
}

void rendererModernGLSelfTestSurfaceScene_t::BuildFromLegacyCommand() {
	drawView = renderCommandRecord_s{};
	drawView.commandId = RC_DRAW_VIEW;
	drawView.viewDef = &view;
	frame->Clear();
	R_ScenePackets_BuildLegacyCommandStream(&drawView, *frame);
	FinishFrame();
}

bool rendererModernGLSelfTestSurfaceScene_t::BeginScene() {
	frame->Clear();
	// The hand-made order is BeginScene, AddPass with its packets, FinishScene on the frame, then
	// FinishFrame. The graph is not cleared here and keeps its earlier contents until FinishFrame
	// rebuilds it.
	return frame->AddScene(&view, true);
}

void rendererModernGLSelfTestSurfaceScene_t::FinishFrame() {
	graph->Clear();
	R_RenderGraph_BuildFromScenePackets(*frame, *graph);
	// Records are looked up by a packet's material index, so the table must be prepared for this
	// frame before a test reads one. A test that then changes a cvar affecting admission has to
	// prepare it again.
	R_MaterialResourceTable_PrepareFrame(*frame);
}
