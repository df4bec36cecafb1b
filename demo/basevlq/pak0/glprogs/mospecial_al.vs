#version 120
// A light's glow sprite: its window rectangle, the capture's coordinate on unit 0 and the sprite
// shape's on unit 1.

varying vec2 vCaptureCoord;
varying vec2 vSpriteCoord;

void main() {
	gl_Position = ftransform();
	vCaptureCoord = gl_MultiTexCoord0.xy;
	vSpriteCoord = gl_MultiTexCoord1.xy;
}
