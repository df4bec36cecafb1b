#include "ui/retained/runtime/Runtime.h"

#include <limits>
#include <mutex>

#include "ui/retained/controls/HudElement.h"
#include "ui/retained/controls/VectorElement.h"
#include "ui/retained/controls/VectorMask.h"
#include "ui/retained/render/Filters.h"
#include "ui/retained/render/Renderer.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementInstancer.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/runtime/BackEnds.h"
#include "ui/retained/runtime/InlineProperties.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

namespace detail {

// The shared core of every initialised view: the back ends, the instancers and the renderer pool.
struct Services {
	explicit Services(Host &owner)
	    : host(owner), owner(std::this_thread::get_id()), files(CreateFiles(owner)), system(CreateSystem(owner)),
	      fonts(CreateFonts(owner, *system)) {}
	~Services();

	Host &host;
	std::thread::id owner; // the system back end's owner thread too
	std::unique_ptr<Rml::FileInterface> files;
	std::unique_ptr<Rml::SystemInterface> system;
	std::unique_ptr<Rml::FontEngineInterface> fonts;
	CompositionLeaseTable *leases = nullptr;
	std::vector<std::unique_ptr<RendererSlot>> pool; // never shrunk
	Rml::ElementInstancerGeneric<VectorElement> vectorInstancer;
	Rml::ElementInstancerGeneric<HudElement> hudInstancer;
	std::unique_ptr<VectorMaskInstancer> maskInstancer;
	std::unique_ptr<StreakFilterInstancer> streakInstancer;
	std::unique_ptr<GlitchFilterInstancer> glitchInstancer;
	std::unique_ptr<LeafOpacityFilterInstancer> opacityInstancer;
	// The inline-property caches of the canonical tree, emptied when the services end.
	InlineProperties inlineProperties;
	uint8_t started = 0;

	// Views destroyed off the owner thread leave their context and slot here; the services keep
	// themselves alive until the owner thread removes them. The one cross-thread hand-off of the
	// runtime, so the one lock.
	struct Orphan {
		std::string contextName;
		RendererSlot *slot = nullptr;
	};
	std::mutex orphanLock;
	std::vector<Orphan> orphans;
	std::shared_ptr<Services> keepAlive;
};

namespace {

std::weak_ptr<Services> &ActiveServices() {
	static std::weak_ptr<Services> active;
	return active;
}

const char *const SECOND_HOST = "Live retained contexts must share the same host";
const char *const LEAKED_LEASE = "Retained context leaked a composition lease";

// Releases what the slot's renderer made and every lease it still holds, then returns the slot to
// the pool.
void ReleaseSlot(RendererSlot &slot, Host &host) {
	Renderer *renderer = slot.renderer.get();
	Rml::ReleaseTextures(renderer);
	Rml::ReleaseCompiledGeometry(renderer);
	renderer->EndFrame();
	renderer->DropRecording();
	// The pooled renderer keeps no cache entry that names a slot it no longer holds.
	renderer->EmptyLayerCache();
	renderer->ReleaseLayers(slot.leases);
	if (slot.leases != nullptr) {
		for (CompositionLease &lease : *slot.leases) {
			if (lease.renderer == renderer) {
				host.Log(true, LEAKED_LEASE);
				lease.Free();
			}
		}
	}
	slot.leases = nullptr;
	renderer->leases = nullptr;
	slot.inUse = 0;
}

} // namespace

Services::~Services() {
	// Its parsed effects point at the instancers and go before the core does.
	inlineProperties.Clear();
	// The core first: it releases the elements and decorators the instancers made.
	if (started != 0) {
		Rml::Shutdown();
	}
	maskInstancer.reset();
	streakInstancer.reset();
	glitchInstancer.reset();
	Rml::SetRenderInterface(nullptr);
	Rml::SetFileInterface(nullptr);
	Rml::SetSystemInterface(nullptr);
	Rml::SetFontEngineInterface(nullptr);
	opacityInstancer.reset();
	pool.clear();
	// The element instancers and the back ends go with the members, in reverse order.
}

// Removes the contexts and slots that views destroyed on other threads left behind.
void RemoveOrphans(Services &services) {
	if (std::this_thread::get_id() != services.owner) {
		return;
	}
	std::vector<Services::Orphan> orphans;
	std::shared_ptr<Services> keepAlive;
	{
		std::lock_guard<std::mutex> lock(services.orphanLock);
		orphans = std::move(services.orphans);
		services.orphans.clear();
		keepAlive = std::move(services.keepAlive);
	}
	for (const Services::Orphan &orphan : orphans) {
		Rml::RemoveContext(orphan.contextName);
		ReleaseSlot(*orphan.slot, services.host);
	}
	// keepAlive goes last; the caller holds a reference of its own.
}

ServicesBinding::ServicesBinding(Services &services, Runtime::Impl &impl)
    : binding(*services.system, impl.strict != 0 ? &impl.problem : nullptr, impl.now) {}

InlineProperties &InlinePropertiesOf(Services &services) {
	return services.inlineProperties;
}

Rml::FontEngineInterface &FontsOf(Services &services) {
	return *services.fonts;
}

std::atomic<uint64_t> &CanvasCounter() {
	static std::atomic<uint64_t> next{1};
	return next;
}

uint64_t &ContextCounter() {
	static uint64_t nextContext = 0;
	return nextContext;
}

} // namespace detail

