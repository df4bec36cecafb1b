// Campaign selection: the game folders of each built-in campaign, remounting them in place or
// reloading the engine, and the selector and skill pages.

#include <algorithm>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/CommonStartup.h"
#include "engine/common/DedicatedServer.h"
#include "engine/common/GameModule.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "engine/session/campaigns/ArenaCampaign.h"
#include "lib/Lib.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"
#include "sound/SoundSystem.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionCampaignMenus.h"
#include "ui/UserInterface.h"
#include "ui/UserInterfaceManager.h"

namespace {

// The .rui pages are looked up with FindRetainedGui and may be unavailable; the .gui menu is the
// fallback for them.
const char *const SINGLEPLAYER_PAGE = "guis/menu/singleplayer.rui";
const char *const CAMPAIGNS_PAGE = "guis/menu/campaigns.rui";
const char *const SKILL_PAGE = "guis/menu/campaign_skill.rui";
const char *const CHAPTERS_PAGE = "guis/menu/chapters.rui";
const char *const STOCK_CAMPAIGN_MENU = "guis/campaign_menu.gui";

// These are string table keys. The retained pages are given the key itself, while the stock menu
// is given text already passed through Session_Translate.
const char *const THARN4_TITLE = "#str_230039";
const char *const EMBERFALL_TITLE = "#str_230040";

const int DEFERRED_SWITCH_MSEC = 400;
const int DETAIL_LEAVE_MSEC = 300;
const int DETAIL_ENTER_MSEC = 350;

// Indexed by skill, so its five entries must match the range 0 to 4 that ClampSkill enforces.
const char *const SKILL_DESCRIPTIONS[] = {"#str_200183", "#str_200019", "#str_200184", "#str_200185", "#str_41118"};

// While this is null, RemountCampaign uses Com_RemountCampaign.
bool (*remountOverride)(const char *gameDir, const char *baseDir) = nullptr;

enum campaignId_t { CAMPAIGN_NONE, CAMPAIGN_THARN4, CAMPAIGN_EMBERFALL, CAMPAIGN_ARENA };

// Ignores case, and maps null or unknown names to CAMPAIGN_NONE, on which SelectCampaign and
// RemountCampaign return without doing anything. CampaignName gives back the lower-case spelling
// used in queued commands.
campaignId_t CampaignOf(const char *identifier) {
	if (identifier == nullptr) {
		return CAMPAIGN_NONE;
	}
	if (kaStr::Icmp(identifier, "tharn4") == 0) {
		return CAMPAIGN_THARN4;
	}
	if (kaStr::Icmp(identifier, "emberfall") == 0) {
		return CAMPAIGN_EMBERFALL;
	}
	if (kaStr::Icmp(identifier, "arena") == 0) {
		return CAMPAIGN_ARENA;
	}
	return CAMPAIGN_NONE;
}

const char *CampaignName(campaignId_t id) {
	switch (id) {
	case CAMPAIGN_THARN4:
		return "tharn4";
	case CAMPAIGN_EMBERFALL:
		return "emberfall";
	case CAMPAIGN_ARENA:
		return "arena";
	default:
		return "";
	}
}

const char *CVarText(const char *name) {
	return cvarSystem != nullptr ? cvarSystem->GetCVarString(name) : "";
}

bool CVarFlag(const char *name) {
	return cvarSystem != nullptr && cvarSystem->GetCVarBool(name);
}

void SetCVar(const char *name, const char *value) {
	if (cvarSystem != nullptr) {
		cvarSystem->SetCVarString(name, value);
	}
}

bool EmberfallMounted() {
	return CVarFlag("fs_emberfallActive");
}

void AppendCommand(const char *text) {
	if (cmdSystem != nullptr) {
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, text);
	}
}

// Appends the switch to the command buffer rather than remounting inside the current call, which
// may come from a page that is still handling its own request. The suffix carries its own leading
// space.
void QueueRemount(const char *identifier, const char *suffix) {
	AppendCommand(va("campaignRemount %s%s\n", identifier, suffix));
}

emberfallContentInfo_t EmberfallContent() {
	return fileSystem != nullptr ? fileSystem->GetEmberfallContentInfo() : emberfallContentInfo_t{};
}

kaUserInterface *FindStockCampaignMenu() {
	return UI_FindShippedGui(STOCK_CAMPAIGN_MENU);
}

int ClampSkill(int skill) {
	return std::clamp(skill, 0, 4);
}

