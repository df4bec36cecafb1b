#pragma once

// Model-scene resolution and the process-wide lease numbers.

#include <cstdint>
#include <string>

#include "ui/retained/ModelScene.h"
#include "ui/retained/ModelSceneResolve.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

// 1, 2, 3, ... across the process; 0 once the numbers are exhausted.
uint64_t NewModelSceneLease();

} // namespace velmor::ui
