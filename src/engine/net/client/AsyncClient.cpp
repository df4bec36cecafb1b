// The network client: connecting, the handshake, the frame, time-outs and leaving.

#include "engine/net/client/AsyncClient.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/LangDict.h"
#include "platform/Sys.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"
#include "update/Updater.h"

// Runs the client's side of a connection, from resolving an address to leaving. ConnectToServer
// resets the state and enters CS_CHALLENGING; after that each RunFrame advances the clock, drains
// the port through ProcessMessage and acts on whatever clientState then holds. SetupConnection
// repeats the handshake requests, while CheckResume and CheckTimeout watch an established
// connection. Intervals are measured on clientTime, which moves in limited steps, whereas realTime
// holds the last reading of the wall clock. Many tests rely on the order of the clientState
// values.
kaCVar net_clientSnapshotDropProbe("net_clientSnapshotDropProbe", "0", CVAR_SYSTEM | CVAR_INTEGER | CVAR_CHEAT,
                                   "development probe: discard every Nth snapshot, as the channel discards one that "
                                   "arrives after a later one, so a client can be tested across single missed "
                                   "snapshots; 0 for none; requires cheats",
                                   0, 64);
kaCVar net_resumeReconnect("net_resumeReconnect", "1", CVAR_SYSTEM | CVAR_BOOL | CVAR_ARCHIVE | CVAR_NOCHEAT,
                           "reconnect to the server after the app returns from the background if the connection did "
                           "not survive");
kaCVar net_resumeProbe("net_resumeProbe", "5000", CVAR_SYSTEM | CVAR_INTEGER | CVAR_NOCHEAT,
                       "after a return from the background, milliseconds without a packet before reconnecting", 1000,
                       30000);

kaAsyncClient::milliseconds_t kaAsyncClient::milliseconds = Sys_Milliseconds;
kaAsyncClient::secureRandom_t kaAsyncClient::secureRandom = Sys_GetSecureRandomBytes;

namespace {

// The most one clock reading may add to clientTime, so a long stall does not use up a time-out in
// a single step.
constexpr int MAX_CLOCK_STEP = 100;
constexpr int HANDSHAKE_INTERVAL_MSEC = 1000;
// Applies only when a name gave several addresses; at one challenge a second, each gets about
// three seconds.
constexpr int CHALLENGES_PER_ADDRESS = 3;
// Like the server: a port that never runs dry must not hold back a frame that is due.
constexpr int MAX_PACKETS_WHEN_DUE = 512;
constexpr int RESUME_STALE_MSEC = 10000;

const char *LocalizedText(const char *text) {
	const kaLangDict *dict = common->GetLanguageDict();
	return dict != nullptr ? dict->GetString(text) : text;
}

// A language text with one placeholder for a value. The placeholder is replaced here rather than
// handed to printf, so a translation with another conversion cannot read past the arguments.
kaStr LocalizedWith(const char *key, const char *value) {
	// Without a dictionary the text is the key itself, which the last test in this function relies
	// on.
	std::string text = LocalizedText(key);
	for (size_t i = 0; i + 1 < text.size(); i++) {
		if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'd' || text[i + 1] == 'i')) {
			// Returning after the first replacement means a percent sign inside value is not taken
			// for another placeholder.
			text.replace(i, 2, value);
			return kaStr(text.c_str());
		}
	}
	// A translation without any percent sign is complete and drops the value. A text equal to its
	// key, or one with some other conversion, gets the value appended, as in "#str_06734 myhost".
	if (text.find('%') == std::string::npos && text != key) {
		return kaStr(text.c_str());
	}
	return kaStr((text + " " + value).c_str());
}

bool AllDigits(const char *text) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	for (const char *c = text; *c != '\0'; c++) {
		if (*c < '0' || *c > '9') {
			return false;
		}
	}
	return true;
}

void OkBox(const char *text, const char *title) {
	if (session != nullptr) {
		session->MessageBox(MSGBOX_ACCEPT, text, title, true, nullptr, nullptr, false);
	}
}

// RunFrame calls this in states where RunGameFrame does not run.
void SampleInput() {
	if (usercmdGen != nullptr) {
		usercmdGen->GetDirectUsercmd();
	}
}

} // namespace

