// What the server does with each message a client sends through its channel, and the slots that
// have no remote end: the listen server's own player and bots. Every limit here protects the
// server from a client that is broken or hostile.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/Dict.h"

namespace {

// Routes client traffic into two shared stores: the clients array and the userCmds ring, which
// remote packets, the listen player and bots all write. An unreliable message passes checks on
// slot state and game id before it may bring the client into the game and have its payload
// dispatched by type; reliable messages are drained from the channel in a loop. Handlers can drop
// the client midway, so client.state is read again after calls that may do so. Voice is queued per
// listener by SendVoiceMessage and leaves when FlushVoiceMessages runs.
constexpr int GAMEINIT_RESEND_MSEC = 250;
constexpr int CLIENT_MESSAGE_MAX_USERCMDS = 11;
constexpr int MAX_USERCMD_LOOKAHEAD = 256;
// Has to stay below 0x7FFF, the value that marks minAheadTime as having no sample yet, so that a
// clamped sample can't be mistaken for it.
constexpr int MAX_AHEAD_MSEC = 30000;
constexpr int MAX_PING = 32767;
// User info is paid for in bytes from a bucket: a full one allows a burst of 4096, and an empty
// one needs four seconds at 1024 per second to fill again.
constexpr int USERINFO_BUDGET = 4096;
constexpr int USERINFO_REFILL_PER_SEC = 1024;
constexpr int MAX_USERINFO_KEYS = 128;
constexpr int MAX_USERINFO_BYTES = 2048;
// Counted in messages, not bytes: 120 at once, then 60 per second, so an empty bucket is full
// again after two seconds.
constexpr int GAME_MESSAGE_TOKENS = 120;
constexpr int GAME_MESSAGE_REFILL_PER_SEC = 60;
constexpr int GAME_MESSAGE_REPORT_EVERY = 1024;
constexpr int MAX_REFILL_ELAPSED = 60000;
constexpr int MAX_VOICE_AGE_MSEC = 100;
constexpr int CLIENT_MESSAGE_VOICE_BURST_MSEC = 20;
// gameInitId and the type byte.
constexpr int CLIENT_MESSAGE_UNRELIABLE_HEADER_BYTES = 5;
constexpr int VOICE_MESSAGE_SIZE = 1164;
// Masking a frame number gives its ring row only while MAX_ASYNC_USERCMD_FRAMES is a power of two.
// It also maps frame -1 to the last row, which lets frame 0 look up a predecessor without a
// special case.
constexpr int CMD_ROW_MASK = MAX_ASYNC_USERCMD_FRAMES - 1;

// The subtraction is done in 64 bits and a clock that ran backwards counts as zero. The upper cap
// keeps the callers' products inside an int: at most 60000 * 1024 = 61,440,000.
int ElapsedForRefill(int now, int since) {
	const int64_t elapsed = static_cast<int64_t>(now) - since;
	return static_cast<int>(std::clamp<int64_t>(elapsed, 0, MAX_REFILL_ELAPSED));
}

void ProcessUsercmdMessage(kaAsyncServer &server, int clientNum, const kaBitMsg &msg);
void ProcessReliableUserInfo(kaAsyncServer &server, int clientNum, const kaBitMsg &msg);
void ProcessReliableGameMessage(kaAsyncServer &server, int clientNum, const kaBitMsg &msg);

} // namespace

// ---- unreliable ----

