// Playing a multi-view demo: the recorded records are released against a playback clock into the
// game module, which shows the match to a spectating viewer.

#include "engine/net/mvd/MultiViewDemo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/world/RenderWorld.h"
#include "sound/SoundSystem.h"

// Plays a recorded match by checking the demo's header, rebuilding the map and initial game state
// from its first records, then releasing the rest as a scaled clock reaches their time stamps.
// StartPlayback must succeed before RunPlaybackFrame does any work. An ordinary frame advances the
// clock, loads one record at a time into pending, processes those that are due and then runs game
// prediction up to the clock. Loading and processing share the record counters and the last frame
// and time, which the end record is finally checked against. Stream errors leave their text in
// lastError and end in FinishPlayback, which returns to the menu.
extern kaCVar mvd_enforceContent;
extern kaCVar mvd_scale;
extern kaCVar mvd_paused;
extern kaCVar mvd_seekBudgetMS;
extern kaCVar mvd_seeking;

namespace {

constexpr int MVD_PROTOCOL_MINOR = 42;
// Used only in the warning text; LegacyGameApi decides which numbers are accepted.
constexpr uint32_t MVD_GAME_API = 61;
constexpr int MVD_MAX_INIT_RECORDS = 255;
constexpr int MVD_MAX_RELEASE_MS = 8;
constexpr int MVD_MAX_RELEASED_RECORDS = 4096;
constexpr int MVD_MAX_GAME_FRAMES = 64;
// Longest real-time step credited to the clock in one frame. A 250 ms hitch at scale 1 moves the
// demo by 100 ms, so playback falls behind instead of jumping.
constexpr int MVD_MAX_CLOCK_STEP = 100;


float ClampScale(float scale) {
	// NaN compares false with both bounds, so clamping would not remove it. A scale of 0 becomes
	// 0.05, which is why pausing needs its own cvar.
	if (std::isnan(scale)) {
		return 1.0f;
	}
	return std::clamp(scale, 0.05f, 16.0f);
}

// Time differences of hostile files must not overflow an int.
int ClampInt(int64_t value) {
	// A demo running from -2000000000 to 2000000000 has a difference of 4000000000, which comes
	// out as 2147483647.
	return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool LegacyGameApi(uint32_t api) {
	return api == 39 || api == 42 || api == 44 || api == 61;
}

} // namespace

// Every reading stored in or compared with lastRealMS here must come from this one source, or the
// difference between two frames would be meaningless.
int kaMultiViewDemo::PlaybackNow() {
	return kaAsyncServer::milliseconds != nullptr ? kaAsyncServer::milliseconds() : Sys_Milliseconds();
}

void kaMultiViewDemo::UpdatePlaybackSound(float speed, bool paused) {
	kaSoundWorld *sound = sessLocal.gameSoundWorld;
	if (sound == nullptr) {
		return;
	}
	sound->SetSlowmoSpeed(speed);
	// The current state is compared first, so Pause and UnPause are called only on a real change.
	if (paused && !sound->IsPaused()) {
		sound->Pause();
	} else if (!paused && sound->IsPaused()) {
		sound->UnPause();
	}
}

int kaMultiViewDemo::PlaybackViewpoint() const {
	// A client already chosen for following wins over the game's own answer.
	if (followClient >= 0 || game == nullptr) {
		return followClient;
	}
	return game->GetMVDFollowClient();
}

bool kaMultiViewDemo::DemoMenuActive() const {
	// Without the null test, a missing demo menu and no foreground GUI would compare equal and
	// count as an open menu.
	return sessLocal.demoMenuGUI != nullptr && sessLocal.foregroundGui == sessLocal.demoMenuGUI;
}

void kaMultiViewDemo::ReactivateDemoMenu() {
	if (Com_IsDedicatedServer() || sessLocal.demoMenuGUI == nullptr) {
		return;
	}
	sessLocal.SetGUI(sessLocal.demoMenuGUI, nullptr);
	sessLocal.UpdateDemoMenuGui();
}

// Returns false only when the map-state record cannot be read. Leftover network-state bytes are
// reported through unread, and the caller decides what they mean. The recorded cvars go in before
// the map change so that the map loads under them, and user info and network state follow once the
// game exists.
bool kaMultiViewDemo::RebuildGame(const record_t &mapState, const unsigned char *networkState, int networkLength,
                                  int time, const char *networkName, int &unread) {
	unread = 0;
	if (!ReadMapStateRecord(mapState)) {
		return false;
	}
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarsFromDictByFlags(sessLocal.mapSpawnData.syncedCVarDict, CVAR_NETWORKSYNC);
	}
	sessLocal.ExecuteMapChange(false);
	if (game == nullptr) {
		// Nothing can consume the state without a game, so its full length counts as unread and
		// StartPlayback gives up.
		unread = networkLength;
		return true;
	}
	game->SetMultiViewDemoMode(2, 1, 0);
	for (int i = 0; i < MVD_MAX_CLIENTS; i++) {
		game->ApplyUserInfo(i, sessLocal.mapSpawnData.clientUserInfo[i], true);
	}
	kaFile_Memory state(networkName, reinterpret_cast<const char *>(networkState), networkLength);
	game->ReadMVDNetworkState(time, &state, MVD_MAX_CLIENTS);
	unread = networkLength - state.Tell();
	return true;
}

