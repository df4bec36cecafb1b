// What the server tells its clients: the unreliable empty, ping, game-init and snapshot messages,
// and the reliable messages with the rules for who receives each one.

#include <algorithm>
#include <climits>
#include <cstdint>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/bitmsg/MsgQueue.h"
#include "lib/dict/Dict.h"

namespace {

// Builds the messages for connected clients and hands them to each client's channel. Unreliable
// ones are paced by stamps kept per client and start with gameInitId; reliable ones start with a
// type byte and pass through SendReliableMessage, which skips the local client and bots and drops
// a client whose queue is full. A send can therefore end a client's connection, and code that goes
// on using the slot must look at its state again. User info and synced cvars are sent as deltas
// against the copies in sessLocal.mapSpawnData, which are replaced only after the delta has been
// written.
constexpr int EMPTY_INTERVAL_MSEC = 500;
constexpr int PING_INTERVAL_MSEC = 500;
// Below this a snapshot would only push the reliable backlog into fragments.
constexpr int MIN_SNAPSHOT_ROOM = 1023;
// Upper bound on the commands relayed per player in one snapshot, whatever
// net_serverMaxUsercmdRelay says.
constexpr int MAX_RELAYED_CMDS = 10;
// Written where the next relayed player's slot would be, so it must differ from every slot number.
constexpr int SNAPSHOT_END = 32;
constexpr int MAX_DUPLICATED_CMDS = 127;
// A queued record costs its header on top of the message; the queue keeps a little more free.
constexpr int RELIABLE_RECORD_OVERHEAD = 8;

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cut to 16 bits would read as
// -25536.
int ClampToShort(int value) {
	return std::clamp(value, -32768, 32767);
}

bool ValidSlot(int clientNum) {
	return clientNum >= 0 && clientNum < kaAsyncServer::MAX_CLIENTS;
}

// Bytes the slot's reliable queue can still take: the queue's ring keeps one byte free.
int ReliableSpaceLeft(const kaMsgChannel &channel) {
	return kaMsgQueue::MAX_MSG_QUEUE_SIZE - 1 - channel.ReliablePrefixSize(kaMsgQueue::MAX_MSG_QUEUE_SIZE);
}

// A dictionary message that cannot be built whole is not sent at all: half a dictionary would
// leave the receiver's copy wrong.
bool BuiltWhole(const kaBitMsg &msg, const char *what) {
	if (msg.IsOverflowed()) {
		common->Warning("kaAsyncServer: %s does not fit a message; not sent", what);
		return false;
	}
	return true;
}

// Shared by the complete and the delta form. The single bit tells the receiver whether the
// dictionary builds on the copy it already holds; base must then be that same copy.
void WriteClientInfo(kaBitMsg &msg, int about, const kaDict &info, const kaDict *base) {
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_CLIENTINFO);
	msg.WriteByte(about);
	// The receiver reads this one bit and the dictionary right after it, without realigning.
	msg.WriteBits(base != nullptr ? 1 : 0, 1);
	msg.WriteDeltaDict(info, base);
}

// The game's message behind the GAME type byte, in buffer. One that the channel could never queue
// would drop every receiver as if its queue were full, so it is refused.
bool WrapGameMessage(const char *caller, const kaBitMsg &msg, kaBitMsg &out, uint8_t (&buffer)[MAX_MESSAGE_SIZE]) {
	// The type byte takes one byte of the limit, so the game's own message may be at most
	// MAX_RELIABLE_MESSAGE - 1 bytes long.
	if (msg.GetSize() + 1 > kaMsgChannel::MAX_RELIABLE_MESSAGE) {
		common->Warning("%s: %d bytes do not fit a reliable message", caller, msg.GetSize());
		return false;
	}
	// out writes into the caller's buffer, which must live as long as out is used.
	out.InitWrite(buffer, sizeof(buffer));
	out.WriteByte(SERVER_RELIABLE_MESSAGE_GAME);
	out.WriteData(msg.GetReadData(), msg.GetSize());
	return true;
}

} // namespace

// ---- unreliable ----

