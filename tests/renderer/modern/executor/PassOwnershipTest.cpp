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

#include "renderer/modern/ModernExecutor.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/PassOwnership.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/modern/plan/SubmitPlan.h"
#include "renderer/shadows/modern/ModernShadowPlanner.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/TestPaths.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/ScopedCVar.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The order is the column order of the reference script's input lines: the random test reads one
// number per name, left to right. A name added, dropped or moved here must change in the script
// too, and must be spelled as in the f["..."] lookups below.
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
	// One slot index ties the three arrays together: slot 2, for example, is the handle, the name
	// and the presence flag of hybridSceneColor.
	renderGraphResourceHandle_s handles[4];
	const char *names[4] = {"deferredLight", "sceneColor", "hybridSceneColor", "backBuffer"};
	bool present[4] = {};
	modernShadowPlannerStats_s planner{};
	std::vector<modernShadowLightDescriptor_s> descriptors;
};
// The callbacks below capture nothing, so they reach the running test's data through this pointer.
// It is set only between SetUp and TearDown, and the callbacks use it without a null check.
sources_s *frameSources = nullptr;

const modernGLOwnershipSources_s testSources = {
    [](const char *name) -> const renderGraphResourceHandle_s * {
	    // A known name whose slot is not present gives the same null as an unknown name, which is
	    // how a test takes a resource away from the finalisation.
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

// Descriptors point into this array and lights are told apart by address, so two descriptors with
// the same index mean one light. Light indexes from the reference script must stay below 12.
viewLight_s lights[12];
// The random test records either this view's address or null for the fog, classic and baked grid
// views.
viewDef_s chosenView;

// The ownership table, the frame records and the source callbacks are globals, so the fixture puts
// them in a known state before a test and again after it. Tests that run several frames repeat the
// stats and table resets themselves, because SetUp runs once per test and not once per frame.
class PassOwnershipTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// The pointer is set before the callbacks are installed, since they dereference it as soon
		// as something asks for a resource or a shadow light.
		frameSources = &sources;
		rg_modernGLOwnershipSources = testSources;
		R_ModernGLExecutor_ClearFrameRecords();
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		R_ModernGLExecutor_ClearCompositionFailure();
		// The struct has no initialiser here, and old contents would matter: counters would start
		// from garbage and a leftover blocker text would keep a new one from being written.
		std::memset(&stats, 0, sizeof(stats));
	}
	void TearDown() override {
		// The default sources go back first, so that nothing can call a test callback once
		// frameSources is null.
		rg_modernGLOwnershipSources = modernGLOwnershipSourceDefaults;
		R_ModernGLExecutor_ClearCompositionFailure();
		frameSources = nullptr;
		R_ModernGLExecutor_ClearFrameRecords();
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	}

	// A graph resource written this frame, with a texture the composition can sample.
	void Handle(int slot, kaRenderGraph &graph, bool usable, uint32_t format = GL_RGBA8) {
		// The handle is filled in whether or not it is usable; the flag only decides if the lookup
		// by name finds it.
		renderGraphResourceHandle_s &h = sources.handles[slot];
		h = renderGraphResourceHandle_s{};
		sources.present[slot] = usable;
		h.target = GL_TEXTURE_2D;
		h.texture = 7 + slot;
		h.hasTexture = h.ready = true;
		h.internalFormat = format;
		h.graphResource = graph.AddResource(sources.names[slot], RG_RESOURCE_COLOR, false, true, false, -1, 1);
		// The write is attached to the last pass of the graph, so at least one pass must have been
		// added before this call. The tests add their "writes" pass right before the handles for
		// that reason.
		graph.AddPassResource(graph.NumPasses() - 1, h.graphResource, RG_ACCESS_WRITE, "test");
	}

	// A frame whose visible hand-off holds: every resource, flag and pass result proven.
	void ReadyFrame(kaRenderGraph &graph, std::initializer_list<renderPassCategory_t> categories) {
		// Clearing here lets a test pass the same graph for several frames. The stats are not
		// cleared, only the flags below are set, so a caller that reuses stats has to zero them
		// first.
		graph.Clear();
		for (renderPassCategory_t c : categories) {
			graph.AddPass(c, nullptr, true, false);
		}
		// Category 16 lies one past the real categories 0 to 15. The pass can therefore carry the
		// resource writes without making a category count as present in the graph.
		graph.AddPass(renderPassCategory_t(16), "writes", true, false);
		Handle(0, graph, true);
		Handle(1, graph, true);
		// The hybrid colour gets a half float format while the others keep the default; the random
		// test switches this one between GL_RGBA16F and GL_RGBA8 through hybridHalf.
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
			// A category the classic path is told to skip cannot also be marked as drawn twice.
			EXPECT_FALSE(e.skipArmed && e.duplicateHazard);
			if (!graph.HasPass(c)) {
				EXPECT_FALSE(e.skipArmed) << "a category absent from the graph is never skipped";
				continue;
			}
			// Categories the executor does not manage are held only to the checks above, not to
			// the rule of one owner below.
			if (!R_ModernGLExecutor_PassCategoryManaged(c)) {
				continue;
			}
			// All three parts are needed: a modern state alone does not prove that the pass ran or
			// that the classic path was told to stand back.
			const bool modernDrew = e.state == MGPO_MODERN && e.modernExecuted && e.skipArmed;
			// The GUI may be handed over without modernExecuted, because its draws are replayed.
			// What stands in for the proof is that the replay is ready and has at least one draw.
			const bool guiReplay = c == RPC_GUI && e.state == MGPO_MODERN && e.skipArmed &&
			                       stats.modernCompatibility.gui.ready && stats.modernCompatibility.gui.draws > 0;
			// Exactly one side may draw the category. If both terms were true it would be drawn
			// twice, and if both were false it would be missing from the frame.
			EXPECT_TRUE(e.legacyRuns != (modernDrew || guiReplay)) << "state " << e.state << " reason " << e.reason;
		}
	}

	ScopedConsoleSystems console;
	sources_s sources;
	// ExpectInvariant reads the GUI counts from this member, so a test has to finalise with these
	// stats and not with a local copy.
	modernGLExecutorStats_s stats;
};

