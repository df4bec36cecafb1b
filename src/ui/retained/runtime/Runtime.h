#pragma once

// One retained view. The engine's retained UI host makes one per view on the thread that drives
// it and hands it the host; every mutating operation passes the owner-thread gate first, and the
// first view to initialise starts the shared UI core, the last to shut down ends it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/hud/HudPrimitive.h"
#include "ui/retained/RetainedDocument.h"
#include "ui/retained/Viewport.h"
#include "ui/retained/document/Document.h"
#include "ui/retained/document/edit/DocumentEdit.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/TextEdit.h"
#include "ui/retained/interaction/Interaction.h"
#include "ui/retained/controls/NumberGeometry.h"
#include "ui/retained/state/EventEvaluation.h"

namespace velmor::ui {

struct NumberNativeCandidate;

// The console's word for a menu input ("next" .. "pageDown"), and back; the words are exact.
const char *MenuInputWord(MenuInput input);
bool MenuInputFromWord(const std::string &word, MenuInput &input);

// (0, 0) means the view has no valid identity.
struct RuntimeCanvasIdentity {
	uint64_t number = 0;
	uint64_t generation = 0;

	bool operator==(const RuntimeCanvasIdentity &) const = default;
};

// The per-view counters and timings (durations in milliseconds of the steady clock). A frame clears
// all but the live-geometry counts; liveContexts and rendererSlots are filled in by Statistics.
struct RuntimeStatistics {
	uint8_t collectTimings = 0;
	double frameMs = 0.0;
	double updateMs = 0.0;
	double renderMs = 0.0;
	double vectorCompileMs = 0.0;
	double vectorUploadMs = 0.0;
	double animationMs = 0.0;
	double layoutMs = 0.0;
	double stateSourceMs = 0.0;
	double motionMs = 0.0;
	double applyMs = 0.0;
	double hostDrawMs = 0.0;
	uint64_t layoutUpdates = 0;
	uint64_t interactionUpdates = 0;
	uint64_t vectorElements = 0;
	uint64_t pathsCompiled = 0;
	uint64_t cacheHits = 0;
	uint64_t uploads = 0;
	uint64_t vectorBytes = 0; // meshes drawn: six doubles per vertex, one 32-bit integer per index
	uint64_t hitTestPreparedFirst = 0;
	uint64_t hitTestPreparedSecond = 0;
	uint64_t hitFilterEvaluations = 0;
	uint64_t geometriesCompiled = 0;
	uint64_t draws = 0;
	uint64_t verticesDrawn = 0;
	uint64_t indicesDrawn = 0;
	uint64_t liveGeometries = 0;
	uint64_t liveGeometryBytes = 0;
	uint64_t reusedGeometryBytes = 0;
	uint64_t layersMaterialised = 0;
	uint64_t layerComposites = 0;
	uint64_t peakLayerDepth = 0;
	uint64_t compositesWithoutLayer = 0;
	uint64_t cachedLayersUsed = 0;
	uint64_t framesReplayed = 0;
	uint64_t caretLegacyTexts = 0;
	uint64_t directMasks = 0;
	uint64_t maskSnapshots = 0;
	uint64_t maskApplications = 0;
	uint64_t peakLayerTargets = 0;
	uint64_t multiplyEmulatedDraws = 0;
	uint64_t backdropComposites = 0;
	uint64_t backdropFallbacks = 0;
	uint64_t geometryClipMasks = 0;
	uint64_t clipMaskFallbacks = 0;
	uint64_t liveContexts = 0;
	uint64_t rendererSlots = 0;
	uint64_t presentedValuesApplied = 0;

