// The GPU-driven path on Mesa's llvmpipe. The executor's cull and compaction compute program, over
// random record sets and a Hi-Z pyramid the executor built from a blocky depth, writes exactly the
// counters and commands of tests/fixtures/modern/gpu_driven_reference.py (a record whose bucket
// index equals the count is one invalid bucket and writes nothing). The update over a command list
// validates at once with no mismatch, queues a fenced read-back that a later poll applies, abandons
// one whose fence never signals, and with no visible command leaves every indirect command zero; the
// bucketed multi-draws then write neither colour nor depth and leave no parameter buffer bound.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "display/DisplayChild.h"
#include "display/NpyFiles.h"
#include "renderer/classic/GLStateCache.h"
#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/DepthPasses.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/shaders/ShaderLibrary.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Environment variable that switches the child test on; the parent at the end hands it to
// RunChildTest.
const char gpuDrivenScenario[] = "VELMOR_GPU_DRIVEN_SCENARIO";
// Size of the depth image and of the window that RandomRecords scatters its rectangles over. The
// height is no multiple of 16, so the lowest row of blocks is cut in half.
const int hizWidth = 160, hizHeight = 120;

// A pyramid over a depth of 16 x 16 blocks, each of one random depth: rectangles inside a block see
// its depth at every mip, so records in front of and behind it both occur.
const renderGraphResourceHandle_s *BuildBlockyHiZ(std::unique_ptr<kaRenderGraph> &graph) {
	// A frame with a single depth pass is enough for the graph to provide "sceneDepth" and
	// "sceneHiZ". The graph is handed out through the caller's pointer and so stays alive while
	// the returned handle is in use.
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	frame->AddPass(RPC_DEPTH, true, false);
	graph.reset(new kaRenderGraph);
	R_RenderGraph_BuildFromScenePackets(*frame, *graph);
	R_RenderGraphResources_PrepareFrame(*graph, hizWidth, hizHeight);
	const renderGraphResourceHandle_s *depth = nullptr, *hiZ = nullptr;
	if (!R_ModernGLExecutor_DepthResourceReady("sceneDepth", &depth) ||
	    !R_ModernGLExecutor_DepthResourceReady("sceneHiZ", &hiZ)) {
		return nullptr;
	}
	std::mt19937 random(7);
	// The extra column and row cover sizes that do not divide by 16. Here that gives 11 x 8 = 88
	// blocks; the last texel, (159, 119), uses block 7 x 11 + 9 = 86, and the eleventh column is
	// never read.
	std::vector<uint32_t> blocks(size_t(hizWidth / 16 + 1) * (hizHeight / 16 + 1));
	for (uint32_t &b : blocks) {
		// GL_UNSIGNED_INT_24_8 keeps depth in the upper 24 bits and stencil in the lower 8, so the
		// shift gives a random depth with stencil 0.
		b = (random() & 0xffffffu) << 8;
	}
	std::vector<uint32_t> texels(size_t(hizWidth) * hizHeight);
	for (int y = 0; y < hizHeight; y++) {
		for (int x = 0; x < hizWidth; x++) {
			// The row stride has to be the same hizWidth / 16 + 1 as in the allocation. Texel (37,
			// 20) lies in column 2 of row 1 and takes block 11 + 2 = 13.
			texels[size_t(y) * hizWidth + x] = blocks[size_t(y / 16) * (hizWidth / 16 + 1) + x / 16];
		}
	}
	glTextureSubImage2D(depth->texture, 0, 0, 0, hizWidth, hizHeight, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
	                    texels.data());
	modernGLExecutorStats_s s = {};
	// No depth pass has run, as the depth was uploaded directly, so the flags that would report
	// one are set by hand before the pyramid is asked for.
	s.requested = s.available = s.initialized = true;
	s.modernVisibility.hiz.req = true;
	s.visibleDepth.exec = true;
	R_ModernGLExecutor_BuildHiZPyramid(s);
	return s.modernVisibility.hiz.built ? hiZ : nullptr;
}