// Puts clock and timeline at the header's start values, not at zero, because record stamps are in
// the recorded match's own time.
void kaMultiViewDemo::ResetPlaybackClock() {
	lastRealMS = PlaybackNow();
	playClockMS = header.startGameTime;
	// Sequences must rise by exactly one, so the first snapshot has to be number 1.
	lastSnapshotSequence = 0;
	snapshotCount = 0;
	reliableCount = 0;
	// The end record's total includes the initialization records, so counting resumes from them.
	recordCount = initRecordCount;
	snapshotFrame = header.startGameFrame;
	lastRecordFrame = header.startGameFrame;
	nextGameFrame = header.startGameFrame;
	snapshotTime = header.startGameTime;
	lastRecordTime = header.startGameTime;
	haveSnapshot = false;
	pendingValid = false;
	pending.payload.Clear();
	endSeen = false;
}

// Returns an empty string for a refused name. Backslashes are converted first so that the later
// tests see one separator: "foo" becomes "demos/foo.mvd", and "demos\foo" is not prefixed twice.
// Any ".." is refused, even inside a name such as "a..b".
kaStr kaMultiViewDemo::BuildPlaybackName(const char *name) {
	kaStr result(name != nullptr ? name : "");
	result.BackSlashesToSlashes();
	if (result.Length() == 0 || result.Find("..") >= 0 || result.Find(':') >= 0 || result[0] == '/') {
		return kaStr();
	}
	if (result.Icmpn("demos/", 6) != 0) {
		kaStr prefixed("demos/");
		prefixed += result;
		result = prefixed;
	}
	result.DefaultFileExtension(".mvd");
	return result;
}

