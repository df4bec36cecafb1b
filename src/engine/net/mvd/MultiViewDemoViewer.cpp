// What the viewer of a playing multi-view demo controls: the camera (free flight, following a
// recorded player, the game's automatic tracking), the marker list, the status report and the
// playback commands.

#include "engine/net/mvd/MultiViewDemo.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "game/Game.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"

namespace {

// The position in this table is the value kept in demo_autoTrack, so "off" must stay at index 0,
// which StopAutoTracking reads as already off.
const char *const autoTrackModeNames[] = {"off", "killer", "action"};
const char *const autoTrackTeamNames[] = {"any", "marine", "kravok"};
// One day, the furthest a single skip may go in either direction.
constexpr int MAX_SEEK_SECONDS = 86400;

void NotPlaying() {
	common->Printf("No MVD is playing\n");
}

kaMultiViewDemo &Demo() {
	return kaAsyncNetwork::multiViewDemo;
}

// The commands below act only on a playing demo.
bool Playing() {
	if (!Demo().IsPlaying()) {
		NotPlaying();
		return false;
	}
	return true;
}

// Accepts the text only when strtod consumes all of it: "1.5" passes, while "1.5x", "nan", "inf"
// and the overflowing "1e999" are refused. On failure value may already hold a partial result, so
// callers use it only after a true return. errno is cleared first because strtod sets it on a
// range error but never resets it.
bool ParseNumber(const char *text, double &value) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	char *end = nullptr;
	errno = 0;
	value = strtod(text, &end);
	return end != text && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool ParseInteger(const char *text, long long &value) {
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	char *end = nullptr;
	errno = 0;
	value = strtoll(text, &end, 10);
	return end != text && *end == '\0' && errno == 0;
}

// Converting a double outside the range of int is undefined, so both limits are tested before the
// cast. Inside the range the cast drops the fraction towards zero.
int ClampToInt(double value) {
	if (value <= -2147483648.0) {
		return INT32_MIN;
	}
	if (value >= 2147483647.0) {
		return INT32_MAX;
	}
	return static_cast<int>(value);
}

// A copy of a player's text without colour escapes.
kaStr Uncoloured(const char *text) {
	kaStr cleaned = text != nullptr ? text : "";
	cleaned.RemoveColors();
	return cleaned;
}

// A null result covers a missing game, a slot out of range and an empty user info dictionary
// alike, which lets callers use it as the test for whether a slot holds a player.
const kaDict *UserInfo(int slot) {
	if (game == nullptr || slot < 0 || slot >= MVD_MAX_CLIENTS) {
		return nullptr;
	}
	const kaDict *info = game->ReadUserInfo(slot);
	return info != nullptr && info->GetNumKeyVals() > 0 ? info : nullptr;
}

const char *PlayerName(const kaDict &info) {
	const kaKeyValue *name = info.FindKey("ui_name");
	return name != nullptr ? name->Value().c_str() : "";
}

// A slot number is only digits whose value never passes the last slot while it is read.
bool ReadSlotNumber(const char *text, int &slot) {
	// Testing the limit after each digit keeps value from overflowing on a long run of digits.
	// Leading zeros are accepted, so "007" is slot 7. On a refused digit or number slot is left
	// untouched.
	int value = 0;
	for (const char *p = text; *p != '\0'; p++) {
		if (*p < '0' || *p > '9') {
			return false;
		}
		value = value * 10 + (*p - '0');
		if (value >= MVD_MAX_CLIENTS) {
			return false;
		}
	}
	slot = value;
	return text[0] != '\0';
}

const char *MarkerKinds() {
	return "phase|round|pause|score|kill|flag|powerup|note";
}

} // namespace

// ---- camera ----

