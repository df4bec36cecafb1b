#pragma once

#include <cstdint>

#include "engine/net/NetworkSystem.h"
#include "engine/net/SyncedCVars.h"
#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"
#include "lib/containers/List.h"

class kaBitMsg;
class kaCmdArgs;
class kaFile;

// ---- the container ----
constexpr uint8_t MVD_MAGIC[8] = {'V', 'L', 'Q', 'M', 'V', 'D', 0x1A, 0x0A};
constexpr uint32_t MVD_HEADER_SIZE = 64;
constexpr uint32_t MVD_MAX_HEADER_SIZE = 4096;
constexpr uint16_t MVD_FORMAT_MAJOR = 1;
constexpr uint16_t MVD_FORMAT_MINOR = 3;
constexpr uint32_t MVD_BYTE_ORDER_MARKER = 0x12345678;
constexpr uint32_t MVD_FEATURE_BITS = 0x3F;
constexpr uint32_t MVD_FULL_WORLD_INSTANCE_FEATURES = 0x30;
constexpr uint32_t MVD_STREAM_WORD = 0x1F;
constexpr uint32_t MVD_RECORD_SYNC = 0x5244564d; // "MVDR"
constexpr uint16_t MVD_RECORD_HEADER_SIZE = 24;
constexpr uint16_t MVD_MAX_RECORD_HEADER_SIZE = 256;
constexpr uint16_t MVD_RECORD_REQUIRED = 0x0001;
constexpr int MVD_MAX_PAYLOAD = 16 * 1024 * 1024;
constexpr int MVD_MAX_CLIENTS = 32;

enum mvdRecordType_t {
	MVD_RECORD_METADATA = 1,
	MVD_RECORD_MAP_STATE = 2,
	MVD_RECORD_NETWORK_STATE = 3,
	MVD_RECORD_RELIABLE = 10,
	MVD_RECORD_SNAPSHOT = 11,
	MVD_RECORD_USER_INFO = 12,
	MVD_RECORD_KEYFRAME = 13,
	MVD_RECORD_MARKER = 14,
	MVD_RECORD_TIMELINE_INDEX = 20,
	MVD_RECORD_MARKER_TABLE = 21,
	MVD_RECORD_KEYFRAME_TABLE = 22,
	MVD_RECORD_END = 250
};

constexpr int MVD_MAX_TIMELINE_ENTRIES = 100000;
constexpr int MVD_MAX_MARKERS = 20000;
constexpr int MVD_MAX_KEYFRAMES = 20000;
constexpr int MVD_MAX_MARKER_TEXT = 120;
constexpr int MVD_MAX_USER_INFO_PAYLOAD = 65536;
constexpr int MVD_MAX_RELIABLE_MESSAGE = 8192;

// The last recording's outcome (serverMVDRecordingResult_t of NetworkSystem.h).
enum serverMVDResultState_t { MVD_RESULT_PENDING = 0, MVD_RESULT_COMMITTED = 1, MVD_RESULT_FAILED = 2 };

enum serverMVDResultReason_t {
	MVD_REASON_NONE = 0,
	MVD_REASON_NO_SERVER_MAP = 1,
	MVD_REASON_NO_FILE_NAME = 2,
	MVD_REASON_OPEN_FAILED = 3,
	MVD_REASON_BAD_SCHEMA = 4,
	MVD_REASON_START_WRITE_FAILED = 5,
	MVD_REASON_CAPTURE_ABORTED = 6,
	MVD_REASON_FINISH_WRITE_FAILED = 7,
	MVD_REASON_FLUSH_FAILED = 8,
	MVD_REASON_PROMOTE_FAILED = 9
};

// The summary of one recording, for listings and "mvdInfo".
struct mvdFileInfo_t {
	bool valid = false;
	bool compatible = false;
	bool cleanEnd = false;
	bool indexed = false;
	uint16_t formatMajor = 0;
	uint16_t formatMinor = 0;
	uint16_t protocolMajor = 0;
	uint16_t protocolMinor = 0;
	int32_t duration = 0;
	int32_t snapshots = 0;
	int32_t reliableMessages = 0;
	int32_t records = 0;
	int32_t markers = 0;
	int32_t keyframes = 0;
	int32_t fileSize = 0;
	kaStr map;
	kaStr gameType;
	kaStr serverName;
	kaStr recordedAt;
	kaStr problem;
};

