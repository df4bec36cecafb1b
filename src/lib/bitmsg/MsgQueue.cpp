/*
 * Packs variable-length messages into a fixed byte ring and chains such rings into a first-in,
 * first-out queue of time-stamped messages. Adding checks for room once, then writes length,
 * optional sequence number and payload through small wrapping helpers. Getting mirrors those
 * steps, and a record that fails a check empties the whole ring, since nothing else marks where
 * the next record begins. A ring can also travel inside a bit message or be saved to a file. The
 * chained queue writes to the first filling ring and reads the older, ready rings first.
 */
#include "lib/bitmsg/MsgQueue.h"

#include <cstring>

#include "engine/files/File.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/Lib.h"
#include "lib/math/simd/SIMD_Processor.h"

namespace {

const int QUEUE_MASK = kaMsgQueue::MAX_MSG_QUEUE_SIZE - 1;
const int SEQUENCED_HEADER = 6;     // length + sequence number
const int PLAIN_HEADER = 2;         // length
const int ROOM_RESERVE = 8;         // an Add needs its payload plus this much free
const int TIMESTAMP_SIZE = 4;

// Sequence numbers wrap around like the 32-bit field that carries them.
int NextSequence(int sequence) {
	// The sum is done unsigned because signed overflow is undefined: 2147483647 is followed by
	// -2147483648.
	return static_cast<int>(static_cast<uint32_t>(sequence) + 1u);
}

// The largest payload an empty ring accepts in each form.
const int MAX_QUEUED_PAYLOAD = kaMsgQueue::MAX_MSG_QUEUE_SIZE - 1 - ROOM_RESERVE;

} // namespace

/*
==============================================================
	kaMsgQueue
==============================================================
*/

kaMsgQueue::kaMsgQueue() {
	Init(0);
}

void kaMsgQueue::Init(int sequence) {
	nextGetSequence = sequence;
	nextAddSequence = sequence;
	readIndex = 0;
	writeIndex = 0;
}

void kaMsgQueue::Empty() {
	Init(0);
}

int kaMsgQueue::GetTotalSize() const {
	if (writeIndex >= readIndex) {
		return writeIndex - readIndex;
	}
	// The content wraps past the end here: readIndex 16380 and writeIndex 10 give 10 - 16380 +
	// 16384 = 14 bytes.
	return writeIndex - readIndex + MAX_MSG_QUEUE_SIZE;
}

int kaMsgQueue::GetSpaceLeft() const {
	// The byte held back keeps a full ring distinct from an empty one, as equal indexes mean
	// empty.
	return MAX_MSG_QUEUE_SIZE - 1 - GetTotalSize();
}

void kaMsgQueue::CopyToBuffer(uint8_t *dest) const {
	if (writeIndex >= readIndex) {
		SIMDProcessor->Memcpy(dest, ringBytes + readIndex, writeIndex - readIndex);
	} else {
		const int tail = MAX_MSG_QUEUE_SIZE - readIndex;
		SIMDProcessor->Memcpy(dest, ringBytes + readIndex, tail);
		SIMDProcessor->Memcpy(dest + tail, ringBytes, writeIndex);
	}
}

bool kaMsgQueue::AddRecord(const uint8_t *data1, const int size1, const uint8_t *data2, const int size2, bool sequencing, const char *caller) {
	// A record of length 0 reads back as damage and would drop the whole queue, and a
	// negative length would copy from outside the caller's buffer.
	const int64_t total = static_cast<int64_t>(size1) + size2;
	if (size1 < 0 || size2 < 0 || total == 0 || (data1 == nullptr && size1 > 0) || (data2 == nullptr && size2 > 0)) {
		kaLib::Warning("kaMsgQueue::%s: invalid record size %lld", caller, static_cast<long long>(total));
		return false;
	}
	// The reserve of 8 covers either header (2 or 6 bytes), so the writes below need no further
	// check. An empty ring has 16383 bytes free and so takes a payload of up to 16375. Refusal for
	// lack of room is silent and leaves the ring untouched.
	if (total + ROOM_RESERVE > GetSpaceLeft()) {
		return false;
	}
	WriteUShort(static_cast<int>(total));
	if (sequencing) {
		WriteLong(nextAddSequence);
	}
	// The counter advances in the plain form too, where the number is not stored; Get advances its
	// own counter in step.
	nextAddSequence = NextSequence(nextAddSequence);
	WriteData(data1, size1);
	WriteData(data2, size2);
	return true;
}

