/*
 * Runs the server side of a network game: it owns the client slots, reads datagrams, advances the
 * game in fixed tics and sends the results out. InitPort has to open the socket before RunFrame
 * does more than advance the clocks. An active frame reads packets, does its housekeeping, runs
 * the tics that are due and then serves each remote client once. A slot is filled by InitClient,
 * turned into a zombie by DropClient and freed later by CheckClientTimeouts. Most methods share
 * the clients array, the ring of user commands indexed by frame, and two clocks: serverTime
 * follows the system clock, while realTime grows only by limited steps.
 */
#include "engine/net/server/AsyncServer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"
#include "lib/dict/LangDict.h"
#include "lib/crypto/Crypto.h"
#include "platform/Sys.h"

// A replaceable function pointer: the clock reads in AdvanceClocks and PacifierUpdate go through
// it, so whatever is installed here drives the server's time.
kaAsyncServer::milliseconds_t kaAsyncServer::milliseconds = Sys_Milliseconds;

namespace {

// The most one clock step may add, in milliseconds. A stall of five seconds therefore adds 100 ms
// of game time instead of a burst of overdue tics.
constexpr int SERVER_MAX_CLOCK_STEP = 100;
constexpr int IDLE_INPUT_MSEC = 30000;
// The window test includes both ends, so 0 to 9999 covers ten full seconds.
constexpr int MALFORMED_WINDOW_MSEC = 9999;
constexpr int MAX_MALFORMED_PACKETS = 7;
// About 21.7 days in milliseconds. That leaves some three days before a signed 32-bit realTime
// would overflow, ample time for RunFrame to notice.
constexpr int REALTIME_RESTART = 0x70000000;

const char *ServerLocalizedText(const char *text) {
	const kaLangDict *dict = common->GetLanguageDict();
	return dict != nullptr ? dict->GetString(text) : text;
}

} // namespace

// Converts the snapshot delay from milliseconds to whole game frames, rounded to nearest. At 60 Hz
// a tic is 16.67 ms, so a delay of 50 gives 3.0 + 0.5, cut to 3. The result is never below 1, and
// it is limited as a float so that the cast stays in range.
int AsyncServer_SnapshotFrameInterval() {
	const int hz = common->GetUserCmdHz();
	const float tic = hz > 0 ? 1000.0f / static_cast<float>(hz) : 0.0f;
	if (tic <= 0.0f) {
		return 1;
	}
	const float frames = static_cast<float>(net_serverSnapshotDelay.GetInteger()) / tic + 0.5f;
	return static_cast<int>(std::clamp(frames, 1.0f, 1000.0f));
}

kaAsyncServer::kaAsyncServer()
	: active(false), serverTime(0), realTime(0), serverId(0), serverDeclChecksum(0), localClientNum(-1),
	  challenges(), rcon2Challenges(), rconRateSlots(), responseLimits(), userCmds(), gameInitId(0), gameFrame(0),
	  gameTime(0), gameTimeResidual(0), nextHeartbeatTime(0), nextAsyncStatsTime(0), engineReloaded(false),
	  rconAddress(), noRconOutput(false), rconCommandExecuted(false), rcon2Salt(), rcon2Verifier(),
	  rcon2VerifierReady(false), rcon2VerifierValid(false), responseWindowStart(0), responseWindowInfo(0),
	  responseWindowOther(0), responseWindowChallenges(0), responseWindowNotices(0), stats_outrate(), stats_current(0), stats_average_sum(0), stats_max(0),
	  stats_max_index(0) {
	// ClearClient gives the slots their starting values, several of which are not zero.
	for (int i = 0; i < MAX_CLIENTS; i++) {
		ClearClient(i);
	}
}

// ---- clocks ----

int kaAsyncServer::AdvanceClocks(int maxStep) {
	// serverTime jumps to the present while realTime moves by the limited step, so time beyond
	// maxStep is dropped and not caught up later. With a limit of 100, a gap of 250 ms adds 100
	// and loses 150. A clock that runs backwards adds 0. The difference is taken in 64 bits so it
	// cannot overflow.
	const int now = milliseconds();
	const int64_t elapsed = static_cast<int64_t>(now) - serverTime;
	const int step = static_cast<int>(std::clamp<int64_t>(elapsed, 0, std::max(0, maxStep)));
	serverTime = now;
	realTime += step;
	return step;
}

int kaAsyncServer::UpdateTime(int maxStep) {
	return AdvanceClocks(maxStep);
}

