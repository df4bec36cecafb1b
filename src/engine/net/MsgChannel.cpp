/*
 * Runs one end of a connection over datagrams: it numbers and tags packets, splits large messages
 * into fragments, meters the send rate and resends reliable records until the peer acknowledges
 * them. SendMessage packs the acknowledgement, queued records and the caller's message together,
 * then sends them whole or leaves the rest for SendNextFragment. Process does the reverse,
 * checking tag and order, gathering fragments and unpacking through ReadMessageData, which also
 * updates both reliable queues. Init must come before any traffic, as it makes the compressor, and
 * a fragmented message must be finished before the next SendMessage.
 */
#include "engine/net/MsgChannel.h"

#include <cstring>

#include "engine/cvars/CVar.h"
#include "engine/common/Common.h"
#include "engine/net/MsgChannelTag.h"
#include "lib/compress/Compressor.h"
#include "platform/Port.h"

kaCVar net_channelShowPackets("net_channelShowPackets", "0", CVAR_SYSTEM | CVAR_BOOL, "show all packets");
kaCVar net_channelShowDrop("net_channelShowDrop", "0", CVAR_SYSTEM | CVAR_BOOL, "show dropped packets");

namespace {

const int FRAGMENT_ALLOWANCE = 1141;        // one more fragment datagram with its headers
const int MAX_UNFRAGMENTED_BUDGET = 20;     // ms of sending a voice-sized message may take
const int RATE_WINDOW = 1000;
const int LOSS_WINDOW = 5000;
// After LOSS_WINDOW the counts fade to nothing within another 5000 ms, as 5000 * 0.0002 = 1.
const double LOSS_DECAY_PER_MSEC = 0.0002;
const int FRAGMENT_HEADER_SIZE = 4;         // offset, length
const int MAX_FRAGMENTS = 15;               // bits of the fragment mask

bool BadRemote(const netadr_t &adr) {
	return adr.type == NA_BAD || adr.type == NA_BOT;
}

} // namespace

// packedWriteFile is tied to packedMsg here, so what the compressor writes through it can be
// measured with packedMsg.GetSize() and sent from packedBuffer.
kaMsgChannel::kaMsgChannel() : packedWriteFile(packedMsg) {
	std::memset(&remoteAddress, 0, sizeof(remoteAddress));
	id = -1;
	tagSeed = 0;
	compressor = nullptr;
	unsentMsg.InitWrite(unsentBuffer, sizeof(unsentBuffer));
	packedMsg.InitWrite(packedBuffer, sizeof(packedBuffer));
	ResetConnection();
}

kaMsgChannel::~kaMsgChannel() {
	Shutdown();
}

void kaMsgChannel::Init(const netadr_t adr, const int id_, const uint32_t tagSeed_) {
	remoteAddress = adr;
	id = id_;
	tagSeed = tagSeed_;
	// The compressor is kept when Init is called again without a Shutdown, so reusing a channel
	// does not leak one.
	if (compressor == nullptr) {
		compressor = kaCompressor::AllocRunLength_ZeroBased();
	}
	ResetConnection();
}

// Everything a new connection starts from: no rate history, no loss, no fragments, empty queues.
void kaMsgChannel::ResetConnection() {
	malformed = false;
	portFixupReported = false;
	portFixupReportTime = 0;
	maxRate = DEFAULT_MAX_RATE;
	ResetRate();
	outgoingCompression = 0.0f;
	incomingCompression = 0.0f;
	incomingReceivedPackets = 0.0f;
	incomingDroppedPackets = 0.0f;
	incomingPacketLossTime = 0;
	// The first packet sent is number 1 and the last one received counts as 0, so the peer sees
	// the first packet as next in line and records no loss.
	outgoingSequence = 1;
	incomingSequence = 0;
	unsentFragments = false;
	unsentFragmentStart = 0;
	unsentMsg.BeginWriting();
	fragmentSequence = 0;
	fragmentLength = 0;
	// -1 means that the last fragment, which tells the full length, has not arrived.
	expectedLength = -1;
	fragmentMask = 0;
	ClearReliableMessages();
}

