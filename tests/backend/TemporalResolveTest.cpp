// The temporal resolve's records over the recording GL layer: the depth stamps and their
// replacement cursor, the slot exchange and the resets, the destination helpers as GL sees them,
// the outcomes and failure reasons of command 7 as one table, the history's seeding, reading and
// reprime across frames, the view drawer's ping-pong targets and the post-process shutdown.
#include <GL/glew.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/BackEndFixture.h"
#include "renderer/draw/DrawViewStandIns.h"
#include "renderer/draw/present/SceneScaling.h"
#include "renderer/draw/present/TemporalPresentation.h"
#include "renderer/draw/present/TemporalResolve.h"
#include "renderer/draw/present/WindowView.h"
#include "renderer/materials/RenderTexture.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/FakeFileSystem.h"
#include "support/TemporalResolveCommand.h"

namespace VELMOR_FILE_SCOPE {

namespace temporalresolve {

// The history generation shared by the fixture's records: SetUp gives it to the presentation,
// SetUpView to the view, Command and Stamp to the command and the scene's depth stamp. A test
// produces a stale record by moving one of them away from it, as with GENERATION + 1.
const uint32_t GENERATION = 6;

// Holds one view and three render targets that a resolve accepts as they stand, so a test changes
// one thing and sees what that change alone does. The resolve keeps its state in globals, so SetUp
// and TearDown both shut the post-process down, and the globals the tests replace are saved and
// put back.
class TemporalResolveTest : public BackEndImagesTest {
protected:
	void SetUp() override {
		BackEndImagesTest::SetUp();
		// No program files: the velocity pass cannot run, and the resolve reprojects with the camera.
		savedFileSystem = fileSystem;
		fileSystem = &programs;
		// Drops what an earlier test left in the globals: program, history targets, depth stamps
		// and scene target. The stamp test relies on it, since it expects its first target in
		// entry 0 and the replacement cursor at 0.
		RB_ShutdownScenePostProcess();
		savedFrameState = R_TemporalPresentation_CurrentFrameState();
		// CurrentFrameState returns a reference to the live state, so this assignment empties it
		// for the test; the copy taken above goes back the same way in TearDown.
		R_TemporalPresentation_CurrentFrameState() = {};
		savedFragment = rbTemporalResolveFragmentSource;
		savedContextGeneration = tr.glContextGeneration;
		glConfig.hasGlsl = true;
		glConfig.maxTextureSize = 16384;
		backEnd.frameCount = 20;
		R_TemporalPresentation_SetHistoryGeneration(GENERATION);
		rg_temporalResolveStats = {};
		SetUpView();
		// The scene is half the output's size and the one target of the three with a depth image,
		// without which it could not be stamped. It must be made first: the ping-pong test takes
		// it out of the list as made.begin().
		scene = Target("_testScene", 320, 240, true);
		history = Target("_testHistory", 640, 480);
		output = Target("_testOutput", 640, 480);
	}
	void TearDown() override {
		RB_ShutdownScenePostProcess();
		for (kaRenderTexture *t : made) {
			tr.DestroyRenderTexture(t);
		}
		rbTemporalResolveFragmentSource = savedFragment;
		tr.glContextGeneration = savedContextGeneration;
		// Zeroed here as well as in the test that sets them, because a failed ASSERT leaves that
		// test before its own reset.
		tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
		R_TemporalPresentation_CurrentFrameState() = savedFrameState;
		rg_temporalResolveStats = {};
		// The file system in use is a member of this fixture, so the global pointer has to leave
		// it before the fixture is destroyed.
		fileSystem = savedFileSystem;
		BackEndImagesTest::TearDown();
	}

