// A ".rui" page is outside input: the host hands the reader whatever file it found. The input is
// read as a document and, when it reads, shown in a view that already shows a page. A refused text
// gives at least one diagnostic, each inside the text with its line and column, and the page shown
// before stays; a text that reads gives none, and the markup written from it reads back in another
// view as the same element tree, but for the choices' popups, which the shown page lifts to the end
// of its document in choice order. Every event the shown page declares then runs, and a frame's
// layout runs the completion programs of whatever its timelines finished. Every timeline read keeps
// the rules of its tracks and keys.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DiagnosticLocation.h"
#include "FuzzSupport.h"
#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/document/Control.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/runtime/Runtime.h"

namespace {

using velmor::ui::Diagnostic;

const char *const SHOWN = R"({"format": "retained-ui", "version": 1, "id": "shown",
	"root": {"id": "page", "type": "group", "children": [
		{"id": "box", "type": "group", "properties": {"width": {"type": "length", "value": 10, "unit": "dp"}}}]}})";

struct View {
	View()
	    : runtime(std::make_unique<velmor::ui::Runtime>(host)), markup(std::make_unique<velmor::ui::Runtime>(host)) {
		std::vector<Diagnostic> diagnostics;
		Check(runtime->LoadDocument(SHOWN, "guis/fuzz/shown.rui", diagnostics) && diagnostics.empty());
	}
	RecordingRetainedHost host;
	std::unique_ptr<velmor::ui::Runtime> runtime;
	std::unique_ptr<velmor::ui::Runtime> markup;
};

// The element children, without the text a loaded view writes into its text nodes (markup read on
// its own holds none).
std::vector<const Rml::Element *> Elements(const Rml::Element &e) {
	std::vector<const Rml::Element *> children;
	for (int i = 0; i < e.GetNumChildren(); i++) {
		if (e.GetChild(i)->GetTagName() != "#text") {
			children.push_back(e.GetChild(i));
		}
	}
	return children;
}

// Tags, ids and children in order.
bool SameTree(const Rml::Element &a, const Rml::Element &b) {
	const std::vector<const Rml::Element *> left = Elements(a), right = Elements(b);
	if (a.GetTagName() != b.GetTagName() || a.GetId() != b.GetId() || left.size() != right.size()) {
		return false;
	}
	for (size_t i = 0; i < left.size(); i++) {
		if (!SameTree(*left[i], *right[i])) {
			return false;
		}
	}
	return true;
}

// Moves each choice's popup to the end of the document, in choice order, as the shown page does.
void LiftPopups(const velmor::ui::DocumentModel &model, Rml::ElementDocument &document) {
	std::map<std::string, std::string> popups;
	std::vector<const velmor::ui::Node *> stack{&model.root};
	while (!stack.empty()) {
		const velmor::ui::Node *node = stack.back();
		stack.pop_back();
		if (node->control.has_value()) {
			if (const auto *choice = std::get_if<velmor::ui::ChoiceSpec>(&node->control->spec)) {
				popups[node->id] = choice->popupPart;
			}
		}
		for (const velmor::ui::Node &child : node->children) {
			stack.push_back(&child);
		}
	}
	for (const auto &[choice, popup] : popups) {
		Rml::Element *element = document.GetElementById(popup);
		Check(element != nullptr && element->GetParentNode() != nullptr);
		Rml::ElementPtr moved = element->GetParentNode()->RemoveChild(element);
		Check(document.AppendChild(std::move(moved)) != nullptr);
	}
}

