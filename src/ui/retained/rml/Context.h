#pragma once

#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Element.h"
#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class ElementDocument;
class RenderInterface;
class RenderManager;
class TextInputHandler;

// One view: its documents under a root element, drawn through one render manager. Made by
// CreateContext and destroyed by RemoveContext or Shutdown.
class Context {
public:
	Context(const Context &) = delete;
	Context &operator=(const Context &) = delete;
	~Context();

	const String &GetName() const { return name; }
	// A dimension below 1 is ignored.
	void SetDimensions(Vector2i dimensions);
	Vector2i GetDimensions() const { return dimensions; }
	// A ratio that is not finite or not above 0 is ignored.
	void SetDensityIndependentPixelRatio(float density_independent_pixel_ratio);
	float GetDensityIndependentPixelRatio() const { return density_ratio; }

	// A new, hidden, empty document from the element instancer of that name, which must make a
	// document; null otherwise.
	ElementDocument *CreateDocument(const String &instancer_name = "body");
	// A new, hidden document read from RML markup, with the style sheets its head holds or links;
	// null, with one error naming source_url, line and column, when the markup is refused, and then
	// nothing of it is left in the context.
	ElementDocument *LoadDocumentFromMemory(const String &rml, const String &source_url = "[from memory]");
	// Takes the document out of this context; it is destroyed at the next Update.
	void UnloadDocument(ElementDocument *document);
	int GetNumDocuments() const;
	ElementDocument *GetDocument(int index);
	Element *GetRootElement() { return root.get(); }

	// Destroys the documents closed since the last update, then brings up to date what changed
	// since: the style of what was written, the layout inside the nearest box whose size cannot
	// depend on its content, the transforms of what moved. With skip_hidden the subtrees whose
	// computed display is none are left out, their changes kept for when they show. With nothing
	// changed it returns at once.
	bool Update();
	bool Update(bool skip_hidden);
	// The seconds until an update has something to do: 0 while something changed since the last
	// one, else infinity (nothing here animates).
	double GetNextUpdateDelay() const;
	// What the last update and the render after it did.
	const UpdateStatistics &GetUpdateStatistics() const { return statistics; }
	// Off, every update styles and lays out every element again, and every render works out every
	// element's drawing, as if everything were dirty: the baseline the tests and benchmarks compare
	// against.
	void SetIncrementalUpdate(bool enabled);
	// Draws the visible documents; elements whose rendering is suppressed are left out with their
	// subtrees. An element nothing changed for since the last render makes the same calls from what
	// that render worked out. False, drawing nothing, without a render interface and while the
	// context is already rendering.
	bool Render();

	// The topmost element in paint order, within element's subtree (every shown document's when
	// null), whose border box holds the point projected into it: not ignore or inside it, displayed,
	// with pointer events, inside the padding box of every ancestor that clips, and accepted by
	// filter (a rejected one passes the search to the next below). Text counts as its parent. Null
	// when none qualifies.
	Element *GetElementAtPoint(Vector2f point, const Element *ignore = nullptr, Element *element = nullptr,
	                           Function<bool(Element *)> filter = {});

	// The hit test's paint order of every document, kept until the tree, a style, the layout or a
	// scroll offset changes: each element with its subtree's end, the nearest clipping ancestor's
	// entry, and its border box and clip in context pixels (exact where no transform applies).
	struct HitEntry {
		Element *element;
		uint32_t end;
		int32_t clipper;
		float left, top, right, bottom;
		float clip_left, clip_top, clip_right, clip_bottom;
		bool candidate;
		bool projected;
		bool clips;
	};

	RenderManager &GetRenderManager() { return *render_manager; }
	TextInputHandler *GetTextInputHandler() const { return text_input_handler; }

private:
	friend class Element;
	friend Context *CreateContext(const String &, Vector2i, RenderInterface *, TextInputHandler *);
	Context(const String &name, Vector2i dimensions, RenderManager *render_manager,
	        TextInputHandler *text_input_handler);

	String name;
	Vector2i dimensions;
	float density_ratio = 1.0f;
	RenderManager *render_manager;
	TextInputHandler *text_input_handler;
	ElementPtr root;
	Vector<ElementPtr> unloaded_documents;
	bool destroying = false;
	// Something was written since the last update.
	bool dirty = true;
	// Every element is styled and laid out again: the size or ratio changed.
	bool full_dirty = true;
	// A subtree an update with skip_hidden passed over keeps changes.
	bool hidden_dirty = false;
	bool incremental = true;
	// The last update styled and laid out everything: the next render works every drawing out.
	bool render_all = true;
	bool rendering = false;
	UpdateStatistics statistics;

	Vector<HitEntry> hit_order;
	// Each document's entries.
	Vector<std::pair<Element *, std::pair<uint32_t, uint32_t>>> hit_documents;
	bool hit_dirty = true;
	void BuildHitOrder();
	void AddHitEntries(Element &e, int32_t clipper, const float clip[4], Vector2f base, size_t depth,
	                   Vector<Vector<size_t>> &levels);
	Element *HitOrdered(uint32_t begin, uint32_t end, Vector2f point, const Element *ignore,
	                    const Function<bool(Element *)> &filter) const;
};

} // namespace velmor::rml