// Splitting on whitespace means a field of the script's output has to be a single word that is not
// empty; a reason containing a space would shift the fields after it.
std::vector<std::string> Words(const std::string &line) {
	std::istringstream in(line);
	std::vector<std::string> words;
	for (std::string w; in >> w;) {
		words.push_back(w);
	}
	return words;
}

TEST_F(PassOwnershipTest, TheFinalisationAgreesWithTheReferenceOnRandomFrames) {
	// The second argument has to match the frame count expected at the end of the test.
	const CommandResult r =
	    RunPythonFile(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/modern/ownership_reference.py", {"261", "600"});
	ASSERT_EQ(r.status, 0) << r.out;
	std::istringstream lines(r.out);
	std::string inLine, outLine;
	int frames = 0, armedFrames = 0;
	// The script prints two lines per frame, the inputs and then the expected table. If the output
	// is cut short the loop just ends, and the check on the number of frames reports it.
	while (std::getline(lines, inLine) && std::getline(lines, outLine)) {
		SCOPED_TRACE(inLine);
		const std::vector<std::string> in = Words(inLine), out = Words(outLine);
		// This is only the fixed part: a leading word, 16 pass codes, the flags and the descriptor
		// count. The descriptors that follow vary in number, so the exact length is checked once
		// they have been read.
		ASSERT_GE(in.size(), size_t(1 + 16 + flagCount + 1));
		// Six words describe the whole table and then come eight for each of the 16 categories,
		// 134 in all.
		ASSERT_EQ(out.size(), size_t(6 + 16 * 8));
		// k is the read position in the input line; it starts after the leading word, and each
		// value read moves it on by one.
		size_t k = 1;
		kaRenderGraph graph;
		graph.Clear();
		for (int c = 0; c < 16; c++) {
			// 1 enabled, 2 disabled, 3 disabled then enabled, 4 enabled then disabled.
			const int code = std::stoi(in[k++]);
			const auto cat = renderPassCategory_t(c);
			// Code 0 adds nothing and leaves the category absent from the graph, which is a
			// different case from a pass that is present but disabled.
			if (code != 0) {
				graph.AddPass(cat, nullptr, code == 1 || code == 4, false);
			}
			// The second pass has the opposite enabled flag of the first. Code 3 gives disabled
			// then enabled and code 4 the reverse, so both orders are compared with the reference.
			if (code == 3 || code == 4) {
				graph.AddPass(cat, nullptr, code == 3, false);
			}
		}
		// This has to come after the category passes and before the Handle calls, which write to
		// whichever pass is last.
		graph.AddPass(renderPassCategory_t(16), "writes", true, false);
		// The values stay ints because some fill counters and others booleans. Looking up a name
		// that was never read would quietly insert 0, so a typo in a lookup shows up as a flag
		// that is permanently off.
		std::map<std::string, int> f;
		for (const char *name : flagNames) {
			f[name] = std::stoi(in[k++]);
		}
		const int descriptors = std::stoi(in[k++]);
		sources.descriptors.assign(size_t(descriptors), modernShadowLightDescriptor_s{});
		// Each light takes seven numbers from the line, in the order of the reads below.
		for (modernShadowLightDescriptor_s &d : sources.descriptors) {
			d.policy = modernShadowPolicy_t(std::stoi(in[k++]));
			d.isPointLight = std::stoi(in[k++]) != 0;
			d.mapType = d.isPointLight ? MODERN_SHADOW_MAP_POINT : MODERN_SHADOW_MAP_PROJECTED;
			d.receiverSampling = std::stoi(in[k++]) != 0;
			// The number is read for projected lights as well, to keep the read position in step.
			// It is used only for point lights: one with a cube gets resource index 0, and the
			// rest get -1.
			const bool cube = std::stoi(in[k++]) != 0;
			d.pointResourceIndex = d.isPointLight && cube ? 0 : -1;
			d.pointCubeValid = std::stoi(in[k++]) != 0;
			d.atlasSlotValid = std::stoi(in[k++]) != 0;
			d.light = &lights[std::stoi(in[k++])];
		}
		// A leftover or missing number means that this reader and the script disagree on the
		// layout, and then the comparisons below would mean nothing.
		ASSERT_EQ(k, in.size());

		// The fixture is shared by all the frames of the loop, so counters, records and the table
		// of the frame before are dropped here.
		std::memset(&stats, 0, sizeof(stats));
		R_ModernGLExecutor_ClearFrameRecords();
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		Handle(0, graph, f["deferredLight"]);
		Handle(1, graph, f["sceneColor"]);
		Handle(2, graph, f["hybrid"], f["hybridHalf"] ? GL_RGBA16F : GL_RGBA8);
		Handle(3, graph, true);
		// The back buffer is varied differently from the other three: its handle can be found in
		// every frame and only its ready flag changes. This covers a resource that exists but
		// cannot be used yet.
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
		// Held true in every frame, since the script's flags have no column for it.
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
		// These records are globals outside the stats. The view and its executed flag come from
		// separate columns, so one can be set without the other.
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
		// Both overrides last until the end of this loop pass, so the skip queries further down
		// still run under the frame's own settings.
		ScopedCVar shadows(r_shadows, f["shadows"] ? "1" : "0");
		ScopedCVar parity(r_rendererModernLightingParity, f["parityShadow"] ? "8" : "0");

		R_ModernGLExecutor_FinalizePassOwnership(graph, stats);

		const modernGLPassOwnershipTable_s &t = rg_modernGLPassOwnership;
		// The table is ready after each finalisation, armed or not; being armed is what lets the
		// classic path skip anything.
		EXPECT_TRUE(t.ready);
		EXPECT_EQ(t.armed, out[1] == "1");
		// The ready flag in the stats follows the table's armed flag and not the table's own ready
		// flag, despite the shared name.
		EXPECT_EQ(stats.modernPassOwnership.ready, t.armed);
		EXPECT_EQ(t.failClosed, std::stoi(out[2]));
		EXPECT_STREQ(t.reason, out[3].c_str());
		EXPECT_EQ(stats.modernLightingOwnership.shadow.pointConstraint, std::stoi(out[4]));
		// v refers to the live stats, and the shadow flag was zeroed above, so this reads what the
		// finalisation decided.
		EXPECT_EQ(v.shadow, out[5] == "1");
		for (int c = 0; c < 16; c++) {
			SCOPED_TRACE(RenderPassCategory_Name(c));
			const modernGLPassOwnershipEntry_s &e = Entry(c);
			// The eight words of a category follow the six of the table; category 2, for example,
			// starts at 6 + 2 * 8 = 22.
			const size_t o = 6 + size_t(c) * 8;
			EXPECT_EQ(int(e.state), std::stoi(out[o]));
			EXPECT_EQ(e.assigned, out[o + 1] == "1");
			EXPECT_EQ(e.modernExecuted, out[o + 2] == "1");
			EXPECT_EQ(e.legacyRuns, out[o + 3] == "1");
			EXPECT_EQ(e.skipArmed, out[o + 4] == "1");
			EXPECT_EQ(e.duplicateHazard, out[o + 5] == "1");
			EXPECT_EQ(e.droppedByModern, out[o + 6] == "1");
			EXPECT_STREQ(e.reason, out[o + 7].c_str());
			// The query needs the whole table armed as well as the entry, so an entry's skipArmed
			// means nothing on its own.
			EXPECT_EQ(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(c)), t.armed && e.skipArmed);
		}
		ExpectInvariant(graph);
		frames++;
		armedFrames += t.armed ? 1 : 0;
		// One bad frame is enough to study, and the rest would only bury its trace. Stopping early
		// usually trips the frame count below too.
		if (::testing::Test::HasFailure()) {
			break;
		}
	}
	EXPECT_EQ(frames, 600);
	// Both kinds of table came up, so both assignment tables were compared.
	EXPECT_GT(armedFrames, 50);
	// Together the two bounds ask for 51 to 549 armed frames out of 600.
	EXPECT_LT(armedFrames, frames - 50);
}