// All header, content and index checks run before the current session is stopped, so a demo
// refused by them does not interrupt it. After that point, failures go through StopPlayback or
// FinishPlayback instead of refuse.
bool kaMultiViewDemo::StartPlayback(const kaCmdArgs &args) {
	if (mode != MODE_IDLE) {
		common->Printf("MVD system is already busy\n");
		return false;
	}
	if (args.Argc() != 2) {
		common->Printf("usage: %s <demo>\n", args.Argv(0));
		return false;
	}
	// Every later refusal leaves the object idle and cleared.
	auto refuse = [this]() {
		Clear();
		return false;
	};
	auto cannotPlay = [this, &refuse]() {
		// The message is printed before refuse, since clearing the object would take path and
		// lastError with it.
		common->Warning("Cannot play '%s': %s", path.c_str(), lastError.c_str());
		return refuse();
	};

	ClearState();
	path = BuildPlaybackName(args.Argv(1));
	if (path.Length() == 0) {
		common->Warning("Unsafe or empty MVD path");
		return refuse();
	}
	file = fileSystem != nullptr ? fileSystem->OpenFileRead(path.c_str()) : nullptr;
	if (file == nullptr) {
		common->Printf("MVD file not found: %s\n", path.c_str());
		return refuse();
	}
	if (!ReadHeader(file, header)) {
		return cannotPlay();
	}
	if (game == nullptr || !game->AcceptsMVDProtocol(MVD_PROTOCOL_MINOR, header.protocolMinor)) {
		common->Warning("MVD network protocol %u.%u is not accepted by this game module", header.protocolMajor,
		                header.protocolMinor);
		return refuse();
	}
	if (header.formatMinor < 2) {
		if (!LegacyGameApi(header.gameSchema)) {
			common->Warning("Legacy MVD game API %u is incompatible with this game module API %u", header.gameSchema,
			                MVD_GAME_API);
			return refuse();
		}
	} else {
		// Newer formats pack two numbers into one field: 0x0003000C is major 3, minor 12.
		const int major = static_cast<int>(header.gameSchema >> 16);
		const int minor = static_cast<int>(header.gameSchema & 0xFFFF);
		if (!game->AcceptsMVDSchema(major, minor)) {
			common->Warning("MVD game schema %d.%d is incompatible with this game module", major, minor);
			return refuse();
		}
	}
	const int rate = common->GetUserCmdHz();
	// Playback turns milliseconds into game frames using the local command rate, so a demo
	// recorded at another rate would land on the wrong frames.
	if (header.simulationRate != static_cast<uint32_t>(rate)) {
		common->Warning("MVD simulation rate %u Hz is incompatible with the current %d Hz", header.simulationRate,
		                rate);
		return refuse();
	}
	if (mvd_enforceContent.GetBool()) {
		const uint32_t current = declManager != nullptr ? static_cast<uint32_t>(declManager->GetChecksum()) : 0;
		if (header.contentChecksum != current) {
			common->Warning("MVD content checksum %08x differs from the current content %08x; set "
			                "mvd_enforceContent 0 to override",
			                header.contentChecksum, current);
			return refuse();
		}
	}

	// The initialization records come before the stream; other optional records may sit among them.
	initRecordCount = 0;
	bool haveMap = false;
	bool haveNetwork = false;
	record_t rec;
	// The two required records may come in either order. Whatever follows the second one belongs
	// to the stream.
	while (!(haveMap && haveNetwork)) {
		if (initRecordCount > MVD_MAX_INIT_RECORDS) {
			lastError = "MVD contains too many initialization records";
			return cannotPlay();
		}
		const int read = ReadRecord(file, rec);
		// A result of 1 means the data ran out, which needs its own text here; other nonzero
		// results keep the message in lastError.
		if (read == 1) {
			lastError = "MVD ended before initialization completed";
		}
		if (read != 0) {
			return cannotPlay();
		}
		// Skipped optional records count too, because the end record's total covers them.
		initRecordCount++;
		if (!RecordIsSupported(rec, false)) {
			return cannotPlay();
		}
		const bool required = (rec.flags & MVD_RECORD_REQUIRED) != 0;
		const bool plain = rec.flags <= 1;
		// A required record is recognised by type once RecordIsSupported has passed it. An
		// optional one must also have version 1 and no flag bits above the lowest, otherwise it is
		// passed over as unknown.
		if ((rec.type == MVD_RECORD_MAP_STATE || rec.type == MVD_RECORD_NETWORK_STATE) &&
		    (required || (rec.version == 1 && plain))) {
			const bool isMap = rec.type == MVD_RECORD_MAP_STATE;
			if (isMap ? haveMap : haveNetwork) {
				lastError = isMap ? "duplicate MVD map-state record" : "duplicate MVD network-state record";
				return cannotPlay();
			}
			(isMap ? mapStateRecord : networkStateRecord) = rec;
			(isMap ? haveMap : haveNetwork) = true;
		} else if (((rec.type == MVD_RECORD_RELIABLE || rec.type == MVD_RECORD_SNAPSHOT) &&
		            (required || ((rec.version == 1 || rec.version == 2) && plain))) ||
		           (rec.type == MVD_RECORD_END && (required || (rec.version == 1 && plain)))) {
			lastError = "MVD stream began before initialization completed";
			return cannotPlay();
		}
	}
	lastError = "";
	if (!ValidateNetworkStateRecord(networkStateRecord, lastError)) {
		return cannotPlay();
	}
	// Must be taken here, while the file stands just past the last initialization record.
	streamStart = file->Tell();
	if (!BuildPlaybackIndex()) {
		return cannotPlay();
	}

	sessLocal.Stop();
	// Set before the rebuild, because StopPlayback and FinishPlayback do nothing unless a demo is
	// playing.
	mode = MODE_PLAYING;
	// The demo's synchronised cvars are the recorded server's, not the player's.
	syncedCVars.Remember();
	int unread = 0;
	if (!RebuildGame(mapStateRecord, networkStateRecord.payload.Ptr(), networkStateRecord.payload.Num(),
	                 header.startGameTime, "MVD network state", unread)) {
		common->Warning("Cannot initialize '%s': %s", path.c_str(), lastError.c_str());
		StopPlayback("map-state failure");
		return false;
	}
	// Playback may have ended during the map change, in which case there is no state left to
	// start.
	if (!IsPlaying()) {
		return false;
	}
	if (unread != 0) {
		sprintf(lastError, "MVD initial network state left %d unread bytes", unread);
		FinishPlayback(lastError.c_str(), true);
		return false;
	}

	// The clock starts only after loading, so the time spent on the map is not counted as
	// playback.
	ResetPlaybackClock();
	mvd_scale.SetFloat(1.0f);
	mvd_paused.SetBool(false);
	UpdatePlaybackSound(1.0f, false);
	common->Printf("Playing multi-view demo '%s' (format %u.%u, protocol %u.%u)\n", path.c_str(), header.formatMajor,
	               header.formatMinor, header.protocolMajor, header.protocolMinor);
	return true;
}