// ---- port ----

bool kaAsyncServer::InitPort() {
	// The setting is checked before the port, so an invalid net_port fails even when a port is
	// already open. An open port is otherwise kept as it is, even if net_port has changed since.
	const int number = net_port.GetInteger();
	if (number < 0 || number > 65535) {
		common->Printf("Invalid net_port %d; expected 0 (automatic) or 1..65535\n", number);
		return false;
	}
	if (GetPort() != 0) {
		return true;
	}
	if (number == 0) {
		// Automatic choice takes the first port of this short range that opens, which lets several
		// servers run on one machine.
		for (int candidate = 28004; candidate <= 28007; candidate++) {
			if (port.InitForPort(candidate)) {
				return true;
			}
		}
		common->Printf("Unable to open server network port.\n");
		return false;
	}
	if (!port.InitForPort(number)) {
		common->Printf("Unable to open server on port %d (net_port)\n", number);
		return false;
	}
	return true;
}

void kaAsyncServer::ClosePort() {
	port.Close();
	ClearRconSecurityState(true);
}

// ---- slots ----

bool kaAsyncServer::IsBot(int clientNum) const {
	// The index is not checked here, so callers must pass a valid slot.
	return clients[clientNum].channel.GetRemoteAddress().type == NA_BOT;
}

bool kaAsyncServer::IsConnected(int clientNum) const {
	// States are compared by their order here and in many other methods, so the position of a
	// value in the enum matters as much as its name.
	return clientNum >= 0 && clientNum < MAX_CLIENTS && clients[clientNum].state >= SCS_CONNECTED;
}

// Resets the slot and shuts its channel without telling the game or the other clients. Leaving a
// game goes through DropClient, which does tell them.
void kaAsyncServer::ClearClient(int clientNum) {
	serverClient_s &client = clients[clientNum];
	client.voiceCount = 0;
	client.os = 0;
	client.clientId = 0;
	client.state = SCS_FREE;
	client.clientPrediction = 0;
	client.aheadTime = 0;
	client.requestedRate = 0;
	client.ping = 0;
	client.gameInitSequence = 0;
	client.newestCmdFrame = 0;
	client.newestCmdTime = 0;
	client.serverInfoDeferred = false;
	client.enteredGame = false;
	client.minAheadTime = 0x7FFF;
	client.lastGameInitTime = 0;
	client.userInfoBudget = 4096;
	client.userInfoBudgetTime = 0;
	client.gameMessageTokens = 120;
	client.gameMessageTokenTime = 0;
	client.discardedGameMessages = 0;
	client.malformedCount = 0;
	client.malformedWindowStart = 0;
	client.pendingUserInfo = 0;
	client.channel.Shutdown();
	client.connectTime = 0;
	client.lastEmptyTime = 0;
	client.lastPingTime = 0;
	client.lastSnapshotTime = 0;
	client.lastSnapshotFrame = 0;
	client.lastPacketTime = 0;
	client.lastInputTime = 0;
	client.snapshotSequence = 0;
	client.acknowledgedSnapshot = 0;
	client.duplicatedCmds = 0;
	client.statSnapshots = 0;
	client.statSnapshotBytes = 0;
	client.statRefusedByRate = 0;
	client.statLateCmds = 0;
	client.lateRunStartFrame = -1;
	memset(client.voiceLength, 0, sizeof(client.voiceLength));
	memset(client.voiceTime, 0, sizeof(client.voiceTime));
	memset(client.guid, 0, sizeof(client.guid));
}

