#pragma once

#include <cstring>

#include "lib/dict/Dict.h"
#include "lib/math/Angles.h"
#include "lib/strings/Str.h"
#include "renderer/models/ModelManager.h"
#include "renderer/world/RenderWorld.h"

// The render entity a map entity's "model" key places: the model the manager finds by that name,
// at the entity's origin, turned by its yaw ("angle"), with shader parameters 0 to 3 at 1 unless
// "shaderParm0" to "shaderParm11" say otherwise. False, with re untouched, when the entity names no
// model or an inline one ("*N", a brush model of the world's own). The game places the map's
// entities with it; tests place the same entities in worlds of their own.
inline bool Game_MapModelEntity(const kaDict &args, int entityNumber, kaRenderModelManager &models,
                                renderEntity_s &re) {
	const kaKeyValue *model = args.FindKey("model");
	if (model == nullptr || model->Value().Length() == 0 || model->Value()[0] == '*') {
		return false;
	}
	std::memset(&re, 0, sizeof(re));
	re.hModel = models.FindModel(model->Value().c_str());
	re.entityNumber = entityNumber;
	args.GetVector("origin", "0 0 0", re.origin);
	float yaw = 0.0f;
	args.GetFloat("angle", "0", yaw);
	re.axis = kaAngles(0.0f, yaw, 0.0f).ToMat3();
	for (int i = 0; i < 12; i++) {
		args.GetFloat(va("shaderParm%d", i), i < 4 ? "1" : "0", re.materialParms[i]);
	}
	return true;
}
