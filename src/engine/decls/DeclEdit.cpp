#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonStartup.h"
#include "lib/hash/MD5.h"
#include "lib/text/Lexer.h"

// Creating, renaming, validating and writing back declarations.

namespace {

// The editor bits that tell the parsers a validation, not a level, asked for the parse.
const uint32_t DECL_VALIDATION_EDITORS = 0x100080;

// Scan texts hold the braced body only; editors may hold a whole declaration.
bool IsBodyOnly(const std::string &text) {
	for (const char c : text) {
		if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
			return c == '{';
		}
	}
	return false;
}

int CountLines(const char *text, size_t length) {
	return static_cast<int>(std::count(text, text + length, '\n'));
}

// The MD5 block checksum the scan takes: of the text up to its first zero byte.
uint32_t ScanChecksum(const char *bytes, size_t length) {
	const size_t textLength = strnlen(bytes, length);
	return MD5_BlockChecksum(bytes, static_cast<int>(textLength));
}

// What a declaration's old span in its file holds, read the way the file scan reads it.
struct SpanLayout {
	bool parsed = false;
	// Where the first token starts: everything before it is comments and white space.
	int firstToken = 0;
	bool guided = false;
	int nameStart = 0;
	int nameEnd = 0;
	int bodyStart = 0;
	kaStr name;
	// The text the scan stored for this span.
	kaStr produced;
};

SpanLayout ReadSpan(const char *span, int length, const char *fileName, int line, declType_t fileDefaultType) {
	SpanLayout layout;
	kaLexer src;
	if (length <= 0 || !src.LoadMemory(span, length, fileName, line)) {
		layout.firstToken = length > 0 ? length : 0;
		return layout;
	}
	src.SetFlags(DECL_LEXER_FLAGS);
	kaToken token;
	if (!src.ReadToken(&token)) {
		layout.firstToken = length;
		return layout;
	}
	layout.firstToken = src.GetLastWhiteSpaceEnd();
	// Taken as each token is read: the peek below for a body moves the lexer past the name.
	int tokenStart = layout.firstToken;
	int tokenEnd = src.GetFileOffset();
	if (token.Icmp("guide") == 0) {
		layout.guided = true;
		if (!src.ReadToken(&token)) {
			return layout;
		}
		tokenStart = src.GetLastWhiteSpaceEnd();
		tokenEnd = src.GetFileOffset();
	}
	// As the scan reads it: a type word straight before the body names a declaration of the
	// folder's type.
	if (declManagerLocal.GetDeclTypeFromName(token.c_str()) != MAX_DECL_TYPES &&
	    (fileDefaultType == MAX_DECL_TYPES || !src.PeekTokenString("{"))) {
		if (!src.ReadToken(&token)) {
			return layout;
		}
		tokenStart = src.GetLastWhiteSpaceEnd();
		tokenEnd = src.GetFileOffset();
	} else if (fileDefaultType == MAX_DECL_TYPES) {
		return layout;
	}
	if (token == "{") {
		return layout;
	}
	layout.name = token;
	layout.nameStart = tokenStart;
	layout.nameEnd = tokenEnd;

	if (layout.guided) {
		declManagerLocal.EvaluateGuide(layout.name.c_str(), &src, layout.produced);
	} else {
		if (!src.ReadToken(&token) || token != "{") {
			return layout;
		}
		layout.bodyStart = src.GetLastWhiteSpaceEnd();
		// The body as the scan stored it: read the same way, so an opening brace written as a quoted
		// literal gives the same text and an unchanged record keeps its bytes.
		src.UnreadToken(&token);
		src.ParseBracedSectionExact(layout.produced, -1);
	}
	declManagerLocal.EvaluateInlineGuide(layout.name.c_str(), layout.produced);
	layout.parsed = true;
	return layout;
}


