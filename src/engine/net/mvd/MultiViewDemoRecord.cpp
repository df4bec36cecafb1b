// Recording a served match into a multi-view demo.

#include "engine/net/mvd/MultiViewDemo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

// Records a running multiplayer match as a stream of records in a ".part" file and renames it to
// its final path only after a clean end. StartRecording writes the header, metadata, map state and
// network state. The Capture methods and RecordMarker then append snapshots, reliable messages,
// user info and markers, with CaptureServerFrame also adding keyframes. A failed write in any of
// these goes to StopRecording, which closes the file, stores a result and clears the shared state.
// The mode and stopping fields gate each capture call, so nothing is captured before
// StartRecording sets the mode or once a stop begins.
kaCVar mvd_snapshotDelay("mvd_snapshotDelay", "50", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                         "milliseconds between full-world MVD snapshots", 16, 1000);
// Read again at each snapshot, so a change applies during a recording. A snapshot that outgrows it
// ends the recording without an end record and leaves the ".part" file.
kaCVar mvd_maxSnapshotMB("mvd_maxSnapshotMB", "4", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                         "maximum uncompressed size of one MVD snapshot", 1, 16);
// Applied in WouldExceedLimits. With 0 the hard limit of 2047 MiB still holds.
kaCVar mvd_maxSizeMB("mvd_maxSizeMB", "1024", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                     "maximum MVD file size in MiB; 0 disables the limit", 0, 2047);
kaCVar mvd_maxDurationMinutes("mvd_maxDurationMinutes", "360", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                              "maximum MVD recording duration in minutes; 0 disables the limit", 0, 1440);
// Compared with the library's size once, in StartRecording. What is left becomes libraryBudget for
// that recording, so changing the value later affects only the next one.
kaCVar mvd_libraryQuotaMB("mvd_libraryQuotaMB", "0", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                          "maximum writable MVD library size in MiB; refuses new recordings when full, never "
                          "deletes existing recordings; 0 disables",
                          0, 1048576);
kaCVar mvd_enforceContent("mvd_enforceContent", "1", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_BOOL,
                          "refuse MVD playback when the declaration checksum differs");
kaCVar mvd_scale("mvd_scale", "1", CVAR_NOCHEAT | CVAR_SYSTEM | CVAR_FLOAT, "MVD playback speed", 0.05f, 16.0f);
kaCVar mvd_paused("mvd_paused", "0", CVAR_NOCHEAT | CVAR_SYSTEM | CVAR_BOOL, "pause MVD playback");
kaCVar mvd_seekBudgetMS("mvd_seekBudgetMS", "12", CVAR_NOCHEAT | CVAR_SYSTEM | CVAR_INTEGER,
                        "maximum work per frame while replay-seeking an MVD", 1, 100);
kaCVar mvd_seeking("mvd_seeking", "0", CVAR_ROM | CVAR_NOCHEAT | CVAR_SYSTEM | CVAR_BOOL,
                   "true while an MVD seek replays records");
// Read after each snapshot, so it can be changed while recording. The interval counts game time,
// not real time.
kaCVar mvd_keyframeInterval("mvd_keyframeInterval", "10", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                            "seconds between independently restorable MVD keyframes; 0 records none", 0, 300);
kaCVar mvd_useKeyframes("mvd_useKeyframes", "1", CVAR_NOCHEAT | CVAR_SYSTEM | CVAR_BOOL,
                        "seek through recorded MVD keyframes instead of replaying from the start");
kaCVar mvd_markerLeadMS("mvd_markerLeadMS", "2000", CVAR_ARCHIVE | CVAR_SYSTEM | CVAR_INTEGER,
                        "milliseconds of lead-in before a marker when seeking to it", 0, 30000);

