/*
 * Holds the state shared by the whole core: the host's interfaces, the contexts, and the render
 * managers the contexts draw through. The host sets the interfaces, calls Initialise and then
 * makes contexts. Shutdown undoes this in reverse, contexts before managers and managers before
 * the font engine. No lock guards the state, so callers must keep to one thread at a time.
 */
#include "ui/retained/rml/Core.h"

#include <utility>

#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/CoreInternal.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/interfaces/Log.h"
#include "ui/retained/rml/interfaces/RenderInterface.h"
#include "ui/retained/rml/render/RenderManager.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"

namespace velmor::rml {

namespace {

// Owns the contexts and render managers. The interfaces are borrowed: nothing here deletes them,
// so the host keeps them alive until Shutdown has returned.
struct CoreState {
	RenderInterface *render_interface = nullptr;
	FileInterface *file_interface = nullptr;
	SystemInterface *system_interface = nullptr;
	FontEngineInterface *font_interface = nullptr;
	bool initialised = false;
	Vector<UniquePtr<Context>> contexts;
	// One per render interface a context was made with, in the order they were made.
	Vector<std::pair<RenderInterface *, UniquePtr<RenderManager>>> render_managers;
};

CoreState &State() {
	// Built on the first call, so the setters work before Initialise.
	static CoreState state;
	return state;
}

} // namespace

namespace detail {

CoreTestHooks &TestHooks() {
	// Kept apart from CoreState, so the counters carry on across Shutdown.
	static CoreTestHooks hooks;
	return hooks;
}

// Finds the manager by the interface's address or makes it on first use; two contexts made with
// one interface share one manager. It stays until Shutdown, even when its last context is removed.
// The reference survives growth of the list, as the entries hold pointers.
RenderManager &RenderManagerFor(RenderInterface *render_interface) {
	CoreState &state = State();
	for (auto &[key, manager] : state.render_managers) {
		if (key == render_interface) {
			return *manager;
		}
	}
	state.render_managers.emplace_back(render_interface, std::make_unique<RenderManager>(render_interface));
	return *state.render_managers.back().second;
}

} // namespace detail

void SetRenderInterface(RenderInterface *render_interface) {
	// Only a default for later CreateContext calls; existing contexts keep the manager they were
	// made with.
	State().render_interface = render_interface;
}

RenderInterface *GetRenderInterface() {
	return State().render_interface;
}

void SetFileInterface(FileInterface *file_interface) {
	State().file_interface = file_interface;
}

FileInterface *GetFileInterface() {
	return State().file_interface;
}

void SetSystemInterface(SystemInterface *system_interface) {
	State().system_interface = system_interface;
}

SystemInterface *GetSystemInterface() {
	return State().system_interface;
}

void SetFontEngineInterface(FontEngineInterface *font_interface) {
	State().font_interface = font_interface;
}

FontEngineInterface *GetFontEngineInterface() {
	return State().font_interface;
}

// Calls are not balanced: a repeated one only returns true, and a single Shutdown ends the core
// however many came before. A render interface is not required yet, since CreateContext can be
// given one.
bool Initialise() {
	CoreState &state = State();
	detail::TestHooks().initialise_calls++;
	if (state.initialised) {
		return true;
	}
	// No defaults read the disk or the clock behind the host's back: every interface is the host's.
	const char *missing = state.file_interface == nullptr     ? "file"
	                      : state.system_interface == nullptr ? "system"
	                      : state.font_interface == nullptr   ? "font engine"
	                                                          : nullptr;
	// Names only the first gap in the order above: with both system and font engine unset, the
	// message says "system".
	if (missing != nullptr) {
		Log::Message(Log::LT_ERROR, "The retained UI core cannot start without a %s interface", missing);
		return false;
	}
	state.font_interface->Initialize();
	Factory::RegisterBuiltInInstancers();
	state.initialised = true;
	return true;
}

// Also runs when the core never started, then leaving the font engine alone. It forgets all four
// interfaces, so the host must set them again before the next Initialise.
void Shutdown() {
	CoreState &state = State();
	detail::TestHooks().shutdown_calls++;
	// Elements first: they hold geometry and filters that go back through their managers.
	while (!state.contexts.empty()) {
		// Taken off the list before it is destroyed, so a lookup made during its destruction
		// cannot return a half-destroyed context. The newest goes first.
		UniquePtr<Context> context = std::move(state.contexts.back());
		state.contexts.pop_back();
		context.reset();
	}
	while (!state.render_managers.empty()) {
		UniquePtr<RenderManager> manager = std::move(state.render_managers.back().second);
		state.render_managers.pop_back();
		manager.reset();
	}
	// Pairs with the Initialize call in Initialise, and comes after every element and manager is
	// gone.
	if (state.initialised && state.font_interface != nullptr) {
		state.font_interface->ReleaseFontResources();
		state.font_interface->Shutdown();
	}
	Factory::Shutdown();
	state.initialised = false;
	state.render_interface = nullptr;
	state.file_interface = nullptr;
	state.system_interface = nullptr;
	state.font_interface = nullptr;
}

Context *CreateContext(const String &name, Vector2i dimensions, RenderInterface *render_interface,
                       TextInputHandler *text_input_handler) {
	CoreState &state = State();
	// Reads and clears the hook in one step, so exactly one call fails. That call uses it up even
	// if its arguments would have been refused anyway.
	if (std::exchange(detail::TestHooks().fail_next_create_context, false)) {
		return nullptr;
	}
	if (!state.initialised) {
		Log::Message(Log::LT_ERROR, "Context '%s' not created: the core is not started", name.c_str());
		return nullptr;
	}
	if (name.empty()) {
		Log::Message(Log::LT_ERROR, "A context needs a name");
		return nullptr;
	}
	// Names are the key for GetContext and RemoveContext, so they must be unique. The caller gets
	// null here, not the existing context.
	if (GetContext(name) != nullptr) {
		Log::Message(Log::LT_WARNING, "Context '%s' not created: the name is taken", name.c_str());
		return nullptr;
	}
	// The same lower bound as in SetDimensions, so a context never has a side below 1; 800 x 0 is
	// refused.
	if (dimensions.x < 1 || dimensions.y < 1) {
		Log::Message(Log::LT_ERROR, "Context '%s' not created: its dimensions %d x %d are empty", name.c_str(),
		             dimensions.x, dimensions.y);
		return nullptr;
	}
	if (render_interface == nullptr) {
		render_interface = state.render_interface;
	}
	if (render_interface == nullptr) {
		Log::Message(Log::LT_ERROR, "Context '%s' not created: there is no render interface", name.c_str());
		return nullptr;
	}
	RenderManager &manager = detail::RenderManagerFor(render_interface);
	// The constructor is private and open to this function as a friend, which std::make_unique is
	// not. The caller gets a borrowed pointer, valid until the context is removed or the core
	// shuts down.
	state.contexts.push_back(UniquePtr<Context>(new Context(name, dimensions, &manager, text_input_handler)));
	return state.contexts.back().get();
}

// The argument may be the context's own GetName(): that string dies with the context, and nothing
// reads it after the reset.
bool RemoveContext(const String &name) {
	CoreState &state = State();
	for (size_t i = 0; i < state.contexts.size(); i++) {
		if (state.contexts[i]->GetName() == name) {
			UniquePtr<Context> context = std::move(state.contexts[i]);
			state.contexts.erase(state.contexts.begin() + std::ptrdiff_t(i));
			context.reset();
			return true;
		}
	}
	return false;
}

Context *GetContext(const String &name) {
	for (const UniquePtr<Context> &context : State().contexts) {
		if (context->GetName() == name) {
			return context.get();
		}
	}
	return nullptr;
}

// Indices follow creation order and close up on removal: once context 0 is removed, the former 1
// answers to 0.
Context *GetContext(int index) {
	CoreState &state = State();
	if (index < 0 || size_t(index) >= state.contexts.size()) {
		return nullptr;
	}
	return state.contexts[size_t(index)].get();
}

int GetNumContexts() {
	return int(State().contexts.size());
}

// Null means every manager here, not the default interface as in CreateContext. An interface no
// context was made with matches nothing.
void ReleaseTextures(RenderInterface *render_interface) {
	for (auto &[key, manager] : State().render_managers) {
		if (render_interface == nullptr || key == render_interface) {
			manager->ReleaseTextures();
		}
	}
}

void ReleaseCompiledGeometry(RenderInterface *render_interface) {
	for (auto &[key, manager] : State().render_managers) {
		if (render_interface == nullptr || key == render_interface) {
			manager->ReleaseCompiledGeometry();
		}
	}
}

} // namespace velmor::rml
