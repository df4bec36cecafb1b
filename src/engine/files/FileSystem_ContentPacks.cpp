// Start-up's proof that the engine's own runtime packs are the released bytes and that the retail
// archives sit where they belong, and the two pack tables that also answer the pure status and the
// shipped-pack question.

#include "engine/files/FileSystemLocal.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/files/File.h"
#include "engine/files/RuntimePackDigests.h"
#include "engine/common/Common.h"
#include "engine/common/DedicatedServer.h"
#include "lib/hash/MD5.h"
#include "platform/Sys.h"

#ifndef VELMOR_RELEASE_PAGE
#define VELMOR_RELEASE_PAGE "the velMor release page"
#endif

const char *const FS_VERIFIED_PAKS_FILE = "generated/packs/verified.txt";
// The parser compares this text byte for byte, so changing it makes it ignore every file written
// under the old header, and the packs are hashed afresh.
const char *const FS_VERIFIED_PAKS_HEADER = "velMor verified runtime packs 1";

namespace {

const char *const RUNTIME_DIR = "basevlq";
const char *const RETAIL_DIR = "tzbase";
// Both limits bound what is read back: at most 16 records, from a file of at most 65536 bytes.
const int MAX_VERIFIED_PAKS = 16;
const int MAX_VERIFIED_PAKS_FILE = 65536;

const velMorPackTableEntry_s velMorPackTable[] = {
    {"pak0.pk4", VELMOR_PAK0_MD5, false, "#str_231701", "core runtime content"},
    {"pak1.pk4", VELMOR_PAK1_MD5, true, "#str_231702", "light grids"},
    {"pak2.pk4", VELMOR_PAK2_MD5, true, "#str_231703", "loadscreens"},
};

// The retail release's pack checksums are not known to this build: every row checks presence only.
const officialPk4_s officialPk4s[] = {
    {"pak001.pk4", 0, true, true},
    {"pak002.pk4", 0, true, true},
    {"pak003.pk4", 0, true, true},
    {"pak004.pk4", 0, true, true},
    {"pak005.pk4", 0, true, true},
    {"pak006.pk4", 0, true, true},
    {"pak007.pk4", 0, true, true},
    {"pak008.pk4", 0, true, true},
    {"pak009.pk4", 0, true, true},
    {"pak010.pk4", 0, true, true},
    {"pak011.pk4", 0, true, true},
    {"pak012.pk4", 0, true, true},
    {"pak013.pk4", 0, true, true},
    {"pak014.pk4", 0, true, true},
    {"pak015.pk4", 0, true, true},
    {"pak016.pk4", 0, true, true},
    {"pak017.pk4", 0, true, true},
    {"pak018.pk4", 0, true, true},
    {"pak019.pk4", 0, true, true},
    {"pak020.pk4", 0, true, true},
    {"pak021.pk4", 0, true, true},
    {"pak022.pk4", 0, true, true},
    {"pak023.pk4", 0, false, true},
    {"pak024.pk4", 0, false, true},
    {"pak025.pk4", 0, false, true},
    {"tzcmp_pak001.pk4", 0, false, false},
    {"zpak_english.pk4", 0, false, false},
    {"zpak_english_01.pk4", 0, false, false},
    {"zpak_english_02.pk4", 0, false, false},
    {"zpak_english_03.pk4", 0, false, false},
    {"zpak_english_04.pk4", 0, false, false},
    {"zpak_english_05.pk4", 0, false, false},
    {"zpak_spanish.pk4", 0, false, false},
    {nullptr, 0, false, false},
};

// The 3 is the row count of velMorPackTable and has to change with it. The official table carries
// no count; its walkers stop at the row with a null name.
const velMorContentPackTables_s builtInTables = {velMorPackTable, 3, officialPk4s};
const velMorContentPackTables_s *activeTables = &builtInTables;

kaList<velMorPackProblem_s> fs_velMorPackProblems(16);
kaStr fs_velMorPackProblemDetails;
// Stays false until FS_RaiseDeferredContentPackFailure is first called. Until then, problems with
// client-only packs are stored and printed but not raised.
bool fs_velMorPackProblemsMayRaise = false;

// A reference checksum of 0 accepts whatever the pack carries.
bool OfficialChecksumMatches(const officialPk4_s &row, uint32_t checksum) {
	return row.checksum == 0 || row.checksum == checksum;
}

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// One unsigned hexadecimal number followed by a blank; false on anything else or on overflow.
bool ParseHexField(const char *&cursor, const char *end, uint64_t &value) {
	if (cursor >= end || !IsLowerHexDigit(*cursor)) {
		return false;
	}
	value = 0;
	while (cursor < end && IsLowerHexDigit(*cursor)) {
		// Tested before the shift: if the top four bits are in use, another digit would push them
		// out. Sixteen digits fit, and a seventeenth fails unless the number began with a zero.
		if (value >> 60 != 0) {
			return false;
		}
		// For "1f " the value goes 1, then 1 * 16 + 15 = 31, and the cursor ends up past the
		// blank.
		const int digit = *cursor <= '9' ? *cursor - '0' : *cursor - 'a' + 10;
		value = value << 4 | static_cast<uint64_t>(digit);
		cursor++;
	}
	if (cursor >= end || *cursor != ' ') {
		return false;
	}
	cursor++;
	return true;
}

// One record line without its line feed; false when any field is malformed.
bool ParseVerifiedLine(const char *line, const char *end, verifiedVelmorPak_s &record) {
	// 32 digest characters and the blank after them; the checks below index up to line[32] on the
	// strength of this.
	if (end - line < 33) {
		return false;
	}
	for (int i = 0; i < 32; i++) {
		if (!IsLowerHexDigit(line[i])) {
			return false;
		}
	}
	if (line[32] != ' ') {
		return false;
	}
	std::memcpy(record.md5, line, 32);
	record.md5[32] = '\0';
	const char *cursor = line + 33;
	uint64_t fields[7];
	for (uint64_t &field : fields) {
		if (!ParseHexField(cursor, end, field)) {
			return false;
		}
	}
	// These two are stored in 32 bits. Without the test a larger number would be cut by the casts
	// and could match a pack it does not belong to.
	if (fields[5] > 0xFFFFFFFFu || fields[6] > 0xFFFFFFFFu) {
		return false;
	}
	// Allows for a file saved with carriage returns. The path is the last field and takes the rest
	// of the line, so it may contain blanks.
	if (end > cursor && end[-1] == '\r') {
		end--;
	}
	// No OS path holds a zero byte.
	if (end <= cursor || std::memchr(cursor, '\0', end - cursor) != nullptr) {
		return false;
	}
	record.stamp.size = fields[0];
	record.stamp.modified = fields[1];
	record.stamp.changed = fields[2];
	record.stamp.reserved = fields[3];
	record.stamp.fileId = fields[4];
	record.stamp.packChecksum = static_cast<uint32_t>(fields[5]);
	record.stamp.fileCount = static_cast<uint32_t>(fields[6]);
	record.osPath = std::string(cursor, end).c_str();
	return true;
}

// Joins seconds and nanoseconds into one number, so 2 s and 5 ns become 2000000005 and two changes
// within one second still differ.
uint64_t Nanoseconds(const struct timespec &t) {
	return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// "%s'<velMor package root>/basevlq/<name>'" for every runtime row, joined by ", ".
kaStr ExpectedRuntimePackPaths() {
	const velMorContentPackTables_s &tables = FS_ContentPackTables();
	kaStr list;
	for (int i = 0; i < tables.numRuntime; i++) {
		list += va("%s'<velMor package root>/%s/%s'", i == 0 ? "" : ", ", RUNTIME_DIR, tables.runtime[i].fileName);
	}
	return list;
}

} // namespace

// Stands in for printf with translated text: a format with more %s than texts fills the extra ones
// with nothing, and surplus texts are ignored. "%s: 5%%" with "a" gives "a: 5%". Any other percent
// sign is copied as it stands.
kaStr FS_FillTextPlaces(const char *format, std::initializer_list<const char *> texts) {
	kaStr out;
	const char *const *next = texts.begin();
	for (const char *p = format; *p != '\0'; p++) {
		if (p[0] == '%' && p[1] == 's') {
			if (next != texts.end()) {
				out += *next++;
			}
			p++;
		} else if (p[0] == '%' && p[1] == '%') {
			out += '%';
			p++;
		} else {
			out += *p;
		}
	}
	return out;
}

const velMorContentPackTables_s &FS_ContentPackTables() { return *activeTables; }

void FS_SetContentPackTables(const velMorContentPackTables_s *tables) {
	// Only the pointer is kept, so the caller's tables must outlive their use here. Null brings
	// back the built-in ones.
	activeTables = tables != nullptr ? tables : &builtInTables;
	// Problems point into the tables, so they go with them.
	fs_velMorPackProblems.Clear();
	fs_velMorPackProblemDetails.Empty();
	fs_velMorPackProblemsMayRaise = false;
}

// The result says whether the file itself could be examined. The pack checksum and file count are
// filled in even when it could not, so a stamp must not be compared after a false return.
bool FS_StampVelmorPak(const pack_t *pak, velMorPakStamp_s &stamp) {
	stamp = velMorPakStamp_s();
	bool stamped = false;
	if (pak != nullptr) {
		if (FILE *f = std::fopen(pak->osPath.c_str(), "rb")) {
			struct stat st;
			// Asking the open handle rather than the path ties all the values to one file, even if
			// the path is replaced meanwhile.
			if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
				stamp.size = static_cast<uint64_t>(st.st_size);
				stamp.modified = Nanoseconds(st.st_mtim);
				stamp.changed = Nanoseconds(st.st_ctim);
				stamp.fileId = static_cast<uint64_t>(st.st_ino);
				stamped = true;
			}
			std::fclose(f);
		}
		stamp.packChecksum = pak->checksum;
		stamp.fileCount = static_cast<uint32_t>(pak->numFiles);
	}
	return stamped;
}

