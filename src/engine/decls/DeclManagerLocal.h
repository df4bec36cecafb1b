#pragma once

#include <cstdint>
#include <string>

#include "engine/decls/DeclManager.h"
#include "engine/cvars/CVar.h"
#include "lib/strings/Str.h"
#include "lib/containers/HashIndex.h"
#include "lib/containers/HashTable.h"
#include "lib/containers/List.h"
#include "lib/text/Token.h"

class kaDeclFile;
class kaDeclManagerLocal;

// The root that declaration write-backs go to, and so the one their files are read from first.
inline constexpr const char *DECL_WRITE_ROOT = "fs_devpath";

// One record per declaration name and type. The record keeps the text Huffman-coded and lends out
// one object of the type's class, parsed on first need.
class kaDeclLocal : public kaDeclBase {
	friend class kaDeclFile;
	friend class kaDeclManagerLocal;

public:
	kaDeclLocal();
	~kaDeclLocal() override { FreeText(); }

	const char *GetName() const override { return name.c_str(); }
	declType_t GetType() const override { return type; }
	declParseState_t GetState() const override { return declState; }
	bool IsImplicit() const override;
	bool IsValid() const override { return declState != DECL_STATE_UNPARSED; }
	void Invalidate() override { declState = DECL_STATE_UNPARSED; }
	void Reload() override { ReloadLocal(); }
	void EnsureNotPurged() override;
	int Index() const override { return index; }
	int GetLineNum() const override { return sourceLine; }
	const char *GetFileName() const override;
	void GetText(char *text) const override;
	int GetTextLength() const override { return textLength; }
	int GetCompressedLength() const override { return compressedLength; }
	void SetText(const char *text) override;
	bool ReplaceSourceFileText() override;
	bool SourceFileChanged() const override;
	void MakeDefault() override;
	bool EverReferenced() const override { return everReferenced; }
	void SetReferencedThisLevel() override {
		everReferenced = true;
		referencedThisLevel = true;
	}
	bool SetDefaultText() override { return false; }
	const char *DefaultDefinition() const override { return "{ }"; }
	bool Parse(const char *text, const int textLength, bool noCaching) override;
	void FreeData() override {}
	size_t Size() const override;
	void List() const override;
	void Print() const override {}
	bool RebuildTextSource() override { return false; }
	bool Validate(const char *text, int textLength, kaStr &errors) const override;

	// Rescans the source file when it changed; 0 when nothing was read.
	int ReloadLocal();
	void AllocateSelf();
	// Frees the object's data and deletes it; the record stays.
	void FreeSelf();
	void ParseLocal(bool noCaching);
	void Purge();
	void SetTextLocal(const char *text, int length);
	void FreeText();

	kaDecl *self;
	kaStr name;
	// The name's lookup hash, kept so a chain walk compares names only on a hash match; whatever
	// changes the name sets it again.
	int nameHash;
	uint8_t *compressedText;
	int textLength;
	int compressedLength;
	kaDeclFile *sourceFile;
	int sourceOffset;
	int sourceLength;
	int sourceLine;
	uint32_t checksum;
	declType_t type;
	declParseState_t declState;
	int index;
	bool keepAcrossLevels;
	bool everReferenced;
	bool referencedThisLevel;
	bool definedThisScan;
	bool textFromStub;
	kaDeclLocal *nextInFile;
	int remountState;
	bool remountReparse;
	bool undefinedAfterRemount;
	// A gap the packed reader filled below a recorded index; not hashed, replaced when its slot is
	// taken. A name may be empty without this.
	bool placeholder = false;
};

// One loaded declaration file: the ordinary copy read through the whole search chain, or a layer
// copy read from one game directory.
class kaDeclFile {
public:
	// The manager's implicit file, the source of records made by code.
	kaDeclFile();
	kaDeclFile(const char *fileName, declType_t defaultType);

