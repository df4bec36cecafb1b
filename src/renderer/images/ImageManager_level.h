#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/strings/Str.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/images/Image_load.h"

class kaFile;
class kaImage;

// An image of a sorted listing: the weight is its load time in whole milliseconds in the level-load
// profile and its storage bytes in the listings.
struct sortedImage_t {
	kaImage *image = nullptr;
	int64_t weight = 0;
	int32_t index = 0;
};

// qsort orders: by name without regard to case, ties by table index; by weight, largest first,
// ties by name.
int R_QsortImageName(const void *a, const void *b);
int R_QsortImageSizes(const void *a, const void *b);

// Adds to total, phase by phase, what imageLoadPhaseTimings gained since snapshot was taken.
void R_AddPhaseDelta(imageLoadPhaseTimings_t &total, const imageLoadPhaseTimings_t &snapshot);

// One image of a level-load pass, as the prefetch sees it.
struct levelImagePrefetchEntry_t {
	kaStr path;               // the DDS file the image will upload as it is; empty when none
	kaFile *file = nullptr;   // open while the entry is active
	uint8_t *buffer = nullptr; // the file's bytes (Mem_Alloc); handed to the loader or freed
	int32_t length = 0;
	int64_t timestamp = -1;
	imageFileContent_t content;
	bool contentValid = false;
	bool readOk = false;
	bool opened = false;
	bool queued = false;
	bool done = false;
	bool settled = false;
};

/*
	Reads the DDS files a level's images will upload as they are on up to four threads, up to 32
	images ahead of the one loading, and hands each buffer to the DDS loader when it asks for that
	file. The loading thread opens and closes every file; the threads only read into the buffers.
	Lives for one LoadLevelImages pass.
*/
class kaLevelImagePrefetch {
public:
	static constexpr int LOOKAHEAD = 32;
	static constexpr int64_t MIN_LENGTH = 128;
	static constexpr int64_t MAX_LENGTH = 67108864;

	kaLevelImagePrefetch() = default;
	~kaLevelImagePrefetch() { End(); }
	kaLevelImagePrefetch(const kaLevelImagePrefetch &) = delete;
	kaLevelImagePrefetch &operator=(const kaLevelImagePrefetch &) = delete;

	// Starts the threads and makes this the DDS loader's prefetch source.
	void Begin(int threadCount);
	// Before image index loads: opens and queues the entries ahead of it.
	void OpenAhead(int index);
	// After image index loaded: settles its entry when the loader did not take it.
	void FinishImage(int index);

	void Work();
	void Settle(levelImagePrefetchEntry_t &entry, bool readNow);
	static bool TakeHook(const char *path, void **buffer, int *length, int64_t *timestamp,
	                     imageFileContent_t *content, bool *contentValid);
	// Stops and joins the threads, closes every file and frees every buffer; runs once.
	void End();

	// The read a thread does: tests replace it to make reads slow or short.
	static int (*readFile)(kaFile *file, void *buffer, int length);
	// Milliseconds the loading thread spent waiting for or doing reads the prefetch had queued, summed
	// over every pass (for measurements).
	static double waitMsec;

	std::vector<levelImagePrefetchEntry_t> entries;
	std::vector<std::thread> threads;
	std::deque<levelImagePrefetchEntry_t *> queue;
	std::mutex mutex;
	std::condition_variable workCondition;
	std::condition_variable doneCondition;
	bool stopping = false;
	int current = -1;
	int nextOpen = 0;
	int taken = 0;
	int settledCount = 0;
	int64_t bytesInFlight = 0;
	std::thread::id loadingThread;

	// The prefetch that serves the DDS loader, null otherwise; the loader may ask from any thread.
	static std::atomic<kaLevelImagePrefetch *> active;

private:
	static void ReadEntry(levelImagePrefetchEntry_t &entry);
	bool ended = false;
};