namespace {

constexpr int64_t MIB = 1048576;
// Index offsets are int32 and file positions pass through kaFile's int Tell and Length, so no
// record may start at or past 2 GiB, whatever the size setting says.
constexpr int64_t MVD_HARD_SIZE_LIMIT = 2047 * MIB;
// Holds the longest accepted path: 155 characters, 5 for ".part" and 1 for the terminator make
// 161. Change it together with MVD_MAX_PATH_LENGTH.
constexpr int MVD_PATH_BUFFER = 161;
constexpr int MVD_MAX_NAME = 64;
constexpr int MVD_MAX_PATH_LENGTH = 155;

// The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and a reader gets it back by
// casting to a signed value.
void PutI32(kaList<unsigned char> &bytes, int32_t value) {
	velmor_mvd::AppendU32(bytes, static_cast<uint32_t>(value));
}

// Grows the list first and then copies into the new tail. A zero or negative length leaves the
// list untouched, so an empty buffer may come with a null pointer.
void PutBytes(kaList<unsigned char> &bytes, const void *data, int length) {
	if (length <= 0) {
		return;
	}
	const int at = bytes.Num();
	bytes.SetNum(at + length);
	std::memcpy(bytes.Ptr() + at, data, static_cast<size_t>(length));
}

// Expects a destination of MVD_PATH_BUFFER bytes. Zeroing it first and copying at most 160
// characters keeps the result terminated, and a null source gives an empty string.
void CopyPath(char *dest, const char *source) {
	std::memset(dest, 0, MVD_PATH_BUFFER);
	if (source != nullptr) {
		std::strncpy(dest, source, MVD_PATH_BUFFER - 1);
	}
}

// Returns text still held by the server info dict, so use or copy it before the dict changes. A
// missing key gives an empty string, not null.
const char *ServerInfoValue(const char *key) {
	const kaKeyValue *pair = sessLocal.mapSpawnData.serverInfoDict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : "";
}

const char *RecordCVarText(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : "";
}

struct mvdCommand_t {
	const char *name;
	cmdFunction_t function;
	const char *description;
};

// Init and Shutdown both walk this table, so a new row is registered and removed without further
// code. Several names share one handler, such as recordMVD and recordNetDemo.
const mvdCommand_t mvdCommands[] = {
    {"recordMVD", kaMultiViewDemo::Record_f, "records a server-side multi-view demo"},
    {"recordNetDemo", kaMultiViewDemo::Record_f, "records a server-side multi-view demo"},
    {"stopMVD", kaMultiViewDemo::Stop_f, "stops MVD recording or playback"},
    {"stopNetDemo", kaMultiViewDemo::Stop_f, "stops MVD recording or playback"},
    {"playMVD", kaMultiViewDemo::Play_f, "plays a multi-view demo"},
    {"playNetDemo", kaMultiViewDemo::Play_f, "plays a multi-view demo"},
    {"mvdInfo", kaMultiViewDemo::Info_f, "validates and describes a multi-view demo"},
    {"mvdRecover", kaMultiViewDemo::Recover_f,
     "salvages the complete part of an interrupted .mvd.part recording into a new demo"},
    {"mvdLibrary", kaMultiViewDemo::Library_f, "reports writable MVD library storage and its configured quota"},
    {"mvdMark", kaMultiViewDemo::Mark_f, "adds an operator note marker to the active MVD recording"},
    {"mvdStatus", kaMultiViewDemo::Status_f, "reports multi-view playback time and camera state"},
    {"mvdPause", kaMultiViewDemo::Pause_f, "toggles MVD playback pause"},
    {"mvdSeek", kaMultiViewDemo::Seek_f, "seeks to an MVD time in seconds"},
    {"mvdSkip", kaMultiViewDemo::Skip_f, "moves relative to the current MVD time in seconds"},
    {"mvdSpeed", kaMultiViewDemo::Speed_f, "sets MVD playback speed"},
    {"mvdStep", kaMultiViewDemo::Step_f, "advances a paused MVD by simulation frames"},
    {"mvdFollowNext", kaMultiViewDemo::FollowNext_f, "follows the next player in an MVD"},
    {"mvdFollowPrev", kaMultiViewDemo::FollowPrev_f, "follows the previous player in an MVD"},
    {"mvdFollow", kaMultiViewDemo::Follow_f, "follows an MVD player: mvdFollow [next|prev|free|<slot>|<name>]"},
    {"mvdFreeRoam", kaMultiViewDemo::FreeRoam_f, "leaves player follow mode for free flight"},
    {"mvdMarkers", kaMultiViewDemo::Markers_f, "lists the playing MVD's structured markers: mvdMarkers [kind]"},
    {"mvdMarker", kaMultiViewDemo::Marker_f, "seeks to an MVD marker: mvdMarker next|prev [kind]"},
    {"mvdAutoTrack", kaMultiViewDemo::AutoTrack_f,
     "sets MVD camera auto-tracking: mvdAutoTrack [off|killer|action] [marine|kravok|any]"},
};

// Clock for startTime and the duration limit. Both must read the same source, since their
// difference is what counts. It uses the async server's clock when one is set and the platform's
// otherwise.
int NowMsec() {
	return kaAsyncServer::milliseconds != nullptr ? kaAsyncServer::milliseconds() : Sys_Milliseconds();
}

} // namespace

// The starting values match those ClearState restores. A new state field belongs in both places,
// or a second recording would begin with what the first left behind. The -1 in followClient and
// lastMarkerIndex stands apart from the valid index 0.
kaMultiViewDemo::kaMultiViewDemo()
    : mode(MODE_IDLE), file(nullptr), startTime(0), libraryBudget(0), libraryBytes(0), lastSnapshotFrame(0),
      lastSnapshotTime(0), lastSnapshotOffset(0), lastSnapshotSequence(0), snapshotCount(0), reliableCount(0),
      recordCount(0), stopping(false), droppedMarkers(0), lastKeyframeTime(0), keyframesDisabled(false), lastResult(),
      hasLastResult(false), lastRealMS(0), playClockMS(0.0), snapshotFrame(0), snapshotTime(0), nextGameFrame(0),
      haveSnapshot(false), pendingValid(false), endSeen(false), resetting(false), seeking(false), forceFrame(false),
      seekTargetMS(0), followClient(-1), streamStart(0), initRecordCount(0), endTimeMS(0), lastRecordFrame(0),
      lastRecordTime(0), lastMarkerIndex(-1) {
	// These lists grow to tens of thousands of entries one at a time.
	timeline.SetGrowthStep(4096);
	markers.SetGrowthStep(1024);
	keyframes.SetGrowthStep(1024);
}

// Ends whatever the shared demo object is doing when the session stops. A recording is closed
// cleanly and so can still be promoted. While resetting is set the call does nothing, which keeps
// the demo alive through that phase.
void kaMultiViewDemo::SessionStop() {
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	if (demo.resetting) {
		return;
	}
	if (demo.mode == MODE_RECORDING) {
		demo.StopRecording("session ended", true, MVD_REASON_CAPTURE_ABORTED);
	} else if (demo.mode == MODE_PLAYING) {
		demo.StopPlayback("session ended");
	}
}

void kaMultiViewDemo::Init() {
	if (cmdSystem == nullptr) {
		return;
	}
	for (const mvdCommand_t &command : mvdCommands) {
		cmdSystem->AddCommand(command.name, command.function, CMD_FL_SYSTEM, command.description);
	}
}

// Stops active work before removing the commands, so a recording still gets its index and end
// record while its file is open.
void kaMultiViewDemo::Shutdown() {
	if (!resetting) {
		if (mode == MODE_RECORDING) {
			StopRecording("session ended", true, MVD_REASON_CAPTURE_ABORTED);
		} else if (mode == MODE_PLAYING) {
			StopPlayback("session ended");
		}
	}
	if (cmdSystem != nullptr) {
		for (const mvdCommand_t &command : mvdCommands) {
			cmdSystem->RemoveCommand(command.name);
		}
	}
}

