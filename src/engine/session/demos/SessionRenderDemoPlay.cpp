// Render-demo playback: the stream fed to the game render world and sound world frame by frame,
// paced by a play clock against the recorded frame times, level by level.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/EffectsManager.h"
#include "engine/common/Common.h"
#include "engine/console/Console.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/demos/SessionRenderDemo.h"
#include "lib/text/CmdArgs.h"
#include "platform/NativeInput.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace {

// A present but empty value returns the empty text, not defaultText. The pointer refers to text
// held by the dictionary entry, so callers copy it into a kaStr at once.
const char *DemoPlayDictText(const kaDict &dict, const char *key, const char *defaultText) {
	const kaKeyValue *kv = dict.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : defaultText;
}

int ClampInt(int value, int low, int high) {
	return value < low ? low : (value > high ? high : value);
}

// Only the upper end is capped, so 3,000,000,000 becomes 2,147,483,647. Keeping a time from going
// below 0 is left to the caller.
int CapMS(int64_t ms) {
	return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// The localised text holds one %s; it is not trusted as a format.
kaStr FormatWithName(const char *text, const char *name) {
	// A text without the marker comes back unchanged and the name is dropped; a null text gives an
	// empty result.
	kaStr result = text != nullptr ? text : "";
	const int at = result.Find("%s");
	if (at < 0) {
		return result;
	}
	// The 2 skips the marker itself. For "A %s B" the marker is at 2 and the length is 6, so the
	// tail starts at 4 and has 2 characters.
	return result.Mid(0, at) + name + result.Mid(at + 2, result.Length() - at - 2);
}

// One loading screen drawn the way a map change draws them.
void DrawRenderDemoLoadingScreen(kaSessionLocal &session) {
	// The mapChangeLoading flag is raised for this single UpdateScreen call and lowered straight
	// after it, so later screens are drawn normally.
	velmor::NativeInputBeforeSessionChange();
	session.mapChangeLoading = true;
	session.UpdateScreen(true);
	session.mapChangeLoading = false;
	velmor::NativeInputBeforeSessionChange();
}

// Does nothing without a loading GUI. With notify false the new text is stored but StateChanged is
// not called, which is how callers clear the text after a draw.
void SetLoadingDemoText(kaSessionLocal &session, const char *text, bool notify) {
	if (session.loadingGui == nullptr) {
		return;
	}
	session.loadingGui->SetStateString("demo", text);
	if (notify) {
		session.loadingGui->StateChanged(com_frameTime);
	}
}

int EngineUserCmdHz() {
	return common != nullptr ? common->GetUserCmdHz() : 60;
}

} // namespace

// True means only that the file could be opened. A stream with no readable header still returns
// true, so callers must test headerValid before using headerDict. The result is reset first, so a
// failure leaves the defaults and nothing from an earlier call.
bool DemoReadRenderSessionInfo(const char *path, demoRenderSessionInfo_t &info) {
	info = demoRenderSessionInfo_t();
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	kaDemoFile file;
	if (!file.OpenForReading(path, false, true)) {
		return false;
	}
	int token = 0;
	int version = 0;
	// The reads follow the fixed start of a stream: version token, version, header record, first
	// segment record. The first read that fails or finds something else ends the chain, and what
	// was gathered up to there is kept.
	if (file.ReadInt(token) == 4 && token == RDT_VERSION && file.ReadInt(version) == 4) {
		info.streamVersion = version;
		if (version > 10) {
			int kind = 0;
			if (file.ReadInt(token) == 4 && token == RDT_SESSION && file.ReadInt(kind) == 4 && kind == RDS_HEADER) {
				file.ReadDict(info.headerDict);
				// ReadDict's outcome is judged by the file: if it is no longer open afterwards,
				// the dictionary counts as unreadable.
				info.headerValid = file.IsOpen();
				if (info.headerValid && file.ReadInt(token) == 4 && token == RDT_SESSION && file.ReadInt(kind) == 4 &&
				    kind == RDS_SEGMENT) {
					// From version 14 on the string table is reset before the segment's dictionary
					// is read, the same order as in ProcessRenderDemoSessionRecord. Older streams
					// reset it after the dictionary, which does not matter here because nothing
					// more is read.
					if (version >= 14) {
						file.ResetHashStrings();
					}
					kaDict segment;
					file.ReadDict(segment);
					if (file.IsOpen()) {
						info.mapName = DemoPlayDictText(segment, "map", "");
						info.filterName = DemoPlayDictText(segment, "entityFilter", "");
					}
				}
			}
		}
	}
	file.Close();
	if (info.headerValid) {
		kaDict trailer;
		// The trailer takes precedence: when it is there with a version above 10, the timeline is
		// not looked at and hasTimeline stays false.
		if (kaDemoFile::ReadTrailer(path, trailer) && trailer.GetInt("version", "0") > 10) {
			info.hasTrailer = true;
			info.trailerDict = trailer;
			return true;
		}
		// Fallback for a demo without a usable trailer. Its total is in microseconds, hence the
		// division. An untimed or empty timeline leaves the duration at -1.
		demoTimeline_t timeline;
		if (kaDemoFile::ReadTimeline(path, timeline) && timeline.timed && timeline.totalFrames > 0) {
			info.hasTimeline = true;
			info.timelineDurationMS = CapMS(timeline.totalTime / 1000);
		}
	}
	return true;
}

