// Campaign chapters: which levels of the mounted campaign were reached, and starting one again.

#include <climits>
#include <cstdint>

#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/DedicatedServer.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/LangDict.h"
#include "lib/text/CmdArgs.h"
#include "ui/RetainedCVars.h"
#include "ui/SessionPrefetchMenus.h"
#include "ui/UserInterface.h"

// Tracks which levels of the mounted campaign the player has reached and lets the player start one
// of them again. Progress is a bit mask kept in one cvar per campaign, where a level's row in the
// campaign's table is also its bit. Bits are set when a running map is recorded and when a level's
// autosave turns up in the save list. The menu pages, summary pictures, console commands and
// chapter start all pass through that same scan, so each sees the stored mask merged with the
// saves on disk. Moving or inserting a row changes what masks already stored mean.
const sessionChapter_t SESSION_THARN4_CHAPTERS[] = {
	{"game/airdefense1", ""},  {"game/airdefense2", ""}, {"game/hangar1", ""},      {"game/hangar2", ""},
	{"game/mcc_landing", ""},  {"game/mcc_1", ""},       {"game/convoy1", ""},      {"game/building_b", ""},
	{"game/convoy2", ""},      {"game/convoy2b", ""},    {"game/hub1", ""},         {"game/hub2", ""},
	{"game/medlabs", ""},      {"game/walker", ""},      {"game/dispersal", ""},    {"game/recomp", ""},
	{"game/putra", ""},        {"game/waste", ""},       {"game/mcc_2", ""},        {"game/storage1", "first"},
	{"game/storage2", ""},     {"game/storage1", "second"}, {"game/tram1", ""},     {"game/tram1b", ""},
	{"game/process1", "first"}, {"game/process2", ""},   {"game/process1", "second"}, {"game/network1", ""},
	{"game/network2", ""},     {"game/core1", ""},       {"game/core2", ""},
};
const int SESSION_THARN4_CHAPTER_COUNT = sizeof(SESSION_THARN4_CHAPTERS) / sizeof(SESSION_THARN4_CHAPTERS[0]);

// A map may stand in a table once per entity filter, but this campaign has no such split, so the
// filters here are empty and match a map under whatever filter it runs.
const sessionChapter_t SESSION_EMBERFALL_CHAPTERS[] = {
	{"game/m01_zizididad_trench1", ""}, {"game/m01_zizididad_trench2", ""}, {"game/m02_trianfac", ""},
	{"game/m03_airassault", ""},        {"game/m04_prison", ""},            {"game/m05_bio", ""},
	{"game/m06_mcc", ""},               {"game/m06_mcc_invasion", ""},      {"game/m07_race", ""},
	{"game/m07_race1", ""},             {"game/m07_race2", ""},             {"game/m08_cryofac", ""},
	{"game/m09_valkaryne", ""},
};
const int SESSION_EMBERFALL_CHAPTER_COUNT =
	sizeof(SESSION_EMBERFALL_CHAPTERS) / sizeof(SESSION_EMBERFALL_CHAPTERS[0]);

// The 31 rows above take bits 0 to 30.
static_assert(sizeof(SESSION_THARN4_CHAPTERS) / sizeof(SESSION_THARN4_CHAPTERS[0]) <= 32,
              "a chapter is one bit of a 32-bit mask");

namespace {

const char *const GENERIC_SHOT = "gfx/guis/loadscreens/generic";

// The chapters of the mounted campaign and the cvar that keeps them.
struct chapterTable_t {
	const sessionChapter_t *rows;
	int count;
	kaCVar *reached;
};

// Picks the table and its cvar together, so a mask is not read against the other campaign's rows.
// Without a cvar system the first table is the default.
chapterTable_t MountedTable() {
	const bool emberfall = cvarSystem != nullptr && cvarSystem->GetCVarBool("fs_emberfallActive");
	if (emberfall) {
		return {SESSION_EMBERFALL_CHAPTERS, SESSION_EMBERFALL_CHAPTER_COUNT, &ui_chaptersEmberfall};
	}
	return {SESSION_THARN4_CHAPTERS, SESSION_THARN4_CHAPTER_COUNT, &ui_chaptersTharn4};
}

// The cvar holds a signed int; the mask is handled unsigned so that shifts and tests don't depend
// on the sign.
uint32_t StoredMask(const chapterTable_t &table) {
	return static_cast<uint32_t>(table.reached->GetInteger());
}

void StoreMask(const chapterTable_t &table, uint32_t mask) {
	table.reached->SetInteger(static_cast<int>(mask));
}

// Needs a row from 0 to 31, since a wider shift is undefined in C++. Callers check the row against
// the table's count first.
uint32_t ChapterBit(int row) {
	return uint32_t{1} << row;
}

// Builds the name under which a level's autosave is looked up. The filter is part of it, so the
// two visits to game/storage1 give "Autosave game/storage1 first" and "Autosave game/storage1
// second" before scrubbing, and don't share a save.
kaStr ChapterAutosaveName(const sessionChapter_t &row) {
	kaStr name = row.filter[0] != '\0' ? va("Autosave %s %s", row.map, row.filter) : va("Autosave %s", row.map);
	kaSessionLocal::ScrubSaveGameFileName(name);
	return name;
}

// Numbers the label from 1, so row 0 starts with "01". The name comes from the map's declaration;
// a declaration with a missing or empty name, or no declaration at all, leaves the map path as the
// text.
kaStr ChapterLabel(int row, const sessionChapter_t &chapter) {
	kaStr name = chapter.map;
	kaDict decl;
	if (Session_GetMapDeclDict(chapter.map, chapter.filter, decl)) {
		const kaKeyValue *declName = decl.FindKey("name");
		name = Session_Translate(declName != nullptr && !declName->Value().IsEmpty() ? declName->Value().c_str() : chapter.map);
	}
	return va("%02d  %s", row + 1, name.c_str());
}

} // namespace

