// The pass ownership table: its finalisation against ownership_reference.py on random frames with
// the invariant the classic path relies on, the edge cases of one frame, the blocker text, the
// classic path's per-view question, the modern visibility test of one command, and fail closed.

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const flagNames[] = {
    "req", "canReplace", "requested", "available", "initialized", "program", "blocked", "lighting", "lightGrid",
    "materialFallback", "geometryFallback", "deferredLight", "sceneColor", "hybrid", "backBuffer", "hybridHalf",
    "vdReq", "vdExec", "vdRes", "vdFb0", "vdFb1", "vdMismatch", "gbReq", "gbExec", "gbRes", "gbFb", "dfReq",
    "dfExec", "dfRes", "dfFb", "dfUnsupported", "dfFog", "dfSpecial", "dfOverflow", "fpReq", "fpExec", "fpRes",
    "fpFb", "fpResource", "fpEffects", "fpShadowFb", "fpFog", "fogView", "fogExecuted", "classicView",
    "classicExecuted", "bakedGrid", "guiReady", "guiDraws", "shadows", "plannerEnabled", "plannerValid",
    "materialContract", "parityShadow", "unitsReady", "contract", "atlasProjected", "atlasPoint",
    "plannerProjected", "plannerPoint", "vdStencil",
};
const int flagCount = int(sizeof(flagNames) / sizeof(flagNames[0]));

// The frame a test hands the finalisation: handles by name, the shadow plan and its descriptors.
struct sources_s {
	renderGraphResourceHandle_s handles[4];
	const char *names[4] = {"deferredLight", "sceneColor", "hybridSceneColor", "backBuffer"};
	bool present[4] = {};
	modernShadowPlannerStats_s planner{};
	std::vector<modernShadowLightDescriptor_s> descriptors;
};
sources_s *frameSources = nullptr;

const modernGLOwnershipSources_s testSources = {
    [](const char *name) -> const renderGraphResourceHandle_s * {
	    for (int i = 0; i < 4; i++) {
		    if (frameSources->present[i] && std::strcmp(name, frameSources->names[i]) == 0) {
			    return &frameSources->handles[i];
		    }
	    }
	    return nullptr;
    },
    []() -> const modernShadowPlannerStats_s & { return frameSources->planner; },
    [] { return int(frameSources->descriptors.size()); },
    [](int i) -> const modernShadowLightDescriptor_s * { return &frameSources->descriptors[size_t(i)]; },
};

viewLight_s lights[12];
viewDef_s chosenView;

class PassOwnershipTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		frameSources = &sources;
		rg_modernGLOwnershipSources = testSources;
		R_ModernGLExecutor_ClearFrameRecords();
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		std::memset(&stats, 0, sizeof(stats));
	}
	void TearDown() override {
		rg_modernGLOwnershipSources = modernGLOwnershipSourceDefaults;
		frameSources = nullptr;
		R_ModernGLExecutor_ClearFrameRecords();
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	}

	// A graph resource written this frame, with a texture the composition can sample.
	void Handle(int slot, kaRenderGraph &graph, bool usable, uint32_t format = GL_RGBA8) {
		renderGraphResourceHandle_s &h = sources.handles[slot];
		h = renderGraphResourceHandle_s{};
		sources.present[slot] = usable;
		h.target = GL_TEXTURE_2D;
		h.texture = 7 + slot;
		h.hasTexture = h.ready = true;
		h.internalFormat = format;
		h.graphResource = graph.AddResource(sources.names[slot], RG_RESOURCE_COLOR, false, true, false, -1, 1);
		graph.AddPassResource(graph.NumPasses() - 1, h.graphResource, RG_ACCESS_WRITE, "test");
	}

	// A frame whose visible hand-off holds: every resource, flag and pass result proven.
	void ReadyFrame(kaRenderGraph &graph, std::initializer_list<renderPassCategory_t> categories) {
		graph.Clear();
		for (renderPassCategory_t c : categories) {
			graph.AddPass(c, nullptr, true, false);
		}
		graph.AddPass(renderPassCategory_t(16), "writes", true, false);
		Handle(0, graph, true);
		Handle(1, graph, true);
		Handle(2, graph, true, GL_RGBA16F);
		Handle(3, graph, true);
		auto &v = stats.modernVisible;
		v.req = stats.canReplace = stats.requested = stats.available = stats.initialized = true;
		v.program = v.lighting = v.lightGrid = v.shadowOwner = true;
		stats.visibleDepth.req = stats.visibleDepth.exec = stats.visibleDepth.res[0] = true;
		stats.gbuffer.req = stats.gbuffer.exec = stats.gbuffer.res = true;
		stats.deferred.req = stats.deferred.exec = stats.deferred.res = true;
		stats.modernForwardPlus.req = stats.modernForwardPlus.exec = stats.modernForwardPlus.res = true;
	}

	const modernGLPassOwnershipEntry_s &Entry(int c) const { return rg_modernGLPassOwnership.entries[c]; }

	// What the classic path relies on, after any finalisation.
	void ExpectInvariant(const kaRenderGraph &graph) const {
		for (int c = 0; c < MODERN_GL_PASS_CATEGORIES; c++) {
			SCOPED_TRACE(RenderPassCategory_Name(c));
			const modernGLPassOwnershipEntry_s &e = Entry(c);
			EXPECT_FALSE(e.skipArmed && e.duplicateHazard);
			if (!graph.HasPass(c)) {
				EXPECT_FALSE(e.skipArmed) << "a category absent from the graph is never skipped";
				continue;
			}
			if (!R_ModernGLExecutor_PassCategoryManaged(c)) {
				continue;
			}
			const bool modernDrew = e.state == MGPO_MODERN && e.modernExecuted && e.skipArmed;
			const bool guiReplay = c == RPC_GUI && e.state == MGPO_MODERN && e.skipArmed &&
			                       stats.modernCompatibility.gui.ready && stats.modernCompatibility.gui.draws > 0;
			EXPECT_TRUE(e.legacyRuns != (modernDrew || guiReplay)) << "state " << e.state << " reason " << e.reason;
		}
	}

	ScopedConsoleSystems console;
	sources_s sources;
	modernGLExecutorStats_s stats;
};

