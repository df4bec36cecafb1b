/*
 * Keeps one view's documents under a root element and brings them up to date on demand. The
 * setters and UnloadDocument leave flags behind, and Update consumes them: it destroys closed
 * documents, then runs style, layout, transforms and scroll clamping in that order. hit_dirty and
 * render_all are only raised by Update, because hit testing and rendering need them afterwards.
 */
#include "ui/retained/rml/Context.h"

#include "ui/retained/rml/Core.h"

#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/MarkupReader.h"
#include "ui/retained/rml/layout/LayoutEngine.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/style/StyleSheetSpecification.h"

#include <cmath>
#include <limits>

namespace velmor::rml {

Context::Context(const String &name_, Vector2i dimensions_, RenderManager *render_manager_,
                 TextInputHandler *text_input_handler_)
    : name(name_), dimensions(dimensions_), render_manager(render_manager_), text_input_handler(text_input_handler_),
      root(new Element("#root")) {
	root->context = this;
}

// The documents go first, while the context they may ask for is still whole.
Context::~Context() {
	// Raised before anything is destroyed, so a call to UnloadDocument from an element's
	// destruction returns early and cannot add to the list being cleared below.
	destroying = true;
	unloaded_documents.clear();
	root.reset();
}

void Context::SetDimensions(Vector2i new_dimensions) {
	if (new_dimensions.x < 1 || new_dimensions.y < 1) {
		return;
	}
	// Setting the same size again, say 800 x 600 every frame, raises no flag and so costs no full
	// update.
	if (new_dimensions != dimensions) {
		dimensions = new_dimensions;
		full_dirty = true;
		hit_dirty = true;
	}
}

void Context::SetDensityIndependentPixelRatio(float ratio) {
	// NaN compares false with everything, so the test against 0 alone would let it through.
	if (!std::isfinite(ratio) || ratio <= 0.0f) {
		return;
	}
	if (ratio != density_ratio) {
		density_ratio = ratio;
		full_dirty = true;
		hit_dirty = true;
	}
}

ElementDocument *Context::CreateDocument(const String &instancer_name) {
	ElementPtr element = Factory::InstanceElement(nullptr, instancer_name, "body", XMLAttributes());
	if (element == nullptr) {
		Log::Message(Log::LT_ERROR, "Instancer '%s' made no document", instancer_name.c_str());
		return nullptr;
	}
	// The downcast below is unchecked; is_document is what makes it valid.
	if (!element->is_document) {
		Log::Message(Log::LT_ERROR, "Instancer '%s' made an element that is not a document", instancer_name.c_str());
		return nullptr;
	}
	return static_cast<ElementDocument *>(root->AppendChild(std::move(element)));
}

ElementDocument *Context::LoadDocumentFromMemory(const String &rml, const String &source_url) {
	MarkupReader reader(rml, source_url);
	ElementPtr document = reader.ReadDocument();
	if (document == nullptr) {
		return nullptr;
	}
	hit_dirty = true;
	Element *added = root->AppendChild(std::move(document));
	if (added == nullptr) {
		Log::Message(Log::LT_ERROR, "Document '%s' could not join context '%s'", detail::LogSafe(source_url).c_str(),
		             name.c_str());
		return nullptr;
	}
	return static_cast<ElementDocument *>(added);
}

void Context::UnloadDocument(ElementDocument *document) {
	// An element that closes its document while the context goes has nothing left to close.
	if (destroying || document == nullptr || document->GetParentNode() != root.get()) {
		return;
	}
	// The pointer stays usable for the writes below because removed now owns the element, and
	// unloaded_documents keeps it until an Update.
	ElementPtr removed = root->RemoveChild(document);
	document->closed = true;
	document->visible = false;
	document->modal = false;
	unloaded_documents.push_back(std::move(removed));
	dirty = true;
	hit_dirty = true;
}

int Context::GetNumDocuments() const {
	return root->GetNumChildren(true);
}

ElementDocument *Context::GetDocument(int index) {
	Element *child = root->GetChild(index);
	return child != nullptr && child->is_document ? static_cast<ElementDocument *>(child) : nullptr;
}

bool Context::Update() {
	return Update(false);
}

bool Context::Update(bool skip_hidden) {
	detail::TestHooks().context_updates++;
	statistics = UpdateStatistics();
	const bool full = full_dirty || !incremental;
	// With only hidden_dirty raised, Update(true) returns here and keeps the flag, while
	// Update(false) goes on and handles the hidden changes.
	if (!dirty && !full && (skip_hidden || !hidden_dirty) && unloaded_documents.empty()) {
		return true;
	}
	// Lowered before the work starts: a write made during the update raises the flag again and is
	// not lost.
	dirty = false;
	full_dirty = false;
	hit_dirty = hit_dirty || full;
	// Accumulated, not assigned, so a full update that was never rendered still counts after a
	// later partial one.
	render_all = render_all || full;
	if (!skip_hidden) {
		hidden_dirty = false;
	}
	// Destroyed in a list of their own: a document's destruction may close another.
	Vector<ElementPtr> closed;
	closed.swap(unloaded_documents);
	closed.clear();
	Element::StyleFrame frame;
	frame.resolution.dp_ratio = density_ratio;
	frame.resolution.viewport = Vector2f(dimensions);
	frame.skip_hidden = skip_hidden;
	frame.full = full;
	frame.statistics = &statistics;
	// A pass that skips hidden subtrees reports the changes it left there through this pointer.
	frame.hidden_dirty = &hidden_dirty;
	root->UpdateStyle(frame, false);
	LayoutEngine::FormatContext(*root, Vector2f(dimensions), full, &statistics);
	// Boxes moved: the hit test's kept order is built again.
	hit_dirty = hit_dirty || statistics.elements_laid_out > 0;
	root->UpdateDirtyTransforms();
	root->ClampCheckedScrolls();
	// What the element callbacks wrote during the update waits for the next one.
	return true;
}

double Context::GetNextUpdateDelay() const {
	// Closed documents count as work, since only an update destroys them.
	return dirty || full_dirty || !unloaded_documents.empty() ? 0.0 : std::numeric_limits<double>::infinity();
}

void Context::SetIncrementalUpdate(bool enabled) {
	incremental = enabled;
}

} // namespace velmor::rml
