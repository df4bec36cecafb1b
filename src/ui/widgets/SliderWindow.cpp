/*
 * Turns a number within a range into a thumb on a track, and turns keys, wheel and mouse back into
 * a number. HandleEvent and RouteMouseCoords work out a raw number and hand it to StoreValue;
 * CommitValue then snaps it and either tells the buddy window or writes the GUI state key and lets
 * UpdateCvar carry it to the cvar. Draw pulls the cvar in again before placing the thumb, so
 * changes made elsewhere show up. A parsed slider gets its cvar in PostParse, a scroll bar its
 * buddy in AttachAsScrollBar; with neither, nothing is drawn.
 */
#include "ui/widgets/SliderWindow.h"

#include <cmath>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/ScriptCommandPolicy.h"
#include "engine/decls/DeclManager.h"
#include "engine/input/KeyCodes.h"
#include "lib/text/Parser.h"
#include "platform/EventQueue.h"
#include "renderer/materials/Material.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/widgets/WidgetMaterial.h"

namespace {

bool Finite(float f) {
	return std::isfinite(f);
}

} // namespace

kaSliderWindow::kaSliderWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	CommonSliderInit();
}

kaSliderWindow::kaSliderWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	CommonSliderInit();
}

kaSliderWindow::~kaSliderWindow() = default;

// Shared by both constructors. The range of 0 to 100 in steps of 1 stands until the script or
// SetRange replaces it, and the zero thumb size makes Draw ask the material for its size.
void kaSliderWindow::CommonSliderInit() {
	value = 0.0f;
	low = 0.0f;
	high = 100.0f;
	thumbWidth = 0.0f;
	thumbHeight = 0.0f;
	stepSize = 1.0f;
	thumbRect = kaRectangle(0.0f, 0.0f, 0.0f, 0.0f);
	// The "_default" picture, looked up once a thumb is loaded.
	thumbMat = nullptr;
	vertical = false;
	verticalFlip = false;
	scrollbar = false;
	buddy = nullptr;
	cvar = nullptr;
	liveUpdate = true;
}

int kaSliderWindow::Allocated() {
	return kaWindow::Allocated();
}