void AsyncClient_StopAfterProtocolError() {
	arenaCampaign.AbortMatch();
	if (session != nullptr) {
		session->Stop();
		session->StartMenu(false);
	}
}

// Clear() sets most of these again, but serverAddress, resumeReconnectTime and guiNetMenu get
// their first value only here, because Clear() leaves them alone.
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
	Clear();
}

// Resolves the text to candidates, connects to the first through the other overload and keeps the
// rest for SetupConnection to try in turn.
void kaAsyncClient::ConnectToServer(const char *address) {
	if (address == nullptr) {
		return;
	}
	netadr_t candidates[ASYNC_CLIENT_MAX_CONNECT_ADDRESSES] = {};
	int count = 0;
	if (AllDigits(address)) {
		// Nine digits cannot overflow; a longer index is out of range anyway.
		const int index = std::strlen(address) > 9 ? -1 : std::atoi(address);
		if (index < 0 || index >= serverList.Num()) {
			OkBox(LocalizedWith("#str_06733", address).c_str(), LocalizedText("#str_06735"));
			return;
		}
		candidates[0] = serverList[index].adr;
		count = 1;
	} else {
		count = Sys_StringToNetAdrCandidates(address, candidates, ASYNC_CLIENT_MAX_CONNECT_ADDRESSES, true);
	}
	if (count <= 0) {
		OkBox(LocalizedWith("#str_06734", address).c_str(), LocalizedText("#str_06735"));
		return;
	}
	// Port 0 means that no port was given, so the default is filled in before any address is used
	// or printed.
	for (int i = 0; i < count; i++) {
		if (candidates[i].port == 0) {
			candidates[i].port = ASYNC_CLIENT_DEFAULT_SERVER_PORT;
		}
	}
	common->Printf("\"%s\" resolved to %s\n", address, Sys_NetAdrToString(candidates[0]));
	for (int i = 1; i < count; i++) {
		common->Printf("  alternative address %d of %d: %s\n", i + 1, count, Sys_NetAdrToString(candidates[i]));
	}
	ConnectToServer(candidates[0]);
	// The overload above cuts the address list to one entry, so the candidates can be stored only
	// after it returns. connectAddressIndex stays 0, which matches the address already in use.
	if (active && clientState == CS_CHALLENGING && count > 1) {
		for (int i = 0; i < count; i++) {
			connectAddresses[i] = candidates[i];
		}
		numConnectAddresses = count;
	}
}

// Sends nothing itself: it prepares the state, and the next RunFrame sends the first requests
// through SetupConnection.
void kaAsyncClient::ConnectToServer(const netadr_t address) {
	arenaCampaign.AbortMatch();
	if (session != nullptr) {
		session->Stop();
	}
	if (!InitPort()) {
		return;
	}
	if (cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
		common->Printf("Can't connect to a server as dedicated\n");
		return;
	}

	// Packets still queued belong to whatever used the port before and must not be read as answers
	// to this attempt.
	ClearPendingPackets();
	serverAddress = address;
	// Clear() keeps serverAddress but zeroes clientTime and sets lastConnectTime to -9999, so the
	// first handshake request is due at once instead of after a second.
	Clear();
	serverProtocolKnown = false;
	modSwitchPending = false;
	connectAddresses[0] = address;
	numConnectAddresses = 1;
	connectAddressIndex = 0;
	challengesSent = 0;
	infoRequestsSent = 0;

	uint32_t random = 0;
	// There is no weaker fallback for the id. Clear() has already run, so a failure here leaves
	// the client inactive and disconnected.
	if (secureRandom == nullptr || !secureRandom(&random, sizeof(random))) {
		common->Warning("OS secure random unavailable; connection attempt cancelled");
		return;
	}
	// The mask leaves 0 to 0x7fff: a random value of 0x1234ffff gives 0x7fff, which the next test
	// turns into 0.
	clientId = static_cast<int>(random & 0x7fff);
	// The id 0x7fff is never used on the wire.
	if (clientId == 0x7fff) {
		clientId = 0;
	}

	clientDataChecksum = declManager != nullptr ? declManager->GetChecksum() : 0;
	common->DPrintf("Client decl checksum: 0x%08x\n", static_cast<unsigned int>(clientDataChecksum));

	clientState = CS_CHALLENGING;
	active = true;

	if (uiManager != nullptr) {
		guiNetMenu = UI_FindShippedGui("guis/netmenu.gui");
	}
	if (guiNetMenu != nullptr) {
		guiNetMenu->SetStateString("status", LocalizedWith("#str_06749", Sys_NetAdrToString(address)).c_str());
	}
	if (session != nullptr) {
		session->SetGUI(guiNetMenu, HandleGuiCommand);
	}
}

