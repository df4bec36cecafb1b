// Loading a document into a view, closing it, and staging a document edit off the live view to
// swap it in whole later.

#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace detail {

// The parts of a load that later subsystems fill. Each is the least that keeps a view coherent
// until its own subsystem replaces it.


namespace {

// Whether the view's controls can be laid out: the value, scroll bar and number views accept them.
bool InitializeControlViews(Runtime::Impl &view, const std::shared_ptr<const DocumentModel> &model,
                            std::string &error) {
	Rml::ElementDocument &root = *view.root;
	// The lookup and the run service capture the Impl or objects it holds, not the Runtime, so
	// they keep working after PublishDocument hands the Impl to another Runtime.
	const ElementLookup lookup = [&view](const std::string &id) { return view.CanonicalElement(id); };
	Host &host = view.host;
	const TranslateFunction translate = [&host](const std::string &text) { return host.Translate(text); };
	detail::Services *services = view.services.get();
	TextRunService runs = [services](uint64_t face, std::string_view text,
	                                 float spacing) -> std::shared_ptr<const TextRun> {
		// Without services a query yields no run instead of dereferencing null.
		return services != nullptr ? QueryRun(FontsOf(*services), Rml::FontFaceHandle(face), text, spacing) : nullptr;
	};
	// The first initialiser to fail stops the chain, leaving its reason in error. LoadCanonical
	// then closes the document, which resets all three, including those already set up.
	return view.valueControls.Initialize(model, root, translate, error, lookup) &&
	       view.scrollbars.Initialize(*model, root, error) &&
	       view.numberControls.Initialize(model, root, std::move(runs), translate, nullptr, error, lookup);
}

bool Finite(float x) {
	return std::isfinite(x);
}

// The option checks of a staged load.
bool ValidOptions(const RuntimeDocumentOptions &options) {
	// Checks only the time and viewport; the state values are judged later by SetState on the
	// staged view. Sizes, density and fit scale must be above zero, while the reference size and
	// safe insets may be zero: a density of 0 is refused, a reference width of 0 passes.
	const Viewport &v = options.viewport;
	if (!std::isfinite(options.time) || options.time < 0.0) {
		return false;
	}
	if (v.width <= 0 || v.height <= 0) {
		return false;
	}
	if (!Finite(v.density) || !(v.density > 0.0f) || !Finite(v.fitScale) || !(v.fitScale > 0.0f)) {
		return false;
	}
	if (!Finite(v.referenceWidth) || v.referenceWidth < 0.0f || !Finite(v.referenceHeight) ||
	    v.referenceHeight < 0.0f) {
		return false;
	}
	for (const float inset : {v.safeLeft, v.safeTop, v.safeRight, v.safeBottom}) {
		if (!Finite(inset) || inset < 0.0f) {
			return false;
		}
	}
	return true;
}

} // namespace

} // namespace detail

Runtime::PreparedDocument::PreparedDocument() = default;

// The source is left without data, so its destructor cannot clear the flag of the edit that has
// just moved here.
Runtime::PreparedDocument::PreparedDocument(PreparedDocument &&other) noexcept : data(std::move(other.data)) {}

Runtime::PreparedDocument &Runtime::PreparedDocument::operator=(PreparedDocument &&other) noexcept {
	// On self-assignment, clearing the flag would cancel the very edit being kept.
	if (this != &other) {
		if (data != nullptr) {
			data->pending = false;
		}
		data = std::move(other.data);
	}
	return *this;
}

// The flag is cleared explicitly because data is shared: another holder could keep it alive after
// this handle is gone.
Runtime::PreparedDocument::~PreparedDocument() {
	if (data != nullptr) {
		data->pending = false;
	}
}

bool Runtime::LoadDocument(const std::string &text, const std::string &path, std::vector<Diagnostic> &diagnostics) {
	if (!Mutate(false)) {
		diagnostics.clear();
		return false;
	}
	// The text is parsed into a separate document first, so text that does not read never reaches
	// the shown one.
	auto document = std::make_unique<Document>();
	if (!document->Load(text, diagnostics)) {
		return false;
	}
	return LoadCanonical(std::move(document), path, diagnostics);
}

bool Runtime::LoadDocument(const Document &document, const std::string &path, std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	if (!Mutate(false) || document.Source().empty()) {
		return false;
	}
	return LoadCanonical(std::make_unique<Document>(document.SharedCopy()), path, diagnostics);
}

