// Developer tools that move the literal texts of map entities into the english string table, and
// reports of what they would move.

#include "engine/common/MapLocalization.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GuiLocalization.h"
#include "lib/mapfile/MapFile.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"

kaCVar com_localizeMapsFolder("com_localizeMapsFolder", "z:/rkxp/rkxp/maps/game", CVAR_SYSTEM,
                              "folder whose maps localizeMaps, localizeMapsTest and localizeGuiParmsTest walk when "
                              "no map is named");

namespace {

const char *const GUIPARM_EXCLUDE_FILE = "guiparm_exclude.cfg";

struct FileCloser {
	void operator()(kaFile *f) const { fileSystem->CloseFile(f); }
};
using OpenFile = std::unique_ptr<kaFile, FileCloser>;

// Turned off again however the work ends, so an error cannot leave every print redrawing the screen.
class RefreshOnPrint {
public:
	RefreshOnPrint() { common->SetRefreshOnPrint(true); }
	~RefreshOnPrint() { common->SetRefreshOnPrint(false); }
	RefreshOnPrint(const RefreshOnPrint &) = delete;
	RefreshOnPrint &operator=(const RefreshOnPrint &) = delete;
};

kaStr StringTableFileName() {
	char fileName[64];
	kaStr::snPrintf(fileName, sizeof(fileName), "strings/english%.3i.lang", com_product_lang_ext.GetInteger());
	return fileName;
}

// Map names come from the console and from list files; the map and its backup are written by that
// name, so it must stay below the writable roots.
bool AcceptMapName(const char *command, const char *mapName) {
	const char *reason = nullptr;
	if (!FS_ValidateRelativeWritePath(mapName, &reason)) {
		common->Warning("%s: refusing map name '%s' (%s)", command, mapName, reason);
		return false;
	}
	return true;
}

// A bad map is reported by the reader and skipped; it must not end the program. The region file is
// not read: writing one back as the map would drop everything outside the region.
bool ParseMap(kaMapFile &map, const char *mapName) {
	if (map.Parse(mapName, true, false, true)) {
		return true;
	}
	common->Warning("could not read map '%s'", mapName);
	return false;
}

// Whether a string table that failed to load is there all the same, with why it could not be read;
// saving a new table over it would lose every string it holds.
bool StringTableUnreadable(const char *fileName, kaStr &why) {
	const int length = fileSystem->ReadFile(fileName, nullptr);
	if (length == 0) {
		why = "it is empty";
		return true;
	}
	if (length > 0) {
		why = "its text could not be read";
		return true;
	}
	// The file system does not open what it cannot read; the table is written to the save root.
	const kaStr osPath = fileSystem->RelativePathToOSPath(fileName);
	struct stat st;
	if (stat(osPath.c_str(), &st) != 0) {
		if (errno == ENOENT || errno == ENOTDIR) {
			return false;
		}
		why = std::strerror(errno);
		return true;
	}
	if (!S_ISREG(st.st_mode)) {
		why = "it is not a regular file";
		return true;
	}
	FILE *f = std::fopen(osPath.c_str(), "rb");
	why = f == nullptr ? std::strerror(errno) : "it could not be opened";
	if (f != nullptr) {
		std::fclose(f);
	}
	return true;
}

const char *EntityValue(const kaMapEntity &entity, const char *key) {
	const kaKeyValue *kv = entity.epairs.FindKey(key);
	return kv != nullptr ? kv->Value().c_str() : "";
}

using ValueVisitor = std::function<void(kaMapEntity &entity, const char *key, const char *value)>;

void VisitKeys(kaMapEntity &entity, const kaList<kaStr> &keys, bool locationRule, const ValueVisitor &visit) {
	bool locationOnly = false;
	for (const kaStr &key : keys) {
		// Copied: the visitor may replace the value.
		const kaStr value = EntityValue(entity, key.c_str());
		const bool isLocation = key.Icmp("location") == 0;
		if (locationRule && isLocation && !value.IsEmpty()) {
			locationOnly = true;
		}
		if (TestMapVal(value.c_str()) && (!locationOnly || isLocation)) {
			visit(entity, key.c_str(), value.c_str());
		}
	}
}

// The values of the entity's class keys, then those of the keys every class has. An info_location
// that names its location keeps the keys listed after "location" as they are.
void VisitMapValues(kaMapEntity &entity, const kaHashTable<kaList<kaStr>> &classKeys, const ValueVisitor &visit) {
	const kaStr className = EntityValue(entity, "classname");
	kaList<kaStr> *keys = nullptr;
	if (classKeys.Get(className.c_str(), &keys)) {
		VisitKeys(entity, *keys, className.Icmp("info_location") == 0, visit);
	}
	if (classKeys.Get("all", &keys)) {
		VisitKeys(entity, *keys, false, visit);
	}
}

// Every gui_parm pair of the entity, in its own order, with whether its value is to be localised.
void VisitGuiParms(kaMapEntity &entity, const kaList<kaStr> &excludeList,
                   const std::function<void(kaMapEntity &, const char *, const char *, bool)> &visit) {
	for (const kaKeyValue *kv = entity.epairs.MatchPrefix("gui_parm"); kv != nullptr;
	     kv = entity.epairs.MatchPrefix("gui_parm", kv)) {
		const kaStr key = kv->Key();
		const kaStr value = kv->Value();
		visit(entity, key.c_str(), value.c_str(), TestGuiParm(key.c_str(), value.c_str(), excludeList));
	}
}

// Puts the text's key in place of the text; false when the table keeps the text as it is (too short,
// no letters), which is then not counted.
bool ReplaceByKey(kaMapEntity &entity, const char *key, const char *text, kaLangDict &langDict) {
	const kaStr stringKey = AddLocalizedText(langDict, text);
	if (stringKey.Cmp(text) == 0) {
		return false;
	}
	entity.epairs.Set(key, stringKey.c_str());
	return true;
}

void AppendReportField(kaStr &line, const char *field) {
	if (std::strpbrk(field, ",\"\r\n") == nullptr) {
		line += field;
		return;
	}
	line += '"';
	for (const char *p = field; *p != '\0'; p++) {
		if (*p == '"') {
			line += '"';
		}
		line += *p;
	}
	line += '"';
}

void WriteReportLine(kaFile *report, const char *value, const char *key, const char *mapName) {
	if (report == nullptr) {
		return;
	}
	const kaStr line = MapLocalizeReportLine(value, key, mapName);
	report->Write(line.c_str(), line.Length());
}

// The maps of the configured folder, as paths relative to their game folder.
void ListLocalizeMaps(kaList<kaStr> &maps) {
	kaList<kaStr> files;
	GetFileList(com_localizeMapsFolder.GetString(), ".map", files);
	for (const kaStr &file : files) {
		maps.Append(fileSystem->OSPathToRelativePath(file.c_str()));
	}
}

} // namespace

