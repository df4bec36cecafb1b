// Window drawing and layout: the rectangles that drawing, hit tests and scripts share, the
// background, border and text of a window, its overlays, and the walk over its subtree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "lib/math/Matrix.h"
#include "lib/math/Rotation.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/RetainedCVars.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/dc/DeviceContext.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/window/Window.h"
#include "ui/window/WindowLayout.h"

namespace {

// Redraw acts on three values: 1 stops it before time events run, 2 runs them but draws nothing,
// and 3 draws without running them. With no cvar system the result is 0, so drawing goes ahead.
int GuiSkipShaders() {
	return cvarSystem != nullptr ? cvarSystem->GetCVarInteger("r_skipGuiShaders") : 0;
}

const char *DrawSourceOf(const kaUserInterfaceLocal *gui) {
	return gui != nullptr ? gui->GetSourceFile() : "";
}

// Ignores case. A null never matches, not even another null, so callers can pass names they have
// not checked.
bool GuiNameIs(const char *a, const char *b) {
	return a != nullptr && b != nullptr && kaStr::Icmp(a, b) == 0;
}

// Position and width may be off by 0.01, but height by 1.01, so a rectangle 479 or 481 high still
// counts as the full screen.
bool GuiIsFullScreen(const kaRectangle &r) {
	return std::fabs(r.x) <= 0.01f && std::fabs(r.y) <= 0.01f && std::fabs(r.w - 640.0f) <= 0.01f &&
		std::fabs(r.h - 480.0f) <= 1.01f;
}

// The waveform meters of the game's HUD files.
struct waveformMeter_t {
	// Window name that selects the meter, compared without case.
	const char *window;
	// Start of the GUI state names that hold the sound source: "radio_audio" leads to
	// "radio_audio_emitter" and "radio_audio_channel".
	const char *prefix;
	// Number of bars and of samples fetched; it must not exceed the 40 entries of the sample array
	// in DrawWaveformMeter.
	int bars;
	// Selects the narrower bar span and the slanted cut at its ends; otherwise the bars fill the
	// whole rectangle.
	bool radio;
};

const char *const RADIO_HUDS[] = {"guis/hud.gui", "guis/hud_kravok.gui", "guis/vehicles/hud.gui", "guis/tzxhud.gui",
	"guis/tzxhud_kravok.gui", "guis/tzx_cannon_hud.gui", "guis/vehicles/speederplayerhud.gui",
	"guis/vehicles/gev_hud.gui", "guis/vehicles/airassault/turretplayerhud.gui"};

// Matches on window name and GUI file together, since names like "waveform" are not unique to
// these HUDs. The table entries are static, so the returned pointer stays valid after the call.
const waveformMeter_t *FindMeter(const char *windowName, const char *source) {
	static const waveformMeter_t radio = {"waveform", "radio_audio", 40, true};
	static const waveformMeter_t self = {"aud1_wave", "voice_self_audio", 24, false};
	static const waveformMeter_t voice = {"aud2_wave", "voice_audio", 24, false};
	if (GuiNameIs(windowName, radio.window)) {
		for (const char *hud : RADIO_HUDS) {
			if (GuiNameIs(source, hud)) {
				return &radio;
			}
		}
		// The name "waveform" settles the search here: outside the radio HUDs the window is an
		// ordinary one.
		return nullptr;
	}
	if (GuiNameIs(source, "guis/mphud.gui")) {
		if (GuiNameIs(windowName, self.window)) {
			return &self;
		}
		if (GuiNameIs(windowName, voice.window)) {
			return &voice;
		}
	}
	return nullptr;
}

const char *const SPLASH_MATERIALS[] = {"gfx/guis/mainmenu/splash", "gfx/guis/mainmenu/splash.dds",
	"gfx/splashScreen", "gfx/guis/loadscreens/generic", "gfx/guis/loadscreens/generic.dds"};

// Draws a material over the whole 640 x 480 screen past the device context: no aspect
// correction, clipping or group transform.
void DrawNativeFullScreen(const kaMaterial *material, const kaVec4 &color) {
	if (renderSystem == nullptr) {
		return;
	}
	// The viewport mode and the draw colour are shared renderer state, so the mode is saved and
	// put back and the colour returns to white; otherwise later 2D drawing would inherit them.
	const bool uiViewport = renderSystem->GetUseUIViewportFor2D();
	renderSystem->SetUseUIViewportFor2D(false);
	renderSystem->SetColor(color);
	renderSystem->DrawStretchPic(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f, 1.0f, material);
	renderSystem->SetColor(kaDeviceContext::colorWhite);
	renderSystem->SetUseUIViewportFor2D(uiViewport);
}

// The byte length of the last UTF-8 character of text[0, length): its lead byte and the
// continuation bytes after it.
int GuiLastCharacterLength(const char *text, int length) {
	int start = length - 1;
	// Continuation bytes have the form 10xxxxxx. For a text ending in the bytes C3 A9 the loop
	// steps back from A9 to C3 and the result is 2. The text must hold at least one byte.
	while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
		start--;
	}
	return length - start;
}

// Texts longer than this are searched for where they stop fitting before the ellipsis is cut,
// and the cut is measured character by character from this far past that point.
const int ELLIPSIS_SEARCH_MIN = 256;
const int ELLIPSIS_SEARCH_MARGIN = 64;

// Compares plain characters instead of calling isspace, which is undefined for the negative char
// values that UTF-8 bytes can have.
bool GuiIsBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

