// Translator tools: GUI files rewritten to use string-table keys, and the helpers the map
// localisation commands share.

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/CommonCVars.h"
#include "engine/common/CommonLocal.h"
#include "engine/common/GuiLocalization.h"
#include "engine/session/Session.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"
#include "platform/Sys.h"

namespace {

// The rewrite is streamed out in pieces of about this size.
const int LOCALIZE_FLUSH_SIZE = 200000;

const char *const MAP_LOCALIZE_FILE = "map_localize.cfg";

struct FileListDeleter {
	void operator()(kaFileList *list) const { fileSystem->FreeFileList(list); }
};

int CompareNames(const kaStr *a, const kaStr *b) {
	const int order = kaStr::Icmp(a->c_str(), b->c_str());
	return order != 0 ? order : kaStr::Cmp(a->c_str(), b->c_str());
}

bool IsSymbolicLink(const char *path) {
	struct stat st;
	return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Where new keys start in a string table that holds none yet: each product extension owns a
// block of 100000 ids.
int NewKeyBase() {
	const long long base = static_cast<long long>(com_product_lang_ext.GetInteger()) * 100000;
	if (base < 0) {
		return 0;
	}
	return base > INT_MAX ? INT_MAX : static_cast<int>(base);
}

// Written so that reading the file again gives back the same text: besides the tab and line-break
// escapes, a quote inside the text must not end the string early.
void AppendQuoted(kaStr &out, const kaStr &text) {
	out += '"';
	for (int i = 0; i < text.Length(); i++) {
		const char c = text[i];
		switch (c) {
			case '\t': out += "\\t"; break;
			case '\n':
			case '\r': out += "\\n"; break;
			case '"': out += "\\\""; break;
			// Left by an escape the lexer rejected; it would cut the text short.
			case '\0': break;
			default: out += c; break;
		}
	}
	out += '"';
}

// A token as the rewrite writes it back: a string loses the zero bytes that rejected escapes left in
// it. Deciding on this form keeps a second rewrite of the file the same as the first.
kaStr WrittenText(const kaToken &token) {
	if (token.type != TOKEN_STRING) {
		return token;
	}
	kaStr text;
	for (int i = 0; i < token.Length(); i++) {
		if (token[i] != '\0') {
			text += token[i];
		}
	}
	return text;
}

bool IsLocalizedProperty(const kaStr &word) {
	const int length = word.Length();
	return word.Icmp("text") == 0 || word.Icmp("choices") == 0 ||
	       (length >= 6 && kaStr::Icmp(word.c_str() + length - 6, "::text") == 0);
}

class GuiRewriter {
public:
	GuiRewriter(kaFile *file, const char *name) : file(file), name(name) {}

	void Append(const char *text, int length) {
		out.Append(text, length);
		if (out.Length() > LOCALIZE_FLUSH_SIZE) {
			Flush();
		}
	}
	void Append(const kaStr &text) { Append(text.c_str(), text.Length()); }

	void Flush() {
		if (out.Length() > 0 && !failed && file->Write(out.c_str(), out.Length()) != out.Length()) {
			// Said once: the rest of the rewrite cannot reach the disk either.
			common->Warning("LocalizeGui: could not write %s", name);
			failed = true;
		}
		out.Empty();
	}

private:
	kaFile *file;
	const char *name;
	kaStr out;
	bool failed = false;
};

} // namespace

void localizeFileDeleter_t::operator()(void *buffer) const {
	fileSystem->FreeFile(buffer);
}

localizeFile_t Localize_ReadWholeFile(const char *name, int &length) {
	void *buffer = nullptr;
	length = fileSystem->ReadFile(name, &buffer);
	localizeFile_t file(buffer);
	return length > 0 ? std::move(file) : nullptr;
}

const char *AddLocalizedText(kaLangDict &dictionary, const char *text) {
	if (dictionary.GetNumKeyVals() == 0 && !dictionary.ExcludeString(text)) {
		char key[32];
		kaStr::snPrintf(key, sizeof(key), "#str_%06i", NewKeyBase());
		dictionary.AddKeyVal(key, text);
		return dictionary.GetKeyVal(0)->key.c_str();
	}
	return dictionary.AddString(text);
}

void kaCommonLocal::LocalizeGui(const char *fileName, kaLangDict &langDict) {
	if (fileName == nullptr || fileName[0] == '\0') {
		return;
	}
	int length = 0;
	const localizeFile_t source = Localize_ReadWholeFile(fileName, length);
	if (source == nullptr) {
		return;
	}
	const char *text = static_cast<const char *>(source.get());

	kaLexer src(LOCALIZE_LEXER_FLAGS);
	if (!src.LoadMemory(text, length, fileName)) {
		return;
	}

	kaFile *outFile = fileSystem->OpenFileWrite(fileName);
	if (outFile == nullptr) {
		common->Warning("LocalizeGui: could not open %s for writing", fileName);
		return;
	}
	std::unique_ptr<kaFile, void (*)(kaFile *)> closer(outFile, [](kaFile *f) { fileSystem->CloseFile(f); });

	common->Printf("Processing %s\n", fileName);
	if (session != nullptr) {
		session->UpdateScreen(false);
	}

	GuiRewriter out(outFile, fileName);
	enum { COPY, LOCALIZE_NEXT, QUOTE_NEXT } pending = COPY;
	// The source is copied up to here; what lies between tokens (white space, comments) is kept
	// byte for byte.
	int copied = 0;
	kaToken token;
	while (src.ReadToken(&token)) {
		const int start = static_cast<int>(token.whiteSpaceEnd - text);
		const int end = src.GetFileOffset();
		out.Append(text + copied, start - copied);
		copied = end;

		// Only a quoted value is a text: a name or number after "text" is script, not prose.
		if (pending == LOCALIZE_NEXT && token.type == TOKEN_STRING) {
			kaStr quoted;
			AppendQuoted(quoted, kaStr(AddLocalizedText(langDict, token.c_str())));
			out.Append(quoted);
			pending = COPY;
			continue;
		}
		if (token.type == TOKEN_STRING) {
			kaStr quoted;
			AppendQuoted(quoted, token);
			out.Append(quoted);
			if (pending == QUOTE_NEXT) {
				pending = COPY;
				continue;
			}
		} else {
			out.Append(text + start, end - start);
		}

		const kaStr word = WrittenText(token);
		if (IsLocalizedProperty(word)) {
			pending = LOCALIZE_NEXT;
		} else if (word.Icmp("comment") == 0) {
			pending = QUOTE_NEXT;
		} else {
			pending = COPY;
		}
	}
	// Whatever follows the last token: trailing comments, or the rest of a file the lexer gave up on.
	if (copied < length) {
		out.Append(text + copied, length - copied);
	}
	out.Flush();
}

void Com_LocalizeGuis_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("Usage: localizeGuis <all | gui>\n");
		return;
	}

	char fileName[64];
	kaStr::snPrintf(fileName, sizeof(fileName), "strings/english%.3i.lang", com_product_lang_ext.GetInteger());
	kaLangDict strTable;
	// No table yet is fine: a new one is started and saved at the end.
	if (!strTable.Load(fileName)) {
		strTable.Clear();
	}

	if (kaStr::Icmp(args.Argv(1), "all") == 0) {
		const char *game = cvarSystem->GetCVarString("fs_game");
		{
			std::unique_ptr<kaFileList, FileListDeleter> files(fileSystem->ListFilesTree("guis", ".gui", true, game));
			for (int i = 0; files != nullptr && i < files->GetNumFiles(); i++) {
				commonLocal.LocalizeGui(files->GetFile(i), strTable);
			}
		}
		{
			const char *pdGame = game[0] != '\0' ? game : "rkxp";
			std::unique_ptr<kaFileList, FileListDeleter> files(fileSystem->ListFilesTree("guis", ".pd", true, pdGame));
			for (int i = 0; files != nullptr && i < files->GetNumFiles(); i++) {
				commonLocal.LocalizeGui(files->GetFile(i), strTable);
			}
		}
	} else {
		commonLocal.LocalizeGui(args.Argv(1), strTable);
	}

	strTable.Save(fileName);
}

