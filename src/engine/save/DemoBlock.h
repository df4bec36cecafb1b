#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/*
==============================================================
	kaDemoBlock: the block layer of demo files. The byte stream of a
	recording is cut into checksummed blocks of at most 1 MiB, each
	stored or packed against a history window that spans earlier blocks,
	read back with full validation and listed by its seek points.
==============================================================
*/
namespace kaDemoBlock {

// Every field of a demo file is little-endian, and hashes load little-endian on any host; the
// compiler turns these into single loads and stores on little-endian machines.
inline uint16_t GetLE16(const uint8_t *p) {
	return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t *p) {
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t *p) {
	return uint64_t(p[0]) | (uint64_t(p[1]) << 8) | (uint64_t(p[2]) << 16) | (uint64_t(p[3]) << 24) |
	       (uint64_t(p[4]) << 32) | (uint64_t(p[5]) << 40) | (uint64_t(p[6]) << 48) | (uint64_t(p[7]) << 56);
}
inline void PutLE16(uint8_t *p, uint16_t v) {
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t *p, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		p[i] = uint8_t(v >> (8 * i));
	}
}
inline void PutLE64(uint8_t *p, uint64_t v) {
	PutLE32(p, uint32_t(v));
	PutLE32(p + 4, uint32_t(v >> 32));
}

const int HEADER_SIZE = 52;
const uint32_t MAX_RAW_SIZE = 1048576;
const uint64_t MAX_DISTANCE = 2097152;
const uint64_t WINDOW_LIMIT = 5242880;
// A block is closed at the first frame end once this much is pending.
const size_t FRAME_BLOCK_SIZE = 131072;
const size_t PENDING_RESERVE = 196608;
const int HASH_ENTRIES = 524288;

enum blockFlags_t : uint8_t {
	FLAG_RESET = 1,         // packing state starts afresh
	FLAG_SEGMENT_START = 2, // the block begins a level
	FLAG_FRAME_END = 4,     // closed at a frame boundary
	FLAG_FINAL = 8,         // last block of a cleanly finished recording
	FLAG_UNTIMED = 16,      // frame and time fields carry nothing
	FLAG_KEYFRAME = 32      // part of a self-contained snapshot
};

enum blockCodec_t : uint8_t {
	CODEC_STORED = 0,
	CODEC_PACKED = 1
};

// The reader's messages, kept as these exact texts.
extern const char *const MSG_CANNOT_READ;    // "the file cannot be read there"
extern const char *const MSG_HEADER_CUT;     // "a block header is cut short"
extern const char *const MSG_HEADER_INVALID; // "a block header is not valid"
extern const char *const MSG_NOT_START;      // "the block does not begin a level or a keyframe"
extern const char *const MSG_BLOCK_CUT;      // "a block is cut short"
extern const char *const MSG_CHECKSUM;       // "a block does not match its checksum"
extern const char *const MSG_DECODE;         // "a block does not decode"

struct header_t {
	uint8_t flags = 0;
	uint8_t codec = CODEC_STORED;
	uint32_t rawSize = 0;
	uint32_t storedSize = 0;
	uint32_t segment = 0;
	uint32_t firstFrame = 0;
	uint32_t frameCount = 0;
	int64_t startTime = 0;
	int64_t duration = 0;
	uint32_t payloadCrc = 0;
};

// 52 bytes: magic "VLQB", size, the fields, then the CRC-32 of the first 48 bytes.
void WriteHeader(const header_t &header, uint8_t out[HEADER_SIZE]);
// False when the header is not valid; the fields are copied either way.
bool ReadHeader(const uint8_t in[HEADER_SIZE], header_t &header);
uint32_t PayloadChecksum(const void *data, size_t length);

// One closed block on its way to disk.
struct job_t {
	header_t header;
	std::vector<uint8_t> raw;    // released once packed
	std::vector<uint8_t> stored; // the payload as written
};
typedef std::vector<std::unique_ptr<job_t>> jobList_t;

// Appends value as an unsigned LEB128 varint of at most 5 bytes.
void PutVarint(std::vector<uint8_t> &buffer, uint32_t value);
// Keeps room for one more block of 1 MiB after fill, sliding the window (fill drops) and growing it;
// returns the number of bytes dropped from the front.
uint64_t MakeRoom(std::vector<uint8_t> &window, uint64_t &fill);

