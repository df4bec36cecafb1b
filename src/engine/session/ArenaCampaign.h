#pragma once

// The arena campaign, a ladder of bot matches. Until it is built no match is ever live: the server
// may always be prepared, there is no decided result or active match, and nothing is recorded.
class kaArenaCampaign {
public:
	static bool PrepareServer() { return true; }
	static void ReportStartFailure() {}
	static void PopulateBots() {}
	static bool FinishDecidedResult() { return false; }
	static int ActiveMatchToken() { return 0; }
	static void AbortMatch() {}
	static void ReportAbandoned(int /*token*/) {}
};
