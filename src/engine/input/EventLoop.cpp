/*
 * Moves input events from the platform, a journal file or a ring of pushed events to the key
 * input, the command buffer and the session. RunEventLoop drives it: native input sessions come
 * first, then GetEvent, which empties the pushed ring before asking GetRealEvent for a live or
 * replayed event. An event owns its payload block, so each hand-over must leave exactly one owner.
 * Pushed events may carry a disposition tag; those are meant for the native driver and are removed
 * through the Take methods, not GetEvent. Init must come before use, and Shutdown releases queued
 * payloads and journal files.
 */
#include "engine/input/EventLoop.h"

#include <cstdlib>
#include <cstring>

#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/cvars/TypedQuit.h"
#include "engine/common/Common.h"
#include "engine/input/KeyInput.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "platform/ConsoleTerminal.h"

// String-typed, so the bounds do not clamp; the init flag keeps it to the command line.
kaCVar kaEventLoop::com_journal("com_journal", "0", CVAR_SYSTEM | CVAR_INIT,
                                "1 = record journal, 2 = play back journal", 0, 2,
                                kaCmdSystem::ArgCompletion_Integer<0, 2>);

// The last sequence number given to a tagged push. It is shared by all loops and ClearPushedEvents
// leaves it alone, so emptying the ring does not cause numbers to be reused.
uint64_t kaEventLoop::pushedRetirementHighwater = 0;

kaEventLoop eventLoopLocal;
kaEventLoop *eventLoop = &eventLoopLocal;

namespace {

// The search is bounded by evPtrLength, so it never runs past the block. The zero may be anywhere
// in it: the four bytes of "map" with its terminator pass, the three letters alone do not.
bool HasTerminator(const sysEvent_s &event) {
	return event.evPtr != nullptr && event.evPtrLength > 0 &&
	       std::memchr(event.evPtr, 0, static_cast<size_t>(event.evPtrLength)) != nullptr;
}

// Writes the same bytes on any host: 258 (0x0102) becomes 02 01 00 00. Converting to unsigned
// first keeps the shifts well defined for negative values.
void PutLittle32(unsigned char *out, int32_t value) {
	const uint32_t v = static_cast<uint32_t>(value);
	out[0] = static_cast<unsigned char>(v);
	out[1] = static_cast<unsigned char>(v >> 8);
	out[2] = static_cast<unsigned char>(v >> 16);
	out[3] = static_cast<unsigned char>(v >> 24);
}

// Each byte is widened to unsigned before shifting, because a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
int32_t GetLittle32(const unsigned char *in) {
	return static_cast<int32_t>(static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
	                            (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24));
}

// Marks a ring slot as untagged, which lets GetEvent hand its event out.
const sysEventDispositionTag_t ZERO_TAG = {};

} // namespace

/*
==============================================================
	Payload guard and validation
==============================================================
*/

void kaScopedEventPayload::Reset() {
	// Disarmed at the end, so a second Reset does nothing. The guard works on the caller's own
	// event and clears its pointer and length, which keeps the caller from using or freeing the
	// block again.
	if (!armed) {
		return;
	}
	if (event->evPtr != nullptr) {
		// Only console text is wiped, as it can hold private commands; other payloads are freed as
		// they are.
		if (scrub && event->evType == SE_CONSOLE && event->evPtrLength > 0) {
			// volatile so the wipe of memory about to be freed is not optimised away
			volatile unsigned char *bytes = static_cast<volatile unsigned char *>(event->evPtr);
			for (int i = 0; i < event->evPtrLength; i++) {
				bytes[i] = 0;
			}
		}
		Mem_Free(event->evPtr);
	}
	event->evPtr = nullptr;
	event->evPtrLength = 0;
	armed = false;
}