namespace velmor_mvd {

// A little-endian 32-bit word of a payload.
inline int32_t LoadI32(const unsigned char *bytes) {
	return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
	                            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
}
// The record types this program reads, and the versions of each it reads.
bool IsKnownRecordType(uint16_t type);
bool IsReadableVersion(uint16_t type, uint16_t version);

// A decoded marker; text is NUL-terminated, at most 120 characters.
struct Marker {
	int32_t time = 0;
	int32_t kind = 0;
	int32_t client = -1;
	int32_t instance = -1;
	int32_t value0 = 0;
	int32_t value1 = 0;
	char text[124] = {};
};

// One entry of the keyframe table.
struct Keyframe {
	int32_t time = 0;
	int32_t offset = 0;
	int32_t sequence = 0;
};

// The fixed head of a keyframe payload and where its three blocks lie in it.
struct KeyframeHeader {
	int32_t gameFrame = 0;
	int32_t gameTime = 0;
	int32_t sequence = 0;
	int32_t reliableCount = 0;
	int32_t recordCount = 0;
	int32_t mapStateOffset = 0;
	int32_t mapStateLength = 0;
	int32_t networkStateOffset = 0;
	int32_t networkStateLength = 0;
	int32_t baselineOffset = 0;
	int32_t baselineLength = 0;
};

struct LibraryUsage {
	uint32_t recordings = 0;
	int64_t bytes = 0;
};

// The pairs the dictionary file form can carry (strings of at most 1022 characters, 16384 pairs):
// a peer's user info may hold longer ones, which must not cost the whole recording.
void CopyStorableDict(const kaDict &from, kaDict &to);
void AppendU32(kaList<unsigned char> &bytes, uint32_t value);
void AppendMarkerBody(kaList<unsigned char> &bytes, const Marker &marker);
// Every reader passes the limits 9, 32 and 8; nothing is consumed on failure.
bool ParseMarkerBody(const unsigned char *data, int length, Marker &marker, int &consumed, int kindLimit,
                     int clientLimit, int instanceLimit);
bool ParseKeyframeHeader(const unsigned char *payload, int length, KeyframeHeader &header);
// Offsets must lie in lowestOffset..offsetLimit-1.
bool ParseKeyframeTable(const unsigned char *payload, int length, int lowestOffset, int offsetLimit,
                        kaList<Keyframe> &keyframes);
// The marker table: every body decoded, times not going back, ending exactly at the payload's end.
bool ParseMarkerTable(const unsigned char *payload, int length, kaList<Marker> &markers);
// The game module's keyframe baseline for the snapshot sequence; error explains a false result.
bool ValidateBaseline(const unsigned char *baseline, int length, int sequence, kaStr &error);
// The game time of a record that carries one.
bool RecordGameTime(uint16_t type, uint16_t version, uint16_t flags, const unsigned char *payload, int length,
                    int32_t &gameTime);
// The 20-byte end record.
struct EndRecord {
	int32_t gameFrame = 0;
	int32_t gameTime = 0;
	int32_t snapshots = 0;
	int32_t reliableMessages = 0;
	int32_t records = 0;
};
bool ParseEndRecord(uint16_t version, const unsigned char *payload, int length, EndRecord &end);

// Sums the recordings under folder (an operating-system path) without following links.
bool ScanLibrary(const char *folder, LibraryUsage &usage);
bool IsRecordingName(const char *path);

} // namespace velmor_mvd

// Kind names: 0 "none", 1 "phase" ... 8 "note".
const char *MVD_MarkerKindName(int kind);
// 0 for an empty name or "any", 1..8 for a kind name, -1 otherwise; without regard to case.
int MVD_MarkerKindFromName(const char *name);

