/*
 * Cuts a recording into blocks, writes and checks their headers, and reads the blocks back.
 * builder_t gathers bytes in pending, and Close turns them into a job whose header takes the
 * running segment, frame and time counters; marks set by BeginSegment and BeginKeyframe wait for
 * the next Close. In the other direction, reader_t::Read drains payload and calls NextBlock once
 * it is used up. Blocks have to be decoded in file order from a reset block on, because packed
 * data refers to earlier bytes. ReadTimeline walks the headers without decoding payloads.
 */
#include "engine/save/DemoBlock.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "lib/hash/CRC32.h"

namespace kaDemoBlock {

const char *const MSG_CANNOT_READ = "the file cannot be read there";
const char *const MSG_HEADER_CUT = "a block header is cut short";
const char *const MSG_HEADER_INVALID = "a block header is not valid";
const char *const MSG_NOT_START = "the block does not begin a level or a keyframe";
const char *const MSG_BLOCK_CUT = "a block is cut short";
const char *const MSG_CHECKSUM = "a block does not match its checksum";
const char *const MSG_DECODE = "a block does not decode";

namespace {

const uint8_t MAGIC[4] = {'V', 'L', 'Q', 'B'};
const int CRC_COVERED = 48;

// Times come from files being copied; a sum that overflows wraps instead of being undefined.
int64_t AddTime(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }

// Sources may hand out less than asked before their end; only a read of nothing ends the data.
size_t ReadFull(source_t &source, uint8_t *buffer, size_t length) {
	size_t total = 0;
	while (total < length) {
		const size_t got = source.Read(buffer + total, length - total);
		if (got == 0 || got > length - total) {
			break;
		}
		total += got;
	}
	return total;
}

} // namespace

void WriteHeader(const header_t &header, uint8_t out[HEADER_SIZE]) {
	std::memcpy(out, MAGIC, 4);
	PutLE16(out + 4, HEADER_SIZE);
	out[6] = header.flags;
	out[7] = header.codec;
	PutLE32(out + 8, header.rawSize);
	PutLE32(out + 12, header.storedSize);
	PutLE32(out + 16, header.segment);
	PutLE32(out + 20, header.firstFrame);
	PutLE32(out + 24, header.frameCount);
	PutLE64(out + 28, uint64_t(header.startTime));
	PutLE64(out + 36, uint64_t(header.duration));
	PutLE32(out + 44, header.payloadCrc);
	PutLE32(out + 48, CRC32_BlockChecksum(out, CRC_COVERED));
}

bool ReadHeader(const uint8_t in[HEADER_SIZE], header_t &header) {
	header.flags = in[6];
	header.codec = in[7];
	header.rawSize = GetLE32(in + 8);
	header.storedSize = GetLE32(in + 12);
	header.segment = GetLE32(in + 16);
	header.firstFrame = GetLE32(in + 20);
	header.frameCount = GetLE32(in + 24);
	header.startTime = int64_t(GetLE64(in + 28));
	header.duration = int64_t(GetLE64(in + 36));
	header.payloadCrc = GetLE32(in + 44);

	if (std::memcmp(in, MAGIC, 4) != 0 || GetLE16(in + 4) != HEADER_SIZE) {
		return false;
	}
	if (GetLE32(in + 48) != CRC32_BlockChecksum(in, CRC_COVERED)) {
		return false;
	}
	// Six flag bits are defined, so a value of 64 or more carries an unknown one. The raw size
	// limit, with the codec rules below, also bounds the stored size.
	if (header.flags >= 64 || header.rawSize > MAX_RAW_SIZE) {
		return false;
	}
	// A level start must also reset the packing state and cannot lie in a keyframe: flags 3 pass,
	// 2 and 35 do not.
	if ((header.flags & FLAG_SEGMENT_START) &&
	    (!(header.flags & FLAG_RESET) || (header.flags & FLAG_KEYFRAME))) {
		return false;
	}
	switch (header.codec) {
	case CODEC_STORED:
		return header.storedSize == header.rawSize;
	case CODEC_PACKED:
		return header.storedSize < header.rawSize;
	default:
		return false;
	}
}

uint32_t PayloadChecksum(const void *data, size_t length) {
	// The common update takes an int length: feed it in pieces so large payloads are not cut.
	const size_t PIECE = 1u << 30;
	uint32_t crc;
	CRC32_InitChecksum(crc);
	const uint8_t *p = static_cast<const uint8_t *>(data);
	while (length > 0) {
		const size_t n = std::min(length, PIECE);
		CRC32_UpdateChecksum(crc, p, int(n));
		p += n;
		length -= n;
	}
	CRC32_FinishChecksum(crc);
	return crc;
}

// ---------------------------------------------------------------------------------------------
// builder

builder_t::builder_t() { pending.reserve(PENDING_RESERVE); }

void builder_t::SetUntimed(bool value) { untimed = value; }

void builder_t::Append(const void *data, size_t length, jobList_t &jobs) {
	const uint8_t *p = static_cast<const uint8_t *>(data);
	while (length > 0) {
		// Never zero, because a block that reaches the limit is closed at once; 2.5 MiB given to
		// an empty builder makes two jobs and leaves 0.5 MiB pending. These closes carry no
		// FLAG_FRAME_END, as a frame may go on in the next block.
		const size_t room = MAX_RAW_SIZE - pending.size();
		const size_t n = std::min(length, room);
		pending.insert(pending.end(), p, p + n);
		p += n;
		length -= n;
		if (pending.size() >= MAX_RAW_SIZE) {
			Close(false, false, jobs);
		}
	}
}

void builder_t::EndFrame(int64_t duration, bool force, jobList_t &jobs) {
	framesCompleted++;
	blockTime = AddTime(blockTime, duration);
	// Small frames share a block: at 50,000 bytes each, the third frame end passes 131,072 and
	// closes it.
	if (force || pending.size() >= FRAME_BLOCK_SIZE) {
		Close(true, false, jobs);
	}
}

void builder_t::BeginSegment(jobList_t &jobs) {
	// A frame may end without adding bytes, so both are tested. The old block must close before
	// the marks below are set, or it would carry them itself.
	if (!pending.empty() || framesCompleted > 0) {
		Close(true, false, jobs);
	}
	segmentCounter++;
	resetPending = true;
	segmentStartPending = true;
}

void builder_t::BeginKeyframe(jobList_t &jobs) {
	if (!pending.empty() || framesCompleted > 0) {
		Close(true, false, jobs);
	}
	resetPending = true;
	keyframeOpen = true;
}

void builder_t::EndKeyframe(jobList_t &jobs) {
	// Closes even with nothing pending; the flag is dropped afterwards because Close still reads
	// it.
	if (keyframeOpen) {
		Close(true, false, jobs);
		keyframeOpen = false;
	}
}

void builder_t::Finish(bool final, jobList_t &jobs) {
	EndKeyframe(jobs);
	// FLAG_FINAL needs a header to sit in, so the first final call writes a block even when it is
	// empty. Repeating the call adds nothing unless new data or frames have come in.
	if (!pending.empty() || framesCompleted > 0 || (final && !finished)) {
		Close(true, final, jobs);
	}
	finished = finished || final;
}

void builder_t::ContinueAfter(const header_t &header) {
	totalRawBytes += header.rawSize;
	firstFrame = header.firstFrame + header.frameCount;
	timeBase = AddTime(header.startTime, header.duration);
	framesCompleted = 0;
	blockTime = 0;
	// Segment 0 in a header means either the first level or data before any level, so the counter
	// moves only when the start flag or a nonzero number settles which.
	if ((header.flags & FLAG_SEGMENT_START) || header.segment != 0) {
		segmentCounter = header.segment + 1;
	}
	untimed = (header.flags & FLAG_UNTIMED) != 0;
	finished = (header.flags & FLAG_FINAL) != 0;
	// The next block continues this one's history, so the encoder that packs it must already hold
	// that history.
	resetPending = false;
	segmentStartPending = false;
}

void builder_t::Close(bool frameEnd, bool final, jobList_t &jobs) {
	auto job = std::make_unique<job_t>();
	header_t &h = job->header;
	// Reset and segment start mark only the first block after they are requested, while the
	// keyframe flag stays on every block until EndKeyframe.
	h.flags = uint8_t((resetPending ? FLAG_RESET : 0) | (segmentStartPending ? FLAG_SEGMENT_START : 0) |
	                  (frameEnd ? FLAG_FRAME_END : 0) | (final ? FLAG_FINAL : 0) |
	                  (untimed ? FLAG_UNTIMED : 0) | (keyframeOpen ? FLAG_KEYFRAME : 0));
	// Provisional values: PackJob later sets codec, stored size and checksum.
	h.codec = CODEC_STORED;
	// The counter runs one ahead: 3 gives segment 2, and 0 means no level has begun.
	h.segment = segmentCounter == 0 ? 0 : segmentCounter - 1;
	h.firstFrame = firstFrame;
	h.frameCount = framesCompleted;
	h.startTime = timeBase;
	h.duration = blockTime;
	h.rawSize = uint32_t(pending.size());
	h.storedSize = h.rawSize;
	job->raw = std::move(pending);
	pending = std::vector<uint8_t>();
	pending.reserve(PENDING_RESERVE);
	totalRawBytes += job->raw.size();
	resetPending = false;
	segmentStartPending = false;
	firstFrame += framesCompleted;
	framesCompleted = 0;
	timeBase = AddTime(timeBase, blockTime);
	blockTime = 0;
	jobs.push_back(std::move(job));
}

// ---------------------------------------------------------------------------------------------
// reader

namespace {

int64_t AsPosition(uint64_t offset) {
	return offset > uint64_t(std::numeric_limits<int64_t>::max()) ? -1 : int64_t(offset);
}

} // namespace

void reader_t::Open(source_t *newSource, uint64_t offset) {
	source = newSource;
	position = -1;
	SeekToBlock(offset);
}

// Only resets state; the source itself is moved by the next NextBlock. A past error is cleared, so
// reading can resume after a failure.
void reader_t::SeekToBlock(uint64_t offset) {
	nextOffset = offset;
	payload.clear();
	cursor = 0;
	storedBuffer.clear();
	needStart = true;
	startedInKeyframe = false;
	finalSeen = false;
	reachedCleanEnd = false;
	error = nullptr;
	errorOffset = 0;
	ended = source == nullptr;
}

void reader_t::Fail(uint64_t offset, const char *message) {
	ended = true;
	error = message;
	errorOffset = offset;
	payload.clear();
	cursor = 0;
	storedBuffer.clear();
	position = -1;
}

bool reader_t::NextBlock() {
	payload.clear();
	cursor = 0;
	for (;;) {
		if (ended) {
			return false;
		}
		// Looked at one call late, so that the final block's own bytes are handed out first.
		if (finalSeen) {
			ended = true;
			reachedCleanEnd = true;
			return false;
		}
		const uint64_t at = nextOffset;
		if (position < 0 || uint64_t(position) != at) {
			position = -1;
			if (!source->Seek(at)) {
				Fail(at, MSG_CANNOT_READ);
				return false;
			}
			position = AsPosition(at);
		}

		uint8_t raw[HEADER_SIZE];
		const size_t got = ReadFull(*source, raw, HEADER_SIZE);
		// Data that stops exactly between blocks is no error, but reachedCleanEnd stays false to
		// tell it from a finished recording.
		if (got == 0) {
			ended = true;
			position = -1;
			return false;
		}
		if (got < size_t(HEADER_SIZE)) {
			Fail(at, MSG_HEADER_CUT);
			return false;
		}
		header_t header;
		if (!ReadHeader(raw, header)) {
			Fail(at, MSG_HEADER_INVALID);
			return false;
		}
		if (needStart && !(header.flags & FLAG_RESET)) {
			Fail(at, MSG_NOT_START);
			return false;
		}

		// A valid header bounds the stored size by 1 MiB, so this allocation is safe.
		storedBuffer.resize(header.storedSize);
		if (header.storedSize > 0 && ReadFull(*source, storedBuffer.data(), header.storedSize) < header.storedSize) {
			Fail(at, MSG_BLOCK_CUT);
			return false;
		}
		// Checked on the stored bytes, so a payload that does not match never reaches the decoder.
		if (PayloadChecksum(storedBuffer.data(), storedBuffer.size()) != header.payloadCrc) {
			Fail(at, MSG_CHECKSUM);
			return false;
		}

		if (header.flags & FLAG_RESET) {
			decoder.Reset();
		}
		payload.resize(header.rawSize);
		if (!decoder.Unpack(header.codec, storedBuffer.data(), storedBuffer.size(), payload.data(), header.rawSize)) {
			Fail(at, MSG_DECODE);
			return false;
		}

		nextOffset = at + HEADER_SIZE + header.storedSize;
		position = AsPosition(nextOffset);
		finalSeen = (header.flags & FLAG_FINAL) != 0;
		current = header;
		currentOffset = at;
		cursor = 0;

		const bool keyframe = (header.flags & FLAG_KEYFRAME) != 0;
		// Keyframe blocks are handed out only when reading began on them. Starting on a keyframe
		// of two blocks returns both and then the plain block after them; reaching the same
		// keyframe from a plain block skips it unless copyMode is set.
		if (needStart) {
			needStart = false;
			startedInKeyframe = keyframe;
		}
		if (!keyframe) {
			startedInKeyframe = false;
			return true;
		}
		if (startedInKeyframe || copyMode) {
			return true;
		}
		// Decoded only to keep the history whole; plain playback does not see keyframes.
		payload.clear();
	}
}

size_t reader_t::Read(void *buffer, size_t length) {
	uint8_t *out = static_cast<uint8_t *>(buffer);
	size_t copied = 0;
	while (copied < length) {
		if (cursor >= payload.size()) {
			if (!NextBlock()) {
				break;
			}
			// The new block may be empty, so its size is tested again before copying.
			continue;
		}
		const size_t n = std::min(length - copied, payload.size() - cursor);
		std::memcpy(out + copied, payload.data() + cursor, n);
		cursor += n;
		copied += n;
	}
	return copied;
}

// ---------------------------------------------------------------------------------------------
// timeline

void ReadTimeline(source_t &source, uint64_t from, uint64_t end, timeline_t &timeline) {
	timeline = timeline_t();
	timeline.endOffset = from;
	uint64_t a = from;
	while (a <= end && end - a >= uint64_t(HEADER_SIZE)) {
		uint8_t raw[HEADER_SIZE];
		header_t header;
		if (!source.Seek(a) || ReadFull(source, raw, HEADER_SIZE) < size_t(HEADER_SIZE) || !ReadHeader(raw, header)) {
			break;
		}
		if (header.storedSize > end - a - HEADER_SIZE) {
			break;
		}
		if (header.flags & FLAG_UNTIMED) {
			timeline.timed = false;
		}
		// Later blocks of a keyframe carry no reset, so each keyframe gives one entry.
		const bool keyframeStart = (header.flags & FLAG_RESET) && (header.flags & FLAG_KEYFRAME);
		if ((header.flags & FLAG_SEGMENT_START) || keyframeStart) {
			entry_t entry;
			entry.offset = a;
			entry.firstFrame = header.firstFrame;
			entry.startTime = header.startTime;
			entry.segment = header.segment;
			entry.keyframe = keyframeStart;
			timeline.entries.push_back(entry);
			if (!keyframeStart) {
				timeline.segmentCount++;
			}
		}
		timeline.blockCount++;
		// Header counts are running totals, so the last block alone gives the sums: first frame
		// 300 with 20 frames makes 320.
		timeline.totalFrames = header.firstFrame + header.frameCount;
		timeline.totalTime = AddTime(header.startTime, header.duration);
		a += HEADER_SIZE + uint64_t(header.storedSize);
		timeline.endOffset = a;
		if (header.flags & FLAG_FINAL) {
			timeline.cleanEnd = true;
			break;
		}
	}
}

} // namespace kaDemoBlock
