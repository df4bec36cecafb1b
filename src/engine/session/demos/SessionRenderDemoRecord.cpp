// Render-demo recording: the session's records framing what the render world, the render system
// and the sound world write, segment by level and keyframe by keyframe.

#include <algorithm>
#include <memory>

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/save/DemoFile.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorld.h"
#include "sound/SoundSystem.h"

namespace {

// While a pointer is null, the matching platform clock is used. The two are independent, so one
// can be replaced without the other.
double (*clockOverride)() = nullptr;
int (*millisecondsOverride)() = nullptr;

} // namespace

// Microseconds are kept as a double, so fractions of a tick survive until a duration is formed:
// 1,500 ticks at 1,000,000,000 ticks per second give 1.5.
double Session_RenderDemoClockUS() {
	if (clockOverride != nullptr) {
		return clockOverride();
	}
	return Sys_GetClockTicks() * 1000000.0 / Sys_ClockTicksPerSecond();
}

int Session_RenderDemoMilliseconds() {
	return millisecondsOverride != nullptr ? millisecondsOverride() : Sys_Milliseconds();
}

// Passing null for either argument puts that clock back on the platform timer.
void kaSessionLocal::OverrideRenderDemoClock(double (*microseconds)(), int (*milliseconds)()) {
	clockOverride = microseconds;
	millisecondsOverride = milliseconds;
}

namespace {

constexpr int HEALTH_CHECK_INTERVAL_MS = 2000;
// The longest time one recorded frame may take, a quarter of a second, so a hitch does not become
// a long freeze in playback.
constexpr int MAX_FRAME_US = 250000;

// The state is used as an index, so the names must stay in the order of the enum values. Values
// outside the range take the nearest end instead of reading past the array.
const char *RecordStateName(int state) {
	static const char *const names[] = {"idle", "armed", "recording", "suspended"};
	if (state < kaSessionLocal::RDR_IDLE) {
		return names[0];
	}
	if (state > kaSessionLocal::RDR_SUSPENDED) {
		return names[3];
	}
	return names[state];
}

// A key that is present with an empty value returns that empty value, not the fallback. The result
// can point into the dictionary, so use or copy it before the dictionary changes.
const char *DemoRecordDictValue(const kaDict &dict, const char *key, const char *fallback) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : fallback;
}

int CVarInt(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarInteger(name) : 0;
}

// Truncates to whole milliseconds, so 1,999 microseconds become 1, and clamps because the 64-bit
// total could exceed an int on a very long recording.
int DurationMS(int64_t microseconds) {
	const int64_t ms = microseconds / 1000;
	return static_cast<int>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
}

// The result is used as a divisor for the nominal frame time, so it must not be zero or negative.
int UserCmdHz() {
	const int hz = common != nullptr ? common->GetUserCmdHz() : 60;
	return hz < 1 ? 1 : hz;
}

void SetInt(kaDict &dict, const char *key, int64_t value) {
	dict.Set(key, va("%lld", static_cast<long long>(value)));
}

// Writes the two leading ints of a session record. The caller must write the payload straight
// after it: a dictionary, or for the frame time a single int.
void WriteSessionRecord(kaDemoFile *demo, int kind) {
	demo->WriteInt(RDT_SESSION);
	demo->WriteInt(kind);
}

// The records that carry no data still carry a dictionary, so readers take every record alike.
void WriteEmptyRecord(kaDemoFile *demo, int kind) {
	WriteSessionRecord(demo, kind);
	demo->WriteDict(kaDict());
}

// The dedicated program draws nothing, so it never records; a client serving as a dedicated
// server records only while it still renders.
bool CannotRecord() {
	if (Com_IsDedicatedServer()) {
		return true;
	}
	return CVarInt("net_serverDedicated") == 1 && (renderSystem == nullptr || !renderSystem->IsOpenGLRunning());
}

} // namespace

