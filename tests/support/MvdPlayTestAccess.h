/*
 * Each accessor hands back a reference to one field of the demo object it is given, so a test can
 * read the field or put playback into a chosen state by assigning to it. The struct keeps no state
 * of its own and checks nothing: a value written here takes effect without the demo's own methods
 * running, so the test has to set related fields together. A reference is valid only as long as
 * the demo object exists.
 */
#pragma once

#include "engine/net/mvd/MultiViewDemo.h"

// Reaches the playback state of a multi-view demo object from the tests.
struct MultiViewDemoPlayTestAccess {
	using record_t = kaMultiViewDemo::record_t;

	static kaMultiViewDemo::mode_t &Mode(kaMultiViewDemo &d) { return d.mode; }
	// A reference to the pointer itself: assigning another file, or null, changes only where the
	// demo points and neither closes nor deletes the file it held before.
	static kaFile *&File(kaMultiViewDemo &d) { return d.file; }
	static kaStr &Path(kaMultiViewDemo &d) { return d.path; }
	static kaStr &LastError(kaMultiViewDemo &d) { return d.lastError; }
	static kaMultiViewDemo::header_t &Header(kaMultiViewDemo &d) { return d.header; }
	// A reference to int32_t binds only to a field of exactly that type, so changing a counter's
	// width in the demo class stops the build here.
	static int32_t &LastSnapshotSequence(kaMultiViewDemo &d) { return d.lastSnapshotSequence; }
	static int32_t &SnapshotCount(kaMultiViewDemo &d) { return d.snapshotCount; }
	static int32_t &ReliableCount(kaMultiViewDemo &d) { return d.reliableCount; }
	static int32_t &RecordCount(kaMultiViewDemo &d) { return d.recordCount; }
	static int32_t &LastRealMS(kaMultiViewDemo &d) { return d.lastRealMS; }
	static double &PlayClockMS(kaMultiViewDemo &d) { return d.playClockMS; }
	static int32_t &SnapshotFrame(kaMultiViewDemo &d) { return d.snapshotFrame; }
	static int32_t &SnapshotTime(kaMultiViewDemo &d) { return d.snapshotTime; }
	static int32_t &NextGameFrame(kaMultiViewDemo &d) { return d.nextGameFrame; }
	static bool &HaveSnapshot(kaMultiViewDemo &d) { return d.haveSnapshot; }
	static bool &PendingValid(kaMultiViewDemo &d) { return d.pendingValid; }
	static bool &EndSeen(kaMultiViewDemo &d) { return d.endSeen; }
	static bool &Resetting(kaMultiViewDemo &d) { return d.resetting; }
	static bool &Seeking(kaMultiViewDemo &d) { return d.seeking; }
	static bool &ForceFrame(kaMultiViewDemo &d) { return d.forceFrame; }
	static int32_t &SeekTargetMS(kaMultiViewDemo &d) { return d.seekTargetMS; }
	static int32_t &FollowClientField(kaMultiViewDemo &d) { return d.followClient; }
	static int32_t &StreamStart(kaMultiViewDemo &d) { return d.streamStart; }
	static int32_t &InitRecordCount(kaMultiViewDemo &d) { return d.initRecordCount; }
	static int32_t &EndTimeMS(kaMultiViewDemo &d) { return d.endTimeMS; }
	static int32_t &LastRecordFrame(kaMultiViewDemo &d) { return d.lastRecordFrame; }
	static int32_t &LastRecordTime(kaMultiViewDemo &d) { return d.lastRecordTime; }
	static record_t &Pending(kaMultiViewDemo &d) { return d.pending; }
	static kaList<velmor_mvd::Marker> &Markers(kaMultiViewDemo &d) { return d.markers; }
	static kaList<velmor_mvd::Keyframe> &Keyframes(kaMultiViewDemo &d) { return d.keyframes; }
	static int32_t &LastMarkerIndex(kaMultiViewDemo &d) { return d.lastMarkerIndex; }
	static int32_t &DroppedMarkers(kaMultiViewDemo &d) { return d.droppedMarkers; }
};
