// State writes come from events, CVars, the host and saved views: outside input to a view's state.
// The input is a sequence of writes to a fixed page whose bindings divide, clamp and select over its
// states: values of every kind, NaN, zeros of both signs, numbers at and past the state range,
// undeclared names and wrong owners, and presentation overrides holding and transient. A refused
// call leaves the state exactly as it was; an accepted one leaves every bound property as a fresh
// full evaluation gives it (transient overrides still showing); the change list names every
// property that differs from the picture last taken, unless it says everything changed.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/state/State.h"

namespace {

using velmor::ui::BoundProperties;
using velmor::ui::PropertyKey;
using velmor::ui::State;
using velmor::ui::StateValue;
using velmor::ui::StateValues;
using velmor::ui::Value;
using velmor::ui::ValueType;

// At the initial values width is 100 / 4 = 25, margin 1 * 0.5 = 0.5 and the colour's last channel
// 1 / 8 = 0.125. Writing 0 to "z" makes the width divide by zero, and with "on" false the second
// channel also takes a remainder by "z".
const char *const PAGE = R"({"format": "retained-ui", "version": 1, "id": "fuzz.state",
  "state": {"a": {"type": "number", "initial": 1}, "z": {"type": "number", "initial": 4},
            "on": {"type": "boolean", "initial": true}, "s": {"type": "string", "initial": "#str_a"},
            "cv": {"type": "number", "initial": 0.5, "cvar": "ui_fuzzLevel"}},
  "root": {"id": "r", "type": "group", "children": [
    {"id": "n", "type": "group", "properties": {"width": {"type": "length", "value": 10, "unit": "dp"},
      "margin": {"type": "length", "value": 0, "unit": "dp"},
      "background-color": {"type": "color", "value": [1, 0, 0, 1]}}},
    {"id": "t", "type": "text", "properties": {"text": {"type": "text", "value": "#str_x"}}}]},
  "bindings": [
    {"id": "w", "node": "n", "property": "width", "value": {"op": "/", "args": [100, {"state": "z"}]}},
    {"id": "m", "node": "n", "property": "margin", "value": {"op": "*", "args": [{"state": "a"}, {"state": "cv"}]}},
    {"id": "c", "node": "n", "property": "background-color", "value": [
      {"op": "clamp", "args": [{"state": "cv"}, 0, 1]},
      {"op": "select", "args": [{"state": "on"}, 1, {"op": "%", "args": [{"state": "a"}, {"state": "z"}]}]},
      0, {"op": "clamp", "args": [{"op": "/", "args": [{"state": "a"}, 8]}, 0, 1]}]},
    {"id": "l", "node": "t", "property": "text", "value": {"op": "select", "args": [{"state": "on"},
      {"op": "numberText", "args": [{"state": "a"}], "decimals": 2}, {"state": "s"}]}}]})";

// The last name, "zz", is not declared by the page, and "cv" is the one state tied to a CVar.
const char *const NAMES[] = {"a", "z", "on", "s", "cv", "zz"};
// Mixes bound properties with ones that no binding writes, "height" and "enabled". "margin-top" is
// one side of the bound shorthand "margin", so an override can cover part of a binding's result.
const PropertyKey KEYS[] = {{"n", "width"}, {"n", "margin-top"}, {"n", "background-color"}, {"t", "text"},
                            {"n", "height"}, {"t", "enabled"}};

// Decodes the raw bytes into writes. Once they run out, Byte answers 0, so every decoder still
// ends with a defined value. It points into the caller's buffer and does not own it.
struct Input {
	const uint8_t *data;
	size_t size;

	uint8_t Byte() {
		if (size == 0) {
			return 0;
		}
		size--;
		return *data++;
	}
	double Number() {
		static const double SPECIAL[] = {0.0, -0.0, 1.0, -1.0, 4.0, 0.25, 1e12, -1e12, 1e12 * 1.0000001,
		                                 std::numeric_limits<double>::quiet_NaN(),
		                                 std::numeric_limits<double>::infinity(), 1e300};
		// Picks below 200 choose one of the twelve listed numbers, so edge values come up often:
		// 21 % 12 = 9 gives NaN. The other 56 picks take the next eight bytes as the bits of a
		// double, which may be any value.
		const uint8_t pick = Byte();
		if (pick < 200) {
			return SPECIAL[pick % (sizeof SPECIAL / sizeof SPECIAL[0])];
		}
		double x = 0.0;
		uint8_t bytes[sizeof x];
		for (uint8_t &b : bytes) {
			b = Byte();
		}
		std::memcpy(&x, bytes, sizeof x);
		return x;
	}
	StateValue Any() {
		switch (Byte() % 3) {
		case 0:
			return Number();
		case 1:
			return (Byte() & 1) != 0;
		default:
			// The explicit std::string matters: a bare literal is a pointer, which a variant may
			// take as a bool.
			return std::string(Byte() % 2 != 0 ? "#str_b" : "plain");
		}
	}
	StateValues Map() {
		StateValues values;
		for (uint8_t n = Byte() % 4; n > 0; n--) {
			// The right side of the assignment is evaluated first, so the value's bytes come
			// before the name's byte in the input. A repeated name overwrites, so the map may hold
			// fewer entries than n.
			values[NAMES[Byte() % 6]] = Any();
		}
		return values;
	}
	Value Property() {
		Value value;
		value.kind = static_cast<ValueType>(Byte() % 8);
		for (double &c : value.components) {
			// Three byte values in four leave 0.5, which lies within a colour's channel range;
			// otherwise a usable colour would seldom come up.
			c = (Byte() & 3) == 0 ? Number() : 0.5;
		}
		value.unit = value.kind == ValueType::Length ? (Byte() % 4 != 0 ? "dp" : "px") : "";
		value.text = Byte() % 2 != 0 ? "#str_o" : "";
		return value;
	}
};

