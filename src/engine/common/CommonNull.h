#pragma once

#include "engine/common/Common.h"

// Everything of the common object except output and errors, as a stand-in that runs no engine:
// no start-up, no frames or tics, no tools, no key state. Stand-ins derive from it and supply the
// printing, error and language operations.
class kaCommonNull : public kaCommon {
public:
	void Init(int, const char *const *, const char *) override {}
	void Shutdown() override {}
	void Quit() override {}
	bool IsInitialized() const override { return false; }
	void Frame() override {}
	void GUIFrame(bool, bool) override {}
	void Async() override {}
	void StartupVariable(const char *, bool) override {}
	int GetUserCmdHz() const override { return 60; }
	int GetUserCmdMSec() const override { return 16; }
	void SetGameTimeScale(float) override {}
	float GetGameTimeScale() const override { return 1.0f; }
	// Widened as the engine's own: a tic number from outside must not overflow the product.
	int GetUserCmdTime(int ticNumber) const override {
		return ticNumber <= 0 ? 0 : static_cast<int>(static_cast<int64_t>(ticNumber) * 1000 / 60);
	}
	int GetUserCmdDeltaMsec(int ticNumber) const override {
		return GetUserCmdTime(ticNumber) - GetUserCmdTime(ticNumber - 1);
	}
	int GetFrameTime() const override { return 0; }
	bool IsRenderableGameFrame() const override { return true; }
	void SetRenderableGameFrame(bool) override {}
	const char *GetErrorMessage() const override { return ""; }
	void InitTool(int, const kaDict *) override {}
	bool IsToolActive() const override { return false; }
	kaSourceControl *GetSourceControl() override { return nullptr; }
	void ActivateTool(bool) override {}
	void WriteConfigToFile(const char *) override {}
	void WriteFlaggedCVarsToFile(const char *, int, const char *) override {}
	void ModViewThink() override {}
	void RunAlwaysThinkGUIs(int) override {}
	void DebuggerCheckBreakpoint(kaInterpreter *, kaProgram *, int) override {}
	bool DoingDeclValidation() override { return false; }
	void SetCrashReportAutoSendString(const char *) override {}
	void UnloadToolsDLL() override {}
	void LoadToolsDLL() override {}
	void BeginRedirect(char *, int, void (*)(const char *)) override {}
	void EndRedirect() override {}
	void PrintFramePacingSnapshot(const char *) override {}
	void PrintWarnings() override {}
	void ClearWarnings(const char *) override {}
	const char *KeysFromBinding(const char *) override { return ""; }
	const char *KeysFromBindingForPrompt(const char *) override { return ""; }
	const char *BindingFromKey(const char *) override { return nullptr; }
	int ButtonState(int) override { return 0; }
	int KeyState(int) override { return 0; }
	void LoadingCheckpoint() override {}
};