bool kaAsyncServer::SendEmptyToClient(int clientNum, bool force) {
	serverClient_s &client = clients[clientNum];
	// When the server time has fallen behind the stamp, the difference would stay negative and
	// hold back unforced messages until the clock caught up, so the stamp is pulled back to the
	// present instead.
	if (serverTime >= client.lastEmptyTime) {
		if (!force && serverTime - client.lastEmptyTime < EMPTY_INTERVAL_MSEC) {
			return false;
		}
	} else {
		client.lastEmptyTime = serverTime;
		if (!force) {
			return false;
		}
	}
	if (net_verbose.GetBool()) {
		common->Printf("sending empty to client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n", clientNum,
		               gameInitId, gameFrame, gameTime);
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteLong(gameInitId);
	msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
	client.channel.SendMessage(port, realTime, msg);
	client.lastEmptyTime = serverTime;
	return true;
}

bool kaAsyncServer::SendPingToClient(int clientNum) {
	serverClient_s &client = clients[clientNum];
	// Same handling of a clock that went back as in SendEmptyToClient, but without a forced send:
	// the next ping is due 500 ms from here.
	if (serverTime < client.lastPingTime) {
		client.lastPingTime = serverTime;
		return false;
	}
	if (serverTime - client.lastPingTime < PING_INTERVAL_MSEC) {
		return false;
	}
	if (net_verbose.GetInteger() == 2) {
		common->Printf("pinging client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n", clientNum, gameInitId,
		               gameFrame, gameTime);
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteLong(gameInitId);
	msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_PING);
	// Carries the time of sending.
	msg.WriteLong(serverTime);
	client.channel.SendMessage(port, realTime, msg);
	client.lastPingTime = serverTime;
	return true;
}

void kaAsyncServer::SendGameInitToClient(int clientNum) {
	serverClient_s &client = clients[clientNum];
	if (net_verbose.GetBool()) {
		common->Printf("sending gameinit to client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n", clientNum,
		               gameInitId, gameFrame, gameTime);
	}
	// Pushes out what remains of an earlier fragmented message before the game init is handed to
	// the channel.
	while (client.channel.UnsentFragmentsLeft()) {
		client.channel.SendNextFragment(port, realTime);
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteLong(gameInitId);
	msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_GAMEINIT);
	msg.WriteLong(gameFrame);
	msg.WriteLong(gameTime);
	// A null base writes the complete server info, so the receiver needs no earlier copy.
	msg.WriteDeltaDict(sessLocal.mapSpawnData.serverInfoDict, nullptr);
	// Keeps the channel's sequence number for this message, which identifies the game init later
	// on.
	client.gameInitSequence = client.channel.SendMessage(port, realTime, msg);
	client.lastGameInitTime = realTime;
}

// Returns false when no snapshot is due or the channel has too little room; the stamps then stay
// as they are, so the next call tries again. True means this frame is dealt with, even if the
// snapshot was dropped.
bool kaAsyncServer::SendSnapshotToClient(int clientNum) {
	serverClient_s &client = clients[clientNum];
	const int since = gameFrame - client.lastSnapshotFrame;
	// A negative difference means gameFrame has gone back below the last snapshot's frame; a
	// snapshot is then due at once.
	if (since >= 0 && since < AsyncServer_SnapshotFrameInterval()) {
		return false;
	}
	if (client.channel.GetMaxSendMessageSize() <= MIN_SNAPSHOT_ROOM) {
		if (net_verbose.GetBool()) {
			common->Printf("client %d: reliable backlog leaves no room for a snapshot, deferring\n", clientNum);
		}
		return false;
	}
	if (net_verbose.GetInteger() == 2) {
		common->Printf("sending snapshot to client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n", clientNum,
		               gameInitId, gameFrame, gameTime);
	}

	// How far the client's newest command lies ahead of the game clock: 10050 - 10000 - 6 gives 44
	// ms. The 64-bit arithmetic keeps extreme times from overflowing before the clamp.
	const int64_t ahead = static_cast<int64_t>(client.newestCmdTime) - gameTime - gameTimeResidual;
	client.aheadTime = static_cast<int>(std::clamp<int64_t>(ahead, INT_MIN, INT_MAX));

	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// A snapshot that does not fit is dropped below, never a fatal error.
	msg.SetAllowOverflow(true);
	msg.WriteLong(gameInitId);
	msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
	msg.WriteLong(client.snapshotSequence);
	msg.WriteLong(gameFrame);
	msg.WriteLong(gameTime);
	msg.WriteByte(std::clamp(client.duplicatedCmds, 0, MAX_DUPLICATED_CMDS));
	msg.WriteShort(ClampToShort(client.aheadTime));
	msg.WriteShort(ClampToShort(client.minAheadTime));
	// The largest short, so any lower value recorded afterwards becomes the new minimum.
	client.minAheadTime = 0x7FFF;

	// Stays 0 without a game module, so no commands are relayed. Otherwise the game sets a bit for
	// each slot whose commands this client should get.
	uint32_t relayMask = 0;
	if (game != nullptr) {
		game->ServerBuildSnapshot(clientNum, client.snapshotSequence, msg, relayMask, MAX_CLIENTS,
		                          client.lastSnapshotFrame);
	}

	const int relayLimit = std::max(1, std::min(MAX_RELAYED_CMDS, net_serverMaxUsercmdRelay.GetInteger()));
	// One chain of bases across every record: each command against the one written before it.
	const usercmd_t *base = nullptr;
	for (int j = 0; j < MAX_CLIENTS; j++) {
		if ((relayMask & (1u << j)) == 0 || j == clientNum || clients[j].state == SCS_FREE) {
			continue;
		}
		// With gameFrame 200 and a limit of 5, a newest command at 203 gives 3 (frames 200 to 202)
		// and one at 300 gives 5. One at 190 would give -10 and is raised to 1, so a player in the
		// mask contributes at least one command.
		const int count = std::max(1, std::min(clients[j].newestCmdFrame, gameFrame + relayLimit) - gameFrame);
		msg.WriteByte(j);
		msg.WriteByte(count);
		for (int c = 0; c < count; c++) {
			// The mask wraps the frame into the ring, which works only while
			// MAX_ASYNC_USERCMD_FRAMES is a power of two.
			const usercmd_t &cmd = userCmds[(gameFrame + c) & (MAX_ASYNC_USERCMD_FRAMES - 1)][j];
			kaAsyncNetwork::WriteUserCmdDelta(msg, cmd, base);
			// cmd refers to an element of userCmds, not to a copy, so the pointer stays good in
			// the next round and for the next player.
			base = &cmd;
		}
	}
	msg.WriteByte(SNAPSHOT_END);

	// Overflow is tested first, so a message cut off in the middle never reaches the channel.
	if (msg.IsOverflowed()) {
		common->DWarning("client %d: snapshot %d overflowed the message buffer and was dropped", clientNum,
		                 client.snapshotSequence);
	} else if (client.channel.SendMessage(port, realTime, msg) == -1) {
		common->DWarning("client %d: snapshot %d dropped, %d bytes did not fit the channel", clientNum,
		                 client.snapshotSequence, msg.GetSize());
	} else {
		client.statSnapshots++;
		client.statSnapshotBytes += msg.GetSize();
	}
	// Sent or not, this frame's snapshot is done: the client sees the gap and nothing is retried.
	client.lastSnapshotTime = realTime;
	client.lastSnapshotFrame = gameFrame;
	client.snapshotSequence++;
	client.duplicatedCmds = 0;
	return true;
}

// ---- reliable ----

void kaAsyncServer::SendReliableMessage(int clientNum, const kaBitMsg &msg) {
	if (!ValidSlot(clientNum) || clientNum == localClientNum || IsBot(clientNum)) {
		return;
	}
	serverClient_s &client = clients[clientNum];
	if (client.channel.SendReliableMessage(msg)) {
		return;
	}
	// A zombie or free slot is already on its way out; losing the message there is no reason to
	// drop it a second time.
	if (client.state <= SCS_ZOMBIE) {
		return;
	}
	// The queue is full: tell the client out of band, since its channel can take nothing more.
	const netadr_t to = client.channel.GetRemoteAddress();
	PrintOOB(to, PRINT_CODE_STATUS, "#str_07136");
	uint8_t buffer[64];
	kaBitMsg body;
	body.InitWrite(buffer, sizeof(buffer));
	body.WriteLong(static_cast<int>(client.channel.GetTagSeed()));
	SendConnectionless(to, "disconnect", &body);
	// Discards the backlog before DropClient runs, so the drop does not start with a queue that is
	// still full.
	client.channel.ClearReliableMessages();
	DropClient(clientNum, "#str_07136");
}

void kaAsyncServer::SendPrintToClient(int clientNum, const char *text) {
	if (!IsConnected(clientNum)) {
		return;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_PRINT);
	// Cut to what the channel can queue, so a long text costs its tail, not the client.
	msg.WriteString(text != nullptr ? text : "", kaMsgChannel::MAX_RELIABLE_MESSAGE - 1);
	SendReliableMessage(clientNum, msg);
}

void kaAsyncServer::SendPrintBroadcast(const char *text) {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_PRINT);
	// Same cut as in SendPrintToClient: the type byte takes one byte of the limit and the text
	// gets the rest. The message is built once and queued for each receiver.
	msg.WriteString(text != nullptr ? text : "", kaMsgChannel::MAX_RELIABLE_MESSAGE - 1);
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (IsConnected(i)) {
			SendReliableMessage(i, msg);
		}
	}
}

