#include "engine/jobs/JobSystem.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "lib/Processors.h"

kaJobSystem jobSystem;

namespace {

const uint64_t MAX_JOB_CAPACITY = 1048576;
const uint64_t MAX_DEPENDENCY_CAPACITY = 256;
const uint32_t MAX_WORKER_THREADS = 32;
const uint64_t MAX_QUEUE_CAPACITY = 1024;
const uint64_t PROMOTION_AGE = 7;
// How long Wait gives its core away before it sleeps on the list.
const uint64_t WAIT_YIELD_MICROSECONDS = 20;
// How long a worker that found nothing watches for new work before it sleeps.
const uint64_t IDLE_WATCH_MICROSECONDS = 20;

uint64_t NowMicroseconds() {
	return static_cast<uint64_t>(
		std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
			.count());
}

/*
	The jobs this thread is running, innermost first. A synchronous job may submit a list that runs
	inline, so a thread can be inside several lists at once. Waiting on any of them from here could
	never end, and neither could waiting for its whole system to go idle.
*/
struct jobFrame_t {
	const kaJobListState *list;
	const kaJobSystemImpl *system;
	const jobFrame_t *outer;
};

thread_local const jobFrame_t *currentJobFrame = nullptr;

class jobFrameScope {
public:
	jobFrameScope(const kaJobListState *list, const kaJobSystemImpl *system) : frame{list, system, currentJobFrame} {
		currentJobFrame = &frame;
	}
	~jobFrameScope() { currentJobFrame = frame.outer; }
	jobFrameScope(const jobFrameScope &) = delete;
	jobFrameScope &operator=(const jobFrameScope &) = delete;

private:
	jobFrame_t frame;
};

bool InsideJobOfList(const kaJobListState *list) {
	for (const jobFrame_t *f = currentJobFrame; f != nullptr; f = f->outer) {
		if (f->list == list) {
			return true;
		}
	}
	return false;
}

bool InsideJobOfSystem(const kaJobSystemImpl *system) {
	for (const jobFrame_t *f = currentJobFrame; f != nullptr; f = f->outer) {
		if (f->system == system) {
			return true;
		}
	}
	return false;
}

// Runs one job with the thread's job frame set; true when it threw. `end` is when it returned.
bool RunJob(const kaJobListState::job_t &job, const kaJobContext &context, const kaJobListState *list,
            const kaJobSystemImpl *system, uint64_t &elapsed, uint64_t &end) {
	const uint64_t start = NowMicroseconds();
	bool threw = false;
	{
		jobFrameScope scope(list, system);
		try {
			job.function(context);
		} catch (...) {
			threw = true;
		}
	}
	end = NowMicroseconds();
	elapsed = end - start;
	return threw;
}

// Takes a mutex that is held only briefly, for a scheduling step: a bounded number of tries before
// sleeping on it costs less than the sleep and the wake that a worker ending a short job would
// otherwise pay at every job. With one processor there are no tries: the holder cannot run meanwhile.
void LockBriefly(std::unique_lock<std::mutex> &lock, int spins) {
	for (int i = 0; i < spins; i++) {
		if (lock.try_lock()) {
			return;
		}
		__builtin_ia32_pause();
	}
	lock.lock();
}

} // namespace

const char *kaJobListStatusName(kaJobListStatus status) {
	switch (status) {
	case JOBLIST_BUILDING: return "building";
	case JOBLIST_WAITING: return "waiting";
	case JOBLIST_READY: return "ready";
	case JOBLIST_RUNNING: return "running";
	case JOBLIST_COMPLETED: return "completed";
	case JOBLIST_CANCELLING: return "cancelling";
	case JOBLIST_CANCELLED: return "cancelled";
	case JOBLIST_FAILED: return "failed";
	}
	return "unknown";
}

const char *kaJobSubmitResultName(kaJobSubmitResult result) {
	switch (result) {
	case JOBSUBMIT_ACCEPTED: return "accepted";
	case JOBSUBMIT_EXECUTED_SYNCHRONOUSLY: return "executed-synchronously";
	case JOBSUBMIT_QUEUE_FULL: return "queue-full";
	case JOBSUBMIT_INVALID_STATE: return "invalid-state";
	case JOBSUBMIT_INVALID_DEPENDENCY: return "invalid-dependency";
	case JOBSUBMIT_DEPENDENCY_FAILED: return "dependency-failed";
	case JOBSUBMIT_SYSTEM_UNAVAILABLE: return "system-unavailable";
	}
	return "unknown";
}

/*
==============================================================
	kaJobSystemImpl
==============================================================
*/

void kaJobPriorityGroup::Insert(const entry_t &entry) {
	if (count == capacity) {
		const size_t grown = capacity == 0 ? 16 : capacity * 2;
		std::unique_ptr<entry_t[]> moved(new entry_t[grown]);
		for (size_t i = 0; i < count; i++) {
			moved[i] = At(i);
		}
		entries = std::move(moved);
		capacity = grown;
		head = 0;
	}
	// From the back: where a new list goes, unless older lists of the same age came after it.
	size_t at = count;
	while (at > 0 && Before(entry, At(at - 1))) {
		at--;
	}
	for (size_t i = count; i > at; i--) {
		At(i) = At(i - 1);
	}
	At(at) = entry;
	count++;
}

bool kaJobPriorityGroup::Erase(const kaJobListState &list) {
	// A list chosen to run is the first; the search would read a line of the ring at every step.
	if (count != 0 && Front().list == &list) {
		PopFront();
		return true;
	}
	const entry_t key{list.ageBase, list.sequence, nullptr};
	size_t low = 0;
	size_t high = count;
	while (low < high) {
		const size_t mid = low + (high - low) / 2;
		if (Before(At(mid), key)) {
			low = mid + 1;
		} else {
			high = mid;
		}
	}
	if (low == count || At(low).list != &list) {
		return false;
	}
	// The shorter side moves: a list taken or cancelled in order is at the front.
	if (low < count / 2) {
		for (size_t i = low; i > 0; i--) {
			At(i) = At(i - 1);
		}
		PopFront();
	} else {
		for (size_t i = low; i + 1 < count; i++) {
			At(i) = At(i + 1);
		}
		count--;
	}
	return true;
}

/*
	Freed list states, kept for the next lists. A burst of lists freed together would otherwise give
	the heap's top back to the system, and the next burst would fault it in again page by page. Only
	the one block size the list states take is kept, and no more than a full queue of them.
*/
class kaJobListCache {
public:
	// Every block starts on a cache line: the list state's layout counts on it.
	static constexpr std::align_val_t ALIGNMENT{64};

	~kaJobListCache() {
		for (void *block : blocks) {
			::operator delete(block, ALIGNMENT);
		}
	}

