#pragma once

#include "lib/strings/Str.h"

class kaCmdArgs;
class kaFile;

// One entry of the key table.
struct kaKeyInfo {
	bool down = false;
	kaStr binding;
	int usercmdAction = 0; // the binding's user-command action, 0 when it is none
};

// The 256 keys: held states, bindings, names, the console commands that bind them and the key
// icons menus and prompts show. Key numbers outside 0..255 and a missing table answer false, 0 or
// empty text and change nothing.
class kaKeyInput {
public:
	static constexpr int NUM_KEYS = 256;

	static void Init();
	static void Shutdown();

	static void ArgCompletion_KeyName(const kaCmdArgs &args, void (*callback)(const char *s));
	static void PreliminaryKeyEvent(int keyNum, bool down);
	static void PreliminaryMouseEvent(int dx, int dy);
	static void PreliminaryJoystickEvent(int value);
	static bool IsDown(int keyNum);
	static bool IsControllerKey(int keyNum);
	static int GetUsercmdAction(int keyNum);
	static bool GetOverstrikeMode();
	static void SetOverstrikeMode(bool state);
	static void ClearStates();
	static int StringToKeyNum(const char *str);
	static const char *KeyNumToString(int keyNum, bool localized);

	static void SetBinding(int keyNum, const char *binding);
	static const char *GetBinding(int keyNum);
	static bool UnbindBinding(const char *bind);
	static int NumBinds(const char *binding);
	static bool ExecKeyBinding(int keyNum);
	static const char *KeysFromBinding(const char *bind);
	static const char *KeysFromBindingForPrompt(const char *bind);
	static const char *KeysFromBindingForMenu(const char *bind);
	static const char *BindingFromKey(const char *key);
	static bool KeyIsBoundTo(int keyNum, const char *binding);
	static void WriteBindings(kaFile *f);
	static void BindForMenu(int keyNum, const char *binding);

	static bool LastInputWasController();
	static void NotePointerSource(bool touch);
	static bool LastPointerWasTouch();
	static bool MenuConfirmSwapped();
	static int MenuControllerKey(int keyNum);
};

// The key table, null before Init and after Shutdown.
extern kaKeyInfo *keys;
