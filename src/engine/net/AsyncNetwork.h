#pragma once

// The asynchronous network client as far as the console and the frame need it. Until networking is
// built the client is never connected.
class kaAsyncClient {
public:
	bool IsActive() const { return false; }
	void Shutdown() {}
};

// The asynchronous network server; until networking is built it never runs.
class kaAsyncServer {
public:
	bool IsActive() const { return false; }
	// Opens the server's network port; nothing to open until networking is built.
	bool InitPort() { return true; }
	void Kill() {}
};

class kaAsyncNetwork {
public:
	// True when "net_allowCheats" or "sv_cheats" is set.
	static bool AreCheatsEnabled();

	static void Init();
	static void Shutdown();
	// The network's part of a frame. On the dedicated server it also waits for the next tic, as
	// nothing else there paces the frame loop.
	static void RunFrame();

	// Forgets a dedicated-server map start that was waiting for the game module; none waits yet.
	static void AbandonDeferredDedicatedSpawn() {}

	static kaAsyncServer server;
	static kaAsyncClient client;
};
