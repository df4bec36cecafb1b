// Saving a single-player game: the refusals, the slot name, the in-memory snapshot, the preview
// and the description; the storage and finish steps (SessionSaveStorage.cpp) write and commit it.

#include <chrono>

#include "engine/common/Common.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/Exception.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/save/SaveGameCommit.h"
#include "engine/session/SessionCVars.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/saves/SessionSaveGame.h"
#include "game/Game.h"
#include "lib/Lib.h"
#include "lib/text/CmdArgs.h"
#include "platform/Sys.h"
#include "renderer/system/RenderSystem.h"
#include "renderer/world/RenderWorld.h"
#include "sound/SoundSystem.h"

namespace {

// A save starts with checks that can refuse it, then picks a slot name and builds the whole
// ".save" in memory. The preview and description are staged under ".tmp" names beside the final
// files. All of this goes into one storage step, which either runs before SaveGame returns or is
// parked as the pending save for later frames. A shared guard travels with the step, and if its
// last holder drops it before the save is marked completed, it undoes the save. The renderer
// restart uses the same path with a fixed slot name.
const int SAVE_MIN_FREE_MIB = 25;
const int RENDERER_RESTART_MIN_FREE_MIB = 24;
const int SAVE_PREVIEW_WIDTH = 320;
const int SAVE_PREVIEW_HEIGHT = 240;
const char *const RENDERER_RESTART_SLOT = "RendererRestart";

// A missing key gives "" and never null, so callers test the first character. A found value points
// into the dict and is valid only while that entry is left unchanged.
const char *DictString(const kaDict &dict, const char *key) {
	const kaKeyValue *pair = dict.FindKey(key);
	return pair != nullptr ? pair->Value().c_str() : "";
}

// Reads the health from client 0's persistent info. With no game or no "health" key it gives 0,
// which the callers treat as dead, so the save is refused.
int PlayerHealth() {
	return game != nullptr ? game->PersistentInfoOf(0).GetInt("health", "0") : 0;
}

bool NetworkPlay() {
	return kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive();
}

int SavePathFreeMiB() {
	return Sys_GetDriveFreeSpace(cvarSystem->GetCVarString("fs_savepath"));
}

void SetSoundMute(bool muted) {
	if (soundSystem != nullptr) {
		soundSystem->SetMute(muted);
	}
}

// Line 2 of the description: what the menus list the slot as.
kaStr DescriptionLabel(const kaStr &slotName, bool generatedName, saveType_t kind, const kaStr &mapDisplayName) {
	// The order of the tests matters. The renderer-restart slot is saved as SAVE_TYPE_AUTOSAVE
	// under an explicit name, so its test must come before the autosave one or it would be listed
	// as an ordinary autosave. A name the player typed wins over everything, and a named save that
	// had to generate its name falls through to the last label, shared with quick saves.
	kaStr label = "^:";
	if (kind == SAVE_TYPE_NAMED && !generatedName) {
		label += slotName;
	} else if (slotName == RENDERER_RESTART_SLOT) {
		label += Session_Translate("#str_230153");
	} else if (kind == SAVE_TYPE_AUTOSAVE) {
		label += Session_Translate("#str_107240");
	} else if (kind == SAVE_TYPE_CHECKPOINT) {
		label += Session_Translate("#str_107656");
	} else {
		label += Session_Translate("#str_107241");
	}
	label += "\t^0";
	label += mapDisplayName;
	return label;
}

} // namespace

/*
==============================================================
	Snapshot, operation guard and profile
==============================================================
*/

sessionSaveSnapshot_t::~sessionSaveSnapshot_t() = default;

// The sum is taken in 64 bits so that a position near the int limit plus a large length can't wrap
// and pass the check. The test comes before the base write, so an oversized block is refused
// whole. A length below 1 skips the check and goes to the base class.
int sessionSaveSnapshot_t::Write(const void *buffer, int len) {
	if (len >= 1 && int64_t(Tell()) + len > int64_t(MAX_SIZE)) {
		common->Error("Savegame snapshot exceeds maximum size %d", MAX_SIZE);
	}
	return kaFile_Memory::Write(buffer, len);
}

