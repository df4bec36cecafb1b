// The clustered decal transaction over a real cluster grid: the edge cases as one table (capacity,
// order, rectangle, depth, generation, seal without prepare, resealing, a changed order key, the
// shared world ambient switch, the first generation), every rejection leaving nothing owned, and
// random accepted frames whose decal CSR equals tests/fixtures/modern/cluster_reference.py's.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/OracleBatch.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Drives the clustered decal transaction through prepare, seal and unseal against the one cluster
// grid that the fixture builds for a 96 by 64 view. Tests make a list of sources, pass the same
// list and generation to prepare and then to seal, and read ownership, status and reject data back
// from the module. That state is global, so what one case leaves behind is the starting point of
// the next. The random test also prints each result as text and compares it with the reference
// script's answer, with floats passed as hexadecimal so that no bits are lost.
std::string Hex(float v) {
	char text[64];
	std::snprintf(text, sizeof(text), "%a", double(v));
	return text;
}

class ClusterDecalsTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		for (auto &[cvar, value] : std::vector<std::pair<kaCVar *, const char *>>{
		         {&r_rendererMetrics, "0"},
		         {&r_rendererClusterDebug, "0"},
		         {&r_rendererModernQuality, "1"},
		         {&r_rendererClusteredDecals, "1"},
		         {&r_rendererSharedWorldAmbient, "0"},
		         {&r_skipDecals, "0"},
		         {&r_showOverDraw, "0"},
		         {&r_znear, "3"},
		         {&r_rendererAdaptiveClusterGrid, "0"},
		         {&r_rendererBenchmarkPreset, "baseline"},
		     }) {
			// Held by pointer so that the overrides outlive this loop and last until TearDown
			// clears the list.
			cvars.emplace_back(new ScopedCVar(*cvar, value));
		}
		R_ModernClusteredLighting_SetPath(true, true, false, false);
		view.viewportRect.left = 0;
		view.viewportRect.bottom = 0;
		// The viewport is inclusive: a width of 96 gives a right edge of 95.
		view.viewportRect.right = WIDTH - 1;
		view.viewportRect.top = HEIGHT - 1;
		// The view has no lights, and a view with neither lights nor entities gets no grid, so the
		// assertion on gridCount needs this.
		view.entities = &view.worldEntity;
		frame.AddScene(&view, false);
		frame.FinishScene();
		R_ModernClusteredLighting_BuildFrame(frame, true, stats, nullptr);
		ASSERT_EQ(R_ModernClusteredLighting_FrameData().gridCount, 1);
		savedFrameCount = backEnd.frameCount;
		backEnd.frameCount = 41;
		// Taken after frameCount is set, because the generation is derived from it: counter 41
		// gives 42. Ownership queries depend on the current counter, so the two must stay in step.
		generation = R_ModernClusteredLighting_DecalGeneration(backEnd.frameCount);
	}
	void TearDown() override {
		backEnd.frameCount = savedFrameCount;
		R_ModernClusteredLighting_ResetDecalsForFrame();
		R_ModernClusteredLighting_SetPath(false, false, false, false);
		cvars.clear();
	}

	// Builds a source that passes validation by itself and in sequence: order keys (10 + i),
	// commands (3 + i) and surfaces differ and rise with i. The largest x1 is 49, so x2 is at most
	// 79 and stays inside the width of 96. Tests start from this and break one property at a time.
	rendererClusteredDecalSource_s Source(int i) const {
		rendererClusteredDecalSource_s s = {};
		s.view = &view;
		s.surface = &surfaces[i];
		s.commandIndex = 3 + i;
		s.orderKey = 10 + i;
		s.identity[0] = i;
		s.identity[1] = 1;
		s.identity[2] = 2;
		s.x1 = i % 50;
		s.y1 = 4;
		s.x2 = s.x1 + 30;
		s.y2 = 40;
		s.minDepth = 16.0f;
		s.maxDepth = 64.0f;
		s.generation = generation;
		return s;
	}
	std::vector<rendererClusteredDecalSource_s> Sources(int n) const {
		std::vector<rendererClusteredDecalSource_s> out;
		for (int i = 0; i < n; i++) {
			out.push_back(Source(i));
		}
		return out;
	}
	// Probes the first eight surfaces and their commands 3 to 10, then the module's own flag,
	// which also speaks for sources beyond those eight.
	bool NothingOwned() const {
		for (int i = 0; i < 8; i++) {
			if (R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[i]) ||
			    R_ModernClusteredLighting_DecalOwnsCommand(&view, 3 + i)) {
				return false;
			}
		}
		return !R_ModernClusteredLighting_DecalStats().owned;
	}

	static const int WIDTH = 96, HEIGHT = 64;
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	viewDef_s view;
	kaScenePacketFrame frame;
	rendererClusteredLightingStats_s stats = {};
	// Only the addresses matter: each element stands in for one surface. There must be more of
	// them than the largest source list, which is 1025.
	char surfaces[1100] = {};
	int32_t savedFrameCount = 0;
	uint32_t generation = 0;
};

