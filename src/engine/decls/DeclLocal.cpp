/*
 * Keeps declaration records by type, finds them by name or index and parses their text on first
 * use. A finder brings the name into canonical form, looks it up in the type's hash and makes a
 * record if asked to; ParseLocal then unpacks the text and hands it to the record's typed object,
 * or gives the object its default when there is no text. Purging sets a record back to unparsed
 * but keeps its object, so pointers held elsewhere still lead to it. BeginLevelLoad and
 * EndLevelLoad bracket a load, and the flag they share decides which records outlast it.
 */
#include <cstring>
#include <vector>

#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclLipSync.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "engine/decls/DeclPlayback.h"
#include "engine/decls/DeclSkin.h"
#include "engine/decls/DeclTable.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "lib/memory/Heap.h"
#include "lib/strings/StrPool.h"
#include "lib/hash/MD5.h"
#include "lib/text/Lexer.h"
#include "renderer/materials/Material.h"
#include "sound/SoundShader.h"

namespace {

// Materials of the retained user interface generate their texts themselves; parsing them late is
// expected. The whole "_retained" namespace is the host's and the renderer's own: pictures a page
// shows, glyph pages, layers and the host's plain colours are made when a page first needs them.
bool IsRetainedMaterialName(const char *name) {
	// Nine characters are compared without regard to case, so a longer name that begins with them
	// matches too.
	static const char prefix[] = "_retained";
	return kaStr::Icmpn(name, prefix, static_cast<int>(sizeof(prefix) - 1)) == 0;
}

// Observers nest through outer: the innermost is called first, then each one around it.
void NotifyObservers(const kaDecl *decl) {
	for (kaDeclReferenceObserver *o = kaDeclReferenceObserver::current; o != nullptr; o = o->outer) {
		if (o->callback != nullptr) {
			o->callback(o->userData, decl);
		}
	}
}

// Null and other types are ignored, so only materials reach the cast.
void CountMaterialUse(const kaDecl *decl) {
	if (decl != nullptr && decl->GetType() == DECL_MATERIAL) {
		static_cast<const kaMaterial *>(decl)->AddLevelUse();
	}
}

// A heap block freed on every way out, fatal errors included.
struct ScratchText {
	explicit ScratchText(size_t size) : data(static_cast<char *>(Mem_Alloc(size))) {}
	~ScratchText() { Mem_Free(data); }
	// A copy would free the same block a second time.
	ScratchText(const ScratchText &) = delete;
	ScratchText &operator=(const ScratchText &) = delete;
	char *data;
};

} // namespace

/*
==============================================================
	The record
==============================================================
*/

kaDeclLocal::kaDeclLocal()
    : self(nullptr), name("unnamed"), nameHash(kaDeclManagerLocal::NameHash("unnamed")), compressedText(nullptr), textLength(0), compressedLength(0),
      sourceFile(nullptr), sourceOffset(0), sourceLength(0), sourceLine(0), checksum(0), type(DECL_ENTITYDEF),
      declState(DECL_STATE_UNPARSED), index(0), keepAcrossLevels(false), everReferenced(false),
      referencedThisLevel(false), definedThisScan(false), textFromStub(false), nextInFile(nullptr), remountState(0),
      remountReparse(false), undefinedAfterRemount(false) {}

// Records that a lookup had to make up belong to the implicit file. They have no file to reload
// and stay out of GetChecksum.
bool kaDeclLocal::IsImplicit() const {
	return sourceFile == declManagerLocal.GetImplicitFile();
}

const char *kaDeclLocal::GetFileName() const {
	return sourceFile != nullptr ? sourceFile->fileName.c_str() : "";
}

// text needs room for textLength + 1 bytes. A record without text has length 0 and gives an empty
// string.
void kaDeclLocal::GetText(char *text) const {
	HuffmanDecompressText(text, textLength, compressedText, compressedLength);
}

