#pragma once

// Stand-in for a view's timeline playback until the retained state subsystem is built: its time
// moves forward and nothing plays, changes or completes.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/retained/state/State.h"

namespace velmor::ui {

using MotionValueMap = std::map<PropertyKey, Value>;

struct MotionValues {
	const MotionValueMap *primary = nullptr;
	const MotionValueMap *overrides = nullptr;
};

class Motion {
public:
	Motion() = default;
	Motion(const Motion &) = default;
	Motion(Motion &&other) noexcept;
	Motion &operator=(const Motion &) = default;
	Motion &operator=(Motion &&other) noexcept;

	// The motion time becomes the larger of itself and a finite time.
	void Advance(double time);
	// False: no timeline plays without the state subsystem.
	bool Play(const std::string &timeline, double time);
	// Empties out; false after an overflow.
	bool TakeChanged(std::vector<PropertyKey> &out);
	std::vector<std::string> TakeCompleted();
	MotionValues Values() const;
	void Reset(const std::shared_ptr<const DocumentModel> &model);
	void Reset(const DocumentModel &model);

	std::shared_ptr<const DocumentModel> model;
	std::vector<PropertyKey> changed;
	bool changedOverflow = false;
	std::vector<std::string> completed;
	std::shared_ptr<const void> first;
	std::shared_ptr<const void> second;
	std::shared_ptr<const MotionValueMap> primary;
	std::shared_ptr<const MotionValueMap> overrides;
	std::map<std::string, double> active; // timeline name -> start time
	double time = 0.0;
	bool reducedMotion = false;
	bool reducedPending = false;
	double lastAdvance = 0.0;
};

} // namespace velmor::ui
