#include "ui/retained/controls/ControlViews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/interaction/Tokens.h"
#include "ui/retained/rml/Element.h"

namespace velmor::ui {

void ScrollbarView::Reset() {
	bars.clear();
	bound = false;
	dpRatio = 1.0f;
}

void ScrollbarView::PreserveDensity(float ratio) {
	dpRatio = ratio;
}

bool ScrollbarView::Initialize(const DocumentModel &model, Rml::ElementDocument &root, std::string &error) {
	error.clear();
	bars.clear();
	std::vector<const Node *> stack{&model.root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		if (node->control.has_value() && node->control->role == ControlRole::Scrollbar) {
			if (const auto *spec = std::get_if<ScrollSpec>(&node->control->spec)) {
				Bar bar;
				bar.control = node->id;
				bar.spec = *spec;
				bar.viewport = root.GetElementById(spec->viewport);
				bar.track = spec->trackPart.empty() ? nullptr : root.GetElementById(spec->trackPart);
				bars.push_back(std::move(bar));
			}
		}
		for (const Node &child : node->children) {
			stack.push_back(&child);
		}
	}
	std::sort(bars.begin(), bars.end(), [](const Bar &a, const Bar &b) { return a.control < b.control; });
	bound = true;
	return true;
}

namespace {

// The bar's viewport as laid out now, in layout pixels; an empty readback when it has no element.
ScrollReadback MeasureBar(const ScrollbarView::Bar &bar, float dpRatio) {
	ScrollReadback readback;
	const double density = dpRatio > 0.0f && std::isfinite(dpRatio) ? dpRatio : 1.0;
	readback.density = density;
	readback.lineStep = bar.spec.lineStep * density;
	if (bar.viewport == nullptr) {
		return readback;
	}
	const Rml::Element &v = *bar.viewport;
	const bool vertical = bar.spec.vertical;
	ScrollMetrics metrics;
	metrics.viewport = vertical ? v.GetClientHeight() : v.GetClientWidth();
	metrics.content = vertical ? v.GetScrollHeight() : v.GetScrollWidth();
	metrics.offset = vertical ? v.GetScrollTop() : v.GetScrollLeft();
	// Without a track of its own the bar runs along the viewport.
	metrics.track = bar.track != nullptr ? (vertical ? bar.track->GetOffsetHeight() : bar.track->GetOffsetWidth())
	                                     : metrics.viewport;
	metrics.minimumThumb = bar.spec.minimumThumb * density;
	ScrollGeometry geometry;
	if (MeasureScroll(metrics, geometry)) {
		readback.geometry = geometry;
		readback.available = true;
	}
	return readback;
}

} // namespace

bool ScrollbarView::Sync(Interaction &interaction, float ratio, bool, std::string &error, bool deferRefresh) {
	error.clear();
	if (bars.empty()) {
		return false;
	}
	bool changed = false;
	std::map<std::string, ScrollReadback> readbacks;
	std::vector<std::optional<ScrollReadback>> previous;
	for (Bar &bar : bars) {
		previous.push_back(bar.last);
		ScrollReadback readback = MeasureBar(bar, ratio);
		if (bar.last.has_value()) {
			readback.identity = bar.last->identity;
		}
		// A geometry keeps its identity only while it stays exactly the same.
		if (!bar.last.has_value() || !(readback == *bar.last)) {
			readback.identity = DrawToken();
			if (readback.identity == 0) {
				error = "Scrollbar geometry identities are exhausted";
				return false;
			}
			changed = true;
		}
		bar.last = readback;
		readbacks.emplace(bar.control, readback);
	}
	if (!interaction.SetScrollReadbacks(readbacks, error, deferRefresh)) {
		for (size_t i = 0; i < bars.size(); i++) {
			bars[i].last = previous[i];
		}
		return false;
	}
	return changed;
}

bool ScrollbarView::ApplyCommands(Interaction &interaction) {
	bool scrolled = false;
	for (Bar &bar : bars) {
		const std::optional<double> restored = interaction.PendingScrollOffset(bar.control);
		if (!restored.has_value() || bar.viewport == nullptr) {
			continue;
		}
		// The core clamps it to what the viewport can scroll now.
		const float offset = static_cast<float>(*restored * dpRatio);
		if (bar.spec.vertical) {
			bar.viewport->SetScrollTop(offset);
		} else {
			bar.viewport->SetScrollLeft(offset);
		}
		scrolled = interaction.AcknowledgeScrollRestore(bar.control, *restored) || scrolled;
	}
	for (const ScrollCommand &command : interaction.TakeScrollCommands()) {
		if (!interaction.CanDispatchScrollCommand(command)) {
			continue;
		}
		const auto bar = std::find_if(bars.begin(), bars.end(),
		                              [&](const Bar &b) { return b.control == command.control; });
		if (bar == bars.end() || bar->viewport == nullptr) {
			continue;
		}
		// Measured again for each command, so steps taken together add up.
		const ScrollReadback now = MeasureBar(*bar, dpRatio);
		double offset = 0.0;
		const bool ok = command.drag
		                    ? ScrollDragOffset(now.geometry, command.position, command.anchor, offset)
		                    : ScrollStepOffset(now.geometry, command.step, now.lineStep, offset);
		if (!ok) {
			continue;
		}
		Rml::Element &v = *bar->viewport;
		const float before = bar->spec.vertical ? v.GetScrollTop() : v.GetScrollLeft();
		if (bar->spec.vertical) {
			v.SetScrollTop(static_cast<float>(offset));
		} else {
			v.SetScrollLeft(static_cast<float>(offset));
		}
		scrolled = scrolled || (bar->spec.vertical ? v.GetScrollTop() : v.GetScrollLeft()) != before;
	}
	return scrolled;
}

bool ScrollbarView::PointerPart(Rml::Element *hit, const float *pointer, std::string &scrollbar,
                                std::optional<double> &position, bool &onThumb) const {
	onThumb = false;
	for (Rml::Element *at = hit; at != nullptr; at = at->GetParentNode()) {
		for (const Bar &bar : bars) {
			if (bar.track == nullptr || bar.track != at) {
				continue;
			}
			const Rml::Vector2f start = at->GetAbsoluteOffset(Rml::BoxArea::Border);
			const Rml::Vector2f size = at->GetBox().GetSize(Rml::BoxArea::Border);
			const float length = bar.spec.vertical ? size.y : size.x;
			const float along = bar.spec.vertical ? pointer[1] - start.y : pointer[0] - start.x;
			if (!(length > 0.0f) || !std::isfinite(along)) {
				return false;
			}
			scrollbar = bar.control;
			position = static_cast<double>(along) / static_cast<double>(length);
			if (bar.last.has_value() && bar.last->available) {
				const ScrollGeometry &g = bar.last->geometry;
				const double p = *position * g.track;
				onThumb = g.position <= p && p <= g.position + g.thumb;
			}
			return true;
		}
	}
	return false;
}

bool ScrollbarView::OwnsAxis(const Rml::Element *element, bool vertical) const {
	for (const Bar &bar : bars) {
		if (element != nullptr && bar.viewport == element && bar.spec.vertical == vertical) {
			return true;
		}
	}
	return false;
}

std::string ScrollbarView::WheelTarget(Rml::Element *element) const {
	for (Rml::Element *at = element; at != nullptr; at = at->GetParentNode()) {
		for (const Bar &bar : bars) {
			if (bar.viewport == at) {
				return bar.control;
			}
		}
	}
	return {};
}

std::map<std::string, double> ScrollbarView::CaptureOffsets(const Interaction &interaction) const {
	std::map<std::string, double> offsets;
	for (const Bar &bar : bars) {
		if (const std::optional<double> restored = interaction.PendingScrollOffset(bar.control)) {
			offsets[bar.control] = *restored;
		} else if (bar.viewport != nullptr) {
			const float offset = bar.spec.vertical ? bar.viewport->GetScrollTop() : bar.viewport->GetScrollLeft();
			offsets[bar.control] = static_cast<double>(offset) / dpRatio;
		}
	}
	return offsets;
}

void NumberControlView::Reset() {
	model.reset();
}

bool NumberControlView::Paint(Interaction &, float, double, bool) {
	return false;
}

bool NumberControlView::Initialize(const std::shared_ptr<const DocumentModel> &documentModel, Rml::ElementDocument &,
                                   const TextRunMeasure &, const TranslateFunction &,
                                   const std::function<std::string(double)> &, std::string &error,
                                   const ElementLookup &) {
	error.clear();
	model = documentModel;
	return true;
}

std::shared_ptr<const TextRun> NumberControlView::CommandRun(const std::string &control,
                                                             const NumberEditIdentity &identity,
                                                             const Interaction &interaction,
                                                             std::string &error) const {
	error.clear();
	if (script != nullptr) {
		return script->CommandRun(control, identity, interaction, error);
	}
	error = NUMBER_EDITING_UNAVAILABLE;
	return nullptr;
}

} // namespace velmor::ui
