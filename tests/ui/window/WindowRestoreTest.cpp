// The GUI save-game stream's reader: a stream read back onto the same file parsed afresh restores
// what was saved and writes the same bytes again; every way the parse and the record can differ
// stops the restore with its own text; the older transition forms of older saves; and streams that
// lie about their counts and lengths allocate no more than the file holds.

#include <atomic>
#include <cxxabi.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FakeCommon.h"
#include "ui/AllocationWatch.h"

#include "engine/common/Exception.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File_Memory.h"
#include "engine/session/saves/SessionLoadGame.h"
#include "lib/text/Parser.h"
#include "lib/text/Token.h"
#include "ui/manager/UserInterfaceLocal.h"
#include "ui/window/Window.h"
#include "ui/window/WindowSave.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const PATH = "guis/restore.gui";

// Every kind of record: defined variables, scripts with owned parameters and an if-statement, a
// time line, named events, registers, nested children.
const char *const GUI_TEXT = R"(
windowDef Desktop {
	rect 0, 0, 640, 480
	backcolor 0, 0, 0, 1
	definefloat level 3
	onNamedEvent open { set "panel::text" "opened" ; }
	onNamedEvent close { set "panel::text" "closed" ; set "panel::visible" "0" ; }
	windowDef panel {
		rect 10, 10, 200, 100
		visible 1
		textscale 0.4
		onTime 0 { set "text" "a" ; }
		onTime 500 { transition "backcolor" "0 0 0 1" "1 1 1 1" 200 ; }
		onAction { if ( "Desktop::level" == 3 ) { set "text" "three" ; } else { set "text" "other" ; } }
		windowDef inner { rect 5, 5, 20, 20 text "hi" }
	}
	windowDef other { rect 300, 10, 100, 100 textscale 0.5 }
}
)";

std::string Replace(std::string text, const std::string &from, const std::string &to) {
	const size_t at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos) {
		text.replace(at, from.size(), to);
	}
	return text;
}

class WindowRestoreTest : public LibTest {
protected:
	// No declarations here: a background name read back finds no material rather than a manager
	// without its types.
	void SetUp() override {
		LibTest::SetUp();
		savedDecls = declManager;
		declManager = nullptr;
	}
	void TearDown() override {
		declManager = savedDecls;
		velMor_saveGameRestore = velMorSaveGameRestore_t();
		LibTest::TearDown();
	}
	kaDeclManager *savedDecls = nullptr;