// Accepts a campaign and at most one option, so start and chapters are never both set on success.
// The campaign name itself is not checked here.
bool ParseCampaignCommand(const kaCmdArgs &args, const char *usage, bool &start, bool &chapters) {
	start = false;
	chapters = false;
	if (args.Argc() < 2 || args.Argc() > 3) {
		common->Printf("%s", usage);
		return false;
	}
	if (args.Argc() == 3) {
		start = kaStr::Icmp(args.Argv(2), "start") == 0;
		chapters = kaStr::Icmp(args.Argv(2), "chapters") == 0;
		if (!start && !chapters) {
			common->Printf("%s", usage);
			return false;
		}
	}
	return true;
}

} // namespace

// Passing null brings back the normal remount.
void Session_OverrideCampaignRemount(bool (*remount)(const char *gameDir, const char *baseDir)) {
	remountOverride = remount;
}

// Works out the folders a campaign should run from. The arena uses the stock base folder without
// any mod. The other two keep the active mod where possible: with a mod folder "mymod" active, the
// add-on gives "mymod" over "tzxbase", and the base campaign gives "mymod" with an empty base.
void Session_CampaignGameDirs(bool addOn, bool arena, kaStr &gameDir, kaStr &baseDir) {
	gameDir = addOn ? "tzxbase" : "basevlq";
	baseDir.Empty();
	if (arena || fileSystem == nullptr) {
		return;
	}
	const kaStr active = fileSystem->GetActiveGameDir() != nullptr ? fileSystem->GetActiveGameDir() : "";
	// An active stock folder is not a mod, so the defaults set above stand.
	if (active.IsEmpty() || active.Icmp("tzbase") == 0 || active.Icmp("basevlq") == 0 ||
	    active.Icmp("tzxbase") == 0) {
		return;
	}
	kaModInfo info;
	// A mod may declare that it belongs to one campaign. If that is the other one, the mod is left
	// out and the stock folder is used. A mod without readable info, or one that names neither
	// campaign, is kept.
	if (fileSystem->GetModInfo(active.c_str(), info, nullptr)) {
		const bool otherOnly = (addOn && info.campaign.Icmp("tharn4") == 0) ||
		                       (!addOn && info.campaign.Icmp("emberfall") == 0);
		if (otherOnly) {
			common->Printf("Mod '%s' plays over %s only (mod.json campaign); leaving it for this campaign\n",
			               active.c_str(), addOn ? "Tharn 4" : "The Emberfall");
			return;
		}
	}
	gameDir = active;
	baseDir = addOn ? "tzxbase" : "";
}

// True if anything about the running engine differs from the wanted folders: the active folder,
// either folder cvar, the add-on mount or the game module. The cvars are compared as well as the
// active folder because they can be changed without a remount, as Session_SelectModForCampaign
// does.
bool Session_CampaignNeedsReload(const char *gameDir, const char *baseDir) {
	const char *game = gameDir != nullptr ? gameDir : "";
	const char *base = baseDir != nullptr ? baseDir : "";
	// The add-on counts as wanted whether its folder is the game folder itself or the base
	// underneath a mod.
	const bool addOn = kaStr::Icmp(game, "tzxbase") == 0 || kaStr::Icmp(base, "tzxbase") == 0;
	const char *active = fileSystem != nullptr && fileSystem->GetActiveGameDir() != nullptr
	                         ? fileSystem->GetActiveGameDir()
	                         : "";
	return kaStr::Icmp(active, game) != 0 || kaStr::Icmp(CVarText("fs_game"), game) != 0 ||
	       kaStr::Icmp(CVarText("fs_game_base"), base) != 0 || EmberfallMounted() != addOn ||
	       kaStr::Icmp(com_activeGameModule.GetString(), "game_sp") != 0;
}

// Only sets the cvars; nothing is mounted here. A base that is empty or the add-on folder is
// brought into line with what is mounted now, while any other base is left as it is.
void Session_SelectModForCampaign(const char *modDir) {
	SetCVar("fs_game", modDir != nullptr ? modDir : "");
	const char *base = CVarText("fs_game_base");
	if (base[0] == '\0' || kaStr::Icmp(base, "tzxbase") == 0) {
		SetCVar("fs_game_base", EmberfallMounted() ? "tzxbase" : "");
	}
}