void FS_ParseVerifiedVelmorPaks(const char *text, int length, kaList<verifiedVelmorPak_s> &list) {
	list.Clear();
	const int headerLength = static_cast<int>(std::strlen(FS_VERIFIED_PAKS_HEADER));
	// The header has to be followed directly by a line feed. On any mismatch the list stays empty,
	// which just means that no pack counts as verified.
	if (text == nullptr || length < 1 || length > MAX_VERIFIED_PAKS_FILE || length < headerLength + 1 ||
	    std::memcmp(text, FS_VERIFIED_PAKS_HEADER, headerLength) != 0 || text[headerLength] != '\n') {
		return;
	}
	const char *end = text + length;
	const char *cursor = text + headerLength + 1;
	while (cursor < end && list.Num() < MAX_VERIFIED_PAKS) {
		const char *lineEnd = static_cast<const char *>(std::memchr(cursor, '\n', end - cursor));
		// A last line without a line feed may have been cut short, so it is dropped rather than
		// parsed.
		if (lineEnd == nullptr) {
			break;
		}
		verifiedVelmorPak_s record;
		// A malformed line is skipped by itself; the records around it still count.
		if (ParseVerifiedLine(cursor, lineEnd, record)) {
			list.Append(record);
		}
		cursor = lineEnd + 1;
	}
}

