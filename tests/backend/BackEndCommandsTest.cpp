// One frame's command list over the recording layer and the stand-in tables: the walk, its GPU
// timer slots and counts, the subview captures, the side pipeline and the swap.

#include "backend/BackEndFixture.h"
#include "renderer/modern/clustered/ClusterDecals.h"
#include "renderer/draw/post/SpecialEffects.h"

#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "engine/common/Exception.h"
#include "engine/files/File_Memory.h"
#include "renderer/draw/pbr/DrawPBR.h"
#include "renderer/classic/SavePreview.h"
#include "renderer/classic/domains/fogblend/ClassicFogBlendDomainLocal.h"
#include "renderer/classic/domains/ClassicInteractionDomainLocal.h"
#include "renderer/classic/domains/subview/ClassicSubviewDomainLocal.h"
#include "renderer/classic/domains/specialframe/ClassicSpecialFrameDomain.h"
#include "renderer/draw/glsl/PostProcess.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/view/ShaderPasses.h"
#include "renderer/grid/Cinematic.h"
#include "renderer/images/Image.h"
#include "support/MaterialBuilder.h"
#include "support/RecordingImageStorage.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/vr/VRBackend.h"
#include "renderer/world/RenderWorldLocal.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Every command kind once, linked by the test in the order it wants.
struct commands_t {
	commands_t() {
		std::memset(static_cast<void *>(this), 0, sizeof(*this));
		nop.commandId = BECMD_NOP;
		nop2.commandId = BECMD_NOP;
		view3D.commandId = BECMD_DRAW_VIEW;
		view3D.viewDef = &world;
		view2D.commandId = BECMD_DRAW_VIEW;
		view2D.viewDef = &gui;
		effects.commandId = BECMD_SPECIAL_EFFECTS;
		effects.viewDef = &world;
		setBuffer.commandId = BECMD_SET_BUFFER;
		setBuffer.buffer = GL_BACK;
		setBuffer.frameCount = 7;
		copy.commandId = BECMD_COPY_RENDER;
		target.commandId = BECMD_SET_RENDER_TARGET;
		resolve.commandId = BECMD_RESOLVE_MSAA;
		resolve.resolveDepth = true;
		temporal.commandId = BECMD_RESOLVE_TEMPORAL;
		clear.commandId = BECMD_CLEAR_TARGET;
		clear.clearDepth = true;
		clear.depth = 0.5f;
		sourceSize.commandId = BECMD_POST_SOURCE_SIZE;
		colorSpace.commandId = BECMD_POST_COLOR_SPACE;
		smaa.commandId = BECMD_SMAA_QUALITY;
		for (int i = 0; i < 4; i++) {
			sourceSize.value[i] = 1.0f + i;
			colorSpace.value[i] = 10.0f + i;
			smaa.value[i] = 20.0f + i;
		}
		swap.commandId = BECMD_SWAP_BUFFERS;
		vr.commandId = BECMD_VR_TARGET;
		scaled.commandId = BECMD_PRESENT_SCALED_SCENE;
		bad.commandId = 15;
		world = viewDef_s{};
		world.entities = &entity;
		// Views reach the view drawing only with surfaces to draw.
		surface = drawSurf_s{};
		for (const drawSurf_s *&s : surfaceList) {
			s = &surface;
		}
		world.surfaces = surfaceList;
		world.surfaceCount = 4;
		gui = viewDef_s{};
		gui.surfaces = surfaceList;
		gui.surfaceCount = 1;
		entity = viewEntity_s{};
	}
	emptyCommand_t *ById(int id, bool twoD = false) {
		switch (id) {
			case BECMD_NOP: return &nop;
			case BECMD_DRAW_VIEW: return twoD ? static_cast<emptyCommand_t *>(&view2D) : &view3D;
			case BECMD_SPECIAL_EFFECTS: return &effects;
			case BECMD_SET_BUFFER: return &setBuffer;
			case BECMD_COPY_RENDER: return &copy;
			case BECMD_SET_RENDER_TARGET: return &target;
			case BECMD_RESOLVE_MSAA: return &resolve;
			case BECMD_RESOLVE_TEMPORAL: return &temporal;
			case BECMD_CLEAR_TARGET: return &clear;
			case BECMD_POST_SOURCE_SIZE: return &sourceSize;
			case BECMD_POST_COLOR_SPACE: return &colorSpace;
			case BECMD_SMAA_QUALITY: return &smaa;
			case BECMD_SWAP_BUFFERS: return &swap;
			case BECMD_VR_TARGET: return &vr;
			case BECMD_PRESENT_SCALED_SCENE: return &scaled;
			default: return &bad;
		}
	}

	emptyCommand_t nop, nop2;
	drawViewCommand_t view3D, view2D;
	specialEffectsCommand_t effects;
	setBufferCommand_t setBuffer;
	copyRenderCommand_t copy;
	setRenderTargetCommand_t target;
	resolveMSAACommand_t resolve;
	resolveTemporalPresentationCommand_t temporal;
	clearTargetCommand_t clear;
	vec4Command_t sourceSize, colorSpace, smaa;
	emptyCommand_t swap;
	vrTargetCommand_t vr;
	presentScaledSceneCommand_t scaled;
	emptyCommand_t bad;
	viewDef_s world, gui;
	viewEntity_s entity;
	drawSurf_s surface;
	const drawSurf_s *surfaceList[4];
};

// Links the commands in order; the first is the list.
emptyCommand_t *Link(std::initializer_list<emptyCommand_t *> list) {
	emptyCommand_t *previous = nullptr;
	for (emptyCommand_t *cmd : list) {
		cmd->next = nullptr;
		if (previous != nullptr) {
			previous->next = cmd;
		}
		previous = cmd;
	}
	return *list.begin();
}

// The GPU timer queries answered at once, so a list's slots can be read back once the ring comes
// round to its frame; every call is kept, to see that a list made none.
std::vector<std::string> queryEvents;
uint32_t nextQuery = 1;
const rendererGpuQueryInterface_s answeredQueries = {
    [](int n, uint32_t *ids) {
	    queryEvents.emplace_back("gen");
	    for (int i = 0; i < n; i++) {
		    ids[i] = nextQuery++;
	    }
    },
    [](int, const uint32_t *) { queryEvents.emplace_back("delete"); },
    [](uint32_t, uint32_t) { queryEvents.emplace_back("begin"); },
    [](uint32_t) { queryEvents.emplace_back("end"); },
    [](uint32_t, uint32_t) { queryEvents.emplace_back("counter"); },
    [](uint32_t, uint32_t, int32_t *value) { *value = 1; },
    [](uint32_t, uint32_t, uint32_t *value) { *value = 1000; },
    [](uint32_t, uint32_t, uint64_t *value) { *value = 1000; },
    [](uint32_t, uint32_t, uint64_t *value) { *value = 1000; },
    [] {},
};

// What the stand-ins saw.
struct seen_t {
	int drawViews = 0;
	int vrTargets = 0;
	std::vector<const kaScenePacketFrame *> preparedFrames;
};
seen_t seen;

class BackEndCommandsTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		seen = seen_t{};
		queryEvents.clear();
		R_RendererMetrics_SetGpuQueryInterface(&answeredQueries);
		glConfig.backendCaps.timerQuery = true;
		cvarSystem->SetCVarInteger("r_rendererMetrics", 1);
		cvarSystem->SetCVarInteger("r_rendererGpuTimers", 1);
		cvarSystem->SetCVarString("r_clear", "0");
		rb_drawViewFunction = [] { seen.drawViews++; };
		vrBackend = *r_vrBackend;
		vrBackend.setTarget = [](const void *) { seen.vrTargets++; };
		savedVR = r_vrBackend;
		r_vrBackend = &vrBackend;
		savedLog = tr.logFile;
		tr.logFile = &log;
	}
	void TearDown() override {
		tr.logFile = savedLog;
		r_vrBackend = savedVR;
		R_RendererMetrics_SetGpuQueryInterface(nullptr);
		BackEndTest::TearDown();
	}

public:
	std::string Log() {
		return std::string(log.GetDataPtr() != nullptr ? log.GetDataPtr() : "", static_cast<size_t>(log.Length()));
	}

protected:
	// The error the list raised; empty when it ran through.
	std::string Run(const emptyCommand_t *cmds) {
		try {
			RB_ExecuteBackEndCommands(cmds);
		} catch (const kaException &e) {
			return e.GetError();
		}
		return "";
	}

	commands_t c;
	kaFile_Memory log{"backend.log"};
	renderVRBackend_s vrBackend = {};
	const renderVRBackend_s *savedVR = nullptr;
	kaFile *savedLog = nullptr;
};

TEST_F(BackEndCommandsTest, EachCommandReachesItsHandlerTimerSlotAndCount) {
	struct row_t {
		int id;
		bool twoD;
		int slot;  // GPU timer slot, -1 none
		int count; // rendererMetricsCommand_t, -1 none
		std::function<bool(BackEndCommandsTest &)> handled;
	};
	const row_t rows[] = {
	    {BECMD_NOP, false, -1, -1, [](BackEndCommandsTest &) { return true; }},
	    {BECMD_DRAW_VIEW, false, 1, RENDERER_METRICS_CMD_3D, [](BackEndCommandsTest &) { return seen.drawViews == 5; }},
	    {BECMD_DRAW_VIEW, true, 2, RENDERER_METRICS_CMD_2D, [](BackEndCommandsTest &) { return seen.drawViews == 5; }},
	    {BECMD_SPECIAL_EFFECTS, false, 3, RENDERER_METRICS_CMD_SPECIAL,
	     // The handler takes the command's view as the back end's and records the frame it ran in.
	     [](BackEndCommandsTest &) {
		     return rbMOSpecialCommandFrame == backEnd.frameCount && rbMOSpecialCommandView != nullptr;
	     }},
	    {BECMD_SET_BUFFER, false, 0, RENDERER_METRICS_CMD_SET_BUFFER,
	     [](BackEndCommandsTest &) { return recGL::Count("glDrawBuffer") == 5 && backEnd.frameCount == 7; }},
	    {BECMD_COPY_RENDER, false, 5, RENDERER_METRICS_CMD_COPY,
	     [](BackEndCommandsTest &t) { return t.Log().find("RB_CopyRender") != std::string::npos; }},
	    {BECMD_SET_RENDER_TARGET, false, 4, RENDERER_METRICS_CMD_RENDER_TARGET,
	     [](BackEndCommandsTest &) { return backEnd.currentRenderTargets[1] == nullptr; }},
	    {BECMD_RESOLVE_MSAA, false, 4, RENDERER_METRICS_CMD_RENDER_TARGET,
	     // Without a source nothing is blitted, but the destination's depth stamp is dropped.
	     [](BackEndCommandsTest &) { return !rbTemporalDepthStamps[0].valid; }},
	    {BECMD_RESOLVE_TEMPORAL, false, 4, RENDERER_METRICS_CMD_RENDER_TARGET,
	     // A record without a view is refused and counted as such.
	     [](BackEndCommandsTest &) { return rg_temporalResolveStats.outcomes[TRO_FALLBACK] == 5; }},
	    {BECMD_CLEAR_TARGET, false, 4, RENDERER_METRICS_CMD_RENDER_TARGET,
	     [](BackEndCommandsTest &) { return recGL::Count("glClearStencil") == 5; }},
	    {BECMD_POST_SOURCE_SIZE, false, -1, -1,
	     [](BackEndCommandsTest &) { return backEnd.postProcessSourceSize == kaVec4(1, 2, 3, 4); }},
	    {BECMD_POST_COLOR_SPACE, false, -1, -1,
	     [](BackEndCommandsTest &) { return backEnd.postProcessColorSpace == kaVec4(10, 11, 12, 13); }},
	    {BECMD_SMAA_QUALITY, false, -1, -1,
	     [](BackEndCommandsTest &) { return backEnd.smaaQuality == kaVec4(20, 21, 22, 23); }},
	    {BECMD_SWAP_BUFFERS, false, 6, RENDERER_METRICS_CMD_SWAP,
	     [](BackEndCommandsTest &t) { return t.Log().find("RB_SwapBuffers") != std::string::npos; }},
	    {BECMD_VR_TARGET, false, 4, RENDERER_METRICS_CMD_RENDER_TARGET,
	     [](BackEndCommandsTest &) { return seen.vrTargets == 5; }},
	    {BECMD_PRESENT_SCALED_SCENE, false, 4, RENDERER_METRICS_CMD_RENDER_TARGET,
	     // A record without a scene texture presents nothing.
	     [](BackEndCommandsTest &) { return recGL::Count("glViewport") == 0 && recGL::Count("glBegin") == 0; }},
	};
	kaRenderTexture *partner = reinterpret_cast<kaRenderTexture *>(&c); // never dereferenced
	for (const row_t &row : rows) {
		SCOPED_TRACE("command " + std::to_string(row.id) + (row.twoD ? " (2D)" : ""));
		seen = seen_t{};
		queryEvents.clear();
		rg_temporalResolveStats = {};
		kaRenderTexture *stamped = reinterpret_cast<kaRenderTexture *>(&c.surface); // never dereferenced
		c.resolve.destination = stamped;
		rbTemporalDepthStamps[0] = {stamped, nullptr, 1, 1, 0, 0, 0, true};
		recGL::Reset();
		log.Clear();
		R_RendererMetrics_ResetForTest();
		R_RendererMetrics_BeginFrame(1);
		// Twice the single command for the no-op (one no-op alone is the empty list); five lists, so
		// the timer ring comes round to the first one's queries.
		emptyCommand_t *cmd = c.ById(row.id, row.twoD);
		for (int run = 0; run < 5; run++) {
			backEnd.currentRenderTargets[1] = partner;
			ASSERT_EQ(Run(row.id == BECMD_NOP ? Link({&c.nop, &c.nop2}) : Link({cmd})), "");
		}
		EXPECT_TRUE(row.handled(*this));
		rendererGpuTimerRecord_s timers;
		R_RendererMetrics_GetGpuTimerRecord(timers);
		// Untimed commands leave the ring empty: no record, and no query begun.
		EXPECT_EQ(timers.valid, row.slot >= 0);
		EXPECT_EQ(std::count(queryEvents.begin(), queryEvents.end(), "begin"), row.slot >= 0 ? 5 : 0);
		for (int slot = 0; slot < RENDERER_GPU_TIMER_SLOTS; slot++) {
			EXPECT_EQ(timers.passCount[slot], slot == row.slot ? 1 : 0) << "slot " << slot;
		}
		rendererMetricsFrame_s frame;
		R_RendererMetrics_GetFrame(frame);
		for (int count = 0; count < RENDERER_METRICS_CMD_COUNT; count++) {
			EXPECT_EQ(frame.commands[count], count == row.count ? 5 : 0) << "count " << count;
		}
	}
}

