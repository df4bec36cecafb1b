// Level loads of images: the pass that loads what a map registered, in name order behind the
// loading screen, with the DDS prefetch that reads direct-upload files ahead on other threads, and
// its timing profile.

#include "renderer/images/ImageManager_level.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/session/Session.h"
#include "lib/Processors.h"
#include "lib/memory/Heap.h"
#include "lib/timer/Timer.h"
#include "platform/Sys.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_cvars.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"

std::atomic<kaLevelImagePrefetch *> kaLevelImagePrefetch::active{nullptr};

namespace {

// The default read behind readFile. It passes on the count Read returns, which ReadEntry compares
// with the entry's length to detect a short read.
int ReadWhole(kaFile *file, void *buffer, int length) {
	return file->Read(buffer, length);
}

void Checkpoint() {
	if (common != nullptr) {
		common->LoadingCheckpoint();
	}
}

// False when there is no cvar system yet or the name is not registered, so callers need no null
// test of their own.
bool LevelCvarMarked(const char *name) {
	const kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
	return cvar != nullptr && cvar->IsModified();
}

// Bytes of every level of every layer of a loaded image's storage.
uint64_t StorageBytes(const kaImage &image) {
	if (!image.IsLoaded()) {
		return 0;
	}
	const kaImageOpts &o = image.opts;
	// A cube map has six layers and a 3D texture or array as many as its depth, with a depth of
	// zero or less taken as one.
	const uint64_t layers = o.textureType == TT_CUBIC ? 6 : (o.textureType == TT_3D || o.textureType == TT_2D_ARRAY)
	                                                           ? static_cast<uint64_t>(o.depth > 0 ? o.depth : 1)
	                                                           : 1;
	uint64_t total = 0;
	for (int level = 0; level < o.numLevels; level++) {
		// Each side halves per level but stops at 1. At level 7 a 256 x 64 image is 2 x 1, because
		// 64 >> 7 gives 0.
		const int w = o.width >> level > 0 ? o.width >> level : 1;
		const int h = o.height >> level > 0 ? o.height >> level : 1;
		total += R_ImageLevelBytes(o.format, w, h) * layers;
	}
	return total;
}

// Leaves one processor to the loading thread and stays within one to four threads: 1 processor
// gives 1 thread, 3 give 2, and 16 give 4.
int PrefetchThreadCount() {
	const unsigned hardware = static_cast<unsigned>(AvailableProcessorCount());
	if (hardware <= 1) {
		return 1;
	}
	const int count = static_cast<int>(hardware) - 1;
	return count < 1 ? 1 : count > 4 ? 4 : count;
}

} // namespace

int (*kaLevelImagePrefetch::readFile)(kaFile *file, void *buffer, int length) = ReadWhole;
double kaLevelImagePrefetch::waitMsec = 0.0;

int R_QsortImageName(const void *a, const void *b) {
	const sortedImage_t *ea = static_cast<const sortedImage_t *>(a);
	const sortedImage_t *eb = static_cast<const sortedImage_t *>(b);
	const int order = kaStr::Icmp(ea->image->GetName(), eb->image->GetName());
	if (order != 0) {
		return order;
	}
	// qsort is not stable, so equal names need this last key to come out in the same order each
	// time.
	return ea->index < eb->index ? -1 : ea->index > eb->index ? 1 : 0;
}

int R_QsortImageSizes(const void *a, const void *b) {
	const sortedImage_t *ea = static_cast<const sortedImage_t *>(a);
	const sortedImage_t *eb = static_cast<const sortedImage_t *>(b);
	if (ea->weight != eb->weight) {
		// The weights are compared, not subtracted: a 64-bit difference cut down to int could lose
		// its sign.
		return ea->weight > eb->weight ? -1 : 1;
	}
	return kaStr::Icmp(ea->image->GetName(), eb->image->GetName());
}

// The global timings keep growing and are not reset here, so the caller's snapshot is subtracted.
// An upload time of 12 msec in the snapshot and 15 now adds 3 to the total.
void R_AddPhaseDelta(imageLoadPhaseTimings_t &total, const imageLoadPhaseTimings_t &snapshot) {
	auto add = [](imageLoadPhaseTiming_t &sum, const imageLoadPhaseTiming_t &now, const imageLoadPhaseTiming_t &then) {
		sum.msec += now.msec - then.msec;
		sum.count += now.count - then.count;
	};
	add(total.probe, imageLoadPhaseTimings.probe, snapshot.probe);
	add(total.generatedCache, imageLoadPhaseTimings.generatedCache, snapshot.generatedCache);
	add(total.decode, imageLoadPhaseTimings.decode, snapshot.decode);
	add(total.upload, imageLoadPhaseTimings.upload, snapshot.upload);
}

