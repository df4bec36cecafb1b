// 2-D drawing: characters and strings, the flush, the UI-viewport choice and the GUI root, through
// the surfaces of the render system's GUI model.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "renderer/classic/BackEndState.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

class RenderDrawTest : public LibTest {
protected:
	// The drawing functions work on globals, so the current render system and GUI model are saved
	// before the fixture's own go in. Frame data has to exist before anything is flushed, because
	// the emitted commands are linked there.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		savedRenderSystem = renderSystem;
		renderSystem = &tr;
		R_InitFrameData();
		glConfig = glDeviceConfig_s{};
		// FlushGui emits nothing without a context, so the configuration claims to have one.
		glConfig.isInitialized = true;
		glConfig.windowWidth = 1280;
		glConfig.windowHeight = 720;
		// A 4:3 interface centred in the wide window.
		glConfig.uiViewport[0] = 160;
		glConfig.uiViewport[1] = 0;
		glConfig.uiViewport[2] = 960;
		glConfig.uiViewport[3] = 720;
		tr.renderCrops[0] = {0, 0, 1280, 720};
		tr.currentRenderCrop = 0;
		tr.currentRenderTexture = nullptr;
		tr.useUIViewportFor2D = true;
		tr.viewDef = nullptr;
		savedGui = tr.guiModel;
		// Drawing now ends up in the fixture's model, whose vertices and surfaces the tests can
		// read.
		tr.guiModel = &gui;
		gui.Clear();
	}
	// The global model pointer is put back first, while the fixture's model still exists; that
	// member is destroyed only after this function.
	void TearDown() override {
		tr.guiModel = savedGui;
		R_ShutdownFrameData();
		std::memset(tr.frameCounters, 0, sizeof(tr.frameCounters));
		glConfig = glDeviceConfig_s{};
		renderSystem = savedRenderSystem;
	}
	// Walks the frame's command list from its head, so the views come in the order they were
	// emitted. The command id is checked before the cast because the list mixes several command
	// types. The pointers are borrowed from the frame's commands and must not be used after the
	// frame data is shut down.
	static std::vector<const viewDef_s *> Views() {
		std::vector<const viewDef_s *> views;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			if (cmd->commandId == BECMD_DRAW_VIEW) {
				views.push_back(static_cast<const drawViewCommand_t *>(cmd)->viewDef);
			}
		}
		return views;
	}
	static int Count(int kind) {
		int n = 0;
		for (const emptyCommand_t *cmd = frameData->commandHead; cmd != nullptr; cmd = cmd->next) {
			n += cmd->commandId == kind ? 1 : 0;
		}
		return n;
	}

	// The rectangles the model holds, in order: each its first and third corner and its colour.
	struct rect_t {
		kaDrawVert first, third;
		kaVec4 colour;
	};
	std::vector<rect_t> Rects() const {
		std::vector<rect_t> rects;
		for (int s = 0; s < gui.NumSurfaces(); s++) {
			const guiModelSurface_t &surf = gui.Surface(s);
			// Four vertices in a row make a rectangle, and corners 0 and 2 lie opposite each
			// other. Eight vertices give two rounds, at 0 and 4; an incomplete group at the end is
			// skipped.
			for (int v = 0; v + 3 < surf.numVerts; v += 4) {
				const kaDrawVert *corner = &gui.Vertices()[surf.firstVert + v];
				// The colour is stored for the whole surface, so all rectangles of one surface
				// report the same.
				rects.push_back({corner[0], corner[2], kaVec4(surf.color[0], surf.color[1], surf.color[2], surf.color[3])});
			}
		}
		return rects;
	}

	ScopedConsoleSystems console;
	kaGuiModel gui;
	kaGuiModel *savedGui = nullptr;
	kaRenderSystem *savedRenderSystem = nullptr;
	kaMaterial font;
};