// A matching name is not enough: the pack must also belong to "basevlq". A pak0.pk4 in a mod
// folder gets null here and so is neither a pure nor a client-only runtime pack.
const velMorPackTableEntry_s *kaFileSystemLocal::FindVelmorPackTableEntry(const pack_t *pak) const {
	if (pak == nullptr || !IsGameDirPack(pak, RUNTIME_DIR)) {
		return nullptr;
	}
	const velMorContentPackTables_s &tables = FS_ContentPackTables();
	const char *name = FS_PackFileName(pak->osPath.c_str());
	for (int i = 0; i < tables.numRuntime; i++) {
		if (kaStr::Icmp(name, tables.runtime[i].fileName) == 0) {
			return &tables.runtime[i];
		}
	}
	return nullptr;
}

bool kaFileSystemLocal::IsVelmorPurePack(const pack_t *pak) const {
	const velMorPackTableEntry_s *entry = FindVelmorPackTableEntry(pak);
	return entry != nullptr && !entry->clientOnly;
}

bool kaFileSystemLocal::IsVelmorClientOnlyPack(const pack_t *pak) const {
	const velMorPackTableEntry_s *entry = FindVelmorPackTableEntry(pak);
	return entry != nullptr && entry->clientOnly;
}

// Recognises the pack by two files inside it, not by name or folder, so a renamed copy is found as
// well.
bool kaFileSystemLocal::IsVelmorCorePackCopy(const pack_t *pak) const {
	return PackHasFile(pak, "velmor_defaults.cfg") && PackHasFile(pak, "strings/english_velmor.lang");
}