void kaMultiViewDemo::FollowNext() {
	// SetMVDFollowClient takes negative values as requests here: -1 for free flight, -2 for next,
	// -3 for previous. Auto-tracking is stopped only once the game has accepted the change, so a
	// refused request leaves it running.
	if (!IsPlaying() || game == nullptr || !game->SetMVDFollowClient(-2)) {
		return;
	}
	// The game picks the player for a relative request, so the slot has to be read back.
	followClient = game->GetMVDFollowClient();
	forceFrame = true;
	StopAutoTracking();
}

void kaMultiViewDemo::FollowPrev() {
	if (!IsPlaying() || game == nullptr || !game->SetMVDFollowClient(-3)) {
		return;
	}
	followClient = game->GetMVDFollowClient();
	forceFrame = true;
	StopAutoTracking();
}

// The UserInfo test comes before the game is asked. It refuses negative slots, which would
// otherwise reach SetMVDFollowClient and be taken for the free, next or previous requests.
bool kaMultiViewDemo::FollowClient(int slot) {
	if (!IsPlaying() || game == nullptr || UserInfo(slot) == nullptr || !game->SetMVDFollowClient(slot)) {
		return false;
	}
	followClient = slot;
	forceFrame = true;
	StopAutoTracking();
	return true;
}

void kaMultiViewDemo::FreeRoam() {
	if (!IsPlaying() || game == nullptr || !game->SetMVDFollowClient(-1)) {
		return;
	}
	followClient = -1;
	forceFrame = true;
	StopAutoTracking();
}

// Returns a slot, -1 when nothing matches, or -2 when several names contain the text and none
// equals it. Case and colour escapes are ignored on both sides.
int kaMultiViewDemo::FindFollowClient(const char *text) {
	if (!IsPlaying() || game == nullptr || text == nullptr || text[0] == '\0') {
		return -1;
	}
	int slot = -1;
	// A valid slot number wins over names, and an empty slot then gives -1 without a name search.
	// Digits past the last slot are searched for as a name instead.
	if (ReadSlotNumber(text, slot)) {
		return UserInfo(slot) != nullptr ? slot : -1;
	}
	kaStr wanted = Uncoloured(text);
	wanted.ToLower();
	// Colour codes alone name nobody, and would otherwise be found in every name.
	if (wanted.Length() == 0) {
		return -1;
	}
	int found = -1;
	int candidates = 0;
	for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
		const kaDict *info = UserInfo(i);
		if (info == nullptr) {
			continue;
		}
		kaStr name = Uncoloured(PlayerName(*info));
		name.ToLower();
		// An exact name ends the search even after partial matches: with players "joanna", "anna"
		// and "ann", the text "ann" finds the third and is not ambiguous.
		if (name == wanted) {
			return i;
		}
		if (name.Find(wanted.c_str()) >= 0) {
			found = i;
			candidates++;
		}
	}
	// found holds the last partial match, so it means something only when there was exactly one.
	return candidates == 1 ? found : candidates == 0 ? -1 : -2;
}

// Name is emptied first, so a failed call never leaves an old name behind. A name made only of
// colour escapes and spaces also returns false.
bool kaMultiViewDemo::CopyFollowName(int slot, kaStr &name) {
	name = "";
	const kaDict *info = IsPlaying() ? UserInfo(slot) : nullptr;
	if (info == nullptr) {
		return false;
	}
	name = Uncoloured(PlayerName(*info));
	// Spaces are stripped after the colours, since an escape at either end would otherwise shield
	// the spaces next to it.
	name.StripLeading(' ');
	name.StripTrailing(' ');
	return name.Length() > 0;
}

// Returns silently when tracking is already off, so the message is printed only on a real change
// and the camera methods can call this after every manual choice.
void kaMultiViewDemo::StopAutoTracking() {
	kaCVar *autoTrack = cvarSystem != nullptr ? cvarSystem->Find("demo_autoTrack") : nullptr;
	if (autoTrack == nullptr || autoTrack->GetInteger() == 0) {
		return;
	}
	autoTrack->SetInteger(0);
	common->Printf("MVD auto-tracking off\n");
}

// ---- the console ----

