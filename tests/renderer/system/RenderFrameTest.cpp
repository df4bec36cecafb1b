// The frame without a window: frame memory, the command list and its deferred list, begin and end,
// the back-end choice, the statistics lines and the locked view, with the server's constant GL.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/geometry/RenderGeoHooks.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/host/RendererModuleHost.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/packets/ScenePacket.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/RenderView.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The tests share the process-wide tr, backEnd and glConfig, so SetUp puts them in a known state
// by hand. glConfig is told that a device exists though no window is opened, which lets BeginFrame
// and EndFrame run their device paths.
class RenderFrameTest : public LibTest {
protected:
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		// Frame memory must exist before a test body runs: Kinds and the tests read through
		// frameData without checking it for null.
		R_InitFrameData();
		// Zeroing comes first and the two flags after it, so a test sees no viewport or window
		// size left by an earlier one.
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		glConfig.arb2PathEnabled = true;
		// This world is set as the primary one but is not appended to tr.worlds. Work done per
		// listed world therefore passes it by, while work on the primary world, such as freeing
		// interactions, reaches it.
		tr.primaryWorld = &world;
		tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
		// The counters are the process's, counted by whatever drew before.
		std::fill(std::begin(tr.frameCounters), std::end(tr.frameCounters), 0);
		// Starting from an empty state lets the tests compare commandCounts and frameCount with
		// plain numbers instead of differences.
		backEnd = rbBackEndState_t{};
	}
	void TearDown() override {
		// tr outlives the fixture and its world member, so the pointer has to go before the world
		// does.
		tr.primaryWorld = nullptr;
		R_ShutdownFrameData();
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
	}

	// The kinds of the frame's list, from its head.
	static std::vector<int> Kinds() {
		std::vector<int> kinds;
		// A freshly started list already holds one BECMD_NOP as its head, so an idle frame gives
		// {BECMD_NOP} and not an empty vector.
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			kinds.push_back(cmd->commandId);
		}
		return kinds;
	}
	// Returns the message of the fatal error that body raised, or an empty string when it came
	// back normally. The parameter is a plain function pointer, so the lambdas passed in can
	// capture nothing. An ordinary kaException is not caught here and fails the test.
	static std::string Fatal(void (*body)()) {
		try {
			body();
		} catch (const kaFatalErrorForTest &fatal) {
			return fatal.message;
		}
		return "";
	}
	// Searches all the output collected so far; a test that cares about one call clears the output
	// before it.
	bool Printed(const std::string &text) { return Common().Output().find(text) != std::string::npos; }

	ScopedConsoleSystems console;
	kaRenderWorldLocal world;
	kaRenderSystem *savedRenderSystem = nullptr;
};

TEST_F(RenderFrameTest, FrameAllocRoundsUpAndStartsAMegabyteBlockWhenOneIsFull) {
	struct {
		int bytes;
		// The distance from this allocation to the next. It equals bytes + 16 rounded down to a
		// multiple of 16: 15 gives 31 and so 16, 16 gives 32, 100 gives 116 and so 112. An exact
		// multiple still takes 16 more, and a request for zero bytes gets an address of its own.
		int step;
	} cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {100, 112}};
	for (const auto &c : cases) {
		uint8_t *a = static_cast<uint8_t *>(R_FrameAlloc(c.bytes));
		uint8_t *b = static_cast<uint8_t *>(R_FrameAlloc(16));
		EXPECT_EQ(b - a, c.step) << c.bytes;
		EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
	}
	// Filling the first block moves to a new one of at least a mebibyte; a larger request gets its size.
	const frameMemoryBlock_t *first = frameData->currentBlock;
	// Since an exact multiple takes 16 bytes more than asked, the request is the free space less
	// 16. It must still fit in the first block, and the 64 bytes asked for next must not.
	R_FrameAlloc(first->size - first->used - 16);
	EXPECT_EQ(frameData->currentBlock, first);
	R_FrameAlloc(64);
	ASSERT_NE(frameData->currentBlock, first);
	EXPECT_EQ(frameData->currentBlock->size, FRAME_MEMORY_BLOCK_SIZE);
	// A request larger than the standard block gets a block made for it, with room for the 16
	// extra bytes as well.
	R_FrameAlloc(3 * FRAME_MEMORY_BLOCK_SIZE);
	EXPECT_GE(frameData->currentBlock->size, 3 * FRAME_MEMORY_BLOCK_SIZE + 16);
	// The count covers the earlier blocks of the frame too, not just the current one: the filled
	// first block, the small allocation after it and the three-block request together pass four
	// blocks.
	EXPECT_GT(R_CountFrameData(), 4 * FRAME_MEMORY_BLOCK_SIZE);

	EXPECT_EQ(Fatal([] { R_FrameAlloc(-1); }), "R_FrameAlloc: invalid size -1");
	// 2147483632 is the largest int less 15, so adding the 16 bytes of rounding would overflow. It
	// is refused in the same way as a negative size.
	EXPECT_EQ(Fatal([] { R_FrameAlloc(2147483632); }), "R_FrameAlloc: invalid size 2147483632");
}

