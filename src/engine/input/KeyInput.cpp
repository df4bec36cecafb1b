/*
 * Tracks which keys are held and what each is bound to, and turns bindings into console commands,
 * configuration lines and icon text. The state lives in one table that Init allocates and Shutdown
 * frees; code that reads it checks for null first. Raw events enter through the Preliminary
 * functions, which record held keys and whether the player last used desktop or controller input,
 * and the single-icon lookups choose by that. Binding changes from the console commands and the
 * menu end in SetBinding, which also resolves the user-command action that ExecKeyBinding tests
 * before it buffers any text.
 */
#include "engine/input/KeyInput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "platform/EventQueue.h"

kaKeyInfo *keys = nullptr;

// Read afresh by each MenuConfirmSwapped call, so a change takes effect at once.
kaCVar in_swapConfirmBack("in_swapConfirmBack", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_ARCHIVE,
                          "menu confirm and back on a controller: 0 automatic (Nintendo layouts confirm on the east "
                          "button), 1 the south button confirms, 2 the east button confirms",
                          0, 2);

namespace {

// One name for a key number. A number may have several rows, and a row with a null name ends the
// table, which is what the search loops stop on.
struct keyname_t {
	const char *name;
	int keynum;
	const char *strId; // language-dictionary key of the display name
};

// Searched from the top in both directions, so a number with several names shows the first.
const keyname_t keynames[] = {
	{"TAB", 9, "#str_07018"},
	{"ENTER", 13, "#str_07019"},
	{"ESCAPE", 27, "#str_07020"},
	{"SPACE", 32, "#str_07021"},
	{"BACKSPACE", 127, "#str_07022"},
	{"UPARROW", 133, "#str_07023"},
	{"DOWNARROW", 134, "#str_07024"},
	{"LEFTARROW", 135, "#str_07025"},
	{"RIGHTARROW", 136, "#str_07026"},
	{"ALT", 140, "#str_07027"},
	{"RIGHTALT", 253, "#str_107651"},
	{"LEFTALT", 140, "#str_07027"},
	{"CTRL", 141, "#str_07028"},
	{"LEFTCTRL", 141, "#str_07028"},
	{"RIGHTCTRL", 141, "#str_07028"},
	{"SHIFT", 142, "#str_07029"},
	{"LEFTSHIFT", 142, "#str_07029"},
	{"RIGHTSHIFT", 142, "#str_07029"},
	{"LWIN", 137, "#str_07030"},
	{"RWIN", 138, "#str_07031"},
	{"MENU", 139, "#str_07032"},
	{"COMMAND", 128, "#str_07033"},
	{"CAPSLOCK", 129, "#str_07034"},
	{"SCROLL", 130, "#str_07035"},
	{"PRINTSCREEN", 252, "#str_07179"},
	{"F1", 149, "#str_07036"},
	{"F2", 150, "#str_07037"},
	{"F3", 151, "#str_07038"},
	{"F4", 152, "#str_07039"},
	{"F5", 153, "#str_07040"},
	{"F6", 154, "#str_07041"},
	{"F7", 155, "#str_07042"},
	{"F8", 156, "#str_07043"},
	{"F9", 157, "#str_07044"},
	{"F10", 158, "#str_07045"},
	{"F11", 159, "#str_07046"},
	{"F12", 160, "#str_07047"},
	{"INS", 143, "#str_07048"},
	{"DEL", 144, "#str_07049"},
	{"PGDN", 145, "#str_07050"},
	{"PGUP", 146, "#str_07051"},
	{"HOME", 147, "#str_07052"},
	{"END", 148, "#str_07053"},
	{"MOUSE1", 187, "#str_07054"},
	{"MOUSE2", 188, "#str_07055"},
	{"MOUSE3", 189, "#str_07056"},
	{"MOUSE4", 190, "#str_07057"},
	{"MOUSE5", 191, "#str_07058"},
	{"MOUSE6", 192, "#str_07059"},
	{"MOUSE7", 193, "#str_07060"},
	{"MOUSE8", 194, "#str_07061"},
	{"MWHEELUP", 196, "#str_07131"},
	{"MWHEELDOWN", 195, "#str_07132"},
	{"JOY1", 197, "#str_07062"},
	{"JOY2", 198, "#str_07063"},
	{"JOY3", 199, "#str_07064"},
	{"JOY4", 200, "#str_07065"},
	{"JOY5", 201, "#str_07066"},
	{"JOY6", 202, "#str_07067"},
	{"JOY7", 203, "#str_07068"},
	{"JOY8", 204, "#str_07069"},
	{"JOY9", 205, "#str_07070"},
	{"JOY10", 206, "#str_07071"},
	{"JOY11", 207, "#str_07072"},
	{"JOY12", 208, "#str_07073"},
	{"JOY13", 209, "#str_07074"},
	{"JOY14", 210, "#str_07075"},
	{"JOY15", 211, "#str_07076"},
	{"JOY16", 212, "#str_07077"},
	{"JOY17", 213, "#str_07078"},
	{"JOY18", 214, "#str_07079"},
	{"JOY19", 215, "#str_07080"},
	{"JOY20", 216, "#str_07081"},
	{"JOY21", 217, "#str_07082"},
	{"JOY22", 218, "#str_07083"},
	{"JOY23", 219, "#str_07084"},
	{"JOY24", 220, "#str_07085"},
	{"JOY25", 221, "#str_07086"},
	{"JOY26", 222, "#str_07087"},
	{"JOY27", 223, "#str_07088"},
	{"JOY28", 225, "#str_07089"},
	{"JOY29", 226, "#str_07090"},
	{"JOY30", 227, "#str_07091"},
	{"JOY31", 228, "#str_07092"},
	{"JOY32", 229, "#str_07093"},
	{"AUX1", 230, "#str_07094"},
	{"AUX2", 233, "#str_07095"},
	{"AUX3", 234, "#str_07096"},
	{"AUX4", 235, "#str_07097"},
	{"AUX5", 237, "#str_07098"},
	{"AUX6", 238, "#str_07099"},
	{"AUX7", 239, "#str_07100"},
	{"AUX8", 240, "#str_07101"},
	{"AUX9", 243, "#str_07102"},
	{"AUX10", 244, "#str_07103"},
	{"AUX11", 245, "#str_07104"},
	{"AUX12", 246, "#str_07105"},
	{"AUX13", 247, "#str_07106"},
	{"AUX14", 248, "#str_07107"},
	{"AUX15", 250, "#str_07108"},
	{"AUX16", 251, "#str_07109"},
	{"KP_HOME", 165, "#str_07110"},
	{"KP_UPARROW", 166, "#str_07111"},
	{"KP_PGUP", 167, "#str_07112"},
	{"KP_LEFTARROW", 168, "#str_07113"},
	{"KP_5", 169, "#str_07114"},
	{"KP_RIGHTARROW", 170, "#str_07115"},
	{"KP_END", 171, "#str_07116"},
	{"KP_DOWNARROW", 172, "#str_07117"},
	{"KP_PGDN", 173, "#str_07118"},
	{"KP_ENTER", 174, "#str_07119"},
	{"KP_INS", 175, "#str_07120"},
	{"KP_DEL", 176, "#str_07121"},
	{"KP_SLASH", 177, "#str_07122"},
	{"KP_MINUS", 179, "#str_07123"},
	{"KP_PLUS", 181, "#str_07124"},
	{"KP_NUMLOCK", 182, "#str_07125"},
	{"KP_STAR", 183, "#str_07126"},
	{"KP_EQUALS", 184, "#str_07127"},
	{"PAUSE", 132, "#str_07128"},
	{"SEMICOLON", 59, "#str_07129"},
	{"APOSTROPHE", 39, "#str_07130"},
	{nullptr, 0, nullptr}
};

// Completion offers these besides the named keys.
const char unnamedkeys[] = "*,-=./[\\]1234567890abcdefghijklmnopqrstuvwxyz";

// Words matched against the latest presses, ignoring case. None may be longer than 16 letters: the
// comparison starts at lastKeyIndex + 16 - len, which would fall before the start of lastKeys. The
// null entry ends the list.
const char *const cheatCodes[] = {"velmor", "keystone", "lodestar", "marrow", "kindling", "waypoint", nullptr};

const int FAMILY_DESKTOP = 0;
const int FAMILY_CONTROLLER = 1;

const char *const UNBOUND_STRING_ID = "#str_07133";

bool key_overstrikeMode = false;
// Family of the last meaningful input; it decides which bound key a prompt shows when a command
// has several.
int key_lastInputFamily = FAMILY_DESKTOP;
bool key_lastPointerTouch = false;
// The last 16 presses, stored twice so the most recent n keys always sit contiguously before
// lastKeys + lastKeyIndex + 16.
unsigned char lastKeys[32];
// Slot the next press goes to, kept in 0..15; its copy goes 16 higher.
int lastKeyIndex = 0;

// Number of icon strings that can be in use at once: a returned pointer keeps its text until 16
// further requests have come round to the same buffer.
const int NUM_PRESENTATION_BUFFERS = 16;
kaStr presentationBuffers[NUM_PRESENTATION_BUFFERS];
int presentationBufferIndex = 0;

bool ValidKey(int keyNum) {
	return keyNum >= 0 && keyNum < kaKeyInput::NUM_KEYS;
}

// Guards table access: false before Init, after Shutdown and for numbers outside the table, so
// callers may index keys directly once it has passed.
bool HasTable(int keyNum) {
	return keys != nullptr && ValidKey(keyNum);
}

// Returns the first row for a number, so LEFTALT can be typed for key 140 but the key is shown as
// ALT. Numbers without a row, such as 224, give null.
const keyname_t *RowForKey(int keyNum) {
	for (const keyname_t *kn = keynames; kn->name != nullptr; kn++) {
		if (kn->keynum == keyNum) {
			return kn;
		}
	}
	return nullptr;
}

// Null when there is no translation; the dictionary then hands back empty text or the key itself.
const char *Translate(const char *strId) {
	const kaLangDict *dict = common != nullptr ? common->GetLanguageDict() : nullptr;
	if (dict == nullptr || dict->GetNumKeyVals() == 0) {
		return nullptr;
	}
	const char *text = dict->GetString(strId);
	if (text == nullptr || text[0] == '\0' || kaStr::Cmp(text, strId) == 0) {
		return nullptr;
	}
	return text;
}

// Falls back to the string id itself, so the result is neither null nor empty even when no
// dictionary is loaded.
const char *UnboundText() {
	const char *text = Translate(UNBOUND_STRING_ID);
	return text != nullptr ? text : UNBOUND_STRING_ID;
}

// Reads the lower-case digits that KeyNumToString writes with %02x.
int HexDigit(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	return 0;
}

// The range covers MOUSE1 to MOUSE8 (187..194) and both wheel directions (195 and 196).
bool IsMouseKey(int keyNum) {
	return keyNum >= 187 && keyNum <= 196;
}

void SetFamily(int family) {
	key_lastInputFamily = family;
}

// Goes by the key's name rather than a number range, because the JOY and AUX numbers have gaps:
// 223 and 225 are JOY27 and JOY28, while 224 has no row and is no controller key. It needs no key
// table, so it also works before Init.
bool Key_IsControllerKey(int keyNum) {
	const keyname_t *row = RowForKey(keyNum);
	return row != nullptr && (kaStr::Icmpn(row->name, "JOY", 3) == 0 || kaStr::Icmpn(row->name, "AUX", 3) == 0);
}

// Two bindings match when their text is equal apart from case, or when both resolve to the same
// nonzero user-command action. Empty text matches nothing, not even other empty text; otherwise
// unbound keys would count as bound to an empty command.
bool BindingsEquivalent(const char *a, const char *b) {
	if (a == nullptr || b == nullptr || a[0] == '\0' || b[0] == '\0') {
		return false;
	}
	if (kaStr::Icmp(a, b) == 0) {
		return true;
	}
	if (usercmdGen == nullptr) {
		return false;
	}
	// Action 0 means the text is no user command, so two different console commands must not be
	// matched through it.
	const int action = usercmdGen->CommandStringUsercmdData(a);
	return action != 0 && action == usercmdGen->CommandStringUsercmdData(b);
}

// Hands out the buffers in turn, emptied, so that several icon strings can be used together, for
// example as arguments of one format call. Callers must copy text they want to keep.
kaStr &Key_NextBindingPresentationBuffer() {
	kaStr &buffer = presentationBuffers[presentationBufferIndex];
	presentationBufferIndex = (presentationBufferIndex + 1) % NUM_PRESENTATION_BUFFERS;
	buffer.Empty();
	return buffer;
}

// Finds the first key of each kind bound to the command and returns one icon code for the kind
// that suits the last input used. With 119 and 187 both bound and desktop input last, the mouse
// wins and the result is "^ikbb", since 187 is bb in hexadecimal. A prompt gets a capital K in the
// code instead.
const char *Key_KeysFromBinding(const char *bind, bool forPrompt) {
	kaStr &out = Key_NextBindingPresentationBuffer();
	if (bind == nullptr || bind[0] == '\0' || keys == nullptr) {
		out = UnboundText();
		return out.c_str();
	}
	int controllerKey = -1;
	int mouseKey = -1;
	int keyboardKey = -1;
	for (int i = 0; i < kaKeyInput::NUM_KEYS; i++) {
		if (!BindingsEquivalent(keys[i].binding.c_str(), bind)) {
			continue;
		}
		if (Key_IsControllerKey(i)) {
			if (controllerKey == -1) {
				controllerKey = i;
			}
		} else if (IsMouseKey(i)) {
			if (mouseKey == -1) {
				mouseKey = i;
			}
		} else if (keyboardKey == -1) {
			keyboardKey = i;
		}
	}
	// The row is picked by family. Desktop input still falls back to a controller key, and
	// controller input to mouse or keyboard, so a command shows as unbound only when no key at all
	// has it.
	const int order[2][3] = {{mouseKey, keyboardKey, controllerKey}, {controllerKey, mouseKey, keyboardKey}};
	const int *choices = order[key_lastInputFamily == FAMILY_CONTROLLER ? 1 : 0];
	for (int c = 0; c < 3; c++) {
		if (choices[c] != -1) {
			char icon[8];
			kaStr::snPrintf(icon, sizeof(icon), forPrompt ? "^iK%02x" : "^ik%02x", choices[c]);
			out = icon;
			return out.c_str();
		}
	}
	out = UnboundText();
	return out.c_str();
}

// With only a key it prints the current binding; with more words it joins them by single spaces,
// so the words say and hello become the binding "say hello".
void Key_Bind_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		common->Printf("bind <key> [command] : attach a command to a key\n");
		return;
	}
	const int keyNum = kaKeyInput::StringToKeyNum(args.Argv(1));
	if (keyNum == -1) {
		common->Printf("\"%s\" isn't a valid key\n", args.Argv(1));
		return;
	}
	if (args.Argc() == 2) {
		const char *binding = kaKeyInput::GetBinding(keyNum);
		if (binding[0] != '\0') {
			common->Printf("\"%s\" = \"%s\"\n", args.Argv(1), binding);
		} else {
			common->Printf("\"%s\" is not bound\n", args.Argv(1));
		}
		return;
	}
	kaStr command;
	for (int i = 2; i < args.Argc(); i++) {
		if (i > 2) {
			command += ' ';
		}
		command += args.Argv(i);
	}
	kaKeyInput::SetBinding(keyNum, command.c_str());
}