// True for a mod that does not name "basevlq" as its base: fs_game "mymod" with an empty
// fs_game_base qualifies. With fs_game_base "basevlq" it is false, and ValidateVelmorPaks tests
// for that case itself.
bool kaFileSystemLocal::UsesVelmorRuntimeUnderlay() const {
	const char *game = fs_game.GetString();
	return game[0] != '\0' && kaStr::Icmp(game, RETAIL_DIR) != 0 && kaStr::Icmp(game, RUNTIME_DIR) != 0 &&
	       kaStr::Icmp(fs_game_base.GetString(), RUNTIME_DIR) != 0;
}

// The runtime table is asked first and the retail table second, where the name alone decides. The
// pack must not be null, since its path is read once the first lookup gives nothing.
int kaFileSystemLocal::PureStatusFromPackTables(const pack_t *pak) const {
	if (const velMorPackTableEntry_s *entry = FindVelmorPackTableEntry(pak)) {
		return entry->clientOnly ? pureStatusNever : pureStatusAlways;
	}
	const char *name = FS_PackFileName(pak->osPath.c_str());
	for (const officialPk4_s *row = FS_ContentPackTables().official; row->name != nullptr; row++) {
		if (kaStr::Icmp(name, row->name) == 0) {
			// A listed pack that is not always pure gets the same answer as an unlisted one.
			return row->alwaysPure ? pureStatusAlways : pureStatusUnknown;
		}
	}
	return pureStatusUnknown;
}

// Every failure, from a missing file to a short read, leaves the list empty, and the caller then
// hashes each pack.
void kaFileSystemLocal::ReadVerifiedVelmorPaks(kaList<verifiedVelmorPak_s> &list) {
	list.Clear();
	const kaStr path = RelativePathToOSPath(FS_VERIFIED_PAKS_FILE, "fs_cachepath");
	kaFile *f = OpenExplicitFileRead(path.c_str());
	if (f == nullptr) {
		return;
	}
	const int length = f->Length();
	if (length >= 1 && length <= MAX_VERIFIED_PAKS_FILE) {
		kaList<char> text;
		text.SetNum(length);
		if (f->Read(text.Ptr(), length) == length) {
			FS_ParseVerifiedVelmorPaks(text.Ptr(), length, list);
		}
	}
	CloseFile(f);
}

kaStr FS_FormatVerifiedVelmorPaks(const kaList<verifiedVelmorPak_s> &list) {
	kaStr text(FS_VERIFIED_PAKS_HEADER);
	text += '\n';
	for (int i = 0; i < list.Num(); i++) {
		const verifiedVelmorPak_s &record = list[i];
		const velMorPakStamp_s &s = record.stamp;
		// Field order and the blank after each number, the last included, must match
		// ParseVerifiedLine, or the records are rejected when read back. Hexadecimal has to stay
		// lower case for the same reason.
		text += va("%s %llx %llx %llx %llx %llx %x %x ", record.md5, static_cast<unsigned long long>(s.size),
		           static_cast<unsigned long long>(s.modified), static_cast<unsigned long long>(s.changed),
		           static_cast<unsigned long long>(s.reserved), static_cast<unsigned long long>(s.fileId),
		           s.packChecksum, s.fileCount);
		text += record.osPath;
		text += '\n';
	}
	return text;
}

