#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "lib/hash/MD5.h"
#include "lib/text/CmdArgs.h"
#include "lib/text/Lexer.h"

// The packed declaration file: the texts of the parsed declarations of every loaded file, in two
// sections (engine types, then game types), so a server starts without scanning loose folders.

namespace {

// Placeholders are made up to an entry's index, so an absurd one would allocate without bound.
const int MAX_PACKED_DECL_INDEX = 1048576;

const declType_t engineSectionTypes[] = {DECL_TABLE,    DECL_MATERIAL, DECL_SKIN,  DECL_SOUND, DECL_MATERIALTYPE,
                                         DECL_LIPSYNC,  DECL_PLAYBACK, DECL_EFFECT, DECL_PDA,  DECL_VIDEO,
                                         DECL_AUDIO,    DECL_EMAIL,    DECL_MAPDEF};
const declType_t modelDefType = 5;
const declType_t gameDataType = 10;
const declType_t velmorGameTypes[] = {DECL_ENTITYDEF, modelDefType,    DECL_MAPDEF,      gameDataType,
                                      DECL_AF,        DECL_UNDEFINED,  DECL_PLAYERMODEL};
const declType_t retailGameTypes[] = {DECL_ENTITYDEF, DECL_MAPDEF, gameDataType, DECL_AF, DECL_UNDEFINED};

struct TypeSet {
	template<size_t N>
	explicit TypeSet(const declType_t (&list)[N]) : member{} {
		for (declType_t type : list) {
			member[type] = true;
		}
	}
	bool member[MAX_DECL_TYPES];
};

// The reader takes its lines a byte at a time; a byte read from the file itself would cost a
// stdio call and a read-count lock each. This one reads ahead in blocks and owns the file.
class PackedDeclFile : public kaFile {
public:
	explicit PackedDeclFile(kaFile *file) : inner(file), length(file->Length()), start(file->Tell()) {}
	~PackedDeclFile() override { fileSystem->CloseFile(inner); }
	PackedDeclFile(const PackedDeclFile &) = delete;
	PackedDeclFile &operator=(const PackedDeclFile &) = delete;

	const char *GetName() override { return inner->GetName(); }
	const char *GetFullPath() override { return inner->GetFullPath(); }
	int Length() override { return length; }
	int64_t Timestamp() override { return inner->Timestamp(); }
	int Tell() override { return start + pos; }

	int Read(void *buffer, int len) override {
		char *out = static_cast<char *>(buffer);
		int done = 0;
		while (done < len) {
			if (pos == filled && !Refill()) {
				break;
			}
			const int n = std::min(len - done, filled - pos);
			std::memcpy(out + done, block + pos, static_cast<size_t>(n));
			pos += n;
			done += n;
		}
		return done;
	}

	int Seek(long offset, fsOrigin_t origin) override {
		const long target = origin == FS_SEEK_SET ? offset : origin == FS_SEEK_CUR ? Tell() + offset : length + offset;
		if (target < 0 || target > length) {
			return -1;
		}
		if (target >= start && target <= start + filled) {
			pos = static_cast<int>(target - start);
			return 0;
		}
		if (inner->Seek(target, FS_SEEK_SET) != 0) {
			return -1;
		}
		start = static_cast<int>(target);
		pos = filled = 0;
		return 0;
	}

private:
	bool Refill() {
		start += filled;
		pos = 0;
		filled = std::max(inner->Read(block, sizeof(block)), 0);
		return filled > 0;
	}

