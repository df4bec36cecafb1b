// Simple windows: draw-only records built from parsed windows. They lay out and draw like a window
// without taking anything over from their parent: no GUI or device context takeover, no virtual
// size, no HUD group, no clip rectangle of their own and no text measuring.

#include <cstring>

#include "engine/decls/DeclManager.h"
#include "lib/math/Matrix.h"
#include "renderer/materials/Material.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"
#include "ui/window/SimpleWindow.h"
#include "ui/window/Window.h"
#include "ui/window/WindowLayout.h"

namespace {

// The value first, then the binding: a bound copy must not write the value into the GUI state.
template <typename VAR, typename VALUE> void CopyBound(VAR &to, const VAR &from, const VALUE &value) {
	to = value;
	to.SetGuiInfo(from.GetDict(), from.GetName());
}

int KeyNameLength(const kaWinVar &var) {
	return var.GetName() != nullptr ? static_cast<int>(std::strlen(var.GetName())) : 0;
}

} // namespace

kaSimpleWindow::kaSimpleWindow(kaWindow *win)
	: name(win->name),
	  gui(win->gui),
	  dc(win->dc),
	  flags(win->flags),
	  drawRect(win->drawRect),
	  clientRect(win->clientRect),
	  textRect(win->textRect),
	  origin(win->origin),
	  fontNum(win->fontNum),
	  matScaleX(win->matScaleX),
	  matScaleY(win->matScaleY),
	  borderSize(win->borderSize),
	  textAlign(win->textAlign),
	  textAlignX(win->textAlignX),
	  textAlignY(win->textAlignY),
	  forceAspectWidth(win->forceAspectWidth),
	  forceAspectHeight(win->forceAspectHeight),
	  textSpacing(GUI_FloatToInt(win->textSpacing)),
	  // Kept in one byte: 300 becomes 44.
	  textStyle(static_cast<signed char>(GUI_FloatToInt(win->textStyle))),
	  screenAlignX(win->screenAlignX),
	  screenAlignY(win->screenAlignY),
	  textShadow(win->textShadow),
	  background(nullptr),
	  parent(win->parent),
	  hideCursor() {
	CopyBound(text, win->text, win->text.c_str());
	CopyBound(visible, win->visible, static_cast<bool>(win->visible));
	CopyBound(rect, win->rect, static_cast<const kaRectangle &>(win->rect));
	CopyBound(backColor, win->backColor, win->backColor.ToVec4());
	CopyBound(matColor, win->matColor, win->matColor.ToVec4());
	CopyBound(foreColor, win->foreColor, win->foreColor.ToVec4());
	CopyBound(borderColor, win->borderColor, win->borderColor.ToVec4());
	CopyBound(textScale, win->textScale, static_cast<float>(win->textScale));
	CopyBound(rotate, win->rotate, static_cast<float>(win->rotate));
	shear = win->shear;
	CopyBound(hideCursor, win->hideCursor, static_cast<bool>(win->hideCursor));

	// The name is first set through the window's material slot, which so follows the text again.
	backGroundName.SetMaterialPtr(win->backGroundName.GetMaterialPtr());
	CopyBound(backGroundName, win->backGroundName, win->backGroundName.c_str());
	if (backGroundName.NeedsUpdate()) {
		backGroundName.Update();
	}
	if (backGroundName.Length() != 0 && declManager != nullptr) {
		background = declManager->FindMaterial(backGroundName.c_str(), true);
		if (background != nullptr) {
			// The GUI sort, whatever the material's own or its state.
			background->SetSort(kaMaterial::SS_GUI);
			background->SetImageClassifications(1);
		}
	}
	backGroundName.SetMaterialPtr(&background);

	if (parent != nullptr) {
		kaWinVar *const bound[] = {&text, &visible, &rect, &backColor, &matColor, &foreColor, &borderColor, &textScale,
			&rotate, &shear, &backGroundName};
		for (kaWinVar *var : bound) {
			if (var->NeedsUpdate()) {
				parent->AddUpdateVar(var);
			}
		}
	}
}

kaSimpleWindow::~kaSimpleWindow() {}