void GetFileList(const char *directory, const char *extension, kaList<kaStr> &list) {
	if (directory == nullptr || directory[0] == '\0') {
		return;
	}
	kaList<kaStr> entries;
	Sys_ListFiles(directory, "/", entries);
	entries.Sort(CompareNames);
	for (const kaStr &entry : entries) {
		if (entry == "." || entry == "..") {
			continue;
		}
		kaStr path(directory);
		path += '/';
		path += entry;
		if (IsSymbolicLink(path.c_str())) {
			continue;
		}
		GetFileList(path.c_str(), extension, list);
	}

	Sys_ListFiles(directory, extension, entries);
	entries.Sort(CompareNames);
	for (const kaStr &entry : entries) {
		kaStr path(directory);
		path += '/';
		path += entry;
		list.Append(path);
	}
}

bool TestGuiParm(const char * /*parmName*/, const char *value, const kaList<kaStr> &excludeList) {
	if (value == nullptr) {
		return false;
	}
	if (std::strstr(value, "#str_") != nullptr || kaStr::IsNumeric(value) || std::strstr(value, "::") != nullptr ||
	    std::strchr(value, '/') != nullptr) {
		return false;
	}
	for (const kaStr &excluded : excludeList) {
		if (excluded.Cmp(value) == 0) {
			return false;
		}
	}
	return true;
}

void LoadMapLocalizeData(kaHashTable<kaList<kaStr>> &table) {
	int length = 0;
	const localizeFile_t source = Localize_ReadWholeFile(MAP_LOCALIZE_FILE, length);
	if (source == nullptr) {
		return;
	}

	kaLexer src(LOCALIZE_LEXER_FLAGS);
	if (!src.LoadMemory(static_cast<const char *>(source.get()), length, MAP_LOCALIZE_FILE)) {
		return;
	}
	kaToken name;
	while (src.ReadToken(&name)) {
		// A missing brace is reported and the block read all the same.
		src.ExpectTokenString("{");
		kaList<kaStr> texts;
		kaToken token;
		// A quoted "}" is one of the texts, not the end of the block.
		while (src.ReadToken(&token) && !(token.type == TOKEN_PUNCTUATION && token == "}")) {
			texts.Append(token);
		}
		table.Put(name.c_str(), texts);
	}
}