// Builds the new element tree beside the shown one, closes the old document, then fills the view
// in dependency order: state and sources, the walk over the nodes, control views, interaction
// trees, motion. Once the old document is closed a failure leaves the view with no document.
bool Runtime::LoadCanonical(std::unique_ptr<Document> document, const std::string &path,
                            std::vector<Diagnostic> &diagnostics) {
	if (!Mutate(false) || !Initialize()) {
		return false;
	}
	Impl &view = *impl;
	document->SnapshotIdentity(path);
	const std::shared_ptr<const DocumentModel> model = document->SharedModel();
	// Kept local until the old document is closed, because CloseDocument clears view.elements and
	// closes whatever view.root points to.
	std::map<std::string, Rml::Element *> elements;
	Rml::ElementDocument *root = nullptr;
	{
		detail::ServicesBinding binding(*view.services, view);
		root = view.BuildCanonicalDocument(*model, path, elements);
	}
	if (root == nullptr) {
		// The shown document stays, and nothing in the text was wrong.
		return false;
	}
	// Also drops any staged edit, marks paint invalid and empties the source, scene and control
	// lists that the code below appends to.
	CloseDocument();
	view.root = root;
	view.elements = std::move(elements);
	{
		detail::ServicesBinding binding(*view.services, view);
		root->Show(Rml::ModalFlag::None, Rml::FocusFlag::None, Rml::ScrollFlag::Auto);
		view.motion.Reset(model);
		view.interaction.Reset(*model);
		view.state = document->InitialState();
	}
	for (const auto &[name, declaration] : model->state) {
		if (!declaration.cvar.empty() || !declaration.view.empty()) {
			// The index tells which type the declared initial value holds.
			view.stateSources.push_back({name, declaration.cvar, declaration.view,
			                             static_cast<uint32_t>(declaration.initial.index())});
		}
	}
	view.document = std::move(document);
	view.documentPath = path;

	// Parents before children, the last child first.
	RuntimeStatistics &statistics = view.slot != nullptr ? view.slot->statistics : view.statistics;
	// Pointers into the model stay valid because the model is const and held by the shared
	// pointer. For a root with children A (holding A1) and B the visit runs root, B, A, A1, and
	// controlIds gets that order.
	std::vector<const Node *> stack{&model->root};
	while (!stack.empty()) {
		const Node *node = stack.back();
		stack.pop_back();
		const auto found = view.elements.find(node->id);
		// A node may have no element; its control id is still recorded, but everything that
		// touches the element is skipped.
		Rml::Element *element = found != view.elements.end() ? found->second : nullptr;
		if (node->control.has_value()) {
			view.loadLists.controlIds.push_back(node->id);
			// A scroll bar shows no value of its own: its viewport's scrolling repaints the page.
			if (node->control->role != ControlRole::Button && node->control->role != ControlRole::Scrollbar &&
			    element != nullptr) {
				view.loadLists.valueControls.push_back(element);
			}
		}
		if (element != nullptr) {
			// In RmlUi a numeric z-index, unlike auto, gives the element its own stacking context,
			// so its descendants are painted within it.
			element->SetProperty("z-index", "0");
			if (auto *vector = dynamic_cast<VectorElement *>(element)) {
				vector->Configure(*node, view.host, statistics);
				view.AttachBackEnd(*vector);
			}
			if (node->scene != nullptr) {
				// Lease 0 means no model scene is held yet; CloseDocument releases only nonzero
				// leases.
				view.modelScenes.push_back({node->id, node->scene.get(), element, 0});
			}
		}
		for (const Node &child : node->children) {
			stack.push_back(&child);
		}
	}

	std::string error;
	if (!detail::InitializeControlViews(view, model, error)) {
		Diagnose(diagnostics, view.document->Source(), "/root", error, 0);
		CloseDocument();
		return false;
	}
	view.ClearInteractionTrees();
	view.controlTree = view.BuildInteractionBranch(model->root, false);
	view.modalTree = view.BuildInteractionBranch(model->root, true);
	// The outcome is not tested here, so the load itself does not fail on it; PrepareDocument
	// looks at stateSourceError straight after loading.
	detail::ReadStateSources(view);
	view.Feedback(view.now);
	for (const std::string &id : view.loadLists.controlIds) {
		const Node *node = model->FindNode(id);
		if (node == nullptr || !node->control.has_value()) {
			continue;
		}
		if (const ChoiceSpec *choice = std::get_if<ChoiceSpec>(&node->control->spec)) {
			// Both the popup and its scrolling viewport go into one set, so membership does not
			// tell which of the two a part is.
			view.loadLists.choicePopups.insert(choice->popupPart);
			view.loadLists.choicePopups.insert(choice->viewportPart);
		}
	}
	detail::ResetMotionApplication(view);
	view.ApplyMotion(nullptr);
	view.layoutInvalid = 1;
	return true;
}

