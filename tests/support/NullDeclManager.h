/*
 * Implements the whole declaration manager interface without storing anything: lookups find
 * nothing, and loads, registrations and frees are ignored. With no member data there is no
 * required order of calls, and Init or Shutdown may be left out. NamedMaterialDecls shows the
 * intended use, deriving from it and overriding a single lookup.
 */
#pragma once

#include "engine/decls/DeclManager.h"

// A declaration manager that knows nothing; tests override the lookups they need.
class NullDeclManager : public kaDeclManager {
public:
	void SetInsideLoad(bool) override {}
	bool GetInsideLoad() const override { return false; }
	void Init() override {}
	void Shutdown() override {}
	void Reload(bool) override {}
	void BeginLevelLoad() override {}
	void EndLevelLoad() override {}
	// The allocator function is dropped, so registering a type changes neither GetNumDeclTypes nor
	// AllocateDecl, which still return 0 and null.
	void RegisterDeclType(const char *, declType_t, kaDecl *(*)()) override {}
	void StartLoadingDecls() override {}
	void FinishLoadingDecls() override {}
	void LoadDeclsFromFile() override {}
	void WriteDeclFile() override {}
	void FlushDecls() override {}
	void RegisterDeclFolderWrapper(const char *, const char *, declType_t, bool, bool) override {}
	void RegisterDeclFolder(const char *, const char *, declType_t) override {}
	int GetChecksum() const override { return 0; }
	int GetNumDeclTypes() const override { return 0; }
	const char *GetDeclNameFromType(declType_t) const override { return ""; }
	// Any name gets MAX_DECL_TYPES, so callers must test for it before using the result as a type
	// or an index.
	declType_t GetDeclTypeFromName(const char *) const override { return MAX_DECL_TYPES; }
	const kaDecl *FindType(declType_t, const char *, bool, bool) override { return nullptr; }
	const kaDecl *FindDeclWithoutParsing(declType_t, const char *, bool) override { return nullptr; }
	void ReloadFile(const char *, bool) override {}
	// Agrees with DeclByIndex: a loop up to this count never runs its body. A test that raises the
	// count must override the index lookup too.
	int GetNumDecls(declType_t) override { return 0; }
	const kaDecl *DeclByIndex(declType_t, int, bool) override { return nullptr; }
	void ListType(const kaCmdArgs &, declType_t) override {}
	void PrintType(const kaCmdArgs &, declType_t) override {}
	kaDecl *CreateNewDecl(declType_t, const char *, const char *) override { return nullptr; }
	bool RenameDecl(declType_t, const char *, const char *) override { return false; }
	void MediaPrint(const char *, ...) override {}
	void WritePrecacheCommands(kaFile *) override {}
	void ParseGuides() override {}
	void ShutdownGuides() override {}
	bool EvaluateGuide(const char *, kaLexer *, kaStr &) override { return false; }
	bool EvaluateInlineGuide(const char *, kaStr &) override { return false; }
	// The typed lookups do not go through FindType, nor the indexed ones through DeclByIndex.
	// Overriding one leaves the others returning null, so a test must override the very call its
	// code makes.
	const kaMaterial *FindMaterial(const char *, bool) override { return nullptr; }
	const kaDeclTable *FindTable(const char *, bool) override { return nullptr; }
	const kaDeclSkin *FindSkin(const char *, bool) override { return nullptr; }
	const kaSoundShader *FindSound(const char *, bool) override { return nullptr; }
	const moDeclMatType *FindMaterialType(const char *, bool) override { return nullptr; }
	const moDeclLipSync *FindLipSync(const char *, bool) override { return nullptr; }
	moDeclPlayback *FindPlayback(const char *, bool) override { return nullptr; }
	const kaDecl *FindEffect(const char *, bool) override { return nullptr; }
	const kaMaterial *MaterialByIndex(int, bool) override { return nullptr; }
	const kaDeclTable *TableByIndex(int, bool) override { return nullptr; }
	const kaDeclSkin *SkinByIndex(int, bool) override { return nullptr; }
	const kaSoundShader *SoundByIndex(int, bool) override { return nullptr; }
	const moDeclMatType *MaterialTypeByIndex(int, bool) override { return nullptr; }
	const moDeclLipSync *LipSyncByIndex(int, bool) override { return nullptr; }
	moDeclPlayback *PlaybackByIndex(int, bool) override { return nullptr; }
	const kaDecl *EffectByIndex(int, bool) override { return nullptr; }
	bool StartPlaybackRecord(moDeclPlayback *) override { return false; }
	bool SetPlaybackData(moDeclPlayback *, int, int, void *) override { return false; }
	// Reports success, unlike the other playback calls, but writes nothing to the buffer. A test
	// that looks at the data must initialise it or override this.
	bool GetPlaybackData(moDeclPlayback *, int, int, int, void *) override { return true; }
	bool FinishPlayback(moDeclPlayback *) override { return false; }
	const char *GetNewName(declType_t, const char *) override { return ""; }
	const char *GetDeclTypeName(declType_t) const override { return ""; }
	void ListDeclSummary(const kaCmdArgs &) override {}
	void RemoveDeclFile(const char *) override {}
	// Fails without adding any text to the string.
	bool Validate(declType_t, int, kaStr &) override { return false; }
	kaDecl *AllocateDecl(declType_t) override { return nullptr; }
	// Leaves both integers unset along with the null result. An override that returns a real array
	// must also free it, because FreeMaterialTypeArray here does nothing.
	unsigned char *GetMaterialTypeArray(const char *, int &, int &) override { return nullptr; }
	void FreeMaterialTypeArray(unsigned char *) override {}
};
