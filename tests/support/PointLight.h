#pragma once

#include "lib/math/Plane.h"
#include "lib/math/Vector.h"
#include "renderer/world/FrontEndRecords.h"

// A point light of the given radius around origin, axis-aligned, with its six world planes
// (normals out) filled in as the light's derived data would have them.
inline void PlaceTestPointLight(kaRenderLightLocal &light, const kaVec3 &origin, float radius) {
	light.parms.isPointLight = true;
	light.parms.origin = origin;
	light.parms.lightRadius = kaVec3(radius, radius, radius);
	light.parms.axis.Identity();
	light.globalLightOrigin = origin;
	for (int i = 0; i < 3; i++) {
		kaVec3 n(0.0f, 0.0f, 0.0f);
		n[i] = 1.0f;
		light.frustumPlanes[i * 2 + 0] = kaPlane(n.x, n.y, n.z, -(origin[i] + radius));
		light.frustumPlanes[i * 2 + 1] = kaPlane(-n.x, -n.y, -n.z, origin[i] - radius);
	}
}
