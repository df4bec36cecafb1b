// Map paths as the map commands, map declarations, save games and menus name them, and the
// entity filter that selects a variant of a map's entities.

#include <cstring>

#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/session/SessionLocal.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"

namespace {

// An exclusive limit: the longest path accepted has 1023 characters.
const int MAX_SAFE_MAP_PATH = 1024;

bool IsSplitSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The declaration manager once it knows map declarations; before that a map simply has none.
kaDeclManager *MapNameDecls() {
	if (declManager == nullptr || declManager->GetDeclTypeFromName("mapDef") != DECL_MAPDEF) {
		return nullptr;
	}
	return declManager;
}

} // namespace

bool Session_SameMapPath(const char *a, const char *b) {
	if (fileSystem != nullptr) {
		// FilenameCompare returns zero for equal names, hence the negation. Without a file system
		// the string library's path comparison stands in.
		return !fileSystem->FilenameCompare(a, b);
	}
	return kaStr::IcmpPath(a, b) == 0;
}

void Session_NormalizeEntityFilterToken(const char *text, kaStr &out) {
	out = text != nullptr ? text : "";
	TrimMapReference(out);
}

void Session_NormalizeMapDeclPath(const char *text, kaStr &out) {
	out = text != nullptr ? text : "";
	// Slashes are converted first, so that the "maps/" test below also recognises "maps\".
	// Example: "Maps\game\foo.map" becomes "Maps/game/foo.map", then "Maps/game/foo", then
	// "game/foo"; the prefix test ignores case.
	out.BackSlashesToSlashes();
	TrimMapReference(out);
	out.StripFileExtension();
	if (out.Icmpn("maps/", 5) == 0) {
		out = out.c_str() + 5;
	}
}

bool Session_MapDefDeclExistsWithoutParsing(const char *path) {
	kaDeclManager *decls = MapNameDecls();
	if (path == nullptr || path[0] == '\0' || decls == nullptr) {
		return false;
	}
	const int count = decls->GetNumDecls(DECL_MAPDEF);
	kaStr name;
	for (int i = 0; i < count; i++) {
		const kaDecl *decl = decls->DeclByIndex(DECL_MAPDEF, i, false);
		if (decl == nullptr) {
			continue;
		}
		// Declared names are normalised before comparing, so one written as "maps/game/foo" still
		// matches. The path argument is not, so callers must pass it already normalised.
		Session_NormalizeMapDeclPath(decl->GetName(), name);
		if (name.Length() > 0 && Session_SameMapPath(name.c_str(), path)) {
			return true;
		}
	}
	return false;
}

// Looks first among the mapDef declarations, then in the file system's own map list. dict is
// written only on a match, so a caller can try several names in turn with the same dictionary.
bool Session_GetMapDeclDictForNormalizedPath(const char *path, kaDict &dict) {
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	if (kaDeclManager *decls = MapNameDecls()) {
		const kaDeclEntityDef *mapDef =
		    dynamic_cast<const kaDeclEntityDef *>(decls->FindType(DECL_MAPDEF, path, false, false));
		if (mapDef != nullptr) {
			// This is a copy, so setting "path" changes the caller's dictionary and leaves the
			// declaration as it was.
			dict = mapDef->dict;
			dict.Set("path", mapDef->GetName());
			return true;
		}
	}
	if (fileSystem == nullptr) {
		return false;
	}
	const int count = fileSystem->GetNumMaps();
	kaStr candidate;
	for (int i = 0; i < count; i++) {
		const kaDict *decl = fileSystem->GetMapDecl(i);
		if (decl == nullptr) {
			break;
		}
		const kaKeyValue *declPath = decl->FindKey("path");
		Session_NormalizeMapDeclPath(declPath != nullptr ? declPath->Value().c_str() : "", candidate);
		if (candidate.Length() > 0 && Session_SameMapPath(candidate.c_str(), path)) {
			dict = *decl;
			return true;
		}
	}
	return false;
}

bool Session_GetMapDeclDict(const char *mapPath, const char *entityFilter, kaDict &dict) {
	// Cleared up front, so a failed lookup leaves an empty dictionary rather than entries from an
	// earlier map.
	dict.Clear();
	kaStr path;
	kaStr filter;
	Session_NormalizeMapPathAndEntityFilter(mapPath, entityFilter, path, filter, true);
	if (path.Length() == 0) {
		return false;
	}
	// The variant's own declaration is preferred to the plain map's. For "game/foo" with filter
	// "night shift" the first name tried is "game/foo_night_shift", the blank having become an
	// underscore, and then "game/foo".
	if (filter.Length() > 0) {
		kaStr candidate = path + "_" + filter;
		TrimMapReference(candidate);
		candidate.BackSlashesToSlashes();
		candidate.ReplaceChar(' ', '_');
		if (Session_GetMapDeclDictForNormalizedPath(candidate.c_str(), dict)) {
			return true;
		}
	}
	if (Session_GetMapDeclDictForNormalizedPath(path.c_str(), dict)) {
		return true;
	}
	// A filter the caller asked for must not silently fall back to another variant.
	kaStr given;
	Session_NormalizeEntityFilterToken(entityFilter, given);
	if (given.Length() > 0) {
		return false;
	}
	// The normaliser picks "first" by itself only when the declaration manager knows that variant.
	// This last try also finds a "_first" map that is listed only by the file system.
	return Session_GetMapDeclDictForNormalizedPath((path + "_first").c_str(), dict);
}