// Where a text's first token starts: before it are only comments and white space.
size_t FirstTokenOffset(const std::string &text, const char *fileName) {
	kaLexer src;
	kaToken token;
	if (text.empty() || !src.LoadMemory(text.data(), static_cast<int>(text.size()), fileName, 1)) {
		return 0;
	}
	src.SetFlags(DECL_LEXER_FLAGS);
	return src.ReadToken(&token) ? static_cast<size_t>(src.GetLastWhiteSpaceEnd()) : 0;
}

bool SameCanonicalName(const char *written, const kaStr &recordName) {
	char canonical[1024];
	kaDeclManagerLocal::MakeNameCanonical(written, canonical, sizeof(canonical));
	return recordName.Icmp(canonical) == 0;
}

} // namespace

kaDecl *kaDeclManagerLocal::CreateNewDecl(declType_t type, const char *name, const char *fileName) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::CreateNewDecl: bad type: %i", type);
	}
	char canonical[1024];
	MakeNameCanonical(name != nullptr ? name : "", canonical, sizeof(canonical));
	kaStr path = fileName != nullptr ? fileName : "";
	path.BackSlashesToSlashes();

	if (kaDeclLocal *existing = FindTypeWithoutParsing(type, canonical, false)) {
		existing->AllocateSelf();
		return existing->self;
	}

	kaDeclFile *file = nullptr;
	for (int i = 0; i < loadedFiles.Num(); i++) {
		if (loadedFiles[i]->fileName.Icmp(path.c_str()) == 0) {
			file = loadedFiles[i];
			break;
		}
	}
	if (file == nullptr) {
		file = new kaDeclFile(path.c_str(), type);
		AppendLoadedFile(file);
	}

	kaDeclLocal *decl = FindTypeWithoutParsing(type, canonical, true);
	decl->AllocateSelf();

	std::string written;
	if (!DeclWritableName(canonical, written)) {
		written = canonical;
	}
	kaStr text = GetDeclNameFromType(type);
	text += " ";
	text += written.c_str();
	text += " ";
	text += decl->self->DefaultDefinition();
	decl->SetTextLocal(text.c_str(), text.Length());
	decl->sourceFile = file;
	decl->sourceOffset = file->fileSize;
	decl->sourceLength = 0;
	decl->sourceLine = file->numLines;
	decl->ParseLocal(false);

	decl->nextInFile = file->decls;
	file->decls = decl;
	return decl->self;
}

bool kaDeclManagerLocal::RenameDecl(declType_t type, const char *oldName, const char *newName) {
	if (IsBadType(type)) {
		return false;
	}
	char oldCanonical[1024];
	char newCanonical[1024];
	MakeNameCanonical(oldName != nullptr ? oldName : "", oldCanonical, sizeof(oldCanonical));
	MakeNameCanonical(newName != nullptr ? newName : "", newCanonical, sizeof(newCanonical));

	kaDeclLocal *decl = FindTypeWithoutParsing(type, oldCanonical, false);
	if (decl == nullptr) {
		return false;
	}
	// Two records of one name would leave lookups finding whichever the chain holds first.
	kaDeclLocal *holder = FindTypeWithoutParsing(type, newCanonical, false);
	if (holder != nullptr && holder != decl) {
		return false;
	}
	typeHashes[type].Unlink(decl->nameHash, decl->index);
	decl->name = newCanonical;
	decl->nameHash = NameHash(newCanonical);
	typeHashes[type].Link(decl->nameHash, decl->index);
	return true;
}

const char *kaDeclManagerLocal::GetNewName(declType_t type, const char *base) {
	static kaStr newName;
	if (IsBadType(type)) {
		return "*unknown*";
	}
	for (int i = 1; i < 1024; i++) {
		sprintf(newName, "%s%d", base != nullptr ? base : "", i);
		if (FindTypeWithoutParsing(type, newName.c_str(), false) == nullptr) {
			return newName.c_str();
		}
	}
	return "*unknown*";
}

