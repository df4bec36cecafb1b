/*
 * Plays the client side of the game protocol against a server over UDP sockets. Open and SetServer
 * come first, then Join trades a challenge and a connect request for a channel, and EnterGame
 * waits for the server to let the client in. Receive hands connectionless packets to ParseReply
 * and the rest to the channel, whose messages the other parsers turn into entries of events. The
 * game init id and snapshot number they learn go back out through WriteHeader. Packets are read
 * only while a call such as Poll, ReadReply or WaitForReliable is running.
 */
#include "support/LoopbackTestClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/MsgChannelTag.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"

namespace {

const int BUFFER_SIZE = kaMsgChannel::MAX_MESSAGE_SIZE;

std::string ReadText(const kaBitMsg &msg, int size) {
	std::vector<char> buffer(size);
	msg.ReadString(buffer.data(), size);
	return buffer.data();
}

// A cvar set for the length of one call, then put back.
class ScopedCVarText {
public:
	// The old value is copied before it is overwritten, but name is kept as a bare pointer, so it
	// has to outlive the object; the callers pass literals.
	ScopedCVarText(const char *name, const char *value) : name(name), saved(cvarSystem->GetCVarString(name)) {
		cvarSystem->SetCVarString(name, value);
	}
	~ScopedCVarText() { cvarSystem->SetCVarString(name, saved.c_str()); }

private:
	const char *name;
	std::string saved;
};

} // namespace

// The id travels as a 16-bit value in the connect request, so it is cut to that width at once:
// 0x12345 becomes 0x2345 in every message.
kaLoopbackTestClient::kaLoopbackTestClient(int clientId) : clientId(clientId & 0xFFFF) {}

kaLoopbackTestClient::~kaLoopbackTestClient() {
	channel.Shutdown();
	port.Close();
	secondPort.Close();
}

