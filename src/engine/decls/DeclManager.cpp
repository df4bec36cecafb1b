/*
 * Runs the registry of declarations: it binds type numbers to names and allocators, then fills the
 * registry from a packed file or from loose folders. Init registers the engine's types before it
 * loads anything, and adds the console commands last. A loose scan walks a folder tree, gets or
 * creates a record for each file that can be opened, and has the record parse its text. Folders
 * and loaded files sit in pointer lists, each paired with a hash index that stores list positions,
 * so a list and its index have to change together. Shutdown frees the declarations first, then
 * files and folders, then the types.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "effects/DeclEffect.h"
#include "effects/EffectsManager.h"
#include "engine/decls/DeclAF.h"
#include "engine/decls/DeclEntityDef.h"
#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclLipSync.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclMatType.h"
#include "engine/decls/DeclPDA.h"
#include "engine/decls/DeclPlayback.h"
#include "engine/decls/DeclPlayerModel.h"
#include "engine/decls/DeclSkin.h"
#include "engine/decls/DeclTable.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/common/Common.h"
#include "engine/common/CommonLocal.h"
#include "lib/memory/Heap.h"
#include "platform/Sys.h"
#include "renderer/materials/Material.h"
#include "renderer/system/RenderSystem.h"
#include "sound/SoundShader.h"

kaCVar decl_show("decl_show", "0", CVAR_SYSTEM | CVAR_STATIC, "set to 1 to print parses, 2 to also print references", 0,
                 2, kaCmdSystem::ArgCompletion_Integer<0, 2>);
kaCVar decl_layerModFiles("decl_layerModFiles", "1", CVAR_SYSTEM | CVAR_INIT | CVAR_BOOL,
                          "when a mod ships a decl file under the same name as a file of the game beneath it, keep the "
                          "game's decls the mod's copy does not define");
// Where declarations come from is no cheat: a spawn that reset these would leave a packed-mode
// server with nothing to load the map from, and write no packed file after it.
kaCVar com_SingleDeclFile("com_SingleDeclFile", "0", CVAR_SYSTEM | CVAR_BOOL | CVAR_NOCHEAT,
                          "load decls from a packed single .decls file instead of scanning loose decl folders");
kaCVar com_singleDeclFileName("com_singleDeclFileName", "", CVAR_SYSTEM | CVAR_NOCHEAT,
                              "override packed decl file used by com_SingleDeclFile and writeDeclFile");
kaCVar com_singleDeclFileWriteMode("com_singleDeclFileWriteMode", "0",
                                   CVAR_SYSTEM | CVAR_STATIC | CVAR_INTEGER | CVAR_NOCHEAT,
                                   "packed .decls writer policy: 0 = velMor extended game types, 1 = exact retail game "
                                   "types",
                                   0, 1, kaCmdSystem::ArgCompletion_Integer<0, 1>);

kaDeclManagerLocal declManagerLocal;
kaDeclManager *declManager = &declManagerLocal;

/*
==============================================================
	Allocators of the types whose classes belong to other systems
==============================================================
*/

namespace {

// The material class is the renderer's; a program that parses materials without a render system
// installs its allocator.
kaDecl *(*materialAllocator)() = nullptr;

} // namespace

// Needed before the first material is allocated when there is no render system. Passing null takes
// the installed allocator away again.
void DeclManager_SetMaterialAllocator(kaDecl *(*allocator)()) {
	materialAllocator = allocator;
}

// The render system is looked up on each call and takes precedence, so an installed allocator goes
// unused from the moment a render system exists.
kaDecl *velMor_MaterialDeclAllocator() {
	if (renderSystem != nullptr) {
		return renderSystem->AllocMaterialDecl();
	}
	// These checks rely on FatalError not returning: the code right after this one calls through
	// the pointer just found to be null.
	if (materialAllocator == nullptr) {
		// A plain declaration would read as solid to collision and lose every material field.
		common->FatalError("DECL_MATERIAL allocator is not installed: no render system and no material allocator.");
	}
	kaDecl *decl = materialAllocator();
	if (decl == nullptr) {
		common->FatalError("DECL_MATERIAL allocator returned NULL.");
	}
	return decl;
}