	kaFile *inner;
	int length;
	int start;      // file offset of block[0]
	int pos = 0;    // next byte in block
	int filled = 0; // bytes in block
	char block[65536];
};

// A line of the packed file without its "\n"; every "\r" is dropped. True when a "\n" ended it,
// or at the end of the file when something was read.
bool ReadPackedDeclLine(kaFile *file, kaStr &line) {
	line.Empty();
	char c;
	while (file->Read(&c, 1) == 1) {
		if (c == '\n') {
			return true;
		}
		if (c != '\r') {
			line.Append(c);
		}
	}
	return !line.IsEmpty();
}

int LineValue(const kaStr &line) {
	const long long value = std::strtoll(line.c_str(), nullptr, 10);
	if (value > INT32_MAX) {
		return INT32_MAX;
	}
	if (value < INT32_MIN) {
		return INT32_MIN;
	}
	return static_cast<int>(value);
}

// The file name rule serves reading and writing alike.
kaStr DeclManager_GetSingleDeclFileName() {
	const char *override = com_singleDeclFileName.GetString();
	if (override != nullptr && override[0] != '\0') {
		return override;
	}
	const char *logName = fileSystem->GetAssetLogName();
	if (logName != nullptr && logName[0] != '\0') {
		const char *slash = std::strchr(logName, '/');
		kaStr name = slash != nullptr ? slash + 1 : logName;
		name.SetFileExtension(".decls");
		return name;
	}
	return "default.decls";
}

// A name that no quoting brings back whole is left out.
bool WritableName(const kaStr &name) {
	return !name.IsEmpty() && name.Find('"') < 0 && name.Find('\n') < 0 && name.Find('\r') < 0;
}

bool IsWritable(const kaDeclLocal *decl, const bool *types, bool all) {
	return decl->GetType() >= 0 && decl->GetType() < MAX_DECL_TYPES && types[decl->GetType()] &&
	       (all || decl->GetState() == DECL_STATE_PARSED) && WritableName(decl->name);
}

// Names read from quoted tokens may hold what the lexer would split or take for a comment or a
// number; those go back in quotes.
bool NameNeedsQuotes(const kaStr &name) {
	if (name.IsEmpty() || (name[0] >= '0' && name[0] <= '9')) {
		return true;
	}
	for (int i = 0; i < name.Length(); i++) {
		const char c = name[i];
		const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
		                   c == '/' || c == '.' || c == ':';
		if (!plain || (c == '/' && i + 1 < name.Length() && (name[i + 1] == '/' || name[i + 1] == '*'))) {
			return true;
		}
	}
	return false;
}

void WriteDeclFile_f(const kaCmdArgs &args) {
	if (args.Argc() > 2) {
		common->Printf("usage: writeDeclFile [velmor|retail]\n");
		return;
	}
	if (args.Argc() == 1) {
		declManagerLocal.WriteDeclFile();
		return;
	}
	const char *word = args.Argv(1);
	if (kaStr::Icmp(word, "velmor") == 0 || kaStr::Icmp(word, "0") == 0) {
		declManagerLocal.WriteDeclFileWithMode(kaDeclManagerLocal::DECL_SINGLE_FILE_WRITE_VELMOR);
	} else if (kaStr::Icmp(word, "retail") == 0 || kaStr::Icmp(word, "1") == 0) {
		declManagerLocal.WriteDeclFileWithMode(kaDeclManagerLocal::DECL_SINGLE_FILE_WRITE_RETAIL);
	} else {
		common->Printf("Unknown packed decl write mode '%s'. Use 'velmor' or 'retail'.\n", word);
	}
}

void FlushDecls_f(const kaCmdArgs &) {
	declManagerLocal.FlushDecls();
}

void CheckDecls_f(const kaCmdArgs &) {
	for (int i = 0; i < declManagerLocal.GetNumLoadedFiles(); i++) {
		for (kaDeclLocal *decl = declManagerLocal.GetLoadedFile(i)->decls; decl != nullptr; decl = decl->nextInFile) {
			if (decl->GetState() != DECL_STATE_PARSED) {
				decl->ParseLocal(false);
			}
		}
	}
}

} // namespace

/*
==============================================================
	Reading
==============================================================
*/

bool kaDeclManagerLocal::PackedSectionHolds(int section, declType_t type) {
	static const TypeSet engineTypes(engineSectionTypes);
	static const TypeSet velmorTypes(velmorGameTypes);
	if (type < 0 || type >= MAX_DECL_TYPES) {
		return false;
	}
	if (section == 1) {
		return engineTypes.member[type];
	}
	if (section == 2) {
		return velmorTypes.member[type];
	}
	return true;
}

void kaDeclManagerLocal::StartLoadingDecls() {
	FinishLoadingDecls();
	packedSection = 0;
	const kaStr name = DeclManager_GetSingleDeclFileName();
	kaFile *file = fileSystem->OpenFileRead(name.c_str());
	if (file == nullptr) {
		common->Warning("Could not open packed decl file '%s'", name.c_str());
		return;
	}
	packedFile = new PackedDeclFile(file);
	// Every entry takes at least its index and length lines, two bytes each.
	packedPlaceholdersLeft = packedFile->Length() / 4 + PACKED_PLACEHOLDER_SLACK;
}

void kaDeclManagerLocal::FinishLoadingDecls() {
	if (packedFile != nullptr) {
		fileSystem->CloseFile(packedFile);
		packedFile = nullptr;
	}
}