TEST_F(BackEndCommandsTest, ABadCommandIdIsAnErrorAndNothingAfterItRuns) {
	for (const int id : {15, -1, 0x7fffffff}) {
		c.bad.commandId = id;
		recGL::Reset();
		seen = seen_t{};
		EXPECT_EQ(Run(Link({&c.setBuffer, &c.bad, &c.view3D, &c.swap})), "RB_ExecuteBackEndCommands: bad commandId")
		    << id;
		EXPECT_EQ(recGL::Count("glDrawBuffer"), 1);
		EXPECT_EQ(seen.drawViews, 0);
		EXPECT_EQ(Log().find("RB_SwapBuffers"), std::string::npos);
	}
	// The timers were closed with the frame: the next list times its commands again.
	queryEvents.clear();
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.swap})), "");
	EXPECT_EQ(std::count(queryEvents.begin(), queryEvents.end(), "begin"), 2);
	EXPECT_EQ(std::count(queryEvents.begin(), queryEvents.end(), "end"), 2);
}

TEST_F(BackEndCommandsTest, AnErrorInsideATimedHandlerLeavesNoTimerOpen) {
	// A refused state word or texture environment raises its error from inside a draw.
	rb_drawViewFunction = [] { common->Error("GL_TexEnv: invalid env '0' passed\n"); };
	EXPECT_EQ(Run(Link({&c.setBuffer, &c.view3D, &c.swap})), "GL_TexEnv: invalid env '0' passed\n");
	// GL allows one time-elapsed query at a time: one left open makes every later one fail.
	EXPECT_EQ(std::count(queryEvents.begin(), queryEvents.end(), "begin"),
	          std::count(queryEvents.begin(), queryEvents.end(), "end"));
}

TEST_F(BackEndCommandsTest, AListOfOneNoOpResetsTheDomainsAndNothingElse) {
	R_RendererMetrics_BeginFrame(1);
	R_ModernClusteredLighting_RejectDecalsForFrame(RCDR_VIEW_INCOMPLETE, 0, 1, 1);
	ClassicDomain_SetStatus(rg_classicCinematicPostDomain.stats.status, "prepared");
	const uint32_t generation = R_ClassicInteractionDomain_TextureGeneration();
	const uint32_t fogBlendGeneration = R_ClassicFogBlendDomain_TextureGeneration();
	rg_classicSpecialFrameDomain.stats.prepared = true;
	ASSERT_EQ(Run(Link({&c.nop})), "");
	EXPECT_STREQ(R_ClassicSpecialFrameDomain_Stats()->status, "empty");
	EXPECT_FALSE(R_ClassicSpecialFrameDomain_Stats()->prepared);
	EXPECT_EQ(R_ClassicFogBlendDomain_TextureGeneration(), ClassicDomain_NextGeneration(fogBlendGeneration));
	EXPECT_STREQ(R_ClassicFogBlendDomain_Stats()->status, "empty");
	// The interaction domain is no stand-in: its reset shows as a new texture generation.
	EXPECT_EQ(R_ClassicInteractionDomain_TextureGeneration(), ClassicDomain_NextGeneration(generation));
	EXPECT_STREQ(R_ClassicInteractionDomain_Stats()->status, "empty");
	// So is the GUI domain: its reset shows as its empty statistics.
	EXPECT_STREQ(R_ClassicGuiDomain_Stats()->status, "empty");
	EXPECT_FALSE(R_ClassicGuiDomain_Stats()->head.prepared);
	EXPECT_STREQ(R_ClassicWorldAmbientDomain_Stats()->status, "empty");
	EXPECT_STREQ(R_ClassicCinematicPostDomain_Stats()->status, "reset");
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "empty");
	EXPECT_FALSE(R_ClassicSubviewDomain_Stats()->head.prepared);
	// The clustered decals' reset empties a rejected transaction too.
	EXPECT_STREQ(R_ModernClusteredLighting_DecalStats().status, "empty");
	EXPECT_EQ(R_ModernClusteredLighting_DecalStats().prepareRejects, 0);
	for (const std::string &name : reached) {
		EXPECT_EQ(name.find("Reset"), std::string::npos) << name;
	}
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_TRUE(queryEvents.empty());
	rendererMetricsFrame_s frame;
	R_RendererMetrics_GetFrame(frame);
	for (const int32_t count : frame.commands) {
		EXPECT_EQ(count, 0);
	}
	EXPECT_EQ(frame.packets.draws, 0);
}

TEST_F(BackEndCommandsTest, TheDebugLinePrintsEachListsCounts) {
	c.copy.image = nullptr;
	cvarSystem->SetCVarInteger("r_debugRenderToTexture", 1);
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.view2D, &c.view3D, &c.copy, &c.swap})), "");
	cvarSystem->SetCVarInteger("r_debugRenderToTexture", 2); // only exactly 1 prints
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.swap})), "");
	cvarSystem->SetCVarInteger("r_debugRenderToTexture", 0);
	const std::string line = "3d: 1, 2d: 1, SetBuf: 1, SwpBuf: 1, CpyRenders: 1, CpyFrameBuf: 0\n";
	EXPECT_NE(Common().Output().find(line), std::string::npos) << Common().Output();
	EXPECT_EQ(Common().Output().find("3d: 0"), std::string::npos);
}

