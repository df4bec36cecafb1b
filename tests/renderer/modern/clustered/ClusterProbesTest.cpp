// Authored specular probes through the clustered frame build: recording and its four rejection
// causes, the volume and material limits, the two-best binning with its fallback entries, the
// probe-only preparation and the export, and the record the shaders read.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/materials/Material.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/modern/clustered/ClusterProbes.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Turns short probe descriptions into a one-view scene and checks what the clustered frame build,
// the probe preparation and the export make of it. Frame allocates the view, lights, light defs
// and materials in the fixture and links them by raw pointer, and Build runs the result with
// PlaceAny into the shared stats. Tests then read stats and the module's own frame data, so both
// describe the latest build only. Every new Frame call frees the scene before it, so a reference
// to an older scene must not be kept across one.
struct testProbe_s {
	float z = 200.0f;             // camera depth (the view looks along +x)
	float radius[3] = {50, 50, 50};
	int priority = 0;
	float intensity = 1.0f;
	float blend = 1.0f;
	bool box = false;
	int scissor[4] = {0, 0, 639, 479}; // x1, y1, x2, y2
	float side = 0.0f;                   // camera x (world y)
};

// The image is ignored, which lets the fixture pass an address that is no real image. The stamps
// chosen here come back in the preparation test as identity[1] = 5 and identity[2] = 1.
modernSpecularProbeAtlasReject_e PlaceAny(const kaImage *, modernSpecularProbeAtlasPlacement_s *out) {
	*out = {};
	out->valid = true;
	out->slot = 3;
	out->faceSize = 16;
	out->atlasGeneration = 9;
	out->residencyGeneration = 0x1000005; // low 24 bits 5
	out->sourceStorageGeneration = 0x2000000; // low 24 bits 0: packed as 1
	return MSPA_REJECT_NONE;
}

modernSpecularProbeAtlasReject_e PlaceNothing(const kaImage *, modernSpecularProbeAtlasPlacement_s *out) {
	*out = {};
	return MSPA_REJECT_ATLAS_FULL;
}

// The placement is valid and the return code reports no rejection, yet the build must still count
// an atlas rejection: a residency stamp of 0 is refused by itself.
modernSpecularProbeAtlasReject_e PlaceStampless(const kaImage *image, modernSpecularProbeAtlasPlacement_s *out) {
	PlaceAny(image, out);
	out->residencyGeneration = 0;
	return MSPA_REJECT_NONE;
}

class ClusterProbesTest : public ::testing::Test {
protected:
	void SetUp() override {
		// Static cvars are registered before the loop below overrides them. Pinning the values
		// keeps the expected counts independent of the defaults.
		kaCVar::RegisterStaticVars();
		for (auto &[cvar, value] : std::vector<std::pair<kaCVar *, const char *>>{
		         {&r_rendererMetrics, "0"},
		         {&r_rendererClusterDebug, "0"},
		         {&r_useScissor, "1"},
		         {&r_znear, "3"},
		         {&r_rendererAdaptiveClusterGrid, "0"},
		         {&r_rendererBenchmarkPreset, "baseline"},
		         {&r_rendererModernQuality, "1"},
		         {&r_rendererReflectionProbes, "1"},
		     }) {
			cvars.emplace_back(new ScopedCVar(*cvar, value));
		}
		renderBackendCaps_s caps = {};
		caps.ubo = true;
		renderFeatureSet_s features = {};
		features.modern = true;
		R_ModernClusteredLighting_Init(caps, features);
		R_ModernClusteredLighting_SetPath(true, true, false, false);
	}
	// The module is shut down while the scene and materials it was given still exist, and the
	// overrides are dropped last, so shutdown still runs under the pinned values.
	void TearDown() override {
		R_ModernClusteredLighting_Shutdown();
		for (auto &m : materials) {
			m->FreeData();
		}
		cvars.clear();
	}