void kaDeclLocal::SetText(const char *text) {
	SetTextLocal(text, static_cast<int>(std::strlen(text)));
}

size_t kaDeclLocal::Size() const {
	return 16 + name.HeapAllocated();
}

void kaDeclLocal::List() const {
	common->Printf("%s\n", name.c_str());
}

// Steps over one braced body and keeps nothing of it; the result is true whatever the text holds.
bool kaDeclLocal::Parse(const char *text, const int length, bool /*noCaching*/) {
	kaLexer src;
	src.LoadMemory(text, length, GetFileName(), GetLineNum());
	src.SetFlags(DECL_LEXER_FLAGS);
	src.SkipUntilString("{");
	src.SkipBracedSection(false);
	return true;
}

// A null compressedText is how ParseLocal knows that there is no text. checksum is left alone, so
// GetChecksum gives the same result after a text is dropped.
void kaDeclLocal::FreeText() {
	Mem_Free(compressedText);
	compressedText = nullptr;
	textLength = 0;
	compressedLength = 0;
}

void kaDeclLocal::SetTextLocal(const char *text, int length) {
	FreeText();
	checksum = MD5_BlockChecksum(text, length);
	// Has to happen before maxHuffmanBits is read below, as the bound is worked out from it.
	if (huffmanTree == nullptr) {
		SetupHuffman();
	}
	// The longest code rounded up to whole bytes, for every character: with a longest code of 20
	// bits, 100 characters reserve 300 bytes. The coded text then moves to a block of its exact
	// size.
	const size_t maxBytes = static_cast<size_t>(length) * static_cast<size_t>((maxHuffmanBits + 7) / 8);
	uint8_t *scratch = static_cast<uint8_t *>(Mem_Alloc(maxBytes));
	compressedLength = HuffmanCompressText(text, length, scratch, kaLib::SizeToInt(maxBytes, "declaration text"));
	compressedText = static_cast<uint8_t *>(Mem_Alloc(static_cast<size_t>(compressedLength)));
	if (compressedLength > 0) {
		std::memcpy(compressedText, scratch, static_cast<size_t>(compressedLength));
	}
	Mem_Free(scratch);
	textLength = length;
}

// Makes the typed object once. Later calls keep it, so its address stays the same until FreeSelf.
void kaDeclLocal::AllocateSelf() {
	if (self != nullptr) {
		return;
	}
	const kaDeclTypeInfo *info = declManagerLocal.GetDeclType(type);
	if (info == nullptr || info->allocator == nullptr) {
		common->FatalError("kaDeclManager::AllocateDecl: bad type: %i", type);
	}
	self = info->allocator();
	self->base = this;
}

// Deletes the object but not the record; AllocateSelf can make a new one afterwards.
void kaDeclLocal::FreeSelf() {
	if (self != nullptr) {
		self->FreeData();
		delete self;
		self = nullptr;
	}
}

void kaDeclLocal::MakeDefault() {
	static int recursionLevel = 0;

	declManagerLocal.MediaPrint("DEFAULTED\n");
	// Set before the default is parsed: a reference back to this record then finds it no longer
	// unparsed and starts no second parse.
	declState = DECL_STATE_DEFAULTED;
	AllocateSelf();
	const char *defaultText = self->DefaultDefinition();

	// A default definition that refers to itself would recurse without end.
	struct Nesting {
		Nesting() { recursionLevel++; }
		~Nesting() { recursionLevel--; }
	} nesting;
	// The count is shared by all records and rises with nested calls only, so the 101st level
	// raises the error.
	if (recursionLevel > 100) {
		common->FatalError("kaDecl::MakeDefault: bad DefaultDefinition(): %s", defaultText);
	}
	self->FreeData();
	self->Parse(defaultText, static_cast<int>(std::strlen(defaultText)), false);
}