// Acts as a toggle: a call in any state but idle stops the recording and ignores the new path. The
// refusals below come before any field is changed, so a rejected start leaves the session as it
// was.
void kaSessionLocal::StartRecordingRenderDemo(const char *path) {
	if (renderDemoRecordState != RDR_IDLE) {
		StopRecordingRenderDemo();
		return;
	}
	if (path == nullptr || path[0] == '\0') {
		common->Printf("kaSessionLocal::StartRecordingRenderDemo: no name specified\n");
		return;
	}
	if (CannotRecord()) {
		common->Printf("Dedicated servers cannot record render demos.\n");
		return;
	}
	if (playbackDemo != nullptr || commandDemoFile != nullptr) {
		common->Printf("Stop demo playback before recording a demo.\n");
		return;
	}
	if (console != nullptr) {
		console->Close();
	}
	// One reading serves both as the start time for the status line and as the first health check
	// time, so the size and disk limits are first tested a full interval later.
	const int now = Session_RenderDemoMilliseconds();
	renderDemoRecordPath = path;
	renderDemoRecordFrames = 0;
	renderDemoRecordElapsedUS = 0;
	renderDemoRecordStartMs = now;
	renderDemoRecordSegments.Clear();
	renderDemoPendingReason.Empty();
	renderDemoHealthCheckMs = now;
	// With a level running, the first segment opens the file at once. Otherwise the recording is
	// armed: no file exists until ContinueRenderDemoAfterMapChange begins a segment.
	if (mapRunning && !mapChangeLoading) {
		BeginRenderDemoSegment("start");
		return;
	}
	renderDemoRecordState = RDR_ARMED;
	renderDemoPendingReason = "start";
	common->Printf("will record to %s once the next level loads\n", renderDemoRecordPath.c_str());
}

// Ends in one of three ways: an armed recording is cancelled with nothing on disk, a recording
// with at least one segment and one frame is closed with its trailer, and anything else is closed
// and removed.
void kaSessionLocal::StopRecordingRenderDemo() {
	if (renderDemoRecordState == RDR_IDLE) {
		common->Printf("kaSessionLocal::StopRecordingRenderDemo: not recording\n");
		return;
	}
	if (renderDemoRecordFile == nullptr) {
		common->Printf("cancelled recording %s before any level loaded.\n", renderDemoRecordPath.c_str());
		renderDemoRecordState = RDR_IDLE;
		recordingDemo = nullptr;
		renderDemoRecordPath.Empty();
		renderDemoPendingReason.Empty();
		renderDemoRecordSegments.Clear();
		renderDemoRecordFrames = 0;
		return;
	}
	// A suspended recording has already told both worlds to stop writing, so this is done just for
	// a running one.
	if (renderDemoRecordState == RDR_RECORDING) {
		if (gameSoundWorld != nullptr) {
			gameSoundWorld->StopWritingDemo();
		}
		if (gameRenderWorld != nullptr) {
			gameRenderWorld->StopWritingDemo();
		}
	}
	// recordingDemo is a second pointer to the file that renderDemoRecordFile owns. Both must be
	// cleared before the file is destroyed, as EndRenderDemoRecordFrame tests recordingDemo to
	// decide whether to write.
	recordingDemo = nullptr;
	renderDemoRecordState = RDR_IDLE;
	std::unique_ptr<kaDemoFile> file(renderDemoRecordFile);
	renderDemoRecordFile = nullptr;
	// Copied because the member is emptied next, while the messages and the file removal below
	// still need the path.
	const kaStr path = renderDemoRecordPath;
	renderDemoRecordPath.Empty();
	renderDemoPendingReason.Empty();

	const int segments = renderDemoRecordSegments.Num();
	if (segments > 0 && renderDemoRecordFrames > 0) {
		const int durationMS = DurationMS(renderDemoRecordElapsedUS);
		kaDict end;
		SetInt(end, "frames", renderDemoRecordFrames);
		SetInt(end, "segments", segments);
		SetInt(end, "durationMS", durationMS);
		// The end record is part of the stream and must be written before the close. The trailer
		// repeats the totals and adds the list of segments.
		WriteSessionRecord(file.get(), RDS_END);
		file->WriteDict(end);

		kaDict trailer;
		SetInt(trailer, "version", RENDER_DEMO_STREAM_VERSION);
		SetInt(trailer, "frames", renderDemoRecordFrames);
		SetInt(trailer, "durationMS", durationMS);
		SetInt(trailer, "userCmdHz", UserCmdHz());
		SetInt(trailer, "segments", segments);
		trailer.Set("game", fileSystem != nullptr ? fileSystem->GetActiveGameDir() : "");
		for (int i = 0; i < segments; i++) {
			const renderDemoSegment_t &segment = renderDemoRecordSegments[i];
			// A start time still at -1 means no frame was recorded in that segment. It is placed
			// at the end: a level entered 90,000 ms in and stopped before its first frame gets
			// 90000.
			const int startMS = segment.startMS >= 0 ? segment.startMS : durationMS;
			// The fields are separated by spaces, so an empty filter is written as "-" to hold its
			// place. A first segment without a filter reads "0 start <map> - 0".
			trailer.Set(va("segment%d", i),
			            va("%d %s %s %s %d", segment.startFrame, segment.reasonText.c_str(), segment.mapName.c_str(),
			               segment.filterName.IsEmpty() ? "-" : segment.filterName.c_str(), startMS));
		}
		// Both sizes must be read before reset destroys the object. The file size is read after
		// the close, so it can include what closing wrote.
		const uint64_t streamBytes = file->StreamBytesWritten();
		const bool finished = file->CloseWithTrailer(trailer);
		const uint64_t fileBytes = file->BytesWritten();
		file.reset();
		common->Printf("stopped recording %s: %d frames, %d s over %d segment%s, %.1f MB of stream in a %.1f MB "
		               "file%s.\n",
		               path.c_str(), renderDemoRecordFrames, durationMS / 1000, segments, segments == 1 ? "" : "s",
		               static_cast<double>(streamBytes) / 1048576.0, static_cast<double>(fileBytes) / 1048576.0,
		               finished ? "" : "; it could not be finished cleanly and is kept as an interrupted recording");
		// Cleared last, because the message above still prints the frame count.
		renderDemoRecordSegments.Clear();
		renderDemoRecordFrames = 0;
		renderDemoRecordElapsedUS = 0;
		return;
	}
	// Without a frame there is nothing to play back. The file is closed and destroyed before it is
	// removed, so it is not deleted while still open.
	file->Close();
	file.reset();
	if (fileSystem != nullptr) {
		fileSystem->RemoveFile(path.c_str(), "fs_savepath");
	}
	renderDemoRecordSegments.Clear();
	common->Printf("stopped recording %s: no level was recorded, so the file was removed.\n", path.c_str());
}