// Binds a key by number while keeping a command from piling up on keys. If two or more keys
// already have the command and this key is not among them, all of them lose it first. The command
// is taken from the third word alone, so it must arrive as one argument.
void Key_BindUnBindTwo_f(const kaCmdArgs &args) {
	if (args.Argc() <= 2) {
		common->Printf("bindunbindtwo <keynum> [command]\n");
		return;
	}
	// Anything but a decimal number names no key; reading it as 0 would bind key 0.
	const char *word = args.Argv(1);
	char *end = nullptr;
	errno = 0;
	const long parsed = std::strtol(word, &end, 10);
	// The value is compared with its int form because long can be wider: where it has 64 bits,
	// 4294967301 would narrow to 5 and pass as a valid key.
	const int keyNum = (end != word && *end == '\0' && errno == 0 && ValidKey(static_cast<int>(parsed)) &&
	                    parsed == static_cast<int>(parsed))
	                       ? static_cast<int>(parsed)
	                       : -1;
	const char *command = args.Argv(2);
	if (kaKeyInput::NumBinds(command) >= 2) {
		// The key is one of those already bound, so it is only set again and the other keys keep
		// the command.
		if (kaKeyInput::KeyIsBoundTo(keyNum, command)) {
			kaKeyInput::SetBinding(keyNum, command);
			return;
		}
		kaKeyInput::UnbindBinding(command);
	}
	if (ValidKey(keyNum)) {
		kaKeyInput::SetBinding(keyNum, command);
	}
}

