#include "engine/cvars/CVarSystem.h"
#include "game/GameLocal.h"
#include "lib/strings/Str.h"

// The module has no download sites of its own; a server operator (or a test) states the answer:
// "1;address" sends players to a page, "2;address;..." gives one address per requested pak (game
// pak first, empty when not offered).
kaCVar g_testDownloadReply("g_testDownloadReply", "", CVAR_GAME | CVAR_NOCHEAT,
                           "download answer for clients that lack paks; empty offers no downloads");

bool kaGameLocal::ServerDownloadRequest(const char *, const char *, const char *, char reply[1024]) {
	const char *text = g_testDownloadReply.GetString();
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	kaStr::Copynz(reply, text, 1024);
	return true;
}