// Returns false only when a header was read and names other content. A file that can't be opened
// or has no valid header counts as matching, so the caller goes on and meets the open error
// itself.
bool Session_RenderDemoContentMatches(const char *path, kaStr &reason) {
	reason.Empty();
	demoRenderSessionInfo_t info;
	if (!DemoReadRenderSessionInfo(path, info) || !info.headerValid || DemoRecordedContentMatches(info.headerDict)) {
		return true;
	}
	const kaStr campaign = DemoCampaignName(DemoRecordedCampaignName(info.headerDict).c_str());
	const char *name = campaign.c_str();
	// A campaign name may be a string-table key, which is translated; other names are shown as
	// they are. Until then name points into the local campaign string, which has to stay alive as
	// long as name is used.
	if (kaStr::Icmpn(name, "#str_", 5) == 0) {
		name = Session_Translate(name);
	}
	reason = FormatWithName(Session_Translate("#str_41578"), name);
	return false;
}

/*
==============================================================
	Clock and time
==============================================================
*/

static int RenderDemoRate(int recorded) {
	// Zero or a negative recorded rate means unknown and falls back to the engine's rate. The
	// floor of 1 matters because callers divide by the result.
	const int rate = recorded > 0 ? recorded : EngineUserCmdHz();
	return std::max(1, rate);
}

// Converts frames at two user-command tics each: 90 frames at 60 Hz give 90 * 2000 / 60 = 3000 ms.
// The product is 64-bit because it would pass the int range from 1,073,742 frames on.
int kaSessionLocal::RenderDemoFramesToMS(int frames) {
	const int rate = renderDemoUserCmdHz > 0 ? renderDemoUserCmdHz : EngineUserCmdHz();
	if (frames <= 0 || rate <= 0) {
		return 0;
	}
	return CapMS(static_cast<int64_t>(frames) * 2000 / rate);
}

int kaSessionLocal::RenderDemoCurrentTimeMS() {
	if (playbackDemo == nullptr) {
		return 0;
	}
	// With a header the time is the sum kept by CompleteRenderDemoFrame. Without one it is the
	// distance of the current view's time from the first view's.
	if (renderDemoHasHeader) {
		return CapMS(std::max<int64_t>(0, renderDemoTimeUS) / 1000);
	}
	// View times come from the file: their difference may not fit an int.
	return CapMS(std::max<int64_t>(0, static_cast<int64_t>(renderDemoView.time) - renderDemoFirstViewTime));
}

// Demo time covered by one captured image: 2 tics at 60 Hz are 33,333.3 microseconds.
double kaSessionLocal::RenderDemoCaptureStepUS() {
	return com_aviDemoTics.GetInteger() * 1000000.0 / RenderDemoRate(renderDemoUserCmdHz);
}

// Each call outside capture moves renderDemoLastTickUS on, so a second call in the same pass would
// see almost no time. During capture the real clock is ignored and each call is worth one fixed
// step.
double kaSessionLocal::RenderDemoPlaybackElapsedUS() {
	if (aviCaptureMode) {
		return RenderDemoCaptureStepUS();
	}
	const double now = Session_RenderDemoClockUS();
	double elapsed = 0.0;
	// A negative last tick means there is none to measure from, so the first call after a reset
	// gives 0. The cap of 250,000 microseconds means a two-second stall moves the demo on by a
	// quarter of a second only.
	if (renderDemoLastTickUS >= 0.0 && now - renderDemoLastTickUS > 0.0) {
		elapsed = std::min(now - renderDemoLastTickUS, 250000.0);
	}
	renderDemoLastTickUS = now;
	return elapsed;
}

// Places the play clock around the current frame so that pacing restarts without lag. It must run
// after the frame times are updated, since it works from them.
void kaSessionLocal::SyncRenderDemoPlayClock() {
	if (aviCaptureMode) {
		// Half a step behind the frame: adding the next full step puts the clock half a step past
		// it. With frames one step apart, exactly one is then read per image, and small rounding
		// errors can't skip or double one.
		renderDemoClockUS = static_cast<double>(renderDemoTimeUS) - RenderDemoCaptureStepUS() / 2.0;
	} else {
		// Midway between the last two frames: with times 16,000 and 32,000 the clock starts at
		// 24,000, and the next frame is read after 8,000 more microseconds. Ticks that come
		// slightly early or late then stay within that margin.
		renderDemoClockUS = (static_cast<double>(renderDemoPrevTimeUS) + static_cast<double>(renderDemoTimeUS)) / 2.0;
	}
	renderDemoLastTickUS = -1.0;
}

/*
==============================================================
	Level loads
==============================================================
*/

void kaSessionLocal::CloseRenderDemoLevelLoad() {
	// The flag makes repeated calls harmless, so segment, end, reset and stop paths may all call
	// this. It must run while renderDemoMap still names the level being closed, because the sound
	// system is given that name.
	if (!renderDemoLevelLoadOpen) {
		return;
	}
	renderDemoLevelLoadOpen = false;
	if (renderSystem != nullptr) {
		renderSystem->EndLevelLoad();
	}
	if (soundSystem != nullptr) {
		soundSystem->EndLevelLoad(va("maps/%s", renderDemoMap.c_str()));
	}
	if (declManager != nullptr) {
		declManager->EndLevelLoad();
	}
	if (vuz != nullptr) {
		vuz->EndLevelLoad();
	}
}

/*
==============================================================
	Summary and segments
==============================================================
*/

