#include "engine/files/FileSystemLocal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/files/File_InZip.h"
#include "engine/files/UnzipHelpers.h"
#include "lib/memory/Heap.h"
#include "lib/hash/MD4.h"
#include "lib/strings/StrPool.h"

namespace {

// The longest member name read from the central directory, terminator included.
const int PK4_NAME_BUFFER = 2048;
// A central-directory record has a 46-byte fixed part and the end record takes 22 bytes, so an
// archive of n bytes holds at most (n - 22) / 46 entries.
const int64_t ZIP_CENTRAL_RECORD_MIN = 46;
const int64_t ZIP_END_RECORD_MIN = 22;
// A central directory larger than this is not counted again (a third of a million entries).
const uint64_t ZIP_DIRECTORY_READ_MAX = 16u << 20;
// A member stored in no more than this is copied when it is opened, if the directory handle has
// just read it along with the member's local header.
const uint64_t PK4_SMALL_MEMBER = 4096;
// Deflate never expands more than 1032 times (258-byte matches at two bits each).
const uint64_t DEFLATE_MAX_RATIO = 1032;
const unsigned long ZIP_STORED = 0;

// Whether the sizes the central directory claims for a member are ones its stored data can hold.
// Readers size their buffers by the uncompressed size, so a lie here would allocate for nothing.
bool PackMemberSizeIsPlausible(const unz_file_info64 &info, int64_t archiveSize) {
	if (info.compressed_size > static_cast<ZPOS64_T>(archiveSize)) {
		return false;
	}
	if (info.compression_method == ZIP_STORED) {
		return info.uncompressed_size == info.compressed_size;
	}
	// Other methods are never opened, but their sizes are still answered to size queries, so they
	// are held to deflate's bound too.
	return info.uncompressed_size <= info.compressed_size * DEFLATE_MAX_RATIO;
}

// Absolute names and names that climb with ".." would let an archive reach outside the game
// folder through lookups and listings. name is already normalised to '/'.
bool PackMemberNameIsUnsafe(const char *name) {
	if (name[0] == '/') {
		return true;
	}
	if (((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) && name[1] == ':') {
		return true;
	}
	return FS_PathHasParentSegment(name);
}

uint64_t LittleBytes(const unsigned char *p, int count) {
	uint64_t value = 0;
	for (int i = count - 1; i >= 0; i--) {
		value = (value << 8) | p[i];
	}
	return value;
}

bool ReadAt(FILE *f, int64_t offset, unsigned char *out, size_t count) {
	return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, count, f) == count;
}

// Counts the records of the central directory that the end record points at, by their own
// signatures and lengths rather than by the end record's entry count. The end record is found as
// the unzip reader finds it: the last signature within the comment's reach of the end. False when
// there is none or it points outside the file.
bool CountCentralRecords(FILE *f, int64_t size, uint64_t &records) {
	records = 0;
	const int64_t tail = size < 0xFFFF + ZIP_END_RECORD_MIN ? size : 0xFFFF + ZIP_END_RECORD_MIN;
	if (tail < ZIP_END_RECORD_MIN) {
		return false;
	}
	std::vector<unsigned char> last(static_cast<size_t>(tail));
	if (!ReadAt(f, size - tail, last.data(), last.size())) {
		return false;
	}
	int64_t at = tail - ZIP_END_RECORD_MIN;
	while (at >= 0 && std::memcmp(&last[static_cast<size_t>(at)], "PK\5\6", 4) != 0) {
		at--;
	}
	if (at < 0) {
		return false;
	}
	const unsigned char *end = &last[static_cast<size_t>(at)];
	int64_t directoryEnd = size - tail + at;
	uint64_t directorySize = LittleBytes(end + 12, 4);
	// A zip64 locator just before the end record moves the directory's figures to the zip64 record.
	unsigned char locator[20];
	unsigned char end64[56];
	if (directoryEnd >= 20 && ReadAt(f, directoryEnd - 20, locator, sizeof(locator)) &&
	    std::memcmp(locator, "PK\6\7", 4) == 0) {
		const uint64_t end64Offset = LittleBytes(locator + 8, 8);
		if (end64Offset > static_cast<uint64_t>(size) - sizeof(end64) ||
		    !ReadAt(f, static_cast<int64_t>(end64Offset), end64, sizeof(end64)) || std::memcmp(end64, "PK\6\6", 4) != 0) {
			return false;
		}
		directoryEnd = static_cast<int64_t>(end64Offset);
		directorySize = LittleBytes(end64 + 40, 8);
	}
	if (directorySize > static_cast<uint64_t>(directoryEnd)) {
		return false;
	}
	// The directory is read at once: usually it lies within the tail already read.
	const int64_t start = directoryEnd - static_cast<int64_t>(directorySize);
	std::vector<unsigned char> read;
	const unsigned char *directory;
	if (start >= size - tail) {
		directory = &last[static_cast<size_t>(start - (size - tail))];
	} else {
		if (directorySize > ZIP_DIRECTORY_READ_MAX) {
			return false;
		}
		read.resize(static_cast<size_t>(directorySize));
		if (!ReadAt(f, start, read.data(), read.size())) {
			return false;
		}
		directory = read.data();
	}
	for (uint64_t at = 0; at + ZIP_CENTRAL_RECORD_MIN <= directorySize && std::memcmp(directory + at, "PK\1\2", 4) == 0;) {
		records++;
		at += ZIP_CENTRAL_RECORD_MIN + LittleBytes(directory + at + 28, 2) + LittleBytes(directory + at + 30, 2) +
		      LittleBytes(directory + at + 32, 2);
	}
	return true;
}



// A query as the listed names are kept: ASCII lower case, '\\' as '/'. False for a name that holds
// ':' or does not fit, which the bucket walk answers instead.
bool NormalizePackQuery(const char *name, char *out, size_t size) {
	size_t i = 0;
	for (; name[i] != '\0'; i++) {
		if (i + 1 >= size) {
			return false;
		}
		char c = name[i];
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c + ('a' - 'A'));
		} else if (c == '\\') {
			c = '/';
		} else if (c == ':') {
			return false;
		}
		out[i] = c;
	}
	out[i] = '\0';
	return true;
}