void kaAsyncServer::ProcessUnreliableClientMessage(int clientNum, kaBitMsg &msg) {
	// State comparisons such as <= SCS_ZOMBIE depend on the order of the state enum: slots at or
	// below it take no messages.
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return;
	}
	serverClient_s &client = clients[clientNum];
	if (client.state <= SCS_ZOMBIE) {
		return;
	}
	// Two 32-bit fields are read next, hence 64 bits.
	if (msg.GetRemainingReadBits() < 64) {
		DropClient(clientNum, "#str_07138");
		return;
	}
	const int acknowledgedSequence = msg.ReadLong();
	const int clientGameInitId = msg.ReadLong();

	if (clientGameInitId == ID_MAP_LOAD) {
		if (net_verbose.GetBool()) {
			common->Printf("ignore unreliable msg from client %d, gameInitId == ID_MAP_LOAD\n", clientNum);
		}
		return;
	}

	// A wrong game id is normal for a while after a map change. An acknowledged sequence not past
	// gameInitSequence means the client may not have seen the game-init message yet, so its packet
	// is just ignored.
	if (clientGameInitId != gameInitId) {
		if (acknowledgedSequence > client.gameInitSequence) {
			// The client has seen what followed the game-init message yet still runs an older game.
			if (client.state == SCS_INGAME || client.enteredGame) {
				common->Printf("client %d reports another game while in this one\n", clientNum);
				DropClient(clientNum, "#str_07138");
				return;
			}
			// Packets keep arriving while a client loads, so the game-init message is repeated at
			// most once per 250 ms. A negative difference means the clock went back; it doesn't
			// suppress the resend.
			const int64_t since = static_cast<int64_t>(realTime) - client.lastGameInitTime;
			if (since >= 0 && since < GAMEINIT_RESEND_MSEC) {
				return;
			}
			client.state = SCS_CONNECTED;
			SendGameInitToClient(clientNum);
			if (!client.serverInfoDeferred && IsPureServer()) {
				client.state = SCS_PUREWAIT;
				if (!SendReliablePureToClient(clientNum)) {
					DropClient(clientNum, "#str_04337");
				}
			}
		} else if (net_verbose.GetBool()) {
			common->Printf("ignore unreliable msg from client %d, wrong gameInit, old sequence\n", clientNum);
		}
		return;
	}

	// The snapshot number takes 32 bits and the type byte 8, so the ReadByte before the switch is
	// covered here too.
	if (msg.GetRemainingReadBits() < 40) {
		DropClient(clientNum, "#str_07138");
		return;
	}
	client.acknowledgedSnapshot = msg.ReadLong();

	if (client.state == SCS_CONNECTED) {
		// A second entry would run the game's entry code twice for one player, so enteredGame is
		// kept apart from state, which can return to SCS_CONNECTED.
		if (client.enteredGame) {
			common->Printf("client %d asks to enter a game it is already in\n", clientNum);
			DropClient(clientNum, "#str_07138");
			return;
		}
		client.serverInfoDeferred = false;
		client.state = SCS_INGAME;
		client.pendingUserInfo = 0;
		if (clientNum != localClientNum && !IsBot(clientNum)) {
			for (int j = 0; j < MAX_CLIENTS; j++) {
				if (j != clientNum && clients[j].state >= SCS_CONNECTED) {
					// One bit per client whose user info is still owed: with clients 0 and 3
					// connected the mask is 1 + 8 = 9. This limits MAX_CLIENTS to 32.
					client.pendingUserInfo |= 1u << j;
				}
			}
			SendPendingUserInfo(clientNum, 6144);
		}
		SendSyncedCvarsToClient(clientNum, sessLocal.mapSpawnData.syncedCVarDict);
		SendEnterGameToClient(clientNum);
		// A full reliable queue may have dropped the client on the way.
		if (client.state != SCS_INGAME) {
			return;
		}
		client.enteredGame = true;
		if (game != nullptr) {
			game->ServerClientEntered(clientNum, false, nullptr);
			game->ServerSendEntryMessages(clientNum);
		}
		// The game's entry callbacks may have dropped the client as well, so the state is checked
		// once more before the rest of the packet is used.
		if (client.state != SCS_INGAME) {
			return;
		}
	}

	if (client.state == SCS_INGAME && game != nullptr &&
	    game->ServerSnapshotAcknowledged(clientNum, client.acknowledgedSnapshot)) {
		SendApplySnapshotToClient(clientNum, client.acknowledgedSnapshot);
		if (client.state <= SCS_ZOMBIE) {
			return;
		}
	}

	const int type = msg.ReadByte();
	switch (type) {
	case CLIENT_UNRELIABLE_MESSAGE_EMPTY:
		if (net_verbose.GetBool()) {
			common->Printf("received empty message for client %d\n", clientNum);
		}
		break;
	case CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE: {
		if (msg.GetRemainingReadBits() < 32) {
			DropClient(clientNum, "#str_07138");
			return;
		}
		const int echoed = msg.ReadLong();
		// An echo counts only if it matches the latest ping sent; late answers to earlier pings
		// are ignored. With an echo of 5000 and serverTime at 5080 the ping is 80.
		if (echoed == client.lastPingTime) {
			// The wall clock may have gone back since the ping left.
			const int64_t ping = static_cast<int64_t>(serverTime) - echoed;
			client.ping = static_cast<int>(std::clamp<int64_t>(ping, 0, MAX_PING));
		}
		break;
	}
	case CLIENT_UNRELIABLE_MESSAGE_USERCMD:
		ProcessUsercmdMessage(*this, clientNum, msg);
		break;
	case CLIENT_UNRELIABLE_MESSAGE_VOICE: {
		const int size = msg.GetRemainingData();
		if (client.state == SCS_INGAME && size >= 1 && size <= MAX_VOICE_PACKET_SIZE && game != nullptr) {
			game->ServerReceiveVoice(clientNum, msg);
		}
		break;
	}
	default:
		if (net_verbose.GetBool()) {
			common->Printf("unknown unreliable message %d from client %d\n", type, clientNum);
		}
		NoteMalformedPacket(clientNum);
		break;
	}
}