	void *Take(size_t bytes) {
		if (!localBlocksGone && localBlocks.count > 0 && localBlocks.size == bytes) {
			return localBlocks.blocks[--localBlocks.count];
		}
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (bytes == blockSize && !blocks.empty()) {
				void *block = blocks.back();
				blocks.pop_back();
				return block;
			}
		}
		return ::operator new(bytes, ALIGNMENT);
	}

	void Give(void *block, size_t bytes) {
		if (!localBlocksGone) {
			if (localBlocks.size == 0) {
				localBlocks.size = bytes;
			}
			if (bytes == localBlocks.size && localBlocks.count < LOCAL_BLOCKS) {
				localBlocks.blocks[localBlocks.count++] = block;
				return;
			}
		}
		{
			std::lock_guard<std::mutex> lock(mutex);
			if (blockSize == 0) {
				blockSize = bytes;
			}
			if (bytes == blockSize && blocks.size() < MAX_QUEUE_CAPACITY) {
				try {
					blocks.push_back(block);
					return;
				} catch (const std::bad_alloc &) {
				}
			}
		}
		::operator delete(block, ALIGNMENT);
	}

private:
	/*
		A few blocks per thread in front of the shared ones: the thread that builds lists mostly
		drops them too, and takes the next from what it dropped without the mutex. Blocks of every
		system are alike (one size, one alignment), so they need not go back to the cache that made
		them. Set gone once the thread's blocks are freed: a list dropped at thread exit after that
		goes the shared way.
	*/
	static const int LOCAL_BLOCKS = 16;
	struct localBlocks_t {
		void *blocks[LOCAL_BLOCKS];
		int count = 0;
		size_t size = 0;
		~localBlocks_t() {
			localBlocksGone = true;
			for (int i = 0; i < count; i++) {
				::operator delete(blocks[i], ALIGNMENT);
			}
		}
	};
	static thread_local bool localBlocksGone;
	static thread_local localBlocks_t localBlocks;

	std::mutex mutex;
	std::vector<void *> blocks;
	size_t blockSize = 0;
};

thread_local bool kaJobListCache::localBlocksGone = false;
thread_local kaJobListCache::localBlocks_t kaJobListCache::localBlocks;

namespace {

// Hands the list states' blocks out of a cache that every state's control block keeps alive.
template <typename T> class jobListAllocator {
public:
	typedef T value_type;

	explicit jobListAllocator(std::shared_ptr<kaJobListCache> cache) : cache(std::move(cache)) {}
	template <typename U> jobListAllocator(const jobListAllocator<U> &other) : cache(other.cache) {}

	static_assert(alignof(T) <= 64, "the cache's blocks are aligned to a cache line");
	T *allocate(size_t n) { return static_cast<T *>(cache->Take(n * sizeof(T))); }
	void deallocate(T *p, size_t n) { cache->Give(p, n * sizeof(T)); }
	template <typename U> bool operator==(const jobListAllocator<U> &other) const { return cache == other.cache; }
	template <typename U> bool operator!=(const jobListAllocator<U> &other) const { return cache != other.cache; }

	std::shared_ptr<kaJobListCache> cache;
};

} // namespace

kaJobSystemImpl::kaJobSystemImpl() : listCache(std::make_shared<kaJobListCache>()) {}

kaJobSystemImpl::~kaJobSystemImpl() {
	// Admitted lists hold their own reference; a system torn down with some left must not leak them.
	DrainInboxLocked();
	for (uint32_t slot = 0; slot < slotCount; slot++) {
		if (admittedSlots[slot] != nullptr) {
			const std::shared_ptr<kaJobListState> keep = std::move(admittedSlots[slot]->admittedSelf);
		}
	}
}

bool kaJobSystemImpl::Initialize(const kaJobSystemConfig &config) {
	if (config.queueCapacity < 1 || config.queueCapacity > MAX_QUEUE_CAPACITY ||
	    config.workerThreadCount > MAX_WORKER_THREADS) {
		return false;
	}
	std::unique_lock<std::mutex> lock(mutex);
	// Worker threads of an earlier run that have not left yet would pick up the new run's work.
	if (initialized || admittedTotal.load() != 0 || !threads.empty() || liveWorkers != 0) {
		return false;
	}
	try {
		waitingLists.reserve(config.queueCapacity);
		std::unique_ptr<kaJobListState *[]> slots(new kaJobListState *[config.queueCapacity]);
		std::unique_ptr<uint32_t[]> free(new uint32_t[config.queueCapacity]);
		admittedSlots = std::move(slots);
		freeSlots = std::move(free);
		slotCount = static_cast<uint32_t>(config.queueCapacity);
	} catch (const std::bad_alloc &) {
		return false;
	}
	// Slot 0 on top of the stack.
	freeSlotCount = slotCount;
	for (uint32_t i = 0; i < freeSlotCount; i++) {
		admittedSlots[i] = nullptr;
		freeSlots[i] = freeSlotCount - 1 - i;
	}
	wakesInFlight = 0;
	waitingLists.clear();
	waitingDirty = false;
	decisions = 0;
	synchronous = config.synchronous;
	queueCapacity = config.queueCapacity;
	workerCount = config.workerThreadCount != 0
		? config.workerThreadCount
		: static_cast<uint32_t>(kaJobSystem::ResolveWorkerThreadCount(0));
	counters = kaJobSystemMetrics();
	hot = hotCounters_t();
	highWater.store(0, std::memory_order_relaxed);
	inboxCapacity.store(queueCapacity, std::memory_order_relaxed);
	nextSequence = 1;
	accepting = true;
	stop = false;
	initialized = true;
	creating.store(true, std::memory_order_release);
	lockSpins = AvailableProcessorCount() > 1 ? 200 : 0;
	if (synchronous) {
		return true;
	}
	inboxOpen.store(true);

	try {
		threads.reserve(workerCount);
		for (uint32_t i = 0; i < workerCount; i++) {
			std::shared_ptr<kaJobSystemImpl> self = shared_from_this();
			liveWorkers++;
			try {
				threads.emplace_back([self, i]() { self->WorkerMain(i); });
			} catch (...) {
				liveWorkers--;
				throw;
			}
		}
	} catch (...) {
		accepting = false;
		creating.store(false, std::memory_order_release);
		inboxOpen.store(false);
		// A list a submitter put in the inbox meanwhile runs before the workers stop.
		DrainInboxLocked();
		work.notify_all();
		idle.wait(lock, [this]() { return admittedTotal.load() == 0; });
		stop = true;
		work.notify_all();
		initialized = false;
		std::vector<std::thread> started;
		started.swap(threads);
		lock.unlock();
		for (std::thread &t : started) {
			t.join();
		}
		return false;
	}
	return true;
}

