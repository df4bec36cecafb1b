#pragma once

#include <cstdint>

#include "engine/cvars/CVar.h"
#include "platform/EventQueue.h"
#include "platform/NativeInput.h"

class kaFile;

// Owns one event's payload while the event is checked or handed on, so that every exit, an
// exception included, frees it. Console-line text is wiped first when scrubbing: it may set
// private cvars.
class kaScopedEventPayload {
public:
	kaScopedEventPayload(sysEvent_s &event, bool scrub) : event(&event), armed(true), scrub(scrub) {}
	~kaScopedEventPayload() { Reset(); }
	kaScopedEventPayload(const kaScopedEventPayload &) = delete;
	kaScopedEventPayload &operator=(const kaScopedEventPayload &) = delete;

	// Frees the payload now (when armed) and disarms.
	void Reset();
	// The payload has a new owner: leave it alone.
	void Disarm() { armed = false; }

private:
	sysEvent_s *event;
	bool armed;
	bool scrub;
};

// Largest payload an event may carry.
inline constexpr int EVENT_MAX_PAYLOAD = 1048576;
// Size of one journal record header.
inline constexpr int JOURNAL_EVENT_HEADER_SIZE = 24;

// The reason an event's header is unacceptable, or null when it is sound.
const char *EventLoop_ValidateHeader(const sysEvent_s &event);
// The reason an event's payload is unacceptable, or null when it is sound.
const char *EventLoop_ValidatePayload(const sysEvent_s &event);
// A console line whose text must not be stored: it names a private cvar, or cannot be read as text.
bool EventLoop_IsPrivateConsoleEvent(const sysEvent_s &event);
// Appends one journal record; a private console line is stored as a single zero byte. The reason
// it failed, or null.
const char *EventLoop_WriteJournalEvent(kaFile *journal, const sysEvent_s &event, bool privateLine);

/*
==============================================================
	kaEventLoop: takes the frame's input events from the pushed ring,
	the platform queue or the journal and hands them to key input, the
	command buffer and the session. Everything runs on the thread that
	called Init (the event-disposition thread).
==============================================================
*/
class kaEventLoop {
public:
	static constexpr int MAX_PUSHED_EVENTS = 64;

	kaEventLoop();

	void Init();
	void Shutdown();

	// Drains this frame's events; with commandExecution the command buffer runs before each one.
	void RunEventLoop(bool commandExecution = true);
	// The next event (pushed ring first); type 0 when there is none. The caller owns the payload.
	sysEvent_s GetEvent();
	// Dispatches one event and frees its payload.
	void ProcessEvent(sysEvent_s event);

	// Queues an untagged event; the ring takes the payload, the caller's record is left as it was.
	void PushEvent(sysEvent_s *event);
	// Queues an event under a current tag; on success both arguments are emptied.
	bool PushEventWithDisposition(sysEvent_s &event, sysEventDispositionTag_t &tag);
	// 0 done, 1 nothing queued (platform queue only), 2 refused.
	int PeekEventDispositionTag(sysEventDispositionTag_t &tag);
	int TakeEventWithDisposition(sysEvent_s &event, sysEventDispositionTag_t &tag);
	int PeekEventForRetirement(velmor::NativeInputHead &head);
	int TakeEventForRetirement(velmor::NativeInputRoute &route, const velmor::NativeInputCancellationPermit &permit,
	                           sysEvent_s &event, sysEventDispositionTag_t &tag);
	// Delivers the native driver's deferred sessions.
	void ContinueNativeInput();
	void ClearPushedEvents();

	// 0 off, 1 recording, 2 playing back.
	int JournalLevel() const;
	// The configuration-file journal; the file system reads and writes it. Null when not journaling.
	kaFile *JournalDataFile() const { return com_journalDataFile; }

	static kaCVar com_journal;

private:
	kaFile *com_journalFile;
	kaFile *com_journalDataFile;

	// Monotonic counters; slot = counter modulo 64.
	int32_t com_pushedEventsHead;
	int32_t com_pushedEventsTail;
	sysEvent_s com_pushedEvents[MAX_PUSHED_EVENTS];
	sysEventDispositionTag_t com_pushedEventTags[MAX_PUSHED_EVENTS];
	uint64_t com_pushedEventSequences[MAX_PUSHED_EVENTS];

	static uint64_t pushedRetirementHighwater;

	sysEvent_s GetRealEvent();
	// Processes an event the native driver delivered in a session and completes the session; false
	// when delivery must stop.
	bool DeliverNativeSession(sysEvent_s event);
	// Frees the event's payload and ends the program with the message.
	[[noreturn]] void JournalFailure(sysEvent_s &event, const char *message);
	uint32_t PushedCount() const;
	int TailSlot() const;
	void AdvanceTail();
	// Moves a slot's event and tag out to the caller and empties the slot.
	void TakeSlot(int slot, sysEvent_s &event, sysEventDispositionTag_t &tag);
	void CloseJournalFiles();
};

extern kaEventLoop eventLoopLocal;
extern kaEventLoop *eventLoop;
