/*
 * Brings loaded images in line with changed texture reduction settings, a slice per call, so that
 * the work can be spread over many frames. One call collects the affected images into a
 * name-ordered queue. Later calls take images from it, either reloading them on the spot or
 * handing a decode job to worker threads, and publish finished jobs in the order they were
 * started. The workers share just their job queue and the jobs with the calling thread; images,
 * totals and statistics stay with the caller. Starting a new pass drops whatever the previous one
 * had left.
 */
#include "renderer/images/ImageManager_reduction.h"

#include <sys/resource.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVar.h"
#include "engine/cvars/CVarSystem.h"
#include "lib/Processors.h"
#include "renderer/codecs/ImageDDS.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_cvars.h"
#include "renderer/images/ImageManager_level.h"
#include "renderer/images/policy/ImagePolicy.h"
#include "renderer/images/Image_load.h"
#include "renderer/images/Image_reload.h"
#include "renderer/system/display/DisplayPresentation.h"

kaImageDecodeWorkers imageDecodeWorkers;
// Work ignores the returned value; the job's succeeded field is what carries the outcome to the
// publication.
bool (*kaImageDecodeWorkers::runJob)(imageDecodeJob_t &job) = R_RunImageDecodeJob;

double R_SteadyClockMsec() {
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// The frame budget and all reduction timings read the clock through this pointer, so replacing it
// changes both alike.
double (*R_ReductionClockMsec)() = R_SteadyClockMsec;

// Zero means no workers, and images then reload on the calling thread. Otherwise one hardware
// thread is kept free where there is more than one: 10 requested on 8 threads gives 7, and 2
// requested gives 2. An unknown count of 0 still allows one worker.
int R_ReductionWorkerCount(int requested, unsigned hardwareThreads) {
	if (requested < 1) {
		return 0;
	}
	const int spare = hardwareThreads > 1 ? static_cast<int>(std::min(hardwareThreads - 1, 1024u)) : 1;
	return std::min(requested, spare);
}

/*
==============================================================
	The decode workers
==============================================================
*/

kaImageDecodeWorkers::~kaImageDecodeWorkers() {
	// A detached worker would wake on a destroyed mutex; a running decode ends soon enough to wait for.
	Stop();
}

void kaImageDecodeWorkers::Start(int count) {
	// Ends any earlier set of workers first. Jobs still queued there come out finished but not
	// succeeded.
	Stop();
	{
		std::lock_guard<std::mutex> lock(mutex);
		// Stop leaves the flag set, and new workers would return as soon as they found the queue
		// empty.
		stopping = false;
	}
	// Taken on the starting thread before any worker exists, since each worker copies it as its
	// first act.
	workerControlWord = _mm_getcsr();
	// A negative count is raised to 0 first, as it would turn into a huge size in the cast.
	threads.reserve(static_cast<size_t>(std::max(count, 0)));
	for (int i = 0; i < count; i++) {
		threads.emplace_back(&kaImageDecodeWorkers::Work, this);
	}
}

void kaImageDecodeWorkers::Queue(const imageDecodeJobPtr_t &job) {
	{
		std::lock_guard<std::mutex> lock(mutex);
		queue.push_back(job);
	}
	workCondition.notify_one();
}

void kaImageDecodeWorkers::WaitFinished(const imageDecodeJob_t &job) {
	std::unique_lock<std::mutex> lock(mutex);
	// The second condition frees the waiter when there are no workers left to finish the job.
	doneCondition.wait(lock, [&] { return job.state.load() == IMAGE_JOB_FINISHED || threads.empty(); });
}

void kaImageDecodeWorkers::Work() {
	// Decodes must round and flush as the renderer's thread does, and never crowd out a frame.
	_mm_setcsr(workerControlWord);
	// On Linux this lowers the priority of the one thread whose id is given, not of the whole
	// process.
	setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
	for (;;) {
		std::unique_lock<std::mutex> lock(mutex);
		workCondition.wait(lock, [this] { return stopping || !queue.empty(); });
		// The wait ends with an empty queue just when stopping is set, so jobs queued earlier are
		// taken first.
		if (queue.empty()) {
			return;
		}
		imageDecodeJobPtr_t job = queue.front();
		queue.pop_front();
		job->state.exchange(IMAGE_JOB_RUNNING);
		lock.unlock();
		// An exception that left the thread function would end the whole program.
		try {
			runJob(*job);
		} catch (...) {
			// The publication decodes such an image on the renderer's thread.
			job->succeeded = false;
		}
		lock.lock();
		// Changed under the mutex so that WaitFinished cannot test the state and then sleep
		// through the notification. It comes after the decode, so whoever reads FINISHED also sees
		// the job's results.
		job->state.exchange(IMAGE_JOB_FINISHED);
		lock.unlock();
		doneCondition.notify_all();
	}
}

void kaImageDecodeWorkers::Stop() {
	{
		std::lock_guard<std::mutex> lock(mutex);
		stopping = true;
		// Jobs no worker has started are closed as failed, which lets a waiter go on and leaves
		// their decoding to the publication.
		for (const imageDecodeJobPtr_t &job : queue) {
			job->succeeded = false;
			job->state.exchange(IMAGE_JOB_FINISHED);
		}
		queue.clear();
	}
	workCondition.notify_all();
	// Joined without holding the mutex, because a worker in the middle of a decode needs it to
	// report its job finished.
	for (std::thread &thread : threads) {
		if (thread.joinable()) {
			thread.join();
		}
	}
	{
		// WaitFinished reads the thread list under this mutex, so it is emptied under it too, and
		// the waiters are woken afterwards.
		std::lock_guard<std::mutex> lock(mutex);
		threads.clear();
	}
	doneCondition.notify_all();
}

/*
==============================================================
	Reduction reloads
==============================================================
*/

namespace {

// Images handed to the workers and not yet published, oldest first.
std::deque<reductionInFlight_t> reductionInFlight;
imageLoadPhaseTimings_t reductionPhases;
imageLoadPhaseTimings_t reductionSlowestPhases;
double reductionInlineMsec = 0.0;
double reductionDeferMsec = 0.0;
double reductionPublishMsec = 0.0;
double reductionSlowestMsec = 0.0;
kaStr reductionSlowestName;

int ReductionCvarInteger(const char *name) {
	const kaCVar *cvar = cvarSystem != nullptr ? cvarSystem->Find(name) : nullptr;
	// A missing cvar reads as 0, which for the worker count means reloading without workers.
	return cvar != nullptr ? cvar->GetInteger() : 0;
}

// A main-thread step of a reduction reload: its time and phase growth go into the totals, and it
// becomes the slowest when it is.
class kaReductionStep {
public:
	explicit kaReductionStep(const kaImage *image)
	    : image(image), snapshot(imageLoadPhaseTimings), start(R_ReductionClockMsec()) {}
	// To be called once per step, since each call adds the growth since the snapshot to the totals
	// again.
	double Finish() {
		const double msec = R_ReductionClockMsec() - start;
		R_AddPhaseDelta(reductionPhases, snapshot);
		// On a tie the earlier step keeps its place.
		if (msec > reductionSlowestMsec) {
			reductionSlowestMsec = msec;
			reductionSlowestName = image->GetName();
			reductionSlowestPhases = imageLoadPhaseTimings_t{};
			R_AddPhaseDelta(reductionSlowestPhases, snapshot);
		}
		return msec;
	}

private:
	const kaImage *image;
	imageLoadPhaseTimings_t snapshot;
	double start;
};

} // namespace

int kaImageManager::ReloadReductionChangedImages() {
	if (!R_ImagePolicyOperationAllowed()) {
		// Returns before anything is cleared, so a queue left from an earlier change stays as it
		// was.
		return 0;
	}
	R_SetDDSProbeCacheActive(false);
	const int pending = PendingReductionReloads();
	if (pending > 0 && common != nullptr) {
		common->Printf("Texture reduction changed again: %d queued textures are checked again\n", pending);
	}
	// Drops the in-flight records too. A worker may still finish such a job, but with no record
	// left its result is not published. The images are tested afresh below.
	ClearReductionReloads();

	std::vector<sortedImage_t> collected;
	int unaffected = 0;
	for (int i = 0; i < images.Num(); i++) {
		kaImage *image = images[i];
		if (R_ImageNeedsReductionReload(image)) {
			sortedImage_t entry;
			entry.image = image;
			entry.index = i;
			collected.push_back(entry);
		} else if (image != nullptr && image->generatorFunction == nullptr && !image->opts.persistent &&
		           !image->isScratch && image->IsLoaded() && !R_IsMutableRenderImageName(image->GetName())) {
			unaffected++;
		}
	}
	if (collected.size() > 1) {
		std::qsort(collected.data(), collected.size(), sizeof(sortedImage_t), R_QsortImageName);
	}
	const int count = static_cast<int>(collected.size());
	reductionQueue.Resize(std::max(count, 16));
	for (const sortedImage_t &entry : collected) {
		reductionQueue.Append(entry.image);
	}
	reductionNext = 0;
	// Set after the clearing above, which zeroes the statistics.
	reductionStats.unaffected = unaffected;
	reductionStats.startTime = R_ReductionClockMsec();
	if (common != nullptr) {
		common->Printf("Texture reduction changed: %d textures to reload, %d unaffected\n", count, unaffected);
	}
	return count;
}

// Returns true while images remain, and the caller is expected to call again. A budget of 0 or
// less means finishing everything in this one call.
bool kaImageManager::ContinueReductionReloads(int budgetMsec) {
	if (PendingReductionReloads() == 0) {
		return false;
	}
	if (!R_ImagePolicyOperationAllowed()) {
		// Nothing is lost here: the queue waits until the policy allows the work.
		return true;
	}
	renderDisplayPresentation_t display{};
	R_GetDisplayPresentation(&display);
	if (display.available == 0 && display.outcome > RDO_PRESENTING) {
		if (common != nullptr) {
			common->Printf("Texture reduction: %d queued textures left for the renderer restart\n",
			               PendingReductionReloads());
		}
		ClearReductionReloads();
		imageDecodeWorkers.Stop();
		return false;
	}

	const int workers = R_ReductionWorkerCount(ReductionCvarInteger("image_reloadWorkers"),
	                                             static_cast<unsigned>(AvailableProcessorCount()));
	// Keeps each worker supplied without piling up decoded images: 4 workers allow 12 jobs in
	// flight.
	const size_t inFlightLimit = static_cast<size_t>(3 * std::max(workers, 1));
	const double start = R_ReductionClockMsec();
	int steps = 0;
	// At least one step runs per call, so even a tiny budget makes progress. A step is not
	// interrupted either: with a budget of 5 ms, a first step of 9 ms ends the call at 9.
	auto outOfTime = [&] { return steps > 0 && budgetMsec > 0 && R_ReductionClockMsec() - start >= budgetMsec; };
	auto queueLeft = [&] { return reductionNext < reductionQueue.Num(); };

	// The front record's job is finished: its result goes into the image unless the image no
	// longer needs it.
	auto completeFront = [&] {
		reductionInFlight_t record = std::move(reductionInFlight.front());
		reductionInFlight.pop_front();
		// The image may have been reloaded or changed by other means while its job was out.
		if (!R_ImageNeedsReductionReload(record.image)) {
			reductionStats.alreadyCurrent++;
			return;
		}
		if (record.job->succeeded) {
			reductionStats.workerDecoded++;
			reductionStats.workerMsec += record.job->decodeMsec;
			reductionStats.longestWorkerMsec = std::max(reductionStats.longestWorkerMsec, record.job->decodeMsec);
		}
		steps++;
		kaReductionStep step(record.image);
		// The image counts as reloaded either way; the result just tells whether the worker's
		// decode was the one used.
		if (record.image->PublishDecodeJob(record.job)) {
			reductionStats.workerPublished++;
		}
		reductionStats.reloaded++;
		reductionPublishMsec += step.Finish();
	};

	// Starts queued images until out of time, out of images or at the in-flight limit; false when
	// out of time.
	auto startQueued = [&] {
		while (queueLeft()) {
			if (outOfTime()) {
				return false;
			}
			if (workers != 0 && reductionInFlight.size() >= inFlightLimit) {
				return true;
			}
			// Advanced before the test, so an image that needs nothing more also leaves the queue.
			kaImage *image = reductionQueue[reductionNext++];
			if (!R_ImageNeedsReductionReload(image)) {
				reductionStats.alreadyCurrent++;
				continue;
			}
			steps++;
			kaReductionStep step(image);
			imageDecodeJobPtr_t job;
			bool deferred = false;
			if (workers == 0) {
				image->Reload(true);
			} else {
				// True means the image now waits for a job to be decoded; false means its reload
				// ended here, like the one without workers.
				deferred = image->ReloadOrDefer(job);
			}
			const double msec = step.Finish();
			if (!deferred) {
				reductionInlineMsec += msec;
				reductionStats.reloaded++;
				continue;
			}
			reductionDeferMsec += msec;
			// Workers start with the first deferred image, so a pass that defers none creates no
			// threads. A changed cvar restarts them with the new count.
			if (imageDecodeWorkers.NumThreads() != workers) {
				imageDecodeWorkers.Start(workers);
			}
			imageDecodeWorkers.Queue(job);
			reductionInFlight.push_back(reductionInFlight_t{image, job});
			reductionStats.deferred++;
		}
		return true;
	};

	// Turns each waiting job into a finished, failed one, so that the loop publishes them without
	// a worker.
	auto cancelInFlight = [&] {
		for (reductionInFlight_t &record : reductionInFlight) {
			record.job->succeeded = false;
			record.job->state.exchange(IMAGE_JOB_FINISHED);
		}
	};

	for (;;) {
		if (!reductionInFlight.empty()) {
			if (outOfTime()) {
				break;
			}
			// Just the oldest job is looked at. A later one that finished sooner waits its turn,
			// which keeps the publishing in queue order.
			if (reductionInFlight.front().job->state.load() == IMAGE_JOB_FINISHED) {
				completeFront();
				continue;
			}
			if (budgetMsec > 0) {
				// With a budget the call does not block: if there is nothing left to start, the
				// unfinished jobs are left for the next call.
				if (!queueLeft()) {
					break;
				}
			} else if (imageDecodeWorkers.NumThreads() == 0) {
				// Nothing would ever finish these: they decode as they are published.
				if (!queueLeft() || (workers != 0 && reductionInFlight.size() >= inFlightLimit)) {
					cancelInFlight();
					continue;
				}
			} else {
				// Without a budget there is no later call to rely on, so this blocks until the
				// oldest job is finished.
				imageDecodeWorkers.WaitFinished(*reductionInFlight.front().job);
				continue;
			}
		}
		if (!startQueued()) {
			break;
		}
		// No image can be started now.
		if (budgetMsec > 0 || PendingReductionReloads() == 0) {
			break;
		}
	}

	const double now = R_ReductionClockMsec();
	const double frameMsec = now - start;
	reductionStats.frames++;
	reductionStats.loadingMsec += frameMsec;
	reductionStats.longestFrameMsec = std::max(reductionStats.longestFrameMsec, frameMsec);
	// The workers and the records stay alive between calls, ready for the next slice.
	if (PendingReductionReloads() > 0) {
		return true;
	}
	imageDecodeWorkers.Stop();
	if (common != nullptr) {
		const imageReductionStats_t &s = reductionStats;
		common->Printf("Texture reduction applied: reloaded %d textures over %d frames in %.0f ms (%.0f ms of "
		               "loading, at most %.1f ms in one frame), %d already current, %d unaffected\n",
		               s.reloaded, s.frames, now - s.startTime, s.loadingMsec, s.longestFrameMsec, s.alreadyCurrent,
		               s.unaffected);
		common->Printf("Texture reduction workers: %d of %d textures deferred, %d decoded by a worker, %d published "
		               "from it, %.0f ms of worker decoding (longest %.1f ms)\n",
		               s.deferred, s.reloaded, s.workerDecoded, s.workerPublished, s.workerMsec, s.longestWorkerMsec);
		common->Printf("Texture reduction main thread: %.0f ms loading inline, %.0f ms deferring, %.0f ms publishing\n",
		               reductionInlineMsec, reductionDeferMsec, reductionPublishMsec);
		const imageLoadPhaseTimings_t &p = reductionPhases;
		common->Printf("Texture reduction phases: probe %.0f ms (%d), cache %.0f ms (%d), read and decode %.0f ms "
		               "(%d), upload %.0f ms (%d)\n",
		               p.probe.msec, p.probe.count, p.generatedCache.msec, p.generatedCache.count, p.decode.msec,
		               p.decode.count, p.upload.msec, p.upload.count);
		// The name is empty when no step took measurable time.
		if (reductionSlowestName.Length() > 0) {
			const imageLoadPhaseTimings_t &q = reductionSlowestPhases;
			common->Printf("Texture reduction: slowest main-thread step %s, %.1f ms (probe %.1f, cache %.1f, read "
			               "and decode %.1f, upload %.1f)\n",
			               reductionSlowestName.c_str(), reductionSlowestMsec, q.probe.msec, q.generatedCache.msec,
			               q.decode.msec, q.upload.msec);
		}
	}
	// Comes after the report, which reads the statistics through references.
	ClearReductionReloads();
	return false;
}

int kaImageManager::PendingReductionReloads() const {
	// Images not yet started plus those in flight: 40 queued, 15 passed and 6 in flight give 31.
	return reductionQueue.Num() - reductionNext + static_cast<int>(reductionInFlight.size());
}

void kaImageManager::ClearReductionReloads() {
	reductionInFlight.clear();
	reductionSlowestName.Empty();
	reductionSlowestMsec = 0.0;
	reductionInlineMsec = 0.0;
	reductionDeferMsec = 0.0;
	reductionPublishMsec = 0.0;
	reductionPhases = imageLoadPhaseTimings_t{};
	reductionSlowestPhases = imageLoadPhaseTimings_t{};
	reductionStats = imageReductionStats_t{};
	// The queue and its position are reset together; a position left behind would make the pending
	// count negative.
	reductionQueue.Clear();
	reductionNext = 0;
}