// Sends the complete set, for a client that cannot be assumed to hold the last broadcast one.
void kaAsyncServer::SendSyncedCvarsToClient(int clientNum, const kaDict &cvars) {
	if (!IsConnected(clientNum)) {
		return;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// Must be set before the writes: BuiltWhole can judge only a message that was allowed to
	// overflow and kept the mark.
	msg.SetAllowOverflow(true);
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
	msg.WriteDeltaDict(cvars, nullptr);
	if (BuiltWhole(msg, "the synced cvars")) {
		SendReliableMessage(clientNum, msg);
	}
}

// Sends the changes since the last broadcast, whose values are kept in syncedCVarDict.
void kaAsyncServer::SendSyncedCvarsBroadcast(const kaDict &cvars) {
	kaDict &last = sessLocal.mapSpawnData.syncedCVarDict;
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.SetAllowOverflow(true);
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
	msg.WriteDeltaDict(cvars, &last);
	if (BuiltWhole(msg, "the synced cvars")) {
		for (int i = 0; i < MAX_CLIENTS; i++) {
			if (IsConnected(i)) {
				SendReliableMessage(i, msg);
			}
		}
	}
	// Replaced only now, because the delta above was written against the old values; the next
	// broadcast builds on these.
	last = cvars;
}

void kaAsyncServer::SendUserInfoToClient(int clientNum, int about, const kaDict &info) {
	if (!IsConnected(clientNum) || !ValidSlot(about)) {
		return;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.SetAllowOverflow(true);
	WriteClientInfo(msg, about, info, nullptr);
	if (BuiltWhole(msg, "the user info")) {
		SendReliableMessage(clientNum, msg);
	}
}

// Lets the game check the user info of slot about, tells the other clients and stores the result.
// With forceComplete the message holds the whole dictionary and also goes to the client it
// describes.
void kaAsyncServer::SendUserInfoBroadcast(int about, const kaDict &info, bool forceComplete) {
	if (!ValidSlot(about)) {
		common->Warning("kaAsyncServer::SendUserInfoBroadcast: client %d out of range", about);
		return;
	}
	// A copy: the caller's dictionary may be the stored one that is replaced below.
	kaDict dict = info;
	if (game != nullptr) {
		const kaDict *corrected = game->ApplyUserInfo(about, dict, false);
		if (corrected != nullptr) {
			dict = *corrected;
			// The client's own copy now differs from the corrected one, so it must be told as
			// well, and a delta against the stored copy would not match what it holds.
			forceComplete = true;
			if (about == localClientNum) {
				common->DPrintf("local user info modified by server\n");
				cvarSystem->SetCVarsFromDict(dict);
				// Setting the cvars marks them as modified; without this, the server's own
				// correction would look like a new change by the user.
				cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
			}
		}
	}

	kaDict &stored = sessLocal.mapSpawnData.clientUserInfo[about];
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.SetAllowOverflow(true);
	WriteClientInfo(msg, about, dict, forceComplete ? nullptr : &stored);
	if (BuiltWhole(msg, "the user info")) {
		for (int j = 0; j < MAX_CLIENTS; j++) {
			// The client described supplied these values itself and needs them back only when the
			// complete form is forced.
			if (!IsConnected(j) || (j == about && !forceComplete)) {
				continue;
			}
			// It gets the complete dictionary with its pending ones.
			if ((clients[j].pendingUserInfo & (1u << about)) != 0) {
				continue;
			}
			SendReliableMessage(j, msg);
		}
	}
	// Must follow WriteClientInfo, which used the old dictionary as the base of the delta.
	// SendPendingUserInfo later reads the new one from here.
	stored = dict;
	kaAsyncNetwork::multiViewDemo.CaptureUserInfo(about, stored);
}

// Works through the client's pendingUserInfo bits in slot order and sends the complete dictionary
// for each, as far as the queue has room beyond reserve. Bits that remain are taken up by a later
// call.
void kaAsyncServer::SendPendingUserInfo(int clientNum, int reserve) {
	if (!ValidSlot(clientNum)) {
		return;
	}
	serverClient_s &client = clients[clientNum];
	if (client.state < SCS_CONNECTED || clientNum == localClientNum || IsBot(clientNum)) {
		// SendReliableMessage would send these slots nothing, and a bit left set would keep
		// SendUserInfoBroadcast skipping them.
		client.pendingUserInfo = 0;
		return;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	for (int j = 0; j < MAX_CLIENTS && client.pendingUserInfo != 0; j++) {
		const uint32_t bit = 1u << j;
		if ((client.pendingUserInfo & bit) == 0) {
			continue;
		}
		if (clients[j].state < SCS_CONNECTED) {
			// The slot emptied while it was waiting, so there is nobody left to describe.
			client.pendingUserInfo &= ~bit;
			continue;
		}
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.SetAllowOverflow(true);
		WriteClientInfo(msg, j, sessLocal.mapSpawnData.clientUserInfo[j], nullptr);
		if (!BuiltWhole(msg, "the user info")) {
			// A dictionary too big for a message would fail again on each call, so its bit is
			// given up and the rest continue.
			client.pendingUserInfo &= ~bit;
			continue;
		}
		// The rest waits for a later frame rather than crowd out what the reserve is kept for.
		if (ReliableSpaceLeft(client.channel) < reserve + msg.GetSize() + RELIABLE_RECORD_OVERHEAD) {
			return;
		}
		client.pendingUserInfo &= ~bit;
		SendReliableMessage(clientNum, msg);
		// The send may have dropped this client through a full queue; nothing more may then be
		// queued for the slot.
		if (client.state <= SCS_PUREWAIT) {
			return;
		}
	}
}

void kaAsyncServer::UpdateUI(int clientNum) {
	if (!ValidSlot(clientNum)) {
		common->Warning("kaAsyncServer::UpdateUI: client %d out of range", clientNum);
		return;
	}
	const kaDict *info = game != nullptr ? game->ReadUserInfo(clientNum) : nullptr;
	if (info == nullptr) {
		common->Warning("kaAsyncServer::UpdateUI: no info from game");
		return;
	}
	// The game is the source here, so the client itself needs the result too: the complete form
	// reaches it, where a delta would leave it out.
	SendUserInfoBroadcast(clientNum, *info, true);
}

// A negative clientNum means every client in the game, a slot number only that one, and only if it
// is in the game. Values from MAX_CLIENTS up reach no client but can still be recorded.
void kaAsyncServer::SendReliableGameMessage(int clientNum, const kaBitMsg &msg, bool record) {
	if (record && kaAsyncNetwork::multiViewDemo.IsRecording()) {
		// Recorded without the GAME type byte and before the size check. A clientNum beyond the
		// slots is stored as -1.
		kaAsyncNetwork::multiViewDemo.CaptureReliableMessage(msg, 0, clientNum < MAX_CLIENTS ? clientNum : -1, -1);
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg out;
	if (!WrapGameMessage("kaAsyncServer::SendReliableGameMessage", msg, out, buffer)) {
		return;
	}
	if (clientNum >= MAX_CLIENTS) {
		return;
	}
	if (clientNum >= 0) {
		if (clients[clientNum].state == SCS_INGAME) {
			SendReliableMessage(clientNum, out);
		}
		return;
	}
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (clients[i].state == SCS_INGAME) {
			SendReliableMessage(i, out);
		}
	}
}

// Sends to every client in the game but one. A clientNum that matches no slot, such as -1,
// excludes nobody.
void kaAsyncServer::SendReliableGameMessageExcluding(int clientNum, const kaBitMsg &msg, bool record) {
	if (record && kaAsyncNetwork::multiViewDemo.IsRecording()) {
		kaAsyncNetwork::multiViewDemo.CaptureReliableMessage(msg, 1, clientNum, -1);
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg out;
	if (!WrapGameMessage("kaAsyncServer::SendReliableGameMessageExcluding", msg, out, buffer)) {
		return;
	}
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (i != clientNum && clients[i].state == SCS_INGAME) {
			SendReliableMessage(i, out);
		}
	}
}

// Five bytes in all, a type byte and the sequence, so the small buffer is enough.
void kaAsyncServer::SendApplySnapshotToClient(int clientNum, int sequence) {
	uint8_t buffer[16];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT);
	msg.WriteLong(sequence);
	SendReliableMessage(clientNum, msg);
}

// The type byte is the whole message. The slot's state is not checked here, so the caller decides
// when it is due.
void kaAsyncServer::SendEnterGameToClient(int clientNum) {
	uint8_t buffer[16];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(SERVER_RELIABLE_MESSAGE_ENTERGAME);
	SendReliableMessage(clientNum, msg);
}