// Tries the word as a key first and then as a binding, in which case all keys with that command
// are cleared. A one-character word is therefore read as a key, never as a command.
void Key_Unbind_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("unbind <key> : remove commands from a key\n");
		return;
	}
	const int keyNum = kaKeyInput::StringToKeyNum(args.Argv(1));
	if (keyNum != -1) {
		kaKeyInput::SetBinding(keyNum, "");
		return;
	}
	if (!kaKeyInput::UnbindBinding(args.Argv(1))) {
		common->Printf("\"%s\" isn't a valid key\n", args.Argv(1));
	}
}

void Key_Unbindall_f(const kaCmdArgs &) {
	for (int i = 0; i < kaKeyInput::NUM_KEYS; i++) {
		kaKeyInput::SetBinding(i, "");
	}
}

void Key_ListBinds_f(const kaCmdArgs &) {
	if (keys == nullptr) {
		return;
	}
	for (int i = 0; i < kaKeyInput::NUM_KEYS; i++) {
		if (!keys[i].binding.IsEmpty()) {
			common->Printf("%s \"%s\"\n", kaKeyInput::KeyNumToString(i, false), keys[i].binding.c_str());
		}
	}
}

// Any word other than controller selects desktop. The choice lasts until a key press, mouse
// movement or stick deflection sets the family again.
void Key_TestPromptDevice_f(const kaCmdArgs &args) {
	if (args.Argc() == 2) {
		SetFamily(kaStr::Icmp(args.Argv(1), "controller") == 0 ? FAMILY_CONTROLLER : FAMILY_DESKTOP);
	}
	common->Printf("prompt device: %s\n", key_lastInputFamily == FAMILY_CONTROLLER ? "controller" : "desktop");
}

} // namespace