	std::unique_ptr<kaUserInterfaceLocal> Parse(const std::string &text, const char *path = PATH) {
		auto gui = std::make_unique<kaUserInterfaceLocal>(false);
		gui->SetSourceFile(path);
		gui->SetDesktop(new kaWindow(gui.get()));
		kaParser src(text.c_str(), static_cast<int>(text.size()), path,
			LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
				LEXER_BACKSLASH_STRING_CONCAT);
		kaToken token;
		while (src.ReadToken(&token)) {
			gui->GetDesktop()->Parse(&src, true);
			gui->GetDesktop()->SetFlag(WINFLAG_DESKTOP);
			gui->GetDesktop()->FixupParms();
		}
		return gui;
	}
	static std::string Save(kaWindow *desktop) {
		kaFile_Memory file("save");
		desktop->WriteToSaveGame(&file);
		return std::string(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	}
	// The error text of a restore that failed, or "" when it read the whole stream. The memory
	// file is the restore context's file when legacy is set.
	std::string Restore(kaUserInterfaceLocal &gui, const std::string &bytes, const velMorSaveGameRestore_t *legacy = nullptr,
		size_t *largest = nullptr) {
		kaFile_Memory file("restore", bytes.data(), static_cast<int>(bytes.size()));
		if (legacy != nullptr) {
			velMor_saveGameRestore = *legacy;
			velMor_saveGameRestore.file = &file;
		}
		std::string error;
		// The fake's own record of errors must not grow while allocations are watched.
		Common().errors.clear();
		AllocationWatch::largest = 0;
		AllocationWatch::watching = largest != nullptr;
		try {
			gui.GetDesktop()->ReadFromSaveGame(&file);
			if (file.Tell() != file.Length()) {
				error = "stream not read to its end";
			}
		} catch (const kaException &) {
			error = Common().errors.empty() ? "?" : Common().errors.back();
		} catch (const std::exception &other) {
			AllocationWatch::watching = false;
			ADD_FAILURE() << "not a common error: " << other.what();
			error = other.what();
		} catch (...) {
			AllocationWatch::watching = false;
			ADD_FAILURE() << "not a common error: " << abi::__cxa_current_exception_type()->name();
			error = "unknown";
		}
		AllocationWatch::watching = false;
		if (largest != nullptr) {
			*largest = AllocationWatch::largest;
		}
		velMor_saveGameRestore = velMorSaveGameRestore_t();
		return error;
	}
	// The first byte at which two streams differ: where a field that one change touched lies.
	static int Where(const std::string &a, const std::string &b) {
		size_t i = 0;
		while (i < a.size() && i < b.size() && a[i] == b[i]) {
			i++;
		}
		return static_cast<int>(i);
	}
	static std::string Put32(std::string bytes, int at, int value) {
		std::memcpy(&bytes[static_cast<size_t>(at)], &value, 4);
		return bytes;
	}
	static int Get32(const std::string &bytes, int at) {
		int v;
		std::memcpy(&v, bytes.data() + at, 4);
		return v;
	}
	static kaWindow *Find(kaUserInterfaceLocal &gui, const char *name) {
		drawWin_t *dw = gui.GetDesktop()->FindChildByName(name);
		return dw != nullptr ? dw->win : nullptr;
	}
	// The parse with "inner" (inside panel) and "other" (last on the desktop) standing in their draw
	// lists as simple windows.
	std::unique_ptr<kaUserInterfaceLocal> ParseSimple() {
		auto gui = Parse(GUI_TEXT);
		for (const char *n : {"inner", "other"}) {
			drawWin_t *dw = gui->GetDesktop()->FindChildByName(n);
			EXPECT_TRUE(dw != nullptr && dw->win != nullptr) << n;
			if (dw != nullptr && dw->win != nullptr) {
				dw->simp = new kaSimpleWindow(dw->win);
				dw->win = nullptr;
			}
		}
		return gui;
	}
	static kaSimpleWindow *FindSimple(kaUserInterfaceLocal &gui, const char *name) {
		drawWin_t *dw = gui.GetDesktop()->FindChildByName(name);
		return dw != nullptr ? dw->simp : nullptr;
	}
	// A GUI that has run: its time line past both events, a named event, focus, hover and a transition.
	std::unique_ptr<kaUserInterfaceLocal> Lived(const std::string &text = GUI_TEXT) {
		auto gui = Parse(text);
		kaWindow *desktop = gui->GetDesktop();
		gui->SetTime(700);
		desktop->RunTimeEvents(700);
		desktop->RunNamedEvent("close");
		kaWindow *panel = Find(*gui, "panel");
		desktop->SetHoveredChild(panel);
		desktop->AddTransition(&Find(*gui, "other")->matColorW, kaVec4(0, 0, 0, 0), kaVec4(1, 1, 1, 1), 300, 50, 50);
		desktop->actualX = 12.5f;
		return gui;
	}
};

TEST_F(WindowRestoreTest, AStreamRestoresOntoAFreshParseAndWritesTheSameBytes) {
	auto lived = Lived();
	const std::string saved = Save(lived->GetDesktop());
	auto fresh = Parse(GUI_TEXT);
	ASSERT_NE(Save(fresh->GetDesktop()), saved) << "the lived GUI differs from its parse";
	ASSERT_EQ(Restore(*fresh, saved), "");
	EXPECT_EQ(Save(fresh->GetDesktop()), saved);

	kaWindow *desktop = fresh->GetDesktop();
	ASSERT_NE(desktop->focusedChild, nullptr);
	EXPECT_STREQ(desktop->focusedChild->GetName(), lived->GetDesktop()->focusedChild->GetName());
	EXPECT_EQ(desktop->hoveredChild, Find(*fresh, "panel"));
	EXPECT_EQ(desktop->actualX, 12.5f);
	EXPECT_STREQ(Find(*fresh, "panel")->text.c_str(), "closed");
	ASSERT_EQ(desktop->transitions.Num(), 1);
	EXPECT_EQ(desktop->transitions[0].target, &Find(*fresh, "other")->matColorW) << "resolved by the fix-up";
	EXPECT_EQ(Find(*fresh, "panel")->transitions.Num(), lived->GetDesktop()->FindChildByName("panel")->win->transitions.Num());
}

// The edge cases of a stream that meets a different parse, or a record changed in one field.
TEST_F(WindowRestoreTest, EveryMismatchStopsWithItsOwnText) {
	auto lived = Lived();
	kaWindow *live = lived->GetDesktop();
	const std::string saved = Save(live);

	// Where the desktop's hovered, focused reference and transition count lie, found by changing each.
	live->SetHoveredChild(nullptr);
	const int atHover = Where(saved, Save(live));
	live->SetHoveredChild(Find(*lived, "panel"));
	kaWindow *focused = live->focusedChild;
	live->SetFocusedChild(nullptr);
	const int atFocus = Where(saved, Save(live));
	live->SetFocusedChild(focused);
	const kaTransitionData kept = live->transitions[0];
	live->transitions.Clear();
	const int atCount = Where(saved, Save(live));
	live->transitions.Append(kept);
	ASSERT_EQ(Save(live), saved);
	ASSERT_EQ(Get32(saved, atCount), 1);
	const int flagsAt = 16; // after the empty command text, actualX, actualY and the child id

	struct case_t {
		const char *what;
		std::string parsed;
		std::string stream;
		const char *error; // "" for a restore that succeeds
	};
	const std::string renamed = Replace(GUI_TEXT, "windowDef other", "windowDef another");
	const std::string recased = Replace(GUI_TEXT, "windowDef other", "windowDef OTHER");
	const case_t cases[] = {
		{"a window renamed in the file", renamed, saved,
			"kaWindow::ReadFromSaveGame: saved window 'other' does not match parsed window 'another' in gui "
			"'guis/restore.gui'"},
		{"a change of case only", recased, saved, ""},
		{"a child id changed", GUI_TEXT, Put32(saved, 12, 7),
			"kaWindow::ReadFromSaveGame: saved child id 7 for window 'Desktop' does not match parsed window 'Desktop' (id "
			"0, parent '<root>') in gui 'guis/restore.gui'"},
		{"a flag outside the structural mask", GUI_TEXT, Put32(saved, flagsAt, Get32(saved, flagsAt) | WINFLAG_BORDER), ""},
		{"bit 0 of the structural mask", GUI_TEXT, Put32(saved, flagsAt, Get32(saved, flagsAt) ^ 1),
			"kaWindow::ReadFromSaveGame: saved structural flags 0x10000001 for window 'Desktop' do not match parsed flags "
			"0x10000000 in gui 'guis/restore.gui'"},
		{"a hovered id no direct child has", GUI_TEXT, Put32(saved, atHover, 99),
			"kaWindow::ReadFromSaveGame: hovered child id 99 for window 'Desktop' in gui 'guis/restore.gui' does not "
			"match a direct child"},
		{"the same id as focus: no window, and the focus flag decides", GUI_TEXT, Put32(saved, atFocus, 99), ""},
		{"a focus reference with no focused window", GUI_TEXT, Put32(saved, atFocus, 99), nullptr},
		{"4097 transitions", GUI_TEXT, Put32(saved, atCount, 4097),
			"kaWindow::ReadFromSaveGame: invalid transition count 4097 for window 'Desktop'"},
		{"-1 transitions", GUI_TEXT, Put32(saved, atCount, -1),
			"kaWindow::ReadFromSaveGame: invalid transition count -1 for window 'Desktop'"},
		{"a negative target other than -1", GUI_TEXT, Put32(saved, atCount + 4, -5),
			"kaWindow::ReadSaveGameTransition: invalid target offset -5 for window 'Desktop' in gui 'guis/restore.gui'"},
		{"a command text longer than the file", GUI_TEXT, Put32(saved, 0, 65536),
			nullptr},
		{"a register schema changed", Replace(GUI_TEXT, "textscale 0.5", "visible 1"), saved,
			"kaRegister::ReadFromSaveGame: saved register schema 'textscale' (type 1, count 1) does not match parsed "
			"schema 'visible' (type 2, count 1)"},
	};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.what);
		auto fresh = Parse(c.parsed);
		kaWindow *desktop = fresh->GetDesktop();
		const bool focusCheck = c.error == nullptr && std::string(c.what).find("focus reference") != std::string::npos;
		if (focusCheck) {
			// The focus flag the focused window carried is gone from the record.
			focused->ClearFlag(WINFLAG_FOCUS);
		}
		const std::string stream = focusCheck ? Put32(Save(live), atFocus, 99) : c.stream;
		if (focusCheck) {
			focused->SetFlag(WINFLAG_FOCUS);
		}
		const float before = desktop->actualX;
		const std::string error = Restore(*fresh, stream);
		if (focusCheck) {
			EXPECT_EQ(error, "kaWindow::ReadFromSaveGame: gui 'guis/restore.gui' restored a focused child reference "
							 "without a focused window");
		} else if (c.error == nullptr) {
			EXPECT_EQ(error, "kaWindow::ReadSaveGameString: invalid length 65536 at offset 0 (remaining " +
					std::to_string(saved.size() - 4) + ")");
		} else {
			EXPECT_EQ(error, c.error);
		}
		if (std::string(c.what) == "a child id changed") {
			EXPECT_EQ(desktop->actualX, before) << "nothing taken over before the id check";
		}
		if (std::string(c.what) == "a flag outside the structural mask") {
			EXPECT_NE(desktop->flags & WINFLAG_BORDER, 0u);
		}
		if (std::string(c.what).rfind("the same id as focus", 0) == 0) {
			ASSERT_NE(desktop->focusedChild, nullptr);
			EXPECT_STREQ(desktop->focusedChild->GetName(), focused->GetName());
		}
	}
}

