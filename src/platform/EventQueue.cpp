#include "platform/EventQueue.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "lib/Lib.h"
#include "platform/NativeInput.h"
#include "platform/RenderWindowServices.h"
#include "platform/Sys.h"

namespace {

const int MAX_QUED_EVENTS = 256;
// The event loop treats a longer payload as a damaged event and ends the program.
const size_t MAX_EVENT_PAYLOAD = 1048576;
const uint64_t MAX_TAG_SLOT_WORD = 8191;

struct quedEvent_t {
	sysEvent_s event;
	sysEventDispositionTag_t tag;
	uint64_t sequence;
};

// The queue is filled and drained on the main thread, but producers on other threads (a terminal
// reader, a window thread) must be able to post safely, so everything below is under one lock.
std::mutex queueLock;
quedEvent_t quedEvents[MAX_QUED_EVENTS];
uint64_t eventHead; // next slot written
uint64_t eventTail; // next slot read; empty when equal to the head
uint64_t eventSequence;
bool printedOverflowWarning;

// Starts at 1: word 1 of a complete tag is never zero.
std::atomic<uint64_t> eventQueueToken{1};

bool dispositionBound;
std::thread::id dispositionThread;
uint64_t dispositionEpoch;
uint64_t lastDispositionEpoch;

bool BoundHereLocked() {
	return dispositionBound && dispositionThread == std::this_thread::get_id();
}

uint64_t EpochHereLocked() {
	return BoundHereLocked() ? dispositionEpoch : 0;
}

void InvalidateLocked() {
	uint64_t next = eventQueueToken.load(std::memory_order_relaxed) + 1;
	if (next == 0) {
		next = 1;
	}
	eventQueueToken.store(next, std::memory_order_relaxed);
}

bool TagCurrentLocked(const sysEventDispositionTag_t &tag) {
	if (!Sys_EventDispositionTagComplete(tag)) {
		return false;
	}
	const uint64_t epoch = EpochHereLocked();
	return epoch != 0 && tag.words[0] == epoch && tag.words[1] == eventQueueToken.load(std::memory_order_relaxed);
}

// Command text may set private cvars, so it must not linger in freed memory.
void ReleasePayload(sysEvent_s &event) {
	if (event.evPtr != nullptr) {
		if (event.evType == SE_CONSOLE && event.evPtrLength > 0) {
			std::memset(event.evPtr, 0, static_cast<size_t>(event.evPtrLength));
		}
		Mem_Free(event.evPtr);
	}
	event.evPtr = nullptr;
	event.evPtrLength = 0;
}

quedEvent_t &HeadEntryLocked() {
	return quedEvents[eventTail % MAX_QUED_EVENTS];
}

bool EmptyLocked() {
	return eventHead == eventTail;
}

bool FullLocked() {
	return eventHead - eventTail >= MAX_QUED_EVENTS;
}

// Drops the oldest entry to make room. True when it was a tagged entry.
bool DropOldestLocked() {
	quedEvent_t &entry = HeadEntryLocked();
	const bool tagged = !Sys_EventDispositionTagIsZero(entry.tag);
	ReleasePayload(entry.event);
	std::memset(&entry, 0, sizeof(entry));
	eventTail++;
	return tagged;
}

void StoreLocked(const sysEvent_s &event, const sysEventDispositionTag_t *tag) {
	quedEvent_t &entry = quedEvents[eventHead % MAX_QUED_EVENTS];
	entry.event = event;
	if (tag != nullptr) {
		entry.tag = *tag;
	} else {
		std::memset(&entry.tag, 0, sizeof(entry.tag));
	}
	entry.sequence = ++eventSequence;
	eventHead++;
}

// Moves the head entry out; the caller then owns its payload.
void TakeHeadLocked(sysEvent_s &event, sysEventDispositionTag_t &tag) {
	quedEvent_t &entry = HeadEntryLocked();
	event = entry.event;
	tag = entry.tag;
	std::memset(&entry, 0, sizeof(entry));
	eventTail++;
}

int PeekForRetirementLocked(velmor::NativeInputHead &head) {
	if (!BoundHereLocked()) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (EmptyLocked()) {
		return SYS_DISPOSITION_EMPTY;
	}
	const quedEvent_t &entry = HeadEntryLocked();
	if (!Sys_EventDispositionTagComplete(entry.tag)) {
		return SYS_DISPOSITION_REFUSED;
	}
	head.source = 0;
	head.sequence = entry.sequence;
	head.slot = static_cast<int32_t>(eventTail % MAX_QUED_EVENTS);
	std::memcpy(head.tag, entry.tag.words, sizeof(head.tag));
	head.type = entry.event.evType;
	head.value = entry.event.evValue;
	head.value2 = entry.event.evValue2;
	head.payloadLength = entry.event.evPtrLength;
	head.payload = entry.event.evPtr;
	head.reserved = nullptr;
	return SYS_DISPOSITION_DONE;
}

// The terminal console's next complete line, or null; it reads nothing until Sys_Init starts it.
char *Sys_ConsoleInput() {
	return Sys_TerminalConsoleInput();
}

} // namespace