std::vector<std::shared_ptr<kaJobListState>> kaJobSystemImpl::AdmittedListsLocked() const {
	std::vector<std::shared_ptr<kaJobListState>> lists;
	lists.reserve(admittedCount);
	for (uint32_t slot = 0; slot < slotCount; slot++) {
		if (admittedSlots[slot] != nullptr) {
			lists.push_back(admittedSlots[slot]->admittedSelf);
		}
	}
	std::sort(lists.begin(), lists.end(), [](const std::shared_ptr<kaJobListState> &a, const std::shared_ptr<kaJobListState> &b) {
		return a->sequence < b->sequence;
	});
	return lists;
}

const kaJobListState *kaJobSystemImpl::OldestAdmittedLocked() const {
	const kaJobListState *oldest = nullptr;
	for (uint32_t slot = 0; slot < slotCount; slot++) {
		const kaJobListState *list = admittedSlots[slot];
		if (list != nullptr && (oldest == nullptr || list->sequence < oldest->sequence)) {
			oldest = list;
		}
	}
	return oldest;
}

void kaJobSystemImpl::Shutdown(kaJobShutdownMode mode) {
	std::unique_lock<std::mutex> lock(mutex);
	if (!initialized) {
		return;
	}
	accepting = false;
	creating.store(false, std::memory_order_release);
	// A submitter that found the inbox open has taken its place in admittedTotal already, so the
	// wait below sees its list; any later one finds the inbox closed.
	inboxOpen.store(false);
	DrainInboxLocked();
	if (mode == JOBSHUTDOWN_CANCEL) {
		for (const std::shared_ptr<kaJobListState> &list : AdmittedListsLocked()) {
			RequestCancellationLocked(*list);
		}
		RefreshWaitingListsLocked();
	}
	work.notify_all();
	// From inside one of our own jobs the admitted set can never empty and the current worker
	// cannot be joined: stop taking work and leave the system initialised, which the caller
	// reports as a shutdown that did not finish.
	if (InsideJobOfSystem(this)) {
		return;
	}
	idle.wait(lock, [this]() { return admittedTotal.load() == 0; });
	stop = true;
	work.notify_all();
	std::vector<std::thread> workers;
	workers.swap(threads);
	initialized = false;
	lock.unlock();
	for (std::thread &t : workers) {
		t.join();
	}
}

bool kaJobSystemImpl::IsInitialized() const {
	std::lock_guard<std::mutex> lock(mutex);
	return initialized;
}

bool kaJobSystemImpl::IsSynchronous() const {
	std::lock_guard<std::mutex> lock(mutex);
	return !initialized || synchronous;
}

uint32_t kaJobSystemImpl::GetWorkerThreadCount() const {
	std::lock_guard<std::mutex> lock(mutex);
	return initialized && !synchronous ? workerCount : 0;
}

kaJobSystemMetrics kaJobSystemImpl::GetMetrics() {
	std::lock_guard<std::mutex> lock(mutex);
	DrainInboxLocked();
	kaJobSystemMetrics m = counters;
	m.listsSubmitted = hot.listsSubmitted;
	m.listsCompleted = hot.listsCompleted;
	m.jobsSubmitted = hot.jobsSubmitted;
	m.jobsExecuted = hot.jobsExecuted;
	m.executionTimeMicroseconds = hot.executionTimeMicroseconds;
	m.running = hot.running;
	// Idle: asleep, or watching for work a moment before sleeping.
	m.sleeping = hot.sleeping + watchers;
	m.wakes = hot.wakes;
	m.queued = admittedCount;
	m.highWater = highWater.load(std::memory_order_relaxed);
	m.workers = initialized && !synchronous ? workerCount : 0;
	m.synchronous = synchronous;
	m.accepting = accepting;
	return m;
}

kaJobList kaJobSystemImpl::CreateJobList(const char *name, size_t jobCapacity, size_t dependencyCapacity,
                                         kaJobPriority priority) {
	if (jobCapacity == 0 || jobCapacity > MAX_JOB_CAPACITY || dependencyCapacity > MAX_DEPENDENCY_CAPACITY) {
		return kaJobList();
	}
	// A list created as the system stops accepting is refused at its submission instead.
	if (!creating.load(std::memory_order_acquire)) {
		return kaJobList();
	}
	std::shared_ptr<kaJobListState> state;
	try {
		state = std::allocate_shared<kaJobListState>(jobListAllocator<kaJobListState>(listCache));
		state->jobs.reserve(jobCapacity);
		state->dependencies.reserve(dependencyCapacity);
	} catch (const std::bad_alloc &) {
		return kaJobList();
	}
	state->system = weak_from_this();
	if (name == nullptr) {
		name = "unnamed";
	}
	const size_t length = std::min(strlen(name), kaJobListState::MAX_NAME_LENGTH);
	memcpy(state->name, name, length);
	state->name[length] = '\0';
	state->jobCapacity = jobCapacity;
	state->dependencyCapacity = dependencyCapacity;
	state->priority = priority;
	return kaJobList(std::move(state));
}

void kaJobSystemImpl::CancelAll() {
	std::lock_guard<std::mutex> lock(mutex);
	DrainInboxLocked();
	for (const std::shared_ptr<kaJobListState> &list : AdmittedListsLocked()) {
		RequestCancellationLocked(*list);
	}
	RefreshWaitingListsLocked();
	work.notify_all();
}

void kaJobSystemImpl::WaitAll() {
	std::unique_lock<std::mutex> lock(mutex);
	DrainInboxLocked();
	// A job's own list stays admitted while the job waits.
	if (admittedTotal.load() == 0 || InsideJobOfSystem(this)) {
		return;
	}
	const uint64_t start = NowMicroseconds();
	idle.wait(lock, [this]() { return admittedTotal.load() == 0; });
	counters.waitTimeMicroseconds += NowMicroseconds() - start;
}

kaJobSubmitResult kaJobSystemImpl::CheckSubmissionLocked(const std::shared_ptr<kaJobListState> &list) {
	kaJobSubmitResult result = JOBSUBMIT_ACCEPTED;
	if (!initialized || !accepting) {
		result = JOBSUBMIT_SYSTEM_UNAVAILABLE;
	} else if (list->status != JOBLIST_BUILDING) {
		result = JOBSUBMIT_INVALID_STATE;
	} else {
		for (const std::shared_ptr<kaJobListState> &dep : list->dependencies) {
			if (dep == nullptr || dep->system.lock().get() != this || dep->status == JOBLIST_BUILDING) {
				result = JOBSUBMIT_INVALID_DEPENDENCY;
				break;
			}
			if (dep->status == JOBLIST_CANCELLED || dep->status == JOBLIST_FAILED) {
				result = JOBSUBMIT_DEPENDENCY_FAILED;
				break;
			}
		}
		// Last: the place taken here is the list's from now on.
		if (result == JOBSUBMIT_ACCEPTED && !ReservePlace()) {
			result = JOBSUBMIT_QUEUE_FULL;
		}
	}
	if (result != JOBSUBMIT_ACCEPTED) {
		counters.listsRejected++;
	}
	return result;
}