// Draws this window and then its subtree. The offset x, y is the parent's client position; it is
// added to the rectangles for the length of the call and taken off at the end, so between frames
// they stay relative to the parent.
void kaWindow::Redraw(float x, float y) {
	// The parent's gui and dc are taken over before either is used, so a window follows the tree
	// it hangs in. A null in the parent leaves the window's own value alone.
	if (parent != nullptr) {
		if (parent->gui != nullptr && parent->gui != gui) {
			gui = parent->gui;
		}
		if (parent->dc != nullptr && parent->dc != dc) {
			dc = parent->dc;
		}
	}
	if (gui == nullptr) {
		return;
	}
	int skip = GuiSkipShaders();
	if (skip == 1 || dc == nullptr) {
		return;
	}
	const int time = gui->GetTime();
	const bool desktop = (flags & WINFLAG_DESKTOP) != 0;
	// Only the desktop starts time events here, so a walk over the tree runs them once. They come
	// before the visibility test, so a hidden desktop still gets them.
	if (desktop && skip != 3) {
		RunTimeEvents(time);
		// Read again because an event that just ran may have changed the cvar.
		skip = GuiSkipShaders();
	}
	if (skip == 2) {
		return;
	}

	if ((flags & WINFLAG_SHOWTIME) != 0) {
		// Widened to 64 bits first, so the difference of two int times cannot overflow.
		const int64_t lineTime = static_cast<int64_t>(time) - static_cast<int64_t>(timeLine);
		const char *stateName = gui->GetStateString("name", "");
		// Formatted into a string rather than a buffer here: this frame is on the stack once per nesting level.
		const kaStr overlay = va(" %0.1f seconds\n%s", static_cast<double>(lineTime) / 1000.0, stateName);
		dc->DrawText(overlay.c_str(), 0.35f, 0, kaDeviceContext::colorWhite, kaRectangle(100.0f, 0.0f, 80.0f, 80.0f), false);
	}
	if ((flags & WINFLAG_SHOWCOORDS) != 0) {
		dc->EnableClipping(false);
		const kaStr overlay = va("x: %i y: %i  cursorx: %i cursory: %i", GUI_FloatToInt(rect.x()),
			GUI_FloatToInt(rect.y()), GUI_FloatToInt(gui->CursorX()), GUI_FloatToInt(gui->CursorY()));
		dc->DrawText(overlay.c_str(), 0.25f, 0, kaDeviceContext::colorWhite, kaRectangle(0.0f, 0.0f, 100.0f, 20.0f), false);
		dc->EnableClipping(true);
	}
	// Leaves before the child loop, so hiding a window hides its whole subtree. The two overlays
	// above still appear.
	if (!visible) {
		return;
	}

	// Laid out at offset 0 and shifted further down; the same x and y are subtracted at the end,
	// so the two steps must stay in balance.
	CalcClientRect(0.0f, 0.0f);

	// The desktop and a group scale of 1 need no group, so the object below is built with null
	// pointers and -1 anchors. It is a local of this function and therefore lives until the
	// children have been drawn.
	const bool neutralGroup = desktop || gui->HudGroupScale() == 1.0f;
	kaLegacyHudGroup group(neutralGroup ? nullptr : gui, neutralGroup ? nullptr : dc,
		neutralGroup ? -1 : HudGroupAnchorX(), neutralGroup ? -1 : HudGroupAnchorY());
	// A window as large as its layout neither moves nor scales with its group: the group then
	// applies to its children only.
	bool ownGroupSaved = false;
	float savedPivot[2] = {0.0f, 0.0f};
	float savedScale = 1.0f;
	// An anchor of 255 means none was set for the window itself.
	if (!neutralGroup && hudAnchorX == 255 && hudAnchorY == 255 && rect.w() >= forceAspectWidth &&
		rect.h() >= forceAspectHeight) {
		// The neutral pivot and scale last only through this window's own background, border and
		// text; the saved values go back before the child loop.
		savedPivot[0] = dc->groupPivot[0];
		savedPivot[1] = dc->groupPivot[1];
		savedScale = dc->groupScale;
		dc->groupPivot[0] = 0.0f;
		dc->groupPivot[1] = 0.0f;
		dc->groupScale = 1.0f;
		ownGroupSaved = true;
	}

	// Font and size are state of the shared device context, and the window drawn before this one
	// may have left others there.
	dc->SetFont(fontNum);
	dc->SetSize(forceAspectWidth, forceAspectHeight);

	clientRect.x += x;
	clientRect.y += y;
	drawRect.x += x;
	drawRect.y += y;
	// The screen position is kept after the offset is removed again, because the hit tests in
	// Contains read it between frames.
	actualX = drawRect.x;
	actualY = drawRect.y;
	textRect.x += x;
	textRect.y += y;

	kaVec3 savedOrigin;
	kaMat3 savedTransform;
	// Saved before SetupTransforms and restored after the child loop, so rotation and shear reach
	// the children but not the siblings.
	dc->GetTransformInfo(savedOrigin, savedTransform);
	SetupTransforms(x, y);

	DrawBackground(drawRect);
	DrawBorderAndCaption(drawRect);

	// Remembers whether a clip rectangle was pushed, so the pop below matches it on both paths.
	bool clipped = false;
	if ((flags & WINFLAG_NOCLIP) == 0 && !UsesSimpleWindowClipBehavior()) {
		kaRectangle clip = clientRect;
		if (desktop) {
			float ex = 0.0f;
			float ey = 0.0f;
			// On a screen wider than the layout the desktop's clip has to grow, or windows aligned
			// to the outer edges would be cut off. With ex at 100, a clip from 0 to 640 becomes
			// -100 to 740.
			dc->GetVirtualScreenExpansion(forceAspectWidth, forceAspectHeight, ex, ey);
			if (ex > 0.0f) {
				clip.x -= ex;
				clip.w += 2.0f * ex;
			}
			if (ey > 0.0f) {
				clip.y -= ey;
				clip.h += 2.0f * ey;
			}
		}
		dc->PushClipRect(clip);
		clipped = true;
	}

	// The window's own text is drawn before the children, so they cover it. It falls inside the
	// clip rectangle, while background and border were drawn before the push.
	Draw(time, x, y);
	if (gui_debug.GetBool()) {
		DebugDraw(time, x, y);
	}
	if (ownGroupSaved) {
		dc->groupPivot[0] = savedPivot[0];
		dc->groupPivot[1] = savedPivot[1];
		dc->groupScale = savedScale;
	}

	// Recursion is bounded by the parse's nesting limit.
	for (int i = 0; i < drawWindows.Num(); i++) {
		if (drawWindows[i].win != nullptr) {
			// A child's offset is the parent's client corner, already in screen terms here, plus
			// the scroll offset. Each entry is drawn as a full window if it has one, otherwise as
			// a simple one.
			drawWindows[i].win->Redraw(clientRect.x + xOffset, clientRect.y + yOffset);
		} else if (drawWindows[i].simp != nullptr) {
			drawWindows[i].simp->Redraw(clientRect.x + xOffset, clientRect.y + yOffset);
		}
	}

	dc->SetTransformInfo(savedOrigin, savedTransform);
	if (clipped) {
		dc->PopClipRect();
	}

	// Drawn after the subtree so the cursor lies on top. With gui_edit on, each window that gets
	// this far draws it; otherwise only a desktop that shows a cursor and is active or a menu.
	if (gui_edit.GetBool() || (desktop && (flags & WINFLAG_NOCURSOR) == 0 && !hideCursor &&
								  (gui->Active() || (flags & WINFLAG_MENUGUI) != 0))) {
		// The identity transform keeps the cursor upright whatever transform is in force.
		dc->SetTransformInfo(vec3_origin, mat3_identity);
		gui->DrawCursor();
	}

	if (gui_debug.GetBool() && desktop) {
		dc->EnableClipping(false);
		const kaStr overlay =
			va("x: %1.f y: %1.f", static_cast<double>(gui->CursorX()), static_cast<double>(gui->CursorY()));
		dc->DrawText(overlay.c_str(), 0.25f, 0, kaDeviceContext::colorWhite, kaRectangle(0.0f, 0.0f, 100.0f, 20.0f), false);
		dc->DrawText(gui->GetSourceFile(), 0.25f, 0, kaDeviceContext::colorWhite,
			kaRectangle(0.0f, 20.0f, 300.0f, 20.0f), false);
		dc->EnableClipping(true);
	}

	drawRect.x -= x;
	drawRect.y -= y;
	clientRect.x -= x;
	clientRect.y -= y;
	textRect.x -= x;
	textRect.y -= y;
}

