#pragma once

#include <initializer_list>
#include <string>

#include "engine/console/ConsoleLocal.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "platform/EventQueue.h"

// Drives a console with the events a player would cause: key presses (with modifiers held around
// them), typed characters and pointer moves and buttons, each handed to ProcessEvent.
//
//   ConsoleEvents events(localConsole);
//   events.Type("echo hi");
//   events.Press(K_LEFTARROW, {K_SHIFT, K_CTRL});
class ConsoleEvents {
public:
	explicit ConsoleEvents(kaConsoleLocal &console, bool force = false) : console(console), force(force) {}

	bool Send(sysEventType_t type, int value, int value2) {
		const sysEvent_s event{type, value, value2, 0, nullptr};
		return console.ProcessEvent(&event, force);
	}
	void Hold(int key, bool down) {
		kaKeyInput::PreliminaryKeyEvent(key, down);
		Send(SE_KEY, key, down ? 1 : 0);
	}
	// Presses and releases key while the modifiers are held.
	bool Press(int key, std::initializer_list<int> modifiers = {}) {
		for (int m : modifiers) {
			kaKeyInput::PreliminaryKeyEvent(m, true);
		}
		kaKeyInput::PreliminaryKeyEvent(key, true);
		const bool taken = Send(SE_KEY, key, 1);
		kaKeyInput::PreliminaryKeyEvent(key, false);
		Send(SE_KEY, key, 0);
		for (int m : modifiers) {
			kaKeyInput::PreliminaryKeyEvent(m, false);
		}
		return taken;
	}
	void Type(const std::string &text) {
		for (unsigned char c : text) {
			Send(SE_CHAR, c, 0);
		}
	}
	void Move(int dx, int dy) { Send(SE_MOUSE, dx, dy); }
	bool Button(int button, bool down) {
		kaKeyInput::PreliminaryKeyEvent(button, down);
		return Send(SE_KEY, button, down ? 1 : 0);
	}

private:
	kaConsoleLocal &console;
	bool force;
};
