/*
 * Reads the text of a declaration file, splits it into single declarations and hands each body to
 * the record the manager keeps for that type and name. LoadAndParse drives this: ReadText fetches
 * the text, ReadDeclHead finds type and name, guides are expanded, and Define settles whether an
 * existing record may take the new body. Records hang on the file's chain through nextInFile, and
 * definedThisScan marks those met during the current pass. Reload repeats the pass when the file's
 * time stamp has changed. LoadDeclFileLayers adds lower-priority copies of the same file from
 * other game folders.
 */
#include <cstring>
#include <vector>

#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/common/Common.h"
#include "lib/hash/MD5.h"
#include "lib/text/Lexer.h"

// MAX_DECL_TYPES as the default type means there is none, so a declaration has to spell out its
// type.
kaDeclFile::kaDeclFile()
    : fileName("<implicit file>"), defaultType(MAX_DECL_TYPES), timestamp(0), checksum(0), fileSize(0), numLines(0),
      decls(nullptr), reloading(false) {}

// The zero timestamp marks a file not yet read, which makes Reload skip its stamp comparison.
kaDeclFile::kaDeclFile(const char *name, declType_t type)
    : fileName(name), defaultType(type), timestamp(0), checksum(0), fileSize(0), numLines(0), decls(nullptr),
      reloading(false) {}

// A file tied to a game folder is opened from that folder alone; otherwise a written copy under
// DECL_WRITE_ROOT wins over the search path. The caller closes the result, which may be null.
kaFile *kaDeclFile::OpenSource(bool allowCopyFiles) const {
	if (!gameDir.IsEmpty()) {
		return fileSystem->OpenFileRead(fileName.c_str(), false, gameDir.c_str());
	}
	kaFile *written = fileSystem->OpenWrittenFileRead(fileName.c_str(), DECL_WRITE_ROOT);
	return written != nullptr ? written : fileSystem->OpenFileRead(fileName.c_str(), allowCopyFiles);
}