void kaKeyInput::ArgCompletion_KeyName(const kaCmdArgs &args, void (*callback)(const char *s)) {
	for (const char *c = unnamedkeys; *c != '\0'; c++) {
		callback(va("%s %c", args.Argv(0), *c));
	}
	for (const keyname_t *kn = keynames; kn->name != nullptr; kn++) {
		callback(va("%s %s", args.Argv(0), kn->name));
	}
}

// Starts with a fresh table, so calling it again drops all bindings and held states. The command
// system must already exist, since the console commands are registered here.
void kaKeyInput::Init() {
	SetFamily(FAMILY_DESKTOP);
	delete[] keys;
	keys = new kaKeyInfo[NUM_KEYS];

	cmdSystem->AddCommand("bind", Key_Bind_f, CMD_FL_SYSTEM, "binds a command to a key",
	                      kaKeyInput::ArgCompletion_KeyName);
	cmdSystem->AddCommand("bindunbindtwo", Key_BindUnBindTwo_f, CMD_FL_SYSTEM,
	                      "binds a key but unbinds it first if there are more than two binds");
	cmdSystem->AddCommand("unbind", Key_Unbind_f, CMD_FL_SYSTEM, "unbinds any command from a key",
	                      kaKeyInput::ArgCompletion_KeyName);
	cmdSystem->AddCommand("unbindall", Key_Unbindall_f, CMD_FL_SYSTEM, "unbinds any commands from all keys");
	cmdSystem->AddCommand("listBinds", Key_ListBinds_f, CMD_FL_SYSTEM, "lists key bindings");
	cmdSystem->AddCommand("testPromptDevice", Key_TestPromptDevice_f, CMD_FL_SYSTEM | CMD_FL_CHEAT,
	                      "sets the device prompts name until the next input: controller or desktop");
}