	// Fills in what lets history be read: the current generation, the usable flag and a previous
	// view. It runs again for each row of the failure table, after the view has been emptied, so
	// one row's change does not reach the next.
	void SetUpView() {
		view.temporalGeneration = GENERATION;
		view.temporalIdentity = 77;
		view.temporalHistoryUsable = true;
		view.hasPreviousView = true;
		view.projectionMat[0] = 1.0f;
		view.projectionMat[5] = 1.3f;
		view.projectionMat[10] = -0.999f;
		view.projectionMat[14] = -6.0f;
		// Rectangles hold inclusive corners: 0 to 639 is 640 pixels wide and 0 to 479 is 480 high,
		// the size of the output.
		view.viewportRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.clipRect = {0, 0, 639, 479, 0.0f, 1.0f};
		view.entities = &entity;
	}
	// Makes a half-float colour target, with a depth-stencil image named after it when depth is
	// asked for, and enters it in the made list, from which TearDown destroys it. A test that
	// hands a target to another owner must take it out of that list.
	kaRenderTexture *Target(const std::string &name, int width, int height, bool depth = false, int samples = 0) {
		kaImage *color = RB_TargetScratchImage(name.c_str(), FMT_RGBA16F, width, height, samples, TF_LINEAR, TD_DEFAULT);
		kaImage *depthImage = depth ? RB_TargetScratchImage((name + "Depth").c_str(), FMT_DEPTH_STENCIL, width, height,
		                                                    samples, TF_NEAREST, TD_DEPTH)
		                            : nullptr;
		kaRenderTexture *target = tr.CreateRenderTexture(color, depthImage, nullptr, nullptr);
		EXPECT_NE(target, nullptr);
		EXPECT_TRUE(target->EnsureDeviceHandle());
		made.push_back(target);
		return target;
	}
public:
	// The frame state of a TAA frame upscaling 320 x 240 to 640 x 480.
	temporalFrameState_s &TaaFrame() {
		// The reference stays live, so a test can go on changing the frame through it. The frame
		// number is not set here: the caller has to set it to the back end's count, because a
		// state of another frame is presented spatially and resets the history.
		temporalFrameState_s &frame = R_TemporalPresentation_CurrentFrameState();
		frame.taaRequested = true;
		frame.outputWidth = 640;
		frame.outputHeight = 480;
		frame.sceneWidth = 320;
		frame.sceneHeight = 240;
		frame.feedback = 0.9f;
		return frame;
	}
	// A resolve program the recording layer links, with every uniform but the one left out.
	void Program(const char *missing = nullptr) {
		// The linked program is freed first, so that the next resolve links again and looks its
		// uniforms up in the locations set below.
		RB_FreeTemporalResolveProgram();
		rbTemporalResolveFragmentSource = "void main() {}\n";
		for (int i = 0; i < TEMPORAL_RESOLVE_UNIFORMS; i++) {
			const char *name = rbTemporalResolveUniformNames[i];
			if (missing != nullptr && std::string(name) == missing) {
				// The location has to be erased, not just left unset, because an earlier call in
				// the same test has already registered it.
				recGL::State().uniformLocations.erase(name);
			} else {
				// Locations follow the order of the name table, starting at 1: the name at index
				// 22 gets location 23, which is where the ping-pong test looks for ScreenEffects0.
				// Reordering the table moves that number.
				recGL::State().uniformLocations[name] = i + 1;
			}
		}
	}
protected:
	resolveTemporalPresentationCommand_t Command() const {
		// The const_cast is needed because this method is const while the command takes a mutable
		// view; the member itself is not const. The command points at the view, so changes made to
		// the view later still count.
		return TemporalResolveTestCommand(const_cast<viewDef_s *>(&view), scene, history, output, GENERATION, 0.9f);
	}
	// Marks the scene's depth as resolved for the present back-end frame and generation. The stamp
	// goes stale as soon as either moves on, so a test that advances them has to stamp again
	// before it resolves.
	void Stamp() { RB_StampTemporalDepthResolved(scene, backEnd.frameCount, GENERATION); }
	// The outcome counted by the last resolve, and its reason ("" without one).
	static std::string Counted() {
		// Builds the text the tables compare with: the outcome's index, then a space and the
		// reason's name. A resolve that fell back for want of texture units gives "4 resolve pass
		// failed", one that read its history gives "0", and a present that reached no resolve
		// gives "".
		std::string counted;
		for (int i = 0; i < TRO_COUNT; i++) {
			if (rg_temporalResolveStats.outcomes[i] != 0) {
				counted = std::to_string(i);
			}
		}
		for (const temporalReasonCount_s &row : rg_temporalResolveStats.fallbackReasons) {
			if (row.count != 0) {
				counted += std::string(" ") + row.name;
			}
		}
		// Emptied on reading, so the next call tells of the next resolve alone. Whatever else a
		// test wants from the statistics it must read before calling Counted.
		rg_temporalResolveStats = {};
		return counted;
	}

public:
	// Public because the rows of the failure table reach these members through a
	// TemporalResolveTest reference, and C++ does not let a derived test class use protected
	// members through its base type.
	viewDef_s view;
	viewEntity_s entity;
	kaRenderTexture *scene = nullptr, *history = nullptr, *output = nullptr;
	std::vector<kaRenderTexture *> made;
	temporalFrameState_s savedFrameState{};
	const char *savedFragment = nullptr;
	int32_t savedContextGeneration = 0;
	FakeFileSystem programs;
	kaFileSystem *savedFileSystem = nullptr;
};

// Fills the stamp table, stamps one target twice and then overflows the table by two. Targets 0 to
// 15 take entries 0 to 15; target 16 replaces entry 0 and moves the cursor to 1, target 17
// replaces entry 1 and moves it to 2.
TEST_F(TemporalResolveTest, DepthStampsAreReusedFilledInOrderAndReplacedAtTheCursor) {
	std::vector<kaRenderTexture *> targets;
	for (int i = 0; i < TEMPORAL_DEPTH_STAMPS + 2; i++) {
		targets.push_back(Target("_stamp" + std::to_string(i), 8, 8, true));
	}
	for (int i = 0; i < TEMPORAL_DEPTH_STAMPS; i++) {
		RB_StampTemporalDepthResolved(targets[i], backEnd.frameCount, GENERATION);
	}
	RB_StampTemporalDepthResolved(targets[3], backEnd.frameCount, GENERATION); // its own entry again
	// Had the second stamp of target 3 taken the entry at the cursor, the cursor would stand at 1
	// and entry 0 would hold target 3.
	EXPECT_EQ(rbTemporalDepthStampReplacement, 0);
	for (int i = 0; i < TEMPORAL_DEPTH_STAMPS; i++) {
		EXPECT_EQ(rbTemporalDepthStamps[i].target, targets[i]);
	}
	// The 17th and 18th distinct targets evict the entries at the cursor, which moves on.
	RB_StampTemporalDepthResolved(targets[16], backEnd.frameCount, GENERATION);
	RB_StampTemporalDepthResolved(targets[17], backEnd.frameCount, GENERATION);
	EXPECT_EQ(rbTemporalDepthStamps[0].target, targets[16]);
	EXPECT_EQ(rbTemporalDepthStamps[1].target, targets[17]);
	EXPECT_EQ(rbTemporalDepthStampReplacement, 2);
	// Target 0 sat in entry 0, which target 16 has taken over, so its depth no longer counts as
	// resolved although the frame and generation still match.
	EXPECT_EQ(RB_FindTemporalDepthStamp(targets[0], backEnd.frameCount, GENERATION), nullptr);

	// What a stamp holds and when it counts.
	kaRenderTexture *t = targets[16];
	const rbTemporalDepthStamp_t *stamp = RB_FindTemporalDepthStamp(t, backEnd.frameCount, GENERATION);
	ASSERT_NE(stamp, nullptr);
	EXPECT_EQ(stamp->depthImage, t->GetDepthImage());
	EXPECT_EQ(stamp->width, 8);
	EXPECT_EQ(stamp->contextGeneration, tr.glContextGeneration);
	// A lookup needs the exact frame and generation; one step away in either finds nothing.
	EXPECT_EQ(RB_FindTemporalDepthStamp(t, backEnd.frameCount, GENERATION + 1), nullptr);
	EXPECT_EQ(RB_FindTemporalDepthStamp(t, backEnd.frameCount + 1, GENERATION), nullptr);
	RB_StampTemporalDepthResolved(t, backEnd.frameCount - 1, GENERATION); // another frame's: not valid
	// The target keeps its entry, 0 for targets[16], and the entry is marked invalid instead of
	// being removed.
	EXPECT_FALSE(rbTemporalDepthStamps[0].valid);
	// Made valid again first, so that the lookup after the invalidation fails because of the
	// invalidation and not because of the old frame.
	RB_StampTemporalDepthResolved(t, backEnd.frameCount, GENERATION);
	RB_InvalidateTemporalDepthStamp(t);
	EXPECT_EQ(RB_FindTemporalDepthStamp(t, backEnd.frameCount, GENERATION), nullptr);
	// Nothing without a depth image.
	kaRenderTexture *colorOnly = Target("_stampColor", 8, 8);
	RB_StampTemporalDepthResolved(colorOnly, backEnd.frameCount, GENERATION);
	RB_StampTemporalDepthResolved(nullptr, backEnd.frameCount, GENERATION);
	for (const rbTemporalDepthStamp_t &entry : rbTemporalDepthStamps) {
		EXPECT_NE(entry.target, colorOnly);
	}
}

TEST_F(TemporalResolveTest, SlotsExchangeEveryFieldAndTheResetsClearWhatTheySay) {
	// From the left slot, whichever one an earlier test left active.
	RB_SelectTemporalHistorySlot(0);
	// Each field gets a value that differs from its reset value, such as frame 19 against -1 and
	// read index 1 against 0, so a field left out of the exchange shows up after the switch.
	rbBackendTemporalHistoryFrame = 19;
	rbBackendTemporalHistoryValid = true;
	rbBackendTemporalHistoryReadIndex = 1;
	rbBackendTemporalHistoryGeneration = GENERATION;
	rbTemporalResolveNeedsReprime = true;
	rbTemporalEntityHistory.Append({5, {}});
	RB_SelectTemporalHistorySlot(1);
	// The globals now show slot 1, which still has its reset values, while slot 0's values wait in
	// the stored slot. Selecting slot 0 again has to bring them all back, the entity list
	// included.
	EXPECT_EQ(rbTemporalActiveSlot, 1);
	EXPECT_EQ(rbBackendTemporalHistoryFrame, -1);
	EXPECT_FALSE(rbBackendTemporalHistoryValid);
	EXPECT_FALSE(rbTemporalResolveNeedsReprime);
	EXPECT_EQ(rbTemporalEntityHistory.Num(), 0);
	RB_SelectTemporalHistorySlot(7); // anything but 1 is the left slot
	EXPECT_EQ(rbTemporalActiveSlot, 0);
	EXPECT_EQ(rbBackendTemporalHistoryFrame, 19);
	EXPECT_TRUE(rbBackendTemporalHistoryValid);
	EXPECT_EQ(rbBackendTemporalHistoryReadIndex, 1);
	EXPECT_TRUE(rbTemporalResolveNeedsReprime);
	EXPECT_EQ(rbTemporalEntityHistory.Num(), 1);

	RB_ResetBackendTemporalHistory(false);
	EXPECT_EQ(rbBackendTemporalHistoryReadIndex, 0);
	EXPECT_EQ(rbBackendTemporalHistoryFrame, -1);
	EXPECT_EQ(rbBackendTemporalHistoryGeneration, 0u);
	EXPECT_FALSE(rbBackendTemporalHistoryValid);

	// A rejected write waits for a new generation, unless it was a capture.
	resolveTemporalPresentationCommand_t cmd = Command();
	// Cleared by hand because slot 0 came back with the flag set, and the capture below has to
	// show that it leaves the flag alone.
	rbTemporalResolveNeedsReprime = false;
	cmd.capture = true;
	RB_RejectTemporalHistoryWrite(cmd);
	EXPECT_FALSE(rbTemporalResolveNeedsReprime);
	// The entity history is empty after a rejected capture too; the reprime flag is what the two
	// cases differ in.
	EXPECT_EQ(rbTemporalEntityHistory.Num(), 0);
	EXPECT_EQ(rbTemporalEntityHistoryFrame, -1);
	cmd.capture = false;
	RB_RejectTemporalHistoryWrite(cmd);
	EXPECT_TRUE(rbTemporalResolveNeedsReprime);
	// The generation is kept with the flag, so that a later resolve can tell a new generation from
	// the one whose write was rejected.
	EXPECT_EQ(rbTemporalResolveRejectedGeneration, GENERATION);
}

// Runs the same two helpers for the window and for a render target. Binding a destination covers
// it from the origin; restoring a target puts back the view's viewport and scissor, to which tr's
// viewport offset is added for the window alone.
TEST_F(TemporalResolveTest, DestinationsAndRestoredTargetsReachGLAsTheViewPlacesThem) {
	tr.viewportOffset[0] = 7;
	tr.viewportOffset[1] = 3;
	// 320 by 240 pixels at 10, 20. The clip rectangle below is relative to that corner and covers
	// 4 to 103 and 5 to 55, so 100 by 51 pixels.
	view.viewportRect = {10, 20, 329, 259, 0.0f, 1.0f};
	view.clipRect = {4, 5, 103, 55, 0.0f, 1.0f};
	backEnd.viewDef = &view;
	struct {
		kaRenderTexture *target;
		bool window;
	} cases[] = {{nullptr, true}, {output, false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.window ? "window" : "target");
		recGL::Clear();
		// An empty destination is refused: a width of 0 gives false.
		EXPECT_FALSE(RB_BindTemporalDestination(c.target, 0, 480));
		ASSERT_TRUE(RB_BindTemporalDestination(c.target, 640, 480));
		EXPECT_EQ(backEnd.currentRenderTargets[0], c.target);
		EXPECT_EQ(backEnd.currentRenderTargets[1], nullptr);
		EXPECT_EQ(recGL::Named("glViewport").back(), recGLCall_t("glViewport", {0, 0, 640, 480}));
		EXPECT_EQ(recGL::Named("glScissor").back(), recGLCall_t("glScissor", {0, 0, 640, 480}));
		// The back end's own scissor record holds inclusive corners, so 640 by 480 is kept as 639
		// and 479, while GL receives the sizes.
		EXPECT_EQ(backEnd.currentScissor.right, 639);
		EXPECT_EQ(backEnd.currentScissor.top, 479);

		RB_RestorePostProcessTarget(c.target, 320, 240);
		// For the window the viewport starts at 10 + 7 = 17 and 20 + 3 = 23, and the scissor at 10
		// + 4 + 7 = 21 and 20 + 5 + 3 = 28. For a render target they start at 10, 20 and 14, 25.
		const int ox = c.window ? 7 : 0, oy = c.window ? 3 : 0;
		EXPECT_EQ(backEnd.currentRenderTargets[0], c.target);
		EXPECT_EQ(recGL::Named("glViewport").back(), recGLCall_t("glViewport", {10 + ox, 20 + oy, 320, 240}));
		EXPECT_EQ(recGL::Named("glScissor").back(), recGLCall_t("glScissor", {14 + ox, 25 + oy, 100, 51}));
		// The record holds the view's clip rectangle as given, without the viewport's corner or
		// the window offset that GL's scissor includes.
		EXPECT_EQ(backEnd.currentScissor.left, 4);
		EXPECT_EQ(backEnd.currentScissor.top, 55);
	}
	tr.viewportOffset[0] = tr.viewportOffset[1] = 0;
	backEnd.viewDef = nullptr;

	kaRenderTexture *multisampled = Target("_testMultisampled", 640, 480, false, 4);
	EXPECT_TRUE(RB_TemporalColorTargetMatches(output, 640, 480));
	EXPECT_FALSE(RB_TemporalColorTargetMatches(output, 640, 481));
	EXPECT_FALSE(RB_TemporalColorTargetMatches(nullptr, 640, 480));
	// Four samples were asked for, but the image's options tell how many it has. The expectation
	// is taken from them, so the check holds whether or not the target became multisampled; a
	// multisampled one must not match.
	EXPECT_EQ(RB_TemporalColorTargetMatches(multisampled, 640, 480),
	          multisampled->GetColorImage(0)->opts.numSamples <= 1);
}

// Each row starts from a command that would read its history, makes one change and names the
// outcome that must be counted: 0 for history read, 1 for an output seeded without history, 2 for
// a capture, 3 for a frame without TAA and 4 for the spatial fallback with its reason.
TEST_F(TemporalResolveTest, EachFailureFallsBackSpatiallyWithItsReason) {
	struct row_t {
		const char *what;
		// A plain function pointer, so the lambdas cannot capture; the fixture and the command
		// reach them as arguments.
		void (*change)(TemporalResolveTest &, resolveTemporalPresentationCommand_t &);
		const char *counted;
	};
	const row_t rows[] = {
	    {"no view", [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &c) { c.view = nullptr; },
	     "4 invalid command or scene target"},
	    {"another frame",
	     [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &c) { c.presentation.frameNumber--; },
	     "4 invalid command or scene target"},
	    {"output not the window",
	     [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &c) { c.presentation.outputWidth = 320; },
	     "4 invalid command or scene target"},
	    {"scene of another size",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &c) { c.sceneTexture = t.history; },
	     "4 invalid command or scene target"},
	    {"no stamp", [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &) { RB_InvalidateTemporalDepthStamp(t.scene); },
	     "4 scene depth not current"},
	    {"stamp of another generation",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &) {
		     // The scene keeps a single entry, so this replaces the good stamp instead of adding a
		     // second one beside it.
		     RB_StampTemporalDepthResolved(t.scene, backEnd.frameCount, GENERATION + 1);
	     },
	     "4 scene depth not current"},
	    {"no output", [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &c) { c.outputTexture = nullptr; },
	     "4 history target unavailable"},
	    {"output is the scene",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &c) { c.outputTexture = t.scene; },
	     "4 history target unavailable"},
	    {"no program text",
	     [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &) {
		     // The program has to go along with its text; one that was already linked could be
		     // used without the text.
		     RB_FreeTemporalResolveProgram();
		     rbTemporalResolveFragmentSource = nullptr;
	     },
	     "4 resolve program unavailable"},
	    {"program without History",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &) { t.Program("History"); },
	     "4 resolve program unavailable"},
	    {"fewer than four units",
	     [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &) { glConfig.maxTextureUnits = 2; },
	     "4 resolve pass failed"},
	    {"first frame", [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &c) { c.historyTexture = nullptr; },
	     "1"},
	    {"history read", [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &) {}, "0"},
	    {"stale history generation",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &) { t.view.temporalGeneration++; }, "1"},
	    {"view without a previous view",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &) { t.view.hasPreviousView = false; }, "1"},
	    {"history is the output",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &c) { c.historyTexture = t.output; }, "1"},
	    {"capture, even without a stamp",
	     [](TemporalResolveTest &t, resolveTemporalPresentationCommand_t &c) {
		     c.capture = true;
		     RB_InvalidateTemporalDepthStamp(t.scene);
	     },
	     "2"},
	    {"no TAA", [](TemporalResolveTest &, resolveTemporalPresentationCommand_t &c) { c.presentation.temporalAARequested = 0; },
	     "3"},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.what);
		// A row may have removed the text, a uniform, texture units or view fields, so all of them
		// are set up anew. The row's change comes last, after the stamp and the command, or they
		// would overwrite it.
		Program();
		glConfig.maxTextureUnits = 16;
		view = viewDef_s{};
		SetUpView();
		// A failed row leaves this flag set, and with it the "history read" row would count 1
		// instead of 0.
		rbTemporalResolveNeedsReprime = false;
		Stamp();
		resolveTemporalPresentationCommand_t cmd = Command();
		row.change(*this, cmd);
		rg_temporalResolveStats = {};
		recGL::Clear();
		// True for the failures too, because the spatial fallback has presented the scene by then.
		EXPECT_TRUE(RB_ResolveTemporalPresentation(cmd));
		// Every resolve counts once among the velocity classes, "not attempted" included.
		int velocityCounts = 0;
		for (const int32_t n : rg_temporalResolveStats.velocity) {
			velocityCounts += n;
		}
		EXPECT_EQ(velocityCounts, 1);
		// Must follow the velocity sum, because Counted empties the statistics.
		EXPECT_EQ(Counted(), row.counted);
		// Every present leaves the window bound with sRGB writes off.
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		for (const recGLCall_t &call : recGL::Named("glEnable")) {
			EXPECT_NE(call.Int(0), GL_FRAMEBUFFER_SRGB);
		}
		const bool failed = std::string(row.counted).rfind("4 ", 0) == 0;
		// Outcomes 0 and 1 write the output as the next history. A failure, a capture or a frame
		// without TAA leaves no write target, so nothing later takes their output for history.
		EXPECT_EQ(rbTemporalResolveHistoryWriteTarget, failed || cmd.capture || !cmd.presentation.temporalAARequested
		                                                   ? nullptr
		                                                   : output);
		EXPECT_EQ(rbTemporalResolveNeedsReprime, failed);
	}
	// The warning names the missing uniform.
	EXPECT_TRUE(Common().Warned("builtin temporal resolve is missing uniform 'History'")) << Common().WarningLines();
}

