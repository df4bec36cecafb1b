#pragma once

#include "lib/strings/Str.h"

class kaCmdArgs;
class kaUserInterface;
struct arenaCampaignState_t;

/*
==============================================================
	kaArenaCampaign: the single-player ladder of bot matches on the
	local multiplayer server. One object, `arenaCampaign`; its state
	record is made by the first Init and outlives Shutdown, so a match
	survives the game-module reload that hosts it.
==============================================================
*/
class kaArenaCampaign {
public:
	kaArenaCampaign() = default;
	~kaArenaCampaign();
	kaArenaCampaign(const kaArenaCampaign &) = delete;
	kaArenaCampaign &operator=(const kaArenaCampaign &) = delete;

	// ---- definition ----
	// Reads and validates "arena/velmor_campaign.cfg"; false leaves the campaign unusable.
	bool LoadCampaign();

	// ---- lifecycle and launch ----
	void Init();
	void Shutdown();
	void Frame();
	// Temporary match state exists that must be undone before the configuration is written.
	bool NeedsCleanup() const;
	// Sets up the server cvars for the active match; true when no arena match is involved.
	bool PrepareServer();
	void PopulateBots();
	bool IsActive() const;
	bool IsEntering() const;
	void StartSelectedMatch();
	void CommitPendingMatch();

	// ---- progress ----
	bool RecordPendingCompletion();
	void RequestResetProgress();
	void CancelResetProgress();
	void ResetProgress();

	// ---- completion, failures and restarts ----
	bool QueueCompletion(const kaCmdArgs &args);
	void RecordDecidedResult();
	bool FinishDecidedResult();
	int ActiveMatchToken() const;
	void AbortMatch();
	void ReportAbandoned(int token);
	void ReportStartFailure();
	void AcceptCompletion(int token, int result, int score, int opponentScore, int awards);
	void QueueFailedCompletionCleanup();
	bool TakeDecidedResult();
	void FinishPendingCompletion();
	void ReturnToBrowserAfterStartFailure(int code);
	void RestartMatch();
	bool RestartMatchInPlace(int token);

	// ---- menu ----
	void OpenBrowser();
	void OpenSelector();
	void CloseMenu();
	bool HandleGuiCommand(const char *text);
	bool IsGui(const kaUserInterface *gui) const;
	kaUserInterface *PresentedGui() const;
	void UpdateMainMenuGui(kaUserInterface *gui);
	kaStr SelectedLevelshot();
	void PublishGui(kaUserInterface *gui);
	void UpdateGui();
	void DismissResult();
	void RetryResult();

	// The state record, null before the first Init.
	arenaCampaignState_t *State() const { return state; }
	// Frees the state record with everything in it (program exit; tests start afresh with it).
	void FreeState();

private:
	arenaCampaignState_t *state = nullptr;
};

extern kaArenaCampaign arenaCampaign;