// Two slots of frame memory take turns. Coming back to a slot reuses its memory, so a pointer into
// frame memory is good until the second toggle after it was handed out.
TEST_F(RenderFrameTest, TheToggleAlternatesSlotsAndRestartsTheListUnlessSurfacesAreLocked) {
	EXPECT_EQ(frameData->frameIndex, 0);
	R_FrameAlloc(1000);
	R_ToggleSmpFrame();
	EXPECT_EQ(frameData->frameIndex, 1);
	EXPECT_EQ(Kinds(), std::vector<int>{BECMD_NOP});
	R_ToggleSmpFrame();
	EXPECT_EQ(frameData->frameIndex, 0);
	// The 1000 bytes taken on the slot's first turn stay in its high-water mark, while the running
	// count starts over with little more than the new list's head.
	EXPECT_GE(frameData->memoryHighWater, 1000);
	EXPECT_LT(R_CountFrameData(), 100);
	cvarSystem->SetCVarBool("r_lockSurfaces", true);
	// With surfaces locked the toggle stays on the same slot; moving on would soon recycle the
	// memory that the locked view is drawn from.
	R_ToggleSmpFrame();
	EXPECT_EQ(frameData->frameIndex, 0);
	cvarSystem->SetCVarBool("r_lockSurfaces", false);
}

TEST_F(RenderFrameTest, ANopOnlyListRunsNoBackEndAndKeepsItsPacketFrame) {
	R_ScenePackets_BeginFrame();
	R_ScenePackets_AddCommandOnly();
	ASSERT_TRUE(R_ScenePackets_FrontEndFrameAvailable());
	// A marker value: the back end copies the frame count out of a set-buffer command, so 77
	// surviving shows that it did not run.
	backEnd.frameCount = 77;
	R_IssueRenderCommands();
	EXPECT_EQ(backEnd.frameCount, 77);
	EXPECT_TRUE(R_ScenePackets_FrontEndFrameAvailable());

	// The command is carved from frame memory and linked at the list's tail, but its id and fields
	// are left for the caller to fill in before the list is issued.
	setBufferCommand_t *set = static_cast<setBufferCommand_t *>(R_GetCommandBuffer(sizeof(setBufferCommand_t)));
	set->commandId = BECMD_SET_BUFFER;
	set->buffer = 0x405;
	set->frameCount = 5;
	R_IssueRenderCommands();
	EXPECT_EQ(backEnd.frameCount, 5);
	EXPECT_EQ(backEnd.commandCounts[BECOUNT_SET_BUFFER], 1);
	// Once the back end has really run, the packet frame counts as used up and the list is back to
	// its single NOP.
	EXPECT_FALSE(R_ScenePackets_FrontEndFrameAvailable());
	EXPECT_EQ(Kinds(), std::vector<int>{BECMD_NOP});
}

