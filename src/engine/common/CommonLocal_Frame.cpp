#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/frame/FrameWorkProfile.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/input/EventLoop.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/Session.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/math/simd/SIMD.h"
#include "platform/EventQueue.h"
#include "platform/Sys.h"
#include "sound/SoundSystem.h"
#include "tools/editor/LevelEditor.h"
#include "ui/settings/SettingsService.h"

std::atomic<int> com_ticNumber{0};
int com_frameNumber = 0;
int com_frameTime = 0;
int com_frameRealTime = 0;
int time_gameFrame = 0;
int time_gameDraw = 0;
int time_frontend = 0;
int time_backend = 0;

double lastTicMsec = 0.0;
bool lastTicMsecValid = false;
asyncStats_t com_asyncStats[MAX_ASYNC_STATS];

std::atomic<float> velMor_gameTimeScale{1.0f};
std::atomic<bool> velMor_singleplayerGameModuleReady{false};

namespace {

constexpr float TIC_MSEC = 1000.0f / 60.0f;

int lastStallProbeMsec = 0;
int lastSpeedsMsec = 0;

bool NetworkActive() {
	return kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();
}

// The length of the next tic in ms under the present time scale.
struct asyncTicLength_t {
	float msec;
	float scale;
	// Single-player slow motion is done by the game itself: the tic rate stays at 60 Hz.
	bool slowMotion;
};

asyncTicLength_t AsyncTicLength() {
	asyncTicLength_t length;
	length.scale = com_timescale.GetFloat() * velMor_gameTimeScale;
	length.slowMotion = velMor_singleplayerGameModuleReady && !NetworkActive() && length.scale < 0.999f;
	length.msec = !length.slowMotion && length.scale != 1.0f ? std::max(1.0f, TIC_MSEC / length.scale) : TIC_MSEC;
	return length;
}


} // namespace

void kaCommonLocal::Frame() {
	try {
		Common_FlushOffMainThreadPrints();
		if (Common_FrameWorkProfileActive()) {
			Common_BeginFrameWorkRecord();
		}
		Common_BeginPresentationFrame(true);

		const int stall = com_presentationStallProbe.GetInteger();
		if (stall > 0) {
			const int now = Sys_Milliseconds();
			if (now - lastStallProbeMsec > 999) {
				lastStallProbeMsec = now;
				Sys_Sleep(stall);
			}
		}

		Common_MarkFrameWork(1);
		Sys_GenerateEvents();
		Common_MarkFrameWork(2);
		UI_SettingsFrame(true);
		WriteConfiguration();
		if (com_forceGenericSIMD.IsModified()) {
			kaSIMD::InitProcessor("vark", com_forceGenericSIMD.GetBool());
			com_forceGenericSIMD.ClearModified();
		}
		Common_MarkFrameWork(3);

		eventLoop->RunEventLoop(true);

		com_frameTime = GetUserCmdTime(com_ticNumber.load());

		// The server program has neither the arena campaign nor the updater.
		LevelEditor_Frame();
		kaAsyncNetwork::RunFrame();
		if (!Com_IsDedicatedServer()) {
			arenaCampaign.Frame();
		}
		Common_MarkFrameWork(4);

		if (NetworkActive()) {
			if (!Com_NetServerDedicated()) {
				if (soundSystem != nullptr) {
					soundSystem->Render();
				}
				if (session != nullptr) {
					session->GuiFrameEvents();
				}
				velMor_RecordMultiplayerFramePacing();
				Common_MarkFrameWork(5);
				if (session != nullptr) {
					session->UpdateScreen(false);
				}
				Common_MarkFrameWork(6);
			} else {
				Common_MarkFrameWork(5);
				Common_MarkFrameWork(6);
			}
		} else {
			if (session != nullptr) {
				session->Frame();
			}
			Common_MarkFrameWork(5);
			if (session != nullptr) {
				session->UpdateScreen(false);
			}
			Common_MarkFrameWork(6);
		}

		if (com_speeds.GetBool()) {
			const int now = Sys_Milliseconds();
			Printf("frame:%i all:%3i gfr:%3i rf:%3i bk:%3i\n", com_frameNumber, now - lastSpeedsMsec, time_gameFrame,
			       time_frontend, time_backend);
			lastSpeedsMsec = now;
			time_gameFrame = 0;
			time_gameDraw = 0;
		}

		com_frameNumber++;
		kaLib::frameNumber = com_frameNumber;

		if (Common_FrameWorkProfileActive() && Common_EndFrameWorkRecord()) {
			Common_WriteFrameWorkTrace();
		}
	} catch (const kaException &) {
		// The error was reported where it was raised; this frame is over and the next one starts
		// clean.
		Common_AbandonFrameWorkRecord();
	}
}

