#pragma once

// The two halves of a retained view, for the runtime's own files: the canvas (the view's identity,
// shared with prepared documents) and the implementation record (the view's state).

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ui/retained/RetainedDocument.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/controls/ControlViews.h"
#include "ui/retained/controls/ScrollbarView.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/runtime/BackEnds.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/state/Motion.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

class HudElement;
class VectorElement;

namespace detail {
struct Services;
class InlineProperties;

// The services' one property converter.
InlineProperties &InlinePropertiesOf(Services &services);
// The services' one font back end.
Rml::FontEngineInterface &FontsOf(Services &services);

// One renderer of the shared pool and the counters of the view that uses it.
struct RendererSlot {
	RuntimeStatistics statistics;
	std::unique_ptr<Renderer> renderer;
	CompositionLeaseTable *leases = nullptr;
	uint8_t inUse = 0;
};

// Binds the shared services to one view for an operation: the system back end's failure flag (the
// view's problem flag while it is strict) and clock become the view's, and the previous ones come
// back on every exit, so the operations of views nested in one another restore each other's.
class ServicesBinding {
public:
	ServicesBinding(Services &services, Runtime::Impl &impl);

private:
	SystemBinding binding;
};

// The process-wide counter canvas identities are taken from; all-ones is exhausted.
std::atomic<uint64_t> &CanvasCounter();
// The counter context names are numbered by; advanced only inside Initialize.
uint64_t &ContextCounter();
} // namespace detail

struct Runtime::Canvas {
	uint64_t number = 0;
	uint64_t generation = 0;
	std::thread::id owner;
	std::atomic<uint8_t> alive{1};
	uint8_t inCallback = 0;
	uint8_t retired = 0;
	// The canvas's last prepared document, while its holder keeps it.
	std::weak_ptr<Runtime::PreparedDocument::Data> pending;
};

struct Runtime::PreparedDocument::Data {
	std::weak_ptr<Runtime::Canvas> canvas;
	RuntimeCanvasIdentity identity;
	// Compared, never followed: the address identifies the edit.
	const DocumentEdit::Prepared *edit = nullptr;
	std::unique_ptr<Runtime> staging; // none when the edit leaves the text as it was
	bool pending = true;
	bool reuse = false;
};

struct Runtime::Impl {
	// A pruned mirror of the node tree with only what input needs: the control tree keeps the
	// branches that lead to controls, the modal tree those that lead to modals.
	struct InteractionBranch {
		const Node *node = nullptr; // none for a pruned branch
		Rml::Element *element = nullptr; // control and masked nodes of the control tree only
		PropertyKey displayKey;
		PropertyKey pointerEventsKey; // empty in the modal tree
		bool input = true;
		std::vector<InteractionBranch> children;
	};
	// When the eligibility walk last read presented values.
	struct EligibilityStamp {
		bool valid = false;
		uint64_t stateRevision = 0;
		uint64_t motionRevision = 0;
	};

	// Recursive: the reader bounds how deep a document's tree can be.
	InteractionBranch BuildInteractionBranch(const Node &node, bool modalsOnly);
	void CollectInputEligibility(InteractionBranch &branch, bool parentEligible, bool refresh);
	// A candidate row of page-wise navigation, in document pixels of the list's client area.
	struct Row {
		std::string id;
		float top = 0.0f;
		float left = 0.0f;
		float right = 0.0f;
	};
	// Home, End, Page Up and Page Down within the scroll list around a focused button or toggle;
	// false when the input is not one of them or there is no such list or row.
	bool PageList(MenuInput input);
	// False means the caller must not act on the interaction now.
	bool UpdateInteraction(double time, bool layoutPass, bool measurePopups);
	void ApplyScrollCommands();
	// Forgets both trees and what was derived from them.
	void ClearInteractionTrees();