TEST_F(ClusterDecalsTest, EdgeCasesFailClosedOrSeal) {
	struct case_s {
		const char *name;
		int count;
		// Left empty when the case is about the count alone, so the sources go in unchanged.
		std::function<void(std::vector<rendererClusteredDecalSource_s> &)> mutate;
		const char *reason; // "none" when prepare succeeds
		// Index of the source that gets the blame, compared only on rejection. It is -1 when no
		// single source is at fault, as with the negative count.
		int source;
	};
	// When two sources clash, the later one is blamed. The repeated command pits source 2 against
	// source 0, so comparing neighbours alone would miss it. Rectangle edges are inclusive: x2 of
	// 95 passes and 96 fails.
	const case_s cases[] = {
	    {"1024 sources", 1024, nullptr, "none", -1},
	    {"1025 sources", 1025, nullptr, "record-capacity", 1024},
	    {"equal order keys", 3, [](auto &s) { s[2].orderKey = s[1].orderKey; }, "malformed-order", 2},
	    {"decreasing order key", 3, [](auto &s) { s[2].orderKey = 1; }, "malformed-order", 2},
	    {"repeated command", 3, [](auto &s) { s[2].commandIndex = s[0].commandIndex; }, "malformed-order", 2},
	    {"repeated surface", 3, [](auto &s) { s[1].surface = s[0].surface; }, "malformed-order", 1},
	    {"negative command", 2, [](auto &s) { s[1].commandIndex = -1; }, "malformed-order", 1},
	    {"x2 at the width", 2, [](auto &s) { s[1].x2 = WIDTH; }, "malformed-rect", 1},
	    {"x2 at width - 1", 2, [](auto &s) { s[1].x2 = WIDTH - 1; }, "none", -1},
	    {"inverted rectangle", 2, [](auto &s) { s[0].y2 = s[0].y1 - 1; }, "malformed-rect", 0},
	    {"negative corner", 1, [](auto &s) { s[0].x1 = -1; }, "malformed-rect", 0},
	    {"minimum depth 0", 2, [](auto &s) { s[1].minDepth = 0.0f; }, "malformed-depth", 1},
	    {"NaN depth", 1, [](auto &s) { s[0].maxDepth = std::nanf(""); }, "malformed-depth", 0},
	    {"minimum above maximum", 1, [](auto &s) { s[0].minDepth = 100.0f; }, "malformed-depth", 0},
	    {"another generation", 2, [](auto &s) { s[1].generation++; }, "stale-generation", 1},
	    {"identity -1", 1, [](auto &s) { s[0].identity[2] = -1; }, "resource-unavailable", 0},
	    {"no surface", 1, [](auto &s) { s[0].surface = nullptr; }, "resource-unavailable", 0},
	    {"view without grid", 1, [](auto &s) { s[0].view = reinterpret_cast<const viewDef_s *>(&s); },
	     "resource-unavailable", 0},
	    {"negative count", -1, nullptr, "invalid-argument", -1},
	};
	for (const case_s &c : cases) {
		SCOPED_TRACE(c.name);
		// A count of -1 builds an empty list here, while the call below still receives -1.
		std::vector<rendererClusteredDecalSource_s> s = Sources(std::max(c.count, 0));
		if (c.mutate) {
			c.mutate(s);
		}
		if (c.count == 1024) {
			// Small rectangles, so that 1024 decals stay inside the reference capacity.
			for (auto &d : s) {
				// One pixel and one depth per decal, which also shows that equal corners and equal
				// minimum and maximum depths are valid.
				d.x2 = d.x1;
				d.y2 = d.y1;
				d.maxDepth = d.minDepth;
			}
		}
		const bool prepared = R_ModernClusteredLighting_PrepareDecals(s.data(), c.count, generation);
		const rendererClusteredDecalStats_s &st = R_ModernClusteredLighting_DecalStats();
		EXPECT_STREQ(R_ModernClusteredLighting_DecalRejectName(st.lastReject), c.reason);
		EXPECT_EQ(prepared, std::string(c.reason) == "none");
		if (!prepared) {
			EXPECT_EQ(st.rejectSource, c.source);
			EXPECT_EQ(std::string(st.status), std::string("prepare-rejected:") + c.reason);
			// The first case leaves 1024 sealed decals behind, so the 1025 case right after it
			// also proves that a rejected prepare drops the ownership of an earlier set.
			EXPECT_TRUE(NothingOwned());
			EXPECT_EQ(R_ModernClusteredLighting_DecalFrame().records.Num(), 0);
			continue;
		}
		EXPECT_TRUE(R_ModernClusteredLighting_SealDecals(s.data(), c.count, generation)) << st.status;
		EXPECT_TRUE(R_ModernClusteredLighting_DecalOwnsSurface(&view, s[0].surface));
	}
}