void kaCommonLocal::GUIFrame(bool execCmd, bool network) {
	Common_FlushOffMainThreadPrints();
	Common_BeginPresentationFrame(true);
	Sys_GenerateEvents();
	UI_SettingsFrame(false);
	eventLoop->RunEventLoop(execCmd);
	com_frameTime = GetUserCmdTime(com_ticNumber.load());
	if (network) {
		kaAsyncNetwork::RunFrame();
	}
	if (session != nullptr) {
		session->Frame();
		session->UpdateScreen(false);
	}
}

void kaCommonLocal::Async() {
	if (com_shuttingDown.load()) {
		return;
	}
	AsyncAt(Sys_Milliseconds());
}

void kaCommonLocal::AsyncAt(int now) {
	if (com_shuttingDown.load()) {
		return;
	}
	if (!lastTicMsecValid) {
		lastTicMsec = now - TIC_MSEC;
		lastTicMsecValid = true;
	}

	if (!com_preciseTic.GetBool()) {
		SingleAsyncTic();
		return;
	}

	const asyncTicLength_t length = AsyncTicLength();
	const float tic = length.msec;

	const double maxLag = 10.0 * TIC_MSEC;
	if (now < lastTicMsec - maxLag) {
		lastTicMsec = now - tic;
	}
	// A long stall of this thread catches up at most ten tics; a scaled clock catches up all.
	if ((length.slowMotion || length.scale == 1.0f) && now > lastTicMsec + maxLag) {
		lastTicMsec = now - maxLag;
	}
	while (now >= lastTicMsec + tic) {
		SingleAsyncTic();
		lastTicMsec += tic;
	}
}

int kaCommonLocal::NextAsyncTicMsec(int now) const {
	// The millisecond clock is an int that wraps after 24 days: readings ahead of now are added
	// without overflow, and a due time past the wrap is left for AsyncAt to start over from.
	const auto after = [now](int msec) {
		return static_cast<int>(static_cast<unsigned int>(now) + static_cast<unsigned int>(msec));
	};
	if (com_shuttingDown.load()) {
		// No more tics: the thread's longest sleep.
		return after(1000);
	}
	if (!lastTicMsecValid) {
		return now;
	}
	if (!com_preciseTic.GetBool()) {
		// One tic per call: calls come at the user-command rate.
		return after(GetUserCmdMSec());
	}
	// The clock reads whole milliseconds: the first reading at or past the due time.
	const double ahead = std::ceil(lastTicMsec + AsyncTicLength().msec) - now;
	return after(static_cast<int>(std::clamp(ahead, 0.0, 1000.0)));
}

void kaCommonLocal::SingleAsyncTic() {
	Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);

	const int tic = com_ticNumber.load();
	asyncStats_t &stat = com_asyncStats[tic & (MAX_ASYNC_STATS - 1)];
	std::memset(&stat, 0, sizeof(stat));
	stat.milliseconds = Sys_Milliseconds();
	stat.deltaMsec = stat.milliseconds - com_asyncStats[(tic - 1) & (MAX_ASYNC_STATS - 1)].milliseconds;

	if (usercmdGen != nullptr && com_asyncInput.GetBool()) {
		// Nothing above this thread could catch a failed input delivery: the tic is sampled
		// without it and the section is left as it would be.
		try {
			usercmdGen->UsercmdInterrupt();
		} catch (const kaException &e) {
			common->Warning("input sampling failed on the tic thread: %s", e.GetError());
		} catch (const std::exception &e) {
			common->Warning("input sampling failed on the tic thread: %s", e.what());
		} catch (...) {
			common->Warning("input sampling failed on the tic thread");
		}
	}

	com_ticNumber.store(tic + 1);
	stat.timeConsumed = Sys_Milliseconds() - stat.milliseconds;

	Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
	// Wakes a frame that waits for whole tics (AVI capture).
	Sys_TriggerEvent(TRIGGER_EVENT_ONE);
}