bool SameValues(const StateValues &a, const StateValues &b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
		// Bit for bit: a refused call must not even turn a 0 into a -0.
		if (i->first != j->first || i->second.index() != j->second.index()) {
			return false;
		}
		// Index 0 is the double. It is compared by its bytes because == would also call an
		// unchanged NaN different.
		if (i->second.index() == 0) {
			const double x = std::get<double>(i->second), y = std::get<double>(j->second);
			if (std::memcmp(&x, &y, sizeof x) != 0) {
				return false;
			}
		} else if (i->second != j->second) {
			return false;
		}
	}
	return true;
}

// The bookkeeping counts as state too: a refused call may not raise the revision or mark a
// property as changed. Presentation cells are compared by number only.
void CheckUnchanged(const State &now, const State &before) {
	Check(SameValues(now.values.Read(), before.values.Read()));
	Check(now.properties.Read() == before.properties.Read());
	Check(now.enabled.Read() == before.enabled.Read());
	const auto &a = now.presentation.Read().overrides;
	const auto &b = before.presentation.Read().overrides;
	Check(a.size() == b.size());
	for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
		Check(i->first == j->first && i->second.value == j->second.value &&
		      i->second.overrideExpression == j->second.overrideExpression);
	}
	Check(now.presentation.Read().cells.size() == before.presentation.Read().cells.size());
	Check(now.revision == before.revision && now.pendingFullEvaluation == before.pendingFullEvaluation &&
	      now.allPropertiesChanged == before.allPropertiesChanged && now.changedProperties == before.changedProperties);
}

void CheckFull(const State &state) {
	BoundProperties fresh;
	velmor::ui::EnabledFlags flags;
	velmor::ui::StatePresentationSnapshot snapshot;
	velmor::ui::ControlReadbacks readbacks;
	std::string error;
	Check(state.Evaluate(state.values.Read(), fresh, flags, snapshot, readbacks, error));
	// Overrides go on after the evaluation, since they hide what the bindings give for the same
	// key.
	for (const auto &[key, entry] : state.presentation.Read().overrides) {
		fresh[key] = entry.value;
	}
	Check(fresh == state.properties.Read());
	Check(flags == state.enabled.Read());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	// Loaded once and kept for the whole run; each input then starts from a State newly reset to
	// this model.
	static velmor::ui::Document *document = [] {
		auto *loaded = new velmor::ui::Document();
		std::vector<velmor::ui::Diagnostic> diagnostics;
		Check(loaded->Load(PAGE, diagnostics));
		return loaded;
	}();
	State state;
	std::string error;
	Check(state.Reset(document->SharedModel(), error));
	BoundProperties picture = state.properties.Read();
	std::vector<PropertyKey> taken;
	// The first take after a reset has to answer false, meaning everything changed. It comes
	// before the writes so that later lists count from picture.
	Check(!state.TakeChangedProperties(taken));
	Input input{data, size};
	for (int step = 0; step < 64 && input.size > 0; step++) {
		// A full copy before each call, as CheckUnchanged needs the state from before a refused
		// one.
		const State before = state;
		bool ok = false;
		switch (input.Byte() % 4) {
		case 0:
			ok = state.Set(input.Map(), error, false);
			break;
		case 1:
			ok = state.Set(input.Map(), error, true);
			break;
		case 2: {
			// Read into a variable first: the order in which arguments are evaluated is not fixed,
			// and two Map calls in one call could swap their bytes.
			const StateValues application = input.Map();
			ok = state.SetCombined(application, input.Map(), error);
			break;
		}
		default: {
			velmor::ui::PropertyOverrides writes;
			for (uint8_t n = input.Byte() % 3; n > 0; n--) {
				const PropertyKey &key = KEYS[input.Byte() % 6];
				writes[key] = input.Property();
			}
			ok = state.OverrideProperties(writes, (input.Byte() & 1) != 0, error);
			break;
		}
		}
		if (!ok) {
			Check(!error.empty());
			CheckUnchanged(state, before);
		} else {
			CheckFull(state);
		}
		// Taken only on some steps, so a list may have to cover several writes, refused ones among
		// them.
		if ((input.Byte() & 1) != 0) {
			taken.clear();
			const BoundProperties &now = state.properties.Read();
			if (state.TakeChangedProperties(taken)) {
				for (const auto &[key, value] : now) {
					const auto old = picture.find(key);
					// Checks one direction only: each new or differing property must be listed,
					// while a listed one that ended up unchanged is accepted.
					if (old == picture.end() || !(old->second == value)) {
						bool listed = false;
						for (const PropertyKey &k : taken) {
							listed = listed || k == key;
						}
						Check(listed);
					}
				}
			}
			// Renewed even when the take answered false, so the next list is compared with the
			// state at this take.
			picture = now;
		}
	}
	return 0;
}