// One frame each: what the table ends with when the hand-off is not wanted, cannot be armed, or
// is armed with and without GUI draws ready for the replay.
TEST_F(PassOwnershipTest, TheEdgesOfOneFrame) {
	const std::initializer_list<renderPassCategory_t> frame = {RPC_DEPTH,  RPC_SHADOW_MAP, RPC_ARB2_INTERACTION,
	                                                           RPC_AMBIENT, RPC_FORWARD_PLUS, RPC_FOG_BLEND,
	                                                           RPC_GUI,    RPC_PRESENT};
	const struct {
		const char *name;
		// The edit runs on a frame that ReadyFrame has already completed, so a row states only how
		// it differs from one that arms.
		void (*edit)(modernGLExecutorStats_s &);
		bool armed;
		int failClosed;
		// The GUI state has its own column because each row also checks it against the skip query.
		int guiState;
		std::vector<std::pair<renderPassCategory_t, int>> states; // beside the gui entry
	} rows[] = {
	    {"not requested: side passes ran, the classic path draws everything",
	     [](modernGLExecutorStats_s &s) { s.modernVisible.req = s.canReplace = false; }, false, 0, MGPO_LEGACY,
	     {{RPC_DEPTH, MGPO_MIXED}, {RPC_AMBIENT, MGPO_MIXED}, {RPC_FORWARD_PLUS, MGPO_MIXED},
	      {RPC_SHADOW_MAP, MGPO_BLOCKED}, {RPC_ARB2_INTERACTION, MGPO_BLOCKED}, {RPC_PRESENT, MGPO_LEGACY}}},
	    {"requested without the composite program: blocked, counted",
	     [](modernGLExecutorStats_s &s) {
		     s.modernVisible.program = false;
		     // With these three cleared, depth, ambient and forward plus are expected to end
		     // blocked. The first row leaves them set and expects mixed, since there the modern
		     // side did run beside the classic path.
		     s.visibleDepth.exec = s.gbuffer.exec = s.modernForwardPlus.exec = false;
	     },
	     false, 1, MGPO_LEGACY,
	     {{RPC_DEPTH, MGPO_BLOCKED}, {RPC_AMBIENT, MGPO_BLOCKED}, {RPC_FORWARD_PLUS, MGPO_BLOCKED},
	      {RPC_FOG_BLEND, MGPO_BLOCKED}}},
	    {"armed, no GUI draw", [](modernGLExecutorStats_s &) {}, true, 0, MGPO_LEGACY,
	     {{RPC_DEPTH, MGPO_MODERN}, {RPC_FOG_BLEND, MGPO_MODERN}, {RPC_PRESENT, MGPO_MODERN}}},
	    {"armed, GUI draws ready",
	     [](modernGLExecutorStats_s &s) {
		     // Both values are needed for the hand-over: the last row has the same three draws
		     // without the ready flag, and its GUI stays classic.
		     s.modernCompatibility.gui.ready = true;
		     s.modernCompatibility.gui.draws = 3;
	     },
	     true, 0, MGPO_MODERN, {{RPC_ARB2_INTERACTION, MGPO_MODERN}}},
	    {"armed, GUI draws not all ready",
	     [](modernGLExecutorStats_s &s) { s.modernCompatibility.gui.draws = 3; }, true, 0, MGPO_LEGACY, {}},
	};
	// With shadows off the frame can arm although this test leaves the shadow plan and its
	// descriptors empty.
	ScopedCVar shadows(r_shadows, "0");
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		std::memset(&stats, 0, sizeof(stats));
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		kaRenderGraph graph;
		ReadyFrame(graph, frame);
		row.edit(stats);
		R_ModernGLExecutor_FinalizePassOwnership(graph, stats);
		EXPECT_EQ(rg_modernGLPassOwnership.armed, row.armed);
		EXPECT_EQ(stats.modernPassOwnership.failClosed, row.failClosed);
		EXPECT_EQ(int(Entry(RPC_GUI).state), row.guiState);
		EXPECT_EQ(R_ModernGLExecutor_LegacyPassCanSkip(RPC_GUI), row.guiState == MGPO_MODERN);
		for (const auto &[category, state] : row.states) {
			EXPECT_EQ(int(Entry(category).state), state) << RenderPassCategory_Name(category);
		}
		// The row's armed flag sits in the loop condition, so an armed row skips the loop; on an
		// unarmed one no category may be skipped, whatever its entry says.
		for (int c = 0; c < MODERN_GL_PASS_CATEGORIES && !row.armed; c++) {
			EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(c)));
		}
		// The frame lists eight different categories, so 8 is expected; the extra pass that
		// carries the writes is not counted.
		EXPECT_EQ(stats.modernPassOwnership.table, int(frame.size()));
		ExpectInvariant(graph);
	}
}

