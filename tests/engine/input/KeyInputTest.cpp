// Key names, bindings and their console commands, icons, the input family and the menu swap.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/input/KeyInput.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/NullSession.h"
#include "support/UsercmdGenStub.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// "+forward"/"_forward" share an action, as do "+attack"/"_attack"; every other text has none.
class FakeUsercmdGen : public kaUsercmdGenStub {
public:
	int ResolveImpulseCommand(const char *) const override { return -1; }
	void TriggerImpulse(int) override {}
	// Counted rather than ignored, so a test can tell how often the key code reached the
	// generator, and that a rejected key never did.
	void Clear() override { clears++; }
	// Matching ignores case, so "_FORWARD" gives 1 and "+ATTACK" gives 2. The tests need the two
	// actions to differ from each other and from 0, because a text with action 0 is compared by
	// its wording instead.
	int CommandStringUsercmdData(const char *text) override {
		if (kaStr::Icmp(text, "+forward") == 0 || kaStr::Icmp(text, "_forward") == 0) {
			return 1;
		}
		if (kaStr::Icmp(text, "+attack") == 0 || kaStr::Icmp(text, "_attack") == 0) {
			return 2;
		}
		return 0;
	}
	int clears = 0;
};

// Filled by a plain function with no access to the fixture, hence at namespace scope. It outlives
// each test, so SetUp empties it.
std::vector<std::string> probeCalls;

// Joining from argument 0 keeps the command name in the record, so running "probe one" stores
// "probe one".
void Probe_f(const kaCmdArgs &args) {
	probeCalls.push_back(args.Args(0, -1, false));
}

// SetUp does not empty this list; a test clears it before each completion request.
std::vector<std::string> candidates;

void Collect(const char *s) {
	candidates.push_back(s);
}

// Gives each test a freshly initialized key table and a generator that counts its clears. Commands
// go through the real command system, and their printed text is read back from the common fake.
class KeyInputTest : public LibTest {
protected:
	// The console member is built with the fixture, before SetUp runs, so the cvar and command
	// systems can be used here. The global generator pointer is saved before it is replaced,
	// because gen lives only as long as the fixture.
	void SetUp() override {
		kaCVar::RegisterStaticVars();
		kaKeyInput::Init();
		savedUsercmdGen = usercmdGen;
		usercmdGen = &gen;
		probeCalls.clear();
	}
	// The old generator goes back first, since the global would otherwise point into a destroyed
	// fixture. Overstrike is switched off because a test turns it on. After Shutdown the key table
	// must be gone, as the test without a table asserts a null pointer when it runs later in the
	// same process.
	void TearDown() override {
		usercmdGen = savedUsercmdGen;
		kaKeyInput::SetOverstrikeMode(false);
		kaKeyInput::Shutdown();
	}

	// Runs one console line at once and returns what it printed. Earlier prints are dropped first,
	// so the result belongs to this line alone.
	std::string Run(const char *line) {
		Common().prints.clear();
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, line);
		return Common().Output();
	}

	// A full tap: the key does not stay down afterwards. The down half is the one that can change
	// the input family and extend the typed-key history.
	void Press(int key) {
		kaKeyInput::PreliminaryKeyEvent(key, true);
		kaKeyInput::PreliminaryKeyEvent(key, false);
	}

	// Declared first and therefore destroyed last, after the generator below it.
	ScopedConsoleSystems console;
	FakeUsercmdGen gen;
	kaUsercmdGen *savedUsercmdGen = nullptr;
};

TEST_F(KeyInputTest, EveryKeyNumberRoundTripsThroughItsName) {
	// Every number has an unlocalized name that reads back to it: printable characters name
	// themselves, the quote, apostrophe and semicolon use "0x22" and their table names, named keys
	// show their first row, and unnamed keys show "0x" and lower-case hex, which StringToKeyNum
	// reads back. Only the localized names (dictionary texts, or raw bytes above 160) cannot be
	// typed back, and aliases (LEFTALT, RIGHTSHIFT) read to a number whose name is the first row's.
	for (int k = 0; k < kaKeyInput::NUM_KEYS; k++) {
		const std::string name = kaKeyInput::KeyNumToString(k, false);
		EXPECT_EQ(kaKeyInput::StringToKeyNum(name.c_str()), k) << name;
	}
}