// Takes a place in the queue, counted in admittedTotal, unless the queue is full. Submitters with
// and without the mutex take places this one way, so that together they never pass the capacity,
// which is also the admitted set's node count.
bool kaJobSystemImpl::ReservePlace() {
	uint64_t admitted = admittedTotal.load(std::memory_order_relaxed);
	do {
		if (admitted >= inboxCapacity.load(std::memory_order_relaxed)) {
			return false;
		}
	} while (!admittedTotal.compare_exchange_weak(admitted, admitted + 1));
	NoteHighWater(admitted + 1);
	return true;
}

// The list's place is reserved and its admittedSelf set already: the admitted set's reference, or
// the inbox's before it.
void kaJobSystemImpl::AdmitLocked(kaJobListState &list, kaJobListStatus status, uint64_t now) {
	list.sequence = nextSequence++;
	list.submitTime = now;
	list.status = status;
	list.submitted = true;
	// The handle reads the flag without the mutex; one from the inbox is sealed already.
	if (!list.sealed) {
		list.sealed = true;
	}
	hot.listsSubmitted++;
	hot.jobsSubmitted += list.jobCount;
	// Admission never passes the queue's capacity, which is the slots' count.
	const uint32_t slot = freeSlots[--freeSlotCount];
	admittedSlots[slot] = &list;
	list.admittedSlot = slot;
	admittedCount++;
	if (status == JOBLIST_WAITING) {
		// Reserved to the queue capacity, which admission never passes.
		waitingLists.push_back(list.admittedSelf);
		list.waiting = true;
		for (const std::shared_ptr<kaJobListState> &dep : list.dependencies) {
			dep->waitingDependents++;
		}
		waitingDirty = true;
	} else {
		UpdateEligibilityLocked(list);
	}
}

void kaJobSystemImpl::NoteHighWater(uint64_t admitted) {
	uint64_t seen = highWater.load(std::memory_order_relaxed);
	while (admitted > seen && !highWater.compare_exchange_weak(seen, admitted, std::memory_order_relaxed)) {
	}
}

/*
	A submission took the mutex that every worker takes at every job; with many short lists the
	submitter spent its time waiting for it, and every hand-over moved the scheduler's lines to its
	core and back. A list that needs nothing the scheduler knows is pushed on a lock-free stack
	instead, and the next holder of the mutex admits it.
*/
bool kaJobSystemImpl::SubmitToInbox(const std::shared_ptr<kaJobListState> &list) {
	// Only the handle touches a building list's jobs, dependencies and sealed flag.
	if (list->sealed || !list->dependencies.empty() || list->jobCount == 0 ||
	    !inboxOpen.load(std::memory_order_acquire)) {
		return false;
	}
	const uint64_t now = NowMicroseconds();
	if (!ReservePlace()) {
		return false; // the locked way says queue-full and counts it
	}
	// The place is taken first and the inbox checked after: Shutdown closes the inbox before it
	// waits for admittedTotal to empty, so it either sees this place or is seen here.
	if (!inboxOpen.load()) {
		std::lock_guard<std::mutex> lock(mutex);
		if (admittedTotal.fetch_sub(1) == 1) {
			idle.notify_all();
		}
		return false;
	}
	list->submitTime = now;
	list->sealed = true;
	list->admittedSelf = list;
	kaJobListState *head = inbox.load(std::memory_order_relaxed);
	do {
		list->inboxNext = head;
	} while (!inbox.compare_exchange_weak(head, list.get()));
	// Asleep means counted, and the inbox looked at once more, under the mutex: taking it here
	// means the sleeper either saw this list or is waiting for the wake.
	if (sleepers.load() != 0) {
		uint64_t wake = 0;
		{
			std::lock_guard<std::mutex> lock(mutex);
			wake = std::min<uint64_t>(list->jobCount, hot.sleeping - wakesInFlight);
			wakesInFlight += wake;
		}
		if (wake == 1) {
			work.notify_one();
		} else if (wake > 1) {
			work.notify_all();
		}
	}
	return true;
}

void kaJobSystemImpl::DrainInboxLocked() {
	if (inbox.load(std::memory_order_relaxed) == nullptr) {
		return;
	}
	kaJobListState *newest = inbox.exchange(nullptr, std::memory_order_acquire);
	kaJobListState *oldest = nullptr;
	while (newest != nullptr) {
		kaJobListState *next = newest->inboxNext;
		newest->inboxNext = oldest;
		oldest = newest;
		newest = next;
	}
	while (oldest != nullptr) {
		kaJobListState *next = oldest->inboxNext;
		oldest->inboxNext = nullptr;
		// The inbox's reference becomes the admitted set's.
		AdmitLocked(*oldest, JOBLIST_READY, oldest->submitTime);
		oldest = next;
	}
}

kaJobSubmitResult kaJobSystemImpl::SubmitLocked(const std::shared_ptr<kaJobListState> &list) {
	// Read before the mutex, which is held for as little as it can be.
	const uint64_t now = NowMicroseconds();
	std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
	LockBriefly(lock, lockSpins);
	DrainInboxLocked();
	const kaJobSubmitResult result = CheckSubmissionLocked(list);
	if (result != JOBSUBMIT_ACCEPTED) {
		return result;
	}
	if (synchronous) {
		return SubmitSynchronousLocked(lock, list, now);
	}
	const uint64_t wake = SubmitThreadedLocked(list, now);
	// Woken after the unlock, a worker finds the mutex free instead of blocking on it at once.
	lock.unlock();
	if (wake == 1) {
		work.notify_one();
	} else if (wake > 1) {
		work.notify_all();
	}
	return JOBSUBMIT_ACCEPTED;
}

uint64_t kaJobSystemImpl::SubmitThreadedLocked(const std::shared_ptr<kaJobListState> &list, uint64_t now) {
	bool pending = false;
	for (const std::shared_ptr<kaJobListState> &dep : list->dependencies) {
		pending |= dep->status != JOBLIST_COMPLETED;
	}
	list->admittedSelf = list;
	AdmitLocked(*list, pending ? JOBLIST_WAITING : JOBLIST_READY, now);
	uint64_t wanted = pending ? 0 : list->jobCount;
	if (!pending && list->jobCount == 0) {
		EndListLocked(*list);
		if (RefreshWaitingListsLocked()) {
			wanted = std::numeric_limits<uint64_t>::max();
		}
	}
	// Only workers wait for work in this mode, and only idle ones need a wake: a list waiting for
	// its dependencies is released by whoever ends the last of them.
	const uint64_t wake = std::min(wanted, hot.sleeping - wakesInFlight);
	wakesInFlight += wake;
	return wake;
}

