/*
 * Keeps a list of asset paths in memory and writes it to a text file, one path per line.
 * SetAssetLogName has to run before WriteAssetLog will write anything, and entries pile up until
 * ClearAssetLog. Two console commands open files by name, one at a time or from a list file.
 */
#include "engine/files/FileSystemLocal.h"

#include "engine/files/File.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "engine/session/Session.h"
#include "lib/text/Parser.h"

namespace {

// A long touch list redraws the screen between files.
void SessionUpdateScreen(bool releaseMouse) {
	if (session != nullptr) {
		session->UpdateScreen(releaseMouse);
	}
}

// Opening a file is what records it in the asset log and the level-load cache.
void TouchOneFile(const char *relativePath) {
	kaFile *f = fileSystem->OpenFileRead(relativePath);
	if (f != nullptr) {
		fileSystem->CloseFile(f);
	}
}

} // namespace

void kaFileSystemLocal::SetAssetLogName(const char *name) {
	assetLogName = "assetlogs/";
	if (name != nullptr) {
		assetLogName += name;
	}
	assetLogName.BackSlashesToSlashes();
	// The extension goes before the filter is added, so just assetLogName carries the suffix:
	// "maps/foo.map" with filter "bar" gives base name "assetlogs/maps/foo" and log name
	// "assetlogs/maps/foo-bar".
	assetLogName.StripFileExtension();
	assetLogBaseName = assetLogName;
	const char *filter = cvarSystem != nullptr ? cvarSystem->GetCVarString("si_entityFilter") : "";
	if (filter != nullptr && filter[0] != '\0') {
		assetLogName += "-";
		assetLogName += filter;
	}
	common->Printf("Asset log: %s\n", assetLogName.c_str());
}

const char *kaFileSystemLocal::GetAssetLogName() {
	return assetLogName.c_str();
}

void kaFileSystemLocal::AddAssetLogEntry(const char *relativePath) {
	if (!fileLoadingAllowed || relativePath == nullptr || relativePath[0] == '\0') {
		return;
	}
	// The comparison is exact, case included, so each spelling is kept once, in first-seen order.
	for (int i = 0; i < assetLog.Num(); i++) {
		if (assetLog[i].Cmp(relativePath) == 0) {
			return;
		}
	}
	assetLog.Append(kaStr(relativePath));
}

void kaFileSystemLocal::WriteAssetLog() {
	if (assetLogName.IsEmpty()) {
		return;
	}
	kaStr fileName(assetLogName);
	fileName.SetFileExtension(".assets");
	kaFile *f = OpenFileWrite(fileName.c_str(), "fs_savepath");
	if (f == nullptr) {
		common->Warning("Could not open asset log '%s' for writing", fileName.c_str());
		return;
	}
	// Writing leaves the list as it is, so a later call writes the same entries again plus any new
	// ones.
	for (int i = 0; i < assetLog.Num(); i++) {
		f->Printf("%s\n", assetLog[i].c_str());
	}
	CloseFile(f);
}

void kaFileSystemLocal::ClearAssetLog() {
	assetLog.Clear();
}

void kaFileSystemLocal::TouchFile_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("Usage: touchFile <file>\n");
		return;
	}
	TouchOneFile(args.Argv(1));
}

void kaFileSystemLocal::TouchFileList_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("Usage: touchFileList <filename>\n");
		return;
	}
	const char *listName = args.Argv(1);
	void *buffer = nullptr;
	const int length = fileSystem->ReadFile(listName, &buffer);
	if (buffer != nullptr && length > 0) {
		kaParser src(LEXER_NO_FATAL_ERRORS | LEXER_NO_STRING_CONCAT | LEXER_MULTI_CHAR_LITERALS |
		             LEXER_BACKSLASH_STRING_CONCAT);
		src.LoadMemory(static_cast<const char *>(buffer), length, listName);
		if (src.IsLoaded()) {
			kaToken token;
			while (src.ReadToken(&token)) {
				common->Printf("%s\n", token.c_str());
				SessionUpdateScreen(true);
				TouchOneFile(token.c_str());
			}
		}
	}
	// The parser has gone out of scope by now, so nothing reads the buffer once it is freed.
	// Testing the pointer alone also releases the buffer of an empty file.
	if (buffer != nullptr) {
		fileSystem->FreeFile(buffer);
	}
}
