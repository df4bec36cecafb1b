/*
 * Loads ".ent" and ".entx" files beside a map and applies them as one all-or-nothing change.
 * ApplyEntityStringFiles has ParseEntityStringFile read both files into temporary lists, checks
 * names across them, and only then touches the map's entities. Until that point the temporary
 * lists own the new entities and delete them on failure; afterwards the map does. What was found,
 * with its timestamps, is kept so that NeedsReload can compare it with the disk. Entities made
 * here carry fromEntityString, which keeps them out of saves and exports.
 */
#include "lib/mapfile/MapFile.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "lib/strings/StrPool.h"
#include "lib/containers/HashIndex.h"
#include "lib/text/LexerFactory.h"
#include "lib/mapfile/MapFileHelpers.h"

/*
==============================================================
	Entity-string files: ".ent" replaces a map's entities, ".entx" adds
	to them, without touching the map source itself.
==============================================================
*/

namespace {

using mapFileHelpers::DeveloperSet;
using mapFileHelpers::PairValue;

// 16 MiB, checked before the buffer is allocated.
const int ENTITY_STRING_MAX_BYTES = 16777216;
const int ENTITY_STRING_MAX_ENTITIES = 4096;
const int ENTITY_STRING_MAX_KEYS = 4096;

// Without a file system the result is null, the same as for a missing file. A non-null result
// therefore means kaLib::fileSystem can be used, and the caller must close the file through it.
kaFile *OpenForRead(const char *path, bool osPath) {
	if (kaLib::fileSystem == nullptr) {
		return nullptr;
	}
	return osPath ? kaLib::fileSystem->OpenExplicitFileRead(path) : kaLib::fileSystem->OpenFileRead(path);
}

// The type test matters: a quoted "{" is a string token and stays ordinary text.
bool IsBrace(const kaToken &token, const char *brace) {
	return token.type == TOKEN_PUNCTUATION && token.Cmp(brace) == 0;
}

// Names indexed without case, so duplicates are found without a scan.
class NameIndex {
public:
	NameIndex(int buckets, int slots) : hash(buckets, slots) {}
	bool Contains(const char *name) const {
		// Different names can share a bucket, so each candidate is still compared. Hash and
		// comparison both ignore case; if only one did, "Door1" and "door1" could slip past each
		// other.
		for (int i = hash.FirstInBucket(kaStrPool::HashNoCase(name)); i != -1; i = hash.NextInChain(i)) {
			if (names[i].Icmp(name) == 0) {
				return true;
			}
		}
		return false;
	}
	// The position in names is what the hash chain stores, so names may only grow at its end.
	// Duplicates aren't tested here; callers ask Contains first where they matter.
	void Add(const char *name) {
		const int index = names.Append(kaStr(name));
		hash.Link(kaStrPool::HashNoCase(name), index);
	}

private:
	kaHashIndex hash;
	kaList<kaStr> names;
};

} // namespace