// Records across one screen update. With no level running the start merely arms, and the stop then
// cancels it without a file.
void kaSessionLocal::DemoShot(const char *path) {
	StartRecordingRenderDemo(path);
	// Nothing is drawn on a dedicated server, so there is no frame to take.
	if (!Com_IsDedicatedServer()) {
		UpdateScreen(true);
	}
	StopRecordingRenderDemo();
}

// On failure the object is deleted and the pointer is null again, which the other methods read as
// "no file yet".
bool kaSessionLocal::OpenRenderDemoRecordFile() {
	renderDemoRecordFile = new kaDemoFile;
	if (!renderDemoRecordFile->OpenForWriting(renderDemoRecordPath.c_str())) {
		common->Printf("error opening %s\n", renderDemoRecordPath.c_str());
		delete renderDemoRecordFile;
		renderDemoRecordFile = nullptr;
		return false;
	}
	// The version comes first and the header record second, ahead of any segment, so a reader
	// knows the format and the game before level data arrives.
	renderDemoRecordFile->WriteInt(RDT_VERSION);
	renderDemoRecordFile->WriteInt(RENDER_DEMO_STREAM_VERSION);

	kaDict header;
	header.Set("game", fileSystem != nullptr ? fileSystem->GetActiveGameDir() : "");
	const bool emberfall = cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive");
	header.Set("campaign", emberfall ? "emberfall" : "tharn4");
	header.Set("mode", IsMultiplayer() ? "multiplayer" : "singleplayer");
	SetInt(header, "userCmdHz", common != nullptr ? common->GetUserCmdHz() : 60);
	SetInt(header, "skill", CVarInt("g_skill"));
	header.Set("build", RENDER_DEMO_BUILD);
	WriteSessionRecord(renderDemoRecordFile, RDS_HEADER);
	renderDemoRecordFile->WriteDict(header);

	common->Printf("recording to %s\n", renderDemoRecordFile->GetName());
	return true;
}