bool TestMapVal(const char *value) {
	return value != nullptr && value[0] != '\0' && std::strstr(value, "#str_") == nullptr;
}

kaStr MapLocalizeReportLine(const char *value, const char *key, const char *mapName) {
	kaStr line;
	AppendReportField(line, value);
	line += ',';
	AppendReportField(line, key);
	line += ',';
	AppendReportField(line, mapName);
	line += "\r\n";
	return line;
}

void LoadGuiParmExcludeList(kaList<kaStr> &list) {
	int length = 0;
	const localizeFile_t source = Localize_ReadWholeFile(GUIPARM_EXCLUDE_FILE, length);
	if (source == nullptr) {
		return;
	}
	kaLexer src(LOCALIZE_LEXER_FLAGS);
	if (!src.LoadMemory(static_cast<const char *>(source.get()), length, GUIPARM_EXCLUDE_FILE)) {
		return;
	}
	kaToken token;
	while (src.ReadToken(&token)) {
		list.Append(token);
	}
}

int LocalizeMap(const char *mapName, kaLangDict &langDict, const kaHashTable<kaList<kaStr>> &classKeys,
                const kaList<kaStr> &excludeList, bool writeMap) {
	common->Printf("Localizing Map '%s'\n", mapName);
	if (!AcceptMapName("localizeMaps", mapName)) {
		return 0;
	}
	kaMapFile map;
	if (!ParseMap(map, mapName)) {
		return 0;
	}

	int count = 0;
	const auto replace = [&](kaMapEntity &entity, const char *key, const char *value) {
		if (ReplaceByKey(entity, key, value, langDict)) {
			count++;
		}
	};
	for (int i = 0; i < map.GetNumEntities(); i++) {
		kaMapEntity &entity = *map.GetEntity(i);
		VisitMapValues(entity, classKeys, replace);
		VisitGuiParms(entity, excludeList, [&](kaMapEntity &e, const char *key, const char *value, bool localize) {
			if (localize) {
				replace(e, key, value);
			}
		});
	}

	if (count > 0 && writeMap) {
		// The file that was read, whatever extension the name came with.
		const kaStr osPath = fileSystem->RelativePathToOSPath(map.GetFileName(), "fs_cdpath");
		kaStr backup = osPath.Mid(0, osPath.Length() - 4);
		backup += ".bak_loc";
		fileSystem->CopyFile(osPath.c_str(), backup.c_str());
		map.Write(map.GetFileName(), ".map", true);
	}
	common->Printf("Count: %d\n", count);
	return count;
}