// Runs when the last holder lets go, whether by a plain return, an exception or a dropped pending
// step. Only a save marked completed leaves without undoing anything, so every failure path can
// simply return.
sessionSaveOperationGuard_t::~sessionSaveOperationGuard_t() {
	if (completed) {
		return;
	}
	// Closing empties the shared cell, so any step that still holds the cell finds no snapshot in
	// it.
	if (snapshot != nullptr) {
		snapshot->Close();
	}
	if (renderSystem != nullptr) {
		renderSystem->CancelSavePreview();
	}
	if (!recoveryNeeded) {
		Session_RemoveRelativeSaveFile(stagedSave.c_str());
		Session_RemoveRelativeSaveFile(stagedDescription.c_str());
		if (stagedPreview.Length() > 0) {
			Session_RemoveRelativeSaveFile(stagedPreview.c_str());
		}
	}
	// Only a generated name moved a counter, so only then is one put back. For example, a failed
	// quick save that went from "Quicksave1" to "Quicksave2" restores "Quicksave1", and the next
	// attempt uses "Quicksave2" again.
	if (generatedName && kind == SAVE_TYPE_QUICK) {
		com_lastQuicksave.SetString(previousQuicksave.c_str());
	} else if (generatedName && kind == SAVE_TYPE_CHECKPOINT && session != nullptr) {
		session->lastCheckpointSlot = previousCheckpointSlot;
	}
	// Sound returns to what the session needs now: it stays muted if a map change is loading and
	// is unmuted otherwise.
	if (session != nullptr) {
		session->syncNextGameFrame = true;
		SetSoundMute(session->mapChangeLoading);
	}
}