void kaMsgChannel::Shutdown() {
	// Safe to repeat, since deleting null does nothing; without a compressor, WriteMessageData and
	// ReadMessageData refuse to work until Init is called again.
	delete compressor;
	compressor = nullptr;
}

void kaMsgChannel::ResetRate() {
	lastSendTime = 0;
	lastDataBytes = 0;
	outgoingRateTime = 0;
	outgoingRateBytes = 0;
	incomingRateTime = 0;
	incomingRateBytes = 0;
}

bool kaMsgChannel::ShowDrops() const {
	return net_channelShowDrop.GetBool() || net_channelShowPackets.GetBool();
}

/*
==============================================================
	Rate control
==============================================================
*/

int64_t kaMsgChannel::OwedBytes(const int64_t deltaTime) const {
	// What is left of the bytes already sent after maxRate bytes per second have drained. With
	// 1200 bytes, a rate of 8000 and 100 ms gone, 1200 - 800 = 400 are owed; after 200 ms the
	// result is -400, an idle line.
	return static_cast<int64_t>(lastDataBytes) - deltaTime * maxRate / RATE_WINDOW;
}

bool kaMsgChannel::ReadyToSend(const int time) const {
	// A rate of 0 means no limit, here and in the other two checks.
	if (maxRate == 0) {
		return true;
	}
	const int64_t deltaTime = static_cast<int64_t>(time) - lastSendTime;
	if (deltaTime > RATE_WINDOW) {
		return true;
	}
	return OwedBytes(deltaTime) <= 0;
}

bool kaMsgChannel::ReadyToSendFragment(const int time, const int budgetMsec) const {
	if (maxRate == 0) {
		return true;
	}
	const int64_t deltaTime = static_cast<int64_t>(time) - lastSendTime;
	// A clock that went backwards counts as ready, so it cannot hold up the rest of a message that
	// is already under way.
	if (deltaTime < 0 || deltaTime > RATE_WINDOW) {
		return true;
	}
	const int64_t owed = OwedBytes(deltaTime);
	if (owed <= 0) {
		return true;
	}
	const int64_t budget = budgetMsec < 0 ? 0 : (budgetMsec > RATE_WINDOW ? RATE_WINDOW : budgetMsec);
	// One more fragment may go out early if it and the debt fit the budget. At a rate of 16000 and
	// 100 ms the bound is 1600, so a debt of up to 458 bytes passes. A budget of 0 or less leaves
	// this false.
	return owed + FRAGMENT_ALLOWANCE < static_cast<int64_t>(maxRate) * budget / RATE_WINDOW;
}

bool kaMsgChannel::CanSendUnfragmented(const int time, const int size, const int budgetMsec) const {
	if (size < 0 || unsentFragments) {
		return false;
	}
	// Sizes are taken before compression and with the whole reliable queue, so the estimate leans
	// to the high side.
	const int64_t estimate = static_cast<int64_t>(reliableSend.GetTotalSize()) + size + CHANNEL_HEADER_SIZE;
	if (estimate > MAX_UNFRAGMENTED_ESTIMATE) {
		return false;
	}
	if (budgetMsec <= 0) {
		return ReadyToSend(time);
	}
	if (maxRate == 0) {
		return true;
	}
	int64_t deltaTime = static_cast<int64_t>(time) - lastSendTime;
	// Clamping keeps a clock that went back from adding to the debt, and a long pause from
	// counting for more than one window.
	deltaTime = deltaTime < 0 ? 0 : (deltaTime > RATE_WINDOW ? RATE_WINDOW : deltaTime);
	int64_t owed = OwedBytes(deltaTime);
	if (owed < 0) {
		owed = 0;
	}
	// The budget is capped, so at a rate of 16000 a request for 50 ms still gets 20 ms, or 320
	// bytes, for debt and estimate together.
	const int64_t budget = budgetMsec < MAX_UNFRAGMENTED_BUDGET ? budgetMsec : MAX_UNFRAGMENTED_BUDGET;
	return owed + estimate <= static_cast<int64_t>(maxRate) * budget / RATE_WINDOW;
}

