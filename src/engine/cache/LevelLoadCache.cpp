/*
 * Stores generated data on disk and hands it back when the whole request matches, alongside a
 * small record of the running level load. A request's kind, name, version, variant and content key
 * are hashed into a file path. Writing builds a self-describing entry in memory, stages it and
 * renames it into place. Reading finds the same path, checks the header against the request and
 * the payload against its digest, then returns a memory file. A mismatch counts as a miss, so
 * callers must be able to regenerate the data. One mutex covers both the session fields and the
 * manager's file operations.
 */
#include "engine/cache/LevelLoadCache.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "engine/files/FileSystem.h"
#include "engine/files/File_Memory.h"
#include "lib/crypto/SHA256.h"

namespace {

// Four characters without a terminator, so it has to be copied and compared with an explicit
// length of 4.
const char ENTRY_MAGIC[4] = {'V', 'L', 'L', 'C'};
// Checked on reading but not hashed into the path. After a raise, old entries stop matching and
// the next write for the same request goes to the same path.
const uint32_t ENTRY_VERSION = 1;
// Magic, envelope version, kind, payload version and the two length words of name and variant.
const uint32_t FIXED_HEAD = 4 + 4 * 5;
// Content-key digest, payload length and payload digest.
const uint32_t FIXED_TAIL = 32 + 8 + 32;
// The cache lives with the other regenerable files.
const char *const CACHE_ROOT_CVAR = "fs_cachepath";

// Doubles as the test for a supported kind: null makes path building, entry building, reading and
// the enabled queries all refuse. A new kind therefore needs a case here before it can be stored.
// The folder is part of the path, so renaming one leaves its existing entries unreachable.
const char *KindFolder(generatedCacheKind_t kind) {
	switch (kind) {
	case GENERATED_CACHE_MODELS:
		return "models";
	case GENERATED_CACHE_WORLDS:
		return "worlds";
	case GENERATED_CACHE_COLLISION:
		return "collision";
	case GENERATED_CACHE_IMAGES:
		return "images";
	default:
		return nullptr;
	}
}

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01. GetU32
// must mirror this.
void PutU32(std::string &out, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
	}
}

void PutU64(std::string &out, uint64_t v) {
	for (int i = 0; i < 8; i++) {
		out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
	}
}

uint32_t GetU32(const unsigned char *p) {
	// The casts come before the shifts because a plain unsigned char promotes to int, where a top
	// byte of 0x80 or more shifted by 24 would reach the sign bit.
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
	       static_cast<uint32_t>(p[3]) << 24;
}

uint64_t GetU64(const unsigned char *p) {
	return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

void Digest(const void *data, size_t length, unsigned char out[32]) {
	sha256Context_t ctx;
	SHA256_Init(ctx);
	SHA256_Update(ctx, data, length);
	SHA256_Final(ctx, out);
}

void DigestText(const char *text, unsigned char out[32]) {
	// Null and empty text give the same digest, which agrees with LevelCache_EntryPath treating a
	// null content key as an empty one.
	Digest(text != nullptr ? text : "", text != nullptr ? strlen(text) : 0, out);
}

// Reads exactly length bytes or fails.
bool ReadExactly(kaFile *file, void *buffer, uint32_t length) {
	unsigned char *p = static_cast<unsigned char *>(buffer);
	while (length > 0) {
		// Read takes an int, so a request is capped at 1 GiB. A length of 1342177280 becomes reads
		// of 1073741824 and 268435456 bytes.
		const int chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
		const int got = file->Read(p, chunk);
		// A short read is final and is not retried; the buffer may then be partly filled and must
		// be discarded.
		if (got != chunk) {
			return false;
		}
		p += got;
		length -= static_cast<uint32_t>(got);
	}
	return true;
}

// A read-only memory file that owns the payload it shows.
class kaFile_CachedPayload : public kaFile_Memory {
public:
	// The base is constructed before the member, so it takes the raw pointer while bytes still
	// owns the buffer. Moving the unique_ptr then transfers ownership without moving the buffer,
	// and the base's pointer stays valid.
	kaFile_CachedPayload(const char *name, std::unique_ptr<char[]> bytes, int length)
	    : kaFile_Memory(name, static_cast<const char *>(bytes.get()), length), data(std::move(bytes)) {}

private:
	std::unique_ptr<char[]> data;
};

} // namespace

