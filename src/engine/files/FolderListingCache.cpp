#include "engine/files/FolderListingCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <ctime>
#include <utility>

namespace {

int64_t ListingNanoseconds(const struct timespec &t) {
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

// What changes a watched folder's listing or the way to it. A change of a file's contents or
// rights changes neither; a folder made unreadable only makes the open that follows fail.
const uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                            IN_ONLYDIR | IN_DONT_FOLLOW;

// A path the watches can stand for: absolute, each segment named once, so that a change reported
// for a folder and name is a change of every kept path that starts with them.
bool IsPlainAbsolutePath(std::string_view path) {
	if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
		return false;
	}
	for (size_t start = 1; start <= path.size();) {
		size_t end = path.find('/', start);
		if (end == std::string_view::npos) {
			end = path.size();
		}
		const std::string_view segment = path.substr(start, end - start);
		if (segment.empty() || segment == "." || segment == "..") {
			return false;
		}
		start = end + 1;
	}
	return true;
}

} // namespace

kaFolderListingCache::~kaFolderListingCache() {
	if (notifyFd >= 0) {
		close(notifyFd);
	}
}

kaFolderListingCache::folderStamp_t kaFolderListingCache::StampOf(const struct stat &st) {
	folderStamp_t stamp;
	stamp.mtimeNs = ListingNanoseconds(st.st_mtim);
	stamp.ctimeNs = ListingNanoseconds(st.st_ctim);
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
	fresh.trusted = std::max(stamp.mtimeNs, stamp.ctimeNs) < ListingNanoseconds(now) - RACY_MARGIN_NS;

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
	// The watches stay: they are what tells a kept listing from a changed one.
	watched.clear();
	watchedOrder.clear();
	watchedNames = 0;
}

bool kaFolderListingCache::OpenNotifications() {
	if (notifyFd >= 0) {
		return true;
	}
	if (!notificationsWanted || notificationsTried) {
		return false;
	}
	notificationsTried = true;
	notifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	return notifyFd >= 0;
}

void kaFolderListingCache::DropWatches() {
	if (notifyFd >= 0) {
		close(notifyFd);
		notifyFd = -1;
	}
	notificationsTried = false;
	watchPaths.clear();
	watchByPath.clear();
	watched.clear();
	watchedOrder.clear();
	watchedNames = 0;
}

void kaFolderListingCache::SetChangeNotifications(bool on) {
	std::lock_guard<std::mutex> lock(mutex);
	DropWatches();
	notificationsWanted = on;
}

int kaFolderListingCache::NumWatchedFolders() const {
	std::lock_guard<std::mutex> lock(mutex);
	return static_cast<int>(watched.size());
}

// Every folder from the root down to this one gets a watch before its listing is read, so no
// change after the reading can go unreported.
kaFolderListingCache::watchResult_t kaFolderListingCache::WatchFolderAndAbove(const std::string &folder) {
	if (watchByPath.find(folder) != watchByPath.end()) {
		return WATCH_TAKEN;
	}
	for (size_t end = 0;;) {
		const std::string path = end == 0 ? std::string("/") : folder.substr(0, end);
		if (watchByPath.find(path) == watchByPath.end()) {
			if (static_cast<int>(watchByPath.size()) >= MAX_WATCHES) {
				DropWatches();
				return WATCH_FAILED;
			}
			// A link on the way fails here (a watched link would not see its target change). Nothing
			// by the name, below a folder already watched, stays so until that folder reports it.
			const int wd = inotify_add_watch(notifyFd, path.c_str(), WATCH_MASK);
			if (wd < 0) {
				return errno == ENOENT && end != 0 ? WATCH_ABSENT : WATCH_FAILED;
			}
			watchByPath.emplace(path, wd);
			watchPaths[wd].push_back(path);
		}
		if (end == folder.size()) {
			return WATCH_TAKEN;
		}
		end = folder.find('/', end + 1);
		if (end == std::string::npos) {
			end = folder.size();
		}
	}
}