// Prepares a slot for a new connection. The channel is only given its rates here, and guid is read
// but not filled, so the caller must have set the guid before the call.
void kaAsyncServer::InitClient(int clientNum, int clientId, int rate) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return;
	}
	serverClient_s &client = clients[clientNum];
	sessLocal.mapSpawnData.clientUserInfo[clientNum].Clear();
	client.voiceCount = 0;
	client.clientId = clientId;
	client.state = SCS_CONNECTED;
	client.gameInitSequence = -1;
	client.newestCmdFrame = 0;
	client.newestCmdTime = 0;
	client.clientPrediction = 0;
	client.aheadTime = 0;
	client.ping = 0;
	client.serverInfoDeferred = false;
	client.enteredGame = false;
	client.minAheadTime = 0x7FFF;
	client.userInfoBudget = 4096;
	client.userInfoBudgetTime = realTime;
	client.lastGameInitTime = realTime - 250;
	client.gameMessageTokens = 120;
	client.gameMessageTokenTime = realTime;
	client.discardedGameMessages = 0;
	client.malformedCount = 0;
	client.malformedWindowStart = realTime;
	client.pendingUserInfo = 0;
	client.channel.ResetRate();
	const int maxRate = net_serverMaxClientRate.GetInteger();
	// The client's own wish is stored without the server's cap, so RunFrame can apply a changed
	// cap later. A wish of 30000 under a cap of 16000 sends at 16000, and raising the cap to 25000
	// then gives 25000. A rate of zero or less means no wish and takes the cap.
	client.requestedRate = rate > 0 ? rate : maxRate;
	client.channel.SetMaxOutgoingRate(std::min(client.requestedRate, maxRate));
	client.connectTime = realTime;
	client.lastEmptyTime = realTime;
	client.lastPingTime = realTime;
	client.lastSnapshotTime = realTime;
	client.lastPacketTime = realTime;
	client.lastInputTime = realTime;
	client.lastSnapshotFrame = gameFrame;
	client.acknowledgedSnapshot = 0;
	client.duplicatedCmds = 0;
	client.statLateCmds = 0;
	client.lateRunStartFrame = -1;
	// Clears this client's column in the whole ring, so commands left by the slot's previous user
	// are never run or repeated for the new one.
	for (int frame = 0; frame < MAX_ASYNC_USERCMD_FRAMES; frame++) {
		userCmds[frame][clientNum] = usercmd_t();
	}
	// The guid goes to the game as a C string, so its terminator is forced first.
	client.guid[sizeof(client.guid) - 1] = '\0';
	if (game != nullptr) {
		game->ServerClientConnected(clientNum, client.guid);
	}
}

// Counts unreadable packets in a window that opens with the first one. Seven within the window are
// tolerated and the eighth drops the client. A packet after the window opens a new one with a
// count of 1.
void kaAsyncServer::NoteMalformedPacket(int clientNum) {
	serverClient_s &client = clients[clientNum];
	if (client.state < SCS_PUREWAIT) {
		return;
	}
	if (client.malformedCount > 0 && realTime - client.malformedWindowStart <= MALFORMED_WINDOW_MSEC) {
		client.malformedCount++;
		if (client.malformedCount > MAX_MALFORMED_PACKETS) {
			common->Printf("client %d sent %d unreadable packets in %d seconds\n", clientNum, client.malformedCount,
			               10);
			DropClient(clientNum, "#str_07138");
		}
		return;
	}
	client.malformedWindowStart = realTime;
	client.malformedCount = 1;
}

void kaAsyncServer::CheckClientTimeouts() {
	// Both limits are points in time, and a client whose last packet is older than the limit has
	// expired. They count from the last packet, not from the moment of the drop.
	const int zombieLimit = realTime - net_serverZombieTimeout.GetInteger() * 1000;
	const int clientLimit = realTime - net_serverClientTimeout.GetInteger() * 1000;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		if (i == localClientNum) {
			continue;
		}
		// A bot sends no packets, so it never times out; once dropped its slot is free at once.
		if (IsBot(i)) {
			if (client.state == SCS_ZOMBIE) {
				client.channel.Shutdown();
				client.state = SCS_FREE;
			}
			continue;
		}
		// A stamp ahead of the clock is pulled back to now, which gives the client a fresh period.
		if (client.lastPacketTime > realTime) {
			client.lastPacketTime = realTime;
			continue;
		}
		if (client.state == SCS_ZOMBIE && client.lastPacketTime < zombieLimit) {
			client.channel.Shutdown();
			client.state = SCS_FREE;
		} else if (client.state > SCS_ZOMBIE && client.lastPacketTime < clientLimit) {
			DropClient(i, "#str_07137");
		}
	}
}

// The server is idle when at least one client is connected and every one has sent no input for
// over 30 seconds. One bot is enough to make it busy, and an empty server is not idle.
void kaAsyncServer::UpdateIdleFlag() {
	int connected = 0;
	bool idle = true;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (!IsConnected(i)) {
			continue;
		}
		connected++;
		if (IsBot(i) || realTime - clients[i].lastInputTime <= IDLE_INPUT_MSEC) {
			idle = false;
		}
	}
	idle = idle && connected > 0;
	// The variable and the game's copy are touched only on a change, so this can run every frame.
	if (idle == si_idleServer.GetBool()) {
		return;
	}
	si_idleServer.SetBool(idle);
	kaDict &serverInfo = sessLocal.mapSpawnData.serverInfoDict;
	serverInfo.Set("si_idleServer", si_idleServer.GetString());
	if (game != nullptr) {
		game->ApplyServerInfo(serverInfo);
	}
}