// What every stored timeline holds: leaf tracks of base values they blend with, one owner each,
// keys from 0 rising within the iteration, and no completion for one that repeats for ever.
void CheckTimelines(const velmor::ui::DocumentModel &model) {
	for (const velmor::ui::Timeline &timeline : model.timelines) {
		Check(!timeline.tracks.empty() && timeline.iterations <= 1000000);
		Check(timeline.iterations != 0 || timeline.complete.empty());
		std::set<std::pair<std::string, std::string>> owners;
		for (const velmor::ui::Track &track : timeline.tracks) {
			Check(owners.emplace(track.node, track.property).second);
			const velmor::ui::Node *node = model.FindNode(track.node);
			Check(node != nullptr && node->properties.count(track.property) != 0);
			Check(track.keys.size() >= 2 && track.keys.front().atMs == 0.0);
			for (size_t k = 0; k < track.keys.size(); k++) {
				const velmor::ui::Keyframe &key = track.keys[k];
				Check(k == 0 || key.atMs > track.keys[k - 1].atMs);
				Check(key.atMs <= timeline.durationMs);
				Check(node->properties.at(track.property).CanInterpolate(key.value));
			}
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	static View view;
	const std::string text(reinterpret_cast<const char *>(data), size);
	velmor::ui::Document document;
	std::vector<Diagnostic> diagnostics;
	if (!document.Load(text, diagnostics)) {
		Check(!diagnostics.empty());
		for (const Diagnostic &d : diagnostics) {
			CheckLocation(text, d);
		}
		Check(document.Source().empty());
		return 0;
	}
	Check(diagnostics.empty() && document.Source() == text);
	CheckTimelines(document.Model());
	const bool shown = view.runtime->LoadDocument(document, "guis/fuzz/input.rui", diagnostics);
	if (shown) {
		Check(diagnostics.empty() && view.runtime->IsLoaded());
		Check(view.markup->LoadMarkup(document.BuildMarkup(), "guis/fuzz/input.rml"));
		LiftPopups(document.Model(), *velmor::ui::RuntimeTestAccess::Impl(*view.markup).root);
		Check(SameTree(*velmor::ui::RuntimeTestAccess::Impl(*view.runtime).root,
		               *velmor::ui::RuntimeTestAccess::Impl(*view.markup).root));
		// The page's timelines play: midway and after their end the presented values reach the
		// elements, and the view stays laid out.
		velmor::ui::Viewport viewport;
		viewport.width = 320;
		viewport.height = 240;
		Check(view.runtime->Layout(viewport, 1.0));
		size_t played = 0;
		for (const velmor::ui::Timeline &timeline : document.Model().timelines) {
			if (played++ == 16) {
				break;
			}
			Check(view.runtime->PlayTimeline(timeline.id, 1.0));
		}
		for (const double time : {1.0 + 0.0004, 1.05, 100000.0}) {
			Check(view.runtime->Layout(viewport, time));
		}
		// Its events run, each followed by a frame late enough for what they played to complete.
		double time = 100000.0;
		size_t ran = 0;
		for (const auto &[key, program] : document.Model().events) {
			if (ran++ == 16) {
				break;
			}
			velmor::ui::Runtime::EventEffects effects;
			std::string error;
			Check(view.runtime->HasEvent(program.name));
			const bool done = view.runtime->RunEvent(program.name, time, effects, error, {}, {}, 256);
			Check(done == error.empty());
			time += 100000.0;
			Check(view.runtime->Layout(viewport, time));
		}
		// Its controls are focused and activated from the menu, and every menu input is pressed and
		// released from there; their actions are resolved: every control's action is one the
		// reader checked, and the interaction holds bounds only for controls.
		size_t activated = 0;
		for (const std::string &control : velmor::ui::RuntimeTestAccess::Impl(*view.runtime).loadLists.controlIds) {
			if (activated++ == 16) {
				break;
			}
			time += 0.01;
			if (view.runtime->FocusControl(control, time)) {
				Check(view.runtime->FocusedControl() == control);
			}
			// Accept first, while the control is still focused.
			for (uint32_t input = 0; input < 13; input++) {
				const auto menu = static_cast<velmor::ui::MenuInput>(input == 0 ? 6 : input - 1);
				view.runtime->MenuAction(menu, true, time);
				view.runtime->MenuAction(menu, false, time);
			}
			view.runtime->AcceptPrompt("#str_fuzz", time);
		}
		for (const velmor::ui::ControlAction &action : view.runtime->TakeActions()) {
			velmor::ui::ActionInvocation invocation;
			std::string error;
			Check(view.runtime->ResolveAction(action.action, invocation, error) == error.empty());
		}
		for (const auto &[control, item] : velmor::ui::RuntimeTestAccess::Impl(*view.runtime).interaction.items) {
			Check(document.Model().FindNode(control) != nullptr);
		}
	} else {
		for (const Diagnostic &d : diagnostics) {
			CheckLocation(text, d);
		}
	}
	// The text form of the load agrees with the document's.
	std::vector<Diagnostic> again;
	Check(view.runtime->LoadDocument(text, "guis/fuzz/input.rui", again) == shown);
	// Put the shown page back for the next input, and see that a refused one leaves it.
	Check(view.runtime->LoadDocument(SHOWN, "guis/fuzz/shown.rui", again) && again.empty());
	Check(!view.runtime->LoadDocument(std::string("{\"format\": 1}"), "guis/fuzz/bad.rui", again));
	Check(view.runtime->IsLoaded());
	return 0;
}