// Clamps before indexing the descriptions, so an out-of-range skill such as 9 shows and stores 4.
// Callers pass translate as true for the stock menu and false for retained pages.
void Session_SetCampaignPageSkill(kaUserInterface *page, int skill, bool translate) {
	if (page == nullptr) {
		return;
	}
	const int clamped = ClampSkill(skill);
	page->SetStateInt("skill", clamped);
	const char *description = SKILL_DESCRIPTIONS[clamped];
	page->SetStateString("skill_description", translate ? Session_Translate(description) : description);
}

// An in-place remount is allowed only from an idle single-player menu: no map, load, demo, editor
// or network session, and no other game module queued. The game_sp module must already be active,
// because the remount path, unlike ReloadEngineForCampaign, does not ask for a module.
bool kaSessionLocal::CanRemountCampaign() {
	if (Com_IsDedicatedServer()) {
		return false;
	}
	return com_campaignRemount.GetInteger() != 0 && ::game != nullptr && !mapRunning &&
	       !mapChangeLoading && !restoringSaveGame && playbackDemo == nullptr && recordingDemo == nullptr &&
	       !IsDemoPlaybackActive() && !com_editorActive && com_editors == 0 &&
	       !kaAsyncNetwork::server.IsActive() && !kaAsyncNetwork::client.IsActive() &&
	       com_SingleDeclFile.GetInteger() == 0 && kaStr::Icmp(com_activeGameModule.GetString(), "game_sp") == 0 &&
	       com_nextGameModule.GetString()[0] == '\0';
}

// The heavier way to switch, used when a remount is not allowed or has failed. The folders and
// module are set as cvars first, and a campaignSelect command with the same choice is handed to
// the reload so that the selection can carry on afterwards. If both options are set, start wins.
void kaSessionLocal::ReloadEngineForCampaign(const char *identifier, const char *gameDir, const char *baseDir,
                                             bool start, bool chapters) {
	if (Com_IsDedicatedServer() || cmdSystem == nullptr) {
		return;
	}
	SetCVar("fs_game", gameDir != nullptr ? gameDir : "");
	SetCVar("fs_game_base", baseDir != nullptr ? baseDir : "");
	SetCVar("si_gameType", "singleplayer");
	SetCVar("com_nextGameModule", "game_sp");
	kaCmdArgs args;
	args.AppendArg("campaignSelect");
	args.AppendArg(identifier);
	if (start) {
		args.AppendArg("start");
	} else if (chapters) {
		args.AppendArg("chapters");
	}
	cmdSystem->SetupReloadEngineMenu(args);
}