// Called for the first level and again after each map change that continues the recording, so one
// file can hold many segments. The file is opened on the first call and reused afterwards.
void kaSessionLocal::BeginRenderDemoSegment(const char *reason) {
	if (gameRenderWorld == nullptr || gameSoundWorld == nullptr) {
		return;
	}
	if (renderDemoRecordFile == nullptr && !OpenRenderDemoRecordFile()) {
		// The open failed, so the recording is dropped entirely. Staying armed would try the same
		// path again at the next level.
		renderDemoRecordState = RDR_IDLE;
		recordingDemo = nullptr;
		renderDemoRecordPath.Empty();
		renderDemoPendingReason.Empty();
		return;
	}
	const kaDict &serverInfo = mapSpawnData.serverInfoDict;
	renderDemoSegment_t segment;
	// The count of frames so far is also the index of this segment's first frame. The start time
	// is not known yet: -1 marks it for EndRenderDemoRecordFrame to fill in.
	segment.startFrame = renderDemoRecordFrames;
	segment.startMS = -1;
	// The map name the level was spawned with takes precedence, and the session's current map name
	// is used if that key is missing.
	segment.mapName = DemoRecordDictValue(serverInfo, "si_map", GetCurrentMapName());
	segment.filterName = DemoRecordDictValue(serverInfo, "si_entityFilter", "");
	segment.reasonText = reason != nullptr && reason[0] != '\0' ? reason : "level";

	// No draw number can directly follow this value, so the segment's first frame fails the
	// consecutive-draw test and does not count the loading time as its duration.
	renderDemoLastRecordedDraw = INT32_MIN;
	// The start of a segment counts as a keyframe, so the next one is due a full interval later.
	renderDemoLastKeyframeUS = renderDemoRecordElapsedUS;

	kaDict dict;
	// The segment is appended further down, so the current count is its index.
	SetInt(dict, "index", renderDemoRecordSegments.Num());
	SetInt(dict, "frame", renderDemoRecordFrames);
	dict.Set("map", segment.mapName.c_str());
	dict.Set("entityFilter", segment.filterName.c_str());
	dict.Set("reason", segment.reasonText.c_str());
	SetInt(dict, "skill", CVarInt("g_skill"));

	// The order matters to playback: the segment record names the level, then the worlds write
	// their state, then the level-loaded record closes the opening.
	renderDemoRecordFile->BeginSegment();
	WriteSessionRecord(renderDemoRecordFile, RDS_SEGMENT);
	renderDemoRecordFile->WriteDict(dict);

	renderDemoRecordState = RDR_RECORDING;
	recordingDemo = renderDemoRecordFile;
	gameSoundWorld->StartWritingDemo(recordingDemo);
	gameRenderWorld->StartWritingDemo(recordingDemo);
	WriteEmptyRecord(renderDemoRecordFile, RDS_LEVEL_LOADED);

	// Appended after the worlds have started, so the index written above and the Num() - 1 printed
	// below are the same number.
	renderDemoRecordSegments.Append(segment);
	renderDemoPendingReason.Empty();
	common->Printf("RENDER_DEMO_SEGMENT record index=%d frame=%d reason=%s map=%s filter=%s\n",
	               renderDemoRecordSegments.Num() - 1, segment.startFrame, segment.reasonText.c_str(),
	               segment.mapName.c_str(), segment.filterName.c_str());
}

// Detaches the worlds but keeps the file, path and counters, so that the next level can continue
// the same recording. An armed recording has nothing to detach and stays armed.
void kaSessionLocal::SuspendRenderDemoRecording() {
	if (renderDemoRecordState != RDR_RECORDING) {
		return;
	}
	if (gameSoundWorld != nullptr) {
		gameSoundWorld->StopWritingDemo();
	}
	if (gameRenderWorld != nullptr) {
		gameRenderWorld->StopWritingDemo();
	}
	// With this null, EndRenderDemoRecordFrame returns at once, so frames drawn while suspended
	// are neither written nor counted.
	recordingDemo = nullptr;
	renderDemoRecordState = RDR_SUSPENDED;
	common->DPrintf("render demo %s suspended after %d frames\n", renderDemoRecordPath.c_str(),
	                renderDemoRecordFrames);
}