// Point lights waiting for their cubes: the modern path can carry one, not two; the first blocker of
// the frame is kept and later ones change nothing.
TEST_F(PassOwnershipTest, PendingPointCubesAndTheBlockerText) {
	// Builds a mapped point light that differs between calls only in its light and in whether its
	// cube is valid. With cubeReady false the light is one still waiting for its cube.
	const auto point = [](int light, bool cubeReady) {
		modernShadowLightDescriptor_s d{};
		d.policy = MODERN_SHADOW_POLICY_MAPPED;
		d.isPointLight = true;
		d.mapType = MODERN_SHADOW_MAP_POINT;
		d.receiverSampling = true;
		d.pointCubeValid = cubeReady;
		d.light = &lights[light];
		return d;
	};
	const struct {
		const char *name;
		std::vector<modernShadowLightDescriptor_s> descriptors;
		bool parity;
		// Counts lights and not descriptors. A single waiting light gives 0, even when listed
		// twice, two give 2, and nine give 8 because the set holds no more than eight.
		int pointConstraint;
		bool ready;
		const char *blocker;
	} rows[] = {
	    {"one pending cube", {point(0, false), point(1, true)}, true, 0, true, ""},
	    {"the same light twice", {point(0, false), point(0, false)}, true, 0, true, ""},
	    {"two pending cubes", {point(0, false), point(1, false)}, true, 2, false,
	     "view=-1 pass=shadowMap light=1 resource=shadowReceiverSampling reason=shadow-receivers-unrepresentable"},
	    {"nine pending cubes overflow the set",
	     {point(0, false), point(1, false), point(2, false), point(3, false), point(4, false), point(5, false),
	      point(6, false), point(7, false), point(8, false)},
	     true, 8, false,
	     "view=-1 pass=shadowMap light=7 resource=shadowReceiverSampling reason=shadow-receivers-unrepresentable"},
	    {"consumable without parity", {point(0, true), point(1, true)}, false, 0, false,
	     "view=-1 pass=shadowMap light=2 resource=shadowReceiverSampling reason=shadow-parity-unproven"},
	};
	ScopedCVar shadows(r_shadows, "1");
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		// The blocker keeps its first text, so without this a row would be compared with the
		// message of an earlier one.
		std::memset(&stats, 0, sizeof(stats));
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		kaRenderGraph graph;
		ReadyFrame(graph, {RPC_SHADOW_MAP, RPC_STENCIL_SHADOW, RPC_FORWARD_PLUS});
		sources.planner = modernShadowPlannerStats_s{};
		sources.planner.enabled = sources.planner.valid = true;
		sources.descriptors = row.descriptors;
		// The receiver side is made complete in every row, which leaves the cubes and the parity
		// setting as the only things that can block the shadows.
		stats.shadowTextures.unitsReady = true;
		stats.shadowTextures.contract = 1;
		stats.shadowTextures.atlas[1] = 1;
		ScopedCVar parity(r_rendererModernLightingParity, row.parity ? "8" : "0");
		R_ModernGLExecutor_FinalizePassOwnership(graph, stats);
		EXPECT_EQ(stats.modernLightingOwnership.shadow.pointConstraint, row.pointConstraint);
		EXPECT_EQ(stats.modernVisible.shadow, row.ready);
		EXPECT_EQ(stats.modernVisible.shadowFallback, row.ready ? 0 : 1);
		EXPECT_STREQ(stats.blocker, row.blocker);
		// Shadows that are not ready leave the table unarmed and both shadow categories classic.
		EXPECT_EQ(R_ModernGLExecutor_LegacyPassCanSkip(RPC_SHADOW_MAP), row.ready);
		EXPECT_EQ(R_ModernGLExecutor_LegacyPassCanSkip(RPC_STENCIL_SHADOW), row.ready);
	}

	// The first writer wins; a long text is cut to the record.
	std::memset(&stats, 0, sizeof(stats));
	// Longer than the blocker record, so the text has to be cut.
	const std::string longReason(300, 'r');
	R_ModernGLExecutor_SetOwnershipBlocker(stats, "draw", 3, RPC_AMBIENT, 12, nullptr, longReason.c_str());
	const std::string first = stats.blocker;
	// One byte of the record is kept for the terminator.
	EXPECT_EQ(first.size(), size_t(MODERN_GL_EXECUTOR_BLOCKER - 1));
	// Searching backwards from position 0 can only match at the start, so this is a prefix test.
	// It also shows that the kind "draw" becomes the label of the index and that a null resource
	// is written as unknown.
	EXPECT_EQ(first.rfind("view=3 pass=ambient draw=12 resource=unknown reason=rrr", 0), 0u);
	R_ModernGLExecutor_SetOwnershipBlocker(stats, "material", 1, RPC_GUI, 2, "x", "later");
	EXPECT_EQ(first, stats.blocker);
	std::memset(&stats, 0, sizeof(stats));
	// Category 40 is outside the table, so the pass is named unknown and no name is looked up out
	// of range.
	R_ModernGLExecutor_SetOwnershipBlocker(stats, "geometry", 0, 40, 1, "", "");
	EXPECT_STREQ(stats.blocker, "view=0 pass=unknown geometry=1 resource=unknown reason=unknown");
}

