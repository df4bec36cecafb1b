// What the client sends: its unreliable messages, reliable messages and user commands.

#include "engine/net/client/AsyncClient.h"

#include <algorithm>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

constexpr int MAX_USERCMD_BACKUP = 10;
// Equals MAX_USERCMD_BACKUP plus the current command, so a full backup of 10 already fills a
// packet and repeated sends in one frame add nothing to it.
constexpr int MAX_USERCMDS_PER_PACKET = 11;
constexpr int MAX_VOICE_BYTES = 384;
// Three 4-byte longs and one type byte, 4 + 4 + 4 + 1 = 13, as WriteUnreliableHeader writes them.
// SendVoiceMessage sizes its buffer and its rate check with this, so both have to change together.
constexpr int UNRELIABLE_HEADER_BYTES = 13;
// Voice may use the rate a short burst allows, as on the server; beyond that it is dropped.
constexpr int VOICE_BURST_MSEC = 20;
constexpr int CONNECT_OS_CODE = 2;
constexpr uint32_t CONNECT_EXTENSION_TAG = 0x564C5143u; // "VLQC"
// Bit 0: server info may come with the game-init message instead of the connect response.
constexpr uint32_t CONNECT_CAPABILITIES = 1u;

constexpr const char *QUEUE_OVERFLOW = "client->server reliable message queue overflowed, disconnecting";

} // namespace

// Every unreliable message leaves whole in the same frame, fragments included.
static void SendAndFlush(kaAsyncClient &client, const kaBitMsg &msg) {
	client.channel.SendMessage(client.clientPort, client.clientTime, msg);
	while (client.channel.UnsentFragmentsLeft()) {
		client.channel.SendNextFragment(client.clientPort, client.clientTime);
	}
}

// The caller passes initId rather than letting it be read from the client, because
// SendEmptyToServer puts ID_MAP_LOAD in its place while loading.
static void WriteUnreliableHeader(const kaAsyncClient &client, kaBitMsg &msg, int initId, int type) {
	msg.WriteLong(client.serverMessageSequence);
	msg.WriteLong(initId);
	msg.WriteLong(client.snapshotSequence);
	msg.WriteByte(type);
}

// Unforced calls send at most once per 500 ms: after a send at 1000, a call at 1499 returns and
// one at 1500 sends. A forced send also restarts the interval.
void kaAsyncClient::SendEmptyToServer(bool force, bool loading) {
	if (realTime < lastEmptyTime) {
		// The clock went back: start the interval again from here.
		lastEmptyTime = realTime;
		if (!force) {
			return;
		}
	} else if (!force && realTime - lastEmptyTime <= 499) {
		return;
	}
	const int initId = loading ? ID_MAP_LOAD : gameInitId;
	if (net_verbose.GetInteger() != 0) {
		common->Printf("sending empty to server, gameInitId = %d\n", initId);
	}
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteUnreliableHeader(*this, msg, initId, CLIENT_UNRELIABLE_MESSAGE_EMPTY);
	SendAndFlush(*this, msg);
	lastEmptyTime = realTime;
}

// Hands the given time back unchanged, and unlike the empty message is not held to an interval.
void kaAsyncClient::SendPingResponseToServer(int time) {
	if (net_verbose.GetInteger() >= 2) {
		common->Printf("sending ping response to server, gameInitId = %d\n", gameInitId);
	}
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteUnreliableHeader(*this, msg, gameInitId, CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE);
	msg.WriteLong(time);
	SendAndFlush(*this, msg);
}

void kaAsyncClient::SendUsercmdsToServer() {
	if (net_verbose.GetInteger() >= 2) {
		common->Printf("sending usercmd to server: gameInitId = %d, gameFrame = %d, gameTime = %d\n", gameInitId,
		               gameFrame, gameTime);
	}
	if (gameFrame < 0 || gameFrame > MaxValidGameFrame()) {
		common->Warning("cannot send a user command for invalid game frame %d", gameFrame);
		return;
	}
	// A client number outside the table would index past it; the connect response checks it, so this
	// only guards a state that was never set up.
	if (clientNum < 0 || clientNum >= kaAsyncServer::MAX_CLIENTS) {
		return;
	}
	// A reference into the ring, so the command stays there for later resends and for
	// PredictFrame. The mask works as a modulo only while MAX_ASYNC_USERCMD_FRAMES is a power of
	// two.
	usercmd_t &cmd = userCmds[gameFrame & (MAX_ASYNC_USERCMD_FRAMES - 1)][clientNum];
	// Without a generator the slot keeps its contents and only the frame and time are stamped
	// anew.
	if (usercmdGen != nullptr) {
		cmd = usercmdGen->GetDirectUsercmd();
	}
	cmd.gameFrame = gameFrame;
	cmd.gameTime = gameTime;

	// Each further send in one RunGameFrame call reaches back one command more, so a burst keeps
	// the same oldest frame. With a backup of 3, frame 100 sends 4 commands (97 to 100) and frame
	// 101 then sends 5 (97 to 101).
	int count = std::clamp(net_clientUsercmdBackup.GetInteger(), 0, MAX_USERCMD_BACKUP) +
	            std::max(usercmdSendsThisFrame, 0) + 1;
	count = std::min(count, MAX_USERCMDS_PER_PACKET);
	// Near the start there are fewer frames than the backup asks for: at frame 2 a count of 5
	// becomes 3, which covers frames 0 to 2 and no negative frame.
	if (gameFrame < count - 1) {
		count = gameFrame + 1;
	}
	usercmdSendsThisFrame++;

	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteUnreliableHeader(*this, msg, gameInitId, CLIENT_UNRELIABLE_MESSAGE_USERCMD);
	msg.WriteShort(clientPrediction);
	msg.WriteLong(gameFrame);
	msg.WriteByte(count);
	// The oldest command is written without a base and each later one against its predecessor in
	// the same packet, so reading a packet needs no earlier one. The order must stay oldest first.
	const usercmd_t *last = nullptr;
	for (int frame = gameFrame - count + 1; frame <= gameFrame; frame++) {
		const usercmd_t &next = userCmds[frame & (MAX_ASYNC_USERCMD_FRAMES - 1)][clientNum];
		kaAsyncNetwork::WriteUserCmdDelta(msg, next, last);
		last = &next;
	}
	SendAndFlush(*this, msg);
}