kaStr LevelCache_EntryPath(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
                           const char *contentKey) {
	const char *folder = KindFolder(kind);
	if (folder == nullptr || name == nullptr || variant == nullptr) {
		return kaStr();
	}
	// Every field carries its length, so no two requests share the hashed bytes.
	std::string identity;
	PutU32(identity, static_cast<uint32_t>(kind));
	PutU32(identity, version);
	// With the lengths in front, name "ab" with variant "c" hashes 2, "ab", 1, "c", while "a" with
	// "bc" hashes 1, "a", 2, "bc". Without them both would hash as "abc".
	for (const char *text : {name, variant, contentKey != nullptr ? contentKey : ""}) {
		const size_t length = strlen(text);
		PutU64(identity, length);
		identity.append(text, length);
	}
	unsigned char digest[32];
	Digest(identity.data(), identity.size(), digest);
	kaStr path = "generated/";
	path += folder;
	path += '/';
	// The 32 digest bytes become 64 hex digits, so the file name has a fixed length however long
	// the name or variant is.
	for (unsigned char byte : digest) {
		path += va("%02x", byte);
	}
	path += ".vlc";
	return path;
}

bool LevelCache_BuildEntry(generatedCacheKind_t kind, const char *name, unsigned int version, const char *variant,
                           const char *contentKey, const void *data, unsigned int size, std::string &out) {
	// Null data is accepted for an empty payload, which is stored as a header with nothing after
	// it.
	if (KindFolder(kind) == nullptr || name == nullptr || variant == nullptr || (data == nullptr && size > 0)) {
		return false;
	}
	const size_t nameLength = strlen(name);
	const size_t variantLength = strlen(variant);
	if (nameLength > LEVEL_CACHE_MAX_NAME || variantLength > LEVEL_CACHE_MAX_VARIANT ||
	    size > LEVEL_CACHE_MAX_PAYLOAD) {
		return false;
	}
	std::string entry;
	entry.reserve(FIXED_HEAD + nameLength + variantLength + FIXED_TAIL + size);
	entry.append(ENTRY_MAGIC, 4);
	PutU32(entry, ENTRY_VERSION);
	PutU32(entry, static_cast<uint32_t>(kind));
	PutU32(entry, version);
	PutU32(entry, static_cast<uint32_t>(nameLength));
	entry.append(name, nameLength);
	PutU32(entry, static_cast<uint32_t>(variantLength));
	entry.append(variant, variantLength);
	unsigned char digest[32];
	DigestText(contentKey, digest);
	// The field is appended before the same buffer is reused for the payload's digest below.
	entry.append(reinterpret_cast<const char *>(digest), 32);
	PutU64(entry, size);
	Digest(data != nullptr ? data : "", size, digest);
	entry.append(reinterpret_cast<const char *>(digest), 32);
	if (size > 0) {
		entry.append(static_cast<const char *>(data), size);
	}
	// The entry is built aside and swapped in last, so the refusals above leave the caller's
	// string as it was.
	out.swap(entry);
	return true;
}