	// What a model node's scene holds of the host.
	struct ModelSceneBinding {
		std::string node;
		const ModelSceneSpec *spec = nullptr;
		Rml::Element *element = nullptr;
		uint64_t lease = 0;
	};
	// One finger contact of the touch recogniser.
	struct TouchSample {
		double time = 0.0;
		float y = 0.0f;
	};
	struct Touch {
		bool active = false;
		bool dragging = false;
		bool scrolling = false;
		bool swiping = false;
		bool swipeAllowed = false;
		float start[2] = {0.0f, 0.0f};
		float startScrollTop = 0.0f;
		double startTime = 0.0;
		std::string container;
		std::string target;
		std::vector<TouchSample> samples;
	};
	// The inertial scroll a touch drag leaves behind; no container means none.
	struct Fling {
		std::string container;
		std::string focus;
		std::string modal;
		double position = 0.0;
		double velocity = 0.0;
		double time = 0.0;
	};
	// The overscroll rim of a touch scroll; no container means none.
	struct Rim {
		std::string container;
		bool bottom = false;
		bool released = false;
		float strength = 0.0f;
		float releaseStrength = 0.0f;
		double releaseTime = 0.0;
	};
	// The lit control, with a line feed and the highlighted row while its choice popup is open.
	std::string LitTarget() const;
	// Queues a focus cue when input moved the light away from previous.
	void CueLit(const std::string &previous, bool pointerInput);
	// The vector node of the touch rim band along the top or bottom edge.
	static Node RimNode(bool bottom);
	// The touch recogniser's steps.
	void BeginTouch();
	void SampleTouch();
	void MoveTouch();
	void ReleaseTouch();
	void EndTouch();
	void ResetTouch();
	// Whether the element is there and within the top modal.
	bool ScrollableInScope(Rml::Element *element) const;
	// The element of the touch's container, when it may still be scrolled.
	Rml::Element *TouchContainer() const;
	struct LoadLists {
		std::vector<std::string> controlIds;
		// The elements of the nodes whose control shows a value (neither a button nor a scroll
		// bar), in visiting order.
		std::vector<Rml::Element *> valueControls;
		// The popup and viewport nodes of every choice control.
		std::set<std::string> choicePopups;
	};

	// The element tree of a model, one element per node, into the view's context; none when the core
	// refuses the document or an element, and then nothing of it is left in the context.
	Rml::ElementDocument *BuildCanonicalDocument(const DocumentModel &model, const std::string &path,
	                                             std::map<std::string, Rml::Element *> &nodeElements);
	bool AppendCanonical(Rml::Element &parent, const Node &node, std::map<std::string, Rml::Element *> &nodeElements);
	// The element of a node of the shown document: from the node map, else by id; none when nothing
	// is shown.
	Rml::Element *CanonicalElement(const std::string &identifier) const;

	explicit Impl(Host &owner, std::shared_ptr<Canvas> view) : host(owner), canvas(std::move(view)) {}

	Host &host;
	uint8_t strict = 0;
	uint8_t problem = 0;
	std::shared_ptr<Canvas> canvas;
	std::shared_ptr<detail::Services> services;
	RuntimeStatistics statistics;
	detail::RendererSlot *slot = nullptr;
	double now = 0.0;
	std::string contextName;
	Rml::Context *context = nullptr;
	Rml::ElementDocument *root = nullptr;
	std::unique_ptr<Document> document;
	std::string documentPath;
	std::vector<ModelSceneBinding> modelScenes;
	Motion motion;
	State state;
	Interaction interaction;
	ValueControlView valueControls;
	ScrollbarView scrollbars;
	NumberControlView numberControls;
	Viewport viewport;
	LoadLists loadLists;
	Touch touch;
	Fling fling;
	Rim rim;
	std::map<std::string, Rml::Element *> elements;
	InteractionBranch controlTree;
	InteractionBranch modalTree;
	std::set<const Rml::Element *> interactionElements;
	std::unordered_map<std::string, Rml::Element *> controlElements; // the first element of an id
	std::map<std::string, bool> eligibility;
	EligibilityStamp eligibilityStamp;
	HudElement *hud = nullptr;
	uint8_t initialised = 0;
	uint8_t layoutInvalid = 1;
	uint8_t paintInvalid = 1;

