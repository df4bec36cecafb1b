// The cluster grid's build against tests/fixtures/modern/cluster_reference.py on random views (grid
// sizes, ranges, headers, flat lists, counters and status), the depth slices on their boundaries,
// and the build's edge cases: no grid without lights and entities, culling, the scissor switch, the
// budget, adaptive and shrink rules, per-stage records, light capacity and cluster overflow.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "engine/decls/DeclManagerLocal.h"
#include "renderer/caps/RenderBackendCaps.h"
#include "renderer/materials/Material.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/modern/clustered/ClusterGrid.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/metrics/RendererBenchmarks.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/MaterialBuilder.h"
#include "support/OracleBatch.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

std::string Hex(float v) {
	char text[64];
	std::snprintf(text, sizeof(text), "%a", double(v));
	return text;
}

std::vector<std::string> ClusterOracle(const char *mode, const std::vector<std::string> &cases) {
	return OracleLines("modern/cluster_reference.py", mode, cases);
}

// One light of a test view: kind 'p' point, 'j' projected, 's' special (full depth).
struct testLight_s {
	char kind;
	int x1, y1, x2, y2;
	float z, radius;
};

struct testView_s {
	int width, height;
	std::vector<testLight_s> lights;
	bool entities = false;
};

// Views looking along +x from the origin, so a light's camera depth is its x.
class clusterScene_c {
public:
	const kaScenePacketFrame &Build(const std::vector<testView_s> &views) {
		frame.reset(new kaScenePacketFrame);
		defs.clear();
		lights.clear();
		viewDefs.clear();
		for (const testView_s &v : views) {
			viewDefs.emplace_back(new viewDef_s);
			viewDef_s &view = *viewDefs.back();
			view.viewportRect.left = 0;
			view.viewportRect.bottom = 0;
			view.viewportRect.right = int16_t(v.width - 1);
			view.viewportRect.top = int16_t(v.height - 1);
			lights.emplace_back(new viewLight_s[std::max<size_t>(1, v.lights.size())]);
			viewLight_s *list = lights.back().get();
			for (size_t i = 0; i < v.lights.size(); i++) {
				const testLight_s &t = v.lights[i];
				viewLight_s &vl = list[i];
				vl.next = i + 1 < v.lights.size() ? &list[i + 1] : nullptr;
				vl.isPoint = t.kind == 'p';
				vl.isParallel = t.kind == 's';
				vl.globalOrigin = kaVec3(t.z, 0.0f, 0.0f);
				vl.radius = kaVec3(t.radius, 0.0f, 0.0f);
				vl.clipRect.left = int16_t(t.x1);
				vl.clipRect.bottom = int16_t(t.y1);
				vl.clipRect.right = int16_t(t.x2);
				vl.clipRect.top = int16_t(t.y2);
			}
			view.lights = v.lights.empty() ? nullptr : list;
			view.entities = v.entities ? &view.worldEntity : nullptr;
			frame->AddScene(&view, false);
			frame->FinishScene();
		}
		return *frame;
	}

private:
	std::unique_ptr<kaScenePacketFrame> frame;
	std::vector<std::unique_ptr<viewDef_s>> viewDefs;
	std::vector<std::unique_ptr<viewLight_s[]>> lights;
	std::vector<int> defs;
};

// The module's frame printed as the oracle prints its answer.
std::string PrintFrame(const rendererClusteredLightingStats_s &s) {
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	std::ostringstream o;
	o << s.status << " lossless=" << int(s.lossless) << " overflow=" << int(s.overflow) << " grids=" << s.grids
	  << " lights=" << s.lights << " culled=" << s.lightsCulled << " scissored=" << s.lightsScissored
	  << " dropped=" << s.lightsDropped << " refs=" << s.refs << " active=" << s.activeClusters
	  << " overflowClusters=" << s.overflowClusters << " overflowRefs=" << s.overflowRefs
	  << " lossyEvents=" << s.lossyEvents << " lossyRefs=" << s.lossyRefs << " maxCluster=" << s.maxClusterLights
	  << " flatRecords=" << s.flatRecords << " total=" << f.totalRecordCount << " groups=" << s.indexGroups
	  << " maxPer=" << s.maxLightsPerCluster;
	for (int i = 0; i < f.gridCount; i++) {
		const modernClusterGridRecord_s &g = f.grids[i];
		o << " grid=" << g.tilesX << "x" << g.tilesY << "x" << g.slices << " first=" << g.firstCluster
		  << " flat=" << g.flatOffset << "+" << g.flatCount << " max=" << g.maxLightsPerCluster
		  << " groups=" << g.indexGroups;
	}
	o << " ranges=";
	for (int i = 0; i < f.lightCount; i++) {
		const modernClusterLightRecord_s &r = f.lights[i];
		o << (i ? "," : "") << r.x0 << "." << r.x1 << "." << r.y0 << "." << r.y1 << "." << r.z0 << "." << r.z1;
	}
	o << " headers=";
	for (int i = 0; i < f.clusterCount; i++) {
		const modernClusterCell_s &c = f.clusters[i];
		o << (i ? "," : "") << c.first << "." << c.count << "." << c.allowed << "." << c.filled << "."
		  << int(c.overflow);
	}
	o << " flat=";
	for (int i = 0; i < f.flatLightIndices.Num(); i++) {
		o << (i ? "," : "") << f.flatLightIndices[i];
	}
	return o.str();
}