// Returns null when the header is acceptable, otherwise the message to report. It looks only at
// type and length, so it can run before a payload is allocated or read, and it caps the size that
// a journal file can make GetRealEvent allocate.
const char *EventLoop_ValidateHeader(const sysEvent_s &event) {
	// Unsigned, so a negative length is refused too.
	if (static_cast<uint32_t>(event.evPtrLength) > static_cast<uint32_t>(EVENT_MAX_PAYLOAD)) {
		return "Invalid journal event payload length";
	}
	switch (event.evType) {
		case SE_NONE:
		case SE_CHAR:
		case SE_MOUSE:
		case SE_JOYSTICK:
			return event.evPtrLength == 0 ? nullptr : "Unexpected journal event payload";
		case SE_KEY:
			return event.evPtrLength == 0 || event.evPtrLength == static_cast<int>(sizeof(velmor::KeyEventMetadata))
				? nullptr
				: "Unexpected journal key metadata length";
		case SE_CONSOLE:
		case SE_RETAINED_UI:
			return event.evPtrLength != 0 ? nullptr : "Missing journal event payload";
		default:
			return "Invalid journal event type";
	}
}

// Needs the payload in memory, so during playback it runs after the read. Null again means
// acceptable.
const char *EventLoop_ValidatePayload(const sysEvent_s &event) {
	// Pointer and length must agree: a block with length 0 or a length without a block is refused,
	// so later code may test either one.
	if ((event.evPtr != nullptr) != (event.evPtrLength > 0)) {
		return "Invalid event payload ownership";
	}
	switch (event.evType) {
		case SE_KEY: {
			if (event.evPtrLength == 0) {
				return nullptr;
			}
			if (event.evPtrLength != static_cast<int>(sizeof(velmor::KeyEventMetadata))) {
				return "Invalid journal key metadata";
			}
			velmor::KeyEventMetadata meta;
			// Copied out instead of cast, so the block needs no particular alignment for this
			// structure.
			std::memcpy(&meta, event.evPtr, sizeof(meta));
			// A modifiers value up to 7 means that only the lowest three bits may be set.
			const bool valid = std::memcmp(meta.magic, "TZK1", 4) == 0 && meta.modifiers <= 7 && meta.autoRepeat <= 1 &&
			                   meta.reserved[0] == 0 && meta.reserved[1] == 0;
			return valid ? nullptr : "Invalid journal key metadata";
		}
		case SE_CONSOLE:
			return HasTerminator(event) ? nullptr : "Unterminated console event payload";
		default:
			return nullptr;
	}
}

bool EventLoop_IsPrivateConsoleEvent(const sysEvent_s &event) {
	if (event.evType != SE_CONSOLE || event.evPtr == nullptr || event.evPtrLength <= 0) {
		return false;
	}
	if (cvarSystem == nullptr || !cvarSystem->IsInitialized()) {
		return false;
	}
	// Text we cannot read as a command cannot be shown to be harmless.
	return !HasTerminator(event) || cvarSystem->CommandContainsPrivateCVar(static_cast<const char *>(event.evPtr));
}

// A private line keeps its place in the journal but not its text. A 20-byte private command is
// written with length 1 and a single zero byte, which replays as an empty, properly terminated
// string and so still passes validation.
const char *EventLoop_WriteJournalEvent(kaFile *journal, const sysEvent_s &event, bool privateLine) {
	static const unsigned char PRIVATE_PAYLOAD[1] = {0};
	const int length = privateLine ? 1 : event.evPtrLength;
	// Field by field in little-endian order; the pointer's place is zero so no address reaches the
	// file.
	unsigned char header[JOURNAL_EVENT_HEADER_SIZE] = {};
	PutLittle32(header + 0, event.evType);
	PutLittle32(header + 4, event.evValue);
	PutLittle32(header + 8, event.evValue2);
	// The length written must be the substituted one, since playback reads exactly this many bytes
	// before the next header.
	PutLittle32(header + 12, length);
	if (journal->Write(header, JOURNAL_EVENT_HEADER_SIZE) != JOURNAL_EVENT_HEADER_SIZE) {
		return "Error writing journal event header";
	}
	if (length > 0) {
		const void *payload = privateLine ? PRIVATE_PAYLOAD : event.evPtr;
		if (journal->Write(payload, length) != length) {
			return "Error writing journal event payload";
		}
	}
	return nullptr;
}