kaWinVar *kaSliderWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName != nullptr) {
		if (kaStr::Icmp(varName, "value") == 0) {
			return &value;
		}
		if (kaStr::Icmp(varName, "cvar") == 0) {
			return &cvarStr;
		}
		if (kaStr::Icmp(varName, "liveUpdate") == 0) {
			return &liveUpdate;
		}
		if (kaStr::Icmp(varName, "cvarGroup") == 0) {
			return &cvarGroup;
		}
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

// Takes the key's value from src and answers true, or leaves the key to the base class. The range
// and step are stored unchecked here; ClampAndSnapValue and GetPageStep cope with unusable ones.
bool kaSliderWindow::ParseInternalVar(const char *varName, kaParser *src) {
	auto is = [varName](const char *k) { return kaStr::Icmp(varName, k) == 0; };
	if (is("stepsize") || is("step")) {
		stepSize = src->ParseFloat();
		return true;
	}
	if (is("low")) {
		low = src->ParseFloat();
		return true;
	}
	if (is("high")) {
		high = src->ParseFloat();
		return true;
	}
	if (is("vertical")) {
		vertical = src->ParseBool();
		return true;
	}
	if (is("verticalflip")) {
		verticalFlip = src->ParseBool();
		return true;
	}
	if (is("scrollbar")) {
		scrollbar = src->ParseBool();
		return true;
	}
	if (is("thumbshader")) {
		ParseString(src, thumbShader);
		// Sets the picture without its size; PostParse loads it again by the kept name through
		// LoadThumb, which takes the size too.
		thumbMat = WidgetMaterial(thumbShader.c_str());
		return true;
	}
	return kaWindow::ParseInternalVar(varName, src);
}

void kaSliderWindow::LoadThumb(const char *materialName) {
	thumbMat = WidgetMaterial(materialName != nullptr && materialName[0] != '\0' ? materialName : "_default");
	// Without a material the previous size stays. A size still at zero is filled in by Draw once
	// there is a material.
	if (thumbMat != nullptr) {
		thumbWidth = static_cast<float>(thumbMat->GetImageWidth());
		thumbHeight = static_cast<float>(thumbMat->GetImageHeight());
	}
}

float kaSliderWindow::AttachAsScrollBar(kaWindow *owner, bool horizontal, bool &isChild) {
	const char *barName = horizontal ? "gfx/guis/scrollbarh" : "gfx/guis/scrollbarv";
	const kaMaterial *mat = WidgetMaterial(barName);
	float imageWidth = 0.0f;
	float imageHeight = 0.0f;
	if (mat != nullptr) {
		imageWidth = static_cast<float>(mat->GetImageWidth());
		imageHeight = static_cast<float>(mat->GetImageHeight());
	}
	const kaRectangle &client = owner->clientRect;
	// The bar hugs the far edge and spans the other dimension: a client area of 200 by 100 with a
	// picture 16 wide puts a vertical bar at x 184, 16 wide and 100 high. With no material it has
	// no thickness.
	const kaRectangle barRect = horizontal ? kaRectangle(0.0f, client.h - imageHeight, client.w, imageHeight)
	                                       : kaRectangle(client.w - imageWidth, 0.0f, imageWidth, client.h);
	InitWithDefaults(horizontal ? "_scrollerWinH" : "_scrollerWinV", barRect, owner->foreColor, owner->matColor,
		mat != nullptr ? mat->GetName() : barName, "gfx/guis/scrollbar_thumb", !horizontal, true);
	// The flag is the caller's and outlives this call, so attaching again after a resize only
	// renews the rectangle and colours and does not insert the bar a second time.
	if (!isChild) {
		owner->InsertChild(this, nullptr);
		isChild = true;
	}
	SetBuddy(owner);
	return horizontal ? imageHeight : imageWidth;
}

void kaSliderWindow::InitWithDefaults(const char *winName, const kaRectangle &r, const kaVec4 &fore,
	const kaVec4 &mat, const char *backgroundName, const char *thumbShaderName, bool isVertical, bool isScrollbar) {
	// Comes first so that the settings below stand, whatever the initial state puts in the same
	// members.
	SetInitialState(winName);
	rect = r;
	foreColor = fore;
	matColor = mat;
	thumbShader = thumbShaderName != nullptr ? thumbShaderName : "";
	LoadThumb(thumbShader.c_str());
	background = WidgetMaterial(backgroundName);
	flags |= WINFLAG_HOLDCAPTURE;
	vertical = isVertical;
	scrollbar = isScrollbar;
}

void kaSliderWindow::PostParse() {
	kaWindow::PostParse();
	// Runs after the base class has finished its own parsing step and drops any value set so far;
	// the real one comes from the cvar at the next UpdateCvar.
	value = 0.0f;
	LoadThumb(thumbShader.c_str());
	flags |= WINFLAG_CANFOCUS | WINFLAG_HOLDCAPTURE;
	InitCvar();
}

void kaSliderWindow::SetRange(float newLow, float newHigh, float step) {
	low = newLow;
	high = newHigh;
	stepSize = step;
	// The old value may lie outside the new range or between its steps, so it is fitted again.
	value = ClampAndSnapValue(value);
}

void kaSliderWindow::SetValue(float v) {
	value = ClampAndSnapValue(v);
}

// A range, step or value that is not finite (a script's division by zero) snaps nothing and
// gives the low end, so no NaN or infinity reaches the state or the cvar.
float kaSliderWindow::ClampAndSnapValue(float v) const {
	if (!Finite(low)) {
		return 0.0f;
	}
	if (!Finite(high) || high <= low || !Finite(v)) {
		return low;
	}
	const float c = v < low ? low : (high < v ? high : v);
	// Written as a negated test so that a NaN step also lands here and is treated as no step: the
	// value is clamped but not snapped.
	if (!(stepSize > 0.0f) || !Finite(stepSize)) {
		return c;
	}
	// Steps are counted from low and rounded to the nearest. With a range of 0 to 10 and a step of
	// 4, 5 becomes 4, while 10 rounds up to 12 and needs the clamp below to come back to 10.
	const float s = low + stepSize * std::floor((c - low) / stepSize + 0.5f);
	if (!Finite(s)) {
		return low;
	}
	return s < low ? low : (high < s ? high : s);
}

// A page is a quarter of the range but at least one step: 25 for 0 to 100 by 1, and 40 if the step
// is 40. An empty or non-finite range gives 0, so paging does not move the value.
float kaSliderWindow::GetPageStep() const {
	const float range = high - low;
	if (!(range > 0.0f) || !Finite(range)) {
		return 0.0f;
	}
	const float step = stepSize > 0.0f && Finite(stepSize) ? stepSize : 1.0f;
	const float quarter = range * 0.25f;
	return step > quarter ? step : quarter;
}

// Looks the cvar up by name and clears the earlier result first, so a failed lookup leaves no old
// pointer behind. A missing name is reported only when there is no buddy, as a scroll bar does
// without a cvar.
void kaSliderWindow::InitCvar() {
	cvar = nullptr;
	cvarShownOnly = false;
	const char *source = gui != nullptr ? gui->GetSourceFile() : "";
	if (cvarStr.NeedsUpdate()) {
		cvarStr.Update();
	}
	if (cvarStr.Length() != 0) {
		cvar = cvarSystem != nullptr ? cvarSystem->Find(cvarStr.c_str()) : nullptr;
		if (cvar == nullptr) {
			common->Warning("kaSliderWindow::InitCvar: gui '%s' window '%s' references undefined cvar '%s'", source,
				name.c_str(), cvarStr.c_str());
		} else {
			cvarShownOnly = velmor::ScriptCVarShownOnly(cvarStr.c_str(), source, name.c_str());
		}
		return;
	}
	if (buddy == nullptr) {
		common->Warning("kaSliderWindow::InitCvar: gui '%s' window '%s' has an empty cvar string", source,
			name.c_str());
	}
}

// Brings cvar and state key together. With read set the state follows the cvar, otherwise the cvar
// follows the state: with 30 in the cvar and 50 in the state, reading leaves 30 in both and
// writing 50. Without force it does nothing while liveUpdate is off, so changes then wait for a
// named event.
void kaSliderWindow::UpdateCvar(bool read, bool force) {
	if (buddy != nullptr || cvar == nullptr) {
		return;
	}
	// A cvar that may only be shown turns a write into a read, which also puts the state key back
	// to the cvar's value after the user has moved the thumb.
	read = read || cvarShownOnly;
	if (!force && !liveUpdate) {
		return;
	}
	value = ClampAndSnapValue(cvar->GetFloat());
	const float k = gui != nullptr ? gui->GetStateFloat(CvarKey(), "0") : 0.0f;
	if (k == static_cast<float>(value)) {
		return;
	}
	if (read) {
		if (gui != nullptr) {
			gui->SetStateFloat(CvarKey(), value);
		}
		return;
	}
	value = ClampAndSnapValue(k);
	if (gui != nullptr) {
		gui->SetStateFloat(CvarKey(), value);
	}
	cvar->SetFloat(value);
}

void kaSliderWindow::CommitValue() {
	value = ClampAndSnapValue(value);
	if (buddy != nullptr) {
		buddy->HandleBuddyUpdate(this);
		return;
	}
	if (gui != nullptr && cvarStr.Length() != 0) {
		// Must come before UpdateCvar, which overwrites value with the cvar's and takes the new
		// number from this key.
		gui->SetStateFloat(CvarKey(), value);
	}
	UpdateCvar(false, false);
	if (scrollbar) {
		RunScript(ON_ACTION);
	}
}

void kaSliderWindow::StoreValue(float v) {
	value = v;
	CommitValue();
}

void kaSliderWindow::Activate(bool activate, kaStr &act) {
	kaWindow::Activate(activate, act);
	if (activate) {
		UpdateCvar(true, true);
	}
}

void kaSliderWindow::RunNamedEvent(const char *eventName) {
	if (eventName == nullptr) {
		return;
	}
	// The text after the prefix is the group name, so one event can serve several sliders sharing
	// a cvarGroup. Both calls force the update and therefore work with liveUpdate off.
	if (kaStr::Cmpn(eventName, "cvar read ", 10) == 0) {
		if (cvarGroup.GetStr().Cmp(eventName + 10) == 0) {
			UpdateCvar(true, true);
		}
	} else if (kaStr::Cmpn(eventName, "cvar write ", 11) == 0) {
		if (cvarGroup.GetStr().Cmp(eventName + 11) == 0) {
			UpdateCvar(false, true);
		}
	}
}

const char *kaSliderWindow::HandleEvent(const sysEvent_s *event, bool * /*updateVisuals*/) {
	commandText.Empty();
	if (event == nullptr || event->evType != SE_KEY || event->evValue2 == 0) {
		return "";
	}
	const int key = event->evValue;
	if (key == K_MOUSE1) {
		// Capture comes first because RouteMouseCoords gives up without the capture flag. It
		// ignores the movement passed in and reads the cursor, so the click itself moves the thumb
		// there.
		SetCapture(this);
		return RouteMouseCoords(0.0f, 0.0f);
	}
	// Key steps start from the cvar's present value, which may have changed since the last draw.
	UpdateCvar(true, false);
	value = ClampAndSnapValue(value);
	const float s = stepSize;
	const float page = GetPageStep();
	// +1 towards high, -1 towards low, in the sense the key has for this orientation.
	const float flipSign = vertical && verticalFlip ? -1.0f : 1.0f;
	float v = value;
	switch (key) {
	case K_LEFTARROW:
	case K_KP_LEFTARROW:
		v -= s;
		break;
	case K_RIGHTARROW:
	case K_KP_RIGHTARROW:
		v += s;
		break;
	case K_MWHEELUP:
		// The wheel moves scroll bars only; on a plain slider it leaves the value alone.
		if (!scrollbar) {
			return "";
		}
		[[fallthrough]];
	case K_UPARROW:
	case K_KP_UPARROW:
		v -= s * flipSign;
		break;
	case K_MWHEELDOWN:
		if (!scrollbar) {
			return "";
		}
		[[fallthrough]];
	case K_DOWNARROW:
	case K_KP_DOWNARROW:
		v += s * flipSign;
		break;
	case K_PGUP:
	case K_KP_PGUP:
		v -= page * flipSign;
		break;
	case K_PGDN:
	case K_KP_PGDN:
		v += page * flipSign;
		break;
	case K_HOME:
	case K_KP_HOME:
		v = low;
		break;
	case K_END:
	case K_KP_END:
		v = high;
		break;
	case K_MOUSE2: {
		// Pages towards the cursor, judged against the thumb's centre where Draw last placed it.
		const float cx = gui != nullptr ? gui->CursorX() : 0.0f;
		const float cy = gui != nullptr ? gui->CursorY() : 0.0f;
		bool forward;
		if (vertical) {
			forward = cy > thumbRect.y + thumbRect.h * 0.5f;
			if (verticalFlip) {
				forward = !forward;
			}
		} else {
			forward = cx > thumbRect.x + thumbRect.w * 0.5f;
		}
		v += forward ? page : -page;
		break;
	}
	default:
		return "";
	}
	StoreValue(v);
	return commandText.c_str();
}

const char *kaSliderWindow::RouteMouseCoords(float /*xd*/, float /*yd*/) {
	commandText.Empty();
	if ((flags & WINFLAG_CAPTURE) == 0) {
		return "";
	}
	float v = value;
	if (low >= high) {
		v = low;
	}
	float track;
	float start;
	float p;
	if (vertical) {
		// The thumb's centre travels from half a thumb inside one end to half a thumb inside the
		// other. At x 100 with a width of 220 and a thumb of 20, start is 110 and track 200; a
		// cursor at 160 gives 0.25, or 25 on 0 to 100.
		track = drawRect.h - thumbHeight;
		start = actualY + thumbHeight * 0.5f;
		p = gui != nullptr ? gui->CursorY() : 0.0f;
	} else {
		track = drawRect.w - thumbWidth;
		start = actualX + thumbWidth * 0.5f;
		p = gui != nullptr ? gui->CursorX() : 0.0f;
	}
	const bool flip = vertical && verticalFlip;
	// A thumb as long as the track cannot move, and the division below would have no usable
	// length.
	if (!(track > 0.0f)) {
		v = low;
	} else if (p >= start && p <= start + track) {
		const float f = (p - start) / track;
		v = low + (high - low) * (flip ? 1.0f - f : f);
	} else if (p < start) {
		v = flip ? high : low;
	} else {
		v = flip ? low : high;
	}
	StoreValue(v);
	return commandText.c_str();
}

void kaSliderWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	if (dc == nullptr) {
		return;
	}
	kaVec4 color = foreColor;
	if (cvar == nullptr && buddy == nullptr) {
		return;
	}
	if ((thumbWidth == 0.0f || thumbHeight == 0.0f) && thumbMat != nullptr) {
		thumbWidth = static_cast<float>(thumbMat->GetImageWidth());
		thumbHeight = static_cast<float>(thumbMat->GetImageHeight());
	}
	UpdateCvar(true, false);
	value = ClampAndSnapValue(value);
	const float range = high - low;
	// Also keeps the division below from dividing by zero.
	if (!(range > 0.0f)) {
		return;
	}
	const float f = (value - low) / range;
	thumbRect.w = thumbWidth;
	thumbRect.h = thumbHeight;
	if (vertical) {
		thumbRect.x = actualX;
		// Inverse of the mapping in RouteMouseCoords; the flip has to match there or the thumb
		// would jump away from the cursor while dragged.
		thumbRect.y = actualY + (verticalFlip ? 1.0f - f : f) * (drawRect.h - thumbHeight);
	} else {
		thumbRect.x = actualX + f * (drawRect.w - thumbWidth);
		thumbRect.y = actualY;
	}
	const float cx = gui != nullptr ? gui->CursorX() : -1.0f;
	const float cy = gui != nullptr ? gui->CursorY() : -1.0f;
	if (hover && !noEvents && Contains(cx, cy)) {
		color = hoverColor;
	} else {
		hover = false;
	}
	// A drag keeps the highlight even when the cursor has slid off the slider.
	if ((flags & WINFLAG_CAPTURE) != 0) {
		color = hoverColor;
		hover = true;
	}
	if (thumbMat != nullptr) {
		dc->DrawMaterial(thumbRect.x, thumbRect.y, thumbRect.w, thumbRect.h, thumbMat, color, 1.0f, 1.0f);
	}
	if (!scrollbar && (flags & WINFLAG_FOCUS) != 0) {
		dc->DrawRect(thumbRect.x + 1.0f, thumbRect.y + 1.0f, thumbRect.w - 2.0f, thumbRect.h - 2.0f, 1.0f, color);
	}
}