// Writes each mip as its own file, hiz_000.npy upwards, for the reference script to read. The
// shape is given as height, then width, to fit GL's row by row order.
void DumpLevels(const renderGraphResourceHandle_s &hiZ, const std::string &dir) {
	int w = hiZ.width, h = hiZ.height;
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	for (int level = 0; level < hiZ.mipLevels; level++) {
		std::vector<float> texels(size_t(w) * h);
		glGetTextureImage(hiZ.texture, level, GL_DEPTH_COMPONENT, GL_FLOAT, GLsizei(texels.size() * sizeof(float)),
		                  texels.data());
		char name[32];
		std::snprintf(name, sizeof(name), "/hiz_%03d.npy", level);
		displaytest::WriteNpy(dir + name, "<f4", "(" + std::to_string(h) + ", " + std::to_string(w) + ")",
		                      texels.data(), texels.size() * sizeof(float));
		// Follows GL's mip rule, half rounded down and at least 1: 160 x 120, 80 x 60, 40 x 30, 20
		// x 15, 10 x 7, 5 x 3, 2 x 1, 1 x 1. With any other rounding the vector would not fit the
		// level that GL returns.
		w = std::max(w / 2, 1);
		h = std::max(h / 2, 1);
	}
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

struct recordSet_s {
	std::vector<modernGLSceneRecord_s> records;
	std::vector<modernGLBucketRecord_s> buckets;
	// Number of command slots: Dispatch zeroes that many, passes the number to the compute program
	// and reads as many back. It is kept at 1 or more so that the buffers are never empty.
	int capacity = 1;
};

// Random records over bucketCount buckets: flags of every kind, bucket indexes past the count, some
// inverted bounds, depths outside [0, 1]; headers that leave a few buckets a slot short and, with
// shortCapacity, a capacity below the records bucketed.
recordSet_s RandomRecords(uint32_t seed, int count, int bucketCount, bool shortCapacity) {
	std::mt19937 random(seed);
	auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
	auto chance = [&](int percent) { return int(random() % 100) < percent; };
	recordSet_s set;
	std::vector<int> members(size_t(bucketCount), 0);
	for (int i = 0; i < count; i++) {
		modernGLSceneRecord_s r = {};
		// The flags are drawn independently, so every combination can occur, such as visible but
		// not eligible. Record 0 always carries MGGD_FIRST_RECORD, and about 3 in 100 of the
		// others do.
		uint32_t flags = (chance(85) ? MGGD_INDEXED : 0) | (chance(75) ? MGGD_ELIGIBLE : 0) |
		                 (chance(80) ? MGGD_VISIBLE : 0) | (chance(70) ? MGGD_HIZ_CANDIDATE : 0) |
		                 (i == 0 || chance(3) ? MGGD_FIRST_RECORD : 0);
		uint32_t bucket = random() % uint32_t(bucketCount);
		if (chance(4)) {
			// Half of these take exactly the count, the first index out of range; the rest land
			// anywhere from the count to eight past it.
			bucket = uint32_t(bucketCount) + (chance(50) ? 0 : random() % 9);
		}
		// Whole-pixel corners starting as far out as -8, so some rectangles hang over an edge of
		// the window. Widths run from 0 to 69 and heights from 0 to 49, so empty rectangles occur
		// as well.
		const float x1 = std::floor(uniform(-8, hizWidth)), y1 = std::floor(uniform(-8, hizHeight));
		float x2 = x1 + std::floor(uniform(0, 70)), y2 = y1 + std::floor(uniform(0, 50));
		if (chance(5)) {
			x2 = x1 - 3;
		}
		const float bounds[4] = {x1, y1, x2, y2};
		std::memcpy(r.screenBounds, bounds, sizeof(bounds));
		r.depthBounds[0] = chance(5) ? uniform(-0.5f, 1.5f) : uniform(0, 1);
		r.depthBounds[1] = 1.0f;
		// Three to 120 indexes, always whole triangles. The same number goes into indirect[0]
		// below as an integer, so the two must be changed together.
		r.counts[0] = float(3 * (1 + random() % 40));
		r.counts[2] = float(random() % 50);
		// A record that is not eligible belongs to no bucket and gets all bits set; an eligible
		// one keeps its index even when that is out of range.
		r.ids[0] = (flags & MGGD_ELIGIBLE) != 0 ? bucket : ~0u;
		r.ids[1] = uint32_t(i);
		r.ids[2] = ~0u;
		r.ids[3] = flags;
		r.indirect[0] = uint32_t(r.counts[0]);
		r.indirect[1] = random() % 5000;
		r.indirect[2] = random() % 3000;
		// The record's own number travels in the command, so each command read back can be traced
		// to the record that made it.
		r.indirect[3] = uint32_t(i);
		// Counts members before any visibility or depth test, so a bucket with its full slots has
		// room even when nothing is culled.
		if ((flags & MGGD_ELIGIBLE) != 0 && bucket < uint32_t(bucketCount)) {
			members[bucket]++;
		}
		set.records.push_back(r);
	}
	int first = 0;
	for (int b = 0; b < bucketCount; b++) {
		modernGLBucketRecord_s br = {};
		// Some buckets with members get one slot too few, 5 members with 4 slots say, which makes
		// the program meet a full bucket.
		const int slots = members[size_t(b)] > 0 && chance(15) ? members[size_t(b)] - 1 : members[size_t(b)];
		// Buckets lie one behind another without gaps: slot counts of 3, 2 and 4 give first slots
		// 0, 3 and 5, and 9 slots in total.
		br.header[0] = uint32_t(first);
		br.header[1] = uint32_t(slots);
		br.header[2] = uint32_t(b);
		first += slots;
		set.buckets.push_back(br);
	}
	// The short form cuts a fifth off, 700 slots becoming 560. Below 5 slots the integer division
	// takes nothing away, and a set without any slot still gets a capacity of 1.
	set.capacity = std::max(shortCapacity ? first - first / 5 : first, 1);
	return set;
}

struct gpuResult_s {
	uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS];
	std::vector<modernGLDrawElementsIndirectCommand_s> commands;
};