namespace {

// Reads a run of consecutive commands ending at frame last straight into the ring. With last = 100
// and count = 3 it fills frames 98, 99 and 100; the first is read without a base and each later
// one as a delta from the one before, so they must be read in ascending order.
void ProcessUsercmdMessage(kaAsyncServer &server, int clientNum, const kaBitMsg &msg) {
	serverClient_s &client = server.clients[clientNum];
	// The fixed part is 16 + 32 + 8 = 56 bits.
	if (msg.GetRemainingReadBits() <= 55) {
		server.DropClient(clientNum, "#str_07138");
		return;
	}
	client.clientPrediction = msg.ReadShort();
	const int last = msg.ReadLong();
	const int count = msg.ReadByte();
	// A newest frame below count - 1 would write commands for frames before the first.
	if (count < 1 || count > CLIENT_MESSAGE_MAX_USERCMDS || last < count - 1) {
		server.DropClient(clientNum, "#str_07138");
		return;
	}
	// Frames too far ahead are ignored without dropping the client, since they would overwrite
	// ring rows still in use for nearer frames. The difference is widened because last can be any
	// non-negative int here.
	if (static_cast<int64_t>(last) - server.gameFrame > MAX_USERCMD_LOOKAHEAD) {
		return;
	}
	const int msec = common->GetUserCmdMSec();
	const usercmd_t *base = nullptr;
	for (int frame = last - count + 1; frame <= last; frame++) {
		usercmd_t &cmd = server.userCmds[frame & CMD_ROW_MASK][clientNum];
		if (!kaAsyncNetwork::ReadUserCmdDelta(msg, cmd, base)) {
			server.DropClient(clientNum, "#str_07138");
			return;
		}
		cmd.gameFrame = frame;
		cmd.gameTime = frame * msec;
		cmd.duplicateCount = 0;
		// For the first frame of the run the predecessor comes from whatever the ring row holds,
		// not from this message.
		if (kaAsyncNetwork::UsercmdInputChanged(server.userCmds[(frame - 1) & CMD_ROW_MASK][clientNum], cmd)) {
			client.lastInputTime = server.realTime;
		}
		base = &cmd;
	}
	client.newestCmdFrame = last;
	client.newestCmdTime = last * msec;
	// Tells how early input arrives. If the newest command is stamped 1920, gameTime is 1800 and
	// the residual is 10, the client is 110 ms ahead; negative means late. The smallest sample is
	// kept until minAheadTime is set back to 0x7FFF.
	const int64_t ahead = static_cast<int64_t>(client.newestCmdTime) - server.gameTime - server.gameTimeResidual;
	const int clamped = static_cast<int>(std::clamp<int64_t>(ahead, -MAX_AHEAD_MSEC, MAX_AHEAD_MSEC));
	if (client.minAheadTime == 0x7FFF || client.minAheadTime > clamped) {
		client.minAheadTime = clamped;
	}
	if (net_verbose.GetInteger() == 2) {
		common->Printf("received user command for client %d, gameInitId = %d, gameFrame, %d gameTime %d\n",
		               clientNum, server.gameInitId, server.gameFrame, server.gameTime);
	}
}

} // namespace

// ---- reliable ----

