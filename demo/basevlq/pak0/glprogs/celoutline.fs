#version 120
// The world cel outline: a pixel of visible world geometry is an edge when, within the search
// radius, the world-only depth departs from a plane by more than the silhouette threshold as a
// fraction of the pixel's own distance, or (creases) when the surface direction reconstructed from
// the depth turns by more than the crease threshold. The inverse distance of a plane is linear
// across the screen, so a floor seen at a grazing angle, whose depth changes fast from pixel to
// pixel, draws no edge; a step between two surfaces does. Pixels where a model covers the world (the scene depth nearer
// than the world's) draw no world edge. The debug mode shows the edges black on white.

uniform sampler2D Scene;
uniform sampler2D WorldDepthBuffer;
uniform sampler2D SceneDepthBuffer;
uniform vec2 invTexSize;      // one texel of the depth snapshot
uniform vec4 projectionInfo;  // 1 / P[0], 1 / P[5], P[8], P[9]
uniform vec2 depthProjection; // P[10], P[14]
uniform vec4 celEdgeParams;   // radius in pixels, silhouette threshold, crease threshold, debug
uniform vec4 celOutlineColor;

varying vec2 vTexCoord;

float eyeDistance(float depth) {
	float denominator = depth * 2.0 - 1.0 + depthProjection.x;
	return abs(denominator) > 1e-6 ? depthProjection.y / denominator : 1e30;
}

float inside(vec2 uv) { return uv.x >= 0.0 && uv.y >= 0.0 && uv.x <= 1.0 && uv.y <= 1.0 ? 1.0 : 0.0; }

float worldDistance(vec2 uv) { return eyeDistance(texture2D(WorldDepthBuffer, uv).r); }

vec3 eyePosition(vec2 uv, float distance) {
	vec2 ndc = uv * 2.0 - 1.0;
	return vec3((ndc + projectionInfo.zw) * projectionInfo.xy * distance, -distance);
}

void main() {
	vec4 scene = texture2D(Scene, vTexCoord);
	vec2 uv = gl_FragCoord.xy * invTexSize;
	float centre = worldDistance(uv);
	float sceneDistance = eyeDistance(texture2D(SceneDepthBuffer, uv).r);
	float covered = sceneDistance < centre * 0.999 ? 1.0 : 0.0;

	vec2 dx = vec2(celEdgeParams.x * invTexSize.x, 0.0);
	vec2 dy = vec2(0.0, celEdgeParams.x * invTexSize.y);
	float east = worldDistance(uv + dx), west = worldDistance(uv - dx);
	float north = worldDistance(uv + dy), south = worldDistance(uv - dy);
	// An axis whose neighbour lies outside the snapshot tells nothing: the border is no edge.
	float insideX = inside(uv + dx) * inside(uv - dx), insideY = inside(uv + dy) * inside(uv - dy);
	float across = insideX * abs(0.5 * (1.0 / east + 1.0 / west) - 1.0 / centre);
	float along = insideY * abs(0.5 * (1.0 / north + 1.0 / south) - 1.0 / centre);
	float silhouette = max(across, along) * centre > celEdgeParams.y ? 1.0 : 0.0;

	float crease = 0.0;
	if (celEdgeParams.z > 0.0 && silhouette < 0.5 && insideX * insideY > 0.5) {
		vec3 p = eyePosition(uv, centre);
		vec3 n0 = normalize(cross(eyePosition(uv + dx, east) - p, eyePosition(uv + dy, north) - p));
		vec3 n1 = normalize(cross(p - eyePosition(uv - dx, west), p - eyePosition(uv - dy, south)));
		crease = 1.0 - dot(n0, n1) > celEdgeParams.z ? 1.0 : 0.0;
	}
	float edge = max(silhouette, crease) * (1.0 - covered);
	if (celEdgeParams.w > 0.5) {
		gl_FragColor = vec4(mix(vec3(1.0), celOutlineColor.rgb, edge), 1.0);
		return;
	}
	gl_FragColor = vec4(mix(scene.rgb, celOutlineColor.rgb, edge * celOutlineColor.a), scene.a);
}