// Uploads the set over the persistent buffers and runs the executor's dispatch.
gpuResult_s Dispatch(const recordSet_s &set, const renderGraphResourceHandle_s *hiZ) {
	modernGLExecutorStats_s stats = {};
	// Emptied first, so that the bind below finds no frame storage entries and works on the
	// persistent buffers filled here.
	rg_modernGLGpuDrivenStreamBindings = {};
	// Commands and counters are cleared before every dispatch. A slot the program does not write
	// then reads as zero and not as a command of the previous set, which is what the comparison
	// relies on.
	const std::vector<modernGLDrawElementsIndirectCommand_s> zeros(size_t(set.capacity));
	const uint32_t noCounters[MODERN_GL_GPU_DRIVEN_COUNTERS] = {};
	glNamedBufferSubData(rg_modernGLExecutorSceneSSBO, 0, GLsizeiptr(set.records.size() * sizeof(set.records[0])),
	                     set.records.data());
	glNamedBufferSubData(rg_modernGLExecutorBucketSSBO, 0, GLsizeiptr(set.buckets.size() * sizeof(set.buckets[0])),
	                     set.buckets.data());
	glNamedBufferSubData(rg_modernGLExecutorIndirectBuffer, 0, GLsizeiptr(zeros.size() * sizeof(zeros[0])),
	                     zeros.data());
	glNamedBufferSubData(rg_modernGLExecutorValidationSSBO, 0, sizeof(noCounters), noCounters);
	R_ModernGLExecutor_BindGpuDrivenBuffers(stats);
	R_ModernGLExecutor_DispatchGpuDrivenCompute(stats, int(set.records.size()), int(set.buckets.size()), set.capacity,
	                                            hiZ);
	R_ModernGLExecutor_UnbindGpuDrivenBuffers();
	// Guards against a dispatch that returned early: the cleared buffers would otherwise be read
	// back as if they were its result.
	EXPECT_EQ(stats.modernGpuDrivenMDI.dispatches, 1);
	gpuResult_s result;
	EXPECT_TRUE(R_ModernGLExecutor_ReadGpuDrivenCounters(rg_modernGLExecutorValidationSSBO, 0, result.counters));
	result.commands.resize(size_t(set.capacity));
	glGetNamedBufferSubData(rg_modernGLExecutorIndirectBuffer, 0,
	                        GLsizeiptr(result.commands.size() * sizeof(result.commands[0])), result.commands.data());
	// Also catches uploads that went past the end of a persistent buffer, which GL refuses with an
	// error. Larger sets in the table of cases need buffers that hold them.
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	return result;
}

