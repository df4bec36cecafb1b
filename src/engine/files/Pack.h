#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/strings/Str.h"
#include "lib/containers/List.h"

class kaDict;
struct zipArchiveFile_t;

// What an add-on archive's "addon.conf" declares: the checksums of the packs it needs and its maps.
struct addonDefinition_t {
	kaList<int> depends;
	kaList<kaDict *> mapDecls;

	addonDefinition_t() = default;
	~addonDefinition_t();
	addonDefinition_t(const addonDefinition_t &) = delete;
	addonDefinition_t &operator=(const addonDefinition_t &) = delete;
};

// Parses the text of "addon.conf"; null on any error.
addonDefinition_t *ParseAddonDef(const char *text, int length);

// One member of a loaded archive.
struct fileInPack_s {
	kaStr name;                   // lower-cased, backslashes turned into '/'
	uint32_t position = 0;        // offset of the member's entry in the central directory
	uint32_t size = 0;            // uncompressed size
	uint32_t crc = 0;             // CRC-32 as the central directory records it
	fileInPack_s *next = nullptr; // next record of the same bucket
	// In the pack's name index: the next older record of the very same name, if any.
	fileInPack_s *nextSameName = nullptr;
	bool indexed = false;
	// A name that is absolute or climbs with "..", or a size the stored data cannot hold, is kept
	// for the checksum and the count only: it is in no bucket and in no listing.
	bool refused = false;
};

enum {
	BINARY_UNKNOWN = 0,
	BINARY_YES = 1,
	BINARY_NO = 2
};

static const int FILE_HASH_SIZE = 1024;

// Pure status of a pack, computed on first use and cached in pack_t::pureStatus.
enum pureStatus_t {
	pureStatusUnknown = 0,
	pureStatusNeutral = 1, // enters the pure list only if a file was read from it
	pureStatusAlways = 2,
	pureStatusNever = 3    // never enters it and is always usable
};

// One loaded pk4 archive.
struct pack_t {
	kaStr osPath;
	void *handle = nullptr;       // shared minizip handle, positioned on members as they are opened
	std::mutex handleMutex;       // members may be opened from several threads
	zipArchiveFile_t *archive = nullptr; // the archive file members read by offset; one reference
	uint32_t checksum = 0;
	int numFiles = 0;             // entries in the central directory
	int length = 0;               // size of the archive file
	bool referenced = false;
	int binaryStatus = BINARY_UNKNOWN;
	bool isAddon = false;
	bool addonSearched = false;
	addonDefinition_t *addonInfo = nullptr;
	int pureStatus = 0;
	bool newlyDownloaded = false;
	fileInPack_s *hashTable[FILE_HASH_SIZE] = {};
	fileInPack_s *members = nullptr; // numFiles records in central-directory order
	// Every listed name once, by a hash of the whole name, in an open-addressed table of twice the
	// names or more: a lookup is one probe where the buckets above, fixed in number and keyed by a
	// weak hash of the name up to its dot, chain dozens of members. The buckets stay for what
	// walks them in their order. Names holding ':' (which compares as '/') are left to the buckets.
	struct nameSlot_t {
		uint32_t hash;
		uint32_t member; // the latest record of the name, as its place in members
		// The member's name text, null for an empty slot: a probe compares it without first
		// loading the member, and sixteen bytes a slot keep the table small.
		const char *name;
	};
	std::vector<nameSlot_t> nameIndex;
	bool colonNames = false;
};
