#pragma once

// The input router of one retained view: raw key and pointer-button events in, one press and one
// release per logical input out, with the menu's own repeat of a held direction, a cancel that
// lets go of everything at once, and keys that text entry takes away from navigation. It runs on
// the view's owner thread and holds no locks.

#include <cstdint>
#include <map>
#include <vector>

#include "ui/retained/text/TextRecords.h"

namespace velmor::ui {

struct RoutedInput {
	enum class Kind : uint32_t {
		Menu = 0,
		Pointer = 1,
		Cancel = 2,
	};
	Kind kind = Kind::Menu;
	// Accept for the pointer button and for the cancel itself.
	MenuInput input = MenuInput::Accept;
	bool pressed = false;

	bool operator==(const RoutedInput &other) const = default;
};

class Input {
public:
	// Results of ClaimTextKey.
	enum : int {
		TEXT_NOT_CLAIMED = 0,
		TEXT_PRESS = 1,
		TEXT_REPEAT = 2,
		TEXT_SWALLOWED = 3,
	};

	static constexpr double REPEAT_DELAY = 0.32;
	static constexpr double REPEAT_INTERVAL = 0.11;
	static constexpr size_t MAX_SOURCES = 1024;
	// Pending events while nobody takes them: past this, repeats go first, then new presses.
	static constexpr size_t MAX_EVENTS = 4096;

	// One physical source held now.
	struct Source {
		RoutedInput::Kind kind = RoutedInput::Kind::Menu;
		MenuInput input = MenuInput::Accept;
		bool quarantined = false;
		// Press order; 0 for a key text entry claimed.
		uint64_t serial = 0;
		// The identity of the key event text entry claimed; 0 for navigation.
		uint64_t textKey = 0;
	};

	// Inputs of 12 and above are ignored. A blocked press is not taken, nor is its release.
	void Menu(uint32_t source, MenuInput input, bool pressed, bool blocked, double time);
	// The primary button: Accept of kind Pointer.
	void Pointer(uint32_t source, bool pressed, double time);
	void Button(uint32_t source, RoutedInput::Kind kind, MenuInput input, bool pressed, bool blocked, double time);
	// Whether a focused text field may take this key event: one of the results above. The host
	// applies the text command for a press or repeat and drops the key when swallowed.
	int ClaimTextKey(uint32_t source, uint64_t key, bool pressed, bool blocked);
	// Once per frame with the presentation time: emits at most one repeat of the held direction.
	void Advance(double time);
	// Releases everything pending and held; held sources are quarantined, or forgotten.
	void Cancel(bool forget);
	// Called for every key release: the release of a cancelled key does nothing more.
	void ReleaseQuarantined(uint32_t source);
	std::vector<RoutedInput> Take();

	double Now() const {
		return now;
	}
	size_t HeldSources() const {
		return sources.size();
	}

private:
	bool Held(RoutedInput::Kind kind, MenuInput input) const;
	// False when the full queue refused the press.
	bool Emit(const Source &source, bool pressed, bool repeat = false);
	void ChooseRepeat(double time);
	void Raise(double time);

	std::map<uint32_t, Source> sources;
	std::vector<RoutedInput> events;
	// Parallel to events: which pending entries are repeat presses, the first to go when full.
	std::vector<uint8_t> repeats;
	uint64_t repeatSerial = 0;
	double now = 0.0;
	double nextRepeat = 0.0;
	uint64_t serialCounter = 0;
};

} // namespace velmor::ui