// The first word where the two answers part, with the reference's word; empty when they agree.
std::string FirstDifference(const std::string &got, const std::string &want) {
	std::istringstream a(got), b(want);
	std::string x, y;
	while (true) {
		const bool moreA = bool(a >> x), moreB = bool(b >> y);
		if (!moreA && !moreB) {
			return "";
		}
		if (!moreA || !moreB || x != y) {
			auto cut = [](const std::string &t) { return t.size() > 160 ? t.substr(0, 160) + "..." : t; };
			return "got '" + cut(moreA ? x : "<end>") + "' want '" + cut(moreB ? y : "<end>") + "'";
		}
	}
}

class ClusterGridTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		for (auto &[cvar, value] : std::vector<std::pair<kaCVar *, const char *>>{
		         {&r_rendererMetrics, "0"},
		         {&r_rendererClusterDebug, "0"},
		         {&r_shadowMapReport, "0"},
		         {&r_useScissor, "1"},
		         {&r_znear, "3"},
		         {&r_lightScale, "2"},
		         {&r_rendererAdaptiveClusterGrid, "0"},
		         {&r_rendererBenchmarkPreset, "baseline"},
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
	void TearDown() override {
		R_ModernClusteredLighting_SetTestCapacities(0, 0);
		R_ModernClusteredLighting_Shutdown();
		cvars.clear();
	}

	const rendererClusteredLightingStats_s &Build(const std::vector<testView_s> &views) {
		R_ModernClusteredLighting_BuildFrame(scene.Build(views), true, stats, nullptr);
		return stats;
	}

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> cvars;
	clusterScene_c scene;
	rendererClusteredLightingStats_s stats = {};
};

TEST_F(ClusterGridTest, RandomFramesMatchTheReference) {
	std::mt19937 random(264);
	const char *presets[] = {"low", "baseline", "modern", "high-end"};
	std::vector<std::string> cases, got;
	for (int c = 0; c < 60; c++) {
		r_rendererBenchmarkPreset.SetString(presets[random() % 4]);
		const bool adaptive = random() % 2 == 1;
		r_rendererAdaptiveClusterGrid.SetBool(adaptive);
		// Small capacities now and then, so clusters, the record list and the light list overflow.
		const int lightCap = random() % 3 == 0 ? 1 + int(random() % 120) : 256;
		const int recordCap = random() % 3 == 0 ? 40 + int(random() % 400) : 1024;
		R_ModernClusteredLighting_SetTestCapacities(lightCap, recordCap);
		std::vector<testView_s> views(1 + random() % 3);
		int lightTotal = 0;
		for (testView_s &v : views) {
			v.width = 64 + int(random() % 1900);
			v.height = 48 + int(random() % 1100);
			const int n = 1 + int(random() % std::max(1, 300 - lightTotal));
			lightTotal += n;
			for (int i = 0; i < n; i++) {
				testLight_s l;
				l.kind = "pjs"[random() % 3];
				l.x1 = int(random() % (v.width + 40)) - 20;
				l.y1 = int(random() % (v.height + 40)) - 20;
				l.x2 = l.x1 + int(random() % (v.width + 10)) - 5;
				l.y2 = l.y1 + int(random() % (v.height + 10)) - 5;
				l.z = std::ldexp(float(random() % 100000), -int(random() % 12)) - 40.0f;
				l.radius = random() % 10 == 0 ? 0.5f : float(random() % 3000) / 7.0f;
				v.lights.push_back(l);
			}
		}
		const rendererBenchmarkBudget_s &b = *RendererBenchmarks_CurrentBudget();
		Build(views);
		std::ostringstream line;
		line << b.clusterX << " " << b.clusterY << " " << b.clusterZ << " " << b.lightBatch << " " << int(adaptive)
		     << " " << lightCap << " " << recordCap;
		for (const testView_s &v : views) {
			line << " | " << v.width << " " << v.height << " " << Hex(3.0f) << " " << Hex(4096.0f) << " ;";
			for (const testLight_s &t : v.lights) {
				line << " " << t.kind << ":" << t.x1 << "," << t.y1 << "," << t.x2 << "," << t.y2 << ":" << Hex(t.z)
				     << ":" << Hex(t.radius);
			}
		}
		cases.push_back(line.str());
		got.push_back(PrintFrame(stats));
	}
	const std::vector<std::string> want = ClusterOracle("frame", cases);
	for (size_t i = 0; i < cases.size(); i++) {
		EXPECT_EQ(FirstDifference(got[i], want[i]), "") << "case " << i << ": " << cases[i].substr(0, 200);
	}
}

// Depths on the slice boundaries z = near (far / near)^(k / slices), and one float either side, fall
// in the same slices as in the reference, so the GPU lookup can be compared on the same boundaries.
TEST_F(ClusterGridTest, SliceBoundariesAgreeWithTheReference) {
	std::vector<std::string> cases;
	std::vector<int> got;
	for (float nearZ : {0.005f, 1.0f, 3.0f, 0.25f}) {
		for (int slices : {1, 2, 7, 12, 16, 24}) {
			for (int k = 0; k <= slices; k++) {
				const float boundary = float(double(nearZ) * std::pow(4096.0 / nearZ, double(k) / slices));
				for (float z : {std::nextafter(boundary, 0.0f), boundary, std::nextafter(boundary, 1e9f)}) {
					cases.push_back(Hex(z) + " " + Hex(nearZ) + " " + Hex(4096.0f) + " " + std::to_string(slices));
					got.push_back(R_ModernClusteredLighting_DepthSliceForZ(z, nearZ, 4096.0f, slices));
				}
			}
		}
	}
	const std::vector<std::string> want = ClusterOracle("slices", cases);
	for (size_t i = 0; i < cases.size(); i++) {
		EXPECT_EQ(std::to_string(got[i]), want[i]) << cases[i];
	}
}

TEST_F(ClusterGridTest, DepthSlicesClampAndNeverDecrease) {
	EXPECT_EQ(R_ModernClusteredLighting_DepthSliceForZ(-5.0f, 3.0f, 4096.0f, 12), 0);
	EXPECT_EQ(R_ModernClusteredLighting_DepthSliceForZ(1.0f, 3.0f, 4096.0f, 12), 0);
	EXPECT_EQ(R_ModernClusteredLighting_DepthSliceForZ(9000.0f, 3.0f, 4096.0f, 12), 11);
	EXPECT_EQ(R_ModernClusteredLighting_DepthSliceForZ(NAN, 3.0f, 4096.0f, 12), 0);
	int previous = 0;
	for (float z = 0.0f; z < 5000.0f; z += 0.75f) {
		const int slice = R_ModernClusteredLighting_DepthSliceForZ(z, 3.0f, 4096.0f, 24);
		ASSERT_GE(slice, previous) << z;
		previous = slice;
		ASSERT_EQ(R_ModernClusteredLighting_DepthSliceForZ(z, 3.0f, 4096.0f, 1), 0);
	}
	EXPECT_EQ(previous, 23);
}

TEST_F(ClusterGridTest, GridSizeFollowsTheBudgetTheAdaptiveRuleAndTheShrinkRule) {
	const rendererBenchmarkBudget_s &b = *RendererBenchmarks_CurrentBudget(); // baseline: 6 x 4 x 12, 32 lights
	ASSERT_EQ(b.clusterX, 6);
	ASSERT_EQ(b.lightBatch, 32);
	const struct {
		bool adaptive;
		int lights, available, x, y, z;
	} rows[] = {
	    {false, 4, 8192, 6, 4, 12}, {true, 4, 8192, 8, 5, 12}, {true, 33, 8192, 8, 5, 16},
	    {false, 33, 8192, 6, 4, 12}, {false, 4, 10, 2, 2, 2},  {false, 4, 100, 5, 4, 5},
	    {false, 4, 1, 1, 1, 1},
	};
	for (const auto &row : rows) {
		int x = 0, y = 0, z = 0;
		R_ModernClusteredLighting_GridDimensions(b, row.adaptive, 1280, 720, row.lights, row.available, x, y, z);
		EXPECT_EQ(std::vector<int>({x, y, z}), std::vector<int>({row.x, row.y, row.z}))
		    << "adaptive " << row.adaptive << " lights " << row.lights << " available " << row.available;
	}
	// Through the build: the adaptive cvar on a 1280 x 720 view.
	ScopedCVar adaptive(r_rendererAdaptiveClusterGrid, "1");
	testView_s view = {1280, 720, {}};
	for (int i = 0; i < 33; i++) {
		view.lights.push_back({'p', 0, 0, 10, 10, 100.0f, 10.0f});
	}
	Build({view});
	EXPECT_EQ(std::vector<int>({stats.gridX, stats.gridY, stats.gridZ}), std::vector<int>({8, 5, 16}));
	EXPECT_EQ(stats.maxLightsPerCluster, 16);
}

TEST_F(ClusterGridTest, EdgeCasesOfTheBuild) {
	const testLight_s everywhere = {'s', 0, 0, 10000, 10000, 0.0f, 100.0f};
	// No lights and no entities: no grid, and a built frame all the same.
	Build({{640, 480, {}}});
	EXPECT_EQ(stats.grids, 0);
	EXPECT_EQ(stats.clusters, 0);
	EXPECT_STREQ(stats.status, "prepared-csr");
	EXPECT_TRUE(stats.valid);
	EXPECT_TRUE(stats.lossless);
	testView_s entitiesOnly = {640, 480, {}};
	entitiesOnly.entities = true;
	Build({entitiesOnly});
	EXPECT_EQ(stats.grids, 1);

	// A point light wholly nearer than the near plane is culled, not counted.
	Build({{640, 480, {{'p', 0, 0, 100, 100, -50.0f, 20.0f}, {'p', 0, 0, 100, 100, 50.0f, 20.0f}}}});
	EXPECT_EQ(stats.lights, 1);
	EXPECT_EQ(stats.point, 1);
	EXPECT_EQ(stats.lightsCulled, 1);
	EXPECT_EQ(R_ModernClusteredLighting_NumLightDescriptors(), 1);
	EXPECT_EQ(R_ModernClusteredLighting_LightDescriptor(1), nullptr);
	EXPECT_EQ(R_ModernClusteredLighting_LightDescriptor(-1), nullptr);

	// Without the scissor switch a light covers the whole viewport.
	{
		ScopedCVar scissor(r_useScissor, "0");
		Build({{640, 480, {{'p', 5, 5, 6, 6, 50.0f, 20.0f}}}});
		const modernClusterLightRecord_s &r = R_ModernClusteredLighting_FrameData().lights[0];
		EXPECT_EQ(std::vector<int>({r.x0, r.x1, r.y0, r.y1}), std::vector<int>({0, stats.gridX - 1, 0, stats.gridY - 1}));
		EXPECT_EQ(r.scissor.right, 639);
		EXPECT_EQ(r.scissor.top, 479);
	}

	// The 257th light of a 256-light path is dropped and the frame is not lossless.
	testView_s many = {640, 480, {}};
	for (int i = 0; i < 257; i++) {
		many.lights.push_back({'p', 0, 0, 20, 20, 100.0f, 10.0f});
	}
	Build({many});
	EXPECT_EQ(stats.lightCapacity, 256);
	EXPECT_EQ(stats.lights, 256);
	EXPECT_EQ(stats.lightsDropped, 1);
	EXPECT_FALSE(stats.lossless);
	EXPECT_TRUE(stats.overflow);
	EXPECT_STREQ(stats.status, "prepared-csr-overflow");

	// A cluster with more lights than its allowed indices keeps the first ones in light order. With
	// room for the headers and one flat record, the first cluster gets four of six lights and every
	// other cluster none.
	R_ModernClusteredLighting_SetTestCapacities(0, 6 * 4 * 12 + 1);
	Build({{640, 480, std::vector<testLight_s>(6, everywhere)}});
	const modernClusterFrameData_s &f = R_ModernClusteredLighting_FrameData();
	ASSERT_EQ(f.clusterCount, 6 * 4 * 12);
	ASSERT_EQ(f.flatLightIndices.Num(), 4);
	EXPECT_EQ(std::vector<int>(f.flatLightIndices.Ptr(), f.flatLightIndices.Ptr() + 4), std::vector<int>({0, 1, 2, 3}));
	EXPECT_TRUE(f.clusters[0].overflow);
	EXPECT_EQ(f.clusters[0].allowed, 4);
	EXPECT_EQ(f.clusters[1].first, -1);
	EXPECT_EQ(stats.overflowClusters, f.clusterCount);
	EXPECT_EQ(stats.overflowRefs, 6 * f.clusterCount - 4);
	EXPECT_EQ(stats.refs, 4);
	EXPECT_FALSE(stats.lossless);
	EXPECT_STREQ(stats.status, "prepared-csr-overflow");

	// Not requested, not available, not initialised.
	R_ModernClusteredLighting_BuildFrame(scene.Build({{640, 480, {everywhere}}}), false, stats, nullptr);
	EXPECT_STREQ(stats.status, "off");
	R_ModernClusteredLighting_SetPath(true, false, false, false);
	Build({{640, 480, {everywhere}}});
	EXPECT_STREQ(stats.status, "not-initialized");
	EXPECT_FALSE(stats.valid);
	R_ModernClusteredLighting_SetPath(false, false, false, false);
	Build({{640, 480, {everywhere}}});
	EXPECT_STREQ(stats.status, "unavailable");
}

// A light drawn stage by stage: each stage with a positive colour is a record of its own with its
// stage index, a stage whose condition register is 0 none; the debug names carry the stage, and a
// name too long for its field is cut and counted once per record with the site of the first.
TEST_F(ClusterGridTest, PerStageLightsGetOneRecordPerContributingStage) {
	ScopedCVar metrics(r_rendererMetrics, "2");
	for (const std::string name : {std::string("lights/twoStage"), std::string(70, 'n')}) {
		SCOPED_TRACE(name);
		kaDeclLocal declName;
		declName.name = name.c_str();
		kaMaterial material;
		material.base = &declName;
		MaterialBuilder build(material);
		// Registers: 0 holds 0, 1 holds 1; colours from 2 and 3.
		const float registers[4] = {0.0f, 1.0f, 0.5f, 0.25f};
		material.registerCount = 4;
		const int stages[3][2] = {{1, 2}, {1, 3}, {0, 2}}; // condition register, colour register
		for (const auto &st : stages) {
			shaderStage_t &stage = build.AddStage(nullptr, STAGE_DIFFUSE);
			stage.conditionRegister = st[0];
			stage.colorRegisters[0] = stage.colorRegisters[1] = stage.colorRegisters[2] = st[1];
			stage.colorRegisters[3] = 1;
		}
		kaRenderLightLocal def;
		def.index = 7;
		def.lightAreaNum = -1;
		viewDef_s view;
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		viewLight_s light;
		light.def = &def;
		light.isPoint = true;
		light.lightMaterial = &material;
		light.registers = registers;
		light.globalOrigin = kaVec3(100.0f, 0.0f, 0.0f);
		light.radius = kaVec3(50.0f, 0.0f, 0.0f);
		light.clipRect.right = 100;
		light.clipRect.top = 100;
		view.lights = &light;
		kaScenePacketFrame frame;
		frame.AddScene(&view, false);
		frame.FinishScene();
		R_ModernClusteredLighting_BuildFrame(frame, true, stats, nullptr);
		ASSERT_EQ(stats.lights, 2);
		EXPECT_EQ(stats.point, 2);
		const modernClusterLightDescriptor_s *first = R_ModernClusteredLighting_LightDescriptor(0);
		const modernClusterLightDescriptor_s *second = R_ModernClusteredLighting_LightDescriptor(1);
		ASSERT_NE(second, nullptr);
		EXPECT_FLOAT_EQ(first->color[0], 1.0f); // 0.5 times the light scale 2
		EXPECT_FLOAT_EQ(second->color[0], 0.5f);
		EXPECT_EQ(first->lightIndex, 7);
		if (name.size() < 40) {
			EXPECT_STREQ(first->name, "point:7:s0:lights/twoStage");
			EXPECT_STREQ(second->name, "point:7:s1:lights/twoStage");
			EXPECT_EQ(stats.debugTruncations, 0);
		} else {
			EXPECT_EQ(std::strlen(first->name), 63u);
			EXPECT_EQ(std::string(first->name).rfind("point:7:s0:", 0), 0u);
			EXPECT_EQ(stats.debugTruncations, 2);
			EXPECT_STREQ(stats.source, "cluster stage light debugName");
		}
		material.FreeData();
		material.base = nullptr;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
