/*
 * Queues coloured pictures, triangles and text in guiModel and decides when that queue becomes a
 * view in the frame's command list. Text is broken into characters, each drawn as one cell of a
 * font material through the same picture call that other callers use. The current colour is state
 * held by the model, so it has to be set before the geometry it applies to. FlushGui turns the
 * queue into a view and empties it, and the viewport switch calls it first when queued drawing
 * would otherwise land in the wrong rectangle. The drawing calls do nothing while there is no
 * guiModel.
 */
#include "lib/Lib.h"
#include "lib/strings/Str.h"
#include "renderer/grid/GuiModel.h"
#include "renderer/system/RenderCommandList.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/FrameData.h"

/*
	2-D drawing on the 640x480 virtual screen. Everything goes into guiModel, which is emitted as
	one 2-D view whenever what follows must not be drawn under it: the end of the frame, a crop, a
	capture, a target change or a change of the viewport 2-D content maps to.
*/

void kaRenderSystemLocal::SetColor(const kaVec4 &rgba) {
	if (guiModel != nullptr) {
		guiModel->SetColor(rgba.x, rgba.y, rgba.z, rgba.w);
	}
}

void kaRenderSystemLocal::SetColor4(float r, float g, float b, float a) {
	if (guiModel != nullptr) {
		guiModel->SetColor(r, g, b, a);
	}
}

void kaRenderSystemLocal::DrawStretchPic(const kaDrawVert *verts, const int *indexes, int vertCount, int indexCount,
                                         const kaMaterial *material, bool clip, float minX, float minY, float maxX,
                                         float maxY) {
	if (guiModel != nullptr) {
		guiModel->DrawStretchPic(verts, indexes, vertCount, indexCount, material, clip, minX, minY, maxX, maxY);
	}
}

void kaRenderSystemLocal::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                         const kaMaterial *material) {
	if (guiModel != nullptr) {
		guiModel->DrawStretchPic(x, y, w, h, s1, t1, s2, t2, material);
	}
}

void kaRenderSystemLocal::DrawStretchTri(const kaVec2 &p1, const kaVec2 &p2, const kaVec2 &p3, const kaVec2 &t1,
                                         const kaVec2 &t2, const kaVec2 &t3, const kaMaterial *material) {
	if (guiModel != nullptr) {
		guiModel->DrawStretchTri(p1, p2, p3, t1, t2, t3, material);
	}
}

// One cell of the 16x16 character grid.
static void DrawCharCell(int x, int y, int ch, int width, const kaMaterial *material) {
	// Keeps the code within the 256 cells. 'A' is 65, so column 1 and row 4 give texture
	// coordinates 0.0625 and 0.25.
	ch &= 255;
	// A space draws nothing, and a cell 16 units high that starts above -16 lies wholly off the
	// top of the screen.
	if (ch == ' ' || y < -16) {
		return;
	}
	const float size = 0.0625f;
	const float col = static_cast<float>(ch & 15) * size;
	const float row = static_cast<float>(ch >> 4) * size;
	renderSystem->DrawStretchPic(static_cast<float>(x), static_cast<float>(y), static_cast<float>(width), 16.0f, col,
	                             row, col + size, row + size, material);
}

void kaRenderSystemLocal::DrawSmallChar(int x, int y, int ch, const kaMaterial *material) {
	DrawCharCell(x, y, ch, 8, material);
}

void kaRenderSystemLocal::DrawBigChar(int x, int y, int ch, const kaMaterial *material) {
	DrawCharCell(x, y, ch, 16, material);
}

