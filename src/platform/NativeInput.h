#pragma once

namespace velmor {

// Revokes the published native text-input route before a state that blocks input changes. Nothing
// publishes a route yet (the dedicated server has no input at all), so there is nothing to revoke.
inline void NativeInputBeforeInputBlockerChange() {}

} // namespace velmor