TEST_F(WindowRestoreTest, TheOneFocusedDescendantIsFocusedEvenWithoutAReference) {
	auto lived = Parse(GUI_TEXT);
	// The parse focuses the last window that can take the focus; here nothing holds a reference.
	for (const char *n : {"panel", "inner", "other"}) {
		Find(*lived, n)->ClearFlag(WINFLAG_FOCUS);
	}
	lived->GetDesktop()->SetFocusedChild(nullptr);
	Find(*lived, "inner")->SetFlag(WINFLAG_FOCUS);
	const std::string saved = Save(lived->GetDesktop());
	auto fresh = Parse(GUI_TEXT);
	ASSERT_EQ(Restore(*fresh, saved), "");
	EXPECT_EQ(fresh->GetDesktop()->focusedChild, Find(*fresh, "inner"));

	Find(*lived, "other")->SetFlag(WINFLAG_FOCUS);
	auto twice = Parse(GUI_TEXT);
	EXPECT_EQ(Restore(*twice, Save(lived->GetDesktop())),
		"kaWindow::ReadFromSaveGame: gui 'guis/restore.gui' restored 2 focused windows");
}

TEST_F(WindowRestoreTest, ADroppedTransitionIsFollowedByTheNextRecord) {
	auto lived = Parse(GUI_TEXT);
	kaWindow *desktop = lived->GetDesktop();
	kaWinFloat stray;
	desktop->AddTransition(&stray, kaVec4(), kaVec4(1, 1, 1, 1), 100, 0, 0);
	desktop->AddTransition(&Find(*lived, "panel")->rect, kaVec4(1, 2, 3, 4), kaVec4(5, 6, 7, 8), 400, 100, 100);
	const std::string saved = Save(desktop);
	auto fresh = Parse(GUI_TEXT);
	ASSERT_EQ(Restore(*fresh, saved), "");
	ASSERT_EQ(fresh->GetDesktop()->transitions.Num(), 1);
	const kaTransitionData &t = fresh->GetDesktop()->transitions[0];
	EXPECT_EQ(t.target, &Find(*fresh, "panel")->rect);
	EXPECT_EQ(t.interp.GetEndValue(), kaVec4(5, 6, 7, 8));
	EXPECT_EQ(t.interp.GetDuration(), 400.0f);
}