bool MVD_ReadCString(kaFile *file, kaStr &string);
bool MVD_ReadDict(kaFile *file, kaDict &dict, kaStr &error);
bool MVD_ValidateReliablePayload(const unsigned char *payload, int length, int version, kaStr &error);
bool MVD_ValidateSnapshotPayload(const unsigned char *payload, int length, int version, kaStr &error);
bool MVD_ParseTimelineIndex(const unsigned char *payload, int length, int lowestOffset, int offsetLimit,
                            kaList<int> &times, kaList<int> &offsets, kaList<int> &sequences, int &finalTime);

/*
==============================================================
	kaMultiViewDemo: server-side recordings of whole network matches, and
	their playback. One object, kaAsyncNetwork::multiViewDemo; idle,
	recording or playing, never two at once.
==============================================================
*/
class kaMultiViewDemo {
public:
	struct header_t {
		uint16_t formatMajor = 0;
		uint16_t formatMinor = 0;
		uint32_t featureBits = 0;
		uint32_t streamWord = 0;
		uint16_t protocolMajor = 0;
		uint16_t protocolMinor = 0;
		uint32_t gameSchema = 0;
		uint32_t simulationRate = 0;
		int32_t startGameFrame = 0;
		int32_t startGameTime = 0;
		uint32_t snapshotDelay = 0;
		uint32_t contentChecksum = 0;
		uint32_t timelineIndexOffset = 0;
	};

	struct record_t {
		uint16_t type = 0;
		uint16_t version = 0;
		uint16_t flags = 0;
		kaList<unsigned char> payload;
	};

	struct indexEntry_t {
		int32_t gameTime = 0;
		int32_t offset = 0;
		int32_t sequence = 0;
	};

	enum mode_t { MODE_IDLE = 0, MODE_RECORDING = 1, MODE_PLAYING = 2 };

	kaMultiViewDemo();
	kaMultiViewDemo(const kaMultiViewDemo &) = delete;
	kaMultiViewDemo &operator=(const kaMultiViewDemo &) = delete;

	// The session's stop: ends a recording cleanly or stops playback; a rebuild of the game
	// during a seek stops the session too, and is left alone.
	static void SessionStop();

	// Registers the commands; called from the network front's initialisation.
	void Init();
	// Ends a recording or playback at network shutdown.
	void Shutdown();

	// ---- playback (MultiViewDemoPlay.cpp) ----
	bool StartPlayback(const kaCmdArgs &args);
	void RunPlaybackFrame();
	bool LoadNextPlaybackRecord();
	bool ProcessPlaybackRecord(const record_t &rec, bool &reachedEnd);
	bool ApplyUserInfoRecord(const record_t &rec);
	void StopPlayback(const char *reason);
	// Stops and returns to the main menu.
	void FinishPlayback(const char *reason, bool failed);
	void SetPaused(bool paused);
	void TogglePaused();
	void SetPlaybackScale(float scale);
	// "demos/<name>.mvd" for a user-given name; empty when the name is unsafe or empty.
	static kaStr BuildPlaybackName(const char *name);
	bool IsPlaying() const { return mode == MODE_PLAYING; }
	bool IsPaused() const;
	bool IsSeeking() const;
	float GetPlaybackScale() const;
	int GetPlaybackTimeMS() const;
	int GetPlaybackDurationMS() const;
	float GetPlaybackFraction() const;
	const char *GetPlaybackName() const;
	int GetFollowClient() const;
	// Every field back to idle; the last recording result stays.
	void ClearState();

	// ---- seeking and navigation (MultiViewDemoSeek.cpp) ----
	bool BuildPlaybackIndex();
	bool NoteNavigationRecord(const record_t &rec, int fileOffset);
	bool ParseNavigationTable(const record_t &rec, int streamStart, int indexOffset);
	bool WriteNavigationRecords();
	// ms counts from the start of the demo.
	bool SeekToMS(int ms);
	bool SeekByMS(int deltaMS);
	bool SeekToMarker(int step, int kind);
	void StepFrames(int frames);
	bool JumpToKeyframe(int index, bool &damaged);
	bool ResetPlaybackStream();
	bool ProcessSeekBudget();

