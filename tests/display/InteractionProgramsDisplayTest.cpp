// The demo's light interaction programs on the real context (Mesa's llvmpipe): a wall lit by a point
// light through each pair, with the inputs in the slots the interaction drawing loads, equals the
// diffuse map times the diffuse colour times N.L per pixel, and a light behind the wall adds nothing;
// the full program's highlight is the specular map times its colour times the specular table at N.H,
// scaled by N.L like the diffuse part (the modern path's accumulator reproduces exactly that sum).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/images/ImageManager.h"
#include "renderer/images/ImageManager_intrinsic.h"
#include "renderer/system/RenderDevice.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace interactionprogramsdisplay {

const char interactionProgramsScenario[] = "VELMOR_INTERACTION_PROGRAMS_SCENARIO";
const int WIDTH = 64, HEIGHT = 48;
const unsigned char DIFFUSE[3] = {100, 110, 120};
// The flat bump map as the image loader leaves it readable: x through alpha.
const unsigned char FLAT[4] = {128, 128, 255, 128};

std::string IpProgramText(const std::string &file) {
	std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/glprogs/" + file, std::ios::binary);
	EXPECT_TRUE(in.good()) << file;
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

// The program of that header in the text, up to its first "END", as the program table cuts it.
std::string IpCut(const std::string &text, const char *header) {
	const size_t begin = text.find(header);
	const size_t end = text.find("END", begin);
	EXPECT_NE(end, std::string::npos) << header;
	return text.substr(begin, end + 3 - begin);
}

bool IpLoad(GLenum target, GLuint id, const std::string &program) {
	glBindProgramARB(target, id);
	while (glGetError() != GL_NO_ERROR) {
	}
	glProgramStringARB(target, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(program.size()), program.c_str());
	GLint position = -2;
	glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
	const char *message = reinterpret_cast<const char *>(glGetString(GL_PROGRAM_ERROR_STRING_ARB));
	EXPECT_EQ(position, -1) << (message != nullptr ? message : "") << "\n" << program;
	return position == -1;
}

GLuint IpTexture(GLenum unit, const unsigned char rgba[4]) {
	GLuint name = 0;
	glActiveTextureARB(unit);
	glGenTextures(1, &name);
	glBindTexture(GL_TEXTURE_2D, name);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
	return name;
}

struct ipCase_t {
	const char *file;
	float lightZ; // the light at (0.25, -0.1, lightZ) over the wall z = 0
	GLuint id;    // the vertex program's; the fragment program's is the next (each program its own, as the table has them)
	bool specular; // a white specular map, the light and the eye far off at 60 degrees either side
};

// The wall covers the window in normalised device coordinates under identity matrices; its
// tangent frame is the axes.
void IpDrawsTheWallAsTheReferenceLightsIt(const ipCase_t &c) {
	SCOPED_TRACE(std::string(c.file) + " light z " + std::to_string(c.lightZ));
	const std::string text = IpProgramText(c.file);
	ASSERT_TRUE(IpLoad(GL_VERTEX_PROGRAM_ARB, c.id, IpCut(text, "!!ARBvp")));
	ASSERT_TRUE(IpLoad(GL_FRAGMENT_PROGRAM_ARB, c.id + 1, IpCut(text, "!!ARBfp")));

	const unsigned char white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
	const unsigned char diffuse[4] = {DIFFUSE[0], DIFFUSE[1], DIFFUSE[2], 255};
	std::vector<GLuint> textures = {IpTexture(GL_TEXTURE1_ARB, FLAT),    IpTexture(GL_TEXTURE2_ARB, white),
	                                IpTexture(GL_TEXTURE3_ARB, white),   IpTexture(GL_TEXTURE4_ARB, diffuse),
	                                IpTexture(GL_TEXTURE5_ARB, c.specular ? white : black)};
	// The chain's fixed units, from the intrinsic images' own pixels: the normalisation cube on 0,
	// the specular table on 6.
	std::vector<uint8_t> cube, table;
	R_IntrinsicNormalCube(cube);
	R_IntrinsicSpecularTable(table);
	const int cubeSize = static_cast<int>(std::lround(std::sqrt(cube.size() / 24.0)));
	GLuint fixed[2] = {};
	glGenTextures(2, fixed);
	glActiveTextureARB(GL_TEXTURE0_ARB);
	glBindTexture(GL_TEXTURE_CUBE_MAP, fixed[0]);
	for (int face = 0; face < 6; face++) {
		glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, cubeSize, cubeSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
		             cube.data() + static_cast<size_t>(face) * cubeSize * cubeSize * 4);
	}
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	glActiveTextureARB(GL_TEXTURE6_ARB);
	glBindTexture(GL_TEXTURE_2D, fixed[1]);
	glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, table.data());
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
	glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
	textures.push_back(fixed[0]);
	textures.push_back(fixed[1]);
	glActiveTextureARB(GL_TEXTURE0_ARB);

	const float far = 1000.0f, across = far * std::sqrt(0.75f), up = far * 0.5f;
	const float light[4] = {c.specular ? across : 0.25f, c.specular ? 0.0f : -0.1f, c.specular ? up : c.lightZ, 0.0f};
	const float eye[4] = {c.specular ? -across : 0.0f, 0.0f, c.specular ? up : 2.0f, 1.0f};
	glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 4, light);
	glProgramEnvParameter4fvARB(GL_VERTEX_PROGRAM_ARB, 5, eye);
	// S and T over the wall, q 1, the falloff halfway; identity texture matrices.
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 6, 0.5f, 0.0f, 0.0f, 0.5f);
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 7, 0.0f, 0.5f, 0.0f, 0.5f);
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 8, 0.0f, 0.0f, 0.0f, 1.0f);
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 9, 0.0f, 0.0f, 0.5f, 0.5f);
	for (int i = 10; i < 16; i += 2) {
		glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, i, 1.0f, 0.0f, 0.0f, 0.0f);
		glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, i + 1, 0.0f, 1.0f, 0.0f, 0.0f);
	}
	// Vertex colour ignored: times 0 plus 1. The diffuse colour carries r_lightScale 2.
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 16, 0.0f, 1.0f, 0.0f, 0.0f);
	glProgramEnvParameter4fARB(GL_VERTEX_PROGRAM_ARB, 17, 0.0f, 0.0f, 0.0f, 0.0f);
	glProgramEnvParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 0, 2.0f, 2.0f, 2.0f, 1.0f);
	// A specular colour of 0.25 as the drawing doubles it.
	const float specularColor = c.specular ? 0.5f : 0.0f;
	glProgramEnvParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, 1, specularColor, specularColor, specularColor, 0.0f);

	const float positions[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
	const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
	const float tangent[3] = {1, 0, 0}, bitangent[3] = {0, 1, 0}, normal[3] = {0, 0, 1};
	glDisable(GL_DEPTH_TEST);
	glDisable(GL_STENCIL_TEST);
	glDisable(GL_CULL_FACE);
	glDisable(GL_BLEND);
	glDisable(GL_SCISSOR_TEST);
	glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
	glViewport(0, 0, WIDTH, HEIGHT);
	glMatrixMode(GL_PROJECTION);
	glLoadIdentity();
	glMatrixMode(GL_MODELVIEW);
	glLoadIdentity();
	glClearColor(0, 0, 0, 1);
	glClear(GL_COLOR_BUFFER_BIT);
	glEnable(GL_VERTEX_PROGRAM_ARB);
	glEnable(GL_FRAGMENT_PROGRAM_ARB);
	glVertexAttrib3fvARB(9, tangent);
	glVertexAttrib3fvARB(10, bitangent);
	glVertexAttrib3fvARB(11, normal);
	glBegin(GL_QUADS);
	for (int i = 0; i < 4; i++) {
		glVertexAttrib2fvARB(8, st[i]);
		glVertex3fv(positions[i]);
	}
	glEnd();
	glDisable(GL_VERTEX_PROGRAM_ARB);
	glDisable(GL_FRAGMENT_PROGRAM_ARB);

	std::vector<unsigned char> pixels(static_cast<size_t>(WIDTH) * HEIGHT * 4);
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
	double n[3] = {2.0 * FLAT[3] / 255.0 - 1.0, 2.0 * FLAT[1] / 255.0 - 1.0, 2.0 * FLAT[2] / 255.0 - 1.0};
	const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
	int worst = 0, lit = 0;
	for (int y = 0; y < HEIGHT; y++) {
		for (int x = 0; x < WIDTH; x++) {
			const double px = (x + 0.5) / WIDTH * 2.0 - 1.0, py = (y + 0.5) / HEIGHT * 2.0 - 1.0;
			double l[3] = {light[0] - px, light[1] - py, light[2]};
			const double ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
			const double dot = std::max(0.0, (n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / (nl * ll));
			double v[3] = {eye[0] - px, eye[1] - py, eye[2]};
			const double vl = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
			double h[3], hl = 0.0, nh = 0.0;
			for (int k = 0; k < 3; k++) {
				h[k] = l[k] / ll + v[k] / vl;
				hl += h[k] * h[k];
			}
			for (int k = 0; k < 3; k++) {
				nh += n[k] * h[k] / (nl * std::sqrt(hl));
			}
			const double table = std::pow(std::clamp(nh * 4.0 - 3.0, 0.0, 1.0), 2.0);
			for (int k = 0; k < 3; k++) {
				const double expected = std::min(255.0, (DIFFUSE[k] * 2.0 + 255.0 * specularColor * table) * dot);
				const int got = pixels[(static_cast<size_t>(y) * WIDTH + x) * 4 + k];
				worst = std::max(worst, static_cast<int>(std::lround(std::fabs(got - expected))));
				lit += got > 0;
			}
		}
	}
	EXPECT_LE(worst, 2);
	if (c.lightZ < 0.0f) {
		EXPECT_EQ(lit, 0);
	} else {
		EXPECT_GT(lit, WIDTH * HEIGHT);
	}
	glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
	for (int unit = 6; unit >= 0; unit--) {
		glActiveTextureARB(GL_TEXTURE0_ARB + unit);
		glBindTexture(GL_TEXTURE_2D, 0);
		glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
	}
	EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

void InteractionProgramsScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE(displaytest::BringUpSmallDevice(videoHeld, error, sizeof(error))) << error;
	for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
	}
	const ipCase_t cases[] = {{"interaction.vfp", 0.6f, 901, false},
	                          {"interaction.vfp", -0.6f, 901, false},
	                          {"interaction.vfp", 0.0f, 901, true},
	                          {"SimpleInteraction.vfp", 0.6f, 903, false},
	                          {"SimpleInteraction.vfp", -0.6f, 903, false}};
	for (const ipCase_t &c : cases) {
		IpDrawsTheWallAsTheReferenceLightsIt(c);
	}
	globalImages->PurgeAllImages();
	globalImages->Shutdown();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice(videoHeld);
}

} // namespace interactionprogramsdisplay

TEST(InteractionProgramsDisplayChild, Run) {
	if (std::getenv(interactionprogramsdisplay::interactionProgramsScenario) == nullptr) {
		GTEST_SKIP() << "runs only as the child of the interaction programs test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	interactionprogramsdisplay::InteractionProgramsScenario();
}

TEST(DeviceBringUp, TheDemosInteractionProgramsLightAWallAsTheReferenceDoes) {
	displaytest::RunChildTest(interactionprogramsdisplay::interactionProgramsScenario, "1",
	                          "InteractionProgramsDisplayChild.Run");
}

}  // namespace VELMOR_FILE_SCOPE
