#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/*
==============================================================
	The job system: batches of small functions ("jobs") run on a fixed pool of
	worker threads, or inline on the submitting thread when the pool is off.

	Work is handed over as job lists. A list is built, may be made to depend on
	lists submitted before it, is submitted once and then waited on, polled or
	cancelled as a whole. Every admitted list ends in exactly one of completed,
	cancelled or failed. A full admission queue is an ordinary result
	("queue-full") that the caller handles, usually by running the work itself.

	One mutex per system guards all scheduling state, including the lists'
	fields; jobs run outside it, and a handle's common paths (building a list,
	submitting one without dependencies, waiting on or dropping a finished one)
	do not take it: such a submission goes to a lock-free inbox that the next
	holder of the mutex empties before it looks at anything. Lists hold only a
	weak reference to their system, so handles and the system may be destroyed
	in either order.
==============================================================
*/

enum kaJobListStatus : int {
	JOBLIST_BUILDING = 0,
	JOBLIST_WAITING = 1,
	JOBLIST_READY = 2,
	JOBLIST_RUNNING = 3,
	JOBLIST_COMPLETED = 4,
	JOBLIST_CANCELLING = 5,
	JOBLIST_CANCELLED = 6,
	JOBLIST_FAILED = 7
};

enum kaJobSubmitResult : int {
	JOBSUBMIT_ACCEPTED = 0,
	JOBSUBMIT_EXECUTED_SYNCHRONOUSLY = 1,
	JOBSUBMIT_QUEUE_FULL = 2,
	JOBSUBMIT_INVALID_STATE = 3,
	JOBSUBMIT_INVALID_DEPENDENCY = 4,
	JOBSUBMIT_DEPENDENCY_FAILED = 5,
	JOBSUBMIT_SYSTEM_UNAVAILABLE = 6
};

// Any value other than JOBSHUTDOWN_CANCEL lets admitted lists finish.
enum kaJobShutdownMode : int {
	JOBSHUTDOWN_DRAIN = 0,
	JOBSHUTDOWN_CANCEL = 1
};

// Higher levels are served first; the engine's own lists use 0, 1 and 2.
using kaJobPriority = int32_t;

const char *kaJobListStatusName(kaJobListStatus status);
const char *kaJobSubmitResultName(kaJobSubmitResult result);

// Shares a list's cancellation flag; jobs poll it to stop early.
class kaJobCancellationToken {
public:
	kaJobCancellationToken() = default;
	explicit kaJobCancellationToken(std::shared_ptr<std::atomic<bool>> flag) : flag(std::move(flag)) {}

	bool IsCancellationRequested() const { return flag != nullptr && flag->load(std::memory_order_acquire); }
	explicit operator bool() const { return flag != nullptr; }

private:
	std::shared_ptr<std::atomic<bool>> flag;
};

// What every job function receives.
struct kaJobContext {
	void *data = nullptr;          // as given to AddJob; never dereferenced by the system
	uint32_t workerIndex = 0;      // 0 when the list runs synchronously
	kaJobCancellationToken cancellationToken;
};

// A job signals failure by throwing; the system catches anything.
typedef void (*kaJobFunction)(const kaJobContext &context);

struct kaJobSystemConfig {
	kaJobSystemConfig() : workerThreadCount(0), queueCapacity(64), synchronous(false) {}

	uint32_t workerThreadCount; // 0 = automatic
	uint64_t queueCapacity;
	bool synchronous;
};

// Counters since Initialize; all zero without an implementation object.
struct kaJobSystemMetrics {
	uint64_t listsSubmitted = 0;
	uint64_t listsRejected = 0;
	uint64_t listsCompleted = 0;
	uint64_t listsCancelled = 0;
	uint64_t listsFailed = 0;
	uint64_t jobsSubmitted = 0;
	uint64_t jobsExecuted = 0;
	uint64_t jobsCancelled = 0;
	uint64_t jobsFailed = 0;
	uint64_t wakes = 0;
	uint64_t priorityPromotions = 0;
	uint64_t executionTimeMicroseconds = 0;
	uint64_t waitTimeMicroseconds = 0;
	uint64_t queued = 0;    // lists admitted now
	uint64_t highWater = 0; // most lists admitted at once
	uint64_t running = 0;   // jobs running now; a list running synchronously counts as one
	uint64_t sleeping = 0;  // workers idle now
	uint32_t workers = 0;
	bool synchronous = false;
	bool accepting = false;
};

