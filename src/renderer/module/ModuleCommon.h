/*
 * Stands in for the engine's common inside the renderer module, passing calls through one stored
 * pointer. GetRenderAPI sets that pointer with SetEngine before it publishes the object as the
 * module's common, so module code reaches the engine without knowing of the step between. Most
 * calls are forwarded inline with their arguments and results unchanged; the variadic ones are
 * formatted in the source file first. Apart from the pointer the object holds no state.
 */
#pragma once

#include "engine/common/Common.h"

// The module's common object: every operation goes to the engine's, except that an error raised
// while one of the module's readers recovers from damaged input is thrown here. The module holds a
// copy of the base library of its own, whose recovering scopes the engine's common cannot see: it
// would end the program, or stop the session, for a file the reader meant to report itself.
class kaModuleCommon : public kaCommon {
public:
	// Must come before any forwarded call. A null is stored as it is; GetRenderAPI then leaves the
	// module's common null, so nothing is called through this object.
	void SetEngine(kaCommon *engineCommon) { engine = engineCommon; }
	// Gives the engine's own object, past the forwarder: an Error raised on it does not look at
	// the module's recovering scopes.
	kaCommon *Engine() const { return engine; }

	void Init(int argc, const char *const *argv, const char *cmdline) override { engine->Init(argc, argv, cmdline); }
	// Shuts down the engine's common, not the module; the module's own teardown is the Shutdown
	// function handed over in its export table.
	void Shutdown() override { engine->Shutdown(); }
	void Quit() override { engine->Quit(); }
	// Tells the engine's state, not whether SetEngine has been called.
	bool IsInitialized() const override { return engine->IsInitialized(); }
	void Frame() override { engine->Frame(); }
	void GUIFrame(bool execCmd, bool network) override { engine->GUIFrame(execCmd, network); }
	void Async() override { engine->Async(); }
	void StartupVariable(const char *match, bool once) override { engine->StartupVariable(match, once); }
	int GetUserCmdHz() const override { return engine->GetUserCmdHz(); }
	int GetUserCmdMSec() const override { return engine->GetUserCmdMSec(); }
	void SetGameTimeScale(float scale) override { engine->SetGameTimeScale(scale); }
	float GetGameTimeScale() const override { return engine->GetGameTimeScale(); }
	int GetUserCmdTime(int ticNumber) const override { return engine->GetUserCmdTime(ticNumber); }
	int GetUserCmdDeltaMsec(int ticNumber) const override { return engine->GetUserCmdDeltaMsec(ticNumber); }
	int GetFrameTime() const override { return engine->GetFrameTime(); }
	bool IsRenderableGameFrame() const override { return engine->IsRenderableGameFrame(); }
	void SetRenderableGameFrame(bool renderable) override { engine->SetRenderableGameFrame(renderable); }
	const char *GetErrorMessage() const override { return engine->GetErrorMessage(); }
	void InitTool(int toolFlag, const kaDict *dict) override { engine->InitTool(toolFlag, dict); }
	bool IsToolActive() const override { return engine->IsToolActive(); }
	kaSourceControl *GetSourceControl() override { return engine->GetSourceControl(); }
	void ActivateTool(bool active) override { engine->ActivateTool(active); }
	void WriteConfigToFile(const char *filename) override { engine->WriteConfigToFile(filename); }
	void WriteFlaggedCVarsToFile(const char *filename, int flags, const char *setCmd) override {
		engine->WriteFlaggedCVarsToFile(filename, flags, setCmd);
	}
	void ModViewThink() override { engine->ModViewThink(); }
	void RunAlwaysThinkGUIs(int time) override { engine->RunAlwaysThinkGUIs(time); }
	void DebuggerCheckBreakpoint(kaInterpreter *interpreter, kaProgram *program, int instructionPointer) override {
		engine->DebuggerCheckBreakpoint(interpreter, program, instructionPointer);
	}
	bool DoingDeclValidation() override { return engine->DoingDeclValidation(); }
	void SetCrashReportAutoSendString(const char *text) override { engine->SetCrashReportAutoSendString(text); }
	void UnloadToolsDLL() override { engine->UnloadToolsDLL(); }
	void LoadToolsDLL() override { engine->LoadToolsDLL(); }
	// The buffer and the flush function go on to the engine and are not kept here. The module's
	// prints end at the same engine object.
	void BeginRedirect(char *buffer, int buffersize, void (*flush)(const char *)) override {
		engine->BeginRedirect(buffer, buffersize, flush);
	}
	void EndRedirect() override { engine->EndRedirect(); }
	void SetRefreshOnPrint(bool set) override { engine->SetRefreshOnPrint(set); }
	// A va_list can be handed on as it is, so this one needs no formatting here and no buffer of
	// the module's.
	void VPrintf(const char *fmt, va_list args) override { engine->VPrintf(fmt, args); }
	void PrintFramePacingSnapshot(const char *label) override { engine->PrintFramePacingSnapshot(label); }
	void PrintWarnings() override { engine->PrintWarnings(); }
	void ClearWarnings(const char *reason) override { engine->ClearWarnings(reason); }
	const kaLangDict *GetLanguageDict() override { return engine->GetLanguageDict(); }
	const char *KeysFromBinding(const char *bind) override { return engine->KeysFromBinding(bind); }
	const char *KeysFromBindingForPrompt(const char *bind) override { return engine->KeysFromBindingForPrompt(bind); }
	const char *BindingFromKey(const char *key) override { return engine->BindingFromKey(key); }
	int ButtonState(int key) override { return engine->ButtonState(key); }
	int KeyState(int key) override { return engine->KeyState(key); }
	void LoadingCheckpoint() override { engine->LoadingCheckpoint(); }
	// A variadic call cannot pass its arguments on to another one, so these are formatted first:
	// Printf("%d images", 3) reaches the engine as "%s" with "3 images". In the attribute, this
	// counts as argument 1, which makes fmt 2 and the first value 3.
	void Printf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void DPrintf(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void Warning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void DWarning(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	// Callers may rely on control not coming back, so each path through the body has to throw or
	// end the program.
	KA_NORETURN void Error(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	KA_NORETURN void FatalError(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);

private:
	// Not owned, and not checked for null by the methods above.
	kaCommon *engine = nullptr;
};