void kaAsyncServer::DuplicateUsercmds(int frame, int time) {
	const int previous = (frame - 1) & (MAX_ASYNC_USERCMD_FRAMES - 1);
	const int current = frame & (MAX_ASYNC_USERCMD_FRAMES - 1);
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (clients[i].state == SCS_FREE) {
			continue;
		}
		if (kaAsyncNetwork::DuplicateUsercmd(userCmds[previous][i], userCmds[current][i], frame, time)) {
			clients[i].duplicatedCmds++;
		}
	}
}

// Must follow DuplicateUsercmds for the same frame, because it relies on duplicateCount. A run
// opens at the first repeated command and is reported at the first fresh one: with 16 ms tics,
// repeats in frames 100 to 102 and a fresh frame 103 print "frames 100-102 (game time 1600-1632)".
void kaAsyncServer::CountLateUsercmds(int frame) {
	const int row = frame & (MAX_ASYNC_USERCMD_FRAMES - 1);
	const int msec = common->GetUserCmdMSec();
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		if (!com_showAsyncStats.GetBool() || client.state != SCS_INGAME || i == localClientNum || IsBot(i)) {
			// Forgets an open run, so switching the statistics back on does not report frames that
			// were never watched.
			client.lateRunStartFrame = -1;
			continue;
		}
		const usercmd_t &cmd = userCmds[row][i];
		if (cmd.duplicateCount == 0) {
			if (client.lateRunStartFrame != -1) {
				common->Printf("client %d: frames %d-%d (game time %d-%d) ran on a repeated command\n", i,
				               client.lateRunStartFrame, frame - 1, client.lateRunStartFrame * msec, (frame - 1) * msec);
				client.lateRunStartFrame = -1;
			}
		} else {
			client.statLateCmds++;
			if (client.lateRunStartFrame == -1) {
				client.lateRunStartFrame = frame;
			}
		}
	}
}

// Ends a connection but keeps the slot as a zombie, so the channel can still deliver the
// disconnect message. Dropping a free or zombie slot does nothing, so callers may try every slot,
// as Kill does.
void kaAsyncServer::DropClient(int clientNum, const char *reason) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		common->DWarning("kaAsyncServer::DropClient: client %d out of range", clientNum);
		return;
	}
	serverClient_s &client = clients[clientNum];
	if (client.state <= SCS_ZOMBIE) {
		return;
	}
	if (reason == nullptr) {
		reason = "";
	}
	// The state changes before anything is sent or the game is told, so a second drop of the same
	// client during those steps returns early.
	client.state = SCS_ZOMBIE;
	client.pendingUserInfo = 0;
	// pendingUserInfo has one bit per client, and nobody is owed the user info of a client that
	// has left.
	for (serverClient_s &other : clients) {
		other.pendingUserInfo &= ~(1u << clientNum);
	}

	if (clientNum != localClientNum) {
		uint8_t buffer[MAX_MESSAGE_SIZE];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteByte(SERVER_RELIABLE_MESSAGE_DISCONNECT);
		msg.WriteLong(clientNum);
		msg.WriteString(reason);
		for (int j = 0; j < MAX_CLIENTS; j++) {
			if (j == localClientNum || IsBot(j)) {
				continue;
			}
			// The leaving client is already a zombie and would fail the state test, so it is named
			// separately in order to be told why it was dropped.
			if (j == clientNum || clients[j].state > SCS_PUREWAIT) {
				SendReliableMessage(j, msg);
			}
		}
	}

	const char *text = ServerLocalizedText(reason);
	common->Printf("client %d %s\n", clientNum, text);
	const kaKeyValue *name = sessLocal.mapSpawnData.clientUserInfo[clientNum].FindKey("ui_name");
	kaAsyncNetwork::ShowClientDisconnectMessage(name != nullptr ? name->Value().c_str() : "", text);
	if (game != nullptr) {
		game->ServerClientDropped(clientNum);
	}
}

// ---- messages to clients ----

void kaAsyncServer::SendClientFragments(int clientNum) {
	// Sends until nothing is left or the channel is not ready. What remains stays queued, and
	// RunFrame tries it again before it sends that client anything new.
	kaMsgChannel &channel = clients[clientNum].channel;
	while (channel.UnsentFragmentsLeft() && channel.ReadyToSendFragment(realTime, 50)) {
		channel.SendNextFragment(port, realTime);
	}
}