	// The file's text up to its first zero byte (when asked for) and its timestamp; the length, or -1
	// when it cannot be read.
	int ReadText(kaStr *text, int64_t *timestamp) const;
	// The copy ReadText reads, open: a layer copy from its own folder; otherwise what a write-back
	// left under its root, and else the search chain's.
	kaFile *OpenSource(bool allowCopyFiles) const;
	uint32_t LoadAndParse(bool firstOnly);
	// Reads this file's block of an open packed declaration file.
	uint32_t LoadAndParse(kaFile *file);
	// Scans again when forced or changed on disk; 0 when nothing was read.
	uint32_t Reload(bool force);

	kaStr fileName;
	kaStr gameDir;
	declType_t defaultType;
	int64_t timestamp;
	uint32_t checksum;
	int fileSize;
	int numLines;
	kaDeclLocal *decls;
	// Set while a reload (not the first scan) reads the file: a file gone since is then only
	// warned about.
	bool reloading;
	// The last scan that was not a reload read only the first declaration.
	bool firstOnlyScan = false;

private:
	// Records (or takes over) one declaration of the scan; false when the definition is dropped.
	bool Define(kaDeclLocal *decl, bool &parseNow, bool isAlias);
};

struct kaDeclTypeInfo {
	kaStr typeName;
	declType_t type;
	kaDecl *(*allocator)();
};

struct kaDeclFolderInfo {
	kaStr folder;
	kaStr extension;
	declType_t defaultType;
};

// A text template with named parameters: "guide" ones give a whole body, "inlineGuide" ones text
// spliced into a body.
class moDeclGuide {
public:
	static const int MAX_PARMS = 20;

	explicit moDeclGuide(const char *guideName) : name(guideName), numParms(0) {}

	const char *GetName() const { return name.c_str(); }
	const char *GetDefinition() const { return definition.c_str(); }
	int GetNumParms() const { return numParms; }
	const char *GetParm(int index) const { return parms[index].c_str(); }

	bool Parse(kaLexer &lexer);
	void SetParm(int index, const char *text);
	void RemoveOuterBracing();
	// Reads a call's arguments and gives the expansion; empty when the count differs.
	void Evaluate(kaLexer &lexer, kaStr &result) const;

private:
	kaStr name;
	kaStr parms[MAX_PARMS];
	kaStr definition;
	int numParms;
};

class kaDeclManagerLocal : public kaDeclManager {
	friend class kaDeclLocal;
	friend class kaDeclFile;

public:
	kaDeclManagerLocal();

	void SetInsideLoad(bool inside) override { insideLevelLoad = inside; }
	bool GetInsideLoad() const override { return insideLevelLoad; }
	void Init() override;
	void Shutdown() override;
	void Reload(bool force) override;
	void BeginLevelLoad() override;
	void EndLevelLoad() override;
	void RegisterDeclType(const char *typeName, declType_t type, kaDecl *(*allocator)()) override;
	void StartLoadingDecls() override;
	void FinishLoadingDecls() override;
	void LoadDeclsFromFile() override;
	void WriteDeclFile() override;
	void FlushDecls() override;
	void RegisterDeclFolderWrapper(const char *folder, const char *extension, declType_t defaultType, bool firstOnly,
	                               bool flat) override;
	void RegisterDeclFolder(const char *folder, const char *extension, declType_t defaultType) override;
	int GetChecksum() const override;
	int GetNumDeclTypes() const override { return types.Num(); }
	const char *GetDeclNameFromType(declType_t type) const override;
	declType_t GetDeclTypeFromName(const char *typeName) const override;
	const kaDecl *FindType(declType_t type, const char *name, bool makeDefault = true, bool noCaching = false) override;
	const kaDecl *FindDeclWithoutParsing(declType_t type, const char *name, bool makeDefault = true) override;
	void ReloadFile(const char *fileName, bool force) override;
	int GetNumDecls(declType_t type) override;
	const kaDecl *DeclByIndex(declType_t type, int index, bool forceParse = true) override;
	void ListType(const kaCmdArgs &args, declType_t type) override;
	void PrintType(const kaCmdArgs &args, declType_t type) override;
	kaDecl *CreateNewDecl(declType_t type, const char *name, const char *fileName) override;
	bool RenameDecl(declType_t type, const char *oldName, const char *newName) override;
	void MediaPrint(const char *fmt, ...) override KA_PRINTF_FORMAT(2, 3);
	void WritePrecacheCommands(kaFile *file) override;
	void ParseGuides() override;
	void ShutdownGuides() override;
	bool EvaluateGuide(const char *name, kaLexer *lexer, kaStr &result) override;
	bool EvaluateInlineGuide(const char *name, kaStr &text) override;