	// The returned frame is valid until the next call. The raw pointers between view, lights, defs
	// and materials need all the owners to stay in the fixture, since locals would die before the
	// build reads them.
	const kaScenePacketFrame &Frame(const std::vector<testProbe_s> &probes) {
		frame.reset(new kaScenePacketFrame);
		view.reset(new viewDef_s);
		// These edges match the default scissor of testProbe_s, so a probe covers the whole
		// viewport unless a test narrows its scissor.
		view->viewportRect.right = 639;
		view->viewportRect.top = 479;
		// Both scales are 1, so the view reaches as far sideways as it is deep: at depth 200 the
		// left edge lies 200 units from the centre line.
		view->projectionMat[0] = 1.0f;
		view->projectionMat[5] = 1.0f;
		// The spare element keeps the array non-empty when there are no probes.
		lights.reset(new viewLight_s[probes.size() + 1]);
		defs.clear();
		materials.clear();
		for (size_t i = 0; i < probes.size(); i++) {
			const testProbe_s &t = probes[i];
			defs.emplace_back(new kaRenderLightLocal);
			// Starting at 10 keeps the light index apart from the probe's position in the list:
			// the first probe is record 0 but must export identity[0] = 10.
			defs.back()->index = int(10 + i);
			defs.back()->lightAreaNum = -1;
			materials.emplace_back(new kaMaterial);
			kaMaterial &m = *materials.back();
			m.probeRecord.present = true;
			// Only a non-null address is needed here. It points at an int, so nothing may read it
			// as an image.
			m.probeRecord.cubeImage = reinterpret_cast<kaImage *>(&cube);
			m.probeRecord.cubeKind = 1;
			m.probeRecord.priority = t.priority;
			m.probeRecord.intensity = t.intensity;
			m.probeRecord.blendFraction = t.blend;
			m.probeRecord.boxParallax = t.box;
			viewLight_s &vl = lights[i];
			// Lights are chained in list order, so when all are accepted the probe number in a
			// cluster equals the position in the list passed to Build.
			vl.next = i + 1 < probes.size() ? &lights[i + 1] : nullptr;
			vl.def = defs.back().get();
			vl.isPoint = true;
			vl.lightMaterial = &m;
			// Depth becomes world x and the side offset world y, because the view looks along +x
			// with +y to its left. A side of 20 therefore returns as camera x = 20.
			vl.globalOrigin = kaVec3(t.z, t.side, 0.0f);
			vl.radius = kaVec3(t.radius[0], t.radius[1], t.radius[2]);
			vl.clipRect.left = int16_t(t.scissor[0]);
			vl.clipRect.bottom = int16_t(t.scissor[1]);
			vl.clipRect.right = int16_t(t.scissor[2]);
			vl.clipRect.top = int16_t(t.scissor[3]);
		}
		view->lights = probes.empty() ? nullptr : &lights[0];
		view->entities = &view->worldEntity;
		frame->AddScene(view.get(), false);
		frame->FinishScene();
		return *frame;
	}

	// The reference is to the fixture's stats, which the next build overwrites.
	const rendererClusteredLightingStats_s &Build(const std::vector<testProbe_s> &probes) {
		R_ModernClusteredLighting_BuildFrame(Frame(probes), true, stats, PlaceAny);
		return stats;
	}

	// The cluster of the grid at the screen centre and camera depth z.
	const modernClusterCell_s &CentreCluster(float z) {
		const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
		const modernClusterGridRecord_s &g = f.grids[0];
		const int slice = R_ModernClusteredLighting_DepthSliceForZ(z, g.nearZ, g.farZ, g.slices);
		return f.clusters[(g.tilesY / 2 + slice * g.tilesY) * g.tilesX + g.tilesX / 2 + g.firstCluster];
	}

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	std::unique_ptr<kaScenePacketFrame> frame;
	std::unique_ptr<viewDef_s> view;
	std::unique_ptr<viewLight_s[]> lights;
	std::vector<std::unique_ptr<kaRenderLightLocal>> defs;
	std::vector<std::unique_ptr<kaMaterial>> materials;
	int cube = 0;
	rendererClusteredLightingStats_s stats = {};
};