void kaMsgChannel::UpdateRate(const int time, const int size, int &rateTime, int &rateBytes) {
	// rateTime is stored one window in the past, so anything above RATE_WINDOW is the time since
	// the last update. A count of 4000 bytes updated 250 ms later gives a deltaTime of 1250, loses
	// 1000 and keeps 3000 before size is added. After a full second nothing of the old count
	// remains.
	const int64_t deltaTime = static_cast<int64_t>(time) - rateTime;
	if (deltaTime > RATE_WINDOW) {
		const int64_t decayTime = deltaTime - RATE_WINDOW < RATE_WINDOW ? deltaTime - RATE_WINDOW : RATE_WINDOW;
		int64_t bytes = rateBytes - decayTime * rateBytes / RATE_WINDOW;
		if (bytes < 0) {
			bytes = 0;
		}
		rateBytes = static_cast<int>(bytes);
	}
	rateBytes += size;
	rateTime = time - RATE_WINDOW;
}

void kaMsgChannel::UpdateOutgoingRate(const int time, const int size) {
	const int64_t deltaTime = static_cast<int64_t>(time) - lastSendTime;
	if (deltaTime > RATE_WINDOW) {
		lastDataBytes = size;
	} else {
		const int64_t owed = OwedBytes(deltaTime);
		// Unpaid bytes carry over to the next send, but idle time earns no credit: a negative debt
		// counts as 0. With 400 owed, a 500-byte packet leaves 900.
		lastDataBytes = static_cast<int>((owed > 0 ? owed : 0) + size);
	}
	lastSendTime = time;
	UpdateRate(time, size, outgoingRateTime, outgoingRateBytes);
}

void kaMsgChannel::UpdateIncomingRate(const int time, const int size) {
	UpdateRate(time, size, incomingRateTime, incomingRateBytes);
}

void kaMsgChannel::UpdatePacketLoss(const int time, const int numReceived, const int numDropped) {
	const int64_t deltaTime = static_cast<int64_t>(time) - incomingPacketLossTime;
	if (deltaTime > LOSS_WINDOW) {
		// The stamp is kept LOSS_WINDOW in the past, so the excess is the time since the last
		// call. After 1000 ms keep is 0.8, and 10 received packets count as 8. Both counts fade
		// alike, which leaves the percentage unchanged until new packets come in.
		double keep = 1.0 - static_cast<double>(deltaTime - LOSS_WINDOW) * LOSS_DECAY_PER_MSEC;
		if (keep < 0.0) {
			keep = 0.0;
		}
		incomingReceivedPackets = static_cast<float>(incomingReceivedPackets * keep);
		incomingDroppedPackets = static_cast<float>(incomingDroppedPackets * keep);
	}
	incomingPacketLossTime = time - LOSS_WINDOW;
	incomingReceivedPackets += static_cast<float>(numReceived);
	incomingDroppedPackets += static_cast<float>(numDropped);
}

float kaMsgChannel::GetIncomingPacketLoss() const {
	// In double, so that a huge count of drops still reads at most 100.
	const double total = static_cast<double>(incomingReceivedPackets) + incomingDroppedPackets;
	// With nothing counted the loss reads 0, which also avoids a division by zero. Nine received
	// and one dropped give 10.
	if (total <= 0.0) {
		return 0.0f;
	}
	return static_cast<float>(incomingDroppedPackets * 100.0 / total);
}

/*
==============================================================
	Reliable records
==============================================================
*/