	const kaMaterial *FindMaterial(const char *name, bool makeDefault = true) override;
	const kaDeclTable *FindTable(const char *name, bool makeDefault = true) override;
	const kaDeclSkin *FindSkin(const char *name, bool makeDefault = true) override;
	const kaSoundShader *FindSound(const char *name, bool makeDefault = true) override;
	const moDeclMatType *FindMaterialType(const char *name, bool makeDefault = true) override;
	const moDeclLipSync *FindLipSync(const char *name, bool makeDefault = true) override;
	moDeclPlayback *FindPlayback(const char *name, bool makeDefault = true) override;
	const kaDecl *FindEffect(const char *name, bool makeDefault = true) override;

	const kaMaterial *MaterialByIndex(int index, bool forceParse = true) override;
	const kaDeclTable *TableByIndex(int index, bool forceParse = true) override;
	const kaDeclSkin *SkinByIndex(int index, bool forceParse = true) override;
	const kaSoundShader *SoundByIndex(int index, bool forceParse = true) override;
	const moDeclMatType *MaterialTypeByIndex(int index, bool forceParse = true) override;
	const moDeclLipSync *LipSyncByIndex(int index, bool forceParse = true) override;
	moDeclPlayback *PlaybackByIndex(int index, bool forceParse = true) override;
	const kaDecl *EffectByIndex(int index, bool forceParse = true) override;

	bool StartPlaybackRecord(moDeclPlayback *playback) override;
	bool SetPlaybackData(moDeclPlayback *playback, int timeMs, int control, void *data) override;
	bool GetPlaybackData(moDeclPlayback *playback, int control, int nowMs, int lastMs, void *data) override;
	bool FinishPlayback(moDeclPlayback *playback) override;

	const char *GetNewName(declType_t type, const char *base) override;
	const char *GetDeclTypeName(declType_t type) const override { return GetDeclNameFromType(type); }
	void ListDeclSummary(const kaCmdArgs &args) override;
	void RemoveDeclFile(const char *fileName) override;
	bool Validate(declType_t type, int index, kaStr &errors) override;
	kaDecl *AllocateDecl(declType_t type) override;
	unsigned char *GetMaterialTypeArray(const char *imageName, int &width, int &height) override;
	void FreeMaterialTypeArray(unsigned char *array) override;

	// Everything from the last '.' on is dropped, backslashes become '/', letters lower case.
	static void MakeNameCanonical(const char *name, char *result, int maxLength);
	// The case-insensitive name hash of the per-type indexes.
	static int NameHash(const char *name);

	kaDeclLocal *FindTypeWithoutParsing(declType_t type, const char *name, bool makeDefault = true, int index = -1);
	kaDeclLocal *RecordByIndex(declType_t type, int index) const { return typeDecls[type][index]; }
	// Appends a record to its type's list and keeps the list and its hash growing geometrically.
	void AppendRecord(declType_t type, kaDeclLocal *decl);
	void LinkRecord(declType_t type, kaDeclLocal *decl);
	const kaDeclTypeInfo *GetDeclType(declType_t type) const;
	// Bad numbers: negative, past the type list, unregistered, or outside the per-type tables.
	bool IsBadType(declType_t type) const;
	int GetTotalTextMemory(declType_t type);
	const kaDeclFile *GetImplicitFile() const { return &implicitFile; }
	int GetNumLoadedFiles() const { return loadedFiles.Num(); }
	kaDeclFile *GetLoadedFile(int i) const { return loadedFiles[i]; }
	int ParseDepth() const { return parseDepth; }