	bool operator==(const RuntimeStatistics &) const = default;
};

// How a prepared document edit is staged: the path it loads under, the viewport and time it is laid
// out at, and the host's state for it.
struct RuntimeDocumentOptions {
	std::string path;
	Viewport viewport;
	double time = 0.0;
	bool reducedMotion = false;
	StateValues stateValues;
};

// Where a text stops fitting a text node's width: the byte offset of the first character that does
// not fit (never 0, -1 when all fits) and of the last space before it (-1 when none).
struct TextFit {
	bool overflows = false;
	int overflowIndex = -1;
	int lastSpaceIndex = -1;
};

// The focused number control's edit as an editor attaches to it: the control, its edit view, the
// interaction's open edit, and whether a native editor bound to it has work in progress.
struct NumberEditorContext {
	std::string control;
	NumberClipboardView view;
	OpenNumberEdit edit;
	bool busy = false;
};

class Runtime {
public:
	// The longest text QueryTextFit answers for, in bytes.
	static constexpr size_t TEXT_FIT_LIMIT = 65536;

	struct Canvas;
	struct Impl;

	// A document edit built and laid out off the live view, published later in one swap. Dropping
	// it clears its pending flag, so a dropped one can never be published.
	class PreparedDocument {
	public:
		struct Data;

		PreparedDocument();
		PreparedDocument(PreparedDocument &&other) noexcept;
		PreparedDocument &operator=(PreparedDocument &&other) noexcept;
		~PreparedDocument();

		std::shared_ptr<Data> data;
	};

	// What an event did: the state it wrote and the actions it raised, in order.
	struct EventEffects {
		StateValues writes;
		std::vector<ActionInvocation> actions;
	};

	explicit Runtime(Host &host);
	// On the owner thread: Shutdown. From another thread nothing of the core is touched: the
	// view's context and slot are handed to the shared services, which remove them on the owner
	// thread's next Initialize or Shutdown.
	~Runtime();
	Runtime(const Runtime &) = delete;
	Runtime &operator=(const Runtime &) = delete;

	// Starts or joins the shared core and creates the view's context; true also when it already was.
	bool Initialize();
	// Ends the context and returns the view to its constructed state.
	void Shutdown();
	// The owner-thread gate: every mutating operation calls Mutate(false) first, teardown Mutate(true).
	bool Mutate(bool force);
	RuntimeCanvasIdentity CanvasIdentity() const;
	// 2 unavailable, else the interaction's: 0 free, 1 occupied.
	int NativeVacancy() const;
	bool HasActiveCanvasCallback() const;
	void RetireCanvasOwner();
	bool ObserveNumberNativeCandidate(NumberNativeCandidate &candidate) const;
	bool IsLoaded() const;
	void InvalidatePaint();
	void InvalidateLayout();
	RuntimeStatistics Statistics() const;
	// Presents captured HUD drawing through the view's one "tz-hud" element; only the HUD artwork
	// catalog can present it. False with the reason, the previous presentation kept.
	bool SetHudPresentation(const std::vector<HudPrimitive> &primitives, const Viewport &viewport,
	                        std::string &error);
	// The HUD element's entry count and the paths it has tessellated in all; false before the
	// first presentation made it.
	bool HudCounts(uint64_t &entries, uint64_t &pathsCompiled) const;

	// Parses and validates the text and, when it reads, shows it under path; false with the
	// reader's diagnostics, the shown document unchanged.
	bool LoadDocument(const std::string &text, const std::string &path, std::vector<Diagnostic> &diagnostics);
	// Shows a copy sharing the document's text and model; false without a diagnostic for a document
	// with no text.
	bool LoadDocument(const Document &document, const std::string &path, std::vector<Diagnostic> &diagnostics);
	// Shows plain markup with none of the document machinery; false, the shown document unchanged,
	// when the core refuses it.
	bool LoadMarkup(const std::string &markup, const std::string &sourceUrl);
	void CloseDocument();
	std::optional<PreparedDocument> PrepareDocument(RuntimeCanvasIdentity identity, const DocumentEdit::Prepared &prepared,
	                                                RuntimeDocumentOptions options, std::vector<Diagnostic> &diagnostics);
	bool CanPublishDocument(const DocumentEdit &edit, const DocumentEdit::Prepared &prepared,
	                        const PreparedDocument &preparedDocument) const;
	bool PublishDocument(DocumentEdit &edit, DocumentEdit::Prepared &prepared, PreparedDocument &preparedDocument,
	                     DocumentEditReceipt &receipt);
	// Destroys the staged view of the canvas's last prepared document; false when the gate refuses.
	bool AbortPreparedDocument();