// Returns true only once the header and the three opening records are written. Failures before the
// file is open just store a result and return. After SetMultiViewDemoMode is called, a failure
// must go through StopRecording, which switches that game mode off again.
bool kaMultiViewDemo::StartRecording(const kaCmdArgs &args) {
	if (mode != MODE_IDLE || IsPlaying()) {
		common->Printf("MVD system is already busy\n");
		return false;
	}
	// Drops leftovers of an earlier run. The last recording result survives, because ClearState
	// does not touch it, so callers can still query it after a stop.
	Clear();
	lastError = "";

	if (!kaAsyncNetwork::server.IsActive() || !sessLocal.IsMapRunning() || game == nullptr ||
	    !game->IsMultiplayer()) {
		SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_NO_SERVER_MAP, nullptr, nullptr);
		common->Printf("recordMVD requires an active multiplayer server map\n");
		return false;
	}

	// With a quota of 100 MiB and 40 MiB in use, the budget is 60 MiB, or 62914560 bytes. If the
	// folder cannot be measured, recording is refused rather than started without a limit. A quota
	// of 0 leaves libraryBudget at 0, which WouldExceedLimits takes as no quota.
	const int quotaMB = mvd_libraryQuotaMB.GetInteger();
	if (quotaMB > 0) {
		const char *folder = fileSystem->RelativePathToOSPath("demos", "fs_savepath");
		velmor_mvd::LibraryUsage usage;
		if (folder == nullptr || folder[0] == '\0' || !velmor_mvd::ScanLibrary(folder, usage)) {
			SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_NO_SERVER_MAP, nullptr, nullptr);
			common->Warning("MVD library quota could not measure the writable recording directory");
			return false;
		}
		const int64_t budget = static_cast<int64_t>(quotaMB) * MIB - usage.bytes;
		if (budget < 165) {
			SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_NO_SERVER_MAP, nullptr, nullptr);
			common->Warning("MVD library quota is full; archive recordings explicitly before recording again");
			return false;
		}
		libraryBudget = budget;
		libraryBytes = usage.bytes;
	} else {
		libraryBudget = 0;
		libraryBytes = 0;
	}

	kaStr name;
	BuildRecordingName(args.Argc() > 1 ? args.Argv(1) : nullptr, name);
	// An empty name means BuildRecordingName found no free candidate. The length limit leaves room
	// for ".part", so the staged path also fits the fixed buffers of the result struct.
	if (name.Length() == 0 || name.Length() > MVD_MAX_PATH_LENGTH) {
		SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_NO_FILE_NAME, nullptr, nullptr);
		common->Warning("No unused MVD filename is available");
		Clear();
		return false;
	}
	path = name;
	stagedPath = name + ".part";
	// Stored before the file is opened, so a query during the recording sees a pending state and
	// the staged path. Each later outcome overwrites it.
	SetRecordingResult(MVD_RESULT_PENDING, MVD_REASON_NONE, nullptr, stagedPath.c_str());

	file = fileSystem->OpenFileWrite(stagedPath.c_str(), "fs_savepath");
	if (file == nullptr) {
		SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_OPEN_FAILED, nullptr, nullptr);
		common->Warning("Could not open '%s' for MVD recording", stagedPath.c_str());
		Clear();
		return false;
	}

	// Set before the first record is written because StopRecording returns at once in any other
	// mode. The failure path below relies on it to close the file and reset the game.
	mode = MODE_RECORDING;
	header = header_t();
	header.formatMajor = MVD_FORMAT_MAJOR;
	header.formatMinor = MVD_FORMAT_MINOR;
	header.featureBits = MVD_FEATURE_BITS;
	header.streamWord = MVD_STREAM_WORD;
	header.protocolMajor = 2;
	header.protocolMinor = 42;

	int schemaMajor = 0;
	int schemaMinor = 0;
	game->GetMVDSchema(schemaMajor, schemaMinor);
	// A negative minor would wrap into the major's half of the schema word.
	if (schemaMajor < 1 || schemaMajor > 65535 || schemaMinor < 0 || schemaMinor > 65535) {
		SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_BAD_SCHEMA, nullptr, stagedPath.c_str());
		common->Warning("Game module reported invalid MVD schema %d.%d", schemaMajor, schemaMinor);
		Clear();
		return false;
	}

	kaAsyncServer &server = kaAsyncNetwork::server;
	// Packs both parts into one word, major in the upper 16 bits: schema 2.5 becomes 2 * 65536 + 5
	// = 131077. The range check above keeps the parts from overlapping.
	header.gameSchema = static_cast<uint32_t>(schemaMajor) * 65536u + static_cast<uint32_t>(schemaMinor);
	header.simulationRate = static_cast<uint32_t>(common->GetUserCmdHz());
	header.startGameFrame = server.gameFrame;
	header.startGameTime = server.gameTime;
	// The delay is fixed here for the whole recording. CaptureServerFrame reads it from the
	// header, so a later change of the setting takes effect with the next demo.
	header.snapshotDelay = static_cast<uint32_t>(std::clamp(mvd_snapshotDelay.GetInteger(), 16, 1000));
	header.contentChecksum = declManager != nullptr ? static_cast<uint32_t>(declManager->GetChecksum()) : 0;
	// Stays 0 until WriteCleanEnd knows where the index lies, so an interrupted file carries no
	// index offset.
	header.timelineIndexOffset = 0;
	startTime = NowMsec();
	lastSnapshotFrame = server.gameFrame;
	lastSnapshotTime = server.gameTime;
	lastSnapshotOffset = 0;
	lastSnapshotSequence = 0;
	// Starting from the current game time puts the first keyframe a full interval into the
	// recording. The opening map and network state already cover the start.
	lastKeyframeTime = server.gameTime;

	game->SetMultiViewDemoMode(1, 1, 0);

	bool written = WriteHeader();
	if (written) {
		// Keys in a fixed order: readers list them as written.
		kaDict metadata;
		metadata.Set("format", "velMor MVD");
		metadata.Set("engineVersion", RecordCVarText("si_version"));
		metadata.Set("gameModule", RecordCVarText("com_activeGameModule"));
		metadata.Set("map", ServerInfoValue("si_map"));
		metadata.Set("gameType", ServerInfoValue("si_gameType"));
		metadata.Set("serverName", ServerInfoValue("si_name"));
		metadata.Set("recordedAt", Sys_TimeStampToStr(static_cast<int64_t>(std::time(nullptr))).c_str());
		kaDict storable;
		velmor_mvd::CopyStorableDict(metadata, storable);
		kaFile_Memory encoded("mvdMetadata");
		storable.WriteToFileHandle(&encoded);
		written = WriteRecord(MVD_RECORD_METADATA, 1, 0, encoded.GetDataPtr(), encoded.Length(), true);
	}
	if (written) {
		kaFile_Memory mapState("mvdMapState");
		WriteMapStatePayload(&mapState);
		written = WriteRecord(MVD_RECORD_MAP_STATE, 1, MVD_RECORD_REQUIRED, mapState.GetDataPtr(), mapState.Length(),
		                      true);
	}
	if (written) {
		kaFile_Memory networkState("mvdNetworkState");
		game->WriteMVDNetworkState(&networkState, MVD_MAX_CLIENTS);
		// Checked here so that lastError names the actual size. The failure then takes the same
		// route as a failed write.
		if (networkState.Length() > MVD_MAX_PAYLOAD) {
			sprintf(lastError, "initial MVD network state is too large (%d bytes)", networkState.Length());
			written = false;
		} else {
			written = WriteRecord(MVD_RECORD_NETWORK_STATE, 1, MVD_RECORD_REQUIRED, networkState.GetDataPtr(),
			                      networkState.Length(), true);
		}
	}
	if (written) {
		file->Flush();
	}
	if (!written) {
		common->Warning("Could not start MVD recording: %s", lastError.c_str());
		StopRecording("initialization failed", false, MVD_REASON_START_WRITE_FAILED);
		return false;
	}

	common->Printf("Recording multi-view demo to '%s'\n", path.c_str());
	return true;
}