	// What layout keeps between frames. now is the presentation time: it only grows.
	double nextUpdate = std::numeric_limits<double>::infinity();
	uint8_t interactionRequest = 0;
	uint8_t controlPaintRequest = 0;
	uint8_t focusRevealRequest = 0;
	std::string focusRequest;
	uint64_t seenRevision = 0;
	std::string rememberedFocus;
	std::vector<std::array<float, 2>> rememberedFocusLayout;
	// The authored modal chain the interaction last accepted, and the last chain error reported.
	std::vector<std::string> modalChain;
	std::string modalError;
	uint8_t rememberedFocusVisible = 0;
	// The primary pointer: its last raw window position and that position in the document.
	uint8_t pointerPresent = 0;
	uint8_t pointerPresentation = 0;
	float pointerWindow[2] = {0.0f, 0.0f};
	float pointer[2] = {0.0f, 0.0f};
	uint8_t touchPointer = 0;
	// The control a long press opened the detail of; empty when none.
	std::string longPressSubject;
	// The detail card: whose detail is shown (empty for none), whether the card follows the pointer
	// rather than the control, and where it was last put relative to its offset parent.
	std::string detailSubject;
	uint8_t detailPointerAnchored = 0;
	uint8_t cardPlaced = 0;
	float cardPosition[2] = {0.0f, 0.0f};
	// The element that draws the touch rim once made, the edge it was configured for, and the
	// left, top, width, height and opacity last written to it.
	Rml::Element *rimElement = nullptr;
	Node rimNode; // what the rim element was configured with; it keeps a pointer to it
	uint8_t rimConfigured = 0;
	uint8_t rimConfiguredBottom = 0;
	std::array<float, 5> rimWritten{};
	// Document events the touch recogniser raised, for the host to run.
	std::vector<std::string> gestureEvents;
	// The vector elements whose presentation transform changed since the last paint.
	std::vector<VectorElement *> changedProjections;

	// Events and state.
	// A state value read from a console variable or a view metric.
	struct StateSource {
		std::string state;
		std::string cvar; // empty for a view source
		std::string view; // empty for a console variable
		uint32_t kind = 0; // the declared kind: 0 number, 1 bool, 2 string
	};
	std::vector<StateSource> stateSources;
	// The last refresh's diagnostic; empty after a successful one.
	std::string stateSourceError;
	std::string readbackError; // the last refusal of the state's control readbacks
	StateValues completionWrites;
	// The state revision whose readbacks and enabled flags the interaction holds; all-ones while
	// nothing was pushed into the interaction it has now.
	uint64_t controlsRevision = ~uint64_t(0);
	uint8_t controlsChanged = 0;

	// The statistics the renderer counts into while the view has a slot, else the view's own.
	RuntimeStatistics &Statistics() { return slot != nullptr ? slot->statistics : statistics; }
	// After Configure: the element samples images and hands linear masks through the slot's renderer.
	void AttachBackEnd(VectorElement &element);

	// Motion application: one record per presented key, what they were built for, and the root font.
	struct AppliedInput {
		const PropertyKey *key = nullptr; // into appliedPrimary; none after a deferral
		Value value;
		bool overridden = false; // the value came from a state override
		Rml::Element *element = nullptr;
		bool deferred = false;
		std::string css;
		bool cssCurrent = false;
		bool cssStale = false; // rebuild the text from the value before comparing

		std::string AuthoredCss() const;
	};
	static std::optional<Value> Property(const State &state, const Motion &motion, const PropertyKey &key);
	// False without an element document or a retained document, or once the identity is lost.
	bool ApplyMotion(const RuntimeCanvasIdentity *identity);
	void Feedback(double time);
	// Plays a timeline; false, logged once, when it names a property its node lacks, which only a
	// model built outside the reader can hold.
	bool PlayMotion(const std::string &timeline, double time);
	std::vector<AppliedInput> appliedInputs;
	std::vector<const PropertyKey *> appliedKeys; // sorted, for binary search
	std::shared_ptr<const MotionValueMap> appliedPrimary;
	std::shared_ptr<const DocumentModel> appliedModel;
	bool appliedBuilt = false;
	std::string rootFontCss;
	float rootFontRatio = 0.0f;
	bool rootFontSet = false;
	std::vector<PropertyKey> deferredKeys;
	uint64_t appliedRevision = 0;
	uint8_t reapplyRequest = 1;
	// A refusal is logged once per node, property and message while a document stays loaded.
	std::set<std::string> loggedRefusals;
	// What changedProjections holds, so that an element joins it once.
	std::set<const VectorElement *> changedProjectionSet;