TEST_F(BackEndCommandsTest, AListStartsFromTheRenderSystemsPostProcessValuesAndTheDefaultTarget) {
	const kaVec4 savedSize = tr.postProcessSourceSize, savedSpace = tr.postProcessColorSpace, savedSmaa = tr.smaaQualityParms;
	kaRenderTexture *const savedScale = tr.currentRenderTexture;
	kaRenderTexture *fake = reinterpret_cast<kaRenderTexture *>(&c); // never dereferenced
	tr.postProcessSourceSize = kaVec4(1.0f / 640, 1.0f / 480, 640, 480);
	tr.postProcessColorSpace = kaVec4(1, 0, 0, 0);
	tr.smaaQualityParms = kaVec4(0.1f, 8, 16, 25);
	tr.currentRenderTexture = fake;
	backEnd.currentRenderTargets[0] = fake;
	backEnd.currentRenderTargets[1] = fake;
	ASSERT_EQ(Run(Link({&c.setBuffer})), "");
	EXPECT_EQ(backEnd.postProcessSourceSize, tr.postProcessSourceSize);
	EXPECT_EQ(backEnd.postProcessColorSpace, tr.postProcessColorSpace);
	EXPECT_EQ(backEnd.smaaQuality, tr.smaaQualityParms);
	EXPECT_EQ(backEnd.sceneScaleRenderTexture, fake);
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr); // the default target
	EXPECT_EQ(backEnd.currentRenderTargets[1], fake);    // the partner is left as it was
	tr.postProcessSourceSize = savedSize;
	tr.postProcessColorSpace = savedSpace;
	tr.smaaQualityParms = savedSmaa;
	tr.currentRenderTexture = savedScale;
}

// The last list's view is in frame memory the next frame reuses: a mirrored view left there once
// made the next list's start state cull the wrong faces (and read whatever the memory held then).
TEST_F(BackEndCommandsTest, AListStartsWithoutTheLastListsViewSpaceOrLight) {
	viewDef_s mirrored{};
	mirrored.mirrored = true;
	viewEntity_s space{};
	viewLight_s light{};
	backEnd.viewDef = &mirrored;
	backEnd.currentSpace = &space;
	backEnd.vLight = &light;
	ASSERT_EQ(Run(Link({&c.setBuffer})), "");
	EXPECT_EQ(backEnd.viewDef, nullptr);
	EXPECT_EQ(backEnd.currentSpace, nullptr);
	EXPECT_EQ(backEnd.vLight, nullptr);
	// What a full-screen pass before the list's first view sets: the unmirrored front faces.
	recGL::Clear();
	GL_Cull(CULL_FRONT);
	EXPECT_EQ(recGL::Named("glCullFace"), (recGLCalls{{"glCullFace", {GL_FRONT}}}));
}

TEST_F(BackEndCommandsTest, AnESBackBufferWithAlphaIsMadeOpaqueBeforeThePresent) {
	glConfig.backendCaps.profile = RENDERER_CONTEXT_PROFILE_ES;
	glConfig.backendCaps.fixedFunction = false;
	recGL::State().values[GL_DRAW_FRAMEBUFFER_BINDING] = {5};
	recGL::State().enabled.insert(GL_SCISSOR_TEST);
	ASSERT_EQ(Run(Link({&c.setBuffer})), ""); // the list's start state, so only the swap's calls follow
	recGL::State().enabled.insert(GL_SCISSOR_TEST);
	recGL::Clear();
	backEnd.forceGlState = 0;
	RB_SwapBuffers(nullptr);
	const int from = recGL::Find("glBindFramebuffer");
	ASSERT_GE(from, 0);
	const recGLCalls expected = {{"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, 0}},
	                             {"glIsEnabled", {GL_SCISSOR_TEST}},
	                             {"glDisable", {GL_SCISSOR_TEST}},
	                             {"glColorMask", {0, 0, 0, 1}},
	                             {"glClearColor", {0, 0, 0, 1}},
	                             {"glClear", {GL_COLOR_BUFFER_BIT}},
	                             {"glColorMask", {1, 1, 1, 1}},
	                             {"glEnable", {GL_SCISSOR_TEST}},
	                             {"glBindFramebuffer", {GL_DRAW_FRAMEBUFFER, 5}}};
	const recGLCalls &calls = recGL::Calls();
	ASSERT_GE(calls.size(), from + expected.size());
	EXPECT_EQ(recGLCalls(calls.begin() + from, calls.begin() + from + expected.size()), expected);
	EXPECT_TRUE(backEnd.forceGlState);
	EXPECT_EQ(recGL::Count("GLimp_SwapBuffers"), 1);
	// Without alpha bits, or off ES, nothing is written over the back buffer.
	for (const bool es : {true, false}) {
		glConfig.alphaBits = es ? 0 : 8;
		glConfig.backendCaps.profile = es ? RENDERER_CONTEXT_PROFILE_ES : RENDERER_CONTEXT_PROFILE_COMPATIBILITY;
		recGL::Clear();
		RB_SwapBuffers(nullptr);
		EXPECT_EQ(recGL::Count("glColorMask"), 0) << es;
	}
}

TEST_F(BackEndCommandsTest, TheClearTargetCommand) {
	recGL::State().enabled.insert(GL_SCISSOR_TEST);
	c.clear.clearColor = true;
	c.clear.color[0] = 0.25f;
	backEnd.forceGlState = 0;
	RB_SetDefaultGLState(); // the list's own start state comes first: only the clear's calls count
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.clear})), "");
	const int from = recGL::Find("glClearStencil") - 3;
	ASSERT_GE(from, 0);
	const recGLCalls expected = {{"glDisable", {GL_SCISSOR_TEST}},
	                             {"glColorMask", {1, 1, 1, 1}},
	                             {"glDepthMask", {GL_TRUE}},
	                             {"glStencilMask", {0xff}},
	                             {"glClearStencil", {128}},
	                             {"glClearDepth", {0.5}},
	                             {"glClear", {GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT}},
	                             {"glClearColor", {0.25, 0, 0, 0}},
	                             {"glClear", {GL_COLOR_BUFFER_BIT}},
	                             {"glClearDepth", {1.0}},
	                             {"glEnable", {GL_SCISSOR_TEST}}};
	const int start = from - 1;
	ASSERT_GE(start, 0);
	const recGLCalls &calls = recGL::Calls();
	ASSERT_GE(calls.size(), start + expected.size());
	EXPECT_EQ(recGLCalls(calls.begin() + start, calls.begin() + start + expected.size()), expected);
	EXPECT_TRUE(backEnd.forceGlState); // the masks changed behind the state word

	// Stencil bits decide the stencil clear: half the range, 128 without any, at most 1 << 29.
	for (const auto &[bits, value] : {std::pair<int, int>{0, 128}, {1, 1}, {4, 8}, {31, 1 << 29}}) {
		glConfig.stencilBits = bits;
		recGL::Clear();
		ASSERT_EQ(Run(Link({&c.setBuffer, &c.clear})), "");
		EXPECT_EQ(recGL::Named("glClearStencil"), (recGLCalls{{"glClearStencil", {value}}})) << bits;
	}
}

TEST_F(BackEndCommandsTest, SetBufferClearsOnlyWhenTheClearColorAsks) {
	ASSERT_EQ(Run(Link({&c.setBuffer})), "");
	EXPECT_EQ(recGL::Named({"glDrawBuffer", "glClearColor", "glClear"}), (recGLCalls{{"glDrawBuffer", {GL_BACK}}}));
	cvarSystem->SetCVarString("r_clear", "0.25 0.5 0.75");
	recGL::Clear();
	ASSERT_EQ(Run(Link({&c.setBuffer})), "");
	const recGLCalls calls = recGL::Named({"glDrawBuffer", "glClearColor", "glClear"});
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0], recGLCall_t("glDrawBuffer", {GL_BACK}));
	EXPECT_EQ(calls[1], recGLCall_t("glClearColor", {0.25, 0.5, 0.75, 1}));
	EXPECT_EQ(calls[2].name, std::string("glClear"));
	EXPECT_NE(calls[2].Int(0) & GL_COLOR_BUFFER_BIT, 0); // depth and stencil may go with it
}

