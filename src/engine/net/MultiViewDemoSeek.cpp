// Seeking through a playing multi-view demo: the playback index, the navigation lists, keyframe
// restores, rewinds and the replay that spreads a seek over frames.

#include "engine/net/MultiViewDemo.h"

#include <cstring>

#include "engine/files/File.h"
#include "engine/framework/Common.h"

namespace {

// The cast keeps the bit pattern, so a negative number survives: -1 is appended as 0xFFFFFFFF.
void PutI32(kaList<unsigned char> &bytes, int32_t value) {
	velmor_mvd::AppendU32(bytes, static_cast<uint32_t>(value));
}

// Version 2, or version 1 with MVD_RECORD_REQUIRED set, makes both callers return false before
// they look at the payload.
bool NavigationRecord(const kaMultiViewDemo::record_t &rec) {
	return rec.version == 1 && (rec.flags & MVD_RECORD_REQUIRED) == 0;
}

} // namespace

// Adds one marker or keyframe met in the stream to its list. Parsing goes into a local first, so a
// false return leaves both lists as they were.
bool kaMultiViewDemo::NoteNavigationRecord(const record_t &rec, int fileOffset) {
	if (!NavigationRecord(rec)) {
		return false;
	}
	const unsigned char *data = rec.payload.Ptr();
	const int length = rec.payload.Num();
	if (rec.type == MVD_RECORD_MARKER) {
		velmor_mvd::Marker marker;
		int consumed = 0;
		// The body starts four bytes in, so a payload of 3 bytes or fewer is refused before length
		// - 4 could go negative. The parser must use up exactly the rest: 26 bytes of a 30-byte
		// payload. Two markers may share a time; an earlier one is refused.
		if (markers.Num() >= MVD_MAX_MARKERS || length <= 3 ||
		    !velmor_mvd::ParseMarkerBody(data + 4, length - 4, marker, consumed, 9, 32, 8) ||
		    consumed != length - 4 || marker.kind < 1 ||
		    (markers.Num() > 0 && marker.time < markers[markers.Num() - 1].time)) {
			return false;
		}
		markers.Append(marker);
		return true;
	}
	if (rec.type == MVD_RECORD_KEYFRAME) {
		velmor_mvd::KeyframeHeader head;
		if (keyframes.Num() >= MVD_MAX_KEYFRAMES || !velmor_mvd::ParseKeyframeHeader(data, length, head)) {
			return false;
		}
		if (keyframes.Num() > 0) {
			const velmor_mvd::Keyframe &last = keyframes[keyframes.Num() - 1];
			// Keyframes are held to a stricter order than markers: time and sequence must both
			// rise. After time 5000, sequence 40, the pair 5000/41 is refused and 5050/41 is
			// taken.
			if (head.gameTime <= last.time || head.sequence <= last.sequence) {
				return false;
			}
		}
		keyframes.Append({head.gameTime, fileOffset, head.sequence});
		return true;
	}
	return false;
}

bool kaMultiViewDemo::ParseNavigationTable(const record_t &rec, int stream, int indexOffset) {
	if (!NavigationRecord(rec)) {
		return false;
	}
	if (rec.type == MVD_RECORD_MARKER_TABLE) {
		if (!velmor_mvd::ParseMarkerTable(rec.payload.Ptr(), rec.payload.Num(), markers)) {
			return false;
		}
		for (int i = 0; i < markers.Num(); i++) {
			if (markers[i].kind < 1) {
				// One bad kind empties the whole list, so a refused table leaves no markers
				// behind.
				markers.Clear();
				return false;
			}
		}
		return true;
	}
	if (rec.type == MVD_RECORD_KEYFRAME_TABLE) {
		return velmor_mvd::ParseKeyframeTable(rec.payload.Ptr(), rec.payload.Num(), stream, indexOffset, keyframes);
	}
	return false;
}

// Each table is a count followed by its entries, and an empty list writes no record. A failed
// keyframe write returns false with the marker table already written.
bool kaMultiViewDemo::WriteNavigationRecords() {
	if (markers.Num() > 0) {
		kaList<unsigned char> table;
		velmor_mvd::AppendU32(table, static_cast<uint32_t>(markers.Num()));
		for (int i = 0; i < markers.Num(); i++) {
			velmor_mvd::AppendMarkerBody(table, markers[i]);
		}
		if (!WriteRecord(MVD_RECORD_MARKER_TABLE, 1, 0, table.Ptr(), table.Num(), false)) {
			return false;
		}
	}
	if (keyframes.Num() > 0) {
		kaList<unsigned char> table;
		velmor_mvd::AppendU32(table, static_cast<uint32_t>(keyframes.Num()));
		for (int i = 0; i < keyframes.Num(); i++) {
			PutI32(table, keyframes[i].time);
			PutI32(table, keyframes[i].offset);
			PutI32(table, keyframes[i].sequence);
		}
		if (!WriteRecord(MVD_RECORD_KEYFRAME_TABLE, 1, 0, table.Ptr(), table.Num(), false)) {
			return false;
		}
	}
	// Reached once the writes above have succeeded; dropped markers do not change the result.
	if (droppedMarkers > 0) {
		common->Warning("MVD dropped %d markers beyond its %d-marker limit", droppedMarkers, MVD_MAX_MARKERS);
	}
	return true;
}

// ---- the rest arrives with seeking ----

bool kaMultiViewDemo::BuildPlaybackIndex() {
	endTimeMS = header.startGameTime;
	return file != nullptr;
}

bool kaMultiViewDemo::SeekToMS(int) {
	return false;
}

bool kaMultiViewDemo::SeekByMS(int) {
	return false;
}

bool kaMultiViewDemo::SeekToMarker(int, int) {
	return false;
}

void kaMultiViewDemo::StepFrames(int) {}

bool kaMultiViewDemo::JumpToKeyframe(int, bool &damaged) {
	damaged = false;
	lastError = "no such keyframe";
	return false;
}

bool kaMultiViewDemo::ResetPlaybackStream() {
	return false;
}

bool kaMultiViewDemo::ProcessSeekBudget() {
	seeking = false;
	return true;
}
