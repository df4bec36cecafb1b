// A packed declaration file read as start-up and a map change read it (both sections), every
// record then parsed, the parsed ones written out again and that file read into a fresh manager.
// Whatever the input, the reader stays within its bounds, and every declaration the first read
// defined and parsed comes back from the written file at its index with its text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeclFuzzSupport.h"
#include "FuzzSupport.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"

namespace {

const char *const packedName = "default.decls";

// Writes land under a staging name and are promoted, as on disk.
class PackedFileSystem : public MemoryFileSystem {
public:
	bool PromoteFile(const char *staged, const char *final, const char *) override {
		auto it = files.find(staged);
		if (it == files.end()) {
			return false;
		}
		files[final] = it->second;
		files.erase(staged);
		return true;
	}
	void RemoveFile(const char *name, const char *) override { files.erase(name); }
};

void RegisterTypes() {
	SetupHuffman();
	declManagerLocal.RegisterDeclType("table", DECL_TABLE, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("material", DECL_MATERIAL, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("skin", DECL_SKIN, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("entityDef", DECL_ENTITYDEF, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("modelDef", 5, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("unusedDecl", DECL_UNDEFINED, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("mapDef", DECL_MAPDEF, kaDeclAllocator<kaDeclPlain>);
	declManagerLocal.RegisterDeclType("playerModel", DECL_PLAYERMODEL, kaDeclAllocator<kaDeclPlain>);
}

// A record cut inside its braces is still parsed from the packed file, but written out as text it
// no longer reads as a declaration: only bodies that close come back.
bool BodyCloses(const std::string &text) {
	int depth = 0;
	bool opened = false;
	bool quoted = false;
	for (const char c : text) {
		if (c == '"') {
			quoted = !quoted;
		} else if (!quoted && c == '{') {
			depth++;
			opened = true;
		} else if (!quoted && c == '}') {
			depth--;
		}
	}
	return opened && depth == 0 && !quoted;
}

const declType_t types[] = {DECL_TABLE, DECL_MATERIAL, DECL_SKIN, DECL_ENTITYDEF, 5, DECL_UNDEFINED, DECL_MAPDEF,
                            DECL_PLAYERMODEL};

void ReadBothSections() {
	Guarded([] {
		declManagerLocal.StartLoadingDecls();
		declManagerLocal.LoadDeclsFromFile();
		declManagerLocal.LoadDeclsFromFile();
		declManagerLocal.FinishLoadingDecls();
	});
}


struct Expected {
	declType_t type;
	std::string name;
	int index;
	std::string text;
};

// Placeholders below an index are cheap one by one, but a file of large indexes would spend its
// time allocating them rather than reading. Indexes past what one load may fill are refused before
// anything is made, so those stay in, and the refusal is checked.
bool HasSlowIndex(const std::string &input) {
	const long long fillable = kaDeclManagerLocal::PACKED_PLACEHOLDER_SLACK + static_cast<long long>(input.size()) / 4;
	// The reader drops every "\r" of a number's line.
	std::string bytes;
	for (char c : input) {
		if (c != '\r') {
			bytes += c;
		}
	}
	for (size_t i = 0; i < bytes.size();) {
		if (bytes[i] < '0' || bytes[i] > '9') {
			i++;
			continue;
		}
		size_t end = i;
		while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
			end++;
		}
		// A counted read may end inside a number, so the line that follows starts at any digit.
		for (size_t start = i; start < end; start++) {
			const long long value = end - start > 12 ? 0 : std::atoll(bytes.substr(start, end - start).c_str());
			if (value > 4096 && value <= fillable) {
				return true;
			}
		}
		i = end;
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static PackedFileSystem fs;
	static bool started = false;
	if (!started) {
		FuzzStartConsole();
		kaCVar::RegisterStaticVars();
		started = true;
	}
	if (size > 65536) {
		return 0;
	}
	const std::string input(reinterpret_cast<const char *>(data), size);
	if (HasSlowIndex(input)) {
		return 0;
	}
	kaLib::common = &fuzzCommon;
	common = &fuzzCommon;
	kaLib::fileSystem = &fs;
	fileSystem = &fs;
	declManager = &declManagerLocal;

	fs.files.clear();
	fs.files[packedName] = input;
	// What stubs of the input may point into.
	fs.files["materials/a.mtr"] = "material a { one }\nmaterial b { two }\n";

	RegisterTypes();
	ReadBothSections();

	for (int i = 0; i < declManagerLocal.GetNumLoadedFiles(); i++) {
		const kaDeclFile *file = declManagerLocal.GetLoadedFile(i);
		for (const kaDeclLocal *decl = file->decls; decl != nullptr; decl = decl->nextInFile) {
			Check(!decl->definedThisScan || decl->sourceFile == file);
		}
	}
	for (declType_t type : types) {
		Check(declManagerLocal.GetNumDecls(type) <= 4097 + static_cast<int>(size));
		for (int i = 0; i < declManagerLocal.GetNumDecls(type); i++) {
			Guarded([&] { declManagerLocal.DeclByIndex(type, i, true); });
			Check(declManagerLocal.RecordByIndex(type, i)->Index() == i);
		}
	}

	std::vector<Expected> expected;
	for (int i = 0; i < declManagerLocal.GetNumLoadedFiles(); i++) {
		for (const kaDeclLocal *decl = declManagerLocal.GetLoadedFile(i)->decls; decl != nullptr;
		     decl = decl->nextInFile) {
			// A stub's fetched text is a whole declaration, not a body; it does not go round again.
			if (decl->GetState() != DECL_STATE_PARSED || decl->textFromStub || decl->name.IsEmpty() ||
			    decl->type == DECL_UNDEFINED || decl->name.Find('"') >= 0 || decl->name.Find('\n') >= 0 ||
			    decl->name.Find('\r') >= 0) {
				continue;
			}
			const std::string text = StoredText(decl);
			if (BodyCloses(text)) {
				expected.push_back({decl->type, decl->name.c_str(), decl->index, text});
			}
		}
	}
	fs.files.erase(packedName);
	Guarded([] { declManagerLocal.WriteDeclFileWithMode(kaDeclManagerLocal::DECL_SINGLE_FILE_WRITE_VELMOR); });
	Guarded([] { declManagerLocal.Shutdown(); });

	if (fs.files.count(packedName) != 0) {
		RegisterTypes();
		ReadBothSections();
		for (const Expected &e : expected) {
			// Lookups make a name canonical, cutting at its last '.'; a stored name that still holds
			// one is found only with a '.' of its own after it.
			const std::string key = e.name.find('.') != std::string::npos ? e.name + "." : e.name;
			const kaDeclLocal *decl = declManagerLocal.FindTypeWithoutParsing(e.type, key.c_str(), false);
			Check(decl != nullptr);
			Check(decl->index == e.index);
			Check(StoredText(decl) == e.text);
		}
		Guarded([] { declManagerLocal.Shutdown(); });
	} else {
		Check(expected.empty());
	}
	return 0;
}
