// The multi-view demo container: the file header, the record headers and what a reader accepts.

#include "engine/net/mvd/MultiViewDemo.h"

#include <cstring>

#include "engine/files/File.h"
#include "lib/hash/CRC32.h"

namespace {

// Turns the recording's header and records into checksummed little-endian bytes and back. Writers
// fill a stack buffer through ByteWriter, append a CRC-32 of it and hand it to the file; readers
// check the magic or sync word, the declared size and the checksum before ByteReader decodes a
// field. ReadRecord only establishes that a record is intact, while RecordIsSupported decides
// separately whether its type, version and flags are acceptable. Failures in the class methods
// leave their text in lastError, which the callers share, so it describes the latest failure. The
// string and dictionary readers at the end decode bounded text from a file.
constexpr int MVD_HEADER_FIELDS = 60;
// Sync 4, header size 2, type 2, version 2, flags 2, payload length 4 and payload checksum 4 make
// 20 bytes; the header's own checksum brings it to MVD_RECORD_HEADER_SIZE, 24.
constexpr int MVD_RECORD_FIELDS = 20;
constexpr int MVD_MAX_STRING = 1023;
constexpr int MVD_MAX_DICT_PAIRS = 16384;

// Little-endian encoding into a fixed buffer; the write count tells whether everything fit.
class ByteWriter {
public:
	// The buffer is borrowed and must outlive the writer.
	ByteWriter(unsigned char *buffer_, int size_) : buffer(buffer_), size(size_), count(0) {}

	void U16(uint16_t value) {
		Byte(value & 0xFF);
		Byte((value >> 8) & 0xFF);
	}
	void U32(uint32_t value) {
		for (int i = 0; i < 4; i++) {
			Byte((value >> (8 * i)) & 0xFF);
		}
	}
	void Bytes(const void *data, int length) {
		const unsigned char *bytes = static_cast<const unsigned char *>(data);
		for (int i = 0; i < length; i++) {
			Byte(bytes[i]);
		}
	}
	int Count() const { return count; }

private:
	void Byte(unsigned value) {
		// Bytes past the end are dropped but still counted, so an overflow shows as a Count()
		// larger than the buffer instead of overwriting memory.
		if (count < size) {
			buffer[count] = static_cast<unsigned char>(value);
		}
		count++;
	}

	unsigned char *buffer;
	int size;
	int count;
};

// Little-endian decoding that refuses to run past the bytes it was given.
class ByteReader {
public:
	// Failure is sticky: after one refused read every later one returns 0 without moving, so a
	// caller can decode a whole run of fields and test Ok() once at the end.
	ByteReader(const unsigned char *data_, int length_) : data(data_), length(length_), pos(0), ok(true) {}

	uint16_t U16() {
		if (!Need(2)) {
			return 0;
		}
		const uint16_t value = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
		pos += 2;
		return value;
	}
	uint32_t U32() {
		if (!Need(4)) {
			return 0;
		}
		const uint32_t value = static_cast<uint32_t>(data[pos]) | (static_cast<uint32_t>(data[pos + 1]) << 8) |
		                       (static_cast<uint32_t>(data[pos + 2]) << 16) |
		                       (static_cast<uint32_t>(data[pos + 3]) << 24);
		pos += 4;
		return value;
	}
	void Skip(int bytes) {
		if (Need(bytes)) {
			pos += bytes;
		}
	}
	bool Ok() const { return ok; }

private:
	bool Need(int bytes) {
		// Subtracting keeps the test free of overflow: pos never exceeds length, whereas pos +
		// bytes could wrap for a huge count.
		if (!ok || bytes < 0 || length - pos < bytes) {
			ok = false;
			return false;
		}
		return true;
	}

