/*
 * Stubs out the session interface so that code calling it runs with no game, menu or map behind
 * it. It holds no state: starting a menu or setting a GUI does not change what later queries
 * report, so a test overrides the setter and the query together when it needs them to agree.
 */
#pragma once

#include "engine/session/Session.h"

// A session that does nothing and answers no, for tests that need only a few of its operations.
class NullSession : public kaSession {
public:
	void Init() override {}
	void Shutdown() override {}
	void Stop() override {}
	void UpdateScreen(bool) override {}
	void PacifierUpdate() override {}
	void BeginLoadingAssetQueue(int) override {}
	void AdvanceLoadingAssetQueue(int) override {}
	void EndLoadingAssetQueue() override {}
	void Frame() override {}
	bool IsMultiplayer() override { return false; }
	bool IsLoadingSaveGame() const override { return false; }
	bool IsGUIActive() const override { return false; }
	kaUserInterface *GetActiveGUI() const override { return nullptr; }
	bool IsMainMenuIntroPlaying() const override { return false; }
	bool ProcessEvent(const sysEvent_s *) override { return false; }
	void StartMenu(bool) override {}
	void SetGUI(kaUserInterface *, HandleGuiCommand_t) override {}
	void GuiFrameEvents() override {}
	// Returns at once with null whatever the box type, so a caller waiting for typed text gets
	// none.
	const char *MessageBox(msgBoxType_t, const char *, const char *, bool, const char *, const char *, bool) override {
		return nullptr;
	}
	void StopBox() override {}
	void DownloadProgressBox(backgroundDownload_s *, const char *, int, int) override {}
	void SetPlayingSoundWorld() override {}
	void TimeHitch(int) override {}
	bool SaveForSuspension() override { return false; }
	// An empty string rather than null, so callers can compare or copy it without a check.
	const char *GetCurrentMapName() override { return ""; }
	int GetSaveGameVersion() override { return 0; }
	void ExitMenu() override {}
};
