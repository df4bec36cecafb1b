#pragma once

// The semantic control a document node may declare: its role, the action or event it invokes, its
// label, the timelines of its interaction states, its navigation and the role's spec, whose part
// fields name the nodes that draw it. Plain values owned by their node.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ui/retained/document/Expression.h"
#include "ui/retained/document/Value.h"

namespace velmor::ui {

// The numbers are stored and compared: never renumber.
enum class ControlRole : uint32_t {
	Button = 0,
	Toggle = 1,
	Slider = 2,
	Choice = 3,
	Number = 4, // "number" and "text", told apart by NumberSpec::textField
	Scrollbar = 5,
};

// The menu input a control stands for instead of invoking anything.
enum class ControlInput : uint32_t {
	None = 0,
	Accept = 1,
	Back = 2,
};

// The interaction states a control plays a timeline on entering.
enum class ControlState : uint32_t {
	Default = 0,
	Hover = 1,
	Focus = 2,
	Pressed = 3,
	Disabled = 4,
};

// The state names in ascending name order with their states: built once, shared by every reader.
const std::vector<std::pair<std::string_view, ControlState>> &ControlStateNames();

struct ToggleSpec {
	std::optional<Expression> mixed; // Boolean
	std::string checkedPart;
	std::string mixedPart; // empty when there is none
};

struct SliderSpec {
	double minimum = 0.0;
	double maximum = 1.0;
	double step = 1.0;
	int32_t decimals = 0;
	bool vertical = false;
	std::string trackPart;
	std::string fillPart;
	std::string thumbPart;
	std::string valuePart;
};

struct ScrollSpec {
	std::string viewport; // the scrolled node
	std::string trackPart;
	std::string thumbPart;
	bool vertical = true;
	double lineStep = 36.0;
	double minimumThumb = 36.0;
};

struct ChoiceOption {
	ChoiceOption();

	std::string id;
	std::string node;
	std::string label;      // a "#str_" key; empty in the state form
	std::string labelState; // the declared string state giving the label; empty otherwise
	StateValue value{0.0};
	Expression enabled; // Boolean; the literal true when not authored
	std::string labelPart;
	std::string selectedPart;
	std::string highlightPart;
	std::optional<uint32_t> labelIndex; // 0..255
};

struct ChoiceSpec {
	std::string popupPart;
	std::string viewportPart;
	std::string contentPart;
	std::string valuePart;
	uint32_t visibleRows = 8;
	std::vector<ChoiceOption> options;
	std::optional<ScrollSpec> scrollbar;
	std::string placementBounds; // empty when none
	std::optional<Expression> optionCount; // numeric
};

// Number and text fields.
struct NumberSpec {
	double minimum = 0.0;
	double maximum = 1.0;
	bool exponent = true;
	bool integer = false;
	int32_t decimals = -1; // -1 when not authored
	bool textField = false;
	uint32_t maxBytes = 1024;
	bool allowEmpty = false;
	bool masked = false;
	std::string viewportPart;
	std::string textPart;
	std::string selectionPart;
	std::string caretPart;
	std::string compositionPart;
	std::string validationPart;
};

// Exactly one spec; a button has none.
using ControlSpec = std::variant<std::monostate, ToggleSpec, SliderSpec, ChoiceSpec, NumberSpec, ScrollSpec>;

struct Control {
	Control();
	Control(const Control &);
	Control(Control &&) noexcept;
	Control &operator=(const Control &);
	Control &operator=(Control &&) noexcept;
	~Control();

	std::string action;
	std::string label; // a "#str_" key
	bool enabled = true;
	std::map<ControlState, std::string> states; // the timeline played on entering each
	std::map<std::string, std::string> navigation; // direction to target node
	std::string event; // the public event or alias a button raises instead of an action
	ControlRole role = ControlRole::Button;
	std::optional<Expression> value; // the authoritative value; none on buttons and scroll bars
	ControlSpec spec;
	std::optional<double> detail;
	std::optional<Expression> context; // string-valued
	std::optional<Expression> prompt;  // the accept prompt shown while the control has the focus
	bool focusable = true;
	ControlInput input = ControlInput::None;
};

} // namespace velmor::ui