kaJobSubmitResult kaJobSystemImpl::SubmitSynchronousLocked(std::unique_lock<std::mutex> &lock,
                                                           const std::shared_ptr<kaJobListState> &list, uint64_t now) {
	list->admittedSelf = list;
	AdmitLocked(*list, JOBLIST_WAITING, now);
	work.notify_all();

	// A list submitted from inside a running synchronous job runs at once: the list at the front
	// is the one that job belongs to, and it cannot end until the job returns.
	if (!InsideJobOfSystem(this)) {
		work.wait(lock, [this, &list]() { return list->IsFinished() || OldestAdmittedLocked() == list.get(); });
	}
	if (list->IsFinished()) {
		return JOBSUBMIT_EXECUTED_SYNCHRONOUSLY;
	}

	bool pending = false;
	for (const std::shared_ptr<kaJobListState> &dep : list->dependencies) {
		if (dep == nullptr || dep->status == JOBLIST_CANCELLED || dep->status == JOBLIST_FAILED) {
			RequestCancellationLocked(*list);
			RefreshWaitingListsLocked();
			work.notify_all();
			return JOBSUBMIT_DEPENDENCY_FAILED;
		}
		pending |= dep->status != JOBLIST_COMPLETED;
	}
	if (pending) {
		// Its jobs never run; counting them cancelled keeps the job totals balanced.
		list->failed = true;
		CancelUndispatchedLocked(*list);
		EndListLocked(*list);
		RefreshWaitingListsLocked();
		work.notify_all();
		return JOBSUBMIT_INVALID_DEPENDENCY;
	}

	RunSynchronousLocked(lock, list);
	return JOBSUBMIT_EXECUTED_SYNCHRONOUSLY;
}

void kaJobSystemImpl::RunSynchronousLocked(std::unique_lock<std::mutex> &lock,
                                           const std::shared_ptr<kaJobListState> &list) {
	if (list->status != JOBLIST_CANCELLING) {
		list->status = JOBLIST_RUNNING;
	}
	list->startTime = NowMicroseconds();
	list->active = 1;
	hot.running++;
	const kaJobCancellationToken token(list->CancellationFlag(list));
	while (!list->cancellationFlag.load(std::memory_order_acquire) && list->dispatched < list->jobCount) {
		const kaJobListState::job_t job = list->jobs[list->dispatched++];
		const kaJobContext context{job.data, 0, token};
		lock.unlock();
		uint64_t elapsed;
		uint64_t end;
		const bool threw = RunJob(job, context, list.get(), this, elapsed, end);
		lock.lock();
		list->executionTime += elapsed;
		hot.executionTimeMicroseconds += elapsed;
		list->jobsExecuted++;
		hot.jobsExecuted++;
		if (threw) {
			list->failed = true;
			list->cancellationFlag.store(true, std::memory_order_release);
			list->jobsFailed++;
			counters.jobsFailed++;
			CancelUndispatchedLocked(*list);
			break;
		}
	}
	list->active = 0;
	hot.running--;
	// Anything a cancellation flag cut short is still owed to the counters.
	CancelUndispatchedLocked(*list);
	EndListLocked(*list);
	RefreshWaitingListsLocked();
	work.notify_all();
}

bool kaJobSystemImpl::Cancel(const std::shared_ptr<kaJobListState> &list) {
	std::lock_guard<std::mutex> lock(mutex);
	DrainInboxLocked();
	if (list->IsFinished()) {
		return false;
	}
	RequestCancellationLocked(*list);
	RefreshWaitingListsLocked();
	work.notify_all();
	return true;
}

bool kaJobSystemImpl::Wait(const std::shared_ptr<kaJobListState> &list) {
	// Only the handle, which is this thread's, seals a list: an unsealed one was never submitted.
	if (!list->sealed) {
		return false;
	}
	if (!list->finished.load(std::memory_order_acquire)) {
		// Waiting on the list this very job belongs to could never return.
		if (InsideJobOfList(list.get())) {
			return false;
		}
		const uint64_t start = NowMicroseconds();
		// A sleep costs this thread a wake and the worker that ends the list a system call, for
		// every list waited on: a short job is better awaited by giving the core up, to a worker
		// that shares it, until the list ends or the budget is spent, without the mutex the
		// workers need meanwhile. With no one else to run, a yield returns at once, so this is a
		// spin only where no worker wants the processor.
		do {
			std::this_thread::yield();
		} while (!list->finished.load(std::memory_order_acquire) &&
		         NowMicroseconds() - start < WAIT_YIELD_MICROSECONDS);
		std::unique_lock<std::mutex> lock(mutex);
		DrainInboxLocked();
		if (!list->IsFinished()) {
			// Counted under the mutex, so whoever ends the list sees the count and wakes us; the
			// wait itself returns at once when the list ended in between.
			list->waiters++;
			lock.unlock();
			list->finished.wait(false, std::memory_order_acquire);
			lock.lock();
			list->waiters--;
		}
		const uint64_t elapsed = NowMicroseconds() - start;
		list->waitTime += elapsed;
		counters.waitTimeMicroseconds += elapsed;
	}
	return list->status == JOBLIST_COMPLETED;
}

void kaJobSystemImpl::FinishLocked(kaJobListState &list) {
	RemoveEligibleLocked(list);
	LeaveWaitingLocked(list);
	if (list.waitingDependents != 0) {
		waitingDirty = true;
	}
	// The last use of the list may be the admitted set's reference: drop it last, or leave it to
	// the worker that ended the list, to drop once it has let go of the mutex.
	std::shared_ptr<kaJobListState> keep;
	if (list.admittedSelf != nullptr) {
		admittedSlots[list.admittedSlot] = nullptr;
		freeSlots[freeSlotCount++] = list.admittedSlot;
		admittedCount--;
		admittedTotal.fetch_sub(1);
		keep = std::move(list.admittedSelf);
	}
	const bool deferred = &list == deferWakesFor;
	if (admittedTotal.load() == 0) {
		if (deferred) {
			idleWakeDeferred = true;
		} else {
			idle.notify_all();
		}
	}
	// Nothing reads them once the list has ended; keeping them would keep whole chains alive.
	list.dependencies.clear();
	if (list.waiters != 0) {
		if (deferred) {
			doneWakeDeferred = true;
		} else {
			list.finished.notify_all();
		}
	}
	if (deferred) {
		deferredRelease = std::move(keep);
	}
}