	// Lays the view out for the viewport at the presentation time (a time that is not finite or older
	// leaves the clock alone); false without a shown document or with an empty viewport.
	bool Layout(const Viewport &viewport, double time);
	// Lays the view out, prepares its model scenes and paints it through the host; false when any
	// of that failed (a model-scene failure is logged).
	bool Frame(const Viewport &viewport, double time);
	// Under reduced motion the timelines that are not essential jump to their end.
	void SetReducedMotion(bool reduced, double time);
	// Forwarded to the view's motion whatever is shown; false when the gate or the motion refuses.
	bool PauseTimeline(const std::string &timeline, double time);
	bool ResumeTimeline(const std::string &timeline, double time);
	bool CancelTimeline(const std::string &timeline, CancelPolicy policy, double time);

	// What the view's controls queued for the application, in order; an overflow of the queue is
	// logged once per call that finds it. Empty when the gate refuses.
	std::vector<ControlAction> TakeActions();
	std::vector<InteractionCue> TakeCues();
	// The invocation an action descriptor of the shown document resolves to; given a meter, the
	// arguments' work counts on it.
	bool ResolveAction(const std::string &action, ActionInvocation &out, std::string &error,
	                   const StateValue *input = nullptr, ExpressionMeter *meter = nullptr) const;
	// False for a control whose enabled flag the state binds.
	bool SetControlEnabled(const std::string &control, bool enabled, double time);
	// Accepted counts only when the state sources read cleanly just before.
	bool AcknowledgeControlProposal(const std::string &control, uint64_t token, bool accepted);
	// Whether the shown document was loaded from this text under this path; false off the owner
	// thread, in a canvas callback or without a document.
	bool SourceMatches(const std::string &source, const std::string &path) const;
	// Edits of an element of a plain markup view, by element id; false while a canonical document
	// is shown. The text is shown as text, never read as markup.
	bool SetProperty(const std::string &element, const std::string &property, const std::string &value);
	bool SetText(const std::string &element, const std::string &text);

	// Menu input: a press or release from the keyboard, a pad or the console.
	void MenuAction(MenuInput input, bool pressed, double time);
	// Moves the focus to the control and scrolls it into view; true when the interaction took it.
	bool FocusControl(const std::string &id, double time);
	std::string FocusedControl() const;
	// Whether a modal, authored or the host's, holds the input.
	bool ModalOpen() const;
	// The host's own modals: a node inside the top one takes the input until it is popped.
	bool PushModal(const std::string &id, double time);
	bool PopModal(double time);
	// Whether a collected back or control action may still run: raised in the current modal scope
	// and, for a control, by one that may still be activated.
	bool CanDispatchModalBack(const ControlAction &action, double time);
	bool CanDispatchControlAction(const ControlAction &action, double time);
	bool CanActivateControl(const std::string &id, double time);
	// The focused control's accept prompt when it names a "#str_" key, else the fallback; empty when
	// nothing focused may be activated.
	std::string AcceptPrompt(const std::string &fallback, double time);

	// The pointer, in window coordinates; a non-finite coordinate marks it absent.
	void PointerMove(float x, float y, double time);
	// The primary button.
	void PointerButton(bool pressed, double time);
	// One wheel notch; only the sign of steps counts.
	void PointerWheel(int steps, double time);
	// Scrolls the detail area; true when it moved.
	bool ScrollDetail(float amount, double time);
	// Ends touch, fling, press and hover without firing anything.
	void CancelInput(double time);
	// Whether the pointer is a finger; switching to the mouse ends a touch in progress.
	void SetTouchPointer(bool touch);
	// The document events the touch recogniser raised since the last call, in order.
	std::vector<std::string> TakeGestureEvents();
	// Lets go of every button and key the interaction holds.
	void ReleaseInputSources();
	// The control under the pointer; empty when none.
	std::string HoveredControl() const;

