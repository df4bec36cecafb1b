// What the session prepares of the retained menu pages and level pictures before they are needed.

#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/decls/DeclManager.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaignLocal.h"
#include "game/Game.h"
#include "platform/Sys.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionPrefetchMenus.h"
#include "ui/UserInterface.h"
#include "ui/retained/RetainedUI.h"

namespace {

// The page paths are named once because PrefetchRetainedLevel lists them and PrepareRetainedLevel
// loads them; the early fetch only helps if both use the same path.
const char *const PAUSE_PAGE = "guis/menu/pause.rui";
const char *const PAUSE_KRAVOK_PAGE = "guis/menu/pause_kravok.rui";
const char *const PAUSE_EMBERFALL_PAGE = "guis/menu/pause_emberfall.rui";
const char *const LOADGAME_PAGE = "guis/menu/loadgame.rui";
const char *const SAVEGAME_PAGE = "guis/menu/savegame.rui";
const char *const RESTARTLEVEL_PAGE = "guis/menu/restartlevel.rui";
const char *const RESTARTMENU_PAGE = "guis/menu/restartmenu.rui";
const char *const LOADGAME_EMBERFALL_PAGE = "guis/menu/loadgame_emberfall.rui";
const char *const SAVEGAME_EMBERFALL_PAGE = "guis/menu/savegame_emberfall.rui";
const char *const RESTARTLEVEL_EMBERFALL_PAGE = "guis/menu/restartlevel_emberfall.rui";
const char *const SETTINGS_EMBERFALL_PAGE = "guis/menu/settings_emberfall.rui";
const char *const MP_ESCAPE_PAGE = "guis/menu/mp_escape.rui";
const char *const MP_WELCOME_PAGE = "guis/menu/mp_welcome.rui";
const char *const MP_SUMMARY_PAGE = "guis/menu/mp_summary.rui";
const char *const MP_BUY_PAGE = "guis/menu/mp_buy.rui";
const char *const ARENA_PAUSE_PAGE = "guis/menu/arena_pause.rui";

const char *const GENERIC_LOADSCREEN = "gfx/guis/loadscreens/generic";

// A game's list of level pictures is short; a wild count must not stall the map change.
const int MAX_LEVEL_IMAGES = 1024;
// An idle slice keeps taking pictures while no more than this has passed since it began.
const int IDLE_SLICE_MSEC = 3;
// Counted from the first unforced call that finds pictures queued, no map running and a GUI
// active.
const int IDLE_START_DELAY_MSEC = 1000;

// All timing in PrecacheRetainedLevelshots reads this pointer, so a substitute clock drives both
// the start delay and the slice length.
int (*prefetchClock)() = Sys_Milliseconds;

bool PrefetchEmberfallActive() {
	return cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive");
}

bool BuyingEnabled(const kaDict &serverInfo) {
	return serverInfo.GetInt("si_isBuyingEnabled", "0") != 0;
}

// Loads the page into an empty slot; a loaded slot stays as it is.
void LoadPage(kaSessionLocal &session, kaUserInterface *&slot, const char *path, bool unique, bool checkHandOffs) {
	// The slot is a reference to the session's own pointer, so the result lands in the member. If
	// the lookup gives null, the slot stays empty and a later call tries again.
	if (slot == nullptr) {
		slot = session.FindRetainedGui(path, unique, checkHandOffs);
	}
}

} // namespace

// Passing null puts the system clock back.
void kaSessionLocal::OverrideRetainedPrefetchClock(int (*milliseconds)()) {
	prefetchClock = milliseconds != nullptr ? milliseconds : Sys_Milliseconds;
}

