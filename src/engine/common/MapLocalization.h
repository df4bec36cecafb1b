#pragma once

#include "engine/cvars/CVar.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashTable.h"
#include "lib/containers/List.h"

class kaCmdArgs;

// The operating-system folder whose maps (and those of its subfolders) the three commands walk
// when no map is named.
extern kaCVar com_localizeMapsFolder;

// "localizeMaps <count | dictupdate | all> [map]": moves the literal texts of map entities into the
// english string table and puts their keys in the maps.
void Com_LocalizeMaps_f(const kaCmdArgs &args);
// "localizeMapsTest": reports in map_localize.csv the texts localizeMaps would move.
void Com_LocalizeMapsTest_f(const kaCmdArgs &args);
// "localizeGuiParmsTest": reports the gui_parm values that would be localised, and those that
// would not, in gui_parm_localize.csv and gui_parm_nolocalize.csv.
void Com_LocalizeGuiParmsTest_f(const kaCmdArgs &args);

// Appends every token of "guiparm_exclude.cfg"; nothing when the file is missing or empty.
void LoadGuiParmExcludeList(kaList<kaStr> &list);

// Whether a map value is text to localise: not empty and not holding a key already.
bool TestMapVal(const char *value);

// Localises the texts of one map (a path relative to the game folder) into langDict and returns how
// many values became keys. With writeMap, a changed map is backed up beside itself as .bak_loc and
// written back.
int LocalizeMap(const char *mapName, kaLangDict &langDict, const kaHashTable<kaList<kaStr>> &classKeys,
                const kaList<kaStr> &excludeList, bool writeMap);

// One report line: value, key and map, each quoted as RFC 4180 asks when it holds a comma, a quote
// or a line break, ended by CR LF.
kaStr MapLocalizeReportLine(const char *value, const char *key, const char *mapName);
