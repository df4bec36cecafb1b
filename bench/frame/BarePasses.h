// The least a GL 3.3 program does to make a screen pass: a full-screen triangle whose fragment
// shader reads its inputs at texel centres around the pixel's own texel and writes their weighted
// sum. The post effects' benchmarks stand beside pass lists of these that read what each effect
// reads, from textures of the formats it reads, into targets of the sizes and formats it writes.
// Every pass's answer is checked against the same sum made from its inputs read back.

#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "renderer/classic/BackEndState.h"
#include "renderer/classic/GLState.h"

namespace barePasses {

inline GLuint CompileProgram(const std::string &vertex, const std::string &fragment) {
	const auto compile = [](GLenum type, const std::string &text) {
		const GLuint shader = glCreateShader(type);
		const char *source = text.c_str();
		glShaderSource(shader, 1, &source, nullptr);
		glCompileShader(shader);
		GLint ok = 0;
		glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
		if (!ok) {
			char log[2048] = {};
			glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
			std::fprintf(stderr, "barePasses: shader compile failed: %s\n", log);
			glDeleteShader(shader);
			return GLuint(0);
		}
		return shader;
	};
	const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
	if (vs == 0 || fs == 0) {
		return 0;
	}
	const GLuint program = glCreateProgram();
	glAttachShader(program, vs);
	glAttachShader(program, fs);
	glBindAttribLocation(program, 0, "position");
	glBindAttribLocation(program, 1, "normal");
	glBindAttribLocation(program, 2, "diffuse");
	glLinkProgram(program);
	glDeleteShader(vs);
	glDeleteShader(fs);
	GLint ok = 0;
	glGetProgramiv(program, GL_LINK_STATUS, &ok);
	if (!ok) {
		char log[2048] = {};
		glGetProgramInfoLog(program, sizeof(log), nullptr, log);
		std::fprintf(stderr, "barePasses: link failed: %s\n", log);
		glDeleteProgram(program);
		return 0;
	}
	return program;
}

// A texture the passes read or write: RGBA16F colour with its framebuffer, or a 24-bit depth with 8
// of stencil (sampled as its depth in red).
struct texture_t {
	GLuint texture = 0;
	GLuint framebuffer = 0;
	int width = 0, height = 0;
	bool depth = false;
};

inline texture_t MakeTexture(int width, int height, bool depth) {
	texture_t t;
	t.width = width;
	t.height = height;
	t.depth = depth;
	glGenTextures(1, &t.texture);
	glBindTexture(GL_TEXTURE_2D, t.texture);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, depth ? GL_NEAREST : GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, depth ? GL_NEAREST : GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	if (depth) {
		glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8,
		             nullptr);
		glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
		glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_RED);
	} else {
		glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
		glGenFramebuffers(1, &t.framebuffer);
		glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
		glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
		glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
		glClear(GL_COLOR_BUFFER_BIT);
		glBindFramebuffer(GL_FRAMEBUFFER, 0);
	}
	glBindTexture(GL_TEXTURE_2D, 0);
	return t;
}

inline void FreeTexture(texture_t &t) {
	if (t.framebuffer != 0) {
		glDeleteFramebuffers(1, &t.framebuffer);
	}
	if (t.texture != 0) {
		glDeleteTextures(1, &t.texture);
	}
	t = texture_t{};
}

// The texture's texels as RGBA floats, rows from the bottom (a depth texture's depth in red).
inline std::vector<float> ReadTexture(const texture_t &t) {
	std::vector<float> texels(size_t(t.width) * t.height * 4, 0.0f);
	glBindTexture(GL_TEXTURE_2D, t.texture);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	if (t.depth) {
		std::vector<float> depths(size_t(t.width) * t.height);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
		for (size_t i = 0; i < depths.size(); i++) {
			texels[i * 4] = depths[i];
			texels[i * 4 + 3] = 1.0f;
		}
	} else {
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
	}
	glBindTexture(GL_TEXTURE_2D, 0);
	return texels;
}