	// Choice popups and number editing.
	// The elements GetBounds found for ids of the shown document's nodes. The pointers stay valid
	// only because every path that destroys elements (closing, which each load runs, and shutting
	// down) empties it.
	std::unordered_map<std::string, Rml::Element *> boundsElements;
	// Whether what is shown has been laid out with area since it was loaded: until then its boxes
	// are no answer to give.
	uint8_t laidOut = 0;
	// A number operation's preparation: a canonical document and a valid time, the state sources
	// read cleanly, the interaction brought up to date; false with the reason in error.
	bool PrepareNumberEdit(double time, std::string &error);
	// Its first two steps.
	bool NumberEditReady(double time, std::string &error);
};

namespace detail {
// The steps of a frame that later subsystems fill; each is the least that keeps a view coherent
// until its own subsystem replaces it.
void ReadStateSources(Runtime::Impl &view);
// Forgets the applied records so the next application is a full pass; on load, publish and close.
void ResetMotionApplication(Runtime::Impl &view);
// True when a long press fired.
bool LongPress(Runtime::Impl &view);
void AdvanceFling(Runtime::Impl &view);
void AdvanceRim(Runtime::Impl &view);
// Events and state.
// Runs the completion programs of the timelines motion completed, at most 64 rounds; true when one
// was applied. Writes collect in writes, a requested focus in focus when given.
bool RunCompletions(Runtime::Impl &view, State &state, Motion &motion, double time, StateValues &writes,
                    std::string *focus);
void ApplyControlBindings(Runtime::Impl &view);
// The authored modals the state and motion show, outermost first; false when they do not form one
// nested chain.
bool VisibleModals(Runtime::Impl &view, const State &state, const Motion &motion, std::vector<std::string> &chain,
                   std::string &error);
bool ValidModals(Runtime::Impl &view, const State &state, const Motion &motion, std::string &error);
// Follows the shown chain into the interaction; a modal that comes into view starts scrolled to 0, 0.
void SyncModals(Runtime::Impl &view);
void ResetModalScroll(Runtime::Impl &view, const std::string &id);
// The element's border box projected into the container's client area (scrolling applied).
bool ProjectedBounds(Runtime::Impl &view, Rml::Element *element, Rml::Element *container, Rml::Vector2f &min,
                     Rml::Vector2f &max);
// Whether the focused element lies inside every scrolling ancestor's client area.
bool FocusVisible(Runtime::Impl &view);
// The element under the pointer that input may reach; none when the pointer is absent or outside.
Rml::Element *HitElement(Runtime::Impl &view);
// True when the reveal moved something.
bool RevealFocus(Runtime::Impl &view, bool keepAuthoredAxes);
// Applies motion and brings the core's layout and projections up to date now, as measured
// geometry must be before input acts on it; nothing without a context and a root element.
void RefreshLayout(Runtime::Impl &view);
// Offset, border size and client size of each element from the focus up to the document element.
std::vector<std::array<float, 2>> FocusLayout(Runtime::Impl &view);
void RememberFocusLayout(Runtime::Impl &view);
bool UpdateDetailSubject(Runtime::Impl &view);
bool PlaceDetailCard(Runtime::Impl &view);
// The first visible scrollable region that holds no control and overflows, inside the top modal.
Rml::Element *DetailArea(Runtime::Impl &view);

// Milliseconds of the steady clock between two readings, for the view's statistics.
inline double ElapsedMilliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
	return std::chrono::duration<double, std::milli>(to - from).count();
}

// The render-target size of a model scene whose border box projects to the box: false when it is
// not finite or exceeds the budget of 8192 pixels a side and 2^24 in all.
bool ModelSceneTarget(double borderWidth, double borderHeight, double boxWidth, double boxHeight, int &width,
                      int &height);
} // namespace detail

} // namespace velmor::ui