// Builds the same arguments the console command would, so both ways in share one set of checks. A
// null or empty name adds no argument and the default base name is used.
bool kaMultiViewDemo::StartNamedRecording(const char *name) {
	kaCmdArgs args;
	args.AppendArg("recordMVD");
	if (name != nullptr && name[0] != '\0') {
		args.AppendArg(name);
	}
	return StartRecording(args);
}

// Returns true only if the file reached its final path. With clean set, the given reasonCode is
// replaced by what WriteCleanEnd returns. Otherwise no index or end record is written and the
// ".part" file stays. It ends in Clear, so callers must return afterwards without relying on
// recording state.
bool kaMultiViewDemo::StopRecording(const char *reason, bool clean, int reasonCode) {
	if (mode != MODE_RECORDING || stopping) {
		return false;
	}
	// Blocks a second stop and turns away capture calls while the closing records are written.
	// Clear resets it.
	stopping = true;
	// The reason may be our own error text, which the stop rewrites.
	const kaStr reasonText = reason != nullptr ? reason : "";
	kaAsyncServer &server = kaAsyncNetwork::server;

	bool finished = false;
	if (clean && file != nullptr) {
		reasonCode = WriteCleanEnd(server.gameFrame, server.gameTime);
		finished = reasonCode == MVD_REASON_NONE;
	}

	if (game != nullptr) {
		game->SetMultiViewDemoMode(0, 0, 0);
	}
	const bool hadFile = file != nullptr;
	int length = 0;
	if (file != nullptr) {
		// The length is read before closing because the final message needs it and the file object
		// is gone by then. Closing also has to come before the rename in CommitRecording.
		length = file->Length();
		fileSystem->CloseFile(file);
		file = nullptr;
	}

	bool promoted = false;
	if (clean && (finished || !hadFile)) {
		if (CommitRecording()) {
			promoted = true;
			SetRecordingResult(MVD_RESULT_COMMITTED, MVD_REASON_NONE, path.c_str(), nullptr);
			kaStr size;
			size.BestUnit("%.2f", static_cast<float>(length), MEASURE_SIZE);
			common->Printf("Stopped MVD recording (%s): '%s', %d snapshots, %s\n",
			               reasonText.Length() > 0 ? reasonText.c_str() : "complete", path.c_str(), snapshotCount,
			               size.c_str());
		} else {
			common->Warning("Could not finalize MVD '%s'; recoverable stream remains at '%s'", path.c_str(),
			                stagedPath.c_str());
			SetRecordingResult(MVD_RESULT_FAILED, MVD_REASON_PROMOTE_FAILED, nullptr, stagedPath.c_str());
		}
	} else {
		// The path is copied into the result before Clear empties it, so the caller can still find
		// the partial file.
		SetRecordingResult(MVD_RESULT_FAILED, static_cast<uint32_t>(reasonCode), nullptr, stagedPath.c_str());
		common->Warning("MVD recording stopped without a clean end marker (%s); partial data remains at '%s'",
		                reasonText.Length() > 0 ? reasonText.c_str() : "write failure", stagedPath.c_str());
	}

	Clear();
	return promoted;
}

// Writes the timeline index, the navigation records and the end record in that order, then syncs.
// The first failure ends the sequence with a reason code, and StopRecording then does not promote
// the file. The caller must have the file open at its end.
int kaMultiViewDemo::WriteCleanEnd(int endFrame, int endTime) {
	bool ok = true;
	// The timeline is sparse, so the last snapshot is often not in it. It is added here so the
	// index reaches the end of the demo. When the list is full it replaces the final entry, which
	// keeps the count within the maximum.
	if (snapshotCount > 0 && (timeline.Num() == 0 || timeline[timeline.Num() - 1].sequence != lastSnapshotSequence)) {
		const indexEntry_t last = {lastSnapshotTime, lastSnapshotOffset, lastSnapshotSequence};
		if (timeline.Num() >= MVD_MAX_TIMELINE_ENTRIES) {
			timeline[timeline.Num() - 1] = last;
		} else {
			timeline.Append(last);
		}
	}
	if (timeline.Num() > 0) {
		kaList<unsigned char> index;
		// Payload layout: the entry count, then 12 bytes per entry for time, offset and sequence,
		// then the time of the last snapshot. Three entries take 4 + 36 + 4 = 44 bytes.
		velmor_mvd::AppendU32(index, static_cast<uint32_t>(timeline.Num()));
		for (int i = 0; i < timeline.Num(); i++) {
			PutI32(index, timeline[i].gameTime);
			PutI32(index, timeline[i].offset);
			PutI32(index, timeline[i].sequence);
		}
		PutI32(index, lastSnapshotTime);
		// Taken before the write, so the header points at the start of the index record and not
		// past it.
		const int indexOffset = file->Tell();
		header.timelineIndexOffset = static_cast<uint32_t>(indexOffset);
		ok = indexOffset >= 0 && WriteRecord(MVD_RECORD_TIMELINE_INDEX, 1, 0, index.Ptr(), index.Num(), false);
		// The offset is known only now, so the header at the start of the file is written again.
		// The second seek is essential: without it the navigation and end records would overwrite
		// the start of the stream.
		if (ok && (file->Seek(0, FS_SEEK_SET) != 0 || !WriteHeader() || file->Seek(0, FS_SEEK_END) != 0)) {
			lastError = "failed to backpatch the MVD timeline index";
			ok = false;
		}
	}
	if (!ok || !WriteNavigationRecords()) {
		return MVD_REASON_FINISH_WRITE_FAILED;
	}
	kaList<unsigned char> end;
	// The counts let a reader compare the stream with what was recorded. The value of recordCount
	// is taken before the end record itself is written.
	PutI32(end, endFrame);
	PutI32(end, endTime);
	PutI32(end, snapshotCount);
	PutI32(end, reliableCount);
	PutI32(end, recordCount);
	if (!WriteRecord(MVD_RECORD_END, 1, 0, end.Ptr(), end.Num(), false)) {
		return MVD_REASON_FINISH_WRITE_FAILED;
	}
	// Success is reported only after the sync, so a file whose data could not be flushed keeps its
	// ".part" name.
	return file->Sync() ? MVD_REASON_NONE : MVD_REASON_FLUSH_FAILED;
}