// Entry point for choosing a campaign. With the right folders mounted it opens the page or starts
// the game directly. Otherwise it queues campaignRemount or reloads the engine, and both of those
// lead back here once the folders have changed.
void kaSessionLocal::SelectCampaign(const char *identifier, bool start, bool chapters) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	const campaignId_t id = CampaignOf(identifier);
	if (id == CAMPAIGN_NONE) {
		return;
	}
	const char *name = CampaignName(id);
	const bool addOn = id == CAMPAIGN_EMBERFALL;
	if (addOn) {
		const emberfallContentInfo_t content = EmberfallContent();
		// Checked before any cvar is touched, so choosing an incomplete add-on leaves the current
		// campaign as it was.
		if (!content.complete) {
			common->Warning("Emberfall campaign is unavailable; missing %s", content.missing.c_str());
			OpenCampaignSelector(true, false, false);
			return;
		}
	}

	kaStr gameDir;
	kaStr baseDir;
	Session_CampaignGameDirs(addOn, id == CAMPAIGN_ARENA, gameDir, baseDir);
	common->StartupVariable("si_gameType", true);

	if (Session_CampaignNeedsReload(gameDir.c_str(), baseDir.c_str())) {
		// Set only by RemountCampaign just before it calls back here. Clearing it after the
		// warning lets the player try again later.
		if (campaignRemountRetried) {
			// The remount went through and the folders are still wrong: switching again would loop.
			common->Warning("The %s campaign could not be mounted (fs_game '%s', fs_game_base '%s')", name,
			                CVarText("fs_game"), CVarText("fs_game_base"));
			campaignRemountRetried = false;
			OpenCampaignSelector(true, false, false);
			return;
		}
		SetCVar("si_gameType", "singleplayer");
		if (start) {
			// Starting replaces a switch still waiting behind the skill page; without this the
			// deferred command could be issued as well.
			pendingCampaignPage = nullptr;
			pendingCampaignIssued = false;
			if (CanRemountCampaign()) {
				QueueRemount(name, " start");
			} else {
				ReloadEngineForCampaign(name, gameDir.c_str(), baseDir.c_str(), true, false);
			}
			return;
		}
		if (!CanRemountCampaign()) {
			ReloadEngineForCampaign(name, gameDir.c_str(), baseDir.c_str(), false, chapters);
			return;
		}
		if (chapters) {
			QueueRemount(name, " chapters");
		} else if (id == CAMPAIGN_ARENA || !OpenRetainedCampaignSkill(addOn ? 1 : 0)) {
			QueueRemount(name, "");
		} else {
			// The skill page shows at once; the folders follow once the page has had a moment.
			pendingCampaignPage = foregroundGui;
			pendingCampaignName = name;
			pendingCampaignApplyMsec = Session_GuiTime() + DEFERRED_SWITCH_MSEC;
			pendingCampaignIssued = false;
		}
		return;
	}

	// The folders are right, so a later mismatch is a new problem and gets its own remount
	// attempt.
	campaignRemountRetried = false;
	common->Printf("CAMPAIGN_SELECTED id=%s gameDir=%s module=%s\n", name, gameDir.c_str(),
	               com_activeGameModule.GetString());
	if (id != CAMPAIGN_ARENA && start) {
		StartNewGame(addOn ? "game/m01_zizididad_trench1" : "game/airdefense1", false, "");
		return;
	}
	if (id == CAMPAIGN_ARENA) {
		StartMenu(false);
		arenaCampaign.OpenBrowser();
		return;
	}
	// -1 takes the title from the mounted content, which is known to match the chosen campaign at
	// this point.
	const bool opened = chapters ? OpenRetainedCampaignChapters() : OpenRetainedCampaignSkill(-1);
	if (opened) {
		return;
	}
	// The retained page could not be opened, so the stock menu is filled in with the same choices.
	// If that is missing as well, the arena's command handler is the last resort.
	kaUserInterface *gui = FindStockCampaignMenu();
	if (gui == nullptr) {
		StartMenu(false);
		arenaCampaign.HandleGuiCommand("arenaMissionOpen");
		return;
	}
	// View 1 is the skill view; OpenCampaignSelector sets 0 for the campaign list on the same
	// menu.
	gui->SetStateInt("campaign_view", 1);
	Session_SetCampaignPageSkill(gui, cvarSystem != nullptr ? cvarSystem->GetCVarInteger("g_skill") : 1, true);
	gui->SetStateBool("turbo", false);
	gui->SetStateString("campaign_title", Session_Translate(addOn ? EMBERFALL_TITLE : THARN4_TITLE));
	kaStr crumb = Session_Translate("#str_42000");
	crumb += "  /  ";
	crumb += Session_Translate("#str_230038");
	gui->SetStateString("campaign_crumb", crumb.c_str());
	PublishCampaignChapters(gui, -1);
	SetGUI(gui, nullptr);
	gui->StateChanged(Session_GuiTime());
}

// Carries out the queued campaignRemount command. A non-null page is the skill page that was
// already shown while the switch was waiting; null means that the page still has to be opened or
// the game started.
void kaSessionLocal::RemountCampaign(const char *identifier, bool start, bool chapters, kaUserInterface *page) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	const campaignId_t id = CampaignOf(identifier);
	if (id == CAMPAIGN_NONE) {
		return;
	}
	const char *name = CampaignName(id);
	kaStr gameDir;
	kaStr baseDir;
	Session_CampaignGameDirs(id == CAMPAIGN_EMBERFALL, id == CAMPAIGN_ARENA, gameDir, baseDir);
	// The folders may already be right by the time the command runs; then there is nothing to
	// mount.
	if (!Session_CampaignNeedsReload(gameDir.c_str(), baseDir.c_str())) {
		SelectCampaign(name, start, chapters);
		return;
	}
	// Checked again because the command runs later than the moment it was queued, and a map or
	// demo may have started in between.
	if (!CanRemountCampaign()) {
		ReloadEngineForCampaign(name, gameDir.c_str(), baseDir.c_str(), start, chapters);
		return;
	}
	SetCVar("si_gameType", "singleplayer");
	const bool remounted = remountOverride != nullptr ? remountOverride(gameDir.c_str(), baseDir.c_str())
	                                                  : Com_RemountCampaign(gameDir.c_str(), baseDir.c_str());
	// A failed remount falls back to a full engine reload with the same choice.
	if (!remounted) {
		ReloadEngineForCampaign(name, gameDir.c_str(), baseDir.c_str(), start, chapters);
		return;
	}
	CampaignRemounted();

	// The player is still on the waiting page, so only its title is refreshed. Going through
	// SelectCampaign would open the page again and reset the skill and turbo already picked there.
	if (page != nullptr && page == foregroundGui) {
		page->SetStateString("campaign_title", EmberfallMounted() ? EMBERFALL_TITLE : THARN4_TITLE);
		page->StateChanged(Session_GuiTime());
		common->Printf("CAMPAIGN_SELECTED id=%s gameDir=%s module=%s\n", name,
		               fileSystem != nullptr ? fileSystem->GetActiveGameDir() : "", com_activeGameModule.GetString());
	} else {
		// Raised before the call so that SelectCampaign, if it still finds the wrong folders,
		// warns and returns to the selector instead of queuing yet another remount.
		campaignRemountRetried = true;
		SelectCampaign(name, start, chapters);
	}

	const char *switchExec = com_campaignSwitchExec.GetString();
	if (switchExec[0] != '\0') {
		AppendCommand(va("exec %s\n", switchExec));
	}
}