// The object is refilled with its default instead of being deleted, so pointers to it survive.
// Records with keepAcrossLevels stay as they are.
void kaDeclLocal::Purge() {
	if (keepAcrossLevels) {
		return;
	}
	referencedThisLevel = false;
	MakeDefault();
	// MakeDefault leaves the state defaulted. Without this line after it, the next FindType would
	// keep the default and not read the text again.
	declState = DECL_STATE_UNPARSED;
}

void kaDeclLocal::EnsureNotPurged() {
	if (declState == DECL_STATE_UNPARSED) {
		ParseLocal(false);
	}
}

int kaDeclLocal::ReloadLocal() {
	// A record made by code has no file to read.
	if (sourceFile == nullptr || IsImplicit()) {
		return 0;
	}
	// A stored time of 0 skips the comparison and reloads. Otherwise an unchanged time ends the
	// call with 0, and a changed one reloads the file as a whole, not just this record.
	if (sourceFile->timestamp != 0) {
		int64_t timestamp = 0;
		sourceFile->ReadText(nullptr, &timestamp);
		if (timestamp == sourceFile->timestamp) {
			return 0;
		}
	}
	return static_cast<int>(sourceFile->Reload(true));
}

// Empties the object and fills it from the stored text, else from text it generates, else from its
// default. The callers here check for the unparsed state first.
void kaDeclLocal::ParseLocal(bool noCaching) {
	AllocateSelf();
	self->FreeData();

	declManagerLocal.MediaPrint("parsing %s %s\n", declManagerLocal.GetDeclNameFromType(type), name.c_str());

	bool defaultTextUsed = false;
	if (compressedText == nullptr) {
		// An object that can generate its text stores it in the record during this call. If
		// compressedText is still null afterwards, only the default is left.
		defaultTextUsed = self->SetDefaultText();
	}

	struct Depth {
		// Counts the parses in progress, since one parse can look up and parse further
		// declarations. The destructor lowers the count on the early return too.
		Depth() { declManagerLocal.parseDepth++; }
		~Depth() { declManagerLocal.parseDepth--; }
	} depth;

	if (compressedText == nullptr) {
		MakeDefault();
		return;
	}

	// Marked before Parse runs, so a declaration that refers to itself gets this object back
	// instead of parsing without end.
	declState = DECL_STATE_PARSED;
	ScratchText text(static_cast<size_t>(textLength) + 1);
	HuffmanDecompressText(text.data, textLength, compressedText, compressedLength);
	char *parseText = text.data;
	int parseLength = textLength;

	// Declared outside the stub block because parseText may point into it until Parse returns.
	kaStr fetched;
	// A stub only gives a place in the file: { STUB: 4096 300 } means 300 bytes from byte 4096. If
	// they cannot be fetched, Parse below receives the stub's own text.
	if (kaStr::Icmpn(parseText, "{ STUB:", 7) == 0) {
		kaLexer src;
		src.LoadMemory(parseText, parseLength, GetFileName(), sourceLine);
		src.SetFlags(DECL_LEXER_FLAGS);
		kaToken token;
		if (src.ReadToken(&token) && token == "{" && src.ReadToken(&token) && token == "STUB:") {
			const int offset = src.ParseInt();
			const int length = src.ParseInt();
			src.ExpectTokenString("}");
			textFromStub = true;
			common->Warning("You should precache: %s", name.c_str());
			kaFile *file = fileSystem->OpenFileRead(GetFileName(), true);
			if (file == nullptr) {
				common->Warning("Couldn't open %s for reading packed decl stub.", GetFileName());
			} else if (offset < 0 || length <= 0 || file->Length() - offset < length) {
				// The test subtracts the offset from the file length because offset + length could
				// overflow an int.
				common->Warning("Packed decl stub for %s is outside %s (%d bytes at %d).", name.c_str(), GetFileName(),
				                length, offset);
				fileSystem->CloseFile(file);
			} else {
				// The extra zero byte ends the string, and after a short read the zeros behind the
				// data do.
				std::vector<char> bytes(static_cast<size_t>(length) + 1, '\0');
				file->Seek(offset, FS_SEEK_SET);
				const int read = file->Read(bytes.data(), length);
				fileSystem->CloseFile(file);
				if (read > 0) {
					fetched = bytes.data();
					kaLexer stub;
					stub.LoadMemory(fetched.c_str(), fetched.Length(), GetFileName(), sourceLine);
					stub.SetFlags(DECL_LEXER_FLAGS);
					kaToken first;
					kaToken declName;
					bool guided = stub.ReadToken(&first) && first.Icmp("guide") == 0 && stub.ReadToken(&declName);
					// As written in a declaration file the type word stands between "guide" and the name.
					if (guided && declManagerLocal.GetDeclTypeFromName(declName.c_str()) != MAX_DECL_TYPES) {
						guided = stub.ReadToken(&declName);
					}
					if (guided) {
						kaStr expanded;
						// The lexer now stands just behind the guide's name, and the expansion
						// reads on from there.
						declManagerLocal.EvaluateGuide(declName.c_str(), &stub, expanded);
						declManagerLocal.EvaluateInlineGuide(declName.c_str(), expanded);
						fetched = expanded;
					} else {
						declManagerLocal.EvaluateInlineGuide(name.c_str(), fetched);
					}
					// SetTextLocal replaces the checksum with that of the expanded text. The
					// earlier one is put back so that GetChecksum does not vary with which stubs
					// have been fetched.
					const uint32_t packedChecksum = checksum;
					SetTextLocal(fetched.c_str(), fetched.Length());
					checksum = packedChecksum;
					parseText = const_cast<char *>(fetched.c_str());
					parseLength = fetched.Length();
				}
			}
		}
	}

	const bool exempt = type == DECL_MATERIAL && defaultTextUsed && IsImplicit() && IsRetainedMaterialName(name.c_str());
	// Reports a parse outside any load. Start-up, level loads, remounts, running tools and the
	// retained materials that generate their text are left out.
	if (common != nullptr && common->IsInitialized() && !declManagerLocal.insideLevelLoad &&
	    !declManagerLocal.remounting && !velMor_IsAnyToolActive() && !exempt) {
		common->Warning("Loading non pre-cached %s decl %s", declManagerLocal.GetDeclNameFromType(type), name.c_str());
	}

	self->Parse(parseText, parseLength, noCaching);

	// In packed mode every map change reads the texts again from the packed file.
	if (defaultTextUsed || (com_SingleDeclFile.GetBool() && !textFromStub)) {
		// Generated text can go because SetDefaultText is asked again at the next parse. Text that
		// came through a stub is kept, so a later parse takes it from memory.
		FreeText();
	}
}