TEST_F(KeyInputTest, NamesAndNumbers) {
	struct Case {
		const char *name;
		int number;
		const char *shown; // KeyNumToString(number, false)
	};
	// Single characters keep their case ("a" is 97, "A" is 65), while longer names ignore it
	// ("shift" reads as 142). Hex is two digits: "0x41" is 4*16+1 = 65, and "0x4A" is 4*16+0 = 64
	// because the capital A counts as 0.
	const Case cases[] = {
		{"a", 97, "a"},
		{"A", 65, "A"},
		{"0x41", 65, "A"},
		{"0x4A", 64, "@"}, // only lower-case hex digits count; others read as 0
		{"0xzz", 0, "0x00"},
		{"0x22", 34, "0x22"},
		{"shift", 142, "SHIFT"},
		{"RIGHTSHIFT", 142, "SHIFT"},
		{"leftalt", 140, "ALT"},
		{"LEFTCTRL", 141, "CTRL"},
		{"RIGHTALT", 253, "RIGHTALT"},
		{"apostrophe", 39, "APOSTROPHE"},
		{"SEMICOLON", 59, "SEMICOLON"},
		{"BACKSPACE", 127, "BACKSPACE"},
		{"F12", 160, "F12"},
		{"MWHEELDOWN", 195, "MWHEELDOWN"},
		{"JOY27", 223, "JOY27"},
		{"0xe0", 224, "0xe0"},
		{"JOY28", 225, "JOY28"},
		{"AUX1", 230, "AUX1"},
		{"AUX16", 251, "AUX16"},
		{"KP_EQUALS", 184, "KP_EQUALS"},
		{"PRINTSCREEN", 252, "PRINTSCREEN"},
		{"PAUSE", 132, "PAUSE"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(kaKeyInput::StringToKeyNum(c.name), c.number) << c.name;
		EXPECT_STREQ(kaKeyInput::KeyNumToString(c.number, false), c.shown) << c.name;
	}
	// The hex form needs a lower-case x and exactly two digits, so "0X41" and "0x411" both fail,
	// as does an empty name.
	for (const char *unknown : {"", "0X41", "0x411", "nosuchkey", "JOY33"}) {
		EXPECT_EQ(kaKeyInput::StringToKeyNum(unknown), -1) << unknown;
	}
	EXPECT_EQ(kaKeyInput::StringToKeyNum(nullptr), -1);
	// The failed-lookup result -1 has a text of its own; other numbers outside the table, such as
	// -2 and 300, share a second one. A caller gets a printable string either way.
	EXPECT_STREQ(kaKeyInput::KeyNumToString(-1, false), "<KEY NOT FOUND>");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(-2, false), "<OUT OF RANGE>");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(300, true), "<OUT OF RANGE>");
}

TEST_F(KeyInputTest, LocalizedNamesComeFromTheLanguageDictionary) {
	// An empty dictionary (language not loaded yet) shows the plain names.
	EXPECT_STREQ(kaKeyInput::KeyNumToString(142, true), "SHIFT");
	Common().languageDict.AddKeyVal("#str_07029", "Umschalt");
	Common().languageDict.AddKeyVal("#str_107651", "Alt Gr");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(142, true), "Umschalt");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(253, true), "Alt Gr");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(142, false), "SHIFT");
	// A missing translation keeps the plain name rather than showing the dictionary key.
	EXPECT_STREQ(kaKeyInput::KeyNumToString(9, true), "TAB");
	// Key 224 has no table name: localized it is the single raw byte, unlocalized it is "0xe0".
	// Key 131 is unnamed too but lies below that range, so it stays in hex: 8*16+3 = 131.
	EXPECT_STREQ(kaKeyInput::KeyNumToString(224, true), "\xe0");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(131, true), "0x83");
	EXPECT_STREQ(kaKeyInput::KeyNumToString(97, true), "a");
}