// The folders at and below path are no longer what their watches were taken on.
void kaFolderListingCache::UnbindWatches(const std::string &path) {
	auto unbind = [&](std::map<std::string, int, std::less<>>::iterator it) {
		auto paths = watchPaths.find(it->second);
		if (paths != watchPaths.end()) {
			std::vector<std::string> &bound = paths->second;
			for (size_t i = 0; i < bound.size(); i++) {
				if (bound[i] == it->first) {
					bound.erase(bound.begin() + static_cast<std::ptrdiff_t>(i));
					break;
				}
			}
			if (bound.empty()) {
				inotify_rm_watch(notifyFd, it->second);
				watchPaths.erase(paths);
			}
		}
		return watchByPath.erase(it);
	};
	auto exact = watchByPath.find(path);
	if (exact != watchByPath.end()) {
		unbind(exact);
	}
	const std::string prefix = path == "/" ? path : path + "/";
	for (auto it = watchByPath.lower_bound(prefix);
	     it != watchByPath.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
		it = unbind(it);
	}
}

void kaFolderListingCache::ForgetWatched(const std::string &path, bool withBelow) {
	auto it = watched.find(path);
	if (it != watched.end()) {
		watchedNames -= it->second.entries.size();
		watched.erase(it);
		watchedOrder.erase(path);
	}
	if (!withBelow) {
		return;
	}
	const std::string prefix = path == "/" ? path : path + "/";
	for (auto below = watchedOrder.lower_bound(prefix);
	     below != watchedOrder.end() && below->compare(0, prefix.size(), prefix) == 0;) {
		auto listing = watched.find(*below);
		if (listing != watched.end()) {
			watchedNames -= listing->second.entries.size();
			watched.erase(listing);
		}
		below = watchedOrder.erase(below);
	}
}

void kaFolderListingCache::TakeEvent(int wd, uint32_t mask, const char *name) {
	changesTaken++;
	if ((mask & IN_Q_OVERFLOW) != 0) {
		// Changes were lost: nothing kept can be trusted, nor any watch's path. The next lookup
		// starts over.
		DropWatches();
		return;
	}
	auto paths = watchPaths.find(wd);
	if (paths == watchPaths.end()) {
		return;
	}
	// Copied: unbinding below may drop this very watch.
	const std::vector<std::string> folders = paths->second;
	for (const std::string &folder : folders) {
		if (name[0] != '\0') {
			// The folder's own listing changed, and whatever the name led to is another thing now.
			ForgetWatched(folder, false);
			const std::string below = folder == "/" ? folder + name : folder + "/" + name;
			ForgetWatched(below, true);
			UnbindWatches(below);
		} else if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
			ForgetWatched(folder, true);
			UnbindWatches(folder);
		}
	}
}

void kaFolderListingCache::Refresh() {
	std::lock_guard<std::mutex> lock(mutex);
	if (notifyFd < 0) {
		return;
	}
	alignas(struct inotify_event) char buffer[16384];
	// A queue refilled faster than it is read is as good as overflowed: stop and start over.
	for (int reads = 0;; reads++) {
		if (reads == 64) {
			DropWatches();
			return;
		}
		const ssize_t got = read(notifyFd, buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR) {
			continue;
		}
		if (got <= 0) {
			if (got < 0 && errno != EAGAIN) {
				// A queue that cannot be read reports nothing more: stop trusting it.
				DropWatches();
				notificationsWanted = false;
			}
			return;
		}
		for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
			const struct inotify_event *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
			if (at + static_cast<ssize_t>(sizeof(struct inotify_event) + event->len) > got) {
				DropWatches();
				return;
			}
			TakeEvent(event->wd, event->mask, event->len > 0 ? event->name : "");
			if (notifyFd < 0) {
				return;
			}
			at += static_cast<ssize_t>(sizeof(struct inotify_event)) + event->len;
		}
		// A read that left room for the largest event emptied the queue.
		if (got < static_cast<ssize_t>(sizeof(buffer) - sizeof(struct inotify_event) - NAME_MAX - 1)) {
			return;
		}
	}
}