void kaSessionLocal::ResetRenderDemoPlaybackSession() {
	// Prepares the segment list and summary from the file's index before the stream itself is
	// read. renderDemoName must already be the new demo, while renderDemoMap still holds the old
	// level until the load is closed.
	CloseRenderDemoLevelLoad();
	renderDemoHasHeader = false;
	renderDemoUserCmdHz = 0;
	renderDemoSummary.Clear();
	renderDemoSegments.Clear();
	renderDemoSegmentIndex = -1;
	renderDemoMap.Empty();
	renderDemoPendingSeekEntry = -1;

	renderDemoTimeline = demoTimeline_t();
	const bool timelineRead = kaDemoFile::ReadTimeline(renderDemoName.c_str(), renderDemoTimeline);
	renderDemoTimelineUsable = timelineRead && renderDemoTimeline.timed && renderDemoTimeline.totalFrames > 0;
	// Only the entries are dropped; cleanEnd is still needed below to tell whether the trailer was
	// cut off.
	if (!renderDemoTimelineUsable) {
		renderDemoTimeline.entries.Clear();
	}

	kaDict trailer;
	const bool trailerRead = kaDemoFile::ReadTrailer(renderDemoName.c_str(), trailer);
	// A recording closed cleanly always writes its index after the final block.
	renderDemoTrailerCut = timelineRead && renderDemoTimeline.cleanEnd && !trailerRead;
	if (trailerRead && trailer.GetInt("version", "0") > 10) {
		const int trailerVersion = trailer.GetInt("version", "0");
		// Set before the segments are parsed, since older trailers have their start times worked
		// out from this rate. A value of 0 stands for unknown and lets RenderDemoFramesToMS use
		// the engine's rate.
		renderDemoUserCmdHz = ClampInt(trailer.GetInt("userCmdHz", "0"), 0, 1000);
		renderDemoSummary.Set("frames", va("%d", std::max(0, trailer.GetInt("frames", "0"))));
		renderDemoSummary.Set("durationMS", va("%d", DemoSummaryDurationMS(trailer)));
		// The count comes from the file, so it is bounded before it drives the loop.
		const int count = ClampInt(trailer.GetInt("segments", "0"), 0, 4096);
		kaList<renderDemoSegment_t> segments;
		bool valid = true;
		// Each segment is a line of words: start frame, reason, map, filter and start time. "120
		// level mapname - 4000" gives start frame 120, reason "level", no filter and a start at
		// 4000 ms.
		for (int i = 0; i < count && valid; i++) {
			const char *text = DemoPlayDictText(trailer, va("segment%d", i), "");
			kaList<kaStr> words;
			kaStr word;
			// Splits at spaces. A run of spaces yields no empty words, and the terminating zero
			// flushes the last word before the loop ends.
			for (const char *p = text;; p++) {
				if (*p == ' ' || *p == '\0') {
					if (word.Length() > 0) {
						words.Append(word);
						word.Empty();
					}
					if (*p == '\0') {
						break;
					}
				} else {
					word.Append(*p);
				}
			}
			if (words.Num() < 3 || !kaStr::IsNumeric(words[0].c_str())) {
				valid = false;
				break;
			}
			renderDemoSegment_t segment;
			segment.startFrame = atoi(words[0].c_str());
			segment.reasonText = words[1];
			segment.mapName = words[2];
			// A lone "-" stands for no filter: an empty word would vanish in the split and shift
			// the start time into its place.
			if (words.Num() >= 4 && words[3] != "-") {
				segment.filterName = words[3];
			}
			// A start of -1 means not known yet; CompleteRenderDemoFrame fills it in when the
			// segment's first frame has played.
			segment.startMS = words.Num() >= 5 && kaStr::IsNumeric(words[4].c_str()) ? atoi(words[4].c_str()) : -1;
			if (segment.startFrame < 0) {
				valid = false;
				break;
			}
			// Trailers before version 13 belong to streams without frame times, so the start
			// always follows from the frame number, whatever the fifth word says.
			if (trailerVersion < 13) {
				segment.startMS = RenderDemoFramesToMS(segment.startFrame);
			}
			// Start frames must not decrease. The segment lookup during playback stops at the
			// first larger start frame and relies on this order.
			if (segments.Num() > 0 && segment.startFrame < segments[segments.Num() - 1].startFrame) {
				valid = false;
				break;
			}
			segments.Append(segment);
		}
		// All or nothing: one bad entry leaves the segment list empty, though the summary is kept.
		// Playback then adds segments as their records arrive.
		if (valid) {
			renderDemoSegments = segments;
		}
	} else if (renderDemoTimelineUsable) {
		// Without a trailer the timeline supplies frames, duration and segment starts. It has no
		// map names, so these entries stay unnamed until their segment record is played. Keyframe
		// entries are skipped because they lie inside a level and do not start one.
		renderDemoSummary.Set("frames", va("%d", renderDemoTimeline.totalFrames));
		renderDemoSummary.Set("durationMS", va("%d", CapMS(renderDemoTimeline.totalTime / 1000)));
		for (int i = 0; i < renderDemoTimeline.entries.Num(); i++) {
			const demoTimelineEntry_t &entry = renderDemoTimeline.entries[i];
			if (entry.keyframe) {
				continue;
			}
			renderDemoSegment_t segment;
			segment.startFrame = entry.frame;
			segment.startMS = CapMS(entry.time / 1000);
			renderDemoSegments.Append(segment);
		}
	}
}

/*
==============================================================
	Session records
==============================================================
*/

