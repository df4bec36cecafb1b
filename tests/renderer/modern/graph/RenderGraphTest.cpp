// The render graph on its recording layer: the graphs built from scene packets and from command
// lists against tests/fixtures/modern/graph_reference.py, the capacities, the Hi-Z switches, the
// verbose log and the self-test with one expectation broken.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cvars/CVar.h"
#include "renderer/modern/graph/RenderGraph.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/GraphReference.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Builds render graphs from packet frames and from command lists, then compares them with
// reference text or checks single passes, resources and access bits. Cvars steer both builders,
// and the cases name them by the short keys of the table below, which Apply looks up. Apply
// changes only the keys it is given, so tests that loop over settings must put the defaults back
// between cases. Line turns a whole graph into text for comparison, while Bits picks out one
// access.
struct graphCVar_s {
	const char *key;
	kaCVar *cvar;
	const char *defaultValue;
};

// Occlusion and Hi-Z start at 1 and the rest at 0, so a modern switch alone is enough to bring in
// the Hi-Z resource. A cvar without a row here is neither fixed for the test nor reachable through
// Apply.
const graphCVar_s graphCVars[] = {
    {"mv", &r_rendererModernVisible, "0"},     {"mo", &r_rendererModernOpaque, "0"},
    {"gb", &r_rendererModernGBufferDebug, "0"}, {"md", &r_rendererModernDeferred, "0"},
    {"dd", &r_rendererModernDeferredDebug, "0"}, {"fp", &r_rendererForwardPlus, "0"},
    {"vd", &r_rendererModernVisibleDepth, "0"}, {"ms", &r_rendererModernSubmit, "0"},
    {"gv", &r_rendererGpuValidation, "0"},     {"oc", &r_rendererOcclusion, "1"},
    {"hz", &r_rendererHiZ, "1"},               {"msaa", &r_multiSamples, "0"},
    {"tm", &r_shadowMapTranslucentMoments, "0"}, {"metrics", &r_rendererMetrics, "0"},
    {"skip", &r_skipPostProcess, "0"},
};

// Every cvar the graph reads at its default for the test, and back to its value afterwards.
class RenderGraphTest : public ::testing::Test {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		for (const graphCVar_s &c : graphCVars) {
			saved.emplace_back(new ScopedCVar(*c.cvar, c.defaultValue));
		}
	}
	// The hook is a global, so a self-test run by a later test would otherwise still edit its
	// command list. The cvars are restored from the last one saved to the first.
	void TearDown() override {
		rg_renderGraphSelfTestListHook = nullptr;
		while (!saved.empty()) {
			saved.pop_back();
		}
	}

	// Reads words of the form key=value, so "mv=1 msaa=8" sets two cvars. The whole part before
	// the equals sign must equal a key, and a word with an unknown key changes nothing.
	static void Apply(const std::string &settings) {
		std::istringstream in(settings);
		for (std::string word; in >> word;) {
			const size_t eq = word.find('=');
			for (const graphCVar_s &c : graphCVars) {
				if (word.compare(0, eq, c.key) == 0) {
					c.cvar->SetString(word.substr(eq + 1).c_str());
				}
			}
		}
	}

	// Members are built in this order and destroyed in reverse, so the fake common and the console
	// systems outlast the saved cvars.
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	std::vector<std::unique_ptr<ScopedCVar>> saved;
};

// The graph in the oracle's line form.
std::string Line(const kaRenderGraph &g) {
	// Four parts follow one another: P passes, R resources, A accesses and O the overflow flag. A
	// GUI and present frame starts "P legacyGUI/14/1,legacyPresent/15/1 R". The reference text is
	// compared as a whole, so the order of fields and the separators matter.
	std::ostringstream out;
	out << "P ";
	for (int i = 0; i < g.NumPasses(); i++) {
		const renderGraphPass_s &p = g.Pass(i);
		out << (i ? "," : "") << p.name << "/" << p.category << "/" << (p.packet ? 1 : 0);
	}
	out << " R ";
	for (int i = 0; i < g.NumResources(); i++) {
		const renderGraphResource_s &r = g.Resource(i);
		out << (i ? "," : "") << r.name << "/" << r.type << "/" << r.imported << "/" << r.transient << "/"
		    << r.presentable << "/" << r.aliasGroup << "/" << r.samples << "/" << r.firstPass << "/" << r.lastPass
		    << "/" << r.producer << "/" << r.lastWriter;
	}
	out << " A ";
	for (int i = 0; i < g.NumResourceAccesses(); i++) {
		// An access prints its resource by name and not by index, so a wrong link shows as a wrong
		// name.
		const renderGraphAccess_s &a = g.ResourceAccess(i);
		out << (i ? "," : "") << a.pass << "/" << g.Resource(a.resource).name << "/" << a.bits << "/" << a.name;
	}
	out << " O " << (g.Stats().overflow ? 1 : 0);
	return out.str();
}

