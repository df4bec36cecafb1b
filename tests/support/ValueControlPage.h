#pragma once

// The demo widgets page laid out by a runtime at dp ratio 1, whose interaction holds the page's
// readbacks and bounds, with a value control view of the test's own bound to a copy of the model
// that a test changes first: the view writes the runtime's elements, the runtime is not laid out
// again.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/controls/ValueControlView.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace valueControlPage {

inline velmor::ui::Node *FindNode(velmor::ui::Node &node, const std::string &id) {
	std::vector<velmor::ui::Node *> stack{&node};
	while (!stack.empty()) {
		velmor::ui::Node *at = stack.back();
		stack.pop_back();
		if (at->id == id) {
			return at;
		}
		for (velmor::ui::Node &child : at->children) {
			stack.push_back(&child);
		}
	}
	return nullptr;
}

struct Page {
	RecordingRetainedHost host;
	velmor::ui::Runtime runtime{host};
	std::shared_ptr<velmor::ui::DocumentModel> model;
	velmor::ui::ValueControlView view;

	Page() {
		velmor::ui::Document document;
		std::vector<velmor::ui::Diagnostic> diagnostics;
		EXPECT_TRUE(document.Load(
		    ReadFileBytes(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak2/guis/demo/widgets.rui"), diagnostics));
		EXPECT_TRUE(runtime.LoadDocument(document, "guis/demo/widgets.rui", diagnostics));
		velmor::ui::Viewport viewport;
		viewport.density = 1.0f;
		EXPECT_TRUE(runtime.Layout(viewport, 1.0));
		EXPECT_TRUE(Impl().UpdateInteraction(1.1, true, false));
		model = std::make_shared<velmor::ui::DocumentModel>(*Impl().valueControls.State().model);
	}
	velmor::ui::Runtime::Impl &Impl() { return velmor::ui::RuntimeTestAccess::Impl(runtime); }
	velmor::ui::Interaction &Interaction() { return Impl().interaction; }
	Rml::ElementDocument &Root() { return *Impl().root; }
	Rml::Element *At(const std::string &id) { return Impl().CanonicalElement(id); }
	velmor::ui::Node &Node(const std::string &id) {
		velmor::ui::Node *node = FindNode(model->root, id);
		EXPECT_NE(node, nullptr) << id;
		return *node;
	}
	template <typename Spec> Spec &SpecOf(const std::string &id) { return std::get<Spec>(Node(id).control->spec); }
	// Binds the test's view to the model as changed so far.
	void Bind() {
		std::string error;
		const auto lookup = [this](const std::string &id) { return Impl().CanonicalElement(id); };
		ASSERT_TRUE(view.Initialize(model, Root(), nullptr, error, lookup)) << error;
	}
	// A layout of the elements as the view left them; nothing is painted.
	void Update() {
		Root().UpdateDocument();
		Root().UpdateGeometryForProjection();
	}
	const std::map<std::string, velmor::ui::ControlReadback> &Readbacks() { return Impl().state.readbacks.Read(); }
	bool Paint(const std::map<std::string, velmor::ui::ControlReadback> &readbacks, uint64_t revision = 0) {
		const velmor::ui::Viewport &viewport = Impl().viewport;
		return view.Paint(Interaction(), readbacks, static_cast<float>(viewport.width),
		                  static_cast<float>(viewport.height), 1.0f, [](const std::string &) { return 1.0f; },
		                  revision);
	}
	std::string Local(const std::string &id, const char *name) {
		const Rml::Property *property = At(id)->GetLocalProperty(name);
		return property != nullptr ? property->ToString() : "(none)";
	}
};

} // namespace valueControlPage