	const unsigned char *data;
	int length;
	int pos;
	bool ok;
};

uint32_t LoadU32(const unsigned char *bytes) {
	// Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
	// 24 would not fit a signed int.
	return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
	       (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Sizes a record's payload, keeping the buffer unless it must grow or would hold far more than it needs.
void SizePayload(kaList<unsigned char> &payload, int length) {
	if (length == payload.Num()) {
		return;
	}
	const int held = payload.NumAllocated();
	// A buffer is given up only above 1 MiB and when under a quarter of it would be used. Holding
	// 4 MiB, a 500 KiB payload reallocates; holding 2 MiB, a 600 KiB one keeps the buffer, since a
	// quarter is 512 KiB. This lets one record_t be reused for many reads without one large record
	// pinning its memory.
	if (length > held || (held > (1 << 20) && held / 4 > length)) {
		payload.Clear();
		payload.Resize(length > 0 ? length : 1);
	}
	payload.SetNum(length);
}

} // namespace

namespace velmor_mvd {

bool IsKnownRecordType(uint16_t type) {
	switch (type) {
	case MVD_RECORD_METADATA:
	case MVD_RECORD_MAP_STATE:
	case MVD_RECORD_NETWORK_STATE:
	case MVD_RECORD_RELIABLE:
	case MVD_RECORD_SNAPSHOT:
	case MVD_RECORD_USER_INFO:
	case MVD_RECORD_KEYFRAME:
	case MVD_RECORD_MARKER:
	case MVD_RECORD_TIMELINE_INDEX:
	case MVD_RECORD_MARKER_TABLE:
	case MVD_RECORD_KEYFRAME_TABLE:
	case MVD_RECORD_END:
		return true;
	default:
		return false;
	}
}

// Says nothing about whether the type is known: an unknown type with version 1 also gives true, so
// RecordIsSupported asks IsKnownRecordType first.
bool IsReadableVersion(uint16_t type, uint16_t version) {
	if (type == MVD_RECORD_RELIABLE || type == MVD_RECORD_SNAPSHOT) {
		return version == 1 || version == 2;
	}
	return version == 1;
}

} // namespace velmor_mvd

// The whole header is rebuilt and its checksum recomputed on each call, so changing a field such
// as timelineIndexOffset means writing all 64 bytes again. The field order must match ReadHeader
// exactly.
bool kaMultiViewDemo::WriteHeader() {
	unsigned char bytes[MVD_HEADER_SIZE];
	ByteWriter out(bytes, sizeof(bytes));
	out.Bytes(MVD_MAGIC, sizeof(MVD_MAGIC));
	out.U32(MVD_HEADER_SIZE);
	out.U16(header.formatMajor);
	out.U16(header.formatMinor);
	out.U32(MVD_BYTE_ORDER_MARKER);
	out.U32(header.featureBits);
	out.U32(header.streamWord);
	out.U16(header.protocolMajor);
	out.U16(header.protocolMinor);
	out.U32(header.gameSchema);
	out.U32(header.simulationRate);
	out.U32(static_cast<uint32_t>(header.startGameFrame));
	out.U32(static_cast<uint32_t>(header.startGameTime));
	out.U32(header.snapshotDelay);
	out.U32(header.contentChecksum);
	out.U32(header.timelineIndexOffset);
	// Guards the layout against a field being added or resized on one side only: 8 bytes of magic
	// and 52 of fields must end at 60, where the checksum goes.
	if (out.Count() != MVD_HEADER_FIELDS) {
		sprintf(lastError, "internal header size mismatch (%d)", out.Count());
		return false;
	}
	out.U32(CRC32_BlockChecksum(bytes, MVD_HEADER_FIELDS));
	if (file == nullptr || file->Write(bytes, MVD_HEADER_SIZE) != static_cast<int>(MVD_HEADER_SIZE)) {
		lastError = "failed to write MVD header";
		return false;
	}
	return true;
}

// Appends one record at the file's current position. With checkLimits false the size limits are
// not consulted, though the payload cap still holds.
bool kaMultiViewDemo::WriteRecord(uint16_t type, uint16_t version, uint16_t flags, const void *payload, int length,
                                  bool checkLimits) {
	if (file == nullptr || length < 0 || length > MVD_MAX_PAYLOAD || (length > 0 && payload == nullptr)) {
		sprintf(lastError, "invalid MVD record %u length %d", static_cast<unsigned>(type), length);
		return false;
	}
	// The record header counts towards the limit too: a 100-byte payload is tested as 124 bytes.
	if (checkLimits && WouldExceedLimits(static_cast<int64_t>(MVD_RECORD_HEADER_SIZE) + length)) {
		lastError = "MVD recording size limit reached";
		return false;
	}
	unsigned char bytes[MVD_RECORD_HEADER_SIZE];
	ByteWriter out(bytes, sizeof(bytes));
	out.U32(MVD_RECORD_SYNC);
	out.U16(MVD_RECORD_HEADER_SIZE);
	out.U16(type);
	out.U16(version);
	out.U16(flags);
	out.U32(static_cast<uint32_t>(length));
	// ReadRecord runs the checksum over zero bytes for an empty payload, so this 0 has to equal
	// that result, as it does for standard CRC-32.
	out.U32(length > 0 ? CRC32_BlockChecksum(payload, length) : 0);
	out.U32(CRC32_BlockChecksum(bytes, MVD_RECORD_FIELDS));
	if (file->Write(bytes, MVD_RECORD_HEADER_SIZE) != MVD_RECORD_HEADER_SIZE ||
	    (length > 0 && file->Write(payload, length) != length)) {
		sprintf(lastError, "short write while recording MVD record %u", static_cast<unsigned>(type));
		return false;
	}
	// Counted only after both writes succeed, so a record cut short is not included.
	recordCount++;
	return true;
}

// The caller's header is assigned only after every check has passed; on failure it keeps its old
// contents, but the file position has moved.
bool kaMultiViewDemo::ReadHeader(kaFile *source, header_t &decoded) {
	unsigned char bytes[MVD_MAX_HEADER_SIZE];
	// Twelve bytes cover the magic and the size field, which is all that is needed to learn how
	// long the rest is.
	if (source == nullptr || source->Read(bytes, 12) != 12) {
		lastError = "truncated MVD header";
		return false;
	}
	if (std::memcmp(bytes, MVD_MAGIC, sizeof(MVD_MAGIC)) != 0) {
		lastError = "not an velMor MVD file";
		return false;
	}
	const uint32_t size = LoadU32(bytes + 8);
	if (size < MVD_HEADER_SIZE || size > MVD_MAX_HEADER_SIZE) {
		sprintf(lastError, "invalid MVD header size %u", size);
		return false;
	}
	const int rest = static_cast<int>(size) - 12;
	if (source->Read(bytes + 12, rest) != rest) {
		lastError = "truncated extended MVD header";
		return false;
	}
	// The checksum sits in the last four bytes of the declared size, not at a fixed offset. For a
	// size of 80 it is at 76 and covers bytes 0 to 75; bytes 60 to 75 are verified but not
	// decoded, which leaves room for longer headers.
	const uint32_t stored = LoadU32(bytes + size - 4);
	const uint32_t calculated = CRC32_BlockChecksum(bytes, static_cast<int>(size) - 4);
	if (stored != calculated) {
		sprintf(lastError, "MVD header checksum mismatch (stored %08x, calculated %08x)", stored, calculated);
		return false;
	}

	ByteReader in(bytes, MVD_HEADER_FIELDS);
	header_t h;
	in.Skip(12);
	h.formatMajor = in.U16();
	h.formatMinor = in.U16();
	const uint32_t byteOrder = in.U32();
	h.featureBits = in.U32();
	h.streamWord = in.U32();
	h.protocolMajor = in.U16();
	h.protocolMinor = in.U16();
	h.gameSchema = in.U32();
	h.simulationRate = in.U32();
	h.startGameFrame = static_cast<int32_t>(in.U32());
	h.startGameTime = static_cast<int32_t>(in.U32());
	h.snapshotDelay = in.U32();
	h.contentChecksum = in.U32();
	h.timelineIndexOffset = in.U32();
	if (!in.Ok()) {
		lastError = "MVD header fields are truncated";
		return false;
	}
	if (byteOrder != MVD_BYTE_ORDER_MARKER) {
		lastError = "invalid MVD byte order marker";
		return false;
	}
	// Only the major number must match; a higher minor is accepted as long as its feature bits are
	// known.
	if (h.formatMajor != MVD_FORMAT_MAJOR) {
		sprintf(lastError, "unsupported MVD format %u.%u (reader supports %u.x)", h.formatMajor, h.formatMinor,
		        static_cast<unsigned>(MVD_FORMAT_MAJOR));
		return false;
	}
	// Any bit outside 0x3F refuses the file: 0x41 fails and reports 0x40.
	if ((h.featureBits & ~MVD_FEATURE_BITS) != 0) {
		sprintf(lastError, "MVD requires unsupported feature bits 0x%08x", h.featureBits & ~MVD_FEATURE_BITS);
		return false;
	}
	// Both bits of 0x30 must be set from minor 2 on; minors 0 and 1 may lack them.
	if (h.formatMinor > 1 &&
	    (h.featureBits & MVD_FULL_WORLD_INSTANCE_FEATURES) != MVD_FULL_WORLD_INSTANCE_FEATURES) {
		lastError = "MVD format 1.2+ is missing its full-world instance features";
		return false;
	}
	if (h.protocolMajor != 2) {
		sprintf(lastError, "MVD network protocol %u.%u is incompatible with %d.%d", h.protocolMajor, h.protocolMinor,
		        2, 42);
		return false;
	}
	if (h.simulationRate < 10 || h.simulationRate > 1000) {
		sprintf(lastError, "invalid MVD simulation rate %u Hz", h.simulationRate);
		return false;
	}
	decoded = h;
	return true;
}

// On an error the record may already hold the new type and a partly read or corrupt payload, so
// its contents count only when 0 is returned.
int kaMultiViewDemo::ReadRecord(kaFile *source, record_t &record) {
	if (source == nullptr) {
		lastError = "truncated MVD record header";
		return 2;
	}
	const int start = source->Tell();
	unsigned char bytes[MVD_MAX_RECORD_HEADER_SIZE];
	const int got = source->Read(bytes, 8);
	// Only a file that ends exactly between two records is a clean end; one to seven leftover
	// bytes are a truncated header.
	if (got == 0) {
		return 1;
	}
	if (got != 8) {
		lastError = "truncated MVD record header";
		return 2;
	}
	if (LoadU32(bytes) != MVD_RECORD_SYNC) {
		sprintf(lastError, "bad MVD record sync at offset %d", start);
		return 2;
	}
	const unsigned size = bytes[4] | (bytes[5] << 8);
	if (size < MVD_RECORD_HEADER_SIZE || size > MVD_MAX_RECORD_HEADER_SIZE) {
		sprintf(lastError, "invalid MVD record header size %u", size);
		return 2;
	}
	const int rest = static_cast<int>(size) - 8;
	if (source->Read(bytes + 8, rest) != rest) {
		lastError = "truncated extended MVD record header";
		return 2;
	}
	// Checked before the length is used, so a damaged length cannot steer the allocation or the
	// payload read.
	if (CRC32_BlockChecksum(bytes, static_cast<int>(size) - 4) != LoadU32(bytes + size - 4)) {
		sprintf(lastError, "MVD record header checksum mismatch at offset %d", start);
		return 2;
	}
	ByteReader in(bytes, MVD_RECORD_FIELDS);
	in.Skip(6);
	const uint16_t type = in.U16();
	const uint16_t version = in.U16();
	const uint16_t flags = in.U16();
	const uint32_t length = in.U32();
	const uint32_t checksum = in.U32();
	if (!in.Ok()) {
		lastError = "truncated MVD record fields";
		return 2;
	}
	if (length > static_cast<uint32_t>(MVD_MAX_PAYLOAD)) {
		sprintf(lastError, "invalid MVD record %u payload length %u", static_cast<unsigned>(type), length);
		return 2;
	}
	const int payloadLength = static_cast<int>(length);
	const int payloadOffset = source->Tell();
	// A short file must not make a 24-byte record cost 16 MiB: compare with what is left first.
	const int fileLength = source->Length();
	// With 30 bytes left and a stated length of 100, this fails before any buffer is sized. The
	// file is left at its end. If the position or length is unusable, the test is passed over and
	// the short read below catches the truncation.
	if (payloadOffset >= 0 && fileLength >= payloadOffset && payloadLength > fileLength - payloadOffset) {
		source->Seek(0, FS_SEEK_END);
		sprintf(lastError, "truncated MVD record %u payload", static_cast<unsigned>(type));
		return 2;
	}
	SizePayload(record.payload, payloadLength);
	record.type = type;
	record.version = version;
	record.flags = flags;
	if (payloadLength > 0 && source->Read(record.payload.Ptr(), payloadLength) != payloadLength) {
		sprintf(lastError, "truncated MVD record %u payload", static_cast<unsigned>(type));
		return 2;
	}
	if (CRC32_BlockChecksum(record.payload.Ptr(), payloadLength) != checksum) {
		sprintf(lastError, "MVD record %u checksum mismatch at offset %d", static_cast<unsigned>(type), payloadOffset);
		return 2;
	}
	return 0;
}

// True means the stream may go on, not that the record can be decoded: an optional record with an
// unknown type, version or flag is accepted too, so the caller must still tell which ones to skip.
bool kaMultiViewDemo::RecordIsSupported(const record_t &record, bool midStream) {
	const bool required = (record.flags & MVD_RECORD_REQUIRED) != 0;
	const unsigned type = record.type;
	// Unknown flags are judged before the type: 0x0003 is refused because the required bit
	// accompanies the unknown one, while 0x0002 alone passes.
	if ((record.flags & ~MVD_RECORD_REQUIRED) != 0) {
		if (required) {
			sprintf(lastError, "MVD record type %u requires unsupported flag bits 0x%04x", type,
			        static_cast<unsigned>(record.flags & ~MVD_RECORD_REQUIRED));
			return false;
		}
		return true;
	}
	if (!velmor_mvd::IsKnownRecordType(record.type)) {
		if (required) {
			sprintf(lastError, "MVD contains unknown required record type %u", type);
			return false;
		}
		return true;
	}
	if (!velmor_mvd::IsReadableVersion(record.type, record.version)) {
		if (required) {
			sprintf(lastError, "MVD record type %u requires unsupported version %u", type,
			        static_cast<unsigned>(record.version));
			return false;
		}
		return true;
	}
	// These two set up the game before the stream starts, so a readable one later on is an error
	// even when it is not marked required.
	if (midStream && (record.type == MVD_RECORD_MAP_STATE || record.type == MVD_RECORD_NETWORK_STATE)) {
		sprintf(lastError, "MVD contains a mid-stream initialization record (%u)", type);
		return false;
	}
	return true;
}

// Accepts up to 1023 characters; the 1024th byte must be the terminator. On failure the string is
// unchanged, but the bytes read are consumed.
bool MVD_ReadCString(kaFile *file, kaStr &string) {
	char buffer[MVD_MAX_STRING + 1];
	if (file == nullptr) {
		return false;
	}
	for (int len = 0; len <= MVD_MAX_STRING; len++) {
		char c;
		if (file->Read(&c, 1) != 1) {
			return false;
		}
		if (c == '\0') {
			buffer[len] = '\0';
			string = buffer;
			return true;
		}
		buffer[len] = c;
	}
	return false;
}

// The dictionary is emptied first and again on a bad pair, so a false result never leaves a
// partial one behind.
bool MVD_ReadDict(kaFile *file, kaDict &dict, kaStr &error) {
	dict.Clear();
	int count = 0;
	if (file == nullptr || file->ReadInt(count) != 4) {
		error = "truncated MVD dictionary pair count";
		return false;
	}
	// Bounding the count keeps a corrupt value from driving the loop.
	if (count < 0 || count > MVD_MAX_DICT_PAIRS) {
		sprintf(error, "invalid MVD dictionary pair count %d", count);
		return false;
	}
	kaStr key;
	kaStr value;
	for (int i = 0; i < count; i++) {
		if (!MVD_ReadCString(file, key)) {
			sprintf(error, "invalid or truncated MVD dictionary key %d", i);
			dict.Clear();
			return false;
		}
		if (!MVD_ReadCString(file, value)) {
			sprintf(error, "invalid or truncated MVD dictionary value %d", i);
			dict.Clear();
			return false;
		}
		dict.Set(key.c_str(), value.c_str());
	}
	return true;
}
