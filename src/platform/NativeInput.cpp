/*
 * Forwards native-input calls to one process-wide driver and answers with fixed values when none
 * is installed. A forwarding call loads the atomic pointer once, so its null test and its virtual
 * call see the same driver. Separately, the code decides whether a permit may cancel a head event,
 * counts session transitions, and keeps a single UI route binding under a mutex.
 */
#include "platform/NativeInput.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<velmor::NativeInputSessionDriver *> sessionDriver{nullptr};

} // namespace

namespace velmor {

bool NativeInputRoute::AllowsCancellation(const NativeInputRoute &route, const NativeInputCancellationPermit &permit,
                                          const NativeInputHead &head) {
	// Must come before the state comparison below: a default permit also has routeState 0 and
	// would otherwise match a revoked route.
	if (route.state == 0) {
		return false;
	}
	const std::thread::id self = std::this_thread::get_id();
	if (route.owner != self || permit.owner != self) {
		return false;
	}
	// Slots are reused, so the sequence is compared too: in the 256-entry event queue, positions 0
	// and 256 both map to slot 0 but hold entries with different sequences.
	return permit.routeState == route.state && permit.source == head.source && permit.sequence == head.sequence &&
	       permit.slot == head.slot;
}

// Stores the pointer without taking ownership. The exchange does not wait for calls already
// running on the previous driver, so that driver must outlive them.
NativeInputSessionDriver *NativeInput_InstallSessionDriver(NativeInputSessionDriver *driver) {
	return sessionDriver.exchange(driver);
}

} // namespace velmor

// Without a driver nothing owns the input, so delivery is always the legacy path.

int NativeInput_TakeSession(sysEvent_s &event) {
	velmor::NativeInputSessionDriver *driver = sessionDriver.load();
	return driver != nullptr ? driver->TakeSession(event) : 0;
}

int NativeInput_TakeDeferredSession(sysEvent_s &event) {
	velmor::NativeInputSessionDriver *driver = sessionDriver.load();
	// Without a driver the answer is 2, where NativeInput_TakeSession gives 0; event is left
	// untouched either way.
	return driver != nullptr ? driver->TakeDeferredSession(event) : 2;
}

bool NativeInput_CompleteSession() {
	velmor::NativeInputSessionDriver *driver = sessionDriver.load();
	// There is no native session to continue.
	return driver != nullptr ? driver->CompleteSession() : false;
}

void NativeInput_AbortDelivery() {
	if (velmor::NativeInputSessionDriver *driver = sessionDriver.load()) {
		driver->AbortDelivery();
	}
}

void NativeInput_BeginLegacySession() {
	if (velmor::NativeInputSessionDriver *driver = sessionDriver.load()) {
		driver->BeginLegacySession();
	}
}

void NativeInput_EndLegacySession() {
	if (velmor::NativeInputSessionDriver *driver = sessionDriver.load()) {
		driver->EndLegacySession();
	}
}

bool NativeInput_SessionCurrent() {
	velmor::NativeInputSessionDriver *driver = sessionDriver.load();
	// True without a driver, so legacy delivery does not look like a session that has gone stale.
	return driver != nullptr ? driver->SessionCurrent() : true;
}

namespace {

// The driver's answer, or the no-driver answer.
template <typename R, typename F> R WithDriver(R fallback, F call) {
	velmor::NativeInputSessionDriver *driver = sessionDriver.load();
	return driver != nullptr ? call(*driver) : fallback;
}

} // namespace

bool NativeInput_Inhibited() {
	return WithDriver(false, [](velmor::NativeInputSessionDriver &d) { return d.Inhibited(); });
}

bool NativeInput_TypedPollDelivery() {
	return WithDriver(false, [](velmor::NativeInputSessionDriver &d) { return d.TypedPollDelivery(); });
}

int NativeInput_BeginMouse() {
	return WithDriver(0, [](velmor::NativeInputSessionDriver &d) { return d.BeginMouse(); });
}