bool Runtime::LoadMarkup(const std::string &markup, const std::string &sourceUrl) {
	if (!Mutate(false) || !Initialize()) {
		return false;
	}
	Impl &view = *impl;
	Rml::ElementDocument *loaded = nullptr;
	{
		detail::ServicesBinding binding(*view.services, view);
		// Loaded before the close, so markup the core refuses leaves the shown document in place.
		// view.document stays null afterwards, which is why PrepareDocument refuses a plain markup
		// view.
		loaded = view.context->LoadDocumentFromMemory(markup, sourceUrl);
	}
	if (loaded == nullptr) {
		return false;
	}
	CloseDocument();
	view.root = loaded;
	detail::ServicesBinding binding(*view.services, view);
	loaded->Show(Rml::ModalFlag::None, Rml::FocusFlag::None, Rml::ScrollFlag::Auto);
	view.layoutInvalid = 1;
	view.paintInvalid = 1;
	return true;
}

// Works with nothing shown too: the state is reset in any case, and only the element and lease
// teardown depends on a root.
void Runtime::CloseDocument() {
	if (!Mutate(true)) {
		return;
	}
	AbortPreparedDocument();
	Impl &view = *impl;
	// The elements go below; nothing may answer from them.
	view.boundsElements.clear();
	view.laidOut = 0;
	view.documentPath.clear();
	view.ClearInteractionTrees();
	view.loadLists.valueControls.clear();
	// These point at elements of the closing document and must be dropped before it goes.
	view.hud = nullptr;
	view.rimElement = nullptr;
	view.rimConfigured = 0;
	view.rimWritten = {};
	view.valueControls.Reset();
	view.scrollbars.Reset();
	view.numberControls.Reset();
	view.paintInvalid = 1;
	view.document.reset();
	const DocumentModel empty;
	view.motion.Reset(empty);
	detail::ResetMotionApplication(view);
	view.interaction.Reset(empty);
	view.state = State();
	view.stateSources.clear();
	view.stateSourceError.clear();
	view.controlsRevision = ~uint64_t(0);
	view.loadLists = Impl::LoadLists();
	view.ResetTouch();
	if (view.root != nullptr) {
		if (view.services != nullptr) {
			detail::ServicesBinding binding(*view.services, view);
			view.root->Close();
		}
		view.root = nullptr;
		for (const Impl::ModelSceneBinding &scene : view.modelScenes) {
			if (scene.lease != 0) {
				view.host.ReleaseModelScene(scene.lease);
			}
		}
		view.modelScenes.clear();
		view.elements.clear();
		if (view.services != nullptr && view.context != nullptr) {
			detail::ServicesBinding binding(*view.services, view);
			// RmlUi only queues a closed document for removal; this update destroys it now rather
			// than at the next layout.
			view.context->Update();
		}
	}
}

bool Runtime::AbortPreparedDocument() {
	if (!Mutate(true)) {
		return false;
	}
	// The canvas holds the edit weakly. If the caller still has its handle, the handle survives
	// without a staged view and can no longer be published; with nothing pending this does nothing
	// and returns true.
	if (const std::shared_ptr<PreparedDocument::Data> data = canvas->pending.lock()) {
		data->pending = false;
		data->staging.reset();
	}
	return true;
}