bool kaFileSystemLocal::WriteVerifiedVelmorPaks(const kaList<verifiedVelmorPak_s> &list) {
	const kaStr text = FS_FormatVerifiedVelmorPaks(list);
	// The process number in the name keeps two running instances from writing to the same staging
	// file.
	const kaStr staged = va("generated/packs/verified.%lu.tmp", static_cast<unsigned long>(getpid()));
	// The staged file replaces the real one only after its full length has been written, so a
	// failed write leaves the earlier record in place.
	const bool written = WriteFile(staged.c_str(), text.c_str(), text.Length(), "fs_cachepath") == text.Length() &&
	                     PromoteFile(staged.c_str(), FS_VERIFIED_PAKS_FILE, "fs_cachepath");
	if (!written) {
		RemoveFileChecked(staged.c_str(), "fs_cachepath");
	}
	return written;
}

// Checks each runtime pack against its expected MD5, hashing it only when no stored record vouches
// for it. False means at least one problem was kept; onlyClientPacks then tells whether the client
// could still report it later. A dedicated server can get true with client-only packs missing or
// changed.
bool kaFileSystemLocal::ValidateVelmorPaks(kaStr &problems, bool &onlyClientPacks) {
	problems.Empty();
	onlyClientPacks = true;
	fs_velMorPackProblems.Clear();
	fs_velMorPackProblemDetails.Empty();
	// Skips the check when "basevlq" takes no part, as with an empty fs_game and no fs_game_base.
	if (kaStr::Icmp(fs_game.GetString(), RUNTIME_DIR) != 0 && kaStr::Icmp(fs_game_base.GetString(), RUNTIME_DIR) != 0 &&
	    !UsesVelmorRuntimeUnderlay()) {
		return true;
	}
	const bool server = Com_IsDedicatedServer();
	const bool cache = fs_cacheVerifiedPaks.GetBool();
	kaList<verifiedVelmorPak_s> verified;
	if (cache) {
		ReadVerifiedVelmorPaks(verified);
	}
	bool recorded = false;

	// A problem with a client-only pack stops only the client; on the server it is reported and passed over.
	const auto addProblem = [&](const velMorPackTableEntry_s &row, int missing, const kaStr &line) {
		// Returning before anything is stored is what keeps such a pack from affecting the
		// function's result on a server.
		if (server && row.clientOnly) {
			if (missing) {
				common->Printf("Client-only pk4 %s/%s (%s) is not installed; this server does not need it\n",
				               RUNTIME_DIR, row.fileName, row.description);
			} else {
				kaStr shown(line);
				shown.StripTrailing('\n');
				common->Warning("Ignoring client-only pk4 that does not match this server: %s", shown.c_str());
			}
			return;
		}
		problems += line;
		velMorPackProblem_s problem;
		// Points into the active table instead of copying the row, so the problem list is valid
		// only as long as that table is active.
		problem.entry = &row;
		problem.missing = missing;
		fs_velMorPackProblems.Append(problem);
		if (server || !row.clientOnly) {
			onlyClientPacks = false;
		}
	};

	const velMorContentPackTables_s &tables = FS_ContentPackTables();
	for (int i = 0; i < tables.numRuntime; i++) {
		const velMorPackTableEntry_s &row = tables.runtime[i];
		pack_t *pak = FindGamePackByName(row.fileName, RUNTIME_DIR);
		if (pak == nullptr) {
			addProblem(row, 1,
			           va("missing %s/%s, %s (expected checksum %s)\n", RUNTIME_DIR, row.fileName, row.description,
			              row.expectedDigest));
			continue;
		}
		const char *osPath = pak->osPath.c_str();
		velMorPakStamp_s stamp;
		// With fs_cacheVerifiedPaks off this is false, so the pack is always hashed and no record
		// of it is made.
		const bool stamped = cache && FS_StampVelmorPak(pak, stamp);
		if (stamped) {
			bool unchanged = false;
			for (int r = 0; r < verified.Num(); r++) {
				if (verified[r].osPath.Cmp(osPath) == 0) {
					// The stored digest is compared with the one this build expects, so a record
					// made for another release does not pass, even if the file has not changed.
					unchanged = verified[r].stamp == stamp && kaStr::Icmp(verified[r].md5, row.expectedDigest) == 0;
					break;
				}
			}
			if (unchanged) {
				common->Printf("Verified pk4 %s: unchanged since its checksum was recorded\n", osPath);
				// Skips the hash and also leaves recorded alone, so a start where nothing changed
				// does not rewrite the file.
				continue;
			}
		}
		const int start = Sys_Milliseconds();
		char digest[33];
		if (!MD5_FileChecksum(osPath, digest)) {
			addProblem(row, 0, va("could not read %s for checksum validation\n", osPath));
			continue;
		}
		if (kaStr::Icmp(digest, row.expectedDigest) != 0) {
			addProblem(row, 0,
			           va("checksum mismatch for %s/%s, %s (expected %s, got %s from %s)\n", RUNTIME_DIR, row.fileName,
			              row.description, row.expectedDigest, digest, osPath));
			continue;
		}
		common->Printf("Verified pk4 %s: hashed in %d ms\n", osPath, Sys_Milliseconds() - start);
		if (!stamped) {
			continue;
		}
		// Kept only when the file did not change while it was hashed.
		velMorPakStamp_s after;
		// Otherwise the stamp of the new contents could be stored with a digest taken from the old
		// ones.
		if (!FS_StampVelmorPak(pak, after) || !(after == stamp)) {
			continue;
		}
		// Records are one line each, so a path holding a line break cannot be stored.
		if (std::strpbrk(osPath, "\r\n") == nullptr) {
			// Going backwards keeps the remaining indexes valid while entries are removed.
			for (int r = verified.Num() - 1; r >= 0; r--) {
				if (verified[r].osPath.Cmp(osPath) == 0) {
					verified.RemoveIndex(r);
				}
			}
			verifiedVelmorPak_s record;
			record.osPath = osPath;
			record.stamp = stamp;
			std::memcpy(record.md5, digest, sizeof(record.md5));
			// New records go to the front, so cutting the list to 16 drops those at the back,
			// which have gone longest without being hashed.
			verified.Insert(record, 0);
			if (verified.Num() > MAX_VERIFIED_PAKS) {
				verified.SetNum(MAX_VERIFIED_PAKS);
			}
		}
		recorded = true;
	}
	fs_velMorPackProblemDetails = problems;
	if (!problems.IsEmpty()) {
		// Leaving here means nothing is saved when any problem was kept, so good packs hashed in
		// this run are hashed again next time.
		return false;
	}
	// Failing to save the record costs time at the next start but does not fail the check.
	if (recorded && !WriteVerifiedVelmorPaks(verified)) {
		common->Printf("Could not record the verified pk4 checksums in %s; the packs will be hashed again at the "
		               "next startup\n",
		               RelativePathToOSPath(FS_VERIFIED_PAKS_FILE, "fs_cachepath"));
	}
	return true;
}

