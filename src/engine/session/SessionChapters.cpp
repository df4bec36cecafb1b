// Campaign chapters: which levels of the mounted campaign were reached, and starting one again.

#include "engine/session/SessionLocal.h"
#include "lib/text/CmdArgs.h"

// Gives each of two campaigns a table of one chapter and answers the chapter operations with fixed
// results; starting a chapter or opening the page returns false.
const sessionChapter_t SESSION_THARN4_CHAPTERS[] = {{"game/airdefense1", ""}};
// Written by hand beside the table, so a new row must change both.
const int SESSION_THARN4_CHAPTER_COUNT = 1;
const sessionChapter_t SESSION_EMBERFALL_CHAPTERS[] = {{"game/m01_zizididad_trench1", ""}};
const int SESSION_EMBERFALL_CHAPTER_COUNT = 1;

void kaSessionLocal::RecordCampaignChapter() {}
bool kaSessionLocal::StartCampaignChapter(int) {
	return false;
}
void kaSessionLocal::PublishCampaignChapters(kaUserInterface *, int) {}
bool kaSessionLocal::OpenRetainedCampaignChapters() {
	return false;
}
void kaSessionLocal::CampaignSummaryShots(kaStr &firstShot, kaStr &furthestShot) {
	firstShot.Empty();
	furthestShot.Empty();
}
// The list is emptied even if it held entries; the result 1 has only bit 0 set.
uint32_t Session_CampaignChaptersReached(kaSessionLocal *, kaList<kaStr> &autosaves) {
	autosaves.Clear();
	return 1;
}
void Session_CampaignChapters_f(const kaCmdArgs &) {}
void Session_CampaignChapter_f(const kaCmdArgs &) {}