void kaKeyInput::Shutdown() {
	delete[] keys;
	keys = nullptr;
}

// Accepts a single character (its byte value is the key number), "0x" with exactly two digits, or
// a name from the table in any case. For example "a" gives 97 and "0xe0" gives 14 * 16 + 0 = 224.
// The single-character test comes first, so the later tests can read the second character knowing
// it is not the end. Unknown text gives -1.
int kaKeyInput::StringToKeyNum(const char *str) {
	if (str == nullptr || str[0] == '\0') {
		return -1;
	}
	if (str[1] == '\0') {
		return static_cast<unsigned char>(str[0]);
	}
	if (str[0] == '0' && str[1] == 'x' && str[2] != '\0' && str[3] != '\0' && str[4] == '\0') {
		return HexDigit(str[2]) * 16 + HexDigit(str[3]);
	}
	for (const keyname_t *kn = keynames; kn->name != nullptr; kn++) {
		if (kaStr::Icmp(str, kn->name) == 0) {
			return kn->keynum;
		}
	}
	return -1;
}

// Some results sit in one static buffer that a later call overwrites, so use or copy the text
// before asking for another key. The five bytes hold the longest form, such as "0xe0", with its
// terminator.
const char *kaKeyInput::KeyNumToString(int keyNum, bool localized) {
	static char tinystr[5];

	if (keyNum == -1) {
		return "<KEY NOT FOUND>";
	}
	if (!ValidKey(keyNum)) {
		return "<OUT OF RANGE>";
	}
	// Printable characters name themselves. The quotes and the semicolon are kept out because they
	// have meaning in console text: 59 becomes SEMICOLON, 39 becomes APOSTROPHE, and 34, which has
	// no row, becomes "0x22".
	if (keyNum > 32 && keyNum < 127 && keyNum != '"' && keyNum != '\'' && keyNum != ';') {
		tinystr[0] = static_cast<char>(Sys_MapCharForKey(keyNum));
		tinystr[1] = '\0';
		return tinystr;
	}
	const keyname_t *row = RowForKey(keyNum);
	if (row != nullptr) {
		if (localized && row->strId[0] == '#') {
			const char *text = Translate(row->strId);
			if (text != nullptr) {
				return text;
			}
		}
		return row->name;
	}
	// For display, an unnamed high key is shown as its own character; without localizing, it gets
	// the numeric form, which StringToKeyNum can read back.
	if (localized && keyNum > 160) {
		tinystr[0] = static_cast<char>(keyNum);
		tinystr[1] = '\0';
		return tinystr;
	}
	kaStr::snPrintf(tinystr, sizeof(tinystr), "0x%02x", keyNum);
	return tinystr;
}