// Turns an armed or suspended recording into a running one on the new level, or ends it if that
// level cannot be recorded.
void kaSessionLocal::ContinueRenderDemoAfterMapChange() {
	if (renderDemoRecordState != RDR_ARMED && renderDemoRecordState != RDR_SUSPENDED) {
		return;
	}
	if (!IsMultiplayer() && !kaAsyncNetwork::multiViewDemo.IsPlaying() && playbackDemo == nullptr && mapRunning) {
		// Copied: the segment empties the pending reason while it uses it.
		const kaStr reason = renderDemoPendingReason;
		BeginRenderDemoSegment(reason.c_str());
		return;
	}
	common->Printf("Campaign recording ends: %s is not a single-player level.\n",
	               DemoRecordDictValue(mapSpawnData.serverInfoDict, "si_map", "the new map"));
	// If the recording was merely armed, there is no file and this cancels it. Otherwise the
	// segments recorded so far are kept.
	StopRecordingRenderDemo();
}

// Closes one recorded frame. The stream order is the GUI draw list, the frame time, then the
// end-of-frame command, and the file is told of the frame's end after all three.
void kaSessionLocal::EndRenderDemoRecordFrame() {
	if (recordingDemo == nullptr) {
		return;
	}
	if (renderSystem != nullptr) {
		renderSystem->WriteDemoPics();
	} else {
		// Without a render system no GUI is drawn: an empty draw list.
		recordingDemo->WriteInt(RDT_RENDER);
		recordingDemo->WriteInt(DC_GUI_MODEL);
		recordingDemo->WriteInt(0);
	}
	const double now = Session_RenderDemoClockUS();
	int duration = 0;
	// The very first frame has no earlier frame to measure from, so the recording starts at time
	// zero.
	if (renderDemoRecordFrames == 0) {
		duration = 0;
	} else if (static_cast<int64_t>(sessionDrawCount) == static_cast<int64_t>(renderDemoLastRecordedDraw) + 1) {
		// For consecutive draws the real time between them is used: 16,700.4 microseconds are
		// stored as 16700, a three-second hitch as 250000, and a clock that went backwards as 0.
		const double measured = now - renderDemoLastFrameClockUS;
		// Compared as a double first: a clock jump must not overflow the conversion.
		duration = measured <= 0.0 ? 0 : measured >= MAX_FRAME_US ? MAX_FRAME_US : static_cast<int>(measured);
	} else {
		// After a gap in the draws the measured time would include the pause, so one nominal tick
		// is used instead: 16,666 microseconds at 60 Hz.
		duration = 1000000 / UserCmdHz();
	}
	WriteSessionRecord(recordingDemo, RDS_FRAME_TIME);
	recordingDemo->WriteInt(duration);
	if (renderSystem != nullptr) {
		renderSystem->WriteDemoEndFrame();
	} else {
		recordingDemo->WriteInt(RDT_RENDER);
		recordingDemo->WriteInt(DC_END_FRAME);
	}
	recordingDemo->EndFrame(duration);

	renderDemoLastFrameClockUS = now;
	// The counter stops at its maximum instead of overflowing.
	if (renderDemoRecordFrames < INT32_MAX) {
		renderDemoRecordFrames++;
	}
	renderDemoLastRecordedDraw = sessionDrawCount;
	// This sums the stored durations, not wall time, so level loads and suspended stretches do not
	// lengthen the demo.
	renderDemoRecordElapsedUS += duration;
	const int elapsedMS = DurationMS(renderDemoRecordElapsedUS);
	// Walks back from the newest segment while start times are missing, which also covers a
	// segment that was left before it had a frame. The time includes the frame just written:
	// 10,000,000 microseconds plus 16,666 gives 10016 ms.
	for (int i = renderDemoRecordSegments.Num() - 1; i >= 0 && renderDemoRecordSegments[i].startMS < 0; i--) {
		renderDemoRecordSegments[i].startMS = elapsedMS;
	}
	// Zero or less turns periodic keyframes off. The interval is widened to 64 bits because 2,148
	// seconds in microseconds no longer fit an int.
	const int keyframeSeconds = demo_recordKeyframeSeconds.GetInteger();
	if (keyframeSeconds > 0 &&
	    renderDemoRecordElapsedUS - renderDemoLastKeyframeUS >= static_cast<int64_t>(keyframeSeconds) * 1000000) {
		WriteRenderDemoKeyframe();
	}
	// Must stay last: it can stop the recording and destroy the file, after which recordingDemo is
	// null.
	CheckRenderDemoRecordHealth();
}