struct kaJobListMetrics {
	kaJobListStatus status = JOBLIST_FAILED;
	uint64_t jobCapacity = 0;
	uint64_t dependencyCapacity = 0;
	uint64_t jobsSubmitted = 0;
	uint64_t jobsExecuted = 0;
	uint64_t jobsCancelled = 0;
	uint64_t jobsFailed = 0;
	uint64_t submitTimeMicroseconds = 0;
	uint64_t startTimeMicroseconds = 0;
	uint64_t finishTimeMicroseconds = 0;
	uint64_t waitTimeMicroseconds = 0;
	uint64_t executionTimeMicroseconds = 0;
};

class kaJobSystemImpl;
struct kaJobPriorityGroup;
class kaJobListCache;

/*
	One list's state. The owning system's mutex guards every field, with two exceptions that let a
	handle skip the mutex on its common paths: the jobs, dependencies, sealed flag and what a
	submission to the inbox sets, which only the handle touches while the list is building or in
	the inbox (a handle is not used from two threads at once), and the finished flag, set with the
	final status, which never changes after it.
*/
class kaJobListState {
public:
	struct job_t {
		kaJobFunction function;
		void *data;
	};

	// The jobs, in insertion order. Most lists hold one or two, which live in the state itself: a
	// list costs one allocation, not two.
	class jobStorage_t {
	public:
		jobStorage_t() = default;
		jobStorage_t(const jobStorage_t &) = delete;
		jobStorage_t &operator=(const jobStorage_t &) = delete;
		~jobStorage_t() {
			if (data != inlineJobs) {
				delete[] data;
			}
		}

		void reserve(size_t capacity) {
			if (capacity > INLINE_JOBS) {
				data = new job_t[capacity];
			}
		}
		void push_back(const job_t &job) { data[count++] = job; } // within the reserved capacity
		size_t size() const { return count; }
		bool empty() const { return count == 0; }
		const job_t &operator[](size_t i) const { return data[i]; }

	private:
		static constexpr size_t INLINE_JOBS = 2;
		job_t *data = inlineJobs;
		size_t count = 0;
		job_t inlineJobs[INLINE_JOBS] = {};
	};

	static constexpr size_t MAX_NAME_LENGTH = 63;

	/*
		The fields are grouped by who touches them when, so that a list moving between the thread
		that builds and waits on it and the workers that run it moves as few cache lines as it can.
		The list cache's blocks start on a cache line with the shared count, which leaves 48 bytes of
		the first line; that and the next hold everything the scheduler reads and writes to admit the
		list and to hand its jobs out, the third what ending it also touches. The jobs, read without
		the mutex once the list is sealed, come next, then what only the handle and the rarer paths
		use.
	*/
	kaJobListStatus status = JOBLIST_BUILDING;
	kaJobPriority priority = 0;
	bool eligible = false; // in its priority's queue: ready or running, jobs left to hand out
	bool waiting = false;  // counted in its dependencies' waitingDependents
	bool failed = false;
	bool submitted = false;
	std::atomic<bool> finished{false};
	std::atomic<bool> cancellationFlag{false};
	bool sealed = false;       // admitted, or cancelled while building: no more jobs
	uint32_t admittedSlot = 0; // its slot in the system's admitted set, while admitted
	uint32_t jobCount = 0;     // jobs.size(), beside what the scheduler reads with it
	uint64_t dispatched = 0;   // jobs handed out or skipped
	uint64_t active = 0;       // jobs running now
	uint64_t jobsExecuted = 0;

	uint64_t executionTime = 0;
	uint64_t startTime = 0;
	uint64_t finishTime = 0;
	// The list's age (scheduling decisions since it last got a worker) is the system's decision
	// count minus this. A list can take work only from the moment it is ready until its last job is
	// handed out, so counting from there ages it exactly as raising every other list's age at each
	// decision would, without touching them.
	uint64_t ageBase = 0;
	uint64_t sequence = 0;
	uint64_t submitTime = 0;
	kaJobPriorityGroup *group = nullptr;
	// The next list of the system's inbox: submitted without the mutex, not yet admitted.
	kaJobListState *inboxNext = nullptr;