bool Sys_EventDispositionTagIsZero(const sysEventDispositionTag_t &tag) {
	for (int i = 0; i < sysEventDispositionTag_t::NUM_WORDS; i++) {
		if (tag.words[i] != 0) {
			return false;
		}
	}
	return true;
}

bool Sys_EventDispositionTagComplete(const sysEventDispositionTag_t &tag) {
	for (int i = 0; i <= 10; i++) {
		if (tag.words[i] == 0) {
			return false;
		}
	}
	return tag.words[12] != 0 && tag.words[11] <= MAX_TAG_SLOT_WORD;
}

void Sys_QueConsoleLine(char *line) {
	if (line == nullptr) {
		return;
	}
	const size_t size = std::strlen(line) + 1;
	// Checked before posting because the line itself is what may name the private cvar.
	const bool isPrivate = kaLib::cvarSystem != nullptr && kaLib::cvarSystem->IsInitialized() &&
	                       kaLib::cvarSystem->CommandContainsPrivateCVar(line);
	if (size > MAX_EVENT_PAYLOAD) {
		std::memset(line, 0, size);
		kaLib::Warning("Console line of %zu bytes is too long and was dropped", size - 1);
		return;
	}
	void *copy = Mem_Alloc(size);
	std::memcpy(copy, line, size);
	if (isPrivate) {
		std::memset(line, 0, size);
	}
	Sys_QueEvent(SE_CONSOLE, 0, 0, static_cast<int>(size), copy);
}

int Sys_EventQueueRoom() {
	std::lock_guard<std::mutex> lock(queueLock);
	return MAX_QUED_EVENTS - static_cast<int>(eventHead - eventTail);
}

void Sys_GenerateEvents() {
	// The window first, so a close request or a resize is seen by the frame this pump feeds.
	Sys_PumpWindowEvents();
	// Lines the queue has no room for wait in the pipe for a later frame: overflowing would drop the
	// oldest, and piped commands must all run, in order.
	for (int room = Sys_EventQueueRoom(); room > 0; room--) {
		char *line = Sys_ConsoleInput();
		if (line == nullptr) {
			break;
		}
		Sys_QueConsoleLine(line);
	}
}

void Sys_QueEvent(sysEventType_t type, int value, int value2, int ptrLength, void *ptr) {
	sysEvent_s event;
	event.evType = type;
	event.evValue = value;
	event.evValue2 = value2;
	event.evPtrLength = ptrLength;
	event.evPtr = ptr;

	bool warn = false;
	{
		std::lock_guard<std::mutex> lock(queueLock);
		if (FullLocked()) {
			warn = !printedOverflowWarning;
			printedOverflowWarning = true;
			// The dropped entry may be one the native driver holds a tag for: let it notice.
			if (DropOldestLocked()) {
				InvalidateLocked();
			}
		} else {
			printedOverflowWarning = false;
		}
		StoreLocked(event, nullptr);
	}
	if (warn) {
		kaLib::Warning("Sys_QueEvent overflow");
	}
}

bool Sys_QueEventWithDisposition(sysEvent_s &event, const sysEventDispositionTag_t &tag) {
	if (event.evType == SE_NONE) {
		return false;
	}
	std::lock_guard<std::mutex> lock(queueLock);
	if (!TagCurrentLocked(tag)) {
		return false;
	}
	if (FullLocked()) {
		InvalidateLocked();
		return false;
	}
	StoreLocked(event, &tag);
	std::memset(&event, 0, sizeof(event));
	return true;
}

sysEvent_s Sys_GetEvent() {
	sysEvent_s event;
	std::memset(&event, 0, sizeof(event));
	std::lock_guard<std::mutex> lock(queueLock);
	if (EmptyLocked()) {
		return event;
	}
	if (!Sys_EventDispositionTagIsZero(HeadEntryLocked().tag)) {
		// The native driver owns the head; it stays until the driver takes or retires it.
		InvalidateLocked();
		return event;
	}
	sysEventDispositionTag_t tag;
	TakeHeadLocked(event, tag);
	return event;
}

void Sys_ClearEvents() {
	std::lock_guard<std::mutex> lock(queueLock);
	bool droppedTagged = false;
	while (!EmptyLocked()) {
		droppedTagged |= DropOldestLocked();
	}
	eventHead = 0;
	eventTail = 0;
	if (droppedTagged) {
		InvalidateLocked();
	}
}