// Requests the documents of pages whose slots are still empty, without filling any slot;
// PrepareRetainedLevel does that. The kind of map comes from mapSpawnData.serverInfoDict, so that
// dictionary must already describe the coming map.
void kaSessionLocal::PrefetchRetainedLevel() {
	if (Com_IsDedicatedServer() || ui_retained.GetInteger() == 0) {
		return;
	}
	const bool multiplayer = Session_MultiplayerMapLoad(mapSpawnData.serverInfoDict);
	// Single player lists at most seven pages and multiplayer at most five. The lambda below does
	// not check the bound, so a longer list needs a larger array.
	const char *paths[8];
	int count = 0;
	const auto wanted = [&](const kaUserInterface *slot, const char *path) {
		if (slot == nullptr) {
			paths[count++] = path;
		}
	};
	if (multiplayer) {
		wanted(retainedMpEscapeGui, MP_ESCAPE_PAGE);
		wanted(retainedMpWelcomeGui, MP_WELCOME_PAGE);
		wanted(retainedMpSummaryGui, MP_SUMMARY_PAGE);
		if (BuyingEnabled(mapSpawnData.serverInfoDict)) {
			wanted(retainedMpBuyGui, MP_BUY_PAGE);
		}
		if (ui_arenaCampaignActive.GetBool()) {
			wanted(retainedArenaPauseGui, ARENA_PAUSE_PAGE);
		}
	} else {
		wanted(retainedPauseGui, PAUSE_PAGE);
		wanted(retainedPauseKravokGui, PAUSE_KRAVOK_PAGE);
		if (PrefetchEmberfallActive()) {
			wanted(retainedPauseEmberfallGui, PAUSE_EMBERFALL_PAGE);
		}
		wanted(retainedLoadGameGui, LOADGAME_PAGE);
		wanted(retainedSaveGameGui, SAVEGAME_PAGE);
		wanted(retainedRestartLevelGui, RESTARTLEVEL_PAGE);
		wanted(retainedRestartMenuGui, RESTARTMENU_PAGE);
	}
	UI_RetainedPrefetchDocuments(paths, count);
	UI_RetainedPrefetchGameplayDocuments(multiplayer);
}

// Fills the page slots for the coming map. Leftovers of the last level are retired first, then
// each kind of map loads its own pages; slots that are still loaded are reused.
void kaSessionLocal::PrepareRetainedLevel(const char *mapPath, bool multiplayer) {
	// The server shows no pages, so it keeps none ready.
	if (Com_IsDedicatedServer()) {
		return;
	}
	// What the menus kept of the last level.
	RetireRetainedMultiplayer(false);
	retainedStockPageFromCard = false;
	retainedCardStockPage.Empty();

	if (multiplayer) {
		// Either cvar is enough here, while PrefetchRetainedLevel looks at ui_retained alone. With
		// ui_retained 0 and ui_retainedMultiplayer 1, the pages are loaded here with no early
		// fetch before them.
		if (ui_retainedMultiplayer.GetBool() || ui_retained.GetInteger() != 0) {
			LoadPage(*this, retainedMpEscapeGui, MP_ESCAPE_PAGE, false, false);
			LoadPage(*this, retainedMpWelcomeGui, MP_WELCOME_PAGE, false, false);
			LoadPage(*this, retainedMpSummaryGui, MP_SUMMARY_PAGE, false, false);
			if (BuyingEnabled(mapSpawnData.serverInfoDict)) {
				LoadPage(*this, retainedMpBuyGui, MP_BUY_PAGE, false, false);
			}
			if (ui_arenaCampaignActive.GetBool()) {
				LoadPage(*this, retainedArenaPauseGui, ARENA_PAUSE_PAGE, false, false);
			}
		}
		// A page kept from an earlier map still holds its old state, so the tab goes back to 0 on
		// each multiplayer map. This sits outside the cvar test, so it also reaches pages loaded
		// before the cvars were turned off.
		for (kaUserInterface *page : {retainedMpEscapeGui, retainedMpWelcomeGui, retainedMpSummaryGui}) {
			if (page != nullptr) {
				page->SetStateInt("card.tab", 0);
			}
		}
		return;
	}

	if (ui_retained.GetInteger() == 0) {
		return;
	}
	LoadPage(*this, retainedPauseGui, PAUSE_PAGE, false, true);
	LoadPage(*this, retainedPauseKravokGui, PAUSE_KRAVOK_PAGE, false, true);
	if (PrefetchEmberfallActive()) {
		LoadPage(*this, retainedPauseEmberfallGui, PAUSE_EMBERFALL_PAGE, false, true);
		// These Emberfall pages only have their documents fetched; their slots stay empty here.
		// The settings page has no slot test, so the list holds between one and four paths.
		const char *paths[4];
		int count = 0;
		if (retainedEmberfallLoadGameGui == nullptr) {
			paths[count++] = LOADGAME_EMBERFALL_PAGE;
		}
		if (retainedEmberfallSaveGameGui == nullptr) {
			paths[count++] = SAVEGAME_EMBERFALL_PAGE;
		}
		if (retainedEmberfallRestartLevelGui == nullptr) {
			paths[count++] = RESTARTLEVEL_EMBERFALL_PAGE;
		}
		paths[count++] = SETTINGS_EMBERFALL_PAGE;
		UI_RetainedPrefetchDocuments(paths, count);
	}
	// The load, save and restart pages are only loaded once the pause page itself exists.
	if (retainedPauseGui != nullptr) {
		// LoadPage would skip a filled slot by itself; the outer test is there so that the generic
		// picture is precached only when the load page has just been loaded, not on each map.
		if (retainedLoadGameGui == nullptr) {
			LoadPage(*this, retainedLoadGameGui, LOADGAME_PAGE, true, false);
			if (retainedLoadGameGui != nullptr) {
				UI_RetainedPrecacheImage(GENERIC_LOADSCREEN);
			}
		}
		LoadPage(*this, retainedSaveGameGui, SAVEGAME_PAGE, true, false);
		LoadPage(*this, retainedRestartLevelGui, RESTARTLEVEL_PAGE, true, false);
		LoadPage(*this, retainedRestartMenuGui, RESTARTMENU_PAGE, true, false);
	}
	retainedNewestSaveTime = Session_NewestSaveTime();
	const kaStr shot = RetainedPauseShot(mapPath, nullptr);
	UI_RetainedPrecacheImage(shot.c_str());
}