int kaMsgChannel::ReliablePrefixSize(const int limit) const {
	// The size of the longest run of whole records from the front of the queue that fits limit.
	// Records of 40, 50 and 30 bytes under a limit of 100 give 90. None is skipped to fit a later
	// one, because the peer takes records strictly in order. A negative limit gives 0.
	const int total = reliableSend.GetTotalSize();
	if (total <= limit) {
		return total;
	}
	if (limit <= RELIABLE_RECORD_HEADER - 1) {
		return 0;
	}
	reliableSend.CopyToBuffer(queueCopy);
	int size = 0;
	while (total - size >= RELIABLE_RECORD_HEADER) {
		// The record length is stored low byte first: bytes 44 and 1 mean 44 + 256 = 300.
		const int length = queueCopy[size] | (queueCopy[size + 1] << 8);
		const int record = RELIABLE_RECORD_HEADER + length;
		if (length == 0 || size + record > total || size + record > limit) {
			break;
		}
		size += record;
	}
	return size;
}

int kaMsgChannel::ReliableSendSize(const int messageSize) const {
	return ReliablePrefixSize(MAX_UNPACKED_SIZE - messageSize);
}

int kaMsgChannel::GetMaxSendMessageSize() const {
	// Up to 4096 bytes of queued records are set aside, so a longer reliable queue does not shrink
	// the caller's message any further.
	const int size = MAX_UNPACKED_SIZE - ReliablePrefixSize(4096);
	return size > 0 ? size : 0;
}

bool kaMsgChannel::SendReliableMessage(const kaBitMsg &msg) {
	if (BadRemote(remoteAddress)) {
		return false;
	}
	// The message is only queued here. It rides along with later SendMessage calls, again and
	// again, until ReadMessageData sees it acknowledged.
	if (msg.GetSize() > MAX_RELIABLE_MESSAGE || !reliableSend.Add(msg.GetReadData(), msg.GetSize(), true)) {
		common->Warning("kaMsgChannel::SendReliableMessage: overflowed");
		return false;
	}
	return true;
}

bool kaMsgChannel::GetReliableMessage(kaBitMsg &msg) {
	// A message without a buffer would make the queue skip the record, losing it.
	if (msg.GetWriteData() == nullptr) {
		return false;
	}
	int size = 0;
	const bool got = reliableReceive.Get(msg.GetWriteData(), msg.GetMaxSize(), size, false);
	// When nothing was fetched the message is left empty and rewound, so old contents cannot be
	// read by mistake.
	msg.SetSize(got ? size : 0);
	msg.BeginReading();
	return got;
}

void kaMsgChannel::ClearReliableMessages() {
	// The send queue starts at 1 and the receive queue at 0, matching ReadMessageData, which
	// accepts just the record numbered one past the last received.
	reliableSend.Init(1);
	reliableReceive.Init(0);
}

/*
==============================================================
	Packing
==============================================================
*/

bool kaMsgChannel::WriteMessageData(kaBitMsg &out, const kaBitMsg &msg) {
	const int msgSize = msg.GetSize();
	if (msgSize > MAX_UNPACKED_SIZE || compressor == nullptr) {
		return false;
	}
	int reliableBytes = ReliablePrefixSize(MAX_UNPACKED_SIZE - msgSize);
	if (reliableBytes > 0) {
		// The copy is needed even after ReliablePrefixSize, which returns early without filling
		// queueCopy when the whole queue fits.
		reliableSend.CopyToBuffer(queueCopy);
	}
	for (;;) {
		kaBitMsg payload;
		payload.InitWrite(payloadBuffer, sizeof(payloadBuffer));
		// The acknowledgement travels in front of each message, so ordinary traffic is enough to
		// clear the peer's send queue.
		payload.WriteLong(reliableReceive.GetLast());
		payload.WriteData(queueCopy, reliableBytes);
		// A zero length ends the records and tells the reader that the unreliable message follows.
		payload.WriteShort(0);
		payload.WriteData(msg.GetReadData(), msgSize);

		packedMsg.BeginWriting();
		compressor->Init(&packedWriteFile, true, PACK_WORD_BITS);
		compressor->Write(payloadBuffer, payload.GetSize());
		compressor->FinishCompress();
		outgoingCompression = compressor->GetCompressionRatio();

		// The 2 is the unpacked size written ahead of the packed bytes. Nothing reaches out before
		// this test passes, so a failed call leaves it as it was.
		if (packedMsg.GetSize() + 2 <= out.GetRemainingSpace()) {
			out.WriteShort(payload.GetSize());
			out.WriteData(packedBuffer, packedMsg.GetSize());
			return true;
		}
		// Halving the record bytes on each retry ends the loop: the count comes down to 0, and if
		// the message alone does not fit either, the call fails.
		if (reliableBytes == 0) {
			return false;
		}
		// The unreliable message is never cut: fewer whole records ride along instead.
		reliableBytes = ReliablePrefixSize(reliableBytes / 2);
		if (reliableBytes > 0) {
			reliableSend.CopyToBuffer(queueCopy);
		}
	}
}