// Follows the reprime flag through a failure. Later resolves of the same generation do not read
// the history they are given until one of them has seeded the output; a new generation lifts the
// ban at once.
TEST_F(TemporalResolveTest, AFailedPassStopsHistoryReadsUntilTheGenerationMovesOn) {
	Program();
	const auto resolve = [this](uint32_t generation) {
		R_TemporalPresentation_SetHistoryGeneration(generation);
		view.temporalGeneration = generation;
		RB_StampTemporalDepthResolved(scene, backEnd.frameCount, generation);
		resolveTemporalPresentationCommand_t cmd = Command();
		// The command carries the generation twice and Command fills in GENERATION, so both copies
		// must change or the command would disagree with the view and the stamp.
		cmd.historyGeneration = cmd.presentation.historyGeneration = static_cast<int32_t>(generation);
		EXPECT_TRUE(RB_ResolveTemporalPresentation(cmd));
		return Counted();
	};
	EXPECT_EQ(resolve(GENERATION), "0");
	glConfig.maxTextureUnits = 2;
	EXPECT_EQ(resolve(GENERATION), "4 resolve pass failed");
	glConfig.maxTextureUnits = 16;
	EXPECT_EQ(resolve(GENERATION), "1"); // the history given is not trusted
	EXPECT_FALSE(rbTemporalResolveNeedsReprime); // the seeding write cleared it
	glConfig.maxTextureUnits = 2;
	EXPECT_EQ(resolve(GENERATION), "4 resolve pass failed");
	glConfig.maxTextureUnits = 16;
	// The failure was recorded for generation 6 and this resolve carries 7, so it reads history
	// straight away, without the seeding frame that the same generation needed above.
	EXPECT_EQ(resolve(GENERATION + 1), "0"); // after an invalidation history is read again
}