// A steady clock doesn't jump when the system time is changed, so differences between marks are
// never negative.
double sessionSaveProfile_t::NowMsec() {
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A skipped mark leaves lastMsec alone, so its time falls into the next recorded phase. At level 1
// the "setup-..." marks are skipped and "setup" covers everything since Start; at level 3 it
// covers only the time since "setup-cleanup". The name is kept as a pointer, so pass a string that
// outlives the profile, such as a literal.
void sessionSaveProfile_t::Mark(const char *phase, int minLevel) {
	if (level < minLevel || count >= MAX_PHASES) {
		return;
	}
	const double now = NowMsec();
	names[count] = phase;
	msec[count] = now - lastMsec;
	count++;
	lastMsec = now;
}

// The total is the sum of the recorded phases, so time after the last mark is not in it, nor are
// phases beyond MAX_PHASES.
void sessionSaveProfile_t::Print(const char *slot) const {
	double total = 0.0;
	for (int i = 0; i < count; i++) {
		common->Printf("Save profile: slot=%s phase=%s ms=%.3f\n", slot, names[i], msec[i]);
		total += msec[i];
	}
	common->Printf("Save profile: slot=%s phase=total ms=%.3f\n", slot, total);
}

/*
==============================================================
	Names
==============================================================
*/

void Session_GenerateSaveFileName(kaSessionLocal *session, kaStr &name, saveType_t kind) {
	switch (kind) {
	case SAVE_TYPE_AUTOSAVE:
		name = session->GetAutoSaveName(DictString(session->mapSpawnData.serverInfoDict, "si_map"));
		break;
	case SAVE_TYPE_CHECKPOINT:
		// Alternates between two slots, so the previous checkpoint survives while a new one is
		// written. Any value other than 0, such as -1, leads to slot 0.
		session->lastCheckpointSlot = session->lastCheckpointSlot == 0 ? 1 : 0;
		name = va("Checkpoint%d", session->lastCheckpointSlot);
		break;
	case SAVE_TYPE_QUICK: {
		// Cycles through four slots by the last digit alone: "Quicksave3" gives (3 + 1) % 4 = 0,
		// so "Quicksave0". An empty cvar is read as "Quicksave0" and gives "Quicksave1". A name
		// without a final digit gets 1 appended, and a lone digit such as "7" has an empty base
		// and becomes "Quicksave0".
		kaStr last = com_lastQuicksave.GetString();
		if (last.Length() == 0) {
			last = "Quicksave0";
		}
		kaStr base = last;
		int number = 1;
		const char tail = last[last.Length() - 1];
		if (tail >= '0' && tail <= '9') {
			base = last.Mid(0, last.Length() - 1);
			number = (tail - '0' + 1) % 4;
		}
		if (base.Length() == 0) {
			base = "Quicksave";
		}
		name = va("%s%d", base.c_str(), number);
		// The cvar advances before anything is written, so each later failure has to restore it.
		com_lastQuicksave.SetString(name.c_str());
		break;
	}
	default:
		name = "SaveGame";
		break;
	}
}

// The entity filter is part of the name, so the same map played with different filters gets
// separate autosaves.
kaStr kaSessionLocal::GetAutoSaveName(const char *map) const {
	const char *filter = DictString(mapSpawnData.serverInfoDict, "si_entityFilter");
	if (filter[0] != '\0') {
		return va("Autosave %s %s", map != nullptr ? map : "", filter);
	}
	return va("Autosave %s", map != nullptr ? map : "");
}

void Session_SuspendSave() {}

/*
==============================================================
	SaveGame
==============================================================
*/

bool kaSessionLocal::SaveGame(const char *name, int kindNumber) {
	if (Com_IsDedicatedServer()) {
		common->Printf("Dedicated servers cannot save games.\n");
		return false;
	}
	const saveType_t kind = saveType_t(kindNumber);
	// There is room for one pending save only, so an earlier one is settled first. This must also
	// precede the reading of com_lastQuicksave and lastCheckpointSlot below, because an earlier
	// save that fails rolls those values back.
	FinishPendingSave(true);
	sessionSaveProfile_t profile;
	profile.level = com_saveGameProfile.GetInteger();
	profile.Start();

	// Taken before a name is generated, as these are the values a failed save goes back to.
	const kaStr previousQuicksave = com_lastQuicksave.GetString();
	const int previousCheckpointSlot = lastCheckpointSlot;

	// The refusals from here to the cinematic check come before any name, mute or file is touched,
	// so they return with nothing to undo.
	if (!mapRunning) {
		common->Printf("Not playing a game.\n");
		return false;
	}
	if (NetworkPlay()) {
		common->Printf("Can't save during net play.\n");
		return false;
	}
	if (PlayerHealth() < 1) {
		MessageBox(MSGBOX_ACCEPT, Session_Translate("#str_104311"), Session_Translate("#str_104312"), true, nullptr,
		           nullptr, false);
		common->Printf("You must be alive to save the game\n");
		return false;
	}
	profile.Mark("setup-health", 3);
	if (SavePathFreeMiB() < SAVE_MIN_FREE_MIB) {
		MessageBox(MSGBOX_ACCEPT, Session_Translate("#str_104313"), Session_Translate("#str_104314"), true, nullptr,
		           nullptr, false);
		common->Printf("Not enough drive space to save the game\n");
		return false;
	}
	profile.Mark("setup-space", 3);
	if (objectiveFailed) {
		MessageBox(MSGBOX_ACCEPT, Session_Translate("#str_107654"), Session_Translate("#str_104312"), true, nullptr,
		           nullptr, false);
		common->Printf("Can't save after failed mission.\n");
		return false;
	}
	// Autosaves are let through during a cinematic; quick, checkpoint and named saves are not.
	if (game != nullptr && game->InCinematic() && kind != SAVE_TYPE_AUTOSAVE) {
		common->Printf("Can't save during a cinematic.\n");
		return false;
	}

	const bool generatedName = name == nullptr || name[0] == '\0';
	kaStr slotName;
	if (generatedName) {
		Session_GenerateSaveFileName(this, slotName, kind);
	} else {
		slotName = name;
	}
	// The scrubbed copy is used for file names only. The name as given goes into the description,
	// so the menus can show it unchanged.
	kaStr scrubbed = slotName;
	ScrubSaveGameFileName(scrubbed);
	if (scrubbed.Length() == 0) {
		common->Warning("Save name '%s' does not contain a valid file name\n", slotName.c_str());
		// The guard does not exist yet, so this path restores the counters itself. The one that
		// was not advanced is simply set to its current value.
		if (generatedName) {
			com_lastQuicksave.SetString(previousQuicksave.c_str());
			lastCheckpointSlot = previousCheckpointSlot;
		}
		return false;
	}

	SetSoundMute(true);
	const kaStr base = kaStr("savegames/") + scrubbed;
	const kaStr finalSave = base + ".save";
	const kaStr finalPreview = base + ".tga";
	const kaStr finalDescription = base + ".txt";
	const kaStr stagedSave = finalSave + ".tmp";
	const kaStr stagedPreview = finalPreview + ".tmp";
	const kaStr stagedDescription = finalDescription + ".tmp";

	// From here on the guard does the cleanup for every early return and exception, including the
	// mute set above.
	sessionSaveOperationGuardPtr_t guard = std::make_shared<sessionSaveOperationGuard_t>();
	guard->session = this;
	guard->stagedSave = stagedSave;
	guard->stagedDescription = stagedDescription;
	guard->stagedPreview = stagedPreview;
	guard->generatedName = generatedName;
	guard->kind = kind;
	guard->previousQuicksave = previousQuicksave;
	guard->previousCheckpointSlot = previousCheckpointSlot;
	profile.Mark("setup-paths", 3);

	// Recovery has to run before the staged files are removed below, since what an interrupted
	// save left there may be what it needs.
	if (!Session_RecoverInterruptedSaveFiles(finalSave.c_str(), finalDescription.c_str(), finalPreview.c_str())) {
		common->Warning("Could not recover interrupted save files for '%s'", finalSave.c_str());
		// What recovery could not repair stays for the next attempt.
		guard->recoveryNeeded = true;
		return false;
	}
	profile.Mark("setup-recovery", 3);
	// Leftovers must go even when this save won't write the same file. An autosave captures no
	// preview, so an old ".tga.tmp" would otherwise remain beside its new files.
	Session_RemoveRelativeSaveFile(stagedSave.c_str());
	Session_RemoveRelativeSaveFile(stagedDescription.c_str());
	Session_RemoveRelativeSaveFile(stagedPreview.c_str());
	profile.Mark("setup-cleanup", 3);

	sessionSaveSnapshotCellPtr_t snapshot = std::make_shared<sessionSaveSnapshotCell_t>();
	snapshot->file = std::make_unique<sessionSaveSnapshot_t>(stagedSave.c_str());
	guard->snapshot = snapshot;
	profile.Mark("setup");

	// A checkpoint takes its preview from a later frame when the renderer can keep one for it.
	bool asyncCheckpointPreview = false;
	std::shared_ptr<sessionSavePreviewJob_t> previewJob;
	if (kind == SAVE_TYPE_CHECKPOINT && renderSystem != nullptr && renderSystem->BeginSavePreview()) {
		asyncCheckpointPreview = true;
		previewJob = std::make_shared<sessionSavePreviewJob_t>();
		previewJob->stagedPreviewPath = Session_SaveFileOSPath(stagedPreview.c_str());
	}
	// An autosave given an explicit name, as the renderer restart does, never qualifies for the
	// worker and is stored before SaveGame returns.
	const bool autosaveWantsWorker =
	    kind == SAVE_TYPE_AUTOSAVE && generatedName && com_saveGameAutosaveOnWorker.GetBool();
	// Renders the player's view once more for the preview. Autosaves skip this and name a
	// load-screen image in the description instead, and a checkpoint skips it when the renderer
	// took on the capture.
	if (kind != SAVE_TYPE_AUTOSAVE && !asyncCheckpointPreview) {
		if (gameRenderWorld != nullptr) {
			gameRenderWorld->PushMarkedDefs();
		}
		const bool wasDrawing = drawingFrame;
		drawingFrame = true;
		if (renderSystem != nullptr && renderSystem->IsOpenGLRunning() && renderSystem->GetScreenWidth() > 0 &&
		    renderSystem->GetScreenHeight() > 0) {
			renderSystem->CropRenderSize(renderSystem->GetScreenWidth(), renderSystem->GetScreenHeight(), false, true);
			common->SetRenderableGameFrame(true);
			if (game != nullptr) {
				game->DrawView(0, false);
			}
			renderSystem->CaptureRenderToFile(stagedPreview.c_str(), true, SAVE_PREVIEW_WIDTH, SAVE_PREVIEW_HEIGHT);
			renderSystem->UnCrop();
		}
		// Cleared only if it was set here, so a save made in the middle of a frame doesn't end
		// that frame's drawing state.
		if (!wasDrawing) {
			drawingFrame = false;
		}
	}
	profile.Mark("preview");

	const char *mapName = DictString(mapSpawnData.serverInfoDict, "si_map");
	const char *entityFilter = DictString(mapSpawnData.serverInfoDict, "si_entityFilter");
	auto description = std::make_shared<kaFile_Memory>(stagedDescription.c_str());
	{
		kaStr material;
		// Stays empty except for autosaves, which use the map's "loadimage" or the generic load
		// screen when the map names none.
		if (kind == SAVE_TYPE_AUTOSAVE) {
			material = "gfx/guis/loadscreens/generic";
			kaDict decl;
			if (Session_GetMapDeclDict(mapName, entityFilter, decl) && DictString(decl, "loadimage")[0] != '\0') {
				material = DictString(decl, "loadimage");
			}
		}
		const kaStr label = DescriptionLabel(slotName, generatedName, kind, Session_LevelDisplayName(mapName, entityFilter));
		const bool noOverwrite = kind == SAVE_TYPE_AUTOSAVE || kind == SAVE_TYPE_CHECKPOINT;
		const char *descName = stagedDescription.c_str();
		if (!Session_WriteSaveTextLine(description.get(), slotName.c_str(), true, true, "description slot name",
		                               descName) ||
		    !Session_WriteSaveTextLine(description.get(), label.c_str(), true, true, "description menu label",
		                               descName) ||
		    !Session_WriteSaveTextLine(description.get(), material.c_str(), true, false, "description preview image",
		                               descName) ||
		    (noOverwrite && !Session_WriteSaveTextLine(description.get(), "nooverwrite", false, false,
		                                               "description no-overwrite marker", descName))) {
			common->Warning("Failed to write description file '%s'\n", descName);
			return false;
		}
	}
	profile.Mark("description");

	kaFile *file = snapshot->file.get();
	const char *saveName = stagedSave.c_str();
	// The fields have no index, so their order is the format and must match what the loader reads.
	// The first failed write stops the ones after it.
	bool headerWritten = Session_WriteSaveGameString(file, SAVEGAME_GAME_NAME, "game name", saveName) &&
	                     Session_WriteSaveGameInt(file, SAVEGAME_OUTER_VERSION, "outer version", saveName) &&
	                     Session_WriteSaveGameString(file, mapName, "map name", saveName) &&
	                     Session_WriteSaveGameString(file, entityFilter, "entity filter", saveName);
	// A dict is written for each of the MAX_ASYNC_CLIENTS slots, used or not, so no count is
	// stored. The session's own copy is refreshed from the game on the way.
	for (int i = 0; headerWritten && i < MAX_ASYNC_CLIENTS; i++) {
		if (game != nullptr) {
			mapSpawnData.clientPersistentInfo[i] = game->PersistentInfoOf(i);
		}
		headerWritten = Session_WriteSaveGameDict(file, &mapSpawnData.clientPersistentInfo[i],
		                                          va("persistent player info %d", i), saveName);
	}
	if (!headerWritten) {
		common->Warning("Failed to write savegame header '%s'\n", saveName);
		return false;
	}
	if (game != nullptr) {
		// A GUI whose live state cannot be streamed raises an error: it ends this save as the
		// snapshot's own limit does, thrown out for the save's guard to undo, and says why.
		try {
			kaRecoverableLibErrors recover;
			game->SaveGame(file, kind);
		} catch (const kaException &error) {
			common->Warning("Failed to write savegame '%s': %s\n", saveName, error.GetError());
			throw;
		}
	}
	profile.Mark("serialize");

	// A worker's write must fit one durable write together with the trailer.
	std::shared_ptr<sessionSaveStorageJob_t> storageJob;
	// Read before queueing, because a job that copies on the worker takes the snapshot out of the
	// cell.
	const int snapshotLength = snapshot->file->Length();
	if ((autosaveWantsWorker || asyncCheckpointPreview) && Session_SaveJobsAsynchronous() && snapshotLength >= 1 &&
	    snapshotLength <= SAVEGAME_WORKER_MAX_SNAPSHOT) {
		storageJob = std::make_shared<sessionSaveStorageJob_t>();
		storageJob->stagedSavePath = Session_SaveFileOSPath(saveName);
		storageJob->stagedDescriptionPath = Session_SaveFileOSPath(stagedDescription.c_str());
		// The job gets its own copy of the bytes, so the worker never touches the main thread's
		// memory file.
		storageJob->description.assign(description->GetDataPtr(), size_t(description->Length()));
		bool queued = false;
		if (!storageJob->stagedSavePath.empty() && !storageJob->stagedDescriptionPath.empty()) {
			// The worker's durable write needs the folder; the file system's writes would make it.
			fileSystem->CreateOSPath(storageJob->stagedSavePath.c_str());
			queued = Session_QueueCheckpointStorage(storageJob, snapshot, com_saveGameCopyOnWorker.GetBool());
		}
		// A failed queueing puts the snapshot back in the cell. Without a job an autosave is
		// stored at once below, while a checkpoint waiting for its preview is still deferred.
		if (!queued) {
			storageJob.reset();
		}
	}
	const bool autosaveOnWorker = autosaveWantsWorker && storageJob != nullptr;
	profile.Mark("queue-storage");

	sessionSaveStorageStep_t storage;
	storage.snapshot = snapshot;
	// The timings are copied here, so marks made later on the local profile would be lost.
	storage.profile = profile;
	storage.stagedSave = stagedSave;
	storage.stagedDescription = stagedDescription;
	storage.stagedPreview = stagedPreview;
	storage.session = this;
	storage.generatedName = generatedName;
	storage.kind = kind;
	storage.previousQuicksave = previousQuicksave;
	storage.previousCheckpointSlot = previousCheckpointSlot;
	storage.finalSave = finalSave;
	storage.description = description;
	storage.scrubbedName = scrubbed;
	storage.finalDescription = finalDescription;
	storage.finalPreview = finalPreview;
	storage.asyncCheckpointPreview = asyncCheckpointPreview;
	storage.guard = guard;
	storage.autosaveOnWorker = autosaveOnWorker;
	storage.slotName = slotName;
	storage.storageJob = storageJob;
	storage.previewJob = previewJob;
	// Leaves the storage step as the owner, so the guard's life now follows the step and not this
	// function.
	guard.reset();
	if (!autosaveOnWorker && !asyncCheckpointPreview) {
		return storage.Run();
	}

	// The step moves to the heap because it must outlive this call. The pending function holds it,
	// and with it the guard.
	auto step = std::make_shared<sessionSaveStorageStep_t>(std::move(storage));
	sessionPendingCheckpoint = [step]() { return step->Run(); };
	sessionPendingCheckpointStorage = storageJob;
	sessionPendingCheckpointSince = Session_PendingSaveMilliseconds();
	// A commit job left from an earlier save must not be taken for this one's.
	sessionPendingCheckpointCommit.reset();
	if (asyncCheckpointPreview) {
		sessionPendingCheckpointPreview = stagedPreview;
		sessionPendingCheckpointPreviewReady = false;
		sessionPendingCheckpointPreviewStorage = previewJob;
	} else {
		sessionPendingCheckpointPreview.Empty();
		// With no preview to wait for, the pending save is marked ready at once.
		sessionPendingCheckpointPreviewReady = true;
		sessionPendingCheckpointPreviewStorage.reset();
	}
	SetSoundMute(mapChangeLoading);
	// True here means the save is under way, not that it is on disk; a later failure is undone by
	// the guard.
	return true;
}

/*
==============================================================
	Renderer restart and suspension
==============================================================
*/

bool kaSessionLocal::CanSaveForRendererRestart() {
	// Stricter than SaveGame: it also refuses during cinematics, which SaveGame allows for
	// autosaves, and during map loads, restores, demos and editing. Checking health and objectives
	// here avoids SaveGame's message boxes.
	return mapRunning && !mapChangeLoading && !restoringSaveGame && playbackDemo == nullptr &&
	       commandDemoFile == nullptr && !kaAsyncNetwork::multiViewDemo.IsPlaying() && com_editors == 0 &&
	       game != nullptr && !NetworkPlay() && !game->InCinematic() && !objectiveFailed && PlayerHealth() >= 1;
}

bool kaSessionLocal::SaveForRendererRestart() {
	// The server has no renderer to restart and nothing to say about it.
	if (Com_IsDedicatedServer()) {
		return false;
	}
	// More than 24 is the same limit as SaveGame's "below 25 is refused": 24 fails both tests and
	// 25 passes both.
	if (CanSaveForRendererRestart() && !NetworkPlay() && SavePathFreeMiB() > RENDERER_RESTART_MIN_FREE_MIB) {
		common->Printf("Saving '%s' to carry the game across the renderer restart\n", RENDERER_RESTART_SLOT);
		const bool saved = SaveGame(RENDERER_RESTART_SLOT, SAVE_TYPE_AUTOSAVE);
		// Settles anything still pending before the caller goes on with the restart.
		FinishPendingSave(true);
		return saved;
	}
	common->Printf("Not restarting the renderer: the game cannot be saved now\n");
	return false;
}

void kaSessionLocal::QueueRendererRestart() {
	kaCmdArgs args;
	// The command that picks the game up again is handed over as the argument of the engine
	// reload.
	args.AppendArg("resumeAfterRendererRestart");
	cmdSystem->SetupReloadEngine(args);
}