bool kaDeclManagerLocal::Validate(declType_t type, int index, kaStr &errors) {
	if (IsBadType(type) || index < 0 || index >= typeDecls[type].Num()) {
		return false;
	}
	const kaDecl *decl = DeclByIndex(type, index, false);
	const kaDeclLocal *record = typeDecls[type][index];
	if (decl == nullptr || record->compressedText == nullptr) {
		return false;
	}
	std::string text(static_cast<size_t>(record->textLength) + 1, '\0');
	HuffmanDecompressText(text.data(), record->textLength, record->compressedText, record->compressedLength);

	struct EditorBits {
		EditorBits() : saved(com_editors) { com_editors |= DECL_VALIDATION_EDITORS; }
		~EditorBits() { com_editors = saved; }
		uint32_t saved;
	} editorBits;
	return decl->Validate(text.c_str(), record->textLength, errors);
}

bool kaDeclLocal::ReplaceSourceFileText() {
	common->Printf("Writing '%s' to '%s'...\n", name.c_str(), GetFileName());

	if (sourceFile == nullptr || IsImplicit()) {
		common->Warning("Can't save implicit declaration %s.", name.c_str());
		return false;
	}
	const char *fileName = sourceFile->fileName.c_str();
	// Packed texts are dropped once parsed and their spans lie in the packed file; a layer copy
	// would land on the copy above it. Writing either would destroy declarations.
	if (com_SingleDeclFile.GetBool() || !sourceFile->gameDir.IsEmpty()) {
		common->Warning("Couldn't open %s for writing.", fileName);
		return false;
	}
	if (compressedText == nullptr) {
		common->Warning("Can't save %s: it holds no text.", name.c_str());
		return false;
	}

	std::string writtenName;
	const bool nameWritable = DeclWritableName(name.c_str(), writtenName);

	const int oldSize = sourceFile->fileSize;
	if (sourceOffset < 0 || sourceLength < 0 || oldSize < 0 || sourceOffset > oldSize ||
	    sourceLength > oldSize - sourceOffset) {
		common->Warning("The file %s has been modified outside of the engine.", fileName);
		return false;
	}

	// The file must still be what the scan read; a file never read must not hold anything yet,
	// or writing would replace what it holds.
	std::string old;
	kaFile *file = sourceFile->OpenSource(true);
	if (file == nullptr) {
		if (oldSize != 0) {
			common->Warning("Couldn't open %s for reading.", fileName);
			return false;
		}
	} else {
		// Length and stamp as the scan took them, so every kind of file compares alike.
		int64_t stamp = 0;
		const int length = sourceFile->ReadText(nullptr, &stamp);
		bool same = length == oldSize && file->Length() == oldSize && (oldSize == 0 || stamp == sourceFile->timestamp);
		if (same && oldSize > 0) {
			old.resize(static_cast<size_t>(oldSize));
			same = file->Read(old.data(), oldSize) == oldSize &&
			       ScanChecksum(old.data(), old.size()) == sourceFile->checksum;
		}
		fileSystem->CloseFile(file);
		if (!same) {
			common->Warning("The file %s has been modified outside of the engine.", fileName);
			return false;
		}
	}

	std::string text(static_cast<size_t>(textLength) + 1, '\0');
	HuffmanDecompressText(text.data(), textLength, compressedText, compressedLength);
	text.resize(static_cast<size_t>(textLength));

	const char *span = old.data() + sourceOffset;
	const std::string typeWord = declManagerLocal.GetDeclNameFromType(type);
	std::string written;
	// Set where the record's own name goes into the file rather than the name as written there.
	bool needsName = false;
	if (sourceLength == 0) {
		// Appended: start on a line of its own.
		if (sourceOffset > 0 && old[static_cast<size_t>(sourceOffset) - 1] != '\n') {
			written = "\n";
		}
		if (IsBodyOnly(text)) {
			written += typeWord + " " + writtenName + " ";
			needsName = true;
		}
		written += text;
	} else {
		const SpanLayout layout = ReadSpan(span, sourceLength, fileName, sourceLine, sourceFile->defaultType);
		bool sameName = layout.parsed && SameCanonicalName(layout.name.c_str(), name);
		// An effect's alias shares the span of the declaration it copies, whose name stays.
		for (const kaDeclLocal *twin = sourceFile->decls; twin != nullptr && layout.parsed && !sameName;
		     twin = twin->nextInFile) {
			sameName = twin != this && twin->sourceOffset == sourceOffset && twin->sourceLength == sourceLength &&
			           SameCanonicalName(layout.name.c_str(), twin->name);
		}
		if (sameName && layout.produced.Cmp(text.c_str()) == 0) {
			// Unchanged: guide calls, inline guides and comments stay as written.
			written.assign(span, static_cast<size_t>(sourceLength));
		} else if (!IsBodyOnly(text)) {
			written.assign(span, static_cast<size_t>(layout.firstToken));
			// A rebuilt text brings blank lines of its own before and after the declaration. Where the
			// file holds them already (a blank line before, a line end after), they would pile up with
			// every save.
			const std::string_view ahead(old.data(), static_cast<size_t>(sourceOffset + layout.firstToken));
			const size_t after = static_cast<size_t>(sourceOffset + sourceLength);
			size_t from = 0;
			size_t to = text.size();
			const size_t first = text.find_first_not_of(" \t\r\n");
			if (first != std::string::npos) {
				// So would the header comment a rebuilt text starts with, once an earlier save put it there.
				for (const size_t cut : {FirstTokenOffset(text, fileName), first}) {
					const std::string_view lead(text.data(), cut);
					if (!lead.empty() && ahead.ends_with(lead) &&
					    (ahead.size() == lead.size() || ahead[ahead.size() - lead.size() - 1] == '\n')) {
						from = cut;
						break;
					}
				}
				if (after < old.size() && (old[after] == '\n' || old[after] == '\r')) {
					to = text.find_last_not_of(" \t\r\n") + 1;
				}
			}
			written.append(text, from, to - from);
		} else if (layout.parsed && !layout.guided) {
			// Type word, name and comments as written; a renamed record takes its new name.
			written.assign(span, static_cast<size_t>(layout.nameStart));
			written += sameName ? std::string(span + layout.nameStart, span + layout.nameEnd) : writtenName;
			needsName = !sameName;
			written.append(span + layout.nameEnd, span + layout.bodyStart);
			written += text;
		} else {
			// A guide call is replaced by its expansion under the type word and the name.
			written.assign(span, static_cast<size_t>(layout.firstToken));
			written += typeWord + " ";
			if (layout.parsed && sameName) {
				written.append(span + layout.nameStart, span + layout.nameEnd);
			} else {
				written += writtenName;
				needsName = true;
			}
			written += " " + text;
		}
	}

	if (needsName && !nameWritable) {
		common->Warning("Can't save %s: its name cannot be written into a file.", name.c_str());
		return false;
	}

	std::string bytes;
	bytes.reserve(old.size() - static_cast<size_t>(sourceLength) + written.size());
	bytes.append(old, 0, static_cast<size_t>(sourceOffset));
	bytes += written;
	bytes.append(old, static_cast<size_t>(sourceOffset + sourceLength), std::string::npos);
	if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
		common->Warning("Couldn't open %s for writing.", fileName);
		return false;
	}
	const int newSize = static_cast<int>(bytes.size());

	// Staged and promoted, so a full disk or a failed write leaves the file as it was.
	kaStr staged = fileName;
	staged += ".writing";
	const int wrote = fileSystem->WriteFile(staged.c_str(), bytes.data(), newSize, DECL_WRITE_ROOT);
	if (wrote != newSize || !fileSystem->PromoteFile(staged.c_str(), fileName, DECL_WRITE_ROOT)) {
		fileSystem->RemoveFile(staged.c_str(), DECL_WRITE_ROOT);
		common->Warning("Couldn't open %s for writing.", fileName);
		return false;
	}

	int64_t stamp = 0;
	sourceFile->ReadText(nullptr, &stamp);
	sourceFile->fileSize = newSize;
	sourceFile->checksum = ScanChecksum(bytes.data(), bytes.size());
	sourceFile->timestamp = stamp;

	const int delta = static_cast<int>(written.size()) - sourceLength;
	const int lineDelta = CountLines(written.data(), written.size()) - CountLines(span, static_cast<size_t>(sourceLength));
	// Lines count from 1 once a file has text; one never read has none yet.
	if (sourceFile->numLines < 1) {
		sourceFile->numLines = 1;
	}
	for (kaDeclLocal *decl = sourceFile->decls; decl != nullptr; decl = decl->nextInFile) {
		if (decl->sourceLine < 1) {
			decl->sourceLine = 1;
		}
		if (decl == this) {
			continue;
		}
		if (decl->sourceOffset == sourceOffset && decl->sourceLength == sourceLength && sourceLength > 0) {
			decl->sourceLength = static_cast<int>(written.size());
			continue;
		}
		// What started where an appended declaration went in now follows it.
		if (decl->sourceOffset > sourceOffset || (decl->sourceOffset == sourceOffset && sourceLength == 0)) {
			decl->sourceOffset += delta;
			decl->sourceLine += lineDelta;
		}
	}
	sourceFile->numLines += lineDelta;
	sourceLength = static_cast<int>(written.size());
	return true;
}