bool kaMsgChannel::ReadMessageData(kaBitMsg &out, const kaBitMsg &msg) {
	const int unpackedSize = msg.ReadShort();
	// The smallest payload is 6 bytes, a 4-byte acknowledgement and the 2-byte end of records.
	// Sizes that read as negative fail here too.
	if (unpackedSize < 6 || unpackedSize > out.GetMaxSize() || out.GetWriteData() == nullptr || compressor == nullptr) {
		if (net_channelShowDrop.GetBool()) {
			common->Printf("%s: bad message size %d\n", Sys_NetAdrToString(remoteAddress), unpackedSize);
		}
		return false;
	}
	// Two packed words stand for at most eight zero words: anything larger is a lie, refused
	// before any work is spent on it.
	const int packedBytes = msg.GetRemainingData();
	// With 10 packed bytes, at most 10 * 4 + 8 = 48 unpacked ones are believed.
	if (static_cast<int64_t>(unpackedSize) > static_cast<int64_t>(packedBytes) * 4 + 8) {
		if (net_channelShowDrop.GetBool()) {
			common->Printf("%s: message size %d exceeds its %d packed bytes\n", Sys_NetAdrToString(remoteAddress),
			               unpackedSize, packedBytes);
		}
		return false;
	}

	out.SetSize(unpackedSize);
	kaFile_BitMsg packedFile(msg);
	compressor->Init(&packedFile, false, PACK_WORD_BITS);
	if (compressor->Read(out.GetWriteData(), unpackedSize) < unpackedSize) {
		if (net_channelShowDrop.GetBool()) {
			common->Printf("%s: truncated compressed message\n", Sys_NetAdrToString(remoteAddress));
		}
		out.SetSize(0);
		return false;
	}
	incomingCompression = compressor->GetCompressionRatio();

	out.BeginReading();
	const int acknowledged = out.ReadLong();
	int skipped = 0;
	// Records up to the acknowledged number are finished and leave the queue: with 5, 6 and 7
	// waiting, an acknowledgement of 6 leaves 7. The first test stops the loop on an empty queue,
	// however large the number.
	while (reliableSend.GetFirst() != reliableSend.GetLast() && acknowledged >= reliableSend.GetFirst()) {
		if (!reliableSend.Get(nullptr, 0, skipped, true)) {
			break;
		}
	}

	for (;;) {
		const int length = out.ReadShort();
		// On success the read position stands right after the records, where the caller's own
		// message begins.
		if (length == 0) {
			return true;
		}
		const int remaining = out.GetRemainingData();
		if (out.IsReadOverflowed() || remaining < 4 || length < 1 || length + 4 > remaining) {
			if (net_channelShowDrop.GetBool()) {
				common->Printf("%s: bad reliable message\n", Sys_NetAdrToString(remoteAddress));
			}
			return false;
		}
		const int number = out.ReadLong();
		// Resent records are normal, since the peer repeats them until it sees an acknowledgement.
		// One already taken, or one beyond a gap, fails this test and is merely stepped over
		// below.
		if (number == reliableReceive.GetLast() + 1) {
			// A full queue keeps nothing; the peer sends the record again until it is taken.
			reliableReceive.Add(out.GetReadData() + out.GetReadCount(), length, false);
		}
		out.ReadData(nullptr, length);
	}
}