// Voice is never kept for later: a wrong state, a length outside 1 to 384, or too little rate
// returns false and the data is gone. The rate check counts the header too, so 384 bytes of voice
// ask for 397.
bool kaAsyncClient::SendVoiceMessage(const kaBitMsg &data) {
	if (clientState != CS_INGAME) {
		return false;
	}
	const int length = data.GetSize();
	if (length < 1 || length > MAX_VOICE_BYTES) {
		return false;
	}
	if (!channel.CanSendUnfragmented(clientTime, length + UNRELIABLE_HEADER_BYTES, VOICE_BURST_MSEC)) {
		return false;
	}
	uint8_t buffer[MAX_VOICE_BYTES + UNRELIABLE_HEADER_BYTES];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteUnreliableHeader(*this, msg, gameInitId, CLIENT_UNRELIABLE_MESSAGE_VOICE);
	msg.WriteData(data.GetReadData(), length);
	// The loop is written out here instead of using SendAndFlush because the result of SendMessage
	// decides the return value.
	const int result = channel.SendMessage(clientPort, clientTime, msg);
	while (channel.UnsentFragmentsLeft()) {
		channel.SendNextFragment(clientPort, clientTime);
	}
	return result >= 0;
}

void kaAsyncClient::SendUserInfoToServer() {
	if (clientState < CS_CONNECTED || clientNum < 0 || clientNum >= kaAsyncServer::MAX_CLIENTS) {
		return;
	}
	const kaDict *collected = cvarSystem->MoveCVarsToDict(CVAR_USERINFO);
	if (collected == nullptr) {
		return;
	}
	// The cvar system refills its dictionary on the next call.
	const kaDict info = *collected;
	// The base for the delta, replaced only once the channel has taken the message. Storing it
	// earlier would make a later delta leave out changes that were never queued. InitGame clears
	// it, so the next delta after that starts from an empty dictionary.
	kaDict &stored = sessLocal.mapSpawnData.clientUserInfo[clientNum];
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(CLIENT_RELIABLE_MESSAGE_CLIENTINFO);
	msg.WriteDeltaDict(info, &stored);
	if (!msg.IsOverflowed() && channel.SendReliableMessage(msg)) {
		stored = info;
		return;
	}
	// Reached both when the dictionary does not fit the buffer and when the channel refuses the
	// message. The disconnect is only queued as command text, so the caller still runs on after
	// this returns.
	common->Warning("%s", QUEUE_OVERFLOW);
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
}

// Messages from before CS_INGAME or during demo playback are dropped without a warning. The type
// byte shares the buffer, which leaves MAX_MESSAGE_SIZE - 1 bytes for the data; anything longer
// ends in the same disconnect as a refused message.
void kaAsyncClient::SendReliableGameMessage(const kaBitMsg &data) {
	if (kaAsyncNetwork::multiViewDemo.IsPlaying() || clientState < CS_INGAME) {
		return;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(CLIENT_RELIABLE_MESSAGE_GAME);
	msg.WriteData(data.GetReadData(), data.GetSize());
	if (!msg.IsOverflowed() && channel.SendReliableMessage(msg)) {
		return;
	}
	common->Warning("%s", QUEUE_OVERFLOW);
	cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
}

// The fetched command is discarded: it neither enters userCmds nor goes to the server. Only the
// empty message can leave, under its usual interval.
void kaAsyncClient::Idle() {
	if (usercmdGen != nullptr) {
		usercmdGen->GetDirectUsercmd();
	}
	SendEmptyToServer(false, false);
}

// Goes straight out through clientPort, not the channel, so it needs no connection and can be sent
// to an address other than serverAddress.
void kaAsyncClient::SendInfoRequest(const netadr_t to, int challenge) {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("getInfo");
	msg.WriteLong(challenge);
	clientPort.SendPacket(to, msg.GetReadData(), msg.GetSize());
}

void kaAsyncClient::SendChallengeRequest() {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("challenge");
	msg.WriteLong(clientId);
	clientPort.SendPacket(serverAddress, msg.GetReadData(), msg.GetSize());
}

// The fields carry no names, only order and width, so moving or resizing one changes how
// everything after it is read. serverChallenge has to be set before this is called.
void kaAsyncClient::SendConnectRequest() {
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("connect");
	msg.WriteLong(ASYNC_PROTOCOL_VERSION);
	msg.WriteShort(CONNECT_OS_CODE);
	msg.WriteLong(clientDataChecksum);
	msg.WriteLong(serverChallenge);
	msg.WriteShort(clientId);
	msg.WriteLong(net_clientMaxRate.GetInteger());
	msg.WriteString(cvarSystem->GetCVarString("com_guid"));
	msg.WriteString(cvarSystem->GetCVarString("password"));
	msg.WriteShort(0);
	// The tag stands ahead of the capability bits to mark them as an extension after the fixed
	// fields. It is below 0x80000000, so the cast to int keeps its value.
	msg.WriteLong(static_cast<int>(CONNECT_EXTENSION_TAG));
	msg.WriteLong(static_cast<int>(CONNECT_CAPABILITIES));
	clientPort.SendPacket(serverAddress, msg.GetReadData(), msg.GetSize());
}