// ---- frame ----

bool kaAsyncServer::WrapPacket(kaBitMsg &msg, uint8_t *data, int size) {
	// Wraps bytes that are already in the buffer: the message is opened for writing only to attach
	// it, then given its size and rewound for reading. The buffer must hold MAX_MESSAGE_SIZE bytes
	// whatever the packet's size.
	if (size < 0 || size > MAX_MESSAGE_SIZE) {
		return false;
	}
	msg.InitWrite(data, MAX_MESSAGE_SIZE);
	msg.SetSize(size);
	msg.BeginReading();
	return true;
}

// Routes one datagram by its first 16 bits: -1 marks a connectionless message, anything else is a
// client id. A true result makes RunFrame return at once, before any tic is run.
bool kaAsyncServer::ProcessMessage(const netadr_t from, kaBitMsg &msg) {
	const int id = msg.ReadShort();
	if (id == -1) {
		return ConnectionlessMessage(from, msg);
	}
	if (msg.GetRemainingData() < 4) {
		common->DPrintf("%s: tiny packet\n", Sys_NetAdrToString(from));
		return false;
	}
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		// ReadShort gives a signed value, so an id of 40000 arrives as -25536 and the mask
		// restores it. Zombies are matched too, which keeps late packets from a dropped client
		// away from the disconnect answer below.
		if (client.state == SCS_FREE || client.clientId != (id & 0xFFFF) ||
		    !Sys_CompareNetAdrBase(from, client.channel.GetRemoteAddress())) {
			continue;
		}
		int sequence = 0;
		if (client.channel.Process(from, realTime, msg, sequence)) {
			// A zombie's packet still passes through the channel but does not refresh
			// lastPacketTime, so a client that keeps sending cannot hold its slot.
			if (client.state != SCS_ZOMBIE) {
				client.lastPacketTime = realTime;
				ProcessReliableClientMessages(i);
				ProcessUnreliableClientMessage(i, msg);
			}
		} else if (client.channel.IsMalformed()) {
			NoteMalformedPacket(i);
		}
		return false;
	}
	// The connectionless disconnect is 13 bytes: a shorter datagram from a stranger gets nothing, so
	// the server never multiplies what a spoofed sender sends.
	if (msg.GetSize() >= 13 && AllowConnectionlessAnswer(from, RESPONSE_NOTICE)) {
		SendConnectionless(from, "disconnect", nullptr);
	}
	return false;
}

// Used while no game is running and during long work. Packets that belong to a connection are read
// and discarded. The port is tested again before each read, so closing it while a message is
// handled ends the loop.
void kaAsyncServer::ProcessConnectionLessMessages() {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	netadr_t from;
	int size = 0;
	// A sender that never stops must not keep the frame, and with it the console, from returning.
	for (int handled = 0; handled < MAX_PACKETS_WHEN_DUE && GetPort() != 0 &&
	                      port.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE);
	     handled++) {
		kaBitMsg msg;
		if (!WrapPacket(msg, buffer, size)) {
			continue;
		}
		if (msg.ReadShort() == -1) {
			ConnectionlessMessage(from, msg);
		}
	}
}

