#pragma once

#include <memory>

#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashTable.h"
#include "lib/containers/List.h"
#include "lib/text/Lexer.h"

class kaCmdArgs;

// GUI scripts and the localisation configuration are read alike: errors are reported and reading
// goes on.
const int LOCALIZE_LEXER_FLAGS =
	LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS | LEXER_BACKSLASH_STRING_CONCAT;

struct localizeFileDeleter_t {
	void operator()(void *buffer) const;
};
using localizeFile_t = std::unique_ptr<void, localizeFileDeleter_t>;
// A file read whole through the file system; null when it is missing or empty.
localizeFile_t Localize_ReadWholeFile(const char *name, int &length);

// "localizeGuis <all | gui>": turns the texts of GUI files into keys of the english string table.
void Com_LocalizeGuis_f(const kaCmdArgs &args);

// Adds the text to the table and returns its key (or the text itself when it is not to be
// localised); a table that holds no key yet starts at the product extension's block of ids.
const char *AddLocalizedText(kaLangDict &dictionary, const char *text);

// Appends "<directory>/<sub>/<file>" for every file with the extension below an operating-system
// folder, the files of subfolders before those of the folder itself. Symbolic links to folders are
// not followed, so a link back up the tree cannot loop the walk.
void GetFileList(const char *directory, const char *extension, kaList<kaStr> &list);

// Whether a GUI parameter's value is text to translate rather than a key, a number, a path or a
// script reference. The name plays no part.
bool TestGuiParm(const char *parmName, const char *value, const kaList<kaStr> &excludeList);

// Fills the table from "map_localize.cfg": one list of texts per named block; a later block of the
// same name replaces the earlier one. A missing file leaves the table as it is.
void LoadMapLocalizeData(kaHashTable<kaList<kaStr>> &table);