void kaJobSystemImpl::EndListLocked(kaJobListState &list, uint64_t now) {
	if (list.IsFinished()) {
		return;
	}
	if (list.failed) {
		list.status = JOBLIST_FAILED;
		counters.listsFailed++;
	} else if (list.cancellationFlag.load(std::memory_order_acquire)) {
		list.status = JOBLIST_CANCELLED;
		counters.listsCancelled++;
	} else {
		list.status = JOBLIST_COMPLETED;
		hot.listsCompleted++;
	}
	list.finishTime = now != 0 ? now : NowMicroseconds();
	list.finished.store(true, std::memory_order_release);
	FinishLocked(list);
}

void kaJobSystemImpl::CancelUndispatchedLocked(kaJobListState &list) {
	const uint64_t remaining = list.jobCount - list.dispatched;
	list.jobsCancelled += remaining;
	if (list.submitted) {
		counters.jobsCancelled += remaining;
	}
	list.dispatched = list.jobCount;
	UpdateEligibilityLocked(list);
}

void kaJobSystemImpl::RequestCancellationLocked(kaJobListState &list) {
	if (list.IsFinished()) {
		return;
	}
	list.cancellationFlag.store(true, std::memory_order_release);
	if (list.status == JOBLIST_BUILDING) {
		// Never admitted: no system counter changes.
		CancelUndispatchedLocked(list);
		list.status = JOBLIST_CANCELLED;
		list.sealed = true;
		list.finishTime = NowMicroseconds();
		list.finished.store(true, std::memory_order_release);
		list.finished.notify_all();
		return;
	}
	CancelUndispatchedLocked(list);
	list.status = JOBLIST_CANCELLING;
	if (list.active == 0) {
		EndListLocked(list);
	}
}

bool kaJobSystemImpl::RefreshWaitingListsLocked() {
	// Only a list finishing can settle a waiting one, so without one there is nothing to look at.
	if (!waitingDirty) {
		return false;
	}
	waitingDirty = false;
	bool released = false;
	// Admission order lets one pass settle whole chains: a dependant is always admitted after what
	// it depends on, so whatever this pass finishes can only affect lists it has yet to visit.
	size_t kept = 0;
	for (size_t i = 0; i < waitingLists.size(); i++) {
		const std::shared_ptr<kaJobListState> list = waitingLists[i];
		if (list->waiting && list->status == JOBLIST_WAITING) {
			bool broken = false;
			bool pending = false;
			for (const std::shared_ptr<kaJobListState> &dep : list->dependencies) {
				if (dep == nullptr || dep->status == JOBLIST_CANCELLED || dep->status == JOBLIST_FAILED) {
					broken = true;
					break;
				}
				pending |= dep->status != JOBLIST_COMPLETED;
			}
			if (broken) {
				RequestCancellationLocked(*list);
			} else if (!pending) {
				list->status = JOBLIST_READY;
				LeaveWaitingLocked(*list);
				if (list->jobCount == 0) {
					EndListLocked(*list);
				} else {
					UpdateEligibilityLocked(*list);
					released = true;
				}
			}
		}
		if (list->waiting && list->status == JOBLIST_WAITING) {
			waitingLists[kept++] = list;
		} else {
			LeaveWaitingLocked(*list);
		}
	}
	waitingLists.resize(kept);
	waitingDirty = false;
	return released;
}

void kaJobSystemImpl::LeaveWaitingLocked(kaJobListState &list) {
	if (!list.waiting) {
		return;
	}
	list.waiting = false;
	for (const std::shared_ptr<kaJobListState> &dep : list.dependencies) {
		dep->waitingDependents--;
	}
}

// The group of one priority, made when its first list becomes eligible; groups stay sorted from
// the highest priority down.
kaJobPriorityGroup *kaJobSystemImpl::GroupLocked(kaJobPriority priority) {
	size_t at = 0;
	while (at < groups.size() && groups[at]->priority > priority) {
		at++;
	}
	if (at < groups.size() && groups[at]->priority == priority) {
		return groups[at].get();
	}
	std::unique_ptr<kaJobPriorityGroup> group(new kaJobPriorityGroup);
	group->priority = priority;
	kaJobPriorityGroup *made = group.get();
	groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(at), std::move(group));
	return made;
}

void kaJobSystemImpl::UpdateEligibilityLocked(kaJobListState &list) {
	// Synchronous lists are run by their submitters, never chosen.
	const bool wanted = !synchronous && (list.status == JOBLIST_READY || list.status == JOBLIST_RUNNING) &&
	                    list.dispatched < list.jobCount;
	if (wanted == list.eligible) {
		return;
	}
	if (!wanted) {
		RemoveEligibleLocked(list);
		return;
	}
	list.ageBase = decisions;
	kaJobPriorityGroup *group = list.group != nullptr && list.group->priority == list.priority
		? list.group
		: GroupLocked(list.priority);
	group->Insert({list.ageBase, list.sequence, &list});
	list.group = group;
	list.eligible = true;
	if (watchers != 0) {
		workArrived.store(workArrived.load(std::memory_order_relaxed) + 1, std::memory_order_release);
	}
}

void kaJobSystemImpl::RemoveEligibleLocked(kaJobListState &list) {
	if (!list.eligible) {
		return;
	}
	kaJobPriorityGroup *group = list.group;
	group->Erase(list);
	list.eligible = false;
	// Empty groups of the usual few levels are kept for the next list; any number of them would
	// make finding the highest one a walk.
	if (group->Empty() && groups.size() > 8) {
		list.group = nullptr;
		for (size_t i = 0; i < groups.size(); i++) {
			if (groups[i].get() == group) {
				groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
				break;
			}
		}
	}
}

/*
	The oldest eligible list is promoted once its age passes the limit, and a promoted list beats
	any other; among promoted lists the oldest wins, so the oldest list overall is the one to look
	at: the oldest of the groups' first lists, since each group is in the same order. Otherwise the
	highest priority wins, the oldest within it, then the older submission: that group's first
	list. The choice leaves its group; the dispatch puts the list back with age 0 when it has jobs
	left.
*/
kaJobListState *kaJobSystemImpl::ChooseListLocked() {
	kaJobPriorityGroup *highest = nullptr;
	kaJobPriorityGroup *oldest = nullptr;
	for (const std::unique_ptr<kaJobPriorityGroup> &group : groups) {
		if (group->Empty()) {
			continue;
		}
		if (highest == nullptr) {
			highest = group.get();
		}
		if (oldest == nullptr || kaJobPriorityGroup::Before(group->Front(), oldest->Front())) {
			oldest = group.get();
		}
	}
	if (highest == nullptr) {
		return nullptr;
	}
	const bool promoted = decisions - oldest->Front().ageBase > PROMOTION_AGE;
	kaJobListState *best = (promoted ? oldest : highest)->Front().list;
	RemoveEligibleLocked(*best);
	decisions++;
	if (promoted) {
		counters.priorityPromotions++;
	}
	return best;
}