// The callers match the answers to the cases by position, so line i of the result must belong to
// case i.
std::vector<std::string> Oracle(const char *mode, const std::vector<std::string> &cases) {
	return GraphReference(mode, cases);
}

// A packet frame holding one pass per category listed, in order.
std::unique_ptr<kaScenePacketFrame> Frame(const std::string &passes) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	std::istringstream in(passes);
	for (int cat; in >> cat;) {
		// The number is cast without a range check, which lets a case pass 16, one past the
		// present category, to see how the builder treats it.
		frame->AddPass(renderPassCategory_t(cat), true, false);
	}
	return frame;
}

std::unique_ptr<kaRenderGraph> Build(const std::string &passes) {
	// The frame is destroyed on return, so everything the tests read afterwards must be held by
	// the graph itself.
	std::unique_ptr<kaScenePacketFrame> frame = Frame(passes);
	std::unique_ptr<kaRenderGraph> graph(new kaRenderGraph);
	R_RenderGraph_BuildFromScenePackets(*frame, *graph);
	return graph;
}

uint32_t Bits(const kaRenderGraph &g, int pass, const char *resource, const char *label) {
	// An unknown resource gives -1, matches no access and ends in 0, so a missing access fails a
	// comparison with a non-zero mask. The label is part of the search because one pass may access
	// the same resource more than once.
	const int r = g.FindResource(resource);
	for (int i = 0; i < g.NumResourceAccesses(); i++) {
		const renderGraphAccess_s &a = g.ResourceAccess(i);
		if (a.pass == pass && a.resource == r && std::string(a.name) == label) {
			return a.bits;
		}
	}
	return 0;
}

// The blank left at the end is harmless, since Frame reads numbers with a stream that skips white
// space.
std::string Repeat(const char *cat, int n) {
	std::string s;
	for (int i = 0; i < n; i++) {
		s += std::string(cat) + " ";
	}
	return s;
}

} // namespace

TEST_F(RenderGraphTest, PacketGraphsAgreeWithTheReference) {
	// Cvar settings stand before the bar and pass categories after it; nothing before the bar
	// means the defaults. The last two cases bring 256 packet passes, as many as a graph can hold,
	// with a modern path switched on that wants passes of its own.
	const std::vector<std::string> cases = {
	    "| 14 15",
	    "| 0 3 5 4 8 12 13 15",
	    "mv=1 | 0 3 5 4 8 12 13 15",
	    "| 5 5",
	    "fp=1 msaa=4 | 0 5 15",
	    "fp=1 msaa=1 | 0 5 15",
	    "mv=1 msaa=8 | 0 2 3 5 8 12 15",
	    "| 1 2 3 9 10 11 12 13 14 15",
	    "tm=1 md=1 | 0 2 5 15",
	    "dd=1 oc=0 | 0 5 15",
	    "mo=1 | 0 5 15",
	    "gb=1 hz=0 fp=1 | 0 2 5 7 15",
	    "mv=1 | 6 7 15 15",
	    "| 16 3 15",
	    "| 15 14",
	    "vd=1 | 0",
	    "fp=1 | " + Repeat("0", 256),
	    "mv=1 | " + Repeat("5", 256),
	};
	const std::vector<std::string> expected = Oracle("graph", cases);
	for (size_t i = 0; i < cases.size(); i++) {
		const size_t bar = cases[i].find('|');
		Apply(cases[i].substr(0, bar));
		// The failure message is cut to 80 characters, as the cases with 256 repeats are long.
		EXPECT_EQ(Line(*Build(cases[i].substr(bar + 1))), expected[i]) << cases[i].substr(0, 80);
		// Without this reset "fp=1 msaa=4" would leave forward+ on for later cases that do not
		// mention it.
		for (const graphCVar_s &c : graphCVars) {
			c.cvar->SetString(c.defaultValue);
		}
	}
}

