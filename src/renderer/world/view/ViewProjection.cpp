/*
 * Places points and boxes in eye, clip and device space, and rejects boxes that lie outside a set
 * of planes. A box goes through a cheap sphere test first, and the corner test runs only for boxes
 * the sphere could not reject. Planes face outwards, so a positive distance means outside. Points
 * go through the model-view matrix, then the projection, then the divide by w; kaPlane serves here
 * as a plain four-component vector with w in d.
 */
#include <cmath>

#include "renderer/system/RenderCVars.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/world/FrontEndRecords.h"
#include "renderer/world/view/RenderView.h"

/*
	The transforms and box culls every front-end step uses. Matrices are column-major: a point p
	becomes p.x * m[0..3] + p.y * m[4..7] + p.z * m[8..11] + m[12..15].
*/

static void TransformPoint(const kaVec3 &p, const float *m, kaVec3 &out) {
	out.x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
	out.y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
	out.z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
}

bool R_RadiusCullLocalBox(const kaBounds &bounds, const float modelMatrix[16], int numPlanes, const kaPlane *planes) {
	if (r_useCulling.GetInteger() == 0) {
		return false;
	}
	const kaVec3 localCenter = (bounds[0] + bounds[1]) * 0.5f;
	kaVec3 center;
	TransformPoint(localCenter, modelMatrix, center);
	// The radius is measured before the transform, so the test holds only while modelMatrix does
	// not enlarge the box.
	const float radius = (localCenter - bounds[0]).Length();
	for (int i = 0; i < numPlanes; i++) {
		// A box from -1 to 1 on each axis has radius 1.73: a centre 2 units outside a plane is
		// culled, one 1.5 units outside is kept.
		if (planes[i].Distance(center) > radius) {
			return true;
		}
	}
	return false;
}

bool R_CornerCullLocalBox(const kaBounds &bounds, const float modelMatrix[16], int numPlanes, const kaPlane *planes) {
	if (r_useCulling.GetInteger() < 2) {
		return false;
	}
	kaVec3 corners[8];
	for (int i = 0; i < 8; i++) {
		// The bits of i pick the minimum or maximum per axis: i = 5 (binary 101) takes maximum x,
		// minimum y, maximum z.
		const kaVec3 local(bounds[(i >> 0) & 1].x, bounds[(i >> 1) & 1].y, bounds[(i >> 2) & 1].z);
		TransformPoint(local, modelMatrix, corners[i]);
	}
	for (int i = 0; i < numPlanes; i++) {
		bool anyInside = false;
		for (int j = 0; j < 8; j++) {
			// A corner exactly on the plane counts as outside. One plane must have all eight
			// corners outside it; corners outside different planes do not cull the box.
			if (planes[i].Distance(corners[j]) < 0.0f) {
				anyInside = true;
				break;
			}
		}
		if (!anyInside) {
			tr.frameCounters[FC_BOX_CULL_OUT]++;
			return true;
		}
	}
	tr.frameCounters[FC_BOX_CULL_IN]++;
	return false;
}

// r_useCulling 0 keeps every box, 1 uses the sphere alone, 2 and above adds the corners. Boxes the
// sphere rejects reach neither frame counter.
bool R_CullLocalBox(const kaBounds &bounds, const float modelMatrix[16], int numPlanes, const kaPlane *planes) {
	if (R_RadiusCullLocalBox(bounds, modelMatrix, numPlanes, planes)) {
		return true;
	}
	return R_CornerCullLocalBox(bounds, modelMatrix, numPlanes, planes);
}

void R_TransformModelToClip(const kaVec3 &src, const float *modelMatrix, const float *projectionMatrix, kaPlane &eye,
                            kaPlane &dst) {
	float e[4];
	for (int i = 0; i < 4; i++) {
		e[i] = src.x * modelMatrix[0 * 4 + i] + src.y * modelMatrix[1 * 4 + i] + src.z * modelMatrix[2 * 4 + i] +
		       modelMatrix[3 * 4 + i];
	}
	eye = kaPlane(e[0], e[1], e[2], e[3]);
	float c[4];
	for (int i = 0; i < 4; i++) {
		c[i] = e[0] * projectionMatrix[0 * 4 + i] + e[1] * projectionMatrix[1 * 4 + i] +
		       e[2] * projectionMatrix[2 * 4 + i] + e[3] * projectionMatrix[3 * 4 + i];
	}
	dst = kaPlane(c[0], c[1], c[2], c[3]);
}

// The caller must rule out clip.d == 0. Depth stays in the -w to w convention, giving -1 to 1,
// unlike the remapped z of R_GlobalToNormalizedDeviceCoordinates.
void R_TransformClipToDevice(const kaPlane &clip, const viewDef_s *, kaVec3 &normalized) {
	normalized.x = clip.a / clip.d;
	normalized.y = clip.b / clip.d;
	normalized.z = clip.c / clip.d;
}

// Projects a world point through the view being built, else the primary view; the origin when
// there is neither or the point is on the eye plane. z is 0 at the near plane and 1 at infinity.
void R_GlobalToNormalizedDeviceCoordinates(const kaVec3 &global, kaVec3 &ndc) {
	const viewDef_s *view = tr.viewDef != nullptr ? tr.viewDef : tr.primaryView;
	ndc = kaVec3(0.0f, 0.0f, 0.0f);
	if (view == nullptr) {
		return;
	}
	kaPlane eye;
	kaPlane clip;
	R_TransformModelToClip(global, view->worldEntity.modelViewMat, view->projectionMat, eye, clip);
	if (clip.d == 0.0f) {
		return;
	}
	// Clip z of -w maps to 0 and z of w maps to 1.
	ndc = kaVec3(clip.a / clip.d, clip.b / clip.d, (clip.c + clip.d) / (2.0f * clip.d));
}

// Leaves out eye x and y, so the projection's z and w rows must not depend on them. With elements
// 10, 14, 11 and 15 as -1, -2, -1 and 0, eyeZ -4 gives clipZ 2, clipW 4 and winZ 0.75. A point on
// or behind the eye plane yields 0.
void R_TransformEyeZToWin(float eyeZ, const float *projectionMatrix, float &winZ) {
	const float clipZ = eyeZ * projectionMatrix[10] + projectionMatrix[14];
	const float clipW = eyeZ * projectionMatrix[11] + projectionMatrix[15];
	winZ = clipW <= 0.0f ? 0.0f : 0.5f + 0.5f * clipZ / clipW;
}

// in and out must be different arrays: out[1] is written before in[1] is read.
void R_TransposeGLMatrix(const float in[16], float out[16]) {
	for (int i = 0; i < 4; i++) {
		for (int j = 0; j < 4; j++) {
			out[i * 4 + j] = in[j * 4 + i];
		}
	}
}