void kaSliderWindow::DrawBackground(const kaRectangle &r) {
	if ((cvar == nullptr && buddy == nullptr) || !(high - low > 0.0f)) {
		return;
	}
	kaRectangle track = r;
	if (!scrollbar) {
		if (vertical) {
			// Trims half a thumb from each end, so the track picture covers just the path of the
			// thumb's centre. A scroll bar keeps the full length.
			track.y += thumbHeight * 0.5f;
			track.h -= thumbHeight;
		} else {
			track.x += thumbWidth * 0.5f;
			track.w -= thumbWidth;
		}
	}
	kaWindow::DrawBackground(track);
}

void kaSliderWindow::MouseEnter() {
	kaWindow::MouseEnter();
	if (!scrollbar || noEvents || gui == nullptr) {
		return;
	}
	kaWindow *desktop = gui->GetDesktop();
	// Focus stays put while some window holds the capture, so dragging across a scroll bar does
	// not steal it.
	if (desktop == nullptr || desktop->GetCaptureChild() != nullptr) {
		return;
	}
	kaWindow *target = buddy != nullptr ? buddy : this;
	if (desktop->GetFocusedChild() != target) {
		desktop->SetFocus(target);
	}
}

void kaSliderWindow::RefreshForLevelLoad() {
	kaWindow::RefreshForLevelLoad();
	// Prefers the name of the picture in use and falls back to the parsed name when none was
	// loaded.
	LoadThumb(thumbMat != nullptr ? thumbMat->GetName() : thumbShader.c_str());
}