/*
==============================================================
	kaLevelImagePrefetch
==============================================================
*/

void kaLevelImagePrefetch::Begin(int threadCount) {
	// Stored before active is set, since TakeHook compares against it as soon as it can find this
	// object. The entries must have their final size by now: the queue holds pointers into the
	// vector, and growing it would move them.
	loadingThread = std::this_thread::get_id();
	for (int i = 0; i < threadCount; i++) {
		threads.emplace_back([this] { Work(); });
	}
	// Set before the hook is installed, so that a call through the hook finds a prefetch to ask.
	active.store(this);
	R_SetDDSPrefetchSource(TakeHook);
}

// Runs without the mutex, on a prefetch thread or on the loading thread through Settle. Taking the
// entry off the queue under the mutex is what gives one thread sole use of it.
void kaLevelImagePrefetch::ReadEntry(levelImagePrefetchEntry_t &entry) {
	const int got = readFile(entry.file, entry.buffer, entry.length);
	entry.readOk = got == entry.length;
	if (entry.readOk) {
		// Made from the bytes on the thread that read them, and only after a full read; otherwise
		// contentValid stays false.
		entry.contentValid =
			R_MakeImageFileContent(1, entry.path.c_str(), entry.buffer, static_cast<size_t>(entry.length), entry.content);
	}
}

void kaLevelImagePrefetch::Work() {
	for (;;) {
		std::unique_lock<std::mutex> lock(mutex);
		workCondition.wait(lock, [this] { return stopping || !queue.empty(); });
		// Entries queued before a stop are still served.
		if (queue.empty()) {
			return;
		}
		levelImagePrefetchEntry_t *entry = queue.front();
		queue.pop_front();
		// Cleared under the mutex along with the pop. Settle tells by it whether it can still take
		// the entry back or must wait for this thread.
		entry->queued = false;
		// The read runs unlocked so that other threads can read and the loading thread can queue
		// more meanwhile.
		lock.unlock();
		ReadEntry(*entry);
		lock.lock();
		// Set under the mutex so that Settle cannot miss the change between its test and its
		// sleep. By then the buffer and readOk are final.
		entry->done = true;
		lock.unlock();
		doneCondition.notify_all();
	}
}

void kaLevelImagePrefetch::OpenAhead(int index) {
	current = index;
	// Each entry is tried once, as nextOpen does not go back. With nothing else in the way, image
	// 0 opens entries 0 to 31, and image 1 then adds just entry 32.
	nextOpen = std::max(nextOpen, index);
	const int count = static_cast<int>(entries.size());
	// The bytes are tested before each file, so one file of up to MAX_LENGTH may pass the bound.
	while (nextOpen < count && nextOpen < index + LOOKAHEAD && bytesInFlight <= MAX_LENGTH - 1) {
		levelImagePrefetchEntry_t &entry = entries[static_cast<size_t>(nextOpen++)];
		if (entry.path.Length() == 0 || fileSystem == nullptr) {
			// A skipped entry stays unopened, which makes TakeHook return false for its image.
			continue;
		}
		kaFile *file = fileSystem->OpenFileRead(entry.path.c_str());
		if (file == nullptr) {
			continue;
		}
		const int length = file->Length();
		if (length < MIN_LENGTH || length > MAX_LENGTH) {
			fileSystem->CloseFile(file);
			continue;
		}
		entry.file = file;
		entry.length = length;
		entry.timestamp = file->ContentStamp();
		entry.buffer = static_cast<uint8_t *>(Mem_Alloc(static_cast<size_t>(length), static_cast<memTag_t>(2)));
		entry.opened = true;
		// Touched by the loading thread alone, here and in Settle, so it needs no lock.
		bytesInFlight += length;
		{
			std::lock_guard<std::mutex> guard(mutex);
			// The flag and the queue change together under the mutex, because Settle searches the
			// queue for any entry whose flag is set and erases what it finds.
			entry.queued = true;
			queue.push_back(&entry);
		}
		workCondition.notify_one();
	}
}