void kaMultiViewDemo::RunPlaybackFrame() {
	if (!IsPlaying()) {
		return;
	}
	if (game != nullptr) {
		const int follow = game->GetMVDFollowClient();
		// A game that reports no followed client does not erase an earlier choice: with
		// followClient 3 and a report of -1, 3 stays and is applied again in the prediction loop.
		if (follow >= 0 || followClient < 0) {
			followClient = follow;
		}
	}
	if (seeking) {
		ProcessSeekBudget();
		// If the seek completes within its budget, the same frame goes on as normal playback.
		if (!IsPlaying() || seeking) {
			return;
		}
	}

	const int now = PlaybackNow();
	const int64_t delta = static_cast<int64_t>(now) - lastRealMS;
	// Updated while paused as well, so that the pause is not credited to the clock on resuming.
	lastRealMS = now;
	if (!mvd_paused.GetBool()) {
		// The clock is a double so that slow playback keeps its fractions: 16 ms at scale 0.05
		// adds 0.8 ms, which an integer would lose every frame. A clock that steps backwards adds
		// nothing.
		playClockMS += static_cast<double>(std::clamp<int64_t>(delta, 0, MVD_MAX_CLOCK_STEP)) * GetPlaybackScale();
	}

	const int deadline = PlaybackNow() + std::clamp(mvd_seekBudgetMS.GetInteger(), 1, MVD_MAX_RELEASE_MS);
	int released = 0;
	while (IsPlaying()) {
		if (PlaybackNow() > deadline) {
			break;
		}
		// On false, FinishPlayback has already run, so nothing more may be done with this demo.
		if (!pendingValid && !LoadNextPlaybackRecord()) {
			return;
		}
		int32_t recordTime = 0;
		// Records without a readable time are not held back; they are released as soon as they are
		// reached.
		const bool timed = pending.flags <= 1 && velmor_mvd::RecordGameTime(pending.type, pending.version, pending.flags,
		                                                                    pending.payload.Ptr(),
		                                                                    pending.payload.Num(), recordTime);
		// The end record comes due at the demo's end, which a stamp claiming more does not move.
		if (timed && pending.type == MVD_RECORD_END) {
			// With endTimeMS at 60000, an end record stamped 90000 is released at 60000 and not
			// half a minute later.
			recordTime = std::min(recordTime, endTimeMS);
		}
		// The record stays in pending with pendingValid set, so the next frame tests it again
		// without reading the file.
		if (timed && recordTime > static_cast<int64_t>(std::floor(playClockMS))) {
			break;
		}
		bool reachedEnd = false;
		if (!ProcessPlaybackRecord(pending, reachedEnd)) {
			FinishPlayback(lastError.c_str(), true);
			return;
		}
		pending.payload.Clear();
		pendingValid = false;
		if (reachedEnd) {
			FinishPlayback("complete", false);
			return;
		}
		// Processing a record can itself end playback. The count limit bounds the frame even when
		// the time budget has not run out; due records left over follow next frame.
		if (!IsPlaying() || ++released >= MVD_MAX_RELEASED_RECORDS) {
			break;
		}
	}
	if (!IsPlaying()) {
		return;
	}

	// forceFrame lets one frame through a pause, so the picture can be refreshed while the clock
	// stands still.
	if (mvd_paused.GetBool() && !forceFrame) {
		if (usercmdGen != nullptr) {
			usercmdGen->GetDirectUsercmd();
		}
		return;
	}
	if (game == nullptr) {
		forceFrame = false;
		return;
	}
	game->ClientFrameStart();
	// Prediction needs a snapshot to start from, so none runs before the first one.
	if (haveSnapshot) {
		const int msec = std::max(common->GetUserCmdMSec(), 1);
		const int64_t clock = static_cast<int64_t>(std::floor(playClockMS));
		// Whole frames elapsed since the snapshot, added to its frame. With 16 ms frames, a
		// snapshot at frame 60 and time 1000 and the clock at 1050, 50 / 16 gives 3 and the target
		// is 63, so frames 60, 61 and 62 run.
		int64_t target = std::max<int64_t>(clock - snapshotTime, 0) / msec + snapshotFrame;
		if (forceFrame) {
			// The clock may not have moved, so a forced frame asks for at least one step.
			target = std::max<int64_t>(target, static_cast<int64_t>(nextGameFrame) + 1);
		}
		for (int n = 0; n < MVD_MAX_GAME_FRAMES && nextGameFrame < target; n++) {
			// The recorded players get blank commands; the spectating viewer uses the extra slot
			// after them.
			usercmd_t cmds[MVD_MAX_CLIENTS + 1] = {};
			usercmd_t viewer = usercmdGen != nullptr ? usercmdGen->GetDirectUsercmd() : usercmd_t{};
			viewer.gameFrame = nextGameFrame;
			viewer.gameTime = ClampInt(static_cast<int64_t>(nextGameFrame) * msec);
			cmds[MVD_MAX_CLIENTS] = viewer;
			if (followClient >= 0) {
				// The viewer's own input releases the followed client. Otherwise the choice is
				// applied again when the game has lost it, and dropped if the game refuses.
				if ((viewer.buttons & 1) != 0 || viewer.upmove > 0) {
					followClient = -1;
				} else if ((forceFrame || game->GetMVDFollowClient() != followClient) &&
				           !game->SetMVDFollowClient(followClient)) {
					followClient = -1;
				}
			}
			gameTicResult_t result = game->ClientPrediction(MVD_MAX_CLIENTS, cmds,
			                                                static_cast<int64_t>(nextGameFrame) + 1 >= target, false);
			// Termination is forced before the buffer is read as a string.
			result.sessionCommand[sizeof(result.sessionCommand) - 1] = '\0';
			if (result.sessionCommand[0] != '\0') {
				kaAsyncNetwork::ExecuteSessionCommand(result.sessionCommand);
				// The command may have stopped the demo, so the rest of the frame must not run.
				if (!IsPlaying()) {
					return;
				}
			}
			const int follow = game->GetMVDFollowClient();
			if (follow >= 0) {
				followClient = follow;
			}
			nextGameFrame++;
		}
	}
	game->ClientFrameEnd();
	if (sessLocal.gameRenderWorld != nullptr) {
		sessLocal.gameRenderWorld->PushMarkedDefs();
	}
	forceFrame = false;
}