// Looks for retail names inside "basevlq" and returns true when it finds some, the opposite sense
// of the two Validate methods.
bool kaFileSystemLocal::FindMisplacedOfficialPaks(kaStr &findings) {
	findings.Empty();
	for (const officialPk4_s *row = FS_ContentPackTables().official; row->name != nullptr; row++) {
		const pack_t *retail = FindGamePackByName(row->name, RETAIL_DIR);
		const pack_t *misplaced = FindGamePackByName(row->name, RUNTIME_DIR);
		if (misplaced == nullptr) {
			continue;
		}
		// Cannot fire for rows with checksum 0, which includes the whole built-in table; those
		// fall to one of the two messages below.
		if (!OfficialChecksumMatches(*row, misplaced->checksum)) {
			findings +=
			    va("%s was found in %s with checksum 0x%08x but belongs in %s (expected 0x%08x from %s)\n", row->name,
			       RUNTIME_DIR, misplaced->checksum, RETAIL_DIR, row->checksum, misplaced->osPath.c_str());
		} else if (retail != nullptr) {
			findings += va("%s was found in both %s and %s; remove the copy from %s (%s)\n", row->name, RETAIL_DIR,
			               RUNTIME_DIR, RUNTIME_DIR, misplaced->osPath.c_str());
		} else {
			findings += va("%s was found in %s but belongs in %s (%s)\n", row->name, RUNTIME_DIR, RETAIL_DIR,
			               misplaced->osPath.c_str());
		}
	}
	return !findings.IsEmpty();
}

