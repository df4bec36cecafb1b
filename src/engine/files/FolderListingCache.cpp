#include "engine/files/FolderListingCache.h"

#include <dirent.h>

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

int64_t Nanoseconds(const struct timespec &t) {
	return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string EntryPath(const char *folder, const std::string &name) {
	std::string path(folder);
	if (path.empty() || path.back() != '/') {
		path += '/';
	}
	path += name;
	return path;
}

} // namespace

kaFolderListingCache::folderStamp_t kaFolderListingCache::StampOf(const struct stat &st) {
	folderStamp_t stamp;
	stamp.mtimeNs = Nanoseconds(st.st_mtim);
	stamp.ctimeNs = Nanoseconds(st.st_ctim);
	stamp.size = static_cast<int64_t>(st.st_size);
	stamp.links = static_cast<uint64_t>(st.st_nlink);
	return stamp;
}

// Only 'A' to 'Z' fold, as in the engine's case-insensitive name comparison.
std::string kaFolderListingCache::Folded(const char *name) {
	std::string folded(name);
	for (char &c : folded) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return folded;
}

kaFolderListingCache::entryKind_t kaFolderListingCache::KindNow(const char *folder, const entry_t &e) {
	if (e.kind != ENTRY_FOLLOW) {
		return e.kind;
	}
	// A link's target can change without its folder changing.
	struct stat st;
	if (stat(EntryPath(folder, e.name).c_str(), &st) != 0) {
		return ENTRY_OTHER;
	}
	return S_ISDIR(st.st_mode) ? ENTRY_DIRECTORY : S_ISREG(st.st_mode) ? ENTRY_REGULAR : ENTRY_OTHER;
}

bool kaFolderListingCache::ReadListing(const char *folder, listing_t &out) {
	DIR *dir = opendir(folder);
	if (dir == nullptr) {
		return false;
	}
	while (const dirent *d = readdir(dir)) {
		const char *name = d->d_name;
		if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
			continue;
		}
		entry_t e{name, ENTRY_OTHER, -1};
		switch (d->d_type) {
		case DT_DIR:
			e.kind = ENTRY_DIRECTORY;
			break;
		case DT_REG:
			e.kind = ENTRY_REGULAR;
			break;
		case DT_LNK:
			e.kind = ENTRY_FOLLOW;
			break;
		case DT_UNKNOWN: {
			// Some file systems do not say; the entry itself (not its target) is stable.
			struct stat st;
			if (lstat(EntryPath(folder, e.name).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
				e.kind = ENTRY_FOLLOW;
			} else {
				e.kind = S_ISDIR(st.st_mode) ? ENTRY_DIRECTORY : S_ISREG(st.st_mode) ? ENTRY_REGULAR : ENTRY_OTHER;
			}
			break;
		}
		default:
			break;
		}
		out.entries.push_back(std::move(e));
	}
	closedir(dir);

	// Chain the entries of one folded name in listing order.
	std::unordered_map<std::string, int> lastByFolded;
	for (int i = 0; i < static_cast<int>(out.entries.size()); i++) {
		std::string folded = Folded(out.entries[i].name.c_str());
		auto last = lastByFolded.find(folded);
		if (last == lastByFolded.end()) {
			out.firstByFolded.emplace(folded, i);
			lastByFolded.emplace(std::move(folded), i);
		} else {
			out.entries[last->second].nextSameFold = i;
			last->second = i;
		}
	}
	return true;
}

void kaFolderListingCache::Forget(listingMap_t::iterator it) {
	numNames -= it->second.entries.size();
	ages.erase(it->second.age);
	listings.erase(it);
}

void kaFolderListingCache::Evict() {
	while (!ages.empty() && (listings.size() > static_cast<size_t>(MAX_FOLDERS) || numNames > static_cast<size_t>(MAX_NAMES))) {
		Forget(listings.find(ages.back()));
	}
}