TEST_F(KeyInputTest, BindCommandsTextsAndEffects) {
	// Bound ahead of the steps so that "unbind _attack" later has a key to find through the shared
	// action.
	kaKeyInput::SetBinding('s', "+attack");
	struct Step {
		const char *line;
		const char *output;
		bool marks; // the configuration must be written again
		int key;
		const char *binding; // of key afterwards
	};
	// The steps run in order on one table, so each row depends on those above it. Unquoted words
	// are joined again with single spaces, which turns "say   hello world" into "say hello world";
	// a quoted command keeps its semicolon. Queries and errors must not mark the configuration as
	// changed.
	const Step steps[] = {
		{"bind", "bind <key> [command] : attach a command to a key\n", false, 'w', ""},
		{"bind nosuch _forward", "\"nosuch\" isn't a valid key\n", false, 'w', ""},
		{"bind w", "\"w\" is not bound\n", false, 'w', ""},
		{"bind w \"+forward\"", "", true, 'w', "+forward"},
		{"bind W", "\"W\" is not bound\n", false, 'W', ""},
		{"bind w", "\"w\" = \"+forward\"\n", false, 'w', "+forward"},
		{"bind mouse1 say   hello world", "", true, 187, "say hello world"},
		{"bind MOUSE1", "\"MOUSE1\" = \"say hello world\"\n", false, 187, "say hello world"},
		{"bind 0x22 \"echo a; echo b\"", "", true, 34, "echo a; echo b"},
		{"unbind", "unbind <key> : remove commands from a key\n", false, 'w', "+forward"},
		{"unbind w x", "unbind <key> : remove commands from a key\n", false, 'w', "+forward"},
		{"unbind w", "", true, 'w', ""},
		{"unbind nosuch", "\"nosuch\" isn't a valid key\n", false, 's', "+attack"},
		// Not a key: the argument is a command, matched by its user-command action.
		{"unbind _attack", "", true, 's', ""},
		{"unbindall", "", true, 34, ""},
	};
	for (const Step &s : steps) {
		// Cleared before each step, so the flag tested below can only come from that step.
		cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
		EXPECT_EQ(Run(s.line), s.output) << s.line;
		EXPECT_EQ((cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE) != 0, s.marks) << s.line;
		EXPECT_STREQ(kaKeyInput::GetBinding(s.key), s.binding) << s.line;
	}
	// After "unbindall" each key must answer with an empty string, not a null pointer.
	for (int k = 0; k < kaKeyInput::NUM_KEYS; k++) {
		EXPECT_STREQ(kaKeyInput::GetBinding(k), "") << k;
	}
}

TEST_F(KeyInputTest, SetBindingStoresTheActionAndReleasesHeldButtons) {
	kaKeyInput::SetBinding('w', "_FORWARD");
	// One clear per SetBinding: a button held through the old binding would otherwise have no
	// release to end it.
	EXPECT_EQ(gen.clears, 1);
	EXPECT_EQ(kaKeyInput::GetUsercmdAction('w'), 1);
	// The texts differ, but both map to action 1, which is enough to count as the same binding. An
	// empty text matches nothing, even though its action is 0 like that of any plain command.
	EXPECT_TRUE(kaKeyInput::KeyIsBoundTo('w', "+forward"));
	EXPECT_FALSE(kaKeyInput::KeyIsBoundTo('w', "+attack"));
	EXPECT_FALSE(kaKeyInput::KeyIsBoundTo('w', ""));
	kaKeyInput::SetBinding('w', "say hi");
	EXPECT_EQ(kaKeyInput::GetUsercmdAction('w'), 0);
	EXPECT_TRUE(kaKeyInput::KeyIsBoundTo('w', "SAY HI"));
	// Texts without actions are equivalent only when they are equal.
	EXPECT_FALSE(kaKeyInput::KeyIsBoundTo('w', "say ho"));

	kaKeyInput::PreliminaryKeyEvent('w', true);
	EXPECT_TRUE(kaKeyInput::IsDown('w'));
	kaKeyInput::ClearStates();
	EXPECT_FALSE(kaKeyInput::IsDown('w'));
	// Two successful SetBinding calls plus ClearStates make three; the key event itself adds none.
	EXPECT_EQ(gen.clears, 3);

	// "W" and "w" are separate keys. An unbound key gives an empty string, while a name that is no
	// key gives null, so callers can tell the two apart.
	EXPECT_STREQ(kaKeyInput::BindingFromKey("W"), "");
	EXPECT_STREQ(kaKeyInput::BindingFromKey("w"), "say hi");
	EXPECT_EQ(kaKeyInput::BindingFromKey("nosuchkey"), nullptr);

	// Out-of-range keys change nothing and ask the generator nothing.
	kaKeyInput::SetBinding(256, "x");
	kaKeyInput::SetBinding(-1, "x");
	EXPECT_EQ(gen.clears, 3);
	EXPECT_STREQ(kaKeyInput::GetBinding(256), "");
	EXPECT_EQ(kaKeyInput::NumBinds("x"), 0);
	EXPECT_FALSE(kaKeyInput::IsDown(-1));
}

