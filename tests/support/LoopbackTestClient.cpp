#include "support/LoopbackTestClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "engine/framework/CVarSystem.h"
#include "engine/net/AsyncServer.h"
#include "engine/net/MsgChannelTag.h"
#include "lib/BitMsg.h"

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
	ScopedCVarText(const char *name, const char *value) : name(name), saved(cvarSystem->GetCVarString(name)) {
		cvarSystem->SetCVarString(name, value);
	}
	~ScopedCVarText() { cvarSystem->SetCVarString(name, saved.c_str()); }

private:
	const char *name;
	std::string saved;
};

} // namespace

kaLoopbackTestClient::kaLoopbackTestClient(int clientId) : clientId(clientId & 0xFFFF) {}

kaLoopbackTestClient::~kaLoopbackTestClient() {
	channel.Shutdown();
	port.Close();
}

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
	server.port = static_cast<uint16_t>(serverPort);
}

void kaLoopbackTestClient::SendRaw(const void *data, int size) {
	port.SendPacket(server, data, size);
}

void kaLoopbackTestClient::SendConnectionless(const uint8_t *data, int size) {
	SendRaw(data, size);
}

void kaLoopbackTestClient::SendChallenge() {
	uint8_t buffer[64];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteShort(-1);
	msg.WriteString("challenge");
	msg.WriteLong(clientId);
	SendConnectionless(buffer, msg.GetSize());
}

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

void kaLoopbackTestClient::ParseReply(const uint8_t *data, int size, reply_t &reply) {
	kaBitMsg msg;
	msg.InitRead(data, size);
	msg.ReadShort();
	reply.command = ReadText(msg, 2048);
	if (reply.command == "print") {
		reply.printCode = msg.ReadLong();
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
		if (!msg.IsReadOverflowed() && msg.GetRemainingReadBits() >= 48 &&
		    static_cast<uint32_t>(msg.ReadLong()) == kaConnectRoster::TAG) {
			reply.hasRoster = true;
			const int length = msg.ReadShort();
			if (length > 0 && length <= kaConnectRoster::MAX_BLOCK_BYTES && length * 8 <= msg.GetRemainingReadBits()) {
				uint8_t block[kaConnectRoster::MAX_BLOCK_BYTES];
				msg.ReadData(block, length);
				reply.rosterValid = kaConnectRoster::Decode(block, length, reply.roster);
			}
		}
	}
	reply.truncated = msg.IsReadOverflowed();
}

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
		out = reply_t{};
		ParseReply(buffer, size, out);
		// An open connection keeps the challenge it was made with.
		if (out.command == "challengeResponse" && !out.truncated && !connected) {
			challenge = out.challenge;
			serverId = out.serverId;
		}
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

void kaLoopbackTestClient::ProcessChannelPacket(const netadr_t &from, uint8_t *data, int size) {
	if (!connected) {
		return;
	}
	kaBitMsg msg;
	msg.InitWrite(data, BUFFER_SIZE);
	msg.SetSize(size);
	msg.BeginReading();
	const int id = msg.ReadShort();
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
	while (channel.GetReliableMessage(reliable)) {
		event_t event;
		event.kind = event_t::RELIABLE;
		event.time = lastReceiveTime;
		event.type = reliable.ReadByte();
		if (event.type == SERVER_RELIABLE_MESSAGE_DISCONNECT) {
			event.clientNum = reliable.ReadLong();
			event.text = ReadText(reliable, 2048);
		}
		events.push_back(event);
		reliable.InitWrite(reliableBuffer, sizeof(reliableBuffer));
	}
	if (msg.GetRemainingData() >= 5) {
		event_t event;
		event.kind = event_t::UNRELIABLE;
		event.time = lastReceiveTime;
		event.gameInitId = msg.ReadLong();
		event.type = msg.ReadByte();
		events.push_back(event);
	}
}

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
	channel.Init(server, clientId, static_cast<uint32_t>(challenge));
	connected = true;
	return true;
}

int kaLoopbackTestClient::SendChannelMessage(const std::vector<uint8_t> &unreliable) {
	if (!connected) {
		return -1;
	}
	uint8_t buffer[BUFFER_SIZE];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	if (!unreliable.empty()) {
		msg.WriteData(unreliable.data(), static_cast<int>(std::min<size_t>(unreliable.size(), sizeof(buffer))));
	}
	const int sequence = channel.SendMessage(port, Now(), msg);
	while (channel.UnsentFragmentsLeft()) {
		channel.SendNextFragment(port, Now());
	}
	return sequence;
}

void kaLoopbackTestClient::SendMalformed() {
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