// Returns true when a record is waiting in pending, including one loaded earlier. On false,
// playback is over. Running out of data is an error, because a complete demo stops at its end
// record before another read.
bool kaMultiViewDemo::LoadNextPlaybackRecord() {
	if (!IsPlaying() || pendingValid) {
		return IsPlaying();
	}
	const int read = ReadRecord(file, pending);
	if (read == 1) {
		FinishPlayback("stream ended without a clean end marker", true);
		return false;
	}
	if (read != 0 || !RecordIsSupported(pending, true)) {
		FinishPlayback(lastError.c_str(), true);
		return false;
	}
	// Counted on loading, so the total already includes the end record when that record is
	// checked.
	recordCount++;
	int32_t time = 0;
	if (pending.flags <= 1 && velmor_mvd::RecordGameTime(pending.type, pending.version, pending.flags,
	                                                     pending.payload.Ptr(), pending.payload.Num(), time)) {
		const int32_t frame = velmor_mvd::LoadI32(pending.payload.Ptr());
		// Frame and time may repeat but not go back: after (60, 1000), another (60, 1000) passes
		// and (59, 1010) fails. Only the end record may lie past endTimeMS, since its release time
		// is capped.
		if (frame < lastRecordFrame || time < lastRecordTime || (time > endTimeMS && pending.type != MVD_RECORD_END)) {
			sprintf(lastError, "invalid MVD record timeline (%d, %d)", frame, time);
			FinishPlayback(lastError.c_str(), true);
			return false;
		}
	}
	pendingValid = true;
	return true;
}