TEST_F(KeyInputTest, ListBindsAndWriteBindingsLines) {
	Run("bind a \"+attack\"");
	Run("bind 0x22 \"echo quote\"");
	Run("bind LEFTSHIFT _speed");
	Run("bind JOY1 \"echo a; echo b\"");
	Run("bind 0xe0 x");

	// The order is by key number (34, 97, 142, 197, 224), not the order of binding. LEFTSHIFT
	// comes back as SHIFT, the first name for number 142.
	EXPECT_EQ(Run("listBinds"), "0x22 \"echo quote\"\n"
	                            "a \"+attack\"\n"
	                            "SHIFT \"_speed\"\n"
	                            "JOY1 \"echo a; echo b\"\n"
	                            "0xe0 \"x\"\n");

	kaFile_Memory file("config");
	kaKeyInput::WriteBindings(&file);
	const std::string written(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	// Formatted file text ends its lines the way configuration files do.
	EXPECT_EQ(written, "unbindall\r\n"
	                   "bind \"0x22\" \"echo quote\"\r\n"
	                   "bind \"a\" \"+attack\"\r\n"
	                   "bind \"SHIFT\" \"_speed\"\r\n"
	                   "bind \"JOY1\" \"echo a; echo b\"\r\n"
	                   "bind \"0xe0\" \"x\"\r\n");

	// The written lines restore exactly these bindings.
	Run("bind b stray");
	// Appending and then executing runs the text as a series of lines, as for a configuration
	// file. Its leading "unbindall" removes the stray binding on b, and the quotes keep "echo a;
	// echo b" from splitting into two commands.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, written.c_str());
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_STREQ(kaKeyInput::GetBinding('b'), "");
	EXPECT_STREQ(kaKeyInput::GetBinding(197), "echo a; echo b");
	EXPECT_STREQ(kaKeyInput::GetBinding(142), "_speed");
	EXPECT_STREQ(kaKeyInput::GetBinding(34), "echo quote");
	EXPECT_EQ(Run("listBinds"), "0x22 \"echo quote\"\n"
	                            "a \"+attack\"\n"
	                            "SHIFT \"_speed\"\n"
	                            "JOY1 \"echo a; echo b\"\n"
	                            "0xe0 \"x\"\n");
}

TEST_F(KeyInputTest, WrittenBindingsReadBackOnTheSameKeys) {
	// A backslash read back turns into a slash; so does a quoted "$" into an expansion.
	kaKeyInput::SetBinding('\\', "echo back");
	kaKeyInput::SetBinding('/', "echo slash");
	kaKeyInput::SetBinding('x', "$");
	kaFile_Memory file("config");
	kaKeyInput::WriteBindings(&file);
	const std::string written(file.GetDataPtr(), static_cast<size_t>(file.Length()));
	// With the table emptied first, the bindings found below can only come from the written text.
	Run("unbindall");
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, written.c_str());
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_STREQ(kaKeyInput::GetBinding('\\'), "echo back") << written;
	EXPECT_STREQ(kaKeyInput::GetBinding('/'), "echo slash") << written;
	EXPECT_STREQ(kaKeyInput::GetBinding('x'), "$") << written;
}

TEST_F(KeyInputTest, BindUnbindTwo) {
	struct Case {
		const char *line;
		std::vector<int> boundBefore;
		std::vector<int> boundAfter; // keys carrying "+use" afterwards
		const char *output;
	};
	// Key numbers are decimal here: 97, 98 and 99 are a, b and c. With one key already bound, c
	// joins it; with two bound, both are released and c is left alone. Naming a key that already
	// carries the command releases nothing.
	const Case cases[] = {
		{"bindunbindtwo 99", {'a'}, {'a'}, "bindunbindtwo <keynum> [command]\n"},
		{"bindunbindtwo 99 \"+use\"", {'a'}, {'a', 'c'}, ""},
		{"bindunbindtwo 99 \"+use\"", {'a', 'b'}, {'c'}, ""},
		{"bindunbindtwo 97 \"+use\"", {'a', 'b'}, {'a', 'b'}, ""},
		{"bindunbindtwo 300 \"+use\"", {'a', 'b'}, {}, ""},
		// Only the second argument is the command.
		{"bindunbindtwo 99 \"+use\" extra", {}, {'c'}, ""},
		// A word that is no decimal number names no key (not key 0).
		{"bindunbindtwo x \"+use\"", {'a'}, {'a'}, ""},
	};
	for (const Case &c : cases) {
		// Each case starts from an empty table, so the cases do not depend on their order.
		Run("unbindall");
		for (int k : c.boundBefore) {
			kaKeyInput::SetBinding(k, "+use");
		}
		EXPECT_EQ(Run(c.line), c.output) << c.line;
		std::vector<int> after;
		for (int k = 0; k < kaKeyInput::NUM_KEYS; k++) {
			if (kaKeyInput::KeyIsBoundTo(k, "+use")) {
				after.push_back(k);
			}
			// Catches a key bound to some other text. "+use" has no action in the fake, so the
			// comparison is by wording and "+use extra" would be noticed.
			EXPECT_TRUE(kaKeyInput::GetBinding(k)[0] == '\0' || kaKeyInput::KeyIsBoundTo(k, "+use")) << c.line;
		}
		EXPECT_EQ(after, c.boundAfter) << c.line;
	}
}

