// The client's game time: user-command frames, prediction and snapshot timing.

#include "engine/net/client/AsyncClient.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/GameModule.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "game/Game.h"

namespace {

constexpr int MAX_PREDICTION_LIMIT = 60000;
constexpr int MARGIN_LIFETIME = 10000;
constexpr int MARGIN_DECAY_MSEC = 250;
constexpr int MARGIN_RAW_LIMIT = 100;

// Takes 64 bits so that callers can add or subtract ints without overflow before the range is
// applied.
int ClampInt(int64_t value, int low, int high) {
	return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

// The length of the user-command frame n, read from common each time so a changed rate applies at once.
int FrameLength(int64_t n) {
	// Callers pass gameFrame + 1 computed in 64 bits; the largest int would otherwise wrap to a
	// negative frame.
	if (n > INT32_MAX) {
		n = INT32_MAX;
	}
	return common->GetUserCmdDeltaMsec(static_cast<int>(n));
}

} // namespace

// Takes the stricter of two bounds, since whole-millisecond frames and the true rate drift apart.
// For a time limit of 1000000 at 60 Hz and 16 ms, the rate gives 60000, the length 62500, and the
// result is 59999. An unusable rate returns 0, which leaves frame 0 as the only valid one.
int kaAsyncClient::MaxValidGameFrame() {
	const int64_t hz = common->GetUserCmdHz();
	const int64_t msec = common->GetUserCmdMSec();
	if (hz < 1 || msec < 1) {
		return 0;
	}
	const int64_t byRate = hz * ASYNC_CLIENT_MAX_NETWORK_TIME / 1000;
	const int64_t byLength = ASYNC_CLIENT_MAX_NETWORK_TIME / msec;
	return static_cast<int>(std::max<int64_t>(std::min(byRate, byLength) - 1, 0));
}

bool kaAsyncClient::IsValidGameFrameAndTime(int frame, int time) {
	if (frame < 0 || frame > MaxValidGameFrame() || time < 0 || time > ASYNC_CLIENT_MAX_NETWORK_TIME) {
		return false;
	}
	const int64_t msec = common->GetUserCmdMSec();
	// Frames may last msec or one millisecond more, so the time is checked against a window. With
	// msec 16, frame 100 accepts 1600 to 101 * 17 = 1717.
	return static_cast<int64_t>(frame) * msec <= time && time <= (static_cast<int64_t>(frame) + 1) * (msec + 1);
}

// The predicted and the snapshot clocks start equal, so RunGameFrame has nothing to predict until
// gameFrame moves on. Commands and user infos of the previous game are wiped, as both serve as
// bases for what is sent next.
void kaAsyncClient::InitGame(int initId, int frame, int time, const kaDict &serverInfo) {
	gameInitId = initId;
	gameFrame = snapshotGameFrame = frame;
	gameTime = snapshotGameTime = time;
	gameTimeResidual = 0;
	std::memset(userCmds, 0, sizeof(userCmds));
	for (kaDict &info : sessLocal.mapSpawnData.clientUserInfo) {
		info.Clear();
	}
	sessLocal.mapSpawnData.serverInfoDict = serverInfo;
}

void kaAsyncClient::DuplicateUsercmds(int frame, int time) {
	// For frame 0 this is the last slot of the ring, since -1 masked gives the highest index;
	// after InitGame that slot holds zeros.
	const int previous = (frame - 1) & (MAX_ASYNC_USERCMD_FRAMES - 1);
	const int current = frame & (MAX_ASYNC_USERCMD_FRAMES - 1);
	for (int c = 0; c < kaAsyncServer::MAX_CLIENTS; c++) {
		kaAsyncNetwork::DuplicateUsercmd(userCmds[previous][c], userCmds[current][c], frame, time);
	}
}

int kaAsyncClient::PredictionLimit() {
	return std::clamp(net_clientMaxPrediction.GetInteger(), 0, MAX_PREDICTION_LIMIT);
}

int kaAsyncClient::PredictionTarget() const {
	const int maxPred = PredictionLimit();
	// 16 stands for "one user-command frame", whatever the rate makes that.
	if (net_clientPrediction.GetInteger() == 16) {
		return std::min(FrameLength(static_cast<int64_t>(gameFrame) + 1), maxPred);
	}
	return std::clamp(net_clientPrediction.GetInteger(), 0, maxPred);
}

// An entry holds its full value until it expires, then loses 1 ms per 250 ms: a value of 70 that
// expired 2500 ms ago counts as 60. The result can be zero or negative, which
// UpdatePredictionMargins treats as spent.
int kaAsyncClient::PredictionMarginAt(int index) const {
	const predictionMargin_t &entry = predictionMargins[index];
	const int64_t past = static_cast<int64_t>(predictionMarginClock) - entry.expiry;
	if (past <= 0) {
		return entry.value;
	}
	return static_cast<int>(std::max<int64_t>(entry.value - past / MARGIN_DECAY_MSEC, INT32_MIN));
}

// The front entry is enough because UpdatePredictionMargins keeps the largest margin there.
int kaAsyncClient::CurrentPredictionMargin() const {
	return numPredictionMargins > 0 ? PredictionMarginAt(0) : 0;
}

// Keeps the recent long frames as a queue with values falling from front to back, so the maximum
// is found without a search. Switching the margin off also clears the applied value, so
// SnapshotTiming starts from zero when it is switched on again.
void kaAsyncClient::UpdatePredictionMargins(int msec, int rawMsec) {
	if (net_clientPredictionMargin.GetInteger() == 0) {
		numPredictionMargins = 0;
		predictionMarginClock = 0;
		appliedPredictionMargin = 0;
		return;
	}
	if (clientState != CS_INGAME) {
		return;
	}
	predictionMarginClock = clientTime;

	const int threshold = PredictionTarget() + FrameLength(static_cast<int64_t>(gameFrame) + 1);
	// A stall of 100 ms or more is not a hitch the prediction could have covered.
	if (msec > threshold && rawMsec < MARGIN_RAW_LIMIT) {
		// A new entry outlasts the ones before it, so those that are no larger can never matter
		// again. With 70, 50, 40 stored, a 60 ms frame leaves 70, 60.
		while (numPredictionMargins > 0 && predictionMargins[numPredictionMargins - 1].value <= msec) {
			numPredictionMargins--;
		}
		const predictionMargin_t entry = {msec, ClampInt(static_cast<int64_t>(clientTime) + MARGIN_LIFETIME,
		                                                 INT32_MIN, INT32_MAX)};
		if (numPredictionMargins == ASYNC_CLIENT_MAX_PREDICTION_MARGINS) {
			// When full, the smallest entry gives way; the larger ones ahead of it still decide
			// the margin, and the falling order holds.
			predictionMargins[numPredictionMargins - 1] = entry;
		} else {
			predictionMargins[numPredictionMargins++] = entry;
		}
	}

	// Entries decay once expired; a front entry that no longer beats the next one has no say.
	while (numPredictionMargins > 0) {
		// The front goes once decay brings it level with the next: 70 decayed to 60 ahead of a
		// fresh 60 is dropped, and the 60 takes over.
		const int first = PredictionMarginAt(0);
		if (first > 0 && (numPredictionMargins == 1 || PredictionMarginAt(1) < first)) {
			break;
		}
		if (first <= 0 && numPredictionMargins == 1) {
			numPredictionMargins = 0;
			break;
		}
		std::memmove(&predictionMargins[0], &predictionMargins[1],
		             sizeof(predictionMargins[0]) * static_cast<size_t>(numPredictionMargins - 1));
		numPredictionMargins--;
	}
}

void kaAsyncClient::SnapshotTiming(int aheadOfServer, int commandSlack) {
	// The first snapshot is what moves the client into the game; until then RunGameFrame neither
	// sends commands nor predicts.
	if (clientState == CS_CONNECTED) {
		clientState = CS_INGAME;
		gameTimeResidual = 0;
		if (net_verbose.GetInteger() != 0) {
			common->Printf("received first snapshot, gameInitId = %d, gameFrame %d gameTime %d\n", gameInitId,
			               snapshotGameFrame, snapshotGameTime);
		}
	}

	const int maxPred = PredictionLimit();
	const int predictedGameTime = gameTime;
	// Game time behind the snapshot, or further ahead than the limit, is too far off to steer back
	// gradually, so it jumps to the snapshot.
	const bool resync =
	    gameTime < snapshotGameTime || static_cast<int64_t>(gameTime) > static_cast<int64_t>(snapshotGameTime) + maxPred;
	if (resync) {
		gameFrame = snapshotGameFrame;
		gameTime = snapshotGameTime;
		gameTimeResidual = std::clamp(gameTimeResidual, -maxPred, maxPred);
		clientPredictTime = std::clamp(clientPredictTime, -maxPred, maxPred);
	}

	const int target = PredictionTarget();
	const int threshold = target + FrameLength(static_cast<int64_t>(gameFrame) + 1);
	const int margin = CurrentPredictionMargin();

	// Only growth of the excess is added, so one long frame is not counted again at each snapshot.
	// With threshold 32 and margin 50, need is 18: the first snapshot adds 18, the next, with the
	// same margin applied, adds 0.
	const int64_t need = std::max<int64_t>(static_cast<int64_t>(margin) - threshold, 0);
	const int64_t previous = std::max<int64_t>(static_cast<int64_t>(appliedPredictionMargin) - threshold, 0);
	const int64_t extra = std::max<int64_t>(need - previous, 0);
	appliedPredictionMargin = margin;

	// One millisecond per snapshot towards the point where commands arrive just in time; a recent
	// long frame adds its excess at once.
	const int64_t goal = std::min<int64_t>(need + target, maxPred);
	// With clientPrediction 16, extra 18, target 16 and aheadOfServer 20, the goal is 34 and the
	// candidate 16 + 18 + 1 = 35. The next line keeps it between target and maxPred.
	const int64_t candidate = static_cast<int64_t>(clientPrediction) + extra + (aheadOfServer < goal ? 1 : -1);
	clientPrediction = candidate < target ? target : static_cast<int>(std::min<int64_t>(candidate, maxPred));

	// Positive when game time runs too far ahead. At game time 1050, snapshot 1000 and prediction
	// 30 the drift is 20, and clientPredictTime drops by 20 / 4 + 1 = 6. The extra 1 matters for
	// drifts under 4, where the division gives 0.
	const int64_t drift = static_cast<int64_t>(gameTime) - (static_cast<int64_t>(snapshotGameTime) + clientPrediction);
	const int oldResidual = gameTimeResidual;
	// The residual moves into clientPredictTime below; RunGameFrame adds the two, so leaving it
	// here would count it twice. After a resync it is dropped and the full prediction is run anew.
	gameTimeResidual = 0;

	const int64_t predictTime = resync ? clientPrediction
	                                   : static_cast<int64_t>(clientPredictTime) + oldResidual - drift / 4 -
	                                         (drift < 0 ? -1 : 1);
	clientPredictTime = ClampInt(predictTime, -maxPred, maxPred);

	lastSnapshotTime = clientTime;

	if (net_verbose.GetInteger() == 2) {
		common->Printf("received snapshot, gameInitId = %d, gameFrame = %d, gameTime = %d, snapshotGameTime = %d, "
		               "predictedGameTime = %d%s, aheadOfServer = %d, clientPrediction = %d, clientPredictTime = %d, "
		               "gameTimeResidual = %d, predictionMargin = %d, commandSlack = %d\n",
		               gameInitId, gameFrame, gameTime, snapshotGameTime, predictedGameTime, resync ? " (resync)" : "",
		               aheadOfServer, clientPrediction, clientPredictTime, 0, static_cast<int>(need), commandSlack);
	}
	if (extra != 0 && net_verbose.GetInteger() != 0) {
		common->Printf("client prediction margin %d ms after a %d ms frame (game time %d)\n", static_cast<int>(need),
		               margin, gameTime);
	}
}

// Uses snapshotGameFrame as its cursor: each call runs that frame and moves it one on, until
// RunGameFrame sees it reach gameFrame. The commands are duplicated first because the game reads
// that slot for all clients.
void kaAsyncClient::PredictFrame(bool lastPredictFrame) {
	predictedFrames++;
	DuplicateUsercmds(snapshotGameFrame, snapshotGameTime);
	if (game != nullptr) {
		gameTicResult_t result = game->ClientPrediction(clientNum,
		                                                userCmds[snapshotGameFrame & (MAX_ASYNC_USERCMD_FRAMES - 1)],
		                                                lastPredictFrame, false);
		// Ends the text within its array whatever the game wrote there, before it is run as a
		// command.
		result.sessionCommand[sizeof(result.sessionCommand) - 1] = '\0';
		kaAsyncNetwork::ExecuteSessionCommand(result.sessionCommand);
	}
	snapshotGameFrame++;
	// Computed from the frame number instead of added up, so it follows the same rule as gameTime
	// in RunGameFrame.
	snapshotGameTime = snapshotGameFrame * common->GetUserCmdMSec();
}

void kaAsyncClient::RunGameFrame() {
	if (clientNum < 0 || clientNum >= kaAsyncServer::MAX_CLIENTS) {
		return;
	}
	if ((cvarSystem->GetModifiedFlags() & CVAR_USERINFO) != 0) {
		if (game != nullptr) {
			game->BeforeLocalUserInfo();
		}
		// Has to come before ApplyUserInfo, which reads the dictionary this call updates. The flag
		// is cleared last; left set, it would send the user info again every frame.
		SendUserInfoToServer();
		if (game != nullptr) {
			game->ApplyUserInfo(clientNum, sessLocal.mapSpawnData.clientUserInfo[clientNum], true);
		}
		cvarSystem->ClearModifiedFlags(CVAR_USERINFO);
	}

	if (game != nullptr) {
		game->ClientFrameStart();
	}

	// A zero-length frame (a rate above 1000 Hz) still consumes time, so the loop always ends.
	const auto nextLength = [this] { return std::max(FrameLength(static_cast<int64_t>(gameFrame) + 1), 1); };
	// With residual 0, clientPredictTime 35 and 16 ms frames, two frames run: 35 and 19 are
	// enough, the 3 left over is not.
	const auto due = [&] { return static_cast<int64_t>(gameTimeResidual) + clientPredictTime >= nextLength(); };
	// A session command run by the game may end the game; nothing is predicted after that.
	const auto inGame = [this] { return clientState == CS_INGAME; };

	// Reset only when a new command frame is due, so later catch-up predictions add to the same
	// count.
	if (due()) {
		predictedFrames = 0;
	}
	usercmdSendsThisFrame = 0;
	while (inGame() && due()) {
		const int length = nextLength();
		// Sent before gameFrame advances, so the command lands in the slot that PredictFrame reads
		// for this very frame.
		SendUsercmdsToServer();
		gameFrame++;
		gameTime = gameFrame * common->GetUserCmdMSec();
		gameTimeResidual -= length;
		while (inGame() && snapshotGameFrame < gameFrame) {
			// The last-frame flag needs both conditions: the cursor reaches gameFrame, and the
			// residual, already reduced, leaves no further command frame due in this call.
			PredictFrame(snapshotGameFrame + 1 >= gameFrame && !due());
		}
	}
	// A snapshot that came in a frame without a new command frame is still predicted up to gameFrame.
	while (inGame() && snapshotGameFrame < gameFrame) {
		PredictFrame(snapshotGameFrame + 1 >= gameFrame);
	}

	if (game != nullptr) {
		game->ClientFrameEnd();
	}
}
