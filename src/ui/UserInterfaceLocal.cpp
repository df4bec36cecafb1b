#include "ui/UserInterfaceLocal.h"

#include "ui/window/WinVar.h"
#include "ui/window/Window.h"

kaUserInterfaceLocal::kaUserInterfaceLocal()
	: desktop(nullptr), time(0), active(false), interactive(false), navigationMode(false), cursorX(0.0f),
	  cursorY(0.0f), lightColor(nullptr) {}

kaUserInterfaceLocal::~kaUserInterfaceLocal() {
	// The tree's clean-up asks for the desktop, so it goes while the pointer is still set.
	kaWindow *top = desktop;
	delete top;
	desktop = nullptr;
}

void kaUserInterfaceLocal::SetDesktop(kaWindow *win) {
	if (desktop != nullptr && desktop != win) {
		kaWindow *old = desktop;
		desktop = nullptr;
		delete old;
	}
	desktop = win;
	if (win != nullptr) {
		win->SetFlag(WINFLAG_DESKTOP);
	}
}

void kaUserInterfaceLocal::SetStateString(const char *key, const char *value) {
	state.Set(key, value);
}

void kaUserInterfaceLocal::SetStateInt(const char *key, int value) {
	state.Set(key, va("%i", value));
}

void kaUserInterfaceLocal::SetStateBool(const char *key, bool value) {
	state.Set(key, value ? "1" : "0");
}

void kaUserInterfaceLocal::SetStateFloat(const char *key, float value) {
	state.Set(key, va("%f", value));
}

float kaUserInterfaceLocal::GetStateFloat(const char *key, const char *defaultValue) const {
	float v = 0.0f;
	state.GetFloat(key, defaultValue, v);
	return v;
}

void kaUserInterfaceLocal::StateChanged(int ms, bool /*redraw*/) {
	time = ms;
	if (desktop != nullptr) {
		desktop->StateChanged(false);
	}
}

void kaUserInterfaceLocal::HandleNamedEvent(const char *name) {
	if (desktop != nullptr) {
		desktop->RunNamedEvent(name);
	}
}

kaVec4 kaUserInterfaceLocal::GetLightColor() const {
	return lightColor != nullptr ? lightColor->ToVec4() : kaVec4(0.0f, 0.0f, 0.0f, 0.0f);
}