TEST_F(WindowRestoreTest, NamedEventsAreMatchedByNameAndTheCinematicLetterboxIsRebuilt) {
	// Two events of different lengths: read into each other, the stream would go out of step.
	auto lived = Lived();
	const std::string saved = Save(lived->GetDesktop());
	const std::string swapped = Replace(Replace(Replace(GUI_TEXT, "onNamedEvent open", "onNamedEvent OPEN_MARK"),
								"onNamedEvent close { set \"panel::text\" \"closed\" ; set \"panel::visible\" \"0\" ; }",
								"onNamedEvent open { set \"panel::text\" \"opened\" ; }"),
		"onNamedEvent OPEN_MARK { set \"panel::text\" \"opened\" ; }",
		"onNamedEvent close { set \"panel::text\" \"closed\" ; set \"panel::visible\" \"0\" ; }");
	auto fresh = Parse(swapped);
	ASSERT_STREQ(fresh->GetDesktop()->namedEvents[0]->name.c_str(), "close");
	ASSERT_EQ(Restore(*fresh, saved), "");
	EXPECT_STREQ(fresh->GetDesktop()->namedEvents[0]->name.c_str(), "open");
	EXPECT_EQ(Save(fresh->GetDesktop()), saved);

	// A cinematic GUI saved with the letterbox event that its file no longer has.
	const char *const letterbox = "onNamedEvent showLetterbox { set \"blackbar_top::visible\" \"1\" ; set "
								  "\"blackbar_bottom::visible\" \"1\" ; set \"blackbar_left::visible\" \"1\" ; set "
								  "\"blackbar_right::visible\" \"1\" ; set \"anim_bars::visible\" \"1\" ; }";
	const std::string bars = "windowDef blackbar_top { } windowDef blackbar_bottom { } windowDef blackbar_left { } "
							 "windowDef blackbar_right { } windowDef anim_bars { }";
	const std::string with = std::string("windowDef Desktop { onNamedEvent first { set \"text\" \"x\" ; } ") + letterbox +
		" onNamedEvent last { set \"text\" \"y\" ; } " + bars + " }";
	const std::string without = "windowDef Desktop { onNamedEvent first { set \"text\" \"x\" ; } onNamedEvent last { set "
								"\"text\" \"y\" ; } " + bars + " }";
	auto old = Parse(with, "guis/cinematic.gui");
	const std::string cinematic = Save(old->GetDesktop());
	auto now = Parse(without, "guis/cinematic.gui");
	ASSERT_EQ(now->GetDesktop()->namedEvents.Num(), 2);
	ASSERT_EQ(Restore(*now, cinematic), "");
	ASSERT_EQ(now->GetDesktop()->namedEvents.Num(), 3);
	EXPECT_STREQ(now->GetDesktop()->namedEvents[1]->name.c_str(), "showLetterbox") << "where it was read";
	EXPECT_EQ(Save(now->GetDesktop()), cinematic);

	// The same event anywhere else, or any other missing name, cannot be read on.
	auto elsewhere = Parse(without, "guis/other.gui");
	EXPECT_EQ(Restore(*elsewhere, cinematic),
		"kaWindow::ReadFromSaveGame: saved named event 'showLetterbox' is missing from parsed window 'Desktop' in gui "
		"'guis/other.gui'; restore cannot continue without desynchronizing the stream");
}