// Brings session state in line after a successful remount. The menu sound is started only while no
// map is running.
void kaSessionLocal::CampaignRemounted() {
	if (Com_IsDedicatedServer()) {
		return;
	}
	UI_ForgetRetainedPauseFamily(this);
	if (!mapRunning && menuSoundWorld != nullptr) {
		menuSoundWorld->PlayShaderDirectly("main_menu", 2);
	}
}

// Watches the switch deferred by SelectCampaign. It does nothing without a waiting page or once
// the command has been issued. A page opened at time 1000 gets its remount at 1400 or on the first
// call after that.
void kaSessionLocal::UpdatePendingCampaignRemount() {
	if (Com_IsDedicatedServer() || pendingCampaignPage == nullptr || pendingCampaignIssued) {
		return;
	}
	// Leaving the page, beginning a detail transition or starting a map cancels the switch, and
	// the previously mounted folders stay in use.
	if (foregroundGui != pendingCampaignPage || retainedDetailGui != nullptr || mapRunning) {
		if (ui_retainedTrace.GetBool()) {
			common->Printf("CAMPAIGN_SWITCH cancelled to=%s: the page was left first\n", pendingCampaignName.c_str());
		}
		pendingCampaignPage = nullptr;
		pendingCampaignName.Empty();
		return;
	}
	if (Session_GuiTime() >= pendingCampaignApplyMsec) {
		// Keeps later calls from appending the command again. The page is kept as well, because
		// Session_CampaignRemount_f hands it on only when this flag is set.
		pendingCampaignIssued = true;
		AppendCommand(va("campaignRemount %s\n", pendingCampaignName.c_str()));
	}
}

// Without campaigns it opens the single-player home page, or the arena's own selector if that page
// is unavailable. With campaigns it opens the campaign list, retained if possible and otherwise on
// the stock menu. If neither exists, the current screen stays.
void kaSessionLocal::OpenCampaignSelector(bool campaigns, bool fromArena, bool fromChapters) {
	if (Com_IsDedicatedServer()) {
		return;
	}
	const bool retainedOn = ui_retained.GetInteger() != 0;
	if (!campaigns) {
		kaUserInterface *home = retainedOn ? FindRetainedGui(SINGLEPLAYER_PAGE) : nullptr;
		if (home == nullptr) {
			arenaCampaign.OpenSelector();
			return;
		}
		home->SetStateBool("from_arena", fromArena);
		kaList<kaStr> names;
		kaList<saveGameTime_t> times;
		GetSaveGameList(names, times);
		kaStr campaignShot;
		// The first time entry is taken as the newest save, and its index points into the separate
		// names list. The bounds are checked before it is used; with no usable save the shot name
		// stays empty.
		if (times.Num() > 0 && times[0].index >= 0 && times[0].index < names.Num()) {
			const kaStr &newest = names[times[0].index];
			kaStr description;
			const bool read = Session_MenuReadSaveDescription(newest.c_str(), description);
			campaignShot = Session_RetainedSaveShot(newest.c_str(), description.c_str(), read,
			                                        "gfx/guis/loadscreens/generic");
		}
		Session_PublishSummaryShot(this, home, "summary.campaign.shot", campaignShot.c_str(), nullptr);
		const kaStr arenaShot = arenaCampaign.SelectedLevelshot();
		Session_PublishSummaryShot(this, home, "summary.arena.shot", arenaShot.c_str(), nullptr);
		home->StateChanged(Session_GuiTime());
		SetGUI(home, nullptr);
		home->StateChanged(Session_GuiTime());
		return;
	}

	kaUserInterface *page = retainedOn ? FindRetainedGui(CAMPAIGNS_PAGE) : nullptr;
	const bool retained = page != nullptr;
	// The stock menu holds both the list and the skill view, so it has to be switched to the list.
	// The summary shots further down are published for the retained page alone.
	if (!retained) {
		page = FindStockCampaignMenu();
		if (page == nullptr) {
			return;
		}
		page->SetStateInt("campaign_view", 0);
	}
	const emberfallContentInfo_t content = EmberfallContent();
	const bool chosen = EmberfallMounted();
	page->SetStateBool("emberfall_ready", content.complete);
	page->SetStateBool("emberfall_present", content.present);
	page->SetStateBool("emberfall_chosen", chosen);
	if (retained) {
		// Marked as the current campaign only if it is both mounted and complete, whereas
		// emberfall_chosen reports the mount alone.
		page->SetStateBool("campaign.emberfall", chosen && content.complete);
		page->SetStateBool("from_chapters", fromChapters);
		kaStr firstShot;
		kaStr furthestShot;
		CampaignSummaryShots(firstShot, furthestShot);
		Session_PublishSummaryShot(this, page, "summary.newgame.shot", firstShot.c_str(), nullptr);
		Session_PublishSummaryShot(this, page, "summary.chapters.shot", furthestShot.c_str(), nullptr);
	}
	page->StateChanged(Session_GuiTime());
	SetGUI(page, nullptr);
	page->StateChanged(Session_GuiTime());
}