kaDecl *velMor_AllocEffectDecl() {
	if (vuzAllocDeclEffect == nullptr) {
		common->FatalError("DECL_EFFECT allocator is not installed. AttachVUZ must run before declManager->Init().");
	}
	kaDecl *decl = vuzAllocDeclEffect();
	if (decl == nullptr) {
		common->FatalError("DECL_EFFECT allocator returned NULL.");
	}
	// A declaration of a foreign class is deleted before the error is raised, because control does
	// not come back to free it afterwards.
	if (!velMor_IsIntegratedVUZDeclEffect(decl)) {
		delete decl;
		common->FatalError("DECL_EFFECT allocator returned a non-VUZ decl instance.");
	}
	return decl;
}

/*
==============================================================
	Override files and stock redeclarations
==============================================================
*/

namespace {

kaStr Slashed(const char *text) {
	kaStr name = text;
	for (int i = 0; i < name.Length(); i++) {
		if (name[i] == '\\') {
			name[i] = '/';
		}
	}
	return name;
}

kaStr SlashedName(const kaDeclFile *file) {
	return Slashed(file->fileName.c_str());
}

// Compares just as many characters as the prefix has. A text shorter than the prefix fails, so
// "def" does not start with "def/".
bool StartsWithNoCase(const kaStr &text, const char *prefix) {
	return kaStr::Icmpn(text.c_str(), prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool ContainsNoCase(const kaStr &text, const char *part) {
	return kaStr::FindText(text.c_str(), part, false) >= 0;
}

// Turns away null as well as the manager's implicit file, which lets the callers below read
// fileName without a null check of their own.
bool IsEngineFile(const kaDeclFile *file) {
	return file != nullptr && file != declManagerLocal.GetImplicitFile();
}

} // namespace

// Both the folder and the name must fit. def/weapons/rifle_velmor.def counts, while
// materials/rifle_velmor.def does not, since each folder is tied to its own extension. The marker
// may stand anywhere in the path, not just at its end.
bool DeclManager_IsvelMorOverrideDeclFile(const kaDeclFile *file) {
	if (!IsEngineFile(file)) {
		return false;
	}
	const kaStr name = SlashedName(file);
	return (StartsWithNoCase(name, "def/") && ContainsNoCase(name, "_velmor.def")) ||
	       (StartsWithNoCase(name, "materials/") && ContainsNoCase(name, "_velmor.mtr"));
}

// True for a fixed set of material prefixes defined in a known pair of files, and the order of the
// pair matters. A material under models/mapobjects/multiplayer/jump_pad/ that comes first from
// materials/mapobjects_mp2.mtr and then from materials/mappack1.mtr matches; with the two files
// swapped it does not. Override files are ruled out before the pairs are compared.
bool DeclManager_IsStockMaterialRedeclaration(declType_t type, const char *name, const kaDeclFile *earlierFile,
                                               const kaDeclFile *laterFile) {
	if (!IsEngineFile(earlierFile) || !IsEngineFile(laterFile) || type != DECL_MATERIAL ||
	    DeclManager_IsvelMorOverrideDeclFile(earlierFile) || DeclManager_IsvelMorOverrideDeclFile(laterFile)) {
		return false;
	}
	const kaStr declName = Slashed(name);
	const kaStr earlier = SlashedName(earlierFile);
	const kaStr later = SlashedName(laterFile);
	if (later.Icmp("materials/mappack1.mtr") == 0 && earlier.Icmp("materials/mapobjects_mp2.mtr") == 0) {
		return StartsWithNoCase(declName, "models/mapobjects/multiplayer/jump_pad/") ||
		       StartsWithNoCase(declName, "models/mapobjects/multiplayer/acceleration_pad/");
	}
	// materials/mappack1.mtr is the later file of the pair above but the earlier one here, so the
	// two tests cannot be merged into one list of files.
	if (later.Icmp("materials/gravmeal_mp.mtr") == 0 && earlier.Icmp("materials/mappack1.mtr") == 0) {
		return StartsWithNoCase(declName, "textures/gravmeal/mp/");
	}
	return false;
}

// The pointers are tested ahead of the calls made through them, so this may be asked before either
// system exists and then answers false.
bool DeclManager_WriteProgramImagesEnabled() {
	return cvarSystem != nullptr && cvarSystem->GetCVarBool("image_writeProgramImages") && renderSystem != nullptr &&
	       renderSystem->IsOpenGLRunning();
}

/*
==============================================================
	The manager
==============================================================
*/

kaDeclManagerLocal::kaDeclManagerLocal()
    : guides(256), parseDepth(0), insideLevelLoad(false), packedFile(nullptr), registeringEngineTypes(false),
      moduleTypeFlags{}, remounting(false) {
	// Every possible type number gets its name index here, before any type is registered, so
	// registering a type does not have to create one.
	for (kaHashIndex &hash : typeHashes) {
		hash.Init(1024, 1024);
	}
}

void kaDeclManagerLocal::Init() {
	common->Printf("----- Initializing Decls -----\n");
	OpenStartupGuideBudget();

	SetupHuffman();
	ParseGuides();

	for (bool &flag : moduleTypeFlags) {
		flag = false;
	}
	remounting = false;
	// While this is set, RegisterDeclType leaves a type's entry in moduleTypeFlags false. Types
	// registered after Init clears it are marked true, which is how the engine's types and later
	// ones are told apart.
	registeringEngineTypes = true;

	struct EngineType {
		const char *name;
		declType_t type;
		kaDecl *(*allocator)();
	};
	// Rows may stand in any order, because RegisterDeclType places each by its number. entityDef
	// and mapDef are separate types that share one class. The material and effect rows use the
	// checking allocators above instead of the plain template.
	static const EngineType engineTypes[] = {
	    {"table", DECL_TABLE, kaDeclAllocator<kaDeclTable>},
	    {"material", DECL_MATERIAL, velMor_MaterialDeclAllocator},
	    {"skin", DECL_SKIN, kaDeclAllocator<kaDeclSkin>},
	    {"sound", DECL_SOUND, kaDeclAllocator<kaSoundShader>},
	    {"entityDef", DECL_ENTITYDEF, kaDeclAllocator<kaDeclEntityDef>},
	    {"mapDef", DECL_MAPDEF, kaDeclAllocator<kaDeclEntityDef>},
	    {"materialType", DECL_MATERIALTYPE, kaDeclAllocator<moDeclMatType>},
	    {"lipSync", DECL_LIPSYNC, kaDeclAllocator<moDeclLipSync>},
	    {"playback", DECL_PLAYBACK, kaDeclAllocator<moDeclPlayback>},
	    {"effect", DECL_EFFECT, velMor_AllocEffectDecl},
	    {"articulatedFigure", DECL_AF, kaDeclAllocator<kaDeclAF>},
	    {"pda", DECL_PDA, kaDeclAllocator<kaDeclPDA>},
	    {"email", DECL_EMAIL, kaDeclAllocator<kaDeclEmail>},
	    {"video", DECL_VIDEO, kaDeclAllocator<kaDeclVideo>},
	    {"audio", DECL_AUDIO, kaDeclAllocator<kaDeclAudio>},
	    {"playerModel", DECL_PLAYERMODEL, kaDeclAllocator<moDeclPlayerModel>},
	};
	for (const EngineType &engineType : engineTypes) {
		if (engineType.type == DECL_EFFECT) {
			// A missing or foreign effects allocator stops the engine here rather than at the first effect.
			delete velMor_AllocEffectDecl();
		}
		RegisterDeclType(engineType.name, engineType.type, engineType.allocator);
	}

	registeringEngineTypes = false;

	// The source is chosen once, here. Packed mode does not scan the engine's folders, while loose
	// mode scans them at once, so their files have been read by the time Init returns.
	if (com_SingleDeclFile.GetBool()) {
		StartLoadingDecls();
		LoadDeclsFromFile();
		RegisterPackedCommands();
	} else {
		RegisterLooseCommands();
		RegisterEngineDeclFolders();
	}

	RegisterDeclCommands();
	cmdSystem->AddCommand("listHuffmanFrequencies", ListHuffmanFrequencies_f, CMD_FL_SYSTEM,
	                      "lists decl text character frequencies");

	common->Printf("------------------------------\n");
}

// The last two arguments are firstOnly, which is handed on to the file's parser, and flat, which
// keeps the scan out of subfolders. The materials scan does descend into materials/types, but it
// lists .mtr files there; the .mtt files wait for their own call.
void kaDeclManagerLocal::RegisterEngineDeclFolders() {
	RegisterDeclFolderWrapper("materials", ".mtr", DECL_MATERIAL, false, false);
	RegisterDeclFolderWrapper("skins", ".skin", DECL_SKIN, false, false);
	RegisterDeclFolderWrapper("sound", ".sndshd", DECL_SOUND, false, true);
	RegisterDeclFolderWrapper("materials/types", ".mtt", DECL_MATERIALTYPE, false, false);
	RegisterDeclFolderWrapper("lipsync", ".lipsync", DECL_LIPSYNC, false, false);
	RegisterDeclFolderWrapper("playbacks", ".playback", DECL_PLAYBACK, true, false);
	RegisterDeclFolderWrapper("effects", ".fx", DECL_EFFECT, true, false);
}

// The order matters: loading is ended before anything is freed, and declarations go while the file
// records and type entries still exist.
void kaDeclManagerLocal::Shutdown() {
	FinishLoadingDecls();
	ShutdownGuides();
	CloseStartupGuideBudget();

	for (int t = 0; t < MAX_DECL_TYPES; t++) {
		for (int i = 0; i < typeDecls[t].Num(); i++) {
			kaDeclLocal *decl = typeDecls[t][i];
			decl->FreeSelf();
			decl->FreeText();
			delete decl;
		}
		typeDecls[t].Clear();
		// The index holds positions in the list just cleared, so it has to go with it.
		typeHashes[t].Free();
	}

	DeleteFilesAndFolders();
	for (int i = 0; i < types.Num(); i++) {
		delete types[i];
	}
	types.Clear();
	// The implicit file is a member and not an entry of loadedFiles, so it outlives this call. Its
	// list head would otherwise still point at deleted declarations.
	implicitFile.decls = nullptr;
	for (bool &flag : moduleTypeFlags) {
		flag = false;
	}
	insideLevelLoad = false;
	parseDepth = 0;

	// Comes last, once the text of every declaration has been released.
	FreeHuffmanTree();
}

// Deletes the records and empties both indexes with their lists. It does not touch declarations,
// which Shutdown has already deleted by this point.
void kaDeclManagerLocal::DeleteFilesAndFolders() {
	for (int i = 0; i < loadedFiles.Num(); i++) {
		delete loadedFiles[i];
	}
	loadedFiles.Clear();
	loadedFileHash.Free();
	for (int i = 0; i < folders.Num(); i++) {
		delete folders[i];
	}
	folders.Clear();
	folderHash.Free();
}

void kaDeclManagerLocal::RegisterDeclType(const char *typeName, declType_t type, kaDecl *(*allocator)()) {
	// Every per-type table has MAX_DECL_TYPES entries.
	if (type < 0 || type >= MAX_DECL_TYPES) {
		common->Warning("kaDeclManager::RegisterDeclType: type '%s' has number %i outside 0 to %i", typeName, type,
		                MAX_DECL_TYPES - 1);
		return;
	}
	// The first registration of a number wins. A second one is reported and dropped, leaving the
	// existing name and allocator in force.
	if (type < types.Num() && types[type] != nullptr) {
		common->Warning("kaDeclManager::RegisterDeclType: type '%s' already exists", typeName);
		return;
	}
	kaDeclTypeInfo *info = new kaDeclTypeInfo;
	info->typeName = typeName;
	info->type = type;
	info->allocator = allocator;
	// The list is indexed by type number, so gaps are filled with null. Registering type 5 when
	// the list holds two entries appends nulls at 2 to 5 and then fills slot 5; slots 2 to 4 stay
	// null until their types arrive.
	while (types.Num() <= type) {
		types.Append(nullptr);
	}
	types[type] = info;
	moduleTypeFlags[type] = !registeringEngineTypes;
}

// Covers numbers out of range as well as the null gaps that RegisterDeclType leaves. Code that
// indexes types by a number from outside should ask this first.
bool kaDeclManagerLocal::IsBadType(declType_t type) const {
	return type < 0 || type >= types.Num() || type >= MAX_DECL_TYPES || types[type] == nullptr;
}

const kaDeclTypeInfo *kaDeclManagerLocal::GetDeclType(declType_t type) const {
	return IsBadType(type) ? nullptr : types[type];
}

// A bad type is fatal here, whereas GetDeclType returns null for it, so a caller that is unsure of
// the number has to test it beforehand.
const char *kaDeclManagerLocal::GetDeclNameFromType(declType_t type) const {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::GetDeclNameFromType: bad type: %i", type);
	}
	return types[type]->typeName.c_str();
}

// Ignores case. An unknown name gives MAX_DECL_TYPES, a value that IsBadType rejects, so the
// result can be passed on and tested there.
declType_t kaDeclManagerLocal::GetDeclTypeFromName(const char *typeName) const {
	for (int i = 0; i < types.Num(); i++) {
		if (types[i] != nullptr && types[i]->typeName.Icmp(typeName) == 0) {
			return i;
		}
	}
	return MAX_DECL_TYPES;
}

/*
==============================================================
	Folders and files
==============================================================
*/

int kaDeclManagerLocal::FolderKeyHash(const char *folder, const char *extension) {
	// Multiplying one part keeps swapped pairs apart: hashes 2 and 3 give 65, while 3 and 2 give
	// 95. The arithmetic is unsigned so that large hashes wrap instead of overflowing a signed
	// int. The result just picks a bucket; lookups still compare both strings.
	return static_cast<int>(static_cast<uint32_t>(NameHash(folder)) * 31u + static_cast<uint32_t>(NameHash(extension)));
}

int kaDeclManagerLocal::LoadedFileKeyHash(const char *fileName, const char *gameDir) {
	// The game directory is part of the key, so files of the same name from different directories
	// keep separate records.
	return static_cast<int>(static_cast<uint32_t>(NameHash(fileName)) * 31u + static_cast<uint32_t>(NameHash(gameDir)));
}

namespace {

// Links element `index` of a list of `count`; past two a bucket, the buckets quadruple and every
// element is linked again, so lookups stay short however many a packed file names.
template<class HashOf>
void LinkGrowing(kaHashIndex &hash, int index, int count, int allocated, HashOf hashOf) {
	// The caller has already appended the new element, so count includes it and the full relink
	// covers it too. With 1024 buckets, passing 2048 elements moves the index to 4096.
	if (hash.Crowded(count)) {
		hash.Allocate(hash.GetHashSize() * 4, allocated);
		for (int i = 0; i < count; i++) {
			hash.Link(hashOf(i), i);
		}
		return;
	}
	hash.ReserveFor(index);
	hash.Link(hashOf(index), index);
}

} // namespace

// A folder and extension already known, in any case, return the existing record, which keeps the
// default type it was first given.
kaDeclFolderInfo *kaDeclManagerLocal::FindOrCreateDeclFolder(const char *folder, const char *extension,
                                                             declType_t defaultType) {
	const int hash = FolderKeyHash(folder, extension);
	for (int i = folderHash.FirstInBucket(hash); i != -1 && i < folders.Num(); i = folderHash.NextInChain(i)) {
		if (folders[i]->folder.Icmp(folder) == 0 && folders[i]->extension.Icmp(extension) == 0) {
			return folders[i];
		}
	}
	kaDeclFolderInfo *info = new kaDeclFolderInfo;
	info->folder = folder;
	info->extension = extension;
	info->defaultType = defaultType;
	kaListDoubleWhenFull(folders);
	// The record must be in the list before it is linked, because the lambda reads the key strings
	// back out of folders by position.
	const int index = folders.Append(info);
	LinkGrowing(folderHash, index, folders.Num(), folders.NumAllocated(), [this](int i) {
		return FolderKeyHash(folders[i]->folder.c_str(), folders[i]->extension.c_str());
	});
	return info;
}

// The list takes over the record, and DeleteFilesAndFolders deletes it. The record's name and game
// directory must be final by now, since the index hashes them.
void kaDeclManagerLocal::AppendLoadedFile(kaDeclFile *file) {
	kaListDoubleWhenFull(loadedFiles);
	const int index = loadedFiles.Append(file);
	LinkGrowing(loadedFileHash, index, loadedFiles.Num(), loadedFiles.NumAllocated(), [this](int i) {
		return LoadedFileKeyHash(loadedFiles[i]->fileName.c_str(), loadedFiles[i]->gameDir.c_str());
	});
}

kaDeclFile *kaDeclManagerLocal::FindOrCreateLoadedDeclFile(const char *fileName, declType_t type,
                                                           const char *gameDir) {
	const int hash = LoadedFileKeyHash(fileName, gameDir);
	for (int i = loadedFileHash.FirstInBucket(hash); i != -1 && i < loadedFiles.Num();
	     i = loadedFileHash.NextInChain(i)) {
		if (loadedFiles[i]->fileName.Icmp(fileName) == 0 && loadedFiles[i]->gameDir.Icmp(gameDir) == 0) {
			return loadedFiles[i];
		}
	}
	kaDeclFile *file = new kaDeclFile(fileName, type);
	// Set before the append, because the directory is part of the hash key. Setting it later would
	// leave the record in a bucket where lookups do not search.
	file->gameDir = gameDir;
	AppendLoadedFile(file);
	return file;
}

namespace {

// Hands a listing back to the file system that made it. unique_ptr skips the deleter for a null
// pointer, so a listing that came back null needs no special care.
struct FileListDeleter {
	void operator()(kaFileList *list) const { fileSystem->FreeFileList(list); }
};
using FileListHolder = std::unique_ptr<kaFileList, FileListDeleter>;

} // namespace

// Loads the files of this folder first and then descends, so a parent folder's declarations are
// read ahead of those in its subfolders.
void kaDeclManagerLocal::ScanDeclFolder(const char *folder, const char *extension, declType_t defaultType,
                                        bool firstOnly, bool flat) {
	FindOrCreateDeclFolder(folder, extension, defaultType);

	{
		// The inner scope gives this listing back before the recursion starts, so a deep tree
		// holds open just the subfolder listings along the current path.
		FileListHolder files(fileSystem->ListFiles(folder, extension, true));
		for (int i = 0; files != nullptr && i < files->GetNumFiles(); i++) {
			kaStr fileName = folder;
			fileName += "/";
			fileName += files->GetFile(i);
			// The listing can offer names the reader cannot open (a link to nothing, a backslash,
			// which reads as a separator); such a file is passed over rather than stopping the load.
			if (fileSystem->ReadFile(fileName.c_str(), nullptr, nullptr) < 0) {
				common->Warning("Skipping declaration file %s: it cannot be opened", fileName.c_str());
				continue;
			}
			kaDeclFile *file = FindOrCreateLoadedDeclFile(fileName.c_str(), defaultType, "");
			file->LoadAndParse(firstOnly);
			// The layers follow the file that the reader opens under this name, so that file's own
			// declarations are read first.
			LoadDeclFileLayers(fileName.c_str(), defaultType, firstOnly);
		}
	}
	if (flat) {
		return;
	}

	FileListHolder subfolders(fileSystem->ListFiles(folder, "/", true));
	for (int i = 0; subfolders != nullptr && i < subfolders->GetNumFiles(); i++) {
		const char *entry = subfolders->GetFile(i);
		// Entries "." and ".." would send the recursion back into this folder or its parent
		// without end, and an empty entry would name this folder again. Other names that begin
		// with a dot are passed over as well.
		if (entry[0] == '\0' || entry[0] == '.') {
			continue;
		}
		kaStr path = folder;
		path += "/";
		path += entry;
		ScanDeclFolder(path.c_str(), extension, defaultType, firstOnly, false);
	}
}

void kaDeclManagerLocal::RegisterDeclFolderWrapper(const char *folder, const char *extension, declType_t defaultType,
                                                   bool firstOnly, bool flat) {
	const int start = Sys_Milliseconds();
	// Stays alive until the method returns, so one scan object spans the whole recursion rather
	// than one for each subfolder.
	const GuideScan scan(*this);
	ScanDeclFolder(folder, extension, defaultType, firstOnly, flat);
	const int elapsed = Sys_Milliseconds() - start;
	// A folder whose files name every type themselves has no type to report on.
	if (IsBadType(defaultType)) {
		return;
	}
	// Adding 1023 rounds up to whole kilobytes: 1 byte prints as 1k and 1025 bytes as 2k. The size
	// is that of the whole type, including declarations loaded earlier from other folders, while
	// the time is for this scan alone.
	common->Printf("%dms to load %dk of %s\n", elapsed, (GetTotalTextMemory(defaultType) + 1023) / 1024,
	               GetDeclNameFromType(defaultType));
}

void kaDeclManagerLocal::RegisterDeclFolder(const char *folder, const char *extension, declType_t defaultType) {
	RegisterDeclFolderWrapper(folder, extension, defaultType, false, false);
}

int kaDeclManagerLocal::GetTotalTextMemory(declType_t type) {
	if (IsBadType(type)) {
		common->FatalError("kaDeclManager::GetTotalTextMemory: bad type: %i", type);
	}
	int64_t total = 0;
	for (int i = 0; i < typeDecls[type].Num(); i++) {
		total += DeclByIndex(type, i, false)->GetCompressedLength();
	}
	// Summed in 64 bits and capped 1023 below the int limit, so that a caller can still add 1023
	// to round up without overflow.
	return total > INT32_MAX - 1023 ? INT32_MAX - 1023 : static_cast<int>(total);
}

// The count is read again on each pass, so records appended to the list during a reload are
// visited too.
void kaDeclManagerLocal::Reload(bool force) {
	CloseStartupGuideBudget();
	const GuideScan scan(*this);
	for (int i = 0; i < loadedFiles.Num(); i++) {
		velMor_ToolPrint(va("%d/%d: %s\n", i + 1, loadedFiles.Num(), loadedFiles[i]->fileName.c_str()));
		loadedFiles[i]->Reload(force);
	}
}

void kaDeclManagerLocal::ReloadFile(const char *fileName, bool force) {
	CloseStartupGuideBudget();
	const GuideScan scan(*this);
	for (int i = 0; i < loadedFiles.Num(); i++) {
		// The loop goes on after a match, because the same file name can be loaded once for each
		// game directory and all of those records need the reload.
		if (loadedFiles[i]->fileName.Icmp(fileName) == 0) {
			loadedFiles[i]->Reload(force);
		}
	}
}

void kaDeclManagerLocal::RemoveDeclFile(const char *fileName) {
	for (int i = 0; i < loadedFiles.Num(); i++) {
		if (loadedFiles[i]->fileName.Icmp(fileName) == 0) {
			// Unlinking comes first, while the record is still at position i to supply its key.
			// Later records then move down by one, so removing position 2 turns 3 into 2, and the
			// index is renumbered to match.
			loadedFileHash.UnlinkAndRenumber(
			    LoadedFileKeyHash(loadedFiles[i]->fileName.c_str(), loadedFiles[i]->gameDir.c_str()), i);
			loadedFiles.RemoveIndex(i);
			return;
		}
	}
}

// Any nonzero decl_show lets the text through. Each level of parseDepth indents by four spaces, so
// a message at depth 2 starts eight spaces in.
void kaDeclManagerLocal::MediaPrint(const char *fmt, ...) {
	if (decl_show.GetInteger() == 0) {
		return;
	}
	char buffer[1024];
	va_list args;
	va_start(args, fmt);
	// Longer messages are cut to 1023 characters plus the terminator. The indent is built
	// separately and does not use up that room.
	std::vsnprintf(buffer, sizeof(buffer), fmt, args);
	va_end(args);

	kaStr indent;
	for (int i = 0; i < parseDepth; i++) {
		indent += "    ";
	}
	// The finished text is passed as an argument, so a percent sign in it is not read as a format
	// again.
	common->Printf("%s%s", indent.c_str(), buffer);
}

/*
==============================================================
	Forwards to the playback and material-type declarations
==============================================================
*/

bool kaDeclManagerLocal::StartPlaybackRecord(moDeclPlayback *playback) {
	if (playback == nullptr) {
		return false;
	}
	playback->Start();
	return true;
}

// Times arrive in milliseconds and are passed on in seconds, so 1500 becomes 1.5. The data pointer
// is cast without a check and must point to a moDeclPlaybackData.
bool kaDeclManagerLocal::SetPlaybackData(moDeclPlayback *playback, int timeMs, int control, void *data) {
	return playback != nullptr && playback->SetCurrentData(static_cast<float>(timeMs) * 0.001f, control,
	                                                        static_cast<moDeclPlaybackData *>(data));
}

bool kaDeclManagerLocal::GetPlaybackData(moDeclPlayback *playback, int control, int nowMs, int lastMs, void *data) {
	// Null gives true here, while the other playback forwards give false, and data is left
	// unwritten. A true result therefore does not prove that data was filled in.
	if (playback == nullptr) {
		return true;
	}
	return playback->GetCurrentData(control, static_cast<float>(nowMs) * 0.001f, static_cast<float>(lastMs) * 0.001f,
	                                static_cast<moDeclPlaybackData *>(data));
}

bool kaDeclManagerLocal::FinishPlayback(moDeclPlayback *playback) {
	return playback != nullptr && playback->Finish(-1.0f);
}

unsigned char *kaDeclManagerLocal::GetMaterialTypeArray(const char *imageName, int &width, int &height) {
	return MT_GetMaterialTypeArray(imageName, width, height);
}

// Releases an array through the engine's own heap; delete[] or free would not be a match for
// Mem_Free.
void kaDeclManagerLocal::FreeMaterialTypeArray(unsigned char *array) {
	Mem_Free(array);
}