void Com_LocalizeMaps_f(const kaCmdArgs &args) {
	if (args.Argc() < 2) {
		common->Printf("Usage: localizeMaps <count | dictupdate | all> <map>\n");
		return;
	}
	bool saveDictionary = false;
	bool writeMaps = false;
	if (kaStr::Icmp(args.Argv(1), "count") == 0) {
	} else if (kaStr::Icmp(args.Argv(1), "dictupdate") == 0) {
		saveDictionary = true;
	} else if (kaStr::Icmp(args.Argv(1), "all") == 0) {
		saveDictionary = true;
		writeMaps = true;
	} else {
		common->Printf("Invalid Command\n");
		common->Printf("Usage: localizeMaps <count | dictupdate | all>\n");
		return;
	}

	// Refused before the string table is touched, so a bad name changes nothing.
	if (args.Argc() == 3 && !AcceptMapName("localizeMaps", args.Argv(2))) {
		return;
	}

	const kaStr fileName = StringTableFileName();
	kaLangDict strTable;
	if (!strTable.Load(fileName.c_str())) {
		kaStr why;
		if (StringTableUnreadable(fileName.c_str(), why)) {
			common->Warning("localizeMaps: %s is there but could not be loaded (%s); nothing was changed",
			                fileName.c_str(), why.c_str());
			return;
		}
		strTable.Clear();
	}

	int count = 0;
	{
		RefreshOnPrint refresh;
		kaHashTable<kaList<kaStr>> classKeys;
		LoadMapLocalizeData(classKeys);
		kaList<kaStr> excludeList;
		LoadGuiParmExcludeList(excludeList);

		if (args.Argc() == 3) {
			count = LocalizeMap(args.Argv(2), strTable, classKeys, excludeList, writeMaps);
		} else {
			kaList<kaStr> maps;
			ListLocalizeMaps(maps);
			for (const kaStr &map : maps) {
				count += LocalizeMap(map.c_str(), strTable, classKeys, excludeList, writeMaps);
			}
		}
		common->Printf("Localize String Count: %d\n", count);
	}
	if (saveDictionary) {
		strTable.Save(fileName.c_str());
	}
}

void Com_LocalizeMapsTest_f(const kaCmdArgs & /*args*/) {
	kaHashTable<kaList<kaStr>> classKeys;
	LoadMapLocalizeData(classKeys);
	const OpenFile report(fileSystem->OpenFileWrite("map_localize.csv"));

	kaList<kaStr> maps;
	ListLocalizeMaps(maps);
	for (const kaStr &mapName : maps) {
		common->Printf("Testing Map '%s'\n", mapName.c_str());
		kaMapFile map;
		if (!AcceptMapName("localizeMapsTest", mapName.c_str()) || !ParseMap(map, mapName.c_str())) {
			continue;
		}
		for (int i = 0; i < map.GetNumEntities(); i++) {
			VisitMapValues(*map.GetEntity(i), classKeys, [&](kaMapEntity &, const char *key, const char *value) {
				WriteReportLine(report.get(), value, key, mapName.c_str());
			});
		}
	}
}

