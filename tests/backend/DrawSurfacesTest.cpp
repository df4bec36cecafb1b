// Drawing surface lists over the recording layer: the walkers' matrices, depth hacks, scissors and
// front faces; the depth-hack projection and the field-of-view fit against
// tests/fixtures/classic/depth_hack.py; the element draws' counters; immediate and triangle-surface
// draws, packed ones expanded from their mesh; and the view drawing's cvars.

#include "backend/BackEndFixture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/common/Exception.h"
#include "renderer/classic/DrawSurfaces.h"
#include "renderer/geometry/RenderGeometryTriSurf.h"
#include "renderer/materials/Material.h"
#include "renderer/models/md5r/RenderModelMD5R.h"
#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace drawsurfacestest {

// Edges are inclusive, so a width is right minus left plus one: Rect(10, 20, 329, 259) is 320 by
// 240. The casts narrow to 16 bits, so callers must pass values inside the int16_t range.
kaScreenRect Rect(int left, int bottom, int right, int top) {
	kaScreenRect r{};
	r.left = static_cast<int16_t>(left);
	r.bottom = static_cast<int16_t>(bottom);
	r.right = static_cast<int16_t>(right);
	r.top = static_cast<int16_t>(top);
	return r;
}

// What the per-surface function saw: each call is a marker in the call list.
std::vector<const drawSurf_s *> drawn;
// Appending the marker to the same recording as the GL calls lets a test check which state was set
// before and after each surface, while drawn keeps the identity of the surfaces in order.
void Draw(const drawSurf_s *surf) {
	drawn.push_back(surf);
	recGL::Append("fn", {});
}

// Owns one view, three spaces and up to eight surfaces, and points the global back end at them.
// Tests fill list through Surf, then run a walker over it and read the recorded GL calls.
class DrawSurfacesTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		drawn.clear();
		view = viewDef_s{};
		// The sixteen values differ from each other (0.5 up to 15.5), so a projection that is
		// restored or changed in the wrong element shows up. Element 14, which the depth hacks
		// alter, is 14.5.
		for (int i = 0; i < 16; i++) {
			view.projectionMat[i] = 0.5f + static_cast<float>(i);
		}
		view.viewportRect = Rect(10, 20, 329, 259);
		view.clipRect = Rect(0, 0, 319, 239);
		view.entities = &spaces[0];
		for (int i = 0; i < 3; i++) {
			spaces[i] = viewEntity_s{};
			// Translations of 1, 2 and 3 give the spaces different model-view matrices, so a load
			// for the wrong space does not look like the right one.
			spaces[i].modelViewMat[12] = static_cast<float>(i + 1);
		}
		backEnd.viewDef = &view;
		// The current scissor starts equal to the view's own rectangle. A first surface with that
		// same rectangle therefore needs no glScissor call, which the scissor test counts on.
		backEnd.currentScissor = view.clipRect;
		savedOffset[0] = tr.viewportOffset[0];
		savedOffset[1] = tr.viewportOffset[1];
		savedRenderer = tr.backEndRenderer;
	}
	void TearDown() override {
		// Cvars and tr are global and outlive a test, so a value left behind would change the next
		// one. The names in this list go back to 0, while the two below it go back to on.
		for (const char *name : {"r_singleTriangle", "r_useIndexBuffers", "r_glSerializeDraws", "r_skipRender",
		                         "r_skipRenderContext", "cl_gunfov"}) {
			cvarSystem->SetCVarInteger(name, 0);
		}
		cvarSystem->SetCVarBool("r_useScissor", true);
		cvarSystem->SetCVarBool("cl_gunfov_adjust", true);
		tr.viewportOffset[0] = savedOffset[0];
		tr.viewportOffset[1] = savedOffset[1];
		tr.backEndRenderer = savedRenderer;
		BackEndTest::TearDown();
	}

	// A surface of space i with a scissor rectangle.
	drawSurf_s &Surf(int index, int space, const kaScreenRect &clip) {
		// The slot is cleared first, so a chain link or cache pointer from earlier use does not
		// survive. A negative space leaves the entity null, which is how a test makes a surface
		// the walkers must skip. The returned reference lets a caller change further fields.
		surfs[index] = drawSurf_s{};
		surfs[index].entity = space < 0 ? nullptr : &spaces[space];
		surfs[index].clipRect = clip;
		list[index] = &surfs[index];
		return surfs[index];
	}

	viewDef_s view;
	viewEntity_s spaces[3];
	drawSurf_s surfs[8];
	drawSurf_s *list[8] = {};
	int32_t savedOffset[2] = {};
	int32_t savedRenderer = 0;
};

/*
	The walkers
*/

enum walker_t { WALK_LIST, WALK_LIST_NO_SCISSOR, WALK_CHAIN };
// Most walker tests loop over this table, so one set of expectations is held against the list
// walker, its scissor-ignoring form and the chain walker.
const walker_t walkers[] = {WALK_LIST, WALK_LIST_NO_SCISSOR, WALK_CHAIN};

// Walks the first count surfaces of list; the chain walker links them in order first.
void Walk(walker_t walker, drawSurf_s **list, int count) {
	switch (walker) {
		case WALK_LIST: RB_RenderDrawSurfListWithFunction(list, count, Draw); break;
		case WALK_LIST_NO_SCISSOR: RB_RenderDrawSurfListWithFunctionIgnoreScissor(list, count, Draw); break;
		case WALK_CHAIN:
			// The last surface gets a null link, which ends the chain. With a count of 2, surface
			// 0 links to surface 1 and surface 1 to null. Links are rewritten on each walk, so an
			// earlier, longer chain cannot run on past count.
			for (int i = 0; i < count; i++) {
				list[i]->nextInChain = i + 1 < count ? list[i + 1] : nullptr;
			}
			// An empty chain is a null head, the counterpart of a list with a count of 0; list[0]
			// is not read in that case.
			RB_RenderDrawSurfChainWithFunction(count > 0 ? list[0] : nullptr, Draw);
			break;
	}
}

