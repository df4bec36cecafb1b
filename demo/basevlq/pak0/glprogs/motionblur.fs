#version 130
// The camera motion blur: each pixel's motion since the last frame (the object motion of the
// velocity image where an object owns the pixel, else the camera's reprojection of the pixel's
// depth into the previous view), scaled by the strength and the shutter scale and limited to the
// radius, and the scene gathered with equal weights along it, centred on the pixel. The debug view
// shows the motion instead: red and green its direction, brightness its length over the radius.

uniform sampler2D Scene;
uniform sampler2D DepthBuffer;
uniform sampler2D VelocityBuffer;
uniform vec2 invTexSize;
uniform vec2 viewportSize;
uniform vec4 currentReconstructInfo; // 1 / P0, 1 / P5, P8, P9
uniform vec4 previousProjectInfo;    // P0, P5, P8, P9 of the previous camera with this frame's jitter
uniform vec2 depthProjection;        // P10, P14
uniform vec4 currentViewOrigin;
uniform vec4 currentViewAxis0;
uniform vec4 currentViewAxis1;
uniform vec4 currentViewAxis2;
uniform vec4 previousViewOrigin;
uniform vec4 previousViewAxis0;
uniform vec4 previousViewAxis1;
uniform vec4 previousViewAxis2;
uniform vec4 motionBlurParams;       // strength, radius in pixels, samples, debug
uniform vec4 motionBlurObjectParams; // object motion present, camera moved, shutter scale

varying vec2 vTexCoord;

const float FAR_DEPTH = 0.99999;

float ViewDepth(float z) {
	float d = 2.0 * z - 1.0 + depthProjection.x;
	if (abs(d) < 0.00001) {
		d = d < 0.0 ? -0.00001 : 0.00001;
	}
	return -depthProjection.y / d;
}

vec3 ViewToWorld(vec3 v) {
	return currentViewAxis0.xyz * -v.z + currentViewAxis1.xyz * -v.x + currentViewAxis2.xyz * v.y;
}

vec3 WorldToPreviousView(vec3 w) {
	return vec3(-dot(w, previousViewAxis1.xyz), dot(w, previousViewAxis2.xyz), -dot(w, previousViewAxis0.xyz));
}

// The viewport position (0..1) that the previous camera saw the point at.
vec2 ProjectPrevious(vec3 p) {
	float w = -p.z;
	if (abs(w) < 0.00001) {
		return vec2(-1000.0);
	}
	vec2 clip = previousProjectInfo.xy * p.xy + previousProjectInfo.zw * p.z;
	return clip / w * 0.5 + 0.5;
}

vec2 CameraMotion(vec2 uv, float z) {
	vec2 ndc = uv * 2.0 - 1.0;
	vec3 offset;
	if (z >= FAR_DEPTH) {
		// The sky has no distance: only the direction through the pixel turns with the camera.
		offset = ViewToWorld(vec3((ndc + currentReconstructInfo.zw) * currentReconstructInfo.xy, -1.0));
	} else {
		float viewZ = ViewDepth(z);
		vec3 view = vec3(-viewZ * (ndc + currentReconstructInfo.zw) * currentReconstructInfo.xy, viewZ);
		offset = ViewToWorld(view) + (currentViewOrigin.xyz - previousViewOrigin.xyz);
	}
	vec2 previous = ProjectPrevious(WorldToPreviousView(offset));
	if (previous.x < -100.0) {
		return vec2(0.0);
	}
	return (uv - previous) * viewportSize;
}

void main() {
	vec2 pixel = vTexCoord / invTexSize;
	vec2 uv = pixel / viewportSize;
	float z = texture2D(DepthBuffer, vTexCoord).r;
	vec2 motion = vec2(0.0);
	if (motionBlurObjectParams.y > 0.5) {
		motion = CameraMotion(uv, z);
	}
	if (motionBlurObjectParams.x > 0.5) {
		vec4 velocity = texture2D(VelocityBuffer, uv);
		if (velocity.a > 0.5) {
			motion = velocity.rg;
		}
	}
	motion *= motionBlurParams.x * motionBlurObjectParams.z;
	float radius = max(motionBlurParams.y, 0.0);
	float len = length(motion);
	if (len > radius) {
		motion *= radius / max(len, 0.0001);
		len = radius;
	}
	if (motionBlurParams.w > 0.5) {
		float scale = radius > 0.0 ? min(len / radius, 1.0) : 0.0;
		vec2 direction = len > 0.0001 ? motion / len : vec2(0.0);
		gl_FragColor = vec4(direction * 0.5 + 0.5, scale, 1.0) * vec4(scale, scale, 1.0, 1.0);
		return;
	}
	int samples = int(clamp(motionBlurParams.z, 1.0, 16.0) + 0.5);
	vec4 sum = vec4(0.0);
	for (int i = 0; i < 16; i++) {
		if (i >= samples) {
			break;
		}
		float t = samples > 1 ? float(i) / float(samples - 1) - 0.5 : 0.0;
		sum += texture2D(Scene, vTexCoord + motion * t * invTexSize);
	}
	gl_FragColor = sum / float(samples);
}