void kaAsyncServer::ProcessReliableClientMessages(int clientNum) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return;
	}
	serverClient_s &client = clients[clientNum];
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	// The state is tested on each pass because a handler may drop the client while more messages
	// are waiting. The buffer is set up afresh each time, so nothing of the previous message is
	// carried over.
	while (client.state > SCS_ZOMBIE) {
		msg.InitWrite(buffer, sizeof(buffer));
		if (!client.channel.GetReliableMessage(msg)) {
			break;
		}
		const int type = msg.ReadByte();
		if (msg.IsReadOverflowed()) {
			DropClient(clientNum, "#str_07138");
			break;
		}
		switch (type) {
		case CLIENT_RELIABLE_MESSAGE_PURESERVER:
			ProcessReliablePure(clientNum, msg);
			break;
		case CLIENT_RELIABLE_MESSAGE_CLIENTINFO:
			ProcessReliableUserInfo(*this, clientNum, msg);
			break;
		case CLIENT_RELIABLE_MESSAGE_PRINT:
			break;
		case CLIENT_RELIABLE_MESSAGE_DISCONNECT:
			DropClient(clientNum, "#str_07138");
			break;
		default:
			// Types not handled above belong to the game module, which gets the message with the
			// type byte already read and is subject to the token limit.
			ProcessReliableGameMessage(*this, clientNum, msg);
			break;
		}
	}
}

namespace {

void ProcessReliableUserInfo(kaAsyncServer &server, int clientNum, const kaBitMsg &msg) {
	serverClient_s &client = server.clients[clientNum];
	kaDict info;
	// The message holds changes against the user info already stored for this client. The limits
	// below therefore apply to the merged result, so a series of small changes can't grow it
	// without bound.
	msg.ReadDeltaDict(info, &sessLocal.mapSpawnData.clientUserInfo[clientNum]);
	if (msg.IsReadOverflowed()) {
		server.DropClient(clientNum, "#str_07138");
		return;
	}
	const int numKeys = info.GetNumKeyVals();
	int64_t bytes = 0;
	for (int k = 0; k < numKeys; k++) {
		const kaKeyValue *kv = info.GetKeyVal(k);
		// Each pair costs its two lengths plus 2: "ui_name" with "Bob" counts 7 + 3 + 2 = 12.
		bytes += kv->Key().Length() + kv->Value().Length() + 2;
	}
	if (numKeys > MAX_USERINFO_KEYS || bytes > MAX_USERINFO_BYTES) {
		common->Printf("client %d sent oversized user info (%d keys)\n", clientNum, numKeys);
		server.DropClient(clientNum, "#str_07138");
		return;
	}
	const int elapsed = ElapsedForRefill(server.realTime, client.userInfoBudgetTime);
	const int refilled = std::min(client.userInfoBudget + elapsed * USERINFO_REFILL_PER_SEC / 1000, USERINFO_BUDGET);
	// Charges the size of the message, not of the merged dictionary. With 1000 left, 500 ms add
	// 512, and a 600-byte message leaves 912. Going below zero drops the client before anything is
	// broadcast.
	client.userInfoBudget = refilled - msg.GetSize();
	client.userInfoBudgetTime = server.realTime;
	if (client.userInfoBudget < 0) {
		common->Printf("client %d changes its user info too fast\n", clientNum);
		server.DropClient(clientNum, "#str_07138");
		return;
	}
	server.SendUserInfoBroadcast(clientNum, info, false);
}

// Unlike excess user info, excess game messages are discarded and the client stays connected.
void ProcessReliableGameMessage(kaAsyncServer &server, int clientNum, const kaBitMsg &msg) {
	serverClient_s &client = server.clients[clientNum];
	const int elapsed = ElapsedForRefill(server.realTime, client.gameMessageTokenTime);
	// Only whole tokens are added, and the clock moves only then, so fractions are not carried.
	if (elapsed * GAME_MESSAGE_REFILL_PER_SEC >= 1000) {
		client.gameMessageTokens = std::min(client.gameMessageTokens + elapsed * GAME_MESSAGE_REFILL_PER_SEC / 1000,
		                                    GAME_MESSAGE_TOKENS);
		client.gameMessageTokenTime = server.realTime;
	}
	if (client.gameMessageTokens >= 1) {
		client.gameMessageTokens--;
		if (game != nullptr) {
			game->ServerHandleReliableMessage(clientNum, msg);
		}
		return;
	}
	// Reports the first discarded message and then one in every 1024, so a flood can't fill the
	// console too.
	if (client.discardedGameMessages % GAME_MESSAGE_REPORT_EVERY == 0) {
		common->Printf("client %d sends reliable game messages too fast; discarding them\n", clientNum);
	}
	// A flood that never stops must not overflow the count.
	client.discardedGameMessages = static_cast<int32_t>(static_cast<uint32_t>(client.discardedGameMessages) + 1u);
}

} // namespace