/*
==============================================================
	Sending
==============================================================
*/

int kaMsgChannel::SendMessage(kaPort &port, const int time, const kaBitMsg &msg) {
	// Returns the sequence number the message travels under, or -1 when it was not sent. Bots and
	// bad addresses have no one to send to.
	if (BadRemote(remoteAddress)) {
		return -1;
	}
	// unsentMsg still holds the rest of the earlier message, and starting a new one would
	// overwrite it.
	if (unsentFragments) {
		common->Error("kaMsgChannel::SendMessage: called with unsent fragments left");
	}
	const int sequence = outgoingSequence;
	const int reliableBytes = ReliablePrefixSize(MAX_UNPACKED_SIZE - msg.GetSize());
	const int estimate = msg.GetSize() + reliableBytes + CHANNEL_HEADER_SIZE;
	if (estimate > MAX_MESSAGE_SIZE) {
		common->Printf("kaMsgChannel::SendMessage: message too large, length = %i\n", estimate);
		return -1;
	}

	unsentMsg.InitWrite(unsentBuffer, sizeof(unsentBuffer));
	if (estimate <= MAX_UNFRAGMENTED_ESTIMATE) {
		unsentMsg.WriteShort(id);
		unsentMsg.WriteLong(outgoingSequence);
		unsentMsg.WriteUShort(MsgChannel_ConnectionTag(tagSeed, static_cast<uint32_t>(outgoingSequence)));
		// The estimate allowed one datagram, but the packed size decides. If it is too large, the
		// message takes the fragment path below.
		if (WriteMessageData(unsentMsg, msg) && unsentMsg.GetSize() <= MAX_UNFRAGMENTED_DATAGRAM) {
			port.SendPacket(remoteAddress, unsentMsg.GetReadData(), unsentMsg.GetSize());
			UpdateOutgoingRate(time, unsentMsg.GetSize());
			// The datagram's own number, as the receiving side's trace shows it.
			if (net_channelShowPackets.GetBool()) {
				common->Printf("%d send %4i : s = %i ack = %i\n", id, unsentMsg.GetSize(), sequence, incomingSequence);
			}
			outgoingSequence++;
			unsentMsg.BeginWriting();
			return sequence;
		}
		// Header and packed data are thrown away together: in the fragmented form unsentMsg holds
		// the packed body alone, as each fragment gets a header of its own.
		unsentMsg.BeginWriting();
	}

	if (!WriteMessageData(unsentMsg, msg)) {
		common->Printf("kaMsgChannel::SendMessage: message too large once packed, length = %i\n", estimate);
		unsentMsg.BeginWriting();
		return -1;
	}
	unsentFragments = true;
	unsentFragmentStart = 0;
	// Just the first fragment leaves now. The caller sends the others with SendNextFragment, as
	// the rate allows, before it may send another message.
	SendNextFragment(port, time);
	return sequence;
}