/*
==============================================================
	Names and lookup
==============================================================
*/

void kaDeclManagerLocal::MakeNameCanonical(const char *name, char *result, int maxLength) {
	// Without room for even the terminator, result is left untouched.
	if (maxLength <= 0) {
		return;
	}
	int lastDot = -1;
	int i = 0;
	for (; i < maxLength - 1 && name[i] != '\0'; i++) {
		const unsigned char c = static_cast<unsigned char>(name[i]);
		if (c == '\\') {
			result[i] = '/';
		} else if (c == '.') {
			lastDot = i;
			result[i] = '.';
		} else {
			const unsigned char lower = kaStr::lowerCaseCharacter[c];
			result[i] = static_cast<char>(lower != 0 ? lower : c);
		}
	}
	// Cuts at the last dot anywhere in the name: Base\Wall.TGA becomes base/wall, and a.b/c
	// becomes a. Names longer than maxLength - 1 characters are cut there, and a dot beyond that
	// point is not seen.
	result[lastDot != -1 ? lastDot : i] = '\0';
}

int kaDeclManagerLocal::NameHash(const char *name) {
	// Case-insensitive FNV-1a: the positional byte sum gives whole families of numbered names
	// (panel_0001, panel_0010, ...) one value, and their chains then grow with the family.
	return kaStrPool::IndexHashNoCase(name);
}