// ---- voice ----

bool kaAsyncServer::SendVoiceMessage(int clientNum, const kaBitMsg &msg) {
	// The local player hears the packet at once. For a remote client it is copied into a queue
	// that holds one packet per speaker until the next flush; true means delivered or queued, not
	// sent.
	if (clientNum < 0 || clientNum >= MAX_CLIENTS) {
		return false;
	}
	const int size = msg.GetSize();
	serverClient_s &client = clients[clientNum];
	if (size < 1 || size > MAX_VOICE_PACKET_SIZE || client.state != SCS_INGAME || msg.GetReadData() == nullptr) {
		return false;
	}
	if (clientNum == localClientNum) {
		msg.BeginReading();
		if (game != nullptr) {
			game->ClientReceiveVoice(msg);
		}
		return true;
	}
	// A bot has no one at the other end to hear it.
	if (IsBot(clientNum)) {
		return false;
	}
	const uint8_t *data = msg.GetReadData();
	const int speaker = data[0];
	if (speaker >= MAX_CLIENTS) {
		return false;
	}
	int index = -1;
	// The first byte names the speaker. A newer packet from the same speaker replaces the waiting
	// one, so one voice can't take up several places.
	for (int k = 0; k < client.voiceCount; k++) {
		if (client.voiceLength[k] > 0 && client.voiceData[k][0] == speaker) {
			index = k;
			break;
		}
	}
	if (index < 0) {
		if (client.voiceCount >= MAX_VOICE_PACKETS) {
			return false;
		}
		index = client.voiceCount++;
	}
	memcpy(client.voiceData[index], data, static_cast<size_t>(size));
	client.voiceLength[index] = size;
	client.voiceTime[index] = milliseconds();
	return true;
}

void kaAsyncServer::FlushVoiceMessages() {
	const int now = milliseconds();
	for (int i = 0; i < MAX_CLIENTS; i++) {
		serverClient_s &client = clients[i];
		if (client.voiceCount == 0) {
			continue;
		}
		// Packets queued before the client left the game are thrown away, not kept for its return.
		if (client.state != SCS_INGAME || i == localClientNum || IsBot(i)) {
			client.voiceCount = 0;
			continue;
		}
		uint8_t buffer[VOICE_MESSAGE_SIZE];
		kaBitMsg msg;
		msg.InitWrite(buffer, sizeof(buffer));
		msg.WriteLong(gameInitId);
		msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_VOICE);
		// The number of packets isn't known until the stale ones are skipped, so a zero holds its
		// place at offset 5, after the 4-byte game id and the type byte, and is overwritten below.
		const int countAt = msg.GetSize();
		msg.WriteByte(0);
		int count = 0;
		for (int k = 0; k < client.voiceCount; k++) {
			const int length = client.voiceLength[k];
			// Age is measured with milliseconds(), the clock that stamped the packet, not
			// realTime. A packet exactly 100 ms old still goes out.
			if (static_cast<int64_t>(now) - client.voiceTime[k] > MAX_VOICE_AGE_MSEC || length < 1 ||
			    length > MAX_VOICE_PACKET_SIZE) {
				continue;
			}
			msg.WriteUShort(length);
			msg.WriteData(client.voiceData[k], length);
			count++;
		}
		// Cleared before the send decision, so packets that can't go out now aren't tried again.
		client.voiceCount = 0;
		if (count == 0) {
			continue;
		}
		buffer[countAt] = static_cast<uint8_t>(count);
		// Voice is worth nothing late: what would fragment or exceed the rate is dropped, never queued.
		if (!client.channel.CanSendUnfragmented(realTime, msg.GetSize(), CLIENT_MESSAGE_VOICE_BURST_MSEC)) {
			continue;
		}
		client.channel.SendMessage(port, realTime, msg);
	}
}