	// The admitted set's reference: while admitted (or in the system's inbox) the list keeps itself.
	std::shared_ptr<kaJobListState> admittedSelf;
	std::vector<std::shared_ptr<kaJobListState>> dependencies;
	uint64_t waitingDependents = 0; // waiting lists that depend on this one
	uint64_t waiters = 0;           // threads blocked in Wait on this list
	uint64_t jobCapacity = 0;

	jobStorage_t jobs;
	uint64_t dependencyCapacity = 0;
	uint64_t waitTime = 0;

	std::weak_ptr<kaJobSystemImpl> system;
	uint64_t jobsCancelled = 0;
	uint64_t jobsFailed = 0;
	char name[MAX_NAME_LENGTH + 1] = {};

	// The flag as tokens share it: they keep the list alive, so it needs no allocation of its own.
	static std::shared_ptr<std::atomic<bool>> CancellationFlag(const std::shared_ptr<kaJobListState> &list) {
		return std::shared_ptr<std::atomic<bool>>(list, &list->cancellationFlag);
	}

	bool IsFinished() const {
		return status == JOBLIST_COMPLETED || status == JOBLIST_CANCELLED || status == JOBLIST_FAILED;
	}
};

/*
	The eligible lists of one priority, oldest first: smallest ageBase, then the older submission.
	A ring of the lists with their order kept beside them, so that choosing, queueing and dropping
	a list read only the ring, never a neighbouring list. A list becomes eligible with the current
	decision count, the largest ageBase there is, so it nearly always goes at the back; the ring
	grows by doubling, to the most lists the priority ever held at once.
*/
struct kaJobPriorityGroup {
	struct entry_t {
		uint64_t ageBase;
		uint64_t sequence;
		kaJobListState *list;
	};

	kaJobPriority priority = 0;
	std::unique_ptr<entry_t[]> entries;
	size_t capacity = 0; // a power of two
	size_t head = 0;
	size_t count = 0;

	static bool Before(const entry_t &a, const entry_t &b) {
		return a.ageBase != b.ageBase ? a.ageBase < b.ageBase : a.sequence < b.sequence;
	}
	bool Empty() const { return count == 0; }
	const entry_t &Front() const { return entries[head]; }
	entry_t &At(size_t i) { return entries[(head + i) & (capacity - 1)]; }
	void PopFront() {
		head = (head + 1) & (capacity - 1);
		count--;
	}
	void Insert(const entry_t &entry);
	// Drops the list's entry, found by its order; false when it is not there.
	bool Erase(const kaJobListState &list);
};

// The caller's handle of one list. Move-only; dropping a handle that still holds an unfinished
// list cancels it and waits for it, so no work is left running unobserved.
class kaJobList {
public:
	kaJobList() = default;
	explicit kaJobList(std::shared_ptr<kaJobListState> state) : state(std::move(state)) {}
	kaJobList(kaJobList &&other) noexcept : state(std::move(other.state)) {}
	kaJobList &operator=(kaJobList &&other) noexcept;
	kaJobList(const kaJobList &) = delete;
	kaJobList &operator=(const kaJobList &) = delete;
	~kaJobList();

	bool AddJob(kaJobFunction function, void *data);
	bool AddDependency(const kaJobList &other);
	kaJobSubmitResult Submit();
	bool Wait();
	bool TryWait() const;
	bool Cancel();
	kaJobListStatus GetStatus() const;
	kaJobListMetrics GetMetrics() const;
	kaJobCancellationToken GetCancellationToken() const;
	const char *GetName() const;

private:
	void Release() noexcept;

	std::shared_ptr<kaJobListState> state;
};

class kaJobSystemImpl : public std::enable_shared_from_this<kaJobSystemImpl> {
public:
	kaJobSystemImpl();
	~kaJobSystemImpl();
	kaJobSystemImpl(const kaJobSystemImpl &) = delete;
	kaJobSystemImpl &operator=(const kaJobSystemImpl &) = delete;