TEST_F(ClusterDecalsTest, SealingProvesTheSameSources) {
	// Five sources give commands 3 to 7, order keys 10 to 14 and surfaces 0 to 4; the expected
	// numbers below follow from these.
	std::vector<rendererClusteredDecalSource_s> s = Sources(5);
	// Without a prepare.
	EXPECT_FALSE(R_ModernClusteredLighting_SealDecals(s.data(), 5, generation));
	EXPECT_STREQ(R_ModernClusteredLighting_DecalStats().status, "seal-rejected:not-prepared");
	// Twice with the same sources keeps ownership.
	ASSERT_TRUE(R_ModernClusteredLighting_PrepareDecals(s.data(), 5, generation));
	EXPECT_TRUE(NothingOwned()); // prepared is not sealed
	ASSERT_TRUE(R_ModernClusteredLighting_SealDecals(s.data(), 5, generation));
	ASSERT_TRUE(R_ModernClusteredLighting_SealDecals(s.data(), 5, generation));
	EXPECT_TRUE(R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[4]));
	EXPECT_TRUE(R_ModernClusteredLighting_DecalOwnsCommand(&view, 7));
	EXPECT_FALSE(R_ModernClusteredLighting_DecalOwnsCommand(&view, 8));
	// Starts as true so that the check below fails unless the call really writes false.
	bool ambiguous = true;
	EXPECT_EQ(R_ModernClusteredLighting_DecalSealedCommandForSurface(&view, &surfaces[2], ambiguous), 5);
	EXPECT_FALSE(ambiguous);
	EXPECT_FALSE(R_ModernClusteredLighting_DecalOwnershipIsZero(&view, &surfaces[2], 5));
	rendererClusteredDecalViewStats_s vs;
	ASSERT_TRUE(R_ModernClusteredLighting_DecalViewStats(&view, vs));
	EXPECT_TRUE(vs.owned);
	EXPECT_EQ(vs.decalCount, 5);
	EXPECT_EQ(vs.firstOrderKey, 10);
	EXPECT_EQ(vs.lastOrderKey, 14);
	// The shared world ambient pass draws every decal itself.
	{
		// Limited to this block, so that the frame counter check below cannot pass merely because
		// the switch is still on.
		ScopedCVar ambient(r_rendererSharedWorldAmbient, "1");
		EXPECT_FALSE(R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[0]));
		EXPECT_FALSE(R_ModernClusteredLighting_DecalOwnsCommand(&view, 3));
	}
	// Another frame's counter owns nothing.
	backEnd.frameCount++;
	EXPECT_FALSE(R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[0]));
	// Put back so that the later ownership checks fail for their own reason and not for a
	// mismatched counter.
	backEnd.frameCount--;
	// A sealed set given back (a decal the forward+ pass cannot draw) returns every decal.
	R_ModernClusteredLighting_UnsealDecals(RCDR_INTERNAL, 2);
	EXPECT_TRUE(NothingOwned());
	EXPECT_EQ(R_ModernClusteredLighting_DecalStats().rejectSource, 2);

	struct sealCase_s {
		const char *name;
		int count;
		// An offset added to the fixture's generation, not a generation itself: 1 means 43 against
		// the prepared 42.
		uint32_t generation;
		std::function<void(std::vector<rendererClusteredDecalSource_s> &)> mutate;
		const char *status;
	};
	// Each change has to reach its own check. The rectangle case keeps keys, commands and
	// identity, so only the hash can notice y2 going from 40 to 41. The other decal keeps order
	// key 11 and command 4, so it passes the order check and fails on identity.
	const sealCase_s cases[] = {
	    {"changed order key", 5, 0, [](auto &v) { v[4].orderKey = 99; }, "seal-rejected:order-mismatch"},
	    {"changed command", 5, 0, [](auto &v) { v[1].commandIndex = 99; }, "seal-rejected:order-mismatch"},
	    {"changed rectangle", 5, 0, [](auto &v) { v[1].y2 = 41; }, "seal-rejected:hash-mismatch"},
	    {"another decal", 5, 0,
	     [this](auto &v) {
		     v[1].surface = &surfaces[50];
		     v[1].identity[0] = 50;
	     },
	     "seal-rejected:stale-identity"},
	    {"one fewer", 4, 0, nullptr, "seal-rejected:view-incomplete"},
	    {"another generation", 5, 1, nullptr, "seal-rejected:stale-generation"},
	};
	for (const sealCase_s &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh prepare from the untouched list gives each case a valid set to fail against; the
		// mutation works on a copy.
		ASSERT_TRUE(R_ModernClusteredLighting_PrepareDecals(s.data(), 5, generation));
		std::vector<rendererClusteredDecalSource_s> changed = s;
		if (c.mutate) {
			c.mutate(changed);
		}
		EXPECT_FALSE(R_ModernClusteredLighting_SealDecals(changed.data(), c.count, generation + c.generation));
		EXPECT_STREQ(R_ModernClusteredLighting_DecalStats().status, c.status);
		// Expected to be 1 in each round, so the count must not add up across rounds.
		EXPECT_EQ(R_ModernClusteredLighting_DecalStats().sealRejects, 1);
		EXPECT_TRUE(NothingOwned());
		EXPECT_TRUE(R_ModernClusteredLighting_DecalOwnershipIsZero(&view, &surfaces[0], 3));
	}
}