// The per-view question: the shared classic domains keep their phases, a view without entities
// gives up only its GUI, and a skip goes only to the root view.
TEST_F(PassOwnershipTest, ThePerViewQueryKeepsSharedDomainsAndSubviewsClassic) {
	viewEntity_s entity{};
	viewDef_s root, mirror, portalSky, remote, gui;
	// The gui view is left out on purpose: having no entities is what makes it a view that gives
	// up only its GUI.
	root.entities = mirror.entities = portalSky.entities = remote.entities = &entity;
	// The next three lines each mark a view as something other than the root in a different way:
	// the subview flag, a parent view and a negative view ID. One of them is enough to keep a view
	// classic.
	mirror.subview = true;
	portalSky.parentView = &root;
	remote.request.viewID = -1;
	// The copy is taken after the entities are set, so it passes as a root view. It is equal to
	// root but has another address, and the shared fog rows depend on that: the recorded fog view
	// may skip, while root may not.
	viewDef_s fogView = root;
	rg_modernGLLinearFogBlendView = &fogView;
	// The mask has 16 bits set, one per category. With everything armed, a refusal in the rows can
	// only come from the view or from a shared domain.
	R_ModernGLExecutor_ArmPassOwnershipForTest(0xffffu);
	const struct {
		const char *name;
		kaCVar *shared;
		renderPassCategory_t category;
		const viewDef_s *view;
		bool fogExecuted;
		bool skips;
	} rows[] = {
	    {"root depth", nullptr, RPC_DEPTH, &root, false, true},
	    {"no view", nullptr, RPC_AMBIENT, nullptr, false, true},
	    {"mirror", nullptr, RPC_DEPTH, &mirror, false, false},
	    {"portal sky", nullptr, RPC_AMBIENT, &portalSky, false, false},
	    {"remote camera", nullptr, RPC_ARB2_INTERACTION, &remote, false, false},
	    {"gui view, gui", nullptr, RPC_GUI, &gui, false, true},
	    {"gui view, depth", nullptr, RPC_DEPTH, &gui, false, false},
	    {"shared ambient", &r_rendererSharedWorldAmbient, RPC_AMBIENT, &root, false, false},
	    {"shared ambient, depth", &r_rendererSharedWorldAmbient, RPC_DEPTH, &root, false, true},
	    {"shared interaction, stencil", &r_rendererSharedWorldInteraction, RPC_STENCIL_SHADOW, &root, false, false},
	    {"shared interaction, shadow map", &r_rendererSharedWorldInteraction, RPC_SHADOW_MAP, &root, false, false},
	    {"shared interaction, lighting", &r_rendererSharedWorldInteraction, RPC_ARB2_INTERACTION, &root, false,
	     false},
	    {"shared fog, another view", &r_rendererSharedWorldFogBlend, RPC_FOG_BLEND, &root, true, false},
	    {"shared fog, the fog view unexecuted", &r_rendererSharedWorldFogBlend, RPC_FOG_BLEND, &fogView, false,
	     false},
	    {"shared fog, the fog view executed", &r_rendererSharedWorldFogBlend, RPC_FOG_BLEND, &fogView, true, true},
	    {"shared fog, no view", &r_rendererSharedWorldFogBlend, RPC_FOG_BLEND, nullptr, true, false},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		// Rows without a shared cvar hold no override. For the others it ends with the loop pass,
		// so a domain shared in one row is not still shared in the next.
		std::unique_ptr<ScopedCVar> shared(row.shared != nullptr ? new ScopedCVar(*row.shared, "1") : nullptr);
		rg_modernGLLinearFogBlendExecuted = row.fogExecuted;
		// A null view is accepted for an ordinary category but not for shared fog, where the view
		// must be the recorded one.
		EXPECT_EQ(R_ModernGLExecutor_LegacyPassCanSkipForView(row.category, row.view), row.skips);
	}
	// Out of range and unarmed answers are no.
	EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(16)));
	EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(-1)));
	R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkipForView(RPC_DEPTH, &root));
}