using detail::RendererSlot;
using detail::Services;

Runtime::Runtime(Host &host) : canvas(std::make_shared<Canvas>()) {
	canvas->owner = std::this_thread::get_id();
	std::atomic<uint64_t> &next = detail::CanvasCounter();
	uint64_t number = next.load();
	while (number != std::numeric_limits<uint64_t>::max() && !next.compare_exchange_weak(number, number + 1)) {
	}
	if (number != std::numeric_limits<uint64_t>::max()) {
		canvas->number = number;
		canvas->generation = 1;
	}
	impl = std::make_unique<Impl>(host, canvas);
}

Runtime::~Runtime() {
	if (std::this_thread::get_id() == canvas->owner) {
		Shutdown();
	} else if (impl->initialised != 0 && impl->services != nullptr) {
		// Shutdown's gate refuses here, and the core may only be touched on its own thread: the
		// number view's clones go with the orphaned context's document, not from here.
		impl->numberControls.Abandon();
		Services &services = *impl->services;
		std::lock_guard<std::mutex> lock(services.orphanLock);
		services.orphans.push_back({impl->contextName, impl->slot});
		// Moved, not copied: this thread must never drop what may be the last reference.
		if (services.keepAlive == nullptr) {
			services.keepAlive = std::move(impl->services);
		}
		impl->services.reset();
	}
	canvas->alive = 0;
	impl.reset();
	canvas.reset();
}

bool Runtime::Mutate(bool force) {
	Canvas &c = *canvas;
	if (std::this_thread::get_id() != c.owner || c.alive == 0) {
		return false;
	}
	if (c.generation != 0) {
		c.generation++; // all-ones wraps to 0
	}
	if (c.inCallback != 0) {
		return false;
	}
	if (force) {
		return true;
	}
	return c.retired == 0 && c.number != 0 && c.generation != 0;
}

bool Runtime::Initialize() {
	if (!Mutate(false)) {
		return false;
	}
	if (impl->initialised != 0) {
		return true;
	}
	Host &host = impl->host;
	std::shared_ptr<Services> services = detail::ActiveServices().lock();
	if (services != nullptr && &services->host != &host) {
		host.Log(true, detail::SECOND_HOST);
		return false;
	}
	if (services == nullptr) {
		CompositionLeaseTable &leases = host.Leases() != nullptr ? *host.Leases() : host.CreateLeases();
		services = std::make_shared<Services>(host);
		services->leases = &leases;
		Rml::SetRenderInterface(nullptr);
		Rml::SetFileInterface(services->files.get());
		Rml::SetSystemInterface(services->system.get());
		Rml::SetFontEngineInterface(services->fonts.get());
		if (!Rml::Initialise()) {
			return false;
		}
		services->started = 1;
		services->maskInstancer = std::make_unique<VectorMaskInstancer>();
		services->streakInstancer = std::make_unique<detail::StreakFilterInstancer>();
		services->glitchInstancer = std::make_unique<detail::GlitchFilterInstancer>();
		services->opacityInstancer = std::make_unique<detail::LeafOpacityFilterInstancer>();
		Rml::Factory::RegisterElementInstancer("tz-vector", &services->vectorInstancer);
		Rml::Factory::RegisterElementInstancer("tz-node", &services->vectorInstancer);
		Rml::Factory::RegisterElementInstancer("tz-hud", &services->hudInstancer);
		Rml::Factory::RegisterDecoratorInstancer("tz-mask", services->maskInstancer.get());
		Rml::Factory::RegisterFilterInstancer("streak", services->streakInstancer.get());
		Rml::Factory::RegisterFilterInstancer("glitch", services->glitchInstancer.get());
		Rml::Factory::RegisterFilterInstancer("tz-opacity", services->opacityInstancer.get());
		detail::ActiveServices() = services;
	}
	impl->services = services;
	{
		detail::ServicesBinding binding(*services, *impl);
		detail::RemoveOrphans(*services);

		RendererSlot *slot = nullptr;
		for (const std::unique_ptr<RendererSlot> &candidate : services->pool) {
			if (candidate->inUse == 0) {
				slot = candidate.get();
				slot->statistics = RuntimeStatistics();
				break;
			}
		}
		if (slot == nullptr) {
			services->pool.push_back(std::make_unique<RendererSlot>());
			slot = services->pool.back().get();
			slot->renderer = std::make_unique<detail::Renderer>(host, slot->statistics);
		}
		slot->inUse = 1;
		slot->statistics.collectTimings = 1;
		slot->leases = services->leases;
		slot->renderer->leases = services->leases;
		impl->slot = slot;

		const std::string name = "velmor-retained-" + std::to_string(++detail::ContextCounter());
		impl->context = Rml::CreateContext(name, Rml::Vector2i(1280, 720), slot->renderer.get(), nullptr);
		if (impl->context != nullptr) {
			impl->contextName = name;
			impl->initialised = 1;
			return true;
		}
		detail::ReleaseSlot(*slot, host);
		impl->slot = nullptr;
	}
	// The last reference going ends the core: a failed first view leaves nothing started.
	impl->services.reset();
	return false;
}