/*
==============================================================
	kaEventLoop
==============================================================
*/

kaEventLoop::kaEventLoop()
	: com_journalFile(nullptr), com_journalDataFile(nullptr), com_pushedEventsHead(0), com_pushedEventsTail(0),
	  com_pushedEvents(), com_pushedEventTags(), com_pushedEventSequences() {
}

// The counters only ever grow, so they may pass INT_MAX; unsigned arithmetic keeps the count and
// the slot right across that.
uint32_t kaEventLoop::PushedCount() const {
	// Example across the wrap: with head at -2147483648 and tail at 2147483647 the unsigned
	// difference is 1, so one event is waiting.
	return static_cast<uint32_t>(com_pushedEventsHead) - static_cast<uint32_t>(com_pushedEventsTail);
}

int kaEventLoop::TailSlot() const {
	// The mask equals a remainder only while MAX_PUSHED_EVENTS is a power of two. The push methods
	// mask the head in the same way, so both sides must change together.
	return static_cast<int>(static_cast<uint32_t>(com_pushedEventsTail) & (MAX_PUSHED_EVENTS - 1));
}

void kaEventLoop::AdvanceTail() {
	com_pushedEventsTail = static_cast<int32_t>(static_cast<uint32_t>(com_pushedEventsTail) + 1u);
}

int kaEventLoop::JournalLevel() const {
	return com_journal.GetInteger();
}

void kaEventLoop::CloseJournalFiles() {
	// Without a file system the handles are only forgotten, not closed, so shut this loop down
	// while fileSystem still exists.
	if (fileSystem != nullptr) {
		if (com_journalFile != nullptr) {
			fileSystem->CloseFile(com_journalFile);
		}
		if (com_journalDataFile != nullptr) {
			fileSystem->CloseFile(com_journalDataFile);
		}
	}
	com_journalFile = nullptr;
	com_journalDataFile = nullptr;
}

void kaEventLoop::Init() {
	Sys_InvalidateEventQueue();
	ClearPushedEvents();
	Sys_BindEventDispositionThread();

	// A second Init without Shutdown must not leak the files of the first.
	CloseJournalFiles();

	const int level = com_journal.GetInteger();
	if (level == 1) {
		common->Printf("Journaling events\n");
		if (fileSystem != nullptr) {
			com_journalFile = fileSystem->OpenFileWrite("journal.dat", "fs_savepath");
			com_journalDataFile = fileSystem->OpenFileWrite("journaldata.dat", "fs_savepath");
		}
	} else if (level == 2) {
		common->Printf("Replaying journaled events\n");
		if (fileSystem != nullptr) {
			com_journalFile = fileSystem->OpenFileRead("journal.dat");
			com_journalDataFile = fileSystem->OpenFileRead("journaldata.dat");
		}
	}
	// Both files are needed, so one failure closes the other and turns journaling off; otherwise
	// GetRealEvent would end in a fatal error for want of a file. A level such as 3, which the
	// variable's bounds do not stop, opens nothing and also ends here.
	if (level != 0 && (com_journalFile == nullptr || com_journalDataFile == nullptr)) {
		com_journal.SetInteger(0);
		CloseJournalFiles();
		common->Printf("Couldn't open journal files\n");
	}
}

void kaEventLoop::Shutdown() {
	Sys_InvalidateEventQueue();
	Sys_RetireEventDispositionThread();
	ClearPushedEvents();
	CloseJournalFiles();
}

void kaEventLoop::JournalFailure(sysEvent_s &event, const char *message) {
	// The payload goes first because FatalError does not come back to free it.
	kaScopedEventPayload(event, true).Reset();
	common->FatalError("%s", message);
	// The compiler cannot see that a virtual call does not return.
	std::abort();
}

