#pragma once

// A model node's scene resolved against state values, and the bounds every resolved scene keeps.

#include <map>
#include <string>

#include "ui/retained/ModelScene.h"
#include "ui/retained/document/DocumentModel.h"

namespace velmor::ui {

// Every expression of spec evaluated against values into scene, replaced whole; false with the
// message otherwise, scene untouched.
bool ResolveModelScene(const ModelSceneSpec &spec, const std::map<std::string, StateValue> &values, ModelScene &scene,
                       std::string &error);

// The part and light counts, bounded relative asset names and finite numbers within their
// inclusive bounds; error is cleared, then holds the first failure's message.
bool ValidModelScene(const ModelScene &scene, std::string &error);

} // namespace velmor::ui
