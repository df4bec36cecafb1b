#pragma once

#include <cstddef>

#include "lib/strings/Str.h"

// Declarations: named text definitions (materials, sound shaders, entity definitions, effects,
// skins, tables and more) read from typed folders of the search chain, parsed on first use.
//
// The game module is built apart and calls kaDeclManager, kaDeclBase and kaDecl by slot position,
// so their virtual operations keep their order. It links only its own copy of the base library:
// everything of kaDecl it reaches is inline here.

class kaCmdArgs;
class kaFile;
class kaLexer;
class kaMaterial;
class kaDeclTable;
class kaDeclSkin;
class kaSoundShader;
class moDeclMatType;
class moDeclLipSync;
class moDeclPlayback;
class kaDecl;

typedef int declType_t;

enum {
	DECL_TABLE = 0,
	DECL_MATERIAL = 1,
	DECL_SKIN = 2,
	DECL_SOUND = 3,
	DECL_ENTITYDEF = 4,
	DECL_MATERIALTYPE = 6,
	DECL_LIPSYNC = 7,
	DECL_PLAYBACK = 8,
	DECL_EFFECT = 9,
	DECL_AF = 11,
	DECL_PDA = 12,
	DECL_VIDEO = 13,
	DECL_AUDIO = 14,
	DECL_EMAIL = 15,
	DECL_UNDEFINED = 16, // never defined: both file readers skip the bodies
	DECL_MAPDEF = 17,
	DECL_PLAYERMODEL = 18,
	// Every per-type table has this many entries; the value also means "no type".
	MAX_DECL_TYPES = 32
};

enum declParseState_t {
	DECL_STATE_UNPARSED = 0,
	DECL_STATE_DEFAULTED = 1,
	DECL_STATE_PARSED = 2
};

// Lexer settings of declaration text: errors not fatal, no string concatenation, escapes left in
// strings, path names, multi-character literals, backslash concatenation.
const int DECL_LEXER_FLAGS = 0x189C;

// The record of one declaration, kept by the manager.
class kaDeclBase {
public:
	virtual ~kaDeclBase() {}
	virtual const char *GetName() const = 0;
	virtual declType_t GetType() const = 0;
	virtual declParseState_t GetState() const = 0;
	virtual bool IsImplicit() const = 0;
	virtual bool IsValid() const = 0;
	virtual void Invalidate() = 0;
	virtual void Reload() = 0;
	virtual void EnsureNotPurged() = 0;
	virtual int Index() const = 0;
	virtual int GetLineNum() const = 0;
	virtual const char *GetFileName() const = 0;
	virtual void GetText(char *text) const = 0;
	virtual int GetTextLength() const = 0;
	virtual int GetCompressedLength() const = 0;
	virtual void SetText(const char *text) = 0;
	virtual bool ReplaceSourceFileText() = 0;
	virtual bool SourceFileChanged() const = 0;
	virtual void MakeDefault() = 0;
	virtual bool EverReferenced() const = 0;
	virtual void SetReferencedThisLevel() = 0;
	virtual bool SetDefaultText() = 0;
	virtual const char *DefaultDefinition() const = 0;
	virtual bool Parse(const char *text, const int textLength, bool noCaching) = 0;
	virtual void FreeData() = 0;
	virtual size_t Size() const = 0;
	virtual void List() const = 0;
	virtual void Print() const = 0;
	virtual bool RebuildTextSource() = 0;
	virtual bool Validate(const char *text, int textLength, kaStr &errors) const = 0;
};

// Base of every declaration class: the object a record lends out.
class kaDecl {
public:
	kaDecl() : base(nullptr) {}
	virtual ~kaDecl() {}

	virtual bool SetDefaultText() { return base->SetDefaultText(); }
	virtual const char *DefaultDefinition() const { return base->DefaultDefinition(); }
	virtual bool Parse(const char *text, const int textLength) { return Parse(text, textLength, false); }
	virtual bool Parse(const char *text, const int textLength, bool noCaching) {
		return base->Parse(text, textLength, noCaching);
	}
	virtual void FreeData() { base->FreeData(); }
	virtual size_t Size() const { return base->Size(); }
	virtual void List() const { base->List(); }
	virtual void Print() const { base->Print(); }
	virtual bool RebuildTextSource() { return base->RebuildTextSource(); }
	virtual void SetReferencedThisLevel() { base->SetReferencedThisLevel(); }
	virtual bool Validate(const char *text, int textLength, kaStr &errors) const {
		return base->Validate(text, textLength, errors);
	}