void kaDeclManagerLocal::LoadDeclsFromFile() {
	if (packedFile == nullptr) {
		return;
	}
	kaStr line;
	const GuideScan scan(*this);
	packedSection++;
	if (!ReadPackedDeclLine(packedFile, line)) {
		common->Warning("Packed decl file '%s' ended before a section header", packedFile->GetName());
		return;
	}
	const int numFiles = LineValue(line);
	kaStr fileName;
	for (int i = 0; i < numFiles; i++) {
		if (!ReadPackedDeclLine(packedFile, fileName) || !ReadPackedDeclLine(packedFile, line)) {
			common->Warning("Packed decl file '%s' ended inside a section header", packedFile->GetName());
			return;
		}
		declType_t defaultType = LineValue(line);
		// An unknown default type would reach the type tables; the entries name their types anyway.
		if (defaultType != MAX_DECL_TYPES && IsBadType(defaultType)) {
			common->Warning("Invalid packed decl type %d in '%s'", defaultType, fileName.c_str());
			defaultType = MAX_DECL_TYPES;
		}
		kaStr extension;
		fileName.ExtractFileExtension(extension);
		extension = kaStr(".") + extension;
		kaStr folder;
		fileName.ExtractFilePath(folder);
		while (!folder.IsEmpty() && (folder[folder.Length() - 1] == '/' || folder[folder.Length() - 1] == '\\')) {
			folder.StripTrailing(folder[folder.Length() - 1]);
		}
		FindOrCreateDeclFolder(folder.c_str(), extension.c_str(), defaultType);
		FindOrCreateLoadedDeclFile(fileName.c_str(), defaultType, "")->LoadAndParse(packedFile);
	}
}

