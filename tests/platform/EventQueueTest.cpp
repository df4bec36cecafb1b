/*
 * Exercises a process-wide ring of 256 system events through its public functions: plain posts and
 * reads, posts that carry a disposition tag, and the removal of tagged entries under a
 * cancellation permit. A tag is current only while its epoch matches the calling thread's binding
 * and its token matches the queue's, so tests bind first, then build a tag, then post. Plain reads
 * stop at a tagged head, which has to leave through one of the two tagged takes. Payloads are heap
 * blocks that travel with their event, so whoever takes an event out frees it. The last cases
 * cover console lines, tag completeness and the driver behind the NativeInput functions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/cvars/CVarSystem.h"
#include "lib/memory/Heap.h"
#include "platform/EventQueue.h"
#include "platform/NativeInput.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// Must equal the capacity of the queue under test: the tests fill it with exactly this many posts
// and expect the next plain post to push out the oldest entry.
const int QUEUE_SIZE = 256;

// The queue and the binding are process-wide: every test starts and ends with both empty.
class EventQueueTest : public LibTest {
protected:
	void SetUp() override {
		// Dropping a tagged entry here moves the token, so no test may assume a starting token;
		// they read it when they need it.
		Sys_ClearEvents();
		Sys_RetireEventDispositionThread();
	}
	void TearDown() override {
		Sys_ClearEvents();
		// Ends only a binding held by the calling thread. A test that binds on another thread has
		// to retire there, since this call could not do it.
		Sys_RetireEventDispositionThread();
	}

	// A complete tag for the calling thread's epoch and the current token.
	static sysEventDispositionTag_t CurrentTag() {
		sysEventDispositionTag_t tag;
		// Filling with 100 + i gives each word its own nonzero value (word 2 becomes 102), so a
		// byte comparison catches a lost or swapped word.
		for (int i = 0; i < sysEventDispositionTag_t::NUM_WORDS; i++) {
			tag.words[i] = 100 + i;
		}
		// Zero when the calling thread is not bound, which makes the tag incomplete; bind before
		// calling this.
		tag.words[0] = Sys_EventDispositionEpoch();
		tag.words[1] = Sys_EventQueueToken();
		// Word 11 has a range of its own, 0 to 8191, where the other words tested must be nonzero.
		tag.words[11] = 7;
		return tag;
	}

	// The length counts the closing zero, so "say hi" gives 7. Without text the pointer stays null
	// and the length 0. The caller owns the payload until a post accepts the event.
	static sysEvent_s Event(sysEventType_t type, int value, const char *text = nullptr) {
		sysEvent_s ev{};
		ev.evType = type;
		ev.evValue = value;
		if (text != nullptr) {
			ev.evPtrLength = static_cast<int>(std::strlen(text) + 1);
			ev.evPtr = Mem_Alloc(ev.evPtrLength);
			std::memcpy(ev.evPtr, text, ev.evPtrLength);
		}
		return ev;
	}

	// For plain posts, where the length is a separate argument: it must include the zero, so
	// "kill" goes with 5.
	static void *CopyText(const char *text) {
		void *p = Mem_Alloc(std::strlen(text) + 1);
		std::memcpy(p, text, std::strlen(text) + 1);
		return p;
	}

	// Builds its own tag at the moment of posting. A tag the test built just before has the same
	// bytes as long as neither the epoch nor the token moved in between, which is why tests can
	// compare the two.
	static bool QueueTagged(int value, const char *text = nullptr) {
		sysEvent_s ev = Event(SE_KEY, value, text);
		if (text != nullptr) {
			ev.evType = SE_CONSOLE;
		}
		const bool queued = Sys_QueEventWithDisposition(ev, CurrentTag());
		// A refused post leaves the payload with the caller, so it would leak if it were not freed
		// here.
		if (!queued) {
			Mem_Free(ev.evPtr);
		}
		return queued;
	}

	static void FreeEvent(sysEvent_s &ev) {
		Mem_Free(ev.evPtr);
		// Lets the same variable be passed to the next take without holding a freed pointer.
		ev.evPtr = nullptr;
	}

	template <typename F> static void OnOtherThread(F f) {
		std::thread t(f);
		// Joining before the return lets callers capture locals by reference and read what the
		// thread wrote to them.
		t.join();
	}
};

TEST_F(EventQueueTest, EventsComeOutInOrderWithTheirPayloads) {
	void *line = CopyText("echo hi");
	Sys_QueEvent(SE_KEY, 65, 1, 0, nullptr);
	// Seven characters plus the zero make 8.
	Sys_QueEvent(SE_CONSOLE, 0, 0, 8, line);
	Sys_QueEvent(SE_MOUSE, -3, 4, 0, nullptr);

	sysEvent_s ev = Sys_GetEvent();
	EXPECT_EQ(ev.evType, SE_KEY);
	EXPECT_EQ(ev.evValue, 65);
	EXPECT_EQ(ev.evValue2, 1);
	ev = Sys_GetEvent();
	EXPECT_EQ(ev.evType, SE_CONSOLE);
	EXPECT_EQ(ev.evPtr, line); // ownership moves, no copy
	EXPECT_EQ(ev.evPtrLength, 8);
	EXPECT_STREQ(static_cast<char *>(ev.evPtr), "echo hi");
	FreeEvent(ev);
	ev = Sys_GetEvent();
	EXPECT_EQ(ev.evType, SE_MOUSE);
	EXPECT_EQ(ev.evValue, -3);
	EXPECT_EQ(ev.evValue2, 4);

	// An empty queue answers with an SE_NONE event instead of waiting, so loops can use that type
	// as their end mark.
	ev = Sys_GetEvent();
	EXPECT_EQ(ev.evType, SE_NONE);
	EXPECT_EQ(ev.evPtr, nullptr);
	EXPECT_EQ(ev.evPtrLength, 0);
}

TEST_F(EventQueueTest, OverflowDropsTheOldestAndWarnsOncePerRun) {
	// Payloads on every entry so the sanitizer build sees that dropped ones are freed.
	for (int i = 0; i < QUEUE_SIZE + 2; i++) {
		Sys_QueEvent(SE_CONSOLE, i, 0, 2, CopyText("x"));
	}
	// Posts 256 and 257 push out entries 0 and 1. They belong to one overflow run, so two drops
	// give a single warning, and entries 2 to 257 are left to read.
	EXPECT_EQ(Common().warnings.size(), 1u);

	for (int i = 2; i < QUEUE_SIZE + 2; i++) {
		sysEvent_s ev = Sys_GetEvent();
		ASSERT_EQ(ev.evType, SE_CONSOLE);
		ASSERT_EQ(ev.evValue, i);
		FreeEvent(ev);
	}
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);

	// A post that fits re-arms the warning for the next overflow run.
	for (int i = 0; i < QUEUE_SIZE + 1; i++) {
		// The queue was drained above, so the first 256 posts fit and the last one overflows,
		// which brings the second warning.
		Sys_QueEvent(SE_KEY, i, 0, 0, nullptr);
	}
	EXPECT_EQ(Common().warnings.size(), 2u);
}

TEST_F(EventQueueTest, OverflowDroppingATaggedEntryMakesTagsStale) {
	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	ASSERT_TRUE(QueueTagged(1));
	// One tagged entry and 255 plain ones fill the ring exactly, so nothing is dropped yet and the
	// tag built next is still current.
	for (int i = 0; i < QUEUE_SIZE - 1; i++) {
		Sys_QueEvent(SE_KEY, i, 0, 0, nullptr);
	}
	const sysEventDispositionTag_t tag = CurrentTag();
	// The 257th entry pushes out the tagged head. That invalidates tags in general, including this
	// one, which was never posted itself.
	Sys_QueEvent(SE_KEY, 999, 0, 0, nullptr);
	EXPECT_FALSE(Sys_EventDispositionTagCurrent(tag));
	EXPECT_EQ(Sys_GetEvent().evValue, 0); // the untagged entry after the dropped one
}

TEST_F(EventQueueTest, TaggedHeadBlocksGetEventAndGoesStale) {
	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	sysEvent_s ev = Event(SE_CONSOLE, 5, "bind x y");
	// Kept aside because a successful post clears the event, and the pointer is needed later to
	// show that the same block comes back.
	void *payload = ev.evPtr;
	const sysEventDispositionTag_t tag = CurrentTag();
	ASSERT_TRUE(Sys_EventDispositionTagCurrent(tag));
	ASSERT_TRUE(Sys_QueEventWithDisposition(ev, tag));
	EXPECT_EQ(ev.evPtr, nullptr); // the queue owns it now
	EXPECT_EQ(ev.evType, SE_NONE);
	Sys_QueEvent(SE_KEY, 1, 1, 0, nullptr);

	// Read after the post, so the difference below is due to the blocked read alone: being stopped
	// by a current tagged head moves the token by one.
	const uint64_t token = Sys_EventQueueToken();
	sysEvent_s got = Sys_GetEvent();
	EXPECT_EQ(got.evType, SE_NONE);
	EXPECT_EQ(Sys_EventQueueToken(), token + 1);
	EXPECT_FALSE(Sys_EventDispositionTagCurrent(tag));
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE); // still blocked: the entry stays

	sysEventDispositionTag_t out{};
	// The head's tag is now stale, so the ordinary tagged take refuses it. Peeking still works and
	// returns the tag as it was posted.
	EXPECT_EQ(Sys_TakeEventWithDisposition(got, out), SYS_DISPOSITION_REFUSED);
	ASSERT_EQ(Sys_PeekEventDispositionTag(out), SYS_DISPOSITION_DONE);
	EXPECT_EQ(std::memcmp(&out, &tag, sizeof(tag)), 0);

	velmor::NativeInputHead head;
	// Filled with ones so that a field the peek leaves unwritten fails the checks below.
	std::memset(&head, 0xff, sizeof(head));
	ASSERT_EQ(Sys_PeekEventForRetirement(head), SYS_DISPOSITION_DONE);
	EXPECT_EQ(head.source, 0u);
	EXPECT_NE(head.sequence, 0u);
	EXPECT_GE(head.slot, 0);
	EXPECT_LT(head.slot, QUEUE_SIZE);
	EXPECT_EQ(std::memcmp(head.tag, tag.words, sizeof(head.tag)), 0);
	EXPECT_EQ(head.type, SE_CONSOLE);
	EXPECT_EQ(head.value, 5);
	EXPECT_EQ(head.value2, 0);
	// Eight characters of "bind x y" plus the zero.
	EXPECT_EQ(head.payloadLength, 9);
	EXPECT_EQ(head.payload, payload);
	EXPECT_EQ(head.reserved, nullptr);

	velmor::NativeInputRoute route;
	route.owner = std::this_thread::get_id();
	// The number itself is arbitrary; it has to be nonzero and equal to the permit's routeState.
	route.state = 3;
	velmor::NativeInputCancellationPermit permit;
	permit.owner = route.owner;
	permit.routeState = 3;
	permit.source = head.source;
	permit.sequence = head.sequence;
	permit.slot = head.slot;
	// The way out for a stale head: the permit names this exact entry by source, sequence and
	// slot, so the tag no longer has to be current.
	ASSERT_EQ(Sys_TakeEventForRetirement(route, permit, got, out), SYS_DISPOSITION_DONE);
	EXPECT_EQ(got.evPtr, payload);
	EXPECT_EQ(std::memcmp(&out, &tag, sizeof(tag)), 0);
	FreeEvent(got);

	got = Sys_GetEvent(); // the untagged event behind it flows again
	EXPECT_EQ(got.evType, SE_KEY);
}

TEST_F(EventQueueTest, CurrentTagTakenWithDisposition) {
	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	// A successful post does not move the token, so this tag equals the one QueueTagged builds on
	// the next line.
	const sysEventDispositionTag_t tag = CurrentTag();
	ASSERT_TRUE(QueueTagged(9, "say hi"));
	sysEvent_s ev{};
	sysEventDispositionTag_t out{};
	ASSERT_EQ(Sys_TakeEventWithDisposition(ev, out), SYS_DISPOSITION_DONE);
	EXPECT_EQ(ev.evValue, 9);
	EXPECT_STREQ(static_cast<char *>(ev.evPtr), "say hi");
	EXPECT_EQ(std::memcmp(&out, &tag, sizeof(tag)), 0);
	FreeEvent(ev);
	EXPECT_EQ(Sys_TakeEventWithDisposition(ev, out), SYS_DISPOSITION_EMPTY);
}

TEST_F(EventQueueTest, TaggedPostRefusals) {
	struct Case {
		const char *name;
		// Index of the word to spoil; -1 leaves the tag valid, so only the event type can cause
		// the refusal.
		int word;
		uint64_t value;
		sysEventType_t type;
	};
	const Case cases[] = {
		{"stale token", 1, 0, SE_KEY}, // value filled below
		{"other epoch", 0, 0, SE_KEY},
		{"slot word too big", 11, 8192, SE_KEY},
		{"word 12 zero", 12, 0, SE_KEY},
		{"word 4 zero", 4, 0, SE_KEY},
		{"type none", -1, 0, SE_NONE},
	};
	const uint64_t epoch = Sys_BindEventDispositionThread();
	ASSERT_NE(epoch, 0u);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sysEventDispositionTag_t tag = CurrentTag();
		if (c.word >= 0) {
			tag.words[c.word] = c.value;
		}
		// The live token and epoch are not known when the table is written, so these two cases
		// replace the table's zero here. The zero would test an incomplete tag instead of a stale
		// or foreign one.
		if (c.word == 1) {
			tag.words[1] = Sys_EventQueueToken() - 1;
		} else if (c.word == 0) {
			tag.words[0] = epoch + 1;
		}
		sysEvent_s ev = Event(c.type, 1, "x");
		void *payload = ev.evPtr;
		EXPECT_FALSE(Sys_QueEventWithDisposition(ev, tag));
		EXPECT_EQ(ev.evPtr, payload); // nothing taken
		FreeEvent(ev);
		sysEventDispositionTag_t out{};
		// The refused event must not have taken a slot either.
		EXPECT_EQ(Sys_PeekEventDispositionTag(out), SYS_DISPOSITION_EMPTY);
	}

	// Off the bound thread no tag is current.
	const sysEventDispositionTag_t tag = CurrentTag();
	// The tag was built on the bound thread and is current there, so the refusals in here come
	// from the thread alone.
	OnOtherThread([&] {
		sysEvent_s ev = Event(SE_KEY, 1);
		EXPECT_FALSE(Sys_EventDispositionTagCurrent(tag));
		EXPECT_FALSE(Sys_QueEventWithDisposition(ev, tag));
	});
}

TEST_F(EventQueueTest, TaggedPostIntoFullQueueIsRefusedAndInvalidates) {
	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	for (int i = 0; i < QUEUE_SIZE; i++) {
		Sys_QueEvent(SE_KEY, i, 0, 0, nullptr);
	}
	const sysEventDispositionTag_t tag = CurrentTag();
	sysEvent_s ev = Event(SE_KEY, 1);
	// Unlike a plain post, a tagged one never pushes out an older entry. The refusal still makes
	// the tag stale, so the same tag cannot simply be posted again.
	EXPECT_FALSE(Sys_QueEventWithDisposition(ev, tag));
	EXPECT_FALSE(Sys_EventDispositionTagCurrent(tag));
	EXPECT_EQ(Sys_GetEvent().evValue, 0); // nothing was dropped
}

TEST_F(EventQueueTest, BindingBelongsToOneThreadAndEachBindIsANewEpoch) {
	const uint64_t first = Sys_BindEventDispositionThread();
	ASSERT_NE(first, 0u);
	EXPECT_TRUE(Sys_EventDispositionBoundThread());
	EXPECT_EQ(Sys_EventDispositionEpoch(), first);

	OnOtherThread([] {
		EXPECT_EQ(Sys_BindEventDispositionThread(), 0u);
		EXPECT_FALSE(Sys_EventDispositionBoundThread());
		EXPECT_EQ(Sys_EventDispositionEpoch(), 0u);
		Sys_RetireEventDispositionThread(); // not its binding to end
	});
	EXPECT_EQ(Sys_EventDispositionEpoch(), first);

	// The owner may bind again without retiring first. The new epoch makes tags from the earlier
	// binding stop matching.
	const uint64_t second = Sys_BindEventDispositionThread();
	EXPECT_NE(second, 0u);
	EXPECT_NE(second, first);
	Sys_RetireEventDispositionThread();
	EXPECT_FALSE(Sys_EventDispositionBoundThread());
	EXPECT_EQ(Sys_EventDispositionEpoch(), 0u);

	// Once retired, another thread may take the binding.
	uint64_t third = 0;
	OnOtherThread([&] {
		third = Sys_BindEventDispositionThread();
		EXPECT_TRUE(Sys_EventDispositionBoundThread());
		EXPECT_EQ(Sys_EventDispositionEpoch(), third);
		// Has to happen on this thread: TearDown runs on the test's thread and would leave the
		// binding in place for later tests.
		Sys_RetireEventDispositionThread();
	});
	EXPECT_NE(third, 0u);
	EXPECT_NE(third, second);
}

TEST_F(EventQueueTest, DispositionCodes) {
	sysEventDispositionTag_t tag;
	sysEvent_s ev{};
	velmor::NativeInputHead head;
	velmor::NativeInputRoute route;
	velmor::NativeInputCancellationPermit permit;

	// Off the bound thread everything is refused, empty or not.
	Sys_QueEvent(SE_KEY, 1, 0, 0, nullptr);
	EXPECT_EQ(Sys_PeekEventDispositionTag(tag), SYS_DISPOSITION_REFUSED);
	EXPECT_EQ(Sys_TakeEventWithDisposition(ev, tag), SYS_DISPOSITION_REFUSED);
	EXPECT_EQ(Sys_PeekEventForRetirement(head), SYS_DISPOSITION_REFUSED);
	EXPECT_EQ(Sys_TakeEventForRetirement(route, permit, ev, tag), SYS_DISPOSITION_REFUSED);
	// Empties the queue so that the codes below are for an empty queue on the bound thread.
	Sys_ClearEvents();

	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	EXPECT_EQ(Sys_PeekEventDispositionTag(tag), SYS_DISPOSITION_EMPTY);
	EXPECT_EQ(Sys_TakeEventWithDisposition(ev, tag), SYS_DISPOSITION_EMPTY);
	EXPECT_EQ(Sys_PeekEventForRetirement(head), SYS_DISPOSITION_EMPTY);
	// With an empty queue the answer is EMPTY even though this route and permit were never filled
	// in.
	EXPECT_EQ(Sys_TakeEventForRetirement(route, permit, ev, tag), SYS_DISPOSITION_EMPTY);

	// An untagged head: peeked and taken with a zero tag, never offered for retirement.
	Sys_QueEvent(SE_CHAR, 'a', 0, 0, nullptr);
	// Ones beforehand prove that the peek writes the zero tag and does not just leave the argument
	// alone.
	std::memset(&tag, 0xff, sizeof(tag));
	EXPECT_EQ(Sys_PeekEventDispositionTag(tag), SYS_DISPOSITION_DONE);
	EXPECT_TRUE(Sys_EventDispositionTagIsZero(tag));
	EXPECT_EQ(Sys_PeekEventForRetirement(head), SYS_DISPOSITION_REFUSED);
	// Refused, but the entry stays at the head: the ordinary take below still receives it.
	EXPECT_EQ(Sys_TakeEventForRetirement(route, permit, ev, tag), SYS_DISPOSITION_REFUSED);
	std::memset(&tag, 0xff, sizeof(tag));
	EXPECT_EQ(Sys_TakeEventWithDisposition(ev, tag), SYS_DISPOSITION_DONE);
	EXPECT_EQ(ev.evType, SE_CHAR);
	EXPECT_EQ(ev.evValue, 'a');
	EXPECT_TRUE(Sys_EventDispositionTagIsZero(tag));
}

TEST_F(EventQueueTest, RetirementNeedsAPermitForThisHead) {
	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	ASSERT_TRUE(QueueTagged(4, "quit"));
	velmor::NativeInputHead head;
	ASSERT_EQ(Sys_PeekEventForRetirement(head), SYS_DISPOSITION_DONE);

	const std::thread::id self = std::this_thread::get_id();
	std::thread::id other;
	// The thread has already ended, but its id still differs from self because the test's thread
	// is running.
	OnOtherThread([&] { other = std::this_thread::get_id(); });

	struct Case {
		const char *name;
		// Breaks a route and permit that otherwise match, so each refusal can be traced to what
		// the case changed.
		void (*spoil)(velmor::NativeInputRoute &, velmor::NativeInputCancellationPermit &, std::thread::id);
	};
	const Case cases[] = {
		{"revoked route", [](auto &r, auto &p, auto) {
			 // Both sides become zero and still agree with each other, so it is the zero state
			 // itself that permits nothing.
			 r.state = 0;
			 p.routeState = 0;
		 }},
		{"route of another thread", [](auto &r, auto &, auto o) { r.owner = o; }},
		{"permit of another thread", [](auto &, auto &p, auto o) { p.owner = o; }},
		{"permit for an older route state", [](auto &, auto &p, auto) { p.routeState--; }},
		{"permit for the pushed ring", [](auto &, auto &p, auto) { p.source = 1; }},
		{"permit for another sequence", [](auto &, auto &p, auto) { p.sequence++; }},
		{"permit for another slot", [](auto &, auto &p, auto) { p.slot++; }},
	};
	// Fills in a pair that would be accepted for the current head; 42 only has to be nonzero and
	// the same on both sides.
	auto matching = [&](velmor::NativeInputRoute &route, velmor::NativeInputCancellationPermit &permit) {
		route.owner = self;
		route.state = 42;
		permit.owner = self;
		permit.routeState = 42;
		permit.source = 0;
		permit.sequence = head.sequence;
		permit.slot = head.slot;
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		velmor::NativeInputRoute route;
		velmor::NativeInputCancellationPermit permit;
		matching(route, permit);
		c.spoil(route, permit, other);
		// The rule is checked on its own first, then through the queue, which has to reach the
		// same answer.
		EXPECT_FALSE(velmor::NativeInputRoute::AllowsCancellation(route, permit, head));
		sysEvent_s ev{};
		sysEventDispositionTag_t tag{};
		EXPECT_EQ(Sys_TakeEventForRetirement(route, permit, ev, tag), SYS_DISPOSITION_REFUSED);
		EXPECT_EQ(ev.evPtr, nullptr);
		velmor::NativeInputHead still;
		// A refused take must leave the entry where it was, and the unchanged sequence shows it is
		// the same one.
		ASSERT_EQ(Sys_PeekEventForRetirement(still), SYS_DISPOSITION_DONE);
		EXPECT_EQ(still.sequence, head.sequence);
	}

	// A matching permit is only good on the thread that owns the route.
	velmor::NativeInputRoute route;
	velmor::NativeInputCancellationPermit permit;
	matching(route, permit);
	OnOtherThread([&] { EXPECT_FALSE(velmor::NativeInputRoute::AllowsCancellation(route, permit, head)); });

	sysEvent_s ev{};
	sysEventDispositionTag_t tag{};
	ASSERT_EQ(Sys_TakeEventForRetirement(route, permit, ev, tag), SYS_DISPOSITION_DONE);
	EXPECT_EQ(ev.evValue, 4);
	// CurrentTag puts 100 + 2 in this word.
	EXPECT_EQ(tag.words[2], 102u);
	FreeEvent(ev);
	// Taking it spends the permit.
	EXPECT_EQ(Sys_TakeEventForRetirement(route, permit, ev, tag), SYS_DISPOSITION_EMPTY);
}

TEST_F(EventQueueTest, ClearEventsFreesPayloadsAndStalesTagsOfDroppedEntries) {
	Sys_QueEvent(SE_CONSOLE, 0, 0, 5, CopyText("kill"));
	Sys_QueEvent(SE_RETAINED_UI, 0, 0, 5, CopyText("abcd"));
	uint64_t token = Sys_EventQueueToken();
	Sys_ClearEvents();
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
	// Only untagged entries were dropped, so the token stays put; the second half drops a tagged
	// one and the tag goes stale.
	EXPECT_EQ(Sys_EventQueueToken(), token); // no tag was outstanding

	ASSERT_NE(Sys_BindEventDispositionThread(), 0u);
	ASSERT_TRUE(QueueTagged(1, "noclip"));
	const sysEventDispositionTag_t tag = CurrentTag();
	Sys_ClearEvents();
	EXPECT_FALSE(Sys_EventDispositionTagCurrent(tag));
	sysEventDispositionTag_t out;
	EXPECT_EQ(Sys_PeekEventDispositionTag(out), SYS_DISPOSITION_EMPTY);

	// The queue is whole again afterwards.
	for (int i = 0; i < QUEUE_SIZE; i++) {
		Sys_QueEvent(SE_KEY, i, 0, 0, nullptr);
	}
	// A full 256 posts without a warning show that clearing gave back every slot.
	EXPECT_TRUE(Common().warnings.empty());
	EXPECT_EQ(Sys_GetEvent().evValue, 0);
}

TEST_F(EventQueueTest, PostingFromOtherThreadsLosesNothing) {
	// Two threads post 200 entries in total, below the capacity of 256, so any missing entry is a
	// loss and not an overflow. Plain posts need no binding.
	const int perThread = 100;
	std::vector<std::thread> threads;
	for (int t = 0; t < 2; t++) {
		threads.emplace_back([t] {
			for (int i = 0; i < perThread; i++) {
				Sys_QueEvent(SE_CONSOLE, t, i, 2, CopyText("x"));
			}
		});
	}
	for (std::thread &t : threads) {
		t.join();
	}
	int next[2] = {0, 0};
	for (sysEvent_s ev = Sys_GetEvent(); ev.evType != SE_NONE; ev = Sys_GetEvent()) {
		ASSERT_TRUE(ev.evValue == 0 || ev.evValue == 1);
		// The threads may interleave freely, but each one's posts must come out in its own order:
		// evValue names the thread and evValue2 counts its posts.
		EXPECT_EQ(ev.evValue2, next[ev.evValue]++);
		FreeEvent(ev);
	}
	EXPECT_EQ(next[0], perThread);
	EXPECT_EQ(next[1], perThread);
}

TEST_F(EventQueueTest, ConsoleLinesBecomeConsoleEvents) {
	ScopedConsoleSystems console;
	// The private flag is what makes a line naming this variable sensitive.
	cvarSystem->SetCVarString("test_password", "hunter2", CVAR_PRIVATE);

	struct Case {
		const char *line;
		// Whether the caller's buffer is wiped after the text has been copied into the event.
		bool zeroed;
	};
	// The name is found in any letter case and also behind another command word. An empty line
	// still becomes an event, with a length of 1 for its zero.
	const Case cases[] = {
		{"echo hello", false},
		{"test_password swordfish", true},
		{"set TEST_PASSWORD x; echo", true},
		{"", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		std::string source = c.line;
		// Passes the string's own storage, because the function may overwrite the line in place.
		Sys_QueConsoleLine(source.data());
		sysEvent_s ev = Sys_GetEvent();
		ASSERT_EQ(ev.evType, SE_CONSOLE);
		ASSERT_EQ(ev.evPtrLength, static_cast<int>(std::strlen(c.line) + 1));
		EXPECT_EQ(std::memcmp(ev.evPtr, c.line, ev.evPtrLength), 0); // the zero travels with it
		// Wiping keeps the size: the 23 characters of the second line become 23 zero bytes, while
		// the event keeps the full text.
		EXPECT_EQ(source, c.zeroed ? std::string(source.size(), '\0') : std::string(c.line));
		FreeEvent(ev);
	}
	Sys_GenerateEvents(); // no terminal yet: nothing arrives
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
}

TEST_F(EventQueueTest, OversizedConsoleLineIsDroppedAndWiped) {
	std::string source(1048576, 'a'); // with its zero one byte over what an event may carry
	Sys_QueConsoleLine(source.data());
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
	// Wiped although the line names no private variable: a line that is too long is cleared
	// whatever it says.
	EXPECT_EQ(source, std::string(source.size(), '\0'));
	EXPECT_EQ(Common().warnings.size(), 1u);

	// One character shorter, so with its zero it is exactly 1048576 bytes, the largest payload
	// accepted.
	std::string fits(1048575, 'b');
	Sys_QueConsoleLine(fits.data());
	sysEvent_s ev = Sys_GetEvent();
	EXPECT_EQ(ev.evType, SE_CONSOLE);
	EXPECT_EQ(ev.evPtrLength, 1048576);
	FreeEvent(ev);
}

TEST(EventDispositionTagTest, ZeroAndComplete) {
	struct Case {
		int word; // -1 leaves the all-ones-ish base
		uint64_t value;
		bool complete;
	};
	// Zero in word 0, 1, 10 or 12 makes a tag incomplete. Word 11 may be zero but must stay below
	// 8192, and the last row checks that a huge value is not taken for a negative one.
	const Case cases[] = {
		{-1, 0, true},       {0, 0, false},     {1, 0, false},      {10, 0, false},    {12, 0, false},
		{11, 0, true},       {11, 8191, true},  {11, 8192, false},  {11, ~0ull, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "word " << c.word << " = " << c.value);
		sysEventDispositionTag_t tag;
		for (uint64_t &w : tag.words) {
			w = 1;
		}
		if (c.word >= 0) {
			tag.words[c.word] = c.value;
		}
		EXPECT_EQ(Sys_EventDispositionTagComplete(tag), c.complete);
		EXPECT_FALSE(Sys_EventDispositionTagIsZero(tag));
	}
	sysEventDispositionTag_t zero{};
	EXPECT_TRUE(Sys_EventDispositionTagIsZero(zero));
	EXPECT_FALSE(Sys_EventDispositionTagComplete(zero));
	// A single nonzero word is enough for a tag to stop counting as zero, though it is far from
	// complete.
	zero.words[12] = 1;
	EXPECT_FALSE(Sys_EventDispositionTagIsZero(zero));
}

TEST(EventQueueKeysTest, MapCharForKeyIsIdentity) {
	// 200 and -1 show that values are neither clamped nor cut to a character's range.
	for (int c : {0, int('a'), int('Z'), 200, -1}) {
		EXPECT_EQ(Sys_MapCharForKey(c), c);
	}
}

// Logs calls in order, and returns from each query the opposite of what the functions answer
// without a driver, so a call that failed to reach it would show.
class RecordingDriver : public velmor::NativeInputSessionDriver {
public:
	int TakeSession(sysEvent_s &event) override {
		calls += "take;";
		// Shows that the driver writes to the caller's own event.
		event.evValue = 77;
		return 1;
	}
	int TakeDeferredSession(sysEvent_s &) override {
		calls += "deferred;";
		return 0;
	}
	bool CompleteSession() override {
		calls += "complete;";
		return true;
	}
	void AbortDelivery() override { calls += "abort;"; }
	void BeginLegacySession() override { calls += "begin;"; }
	void EndLegacySession() override { calls += "end;"; }
	bool SessionCurrent() override {
		calls += "current;";
		return false;
	}
	bool FatalRetire() override {
		calls += "retire;";
		return false;
	}
	// This query and the next leave no entry in the log, so the expected string does not contain
	// them.
	bool OwnsPump() override { return true; }
	bool CanPrepareCollection() override { return true; }
	void BeginFrame(uint64_t frame) override { calls += "frame " + std::to_string(frame) + ";"; }

	std::string calls;
};

TEST(NativeInputTest, WithoutADriverDeliveryIsLegacy) {
	sysEvent_s ev{};
	EXPECT_EQ(NativeInput_TakeSession(ev), 0);
	// Differs from the 0 of TakeSession, so callers cannot treat the two results alike.
	EXPECT_EQ(NativeInput_TakeDeferredSession(ev), 2);
	EXPECT_FALSE(NativeInput_CompleteSession());
	EXPECT_TRUE(NativeInput_SessionCurrent());
	NativeInput_AbortDelivery();
	NativeInput_BeginLegacySession();
	NativeInput_EndLegacySession();
	EXPECT_EQ(ev.evType, SE_NONE); // never written
	// Nothing to retire before a fatal error, no pump of its own, nothing to collect.
	EXPECT_TRUE(NativeInput_FatalRetire());
	EXPECT_FALSE(NativeInput_OwnsPump());
	EXPECT_FALSE(NativeInput_CanPrepareCollection());
	NativeInput_BeginFrame(12);
}

TEST(NativeInputTest, AnInstalledDriverAnswers) {
	RecordingDriver driver;
	// Installing returns the previous driver. Null here relies on earlier tests having removed
	// theirs.
	EXPECT_EQ(velmor::NativeInput_InstallSessionDriver(&driver), nullptr);
	sysEvent_s ev{};
	EXPECT_EQ(NativeInput_TakeSession(ev), 1);
	EXPECT_EQ(ev.evValue, 77);
	EXPECT_EQ(NativeInput_TakeDeferredSession(ev), 0);
	EXPECT_TRUE(NativeInput_CompleteSession());
	EXPECT_FALSE(NativeInput_SessionCurrent());
	NativeInput_AbortDelivery();
	NativeInput_BeginLegacySession();
	NativeInput_EndLegacySession();
	EXPECT_FALSE(NativeInput_FatalRetire());
	EXPECT_TRUE(NativeInput_OwnsPump());
	EXPECT_TRUE(NativeInput_CanPrepareCollection());
	NativeInput_BeginFrame(3);
	const std::string expected = "take;deferred;complete;current;abort;begin;end;retire;frame 3;";
	EXPECT_EQ(driver.calls, expected);

	// The driver lives on this test's stack, so it must be removed before the test returns or
	// later calls would use a dead object.
	EXPECT_EQ(velmor::NativeInput_InstallSessionDriver(nullptr), &driver);
	EXPECT_EQ(NativeInput_TakeSession(ev), 0);
	EXPECT_TRUE(NativeInput_FatalRetire());
	EXPECT_EQ(driver.calls, expected);
}

} // namespace

namespace {

// Wraps past the end of the ring first, so the compaction crosses it.
TEST_F(EventQueueTest, ClearInputEventsKeepsOtherEventsInOrder) {
	for (int i = 0; i < QUEUE_SIZE - 3; i++) {
		Sys_QueEvent(SE_MOUSE, i, 0, 0, nullptr);
	}
	for (int i = 0; i < QUEUE_SIZE - 3; i++) {
		// Mouse events were posted without a payload, so the result can be discarded.
		Sys_GetEvent();
	}
	// With a ring that started at slot 0, these six entries take slots 253, 254, 255, 0, 1 and 2.
	Sys_QueEvent(SE_KEY, 27, 1, 0, nullptr);
	Sys_QueEvent(SE_CONSOLE, 0, 0, 6, CopyText("first"));
	Sys_QueEvent(SE_CHAR, 'a', 0, 0, nullptr);
	Sys_QueEvent(SE_MOUSE, 3, 4, 0, nullptr);
	Sys_QueEvent(SE_CONSOLE, 0, 0, 7, CopyText("second"));
	Sys_QueEvent(SE_JOYSTICK, 1, 2, 0, nullptr);

	Sys_ClearInputEvents();

	// Key, character, mouse and joystick events are gone; the two console lines remain, which
	// leaves 254 free.
	EXPECT_EQ(Sys_EventQueueRoom(), QUEUE_SIZE - 2);
	for (const char *expected : {"first", "second"}) {
		sysEvent_s ev = Sys_GetEvent();
		ASSERT_EQ(ev.evType, SE_CONSOLE);
		EXPECT_STREQ(static_cast<const char *>(ev.evPtr), expected);
		Mem_Free(ev.evPtr);
	}
	EXPECT_EQ(Sys_GetEvent().evType, SE_NONE);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
