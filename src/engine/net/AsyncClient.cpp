// The network client: connecting, the handshake, the frame, time-outs and leaving.

#include "engine/net/AsyncClient.h"

#include <cstring>

#include "engine/framework/Common.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/MultiViewDemo.h"
#include "platform/Sys.h"

// The clock is a static pointer shared by every client object, so one assignment replaces the time
// source with another function of the same type.
kaAsyncClient::milliseconds_t kaAsyncClient::milliseconds = Sys_Milliseconds;

void AsyncClient_StopAfterProtocolError() {}

// The -9999 start values put the last connect, empty message, packet and snapshot well before time
// 0. An interval taken at time 0 then comes out as 9999, not as 0, which would look like something
// that had just happened.
kaAsyncClient::kaAsyncClient()
    : realTime(0), clientTime(0), clientId(0), clientDataChecksum(0), clientNum(0), clientState(CS_DISCONNECTED),
      clientPrediction(0), clientPredictTime(0), serverAddress(), numConnectAddresses(0), connectAddressIndex(0),
      challengesSent(0), infoRequestsSent(0), serverProtocolKnown(false), modSwitchPending(false),
      serverInfoDeferred(false), serverId(0), serverChallenge(0), serverMessageSequence(0), lastConnectTime(-9999),
      lastEmptyTime(-9999), lastPacketTime(-9999), resumeAwaitTime(-1), resumeReconnectTime(0),
      lastSnapshotTime(-9999), snapshotSequence(0), snapshotGameFrame(0), snapshotGameTime(0), gameInitId(-1),
      gameFrame(0), gameTime(0), gameTimeResidual(0), predictionMargins(), numPredictionMargins(0),
      predictionMarginClock(0), appliedPredictionMargin(0), usercmdSendsThisFrame(0), guiNetMenu(nullptr),
      predictedFrames(0), downloadRequestId(-1), downloadRequestChecksums(), downloadRequestCount(-1),
      currentDlSize(0), totalDlSize(0) {
	// This sizeof covers all slots only while userCmds is an array member and not a pointer, and
	// zeroing bytes suits only elements that are plain data.
	std::memset(userCmds, 0, sizeof(userCmds));
	// Starts as completed, so a reader of the flag does not take the idle record for a transfer in
	// progress.
	backgroundDownload.completed = true;
}

void kaAsyncClient::ConnectToServer(const char *address) {
	NotYet("connect", address);
}

void kaAsyncClient::ConnectToServer(const netadr_t address) {
	NotYet("connect", Sys_NetAdrToString(address));
}

void kaAsyncClient::Reconnect() {
	NotYet("reconnect", "");
}

void kaAsyncClient::DisconnectFromServer() {
	active = false;
}

void kaAsyncClient::RunFrame(bool) {}

// Demo playback counts as active although it never sets the active flag, so a true result does not
// prove that there is a connection.
bool kaAsyncClient::IsActive() const {
	return active || kaMultiViewDemo::IsPlaying();
}

int kaAsyncClient::GetLocalClientNum() const {
	return kaMultiViewDemo::IsPlaying() ? 32 : clientNum;
}

// The rate, compression and loss getters use the same test. It compares enumerators by order, so
// states before the connection must stay below CS_CONNECTED. Here -1 means "not connected", which
// keeps it apart from a real prediction of 0.
int kaAsyncClient::GetPrediction() const {
	return clientState < CS_CONNECTED ? -1 : clientPrediction;
}

// With clientTime 5000 and lastPacketTime 4800 the result is 200; below CS_CONNECTED it is -1.
int kaAsyncClient::GetTimeSinceLastPacket() const {
	return clientState < CS_CONNECTED ? -1 : clientTime - lastPacketTime;
}

int kaAsyncClient::GetOutgoingRate() const {
	return clientState < CS_CONNECTED ? -1 : channel.GetOutgoingRate();
}

int kaAsyncClient::GetIncomingRate() const {
	return clientState < CS_CONNECTED ? -1 : channel.GetIncomingRate();
}

float kaAsyncClient::GetOutgoingCompression() const {
	return clientState < CS_CONNECTED ? 0.0f : channel.GetOutgoingCompression();
}

float kaAsyncClient::GetIncomingCompression() const {
	return clientState < CS_CONNECTED ? 0.0f : channel.GetIncomingCompression();
}

float kaAsyncClient::GetIncomingPacketLoss() const {
	return clientState < CS_CONNECTED ? 0.0f : channel.GetIncomingPacketLoss();
}

const char *kaAsyncClient::GetServerAddress() const {
	return "";
}

void kaAsyncClient::PacifierUpdate() {}

void kaAsyncClient::ApplicationResumed(int) {}

bool kaAsyncClient::StaleDisconnectAfterResume() const {
	return false;
}

bool kaAsyncClient::InitPort() {
	return false;
}

void kaAsyncClient::ClosePort() {}

void kaAsyncClient::ClearPendingPackets() {}

void kaAsyncClient::Shutdown() {}

const char *kaAsyncClient::HandleGuiCommand(const char *) {
	return nullptr;
}

void kaAsyncClient::SendVersionCheck(bool) {
	NotYet("checkNewVersion", "");
}

void kaAsyncClient::GetServerInfo(const char *address) {
	NotYet("serverInfo", address);
}

void kaAsyncClient::GetLANServers() {
	NotYet("LANScan", "");
}

void kaAsyncClient::ListServers() {
	NotYet("listServers", "");
}

void kaAsyncClient::SendRemoteConsole(const char *) {
	NotYet("rcon", "");
}

void kaAsyncClient::Clear() {}

void kaAsyncClient::SetupConnection() {}

bool kaAsyncClient::CheckTimeout() {
	return false;
}

bool kaAsyncClient::CheckResume() {
	return false;
}

void kaAsyncClient::ResumeReconnect(const char *) {}

int kaAsyncClient::UpdateTime() {
	return 0;
}

// The null test comes before the first character is read, so a missing and an empty argument both
// take the short form. With "connect" and "localhost" the line starts "connect localhost:".
void kaAsyncClient::NotYet(const char *command, const char *argument) {
	if (argument != nullptr && argument[0] != '\0') {
		common->Printf("%s %s: the network client is not available in this build\n", command, argument);
	} else {
		common->Printf("%s: the network client is not available in this build\n", command);
	}
}