// Repeats the opening of the current segment in the middle of the level, so playback can start
// here without reading from the level's beginning. It is called after a frame has been closed, so
// the snapshot does not split one.
void kaSessionLocal::WriteRenderDemoKeyframe() {
	if (recordingDemo == nullptr || renderDemoRecordFile == nullptr || renderDemoRecordSegments.Num() == 0 ||
	    gameRenderWorld == nullptr || gameSoundWorld == nullptr) {
		return;
	}
	const int startMs = Session_RenderDemoMilliseconds();
	const uint64_t startBytes = renderDemoRecordFile->StreamBytesWritten();
	// The reference points into the segment list, so nothing in this method may append to that
	// list.
	const renderDemoSegment_t &segment = renderDemoRecordSegments[renderDemoRecordSegments.Num() - 1];

	kaDict dict;
	// The index stays that of the running segment, as a keyframe does not start a new one. For a
	// level begun at frame 1200 and a keyframe at 3000, "frame" is 3000 and "levelFrame" is 1200.
	SetInt(dict, "index", renderDemoRecordSegments.Num() - 1);
	SetInt(dict, "frame", renderDemoRecordFrames);
	SetInt(dict, "levelFrame", segment.startFrame);
	dict.Set("map", segment.mapName.c_str());
	dict.Set("entityFilter", segment.filterName.c_str());
	dict.Set("reason", "keyframe");
	SetInt(dict, "skill", CVarInt("g_skill"));

	// The records up to EndKeyframe mirror those of BeginRenderDemoSegment, with the render
	// world's part split around the level-loaded record. The keyframe-end record comes after
	// EndKeyframe and so lies outside the bracket.
	renderDemoRecordFile->BeginKeyframe();
	WriteSessionRecord(renderDemoRecordFile, RDS_SEGMENT);
	renderDemoRecordFile->WriteDict(dict);
	gameSoundWorld->StartWritingDemo(recordingDemo);
	gameRenderWorld->WriteDemoKeyframe(false);
	WriteEmptyRecord(renderDemoRecordFile, RDS_LEVEL_LOADED);
	gameRenderWorld->WriteDemoKeyframe(true);
	renderDemoRecordFile->EndKeyframe();
	WriteEmptyRecord(renderDemoRecordFile, RDS_KEYFRAME_END);

	renderDemoLastKeyframeUS = renderDemoRecordElapsedUS;
	const uint64_t written = renderDemoRecordFile->StreamBytesWritten() - startBytes;
	common->DPrintf("render demo: keyframe at frame %d, %d s: %d KB of stream written in %d ms\n",
	                renderDemoRecordFrames, static_cast<int>(renderDemoRecordElapsedUS / 1000000),
	                static_cast<int>(written / 1024), Session_RenderDemoMilliseconds() - startMs);
}