// One input of a pass: a texture and how many of its texels the pass reads per pixel.
struct read_t {
	const texture_t *texture;
	int taps;
};

// One pass over its target (null: the window) at width x height; over: its output blended over what
// the target holds, scaled by the output's alpha (the answer check draws it unblended).
struct pass_t {
	std::vector<read_t> reads;
	const texture_t *target = nullptr;
	int width = 0, height = 0;
	bool over = false;
	GLuint program = 0;
};

// The offset and weight of tap i: distinct texels around the centre, so that none folds into another.
inline void Tap(int tap, int &dx, int &dy, float &weight) {
	const int ring = 1 + tap / 25;
	dx = (tap % 5 - 2) * ring;
	dy = (tap / 5 % 5 - 2) * ring;
	weight = 1.0f / float(tap + 2);
}

// The input's texel under the pass's pixel: the same one wherever the pixel falls in it.
inline std::string PassFragmentShader(const pass_t &pass) {
	std::string text = "#version 330 core\nout vec4 colour;\n";
	for (size_t i = 0; i < pass.reads.size(); i++) {
		text += "uniform sampler2D input" + std::to_string(i) + ";\n";
	}
	text += "void main() {\n\tvec4 sum = vec4(0.0);\n";
	for (size_t i = 0; i < pass.reads.size(); i++) {
		const std::string name = "input" + std::to_string(i);
		const texture_t &t = *pass.reads[i].texture;
		text += "\t{\n\t\tvec2 size = vec2(" + std::to_string(t.width) + ".0, " + std::to_string(t.height) + ".0);\n";
		text += "\t\tvec2 texel = floor(floor(gl_FragCoord.xy) * size / vec2(" + std::to_string(pass.width) + ".0, " +
		        std::to_string(pass.height) + ".0));\n";
		for (int tap = 0; tap < pass.reads[i].taps; tap++) {
			int dx, dy;
			float weight;
			Tap(tap, dx, dy, weight);
			char line[256];
			std::snprintf(line, sizeof(line),
			              "\t\tsum += texture(%s, (clamp(texel + vec2(%d.0, %d.0), vec2(0.0), size - 1.0) + 0.5) / size) * %.9g;\n",
			              name.c_str(), dx, dy, double(weight));
			text += line;
		}
		text += "\t}\n";
	}
	text += "\tcolour = sum;\n}\n";
	return text;
}

inline const char *PassVertexShader() {
	return "#version 330 core\n"
	       "void main() {\n"
	       "\tvec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1));\n"
	       "\tgl_Position = vec4(corner - 1.0, 0.0, 1.0);\n"
	       "}\n";
}

inline bool BuildPass(pass_t &pass) {
	pass.program = CompileProgram(PassVertexShader(), PassFragmentShader(pass));
	if (pass.program == 0) {
		return false;
	}
	glUseProgram(pass.program);
	for (size_t i = 0; i < pass.reads.size(); i++) {
		glUniform1i(glGetUniformLocation(pass.program, ("input" + std::to_string(i)).c_str()), GLint(i));
	}
	glUseProgram(0);
	return true;
}

inline GLuint EmptyVertexArray() {
	static GLuint array = 0;
	if (array == 0) {
		glGenVertexArrays(1, &array);
	}
	return array;
}

inline void BeginPasses() {
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_SCISSOR_TEST);
	glDisable(GL_CULL_FACE);
	glDisable(GL_ALPHA_TEST);
	glDisable(GL_BLEND);
	glDisable(GL_FRAMEBUFFER_SRGB);
	glDepthMask(GL_FALSE);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glBindVertexArray(EmptyVertexArray());
}