TEST_F(DrawSurfacesTest, AnEmptyWalkStillResetsTheCurrentSpaceAndTheFrontFace) {
	viewEntity_s mirrored{};
	mirrored.mirrorStateSet = true;
	mirrored.transformMirrored = true;
	for (walker_t walker : walkers) {
		SCOPED_TRACE(walker);
		// The winding is switched to clockwise beforehand because a front face that is already
		// current causes no GL call. Starting from counter-clockwise, the reset expected below
		// would leave nothing in the recording.
		RB_SetSurfaceWinding(&mirrored);
		backEnd.currentSpace = &spaces[1];
		// The recording is cleared after the setup, so the glFrontFace call of the line above is
		// not mistaken for one made by the walk.
		recGL::Clear();
		Walk(walker, list, 0);
		EXPECT_EQ(backEnd.currentSpace, nullptr);
		EXPECT_EQ(recGL::Calls(), (recGLCalls{{"glFrontFace", {GL_CCW}}}));
		EXPECT_TRUE(drawn.empty());
	}
}

TEST_F(DrawSurfacesTest, TheModelViewMatrixIsLoadedOnlyWhenTheSpaceChanges) {
	const kaScreenRect clip = view.clipRect;
	// The spaces run 0, 0, 1, 1, 0, which makes three loads for five surfaces. The walkers compare
	// with the space just drawn and not with all spaces seen, so returning to space 0 loads its
	// matrix again.
	Surf(0, 0, clip);
	Surf(1, 0, clip);
	Surf(2, 1, clip);
	Surf(3, 1, clip);
	Surf(4, 0, clip);
	for (walker_t walker : walkers) {
		SCOPED_TRACE(walker);
		drawn.clear();
		recGL::Clear();
		Walk(walker, list, 5);
		// From the second walker on, currentSpace still holds space 0 from the walk before. The
		// first load is expected all the same, because a walk clears currentSpace before it looks
		// at its first surface.
		EXPECT_EQ(recGL::Named("glLoadMatrixf"),
		          (recGLCalls{{"glLoadMatrixf", {spaces[0].modelViewMat}},
		                      {"glLoadMatrixf", {spaces[1].modelViewMat}},
		                      {"glLoadMatrixf", {spaces[0].modelViewMat}}}));
		EXPECT_EQ(recGL::Count("glMatrixMode"), 0); // no depth hack, no projection touched
		EXPECT_EQ(drawn, (std::vector<const drawSurf_s *>{&surfs[0], &surfs[1], &surfs[2], &surfs[3], &surfs[4]}));
		// After a walk the current space is that of the last surface drawn; it is not cleared
		// again at the end.
		EXPECT_EQ(backEnd.currentSpace, &spaces[0]);
	}
}

TEST_F(DrawSurfacesTest, ASpaceWithBothDepthHacksDrawsInTheFullRangeWithTheModelHackAndRestoresTheView) {
	// Space 0 carries the weapon hack and the model hack together, space 1 the weapon hack alone,
	// so the two entry sequences can be compared within one walk.
	spaces[0].depthHackInView = true;
	spaces[0].modelDepthHack = 0.25f;
	spaces[1].depthHackInView = true;
	Surf(0, 0, view.clipRect);
	Surf(1, 1, view.clipRect);
	// Leaving a hack restores the full depth range and the view's projection, then returns to the
	// model-view stack. Without that last mode change, the next space's model-view matrix would be
	// loaded onto the projection stack.
	const recGLCalls leave = {{"glDepthRange", {0.0, 1.0}},
	                          {"glMatrixMode", {GL_PROJECTION}},
	                          {"glLoadMatrixf", {view.projectionMat}},
	                          {"glMatrixMode", {GL_MODELVIEW}}};
	const recGLCall_t any{"glLoadMatrixf", {}}; // a matrix on the stack of the hack: its values are the display test's
	// With both hacks the weapon's half range and projection are set first, then the model hack
	// sets the full range and its own projection over them. The function thus runs with a depth
	// range of 0 to 1.
	const recGLCalls enterBoth = {{"glDepthRange", {0.0, 0.5}},  {"glMatrixMode", {GL_PROJECTION}}, any,
	                              {"glMatrixMode", {GL_MODELVIEW}}, {"glDepthRange", {0.0, 1.0}},
	                              {"glMatrixMode", {GL_PROJECTION}}, any, {"glMatrixMode", {GL_MODELVIEW}}};
	// The first four calls of the combined sequence are exactly the weapon hack's part, so a space
	// with that hack alone draws in the range 0 to 0.5.
	const recGLCalls enterWeapon(enterBoth.begin(), enterBoth.begin() + 4);
	recGLCalls expected = {{"glLoadMatrixf", {spaces[0].modelViewMat}}};
	expected.insert(expected.end(), enterBoth.begin(), enterBoth.end());
	expected.push_back({"fn", {}});
	expected.insert(expected.end(), leave.begin(), leave.end());
	// The order matters here: the first space's hack is left before the second space's matrix is
	// loaded, and the second hack is entered after that load.
	expected.push_back({"glLoadMatrixf", {spaces[1].modelViewMat}});
	expected.insert(expected.end(), enterWeapon.begin(), enterWeapon.end());
	expected.push_back({"fn", {}});
	expected.insert(expected.end(), leave.begin(), leave.end());
	for (walker_t walker : walkers) {
		SCOPED_TRACE(walker);
		recGL::Clear();
		Walk(walker, list, 2);
		const recGLCalls calls = recGL::Named({"glLoadMatrixf", "glDepthRange", "glMatrixMode", "fn"});
		// The loop below indexes expected by the positions of calls, so a difference in length has
		// to stop the test here and not read past the end.
		ASSERT_EQ(calls.size(), expected.size()) << testing::PrintToString(calls);
		for (size_t i = 0; i < calls.size(); i++) {
			// An entry without arguments accepts a load of any matrix. The name has to be tested
			// too, because the fn markers also carry no arguments and are compared in full.
			if (expected[i].numArgs == 0 && std::string(expected[i].name) == "glLoadMatrixf") {
				EXPECT_EQ(std::string(calls[i].name), "glLoadMatrixf") << i;
			} else {
				EXPECT_EQ(calls[i], expected[i]) << i;
			}
		}
	}
}