// Works after a disconnect too, since serverAddress outlives it. Only the address last in use is
// tried, not the other candidates of the original name.
void kaAsyncClient::Reconnect() {
	ConnectToServer(serverAddress);
}

// Says goodbye only when a channel is established; during the handshake there is only the pure
// state to clear. The messages must go out before the channel is shut down.
void kaAsyncClient::DisconnectFromServer() {
	if (clientState == CS_CHALLENGING || clientState == CS_CONNECTING) {
		if (fileSystem != nullptr) {
			fileSystem->ClearPureChecksums();
		}
	} else if (clientState >= CS_CONNECTED) {
		if (fileSystem != nullptr) {
			fileSystem->ClearPureChecksums();
		}
		uint8_t buffer[64];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteByte(CLIENT_RELIABLE_MESSAGE_DISCONNECT);
		msg.WriteString("disconnect");
		if (!channel.SendReliableMessage(msg)) {
			common->Warning("client->server reliable message queue is full, disconnecting without notifying the "
			                "server");
		}
		// Empty messages carry the reliable one; three, in case some are lost.
		SendEmptyToServer(true, false);
		SendEmptyToServer(true, false);
		SendEmptyToServer(true, false);
	}
	// A pure restart keeps its state so the next frame reconnects.
	if (clientState != CS_PURERESTART) {
		// In a pure restart the channel and state are left alone. RunFrame does not test active,
		// so its CS_PURERESTART case still runs although active is cleared below.
		channel.Shutdown();
		clientState = CS_DISCONNECTED;
	}
	active = false;
	RestoreSyncedCVars();
}

void kaAsyncClient::RememberSyncedCVars() {
	syncedCVars.Remember();
}

void kaAsyncClient::RestoreSyncedCVars() {
	syncedCVars.Restore();
}

// A clock that ran backwards counts as 0 ms. After a gap of 250 ms, clientTime gains 100 and the
// other 150 are lost, because realTime has already moved to now.
int kaAsyncClient::UpdateTime() {
	const int now = milliseconds();
	const int raw = now - realTime;
	realTime = now;
	const int msec = std::clamp(raw, 0, MAX_CLOCK_STEP);
	clientTime += msec;
	return msec;
}