// The passed file stays open and remains the caller's to close. The result holds its own copy of
// the payload, so it outlives that file, and the caller owns it.
kaFile *LevelCache_ReadEntry(kaFile *file, generatedCacheKind_t kind, const char *name, unsigned int version,
                             const char *variant, const char *contentKey) {
	if (file == nullptr || KindFolder(kind) == nullptr || name == nullptr || variant == nullptr) {
		return nullptr;
	}
	const size_t nameLength = strlen(name);
	const size_t variantLength = strlen(variant);
	if (nameLength > LEVEL_CACHE_MAX_NAME || variantLength > LEVEL_CACHE_MAX_VARIANT) {
		return nullptr;
	}
	const int fileLength = file->Length();
	if (fileLength < 0 || file->Seek(0, FS_SEEK_SET) != 0) {
		return nullptr;
	}
	// The request fixes every size but the payload's: the header must be exactly as long as the
	// request makes it, and the payload exactly what is left of the file.
	const uint64_t headLength = FIXED_HEAD + nameLength + variantLength + FIXED_TAIL;
	if (static_cast<uint64_t>(fileLength) < headLength ||
	    static_cast<uint64_t>(fileLength) - headLength > LEVEL_CACHE_MAX_PAYLOAD) {
		return nullptr;
	}
	std::string head(static_cast<size_t>(headLength), '\0');
	if (!ReadExactly(file, head.data(), static_cast<uint32_t>(headLength))) {
		return nullptr;
	}
	const unsigned char *p = reinterpret_cast<const unsigned char *>(head.data());
	// The stored name length is compared before the name, so the bytes compared are exactly those
	// the header was sized for. The name starts at 20, after the magic and four words.
	if (memcmp(p, ENTRY_MAGIC, 4) != 0 || GetU32(p + 4) != ENTRY_VERSION ||
	    GetU32(p + 8) != static_cast<uint32_t>(kind) || GetU32(p + 12) != version ||
	    GetU32(p + 16) != nameLength || memcmp(p + 20, name, nameLength) != 0) {
		return nullptr;
	}
	p += 20 + nameLength;
	if (GetU32(p) != variantLength || memcmp(p + 4, variant, variantLength) != 0) {
		return nullptr;
	}
	p += 4 + variantLength;
	unsigned char digest[32];
	DigestText(contentKey, digest);
	if (memcmp(p, digest, 32) != 0) {
		return nullptr;
	}
	// From here p marks the fixed tail: key digest at 0, payload length at 32, payload digest at
	// 40, 72 bytes in all.
	const uint64_t payloadLength = GetU64(p + 32);
	if (payloadLength != static_cast<uint64_t>(fileLength) - headLength) {
		return nullptr;
	}
	// The length equals the remainder already held to LEVEL_CACHE_MAX_PAYLOAD, so neither this
	// cast nor the later one to int loses bits.
	const uint32_t size = static_cast<uint32_t>(payloadLength);
	std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
	if (!ReadExactly(file, bytes.get(), size)) {
		return nullptr;
	}
	Digest(bytes.get(), size, digest);
	if (memcmp(p + 40, digest, 32) != 0) {
		return nullptr;
	}
	return new kaFile_CachedPayload(name, std::move(bytes), static_cast<int>(size));
}

kaLevelLoadCacheManager::kaLevelLoadCacheManager(kaFileSystem *fs) : fileSystem(fs) {
}

kaLevelLoadCacheManager::~kaLevelLoadCacheManager() {
	Cancel();
}

void kaLevelLoadCacheManager::Begin(const char *mapName, const char *, const char *, const char *contentKey,
                                    const char *) {
	// Cancel takes the lock itself and std::mutex is not recursive, so it has to return before the
	// guard below is created.
	Cancel();
	std::lock_guard<std::mutex> guard(lock);
	sessionActive = true;
	sessionMapName = mapName != nullptr ? mapName : "";
	sessionContentKey = contentKey != nullptr ? contentKey : "";
}

void kaLevelLoadCacheManager::Finish(bool) {
	std::lock_guard<std::mutex> guard(lock);
	// The map name and content key are kept until the next Begin, so a caller has to ask
	// SessionActive whether they belong to a running load.
	sessionActive = false;
}

void kaLevelLoadCacheManager::Cancel() {
	std::lock_guard<std::mutex> guard(lock);
	sessionActive = false;
}

void kaLevelLoadCacheManager::Release() {
	std::lock_guard<std::mutex> guard(lock);
	sessionActive = false;
}

bool kaLevelLoadCacheManager::SessionActive() const {
	std::lock_guard<std::mutex> guard(lock);
	return sessionActive;
}