// Returns a validated event whose payload the caller owns. Level 2 reads only from the journal and
// never asks the platform; other levels take a live event, and level 1 also records it.
sysEvent_s kaEventLoop::GetRealEvent() {
	sysEvent_s ev = {};
	const int level = com_journal.GetInteger();

	if (level == 2) {
		if (com_journalFile == nullptr) {
			JournalFailure(ev, "Journal file is unavailable");
		}
		unsigned char header[JOURNAL_EVENT_HEADER_SIZE];
		if (com_journalFile->Read(header, JOURNAL_EVENT_HEADER_SIZE) != JOURNAL_EVENT_HEADER_SIZE) {
			JournalFailure(ev, "Error reading journal event header");
		}
		// The number comes straight from the file and may match no event type; ValidateHeader
		// refuses such values before anything acts on them.
		ev.evType = static_cast<sysEventType_t>(GetLittle32(header + 0));
		ev.evValue = GetLittle32(header + 4);
		ev.evValue2 = GetLittle32(header + 8);
		ev.evPtrLength = GetLittle32(header + 12);
		ev.evPtr = nullptr; // bytes 16..23 held an address of the recording run
		if (const char *error = EventLoop_ValidateHeader(ev)) {
			JournalFailure(ev, error);
		}
		if (ev.evPtrLength > 0) {
			ev.evPtr = Mem_ClearedAlloc(static_cast<size_t>(ev.evPtrLength));
			if (ev.evPtr == nullptr) {
				JournalFailure(ev, "Unable to allocate journal event payload");
			}
			// A short read leaves a partly filled block, which JournalFailure frees.
			if (com_journalFile->Read(ev.evPtr, ev.evPtrLength) != ev.evPtrLength) {
				JournalFailure(ev, "Error reading journal event payload");
			}
		}
		if (const char *error = EventLoop_ValidatePayload(ev)) {
			JournalFailure(ev, error);
		}
		// Replayed events are not recorded again.
		return ev;
	}

	ev = Sys_GetEvent();
	// Live events pass the same checks as replayed ones, and do so before recording, so the
	// journal receives only events that playback will accept.
	if (const char *error = EventLoop_ValidateHeader(ev)) {
		JournalFailure(ev, error);
	}
	if (const char *error = EventLoop_ValidatePayload(ev)) {
		JournalFailure(ev, error);
	}

	if (level == 1) {
		if (com_journalFile == nullptr) {
			JournalFailure(ev, "Journal file is unavailable");
		}
		if (const char *error = EventLoop_WriteJournalEvent(com_journalFile, ev, EventLoop_IsPrivateConsoleEvent(ev))) {
			JournalFailure(ev, error);
		}
	}
	return ev;
}

// Pushed events take precedence over real ones and do not pass through GetRealEvent, so they are
// not written to the journal here.
sysEvent_s kaEventLoop::GetEvent() {
	if (PushedCount() == 0) {
		return GetRealEvent();
	}
	const int slot = TailSlot();
	if (!Sys_EventDispositionTagIsZero(com_pushedEventTags[slot])) {
		// The native driver owns this entry; make its tags stale so it notices, and leave it.
		Sys_InvalidateEventQueue();
		// The caller sees an empty event, which makes RunEventLoop stop even though the ring is
		// not empty.
		return sysEvent_s{};
	}
	sysEvent_s ev = com_pushedEvents[slot];
	// The payload now belongs to the returned copy, so the slot must not keep a pointer to it.
	com_pushedEvents[slot] = sysEvent_s{};
	AdvanceTail();
	return ev;
}