// Computes the rectangles from a snapshot of the window in a fixed order: authored rectangle,
// inversion, centring, offset, screen edge alignment, then the special cases by file. The client
// and text rectangles derive from the finished draw rectangle, so a change of position belongs
// before them.
void GUI_LayoutWindow(const windowLayout_t &layout, float xofs, float yofs, kaRectangle &drawRect,
	kaRectangle &clientRect, kaRectangle &textRect, kaVec2 &origin) {
	const kaRectangle &rect = layout.rect;
	const unsigned int flags = layout.flags;
	const kaWindow *parent = layout.parent;
	kaDeviceContext *dc = layout.dc;
	kaUserInterfaceLocal *gui = layout.gui;
	const char *name = layout.name != nullptr ? layout.name : "";
	drawRect = rect;
	// With this flag the authored point is the bottom right corner: a rectangle at 100, 50 of size
	// 20 x 10 is drawn at 80, 40.
	if ((flags & WINFLAG_INVERTRECT) != 0) {
		drawRect.x = rect.x - rect.w;
		drawRect.y = rect.y - rect.h;
	}
	// Centring replaces the authored coordinate on that axis. A window 50 wide in a parent 200
	// wide lands at 75.
	if (layout.centre && (flags & (WINFLAG_HCENTER | WINFLAG_VCENTER)) != 0 && parent != nullptr) {
		if ((flags & WINFLAG_HCENTER) != 0) {
			drawRect.x = (parent->rect.w() - rect.w) * 0.5f;
		}
		if ((flags & WINFLAG_VCENTER) != 0) {
			drawRect.y = (parent->rect.h() - rect.h) * 0.5f;
		}
	}
	drawRect.x += xofs;
	drawRect.y += yofs;

	// A parent that is itself aligned on an axis has already moved and carries its children along,
	// so shifting the child as well would count the edge twice. The desktop does not count as such
	// a parent.
	const bool parentAligns = parent != nullptr && (parent->flags & WINFLAG_DESKTOP) == 0;
	const bool alignX = !(parentAligns && parent->screenAlignX != 0);
	const bool alignY = !(parentAligns && parent->screenAlignY != 0);
	const bool retainedHud = gui != nullptr && gui->RetainedHud();
	float ex = 0.0f;
	float ey = 0.0f;
	if (dc != nullptr) {
		dc->GetVirtualScreenExpansion(layout.forceAspectWidth, layout.forceAspectHeight, ex, ey);
	}
	if ((alignX || alignY) && dc != nullptr && !retainedHud) {
		// Order is left, top, right, bottom. The screen expansion is the starting value; when
		// LegacyEdges returns true, both axes are adjusted even if the expansion is 0.
		float edges[4] = {ex, ey, ex, ey};
		bool adjustX = ex > 0.0f;
		bool adjustY = ey > 0.0f;
		if (gui != nullptr && gui->LegacyEdges(edges)) {
			adjustX = true;
			adjustY = true;
		}
		// The Classic layout over retained views keeps the 4:3 rectangles it was authored with.
		if (gui != nullptr && gui->HudKeepStockRects()) {
			adjustX = false;
			adjustY = false;
		}
		if (alignX && adjustX) {
			// 1 pulls the window towards the left edge, 2 pushes it towards the right. With edges
			// of 100, an x of 10 becomes -90 in the first case and 110 in the second.
			if (layout.screenAlignX == 1) {
				drawRect.x -= edges[0];
			} else if (layout.screenAlignX == 2) {
				drawRect.x += edges[2];
			}
		}
		if (alignY && adjustY) {
			if (layout.screenAlignY == 1) {
				drawRect.y -= edges[1];
			} else if (layout.screenAlignY == 2) {
				drawRect.y += edges[3];
			}
		}

		// The game's own HUD files lay a few windows out against the whole widened screen.
		if (gui != nullptr && name[0] != '\0') {
			const char *source = gui->GetSourceFile();
			if (ex > 0.0f && GuiNameIs(source, "guis/mphud.gui")) {
				// The bar is stretched over the widened screen, and its title takes the shift
				// back. With ex at 100 the bar starts at -100 and is 840 wide; the title sits 100
				// inside it, at 0 again.
				if (GuiNameIs(name, "tourn_warmupbar") || GuiNameIs(name, "d_tourn_warmupbar")) {
					drawRect.x = xofs - ex;
					drawRect.w = 640.0f + 2.0f * ex;
				} else if (GuiNameIs(name, "tourn_warmup_title") && parent != nullptr &&
					GuiNameIs(parent->GetName(), "tourn_warmupbar")) {
					drawRect.x = xofs + ex;
					drawRect.w = 640.0f;
				}
			}
			// The exact comparison limits this to a window that still covers precisely 640 x 480
			// at this point; one that was moved or resized keeps its rectangle.
			if (GuiNameIs(source, "guis/msg.gui") && GuiNameIs(name, "msg_black") &&
				drawRect == kaRectangle(0.0f, 0.0f, 640.0f, 480.0f)) {
				drawRect = kaRectangle(-ex, -ey, 640.0f + 2.0f * ex, 480.0f + 2.0f * ey);
			}
		}
	}

	clientRect = drawRect;
	// A rectangle without area leaves textRect as the caller passed it in.
	if (rect.w > 0.0f && rect.h > 0.0f) {
		const float borderSize = layout.borderSize;
		if ((flags & WINFLAG_BORDER) != 0 && borderSize != 0.0f) {
			clientRect.x += borderSize;
			clientRect.y += borderSize;
			clientRect.w -= borderSize;
			clientRect.h -= borderSize;
		}
		// The text starts 2 units inside the client area. The alignment offsets move the rectangle
		// without narrowing it; only the 2 units come off its size.
		textRect = clientRect;
		textRect.x += 2.0f + layout.textAlignX;
		textRect.y += 2.0f + layout.textAlignY;
		textRect.w -= 2.0f;
		textRect.h -= 2.0f;
	}
	// The pivot for rotation and shear is the middle of the authored rectangle: 10, 20 with size
	// 100 x 40 gives 60, 40. The redraw offset is added later in GUI_SetupWindowTransforms.
	origin.Set(rect.x + rect.w * 0.5f, rect.y + rect.h * 0.5f);
}