TEST_F(KeyInputTest, IconsFollowTheInputFamily) {
	// Without a translation the dictionary key itself is returned; once the entry exists, its text
	// is used.
	EXPECT_STREQ(kaKeyInput::KeysFromBinding("+attack"), "#str_07133");
	Common().languageDict.AddKeyVal("#str_07133", "<unbound>");
	EXPECT_STREQ(kaKeyInput::KeysFromBinding("+attack"), "<unbound>");
	EXPECT_STREQ(kaKeyInput::KeysFromBinding(""), "<unbound>");
	EXPECT_STREQ(kaKeyInput::KeysFromBindingForMenu("+attack"), "<unbound>");

	kaKeyInput::SetBinding('w', "+attack");
	kaKeyInput::SetBinding(200, "_attack"); // JOY4, equivalent by action
	// The icon code ends in the key number in hex: w is 119, or 77. The keyboard key wins over
	// JOY4 because the last input was not a controller.
	EXPECT_STREQ(kaKeyInput::KeysFromBinding("+attack"), "^ik77");
	kaKeyInput::SetBinding(188, "+ATTACK"); // MOUSE2
	kaKeyInput::SetBinding(187, "+attack"); // MOUSE1
	// Mouse keys come before keyboard keys: 187 (bb) is shown although w has the lower number.
	// MOUSE1 also beats MOUSE2, which was bound earlier. The prompt form differs only in its
	// capital K.
	const char *desktop = kaKeyInput::KeysFromBinding("+attack");
	const char *desktopPrompt = kaKeyInput::KeysFromBindingForPrompt("+attack");

	Press(198); // a controller button switches the family
	EXPECT_TRUE(kaKeyInput::LastInputWasController());
	const char *controller = kaKeyInput::KeysFromBinding("+attack");
	// The results live in rotating buffers, so earlier ones are still intact.
	EXPECT_STREQ(desktop, "^ikbb");
	EXPECT_STREQ(desktopPrompt, "^iKbb");
	EXPECT_STREQ(controller, "^ikc8");

	kaKeyInput::SetBinding(200, "");
	// With no controller button left for the action, the icon falls back to a desktop key instead
	// of reporting the action as unbound.
	EXPECT_STREQ(kaKeyInput::KeysFromBinding("+attack"), "^ikbb");
	kaKeyInput::SetBinding(187, "");
	kaKeyInput::SetBinding(188, "");
	EXPECT_STREQ(kaKeyInput::KeysFromBindingForPrompt("+attack"), "^iK77");
	kaKeyInput::SetBinding(201, "+attack");
	Press('q');
	EXPECT_STREQ(kaKeyInput::KeysFromBinding("+attack"), "^ik77");
	kaKeyInput::SetBinding('w', "");
	// The fallback works the other way too: the last input was the keyboard, but only 201 (c9)
	// still carries the action.
	EXPECT_STREQ(kaKeyInput::KeysFromBinding("+attack"), "^ikc9");
}

TEST_F(KeyInputTest, MenuIconsListSixKeysThenACount) {
	for (int k = 'a'; k <= 'h'; k++) {
		kaKeyInput::SetBinding(k, "+attack");
	}
	// Eight keys are bound, so six icons are listed and the other two become "+2". Once a and b
	// are released, exactly six remain and no count follows.
	EXPECT_STREQ(kaKeyInput::KeysFromBindingForMenu("_attack"), "^ik61 ^ik62 ^ik63 ^ik64 ^ik65 ^ik66 +2");
	kaKeyInput::SetBinding('a', "");
	kaKeyInput::SetBinding('b', "");
	EXPECT_STREQ(kaKeyInput::KeysFromBindingForMenu("+attack"), "^ik63 ^ik64 ^ik65 ^ik66 ^ik67 ^ik68");
}

