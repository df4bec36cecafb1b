#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"

// Projects a world point through the view being built, else the primary view; the origin when
// there is neither or the point is on the eye plane.
void R_GlobalToNormalizedDeviceCoordinates(const kaVec3 &global, kaVec3 &ndc) {
	const viewDef_s *view = tr.viewDef != nullptr ? tr.viewDef : tr.primaryView;
	ndc = kaVec3(0.0f, 0.0f, 0.0f);
	if (view == nullptr) {
		return;
	}
	const float point[4] = {global.x, global.y, global.z, 1.0f};
	float eye[4];
	float clip[4];
	for (int i = 0; i < 4; i++) {
		eye[i] = 0.0f;
		for (int j = 0; j < 4; j++) {
			eye[i] += view->worldEntity.modelViewMat[j * 4 + i] * point[j];
		}
	}
	for (int i = 0; i < 4; i++) {
		clip[i] = 0.0f;
		for (int j = 0; j < 4; j++) {
			clip[i] += view->projectionMat[j * 4 + i] * eye[j];
		}
	}
	if (clip[3] == 0.0f) {
		return;
	}
	ndc = kaVec3(clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3]);
}
