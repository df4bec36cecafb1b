#pragma once

#include <cstdint>
#include <thread>

#include "platform/EventQueue.h"

namespace velmor {

// Revokes the published native text-input route before a state that blocks input changes. Nothing
// publishes a route yet (the dedicated server has no input at all), so there is nothing to revoke.
inline void NativeInputBeforeInputBlockerChange() {}

// The session's half of native input: every change of the session state that decides where input
// goes is a transition, and a route published under an older transition count is stale.
struct NativeSessionPublication {
	void *targetGui = nullptr; // kaUserInterface of the session, or null
	uint64_t transition = 0;
	bool deliverable = false;
};

// The route of native text input as it is bound to one user interface: its GUI's allocation
// identity and a second identity, and the thread that delivers its events. A route marked for
// revocation is revoked by its event thread before it delivers again.
struct NativeUiRouteBinding {
	uint64_t allocation = 0;
	uint64_t second = 0;
	std::thread::id eventThread;
	bool bound = false;
	bool revocationPending = false;
};

// Binds the route on the calling thread, which becomes its event thread.
void NativeInputBindUiRoute(uint64_t allocation, uint64_t second);
NativeUiRouteBinding NativeInputUiRoute();
// A GUI allocation (or the route's second identity) is about to change: a route bound to either
// non-zero identity is revoked at once on its event thread and marked for revocation elsewhere.
void NativeInputBeforeUiChange(uint64_t allocation, uint64_t second);

uint64_t NativeInputSessionTransition();
// Revokes a published route (none is published yet) and starts a new transition.
void NativeInputBeforeSessionChange();

// The head entry of the platform queue or the pushed ring, offered for retirement.
struct NativeInputHead {
	uint32_t source;   // 0 the platform queue, 1 the pushed ring
	uint64_t sequence;
	int32_t slot;
	uint64_t tag[sysEventDispositionTag_t::NUM_WORDS];
	int32_t type;
	int32_t value;
	int32_t value2;
	int32_t payloadLength;
	void *payload;     // still owned by the queue
	void *reserved;    // left null
};

// Names the one head event a route may cancel.
class NativeInputCancellationPermit {
public:
	std::thread::id owner;
	uint64_t routeState = 0;
	uint32_t source = 0;
	uint64_t sequence = 0;
	int32_t slot = -1;
};

// A published native input route. State 0 is a revoked route.
class NativeInputRoute {
public:
	// The permit must come from the route's owner thread, for its current state, and name the head.
	static bool AllowsCancellation(const NativeInputRoute &route, const NativeInputCancellationPermit &permit,
	                               const NativeInputHead &head);

	std::thread::id owner;
	uint64_t state = 0;
};

// Delivery sessions of a native input driver. Nothing in the programs installs one; without it
// delivery is legacy.
class NativeInputSessionDriver {
public:
	virtual ~NativeInputSessionDriver() {}
	virtual int TakeSession(sysEvent_s &event) = 0;
	virtual int TakeDeferredSession(sysEvent_s &event) = 0;
	virtual bool CompleteSession() = 0;
	virtual void AbortDelivery() = 0;
	virtual void BeginLegacySession() = 0;
	virtual void EndLegacySession() = 0;
	virtual bool SessionCurrent() = 0;

	// ---- the user-command generator's side; the defaults are a machine without a driver ----
	// Native text input owns the keyboard.
	virtual bool Inhibited() { return false; }
	// The event just seen was consumed by the native route.
	virtual bool TypedPollDelivery() { return false; }
	// Begin: non-zero when the route delivers this batch (else the platform queues are read). Next:
	// non-zero with the next event. Complete acknowledges the event just handled: non-zero when
	// delivery may go on.
	virtual int BeginMouse() { return 0; }
	virtual int NextMouse(int & /*kind*/, int & /*value*/) { return 0; }
	virtual int CompleteMouse() { return 0; }
	virtual void EndMouse() {}
	virtual int BeginKeyboard() { return 0; }
	virtual int NextKeyboard(int & /*key*/, bool & /*down*/) { return 0; }
	virtual int CompleteKeyboard() { return 0; }
	virtual void EndKeyboard() {}
	// The native source of a held key belongs to the device and window now delivering.
	virtual bool HeldSourceCurrent(uint64_t /*device*/, uint64_t /*window*/) { return false; }

	// ---- the frame's and the fatal path's side ----
	// Retires every native route before a fatal error ends the process; true when none is left.
	virtual bool FatalRetire() { return true; }
	// The driver pumps the platform's events itself.
	virtual bool OwnsPump() { return false; }
	// A collection of native input may be prepared for the next user command.
	virtual bool CanPrepareCollection() { return false; }
	// A presentation frame begins.
	virtual void BeginFrame(uint64_t /*frame*/) {}
};

// Installs a driver (null removes it); returns the previous one.
NativeInputSessionDriver *NativeInput_InstallSessionDriver(NativeInputSessionDriver *driver);

} // namespace velmor

// 1 the driver took the next event into a delivery session, 0 no native session (legacy delivery),
// 2 native input owns or orphaned the input or is busy.
int NativeInput_TakeSession(sysEvent_s &event);
// 1 when a deferred delivery session yields an event, else 0 or 2.
int NativeInput_TakeDeferredSession(sysEvent_s &event);
// Finishes the current delivery session; true when delivery may continue (false without a driver:
// there is no native session to continue).
bool NativeInput_CompleteSession();
// Aborts the current delivery: retires its ledger and revokes its route.
void NativeInput_AbortDelivery();
void NativeInput_BeginLegacySession();
void NativeInput_EndLegacySession();
// True while the delivery session on the bound thread is still current.
bool NativeInput_SessionCurrent();

bool NativeInput_Inhibited();
bool NativeInput_TypedPollDelivery();
int NativeInput_BeginMouse();
int NativeInput_NextMouse(int &kind, int &value);
int NativeInput_CompleteMouse();
void NativeInput_EndMouse();
int NativeInput_BeginKeyboard();
int NativeInput_NextKeyboard(int &key, bool &down);
int NativeInput_CompleteKeyboard();
void NativeInput_EndKeyboard();
bool NativeInput_HeldSourceCurrent(uint64_t device, uint64_t window);
// Lets the event loop's deferred native sessions run; without a driver there are none.
class kaEventLoop;
void NativeInput_ContinueDeferred(kaEventLoop &loop);
bool NativeInput_FatalRetire();
bool NativeInput_OwnsPump();
bool NativeInput_CanPrepareCollection();
void NativeInput_BeginFrame(uint64_t frame);