// A missing file is a success with found false, as these files are optional. On failure out is
// emptied, so it must hold nothing the caller wants to keep. The timestamp is set only when the
// whole file was accepted.
bool kaMapFile::ParseEntityStringFile(const char *ext, bool replace, bool fileOsPath, kaList<kaMapEntity *> &out,
                                      unsigned int &timestamp, bool &found) {
	kaStr path = name;
	path += ".";
	path += ext;
	found = false;
	timestamp = 0;

	kaFile *f = OpenForRead(path.c_str(), fileOsPath);
	if (f == nullptr) {
		return true;
	}
	found = true;
	const int length = f->Length();
	const unsigned int fileStamp = static_cast<unsigned int>(f->Timestamp());
	// Compared as unsigned, so a negative length turns into a huge one and is refused too: -1
	// becomes 4294967295.
	if (static_cast<unsigned int>(length) > static_cast<unsigned int>(ENTITY_STRING_MAX_BYTES)) {
		kaLib::fileSystem->CloseFile(f);
		kaLib::Warning("Entity-string file '%s' is %d bytes; the supported limit is %d bytes", path.c_str(), length,
		               ENTITY_STRING_MAX_BYTES);
		return false;
	}
	// One byte more than the file for the closing zero. The buffer is declared before the lexer,
	// so it is destroyed after it.
	std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 1]);
	const int bytesRead = length > 0 ? f->Read(buffer.get(), length) : 0;
	kaLib::fileSystem->CloseFile(f);
	if (bytesRead != length) {
		kaLib::Warning("Could not read complete entity-string file '%s' (%d of %d bytes)", path.c_str(),
		               bytesRead < 0 ? 0 : bytesRead, length);
		return false;
	}
	buffer[length] = '\0';
	for (int i = 0; i < length; i++) {
		if (buffer[i] == '\0') {
			kaLib::Warning("Entity-string file '%s' contains an embedded NUL byte at offset %d", path.c_str(), i);
			return false;
		}
	}
	const char *text = buffer.get();
	int textLength = length;
	// Skips a UTF-8 byte order mark, which would otherwise become part of the first token. A file
	// of 103 bytes leaves 100 for the lexer.
	if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
	    static_cast<unsigned char>(text[2]) == 0xBF) {
		text += 3;
		textLength -= 3;
	}

	std::unique_ptr<Lexer> src(
	    LexerFactory::MakeLexer(text, textLength, path.c_str(), MAPFILE_LEXER_FLAGS | LEXER_NO_FATAL_ERRORS));
	NameIndex names(1024, 64);
	// The entity being read, not yet in out. It is null between entities, so the failure path can
	// delete it in either case.
	kaMapEntity *current = nullptr;
	int errorLine = 0;
	kaStr reason;
	// Keeps the message and the lexer's line at the moment of failure, and returns false so a
	// caller can leave with one statement. Longer messages are cut at 1023 characters.
	auto fail = [&](const char *fmt, ...) {
		va_list args;
		va_start(args, fmt);
		char buf[1024];
		vsnprintf(buf, sizeof(buf), fmt, args);
		va_end(args);
		reason = buf;
		errorLine = src->GetLineNum();
		return false;
	};

	// A lambda, so its many early exits share the single clean-up below.
	auto parse = [&]() -> bool {
		kaToken token;
		if (src->ReadToken(&token)) {
			if (token.Icmp("Version") == 0) {
				kaToken number;
				if (!src->ReadToken(&number) || number.Cmp("1") != 0) {
					return fail("the optional header must be 'Version 1'");
				}
			} else {
				// No header: the token belongs to the first entity and must be read again.
				src->UnreadToken(&token);
			}
		}
		int numEntities = 0;
		while (src->ReadToken(&token)) {
			if (!IsBrace(token, "{")) {
				return fail("expected '{', found '%s'", token.c_str());
			}
			// Tested before the next entity is created: 4096 are accepted, the 4097th fails the
			// file.
			if (numEntities >= ENTITY_STRING_MAX_ENTITIES) {
				return fail("contains more than %d entities", ENTITY_STRING_MAX_ENTITIES);
			}
			current = new kaMapEntity();
			current->fromEntityString = true;
			while (true) {
				if (!src->ReadToken(&token)) {
					return fail("unexpected end of file before the entity's closing '}'");
				}
				if (IsBrace(token, "}")) {
					break;
				}
				if (IsBrace(token, "{")) {
					return fail("brushes and patches are not supported in entity-string files");
				}
				kaStr key = token;
				key.StripTrailingWhitespace();
				kaToken value;
				// The value must be a token of its own; a bare brace here means the key stood
				// alone. An empty quoted value is accepted.
				if (!src->ReadToken(&value) || IsBrace(value, "{") || IsBrace(value, "}")) {
					return fail("missing value for key '%s'", key.c_str());
				}
				kaStr valueText = value;
				valueText.StripTrailingWhitespace();
				// Tested after stripping, so a key of blanks alone is refused. Likewise "name" and
				// "name " count as the same key below.
				if (key.Length() == 0) {
					return fail("entity keys may not be empty");
				}
				if (current->epairs.FindKey(key.c_str()) != nullptr) {
					return fail("duplicate key '%s'", key.c_str());
				}
				if (current->epairs.GetNumKeyVals() >= ENTITY_STRING_MAX_KEYS) {
					return fail("an entity contains more than %d keys", ENTITY_STRING_MAX_KEYS);
				}
				current->epairs.Set(key.c_str(), valueText.c_str());
			}
			// LEXER_NO_FATAL_ERRORS lets the lexer carry on after an error, so it has to be asked.
			if (src->HadError()) {
				return fail("lexer error");
			}
			const char *classname = PairValue(current->epairs, "classname", "");
			if (classname[0] == '\0') {
				return fail("every entity requires a non-empty 'classname'");
			}
			const bool isWorld = kaStr::Icmp(classname, "worldspawn") == 0;
			if (replace) {
				if (numEntities == 0 && !isWorld) {
					return fail("a .ent replacement must begin with worldspawn");
				}
				if (numEntities > 0 && isWorld) {
					return fail("a .ent replacement may contain only one worldspawn, as its first entity");
				}
			} else if (isWorld) {
				return fail("worldspawn cannot be added by an .entx extender");
			}
			if (current->epairs.FindKey("spawn_entnum") != nullptr) {
				return fail("'spawn_entnum' is engine-owned and cannot be set by an entity-string file");
			}
			const char *entName = PairValue(current->epairs, "name", "");
			if (entName[0] != '\0') {
				// Unnamed entities are exempt. This covers names within one file;
				// ApplyEntityStringFiles compares across files.
				if (names.Contains(entName)) {
					return fail("duplicate entity name '%s'", entName);
				}
				names.Add(entName);
			}
			out.Append(current);
			// Now out owns the entity; a pointer left here would be deleted twice if a later
			// entity fails.
			current = nullptr;
			numEntities++;
		}
		// ReadToken also returns false on a lexer error, so a plain end of file has to be told
		// apart from one.
		if (src->HadError()) {
			return fail("lexer error");
		}
		if (replace && numEntities == 0) {
			fail("a .ent replacement must contain a worldspawn entity");
			// Replaces the line set by fail, which would be wherever the lexer stopped.
			errorLine = 1;
			return false;
		}
		return true;
	};

	if (!parse()) {
		delete current;
		out.DeleteContents(true);
		kaLib::Warning("Invalid entity-string file '%s' at line %d: %s; no entity-string changes were applied",
		               path.c_str(), errorLine, reason.c_str());
		return false;
	}
	timestamp = fileStamp;
	return true;
}