// Returns the record of a name, or null if there is none and makeDefault is false. No typed object
// is made here, so the record's self may be null. index matters only for a new record, where a
// value of 0 or more asks for that place in the list; a record already there is returned from
// where it stands.
kaDeclLocal *kaDeclManagerLocal::FindTypeWithoutParsing(declType_t type, const char *name, bool makeDefault,
                                                        int index) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::FindTypeWithoutParsing: bad type: %i", type);
	}
	char canonical[1024];
	MakeNameCanonical(name != nullptr ? name : "", canonical, sizeof(canonical));
	const int hash = NameHash(canonical);

	kaList<kaDeclLocal *> &decls = typeDecls[type];
	for (int i = typeHashes[type].FirstInBucket(hash); i != -1; i = typeHashes[type].NextInChain(i)) {
		if (i >= decls.Num()) {
			break;
		}
		kaDeclLocal *decl = decls[i];
		// Comparing the stored hashes first spares the string compare for names that merely share
		// a bucket.
		if (decl->nameHash != hash || decl->name.Icmp(canonical) != 0) {
			continue;
		}
		// Such a record counts as missing for a plain query. A caller that wants a default gets it
		// back, with the same object if it has one.
		if (decl->undefinedAfterRemount) {
			if (!makeDefault) {
				return nullptr;
			}
			decl->undefinedAfterRemount = false;
		}
		if (decl_show.GetInteger() > 1) {
			MediaPrint("referencing %s %s\n", GetDeclNameFromType(type), name);
		}
		return decl;
	}
	if (!makeDefault) {
		return nullptr;
	}

	kaDeclLocal *decl = new kaDeclLocal;
	decl->name = canonical;
	decl->nameHash = hash;
	decl->type = type;
	decl->declState = DECL_STATE_UNPARSED;
	decl->sourceFile = &implicitFile;
	// Made outside a level load, the record is passed over by Purge until FindType uses it during
	// a load.
	decl->keepAcrossLevels = !insideLevelLoad;

	if (index < 0) {
		decl->index = decls.Num();
		AppendRecord(type, decl);
	} else {
		// The packed reader puts records where their file says; the gaps get unnamed placeholders.
		while (decls.Num() < index) {
			// With 5 records and index 8, places 5 to 7 are filled so that decl lands on 8.
			// Placeholders are not linked into the hash, so no lookup by name finds them.
			kaDeclLocal *placeholder = new kaDeclLocal;
			placeholder->name = "";
			placeholder->nameHash = 0;
			placeholder->placeholder = true;
			placeholder->type = type;
			placeholder->sourceFile = &implicitFile;
			placeholder->keepAcrossLevels = !insideLevelLoad;
			placeholder->index = decls.Num();
			AppendRecord(type, placeholder);
		}
		decl->index = index;
		if (decls.Num() == index) {
			AppendRecord(type, decl);
		} else {
			kaDeclLocal *previous = decls[index];
			if (previous->placeholder) {
				previous->FreeSelf();
				previous->FreeText();
				delete previous;
			} else {
				// Code may still hold the displaced record's object: it moves to the end of the list.
				typeHashes[type].Unlink(previous->nameHash, index);
				// The chain entry for the old place has to be gone before this changes, and the
				// new entry below is made with the new index.
				previous->index = decls.Num();
				AppendRecord(type, previous);
				typeHashes[type].Link(previous->nameHash, previous->index);
			}
			decls[index] = decl;
		}
	}
	// decl must stand in the list by now: its index goes into the chain, and the list's count
	// decides whether the buckets grow.
	LinkRecord(type, decl);
	return decl;
}