// Uses the same multiplayer test as PrefetchRetainedLevel, so the server info must not change kind
// between the two calls, or a different set would be settled than was fetched.
void kaSessionLocal::SettleRetainedLevelPrefetch() {
	if (Com_IsDedicatedServer()) {
		return;
	}
	UI_RetainedSettleGameplayDocuments(Session_MultiplayerMapLoad(mapSpawnData.serverInfoDict));
}

// The game hands over its picture list through the main menu's state: it publishes
// level_image_count and the keys level_image_0, level_image_1 and so on, which are read back here.
void kaSessionLocal::PrecacheRetainedLevelImages() {
	if (Com_IsDedicatedServer()) {
		return;
	}
	if ((retainedPauseGui == nullptr && retainedPauseKravokGui == nullptr && retainedPauseEmberfallGui == nullptr) ||
	    game == nullptr || mainMenuGui == nullptr) {
		return;
	}
	// Zeroed first, so a game that publishes nothing gives an empty list instead of the count left
	// by the previous level.
	mainMenuGui->SetStateInt("level_image_count", 0);
	game->PublishGuiData("retainedLevelImages", mainMenuGui);
	const kaDict &state = mainMenuGui->State();
	const int published = state.GetInt("level_image_count", "0");
	// Only the upper end needs clamping: 5000 becomes 1024, while a negative count simply makes
	// the loop run zero times.
	const int count = published < MAX_LEVEL_IMAGES ? published : MAX_LEVEL_IMAGES;
	for (int i = 0; i < count; i++) {
		const kaKeyValue *pair = state.FindKey(va("level_image_%d", i));
		// A gap in the numbering becomes an empty name and goes through the same source and
		// installed tests as a real one.
		const char *name = pair != nullptr ? pair->Value().c_str() : "";
		if (UI_RetainedImageSource(name) && Session_ImageInstalled(name)) {
			UI_RetainedPrecacheImage(name);
		}
	}
}