// The packing side of the history window; one per writer.
class encoder_t {
public:
	// 1 when out holds a packed payload, 0 when it holds the raw bytes.
	int Pack(const uint8_t *data, size_t length, int level, std::vector<uint8_t> &out);
	void Reset();
	void Slide();
	void InsertUpTo(uint64_t limit);
	void PutLiterals(const uint8_t *window, uint64_t start, uint64_t end, uint64_t repeatDistance);

	std::vector<uint8_t> window;
	uint64_t fill = 0;
	uint64_t insertCursor = 0;
	uint64_t repeatDistance = 0;
	std::vector<uint32_t> hashTable; // HASH_ENTRIES once used; 0 empty, else position + 1
	std::vector<uint8_t> commands;
	std::vector<uint8_t> literals;
};

// The unpacking side; one per block reader.
class decoder_t {
public:
	// Decodes one block's stored payload into out, which holds rawLength bytes.
	bool Unpack(int codec, const uint8_t *stored, size_t storedLength, uint8_t *out, uint32_t rawLength);
	void Reset();

	std::vector<uint8_t> window;
	uint64_t fill = 0;
	uint64_t repeatDistance = 0;
	std::vector<uint8_t> inflateBuffer;
};

// Packs one closed block: codec, stored size and payload CRC are set, the raw payload released.
void PackJob(encoder_t &encoder, int level, job_t &job);

// Decides where the stream is cut into blocks.
class builder_t {
public:
	builder_t();

	void SetUntimed(bool untimed);
	void Append(const void *data, size_t length, jobList_t &jobs);
	void EndFrame(int64_t duration, bool force, jobList_t &jobs);
	void BeginSegment(jobList_t &jobs);
	void BeginKeyframe(jobList_t &jobs);
	void EndKeyframe(jobList_t &jobs);
	void Finish(bool final, jobList_t &jobs);
	// Goes on as if the block of this header had just been written by this builder.
	void ContinueAfter(const header_t &header);
	void Close(bool frameEnd, bool final, jobList_t &jobs);

	std::vector<uint8_t> pending;
	bool untimed = false;
	bool resetPending = true;
	bool segmentStartPending = false;
	bool keyframeOpen = false;
	bool finished = false;
	uint32_t segmentCounter = 0;
	uint32_t firstFrame = 0;
	uint32_t framesCompleted = 0;
	int64_t timeBase = 0;
	int64_t blockTime = 0;
	uint64_t totalRawBytes = 0;
};

// A random-access byte source the reader and the timeline read from.
class source_t {
public:
	virtual ~source_t() = default;
	// Absolute offset; true on success.
	virtual bool Seek(uint64_t offset) = 0;
	// Bytes read.
	virtual size_t Read(void *buffer, size_t length) = 0;
};

// Reads blocks back, validated, and hands out their decoded bytes in order.
class reader_t {
public:
	void Open(source_t *source, uint64_t offset);
	void SeekToBlock(uint64_t offset);
	bool NextBlock();
	size_t Read(void *buffer, size_t length);
	void Fail(uint64_t offset, const char *message);

	source_t *source = nullptr;
	uint64_t nextOffset = 0;
	int64_t position = -1;
	decoder_t decoder;
	header_t current;
	uint64_t currentOffset = 0; // header offset of the current block
	std::vector<uint8_t> payload;
	size_t cursor = 0;
	std::vector<uint8_t> storedBuffer;
	bool needStart = true;
	bool startedInKeyframe = false;
	bool copyMode = false;
	bool finalSeen = false;
	bool ended = true;
	bool reachedCleanEnd = false;
	const char *error = nullptr;
	uint64_t errorOffset = 0;
};

// One seek point.
struct entry_t {
	uint64_t offset = 0;
	uint32_t firstFrame = 0;
	int64_t startTime = 0;
	uint32_t segment = 0;
	bool keyframe = false;
};

struct timeline_t {
	bool timed = true;
	bool cleanEnd = false;
	uint32_t totalFrames = 0;
	int64_t totalTime = 0;
	uint64_t endOffset = 0;
	uint32_t blockCount = 0;
	uint32_t segmentCount = 0;
	std::vector<entry_t> entries;
};

// Lists the seek points between two file offsets from the block headers alone.
void ReadTimeline(source_t &source, uint64_t from, uint64_t end, timeline_t &timeline);

} // namespace kaDemoBlock