TEST_F(RenderDrawTest, CharactersPickTheirCellAndRejectOnlyBelowMinusSixteenAndSpaces) {
	// Of the four calls only the first and last leave a rectangle: 16 rows above the top or more
	// hides a character completely, and a space draws nothing.
	tr.DrawSmallChar(10, -8, 'A', &font); // half above the screen
	tr.DrawSmallChar(10, -17, 'A', &font);
	tr.DrawSmallChar(10, 20, ' ', &font);
	// 0x141 & 0xFF is 0x41, the code of 'A', so this has to pick the same cell as the first call.
	tr.DrawBigChar(30, 40, 0x141, &font); // the low byte picks the cell
	const std::vector<rect_t> rects = Rects();
	ASSERT_EQ(rects.size(), 2u);
	const rect_t &a = rects[0];
	EXPECT_EQ(a.first.xyz.x, 10.0f);
	// A small character is 8 wide and 16 high. Starting at -8, its upper half is cut off, leaving
	// rows 0 to 8, and the texture's top edge moves down half a cell to 4.5 so that the glyph is
	// not squeezed.
	EXPECT_EQ(a.first.xyz.y, 0.0f);
	EXPECT_EQ(a.third.xyz.x, 18.0f);
	EXPECT_EQ(a.third.xyz.y, 8.0f);
	EXPECT_FLOAT_EQ(a.first.st.x, 1 * 0.0625f); // 'A' = 0x41: row 4, column 1
	EXPECT_FLOAT_EQ(a.first.st.y, 4.5f * 0.0625f);
	EXPECT_FLOAT_EQ(a.third.st.x, 2 * 0.0625f);
	EXPECT_FLOAT_EQ(a.third.st.y, 5 * 0.0625f);
	const rect_t &big = rects[1];
	EXPECT_EQ(big.third.xyz.x - big.first.xyz.x, 16.0f);
	EXPECT_EQ(big.third.xyz.y - big.first.xyz.y, 16.0f);
	EXPECT_FLOAT_EQ(big.first.st.x, a.first.st.x);
	EXPECT_FLOAT_EQ(big.first.st.y, 4 * 0.0625f);
	// One material and colour: one surface.
	EXPECT_EQ(gui.NumSurfaces(), 1);
}