bool kaMsgQueue::Add(const uint8_t *data, const int size, bool sequencing) {
	return AddRecord(data, size, nullptr, 0, sequencing, "Add");
}

bool kaMsgQueue::AddConcat(const uint8_t *data1, const int size1, const uint8_t *data2, const int size2, bool sequencing) {
	return AddRecord(data1, size1, data2, size2, sequencing, "AddConcat");
}

bool kaMsgQueue::Reset(int &size) {
	size = 0;
	// Both tests for emptiness in Get must hold afterwards, so the counters are levelled as well
	// as the indexes. Keeping nextAddSequence lets records added later match the number Get
	// expects.
	nextGetSequence = nextAddSequence;
	readIndex = writeIndex;
	return false;
}

bool kaMsgQueue::Get(uint8_t *data, int dataSize, int &size, bool sequencing) {
	// The sequenced form goes by the counters and the plain form by the indexes.
	const bool empty = sequencing ? nextGetSequence == nextAddSequence : readIndex == writeIndex;
	if (empty) {
		size = 0;
		return false;
	}
	const int header = sequencing ? SEQUENCED_HEADER : PLAIN_HEADER;
	const int total = GetTotalSize();
	if (total < header) {
		kaLib::Warning("kaMsgQueue::Get: truncated queue record header");
		return Reset(size);
	}
	size = ReadUShort();
	// The total was taken before the length was read, so the full header comes off it: 10 bytes
	// held in the sequenced form leave 4 for the payload.
	const int available = total - header;
	// A destination smaller than the record counts as damage too, and costs every record still in
	// the ring. With a null destination dataSize is ignored.
	if (size == 0 || size > available || (data != nullptr && size > dataSize)) {
		kaLib::Warning("kaMsgQueue::Get: invalid record size %d (available %d, destination %d)", size, available, data != nullptr ? dataSize : 0);
		return Reset(size);
	}
	if (sequencing) {
		const int sequence = ReadLong();
		if (sequence != nextGetSequence) {
			kaLib::Warning("kaMsgQueue::Get: invalid record sequence %d (expected %d)", sequence, nextGetSequence);
			return Reset(size);
		}
	}
	ReadData(data, size);
	nextGetSequence = NextSequence(nextGetSequence);
	return true;
}

void kaMsgQueue::WriteTo(kaBitMsg &msg) {
	// At most 16383 bytes are held, so 16 bits suffice. The bytes go out in reading order, which
	// lets ReadFrom lay them down from index 0.
	msg.WriteBits(GetTotalSize(), 16);
	if (writeIndex >= readIndex) {
		msg.WriteData(ringBytes + readIndex, writeIndex - readIndex);
	} else {
		msg.WriteData(ringBytes + readIndex, MAX_MSG_QUEUE_SIZE - readIndex);
		msg.WriteData(ringBytes, writeIndex);
	}
}

void kaMsgQueue::FlushTo(kaBitMsg &msg) {
	WriteTo(msg);
	// This also sets both sequence counters back to 0.
	Empty();
}

