/*
 * Serves tool modes and input queries on behalf of the common object. Whether a tool is active is
 * judged from com_editorActive, the level editor's own state and the bits of com_editors, while
 * key and button queries are passed on to the input classes. Several hooks are deliberately empty
 * or return null because no tool library is loaded.
 */
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/input/KeyInput.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "platform/SDLWindow.h"
#include "tools/editor/LevelEditor.h"
#include "ui/UserInterfaceManager.h"

bool com_editorActive = false;

void kaCommonLocal::InitTool(int, const kaDict *) {
	if (cvarSystem->GetCVarBool("r_fullscreen")) {
		// Tools run in a window.
		cvarSystem->SetCVarBool("r_fullscreen", false);
		// Executed at once, so the switch to a window is done before the tool goes on.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "vid_restart\n");
	}
	UnloadToolsDLL();
	// Keys held during the switch would otherwise still count as pressed.
	kaKeyInput::ClearStates();
}

bool kaCommonLocal::IsToolActive() const {
	return com_editorActive;
}

kaSourceControl *kaCommonLocal::GetSourceControl() {
	return nullptr;
}

void kaCommonLocal::ActivateTool(bool active) {
	com_editorActive = active;
	// A focused tool window needs the mouse; the game takes it back when no tool has focus.
	Sys_GrabMouseCursor(!active);
}

// The tool library is never loaded: the three hooks have nothing to do.
void kaCommonLocal::ModViewThink() {}
void kaCommonLocal::UnloadToolsDLL() {}
void kaCommonLocal::LoadToolsDLL() {}

void kaCommonLocal::RunAlwaysThinkGUIs(int time) {
	if (uiManager != nullptr) {
		uiManager->RunAlwaysThinkGUIs(time);
	}
}

void kaCommonLocal::DebuggerCheckBreakpoint(kaInterpreter *, kaProgram *, int) {}

bool kaCommonLocal::DoingDeclValidation() {
	// Both bits are required; 0x80 alone gives false.
	return (com_editors & 0x80) != 0 && (com_editors & 0x100000) != 0;
}

void kaCommonLocal::SetCrashReportAutoSendString(const char *) {}

const kaLangDict *kaCommonLocal::GetLanguageDict() {
	return &languageDict;
}

const char *kaCommonLocal::KeysFromBinding(const char *bind) {
	return kaKeyInput::KeysFromBinding(bind);
}

const char *kaCommonLocal::KeysFromBindingForPrompt(const char *bind) {
	return kaKeyInput::KeysFromBindingForPrompt(bind);
}

const char *kaCommonLocal::BindingFromKey(const char *key) {
	return kaKeyInput::BindingFromKey(key);
}

int kaCommonLocal::ButtonState(int key) {
	// Before the command generator exists, buttons read as not pressed.
	return usercmdGen != nullptr ? usercmdGen->ButtonState(key) : 0;
}

int kaCommonLocal::KeyState(int key) {
	return usercmdGen != nullptr ? usercmdGen->KeyState(key) : 0;
}

void kaCommonLocal::LoadingCheckpoint() {
	// Loads on worker threads must not drive the session.
	const std::thread::id mainThread = com_mainThreadId.load();
	// An unset id means no main thread is marked yet, and the caller is then let through.
	if (mainThread != std::thread::id() && mainThread != std::this_thread::get_id()) {
		return;
	}
	if (session != nullptr) {
		session->PacifierUpdate();
	}
}

uint32_t velMor_GetActiveToolFlags(uint32_t mask) {
	// Returns the matching bits rather than a yes or no: mask 0x82 with com_editors 0x80 gives
	// 0x80.
	return mask & com_editors;
}

bool velMor_IsAnyToolActive() {
	return com_editorActive || LevelEditor_UIIsActive() || com_editors != 0;
}

void velMor_ToolPrint(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return;
	}
	common->Printf("%s", text);
}

bool velMor_ShouldCacheEntityDefMedia(bool skip) {
	if (skip) {
		return false;
	}
	// Any one of the five bits in this mask turns caching off: com_editors 0x2 gives false, 0x80
	// gives true.
	return (com_editors & 0x1A2002) == 0;
}
