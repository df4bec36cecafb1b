// One frame of a view: layout, the model scenes it shows, painting through the host, and the focus
// a completion asked for.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ui/retained/controls/ModelScenes.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/document/MarkupCss.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/ElementUtilities.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace detail {
namespace {

const char *const SCENE_BUDGET = "Projected model scene exceeds its render-target budget";
const char *const SCENE_FAILED = "Model scene preparation failed";
const char *const SCENE_PROJECTION = "Model scene has no retained image projection";

constexpr double SCENE_SIDE_LIMIT = 8192.0;
constexpr double SCENE_AREA_LIMIT = 16777216.0;

} // namespace

bool ModelSceneTarget(double borderWidth, double borderHeight, double boxWidth, double boxHeight, int &width,
                      int &height) {
	// A degenerate transform gives NaN or infinity: it must fail the budget, never reach the
	// conversion to int.
	const double byWidth = boxWidth / borderWidth;
	const double byHeight = boxHeight / borderHeight;
	if (!std::isfinite(byWidth) || !std::isfinite(byHeight)) {
		return false;
	}
	const double scale = std::max({1.0, byWidth, byHeight});
	const double w = std::ceil(borderWidth * scale);
	const double h = std::ceil(borderHeight * scale);
	if (!(w <= SCENE_SIDE_LIMIT) || !(h <= SCENE_SIDE_LIMIT) || !(w * h <= SCENE_AREA_LIMIT) || !(w >= 1.0) ||
	    !(h >= 1.0)) {
		return false;
	}
	width = static_cast<int>(w);
	height = static_cast<int>(h);
	return true;
}

namespace {

// Renders every visible model scene at its projected size; false, logged, at the first failure.
bool PrepareModelScenes(Runtime::Impl &view, bool &rendered) {
	rendered = false;
	Host &host = view.host;
	for (Runtime::Impl::ModelSceneBinding &entry : view.modelScenes) {
		Rml::Element *element = entry.element;
		if (element == nullptr || entry.spec == nullptr || !element->IsVisible(true)) {
			continue;
		}
		const double borderWidth = element->GetOffsetWidth();
		const double borderHeight = element->GetOffsetHeight();
		Rml::Rectanglef box;
		if (!(borderWidth > 0.0) || !(borderHeight > 0.0) ||
		    !Rml::ElementUtilities::GetBoundingBox(box, element, Rml::BoxArea::Border)) {
			continue;
		}
		int width = 0;
		int height = 0;
		if (!ModelSceneTarget(borderWidth, borderHeight, box.Width(), box.Height(), width, height)) {
			host.Log(true, SCENE_BUDGET);
			return false;
		}
		ModelScene scene;
		std::string error;
		if (!ResolveModelScene(*entry.spec, view.state.values.Read(), scene,
		                       error)) {
			host.Log(true, error);
			return false;
		}
		if (entry.lease == 0) {
			entry.lease = NewModelSceneLease();
		}
		std::string source;
		error.clear();
		const double time = view.motion.reducedMotion ? 0.0 : view.now;
		if (entry.lease == 0 || !host.RenderModelScene(entry.lease, scene, width, height, time, source, error) ||
		    !ValidImageSource(source)) {
			host.Log(true, error.empty() ? SCENE_FAILED : error);
			return false;
		}
		auto *vector = dynamic_cast<VectorElement *>(element);
		if (vector == nullptr || !vector->SetImageSource(source)) {
			host.Log(true, SCENE_PROJECTION);
			return false;
		}
		rendered = true;
	}
	return true;
}

} // namespace
} // namespace detail

bool Runtime::Frame(const Viewport &viewport, double time) {
	// 1.
	if (!Mutate(false)) {
		return false;
	}
	Impl &view = *impl;
	using Clock = std::chrono::steady_clock;
	// 2. The live-geometry counts are the renderer's and survive the frame.
	{
		RuntimeStatistics &statistics = view.Statistics();
		const uint64_t liveGeometries = statistics.liveGeometries;
		const uint64_t liveGeometryBytes = statistics.liveGeometryBytes;
		statistics = RuntimeStatistics();
		statistics.liveGeometries = liveGeometries;
		statistics.liveGeometryBytes = liveGeometryBytes;
		statistics.collectTimings = view.host.CollectTimings() ? 1 : 0;
	}
	const bool timing = view.Statistics().collectTimings != 0;
	const Clock::time_point frameStart = timing ? Clock::now() : Clock::time_point();
	// 3.
	if (!Layout(viewport, time) || view.slot == nullptr) {
		return false;
	}
	RuntimeStatistics &statistics = view.Statistics();
	// 4.
	detail::ServicesBinding binding(*view.services, view);
	detail::Renderer &renderer = *view.slot->renderer;
	// 5.
	bool scenesRendered = false;
	if (!detail::PrepareModelScenes(view, scenesRendered)) {
		return false;
	}
	if (scenesRendered) {
		view.paintInvalid = 1;
		renderer.replayable = false;
		renderer.recording = false;
		// What the cached layers hold was drawn for another picture.
		renderer.EmptyLayerCache();
	}
	// 6.
	const Clock::time_point paintStart = timing ? Clock::now() : Clock::time_point();
	// 7. A new size invalidates what the cached layers and the recording hold.
	renderer.BeginFrame(viewport.width, viewport.height);
	// The vector element sets presentation transforms through the core's style until it projects
	// them itself: the core brings them in before the paint.
	if (!view.changedProjections.empty()) {
		view.context->Update(true);
	}
	// 8. Replay when nothing but live values changed since the recorded frame.
	bool record = false;
	bool replayed = false;
	if (view.host.CanReplayFrames() && view.document != nullptr && view.paintInvalid == 0 &&
	    std::none_of(view.loadLists.valueControls.begin(), view.loadLists.valueControls.end(),
	                 [](const Rml::Element *element) { return element->IsVisible(true); })) {
		record = true;
		bool projected = true;
		if (!view.changedProjections.empty()) {
			view.context->GetRootElement()->UpdateGeometryForProjection();
			for (VectorElement *element : view.changedProjections) {
				if (!element->UpdateReplayProjection()) {
					projected = false;
					break;
				}
			}
		}
		replayed = projected && renderer.ReplayAllowed() && renderer.Replay();
	} else if (!view.changedProjections.empty()) {
		view.context->GetRootElement()->UpdateGeometryForProjection();
	}
	// 9-10. Otherwise the core renders the frame, recorded when it may be replayed later.
	if (!replayed) {
		renderer.RenderFrame(record, [&view] { view.context->Render(); });
	}
	view.paintInvalid = 0;
	view.changedProjections.clear();
	// 11.
	if (view.document == nullptr || statistics.layoutUpdates != 0 || view.interactionRequest != 0) {
		view.UpdateInteraction(-1.0, true, false);
	}
	// 12. The focus a completion asked for moves after the frame is painted.
	if (!view.focusRequest.empty()) {
		const std::string request = std::move(view.focusRequest);
		view.focusRequest.clear();
		view.pointerPresentation = 0;
		view.interaction.SetPointerPresentation(false);
		if (view.interaction.Focus(request)) {
			detail::RevealFocus(view, false);
			view.Feedback(view.now);
		}
	}
	// 13.
	if (timing) {
		const Clock::time_point end = Clock::now();
		statistics.frameMs = detail::ElapsedMilliseconds(frameStart, end);
		statistics.updateMs = detail::ElapsedMilliseconds(frameStart, paintStart);
		statistics.renderMs = detail::ElapsedMilliseconds(paintStart, end);
	}
	// 14.
	return !renderer.failure;
}

} // namespace velmor::ui
