// One declaration file scanned, then every declaration it defined written back into it. The first
// byte chooses: bits 0-1 the file (material, effect read first-only, no default type), bit 2
// whether each text is changed before it is written, bit 3 whether every write fails. The rest is
// a guide file up to its first zero byte and the declaration file after it. Whatever the input:
// a failed write changes nothing; unchanged texts rewrite the same bytes; the file's size and
// checksum follow what is stored; and when the scan was quiet, a rescan of the written file finds
// every declaration where the write-back said it put it, with the text it wrote.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DeclFuzzSupport.h"
#include "FuzzSupport.h"
#include "MemoryFileSystem.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"
#include "lib/memory/Heap.h"
#include "lib/hash/MD5.h"

namespace {

// Whole-file reads with a stamp that changes on every write, staged writes and their promotion.
class WriteBackFileSystem : public MemoryFileSystem {
public:
	int ReadFile(const char *name, void **buffer, long *timestamp) override {
		const int length = ReadStored(name, buffer);
		if (length >= 0 && timestamp != nullptr) {
			*timestamp = stamps[name];
		}
		return length;
	}
	void FreeFile(void *buffer) override { Mem_Free(buffer); }
	int WriteFile(const char *name, const void *buffer, int size, const char *) override {
		if (failWrites) {
			// A full disk: part of the bytes arrive.
			files[name] = std::string(static_cast<const char *>(buffer), static_cast<size_t>(size / 2));
			return -1;
		}
		files[name] = std::string(static_cast<const char *>(buffer), static_cast<size_t>(size));
		return size;
	}
	bool PromoteFile(const char *staged, const char *final, const char *) override {
		const auto it = files.find(staged);
		if (it == files.end()) {
			return false;
		}
		files[final] = it->second;
		files.erase(it);
		stamps[final]++;
		return true;
	}
	void RemoveFile(const char *name, const char *) override { files.erase(name); }

	std::map<std::string, long> stamps;
	bool failWrites = false;
};

const char *const fileNames[3] = {"materials/fuzz.mtr", "effects/fuzz.fx", "misc/fuzz.txt"};
const declType_t defaultTypes[3] = {DECL_MATERIAL, DECL_EFFECT, MAX_DECL_TYPES};

WarningCountingCommon writeCommon;



struct Placed {
	kaDeclLocal *decl;
	int offset, length, line;
	std::string text;
	bool wrote;
};

std::vector<Placed> Defined(const kaDeclFile *file) {
	std::vector<Placed> placed;
	for (kaDeclLocal *d = file->decls; d != nullptr; d = d->nextInFile) {
		if (d->definedThisScan) {
			placed.push_back({d, d->sourceOffset, d->sourceLength, d->sourceLine, StoredText(d), false});
		}
	}
	return placed;
}

void CheckFile(const kaDeclFile *file, const std::string &bytes) {
	Check(file->fileSize == static_cast<int>(bytes.size()));
	Check(file->checksum == MD5_BlockChecksum(bytes.data(), static_cast<int>(strnlen(bytes.data(), bytes.size()))));
	for (const kaDeclLocal *d = file->decls; d != nullptr; d = d->nextInFile) {
		Check(d->sourceOffset >= 0 && d->sourceLength >= 0 && d->sourceOffset + d->sourceLength <= file->fileSize);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static WriteBackFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		started = true;
	}
	if (size < 1 || size > 16384) {
		return 0;
	}
	kaLib::common = &writeCommon;
	common = &writeCommon;
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;

	const uint8_t options = data[0];
	const int choice = (options & 3) % 3;
	const bool change = (options & 4) != 0;
	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	const size_t cut = rest.find('\0');
	fs.files.clear();
	fs.stamps.clear();
	fs.failWrites = false;
	std::string declBytes = rest;
	if (cut != std::string::npos) {
		fs.files["guides/fuzz.guide"] = rest.substr(0, cut);
		declBytes = rest.substr(cut + 1);
	}
	const char *fileName = fileNames[choice];
	fs.files[fileName] = declBytes;
	fs.stamps[fileName] = 1;

	SetupHuffman();
	declManagerLocal.RegisterDeclType("table", DECL_TABLE, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("material", DECL_MATERIAL, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("effect", DECL_EFFECT, kaDeclAllocator<kaDeclPlain>);
	Guarded([] { declManagerLocal.ParseGuides(); });

	kaDeclFile *file = declManagerLocal.FindOrCreateLoadedDeclFile(fileName, defaultTypes[choice], "");
	writeCommon.warnings = 0;
	bool scanned = false;
	Guarded([&] {
		file->LoadAndParse(choice == 1);
		scanned = true;
	});
	const bool quiet = scanned && writeCommon.warnings == 0 && !ContainsNoCase(declBytes, "guide");

	if (scanned) {
		fs.failWrites = (options & 8) != 0;
		std::vector<Placed> all = Defined(file);
		for (Placed &p : all) {
			if (change) {
				std::string text = StoredText(p.decl);
				const size_t brace = text.rfind('}');
				text.insert(brace == std::string::npos ? text.size() : brace, " x ");
				p.decl->SetText(text.c_str());
			}
			const std::string before = fs.files[fileName];
			const int sizeBefore = file->fileSize;
			bool wrote = false;
			Guarded([&] { wrote = p.decl->ReplaceSourceFileText(); });
			p.wrote = wrote;
			if (fs.failWrites) {
				Check(!wrote && fs.files[fileName] == before && file->fileSize == sizeBefore);
			}
			CheckFile(file, fs.files[fileName]);
		}
		if (!change) {
			Check(fs.files[fileName] == declBytes);
		}
		if (change && quiet && !fs.failWrites) {
			std::vector<Placed> written = Defined(file);
			for (Placed &p : written) {
				for (const Placed &q : all) {
					p.wrote = p.wrote || (q.decl == p.decl && q.wrote);
				}
			}
			fs.stamps[fileName]++;
			writeCommon.warnings = 0;
			Guarded([&] { file->Reload(true); });
			Check(writeCommon.warnings == 0 || choice == 1);
			for (const Placed &p : written) {
				Check(p.decl->definedThisScan);
				Check(p.decl->sourceOffset == p.offset && p.decl->sourceLength == p.length && p.decl->sourceLine == p.line);
				// A refused write left the file's own text in place.
				Check(!p.wrote || StoredText(p.decl) == p.text);
			}
		}
	}

	declManagerLocal.Shutdown();
	return 0;
}