// Milliseconds since the first call, on a clock that never steps back. The start point is shared
// by all clients in the process.
int kaLoopbackTestClient::Now() {
	using namespace std::chrono;
	static const steady_clock::time_point start = steady_clock::now();
	return static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

bool kaLoopbackTestClient::Open(const char *bindIp) {
	// The server answers the address a request came from: one family is all a client needs.
	ScopedCVarText ip("net_ip", bindIp);
	ScopedCVarText v6("net_enableIPv6", "0");
	return port.InitForPort(-1);
}

void kaLoopbackTestClient::SetServer(const char *host, int serverPort) {
	Sys_StringToNetAdr(host, &server, false);
	// Set after the address is parsed, so the port passed in wins over whatever the parse left
	// there.
	server.port = static_cast<uint16_t>(serverPort);
}

// Receive reads the first port alone, so packets that arrive at this one are not turned into
// events.
bool kaLoopbackTestClient::OpenSecondPort(const char *bindIp) {
	ScopedCVarText ip("net_ip", bindIp);
	ScopedCVarText v6("net_enableIPv6", "0");
	return secondPort.InitForPort(-1);
}

void kaLoopbackTestClient::SendRaw(const void *data, int size) {
	Sending().SendPacket(server, data, size);
}

void kaLoopbackTestClient::SendConnectionless(const uint8_t *data, int size) {
	SendRaw(data, size);
}

void kaLoopbackTestClient::SendChallenge() {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	// Minus one as a short gives the two 0xFF bytes that mark a packet as connectionless; Receive
	// tests for the same pair.
	msg.WriteShort(-1);
	msg.WriteString("challenge");
	msg.WriteLong(clientId);
	SendConnectionless(buffer, msg.GetSize());
}

// Sends the challenge stored by Receive, so a challengeResponse must have been read before. The
// fields have no names on the wire, which makes their order and widths part of the protocol.
void kaLoopbackTestClient::SendConnect(const connectRequest_t &request) {
	uint8_t buffer[256];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("connect");
	msg.WriteLong(request.protocol);
	msg.WriteShort(request.os);
	msg.WriteLong(static_cast<int>(request.declChecksum));
	msg.WriteLong(challenge);
	msg.WriteShort(clientId);
	msg.WriteLong(request.rate);
	msg.WriteString(request.guid.c_str());
	msg.WriteString(request.password.c_str());
	if (request.extension) {
		msg.WriteShort(0);
		msg.WriteLong(static_cast<int>(EXTENSION_TAG));
		msg.WriteLong(static_cast<int>(request.extensionFlags));
	}
	SendConnectionless(buffer, msg.GetSize());
}

// Reads the fields in wire order after skipping the two marker bytes. An unknown command fills in
// just command and truncated.
void kaLoopbackTestClient::ParseReply(const uint8_t *data, int size, reply_t &reply) {
	kaBitMsg msg;
	msg.InitRead(data, size);
	msg.ReadShort();
	reply.command = ReadText(msg, 2048);
	if (reply.command == "print") {
		reply.printCode = msg.ReadLong();
		// Only this code is followed by a second number; reading it for other codes would eat the
		// start of the text.
		if (reply.printCode == 3) {
			reply.gameCode = msg.ReadLong();
		}
		reply.text = ReadText(msg, 2048);
	} else if (reply.command == "challengeResponse") {
		reply.challenge = msg.ReadLong();
		reply.serverId = msg.ReadShort();
		reply.gameBase = ReadText(msg, 256);
		reply.game = ReadText(msg, 256);
	} else if (reply.command == "connectResponse") {
		reply.slot = msg.ReadLong();
		reply.gameInitId = msg.ReadLong();
		reply.gameFrame = msg.ReadLong();
		reply.gameTime = msg.ReadLong();
		msg.ReadDeltaDict(reply.serverInfo, nullptr);
		kaConnectRoster::Clear(reply.roster);
		// The roster is optional. 48 bits are its 32-bit tag and 16-bit length, and checking for
		// them first keeps a reply without a roster from overflowing, which would mark it
		// truncated and make Join fail.
		if (!msg.IsReadOverflowed() && msg.GetRemainingReadBits() >= 48 &&
		    static_cast<uint32_t>(msg.ReadLong()) == kaConnectRoster::TAG) {
			reply.hasRoster = true;
			const int length = msg.ReadShort();
			// The length is in bytes and the remainder in bits, hence the factor of 8. A bad
			// length leaves hasRoster set and rosterValid untouched, so a test can tell a broken
			// roster from an absent one.
			if (length > 0 && length <= kaConnectRoster::MAX_BLOCK_BYTES && length * 8 <= msg.GetRemainingReadBits()) {
				uint8_t block[kaConnectRoster::MAX_BLOCK_BYTES];
				msg.ReadData(block, length);
				reply.rosterValid = kaConnectRoster::Decode(block, length, reply.roster);
			}
		}
	}
	reply.truncated = msg.IsReadOverflowed();
}

// Reads at most one packet. True means that something arrived, even if ProcessChannelPacket then
// dropped it; connectionless tells the two kinds apart, and reply, which may be null, is written
// for connectionless packets alone.
bool kaLoopbackTestClient::Receive(int timeoutMsec, bool &connectionless, reply_t *reply) {
	uint8_t buffer[BUFFER_SIZE];
	netadr_t from;
	int size = 0;
	connectionless = false;
	if (!port.GetPacketBlocking(from, buffer, size, sizeof(buffer), timeoutMsec)) {
		return false;
	}
	lastReceiveTime = Now();
	if (size >= 2 && buffer[0] == 0xFF && buffer[1] == 0xFF) {
		connectionless = true;
		reply_t local;
		reply_t &out = reply != nullptr ? *reply : local;
		// Callers reuse one reply across several reads, so fields of the previous command are
		// cleared first.
		out = reply_t{};
		ParseReply(buffer, size, out);
		// An open connection keeps the challenge it was made with.
		if (out.command == "challengeResponse" && !out.truncated && !connected) {
			challenge = out.challenge;
			serverId = out.serverId;
		}
		// Before the connection is open, replies reach the caller through reply alone and leave no
		// event.
		if (connected) {
			event_t event;
			event.kind = event_t::CONNECTIONLESS;
			event.text = out.command;
			event.time = lastReceiveTime;
			events.push_back(event);
		}
		return true;
	}
	ProcessChannelPacket(from, buffer, size);
	return true;
}

// The data must point to a buffer of BUFFER_SIZE bytes, not just size, because the message is set
// up with that capacity.
void kaLoopbackTestClient::ProcessChannelPacket(const netadr_t &from, uint8_t *data, int size) {
	if (!connected) {
		return;
	}
	kaBitMsg msg;
	msg.InitWrite(data, BUFFER_SIZE);
	msg.SetSize(size);
	msg.BeginReading();
	const int id = msg.ReadShort();
	// Both ids came through a signed read, so the low 16 bits are compared: 0x9000 may arrive as
	// -28672 and still matches 36864.
	if (msg.IsReadOverflowed() || (id & 0xFFFF) != (serverId & 0xFFFF) ||
	    !Sys_CompareNetAdrBase(from, channel.GetRemoteAddress())) {
		return;
	}
	int sequence = 0;
	if (!channel.Process(from, Now(), msg, sequence)) {
		return;
	}
	uint8_t reliableBuffer[BUFFER_SIZE];
	kaBitMsg reliable;
	reliable.InitWrite(reliableBuffer, sizeof(reliableBuffer));
	// Reliable messages are drained first, so their events stand before the unreliable one from
	// the same packet. The buffer is set up afresh for each message.
	while (channel.GetReliableMessage(reliable)) {
		event_t event;
		event.kind = event_t::RELIABLE;
		event.time = lastReceiveTime;
		ParseReliable(reliable, event);
		events.push_back(std::move(event));
		reliable.InitWrite(reliableBuffer, sizeof(reliableBuffer));
	}
	// Five bytes are the 4-byte game init id and the type byte that ParseUnreliable starts with; a
	// shorter rest holds no message.
	if (msg.GetRemainingData() >= 5) {
		event_t event;
		event.kind = event_t::UNRELIABLE;
		event.time = lastReceiveTime;
		ParseUnreliable(msg, event);
		events.push_back(std::move(event));
	}
}

void kaLoopbackTestClient::ParseReliable(const kaBitMsg &msg, event_t &event) {
	event.type = msg.ReadByte();
	switch (event.type) {
	case SERVER_RELIABLE_MESSAGE_DISCONNECT:
		event.clientNum = msg.ReadLong();
		event.text = ReadText(msg, 2048);
		break;
	case SERVER_RELIABLE_MESSAGE_PRINT:
		event.text = ReadText(msg, 2048);
		break;
	case SERVER_RELIABLE_MESSAGE_CLIENTINFO: {
		event.clientNum = msg.ReadByte();
		// One bit, and everything after it is off the byte boundary.
		event.delta = msg.ReadBits(1) != 0;
		// The number indexes clientInfo, so one out of range leaves the dictionary unread and
		// event.dict empty.
		if (event.clientNum >= 0 && event.clientNum < 32) {
			kaDict &copy = clientInfo[event.clientNum];
			// A delta is applied on top of the stored copy, so the event carries the client's full
			// info and not just the changes. Without the delta bit the message is read against no
			// base.
			msg.ReadDeltaDict(copy, event.delta ? &copy : nullptr);
			event.dict = copy;
		}
		break;
	}
	case SERVER_RELIABLE_MESSAGE_SYNCEDCVARS:
		// Reads the changes into the set they are based on, so event.dict holds all synced values
		// known so far.
		msg.ReadDeltaDict(syncedCvars, &syncedCvars);
		event.dict = syncedCvars;
		break;
	case SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT:
		event.sequence = msg.ReadLong();
		break;
	case SERVER_RELIABLE_MESSAGE_GAME: {
		const int size = msg.GetRemainingData();
		event.data.resize(static_cast<size_t>(size));
		if (size > 0) {
			msg.ReadData(event.data.data(), size);
		}
		break;
	}
	default:
		break;
	}
	event.truncated = msg.IsReadOverflowed();
}

void kaLoopbackTestClient::ParseUnreliable(const kaBitMsg &msg, event_t &event) {
	event.gameInitId = msg.ReadLong();
	event.type = msg.ReadByte();
	switch (event.type) {
	case SERVER_UNRELIABLE_MESSAGE_PING:
		event.serverTime = msg.ReadLong();
		break;
	case SERVER_UNRELIABLE_MESSAGE_GAMEINIT:
		event.gameFrame = msg.ReadLong();
		event.gameTime = msg.ReadLong();
		msg.ReadDeltaDict(event.dict, nullptr);
		// A cut-off message must not set the id, since EnterGame takes any value but -1 as the
		// sign that the game is ready.
		if (!msg.IsReadOverflowed()) {
			gameInitId = event.gameInitId;
		}
		break;
	case SERVER_UNRELIABLE_MESSAGE_SNAPSHOT: {
		event.sequence = msg.ReadLong();
		event.gameFrame = msg.ReadLong();
		event.gameTime = msg.ReadLong();
		event.duplicatedCmds = msg.ReadByte();
		event.aheadTime = msg.ReadShort();
		event.minAheadTime = msg.ReadShort();
		// A snapshot from another game init is still reported but not acknowledged. The number is
		// taken once the header is complete, whether or not the body and commands below decode.
		if (!msg.IsReadOverflowed() && event.gameInitId == gameInitId) {
			acknowledgedSnapshot = event.sequence;
		}
		const uint8_t *bodyAt = msg.GetReadData() + msg.GetReadCount();
		// The message doesn't state the length of the body, so the test supplies it as a function
		// or a fixed count. A length that doesn't fit ends the parse with body and relays empty.
		const int bodyBytes = snapshotBodyLength ? snapshotBodyLength(bodyAt, msg.GetRemainingData()) : snapshotBodyBytes;
		if (bodyBytes < 0 || bodyBytes > msg.GetRemainingData()) {
			break;
		}
		event.body.assign(bodyAt, bodyAt + bodyBytes);
		msg.SetReadCount(msg.GetReadCount() + bodyBytes);
		// The chain of bases runs across the records: each command against the one read before.
		usercmd_t previous{};
		bool havePrevious = false;
		// Each record is a slot byte, a count byte and that many commands, and slot 32 ends the
		// list: 5, 2, two commands, 32 gives one relay with two commands. Bytes left after the 32
		// mean the body length was wrong, so snapshotDecoded stays false.
		for (;;) {
			const int slotNum = msg.ReadByte();
			if (msg.IsReadOverflowed()) {
				break;
			}
			if (slotNum == 32) {
				event.snapshotDecoded = msg.GetRemainingData() == 0;
				break;
			}
			const int count = msg.ReadByte();
			if (slotNum > 32 || count < 1 || msg.IsReadOverflowed()) {
				break;
			}
			relay_t relay;
			relay.slot = slotNum;
			bool read = true;
			for (int c = 0; c < count && read; c++) {
				usercmd_t cmd;
				read = kaAsyncNetwork::ReadUserCmdDelta(msg, cmd, havePrevious ? &previous : nullptr);
				if (read) {
					relay.cmds.push_back(cmd);
					previous = cmd;
					havePrevious = true;
				}
			}
			// Stored even when a command failed to read, so the commands decoded up to that point
			// remain visible.
			event.relays.push_back(std::move(relay));
			if (!read) {
				break;
			}
		}
		break;
	}
	case SERVER_UNRELIABLE_MESSAGE_VOICE: {
		const int count = msg.ReadByte();
		for (int v = 0; v < count && !msg.IsReadOverflowed(); v++) {
			const int length = msg.ReadUShort();
			if (length > msg.GetRemainingData()) {
				// Marks the message truncated for the check at the end: a length of 500 with 20
				// bytes left stops here, and the packets already read are kept.
				msg.SetReadOverflow();
				break;
			}
			std::vector<uint8_t> packet(static_cast<size_t>(length));
			if (length > 0) {
				msg.ReadData(packet.data(), length);
			}
			event.voice.push_back(std::move(packet));
		}
		break;
	}
	default:
		break;
	}
	event.truncated = msg.IsReadOverflowed();
}

// These 13 bytes open each unreliable message; they tell the server what has arrived and which
// game the client is in.
void kaLoopbackTestClient::WriteHeader(kaBitMsg &msg, int type) const {
	msg.WriteLong(channel.GetIncomingSequence());
	msg.WriteLong(gameInitId);
	msg.WriteLong(acknowledgedSnapshot);
	msg.WriteByte(type);
}

// A payload that doesn't fit behind the header is cut. Returns the sequence number sent, or -1
// without a connection.
int kaLoopbackTestClient::SendUnreliable(int type, const std::vector<uint8_t> &payload) {
	uint8_t buffer[BUFFER_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteHeader(msg, type);
	if (!payload.empty()) {
		msg.WriteData(payload.data(), static_cast<int>(std::min<size_t>(payload.size(), msg.GetRemainingSpace())));
	}
	return SendChannelMessage(std::vector<uint8_t>(buffer, buffer + msg.GetSize()));
}

int kaLoopbackTestClient::SendEmpty() {
	return SendUnreliable(0, {});
}

int kaLoopbackTestClient::SendPingResponse(int time) {
	uint8_t buffer[4];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteLong(time);
	return SendUnreliable(1, std::vector<uint8_t>(buffer, buffer + msg.GetSize()));
}

// Each command is written against the one before it and the first against none, the same chain
// ParseUnreliable follows for relays. The count is a single byte, so pass at most 255 commands.
int kaLoopbackTestClient::SendUsercmds(int newestFrame, const std::vector<usercmd_t> &cmds, int prediction) {
	uint8_t buffer[BUFFER_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	WriteHeader(msg, 2);
	msg.WriteShort(prediction);
	msg.WriteLong(newestFrame);
	msg.WriteByte(static_cast<int>(cmds.size()));
	const usercmd_t *base = nullptr;
	for (const usercmd_t &cmd : cmds) {
		kaAsyncNetwork::WriteUserCmdDelta(msg, cmd, base);
		base = &cmd;
	}
	return SendChannelMessage(std::vector<uint8_t>(buffer, buffer + msg.GetSize()));
}

int kaLoopbackTestClient::SendVoice(const std::vector<uint8_t> &data) {
	return SendUnreliable(3, data);
}

// The bytes start with the message type. This only hands them to the channel; a later
// SendChannelMessage has to carry them out.
bool kaLoopbackTestClient::QueueReliable(const std::vector<uint8_t> &bytes) {
	uint8_t buffer[BUFFER_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteData(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), sizeof(buffer))));
	return channel.SendReliableMessage(msg);
}

bool kaLoopbackTestClient::QueueUserInfo(const kaDict &info) {
	uint8_t buffer[BUFFER_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(1);
	msg.WriteDeltaDict(info, &sentUserInfo);
	if (msg.IsOverflowed() || !channel.SendReliableMessage(msg)) {
		return false;
	}
	// Updated only once the channel has accepted the message. Otherwise the next delta would build
	// on values the server never received.
	sentUserInfo = info;
	return true;
}

bool kaLoopbackTestClient::QueueDisconnect() {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteByte(3);
	msg.WriteString("disconnect");
	return channel.SendReliableMessage(msg);
}

bool kaLoopbackTestClient::QueueGameMessage(const std::vector<uint8_t> &bytes) {
	std::vector<uint8_t> message;
	message.reserve(bytes.size() + 1);
	message.push_back(4);
	message.insert(message.end(), bytes.begin(), bytes.end());
	return QueueReliable(message);
}

// The timeout covers both waits together. If Join already got a game init id, the first loop is
// skipped.
bool kaLoopbackTestClient::EnterGame(int timeoutMsec) {
	const int deadline = Now() + timeoutMsec;
	while (gameInitId == -1) {
		const int left = deadline - Now();
		if (left <= 0) {
			return false;
		}
		// Poll uses up its whole timeout even when packets arrive, so short slices let the loop
		// notice the new id soon.
		Poll(std::min(left, 50));
	}
	// The header of this message carries the game init id back to the server.
	SendEmpty();
	event_t entered;
	return WaitForReliable(SERVER_RELIABLE_MESSAGE_ENTERGAME, std::max(1, deadline - Now()), entered);
}

// Channel packets that arrive in between are processed as usual and don't end the wait.
bool kaLoopbackTestClient::ReadReply(int timeoutMsec, reply_t &reply) {
	const int deadline = Now() + timeoutMsec;
	for (;;) {
		const int left = deadline - Now();
		if (left < 0) {
			return false;
		}
		bool connectionless = false;
		if (Receive(left, connectionless, &reply) && connectionless) {
			return true;
		}
	}
}

// The timeout applies to each of the two replies, so this can take twice as long. When the server
// answers with something else, reply still holds that answer for the test to inspect.
bool kaLoopbackTestClient::Join(const connectRequest_t &request, reply_t &reply, int timeoutMsec) {
	SendChallenge();
	if (!ReadReply(timeoutMsec, reply) || reply.command != "challengeResponse") {
		return false;
	}
	SendConnect(request);
	if (!ReadReply(timeoutMsec, reply) || reply.command != "connectResponse" || reply.truncated) {
		return false;
	}
	slot = reply.slot;
	// The channel must be set up before connected is set, as that flag lets packets through to it.
	channel.Init(server, clientId, static_cast<uint32_t>(challenge));
	connected = true;
	// -1 when the server deferred its information to the game-init message.
	gameInitId = reply.gameInitId;
	acknowledgedSnapshot = 0;
	// With an empty base, the first QueueUserInfo on the new connection sends every value.
	sentUserInfo.Clear();
	return true;
}

int kaLoopbackTestClient::SendChannelMessage(const std::vector<uint8_t> &unreliable) {
	if (!connected) {
		return -1;
	}
	if (unreliable.empty()) {
		// This can't recurse forever: SendEmpty comes back with a header, which is never empty.
		return SendEmpty();
	}
	uint8_t buffer[BUFFER_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteData(unreliable.data(), static_cast<int>(std::min<size_t>(unreliable.size(), sizeof(buffer))));
	const int sequence = channel.SendMessage(Sending(), Now(), msg);
	// A message too large for one packet goes out in full before this returns, so the caller has
	// no fragments to pump.
	while (channel.UnsentFragmentsLeft()) {
		channel.SendNextFragment(Sending(), Now());
	}
	return sequence;
}

void kaLoopbackTestClient::SendMalformed() {
	// The tag below is computed from this same word, fragment bit included, so it agrees with the
	// packet and the short fragment header is what is wrong. Needs a joined client for the
	// challenge and sequence.
	const uint32_t word = static_cast<uint32_t>(channel.GetOutgoingSequence()) | kaMsgChannel::FRAGMENT_BIT;
	uint8_t buffer[16];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(clientId);
	msg.WriteLong(static_cast<int>(word));
	msg.WriteUShort(MsgChannel_ConnectionTag(static_cast<uint32_t>(challenge), word));
	// Two bytes where the fragment header needs four.
	msg.WriteShort(0);
	SendRaw(buffer, msg.GetSize());
}

// Keeps reading until the time is up and then drains what is queued, so Poll(0) just empties the
// socket. The count includes packets that were dropped.
int kaLoopbackTestClient::Poll(int timeoutMsec) {
	const int deadline = Now() + timeoutMsec;
	int count = 0;
	for (;;) {
		const int left = std::max(0, deadline - Now());
		bool connectionless = false;
		// A negative wait only polls: what is already queued is read without sleeping.
		if (!Receive(left > 0 ? left : -1, connectionless, nullptr)) {
			if (left <= 0) {
				return count;
			}
			continue;
		}
		count++;
	}
}

bool kaLoopbackTestClient::WaitForReliable(int type, int timeoutMsec, event_t &event) {
	const int deadline = Now() + timeoutMsec;
	for (;;) {
		// Events already collected are searched before the clock is checked, so a zero timeout
		// still finds them. The match is removed and the others stay, which lets repeated calls
		// step through messages of one type.
		for (auto it = events.begin(); it != events.end(); ++it) {
			if (it->kind == event_t::RELIABLE && it->type == type) {
				event = *it;
				events.erase(it);
				return true;
			}
		}
		const int left = deadline - Now();
		if (left <= 0) {
			return false;
		}
		bool connectionless = false;
		Receive(std::min(left, 100), connectionless, nullptr);
	}
}

// Any packet restarts the quiet period, even a dropped one. With 200 ms of quiet wanted and a
// packet at 150 ms, this returns true at about 350 ms, provided the timeout is longer than that.
bool kaLoopbackTestClient::WaitForSilence(int quietMsec, int timeoutMsec) {
	const int deadline = Now() + timeoutMsec;
	int quietSince = Now();
	for (;;) {
		const int now = Now();
		if (now - quietSince >= quietMsec) {
			return true;
		}
		if (now >= deadline) {
			return false;
		}
		bool connectionless = false;
		if (Receive(std::min(quietMsec - (now - quietSince), deadline - now), connectionless, nullptr)) {
			quietSince = Now();
		}
	}
}