// A positive addOn means Emberfall, 0 means Tharn 4 and a negative value asks what is mounted.
// False means that nothing was changed, so the caller can use another route. Each opening resets
// turbo and takes the skill from g_skill.
bool kaSessionLocal::OpenRetainedCampaignSkill(int addOn) {
	if (Com_IsDedicatedServer() || ui_retained.GetInteger() == 0) {
		return false;
	}
	kaUserInterface *page = FindRetainedGui(SKILL_PAGE);
	if (page == nullptr) {
		return false;
	}
	Session_SetCampaignPageSkill(page, cvarSystem != nullptr ? cvarSystem->GetCVarInteger("g_skill") : 1, false);
	page->SetStateBool("turbo", false);
	const bool emberfall = addOn > 0 || (addOn < 0 && EmberfallMounted());
	page->SetStateString("campaign_title", emberfall ? EMBERFALL_TITLE : THARN4_TITLE);
	SetGUI(page, nullptr);
	page->StateChanged(Session_GuiTime());
	return true;
}

// Starts a timed transition into or out of a skill or chapter page and records where it leads.
// Only one may run at a time, so a request during another is ignored. This method does not open
// the target page itself when a transition begins; it stores the kind, the campaign and the end
// time for that.
void kaSessionLocal::BeginRetainedCampaignSkill(kaUserInterface *page, const char *identifier, bool leaving,
                                                bool chapters) {
	if (Com_IsDedicatedServer() || page == nullptr || retainedDetailGui != nullptr) {
		return;
	}
	const campaignId_t id = CampaignOf(identifier);
	int duration = 0;
	if (leaving) {
		// With reduced motion, or no retained page to return to, the selector opens at once and no
		// transition is recorded.
		if (FindRetainedGui(CAMPAIGNS_PAGE) == nullptr || ui_retainedReducedMotion.GetBool()) {
			OpenCampaignSelector(true, false, chapters);
			return;
		}
		// The kinds are 1 for entering the skill page, 2 for leaving it, 3 for entering the
		// chapters and 4 for leaving them.
		retainedDetailKind = chapters ? 4 : 2;
		retainedDetailCampaign = identifier != nullptr ? identifier : "";
		page->HandleNamedEvent("detailLeave");
		Session_PumpApplicationActions(page, this);
		duration = DETAIL_LEAVE_MSEC;
	} else {
		// The arena has no skill or chapter page here, so it cannot be entered this way. When
		// leaving, any identifier is accepted.
		if (id != CAMPAIGN_THARN4 && id != CAMPAIGN_EMBERFALL) {
			return;
		}
		const char *name = CampaignName(id);
		if (FindRetainedGui(chapters ? CHAPTERS_PAGE : SKILL_PAGE) == nullptr || ui_retainedReducedMotion.GetBool()) {
			SelectCampaign(name, false, chapters);
			return;
		}
		retainedDetailKind = chapters ? 3 : 1;
		retainedDetailCampaign = name;
		page->HandleNamedEvent(chapters                   ? "detailEnterChapters"
		                       : id == CAMPAIGN_EMBERFALL ? "detailEnterEmberfall"
		                                                  : "detailEnterTharn4");
		Session_PumpApplicationActions(page, this);
		duration = DETAIL_ENTER_MSEC;
	}
	retainedDetailEntering = !leaving;
	// A non-null page marks the transition as running. It also makes UpdatePendingCampaignRemount
	// drop a switch that has not been issued yet, so going back in time avoids the remount.
	retainedDetailGui = page;
	retainedDetailStartMsec = Session_GuiTime();
	// Leaving at time 5000 ends at 5300, and entering at 5000 ends at 5350.
	retainedDetailEndMsec = retainedDetailStartMsec + duration;
	if (ui_retainedTrace.GetBool()) {
		common->Printf("RETAINED_DETAIL begin level=%d campaign=%s\n", leaving ? 3 : 4,
		               retainedDetailCampaign.c_str());
	}
}