	// Presented values: the state's override of the node's property, else what motion produced.
	std::optional<Value> PresentedValue(const std::string &node, const std::string &property) const;
	// Plays a timeline on the view's motion at the time (the view's time when that is later); false
	// when the gate refuses or the shown document declares no such timeline.
	bool PlayTimeline(const std::string &timeline, double time);

	// Events and state.
	// Runs the document's event as one transaction at the later of the time and the view's time;
	// fills the effects only on success, and on failure leaves state, motion and time as they were.
	// Given a meter, the evaluation's work counts on it: a caller running many events in one frame
	// bounds them together.
	bool RunEvent(const std::string &name, double time, EventEffects &effects, std::string &error,
	              const StateValues &application, const ActionValidator &validator, uint32_t budget,
	              ExpressionMeter *meter = nullptr);
	bool GetStateValue(const std::string &name, StateValue &value) const;
	// With includeSourced false, the values read from console variables and the view are left out.
	StateValues GetState(bool includeSourced) const;
	// Writes application-owned values; a finite later time raises the view's time.
	bool SetState(const StateValues &values, std::string &error, double time);
	// Grows with every change of the live state; hosts poll it.
	uint64_t StateRevision() const;
	bool GetPresentationAlias(const std::string &alias, std::string &text) const;
	bool SetPresentationAlias(const std::string &alias, const std::string &value, bool overrideExpression,
	                          std::string &error);
	// What the frame's completion programs wrote for the application since the last call.
	StateValues TakeCompletionWrites();
	bool HasEvent(const std::string &name) const;

	// Instance snapshots: the view's whole live state as one JSON text bound to the shown document
	// and its path. Saving changes nothing and leaves snapshot untouched on failure; restoring
	// checks everything first and changes nothing on failure. Both take the host's presentation
	// time (the view's clock when that is later).
	bool SaveSnapshot(std::string &snapshot, std::string &error, double presentationTime) const;
	bool RestoreSnapshot(const std::string &snapshot, std::string &error, double presentationTime);

	// Where the text, shown in the text node's face, letter spacing and text-transform, stops fitting
	// the node's content width; false for a node that is not a visible text node with a face and a
	// width, text over TEXT_FIT_LIMIT, a transform that changes the text's length, or text no
	// left-to-right run can be built for.
	bool QueryTextFit(const std::string &nodeId, const std::string &text, TextFit &fit) const;

	// Choice popups and single controls (runtime/ChoiceQueries.cpp). A popup operation first brings
	// layout up to date at the time, since the popup acts on measured geometry, then forwards to the
	// interaction; false when the gate, the document, the time or the state sources refuse. The
	// queries pass no gate and change nothing.
	bool OpenChoicePopup(const std::string &id, double time);
	// The token is the open popup's, read from the widget state; a stale one is refused.
	bool CloseChoicePopup(const std::string &id, uint64_t popupToken, double time);
	// Only while the popup's scroll readback belongs to the current layout.
	bool ScrollChoicePopup(const std::string &id, uint64_t popupToken, ScrollStep step, double time);
	std::optional<ControlState> GetControlState(const std::string &id) const;
	// The choice-scroll geometry is reported unavailable while the view has no area.
	std::optional<WidgetHostView> GetWidgetState(const std::string &id) const;
	std::optional<NumberGeometry> GetNumberGeometry(const std::string &id) const;
	// An authored scroll bar's offset in dp, as a snapshot would save it; none for another id.
	std::optional<double> GetScrollOffsetDp(const std::string &id) const;
	// The node's border box in document pixels; false while the view has no area or for an id that
	// names no element.
	bool GetBounds(const std::string &id, Bounds &out) const;