void kaMsgQueue::ReadFrom(const kaBitMsg &msg) {
	Empty();
	const int size = msg.ReadBits(16);
	int available = msg.GetSize() - msg.GetReadCount();
	if (available < 0) {
		available = 0;
	}
	// A size field cut off by the end of the message reads as -1: the same damage.
	if (size < 0 || size > MAX_MSG_QUEUE_SIZE - 1 || available < size) {
		kaLib::Warning("kaMsgQueue::ReadFrom: invalid encoded queue size %d", size);
		// Stepping over the bytes that are present moves the message past the bad queue before the
		// overflow is flagged. A size of -1 skips nothing.
		const int skip = size < available ? size : available;
		if (skip > 0) {
			msg.ReadData(nullptr, skip);
		}
		msg.SetReadOverflow();
		return;
	}
	// writeIndex is still 0 at this point, so a short read leaves the queue empty.
	if (msg.ReadData(ringBytes, size) < size) {
		kaLib::Warning("kaMsgQueue::ReadFrom: truncated encoded queue");
		return;
	}
	writeIndex = size;

	// Walks the plain framing to prove that the records fill the data exactly. Bytes 3, 0 and
	// three of payload move pos from 0 to 2 to 5. The data starts at index 0 and cannot wrap, so
	// no mask is needed. The counters stay 0, so these records can be taken only in the plain
	// form.
	int pos = 0;
	while (pos < size) {
		if (size - pos == 1) {
			kaLib::Warning("kaMsgQueue::ReadFrom: truncated nested record header");
			msg.SetReadOverflow();
			Empty();
			return;
		}
		const int length = ringBytes[pos] | (ringBytes[pos + 1] << 8);
		pos += PLAIN_HEADER;
		if (length == 0 || length > size - pos) {
			kaLib::Warning("kaMsgQueue::ReadFrom: invalid nested record size %d", length);
			msg.SetReadOverflow();
			Empty();
			return;
		}
		pos += length;
	}
}

void kaMsgQueue::Save(kaFile *file) const {
	file->WriteInt(nextGetSequence);
	file->WriteInt(nextAddSequence);
	file->WriteInt(readIndex);
	file->WriteInt(writeIndex);
	// The indexes are stored as they are, so Restore must put the bytes back at the same ring
	// positions.
	if (writeIndex >= readIndex) {
		file->Write(ringBytes + readIndex, writeIndex - readIndex);
	} else {
		file->Write(ringBytes + readIndex, MAX_MSG_QUEUE_SIZE - readIndex);
		file->Write(ringBytes, writeIndex);
	}
}

void kaMsgQueue::Restore(kaFile *file) {
	int values[4];
	bool complete = true;
	for (int &value : values) {
		value = 0;
		// The read stands before the && so that it runs even after an earlier one failed.
		complete = file->ReadInt(value) == 4 && complete;
	}
	if (!complete) {
		kaLib::Warning("kaMsgQueue::Restore: truncated saved queue");
		Empty();
		return;
	}
	const int savedRead = values[2];
	const int savedWrite = values[3];
	// The indexes place bytes in the ring: anything outside it comes from a damaged file.
	if (savedRead < 0 || savedRead > QUEUE_MASK || savedWrite < 0 || savedWrite > QUEUE_MASK) {
		kaLib::Warning("kaMsgQueue::Restore: invalid ring indexes %d %d", savedRead, savedWrite);
		Empty();
		return;
	}
	nextGetSequence = values[0];
	nextAddSequence = values[1];
	readIndex = savedRead;
	writeIndex = savedWrite;
	int expected;
	int got;
	if (writeIndex >= readIndex) {
		expected = writeIndex - readIndex;
		got = file->Read(ringBytes + readIndex, expected);
	} else {
		const int tail = MAX_MSG_QUEUE_SIZE - readIndex;
		expected = tail + writeIndex;
		got = file->Read(ringBytes + readIndex, tail);
		// The wrapped part is read only after a complete tail; otherwise its bytes would come from
		// the wrong place in the file.
		if (got == tail) {
			got += file->Read(ringBytes, writeIndex);
		}
	}
	if (got != expected) {
		kaLib::Warning("kaMsgQueue::Restore: truncated saved queue");
		Empty();
	}
}

