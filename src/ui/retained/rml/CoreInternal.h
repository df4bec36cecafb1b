#pragma once

// What the core's parts share and its users do not see.

namespace velmor::rml {
class RenderInterface;
class RenderManager;
namespace detail {
// The render manager of render_interface, made on first use; one per interface until Shutdown.
RenderManager &RenderManagerFor(RenderInterface *render_interface);
} // namespace detail
} // namespace velmor::rml