// Stores the text together with its action so that the two stay in step; code that wrote the
// binding directly would leave ExecKeyBinding acting on the old action. Null text unbinds the key,
// like empty text.
void kaKeyInput::SetBinding(int keyNum, const char *binding) {
	if (!HasTable(keyNum)) {
		return;
	}
	if (binding == nullptr) {
		binding = "";
	}
	// No button may stay held under the binding it was pressed with.
	if (usercmdGen != nullptr) {
		usercmdGen->Clear();
	}
	keys[keyNum].binding = binding;
	// Resolved once here, so a key press needs no text lookup. It is 0 for an empty binding or
	// while there is no command generator.
	keys[keyNum].usercmdAction =
		(usercmdGen != nullptr && binding[0] != '\0') ? usercmdGen->CommandStringUsercmdData(binding) : 0;
	// The configuration file holds the bindings, so it must be written again.
	cvarSystem->SetModifiedFlags(CVAR_ARCHIVE);
}

const char *kaKeyInput::GetBinding(int keyNum) {
	return HasTable(keyNum) ? keys[keyNum].binding.c_str() : "";
}

int kaKeyInput::GetUsercmdAction(int keyNum) {
	return HasTable(keyNum) ? keys[keyNum].usercmdAction : 0;
}

// Null means the word names no key, while empty text means the key exists but has no binding.
const char *kaKeyInput::BindingFromKey(const char *key) {
	const int keyNum = StringToKeyNum(key);
	if (keyNum == -1) {
		return nullptr;
	}
	return GetBinding(keyNum);
}

bool kaKeyInput::KeyIsBoundTo(int keyNum, const char *binding) {
	return HasTable(keyNum) && BindingsEquivalent(keys[keyNum].binding.c_str(), binding);
}

int kaKeyInput::NumBinds(const char *binding) {
	if (keys == nullptr || binding == nullptr || binding[0] == '\0') {
		return 0;
	}
	int count = 0;
	for (int i = 0; i < NUM_KEYS; i++) {
		if (BindingsEquivalent(keys[i].binding.c_str(), binding)) {
			count++;
		}
	}
	return count;
}

// Clears each key with an equivalent binding and tells whether there was one. Don't pass a pointer
// obtained from GetBinding: the loop changes table entries while it still compares against the
// text.
bool kaKeyInput::UnbindBinding(const char *binding) {
	if (keys == nullptr || binding == nullptr || binding[0] == '\0') {
		return false;
	}
	bool any = false;
	for (int i = 0; i < NUM_KEYS; i++) {
		if (BindingsEquivalent(keys[i].binding.c_str(), binding)) {
			SetBinding(i, "");
			any = true;
		}
	}
	return any;
}

