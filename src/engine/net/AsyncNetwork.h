#pragma once

#include "lib/Str.h"

// The asynchronous network client as far as the console and the frame need it. Until networking is
// built the client is never connected; the figures the network overlay reads are plain values.
class kaAsyncClient {
public:
	bool IsActive() const { return active; }
	void Shutdown() {}
	int GetLocalClientNum() const { return localClientNum; }
	// Keeps the connection alive during long loads; nothing is connected yet.
	void PacifierUpdate() {}
	void ApplicationResumed(int /*foreground*/) {}
	// Nothing is connected yet, so there is nothing to leave.
	void DisconnectFromServer() { active = false; }
	// The connected server's address as text; empty while not connected.
	const char *GetServerAddress() const { return ""; }
	int GetOutgoingRate() const { return outgoingRate; }
	int GetIncomingRate() const { return incomingRate; }
	float GetOutgoingCompression() const { return outgoingCompression; }
	float GetIncomingCompression() const { return incomingCompression; }
	float GetIncomingPacketLoss() const { return incomingPacketLoss; }
	int GetPrediction() const { return prediction; }
	int GetPredictedFrames() const { return predictedFrames; }

	bool active = false;
	int localClientNum = 0;
	int outgoingRate = -1;
	int incomingRate = -1;
	float outgoingCompression = 0.0f;
	float incomingCompression = 0.0f;
	float incomingPacketLoss = 0.0f;
	int prediction = 0;
	int predictedFrames = 0;
};

// The asynchronous network server; until networking is built it never runs.
class kaAsyncServer {
public:
	static const int MAX_CLIENTS = 32;

	bool IsActive() const { return active; }
	// Opens the server's network port; nothing to open until networking is built.
	bool InitPort() { return true; }
	// Runs the map of "si_map" for a server without clients; a missing map disconnects.
	void Spawn();
	// Shuts the server down and stops the session's game.
	void Kill();
	// Keeps the clients' connections alive during long loads; no client connects yet.
	void PacifierUpdate() { pacifierUpdates++; }
	bool IsClientInGame(int /*clientNum*/) const { return false; }
	// Client slots in use; until clients can connect only a spawned server's local player counts.
	int GetNumClients() const { return numClients; }
	int GetDelay() const { return delay; }
	int GetOutgoingRate() const { return outgoingRate; }
	int GetIncomingRate() const { return incomingRate; }
	// -1 for an unused slot.
	int GetClientOutgoingRate(int i) const { return InRange(i) ? clientOutgoingRate[i] : -1; }
	int GetClientIncomingRate(int i) const { return InRange(i) ? clientIncomingRate[i] : -1; }
	float GetClientOutgoingCompression(int i) const { return InRange(i) ? clientOutgoingCompression[i] : 0.0f; }
	float GetClientIncomingCompression(int i) const { return InRange(i) ? clientIncomingCompression[i] : 0.0f; }
	void GetAsyncStatsAvgMsg(kaStr &text) const { text = statsAvgMsg; }

	bool active = false;
	int numClients = 0;
	int delay = 0;
	int outgoingRate = 0;
	int incomingRate = 0;
	int clientOutgoingRate[MAX_CLIENTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
	                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	int clientIncomingRate[MAX_CLIENTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
	                                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
	float clientOutgoingCompression[MAX_CLIENTS] = {};
	float clientIncomingCompression[MAX_CLIENTS] = {};
	kaStr statsAvgMsg;
	int pacifierUpdates = 0;

private:
	static bool InRange(int i) { return i >= 0 && i < MAX_CLIENTS; }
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

	// ---- network cheats ----
	// Allows or forbids cheats in the network game through "net_allowCheats", which the clients
	// receive with the synced cvars.
	static void SetCheatsEnabled(bool enabled);
};

#include "engine/framework/CVarSystem.h"

inline void kaAsyncNetwork::SetCheatsEnabled(bool enabled) {
	cvarSystem->SetCVarBool("net_allowCheats", enabled, CVAR_BOOL | CVAR_NETWORKSYNC);
}
