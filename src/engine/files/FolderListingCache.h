#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/*
==============================================================
	kaFolderListingCache: the native folder listings that case
	resolution searches, kept so that repeated opens stop reading
	folders.

	A listing is keyed by the folder's identity (device and inode)
	and answered only while a fresh stat of the folder shows the
	same modification and change times, size and link count. A
	listing taken while either time was still within a couple of
	seconds of "now" is used once and taken again next time: a
	change in the same clock tick would leave the times unchanged.
	Staleness therefore costs a new listing, never a wrong answer.
==============================================================
*/
class kaFolderListingCache {
public:
	// How an entry counts, as the platform's listing classifies it.
	enum entryKind_t : uint8_t {
		ENTRY_REGULAR,   // a regular file
		ENTRY_DIRECTORY, // a directory
		ENTRY_OTHER,     // a FIFO, device or socket: a file that is no regular file
		ENTRY_FOLLOW,    // a symbolic link: its kind is its target's, looked up on every use
	};

	struct match_t {
		std::string name;
		entryKind_t kind = ENTRY_OTHER; // never ENTRY_FOLLOW: a link answers with its target's kind
	};

	static constexpr int MAX_FOLDERS = 1024;
	static constexpr int MAX_NAMES = 262144; // over every cached folder
	static constexpr int MAX_MISSING = 4096;
	// A folder changed this recently may change again without its times moving.
	static constexpr int64_t RACY_MARGIN_NS = 2000000000;

	// folder: the path statted into folderStat, which must be a directory. Finds the entry name of
	// the wanted kind (a directory, or anything else): the exact spelling first, then the first
	// entry in listing order that equals it without regard to case. 1 found, 0 none, -1 when the
	// folder cannot be listed.
	int Find(const char *folder, const struct stat &folderStat, const char *name, bool wantDirectory, match_t &found);
	// Every entry of the folder, of any kind, equal to name without regard to case, in listing
	// order, with a linked entry's kind taken from its target now; -1 when the folder cannot be
	// listed.
	int FindAll(const char *folder, const struct stat &folderStat, const char *name, std::vector<match_t> &out);

	// The folders known not to exist: path was missing because its ancestor held no directory
	// spelled like segment in any case. Still true while the ancestor's listing says so.
	bool KnownMissing(const std::string &path);
	void RememberMissing(const std::string &path, const std::string &ancestor, const std::string &segment);

	void Clear();

	// How many folders were read since the start, and how many listings are kept; the tests watch
	// them.
	int NumListingsRead() const;
	int NumFolders() const;

private:
	struct folderKey_t {
		dev_t device;
		ino_t inode;
		bool operator==(const folderKey_t &o) const { return device == o.device && inode == o.inode; }
	};
	struct folderKeyHash_t {
		size_t operator()(const folderKey_t &k) const {
			return std::hash<uint64_t>()(static_cast<uint64_t>(k.inode) * 0x9E3779B97F4A7C15ull ^
			                             static_cast<uint64_t>(k.device));
		}
	};
	struct folderStamp_t {
		int64_t mtimeNs = 0;
		int64_t ctimeNs = 0;
		int64_t size = 0;
		uint64_t links = 0;
		bool operator==(const folderStamp_t &o) const {
			return mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs && size == o.size && links == o.links;
		}
	};
	struct entry_t {
		std::string name;
		entryKind_t kind;
		int nextSameFold; // the next entry, in listing order, with the same folded name; -1 at the end
	};
	struct listing_t {
		folderStamp_t stamp;
		bool trusted = false; // only these are kept, to answer again while the stamp holds
		std::vector<entry_t> entries;
		std::unordered_map<std::string, int> firstByFolded;
		std::list<folderKey_t>::iterator age;
	};
	struct missing_t {
		std::string ancestor;
		std::string segment;
	};

	static folderStamp_t StampOf(const struct stat &st);
	static std::string Folded(const char *name);
	static entryKind_t KindNow(const char *folder, const entry_t &e);
	static bool ReadListing(const char *folder, listing_t &out);

	// Calls answer, with the mutex held, on the folder's current listing (read again when stale);
	// false when the folder cannot be listed.
	template <typename answer_t>
	bool WithListing(const char *folder, const struct stat &folderStat, answer_t &&answer);
	using listingMap_t = std::unordered_map<folderKey_t, listing_t, folderKeyHash_t>;
	void Forget(listingMap_t::iterator it);
	void Evict();

	mutable std::mutex mutex;
	listingMap_t listings;
	std::list<folderKey_t> ages; // most recently used first
	size_t numNames = 0;
	int listingsRead = 0;
	std::unordered_map<std::string, missing_t> missing;
};
