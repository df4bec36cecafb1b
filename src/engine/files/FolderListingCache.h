#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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

	Where the kernel reports changes (inotify), a folder named by a
	plain absolute path is also kept by that path, watched together
	with every folder above it, and answered with no stat at all
	until a change to the folder, or to any name on the way to it,
	is taken in by Refresh. Refresh is one read of the change queue,
	so a file made by anyone before an open began is seen by it.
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
	// Kernel watches held at most; past it every watch is dropped and taken again as needed.
	static constexpr int MAX_WATCHES = 4 * MAX_FOLDERS;
	// A folder changed this recently may change again without its times moving.
	static constexpr int64_t RACY_MARGIN_NS = 2000000000;

	kaFolderListingCache() = default;
	~kaFolderListingCache();
	kaFolderListingCache(const kaFolderListingCache &) = delete;
	kaFolderListingCache &operator=(const kaFolderListingCache &) = delete;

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

	// Takes in the changes reported since the last call; FindWatched answers from what they left.
	void Refresh();
	// folder: a plain absolute path as written (no "//", "/./", "/../" or trailing '/'). With change
	// notifications, fills exact (an entry spelled as name) and firstFile (the first entry, in
	// listing order, of no directory kind that equals name without regard to case), each with
	// its kind now, and returns 1; -1 when no folder is spelled so (the caller then looks for
	// other spellings); 0 when it cannot answer, which leaves the caller to the stat of the folder
	// (no notifications, the folder unreadable or reached through a link).
	int FindWatched(std::string_view folder, const char *name, match_t *exact, match_t *firstFile);
	// What a watched folder's kept listing alone tells of name: nothing of any kind spelled like it
	// in any case (nothing opens there by that name); name as written a regular file (which the
	// open takes before any other spelling); or unknown (not watched, a link, only other spellings,
	// anything else), which sends the caller to FindWatched. Reads and watches nothing new.
	enum spelling_t { SPELLING_UNKNOWN, SPELLING_NONE, SPELLING_REGULAR_AS_WRITTEN };
	spelling_t WatchedSpelling(std::string_view folder, std::string_view name);
	// On by default where the kernel offers them; the tests turn them off to see the stat path.
	void SetChangeNotifications(bool on);

	void Clear();

	// How many folders were read since the start, and how many listings are kept; the tests watch
	// them.
	int NumListingsRead() const;
	int NumFolders() const;
	int NumWatchedFolders() const;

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
	struct textHash_t {
		using is_transparent = void;
		size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
	};
	using firstByFolded_t = std::unordered_map<std::string, int, textHash_t, std::equal_to<>>;
	struct listing_t {
		folderStamp_t stamp;
		bool trusted = false; // only these are kept, to answer again while the stamp holds
		bool absent = false;  // watched side: no folder of this spelling, while its parent says so
		std::vector<entry_t> entries;
		firstByFolded_t firstByFolded;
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

	// The watched side; all under the mutex.
	bool OpenNotifications();
	void DropWatches();
	enum watchResult_t { WATCH_FAILED, WATCH_ABSENT, WATCH_TAKEN };
	watchResult_t WatchFolderAndAbove(const std::string &folder);
	void ForgetWatched(const std::string &path, bool withBelow);
	void UnbindWatches(const std::string &path);
	void TakeEvent(int wd, uint32_t mask, const char *name);

	mutable std::mutex mutex;
	bool notificationsWanted = true;
	bool notificationsTried = false;
	int notifyFd = -1;
	uint64_t changesTaken = 0; // events taken in; a listing read across one is not kept
	std::unordered_map<int, std::vector<std::string>> watchPaths; // the folders behind each watch
	std::map<std::string, int, std::less<>> watchByPath; // in order, for what lies below a path
	std::unordered_map<std::string, listing_t, textHash_t, std::equal_to<>> watched;
	std::set<std::string, std::less<>> watchedOrder; // the same paths in order, for what lies below one
	size_t watchedNames = 0;
	listingMap_t listings;
	std::list<folderKey_t> ages; // most recently used first
	size_t numNames = 0;
	int listingsRead = 0;
	std::unordered_map<std::string, missing_t> missing;
};
