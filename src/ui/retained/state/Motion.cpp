#include "ui/retained/state/Motion.h"

#include <cmath>

#include "ui/retained/RetainedDocument.h"

namespace velmor::ui {

Motion::Motion(Motion &&other) noexcept {
	*this = std::move(other);
}

Motion &Motion::operator=(Motion &&other) noexcept {
	if (this != &other) {
		model = std::move(other.model);
		changed = std::move(other.changed);
		changedOverflow = other.changedOverflow;
		completed = std::move(other.completed);
		first = std::move(other.first);
		second = std::move(other.second);
		primary = std::move(other.primary);
		overrides = std::move(other.overrides);
		active = std::move(other.active);
		time = other.time;
		reducedMotion = other.reducedMotion;
		reducedPending = other.reducedPending;
		lastAdvance = other.lastAdvance;
		// The source is left as a new motion.
		other.model.reset();
		other.changed.clear();
		other.changedOverflow = false;
		other.completed.clear();
		other.first.reset();
		other.second.reset();
		other.primary.reset();
		other.overrides.reset();
		other.active.clear();
		other.time = 0.0;
		other.reducedMotion = false;
		other.reducedPending = false;
		other.lastAdvance = 0.0;
	}
	return *this;
}

void Motion::Advance(double at) {
	if (!std::isfinite(at)) {
		return;
	}
	if (at > time) {
		time = at;
	}
	lastAdvance = time;
}

bool Motion::Play(const std::string &, double at) {
	Advance(at);
	return false;
}

bool Motion::TakeChanged(std::vector<PropertyKey> &out) {
	out.clear();
	const bool overflowed = changedOverflow;
	if (!overflowed) {
		out = std::move(changed);
	}
	changed.clear();
	changedOverflow = false;
	return !overflowed;
}

std::vector<std::string> Motion::TakeCompleted() {
	std::vector<std::string> taken = std::move(completed);
	completed.clear();
	return taken;
}

MotionValues Motion::Values() const {
	static const MotionValueMap empty;
	return {primary != nullptr ? primary.get() : &empty, overrides != nullptr ? overrides.get() : &empty};
}

void Motion::Reset(const std::shared_ptr<const DocumentModel> &documentModel) {
	model = documentModel;
	changed.clear();
	changedOverflow = false;
	completed.clear();
	first.reset();
	second.reset();
	primary.reset();
	overrides.reset();
	active.clear();
}

void Motion::Reset(const DocumentModel &documentModel) {
	Reset(std::make_shared<const DocumentModel>(documentModel));
}

} // namespace velmor::ui