TEST_F(RenderGraphTest, TheEdgeCasesOfAFrame) {
	{
		// GUI and present only: the back buffer alone, written and cleared, then read and presented.
		const std::unique_ptr<kaRenderGraph> g = Build("14 15");
		ASSERT_EQ(g->NumPasses(), 2);
		EXPECT_EQ(g->Stats().packetPasses, 2);
		ASSERT_EQ(g->NumResources(), 1);
		EXPECT_STREQ(g->Resource(0).name, "backBuffer");
		// Bit 1 is a read, 2 a write, 4 a clear and 16 a present. So 6 is a write with a clear,
		// and 17 is a read with a present.
		EXPECT_EQ(Bits(*g, 0, "backBuffer", "gui-backbuffer-write"), 6u);
		EXPECT_EQ(Bits(*g, 1, "backBuffer", "present"), 17u);
	}
	{
		// With the modern visible path the packets' present is not taken; one modern present ends the frame.
		ScopedCVar visible(r_rendererModernVisible, "1");
		// Two packet presents go in and neither comes out: the count of one below is the modern
		// pass, which has no packet behind it.
		const std::unique_ptr<kaRenderGraph> g = Build("0 3 5 15 15");
		int presents = 0;
		for (int i = 0; i < g->NumPasses(); i++) {
			presents += g->Pass(i).category == RPC_PRESENT ? 1 : 0;
		}
		EXPECT_EQ(presents, 1);
		const int last = g->NumPasses() - 1;
		EXPECT_STREQ(g->Pass(last).name, "modernPresent");
		EXPECT_FALSE(g->Pass(last).packet);
		// The last pass accesses the hybrid colour twice, once to write it and once to read it,
		// and only the labels tell the two apart.
		EXPECT_EQ(Bits(*g, last, "hybridSceneColor", "modern-hybrid-scene-write"), 14u);
		EXPECT_EQ(Bits(*g, last, "hybridSceneColor", "modern-present-hybrid-read"), 33u);
		EXPECT_EQ(Bits(*g, last, "backBuffer", "modern-present-resolve"), 10u);
		EXPECT_EQ(Bits(*g, last, "deferredLight", "modern-present-deferred-read"), 33u);
	}
	{
		// A second ambient pass reuses the scene colour; only the first clears it.
		const std::unique_ptr<kaRenderGraph> g = Build("5 5");
		// 7 is read, write and clear; the second pass has 3, the same without the clear's 4, so it
		// keeps what the first one drew.
		EXPECT_EQ(Bits(*g, 0, "sceneColor", "ambient-color"), 7u);
		EXPECT_EQ(Bits(*g, 1, "sceneColor", "ambient-color"), 3u);
		const renderGraphResource_s &color = g->Resource(g->FindResource("sceneColor"));
		// One resource serves both passes, so its lifetime stretches from pass 0 to pass 1.
		EXPECT_EQ(color.firstPass, 0);
		EXPECT_EQ(color.lastPass, 1);
	}
	// One sample counts as no multisampling, so with r_multiSamples at 1 neither MSAA target is
	// created even though forward+ is on.
	struct msaaCase_s {
		const char *samples;
		bool exists;
	} msaaCases[] = {{"4", true}, {"1", false}};
	for (const msaaCase_s &c : msaaCases) {
		ScopedCVar forward(r_rendererForwardPlus, "1");
		ScopedCVar samples(r_multiSamples, c.samples);
		const std::unique_ptr<kaRenderGraph> g = Build("0");
		const int depth = g->FindResource("sceneDepthMSAA");
		EXPECT_EQ(depth >= 0, c.exists) << c.samples;
		EXPECT_EQ(g->FindResource("sceneColorMSAA") >= 0, c.exists) << c.samples;
		if (c.exists) {
			EXPECT_EQ(g->Resource(depth).samples, 4);
			EXPECT_EQ(Bits(*g, 0, "sceneDepthMSAA", "msaa-depth-resolve"), 15u);
			// The pass is looked up by category because its index depends on what else the builder
			// adds. It only reads the MSAA depth, hence 1, while the depth pass had 15.
			const int forwardPass = g->FindPass(RPC_FORWARD_PLUS);
			EXPECT_EQ(Bits(*g, forwardPass, "sceneColorMSAA", "forward-plus-msaa-color-resolve"), 15u);
			EXPECT_EQ(Bits(*g, forwardPass, "sceneDepthMSAA", "forward-plus-msaa-depth"), 1u);
		}
	}
}

