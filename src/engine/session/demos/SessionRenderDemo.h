#pragma once

// The render-demo stream the session writes and reads around the render world's, the render
// system's and the sound world's own commands, and the demo helpers its recorder, player and
// library share.

#include <cstdint>

#include "lib/dict/Dict.h"
#include "lib/strings/Str.h"

class kaCVar;

// Top-level tokens of a render-demo stream, each a 32-bit integer followed by its payload.
enum renderDemoToken_t {
	RDT_END = 0,
	RDT_RENDER = 1,  // one render command (render world or render system)
	RDT_SOUND = 2,   // one sound command (game sound world)
	RDT_VERSION = 3, // 32-bit stream version
	RDT_SESSION = 4  // 32-bit session record kind and its payload; streams of version 11 and later
};

// Session records after RDT_SESSION.
enum renderDemoSessionRecord_t {
	RDS_HEADER = 1,
	RDS_SEGMENT = 2,
	RDS_LEVEL_LOADED = 3,
	RDS_END = 4,
	RDS_FRAME_TIME = 5, // a 32-bit duration in microseconds, no dictionary
	RDS_KEYFRAME_END = 6
};

static constexpr int RENDER_DEMO_STREAM_VERSION = 14;
static constexpr const char *RENDER_DEMO_BUILD = "velMor 0.15.0";

// What a render demo's header, first segment, trailer or timeline say.
struct demoRenderSessionInfo_t {
	int32_t streamVersion = 0;
	bool headerValid = false;
	kaDict headerDict;
	kaStr mapName;
	kaStr filterName;
	bool hasTrailer = false;
	kaDict trailerDict;
	bool hasTimeline = false;
	int32_t timelineDurationMS = -1;
};

bool DemoReadRenderSessionInfo(const char *path, demoRenderSessionInfo_t &info);
// False, with the localised reason, when the demo's header names other installed content.
bool Session_RenderDemoContentMatches(const char *path, kaStr &reason);

// ---- demo library helpers (SessionDemoLibrary.cpp) ----
// The recording's "game" and "campaign" match the installed game folder and campaign.
bool DemoRecordedContentMatches(const kaDict &header);
// The campaign folder a header names ("tzxbase", "basevlq" or the game folder itself).
kaStr DemoRecordedCampaignName(const kaDict &header);
// The display name of a campaign folder.
kaStr DemoCampaignName(const char *folder);
// Duration of a render-demo summary dictionary; -1 when unknown.
int DemoSummaryDurationMS(const kaDict &summary);
// Colour escapes and control characters removed, at most max characters (UTF-8 code points).
kaStr DemoSanitizeText(const char *text, int max);
// "--:--" (or "00:00") for a negative time, "mm:ss" below an hour, else "h:mm:ss".
kaStr DemoFormatTime(int ms, bool unknownAsDashes);

// ---- cvars of the demo library ----
extern kaCVar demo_uiSeek;
extern kaCVar demo_renderSeekBudgetMS;
extern kaCVar demo_recordMinFreeMB;
extern kaCVar demo_recordMaxSizeMB;
extern kaCVar demo_recordKeyframeSeconds;
extern kaCVar demo_useKeyframes;

// ---- the render-demo clock, which tests replace (SessionRenderDemoRecord.cpp) ----
// Microseconds of the platform's tick clock.
double Session_RenderDemoClockUS();
int Session_RenderDemoMilliseconds();

// ---- console commands ----
class kaCmdArgs;
void Session_RecordDemo_f(const kaCmdArgs &args);
void Session_StopRecording_f(const kaCmdArgs &args);
void Session_DemoShot_f(const kaCmdArgs &args);
void Session_DemoRecordStatus_f(const kaCmdArgs &args);
void Session_PlayDemo_f(const kaCmdArgs &args);
void Session_TimeDemo_f(const kaCmdArgs &args);
void Session_TimeDemoQuit_f(const kaCmdArgs &args);
void Session_AviDemo_f(const kaCmdArgs &args);
void Session_AviGame_f(const kaCmdArgs &args);
void Session_AviCmdDemo_f(const kaCmdArgs &args);
