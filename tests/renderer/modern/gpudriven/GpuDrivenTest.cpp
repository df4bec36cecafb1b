// The GPU-driven path's CPU side: the records and state buckets it builds from a command list (the
// 4096-record cap, buckets opened only against the latest one, the flags and fields a record
// carries), the read-back delay and abandon frames, and how counters read back are checked against
// the CPU's own. The compute program itself runs in the display tests.

#include <gtest/gtest.h>
#include <GL/glew.h>

#include <cstring>
#include <vector>

#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/gpudriven/GpuDriven.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

// Feeds hand-made command lists to the record builder and compares the staging records, buckets
// and statistics it leaves with values worked out by hand. Command supplies an eligible command
// for a test to spoil field by field, and Build must run before the staging or buckets are read.
// The last two tests need no command list: they check the frame arithmetic and the counter
// comparison directly.
class GpuDrivenTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The struct has no initialiser in the fixture, so the counters are zeroed before a test
		// reads them.
		std::memset(&stats, 0, sizeof(stats));
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = view.viewportRect;
	}

	// An eligible indexed command of state a (program and material).
	modernGLSubmitCommand_s Command(int a) {
		modernGLSubmitCommand_s c{};
		c.view = &view;
		// The program differs with a, so Command(1) and Command(2), with programs 11 and 12,
		// cannot share a bucket.
		c.program = 10 + uint32_t(a);
		c.vertexBuffer = 3;
		c.indexBuffer = 4;
		c.indexType = GL_UNSIGNED_INT;
		c.indexed = true;
		c.numVerts = 4;
		c.numIndexes = 6;
		c.vertexStride = 64;
		// Offsets are in bytes: 64 * 5 over a stride of 64 is base vertex 5, and 4 * 12 over
		// four-byte indexes is first index 12.
		c.vertexOffset = 64 * 5;
		c.indexOffset = 4 * 12;
		c.uModelViewProjection = 0;
		c.uDrawRecordMode = 1;
		c.uDrawRecordCount = 2;
		c.materialRecordIndex = -1;
		c.materialId = a;
		c.pipeline = MGDP_FLAT_MATERIAL;
		c.scissor[0] = 10;
		c.scissor[1] = 20;
		c.scissor[2] = 100;
		c.scissor[3] = 200;
		return c;
	}

	// Staging and buckets describe the latest call. A staging reference taken earlier shows the
	// new records after a second Build, which the record test relies on.
	int Build(const std::vector<modernGLSubmitCommand_s> &commands, bool hiZ = false, int clusters = 0) {
		return R_ModernGLExecutor_BuildGpuDrivenRecords(commands.data(), int(commands.size()), hiZ, clusters, stats);
	}

	// Built before SetUp runs, so the console systems exist when the cvars are registered, and
	// destroyed after the other two members.
	ScopedConsoleSystems console;
	viewDef_s view;
	modernGLExecutorStats_s stats;
};

TEST_F(GpuDrivenTest, APlanOf5000CommandsDescribesTheFirst4096) {
	// All 5000 commands are alike, so they share one bucket, and the last 904 get no record.
	const std::vector<modernGLSubmitCommand_s> commands(5000, Command(0));
	EXPECT_EQ(Build(commands), MODERN_GL_GPU_DRIVEN_MAX_RECORDS);
	const modernGLGpuDrivenStaging_s &s = R_ModernGLExecutor_GpuDrivenStaging();
	EXPECT_EQ(s.recordCount, 4096);
	EXPECT_EQ(s.outputCount, 4096);
	EXPECT_EQ(s.reference.records, 4096);
	EXPECT_EQ(s.reference.eligible, 4096);
	EXPECT_EQ(rg_modernGLGpuDrivenBucketCount, 1);
	EXPECT_EQ(R_ModernGLExecutor_GpuDrivenBuckets()[0].recordCount, 4096);
	// The last record carries its own index, 4095, both in its ids and as the fourth indirect
	// word.
	EXPECT_EQ(s.sceneRecords[4095].ids[1], 4095u);
	EXPECT_EQ(s.sceneRecords[4095].indirect[3], 4095u);
}