void kaWindow::CalcClientRect(float xofs, float yofs) {
	windowLayout_t layout = GUI_WindowLayoutOf(*this);
	GUI_LayoutWindow(layout, xofs, yofs, drawRect, clientRect, textRect, origin);
}

// Refreshes the screen positions used by hit tests without drawing. It walks the tree with the
// same offsets as Redraw, but covers hidden windows too and skips simple windows, then makes the
// rectangles relative again.
void kaWindow::CalcRects(float x, float y) {
	CalcClientRect(0.0f, 0.0f);
	drawRect.x += x;
	drawRect.y += y;
	clientRect.x += x;
	clientRect.y += y;
	actualX = drawRect.x;
	actualY = drawRect.y;
	for (int i = 0; i < drawWindows.Num(); i++) {
		if (drawWindows[i].win != nullptr) {
			drawWindows[i].win->CalcRects(clientRect.x + xOffset, clientRect.y + yOffset);
		}
	}
	drawRect.x -= x;
	drawRect.y -= y;
	clientRect.x -= x;
	clientRect.y -= y;
}

// Builds rotation times shear about the window's pivot and hands it to the device context. The
// static locals are scratch space filled afresh before use, so no value carries over between
// calls, but calls must not overlap on several threads.
void GUI_SetupWindowTransforms(kaDeviceContext *dc, const kaVec2 &origin, float rotate, const kaVec2 &shear, float x,
	float y) {
	static kaMat3 trans;
	static kaVec3 org;
	static kaMat3 smat;
	static kaRotation rot;
	static const kaVec3 vec(0.0f, 0.0f, 1.0f);

	trans.Identity();
	org.Set(origin.x + x, origin.y + y, 0.0f);
	if (rotate != 0.0f) {
		// Turns about the z axis through the pivot, which keeps the window in the plane of the
		// screen.
		rot = kaRotation(org, vec, rotate);
		trans = rot.ToMat3();
	}
	if (shear.x != 0.0f || shear.y != 0.0f) {
		smat.Identity();
		smat[0][1] = shear.x;
		smat[1][0] = shear.y;
		kaMat3 sheared;
		for (int r = 0; r < 3; r++) {
			for (int c = 0; c < 3; c++) {
				// Rotation stands on the left of the product. Without rotation the result is
				// simply the shear matrix, with shear.x in row 0 and shear.y in row 1.
				sheared[r][c] = trans[r][0] * smat[0][c] + trans[r][1] * smat[1][c] + trans[r][2] * smat[2][c];
			}
		}
		trans = sheared;
	}
	// A matrix within 1e-6 of identity is not sent, so the transform already in force, such as a
	// rotated parent's, keeps applying to this window.
	bool identity = true;
	for (int r = 0; r < 3 && identity; r++) {
		for (int c = 0; c < 3; c++) {
			// Negated so a NaN element counts as a transform the device context is given.
			if (!(std::fabs(trans[r][c] - (r == c ? 1.0f : 0.0f)) <= 1e-6f)) {
				identity = false;
				break;
			}
		}
	}
	if (!identity && dc != nullptr) {
		dc->SetTransformInfo(org, trans);
	}
}

void kaWindow::SetupTransforms(float x, float y) {
	GUI_SetupWindowTransforms(dc, origin, rotate, shear, x, y);
}