	// ---- viewer controls (MultiViewDemoViewer.cpp) ----
	void FollowNext();
	void FollowPrev();
	bool FollowClient(int slot);
	void FreeRoam();
	// The slot a text names, -1 none, -2 ambiguous.
	int FindFollowClient(const char *text);
	bool CopyFollowName(int slot, kaStr &name);
	// Switches the game's automatic camera tracking off, saying so once.
	void StopAutoTracking();

	// ---- inspection and recovery (MultiViewDemoInspect.cpp) ----
	bool QueryFileInfo(const char *name, mvdFileInfo_t &info);
	bool Inspect(const kaCmdArgs &args);
	bool Recover(const kaCmdArgs &args);

	// ---- container (MultiViewDemoFile.cpp) ----
	// Writes the header of `header` at the recording file's current position.
	bool WriteHeader();
	bool WriteRecord(uint16_t type, uint16_t version, uint16_t flags, const void *payload, int length,
	                 bool checkLimits);
	bool ReadHeader(kaFile *source, header_t &decoded);
	// 0 a record was read, 1 a clean end of file, 2 an error (in lastError).
	int ReadRecord(kaFile *source, record_t &record);
	bool RecordIsSupported(const record_t &record, bool midStream);

	// ---- payloads (MultiViewDemoPayloads.cpp) ----
	void WriteMapStatePayload(kaFile *out);
	bool ReadMapStatePayload(const unsigned char *payload, int length, kaDict &serverInfo, kaDict &syncedCvars,
	                         kaDict userInfo[MVD_MAX_CLIENTS]);
	bool ReadMapStateRecord(const record_t &record);
	bool ReadMetadataRecord(const record_t &record, mvdFileInfo_t &info);
	bool ValidateNetworkStatePayload(const unsigned char *payload, int length, kaStr &error);
	bool ValidateNetworkStateRecord(const record_t &record, kaStr &error);

	// ---- recording (MultiViewDemoRecord.cpp) ----
	bool StartRecording(const kaCmdArgs &args);
	bool StartNamedRecording(const char *name);
	bool StopRecording(const char *reason, bool clean, int reasonCode);
	bool StopRecordingCleanly(const char *reason);
	void OnServerMapChange();
	void CaptureServerFrame(int gameFrame, int gameTime);
	// route 0: to one client (-1 for all), 1: to all but client, 2: an instance message.
	void CaptureReliableMessage(const kaBitMsg &msg, int route, int client, int instance);
	void CaptureUserInfo(int client, const kaDict &info);
	bool RecordMarker(const serverMVDMarker_t &marker);
	bool IsRecording() const { return mode == MODE_RECORDING; }
	bool CopyRecordingQPath(char *buffer, int size) const;
	bool CopyRecordingResult(serverMVDRecordingResult_t &result) const;
	void SetRecordingResult(uint32_t state, uint32_t reason, const char *finalPath, const char *stagedPath);
	int GetMarkerCount() const;
	void Clear();
	const char *GetErrorText() const { return lastError.c_str(); }

	// ---- the console ----
	static void Record_f(const kaCmdArgs &args);
	static void Stop_f(const kaCmdArgs &args);
	static void Mark_f(const kaCmdArgs &args);
	static void Library_f(const kaCmdArgs &args);
	static void Play_f(const kaCmdArgs &args);
	static void Info_f(const kaCmdArgs &args);
	static void Recover_f(const kaCmdArgs &args);
	static void Status_f(const kaCmdArgs &args);
	static void Pause_f(const kaCmdArgs &args);
	static void Speed_f(const kaCmdArgs &args);
	static void Seek_f(const kaCmdArgs &args);
	static void Skip_f(const kaCmdArgs &args);
	static void Step_f(const kaCmdArgs &args);
	static void FollowNext_f(const kaCmdArgs &args);
	static void FollowPrev_f(const kaCmdArgs &args);
	static void Follow_f(const kaCmdArgs &args);
	static void FreeRoam_f(const kaCmdArgs &args);
	static void Markers_f(const kaCmdArgs &args);
	static void Marker_f(const kaCmdArgs &args);
	static void AutoTrack_f(const kaCmdArgs &args);

private:
	// Lets the container tests put a memory file in as the recording file.
	friend struct MultiViewDemoFileTestAccess;
	// Lets the playback, viewer and inspection tests reach the playback state.
	friend struct MultiViewDemoPlayTestAccess;