	const char *GetName() const { return base->GetName(); }
	declType_t GetType() const { return base->GetType(); }
	declParseState_t GetState() const { return base->GetState(); }
	bool IsImplicit() const { return base->IsImplicit(); }
	bool IsValid() const { return base->IsValid(); }
	void Invalidate() { base->Invalidate(); }
	void Reload() { base->Reload(); }
	void EnsureNotPurged() { base->EnsureNotPurged(); }
	int Index() const { return base->Index(); }
	int GetLineNum() const { return base->GetLineNum(); }
	const char *GetFileName() const { return base->GetFileName(); }
	void GetText(char *text) const { base->GetText(text); }
	int GetTextLength() const { return base->GetTextLength(); }
	int GetCompressedLength() const { return base->GetCompressedLength(); }
	void SetText(const char *text) { base->SetText(text); }
	bool ReplaceSourceFileText() { return base->ReplaceSourceFileText(); }
	bool SourceFileChanged() const { return base->SourceFileChanged(); }
	void MakeDefault() { base->MakeDefault(); }
	bool EverReferenced() const { return base->EverReferenced(); }

	kaDeclBase *base;
};

// The allocator of material declarations when no render system makes them (the renderer's material
// unit provides one); null removes it.
void DeclManager_SetMaterialAllocator(kaDecl *(*allocator)());

// One allocator per class: a default-constructed object through its kaDecl base.
template<class T>
kaDecl *kaDeclAllocator() {
	return new T;
}

// A thread's chain of observers told about every declaration a lookup hands out; a caller that
// wants to learn what a piece of work uses pushes one for its duration.
struct kaDeclReferenceObserver {
	void *userData;
	void (*callback)(void *userData, const kaDecl *decl);
	kaDeclReferenceObserver *outer;

	static inline thread_local kaDeclReferenceObserver *current = nullptr;

	// Pushes itself onto the calling thread's chain and pops itself at the end of its scope.
	kaDeclReferenceObserver(void *data, void (*function)(void *, const kaDecl *))
	    : userData(data), callback(function), outer(current) {
		current = this;
	}
	~kaDeclReferenceObserver() { current = outer; }
	kaDeclReferenceObserver(const kaDeclReferenceObserver &) = delete;
	kaDeclReferenceObserver &operator=(const kaDeclReferenceObserver &) = delete;
};

class kaDeclManager {
public:
	virtual ~kaDeclManager() {}

	virtual void SetInsideLoad(bool inside) = 0;
	virtual bool GetInsideLoad() const = 0;
	virtual void Init() = 0;
	virtual void Shutdown() = 0;
	virtual void Reload(bool force) = 0;
	virtual void BeginLevelLoad() = 0;
	virtual void EndLevelLoad() = 0;
	virtual void RegisterDeclType(const char *typeName, declType_t type, kaDecl *(*allocator)()) = 0;
	virtual void StartLoadingDecls() = 0;
	virtual void FinishLoadingDecls() = 0;
	virtual void LoadDeclsFromFile() = 0;
	virtual void WriteDeclFile() = 0;
	virtual void FlushDecls() = 0;
	virtual void RegisterDeclFolderWrapper(const char *folder, const char *extension, declType_t defaultType,
	                                       bool firstOnly, bool flat) = 0;
	virtual void RegisterDeclFolder(const char *folder, const char *extension, declType_t defaultType) = 0;
	virtual int GetChecksum() const = 0;
	virtual int GetNumDeclTypes() const = 0;
	virtual const char *GetDeclNameFromType(declType_t type) const = 0;
	virtual declType_t GetDeclTypeFromName(const char *typeName) const = 0;
	virtual const kaDecl *FindType(declType_t type, const char *name, bool makeDefault = true,
	                               bool noCaching = false) = 0;
	virtual const kaDecl *FindDeclWithoutParsing(declType_t type, const char *name, bool makeDefault = true) = 0;
	virtual void ReloadFile(const char *fileName, bool force) = 0;
	virtual int GetNumDecls(declType_t type) = 0;
	virtual const kaDecl *DeclByIndex(declType_t type, int index, bool forceParse = true) = 0;
	virtual void ListType(const kaCmdArgs &args, declType_t type) = 0;
	virtual void PrintType(const kaCmdArgs &args, declType_t type) = 0;
	virtual kaDecl *CreateNewDecl(declType_t type, const char *name, const char *fileName) = 0;
	virtual bool RenameDecl(declType_t type, const char *oldName, const char *newName) = 0;
	virtual void MediaPrint(const char *fmt, ...) KA_PRINTF_FORMAT(2, 3) = 0;
	virtual void WritePrecacheCommands(kaFile *file) = 0;
	virtual void ParseGuides() = 0;
	virtual void ShutdownGuides() = 0;
	virtual bool EvaluateGuide(const char *name, kaLexer *lexer, kaStr &result) = 0;
	virtual bool EvaluateInlineGuide(const char *name, kaStr &text) = 0;