	// Guide table access.
	moDeclGuide *FindGuide(const char *name) const;
	int GetNumGuides() const { return guides.Num(); }
	// Reads a guide's name and builds it from the lexer; null without a name or for a name taken.
	moDeclGuide *GetNewGuide(kaLexer &lexer, const char *fileName);
	// Reads one guide file's definitions into the table; the loader's loop, apart from the file.
	void ParseGuideFile(kaLexer &lexer, const char *fileName);
	// A scan of declaration files: while one is open, the guide text it expands is capped in total
	// as well as per expansion. Scans nest; the outermost one counts. Start-up runs many scans (the
	// engine's folders, then the game module's), so from Init to the first level load, or to a
	// reload, all of them share one budget.
	struct GuideScan {
		explicit GuideScan(kaDeclManagerLocal &manager);
		~GuideScan();
		kaDeclManagerLocal &manager;
		bool outer;
	};
	// False, warning once a scan, when length more bytes would pass the scan's cap.
	bool ChargeGuideText(kaLexer &lexer, int length);
	void OpenStartupGuideBudget();
	void CloseStartupGuideBudget();

	// Reads the copies of a mod-shadowed file in the game directories beneath it.
	void LoadDeclFileLayers(const char *fileName, declType_t type, bool firstOnly);
	kaDeclFile *FindOrCreateLoadedDeclFile(const char *fileName, declType_t type, const char *gameDir);
	kaDeclFolderInfo *FindOrCreateDeclFolder(const char *folder, const char *extension, declType_t defaultType);
	void RegisterEngineDeclFolders();
	// Deletes every loaded file and folder record (a shutdown or a remount starts them again).
	void DeleteFilesAndFolders();
	// The folder scan without its timing line.
	void ScanDeclFolder(const char *folder, const char *extension, declType_t defaultType, bool firstOnly, bool flat);

	// Packed declaration files (DeclPacked.cpp).
	void RegisterPackedCommands();
	void RegisterLooseCommands();
	enum declSingleFileWriteMode_t { DECL_SINGLE_FILE_WRITE_VELMOR = 0, DECL_SINGLE_FILE_WRITE_RETAIL = 1 };
	void WriteDeclFileWithMode(declSingleFileWriteMode_t mode);
	bool WriteSingleDeclSection(kaFile *file, const bool *types, bool all);
	bool WriteDecls(kaFile *file, const kaDeclFile *declFile, const bool *types, bool all);
	void BuildPackedDeclText(const kaDeclLocal *decl, kaStr &text) const;
	int NumWritableDecls(const kaDeclFile *declFile, const bool *types, bool all) const;
	// The section the packed reader is in (1 or 2; 0 outside a read): a block of one section leaves
	// the declarations of the other section's types alone.
	int packedSection = 0;
	static bool PackedSectionHolds(int section, declType_t type);
	// Placeholders fill the gaps below entry indexes. A written file keeps the indexes of what it
	// holds, and the records it leaves out (unparsed or implicit ones) leave gaps, so one load may
	// make as many as the file can hold entries plus this many; an entry past that is skipped.
	static const int PACKED_PLACEHOLDER_SLACK = 131072;
	// What the open packed file may still make.
	int packedPlaceholdersLeft = 0;

	// Console commands and reports (DeclCommands.cpp).
	void RegisterDeclCommands();
	// The fingerprint (DeclFingerprint.cpp): every file-defined declaration, one sorted line each;
	// false when the file took less than was written.
	bool WriteFingerprint(kaFile *file);
	void RegisterFingerprintCommand();

	// Creating, renaming, validating and writing back (DeclEdit.cpp).

	// Campaign remounts (DeclRemount.cpp).
	// Deletes the objects of the game module's classes and its type records before its code goes.
	void ReleaseModuleDecls();
	// Detaches what files defined, reads the guides again and rescans the engine's folders.
	void BeginRemount();
	// Settles the records no file took back and parses again what the current level uses.
	void FinishRemount();