void kaMultiViewDemo::Status_f(const kaCmdArgs &) {
	// Works without a playing demo, unlike the playback commands: the first line then reports
	// zeros and follow=-1, and the recording and last result lines are printed on their own
	// conditions.
	kaMultiViewDemo &demo = Demo();
	const bool playing = demo.IsPlaying();
	common->Printf("MVD_STATUS playing=%d paused=%d seeking=%d time=%d duration=%d follow=%d\n", playing ? 1 : 0,
	               playing && demo.IsPaused() ? 1 : 0, playing && demo.IsSeeking() ? 1 : 0,
	               playing ? demo.GetPlaybackTimeMS() : 0, playing ? demo.GetPlaybackDurationMS() : 0,
	               playing && game != nullptr ? game->GetMVDFollowClient() : -1);
	if (demo.IsRecording()) {
		const int bytes = demo.file != nullptr ? demo.file->Length() : 0;
		// Prefers the server's clock pointer and falls back to the system clock when it is null.
		const int now = kaAsyncServer::milliseconds != nullptr ? kaAsyncServer::milliseconds() : Sys_Milliseconds();
		common->Printf("MVD_RECORDING path=\"%s\" staged=\"%s\" bytes=%d elapsed=%d snapshots=%d reliable=%d "
		               "records=%d\n",
		               demo.path.c_str(), demo.stagedPath.c_str(), bytes, now - demo.startTime, demo.snapshotCount,
		               demo.reliableCount, demo.recordCount);
		common->Printf("MVD_RECORDING_BUDGET libraryBytes=%lld\n", static_cast<long long>(demo.libraryBytes));
	}
	if (demo.hasLastResult) {
		const serverMVDRecordingResult_t &result = demo.lastResult;
		const char *state = result.state == MVD_RESULT_PENDING     ? "pending"
		                    : result.state == MVD_RESULT_COMMITTED ? "committed"
		                    : result.state == MVD_RESULT_FAILED    ? "failed"
		                                                           : "unknown";
		common->Printf("MVD_LAST_RESULT state=%s reason=%d final=\"%s\" partial=\"%s\"\n", state,
		               static_cast<int>(result.reason), result.finalPath, result.stagedPath);
	}
}

void kaMultiViewDemo::Pause_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	if (args.Argc() > 2) {
		common->Printf("usage: %s [0|1]\n", args.Argv(0));
		return;
	}
	if (args.Argc() == 2) {
		Demo().SetPaused(atoi(args.Argv(1)) != 0);
	} else {
		Demo().TogglePaused();
	}
	// The state is read back after the change, so the message is the same for an explicit argument
	// and for a toggle.
	common->Printf("MVD playback %s\n", Demo().IsPaused() ? "paused" : "resumed");
}

void kaMultiViewDemo::Speed_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	double scale = 0.0;
	if (args.Argc() > 2 || (args.Argc() == 2 && !ParseNumber(args.Argv(1), scale))) {
		common->Printf("usage: %s <0.05-16>\n", args.Argv(0));
		return;
	}
	// Without an argument the speed is left alone and only reported. The line below prints the
	// scale the demo holds, not the number typed.
	if (args.Argc() == 2) {
		Demo().SetPlaybackScale(static_cast<float>(scale));
	}
	common->Printf("MVD playback speed: %.2fx\n", static_cast<double>(Demo().GetPlaybackScale()));
}

void kaMultiViewDemo::Seek_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	double seconds = 0.0;
	if (args.Argc() != 2 || !ParseNumber(args.Argv(1), seconds)) {
		common->Printf("usage: %s <seconds>\n", args.Argv(0));
		return;
	}
	// The limits are applied in double, before the cast, so a huge number lands on the end instead
	// of overflowing. In a demo of 90000 ms, "120" gives 120000 and becomes 90000, while "-5"
	// becomes 0.
	const double duration = Demo().GetPlaybackDurationMS();
	double ms = seconds * 1000.0;
	ms = ms < 0.0 ? 0.0 : ms > duration ? duration : ms;
	Demo().SeekToMS(static_cast<int>(ms));
}