	virtual const kaMaterial *FindMaterial(const char *name, bool makeDefault = true) = 0;
	virtual const kaDeclTable *FindTable(const char *name, bool makeDefault = true) = 0;
	virtual const kaDeclSkin *FindSkin(const char *name, bool makeDefault = true) = 0;
	virtual const kaSoundShader *FindSound(const char *name, bool makeDefault = true) = 0;
	virtual const moDeclMatType *FindMaterialType(const char *name, bool makeDefault = true) = 0;
	virtual const moDeclLipSync *FindLipSync(const char *name, bool makeDefault = true) = 0;
	virtual moDeclPlayback *FindPlayback(const char *name, bool makeDefault = true) = 0;
	virtual const kaDecl *FindEffect(const char *name, bool makeDefault = true) = 0;

	virtual const kaMaterial *MaterialByIndex(int index, bool forceParse = true) = 0;
	virtual const kaDeclTable *TableByIndex(int index, bool forceParse = true) = 0;
	virtual const kaDeclSkin *SkinByIndex(int index, bool forceParse = true) = 0;
	virtual const kaSoundShader *SoundByIndex(int index, bool forceParse = true) = 0;
	virtual const moDeclMatType *MaterialTypeByIndex(int index, bool forceParse = true) = 0;
	virtual const moDeclLipSync *LipSyncByIndex(int index, bool forceParse = true) = 0;
	virtual moDeclPlayback *PlaybackByIndex(int index, bool forceParse = true) = 0;
	virtual const kaDecl *EffectByIndex(int index, bool forceParse = true) = 0;

	virtual bool StartPlaybackRecord(moDeclPlayback *playback) = 0;
	virtual bool SetPlaybackData(moDeclPlayback *playback, int timeMs, int control, void *data) = 0;
	virtual bool GetPlaybackData(moDeclPlayback *playback, int control, int nowMs, int lastMs, void *data) = 0;
	virtual bool FinishPlayback(moDeclPlayback *playback) = 0;

	virtual const char *GetNewName(declType_t type, const char *base) = 0;
	virtual const char *GetDeclTypeName(declType_t type) const = 0;
	virtual void ListDeclSummary(const kaCmdArgs &args) = 0;
	virtual void RemoveDeclFile(const char *fileName) = 0;
	virtual bool Validate(declType_t type, int index, kaStr &errors) = 0;
	virtual kaDecl *AllocateDecl(declType_t type) = 0;
	virtual unsigned char *GetMaterialTypeArray(const char *imageName, int &width, int &height) = 0;
	virtual void FreeMaterialTypeArray(unsigned char *array) = 0;
};

// The engine's manager; the game module's copy is handed over when the module starts.
extern kaDeclManager *declManager;

// A campaign remount releases the declarations of the game module's classes while its code is
// still loaded, and takes the new module's types back afterwards.
void DeclManager_ReleaseModuleDecls();
void DeclManager_BeginRemount();
void DeclManager_FinishRemount();
