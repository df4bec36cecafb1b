// The stencil shadow pass on the real context (Mesa's llvmpipe, which offers the wrap operations and
// glStencilOpSeparate but no depth-bounds test): two box casters under a point light, projected by
// the fixture "shadow.vp", leave in the stencil buffer 128 plus the number of volumes that hold each
// pixel's surface point, as tests/fixtures/classic/stencil_volumes.py counts them; one- and two-sided
// drawing give the same image; the external-shadow modes pick their index counts; an empty chain or
// shadows off draw nothing; the pass ends with the interactions' stencil test.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "display/OffscreenTarget.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/programs/ARBProgramTable.h"
#include "renderer/draw/view/StencilShadow.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/shadows/SharedWorldInteractionStream.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char stencilScenario[] = "VELMOR_STENCIL_SHADOW_SCENARIO";
const int SIZE = 64;
const float WALL_Z = -10.0f;
const float LIGHT[3] = {2.5f, 2.0f, -1.5f};
const float BOXES[2][6] = {{-1.0f, -1.0f, -6.0f, 1.0f, 1.0f, -4.0f}, {-3.3f, -2.8f, -8.3f, -1.7f, -1.2f, -6.7f}};

std::string Fixture(const std::string &relative) {
	std::ifstream in(std::string(VELMOR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
	EXPECT_TRUE(in.good()) << relative;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// A box's corner c: bit 0 x, bit 1 y, bit 2 z at the maximum.
void Corner(const float *box, int c, float out[3]) {
	for (int a = 0; a < 3; a++) {
		out[a] = (c >> a & 1) ? box[3 + a] : box[a];
	}
}

// The box's twelve triangles, clockwise seen from outside as the engine winds its surfaces.
std::vector<int> BoxTriangles() {
	// Each face: its corners counter-clockwise seen from outside.
	const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
	std::vector<int> out;
	for (const auto &f : faces) {
		for (int t : {0, 2}) {
			out.insert(out.end(), {f[0], f[t == 0 ? 2 : 3], f[t == 0 ? 1 : 2]});
		}
	}
	return out;
}

// One box's shadow volume from the light: every corner twice (w 1 itself, w 0 at infinity away
// from the light), the silhouette's sides first, then the caps.
struct boxVolume_t {
	std::vector<shadowCache_s> verts;
	std::vector<glIndex_t> indexes;
	vertCache_s cache{};
	srfTriangles_s tri{};
	drawSurf_s surf{};

	void Build(const float *box, const viewEntity_s *space) {
		for (int c = 0; c < 8; c++) {
			float p[3];
			Corner(box, c, p);
			verts.push_back({p[0], p[1], p[2], 1.0f});
			verts.push_back({p[0], p[1], p[2], 0.0f});
		}
		const std::vector<int> tris = BoxTriangles();
		const int numTris = int(tris.size()) / 3;
		std::vector<int> facing(static_cast<size_t>(numTris), 0);
		for (int t = 0; t < numTris; t++) {
			float a[3], b[3], c[3];
			Corner(box, tris[3 * t], a);
			Corner(box, tris[3 * t + 1], b);
			Corner(box, tris[3 * t + 2], c);
			const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
			const float v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
			// Clockwise from outside: v x u points outwards, so a face turned to the light has d above 0.
			const float n[3] = {u[2] * v[1] - u[1] * v[2], u[0] * v[2] - u[2] * v[0], u[1] * v[0] - u[0] * v[1]};
			const float d = n[0] * (LIGHT[0] - a[0]) + n[1] * (LIGHT[1] - a[1]) + n[2] * (LIGHT[2] - a[2]);
			facing[size_t(t)] = d > 0.0f ? 1 : 0;
		}
		// Silhouette edges between a facing and a non-facing triangle, in the first one's order.
		for (int t1 = 0; t1 < numTris; t1++) {
			for (int e = 0; e < 3; e++) {
				const int v1 = tris[3 * t1 + e], v2 = tris[3 * t1 + (e + 1) % 3];
				for (int t2 = t1 + 1; t2 < numTris; t2++) {
					for (int k = 0; k < 3; k++) {
						if (tris[3 * t2 + k] != v2 || tris[3 * t2 + (k + 1) % 3] != v1) {
							continue;
						}
						const int f1 = facing[size_t(t1)], f2 = facing[size_t(t2)];
						if (f1 == f2) {
							continue;
						}
						const int a = 2 * v1, b = 2 * v2;
						indexes.insert(indexes.end(), {a, b ^ f1, b ^ f2, a ^ f2, a ^ f1, b ^ 1});
					}
				}
			}
		}
		const int sides = int(indexes.size());
		for (int t = 0; t < numTris; t++) {
			if (facing[size_t(t)]) {
				continue;
			}
			const int c0 = 2 * tris[3 * t], c1 = 2 * tris[3 * t + 1], c2 = 2 * tris[3 * t + 2];
			indexes.insert(indexes.end(), {c2, c1, c0, c0 ^ 1, c1 ^ 1, c2 ^ 1});
		}
		cache.clientMemory = reinterpret_cast<uint8_t *>(verts.data());
		tri.numVerts = int(verts.size());
		tri.numIndexes = int(indexes.size());
		tri.numIndexesWithoutCaps = sides;
		tri.numIndexesWithoutFrontCaps = int(indexes.size());
		tri.indexes = indexes.data();
		tri.shadowCacheEntry = &cache;
		surf.triangles = &tri;
		surf.entity = space;
		surf.clipRect = {0, 0, SIZE - 1, SIZE - 1, 0.0f, 1.0f};
	}
};

struct shadowScene_t {
	viewDef_s view;
	viewLight_s light;
	boxVolume_t volumes[2];

	void Build() {
		for (int i = 0; i < 16; i++) {
			view.worldEntity.modelMat[i] = view.worldEntity.modelViewMat[i] = (i % 5 == 0) ? 1.0f : 0.0f;
			view.projectionMat[i] = 0.0f;
		}
		// A 90 degree view with its far plane at infinity, so the volumes' far caps are drawn.
		view.projectionMat[0] = view.projectionMat[5] = 1.0f;
		view.projectionMat[10] = -0.999f;
		view.projectionMat[11] = -1.0f;
		view.projectionMat[14] = -2.0f;
		view.viewportRect = view.clipRect = {0, 0, SIZE - 1, SIZE - 1, 0.0f, 1.0f};
		light.globalOrigin = kaVec3(LIGHT[0], LIGHT[1], LIGHT[2]);
		for (int b = 0; b < 2; b++) {
			volumes[b].Build(BOXES[b], &view.worldEntity);
		}
		volumes[0].surf.nextInChain = &volumes[1].surf;
	}
	const drawSurf_s *Chain() const { return &volumes[0].surf; }
};

void DrawSceneDepth(const viewDef_s &view) {
	glMatrixMode(GL_PROJECTION);
	glLoadMatrixf(view.projectionMat);
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glDepthMask(GL_TRUE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClearDepth(1.0);
	glClearStencil(128);
	glStencilMask(255);
	glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
	glDisable(GL_CULL_FACE);
	glDisable(GL_STENCIL_TEST);
	glEnable(GL_DEPTH_TEST);
	glDepthFunc(GL_LESS);
	glBegin(GL_QUADS);
	glVertex3f(-20.0f, -20.0f, WALL_Z);
	glVertex3f(20.0f, -20.0f, WALL_Z);
	glVertex3f(20.0f, 20.0f, WALL_Z);
	glVertex3f(-20.0f, 20.0f, WALL_Z);
	glEnd();
	const std::vector<int> tris = BoxTriangles();
	glBegin(GL_TRIANGLES);
	for (const auto &box : BOXES) {
		for (int c : tris) {
			float p[3];
			Corner(box, c, p);
			glVertex3fv(p);
		}
	}
	glEnd();
}

std::vector<uint8_t> ReadStencil() {
	std::vector<uint8_t> out(SIZE * SIZE);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, SIZE, SIZE, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
	return out;
}
std::vector<float> ReadDepth() {
	std::vector<float> out(SIZE * SIZE);
	glReadPixels(0, 0, SIZE, SIZE, GL_DEPTH_COMPONENT, GL_FLOAT, out.data());
	return out;
}

// Lays the depth, then runs the pass over the chain as the light loop does (the shadow program
// bound and enabled around it); the stencil it leaves.
std::vector<uint8_t> DrawVolumes(shadowScene_t &scene, const drawSurf_s *chain) {
	DrawSceneDepth(scene.view);
	const std::vector<float> depthBefore = ReadDepth();
	glEnable(GL_STENCIL_TEST);
	glEnable(GL_CULL_FACE);
	glEnableClientState(GL_VERTEX_ARRAY);
	// On, as the back end keeps it outside the interaction passes: the pass turns it off for its
	// volumes and back on.
	glEnableClientState(GL_TEXTURE_COORD_ARRAY);
	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &scene.view;
	backEnd.vLight = &scene.light;
	backEnd.currentScissor = scene.view.clipRect;
	backEnd.faceCulling = CULL_UNKNOWN;
	backEnd.overBright = 1.0f;
	GL_ClearStateDelta();
	GL_Cull(CULL_FRONT);
	EXPECT_TRUE(R_BindARBProgram(GL_VERTEX_PROGRAM_ARB, 5, "stencil shadow vertex program", true));
	glEnable(GL_VERTEX_PROGRAM_ARB);
	RB_StencilShadowPass(chain);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	// The volumes never write depth.
	EXPECT_EQ(ReadDepth(), depthBefore);
	return ReadStencil();
}

// The same volumes drawn by the shared interaction stream from caster records, as one range of a
// light: each caster preloaded (not external), the shadow program bound by the range itself.
std::vector<uint8_t> DrawStreamVolumes(shadowScene_t &scene, bool twoSided) {
	DrawSceneDepth(scene.view);
	glEnable(GL_STENCIL_TEST);
	glEnable(GL_CULL_FACE);
	glEnableClientState(GL_VERTEX_ARRAY);
	backEnd = rbBackEndState_t{};
	backEnd.viewDef = &scene.view;
	backEnd.faceCulling = CULL_UNKNOWN;
	GL_ClearStateDelta();
	GL_Cull(CULL_FRONT);
	static classicInteractionDomainShadowCaster_s casters[2];
	rbSharedWorldInteractionGLPreparedView_s &p = rbSharedWorldInteractionGLPreparedView;
	rbSharedWorldInteractionGLPreparedLight_s light{};
	for (int chain = 0; chain < CLASSIC_INTERACTION_NUM_SHADOW_CHAINS; chain++) {
		light.firstShadowCaster[chain] = -1;
	}
	light.firstShadowCaster[CIDC_STENCIL_GLOBAL] = 0;
	light.numShadowCasters[CIDC_STENCIL_GLOBAL] = 2;
	for (int b = 0; b < 2; b++) {
		R_ClassicInteractionDomain_InitShadowCaster(&casters[b]);
		std::copy(scene.view.worldEntity.modelViewMat, scene.view.worldEntity.modelViewMat + 16,
		          casters[b].modelViewMatrix);
		casters[b].localLightOrigin[0] = LIGHT[0];
		casters[b].localLightOrigin[1] = LIGHT[1];
		casters[b].localLightOrigin[2] = LIGHT[2];
		const boxVolume_t &v = scene.volumes[b];
		p.shadowCasters[b] = {};
		p.shadowCasters[b].caster = &casters[b];
		p.shadowCasters[b].vertexData = v.verts.data();
		p.shadowCasters[b].indexData = v.indexes.data();
		p.shadowCasters[b].numVerts = v.tri.numVerts;
		p.shadowCasters[b].numIndexes = v.tri.numIndexes;
	}
	p.numPreparedShadowCasters = 2;
	p.twoSidedStencil = twoSided;
	classicInteractionDomainView_s domainView{};
	domainView.stencilReference = 128;
	domainView.useShadowVertexProgram = true;
	int32_t drawn = 0, external = 0;
	RB_SharedWorldInteractionGLDrawShadowRange(&p, &light, CIDC_STENCIL_GLOBAL, &domainView, &scene.view, &drawn,
	                                           &external);
	glDisable(GL_VERTEX_PROGRAM_ARB);
	EXPECT_EQ(drawn, 2);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	p.numPreparedShadowCasters = 0;
	p.twoSidedStencil = false;
	return ReadStencil();
}

void ExpectEndState() {
	GLint func = 0, ref = 0, mask = 0, fail = 0, zfail = 0, zpass = 0;
	glGetIntegerv(GL_STENCIL_FUNC, &func);
	glGetIntegerv(GL_STENCIL_REF, &ref);
	glGetIntegerv(GL_STENCIL_VALUE_MASK, &mask);
	glGetIntegerv(GL_STENCIL_FAIL, &fail);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &zfail);
	glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &zpass);
	EXPECT_EQ(func, GL_GEQUAL);
	EXPECT_EQ(ref, 128);
	EXPECT_EQ(mask, 255);
	EXPECT_EQ(fail, GL_KEEP);
	EXPECT_EQ(zfail, GL_KEEP);
	EXPECT_EQ(zpass, GL_KEEP);
	GLint backFail = 0, backZfail = 0, backZpass = 0;
	glGetIntegerv(GL_STENCIL_BACK_FAIL, &backFail);
	glGetIntegerv(GL_STENCIL_BACK_PASS_DEPTH_FAIL, &backZfail);
	glGetIntegerv(GL_STENCIL_BACK_PASS_DEPTH_PASS, &backZpass);
	EXPECT_EQ(backFail, GL_KEEP);
	EXPECT_EQ(backZfail, GL_KEEP);
	EXPECT_EQ(backZpass, GL_KEEP);
	EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
	EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
}

// The oracle's counts: -1 where it leaves the pixel out.
std::vector<int> OracleCounts(const ScopedTempDir &dir) {
	const std::string scene = dir.Path() + "/scene.txt", expected = dir.Path() + "/counts.txt";
	{
		std::ofstream out(scene);
		out << SIZE << " " << SIZE << " 1 1\n" << WALL_Z << "\n";
		out << LIGHT[0] << " " << LIGHT[1] << " " << LIGHT[2] << "\n2\n";
		for (const auto &box : BOXES) {
			for (float v : box) {
				out << v << " ";
			}
			out << "\n";
		}
	}
	const CommandResult oracle =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/stencil_volumes.py") +
	               " " + ShellQuote(scene) + " " + ShellQuote(expected) + " 2>&1");
	EXPECT_EQ(oracle.status, 0) << oracle.out;
	std::vector<int> counts;
	std::ifstream in(expected);
	std::string line;
	while (std::getline(in, line)) {
		counts.push_back(line == "-" ? -1 : std::atoi(line.c_str()));
	}
	EXPECT_EQ(counts.size(), size_t(SIZE * SIZE));
	counts.resize(size_t(SIZE * SIZE), -1);
	return counts;
}

// Pixels where the stencil is not 128 plus the oracle's count; every count must be seen often.
int Mismatches(const std::vector<uint8_t> &stencil, const std::vector<int> &counts, const char *what) {
	int wrong = 0, seen[3] = {0, 0, 0};
	for (int i = 0; i < SIZE * SIZE; i++) {
		const int want = counts[size_t(i)];
		if (want < 0) {
			continue;
		}
		seen[want < 3 ? want : 2]++;
		if (stencil[size_t(i)] != 128 + want && wrong++ < 5) {
			ADD_FAILURE() << what << " pixel " << i % SIZE << "," << i / SIZE << ": stencil "
			              << int(stencil[size_t(i)]) << ", volumes " << want;
		}
	}
	EXPECT_GT(seen[0], 300) << what;
	EXPECT_GT(seen[1], 150) << what;
	EXPECT_GT(seen[2], 20) << what;
	return wrong;
}

void StencilScenario() {
	FakeFileSystem fs;
	fs.AddFile("glprogs/shadow.vp", Fixture("glprogs/shadow.vp"));
	kaFileSystem *savedFileSystem = fileSystem;
	fileSystem = &fs;
	R_ResetARBProgramTableForTest();
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	ASSERT_TRUE(R_IsARBProgramValid(GL_VERTEX_PROGRAM_ARB, 5));
	ASSERT_EQ(tr.stencilIncr, GL_INCR_WRAP);
	ASSERT_NE(glStencilOpSeparate, nullptr);
	ASSERT_TRUE(tr.backEndUsesARB2Programs);

	displaytest::OffscreenTarget target;
	ASSERT_TRUE(target.Begin(SIZE, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL_ATTACHMENT));

	shadowScene_t scene;
	scene.Build();
	ScopedTempDir dir("stencil-shadow");
	const std::vector<int> counts = OracleCounts(dir);

	// Two-sided and one-sided, every external-shadow mode that keeps the volumes closed.
	std::vector<uint8_t> reference;
	for (int twoSided : {1, 0}) {
		for (int external : {0, 1}) {
			const std::string what = std::string(twoSided ? "two-sided" : "one-sided") + " r_useExternalShadows " +
			                         std::to_string(external);
			cvarSystem->SetCVarBool("r_useTwoSidedStencil", twoSided != 0);
			cvarSystem->SetCVarInteger("r_useExternalShadows", external);
			const std::vector<uint8_t> stencil = DrawVolumes(scene, scene.Chain());
			ExpectEndState();
			EXPECT_EQ(Mismatches(stencil, counts, what.c_str()), 0) << what;
			if (reference.empty()) {
				reference = stencil;
			}
			EXPECT_EQ(stencil, reference) << what << " differs from two-sided drawing with every index";
		}
	}
	// The view inside a volume's shadow flag keeps the caps (preload and depth-pass draws) while the
	// view is inside the light, and drops them outside it, where this view sees the volumes whole.
	cvarSystem->SetCVarInteger("r_useExternalShadows", 1);
	for (boxVolume_t &v : scene.volumes) {
		v.surf.surfFlags = 1;
	}
	for (bool inside : {true, false}) {
		scene.light.eyeInsideVolume = inside;
		EXPECT_EQ(DrawVolumes(scene, scene.Chain()), reference) << "eye inside the light " << inside;
	}
	// Mode 2 draws the sides alone, with the preload: the open volumes count wrong where a ray
	// leaves them through a missing cap, as they do here, but the same one- and two-sided.
	cvarSystem->SetCVarInteger("r_useExternalShadows", 2);
	cvarSystem->SetCVarBool("r_useTwoSidedStencil", true);
	const std::vector<uint8_t> open = DrawVolumes(scene, scene.Chain());
	cvarSystem->SetCVarBool("r_useTwoSidedStencil", false);
	EXPECT_EQ(DrawVolumes(scene, scene.Chain()), open);
	EXPECT_NE(open, reference);
	cvarSystem->SetCVarInteger("r_useExternalShadows", 1);
	cvarSystem->SetCVarBool("r_useTwoSidedStencil", true);

	// The stream's range, one- and two-sided, lays down the same counts.
	for (const bool twoSided : {true, false}) {
		const std::vector<uint8_t> stream = DrawStreamVolumes(scene, twoSided);
		EXPECT_EQ(Mismatches(stream, counts, twoSided ? "stream two-sided" : "stream one-sided"), 0);
		EXPECT_EQ(stream, reference) << (twoSided ? "two-sided" : "one-sided");
		GLint func = 0, ref = 0;
		glGetIntegerv(GL_STENCIL_FUNC, &func);
		glGetIntegerv(GL_STENCIL_REF, &ref);
		EXPECT_EQ(func, GL_GEQUAL);
		EXPECT_EQ(ref, 128);
	}

	// Nothing to draw: the stencil stays cleared.
	const std::vector<uint8_t> cleared(SIZE * SIZE, 128);
	EXPECT_EQ(DrawVolumes(scene, nullptr), cleared);
	cvarSystem->SetCVarBool("r_shadows", false);
	EXPECT_EQ(DrawVolumes(scene, scene.Chain()), cleared);
	cvarSystem->SetCVarBool("r_shadows", true);

	target.End();
	backEnd = rbBackEndState_t{};
	if (glConfig.isInitialized) {
		tr.ShutdownOpenGL();
	}
	displaytest::ReleaseSmallDevice(videoHeld);
	R_ResetARBProgramTableForTest();
	fileSystem = savedFileSystem;
}

} // namespace

TEST(StencilShadowDisplayChild, Run) {
	if (std::getenv(stencilScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the stencil shadow display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	StencilScenario();
}

TEST(DeviceBringUp, StencilShadowVolumesCountTheVolumesHoldingEachPixelOneAndTwoSided) {
	displaytest::RunChildTest(stencilScenario, "stencil", "StencilShadowDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