bool kaDeclLocal::SourceFileChanged() const {
	if (com_SingleDeclFile.GetBool() || sourceFile == nullptr || sourceFile->fileSize <= 0) {
		return false;
	}
	int64_t timestamp = 0;
	const int length = sourceFile->ReadText(nullptr, &timestamp);
	return length != sourceFile->fileSize || timestamp != sourceFile->timestamp;
}

bool kaDeclLocal::Validate(const char *text, int length, kaStr & /*errors*/) const {
	return DeclTrialParse(type, text, length);
}

bool DeclWritableName(const char *name, std::string &out) {
	bool plain = name[0] != '\0' && (name[0] < '0' || name[0] > '9');
	for (const char *p = name; *p != '\0'; p++) {
		const unsigned char c = static_cast<unsigned char>(*p);
		if (c == '"' || c < 0x20 || c == 0x7f) {
			return false;
		}
		const bool pathChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
		                      c == '/' || c == '-' || c == '.';
		if (!pathChar || (c == '/' && (p[1] == '/' || p[1] == '*'))) {
			plain = false;
		}
	}
	// Built piece by piece: the one-expression form trips a false overlap warning in GCC 12.
	out.clear();
	if (!plain) {
		out += '"';
	}
	out += name;
	if (!plain) {
		out += '"';
	}
	return true;
}