// The reason code passed here does not reach the result while a file is open, since a clean stop
// takes its code from WriteCleanEnd.
bool kaMultiViewDemo::StopRecordingCleanly(const char *reason) {
	return StopRecording(reason != nullptr && reason[0] != '\0' ? reason : "server request", true,
	                     MVD_REASON_CAPTURE_ABORTED);
}

// A demo opens with the metadata and state of a single map, so a map change closes it cleanly. It
// does not start a new one.
void kaMultiViewDemo::OnServerMapChange() {
	if (mode == MODE_RECORDING) {
		StopRecording("map changed", true, MVD_REASON_CAPTURE_ABORTED);
	}
}

// Call with the current server frame. It writes a snapshot if enough time has passed, then a
// timeline entry and a keyframe when those are due. The duration limit comes first, so it also
// takes effect on frames that would write nothing.
void kaMultiViewDemo::CaptureServerFrame(int gameFrame, int gameTime) {
	if (mode != MODE_RECORDING || stopping || file == nullptr || game == nullptr) {
		return;
	}
	const int maxMinutes = mvd_maxDurationMinutes.GetInteger();
	// Measures real time from startTime, unlike the snapshot and keyframe spacing. The default of
	// 360 minutes gives 21600000 ms.
	if (maxMinutes > 0 && static_cast<int64_t>(NowMsec()) - startTime >= static_cast<int64_t>(maxMinutes) * 60000) {
		StopRecording("duration limit reached", true, MVD_REASON_CAPTURE_ABORTED);
		return;
	}
	// The first snapshot is written without waiting. After that the gap is computed from frame
	// numbers: with a delay of 50, a frame 48 ms after the last snapshot is skipped and one at 50
	// ms is captured.
	if (snapshotCount > 0) {
		const int elapsed = common->GetUserCmdTime(gameFrame) - common->GetUserCmdTime(lastSnapshotFrame);
		if (elapsed < static_cast<int>(header.snapshotDelay)) {
			return;
		}
	}

	const int configuredMB = mvd_maxSnapshotMB.GetInteger();
	const int capacity = std::clamp(configuredMB, 1, 16) * static_cast<int>(MIB);
	// The record's 12-byte head sits in front of the message, so the payload needs no copy.
	const int headBytes = 12;
	std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(capacity) + headBytes]);
	kaBitMsg msg;
	msg.InitWrite(buffer.get() + headBytes, capacity);
	// Lets the game write past the capacity without stopping there, so the overflow can be tested
	// afterwards and turned into an orderly stop.
	msg.SetAllowOverflow(true);
	const int sequence = lastSnapshotSequence + 1;
	// The game is given the frame of the previous snapshot, so lastSnapshotFrame must not be
	// advanced until this call is done.
	game->WriteMVDSnapshot(sequence, msg, lastSnapshotFrame, true);
	if (msg.IsOverflowed()) {
		sprintf(lastError, "MVD snapshot exceeded %d MiB", configuredMB);
		StopRecording(lastError.c_str(), false, MVD_REASON_CAPTURE_ABORTED);
		return;
	}

	kaList<unsigned char> head;
	PutI32(head, gameFrame);
	PutI32(head, gameTime);
	PutI32(head, sequence);
	std::memcpy(buffer.get(), head.Ptr(), headBytes);
	// The position before the write is the start of the record, which is what the timeline stores.
	const int offset = file->Tell();
	if (!WriteRecord(MVD_RECORD_SNAPSHOT, 2, MVD_RECORD_REQUIRED, buffer.get(), headBytes + msg.GetSize(), true)) {
		StopRecording(lastError.c_str(), false, MVD_REASON_CAPTURE_ABORTED);
		return;
	}
	// Releases the buffer, up to 16 MiB, before a keyframe builds several buffers of its own.
	buffer.reset();
	// Each record leaves the process before the call returns, so a killed server keeps it.
	file->Flush();

	// Updated only after a successful write, so a failed snapshot is neither counted nor indexed.
	// Sequences begin at 1, because lastSnapshotSequence starts at 0.
	snapshotCount++;
	lastSnapshotFrame = gameFrame;
	lastSnapshotTime = gameTime;
	lastSnapshotOffset = offset;
	lastSnapshotSequence = sequence;

	// Keeps at most one entry per second of game time. After an entry at 5000 ms, snapshots up to
	// 5999 are left out and one at 6000 is added. When the list is full, recording goes on and
	// WriteCleanEnd still stores the last snapshot.
	if (timeline.Num() == 0 || (static_cast<int64_t>(gameTime) >= static_cast<int64_t>(timeline[timeline.Num() - 1].gameTime) + 1000 &&
	                            timeline.Num() <= MVD_MAX_TIMELINE_ENTRIES - 1)) {
		timeline.Append({gameTime, offset, sequence});
	}

	const int interval = mvd_keyframeInterval.GetInteger();
	// With an interval of 10 and the last keyframe at 20000 ms, the next is due with the first
	// snapshot at or after 30000 ms.
	if (interval > 0 && !keyframesDisabled && keyframes.Num() < MVD_MAX_KEYFRAMES &&
	    static_cast<int64_t>(gameTime) - lastKeyframeTime >= static_cast<int64_t>(interval) * 1000) {
		WriteKeyframeRecord(gameFrame, gameTime);
	}
}