TEST_F(RenderFrameTest, DeferredViewsGoBeforeTheNextNormalViewAndPendingOnesBeforeTheBackEnd) {
	viewDef_s deferred, normal, late;
	// This flag makes R_AddDrawViewCmd park the view on the deferred list, headed by
	// r_deferredCommandHead, instead of adding it to the frame's own list.
	deferred.viewFlags = 0x20;
	late.viewFlags = 0x20;
	R_AddDrawViewCmd(&deferred);
	EXPECT_EQ(Kinds(), std::vector<int>{BECMD_NOP});
	// Adding a view without the flag first moves the parked ones into the frame's list, so the
	// deferred view is drawn ahead of the normal one although nothing had been appended for it
	// until now.
	R_AddDrawViewCmd(&normal);
	ASSERT_EQ(Kinds(), (std::vector<int>{BECMD_NOP, BECMD_DRAW_VIEW, BECMD_DRAW_VIEW}));
	EXPECT_EQ(static_cast<const drawViewCommand_t *>(frameData->commandHead->next)->viewDef, &deferred);
	EXPECT_EQ(static_cast<const drawViewCommand_t *>(frameData->commandTail)->viewDef, &normal);
	// A view is counted when it is handed in, whether or not it was deferred, and moving it later
	// does not count it again.
	EXPECT_EQ(tr.frameCounters[FC_DRAW_VIEWS], 2);

	// No normal view follows this one, so it would stay parked; R_IssueRenderCommands has to move
	// it over before the back end starts, which brings the total drawn to three.
	R_AddDrawViewCmd(&late);
	EXPECT_NE(r_deferredCommandHead, nullptr);
	R_IssueRenderCommands();
	EXPECT_EQ(backEnd.commandCounts[BECOUNT_VIEWS_2D], 3);
	EXPECT_EQ(r_deferredCommandHead, nullptr);
}

TEST_F(RenderFrameTest, AnUnknownCommandIsTheBackEndsError) {
	emptyCommand_t *bad = static_cast<emptyCommand_t *>(R_GetCommandBuffer(sizeof(emptyCommand_t)));
	// The back end knows no command with this number. It raises an ordinary kaException, not the
	// fatal kind, so the error can be caught and the program can go on.
	bad->commandId = 15;
	std::string message;
	try {
		R_IssueRenderCommands();
	} catch (const kaException &error) {
		message = error.GetError();
	}
	EXPECT_EQ(message, "RB_ExecuteBackEndCommands: bad commandId");
}

TEST_F(RenderFrameTest, EndFrameWritesTheTimesOnlyWithADeviceAndPointers) {
	tr.BeginFrame(320, 240);
	// Both pointers may be null when the caller has no use for the times.
	tr.EndFrame(nullptr, nullptr);
	// A time cannot be negative, so -7 still being there means that the call did not write it.
	int frontEnd = -7, backEndMsec = -7;
	tr.BeginFrame(320, 240);
	tr.EndFrame(&frontEnd, &backEndMsec);
	EXPECT_GE(frontEnd, 0);
	EXPECT_GE(backEndMsec, 0);
	glConfig.isInitialized = false;
	frontEnd = backEndMsec = -7;
	// Without a device both calls must leave everything alone, and that includes the frame
	// counter: counting a frame that was not drawn would show here.
	const int frame = tr.frameCount;
	tr.BeginFrame(320, 240);
	tr.EndFrame(&frontEnd, &backEndMsec);
	EXPECT_EQ(frontEnd, -7);
	EXPECT_EQ(backEndMsec, -7);
	EXPECT_EQ(tr.frameCount, frame);
}

TEST_F(RenderFrameTest, AFrameClearsSwapsAndRotatesTheFrameData) {
	const int slot = frameData->frameIndex;
	tr.BeginFrame(320, 240);
	ASSERT_EQ(Kinds(), (std::vector<int>{BECMD_NOP, BECMD_SET_BUFFER}));
	// The command carries the frame number along, because the back end works from the list and
	// takes its own frameCount from there.
	EXPECT_EQ(static_cast<const setBufferCommand_t *>(frameData->commandTail)->frameCount, tr.frameCount);
	EXPECT_EQ(static_cast<const setBufferCommand_t *>(frameData->commandTail)->buffer, 0x405);
	// EndFrame appends the swap, issues the list and toggles the frame data, in that order; the
	// counts below come from the back end having run both commands.
	tr.EndFrame(nullptr, nullptr);
	EXPECT_EQ(backEnd.commandCounts[BECOUNT_SET_BUFFER], 1);
	EXPECT_EQ(backEnd.commandCounts[BECOUNT_SWAP], 1);
	// With slots numbered 0 and 1, the exclusive or with 1 names the other slot.
	EXPECT_EQ(frameData->frameIndex, slot ^ 1);
	EXPECT_EQ(world.numFreeDeferredLightDefs, 0); // not among the render system's worlds
	EXPECT_EQ(glConfig.windowWidth, 320);
	EXPECT_EQ(tr.postProcessSourceSize.z, 320.0f);
	// SetUp left the UI viewport empty, and BeginFrame turns an empty one into the whole frame.
	EXPECT_EQ(glConfig.uiViewport[2], 320);
	EXPECT_EQ(glConfig.uiViewport[3], 240);
}