int kaFolderListingCache::FindWatched(std::string_view folder, const char *name, match_t *exact, match_t *firstFile) {
	if (name == nullptr || name[0] == '\0') {
		return 0;
	}
	// Folded in place: no allocation on the way to the answer.
	char foldedBuffer[256];
	const size_t nameLength = std::strlen(name);
	if (nameLength >= sizeof(foldedBuffer)) {
		return 0;
	}
	for (size_t i = 0; i <= nameLength; i++) {
		const char c = name[i];
		foldedBuffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	}
	const std::string_view folded(foldedBuffer, nameLength);
	// Spelled out only where a link's target must be looked at or the folder read.
	std::string folderPath;
	auto folderText = [&]() -> const char * {
		if (folderPath.empty()) {
			folderPath.assign(folder);
		}
		return folderPath.c_str();
	};
	auto answer = [&](const listing_t &listing) {
		exact->kind = ENTRY_OTHER;
		exact->name.clear();
		firstFile->kind = ENTRY_OTHER;
		firstFile->name.clear();
		auto first = listing.firstByFolded.find(folded);
		if (first == listing.firstByFolded.end()) {
			return;
		}
		bool haveFile = false;
		for (int i = first->second; i != -1; i = listing.entries[i].nextSameFold) {
			const entry_t &e = listing.entries[i];
			const entryKind_t kind = e.kind == ENTRY_FOLLOW ? KindNow(folderText(), e) : e.kind;
			if (e.name == name) {
				*exact = {e.name, kind};
			}
			if (!haveFile && kind != ENTRY_DIRECTORY) {
				*firstFile = {e.name, kind};
				haveFile = true;
			}
		}
	};

	uint64_t changesBefore;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (notifyFd < 0 && !OpenNotifications()) {
			return 0;
		}
		auto it = watched.find(folder);
		if (it != watched.end()) {
			if (it->second.absent) {
				return -1;
			}
			answer(it->second);
			return 1;
		}
		if (!IsPlainAbsolutePath(folder)) {
			return 0;
		}
		const watchResult_t watch = WatchFolderAndAbove(folderText());
		if (watch == WATCH_ABSENT && watched.size() < static_cast<size_t>(MAX_FOLDERS)) {
			listing_t none;
			none.absent = true;
			watchedOrder.insert(folderPath);
			watched.emplace(folderPath, std::move(none));
			return -1;
		}
		if (watch != WATCH_TAKEN) {
			return 0;
		}
		changesBefore = changesTaken;
	}

	// Read without the lock, after the watches: a change while reading is reported, and taken in
	// by a later Refresh.
	listing_t fresh;
	if (!ReadListing(folderText(), fresh)) {
		return 0;
	}
	std::lock_guard<std::mutex> lock(mutex);
	listingsRead++;
	answer(fresh);
	// Another thread may have taken in a change of this folder while it was read.
	if (changesTaken == changesBefore && notifyFd >= 0 && watchByPath.find(folder) != watchByPath.end() &&
	    fresh.entries.size() <= static_cast<size_t>(MAX_NAMES)) {
		if (watched.size() >= static_cast<size_t>(MAX_FOLDERS) ||
		    watchedNames + fresh.entries.size() > static_cast<size_t>(MAX_NAMES)) {
			watched.clear();
			watchedOrder.clear();
			watchedNames = 0;
		}
		watchedNames += fresh.entries.size();
		watchedOrder.insert(folderPath);
		watched.emplace(folderPath, std::move(fresh));
	}
	return 1;
}

kaFolderListingCache::spelling_t kaFolderListingCache::WatchedSpelling(std::string_view folder, std::string_view name) {
	char foldedBuffer[256];
	if (name.empty() || name.size() >= sizeof(foldedBuffer)) {
		return SPELLING_UNKNOWN;
	}
	for (size_t i = 0; i < name.size(); i++) {
		const char c = name[i];
		foldedBuffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
	}
	const std::string_view folded(foldedBuffer, name.size());
	std::lock_guard<std::mutex> lock(mutex);
	if (notifyFd < 0) {
		return SPELLING_UNKNOWN;
	}
	auto it = watched.find(folder);
	if (it == watched.end() || it->second.absent) {
		return SPELLING_UNKNOWN;
	}
	const listing_t &listing = it->second;
	auto first = listing.firstByFolded.find(folded);
	if (first == listing.firstByFolded.end()) {
		return SPELLING_NONE;
	}
	// The spelling as written decides when it is listed; a link's target is looked at by the
	// general open.
	for (int i = first->second; i != -1; i = listing.entries[i].nextSameFold) {
		const entry_t &e = listing.entries[i];
		if (e.name == name) {
			return e.kind == ENTRY_REGULAR ? SPELLING_REGULAR_AS_WRITTEN : SPELLING_UNKNOWN;
		}
	}
	return SPELLING_UNKNOWN;
}

int kaFolderListingCache::NumListingsRead() const {
	std::lock_guard<std::mutex> lock(mutex);
	return listingsRead;
}

int kaFolderListingCache::NumFolders() const {
	std::lock_guard<std::mutex> lock(mutex);
	return static_cast<int>(listings.size() + watched.size());
}