void kaMultiViewDemo::Skip_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	double seconds = 0.0;
	if (args.Argc() != 2 || !ParseNumber(args.Argv(1), seconds)) {
		common->Printf("usage: %s <seconds>\n", args.Argv(0));
		return;
	}
	// Bounding the offset to a day and then clamping the sum keeps the conversion to int defined.
	// The target may still lie outside the demo: 30000 ms with a skip of -45 passes -15000 to
	// SeekToMS.
	seconds = seconds < -MAX_SEEK_SECONDS ? -MAX_SEEK_SECONDS : seconds > MAX_SEEK_SECONDS ? MAX_SEEK_SECONDS : seconds;
	Demo().SeekToMS(ClampToInt(static_cast<double>(Demo().GetPlaybackTimeMS()) + seconds * 1000.0));
}

void kaMultiViewDemo::Step_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	long long frames = 1;
	if (args.Argc() > 2 || (args.Argc() == 2 && !ParseInteger(args.Argv(1), frames))) {
		common->Printf("usage: %s [frames]\n", args.Argv(0));
		return;
	}
	// The count is limited to 1..1000 while still 64 bits wide, so the cast cannot cut it. Zero
	// and negative counts step one frame.
	frames = frames < 1 ? 1 : frames > 1000 ? 1000 : frames;
	Demo().StepFrames(static_cast<int>(frames));
}

void kaMultiViewDemo::FollowNext_f(const kaCmdArgs &) {
	if (Playing()) {
		Demo().FollowNext();
	}
}

void kaMultiViewDemo::FollowPrev_f(const kaCmdArgs &) {
	if (Playing()) {
		Demo().FollowPrev();
	}
}

void kaMultiViewDemo::Follow_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	kaMultiViewDemo &demo = Demo();
	// The words next, prev and free are tested before any name, so a player with such a name must
	// be followed by slot number.
	const char *first = args.Argc() > 1 ? args.Argv(1) : "";
	if (args.Argc() < 2 || kaStr::Icmp(first, "next") == 0) {
		demo.FollowNext();
		return;
	}
	if (kaStr::Icmp(first, "prev") == 0) {
		demo.FollowPrev();
		return;
	}
	if (kaStr::Icmp(first, "free") == 0) {
		demo.FreeRoam();
		return;
	}
	// All remaining arguments are joined with single spaces, so a name of several words can be
	// typed without quotes.
	kaStr target;
	for (int i = 1; i < args.Argc(); i++) {
		if (i > 1) {
			target += " ";
		}
		target += args.Argv(i);
	}
	const int slot = demo.FindFollowClient(target.c_str());
	if (slot == -2) {
		common->Printf("MVD_FOLLOW ambiguous target=\"%s\": more than one player name contains it\n", target.c_str());
		return;
	}
	// A target that matched nothing and a slot that FollowClient refused both end in the
	// "unavailable" line below.
	if (slot >= 0 && demo.FollowClient(slot)) {
		kaStr name;
		demo.CopyFollowName(slot, name);
		common->Printf("MVD_FOLLOW client=%d name=\"%s\"\n", slot, name.c_str());
		return;
	}
	common->Printf("MVD_FOLLOW unavailable target=\"%s\"\n", target.c_str());
}

void kaMultiViewDemo::FreeRoam_f(const kaCmdArgs &) {
	if (Playing()) {
		Demo().FreeRoam();
	}
}