TEST_F(KeyInputTest, BindForMenuKeepsTwoKeysPerFamily) {
	kaKeyInput::SetBinding('a', "+forward");
	kaKeyInput::SetBinding('b', "+forward");
	kaKeyInput::SetBinding(197, "+forward");
	kaKeyInput::SetBinding(198, "_forward");

	cvarSystem->ClearModifiedFlags(CVAR_ARCHIVE);
	// A third desktop key releases both earlier ones before c is bound. The controller's two stay,
	// since the limit is counted separately for each family.
	kaKeyInput::BindForMenu('c', "+forward");
	EXPECT_NE(cvarSystem->GetModifiedFlags() & CVAR_ARCHIVE, 0);
	EXPECT_STREQ(kaKeyInput::GetBinding('a'), "");
	EXPECT_STREQ(kaKeyInput::GetBinding('b'), "");
	EXPECT_STREQ(kaKeyInput::GetBinding('c'), "+forward");
	EXPECT_STREQ(kaKeyInput::GetBinding(197), "+forward");
	EXPECT_STREQ(kaKeyInput::GetBinding(198), "_forward");

	kaKeyInput::BindForMenu(187, "+forward"); // a mouse key shares the family of the keyboard
	// The four are c and 187 on the desktop side, 197 and 198 on the controller side.
	EXPECT_EQ(kaKeyInput::NumBinds("+forward"), 4);
	// A key already carrying the command removes nothing.
	kaKeyInput::BindForMenu('c', "_forward");
	// The text on c changes but the count does not, because "_forward" and "+forward" count as one
	// binding through their action.
	EXPECT_EQ(kaKeyInput::NumBinds("+forward"), 4);
	EXPECT_STREQ(kaKeyInput::GetBinding('c'), "_forward");

	kaKeyInput::BindForMenu(199, "+forward");
	EXPECT_STREQ(kaKeyInput::GetBinding(197), "");
	EXPECT_STREQ(kaKeyInput::GetBinding(198), "");
	EXPECT_STREQ(kaKeyInput::GetBinding(199), "+forward");
	EXPECT_STREQ(kaKeyInput::GetBinding('c'), "_forward");

	// An out-of-range key and an empty command are both ignored, so c, 187 and 199 are the three
	// that remain.
	kaKeyInput::BindForMenu(256, "+forward");
	kaKeyInput::BindForMenu('z', "");
	EXPECT_STREQ(kaKeyInput::GetBinding('z'), "");
	EXPECT_EQ(kaKeyInput::NumBinds("+forward"), 3);
}

TEST_F(KeyInputTest, InputFamilyFromKeysMouseAndJoystick) {
	struct Case {
		int joystick;
		bool controller;
	};
	// Joystick values up to 15 either way are treated as noise; from 16 on they count as input.
	// The last row is the smallest int, written as a subtraction because its digits alone do not
	// fit an int. Negating it would overflow, so the range check has to cope without that.
	const Case cases[] = {{15, false}, {-15, false}, {0, false}, {16, true}, {-16, true}, {-2147483647 - 1, true}};
	for (const Case &c : cases) {
		// Puts the family back to desktop, so a true result must come from the joystick event.
		Press('a');
		kaKeyInput::PreliminaryJoystickEvent(c.joystick);
		EXPECT_EQ(kaKeyInput::LastInputWasController(), c.controller) << c.joystick;
	}

	// A mouse event without movement is no input and leaves the family as it was.
	kaKeyInput::PreliminaryMouseEvent(0, 0);
	EXPECT_TRUE(kaKeyInput::LastInputWasController());
	kaKeyInput::PreliminaryMouseEvent(0, -1);
	EXPECT_FALSE(kaKeyInput::LastInputWasController());

	kaKeyInput::PreliminaryKeyEvent(230, true); // AUX1
	EXPECT_TRUE(kaKeyInput::LastInputWasController());
	kaKeyInput::PreliminaryKeyEvent('a', false); // releases leave the family alone
	EXPECT_TRUE(kaKeyInput::LastInputWasController());
	kaKeyInput::PreliminaryKeyEvent(187, true);
	EXPECT_FALSE(kaKeyInput::LastInputWasController());
	// Both keys are still down: changing the family does not release what the other device holds.
	EXPECT_TRUE(kaKeyInput::IsDown(187));
	EXPECT_TRUE(kaKeyInput::IsDown(230));

	// The argument is read without regard to case. Without one the command reports the current
	// device, and "xbox" selects desktop.
	EXPECT_EQ(Run("testPromptDevice Controller"), "prompt device: controller\n");
	EXPECT_TRUE(kaKeyInput::LastInputWasController());
	EXPECT_EQ(Run("testPromptDevice"), "prompt device: controller\n");
	EXPECT_EQ(Run("testPromptDevice xbox"), "prompt device: desktop\n");
	EXPECT_FALSE(kaKeyInput::LastInputWasController());

	kaKeyInput::NotePointerSource(true);
	EXPECT_TRUE(kaKeyInput::LastPointerWasTouch());
	kaKeyInput::SetOverstrikeMode(true);
	EXPECT_TRUE(kaKeyInput::GetOverstrikeMode());

	// Init starts over on keyboard and mouse.
	Run("testPromptDevice controller");
	kaKeyInput::Init();
	EXPECT_FALSE(kaKeyInput::LastInputWasController());
}