	bool Initialize(const kaJobSystemConfig &config);
	void Shutdown(kaJobShutdownMode mode);
	bool IsInitialized() const;
	bool IsSynchronous() const;
	uint32_t GetWorkerThreadCount() const;
	kaJobSystemMetrics GetMetrics();
	kaJobList CreateJobList(const char *name, size_t jobCapacity, size_t dependencyCapacity,
	                        kaJobPriority priority);
	void CancelAll();
	void WaitAll();

	// Everything a submission can meet; the handle tries SubmitToInbox first.
	kaJobSubmitResult SubmitLocked(const std::shared_ptr<kaJobListState> &list);
	bool Cancel(const std::shared_ptr<kaJobListState> &list);
	bool Wait(const std::shared_ptr<kaJobListState> &list);

private:
	friend class kaJobList; // handles read and edit their list under this system's mutex

	kaJobSubmitResult CheckSubmissionLocked(const std::shared_ptr<kaJobListState> &list);
	// Admits a list without the mutex when nothing about it needs the scheduler's state: threaded
	// mode, accepting, no dependencies, jobs to run and room in the queue. False sends it the
	// locked way, which also answers every refusal.
	bool SubmitToInbox(const std::shared_ptr<kaJobListState> &list);
	// Admits the inbox's lists in the order they were submitted. Everything that reads the
	// scheduler's state under the mutex calls it first.
	void DrainInboxLocked();
	void NoteHighWater(uint64_t admitted);
	bool ReservePlace();
	void AdmitLocked(kaJobListState &list, kaJobListStatus status, uint64_t now);
	// The number of workers worth waking.
	uint64_t SubmitThreadedLocked(const std::shared_ptr<kaJobListState> &list, uint64_t now);
	kaJobSubmitResult SubmitSynchronousLocked(std::unique_lock<std::mutex> &lock,
	                                          const std::shared_ptr<kaJobListState> &list, uint64_t now);
	void RunSynchronousLocked(std::unique_lock<std::mutex> &lock, const std::shared_ptr<kaJobListState> &list);
	void FinishLocked(kaJobListState &list);
	// `now` is the finish time when the caller read the clock already, outside the mutex; 0 reads it.
	void EndListLocked(kaJobListState &list, uint64_t now = 0);
	void CancelUndispatchedLocked(kaJobListState &list);
	void RequestCancellationLocked(kaJobListState &list);
	// The admitted lists in admission order.
	std::vector<std::shared_ptr<kaJobListState>> AdmittedListsLocked() const;
	// The admitted list that came first, or null.
	const kaJobListState *OldestAdmittedLocked() const;
	bool RefreshWaitingListsLocked(); // true when it made a list with jobs ready
	void LeaveWaitingLocked(kaJobListState &list);
	void UpdateEligibilityLocked(kaJobListState &list);
	void RemoveEligibleLocked(kaJobListState &list);
	kaJobPriorityGroup *GroupLocked(kaJobPriority priority);
	kaJobListState *ChooseListLocked(); // null when nothing is eligible
	void WorkerMain(uint32_t workerIndex);