int kaCommonLocal::GetUserCmdHz() const {
	return 60;
}

int kaCommonLocal::GetUserCmdMSec() const {
	return 16;
}

int kaCommonLocal::GetUserCmdTime(int ticNumber) const {
	if (ticNumber <= 0) {
		return 0;
	}
	// Widened: a long-running server would pass the 32-bit product after about ten hours.
	return static_cast<int>(static_cast<int64_t>(ticNumber) * 1000 / GetUserCmdHz());
}

int kaCommonLocal::GetUserCmdDeltaMsec(int ticNumber) const {
	return GetUserCmdTime(ticNumber) - GetUserCmdTime(ticNumber - 1);
}

int kaCommonLocal::GetFrameTime() const {
	return com_frameTime;
}

bool kaCommonLocal::IsRenderableGameFrame() const {
	return com_renderableGameFrame;
}

void kaCommonLocal::SetRenderableGameFrame(bool renderable) {
	com_renderableGameFrame = renderable;
}

void kaCommonLocal::SetGameTimeScale(float scale) {
	if (!std::isfinite(scale)) {
		scale = 1.0f;
	} else {
		scale = std::clamp(scale, 0.01f, 1.0f);
	}
	velMor_gameTimeScale = scale;
	if (soundSystem != nullptr) {
		kaSoundWorld *world = soundSystem->GetPlayingSoundWorld();
		if (world != nullptr) {
			world->SetSlowmoSpeed(scale);
		}
	}
}

float kaCommonLocal::GetGameTimeScale() const {
	return velMor_gameTimeScale;
}

void velMor_GetAsyncTimingStats(velmorAsyncTimingStats_t &stats, int n) {
	std::memset(&stats, 0, sizeof(stats));
	if (n < 1) {
		return;
	}

	int samples = 0;
	double deltaSum = 0.0;
	double durationSum = 0.0;
	double deviationSum = 0.0;

	Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
	const int current = com_ticNumber.load();
	const int count = std::min(std::min(n, current), MAX_ASYNC_STATS);
	for (int i = 0; i < count; i++) {
		const asyncStats_t &stat = com_asyncStats[(current - 1 - i) & (MAX_ASYNC_STATS - 1)];
		if (stat.milliseconds <= 0) {
			break;
		}
		if (samples == 0) {
			stats.latestDeltaMsec = stat.deltaMsec;
			stats.minDeltaMsec = stat.deltaMsec;
			stats.maxDeltaMsec = stat.deltaMsec;
		} else {
			stats.minDeltaMsec = std::min(stats.minDeltaMsec, stat.deltaMsec);
			stats.maxDeltaMsec = std::max(stats.maxDeltaMsec, stat.deltaMsec);
		}
		deltaSum += stat.deltaMsec;
		durationSum += stat.timeConsumed;
		deviationSum += std::fabs(stat.deltaMsec - 16.666666);
		samples++;
	}
	Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);

	if (samples > 0) {
		stats.valid = true;
		stats.samples = samples;
		stats.meanDeltaMsec = static_cast<float>(deltaSum / samples);
		stats.ticsPerSecond = stats.meanDeltaMsec > 0.0f ? 1000.0f / stats.meanDeltaMsec : 0.0f;
		stats.meanDurationMsec = static_cast<float>(durationSum / samples);
		stats.meanAbsDeviationMsec = static_cast<float>(deviationSum / samples);
	}
}