bool kaFileSystemLocal::ValidateRequiredOfficialPaks(kaStr &problems) {
	problems.Empty();
	for (const officialPk4_s *row = FS_ContentPackTables().official; row->name != nullptr; row++) {
		const pack_t *pak = FindGamePackByName(row->name, RETAIL_DIR);
		// Printed for optional packs as well, which is why it stands before the required test.
		if (pak != nullptr && row->checksum == 0) {
			common->Printf("%s: present, no reference checksum to verify\n", pak->osPath.c_str());
		}
		if (!row->required) {
			continue;
		}
		if (pak == nullptr) {
			// The pack is looked up in "tzbase" only, so a copy lying in "basevlq" still counts as
			// missing.
			problems += va("missing %s (expected 0x%08x)\n", row->name, row->checksum);
		} else if (!OfficialChecksumMatches(*row, pak->checksum)) {
			problems += va("checksum mismatch for %s (expected 0x%08x, got 0x%08x from %s)\n", row->name, row->checksum,
			               pak->checksum, pak->osPath.c_str());
		}
	}
	return problems.IsEmpty();
}

// Retail packs must match by name, checksum and folder; runtime packs by name and folder, with no
// digest taken here.
bool kaFileSystemLocal::IsShippedPack(const pack_t *pak) const {
	if (pak == nullptr) {
		return false;
	}
	const char *name = FS_PackFileName(pak->osPath.c_str());
	for (const officialPk4_s *row = FS_ContentPackTables().official; row->name != nullptr; row++) {
		if (kaStr::Icmp(name, row->name) == 0) {
			if (OfficialChecksumMatches(*row, pak->checksum) && IsGameDirPack(pak, RETAIL_DIR)) {
				return true;
			}
			// The name was found but the pack failed the other tests, so the remaining rows are
			// skipped and the runtime names get their turn.
			break;
		}
	}
	// These names are fixed here and not read from the active tables, so a new runtime pack has to
	// be added in both places.
	for (const char *runtime : {"pak0.pk4", "pak1.pk4", "pak2.pk4"}) {
		if (kaStr::Icmp(name, runtime) == 0) {
			return IsGameDirPack(pak, RUNTIME_DIR);
		}
	}
	return false;
}