void kaMsgChannel::SendNextFragment(kaPort &port, const int time) {
	if (remoteAddress.type == NA_BAD || !unsentFragments) {
		return;
	}
	const int remaining = unsentMsg.GetSize() - unsentFragmentStart;
	const int length = remaining >= FRAGMENT_SIZE ? FRAGMENT_SIZE : remaining;
	// All fragments of a message share its sequence number. The added bit marks them as fragments
	// and is covered by the tag as well.
	const uint32_t word = static_cast<uint32_t>(outgoingSequence) | FRAGMENT_BIT;

	kaBitMsg fragment;
	fragment.InitWrite(fragmentPacket, sizeof(fragmentPacket));
	fragment.WriteShort(id);
	fragment.WriteLong(static_cast<int>(word));
	fragment.WriteUShort(MsgChannel_ConnectionTag(tagSeed, word));
	fragment.WriteShort(unsentFragmentStart);
	fragment.WriteShort(length);
	fragment.WriteData(unsentMsg.GetReadData() + unsentFragmentStart, length);

	port.SendPacket(remoteAddress, fragment.GetReadData(), fragment.GetSize());
	UpdateOutgoingRate(time, fragment.GetSize());
	if (net_channelShowPackets.GetBool()) {
		common->Printf("%d send %4i : s = %i fragment = %i,%i\n", id, fragment.GetSize(), outgoingSequence,
		               unsentFragmentStart, length);
	}
	unsentFragmentStart += length;
	// A message that fills its last fragment exactly is closed by an empty one.
	if (unsentFragmentStart == unsentMsg.GetSize() && length < FRAGMENT_SIZE) {
		outgoingSequence++;
		unsentFragments = false;
	}
}

/*
==============================================================
	Receiving
==============================================================
*/