// True means playback goes on, also for records that are ignored; false is fatal and leaves the
// reason in lastError.
bool kaMultiViewDemo::ProcessPlaybackRecord(const record_t &rec, bool &reachedEnd) {
	reachedEnd = false;
	const bool required = (rec.flags & MVD_RECORD_REQUIRED) != 0;
	bool process;
	if (required) {
		process = rec.type == MVD_RECORD_RELIABLE || rec.type == MVD_RECORD_SNAPSHOT ||
		          rec.type == MVD_RECORD_USER_INFO || rec.type == MVD_RECORD_MARKER || rec.type == MVD_RECORD_END;
	} else if (rec.flags > 1) {
		process = false;
	} else if (rec.type == MVD_RECORD_RELIABLE || rec.type == MVD_RECORD_SNAPSHOT) {
		process = rec.version == 1 || rec.version == 2;
	} else {
		process = rec.version == 1 && (rec.type == MVD_RECORD_USER_INFO || rec.type == MVD_RECORD_KEYFRAME ||
		                               rec.type == MVD_RECORD_MARKER || rec.type == MVD_RECORD_END);
	}
	// Keyframes are not needed when records are played in order, so they are passed over here.
	if (!process || rec.type == MVD_RECORD_KEYFRAME) {
		return true;
	}
	const unsigned char *data = rec.payload.Ptr();
	const int length = rec.payload.Num();

	switch (rec.type) {
		case MVD_RECORD_SNAPSHOT: {
			if (!MVD_ValidateSnapshotPayload(data, length, rec.version, lastError)) {
				return false;
			}
			const int32_t frame = velmor_mvd::LoadI32(data);
			const int32_t time = velmor_mvd::LoadI32(data + 4);
			const int32_t sequence = velmor_mvd::LoadI32(data + 8);
			// Sequences may have no gap or repeat. The sum is made in 64 bits so that it cannot
			// overflow at the largest sequence.
			if (static_cast<int64_t>(sequence) != static_cast<int64_t>(lastSnapshotSequence) + 1 ||
			    frame < lastRecordFrame || time < lastRecordTime) {
				sprintf(lastError, "invalid MVD snapshot timeline (%d, %d, %d)", sequence, frame, time);
				return false;
			}
			kaBitMsg msg;
			// Frame, time and sequence take the first 12 bytes; the game reads what follows.
			msg.InitRead(data + 12, std::max(length - 12, 0));
			if (game == nullptr || !game->ReadMVDSnapshot(sequence, frame, time, msg, rec.version > 1)) {
				sprintf(lastError, "game module rejected MVD snapshot %d", sequence);
				return false;
			}
			snapshotCount++;
			lastSnapshotSequence = sequence;
			// Prediction is set back to the snapshot's frame: if it had reached 63 and the
			// snapshot is for 62, frame 62 runs again from the recorded state.
			snapshotFrame = lastRecordFrame = nextGameFrame = frame;
			snapshotTime = lastRecordTime = time;
			haveSnapshot = true;
			return true;
		}
		case MVD_RECORD_RELIABLE: {
			if (!MVD_ValidateReliablePayload(data, length, rec.version, lastError)) {
				return false;
			}
			const int32_t frame = velmor_mvd::LoadI32(data);
			const int32_t time = velmor_mvd::LoadI32(data + 4);
			kaBitMsg msg;
			kaList<unsigned char> copy;
			if (rec.version == 1 || data[8] == 2) {
				msg.InitRead(data + 8, length - 8);
			} else {
				// Client routes carry no instance: the game reads route and client, then the message.
				copy.SetNum(length - 9);
				copy[0] = data[8];
				copy[1] = data[9];
				std::memcpy(copy.Ptr() + 2, data + 11, static_cast<size_t>(std::max(length - 11, 0)));
				msg.InitRead(copy.Ptr(), copy.Num());
			}
			if (game != nullptr) {
				game->ClientProcessReliableMessage(MVD_MAX_CLIENTS, msg);
			}
			lastRecordFrame = frame;
			lastRecordTime = time;
			reliableCount++;
			return true;
		}
		case MVD_RECORD_USER_INFO:
			// Bad user info costs only a warning, unlike a bad snapshot or reliable message, which
			// ends playback.
			if (!ApplyUserInfoRecord(rec)) {
				common->Warning("Ignoring malformed MVD user info: %s", lastError.c_str());
			}
			return true;
		case MVD_RECORD_MARKER: {
			velmor_mvd::Marker marker;
			// The note is printed only if the body is consumed to its last byte, and not during a
			// seek, which would print every note it passes.
			int consumed = 0;
			if (length > 3 && velmor_mvd::ParseMarkerBody(data + 4, length - 4, marker, consumed, 9, 32, 8) &&
			    consumed == length - 4 && marker.kind == 8 && !seeking) {
				const int64_t at = std::max<int64_t>(static_cast<int64_t>(marker.time) - header.startGameTime, 0);
				// A note 83500 ms after the start gives 83 seconds and prints as 1:23.
				const int seconds = static_cast<int>(at / 1000);
				common->Printf("MVD note at %d:%02d: %s\n", seconds / 60, seconds % 60, marker.text);
			}
			return true;
		}
		case MVD_RECORD_END: {
			velmor_mvd::EndRecord end;
			if (!velmor_mvd::ParseEndRecord(1, data, length, end)) {
				lastError = "invalid MVD end record";
				return false;
			}
			// The end record must agree with what was actually played. Its record total leaves
			// itself out: with 3 initialization records and 10 stream records including the end,
			// recordCount is 13 and the stored total must be 12.
			if (end.gameFrame >= lastRecordFrame && end.gameTime >= lastRecordTime && end.snapshots == snapshotCount &&
			    end.reliableMessages == reliableCount &&
			    static_cast<int64_t>(end.records) == static_cast<int64_t>(recordCount) - 1) {
				lastRecordFrame = end.gameFrame;
				lastRecordTime = end.gameTime;
				endSeen = true;
				reachedEnd = true;
				return true;
			}
			lastError = "MVD end record does not match playback state";
			return false;
		}
		default:
			return true;
	}
}