TEST_F(BackEndCommandsTest, TheFrontBufferSkipsTheSwapButStillQueuesThePreview) {
	// The back buffer: its passes, the preview's read, then the swap.
	ASSERT_TRUE(RB_RequestSavePreview());
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.swap})), "");
	RB_ReleaseSavePreview();
	EXPECT_EQ(recGL::Count("GLimp_SwapBuffers"), 1);
	ASSERT_GE(recGL::Find("glGenBuffersARB"), 0);
	EXPECT_LT(recGL::Find("glGenBuffersARB"), recGL::Find("GLimp_SwapBuffers"));

	// The front buffer: no passes, no swap, and the preview a request made before is still read.
	ASSERT_TRUE(RB_RequestSavePreview());
	cvarSystem->SetCVarBool("r_frontBuffer", true);
	reached.clear();
	recGL::Clear();
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.swap})), "");
	cvarSystem->SetCVarBool("r_frontBuffer", false);
	RB_ReleaseSavePreview();
	EXPECT_EQ(recGL::Count("GLimp_SwapBuffers"), 0);
	EXPECT_EQ(recGL::Count("glGenBuffersARB"), 1);
	EXPECT_NE(Log().find("RB_SwapBuffers"), std::string::npos);
	rendererMetricsFrame_s frame;
	R_RendererMetrics_GetFrame(frame);
	EXPECT_EQ(frame.commands[RENDERER_METRICS_CMD_SWAP], 2); // counted either way
}

/*
	Subviews: the real subview domain, prepared from the list's own scene packets
*/

// The draw function of a subview test: counts, and may change the record's capture between the
// subview's draw and its copy.
bool subviewMoveCaptureOnDraw = false;

class BackEndSubviewTest : public BackEndCommandsTest {
protected:
	void SetUp() override {
		BackEndCommandsTest::SetUp();
		cvarSystem->SetCVarBool("r_rendererSharedSubview", true);
		captureImage.opts.textureType = TT_2D;
		captureImage.opts.format = FMT_RGBA8;
		captureImage.opts.width = 64;
		captureImage.opts.height = 32;
		captureImage.opts.depth = 1;
		captureImage.opts.numLevels = 1;
		captureImage.AllocImage();
		// A remote camera: the parent's surface samples the capture through a remote-render stage.
		MaterialBuilder(remoteMaterial).AddStage(&captureImage).texture.dynamic = DYNAMIC_REMOTE_RENDER;
		remoteMaterial.hasSubview = true;
		parentSurface.surfMaterial = &remoteMaterial;
		parentSurfaces[0] = &parentSurface;
		parent.entities = &c.entity;
		parent.world = &worldStandIn;
		parent.surfaces = parentSurfaces;
		parent.surfaceCount = 1;
		parentCmd.commandId = BECMD_DRAW_VIEW;
		parentCmd.viewDef = &parent;
		subview.subview = true;
		subview.entities = &c.entity;
		subview.world = parent.world;
		subview.surfaces = c.surfaceList;
		subview.surfaceCount = 1;
		subview.parentView = &parent;
		subview.subviewSource = &parentSurface;
		subview.viewportRect = {0, 0, 63, 31, 0.0f, 1.0f};
		subview.clipRect = subview.viewportRect;
		c.view3D.viewDef = &subview;
		c.copy.image = &captureImage;
		c.copy.imageWidth = 64;
		c.copy.imageHeight = 32;
		subviewMoveCaptureOnDraw = false;
		rb_drawViewFunction = [] {
			seen.drawViews++;
			if (subviewMoveCaptureOnDraw && R_ClassicSubviewDomain_NumViews() > 0) {
				R_ClassicSubviewDomain_MutableState().views[0].captureX++;
			}
		};
	}
	void TearDown() override {
		cvarSystem->SetCVarBool("r_rendererSharedSubview", false);
		cvarSystem->SetCVarBool("r_skipCopyTexture", false);
		cvarSystem->SetCVarInteger("r_rendererSharedFaultInject", 0);
		BackEndCommandsTest::TearDown();
		R_ScenePackets_EndFrame();
		R_ClassicSubviewDomain_ResetFrame();
		remoteMaterial.FreeData();
	}
	// The subview's GL outcome: its state, and the fallback's reason and detail.
	struct outcome_t {
		int state, failure, detail;
		bool operator==(const outcome_t &o) const { return state == o.state && failure == o.failure && detail == o.detail; }
	};
	outcome_t GL() const {
		const classicSubviewDomainView_s *v = R_ClassicSubviewDomain_FindView(&subview);
		if (v == nullptr) {
			return {-1, -1, -1};
		}
		return {v->state[CLASSIC_DOMAIN_GL], v->backendFailure[CLASSIC_DOMAIN_GL], v->backendDetail[CLASSIC_DOMAIN_GL]};
	}
	static outcome_t Fallback(int failure, int detail) { return {CLASSIC_DOMAIN_FALLBACK, failure, detail}; }
	// The front end's packets of the frame: the subview, its capture and its parent, whatever the
	// list the back end then walks holds.
	void FrontEndPackets() {
		R_ScenePackets_BeginFrame();
		R_ScenePackets_AddRenderView(&subview);
		R_ScenePackets_AddCopyRender(&captureImage, 0, 0, 64, 32, 0, false);
		R_ScenePackets_AddRenderView(&parent);
		ASSERT_TRUE(R_ScenePackets_FrontEndFrameAvailable());
	}

	viewDef_s subview, parent;
	drawViewCommand_t parentCmd = {};
	drawSurf_s parentSurface;
	const drawSurf_s *parentSurfaces[1] = {};
	kaMaterial remoteMaterial;
	kaRenderWorldLocal worldStandIn; // the views' render world: its address and its (empty) map name
	ScopedRecordingImageStorage storage;
	kaImage captureImage{"_subviewCapture"};
};

TEST_F(BackEndSubviewTest, TheListsOwnPacketsPrepareAReadyRemoteCamera) {
	ASSERT_EQ(Run(Link({&c.view3D, &c.copy, &parentCmd, &c.swap})), "");
	ASSERT_EQ(R_ClassicSubviewDomain_NumViews(), 1);
	const classicSubviewDomainView_s *v = R_ClassicSubviewDomain_ViewByIndex(0);
	EXPECT_TRUE(v->ready) << ClassicSubviewDomainFailure_Name(v->failure) << " " << v->failureDetail;
	EXPECT_EQ(v->kind, CSVK_REMOTE_CAMERA);
	EXPECT_EQ(v->captureType, CSVC_COLOR_2D);
	EXPECT_EQ(v->capture, 0);
	EXPECT_GT(v->parentScene, v->sceneIndex);
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "ready");
}

