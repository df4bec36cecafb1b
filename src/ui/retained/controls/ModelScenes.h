#pragma once

// Model-scene resolution and the process-wide lease numbers. Until scenes bind to state, a scene
// resolves to what the document authored.

#include <cstdint>
#include <string>

#include "ui/retained/ModelScene.h"
#include "ui/retained/document/DocumentModel.h"
#include "ui/retained/state/State.h"

namespace velmor::ui {

bool ResolveModelScene(const ModelSceneSpec &spec, const StateValues &values, ModelScene &scene, std::string &error);

// 1, 2, 3, ... across the process; 0 once the numbers are exhausted.
uint64_t NewModelSceneLease();

} // namespace velmor::ui