// Relies on running right after a snapshot, since it stores lastSnapshotSequence and asks the game
// for the baseline of that sequence. Bad or oversized game data only turns keyframes off and the
// recording continues. A failed write ends the recording.
bool kaMultiViewDemo::WriteKeyframeRecord(int gameFrame, int gameTime) {
	if (mode != MODE_RECORDING || stopping || file == nullptr || game == nullptr) {
		return false;
	}
	kaFile_Memory mapState("mvdKeyframeMapState");
	WriteMapStatePayload(&mapState);
	kaFile_Memory networkState("mvdKeyframeNetworkState");
	game->WriteMVDNetworkState(&networkState, MVD_MAX_CLIENTS);
	kaFile_Memory baseline("mvdKeyframeBaseline");
	const bool produced = game->WriteMVDBaseline(lastSnapshotSequence, &baseline);

	kaStr problem;
	// The parts are checked before anything is written, so no invalid keyframe enters the stream.
	// The order matters too: the validators run only if the game produced a baseline.
	bool valid = produced &&
	             ValidateNetworkStatePayload(reinterpret_cast<const unsigned char *>(networkState.GetDataPtr()),
	                                         networkState.Length(), problem) &&
	             velmor_mvd::ValidateBaseline(reinterpret_cast<const unsigned char *>(baseline.GetDataPtr()),
	                                          baseline.Length(), lastSnapshotSequence, problem);
	if (!valid) {
		const bool hasProblem = produced && problem.Length() > 0;
		common->Warning("MVD keyframes disabled for this recording: the game produced no valid baseline%s%s",
		                hasProblem ? ": " : "", hasProblem ? problem.c_str() : "");
		// Stays set until Clear, so the warning appears once instead of after each following
		// snapshot.
		keyframesDisabled = true;
		return false;
	}

	// 20 bytes for five leading integers and 12 for three length words. Parts of 1000, 2000 and
	// 5000 bytes give 8032. The sum is 64-bit so large parts cannot wrap below the limit.
	const int64_t total = 20 + 12 + static_cast<int64_t>(mapState.Length()) + networkState.Length() + baseline.Length();
	if (mapState.Length() <= 0 || total > MVD_MAX_PAYLOAD) {
		common->Warning("MVD keyframes disabled for this recording: a keyframe of %d bytes is too large",
		                static_cast<int>(std::min<int64_t>(total, INT_MAX)));
		keyframesDisabled = true;
		return false;
	}
	kaList<unsigned char> payload;
	payload.Resize(static_cast<int>(total));
	PutI32(payload, gameFrame);
	PutI32(payload, gameTime);
	PutI32(payload, lastSnapshotSequence);
	// The two counters tell how far the stream had come when the keyframe was taken, not counting
	// the keyframe itself.
	PutI32(payload, reliableCount);
	PutI32(payload, recordCount);
	velmor_mvd::AppendU32(payload, static_cast<uint32_t>(mapState.Length()));
	PutBytes(payload, mapState.GetDataPtr(), mapState.Length());
	velmor_mvd::AppendU32(payload, static_cast<uint32_t>(networkState.Length()));
	PutBytes(payload, networkState.GetDataPtr(), networkState.Length());
	velmor_mvd::AppendU32(payload, static_cast<uint32_t>(baseline.Length()));
	PutBytes(payload, baseline.GetDataPtr(), baseline.Length());

	const int offset = file->Tell();
	if (!WriteRecord(MVD_RECORD_KEYFRAME, 1, 0, payload.Ptr(), payload.Num(), true)) {
		StopRecording(lastError.c_str(), false, MVD_REASON_CAPTURE_ABORTED);
		return false;
	}
	file->Flush();
	// Added after the write succeeded, so the list holds only keyframes that are in the file.
	// Moving lastKeyframeTime starts the next interval.
	keyframes.Append({gameTime, offset, lastSnapshotSequence});
	lastKeyframeTime = gameTime;
	return true;
}

// Stamps the message with the current server frame and time. An invalid route, target or size
// drops only this message with a warning, while a failed write ends the recording.
void kaMultiViewDemo::CaptureReliableMessage(const kaBitMsg &msg, int route, int client, int instance) {
	if (mode != MODE_RECORDING || stopping || file == nullptr) {
		return;
	}
	if (route < 0 || route > 2) {
		common->Warning("Ignoring invalid MVD reliable route type %d", route);
		return;
	}
	const int size = msg.GetSize();
	// Route 2 needs an instance from 0 to 7. The other routes must pass -1, so a stray instance is
	// rejected instead of stored.
	const bool instanceOk = route == 2 ? (instance >= 0 && instance <= 7) : instance == -1;
	if (client < -1 || client >= MVD_MAX_CLIENTS || !instanceOk || size < 1 || size > MVD_MAX_RELIABLE_MESSAGE ||
	    msg.GetReadData() == nullptr) {
		common->Warning("Ignoring invalid MVD reliable route/client/instance or payload size (%d, %d, %d, %d)", route,
		                client, instance, size);
		return;
	}
	const kaAsyncServer &server = kaAsyncNetwork::server;
	kaList<unsigned char> payload;
	// Two 4-byte integers and three single bytes make the 11 in front of the message, so a
	// 100-byte message gives a 111-byte payload.
	payload.Resize(11 + size);
	PutI32(payload, server.gameFrame);
	PutI32(payload, server.gameTime);
	payload.Append(static_cast<unsigned char>(route));
	// The value fits a signed byte: -1 is stored as 255, and a reader must treat the byte as
	// signed to get it back.
	payload.Append(static_cast<unsigned char>(static_cast<int8_t>(client)));
	payload.Append(static_cast<unsigned char>(static_cast<int8_t>(instance)));
	PutBytes(payload, msg.GetReadData(), size);
	if (!WriteRecord(MVD_RECORD_RELIABLE, 2, MVD_RECORD_REQUIRED, payload.Ptr(), payload.Num(), true)) {
		StopRecording(lastError.c_str(), false, MVD_REASON_CAPTURE_ABORTED);
		return;
	}
	file->Flush();
	reliableCount++;
}