// Walks the text one character or one colour escape at a time. An escape takes no room on the
// line, while a space still advances x although DrawCharCell draws nothing for it. Null text is
// treated as empty.
static void DrawStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
                          const kaMaterial *material, bool big) {
	renderSystem->SetColor(color);
	const int advance = big ? 16 : 8;
	for (const char *s = text != nullptr ? text : ""; *s != '\0';) {
		kaVec4 escape;
		bool reset = false;
		const int length = kaStr::ColorEscapeLength(s, &escape, &reset);
		if (length == 0) {
			if (big) {
				renderSystem->DrawBigChar(x, y, static_cast<unsigned char>(*s), material);
			} else {
				renderSystem->DrawSmallChar(x, y, static_cast<unsigned char>(*s), material);
			}
			x += advance;
			s++;
			continue;
		}
		// With forceColor the escape is still skipped, but it does not change the colour.
		if (!forceColor) {
			if (reset) {
				renderSystem->SetColor(color);
			} else {
				// An escape replaces only red, green and blue. The caller's alpha stays, so a
				// fading string fades as a whole.
				renderSystem->SetColor(kaVec4(escape.x, escape.y, escape.z, color.w));
			}
		}
		s += length;
	}
	// The colour outlives the call in guiModel, so it goes back to white for whatever is drawn
	// next.
	renderSystem->SetColor(colorWhite);
}

void kaRenderSystemLocal::DrawSmallStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
                                             const kaMaterial *material) {
	DrawStringExt(x, y, text, color, forceColor, material, false);
}

void kaRenderSystemLocal::DrawBigStringExt(int x, int y, const char *text, const kaVec4 &color, bool forceColor,
                                           const kaMaterial *material) {
	DrawStringExt(x, y, text, color, forceColor, material, true);
}

void kaRenderSystemLocal::FlushGui() {
	if (!glConfig.isInitialized || guiModel == nullptr) {
		return;
	}
	// Emitting copes with what is queued so far; without the Clear the same geometry would go out
	// again at the next flush.
	guiModel->EmitFullScreen();
	guiModel->Clear();
}

void kaRenderSystemLocal::SetUseUIViewportFor2D(bool on) {
	if (on == useUIViewportFor2D) {
		return;
	}
	const int32_t *ui = glConfig.uiViewport;
	const renderCropRect_t &crop = renderCrops[0];
	// The two rectangles measure y from opposite edges, hence the flip: in a window 1080 high, a
	// UI rectangle with y 100 and height 800 has its other edge at 180.
	const bool uiIsWindow = ui[0] == crop.x && glConfig.windowHeight - ui[1] - ui[3] == crop.y &&
	                        ui[2] == crop.width && ui[3] == crop.height;
	// An editor pane's 2D drawing keeps the pane's rectangles, whatever the mode.
	const bool ownViewport = viewDef != nullptr && viewDef->editorView;
	const bool unaffected = currentRenderCrop != 0 || currentRenderTexture != nullptr || ownViewport || uiIsWindow;
	// When the switch cannot move the queued drawing, the flag changes without a flush and the 2-D
	// batch stays whole. Scene feedback in the model rules out this shortcut.
	if (unaffected && (guiModel == nullptr || !guiModel->HasSceneFeedback())) {
		useUIViewportFor2D = on;
		return;
	}
	// The flush must come before the flag changes, so that what is already queued is emitted under
	// the old mapping.
	renderSystem->FlushGui();
	useUIViewportFor2D = on;
}

bool kaRenderSystemLocal::GetUseUIViewportFor2D() const {
	return useUIViewportFor2D;
}

// Makes the window the render target, but adds no bind when the last command in the frame list
// already selected it.
void kaRenderSystemLocal::BeginGuiRoot() {
	const bool deferredEmpty = r_deferredCommandHead == nullptr;
	bool windowTargetLast = false;
	if (frameData != nullptr && frameData->commandTail != nullptr &&
	    frameData->commandTail->commandId == BECMD_SET_RENDER_TARGET) {
		const setRenderTargetCommand_t *last = static_cast<const setRenderTargetCommand_t *>(frameData->commandTail);
		windowTargetLast = last->renderTexture == nullptr && last->renderTexture2 == nullptr;
	}
	// Waiting deferred commands are not visible at the frame list's tail, so the shortcut is taken
	// only when there are none.
	if (deferredEmpty && currentRenderTexture == nullptr && windowTargetLast) {
		return;
	}
	renderSystem->BindRenderTexture(nullptr, nullptr);
}

void kaRenderSystemLocal::GlobalToNormalizedDeviceCoordinates(const kaVec3 &global, kaVec3 &ndc) {
	R_GlobalToNormalizedDeviceCoordinates(global, ndc);
}