// Runs one server frame. A blocking call waits on the socket until a tic is due, while a
// non-blocking one takes what has arrived and goes on, possibly without running a tic.
void kaAsyncServer::RunFrame(bool blocking) {
	const int step = AdvanceClocks(SERVER_MAX_CLOCK_STEP);
	if (GetPort() == 0) {
		return;
	}
	if (!active) {
		ProcessConnectionLessMessages();
		return;
	}
	// The residual is game time owed but not yet run. With 16 ms tics, a residual of 40 runs two
	// tics and carries 8 into the next frame.
	gameTimeResidual += step;

	uint8_t buffer[MAX_MESSAGE_SIZE];
	int handledWhileDue = 0;
	for (;;) {
		int tic = std::max(1, common->GetUserCmdDeltaMsec(gameFrame + 1));
		netadr_t from;
		int size = 0;
		bool received;
		if (blocking) {
			// The whole remainder of the tic: one millisecond short of it would make the last
			// millisecond before every tic a busy poll of the socket. A packet still ends the wait at
			// once, and the residual carries any oversleep into the next tic. A due tic only polls.
			received = port.GetPacketBlocking(from, buffer, size, MAX_MESSAGE_SIZE, tic - gameTimeResidual);
		} else {
			received = port.GetPacket(from, buffer, size, MAX_MESSAGE_SIZE);
		}
		// Time spent waiting and handling the previous packet counts towards the next tic.
		gameTimeResidual += AdvanceClocks(SERVER_MAX_CLOCK_STEP);
		if (received) {
			kaBitMsg msg;
			if (WrapPacket(msg, buffer, size) && ProcessMessage(from, msg)) {
				return;
			}
			// A steady stream of datagrams must not hold back a tic that is due.
			if (gameTimeResidual >= tic && ++handledWhileDue >= MAX_PACKETS_WHEN_DUE) {
				break;
			}
			continue;
		}
		if (!blocking) {
			break;
		}
		// The wait can end without a packet before the tic is due, in which case the loop waits
		// again for the rest.
		tic = std::max(1, common->GetUserCmdDeltaMsec(gameFrame + 1));
		if (gameTimeResidual >= tic) {
			break;
		}
	}

	if (!net_LANServer.GetBool()) {
		MasterHeartbeat(false);
	}
	CheckClientTimeouts();
	UpdateIdleFlag();

	// Changes the map well before realTime can overflow, and skips the rest of this frame.
	if (realTime > REALTIME_RESTART) {
		ExecuteMapChange();
		return;
	}

	// The flags collect every change since the last frame, so one broadcast covers them all. They
	// are cleared afterwards, or the same set would be sent each frame.
	if ((cvarSystem->GetModifiedFlags() & CVAR_NETWORKSYNC) != 0) {
		const kaDict *synced = cvarSystem->MoveCVarsToDict(CVAR_NETWORKSYNC);
		if (synced != nullptr) {
			SendSyncedCvarsBroadcast(*synced);
		}
		cvarSystem->ClearModifiedFlags(CVAR_NETWORKSYNC);
	}
	if ((cvarSystem->GetModifiedFlags() & CVAR_USERINFO) != 0) {
		if (localClientNum >= 0) {
			if (game != nullptr) {
				game->BeforeLocalUserInfo();
			}
			const kaDict *info = cvarSystem->MoveCVarsToDict(CVAR_USERINFO);
			if (info != nullptr) {
				SendUserInfoBroadcast(localClientNum, *info, false);
			}
		}
		// Cleared even without a local client, since nobody else would consume the flag.
		cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
	}

	for (;;) {
		// The lower bound of 1 is needed for the loop to end: a tic of 0 would never reduce the
		// residual.
		const int tic = std::max(1, common->GetUserCmdDeltaMsec(gameFrame + 1));
		if (gameTimeResidual < tic) {
			break;
		}
		LocalClientInput();
		// Gaps must be filled after the local input is in and before the tic, because AdvanceTic
		// is given the commands of all slots for this frame.
		DuplicateUsercmds(gameFrame, gameTime);
		CountLateUsercmds(gameFrame);
		if (game != nullptr) {
			gameTicResult_t result = game->AdvanceTic(userCmds[gameFrame & (MAX_ASYNC_USERCMD_FRAMES - 1)], 0, true,
			                                          gameFrame);
			// The command is used as a C string, so its terminator is forced first.
			result.sessionCommand[sizeof(result.sessionCommand) - 1] = '\0';
			kaAsyncNetwork::ExecuteSessionCommand(result.sessionCommand);
		}
		gameFrame++;
		// Computed from the frame number instead of being added up, so the two cannot drift apart.
		gameTime = gameFrame * common->GetUserCmdMSec();
		gameTimeResidual -= tic;
		// The tic or its session command may have stopped the server, and nothing after that may
		// touch the game or the clients.
		if (!active) {
			return;
		}
	}
	// gameFrame has already moved on, so this fills the row of the frame that runs next.
	DuplicateUsercmds(gameFrame, gameTime);

	const bool rateChanged = net_serverMaxClientRate.IsModified();
	const int interval = AsyncServer_SnapshotFrameInterval();
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		if (client.state == SCS_FREE || i == localClientNum || IsBot(i)) {
			continue;
		}
		if (rateChanged) {
			client.channel.SetMaxOutgoingRate(std::min(client.requestedRate, net_serverMaxClientRate.GetInteger()));
		}
		// An unfinished message goes first, and nothing new is started for this client until all
		// its fragments have left.
		if (client.channel.UnsentFragmentsLeft()) {
			SendClientFragments(i);
			continue;
		}
		if (client.pendingUserInfo != 0) {
			if (client.state < SCS_CONNECTED) {
				client.pendingUserInfo = 0;
			} else {
				SendPendingUserInfo(i, 2048);
			}
			// The state is read again because sending may have ended the connection.
			if (client.state <= SCS_ZOMBIE) {
				continue;
			}
		}
		if (client.channel.ReadyToSend(realTime)) {
			if (client.state == SCS_INGAME) {
				// A ping takes the place of a snapshot once a second, and also whenever no
				// snapshot was sent. The first test skips the timed ping while the clock reads
				// earlier than the last one.
				if (serverTime >= client.lastPingTime && serverTime - client.lastPingTime >= 1000) {
					SendPingToClient(i);
				} else if (!SendSnapshotToClient(i)) {
					SendPingToClient(i);
				}
			} else {
				SendEmptyToClient(i, false);
			}
			if (client.channel.UnsentFragmentsLeft()) {
				SendClientFragments(i);
			}
		} else if (client.state == SCS_INGAME) {
			// A refusal counts only when a snapshot was due: with an interval of 3 and the last
			// snapshot at frame 100, frame 102 is not counted and 103 is. A negative difference
			// means the frame counter has restarted, and counts as due.
			const int since = gameFrame - client.lastSnapshotFrame;
			if (since < 0 || since >= interval) {
				client.statRefusedByRate++;
			}
		}
	}

	FlushVoiceMessages();
	if (com_showAsyncStats.GetBool()) {
		PrintAsyncStats();
	}
	// Cleared only after the loop, so that every remote client has received the changed cap.
	net_serverMaxClientRate.ClearModified();
}