namespace {

// The waveform meters of the HUD files; true when bg's window is one and drew its bars.
bool DrawWaveformMeter(const windowBackground_t &bg, const kaRectangle &r) {
	kaDeviceContext *dc = bg.dc;
	kaUserInterfaceLocal *gui = bg.gui;
	const kaMaterial *background = bg.background;
	const kaVec4 &matColor = bg.matColor;
	// The negated size tests also reject NaN. Returning false at any of these exits lets the
	// caller draw the material in the ordinary way.
	if (!ui_retained.GetBool() || ui_hudLayout.GetInteger() == 0 || dc == nullptr || !(r.w > 0.0f) ||
		!(r.h > 0.0f)) {
		return false;
	}
	const waveformMeter_t *meter = FindMeter(bg.name, DrawSourceOf(gui));
	if (meter == nullptr) {
		return false;
	}
	const int count = meter->bars;
	// Starts at zero, so a meter with no sound world, emitter or channel still draws its row of
	// least bars.
	float samples[40] = {};
	const int emitter = gui != nullptr ? gui->GetStateInt(va("%s_emitter", meter->prefix), "0") : 0;
	const int channel = gui != nullptr ? gui->GetStateInt(va("%s_channel", meter->prefix), "0") : 0;
	kaSoundWorld *world = soundSystem != nullptr ? soundSystem->GetSoundWorldFromId(1) : nullptr;
	if (world != nullptr && emitter > 0 && channel > 0) {
		if (kaSoundEmitter *source = world->EmitterForIndex(emitter)) {
			source->AmplitudeHistory(channel, samples, count);
		}
	}
	// Giving each bar the last sample makes the meter rise and fall as one block instead of
	// running sideways. The last entry is the source and keeps its value throughout the loop.
	if (ui_retainedReducedMotion.GetBool()) {
		for (int i = 0; i < count; i++) {
			samples[i] = samples[count - 1];
		}
	}
	const bool waveformArt = background != nullptr && GuiNameIs(background->GetName(), "gfx/guis/hud/s_waveform");
	float lo = 0.0f;
	float hi = 1.0f;
	float offset = 0.0f;
	float barW = 1.0f / static_cast<float>(count);
	// These bounds are fractions of the rectangle. The radio meter uses only part of the width:
	// without the waveform art, 40 bars share 0.5624 of it, about 0.0141 each, starting at 0.2344.
	if (meter->radio) {
		lo = 0.0624f;
		hi = 0.9376f;
		const float span = waveformArt ? 0.6414634f : 0.56243896f;
		offset = waveformArt ? 0.17073171f : 0.23439023f;
		barW = span / static_cast<float>(count);
	}
	for (int i = 0; i < count; i++) {
		// Centre of the bar as a fraction of the width. With 24 bars, bar 0 is centred at 0.5 /
		// 24, about 0.021.
		const float c = (static_cast<float>(i) + 0.5f) * barW + offset;
		float low = lo;
		float high = hi;
		// Slanted limits trim the bars near the ends. With the art, the bottom is cut where c is
		// below about 0.266 and the top where c is above about 0.72; without it, the top is cut
		// where c is below about 0.328.
		if (meter->radio && waveformArt) {
			low = std::max(lo, (hi - lo) * ((41.0f * c - 29.5f) / 3.8f) + lo);
			high = std::min(hi, ((41.0f * c - 7.0f) / 3.9f) * (hi - lo) + lo);
		} else if (meter->radio) {
			low = std::max(lo, ((13.45f - 41.0f * c) / 3.84f) * (hi - lo) + lo);
		}
		const float s = samples[i];
		// Negated so a NaN sample draws the least bar.
		const float amp = !(s >= 0.0f) ? 0.0f : (s > 1.0f ? 0.32f : 0.32f * s * s);
		// The least bar is 0.024 of the height or one unit, whichever is larger. For a sample of
		// 0.5 and a height of 100, amp is 0.08 and half is 0.092, so the bar runs from 0.408 to
		// 0.592.
		const float half = std::max(0.012f, 0.5f / r.h) + amp;
		const float top = std::max(low, 0.5f - half);
		const float bottom = std::min(high, 0.5f + half);
		// Near the ends the slanted limits can cross, and then the bar is left out.
		if (top < bottom) {
			dc->DrawFilledRect(r.x + (c - barW * 0.5f) * r.w, r.y + top * r.h, r.w * barW, r.h * (bottom - top),
				matColor);
		}
	}
	return true;
}

// The texture window and placement of the background material's placement modes; false when no
// mode flag applies and the material is drawn plainly.
bool DrawPlacedMaterial(const windowBackground_t &bg, const kaRectangle &r) {
	kaDeviceContext *dc = bg.dc;
	const kaMaterial *background = bg.background;
	const unsigned int flags = bg.flags;
	const float iw = static_cast<float>(background->GetImageWidth());
	const float ih = static_cast<float>(background->GetImageHeight());
	// The modes divide by these sizes, so an image or rectangle without area falls through to
	// plain drawing.
	const bool sized = iw > 0.0f && ih > 0.0f && r.w > 0.0f && r.h > 0.0f;
	float x = r.x;
	float y = r.y;
	float w = r.w;
	float h = r.h;
	float s0 = 0.0f;
	float t0 = 0.0f;
	float s1 = 1.0f;
	float t1 = 1.0f;
	// Keeps the middle of the texture at the target's aspect ratio. An image aspect of 2 on a
	// target of 1 shows s from 0.25 to 0.75 at full height; equal ratios show the whole texture.
	const auto crop = [&](float ia, float ca) {
		if (ia > ca) {
			s0 = (1.0f - ca / ia) * 0.5f;
			s1 = s0 + ca / ia;
		} else if (ia < ca) {
			t0 = (1.0f - ia / ca) * 0.5f;
			t1 = t0 + ia / ca;
		}
	};
	bool placed = false;
	// Canvas fill wins over cover, and cover over fit, when several flags are set. It crops to the
	// aspect of the canvas rather than that of the rectangle.
	if ((flags & WINFLAG_MATCANVASFILL) != 0 && sized) {
		crop(iw / ih, dc != nullptr ? dc->GetCanvasAspect() : r.w / r.h);
		placed = true;
	}
	if (!placed) {
		float sx = 1.0f;
		float sy = 1.0f;
		if (dc != nullptr) {
			float ax = 0.0f;
			float ay = 0.0f;
			float aw = 1.0f;
			float ah = 1.0f;
			// Sending a unit rectangle through AdjustCoords yields the context's scale per axis,
			// so the ratios below compare shapes as they appear on screen. A scale that is not
			// positive counts as 1.
			dc->AdjustCoords(&ax, &ay, &aw, &ah);
			sx = aw > 0.0f ? aw : 1.0f;
			sy = ah > 0.0f ? ah : 1.0f;
		}
		// For an empty image or rectangle these ratios can be infinite or NaN; they are used only
		// behind the sized test.
		const float ia = iw / ih;
		const float ra = (sx * r.w) / (sy * r.h);
		if ((flags & WINFLAG_MATCOVER) != 0 && sized) {
			crop(ia, ra);
			placed = true;
		} else if ((flags & WINFLAG_MATFIT) != 0 && sized) {
			// Shrinks one side and centres the picture. With equal scales, an image of aspect 2 in
			// a 100 x 100 rectangle becomes 50 high and starts 25 lower.
			if (ia > ra) {
				h = (sx * r.w) / (sy * ia);
				y = r.y + (r.h - h) * 0.5f;
			} else if (ia < ra) {
				w = (r.h * sy * ia) / sx;
				x = r.x + (r.w - w) * 0.5f;
			}
			placed = true;
		}
	}
	if (!placed) {
		return false;
	}
	// Clipping works on the coordinates before they are adjusted to the screen and may change the
	// texture window too. A fully clipped picture returns true, since false would make the caller
	// draw it plainly.
	if (dc == nullptr || dc->ClippedCoords(&x, &y, &w, &h, &s0, &t0, &s1, &t1)) {
		return true;
	}
	dc->AdjustCoords(&x, &y, &w, &h);
	if (renderSystem != nullptr) {
		renderSystem->SetColor(bg.matColor);
	}
	dc->DrawStretchPic(x, y, w, h, s0, t0, s1, t1, background);
	return true;
}

} // namespace