// A write error ends the recording on the frame it is noticed. The size and disk limits are tested
// at most once per interval, so the file can grow somewhat past its limit.
void kaSessionLocal::CheckRenderDemoRecordHealth() {
	if (renderDemoRecordFile == nullptr) {
		return;
	}
	kaStr reason;
	if (renderDemoRecordFile->WriteFailed()) {
		reason = renderDemoRecordFile->WriteError();
	} else {
		const int now = Session_RenderDemoMilliseconds();
		if (now - renderDemoHealthCheckMs < HEALTH_CHECK_INTERVAL_MS) {
			return;
		}
		renderDemoHealthCheckMs = now;
		const int maxSizeMB = demo_recordMaxSizeMB.GetInteger();
		const int minFreeMB = demo_recordMinFreeMB.GetInteger();
		// A limit of zero or less is off. The multiplication is done in 64 bits, since 4096 MB is
		// 4,294,967,296 bytes, one more than 32 bits can hold.
		if (maxSizeMB > 0 && renderDemoRecordFile->BytesWritten() >= static_cast<uint64_t>(maxSizeMB) * 1048576u) {
			sprintf(reason, "the file reached demo_recordMaxSizeMB (%d MB)", maxSizeMB);
		} else if (minFreeMB > 0) {
			const int freeMB =
			    Sys_GetDriveFreeSpace(cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_savepath") : "");
			// A negative result is not treated as a full disk, so the recording goes on.
			if (freeMB >= 0 && freeMB < minFreeMB) {
				sprintf(reason, "the disk has %d MB free, less than demo_recordMinFreeMB (%d MB)", freeMB, minFreeMB);
			}
		}
	}
	if (reason.IsEmpty()) {
		return;
	}
	// The warning must come first, because stopping empties the path it prints. The stop is the
	// normal one, so the frames recorded so far still get their end record and trailer.
	common->Warning("Recording %s ends here: %s", renderDemoRecordPath.c_str(), reason.c_str());
	StopRecordingRenderDemo();
}

// Prints one line of key=value pairs, with "-" for an empty path or map so that no value is blank.
void kaSessionLocal::PrintRenderDemoRecordStatus() {
	const int segments = renderDemoRecordSegments.Num();
	const char *map = segments > 0 && !renderDemoRecordSegments[segments - 1].mapName.IsEmpty()
	                      ? renderDemoRecordSegments[segments - 1].mapName.c_str()
	                      : "-";
	// Wall time since the start command, including waiting and loading, whereas "seconds" is the
	// play time recorded so far. The two drift apart over level changes.
	const int elapsed =
	    renderDemoRecordState == RDR_IDLE ? 0 : (Session_RenderDemoMilliseconds() - renderDemoRecordStartMs) / 1000;
	const long long bytes = renderDemoRecordFile != nullptr ? static_cast<long long>(renderDemoRecordFile->BytesWritten()) : 0;
	const long long streamBytes =
	    renderDemoRecordFile != nullptr ? static_cast<long long>(renderDemoRecordFile->StreamBytesWritten()) : 0;
	common->Printf("RENDER_DEMO_RECORDING state=%s path=%s frames=%d seconds=%d segments=%d map=%s elapsed=%d "
	               "bytes=%lld streamBytes=%lld\n",
	               RecordStateName(renderDemoRecordState),
	               renderDemoRecordPath.IsEmpty() ? "-" : renderDemoRecordPath.c_str(), renderDemoRecordFrames,
	               static_cast<int>(renderDemoRecordElapsedUS / 1000000), segments, map, elapsed, bytes, streamBytes);
}

void Session_RecordDemo_f(const kaCmdArgs &args) {
	// Tested before the arguments, so the command stops a recording even when a name is given.
	if (sessLocal.renderDemoRecordState != kaSessionLocal::RDR_IDLE) {
		sessLocal.StopRecordingRenderDemo();
		return;
	}
	kaStr path;
	if (args.Argc() > 1) {
		sprintf(path, "demos/%s.demo", args.Argv(1));
	} else {
		// The pattern pads the number to three digits, as in demos/demo007.demo.
		path = sessLocal.FindUnusedFileName("demos/demo%03i.demo");
	}
	sessLocal.StartRecordingRenderDemo(path.c_str());
}

void Session_StopRecording_f(const kaCmdArgs &) {
	sessLocal.StopRecordingRenderDemo();
}

void Session_DemoShot_f(const kaCmdArgs &args) {
	kaStr path;
	if (args.Argc() > 1) {
		sprintf(path, "demos/shot_%s.demo", args.Argv(1));
	} else {
		path = sessLocal.FindUnusedFileName("demos/shot%03i.demo");
	}
	sessLocal.DemoShot(path.c_str());
}

void Session_DemoRecordStatus_f(const kaCmdArgs &) {
	sessLocal.PrintRenderDemoRecordStatus();
}
