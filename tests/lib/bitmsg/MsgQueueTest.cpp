/*
 * Checks a ring-buffer queue of framed records and a larger queue of timestamped messages built
 * from many records. Payloads come from a repeatable byte pattern, so the expected contents can be
 * computed again instead of stored. Helpers frame records by hand and push the ring positions
 * close to the end, which lets the tests compare the held bytes exactly even when a record wraps.
 * The same contents are then sent through the two stored forms, a bit message and a file. Damaged
 * input must leave the queue empty and usable, with one warning that names the cause.
 */
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/files/File_Memory.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/bitmsg/MsgQueue.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using QueueBytes = std::vector<uint8_t>;

class MsgQueueTest : public LibTest {};

const int RING = kaMsgQueue::MAX_MSG_QUEUE_SIZE;

// Byte i is seed * 31 + i * 7, cut to eight bits. Neighbouring bytes differ, so data that is
// shifted by one or joined wrongly at the ring end does not compare equal.
QueueBytes Pattern(int size, int seed) {
	QueueBytes b(static_cast<size_t>(size));
	for (int i = 0; i < size; i++) {
		b[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7);
	}
	return b;
}

// Copies the held bytes, headers included, in queue order without consuming them. The destination
// has to be sized from GetTotalSize first.
QueueBytes Contents(const kaMsgQueue &q) {
	QueueBytes b(static_cast<size_t>(q.GetTotalSize()));
	q.CopyToBuffer(b.data());
	return b;
}

// The framed form of a record as it lies in the ring.
void Frame(QueueBytes &out, const QueueBytes &payload, bool sequenced, int sequence) {
	// The length counts the payload only, low byte first; the optional four-byte sequence number
	// follows in the same byte order.
	const size_t n = payload.size();
	out.push_back(static_cast<uint8_t>(n & 0xFF));
	out.push_back(static_cast<uint8_t>(n >> 8));
	if (sequenced) {
		for (int i = 0; i < 4; i++) {
			out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(sequence) >> (8 * i)));
		}
	}
	out.insert(out.end(), payload.begin(), payload.end());
}

// Moves the empty queue's positions to RING - margin by passing two records through it, so the
// next records wrap.
void MoveNearEnd(kaMsgQueue &q, bool sequenced, int margin) {
	// Expects a queue whose positions are still at 0, and advances both counters by two. For a
	// margin of 3 the target is 16381, split into totals of 8190 and 8191. One unsequenced record
	// of that total would need 16379 payload bytes, more than Add accepts.
	const int header = sequenced ? 6 : 2;
	const int target = RING - margin;
	const int first = target / 2;
	for (const int total : {first, target - first}) {
		// The header is part of the distance travelled, so it is taken off the payload.
		QueueBytes filler(static_cast<size_t>(total - header));
		ASSERT_TRUE(q.Add(filler.data(), static_cast<int>(filler.size()), sequenced));
		int size = 0;
		// A null destination discards the record while still moving the read position.
		ASSERT_TRUE(q.Get(nullptr, 0, size, sequenced));
	}
	ASSERT_EQ(q.GetTotalSize(), 0);
}

