// What the window's keys, text, pointer and focus become in the engine's event queue: SDL events
// pushed into a real window's queue on Xvfb, read back through Sys_GetEvent. The suite opens its
// own hidden window (no focus arrives from the X server behind the pushed events) and closes it.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cvars/CVar.h"
#include "engine/input/KeyCodes.h"
#include "engine/input/KeyInput.h"
#include "lib/memory/Heap.h"
#include "platform/EventQueue.h"
#include "platform/RenderWindowServices.h"
#include "platform/SDLWindow.h"
#include "platform/SysInput.h"
#include "platform/sdl/SDL3KeyTable.h"
#include "platform/sdl/SDL3WindowServices.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

struct seen_t {
	int type;
	int value;
	int value2;
	int modifiers = -1; // -1: no metadata
	int repeat = -1;
	bool operator==(const seen_t &o) const {
		return type == o.type && value == o.value && value2 == o.value2 && modifiers == o.modifiers &&
		       repeat == o.repeat;
	}
};

std::ostream &operator<<(std::ostream &os, const seen_t &s) {
	return os << "{" << s.type << ", " << s.value << ", " << s.value2 << ", mods " << s.modifiers << ", repeat "
	          << s.repeat << "}";
}

seen_t Key(int key, bool down, int modifiers, int repeat) {
	return {SE_KEY, key, down ? 1 : 0, modifiers, repeat};
}
seen_t Button(int key, bool down) {
	return {SE_KEY, key, down ? 1 : 0};
}
seen_t Char(int c) {
	return {SE_CHAR, c, 0};
}

// Everything queued, payloads checked and freed.
std::vector<seen_t> Drain() {
	std::vector<seen_t> out;
	for (;;) {
		sysEvent_s ev = Sys_GetEvent();
		if (ev.evType == SE_NONE) {
			return out;
		}
		seen_t s{ev.evType, ev.evValue, ev.evValue2};
		if (ev.evPtr != nullptr) {
			EXPECT_EQ(ev.evType, SE_KEY);
			EXPECT_EQ(ev.evPtrLength, static_cast<int>(sizeof(velmor::KeyEventMetadata)));
			velmor::KeyEventMetadata meta;
			std::memcpy(&meta, ev.evPtr, sizeof(meta));
			EXPECT_EQ(std::memcmp(meta.magic, "TZK1", 4), 0);
			EXPECT_EQ(meta.reserved[0] | meta.reserved[1], 0);
			s.modifiers = meta.modifiers;
			s.repeat = meta.autoRepeat;
			Mem_Free(ev.evPtr);
		} else {
			EXPECT_EQ(ev.evPtrLength, 0);
		}
		out.push_back(s);
	}
}

// The generator's mouse queue as (kind, value) pairs, emptied.
std::vector<std::pair<int, int>> DrainMouseQueue() {
	std::vector<std::pair<int, int>> mouse;
	for (int i = 0, n = Sys_PollMouseInputEvents(); i < n; i++) {
		int kind = 0;
		int value = 0;
		EXPECT_EQ(Sys_ReturnMouseInputEvent(i, kind, value), 1);
		mouse.emplace_back(kind, value);
	}
	Sys_EndMouseInputEvents();
	return mouse;
}

Uint32 WindowId() {
	return SDL_GetWindowID(SDL3_WindowServices_Window());
}