// Returns the reached mask and fills autosaves with exactly one entry per table row, empty where
// no save was found, so callers may index it by row. A null session skips the save list and leaves
// only the stored progress. Even a caller that just wants to read may cause the cvar to be
// written.
uint32_t Session_CampaignChaptersReached(kaSessionLocal *session, kaList<kaStr> &autosaves) {
	autosaves.Clear();
	const chapterTable_t table = MountedTable();
	kaList<kaStr> names;
	kaList<kaSessionLocal::saveGameTime_t> times;
	if (session != nullptr) {
		session->GetSaveGameList(names, times);
	}
	// The first chapter counts as reached even with an empty cvar, so there is something to start.
	uint32_t mask = StoredMask(table) | 1u;
	for (int row = 0; row < table.count; row++) {
		const kaStr wanted = ChapterAutosaveName(table.rows[row]);
		kaStr found;
		for (const kaStr &name : names) {
			if (name.Icmp(wanted.c_str()) == 0) {
				// Keeps the spelling from the save list, not the built one, because the comparison
				// ignores case and this name is later given to LoadGame.
				found = name;
				break;
			}
		}
		if (!found.IsEmpty()) {
			mask |= ChapterBit(row);
		}
		autosaves.Append(found);
	}
	// A chapter found through its autosave stays reached after that save is deleted.
	if (mask != StoredMask(table)) {
		StoreMask(table, mask);
	}
	return mask;
}

// Marks the running map as reached. Network games and developer maps leave progress untouched, and
// so does a map that is not in the mounted table.
void kaSessionLocal::RecordCampaignChapter() {
	if (Com_IsDedicatedServer() || kaAsyncNetwork::server.IsActive() || kaAsyncNetwork::client.IsActive()) {
		return;
	}
	const kaDict &serverInfo = mapSpawnData.serverInfoDict;
	if (serverInfo.GetInt("devmap", "0") != 0) {
		return;
	}
	const kaKeyValue *mapValue = serverInfo.FindKey("si_map");
	const kaKeyValue *filterValue = serverInfo.FindKey("si_entityFilter");
	const kaStr siMap = mapValue != nullptr ? mapValue->Value() : kaStr();
	kaStr map;
	kaStr filter;
	Session_NormalizeMapPathAndEntityFilter(siMap.c_str(), filterValue != nullptr ? filterValue->Value().c_str() : "",
	                                        map, filter, true);
	if (map.IsEmpty()) {
		return;
	}
	const chapterTable_t table = MountedTable();
	for (int row = 0; row < table.count; row++) {
		const sessionChapter_t &chapter = table.rows[row];
		// A row without a filter accepts any filter, while a row with one needs a match. Running
		// game/storage1 with "second" passes over row 19 and stops at row 21, setting bit 21 and
		// printing chapter 22; with no filter it matches neither row.
		if (map.Icmp(chapter.map) != 0 || (chapter.filter[0] != '\0' && filter.Icmp(chapter.filter) != 0)) {
			continue;
		}
		const uint32_t old = StoredMask(table);
		const uint32_t mask = old | 1u | ChapterBit(row);
		if (mask != old) {
			StoreMask(table, mask);
			common->Printf("CAMPAIGN_CHAPTER reached %d %s\n", row + 1, siMap.c_str());
		}
		return;
	}
}