void Com_LocalizeGuiParmsTest_f(const kaCmdArgs & /*args*/) {
	RefreshOnPrint refresh;
	const OpenFile localized(fileSystem->OpenFileWrite("gui_parm_localize.csv"));
	const OpenFile kept(fileSystem->OpenFileWrite("gui_parm_nolocalize.csv"));
	kaList<kaStr> excludeList;
	LoadGuiParmExcludeList(excludeList);

	kaList<kaStr> maps;
	ListLocalizeMaps(maps);
	for (const kaStr &mapName : maps) {
		common->Printf("Testing Map '%s'\n", mapName.c_str());
		kaMapFile map;
		if (!AcceptMapName("localizeGuiParmsTest", mapName.c_str()) || !ParseMap(map, mapName.c_str())) {
			continue;
		}
		for (int i = 0; i < map.GetNumEntities(); i++) {
			VisitGuiParms(*map.GetEntity(i), excludeList,
			              [&](kaMapEntity &, const char *key, const char *value, bool localize) {
				              WriteReportLine(localize ? localized.get() : kept.get(), value, key, mapName.c_str());
			              });
		}
	}
}

void kaCommonLocal::LocalizeMapData(const char *listFileName, kaLangDict &langDict) {
	int length = 0;
	const localizeFile_t source = Localize_ReadWholeFile(listFileName, length);
	if (source == nullptr) {
		common->Warning("LocalizeMapData: could not read %s", listFileName != nullptr ? listFileName : "");
		return;
	}
	kaLexer src(LOCALIZE_LEXER_FLAGS);
	if (!src.LoadMemory(static_cast<const char *>(source.get()), length, listFileName)) {
		return;
	}
	common->Printf("Processing %s\n", listFileName);
	RefreshOnPrint refresh;

	kaToken mapName;
	while (src.ReadToken(&mapName)) {
		if (!src.ExpectTokenString("{")) {
			return;
		}
		kaLangDict texts;
		kaToken key;
		kaToken text;
		bool closed = false;
		while (src.ReadToken(&key)) {
			if (key.type == TOKEN_PUNCTUATION && key == "}") {
				closed = true;
				break;
			}
			if (!src.ReadToken(&text)) {
				break;
			}
			texts.AddKeyVal(key.c_str(), text.c_str());
		}
		// A block cut short is not applied: its list may be missing pairs the author meant.
		if (!closed) {
			common->Warning("LocalizeMapData: %s ends inside the block of %s", listFileName, mapName.c_str());
			return;
		}
		common->Printf("  localizing map %s...\n", mapName.c_str());
		LocalizeSpecificMapData(mapName.c_str(), langDict, texts);
	}
}

void kaCommonLocal::LocalizeSpecificMapData(const char *mapName, kaLangDict &langDict, const kaLangDict &texts) {
	if (!AcceptMapName("LocalizeSpecificMapData", mapName)) {
		return;
	}
	kaMapFile map;
	if (!ParseMap(map, mapName)) {
		return;
	}
	for (int i = 0; i < map.GetNumEntities(); i++) {
		kaMapEntity &entity = *map.GetEntity(i);
		for (int j = 0; j < texts.GetNumKeyVals(); j++) {
			const kaLangKeyValue *pair = texts.GetKeyVal(j);
			const char *value = EntityValue(entity, pair->key.c_str());
			if (value[0] != '\0' && pair->value.Cmp(value) == 0) {
				ReplaceByKey(entity, pair->key.c_str(), pair->value.c_str(), langDict);
			}
		}
	}
	map.Write(map.GetFileName(), ".map", true);
}