// The expected values fit max(counter, 0) + 1, so counters -1 and 0 share generation 1.
TEST_F(ClusterDecalsTest, TheFirstFrameCounterUsesGenerationOne) {
	EXPECT_EQ(R_ModernClusteredLighting_DecalGeneration(-1), 1u);
	EXPECT_EQ(R_ModernClusteredLighting_DecalGeneration(0), 1u);
	EXPECT_EQ(R_ModernClusteredLighting_DecalGeneration(41), 42u);
	backEnd.frameCount = -1;
	std::vector<rendererClusteredDecalSource_s> s = Sources(2);
	for (auto &d : s) {
		// Source stamps the fixture's generation 42, which prepare would refuse as stale when
		// called with 1.
		d.generation = 1;
	}
	ASSERT_TRUE(R_ModernClusteredLighting_PrepareDecals(s.data(), 2, 1));
	ASSERT_TRUE(R_ModernClusteredLighting_SealDecals(s.data(), 2, 1));
	EXPECT_TRUE(R_ModernClusteredLighting_DecalOwnsSurface(&view, &surfaces[1]));
}

TEST_F(ClusterDecalsTest, RandomFramesMatchTheReference) {
	// Stays usable for the whole test because nothing here rebuilds the grid frame.
	const modernClusterGridRecord_s &g = R_ModernClusteredLighting_FrameData().grids[0];
	// The fixed seed and plain modulo arithmetic give the same frames on each run.
	std::mt19937 random(142);
	std::vector<std::string> cases;
	std::vector<std::vector<rendererClusteredDecalSource_s>> frames;
	for (int f = 0; f < 40; f++) {
		// Ranges from 0 to 23, so an empty frame, whose line holds just the grid, is a legal case
		// too.
		const int n = int(random() % 24);
		std::vector<rendererClusteredDecalSource_s> s;
		std::ostringstream line;
		line << g.tilesX << " " << g.tilesY << " " << g.slices << " " << g.width << " " << g.height << " "
		     << Hex(g.nearZ) << " " << Hex(g.farZ);
		for (int i = 0; i < n; i++) {
			rendererClusteredDecalSource_s d = Source(i);
			d.x1 = int(random() % WIDTH);
			// The modulus is the room left to the right edge: x1 of 90 allows 0 to 5 more, so x2
			// ends at 95 at most. It is never zero, since x1 is at most 95.
			d.x2 = d.x1 + int(random() % (WIDTH - d.x1));
			d.y1 = int(random() % HEIGHT);
			d.y2 = d.y1 + int(random() % (HEIGHT - d.y1));
			// Starts at 0.5, nearer than the r_znear of 3 set in SetUp, so decals may begin in
			// front of the near plane.
			d.minDepth = 0.5f + float(random() % 4000) * 0.37f;
			// The factor is at least 1, which keeps the maximum from falling below the minimum.
			d.maxDepth = d.minDepth * (1.0f + float(random() % 100) * 0.05f);
			s.push_back(d);
			line << " ; " << d.commandIndex << " " << d.orderKey << " " << d.x1 << " " << d.y1 << " " << d.x2 << " "
			     << d.y2 << " " << Hex(d.minDepth) << " " << Hex(d.maxDepth);
		}
		cases.push_back(line.str());
		frames.push_back(s);
	}
	const std::vector<std::string> want = OracleLines("modern/cluster_reference.py", "decals", cases);
	// Fatal on purpose, since the loop below indexes the answers by frame.
	ASSERT_EQ(want.size(), cases.size());
	for (size_t f = 0; f < frames.size(); f++) {
		SCOPED_TRACE(cases[f]);
		// Sealing is attempted only if prepare succeeds, so a reject keeps the reason and source
		// that prepare recorded.
		const bool ok = R_ModernClusteredLighting_PrepareDecals(frames[f].data(), int(frames[f].size()), generation) &&
		                R_ModernClusteredLighting_SealDecals(frames[f].data(), int(frames[f].size()), generation);
		std::ostringstream got;
		const modernClusterDecalFrameData_s &d = R_ModernClusteredLighting_DecalFrame();
		if (!ok) {
			const rendererClusteredDecalStats_s &st = R_ModernClusteredLighting_DecalStats();
			got << "reject " << R_ModernClusteredLighting_DecalRejectName(st.lastReject) << " " << st.rejectSource;
		} else {
			// Must match the script's text exactly. Two clusters holding decals 0 and 1, then 1,
			// would print as "ok refs=3 ranges=0.2,2.1 flat=0,1,1", each range being first.count
			// into the flat list.
			got << "ok refs=" << d.flat.Num() << " ranges=";
			for (int c = 0; c < d.ranges.Num(); c++) {
				got << (c ? "," : "") << d.ranges[c].first << "." << d.ranges[c].count;
			}
			got << " flat=";
			for (int i = 0; i < d.flat.Num(); i++) {
				got << (i ? "," : "") << d.flat[i];
			}
		}
		EXPECT_EQ(got.str(), want[f]);
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