uint32_t kaDeclFile::LoadAndParse(kaFile *file) {
	kaStr line;
	if (!ReadPackedDeclLine(file, line)) {
		common->Warning("Missing decl count while loading packed decl file '%s'", fileName.c_str());
		return 0;
	}
	const int numEntries = LineValue(line);
	for (kaDeclLocal *decl = decls; decl != nullptr; decl = decl->nextInFile) {
		decl->definedThisScan = false;
	}
	if (numEntries < 1 && decls == nullptr) {
		return checksum;
	}

	std::vector<char> bytes;
	// The file's checksum and size are those of the last entry read; only that one is summed.
	std::vector<char> lastBytes;
	int lastRead = -1;
	kaStr indexLine;
	kaToken token;
	kaStr body;
	for (int entry = 0; entry < numEntries; entry++) {
		if (!ReadPackedDeclLine(file, indexLine) || !ReadPackedDeclLine(file, line)) {
			common->Warning("Truncated packed decl metadata in '%s'", fileName.c_str());
			break;
		}
		const int index = LineValue(indexLine);
		const int length = LineValue(line);
		// A length past the end of the file would allocate for bytes that are not there.
		if (length < 1 || length > file->Length() - file->Tell()) {
			common->Warning("Invalid packed decl length %d in '%s'", length, fileName.c_str());
			continue;
		}
		if (index < 0 || index > MAX_PACKED_DECL_INDEX) {
			common->Warning("Invalid packed decl index %d in '%s'", index, fileName.c_str());
			file->Seek(length, FS_SEEK_CUR);
			continue;
		}
		bytes.resize(static_cast<size_t>(length) + 1);
		const int read = file->Read(bytes.data(), length);
		if (read < 1) {
			common->Warning("Could not read packed decl text in '%s'", fileName.c_str());
			break;
		}
		bytes[static_cast<size_t>(read)] = '\0';
		bytes.swap(lastBytes);
		lastRead = read;
		const char *entryText = lastBytes.data();
		int textLength = static_cast<int>(std::strlen(entryText));
		// The line break after the text separates entries; an unclosed body would otherwise take it
		// in and grow by one at every write and read.
		if (textLength == read && textLength > 0 && entryText[textLength - 1] == '\n') {
			textLength--;
		}

		kaLexer src;
		if (!src.LoadMemory(entryText, textLength, fileName.c_str(), 1)) {
			common->Warning("Couldn't parse packed decl text in '%s'", fileName.c_str());
			continue;
		}
		src.SetFlags(DECL_LEXER_FLAGS);

		bool guided = false;
		declType_t type = MAX_DECL_TYPES;
		// An unnamed record stands for a free slot, which a later entry's index takes over.
		const declHead_t head = ReadDeclHead(src, defaultType, "Type without definition at end of packed decl", true,
		                                     type, token, guided);
		if (head == DECL_HEAD_END) {
			break;
		}
		if (head == DECL_HEAD_SKIPPED) {
			continue;
		}
		const kaStr name = token;

		if (guided) {
			declManagerLocal.EvaluateGuide(name.c_str(), &src, body);
		} else {
			src.ParseBracedSectionExact(body, -1);
		}
		declManagerLocal.EvaluateInlineGuide(name.c_str(), body);
		const int consumed = src.GetFileOffset();

		kaDeclLocal *decl = declManagerLocal.FindTypeWithoutParsing(type, name.c_str(), false);
		bool parseNow = false;
		if (decl == nullptr) {
			const int gaps = index - declManagerLocal.GetNumDecls(type);
			if (gaps > declManagerLocal.packedPlaceholdersLeft) {
				common->Warning("Packed decl index %d in '%s' leaves more gaps than '%s' can hold; entry skipped", index,
				                fileName.c_str(), file->GetName());
				continue;
			}
			if (gaps > 0) {
				declManagerLocal.packedPlaceholdersLeft -= gaps;
			}
			decl = declManagerLocal.FindTypeWithoutParsing(type, name.c_str(), true, index);
			if (decl->sourceFile != this) {
				decl->nextInFile = decls;
				decls = decl;
			}
		} else if (!Define(decl, parseNow, false)) {
			if (!DeclManager_IsvelMorOverrideDeclFile(decl->sourceFile) &&
			    !DeclManager_IsStockMaterialRedeclaration(type, decl->name.c_str(), decl->sourceFile, this)) {
				src.Warning("%s '%s' previously defined at %s:%i", declManagerLocal.GetDeclNameFromType(type),
				            name.c_str(), decl->sourceFile != nullptr ? decl->GetFileName() : "*unknown*",
				            decl->sourceLine);
			}
			continue;
		}

		decl->declState = DECL_STATE_UNPARSED;
		decl->definedThisScan = true;
		if (!decl->textFromStub) {
			decl->FreeText();
			decl->SetTextLocal(body.c_str(), body.Length());
			decl->sourceFile = this;
			decl->sourceOffset = 0;
			decl->sourceLength = consumed;
			decl->sourceLine = 1;
		}
	}

	if (lastRead >= 0) {
		checksum = MD5_BlockChecksum(lastBytes.data(), lastRead);
		fileSize = lastRead;
	}

	// A file holding types of both sections has a block in each; neither block speaks for the other's.
	const int section = declManagerLocal.packedSection;
	for (kaDeclLocal *decl = decls; decl != nullptr; decl = decl->nextInFile) {
		if (!decl->definedThisScan && kaDeclManagerLocal::PackedSectionHolds(section, decl->type)) {
			decl->MakeDefault();
			decl->sourceOffset = fileSize;
			decl->sourceLength = 0;
			decl->sourceLine = numLines;
		}
	}
	return checksum;
}

/*
==============================================================
	Writing
==============================================================
*/

int kaDeclManagerLocal::NumWritableDecls(const kaDeclFile *declFile, const bool *types, bool all) const {
	int count = 0;
	for (const kaDeclLocal *decl = declFile->decls; decl != nullptr; decl = decl->nextInFile) {
		if (IsWritable(decl, types, all)) {
			count++;
		}
	}
	return count;
}

void kaDeclManagerLocal::BuildPackedDeclText(const kaDeclLocal *decl, kaStr &text) const {
	text.Empty();
	text += GetDeclNameFromType(decl->type);
	text += " ";
	if (decl->name.Find('.') >= 0) {
		// A name is made canonical again when it is read, which cuts at its last '.': a stored
		// name that still holds one comes back whole only with a '.' of its own after it.
		text += "\"";
		text += decl->name;
		text += ".\"";
	} else if (NameNeedsQuotes(decl->name)) {
		text += "\"";
		text += decl->name;
		text += "\"";
	} else {
		text += decl->name;
	}
	text += "\n";
	if (decl->declState == DECL_STATE_PARSED && decl->compressedText != nullptr) {
		std::vector<char> scratch(static_cast<size_t>(decl->textLength) + 1, '\0');
		decl->GetText(scratch.data());
		scratch[static_cast<size_t>(decl->textLength)] = '\0';
		text += scratch.data();
	} else {
		text += va("\n{ STUB: %d %d }", decl->sourceOffset, decl->sourceLength);
	}
}

