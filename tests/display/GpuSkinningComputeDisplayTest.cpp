// GPU skinning's compute program on llvmpipe: the surface's ambient block holds, read back from GL,
// what the processor reference poses, vertex by vertex. The inputs reach the GPU through the upload
// manager's frame stream; the ambient block is the vertex cache's own buffer on the device's context.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "lib/math/simd/SIMD.h"
#include "renderer/classic/ClassicReports.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/classic/GpuSkinning.h"
#include "renderer/classic/GpuSkinningSurface.h"
#include "renderer/classic/skinning/GpuSkinningGL.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/modern/VertexCache.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/RandomSkinning.h"
#include "support/VertexCacheTestAccess.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Environment variable that links the two tests at the end of the file: the parent names it when
// it starts the child test, and the child skips itself when it is unset. Only its presence is
// checked, so its value does not matter.
const char gpuSkinningComputeScenario[] = "VELMOR_GPU_SKINNING_COMPUTE_SCENARIO";

// The work groups of every dispatch, passed on to the driver.
PFNGLDISPATCHCOMPUTEPROC gscRealDispatch = nullptr;
// One {x, y, z} entry per call, in call order. The posing check clears it just before preparing
// its surface, so the comparison there covers that surface's dispatches alone.
std::vector<std::vector<GLuint>> gscDispatches;
// Stands in for the driver's entry point, so it needs the same signature and the GLAPIENTRY
// calling convention. gscRealDispatch has to be filled in before this is installed, or the
// forwarding call goes through null.
void GLAPIENTRY GscRecordDispatch(GLuint x, GLuint y, GLuint z) {
	gscDispatches.push_back({x, y, z});
	gscRealDispatch(x, y, z);
}

// Reads through the entry's own offset, since the block need not begin at the start of its buffer.
std::vector<kaDrawVert> GscReadBlock(const vertCache_s *entry, int count) {
	std::vector<kaDrawVert> out(static_cast<size_t>(count));
	glBindBuffer(GL_COPY_READ_BUFFER, GLuint(entry->bufferName));
	// The 64 is the byte stride of one vertex and has to agree with sizeof(kaDrawVert): the vector
	// is sized by the type, the read by this number.
	glGetBufferSubData(GL_COPY_READ_BUFFER, entry->offset, GLsizeiptr(count) * 64, out.data());
	return out;
}

// Random joints of modest size, so that float rounding stays far below the tolerance.
void GscExpectNear(const kaVec3 &got, const kaVec3 &want, const char *what, int v) {
	for (int k = 0; k < 3; k++) {
		EXPECT_NEAR(got[k], want[k], 1e-5f) << what << " " << k << " of vertex " << v;
	}
}