TEST_F(ClusterProbesTest, RecordingValidatesMaterialVolumeAtlasAndCapacity) {
	// Static storage lets the lambdas below use the value without a capture, which they need to
	// convert to the plain function pointer in row_s.
	static const float nan = std::numeric_limits<float>::quiet_NaN();
	struct row_s {
		const char *name;
		testProbe_s probe;
		void (*edit)(kaMaterial &, viewLight_s &);
		rendererProbeAcquire_t place;
		int material, volume, atlas;
	};
	auto none = [](kaMaterial &, viewLight_s &) {};
	// Limits are tested from both sides. Radii of 100, 100 and 100.5 differ by 0.5% and pass as a
	// sphere, while 102 differs by 2% and passes only as a box. Intensity 64 and priority 255 are
	// still accepted; 0 and 256 are not. Each bad row expects exactly one cause to be counted.
	const row_s rows[] = {
	    {"accepted sphere", {}, none, PlaceAny, 0, 0, 0},
	    {"sphere within 1%", {200, {100, 100, 100.5f}}, none, PlaceAny, 0, 0, 0},
	    {"sphere beyond 1%", {200, {100, 100, 102}}, none, PlaceAny, 0, 1, 0},
	    {"box may differ", {200, {100, 100, 102}, 0, 1, 1, true}, none, PlaceAny, 0, 0, 0},
	    {"zero radius", {200, {0, 0, 0}}, none, PlaceAny, 0, 1, 0},
	    {"too large", {200, {40000, 40000, 40000}}, none, PlaceAny, 0, 1, 0},
	    {"intensity 0", {200, {50, 50, 50}, 0, 0.0f}, none, PlaceAny, 1, 0, 0},
	    {"intensity 64", {200, {50, 50, 50}, 0, 64.0f}, none, PlaceAny, 0, 0, 0},
	    {"priority 256", {200, {50, 50, 50}, 256}, none, PlaceAny, 1, 0, 0},
	    {"priority 255", {200, {50, 50, 50}, 255}, none, PlaceAny, 0, 0, 0},
	    {"blend 0", {200, {50, 50, 50}, 0, 1.0f, 0.0f}, none, PlaceAny, 1, 0, 0},
	    {"tint NaN", {}, [](kaMaterial &m, viewLight_s &) { m.probeRecord.tint[1] = nan; }, PlaceAny, 1, 0, 0},
	    {"no cube", {}, [](kaMaterial &m, viewLight_s &) { m.probeRecord.cubeImage = nullptr; }, PlaceAny, 1, 0, 0},
	    {"2D image kind", {}, [](kaMaterial &m, viewLight_s &) { m.probeRecord.cubeKind = 0; }, PlaceAny, 1, 0, 0},
	    {"projected light", {}, [](kaMaterial &, viewLight_s &vl) { vl.isPoint = false; }, PlaceAny, 0, 1, 0},
	    {"parallel light", {}, [](kaMaterial &, viewLight_s &vl) { vl.isParallel = true; }, PlaceAny, 0, 1, 0},
	    {"skewed axes", {}, [](kaMaterial &, viewLight_s &vl) { vl.axis[1] = kaVec3(0.1f, 1.0f, 0.0f); }, PlaceAny, 0, 1, 0},
	    {"flat axis", {}, [](kaMaterial &, viewLight_s &vl) { vl.axis[2] = kaVec3(0.0f, 0.0f, 0.0f); }, PlaceAny, 0, 1, 0},
	    {"NaN origin", {}, [](kaMaterial &, viewLight_s &vl) { vl.globalOrigin[1] = nan; }, PlaceAny, 0, 1, 0},
	    {"atlas full", {}, none, PlaceNothing, 0, 0, 1},
	    {"atlas stamp 0", {}, none, PlaceStampless, 0, 0, 1},
	};
	for (const row_s &row : rows) {
		SCOPED_TRACE(row.name);
		const kaScenePacketFrame &f = Frame({row.probe});
		// The edit comes after the scene is finished and still has to change the counters, so
		// these rows rely on the build reading materials and lights through their pointers at
		// build time.
		row.edit(*materials[0], lights[0]);
		R_ModernClusteredLighting_BuildFrame(f, true, stats, row.place);
		EXPECT_EQ(stats.probeRejectedMaterial, row.material);
		EXPECT_EQ(stats.probeRejectedVolume, row.volume);
		EXPECT_EQ(stats.probeRejectedAtlas, row.atlas);
		const bool accepted = row.material + row.volume + row.atlas == 0;
		EXPECT_EQ(stats.probes, accepted ? 1 : 0);
		EXPECT_EQ(stats.valid, accepted) << "the probe-only frame is void after a rejection";
		EXPECT_EQ(R_ModernClusteredLighting_FrameData().probeBinningLossless, accepted);
	}

	// Silently skipped: an empty scissor.
	testProbe_s offscreen;
	// Left 100 lies beyond right 50, so the rectangle is empty. Such a probe is dropped without a
	// rejection count, and the frame stays valid and lossless, unlike after a refusal.
	offscreen.scissor[0] = 100;
	offscreen.scissor[2] = 50;
	Build({offscreen});
	EXPECT_EQ(stats.probes, 0);
	EXPECT_TRUE(stats.valid);
	EXPECT_TRUE(R_ModernClusteredLighting_FrameData().probeBinningLossless);

	// The 33rd probe is overflow, and the frame's probes lose their use.
	Build(std::vector<testProbe_s>(33));
	EXPECT_EQ(stats.probes, 32);
	EXPECT_EQ(stats.probeRejectedOverflow, 1);
	EXPECT_FALSE(R_ModernClusteredLighting_FrameData().probeBinningLossless);
	std::vector<rendererSpecularProbeView_t> views;
	EXPECT_FALSE(R_ModernClusteredLighting_PrepareProbes(Frame(std::vector<testProbe_s>(33)), PlaceAny, 7, views, stats));
	EXPECT_TRUE(views.empty());
	// Exactly 32 probes still fit, and the header's fourth value carries that count.
	EXPECT_TRUE(R_ModernClusteredLighting_PrepareProbes(Frame(std::vector<testProbe_s>(32)), PlaceAny, 7, views, stats));
	ASSERT_EQ(views.size(), 1u);
	EXPECT_EQ(views[0].header[0][3], 32.0f);
	EXPECT_EQ(R_ModernClusteredLighting_ProbeUploadGeneration(stats), 0u)
	    << "without a ready atlas the shaders get no generation";

	// Without the switches no probe is recorded.
	ScopedCVar off(r_rendererReflectionProbes, "0");
	Build({testProbe_s{}});
	EXPECT_EQ(stats.probes, 0);
}