// Runs once per load, guarded by entityStringsApplied. On failure the flag stays false and the
// map's entities are unchanged.
bool kaMapFile::ApplyEntityStringFiles() {
	if (entityStringsApplied) {
		return true;
	}
	kaList<kaMapEntity *> replacement;
	kaList<kaMapEntity *> extenders;
	unsigned int entStamp = 0;
	unsigned int entxStamp = 0;
	bool entFound = false;
	bool entxFound = false;
	if (!ParseEntityStringFile("ent", true, osPath, replacement, entStamp, entFound) ||
	    !ParseEntityStringFile("entx", false, osPath, extenders, entxStamp, entxFound)) {
		replacement.DeleteContents(true);
		extenders.DeleteContents(true);
		return false;
	}

	// The entities the extenders will join: the replacement if there is one, otherwise the loaded
	// map. It is a reference, so it must not be used once the lists change below.
	const kaList<kaMapEntity *> &base = entFound ? replacement : entities;
	NameIndex names(1024, base.Num() + extenders.Num() + 64);
	for (int i = 0; i < base.Num(); i++) {
		const char *entName = PairValue(base[i]->epairs, "name", "");
		if (entName[0] != '\0') {
			names.Add(entName);
		}
	}
	for (int i = 0; i < extenders.Num(); i++) {
		const char *entName = PairValue(extenders[i]->epairs, "name", "");
		if (entName[0] == '\0') {
			continue;
		}
		if (names.Contains(entName)) {
			kaLib::Warning(
			    "Invalid entity-string extender '%s.entx': duplicate entity name '%s'; no entity-string changes "
			    "were applied",
			    name.c_str(), entName);
			replacement.DeleteContents(true);
			extenders.DeleteContents(true);
			return false;
		}
		names.Add(entName);
	}

	if (entFound) {
		entities.DeleteContents(true);
		for (int i = 0; i < replacement.Num(); i++) {
			entities.Append(replacement[i]);
		}
		// The map owns these entities now, so the list only forgets its pointers. The extenders
		// are handed over in the same way.
		replacement.Clear();
		hasFuncGroups = false;
		kaLib::Printf("Entity string: replaced with %d entities from %s.ent\n", entities.Num(), name.c_str());
	}
	for (int i = 0; i < extenders.Num(); i++) {
		entities.Append(extenders[i]);
	}
	if (entxFound) {
		kaLib::Printf("Entity string: appended %d entities from %s.entx\n", extenders.Num(), name.c_str());
	}
	extenders.Clear();

	// Set even when neither file exists, so NeedsReload also notices one that is created later.
	entityStringsApplied = true;
	entReplaceActive = entFound;
	entxActive = entxFound;
	entTime = entStamp;
	entxTime = entxStamp;
	if (entFound || entxFound) {
		// Must come before the flag is cleared, because Resolve returns at once without primitive
		// data. This way the world's removal and naming rules reach the new entities too.
		Resolve();
		if (entFound) {
			// The replacement brought no brushes or patches, and the old ones were deleted with
			// their entities.
			hasPrimitiveData = false;
		}
	}
	return true;
}

// Compares timestamps for inequality, not for newer, so putting back an older file also triggers a
// reload. A map that has no file name or can't be opened counts as changed.
bool kaMapFile::NeedsReload() {
	if (fileName.Length() == 0) {
		return true;
	}
	kaFile *f = OpenForRead(fileName.c_str(), osPath);
	if (f == nullptr) {
		return true;
	}
	const unsigned int stamp = static_cast<unsigned int>(f->Timestamp());
	kaLib::fileSystem->CloseFile(f);
	if (stamp != fileTime) {
		return true;
	}
	// The entity-string files matter only if they were looked at during loading.
	if (!entityStringsApplied) {
		return false;
	}

	kaStr path = name;
	path += ".ent";
	f = OpenForRead(path.c_str(), osPath);
	if ((f != nullptr) != entReplaceActive) {
		kaLib::fileSystem->CloseFile(f);
		return true;
	}
	if (f != nullptr) {
		const unsigned int entStamp = static_cast<unsigned int>(f->Timestamp());
		kaLib::fileSystem->CloseFile(f);
		if (entStamp != entTime) {
			return true;
		}
	}

	// Turns ".ent" into ".entx" in the same string.
	path += "x";
	f = OpenForRead(path.c_str(), osPath);
	if ((f != nullptr) != entxActive) {
		kaLib::fileSystem->CloseFile(f);
		return true;
	}
	if (f == nullptr) {
		return false;
	}
	const unsigned int entxStamp = static_cast<unsigned int>(f->Timestamp());
	kaLib::fileSystem->CloseFile(f);
	return entxStamp != entxTime;
}
