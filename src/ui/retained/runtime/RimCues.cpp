// Feedback the runtime adds on its own: the focus cue when input moves the light to another
// control or popup row, and the glow band along the edge a touch scroll was pulled past.

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace {

// In density-independent units: AdvanceRim multiplies it by the viewport's dp ratio and caps the
// result at half the container's client height.
constexpr float RIM_BAND_DP = 28.5f;
// The band fades over a quarter of a second.
constexpr double RIM_FADE_RATE = 4.0;
constexpr double RIM_RED = 98.0 / 255.0;
constexpr double RIM_GREEN = 105.0 / 255.0;
constexpr double RIM_BLUE = 52.0 / 255.0;
constexpr double RIM_ALPHA = 0.74;
constexpr const char *RIM_ID = "tz-touch-rim";

// Only the fractions are set, so the shape follows the element's box and AdvanceRim can resize the
// band without rebuilding its node.
PathPoint Corner(double x, double y) {
	PathPoint point;
	point.x.fraction = x;
	point.y.fraction = y;
	return point;
}

std::string Pixels(float value) {
	return std::to_string(value) + "px";
}

} // namespace

// Names what is lit as one comparable string: empty for nothing, the control id alone, or id,
// newline and row while its popup is open. A popup of "list" on row 2 gives "list\n2" if that
// option has no id.
std::string Runtime::Impl::LitTarget() const {
	const std::string &control = pointerPresentation != 0 ? interaction.hovered : interaction.focused;
	if (control.empty()) {
		return std::string();
	}
	const std::optional<WidgetHostView> widget = interaction.HostWidget(control);
	if (!widget.has_value() || !widget->popupOpen) {
		return control;
	}
	// The row by its option id when the document names one, else by its index.
	std::string row = std::to_string(widget->highlightedRow);
	const Node *node = document != nullptr ? document->Model().FindNode(control) : nullptr;
	if (node != nullptr && node->control.has_value()) {
		if (const auto *choice = std::get_if<ChoiceSpec>(&node->control->spec)) {
			if (widget->highlightedRow < choice->options.size() && !choice->options[widget->highlightedRow].id.empty()) {
				row = choice->options[widget->highlightedRow].id;
			}
		}
	}
	return control + "\n" + row;
}

// The caller passes the target as it was before the input. Whole strings are compared, so a move
// between two rows of one popup also cues, while the light going out does not.
void Runtime::Impl::CueLit(const std::string &previous, bool pointerInput) {
	const std::string lit = LitTarget();
	if (lit.empty() || lit == previous) {
		return;
	}
	// Without a newline find returns npos, and substr then keeps the whole string, which is
	// already the control id.
	const std::string control = lit.substr(0, lit.find('\n'));
	if (pointerInput) {
		const auto found = interaction.items.find(control);
		// Moving over scroll bars is silent.
		if (found != interaction.items.end() && found->second.control.role == ControlRole::Scrollbar) {
			return;
		}
	}
	// When the queue is full the new cue is dropped and the earlier ones stay.
	if (interaction.cues.size() < Interaction::MAX_CUES) {
		interaction.cues.push_back(InteractionCue{0, control});
	}
}