// Takes a zero-based chapter. False means refused; true means a save was loaded or a fresh start
// was requested.
bool kaSessionLocal::StartCampaignChapter(int chapter) {
	if (Com_IsDedicatedServer()) {
		return false;
	}
	const chapterTable_t table = MountedTable();
	kaList<kaStr> autosaves;
	const uint32_t mask = Session_CampaignChaptersReached(this, autosaves);
	if (chapter < 0 || chapter >= table.count || (mask & ChapterBit(chapter)) == 0) {
		// Widened before adding 1, because the refused value can be the largest int.
		common->Printf("CAMPAIGN_CHAPTER refused %lld: locked\n", static_cast<long long>(chapter) + 1);
		return false;
	}
	const sessionChapter_t &row = table.rows[chapter];
	const kaStr save = autosaves[chapter];
	if (!save.IsEmpty()) {
		common->Printf("CAMPAIGN_CHAPTER start %d from %s\n", chapter + 1, save.c_str());
		// A save that fails to load is not the end: control falls through to the fresh start
		// below.
		if (LoadGame(save.c_str())) {
			return true;
		}
		common->Printf("CAMPAIGN_CHAPTER %s refused; starting the level fresh\n", save.c_str());
	} else {
		common->Printf("CAMPAIGN_CHAPTER start %d fresh\n", chapter + 1);
	}
	// Later chapters run as developer maps until they spawned, so the level-start save is the
	// chapter's own autosave, written below once the map runs.
	StartNewGame(row.map, chapter != 0, row.filter);
	if (mapRunning && mapSpawnData.serverInfoDict.GetInt("devmap", "0") != 0) {
		// The key has to go before the two calls below: RecordCampaignChapter returns at once
		// while devmap is set, so the chapter would not be marked. Chapter 0 is not started as a
		// developer map and skips this block.
		mapSpawnData.serverInfoDict.Delete("devmap");
		SaveGame(nullptr, 2);
		RecordCampaignChapter();
	}
	return true;
}

// Writes the chapter list and the details of one selected row into the page's state. Pass a row to
// select it, or -1 to keep the page's own selection.
void kaSessionLocal::PublishCampaignChapters(kaUserInterface *page, int selected) {
	if (Com_IsDedicatedServer() || page == nullptr) {
		return;
	}
	// The two kinds of page read different state keys, so the extension decides which set is
	// written throughout.
	const bool retained = kaStr::CheckExtension(page->Name(), ".rui");
	const chapterTable_t table = MountedTable();
	kaList<kaStr> autosaves;
	const uint32_t mask = Session_CampaignChaptersReached(this, autosaves);

	int lastReached = 0;
	kaStr selectedLabel;
	kaList<kaStr> labels;
	for (int row = 0; row < table.count; row++) {
		const bool reached = (mask & ChapterBit(row)) != 0;
		const bool saved = reached && !autosaves[row].IsEmpty();
		const kaStr label = ChapterLabel(row, table.rows[row]);
		const char *status = Session_Translate(saved ? "#str_231283" : reached ? "#str_231284" : "#str_231285");
		if (retained) {
			page->SetStateString(va("chapter.row%d.name", row), label.c_str());
			page->SetStateString(va("chapter.row%d.location", row), status);
			page->SetStateBool(va("chapter.row%d.open", row), reached);
			page->SetStateBool(va("chapter.row%d.saved", row), saved);
		} else {
			page->SetStateString(va("chapters_item_%d", row),
			                     va(reached ? "%s\t%s" : "^8%s\t^8%s", label.c_str(), status));
			page->SetStateBool(va("chapters_item_%d_greyed", row), !reached);
		}
		if (reached) {
			lastReached = row;
		}
		labels.Append(label);
	}

	const uint32_t count = static_cast<uint32_t>(table.count);
	int selection = lastReached;
	// The unsigned cast rejects negatives and too large rows in one test: -1 becomes 4294967295. A
	// row passed in may be locked and is then shown as such, whereas the page's remembered row is
	// kept only if reached. Otherwise the last reached row is selected.
	if (static_cast<uint32_t>(selected) < count) {
		selection = selected;
	} else {
		const int current = page->State().GetInt(retained ? "chapter.selected" : "chapters_sel_0", "-1");
		if (static_cast<uint32_t>(current) < count && (mask & ChapterBit(current)) != 0) {
			selection = current;
		}
	}
	const sessionChapter_t &row = table.rows[selection];
	const bool open = (mask & ChapterBit(selection)) != 0;
	const bool saved = open && !autosaves[selection].IsEmpty();
	// A locked chapter shows the generic picture, so its own is not given away.
	const kaStr shot = open ? RetainedPauseShot(row.map, row.filter) : kaStr(GENERIC_SHOT);
	// Tested from most to least specific: a saved chapter is also open, so the saved text must
	// come first. Among open chapters without a save, the text depends on whether the page has a
	// "skill" key.
	const char *detail = saved                                          ? "#str_231286"
	                     : open && page->State().FindKey("skill") != nullptr ? "#str_231287"
	                     : open                                         ? "#str_231551"
	                                                                    : "#str_231288";
	const char *detailText = Session_Translate(detail);
	selectedLabel = labels[selection];

	if (retained) {
		page->SetStateInt("chapter.count", table.count);
		page->SetStateInt("chapter.first", 0);
		page->SetStateInt("chapter.selected", selection);
		page->SetStateBool("chapter.open", open);
		page->SetStateString("chapter.shot", shot.c_str());
		page->SetStateString("chapter.name", selectedLabel.c_str());
		page->SetStateString("chapter.detail", detailText);
		UI_RetainedPrecacheImage(shot.c_str());
	} else {
		// The stock list ends at the first missing row.
		page->DeleteStateVar(va("chapters_item_%d", table.count));
		page->SetStateInt("chapter_count", table.count);
		page->SetStateString("chapters_sel_0", va("%d", selection));
		page->SetStateBool("chapter_open", open);
		page->SetStateString("chapter_shot", shot.c_str());
		page->SetStateString("chapter_name", selectedLabel.c_str());
		page->SetStateString("chapter_detail", detailText);
	}
	page->StateChanged(Session_GuiTime());
}