void BuildPackNameIndex(pack_t *pak) {
	size_t slots = 16;
	while (slots < static_cast<size_t>(pak->numFiles) * 2) {
		slots *= 2;
	}
	pak->nameIndex.assign(slots, pack_t::nameSlot_t{0, 0, nullptr});
	const size_t mask = slots - 1;
	// Central-directory order, a later record of a name taking the slot: the order the buckets
	// give, which link each record in front of the earlier ones.
	for (int i = 0; i < pak->numFiles; i++) {
		fileInPack_s &member = pak->members[i];
		if (member.refused) {
			continue;
		}
		if (strchr(member.name.c_str(), ':') != nullptr) {
			pak->colonNames = true;
			continue;
		}
		const uint32_t hash = static_cast<uint32_t>(kaStrPool::IndexHashNoCase(member.name.c_str()));
		for (size_t at = hash & mask;; at = (at + 1) & mask) {
			pack_t::nameSlot_t &slot = pak->nameIndex[at];
			if (slot.name == nullptr) {
				slot.hash = hash;
				slot.member = static_cast<uint32_t>(i);
				slot.name = member.name.c_str();
				break;
			}
			if (slot.hash == hash && kaStr::Icmp(slot.name, member.name.c_str()) == 0) {
				member.nextSameName = &pak->members[slot.member];
				slot.member = static_cast<uint32_t>(i);
				slot.name = member.name.c_str();
				break;
			}
		}
		member.indexed = true;
	}
}

} // namespace