Node Runtime::Impl::RimNode(bool bottom) {
	Node node;
	node.id = RIM_ID;
	node.type = "vector";
	VectorPath path;
	path.id = "rim";
	const PathOp ops[] = {PathOp::Move, PathOp::Line, PathOp::Line, PathOp::Line, PathOp::Close};
	// The fifth pair only fills the table: Close takes no point, so the loop never reads it.
	const double corners[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
	for (size_t i = 0; i < 5; i++) {
		PathCommand command;
		command.id = std::to_string(i);
		command.op = ops[i];
		if (ops[i] != PathOp::Close) {
			command.points[0] = Corner(corners[i][0], corners[i][1]);
		}
		path.commands.push_back(command);
	}
	path.fill.type = PaintType::Linear;
	path.fill.from = Corner(0, 0);
	path.fill.to = Corner(0, 1);
	// The gradient runs from top to bottom, so the opaque end must sit on the edge that was
	// pulled: alpha 0.74 at the top for a top rim, at the bottom for a bottom one.
	const double top = bottom ? 0.0 : RIM_ALPHA;
	const double end = bottom ? RIM_ALPHA : 0.0;
	path.fill.stops = {GradientStop{0.0, VectorColour{RIM_RED, RIM_GREEN, RIM_BLUE, top}},
	                   GradientStop{1.0, VectorColour{RIM_RED, RIM_GREEN, RIM_BLUE, end}}};
	path.stroke = VectorStroke();
	path.stroke.paint.type = PaintType::None;
	path.fillRule = FillRule::NonZero;
	path.blend = PathBlend::Normal;
	path.antialias = false;
	node.paths.push_back(std::move(path));
	return node;
}

namespace detail {

void AdvanceRim(Runtime::Impl &view) {
	Runtime::Impl::Rim &rim = view.rim;
	// 1.
	if (rim.released) {
		// Computed from the strength at release, not from the last value, so the call rate does
		// not alter the fade. Released at 0.8, the rim has 0.8 * (1 - 0.4) = 0.48 after 0.1 s and
		// reaches zero at 0.25 s.
		rim.strength = static_cast<float>(
		    rim.releaseStrength * std::max(0.0, 1.0 - RIM_FADE_RATE * (view.now - rim.releaseTime)));
	}
	// 2.
	Rml::Element *container = nullptr;
	if (!rim.container.empty()) {
		container = view.CanonicalElement(rim.container);
		if (!(rim.strength > 0.0f) || container == nullptr || !container->IsVisible(true) ||
		    !view.interaction.AllowsNode(rim.container)) {
			// A faded, vanished, hidden or disallowed container ends the rim for good; the
			// geometry below then stays all zero, which means hidden.
			rim = Runtime::Impl::Rim();
			container = nullptr;
		}
	}
	// 3.
	std::array<float, 5> geometry{};
	if (container != nullptr && view.root != nullptr) {
		const Rml::Vector2f at = container->GetAbsoluteOffset(Rml::BoxArea::Padding);
		const Rml::Vector2f origin = view.root->GetAbsoluteOffset(Rml::BoxArea::Padding);
		const float clientHeight = container->GetClientHeight();
		const float h = std::min(clientHeight * 0.5f, RIM_BAND_DP * view.viewport.DpRatio());
		// The element is an absolutely positioned child of the root, hence offsets relative to the
		// root. In a container 300 px high at ratio 1, a bottom band starts 271.5 px down.
		geometry = {at.x - origin.x, at.y - origin.y + (rim.bottom ? clientHeight - h : 0.0f),
		            container->GetClientWidth(), h, rim.strength};
	}
	// 4.
	if (geometry == view.rimWritten &&
	    (container == nullptr || (view.rimElement != nullptr && view.rimConfigured != 0 &&
	                              (view.rimConfiguredBottom != 0) == rim.bottom))) {
		// An idle rim stops here, so no element is made before the first band is needed.
		return;
	}
	if (view.root == nullptr) {
		return;
	}
	// 5. A factory that makes nothing leaves the rim without element until the next layout.
	if (view.rimElement == nullptr) {
		Rml::ElementPtr made = Rml::Factory::InstanceElement(view.root, "tz-vector", "tz-vector", Rml::XMLAttributes());
		auto *vector = dynamic_cast<VectorElement *>(made.get());
		if (vector == nullptr) {
			return;
		}
		vector->SetId(RIM_ID);
		vector->SetProperty("position", "absolute");
		// The band lies over the container's content and must not take pointer hits from it.
		vector->SetProperty("pointer-events", "none");
		view.rimNode = Runtime::Impl::RimNode(rim.bottom);
		vector->Configure(view.rimNode, view.host, view.Statistics());
		view.AttachBackEnd(*vector);
		// The root owns the element from here on; rimElement is a plain pointer that must be
		// cleared when the tree goes.
		view.rimElement = view.root->AppendChild(std::move(made));
		view.rimConfigured = 1;
		view.rimConfiguredBottom = rim.bottom ? 1 : 0;
	} else if ((view.rimConfiguredBottom != 0) != rim.bottom) {
		// A change of edge reverses the gradient, so the node has to be built and configured
		// again.
		view.rimNode = Runtime::Impl::RimNode(rim.bottom);
		if (auto *vector = dynamic_cast<VectorElement *>(view.rimElement)) {
			vector->Configure(view.rimNode, view.host, view.Statistics());
			view.AttachBackEnd(*vector);
		}
		view.rimConfiguredBottom = rim.bottom ? 1 : 0;
	}
	// 6.
	view.rimWritten = geometry;
	Rml::Element &element = *view.rimElement;
	element.SetProperty("display", geometry[4] > 0.0f ? "block" : "none");
	element.SetProperty("left", Pixels(geometry[0]));
	element.SetProperty("top", Pixels(geometry[1]));
	element.SetProperty("width", Pixels(geometry[2]));
	element.SetProperty("height", Pixels(geometry[3]));
	element.SetProperty("opacity", std::to_string(geometry[4]));
	// Raised only after properties were written; an unchanged band returned earlier and requests
	// no layout.
	view.layoutInvalid = 1;
}

} // namespace detail

} // namespace velmor::ui
