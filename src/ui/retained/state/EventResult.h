#pragma once

#include <string>
#include <vector>

#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/Motion.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

// What one event did: the state and motion after it, the application states it wrote, the actions
// it raised and the control it focused.
struct EventResult {
	EventResult();
	EventResult(const EventResult &);
	EventResult(EventResult &&) noexcept;
	EventResult &operator=(const EventResult &);
	EventResult &operator=(EventResult &&) noexcept;
	// The focus first, then the actions, the writes, the motion and the state.
	~EventResult();

	State state;
	Motion motion;
	StateValues stateWrites; // the last value each application state was given
	std::vector<ActionInvocation> actions;
	std::string focus;
};

} // namespace velmor::ui