TEST_F(RenderDrawTest, StringsAdvancePastSpacesAndEscapesTakeNoWidth) {
	const kaVec4 colour(0.2f, 0.4f, 0.6f, 0.5f);
	struct Case {
		const char *what;
		const char *text;
		bool force;
		bool big;
		// Left edges of the characters that are drawn. In "a b" the space takes a full step, so b
		// stands at 2 x 8 = 16, or at 2 x 16 = 32 in the big font. In "^1ab" the escape takes
		// none, so a stays at 0.
		std::vector<float> xs;
		std::vector<kaVec4> colours;
	} cases[] = {
	    {"space advances", "a b", false, false, {0, 16}, {colour, colour}},
	    {"big advances by sixteen", "a b", false, true, {0, 32}, {colour, colour}},
	    {"forced colour ignores escapes", "a^1b^2c", true, false, {0, 8, 16}, {colour, colour, colour}},
	    {"an escape keeps the caller's alpha", "^1ab", false, false, {0, 8},
	     {kaVec4(1, 0, 0, 0.5f), kaVec4(1, 0, 0, 0.5f)}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Each case starts with an empty model; otherwise the rectangles of the last one would be
		// counted too.
		gui.Clear();
		if (c.big) {
			tr.DrawBigStringExt(0, 0, c.text, colour, c.force, &font);
		} else {
			tr.DrawSmallStringExt(0, 0, c.text, colour, c.force, &font);
		}
		const std::vector<rect_t> rects = Rects();
		ASSERT_EQ(rects.size(), c.xs.size());
		for (size_t i = 0; i < c.xs.size(); i++) {
			EXPECT_EQ(rects[i].first.xyz.x, c.xs[i]) << i;
			EXPECT_TRUE(rects[i].colour.Compare(c.colours[i], 0.001f)) << i;
		}
		// The string ends white again, for whatever is drawn next.
		const float *last = gui.CurrentSurface()->color;
		EXPECT_TRUE(kaVec4(last[0], last[1], last[2], last[3]).Compare(colorWhite, 0.0f));
	}
}

TEST_F(RenderDrawTest, TogglingTheUIViewportTwiceEmitsTheContentOnceWhereItWasDrawn) {
	tr.DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, &font);
	// Switching flushes the pending picture under the viewport it was drawn for. Switching back
	// finds an empty model and adds no second view.
	tr.SetUseUIViewportFor2D(false);
	tr.SetUseUIViewportFor2D(true);
	const std::vector<const viewDef_s *> views = Views();
	ASSERT_EQ(views.size(), 1u);
	EXPECT_EQ(views[0]->viewportRect.left, 160);
	EXPECT_EQ(views[0]->viewportRect.bottom, 0);
	// The edges are inclusive: 160 + 960 - 1 = 1119. The clip rectangle counts from the viewport's
	// own corner, so its right edge is 960 - 1 = 959.
	EXPECT_EQ(views[0]->viewportRect.right, 1119);
	EXPECT_EQ(views[0]->viewportRect.top, 719);
	EXPECT_EQ(views[0]->clipRect.right, 959);
	EXPECT_EQ(views[0]->surfaceCount, 1);
	EXPECT_TRUE(gui.IsEmpty());

	// Drawn without the UI viewport, the whole window takes it.
	tr.SetUseUIViewportFor2D(false);
	tr.DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, &font);
	tr.FlushGui();
	ASSERT_EQ(Views().size(), 2u);
	EXPECT_EQ(Views()[1]->viewportRect.left, 0);
	EXPECT_EQ(Views()[1]->viewportRect.right, 1279);

	// With the UI viewport equal to the window nothing needs flushing.
	glConfig.uiViewport[0] = 0;
	glConfig.uiViewport[2] = 1280;
	tr.DrawStretchPic(0, 0, 1, 1, 0, 0, 1, 1, &font);
	tr.SetUseUIViewportFor2D(true);
	EXPECT_TRUE(tr.GetUseUIViewportFor2D());
	EXPECT_EQ(Views().size(), 2u);
	EXPECT_FALSE(gui.IsEmpty());
}

TEST_F(RenderDrawTest, TwoDContentFollowsACropOrABoundTarget) {
	tr.CropRenderSize(320, 240, false, true);
	tr.DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, &font);
	// Ending the crop emits the waiting picture while the crop's size still applies, without a
	// call to FlushGui. The inclusive edges are 320 - 1 and 240 - 1.
	tr.UnCrop();
	ASSERT_EQ(Views().size(), 1u);
	EXPECT_EQ(Views()[0]->viewportRect.right, 319);
	EXPECT_EQ(Views()[0]->viewportRect.top, 239);
}

TEST_F(RenderDrawTest, TheGuiRootAppendsOneWindowTargetAndAFlushNeedsAContext) {
	tr.BeginGuiRoot();
	// Nothing was drawn since the first call, so the window target is still the last one set and
	// no second command is added.
	tr.BeginGuiRoot();
	EXPECT_EQ(Count(BECMD_SET_RENDER_TARGET), 1);
	tr.DrawStretchPic(0, 0, 1, 1, 0, 0, 1, 1, &font);
	// Without a context the flush keeps the content instead of dropping it, so the same picture
	// can go out once the context is back.
	glConfig.isInitialized = false;
	tr.FlushGui();
	EXPECT_FALSE(gui.IsEmpty());
	EXPECT_EQ(Views().size(), 0u);
	glConfig.isInitialized = true;
	tr.FlushGui();
	EXPECT_TRUE(gui.IsEmpty());
	EXPECT_EQ(Views().size(), 1u);
	// Content was drawn after the window target, so the next root binds it again.
	tr.BeginGuiRoot();
	EXPECT_EQ(Count(BECMD_SET_RENDER_TARGET), 2);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