int NativeInput_NextMouse(int &kind, int &value) {
	// kind and value are written only by a driver; on 0 without one they keep the caller's
	// contents.
	return WithDriver(0, [&](velmor::NativeInputSessionDriver &d) { return d.NextMouse(kind, value); });
}

int NativeInput_CompleteMouse() {
	return WithDriver(0, [](velmor::NativeInputSessionDriver &d) { return d.CompleteMouse(); });
}

void NativeInput_EndMouse() {
	if (velmor::NativeInputSessionDriver *driver = sessionDriver.load()) {
		driver->EndMouse();
	}
}

int NativeInput_BeginKeyboard() {
	return WithDriver(0, [](velmor::NativeInputSessionDriver &d) { return d.BeginKeyboard(); });
}

int NativeInput_NextKeyboard(int &key, bool &down) {
	return WithDriver(0, [&](velmor::NativeInputSessionDriver &d) { return d.NextKeyboard(key, down); });
}

int NativeInput_CompleteKeyboard() {
	return WithDriver(0, [](velmor::NativeInputSessionDriver &d) { return d.CompleteKeyboard(); });
}

void NativeInput_EndKeyboard() {
	if (velmor::NativeInputSessionDriver *driver = sessionDriver.load()) {
		driver->EndKeyboard();
	}
}

bool NativeInput_HeldSourceCurrent(uint64_t device, uint64_t window) {
	return WithDriver(false,
	                  [&](velmor::NativeInputSessionDriver &d) { return d.HeldSourceCurrent(device, window); });
}

bool NativeInput_FatalRetire() {
	return WithDriver(true, [](velmor::NativeInputSessionDriver &d) { return d.FatalRetire(); });
}

bool NativeInput_OwnsPump() {
	return WithDriver(false, [](velmor::NativeInputSessionDriver &d) { return d.OwnsPump(); });
}

bool NativeInput_CanPrepareCollection() {
	return WithDriver(false, [](velmor::NativeInputSessionDriver &d) { return d.CanPrepareCollection(); });
}

void NativeInput_BeginFrame(uint64_t frame) {
	if (velmor::NativeInputSessionDriver *driver = sessionDriver.load()) {
		driver->BeginFrame(frame);
	}
}

namespace velmor {

namespace {
std::atomic<uint64_t> sessionTransition{0};
}

uint64_t NativeInputSessionTransition() {
	return sessionTransition.load();
}

void NativeInputBeforeSessionChange() {
	// Counts up before the change: a route published at count 4 is already stale at 5 while the
	// session state is being altered.
	sessionTransition.fetch_add(1);
}

} // namespace velmor

namespace velmor {

namespace {
std::mutex uiRouteLock;
NativeUiRouteBinding uiRoute;
} // namespace

void NativeInputBindUiRoute(uint64_t allocation, uint64_t second) {
	const std::lock_guard<std::mutex> hold(uiRouteLock);
	// Replaces whatever was bound, including a pending revocation.
	uiRoute = NativeUiRouteBinding{allocation, second, std::this_thread::get_id(), true, false};
}

NativeUiRouteBinding NativeInputUiRoute() {
	const std::lock_guard<std::mutex> hold(uiRouteLock);
	// Returns a copy made under the lock, so its fields belong together, though the binding may
	// change right afterwards.
	return uiRoute;
}

void NativeInputBeforeUiChange(uint64_t allocation, uint64_t second) {
	const std::lock_guard<std::mutex> hold(uiRouteLock);
	if (!uiRoute.bound) {
		return;
	}
	// Zero means no identity and never matches: for a route bound to (7, 0), a call with (3, 0)
	// leaves it alone and (7, 0) hits it.
	const bool named =
	    (allocation != 0 && uiRoute.allocation == allocation) || (second != 0 && uiRoute.second == second);
	if (!named) {
		return;
	}
	if (uiRoute.eventThread == std::this_thread::get_id()) {
		uiRoute = NativeUiRouteBinding{};
	} else {
		// Another thread only sets the mark; the binding stays readable, with its event thread,
		// until that thread deals with it or a new bind overwrites it.
		uiRoute.revocationPending = true;
	}
}

} // namespace velmor