bool DeclQuoteValue(const char *value, kaStr &quoted) {
	const bool hasDouble = std::strchr(value, '"') != nullptr;
	const bool hasSingle = std::strchr(value, '\'') != nullptr;
	if (std::strpbrk(value, "\r\n") != nullptr || (hasDouble && hasSingle)) {
		return false;
	}
	const char quote = hasDouble ? '\'' : '"';
	quoted.Empty();
	quoted.Append(quote);
	quoted.Append(value);
	quoted.Append(quote);
	return true;
}

void DeclStartBody(kaLexer &src, const kaDecl &decl, const char *text, int length, int flags) {
	src.LoadMemory(text, length, decl.GetFileName(), decl.GetLineNum());
	src.SetFlags(flags);
	src.SkipUntilString("{");
}

bool DeclTrialParse(declType_t type, const char *text, int length) {
	kaDecl *trial = declManagerLocal.AllocateDecl(type);
	kaDeclBase *trialRecord = trial->base;
	const bool parsed = trial->Parse(text, length, false);
	// A skin's parse answer says nothing about its text; its state does.
	const bool ok = (parsed || type == DECL_SKIN) && trialRecord->GetState() != DECL_STATE_DEFAULTED;
	trial->FreeData();
	delete trial;
	delete trialRecord;
	return ok;
}
