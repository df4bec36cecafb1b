/*
 * Gives the game module its network interface through one object, reached by the global pointer at
 * the end. Requests are passed to the server, the client or the multi-view demo held by
 * kaAsyncNetwork, mostly after a test that the target is active, with 0, false or nothing as the
 * answer otherwise. Demo playback counts as an active client, so client calls rule it out first
 * where it matters. The loading-screen calls work on the session's loading GUI instead:
 * SetLoadingText fills the server fields and resets the icons, and AddLoadingIcon counts up from
 * there in the GUI's own state.
 */
#include "engine/net/NetworkSystem.h"

#include <cstring>

#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "lib/strings/Str.h"
#include "platform/NetAdr.h"
#include "platform/NetworkEndpoint.h"
#include "ui/UserInterface.h"

namespace {

kaAsyncServer &Server() {
	return kaAsyncNetwork::server;
}

kaAsyncClient &Client() {
	return kaAsyncNetwork::client;
}

bool ServerActive() {
	return kaAsyncNetwork::server.IsActive();
}

bool ClientLive() {
	return kaAsyncNetwork::client.IsActive() && !kaAsyncNetwork::multiViewDemo.IsPlaying();
}

constexpr int MAX_LOADING_ICONS = 20;

const char *const loadingGameTypeNames[][2] = {
	{"DM", "#str_110011"},  {"Tourney", "#str_110012"},   {"Team DM", "#str_110013"},
	{"CTF", "#str_110014"}, {"Arena CTF", "#str_110015"}, {"DeadZone", "#str_122001"},
};

// Texts the loading screen's map and load lines begin with when a new level starts loading.
const char *const loadingResetPrefixes[] = {"mp/", "game/", "maps/", "mp\\", "game\\", "maps\\"};

// Case is ignored, so "MP/arena" has the prefix "mp/".
bool HasPrefix(const char *text, const char *prefix) {
	return kaStr::Icmpn(text, prefix, static_cast<int>(strlen(prefix))) == 0;
}

// Null means the key is absent, while a key with no text gives an empty string. Callers fall back
// to a cvar only on null.
const char *NetworkDictText(const kaDict &dict, const char *key) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : nullptr;
}

const char *NetworkCVarText(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : "";
}

// A missing key and an empty value both count as not yet filled.
bool GuiFieldEmpty(const kaUserInterface &gui, const char *key) {
	const char *value = NetworkDictText(gui.State(), key);
	return value == nullptr || value[0] == '\0';
}

// "ctf" finds the "CTF" row and gives its translated text. A type outside the table comes back as
// the caller's own pointer, so it lasts no longer than the argument.
const char *LoadingGameTypeName(const char *gameType) {
	for (const auto &row : loadingGameTypeNames) {
		if (kaStr::Icmp(row[0], gameType) == 0) {
			return Session_Translate(row[1]);
		}
	}
	return gameType;
}

// The server fields of a multiplayer load: each is filled once and left to what set it first.
void FillLoadingServerFields(kaUserInterface &gui, kaStr gameType, const char *serverAddress) {
	const kaDict &serverInfo = sessLocal.mapSpawnData.serverInfoDict;
	// The type is taken from the caller, then from the cvar, then set to "DM", so the lookups
	// below never see an empty one.
	if (gameType.Length() == 0) {
		gameType = NetworkCVarText("si_gameType");
		if (gameType.Length() == 0) {
			gameType = "DM";
		}
	}
	const char *serverName = NetworkDictText(serverInfo, "si_name");
	if (serverName == nullptr) {
		serverName = NetworkCVarText("si_name");
	}
	// A server info with an empty si_name does not fall back to the cvar, and the field is then
	// left alone.
	if (serverName[0] != '\0' && GuiFieldEmpty(gui, "server_name")) {
		gui.SetStateString("server_name", serverName);
	}
	kaStr address = serverAddress;
	// With no address from a client or server, one is built from the local net_ip and net_port. If
	// that fails, the address stays empty and server_ip is not touched.
	if (address.Length() == 0) {
		char endpoint[256];
		if (kaNetworkEndpoint::FormatLocalServerEndpoint(NetworkCVarText("net_ip"),
		                                                 cvarSystem != nullptr ? cvarSystem->GetCVarInteger("net_port") : 0,
		                                                 endpoint, sizeof(endpoint))) {
			address = endpoint;
		}
	}
	if (address.Length() != 0 && GuiFieldEmpty(gui, "server_ip")) {
		gui.SetStateString("server_ip", address.c_str());
	}
	if (GuiFieldEmpty(gui, "server_gametype")) {
		gui.SetStateString("server_gametype", LoadingGameTypeName(gameType.c_str()));
	}
	if (GuiFieldEmpty(gui, "server_limit")) {
		// The two capture types show si_captureLimit and its label; every other type shows
		// si_fragLimit.
		const bool capture = kaStr::Icmp(gameType.c_str(), "CTF") == 0 || kaStr::Icmp(gameType.c_str(), "Arena CTF") == 0;
		const char *limitKey = capture ? "si_captureLimit" : "si_fragLimit";
		int limit = serverInfo.GetInt(limitKey, "0");
		// Zero or less in the server info counts as unset. With 0 there and 20 in the cvar, the
		// field shows the label followed by 20; with neither above zero it stays empty.
		if (limit <= 0 && cvarSystem != nullptr) {
			limit = cvarSystem->GetCVarInteger(limitKey);
		}
		if (limit > 0) {
			gui.SetStateString("server_limit",
			                   va("%s %d", Session_Translate(capture ? "#str_107661" : "#str_107660"), limit));
		}
	}
}

