// The loading screen's refresh from inside blocking work, its progress value and the asset queue
// the renderer reports through, and the load size kept per map.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclManager.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/frame/LoadingMessage.h"
#include "engine/frame/PresentationFrame.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "platform/EventQueue.h"
#include "platform/Sys.h"
#include "ui/UserInterface.h"
#include "ui/retained/RetainedUI.h"

namespace {

// Never keep the server's clients alive faster than 60 times a second, whatever the cap asks.
constexpr double MIN_PACIFIER_INTERVAL_MSEC = 16.666666;
// A refresh closes this share of the gap to the target per millisecond elapsed.
constexpr double PROGRESS_BLEND_PER_MSEC = 0.001 * 20.0;
// Closer than this, the bar lands on the target rather than creeping toward it.
constexpr double PROGRESS_SNAP = 0.002;
// A refresh may come this early before the pacer's next target.
constexpr double PRESENT_EARLY_MSEC = 0.5;

constexpr int LOAD_BYTES_LOWER_TIERS = 209715200; // 200 MiB
constexpr int LOAD_BYTES_UPPER_TIERS = 419430400; // 400 MiB
constexpr int HIGHEST_MACHINE_SPEC = 3;

struct BusyGuard {
	bool &busy;
	explicit BusyGuard(bool &flag) : busy(flag) { busy = true; }
	~BusyGuard() { busy = false; }
	BusyGuard(const BusyGuard &) = delete;
	BusyGuard &operator=(const BusyGuard &) = delete;
};

double Clamp01(double value) {
	return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

double ShownProgress(const kaUserInterface *gui) {
	return Clamp01(gui->GetStateFloat("map_loading"));
}

// The tier the load sizes are kept under; a spec not yet detected reads as the lowest.
int MachineSpecTier() {
	return std::clamp(com_machineSpec.GetInteger(), 0, HIGHEST_MACHINE_SPEC);
}

// A decimal load size; 0 for text that is none, the largest int for one beyond it.
int ParseLoadSize(const kaKeyValue *kv) {
	if (kv == nullptr) {
		return 0;
	}
	errno = 0;
	const long long value = std::strtoll(kv->Value().c_str(), nullptr, 10);
	if (errno == ERANGE && value > 0) {
		return INT_MAX;
	}
	return static_cast<int>(std::clamp<long long>(value, 0, INT_MAX));
}

kaDeclManager *MapDecls() {
	if (declManager == nullptr || declManager->GetDeclTypeFromName("mapDef") != DECL_MAPDEF) {
		return nullptr;
	}
	return declManager;
}

// The declaration's text as its dictionary now reads. False when a name, key or value holds what
// no quoting carries back (a line break, both kinds of quote): writing it would break the file.
bool BuildMapDefText(const char *name, const kaDict &dict, std::string &text) {
	std::string writtenName;
	if (!DeclWritableName(name, writtenName)) {
		return false;
	}
	text = "\nmapDef ";
	text += writtenName;
	text += " {\n";
	kaStr key;
	kaStr value;
	for (int i = 0; i < dict.GetNumKeyVals(); i++) {
		const kaKeyValue *kv = dict.GetKeyVal(i);
		if (kv->Key().Icmp("classname") == 0) {
			continue;
		}
		if (!DeclQuoteValue(kv->Key().c_str(), key) || !DeclQuoteValue(kv->Value().c_str(), value)) {
			return false;
		}
		text += "\t";
		text += key.c_str();
		text += "\t\t";
		text += value.c_str();
		text += "\n";
	}
	text += "}";
	return true;
}

// The server draws nothing: it only keeps its clients alive while a map loads.
void ServerPacifierUpdate(kaSessionLocal &s) {
	if (!(s.mapChangeLoading || s.retainedLoadingActive) || s.pacifierBusy) {
		return;
	}
	BusyGuard guard(s.pacifierBusy);

	const int now = Sys_Milliseconds();
	int rate = 0;
	if (cvarSystem != nullptr && cvarSystem->IsInitialized()) {
		rate = velMor_GetRequestedPresentationCap();
	}
	if (rate <= 0) {
		rate = common->GetUserCmdHz();
	}
	const double interval = rate > 0 ? std::max(1000.0 / rate, MIN_PACIFIER_INTERVAL_MSEC) : MIN_PACIFIER_INTERVAL_MSEC;

	if (s.pacifierUpdated) {
		const int64_t elapsed = static_cast<int64_t>(now) - s.pacifierUpdateMsec;
		// A clock that went back is treated as due, so the clients are never starved of keep-alives.
		if (elapsed >= 0 && static_cast<double>(elapsed) < interval) {
			return;
		}
	}
	s.pacifierUpdated = true;
	s.pacifierUpdateMsec = now;
	kaAsyncNetwork::server.PacifierUpdate();
}

// Moves "map_loading" toward what the bytes read and the renderer's queue say, never back.
void UpdateLoadingProgress(kaSessionLocal &s, kaUserInterface *gui, int frameTime, double elapsedMsec) {
	const double current = ShownProgress(gui);

	const bool haveByteTarget = s.bytesNeededForMapLoad >= 1;
	double byteTarget = 0.0;
	if (haveByteTarget) {
		const int read = fileSystem != nullptr ? std::max(fileSystem->GetReadCount(), 0) : 0;
		byteTarget = std::min(1.0, static_cast<double>(read) / s.bytesNeededForMapLoad);
	}

	double target = haveByteTarget ? byteTarget : current;
	if (s.assetQueueActive && s.assetQueueTotal >= 1) {
		const double start = Clamp01(s.assetQueueStartProgress);
		const double total = s.assetQueueTotal;
		const double done = s.assetQueueDone;
		const double queue = start + (1.0 - start) * std::clamp(done / total, 0.0, 1.0);
		const double next = start + (1.0 - start) * std::clamp(std::min(done + 1.0, total) / total, 0.0, 1.0);
		target = !haveByteTarget || queue > byteTarget ? queue : std::min(next, byteTarget);
	}
	target = std::max(target, current);

	s.PublishRetainedLoadingCount();
	s.PublishRetainedLoadingTip(false);

	const double k = std::clamp(elapsedMsec * PROGRESS_BLEND_PER_MSEC, 0.0, 1.0);
	double shown = current + k * (target - current);
	if (target - shown < PROGRESS_SNAP) {
		shown = target;
	}
	gui->SetStateFloat("map_loading", static_cast<float>(shown));
	gui->StateChanged(frameTime);
}

void ClientPacifierUpdate(kaSessionLocal &s) {
	if (!(s.mapChangeLoading || s.loadingFromInitView) || s.pacifierBusy) {
		return;
	}
	BusyGuard guard(s.pacifierBusy);
	// The frame being drawn is the refresh; drawing again inside it would nest the renderer.
	if (s.drawingFrame) {
		return;
	}
	if (!s.mapChangeLoading && !RetainedUI_CanUpdateInitialization()) {
		return;
	}

	const double now = LoadingPresentation_Now();
	if (s.loadingPacer.nextPresentValid && now < s.loadingPacer.nextPresentMsec - PRESENT_EARLY_MSEC) {
		return;
	}

	if (cvarSystem != nullptr && cvarSystem->IsInitialized() && velMor_GetRequestedPresentationCap() > 0) {
		velMor_BeginPacedPresentationFrame();
	} else {
		com_frameRealTime = Sys_Milliseconds();
	}
	const int frameTime = com_frameRealTime >= 1 ? com_frameRealTime : com_frameTime;
	double elapsed = static_cast<double>(static_cast<int64_t>(frameTime) - s.lastPacifierMsec);
	// Refreshes come at the pacer's interval at the soonest, so the bar moves at least that much.
	if (s.loadingPacer.loadingFrameIntervalMsec > elapsed) {
		elapsed = std::ceil(s.loadingPacer.loadingFrameIntervalMsec);
	}

	if (s.loadingGui != nullptr) {
		UpdateLoadingProgress(s, s.loadingGui, frameTime, elapsed);
	}

	Sys_GenerateEvents();
	s.UpdateScreen(true);
	s.loadingPacer.Presented(now, LoadingPresentation_Now());
	s.lastPacifierMsec = Sys_Milliseconds();
	kaAsyncNetwork::client.PacifierUpdate();
	kaAsyncNetwork::server.PacifierUpdate();
}

} // namespace

void kaSessionLocal::PacifierUpdate() {
	// Start-up draws its own screen, paced by its own pacer.
	if (Common_IsInitializationPresentationActive()) {
		velMor_UpdateInitialization();
		return;
	}
	if (Com_IsDedicatedServer()) {
		ServerPacifierUpdate(*this);
	} else {
		ClientPacifierUpdate(*this);
	}
}

void kaSessionLocal::BeginLoadingAssetQueue(int count) {
	ResetLoadingAssetQueue();
	if (count <= 0 || !mapChangeLoading || loadingGui == nullptr) {
		return;
	}
	assetQueueTotal = count;
	assetQueueActive = true;
	assetQueueStartProgress = static_cast<float>(ShownProgress(loadingGui));
}

void kaSessionLocal::AdvanceLoadingAssetQueue(int count) {
	if (!assetQueueActive || count <= 0) {
		return;
	}
	assetQueueDone = count >= assetQueueTotal - assetQueueDone ? assetQueueTotal : assetQueueDone + count;
	PacifierUpdate();
}

void kaSessionLocal::EndLoadingAssetQueue() {
	if (!assetQueueActive) {
		return;
	}
	assetQueueDone = assetQueueTotal;
	PacifierUpdate();
	assetQueueActive = false;
	assetQueueTotal = 0;
	assetQueueDone = 0;
}

void kaSessionLocal::ResetLoadingAssetQueue() {
	assetQueueActive = false;
	assetQueueTotal = 0;
	assetQueueDone = 0;
	assetQueueStartProgress = 0.0f;
}

int kaSessionLocal::GetBytesNeededForMapLoad(const char *mapName) {
	const int spec = com_machineSpec.GetInteger();
	kaDict dict;
	const kaKeyValue *filter = mapSpawnData.serverInfoDict.FindKey("si_entityFilter");
	if (Session_GetMapDeclDict(mapName, filter != nullptr ? filter->Value().c_str() : "", dict)) {
		for (int tier = MachineSpecTier(); tier >= 0; tier--) {
			const int bytes = ParseLoadSize(dict.FindKey(va("size%d", tier)));
			if (bytes > 0) {
				return bytes;
			}
		}
	}
	return spec < 2 ? LOAD_BYTES_LOWER_TIERS : LOAD_BYTES_UPPER_TIERS;
}

void kaSessionLocal::SetBytesNeededForMapLoad(const char *mapName, int bytesRead) {
	kaDeclManager *decls = MapDecls();
	if (!com_updateLoadSize.GetBool() || decls == nullptr) {
		return;
	}
	// Found under the name the load size is read back by.
	kaStr name;
	Session_NormalizeMapDeclPath(mapName, name);
	if (name.Length() == 0) {
		return;
	}
	const kaDecl *found = decls->FindType(DECL_MAPDEF, name.c_str(), false);
	kaDeclEntityDef *mapDef = const_cast<kaDeclEntityDef *>(dynamic_cast<const kaDeclEntityDef *>(found));
	// A declaration that failed to parse holds only the default keys; its text stays as written.
	if (mapDef == nullptr || mapDef->GetState() == DECL_STATE_DEFAULTED) {
		return;
	}
	kaDict updated = mapDef->dict;
	updated.Set(va("size%d", MachineSpecTier()), va("%d", bytesRead));
	std::string text;
	if (!BuildMapDefText(mapDef->GetName(), updated, text)) {
		common->Warning("The load size of %s was not recorded: its declaration cannot be written back.",
		                mapDef->GetName());
		return;
	}
	mapDef->dict = updated;
	mapDef->SetText(text.c_str());
	mapDef->ReplaceSourceFileText();
}