bool kaMsgChannel::Process(const netadr_t from, const int time, kaBitMsg &msg, int &sequence) {
	// False does not have to mean an error: a stored fragment, a duplicate or a late packet gives
	// it too, and malformed is set for a tagged packet that could not be read. The id that
	// SendMessage writes first must already have been read from msg, as reading goes on with the
	// sequence.
	malformed = false;
	if (msg.GetRemainingData() <= 5) {
		if (ShowDrops()) {
			common->Printf("%s: runt packet\n", Sys_NetAdrToString(remoteAddress));
		}
		return false;
	}

	const uint32_t word = static_cast<uint32_t>(msg.ReadLong());
	sequence = static_cast<int>(word);
	const int tag = msg.ReadUShort();
	// The tag is checked before the port, the rate or the loss counts change, so a packet that
	// fails it leaves no trace in them.
	if (tag != MsgChannel_ConnectionTag(tagSeed, word)) {
		if (ShowDrops()) {
			common->Printf("%s: packet without this connection's tag\n", Sys_NetAdrToString(from));
		}
		return false;
	}

	if (from.port != remoteAddress.port) {
		// A peer that keeps flipping between ports would otherwise write a line per datagram.
		const int sinceReport = time - portFixupReportTime;
		// A negative interval means that the clock went back; it prints a line and sets the stamp
		// anew.
		if (!portFixupReported || sinceReport < 0 || sinceReport >= PORT_FIXUP_REPORT_MSEC) {
			common->Printf("kaMsgChannel::Process: fixing up a translated port\n");
			portFixupReported = true;
			portFixupReportTime = time;
		}
		remoteAddress.port = from.port;
	}

	UpdateIncomingRate(time, msg.GetSize());

	const bool fragmented = (word & FRAGMENT_BIT) != 0;
	int fragStart = 0;
	int fragLength = 0;
	if (fragmented) {
		sequence = static_cast<int>(word & ~FRAGMENT_BIT);
		if (msg.GetRemainingData() < FRAGMENT_HEADER_SIZE) {
			if (net_channelShowDrop.GetBool()) {
				common->Printf("%s: runt fragment header\n", Sys_NetAdrToString(remoteAddress));
			}
			malformed = true;
			return false;
		}
		fragStart = msg.ReadShort();
		fragLength = msg.ReadShort();
		if (net_channelShowPackets.GetBool()) {
			common->Printf("%d recv %4i : s = %i fragment = %i,%i\n", id, msg.GetSize(), sequence, fragStart,
			               fragLength);
		}
	} else if (net_channelShowPackets.GetBool()) {
		common->Printf("%d recv %4i : s = %i\n", id, msg.GetSize(), sequence);
	}

	// Numbers at or below the last finished message are duplicates or arrived too late, which
	// includes spare fragments of that message.
	if (sequence <= incomingSequence) {
		if (ShowDrops()) {
			common->Printf("%s: out of order packet %i at %i\n", Sys_NetAdrToString(remoteAddress), sequence,
			               incomingSequence);
		}
		return false;
	}
	// A newer message is already being gathered, so fragments of an older one are given up.
	if (sequence < fragmentSequence) {
		return false;
	}
	if (sequence > incomingSequence + 1) {
		// If 7 was the last finished message and 10 arrives, 8 and 9 count as 2 dropped.
		const int dropped = sequence - incomingSequence - 1;
		if (ShowDrops()) {
			common->Printf("%s: dropped %i packets at %i\n", Sys_NetAdrToString(remoteAddress), dropped, sequence);
		}
		UpdatePacketLoss(time, 0, dropped);
	}

	if (fragmented) {
		const int unread = msg.GetRemainingData();
		// Offset and length are read as signed shorts, so both can be negative. Offsets must be
		// multiples of FRAGMENT_SIZE, which keeps fragments from overlapping and gives each one
		// its own mask bit.
		if (fragStart < 0 || fragLength < 0 || fragLength > FRAGMENT_SIZE || fragLength > unread ||
		    fragStart + fragLength > MAX_MESSAGE_SIZE || fragStart % FRAGMENT_SIZE != 0) {
			if (ShowDrops()) {
				common->Printf("%s: illegal fragment range\n", Sys_NetAdrToString(remoteAddress));
			}
			UpdatePacketLoss(time, 0, 1);
			return false;
		}
		// An offset of 2 * FRAGMENT_SIZE sets bit 2, the value 4.
		const int bit = 1 << (fragStart / FRAGMENT_SIZE);
		const bool lastFragment = fragLength < FRAGMENT_SIZE;
		if (sequence == fragmentSequence) {
			// A repeated fragment would be added to fragmentLength twice and make the message look
			// complete too soon.
			if ((fragmentMask & bit) != 0) {
				return false;
			}
			if (expectedLength >= 0) {
				// Once the end is known, a second last fragment or one reaching past that end
				// contradicts it and is ignored.
				if (lastFragment || fragStart + fragLength > expectedLength) {
					return false;
				}
			} else if (lastFragment) {
				// Every fragment above the last one would lie beyond the message's end.
				const int above = ~((bit << 1) - 1) & ((1 << MAX_FRAGMENTS) - 1);
				if ((fragmentMask & above) != 0) {
					return false;
				}
				expectedLength = fragStart + fragLength;
			}
		} else {
			// The first fragment of a newer message discards whatever was gathered of the previous
			// one. Any fragment may come first, even the last.
			fragmentSequence = sequence;
			fragmentLength = 0;
			expectedLength = lastFragment ? fragStart + fragLength : -1;
			fragmentMask = 0;
		}
		msg.ReadData(fragmentBuffer + fragStart, fragLength);
		fragmentLength += fragLength;
		fragmentMask |= bit;
		UpdatePacketLoss(time, 1, 0);
		// Repeats are refused and fragments cannot overlap, so the byte count reaches
		// expectedLength when every piece is in place, in whatever order they came.
		if (expectedLength < 0 || fragmentLength != expectedLength) {
			return false;
		}
	} else {
		const int unread = msg.GetRemainingData();
		if (unread > MAX_MESSAGE_SIZE) {
			if (ShowDrops()) {
				common->Printf("%s: packet payload too large\n", Sys_NetAdrToString(remoteAddress));
			}
			UpdatePacketLoss(time, 0, 1);
			return false;
		}
		msg.ReadData(fragmentBuffer, unread);
		fragmentLength = unread;
		UpdatePacketLoss(time, 1, 0);
	}

	// The number is used up before unpacking, so a message that turns out unreadable is not tried
	// again from a duplicate.
	incomingSequence = sequence;
	kaBitMsg complete;
	complete.InitRead(fragmentBuffer, fragmentLength);
	// msg now becomes the output. Its packed bytes were copied to fragmentBuffer first, so
	// unpacking into msg does not overwrite the data being read.
	if (!ReadMessageData(msg, complete)) {
		malformed = true;
		return false;
	}
	return true;
}
