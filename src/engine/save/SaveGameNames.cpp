// Save-game file names and the list of saves on disk.

#include "engine/session/SessionLocal.h"

void kaSessionLocal::ScrubSaveGameFileName(kaStr &) {}

void kaSessionLocal::GetSaveGameList(kaList<kaStr> &names, kaList<saveGameTime_t> &times) {
	names.Clear();
	times.Clear();
}