void PushKey(bool down, SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod = 0, bool repeat = false) {
	SDL_Event e{};
	e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
	e.key.windowID = WindowId();
	e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
	e.key.repeat = repeat ? 1 : 0;
	e.key.keysym.sym = sym;
	e.key.keysym.scancode = scancode;
	e.key.keysym.mod = mod;
	ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushText(const char *text) {
	SDL_Event e{};
	e.type = SDL_TEXTINPUT;
	e.text.windowID = WindowId();
	std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
	ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushMotion(int dx, int dy) {
	SDL_Event e{};
	e.type = SDL_MOUSEMOTION;
	e.motion.windowID = WindowId();
	e.motion.xrel = dx;
	e.motion.yrel = dy;
	ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushButton(bool down, Uint8 button) {
	SDL_Event e{};
	e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
	e.button.windowID = WindowId();
	e.button.button = button;
	e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
	ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushWheel(int y, bool flipped = false) {
	SDL_Event e{};
	e.type = SDL_MOUSEWHEEL;
	e.wheel.windowID = WindowId();
	e.wheel.y = y;
	e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
	ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void PushFocus(bool gained) {
	SDL_Event e{};
	e.type = SDL_WINDOWEVENT;
	e.window.windowID = WindowId();
	e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
	ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

const int CTRL = velmor::KeyEventMetadata::MODIFIER_CONTROL;
const int SHIFT = velmor::KeyEventMetadata::MODIFIER_SHIFT;
const int ALT = velmor::KeyEventMetadata::MODIFIER_ALT;

} // namespace

class InputEvents : public testing::Test {
protected:
	static void SetUpTestSuite() {
		const renderWindowServices_s &services = *Sys_GetRenderWindowServices();
		ASSERT_TRUE(services.PrepareWindowSystem()) << SDL_GetError();
		renderFramebufferDesc_s fb{};
		fb.colorBits = 24;
		fb.depthBits = 24;
		fb.doubleBuffer = true;
		renderWindowParms_s parms{};
		parms.windowWidth = 320;
		parms.windowHeight = 240;
		parms.hidden = true;
		renderModuleWindowInfo_s info{};
		bool multisampled = false;
		ASSERT_TRUE(services.CreateWindowForFramebuffer(&fb, &parms, &info, &multisampled)) << SDL_GetError();
	}
	static void TearDownTestSuite() {
		const renderWindowServices_s &services = *Sys_GetRenderWindowServices();
		services.GrabMouseCursor(false);
		services.BeginWindowTeardown();
		services.FinishWindowTeardown();
		Drain();
		sdlWindowFocused = true;
	}
	void SetUp() override {
		ASSERT_NE(SDL3_WindowServices_Window(), nullptr);
		sdlWindowFocused = true;
		SDL3_PumpWindowEvents();
		Drain();
		Sys_ClearInputQueues();
	}
};

// The table against the engine's own key names: each SDL key must land on the number the engine
// calls by that name, and the name must read back as that number.
TEST_F(InputEvents, EveryMappedKeyIsTheEngineKeyOfItsName) {
	struct row_t {
		SDL_Keycode keycode;
		const char *name;
	};
	const row_t named[] = {
		{SDLK_TAB, "TAB"}, {SDLK_RETURN, "ENTER"}, {SDLK_ESCAPE, "ESCAPE"}, {SDLK_SPACE, "SPACE"},
		{SDLK_BACKSPACE, "BACKSPACE"}, {SDLK_CAPSLOCK, "CAPSLOCK"}, {SDLK_SCROLLLOCK, "SCROLL"},
		{SDLK_PAUSE, "PAUSE"}, {SDLK_UP, "UPARROW"}, {SDLK_DOWN, "DOWNARROW"}, {SDLK_LEFT, "LEFTARROW"},
		{SDLK_RIGHT, "RIGHTARROW"}, {SDLK_LGUI, "LWIN"}, {SDLK_RGUI, "RWIN"}, {SDLK_APPLICATION, "MENU"},
		{SDLK_LALT, "ALT"}, {SDLK_RALT, "RIGHTALT"}, {SDLK_LCTRL, "CTRL"}, {SDLK_RCTRL, "CTRL"},
		{SDLK_LSHIFT, "SHIFT"}, {SDLK_RSHIFT, "SHIFT"}, {SDLK_INSERT, "INS"}, {SDLK_DELETE, "DEL"},
		{SDLK_PAGEDOWN, "PGDN"}, {SDLK_PAGEUP, "PGUP"}, {SDLK_HOME, "HOME"}, {SDLK_END, "END"},
		{SDLK_F1, "F1"}, {SDLK_F2, "F2"}, {SDLK_F3, "F3"}, {SDLK_F4, "F4"}, {SDLK_F5, "F5"}, {SDLK_F6, "F6"},
		{SDLK_F7, "F7"}, {SDLK_F8, "F8"}, {SDLK_F9, "F9"}, {SDLK_F10, "F10"}, {SDLK_F11, "F11"},
		{SDLK_F12, "F12"}, {SDLK_KP_7, "KP_HOME"}, {SDLK_KP_8, "KP_UPARROW"}, {SDLK_KP_9, "KP_PGUP"},
		{SDLK_KP_4, "KP_LEFTARROW"}, {SDLK_KP_5, "KP_5"}, {SDLK_KP_6, "KP_RIGHTARROW"}, {SDLK_KP_1, "KP_END"},
		{SDLK_KP_2, "KP_DOWNARROW"}, {SDLK_KP_3, "KP_PGDN"}, {SDLK_KP_ENTER, "KP_ENTER"}, {SDLK_KP_0, "KP_INS"},
		{SDLK_KP_PERIOD, "KP_DEL"}, {SDLK_KP_DIVIDE, "KP_SLASH"}, {SDLK_KP_MINUS, "KP_MINUS"},
		{SDLK_KP_PLUS, "KP_PLUS"}, {SDLK_NUMLOCKCLEAR, "KP_NUMLOCK"}, {SDLK_KP_MULTIPLY, "KP_STAR"},
		{SDLK_KP_EQUALS, "KP_EQUALS"}, {SDLK_PRINTSCREEN, "PRINTSCREEN"},
		// Printable keys are their characters; the two the engine names, by those names.
		{SDLK_a, "a"}, {SDLK_z, "z"}, {SDLK_0, "0"}, {SDLK_9, "9"}, {SDLK_SLASH, "/"}, {SDLK_PERIOD, "."},
		{SDLK_SEMICOLON, "SEMICOLON"}, {SDLK_QUOTE, "APOSTROPHE"},
	};
	int tableRows = 0;
	const sdl3KeyMapping_t *table = SDL3_KeyTable(&tableRows);
	int namedRowsSeen = 0;
	for (const row_t &row : named) {
		SCOPED_TRACE(row.name);
		const int key = SDL3_EngineKeyForKeycode(row.keycode, SDL_SCANCODE_UNKNOWN);
		EXPECT_EQ(key, kaKeyInput::StringToKeyNum(row.name));
		EXPECT_STRNE(kaKeyInput::KeyNumToString(key, false), "");
		EXPECT_EQ(kaKeyInput::StringToKeyNum(kaKeyInput::KeyNumToString(key, false)), key);
		// The way back gives a keycode of the same key (of a pair, the first).
		EXPECT_EQ(SDL3_EngineKeyForKeycode(SDL3_KeycodeForEngineKey(key), SDL_SCANCODE_UNKNOWN), key);
		for (int i = 0; i < tableRows; i++) {
			namedRowsSeen += table[i].keycode == row.keycode ? 1 : 0;
		}
	}
	// Every row of the table is checked above.
	EXPECT_EQ(namedRowsSeen, tableRows);
	// Every printable key reads back through the engine's names.
	for (SDL_Keycode c = '!'; c < 127; c++) {
		const int key = SDL3_EngineKeyForKeycode(c, SDL_SCANCODE_UNKNOWN);
		EXPECT_EQ(key, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) << c;
		EXPECT_EQ(kaKeyInput::StringToKeyNum(kaKeyInput::KeyNumToString(key, false)), key) << c;
	}
	// The key left of 1 is the console key whatever the layout prints on it; a layout's letter
	// past ASCII would land on a named key's number and is not mapped.
	EXPECT_EQ(SDL3_EngineKeyForKeycode(SDLK_CARET, SDL_SCANCODE_GRAVE), Sys_GetConsoleKey(false));
	EXPECT_EQ(SDL3_EngineKeyForKeycode(0xE9, SDL_SCANCODE_2), 0);
	EXPECT_EQ(SDL3_EngineKeyForKeycode(SDLK_VOLUMEUP, SDL_SCANCODE_VOLUMEUP), 0);

	struct mod_t {
		Uint16 mod;
		int bits;
	};
	for (const mod_t &m : {mod_t{KMOD_NONE, 0}, mod_t{KMOD_LCTRL, CTRL}, mod_t{KMOD_RCTRL, CTRL},
	                       mod_t{KMOD_LSHIFT, SHIFT}, mod_t{KMOD_RSHIFT, SHIFT}, mod_t{KMOD_LALT, ALT},
	                       mod_t{KMOD_RALT, ALT}, mod_t{KMOD_NUM | KMOD_CAPS | KMOD_GUI, 0},
	                       mod_t{KMOD_LCTRL | KMOD_RSHIFT | KMOD_LALT | KMOD_NUM, CTRL | SHIFT | ALT}}) {
		EXPECT_EQ(SDL3_KeyModifierBits(m.mod), m.bits) << m.mod;
	}
}

TEST_F(InputEvents, KeysCarryTheirModifiersAndRepeatAndEditKeysTheirCharacters) {
	PushKey(true, SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT | KMOD_RCTRL);
	PushKey(true, SDLK_a, SDL_SCANCODE_A, KMOD_LALT, true);
	PushKey(false, SDLK_a, SDL_SCANCODE_A);
	PushKey(true, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
	PushKey(false, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
	PushKey(true, SDLK_RETURN, SDL_SCANCODE_RETURN);
	PushKey(true, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, KMOD_NUM);
	PushKey(true, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
	PushKey(true, SDLK_BACKQUOTE, SDL_SCANCODE_GRAVE, KMOD_LSHIFT);
	// A release of a key never pressed here is no event.
	PushKey(false, SDLK_F7, SDL_SCANCODE_F7);
	SDL3_PumpWindowEvents();
	EXPECT_EQ(Drain(), (std::vector<seen_t>{
	                       Key('a', true, CTRL | SHIFT, 0), Key('a', true, ALT, 1), Key('a', false, 0, 0),
	                       Key(K_BACKSPACE, true, 0, 0), Char(8), Key(K_BACKSPACE, false, 0, 0),
	                       Key(K_ENTER, true, 0, 0), Char(13), Key(K_KP_ENTER, true, 0, 0), Char(13),
	                       Key(K_ESCAPE, true, 0, 0), Key('`', true, SHIFT, 0),
	                   }));
	// Let go of what this test still holds.
	PushFocus(false);
	SDL3_PumpWindowEvents();
	Drain();
}

TEST_F(InputEvents, TextBecomesLatin1CharactersAndBadBytesLoseOnlyThemselves) {
	EXPECT_TRUE(SDL_IsTextInputActive());
	PushText("a\xC3\xA9");          // "aé"
	PushText("\xE2\x82\xAC" "b");   // "€b": past the code page
	PushText("\xFF" "c");           // a byte no UTF-8 has
	PushText("x\xE2\x82" "y");      // a sequence cut short
	PushText("\xC0\xAF" "d");       // an overlong "/"
	PushText("\xED\xA0\x80" "e");   // a surrogate
	PushText("\xC3");               // a lead byte at the end
	PushText("\x01 ~\t");          // control characters are no text
	SDL3_PumpWindowEvents();
	EXPECT_EQ(Drain(), (std::vector<seen_t>{Char('a'), Char(0xE9), Char('b'), Char('c'), Char('x'), Char('y'),
	                                        Char('d'), Char('e'), Char(' '), Char('~')}));
}

// The edges of what the Latin-1 code page holds: below the space are control characters, past
// U+00FF nothing has a byte. Each code point goes alone, between two letters that always arrive.
TEST_F(InputEvents, TextCodePointsAtTheEdgesOfLatin1ArriveOrAreDropped) {
	struct Case {
		uint32_t code;
		bool delivered;
	};
	const Case cases[] = {{0x1F, false}, {0x20, true}, {0x7E, true}, {0xA0, true}, {0xFF, true}, {0x100, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.code);
		std::string text = "a";
		if (c.code < 0x80) {
			text += char(c.code);
		} else {
			text += char(0xC0 | (c.code >> 6));
			text += char(0x80 | (c.code & 0x3F));
		}
		text += "b";
		PushText(text.c_str());
		SDL3_PumpWindowEvents();
		std::vector<seen_t> expected = {Char('a')};
		if (c.delivered) {
			expected.push_back(Char(int(c.code)));
		}
		expected.push_back(Char('b'));
		EXPECT_EQ(Drain(), expected);
	}
}

TEST_F(InputEvents, MotionButtonsAndWheelKeepTheirOrder) {
	PushMotion(3, -2);
	PushButton(true, SDL_BUTTON_LEFT);
	PushMotion(1, -1);
	PushMotion(2, -1);
	PushButton(true, SDL_BUTTON_MIDDLE);
	PushButton(true, SDL_BUTTON_RIGHT);
	PushButton(false, SDL_BUTTON_LEFT);
	PushButton(false, SDL_BUTTON_MIDDLE);
	PushButton(false, SDL_BUTTON_RIGHT);
	PushButton(true, SDL_BUTTON_X1);
	PushButton(false, SDL_BUTTON_X1);
	PushButton(true, 9); // past the engine's eight buttons
	PushWheel(2);
	PushWheel(-1);
	PushWheel(1, true);
	PushWheel(-1000000); // no device turns this far at once
	SDL3_PumpWindowEvents();
	std::vector<seen_t> expected = {
		{SE_MOUSE, 3, -2},         Button(K_MOUSE1, true),    {SE_MOUSE, 3, -2},
		Button(K_MOUSE3, true),    Button(K_MOUSE2, true),    Button(K_MOUSE1, false),
		Button(K_MOUSE3, false),   Button(K_MOUSE2, false),   Button(K_MOUSE4, true),
		Button(K_MOUSE4, false),   Button(K_MWHEELUP, true),  Button(K_MWHEELUP, false),
		Button(K_MWHEELUP, true),  Button(K_MWHEELUP, false), Button(K_MWHEELDOWN, true),
		Button(K_MWHEELDOWN, false), Button(K_MWHEELDOWN, true), Button(K_MWHEELDOWN, false),
	};
	std::vector<seen_t> seen = Drain();
	ASSERT_GE(seen.size(), expected.size());
	// The huge turn is cut to a bound: a run of down-wheel pairs, far fewer than it asked for.
	const size_t extra = seen.size() - expected.size();
	EXPECT_GT(extra, 0u);
	EXPECT_LE(extra, 64u);
	EXPECT_EQ(std::vector<seen_t>(seen.begin(), seen.begin() + static_cast<long>(expected.size())), expected);
	for (size_t i = expected.size(); i < seen.size(); i++) {
		EXPECT_EQ(seen[i], Button(K_MWHEELDOWN, (i - expected.size()) % 2 == 0));
	}
}

// Motion runs in one direction are posted as one; a turn back on either axis starts a new event, so
// that a GUI cursor that stopped at its edge comes back from there (a move into the corner and out
// to a button, both in one frame, ends on the button). The generator's queue still gets the sum.
TEST_F(InputEvents, MotionIsPostedApartWhereItTurnsBack) {
	ScopedConsoleSystems consoles;
	kaCVar::RegisterStaticVars();
	struct motionCase_t {
		std::vector<std::pair<int, int>> pushed;
		std::vector<seen_t> posted;
	};
	const motionCase_t cases[] = {
	    {{{-639, -479}, {40, 12}}, {{SE_MOUSE, -639, -479}, {SE_MOUSE, 40, 12}}},
	    {{{-3, 0}, {-4, 2}, {0, 5}}, {{SE_MOUSE, -7, 7}}},
	    {{{2, 2}, {3, -1}, {-1, -1}, {-2, 0}}, {{SE_MOUSE, 2, 2}, {SE_MOUSE, 3, -1}, {SE_MOUSE, -3, -1}}},
	};
	for (const motionCase_t &c : cases) {
		int sumX = 0, sumY = 0;
		for (const auto &[dx, dy] : c.pushed) {
			PushMotion(dx, dy);
			sumX += dx;
			sumY += dy;
		}
		SDL3_PumpWindowEvents();
		EXPECT_EQ(Drain(), c.posted) << c.pushed.size() << " motions from " << c.pushed[0].first;
		const std::vector<std::pair<int, int>> mouse = DrainMouseQueue();
		EXPECT_EQ(mouse, (std::vector<std::pair<int, int>>{{M_DELTAX, sumX}, {M_DELTAY, sumY}}));
	}
}

// A sensor that jitters back and forth hundreds of times in one pump turns the pointer back at
// every report: past a few turns the pump sums the motion again, so the queue keeps the press and the
// release around it and the cursor ends where the sum leaves it.
TEST_F(InputEvents, AJitteringPointerCannotPushTheButtonsOutOfTheQueue) {
	ScopedConsoleSystems consoles;
	kaCVar::RegisterStaticVars();
	PushButton(true, SDL_BUTTON_LEFT);
	for (int i = 0; i < 600; i++) {
		PushMotion(i % 2 == 0 ? 1 : -1, 0);
	}
	PushButton(false, SDL_BUTTON_LEFT);
	SDL3_PumpWindowEvents();
	const std::vector<seen_t> posted = Drain();
	ASSERT_GE(posted.size(), 3u);
	EXPECT_EQ(posted.front(), Button(K_MOUSE1, true));
	EXPECT_EQ(posted.back(), Button(K_MOUSE1, false));
	int sum = 0;
	for (size_t i = 1; i + 1 < posted.size(); i++) {
		EXPECT_EQ(posted[i].type, SE_MOUSE) << i;
		sum += posted[i].value;
	}
	EXPECT_EQ(sum, 0);
	EXPECT_LE(posted.size(), 64u);
	DrainMouseQueue();
}

// The user-command generator reads the devices' own queues: the same keys (without their repeats),
// buttons, motion counts and wheel notches, in their order.
TEST_F(InputEvents, TheDeviceQueuesGetTheKeysButtonsMotionAndWheel) {
	// The platform's settings at their defaults, as the engine's start leaves them.
	ScopedConsoleSystems consoles;
	kaCVar::RegisterStaticVars();
	PushKey(true, SDLK_w, SDL_SCANCODE_W);
	PushKey(true, SDLK_w, SDL_SCANCODE_W, 0, true);
	PushMotion(3, -2);
	PushButton(true, SDL_BUTTON_LEFT);
	PushMotion(1, 1);
	PushMotion(-5, 0);
	PushButton(false, SDL_BUTTON_LEFT);
	PushButton(true, SDL_BUTTON_RIGHT);
	PushWheel(2);
	PushWheel(-1);
	PushKey(false, SDLK_w, SDL_SCANCODE_W);
	SDL3_PumpWindowEvents();
	Drain();
	std::vector<std::pair<int, int>> keys;
	for (int i = 0, n = Sys_PollKeyboardInputEvents(); i < n; i++) {
		int key = 0;
		bool down = false;
		ASSERT_EQ(Sys_ReturnKeyboardInputEvent(i, key, down), 1);
		keys.emplace_back(key, down ? 1 : 0);
	}
	Sys_EndKeyboardInputEvents();
	EXPECT_EQ(keys, (std::vector<std::pair<int, int>>{{'w', 1}, {'w', 0}}));
	std::vector<std::pair<int, int>> mouse = DrainMouseQueue();
	EXPECT_EQ(mouse, (std::vector<std::pair<int, int>>{{M_DELTAX, 3},
	                                                   {M_DELTAY, -2},
	                                                   {M_ACTION1, 1},
	                                                   {M_DELTAX, -4},
	                                                   {M_DELTAY, 1},
	                                                   {M_ACTION1, 0},
	                                                   {M_ACTION1 + 1, 1},
	                                                   {M_DELTAZ, 2},
	                                                   {M_DELTAZ, -1}}));

	// With the mouse off, motion, presses and the wheel stay out of its queue; the release of a
	// button held from before still goes in, and the event queue sees it all.
	in_mouse.SetBool(false);
	PushMotion(7, 7);
	PushButton(false, SDL_BUTTON_RIGHT);
	PushButton(true, SDL_BUTTON_LEFT);
	PushWheel(1);
	SDL3_PumpWindowEvents();
	in_mouse.SetBool(true);
	EXPECT_EQ(Drain(), (std::vector<seen_t>{{SE_MOUSE, 7, 7},
	                                        Button(K_MOUSE2, false),
	                                        Button(K_MOUSE1, true),
	                                        Button(K_MWHEELUP, true),
	                                        Button(K_MWHEELUP, false)}));
	mouse = DrainMouseQueue();
	EXPECT_EQ(mouse, (std::vector<std::pair<int, int>>{{M_ACTION1 + 1, 0}}));
	PushFocus(false);
	SDL3_PumpWindowEvents();
	Drain();
}

TEST_F(InputEvents, FocusLossReleasesWhatIsHeldAndTheLateReleaseIsNone) {
	PushKey(true, SDLK_w, SDL_SCANCODE_W);
	PushKey(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
	PushButton(true, SDL_BUTTON_LEFT);
	PushKey(true, SDLK_x, SDL_SCANCODE_X);
	PushKey(false, SDLK_x, SDL_SCANCODE_X);
	PushFocus(false);
	PushKey(false, SDLK_w, SDL_SCANCODE_W);
	SDL3_PumpWindowEvents();
	EXPECT_FALSE(Sys_SDL_IsGameWindowFocused());
	EXPECT_EQ(Drain(), (std::vector<seen_t>{
	                       Key('w', true, 0, 0), Key(K_SHIFT, true, SHIFT, 0), Button(K_MOUSE1, true),
	                       Key('x', true, 0, 0), Key('x', false, 0, 0),
	                       Key('w', false, 0, 0), Key(K_SHIFT, false, 0, 0), Button(K_MOUSE1, false),
	                   }));
	PushFocus(true);
	SDL3_PumpWindowEvents();
	EXPECT_TRUE(Sys_SDL_IsGameWindowFocused());
	EXPECT_TRUE(Drain().empty());
}

// The pointer is held only while the engine asks and the window has focus, and SDL hears of a
// change only.
TEST_F(InputEvents, ThePointerIsGrabbedOnlyWhileWantedAndFocused) {
	const renderWindowServices_s &services = *Sys_GetRenderWindowServices();
	services.GrabMouseCursor(true);
	EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
	// Another program turning relative mode off is not undone by the engine asking again each frame.
	SDL_SetRelativeMouseMode(SDL_FALSE);
	services.GrabMouseCursor(true);
	EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
	SDL_SetRelativeMouseMode(SDL_TRUE);
	PushFocus(false);
	SDL3_PumpWindowEvents();
	EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
	services.GrabMouseCursor(true);
	EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
	PushFocus(true);
	SDL3_PumpWindowEvents();
	EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
	services.GrabMouseCursor(false);
	EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
	Drain();
}

// A flood in one frame: the motion joins into a few events, the keys overflow the queue, which
// keeps its bound, drops the oldest and says so once.
TEST_F(InputEvents, AFloodInOneFrameKeepsTheQueueBoundAndWarnsOnce) {
	ScopedFakeCommon fake;
	// SDL's own queue holds 65535 events: the flood goes in in parts, with no frame between.
	const int MOTIONS = 100000;
	const int KEYS = 10000;
	for (int part = 0; part < 4; part++) {
		for (int i = 0; i < MOTIONS / 4; i++) {
			PushMotion(1, -1);
		}
		for (int i = 0; i < KEYS / 4; i++) {
			PushKey(i % 2 == 0, SDLK_k, SDL_SCANCODE_K);
		}
		SDL3_PumpWindowEvents();
	}
	EXPECT_EQ(Sys_EventQueueRoom(), 0);
	EXPECT_EQ(fake.fake.warnings.size(), 1u) << fake.fake.WarningLines();
	const std::vector<seen_t> seen = Drain();
	ASSERT_EQ(seen.size(), 256u);
	// The newest survive, in order: the last key events of the flood, a release last.
	EXPECT_EQ(seen.back(), Key('k', false, 0, 0));
	EXPECT_EQ(seen[seen.size() - 2], Key('k', true, 0, 0));
}

} // namespace VELMOR_FILE_SCOPE