// Runs the runtime check first, then the two retail checks. Search diagnostics are printed ahead
// of each fatal error, so the log shows which folders were looked at.
void kaFileSystemLocal::CheckStartupContentPacks() {
	kaStr problems;
	bool onlyClientPacks = true;
	if (!ValidateVelmorPaks(problems, onlyClientPacks)) {
		PrintContentSearchDiagnostics();
		// Reached when a pack the engine cannot do without has failed. If only client packs
		// failed, control goes on to the retail checks.
		if (!onlyClientPacks) {
			common->FatalError("velMor runtime content packs in '%s' are missing or modified.\n\n%s\nRebuild or "
			                   "reinstall velMor %s so %s match this engine; packages are at %s. Retail Tharn 4 PK4s "
			                   "belong in '%s', not '%s'.",
			                   RUNTIME_DIR, problems.c_str(), FS_VELMOR_BASE_VERSION,
			                   ExpectedRuntimePackPaths().c_str(), VELMOR_RELEASE_PAGE, RETAIL_DIR, RUNTIME_DIR);
		}
		common->Printf("velMor client content packs are missing or modified:\n%s", problems.c_str());
		// Set once the deferred call has been made, so a problem found by a later check is raised
		// straight away and does not wait for a call that has already passed.
		if (fs_velMorPackProblemsMayRaise) {
			FS_RaiseDeferredContentPackFailure();
		}
	}
	if (!fs_validateOfficialPaks.GetBool()) {
		return;
	}
	kaStr findings;
	// Comes before the required check so that a pack in the wrong folder is reported as misplaced
	// and not just as missing.
	if (FindMisplacedOfficialPaks(findings)) {
		PrintContentSearchDiagnostics();
		common->FatalError("Retail Tharn 4 media pk4 files must be installed in '%s', not '%s'.\n\n%s\nMove the listed "
		                   "files into '<Tharn 4 install root>/%s', or remove them from '%s' and launch with +set "
		                   "fs_basepath pointing at a Tharn 4 install root that contains '%s'. The '%s' directory is "
		                   "reserved for velMor runtime files such as pak0.pk4, pak1.pk4, mod.json, and game modules.",
		                   RETAIL_DIR, RUNTIME_DIR, findings.c_str(), RETAIL_DIR, RUNTIME_DIR, RETAIL_DIR, RUNTIME_DIR);
	}
	// The callee empties problems first, so no text from the runtime check above leaks into this
	// message.
	if (!ValidateRequiredOfficialPaks(problems)) {
		PrintContentSearchDiagnostics();
		common->FatalError(
		    "Required official Tharn 4 media pk4 files are missing from '%s' or modified.\n\n%s\nvelMor "
		    "reads the retail Tharn 4 assets from '<Tharn 4 install root>/%s'. Put pak001.pk4 through "
		    "pak022.pk4 in that folder, or launch with +set fs_basepath pointing at the install root that "
		    "contains it. Do not put retail pk4 files in '%s'; that directory is reserved for velMor "
		    "runtime files.",
		    RETAIL_DIR, problems.c_str(), RETAIL_DIR, RUNTIME_DIR);
	}
}

void FS_RaiseDeferredContentPackFailure() {
	// Set even when there is nothing to report, since it marks that from here on problems can be
	// raised directly.
	fs_velMorPackProblemsMayRaise = true;
	if (fs_velMorPackProblems.Num() == 0) {
		return;
	}
	kaStr message = FS_LocalizedOr(
	    "#str_231700", "velMor cannot start because a content pack is missing or does not match this version.");
	message += "\n\n";
	for (int i = 0; i < fs_velMorPackProblems.Num(); i++) {
		const velMorPackProblem_s &problem = fs_velMorPackProblems[i];
		const velMorPackTableEntry_s &row = *problem.entry;
		const char *description = FS_LocalizedOr(row.descriptionKey, row.description);
		// A translation must keep its places in the order file name, description, folder, because
		// FS_FillTextPlaces fills them by position.
		const char *format =
		    problem.missing
		        ? FS_LocalizedOr("#str_231704", "%s (%s) is missing from the %s folder.")
		        : FS_LocalizedOr("#str_231705", "%s (%s) in the %s folder does not match this version of velMor.");
		message += FS_FillTextPlaces(format, {row.fileName, description, RUNTIME_DIR});
		message += '\n';
	}
	message += '\n';
	message +=
	    FS_FillTextPlaces(FS_LocalizedOr("#str_231706", "Install the full velMor %s package, or download each listed "
	                                                    "pack for that version from %s and save it in the %s "
	                                                    "folder under the same name."),
	                      {FS_VELMOR_BASE_VERSION, VELMOR_RELEASE_PAGE, RUNTIME_DIR});
	// The details are the lines gathered by ValidateVelmorPaks, with digests and paths; they are
	// not translated.
	if (!fs_velMorPackProblemDetails.IsEmpty()) {
		message += "\n\n";
		message += FS_LocalizedOr("#str_231707", "Details:");
		message += '\n';
		message += fs_velMorPackProblemDetails;
	}
	// The finished text goes in as an argument, so a percent sign in a path or translation is not
	// read as a format.
	common->FatalError("%s", message.c_str());
}