	// The first free "demos/<name>.mvd" for a name (cleaned, extension dropped; null: "mvd"),
	// or empty when none is free.
	void BuildRecordingName(const char *name, kaStr &out);
	bool WouldExceedLimits(int64_t bytes);
	bool WriteKeyframeRecord(int gameFrame, int gameTime);
	// The clean end of a stream: the timeline index with the header backpatched, the navigation
	// tables, the end record at endFrame/endTime, then a flush. MVD_REASON_NONE when all went.
	int WriteCleanEnd(int endFrame, int endTime);
	// The latest end time a recording whose last snapshot or message is at lastTime can honestly have.
	int32_t LatestHonestEnd(int32_t lastTime) const;
	static int32_t LatestHonestEnd(int64_t snapshotDelay, int32_t lastTime);
	bool CommitRecording();

	// ---- playback helpers (MultiViewDemoPlay.cpp and MultiViewDemoSeek.cpp) ----
	// The playback clock: the server's injected clock when set, so tests drive time.
	static int PlaybackNow();
	// Loads the recorded map and hands the game a network state: the map state goes into the
	// session's spawn data, the synchronised cvars are set, the map loads and the game gets its
	// user infos and the state. False with lastError when the map state does not parse; unread
	// tells how many network-state bytes the game left.
	bool RebuildGame(const record_t &mapState, const unsigned char *networkState, int networkLength, int time,
	                 const char *networkName, int &unread);
	// The clock and counters as at the start of the stream; speed and pause stay.
	void ResetPlaybackClock();
	// Gives the session's sound world the speed and pause of playback, when there is one.
	void UpdatePlaybackSound(float speed, bool paused);
	// The follow target the game shows, or followClient when it follows nobody.
	int PlaybackViewpoint() const;
	bool DemoMenuActive() const;
	void ReactivateDemoMenu();
	// Remembers the player's own synchronised cvars once, and puts them back.

	// ---- data ----
	mode_t mode;
	kaFile *file;
	kaStr path; // "demos/<name>.mvd" being recorded or played
	kaStr stagedPath;
	kaStr lastError;
	header_t header;
	int startTime;
	int64_t libraryBudget;
	int64_t libraryBytes;   // what the library measured at the start; 0 when no quota applies
	int32_t lastSnapshotFrame;
	int32_t lastSnapshotTime;
	int32_t lastSnapshotOffset;
	int32_t lastSnapshotSequence;
	int32_t snapshotCount;
	int32_t reliableCount;
	int32_t recordCount;
	bool stopping;
	kaList<indexEntry_t> timeline;
	kaList<velmor_mvd::Marker> markers;
	int32_t droppedMarkers;
	kaList<velmor_mvd::Keyframe> keyframes;
	int32_t lastKeyframeTime;
	bool keyframesDisabled;
	serverMVDRecordingResult_t lastResult;
	bool hasLastResult;

	// playback
	int32_t lastRealMS;
	double playClockMS;
	int32_t snapshotFrame;
	int32_t snapshotTime;
	int32_t nextGameFrame;
	bool haveSnapshot;
	bool pendingValid;
	bool endSeen;
	bool resetting;
	bool seeking;
	bool forceFrame;
	int32_t seekTargetMS;
	int32_t followClient;
	int32_t streamStart;
	int32_t initRecordCount;
	int32_t endTimeMS;
	int32_t lastRecordFrame;
	int32_t lastRecordTime;
	record_t pending;
	record_t mapStateRecord;
	record_t networkStateRecord;
	int32_t lastMarkerIndex;
	// The player's own network-synchronised cvars, put back when playback stops: a demo's
	// "sv_cheats 1" must not outlive it.
	kaSyncedCVarStash syncedCVars;
};