template <typename answer_t>
bool kaFolderListingCache::WithListing(const char *folder, const struct stat &folderStat, answer_t &&answer) {
	const folderKey_t key{folderStat.st_dev, folderStat.st_ino};
	const folderStamp_t stamp = StampOf(folderStat);
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = listings.find(key);
		if (it != listings.end() && it->second.stamp == stamp) {
			ages.splice(ages.begin(), ages, it->second.age);
			answer(it->second);
			return true;
		}
	}

	// Read without the lock: other threads keep answering from their folders meanwhile.
	listing_t fresh;
	fresh.stamp = stamp;
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	if (!ReadListing(folder, fresh)) {
		return false;
	}
	// Changed within the timestamp granularity of the reading: a later change may keep these times.
	// The change time counts too, as a tool that restores the modification time moves only it.
	fresh.trusted = std::max(stamp.mtimeNs, stamp.ctimeNs) < Nanoseconds(now) - RACY_MARGIN_NS;

	std::lock_guard<std::mutex> lock(mutex);
	listingsRead++;
	answer(fresh);
	auto old = listings.find(key);
	if (old != listings.end()) {
		Forget(old);
	}
	if (fresh.trusted && fresh.entries.size() <= static_cast<size_t>(MAX_NAMES)) {
		numNames += fresh.entries.size();
		ages.push_front(key);
		fresh.age = ages.begin();
		listings.emplace(key, std::move(fresh));
		Evict();
	}
	return true;
}

int kaFolderListingCache::Find(const char *folder, const struct stat &folderStat, const char *name,
                               bool wantDirectory, match_t &found) {
	if (name == nullptr || name[0] == '\0') {
		return 0;
	}
	const std::string folded = Folded(name);
	int result = 0;
	const bool listed = WithListing(folder, folderStat, [&](const listing_t &listing) {
		auto first = listing.firstByFolded.find(folded);
		if (first == listing.firstByFolded.end()) {
			return;
		}
		for (int i = first->second; i != -1; i = listing.entries[i].nextSameFold) {
			const entry_t &e = listing.entries[i];
			const entryKind_t kind = KindNow(folder, e);
			if ((kind == ENTRY_DIRECTORY) != wantDirectory) {
				continue;
			}
			if (e.name == name) {
				found = {e.name, kind};
				result = 1;
				return;
			}
			if (result == 0) {
				found = {e.name, kind};
				result = 1;
			}
		}
	});
	return listed ? result : -1;
}

int kaFolderListingCache::FindAll(const char *folder, const struct stat &folderStat, const char *name,
                                  std::vector<match_t> &out) {
	out.clear();
	const std::string folded = Folded(name != nullptr ? name : "");
	const bool listed = WithListing(folder, folderStat, [&](const listing_t &listing) {
		auto first = listing.firstByFolded.find(folded);
		if (first == listing.firstByFolded.end()) {
			return;
		}
		for (int i = first->second; i != -1; i = listing.entries[i].nextSameFold) {
			out.push_back({listing.entries[i].name, KindNow(folder, listing.entries[i])});
		}
	});
	return listed ? static_cast<int>(out.size()) : -1;
}

bool kaFolderListingCache::KnownMissing(const std::string &path) {
	missing_t known;
	{
		std::lock_guard<std::mutex> lock(mutex);
		auto it = missing.find(path);
		if (it == missing.end()) {
			return false;
		}
		known = it->second;
	}
	struct stat st;
	match_t found;
	if (stat(known.ancestor.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
	    Find(known.ancestor.c_str(), st, known.segment.c_str(), true, found) == 0) {
		return true;
	}
	std::lock_guard<std::mutex> lock(mutex);
	missing.erase(path);
	return false;
}

void kaFolderListingCache::RememberMissing(const std::string &path, const std::string &ancestor,
                                           const std::string &segment) {
	std::lock_guard<std::mutex> lock(mutex);
	if (missing.size() >= static_cast<size_t>(MAX_MISSING)) {
		missing.clear();
	}
	missing[path] = {ancestor, segment};
}

void kaFolderListingCache::Clear() {
	std::lock_guard<std::mutex> lock(mutex);
	listings.clear();
	ages.clear();
	numNames = 0;
	missing.clear();
}

int kaFolderListingCache::NumListingsRead() const {
	std::lock_guard<std::mutex> lock(mutex);
	return listingsRead;
}

int kaFolderListingCache::NumFolders() const {
	std::lock_guard<std::mutex> lock(mutex);
	return static_cast<int>(listings.size());
}