kaStr Session_LevelDisplayName(const char *mapPath, const char *entityFilter) {
	kaStr path = mapPath != nullptr ? mapPath : "";
	if (path.Icmpn("maps/", 5) == 0) {
		path = path.c_str() + 5;
	}
	path.StripFileExtension();
	if (path.Length() == 0) {
		return kaStr();
	}
	kaDict dict;
	// The original arguments are passed on, since the lookup does its own normalising; the local
	// path serves only the empty test and the fallback name.
	if (Session_GetMapDeclDict(mapPath, entityFilter, dict)) {
		const kaKeyValue *name = dict.FindKey("name");
		if (name != nullptr && name->Value().Length() > 0) {
			const kaLangDict *language = common != nullptr ? common->GetLanguageDict() : nullptr;
			// The declared name is used as a key into the language dictionary, and is returned
			// unchanged when there is no dictionary.
			return language != nullptr ? kaStr(language->GetString(name->Value().c_str())) : name->Value();
		}
	}
	// With no usable declared name, the last part of the path is shown: "maps/game/foo.map" gives
	// "foo".
	path.StripPath();
	return path;
}

bool Session_IsSafeNormalizedMapPath(const kaStr &path) {
	// ".." is refused anywhere in the path, even inside a name such as "a..b", as is a leading
	// slash.
	if (path.Length() == 0 || path.Length() >= MAX_SAFE_MAP_PATH || path[0] == '/' || path[0] == '\\' ||
	    path.Find("..") >= 0) {
		return false;
	}
	for (int i = 0; i < path.Length(); i++) {
		// The unsigned cast makes bytes above 127 compare as 128 or more instead of as negative
		// numbers. What passes is printable ASCII without blanks or the listed characters.
		const unsigned char c = static_cast<unsigned char>(path[i]);
		if (c <= 32 || c >= 128 || std::strchr("\":<>\\|", c) != nullptr) {
			return false;
		}
	}
	return true;
}

bool Session_ImageInstalled(const char *name) {
	if (fileSystem == nullptr) {
		return false;
	}
	const kaStr base = name != nullptr ? name : "";
	// The empty extension comes first, so a name that already carries its extension is tried as
	// given before the others are appended. With null buffers, only the result is used, and -1
	// means the file was not found.
	for (const char *extension : {"", ".tga", ".dds", ".jpg", ".png"}) {
		if (fileSystem->ReadFile((base + extension).c_str(), nullptr, nullptr) != -1) {
			return true;
		}
	}
	return false;
}

void Session_NormalizeMapPathAndEntityFilter(const char *map, const char *filter, kaStr &outPath, kaStr &outFilter,
                                             bool defaultFilterLookup) {
	kaStr text = map != nullptr ? map : "";
	text.BackSlashesToSlashes();
	TrimMapReference(text);
	Session_NormalizeEntityFilterToken(filter, outFilter);

	// "game/airdefense1 first" names the map and its filter in one argument.
	int split = -1;
	// The scan runs backwards, so the last blank splits. "game/foo night shift" gives head
	// "game/foo night" and token "shift"; the blank left in the head then makes the path unsafe,
	// and it is emptied below.
	for (int i = text.Length() - 1; i >= 0; i--) {
		if (IsSplitSpace(text[i])) {
			split = i;
			break;
		}
	}
	if (split > 0) {
		kaStr head = text.Mid(0, split);
		TrimMapReference(head);
		kaStr token;
		Session_NormalizeEntityFilterToken(text.c_str() + split + 1, token);
		if (head.Length() > 0 && token.Length() > 0) {
			text = head;
			// A filter passed separately wins over one inside the map text, but the text is cut
			// either way: "game/foo night" with filter "day" gives "game/foo" and "day".
			if (outFilter.Length() == 0) {
				outFilter = token;
			}
		}
	}

	// This must follow the split: in "game/foo.map night" the extension ends the text only once
	// the filter has been cut off.
	Session_NormalizeMapDeclPath(text.c_str(), outPath);
	// The path goes on to name files below "maps/"; one that could leave the game folders is no map.
	if (outPath.Length() > 0 && !Session_IsSafeNormalizedMapPath(outPath)) {
		// Only the path is emptied and outFilter may still be set, so callers have to test the
		// path to detect an unusable map.
		outPath.Empty();
	}
	// "first" is filled in only when no filter was found, the plain map is undeclared and its
	// "_first" variant is declared. A declared plain map therefore keeps an empty filter.
	if (defaultFilterLookup && outFilter.Length() == 0 && outPath.Length() > 0 &&
	    !Session_MapDefDeclExistsWithoutParsing(outPath.c_str()) &&
	    Session_MapDefDeclExistsWithoutParsing((outPath + "_first").c_str())) {
		outFilter = "first";
	}
}

void Session_ApplyEntityFilterToServerInfo(kaDict &dict, const char *filter) {
	kaStr token;
	Session_NormalizeEntityFilterToken(filter, token);
	if (cvarSystem != nullptr) {
		// The cvar and the dictionary are updated from the same cleaned token, so that they agree.
		// An empty token clears the cvar but removes the dictionary key, which
		// velmor_assertMapState reads as an empty filter.
		cvarSystem->SetCVarString("si_entityFilter", token.c_str());
	}
	if (token.Length() == 0) {
		dict.Delete("si_entityFilter");
	} else {
		dict.Set("si_entityFilter", token.c_str());
	}
}