void kaEventLoop::ProcessEvent(sysEvent_s event) {
	// Nothing else in this method frees the payload, so every early return below relies on this
	// guard. Receivers must copy whatever they want to keep.
	kaScopedEventPayload guard(event, true);

	if (!NativeInput_SessionCurrent()) {
		return;
	}

	// Key input is updated before the session sees the event, so session code that asks for key
	// state finds this event already counted.
	switch (event.evType) {
		case SE_KEY:
			kaKeyInput::PreliminaryKeyEvent(event.evValue, event.evValue2 != 0);
			break;
		case SE_MOUSE:
			kaKeyInput::PreliminaryMouseEvent(event.evValue, event.evValue2);
			break;
		case SE_JOYSTICK:
			kaKeyInput::PreliminaryJoystickEvent(event.evValue2);
			break;
		default:
			break;
	}

	if (event.evType == SE_CONSOLE) {
		// Not every caller validated the event; text without its end is never read past its block.
		if (!HasTerminator(event) || cmdSystem == nullptr) {
			return;
		}
		// A quit typed at the terminal is never queued behind a wait or a runaway loop; piped
		// lines keep their order.
		if (Sys_ConsoleInputIsTerminal() && Cmd_IsLoneQuit(static_cast<const char *>(event.evPtr))) {
			cmdSystem->BufferCommandText(CMD_EXEC_NOW, static_cast<const char *>(event.evPtr));
			return;
		}
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, static_cast<const char *>(event.evPtr));
		// Checked again after the append, so that the line end is added only while the session is
		// still current.
		if (!NativeInput_SessionCurrent()) {
			return;
		}
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "\n");
		return;
	}

	if (session != nullptr) {
		session->ProcessEvent(&event);
	}
}

// Returns the driver's verdict on the finished session; false tells both calling loops to stop
// taking events.
bool kaEventLoop::DeliverNativeSession(sysEvent_s event) {
	try {
		ProcessEvent(event);
	} catch (...) {
		// The driver must not keep a half-delivered session open.
		NativeInput_AbortDelivery();
		NativeInput_CompleteSession();
		throw;
	}
	return NativeInput_CompleteSession();
}

// Commands run before each event is taken, so a console line appended in one pass is executed at
// the start of the next, ahead of later input. This also means that text from the last event runs
// before the empty queue ends the loop.
void kaEventLoop::RunEventLoop(bool commandExecution) {
	for (;;) {
		if (commandExecution && cmdSystem != nullptr) {
			cmdSystem->ExecuteCommandBuffer();
		}

		sysEvent_s ev = {};
		const int native = NativeInput_TakeSession(ev);
		// 2 ends the loop without touching the other queues, 1 brings a session to deliver, and
		// other results fall through to GetEvent.
		if (native == 2) {
			return;
		}
		if (native == 1) {
			if (!DeliverNativeSession(ev)) {
				return;
			}
			continue;
		}

		ev = GetEvent();
		if (ev.evType == SE_NONE) {
			// An untagged push of an empty event may still carry a block.
			kaScopedEventPayload(ev, true).Reset();
			return;
		}
		NativeInput_BeginLegacySession();
		try {
			ProcessEvent(ev);
		} catch (...) {
			// The legacy session must be ended on both paths, or an exception would leave it open
			// for the next event.
			NativeInput_EndLegacySession();
			throw;
		}
		NativeInput_EndLegacySession();
	}
}

// Drains deferred native sessions only: it executes no commands and does not read the pushed ring
// or the platform queue.
void kaEventLoop::ContinueNativeInput() {
	for (;;) {
		sysEvent_s ev = {};
		if (NativeInput_TakeDeferredSession(ev) != 1 || !DeliverNativeSession(ev)) {
			return;
		}
	}
}

void NativeInput_ContinueDeferred(kaEventLoop &loop) {
	loop.ContinueNativeInput();
}