// A composition failing after an armed finalisation gives every skipped category back: the queries
// answer no, the count grows, and a skip reported afterwards is not counted.
TEST_F(PassOwnershipTest, FailClosedAfterAnArmedFinalisationDisarmsTheTable) {
	ScopedCVar shadows(r_shadows, "0");
	kaRenderGraph graph;
	ReadyFrame(graph, {RPC_DEPTH, RPC_AMBIENT, RPC_FORWARD_PLUS, RPC_ARB2_INTERACTION, RPC_PRESENT});
	R_ModernGLExecutor_FinalizePassOwnership(graph, stats);
	// These two are assertions that stop the test, because disarming a table that never armed
	// would prove nothing.
	ASSERT_TRUE(rg_modernGLPassOwnership.armed);
	ASSERT_TRUE(R_ModernGLExecutor_LegacyPassCanSkip(RPC_DEPTH));
	// The skip is noted on the table entry of the category. The counter in the fixture's stats
	// stays at 0, since that call is given no stats to write to.
	R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_DEPTH);
	EXPECT_EQ(stats.modernPassOwnership.skipIssued, 0) << "the global record counts the back end's skips";
	EXPECT_EQ(Entry(RPC_DEPTH).legacySkips, 1);

	R_ModernGLExecutor_FailClosedPassOwnership(stats, "modern-visible-composition-failed");
	EXPECT_FALSE(rg_modernGLPassOwnership.armed);
	EXPECT_EQ(stats.modernPassOwnership.failClosed, 1);
	EXPECT_FALSE(stats.modernPassOwnership.ready);
	// These are categories the classic path had been told to skip, so they have to go back to it
	// in full: no skip, blocked, running, and with the failure as their reason.
	for (int c : {RPC_DEPTH, RPC_AMBIENT, RPC_ARB2_INTERACTION}) {
		SCOPED_TRACE(RenderPassCategory_Name(c));
		EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(c)));
		EXPECT_EQ(Entry(c).state, MGPO_BLOCKED);
		EXPECT_TRUE(Entry(c).legacyRuns);
		EXPECT_STREQ(Entry(c).reason, "modern-visible-composition-failed");
	}
	EXPECT_EQ(Entry(RPC_FORWARD_PLUS).state, MGPO_MODERN) << "a pass the classic path has none of is untouched";
	// Once disarmed the frame stays disarmed: a second failure counts nothing more.
	R_ModernGLExecutor_FailClosedPassOwnership(stats, "again");
	EXPECT_EQ(stats.modernPassOwnership.failClosed, 1);
	// The count stays at 0 because a skip is recorded only while the table allows it, which it no
	// longer does.
	R_ModernGLExecutor_RecordLegacyPassSkipped(RPC_AMBIENT);
	EXPECT_EQ(Entry(RPC_AMBIENT).legacySkips, 0);
	ExpectInvariant(graph);
}

