#pragma once

#include <cstdint>

namespace velmor {
class NativeInputRoute;
class NativeInputCancellationPermit;
struct NativeInputHead;
} // namespace velmor

enum sysEventType_t : int32_t {
	SE_NONE = 0,
	SE_KEY = 1,        // value key number, value2 down flag; payload none or 8 bytes of key metadata
	SE_CHAR = 2,       // value character
	SE_MOUSE = 3,      // value x delta, value2 y delta
	SE_JOYSTICK = 4,   // value axis, value2 axis value
	SE_CONSOLE = 5,    // payload a zero-terminated command line
	SE_RETAINED_UI = 6 // payload one retained-UI input record
};

// One input event. Whoever holds it owns the payload, a Mem_Alloc block, and frees it with Mem_Free.
struct sysEvent_s {
	sysEventType_t evType;
	int32_t evValue;
	int32_t evValue2;
	int32_t evPtrLength;
	void *evPtr;
};

// Identifies who may dispose of a queued event. Word 0 is the disposition epoch, word 1 the event
// queue token; the other words are the native driver's. All zero marks an untagged event.
struct sysEventDispositionTag_t {
	static constexpr int NUM_WORDS = 13;
	uint64_t words[NUM_WORDS];
};

// True when every word is zero.
bool Sys_EventDispositionTagIsZero(const sysEventDispositionTag_t &tag);
// Words 0 to 10 and 12 non-zero and word 11 at most 8191.
bool Sys_EventDispositionTagComplete(const sysEventDispositionTag_t &tag);

// 8-byte payload a key event may carry.
namespace velmor {
struct KeyEventMetadata {
	static constexpr uint8_t MODIFIER_CONTROL = 1;
	static constexpr uint8_t MODIFIER_SHIFT = 2;
	static constexpr uint8_t MODIFIER_ALT = 4;
	char magic[4]; // "TZK1"
	uint8_t modifiers;
	uint8_t autoRepeat;
	uint8_t reserved[2];
};
static_assert(sizeof(KeyEventMetadata) == 8);
} // namespace velmor

// Results of the disposition operations.
enum {
	SYS_DISPOSITION_DONE = 0,
	SYS_DISPOSITION_EMPTY = 1,
	SYS_DISPOSITION_REFUSED = 2
};

// Pumps window and input events and the terminal console into the event queue.
void Sys_GenerateEvents();
// Queues an untagged event; the queue takes over the payload. A full queue drops its oldest entry
// (with a warning at the start of each overflow run).
void Sys_QueEvent(sysEventType_t type, int value, int value2, int ptrLength, void *ptr);
// Queues a copy of one terminal console line as a console-line event; the source line is zeroed
// when it sets a private cvar. A line too long for an event is zeroed and dropped with a warning.
void Sys_QueConsoleLine(char *line);
// Queues an event under a disposition tag (the native input driver's path). False, and nothing
// taken, when the tag is not current or the queue is full.
bool Sys_QueEventWithDisposition(sysEvent_s &event, const sysEventDispositionTag_t &tag);
// The next untagged event, its payload then the caller's; type 0 when the queue is empty or its
// head carries a tag (which also invalidates the queue and leaves the entry).
sysEvent_s Sys_GetEvent();
// Drops every queued event, freeing payloads.
void Sys_ClearEvents();
// Drops queued keys, characters, mouse and joystick events; other events stay in order.
void Sys_ClearInputEvents();
// How many more events the queue takes before it overflows.
int Sys_EventQueueRoom();

// Makes every tag issued so far stale.
void Sys_InvalidateEventQueue();
// The current event-queue token (word 1 of a current tag).
uint64_t Sys_EventQueueToken();
// Complete, issued on the calling thread's epoch and carrying the current token.
bool Sys_EventDispositionTagCurrent(const sysEventDispositionTag_t &tag);
// Binds the calling thread as the disposition thread; its new epoch, or 0 when another thread is
// bound.
uint64_t Sys_BindEventDispositionThread();
// Ends the calling thread's binding.
void Sys_RetireEventDispositionThread();
bool Sys_EventDispositionBoundThread();
// The epoch on the bound thread, 0 elsewhere.
uint64_t Sys_EventDispositionEpoch();

int Sys_PeekEventDispositionTag(sysEventDispositionTag_t &tag);
int Sys_TakeEventWithDisposition(sysEvent_s &event, sysEventDispositionTag_t &tag);
int Sys_PeekEventForRetirement(velmor::NativeInputHead &head);
int Sys_TakeEventForRetirement(velmor::NativeInputRoute &route, const velmor::NativeInputCancellationPermit &permit,
                               sysEvent_s &event, sysEventDispositionTag_t &tag);

// The character shown for a key: its argument unchanged.
int Sys_MapCharForKey(int key);