void kaJobSystemImpl::WorkerMain(uint32_t workerIndex) {
	// Wakes owed from the last job, given once the mutex is free, and the admitted set's reference
	// to the list it ended, dropped then too: the drop may free the list.
	std::shared_ptr<kaJobListState> ended;
	bool wakeDone = false;
	bool wakeIdle = false;
	bool wakeWorkers = false;
	auto giveWakes = [&]() {
		if (wakeDone) {
			ended->finished.notify_all();
			wakeDone = false;
		}
		ended.reset();
		if (wakeIdle) {
			idle.notify_all();
			wakeIdle = false;
		}
		if (wakeWorkers) {
			work.notify_all();
			wakeWorkers = false;
		}
	};

	std::unique_lock<std::mutex> lock(mutex);
	bool refreshed = false; // the end of the last job already re-evaluated the waiting lists
	// When the last job ended, read before taking the mutex: the clock is read outside it, and a
	// list chosen straight after starts then. 0 after a sleep, when the clock is read afresh.
	uint64_t jobEnd = 0;
	// Whether this worker has watched for work since it last ran a job.
	bool watched = false;
	for (;;) {
		DrainInboxLocked();
		if (!refreshed) {
			RefreshWaitingListsLocked();
		}
		refreshed = false;
		kaJobListState *chosen = ChooseListLocked();
		if (chosen == nullptr) {
			if (ended != nullptr || wakeIdle || wakeWorkers) {
				lock.unlock();
				giveWakes();
				lock.lock();
				continue;
			}
			if (stop) {
				break;
			}
			/*
				Lists that come one at a time, each shorter than its submission, would otherwise
				put every worker to sleep after every job and make each submission pay a system
				call to wake one. A worker that has just run out watches the work counter a short
				while first, giving its core away as it does; it is not counted asleep meanwhile,
				so submitters do not wake it. With one processor nothing can arrive while it
				watches.
			*/
			if (!watched && lockSpins != 0) {
				watched = true;
				watchers++;
				const uint64_t seen = workArrived.load(std::memory_order_acquire);
				lock.unlock();
				const uint64_t start = NowMicroseconds();
				for (int i = 1; workArrived.load(std::memory_order_acquire) == seen &&
				                inbox.load(std::memory_order_relaxed) == nullptr;
				     i++) {
					if ((i & 63) == 0) {
						if (NowMicroseconds() - start >= IDLE_WATCH_MICROSECONDS) {
							break;
						}
						std::this_thread::yield();
					}
					__builtin_ia32_pause();
				}
				lock.lock();
				watchers--;
				continue;
			}
			// Counted before the inbox is looked at: a submitter either sees the count and wakes
			// us, or pushed before we looked.
			hot.sleeping++;
			sleepers.fetch_add(1);
			if (inbox.load() != nullptr) {
				sleepers.fetch_sub(1);
				hot.sleeping--;
				continue;
			}
			work.wait(lock);
			sleepers.fetch_sub(1);
			hot.sleeping--;
			hot.wakes++;
			wakesInFlight -= wakesInFlight != 0 ? 1 : 0;
			jobEnd = 0;
			continue;
		}
		watched = false;
		// Alive while a job of it runs: a list ends, and leaves the admitted set, only once none does.
		// Its jobs no longer change once it is admitted, so the job is read after the mutex.
		kaJobListState *const list = chosen;
		const size_t jobIndex = list->dispatched++;
		list->active++;
		hot.running++;
		if (list->startTime == 0) {
			list->startTime = jobEnd != 0 ? std::max(jobEnd, list->submitTime) : NowMicroseconds();
		}
		list->status = JOBLIST_RUNNING;
		UpdateEligibilityLocked(*list);
		lock.unlock();
		giveWakes();
		const kaJobListState::job_t job = list->jobs[jobIndex];

		uint64_t elapsed;
		bool threw;
		{
			// Made and dropped outside the mutex: the token's count sits on a line the list's
			// owner also writes.
			const kaJobContext context{job.data, workerIndex,
			                           kaJobCancellationToken(kaJobListState::CancellationFlag(list->admittedSelf))};
			threw = RunJob(job, context, list, this, elapsed, jobEnd);
		}

		LockBriefly(lock, lockSpins);
		list->active--;
		hot.running--;
		list->executionTime += elapsed;
		hot.executionTimeMicroseconds += elapsed;
		list->jobsExecuted++;
		hot.jobsExecuted++;
		if (threw) {
			list->jobsFailed++;
			counters.jobsFailed++;
			list->failed = true;
			list->cancellationFlag.store(true, std::memory_order_release);
			CancelUndispatchedLocked(*list);
			if (!list->IsFinished()) {
				list->status = JOBLIST_CANCELLING;
			}
		}
		if (list->active == 0 && list->dispatched >= list->jobCount) {
			deferWakesFor = list;
			EndListLocked(*list, jobEnd);
			deferWakesFor = nullptr;
			ended = std::move(deferredRelease);
			wakeDone = doneWakeDeferred;
			doneWakeDeferred = false;
			wakeIdle = idleWakeDeferred;
			idleWakeDeferred = false;
		}
		const bool released = RefreshWaitingListsLocked();
		refreshed = true;
		// Ending a job makes new work only by releasing waiting lists; waking idle workers for
		// nothing costs more than the job.
		wakeWorkers = released && hot.sleeping > wakesInFlight;
		if (wakeWorkers) {
			wakesInFlight = hot.sleeping;
		}
	}
	liveWorkers--;
}

/*
==============================================================
	kaJobSystem
==============================================================
*/

kaJobSystem::kaJobSystem() : impl(std::make_shared<kaJobSystemImpl>()) {}

kaJobSystem::~kaJobSystem() {
	Shutdown(JOBSHUTDOWN_CANCEL);
	impl.reset();
}

bool kaJobSystem::Initialize(const kaJobSystemConfig &config) {
	if (impl == nullptr) {
		try {
			impl = std::make_shared<kaJobSystemImpl>();
		} catch (const std::bad_alloc &) {
			return false;
		}
	}
	return impl->Initialize(config);
}

void kaJobSystem::Shutdown(kaJobShutdownMode mode) {
	if (impl != nullptr) {
		impl->Shutdown(mode);
	}
}

bool kaJobSystem::IsInitialized() const { return impl != nullptr && impl->IsInitialized(); }