// The depth range and projection are GL state that outlives the walk. If an exception skipped the
// leaving step, later draws would go on with the hack's projection and half range.
TEST_F(DrawSurfacesTest, AnErrorInsideTheFunctionStillLeavesTheDepthHack) {
	spaces[0].depthHackInView = true;
	Surf(0, 0, view.clipRect);
	std::string error;
	try {
		// The error is thrown from inside the per-surface function, after the hack was entered,
		// and must pass through the walker to the catch below with its text unchanged.
		RB_RenderDrawSurfListWithFunction(list, 1, [](const drawSurf_s *) { common->Error("GL_State: invalid src blend state bits\n"); });
	} catch (const kaException &e) {
		error = e.GetError();
	}
	EXPECT_EQ(error, "GL_State: invalid src blend state bits\n");
	const recGLCalls ranges = recGL::Named("glDepthRange");
	// Exactly two range calls are expected: one on entry and one while the exception unwinds. The
	// second must be the full range, and the last matrix loaded must be the view's projection.
	ASSERT_EQ(ranges.size(), 2u);
	EXPECT_EQ(ranges[1], (recGLCall_t{"glDepthRange", {0.0, 1.0}}));
	EXPECT_EQ(recGL::Named("glLoadMatrixf").back(), (recGLCall_t{"glLoadMatrixf", {view.projectionMat}}));
}

TEST_F(DrawSurfacesTest, TheScissorIsSetOnlyWhenItChangesAndNeverByTheScissorIgnoringWalker) {
	// The rectangles run a, b, b, a. Surface 0 matches the current scissor and surface 2 matches
	// its predecessor although the space changes, so two calls are left, for surfaces 1 and 3.
	const kaScreenRect a = view.clipRect;
	const kaScreenRect b = Rect(5, 6, 104, 56);
	Surf(0, 0, a);
	Surf(1, 0, b);
	Surf(2, 1, b);
	Surf(3, 1, a);
	// The render system's offset of a tiled capture places the surfaces' scissors as the view's.
	tr.viewportOffset[0] = -100;
	tr.viewportOffset[1] = -7;
	// A surface's rectangle is relative to the viewport, so viewport origin and tile offset are
	// added. For b this gives x = 10 + 5 - 100 = -85 and y = 20 + 6 - 7 = 19, with a size of 104 -
	// 5 + 1 = 100 by 56 - 6 + 1 = 51.
	const recGLCalls expected = {{"glScissor", {10 + 5 - 100, 20 + 6 - 7, 100, 51}},
	                             {"glScissor", {10 - 100, 20 - 7, 320, 240}}};
	struct row_t {
		walker_t walker;
		bool useScissor;
		bool toTexture;
		recGLCalls scissors;
	};
	// A non-null first render target is enough to select drawing to a texture. There the tile
	// offset is left out, so b lands at 15, 26 where the screen rows have -85, 19.
	kaRenderTexture *texture = reinterpret_cast<kaRenderTexture *>(&view); // never dereferenced
	const row_t rows[] = {
	    {WALK_LIST, true, false, expected},
	    {WALK_CHAIN, true, false, expected},
	    {WALK_LIST, true, true, {{"glScissor", {15, 26, 100, 51}}, {"glScissor", {10, 20, 320, 240}}}},
	    {WALK_LIST_NO_SCISSOR, true, false, {}},
	    {WALK_LIST, false, false, {}},
	    {WALK_CHAIN, false, false, {}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(std::to_string(row.walker) + (row.useScissor ? " scissor" : "") + (row.toTexture ? " texture" : ""));
		cvarSystem->SetCVarBool("r_useScissor", row.useScissor);
		backEnd.currentRenderTargets[0] = row.toTexture ? texture : nullptr;
		// Each row starts again from a, whatever the row before it left, so that surface 0 needs
		// no call in any row.
		backEnd.currentScissor = a;
		recGL::Clear();
		Walk(row.walker, list, 4);
		EXPECT_EQ(recGL::Named("glScissor"), row.scissors);
		EXPECT_TRUE(backEnd.currentScissor.Equals(a));
	}
	// The pointer really refers to this fixture's view, so it must not stay in the global back end
	// once the test is over.
	backEnd.currentRenderTargets[0] = nullptr;
}

TEST_F(DrawSurfacesTest, AMirroredSpaceDrawsClockwiseAndTheWalkEndsCounterClockwise) {
	spaces[1].modelMat[0] = -1.0f; // a negative determinant
	Surf(0, 0, view.clipRect);
	Surf(1, 1, view.clipRect);
	Surf(2, 0, view.clipRect);
	// A null entity selects the plain counter-clockwise winding. The walk then starts from a known
	// state, and the first surface needs no front-face call.
	RB_SetSurfaceWinding(nullptr);
	recGL::Clear();
	RB_RenderDrawSurfListWithFunction(list, 3, Draw);
	std::vector<std::string> faces;
	for (const recGLCall_t &call : recGL::Calls()) {
		if (std::string(call.name) == "glFrontFace") {
			faces.push_back(call.Int(0) == GL_CW ? "cw" : "ccw");
		} else if (std::string(call.name) == "fn") {
			faces.push_back("fn");
		}
	}
	// Only changes are recorded: clockwise before the mirrored surface and counter-clockwise
	// before the one after it. The walk's closing reset finds counter-clockwise already set, so no
	// entry follows the last fn.
	EXPECT_EQ(faces, (std::vector<std::string>{"fn", "cw", "fn", "ccw", "fn"}));
}

TEST_F(DrawSurfacesTest, SurfacesWithoutASpaceAndEmptyEntriesAreSkipped) {
	Surf(0, 0, view.clipRect);
	Surf(1, -1, view.clipRect);
	Surf(2, 1, view.clipRect);
	// A null pointer inside the counted range is passed over, as is a surface with a null entity.
	// Neither ends the walk early, as the surface of space 1 behind the entity-less one shows.
	list[3] = nullptr;
	RB_RenderDrawSurfListWithFunction(list, 4, Draw);
	EXPECT_EQ(drawn, (std::vector<const drawSurf_s *>{&surfs[0], &surfs[2]}));
	EXPECT_EQ(backEnd.currentSpace, &spaces[1]);
	drawn.clear();
	// A null list is tolerated even with a positive count; nothing is drawn.
	RB_RenderDrawSurfListWithFunction(nullptr, 3, Draw);
	EXPECT_TRUE(drawn.empty());
}

/*
	The depth hacks' projection and the field-of-view fit
*/

float ReadFloat(const std::string &bytes, size_t &at) {
	float v;
	// Copying the bytes avoids a misaligned read, and at moves on by four for the next field.
	// There is no bounds check here, so callers compare the file size with the expected layout
	// before reading.
	std::memcpy(&v, bytes.data() + at, 4);
	at += 4;
	return v;
}
int32_t ReadInt(const std::string &bytes, size_t &at) {
	int32_t v;
	std::memcpy(&v, bytes.data() + at, 4);
	at += 4;
	return v;
}

// Within float32 tolerance of the oracle's tangents and arc tangents.
::testing::AssertionResult Near(float ours, float oracle) {
	// The tolerance is absolute up to a magnitude of 1 and relative above it: an oracle value of
	// 100 allows a difference of 4e-4. A NaN on either side makes the comparison false and so
	// counts as a failure.
	if (std::fabs(ours - oracle) <= 4e-6f * std::max(1.0f, std::fabs(oracle))) {
		return ::testing::AssertionSuccess();
	}
	return ::testing::AssertionFailure() << ours << " vs " << oracle;
}

TEST_F(DrawSurfacesTest, TheDepthHackProjectionAndTheFovFitEqualTheOracle) {
	ScopedTempDir dir("depth-hack-oracle");
	const std::string out = dir.Path() + "/cases.bin";
	// The script writes its cases to a binary file in the temporary directory. Its output is
	// captured, so a failing run prints its own message through the assertion below.
	const CommandResult run = RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/classic/depth_hack.py") +
	                                     " " + ShellQuote(out) + " 10000 149");
	ASSERT_EQ(run.status, 0) << run.out;
	const std::string bytes = ReadFileBytes(out);
	size_t at = 0;
	ASSERT_GE(bytes.size(), 4u);
	const int count = ReadInt(bytes, at);
	ASSERT_GT(count, 10000);
	// A case is five 4-byte fields (20 bytes) and two 16-float matrices (128 bytes). The 4 in
	// front is the case count already read, the 4 at the end the count of the field-of-view fits
	// that follow.
	ASSERT_GE(bytes.size(), 4 + static_cast<size_t>(count) * (20 + 128) + 4);
	int failures = 0;
	viewDef_s v{};
	// Ten failures end the loop, since a wrong formula would otherwise report thousands of cases.
	for (int c = 0; c < count && failures < 10; c++) {
		// Bit 1 of the flags marks a weapon, bit 2 sets the view's noGunFov and bit 4 turns on
		// cl_gunfov_adjust. The reads must keep the order in which the script wrote the fields.
		const int flags = ReadInt(bytes, at);
		const int width = ReadInt(bytes, at);
		const int height = ReadInt(bytes, at);
		const float gunFov = ReadFloat(bytes, at);
		const float modelDepth = ReadFloat(bytes, at);
		for (float &f : v.projectionMat) {
			f = ReadFloat(bytes, at);
		}
		float expected[16];
		for (float &f : expected) {
			f = ReadFloat(bytes, at);
		}
		// The viewport has an origin other than zero, so code that took the right edge for the
		// width would fail. A width of 640 gives a right edge of 642, and 642 - 3 + 1 is 640
		// again.
		v.viewportRect = Rect(3, 4, 3 + width - 1, 4 + height - 1);
		v.noGunFov = (flags & 2) != 0;
		cvarSystem->SetCVarFloat("cl_gunfov", gunFov);
		cvarSystem->SetCVarBool("cl_gunfov_adjust", (flags & 4) != 0);
		float ours[16];
		R_GetDepthHackProjectionMatrix(&v, (flags & 1) != 0, modelDepth, ours);
		for (int i = 0; i < 16; i++) {
			// Only elements 0 and 5 pass through tangents; the others are exact.
			const bool ok = (i == 0 || i == 5) ? static_cast<bool>(Near(ours[i], expected[i])) : ours[i] == expected[i];
			if (!ok) {
				ADD_FAILURE() << "case " << c << " element " << i << ": " << ours[i] << " vs " << expected[i]
				              << " (flags " << flags << ", viewport " << width << "x" << height << ", gun fov "
				              << gunFov << ", model depth " << modelDepth << ")";
				failures++;
			}
		}
	}
	const int fits = ReadInt(bytes, at);
	// A fit is four floats, or 16 bytes. Equality, not just a lower bound, also shows that the
	// matrix cases above were read with the right layout, as no byte may be left over.
	ASSERT_EQ(bytes.size(), at + static_cast<size_t>(fits) * 16);
	for (int c = 0; c < fits && failures < 10; c++) {
		const float fov = ReadFloat(bytes, at);
		const float a = ReadFloat(bytes, at);
		const float b = ReadFloat(bytes, at);
		const float expected = ReadFloat(bytes, at);
		const ::testing::AssertionResult near = Near(RB_CalcFovForAspect(fov, a, b), expected);
		if (!near) {
			ADD_FAILURE() << "fit " << fov << " " << a << " " << b << ": " << near.message();
			failures++;
		}
	}
}

