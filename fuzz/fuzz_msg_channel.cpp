// Datagrams from a peer that knows the connection: whatever arrives, the channel never reads or
// writes outside its buffers, its sequences only grow, and a rejection leaves them as they were
// unless a completed message failed to unpack.
//
// Input: one flag byte (bit 0 and 1: the two trace cvars; bits 2-3: reliable records queued to
// be acknowledged), then datagrams, each a 16-bit little-endian length whose top bit asks for the
// right connection tag to be written into it, and its bytes (channel id first).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/cvars/CVar.h"
#include "engine/net/MsgChannel.h"
#include "engine/net/MsgChannelTag.h"
#include "lib/bitmsg/BitMsg.h"

extern kaCVar net_channelShowPackets;
extern kaCVar net_channelShowDrop;

namespace {

const uint32_t SEED = 0xC0FFEE11u;

kaMsgChannel &Channel() {
	static kaMsgChannel channel;
	return channel;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	FuzzStartConsole();
	if (size < 1) {
		return 0;
	}
	static bool registered = false;
	if (!registered) {
		registered = true;
		kaCVar::RegisterStaticVars();
	}
	net_channelShowPackets.SetBool((data[0] & 1) != 0);
	net_channelShowDrop.SetBool((data[0] & 2) != 0);

	netadr_t peer = {};
	peer.type = NA_IP;
	peer.ip[0] = 10;
	peer.ip[3] = 7;
	peer.port = 27666;
	kaMsgChannel &channel = Channel();
	channel.Init(peer, 1, SEED);
	for (int i = 0; i < ((data[0] >> 2) & 3); i++) {
		const uint8_t record[5] = {static_cast<uint8_t>(i + 1), 2, 3, 4, 5};
		kaBitMsg msg;
		msg.InitRead(record, 1 + i);
		Check(channel.SendReliableMessage(msg));
	}

	static uint8_t buffer[2 * kaMsgChannel::MAX_MESSAGE_SIZE];
	static uint8_t reliable[kaMsgChannel::MAX_MESSAGE_SIZE];
	size_t pos = 1;
	while (pos + 2 <= size) {
		const int header = data[pos] | (data[pos + 1] << 8);
		pos += 2;
		int length = header & 0x7FFF;
		if (static_cast<size_t>(length) > size - pos) {
			length = static_cast<int>(size - pos);
		}
		std::memcpy(buffer, data + pos, static_cast<size_t>(length));
		pos += static_cast<size_t>(length);
		if ((header & 0x8000) != 0 && length >= 8) {
			const uint32_t word = buffer[2] | (buffer[3] << 8) | (buffer[4] << 16) | (static_cast<uint32_t>(buffer[5]) << 24);
			const uint16_t tag = MsgChannel_ConnectionTag(SEED, word);
			buffer[6] = static_cast<uint8_t>(tag & 0xFF);
			buffer[7] = static_cast<uint8_t>(tag >> 8);
		}

		// The owner's buffer holds the largest message; anything longer arrives whole in a larger one.
		kaBitMsg msg;
		msg.InitWrite(buffer, length > kaMsgChannel::MAX_MESSAGE_SIZE ? length : kaMsgChannel::MAX_MESSAGE_SIZE);
		msg.SetSize(length);
		msg.ReadShort();

		const int incomingBefore = channel.GetIncomingSequence();
		const int outgoingBefore = channel.GetOutgoingSequence();
		int sequence = 0;
		bool accepted = false;
		Guarded([&] { accepted = channel.Process(peer, static_cast<int>(pos), msg, sequence); });
		Check(channel.GetOutgoingSequence() == outgoingBefore);
		Check(channel.GetIncomingSequence() >= incomingBefore);
		if (accepted) {
			Check(channel.GetIncomingSequence() == sequence && sequence > incomingBefore);
			Check(msg.GetReadCount() <= msg.GetSize() && msg.GetSize() <= kaMsgChannel::MAX_MESSAGE_SIZE);
		} else if (!channel.IsMalformed()) {
			Check(channel.GetIncomingSequence() == incomingBefore);
		}
		Check(channel.GetIncomingPacketLoss() >= 0.0f && channel.GetIncomingPacketLoss() <= 100.0f);

		kaBitMsg in;
		in.InitWrite(reliable, sizeof(reliable));
		int taken = 0;
		while (channel.GetReliableMessage(in)) {
			Check(in.GetSize() > 0 && in.GetSize() <= kaMsgChannel::MAX_MESSAGE_SIZE);
			Check(++taken < kaMsgChannel::MAX_MESSAGE_SIZE);
		}
	}
	return 0;
}