void Runtime::Shutdown() {
	if (!Mutate(true)) {
		return;
	}
	if (const std::shared_ptr<PreparedDocument::Data> data = canvas->pending.lock()) {
		data->pending = false;
		data->staging.reset();
	}
	canvas->pending.reset();
	if (impl->initialised == 0) {
		return;
	}
	Impl &view = *impl;
	view.valueControls.Reset();
	view.scrollbars.Reset();
	view.numberControls.Reset();
	{
		detail::ServicesBinding binding(*view.services, view);
		detail::RemoveOrphans(*view.services);
		Rml::RemoveContext(view.contextName);
		RendererSlot &slot = *view.slot;
		detail::ReleaseSlot(slot, view.host);
		view.statistics = slot.statistics;
		view.slot = nullptr;
	}
	for (const Impl::ModelSceneBinding &binding : view.modelScenes) {
		if (binding.lease != 0) {
			view.host.ReleaseModelScene(binding.lease);
		}
	}
	view.modelScenes.clear();
	view.elements.clear();
	view.boundsElements.clear();
	view.laidOut = 0;
	view.ClearInteractionTrees();
	view.loadLists = Impl::LoadLists();
	view.hud = nullptr;
	view.rimElement = nullptr;
	view.rimConfigured = 0;
	view.rimWritten = {};
	view.document.reset();
	const DocumentModel empty;
	view.motion.Reset(empty);
	detail::ResetMotionApplication(view);
	view.state = State();
	view.stateSources.clear();
	view.stateSourceError.clear();
	view.controlsRevision = ~uint64_t(0);
	view.interaction.Reset(empty);
	view.loadLists.controlIds.clear();
	view.ResetTouch();
	view.initialised = 0;
	view.now = 0.0;
	view.contextName.clear();
	view.context = nullptr;
	view.root = nullptr;
	view.services.reset();
}

RuntimeCanvasIdentity Runtime::CanvasIdentity() const {
	const Canvas &c = *canvas;
	if (std::this_thread::get_id() != c.owner || c.alive == 0 || c.retired != 0) {
		return {};
	}
	return {c.number, c.generation};
}

int Runtime::NativeVacancy() const {
	const Canvas &c = *canvas;
	// The thread first: the flags are the owner thread's to read.
	if (std::this_thread::get_id() != c.owner || c.alive == 0 || c.retired != 0 || c.inCallback != 0) {
		return 2;
	}
	return impl->interaction.NativeDocumentVacancy();
}

bool Runtime::HasActiveCanvasCallback() const {
	return std::this_thread::get_id() != canvas->owner || canvas->inCallback != 0;
}

void Runtime::RetireCanvasOwner() {
	if (std::this_thread::get_id() != canvas->owner) {
		return;
	}
	canvas->retired = 1;
	Mutate(true);
}

bool Runtime::ObserveNumberNativeCandidate(NumberNativeCandidate &candidate) const {
	if (CanvasIdentity().generation == 0 || canvas->inCallback != 0 || impl->document == nullptr ||
	    impl->root == nullptr) {
		return false;
	}
	return impl->interaction.ObserveNumberNativeCandidate(candidate);
}

bool Runtime::IsLoaded() const {
	return impl->root != nullptr;
}

void Runtime::InvalidatePaint() {
	impl->paintInvalid = 1;
}

void Runtime::InvalidateLayout() {
	impl->layoutInvalid = 1;
	impl->paintInvalid = 1;
}

RuntimeStatistics Runtime::Statistics() const {
	RuntimeStatistics statistics = impl->slot != nullptr ? impl->slot->statistics : impl->statistics;
	// The view's own reference: taking one from the weak pointer here could end the services on
	// whichever thread asked.
	if (const Services *services = impl->services.get()) {
		statistics.rendererSlots = services->pool.size();
		statistics.liveContexts = 0;
		for (const std::unique_ptr<RendererSlot> &slot : services->pool) {
			statistics.liveContexts += slot->inUse;
		}
	}
	return statistics;
}

} // namespace velmor::ui