TEST_F(DrawSurfacesTest, TheGunFieldOfViewAndTheModelHackChangeOnlyTheirElements) {
	const float degrees = 3.14159265358979f / 180.0f;
	// This viewport is 640 by 480, the 4:3 shape for which the gun's field of view comes out the
	// same with and without the adjustment.
	view.viewportRect = Rect(0, 0, 639, 479);
	struct row_t {
		const char *name;
		float gunFov;
		bool adjust;
		bool noGunFov;
		bool weapon;
		float modelDepth;
		// NaN is the marker because no real matrix element can be mistaken for it. It has to be
		// tested with isnan, since NaN compares unequal even to itself.
		float element0; // NaN: unchanged
		float element14;
	};
	const float nan = std::nanf("");
	// With the fixture's 14.5, a weapon scales the element to 3.625 and a model hack of 0.75 gives
	// 13.75. A weapon with a model hack also gives 13.75, so the model hack replaces the weapon's
	// scaling and does not add to it.
	const float p14 = view.projectionMat[14];
	const row_t rows[] = {
	    // 10 is raised to the 30-degree floor; on a 4:3 viewport the adjusted field is the same.
	    {"gun fov 10", 10.0f, false, false, true, 0.0f, 1.0f / std::tan(15.0f * degrees), p14 * 0.25f},
	    {"gun fov 10 adjusted", 10.0f, true, false, true, 0.0f, 1.0f / std::tan(15.0f * degrees), p14 * 0.25f},
	    {"gun fov 0", 0.0f, true, false, true, 0.0f, nan, p14 * 0.25f},
	    {"no gun fov flag", 90.0f, true, true, true, 0.0f, nan, p14 * 0.25f},
	    {"not a weapon", 90.0f, true, false, false, 0.0f, nan, p14},
	    {"model hack", 90.0f, true, false, false, 0.75f, nan, p14 - 0.75f},
	    {"model hack on a weapon", 90.0f, true, false, true, 0.75f, nan, p14 - 0.75f},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		cvarSystem->SetCVarFloat("cl_gunfov", row.gunFov);
		cvarSystem->SetCVarBool("cl_gunfov_adjust", row.adjust);
		view.noGunFov = row.noGunFov;
		float m[16];
		R_GetDepthHackProjectionMatrix(&view, row.weapon, row.modelDepth, m);
		for (int i = 0; i < 16; i++) {
			// A gun field of 10 counts as 30 degrees, and the element is one over the tangent of
			// half of that, about 3.732. A field of 0 leaves the view's own value in place.
			if (i == 0 && !std::isnan(row.element0)) {
				EXPECT_NEAR(m[0], row.element0, 1e-5f);
			} else if (i == 5 && !std::isnan(row.element0)) {
				// Here it is enough that element 5 follows the gun's field of view; its value is
				// compared in the oracle test.
				EXPECT_NE(m[5], view.projectionMat[5]);
			} else if (i == 14) {
				EXPECT_EQ(m[14], row.element14);
			} else {
				EXPECT_EQ(m[i], view.projectionMat[i]) << "element " << i;
			}
		}
	}
}