// Poses one surface through the normal prepare path, then poses the same inputs with
// R_GpuSkinning_DeformVertexCPU and compares the two. The fixed seed makes every run use the same
// vertices and joints.
void GscPosesLikeTheProcessor() {
	std::mt19937 rng(159);
	// 65 vertices are expected to take two work groups, the second only partly filled, so both the
	// rounding up of the group count and the end of the vertex range are exercised.
	const int numVerts = 65;
	const int numJoints = 8;
	std::vector<kaDrawVert> bind(numVerts);
	std::vector<gpuSkinningVertex_s> skin(numVerts);
	for (int v = 0; v < numVerts; v++) {
		RandomSkinnedVertex(rng, v, numJoints, bind[size_t(v)], skin[size_t(v)]);
		// A zero weight is skipped whatever joint it names.
		if (1 + v % 4 == 2) {
			// Taken for v = 1, 5, 9 and so on up to 61. Joint 70000 is far beyond the 8 in the
			// palette, so a contract, shader or reference that looked at the index before the
			// weight would show up here.
			skin[size_t(v)].joints[3] = 70000;
		}
	}
	const std::vector<float> palette = RandomJointPalette(rng, numJoints);

	srfTriangles_s *tri = R_AllocStaticTriSurf();
	tri->numVerts = numVerts;
	ASSERT_TRUE(R_GpuSkinning_AttachSurfaceContract(tri, bind.data(), skin.data(), numVerts, palette.data(), numJoints,
	                                                12, false, GPU_SKINNING_FALLBACK_NONE, numJoints));
	// Set by hand so that the check after the preparation can tell that it was cleared there.
	tri->frameCachesBuilt = true;
	gscDispatches.clear();
	// The source, skin and joint blocks go through the upload manager's frame stream.
	R_RendererUpload_BeginFrame(1);
	ASSERT_TRUE(R_RendererUpload_DynamicFrameBridgeAvailable());
	ASSERT_TRUE(R_GpuSkinning_PrepareAmbientCache(tri, true));
	// Three allocations for the three input blocks. The output is not among them, because it lives
	// in the vertex cache's buffer. The counts are read before the frame is ended.
	EXPECT_EQ(R_RendererUpload_Stats()->streamAllocations, 3);
	EXPECT_EQ(R_RendererUpload_Stats()->persistentWrites, 3);
	R_RendererUpload_EndFrame();
	EXPECT_EQ(gscDispatches, (std::vector<std::vector<GLuint>>{{2, 1, 1}}));
	ASSERT_NE(tri->vertexCacheEntry, nullptr);
	EXPECT_EQ(tri->vertexCacheEntry->state, VCS_STATIC);
	EXPECT_NE(tri->vertexCacheEntry->bufferName, 0u);
	EXPECT_FALSE(tri->frameCachesBuilt);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

	const std::vector<kaDrawVert> posed = GscReadBlock(tri->vertexCacheEntry, numVerts);
	// Joint floats, joint count and floats per joint: the same 12 that was given when the contract
	// was attached.
	const gpuSkinningJointPalette_s jp = {palette.data(), numJoints, 12};
	for (int v = 0; v < numVerts; v++) {
		kaDrawVert want;
		ASSERT_TRUE(R_GpuSkinning_DeformVertexCPU(bind[size_t(v)], skin[size_t(v)], jp, want));
		const kaDrawVert &got = posed[size_t(v)];
		// Positions and directions are computed on both sides and may round differently, so they
		// get a tolerance, unlike the copied fields below.
		GscExpectNear(got.xyz, want.xyz, "position", v);
		GscExpectNear(got.normal, want.normal, "normal", v);
		GscExpectNear(got.tangents[0], want.tangents[0], "first tangent", v);
		GscExpectNear(got.tangents[1], want.tangents[1], "second tangent", v);
		// Copied word for word.
		EXPECT_EQ(std::memcmp(got.color, want.color, 4), 0) << v;
		EXPECT_EQ(std::memcmp(got.auxBytes, want.auxBytes, 4), 0) << v;
		EXPECT_EQ(std::memcmp(&got.st, &want.st, sizeof(got.st)), 0) << v;
		// The vertex moved: nothing here is posed by the copy alone.
		EXPECT_GT(std::fabs(got.xyz[0] - bind[size_t(v)].xyz[0]) + std::fabs(got.xyz[1] - bind[size_t(v)].xyz[1]), 0.0f);
	}
	const gpuSkinningStats_s &stats = R_GpuSkinning_GetStats();
	// Exact totals hold because this is the first surface the scenario prepares; a check that
	// prepared another one earlier would change them.
	EXPECT_EQ(stats.prepared, 1u);
	EXPECT_EQ(stats.preparedVertices, uint64_t(numVerts));

	R_FreeStaticTriSurf(tri);
}