TEST_F(TemporalResolveTest, TheViewDrawerSeedsReadsAndPingPongsItsHistoryTargets) {
	// The scene target belongs to the scene scaling from here on.
	made.erase(made.begin());
	// The shutdown destroys the scene target through this pointer, so it was taken out of the made
	// list, from which TearDown would destroy it a second time.
	rbSceneRenderTexture = scene;
	rbSceneRenderTextureSamples = 0;
	Program();
	temporalFrameState_s &frame = TaaFrame();
	backEnd.viewDef = &view;
	// Advances the back end by the given number of frames, brings the frame state to the same
	// number and presents. The scene has to be made current each time, because a present leaves
	// the window bound and the drawer does nothing unless the scene is current.
	const auto present = [&](int frames) {
		backEnd.frameCount += frames;
		frame.frame = static_cast<uint32_t>(backEnd.frameCount);
		backEnd.currentRenderTargets[0] = scene;
		EXPECT_TRUE(RB_PresentBackendTemporalScene());
		EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
		return Counted();
	};
	EXPECT_EQ(present(1), "1");
	ASSERT_NE(rbBackendTemporalHistoryTargets[0], nullptr);
	ASSERT_NE(rbBackendTemporalHistoryTargets[1], nullptr);
	EXPECT_EQ(rbBackendTemporalHistoryImages[0], globalImages->GetImage("_backendTemporalHistory0"));
	EXPECT_EQ(rbBackendTemporalHistoryImages[1], globalImages->GetImage("_backendTemporalHistory1"));
	// The read index names the target just written. The first present writes target 1, the second
	// reads 1 and writes 0, the third reads 0 and writes 1, so no resolve reads the target it
	// draws into.
	EXPECT_EQ(rbBackendTemporalHistoryReadIndex, 1);
	EXPECT_TRUE(rbBackendTemporalHistoryValid);
	EXPECT_EQ(present(1), "0");
	EXPECT_EQ(rbBackendTemporalHistoryReadIndex, 0);
	EXPECT_EQ(present(1), "0");
	EXPECT_EQ(rbBackendTemporalHistoryReadIndex, 1);

	// A capture neither reads nor writes the stored history.
	view.temporalCapture = true;
	const int storedFrame = rbBackendTemporalHistoryFrame;
	EXPECT_EQ(present(1), "2");
	// The back end's count moved on while the stored frame stayed, so at the next present the
	// history is two frames old instead of one.
	EXPECT_EQ(rbBackendTemporalHistoryFrame, storedFrame);
	EXPECT_EQ(rbBackendTemporalHistoryReadIndex, 1);
	EXPECT_TRUE(rbBackendTemporalHistoryValid);
	view.temporalCapture = false;
	// The capture frame was a gap for the history: it seeds again, and reads on the next frame.
	EXPECT_EQ(present(1), "1");
	EXPECT_EQ(present(1), "0");
	// A skipped back-end frame seeds again.
	EXPECT_EQ(present(2), "1");
	// Another view identity does too, and so does a new GL context (a video restart).
	view.temporalIdentity++;
	EXPECT_EQ(present(1), "1");
	EXPECT_EQ(present(1), "0");
	// The program is freed too, since its GL name belonged to the old context and the next resolve
	// must link a new one.
	tr.glContextGeneration++;
	RB_FreeTemporalResolveProgram();
	ASSERT_TRUE(scene->EnsureDeviceHandle()); // the view drew into it in the new context
	EXPECT_EQ(present(1), "1");
	EXPECT_EQ(rbBackendTemporalHistoryContextGeneration, tr.glContextGeneration);

	// The right eye has its own slot and targets; the left eye's history waits in the stored slot.
	kaRenderTexture *left = rbBackendTemporalHistoryTargets[0];
	view.temporalSlot = 1;
	EXPECT_EQ(present(1), "1");
	EXPECT_EQ(rbTemporalActiveSlot, 1);
	EXPECT_EQ(rbBackendTemporalHistoryImages[0], globalImages->GetImage("_backendTemporalHistory2"));
	EXPECT_EQ(rbBackendTemporalHistoryImages[1], globalImages->GetImage("_backendTemporalHistory3"));
	// Switching slots moves the left eye's targets into the stored slot without destroying them;
	// the right eye gets images 2 and 3 of its own.
	EXPECT_EQ(rbTemporalStoredSlot.historyTargets[0], left);

	// A frame state of another frame resets and presents spatially.
	backEnd.frameCount++;
	// The back end's count has advanced but the frame state's has not. The scene still reaches the
	// window, but through no counted resolve, hence the empty text below.
	backEnd.currentRenderTargets[0] = scene;
	EXPECT_TRUE(RB_PresentBackendTemporalScene());
	EXPECT_FALSE(rbBackendTemporalHistoryValid);
	EXPECT_EQ(Counted(), "");
	// Nothing at all unless the scene target is current.
	EXPECT_FALSE(RB_PresentBackendTemporalScene());
	// Without TAA and screen-space effects the view drawer presents the plain way; with effects
	// only, the pass draws straight to the window.
	frame.taaRequested = false;
	// Brought up to date so that the missing TAA request, not a stale frame number, is what makes
	// the drawer return false.
	frame.frame = static_cast<uint32_t>(backEnd.frameCount);
	backEnd.currentRenderTargets[0] = scene;
	EXPECT_FALSE(RB_PresentBackendTemporalScene());
	frame.screenEffects.flags = 2;
	recGL::Clear();
	EXPECT_TRUE(RB_PresentBackendTemporalScene());
	EXPECT_EQ(backEnd.currentRenderTargets[0], nullptr);
	// The resolve pass ran, with the effect flags in ScreenEffects0 (location 23 here).
	bool effects = false;
	for (const recGLCall_t &call : recGL::Named("glUniform4fARB")) {
		// Argument 0 of the call is the location and argument 1 the first component, where the
		// flags value 2 must arrive.
		effects = effects || (call.Int(0) == 23 && call.Number(1) == 2.0);
	}
	EXPECT_TRUE(effects);

	// The shutdown leaves no program, history target, stamp or scene target.
	RB_ShutdownScenePostProcess();
	EXPECT_EQ(rbTemporalResolveProgram, 0u);
	EXPECT_EQ(rbTemporalResolveGeneration, -1);
	// Both the active and the stored slot have to be emptied, or one eye's targets would outlive
	// the shutdown.
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(rbBackendTemporalHistoryTargets[i], nullptr);
		EXPECT_EQ(rbTemporalStoredSlot.historyTargets[i], nullptr);
	}
	EXPECT_EQ(rbSceneRenderTexture, nullptr);
	EXPECT_EQ(rbWindowViewRenderTexture, nullptr);
	for (const rbTemporalDepthStamp_t &stamp : rbTemporalDepthStamps) {
		EXPECT_EQ(stamp.target, nullptr);
	}
	EXPECT_GT(recGL::Count("glDeleteObjectARB"), 0);
}

