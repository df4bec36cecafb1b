#include "ui/retained/state/State.h"

namespace velmor::ui {

namespace {
const char *const UNAVAILABLE = "Retained state is not available yet";
}

State::State() {
	// The first maps are the state's own from the start; the rest share the empty ones.
	values.Write();
	controlEnabled.Write();
}

bool State::Set(const StateValues &, std::string &error, bool) {
	error = UNAVAILABLE;
	return false;
}

bool State::SetCombined(const StateValues &, const StateValues &, std::string &error) {
	error = UNAVAILABLE;
	return false;
}

bool State::WouldChange(const StateValues &, bool) const {
	return false;
}

bool State::TakeChangedProperties(std::vector<PropertyKey> &out) {
	const bool overflowed = changedOverflow;
	if (!overflowed) {
		out.insert(out.end(), changed.begin(), changed.end());
	}
	changed.clear();
	changedOverflow = false;
	return !overflowed;
}

bool State::Reset(const std::shared_ptr<const DocumentModel> &documentModel) {
	*this = State();
	model = documentModel;
	return true;
}

bool State::Restore(const StateValues &, const StateValues &, std::string &error, const StatePresentationSnapshot *) {
	error = UNAVAILABLE;
	return false;
}

} // namespace velmor::ui