void kaSimpleWindow::Redraw(float x, float y) {
	if (!visible) {
		return;
	}
	CalcClientRect(0.0f, 0.0f);
	// Without a device context there is nothing to draw through; the layout above still runs.
	if (dc == nullptr) {
		return;
	}
	dc->SetFont(fontNum);
	for (kaRectangle *r : {&drawRect, &clientRect, &textRect}) {
		r->x += x;
		r->y += y;
	}
	SetupTransforms(x, y);
	if ((flags & WINFLAG_NOCLIP) != 0) {
		dc->EnableClipping(false);
	}
	DrawBackground(drawRect);
	DrawBorderAndCaption(drawRect);
	dc->DrawText(text.c_str(), textScale, textAlign, foreColor, textRect, (flags & WINFLAG_NOWRAP) == 0, -1, false,
		nullptr, 0, static_cast<float>(textSpacing), textStyle, (flags & WINFLAG_CHATWINDOW) != 0);
	// Left as the identity, not the transform before: the parent restores its own after its children.
	dc->SetTransformInfo(vec3_origin, mat3_identity);
	if ((flags & WINFLAG_NOCLIP) != 0) {
		dc->EnableClipping(true);
	}
	for (kaRectangle *r : {&drawRect, &clientRect, &textRect}) {
		r->x -= x;
		r->y -= y;
	}
}

void kaSimpleWindow::CalcClientRect(float xofs, float yofs) {
	windowLayout_t layout = GUI_WindowLayoutOf(*this);
	layout.centre = false;
	GUI_LayoutWindow(layout, xofs, yofs, drawRect, clientRect, textRect, origin);
}

void kaSimpleWindow::SetupTransforms(float x, float y) {
	GUI_SetupWindowTransforms(dc, origin, rotate, shear, x, y);
}

void kaSimpleWindow::DrawBackground(const kaRectangle &r) {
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
	bg.positiveAlphaOnly = true;
	GUI_DrawWindowBackground(bg, r);
}

void kaSimpleWindow::DrawBorderAndCaption(const kaRectangle &r) {
	// Unlike a full window's, drawn whatever the border colour's alpha.
	if (dc != nullptr && (flags & WINFLAG_BORDER) != 0 && borderSize != 0.0f) {
		dc->DrawRect(r.x, r.y, r.w, r.h, borderSize, borderColor);
	}
}

void kaSimpleWindow::StateChanged(bool redraw) {
	if (redraw && background != nullptr && gui != nullptr && background->CinematicLength() != 0) {
		background->UpdateCinematic(gui->GetTime());
	}
}

kaWinVar *kaSimpleWindow::GetWinVarByName(const char *varName) {
	if (varName == nullptr) {
		return nullptr;
	}
	const struct {
		const char *name;
		kaWinVar *var;
	} vars[] = {{"text", &text}, {"shear", &shear}, {"rotate", &rotate}, {"textScale", &textScale},
		{"borderColor", &borderColor}, {"foreColor", &foreColor}, {"matColor", &matColor}, {"backColor", &backColor},
		{"rect", &rect}, {"visible", &visible}, {"background", &backGroundName}};
	for (const auto &v : vars) {
		if (kaStr::Icmp(varName, v.name) == 0) {
			return v.var;
		}
	}
	return nullptr;
}

int kaSimpleWindow::GetWinVarOffset(kaWinVar *wv, drawWin_t *owner) {
	kaWinVar *const targets[7] = {&rect, &backColor, &matColor, &foreColor, &borderColor, &textScale, &rotate};
	for (int i = 0; i < 7; i++) {
		if (targets[i] == wv) {
			if (owner != nullptr) {
				owner->simp = this;
			}
			return kaWindow::simpleWindowTargetCodes[i];
		}
	}
	return -1;
}

int kaSimpleWindow::Size() {
	return static_cast<int>(sizeof(*this)) + static_cast<int>(name.HeapAllocated()) +
		static_cast<int>(text.GetStr().HeapAllocated()) + static_cast<int>(backGroundName.GetStr().HeapAllocated()) +
		KeyNameLength(text) + KeyNameLength(backGroundName);
}

void kaSimpleWindow::ResetCinematics() {
	if (background != nullptr) {
		background->ResetCinematicTime(gui != nullptr ? gui->GetTime() : 0);
	}
}

bool kaSimpleWindow::IsBackgroundCinematicComplete() const {
	if (background == nullptr || gui == nullptr || background->CinematicLength() <= 0) {
		return false;
	}
	const int status = background->CinematicStatus(gui->GetTime());
	return status == 0 || status == 2 || status == 5;
}