// Handles the requests of the skill and chapter pages for both kinds of menu. The retained flag
// chooses the state keys, the way back and whether descriptions are translated here.
void Session_HandleCampaignPageRequest(kaSessionLocal *session, kaUserInterface *page, const char *request,
                                       bool retained) {
	if (session == nullptr || page == nullptr || request == nullptr || Com_IsDedicatedServer()) {
		return;
	}
	// While a switch is waiting, the mount still belongs to the old campaign, so the stored name
	// decides. It is copied because starting a campaign clears the pending page.
	const kaStr campaign = page == session->pendingCampaignPage ? session->pendingCampaignName
	                       : EmberfallMounted()                 ? kaStr("emberfall")
	                                                            : kaStr("tharn4");
	const kaDict &state = page->State();
	// The skill and turbo the player picked on the page become the game's before anything starts.
	auto applySkill = [&state]() {
		// A page that never published a skill leaves g_skill and turbo untouched.
		if (state.FindKey("skill") == nullptr || cvarSystem == nullptr) {
			return;
		}
		cvarSystem->SetCVarInteger("g_skill", ClampSkill(state.GetInt("skill", "1")));
		cvarSystem->SetCVarBool("g_turboMode", state.GetInt("turbo", "0") != 0);
	};

	const bool skillBack = kaStr::Icmp(request, "campaignSkillBack") == 0;
	const bool chaptersBack = kaStr::Icmp(request, "campaignChaptersBack") == 0;
	if (skillBack || chaptersBack) {
		if (!retained) {
			session->OpenCampaignSelector(true, false, false);
		} else if (session->retainedDetailGui == nullptr) {
			session->BeginRetainedCampaignSkill(page, campaign.c_str(), true, chaptersBack);
		}
		return;
	}
	if (kaStr::Icmp(request, "campaignSkillStart") == 0) {
		applySkill();
		session->SelectCampaign(campaign.c_str(), true, false);
		return;
	}
	if (kaStr::Icmp(request, "campaignChapterStart") == 0) {
		applySkill();
		const int chapter = state.GetInt(retained ? "chapter.selected" : "chapters_sel_0", "-1");
		// If the chapter cannot be started, the chapter list is published again and the page stays
		// open.
		if (!session->StartCampaignChapter(chapter)) {
			session->PublishCampaignChapters(page, -1);
		}
		return;
	}
	if (kaStr::Icmp(request, "campaignChapterSelect") == 0) {
		session->PublishCampaignChapters(page, state.GetInt(retained ? "chapter.pick" : "chapters_sel_0", "-1"));
		return;
	}
	if (kaStr::Icmp(request, "campaignSkillTurbo") == 0) {
		page->SetStateBool("turbo", state.GetInt("turbo", "0") == 0);
		page->StateChanged(Session_GuiTime());
		return;
	}
	// Matches campaignSkill0 to campaignSkill4. An unknown request changes no skill and still
	// reaches the refresh below.
	for (int skill = 0; skill <= 4; skill++) {
		if (kaStr::Icmp(request, va("campaignSkill%d", skill)) == 0) {
			Session_SetCampaignPageSkill(page, skill, !retained);
			break;
		}
	}
	page->StateChanged(Session_GuiTime());
}