// ---- local client ----

bool kaAsyncServer::LocalClientSendVoiceMessage(const kaBitMsg &msg) {
	if (localClientNum < 0 || localClientNum >= MAX_CLIENTS || clients[localClientNum].state != SCS_INGAME) {
		return false;
	}
	const int size = msg.GetSize();
	if (size < 1 || size > MAX_VOICE_PACKET_SIZE) {
		return false;
	}
	// The message was just written by the caller, so reading has to start from the beginning.
	msg.BeginReading();
	if (game != nullptr) {
		game->ServerReceiveVoice(localClientNum, msg);
	}
	return true;
}

void kaAsyncServer::LocalClientSendReliableMessage(const kaBitMsg &msg) {
	if (localClientNum < 0 || localClientNum >= MAX_CLIENTS) {
		common->Printf("LocalClientSendReliableMessage: no local client\n");
		return;
	}
	if (game != nullptr) {
		game->ServerHandleReliableMessage(localClientNum, msg);
	}
}

// Does for the listen player what ProcessUsercmdMessage does for remote ones, but for a single
// command stamped with the current frame, so no delta or range check is needed. Setting
// lastPacketTime stands in for the packet that never arrives.
void kaAsyncServer::LocalClientInput() {
	if (localClientNum < 0 || localClientNum >= MAX_CLIENTS || usercmdGen == nullptr) {
		return;
	}
	serverClient_s &client = clients[localClientNum];
	usercmd_t cmd = usercmdGen->GetDirectUsercmd();
	cmd.gameFrame = gameFrame;
	cmd.gameTime = gameTime;
	if (kaAsyncNetwork::UsercmdInputChanged(userCmds[(gameFrame - 1) & CMD_ROW_MASK][localClientNum], cmd)) {
		client.lastInputTime = realTime;
	}
	userCmds[gameFrame & CMD_ROW_MASK][localClientNum] = cmd;
	client.lastPacketTime = realTime;
	client.newestCmdFrame = gameFrame;
	client.newestCmdTime = gameTime;
}

// ---- bots ----

int kaAsyncServer::AllocOpenClientSlotForAI(const char *name, int maxPlayers) {
	// Zombie slots don't count towards maxPlayers, yet the search below takes only free ones. It
	// can therefore fail even when the player count leaves room.
	int used = 0;
	for (const serverClient_s &client : clients) {
		used += client.state > SCS_ZOMBIE ? 1 : 0;
	}
	if (used >= maxPlayers) {
		common->Warning("kaAsyncServer::AllocateClientSlotForBot: No open slots for bot");
		return -1;
	}
	int slot = -1;
	for (int i = 0; i < MAX_CLIENTS; i++) {
		if (clients[i].state == SCS_FREE) {
			slot = i;
			break;
		}
	}
	if (slot < 0) {
		common->Warning("kaAsyncServer::AllocateClientSlotForBot: Invalid client number");
		return -1;
	}
	if (name == nullptr) {
		name = "";
	}
	// The slot is set up first, because the game callback and the user info broadcast both refer
	// to it by number.
	InitLocalClient(slot, true);
	if (game != nullptr) {
		game->ServerClientEntered(slot, true, name);
	}
	kaDict info;
	info.Set("ui_name", name);
	SendUserInfoBroadcast(slot, info, true);
	return slot;
}

// The frame argument is ignored: the command is stored and stamped for the current gameFrame.
// Slots that aren't active bots return -1, which keeps this call from overwriting a real player's
// input.
int kaAsyncServer::ServerSetBotUserCommand(int clientNum, int /*frame*/, const usercmd_t &cmd) {
	if (clientNum < 0 || clientNum >= MAX_CLIENTS || clients[clientNum].state <= SCS_ZOMBIE || !IsBot(clientNum)) {
		return -1;
	}
	usercmd_t &stored = userCmds[gameFrame & CMD_ROW_MASK][clientNum];
	stored = cmd;
	stored.gameFrame = gameFrame;
	stored.gameTime = gameTime;
	return 1;
}