// The program run directly, past the contract that would refuse joint 9 of 8 first: that vertex
// keeps its bind pose while its neighbour is posed.
void GscOutOfRangeJointKeepsTheBindPose() {
	std::mt19937 rng(8);
	const std::vector<float> palette = RandomJointPalette(rng, 8);
	// Both vertices get the same bind pose, so any difference in the output comes from their
	// joints alone.
	kaDrawVert bind[2];
	for (kaDrawVert &d : bind) {
		d.Clear();
		d.xyz.Set(0.5f, -0.25f, 0.75f);
		d.normal.Set(0.0f, 0.0f, 1.0f);
		d.tangents[0].Set(1.0f, 0.0f, 0.0f);
		d.tangents[1].Set(0.0f, 1.0f, 0.0f);
		d.color[0] = 200;
	}
	const gpuSkinningVertex_s skin[2] = {{{9, 0, 0, 0}, {1.0f, 0, 0, 0}}, {{3, 0, 0, 0}, {1.0f, 0, 0, 0}}};
	GLuint buffers[4] = {};
	glGenBuffers(4, buffers);
	// The array index is also the storage binding point: 0 source, 1 skin, 2 joints, 3 output. The
	// output gets storage but no data, so a bind pose found there later must have been written by
	// the program.
	const void *data[4] = {bind, skin, palette.data(), nullptr};
	const GLsizeiptr sizes[4] = {sizeof(bind), sizeof(skin), GLsizeiptr(palette.size() * sizeof(float)), sizeof(bind)};
	for (int i = 0; i < 4; i++) {
		glBindBuffer(GL_COPY_WRITE_BUFFER, buffers[i]);
		glBufferData(GL_COPY_WRITE_BUFFER, sizes[i], data[i], GL_STATIC_DRAW);
		glBindBufferBase(GL_SHADER_STORAGE_BUFFER, GLuint(i), buffers[i]);
	}
	const GLuint program = R_GpuSkinningGL_CreateProgram(false);
	ASSERT_NE(program, 0u);
	glUseProgram(program);
	const char *names[6] = {"uSourceWordOffset", "uSkinWordOffset", "uJointWordOffset",
	                        "uOutputWordOffset", "uVertexCount",    "uJointCount"};
	// Matches names by position. Each block has a buffer of its own, so the four word offsets are
	// 0; then come 2 vertices and 8 joints, which makes 7 the last valid joint and 9 out of range.
	const GLuint values[6] = {0, 0, 0, 0, 2, 8};
	for (int i = 0; i < 6; i++) {
		// glUniform1ui writes to the program in use, so glUseProgram has to come first.
		glUniform1ui(glGetUniformLocation(program, names[i]), values[i]);
	}
	glDispatchCompute(1, 1, 1);
	// Shader writes to a storage buffer are not guaranteed to be visible to glGetBufferSubData
	// without this barrier bit.
	glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
	kaDrawVert out[2];
	glBindBuffer(GL_COPY_READ_BUFFER, buffers[3]);
	glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof(out), out);
	// The whole vertex is compared bit for bit, colour included, as a kept bind pose involves no
	// arithmetic.
	EXPECT_EQ(std::memcmp(&out[0], &bind[0], sizeof(kaDrawVert)), 0);
	kaDrawVert want;
	const gpuSkinningJointPalette_s jp = {palette.data(), 8, 12};
	ASSERT_TRUE(R_GpuSkinning_DeformVertexCPU(bind[1], skin[1], jp, want));
	GscExpectNear(out[1].xyz, want.xyz, "position", 1);
	// Guards against a program that merely copies: the neighbour must have moved visibly along x.
	EXPECT_GT(std::fabs(out[1].xyz[0] - bind[1].xyz[0]), 1e-3f);

	glUseProgram(0);
	for (GLuint i = 0; i < 4; i++) {
		glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, 0);
	}
	glDeleteProgram(program);
	glDeleteBuffers(4, buffers);
	// The raw GL calls above went past the state cache, so what it remembers may no longer match
	// the context.
	R_GLStateCache().InvalidateAll("direct compute test");
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A driver without glDispatchCompute: the start leaves the back end unavailable.
void GscNoDispatchLeavesItUnavailable() {
	R_GpuSkinning_ContractShutdown();
	// The pointer is missing only while the contract starts and is put back at once, so the
	// refusals below come from the state recorded at the start, not from a null pointer at the
	// time of the call.
	const PFNGLDISPATCHCOMPUTEPROC dispatch = glDispatchCompute;
	glDispatchCompute = nullptr;
	R_GpuSkinning_ContractInit(glConfig.backendCaps);
	glDispatchCompute = dispatch;
	EXPECT_FALSE(R_GpuSkinningGL_State().ready);

	std::vector<kaDrawVert> bind(3);
	for (kaDrawVert &d : bind) {
		d.Clear();
	}
	const std::vector<gpuSkinningVertex_s> skin(3, gpuSkinningVertex_s{{0, 0, 0, 0}, {1.0f, 0, 0, 0}});
	// One identity joint as three rows of four floats, the translation last in each row. The input
	// is valid, which leaves the back end as the reason for refusal.
	const float palette[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
	const int entriesBefore = VertexCacheTestAccess::StaticEntriesLive();
	srfTriangles_s *tris[2];
	for (srfTriangles_s *&tri : tris) {
		tri = R_AllocStaticTriSurf();
		tri->numVerts = 3;
		ASSERT_TRUE(R_GpuSkinning_AttachSurfaceContract(tri, bind.data(), skin.data(), 3, palette, 1, 12, false,
		                                                GPU_SKINNING_FALLBACK_NONE, 1));
		EXPECT_FALSE(R_GpuSkinning_PrepareAmbientCache(tri, true));
		EXPECT_EQ(tri->vertexCacheEntry, nullptr);
	}
	// One fallback counted for each of the two surfaces. The entry count below shows that the
	// refusals left no static vertex cache entry behind.
	EXPECT_EQ(R_GpuSkinning_FallbackCount(GPU_SKINNING_FALLBACK_BACKEND_UNAVAILABLE), 2);
	EXPECT_EQ(VertexCacheTestAccess::StaticEntriesLive(), entriesBefore);
	for (srfTriangles_s *tri : tris) {
		R_FreeStaticTriSurf(tri);
	}
}

// Brings up the device, checks the start, then runs the three checks in order. The one without
// dispatch comes last because it restarts the contract and leaves the back end unavailable.
void GpuSkinningComputeScenario(FakeCommon &fake) {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	// Drains errors left over from bring-up so that later checks see only their own. The limit of
	// 64 stops the loop if glGetError never returns GL_NO_ERROR.
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	kaSIMD::Init();
	R_InitTriSurfData();
	r_gpuSkinning.SetBool(true);

	// Started with the device on the probed context, from the "#version 430" text.
	ASSERT_TRUE(glConfig.backendCaps.computeShader);
	ASSERT_NE(glConfig.backendCaps.profile, RENDERER_CONTEXT_PROFILE_ES);
	EXPECT_TRUE(R_GpuSkinningGL_State().ready) << fake.WarningLines();
	EXPECT_NE(R_GpuSkinningGL_State().program, 0u);
	EXPECT_EQ(std::string(R_GpuSkinningGL_Prologue(false)), "#version 430\n");
	// Drops earlier output, so the line searched for must come from the print call that follows.
	fake.Clear();
	R_GpuSkinning_PrintGfxInfo();
	EXPECT_NE(fake.Output().find("\nGPU skinning compute (OpenGL): available\n"), std::string::npos) << fake.Output();

	gscRealDispatch = glDispatchCompute;
	glDispatchCompute = GscRecordDispatch;
	GscPosesLikeTheProcessor();
	// A failed ASSERT in the posing check returns only from that function, so the real entry point
	// is still restored here.
	glDispatchCompute = gscRealDispatch;
	GscOutOfRangeJointKeepsTheBindPose();
	GscNoDispatchLeavesItUnavailable();

	r_gpuSkinning.SetBool(false);
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

// The fakes are built before the scenario and outlive it, because GL shutdown and device release
// happen inside the scenario.
TEST(GpuSkinningComputeDisplayChild, Run) {
	if (std::getenv(gpuSkinningComputeScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the GPU skinning compute display test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	GpuSkinningComputeScenario(common.fake);
}

TEST(DeviceBringUp, TheComputeProgramPosesSurfacesAsTheProcessorReferenceDoes) {
	// The last argument must spell the child's suite and test name exactly; renaming that test
	// means changing this string too.
	displaytest::RunChildTest(gpuSkinningComputeScenario, "1", "GpuSkinningComputeDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