// The rectangle is cut to the frame edge by edge: {-10, -20, 100, 100} ends at 90 and 80, so it
// becomes {0, 0, 90, 80}. A rectangle with no area left, whether empty from the start or wholly
// outside on the left or right, becomes the full 320 by 240.
TEST_F(RenderFrameTest, TheUIViewportIsClippedToTheFrame) {
	struct {
		int in[4];
		int out[4];
	} cases[] = {
	    {{0, 0, 0, 10}, {0, 0, 320, 240}},       {{-10, -20, 100, 100}, {0, 0, 90, 80}},
	    {{400, 0, 10, 10}, {0, 0, 320, 240}},    {{300, 200, 100, 100}, {300, 200, 20, 40}},
	    {{-200, 0, 100, 50}, {0, 0, 320, 240}},  {{10, 20, 30, 40}, {10, 20, 30, 40}},
	};
	for (const auto &c : cases) {
		// BeginFrame writes the clipped rectangle back into glConfig, so the input has to be set
		// again for each case.
		std::memcpy(glConfig.uiViewport, c.in, sizeof(c.in));
		tr.BeginFrame(320, 240);
		EXPECT_EQ(std::vector<int>(glConfig.uiViewport, glConfig.uiViewport + 4), std::vector<int>(c.out, c.out + 4))
		    << c.in[0] << "," << c.in[1] << " " << c.in[2] << "x" << c.in[3];
		// No EndFrame follows in this loop, so the set-buffer command just added is dropped
		// without being run.
		R_ClearCommandChain();
	}
}

TEST_F(RenderFrameTest, TilingRendersAtTheTileSizeAndRemembersTheRequest) {
	tr.tiledViewport[0] = 64;
	tr.tiledViewport[1] = 32;
	tr.BeginFrame(640, 480);
	// While tiling is on, the window size in glConfig is the tile's, and the first render crop
	// follows it; the size the caller asked for is kept apart in requestedWindowSize.
	EXPECT_EQ(glConfig.windowWidth, 64);
	EXPECT_EQ(glConfig.windowHeight, 32);
	EXPECT_EQ(tr.requestedWindowSize[0], 640);
	EXPECT_EQ(tr.requestedWindowSize[1], 480);
	EXPECT_EQ(tr.renderCrops[0].width, 64);
	tr.tiledViewport[0] = tr.tiledViewport[1] = 0;
	tr.BeginFrame(640, 480);
	// Zero here means that no tiling is going on, so the old request must not linger after the
	// tile size is cleared.
	EXPECT_EQ(tr.requestedWindowSize[0], 0);
	EXPECT_EQ(glConfig.windowWidth, 640);
}