// Either output may be null, so Reload can ask for the stamp without taking the text. Returns the
// length, or a negative value with the stamp set to -1 when the file cannot be opened; an empty
// file returns 0 and is not a failure.
int kaDeclFile::ReadText(kaStr *text, int64_t *stamp) const {
	kaFile *file = nullptr;
	if (gameDir.IsEmpty()) {
		// What a write-back left is read before the chain's copy, which may be the install's.
		file = fileSystem->OpenWrittenFileRead(fileName.c_str(), DECL_WRITE_ROOT);
		if (file == nullptr) {
			void *buffer = nullptr;
			long fileTime = 0;
			const int length = fileSystem->ReadFile(fileName.c_str(), text != nullptr ? &buffer : nullptr,
			                                        stamp != nullptr ? &fileTime : nullptr);
			if (stamp != nullptr) {
				*stamp = length < 0 ? -1 : static_cast<int64_t>(fileTime);
			}
			if (text != nullptr) {
				*text = length > 0 && buffer != nullptr ? static_cast<const char *>(buffer) : "";
				if (buffer != nullptr) {
					fileSystem->FreeFile(buffer);
				}
			}
			return length;
		}
	} else {
		file = OpenSource(false);
	}

	if (file == nullptr) {
		if (stamp != nullptr) {
			*stamp = -1;
		}
		return -1;
	}
	const int length = file->Length();
	if (stamp != nullptr) {
		*stamp = file->Timestamp();
	}
	if (text != nullptr) {
		// The extra zero byte ends the string, so an empty file yields "" and the assignment below
		// has a terminator to stop at.
		std::vector<char> bytes(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
		if (length > 0) {
			file->Read(bytes.data(), length);
		}
		*text = bytes.data();
	}
	fileSystem->CloseFile(file);
	return length;
}

namespace {

bool SameFileName(const kaDeclFile *a, const kaDeclFile *b) {
	return a != nullptr && b != nullptr && a->fileName.Icmp(b->fileName.c_str()) == 0;
}

} // namespace

// Decides whether the scan may (re)define an existing record or a new one; links new and waiting
// records into this file's chain.
bool kaDeclFile::Define(kaDeclLocal *decl, bool &parseNow, bool isAlias) {
	parseNow = false;
	// A record waiting after a remount goes to the first file that defines it. Whether it had been
	// parsed is kept in remountReparse, as parseNow stays false here. It is linked only when it
	// came from another file: linking a record already in this chain again would turn the chain
	// into a loop.
	if (decl->remountState != 0) {
		decl->remountReparse = decl->remountReparse || decl->declState != DECL_STATE_UNPARSED;
		decl->remountState = 0;
		decl->undefinedAfterRemount = false;
		if (decl->sourceFile != this) {
			decl->nextInFile = decls;
			decls = decl;
		}
		return true;
	}
	// This file may redefine its own record once per scan; a second definition in the same text
	// falls through and counts as a duplicate. Records referenced in this level are parsed at
	// once.
	if (decl->sourceFile == this && !decl->definedThisScan) {
		parseNow = decl->referencedThisLevel;
		return true;
	}
	if (isAlias) {
		return DeclManager_IsvelMorOverrideDeclFile(this);
	}
	return false;
}

namespace {

bool CanonicalNameEmpty(const char *name) {
	char canonical[1024];
	kaDeclManagerLocal::MakeNameCanonical(name, canonical, sizeof(canonical));
	return canonical[0] == '\0';
}

} // namespace

// Reads up to the name and leaves the opening brace, or the guide call, for the caller. With a
// default type, "foo {" gives that type and the name foo when foo is no type word; if the first
// word is a type, the second becomes the name. SKIPPED means go on with the next head, END means
// stop.
declHead_t ReadDeclHead(kaLexer &src, declType_t defaultType, const char *endWarning, bool refuseEmptyNames,
                        declType_t &type, kaToken &name, bool &guided) {
	guided = false;
	if (!src.ReadToken(&name)) {
		return DECL_HEAD_END;
	}
	if (name.Icmp("guide") == 0) {
		guided = true;
		if (!src.ReadToken(&name)) {
			src.Warning("%s", endWarning);
			return DECL_HEAD_END;
		}
	}
	type = declManagerLocal.GetDeclTypeFromName(name.c_str());
	if (type == MAX_DECL_TYPES) {
		if (name == "{") {
			src.Warning("Missing decl name");
			src.SkipBracedSection(false);
			return DECL_HEAD_SKIPPED;
		}
		if (defaultType == MAX_DECL_TYPES) {
			src.Warning("No type");
			return DECL_HEAD_SKIPPED;
		}
		type = defaultType;
	} else {
		kaToken next;
		if (!src.ReadToken(&next)) {
			src.Warning("%s", endWarning);
			return DECL_HEAD_END;
		}
		if (next == "{" && defaultType != MAX_DECL_TYPES) {
			// A type word straight before the body is the name of a declaration of the folder's
			// type (a material called "video"), not a type without a name.
			type = defaultType;
			src.UnreadToken(&next);
		} else {
			name = next;
		}
	}
	const bool brace = name == "{";
	if (brace || (refuseEmptyNames && CanonicalNameEmpty(name.c_str()))) {
		src.Warning("Missing decl name");
		// The argument tells the lexer whether the opening brace is still to be read; it is
		// already consumed when the brace itself was taken for the name.
		src.SkipBracedSection(!brace);
		return DECL_HEAD_SKIPPED;
	}
	if (type == DECL_UNDEFINED) {
		src.SkipBracedSection(true);
		return DECL_HEAD_SKIPPED;
	}
	return DECL_HEAD_READ;
}

uint32_t kaDeclFile::LoadAndParse(bool firstOnly) {
	common->DPrintf("...loading '%s'%s%s\n", fileName.c_str(), gameDir.IsEmpty() ? "" : " from ", gameDir.c_str());

	kaStr text;
	int64_t stamp = 0;
	const int length = ReadText(&text, &stamp);
	if (length < 0) {
		// A file removed since start-up keeps its declarations; only the first scan may stop.
		if (reloading) {
			common->Warning("couldn't load %s", fileName.c_str());
			return 0;
		}
		common->FatalError("couldn't load %s", fileName.c_str());
	}
	timestamp = stamp;

	kaStr baseName = fileName;
	baseName.StripFileExtension();

	kaLexer src;
	if (!src.LoadMemory(text.c_str(), text.Length(), fileName.c_str(), 1)) {
		common->Error("Couldn't parse %s", fileName.c_str());
	}
	// Clearing the marks first lets Define spot duplicates within this pass and lets the last loop
	// find records the text no longer holds.
	for (kaDeclLocal *decl = decls; decl != nullptr; decl = decl->nextInFile) {
		decl->definedThisScan = false;
	}
	src.SetFlags(DECL_LEXER_FLAGS);
	checksum = MD5_BlockChecksum(text.c_str(), text.Length());
	fileSize = length;

	// A reload reads the whole file, but the first declaration of a first-only file keeps the alias
	// its first scan gave it.
	const bool aliasFirst = firstOnly || firstOnlyScan;
	if (!reloading) {
		firstOnlyScan = firstOnly;
	}
	bool anyDefined = false;

	kaToken token;
	kaStr body;
	while (true) {
		// Taken before the head is read, so the stored source range covers type, name and body,
		// while the record's text holds just the body.
		const int startOffset = src.GetFileOffset();
		const int startLine = src.GetLineNum();
		bool guided = false;
		declType_t type = MAX_DECL_TYPES;
		const declHead_t head = ReadDeclHead(src, defaultType, "Type without definition at end of file", false, type,
		                                     token, guided);
		if (head == DECL_HEAD_END) {
			break;
		}
		if (head == DECL_HEAD_SKIPPED) {
			continue;
		}
		const kaStr name = token;

		bool nameMismatch = false;
		// Checked until one declaration has been accepted, and case-sensitively: "fx/a.fx" should
		// start with "fx/a". Effects get no warning because they receive an alias below.
		if (aliasFirst && !anyDefined && name.Cmp(baseName.c_str()) != 0) {
			nameMismatch = true;
			if (defaultType != DECL_EFFECT) {
				src.Warning("%s must be in a file of the same name", name.c_str());
			}
		}

		// Expansion changes the body but not the offsets, which still measure the call as written
		// in the file.
		if (guided) {
			declManagerLocal.EvaluateGuide(name.c_str(), &src, body);
		} else {
			src.ParseBracedSectionExact(body, -1);
		}
		declManagerLocal.EvaluateInlineGuide(name.c_str(), body);
		const int endOffset = src.GetFileOffset();

		kaDeclLocal *decl = declManagerLocal.FindTypeWithoutParsing(type, name.c_str(), false);
		bool parseNow = false;
		if (decl == nullptr) {
			decl = declManagerLocal.FindTypeWithoutParsing(type, name.c_str(), true);
			if (decl->sourceFile != this) {
				decl->nextInFile = decls;
				decls = decl;
			}
		} else if (!Define(decl, parseNow, false)) {
			// The earlier definition stands in any case; this only decides on the warning. A layer
			// copy is expected to repeat names from the file it shares its name with, so it stays
			// quiet.
			const bool silent = (!gameDir.IsEmpty() && SameFileName(decl->sourceFile, this)) ||
			                    DeclManager_IsvelMorOverrideDeclFile(decl->sourceFile) ||
			                    DeclManager_IsStockMaterialRedeclaration(type, decl->name.c_str(), decl->sourceFile, this);
			if (!silent) {
				src.Warning("%s '%s' previously defined at %s:%i", declManagerLocal.GetDeclNameFromType(type),
				            name.c_str(), decl->GetFileName(), decl->sourceLine);
			}
			continue;
		}

		// Shared by the declaration and its alias, so both carry the same text and source
		// position. The state returns to unparsed before any parse, and without an immediate parse
		// the record is left that way.
		auto defineRecord = [&](kaDeclLocal *record, bool parse) {
			record->definedThisScan = true;
			record->FreeText();
			record->SetTextLocal(body.c_str(), body.Length());
			record->sourceFile = this;
			record->declState = DECL_STATE_UNPARSED;
			record->sourceOffset = startOffset;
			record->sourceLength = endOffset - startOffset;
			record->sourceLine = startLine;
			if (parse || DeclManager_WriteProgramImagesEnabled()) {
				record->ParseLocal(false);
			}
		};
		defineRecord(decl, parseNow);
		anyDefined = true;

		// If "fx/a.fx" starts with an effect named "b", the same body is also stored under "fx/a",
		// so a lookup by file name finds it.
		if (type == DECL_EFFECT && nameMismatch) {
			kaDeclLocal *alias = declManagerLocal.FindTypeWithoutParsing(DECL_EFFECT, baseName.c_str(), false);
			bool aliasParse = false;
			bool useAlias = true;
			if (alias == nullptr) {
				alias = declManagerLocal.FindTypeWithoutParsing(DECL_EFFECT, baseName.c_str(), true);
				if (alias->sourceFile != this) {
					alias->nextInFile = decls;
					decls = alias;
				}
			} else {
				useAlias = Define(alias, aliasParse, true);
			}
			if (useAlias) {
				defineRecord(alias, aliasParse);
			}
		}

		// Reached only after a definition was accepted; skipped heads and duplicates do not end a
		// first-only scan.
		if (firstOnly) {
			break;
		}
	}

	numLines = src.GetLineNum();
	// Records the text no longer defines stay in the chain as defaults with an empty range at the
	// end: in a 900-byte file, offset 900 and length 0.
	for (kaDeclLocal *decl = decls; decl != nullptr; decl = decl->nextInFile) {
		if (!decl->definedThisScan) {
			decl->MakeDefault();
			decl->sourceOffset = fileSize;
			decl->sourceLength = 0;
			decl->sourceLine = numLines;
		}
	}
	return checksum;
}

// Returns 0 when the stamp is unchanged or the file cannot be read, otherwise the new checksum.
uint32_t kaDeclFile::Reload(bool force) {
	if (!force && timestamp != 0) {
		int64_t stamp = 0;
		ReadText(nullptr, &stamp);
		if (stamp == timestamp) {
			return 0;
		}
	}
	// The destructor clears the flag on every way out, including an exception thrown during the
	// load.
	struct Reloading {
		explicit Reloading(bool &flag) : flag(flag) { flag = true; }
		~Reloading() { flag = false; }
		bool &flag;
	} reloadingScope(reloading);
	return LoadAndParse(false);
}

/*
==============================================================
	Layer copies
==============================================================
*/

bool DeclLayer_DirHoldsFile(const char *fileName, const char *gameDir) {
	kaFile *file = fileSystem->OpenFileRead(fileName, false, gameDir);
	if (file == nullptr) {
		return false;
	}
	fileSystem->CloseFile(file);
	return true;
}

namespace {

bool IsBaseGameDir(const kaStr &dir) {
	return dir.Icmp("tzbase") == 0 || dir.Icmp("basevlq") == 0;
}

} // namespace

// Picks the mod folder that holds the file as top, then loads the copies below it, nearest first.
// With fs_game "modA" and fs_game_base "modB", both holding the file, the order is modB, basevlq,
// tzbase. Names already defined are refused by Define, so lower copies mainly fill gaps.
void kaDeclManagerLocal::LoadDeclFileLayers(const char *fileName, declType_t type, bool firstOnly) {
	if (!decl_layerModFiles.GetBool()) {
		return;
	}
	const kaStr game = cvarSystem->GetCVarString("fs_game");
	const kaStr gameBase = cvarSystem->GetCVarString("fs_game_base");

	kaStr top;
	const char *candidates[3];
	if (!game.IsEmpty() && !IsBaseGameDir(game) && DeclLayer_DirHoldsFile(fileName, game.c_str())) {
		top = game;
		candidates[0] = gameBase.c_str();
	} else if (!gameBase.IsEmpty() && !IsBaseGameDir(gameBase) && gameBase.Icmp(game.c_str()) != 0 &&
	           DeclLayer_DirHoldsFile(fileName, gameBase.c_str())) {
		top = gameBase;
		// With the mod's base on top there is no further mod folder, and the loop passes over the
		// empty entry.
		candidates[0] = "";
	} else {
		return;
	}
	candidates[1] = "basevlq";
	candidates[2] = "tzbase";

	for (int i = 0; i < 3; i++) {
		const char *candidate = candidates[i];
		if (candidate[0] == '\0' || top.Icmp(candidate) == 0) {
			continue;
		}
		// The mod's base was the first candidate already.
		if (i > 0 && gameBase.Icmp(candidate) == 0) {
			continue;
		}
		if (DeclLayer_DirHoldsFile(fileName, candidate)) {
			FindOrCreateLoadedDeclFile(fileName, type, candidate)->LoadAndParse(firstOnly);
		}
	}
}
