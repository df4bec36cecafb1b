#pragma once

// Model-scene resolution and the process-wide lease numbers. Resolution is a stand-in until the
// retained controls are built: no scene resolves.

#include <cstdint>
#include <string>

#include "ui/retained/ModelScene.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

// False with "Model scenes are not available".
bool ResolveModelScene(const ModelSceneSpec &spec, const StateValues &values, ModelScene &scene, std::string &error);

// 1, 2, 3, ... across the process; 0 once the numbers are exhausted.
uint64_t NewModelSceneLease();

} // namespace velmor::ui