// The composition failing at frame end, after the classic path skipped what the table gave up: that
// frame has lost those phases; the next frame keeps every category classic and counts the request it
// could not arm, until the executor restarts.
TEST_F(PassOwnershipTest, ACompositionThatFailsAfterAnArmedFrameGivesTheNextFramesToTheClassicPath) {
	ScopedCVar shadows(r_shadows, "0");
	const std::initializer_list<renderPassCategory_t> categories = {RPC_DEPTH, RPC_AMBIENT, RPC_FORWARD_PLUS,
	                                                                RPC_ARB2_INTERACTION, RPC_PRESENT};
	kaRenderGraph graph;
	ReadyFrame(graph, categories);
	R_ModernGLExecutor_FinalizePassOwnership(graph, stats);
	ASSERT_TRUE(R_ModernGLExecutor_LegacyPassCanSkip(RPC_AMBIENT));
	// What a composition that cannot run does.
	R_ModernGLExecutor_FailClosedPassOwnership(stats, "modern-visible-composition-failed");
	EXPECT_EQ(stats.modernPassOwnership.failClosed, 1);
	EXPECT_TRUE(R_ModernGLExecutor_CompositionFailed());

	// Two frames are run to show that a finalisation which sees the mark does not use it up.
	for (int frame = 0; frame < 2; frame++) {
		SCOPED_TRACE(frame);
		// With the stats zeroed, the failure count of 1 below belongs to this frame alone. The
		// table reset that follows does not lift the failure mark.
		std::memset(&stats, 0, sizeof(stats));
		R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
		ReadyFrame(graph, categories);
		R_ModernGLExecutor_FinalizePassOwnership(graph, stats);
		EXPECT_FALSE(rg_modernGLPassOwnership.armed);
		// The same inputs armed the first frame, so the remembered failure is the only thing that
		// keeps this one from arming.
		EXPECT_STREQ(rg_modernGLPassOwnership.reason, "modern-visible-composition-failed");
		EXPECT_EQ(stats.modernPassOwnership.failClosed, 1) << "the request it could not arm";
		EXPECT_EQ(std::string(stats.blocker).find("reason=modern-visible-composition-failed") != std::string::npos, true);
		for (int c = 0; c < MODERN_GL_PASS_CATEGORIES; c++) {
			EXPECT_FALSE(R_ModernGLExecutor_LegacyPassCanSkip(renderPassCategory_t(c)));
		}
		ExpectInvariant(graph);
	}

	// A restart of the executor tries the modern path again.
	R_ModernGLExecutor_Shutdown();
	EXPECT_FALSE(R_ModernGLExecutor_CompositionFailed());
	std::memset(&stats, 0, sizeof(stats));
	R_ModernGLExecutor_ResetPassOwnershipTable("frame-start");
	ReadyFrame(graph, categories);
	R_ModernGLExecutor_FinalizePassOwnership(graph, stats);
	EXPECT_TRUE(rg_modernGLPassOwnership.armed);
}