bool kaSessionLocal::ProcessRenderDemoSessionRecord(bool &finished) {
	// Returns false for a malformed record, which makes the caller stop playback. The finished
	// flag is raised only by RDS_END.
	finished = false;
	int kind = 0;
	if (playbackDemo->ReadInt(kind) != 4) {
		return false;
	}
	if (kind == RDS_FRAME_TIME) {
		int duration = 0;
		// A frame time is accepted only in streams that carry them, and only from 0 to 60 seconds.
		// It is handled before ReadDict because this record has no dictionary.
		if (!renderDemoFrameTimes || playbackDemo->ReadInt(duration) != 4 || duration < 0 || duration > 60000000) {
			return false;
		}
		// If several times arrive before a frame completes, the first one counts and the others
		// are read and dropped.
		if (renderDemoPendingFrameUS < 0) {
			renderDemoPendingFrameUS = duration;
		}
		return true;
	}

	// The reset must come before ReadDict from version 14 on and after it for older segments,
	// handled further down. Doing it on the wrong side would read the dictionary with the string
	// table in a different state than the stream's version calls for.
	if ((kind == RDS_SEGMENT || kind == RDS_KEYFRAME_END) && playbackStreamVersion >= 14) {
		playbackDemo->ResetHashStrings();
	}
	kaDict dict;
	playbackDemo->ReadDict(dict);
	if (!playbackDemo->IsOpen()) {
		return false;
	}

	switch (kind) {
	case RDS_HEADER: {
		const int hz = dict.GetInt("userCmdHz", "0");
		// Unlike the trailer's rate, which is clamped, a header rate outside 10 to 1000 or a
		// missing one rejects the stream.
		if (hz < 10 || hz > 1000) {
			return false;
		}
		renderDemoSummary.Copy(dict);
		renderDemoUserCmdHz = hz;
		renderDemoHasHeader = true;
		return true;
	}
	case RDS_SEGMENT: {
		if (playbackStreamVersion < 14) {
			playbackDemo->ResetHashStrings();
		}
		renderDemoSegment_t segment;
		// The number of frames completed so far is also the zero-based index of the next one.
		// After 120 frames the segment starts at frame 120, and completing that frame makes the
		// count 121.
		segment.startFrame = renderDemoPlayFrames;
		segment.startMS = renderDemoFrameTimes ? -1 : RenderDemoFramesToMS(segment.startFrame);
		segment.mapName = DemoPlayDictText(dict, "map", "");
		segment.filterName = DemoPlayDictText(dict, "entityFilter", "");
		segment.reasonText = DemoPlayDictText(dict, "reason", "level");
		// The recorded frame has to agree with the playback count, which catches a stream that is
		// out of step. A missing key reads as -1 and so never matches.
		if (segment.mapName.Length() == 0 || dict.GetInt("frame", "-1") != renderDemoPlayFrames) {
			return false;
		}
		const bool keyframe = kaStr::Icmp(segment.reasonText.c_str(), "keyframe") == 0;
		if (keyframe) {
			// A keyframe is met inside a level, so the segment is traced back to the level's first
			// frame: at frame 900 of a level that began at 600, the start is 600. The range keeps
			// a bad value from pointing below 0 or ahead of playback.
			segment.startFrame =
			    ClampInt(dict.GetInt("levelFrame", va("%d", renderDemoPlayFrames)), 0, renderDemoPlayFrames);
			segment.startMS = -1;
			segment.reasonText = "level";
			if (renderDemoTimelineUsable) {
				// The level's start time comes from the timeline entry for the same frame; without
				// one it stays -1.
				for (int i = 0; i < renderDemoTimeline.entries.Num(); i++) {
					const demoTimelineEntry_t &entry = renderDemoTimeline.entries[i];
					if (!entry.keyframe && entry.frame == segment.startFrame) {
						segment.startMS = CapMS(entry.time / 1000);
					}
				}
			}
		}
		// Looks for a segment with the same start frame, else for the place that keeps the list
		// sorted. With starts 0, 600 and 900, a start of 700 finds no match and is inserted at
		// index 2.
		int index = -1;
		int insertAt = renderDemoSegments.Num();
		for (int i = 0; i < renderDemoSegments.Num(); i++) {
			if (renderDemoSegments[i].startFrame == segment.startFrame) {
				index = i;
				break;
			}
			if (renderDemoSegments[i].startFrame > segment.startFrame) {
				insertAt = i;
				break;
			}
		}
		if (index >= 0) {
			renderDemoSegment_t &known = renderDemoSegments[index];
			// An entry made from the timeline has no map name yet and takes its texts from this
			// record. Its start time is kept, and entries already named by the trailer are left
			// alone.
			if (known.mapName.Length() == 0) {
				known.mapName = segment.mapName;
				known.filterName = segment.filterName;
				known.reasonText = segment.reasonText;
			}
		} else {
			index = renderDemoSegments.Insert(segment, insertAt);
		}
		renderDemoSegmentIndex = index;
		// Ends a load whose RDS_LEVEL_LOADED never came, and does so before renderDemoMap changes
		// below.
		CloseRenderDemoLevelLoad();
		// A new segment on the same map starts no media load and leaves its sounds playing.
		if (kaStr::Icmp(segment.mapName.c_str(), renderDemoMap.c_str()) != 0) {
			renderDemoMap = segment.mapName;
			// The first segment needs no screen because StartPlayingRenderDemo has just drawn one.
			// Seeks, time demos and captures go without it too.
			if (renderDemoPlayFrames > 0 && !renderDemoSeeking && renderDemoTimeDemo == 0 && !aviCaptureMode &&
			    loadingGui != nullptr) {
				const kaStr title = Session_LevelDisplayName(segment.mapName.c_str(), segment.filterName.c_str());
				SetLoadingDemoText(*this, title.c_str(), true);
				DrawRenderDemoLoadingScreen(*this);
				SetLoadingDemoText(*this, "", false);
			}
			if (gameSoundWorld != nullptr) {
				gameSoundWorld->StopAllSounds();
			}
			Session_BeginMediaLevelLoad();
			// The load stays open over the following render commands until RDS_LEVEL_LOADED, the
			// next segment, the end record or a stop closes it.
			renderDemoLevelLoadOpen = true;
		}
		if (keyframe) {
			common->DPrintf("render demo: entered level %d at a keyframe, frame %d\n", index, renderDemoPlayFrames);
		} else {
			common->Printf("RENDER_DEMO_SEGMENT play index=%d frame=%d reason=%s map=%s\n", index,
			               segment.startFrame, segment.reasonText.c_str(), segment.mapName.c_str());
		}
		return true;
	}
	case RDS_LEVEL_LOADED:
		CloseRenderDemoLevelLoad();
		// Drops the last tick so that the time spent loading is not counted as played time.
		renderDemoLastTickUS = -1.0;
		return true;
	case RDS_END:
		CloseRenderDemoLevelLoad();
		finished = true;
		return true;
	case RDS_KEYFRAME_END:
		return true;
	// The dictionary has already been read, so the stream stands at the next token and an unknown
	// record can be skipped.
	default:
		common->DPrintf("Render demo '%s': skipped session record %d\n", renderDemoName.c_str(), kind);
		return true;
	}
}