// Reads packets first and acts on the state afterwards, so a reply that arrives in this frame
// already decides which case runs. With blocking set, it stays in the packet loop until the next
// user-command frame is due.
void kaAsyncClient::RunFrame(bool blocking) {
	const int now = milliseconds();
	const int raw = now - realTime;
	realTime = now;
	const int msec = std::clamp(raw, 0, MAX_CLOCK_STEP);
	clientTime += msec;

	// The margins need the unclamped step as well, which is why the clock is advanced here by hand
	// and not through UpdateTime().
	UpdatePredictionMargins(msec, raw);

	if (clientPort.GetPort() == 0) {
		return;
	}

	UpdateRemoteConsoleRequest();
	HandleDownloads();

	gameTimeResidual += msec;

	uint8_t buffer[MAX_MESSAGE_SIZE];
	int handledWhileDue = 0;
	// The port is tested on every pass, so the loop also ends if handling a message closes it.
	while (clientPort.GetPort() != 0) {
		// Computed afresh each pass because a message may change gameFrame.
		const int next = common->GetUserCmdDeltaMsec(gameFrame + 1);
		netadr_t from = {};
		int size = 0;
		bool received;
		if (blocking) {
			// The time left until the frame is due, less one millisecond: with next at 16,
			// clientPredictTime 0 and a residual of 5, the wait is 10.
			const int wait = next - clientPredictTime - gameTimeResidual - 1;
			received = clientPort.GetPacketBlocking(from, buffer, size, MAX_MESSAGE_SIZE, wait);
		} else {
			received = clientPort.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE);
		}
		if (received) {
			kaBitMsg msg;
			msg.InitWrite(buffer, MAX_MESSAGE_SIZE);
			// The received size is clamped to the buffer before any reading, so the message cannot
			// extend past it.
			msg.SetSize(std::clamp(size, 0, MAX_MESSAGE_SIZE));
			msg.BeginReading();
			ProcessMessage(from, msg);
			// Time spent on the message counts as game time, or a burst of packets would slow the
			// client's game clock.
			gameTimeResidual += UpdateTime();
			// The counter rises only while a frame is already due, because the second operand is
			// not evaluated otherwise. Packets handled before that point are not limited.
			if (gameTimeResidual + clientPredictTime >= common->GetUserCmdDeltaMsec(gameFrame + 1) &&
			    ++handledWhileDue >= MAX_PACKETS_WHEN_DUE) {
				break;
			}
			continue;
		}
		gameTimeResidual += UpdateTime();
		// A blocking read that ends early goes round again until the frame is due; a non-blocking
		// one stops at the first empty read.
		if (!blocking || gameTimeResidual + clientPredictTime >= common->GetUserCmdDeltaMsec(gameFrame + 1)) {
			break;
		}
	}

	serverList.RunFrame();

	switch (clientState) {
		case CS_DISCONNECTED:
			SampleInput();
			break;
		case CS_PURERESTART:
			// Left before the attempt, so a connect that gives up early is not repeated every
			// frame.
			clientState = CS_DISCONNECTED;
			ConnectToServer(serverAddress);
			break;
		case CS_CHALLENGING:
		case CS_CONNECTING:
			SampleInput();
			SetupConnection();
			break;
		case CS_CONNECTED:
		case CS_INGAME:
			// CheckResume goes first, so a connection lost in the background is reconnected rather
			// than ended by the time-out. Either one returning true means this frame must not
			// touch the connection any more.
			if (CheckResume() || CheckTimeout()) {
				return;
			}
			if (clientState == CS_CONNECTED) {
				SampleInput();
				SendEmptyToServer(false, false);
				// Connected but not yet in the game: time must not pile up, or the first game
				// frame would have to catch up on it.
				gameTimeResidual = 0;
				return;
			}
			RunGameFrame();
			return;
		default:
			break;
	}

	const int next = common->GetUserCmdDeltaMsec(gameFrame + 1);
	// Outside a connection the next frame is left one millisecond short of due: with next at 16
	// the residual becomes 15, so a step of 1 ms is enough and a blocking call hardly waits.
	gameTimeResidual = gameFrame + 1 <= 0 ? -1 : next - 1;
	clientPredictTime = 0;
}

// Sends at most one round of requests per second of clientTime, with no limit on the number of
// rounds.
void kaAsyncClient::SetupConnection() {
	if (clientTime - lastConnectTime < HANDSHAKE_INTERVAL_MSEC) {
		return;
	}
	if (clientState == CS_CHALLENGING) {
		// A single address is asked again for as long as the state lasts. With three addresses,
		// rounds one to three go to the first and round four moves to the second.
		if (numConnectAddresses < 2 || challengesSent < CHALLENGES_PER_ADDRESS) {
			challengesSent++;
			if (!serverProtocolKnown) {
				SendInfoRequest(serverAddress, clientId);
				infoRequestsSent++;
			}
		} else {
			const netadr_t previous = serverAddress;
			// Wraps round: from index 2 of three addresses, (2 + 1) % 3 leads back to 0.
			connectAddressIndex = (connectAddressIndex + 1) % numConnectAddresses;
			serverAddress = connectAddresses[connectAddressIndex];
			common->Printf("no answer from %s after %d challenges; trying %s (address %d of %d)\n",
			               Sys_NetAdrToString(previous), CHALLENGES_PER_ADDRESS, Sys_NetAdrToString(serverAddress),
			               connectAddressIndex + 1, numConnectAddresses);
			if (guiNetMenu != nullptr) {
				guiNetMenu->SetStateString("status",
				                           LocalizedWith("#str_06749", Sys_NetAdrToString(serverAddress)).c_str());
			}
			// Starts at 1, not 0, because the challenge sent below already goes to the new
			// address. What was learned about the previous server's protocol is dropped with it.
			challengesSent = 1;
			infoRequestsSent = 0;
			serverProtocolKnown = false;
			modSwitchPending = false;
			SendInfoRequest(serverAddress, clientId);
			infoRequestsSent++;
		}
		common->Printf("sending challenge to %s\n", Sys_NetAdrToString(serverAddress));
		SendChallengeRequest();
	} else if (clientState == CS_CONNECTING) {
		common->DPrintf("sending authenticated connect request to %s\n", Sys_NetAdrToString(serverAddress));
		SendConnectRequest();
		if (net_LANServer.GetBool()) {
			common->Printf("net_LANServer is set, connecting in LAN mode\n");
		}
	}
	lastConnectTime = clientTime;
}