	// The mutex and what every job's hand-out and end touch under it come first, on as few cache
	// lines as they fit, which move with the mutex from core to core; weak_this before them and
	// the fields read without it after them would otherwise move too.
	alignas(64) mutable std::mutex mutex;
	uint32_t admittedCount = 0;
	uint32_t freeSlotCount = 0;
	uint64_t decisions = 0;
	// The admitted set: a slot per list in arrays of the queue's capacity that only the holder of
	// the mutex touches, the free slots a stack, so that admitting and finishing a list touch no
	// other list, allocate nothing and reuse the lines just used. Its order, which only cancelling
	// everything, the destructor and the synchronous mode's turns need, is the lists' sequence.
	std::unique_ptr<kaJobListState *[]> admittedSlots;
	std::unique_ptr<uint32_t[]> freeSlots;
	uint32_t slotCount = 0;
	uint64_t nextSequence = 1;
	// Every priority with eligible lists, and a few without, the highest first.
	std::vector<std::unique_ptr<kaJobPriorityGroup>> groups;
	// A worker finishing the list it ran wakes that list's waiters and the idle waiters after it
	// lets go of the mutex, so that they do not wake only to block on it.
	const kaJobListState *deferWakesFor = nullptr;
	std::shared_ptr<kaJobListState> deferredRelease; // that list's admitted reference, for the worker
	bool doneWakeDeferred = false;
	bool idleWakeDeferred = false;
	bool waitingDirty = false; // something a waiting list depends on may have settled
	bool synchronous = false;
	int lockSpins = 0; // tries at the mutex before sleeping on it; none on one processor
	// Sleeping workers already woken and not yet running: a second wake for one would only cost a
	// system call.
	uint64_t wakesInFlight = 0;
	uint32_t watchers = 0; // workers watching workArrived
	// The counters every job changes, on a line of their own; the others are in counters.
	struct hotCounters_t {
		uint64_t listsSubmitted = 0;
		uint64_t listsCompleted = 0;
		uint64_t jobsSubmitted = 0;
		uint64_t jobsExecuted = 0;
		uint64_t executionTimeMicroseconds = 0;
		uint64_t running = 0;
		uint64_t sleeping = 0;
		uint64_t wakes = 0;
	};
	alignas(64) hotCounters_t hot;
	alignas(64) kaJobSystemMetrics counters;
	std::condition_variable work;
	std::condition_variable idle;
	std::vector<std::thread> threads;
	// Waiting lists in admission order; entries that stopped waiting are dropped by the next pass.
	std::vector<std::shared_ptr<kaJobListState>> waitingLists;
	uint32_t workerCount = 0;
	uint64_t queueCapacity = 64;
	uint64_t liveWorkers = 0; // worker threads still inside WorkerMain, joined or not
	bool initialized = false;
	bool accepting = false;
	bool stop = false;
	// Counts lists becoming eligible, on a line of its own: a worker that has just run out watches
	// it (and the inbox) for a while before it sleeps.
	alignas(64) std::atomic<uint64_t> workArrived{0};
	/*
		Submission without the mutex, on a line of its own: submitters push lists on the inbox, the
		next holder of the mutex admits them. admittedTotal counts every admitted list not yet
		finished, in the inbox or not, with the places submitters have taken; it decides queue-full
		and what the idle waits wait for. sleepers mirrors hot.sleeping for submitters: a worker
		counts itself there before it looks at the inbox a last time and sleeps, under the mutex,
		so a submitter that finds it asleep takes the mutex once to wake it.
	*/
	alignas(64) std::atomic<kaJobListState *> inbox{nullptr};
	std::atomic<uint64_t> admittedTotal{0};
	std::atomic<uint64_t> highWater{0};
	std::atomic<uint64_t> inboxCapacity{0};
	std::atomic<uint64_t> sleepers{0};
	std::atomic<bool> inboxOpen{false}; // threaded and accepting
	alignas(64) std::atomic<bool> creating{false}; // initialized and accepting, for CreateJobList without the mutex
	// Where list states come from and go back to; shared with every state, which may outlive us.
	std::shared_ptr<kaJobListCache> listCache; // the alignment pads the object to the end of this line
};

// The facade; a constructed facade always holds an implementation object.
class kaJobSystem {
public:
	kaJobSystem();
	~kaJobSystem();
	kaJobSystem(const kaJobSystem &) = delete;
	kaJobSystem &operator=(const kaJobSystem &) = delete;

	bool Initialize(const kaJobSystemConfig &config);
	void Shutdown(kaJobShutdownMode mode);
	bool IsInitialized() const;
	bool IsSynchronous() const;
	unsigned GetWorkerThreadCount() const;
	kaJobSystemMetrics GetMetrics() const;
	kaJobList CreateJobList(const char *name, size_t jobCapacity, size_t dependencyCapacity,
	                        kaJobPriority priority);
	void CancelAll();
	void WaitAll();

	static int ResolveWorkerThreadCount(int requested);

private:
	std::shared_ptr<kaJobSystemImpl> impl;
};

extern kaJobSystem jobSystem;