// The slot is byte 8 and the dictionary starts at byte 9, so the minimum of 13 bytes leaves four
// for the dictionary. Nothing is stored until every check has passed, so a malformed record
// changes no player's info.
bool kaMultiViewDemo::ApplyUserInfoRecord(const record_t &rec) {
	const int length = rec.payload.Num();
	if (rec.version != 1 || length < 13 || length > MVD_MAX_USER_INFO_PAYLOAD) {
		lastError = "invalid MVD user-info record size";
		return false;
	}
	const int slot = rec.payload[8];
	if (slot >= MVD_MAX_CLIENTS) {
		sprintf(lastError, "invalid MVD user-info client %d", slot);
		return false;
	}
	kaFile_Memory in("MVD user info", reinterpret_cast<const char *>(rec.payload.Ptr() + 9), length - 9);
	kaDict info;
	if (!MVD_ReadDict(&in, info, lastError)) {
		return false;
	}
	if (in.Tell() != length - 9) {
		lastError = "MVD user-info record has trailing bytes";
		return false;
	}
	// The session's copy is kept in step with what the game is given.
	sessLocal.mapSpawnData.clientUserInfo[slot] = info;
	if (game != nullptr) {
		game->ApplyUserInfo(slot, info, true);
	}
	return true;
}

void kaMultiViewDemo::StopPlayback(const char *reason) {
	if (!IsPlaying()) {
		return;
	}
	// The reason may be our own lastError, which the clear below empties.
	const kaStr why(reason != nullptr && reason[0] != '\0' ? reason : "stopped");
	const kaStr stoppedPath(path);
	if (game != nullptr) {
		// The game leaves demo mode and the player's cvars return before ClearState empties the
		// playback state.
		game->SetMultiViewDemoMode(0, 0, 0);
	}
	UpdatePlaybackSound(1.0f, false);
	syncedCVars.Restore();
	ClearState();
	mvd_seeking.SetBool(false);
	common->Printf("Stopped MVD playback of '%s' (%s)\n", stoppedPath.c_str(), why.c_str());
}

