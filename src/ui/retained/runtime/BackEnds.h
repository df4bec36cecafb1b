#pragma once

// The core's file, system and font back ends, one set for all views, reaching the engine only
// through the host.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
	uint8_t savedBound = 0;
};

// What a system back end made by CreateSystem knows of the operation under way: whether a view is
// bound, that view's failure flag (null unless it is strict), and whether the caller runs on the
// back end's owner thread.
struct SystemBindingState {
	bool bound = false;
	uint8_t *failure = nullptr;
	bool ownerThread = false;
};
SystemBindingState BindingOf(Rml::SystemInterface &system);

// The run cache's bounds in the font back end.
constexpr uint64_t FONT_RUN_ENTRIES = 128;
constexpr uint64_t FONT_RUN_BYTES = 4194304;

// The font back end: every face is a family and a pixel size (1 to 512) whose metrics and glyphs
// the host resolves; text is measured as cached runs and drawn as one quad per glyph, one mesh per
// stretch of glyphs sharing a material. A face the host cannot resolve, while a view is bound,
// sets that view's failure flag on the owner thread.
std::unique_ptr<Rml::FontEngineInterface> CreateFonts(Host &host, Rml::SystemInterface &system);
// The cached run of text in a face of a back end made by CreateFonts; null for a face it does not
// have or text no run can be built for.
std::shared_ptr<const TextRun> QueryRun(Rml::FontEngineInterface &fonts, Rml::FontFaceHandle face,
                                        std::string_view text, float spacing);

} // namespace velmor::ui::detail
