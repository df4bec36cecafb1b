#include "engine/net/NetworkSystem.h"

#include <cstring>

#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServer.h"
#include "lib/Str.h"
#include "platform/NetAdr.h"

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
	void ServerRecordInstanceReliableMessage(int clientNum, int instance, const kaBitMsg &msg) override {
		if (ServerActive() && kaAsyncNetwork::multiViewDemo.IsRecording()) {
			kaAsyncNetwork::multiViewDemo.CaptureReliableMessage(msg, 2, clientNum, instance);
		}
	}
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
		if (!ServerActive() || !ValidClient(clientNum) || clientNum == Server().GetLocalClientNum() ||
		    reason == nullptr || reason[0] == '\0') {
			return false;
		}
		Server().DropClient(clientNum, reason);
		return true;
	}
	void ClientSendReliableMessage(const kaBitMsg &msg) override {
		if (kaAsyncNetwork::multiViewDemo.IsPlaying()) {
			return;
		}
		if (Client().IsActive()) {
			Client().SendReliableGameMessage(msg);
		} else if (ServerActive()) {
			Server().LocalClientSendReliableMessage(msg);
		}
	}
	int ClientGetPrediction() override { return Client().IsActive() ? Client().GetPrediction() : 0; }
	int ClientGetTimeSinceLastPacket() override {
		return Client().IsActive() && !kaAsyncNetwork::multiViewDemo.IsPlaying() ? Client().GetTimeSinceLastPacket() : 0;
	}
	int ClientGetOutgoingRate() override { return Client().IsActive() ? Client().GetOutgoingRate() : 0; }
	int ClientGetIncomingRate() override { return Client().IsActive() ? Client().GetIncomingRate() : 0; }
	float ClientGetIncomingPacketLoss() override {
		return Client().IsActive() ? Client().GetIncomingPacketLoss() : 0.0f;
	}
	const char *GetServerAddress() override {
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
	// The loading screen's server fields and icons are filled once the client shows them.
	void SetLoadingText(const char *) override {}
	void AddLoadingIcon(const char *) override {}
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
	bool ServerRecordMVDMarker(const serverMVDMarker_t &marker) override {
		return ServerActive() && kaAsyncNetwork::multiViewDemo.RecordMarker(marker);
	}

private:
	static bool ValidClient(int clientNum) { return clientNum >= 0 && clientNum < kaAsyncServer::MAX_CLIENTS; }
};

kaNetworkSystemLocal networkSystemLocal;

} // namespace

kaNetworkSystem *networkSystem = &networkSystemLocal;