/*
	Element draws and their counters
*/

struct counters_t {
	// The order of the members is the order of the numbers in the tables below, which are filled
	// by position. Inserting a counter in the middle would shift every row.
	int draws, indexes, verts, refIndexes, refVerts, shadowDraws, shadowIndexes, shadowVerts, vboIndexes;
	// Comparing the bytes works because the struct holds nothing but ints and so has no padding; a
	// member of another type would need a comparison member by member.
	bool operator==(const counters_t &o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};
// GoogleTest prints mismatching values through this operator, so a failed row shows the nine
// counters and not raw bytes.
std::ostream &operator<<(std::ostream &out, const counters_t &c) {
	return out << c.draws << " " << c.indexes << " " << c.verts << " " << c.refIndexes << " " << c.refVerts << " "
	           << c.shadowDraws << " " << c.shadowIndexes << " " << c.shadowVerts << " " << c.vboIndexes;
}
counters_t Counters() {
	const backEndCounters_t &pc = backEnd.pc;
	return {pc.c_drawElements,   pc.c_drawIndexes,   pc.c_drawVertexes,   pc.c_drawRefIndexes, pc.c_drawRefVertexes,
	        pc.c_shadowElements, pc.c_shadowIndexes, pc.c_shadowVertexes, pc.c_vboIndexes};
}

TEST_F(DrawSurfacesTest, ElementDrawsCountWhatTheyDrawAsOneTable) {
	glIndex_t indexes[9] = {0, 1, 2, 0, 2, 3, 1, 3, 2};
	glIndex_t cached[12] = {};
	kaDrawVert verts[4] = {};
	srfTriangles_s ambient{};
	vertCache_s indexCache{};
	indexCache.clientMemory = reinterpret_cast<uint8_t *>(cached);
	// The offset is in bytes and skips two 4-byte indexes. Being nonzero, it exposes a draw that
	// passes the start of the cache memory without adding it.
	indexCache.offset = 8;
	indexCache.isIndex = 1;
	const void *cachePointer = reinterpret_cast<const uint8_t *>(cached) + 8;
	struct row_t {
		const char *name;
		bool shadow;
		int useIndexBuffers;
		bool hasIndexCache;
		bool sharesIndexes;
		bool sharesVerts;
		bool singleTriangle;
		bool serialize;
		bool noIndexArray;
		int drawnCount; // -1: no draw
		bool fromCache;
		counters_t counters;
	};
	// The counters record the surface's full size, not what reached GL: a single triangle draws 3
	// indexes but still counts 9. Shadow rows use the count of 6 passed to the draw, not the 9 of
	// the triangles, and a draw without an index array counts nothing.
	const row_t rows[] = {
	    {"plain", false, 0, false, false, false, false, false, false, 9, false, {1, 9, 4, 0, 0, 0, 0, 0, 0}},
	    {"index cache", false, 1, true, false, false, false, false, false, 9, true, {1, 9, 4, 0, 0, 0, 0, 0, 9}},
	    {"index cache unused", false, 0, true, false, false, false, false, false, 9, false, {1, 9, 4, 0, 0, 0, 0, 0, 0}},
	    {"shared arrays", false, 0, false, true, true, false, false, false, 9, false, {1, 9, 4, 9, 4, 0, 0, 0, 0}},
	    {"shared indexes", false, 0, false, true, false, false, false, false, 9, false, {1, 9, 4, 9, 0, 0, 0, 0, 0}},
	    {"single triangle", false, 0, false, false, false, true, false, false, 3, false, {1, 9, 4, 0, 0, 0, 0, 0, 0}},
	    {"serialised", false, 0, false, false, false, false, true, false, 9, false, {1, 9, 4, 0, 0, 0, 0, 0, 0}},
	    {"no index array", false, 0, false, false, false, false, false, true, -1, false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"shadow", true, 0, false, false, false, false, false, false, 6, false, {0, 0, 0, 0, 0, 1, 6, 4, 0}},
	    {"shadow index cache", true, 2, true, false, false, false, false, false, 6, true, {0, 0, 0, 0, 0, 1, 6, 4, 6}},
	    {"shadow single triangle", true, 0, false, false, false, true, true, false, 3, false, {0, 0, 0, 0, 0, 1, 6, 4, 0}},
	    {"shadow no index array", true, 0, false, false, false, false, false, true, -1, false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		backEnd.pc = backEndCounters_t{};
		recGL::Clear();
		cvarSystem->SetCVarInteger("r_useIndexBuffers", row.useIndexBuffers);
		cvarSystem->SetCVarBool("r_singleTriangle", row.singleTriangle);
		cvarSystem->SetCVarBool("r_glSerializeDraws", row.serialize);
		srfTriangles_s tri{};
		tri.numVerts = 4;
		tri.verts = verts;
		tri.numIndexes = 9;
		tri.indexes = row.noIndexArray ? nullptr : indexes;
		tri.indexCacheEntry = row.hasIndexCache ? &indexCache : nullptr;
		// Reference counters grow when an array is the very same pointer as the source surface's.
		// Indexes and vertexes are judged apart: sharing the indexes alone counts 9 reference
		// indexes and 0 reference vertexes.
		ambient = srfTriangles_s{};
		ambient.indexes = row.sharesIndexes ? indexes : nullptr;
		ambient.verts = row.sharesVerts ? verts : nullptr;
		tri.sourceSurface = (row.sharesIndexes || row.sharesVerts) ? &ambient : nullptr;
		drawSurf_s surf{};
		surf.triangles = &tri;
		if (row.shadow) {
			RB_DrawShadowElementsWithCounters(&surf, 6);
		} else {
			RB_DrawElementsWithCounters(&tri);
		}
		EXPECT_EQ(Counters(), row.counters);
		const recGLCalls elements = recGL::Named("glDrawElements");
		if (row.drawnCount < 0) {
			EXPECT_TRUE(elements.empty());
		} else {
			EXPECT_EQ(elements, (recGLCalls{{"glDrawElements", {GL_TRIANGLES, row.drawnCount, GL_UNSIGNED_INT,
			                                                    row.fromCache ? cachePointer : indexes}}}));
		}
		// Serialising ends a draw with one glFinish, for shadow draws as well as for plain ones.
		EXPECT_EQ(recGL::Count("glFinish"), row.serialize ? 1 : 0);
	}
}

// r_singleTriangle limits a draw to three indexes but must not raise a smaller one to three. With
// two indexes the count stays 2, where a fixed 3 would read past the end of the array.
TEST_F(DrawSurfacesTest, ASingleTriangleOfASmallerDrawReadsNoMoreThanItsIndexes) {
	cvarSystem->SetCVarBool("r_singleTriangle", true);
	glIndex_t two[2] = {0, 1};
	srfTriangles_s tri{};
	tri.numIndexes = 2;
	tri.indexes = two;
	RB_DrawElementsWithCounters(&tri);
	EXPECT_EQ(recGL::Named("glDrawElements"), (recGLCalls{{"glDrawElements", {GL_TRIANGLES, 2, GL_UNSIGNED_INT, two}}}));
}

/*
	Immediate and triangle-surface draws
*/

// A packed mesh of one batch over four vertexes, two triangles.
struct packedQuad_t {
	// The mesh points back at this model and the surface points at the mesh, so both refer into
	// this object. A copy would still point into the original; the tests therefore build one in
	// place and pass it by address.
	moRenderModelMD5R model;
	srfTriangles_s tri{};
	kaVec3 positions[4] = {kaVec3(1, 2, 3), kaVec3(4, 5, 6), kaVec3(7, 8, 9), kaVec3(10, 11, 12)};
	int triangles[6] = {0, 1, 2, 0, 2, 3};

	packedQuad_t() {
		moMD5RVertexFormatDesc format;
		format.hasPosition = true;
		format.positionDimension = 3;
		format.hasNormal = true;
		format.hasTexCoord[0] = true;
		format.texCoordDimension[0] = 2;
		moMD5RVertexBufferDesc &vb = model.vertexBuffers.Alloc();
		// The buffer is sized for its four vertexes here, before the loop below writes to its
		// arrays by index.
		R_MD5R_InitVertexBufferDesc(vb, format, 4);
		for (int i = 0; i < 4; i++) {
			vb.normals[i] = kaVec3(0.0f, 0.0f, 1.0f);
			vb.positions[i] = kaVec4(positions[i].x, positions[i].y, positions[i].z, 1.0f);
			// Each vertex gets its own pair, from (0, 1) for vertex 0 to (0.75, 0.25) for vertex
			// 3, so a swapped or repeated vertex can be told from the right one.
			vb.texCoords[0][i] = kaVec4(0.25f * i, 1.0f - 0.25f * i, 0.0f, 0.0f);
		}
		moMD5RIndexBufferDesc &ib = model.indexBuffers.Alloc();
		R_MD5R_InitIndexBufferDesc(ib, 6);
		std::copy(triangles, triangles + 6, ib.indices.Ptr());
		moMD5RMesh &mesh = model.meshes.Alloc();
		mesh.model = &model;
		// Both roles of the mesh, silhouette trace and draw, share buffer 0. Their batch ranges
		// and totals below must therefore agree: four vertexes, six indexes, two triangles.
		mesh.silTraceVertexBuffer = mesh.drawVertexBuffer = 0;
		mesh.silTraceIndexBuffer = mesh.drawIndexBuffer = 0;
		moMD5RPrimBatch &batch = mesh.primBatches.Alloc();
		batch.hasSilTraceGeometry = batch.hasDrawGeometry = true;
		batch.silTraceGeometry = {0, 4, 0, 2};
		batch.drawGeometry = {0, 4, 0, 2};
		mesh.numSilTraceVerts = mesh.numDrawVerts = 4;
		mesh.numSilTraceIndices = mesh.numDrawIndices = 6;
		mesh.numSilTraceTris = mesh.numDrawTris = 2;
		tri.packedMeshRef = &model.meshes[0];
		// These counts must equal the mesh's totals, or the expansion is refused. The surface's
		// own vertex and index arrays stay null, so whatever it draws has to come from the packed
		// mesh.
		tri.numVerts = 4;
		tri.numIndexes = 6;
	}
};

class DrawSurfacesFrameTest : public DrawSurfacesTest {
protected:
	void SetUp() override {
		DrawSurfacesTest::SetUp();
		// Expanded vertexes and indexes are placed in frame memory, so it has to exist before a
		// packed surface is drawn. TearDown releases it before the base fixture goes.
		R_InitFrameData();
	}
	void TearDown() override {
		R_ShutdownFrameData();
		DrawSurfacesTest::TearDown();
	}
};

TEST_F(DrawSurfacesFrameTest, AnImmediateDrawOfAPackedSurfaceExpandsItsMeshIntoOneBeginEnd) {
	packedQuad_t quad;
	RB_DrawElementsImmediate(&quad.tri);
	const recGLCalls &calls = recGL::Calls();
	// Six indexes with a texture coordinate and a position each make twelve calls, and glBegin and
	// glEnd make two more. The loop below depends on this exact layout.
	ASSERT_EQ(calls.size(), 2u + 12u) << testing::PrintToString(calls);
	EXPECT_EQ(calls.front(), (recGLCall_t{"glBegin", {GL_TRIANGLES}}));
	EXPECT_EQ(calls.back(), (recGLCall_t{"glEnd", {}}));
	for (int i = 0; i < 6; i++) {
		// The texture coordinate has to come first, because glVertex emits the vertex with the
		// attributes current at that moment; in the other order each vertex would carry its
		// predecessor's coordinate.
		ASSERT_EQ(std::string(calls[1 + 2 * i].name), "glTexCoord2fv");
		ASSERT_EQ(std::string(calls[2 + 2 * i].name), "glVertex3fv");
		// The expanded arrays live in frame memory until the frame switch.
		const float *st = static_cast<const float *>(calls[1 + 2 * i].Arg(0).p);
		const float *xyz = static_cast<const float *>(calls[2 + 2 * i].Arg(0).p);
		const int v = quad.triangles[i];
		EXPECT_EQ(kaVec3(xyz[0], xyz[1], xyz[2]), quad.positions[v]) << i;
		EXPECT_EQ(st[0], 0.25f * v);
		EXPECT_EQ(st[1], 1.0f - 0.25f * v);
	}
	EXPECT_EQ(Counters(), (counters_t{1, 6, 4, 0, 0, 0, 0, 0, 0}));

	// A surface whose counts are not its mesh's is not expanded into arrays of its own size.
	recGL::Clear();
	// Three indexes against the mesh's six is a mismatch. The draw is dropped whole: not even an
	// empty glBegin and glEnd pair is recorded.
	quad.tri.numIndexes = 3;
	RB_DrawElementsImmediate(&quad.tri);
	EXPECT_TRUE(recGL::Calls().empty());
}

TEST_F(DrawSurfacesFrameTest, AnImmediateDrawOfPlainArraysFeedsEachIndexedVertex) {
	kaDrawVert verts[3] = {};
	// The indexes are out of order on purpose, so a draw that walked the vertex array directly
	// would give a different sequence.
	glIndex_t indexes[3] = {2, 0, 1};
	srfTriangles_s tri{};
	tri.numVerts = 3;
	tri.verts = verts;
	tri.numIndexes = 3;
	tri.indexes = indexes;
	RB_DrawElementsImmediate(&tri);
	recGLCalls expected = {{"glBegin", {GL_TRIANGLES}}};
	for (int i : {2, 0, 1}) {
		// The expected arguments are addresses inside verts, which means that plain arrays are
		// handed to GL as they are, with no expanded copy in between.
		expected.push_back({"glTexCoord2fv", {static_cast<const void *>(verts[i].st.ToFloatPtr())}});
		expected.push_back({"glVertex3fv", {static_cast<const void *>(verts[i].xyz.ToFloatPtr())}});
	}
	expected.push_back({"glEnd", {}});
	EXPECT_EQ(recGL::Calls(), expected);
	// Without arrays nothing is drawn or counted.
	recGL::Clear();
	backEnd.pc = backEndCounters_t{};
	tri.indexes = nullptr;
	RB_DrawElementsImmediate(&tri);
	EXPECT_TRUE(recGL::Calls().empty());
	EXPECT_EQ(Counters(), (counters_t{}));
}

TEST_F(DrawSurfacesFrameTest, ATriangleSurfaceDrawsFromItsAmbientCacheWithTheVertexStride) {
	kaDrawVert verts[3] = {};
	glIndex_t indexes[3] = {0, 1, 2};
	vertCache_s ambient{};
	ambient.clientMemory = reinterpret_cast<uint8_t *>(verts);
	srfTriangles_s tri{};
	tri.numVerts = 3;
	tri.verts = verts;
	tri.numIndexes = 3;
	tri.indexes = indexes;
	tri.vertexCacheEntry = &ambient;
	RB_RenderTriangleSurface(&tri);
	const uint8_t *base = reinterpret_cast<const uint8_t *>(verts);
	// The numbers 64 and 56 pin the size of kaDrawVert and the place of its texture coordinates. A
	// change to the vertex layout has to be carried over here, and into the 16-float steps of the
	// packed surface test.
	EXPECT_EQ(recGL::Named({"glVertexPointer", "glTexCoordPointer", "glDrawElements"}),
	          (recGLCalls{{"glVertexPointer", {3, GL_FLOAT, 64, static_cast<const void *>(base)}},
	                      {"glTexCoordPointer", {2, GL_FLOAT, 64, static_cast<const void *>(base + 56)}},
	                      {"glDrawElements", {GL_TRIANGLES, 3, GL_UNSIGNED_INT, indexes}}}));
	// Without an ambient cache it is drawn in immediate mode.
	recGL::Clear();
	tri.vertexCacheEntry = nullptr;
	RB_RenderTriangleSurface(&tri);
	EXPECT_EQ(recGL::Count("glBegin"), 1);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
}

TEST_F(DrawSurfacesFrameTest, APackedSurfaceGetsTheFramesCachesBeforeItDraws) {
	tr.backEndRenderer = BACKEND_ARB2; // the batch draws decline; the plain draw follows
	for (int useIndexBuffers : {0, 1}) {
		SCOPED_TRACE(useIndexBuffers);
		cvarSystem->SetCVarInteger("r_useIndexBuffers", useIndexBuffers);
		// The quad is built anew for each setting, so its cache entries start out null and must
		// come from the draw under test.
		packedQuad_t quad;
		recGL::Clear();
		drawSurf_s surf{};
		surf.triangles = &quad.tri;
		RB_T_RenderTriangleSurface(&surf);
		ASSERT_NE(quad.tri.vertexCacheEntry, nullptr);
		// Asking again for a surface that already has its caches succeeds, so callers need not
		// remember whether it was prepared earlier in the frame.
		EXPECT_TRUE(RB_EnsurePackedRenderTriangleCaches(&quad.tri, false, true));
		if (useIndexBuffers == 0) {
			// Its indexes exist only in the expanded copy: it is drawn the immediate way.
			EXPECT_EQ(quad.tri.indexCacheEntry, nullptr);
			EXPECT_EQ(recGL::Count("glDrawElements"), 0);
			EXPECT_EQ(recGL::Count("glBegin"), 1);
			EXPECT_EQ(recGL::Count("glVertex3fv"), 6);
			continue;
		}
		ASSERT_NE(quad.tri.indexCacheEntry, nullptr);
		const recGLCalls elements = recGL::Named("glDrawElements");
		ASSERT_EQ(elements.size(), 1u);
		const int *drawnIndexes = static_cast<const int *>(elements[0].Arg(3).p);
		ASSERT_NE(drawnIndexes, nullptr);
		// The recorded pointer leads to client memory, so the indexes can be read back through it
		// and compared with the quad's own.
		EXPECT_EQ(std::vector<int>(drawnIndexes, drawnIndexes + 6), std::vector<int>(quad.triangles, quad.triangles + 6));
		const float *xyz = static_cast<const float *>(recGL::Named("glVertexPointer")[0].Arg(3).p);
		// A vertex takes 16 floats (64 bytes), so vertex 3 starts at float 48 and its position
		// must be (10, 11, 12). Checking the last vertex shows that the stride and the whole copy
		// are right.
		EXPECT_EQ(kaVec3(xyz[16 * 3], xyz[16 * 3 + 1], xyz[16 * 3 + 2]), quad.positions[3]);
	}
	// Caches that cannot be made leave the surface undrawn.
	packedQuad_t broken;
	broken.tri.numIndexes = 3;
	recGL::Clear();
	EXPECT_FALSE(RB_EnsurePackedRenderTriangleCaches(&broken.tri, false, true));
	RB_RenderTriangleSurface(&broken.tri);
	EXPECT_EQ(recGL::Count("glDrawElements") + recGL::Count("glBegin"), 0);
	// A null surface needs no caches, so the answer is success and not failure.
	EXPECT_TRUE(RB_EnsurePackedRenderTriangleCaches(nullptr, true, true));
}

/*
	The view drawing
*/

TEST_F(DrawSurfacesTest, TheViewDrawingFollowsItsSurfacesAndTheSkipCvars) {
	drawSurf_s surface{};
	// One empty surface fills all three slots: the drawing function is replaced below and does not
	// look at them, so just the array pointer and the count matter.
	const drawSurf_s *surfaces[3] = {&surface, &surface, &surface};
	viewDef_s twoD{};
	twoD.surfaces = surfaces;
	twoD.surfaceCount = 2;
	view.surfaces = surfaces;
	view.surfaceCount = 3;
	// The two copies separate the conditions: a count of zero with an array, and an array pointer
	// of null with a count of 3. Either one keeps the view from being drawn.
	viewDef_s empty = view;
	empty.surfaceCount = 0;
	viewDef_s noArray = view;
	noArray.surfaces = nullptr;
	rb_drawViewFunction = [] { recGL::Append("RB_STD_DrawView", {}); };
	struct row_t {
		const char *name;
		viewDef_s *view;
		bool skipRender;
		bool skipContext;
		bool drawn;
		bool defaultStateAfter;
	};
	const row_t rows[] = {
	    {"3D", &view, false, false, true, false},
	    {"2D", &twoD, false, false, true, false},
	    {"no surfaces", &empty, false, false, false, false},
	    {"no surface array", &noArray, false, false, false, false},
	    {"no view", nullptr, false, false, false, false},
	    {"3D skipped", &view, true, false, false, false},
	    {"2D under r_skipRender", &twoD, true, false, true, false},
	    {"3D without context", &view, false, true, true, true},
	    {"2D under r_skipRenderContext", &twoD, false, true, true, false},
	};
	for (const row_t &row : rows) {
		SCOPED_TRACE(row.name);
		cvarSystem->SetCVarBool("r_skipRender", row.skipRender);
		cvarSystem->SetCVarBool("r_skipRenderContext", row.skipContext);
		backEnd = rbBackEndState_t{};
		// The copied flags are raised first so that their clearing can be seen. They are expected
		// to be 0 in every row, even where the view is skipped or null.
		backEnd.currentRenderCopied = 1;
		backEnd.currentDepthCopied = 1;
		recGL::Clear();
		reached.clear();
		drawViewCommand_t cmd{};
		cmd.commandId = BECMD_DRAW_VIEW;
		cmd.viewDef = row.view;
		RB_DrawView(&cmd);
		EXPECT_EQ(backEnd.viewDef, row.view);
		EXPECT_EQ(backEnd.currentRenderCopied, 0);
		EXPECT_EQ(backEnd.currentDepthCopied, 0);
		EXPECT_EQ(recGL::Count("RB_STD_DrawView"), row.drawn ? 1 : 0);
		// The surface counter grows just for views that are drawn. The condition also protects the
		// null view's row, where view->surfaceCount must not be read.
		EXPECT_EQ(backEnd.pc.c_surfaces, row.drawn ? row.view->surfaceCount : 0);
		EXPECT_EQ(reached, std::vector<std::string>{});
		// The default state comes after the view: its depth clear value is its first call.
		const int drawnAt = recGL::Find("RB_STD_DrawView");
		// A marker that is not found gives a negative position. The search then starts at 0, and a
		// missing glClearDepth compares as not greater, which matches the rows that expect no
		// default state.
		EXPECT_EQ(recGL::Find("glClearDepth", drawnAt < 0 ? 0 : drawnAt) > drawnAt, row.defaultStateAfter);
		EXPECT_EQ(recGL::Count("glClearDepth"), row.defaultStateAfter ? 1 : 0);
	}
	// An error in the view leaves it through the view drawing.
	cvarSystem->SetCVarBool("r_skipRenderContext", true);
	// The function now throws, with r_skipRenderContext on and a 3D view that has surfaces, so the
	// error is raised inside the drawing itself and has to reach the caller.
	rb_drawViewFunction = [] { common->Error("GL_TexEnv: invalid env '0' passed\n"); };
	drawViewCommand_t cmd{};
	cmd.viewDef = &view;
	EXPECT_THROW(RB_DrawView(&cmd), kaException);
}

} // namespace drawsurfacestest

}  // namespace VELMOR_FILE_SCOPE
