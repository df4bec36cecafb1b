#pragma once

// What the retained runtime's tests reach of a view's two halves.

#include <memory>
#include <utility>

#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

struct RuntimeTestAccess {
	static Runtime::Canvas &Canvas(Runtime &runtime) { return *runtime.canvas; }
	static Runtime::Impl &Impl(Runtime &runtime) { return *runtime.impl; }
	// Leaves the view without its implementation, as a view moved from would be; PutImpl gives it
	// back before the view is destroyed.
	static std::unique_ptr<Runtime::Impl> TakeImpl(Runtime &runtime) { return std::move(runtime.impl); }
	static void PutImpl(Runtime &runtime, std::unique_ptr<Runtime::Impl> impl) { runtime.impl = std::move(impl); }
};

} // namespace velmor::ui
