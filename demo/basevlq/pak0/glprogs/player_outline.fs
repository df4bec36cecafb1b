#version 120
// The outline shell's flat colour, blended by its alpha.

uniform vec4 uColor;
uniform vec4 uOutlineParams;

void main() {
	gl_FragColor = uColor;
}
