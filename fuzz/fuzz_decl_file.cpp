// One declaration file scanned as the manager scans it, with a guide file loaded first. The first
// byte chooses the scan: bit 0 first-only, bits 1-2 the file's default type (material, effect,
// table, none), bit 3 a second scan of the file with its first declaration cut off. The rest is
// the guide file up to its first zero byte and the declaration file after it (no zero byte: no
// guide file). Every record is then parsed. Whatever the input, the definitions of one scan cover
// the text in order without overlap, every stored body reads back as written, and the manager
// frees everything at shutdown.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DeclFuzzSupport.h"
#include "FuzzSupport.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "lib/memory/Heap.h"
#include "lib/hash/MD5.h"

namespace {

const int UNDEFINED_TYPE = 16;
const char *const undefinedTypeName = "undefined";


struct scanChoice_t {
	declType_t type;
	const char *fileName;
};

const scanChoice_t scanChoices[4] = {
	{DECL_MATERIAL, "materials/fuzz.mtr"},
	{DECL_EFFECT, "effects/fuzz.fx"},
	{DECL_TABLE, "tables/fuzz.tbl"},
	{MAX_DECL_TYPES, "misc/fuzz.txt"},
};

WarningCountingCommon declCommon;



// What one scan of text left behind in the file's chain.
void CheckScan(const kaDeclFile *file, const std::string &text, bool quiet) {
	Check(file->checksum == MD5_BlockChecksum(text.data(), static_cast<int>(text.size())));
	std::vector<const kaDeclLocal *> defined;
	for (const kaDeclLocal *decl = file->decls; decl != nullptr; decl = decl->nextInFile) {
		if (decl->definedThisScan) {
			Check(decl->sourceFile == file);
			defined.push_back(decl);
		} else {
			// Gone from the file: default, and placed at its end for a later write-back.
			Check(decl->declState == DECL_STATE_DEFAULTED);
			Check(decl->sourceOffset == file->fileSize && decl->sourceLength == 0);
		}
	}
	std::sort(defined.begin(), defined.end(), [](const kaDeclLocal *a, const kaDeclLocal *b) {
		return a->sourceOffset != b->sourceOffset ? a->sourceOffset < b->sourceOffset : a->type < b->type;
	});
	int end = 0;
	const kaDeclLocal *previous = nullptr;
	for (const kaDeclLocal *decl : defined) {
		// An effect's alias shares the span of the declaration it copies.
		if (previous != nullptr && decl->sourceOffset == previous->sourceOffset &&
		    decl->sourceLength == previous->sourceLength && decl->type == DECL_EFFECT) {
			Check(decl->textFromStub || previous->textFromStub || StoredText(decl) == StoredText(previous));
			continue;
		}
		previous = decl;
		Check(decl->sourceLength > 0 && decl->sourceOffset >= end);
		Check(decl->sourceOffset + decl->sourceLength <= static_cast<int>(text.size()));
		// Only a declaration the scan dropped, with a warning, leaves a gap; a silent drop is a
		// body of the never-defined type.
		if (quiet) {
			Check(decl->sourceOffset == end);
		}
		end = decl->sourceOffset + decl->sourceLength;

		// A packed stub parsed at once holds the text it pointed at, under the stub's checksum.
		const std::string stored = StoredText(decl);
		if (decl->textFromStub) {
			continue;
		}
		Check(MD5_BlockChecksum(stored.data(), static_cast<int>(stored.size())) == decl->checksum);
		const std::string span = text.substr(static_cast<size_t>(decl->sourceOffset), static_cast<size_t>(decl->sourceLength));
		if (!ContainsNoCase(span, "guide")) {
			// Stored as written from its "{" to the end of the span. That "{" may have been
			// written as a quoted string, so only what follows it is compared.
			if (!stored.empty()) {
				Check(stored[0] == '{' && stored.size() <= span.size() &&
				      span.compare(span.size() - (stored.size() - 1), stored.size() - 1, stored, 1) == 0);
			}
		}
	}
}

// Every record parsed, and its text still readable afterwards.
void ParseAll(const std::vector<declType_t> &types) {
	for (declType_t type : types) {
		const int count = declManagerLocal.GetNumDecls(type);
		for (int i = 0; i < count; i++) {
			Guarded([&] {
				const kaDecl *decl = declManagerLocal.DeclByIndex(type, i, true);
				Check(decl != nullptr && decl->base == declManagerLocal.RecordByIndex(type, i));
				Check(decl->GetState() != DECL_STATE_UNPARSED);
			});
			StoredText(declManagerLocal.RecordByIndex(type, i));
		}
	}
}

// The text the scan sees: the file up to its first zero byte.
std::string ScanText(const std::string &bytes) { return bytes.substr(0, bytes.find('\0')); }

void ScanOnce(kaDeclFile *file, ListingMemoryFileSystem &fs, const std::string &bytes, bool firstOnly) {
	fs.files[file->fileName.c_str()] = bytes;
	declCommon.warnings = 0;
	bool scanned = false;
	Guarded([&] {
		const kaDeclManagerLocal::GuideScan scan(declManagerLocal);
		file->LoadAndParse(firstOnly);
		scanned = true;
	});
	if (scanned) {
		const std::string text = ScanText(bytes);
		CheckScan(file, text, declCommon.warnings == 0 && !ContainsNoCase(text, undefinedTypeName));
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static ListingMemoryFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		started = true;
	}
	if (size < 1 || size > 65536) {
		return 0;
	}
	kaLib::common = &declCommon;
	common = &declCommon;
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;

	const uint8_t options = data[0];
	const bool firstOnly = (options & 1) != 0;
	const scanChoice_t &choice = scanChoices[(options >> 1) & 3];
	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	const size_t cut = rest.find('\0');
	fs.files.clear();
	std::string declBytes = rest;
	if (cut != std::string::npos) {
		fs.files["guides/fuzz.guide"] = rest.substr(0, cut);
		declBytes = rest.substr(cut + 1);
	}

	SetupHuffman();
	declManagerLocal.RegisterDeclType("table", DECL_TABLE, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("material", DECL_MATERIAL, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("effect", DECL_EFFECT, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType(undefinedTypeName, UNDEFINED_TYPE, kaDeclAllocator<kaDeclPlain>);
	const std::vector<declType_t> types = {DECL_TABLE, DECL_MATERIAL, DECL_EFFECT, UNDEFINED_TYPE};
	Guarded([] { declManagerLocal.ParseGuides(); });

	kaDeclFile *file = declManagerLocal.FindOrCreateLoadedDeclFile(choice.fileName, choice.type, "");
	ScanOnce(file, fs, declBytes, firstOnly);
	ParseAll(types);

	if ((options & 8) != 0) {
		// The file loses its first declaration: the rest is defined again, and what is gone
		// becomes default. A record referenced this level is parsed again at once.
		const declType_t referenced = choice.type == MAX_DECL_TYPES ? DECL_MATERIAL : choice.type;
		if (declManagerLocal.GetNumDecls(referenced) > 0) {
			declManagerLocal.RecordByIndex(referenced, 0)->SetReferencedThisLevel();
		}
		const size_t brace = declBytes.find('}');
		ScanOnce(file, fs, brace == std::string::npos ? std::string() : declBytes.substr(brace + 1), false);
		ParseAll(types);
	}
	declManagerLocal.GetChecksum();

	declManagerLocal.Shutdown();
	return 0;
}
