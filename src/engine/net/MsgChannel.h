#pragma once

#include <cstdint>

#include "engine/files/File_BitMsg.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/bitmsg/MsgQueue.h"
#include "platform/NetAdr.h"

class kaCompressor;
class kaPort;

/*
==============================================================
	kaMsgChannel: the sequenced, rate-limited, fragmenting and packing
	channel between one network client and one server. Every datagram
	carries the reliable records the peer has not acknowledged, then one
	unreliable message. Nothing is allocated per datagram: the buffers are
	members and the compressor is made once and reused.
==============================================================
*/
class kaMsgChannel {
public:
	static const int FRAGMENT_SIZE = 1132;              // payload of every fragment but the last
	static const int MAX_PACKETLEN = 1400;              // buffer of one fragment datagram
	static const int MAX_MESSAGE_SIZE = 16384;          // packed message, reassembly buffer
	static const int CHANNEL_HEADER_SIZE = 8;           // id, sequence word, tag
	static const int MAX_UNPACKED_SIZE = MAX_MESSAGE_SIZE - CHANNEL_HEADER_SIZE;
	static const int MAX_UNFRAGMENTED_ESTIMATE = 1131;
	static const int MAX_UNFRAGMENTED_DATAGRAM = CHANNEL_HEADER_SIZE + MAX_UNFRAGMENTED_ESTIMATE;
	static const int MAX_RELIABLE_MESSAGE = 16320;
	static const int RELIABLE_RECORD_HEADER = 6;        // 16-bit length, 32-bit number
	static const int DEFAULT_MAX_RATE = 50000;
	static const int PACKED_BUFFER_SIZE = 32832;        // worst growth of the packer with room to spare
	static const uint32_t FRAGMENT_BIT = 0x80000000u;  // of the sequence word: a fragment datagram
	static const int PACK_WORD_BITS = 3;

	kaMsgChannel();
	~kaMsgChannel();
	kaMsgChannel(const kaMsgChannel &) = delete;
	kaMsgChannel &operator=(const kaMsgChannel &) = delete;

	void Init(const netadr_t adr, const int id, const uint32_t tagSeed);
	void Shutdown();
	void ResetRate();

	void SetMaxOutgoingRate(int rate) { maxRate = rate; }
	int GetMaxOutgoingRate() const { return maxRate; }
	const netadr_t &GetRemoteAddress() const { return remoteAddress; }
	int GetChannelId() const { return id; }
	uint32_t GetTagSeed() const { return tagSeed; }
	int GetOutgoingRate() const { return outgoingRateBytes; }
	int GetIncomingRate() const { return incomingRateBytes; }
	float GetOutgoingCompression() const { return outgoingCompression; }
	float GetIncomingCompression() const { return incomingCompression; }
	float GetIncomingPacketLoss() const;
	float GetIncomingReceivedPackets() const { return incomingReceivedPackets; }
	float GetIncomingDroppedPackets() const { return incomingDroppedPackets; }
	int GetOutgoingSequence() const { return outgoingSequence; }
	int GetIncomingSequence() const { return incomingSequence; }
	bool UnsentFragmentsLeft() const { return unsentFragments; }
	// The last Process saw this connection's tag on a datagram that could not be read.
	bool IsMalformed() const { return malformed; }

	bool ReadyToSend(const int time) const;
	bool ReadyToSendFragment(const int time, const int budgetMsec) const;
	bool CanSendUnfragmented(const int time, const int size, const int budgetMsec) const;

	int ReliablePrefixSize(const int limit) const;
	int ReliableSendSize(const int messageSize) const;
	int GetMaxSendMessageSize() const;

	// The message's sequence number, or -1 when it cannot go.
	int SendMessage(kaPort &port, const int time, const kaBitMsg &msg);
	void SendNextFragment(kaPort &port, const int time);

	// msg is the received datagram with its channel id read; on true it holds the unpacked
	// payload, read position at the unreliable message. msg needs a writable buffer.
	bool Process(const netadr_t from, const int time, kaBitMsg &msg, int &sequence);

	bool SendReliableMessage(const kaBitMsg &msg);
	bool GetReliableMessage(kaBitMsg &msg);
	void ClearReliableMessages();

	void UpdateOutgoingRate(const int time, const int size);
	void UpdateIncomingRate(const int time, const int size);
	void UpdatePacketLoss(const int time, const int numReceived, const int numDropped);

	bool WriteMessageData(kaBitMsg &out, const kaBitMsg &msg);
	bool ReadMessageData(kaBitMsg &out, const kaBitMsg &msg);

private:
	void ResetConnection();
	netadr_t remoteAddress;
	int id;
	uint32_t tagSeed;
	bool malformed;
	// The last report of the peer's port changing; at most one a second.
	static const int PORT_FIXUP_REPORT_MSEC = 1000;
	bool portFixupReported;
	int portFixupReportTime;
	int maxRate;
	kaCompressor *compressor;

	int lastSendTime;
	int lastDataBytes;

	int outgoingRateTime;
	int outgoingRateBytes;
	int incomingRateTime;
	int incomingRateBytes;

	float outgoingCompression;
	float incomingCompression;

	float incomingReceivedPackets;
	float incomingDroppedPackets;
	int incomingPacketLossTime;

	int outgoingSequence;
	int incomingSequence;

	bool unsentFragments;
	int unsentFragmentStart;
	uint8_t unsentBuffer[MAX_MESSAGE_SIZE];
	kaBitMsg unsentMsg;

	int fragmentSequence;
	int fragmentLength;
	int expectedLength;     // -1 while the last fragment has not arrived
	int fragmentMask;
	uint8_t fragmentBuffer[MAX_MESSAGE_SIZE];

	kaMsgQueue reliableSend;
	kaMsgQueue reliableReceive;

	// Scratch space of packing and unpacking, kept here so no datagram allocates.
	uint8_t payloadBuffer[MAX_MESSAGE_SIZE];
	uint8_t packedBuffer[PACKED_BUFFER_SIZE];
	uint8_t fragmentPacket[MAX_PACKETLEN];
	mutable uint8_t queueCopy[kaMsgQueue::MAX_MSG_QUEUE_SIZE];
	kaBitMsg packedMsg;
	kaFile_BitMsg packedWriteFile;

	// P of the rate control: bytes still owed at time, in 64 bits.
	int64_t OwedBytes(const int64_t deltaTime) const;
	static void UpdateRate(const int time, const int size, int &rateTime, int &rateBytes);
	bool ShowDrops() const;
};