// Limits a command to two keys per device kind, keyboard and mouse counting as one kind. If 119
// and 133 already have the command, binding 105 clears both and leaves 105 alone, while a
// controller key such as 200 keeps it. A key that already has the command is simply set again. As
// in UnbindBinding, the text must not point into the table.
void kaKeyInput::BindForMenu(int keyNum, const char *binding) {
	if (!HasTable(keyNum) || binding == nullptr || binding[0] == '\0') {
		return;
	}
	if (!KeyIsBoundTo(keyNum, binding)) {
		const bool controller = Key_IsControllerKey(keyNum);
		int count = 0;
		for (int i = 0; i < NUM_KEYS; i++) {
			if (Key_IsControllerKey(i) == controller && BindingsEquivalent(keys[i].binding.c_str(), binding)) {
				count++;
			}
		}
		// Clearing waits until the count is complete, because with fewer than two matches the
		// existing key must stay.
		if (count >= 2) {
			for (int i = 0; i < NUM_KEYS; i++) {
				if (Key_IsControllerKey(i) == controller && BindingsEquivalent(keys[i].binding.c_str(), binding)) {
					SetBinding(i, "");
				}
			}
		}
	}
	SetBinding(keyNum, binding);
}

const char *kaKeyInput::KeysFromBinding(const char *bind) {
	return Key_KeysFromBinding(bind, false);
}

const char *kaKeyInput::KeysFromBindingForPrompt(const char *bind) {
	return Key_KeysFromBinding(bind, true);
}

// Lists up to six bound keys as icons separated by spaces, then the number left over: eight keys
// give six icons and " +2". Unlike the prompt lookups it shows keys in number order, whatever
// device was used last.
const char *kaKeyInput::KeysFromBindingForMenu(const char *bind) {
	kaStr &out = Key_NextBindingPresentationBuffer();
	const int MAX_SHOWN = 6;
	int found = 0;
	if (keys != nullptr && bind != nullptr && bind[0] != '\0') {
		for (int i = 0; i < NUM_KEYS; i++) {
			if (!BindingsEquivalent(keys[i].binding.c_str(), bind)) {
				continue;
			}
			if (found < MAX_SHOWN) {
				char icon[8];
				kaStr::snPrintf(icon, sizeof(icon), found == 0 ? "^ik%02x" : " ^ik%02x", i);
				out += icon;
			}
			found++;
		}
	}
	if (found == 0) {
		out = UnboundText();
	} else if (found > MAX_SHOWN) {
		char more[16];
		kaStr::snPrintf(more, sizeof(more), " +%d", found - MAX_SHOWN);
		out += more;
	}
	return out.c_str();
}

bool kaKeyInput::IsDown(int keyNum) {
	return HasTable(keyNum) && keys[keyNum].down;
}

bool kaKeyInput::IsControllerKey(int keyNum) {
	return Key_IsControllerKey(keyNum);
}

// Resets the held flags and the command generator together, so that neither goes on treating a key
// as held when the other does not.
void kaKeyInput::ClearStates() {
	if (keys != nullptr) {
		for (int i = 0; i < NUM_KEYS; i++) {
			keys[i].down = false;
		}
	}
	if (usercmdGen != nullptr) {
		usercmdGen->Clear();
	}
}

// False means the key is invalid or carries a user-command action, so no console text was run for
// it. An unbound key still returns true although nothing is buffered.
bool kaKeyInput::ExecKeyBinding(int keyNum) {
	if (!HasTable(keyNum) || keys[keyNum].usercmdAction != 0) {
		return false;
	}
	if (!keys[keyNum].binding.IsEmpty()) {
		// One append, so the binding never reaches the buffer without its line end.
		kaStr line = keys[keyNum].binding;
		line += '\n';
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, line.c_str());
	}
	return true;
}