void kaDeclManagerLocal::AppendRecord(declType_t type, kaDeclLocal *decl) {
	kaList<kaDeclLocal *> &decls = typeDecls[type];
	// From 1024 records on, a full list grows by its own size, to 2048 and then 4096, so a long
	// list is not moved every few appends.
	if (decls.Num() == decls.NumAllocated() && decls.Num() >= 1024) {
		decls.SetGrowthStep(decls.Num());
	}
	decls.Append(decl);
}

void kaDeclManagerLocal::LinkRecord(declType_t type, kaDeclLocal *decl) {
	kaHashIndex &hash = typeHashes[type];
	const kaList<kaDeclLocal *> &decls = typeDecls[type];
	// Chains stay short however many declarations a type has: past two per bucket the buckets
	// double and every named record is linked again.
	if (decls.Num() > 2 * hash.GetHashSize()) {
		// With 1024 buckets the 2049th record raises them to 4096, and the chains are filled anew.
		hash.Allocate(hash.GetHashSize() * 4, decls.NumAllocated());
		for (int i = 0; i < decls.Num(); i++) {
			// decl is left to the last line of the method. Linked here as well, it would stand in
			// its chain twice.
			if (decls[i] != decl && !decls[i]->placeholder) {
				hash.Link(decls[i]->nameHash, i);
			}
		}
	}
	hash.Link(decl->nameHash, decl->index);
}

// The lookup that counts as use: it parses an unparsed record and marks it as referenced. An
// unknown name gives null only when makeDefault is false; otherwise a new record is made and
// parsed, which ends in the default if it has no text.
const kaDecl *kaDeclManagerLocal::FindType(declType_t type, const char *name, bool makeDefault, bool noCaching) {
	if (name == nullptr || name[0] == '\0') {
		name = "_emptyName";
	}
	kaDeclLocal *decl = FindTypeWithoutParsing(type, name, makeDefault);
	if (decl == nullptr) {
		return nullptr;
	}
	decl->AllocateSelf();

	bool parsed = false;
	if (decl->declState == DECL_STATE_UNPARSED) {
		decl->ParseLocal(noCaching);
		if (noCaching) {
			decl->self->List();
		}
		parsed = true;
	}

	decl->everReferenced = true;
	decl->referencedThisLevel = true;
	// A record used during a load belongs to the level from then on, so the next BeginLevelLoad
	// purges it even if it was made at startup.
	if (insideLevelLoad) {
		decl->keepAcrossLevels = false;
		if (type == DECL_MATERIAL) {
			CountMaterialUse(decl->self);
		}
	}
	// Observers hear of a lookup even when the record was parsed long before.
	NotifyObservers(decl->self);
	if (parsed && common != nullptr) {
		common->LoadingCheckpoint();
	}
	return decl->self;
}

// The result can be null although the record exists, or was just made, because its object is first
// created by FindType or DeclByIndex.
const kaDecl *kaDeclManagerLocal::FindDeclWithoutParsing(declType_t type, const char *name, bool makeDefault) {
	kaDeclLocal *decl = FindTypeWithoutParsing(type, name, makeDefault);
	return decl != nullptr ? decl->self : nullptr;
}

int kaDeclManagerLocal::GetNumDecls(declType_t type) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::GetNumDecls: bad type: %i", type);
	}
	return typeDecls[type].Num();
}

// Makes the object but leaves the reference marks alone, so walking through a list does not count
// as using its declarations. Observers are told only with forceParse.
const kaDecl *kaDeclManagerLocal::DeclByIndex(declType_t type, int index, bool forceParse) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::DeclByIndex: bad type: %i", type);
	}
	if (index < 0 || index >= typeDecls[type].Num()) {
		common->Error("kaDeclManager::DeclByIndex: out of range for type %d (index desired: %d, max: %d)", type, index,
		              typeDecls[type].Num());
	}
	kaDeclLocal *decl = typeDecls[type][index];
	decl->AllocateSelf();
	if (forceParse) {
		if (decl->declState == DECL_STATE_UNPARSED) {
			decl->ParseLocal(false);
		}
		NotifyObservers(decl->self);
	}
	return decl->self;
}

