#pragma once

// The core's file, system and font back ends, one set for all views, reaching the engine only
// through the host. The font back end is a stand-in until it is built: no font face is ever made.

#include <cstdint>
#include <memory>
#include <string>

#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/interfaces/FileInterface.h"
#include "ui/retained/rml/interfaces/FontEngineInterface.h"
#include "ui/retained/rml/interfaces/SystemInterface.h"
#include "ui/retained/runtime/Host.h"
#include "ui/retained/text/TextRun.h"

namespace velmor::ui::detail {

// The file back end: every file read whole through the host and served from memory.
std::unique_ptr<Rml::FileInterface> CreateFiles(Host &host);
// The system back end: the bound view's clock, translation through the host, "material:" sources
// passed on bare, and the log forwarded to the host. The thread that creates it is its owner.
std::unique_ptr<Rml::SystemInterface> CreateSystem(Host &host);

// Installs one view's failure flag (null unless the view is strict) and clock in a system back end
// made by CreateSystem for the span of an operation, and puts the previous pair back when it ends,
// so bindings nest. Only messages logged on the owner thread raise the flag.
class SystemBinding {
public:
	SystemBinding(Rml::SystemInterface &system, uint8_t *failure, double clock);
	~SystemBinding();
	SystemBinding(const SystemBinding &) = delete;
	SystemBinding &operator=(const SystemBinding &) = delete;

private:
	Rml::SystemInterface &system;
	uint8_t *savedFailure = nullptr;
	double savedClock = 0.0;
};

class Fonts : public Rml::FontEngineInterface {
public:
	static constexpr uint64_t RUN_ENTRIES = 128;
	static constexpr uint64_t RUN_BYTES = 4194304;

	Fonts(Host &host, Rml::SystemInterface &system);
	void Shutdown() override;
	Rml::FontFaceHandle GetFontFaceHandle(const Rml::String &family, Rml::Style::FontStyle style,
	                                      Rml::Style::FontWeight weight, int size) override;
	void ReleaseFontResources() override;

	TextRunCache runs{RUN_ENTRIES, RUN_BYTES};

private:
	[[maybe_unused]] Host &host;
	[[maybe_unused]] Rml::SystemInterface &system;
};

} // namespace velmor::ui::detail