// The layers go down in order: back colour, then one form of the material. A waveform meter, a
// native overlay and a placed material each replace the plain drawing at the end, and the first
// that applies wins.
void GUI_DrawWindowBackground(const windowBackground_t &bg, const kaRectangle &r) {
	kaDeviceContext *dc = bg.dc;
	const kaMaterial *background = bg.background;
	const unsigned int flags = bg.flags;
	const kaVec4 &matColor = bg.matColor;
	const char *name = bg.name != nullptr ? bg.name : "";
	if (dc == nullptr) {
		return;
	}
	// Negated so a NaN alpha draws for a full window, as any value but 0 does.
	const bool fill = bg.positiveAlphaOnly ? bg.backColor.w > 0.0f : !(bg.backColor.w == 0.0f);
	if (fill) {
		dc->DrawFilledRect(r.x, r.y, r.w, r.h, bg.backColor);
	}
	const bool material = bg.positiveAlphaOnly ? matColor.w > 0.0f : !(matColor.w == 0.0f);
	if (background == nullptr || !material) {
		return;
	}
	// The bars stand in for the material, but the back colour is already beneath them.
	if (DrawWaveformMeter(bg, r)) {
		return;
	}
	const char *materialName = background->GetName();
	const char *source = DrawSourceOf(bg.gui);
	if (GuiIsFullScreen(r)) {
		// A full-screen video gets black over the whole native screen first, so areas its own
		// aspect-corrected picture leaves open are not showing old content.
		if (kaStr::Icmpn(materialName, "video/", 6) == 0 || background->CinematicLength() > 0) {
			DrawNativeFullScreen(dc->WhiteMaterial(), kaDeviceContext::colorBlack);
		} else {
			// The splash pictures get a dark fill beneath them and are then still drawn by the
			// code below.
			for (const char *splash : SPLASH_MATERIALS) {
				if (GuiNameIs(materialName, splash)) {
					dc->DrawFilledRect(0.0f, 0.0f, 640.0f, 480.0f,
						kaVec4(24.0f / 255.0f, 26.0f / 255.0f, 8.0f / 255.0f, 1.0f));
					break;
				}
			}
		}
		// These overlays must reach the real screen edges, so they bypass the device context and
		// end the drawing here.
		if ((flags & WINFLAG_NATIVESCREENOVERLAY) != 0 ||
			(GuiNameIs(name, "damage") && GuiNameIs(materialName, "gfx/guis/common/add_box2") &&
				(GuiNameIs(source, "guis/vehicles/hud.gui") || GuiNameIs(source, "guis/vehicles/medchange.gui")))) {
			DrawNativeFullScreen(background, matColor);
			return;
		}
	}
	if (DrawPlacedMaterial(bg, r)) {
		return;
	}
	float scaleX = bg.matScaleX;
	float scaleY = bg.matScaleY;
	if ((flags & WINFLAG_NATURALMAT) != 0) {
		// An image without a size keeps the scale of 1 rather than dividing by 0.
		const float iw = static_cast<float>(background->GetImageWidth());
		const float ih = static_cast<float>(background->GetImageHeight());
		// The scale is the rectangle over the image: 256 units on an image 64 wide gives 4. It
		// replaces the window's own material scale.
		scaleX = iw > 0.0f ? r.w / iw : 1.0f;
		scaleY = ih > 0.0f ? r.h / ih : 1.0f;
	}
	dc->DrawMaterial(r.x, r.y, r.w, r.h, background, matColor, scaleX, scaleY);
}

// Copies the window's current values into a plain struct, so the drawing code itself needs no
// window object.
void kaWindow::DrawBackground(const kaRectangle &r) {
	windowBackground_t bg;
	bg.name = name.c_str();
	bg.flags = flags;
	bg.gui = gui;
	bg.dc = dc;
	bg.background = background;
	bg.backColor = backColor;
	bg.matColor = matColor;
	bg.matScaleX = matScaleX;
	bg.matScaleY = matScaleY;
	GUI_DrawWindowBackground(bg, r);
}

// Drawn over the background along the full draw rectangle. A border of no size or no alpha costs
// no draw call.
void kaWindow::DrawBorderAndCaption(const kaRectangle &r) {
	if (dc != nullptr && (flags & WINFLAG_BORDER) != 0 && borderSize != 0.0f && borderColor.w() != 0.0f) {
		dc->DrawRect(r.x, r.y, r.w, r.h, borderSize, borderColor);
	}
}

void kaWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	if (dc == nullptr) {
		return;
	}
	// Measuring is skipped unless the metrics are wanted or the shown text may differ from the
	// authored one.
	if (textMetricsWanted || ellipsis || keyNames || oneLine) {
		MeasureText();
	}
	if (textMetricsWanted) {
		textWidth = measuredWidth;
		textLines = measuredLines;
	}
	if (text.NeedsUpdate()) {
		text.Update();
	}
	if (text.Length() == 0) {
		return;
	}
	// Laid out once per change of the text or of what its layout depends on, not every frame.
	const bool display = (ellipsis || keyNames || oneLine) && displayTextValid;
	// The address and generation identify the string to the kept layout, so a switch between text
	// and displayText, or a new generation of either, is noticed. Both values must therefore come
	// from the same string as the characters.
	dc->DrawText(textLayout, display ? static_cast<const void *>(&displayText) : static_cast<const void *>(&text),
		display ? displayGeneration : text.Generation(), display ? displayText.c_str() : text.c_str(), textScale,
		textAlign, foreColor, textRect, (flags & WINFLAG_NOWRAP) == 0, static_cast<float>(GUI_FloatToInt(textSpacing)),
		GUI_FloatToInt(textStyle), (flags & WINFLAG_CHATWINDOW) != 0);
	if (gui_edit.GetBool()) {
		dc->EnableClipping(false);
		char label[128];
		std::snprintf(label, sizeof(label), "x: %i  y: %i", GUI_FloatToInt(rect.x()), GUI_FloatToInt(rect.y()));
		// The position label sits 15 units above the top left corner and the size label 5 below
		// the bottom right one, outside the window, which is why clipping is off.
		dc->DrawText(label, 0.25f, 0, kaDeviceContext::colorWhite,
			kaRectangle(rect.x(), rect.y() - 15.0f, 100.0f, 20.0f), false);
		std::snprintf(label, sizeof(label), "w: %i  h: %i", GUI_FloatToInt(rect.w()), GUI_FloatToInt(rect.h()));
		dc->DrawText(label, 0.25f, 0, kaDeviceContext::colorWhite,
			kaRectangle(rect.x() + rect.w(), rect.y() + rect.h() + 5.0f, 100.0f, 20.0f), false);
		dc->EnableClipping(true);
	}
}