std::string Compare(const recordSet_s &set, const gpuResult_s &gpu, const renderGraphResourceHandle_s *hiZ,
                    const std::string &dir) {
	const std::string n = std::to_string(set.records.size()), b = std::to_string(set.buckets.size());
	// Everything is written as raw 32-bit words, 20 to a record and 8 to a bucket, so floats
	// arrive as bit patterns. A change to either struct's size has to be made in these shapes too.
	displaytest::WriteNpy(dir + "/records.npy", "<u4", "(" + n + ", 20)", set.records.data(),
	                      set.records.size() * sizeof(set.records[0]));
	displaytest::WriteNpy(dir + "/buckets.npy", "<u4", "(" + b + ", 8)", set.buckets.data(),
	                      set.buckets.size() * sizeof(set.buckets[0]));
	// The order is a contract with the script: records, buckets, capacity, width, height, mips,
	// and a flag for the pyramid. Without a pyramid the sizes are 1 and the flag is 0.
	const double params[7] = {double(set.records.size()),
	                          double(set.buckets.size()),
	                          double(set.capacity),
	                          hiZ != nullptr ? double(hiZ->width) : 1.0,
	                          hiZ != nullptr ? double(hiZ->height) : 1.0,
	                          hiZ != nullptr ? double(hiZ->mipLevels) : 1.0,
	                          hiZ != nullptr ? 1.0 : 0.0};
	displaytest::WriteNpy(dir + "/params.npy", "<f8", "(7,)", params, sizeof(params));
	displaytest::WriteNpy(dir + "/gpu_counters.npy", "<u4", "(12,)", gpu.counters, sizeof(gpu.counters));
	displaytest::WriteNpy(dir + "/gpu_commands.npy", "<u4", "(" + std::to_string(set.capacity) + ", 5)",
	                      gpu.commands.data(), gpu.commands.size() * sizeof(gpu.commands[0]));
	const CommandResult run = RunCommand(
	    "/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/modern/gpu_driven_reference.py") +
	    " compare " + ShellQuote(dir));
	// Success becomes an empty string and failure the script's output, so the callers' comparison
	// with "" prints the differences.
	return run.status == 0 ? std::string() : run.out;
}

