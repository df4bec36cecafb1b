// The multi-view demo container: header and record writing and reading, what a reader accepts, the
// string and dictionary readers, and an independent Python reader walking a file the writer made.

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cvars/CVar.h"
#include "engine/files/File_Memory.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/mvd/MvdTestPayloads.h"
#include "lib/dict/Dict.h"
#include "lib/hash/CRC32.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// The recording file and header are private to the recorder; the container tests set them directly.
struct MultiViewDemoFileTestAccess {
	// Returned by reference so that a test can set and clear the pointer. The file remains the
	// test's own object and must outlive its use by the demo.
	static kaFile *&File(kaMultiViewDemo &demo) { return demo.file; }
	static kaMultiViewDemo::header_t &Header(kaMultiViewDemo &demo) { return demo.header; }
	static int32_t RecordCount(const kaMultiViewDemo &demo) { return demo.recordCount; }
	// The bytes that recording may still use up. A test lowers it to reach the size limit without
	// writing a large file.
	static int64_t &LibraryBudget(kaMultiViewDemo &demo) { return demo.libraryBudget; }
};

namespace VELMOR_FILE_SCOPE {

namespace {

using Access = MultiViewDemoFileTestAccess;
using Bytes = std::vector<unsigned char>;

// Stores the low byte first whatever the host's byte order: 0x0102 becomes 02 01. The caller must
// already have two bytes of room at that position.
void PutU16(Bytes &b, size_t at, uint16_t v) {
	b[at] = v & 0xFF;
	b[at + 1] = v >> 8;
}

// Low byte first again, so 0x12345678 is stored as 78 56 34 12. The buffer does not grow here;
// AddU32 does that.
void PutU32(Bytes &b, size_t at, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		b[at + i] = (v >> (8 * i)) & 0xFF;
	}
}

// Grows the buffer first and then fills the new bytes, since PutU16 writes into existing room.
void AddU16(Bytes &b, uint16_t v) {
	b.resize(b.size() + 2);
	PutU16(b, b.size() - 2, v);
}

void AddU32(Bytes &b, uint32_t v) {
	b.resize(b.size() + 4);
	PutU32(b, b.size() - 4, v);
}

// The defaults describe a header the reader accepts. A test changes the one field it is about, so
// a refusal can be traced to that field.
struct HeaderFields {
	uint32_t size = 64;
	uint16_t major = 1;
	uint16_t minor = 3;
	uint32_t byteOrder = 0x12345678;
	uint32_t features = 0x3F;
	uint16_t protocolMajor = 2;
	uint16_t protocolMinor = 42;
	uint32_t rate = 60;
};

// A file header built by hand, independent of the writer; the checksum sits in its last 4 bytes.
Bytes BuildHeader(const HeaderFields &f) {
	// At least 64 bytes are allocated, so the fixed fields fit even when the header claims a size
	// of 63. The non-zero filler stays in the extension bytes, which the reader has to skip.
	Bytes b(f.size < 64 ? 64 : f.size, 0xA5);
	std::memcpy(b.data(), "VLQMVD\x1a\x0a", 8);
	PutU32(b, 8, f.size);
	PutU16(b, 12, f.major);
	PutU16(b, 14, f.minor);
	PutU32(b, 16, f.byteOrder);
	PutU32(b, 20, f.features);
	PutU32(b, 24, 0x1F);
	PutU16(b, 28, f.protocolMajor);
	PutU16(b, 30, f.protocolMinor);
	PutU32(b, 32, 0x10002);
	PutU32(b, 36, f.rate);
	PutU32(b, 40, 7);
	PutU32(b, 44, 1234);
	PutU32(b, 48, 50);
	PutU32(b, 52, 0xCAFEF00D);
	PutU32(b, 56, 0);
	// The checksum covers everything before itself: bytes 0 to 59 of a 64-byte header, bytes 0 to
	// 4091 of one with 4096. It must be computed last, after all the fields are in place.
	const size_t crcAt = b.size() - 4;
	PutU32(b, crcAt, CRC32_BlockChecksum(b.data(), static_cast<int>(crcAt)));
	return b;
}

// A record built by hand: a header of headerSize bytes (extension bytes between 20 and its checksum),
// then the payload.
Bytes BuildRecord(uint16_t type, uint16_t version, uint16_t flags, const Bytes &payload, uint16_t headerSize = 24,
                  int claimedLength = -1) {
	// The filler shows up in the extension bytes of a longer header. They are covered by the
	// header checksum, so the reader must include them in its sum.
	Bytes b(headerSize, 0x5A);
	PutU32(b, 0, 0x5244564d);
	PutU16(b, 4, headerSize);
	PutU16(b, 6, type);
	PutU16(b, 8, version);
	PutU16(b, 10, flags);
	// A negative claim means the true size. Any other value is stored as given, which lets a test
	// announce more bytes than follow.
	PutU32(b, 12, claimedLength < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(claimedLength));
	PutU32(b, 16, CRC32_BlockChecksum(payload.data(), static_cast<int>(payload.size())));
	// Comes after the payload length and payload checksum, because both lie within the bytes
	// summed here.
	PutU32(b, headerSize - 4, CRC32_BlockChecksum(b.data(), headerSize - 4));
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
	Bytes all;
	for (const Bytes &p : parts) {
		all.insert(all.end(), p.begin(), p.end());
	}
	return all;
}

class MultiViewDemoFileTest : public LibTest {
protected:
	// A test's output file is a local object, gone by the time this runs. Clearing the pointer
	// keeps the demo, which is destroyed later, from holding on to it.
	void TearDown() override { Access::File(demo) = nullptr; }