// The older saves' transition forms, built from a current stream by replacing the transition's
// target field and twelve floats.
TEST_F(WindowRestoreTest, OlderPayloadsReadTheirTransitionForms) {
	auto lived = Parse(GUI_TEXT);
	kaWindow *desktop = lived->GetDesktop();
	desktop->AddTransition(&Find(*lived, "panel")->backColorW, kaVec4(0.25f, 0, 0, 0), kaVec4(0.75f, 0, 0, 0), 600, 100,
		200);
	const std::string saved = Save(desktop);
	const kaTransitionData kept = desktop->transitions[0];
	desktop->transitions.Clear();
	const int atCount = Where(saved, Save(desktop));
	ASSERT_EQ(Get32(saved, atCount + 4), 5) << "backColor_w's index";
	const int atName = atCount + 8;
	const int atFloats = atName + 4 + Get32(saved, atName);
	const std::string head = saved.substr(0, static_cast<size_t>(atCount + 4));
	const std::string name = saved.substr(static_cast<size_t>(atName), static_cast<size_t>(atFloats - atName));
	const std::string tail = saved.substr(static_cast<size_t>(atFloats + 48));
	auto legacy = [&](int code, const std::string &block) {
		std::string out = head;
		out.append(reinterpret_cast<const char *>(&code), 4);
		return out + name + block + tail;
	};
	auto floats = [](std::initializer_list<float> values, size_t size) {
		std::string out(size, '\0');
		size_t at = 0;
		for (float v : values) {
			std::memcpy(&out[at], &v, 4);
			at += 4;
		}
		return out;
	};
	// start, accel, linear, decel, from, to
	const std::string block = floats({1000, 100, 300, 200, 0.25f, 0, 0, 0, 0.75f, 0, 0, 0}, 128);
	// The same, then the extrapolation: linear, start 1100, duration 300, from, base speed, speed,
	// and a cached current time and value the reader does not take.
	std::string image = floats({1000, 100, 300, 200, 0.25f, 0, 0, 0, 0.75f, 0, 0, 0}, 132);
	const int linear = EXTRAPOLATION_LINEAR;
	std::memcpy(&image[48], &linear, 4);
	const std::string extrapolation = floats({1100, 300, 0.3f, 0, 0, 0, 0, 0, 0, 0, 1.5f, 0, 0, 0, 9, 9, 9, 9, 9}, 76);
	image.replace(52, 76, extrapolation);
	image[128] = 1;
	const int legacyCode = kaWindow::fullWindowTargetCodes[5];
	ASSERT_EQ(legacyCode, 592);

	struct case_t {
		const char *what;
		int version;
		int build;
		std::string stream;
	};
	const case_t cases[] = {
		{"version 3 build 1500: 128-byte blocks", 3, 1500, legacy(legacyCode, block)},
		{"version 3 build 2000: 132-byte images", 3, 2000, legacy(legacyCode, image)},
		{"version 5: twelve floats", 5, 2000, saved},
	};
	for (const case_t &c : cases) {
		SCOPED_TRACE(c.what);
		auto fresh = Parse(GUI_TEXT);
		const velMorSaveGameRestore_t context{nullptr, c.build, c.version};
		ASSERT_EQ(Restore(*fresh, c.stream, &context), "");
		ASSERT_EQ(fresh->GetDesktop()->transitions.Num(), 1);
		const kaTransitionData &t = fresh->GetDesktop()->transitions[0];
		EXPECT_EQ(t.target, &Find(*fresh, "panel")->backColorW);
		if (c.version == 5) {
			EXPECT_EQ(t.interp.GetDuration(), kept.interp.GetDuration());
			EXPECT_EQ(t.interp.GetStartValue(), kept.interp.GetStartValue());
			EXPECT_EQ(Save(fresh->GetDesktop()), saved);
			continue;
		}
		EXPECT_EQ(t.interp.GetStartTime(), 1000.0f);
		EXPECT_EQ(t.interp.GetAcceleration(), 100.0f);
		EXPECT_EQ(t.interp.GetDeceleration(), 200.0f);
		EXPECT_EQ(t.interp.GetDuration(), 600.0f);
		EXPECT_EQ(t.interp.GetEndValue(), kaVec4(0.75f, 0, 0, 0));
		if (c.build >= 1582) {
			EXPECT_EQ(t.interp.extrapolate.GetExtrapolationType(), EXTRAPOLATION_LINEAR) << "taken as it stood";
			EXPECT_EQ(t.interp.extrapolate.GetStartTime(), 1100.0f);
		}
		// The same stream outside a restore of that save is read in the current form and fails.
		auto plain = Parse(GUI_TEXT);
		EXPECT_NE(Restore(*plain, c.stream), "");
	}
}

