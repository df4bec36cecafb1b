#pragma once

// A runtime over tests/fixtures/ui/retained/number_fields.rui: four text fields ("wide" 200 dp with
// a vector underline, "narrow" 4 dp, "exact" 203 dp with a 1.5 px caret, "pin" masked), each with
// a 20 dp font whose glyphs RecordingRetainedHost makes 10 px wide. Passes can be run by hand: the
// core laid out, then the number view painted at a chosen time.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/controls/NumberControlView.h"
#include "ui/retained/document/Validator.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"
#include "ui/retained/text/TextInput.h"
#include "ui/retained/text/TextRecords.h"

struct NumberFieldDocument {
	RecordingRetainedHost host;
	velmor::ui::Runtime view{host};
	velmor::ui::Viewport viewport;
	double now = 1.0;

	// `edit` may change the fixture's text before it loads.
	explicit NumberFieldDocument(const std::function<void(std::string &)> &edit = nullptr) {
		std::vector<velmor::ui::Diagnostic> diagnostics;
		const std::string path = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/ui/retained/number_fields.rui";
		std::string bytes = ReadFileBytes(path);
		if (edit) {
			edit(bytes);
		}
		loaded = view.LoadDocument(bytes, "guis/test/number_fields.rui", diagnostics);
		for (const velmor::ui::Diagnostic &d : diagnostics) {
			ADD_FAILURE() << d.path << ": " << d.message;
		}
		loaded = loaded && view.Layout(viewport, now);
	}

	velmor::ui::Runtime::Impl &Impl() { return velmor::ui::RuntimeTestAccess::Impl(view); }
	velmor::ui::NumberControlView &Numbers() { return Impl().numberControls; }
	velmor::ui::NumberControlView::Impl &State() { return Numbers().State(); }
	velmor::ui::NumberControlView::Entry &Entry(const std::string &id) { return State().entries.at(id); }
	Rml::Element *Element(const std::string &id) { return Impl().CanonicalElement(id); }

	velmor::ui::NumberEditIdentity Identity(const std::string &id) {
		const auto widget = view.GetWidgetState(id);
		return widget.has_value() && widget->number.has_value() ? widget->number->identity
		                                                          : velmor::ui::NumberEditIdentity();
	}
	// Focuses the field and opens its edit; the view is laid out until it settles.
	bool Edit(const std::string &id) {
		std::string error;
		const bool ok = view.FocusControl(id, now) && view.BeginNumberEdit(id, error, now);
		EXPECT_EQ(error, "");
		return ok && Settle();
	}
	bool Type(const std::string &id, const std::string &text) {
		velmor::ui::TextInputEvent event;
		event.text = text;
		std::string error;
		const bool ok = view.ApplyNumberInput(id, Identity(id), event, error, now);
		EXPECT_EQ(error, "");
		return ok;
	}
	bool Select(const std::string &id, uint64_t anchor, uint64_t caret) {
		std::string error;
		const bool ok = view.SetNumberSelection(id, Identity(id), anchor, caret, error, now);
		EXPECT_EQ(error, "");
		return ok;
	}
	bool Settle() { return view.Layout(viewport, now); }
	// One pass by hand: the core lays out what the last pass wrote, then the view paints.
	bool Pass(double time, bool steady = false) {
		Impl().context->Update(false);
		return Numbers().Paint(Impl().interaction, viewport.DpRatio(), time, steady);
	}
	// Passes until one writes nothing (at most eight); the last pass's result.
	bool PassUntilQuiet(double time) {
		for (int i = 0; i < 8; i++) {
			if (!Pass(time)) {
				return false;
			}
		}
		return true;
	}
	std::string Local(const std::string &id, const std::string &name) {
		const Rml::Property *property = Element(id)->GetLocalProperty(name);
		return property != nullptr ? property->ToString() : std::string();
	}

	bool loaded = false;
};