inline void DrawPass(const pass_t &pass, bool blend = true) {
	if (blend && pass.over) {
		glEnable(GL_BLEND);
		glBlendFunc(GL_ONE, GL_SRC_ALPHA);
	} else {
		glDisable(GL_BLEND);
	}
	glBindFramebuffer(GL_FRAMEBUFFER, pass.target != nullptr ? pass.target->framebuffer : 0);
	if (pass.target == nullptr) {
		glDrawBuffer(GL_BACK);
	}
	glViewport(0, 0, pass.width, pass.height);
	glUseProgram(pass.program);
	for (size_t i = 0; i < pass.reads.size(); i++) {
		glActiveTexture(GLenum(GL_TEXTURE0 + i));
		glBindTexture(GL_TEXTURE_2D, pass.reads[i].texture->texture);
	}
	glDrawArrays(GL_TRIANGLES, 0, 3);
	for (size_t i = 0; i < pass.reads.size(); i++) {
		glActiveTexture(GLenum(GL_TEXTURE0 + i));
		glBindTexture(GL_TEXTURE_2D, 0);
	}
	glActiveTexture(GL_TEXTURE0);
}

inline void EndPasses() {
	glDisable(GL_BLEND);
	glUseProgram(0);
	glBindVertexArray(0);
	glDepthMask(GL_TRUE);
	glBindFramebuffer(GL_FRAMEBUFFER, 0);
	// The back end's records of what is bound no longer hold.
	RB_InvalidateTextureBindingCache();
	RB_SetDefaultGLState();
}

// Runs the passes in order; the window is the default framebuffer's back buffer.
inline void DrawPasses(const std::vector<pass_t> &passes) {
	BeginPasses();
	for (const pass_t &pass : passes) {
		DrawPass(pass);
	}
	EndPasses();
}

// Draws the passes one at a time and compares each output, at a grid of its pixels, with the sum its
// inputs give when read back just before it: within a half float's rounding on a colour target, within
// one level of the window's eight bits on the window. The share of the checked pixels that match.
inline double CheckPasses(const std::vector<pass_t> &passes) {
	long checked = 0, matched = 0;
	BeginPasses();
	for (const pass_t &pass : passes) {
		std::vector<std::vector<float>> inputs;
		for (const read_t &read : pass.reads) {
			inputs.push_back(ReadTexture(*read.texture));
		}
		BeginPasses();
		DrawPass(pass, false);
		std::vector<float> output;
		if (pass.target != nullptr) {
			output = ReadTexture(*pass.target);
		} else {
			std::vector<unsigned char> bytes(size_t(pass.width) * pass.height * 4);
			glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
			glReadBuffer(GL_BACK);
			glPixelStorei(GL_PACK_ALIGNMENT, 1);
			glReadPixels(0, 0, pass.width, pass.height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
			output.assign(bytes.begin(), bytes.end());
		}
		for (int y = 1; y < pass.height; y += std::max(1, pass.height / 12)) {
			for (int x = 2; x < pass.width; x += std::max(1, pass.width / 12)) {
				float want[4] = {0, 0, 0, 0};
				for (size_t i = 0; i < pass.reads.size(); i++) {
					const texture_t &t = *pass.reads[i].texture;
					const int tx = x * t.width / pass.width, ty = y * t.height / pass.height;
					for (int tap = 0; tap < pass.reads[i].taps; tap++) {
						int dx, dy;
						float weight;
						Tap(tap, dx, dy, weight);
						const int sx = std::clamp(tx + dx, 0, t.width - 1), sy = std::clamp(ty + dy, 0, t.height - 1);
						for (int c = 0; c < 4; c++) {
							want[c] += inputs[i][(size_t(sy) * t.width + sx) * 4 + c] * weight;
						}
					}
				}
				bool same = true;
				for (int c = 0; c < 4; c++) {
					const float got = output[(size_t(y) * pass.width + x) * 4 + c];
					same = same && (pass.target != nullptr
					                    ? std::fabs(got - want[c]) <= 2e-3f * std::max(1.0f, std::fabs(want[c]))
					                    : std::fabs(got - std::clamp(want[c], 0.0f, 1.0f) * 255.0f) <= 1.01f);
				}
				checked++;
				matched += same ? 1 : 0;
			}
		}
	}
	EndPasses();
	return checked > 0 ? double(matched) / double(checked) : 0.0;
}

} // namespace barePasses