	// Reads the header and every record of bytes; returns the last ReadRecord result and the records.
	int ReadAll(const Bytes &bytes, std::vector<kaMultiViewDemo::record_t> *records = nullptr) {
		// A refused header gives -1, which cannot be confused with ReadRecord's own 1 for a clean
		// end and 2 for a failure. Support for the record types is not judged here, so types such
		// as 99 or 250 pass through.
		kaFile_Memory in("in.mvd", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
		kaMultiViewDemo::header_t header;
		if (!demo.ReadHeader(&in, header)) {
			return -1;
		}
		kaMultiViewDemo::record_t record;
		for (;;) {
			const int result = demo.ReadRecord(&in, record);
			if (result != 0) {
				return result;
			}
			if (records != nullptr) {
				// Pushes a copy, since the next read overwrites the same record object.
				records->push_back(record);
			}
		}
	}

	std::string Error() const { return demo.GetErrorText(); }

	kaMultiViewDemo demo;
};

TEST_F(MultiViewDemoFileTest, WrittenHeaderAndRecordsReadBack) {
	kaFile_Memory out("out.mvd");
	Access::File(demo) = &out;
	kaMultiViewDemo::header_t &h = Access::Header(demo);
	h.formatMajor = 1;
	h.formatMinor = 3;
	h.featureBits = 0x3F;
	h.streamWord = 0x1F;
	h.protocolMajor = 2;
	h.protocolMinor = 42;
	h.gameSchema = 0x00030001;
	h.simulationRate = 60;
	// A negative frame shows that the sign survives the trip through four stored bytes.
	h.startGameFrame = -5;
	h.startGameTime = 987654;
	h.snapshotDelay = 50;
	h.contentChecksum = 0xDEADBEEF;
	h.timelineIndexOffset = 4242;
	ASSERT_TRUE(demo.WriteHeader());
	ASSERT_EQ(out.Length(), 64);
	const unsigned char payload[] = {1, 2, 3, 4, 5};
	// The last argument turns on the recording limits. It is false wherever a test is not about
	// them.
	ASSERT_TRUE(demo.WriteRecord(MVD_RECORD_SNAPSHOT, 2, 1, payload, sizeof(payload), false));
	ASSERT_TRUE(demo.WriteRecord(MVD_RECORD_END, 1, 0, nullptr, 0, false));
	EXPECT_EQ(Access::RecordCount(demo), 2);
	// The header, a record header with 5 payload bytes, and a record header alone: 64 + 24 + 5 +
	// 24 = 117 bytes.
	ASSERT_EQ(out.Length(), 64 + 24 + 5 + 24);

	// The stored form, byte for byte where the writer has no choice.
	const unsigned char *raw = reinterpret_cast<const unsigned char *>(out.GetDataPtr());
	// The signature, the size 64, format 1.3 and the byte order mark, with each number stored low
	// byte first.
	EXPECT_EQ(std::memcmp(raw, "VLQMVD\x1a\x0a\x40\0\0\0\x01\0\x03\0\x78\x56\x34\x12", 20), 0);
	// The sync bytes, header size 24, type 11, version 2, flags 1 and payload length 5. The
	// comparison stops before the checksums that follow.
	EXPECT_EQ(std::memcmp(raw + 64, "MVDR\x18\0\x0b\0\x02\0\x01\0\x05\0\0\0", 16), 0);
	// The second record starts at 64 + 24 + 5 = 93. Bytes 12 to 19 of its header hold the payload
	// length and then the payload checksum.
	const unsigned char *end = raw + 64 + 24 + 5;
	EXPECT_EQ(std::memcmp(end + 12, "\0\0\0\0\0\0\0\0", 8), 0) << "an empty payload has length 0 and checksum 0";

	kaFile_Memory in("in.mvd", out.GetDataPtr(), out.Length());
	kaMultiViewDemo::header_t read;
	ASSERT_TRUE(demo.ReadHeader(&in, read)) << Error();
	EXPECT_EQ(in.Tell(), 64);
	EXPECT_EQ(std::memcmp(&read, &h, sizeof(h)), 0);
	kaMultiViewDemo::record_t record;
	ASSERT_EQ(demo.ReadRecord(&in, record), 0) << Error();
	EXPECT_EQ(record.type, MVD_RECORD_SNAPSHOT);
	EXPECT_EQ(record.version, 2);
	EXPECT_EQ(record.flags, 1);
	ASSERT_EQ(record.payload.Num(), 5);
	EXPECT_EQ(std::memcmp(record.payload.Ptr(), payload, 5), 0);
	ASSERT_EQ(demo.ReadRecord(&in, record), 0) << Error();
	EXPECT_EQ(record.type, MVD_RECORD_END);
	EXPECT_EQ(record.payload.Num(), 0);
	// Standing exactly at the end of the file after a whole record is a clean end, not a
	// truncation.
	EXPECT_EQ(demo.ReadRecord(&in, record), 1);
}

TEST_F(MultiViewDemoFileTest, WriteRefusals) {
	const unsigned char payload[4] = {};
	// No file has been set yet, so both kinds of write must fail without touching a file.
	EXPECT_FALSE(demo.WriteHeader());
	EXPECT_EQ(Error(), "failed to write MVD header");
	EXPECT_FALSE(demo.WriteRecord(11, 2, 1, payload, 4, false));
	EXPECT_EQ(Error(), "invalid MVD record 11 length 4") << "no open file";

	kaFile_Memory out("out.mvd");
	Access::File(demo) = &out;
	struct Case {
		const void *payload;
		int length;
	};
	// A negative length, bytes promised without a pointer, and a length one over the maximum. The
	// last case points at a 4-byte array, so the refusal has to come before any payload byte is
	// read.
	for (const Case &c : {Case{payload, -1}, Case{nullptr, 4}, Case{payload, MVD_MAX_PAYLOAD + 1}}) {
		EXPECT_FALSE(demo.WriteRecord(12, 1, 0, c.payload, c.length, false));
		EXPECT_EQ(Error(), "invalid MVD record 12 length " + std::to_string(c.length));
	}

	// Whatever the limits say, an exhausted library budget refuses, and nothing reaches the file.
	Access::LibraryBudget(demo) = 30;
	EXPECT_FALSE(demo.WriteRecord(10, 2, 1, payload, 4, true));
	EXPECT_EQ(Error(), "MVD recording size limit reached");
	EXPECT_EQ(out.Length(), 0);
	EXPECT_EQ(Access::RecordCount(demo), 0);
}

// Pins the exact edge of the size limit, which counts the record header as well as the payload.
TEST_F(MultiViewDemoFileTest, LimitsSeeTheWholeRecord) {
	ScopedConsoleSystems console;
	kaCVar::RegisterStaticVars();
	const unsigned char payload[4] = {};
	// An empty file, no timeline: a record of 24 + 4 bytes must leave 100 bytes of the budget.
	for (int64_t budget : {int64_t(128), int64_t(127)}) {
		kaFile_Memory out("out.mvd");
		Access::File(demo) = &out;
		Access::LibraryBudget(demo) = budget;
		EXPECT_EQ(demo.WriteRecord(10, 2, 1, payload, 4, true), budget == 128) << budget;
		// A refused record leaves the file empty, with no stray header bytes.
		EXPECT_EQ(out.Length(), budget == 128 ? 28 : 0) << budget;
	}
	Access::LibraryBudget(demo) = 0;
}

// Takes a fixed number of bytes, then writes short; what was written stays.
class ShortFile : public kaFile_Memory {
public:
	explicit ShortFile(int room_) : kaFile_Memory("short.mvd"), room(room_) {}
	// Reports how much was really taken, as a file on a full disk would. The room shrinks across
	// calls, so a header may fit while the payload after it does not.
	int Write(const void *buffer, int len) override {
		const int n = len < room ? len : room;
		room -= n;
		return n > 0 ? kaFile_Memory::Write(buffer, n) : 0;
	}
	int room;
};

TEST_F(MultiViewDemoFileTest, ShortWritesKeepWhatWasWritten) {
	const unsigned char payload[10] = {9, 9, 9};
	// The whole record is 24 + 10 = 34 bytes. The rooms stop it before the first byte, inside the
	// header, right after the header, and one byte before the end.
	for (int room : {0, 10, 24, 33}) {
		ShortFile out(room);
		Access::File(demo) = &out;
		EXPECT_FALSE(demo.WriteRecord(14, 1, 0, payload, sizeof(payload), false)) << room;
		EXPECT_EQ(Error(), "short write while recording MVD record 14");
		EXPECT_EQ(out.Length(), room);
		// The partial bytes stay in the file, but the record is not counted, so the count names
		// whole records.
		EXPECT_EQ(Access::RecordCount(demo), 0);
	}
	// One byte less than the 64-byte header needs.
	ShortFile out(63);
	Access::File(demo) = &out;
	EXPECT_FALSE(demo.WriteHeader());
	EXPECT_EQ(Error(), "failed to write MVD header");
}

TEST_F(MultiViewDemoFileTest, PayloadOfSixteenMiBIsTheLargest) {
	Bytes big(MVD_MAX_PAYLOAD);
	for (size_t i = 0; i < big.size(); i++) {
		// Neighbouring bytes differ (7, 38, 69 and so on), so a block copied to the wrong place is
		// likely to show in the comparison.
		big[i] = static_cast<unsigned char>(i * 31 + 7);
	}
	kaFile_Memory out("out.mvd");
	Access::File(demo) = &out;
	// The values follow the order of the header's fields: format 1.3, feature bits, stream word,
	// protocol 2.42, schema, rate, start frame and time, snapshot delay, content checksum and
	// timeline offset.
	Access::Header(demo) = {1, 3, 0x3F, 0x1F, 2, 42, 1, 60, 0, 0, 50, 0, 0};
	ASSERT_TRUE(demo.WriteHeader());
	ASSERT_TRUE(demo.WriteRecord(11, 2, 1, big.data(), MVD_MAX_PAYLOAD, false)) << Error();
	const char *raw = out.GetDataPtr();
	std::vector<kaMultiViewDemo::record_t> records;
	// Reading goes through a copy of the bytes in a separate file object, so the output file's
	// position does not matter.
	EXPECT_EQ(ReadAll(Bytes(raw, raw + out.Length()), &records), 1) << Error();
	ASSERT_EQ(records.size(), 1u);
	ASSERT_EQ(records[0].payload.Num(), MVD_MAX_PAYLOAD);
	EXPECT_EQ(std::memcmp(records[0].payload.Ptr(), big.data(), big.size()), 0);

	// One byte over the maximum. The record is built by hand because WriteRecord refuses such a
	// length.
	big.push_back(0);
	EXPECT_EQ(ReadAll(Concat({BuildHeader({}), BuildRecord(11, 2, 1, big)})), 2);
	EXPECT_EQ(Error(), "invalid MVD record 11 payload length 16777217");
}

TEST_F(MultiViewDemoFileTest, ShortFilesAreTruncatedHeaders) {
	const Bytes header = BuildHeader({});
	// The signature takes 8 bytes and the size field 4. With fewer than 12 the reader cannot even
	// learn how long the header is.
	for (size_t n = 0; n < 12; n++) {
		Bytes cut(header.begin(), header.begin() + n);
		EXPECT_EQ(ReadAll(cut), -1) << n;
		EXPECT_EQ(Error(), "truncated MVD header") << n;
	}
	EXPECT_EQ(ReadAll(header), 1) << "a header alone is a clean end";
}

TEST_F(MultiViewDemoFileTest, HeaderRefusals) {
	struct Case {
		const char *name;
		Bytes bytes;
		std::string error;
	};
	// Builds the header after the change, so its checksum is right and the refusal comes from the
	// changed field, not from the checksum.
	auto with = [](auto change) {
		HeaderFields f;
		change(f);
		return BuildHeader(f);
	};
	Bytes badMagic = BuildHeader({});
	// The checksum is not renewed here. The expected error therefore also shows that the signature
	// is judged before the checksum.
	badMagic[5] = 'X';
	Bytes badChecksum = BuildHeader({});
	// Flips one bit in the start frame and leaves the stored checksum as it was, so the two sums
	// in the message must differ.
	badChecksum[40] ^= 1;
	const uint32_t calculated = CRC32_BlockChecksum(badChecksum.data(), 60);
	// The untouched header has the same stored checksum as the damaged one, which makes it the
	// "stored" value in the message.
	const uint32_t stored = CRC32_BlockChecksum(BuildHeader({}).data(), 60);
	char checksumText[128];
	std::snprintf(checksumText, sizeof(checksumText), "MVD header checksum mismatch (stored %08x, calculated %08x)",
	              stored, calculated);
	// The header claims 4096 bytes, a size that is allowed, but the file ends one byte sooner.
	Bytes cutExtension = with([](HeaderFields &f) { f.size = 4096; });
	cutExtension.resize(4095);
	// Sizes 63 and 4097 lie just outside the accepted range, as do rates 9 and 1001. The feature
	// message lists the unknown bits alone: 0x40 and 0x80000000 give 0x80000040, without the known
	// 0x3F.
	const Case cases[] = {
	    {"magic", badMagic, "not an velMor MVD file"},
	    {"size 63", with([](HeaderFields &f) { f.size = 63; }), "invalid MVD header size 63"},
	    {"size 4097", with([](HeaderFields &f) { f.size = 4097; }), "invalid MVD header size 4097"},
	    {"cut extension", cutExtension, "truncated extended MVD header"},
	    {"checksum", badChecksum, checksumText},
	    {"byte order", with([](HeaderFields &f) { f.byteOrder = 0x78563412; }), "invalid MVD byte order marker"},
	    {"major", with([](HeaderFields &f) { f.major = 2; }), "unsupported MVD format 2.3 (reader supports 1.x)"},
	    {"features", with([](HeaderFields &f) { f.features = 0x3F | 0x40 | 0x80000000; }),
	     "MVD requires unsupported feature bits 0x80000040"},
	    {"1.2 without instances", with([](HeaderFields &f) {
		     f.minor = 2;
		     // Clears bit 0x20, which format 1.2 and later must carry. A 1.1 header may lack it,
		     // as the accepted variants show.
		     f.features = 0x1F;
	     }),
	     "MVD format 1.2+ is missing its full-world instance features"},
	    {"protocol", with([](HeaderFields &f) {
		     f.protocolMajor = 3;
		     f.protocolMinor = 7;
	     }),
	     "MVD network protocol 3.7 is incompatible with 2.42"},
	    {"rate 9", with([](HeaderFields &f) { f.rate = 9; }), "invalid MVD simulation rate 9 Hz"},
	    {"rate 1001", with([](HeaderFields &f) { f.rate = 1001; }), "invalid MVD simulation rate 1001 Hz"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(ReadAll(c.bytes), -1) << c.name;
		EXPECT_EQ(Error(), c.error) << c.name;
	}
}

TEST_F(MultiViewDemoFileTest, HeaderVariantsAccepted) {
	struct Case {
		const char *name;
		HeaderFields fields;
	};
	// Format 1.1 predates the requirement for the instance bits, so it passes without 0x10 and
	// 0x20.
	HeaderFields legacy;
	legacy.minor = 1;
	legacy.features = 0x0F;
	HeaderFields largest;
	largest.size = 4096;
	HeaderFields rates;
	rates.rate = 1000;
	HeaderFields other;
	// A different minor protocol number is accepted; HeaderRefusals shows that a different major
	// one is not.
	other.protocolMinor = 99;
	// 10 and 1000 are the ends of the accepted rate range.
	other.rate = 10;
	for (const Case &c : {Case{"1.1 without instance bits", legacy}, Case{"4096 bytes", largest},
	                      Case{"rate 1000", rates}, Case{"other protocol minor, rate 10", other}}) {
		// The record after the header proves that the reader skipped the right number of extension
		// bytes; one byte off would break the record's sync.
		const Bytes bytes = Concat({BuildHeader(c.fields), BuildRecord(1, 1, 0, {0, 0, 0, 0})});
		kaFile_Memory in("in.mvd", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
		kaMultiViewDemo::header_t header;
		ASSERT_TRUE(demo.ReadHeader(&in, header)) << c.name << ": " << Error();
		EXPECT_EQ(in.Tell(), static_cast<int>(c.fields.size)) << c.name;
		EXPECT_EQ(header.formatMinor, c.fields.minor) << c.name;
		EXPECT_EQ(header.simulationRate, c.fields.rate) << c.name;
		EXPECT_EQ(header.startGameTime, 1234) << c.name;
		EXPECT_EQ(header.contentChecksum, 0xCAFEF00Du) << c.name;
		kaMultiViewDemo::record_t record;
		EXPECT_EQ(demo.ReadRecord(&in, record), 0) << c.name << ": " << Error();
		EXPECT_EQ(record.type, 1) << c.name;
	}
}

TEST_F(MultiViewDemoFileTest, RecordHeaderSizes) {
	const Bytes payload = {1, 2, 3};
	// 24 and 256 are the smallest and largest record headers accepted, and 100 has extension bytes
	// in between.
	for (uint16_t size : {24, 100, 256}) {
		std::vector<kaMultiViewDemo::record_t> records;
		// The second record is found just when the reader stops exactly at the end of the first
		// one's payload.
		EXPECT_EQ(ReadAll(Concat({BuildHeader({}), BuildRecord(12, 1, 0, payload, size), BuildRecord(250, 1, 0, {})}),
		                  &records),
		          1)
		    << size << ": " << Error();
		ASSERT_EQ(records.size(), 2u) << size;
		EXPECT_EQ(records[0].payload.Num(), 3) << size;
		EXPECT_EQ(records[1].type, 250) << size;
	}
	for (uint16_t size : {23, 257}) {
		// BuildRecord needs 24 bytes for its fixed fields, so the size 23 case is built with 24
		// and patched afterwards.
		Bytes bytes = Concat({BuildHeader({}), BuildRecord(12, 1, 0, payload, size < 24 ? 24 : size)});
		// The size field is 4 bytes into the first record. Patching in 23 makes the header
		// checksum stale, so the size has to be judged before the checksum to give the expected
		// error.
		PutU16(bytes, 64 + 4, size);
		EXPECT_EQ(ReadAll(bytes), 2) << size;
		EXPECT_EQ(Error(), "invalid MVD record header size " + std::to_string(size));
	}
}

TEST_F(MultiViewDemoFileTest, RecordRefusals) {
	const Bytes header = BuildHeader({});
	// 24 + 4 = 28 bytes. The offsets in the expected errors follow from this: after the 64-byte
	// header and one such record, the second starts at 92.
	const Bytes good = BuildRecord(11, 2, 1, {4, 5, 6, 7});
	struct Case {
		const char *name;
		Bytes bytes;
		std::string error;
	};
	std::vector<Case> cases;
	// A reader first needs 8 bytes, which include the header size. Zero bytes are left out here,
	// because that would be a clean end.
	for (int n = 1; n <= 7; n++) {
		cases.push_back({"cut header", Concat({header, good, Bytes(good.begin(), good.begin() + n)}),
		                 "truncated MVD record header"});
	}
	// With 8 bytes the header size is known, so running out before all 24 are there gets a
	// different message.
	for (int n : {8, 20, 23}) {
		cases.push_back({"cut extended header", Concat({header, Bytes(good.begin(), good.begin() + n)}),
		                 "truncated extended MVD record header"});
	}
	Bytes badSync = Concat({header, good, good});
	// The last of the second record's four sync bytes. The good record before it shows that the
	// offset in the error belongs to the broken one.
	badSync[64 + 28 + 3] = 'X';
	cases.push_back({"sync", badSync, "bad MVD record sync at offset 92"});
	Bytes badHeaderCrc = Concat({header, good, good});
	// Damages the version field, which just the header checksum can notice.
	badHeaderCrc[64 + 28 + 8] ^= 1;
	cases.push_back({"header checksum", badHeaderCrc, "MVD record header checksum mismatch at offset 92"});
	Bytes badPayload = Concat({header, good, good});
	// The last payload byte. This error gives the offset of the payload, 92 + 24 = 116, not that
	// of the record.
	badPayload.back() ^= 0x80;
	cases.push_back({"payload checksum", badPayload, "MVD record 11 checksum mismatch at offset 116"});
	cases.push_back({"cut payload", Concat({header, Bytes(good.begin(), good.end() - 1)}),
	                 "truncated MVD record 11 payload"});
	for (const Case &c : cases) {
		EXPECT_EQ(ReadAll(c.bytes), 2) << c.name;
		EXPECT_EQ(Error(), c.error) << c.name;
	}
}

// A header with a correct checksum can still claim 16 MiB that are not there. The reader must
// compare the claim with the rest of the file before it makes room for it.
TEST_F(MultiViewDemoFileTest, LyingPayloadLengthAllocatesNothing) {
	const Bytes bytes = Concat({BuildHeader({}), BuildRecord(11, 2, 1, {}, 24, MVD_MAX_PAYLOAD)});
	kaFile_Memory in("in.mvd", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
	kaMultiViewDemo::header_t header;
	ASSERT_TRUE(demo.ReadHeader(&in, header));
	kaMultiViewDemo::record_t record;
	EXPECT_EQ(demo.ReadRecord(&in, record), 2);
	EXPECT_EQ(Error(), "truncated MVD record 11 payload");
	EXPECT_LT(record.payload.NumAllocated(), 1024);
	// The record header was read in full, so the position is 64 + 24 = 88, the whole length of
	// this file.
	EXPECT_EQ(in.Tell(), in.Length());
}

TEST_F(MultiViewDemoFileTest, ReaderReusesThePayloadBuffer) {
	const Bytes a(1000, 1);
	const Bytes b(1000, 2);
	const Bytes bytes = Concat({BuildHeader({}), BuildRecord(11, 2, 1, a), BuildRecord(11, 2, 1, b)});
	kaFile_Memory in("in.mvd", reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
	kaMultiViewDemo::header_t header;
	ASSERT_TRUE(demo.ReadHeader(&in, header));
	kaMultiViewDemo::record_t record;
	ASSERT_EQ(demo.ReadRecord(&in, record), 0);
	const unsigned char *first = record.payload.Ptr();
	ASSERT_EQ(demo.ReadRecord(&in, record), 0);
	// A payload of equal size goes into the same memory. Whoever keeps a pointer from an earlier
	// record will therefore see the new bytes, so data must be copied if it is needed after the
	// next read.
	EXPECT_EQ(record.payload.Ptr(), first);
	EXPECT_EQ(record.payload[999], 2);
}

TEST_F(MultiViewDemoFileTest, RecordAcceptance) {
	struct Case {
		uint16_t type, version, flags;
		bool midStream;
		const char *error; // null: accepted
	};
	// Flag bit 0 makes a record required. Without it a strange type, version or flag is accepted;
	// with it each of these is refused. Type 99 with flags 3 shows the order: unsupported flag
	// bits are reported before the unknown type. Types 2 and 3 are refused in mid-stream when
	// required, while the optional version 2 of type 3 passes.
	const Case cases[] = {
	    {99, 1, 0, false, nullptr},
	    {99, 1, 2, false, nullptr},
	    {99, 1, 1, false, "MVD contains unknown required record type 99"},
	    {99, 1, 3, false, "MVD record type 99 requires unsupported flag bits 0x0002"},
	    {11, 3, 0, false, nullptr},
	    {11, 3, 1, false, "MVD record type 11 requires unsupported version 3"},
	    {11, 1, 1, false, nullptr},
	    {10, 1, 1, true, nullptr},
	    {10, 0, 1, true, "MVD record type 10 requires unsupported version 0"},
	    {11, 2, 0x8001, false, "MVD record type 11 requires unsupported flag bits 0x8000"},
	    {12, 1, 0x0004, false, nullptr},
	    {250, 2, 0, false, nullptr},
	    {22, 1, 0, true, nullptr},
	    {1, 1, 0, true, nullptr},
	    {2, 1, 1, false, nullptr},
	    {3, 1, 1, false, nullptr},
	    {2, 1, 1, true, "MVD contains a mid-stream initialization record (2)"},
	    {3, 1, 1, true, "MVD contains a mid-stream initialization record (3)"},
	    {3, 2, 0, true, nullptr},
	};
	for (const Case &c : cases) {
		kaMultiViewDemo::record_t record;
		// No payload is set, because acceptance depends on the type, version and flags and on the
		// place in the stream.
		record.type = c.type;
		record.version = c.version;
		record.flags = c.flags;
		const bool accepted = demo.RecordIsSupported(record, c.midStream);
		EXPECT_EQ(accepted, c.error == nullptr) << c.type << " v" << c.version << " flags " << c.flags;
		if (c.error != nullptr) {
			EXPECT_EQ(Error(), c.error);
		}
	}
}

TEST_F(MultiViewDemoFileTest, CStrings) {
	struct Case {
		std::string bytes;
		bool ok;
		std::string text;
	};
	// The longest text accepted: 1023 characters and the terminator make 1024 bytes. One more
	// character is refused, even though its terminator is there.
	const std::string longest(1023, 'x');
	// Strings with a zero byte inside are given an explicit length, since the constructor would
	// otherwise stop at that byte.
	const Case cases[] = {
	    {std::string("\0", 1), true, ""},
	    {std::string("abc\0def", 7), true, "abc"},
	    {longest + std::string("\0", 1), true, longest},
	    {longest + "y" + std::string("\0", 1), false, ""},
	    {"abc", false, ""},
	    {"", false, ""},
	};
	for (const Case &c : cases) {
		kaFile_Memory in("s", c.bytes.data(), static_cast<int>(c.bytes.size()));
		// Filled beforehand so that reading an empty string must really replace the old text.
		kaStr text = "untouched";
		EXPECT_EQ(MVD_ReadCString(&in, text), c.ok) << c.bytes.size();
		if (c.ok) {
			EXPECT_EQ(std::string(text.c_str()), c.text);
			// The terminator is consumed and nothing after it: "abc" leaves the position at 4,
			// before "def".
			EXPECT_EQ(in.Tell(), static_cast<int>(c.text.size()) + 1);
		}
	}
}

TEST_F(MultiViewDemoFileTest, Dictionaries) {
	kaDict written;
	written.Set("si_name", "Velmor \"test\" server");
	written.Set("si_map", "maps/demo");
	written.Set("empty", "");
	kaFile_Memory out("dict");
	written.WriteToFileHandle(&out);
	// The engine's own output serves as the valid sample and, with its last byte removed, as a
	// truncated one.
	const std::string good(out.GetDataPtr(), out.Length());

	kaDict read;
	// A key that is not in the file, to prove that reading replaces the dictionary rather than
	// adding to it.
	read.Set("stale", "1");
	kaStr error;
	{
		kaFile_Memory in("dict", good.data(), static_cast<int>(good.size()));
		ASSERT_TRUE(MVD_ReadDict(&in, read, error)) << error.c_str();
		ASSERT_EQ(read.GetNumKeyVals(), 3);
		EXPECT_EQ(std::string(read.GetKeyVal(0)->Key().c_str()), "si_name");
		EXPECT_EQ(std::string(read.GetKeyVal(0)->Value().c_str()), "Velmor \"test\" server");
		EXPECT_EQ(std::string(read.GetKeyVal(2)->Key().c_str()), "empty");
		EXPECT_EQ(in.Tell(), in.Length());
	}

	// The four bytes of a pair count, as they lie in memory.
	auto count = [](int32_t n) { return std::string(reinterpret_cast<const char *>(&n), 4); };
	struct Case {
		std::string bytes;
		std::string error;
	};
	// The index in the message is that of the pair, starting at 0. In the count(2) row, "a" and
	// "b" form pair 0, "c" is the second key, and "d" has no terminator, so value 1 fails.
	// Removing the last byte of the good sample takes the terminator of the empty third value, so
	// value 2 fails.
	const Case cases[] = {
	    {"\1\0", "truncated MVD dictionary pair count"},
	    {count(-1), "invalid MVD dictionary pair count -1"},
	    {count(16385), "invalid MVD dictionary pair count 16385"},
	    {count(1), "invalid or truncated MVD dictionary key 0"},
	    {count(2) + std::string("a\0b\0c\0d", 7), "invalid or truncated MVD dictionary value 1"},
	    {good.substr(0, good.size() - 1), "invalid or truncated MVD dictionary value 2"},
	    {count(1) + std::string(1024, 'k') + std::string("\0v\0", 3), "invalid or truncated MVD dictionary key 0"},
	};
	for (const Case &c : cases) {
		kaFile_Memory in("dict", c.bytes.data(), static_cast<int>(c.bytes.size()));
		// Put back for each case, so that the check for zero pairs shows the failed read itself
		// emptied the dictionary.
		read.Set("stale", "1");
		EXPECT_FALSE(MVD_ReadDict(&in, read, error)) << c.error;
		EXPECT_EQ(std::string(error.c_str()), c.error);
		EXPECT_EQ(read.GetNumKeyVals(), 0) << c.error;
	}
	// A count of zero is a valid dictionary, unlike a file too short to hold the count.
	kaFile_Memory none("dict", "\0\0\0\0", 4);
	EXPECT_TRUE(MVD_ReadDict(&none, read, error));
	EXPECT_EQ(read.GetNumKeyVals(), 0);
}

// ---- a small recording, walked by the independent reader ----

Bytes MapState(bool withPassword) {
	kaDict info;
	info.Set("si_map", "demo");
	info.Set("si_name", "test");
	if (withPassword) {
		// A password in the map state is something the reader script must refuse. This gives it an
		// otherwise well-formed recording to refuse.
		info.Set("si_password", "secret");
	}
	return mvdpayload::MapState(info);
}

using mvdpayload::DictBytes;
using mvdpayload::NetworkState;
using mvdpayload::Timed;

// The output file of one recording and the running values that its index tables need. The demo's
// file must point at out before Write is called.
struct Recording {
	kaMultiViewDemo &demo;
	kaFile_Memory out{"rec.mvd"};
	int32_t lastSnapshotOffset = 0;
	int records = 0;

	void Write(uint16_t type, uint16_t version, uint16_t flags, const Bytes &payload) {
		ASSERT_TRUE(demo.WriteRecord(type, version, flags, payload.data(), static_cast<int>(payload.size()), false))
		    << demo.GetErrorText();
		// Counts whole records as they are written. The keyframe and end records store this
		// number, so it has to be taken before their own write.
		records++;
	}
};

// Splits at newlines. A newline at the very end adds no empty last line, so the expected list ends
// with the last line printed.
std::vector<std::string> Lines(const std::string &text) {
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos) {
			end = text.size();
		}
		lines.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return lines;
}

class MultiViewDemoReaderScriptTest : public MultiViewDemoFileTest {
protected:
	// Writes a recording of `snapshots` snapshots, a keyframe after the first, one marker and one reliable
	// message, with the navigation records and the end record unless cut.
	std::string WriteRecording(const std::string &name, int snapshots, bool finish, bool withPassword = false) {
		Recording rec{demo};
		// Needs at least two snapshots when finish is true: the marker table lists one marker, and
		// that marker is written with the second snapshot.
		Access::File(demo) = &rec.out;
		kaMultiViewDemo::header_t &h = Access::Header(demo);
		// The last value, the timeline offset, is still 0. It is filled in after the index has
		// been placed, so an unfinished recording keeps the 0.
		h = {1, 3, 0x3F, 0x1F, 2, 42, 0x10000, 60, 100, 5000, 50, 0x1234, 0};
		EXPECT_TRUE(demo.WriteHeader());
		kaDict meta;
		for (const char *key : {"format", "engineVersion", "gameModule", "map", "gameType", "serverName",
		                        "recordedAt"}) {
			// Each key doubles as its own value, since the reader's output lists just the keys.
			meta.Set(key, key);
		}
		rec.Write(1, 1, 0, DictBytes(meta));
		rec.Write(2, 1, 1, MapState(withPassword));
		rec.Write(3, 1, 1, NetworkState());
		Bytes reliable = Timed(100, 5000);
		reliable.insert(reliable.end(), {0, 0xFF, 0xFF, 42});
		rec.Write(10, 2, 1, reliable);
		rec.Write(99, 1, 0, {1, 2, 3});  // an optional record of a type nobody knows
		std::vector<std::array<int32_t, 3>> timeline;
		std::vector<std::array<int32_t, 3>> keyframes;
		for (int s = 1; s <= snapshots; s++) {
			const int frame = 100 + 3 * s;
			const int time = 5000 + 600 * s;
			Bytes snap = Timed(frame, time);
			AddU32(snap, s);
			snap.insert(snap.end(), {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6});
			// Taken before the write, so it is the offset of the snapshot's record header, which
			// is where a seek has to land.
			const int32_t offset = rec.out.Tell();
			rec.lastSnapshotOffset = offset;
			rec.Write(11, 2, 1, snap);
			// An entry is added when at least 1000 ms have passed since the last one. The first
			// snapshot, at 5600, is taken; 6200 is only 600 later and is skipped; 6800 is 1200
			// later and is taken.
			if (timeline.empty() || time >= timeline.back()[0] + 1000) {
				timeline.push_back({time, offset, s});
			}
			if (s == 1) {
				Bytes key = Timed(frame, time);
				AddU32(key, s);
				AddU32(key, 1);
				// Read before the keyframe is written, so it is 6: the five records ahead of the
				// loop and the first snapshot.
				AddU32(key, rec.records);
				const Bytes map = MapState(false);
				const Bytes net = NetworkState();
				Bytes baseline;
				AddU32(baseline, 1);
				AddU32(baseline, s);
				baseline.push_back(0);
				AddU32(baseline, 0);
				baseline.resize(baseline.size() + 512, 7);
				// The three blocks go in this order, each behind its own length, which is how a
				// reader finds where the next one begins.
				for (const Bytes *block : std::initializer_list<const Bytes *>{&map, &net, &baseline}) {
					AddU32(key, static_cast<uint32_t>(block->size()));
					key.insert(key.end(), block->begin(), block->end());
				}
				// The position is read before the write, so the table points at the start of the
				// keyframe record.
				keyframes.push_back({time, rec.out.Tell(), s});
				rec.Write(13, 1, 0, key);
			}
			// The marker carries the second snapshot's frame and time, 106 and 6200. The marker
			// table further down repeats the time and text and has to agree.
			if (s == 2) {
				Bytes marker;
				AddU32(marker, frame);
				AddU32(marker, time);
				AddU16(marker, 8);
				marker.insert(marker.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
				AddU16(marker, 4);
				marker.insert(marker.end(), {'n', 'o', 't', 'e'});
				rec.Write(14, 1, 0, marker);
			}
		}
		if (finish) {
			// The last snapshot must be in the index, but just once. With 6 snapshots the last
			// entry is number 5, so 6 is added; with 3 the last entry is already number 3.
			if (timeline.back()[2] != snapshots) {
				timeline.push_back({5000 + 600 * snapshots, rec.lastSnapshotOffset, snapshots});
			}
			Bytes index;
			AddU32(index, static_cast<uint32_t>(timeline.size()));
			for (const auto &e : timeline) {
				for (int32_t v : e) {
					AddU32(index, v);
				}
			}
			AddU32(index, 5000 + 600 * snapshots);
			// The index's place is known only now, so the header, written long before, has to be
			// written again with the offset in it.
			h.timelineIndexOffset = rec.out.Tell();
			indexOffset = h.timelineIndexOffset;
			rec.Write(20, 1, 0, index);
			// The header has a fixed size of 64 bytes, so it is overwritten in place without
			// moving any record.
			rec.out.Seek(0, FS_SEEK_SET);
			EXPECT_TRUE(demo.WriteHeader());
			// Without this the next record would be written right after the header, over the first
			// one.
			rec.out.Seek(0, FS_SEEK_END);
			Bytes markerTable;
			AddU32(markerTable, 1);
			AddU32(markerTable, 5000 + 1200);
			AddU16(markerTable, 8);
			markerTable.insert(markerTable.end(), {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
			AddU16(markerTable, 4);
			markerTable.insert(markerTable.end(), {'n', 'o', 't', 'e'});
			rec.Write(21, 1, 0, markerTable);
			Bytes keyTable;
			AddU32(keyTable, static_cast<uint32_t>(keyframes.size()));
			for (const auto &e : keyframes) {
				for (int32_t v : e) {
					AddU32(keyTable, v);
				}
			}
			rec.Write(22, 1, 0, keyTable);
			Bytes end = Timed(100 + 3 * snapshots, 5000 + 600 * snapshots);
			AddU32(end, snapshots);
			AddU32(end, 1);
			// Counts the records before this one, so the end record does not include itself.
			AddU32(end, rec.records);
			rec.Write(250, 1, 0, end);
		}
		// The output file is a local of this function and the demo outlives it, so the pointer is
		// cleared before returning.
		Access::File(demo) = nullptr;
		return dir.Write(name, std::string(rec.out.GetDataPtr(), rec.out.Length()));
	}

	CommandResult Run(const std::string &path, const std::vector<std::string> &flags = {}) {
		std::vector<std::string> args = {path};
		args.insert(args.end(), flags.begin(), flags.end());
		return RunPythonFile(std::string(VELMOR_FIXTURES_DIR) + "/mvd/mvd_reader.py", args);
	}

	ScopedTempDir dir{"mvd-reader"};
	// Where the last finished recording put its timeline index, kept so that a test can expect the
	// same number in the reader's output.
	uint32_t indexOffset = 0;
};

TEST_F(MultiViewDemoReaderScriptTest, WalksAFinishedRecording) {
	// Snapshots 600 ms apart: the index holds 1, 3, 5 and the last one, 6.
	const CommandResult r = Run(WriteRecording("demos/match.mvd", 6, true));
	ASSERT_EQ(r.status, 0) << r.out;
	// The whole output is compared, so an extra, absent or reordered line fails too. The 17
	// records are five at the start, six snapshots, a keyframe, a marker, three navigation records
	// and the end record, whose own count is 16.
	const std::vector<std::string> expected = {
	    "MVD_HEADER ok format=1.3 size=64 features=0x3f protocol=2.42 rate=60 snapshotDelay=50 startFrame=100 "
	    "startTime=5000 timelineOffset=" +
	        std::to_string(indexOffset),
	    "MVD_RECORDS ok records=17",
	    "MVD_ORDER ok order=1,2,3,live,20,21,22,250",
	    "MVD_METADATA ok keys=format,engineVersion,gameModule,map,gameType,serverName,recordedAt",
	    "MVD_MAP_STATE ok clients=32 serverInfo=2 syncedCvars=0 password=absent",
	    "MVD_NETWORK_STATE ok players=0",
	    "MVD_SNAPSHOTS ok count=6 first=1 last=6",
	    "MVD_RELIABLE ok count=1",
	    "MVD_TIMELINE ok entries=4",
	    "MVD_KEYFRAMES ok records=1 table=1",
	    "MVD_MARKERS ok records=1 table=1",
	    "MVD_END ok snapshots=6 reliables=1 records=16",
	    "MVD_OK",
	};
	// Guards against an offset of 0 in both places, which would let the comparison pass although
	// no index was placed.
	EXPECT_NE(indexOffset, 0u);
	EXPECT_EQ(Lines(r.out), expected);
}

TEST_F(MultiViewDemoReaderScriptTest, RefusesWhatTheFormatForbids) {
	const std::string good = ReadFileBytes(WriteRecording("good.mvd", 3, true));
	ASSERT_FALSE(good.empty());
	struct Case {
		const char *name;
		std::string bytes;
		std::vector<std::string> flags;
		std::string failure;
	};
	std::string flipped = good;
	// The last byte belongs to the end record's payload, so its checksum no longer matches.
	flipped[good.size() - 1] ^= 1;
	// The end record is 44 bytes: a 24-byte header and five 4-byte values. Removing exactly that
	// leaves a file of whole records without an end.
	std::string noEnd = good.substr(0, good.size() - 44);
	const Case cases[] = {
	    {"payload checksum", flipped, {}, "check=RECORDS"},
	    {"no end record", noEnd, {}, "check=END"},
	    {"cut tail without the flag", good.substr(0, good.size() - 3), {}, "check=RECORDS"},
	};
	for (const Case &c : cases) {
		const CommandResult r = Run(dir.Write(std::string(c.name) + ".mvd", c.bytes), c.flags);
		EXPECT_EQ(r.status != 0, true) << c.name;
		EXPECT_NE(r.out.find("MVD_FAIL " + c.failure), std::string::npos) << c.name << ": " << r.out;
	}
	// The file is well formed and finished. The password in its map state is the one thing to
	// object to.
	const CommandResult r = Run(WriteRecording("leaky.mvd", 2, true, true));
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.out.find("MVD_FAIL check=MAP_STATE"), std::string::npos) << r.out;
}

TEST_F(MultiViewDemoReaderScriptTest, InterruptedRecordingWithACutTail) {
	const std::string part = ReadFileBytes(WriteRecording("cut.mvd.part", 4, false));
	ASSERT_FALSE(part.empty());
	// Whole, cut inside the last record's payload, and cut inside its header.
	for (size_t cut : {size_t(0), size_t(3), size_t(12), size_t(30)}) {
		const std::string path = dir.Write("cut" + std::to_string(cut) + ".mvd.part", part.substr(0, part.size() - cut));
		const CommandResult r = Run(path, {"--allow-cut-tail"});
		EXPECT_EQ(r.status, 0) << cut << ": " << r.out;
		EXPECT_NE(r.out.find("MVD_END missing"), std::string::npos) << r.out;
		// An end record is absent in all four files, but a cut tail must be reported just when
		// bytes were really removed.
		EXPECT_EQ(r.out.find("MVD_TAIL cut") != std::string::npos, cut != 0) << cut << ": " << r.out;
		// A cut costs the one snapshot it falls in; the three before it are still read.
		EXPECT_NE(r.out.find(cut == 0 ? "count=4 first=1 last=4" : "count=3 first=1 last=3"), std::string::npos)
		    << cut << ": " << r.out;
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