/*
==============================================================
	Frames
==============================================================
*/

bool kaSessionLocal::CompleteRenderDemoFrame() {
	// The pending time is used up here, so each frame needs a record of its own; otherwise the
	// next frame would inherit this one's time.
	const int duration = renderDemoPendingFrameUS;
	renderDemoPendingFrameUS = -1;
	if (renderDemoFrameTimes) {
		if (duration < 0) {
			return false;
		}
		renderDemoPlayFrames++;
		// The first frame sits at time 0 and its own duration is ignored. Durations of 16,000,
		// 16,000 and 17,000 give frame times of 0, 16,000 and 33,000.
		if (renderDemoPlayFrames == 1) {
			renderDemoTimeUS = 0;
			renderDemoPrevTimeUS = 0;
		} else {
			renderDemoPrevTimeUS = renderDemoTimeUS;
			renderDemoTimeUS += duration;
		}
	} else {
		renderDemoPlayFrames++;
		renderDemoPrevTimeUS = renderDemoTimeUS;
		// Legacy demos advance two user-command tics per frame.
		const int rate = RenderDemoRate(renderDemoUserCmdHz);
		// Worked out from the frame number and not summed up, so rounding can't accumulate. At 60
		// Hz frame 31 lies at 30 * 2,000,000 / 60 = 1,000,000 microseconds.
		renderDemoTimeUS = renderDemoPlayFrames <= 1 ? 0 : static_cast<int64_t>(renderDemoPlayFrames - 1) * 2000000 / rate;
	}
	for (int i = 0; i < renderDemoSegments.Num(); i++) {
		renderDemoSegment_t &segment = renderDemoSegments[i];
		// Gives a segment its start time when its first frame completes: a start frame of 120
		// matches a count of 121.
		if (segment.startMS < 0 && segment.startFrame + 1 == renderDemoPlayFrames) {
			segment.startMS = RenderDemoCurrentTimeMS();
		}
	}
	return true;
}