void kaMultiViewDemo::Markers_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	kaMultiViewDemo &demo = Demo();
	// Kind 0 stands for no filter, and a negative kind is treated as an unknown name and answered
	// with the usage line.
	const int kind = args.Argc() > 1 ? MVD_MarkerKindFromName(args.Argv(1)) : 0;
	if (args.Argc() > 2 || kind < 0) {
		common->Printf("usage: %s [%s]\n", args.Argv(0), MarkerKinds());
		return;
	}
	int listed = 0;
	for (int i = 0; i < demo.markers.Num(); i++) {
		const velmor_mvd::Marker &marker = demo.markers[i];
		if (kind != 0 && marker.kind != kind) {
			continue;
		}
		// Marker times are on the game clock, so the start time is taken off, in 64 bits to keep
		// the subtraction from overflowing. A start of 12000 and a marker at 137000 give 125000,
		// printed as 2:05.
		const int time = static_cast<int>(static_cast<int64_t>(marker.time) - demo.header.startGameTime);
		// The index is the position in the whole list, so filtering by kind does not renumber the
		// markers.
		common->Printf("MVD_MARKER index=%d time=%d (%d:%02d) kind=%s client=%d value0=%d value1=%d text=\"%s\"\n", i,
		               time, time / 60000, (time / 1000) % 60, MVD_MarkerKindName(marker.kind), marker.client,
		               marker.value0, marker.value1, marker.text);
		listed++;
	}
	common->Printf("MVD_MARKERS listed=%d total=%d keyframes=%d\n", listed, demo.markers.Num(), demo.keyframes.Num());
}

void kaMultiViewDemo::Marker_f(const kaCmdArgs &args) {
	if (!Playing()) {
		return;
	}
	// A bare command means the next marker of any kind. A kind can be given only after a
	// direction.
	const char *direction = args.Argc() > 1 ? args.Argv(1) : "next";
	const int kind = args.Argc() > 2 ? MVD_MarkerKindFromName(args.Argv(2)) : 0;
	const bool next = kaStr::Icmp(direction, "next") == 0;
	if (args.Argc() > 3 || kind < 0 || (!next && kaStr::Icmp(direction, "prev") != 0)) {
		common->Printf("usage: %s next|prev [%s]\n", args.Argv(0), MarkerKinds());
		return;
	}
	if (!Demo().SeekToMarker(next ? 1 : -1, kind)) {
		common->Printf("MVD_MARKER none\n");
	}
}

void kaMultiViewDemo::AutoTrack_f(const kaCmdArgs &args) {
	kaCVar *mode = cvarSystem != nullptr ? cvarSystem->Find("demo_autoTrack") : nullptr;
	kaCVar *team = cvarSystem != nullptr ? cvarSystem->Find("demo_autoTrackTeam") : nullptr;
	if (mode == nullptr || team == nullptr || !Demo().IsPlaying()) {
		NotPlaying();
		return;
	}
	if (args.Argc() > 1) {
		int index = -1;
		for (int i = 0; i < 3; i++) {
			if (kaStr::Icmp(args.Argv(1), autoTrackModeNames[i]) == 0) {
				index = i;
			}
		}
		// Without a team argument the current setting is kept, but it is checked like a typed one.
		// An empty setting counts as known and is stored as "any".
		kaStr wanted = args.Argc() > 2 ? args.Argv(2) : team->GetString();
		bool teamKnown = wanted.Length() == 0;
		for (const char *name : autoTrackTeamNames) {
			teamKnown = teamKnown || kaStr::Icmp(wanted.c_str(), name) == 0;
		}
		// Mode and team are both checked before either variable is written, so a usage error
		// changes nothing.
		if (args.Argc() > 3 || index < 0 || !teamKnown) {
			common->Printf("usage: %s [off|killer|action] [any|marine|kravok]\n", args.Argv(0));
			return;
		}
		team->SetString(wanted.Length() > 0 ? wanted.c_str() : "any");
		mode->SetInteger(index);
	}
	// The variable may hold a value that did not come from this command, so it is limited to 0..2
	// before it indexes the name table.
	int shown = mode->GetInteger();
	shown = shown < 0 ? 0 : shown > 2 ? 2 : shown;
	common->Printf("MVD_AUTOTRACK mode=%s team=%s\n", autoTrackModeNames[shown], team->GetString());
}