// Hostile streams: each cut short at every byte, and each count and length made to lie. Every one
// ends in an error, and no allocation is larger than the file.
TEST_F(WindowRestoreTest, HostileStreamsFailCleanlyAndAllocateNoMoreThanTheFile) {
	auto lived = Lived();
	const std::string saved = Save(lived->GetDesktop());
	size_t largest = 0;
	auto fresh = Parse(GUI_TEXT);
	ASSERT_EQ(Restore(*fresh, saved, nullptr, &largest), "");
	// Error texts are formatted in buffers of their own size, whatever the stream.
	const size_t baseline = std::max<size_t>(largest, 8192);
	ASSERT_LT(baseline, 65536u) << "a lie of 65536 must show";
	for (size_t cut = 0; cut < saved.size(); cut++) {
		auto gui = Parse(GUI_TEXT);
		const std::string error = Restore(*gui, saved.substr(0, cut), nullptr, &largest);
		ASSERT_NE(error, "") << "cut at " << cut;
		ASSERT_LE(largest, baseline) << "cut at " << cut;
	}
	// Every 4-byte field made a huge and a negative number and a NaN in turn: lengths and counts that
	// lie, and floats that are no number. A tree that reads whole can be saved again.
	int failed = 0;
	const int nan = 0x7fc00000;
	for (size_t at = 0; at + 4 <= saved.size(); at++) {
		for (int lie : {0x7fffffff, 65536, -1, -2, nan}) {
			auto gui = Parse(GUI_TEXT);
			const std::string error = Restore(*gui, Put32(saved, static_cast<int>(at), lie), nullptr, &largest);
			failed += error.empty() ? 0 : 1;
			ASSERT_LE(largest, baseline) << "at " << at << " lie " << lie << ": " << error;
			if (error.empty()) {
				try {
					Save(gui->GetDesktop());
				} catch (const kaException &) {
					ADD_FAILURE() << "at " << at << " lie " << lie << ": restored but cannot be saved: "
								  << Common().errors.back();
				}
			}
		}
	}
	EXPECT_GT(failed, 0);
}

