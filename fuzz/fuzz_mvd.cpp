// A multi-view demo as a player's machine reads it: the file header, the records, and every payload
// decoder and check over each record's bytes, whatever type the record claims to be.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "engine/files/File_Memory.h"
#include "engine/net/mvd/MultiViewDemo.h"

namespace {

constexpr int MAX_RECORDS = 512;

// Checks the layout an accepted keyframe header promises. Each of the three blocks starts at byte
// 24 or later, holds at least one byte and ends inside the payload; gaps and overlaps are not
// looked for.
void CheckKeyframeBlocks(const velmor_mvd::KeyframeHeader &header, int length) {
	const int32_t blocks[3][2] = {{header.mapStateOffset, header.mapStateLength},
	                              {header.networkStateOffset, header.networkStateLength},
	                              {header.baselineOffset, header.baselineLength}};
	for (const auto &block : blocks) {
		// The end is tested by subtraction because the sum of two large 32-bit values could
		// overflow. With length 100, a block of 20 bytes may start at 80 at the latest.
		Check(block[0] >= 24 && block[1] >= 1 && block[0] <= length - block[1]);
	}
	// The baseline is the last block, with no bytes after it. The sum cannot overflow here, since
	// the loop has already held it at or below length.
	Check(header.baselineOffset + header.baselineLength == length);
}

// Feeds one payload to decoders meant for different records, so a refusal is a normal result.
// Where a return value is ignored, the call only has to get through the bytes.
void RunDecoders(kaMultiViewDemo &demo, const kaMultiViewDemo::record_t &record) {
	const unsigned char *data = record.payload.Ptr();
	const int length = record.payload.Num();
	kaStr error;

	int32_t gameTime = 0;
	velmor_mvd::RecordGameTime(record.type, record.version, record.flags, data, length, gameTime);
	velmor_mvd::EndRecord end;
	velmor_mvd::ParseEndRecord(record.version, data, length, end);

	mvdFileInfo_t info;
	Guarded([&] { demo.ReadMetadataRecord(record, info); });
	Guarded([&] { demo.ReadMapStateRecord(record); });
	Guarded([&] {
		kaDict server;
		kaDict synced;
		std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
		demo.ReadMapStatePayload(data, length, server, synced, users.get());
	});
	demo.ValidateNetworkStateRecord(record, error);
	MVD_ValidateReliablePayload(data, length, record.version, error);
	MVD_ValidateSnapshotPayload(data, length, record.version, error);

	// A marker record: the frame, then one body.
	if (length >= 4) {
		velmor_mvd::Marker marker;
		int consumed = 0;
		if (velmor_mvd::ParseMarkerBody(data + 4, length - 4, marker, consumed, 9, 32, 8)) {
			Check(consumed >= 18 && consumed <= length - 4 && std::strlen(marker.text) <= 120);
			// What decodes encodes back to the same bytes.
			kaList<unsigned char> again;
			velmor_mvd::AppendMarkerBody(again, marker);
			Check(again.Num() == consumed && std::memcmp(again.Ptr(), data + 4, static_cast<size_t>(consumed)) == 0);
		}
	}

	velmor_mvd::KeyframeHeader keyframe;
	if (velmor_mvd::ParseKeyframeHeader(data, length, keyframe)) {
		CheckKeyframeBlocks(keyframe, length);
		Guarded([&] {
			kaDict server;
			kaDict synced;
			std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
			demo.ReadMapStatePayload(data + keyframe.mapStateOffset, keyframe.mapStateLength, server, synced,
			                         users.get());
		});
		demo.ValidateNetworkStatePayload(data + keyframe.networkStateOffset, keyframe.networkStateLength, error);
		velmor_mvd::ValidateBaseline(data + keyframe.baselineOffset, keyframe.baselineLength, keyframe.sequence,
		                             error);
	}
	// The whole payload is tried as a baseline too. data[4] is read only when more than eight
	// bytes exist; shorter payloads use 1 as the sequence.
	velmor_mvd::ValidateBaseline(data, length, length > 8 ? data[4] : 1, error);

	kaList<int> times;
	kaList<int> offsets;
	kaList<int> sequences;
	int finalTime = 0;
	if (MVD_ParseTimelineIndex(data, length, 64, 1 << 24, times, offsets, sequences, finalTime)) {
		Check(times.Num() == offsets.Num() && offsets.Num() == sequences.Num());
		// An accepted index takes 12 bytes per entry and 8 more, so two entries mean exactly 32
		// bytes and leftover bytes must have been refused.
		Check(length == times.Num() * 12 + 8);
	}
	kaList<velmor_mvd::Marker> markers;
	velmor_mvd::ParseMarkerTable(data, length, markers);
	kaList<velmor_mvd::Keyframe> keyframes;
	if (velmor_mvd::ParseKeyframeTable(data, length, 64, 1 << 24, keyframes)) {
		Check(length == keyframes.Num() * 12 + 4);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size > (1u << 20)) {
		return 0;
	}
	FuzzStartConsoleWithCVars();

	static kaMultiViewDemo demo;
	kaFile_Memory file("fuzz.mvd", reinterpret_cast<const char *>(data), static_cast<int>(size));
	kaMultiViewDemo::header_t header;
	bool headerRead = false;
	Guarded([&] { headerRead = demo.ReadHeader(&file, header); });
	if (!headerRead) {
		// Still a payload to every decoder: the bytes after the first, with its type and version.
		kaMultiViewDemo::record_t record;
		if (size >= 2) {
			// Version comes from the low two bits and flags from the top bit of the same byte:
			// 0x82 gives version 2 and flags 1. The payload begins at the third byte.
			record.type = data[0];
			record.version = data[1] & 3;
			record.flags = data[1] >> 7;
			for (size_t i = 2; i < size; i++) {
				record.payload.Append(data[i]);
			}
		}
		Guarded([&] { RunDecoders(demo, record); });
		return 0;
	}
	kaMultiViewDemo::record_t record;
	for (int i = 0; i < MAX_RECORDS; i++) {
		// Starts nonzero so that a read which ends without assigning a result stops the loop.
		int result = 2;
		Guarded([&] { result = demo.ReadRecord(&file, record); });
		if (result != 0) {
			break;
		}
		Check(record.payload.Num() >= 0 && record.payload.Num() <= MVD_MAX_PAYLOAD);
		bool supported = false;
		// The second argument turns true from the fourth record on. The decoders still run on an
		// unsupported record before the loop ends.
		Guarded([&] { supported = demo.RecordIsSupported(record, i > 2); });
		Guarded([&] { RunDecoders(demo, record); });
		if (!supported) {
			break;
		}
	}
	return 0;
}