int kaFileSystemLocal::HashFileName(const char *fname) const {
	if (fname == nullptr) {
		return 0;
	}
	// Unsigned so that very long names wrap instead of overflowing; the low bits are the same.
	uint32_t hash = 0;
	for (uint32_t i = 0; fname[i] != '\0' && fname[i] != '.'; i++) {
		unsigned char c = static_cast<unsigned char>(fname[i]);
		const unsigned char lower = kaStr::lowerCaseCharacter[c];
		if (lower != 0) {
			c = lower;
		}
		if (c == '\\') {
			c = '/';
		}
		hash += static_cast<uint32_t>(c) * (119u + i);
	}
	return static_cast<int>(hash & (FILE_HASH_SIZE - 1));
}

pack_t *kaFileSystemLocal::LoadZipFile(const char *osPath) {
	if (osPath == nullptr || osPath[0] == '\0') {
		kaLib::Warning("Could not open pk4 '%s': %s", osPath != nullptr ? osPath : "", std::strerror(ENOENT));
		return nullptr;
	}

	errno = 0;
	FILE *f = OpenOSFile(osPath, "rb");
	if (f == nullptr) {
		kaLib::Warning("Could not open pk4 '%s': %s", osPath, errno != 0 ? std::strerror(errno) : "not a regular file");
		return nullptr;
	}
	if (fseeko(f, 0, SEEK_END) != 0) {
		kaLib::Warning("Could not seek pk4 '%s': %s", osPath, std::strerror(errno));
		std::fclose(f);
		return nullptr;
	}
	const off_t size = ftello(f);
	if (size < 0 || size > INT_MAX) {
		std::fclose(f);
		kaLib::Warning("PK4 '%s' is too large for the legacy file interface", osPath);
		return nullptr;
	}
	uint64_t records = 0;
	const bool recordsCounted = CountCentralRecords(f, size, records);
	std::fclose(f);

	zipArchiveFile_t *archive = nullptr;
	unzFile uf = unzOpenWindowed(osPath, &archive);
	if (uf == nullptr) {
		kaLib::Warning("Could not open pk4 zip '%s'", osPath);
		return nullptr;
	}
	const auto closeArchive = [&] {
		unzClose(uf);
		zipArchiveFileRelease(archive);
	};
	unz_global_info64 gi;
	if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK) {
		kaLib::Warning("Could not read pk4 central directory '%s'", osPath);
		closeArchive();
		return nullptr;
	}
	if (gi.number_entry > static_cast<ZPOS64_T>(INT_MAX)) {
		kaLib::Warning("PK4 '%s' has too many files", osPath);
		closeArchive();
		return nullptr;
	}
	// The entry count comes from the end record alone; a forged count must not size the member
	// table beyond what the file can hold.
	const int64_t maxEntries =
		size > ZIP_END_RECORD_MIN ? (static_cast<int64_t>(size) - ZIP_END_RECORD_MIN) / ZIP_CENTRAL_RECORD_MIN : 0;
	if (static_cast<int64_t>(gi.number_entry) > maxEntries) {
		kaLib::Warning("PK4 '%s' claims %llu files, more than its size can hold", osPath,
		               static_cast<unsigned long long>(gi.number_entry));
		closeArchive();
		return nullptr;
	}

	// Members beyond a short count would be silently missing from the game.
	if (recordsCounted && records != gi.number_entry) {
		kaLib::Warning("PK4 '%s' counts %llu files but its central directory holds %llu", osPath,
		               static_cast<unsigned long long>(gi.number_entry), static_cast<unsigned long long>(records));
	}

	const int numFiles = static_cast<int>(gi.number_entry);
	pack_t *pak = new pack_t;
	pak->osPath = osPath;
	pak->length = static_cast<int>(size);
	pak->numFiles = numFiles;
	pak->handle = uf;
	pak->archive = archive;
	pak->members = numFiles > 0 ? new fileInPack_s[numFiles] : nullptr;

	std::vector<uint32_t> crcs;
	crcs.reserve(static_cast<size_t>(numFiles));

	if (numFiles > 0 && unzGoToFirstFile(uf) != UNZ_OK) {
		FreePack(pak);
		return nullptr;
	}
	char fileName[PK4_NAME_BUFFER];
	for (int i = 0; i < numFiles; i++) {
		unz_file_info64 info;
		if (unzGetCurrentFileInfo64(uf, &info, fileName, sizeof(fileName), nullptr, 0, nullptr, 0) != UNZ_OK) {
			kaLib::Warning("Could not read file %d from pk4 central directory '%s'", i, osPath);
			FreePack(pak);
			return nullptr;
		}
		// minizip leaves a name that fills the buffer unterminated.
		fileName[sizeof(fileName) - 1] = '\0';
		if (info.uncompressed_size > static_cast<ZPOS64_T>(INT_MAX)) {
			kaLib::Warning("File %d in pk4 '%s' is too large for the legacy file interface", i, osPath);
			FreePack(pak);
			return nullptr;
		}
		if (info.uncompressed_size != 0) {
			crcs.push_back(static_cast<uint32_t>(info.crc));
		}

		fileInPack_s &member = pak->members[i];
		for (char *p = fileName; *p != '\0'; p++) {
			*p = kaStr::ToLower(*p);
			if (*p == '\\') {
				*p = '/';
			}
		}
		const int hash = HashFileName(fileName);
		member.name = fileName;
		member.refused = PackMemberNameIsUnsafe(fileName);
		if (!PackMemberSizeIsPlausible(info, size)) {
			kaLib::Warning("File %d '%s' in pk4 '%s' claims %llu bytes from %llu stored; skipped", i, fileName, osPath,
			               static_cast<unsigned long long>(info.uncompressed_size),
			               static_cast<unsigned long long>(info.compressed_size));
			member.refused = true;
		}

		uint64_t position = 0;
		if (!unzGetCurrentFileInfoPosition(uf, &position) || position > 0xFFFFFFFFull) {
			kaLib::Warning("Invalid file %d position in pk4 central directory '%s'", i, osPath);
			FreePack(pak);
			return nullptr;
		}
		member.position = static_cast<uint32_t>(position);
		member.size = static_cast<uint32_t>(info.uncompressed_size);
		member.crc = static_cast<uint32_t>(info.crc);
		if (!member.refused) {
			// Front first, so that of two entries with one name the later one is found.
			member.next = pak->hashTable[hash];
			pak->hashTable[hash] = &member;
		}

		if (i + 1 < numFiles && unzGoToNextFile(uf) != UNZ_OK) {
			kaLib::Warning("Could not advance pk4 central directory '%s'", osPath);
			FreePack(pak);
			return nullptr;
		}
	}

	BuildPackNameIndex(pak);

	// The CRCs as little-endian words, which is the host's order.
	pak->checksum = static_cast<uint32_t>(LittleLong(static_cast<int>(
		MD4_BlockChecksum(crcs.data(), static_cast<int>(crcs.size() * sizeof(uint32_t))))));

	const char *addonName = "addon.conf";
	for (fileInPack_s *member = pak->hashTable[HashFileName(addonName)]; member != nullptr; member = member->next) {
		if (FilenameCompare(member->name.c_str(), addonName)) {
			continue;
		}
		pak->isAddon = true;
		kaFile *file = ReadFileFromZip(pak, member, addonName);
		if (file != nullptr) {
			if (file->Length() > 0) {
				char *text = nullptr;
				const int length = ReadWholeFile(file, &text);
				if (length > 0) {
					pak->addonInfo = ParseAddonDef(text, length);
					Mem_Free(text);
				} else {
					kaLib::Warning("Could not read '%s' in pk4 '%s'", addonName, osPath);
				}
			}
			delete file;
		}
		break;
	}
	return pak;
}