// Stores a filtered copy of the dict, made by CopyStorableDict, behind 9 bytes of frame, time and
// client slot. Oversized info is skipped with a warning and the recording continues. Unlike
// reliable messages, client -1 is not accepted.
void kaMultiViewDemo::CaptureUserInfo(int client, const kaDict &info) {
	if (mode != MODE_RECORDING || stopping || file == nullptr || client < 0 || client >= MVD_MAX_CLIENTS) {
		return;
	}
	kaDict storable;
	velmor_mvd::CopyStorableDict(info, storable);
	kaFile_Memory dict("mvdUserInfo");
	storable.WriteToFileHandle(&dict);
	if (9 + static_cast<int64_t>(dict.Length()) > MVD_MAX_USER_INFO_PAYLOAD) {
		common->Warning("Ignoring oversized MVD user info for client %d", client);
		return;
	}
	const kaAsyncServer &server = kaAsyncNetwork::server;
	kaList<unsigned char> payload;
	payload.Resize(9 + dict.Length());
	PutI32(payload, server.gameFrame);
	PutI32(payload, server.gameTime);
	payload.Append(static_cast<unsigned char>(client));
	PutBytes(payload, dict.GetDataPtr(), dict.Length());
	if (!WriteRecord(MVD_RECORD_USER_INFO, 1, 0, payload.Ptr(), payload.Num(), true)) {
		StopRecording(lastError.c_str(), false, MVD_REASON_CAPTURE_ABORTED);
		return;
	}
	file->Flush();
}

// Takes the time from the server, not from the request. Returns true only when the marker is both
// in the file and in the list, which Mark_f relies on to read back the last entry.
bool kaMultiViewDemo::RecordMarker(const serverMVDMarker_t &request) {
	if (mode != MODE_RECORDING || stopping || file == nullptr) {
		return false;
	}
	const kaAsyncServer &server = kaAsyncNetwork::server;
	velmor_mvd::Marker marker;
	marker.time = server.gameTime;
	marker.kind = request.kind;
	marker.client = request.client;
	marker.instance = request.instance;
	marker.value0 = request.value0;
	marker.value1 = request.value1;
	// Three bounds end the copy: the marker text limit, the size of the request's array and the
	// terminator. The request's text therefore need not be terminated.
	for (int i = 0; i < MVD_MAX_MARKER_TEXT && i < static_cast<int>(sizeof(request.text)) && request.text[i] != '\0';
	     i++) {
		const unsigned char c = static_cast<unsigned char>(request.text[i]);
		// Readers take only printable ASCII in a marker text; anything else would void the table.
		marker.text[i] = (c < 32 || c > 126) ? ' ' : static_cast<char>(c);
	}
	if (marker.kind < 1 || marker.kind > 8 || marker.client < -1 || marker.client >= MVD_MAX_CLIENTS ||
	    marker.instance < -1 || marker.instance > 7) {
		common->Warning("Ignoring invalid MVD marker kind %d client %d instance %d", marker.kind, marker.client,
		                marker.instance);
		return false;
	}
	// A full table costs only the marker. The refusal is counted in droppedMarkers and the
	// recording goes on.
	if (markers.Num() >= MVD_MAX_MARKERS) {
		droppedMarkers++;
		return false;
	}
	kaList<unsigned char> payload;
	PutI32(payload, server.gameFrame);
	velmor_mvd::AppendMarkerBody(payload, marker);
	if (!WriteRecord(MVD_RECORD_MARKER, 1, 0, payload.Ptr(), payload.Num(), true)) {
		StopRecording(lastError.c_str(), false, MVD_REASON_CAPTURE_ABORTED);
		return false;
	}
	file->Flush();
	// Appended after the write, so a marker that failed to reach the file is not in the list.
	markers.Append(marker);
	return true;
}

// Gives the final path, although the data still sits in the ".part" file until the stop. The size
// must include the terminator: a 20-character path needs 21 bytes. On failure a usable buffer
// holds an empty string, never a cut path.
bool kaMultiViewDemo::CopyRecordingQPath(char *buffer, int size) const {
	if (buffer == nullptr || size <= 0) {
		return false;
	}
	buffer[0] = '\0';
	if (mode != MODE_RECORDING || path.Length() == 0 || path.Length() >= size) {
		return false;
	}
	std::memcpy(buffer, path.c_str(), static_cast<size_t>(path.Length()) + 1);
	return true;
}

// Still works after the recording has ended, because Clear keeps the last result. Before the first
// attempt it zeroes the output and returns false.
bool kaMultiViewDemo::CopyRecordingResult(serverMVDRecordingResult_t &result) const {
	if (!hasLastResult) {
		std::memset(&result, 0, sizeof(result));
		return false;
	}
	result = lastResult;
	return true;
}

// Replaces the whole result, so no path from an earlier attempt remains. A null name leaves that
// path empty.
void kaMultiViewDemo::SetRecordingResult(uint32_t state, uint32_t reason, const char *finalName, const char *stagedName) {
	std::memset(&lastResult, 0, sizeof(lastResult));
	lastResult.state = state;
	lastResult.reason = reason;
	CopyPath(lastResult.finalPath, finalName);
	CopyPath(lastResult.stagedPath, stagedName);
	hasLastResult = true;
}

// Reports 0 while recording, even though the same list is being filled then.
int kaMultiViewDemo::GetMarkerCount() const {
	return mode == MODE_PLAYING ? markers.Num() : 0;
}

// Closes an open file before dropping the pointer, so failure paths can call it without closing
// first. It neither writes an end record nor deletes the ".part" file. The last result and its
// flag are left alone on purpose of the query methods.
void kaMultiViewDemo::ClearState() {
	if (file != nullptr && fileSystem != nullptr) {
		fileSystem->CloseFile(file);
	}
	file = nullptr;
	mode = MODE_IDLE;
	path = "";
	stagedPath = "";
	lastError = "";
	header = header_t();
	startTime = 0;
	libraryBudget = 0;
	libraryBytes = 0;
	lastSnapshotFrame = 0;
	lastSnapshotTime = 0;
	lastSnapshotOffset = 0;
	lastSnapshotSequence = 0;
	snapshotCount = 0;
	reliableCount = 0;
	recordCount = 0;
	stopping = false;
	timeline.Clear();
	markers.Clear();
	droppedMarkers = 0;
	keyframes.Clear();
	lastKeyframeTime = 0;
	keyframesDisabled = false;
	lastRealMS = 0;
	playClockMS = 0.0;
	snapshotFrame = 0;
	snapshotTime = 0;
	nextGameFrame = 0;
	haveSnapshot = false;
	pendingValid = false;
	endSeen = false;
	resetting = false;
	seeking = false;
	forceFrame = false;
	seekTargetMS = 0;
	followClient = -1;
	streamStart = 0;
	initRecordCount = 0;
	endTimeMS = 0;
	lastRecordFrame = 0;
	lastRecordTime = 0;
	pending = record_t();
	mapStateRecord = record_t();
	networkStateRecord = record_t();
	lastMarkerIndex = -1;
}

