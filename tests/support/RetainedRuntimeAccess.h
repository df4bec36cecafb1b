#pragma once

// What the retained runtime's tests reach of a view's two halves.

#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace velmor::ui {

struct RuntimeTestAccess {
	static Runtime::Canvas &Canvas(Runtime &runtime) { return *runtime.canvas; }
	static Runtime::Impl &Impl(Runtime &runtime) { return *runtime.impl; }
};

} // namespace velmor::ui