TEST_F(GpuDrivenTest, BucketsCompareOnlyAgainstTheLatestBucket) {
	// The third command matches the first bucket, but the second bucket is the latest, so it opens
	// a third. The fourth then joins that one, giving counts of 1, 1 and 2.
	Build({Command(1), Command(2), Command(1), Command(1)});
	ASSERT_EQ(rg_modernGLGpuDrivenBucketCount, 3);
	const modernGLGpuDrivenBucket_s *b = R_ModernGLExecutor_GpuDrivenBuckets();
	const int first[3] = {0, 1, 2}, records[3] = {1, 1, 2};
	for (int i = 0; i < 3; i++) {
		EXPECT_TRUE(b[i].valid);
		EXPECT_EQ(b[i].firstOutput, first[i]) << i;
		EXPECT_EQ(b[i].recordCount, records[i]) << i;
		const modernGLBucketRecord_s &r = R_ModernGLExecutor_GpuDrivenStaging().bucketRecords[i];
		EXPECT_EQ(r.header[0], uint32_t(first[i]));
		EXPECT_EQ(r.header[1], uint32_t(records[i]));
		EXPECT_EQ(r.header[2], uint32_t(i));
	}
	EXPECT_EQ(b[2].first.program, 11u);
	EXPECT_EQ(R_ModernGLExecutor_GpuDrivenStaging().sceneRecords[3].ids[0], 2u);
}

TEST_F(GpuDrivenTest, ARecordCarriesItsCommandAndFlags) {
	// Hi-Z is asked for through Build's argument; record 0 is still a candidate with this cvar at
	// 0.
	ScopedCVar occlusion(r_rendererOcclusion, "0");
	std::vector<modernGLSubmitCommand_s> commands = {Command(0), Command(0), Command(0), Command(0)};
	commands[0].screenBoundsValid = true; // a Hi-Z candidate
	commands[0].boundsComputed = true;
	commands[0].depthBounds[0] = 0.25f;
	commands[0].depthBounds[1] = 0.75f;
	commands[1].vertexOffset = 65; // not on a vertex: unbucketed, a fallback
	commands[2].indexed = false;
	commands[3].view = nullptr; // never drawn
	Build(commands, true, 17);
	const modernGLGpuDrivenStaging_s &s = R_ModernGLExecutor_GpuDrivenStaging();
	const modernGLSceneRecord_s &r = s.sceneRecords[0];
	// Record 0 opens the bucket and so has MGGD_FIRST_RECORD; record 3 is eligible too but lacks
	// that flag.
	EXPECT_EQ(r.ids[3], MGGD_INDEXED | MGGD_ELIGIBLE | MGGD_VISIBLE | MGGD_FIRST_RECORD | MGGD_HIZ_CANDIDATE);
	EXPECT_EQ(r.counts[0], 6.0f);
	EXPECT_EQ(r.counts[1], 12.0f);
	EXPECT_EQ(r.counts[2], 17.0f);
	EXPECT_EQ(r.depthBounds[0], 0.25f);
	EXPECT_EQ(r.depthBounds[1], 0.75f);
	const float bounds[4] = {10, 20, 100, 200};
	EXPECT_EQ(std::memcmp(r.screenBounds, bounds, sizeof(bounds)), 0);
	// Index count, first index (48 / 4), base vertex (320 / 64) and the record's own index.
	const uint32_t indirect[4] = {6, 12, 5, 0};
	EXPECT_EQ(std::memcmp(r.indirect, indirect, sizeof(indirect)), 0);
	EXPECT_EQ(r.ids[0], 0u);
	EXPECT_EQ(r.ids[2], ~0u);
	// Losing its bucket costs record 1 the eligible flag and its cluster count, which is 0 and not
	// 17, but it stays visible.
	EXPECT_EQ(s.sceneRecords[1].ids[3], MGGD_INDEXED | MGGD_VISIBLE);
	EXPECT_EQ(s.sceneRecords[1].ids[0], ~0u);
	EXPECT_EQ(s.sceneRecords[1].counts[2], 0.0f);
	EXPECT_EQ(s.sceneRecords[2].ids[3], MGGD_VISIBLE);
	EXPECT_EQ(s.sceneRecords[3].ids[3], MGGD_INDEXED | MGGD_ELIGIBLE);
	// The right and bottom edges lie before the left and top, so the rectangle is empty.
	const float hidden[4] = {0, 0, -1, -1};
	EXPECT_EQ(std::memcmp(s.sceneRecords[3].screenBounds, hidden, sizeof(hidden)), 0);
	EXPECT_EQ(s.sceneRecords[3].depthBounds[1], 1.0f);
	EXPECT_EQ(stats.modernGpuDrivenMDI.fallback, 1);
	EXPECT_EQ(stats.modernGpuDrivenMDI.hizCount, 1);
	// Four records; 0 and 3 eligible; only 0 also visible, so one generated; 3 invisible; 0, 1 and
	// 2 visible; 17 clusters from record 0 alone.
	const modernGLGpuDrivenCpuReference_s want = {4, 2, 1, 1, 3, 17};
	EXPECT_EQ(std::memcmp(&s.reference, &want, sizeof(want)), 0);
	EXPECT_EQ(s.drawRecordIndices[3], 3.0f);
	EXPECT_EQ(s.drawRecords[0].ids[3], int32_t(r.ids[3]));

	// A 16-bit index offset names its first index in 16-bit units; an offset between indexes joins
	// no bucket.
	commands = {Command(0), Command(0)};
	commands[0].indexType = GL_UNSIGNED_SHORT;
	commands[1].indexType = GL_UNSIGNED_SHORT;
	commands[1].indexOffset = 7;
	Build(commands);
	EXPECT_EQ(s.sceneRecords[0].indirect[1], 24u);
	EXPECT_EQ(s.sceneRecords[1].ids[0], ~0u);

	// With r_singleTriangle a record draws three indexes.
	ScopedCVar single(r_singleTriangle, "1");
	Build({Command(0)});
	EXPECT_EQ(s.sceneRecords[0].indirect[0], 3u);
}