// Reads the stream until one frame is complete, the play clock is caught up or the budget is
// spent. Playback may end inside this call, so callers must test playbackDemo again afterwards.
void kaSessionLocal::AdvanceRenderDemo(bool singleFrame) {
	if (playbackDemo == nullptr) {
		return;
	}

	bool paced = false;
	bool step = false;
	int budget = 1;
	if (renderDemoSeeking && !singleFrame) {
		ProcessRenderDemoSeekBudget();
		return;
	}
	// These cases ignore the play clock and complete one frame per call, which lets a time demo
	// run as fast as frames can be drawn.
	if (singleFrame || renderDemoSeeking || renderDemoTimeDemo != 0) {
		budget = 1;
	} else if (renderDemoStepPending) {
		renderDemoStepPending = false;
		step = true;
	} else {
		// Measured before the pause test on purpose: the tick keeps moving while paused, so the
		// pause is not caught up on resuming.
		double elapsed = RenderDemoPlaybackElapsedUS();
		if (renderDemoPaused) {
			return;
		}
		if (!aviCaptureMode) {
			elapsed *= std::clamp(renderDemoSpeed, 0.05f, 16.0f);
		}
		renderDemoClockUS += elapsed;
		// With the clock at 24,000 and the current frame at 32,000, the frame stays on screen and
		// nothing is read.
		if (renderDemoClockUS < static_cast<double>(renderDemoTimeUS)) {
			return;
		}
		paced = true;
		// At most 64 frames are read in one call, so a long lag can't hold up the session without
		// limit.
		budget = 64;
	}

	// A copy, because stopping playback empties renderDemoName while messages may still need it.
	const kaStr name = renderDemoName;
	// Ends playback and returns to the menu; playback is gone afterwards.
	auto stopPlayback = [this]() {
		Stop();
		StartMenu(false);
	};
	// At the last frame, clean or not.
	auto rememberDuration = [this, &name]() {
		renderDemoKnownDurationMS = RenderDemoCurrentTimeMS();
		renderDemoKnownDurationName = renderDemoName;
		if (renderDemoTrailerCut) {
			common->Printf("Render demo '%s' ends early: its index after frame %d is cut short, so its length and "
			               "seeking are unknown.\n",
			               name.c_str(), renderDemoPlayFrames);
		}
	};
	// A demo shot stays on screen until the user leaves; a time demo ends so that it reports.
	auto keepSingleFrame = [this]() { return renderDemoPlayFrames == 1 && renderDemoTimeDemo == 0; };

	bool reachedFrame = false;
	while (true) {
		// A deadline of 0 means none. The test runs before each token, so a seek may stop in the
		// middle of a frame; renderDemoFrameOpen keeps that state for the next call.
		if (renderDemoSeeking && singleFrame && renderDemoSeekDeadlineMs != 0 &&
		    Session_RenderDemoMilliseconds() - renderDemoSeekDeadlineMs > 0) {
			renderDemoSeekDeadlineHit = true;
			break;
		}
		int token = 0;
		const int got = playbackDemo->Read(&token, 4);
		token = LittleLong(token);
		// One to three bytes are a broken token, while 0 bytes mean the data simply ended. The
		// latter is handled as RDT_END, with dataEnded telling the two apart where it matters.
		if (got != 0 && got != 4) {
			common->Warning("Render demo '%s' has a truncated top-level token; playback stopped safely", name.c_str());
			stopPlayback();
			return;
		}
		const bool dataEnded = got == 0;
		if (dataEnded) {
			token = RDT_END;
		}

		if (token == RDT_RENDER) {
			renderDemoFrameOpen = true;
			if (gameRenderWorld == nullptr) {
				common->Warning("Render demo '%s' ended before DC_END_FRAME; playback stopped safely", name.c_str());
				stopPlayback();
				return;
			}
			// A true result marks the end of a frame; until then the loop goes on to the next
			// token.
			if (!gameRenderWorld->ProcessDemoCommand(playbackDemo, &renderDemoView, &renderDemoViewTimeOffset)) {
				continue;
			}
			renderDemoFrameOpen = false;
			if (!CompleteRenderDemoFrame()) {
				common->Warning("Render demo '%s' has a frame without its time; playback stopped safely", name.c_str());
				stopPlayback();
				return;
			}
			budget--;
			// Stops at the first frame that lies past the clock. With the clock at 50,000, a frame
			// at 48,000 is passed over and one at 64,000 ends the loop.
			if (paced && static_cast<double>(renderDemoTimeUS) > renderDemoClockUS) {
				reachedFrame = true;
				break;
			}
			if (budget <= 0) {
				break;
			}
			continue;
		}
		if (token == RDT_SOUND) {
			renderDemoFrameOpen = true;
			if (gameSoundWorld == nullptr || !gameSoundWorld->ProcessDemoCommand(playbackDemo)) {
				common->Warning("Render demo '%s' contains a malformed sound command; playback stopped safely",
				                name.c_str());
				stopPlayback();
				return;
			}
			continue;
		}
		if (token == RDT_VERSION) {
			int version = 0;
			if (playbackDemo->ReadInt(version) != 4) {
				common->Warning("Render demo '%s' has a truncated version token; playback stopped safely", name.c_str());
				stopPlayback();
				return;
			}
			if (version < 1 || version > RENDER_DEMO_STREAM_VERSION) {
				common->Warning("Render demo '%s' uses unsupported stream version %d (supported: 1-%d)", name.c_str(),
				                version, RENDER_DEMO_STREAM_VERSION);
				stopPlayback();
				return;
			}
			// The version decides how all later records are read, including whether each frame
			// must bring its own time. The token therefore has to precede them in the stream.
			playbackStreamVersion = version;
			renderDemoFrameTimes = version > 12;
			common->Printf("reading a v%d render demo\n", version);
			restoreSaveVersion = 1834;
			continue;
		}
		if (token == RDT_SESSION) {
			// Playback starts out assuming version 1, so session records are refused until a
			// version token of 11 or later has been read.
			if (playbackStreamVersion <= 10) {
				common->Warning("Render demo '%s' contains invalid token %d; playback stopped safely", name.c_str(),
				                token);
				stopPlayback();
				return;
			}
			bool finished = false;
			if (!ProcessRenderDemoSessionRecord(finished)) {
				common->Warning("Render demo '%s' contains a malformed session record; playback stopped safely",
				                name.c_str());
				stopPlayback();
				return;
			}
			if (!finished) {
				continue;
			}
			renderDemoFrameOpen = false;
			if (renderDemoPlayFrames == 0) {
				common->Warning("Render demo '%s' ended without a complete frame; playback stopped safely",
				                name.c_str());
				stopPlayback();
				return;
			}
			// Has to run before playback stops, because RenderDemoCurrentTimeMS returns 0 without
			// a demo.
			rememberDuration();
			if (!keepSingleFrame()) {
				stopPlayback();
				return;
			}
			playbackDemo->Close();
			break;
		}
		if (token == RDT_END) {
			// True means reading can go on behind a damaged part. Playback may also be gone after
			// the call, hence the test that follows.
			if (ResumeRenderDemoAfterDamage()) {
				continue;
			}
			if (playbackDemo == nullptr) {
				return;
			}
			const bool interrupted = playbackDemo->IsBlockFormat() && !playbackDemo->ReachedCleanEnd();
			// Returns false once playback has been stopped; the caller must then return without
			// touching the demo. True leaves a demo shot open on screen.
			auto endAfterFrames = [&]() {
				rememberDuration();
				if (interrupted) {
					common->Printf("Render demo '%s' ends at frame %d without its closing record: the recording was "
					               "interrupted.\n",
					               name.c_str(), renderDemoPlayFrames);
				}
				if (!keepSingleFrame()) {
					stopPlayback();
					return false;
				}
				// Nothing more is read from a demo shot, so its end is reported once.
				playbackDemo->Close();
				return true;
			};
			if (!renderDemoFrameOpen) {
				if (renderDemoPlayFrames == 0) {
					common->Warning("Render demo '%s' contains no complete frames", name.c_str());
					stopPlayback();
					return;
				}
				if (!endAfterFrames()) {
					return;
				}
				break;
			}
			// Accepts a single image whose data ends without a frame end. An offset other than
			// INT32_MIN shows that a view was read. CompleteRenderDemoFrame never ran, so the
			// frame count is set by hand and the time stays 0.
			if (dataEnded && singleFrame && renderDemoPlayFrames == 0 && renderDemoViewTimeOffset != INT32_MIN) {
				renderDemoFrameOpen = false;
				renderDemoPlayFrames = 1;
				renderDemoKnownDurationMS = 0;
				renderDemoKnownDurationName = renderDemoName;
				common->DPrintf("Accepted legacy render demoShot without DC_END_FRAME: %s\n", name.c_str());
				break;
			}
			// In the block format a last frame that was cut off is dropped and the demo ends
			// normally at the frame before it. Other streams, or one without a complete frame, end
			// with the warning below.
			if (playbackDemo->IsBlockFormat() && renderDemoPlayFrames > 0) {
				if (!endAfterFrames()) {
					return;
				}
				break;
			}
			common->Warning("Render demo '%s' ended before DC_END_FRAME; playback stopped safely", name.c_str());
			stopPlayback();
			return;
		}
		common->Warning("Render demo '%s' contains invalid token %d; playback stopped safely", name.c_str(), token);
		stopPlayback();
		return;
	}

	// Reached after a single step, or when the frame budget ran out before the clock was caught
	// up. A loop that stopped past the clock needs no adjustment.
	if (playbackDemo != nullptr && !reachedFrame &&
	    (step || (paced && renderDemoClockUS >= static_cast<double>(renderDemoTimeUS)))) {
		// Behind after the budget: the rest of the lag is dropped.
		SyncRenderDemoPlayClock();
	}
	if (com_showDemo.GetBool()) {
		common->Printf("frame:%i timeUS:%lld clockUS:%.0f view:%i\n", renderDemoPlayFrames,
		               static_cast<long long>(renderDemoTimeUS), renderDemoClockUS, renderDemoView.time);
	}
}