// Copies the structure but not the payload, so the ring takes over the block and the caller must
// not free it. A null event is ignored.
void kaEventLoop::PushEvent(sysEvent_s *event) {
	static bool printedWarning = false;

	if (event == nullptr) {
		return;
	}
	// When the ring is full the oldest event is dropped to make room. Head and tail then share a
	// slot, so its payload must be freed before the new event is stored there.
	if (PushedCount() > static_cast<uint32_t>(MAX_PUSHED_EVENTS - 1)) {
		Sys_InvalidateEventQueue();
		if (!printedWarning) {
			printedWarning = true;
			common->Printf("WARNING: Com_PushEvent overflow\n");
		}
		const int slot = TailSlot();
		kaScopedEventPayload(com_pushedEvents[slot], true).Reset();
		com_pushedEvents[slot] = sysEvent_s{};
		com_pushedEventTags[slot] = ZERO_TAG;
		com_pushedEventSequences[slot] = 0;
		AdvanceTail();
	} else {
		// A push that finds room arms the warning again, so one run of overflows prints a single
		// line.
		printedWarning = false;
	}

	const int slot = static_cast<int>(static_cast<uint32_t>(com_pushedEventsHead) & (MAX_PUSHED_EVENTS - 1));
	com_pushedEvents[slot] = *event;
	com_pushedEventTags[slot] = ZERO_TAG;
	com_pushedEventSequences[slot] = 0;
	com_pushedEventsHead = static_cast<int32_t>(static_cast<uint32_t>(com_pushedEventsHead) + 1u);
}

// On success the ring owns the payload and both arguments are zeroed; on false they are untouched
// and the caller still owns the block. Unlike PushEvent, a full ring refuses the new event instead
// of dropping the oldest.
bool kaEventLoop::PushEventWithDisposition(sysEvent_s &event, sysEventDispositionTag_t &tag) {
	if (!Sys_EventDispositionTagCurrent(tag)) {
		return false;
	}
	// Tagged pushes are refused while journaling is on in either direction, matching
	// TakeEventWithDisposition.
	if (com_journal.GetInteger() != 0) {
		return false;
	}
	if (event.evType == SE_NONE) {
		return false;
	}
	if (EventLoop_ValidateHeader(event) != nullptr || EventLoop_ValidatePayload(event) != nullptr) {
		return false;
	}
	if (PushedCount() > static_cast<uint32_t>(MAX_PUSHED_EVENTS - 1)) {
		Sys_InvalidateEventQueue();
		return false;
	}
	// One more step would wrap to 0, the number that marks an untagged slot, so the push is
	// refused instead.
	if (pushedRetirementHighwater == UINT64_MAX) {
		return false;
	}

	// Incremented before use, so the first tagged push gets 1 and 0 stays free to mean no
	// sequence.
	pushedRetirementHighwater++;
	const int slot = static_cast<int>(static_cast<uint32_t>(com_pushedEventsHead) & (MAX_PUSHED_EVENTS - 1));
	com_pushedEvents[slot] = event;
	com_pushedEventTags[slot] = tag;
	com_pushedEventSequences[slot] = pushedRetirementHighwater;
	com_pushedEventsHead = static_cast<int32_t>(static_cast<uint32_t>(com_pushedEventsHead) + 1u);

	event = sysEvent_s{};
	tag = ZERO_TAG;
	return true;
}

// Reports the tag of the event next in line without removing it. An untagged pushed event still
// gives DONE, with a zero tag.
int kaEventLoop::PeekEventDispositionTag(sysEventDispositionTag_t &tag) {
	if (!Sys_EventDispositionBoundThread()) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (PushedCount() == 0) {
		return Sys_PeekEventDispositionTag(tag);
	}
	tag = com_pushedEventTags[TailSlot()];
	return SYS_DISPOSITION_DONE;
}

// The slot must be the tail slot, because the tail advances whatever slot is passed. Ownership of
// the payload moves to the event argument, whose old contents are overwritten without being freed.
void kaEventLoop::TakeSlot(int slot, sysEvent_s &event, sysEventDispositionTag_t &tag) {
	event = com_pushedEvents[slot];
	tag = com_pushedEventTags[slot];
	com_pushedEvents[slot] = sysEvent_s{};
	com_pushedEventTags[slot] = ZERO_TAG;
	com_pushedEventSequences[slot] = 0;
	AdvanceTail();
}

