#pragma once

// What the core's parts share and its users do not see.

namespace velmor::rml {
class RenderInterface;
class RenderManager;
class FilterInstancer;
class DecoratorInstancer;
namespace detail {
// The filter instancers the core registers: 0 opacity, 1 blur, 2 saturate.
FilterInstancer &BuiltInFilterInstancer(int which);
DecoratorInstancer &BuiltInImageDecoratorInstancer();
// The render manager of render_interface, made on first use; one per interface until Shutdown.
RenderManager &RenderManagerFor(RenderInterface *render_interface);
} // namespace detail
} // namespace velmor::rml