// False means the page is not the stock campaign menu and the command was not looked at. True
// means the command belongs to this menu, even if it is null or leads to no action.
bool kaSessionLocal::HandleStockCampaignCommand(kaUserInterface *page, const char *command) {
	if (Com_IsDedicatedServer() || page == nullptr || kaStr::Icmp(page->Name(), STOCK_CAMPAIGN_MENU) != 0) {
		return false;
	}
	if (command == nullptr) {
		return true;
	}
	kaLexer lexer(LEXER_NO_ERRORS | LEXER_NO_WARNINGS | LEXER_NO_STRING_CONCAT | LEXER_NO_STRING_ESCAPES |
	              LEXER_PATH_NAMES);
	lexer.LoadMemory(command, kaLib::SizeToInt(strlen(command), "HandleStockCampaignCommand"),
	                 "campaign menu command");
	kaToken token;
	while (lexer.ReadToken(&token)) {
		// Takes the following token as the sound to play and then reads on, so a sound can come
		// before the real command. If no name follows, reading stops.
		if (token.Icmp("play") == 0) {
			kaToken shader;
			if (!lexer.ReadToken(&shader)) {
				break;
			}
			if (menuSoundWorld != nullptr) {
				menuSoundWorld->PlayShaderDirectly(shader.c_str(), 1);
			}
			continue;
		}
		if (token == ";") {
			continue;
		}
		if (token.Icmp("campaignTharn4") == 0) {
			SelectCampaign("tharn4", false, false);
		} else if (token.Icmp("campaignEmberfall") == 0) {
			SelectCampaign("emberfall", false, false);
		} else if (token.Icmp("campaignBack") == 0) {
			OpenCampaignSelector(false, false, false);
		} else {
			Session_HandleCampaignPageRequest(this, page, token.c_str(), false);
		}
		// Only the first command that is neither a sound nor a separator is run. "play click ;
		// campaignTharn4 ; campaignBack" plays the sound and selects Tharn 4, and campaignBack is
		// never read.
		break;
	}
	return true;
}

// Console form of SelectCampaign, and also the command that ReloadEngineForCampaign passes to the
// engine reload. An unknown campaign name gets past the argument check and is then ignored.
void Session_CampaignSelect_f(const kaCmdArgs &args) {
	bool start = false;
	bool chapters = false;
	if (!ParseCampaignCommand(args, "usage: campaignSelect tharn4|emberfall|arena [start|chapters]\n", start,
	                          chapters)) {
		return;
	}
	sessLocal.SelectCampaign(args.Argv(1), start, chapters);
}

void Session_CampaignRemount_f(const kaCmdArgs &args) {
	bool start = false;
	bool chapters = false;
	if (!ParseCampaignCommand(args, "usage: campaignRemount tharn4|emberfall|arena [start|chapters]\n", start,
	                          chapters)) {
		return;
	}
	// Only the switch the deferral issued may act on its page; a typed command has none.
	kaUserInterface *page = sessLocal.pendingCampaignIssued ? sessLocal.pendingCampaignPage : nullptr;
	// Cleared before the remount so that a switch still waiting cannot fire after this one. The
	// page was copied out first because RemountCampaign needs it.
	sessLocal.pendingCampaignPage = nullptr;
	sessLocal.pendingCampaignIssued = false;
	sessLocal.RemountCampaign(args.Argv(1), start, chapters, page);
}

// Just the add-on's availability is looked up; the other two campaigns are printed as available
// without a check.
void Session_CampaignList_f(const kaCmdArgs &) {
	const emberfallContentInfo_t content = EmberfallContent();
	common->Printf("CAMPAIGN tharn4 available=1 gameDir=basevlq module=game_sp\n");
	common->Printf("CAMPAIGN emberfall present=%d available=%d gameDir=tzxbase module=game_sp missing=%s\n",
	               content.present ? 1 : 0, content.complete ? 1 : 0, content.missing.c_str());
	common->Printf("CAMPAIGN arena available=1 gameDir=basevlq module=game_mp active=%s\n", CVarText("fs_game"));
}

// With no argument it opens the home page, and with "campaigns" the campaign list. Anything else
// is ignored without a message.
void Session_CampaignMenu_f(const kaCmdArgs &args) {
	if (args.Argc() > 2 || (args.Argc() == 2 && kaStr::Icmp(args.Argv(1), "campaigns") != 0)) {
		return;
	}
	sessLocal.OpenCampaignSelector(args.Argc() == 2, false, false);
}