int kaEventLoop::TakeEventWithDisposition(sysEvent_s &event, sysEventDispositionTag_t &tag) {
	if (Sys_EventDispositionEpoch() == 0 || com_journal.GetInteger() != 0) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (PushedCount() == 0) {
		return Sys_TakeEventWithDisposition(event, tag);
	}
	const int slot = TailSlot();
	// Untagged events may be taken and come back with a zero tag; one with a stale tag is refused
	// and stays at the front.
	if (!Sys_EventDispositionTagIsZero(com_pushedEventTags[slot]) &&
	    !Sys_EventDispositionTagCurrent(com_pushedEventTags[slot])) {
		return SYS_DISPOSITION_REFUSED;
	}
	TakeSlot(slot, event, tag);
	return SYS_DISPOSITION_DONE;
}

// Describes the front event without taking it. The payload pointer in head is borrowed from the
// ring and must not be freed or used once the slot has been emptied.
int kaEventLoop::PeekEventForRetirement(velmor::NativeInputHead &head) {
	if (!Sys_EventDispositionBoundThread()) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (PushedCount() == 0) {
		return Sys_PeekEventForRetirement(head);
	}
	const int slot = TailSlot();
	// Events from plain PushEvent have sequence 0 and are refused here, so they cannot be retired
	// this way.
	if (com_pushedEventSequences[slot] == 0 || !Sys_EventDispositionTagComplete(com_pushedEventTags[slot])) {
		return SYS_DISPOSITION_REFUSED;
	}
	const sysEvent_s &ev = com_pushedEvents[slot];
	head.source = 1;
	head.sequence = com_pushedEventSequences[slot];
	head.slot = slot;
	for (int i = 0; i < sysEventDispositionTag_t::NUM_WORDS; i++) {
		head.tag[i] = com_pushedEventTags[slot].words[i];
	}
	head.type = ev.evType;
	head.value = ev.evValue;
	head.value2 = ev.evValue2;
	head.payloadLength = ev.evPtrLength;
	head.payload = ev.evPtr;
	head.reserved = nullptr;
	return SYS_DISPOSITION_DONE;
}

int kaEventLoop::TakeEventForRetirement(velmor::NativeInputRoute &route,
                                        const velmor::NativeInputCancellationPermit &permit, sysEvent_s &event,
                                        sysEventDispositionTag_t &tag) {
	if (!Sys_EventDispositionBoundThread()) {
		return SYS_DISPOSITION_REFUSED;
	}
	if (PushedCount() == 0) {
		return Sys_TakeEventForRetirement(route, permit, event, tag);
	}
	velmor::NativeInputHead head = {};
	const int peeked = PeekEventForRetirement(head);
	if (peeked != SYS_DISPOSITION_DONE) {
		return peeked;
	}
	// The permit is checked against the very event just peeked, and a refusal leaves it in the
	// ring with its payload.
	if (!velmor::NativeInputRoute::AllowsCancellation(route, permit, head)) {
		return SYS_DISPOSITION_REFUSED;
	}
	TakeSlot(head.slot, event, tag);
	return SYS_DISPOSITION_DONE;
}

void kaEventLoop::ClearPushedEvents() {
	while (PushedCount() != 0) {
		const int slot = TailSlot();
		com_pushedEventTags[slot] = ZERO_TAG;
		com_pushedEventSequences[slot] = 0;
		// The slot leaves the ring before its payload is freed, so the count never covers a freed
		// block.
		AdvanceTail();
		kaScopedEventPayload(com_pushedEvents[slot], true).Reset();
		com_pushedEvents[slot] = sysEvent_s{};
	}
	// Both counters are already equal here; setting them to 0 makes the next push use slot 0
	// again.
	com_pushedEventsHead = 0;
	com_pushedEventsTail = 0;
}