TEST_F(BackEndSubviewTest, ACaptureFollowedByAnythingButACopyIsAMismatchWithThatCommandsId) {
	ASSERT_TRUE(captureImage.IsLoaded()); // an accepted capture needs its texture
	for (const int next : {BECMD_SET_BUFFER, BECMD_SWAP_BUFFERS, BECMD_DRAW_VIEW}) {
		FrontEndPackets();
		emptyCommand_t *after = next == BECMD_DRAW_VIEW ? static_cast<emptyCommand_t *>(&c.view2D) : c.ById(next);
		ASSERT_EQ(Run(Link({&c.view3D, after, &parentCmd})), "");
		EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_CAPTURE_MISMATCH, next)) << next;
	}
	// Last in the list: detail 3.
	FrontEndPackets();
	ASSERT_EQ(Run(Link({&c.setBuffer, &parentCmd, &c.view3D})), "");
	EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_CAPTURE_MISMATCH, 3));
}

TEST_F(BackEndSubviewTest, SkippedCopiesRejectTheCaptureAndCopyNothing) {
	cvarSystem->SetCVarBool("r_skipCopyTexture", true);
	ASSERT_EQ(Run(Link({&c.view3D, &c.copy, &parentCmd, &c.swap})), "");
	EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_REJECTED, 2));
	EXPECT_EQ(R_ClassicSubviewDomain_BackendCoverage(CLASSIC_DOMAIN_GL)->fallbackViews, 1);
	EXPECT_EQ(Log().find("Copy"), std::string::npos);
	EXPECT_EQ(recGL::Count("glCopyTexSubImage2D") + recGL::Count("glCopyTexImage2D"), 0);
	rendererMetricsFrame_s frame;
	R_RendererMetrics_GetFrame(frame);
	EXPECT_EQ(frame.commands[RENDERER_METRICS_CMD_COPY], 1); // still counted
}

TEST_F(BackEndSubviewTest, AMatchingCopyIsTheDomainsOwnCapture) {
	ASSERT_EQ(Run(Link({&c.view3D, &c.copy, &parentCmd, &c.swap})), "");
	EXPECT_NE(Log().find("RB_ClassicSubview_CopyOwned"), std::string::npos);
	EXPECT_EQ(Log().find("RB_CopyRender"), std::string::npos);
	// Copied or refused by the image, the capture is reported one way or the other, never both.
	const classicSubviewDomainCoverage_s &gl = *R_ClassicSubviewDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	EXPECT_EQ(gl.ownedViews + gl.fallbackViews, 1);
	if (gl.ownedViews == 1) {
		EXPECT_EQ(GL().state, CLASSIC_DOMAIN_OWNED);
		EXPECT_EQ(gl.ownedMask, 1u);
	} else {
		EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_REJECTED, 2));
	}
	// A copy that no longer matches the record is a plain copy and a mismatch.
	subviewMoveCaptureOnDraw = true;
	log.Clear();
	ASSERT_EQ(Run(Link({&c.view3D, &c.copy, &parentCmd, &c.swap})), "");
	EXPECT_NE(Log().find("RB_CopyRender"), std::string::npos);
	EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_CAPTURE_MISMATCH, 2));
}

TEST_F(BackEndSubviewTest, TheSubviewFaultBitRejectsEverySubviewAtTheGLBoundary) {
	// The cvar's value 1 is the subview domain's bit; 2 and 4 are the other domains'.
	cvarSystem->SetCVarInteger("r_rendererSharedFaultInject", 1);
	FrontEndPackets();
	ASSERT_EQ(Run(Link({&c.view3D, &c.setBuffer, &parentCmd})), "");
	EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_REJECTED, 9000));
	EXPECT_EQ(seen.drawViews, 2); // the classic path draws the subview, then its parent
	// Records and statistics are prepared as usual: gfxInfo shows a ready view that was declined.
	EXPECT_TRUE(R_ClassicSubviewDomain_FindView(&subview)->ready);
	EXPECT_EQ(R_ClassicSubviewDomain_Stats()->ready, 1);
	cvarSystem->SetCVarInteger("r_rendererSharedFaultInject", 6);
	FrontEndPackets();
	ASSERT_EQ(Run(Link({&c.view3D, &c.setBuffer, &parentCmd})), "");
	EXPECT_EQ(GL(), Fallback(CSVF_BACKEND_CAPTURE_MISMATCH, BECMD_SET_BUFFER));
}

TEST_F(BackEndSubviewTest, AFailedRecordIsDeclinedWithItsOwnFailure) {
	// The copy is one pixel narrower than the viewport: the record fails and the walk says why.
	c.copy.imageWidth = 63;
	ASSERT_EQ(Run(Link({&c.view3D, &c.copy, &parentCmd, &c.swap})), "");
	const classicSubviewDomainView_s *v = R_ClassicSubviewDomain_FindView(&subview);
	ASSERT_NE(v, nullptr);
	EXPECT_FALSE(v->ready);
	EXPECT_EQ(v->failure, CSVF_CAPTURE_VIEWPORT_MISMATCH);
	// A record that is not ready is no member of any transaction: its state stays pending.
	EXPECT_EQ(GL().state, CLASSIC_DOMAIN_PENDING);
	EXPECT_NE(Log().find("RB_CopyRender"), std::string::npos); // drawn and copied classically
}