std::optional<Runtime::PreparedDocument> Runtime::PrepareDocument(RuntimeCanvasIdentity identity,
                                                                  const DocumentEdit::Prepared &prepared,
                                                                  RuntimeDocumentOptions options,
                                                                  std::vector<Diagnostic> &diagnostics) {
	diagnostics.clear();
	// Compared before the gate runs, because the gate advances the generation. If the caller holds
	// (3, 7) and the gate moves the view to (3, 8), the request still matches, and the identity
	// taken below records 8.
	const bool same = identity == CanvasIdentity();
	if (!Mutate(false) || !same) {
		return std::nullopt;
	}
	Impl &view = *impl;
	// Only one edit may be pending per canvas, and it must have been made from exactly the text
	// now shown, with no native editor occupying the view.
	if (!prepared.OwnerCurrent() || canvas->pending.lock() != nullptr || NativeVacancy() != 0 ||
	    view.document == nullptr || view.root == nullptr ||
	    prepared.Origin().Source() != view.document->Source()) {
		return std::nullopt;
	}
	const RuntimeCanvasIdentity taken = CanvasIdentity();
	// Nothing re-enters the live view while the staged one loads.
	canvas->inCallback = 1;
	// Clears the flag on every return below, refusals included; left set, it would keep the live
	// view marked as inside a callback.
	struct Leave {
		Canvas &c;
		~Leave() { c.inCallback = 0; }
	} leave{*canvas};

	if (!detail::ValidOptions(options)) {
		return std::nullopt;
	}
	auto data = std::make_shared<PreparedDocument::Data>();
	data->canvas = canvas;
	data->identity = taken;
	// The address identifies the edit: publication must pass this same Prepared object, not a copy
	// or a moved one.
	data->edit = &prepared;
	// An edit that changes nothing needs no staged view; publishing it keeps the live one.
	data->reuse = !prepared.Receipt().changed;
	if (!data->reuse) {
		// The staged view shares the host but has its own canvas, so the callback flag set on the
		// live canvas does not mark it.
		data->staging = std::make_unique<Runtime>(view.host);
		Runtime &staged = *data->staging;
		staged.impl->strict = 1;
		std::string error;
		if (!staged.LoadDocument(prepared.Target().Source(), options.path, diagnostics) ||
		    !staged.impl->stateSourceError.empty() || !staged.SetState(options.stateValues, error, options.time)) {
			return std::nullopt;
		}
		staged.SetReducedMotion(options.reducedMotion, options.time);
		// Laying out here means the swap brings in a view already measured, and layout problems
		// refuse the edit while the old document is still shown.
		if (!staged.Layout(options.viewport, options.time) || !staged.impl->stateSourceError.empty() ||
		    staged.NativeVacancy() != 0 || staged.impl->problem != 0) {
			return std::nullopt;
		}
		staged.impl->strict = 0;
	}
	// Staging runs host code, so the live view is checked again before the result is tied to the
	// identity taken earlier.
	if (!(CanvasIdentity() == taken) || canvas->alive == 0 || view.interaction.NativeDocumentVacancy() != 0) {
		return std::nullopt;
	}
	PreparedDocument result;
	result.data = std::move(data);
	canvas->pending = result.data;
	return result;
}

bool Runtime::CanPublishDocument(const DocumentEdit &edit, const DocumentEdit::Prepared &prepared,
                                 const PreparedDocument &preparedDocument) const {
	const RuntimeCanvasIdentity now = CanvasIdentity();
	const PreparedDocument::Data *data = preparedDocument.data.get();
	// The largest generation is refused because advancing it would wrap to 0, which marks an
	// invalid identity.
	if (now.generation == 0 || now.generation == ~uint64_t(0) || data == nullptr || !edit.CanPublish(prepared) ||
	    !data->pending) {
		return false;
	}
	const std::shared_ptr<Canvas> owner = data->canvas.lock();
	// The identity must be the one recorded at preparation, so an operation that advanced the
	// generation since then makes the edit stale.
	if (owner != canvas || canvas->pending.lock().get() != data || !(data->identity == now) ||
	    data->edit != &prepared || NativeVacancy() != 0) {
		return false;
	}
	if (!data->reuse) {
		const Runtime *staged = data->staging.get();
		if (staged == nullptr || staged->NativeVacancy() != 0 || staged->impl->document == nullptr ||
		    staged->impl->document->Source() != prepared.Target().Source()) {
			return false;
		}
	}
	return true;
}

bool Runtime::PublishDocument(DocumentEdit &edit, DocumentEdit::Prepared &prepared,
                              PreparedDocument &preparedDocument, DocumentEditReceipt &receipt) {
	if (!CanPublishDocument(edit, prepared, preparedDocument)) {
		// A refused publication can never succeed later: the gate advances the generation.
		Mutate(false);
		return false;
	}
	// Advancing the generation makes identities handed out before the publication stale.
	if (canvas->generation != 0) {
		canvas->generation++;
	}
	edit.PublishPrepared(prepared, receipt);
	PreparedDocument::Data &data = *preparedDocument.data;
	if (!data.reuse) {
		Runtime &staged = *data.staging;
		// Swapping pointers needs no reload. The old view moves into the staged Runtime and lives
		// until the prepared data is released.
		std::swap(impl, staged.impl);
		// Each Impl must point at the canvas of the Runtime that now owns it, so both links are
		// set again after the swap.
		impl->canvas = canvas;
		staged.impl->canvas = staged.canvas;
		detail::ResetMotionApplication(*impl);
	}
	// Prevents a second publication, which would swap the old view back in.
	data.pending = false;
	return true;
}

void Runtime::Impl::AttachBackEnd(VectorElement &element) {
	// Without a slot the renderer is null, and both links are overwritten with null rather than
	// left as they were.
	detail::Renderer *renderer = slot != nullptr ? slot->renderer.get() : nullptr;
	element.imageSampling = renderer;
	element.maskArtwork.linearMaskTarget = renderer;
}

} // namespace velmor::ui