// Text members are read whole and parsed, and a deflate member can swell a thousandfold, so each
// kind of text has a size past which it is no text of a game; 0 for members the loaders stream.
uint32_t FS_TextMemberCap(const char *name) {
	const char *dot = name != nullptr ? std::strrchr(name, '.') : nullptr;
	if (dot == nullptr || std::strchr(dot, '/') != nullptr) {
		return 0;
	}
	static const char *const worldTexts[] = {".map", ".proc", ".cm", ".aas"};
	for (const char *kind : worldTexts) {
		if (kaStr::Icmp(dot, kind) == 0) {
			return FS_MAX_WORLD_TEXT_MEMBER;
		}
	}
	static const char *const texts[] = {".cfg", ".def",  ".decl", ".guide", ".script", ".mtr", ".lang", ".gui",
	                                    ".pd",  ".skin", ".sndshd", ".af",  ".fx",     ".pda", ".prt",  ".txt"};
	for (const char *kind : texts) {
		if (kaStr::Icmp(dot, kind) == 0) {
			return FS_MAX_TEXT_MEMBER;
		}
	}
	return 0;
}

kaFile *kaFileSystemLocal::ReadFileFromZip(pack_t *pak, fileInPack_s *pakFile, const char *relativePath) {
	if (pak == nullptr || pakFile == nullptr) {
		return nullptr;
	}
	if (relativePath == nullptr) {
		relativePath = pakFile->name.c_str();
	}
	const uint32_t textCap = FS_TextMemberCap(pakFile->name.c_str());
	if (textCap != 0 && pakFile->size > textCap) {
		kaLib::Warning("'%s' in pk4 '%s' is %u bytes, more than a text file may hold (%u); it is not read",
		               relativePath, pak->osPath.c_str(), pakFile->size, textCap);
		return nullptr;
	}
	if (pak->handle == nullptr || pak->archive == nullptr) {
		kaLib::FatalError("Couldn't reopen %s", pak->osPath.c_str());
	}

	// The directory handle is shared by every opening of the pack's members, from any thread.
	zipEntryData_t data;
	bool positioned = false;
	bool located = false;
	unsigned char *storedBytes = nullptr;
	{
		std::lock_guard<std::mutex> lock(pak->handleMutex);
		// The entry found at the recorded offset must still be the member that was loaded: an
		// archive rewritten in place would otherwise serve another member's bytes.
		unz_file_info64 info;
		positioned = unzSetCurrentFileInfoPosition(pak->handle, pakFile->position) == UNZ_OK &&
		             unzGetCurrentFileInfo64(pak->handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
		             info.uncompressed_size == pakFile->size && info.crc == pakFile->crc;
		located = positioned && unzLocateCurrentFileData(pak->handle, data) == UNZ_OK;
		if (located && data.storedSize > 0 && data.storedSize <= PK4_SMALL_MEMBER) {
			storedBytes = new unsigned char[data.storedSize];
			if (!zipArchiveFileCopyWindow(pak->archive, storedBytes, data.storedSize, data.offset)) {
				delete[] storedBytes;
				storedBytes = nullptr;
			}
		}
	}
	if (!positioned) {
		kaLib::Warning("Could not seek to '%s' in pk4 '%s'", relativePath, pak->osPath.c_str());
		return nullptr;
	}
	if (!located) {
		kaLib::Warning("Could not open '%s' in pk4 '%s'", relativePath, pak->osPath.c_str());
		return nullptr;
	}

	kaFile_InZip *file = new kaFile_InZip();
	file->name = relativePath;
	file->fullPath = pak->osPath;
	file->fullPath += "/";
	file->fullPath += relativePath;
	file->archive = zipArchiveFileAcquire(pak->archive);
	file->dataOffset = data.offset;
	file->storedSize = data.storedSize;
	file->deflated = data.deflated;
	file->storedBytes = storedBytes;
	file->zipFilePos = pakFile->position;
	file->fileSize = static_cast<int>(pakFile->size);
	file->fileCrc = pakFile->crc;
	file->containerChecksum = pak->checksum;
	return file;
}

uint32_t kaFileSystemLocal::AddZipFile(const char *name) {
	// The name may come from a download: it must stay below the save root.
	const bool safe = FS_ValidateRelativeWritePath(name, nullptr) && std::strlen(name) > 4 &&
	                  kaStr::CheckExtension(name, ".pk4");
	if (!safe) {
		kaLib::Warning("AddZipFile %s failed\n", name != nullptr ? name : "");
		return 0;
	}
	kaStr osPath(RootPath("fs_savepath"));
	osPath.AppendPath(name);
	pack_t *pak = LoadZipFile(osPath.c_str());
	if (pak == nullptr) {
		kaLib::Warning("AddZipFile %s failed\n", name);
		return 0;
	}
	pak->newlyDownloaded = true;
	searchNode_t *node = new searchNode_t;
	node->pack = pak;
	AppendSearchNode(node);
	kaLib::Printf("Appended pk4 %s with checksum 0x%x\n", osPath.c_str(), pak->checksum);
	return pak->checksum;
}

void kaFileSystemLocal::FreePack(pack_t *pak) const {
	if (pak == nullptr) {
		return;
	}
	if (pak->handle != nullptr) {
		unzClose(pak->handle);
	}
	// Members still open keep the archive file until they close.
	zipArchiveFileRelease(pak->archive);
	delete[] pak->members;
	delete pak->addonInfo;
	delete pak;
}

bool kaFileSystemLocal::PackHasFile(const pack_t *pak, const char *name) const {
	if (pak == nullptr || name == nullptr || name[0] == '\0') {
		return false;
	}
	return FindPackMember(pak, name, -1) != nullptr;
}

// A hash of -1 is computed here, and only when the buckets must be walked.
kaFileSystemLocal::packQuery_t kaFileSystemLocal::PackQueryOf(const char *name) {
	return {static_cast<uint32_t>(kaStrPool::IndexHashNoCase(name)), std::strpbrk(name, "\\:") == nullptr};
}

fileInPack_s *kaFileSystemLocal::FindPackMember(const pack_t *pak, const char *name, int hash) const {
	return FindPackMember(pak, name, hash, nullptr);
}

fileInPack_s *kaFileSystemLocal::FindPackMember(const pack_t *pak, const char *name, int hash,
                                                const packQuery_t *shared) const {
	// An empty bucket answers at once: a name equal to a listed one always falls in its bucket, but
	// for ':' against '/', whose names the bucket alone decides anyway.
	if (hash >= 0 && pak->hashTable[hash & (FILE_HASH_SIZE - 1)] == nullptr) {
		return nullptr;
	}
	if (!pak->nameIndex.empty()) {
		// The name is first looked up as it stands, letter case folded. The listed names are kept
		// lower case, with '/' for '\\' and none with ':', so a name holding either finds nothing
		// there; only then is it spelled the way the listed names are (one with ':' is left to the
		// buckets).
		const size_t mask = pak->nameIndex.size() - 1;
		const packQuery_t *known = shared;
		auto probe = [&](const char *query) -> fileInPack_s * {
			const uint32_t keyHash = known != nullptr && query == name ? known->keyHash
			                                                            : static_cast<uint32_t>(kaStrPool::IndexHashNoCase(query));
			for (size_t at = keyHash & mask;; at = (at + 1) & mask) {
				const pack_t::nameSlot_t &slot = pak->nameIndex[at];
				if (slot.name == nullptr) {
					return nullptr;
				}
				// Neither side holds '\\' or ':' here, so this is the file-name comparison; a
				// name asked for as it is listed needs no folding.
				if (slot.hash == keyHash &&
				    (std::strcmp(slot.name, query) == 0 || kaStr::Icmp(slot.name, query) == 0)) {
					return &pak->members[slot.member];
				}
			}
		};
		if (fileInPack_s *found = probe(name)) {
			return found;
		}
		bool indexed = true;
		if (known != nullptr ? !known->plain : std::strpbrk(name, "\\:") != nullptr) {
			char key[PK4_NAME_BUFFER];
			indexed = NormalizePackQuery(name, key, sizeof(key));
			if (indexed) {
				if (fileInPack_s *found = probe(key)) {
					return found;
				}
			}
		}
		// Only a listed name with ':' can still compare equal.
		if (indexed && !pak->colonNames) {
			return nullptr;
		}
	}
	if (hash < 0) {
		hash = HashFileName(name);
	}
	for (fileInPack_s *member = pak->hashTable[hash & (FILE_HASH_SIZE - 1)]; member != nullptr; member = member->next) {
		if (!FilenameCompare(member->name.c_str(), name)) {
			return member;
		}
	}
	return nullptr;
}

fileInPack_s *kaFileSystemLocal::NextPackMember(const fileInPack_s *member, const char *name) const {
	if (member->indexed) {
		return member->nextSameName;
	}
	for (fileInPack_s *next = member->next; next != nullptr; next = next->next) {
		if (!FilenameCompare(next->name.c_str(), name)) {
			return next;
		}
	}
	return nullptr;
}

bool kaFileSystemLocal::IsGameDirPack(const pack_t *pak, const char *gameDir) const {
	if (pak == nullptr || gameDir == nullptr || gameDir[0] == '\0') {
		return false;
	}
	kaStr path(pak->osPath);
	path.BackSlashesToSlashes();
	path.ToLower();
	kaStr folder("/");
	folder += gameDir;
	folder += "/";
	folder.ToLower();
	if (path.Find(folder.c_str()) >= 0) {
		return true;
	}
	// A relative archive path that starts in the game directory.
	return path.Cmpn(folder.c_str() + 1, folder.Length() - 1) == 0;
}

bool kaFileSystemLocal::IsBaseGamePack(const pack_t *pak) const {
	return IsGameDirPack(pak, "tzbase");
}

pack_t *kaFileSystemLocal::FindGamePackByName(const char *fileName, const char *gameDir) const {
	if (fileName == nullptr) {
		return nullptr;
	}
	for (const searchNode_t *node = searchChain; node != nullptr; node = node->next) {
		if (node->pack != nullptr && IsGameDirPack(node->pack, gameDir) &&
		    kaStr::Icmp(FS_PackFileName(node->pack->osPath.c_str()), fileName) == 0) {
			return node->pack;
		}
	}
	return nullptr;
}

pack_t *kaFileSystemLocal::FindBaseGamePackByName(const char *fileName) const {
	return FindGamePackByName(fileName, "tzbase");
}

void kaFileSystemLocal::DropMountedPakCopies(const pack_t *pak, const char *gameDir) {
	if (pak == nullptr || searchChain == nullptr) {
		return;
	}
	const char *newName = FS_PackFileName(pak->osPath.c_str());
	searchNode_t *prev = searchChain;
	while (prev->next != nullptr) {
		searchNode_t *node = prev->next;
		pack_t *mounted = node->pack;
		if (mounted == nullptr || mounted == pak || kaStr::Icmp(FS_PackFileName(mounted->osPath.c_str()), newName) != 0 ||
		    !FS_PakPathIsInGameDir(mounted->osPath.c_str(), gameDir)) {
			prev = node;
			continue;
		}
		if (mounted->checksum != pak->checksum) {
			kaLib::Warning("%s and %s have the same name but different contents; using %s", mounted->osPath.c_str(),
			               pak->osPath.c_str(), pak->osPath.c_str());
			prev = node;
			continue;
		}
		if (fs_debug.GetInteger() != 0) {
			kaLib::Printf("Dropping pk4 %s: identical to %s\n", mounted->osPath.c_str(), pak->osPath.c_str());
		}
		prev->next = node->next;
		FreePack(mounted);
		delete node->dir;
		delete node;
	}
}

bool FS_PakPathIsInGameDir(const char *pakPath, const char *gameDir) {
	if (pakPath == nullptr || gameDir == nullptr) {
		return false;
	}
	kaStr path(pakPath);
	path.BackSlashesToSlashes();
	const int fileStart = path.Last('/');
	if (fileStart < 0) {
		return false;
	}
	kaStr folder = path.Mid(0, fileStart);
	const int slash = folder.Last('/');
	const char *folderName = folder.c_str() + (slash >= 0 ? slash + 1 : 0);
	return kaStr::Icmp(folderName, gameDir) == 0;
}

const char *FS_PackFileName(const char *osPath) {
	const char *name = osPath;
	for (const char *p = osPath; *p != '\0'; p++) {
		if (*p == '/' || *p == '\\') {
			name = p + 1;
		}
	}
	return name;
}