void ComputeProgramMatchesTheReference() {
	std::unique_ptr<kaRenderGraph> graph;
	const renderGraphResourceHandle_s *hiZ = BuildBlockyHiZ(graph);
	ASSERT_NE(hiZ, nullptr);
	// With fewer levels the choice of a mip by rectangle size would hardly be exercised.
	ASSERT_GT(hiZ->mipLevels, 2);
	ScopedTempDir dir("gpu-driven-reference");
	// Dumped once, as the pyramid stays the same; Compare overwrites its own files in this
	// directory for each set.
	DumpLevels(*hiZ, dir.Path());

	// A record whose bucket index equals the bucket count is one invalid bucket and writes nothing.
	recordSet_s small = RandomRecords(1, 4, 2, false);
	// The random flags and buckets are replaced by a case that can be worked out by hand. Without
	// MGGD_HIZ_CANDIDATE the pyramid plays no part. Records 0, 1 and 3 go to bucket 0, which gets
	// slots 0 to 2; record 2 gets index 2 with two buckets; bucket 1 starts at slot 3 and is
	// empty.
	for (modernGLSceneRecord_s &r : small.records) {
		r.ids[0] = 0;
		r.ids[3] = MGGD_INDEXED | MGGD_ELIGIBLE | MGGD_VISIBLE;
	}
	small.records[2].ids[0] = 2;
	small.buckets[0].header[1] = 3;
	small.buckets[1].header[0] = 3;
	small.buckets[1].header[1] = 0;
	small.capacity = 3;
	gpuResult_s gpu = Dispatch(small, hiZ);
	// One invalid bucket and three commands are expected, with nothing in the last counter: the
	// stray record must not be booked as anything else.
	EXPECT_EQ(gpu.counters[10], 1u);
	EXPECT_EQ(gpu.counters[2], 3u);
	EXPECT_EQ(gpu.counters[11], 0u);
	for (const modernGLDrawElementsIndirectCommand_s &c : gpu.commands) {
		EXPECT_NE(c.baseInstance, 2u);
	}
	EXPECT_EQ(Compare(small, gpu, hiZ, dir.Path()), "");

	// Sets grow from one record to 4096, with 63 and 65 on either side of 64. Two rows cut the
	// capacity short, and the last has the sizes of seed 14 but no pyramid, so the path without
	// Hi-Z is compared as well.
	const struct {
		uint32_t seed;
		int records, buckets;
		bool shortCapacity, hiZ;
	} rows[] = {
	    {11, 1, 1, false, true},     {12, 63, 5, false, true},    {13, 65, 9, true, true},
	    {14, 700, 40, false, true},  {15, 2000, 300, true, true}, {16, 4096, 1000, false, true},
	    {17, 700, 40, false, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE("seed " + std::to_string(row.seed));
		const recordSet_s set = RandomRecords(row.seed, row.records, row.buckets, row.shortCapacity);
		const renderGraphResourceHandle_s *pyramid = row.hiZ ? hiZ : nullptr;
		const gpuResult_s result = Dispatch(set, pyramid);
		EXPECT_EQ(result.counters[0], uint32_t(row.records));
		// Small sets may by chance contain no hidden record, so a rejection is demanded only of
		// the larger ones.
		if (row.hiZ && row.records > 100) {
			EXPECT_GT(result.counters[8], 0u) << "the pyramid rejects some records";
		}
		EXPECT_EQ(Compare(set, result, pyramid, dir.Path()), "");
	}
}

// Commands of two states, A A B (the flat material and GUI programs of the library), visible and
// eligible, over three quads of one vertex buffer.
struct commandSet_s {
	std::vector<modernGLSubmitCommand_s> commands;
	GLuint vertexBuffer = 0, indexBuffer = 0;
	// Needs the GL context to be current. The sets are locals of functions that return before
	// Scenario shuts GL down, and they are passed by reference, since a copy would delete the same
	// names twice.
	~commandSet_s() {
		glDeleteBuffers(1, &vertexBuffer);
		glDeleteBuffers(1, &indexBuffer);
	}
};

// Fills the set that the caller owns. The commands keep the address of the view, so the view has
// to live as long as they are used.
void Commands(const viewDef_s &view, commandSet_s &set) {
	std::vector<float> vertices;
	for (int q = 0; q < 3; q++) {
		// Left edges at -0.9, -0.3 and 0.3 with a width of 0.5 put three separate quads on screen,
		// as the matrices below are identity.
		const float x = -0.9f + 0.6f * float(q);
		const float corners[4][2] = {{x, -0.5f}, {x + 0.5f, -0.5f}, {x + 0.5f, 0.5f}, {x, 0.5f}};
		for (const auto &corner : corners) {
			// Sixteen floats are the 64-byte stride given below. The position takes the first
			// three, the colour is four bytes in the place of the fourth, and the rest stays zero.
			float v[16] = {corner[0], corner[1], 0.0f};
			const uint8_t white[4] = {255, 255, 255, 255};
			std::memcpy(&v[3], white, 4);
			vertices.insert(vertices.end(), v, v + 16);
		}
	}
	// Each group of six starts again at vertex 0, because a command reaches its quad by byte
	// offsets: 0, 256 and 512 into the vertices, and 0, 24 and 48 into the indexes.
	const uint32_t indexes[18] = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
	glCreateBuffers(1, &set.vertexBuffer);
	glNamedBufferData(set.vertexBuffer, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
	glCreateBuffers(1, &set.indexBuffer);
	glNamedBufferData(set.indexBuffer, sizeof(indexes), indexes, GL_STATIC_DRAW);
	for (int i = 0; i < 3; i++) {
		const modernGLShaderProgramInfo_s *info =
		    R_ModernGLShaderLibrary_FindProgram(i < 2 ? MGSP_FLAT_MATERIAL : MGSP_GUI, 450);
		// Static, because the commands keep its address after this function returns; all three
		// share the one zeroed entry.
		static modernGLDrawPlanEntry_s entry{};
		modernGLSubmitCommand_s c{};
		c.entry = &entry;
		c.view = &view;
		c.programKind = i < 2 ? MGSP_FLAT_MATERIAL : MGSP_GUI;
		c.program = info != nullptr ? info->program : 0;
		for (auto [location, name] : {std::pair<int32_t *, const char *>{&c.uModelViewProjection, "uModelViewProjection"},
		                              {&c.uModelViewMatrix, "uModelViewMatrix"}, {&c.uDebugColor, "uDebugColor"},
		                              {&c.uMainTexture, "uMainTexture"}, {&c.uDrawRecordMode, "uDrawRecordMode"},
		                              {&c.uDrawRecordCount, "uDrawRecordCount"}}) {
			*location = c.program != 0 ? glGetUniformLocation(c.program, name) : -1;
		}
		// Zero would be a usable uniform location, and the value-initialised command starts with
		// it. GL ignores uploads to -1, so uniforms not looked up must be set to that.
		for (int32_t *l : {&c.uLocalParams, &c.uPBRIBL, &c.uBakedGrid, &c.uNormalTexture, &c.uSpecularTexture,
		                   &c.uEmissiveTexture, &c.uMetallicTexture, &c.uRoughnessTexture, &c.uAOTexture,
		                   &c.uTextureIndices, &c.uTextureTableMode, &c.uMaterialFlags, &c.uMaterialEnhancement}) {
			*l = -1;
		}
		c.vertexBuffer = set.vertexBuffer;
		c.indexBuffer = set.indexBuffer;
		c.indexType = GL_UNSIGNED_INT;
		c.indexed = true;
		c.numVerts = 4;
		c.numIndexes = 6;
		c.vertexStride = 64;
		c.vertexOffset = 64 * 4 * i;
		c.indexOffset = 24 * i;
		c.materialRecordIndex = -1;
		c.pipeline = i < 2 ? MGDP_FLAT_MATERIAL : MGDP_GUI;
		c.cullMode = 2;
		// The scissor holds inclusive corners: 0, 0 to 63, 47 is the whole 64 x 48 window.
		c.scissor[2] = 63;
		c.scissor[3] = 47;
		for (int k = 0; k < 16; k++) {
			// Entries 0, 5, 10 and 15 are the diagonal, which makes both matrices identity.
			c.modelViewProjectionMatrix[k] = c.modelViewMatrix[k] = k % 5 == 0 ? 1.0f : 0.0f;
		}
		set.commands.push_back(c);
	}
}

// Returns colour and depth in one vector, 12288 bytes of each, so that a single comparison covers
// both.
std::vector<uint8_t> ReadWindow() {
	std::vector<uint8_t> pixels(64 * 48 * 4);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
	glReadPixels(0, 0, 64, 48, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	std::vector<float> depth(64 * 48);
	glReadPixels(0, 0, 64, 48, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(depth.data());
	pixels.insert(pixels.end(), bytes, bytes + depth.size() * sizeof(float));
	return pixels;
}

// The multi-draws of the frame's buckets into the window: neither colour nor depth changes, and the
// parameter buffer is left unbound.
void ExpectSubmittedWithoutWrites(modernGLExecutorStats_s &stats, int batches, int draws) {
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
	glClearDepth(1.0);
	// glClear obeys the write masks, so they are opened first; otherwise the clear could leave old
	// contents behind. The clear colour is not white, so a white quad would stand out.
	glDepthMask(GL_TRUE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
	// The binds and masks above went past the state cache, which must forget them before the
	// executor uses it.
	R_GLStateCache_InvalidateAll("GPU-driven test");
	const std::vector<uint8_t> before = ReadWindow();
	stats.requested = true;
	stats.gpuValidation = true;
	R_ModernGLExecutor_SubmitGpuDrivenIndirect(stats);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
	const auto &m = stats.modernGpuDrivenMDI;
	// The draws must really have been issued, or an unchanged window would prove nothing.
	EXPECT_TRUE(m.indirectExec);
	EXPECT_EQ(m.multiDrawBatches, batches);
	EXPECT_EQ(m.indirectCalls, draws);
	EXPECT_EQ(m.fallback, 0);
	EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
	// Compared inside EXPECT_TRUE, so a failure prints the message and not 24576 byte values.
	EXPECT_TRUE(ReadWindow() == before) << "the indirect draws wrote colour or depth";
	GLint parameter = -1;
	glGetIntegerv(GL_PARAMETER_BUFFER_BINDING_ARB, &parameter);
	EXPECT_EQ(parameter, 0);
}

int ActiveSlots() {
	int active = 0;
	for (const modernGLPendingValidationReadback_s &slot : rg_modernGLPendingValidationReadbacks) {
		active += slot.active ? 1 : 0;
	}
	return active;
}

void UpdateValidatesAtOnceAndLater() {
	// Without a depth-ready "sceneDepth" the multi-draws go to the window, where a colour write shows.
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	R_RenderGraph_BuildFromScenePackets(*frame, *graph);
	R_RenderGraphResources_PrepareFrame(*graph, 64, 48);
	// Stops here if the depth target of the preceding compute test were still ready: the draws
	// would then not go to the window, and reading it would show nothing.
	ASSERT_FALSE(R_ModernGLExecutor_DepthResourceReady("sceneDepth", nullptr));
	ScopedCVar occlusion(r_rendererOcclusion, "0");
	ScopedCVar delay(r_rendererGpuValidationReadbackDelay, "20");
	viewDef_s view;
	view.viewportRect = {0, 0, 63, 47, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	commandSet_s set;
	Commands(view, set);
	const std::vector<modernGLSubmitCommand_s> &commands = set.commands;
	ASSERT_NE(commands[0].program, 0u);
	ASSERT_GE(commands[2].uDrawRecordCount, 0);

	// The 48-byte block ends where the buffer does: a read past it is refused.
	uint32_t counters[MODERN_GL_GPU_DRIVEN_COUNTERS];
	EXPECT_TRUE(R_ModernGLExecutor_ReadGpuDrivenCounters(rg_modernGLExecutorValidationSSBO, 0, counters));
	EXPECT_FALSE(R_ModernGLExecutor_ReadGpuDrivenCounters(rg_modernGLExecutorValidationSSBO, 4, counters));
	EXPECT_FALSE(R_ModernGLExecutor_ReadGpuDrivenCounters(0, 0, counters));

	modernGLExecutorStats_s now = {};
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(commands.data(), 3, now, true);
	const auto &n = now.modernGpuDrivenMDI;
	EXPECT_TRUE(now.validationApplied);
	EXPECT_EQ(n.readbacks, 1);
	EXPECT_EQ(n.mismatches, 0);
	// A A B gives two buckets, one for the two flat material commands and one for the GUI command;
	// all three commands are generated and kept.
	EXPECT_EQ(n.buckets, 2);
	EXPECT_EQ(n.generated, 3);
	EXPECT_EQ(n.compacted, 3);
	EXPECT_TRUE(n.multiDraw);
	EXPECT_EQ(n.streamed, 1) << "the blocks go to the frame storage";
	ExpectSubmittedWithoutWrites(now, 2, 3);

	// Deferred: queued with a fence, read from its ready frame on.
	const int ring = R_RendererUpload_Stats()->frameBufferCount;
	ASSERT_GE(ring, 3);
	// The frame counter is set by hand from here on, so that the age of a queued read-back is
	// exact.
	tr.frameCount = 1000;
	modernGLExecutorStats_s later = {};
	later.gpuValidation = true;
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(commands.data(), 3, later, false);
	EXPECT_EQ(later.modernGpuDrivenMDI.validationDeferred, 1);
	EXPECT_EQ(later.modernGpuDrivenMDI.gpu[0], 3) << "provisionally the CPU's";
	ASSERT_EQ(ActiveSlots(), 1);
	// The delay of 20 set above is cut to 8 or to one less than the ring size, whichever is
	// smaller: a ring of 3 is ready at frame 1002, one of 12 at 1008.
	const int ready = 1000 + std::min(8, ring - 1);
	EXPECT_EQ(rg_modernGLPendingValidationReadbacks[0].readyFrame, ready);
	// Lets the fence signal now, so that the frame number alone decides the outcome of the two
	// polls below.
	glFinish();
	modernGLExecutorStats_s polled = {};
	tr.frameCount = ready - 1;
	R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(polled);
	EXPECT_EQ(polled.modernGpuDrivenMDI.readbacks, 0);
	EXPECT_EQ(ActiveSlots(), 1);
	tr.frameCount = ready;
	R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(polled);
	EXPECT_EQ(polled.modernGpuDrivenMDI.readbacks, 1);
	EXPECT_EQ(polled.modernGpuDrivenMDI.mismatches, 0);
	EXPECT_EQ(polled.modernGpuDrivenMDI.generated, 3);
	EXPECT_EQ(ActiveSlots(), 0);

	// A fence that never signals: deferred while it waits, one skipped validation at the abandon frame.
	tr.frameCount = 2000;
	// The stats object still has gpuValidation set from the first deferred update, so this one
	// queues as well.
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(commands.data(), 3, later, false);
	ASSERT_EQ(ActiveSlots(), 1);
	rg_modernGLGpuDrivenClientWaitSync = [](void *, uint32_t, uint64_t) -> uint32_t { return GL_TIMEOUT_EXPIRED; };
	modernGLExecutorStats_s waiting = {};
	tr.frameCount = 2000 + std::min(8, ring - 1);
	// Depending on the ring size the abandon frame may be no later than the ready frame; there is
	// then no waiting poll to check.
	if (tr.frameCount < R_ModernGLExecutor_GpuDrivenAbandonFrame(2000, ring)) {
		R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(waiting);
		EXPECT_EQ(ActiveSlots(), 1);
	}
	tr.frameCount = R_ModernGLExecutor_GpuDrivenAbandonFrame(2000, ring);
	waiting = {};
	R_ModernGLExecutor_ProcessPendingGpuDrivenValidationReadbacks(waiting);
	// Put back before anything else is queued; with the replacement in place every later fence
	// would look unfinished.
	rg_modernGLGpuDrivenClientWaitSync = nullptr;
	EXPECT_EQ(waiting.modernGpuDrivenMDI.validationDeferred, 1);
	EXPECT_EQ(waiting.modernGpuDrivenMDI.validationSkipped, 1);
	EXPECT_EQ(waiting.modernGpuDrivenMDI.readbacks, 0);
	EXPECT_EQ(ActiveSlots(), 0);

	// Eight slots: a ninth queue is a skipped validation.
	for (int i = 0; i < MODERN_GL_EXECUTOR_PENDING_READBACKS + 1; i++) {
		// Reset on each pass, so after the loop the stats describe the last update alone, the one
		// that found every slot taken.
		later = {};
		later.gpuValidation = true;
		R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(commands.data(), 3, later, false);
	}
	EXPECT_EQ(later.modernGpuDrivenMDI.validationSkipped, 1);
	EXPECT_EQ(ActiveSlots(), MODERN_GL_EXECUTOR_PENDING_READBACKS);
	R_ModernGLExecutor_ClearGpuDrivenReadbacks();
	EXPECT_EQ(ActiveSlots(), 0);
	// Back to 0, so the made-up frame numbers do not carry over into the next part.
	tr.frameCount = 0;
}

void NoVisibleCommandLeavesEveryCommandZero() {
	ScopedCVar occlusion(r_rendererOcclusion, "1");
	viewDef_s view;
	view.viewportRect = {0, 0, 63, 47, 0.0f, 1.0f};
	view.clipRect.Clear();
	commandSet_s set;
	Commands(view, set);
	std::vector<modernGLSubmitCommand_s> &commands = set.commands;
	for (modernGLSubmitCommand_s &c : commands) {
		c.scissor[0] = c.scissor[1] = 0; // no scissor and no clip rectangle: nothing of it is on screen
		c.scissor[2] = c.scissor[3] = -1;
	}
	modernGLExecutorStats_s s = {};
	R_ModernGLExecutor_UpdateGpuDrivenBuffersForCommands(commands.data(), 3, s, true);
	const auto &m = s.modernGpuDrivenMDI;
	EXPECT_EQ(m.mismatches, 0);
	EXPECT_EQ(m.culled, 3);
	EXPECT_EQ(m.generated, 0);
	EXPECT_TRUE(m.multiDraw) << "the buckets are still drawn";
	// Culling happens per command and not per bucket: the A and B buckets both remain, with
	// nothing to draw in them.
	EXPECT_EQ(rg_modernGLGpuDrivenBucketCount, 2);
	const modernGLStreamBufferBinding_s &e = rg_modernGLGpuDrivenStreamBindings.entries[MGGS_INDIRECT];
	ASSERT_TRUE(e.valid);
	// Starts as ones, so a read that returned nothing cannot pass for zeros. Three commands of
	// five words make 15 words, or 60 bytes.
	std::vector<uint32_t> words(size_t(e.size) / 4, 1u);
	glGetNamedBufferSubData(e.buffer, e.offset, e.size, words.data());
	EXPECT_EQ(words, std::vector<uint32_t>(words.size(), 0u));
	EXPECT_EQ(words.size(), size_t(3 * 5));
	ExpectSubmittedWithoutWrites(s, 2, 3);
}

void Scenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	// Bring-up may already have started the executor; it is initialised here only if that has not
	// happened.
	if (!rg_modernGLExecutorInitialized) {
		R_ModernGLExecutor_Init(glConfig.backendCaps, glConfig.featureSet);
	}
	ASSERT_TRUE(rg_modernGLExecutorInitialized && rg_modernGLExecutorGpuDrivenReady);
	ScopedCVar visibleDepth(r_rendererModernVisibleDepth, "1");
	ScopedCVar hiZ(r_rendererHiZ, "1");
	// Keep this order. The second part prepares a graph without a ready "sceneDepth", and the
	// third draws to the window without preparing one itself. A failed ASSERT inside a part ends
	// only that part, so the shutdown below is still reached.
	ComputeProgramMatchesTheReference();
	UpdateValidatesAtOnceAndLater();
	NoVisibleCommandLeavesEveryCommandZero();
	GLint parameter = -1;
	glGetIntegerv(GL_PARAMETER_BUFFER_BINDING_ARB, &parameter);
	EXPECT_EQ(parameter, 0);
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace

TEST(GpuDrivenDisplayChild, Run) {
	if (std::getenv(gpuDrivenScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the GPU-driven test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	Scenario();
}

TEST(DeviceBringUp, GpuDrivenComputeValidationAndReadbacksOnTheDevice) {
	// The filter string has to match the suite and test name of the child above.
	displaytest::RunChildTest(gpuDrivenScenario, "1", "GpuDrivenDisplayChild.Run");
}

} // namespace VELMOR_FILE_SCOPE