void kaLevelImagePrefetch::FinishImage(int index) {
	if (index >= 0 && index < static_cast<int>(entries.size())) {
		levelImagePrefetchEntry_t &entry = entries[static_cast<size_t>(index)];
		if (entry.opened && !entry.settled) {
			// Nobody wants the bytes now, so a read that has not begun is dropped. One under way
			// must still be waited for, as its thread is writing into the buffer freed next.
			Settle(entry, false);
			Mem_Free(entry.buffer);
			entry.buffer = nullptr;
		}
	}
	// Between images no entry is current, and TakeHook turns every request down.
	current = -1;
}

// Ends the prefetch's work on an entry: afterwards no thread uses its file or buffer. The buffer
// is left to the caller, which hands it over or frees it. With readNow, an entry still waiting in
// the queue is read here.
void kaLevelImagePrefetch::Settle(levelImagePrefetchEntry_t &entry, bool readNow) {
	const auto start = std::chrono::steady_clock::now();
	std::unique_lock<std::mutex> lock(mutex);
	if (entry.queued) {
		// No thread has started on it. Reading it at once on this thread beats waiting behind the
		// files queued before it.
		queue.erase(std::find(queue.begin(), queue.end(), &entry));
		entry.queued = false;
		entry.done = true;
		lock.unlock();
		if (readNow) {
			ReadEntry(entry);
		}
	} else {
		// A prefetch thread has this entry, or it is already done. The wait is cut into 2 msec
		// slices so the loading screen gets its checkpoints.
		while (!entry.done) {
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
			if (!doneCondition.wait_until(lock, deadline, [&entry] { return entry.done; })) {
				// Keep the loading screen alive while a slow read finishes.
				lock.unlock();
				Checkpoint();
				lock.lock();
			}
		}
		lock.unlock();
	}
	waitMsec += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
	if (entry.file != nullptr && fileSystem != nullptr) {
		fileSystem->CloseFile(entry.file);
	}
	entry.file = nullptr;
	entry.settled = true;
	// The bytes leave the budget here even if the loader goes on to hold the buffer, so the next
	// OpenAhead can open more.
	bytesInFlight -= entry.length;
	settledCount++;
}

bool kaLevelImagePrefetch::TakeHook(const char *path, void **buffer, int *length, int64_t *timestamp,
                                    imageFileContent_t *content, bool *contentValid) {
	kaLevelImagePrefetch *prefetch = active.load();
	// The entries belong to the loading thread; any other caller reads the file itself.
	if (prefetch == nullptr || std::this_thread::get_id() != prefetch->loadingThread || prefetch->current < 0 ||
	    prefetch->current >= static_cast<int>(prefetch->entries.size()) || path == nullptr) {
		return false;
	}
	levelImagePrefetchEntry_t &entry = prefetch->entries[static_cast<size_t>(prefetch->current)];
	// The loader must ask for exactly the file predicted for the current image. An entry already
	// settled has given up its buffer or is about to.
	if (!entry.opened || entry.settled || entry.path.Cmp(path) != 0) {
		return false;
	}
	prefetch->Settle(entry, true);
	// After a short read the caller gets false and nothing is written to its outputs. The entry is
	// already settled, so FinishImage leaves it alone.
	if (!entry.readOk) {
		Mem_Free(entry.buffer);
		entry.buffer = nullptr;
		return false;
	}
	*buffer = entry.buffer;
	// The caller owns the buffer from here on. Clearing the pointer keeps End from freeing it a
	// second time.
	entry.buffer = nullptr;
	*length = entry.length;
	if (timestamp != nullptr) {
		*timestamp = entry.timestamp;
	}
	if (content != nullptr) {
		*content = entry.content;
	}
	if (contentValid != nullptr) {
		*contentValid = entry.contentValid;
	}
	prefetch->taken++;
	return true;
}

