// Seeking through a playing multi-view demo: the playback index, the navigation lists, keyframe
// restores, rewinds and the replay that spreads a seek over frames.

#include "engine/net/mvd/MultiViewDemo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/files/File.h"
#include "engine/files/File_Memory.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "sound/SoundSystem.h"

// Playback reaches a new time by replaying records forward, after first restoring a keyframe or
// rebuilding the game from the stream's start when the target demands it. BuildPlaybackIndex comes
// first: it settles endTimeMS, fills the marker and keyframe lists and leaves the file at
// streamStart. SeekToMS then records seekTargetMS, picks the starting point and sets seeking,
// while ProcessSeekBudget consumes records in slices until playClockMS meets the target. Relative,
// marker and frame-step seeks all funnel into SeekToMS. Stream positions are absolute game times,
// whereas SeekToMS takes milliseconds counted from header.startGameTime.
extern kaCVar mvd_scale;
extern kaCVar mvd_paused;
extern kaCVar mvd_seekBudgetMS;
extern kaCVar mvd_seeking;
extern kaCVar mvd_useKeyframes;
extern kaCVar mvd_markerLeadMS;

namespace {

// Stores the two's-complement bits unchanged, so -1 is appended as 0xFFFFFFFF and reads back as -1
// through a signed load.
void SeekPutI32(kaList<unsigned char> &bytes, int32_t value) {
	velmor_mvd::AppendU32(bytes, static_cast<uint32_t>(value));
}

// Bounds how far past the timeline index the fast path looks for the end record before it gives up
// and scans the stream.
constexpr int MVD_INDEX_TAIL_RECORDS = 64;
constexpr int MVD_MAX_SCAN_RECORDS = 5000000;
// Caps a slice by record count as well as by time, so ProcessSeekBudget returns to its caller
// after 1024 records even if the clock has not moved.
constexpr int MVD_SEEK_RECORDS_PER_FRAME = 1024;
constexpr int MVD_MAX_SEEK_BUDGET_MS = 100;
// A keyframe this close ahead is cheaper to reach by replay than by rebuilding the game.
constexpr int64_t MVD_KEYFRAME_MIN_LEAD_MS = 19999;


// NaN has to be caught before the clamp: its comparisons are all false, so std::clamp would hand
// it straight back. A scale of 0 becomes 0.05 and 100 becomes 16.
float SoundScale() {
	const float scale = mvd_scale.GetFloat();
	return std::isnan(scale) ? 1.0f : std::clamp(scale, 0.05f, 16.0f);
}

// Callers add and subtract times in 64 bits and narrow here, so a sum such as 2000000000 +
// 500000000 saturates at INT_MAX instead of wrapping to a negative time.
int SeekClampInt(int64_t value) {
	return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// resetting must not outlive a rebuild that throws out of the map load, or playback could
// never be stopped again.
class ResettingScope {
public:
	// Holds a reference, so the flag must outlive the scope. Scopes do not nest: an inner one
	// would clear the flag while the outer was still active.
	explicit ResettingScope(bool &flag_) : flag(flag_) { flag = true; }
	~ResettingScope() { flag = false; }
	ResettingScope(const ResettingScope &) = delete;
	ResettingScope &operator=(const ResettingScope &) = delete;

private:
	bool &flag;
};

// Markers, keyframes and their tables are optional aids: one flagged as required, or of a version
// other than 1, is not accepted as navigation data.
bool NavigationRecord(const kaMultiViewDemo::record_t &rec) {
	return rec.version == 1 && (rec.flags & MVD_RECORD_REQUIRED) == 0;
}

} // namespace

// Collects one inline marker or keyframe during the validation scan. False means the record was
// not added; the scan ignores that result, so a malformed entry costs one navigation point and not
// the demo.
bool kaMultiViewDemo::NoteNavigationRecord(const record_t &rec, int fileOffset) {
	if (!NavigationRecord(rec)) {
		return false;
	}
	const unsigned char *data = rec.payload.Ptr();
	const int length = rec.payload.Num();
	if (rec.type == MVD_RECORD_MARKER) {
		velmor_mvd::Marker marker;
		int consumed = 0;
		// The marker body starts after the first four payload bytes and must use up the rest
		// exactly. Kinds start at 1 because SeekToMarker treats kind 0 as "match all". Times may
		// repeat but not go backwards, since marker searches walk the list in order.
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
		// Both time and sequence must strictly increase, unlike marker times. SeekToMS stops at
		// the first keyframe past its target, so an entry out of order would hide later ones.
		if (keyframes.Num() > 0) {
			const velmor_mvd::Keyframe &last = keyframes[keyframes.Num() - 1];
			if (head.gameTime <= last.time || head.sequence <= last.sequence) {
				return false;
			}
		}
		// The offset is where the record itself begins, not its payload, because JumpToKeyframe
		// seeks there and reads the whole record again.
		keyframes.Append({head.gameTime, fileOffset, head.sequence});
		return true;
	}
	return false;
}

// Loads a complete directory written by WriteNavigationRecords, used by the indexed path in place
// of collecting inline records. The stream start and index offset are handed to the keyframe
// parser along with the table.
bool kaMultiViewDemo::ParseNavigationTable(const record_t &rec, int stream, int indexOffset) {
	if (!NavigationRecord(rec)) {
		return false;
	}
	if (rec.type == MVD_RECORD_MARKER_TABLE) {
		if (!velmor_mvd::ParseMarkerTable(rec.payload.Ptr(), rec.payload.Num(), markers)) {
			return false;
		}
		// One bad kind discards the whole marker table, so the list is left empty and not half
		// filled.
		for (int i = 0; i < markers.Num(); i++) {
			if (markers[i].kind < 1) {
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

// Writes up to two optional tables, each a 32-bit count followed by its entries; an empty list
// writes no table. A failed write returns at once, so the dropped-marker warning appears only
// after the tables have gone out.
bool kaMultiViewDemo::WriteNavigationRecords() {
	if (markers.Num() > 0) {
		kaList<unsigned char> table;
		// Sized once: grown by its fixed step, a table of thousands of markers is copied thousands of times.
		table.Resize(4 + markers.Num() * (18 + MVD_MAX_MARKER_TEXT));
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
		// Four bytes of count plus three 32-bit fields per keyframe: 10 keyframes take 124 bytes.
		table.Resize(4 + keyframes.Num() * 12);
		velmor_mvd::AppendU32(table, static_cast<uint32_t>(keyframes.Num()));
		for (int i = 0; i < keyframes.Num(); i++) {
			SeekPutI32(table, keyframes[i].time);
			SeekPutI32(table, keyframes[i].offset);
			SeekPutI32(table, keyframes[i].sequence);
		}
		if (!WriteRecord(MVD_RECORD_KEYFRAME_TABLE, 1, 0, table.Ptr(), table.Num(), false)) {
			return false;
		}
	}
	if (droppedMarkers > 0) {
		common->Warning("MVD dropped %d markers beyond its %d-marker limit", droppedMarkers, MVD_MAX_MARKERS);
	}
	return true;
}

namespace {
// Tells the caller how to go on: FALLBACK warns and scans the stream, END_LIES scans without that
// warning because the index itself parsed, and FAILED abandons the build since the file could not
// be repositioned.
enum indexResult_t { INDEX_OK, INDEX_FALLBACK, INDEX_END_LIES, INDEX_FAILED };
}

int32_t kaMultiViewDemo::LatestHonestEnd(int32_t lastTime) const {
	return LatestHonestEnd(header.snapshotDelay, lastTime);
}

// Gives the latest end time believable for a stream whose last known time is lastTime. With a
// snapshot delay of 50, a 16 ms tic and lastTime 10000, the result is 10066. The delay is held to
// 16..1000 so a strange header value cannot stretch the allowance, and the sum is done in 64 bits
// so it saturates at INT32_MAX. Without common, a 16 ms tic is assumed.
int32_t kaMultiViewDemo::LatestHonestEnd(int64_t snapshotDelay, int32_t lastTime) {
	// A recorder stops at most one snapshot interval and a tic after its last snapshot.
	const int64_t interval = std::clamp<int64_t>(snapshotDelay, 16, 1000);
	const int64_t tic = common != nullptr ? std::max(common->GetUserCmdMSec(), 1) : 16;
	return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(lastTime) + interval + tic, INT32_MAX));
}

// Tries the timeline index first and falls back to reading the whole stream. On success the file
// stands at streamStart, ready for playback; on failure lists and end time may be partly filled
// and should not be used.
bool kaMultiViewDemo::BuildPlaybackIndex() {
	if (file == nullptr || streamStart <= 0 || file->Seek(streamStart, FS_SEEK_SET) != 0) {
		lastError = "could not seek to the MVD live stream";
		return false;
	}
	endTimeMS = header.startGameTime;
	markers.Clear();
	keyframes.Clear();

	// Shared by the fast path and the scan, so its contents last only until the next ReadRecord.
	record_t rec;
	auto fastPath = [&]() -> indexResult_t {
		const int64_t offset = header.timelineIndexOffset;
		// An offset before the stream or past the file is rejected before seeking. That also
		// covers the narrowing to int further down, as file lengths bound it.
		if (offset < streamStart || offset >= file->Length() || file->Seek(static_cast<long>(offset), FS_SEEK_SET) != 0) {
			return INDEX_FALLBACK;
		}
		if (ReadRecord(file, rec) != 0 || rec.type != MVD_RECORD_TIMELINE_INDEX || rec.version != 1 ||
		    (rec.flags & MVD_RECORD_REQUIRED) != 0) {
			return INDEX_FALLBACK;
		}
		kaList<int> times;
		kaList<int> offsets;
		kaList<int> sequences;
		int finalTime = 0;
		if (!MVD_ParseTimelineIndex(rec.payload.Ptr(), rec.payload.Num(), streamStart, static_cast<int>(offset), times,
		                            offsets, sequences, finalTime)) {
			return INDEX_FALLBACK;
		}
		const int lastSequence = sequences.Num() > 0 ? sequences[sequences.Num() - 1] : 0;
		for (int i = 0; i < MVD_INDEX_TAIL_RECORDS; i++) {
			if (ReadRecord(file, rec) != 0 || !RecordIsSupported(rec, false)) {
				return INDEX_FALLBACK;
			}
			if (rec.type == MVD_RECORD_END) {
				velmor_mvd::EndRecord end;
				// Cross-checks the end record against the index: it cannot precede the final time,
				// hold fewer snapshots than were indexed or than the last sequence number, or
				// count fewer records than snapshots and reliable messages together. With 100
				// snapshots and 40 messages, a total of 139 is refused.
				if (!velmor_mvd::ParseEndRecord(rec.version, rec.payload.Ptr(), rec.payload.Num(), end) ||
				    end.gameTime < header.startGameTime || end.gameTime < finalTime || end.snapshots < times.Num() ||
				    end.snapshots < lastSequence || end.reliableMessages < 0 ||
				    static_cast<int64_t>(end.records) <
				        static_cast<int64_t>(end.snapshots) + end.reliableMessages) {
					return INDEX_FALLBACK;
				}
				// An end far past the index's last snapshot is checked against the records themselves.
				const int32_t lastIndexed = times.Num() > 0 ? times[times.Num() - 1] : header.startGameTime;
				if (end.gameTime > LatestHonestEnd(lastIndexed)) {
					return INDEX_END_LIES;
				}
				endTimeMS = end.gameTime;
				// Reading the index and the tail moved the file far ahead, so it has to return to
				// the first live record before playback begins.
				if (file->Seek(streamStart, FS_SEEK_SET) != 0) {
					lastError = "could not rewind the indexed MVD stream";
					return INDEX_FAILED;
				}
				return INDEX_OK;
			}
			// The end record was handled above, so another required record here means the tail is
			// not what the index promised.
			if ((rec.flags & MVD_RECORD_REQUIRED) != 0) {
				return INDEX_FALLBACK;
			}
			// A bad directory loses its navigation aid but leaves the timeline usable, so the loop
			// goes on looking for the end record.
			if ((rec.type == MVD_RECORD_MARKER_TABLE || rec.type == MVD_RECORD_KEYFRAME_TABLE) &&
			    !ParseNavigationTable(rec, streamStart, static_cast<int>(offset))) {
				common->Warning("MVD '%s' has an invalid %s directory; it is ignored", path.c_str(),
				                rec.type == MVD_RECORD_MARKER_TABLE ? "marker" : "keyframe");
			}
		}
		return INDEX_FALLBACK;
	};

	if (header.timelineIndexOffset != 0) {
		const indexResult_t result = fastPath();
		if (result == INDEX_OK) {
			return true;
		}
		if (result == INDEX_FAILED) {
			return false;
		}
		if (result == INDEX_FALLBACK) {
			common->Warning("MVD '%s' has an invalid optional timeline index; validating its live stream",
			                path.c_str());
		}
		// Tables may already have been loaded before the fast path gave up. Keeping them would
		// make the scan reject inline markers and keyframes as out of order, because their times
		// precede the last loaded entry.
		header.timelineIndexOffset = 0;
		markers.Clear();
		keyframes.Clear();
		endTimeMS = header.startGameTime;
	}

	// The validation scan: the whole stream once, as playback would read it.
	if (file->Seek(streamStart, FS_SEEK_SET) != 0) {
		lastError = "could not rewind the MVD stream for validation";
		return false;
	}
	int64_t records = 0;
	int32_t snapshots = 0;
	int32_t reliables = 0;
	int64_t expectedSequence = 1;
	int32_t lastFrame = header.startGameFrame;
	int32_t lastTime = header.startGameTime;
	bool ended = false;
	for (;;) {
		if (records >= MVD_MAX_SCAN_RECORDS) {
			lastError = "MVD contains too many records for the compatibility scan";
			return false;
		}
		// Taken before the read, because a keyframe's directory offset must point at the start of
		// its record.
		const int offset = file->Tell();
		const int read = ReadRecord(file, rec);
		// A read result of 1 is the end of the file, acceptable only once an end record has been
		// seen. Other nonzero results are read failures.
		if (read == 1) {
			if (!ended) {
				lastError = "MVD stream ended without a clean end marker";
				return false;
			}
			if (file->Seek(streamStart, FS_SEEK_SET) != 0) {
				lastError = "could not rewind the validated MVD stream";
				return false;
			}
			// The demo ends at the last record it holds when its end record claims far more.
			if (endTimeMS > LatestHonestEnd(lastTime)) {
				common->Warning("MVD '%s' claims to end %.1f s after its last record; playback ends at that record",
				                path.c_str(), (static_cast<int64_t>(endTimeMS) - lastTime) / 1000.0);
				endTimeMS = lastTime;
			}
			return true;
		}
		if (read != 0 || !RecordIsSupported(rec, true)) {
			return false;
		}
		// Counted before the filters below, so skipped optional records are included too; the end
		// record's total is compared on that basis.
		records++;
		const bool required = (rec.flags & MVD_RECORD_REQUIRED) != 0;
		if (required && ended) {
			sprintf(lastError, "MVD contains record %u after its end marker", static_cast<unsigned>(rec.type));
			return false;
		}
		if (required && (rec.type == MVD_RECORD_KEYFRAME || rec.type == MVD_RECORD_MARKER)) {
			continue;
		}
		if (!required) {
			// Optional records this reader cannot interpret are passed over, even after the end
			// marker. A known, readable one after the end is still an error.
			if (rec.flags >= 2 || !velmor_mvd::IsKnownRecordType(rec.type) || !velmor_mvd::IsReadableVersion(rec.type, rec.version)) {
				continue;
			}
			if (ended) {
				sprintf(lastError, "MVD contains record %u after its end marker", static_cast<unsigned>(rec.type));
				return false;
			}
			if (rec.type == MVD_RECORD_KEYFRAME || rec.type == MVD_RECORD_MARKER) {
				NoteNavigationRecord(rec, offset);
				continue;
			}
		}
		const unsigned char *data = rec.payload.Ptr();
		const int length = rec.payload.Num();
		if (rec.type == MVD_RECORD_RELIABLE) {
			if (!MVD_ValidateReliablePayload(data, length, rec.version, lastError)) {
				return false;
			}
			const int32_t frame = velmor_mvd::LoadI32(data);
			const int32_t time = velmor_mvd::LoadI32(data + 4);
			// Frame and time are shared between reliable messages and snapshots, so the two kinds
			// must be in order relative to each other. Equal values are allowed, as several
			// records can fall in one tic.
			if (frame < lastFrame || time < lastTime) {
				lastError = "out-of-order MVD reliable timestamp";
				return false;
			}
			reliables++;
			lastFrame = frame;
			lastTime = time;
		} else if (rec.type == MVD_RECORD_SNAPSHOT) {
			if (!MVD_ValidateSnapshotPayload(data, length, rec.version, lastError)) {
				return false;
			}
			const int32_t frame = velmor_mvd::LoadI32(data);
			const int32_t time = velmor_mvd::LoadI32(data + 4);
			const int32_t sequence = velmor_mvd::LoadI32(data + 8);
			// Sequence numbers start at 1 without gaps or repeats: 1, 2, 4 fails at 4.
			if (sequence != expectedSequence || frame < lastFrame || time < lastTime) {
				sprintf(lastError, "invalid MVD timeline at snapshot %d", sequence);
				return false;
			}
			snapshots++;
			expectedSequence++;
			endTimeMS = time;
			lastFrame = frame;
			lastTime = time;
		} else if (rec.type == MVD_RECORD_END) {
			velmor_mvd::EndRecord end;
			if (length != 20 || !velmor_mvd::ParseEndRecord(1, data, length, end)) {
				lastError = "invalid MVD end record while validating";
				return false;
			}
			// The total leaves out the end record itself, hence the minus one. With
			// initRecordCount 5 and 100 records scanned up to and including the end, it must state
			// 104.
			if (end.gameFrame < lastFrame || end.gameTime < lastTime || end.snapshots != snapshots ||
			    end.reliableMessages != reliables ||
			    static_cast<int64_t>(end.records) != initRecordCount + records - 1) {
				lastError = "MVD end record does not match the validated stream";
				return false;
			}
			endTimeMS = end.gameTime;
			ended = true;
		}
	}
}

// Starts a seek and returns; ProcessSeekBudget does the replay on later calls. False means nothing
// could be started, or that a failed rebuild has already ended playback.
bool kaMultiViewDemo::SeekToMS(int ms) {
	if (!IsPlaying() || endTimeMS <= header.startGameTime) {
		return false;
	}
	if (game != nullptr) {
		const int follow = game->GetMVDFollowClient();
		// A negative answer from the game does not overwrite a client remembered earlier, so the
		// viewpoint survives a moment when the game reports none.
		if (follow >= 0 || followClient < 0) {
			followClient = follow;
		}
	}
	const int64_t start = header.startGameTime;
	const int64_t duration = static_cast<int64_t>(endTimeMS) - start;
	// The target stops one millisecond short of the end, so the end record, if timed at endTimeMS,
	// is not consumed by the seek. With start 1000 and end 61000, a request for 90000 becomes
	// 60999. The early return guarantees a duration of at least 1, which keeps the clamp range
	// valid.
	const int64_t target = start + std::clamp<int64_t>(ms, 0, duration - 1);
	seekTargetMS = static_cast<int32_t>(target);
	seeking = true;
	mvd_seeking.SetBool(true);
	const int64_t clock = static_cast<int64_t>(std::floor(playClockMS));

	bool rebuilt = false;
	if (mvd_useKeyframes.GetBool() && keyframes.Num() > 0) {
		// Picks the last keyframe at or before the target; -1 means the target precedes them all.
		int pick = -1;
		for (int i = 0; i < keyframes.Num() && keyframes[i].time <= target; i++) {
			pick = i;
		}
		// Going back, a suitable keyframe beats a rewind to the start at whatever distance. Going
		// forward it must be at least 20000 ms ahead: from clock 100000, a keyframe at 119999 is
		// replayed past and one at 120000 is restored.
		if (pick >= 0 && (target < clock || keyframes[pick].time - clock > MVD_KEYFRAME_MIN_LEAD_MS)) {
			const int32_t keyframeTime = keyframes[pick].time;
			bool damaged = false;
			if (JumpToKeyframe(pick, damaged)) {
				rebuilt = true;
			} else {
				common->Warning("MVD keyframe at %.1f s could not be restored (%s); seeking by replay instead",
				                static_cast<double>(keyframeTime - start) / 1000.0, lastError.c_str());
				// A keyframe that failed once will fail again; later seeks replay.
				keyframes.Clear();
				// Damaged means the old game was already torn down, so even a forward seek has to
				// restart from the beginning. An undamaged failure leaves the running game and
				// file position in place, and the check below decides whether a rewind is needed.
				if (damaged) {
					if (!ResetPlaybackStream()) {
						FinishPlayback(lastError.c_str(), true);
						return false;
					}
					rebuilt = true;
				}
			}
		}
	}
	// Replay can only move forward, so an earlier target needs the stream reset; a later one
	// continues from the current record.
	if (!rebuilt && target < clock && !ResetPlaybackStream()) {
		FinishPlayback(lastError.c_str(), true);
		return false;
	}
	forceFrame = true;
	// Keeps sounds from the fast replay silent. ProcessSeekBudget resumes the sound world on
	// arrival unless the demo is paused.
	if (sessLocal.gameSoundWorld != nullptr && !sessLocal.gameSoundWorld->IsPaused()) {
		sessLocal.gameSoundWorld->Pause();
	}
	lastRealMS = PlaybackNow();
	return true;
}

bool kaMultiViewDemo::SeekByMS(int deltaMS) {
	if (!IsPlaying()) {
		return false;
	}
	// The clock is converted to a time since the demo's start, as SeekToMS expects. Adding the
	// delta in 64 bits prevents overflow, and a negative result is clamped to the start there.
	const int64_t now = std::max<int64_t>(static_cast<int64_t>(std::floor(playClockMS)) - header.startGameTime, 0);
	return SeekToMS(SeekClampInt(now + deltaMS));
}

// Moves one matching marker forward or back; only the sign of step counts. Kind 0 matches all
// kinds. Returns false and leaves the remembered marker alone when there is none in that
// direction.
bool kaMultiViewDemo::SeekToMarker(int step, int kind) {
	if (!IsPlaying() || markers.Num() == 0 || step == 0) {
		return false;
	}
	step = step > 0 ? 1 : -1;
	const int64_t lead = std::clamp(mvd_markerLeadMS.GetInteger(), 0, 30000);
	// During a seek the destination counts as the current position, so quick repeated presses
	// advance from marker to marker without waiting for the replay.
	const int64_t now = seeking ? seekTargetMS : static_cast<int64_t>(std::floor(playClockMS));
	auto matches = [&](int i) { return kind == 0 || markers[i].kind == kind; };

	int found = -1;
	bool fromLast = false;
	// The remembered index is checked against the list's size before use.
	if (lastMarkerIndex >= 0 && lastMarkerIndex < markers.Num()) {
		const int64_t at = markers[lastMarkerIndex].time;
		// Still standing at the marker last jumped to, even though the jump landed a lead before it.
		if (now >= at - lead - 1000 && now <= at + 1000) {
			fromLast = true;
			for (int i = lastMarkerIndex + step; i >= 0 && i < markers.Num(); i += step) {
				if (matches(i)) {
					found = i;
					break;
				}
			}
		}
	}
	if (!fromLast) {
		if (step > 0) {
			for (int i = 0; i < markers.Num(); i++) {
				// Compares landing points, not marker times, since the jump stops a lead early.
				// The 250 ms margin avoids choosing a marker whose landing point is practically
				// here.
				if (matches(i) && markers[i].time - lead > now + 250) {
					found = i;
					break;
				}
			}
		} else {
			for (int i = markers.Num() - 1; i >= 0; i--) {
				// The one-second margin lets a press shortly after a landing point go to the
				// previous marker instead of returning to the same one.
				if (matches(i) && markers[i].time - lead < now - 1000) {
					found = i;
					break;
				}
			}
		}
	}
	if (found < 0) {
		return false;
	}
	lastMarkerIndex = found;
	const velmor_mvd::Marker &marker = markers[found];
	const int64_t start = header.startGameTime;
	common->Printf("MVD_MARKER index=%d kind=%s time=%d client=%d value0=%d value1=%d text=\"%s\"\n", found,
	               MVD_MarkerKindName(marker.kind), SeekClampInt(marker.time - start), marker.client, marker.value0,
	               marker.value1, marker.text);
	// A marker closer to the start than the lead would give a negative time, so it lands at 0.
	return SeekToMS(SeekClampInt(std::max<int64_t>(marker.time - lead - start, 0)));
}

// Pauses, then seeks ahead by whole tics. Zero or negative counts move one frame, so this does not
// step backwards: with a 16 ms tic, 3 frames add 48 ms.
void kaMultiViewDemo::StepFrames(int frames) {
	if (!IsPlaying()) {
		return;
	}
	SetPaused(true);
	const int64_t msec = std::max(common->GetUserCmdMSec(), 1);
	forceFrame = true;
	if (!SeekToMS(SeekClampInt(GetPlaybackTimeMS() + std::max<int64_t>(frames, 1) * msec))) {
		forceFrame = false;
	}
}

// Works in two phases. Everything that can be checked from the payload is checked first, and a
// failure there restores the file position with damaged still false. Once damaged is true the old
// game is gone, and a failure obliges the caller to rebuild by other means.
bool kaMultiViewDemo::JumpToKeyframe(int index, bool &damaged) {
	damaged = false;
	if (!IsPlaying() || file == nullptr || index < 0 || index >= keyframes.Num()) {
		lastError = "no such keyframe";
		return false;
	}
	const velmor_mvd::Keyframe entry = keyframes[index];
	// An undamaged failure goes on replaying from where the stream stood.
	const int resume = file->Tell();
	auto refuse = [&]() {
		file->Seek(resume, FS_SEEK_SET);
		return false;
	};
	record_t rec;
	if (file->Seek(entry.offset, FS_SEEK_SET) != 0 || ReadRecord(file, rec) != 0) {
		sprintf(lastError, "could not read the keyframe at offset %d", entry.offset);
		return refuse();
	}
	// Playback resumes here, at the record following the keyframe.
	const int after = file->Tell();
	velmor_mvd::KeyframeHeader head;
	// The directory may come from a table in the file, so the record found at its offset must
	// agree on time and sequence and lie within the demo's range before its contents are used.
	if (rec.type != MVD_RECORD_KEYFRAME || rec.version != 1 ||
	    !velmor_mvd::ParseKeyframeHeader(rec.payload.Ptr(), rec.payload.Num(), head) || head.gameTime != entry.time ||
	    head.sequence != entry.sequence || head.gameTime < header.startGameTime || head.gameTime > endTimeMS ||
	    head.gameFrame < header.startGameFrame) {
		lastError = "the keyframe does not match its directory entry";
		return refuse();
	}
	const unsigned char *data = rec.payload.Ptr();
	if (!ValidateNetworkStatePayload(data + head.networkStateOffset, head.networkStateLength, lastError)) {
		return refuse();
	}
	kaStr baselineError;
	if (!velmor_mvd::ValidateBaseline(data + head.baselineOffset, head.baselineLength, head.sequence,
	                                  baselineError)) {
		lastError = "invalid keyframe baseline";
		return refuse();
	}
	// RebuildGame takes the map state as a record, so this part of the keyframe payload is wrapped
	// in one.
	record_t mapState;
	mapState.type = MVD_RECORD_MAP_STATE;
	mapState.version = 1;
	mapState.payload.SetNum(head.mapStateLength);
	std::memcpy(mapState.payload.Ptr(), data + head.mapStateOffset, static_cast<size_t>(head.mapStateLength));
	{
		kaDict serverInfo;
		kaDict synced;
		std::unique_ptr<kaDict[]> users(new kaDict[MVD_MAX_CLIENTS]);
		// A trial parse into throwaway dictionaries, so a malformed map state is refused while the
		// current game still exists.
		if (!ReadMapStatePayload(mapState.payload.Ptr(), mapState.payload.Num(), serverInfo, synced, users.get())) {
			return refuse();
		}
	}

	const bool menuActive = DemoMenuActive();
	const int viewpoint = PlaybackViewpoint();
	damaged = true;
	{
		ResettingScope scope(resetting);
		if (game != nullptr) {
			game->SetMultiViewDemoMode(0, 0, 0);
		}
		sessLocal.Stop();
		int unread = 0;
		if (!RebuildGame(mapState, data + head.networkStateOffset, head.networkStateLength, head.gameTime,
		                 "MVD keyframe network info", unread)) {
			return false;
		}
		kaFile_Memory baseline("MVD keyframe baseline", reinterpret_cast<const char *>(data + head.baselineOffset),
		                       head.baselineLength);
		// Unread network bytes or a baseline not consumed to its exact length mean the game and
		// the keyframe disagree on layout, so the state is rejected even if the calls succeeded.
		if (unread != 0 || game == nullptr || !game->ReadMVDBaseline(head.sequence, &baseline) ||
		    baseline.Tell() != head.baselineLength) {
			lastError = "the game module rejected the keyframe state";
			return false;
		}
		// The followed client may not be available at the keyframe; -1 is then used rather than
		// failing the restore.
		if (!game->SetMVDFollowClient(viewpoint)) {
			game->SetMVDFollowClient(-1);
		}
		if (file->Seek(after, FS_SEEK_SET) != 0) {
			lastError = "could not resume the MVD stream after its keyframe";
			return false;
		}
		haveSnapshot = true;
		// The waiting record was read from the old position and would be applied to the wrong
		// state.
		pendingValid = false;
		pending.payload.Clear();
		snapshotFrame = lastRecordFrame = nextGameFrame = head.gameFrame;
		snapshotTime = lastRecordTime = head.gameTime;
		playClockMS = head.gameTime;
		lastSnapshotSequence = snapshotCount = head.sequence;
		reliableCount = head.reliableCount;
		// The file now stands past the keyframe record, so that record is added to the count
		// stored inside it.
		recordCount = head.recordCount + 1;
		endSeen = false;
		lastRealMS = PlaybackNow();
		UpdatePlaybackSound(SoundScale(), mvd_paused.GetBool());
	}
	if (menuActive) {
		ReactivateDemoMenu();
	}
	common->Printf("MVD_KEYFRAME restored time=%d sequence=%d\n", SeekClampInt(static_cast<int64_t>(head.gameTime) -
	                                                                     header.startGameTime),
	               head.sequence);
	return true;
}

// Rebuilds the game from the map and network state kept from the demo's opening and rewinds to the
// first live record. Failures after the teardown have no local recovery, which is why SeekToMS
// finishes playback when this returns false.
bool kaMultiViewDemo::ResetPlaybackStream() {
	if (!IsPlaying() || file == nullptr) {
		lastError = "could not rewind MVD stream for seeking";
		return false;
	}
	const bool menuActive = DemoMenuActive();
	const int viewpoint = PlaybackViewpoint();
	{
		ResettingScope scope(resetting);
		if (game != nullptr) {
			game->SetMultiViewDemoMode(0, 0, 0);
		}
		sessLocal.Stop();
		int unread = 0;
		if (!RebuildGame(mapStateRecord, networkStateRecord.payload.Ptr(), networkStateRecord.payload.Num(),
		                 header.startGameTime, "MVD network state", unread)) {
			return false;
		}
		// Leftover bytes mean the state was read with a different layout than it was written with,
		// so the rebuilt game cannot be relied on to match the stream.
		if (unread != 0) {
			sprintf(lastError, "MVD reset network state left %d unread bytes", unread);
			return false;
		}
		if (game == nullptr || !game->SetMVDFollowClient(viewpoint)) {
			sprintf(lastError, "could not restore MVD viewpoint %d after rewind", viewpoint);
			return false;
		}
		if (file->Seek(streamStart, FS_SEEK_SET) != 0) {
			lastError = "could not rewind MVD stream for seeking";
			return false;
		}
		ResetPlaybackClock();
		UpdatePlaybackSound(SoundScale(), mvd_paused.GetBool());
	}
	if (menuActive) {
		ReactivateDemoMenu();
	}
	return true;
}

// Advances an active seek by one slice. True means playback goes on, whether or not the target was
// reached; false means it has ended or the next record could not be loaded.
bool kaMultiViewDemo::ProcessSeekBudget() {
	if (!IsPlaying() || !seeking) {
		return IsPlaying();
	}
	// The budget is held to 1..100 ms: a setting of 0 still gives the replay some time, and 5000
	// cannot freeze a frame for five seconds.
	const int deadline = PlaybackNow() + std::clamp(mvd_seekBudgetMS.GetInteger(), 1, MVD_MAX_SEEK_BUDGET_MS);
	auto reached = [this]() { return static_cast<int64_t>(std::floor(playClockMS)) >= seekTargetMS; };
	auto complete = [this]() {
		seeking = false;
		mvd_seeking.SetBool(false);
		// The last record applied may be earlier than the target, so the clock is set to the exact
		// time requested. Refreshing lastRealMS keeps the real time spent seeking from being
		// counted as playback time.
		playClockMS = seekTargetMS;
		lastRealMS = PlaybackNow();
		if (!mvd_paused.GetBool() && sessLocal.gameSoundWorld != nullptr && sessLocal.gameSoundWorld->IsPaused()) {
			sessLocal.gameSoundWorld->UnPause();
		}
		return true;
	};
	for (int processed = 0;;) {
		if (PlaybackNow() > deadline) {
			// Out of time: finish if the target is already met, otherwise keep the seek open for
			// the next call.
			return reached() ? complete() : true;
		}
		if (!pendingValid && !LoadNextPlaybackRecord()) {
			return false;
		}
		int32_t time = 0;
		// Records without a game time are applied in stream order and leave the clock alone.
		const bool timed = pending.flags <= 1 &&
		                   velmor_mvd::RecordGameTime(pending.type, pending.version, pending.flags,
		                                              pending.payload.Ptr(), pending.payload.Num(), time);
		// The first record beyond the target stays pending, unapplied, for normal playback to use
		// when its time comes. With a target of 5000, records at 4950 and 5000 are applied and one
		// at 5050 waits.
		if (timed && time > seekTargetMS) {
			return complete();
		}
		bool reachedEnd = false;
		if (!ProcessPlaybackRecord(pending, reachedEnd)) {
			FinishPlayback(lastError.c_str(), true);
			return false;
		}
		pending.payload.Clear();
		pendingValid = false;
		if (timed) {
			playClockMS = std::min(time, seekTargetMS);
		}
		// Checked after the record has been applied and released, since reaching the end closes
		// playback as complete and not as an error.
		if (reachedEnd) {
			FinishPlayback("complete", false);
			return false;
		}
		// Applying a record can itself stop playback, so the state is tested again before the loop
		// touches the stream.
		if (!IsPlaying()) {
			return false;
		}
		if (++processed >= MVD_SEEK_RECORDS_PER_FRAME) {
			return reached() ? complete() : true;
		}
	}
}