// Probes that reach a cluster rank by priority first and by weight second, best in slot 0. A
// fallback ranks below every in-range probe, whatever priority it was authored with.
TEST_F(ClusterProbesTest, EachClusterKeepsItsTwoBestProbes) {
	// Three probes over the centre cluster: the two highest priorities win.
	{
		testProbe_s a, b, c;
		// All three spheres sit at depth 200 with radius 150, so they overlap at the centre and
		// only priority can separate them: 9 and 7 stay, 5 is dropped.
		for (testProbe_s *t : {&a, &b, &c}) {
			t->radius[0] = t->radius[1] = t->radius[2] = 150;
		}
		a.priority = 5;
		b.priority = 9;
		c.priority = 7;
		Build({a, b, c});
		const modernClusterCell_s &cell = CentreCluster(200.0f);
		EXPECT_EQ(cell.probes[0].probe, 1);
		EXPECT_EQ(cell.probes[1].probe, 2);
		EXPECT_EQ(cell.probes[0].priority, 9.0f);
		EXPECT_GT(stats.probeRefs, 0);
	}
	// Equal priorities: the higher weights (the larger spheres at blend 1) win.
	{
		testProbe_s a, b, c;
		// The radii are out of list order, so taking the first two probes would fail: 400 wins,
		// then 300, and the 200 of the first probe is dropped.
		a.radius[0] = a.radius[1] = a.radius[2] = 200;
		b.radius[0] = b.radius[1] = b.radius[2] = 400;
		c.radius[0] = c.radius[1] = c.radius[2] = 300;
		Build({a, b, c});
		const modernClusterCell_s &cell = CentreCluster(200.0f);
		EXPECT_EQ(cell.probes[0].probe, 1);
		EXPECT_EQ(cell.probes[1].probe, 2);
		EXPECT_GT(cell.probes[0].weight, cell.probes[1].weight);
	}
	// A cluster in range but outside the sphere takes the probe as a fallback of priority -1, which
	// in-range probes displace.
	{
		testProbe_s small;
		small.radius[0] = small.radius[1] = small.radius[2] = 10;
		small.priority = 200;
		testProbe_s wide;
		wide.side = 150.0f; // toward the left edge
		wide.radius[0] = wide.radius[1] = wide.radius[2] = 400;
		// The reference is taken once and read after three builds, which relies on FrameData
		// returning the same object each time.
		const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
		Build({small});
		const modernClusterGridRecord_s &g = f.grids[0];
		const int slice = R_ModernClusteredLighting_DepthSliceForZ(200.0f, g.nearZ, g.farZ, g.slices);
		// Camera x grows to the left, so the left edge is the last tile column. The index is
		// reused after later builds because view and cvars, and with them the grid, do not change.
		const int left = (g.tilesY / 2 + slice * g.tilesY) * g.tilesX + g.tilesX - 1 + g.firstCluster;
		EXPECT_EQ(f.clusters[left].probes[0].probe, 0);
		EXPECT_EQ(f.clusters[left].probes[0].priority, -1.0f);
		// The expected weight matches (200 + 1) millionths, the authored priority plus one, so the
		// authored priority survives in the weight while the ranking priority is -1.
		EXPECT_FLOAT_EQ(f.clusters[left].probes[0].weight, 201e-6f);
		// The wide sphere is centred 150 to the left, about 50 from the edge at this depth, and
		// has radius 400. Its priority 0 beats the fallback's -1, so the small probe moves to slot
		// 1 despite its authored 200.
		Build({small, wide});
		EXPECT_EQ(f.clusters[left].probes[0].probe, 1);
		EXPECT_EQ(f.clusters[left].probes[0].priority, 0.0f);
		EXPECT_EQ(f.clusters[left].probes[1].probe, 0);
		EXPECT_EQ(f.clusters[left].probes[1].priority, -1.0f);
		Build({small, wide, wide});
		EXPECT_EQ(f.clusters[left].probes[1].probe, 2) << "the fallback is dropped";
		// Every slot of every cluster is counted once.
		int refs = 0;
		for (int i = 0; i < f.clusterCount; i++) {
			// A negative probe number marks an empty slot, so a cluster adds 0, 1 or 2 to the sum.
			refs += (f.clusters[i].probes[0].probe >= 0) + (f.clusters[i].probes[1].probe >= 0);
		}
		EXPECT_EQ(stats.probeRefs, refs);
	}
}