	bool ModuleTypeFlag(declType_t type) const { return type >= 0 && type < MAX_DECL_TYPES && moduleTypeFlags[type]; }
	bool IsRemounting() const { return remounting; }

private:
	kaList<kaDeclTypeInfo *> types;
	kaList<kaDeclFolderInfo *> folders;
	kaList<kaDeclFile *> loadedFiles;
	// Folders by folder and extension, loaded files by name and game folder: a packed file names
	// tens of thousands of them, one block each.
	kaHashIndex folderHash;
	kaHashIndex loadedFileHash;
	static int FolderKeyHash(const char *folder, const char *extension);
	static int LoadedFileKeyHash(const char *fileName, const char *gameDir);
	void AppendLoadedFile(kaDeclFile *file);
	kaHashIndex typeHashes[MAX_DECL_TYPES];
	kaList<kaDeclLocal *> typeDecls[MAX_DECL_TYPES];
	kaDeclFile implicitFile;
	kaHashTable<moDeclGuide *> guides;
	// The guide text of the open scan, or -1 outside one.
	int64_t guideScanText = -1;
	bool guideScanWarned = false;
	bool guideStartupBudget = false;
	int parseDepth;
	bool insideLevelLoad;
	kaFile *packedFile;
	bool registeringEngineTypes;
	bool moduleTypeFlags[MAX_DECL_TYPES];
	bool remounting;
};

extern kaDeclManagerLocal declManagerLocal;

extern kaCVar decl_show;
extern kaCVar decl_layerModFiles;
extern kaCVar com_SingleDeclFile;
extern kaCVar com_singleDeclFileName;
extern kaCVar com_singleDeclFileWriteMode;

// What stands before a declaration's body in a file or a packed entry: "guide", the type word (or
// the default type) and the name. Declarations the readers pass over are skipped here.
enum declHead_t { DECL_HEAD_READ, DECL_HEAD_SKIPPED, DECL_HEAD_END };
declHead_t ReadDeclHead(kaLexer &src, declType_t defaultType, const char *endWarning, bool refuseEmptyNames,
                        declType_t &type, kaToken &name, bool &guided);

moDeclGuide *DeclManager_FindGuide(const char *name);
// Local override files: a declaration they define first is never replaced or warned about.
bool DeclManager_IsvelMorOverrideDeclFile(const kaDeclFile *file);
// The stock redeclarations of materials between the retail files that are not worth a warning.
bool DeclManager_IsStockMaterialRedeclaration(declType_t type, const char *name, const kaDeclFile *earlierFile,
                                               const kaDeclFile *laterFile);
bool DeclLayer_DirHoldsFile(const char *fileName, const char *gameDir);
bool DeclManager_WriteProgramImagesEnabled();

// The allocators of the two types whose classes belong to other systems.
kaDecl *velMor_MaterialDeclAllocator();
kaDecl *velMor_AllocEffectDecl();

// Parses text into a fresh declaration of the type and throws both away: whether the text is valid.
// The declaration's state must not be defaulted; skins answer by their state alone.
bool DeclTrialParse(declType_t type, const char *text, int length);

// Starts a lexer on a declaration's text at its file and line, just after the body's opening
// brace; the text before it (the type word and the name) is passed over.
void DeclStartBody(kaLexer &src, const kaDecl &decl, const char *text, int length, int flags = DECL_LEXER_FLAGS);

// How a declaration name goes into a file so that a scan reads it back as that one name: bare when
// it is a plain path, quoted otherwise. False for a quote or a control byte, which no token carries.
bool DeclWritableName(const char *name, std::string &out);

// Puts a value between the quotes the declaration lexer reads it back from: double quotes, or
// single ones when the value holds a double quote. False when no quoting can carry it (a line
// break, or both kinds of quote).
bool DeclQuoteValue(const char *value, kaStr &quoted);