// The record enters neither list nor hash, so the lookups, purges and checksum here do not reach
// it. It starts out with the name unnamed.
kaDecl *kaDeclManagerLocal::AllocateDecl(declType_t type) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::AllocateDecl: bad type: %i", type);
	}
	kaDeclLocal *decl = new kaDeclLocal;
	decl->type = type;
	decl->sourceFile = &implicitFile;
	decl->keepAcrossLevels = !insideLevelLoad;
	decl->AllocateSelf();
	return decl->self;
}

// The typed finders.
const kaMaterial *kaDeclManagerLocal::FindMaterial(const char *name, bool makeDefault) {
	// This cast and those below hold only while each type is registered with an allocator that
	// makes the class named here.
	return static_cast<const kaMaterial *>(FindType(DECL_MATERIAL, name, makeDefault));
}
const kaDeclTable *kaDeclManagerLocal::FindTable(const char *name, bool makeDefault) {
	return static_cast<const kaDeclTable *>(FindType(DECL_TABLE, name, makeDefault));
}
const kaDeclSkin *kaDeclManagerLocal::FindSkin(const char *name, bool makeDefault) {
	return static_cast<const kaDeclSkin *>(FindType(DECL_SKIN, name, makeDefault));
}
const kaSoundShader *kaDeclManagerLocal::FindSound(const char *name, bool makeDefault) {
	return static_cast<const kaSoundShader *>(FindType(DECL_SOUND, name, makeDefault));
}
const moDeclMatType *kaDeclManagerLocal::FindMaterialType(const char *name, bool makeDefault) {
	return static_cast<const moDeclMatType *>(FindType(DECL_MATERIALTYPE, name, makeDefault));
}
const moDeclLipSync *kaDeclManagerLocal::FindLipSync(const char *name, bool makeDefault) {
	return static_cast<const moDeclLipSync *>(FindType(DECL_LIPSYNC, name, makeDefault));
}
moDeclPlayback *kaDeclManagerLocal::FindPlayback(const char *name, bool makeDefault) {
	// Callers may change a playback, so the const that FindType adds is cast off.
	return static_cast<moDeclPlayback *>(const_cast<kaDecl *>(FindType(DECL_PLAYBACK, name, makeDefault)));
}
const kaDecl *kaDeclManagerLocal::FindEffect(const char *name, bool makeDefault) {
	return FindType(DECL_EFFECT, name, makeDefault);
}

const kaMaterial *kaDeclManagerLocal::MaterialByIndex(int index, bool forceParse) {
	const kaDecl *decl = DeclByIndex(DECL_MATERIAL, index, forceParse);
	// DeclByIndex does not count uses as FindType does, so a material fetched by index during a
	// load is counted here.
	if (insideLevelLoad) {
		CountMaterialUse(decl);
	}
	return static_cast<const kaMaterial *>(decl);
}
const kaDeclTable *kaDeclManagerLocal::TableByIndex(int index, bool forceParse) {
	return static_cast<const kaDeclTable *>(DeclByIndex(DECL_TABLE, index, forceParse));
}
const kaDeclSkin *kaDeclManagerLocal::SkinByIndex(int index, bool forceParse) {
	return static_cast<const kaDeclSkin *>(DeclByIndex(DECL_SKIN, index, forceParse));
}
const kaSoundShader *kaDeclManagerLocal::SoundByIndex(int index, bool forceParse) {
	return static_cast<const kaSoundShader *>(DeclByIndex(DECL_SOUND, index, forceParse));
}
const moDeclMatType *kaDeclManagerLocal::MaterialTypeByIndex(int index, bool forceParse) {
	return static_cast<const moDeclMatType *>(DeclByIndex(DECL_MATERIALTYPE, index, forceParse));
}
const moDeclLipSync *kaDeclManagerLocal::LipSyncByIndex(int index, bool forceParse) {
	return static_cast<const moDeclLipSync *>(DeclByIndex(DECL_LIPSYNC, index, forceParse));
}
moDeclPlayback *kaDeclManagerLocal::PlaybackByIndex(int index, bool forceParse) {
	return static_cast<moDeclPlayback *>(const_cast<kaDecl *>(DeclByIndex(DECL_PLAYBACK, index, forceParse)));
}
const kaDecl *kaDeclManagerLocal::EffectByIndex(int index, bool forceParse) {
	return DeclByIndex(DECL_EFFECT, index, forceParse);
}