// lastPacketTime is -9999 until a packet has arrived, so a connection without one does not time
// out here. With a limit of 40 seconds and the last packet at 10000, it expires once clientTime
// passes 50000.
bool kaAsyncClient::CheckTimeout() {
	if (lastPacketTime > 0 && lastPacketTime + net_clientServerTimeout.GetInteger() * 1000 < clientTime) {
		if (session != nullptr) {
			session->StopBox();
		}
		OkBox(LocalizedText("#str_04328"), LocalizedText("#str_04329"));
		// Executed at once, so the caller must leave the frame when this returns true.
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "disconnect");
		return true;
	}
	return false;
}

// Demo playback counts as active although no server is connected.
bool kaAsyncClient::IsActive() const {
	return active || kaAsyncNetwork::multiViewDemo.IsPlaying();
}

int kaAsyncClient::GetLocalClientNum() const {
	return kaAsyncNetwork::multiViewDemo.IsPlaying() ? 32 : clientNum;
}

// Below CS_CONNECTED, this and the following integer figures give -1, and the fractional ones 0.
int kaAsyncClient::GetPrediction() const {
	return clientState < CS_CONNECTED ? -1 : clientPrediction;
}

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
	return clientState >= CS_CONNECTED ? Sys_NetAdrToString(serverAddress) : "";
}

void kaAsyncClient::PacifierUpdate() {
	if (kaAsyncNetwork::multiViewDemo.IsPlaying() || !active) {
		return;
	}
	// Moves realTime without adding to clientTime, so the time spent in a long load counts neither
	// as game time nor towards the time-out.
	realTime = milliseconds();
	SendEmptyToServer(false, true);
}

// Takes the absence as an argument because clientTime cannot show it: its steps are limited to 100
// ms. An absence as long as the time-out reconnects at once; a shorter one starts the wait that
// CheckResume ends.
void kaAsyncClient::ApplicationResumed(int msAway) {
	resumeAwaitTime = -1;
	if (!active) {
		return;
	}
	if (clientState < CS_CONNECTED || !net_resumeReconnect.GetBool() || kaAsyncNetwork::server.IsActive() ||
	    kaAsyncNetwork::multiViewDemo.IsPlaying()) {
		return;
	}
	// Packets queued during the absence would otherwise look like proof that the server still
	// answers.
	ClearPendingPackets();
	// Widened before multiplying, so a large time-out in seconds cannot overflow an int.
	if (static_cast<long long>(msAway) >= static_cast<long long>(net_clientServerTimeout.GetInteger()) * 1000) {
		ResumeReconnect(va("away %d s, beyond the time-out", msAway / 1000));
		return;
	}
	resumeAwaitTime = clientTime;
	common->Printf("Network: back from %d ms in the background; awaiting the server\n", msAway);
}

bool kaAsyncClient::CheckResume() {
	if (resumeAwaitTime < 0) {
		return false;
	}
	// Strictly later: a packet with the same clientTime may have come before the return. With the
	// wait begun at 20000 and a probe of 5000, a packet at 20016 ends it, and silence until 25000
	// reconnects.
	if (resumeAwaitTime < lastPacketTime) {
		common->Printf("Network: the connection survived the background\n");
		resumeAwaitTime = -1;
		return false;
	}
	if (clientTime - resumeAwaitTime >= net_resumeProbe.GetInteger()) {
		ResumeReconnect("no packet since the return");
		return true;
	}
	return false;
}

void kaAsyncClient::ResumeReconnect(const char *reason) {
	resumeAwaitTime = -1;
	// Taken from the wall clock because the reconnect resets clientTime. Clear() leaves this field
	// alone, so StaleDisconnectAfterResume can still read it.
	resumeReconnectTime = milliseconds();
	common->Printf("Network: reconnecting after the background (%s)\n", reason);
	// Appended, not executed at once, so the connection is not rebuilt in the middle of the
	// running frame.
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "reconnect\n");
}

