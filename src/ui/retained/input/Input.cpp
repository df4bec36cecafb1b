#include "ui/retained/input/Input.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::ui {

namespace {

constexpr uint32_t MENU_INPUT_COUNT = 12;

bool Repeats(RoutedInput::Kind kind, MenuInput input) {
	return kind == RoutedInput::Kind::Menu && static_cast<uint32_t>(input) <= static_cast<uint32_t>(MenuInput::Right);
}

// Room kept past the press limit for the releases still owed once presses are refused: at most one
// per logical input (twelve menu inputs and the pointer).
constexpr size_t RELEASE_RESERVE = 16;

} // namespace

void Input::Raise(double time) {
	if (std::isfinite(time)) {
		now = std::max(now, time);
	}
}

bool Input::Held(RoutedInput::Kind kind, MenuInput input) const {
	for (const auto &[id, source] : sources) {
		if (source.kind == kind && source.input == input && !source.quarantined && source.textKey == 0) {
			return true;
		}
	}
	return false;
}

bool Input::Emit(const Source &source, bool pressed, bool repeat) {
	if (source.textKey != 0) {
		return false;
	}
	if (events.size() >= MAX_EVENTS - RELEASE_RESERVE) {
		// A pending repeat is a press without a release in between: dropping it leaves the
		// consumer's idea of what is held intact. Without one a press is refused, a release never.
		const auto oldest = std::find(repeats.begin(), repeats.end(), uint8_t{1});
		if (oldest != repeats.end()) {
			events.erase(events.begin() + (oldest - repeats.begin()));
			repeats.erase(oldest);
		} else if (pressed) {
			return false;
		}
	}
	events.push_back(RoutedInput{source.kind, source.input, pressed});
	repeats.push_back(repeat ? 1 : 0);
	return true;
}

void Input::ChooseRepeat(double) {
	uint64_t latest = 0;
	for (const auto &[id, source] : sources) {
		if (!source.quarantined && source.textKey == 0 && Repeats(source.kind, source.input)) {
			latest = std::max(latest, source.serial);
		}
	}
	if (latest != repeatSerial) {
		repeatSerial = latest;
		nextRepeat = now + REPEAT_DELAY;
	}
}

void Input::Menu(uint32_t source, MenuInput input, bool pressed, bool blocked, double time) {
	if (static_cast<uint32_t>(input) >= MENU_INPUT_COUNT) {
		return;
	}
	Button(source, RoutedInput::Kind::Menu, input, pressed, blocked, time);
}

void Input::Pointer(uint32_t source, bool pressed, double time) {
	Button(source, RoutedInput::Kind::Pointer, MenuInput::Accept, pressed, false, time);
}

void Input::Button(uint32_t id, RoutedInput::Kind kind, MenuInput input, bool pressed, bool blocked, double time) {
	Raise(time);
	const auto held = sources.find(id);
	if (held != sources.end()) {
		// The operating system's key repeat presses a held key again: the menu has its own.
		if (pressed) {
			return;
		}
		const Source source = held->second;
		sources.erase(held);
		if (!source.quarantined && !Held(source.kind, source.input)) {
			Emit(source, false);
		}
		ChooseRepeat(now);
		return;
	}
	if (!pressed || blocked || sources.size() >= MAX_SOURCES) {
		return;
	}
	const bool already = Held(kind, input);
	Source source;
	source.kind = kind;
	source.input = input;
	if (!already) {
		// A press the full queue refuses is not taken at all, so its release is not owed either.
		if (!Emit(source, true)) {
			return;
		}
	}
	source.serial = ++serialCounter;
	sources.emplace(id, source);
	ChooseRepeat(now);
}

int Input::ClaimTextKey(uint32_t id, uint64_t key, bool pressed, bool blocked) {
	const auto held = sources.find(id);
	if (held != sources.end()) {
		Source &source = held->second;
		if (source.textKey == 0) {
			return TEXT_NOT_CLAIMED;
		}
		if (pressed) {
			if (!source.quarantined && key == source.textKey) {
				return TEXT_REPEAT;
			}
			source.quarantined = true;
			return TEXT_SWALLOWED;
		}
		sources.erase(held);
		return TEXT_SWALLOWED;
	}
	if (!pressed || key == 0) {
		return TEXT_NOT_CLAIMED;
	}
	if (blocked || sources.size() >= MAX_SOURCES) {
		return TEXT_SWALLOWED;
	}
	Source source;
	source.kind = RoutedInput::Kind::Menu;
	source.input = MenuInput::Accept;
	source.textKey = key;
	sources.emplace(id, source);
	return TEXT_PRESS;
}

void Input::Advance(double time) {
	if (!std::isfinite(time)) {
		return;
	}
	Raise(time);
	if (repeatSerial == 0 || now < nextRepeat) {
		return;
	}
	for (const auto &[id, source] : sources) {
		if (source.serial == repeatSerial && !source.quarantined) {
			Emit(source, true, true);
			break;
		}
	}
	// Timed from this frame, so a long stall gives one repeat, not a burst.
	nextRepeat = now + REPEAT_INTERVAL;
}

void Input::Cancel(bool forget) {
	events.clear();
	repeats.clear();
	const MenuInput accept = MenuInput::Accept;
	Emit(Source{RoutedInput::Kind::Cancel, accept}, false);
	Emit(Source{RoutedInput::Kind::Menu, accept}, false);
	Emit(Source{RoutedInput::Kind::Menu, MenuInput::Back}, false);
	Emit(Source{RoutedInput::Kind::Pointer, accept}, false);
	// One release per held direction, however many keys hold it.
	bool released[static_cast<uint32_t>(MenuInput::Right) + 1] = {};
	for (const auto &[id, source] : sources) {
		if (source.quarantined || source.textKey != 0 || !Repeats(source.kind, source.input)) {
			continue;
		}
		bool &done = released[static_cast<uint32_t>(source.input)];
		if (!done) {
			Emit(source, false);
			done = true;
		}
	}
	if (forget) {
		sources.clear();
	} else {
		for (auto &[id, source] : sources) {
			source.quarantined = true;
		}
	}
	repeatSerial = 0;
}

void Input::ReleaseQuarantined(uint32_t id) {
	const auto held = sources.find(id);
	if (held != sources.end() && held->second.quarantined) {
		sources.erase(held);
	}
}

std::vector<RoutedInput> Input::Take() {
	std::vector<RoutedInput> taken = std::move(events);
	events.clear();
	repeats.clear();
	return taken;
}

} // namespace velmor::ui