TEST_F(BackEndSubviewTest, ANestOfDirectMirrorsIsOwnedWhenTheWalkReachesItsRoot) {
	// A mirror seen in a mirror: the child is drawn first, the root closes the transaction.
	kaMaterial mirrorMaterial;
	mirrorMaterial.SetSort(-4.0f);
	mirrorMaterial.hasSubview = true;
	drawSurf_s rootSurface, childSurface;
	rootSurface.surfMaterial = &mirrorMaterial;
	childSurface.surfMaterial = &mirrorMaterial;
	const drawSurf_s *parentList[1] = {&rootSurface};
	const drawSurf_s *rootList[1] = {&childSurface};
	parent.surfaces = parentList;
	viewDef_s root = subview, child = subview;
	for (viewDef_s *v : {&root, &child}) {
		v->numClipPlanes = 1;
		v->mirrored = true;
	}
	root.subviewSource = &rootSurface;
	root.surfaces = rootList;
	child.parentView = &root;
	child.subviewSource = &childSurface;
	drawViewCommand_t rootCmd = parentCmd, childCmd = parentCmd;
	rootCmd.viewDef = &root;
	childCmd.viewDef = &child;
	ASSERT_EQ(Run(Link({&childCmd, &rootCmd, &parentCmd, &c.swap})), "");
	ASSERT_EQ(R_ClassicSubviewDomain_NumViews(), 2);
	const classicSubviewDomainView_s *c0 = R_ClassicSubviewDomain_ViewByIndex(0);
	const classicSubviewDomainView_s *r1 = R_ClassicSubviewDomain_ViewByIndex(1);
	EXPECT_TRUE(c0->ready && r1->ready) << ClassicSubviewDomainFailure_Name(c0->failure) << " "
	                                    << ClassicSubviewDomainFailure_Name(r1->failure);
	EXPECT_EQ(c0->kind, CSVK_DIRECT_MIRROR);
	EXPECT_EQ(c0->root, 1);
	EXPECT_EQ(r1->subtree, 2);
	EXPECT_EQ(c0->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(r1->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	const classicSubviewDomainCoverage_s &gl = *R_ClassicSubviewDomain_BackendCoverage(CLASSIC_DOMAIN_GL);
	EXPECT_EQ(gl.nestedTransactions, 1);
	EXPECT_EQ(gl.nestedOwned, 1);
	EXPECT_EQ(gl.ownedKinds[ClassicSubviewDomain_KindSlot(CSVK_DIRECT_MIRROR)], 2);
	EXPECT_EQ(seen.drawViews, 3);
	R_ClassicSubviewDomain_ResetFrame();
}

TEST_F(BackEndCommandsTest, AGuiViewTheExecutorOwnsIsCountedButNotDrawn) {
	static std::vector<int> skipped;
	skipped.clear();
	// The command walk rebuilds the table before it draws: arm it once the executor has handed off.
	rg_modernGLExecutorMetricsObserver = [](const modernGLExecutorStats_s &) {
		R_ModernGLExecutor_ArmPassOwnershipForTest(1u << RPC_GUI);
	};
	rg_modernGLPassSkipObserver = [](renderPassCategory_t pass) { skipped.push_back(pass); };
	R_RendererMetrics_BeginFrame(1);
	ASSERT_EQ(Run(Link({&c.view2D, &c.view3D})), "");
	EXPECT_EQ(seen.drawViews, 1); // the 3D view only
	EXPECT_EQ(skipped, (std::vector<int>{RPC_GUI}));
	rendererMetricsFrame_s frame;
	R_RendererMetrics_GetFrame(frame);
	EXPECT_EQ(frame.commands[RENDERER_METRICS_CMD_2D], 1);
	EXPECT_EQ(frame.commands[RENDERER_METRICS_CMD_3D], 1);
	// With the shared GUI domain on, the domain is asked first and the classic path draws on a decline.
	cvarSystem->SetCVarBool("r_rendererSharedGui", true);
	skipped.clear();
	seen = seen_t{};
	ASSERT_EQ(Run(Link({&c.view2D})), "");
	cvarSystem->SetCVarBool("r_rendererSharedGui", false);
	rg_modernGLExecutorMetricsObserver = nullptr;
	EXPECT_TRUE(skipped.empty());
	EXPECT_EQ(seen.drawViews, 1);
}

TEST_F(BackEndCommandsTest, ARootCinematicViewGoesToTheSharedCinematicDraw) {
	static std::vector<const drawSurf_s *> asked;
	asked.clear();
	rbShaderPassWalkObserver = [](drawSurf_s **surfs, int count, bool (*)(const drawSurf_s *)) {
		asked.push_back(count > 0 ? surfs[0] : nullptr);
	};
	kaMaterial movie;
	MaterialBuilder(movie).AddStage();
	std::unique_ptr<kaCinematic> cinematic = std::make_unique<kaCinematic>();
	movie.stages[0].texture.cinematic = cinematic.get();
	drawSurf_s screen = {};
	screen.surfMaterial = &movie;
	const drawSurf_s *list[1] = {&screen};
	c.gui.surfaces = list;
	cvarSystem->SetCVarBool("r_rendererSharedCinematicPost", true);
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.view2D, &c.swap})), "");
	cvarSystem->SetCVarBool("r_rendererSharedCinematicPost", false);
	const classicCinematicPostDomainView_s *record = R_ClassicCinematicPostDomain_FindRootCinematicView(&c.gui);
	ASSERT_NE(record, nullptr);
	// The shared drawer drew its surfaces and claimed it: the classic view drawer never ran.
	EXPECT_EQ(asked, (std::vector<const drawSurf_s *>{&screen}));
	EXPECT_EQ(record->state[CLASSIC_DOMAIN_GL], CLASSIC_DOMAIN_OWNED);
	EXPECT_EQ(seen.drawViews, 0);
	// A 2D view without a cinematic stage has no record and goes the GUI way.
	movie.stages[0].texture.cinematic = nullptr;
	asked.clear();
	seen = seen_t{};
	cvarSystem->SetCVarBool("r_rendererSharedCinematicPost", true);
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.view2D, &c.swap})), "");
	cvarSystem->SetCVarBool("r_rendererSharedCinematicPost", false);
	EXPECT_TRUE(asked.empty());
	EXPECT_EQ(seen.drawViews, 1);
	c.gui.surfaces = c.surfaceList;
	rbShaderPassWalkObserver = nullptr;
	movie.FreeData();
}

/*
	The side pipeline
*/

// The domains whose statistics show that they prepared this frame, in the back end's order.
std::vector<std::string> PreparedDomains() {
	std::vector<std::string> out;
	const std::pair<const char *, bool> domains[] = {
	    {"gui", R_ClassicGuiDomain_Stats()->head.prepared},
	    {"subview", R_ClassicSubviewDomain_Stats()->head.prepared},
	    {"cinematicPost", R_ClassicCinematicPostDomain_Stats()->head.prepared},
	    {"specialFrame", R_ClassicSpecialFrameDomain_Stats()->prepared},
	    {"worldAmbient", R_ClassicWorldAmbientDomain_Stats()->head.prepared},
	    {"interaction", R_ClassicInteractionDomain_Stats()->head.prepared},
	    {"fogBlend", R_ClassicFogBlendDomain_Stats()->head.prepared},
	};
	for (const auto &[name, prepared] : domains) {
		if (prepared) {
			out.push_back(name);
		}
	}
	return out;
}