TEST_F(GpuDrivenTest, ReadbackDelayAndAbandonFrames) {
	// From frame 100 a read-back is abandoned after ring - 1 frames, but at least one. It is ready
	// after delay frames, raised to at least 1 and then cut to ring - 1, or to 0 for rings of 0
	// and 1. Delay 20 with ring 8 gives 107 for both.
	const struct {
		int delay, ring, ready, abandon;
	} rows[] = {
	    {0, 3, 101, 102}, {1, 3, 101, 102}, {20, 3, 102, 102}, {20, 8, 107, 107},
	    {5, 8, 105, 107}, {-4, 8, 101, 107}, {20, 0, 100, 101}, {3, 1, 100, 101},
	};
	for (const auto &row : rows) {
		EXPECT_EQ(R_ModernGLExecutor_GpuDrivenReadyFrame(100, row.delay, row.ring), row.ready)
		    << row.delay << " " << row.ring;
		EXPECT_EQ(R_ModernGLExecutor_GpuDrivenAbandonFrame(100, row.ring), row.abandon) << row.ring;
	}
}

TEST_F(GpuDrivenTest, CountersAgainstTheCpuReference) {
	// Rejections shift what is expected: with two, generated falls from 4 to 2, invisible rises
	// from 3 to 5 and visible falls from 7 to 5, with no mismatch. The compacted count must equal
	// the GPU's own generated count. A non-zero invalid or overflow counter adds one mismatch
	// each, while sum and tests add none.
	const modernGLGpuDrivenCpuReference_s cpu = {10, 6, 4, 3, 7, 5};
	// records, eligible, generated, invisible, visible, clusters, sum, tests, rejected, again, invalid, overflow
	const struct {
		const char *name;
		uint32_t counters[12];
		int mismatches;
	} rows[] = {
	    {"equal", {10, 6, 4, 3, 7, 5, 9, 2, 0, 4, 0, 0}, 0},
	    {"two Hi-Z rejections", {10, 6, 2, 5, 5, 5, 9, 2, 2, 2, 0, 0}, 0},
	    {"one record short", {9, 6, 4, 3, 7, 5, 9, 2, 0, 4, 0, 0}, 1},
	    {"compaction disagrees", {10, 6, 4, 3, 7, 5, 9, 2, 0, 3, 0, 0}, 1},
	    {"invalid bucket and overflow", {10, 5, 3, 3, 7, 5, 9, 2, 0, 3, 1, 1}, 4},
	    {"every column off", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, 9},
	};
	for (const auto &row : rows) {
		// Cleared for each row, so mismatches and the read-back count of 1 belong to that row
		// alone.
		std::memset(&stats, 0, sizeof(stats));
		R_ModernGLExecutor_ApplyGpuDrivenValidationCounters(stats, cpu, row.counters);
		const auto &m = stats.modernGpuDrivenMDI;
		EXPECT_EQ(m.mismatches, row.mismatches) << row.name;
		EXPECT_EQ(m.readbacks, 1) << row.name;
		EXPECT_TRUE(stats.validationApplied);
		EXPECT_EQ(m.generated, int(row.counters[2])) << row.name;
		EXPECT_EQ(m.gpu[1], int(row.counters[3])) << row.name;
		EXPECT_EQ(m.rejected, int(row.counters[8])) << row.name;
		EXPECT_EQ(stats.modernVisibility.saved[0], int(row.counters[8])) << row.name;
		EXPECT_EQ(m.compacted, int(row.counters[9])) << row.name;
		EXPECT_EQ(m.clusters[1], int(row.counters[5])) << row.name;
	}
}

} // namespace VELMOR_FILE_SCOPE