TEST_F(KeyInputTest, CheatWordTypedAnywhereInTheLastKeys) {
	// Enough keys first that the word straddles the end of the 16-key ring.
	for (int i = 0; i < 13; i++) {
		// Thirteen presses fill slots 0 to 12, so v, e and l take 13 to 15 and m wraps round to
		// slot 0.
		Press(i % 2 == 0 ? 'x' : 187);
	}
	for (const char *c = "velmo"; *c != '\0'; c++) {
		Press(*c);
	}
	EXPECT_EQ(Common().Output(), "");
	Press('R'); // matched without regard to case
	EXPECT_EQ(Common().Output(), "your memory serves you well!\n");
	// The history now ends in a doubled r, so the message must not appear a second time.
	Press('r');
	EXPECT_EQ(Common().Output(), "your memory serves you well!\n");
	// Releases and invalid keys push nothing.
	Common().prints.clear();
	for (const char *c = "marro"; *c != '\0'; c++) {
		Press(*c);
	}
	// These two events fall between the fifth and sixth letters; had either been stored, the word
	// would no longer be contiguous and nothing would print.
	kaKeyInput::PreliminaryKeyEvent('x', false);
	kaKeyInput::PreliminaryKeyEvent(300, true);
	Press('w');
	EXPECT_EQ(Common().Output(), "your memory serves you well!\n");
}

TEST_F(KeyInputTest, MenuConfirmSwap) {
	struct Case {
		int swap;
		const char *promptStyle; // null: not set
		const char *family;
		bool swapped;
	};
	// Swap values 1 and 2 decide alone, whatever the other settings say. With 0, style 3 swaps by
	// itself, styles 1 and 4 do not swap even for "nintendo", and styles 0 and 5 swap for that
	// family, matched without regard to case. The row with null texts must stay first: it tests
	// the defaults, and later rows leave their values set.
	const Case cases[] = {
		{0, nullptr, nullptr, false},
		{1, "3", "nintendo", false},
		{2, "0", "", true},
		{2, "1", "xbox", true},
		{0, "3", "", true},
		{0, "1", "nintendo", false},
		{0, "4", "NINTENDO", false},
		{0, "0", "Nintendo", true},
		{0, "5", "nintendo", true},
		{0, "0", "xbox", false},
	};
	kaCVar *swap = cvarSystem->Find("in_swapConfirmBack");
	ASSERT_NE(swap, nullptr);
	EXPECT_STREQ(swap->GetString(), "0");
	EXPECT_NE(swap->GetFlags() & CVAR_ARCHIVE, 0);
	for (const Case &c : cases) {
		swap->SetInteger(c.swap);
		if (c.promptStyle != nullptr) {
			cvarSystem->SetCVarString("in_promptStyle", c.promptStyle);
			cvarSystem->SetCVarString("in_gamepadFamily", c.family);
		}
		// The null check matters here, as appending a null pointer to a std::string is undefined.
		const std::string label = std::to_string(c.swap) + " " + (c.promptStyle != nullptr ? c.promptStyle : "-") +
		                          " " + (c.family != nullptr ? c.family : "-");
		EXPECT_EQ(kaKeyInput::MenuConfirmSwapped(), c.swapped) << label;
		// Only 199 and 200 trade places; another key, such as 198, passes through unchanged.
		EXPECT_EQ(kaKeyInput::MenuControllerKey(199), c.swapped ? 200 : 199);
		EXPECT_EQ(kaKeyInput::MenuControllerKey(200), c.swapped ? 199 : 200);
		EXPECT_EQ(kaKeyInput::MenuControllerKey(198), 198);
	}
}

