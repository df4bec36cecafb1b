/*
 * Answers questions about maps: how many there are, what each one declares, which picture stands
 * for it, and whether an add-on archive supplies it. Maps come from the declaration manager and
 * from the definitions of add-on archives, on the search chain as well as on the separate add-on
 * chain. GetNumMaps and GetMapDecl share one numbering, so they must visit these sources in the
 * same order. Map names typed by users pass through NormalizeMapPath to reach one common form.
 */
#include "engine/files/FileSystemLocal.h"

#include "engine/decls/DeclEntityDef.h"
#include "engine/files/File.h"
#include "engine/decls/DeclManager.h"
#include "engine/common/Common.h"
#include "lib/memory/Heap.h"

namespace {

const char *const GENERIC_LEVELSHOT = "gfx/guis/loadscreens/generic.tga";

// The map entries an add-on archive declares; none when it is no add-on or its definition failed.
const kaList<kaDict *> *AddonMapEntries(const pack_t *pak) {
	if (pak == nullptr || !pak->isAddon || pak->addonInfo == nullptr) {
		return nullptr;
	}
	return &pak->addonInfo->mapDecls;
}

bool IsMapReferenceSpace(char c) {
	return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void CopyAnswer(char *buffer, int size, const char *answer) {
	kaStr::Copynz(buffer, answer, size);
}

} // namespace

// Leading and trailing spaces and tabs, trailing white space, then surrounding quotes.
void TrimMapReference(kaStr &text) {
	text.StripLeading(' ');
	text.StripTrailing(' ');
	text.StripLeading('\t');
	text.StripTrailing('\t');
	text.StripTrailingWhitespace();
	// Quotes go last, once the white space outside them is gone; spaces inside the quotes are
	// kept.
	text.StripQuotes();
}

int kaFileSystemLocal::GetNumMaps() {
	int count = declManager != nullptr ? declManager->GetNumDecls(DECL_MAPDEF) : 0;
	for (const searchNode_t *chain : {searchChain, addonPackChain}) {
		for (const searchNode_t *node = chain; node != nullptr; node = node->next) {
			if (const kaList<kaDict *> *entries = AddonMapEntries(node->pack)) {
				count += entries->Num();
			}
		}
	}
	return count;
}

// The result points to the single mapDict member, which the next successful call overwrites, so
// callers must copy what they want to keep. A negative index ends in the error below; one past the
// last map returns null.
const kaDict *kaFileSystemLocal::GetMapDecl(int index) {
	const int numDecls = declManager != nullptr ? declManager->GetNumDecls(DECL_MAPDEF) : 0;
	if (index < numDecls) {
		const kaDecl *decl = index >= 0 ? declManager->DeclByIndex(DECL_MAPDEF, index, true) : nullptr;
		const kaDeclEntityDef *mapDef = dynamic_cast<const kaDeclEntityDef *>(decl);
		if (mapDef == nullptr) {
			common->Error("kaFileSystemLocal::GetMapDecl %d: not found\n", index);
		}
		// mapDef is used without another check, which relies on Error not returning.
		mapDict = mapDef->dict;
		mapDict.Set("path", mapDef->GetName());
		return &mapDict;
	}

	// From here index counts add-on entries only. With 3 declarations and a first add-on of 2
	// entries, index 4 becomes 1 and picks that add-on's second entry; index 5 becomes 2, drops to
	// 0 and picks the first entry of the next.
	index -= numDecls;
	for (const searchNode_t *chain : {searchChain, addonPackChain}) {
		for (const searchNode_t *node = chain; node != nullptr; node = node->next) {
			const kaList<kaDict *> *entries = AddonMapEntries(node->pack);
			if (entries == nullptr) {
				continue;
			}
			if (index >= entries->Num()) {
				index -= entries->Num();
				continue;
			}
			mapDict = *(*entries)[index];
			return &mapDict;
		}
	}
	return nullptr;
}

// Tries the declaration's "loadimage", then the picture named after the map, then the same picture
// in add-on archives, and ends with the generic one. The buffer is filled before each test, so an
// early return already carries its answer.
void kaFileSystemLocal::FindMapScreenshot(const char *mapPath, char *buffer, int size) {
	if (buffer == nullptr || size <= 0) {
		return;
	}
	kaStr path(mapPath != nullptr ? mapPath : "");
	path.BackSlashesToSlashes();

	kaStr name(path);
	name.StripFileExtension();
	if (name.Icmpn("maps/", 5) == 0) {
		// "maps/game/x.map" is looked up as "game/x": the declaration name keeps its subfolders,
		// unlike the picture name below.
		name = name.c_str() + 5;
	}
	if (declManager != nullptr) {
		const kaDeclEntityDef *mapDef =
			dynamic_cast<const kaDeclEntityDef *>(declManager->FindType(DECL_MAPDEF, name.c_str(), false, false));
		const kaKeyValue *image = mapDef != nullptr ? mapDef->dict.FindKey("loadimage") : nullptr;
		if (image != nullptr && image->Value().Length() > 0) {
			CopyAnswer(buffer, size, image->Value().c_str());
			return;
		}
	}

	// Only the file name counts from here on, so the picture's name never leaves its folder.
	kaStr base(path);
	base.StripPath();
	base.StripFileExtension();
	const kaStr loadScreen = va("gfx/guis/loadscreens/%s.tga", base.c_str());
	CopyAnswer(buffer, size, loadScreen.c_str());
	// Without a buffer the call only tells whether the file can be found; a negative result means
	// it cannot.
	if (ReadFile(loadScreen.c_str(), nullptr, nullptr) >= 0) {
		return;
	}

	kaFile *member = OpenFileReadFlags(loadScreen.c_str(), FSFLAG_SEARCH_ADDONS);
	if (member == nullptr) {
		CopyAnswer(buffer, size, GENERIC_LEVELSHOT);
		return;
	}

	// The menus cannot read from an archive kept off the chain: the picture is copied out once.
	const kaStr copy = va("guis/assets/splash/addon/%s.tga", base.c_str());
	CopyAnswer(buffer, size, copy.c_str());
	long stamp = -1;
	const int existing = ReadFile(copy.c_str(), nullptr, &stamp);
	// An earlier copy is reused only if its length equals the member's and it is no older, so a
	// changed archive picture replaces it.
	if (existing >= 0 && existing == member->Length() && stamp >= member->Timestamp()) {
		CloseFile(member);
		return;
	}
	char *data = nullptr;
	const int length = ReadWholeFile(member, &data);
	CloseFile(member);
	if (length < 0) {
		return;
	}
	WriteFile(copy.c_str(), data, length, "fs_savepath");
	Mem_Free(data);
}

void kaFileSystemLocal::MapLevelshot_f(const kaCmdArgs &args) {
	if (args.Argc() != 2) {
		common->Printf("Usage: velmor_mapLevelshot <map>\n");
		return;
	}
	char answer[1024];
	fileSystemLocal.FindMapScreenshot(args.Argv(1), answer, sizeof(answer));
	common->Printf("MAP_LEVELSHOT %s %s\n", args.Argv(1), answer);
}

// Turns "maps\Foo.map dm" into "maps/foo.map": slashes are unified, the last word is cut off, the
// extension is dropped, and prefix, ".map" and lower case are applied. Returns false when nothing
// is left of the name.
bool kaFileSystemLocal::NormalizeMapPath(const char *text, kaStr &out) const {
	out.Empty();
	if (text == nullptr || text[0] == '\0') {
		return false;
	}
	out = text;
	out.BackSlashesToSlashes();
	TrimMapReference(out);

	// Finds the last white space only, so "a b c" keeps "a b". The cut is made only if both sides
	// still hold text after trimming.
	int split = -1;
	for (int i = out.Length() - 1; i >= 0 && split < 0; i--) {
		if (IsMapReferenceSpace(out[i])) {
			split = i;
		}
	}
	if (split > 0) {
		kaStr first = out.Mid(0, split);
		kaStr rest = out.c_str() + split + 1;
		TrimMapReference(first);
		TrimMapReference(rest);
		if (!first.IsEmpty() && !rest.IsEmpty()) {
			out = first;
		}
	}

	out.StripFileExtension();
	if (out.IsEmpty()) {
		return false;
	}
	if (out.Icmpn("maps/", 5) != 0) {
		out = kaStr("maps/") + out;
	}
	out += ".map";
	out.ToLower();
	return true;
}

bool kaFileSystemLocal::AddonPackProvidesMap(const pack_t *pak, const char *mapPath) const {
	if (pak == nullptr || !pak->isAddon || mapPath == nullptr || mapPath[0] == '\0') {
		return false;
	}
	// Either proof is enough: the file itself in the pack, or a definition entry whose "path"
	// names the map.
	if (PackHasFile(pak, mapPath)) {
		return true;
	}
	if (const kaList<kaDict *> *entries = AddonMapEntries(pak)) {
		for (int i = 0; i < entries->Num(); i++) {
			const kaKeyValue *declared = (*entries)[i]->FindKey("path");
			if (declared != nullptr && declared->Value().Length() > 0 &&
			    !FilenameCompare(declared->Value().c_str(), mapPath)) {
				return true;
			}
		}
	}
	return false;
}