// Adds the reset of the mvd_seeking setting to ClearState, so the setting does not stay true after
// a seek is cut short.
void kaMultiViewDemo::Clear() {
	ClearState();
	mvd_seeking.SetBool(false);
}

void kaMultiViewDemo::Record_f(const kaCmdArgs &args) {
	kaAsyncNetwork::multiViewDemo.StartRecording(args);
}

void kaMultiViewDemo::Stop_f(const kaCmdArgs &) {
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	if (demo.mode == MODE_PLAYING) {
		demo.FinishPlayback("console command", false);
	} else if (demo.mode == MODE_RECORDING) {
		demo.StopRecording("console command", true, MVD_REASON_CAPTURE_ABORTED);
	} else {
		common->Printf("MVD system is idle\n");
	}
}

void kaMultiViewDemo::Mark_f(const kaCmdArgs &args) {
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
	if (demo.mode != MODE_RECORDING) {
		common->Printf("No MVD is recording\n");
		return;
	}
	if (args.Argc() < 2) {
		common->Printf("usage: %s <note>\n", args.Argv(0));
		return;
	}
	// Kind 8 with client and instance at -1 passes the range checks in RecordMarker. The explicit
	// terminator is needed because strncpy adds none when the note fills the limit.
	serverMVDMarker_t marker{};
	marker.kind = 8;
	marker.client = -1;
	marker.instance = -1;
	std::strncpy(marker.text, args.Args(1), MVD_MAX_MARKER_TEXT);
	marker.text[MVD_MAX_MARKER_TEXT] = '\0';
	if (demo.RecordMarker(marker)) {
		// Prints the stored text, in which unprintable characters have already become spaces, so
		// the operator sees what the demo holds.
		common->Printf("MVD_MARK recorded text=\"%s\"\n", demo.markers[demo.markers.Num() - 1].text);
	} else {
		common->Printf("MVD_MARK refused\n");
	}
}

// Turns a user-given name into an unused path under "demos/". Directories and the last extension
// are cut, other characters outside the kept set become "_", and 64 characters are the maximum.
// "old/my game.mvd" becomes "demos/my_game.mvd". If no candidate is free, out stays empty and the
// caller must check for that.
void kaMultiViewDemo::BuildRecordingName(const char *name, kaStr &out) {
	out = "";
	kaStr source = name != nullptr ? name : "mvd";
	std::string base(source.c_str());
	std::replace(base.begin(), base.end(), '\\', '/');
	const size_t slash = base.rfind('/');
	if (slash != std::string::npos) {
		base.erase(0, slash + 1);
	}
	const size_t dot = base.rfind('.');
	if (dot != std::string::npos) {
		base.erase(dot);
	}
	std::string clean;
	for (size_t i = 0; i < base.size() && clean.size() < MVD_MAX_NAME; i++) {
		const unsigned char c = static_cast<unsigned char>(base[i]);
		const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
		                  c == '.' || c == '_';
		clean.push_back(keep ? static_cast<char>(c) : '_');
	}
	// Reached for an empty name or one such as ".mvd", where cutting the extension leaves nothing.
	if (clean.empty()) {
		clean = "mvd";
	}

	// The ".part" name is checked as well, so a partial recording left by an earlier run is not
	// overwritten.
	auto isFree = [](const kaStr &candidate) {
		const kaStr staged = candidate + ".part";
		return fileSystem->FindFile(candidate.c_str()) == 0 && fileSystem->FindFile(staged.c_str()) == 0;
	};
	kaStr candidate;
	sprintf(candidate, "demos/%s.mvd", clean.c_str());
	if (isFree(candidate)) {
		out = candidate;
		return;
	}
	// Tries "_000" to "_998" after the plain name, 1000 candidates in all.
	for (int i = 0; i <= 998; i++) {
		sprintf(candidate, "demos/%s_%03d.mvd", clean.c_str(), i);
		if (isFree(candidate)) {
			out = candidate;
			return;
		}
	}
}

// Tells whether adding this many bytes would break the library budget or the file size limit.
// Without an open file it answers true, so a write is refused.
bool kaMultiViewDemo::WouldExceedLimits(int64_t bytes) {
	if (file == nullptr) {
		return true;
	}
	const int64_t length = file->Length();
	const int64_t entries = timeline.Num();
	if (libraryBudget > 0) {
		if (bytes < 0 || entries < 0 || length < 0 || length > libraryBudget) {
			return true;
		}
		const int64_t rest = libraryBudget - length;
		// Keeps room for closing the demo: 12 bytes for each timeline entry, as written by
		// WriteCleanEnd, plus a fixed 100. With 600 entries, 7300 bytes must remain after the
		// write. Subtracting step by step avoids adding up to a value that could overflow.
		if (rest < bytes || rest - bytes < 12 * entries + 100) {
			return true;
		}
	}
	const int maxMB = mvd_maxSizeMB.GetInteger();
	const int64_t limit = maxMB > 0 ? std::min<int64_t>(static_cast<int64_t>(maxMB) * MIB, MVD_HARD_SIZE_LIMIT)
	                                : MVD_HARD_SIZE_LIMIT;
	// A write that ends exactly on the limit is still allowed.
	return length + bytes > limit;
}

// Moves the finished file from its staged name to the final one within the save path.
// StopRecording must have closed the file first.
bool kaMultiViewDemo::CommitRecording() {
	return fileSystem != nullptr && fileSystem->PromoteFile(stagedPath.c_str(), path.c_str(), "fs_savepath");
}