/*
==============================================================
	Level loads and the checksum
==============================================================
*/

void kaDeclManagerLocal::BeginLevelLoad() {
	// Set before the purge: defaults parsed there may look up other declarations, and those then
	// belong to the level instead of being kept.
	insideLevelLoad = true;
	CloseStartupGuideBudget();
	for (int t = 0; t < MAX_DECL_TYPES; t++) {
		// A type the game module no longer registers has no class to purge its records with; they
		// hold no objects since its release.
		if (IsBadType(t)) {
			continue;
		}
		// The count is read anew each round because such lookups can append records during the
		// purge.
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			typeDecls[t][i]->Purge();
		}
	}
	// Comes after the purge, since lookups during it may already have counted uses that do not
	// belong to the new level.
	for (int i = 0; i < typeDecls[DECL_MATERIAL].Num(); i++) {
		if (const kaDecl *self = typeDecls[DECL_MATERIAL][i]->self) {
			static_cast<const kaMaterial *>(self)->ClearLevelUses();
		}
	}
}

// Runs once the load's lookups are done, so ResolveUse sees the uses counted since BeginLevelLoad.
// Records without an object are skipped.
void kaDeclManagerLocal::EndLevelLoad() {
	insideLevelLoad = false;
	for (int i = 0; i < typeDecls[DECL_MATERIAL].Num(); i++) {
		if (const kaDecl *self = typeDecls[DECL_MATERIAL][i]->self) {
			static_cast<const kaMaterial *>(self)->ResolveUse();
		}
	}
}

// Purges the records of the loaded files, last file first. As in BeginLevelLoad, objects stay in
// place and records with keepAcrossLevels are untouched.
void kaDeclManagerLocal::FlushDecls() {
	for (int i = loadedFiles.Num() - 1; i >= 0; i--) {
		for (kaDeclLocal *decl = loadedFiles[i]->decls; decl != nullptr; decl = decl->nextInFile) {
			if (!IsBadType(decl->type)) {
				decl->Purge();
			}
		}
	}
}

// Hashes a running number and the checksum of each record, so order counts as well as content:
// checksums a and b give the sixteen bytes of 0, a, 1, b, and swapping the records changes the
// result.
int kaDeclManagerLocal::GetChecksum() const {
	std::vector<uint8_t> words;
	uint32_t running = 0;
	// Writes the lowest byte first by shifting, so the bytes to be hashed do not depend on the
	// host's byte order.
	auto put = [&words](uint32_t value) {
		for (int b = 0; b < 4; b++) {
			words.push_back(static_cast<uint8_t>(value >> (8 * b)));
		}
	};
	for (int t = 0; t < MAX_DECL_TYPES; t++) {
		if (t == DECL_PDA || t == DECL_VIDEO || t == DECL_AUDIO || t == DECL_EMAIL) {
			continue;
		}
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			const kaDeclLocal *decl = typeDecls[t][i];
			// Which implicit records exist depends on the lookups made so far. They are left out
			// and take no running number, so they cannot shift the numbers of the others.
			if (decl->sourceFile == &implicitFile) {
				continue;
			}
			put(running++);
			put(decl->checksum);
		}
	}
	return static_cast<int>(MD5_BlockChecksum(words.data(), kaLib::SizeToInt(words.size(), "declaration checksum")));
}
