/*
 * Works out which spoken languages are installed from the names of the archives in the search
 * chain, and looks up translated text with a fallback. One parser turns an archive path into a
 * language name, and both the language list and the check for a base pack go through it, differing
 * in whether numbered patch archives count. Nothing here opens an archive.
 */
#include <cstring>

#include "engine/files/FileSystemLocal.h"
#include "engine/common/Common.h"
#include "lib/dict/LangDict.h"

// The base game's spoken dialogue comes in one archive per language, "zpak_<language>.pk4" in
// "tzbase", with numbered patch archives "zpak_<language>_<suffix>.pk4" beside it.

namespace {

// Known languages, in the order menus show them.
const char *const fsLanguagePackOrder[] = {
	"english", "spanish", "french",    "italian",   "german",  "russian", "polish",    "korean",
	"japanese", "chinese", "brazilian", "czech", "hungarian", "turkish", "ukrainian",
};

const char *const LANGUAGE_GAME_DIR = "tzbase";
const char *const LANGUAGE_PACK_PREFIX = "zpak_";
// Must equal the length of the prefix above, as the parser cuts the name by these counts.
const int LANGUAGE_PACK_PREFIX_LENGTH = 5;
const char *const LANGUAGE_PACK_EXTENSION = ".pk4";
const int LANGUAGE_PACK_EXTENSION_LENGTH = 4;

bool IsKnownLanguage(const char *language) {
	for (const char *known : fsLanguagePackOrder) {
		if (std::strcmp(language, known) == 0) {
			return true;
		}
	}
	return false;
}

// A null pack is rejected first, so callers can pass the pack of any search node. The folder is
// tested before the name, and language is only written once the folder matches.
bool IsBaseGameLanguagePack(const pack_t *pack, kaStr &language, bool allowSuffix) {
	return pack != nullptr && FS_PakPathIsInGameDir(pack->osPath.c_str(), LANGUAGE_GAME_DIR) &&
	       FS_ParseLanguagePackName(pack->osPath.c_str(), language, allowSuffix);
}

} // namespace

// "Zpak_French_01.pk4" is lowered to 18 characters; dropping 5 in front and 4 behind leaves
// "french_01", which is cut at the underscore to "french". Without allowSuffix that name is
// refused. On failure language is left empty.
bool FS_ParseLanguagePackName(const char *path, kaStr &language, bool allowSuffix) {
	language.Empty();
	if (path == nullptr || path[0] == '\0') {
		return false;
	}
	kaStr name(path);
	name.BackSlashesToSlashes();
	name.StripPath();
	for (int i = 0; i < name.Length(); i++) {
		if (name[i] >= 'A' && name[i] <= 'Z') {
			name[i] = static_cast<char>(name[i] - 'A' + 'a');
		}
	}
	const int length = name.Length();
	// "zpak_.pk4" has exactly the minimum 9 characters and passes here; its empty middle part is
	// refused further down.
	if (length < LANGUAGE_PACK_PREFIX_LENGTH + LANGUAGE_PACK_EXTENSION_LENGTH ||
	    name.Cmpn(LANGUAGE_PACK_PREFIX, LANGUAGE_PACK_PREFIX_LENGTH) != 0 ||
	    std::strcmp(name.c_str() + length - LANGUAGE_PACK_EXTENSION_LENGTH, LANGUAGE_PACK_EXTENSION) != 0) {
		return false;
	}
	kaStr candidate = name.Mid(LANGUAGE_PACK_PREFIX_LENGTH,
	                           length - LANGUAGE_PACK_PREFIX_LENGTH - LANGUAGE_PACK_EXTENSION_LENGTH);
	const int underscore = candidate.Find('_');
	// Nothing stands before the underscore, as in "zpak__01.pk4", so there is no language to read.
	if (underscore == 0) {
		return false;
	}
	if (underscore > 0) {
		if (!allowSuffix) {
			return false;
		}
		candidate = candidate.Mid(0, underscore);
	}
	if (candidate.IsEmpty() || !IsKnownLanguage(candidate.c_str())) {
		return false;
	}
	language = candidate;
	return true;
}

void FS_AppendUniqueLanguage(kaList<kaStr> &list, const char *language) {
	if (language == nullptr || language[0] == '\0') {
		return;
	}
	for (const kaStr &known : list) {
		if (known.Icmp(language) == 0) {
			return;
		}
	}
	list.Append(kaStr(language));
}

// Patch archives count here, so a language is listed even if only its patch is present. Names are
// gathered in search order first, then copied out in menu order.
void kaFileSystemLocal::ListAvailableLanguagePacks(kaList<kaStr> &languages) {
	languages.Clear();
	kaList<kaStr> found;
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		kaStr language;
		if (IsBaseGameLanguagePack(node->pack, language, true)) {
			FS_AppendUniqueLanguage(found, language.c_str());
		}
	}
	for (const char *known : fsLanguagePackOrder) {
		for (const kaStr &language : found) {
			if (language.Icmp(known) == 0) {
				languages.Append(language);
				break;
			}
		}
	}
	for (const kaStr &language : found) {
		if (!IsKnownLanguage(language.c_str())) {
			languages.Append(language);
		}
	}
}

bool kaFileSystemLocal::HasBaseLanguageMediaPack() const {
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		kaStr language;
		// Suffixes are refused: "zpak_english.pk4" counts, but "zpak_english_01.pk4" alone does
		// not, because a patch does not replace the base archive.
		if (IsBaseGameLanguagePack(node->pack, language, false)) {
			return true;
		}
	}
	return false;
}

// Can be called before common or the dictionary exists; the caller then gets its fallback pointer
// back unchanged, which may be null if null was passed.
const char *FS_LocalizedOr(const char *key, const char *fallback) {
	if (common == nullptr || key == nullptr) {
		return fallback;
	}
	const kaLangDict *dict = common->GetLanguageDict();
	if (dict == nullptr || dict->GetNumKeyVals() == 0) {
		return fallback;
	}
	// Looked up without the unknown-id warning: a missing text simply keeps the English one.
	const char *text = dict->FindString(key);
	// An empty text, or one that merely repeats its key, counts as missing, so players do not see
	// a raw key.
	if (text == nullptr || text[0] == '\0' || std::strcmp(text, key) == 0) {
		return fallback;
	}
	return text;
}