/*
==============================================================
	Start and stop
==============================================================
*/

void kaSessionLocal::StartPlayingRenderDemo(kaStr path) {
	// Checks the demo, ends what is running, opens the file and reads up to the first complete
	// frame. Failing after the old session was stopped leads back to the menu, with playbackDemo
	// null.
	if (IsDedicatedServer()) {
		common->Printf("Dedicated servers cannot play demos.\n");
		return;
	}
	if (path.Length() == 0) {
		common->Printf("kaSessionLocal::StartPlayingRenderDemo: no name specified\n");
		return;
	}
	path.DefaultFileExtension(".demo");

	kaStr reason;
	// Checked before anything is stopped, so a refused demo leaves the current session as it was.
	if (!Session_RenderDemoContentMatches(path.c_str(), reason)) {
		common->Warning("Render demo '%s' cannot play here: %s", path.c_str(), reason.c_str());
		return;
	}
	if (renderDemoRecordState != RDR_IDLE) {
		StopRecordingRenderDemo();
	}

	// The length remembered from an earlier playback of the same file, else -1. The summary's own
	// duration replaces it further down when there is one.
	int candidateMS = kaStr::Icmp(renderDemoKnownDurationName.c_str(), path.c_str()) == 0 ? renderDemoKnownDurationMS : -1;
	// Taken before Stop() so that the demo menu can be put back once the first frame is there.
	const bool demoMenuWasActive = demoMenuGUI != nullptr && GetActiveGUI() == demoMenuGUI;
	const bool wasMuted = soundSystem != nullptr && soundSystem->IsMuted();

	kaSoundWorld *worlds[2] = {gameSoundWorld, menuSoundWorld};
	for (kaSoundWorld *world : worlds) {
		if (world != nullptr) {
			world->StopAllSounds();
			world->PlayShaderDirectly("", 0);
		}
	}

	Stop();
	if (console != nullptr) {
		console->Close();
	}

	if (uiManager != nullptr) {
		loadingGui = UI_FindShippedGui("guis/loading/generic.gui");
	}
	SetLoadingDemoText(*this, Session_Translate("#str_02087"), false);

	playbackDemo = new kaDemoFile();
	if (!playbackDemo->OpenForReading(path.c_str(), true, false)) {
		common->Printf("couldn't open %s\n", path.c_str());
		delete playbackDemo;
		playbackDemo = nullptr;
		Stop();
		StartMenu(false);
		if (soundSystem != nullptr) {
			soundSystem->SetMute(wasMuted);
		}
		return;
	}

	renderDemoName = path;
	ResetRenderDemoPlaybackSession();
	// Read before the first AdvanceRenderDemo call, whose header record changes the summary.
	const int summaryMS = renderDemoSummary.GetInt("durationMS", "-1");
	if (summaryMS >= 0) {
		candidateMS = summaryMS;
		renderDemoKnownDurationName = path;
	}
	renderDemoKnownDurationMS = candidateMS;

	renderDemoPaused = false;
	renderDemoTimeUS = 0;
	renderDemoPrevTimeUS = 0;
	renderDemoPendingSeekEntry = -1;
	renderDemoSeeking = false;
	renderDemoSeekRestart = false;
	renderDemoSeekWaitFrame = false;
	renderDemoSeekDeadlineHit = false;
	renderDemoStepPending = false;
	renderDemoFrameOpen = false;
	renderDemoFrameTimes = false;
	renderDemoPendingFrameUS = -1;
	renderDemoSpeed = 1.0f;
	renderDemoFirstViewTime = 0;
	renderDemoSeekDeadlineMs = 0;
	renderDemoClockUS = 0.0;
	renderDemoLastTickUS = -1.0;
	SetPlayingSoundWorld(gameSoundWorld);
	if (gameSoundWorld != nullptr) {
		gameSoundWorld->SetSlowmoSpeed(1.0f);
		if (gameSoundWorld->IsPaused()) {
			gameSoundWorld->UnPause();
		}
	}

	DrawRenderDemoLoadingScreen(*this);
	SetLoadingDemoText(*this, "", false);

	// The state assumed until a version token arrives; a stream without one is read as version 1
	// throughout.
	playbackStreamVersion = 1;
	restoreSaveVersion = 16;
	renderDemoPlayFrames = 0;
	renderDemoView = renderView_s();
	// Marks that no view has been read yet. The first-frame test below and the acceptance of old
	// demo shots both depend on this value.
	renderDemoViewTimeOffset = INT32_MIN;

	AdvanceRenderDemo(true);

	if (playbackDemo == nullptr) {
		return;
	}
	if (renderDemoPlayFrames == 1 && renderDemoViewTimeOffset != INT32_MIN) {
		// Base for the time display of demos without a header, which count from the first view.
		renderDemoFirstViewTime = renderDemoView.time;
		SyncRenderDemoPlayClock();
		// The time demo's measurement starts here, so opening the file and loading the first level
		// are not included.
		renderDemoTimeDemoStartMs = Session_RenderDemoMilliseconds();
		if (demoMenuWasActive && demoMenuGUI != nullptr) {
			UpdateDemoMenuGui();
			SetGUI(demoMenuGUI, nullptr);
			UpdateDemoMenuGui();
		}
		return;
	}
	common->Warning("Render demo '%s' did not contain a complete first frame", path.c_str());
	Stop();
	StartMenu(false);
}