TEST_F(MsgQueueTest, CapacityIsRingLessOneWithAnEightByteReserve) {
	for (const bool sequenced : {true, false}) {
		kaMsgQueue q;
		// One byte of the ring stays unused, so that a full ring does not look like an empty one.
		EXPECT_EQ(q.GetSpaceLeft(), RING - 1);
		QueueBytes big(16376);
		// Add asks for the payload plus 8 bytes whichever header is used: 16375 + 8 = 16383 just
		// fits and 16376 + 8 does not. Lack of space is an ordinary refusal and gives no warning.
		EXPECT_FALSE(q.Add(big.data(), 16376, sequenced));
		EXPECT_EQ(q.GetTotalSize(), 0);
		EXPECT_EQ(q.GetLast(), 0) << "a refused Add changes nothing";
		EXPECT_TRUE(q.Add(big.data(), 16375, sequenced));
		// Only the real header is stored, so part of the reserve remains as free space.
		EXPECT_EQ(q.GetTotalSize(), 16375 + (sequenced ? 6 : 2));
		EXPECT_EQ(q.GetSpaceLeft(), RING - 1 - q.GetTotalSize());
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(MsgQueueTest, SequencedRecordCarriesItsNumber) {
	kaMsgQueue q;
	// Sets both counters, so the first record is numbered 1 and expected as 1.
	q.Init(1);
	const QueueBytes payload = {0xAA, 0xBB, 0xCC};
	ASSERT_TRUE(q.Add(payload.data(), 3, true));
	EXPECT_EQ(Contents(q), (QueueBytes{3, 0, 1, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
	EXPECT_EQ(q.nextAddSequence, 2);

	uint8_t out[8] = {};
	int size = -1;
	ASSERT_TRUE(q.Get(out, sizeof(out), size, true));
	EXPECT_EQ(size, 3);
	EXPECT_EQ(QueueBytes(out, out + 3), payload);
	EXPECT_EQ(q.nextGetSequence, 2);
	// An empty queue is no error: Get returns false and sets size to 0.
	EXPECT_FALSE(q.Get(out, sizeof(out), size, true));
	EXPECT_EQ(size, 0);
}

TEST_F(MsgQueueTest, SequenceNumbersWrapAround) {
	kaMsgQueue q;
	// The second record is numbered 0x80000000, which is negative as an int. Writing and checking
	// the numbers has to carry on across that step without a warning.
	q.Init(0x7FFFFFFF);
	const uint8_t d[1] = {9};
	ASSERT_TRUE(q.Add(d, 1, true));
	ASSERT_TRUE(q.Add(d, 1, true));
	EXPECT_EQ(Contents(q), (QueueBytes{1, 0, 0xFF, 0xFF, 0xFF, 0x7F, 9, 1, 0, 0, 0, 0, 0x80, 9}));
	uint8_t out[1];
	int size = 0;
	EXPECT_TRUE(q.Get(out, 1, size, true));
	EXPECT_TRUE(q.Get(out, 1, size, true));
	EXPECT_EQ(q.nextGetSequence, static_cast<int>(0x80000001u));
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(MsgQueueTest, UnsequencedRecordsStillCountAndAddConcatJoins) {
	kaMsgQueue q;
	const uint8_t a[] = {1, 2};
	const uint8_t b[] = {3, 4, 5};
	// The two parts become one record with a single length of 5.
	ASSERT_TRUE(q.AddConcat(a, 2, b, 3, false));
	EXPECT_EQ(Contents(q), (QueueBytes{5, 0, 1, 2, 3, 4, 5}));
	// The counters advance even though the record carries no number.
	EXPECT_EQ(q.GetLast(), 1);
	uint8_t out[5];
	int size = 0;
	ASSERT_TRUE(q.Get(out, 5, size, false));
	EXPECT_EQ(QueueBytes(out, out + 5), (QueueBytes{1, 2, 3, 4, 5}));
	EXPECT_EQ(q.GetFirst(), 1);
}

TEST_F(MsgQueueTest, AddRefusesSizesThatCannotBeFramed) {
	kaMsgQueue q;
	const uint8_t data[4] = {};
	// Each part has to be valid by itself. The last row adds up to more than an int can hold, so
	// looking only at the sum would not be enough.
	const struct {
		const uint8_t *d1;
		int s1;
		const uint8_t *d2;
		int s2;
	} cases[] = {
		{data, -1, nullptr, 0},
		{data, 0, nullptr, 0},      // a zero length reads back as a damaged record
		{nullptr, 4, nullptr, 0},
		{data, 4, data, -5},
		{data, -4, data, 4},        // the sum is 0 but neither part is valid
		{data, 0x7FFFFFFF, data, 2},
	};
	for (const auto &c : cases) {
		Common().Clear();
		EXPECT_FALSE(q.AddConcat(c.d1, c.s1, c.d2, c.s2, true)) << c.s1 << " " << c.s2;
		EXPECT_EQ(q.GetTotalSize(), 0);
		EXPECT_EQ(q.GetLast(), 0);
	}
	Common().Clear();
	EXPECT_FALSE(q.Add(data, -1, false));
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "kaMsgQueue::Add: invalid record size -1");
}

TEST_F(MsgQueueTest, DamagedRecordsDropTheQueue) {
	// Wrong sequence number.
	{
		kaMsgQueue q;
		const uint8_t d[3] = {1, 2, 3};
		q.Add(d, 3, true);
		q.Add(d, 3, true);
		// The counters are moved away from the records: the ring holds number 0 while Get expects
		// 5.
		q.nextGetSequence = 5;
		q.nextAddSequence = 7;
		int size = -1;
		uint8_t out[3];
		EXPECT_FALSE(q.Get(out, 3, size, true));
		EXPECT_EQ(size, 0);
		EXPECT_EQ(q.GetTotalSize(), 0);
		// After the drop the get counter catches up with the add counter, so the next record added
		// will match.
		EXPECT_EQ(q.nextGetSequence, 7);
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_EQ(Common().warnings[0], "kaMsgQueue::Get: invalid record sequence 0 (expected 5)");
	}
	// Destination too small.
	{
		Common().Clear();
		kaMsgQueue q;
		QueueBytes d = Pattern(20, 1);
		q.Add(d.data(), 20, false);
		q.Add(d.data(), 20, false);
		uint8_t out[10];
		int size = -1;
		EXPECT_FALSE(q.Get(out, 10, size, false));
		EXPECT_EQ(size, 0);
		EXPECT_EQ(q.GetTotalSize(), 0);
		ASSERT_EQ(Common().warnings.size(), 1u);
		// Two records of 22 bytes are held; once the two length bytes are taken, 42 remain. The
		// second record is lost as well, although it is undamaged.
		EXPECT_EQ(Common().warnings[0], "kaMsgQueue::Get: invalid record size 20 (available 42, destination 10)");
	}
	// Counters claim a record the ring does not hold.
	{
		Common().Clear();
		kaMsgQueue q;
		// The counters alone announce a record here, so Get has to check the bytes really held
		// before it reads a header.
		q.nextAddSequence = 1;
		int size = -1;
		EXPECT_FALSE(q.Get(nullptr, 0, size, true));
		EXPECT_EQ(q.nextGetSequence, 1);
		ASSERT_EQ(Common().warnings.size(), 1u);
		EXPECT_EQ(Common().warnings[0], "kaMsgQueue::Get: truncated queue record header");
	}
}

// Random traffic through a ring that wraps many times, against a plain queue of payloads.
TEST_F(MsgQueueTest, RingWrapsAgainstModel) {
	for (const bool sequenced : {true, false}) {
		std::mt19937 rng(sequenced ? 7 : 11);
		kaMsgQueue q;
		q.Init(100);
		std::deque<QueueBytes> model;
		int nextSeq = 100;
		int firstSeq = 100;
		for (int step = 0; step < 4000; step++) {
			// Two steps in three add, so the ring tends to fill up and refusals occur as well.
			if (rng() % 3 != 0) {
				const int size = 1 + static_cast<int>(rng() % (rng() % 8 == 0 ? 3000 : 200));
				const QueueBytes payload = Pattern(size, step);
				// Works out the result of Add beforehand from the payload plus the 8-byte reserve.
				const bool fits = size + 8 <= q.GetSpaceLeft();
				const int before = q.GetTotalSize();
				ASSERT_EQ(q.Add(payload.data(), size, sequenced), fits);
				if (fits) {
					model.push_back(payload);
					nextSeq++;
					if (Contents(q).size() != static_cast<size_t>(before + size + (sequenced ? 6 : 2))) {
						FAIL();
					}
				}
			} else {
				uint8_t out[3000];
				int size = -1;
				// Now and then the record is discarded through a null destination; its size must
				// still be reported.
				const bool got = q.Get(rng() % 5 == 0 ? nullptr : out, sizeof(out), size, sequenced);
				ASSERT_EQ(got, !model.empty());
				if (got) {
					ASSERT_EQ(size, static_cast<int>(model.front().size()));
					model.pop_front();
					firstSeq++;
				}
			}
			// Whatever is held comes out of CopyToBuffer framed, in order.
			QueueBytes expected;
			// Numbering starts at the oldest record still held, since those before it have been
			// taken out.
			int seq = firstSeq;
			for (const QueueBytes &p : model) {
				Frame(expected, p, sequenced, seq++);
			}
			if (Contents(q) != expected) {
				FAIL() << "step " << step;
			}
			ASSERT_EQ(q.nextAddSequence, nextSeq);
			ASSERT_EQ(q.nextGetSequence, firstSeq);
		}
		EXPECT_GT(firstSeq, 200) << "the traffic must pass the ring end several times";
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(MsgQueueTest, RecordStraddlingTheRingEnd) {
	for (const bool sequenced : {true, false}) {
		kaMsgQueue q;
		// The two length bytes take positions RING - 3 and RING - 2, so one more byte fits before
		// the wrap.
		MoveNearEnd(q, sequenced, 3);    // the length fits before the end, the rest wraps
		const QueueBytes a = Pattern(40, 2);
		const QueueBytes b = Pattern(9, 3);
		ASSERT_TRUE(q.Add(a.data(), 40, sequenced));
		ASSERT_TRUE(q.Add(b.data(), 9, sequenced));
		QueueBytes expected;
		// MoveNearEnd has used numbers 0 and 1.
		Frame(expected, a, sequenced, 2);
		Frame(expected, b, sequenced, 3);
		EXPECT_EQ(Contents(q), expected);
		uint8_t out[40];
		int size = 0;
		ASSERT_TRUE(q.Get(out, 40, size, sequenced));
		EXPECT_EQ(QueueBytes(out, out + size), a);
		ASSERT_TRUE(q.Get(out, 40, size, sequenced));
		EXPECT_EQ(QueueBytes(out, out + size), b);
	}
}

/*
	Serialised form
*/

TEST_F(MsgQueueTest, SerialisedFormRoundTripsAWrappedRing) {
	kaMsgQueue q;
	MoveNearEnd(q, false, 5);
	const QueueBytes a = Pattern(30, 4);
	const QueueBytes b = Pattern(7, 5);
	q.Add(a.data(), 30, false);
	q.Add(b.data(), 7, false);
	const QueueBytes held = Contents(q);

	uint8_t buffer[256];
	kaBitMsg msg;
	msg.InitWrite(buffer, sizeof(buffer));
	msg.WriteBits(1, 3);    // the queue starts at the next byte boundary
	q.WriteTo(msg);
	// 3 + 16 bits take up three bytes, and the records follow from the next byte boundary.
	ASSERT_EQ(msg.GetSize(), 3 + static_cast<int>(held.size()));
	// 3 bits, then the 16-bit size spanning bytes 0..2, then the bytes at byte 3.
	EXPECT_EQ(((buffer[0] >> 3) | (buffer[1] << 5) | ((buffer[2] & 7) << 13)), static_cast<int>(held.size()));
	EXPECT_EQ(QueueBytes(buffer + 3, buffer + msg.GetSize()), held);

	kaMsgQueue copy;
	// Starts from other counters to show that ReadFrom sets them back to 0.
	copy.Init(9);
	msg.BeginReading();
	EXPECT_EQ(msg.ReadBits(3), 1);
	copy.ReadFrom(msg);
	EXPECT_FALSE(msg.IsReadOverflowed());
	EXPECT_EQ(Contents(copy), held);
	EXPECT_EQ(copy.GetFirst(), 0);
	EXPECT_EQ(copy.GetLast(), 0);
	uint8_t out[30];
	int size = 0;
	// Both counters are 0 although records are held, so an unsequenced Get has to go by the bytes
	// in the ring.
	ASSERT_TRUE(copy.Get(out, 30, size, false));
	EXPECT_EQ(QueueBytes(out, out + size), a);

	// FlushTo writes the same and empties the source.
	msg.InitWrite(buffer, sizeof(buffer));
	q.FlushTo(msg);
	// Nothing precedes the size this time, so it fills bytes 0 and 1 and the records start at byte
	// 2.
	EXPECT_EQ(QueueBytes(buffer + 2, buffer + msg.GetSize()), held);
	EXPECT_EQ(q.GetTotalSize(), 0);
	EXPECT_EQ(q.GetLast(), 0);
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(MsgQueueTest, ReadFromRejectsBadEncodings) {
	// ReadFrom checks the total size first and then walks the records inside it. In {4, 0, 1, 0,
	// 9, 5} the first record takes three of the four bytes, leaving one where a length needs two.
	// In the last row a record claims three bytes and two remain. A size of -1 is the failed read
	// of a message too short to hold one.
	const struct {
		QueueBytes bytes;
		const char *warning;
	} cases[] = {
		// Size 100 with 50 bytes left.
		{[] { QueueBytes b = {100, 0}; b.resize(52, 1); return b; }(), "kaMsgQueue::ReadFrom: invalid encoded queue size 100"},
		{{0x00, 0x40, 0, 0}, "kaMsgQueue::ReadFrom: invalid encoded queue size 16384"},
		{{0x07}, "kaMsgQueue::ReadFrom: invalid encoded queue size -1"},
		{{4, 0, 1, 0, 9, 5}, "kaMsgQueue::ReadFrom: truncated nested record header"},
		{{4, 0, 0, 0, 1, 0}, "kaMsgQueue::ReadFrom: invalid nested record size 0"},
		{{4, 0, 3, 0, 1, 2}, "kaMsgQueue::ReadFrom: invalid nested record size 3"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		kaBitMsg msg;
		msg.InitRead(c.bytes.data(), static_cast<int>(c.bytes.size()));
		kaMsgQueue q;
		const uint8_t d[1] = {1};
		// A record is already waiting, which shows that a rejected message also empties what the
		// queue held before.
		q.Add(d, 1, false);
		q.ReadFrom(msg);
		// The message itself is marked as overflowed, so the code reading on from it notices the
		// rejection.
		EXPECT_TRUE(msg.IsReadOverflowed()) << c.warning;
		EXPECT_EQ(q.GetTotalSize(), 0) << c.warning;
		EXPECT_EQ(q.GetLast(), 0) << c.warning;
		ASSERT_EQ(Common().warnings.size(), 1u) << c.warning;
		EXPECT_EQ(Common().warnings[0], c.warning);
	}
}

/*
	Saved form
*/

std::unique_ptr<kaFile_Memory> SavedFile(const int ints[4], const QueueBytes &tail) {
	// The saved form is four ints (get counter, add counter, start index, end index) followed by
	// the held bytes.
	auto f = std::make_unique<kaFile_Memory>("queue");
	for (int i = 0; i < 4; i++) {
		f->WriteInt(ints[i]);
	}
	f->Write(tail.data(), static_cast<int>(tail.size()));
	f->MakeReadOnly();
	return f;
}

TEST_F(MsgQueueTest, SaveRestoreKeepsPositionsCountersAndRecords) {
	for (const bool sequenced : {true, false}) {
		kaMsgQueue q;
		q.Init(40);
		MoveNearEnd(q, sequenced, 4);
		const QueueBytes a = Pattern(50, 6);
		const QueueBytes b = Pattern(3, 7);
		q.Add(a.data(), 50, sequenced);
		q.Add(b.data(), 3, sequenced);
		const QueueBytes held = Contents(q);

		kaFile_Memory file("queue");
		q.Save(&file);
		// Four ints make 16 bytes, and only the held part of the ring is saved.
		EXPECT_EQ(file.Length(), 16 + static_cast<int>(held.size()));
		file.MakeReadOnly();
		int ints[4];
		for (int &v : ints) {
			file.ReadInt(v);
		}
		EXPECT_EQ(ints[0], 42);
		EXPECT_EQ(ints[1], 44);
		EXPECT_EQ(ints[2], RING - 4);
		// The end index wraps: 57 unsequenced bytes from 16380 end at 16437 - 16384 = 53.
		EXPECT_EQ(ints[3], (RING - 4 + static_cast<int>(held.size())) & (RING - 1));
		// The ints above were read from the same file, and Restore has to begin at the first of
		// them.
		file.Rewind();

		kaMsgQueue r;
		r.Restore(&file);
		EXPECT_EQ(Contents(r), held);
		EXPECT_EQ(r.GetFirst(), 42);
		EXPECT_EQ(r.GetLast(), 44);
		// Same ring positions: the next Add wraps exactly as it would have in the original.
		const QueueBytes c = Pattern(9, 8);
		q.Add(c.data(), 9, sequenced);
		r.Add(c.data(), 9, sequenced);
		// Equal contents after one more record show that the restored copy carries on from the
		// same state.
		EXPECT_EQ(Contents(r), Contents(q));
		uint8_t out[50];
		int size = 0;
		for (const QueueBytes *p : {&a, &b, &c}) {
			ASSERT_TRUE(r.Get(out, 50, size, sequenced));
			EXPECT_EQ(QueueBytes(out, out + size), *p);
		}
	}
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(MsgQueueTest, RestoreRejectsDamagedSaves) {
	// Indexes must lie in 0..RING - 1. The bytes expected are the distance from start to end round
	// the ring: 10 to 20 needs ten and finds nine, and RING - 2 to 3 needs five and finds four.
	// The last row lacks the fourth int.
	const struct {
		int ints[4];
		int tailBytes;
		int intsWritten;
		const char *warning;
	} cases[] = {
		{{1, 2, -1, 0}, 0, 4, "kaMsgQueue::Restore: invalid ring indexes -1 0"},
		{{1, 2, 0, RING}, 0, 4, "kaMsgQueue::Restore: invalid ring indexes 0 16384"},
		{{1, 2, 0x7FFFFFFF, 5}, 5, 4, "kaMsgQueue::Restore: invalid ring indexes 2147483647 5"},
		{{1, 2, 10, 20}, 9, 4, "kaMsgQueue::Restore: truncated saved queue"},
		{{1, 2, RING - 2, 3}, 4, 4, "kaMsgQueue::Restore: truncated saved queue"},
		{{1, 2, 0, 0}, 0, 3, "kaMsgQueue::Restore: truncated saved queue"},
	};
	for (const auto &c : cases) {
		Common().Clear();
		auto file = std::make_unique<kaFile_Memory>("queue");
		for (int i = 0; i < c.intsWritten; i++) {
			file->WriteInt(c.ints[i]);
		}
		const QueueBytes tail = Pattern(c.tailBytes, 9);
		file->Write(tail.data(), c.tailBytes);
		file->MakeReadOnly();
		kaMsgQueue q;
		q.Init(77);
		const uint8_t d[2] = {1, 2};
		q.Add(d, 2, true);
		q.Restore(file.get());
		EXPECT_EQ(q.GetTotalSize(), 0) << c.warning;
		// A rejected save sets the counters to 0; they keep neither the earlier 77 nor the saved
		// values.
		EXPECT_EQ(q.GetFirst(), 0);
		EXPECT_EQ(q.GetLast(), 0);
		ASSERT_EQ(Common().warnings.size(), 1u) << c.warning;
		EXPECT_EQ(Common().warnings[0], c.warning);
		// The emptied queue works normally.
		EXPECT_TRUE(q.Add(d, 2, true));
		int size = 0;
		uint8_t out[2];
		EXPECT_TRUE(q.Get(out, 2, size, true));
	}
}

TEST_F(MsgQueueTest, RestoredGarbageIsCaughtByGet) {
	// Valid indexes, nonsense content: the record checks empty the queue, nothing is read
	// outside the ring.
	const int ints[4] = {0, 1, RING - 1, 0};
	// Start RING - 1 and end 0 describe one held byte, which Restore accepts because the file
	// supplies it. A record header needs at least two, so the first Get drops it.
	auto file = SavedFile(ints, QueueBytes{0xFF});
	kaMsgQueue q;
	q.Restore(file.get());
	EXPECT_EQ(q.GetTotalSize(), 1);
	int size = -1;
	EXPECT_FALSE(q.Get(nullptr, 0, size, true));
	EXPECT_EQ(q.GetTotalSize(), 0);
	ASSERT_EQ(Common().warnings.size(), 1u);
	EXPECT_EQ(Common().warnings[0], "kaMsgQueue::Get: truncated queue record header");
}

/*
	kaBitMsgQueue
*/

class BitMsgQueueTest : public LibTest {};

// Owns the bytes that msg points into, so an object has to stay where it was built while msg is in
// use.
struct Message {
	QueueBytes storage;
	kaBitMsg msg;
	explicit Message(const QueueBytes &content) : storage(content) {
		// Keeps at least one byte, so that an empty message still has a buffer behind it.
		storage.resize(std::max<size_t>(content.size(), 1));
		msg.InitWrite(storage.data(), static_cast<int>(storage.size()));
		// Declares the copied content as already written; InitWrite alone leaves the message at
		// size 0.
		msg.SetSize(static_cast<int>(content.size()));
	}
};

TEST_F(BitMsgQueueTest, TimestampsComeBackInOrder) {
	kaBitMsgQueue q;
	Message m1(Pattern(5, 1));
	Message m2(Pattern(6, 2));
	ASSERT_TRUE(q.Add(m1.msg, 10));
	ASSERT_TRUE(q.Add(m2.msg, 20));
	int t = 0;
	ASSERT_TRUE(q.GetTimestamp(t));
	EXPECT_EQ(t, 10);
	// Asking again gives the same stamp, because GetTimestamp looks at the next message without
	// removing it.
	ASSERT_TRUE(q.GetTimestamp(t));
	EXPECT_EQ(t, 10);

	uint8_t buffer[64];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	// Leaves old content and a moved read position behind; Get has to replace the first and rewind
	// the second.
	out.WriteBits(3, 8);
	out.ReadBits(8);
	ASSERT_TRUE(q.Get(out, t));
	EXPECT_EQ(t, 10);
	EXPECT_EQ(QueueBytes(buffer, buffer + out.GetSize()), Pattern(5, 1));
	EXPECT_EQ(out.GetReadCount(), 0);
	ASSERT_TRUE(q.GetTimestamp(t));
	EXPECT_EQ(t, 20);
	ASSERT_TRUE(q.Get(out, t));
	EXPECT_EQ(t, 20);
	EXPECT_EQ(out.ReadBits(8), Pattern(6, 2)[0]);
	EXPECT_FALSE(q.Get(out, t));
	// A failed Get also empties the destination, so the previous message cannot be mistaken for a
	// new one.
	EXPECT_EQ(out.GetSize(), 0);
	EXPECT_FALSE(q.GetTimestamp(t));
}

// Enough traffic to fill several rings, drained in bursts so rings are recycled.
TEST_F(BitMsgQueueTest, ManyRingsKeepOrder) {
	std::mt19937 rng(3);
	kaBitMsgQueue q;
	std::deque<std::pair<int, QueueBytes>> model;
	uint8_t buffer[kaMsgQueue::MAX_MSG_QUEUE_SIZE];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	int stamp = 0;
	for (int round = 0; round < 6; round++) {
		const int adds = 20 + static_cast<int>(rng() % 40);
		for (int i = 0; i < adds; i++) {
			// Four messages of 4000 bytes are the most that fit in one ring, so a round of 20 to
			// 59 usually spreads over several.
			const QueueBytes payload = Pattern(1 + static_cast<int>(rng() % 4000), stamp);
			Message m(payload);
			ASSERT_TRUE(q.Add(m.msg, stamp));
			model.emplace_back(stamp, payload);
			stamp++;
		}
		// Half of the messages stay behind after each round, so new ones are added behind older
		// ones; the last round drains the queue.
		const size_t takes = round == 5 ? model.size() : model.size() / 2;
		for (size_t i = 0; i < takes; i++) {
			int t = -1;
			ASSERT_TRUE(q.GetTimestamp(t));
			ASSERT_EQ(t, model.front().first);
			ASSERT_TRUE(q.Get(out, t));
			ASSERT_EQ(t, model.front().first);
			ASSERT_EQ(QueueBytes(buffer, buffer + out.GetSize()), model.front().second);
			model.pop_front();
		}
	}
	int t;
	EXPECT_FALSE(q.GetTimestamp(t));
	EXPECT_TRUE(Common().warnings.empty());
}

TEST_F(BitMsgQueueTest, OversizedOrEmptyMessagesAreRefusedWholly) {
	kaBitMsgQueue q;
	Message first(Pattern(100, 1));
	ASSERT_TRUE(q.Add(first.msg, 1));

	// 16371 + 4 + 8 = 16383 is the whole usable ring, and one byte more is refused. Unlike a full
	// ring, such a message can never fit, so it gives a warning.
	Message largest(Pattern(16371, 2));     // 4-byte stamp + 8-byte reserve fill a ring exactly
	Message tooLarge(Pattern(16372, 3));
	Message empty(QueueBytes{});
	EXPECT_FALSE(q.Add(tooLarge.msg, 2));
	EXPECT_FALSE(q.Add(empty.msg, 3));
	ASSERT_EQ(Common().warnings.size(), 2u);
	EXPECT_EQ(Common().warnings[0], "kaBitMsgQueue::Add: cannot queue a message of 16372 bytes");
	EXPECT_TRUE(q.Add(largest.msg, 4));
	Message last(Pattern(10, 5));
	ASSERT_TRUE(q.Add(last.msg, 5));

	uint8_t buffer[16384];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	// Stamps 2 and 3 are missing because a refused message must leave neither a stamp nor part of
	// its content between its neighbours.
	const struct {
		int stamp;
		QueueBytes content;
	} expected[] = {{1, Pattern(100, 1)}, {4, Pattern(16371, 2)}, {5, Pattern(10, 5)}};
	for (const auto &e : expected) {
		int t = -1;
		ASSERT_TRUE(q.Get(out, t));
		EXPECT_EQ(t, e.stamp);
		EXPECT_EQ(QueueBytes(buffer, buffer + out.GetSize()), e.content);
	}
	int t;
	EXPECT_FALSE(q.Get(out, t));
	EXPECT_EQ(Common().warnings.size(), 2u);
}

TEST_F(BitMsgQueueTest, RecordLargerThanTheDestinationDropsItsRing) {
	kaBitMsgQueue q;
	Message big(Pattern(50, 1));
	Message small(Pattern(5, 2));
	q.Add(big.msg, 1);
	q.Add(small.msg, 2);
	uint8_t buffer[10];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	int t = -1;
	// The first record does not fit in ten bytes, and the ring is dropped whole. The small message
	// shared that ring and goes with it, although it would have fitted.
	EXPECT_FALSE(q.Get(out, t));
	EXPECT_EQ(out.GetSize(), 0);
	ASSERT_EQ(Common().warnings.size(), 1u);
	// The stale timestamp does not outlive its record.
	EXPECT_FALSE(q.GetTimestamp(t));
	// The queue goes on working after the drop, and the new message comes with its own stamp.
	Message again(Pattern(4, 3));
	q.Add(again.msg, 3);
	ASSERT_TRUE(q.Get(out, t));
	EXPECT_EQ(t, 3);
	EXPECT_EQ(QueueBytes(buffer, buffer + out.GetSize()), Pattern(4, 3));
}

TEST_F(BitMsgQueueTest, InitEmptiesEverything) {
	kaBitMsgQueue q;
	// A ring holds three messages of this size, so ten of them occupy several rings.
	for (int i = 0; i < 10; i++) {
		Message m(Pattern(5000, i));
		q.Add(m.msg, i);
	}
	int t;
	// Looks at the stamp before Init, so that one remembered from this call would show up in the
	// checks after it.
	ASSERT_TRUE(q.GetTimestamp(t));
	q.Init();
	EXPECT_FALSE(q.GetTimestamp(t));
	Message m(Pattern(3, 1));
	ASSERT_TRUE(q.Add(m.msg, 42));
	ASSERT_TRUE(q.GetTimestamp(t));
	EXPECT_EQ(t, 42);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