TEST_F(RenderFrameTest, AShadowCvarChangeFreesInteractionsOnceAndClearsAllTen) {
	// This first frame uses up modified flags left from registering the cvars, so the count taken
	// next is a settled one.
	tr.BeginFrame(320, 240);
	const int before = world.numFreeInteractions;
	cvarSystem->SetCVarString("r_shadows", "0");
	cvarSystem->SetCVarString("r_lod_shadows", "1");
	// Two cvars changed, but the interactions are freed once for the frame and not once per cvar.
	tr.BeginFrame(320, 240);
	EXPECT_EQ(world.numFreeInteractions, before + 1);
	// The flags of the whole group are cleared, including those of cvars that did not change. One
	// left set would free the interactions again on the next frame.
	for (kaCVar *cvar : {&r_shadows, &r_useShadowMap, &r_useOptimizedShadows, &r_stencilTranslucentShadows,
	                     &r_lod_shadows, &r_lod_shadows_percent, &r_shadowMapTranslucentMoments,
	                     &r_shadowMapPointLights, &r_shadowMapConservativeCasters, &r_shadowMapSkipStencilShadows}) {
		EXPECT_FALSE(cvar->IsModified()) << cvar->GetName();
	}
	tr.BeginFrame(320, 240);
	EXPECT_EQ(world.numFreeInteractions, before + 1);
	cvarSystem->SetCVarString("r_shadows", "1");
	cvarSystem->SetCVarString("r_lod_shadows", "0");
}

TEST_F(RenderFrameTest, TheBackEndChoiceWarnsAndPublishesItsReason) {
	struct {
		const char *requested;
		// 2 is reported for the names nv20 and Cg, 1 for modern and glesrk, and 0 when the request
		// could be met without falling back.
		int fallback;
		const char *warning;
	} cases[] = {
	    {"nv20", 2,
	     "r_renderer \"nv20\" requested, but velMor only ships the ARB2 backend; using ARB2 instead"},
	    {"Cg", 2, "r_renderer \"Cg\" requested, but velMor only ships the ARB2 backend; using ARB2 instead"},
	    {"modern", 1, "r_renderer \"modern\" is unavailable on this renderer; using ARB2 instead"},
	    {"glesrk", 1, "r_renderer \"glesrk\" is unavailable on this renderer; using ARB2 instead"},
	    {"best", 0, nullptr},
	    {"arb2", 0, nullptr},
	};
	for (const auto &c : cases) {
		Common().Clear();
		cvarSystem->SetCVarString("r_renderer", c.requested);
		tr.SetBackEndRenderer();
		EXPECT_TRUE(Printed("using ARB2 renderSystem\n")) << c.requested;
		EXPECT_EQ(tr.backEndRenderer, BACKEND_ARB2);
		EXPECT_STREQ(r_actualRenderer.GetString(), "ARB2");
		EXPECT_FALSE(r_renderer.IsModified());
		// The choice is read back through the module host, as another module would see it, and not
		// from tr; the requested name has to survive the fallback.
		renderRendererSelection_s selection;
		uint64_t serial = 0, epoch = 0;
		ASSERT_TRUE(R_RendererModule_QueryRendererSelection(selection, serial, epoch));
		EXPECT_STREQ(selection.requested, c.requested);
		EXPECT_EQ(selection.selected, BACKEND_ARB2);
		EXPECT_EQ(selection.automatic, BACKEND_ARB2);
		EXPECT_EQ(selection.fallback, c.fallback) << c.requested;
		if (c.warning != nullptr) {
			EXPECT_NE(Common().WarningLines().find(c.warning), std::string::npos) << Common().WarningLines();
		} else {
			EXPECT_EQ(Common().WarningLines(), "") << c.requested;
		}
	}
	// Without a context the choice waits, keeping the flag.
	glConfig.isInitialized = false;
	// The last case left the cvar at arb2, so this is a real change that sets the modified flag.
	// The call below must not clear it, or the request would be lost before a context exists.
	cvarSystem->SetCVarString("r_renderer", "best");
	tr.SetBackEndRenderer();
	EXPECT_TRUE(r_renderer.IsModified());
	glConfig.isInitialized = true;
	// Without any back end the program ends.
	glConfig.arb2PathEnabled = false;
	EXPECT_EQ(Fatal([] { tr.SetBackEndRenderer(); }),
	          "SetBackEndRenderer: no supported renderSystem back end is available");
	// The fatal error is raised with the back end already marked as none, so no earlier choice is
	// left standing.
	EXPECT_EQ(tr.backEndRenderer, BACKEND_NONE);
	cvarSystem->SetCVarString("r_renderer", "best");
}