void kaLevelImagePrefetch::End() {
	// LoadLevelImages calls this itself to get final counts, and the destructor calls it again.
	if (ended) {
		return;
	}
	ended = true;
	// A prefetch that never began, as when the cvar is off, must not remove a hook it did not
	// install.
	if (active.load() == this) {
		R_SetDDSPrefetchSource(nullptr);
		active.store(nullptr);
	}
	{
		std::lock_guard<std::mutex> guard(mutex);
		stopping = true;
		for (levelImagePrefetchEntry_t *entry : queue) {
			entry->queued = false;
			// Marked done although unread, so that Settle below does not wait for threads that are
			// gone.
			entry->done = true;
		}
		queue.clear();
	}
	workCondition.notify_all();
	// The threads must be out before any buffer is freed or the entries are cleared, since a read
	// may still be writing into one.
	for (std::thread &thread : threads) {
		if (thread.joinable()) {
			thread.join();
		}
	}
	threads.clear();
	for (levelImagePrefetchEntry_t &entry : entries) {
		if (entry.opened && !entry.settled) {
			Settle(entry, false);
		}
		Mem_Free(entry.buffer);
		entry.buffer = nullptr;
	}
	entries.clear();
}

/*
==============================================================
	kaImageManager level loads
==============================================================
*/

void kaImageManager::BeginLevelLoad() {
	R_ImagePolicyLifecycleChanged();
	insideLevelLoad = true;
	R_SetDDSProbeCacheActive(true);
	// Zeroed so that the profile printed at the end of the load covers this load alone.
	imageLoadPhaseTimings = imageLoadPhaseTimings_t{};
	for (kaImage *image : images) {
		image->useCount = 0;
		// Generated and persistent images keep both their texture and their mark across levels;
		// just their use count restarts.
		if (image->generatorFunction != nullptr || image->opts.persistent) {
			continue;
		}
		// What only an earlier level used gives its texture back; the new level marks again what it
		// still needs.
		if (!image->referencedOutsideLevelLoad && image->IsLoaded()) {
			image->PurgeImage();
		}
		image->levelLoadReferenced = false;
	}
}

int kaImageManager::CountPendingLevelLoads() const {
	int pending = 0;
	for (const kaImage *image : images) {
		// The same test by which LoadLevelImages collects its images, so the two must change
		// together.
		if (image->generatorFunction == nullptr && image->levelLoadReferenced && !image->IsLoaded()) {
			pending++;
		}
	}
	return pending;
}

bool kaImageManager::ExcludePreloadImage(const char *name) {
	if (name == nullptr) {
		return false;
	}
	kaStr lowered = name;
	lowered.ToLower();
	// The parts match anywhere in the lowered name. The leading slash counts in the last one:
	// "guis/loadscreens/a" matches, "loadscreens/a" does not.
	return strstr(lowered.c_str(), "newfonts/") != nullptr || strstr(lowered.c_str(), "generated/swf/") != nullptr ||
	       strstr(lowered.c_str(), "/loadscreens/") != nullptr;
}

void kaImageManager::EndLevelLoad() {
	insideLevelLoad = false;
	if (common != nullptr) {
		common->Printf("----- kaImageManager::EndLevelLoad -----\n");
	}
	const int start = Sys_Milliseconds();
	const int loaded = LoadLevelImages();
	const int end = Sys_Milliseconds();
	if (common != nullptr) {
		common->Printf("%5i images loaded in %5.1f seconds\n", loaded, (end - start) * 0.001);
		common->Printf("----------------------------------------\n");
	}
	R_SetDDSProbeCacheActive(false);
	// Image settings changed during the load are gathered here and applied once, after the level's
	// images are in. While the image policy is active they are left alone.
	const bool pending = R_ImageReductionCvarsChanged(false) || LevelCvarMarked("image_filter") ||
	                     LevelCvarMarked("image_anisotropy") || PendingReductionReloads() > 0;
	if (pending && !R_ImagePolicyActive()) {
		ApplyPendingImageCvars(true);
	}
}

