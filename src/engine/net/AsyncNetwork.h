#pragma once

// The asynchronous network client as far as the console needs it. Until networking is built the
// client is never connected.
class kaAsyncClient {
public:
	bool IsActive() const { return false; }
};

class kaAsyncNetwork {
public:
	// True when "net_allowCheats" or "sv_cheats" is set.
	static bool AreCheatsEnabled();

	static kaAsyncClient client;
};