// A GUI whose parse failed keeps its tree without the desktop flag: a restore still resolves the
// transitions it reads, so the restored GUI can be saved again.
TEST_F(WindowRestoreTest, ADesktopWithoutItsFlagStillResolvesItsTransitions) {
	auto lived = Lived();
	lived->GetDesktop()->ClearFlag(WINFLAG_DESKTOP);
	lived->GetDesktop()->SetFocusedChild(nullptr);
	for (kaWindow *w : {Find(*lived, "panel"), Find(*lived, "inner"), Find(*lived, "other")}) {
		w->ClearFlag(WINFLAG_FOCUS);
	}
	const std::string saved = Save(lived->GetDesktop());
	auto fresh = Parse(GUI_TEXT);
	fresh->GetDesktop()->ClearFlag(WINFLAG_DESKTOP);
	ASSERT_EQ(Restore(*fresh, saved), "");
	ASSERT_EQ(fresh->GetDesktop()->transitions.Num(), 1);
	EXPECT_EQ(fresh->GetDesktop()->transitions[0].target, &Find(*fresh, "other")->matColorW);
	EXPECT_EQ(Save(fresh->GetDesktop()), saved);
}

// Simple windows in the draw lists: their records restore onto the same simple windows of a fresh
// parse, transitions on them resolve in both code forms, and a record that lies fails cleanly.
TEST_F(WindowRestoreTest, SimpleWindowRecordsRestoreAndRejectWhatLies) {
	auto lived = ParseSimple();
	kaWindow *desktop = lived->GetDesktop();
	kaSimpleWindow *other = FindSimple(*lived, "other");
	ASSERT_NE(other, nullptr);
	ASSERT_NE(FindSimple(*lived, "inner"), nullptr);
	other->text = "plain";
	other->backColor = kaVec4(0.1f, 0.2f, 0.3f, 0.4f);
	other->textStyle = -3;
	other->flags |= WINFLAG_BORDER;
	desktop->AddTransition(&other->backColor, kaVec4(0, 0, 0, 0), kaVec4(1, 1, 1, 1), 300, 50, 50);
	const std::string saved = Save(desktop);
	kaFile_Memory alone("alone");
	other->WriteToSaveGame(&alone);
	const std::string record(alone.GetDataPtr(), static_cast<size_t>(alone.Length()));
	ASSERT_EQ(record.size(), 217u + 5u) << "the bare record and a text of five bytes";
	ASSERT_EQ(saved.size() - saved.rfind(record), record.size()) << "the desktop's last draw entry";
	const int start = static_cast<int>(saved.size() - record.size());

	{
		auto fresh = ParseSimple();
		ASSERT_EQ(Restore(*fresh, saved), "");
		EXPECT_EQ(Save(fresh->GetDesktop()), saved);
		kaSimpleWindow *back = FindSimple(*fresh, "other");
		EXPECT_STREQ(back->text.c_str(), "plain");
		EXPECT_EQ(back->textStyle, -3);
		EXPECT_NE(back->flags & WINFLAG_BORDER, 0u) << "flags are taken over";
		ASSERT_EQ(fresh->GetDesktop()->transitions.Num(), 1);
		EXPECT_EQ(fresh->GetDesktop()->transitions[0].target, &back->backColor);
	}

	// The fix-up of either code form, and a full window's code on a simple window.
	const struct {
		int code;
		bool index;
		const char *variable; // null: the fix-up fails
	} codes[] = {{328, false, "backColor"}, {552, false, "rotate"}, {1, true, "backColor"}, {6, true, "rotate"},
		{400, false, nullptr}, {7, true, nullptr}};
	for (const auto &c : codes) {
		SCOPED_TRACE(c.code);
		auto gui = ParseSimple();
		kaTransitionData t;
		t.savedTargetName = "other";
		t.hasSavedTarget = true;
		t.savedTargetCode = c.code;
		gui->GetDesktop()->transitions.Append(t);
		Common().errors.clear();
		std::string error;
		try {
			gui->GetDesktop()->FixupTransitions(c.index);
		} catch (const kaException &) {
			error = Common().errors.empty() ? "?" : Common().errors.back();
		}
		if (c.variable != nullptr) {
			EXPECT_EQ(error, "");
			EXPECT_EQ(gui->GetDesktop()->transitions[0].target, FindSimple(*gui, "other")->GetWinVarByName(c.variable));
		} else {
			EXPECT_EQ(error, "kaWindow::FixupTransitions: could not resolve saved transition target 'other' offset " +
					std::to_string(c.code) + " for window 'Desktop' in gui 'guis/restore.gui'");
		}
	}

	const int nan = 0x7fc00000;
	const int lengthAt = start + static_cast<int>(record.size()) - 4;
	const struct {
		const char *what;
		std::string stream;
		std::string error; // "" for a restore that succeeds
	} cases[] = {
		{"a NaN in the draw rect", Put32(saved, start + 4, nan),
			"kaSimpleWindow::ReadFromSaveGame: non-finite layout state for window 'other'"},
		{"a NaN border size", Put32(saved, start + 4 + 48 + 8 + 4 + 8, nan),
			"kaSimpleWindow::ReadFromSaveGame: non-finite layout state for window 'other'"},
		{"a background length above the limit", Put32(saved, lengthAt, 65537),
			"kaSimpleWindow::ReadFromSaveGame: invalid background length 65537 at offset " + std::to_string(lengthAt) +
				" (remaining 0)"},
		{"a negative background length", Put32(saved, lengthAt, -1),
			"kaSimpleWindow::ReadFromSaveGame: invalid background length -1 at offset " + std::to_string(lengthAt) +
				" (remaining 0)"},
		{"a background longer than the file", Put32(saved, lengthAt, 4),
			"kaSimpleWindow::ReadFromSaveGame: invalid background length 4 at offset " + std::to_string(lengthAt) +
				" (remaining 0)"},
		{"cut inside the flags", saved.substr(0, static_cast<size_t>(start) + 2),
			"kaSimpleWindow::ReadFromSaveGame: truncated flags at offset " + std::to_string(start) + " (2 of 4 bytes)"},
		{"cut before the background length", saved.substr(0, static_cast<size_t>(lengthAt)),
			"kaSimpleWindow::ReadFromSaveGame: truncated background length at offset " + std::to_string(lengthAt) +
				" (read 0 of 4)"},
		{"a NaN colour component is read as zero", Put32(saved, start + 127, nan), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		auto gui = ParseSimple();
		EXPECT_EQ(Restore(*gui, c.stream), c.error);
		if (c.error.empty()) {
			EXPECT_EQ(FindSimple(*gui, "other")->backColor.x(), 0.0f);
			EXPECT_EQ(FindSimple(*gui, "other")->backColor.y(), 0.2f);
		}
	}

	// Every cut, and every 4-byte field of the two simple records made a huge, a negative and a
	// non-number: the restore fails with a common error or reads whole and saves again, and allocates
	// no more than the file could hold.
	size_t largest = 0;
	{
		auto fresh = ParseSimple();
		ASSERT_EQ(Restore(*fresh, saved, nullptr, &largest), "");
	}
	const size_t baseline = std::max<size_t>(largest, 8192);
	kaFile_Memory innerAlone("inner");
	FindSimple(*lived, "inner")->WriteToSaveGame(&innerAlone);
	const size_t innerAt = saved.find(std::string(innerAlone.GetDataPtr(), static_cast<size_t>(innerAlone.Length())));
	ASSERT_NE(innerAt, std::string::npos);
	const std::pair<size_t, size_t> spans[] = {{innerAt, innerAt + static_cast<size_t>(innerAlone.Length())},
		{static_cast<size_t>(start), saved.size()}};
	for (const auto &span : spans) {
		for (size_t at = span.first; at < span.second; at++) {
			auto cut = ParseSimple();
			ASSERT_NE(Restore(*cut, saved.substr(0, at), nullptr, &largest), "") << "cut at " << at;
			ASSERT_LE(largest, baseline);
			if (at + 4 > saved.size()) {
				continue;
			}
			for (int lie : {0x7fffffff, 65536, -1, -2, nan}) {
				auto gui = ParseSimple();
				const std::string error = Restore(*gui, Put32(saved, static_cast<int>(at), lie), nullptr, &largest);
				ASSERT_LE(largest, baseline) << "at " << at << " lie " << lie << ": " << error;
				if (error.empty()) {
					try {
						Save(gui->GetDesktop());
					} catch (const kaException &) {
						ADD_FAILURE() << "at " << at << " lie " << lie << ": restored but cannot be saved: "
									  << Common().errors.back();
					}
				}
			}
		}
	}
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