// May be called without a demo; it then only finishes a seek and clears the time-demo mode.
// renderDemoPlayFrames is left alone because the time-demo report at the end needs it.
void kaSessionLocal::StopPlayingRenderDemo() {
	FinishRenderDemoSeek();
	if (playbackDemo == nullptr) {
		renderDemoTimeDemo = 0;
		return;
	}
	if (aviCaptureMode) {
		EndAVICapture();
	}
	playbackDemo->Close();
	if (gameSoundWorld != nullptr) {
		gameSoundWorld->StopAllSounds();
	}
	SetPlayingSoundWorld(menuSoundWorld);
	common->Printf("stopped playing %s.\n", renderDemoName.c_str());
	delete playbackDemo;
	playbackDemo = nullptr;

	CloseRenderDemoLevelLoad();
	renderDemoHasHeader = false;
	renderDemoSegments.Clear();
	renderDemoSegmentIndex = -1;
	renderDemoTimelineUsable = false;
	renderDemoTrailerCut = false;
	renderDemoTimeline = demoTimeline_t();
	renderDemoPendingSeekEntry = -1;
	renderDemoName.Empty();
	renderDemoStepPending = false;
	renderDemoFrameOpen = false;
	renderDemoPaused = false;
	renderDemoSeeking = false;
	renderDemoFrameTimes = false;
	renderDemoPendingFrameUS = -1;
	renderDemoLastTickUS = -1.0;
	renderDemoSpeed = 1.0f;
	if (gameSoundWorld != nullptr) {
		gameSoundWorld->SetSlowmoSpeed(1.0f);
		if (gameSoundWorld->IsPaused()) {
			gameSoundWorld->UnPause();
		}
	}

	if (renderDemoTimeDemo != 0) {
		// A run shorter than a millisecond still gives a finite rate.
		const int elapsedMs = std::max(1, Session_RenderDemoMilliseconds() - renderDemoTimeDemoStartMs);
		const float seconds = static_cast<float>(elapsedMs) * 0.001f;
		char text[256];
		// For example, 1500 frames in 25,000 ms print as 25.0 seconds and 60.0 fps.
		std::snprintf(text, sizeof(text), "%i frames rendered in %3.1f seconds = %3.1f fps\n", renderDemoPlayFrames,
		              seconds, static_cast<float>(renderDemoPlayFrames) / seconds);
		common->Printf("%s", text);
		// Mode 2 queues a quit and shows no dialog; mode 1 shows the result in a message box.
		if (renderDemoTimeDemo == 2) {
			cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "quit\n");
		} else {
			if (soundSystem != nullptr) {
				soundSystem->SetMute(true);
			}
			MessageBox(MSGBOX_ACCEPT, text, "Time Demo Results", true, nullptr, nullptr, false);
			if (soundSystem != nullptr) {
				soundSystem->SetMute(false);
			}
		}
		renderDemoTimeDemo = 0;
	}
}

// With preload the demo runs through once untimed, behind the loading screen, and is then started
// again from the beginning. If it can't be started, the earlier mute state is restored.
void kaSessionLocal::TimeRenderDemo(const char *path, bool preload) {
	const bool wasMuted = soundSystem != nullptr && soundSystem->IsMuted();
	if (soundSystem != nullptr) {
		soundSystem->SetMute(true);
	}
	const kaStr demoPath = path != nullptr ? path : "";
	StartPlayingRenderDemo(demoPath);
	if (preload) {
		if (playbackDemo == nullptr) {
			if (soundSystem != nullptr) {
				soundSystem->SetMute(wasMuted);
			}
			return;
		}
		SetLoadingDemoText(*this, Session_Translate("#str_04852"), true);
		while (playbackDemo != nullptr) {
			DrawRenderDemoLoadingScreen(*this);
			// Comparing the count before and after each call is what ends the loop for a demo that
			// stays open but yields no more frames.
			const int before = renderDemoPlayFrames;
			AdvanceRenderDemo(true);
			// A demo shot stays open after its one frame; nothing more is read from it.
			if (playbackDemo != nullptr && renderDemoPlayFrames == before) {
				break;
			}
		}
		SetLoadingDemoText(*this, "", false);
		StartPlayingRenderDemo(demoPath);
	}
	// Set only after the final start: StopPlayingRenderDemo reports and clears this mode, so
	// setting it earlier would make the preload pass report too.
	if (playbackDemo != nullptr) {
		renderDemoTimeDemo = 1;
	} else if (soundSystem != nullptr) {
		soundSystem->SetMute(wasMuted);
	}
}

/*
==============================================================
	Console commands
==============================================================
*/

void Session_PlayDemo_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		return;
	}
	sessLocal.StartPlayingRenderDemo(kaStr(va("demos/%s", args.Argv(1))));
}

void Session_TimeDemo_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		return;
	}
	// A second argument, whatever its text, turns on the preload pass.
	sessLocal.TimeRenderDemo(va("demos/%s", args.Argv(1)), args.Argc() > 2);
}

void Session_TimeDemoQuit_f(const kaCmdArgs &args) {
	sessLocal.TimeRenderDemo(va("demos/%s", args.Argc() > 1 ? args.Argv(1) : ""), false);
	// The mode is 1 only if playback really started, so a demo that fails to open does not quit
	// the program.
	if (sessLocal.renderDemoTimeDemo == 1) {
		sessLocal.renderDemoTimeDemo = 2;
	}
}