kaStr kaLevelLoadCacheManager::SessionMapName() const {
	std::lock_guard<std::mutex> guard(lock);
	return sessionMapName;
}

kaStr kaLevelLoadCacheManager::SessionContentKey() const {
	std::lock_guard<std::mutex> guard(lock);
	return sessionContentKey;
}

// Nothing learns from a load yet, so resources and sources are not kept.
void kaLevelLoadCacheManager::RecordSemantic(levelLoadResourceType_t, const char *, const char *, unsigned int,
                                             unsigned int) {
}

void kaLevelLoadCacheManager::RecordOpenedSource(const char *, kaFile *) {
}

kaFile *kaLevelLoadCacheManager::OpenPreloadedSource(const char *, kaFile *) {
	return nullptr;
}

bool kaLevelLoadCacheManager::GeneratedCacheReadsEnabled(generatedCacheKind_t kind) const {
	// Depends on the kind alone; no session has to be open for generated caches to be read or
	// written.
	return KindFolder(kind) != nullptr;
}

bool kaLevelLoadCacheManager::GeneratedCacheWritesEnabled(generatedCacheKind_t kind) const {
	return KindFolder(kind) != nullptr;
}

kaFile *kaLevelLoadCacheManager::OpenGeneratedCacheRead(generatedCacheKind_t kind, const char *name,
                                                        unsigned int version, const char *variant,
                                                        const char *contentKey) {
	const kaStr entry = LevelCache_EntryPath(kind, name, version, variant, contentKey);
	if (entry.IsEmpty() || fileSystem == nullptr) {
		return nullptr;
	}
	// Held through the disk access and digest check, so session queries from other threads wait
	// for them as well.
	std::lock_guard<std::mutex> guard(lock);
	const kaStr osPath = fileSystem->RelativePathToOSPath(entry.c_str(), CACHE_ROOT_CVAR);
	kaFile *file = fileSystem->OpenExplicitFileRead(osPath.c_str());
	if (file == nullptr) {
		return nullptr;
	}
	kaFile *payload = LevelCache_ReadEntry(file, kind, name, version, variant, contentKey);
	fileSystem->CloseFile(file);
	return payload;
}

bool kaLevelLoadCacheManager::WriteGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
                                                  const char *variant, const void *data, unsigned int size,
                                                  const char *contentKey) {
	const kaStr entryPath = LevelCache_EntryPath(kind, name, version, variant, contentKey);
	std::string entry;
	if (entryPath.IsEmpty() || fileSystem == nullptr ||
	    !LevelCache_BuildEntry(kind, name, version, variant, contentKey, data, size, entry)) {
		return false;
	}
	std::lock_guard<std::mutex> guard(lock);
	// Staged and renamed into place, so a reader never meets half an entry.
	const kaStr staged = va("%s.%ld.tmp", entryPath.c_str(), static_cast<long>(getpid()));
	const int length = static_cast<int>(entry.size());
	if (fileSystem->WriteFile(staged.c_str(), entry.data(), length, CACHE_ROOT_CVAR) != length ||
	    !fileSystem->PromoteFile(staged.c_str(), entryPath.c_str(), CACHE_ROOT_CVAR)) {
		// Reached after a short write as well as a failed rename, so neither leaves the staging
		// file as the result.
		fileSystem->RemoveFileChecked(staged.c_str(), CACHE_ROOT_CVAR);
		return false;
	}
	return true;
}

void kaLevelLoadCacheManager::DiscardGeneratedCache(generatedCacheKind_t kind, const char *name, unsigned int version,
                                                    const char *variant, const char *contentKey) {
	// The path is recomputed from the request and the entry is not opened, so all five values must
	// equal those used for writing.
	const kaStr entry = LevelCache_EntryPath(kind, name, version, variant, contentKey);
	if (entry.IsEmpty() || fileSystem == nullptr) {
		return;
	}
	std::lock_guard<std::mutex> guard(lock);
	fileSystem->RemoveFileChecked(entry.c_str(), CACHE_ROOT_CVAR);
}