// Writes unbindall first, so that running the file replaces the current bindings instead of adding
// to them. Without a table, that line is all it writes. Names are written unlocalized, because
// StringToKeyNum knows no translated ones.
void kaKeyInput::WriteBindings(kaFile *f) {
	if (f == nullptr) {
		return;
	}
	f->Printf("unbindall\n");
	if (keys == nullptr) {
		return;
	}
	for (int i = 0; i < NUM_KEYS; i++) {
		if (!keys[i].binding.IsEmpty()) {
			// Reading turns a backslash into a slash, so a name holding one is written as the number.
			const char *name = KeyNumToString(i, false);
			char number[8];
			// For key 92 the line reads "0x5c", which StringToKeyNum turns back into 5 * 16 + 12 =
			// 92.
			if (std::strchr(name, '\\') != nullptr) {
				kaStr::snPrintf(number, sizeof(number), "0x%02x", i);
				name = number;
			}
			f->Printf("bind \"%s\" \"%s\"\n", name, CVar_ConfigSafeText(keys[i].binding.c_str()).c_str());
		}
	}
}

// Updates the held flag for presses and releases alike, but only a press goes on to set the input
// family and enter the history of recent keys.
void kaKeyInput::PreliminaryKeyEvent(int keyNum, bool down) {
	if (!HasTable(keyNum)) {
		return;
	}
	keys[keyNum].down = down;
	if (!down) {
		return;
	}
	SetFamily(Key_IsControllerKey(keyNum) ? FAMILY_CONTROLLER : FAMILY_DESKTOP);

	// Both copies must be written before the index moves on. A press stored in slots 2 and 18
	// leaves the index at 3, so the latest six keys are slots 13 to 18 in one unbroken run,
	// although the ring itself has wrapped.
	lastKeys[lastKeyIndex] = static_cast<unsigned char>(keyNum);
	lastKeys[lastKeyIndex + 16] = static_cast<unsigned char>(keyNum);
	lastKeyIndex = (lastKeyIndex + 1) & 15;

	for (int i = 0; cheatCodes[i] != nullptr; i++) {
		const int len = static_cast<int>(strlen(cheatCodes[i]));
		const char *recent = reinterpret_cast<const char *>(lastKeys + lastKeyIndex + 16 - len);
		if (kaStr::Icmpn(recent, cheatCodes[i], len) == 0) {
			common->Printf("your memory serves you well!\n");
			break;
		}
	}
}

// An event without movement leaves the family alone, so it cannot switch prompts away from the
// controller.
void kaKeyInput::PreliminaryMouseEvent(int dx, int dy) {
	if (dx != 0 || dy != 0) {
		SetFamily(FAMILY_DESKTOP);
	}
}

void kaKeyInput::PreliminaryJoystickEvent(int value) {
	// Values from -15 to 15 are ignored, so a stick resting slightly off centre does not flip the
	// prompts; 16 does.
	if (value > 15 || value < -15) {
		SetFamily(FAMILY_CONTROLLER);
	}
}

bool kaKeyInput::GetOverstrikeMode() {
	return key_overstrikeMode;
}

void kaKeyInput::SetOverstrikeMode(bool state) {
	key_overstrikeMode = state;
}

bool kaKeyInput::LastInputWasController() {
	return key_lastInputFamily == FAMILY_CONTROLLER;
}

void kaKeyInput::NotePointerSource(bool touch) {
	key_lastPointerTouch = touch;
}

bool kaKeyInput::LastPointerWasTouch() {
	return key_lastPointerTouch;
}

// An explicit setting of 1 or 2 decides at once. Otherwise a prompt style of 1 to 4 decides, with
// only 3 swapping, and any other style leaves it to the gamepad family.
bool kaKeyInput::MenuConfirmSwapped() {
	switch (in_swapConfirmBack.GetInteger()) {
	case 1:
		return false;
	case 2:
		return true;
	default:
		break;
	}
	const int promptStyle = cvarSystem->GetCVarInteger("in_promptStyle");
	if (promptStyle >= 1 && promptStyle <= 4) {
		return promptStyle == 3;
	}
	return kaStr::Icmp(cvarSystem->GetCVarString("in_gamepadFamily"), "nintendo") == 0;
}

// Exchanges 199 and 200 (JOY3 and JOY4) when confirm is swapped. Both directions are needed, or
// two buttons would act as the same key. Only the returned number changes; the bindings stay as
// they are.
int kaKeyInput::MenuControllerKey(int keyNum) {
	if (!MenuConfirmSwapped()) {
		return keyNum;
	}
	if (keyNum == 199) {
		return 200;
	}
	if (keyNum == 200) {
		return 199;
	}
	return keyNum;
}