TEST_F(RenderFrameTest, StatisticsPrintInTheirFormats) {
	struct {
		const char *cvar;
		// Text that the output must contain. For r_showMemory just the start is given, because the
		// numbers after it depend on how much memory the frame used.
		const char *line;
	} cases[] = {
	    {"r_showAlloc", "alloc:0 free:0\n"},
	    {"r_showDefs", "viewEntities:0  shadowEntities:0  viewLights:0\n"},
	    {"r_showCull", "0 sin 0 sclip  0 sout 0 bin 0 bout\n"},
	    {"r_showInteractions", "createInteractions:0 createLightTris:0 createShadowVolumes:0\n"},
	    {"r_showUpdates", "entityUpdates:0  entityRefs:0  lightUpdates:0  lightRefs:0  snapshotsReused:0  updatesElided:0\n"},
	    {"r_showDynamic", "callback:0 md5:0 dfrmVerts:0 dfrmTris:0 tangTris:0 guis:0 guisShared:0 decals:0 eyeSubviews:0 "
	                      "remoteSubviews:0\n"},
	    {"r_showLightScale", "lightScale: 0.000000\n"},
	    {"r_showMemory", "frameData: "},
	};
	// Image-tool allocations an earlier test made wait to be counted into the next frame.
	int allocs = 0, frees = 0;
	int64_t bytes = 0;
	// Taking the counts also clears them. Without this the r_showAlloc case could find another
	// test's allocations instead of zeros.
	R_TakeImageToolsCounts(&allocs, &frees, &bytes);
	for (const auto &c : cases) {
		Common().Clear();
		cvarSystem->SetCVarString(c.cvar, "1");
		tr.BeginFrame(320, 240);
		tr.EndFrame(nullptr, nullptr);
		// Switched off again so that the next case runs with its own statistic alone.
		cvarSystem->SetCVarString(c.cvar, "0");
		EXPECT_TRUE(Printed(c.line)) << c.cvar << ": " << Common().Output();
	}
}

TEST_F(RenderFrameTest, TheLockedViewIsForgottenWhenItsFrameMemoryIsRecycled) {
	viewEntity_s space;
	// The view has to live in frame memory, since the test is about the remembered pointer being
	// dropped when that memory is reused.
	viewDef_s *view = static_cast<viewDef_s *>(R_FrameAlloc(sizeof(viewDef_s)));
	// R_FrameAlloc hands out raw bytes, so the view is constructed in place.
	new (view) viewDef_s();
	view->entities = &space;
	R_AddDrawViewCmd(view);
	viewDef_s next;
	next.request.axis = mat3_identity;
	next.request.origin[0] = 10.0f;
	// While the view's frame data lives, locking redraws it with the new view's matrices.
	R_LockSurfaceScene(&next);
	EXPECT_EQ(static_cast<const drawViewCommand_t *>(frameData->commandTail)->viewDef, view);
	EXPECT_EQ(view->worldEntity.modelViewMat[13], next.worldEntity.modelViewMat[13]);
	// With identity axes the eye-space z of a point is -(x - 10), so element 14, the z
	// translation, is 10. The view's entities need new matrices as well as the world, or they
	// would stay where the old eye saw them.
	EXPECT_FLOAT_EQ(space.modelViewMat[14], 10.0f);
	// Two menu frames later its memory is reused: locking then adds nothing.
	R_ToggleSmpFrame();
	R_ToggleSmpFrame();
	R_LockSurfaceScene(&next);
	// The first toggle left for the other slot and the second came back to this one, so the view's
	// bytes now belong to a new frame. A draw command here would point at them.
	EXPECT_EQ(Kinds(), std::vector<int>{BECMD_NOP});
}