void Sys_ClearInputEvents() {
	std::lock_guard<std::mutex> lock(queueLock);
	// Compacts the ring in place, keeping the order of what stays (console lines and the like).
	bool droppedTagged = false;
	uint64_t write = eventTail;
	for (uint64_t read = eventTail; read != eventHead; read++) {
		quedEvent_t &entry = quedEvents[read % MAX_QUED_EVENTS];
		const sysEventType_t type = entry.event.evType;
		if (type == SE_KEY || type == SE_CHAR || type == SE_MOUSE || type == SE_JOYSTICK) {
			droppedTagged |= !Sys_EventDispositionTagIsZero(entry.tag);
			ReleasePayload(entry.event);
			std::memset(&entry, 0, sizeof(entry));
			continue;
		}
		if (write != read) {
			quedEvents[write % MAX_QUED_EVENTS] = entry;
			std::memset(&entry, 0, sizeof(entry));
		}
		write++;
	}
	eventHead = write;
	if (droppedTagged) {
		InvalidateLocked();
	}
}

void Sys_InvalidateEventQueue() {
	std::lock_guard<std::mutex> lock(queueLock);
	InvalidateLocked();
}

uint64_t Sys_EventQueueToken() {
	return eventQueueToken.load(std::memory_order_relaxed);
}

bool Sys_EventDispositionTagCurrent(const sysEventDispositionTag_t &tag) {
	std::lock_guard<std::mutex> lock(queueLock);
	return TagCurrentLocked(tag);
}

uint64_t Sys_BindEventDispositionThread() {
	std::lock_guard<std::mutex> lock(queueLock);
	if (dispositionBound && dispositionThread != std::this_thread::get_id()) {
		return 0;
	}
	dispositionBound = true;
	dispositionThread = std::this_thread::get_id();
	if (++lastDispositionEpoch == 0) {
		lastDispositionEpoch = 1;
	}
	dispositionEpoch = lastDispositionEpoch;
	return dispositionEpoch;
}

void Sys_RetireEventDispositionThread() {
	std::lock_guard<std::mutex> lock(queueLock);
	if (!BoundHereLocked()) {
		return;
	}
	dispositionBound = false;
	dispositionThread = std::thread::id();
	dispositionEpoch = 0;
}

bool Sys_EventDispositionBoundThread() {
	std::lock_guard<std::mutex> lock(queueLock);
	return BoundHereLocked();
}

uint64_t Sys_EventDispositionEpoch() {
	std::lock_guard<std::mutex> lock(queueLock);
	return EpochHereLocked();
}

int Sys_PeekEventDispositionTag(sysEventDispositionTag_t &tag) {
	std::lock_guard<std::mutex> lock(queueLock);
	if (!BoundHereLocked()) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (EmptyLocked()) {
		return SYS_DISPOSITION_EMPTY;
	}
	tag = HeadEntryLocked().tag;
	return SYS_DISPOSITION_DONE;
}

int Sys_TakeEventWithDisposition(sysEvent_s &event, sysEventDispositionTag_t &tag) {
	std::lock_guard<std::mutex> lock(queueLock);
	if (EpochHereLocked() == 0) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (EmptyLocked()) {
		return SYS_DISPOSITION_EMPTY;
	}
	const sysEventDispositionTag_t &headTag = HeadEntryLocked().tag;
	if (!Sys_EventDispositionTagIsZero(headTag) && !TagCurrentLocked(headTag)) {
		return SYS_DISPOSITION_REFUSED;
	}
	TakeHeadLocked(event, tag);
	return SYS_DISPOSITION_DONE;
}

int Sys_PeekEventForRetirement(velmor::NativeInputHead &head) {
	std::lock_guard<std::mutex> lock(queueLock);
	return PeekForRetirementLocked(head);
}

int Sys_TakeEventForRetirement(velmor::NativeInputRoute &route, const velmor::NativeInputCancellationPermit &permit,
                               sysEvent_s &event, sysEventDispositionTag_t &tag) {
	std::lock_guard<std::mutex> lock(queueLock);
	velmor::NativeInputHead head;
	const int code = PeekForRetirementLocked(head);
	if (code != SYS_DISPOSITION_DONE) {
		return code;
	}
	if (!velmor::NativeInputRoute::AllowsCancellation(route, permit, head)) {
		return SYS_DISPOSITION_REFUSED;
	}
	TakeHeadLocked(event, tag);
	return SYS_DISPOSITION_DONE;
}

int Sys_MapCharForKey(int key) {
	return key;
}