// Keeps connections alive while no frames run, without advancing the game. serverTime is moved to
// now but realTime is not, so the next AdvanceClocks does not count this period as game time. Each
// client gets one fragment or one empty message per call.
void kaAsyncServer::PacifierUpdate() {
	if (!active) {
		return;
	}
	serverTime = milliseconds();
	ProcessConnectionLessMessages();
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (clients[i].state <= SCS_ZOMBIE || i == localClientNum || IsBot(i)) {
			continue;
		}
		if (clients[i].channel.UnsentFragmentsLeft()) {
			clients[i].channel.SendNextFragment(port, realTime);
		} else {
			SendEmptyToClient(i, false);
		}
	}
}

// ---- life cycle ----

void kaAsyncServer::Kill() {
	// The order matters: clients are dropped first, their messages are flushed while the channels
	// still exist, and only then is the server marked inactive.
	if (!active) {
		return;
	}
	for (int i = 0; i < MAX_CLIENTS; i++) {
		DropClient(i, "#str_07135");
	}
	// Give the disconnect messages a few chances to leave before the channels go.
	for (int pass = 0; pass < 4; pass++) {
		bool sent = false;
		for (int i = 0; i < MAX_CLIENTS; i++) {
			if (clients[i].state != SCS_ZOMBIE || i == localClientNum || IsBot(i)) {
				continue;
			}
			if (clients[i].channel.UnsentFragmentsLeft()) {
				clients[i].channel.SendNextFragment(port, realTime);
			} else {
				SendEmptyToClient(i, true);
			}
			sent = true;
		}
		// With no remote zombie to serve the loop ends without sleeping. Otherwise the passes take
		// about 40 ms in all.
		if (!sent) {
			break;
		}
		Sys_Sleep(10);
	}
	if (fileSystem != nullptr) {
		fileSystem->ClearPureChecksums();
	}
	active = false;
	ClearRconSecurityState(true);
	// Runs after active is cleared, so a call back into Kill from here would return at once.
	sessLocal.Stop();
}

// ---- accessors ----

bool kaAsyncServer::IsClientInGame(int clientNum) const {
	return clientNum >= 0 && clientNum < MAX_CLIENTS && clients[clientNum].state == SCS_INGAME;
}

int kaAsyncServer::GetNumClients() const {
	int count = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		count += IsConnected(i) ? 1 : 0;
	}
	return count;
}

int kaAsyncServer::GetNumIdleClients() const {
	int count = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		// Bots are left out here although GetNumClients counts them, so the two numbers differ on
		// a server with bots.
		if (IsConnected(i) && !IsBot(i) && realTime - clients[i].lastInputTime > IDLE_INPUT_MSEC) {
			count++;
		}
	}
	return count;
}

int kaAsyncServer::GetClientPing(int clientNum) const {
	// An unconnected or invalid slot reports a very large value, so it never looks like a fast
	// client. The prediction and time accessors below do the same.
	return IsConnected(clientNum) ? clients[clientNum].ping : 99999;
}