// Presents with a jitter of 32, -12 pixels in two ways. The plain way shifts the quad's texture
// coordinates; the depth-aware program, used for far depth or sharpening, keeps the unit square
// and receives the jitter as a uniform.
TEST_F(TemporalResolveTest, TheSpatialFallbackRemovesTheJitterWithOrWithoutTheDepthAwareProgram) {
	for (const char *name : {"Scene", "DepthBuffer", "UVOffset", "PresentParams"}) {
		// The name's length keeps the locations apart: Scene gets 45, UVOffset 48, DepthBuffer 51
		// and PresentParams 53.
		recGL::State().uniformLocations[name] = 40 + static_cast<int>(std::string(name).size());
	}
	kaImage *image = scene->GetColorImage(0);
	kaImage *depth = scene->GetDepthImage();
	const kaVec2 jitter(32.0f, -12.0f);
	struct {
		const char *what;
		kaImage *depth;
		bool preserveFar;
		float sharpness;
		bool program;
	} cases[] = {
	    {"plain", nullptr, false, 0.0f, false},
	    {"far depth without a depth image is plain", nullptr, true, 0.0f, false},
	    {"far depth", depth, true, 0.0f, true},
	    {"sharpened", nullptr, false, 2.0f, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		recGL::Clear();
		ASSERT_TRUE(RB_PresentTemporalSpatialFallbackToWindow(image, 640, 480, jitter, c.depth, c.preserveFar,
		                                                      c.sharpness));
		EXPECT_EQ(recGL::Named("glViewport").back(), recGLCall_t("glViewport", {0, 0, 640, 480}));
		for (const recGLCall_t &call : recGL::Named("glEnable")) {
			EXPECT_NE(call.Int(0), GL_FRAMEBUFFER_SRGB);
		}
		const recGLCalls offsets = recGL::Named("glUniform2fARB");
		const recGLCalls params = recGL::Named("glUniform4fARB");
		const recGLCalls st = recGL::Named("glTexCoord2f");
		if (c.program) {
			ASSERT_EQ(offsets.size(), 1u);
			// The jitter becomes a fraction of the output's size: 32 / 640 is 0.05 and -12 / 480
			// is -0.025.
			EXPECT_FLOAT_EQ(offsets[0].Number(1), 32.0f / 640.0f);
			EXPECT_FLOAT_EQ(offsets[0].Number(2), -12.0f / 480.0f);
			ASSERT_EQ(params.size(), 1u);
			// Sharpness is limited to 1, so the 2.0 of the last row arrives as 1.0. The third
			// parameter checked below is the reciprocal of the scene's width, not of the window's.
			EXPECT_FLOAT_EQ(params[0].Number(1), c.sharpness > 1.0f ? 1.0f : c.sharpness);
			EXPECT_FLOAT_EQ(params[0].Number(2), c.preserveFar ? 1.0f : 0.0f);
			EXPECT_FLOAT_EQ(params[0].Number(3), 1.0f / 320.0f);
			EXPECT_EQ(st, (recGLCalls{{"glTexCoord2f", {0.0, 0.0}},
			                          {"glTexCoord2f", {0.0, 1.0}},
			                          {"glTexCoord2f", {1.0, 1.0}},
			                          {"glTexCoord2f", {1.0, 0.0}}}));
		} else {
			EXPECT_TRUE(offsets.empty());
			// The unit square shifted against the jitter and clamped to it.
			const double du = -32.0 / 640.0, dv = 12.0 / 480.0;
			// The offsets are -0.05 and 0.025. Unclamped, s would run from -0.05 to 0.95 and t
			// from 0.025 to 1.025; with the clamp s starts at 0 and t stops at 1, so nothing
			// outside the image is sampled.
			EXPECT_EQ(st, (recGLCalls{{"glTexCoord2f", {0.0, float(dv)}},
			                          {"glTexCoord2f", {0.0, 1.0}},
			                          {"glTexCoord2f", {float(1.0 + du), 1.0}},
			                          {"glTexCoord2f", {float(1.0 + du), float(dv)}}}));
		}
		EXPECT_EQ(backEnd.currentRenderCopied, 0);
	}
	EXPECT_FALSE(RB_PresentTemporalSpatialFallbackToWindow(nullptr, 640, 480, jitter, nullptr, false, 0.0f));
}

// Goes through the render system instead of calling the resolve itself: the command is queued by
// the front end and run when the commands are issued. Frame 30 has no history and seeds the first
// target; frame 31 reads that target and writes the second.
TEST_F(TemporalResolveTest, CommandSevenOfTheRenderSystemSeedsItsOutputAndReadsItNextFrame) {
	kaRenderSystem *savedRenderSystem = renderSystem;
	renderSystem = &tr;
	R_InitFrameData();
	Program();
	view.temporalPrepared = true;
	tr.primaryView = &view;
	temporalFrameState_s &frame = TaaFrame();
	// Two frames of the caller's own targets: this frame's output is the next frame's history.
	kaRenderTexture *targets[2] = {output, history};
	std::vector<std::string> counted;
	for (int i = 0; i < 2; i++) {
		tr.frameCount = 30 + i;
		// The front end's and the back end's counts and the frame state must agree, because the
		// resolve rejects a command of another frame.
		backEnd.frameCount = tr.frameCount;
		frame.frame = static_cast<uint32_t>(tr.frameCount);
		RB_StampTemporalDepthResolved(scene, backEnd.frameCount, GENERATION);
		ASSERT_TRUE(tr.ResolveTemporalPresentation(scene, scene, i == 0 ? nullptr : targets[0], targets[i]));
		R_IssueRenderCommands();
		// Read after the commands were issued, since nothing is counted while the command merely
		// waits in the list.
		counted.push_back(Counted());
		EXPECT_EQ(rbTemporalResolveHistoryWriteTarget, targets[i]);
		EXPECT_EQ(rbTemporalResolveHistoryWriteFrame, tr.frameCount);
	}
	EXPECT_EQ(counted, (std::vector<std::string>{"1", "0"}));
	// The primary view is a member of this fixture, so the render system must let go of it before
	// the test ends.
	tr.primaryView = nullptr;
	R_ShutdownFrameData();
	renderSystem = savedRenderSystem;
}

} // namespace temporalresolve

}  // namespace VELMOR_FILE_SCOPE