// Measures the text and, where needed, builds the displayText that Draw shows in its place: key
// names first, then newlines, then the ellipsis, each step working on the result of the one
// before.
void kaWindow::MeasureText() {
	const bool legacyEdges = gui != nullptr && gui->LegacyEdgesPublished();
	const float scale = textScale;
	const float spacing = textSpacing;
	// Repeated calls cost only these comparisons while the font, scale, spacing, width, edge mode
	// and text generation are unchanged.
	if (measuredFont == fontNum && measuredScale == scale && measuredSpacing == spacing &&
		measuredRectWidth == textRect.w && measuredLegacyEdges == legacyEdges &&
		measuredGeneration == text.Generation()) {
		return;
	}
	measuredGeneration = text.Generation();
	// displayText keeps its address when rebuilt, so this count is what tells the layout in Draw
	// that its contents may have changed.
	displayGeneration++;
	measuredFont = fontNum;
	measuredScale = scale;
	measuredSpacing = spacing;
	measuredRectWidth = textRect.w;
	measuredLegacyEdges = legacyEdges;
	measuredText = text.c_str();
	// Cleared first, so an older shortened text is not shown once the new one fits.
	displayTextValid = false;

	kaStr source = text.c_str();
	if (legacyEdges && keyNames && kaDeviceContext::PlainKeyNames(text.c_str(), displayText)) {
		displayTextValid = true;
		source = displayText;
	}
	kaStr work = source;
	if (legacyEdges && oneLine && work.Find('\n') >= 0) {
		work.Replace("\n", " ");
		displayText = work;
		displayTextValid = true;
	}

	if (dc != nullptr) {
		// The context measures with its current font, which may still be another window's.
		SetFont();
	}
	// Converted to a whole number the same way as in Draw, so the measured width agrees with what
	// is drawn.
	const float letterSpacing = static_cast<float>(GUI_FloatToInt(spacing));
	const auto widthOf = [&](const char *line) -> float {
		return dc != nullptr ? static_cast<float>(dc->TextWidth(line, scale, 0, letterSpacing)) : 0.0f;
	};
	float width = 0.0f;
	int lines = 0;
	{
		const char *p = work.c_str();
		const int length = work.Length();
		int start = 0;
		// Runs one step past the last character to close a line that has no newline. "a\nb" counts
		// 2 lines, "a\n" counts 1 and an empty text 0.
		for (int i = 0; i <= length; i++) {
			if (i == length || p[i] == '\n') {
				if (i < length || i > start) {
					const std::string line(p + start, static_cast<size_t>(i - start));
					width = std::max(width, widthOf(line.c_str()));
					lines++;
				}
				start = i + 1;
			}
		}
	}
	float lineCount = static_cast<float>(lines);
	// Only a single line is shortened; several lines go to the branch that just limits the
	// reported width.
	if (ellipsis && lines == 1) {
		if (width <= textRect.w) {
			// fits as it is
		} else if (textRect.w > 0.0f) {
			const float dots = widthOf("...");
			std::string t(work.c_str(), static_cast<size_t>(work.Length()));
			const auto length = [&t]() { return static_cast<int>(t.size()); };
			// The next shorter candidate: one character less, then no trailing blanks and no
			// unfinished colour escape.
			const auto shorten = [&t, &length]() {
				// Removes a whole UTF-8 character, so no partial sequence is left behind. From
				// "red^1" the 1 goes first and then the bare ^, leaving "red".
				int end = length() - GuiLastCharacterLength(t.c_str(), length());
				while (end > 0 && GuiIsBlank(t[end - 1])) {
					end--;
				}
				if (end > 0 && t[end - 1] == '^') {
					end--;
				}
				t.resize(static_cast<size_t>(end));
			};
			// Measuring every candidate of a long text costs its length squared. Prefix widths grow
			// with the length apart from escapes a few bytes long, so a search finds where the text
			// stops fitting and the candidates well past it are skipped unmeasured.
			int skipTo = length();
			if (length() > ELLIPSIS_SEARCH_MIN) {
				int lo = 0;
				int hi = length();
				while (lo < hi) {
					// Rounded up so that lo = mid makes progress: with lo 3 and hi 4, mid is 4,
					// while rounding down would repeat 3 forever.
					const int mid = lo + (hi - lo + 1) / 2;
					const std::string prefix(t, 0, static_cast<size_t>(mid));
					if (widthOf(prefix.c_str()) + dots <= textRect.w) {
						lo = mid;
					} else {
						hi = mid - 1;
					}
				}
				// If the longest fitting prefix found is 300 bytes, cutting without measuring
				// stops at 364 or just below, and the exact loop takes over from there.
				skipTo = lo + ELLIPSIS_SEARCH_MARGIN;
			}
			while (length() > skipTo) {
				shorten();
			}
			// The whole text is already known to be too wide, so an uncut copy loses a character
			// before the first measurement.
			if (length() == work.Length()) {
				shorten();
			}
			while (true) {
				width = widthOf(t.c_str()) + dots;
				// An empty text ends the loop even when the dots alone are too wide; they are then
				// shown anyway and the reported width is limited to the rectangle.
				if (width <= textRect.w || t.empty()) {
					break;
				}
				shorten();
			}
			t += "...";
			displayText = t.c_str();
			displayTextValid = true;
			width = std::min(textRect.w, width);
		} else {
			// With no room at all no shortened text is made, and the rectangle's width is
			// reported.
			width = textRect.w;
		}
		lineCount = 1.0f;
	} else {
		width = std::min(textRect.w, width);
	}
	measuredWidth = width;
	measuredLines = lineCount;
}

// Outlines the draw rectangle in red with clipping off, so parts outside the parent's clip can be
// seen as well. It must run while the redraw offset is still added.
void kaWindow::DebugDraw(int /*time*/, float /*x*/, float /*y*/) {
	if (dc == nullptr) {
		return;
	}
	dc->EnableClipping(false);
	if (gui_debug.GetBool()) {
		dc->DrawRect(drawRect.x, drawRect.y, drawRect.w, drawRect.h, 1.0f, kaDeviceContext::colorRed);
	}
	dc->EnableClipping(true);
}

