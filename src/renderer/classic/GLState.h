#pragma once

/*
	The GL state word of a stage and the back end's tracked fixed-function state. Materials store one
	word per stage; GL_State touches GL only for the groups that changed since the word it last
	applied.
*/

struct viewEntity_s;

// Source factor, bits 0-3; 0x2 and 0xC-0xF are invalid.
static const int GLS_SRC_ONE = 0x0;
static const int GLS_SRC_ZERO = 0x1;
static const int GLS_SRC_DST_COLOR = 0x3;
static const int GLS_SRC_ONE_MINUS_DST_COLOR = 0x4;
static const int GLS_SRC_SRC_ALPHA = 0x5;
static const int GLS_SRC_ONE_MINUS_SRC_ALPHA = 0x6;
static const int GLS_SRC_DST_ALPHA = 0x7;
static const int GLS_SRC_ONE_MINUS_DST_ALPHA = 0x8;
static const int GLS_SRC_ALPHA_SATURATE = 0x9;
static const int GLS_SRC_SRC_COLOR = 0xA;
static const int GLS_SRC_ONE_MINUS_SRC_COLOR = 0xB;
static const int GLS_SRC_BITS = 0xF;
// Destination factor, bits 4-7; 0x10 and 0x90-0xF0 are invalid.
static const int GLS_DST_ZERO = 0x00;
static const int GLS_DST_ONE = 0x20;
static const int GLS_DST_SRC_COLOR = 0x30;
static const int GLS_DST_ONE_MINUS_SRC_COLOR = 0x40;
static const int GLS_DST_SRC_ALPHA = 0x50;
static const int GLS_DST_ONE_MINUS_SRC_ALPHA = 0x60;
static const int GLS_DST_DST_ALPHA = 0x70;
static const int GLS_DST_ONE_MINUS_DST_ALPHA = 0x80;
static const int GLS_DST_BITS = 0xF0;
static const int GLS_NO_DEPTH_WRITE = 0x100;
static const int GLS_NO_RED = 0x200;
static const int GLS_NO_GREEN = 0x400;
static const int GLS_NO_BLUE = 0x800;
static const int GLS_NO_ALPHA = 0x1000;
static const int GLS_NO_COLOR = GLS_NO_RED | GLS_NO_GREEN | GLS_NO_BLUE;
static const int GLS_LINE_MODE = 0x2000;
static const int GLS_DEPTH_ALWAYS = 0x10000;
static const int GLS_DEPTH_EQUAL = 0x20000; // wins over GLS_DEPTH_ALWAYS; neither is less-or-equal
static const int GLS_RETAINED_ALPHA = 0x40000; // alpha blends one, one minus source alpha
static const int GLS_ALPHA_TEST_EQ_255 = 0x10000000;
static const int GLS_ALPHA_TEST_LT_128 = 0x20000000;
static const int GLS_ALPHA_TEST_GE_128 = 0x40000000;
static const int GLS_ALPHA_TEST_BITS = 0x70000000;

// The groups GL_State compares.
static const int GLS_GROUP_BLEND = GLS_SRC_BITS | GLS_DST_BITS | GLS_RETAINED_ALPHA;
static const int GLS_GROUP_DEPTH_FUNC = GLS_DEPTH_ALWAYS | GLS_DEPTH_EQUAL;

// Applies a word: only the groups that differ from the last one, or all of them after
// GL_ClearStateDelta or with r_useStateCaching 0. Blending is never switched on or off here.
void GL_State(int stateBits);
// The next GL_State applies every group; for code that changed GL state behind it.
void GL_ClearStateDelta();
// Makes unit the active and client-active texture unit; a unit outside the tracked ones or the
// context's limits is warned about and ignored.
void GL_SelectTexture(int unit);
// A materialCull_t mode; other values act as front-sided. A mirrored view swaps the faces.
void GL_Cull(int cullType);
// The texture environment of the selected unit.
void GL_TexEnv(int env);
// Puts GL and the tracked state into the start state of every command list.
void RB_SetDefaultGLState();
// 2D drawing over the whole window on a virtual 640 x 480 screen, origin top left.
void RB_SetGL2D();
// Whether a set-buffer command clears, and with which colour (from r_clear).
bool RB_FrameClearColor(float color[4]);
// Writes "// " and the text into the render system's GL log when one is open.
void RB_LogComment(const char *fmt, ...);
// The front face for a space's triangles: clockwise for a mirrored space, else counter-clockwise.
void RB_SetSurfaceWinding(const viewEntity_s *space);

// Uniform and vertex-attribute calls for programs that lack a uniform (location -1) and contexts that
// lack the entry point: either way the call is skipped.
void GL_Uniform1i(int location, int value);
void GL_Uniform1f(int location, float value);
void GL_Uniform4f(int location, float x, float y, float z, float w);
void GL_EnableVertexAttribArray(unsigned int index);
void GL_DisableVertexAttribArray(unsigned int index);

// The groups GL_State compares; tests see which ones each call applied.
enum glStateGroup_t {
	GLSG_DEPTH_FUNC = 1 << 0,
	GLSG_BLEND = 1 << 1,
	GLSG_DEPTH_MASK = 1 << 2,
	GLSG_COLOR_MASK = 1 << 3,
	GLSG_POLYGON_MODE = 1 << 4,
	GLSG_ALPHA_TEST = 1 << 5,
	GLSG_ALL = (1 << 6) - 1
};
extern void (*glStateObserver)(int stateBits, int appliedGroups);