/*
==============================================================
	kaNetworkSystemLocal: forwards each of the game module's requests to the
	server, the client or the multi-view demo object of the network front.
==============================================================
*/
class kaNetworkSystemLocal : public kaNetworkSystem {
public:
	int AllocateClientSlotForBot(const char *name, int /*skill*/) override {
		return Server().AllocOpenClientSlotForAI(name, kaAsyncServer::MAX_CLIENTS);
	}
	int ServerSetBotUserCommand(int clientNum, int /*frame*/, const usercmd_t &cmd) override {
		// The frame passed by the game is not used; the server gets 0 in its place.
		return Server().ServerSetBotUserCommand(clientNum, 0, cmd);
	}
	int ServerSetBotUserName(int, const char *) override { return 0; }
	void ServerSendReliableMessage(int clientNum, const kaBitMsg &msg) override {
		if (ServerActive()) {
			Server().SendReliableGameMessage(clientNum, msg, true);
		}
	}
	void ServerSendReliableMessageExcluding(int clientNum, const kaBitMsg &msg) override {
		if (ServerActive()) {
			Server().SendReliableGameMessageExcluding(clientNum, msg, true);
		}
	}
	// Differs from ServerSendReliableMessage in the last argument alone, false where that one
	// passes true. The two excluding calls differ in the same way.
	void ServerSendReliableMessageNoDemo(int clientNum, const kaBitMsg &msg) override {
		if (ServerActive()) {
			Server().SendReliableGameMessage(clientNum, msg, false);
		}
	}
	void ServerSendReliableMessageExcludingNoDemo(int clientNum, const kaBitMsg &msg) override {
		if (ServerActive()) {
			Server().SendReliableGameMessageExcluding(clientNum, msg, false);
		}
	}
	// Sends nothing to clients: the message goes to the demo recorder with its client number and
	// instance, and is dropped when no recording is running.
	void ServerRecordInstanceReliableMessage(int clientNum, int instance, const kaBitMsg &msg) override {
		if (ServerActive() && kaAsyncNetwork::multiViewDemo.IsRecording()) {
			kaAsyncNetwork::multiViewDemo.CaptureReliableMessage(msg, 2, clientNum, instance);
		}
	}
	// This and the six getters after it share one pattern: the slot number is checked before the
	// server is asked, and an inactive server or a slot outside 0 to MAX_CLIENTS - 1 gives 0.
	int ServerGetClientPing(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientPing(clientNum) : 0;
	}
	int ServerGetClientPrediction(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientPrediction(clientNum) : 0;
	}
	int ServerGetClientTimeSinceLastPacket(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientTimeSinceLastPacket(clientNum) : 0;
	}
	int ServerGetClientTimeSinceLastInput(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientTimeSinceLastInput(clientNum) : 0;
	}
	int ServerGetClientOutgoingRate(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientOutgoingRate(clientNum) : 0;
	}
	int ServerGetClientIncomingRate(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientIncomingRate(clientNum) : 0;
	}
	float ServerGetClientIncomingPacketLoss(int clientNum) override {
		return ServerActive() && ValidClient(clientNum) ? Server().GetClientIncomingPacketLoss(clientNum) : 0.0f;
	}
	bool ServerDropClient(int clientNum, const char *reason) override {
		// The local client cannot be dropped this way, and a reason text is required. A true
		// result means the request went to the server.
		if (!ServerActive() || !ValidClient(clientNum) || clientNum == Server().GetLocalClientNum() ||
		    reason == nullptr || reason[0] == '\0') {
			return false;
		}
		Server().DropClient(clientNum, reason);
		return true;
	}
	void ClientSendReliableMessage(const kaBitMsg &msg) override {
		// Tested first because playback also makes the client active, and the message would
		// otherwise take the client branch.
		if (kaAsyncNetwork::multiViewDemo.IsPlaying()) {
			return;
		}
		if (Client().IsActive()) {
			Client().SendReliableGameMessage(msg);
		} else if (ServerActive()) {
			// With no active client, the game's message comes from the local player of a running
			// server and is handed over directly.
			Server().LocalClientSendReliableMessage(msg);
		}
	}
	// Playback counts as an active client that never heard from a server: its figures are not the
	// game's to read.
	int ClientGetPrediction() override { return ClientLive() ? Client().GetPrediction() : 0; }
	int ClientGetTimeSinceLastPacket() override { return ClientLive() ? Client().GetTimeSinceLastPacket() : 0; }
	int ClientGetOutgoingRate() override { return ClientLive() ? Client().GetOutgoingRate() : 0; }
	int ClientGetIncomingRate() override { return ClientLive() ? Client().GetIncomingRate() : 0; }
	float ClientGetIncomingPacketLoss() override { return ClientLive() ? Client().GetIncomingPacketLoss() : 0.0f; }
	const char *GetServerAddress() override {
		// One static buffer serves every call, so the result holds until the next call and a
		// caller that keeps it must copy it. Text beyond 1023 characters is cut, and with neither
		// side active the result is empty rather than null.
		static char text[1024];
		const char *address = "";
		if (Client().IsActive()) {
			address = Client().GetServerAddress();
		} else if (ServerActive()) {
			address = Sys_NetAdrToString(Server().GetBoundAdr());
		}
		kaStr::Copynz(text, address != nullptr ? address : "", sizeof(text));
		return text;
	}
	const char *GetClientAddress(int) override { return nullptr; }
	void AddFriend(int) override {}
	void RemoveFriend(int) override {}
	// Shows a load text, fills the server fields for a multiplayer load and clears the icons when
	// a new level begins. A null text counts as empty.
	void SetLoadingText(const char *text) override {
		kaUserInterface *gui = sessLocal.loadingGui;
		if (gui == nullptr) {
			return;
		}
		const char *loadText = text != nullptr ? text : "";
		gui->SetStateString("loading_message", loadText);
		gui->SetStateString("server_loadinfo", loadText);
		const kaDict &serverInfo = sessLocal.mapSpawnData.serverInfoDict;
		const char *gameType = NetworkDictText(serverInfo, "si_gameType");
		if (gameType == nullptr) {
			gameType = NetworkCVarText("si_gameType");
		}
		// Without a map in the server info the load text takes its place, so the prefix test below
		// still has something to look at.
		const char *map = NetworkDictText(serverInfo, "si_map");
		if (map == nullptr) {
			map = loadText;
		}
		// A map or load text under "mp/" is enough, and so is any non-empty game type other than
		// "singleplayer". A load of "game/intro" with type "singleplayer" leaves the server fields
		// alone.
		if (HasPrefix(map, "mp/") || HasPrefix(loadText, "mp/") ||
		    (gameType[0] != '\0' && kaStr::Icmp(gameType, "singleplayer") != 0)) {
			FillLoadingServerFields(*gui, gameType, GetServerAddress());
		}
		for (const char *prefix : loadingResetPrefixes) {
			if (HasPrefix(loadText, prefix)) {
				// AddLoadingIcon reads its count from this state, so the zero makes the next icon
				// number 1. All 20 slots are emptied as well, since fewer icons may follow than
				// the last level had.
				gui->SetStateInt("load_icons", 0);
				for (int i = 1; i <= MAX_LOADING_ICONS; i++) {
					gui->SetStateInt(va("load_icon_%d", i), 0);
					gui->SetStateString(va("load_icon_img_%d", i), "");
				}
				break;
			}
		}
		// Called once, after every field is set, so the GUI reacts to the complete state.
		gui->StateChanged(Session_GuiTime());
	}
	void AddLoadingIcon(const char *icon) override {
		// The dedicated server shows no loading screen.
		if (Com_IsDedicatedServer()) {
			return;
		}
		kaUserInterface *gui = sessLocal.loadingGui;
		if (gui == nullptr || icon == nullptr || icon[0] == '\0') {
			return;
		}
		// The count lives in the GUI state and not in this object, which is how SetLoadingText can
		// reset it.
		int count = gui->State().GetInt("load_icons", "0");
		if (count >= MAX_LOADING_ICONS) {
			return;
		}
		// Slots are numbered from 1: a count of 0 gives slot 1 and 19 gives slot 20, the last. A
		// negative count is treated as 0.
		count = count < 0 ? 1 : count + 1;
		gui->SetStateInt("load_icons", count);
		gui->SetStateInt(va("load_icon_%d", count), 1);
		gui->SetStateString(va("load_icon_img_%d", count), icon);
		gui->StateChanged(Session_GuiTime());
		// The session gets the icon under the same slot number, and only if the GUI took it.
		sessLocal.PublishRetainedLoadingIcon(count, icon);
	}
	const char *GetClientGUID(int) override { return nullptr; }
	void GetTrafficStats(int &, int &, int &, int &) override {}
	int GetNumScannedServers() override { return 0; }
	const kaDict *GetScannedServerInfo(int) override { return nullptr; }
	const kaDict *GetScannedServerClientInfo(int, int) override { return nullptr; }
	void AddSortFunction(const kaServerSort *) override {}
	bool RemoveSortFunction(const kaServerSort *) override { return false; }
	void UseSortFunction(const kaServerSort *, bool) override {}
	bool SortFunctionIsActive(const kaServerSort *) override { return false; }
	bool HTTPEnable(bool) override { return false; }
	void ClientSetServerInfo(const kaDict &) override {}
	void RepeaterSetInfo(const kaDict &) override {}
	const char *GetViewerGUID(int) override { return nullptr; }
	int ServerGetClientNum(int) override { return 0; }
	int ServerGetServerTime() override { return 0; }
	int ServerConnectBot() override { return 0; }
	int RepeaterGetClientNum(int) override { return 0; }
	bool ServerStartMVDRecording(const char *name) override {
		return kaAsyncNetwork::multiViewDemo.StartNamedRecording(name);
	}
	bool ServerStopMVDRecording(const char *reason) override {
		return kaAsyncNetwork::multiViewDemo.StopRecordingCleanly(reason);
	}
	bool ServerIsMVDRecording() override { return kaAsyncNetwork::multiViewDemo.IsRecording(); }
	bool ServerCopyMVDRecordingQPath(char *buffer, int size) override {
		return kaAsyncNetwork::multiViewDemo.CopyRecordingQPath(buffer, size);
	}
	bool ServerCopyMVDRecordingResult(serverMVDRecordingResult_t &result) override {
		return kaAsyncNetwork::multiViewDemo.CopyRecordingResult(result);
	}
	bool ClientSendVoice(const kaBitMsg &msg) override {
		// The same order as for reliable messages: playback blocks sending, then an active client
		// goes before a local server.
		if (kaAsyncNetwork::multiViewDemo.IsPlaying()) {
			return false;
		}
		if (Client().IsActive()) {
			return Client().SendVoiceMessage(msg);
		}
		return ServerActive() && Server().LocalClientSendVoiceMessage(msg);
	}
	bool ServerSendVoice(int clientNum, const kaBitMsg &msg) override {
		return ServerActive() && Server().SendVoiceMessage(clientNum, msg);
	}
	// Without an active server the marker is refused before the recorder is asked.
	bool ServerRecordMVDMarker(const serverMVDMarker_t &marker) override {
		return ServerActive() && kaAsyncNetwork::multiViewDemo.RecordMarker(marker);
	}

private:
	static bool ValidClient(int clientNum) { return clientNum >= 0 && clientNum < kaAsyncServer::MAX_CLIENTS; }
};

kaNetworkSystemLocal networkSystemLocal;

} // namespace

// The object and its class are local to this file, so other code reaches them through this
// pointer.
kaNetworkSystem *networkSystem = &networkSystemLocal;
