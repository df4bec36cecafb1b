#pragma once

#include <cstring>
#include <vector>

#include "lib/dict/Dict.h"
#include "lib/geometry/JointTransform.h"
#include "lib/math/Angles.h"
#include "lib/math/simd/SIMD_Processor.h"
#include "lib/memory/Heap.h"
#include "lib/strings/Str.h"
#include "renderer/models/ModelManager.h"
#include "renderer/models/md5/RenderModelMD5.h"
#include "renderer/world/RenderWorld.h"

// A model's joints in its default pose and in model space, the array a render entity of the model
// points at: the pose's parent-relative joints as matrices, each then carried into its parent's
// frame. Whoever places the entity keeps this while the entity lives, as the world reads it at
// every instantiation.
class kaMapEntityJoints {
public:
	kaMapEntityJoints() = default;
	~kaMapEntityJoints() { Mem_Free16(mats); }
	kaMapEntityJoints(const kaMapEntityJoints &) = delete;
	kaMapEntityJoints &operator=(const kaMapEntityJoints &) = delete;

	// False, holding nothing, when the model has no joints.
	bool Build(const kaRenderModel &model) {
		Mem_Free16(mats);
		mats = nullptr;
		count = 0;
		const int n = model.NumJoints();
		const kaJointQuat *pose = model.GetDefaultPose();
		const kaMD5Joint *joints = model.GetJoints();
		if (n <= 0 || pose == nullptr || joints == nullptr) {
			return false;
		}
		mats = static_cast<kaJointMat *>(Mem_Alloc16(sizeof(kaJointMat) * static_cast<size_t>(n)));
		if (mats == nullptr) {
			return false;
		}
		count = n;
		SIMDProcessor->ConvertJointQuatsToJointMats(mats, pose, n);
		std::vector<int> parents(static_cast<size_t>(n), -1);
		for (int i = 0; i < n; i++) {
			// A parent that does not come first has no model-space frame yet: the joint stays a root.
			const kaMD5Joint *parent = joints[i].parent;
			if (parent != nullptr && parent >= joints && parent < joints + i) {
				parents[static_cast<size_t>(i)] = static_cast<int>(parent - joints);
			}
		}
		// The kernel carries a run of joints that all have parents; roots keep their pose.
		for (int first = 0; first < n;) {
			if (parents[static_cast<size_t>(first)] < 0) {
				first++;
				continue;
			}
			int last = first;
			while (last + 1 < n && parents[static_cast<size_t>(last + 1)] >= 0) {
				last++;
			}
			SIMDProcessor->TransformJoints(mats, parents.data(), first, last);
			first = last + 1;
		}
		return true;
	}

	kaJointMat *mats = nullptr;
	int count = 0;
};

// The render entity a map entity's "model" key places: the model the manager finds by that name,
// at the entity's origin, turned by its yaw ("angle"), with shader parameters 0 to 3 at 1 unless
// "shaderParm0" to "shaderParm11" say otherwise. A model with joints gets them in its default pose
// from joints, which must then outlive the entity, and the bounds of that pose. False, with re untouched, when the entity names
// no model or an inline one ("*N", a brush model of the world's own). The game places the map's
// entities with it; tests place the same entities in worlds of their own.
inline bool Game_MapModelEntity(const kaDict &args, int entityNumber, kaRenderModelManager &models,
                                renderEntity_s &re, kaMapEntityJoints &joints) {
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
	if (re.hModel != nullptr && joints.Build(*re.hModel)) {
		re.jointMats = joints.mats;
		re.jointCount = joints.count;
		// A skinned model is as large as its pose makes it; the world culls the entity by these.
		if (!re.hModel->BoundsFromJoints(joints.mats, re.callbackBounds)) {
			re.callbackBounds = re.hModel->Bounds(nullptr);
		}
	}
	return true;
}