int kaAsyncServer::GetClientPrediction(int clientNum) const {
	return IsConnected(clientNum) ? clients[clientNum].clientPrediction : 99999;
}

int kaAsyncServer::GetClientTimeSinceLastPacket(int clientNum) const {
	return IsConnected(clientNum) ? realTime - clients[clientNum].lastPacketTime : 99999;
}

int kaAsyncServer::GetClientTimeSinceLastInput(int clientNum) const {
	return IsConnected(clientNum) ? realTime - clients[clientNum].lastInputTime : 99999;
}

int kaAsyncServer::GetClientOutgoingRate(int clientNum) const {
	// -1 sets an unconnected slot apart from a connected one that is sending nothing, and
	// PrintAsyncStats uses it to skip slots.
	return IsConnected(clientNum) ? clients[clientNum].channel.GetOutgoingRate() : -1;
}

int kaAsyncServer::GetClientIncomingRate(int clientNum) const {
	return IsConnected(clientNum) ? clients[clientNum].channel.GetIncomingRate() : -1;
}

float kaAsyncServer::GetClientOutgoingCompression(int clientNum) const {
	return IsConnected(clientNum) ? clients[clientNum].channel.GetOutgoingCompression() : 0.0f;
}

float kaAsyncServer::GetClientIncomingCompression(int clientNum) const {
	return IsConnected(clientNum) ? clients[clientNum].channel.GetIncomingCompression() : 0.0f;
}

float kaAsyncServer::GetClientIncomingPacketLoss(int clientNum) const {
	return IsConnected(clientNum) ? clients[clientNum].channel.GetIncomingPacketLoss() : 0.0f;
}

int kaAsyncServer::GetOutgoingRate() const {
	int sum = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		sum += IsConnected(i) ? clients[i].channel.GetOutgoingRate() : 0;
	}
	return sum;
}

int kaAsyncServer::GetIncomingRate() const {
	int sum = 0;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		sum += IsConnected(i) ? clients[i].channel.GetIncomingRate() : 0;
	}
	return sum;
}

// ---- statistics ----

void kaAsyncServer::PrintAsyncStats() {
	// The averages are updated on every call, while the printing below is held to once a second.
	UpdateAsyncStatsAvg();
	if (realTime < nextAsyncStatsTime) {
		return;
	}
	// Snapshots per second from the delay between them: 50 ms gives 20. The lower bound avoids a
	// division by zero.
	const int asked = 1000 / std::max(1, net_serverSnapshotDelay.GetInteger());
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		if (client.state != SCS_INGAME || i == localClientNum) {
			continue;
		}
		if (client.statSnapshots > 0 || client.statRefusedByRate > 0) {
			common->Printf("client %d: %d snapshots/s (asked %d), avg %d bytes, %d refused by rate, cap %d B/s, %d late "
			               "commands\n",
			               i, client.statSnapshots, asked,
			               client.statSnapshots > 0 ? client.statSnapshotBytes / client.statSnapshots : 0,
			               client.statRefusedByRate, client.channel.GetMaxOutgoingRate(), client.statLateCmds);
		}
		// Starting from zero after each report makes the printed counts cover about one second,
		// which is why they can be labelled per second.
		client.statSnapshots = 0;
		client.statSnapshotBytes = 0;
		client.statRefusedByRate = 0;
		client.statLateCmds = 0;
	}
	if (net_serverDedicated.GetInteger() != 0) {
		// Shifting by 10 turns bytes per second into KB, rounded down, so a total below 1024 shows
		// as 0.
		common->Printf("delay = %d msec, total outgoing rate = %d KB/s, total incoming rate = %d KB/s\n",
		               gameTimeResidual, GetOutgoingRate() >> 10, GetIncomingRate() >> 10);
		for (int i = 0; i < MAX_CLIENTS; i++) {
			const int outRate = GetClientOutgoingRate(i);
			const int inRate = GetClientIncomingRate(i);
			if (outRate != -1 && inRate != -1) {
				common->Printf("client %d: out rate = %d B/s (% -2.1f%%), in rate = %d B/s (% -2.1f%%)\n", i, outRate,
				               GetClientOutgoingCompression(i), inRate, GetClientIncomingCompression(i));
			}
		}
		common->Printf("%s\n", statsAvgMsg.c_str());
	}
	nextAsyncStatsTime = realTime + 1000;
}
