#pragma once

#include <cstdarg>

#include "lib/Lib.h"

class kaDict;
class kaInterpreter;
class kaLangDict;
class kaProgram;
class kaSourceControl;

// The common object: start-up, frames and the tic, printing, errors and shutdown of the engine.
// The game module calls it by slot position, so the order of the operations is fixed.
class kaCommon {
public:
	virtual ~kaCommon() = default;

	// Starts the engine from the command line (argv after the program name), or from cmdline when
	// it is given.
	virtual void Init(int argc, const char *const *argv, const char *cmdline) = 0;
	virtual void Shutdown() = 0;
	// Orderly end of the process.
	virtual void Quit() = 0;
	virtual bool IsInitialized() const = 0;
	virtual void Frame() = 0;
	// A reduced frame for code that waits on the main thread.
	virtual void GUIFrame(bool execCmd, bool network) = 0;
	// Called by the platform's timer thread; runs the 60 Hz tics that are due.
	virtual void Async() = 0;
	// Applies "set" startup lines (all, or those naming match); once removes the lines applied.
	virtual void StartupVariable(const char *match, bool once) = 0;
	virtual int GetUserCmdHz() const = 0;
	virtual int GetUserCmdMSec() const = 0;
	virtual void SetGameTimeScale(float scale) = 0;
	virtual float GetGameTimeScale() const = 0;
	virtual int GetUserCmdTime(int ticNumber) const = 0;
	virtual int GetUserCmdDeltaMsec(int ticNumber) const = 0;
	virtual int GetFrameTime() const = 0;
	virtual bool IsRenderableGameFrame() const = 0;
	virtual void SetRenderableGameFrame(bool renderable) = 0;
	virtual const char *GetErrorMessage() const = 0;
	virtual void InitTool(int toolFlag, const kaDict *dict) = 0;
	virtual bool IsToolActive() const = 0;
	virtual kaSourceControl *GetSourceControl() = 0;
	virtual void ActivateTool(bool active) = 0;
	virtual void WriteConfigToFile(const char *filename) = 0;
	virtual void WriteFlaggedCVarsToFile(const char *filename, int flags, const char *setCmd) = 0;
	// The three tool-library hooks share one empty body.
	virtual void ModViewThink() = 0;
	virtual void RunAlwaysThinkGUIs(int time) = 0;
	virtual void DebuggerCheckBreakpoint(kaInterpreter *interpreter, kaProgram *program, int instructionPointer) = 0;
	virtual bool DoingDeclValidation() = 0;
	virtual void SetCrashReportAutoSendString(const char *text) = 0;
	virtual void UnloadToolsDLL() = 0;
	virtual void LoadToolsDLL() = 0;
	// Prints go into the buffer instead of the console and log; flush receives each full buffer.
	virtual void BeginRedirect(char *buffer, int buffersize, void (*flush)(const char *)) = 0;
	virtual void EndRedirect() = 0;
	// While set, every printed text makes the screen redraw at once.
	virtual void SetRefreshOnPrint(bool set) = 0;
	// No newline is added. Off the main thread the text is queued for the main thread.
	virtual void Printf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void VPrintf(const char *fmt, va_list args) = 0;
	virtual void PrintFramePacingSnapshot(const char *label) = 0;
	// Only while developer output is enabled.
	virtual void DPrintf(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void Warning(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void DWarning(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void PrintWarnings() = 0;
	virtual void ClearWarnings(const char *reason) = 0;
	// Raises kaException: abandons the operation in progress and unwinds to the frame loop, or
	// ends the engine when the error is fatal.
	KA_NORETURN virtual void Error(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	// Shuts the engine down and ends the process.
	KA_NORETURN virtual void FatalError(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	// The language table; may be empty before the language is loaded.
	virtual const kaLangDict *GetLanguageDict() = 0;
	virtual const char *KeysFromBinding(const char *bind) = 0;
	virtual const char *KeysFromBindingForPrompt(const char *bind) = 0;
	virtual const char *BindingFromKey(const char *key) = 0;
	virtual int ButtonState(int key) = 0;
	virtual int KeyState(int key) = 0;
	// Lets the loading screen advance during long loads.
	virtual void LoadingCheckpoint() = 0;
};

extern kaCommon *common;