std::vector<std::string> Words(const std::string &line) {
	std::istringstream in(line);
	std::vector<std::string> words;
	for (std::string w; in >> w;) {
		words.push_back(w);
	}
	return words;
}

TEST_F(PassOwnershipTest, TheFinalisationAgreesWithTheReferenceOnRandomFrames) {
	const CommandResult r =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/ownership_reference.py", {"261", "600"});
	ASSERT_EQ(r.status, 0) << r.out;
	std::istringstream lines(r.out);
	std::string inLine, outLine;
	int frames = 0, armedFrames = 0;
	while (std::getline(lines, inLine) && std::getline(lines, outLine)) {
		SCOPED_TRACE(inLine);
		const std::vector<std::string> in = Words(inLine), out = Words(outLine);
		ASSERT_GE(in.size(), size_t(1 + 16 + flagCount + 1));
		ASSERT_EQ(out.size(), size_t(6 + 16 * 8));
		size_t k = 1;
		kaRenderGraph graph;
		graph.Clear();
		for (int c = 0; c < 16; c++) {
			// 1 enabled, 2 disabled, 3 disabled then enabled, 4 enabled then disabled.
			const int code = std::stoi(in[k++]);
			const auto cat = renderPassCategory_t(c);
			if (code != 0) {
				graph.AddPass(cat, nullptr, code == 1 || code == 4, false);
			}
			if (code == 3 || code == 4) {
				graph.AddPass(cat, nullptr, code == 3, false);
			}
		}
		graph.AddPass(renderPassCategory_t(16), "writes", true, false);
		std::map<std::string, int> f;
		for (const char *name : flagNames) {
			f[name] = std::stoi(in[k++]);
		}
		const int descriptors = std::stoi(in[k++]);
		sources.descriptors.assign(size_t(descriptors), modernShadowLightDescriptor_s{});
		for (modernShadowLightDescriptor_s &d : sources.descriptors) {
			d.policy = modernShadowPolicy_t(std::stoi(in[k++]));
			d.isPointLight = std::stoi(in[k++]) != 0;
			d.mapType = d.isPointLight ? MODERN_SHADOW_MAP_POINT : MODERN_SHADOW_MAP_PROJECTED;
			d.receiverSampling = std::stoi(in[k++]) != 0;
			const bool cube = std::stoi(in[k++]) != 0;
			d.pointResourceIndex = d.isPointLight && cube ? 0 : -1;
			d.pointCubeValid = std::stoi(in[k++]) != 0;
			d.atlasSlotValid = std::stoi(in[k++]) != 0;
			d.light = &lights[std::stoi(in[k++])];
		}
		ASSERT_EQ(k, in.size());

		std::memset(&stats, 0, sizeof(stats));
		R_ModernGLExecutor_ClearFrameRecords();
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		Handle(0, graph, f["deferredLight"]);
		Handle(1, graph, f["sceneColor"]);
		Handle(2, graph, f["hybrid"], f["hybridHalf"] ? GL_RGBA16F : GL_RGBA8);
		Handle(3, graph, true);
		sources.handles[3].ready = f["backBuffer"] != 0;
		auto &v = stats.modernVisible;
		v.req = f["req"];
		stats.canReplace = f["canReplace"];
		stats.requested = f["requested"];
		stats.available = f["available"];
		stats.initialized = f["initialized"];
		v.program = f["program"];
		v.blocked = f["blocked"];
		v.lighting = f["lighting"];
		v.lightGrid = f["lightGrid"];
		v.shadowOwner = true;
		v.materialFallback = f["materialFallback"];
		v.geometryFallback = f["geometryFallback"];
		auto &d = stats.visibleDepth;
		d.req = f["vdReq"];
		d.exec = f["vdExec"];
		d.res[0] = f["vdRes"];
		d.fallback[0] = f["vdFb0"];
		d.fallback[1] = f["vdFb1"];
		d.mismatch = f["vdMismatch"];
		d.stencil = f["vdStencil"];
		stats.gbuffer.req = f["gbReq"];
		stats.gbuffer.exec = f["gbExec"];
		stats.gbuffer.res = f["gbRes"];
		stats.gbuffer.fallback = f["gbFb"];
		auto &df = stats.deferred;
		df.req = f["dfReq"];
		df.exec = f["dfExec"];
		df.res = f["dfRes"];
		df.fallback = f["dfFb"];
		df.unsupported = f["dfUnsupported"];
		df.fog = f["dfFog"];
		df.special = f["dfSpecial"];
		df.overflow = f["dfOverflow"];
		auto &fp = stats.modernForwardPlus;
		fp.req = f["fpReq"];
		fp.exec = f["fpExec"];
		fp.res = f["fpRes"];
		fp.fallback = f["fpFb"];
		fp.resource = f["fpResource"];
		fp.effects = f["fpEffects"];
		fp.shadow.fallback = f["fpShadowFb"];
		fp.fog = f["fpFog"];
		rg_modernGLLinearFogBlendView = f["fogView"] ? &chosenView : nullptr;
		rg_modernGLLinearFogBlendExecuted = f["fogExecuted"] != 0;
		rg_modernClassicView = f["classicView"] ? &chosenView : nullptr;
		rg_modernClassicExecuted = f["classicExecuted"] != 0;
		rg_modernGLBakedGridView = f["bakedGrid"] ? &chosenView : nullptr;
		stats.modernCompatibility.gui.ready = f["guiReady"];
		stats.modernCompatibility.gui.draws = f["guiDraws"];
		sources.planner = modernShadowPlannerStats_s{};
		sources.planner.enabled = f["plannerEnabled"];
		sources.planner.valid = f["plannerValid"];
		sources.planner.projected = f["plannerProjected"];
		sources.planner.point = f["plannerPoint"];
		stats.modernLightingOwnership.materialContract = f["materialContract"];
		stats.shadowTextures.unitsReady = f["unitsReady"];
		stats.shadowTextures.contract = f["contract"];
		stats.shadowTextures.atlas[0] = f["atlasProjected"];
		stats.shadowTextures.atlas[1] = f["atlasPoint"];
		ScopedCVar shadows(r_shadows, f["shadows"] ? "1" : "0");
		ScopedCVar parity(r_rendererModernLightingParity, f["parityShadow"] ? "8" : "0");

		R_ModernGLExecutor_FinalizePassOwnership(graph, stats);

		const modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
		EXPECT_TRUE(t.ready);
		EXPECT_EQ(t.armed, out[1] == "1");
		EXPECT_EQ(stats.modernPassOwnership.ready, t.armed);
		EXPECT_EQ(t.failClosed, std::stoi(out[2]));
		EXPECT_STREQ(t.reason, out[3].c_str());
		EXPECT_EQ(stats.modernLightingOwnership.shadow.pointConstraint, std::stoi(out[4]));
		EXPECT_EQ(v.shadow, out[5] == "1");
		for (int c = 0; c < 16; c++) {
			SCOPED_TRACE(RenderPassCategory_Name(c));
			const modernGLPassOwnershipEntry_s &e = Entry(c);
			const size_t o = 6 + size_t(c) * 8;
			EXPECT_EQ(int(e.state), std::stoi(out[o]));
			EXPECT_EQ(e.assigned, out[o + 1] == "1");
			EXPECT_EQ(e.modernExecuted, out[o + 2] == "1");
			EXPECT_EQ(e.legacyRuns, out[o + 3] == "1");
			EXPECT_EQ(e.skipArmed, out[o + 4] == "1");
			EXPECT_EQ(e.duplicateHazard, out[o + 5] == "1");
			EXPECT_EQ(e.droppedByModern, out[o + 6] == "1");
			EXPECT_STREQ(e.reason, out[o + 7].c_str());
			EXPECT_EQ(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(c)), t.armed && e.skipArmed);
		}
		ExpectInvariant(graph);
		frames++;
		armedFrames += t.armed ? 1 : 0;
		if (::testing::Test::HasFailure()) {
			break;
		}
	}
	EXPECT_EQ(frames, 600);
	// Both kinds of table came up, so both assignment tables were compared.
	EXPECT_GT(armedFrames, 50);
	EXPECT_LT(armedFrames, frames - 50);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