	// Number editing (runtime/NumberEditing.cpp). Each operation passes the gate, brings the state
	// sources and the interaction up to date at the time (refused without a canonical document or
	// with a time that is negative or not finite) and forwards to the interaction; the first refusal
	// names itself in error. The native operations need only a shown document.
	bool QueryNumberDrafts(NumberDraftSummary &summary, std::string &error, double time);
	bool SetNumberNotice(const std::string &id, const NumberEditIdentity &identity, NumberEditNotice notice,
	                     std::string &error, double time);
	bool BeginNumberEdit(const std::string &id, std::string &error, double time);
	bool DiscardNumberDrafts(const NumberDraftBarrier &barrier, std::string &error, double time);
	bool CommitNumberEdit(const std::string &id, const NumberEditIdentity &identity, std::string &error, double time);
	bool ApplyNumberInput(const std::string &id, const NumberEditIdentity &identity, const TextInputEvent &event,
	                      std::string &error, double time);
	bool ResolveNumberConflict(const std::string &id, const NumberEditIdentity &identity, bool keepLocal,
	                           std::string &error, double time);
	bool UndoNumberEdit(const std::string &id, const NumberEditIdentity &identity, bool redo, std::string &error,
	                    double time);
	bool ReplaceNumberSelection(const std::string &id, const NumberEditIdentity &identity, const std::string &text,
	                            std::string &error, double time);
	bool SetNumberSelection(const std::string &id, const NumberEditIdentity &identity, uint64_t anchor,
	                        uint64_t caret, std::string &error, double time);
	// Reports only through its result.
	bool CancelNumberEdit(const std::string &id, const NumberEditIdentity &identity, double time);
	// Caret movement and deletion over the caret stops of the edit text as laid out now; word-wise
	// commands are refused, a number field has no word boundaries.
	bool NumberCommand(const std::string &id, const NumberEditIdentity &identity, TextEditCommand command,
	                   bool extend, std::string &error, double time);
	// Moves the focus to the draft's control; needs a view with area.
	bool FocusNumberDraft(const NumberDraftBarrier &barrier, const std::string &id, std::string &error, double time);
	// The focused number control's open edit, when an editor may take it.
	std::optional<NumberEditorContext> QueryNumberEditor(std::string &error, double time);
	// Replaces view by the native editor's published view only when that carries exactly the
	// barrier's identities and revisions; otherwise view is left as it was.
	bool RefreshNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorView &view, std::string &error,
	                         double time);
	// The editor identity must name the focused control's open edit.
	bool AttachNumberNative(const TextEditorIdentity &editor, const NativeTextIdentity &native,
	                        NativeTextEditorBarrier &barrier, std::string &error, double time);
	bool BeginNumberNativeCollection(const NativeTextEditorBarrier &barrier, const NativeTextCollection &collection,
	                                 NativeTextEditorBarrier &next, std::string &error);
	bool CompleteNumberNativeCollection(const NativeTextEditorBarrier &barrier,
	                                    const NativeTextCollection &collection, NativeTextEditorBarrier &next,
	                                    std::string &error);
	bool ApplyNumberNative(const NativeTextEditorBarrier &barrier, const NativeTextOffer &offer,
	                       NativeTextEditorReceipt &receipt, std::string &error);
	bool SettleNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                        std::string &error);
	// Empty when refused.
	Interaction::NativeSettlementHandle PrepareNumberNativeSettlement(const NativeTextEditorBarrier &barrier,
	                                                                  std::string &error);
	bool PublishNumberNativeSettlement(Interaction::NativeSettlement &settlement, NativeTextEditorReceipt &receipt);
	bool RetireNumberNative(const NativeTextEditorBarrier &barrier, NativeTextEditorReceipt &receipt,
	                        std::string &error);
	bool RetireNumberNativeExact(const NativeTextIdentity &native, const TextEditorIdentity &editor);
	bool IsNumberNativeCurrent(const NativeTextEditorBarrier &barrier) const;
	// 0 the exact binding is attached, 1 absent, 2 undetermined (also for a view with nothing left
	// of it).
	int QueryNumberNativePresence(const NativeTextIdentity &native, const TextEditorIdentity &editor) const;

private:
	friend struct RuntimeTestAccess;

	bool LoadCanonical(std::unique_ptr<Document> document, const std::string &path,
	                   std::vector<Diagnostic> &diagnostics);

	std::shared_ptr<Canvas> canvas;
	std::unique_ptr<Impl> impl;
};

} // namespace velmor::ui
