#pragma once

// The demo library: every recording under the "demos" folders, what each is and what it can do.

#include <cstdint>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"

// One recording found by the library.
struct demoLibraryEntry_t {
	// 0 unreadable file, 1 multi-view demo, 2 render demo, 3 command demo, 4 network demo, 5 render
	// demo in the base game's legacy format, 6 unfinished file.
	int kind = 0;
	// 1 play, 2 pause, 4 speed, 8 seek, 16 step, 32 free roam, 64 follow, 128 delete, 256 every
	// playable multi-view demo.
	int capabilities = 0;
	int size = 0;          // bytes, at most 2147483647; -1 when unknown
	int64_t modified = 0;  // 0 or less: unknown
	int durationMS = -1;   // -1 unknown
	bool playable = false;
	bool cleanEnd = false;
	kaStr path;      // "demos/" and the file name
	kaStr name;      // display name
	kaStr map;       // display name of the first map; may be empty
	kaStr mode;      // game mode text; may be empty
	kaStr kindLabel; // " / " separated; the first part is the short label
	kaStr status;    // one-line verdict
	kaStr details;   // longer explanation; may hold a second line
};

// The texts of one entry for a list row.
struct sessionDemoText_t {
	kaStr name;
	kaStr map;
	kaStr date;
	kaStr length;
	kaStr kind;
	kaStr status;
	kaStr detail;
};

static constexpr int DEMO_CAP_PLAY = 1;
static constexpr int DEMO_CAP_PAUSE = 2;
static constexpr int DEMO_CAP_SPEED = 4;
static constexpr int DEMO_CAP_SEEK = 8;
static constexpr int DEMO_CAP_STEP = 16;
static constexpr int DEMO_CAP_FREE_ROAM = 32;
static constexpr int DEMO_CAP_FOLLOW = 64;
static constexpr int DEMO_CAP_DELETE = 128;
static constexpr int DEMO_CAP_MVD = 256;

// A null filter counts as "all".
bool Session_DemoEntryMatchesFilter(const demoLibraryEntry_t &entry, const char *filter);
void Session_DemoEntryText(const demoLibraryEntry_t &entry, sessionDemoText_t &text);

// Appends every demo file of the "demos" folders across the search path, once each (names
// compared without case), in extension order; unsafe names are left out.
void DemoCollectExtension(kaList<kaStr> &paths);

// ---- helpers the library and the demo menu share ----
// Longer than 6 characters, under "demos/", no "..", ":" or backslash, not rooted.
bool DemoPathIsSafe(const char *path);
// The file may be deleted: a safe path naming a file inside the save folder.
bool DemoEntryCanDelete(const demoLibraryEntry_t &entry);
// Sanitized to max + 1 characters, then cut to max - 3 and "..." when longer than max.
kaStr DemoEllipsizeText(const char *text, int max);
// Cut after max characters (UTF-8 code points).
kaStr DemoCapCharacters(const char *text, int max);
// The language key for a multi-view demo's problem text.
const char *DemoMVDProblemString(const char *problem);
