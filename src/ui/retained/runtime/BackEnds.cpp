/*
 * Sets up the font back end with its host and system services, and empties its run cache on
 * release or shutdown.
 */
#include "ui/retained/runtime/BackEnds.h"

namespace velmor::ui::detail {

Fonts::Fonts(Host &owner, Rml::SystemInterface &services) : host(owner), system(services) {}

void Fonts::Shutdown() {
	ReleaseFontResources();
}

Rml::FontFaceHandle Fonts::GetFontFaceHandle(const Rml::String &, Rml::Style::FontStyle, Rml::Style::FontWeight, int) {
	return 0;
}

void Fonts::ReleaseFontResources() {
	runs.Clear();
}

} // namespace velmor::ui::detail
