// Stand-ins for what the renderer does not build yet, answering as a renderer without clip masks
// or recording:
// - the clip mask never switches on, so only the scissor clips;
// - nothing switches recording on, so no frame is ever replayed.

#include "ui/retained/render/Renderer.h"

namespace velmor::ui::detail {

void Renderer::EnableClipMask(bool) {}

void Renderer::RenderToClipMask(Rml::ClipMaskOperation, Rml::CompiledGeometryHandle, Rml::Vector2f) {}

} // namespace velmor::ui::detail