TEST_F(KeyInputTest, ExecKeyBindingQueuesCommandsButNotActions) {
	cmdSystem->AddCommand("probe", Probe_f, 0, "");
	kaKeyInput::SetBinding('p', "probe one");
	kaKeyInput::SetBinding('w', "+forward");
	// True means there is nothing more for the caller to do, which includes an unbound key. False
	// is the answer for a key with a user-command action and for a number outside the table.
	EXPECT_TRUE(kaKeyInput::ExecKeyBinding('p'));
	EXPECT_TRUE(kaKeyInput::ExecKeyBinding('p'));
	EXPECT_FALSE(kaKeyInput::ExecKeyBinding('w'));
	EXPECT_TRUE(kaKeyInput::ExecKeyBinding('q')); // unbound: nothing to queue
	EXPECT_FALSE(kaKeyInput::ExecKeyBinding(256));
	// The commands are only queued until the buffer is executed. Both then arrive as separate
	// calls, so the queued texts must not run together.
	EXPECT_TRUE(probeCalls.empty());
	cmdSystem->ExecuteCommandBuffer();
	EXPECT_EQ(probeCalls, (std::vector<std::string>{"probe one", "probe one"}));
}

TEST_F(KeyInputTest, CommandsRegistrationAndCompletion) {
	EXPECT_EQ(Run("listSystemCmds *bind*"),
	          "  bind                  binds a command to a key\n"
	          "  bindunbindtwo         binds a key but unbinds it first if there are more than two binds\n"
	          "  listBinds             lists key bindings\n"
	          "  unbind                unbinds any command from a key\n"
	          "  unbindall             unbinds any commands from all keys\n"
	          "5 commands\n");
	EXPECT_EQ(Run("listSystemCmds testPrompt*"),
	          "  testPromptDevice      sets the device prompts name until the next input: controller or desktop\n"
	          "1 commands\n");

	// Stands in as the session just long enough to make the command system see a multiplayer game.
	class Multiplayer : public NullSession {
	public:
		bool IsMultiplayer() override { return true; }
	} mp;
	kaSession *const savedSession = session;
	session = &mp;
	// The prompt command is refused in multiplayer, whereas bind still works there.
	EXPECT_EQ(Run("testPromptDevice controller"), "Command 'testPromptDevice' not valid in multiplayer mode.\n");
	EXPECT_EQ(Run("bind x y"), "");
	// Restored before the test ends, because mp is a local object and the global would be left
	// pointing at it.
	session = savedSession;

	candidates.clear();
	cmdSystem->ArgCompletion("unbind ", Collect);
	// An assertion that stops the test, since the fixed indexes below would read past the end of a
	// shorter list.
	ASSERT_GT(candidates.size(), 46u);
	EXPECT_EQ(candidates[0], "unbind *");
	EXPECT_EQ(candidates[7], "unbind \\");
	EXPECT_EQ(candidates[44], "unbind z");
	// Single characters end at index 44; the named keys follow from 45 on.
	EXPECT_EQ(candidates[45], "unbind TAB");
	EXPECT_EQ(candidates.back(), "unbind APOSTROPHE");
	candidates.clear();
	cmdSystem->ArgCompletion("bindunbindtwo ", Collect);
	EXPECT_TRUE(candidates.empty());
}

// Uses no fixture, so Init has not built a table for it. Calls that change state must do nothing,
// and queries must give their empty answers.
TEST(KeyInputNoTable, AnswersEmptyWithoutATable) {
	ASSERT_EQ(keys, nullptr);
	kaKeyInput::SetBinding('a', "x");
	kaKeyInput::PreliminaryKeyEvent('a', true);
	kaKeyInput::BindForMenu('a', "x");
	kaKeyInput::ClearStates();
	EXPECT_STREQ(kaKeyInput::GetBinding('a'), "");
	// "a" is still a valid name, so the result is an empty string and not the null of an unknown
	// key.
	EXPECT_STREQ(kaKeyInput::BindingFromKey("a"), "");
	EXPECT_FALSE(kaKeyInput::IsDown('a'));
	EXPECT_FALSE(kaKeyInput::ExecKeyBinding('a'));
	EXPECT_EQ(kaKeyInput::NumBinds("x"), 0);
	EXPECT_FALSE(kaKeyInput::UnbindBinding("x"));
	// Names and key families do not depend on the table. Number 224 lies between JOY27 (223) and
	// JOY28 (225) yet is no controller key, so a plain range test over the joystick numbers would
	// be wrong.
	EXPECT_STREQ(kaKeyInput::KeyNumToString(142, false), "SHIFT");
	EXPECT_TRUE(kaKeyInput::IsControllerKey(251));
	EXPECT_FALSE(kaKeyInput::IsControllerKey(224));
	EXPECT_FALSE(kaKeyInput::IsControllerKey(256));
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
