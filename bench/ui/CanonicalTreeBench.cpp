// Building a view's element tree for the menu page grown to 2,000 nodes: directly, with inline
// properties from templates and the number cache, beside writing the page as markup and letting the
// core read it back, which parses every value's text. Both trees are checked to hold the same
// elements and properties before anything is timed.

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "BenchPaths.h"
#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace {

using velmor::ui::DocumentModel;
using velmor::ui::Node;
using velmor::ui::Runtime;
using velmor::ui::RuntimeTestAccess;

constexpr size_t NODES = 2000;

size_t Count(const Node &node) {
	size_t count = 1;
	for (const Node &child : node.children) {
		count += Count(child);
	}
	return count;
}

void Rename(Node &node, const std::string &suffix) {
	node.id += suffix;
	for (Node &child : node.children) {
		Rename(child, suffix);
	}
}

// The menu page with copies of its root's children appended until it has the nodes asked for.
DocumentModel ScaledMenuPage() {
	std::ifstream in(std::string(velmorBench::sourceDir) + "/demo/basevlq/pak2/guis/demo/menu_page.rui", std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	velmor::ui::Document document;
	std::vector<velmor::ui::Diagnostic> diagnostics;
	if (!document.Load(text.str(), diagnostics)) {
		return DocumentModel();
	}
	DocumentModel model = document.Model();
	const std::vector<Node> originals = model.root.children;
	for (int copy = 1; Count(model.root) < NODES; copy++) {
		for (const Node &original : originals) {
			Node added = original;
			Rename(added, "." + std::to_string(copy));
			model.root.children.push_back(std::move(added));
		}
	}
	model.IndexNodes();
	return model;
}

// Tags, ids, order and the text of every local property, in tree order.
void Describe(const Rml::Element &element, std::string &out) {
	out += element.GetTagName() + "#" + element.GetId() + "{";
	std::map<std::string, std::string> properties;
	for (const auto &[id, property] : element.GetLocalStyleProperties()) {
		properties[Rml::StyleSheetSpecification::GetPropertyName(id)] = property.ToString();
	}
	for (const auto &[name, value] : properties) {
		out += name + ":" + value + ";";
	}
	for (int i = 0; i < element.GetNumChildren(); i++) {
		Describe(*element.GetChild(i), out);
	}
	out += "}";
}

// The page is made once; the views are made for each run, since other benchmarks of the program
// stop and start the shared core (and with it every context) in between.
const DocumentModel &ScaledPage() {
	static const DocumentModel model = ScaledMenuPage();
	return model;
}

struct Views {
	Views() : model(ScaledPage()), markup(velmor::ui::detail::DocumentMarkup(model.root)) {
		canonical.Initialize();
		read.Initialize();
	}
	RecordingRetainedHost host;
	DocumentModel model;
	std::string markup;
	Runtime canonical{host};
	Runtime read{host};
};


bool SameTrees(Views &views) {
	Runtime::Impl &impl = RuntimeTestAccess::Impl(views.canonical);
	std::map<std::string, Rml::Element *> elements;
	Rml::ElementDocument *built = impl.BuildCanonicalDocument(views.model, "guis/demo/menu_page.rui", elements);
	if (built == nullptr || !views.read.LoadMarkup(views.markup, "guis/demo/menu_page.rui") ||
	    Count(views.model.root) < NODES) {
		return false;
	}
	std::string direct, parsed;
	Describe(*built, direct);
	Describe(*RuntimeTestAccess::Impl(views.read).root, parsed);
	built->Close();
	impl.context->Update();
	return direct == parsed;
}

void BM_CanonicalTree(benchmark::State &state) {
	Views views;
	if (!BenchRequire(state, SameTrees(views), "the two trees differ")) {
		return;
	}
	Runtime::Impl &impl = RuntimeTestAccess::Impl(views.canonical);
	for (auto _ : state) {
		std::map<std::string, Rml::Element *> elements;
		Rml::ElementDocument *built = impl.BuildCanonicalDocument(views.model, "guis/demo/menu_page.rui", elements);
		benchmark::DoNotOptimize(built);
		built->Close();
		impl.context->Update();
	}
}
BENCHMARK(BM_CanonicalTree)->Unit(benchmark::kMillisecond);

void BM_MarkupTreeBaseline(benchmark::State &state) {
	Views views;
	if (!BenchRequire(state, SameTrees(views), "the two trees differ")) {
		return;
	}
	for (auto _ : state) {
		// The text is written each time too: that is what the markup road costs a load. Loading
		// closes the document read before, as the other side closes its tree.
		const bool loaded =
		    views.read.LoadMarkup(velmor::ui::detail::DocumentMarkup(views.model.root), "guis/demo/menu_page.rui");
		benchmark::DoNotOptimize(loaded);
	}
}
BENCHMARK(BM_MarkupTreeBaseline)->Unit(benchmark::kMillisecond);

} // namespace