// True for ten seconds after a reconnect caused by a resume, as long as the new connection is not
// up; a start time of 0 means there was none.
bool kaAsyncClient::StaleDisconnectAfterResume() const {
	return resumeReconnectTime != 0 && realTime - resumeReconnectTime < RESUME_STALE_MSEC &&
	       clientState < CS_CONNECTED;
}

// Can be called repeatedly: an open port is kept, and only the menu is looked up again.
bool kaAsyncClient::InitPort() {
	if (clientPort.GetPort() == 0 && !clientPort.InitForPort(-1)) {
		common->Printf("Couldn't open client network port.\n");
		return false;
	}
	if (uiManager != nullptr) {
		guiNetMenu = UI_FindShippedGui("guis/netmenu.gui");
	}
	return true;
}

void kaAsyncClient::ClosePort() {
	ClearRemoteConsoleRequest();
	clientPort.Close();
}

void kaAsyncClient::ClearPendingPackets() {
	if (clientPort.GetPort() == 0) {
		return;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	netadr_t from;
	int size = 0;
	// Bounded: a sender that never stops must not hold the caller.
	for (int i = 0; i < MAX_PACKETS_WHEN_DUE && clientPort.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE); i++) {
	}
}

// Touches only the state: the port stays open, the channel is not shut down and synchronised cvars
// are not restored. DisconnectFromServer does the latter two.
void kaAsyncClient::Clear() {
	active = false;
	realTime = 0;
	clientTime = 0;
	clientId = 0;
	clientDataChecksum = 0;
	clientNum = 0;
	clientState = CS_DISCONNECTED;
	clientPrediction = 0;
	clientPredictTime = 0;
	std::memset(connectAddresses, 0, sizeof(connectAddresses));
	numConnectAddresses = 0;
	connectAddressIndex = 0;
	challengesSent = 0;
	infoRequestsSent = 0;
	serverProtocolKnown = false;
	modSwitchPending = false;
	serverId = 0;
	serverChallenge = 0;
	serverMessageSequence = 0;
	serverInfoDeferred = false;
	// Far enough below zero that every interval has already run out, and negative so that
	// CheckTimeout can tell that no packet has arrived.
	lastConnectTime = -9999;
	lastEmptyTime = -9999;
	lastPacketTime = -9999;
	lastSnapshotTime = -9999;
	resumeAwaitTime = -1;
	snapshotSequence = 0;
	snapshotGameFrame = 0;
	snapshotGameTime = 0;
	gameInitId = -1;
	gameFrame = 0;
	gameTime = 0;
	gameTimeResidual = 0;
	std::memset(predictionMargins, 0, sizeof(predictionMargins));
	numPredictionMargins = 0;
	predictionMarginClock = 0;
	appliedPredictionMargin = 0;
	usercmdSendsThisFrame = 0;
	std::memset(userCmds, 0, sizeof(userCmds));
	backgroundDownload.completed = true;
	predictedFrames = 0;
	downloadRequestId = -1;
	downloadRequestCount = -1;
	std::memset(downloadRequestChecksums, 0, sizeof(downloadRequestChecksums));
	currentDlSize = 0;
	totalDlSize = 0;
	ClearRemoteConsoleRequest();
	rconVerify = rconVerify_t();
}

// Neither disconnects nor closes the port; those have their own calls. The download list is
// emptied here because Clear() keeps it.
void kaAsyncClient::Shutdown() {
	guiNetMenu = nullptr;
	backgroundDownload.url = "";
	dlList.Clear();
}

// Static because the session takes it as a plain callback, so it acts through the command system.
// An empty string means the command was handled, null that it is unknown.
const char *kaAsyncClient::HandleGuiCommand(const char *command) {
	if (command != nullptr && (kaStr::Icmp(command, "abort") == 0 || kaStr::Icmp(command, "pure_abort") == 0)) {
		common->DPrintf("connection aborted\n");
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, "disconnect");
		return "";
	}
	common->DWarning("kaAsyncClient::HandleGuiCommand: unknown cmd %s", command != nullptr ? command : "");
	return nullptr;
}

void kaAsyncClient::SendVersionCheck(bool fromMenu) {
	Updater_Check(fromMenu);
}