TEST_F(RenderFrameTest, TheViewMatrixMovesTheEyeToTheOriginLookingDownMinusZ) {
	// The eye stands at x = 5 and looks along +x, so a point at x = 15 is 10 units ahead and comes
	// out at (0, 0, -10).
	viewDef_s view;
	view.request.axis = mat3_identity;
	view.request.origin[0] = 5.0f;
	R_SetViewMatrix(&view);
	// A point 10 units ahead of the eye along +x is at z = -10 in GL's eye space.
	const float point[4] = {15.0f, 0.0f, 0.0f, 1.0f};
	float eye[4] = {};
	for (int row = 0; row < 4; row++) {
		for (int k = 0; k < 4; k++) {
			// The matrix is stored by columns: element k * 4 + row is the one in that row of
			// column k.
			eye[row] += view.worldEntity.modelViewMat[k * 4 + row] * point[k];
		}
	}
	EXPECT_FLOAT_EQ(eye[0], 0.0f);
	EXPECT_FLOAT_EQ(eye[1], 0.0f);
	EXPECT_FLOAT_EQ(eye[2], -10.0f);
	// Sixteen different entries make a transposed or misplaced element show. Multiplying by ones
	// and zeros is exact for these values, so the results can be compared byte for byte.
	const float a[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	float out[16];
	myGlMultMatrix(a, identity, out);
	EXPECT_EQ(std::memcmp(a, out, sizeof(out)), 0);
	myGlMultMatrix(identity, a, out);
	EXPECT_EQ(std::memcmp(a, out, sizeof(out)), 0);
}

TEST_F(RenderFrameTest, TheSwapIsTimedOnlyWhenTheDisplayPresented) {
	// The server's window layer presents nothing, so the swap clock stays clear.
	tr.frameInputClocks[0] = 5.0;
	tr.swapClock = 0.0;
	R_SwapBuffersWithInputTiming();
	EXPECT_EQ(tr.swapClock, 0.0);
	tr.frameInputClocks[0] = 0.0;
}

// While a demo records, what a frame draws after its record was written (the console, the
// frame-rate counter) waits in the capture model for the next frame's record; a frame that wrote
// no record leaves nothing, so frames without records (a loading screen, a menu) never pile up.
TEST_F(RenderFrameTest, WhileADemoRecordsOnlyARecordedFramesTailWaitsForTheNextRecord) {
	class MemoryDemo : public kaDemoFile {
	public:
		// Reports the full length as written and stores nothing; the test looks at the capture
		// model and not at the demo's contents.
		int Write(const void *, int length) override { return length; }
		bool IsOpen() const override { return true; }
	} demo;
	kaGuiModel current, capture, previous;
	current.Clear();
	capture.Clear();
	previous.Clear();
	// The three models and the demo are local to this test while tr and sessLocal are not, so the
	// old pointers are put back at the end.
	kaGuiModel *const saved[3] = {tr.guiModel, tr.demoCaptureGuiModel, tr.demoPreviousGuiModel};
	kaDemoFile *const savedRecording = sessLocal.recordingDemo;
	tr.guiModel = &current;
	tr.demoCaptureGuiModel = &capture;
	tr.demoPreviousGuiModel = &previous;
	tr.demoPreviousValid = false;
	kaMaterial material;
	const auto draw = [&] {
		// Draws one triangle straight into the capture model, as something drawn after the record
		// would.
		capture.DrawStretchTri(kaVec2(0, 0), kaVec2(8, 0), kaVec2(0, 8), kaVec2(0, 0), kaVec2(1, 0), kaVec2(0, 1),
		                       &material);
	};
	const auto frame = [] {
		tr.BeginFrame(320, 240);
		tr.EndFrame(nullptr, nullptr);
	};

	sessLocal.recordingDemo = &demo;
	draw();
	frame(); // no record: dropped
	EXPECT_TRUE(capture.IsEmpty());
	tr.WriteDemoPics();
	draw();
	frame(); // the tail of a recorded frame: kept
	EXPECT_FALSE(capture.IsEmpty());
	// Nothing new was drawn and no record was written, so the tail kept by the previous frame has
	// had its one chance and goes.
	frame(); // kept only into the frame after the record
	EXPECT_TRUE(capture.IsEmpty());
	tr.WriteDemoPics();
	draw();
	// The recording stops after the record and the draw but before the frame ends. No later record
	// can take the tail, so it is dropped although its frame was a recorded one.
	sessLocal.recordingDemo = nullptr;
	frame(); // the recording ended
	EXPECT_TRUE(capture.IsEmpty());

	tr.guiModel = saved[0];
	tr.demoCaptureGuiModel = saved[1];
	tr.demoPreviousGuiModel = saved[2];
	tr.demoPreviousValid = false;
	sessLocal.recordingDemo = savedRecording;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
