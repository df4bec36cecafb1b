#pragma once

#include <cstdint>

#include "lib/strings/Str.h"

class kaDict;
class kaUserInterface;

// ---- retained host: document prefetch and picture precache ----
// No retained runtime parses or decodes anything here. A test installs a host that records what
// the session asks of it; null (the default) ignores every call.
class kaRetainedPrefetchHost {
public:
	virtual ~kaRetainedPrefetchHost() = default;
	virtual void PrefetchDocuments(const char *const * /*paths*/, int /*count*/) {}
	virtual void PrefetchGameplayDocuments(bool /*multiplayer*/) {}
	virtual void SettleGameplayDocuments(bool /*multiplayer*/) {}
	virtual void PrecacheImage(const char * /*path*/) {}
};
kaRetainedPrefetchHost *&UI_RetainedPrefetchHost();

void UI_RetainedPrefetchDocuments(const char *const *paths, int count);
void UI_RetainedPrefetchGameplayDocuments(bool multiplayer);
void UI_RetainedSettleGameplayDocuments(bool multiplayer);
void UI_RetainedPrecacheImage(const char *path);

// ---- menus ----
// The server-info dictionary describes a multiplayer game: its map lies under "mp/", or its game
// type (the dictionary's, else the cvar's) is neither empty nor "singleplayer".
bool Session_MultiplayerMapLoad(const kaDict &serverInfo);

// The save-game list is not read here: tests answer with the newest save's time stamp; null (the
// default) means no saves.
using NewestSaveTimeQuery = int64_t (*)();
NewestSaveTimeQuery &Session_NewestSaveTimeQuery();
int64_t Session_NewestSaveTime();

// The pause pages' level pictures are not chosen here: tests answer with the picture of a map;
// null (the default) gives the generic loading picture.
using PauseShotQuery = kaStr (*)(const char *mapPath, const char *entityFilter);
PauseShotQuery &Session_PauseShotQuery();