// An explicit anchor wins; 255 means none is set. Otherwise the screen alignment serves as anchor,
// and -1 stands for no group on this axis. A child of an aligned parent gets -1 because it already
// moves with that parent.
int kaWindow::HudGroupAnchorX() const {
	if (hudAnchorX != 255) {
		return hudAnchorX;
	}
	if (screenAlignX == 0 || (parent != nullptr && (parent->flags & WINFLAG_DESKTOP) == 0 && parent->screenAlignX != 0)) {
		return -1;
	}
	return screenAlignX;
}

// Decided independently of the x axis, so a window can be anchored on one axis only.
int kaWindow::HudGroupAnchorY() const {
	if (hudAnchorY != 255) {
		return hudAnchorY;
	}
	if (screenAlignY == 0 || (parent != nullptr && (parent->flags & WINFLAG_DESKTOP) == 0 && parent->screenAlignY != 0)) {
		return -1;
	}
	return screenAlignY;
}

// Tests against the screen position stored by the last Redraw or CalcRects, so one of them must
// have run. The edges are inclusive: x 10 and width 20 accept 10 to 30, and a point on a shared
// edge hits both neighbours.
bool kaWindow::Contains(float x, float y) const {
	if (drawRect.w == 0.0f && drawRect.h == 0.0f) {
		return false;
	}
	return x >= actualX && x <= actualX + drawRect.w && y >= actualY && y <= actualY + drawRect.h;
}

bool kaWindow::Contains(const kaRectangle &sr, float x, float y) const {
	// actualX - drawRect.x is the parent's offset on screen, which carries sr from the parent's
	// space to the screen. With actualX 110, drawRect.x 10 and sr.x 15, the test starts at 115.
	const float rx = sr.x + actualX - drawRect.x;
	const float ry = sr.y + actualY - drawRect.y;
	return x >= rx && x <= rx + sr.w && y >= ry && y <= ry + sr.h;
}

void kaWindow::ScreenToClient(kaRectangle *r) const {
	float sx = 0.0f;
	float sy = 0.0f;
	// Sums the authored positions from this window up to the root. With a parent at 100 and this
	// window at 10, a screen x of 130 becomes 20.
	for (const kaWindow *w = this; w != nullptr; w = w->parent) {
		sx += w->rect.x();
		sy += w->rect.y();
	}
	r->x -= sx;
	r->y -= sy;
}

// The inverse of ScreenToClient: it adds the same sum, so applying both brings the rectangle back,
// apart from rounding. The size is untouched.
void kaWindow::ClientToScreen(kaRectangle *r) const {
	float sx = 0.0f;
	float sy = 0.0f;
	for (const kaWindow *w = this; w != nullptr; w = w->parent) {
		sx += w->rect.x();
		sy += w->rect.y();
	}
	r->x += sx;
	r->y += sy;
}

void kaWindow::Move(float x, float y) {
	rect = kaRectangle(x, y, rect.w(), rect.h());
	// The position now comes from here, not from the expression that drove it.
	DisableRegister("rect");
}

// Unlike Move, this lays the rectangles out at once. The stored screen position changes only with
// the next Redraw or CalcRects.
void kaWindow::Size(float x, float y, float w, float h) {
	rect = kaRectangle(x, y, w, h);
	CalcClientRect(0.0f, 0.0f);
}

// Hands the context to the whole subtree, a null included, and tells a new context the layout size
// of each window in turn.
void kaWindow::SetDC(kaDeviceContext *d) {
	dc = d;
	if (dc != nullptr) {
		dc->SetSize(forceAspectWidth, forceAspectHeight);
	}
	for (int i = 0; i < children.Num(); i++) {
		children[i]->SetDC(d);
	}
}

void kaWindow::SetFont() {
	if (dc != nullptr) {
		dc->SetFont(fontNum);
	}
}

// The current font is set first because the context measures with it, and it stays set after the
// call. Without a context the result is 0.
float kaWindow::GetMaxCharHeight() {
	SetFont();
	return dc != nullptr ? static_cast<float>(dc->MaxCharHeight(textScale)) : 0.0f;
}

float kaWindow::GetMaxCharWidth() {
	SetFont();
	return dc != nullptr ? static_cast<float>(dc->MaxCharWidth(textScale)) : 0.0f;
}

// Looks the material up again from the current name; an empty name or no declaration manager
// leaves the window without a background.
void kaWindow::SetupBackground() {
	background = nullptr;
	if (backGroundName.NeedsUpdate()) {
		backGroundName.Update();
	}
	if (backGroundName.Length() != 0 && declManager != nullptr) {
		background = declManager->FindMaterial(backGroundName.c_str(), true);
		if (background != nullptr) {
			background->SetImageClassifications(1);
			// Materials sorted below 100 are moved to the GUI sort order. A default material
			// standing in for one not found keeps its own.
			if (!background->IsDefaulted() && background->GetSort() < 100.0f) {
				background->SetSort(kaMaterial::SS_GUI);
			}
		}
	}
	// Passes the address of the member rather than its value, even if no material was found, so
	// the name variable refers to this window's own pointer.
	backGroundName.SetMaterialPtr(&background);
}

void kaWindow::ResetCinematics() {
	if (background != nullptr) {
		// Restarts the video at the GUI's clock, the same clock that AdvanceCinematics and the
		// completion test use; without a GUI it starts at 0.
		background->ResetCinematicTime(gui != nullptr ? gui->GetTime() : 0);
	}
}

// A redraw shows the background's video at the GUI's time, not where it last stopped.
void kaWindow::AdvanceCinematics() {
	if (background != nullptr && gui != nullptr && background->CinematicLength() > 0) {
		background->UpdateCinematic(gui->GetTime());
	}
}

bool kaWindow::IsBackgroundCinematicComplete() const {
	// With no background, no GUI or no running length there is no video that could finish, so the
	// answer is false rather than true.
	if (background == nullptr || gui == nullptr || background->CinematicLength() <= 0) {
		return false;
	}
	const int status = background->CinematicStatus(gui->GetTime());
	return status == 0 || status == 2 || status == 5;
}
