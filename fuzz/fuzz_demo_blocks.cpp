// Block-format demo data as arbitrary bytes: read block by block with decoding, in playback and in
// copy mode, from every seek point the listing finds, and listed from the headers alone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/save/DemoBlock.h"

using namespace kaDemoBlock;

namespace {

class MemorySource : public source_t {
public:
	MemorySource(const uint8_t *d, size_t n) : data(d), size(n) {}
	bool Seek(uint64_t offset) override {
		if (offset > size) {
			return false;
		}
		pos = offset;
		return true;
	}
	size_t Read(void *buffer, size_t length) override {
		const size_t n = std::min<uint64_t>(length, size - pos);
		if (n > 0) {
			std::memcpy(buffer, data + pos, n);
		}
		pos += n;
		return n;
	}

	const uint8_t *data;
	size_t size;
	uint64_t pos = 0;
};

struct Outcome {
	uint64_t bytes = 0;
	const char *error = nullptr;
	uint64_t errorOffset = 0;
	bool cleanEnd = false;
	uint64_t nextOffset = 0;
};

Outcome ReadFrom(reader_t &reader, uint64_t offset, bool copy, size_t fileSize) {
	static uint8_t buffer[65536];
	reader.copyMode = copy;
	reader.SeekToBlock(offset);
	Outcome out;
	for (;;) {
		const size_t n = reader.Read(buffer, sizeof(buffer));
		Check(n <= sizeof(buffer));
		out.bytes += n;
		if (n < sizeof(buffer)) {
			break;
		}
	}
	Check(reader.ended);
	Check(reader.Read(buffer, 1) == 0);
	out.error = reader.error;
	out.errorOffset = reader.errorOffset;
	out.cleanEnd = reader.reachedCleanEnd;
	out.nextOffset = reader.nextOffset;
	Check(!out.cleanEnd || out.error == nullptr);
	Check(out.error == nullptr || out.errorOffset <= fileSize);
	return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (4u << 20)) {
		return 0;
	}
	static const char magic[] = "velMor RDEMO";
	const uint64_t start = size >= 17 && std::memcmp(data, magic, sizeof(magic)) == 0 ? 17 : 0;

	MemorySource source(data, size);
	timeline_t timeline;
	ReadTimeline(source, start, size, timeline);
	Check(timeline.endOffset >= start && timeline.endOffset <= size);
	uint64_t previous = 0;
	for (const entry_t &e : timeline.entries) {
		Check(e.offset >= start && e.offset < timeline.endOffset);
		Check(previous == 0 || e.offset > previous);
		previous = e.offset;
	}

	reader_t reader;
	reader.Open(&source, start);
	const Outcome plain = ReadFrom(reader, start, false, size);
	const Outcome copy = ReadFrom(reader, start, true, size);
	// Copying sees the same blocks, keyframes included, and fails at the same place.
	Check(copy.bytes >= plain.bytes);
	Check(copy.error == plain.error && copy.errorOffset == plain.errorOffset);
	Check(copy.cleanEnd == plain.cleanEnd);
	// A clean end means every header up to the final block was valid, which the listing sees too.
	if (plain.cleanEnd) {
		Check(timeline.cleanEnd && timeline.endOffset == plain.nextOffset);
	}

	for (size_t i = 0; i < timeline.entries.size() && i < 16; i++) {
		ReadFrom(reader, timeline.entries[i].offset, false, size);
	}
	return 0;
}