bool kaSessionLocal::OpenRetainedCampaignChapters() {
	if (Com_IsDedicatedServer() || ui_retained.GetInteger() == 0) {
		return false;
	}
	kaUserInterface *page = FindRetainedGui("guis/menu/chapters.rui");
	if (page == nullptr) {
		return false;
	}
	// Filled before it is set as the GUI, so the page already has its rows and selection when it
	// comes up.
	PublishCampaignChapters(page, -1);
	SetGUI(page, nullptr);
	page->StateChanged(Session_GuiTime());
	return true;
}

// Gives the pictures of the first and the furthest reached chapter. Both stay empty on a dedicated
// server, and they are the same while only the first chapter is reached.
void kaSessionLocal::CampaignSummaryShots(kaStr &firstShot, kaStr &furthestShot) {
	firstShot.Empty();
	furthestShot.Empty();
	if (Com_IsDedicatedServer()) {
		return;
	}
	const chapterTable_t table = MountedTable();
	kaList<kaStr> autosaves;
	const uint32_t mask = Session_CampaignChaptersReached(this, autosaves);
	int furthest = 0;
	for (int row = 0; row < table.count; row++) {
		if ((mask & ChapterBit(row)) != 0) {
			// The highest set bit wins, even if chapters before it were not reached.
			furthest = row;
		}
	}
	firstShot = RetainedPauseShot(table.rows[0].map, table.rows[0].filter);
	furthestShot = RetainedPauseShot(table.rows[furthest].map, table.rows[furthest].filter);
}

// Lists the mounted table with one line per chapter, printing "-" for an absent filter or save.
void Session_CampaignChapters_f(const kaCmdArgs &) {
	const chapterTable_t table = MountedTable();
	kaList<kaStr> autosaves;
	const uint32_t mask = Session_CampaignChaptersReached(&sessLocal, autosaves);
	for (int row = 0; row < table.count; row++) {
		const sessionChapter_t &chapter = table.rows[row];
		common->Printf("CAMPAIGN_CHAPTER %d map=%s filter=%s reached=%d save=%s\n", row + 1, chapter.map,
		               chapter.filter[0] != '\0' ? chapter.filter : "-", (mask & ChapterBit(row)) != 0 ? 1 : 0,
		               autosaves[row].IsEmpty() ? "-" : autosaves[row].c_str());
	}
}

void Session_CampaignChapter_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("usage: campaignChapter <number>\n");
		return;
	}
	const int number = Session_ParseSaturatedInt(args.Argv(1));
	// Computed in 64 bits, since subtracting 1 from the smallest int would overflow. Typing 1
	// gives index 0; typing 0 gives -1 and is refused.
	const int64_t index = int64_t{number} - 1;
	if (index < 0 || index >= MountedTable().count) {
		// Refused here: the index of a saturated number would not fit the chapter argument.
		common->Printf("CAMPAIGN_CHAPTER refused %d: locked\n", number);
		return;
	}
	sessLocal.StartCampaignChapter(static_cast<int>(index));
}
