/*
 * Runs a key-binding field as a two-state machine. The first accepted press arms the field through
 * waitingOnKey, and the next key press is answered with a bind or clear command text, or cancels.
 * The text goes back to the caller of HandleEvent; nothing is bound here. PostParse must run
 * first, since it ties bindName to the gui state, from which Draw takes the text to show and
 * Result the command name.
 */
#include "ui/widgets/BindWindow.h"

#include <cstdio>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/input/KeyCodes.h"
#include "lib/dict/LangDict.h"
#include "platform/EventQueue.h"
#include "ui/dc/DeviceContext.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/GuiFloatToInt.h"

namespace {

// The first clears the binding while the field is idle; the other two cancel while it waits. While
// waiting, K_JOY6 is bound like an ordinary key.
const int K_JOY6 = 202;
const int K_JOY7 = 203;
const int K_JOY8 = 204;

const char *Localised(const char *key) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	return dict != nullptr ? dict->GetString(key, false) : key;
}

} // namespace

kaBindWindow::kaBindWindow(kaDeviceContext *context, kaUserInterfaceLocal *ownerGui) : kaWindow(context, ownerGui) {
	waitingOnKey = false;
}

kaBindWindow::kaBindWindow(kaUserInterfaceLocal *ownerGui) : kaWindow(ownerGui) {
	waitingOnKey = false;
}

kaBindWindow::~kaBindWindow() {}

int kaBindWindow::Allocated() {
	return kaWindow::Allocated();
}

kaWinVar *kaBindWindow::GetWinVarByName(const char *varName, bool fixup, drawWin_t **owner) {
	if (varName != nullptr && kaStr::Icmp(varName, "bind") == 0) {
		return &bindName;
	}
	return kaWindow::GetWinVarByName(varName, fixup, owner);
}

void kaBindWindow::PostParse() {
	kaWindow::PostParse();
	// The parsed text is copied out first, because it becomes the name under which bindName is
	// tied to the gui state. From then on the name is the command, and the value is what Draw
	// shows.
	const kaStr command = bindName.c_str();
	bindName.SetGuiInfo(gui != nullptr ? &gui->State() : nullptr, command.c_str());
	if (command.Length() != 0) {
		bindName.Update();
	}
	flags |= WINFLAG_HOLDCAPTURE | WINFLAG_CANFOCUS;
}

void kaBindWindow::Activate(bool activate, kaStr &act) {
	kaWindow::Activate(activate, act);
	bindName.Update();
}

const char *kaBindWindow::Result(const char *format) {
	// One static buffer serves every bind window, so the returned text lasts only until the next
	// call.
	static char buffer[256];
	const char *command = bindName.GetName() != nullptr ? bindName.GetName() : "";
	bool usable = true;
	for (const char *p = command; *p != '\0'; p++) {
		const unsigned char c = static_cast<unsigned char>(*p);
		// A quote would end the quoted name early and a semicolon would start another command;
		// control characters are refused as well.
		if (c == '"' || c == ';' || c < 32 || c == 127) {
			usable = false;
		}
	}
	int written = -1;
	if (usable) {
		written = std::snprintf(buffer, sizeof(buffer), format, command);
	}
	// A truncated or broken-out command name would bind the key to something else.
	if (written < 0 || written >= static_cast<int>(sizeof(buffer))) {
		if (!warnedName) {
			common->Warning("kaBindWindow: gui '%s' window '%s' has an unusable command name",
				gui != nullptr ? gui->GetSourceFile() : "", name.c_str());
			warnedName = true;
		}
		return "";
	}
	return buffer;
}

const char *kaBindWindow::HandleEvent(const sysEvent_s *event, bool *updateVisuals) {
	// Only key presses count; a release carries 0 in evValue2. So letting go of the key that armed
	// the field is not taken as the key to bind.
	if (event == nullptr || event->evType != SE_KEY || event->evValue2 == 0) {
		return "";
	}
	const int key = event->evValue;
	if (!waitingOnKey) {
		if (key == K_ENTER || key == K_KP_ENTER || key == K_MOUSE1) {
			waitingOnKey = true;
			if (gui != nullptr) {
				gui->SetBindHandler(this);
			}
			return "";
		}
		if (key == K_BACKSPACE || key == K_DEL || key == K_JOY6) {
			if (updateVisuals != nullptr) {
				*updateVisuals = true;
			}
			return Result("clearbind \"%s\"");
		}
		return "";
	}
	// Disarmed before the key is looked at, so cancel, clear and bind all leave the waiting state.
	waitingOnKey = false;
	if (key == K_JOY7 || key == K_JOY8 || key == K_ESCAPE) {
		if (updateVisuals != nullptr) {
			*updateVisuals = true;
		}
		return "";
	}
	if (key == K_BACKSPACE || key == K_DEL) {
		return Result("clearbind \"%s\"");
	}
	// The doubled percent sign survives this first formatting for Result to fill. Key 97 gives
	// bind 97 "%s", and with the command _attack the result is bind 97 "_attack".
	char format[32];
	std::snprintf(format, sizeof(format), "bind %i \"%%s\"", key);
	return Result(format);
}

void kaBindWindow::Draw(int /*time*/, float /*x*/, float /*y*/) {
	kaVec4 color = foreColor;
	kaStr str;
	if (waitingOnKey) {
		str = Localised("#str_07000");
	} else {
		bindName.Update();
		str = bindName.Length() != 0 ? bindName.c_str() : Localised("#str_07001");
	}
	const float cx = gui != nullptr ? gui->CursorX() : -1.0f;
	const float cy = gui != nullptr ? gui->CursorY() : -1.0f;
	if (waitingOnKey) {
		color = hoverColor;
	} else if (hover && !noEvents && Contains(cx, cy)) {
		color = hoverColor;
	} else {
		hover = false;
	}
	float scale = textScale;
	if (dc == nullptr) {
		drawnScale = scale;
		return;
	}
	// Only text with this marker is shrunk to fit, and never below 0.72 of the window's scale. At
	// scale 0.25, text 200 wide in a rect of 150 gets 0.1875; at 240 wide the fit would be 0.156,
	// so the floor of 0.18 holds.
	if (!waitingOnKey && str.Find("^ik") >= 0) {
		const float w = static_cast<float>(dc->TextWidth(str.c_str(), scale, -1));
		if (w > textRect.w && w > 0.0f) {
			const float floor = 0.72f * static_cast<float>(textScale);
			scale = textRect.w * scale / w;
			if (scale < floor) {
				scale = floor;
			}
		}
	}
	drawnScale = scale;
	dc->SetBindFieldMode(true);
	dc->DrawText(str.c_str(), scale, textAlign, color, textRect, false, -1, false, nullptr, 0, 0.0f,
		GUI_FloatToInt(textStyle));
	dc->SetBindFieldMode(false);
}