bool kaDeclManagerLocal::WriteDecls(kaFile *file, const kaDeclFile *declFile, const bool *types, bool all) {
	const int count = NumWritableDecls(declFile, types, all);
	if (count == 0) {
		return true;
	}
	bool ok = file->Printf("%s\n%d\n%d\n", declFile->fileName.c_str(), declFile->defaultType, count) > 0;
	kaStr text;
	for (const kaDeclLocal *decl = declFile->decls; decl != nullptr; decl = decl->nextInFile) {
		if (!IsWritable(decl, types, all)) {
			continue;
		}
		BuildPackedDeclText(decl, text);
		int index = decl->index;
		const kaList<kaDeclLocal *> &list = typeDecls[decl->type];
		if (index < 0 || index >= list.Num() || list[index] != decl) {
			const int found = list.FindIndex(const_cast<kaDeclLocal *>(decl));
			if (found >= 0) {
				index = found;
			}
		}
		ok = file->Printf("%d\n%d\n", index, text.Length() + 1) > 0 && ok;
		ok = file->Write(text.c_str(), text.Length()) == text.Length() && ok;
		ok = file->Write("\n", 1) == 1 && ok;
	}
	return ok;
}

bool kaDeclManagerLocal::WriteSingleDeclSection(kaFile *file, const bool *types, bool all) {
	int numFiles = 0;
	for (int i = 0; i < loadedFiles.Num(); i++) {
		if (NumWritableDecls(loadedFiles[i], types, all) > 0) {
			numFiles++;
		}
	}
	bool ok = file->Printf("%d\n", numFiles) > 0;
	for (int i = 0; i < loadedFiles.Num(); i++) {
		ok = WriteDecls(file, loadedFiles[i], types, all) && ok;
	}
	return ok;
}

void kaDeclManagerLocal::WriteDeclFile() {
	WriteDeclFileWithMode(com_singleDeclFileWriteMode.GetInteger() == 1 ? DECL_SINGLE_FILE_WRITE_RETAIL
	                                                                     : DECL_SINGLE_FILE_WRITE_VELMOR);
}

void kaDeclManagerLocal::WriteDeclFileWithMode(declSingleFileWriteMode_t mode) {
	static const TypeSet engineTypes(engineSectionTypes);
	static const TypeSet velmorTypes(velmorGameTypes);
	static const TypeSet retailTypes(retailGameTypes);

	// A map spawn looks these up by name and stops without them; before any map nothing has parsed
	// them yet, and a packed spawn reading the file would then end at once.
	const bool wasInsideLoad = insideLevelLoad;
	insideLevelLoad = true; // parsed for the file, as a level load would: no warning for each
	for (const char *required : {"_default", "_tracemodel"}) {
		FindType(DECL_MATERIAL, required, false);
	}
	insideLevelLoad = wasInsideLoad;

	const kaStr name = DeclManager_GetSingleDeclFileName();
	// Start-up and every map change read this file: it is written aside and only then takes the name.
	const kaStr staged = name + ".tmp";
	kaFile *file = fileSystem->OpenFileWrite(staged.c_str());
	if (file == nullptr) {
		common->Warning("Could not open packed decl file '%s' for writing", name.c_str());
		return;
	}
	const bool retail = mode == DECL_SINGLE_FILE_WRITE_RETAIL;
	bool ok = WriteSingleDeclSection(file, engineTypes.member, false);
	ok = WriteSingleDeclSection(file, retail ? retailTypes.member : velmorTypes.member, false) && ok;
	fileSystem->CloseFile(file);
	if (!ok || !fileSystem->PromoteFile(staged.c_str(), name.c_str())) {
		common->Warning("Could not write packed decl file '%s'", name.c_str());
		fileSystem->RemoveFile(staged.c_str());
		return;
	}
	common->Printf("Wrote packed decl file '%s' using %s game-type coverage\n", name.c_str(),
	               retail ? "retail" : "velmor");
}

void kaDeclManagerLocal::RegisterPackedCommands() {
	cmdSystem->AddCommand("flushDecls", FlushDecls_f, CMD_FL_SYSTEM, "deallocates current decl data");
	cmdSystem->AddCommand("checkDecls", CheckDecls_f, CMD_FL_SYSTEM, "parses every loaded decl");
}

void kaDeclManagerLocal::RegisterLooseCommands() {
	cmdSystem->AddCommand("writeDeclFile", WriteDeclFile_f, CMD_FL_SYSTEM,
	                      "writes parsed decls to a packed .decls file (optional mode: velmor or retail)");
}