int kaImageManager::LoadLevelImages() {
	std::vector<sortedImage_t> collected;
	for (int i = 0; i < images.Num(); i++) {
		kaImage *image = images[i];
		if (image->generatorFunction == nullptr && image->levelLoadReferenced && !image->IsLoaded()) {
			sortedImage_t entry;
			entry.image = image;
			entry.index = i;
			collected.push_back(entry);
		}
	}
	// From here to the end of the prefetch, a position in this list is also the index of the
	// image's prefetch entry, so the order must not change in between.
	if (collected.size() > 1) {
		std::qsort(collected.data(), collected.size(), sizeof(sortedImage_t), R_QsortImageName);
	}
	const int count = static_cast<int>(collected.size());
	const kaCVar *showTimes = cvarSystem != nullptr ? cvarSystem->Find("com_showLevelLoadTimes") : nullptr;
	const bool timings = showTimes != nullptr && showTimes->GetBool() && kaLib::sys != nullptr;
	const kaCVar *prefetchCvar = cvarSystem != nullptr ? cvarSystem->Find("image_prefetchLevelImages") : nullptr;
	// With a single image there is nothing to read ahead of.
	const bool usePrefetch =
		prefetchCvar != nullptr && prefetchCvar->GetInteger() != 0 && count > 1 && tr.IsOpenGLRunning();

	// Ends on every path out, exceptions included.
	kaLevelImagePrefetch prefetch;
	if (usePrefetch) {
		prefetch.entries.resize(collected.size());
		for (int i = 0; i < count; i++) {
			collected[static_cast<size_t>(i)].image->PredictDirectDDSPayload(prefetch.entries[static_cast<size_t>(i)].path);
			Checkpoint();
		}
		prefetch.Begin(PrefetchThreadCount());
	}

	double measuredMsec = 0.0;
	uint64_t storageBytes = 0;
	int loaded = count;
	for (int i = 0; i < count; i++) {
		renderDisplayPresentation_t display{};
		R_GetDisplayPresentation(&display);
		// Tested before each image, since the display can go away in the middle of the pass. The
		// images not yet reached stay unloaded and keep their mark.
		if (display.available == 0 && display.outcome > RDO_PRESENTING) {
			if (common != nullptr) {
				common->Printf("%d level images left for the renderer restart to load\n", count - i);
			}
			loaded = i;
			break;
		}
		kaTimer timer;
		if (timings) {
			timer.Start();
		}
		if (usePrefetch) {
			// Covers image i itself as well as those after it, so its own entry is ready to be
			// asked for during the load below.
			prefetch.OpenAhead(i);
		}
		kaImage *image = collected[static_cast<size_t>(i)].image;
		image->ActuallyLoadImage();
		if (usePrefetch) {
			prefetch.FinishImage(i);
		}
		if (timings) {
			timer.Stop();
			const double msec = timer.Milliseconds();
			measuredMsec += msec;
			// Rounded to the nearest millisecond: 12.6 becomes 13, and 0.4 becomes 0, which keeps
			// the image out of the list printed below.
			collected[static_cast<size_t>(i)].weight = static_cast<int64_t>(msec + 0.5);
			storageBytes += StorageBytes(*image);
		}
		if (session != nullptr) {
			session->AdvanceLoadingAssetQueue(1);
		}
	}
	if (usePrefetch) {
		// Called before the counts are printed, because it also settles entries that were opened
		// for images the loop did not reach.
		prefetch.End();
		if (timings && common != nullptr) {
			common->Printf("Image prefetch: %d of %d prefetched files taken\n", prefetch.taken, prefetch.settledCount);
		}
	}
	if (timings && count > 0 && common != nullptr) {
		// Sorted by load time now that no prefetch entry depends on the order. Images left out by
		// an early stop still weigh 0 and go last.
		std::qsort(collected.data(), collected.size(), sizeof(sortedImage_t), R_QsortImageSizes);
		common->Printf("Image load profile: files=%d measured=%.1f msec storage=%.1f MiB\n", count, measuredMsec,
		               storageBytes / 1048576.0);
		const imageLoadPhaseTimings_t &p = imageLoadPhaseTimings;
		common->Printf("  phases: probe=%.1f/%d generated=%.1f/%d decode=%.1f/%d upload=%.1f/%d msec/calls\n",
		               p.probe.msec, p.probe.count, p.generatedCache.msec, p.generatedCache.count, p.decode.msec,
		               p.decode.count, p.upload.msec, p.upload.count);
		for (int i = 0; i < count && i < 12; i++) {
			const sortedImage_t &entry = collected[static_cast<size_t>(i)];
			// The weights only fall from here, so the first one under a millisecond ends the list.
			if (entry.weight < 1) {
				break;
			}
			common->Printf("  image %4d msec %6.1f MiB %s\n", static_cast<int>(entry.weight),
			               StorageBytes(*entry.image) / 1048576.0, entry.image->GetName());
		}
	}
	return loaded;
}