TEST_F(ClusterProbesTest, PreparationPacksAndTheExportCopiesTheViews) {
	std::vector<rendererSpecularProbeView_t> views;
	testProbe_s p;
	// The values differ from field to field, so a swapped component in the packed record shows up.
	p.priority = 12;
	p.blend = 0.5f;
	p.box = true;
	p.radius[0] = 30;
	p.radius[1] = 40;
	p.radius[2] = 50;
	p.side = 20.0f;
	EXPECT_FALSE(R_ModernClusteredLighting_PrepareProbes(Frame({p}), nullptr, 7, views, stats)) << "no callback";
	EXPECT_FALSE(R_ModernClusteredLighting_PrepareProbes(Frame({p}), PlaceAny, 0, views, stats)) << "generation 0";
	// The low 24 bits of 0x1000000 are 0, which must become 1 because generation 0 means no frame,
	// as the refusal above shows. A float holds 24-bit integers exactly, so the stamp survives in
	// identity[3].
	ASSERT_TRUE(R_ModernClusteredLighting_PrepareProbes(Frame({p}), PlaceAny, 0x1000000, views, stats));
	EXPECT_TRUE(stats.probeFrameReady);
	EXPECT_EQ(stats.probeGeneration, 1) << "low 24 bits, 1 when 0";
	ASSERT_EQ(views.size(), 1u);
	const rendererSpecularProbeView_t &v = views[0];
	EXPECT_EQ(v.view, view.get());
	const modernClusterGridRecord_s &g = R_ModernClusteredLighting_FrameData().grids[0];
	EXPECT_EQ(v.header[0][0], float(g.tilesX));
	EXPECT_EQ(v.header[0][3], 1.0f);
	EXPECT_FLOAT_EQ(v.header[1][2], std::log(g.farZ / g.nearZ));
	EXPECT_EQ(v.header[1][3], 1.0f);
	// Left, up and forward of a view looking along +x.
	EXPECT_EQ(v.header[3][1], 1.0f);
	EXPECT_EQ(v.header[4][2], 1.0f);
	EXPECT_EQ(v.header[5][0], 1.0f);
	const rendererSpecularProbeRecord_t &r = v.probes[0];
	EXPECT_EQ(r.positionRadius[0], 20.0f);
	EXPECT_EQ(r.positionRadius[2], 200.0f);
	// The root of 900 + 1600 + 2500 = 5000 is about 70.7, the distance from the centre to a corner
	// of the box. A sphere around that radius encloses it.
	EXPECT_FLOAT_EQ(r.positionRadius[3], std::sqrt(30.0f * 30 + 40 * 40 + 50 * 50)) << "box: the radius vector's length";
	// The fourth components carry unrelated scalars beside the axes: priority, blend fraction and
	// the atlas slot 3 from PlaceAny.
	EXPECT_EQ(r.axisXPriority[3], 12.0f);
	EXPECT_EQ(r.axisYBlend[3], 0.5f);
	EXPECT_EQ(r.axisZSlot[3], 3.0f);
	EXPECT_EQ(r.identity[0], 10.0f);
	EXPECT_EQ(r.identity[1], 5.0f);
	EXPECT_EQ(r.identity[2], 1.0f);
	EXPECT_EQ(r.identity[3], 1.0f);
	// Half sizes stay in the probe's own axis order, and the last value marks box parallax.
	EXPECT_EQ(r.boxExtents[0], 30.0f);
	EXPECT_EQ(r.boxExtents[3], 1.0f);
	// The world axes in camera space: x (forward) is z, y (left) is x, z (up) is y.
	EXPECT_EQ(r.axisXPriority[2], 1.0f);
	EXPECT_EQ(r.axisYBlend[0], 1.0f);
	EXPECT_EQ(r.axisZSlot[1], 1.0f);
	// Two entries per cluster, one for each kept probe. With a single probe an entry is either 0
	// or the all-ones mark for an empty slot.
	ASSERT_EQ(v.indices.size(), size_t(g.clusterCount) * 2);
	int named = 0;
	for (uint32_t index : v.indices) {
		EXPECT_TRUE(index == 0u || index == 0xFFFFFFFFu);
		named += index == 0u;
	}
	EXPECT_GT(named, 0);

	// The export packs the executor's frame, and only a frame-ready one with probes.
	rendererClusteredLightingStats_s &live = R_ModernClusteredLighting_MutableStats();
	R_ModernClusteredLighting_BuildFrame(Frame({p}), true, live, PlaceAny);
	EXPECT_EQ(live.probes, 1);
	EXPECT_FALSE(R_ModernClusteredLighting_ExportProbeViews(5, views)) << "not frame-ready";
	EXPECT_TRUE(views.empty());
	// A plain build leaves the flag clear, so the test sets it by hand. Generation 0 is refused
	// even then, and the refusal does not stop the next export.
	live.probeFrameReady = true;
	EXPECT_FALSE(R_ModernClusteredLighting_ExportProbeViews(0, views));
	ASSERT_TRUE(R_ModernClusteredLighting_ExportProbeViews(5, views));
	ASSERT_EQ(views.size(), 1u);
	EXPECT_EQ(views[0].probes[0].identity[3], 5.0f);
	EXPECT_EQ(views[0].probes[0].positionRadius[2], 200.0f);
	EXPECT_EQ(views[0].indices, v.indices);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
