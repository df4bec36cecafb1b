#pragma once

#include <atomic>

#include "ui/retained/rml/Types.h"

namespace velmor::rml {

class Context;
class FileInterface;
class FontEngineInterface;
class RenderInterface;
class SystemInterface;
class TextInputHandler;

// The back ends stay the caller's; set them before Initialise. Null clears one.
void SetRenderInterface(RenderInterface *render_interface);
RenderInterface *GetRenderInterface();
void SetFileInterface(FileInterface *file_interface);
FileInterface *GetFileInterface();
void SetSystemInterface(SystemInterface *system_interface);
SystemInterface *GetSystemInterface();
void SetFontEngineInterface(FontEngineInterface *font_interface);
FontEngineInterface *GetFontEngineInterface();

// Starts the core. False, with an error, when the file, system or font interface is missing: the
// core has no readers of its own, so nothing is read past the host's file rules. True, and nothing
// redone, when already started.
bool Initialise();
// Removes every context, destroys every element, releases every resource through the render
// interface it was made with, shuts the font engine down, forgets every instancer and clears the
// interfaces, so that a later Initialise starts clean.
void Shutdown();

// Null before Initialise, for an empty or taken name, a dimension below 1, or when neither
// render_interface nor the global render interface is set.
Context *CreateContext(const String &name, Vector2i dimensions, RenderInterface *render_interface = nullptr,
                       TextInputHandler *text_input_handler = nullptr);
bool RemoveContext(const String &name);
Context *GetContext(const String &name);
Context *GetContext(int index);
int GetNumContexts();

// Release what was made through render_interface, or through every interface when it is null.
// Geometry compiles and textures load again when next used.
void ReleaseTextures(RenderInterface *render_interface = nullptr);
void ReleaseCompiledGeometry(RenderInterface *render_interface = nullptr);

namespace detail {
// What tests see of the core's start and stop and of its declaration parsing, and a way to make the
// next CreateContext fail.
struct CoreTestHooks {
	int initialise_calls = 0;
	int shutdown_calls = 0;
	bool fail_next_create_context = false;
	// Calls of Context::Update and of Element::UpdateGeometryForProjection from outside the core;
	// views on other threads count too.
	std::atomic<int> context_updates{0};
	std::atomic<int> projection_updates{0};
	// Told every style declaration the core parses, by name and value text.
	Function<void(const String &, const String &)> on_declaration;
};
CoreTestHooks &TestHooks();
} // namespace detail

} // namespace velmor::rml