void kaMultiViewDemo::FinishPlayback(const char *reason, bool failed) {
	if (!IsPlaying()) {
		return;
	}
	// Copied because callers pass lastError's own text, which StopPlayback empties.
	const kaStr why(reason != nullptr ? reason : "");
	if (failed) {
		common->Warning("MVD playback stopped: %s", why.Length() > 0 ? why.c_str() : "stream error");
	}
	// Both a clean end and a failure lead to the menu; failed only adds the warning.
	StopPlayback(why.c_str());
	sessLocal.Stop();
	sessLocal.StartMenu(false);
}

void kaMultiViewDemo::SetPaused(bool paused) {
	if (!IsPlaying()) {
		return;
	}
	mvd_paused.SetBool(paused);
	lastRealMS = PlaybackNow();
	// During a seek the sound stays paused even when playback is resumed.
	UpdatePlaybackSound(GetPlaybackScale(), paused || seeking);
}

void kaMultiViewDemo::TogglePaused() {
	if (IsPlaying()) {
		SetPaused(!mvd_paused.GetBool());
	}
}

void kaMultiViewDemo::SetPlaybackScale(float scale) {
	const float clamped = ClampScale(scale);
	mvd_scale.SetFloat(clamped);
	// Restarts the measurement, so that time which passed under the old scale is not multiplied by
	// the new one.
	lastRealMS = PlaybackNow();
	if (sessLocal.gameSoundWorld != nullptr) {
		sessLocal.gameSoundWorld->SetSlowmoSpeed(clamped);
	}
}

bool kaMultiViewDemo::IsPaused() const {
	return IsPlaying() && mvd_paused.GetBool();
}

bool kaMultiViewDemo::IsSeeking() const {
	return IsPlaying() && seeking;
}

float kaMultiViewDemo::GetPlaybackScale() const {
	// Clamped on reading too, since the cvar can be set without going through SetPlaybackScale.
	return ClampScale(mvd_scale.GetFloat());
}

int kaMultiViewDemo::GetPlaybackTimeMS() const {
	if (!IsPlaying()) {
		return 0;
	}
	// Measured from the demo's start: a clock of 7250.9 with a start of 5000 gives 2250.
	return ClampInt(std::max<int64_t>(static_cast<int64_t>(std::floor(playClockMS)) - header.startGameTime, 0));
}

int kaMultiViewDemo::GetPlaybackDurationMS() const {
	if (!IsPlaying()) {
		return 0;
	}
	return ClampInt(std::max<int64_t>(static_cast<int64_t>(endTimeMS) - header.startGameTime, 0));
}

float kaMultiViewDemo::GetPlaybackFraction() const {
	const int duration = GetPlaybackDurationMS();
	if (duration <= 0) {
		return 0.0f;
	}
	// The clock can run past the last stamp, so the fraction is capped at 1.
	return std::min(static_cast<float>(GetPlaybackTimeMS()) / static_cast<float>(duration), 1.0f);
}

const char *kaMultiViewDemo::GetPlaybackName() const {
	// The pointer refers to path's own text, so it must not be kept beyond a change of path.
	return IsPlaying() ? path.c_str() : "";
}

int kaMultiViewDemo::GetFollowClient() const {
	return IsPlaying() && game != nullptr ? game->GetMVDFollowClient() : -1;
}

void kaMultiViewDemo::Play_f(const kaCmdArgs &args) {
	if (cvarSystem != nullptr && kaStr::Icmp(cvarSystem->GetCVarString("com_activeGameModule"), "game_mp") != 0) {
		// Checked before the switch, so that a mistyped command does not reload the game module.
		if (args.Argc() != 2) {
			common->Printf("usage: %s <demo>\n", args.Argv(0));
			return;
		}
		cvarSystem->SetCVarString("com_nextGameModule", "game_mp");
		// The demo cannot start in the present module, so the same command is handed to the
		// reload, to be run again under game_mp.
		kaCmdArgs again;
		again.AppendArg("playMVD");
		again.AppendArg(args.Argv(1));
		if (cmdSystem != nullptr) {
			cmdSystem->SetupReloadGameModule(again);
		}
		return;
	}
	// A failed start brings the player back to the demo menu; a dedicated server has none to show.
	if (!kaAsyncNetwork::multiViewDemo.StartPlayback(args) && !Com_IsDedicatedServer() &&
	    sessLocal.demoMenuGUI != nullptr) {
		sessLocal.OpenDemoMenu(true);
	}
}