TEST_F(BackEndCommandsTest, TheSidePipelineRunsExactlyWhenRequiredAndPreparesOnlyGatedDomains) {
	ASSERT_FALSE(R_ScenePackets_SidePipelineRequired());
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.view3D, &c.swap})), "");
	EXPECT_TRUE(PreparedDomains().empty());
	EXPECT_EQ(std::count(reached.begin(), reached.end(), "R_ModernGLExecutor_SkipFrame"), 1);
	EXPECT_EQ(std::count(reached.begin(), reached.end(), "R_ModernGLExecutor_PrepareFrame"), 0);

	// Two gates of seven: the side pipeline runs, into the back end's own packet frame (the front end
	// captured none), and prepares those two domains in their order.
	cvarSystem->SetCVarBool("r_rendererSharedWorldFogBlend", true);
	cvarSystem->SetCVarBool("r_rendererSharedInWorldGui", true);
	ASSERT_TRUE(R_ScenePackets_SidePipelineRequired());
	ASSERT_FALSE(R_ScenePackets_FrontEndFrameAvailable());
	reached.clear();
	seen = seen_t{};
	g_glPBRProbeFrameViews = 5;
	const emptyCommand_t *list = Link({&c.setBuffer, &c.view3D, &c.swap});
	ASSERT_EQ(Run(list), "");
	cvarSystem->SetCVarBool("r_rendererSharedWorldFogBlend", false);
	cvarSystem->SetCVarBool("r_rendererSharedInWorldGui", false);
	EXPECT_EQ(PreparedDomains(), (std::vector<std::string>{"gui", "fogBlend"}));
	// The fog/blend domain prepared the back end's own frame.
	EXPECT_EQ(R_ClassicFogBlendDomain_Stats()->scenes, rg_backendScenePacketFrame.NumScenes());
	EXPECT_GT(rg_backendScenePacketFrame.NumScenes(), 0); // rebuilt from this list's draw view
	EXPECT_EQ(std::count(reached.begin(), reached.end(), "R_ModernGLExecutor_PrepareFrame"), 1);
	EXPECT_EQ(std::count(reached.begin(), reached.end(), "R_ModernGLExecutor_SkipFrame"), 0);
	EXPECT_EQ(g_glPBRProbeFrameViews, 0) << "the PBR path adopted the executor's (empty) probe frame";
	EXPECT_EQ(seen.drawViews, 1);
}

TEST_F(BackEndCommandsTest, WithEveryGateOffNoDomainPreparesEachIsEmptyAndNothingIsReady) {
	for (const char *gate : {"r_rendererSharedGui", "r_rendererSharedInWorldGui", "r_rendererSharedCinematicPost",
	                         "r_rendererSharedSpecialFrame", "r_rendererSharedWorldAmbient",
	                         "r_rendererSharedWorldInteraction", "r_rendererSharedWorldFogBlend",
	                         "r_rendererSharedSubview", "r_rendererSharedDeform"}) {
		ASSERT_EQ(cvarSystem->GetCVarInteger(gate), 0) << gate;
	}
	ASSERT_EQ(Run(Link({&c.setBuffer, &c.view3D, &c.view2D, &c.swap})), "");
	EXPECT_TRUE(PreparedDomains().empty());
	EXPECT_STREQ(R_ClassicCinematicPostDomain_Stats()->status, "reset");
	EXPECT_FALSE(R_ClassicCinematicPostDomain_Stats()->head.prepared);
	const classicSpecialFrameDomainStats_s *specialFrame = R_ClassicSpecialFrameDomain_Stats();
	EXPECT_STREQ(specialFrame->status, "empty");
	EXPECT_FALSE(specialFrame->prepared || specialFrame->valid || specialFrame->overflow);
	EXPECT_EQ(rg_classicSpecialFrameDomain.numViews, 0);
	EXPECT_STREQ(R_ClassicGuiDomain_Stats()->status, "empty");
	EXPECT_FALSE(R_ClassicGuiDomain_Stats()->head.prepared);
	const classicWorldAmbientDomainStats_s &ambient = *R_ClassicWorldAmbientDomain_Stats();
	EXPECT_STREQ(ambient.status, "empty");
	EXPECT_FALSE(ambient.head.prepared || ambient.head.valid || ambient.head.overflow);
	EXPECT_EQ(R_ClassicWorldAmbientDomain_NumViews(), 0);
	const classicFogBlendDomainStats_s *fogBlend = R_ClassicFogBlendDomain_Stats();
	EXPECT_STREQ(fogBlend->status, "empty");
	EXPECT_FALSE(fogBlend->head.prepared || fogBlend->head.valid || fogBlend->head.overflow);
	EXPECT_EQ(R_ClassicFogBlendDomain_NumViews(), 0);
	EXPECT_STREQ(R_ClassicSubviewDomain_Stats()->status, "empty");
	EXPECT_FALSE(R_ClassicSubviewDomain_Stats()->head.prepared);
	EXPECT_EQ(R_ClassicSubviewDomain_NumViews(), 0);
	for (classicDomainBackend_t backend : {CLASSIC_DOMAIN_GL, CLASSIC_DOMAIN_VULKAN}) {
		for (const viewDef_s *view : {&c.world, &c.gui}) {
			EXPECT_FALSE(R_ClassicSubviewDomain_ReadyForBackend(R_ClassicSubviewDomain_FindView(view), backend));
			EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(view, CSF_SCOPE_RENDER_DEMO, backend));
			EXPECT_FALSE(R_ClassicSpecialFrameDomain_ReadyForBackend(view, CSF_SCOPE_SPECIAL_EFFECTS, backend));
			EXPECT_FALSE(R_ClassicCinematicPostDomain_SubviewTransactionReady(view, backend));
		}
	}
}

TEST_F(BackEndCommandsTest, AnExceptionInTheSidePipelineEndsSceneScaling) {
	// One world view over the window, which the modern path prepares at half size.
	c.world.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
	c.world.clipRect = c.world.viewportRect;
	const kaScreenRect unscaled = c.world.viewportRect;
	cvarSystem->SetCVarBool("r_rendererModernVisible", true);
	cvarSystem->SetCVarInteger("r_screenFraction", 50);
	static const viewDef_s *scaledView = nullptr;
	static kaScreenRect prepared;
	static bool refuse = true;
	scaledView = &c.world;
	prepared = {};
	// The decal transaction sees every frame the executor prepares.
	rg_modernGLReadinessSources.frameObserver = [](const kaScenePacketFrame &) {
		prepared = scaledView->viewportRect;
		if (refuse) {
			common->Error("executor refused");
		}
	};
	cvarSystem->SetCVarBool("r_rendererSharedCinematicPost", true);
	EXPECT_EQ(Run(Link({&c.setBuffer, &c.view3D, &c.swap})), "executor refused");
	EXPECT_EQ(prepared.right, 319);
	EXPECT_EQ(prepared.top, 239);
	EXPECT_EQ(rbModernSceneScaleView, nullptr);
	EXPECT_EQ(std::memcmp(&c.world.viewportRect, &unscaled, sizeof(unscaled)), 0);
	EXPECT_EQ(seen.drawViews, 0);
	// Without the exception it ends as well, after the preparation and before the view is drawn.
	refuse = false;
	prepared = {};
	static kaScreenRect drawnAt;
	rb_drawViewFunction = [] {
		seen.drawViews++;
		drawnAt = scaledView->viewportRect;
	};
	EXPECT_EQ(Run(Link({&c.setBuffer, &c.view3D, &c.swap})), "");
	cvarSystem->SetCVarBool("r_rendererSharedCinematicPost", false);
	cvarSystem->SetCVarBool("r_rendererModernVisible", false);
	cvarSystem->SetCVarInteger("r_screenFraction", 100);
	refuse = true;
	EXPECT_EQ(prepared.right, 319);
	EXPECT_EQ(seen.drawViews, 1);
	EXPECT_EQ(std::memcmp(&drawnAt, &unscaled, sizeof(unscaled)), 0);
	EXPECT_EQ(rbModernSceneScaleView, nullptr);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