void kaMsgQueue::WriteByte(uint8_t b) {
	ringBytes[writeIndex] = b;
	// The mask takes 16383 + 1 back to 0.
	writeIndex = (writeIndex + 1) & QUEUE_MASK;
}

uint8_t kaMsgQueue::ReadByte() {
	const uint8_t b = ringBytes[readIndex];
	readIndex = (readIndex + 1) & QUEUE_MASK;
	return b;
}

void kaMsgQueue::WriteShort(int s) {
	WriteByte(static_cast<uint8_t>(s & 0xFF));
	WriteByte(static_cast<uint8_t>((s >> 8) & 0xFF));
}

void kaMsgQueue::WriteUShort(int s) {
	WriteShort(s);
}

int kaMsgQueue::ReadShort() {
	const int low = ReadByte();
	const int high = ReadByte();
	// The cast through int16_t restores the sign: two bytes of 0xFF give -1 here but 65535 from
	// ReadUShort.
	return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

int kaMsgQueue::ReadUShort() {
	const int low = ReadByte();
	const int high = ReadByte();
	return low | (high << 8);
}

void kaMsgQueue::WriteLong(int l) {
	const uint32_t u = static_cast<uint32_t>(l);
	WriteByte(static_cast<uint8_t>(u & 0xFF));
	WriteByte(static_cast<uint8_t>((u >> 8) & 0xFF));
	WriteByte(static_cast<uint8_t>((u >> 16) & 0xFF));
	WriteByte(static_cast<uint8_t>((u >> 24) & 0xFF));
}

int kaMsgQueue::ReadLong() {
	// Each ReadByte moves readIndex, so the calls are kept in separate statements; within one
	// expression their order would not be fixed.
	uint32_t u = ReadByte();
	u |= static_cast<uint32_t>(ReadByte()) << 8;
	u |= static_cast<uint32_t>(ReadByte()) << 16;
	u |= static_cast<uint32_t>(ReadByte()) << 24;
	return static_cast<int>(u);
}

void kaMsgQueue::WriteData(const uint8_t *data, const int size) {
	// Add passes a null second part of size 0, which must not reach memcpy.
	if (size <= 0) {
		return;
	}
	// With writeIndex 16380 and size 10, 4 bytes go at the end and 6 at the start, leaving
	// writeIndex at 6.
	const int first = size < MAX_MSG_QUEUE_SIZE - writeIndex ? size : MAX_MSG_QUEUE_SIZE - writeIndex;
	std::memcpy(ringBytes + writeIndex, data, static_cast<size_t>(first));
	if (size > first) {
		std::memcpy(ringBytes, data + first, static_cast<size_t>(size - first));
	}
	writeIndex = (writeIndex + size) & QUEUE_MASK;
}

void kaMsgQueue::ReadData(uint8_t *data, const int size) {
	if (size <= 0) {
		return;
	}
	if (data != nullptr) {
		const int first = size < MAX_MSG_QUEUE_SIZE - readIndex ? size : MAX_MSG_QUEUE_SIZE - readIndex;
		std::memcpy(data, ringBytes + readIndex, static_cast<size_t>(first));
		if (size > first) {
			std::memcpy(data + first, ringBytes, static_cast<size_t>(size - first));
		}
	}
	readIndex = (readIndex + size) & QUEUE_MASK;
}

/*
==============================================================
	kaBitMsgQueue
==============================================================
*/

// A ring and the node that links it into one of the two lists.
struct kaBitMsgQueue::ringNode_t : public kaMsgQueue {
	ringNode_t() { node.SetOwner(this); }
	kaLinkList<kaMsgQueue> node;
};

kaBitMsgQueue::kaBitMsgQueue() : cachedTimestamp(0), hasCachedTimestamp(false) {
}

kaBitMsgQueue::~kaBitMsgQueue() {
	// The list heads only unlink their nodes when destroyed, so the rings have to be deleted here.
	FreeQueues(fillingQueues);
	FreeQueues(readyQueues);
}

void kaBitMsgQueue::FreeQueues(kaLinkList<kaMsgQueue> &list) {
	kaMsgQueue *queue;
	while ((queue = list.First()) != nullptr) {
		// The cast is required: kaMsgQueue has no virtual destructor, and the loop ends only
		// because destroying the node unlinks it.
		delete static_cast<ringNode_t *>(queue);    // the node leaves the list as it goes
	}
}

void kaBitMsgQueue::Init() {
	FreeQueues(fillingQueues);
	FreeQueues(readyQueues);
	cachedTimestamp = 0;
	hasCachedTimestamp = false;
}

bool kaBitMsgQueue::Add(const kaBitMsg &msg, const int timestamp) {
	const int size = msg.GetSize();
	// Checked before anything is written: a timestamp without its record would make the
	// next record read as a timestamp. An empty record would read back as damage.
	if (size <= 0 || size > MAX_QUEUED_PAYLOAD - TIMESTAMP_SIZE) {
		kaLib::Warning("kaBitMsgQueue::Add: cannot queue a message of %d bytes", size);
		return false;
	}
	kaMsgQueue *queue = fillingQueues.First();
	// A message of 100 bytes needs 112 free: 4 for the timestamp and 8 for the reserve that Add
	// checks again. A ring without that room is retired even if a shorter message would still fit,
	// which keeps messages in order. Rings behind the first are empty spares.
	while (queue != nullptr && queue->GetSpaceLeft() < size + TIMESTAMP_SIZE + ROOM_RESERVE) {
		static_cast<ringNode_t *>(queue)->node.AddToEnd(readyQueues);
		queue = fillingQueues.First();
	}
	if (queue == nullptr) {
		ringNode_t *ring = new ringNode_t;
		ring->node.AddToEnd(fillingQueues);
		queue = ring;
	}
	queue->WriteLong(timestamp);
	return queue->Add(msg.GetReadData(), size, false);
}

kaMsgQueue *kaBitMsgQueue::FindReadQueue() {
	kaMsgQueue *queue;
	while ((queue = readyQueues.First()) != nullptr) {
		if (queue->GetTotalSize() != 0) {
			return queue;
		}
		// An emptied ring becomes a spare.
		queue->Init(0);
		static_cast<ringNode_t *>(queue)->node.AddToEnd(fillingQueues);
	}
	// Only the first filling ring can hold data, and it is newer than anything in the ready list.
	queue = fillingQueues.First();
	if (queue != nullptr && queue->GetTotalSize() != 0) {
		return queue;
	}
	return nullptr;
}

bool kaBitMsgQueue::GetTimestamp(int &timestamp) {
	if (hasCachedTimestamp) {
		timestamp = cachedTimestamp;
		return true;
	}
	kaMsgQueue *queue = FindReadQueue();
	if (queue == nullptr) {
		return false;
	}
	// Reading takes the timestamp out of the ring, so it is cached for repeated calls and for the
	// Get that takes its record.
	cachedTimestamp = queue->ReadLong();
	hasCachedTimestamp = true;
	timestamp = cachedTimestamp;
	return true;
}

bool kaBitMsgQueue::Get(kaBitMsg &msg, int &timestamp) {
	if (msg.GetWriteData() == nullptr) {
		kaLib::Error("kaBitMsgQueue::Get: cannot write to message");
	}
	if (!GetTimestamp(timestamp)) {
		msg.SetSize(0);
		return false;
	}
	// The ring the timestamp came from is still the first one holding anything.
	kaMsgQueue *queue = FindReadQueue();
	int size = 0;
	// The timestamp belongs to this record whether or not it can be taken.
	hasCachedTimestamp = false;
	if (queue == nullptr || !queue->Get(msg.GetWriteData(), msg.GetMaxSize(), size, false)) {
		msg.SetSize(0);
		return false;
	}
	msg.SetSize(size);
	msg.BeginReading();
	return true;
}