// Adds a picture entry, not a map entry, so a forced drain takes it only when maps is false. A
// null name is stored as empty, and a name queued twice is processed twice.
void kaSessionLocal::QueueRetainedLevelshot(const char *name, bool registerMaterial) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	if (levelshotQueue.GetGrowthStep() <= 0) {
		levelshotQueue.SetGrowthStep(kaList<retainedLevelshot_t>::DEFAULT_GRANULARITY);
	}
	levelshotQueue.Append({name != nullptr ? name : "", false, registerMaterial});
}

// Drains the queue in one of two ways. A forced call takes every entry whose isMap equals maps,
// however long that lasts. An unforced call ignores maps and works from the front in short slices,
// leaving the rest for later calls.
void kaSessionLocal::PrecacheRetainedLevelshots(bool force, bool maps) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	if (levelshotQueue.Num() == 0) {
		return;
	}
	const int begin = prefetchClock();
	if (!force) {
		if (mapRunning || !IsGUIActive()) {
			return;
		}
		// The first idle call only sets the deadline: at 5000 it stores 6000 and returns.
		if (levelshotIdleMsec == 0) {
			levelshotIdleMsec = begin + IDLE_START_DELAY_MSEC;
			if (levelshotIdleMsec == 0) {
				levelshotIdleMsec = 1; // 0 means not armed
			}
			return;
		}
		// Negative until the deadline is reached: at 5400 against 6000 the difference is -600 and
		// nothing is read.
		if (begin - levelshotIdleMsec < 0) {
			return;
		}
	}

	// The earlier value is kept and put back after the drain, so a call made during a load does
	// not end that load's inside state. A return added in between would have to restore it too.
	const bool insideLoad = declManager != nullptr && declManager->GetInsideLoad();
	if (declManager != nullptr) {
		declManager->SetInsideLoad(true);
	}
	// A map entry holds a map path that must first be turned into its picture; a picture entry
	// names the image directly and may need its material found beforehand.
	const auto precache = [this](const retainedLevelshot_t &entry) {
		if (entry.isMap) {
			const kaStr shot = RetainedPauseShot(entry.name.c_str(), nullptr);
			UI_RetainedPrecacheImage(shot.c_str());
			return;
		}
		if (entry.registerMaterial && declManager != nullptr) {
			declManager->FindMaterial(entry.name.c_str(), true);
		}
		UI_RetainedPrecacheImage(entry.name.c_str());
	};

	int read = 0;
	if (force) {
		// The index only advances past entries of the other kind, since removal moves the next
		// entry into place. From picture A, map B, picture C with maps false, A is taken at 0, B
		// is stepped over, and C is taken at 1. Matching entries queued meanwhile are reached too,
		// because the length is read again each time.
		for (int i = 0; i < levelshotQueue.Num();) {
			if (levelshotQueue[i].isMap != maps) {
				i++;
				continue;
			}
			// Taken off first: precaching may queue more.
			const retainedLevelshot_t entry = levelshotQueue[i];
			levelshotQueue.RemoveIndex(i);
			precache(entry);
			read++;
		}
	} else {
		// At least one entry is taken per slice, so a slow picture cannot stall the queue for
		// good. With 3 ms gone another is started; with 4 ms gone the slice ends. The early return
		// on an empty queue makes index 0 valid here.
		do {
			const retainedLevelshot_t entry = levelshotQueue[0];
			levelshotQueue.RemoveIndex(0);
			precache(entry);
			read++;
		} while (levelshotQueue.Num() > 0 && prefetchClock() - begin <= IDLE_SLICE_MSEC);
	}

	if (declManager != nullptr) {
		declManager->SetInsideLoad(insideLoad);
	}
	if (ui_retainedTrace.GetBool() && common != nullptr) {
		common->Printf("RETAINED_LEVELSHOTS %s read=%d left=%d ms=%d\n", !force ? "idle" : (maps ? "maps" : "pictures"),
		               read, levelshotQueue.Num(), prefetchClock() - begin);
	}
}