TEST_F(RenderGraphTest, CapacitiesRefuseAndSetTheOverflowFlag) {
	std::unique_ptr<kaRenderGraph> g(new kaRenderGraph);
	for (int i = 0; i < RENDER_GRAPH_MAX_PASSES; i++) {
		// A pass per turn, with one draw and no commands, fills the graph to its last slot without
		// setting the overflow flag.
		ASSERT_TRUE(g->AddPacketPass(RPC_AMBIENT, "legacyAmbient", 1, 0));
	}
	EXPECT_FALSE(g->Stats().overflow);
	EXPECT_FALSE(g->AddPacketPass(RPC_AMBIENT, "legacyAmbient", 1, 0));
	EXPECT_TRUE(g->Stats().overflow);
	EXPECT_EQ(g->NumPasses(), 256);
	EXPECT_EQ(g->Stats().passes, 256);
	// The refused pass adds nothing to the totals: 256 passes of one draw make 256 draws.
	EXPECT_EQ(g->Stats().draws, 256);

	// The 33rd resource is refused, and the accesses needing one are skipped while the row goes on.
	g->Clear();
	// Clear must drop the flag as well, or the next overflow check would pass on the strength of
	// the first.
	EXPECT_FALSE(g->Stats().overflow);
	// Fills all 32 slots. The last name is one the light grid pass looks for, so it finds that
	// resource while those it must create are refused.
	static const char *const names[32] = {"r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",  "r9",  "r10",
	                                      "r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19", "r20", "r21",
	                                      "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "sceneDepth"};
	for (int i = 0; i < 32; i++) {
		ASSERT_EQ(g->AddResource(names[i], RG_RESOURCE_COLOR, false, true, false, 1, 0), i);
	}
	EXPECT_EQ(g->Resource(0).samples, 1);
	EXPECT_EQ(g->AddResource("r32", RG_RESOURCE_COLOR, false, true, false, 1, 1), -1);
	EXPECT_TRUE(g->Stats().overflow);
	ASSERT_TRUE(g->AddPacketPass(RPC_LIGHT_GRID, "legacyLightGrid", 0, 0));
	R_RenderGraph_AddPassResources(*g, 0, RPC_LIGHT_GRID);
	// The depth read found "sceneDepth"; the light grid and the scene colour could not be created.
	EXPECT_EQ(g->NumResourceAccesses(), 1);
	EXPECT_EQ(Bits(*g, 0, "sceneDepth", "light-grid-depth-read"), 1u);

	// Accesses with an index out of range are refused the same way.
	g->Clear();
	// Right after Clear there are no passes and no resources, so even index 0 is out of range for
	// both.
	EXPECT_FALSE(g->AddPassResource(0, 0, RG_ACCESS_READ, "none"));
	EXPECT_TRUE(g->Stats().overflow);
	EXPECT_EQ(g->NumResourceAccesses(), 0);
}

TEST_F(RenderGraphTest, PassLookupsFollowTheEnabledCategories) {
	kaRenderGraph g;
	// Categories end at 15, so 16 is just past the range. It is answered like a missing pass, as
	// is -1 further down.
	EXPECT_EQ(g.FindPass(16), -1);
	EXPECT_FALSE(g.HasPass(16));
	// A disabled pass is stored and takes index 0, but lookups by category skip it. That is why
	// the present pass added next is found at index 1.
	EXPECT_TRUE(g.AddPass(RPC_BLOOM, "bloom", false, true));
	EXPECT_FALSE(g.HasPass(RPC_BLOOM));
	EXPECT_EQ(g.FindPass(RPC_BLOOM), -1);
	EXPECT_TRUE(g.AddPass(RPC_PRESENT, nullptr, true, false));
	EXPECT_TRUE(g.AddPacketPass(RPC_GUI, "legacyGUI", 3, 1));
	EXPECT_EQ(g.FindPass(RPC_PRESENT), 1);
	// The mask has one bit per category. Only the GUI's is set, as that pass came from
	// AddPacketPass.
	EXPECT_EQ(g.PacketBackedPassCategoryMask(), 1u << RPC_GUI);
	EXPECT_EQ(g.FindPass(-1), -1);
	EXPECT_EQ(g.FindResource(nullptr), -1);
	EXPECT_EQ(g.FindResource(""), -1);
	EXPECT_EQ(g.AddResource("SceneColor", RG_RESOURCE_COLOR, false, true, false, 1, 1), 0);
	// Resource names are matched without regard to case.
	EXPECT_EQ(g.FindResource("scenecolor"), 0);

	// A copy is the same graph.
	std::unique_ptr<kaRenderGraph> copy(new kaRenderGraph(g));
	// Only the first 40 characters, where the passes are listed, are compared; the pass count is
	// checked on its own.
	EXPECT_EQ(Line(*copy).substr(0, 40), Line(g).substr(0, 40));
	EXPECT_EQ(copy->NumPasses(), 3);
}

TEST_F(RenderGraphTest, TheFrameCountsReplaceThePassesSum) {
	std::unique_ptr<kaScenePacketFrame> frame(new kaScenePacketFrame);
	// Two command packets against a GUI pass that holds one command: a total summed over the
	// passes would be 1, the frame's own count is 2.
	frame->AddCommandPacket(SPC_COMMAND);
	frame->AddCommandPacket(SPC_COMMAND);
	frame->AddPass(RPC_GUI, true, true);
	kaRenderGraph g;
	R_RenderGraph_BuildFromScenePackets(*frame, g);
	EXPECT_EQ(g.Pass(0).commands, 1);
	EXPECT_EQ(g.Stats().commands, 2);
	EXPECT_EQ(g.Stats().scenes, 1);
}

TEST_F(RenderGraphTest, ACommandListGivesTheLegacyPassesOnce) {
	// Command ids, cvar settings and the passes expected in order. Two draw views give the same
	// six passes as one, and four render target commands share a single pass. An id of 99 adds
	// nothing. With mv=1 the buffer swap gives modernPresent in place of legacyPresent.
	struct listCase_s {
		std::vector<int> ids;
		const char *settings;
		std::vector<std::string> passes;
	} cases[] = {
	    {{BECMD_NOP, BECMD_DRAW_VIEW, BECMD_DRAW_VIEW, BECMD_SWAP_BUFFERS},
	     "",
	     {"legacyDepth", "legacyARB2Interaction", "legacyAmbient", "legacyLightGrid", "legacyFogBlend",
	      "legacyPostProcess", "legacyPresent"}},
	    {{BECMD_DRAW_VIEW, BECMD_COPY_RENDER, BECMD_SPECIAL_EFFECTS, BECMD_SET_BUFFER},
	     "",
	     {"legacyDepth", "legacyARB2Interaction", "legacyAmbient", "legacyLightGrid", "legacyFogBlend",
	      "legacyPostProcess", "legacySpecialEffects"}},
	    {{BECMD_CLEAR_TARGET, BECMD_RESOLVE_MSAA, BECMD_RESOLVE_TEMPORAL, BECMD_VR_TARGET, 99},
	     "",
	     {"legacyRenderTargetOps"}},
	    {{BECMD_SWAP_BUFFERS}, "mv=1",
	     {"modernDeferredResolve", "modernForwardPlus", "modernPresent"}},
	    {{BECMD_SMAA_QUALITY, BECMD_POST_COLOR_SPACE, BECMD_POST_SOURCE_SIZE, BECMD_SET_RENDER_TARGET}, "fp=1",
	     {"legacyRenderTargetOps", "modernForwardPlus"}},
	};
	for (const listCase_s &c : cases) {
		Apply(c.settings);
		// Sized once and not grown afterwards, so the pointers between neighbouring elements stay
		// valid. The last command's next is null and ends the list.
		std::vector<emptyCommand_t> list(c.ids.size());
		for (size_t i = 0; i < list.size(); i++) {
			list[i].commandId = c.ids[i];
			list[i].next = i + 1 < list.size() ? &list[i + 1] : nullptr;
		}
		std::unique_ptr<kaRenderGraph> g(new kaRenderGraph);
		R_RenderGraph_BuildLegacyFrameGraph(list.data(), *g);
		std::vector<std::string> names;
		for (int i = 0; i < g->NumPasses(); i++) {
			names.push_back(g->Pass(i).name);
			EXPECT_FALSE(g->Pass(i).packet);
		}
		EXPECT_EQ(names, c.passes) << c.settings;
		for (const graphCVar_s &v : graphCVars) {
			v.cvar->SetString(v.defaultValue);
		}
	}
}

TEST_F(RenderGraphTest, HiZIsModelledForEachModernConsumer) {
	// Occlusion and Hi-Z are both on by default, yet nothing consumes the Hi-Z, so it is not
	// modelled.
	EXPECT_FALSE(R_RenderGraph_ShouldModelHiZ());
	const char *const keys[] = {"mv", "mo", "gb", "md", "dd", "fp", "vd", "ms", "gv"};
	for (const char *key : keys) {
		Apply(std::string(key) + "=1");
		EXPECT_TRUE(R_RenderGraph_ShouldModelHiZ()) << key;
		const std::unique_ptr<kaRenderGraph> g = Build("0");
		EXPECT_GE(g->FindResource("sceneHiZ"), 0) << key;
		// The consumer stays on while occlusion goes off; the next step turns occlusion back on
		// and Hi-Z off. So either switch alone is shown to remove the resource.
		Apply("oc=0");
		EXPECT_LT(Build("0")->FindResource("sceneHiZ"), 0) << key;
		Apply("oc=1 hz=0");
		EXPECT_LT(Build("0")->FindResource("sceneHiZ"), 0) << key;
		// Puts the key and Hi-Z back to their defaults, so the next key is tested alone.
		Apply(std::string(key) + "=0 hz=1");
		EXPECT_FALSE(R_RenderGraph_ShouldModelHiZ()) << key;
	}
	// Negative values of the two debug switches count as off.
	Apply("gb=-1 dd=-1");
	EXPECT_FALSE(R_RenderGraph_ShouldModelHiZ());
}

TEST_F(RenderGraphTest, TheVerboseLogPrintsOnlyAtLevelTwo) {
	Apply("metrics=1");
	const std::unique_ptr<kaRenderGraph> g = Build("14 15");
	// Drops what was printed up to here, so the comparisons see only the log function's text.
	common.fake.Clear();
	R_RenderGraph_LogIfVerbose(*g);
	EXPECT_EQ(common.fake.Output(), "");
	Apply("metrics=2");
	R_RenderGraph_LogIfVerbose(*g);
	// The graph has two accesses: the GUI's write with clear and the present's read. That gives
	// one each of read, write, clear and present. The back buffer lives from pass 0 to pass 1, and
	// pass 0 is both its producer and its last writer.
	EXPECT_EQ(common.fake.Output(),
	          "renderGraph resources passes=2 passPackets=2 scenes=1 draws=0 cmds=0 resources=1 imported=1 "
	          "transient=0 aliasable=0 accesses=2 read=1 write=1 clear=1 resolve=0 invalidate=0 present=1 overflow=0: "
	          "legacyGUI[p=1 d=0 r=0 w=1 c=1 x=0 i=0] legacyPresent[p=1 d=0 r=1 w=0 c=0 x=0 i=0]\n"
	          "renderGraph resource[0]=backBuffer type=color imported=1 transient=0 presentable=1 alias=0 "
	          "lifetime=0..1 producer=0 lastWriter=0 read=1 write=1 clear=1 resolve=0 invalidate=0 present=1\n");
}

TEST_F(RenderGraphTest, TheSelfTestPassesAndNamesABrokenExpectation) {
	Apply("skip=0");
	EXPECT_TRUE(RendererRenderGraph_RunSelfTest());
	EXPECT_EQ(common.fake.Output(), "RendererRenderGraph self-test passed (resource graph, 2 cases)\n");
	// The self-test must leave this cvar as it found it.
	EXPECT_STREQ(r_skipPostProcess.GetString(), "0");

	// Without the special-effects command the world graph has seven passes.
	rg_renderGraphSelfTestListHook = [](renderCommandRecord_s *first) {
		// Looks one command ahead so that the one before it can be relinked past the special
		// effects. The first command itself is therefore not removed.
		for (renderCommandRecord_s *cmd = first; cmd != nullptr; cmd = const_cast<renderCommandRecord_s *>(cmd->next)) {
			if (cmd->next != nullptr && cmd->next->commandId == RC_SPECIAL_EFFECTS) {
				cmd->next = cmd->next->next;
			}
		}
	};
	common.fake.Clear();
	EXPECT_FALSE(RendererRenderGraph_RunSelfTest());
	const std::string out = common.fake.Output();
	// Searched for and not compared whole, because the detail line goes on after the pass count.
	EXPECT_NE(out.find("RendererRenderGraph self-test detail: world pass stats passes=7"), std::string::npos) << out;
	EXPECT_NE(out.find("RendererRenderGraph self-test failed: world resource graph mismatch\n"), std::string::npos)
	    << out;
}

} // namespace VELMOR_FILE_SCOPE
