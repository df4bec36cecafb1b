// The loading screen's refresh from inside blocking work, its progress value and the asset queue
// the renderer reports through, and the load size kept per map.

#include <algorithm>

#include "engine/framework/CVarSystem.h"
#include "engine/framework/Common.h"
#include "engine/framework/DedicatedServer.h"
#include "engine/framework/LoadingMessage.h"
#include "engine/framework/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "platform/Sys.h"

namespace {

// Never refresh faster than 60 times a second, whatever the cap asks.
constexpr double MIN_PACIFIER_INTERVAL_MSEC = 16.666666;

} // namespace

void kaSessionLocal::PacifierUpdate() {
	// The client's loading screen paces and draws itself; it comes with the loading screen.
	if (!Com_IsDedicatedServer()) {
		return;
	}
	if (Common_IsInitializationPresentationActive()) {
		velMor_UpdateInitialization();
		return;
	}
	if (!(mapChangeLoading || retainedLoadingActive) || pacifierBusy) {
		return;
	}
	pacifierBusy = true;
	struct Guard {
		bool &running;
		~Guard() { running = false; }
	} guard{pacifierBusy};

	const int now = Sys_Milliseconds();
	int rate = 0;
	if (cvarSystem != nullptr && cvarSystem->IsInitialized()) {
		rate = velMor_GetRequestedPresentationCap();
	}
	if (rate <= 0) {
		rate = common->GetUserCmdHz();
	}
	const double interval = rate > 0 ? std::max(1000.0 / rate, MIN_PACIFIER_INTERVAL_MSEC) : MIN_PACIFIER_INTERVAL_MSEC;

	if (pacifierUpdated) {
		const int64_t elapsed = static_cast<int64_t>(now) - pacifierUpdateMsec;
		// A clock that went back is treated as due, so the clients are never starved of keep-alives.
		if (elapsed >= 0 && static_cast<double>(elapsed) < interval) {
			return;
		}
	}
	pacifierUpdated = true;
	pacifierUpdateMsec = now;
	kaAsyncNetwork::server.PacifierUpdate();
}

void kaSessionLocal::BeginLoadingAssetQueue(int count) {
	assetQueueActive = true;
	assetQueueTotal = std::max(count, 0);
	assetQueueDone = 0;
	assetQueueStartProgress = 0.0f;
}

void kaSessionLocal::AdvanceLoadingAssetQueue(int done) {
	if (!assetQueueActive) {
		return;
	}
	assetQueueDone = std::clamp(done, 0, assetQueueTotal);
}

void kaSessionLocal::EndLoadingAssetQueue() {
	assetQueueActive = false;
	assetQueueTotal = 0;
	assetQueueDone = 0;
	assetQueueStartProgress = 0.0f;
}

void kaSessionLocal::ResetLoadingAssetQueue() {
	EndLoadingAssetQueue();
}

int kaSessionLocal::GetBytesNeededForMapLoad(const char *) {
	// Until load sizes are kept per map, the figure of a machine below the middle tier.
	return 209715200;
}

// Load sizes are recorded only on request, and nothing records them in this build yet.
void kaSessionLocal::SetBytesNeededForMapLoad(const char *, int) {}