// The modern visibility test of one command, by the reason it is rejected for.
TEST_F(PassOwnershipTest, TheVisibilityTestOfOneCommand) {
	viewDef_s view;
	// The view covers 0 to 639 across and 0 to 479 down. The clip rectangle is set to the same
	// values, so it cuts nothing further from a command's scissor.
	view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	view.clipRect = view.viewportRect;
	// The base command passes the test: it has vertices, indexes and a scissor from 10 to 100
	// inside the view. Each row edits that one. The command keeps a pointer to the local view,
	// which has to outlive it.
	const auto command = [&](void (*edit)(modernGLSubmitCommand_s &)) {
		modernGLSubmitCommand_s c{};
		c.view = &view;
		c.numVerts = 4;
		c.numIndexes = 6;
		c.scissor[0] = 10;
		c.scissor[1] = 10;
		c.scissor[2] = 100;
		c.scissor[3] = 100;
		edit(c);
		return c;
	};
	const struct {
		const char *name;
		const char *occlusion;
		void (*edit)(modernGLSubmitCommand_s &);
		// The gpu flag does not change the answer in these rows; it picks which set of counters a
		// rejection is added to.
		bool gpu, visible;
		int scissor, frustum, screen, fallback, savedTris, shadowRejects, shadowTris;
	} rows[] = {
	    {"visible", "1", [](modernGLSubmitCommand_s &) {}, false, true, 0, 0, 0, 0, 0, 0, 0},
	    {"no view", "1", [](modernGLSubmitCommand_s &c) { c.view = nullptr; }, false, false, 0, 0, 0, 0, 0, 0, 0},
	    {"no indexes", "0", [](modernGLSubmitCommand_s &c) { c.numIndexes = 0; }, false, false, 0, 0, 0, 0, 0, 0, 0},
	    {"occlusion off", "0",
	     [](modernGLSubmitCommand_s &c) {
		     // The command is marked as culled by the frustum and still counts as visible, so
		     // switching occlusion off bypasses the rejection and its counters.
		     c.boundsCandidate = c.boundsComputed = c.frustumCulled = true;
	     },
	     false, true, 0, 0, 0, 0, 0, 0, 0},
	    {"scissor beyond the viewport", "1",
	     [](modernGLSubmitCommand_s &c) {
		     // The scissor starts at 700, right of the last column 639, so nothing is left of it.
		     // The base command's 6 indexes are counted as 2 saved triangles.
		     c.scissor[0] = 700;
		     c.scissor[2] = 800;
	     },
	     true, false, 1, 0, 0, 0, 2, 0, 0},
	    {"frustum", "1",
	     [](modernGLSubmitCommand_s &c) {
		     c.boundsCandidate = c.boundsComputed = c.frustumCulled = true;
		     // 30 indexes make the 10 saved triangles of this row.
		     c.numIndexes = 30;
	     },
	     false, false, 0, 1, 0, 0, 10, 0, 0},
	    {"no bounds: counted, kept", "1", [](modernGLSubmitCommand_s &c) { c.boundsCandidate = true; }, false, true, 0,
	     0, 0, 1, 0, 0, 0},
	    {"shadow caster rejected", "1",
	     [](modernGLSubmitCommand_s &c) {
		     c.shadowPass = true;
		     // The scissor runs from -50 to -10, wholly outside the view that starts at 0. The 9
		     // indexes make 3 triangles, which are counted in the general totals and again in
		     // those for shadow casters.
		     c.scissor[1] = -50;
		     c.scissor[3] = -10;
		     c.numIndexes = 9;
	     },
	     false, false, 1, 0, 0, 0, 3, 1, 3},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		ScopedCVar occlusion(r_rendererOcclusion, row.occlusion);
		std::memset(&stats, 0, sizeof(stats));
		const modernGLSubmitCommand_s c = command(row.edit);
		EXPECT_EQ(R_ModernGLExecutor_CommandVisibleForModernPath(c, &stats, row.gpu), row.visible);
		const auto &v = stats.modernVisibility;
		EXPECT_EQ(v.scissor, row.scissor);
		EXPECT_EQ(v.frustum, row.frustum);
		EXPECT_EQ(v.screen[0], row.screen);
		EXPECT_EQ(v.fallback, row.fallback);
		// In these rows at most one test rejects a command, so the sum is 0 or 1. A command
		// without a view or indexes is refused with no count at all.
		const int rejected = row.scissor + row.frustum + row.screen;
		EXPECT_EQ(v.saved[0], rejected);
		EXPECT_EQ(v.saved[1], row.savedTris);
		EXPECT_EQ((row.gpu ? v.gpu : v.cpu)[1], rejected);
		EXPECT_EQ(v.shadowCasters[1], row.shadowRejects);
		EXPECT_EQ(v.shadowSaved[0], row.shadowRejects);
		EXPECT_EQ(v.shadowSaved[1], row.shadowTris);
		// Without stats the answer is the same.
		EXPECT_EQ(R_ModernGLExecutor_CommandVisibleForModernPath(c, nullptr, row.gpu), row.visible);
	}
	// A rejection's triangles come from the index count, never negative.
	std::memset(&stats, 0, sizeof(stats));
	// -9 / 3 would take 3 triangles off the total. The saved triangles stay at 0 instead, while
	// the rejection itself is still counted. This is also the only place in the test where the
	// screen counter moves.
	modernGLSubmitCommand_s negative = command([](modernGLSubmitCommand_s &c) { c.numIndexes = -9; });
	R_ModernGLExecutor_CountVisibilityReject(&stats, negative, false, MGVR_SCREEN);
	EXPECT_EQ(stats.modernVisibility.saved[1], 0);
	EXPECT_EQ(stats.modernVisibility.screen[0], 1);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
