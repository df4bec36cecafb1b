#version 130
// The velocity pass: where the vertex is this frame (through the fixed-function matrices the pass
// loaded) and where it was last frame (its previous transform, or its previous position from unit
// 1's coordinates for a posed surface). Both stay in clip space so that the fragment divides them
// after perspective-correct interpolation, exactly as the rasteriser places the pixel.

uniform mat4 previousModelViewProjection;
uniform vec4 motionMode; // 0 rigid, 1 posed, 2 reactive (y: its strength)

varying vec4 vCurrentClip;
varying vec4 vPreviousClip;

void main() {
	vec4 current = ftransform();
	gl_Position = current;
	vCurrentClip = current;
	vec4 previous = gl_Vertex;
	if (motionMode.x > 0.5 && motionMode.x < 1.5) {
		previous = vec4(gl_MultiTexCoord1.xyz, 1.0);
	}
	vPreviousClip = previousModelViewProjection * previous;
}