bool kaJobSystem::IsSynchronous() const { return impl == nullptr || impl->IsSynchronous(); }

unsigned kaJobSystem::GetWorkerThreadCount() const { return impl != nullptr ? impl->GetWorkerThreadCount() : 0; }

kaJobSystemMetrics kaJobSystem::GetMetrics() const {
	return impl != nullptr ? impl->GetMetrics() : kaJobSystemMetrics();
}

kaJobList kaJobSystem::CreateJobList(const char *name, size_t jobCapacity, size_t dependencyCapacity,
                                     kaJobPriority priority) {
	if (impl == nullptr) {
		return kaJobList();
	}
	return impl->CreateJobList(name, jobCapacity, dependencyCapacity, priority);
}

void kaJobSystem::CancelAll() {
	if (impl != nullptr) {
		impl->CancelAll();
	}
}

void kaJobSystem::WaitAll() {
	if (impl != nullptr) {
		impl->WaitAll();
	}
}

int kaJobSystem::ResolveWorkerThreadCount(int requested) {
	const int maxWorkers = static_cast<int>(MAX_WORKER_THREADS);
	if (requested > 0) {
		return std::min(requested, maxWorkers);
	}
	// The processors this process may use, not the machine's: workers beyond them only take turns.
	const int available = AvailableProcessorCount();
	if (available <= 1) {
		return 1;
	}
	return std::min(available - 1, maxWorkers);
}

/*
==============================================================
	kaJobList
==============================================================
*/

kaJobList &kaJobList::operator=(kaJobList &&other) noexcept {
	if (this != &other) {
		Release();
		state = std::move(other.state);
	}
	return *this;
}

kaJobList::~kaJobList() { Release(); }

void kaJobList::Release() noexcept {
	if (state != nullptr) {
		if (!state->finished.load(std::memory_order_acquire)) {
			Cancel();
			Wait();
		}
		state.reset();
	}
}

bool kaJobList::AddJob(kaJobFunction function, void *data) {
	if (function == nullptr || state == nullptr) {
		return false;
	}
	// Only this handle edits a list while it builds, and only its own Submit or Cancel ends that.
	if (state->system.expired() || state->sealed || state->jobs.size() >= state->jobCapacity) {
		return false;
	}
	state->jobs.push_back({function, data});
	state->jobCount++;
	return true;
}

bool kaJobList::AddDependency(const kaJobList &other) {
	if (state == nullptr || other.state == nullptr || state == other.state) {
		return false;
	}
	const std::shared_ptr<kaJobSystemImpl> system = state->system.lock();
	if (system == nullptr || system != other.state->system.lock()) {
		return false;
	}
	std::lock_guard<std::mutex> lock(system->mutex);
	system->DrainInboxLocked();
	if (state->status != JOBLIST_BUILDING || state->dependencies.size() >= state->dependencyCapacity ||
	    other.state->status == JOBLIST_BUILDING) {
		return false;
	}
	for (const std::shared_ptr<kaJobListState> &dep : state->dependencies) {
		if (dep == other.state) {
			return false;
		}
	}
	state->dependencies.push_back(other.state);
	return true;
}

kaJobSubmitResult kaJobList::Submit() {
	if (state == nullptr) {
		return JOBSUBMIT_INVALID_STATE;
	}
	const std::shared_ptr<kaJobSystemImpl> system = state->system.lock();
	if (system == nullptr) {
		return JOBSUBMIT_SYSTEM_UNAVAILABLE;
	}
	// No job runs on the way into the inbox, so the handle's own reference serves there; on the
	// locked way a synchronous job may move this very handle away while the list runs.
	if (system->SubmitToInbox(state)) {
		return JOBSUBMIT_ACCEPTED;
	}
	const std::shared_ptr<kaJobListState> held = state;
	return system->SubmitLocked(held);
}

bool kaJobList::Wait() {
	if (state == nullptr) {
		return false;
	}
	if (state->finished.load(std::memory_order_acquire)) {
		return state->status == JOBLIST_COMPLETED;
	}
	const std::shared_ptr<kaJobSystemImpl> system = state->system.lock();
	if (system == nullptr) {
		return state->status == JOBLIST_COMPLETED;
	}
	const std::shared_ptr<kaJobListState> held = state;
	return system->Wait(held);
}

bool kaJobList::TryWait() const {
	if (state == nullptr) {
		return false;
	}
	const kaJobListStatus status = GetStatus();
	return status == JOBLIST_COMPLETED || status == JOBLIST_CANCELLED || status == JOBLIST_FAILED;
}

bool kaJobList::Cancel() {
	if (state == nullptr) {
		return false;
	}
	const std::shared_ptr<kaJobSystemImpl> system = state->system.lock();
	if (system == nullptr) {
		state->cancellationFlag.store(true, std::memory_order_release);
		return false;
	}
	return system->Cancel(state);
}

kaJobListStatus kaJobList::GetStatus() const {
	if (state == nullptr) {
		return JOBLIST_FAILED;
	}
	if (state->finished.load(std::memory_order_acquire)) {
		return state->status;
	}
	const std::shared_ptr<kaJobSystemImpl> system = state->system.lock();
	if (system == nullptr) {
		return state->status;
	}
	std::lock_guard<std::mutex> lock(system->mutex);
	system->DrainInboxLocked();
	return state->status;
}

kaJobListMetrics kaJobList::GetMetrics() const {
	kaJobListMetrics m;
	if (state == nullptr) {
		return m;
	}
	const std::shared_ptr<kaJobSystemImpl> system = state->system.lock();
	std::unique_lock<std::mutex> lock;
	if (system != nullptr) {
		lock = std::unique_lock<std::mutex>(system->mutex);
		system->DrainInboxLocked();
	}
	m.status = state->status;
	m.jobCapacity = state->jobCapacity;
	m.dependencyCapacity = state->dependencyCapacity;
	m.jobsSubmitted = state->submitted ? state->jobs.size() : 0;
	m.jobsExecuted = state->jobsExecuted;
	m.jobsCancelled = state->jobsCancelled;
	m.jobsFailed = state->jobsFailed;
	m.submitTimeMicroseconds = state->submitTime;
	m.startTimeMicroseconds = state->startTime;
	m.finishTimeMicroseconds = state->finishTime;
	m.waitTimeMicroseconds = state->waitTime;
	m.executionTimeMicroseconds = state->executionTime;
	return m;
}

kaJobCancellationToken kaJobList::GetCancellationToken() const {
	if (state == nullptr) {
		return kaJobCancellationToken();
	}
	return kaJobCancellationToken(state->CancellationFlag(state));
}

const char *kaJobList::GetName() const { return state != nullptr ? state->name : "<invalid>"; }
