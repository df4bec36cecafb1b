#pragma once

// Generated compiled worlds for the world benchmarks: rows of rooms, the largest of 200,704
// triangles.

#include <cstdio>
#include <string>

namespace benchWorlds {

constexpr int ROOMS = 16;
constexpr int QUADS = 56; // per side of a room's floor: 16 rooms x 2 surfaces x 56 x 56 x 2 triangles

// The portals and tree of rooms in a row along x, each room 256 units long: a doorway in each
// shared wall, and a chain of cuts along x (node i keeps x > 256 * (i + 1) in front, area i behind),
// as the map compiler writes them after the rooms' models.
inline void AppendRowPortalsAndNodes(std::string &out, int rooms) {
	char line[256];
	std::snprintf(line, sizeof(line), "interAreaPortals { %d %d\n", rooms, rooms - 1);
	out += line;
	for (int a = 0; a + 1 < rooms; a++) {
		const int x = (a + 1) * 256;
		std::snprintf(line, sizeof(line), "4 %d %d ( %d 64 0 ) ( %d 64 96 ) ( %d 192 96 ) ( %d 192 0 )\n", a + 1, a, x,
		              x, x, x);
		out += line;
	}
	out += "}\n";
	std::snprintf(line, sizeof(line), "nodes { %d\n", rooms - 1);
	out += line;
	for (int i = 0; i + 1 < rooms; i++) {
		const int front = i + 2 < rooms ? i + 1 : -rooms;
		std::snprintf(line, sizeof(line), "( 1 0 0 %d ) %d %d\n", -256 * (i + 1), front, -1 - i);
		out += line;
	}
	out += "}\n";
}

// Rooms in a row along x, each an area with two floor surfaces of quads, portals between them and
// an axial tree, as the map compiler writes them.
inline std::string BenchRowOfRoomsWorldText() {
	std::string out = "PROC \"4\"\n12345\n";
	char line[256];
	for (int a = 0; a < ROOMS; a++) {
		std::snprintf(line, sizeof(line), "model { /* name = */ \"_area%d\" /* numSurfaces = */ 2 0\n", a);
		out += line;
		for (int s = 0; s < 2; s++) {
			std::snprintf(line, sizeof(line), "{ \"textures/bench/m%d\" %d %d\n", s, QUADS * QUADS * 4, QUADS * QUADS * 6);
			out += line;
			const float step = 256.0f / QUADS;
			for (int i = 0; i < QUADS; i++) {
				for (int j = 0; j < QUADS; j++) {
					for (int c = 0; c < 4; c++) {
						const float x = a * 256.0f + (i + (c == 1 || c == 2)) * step;
						const float y = (j + (c >= 2)) * step;
						std::snprintf(line, sizeof(line), "( %g %g %d %g %g 0 0 1 )\n", x, y, s * 8, x / 32.0f,
						              y / 32.0f);
						out += line;
					}
				}
			}
			for (int q = 0; q < QUADS * QUADS; q++) {
				const int b = q * 4;
				std::snprintf(line, sizeof(line), "%d %d %d %d %d %d\n", b, b + 1, b + 2, b, b + 2, b + 3);
				out += line;
			}
			out += "}\n";
		}
		out += "}\n";
	}
	AppendRowPortalsAndNodes(out, ROOMS);
	return out;
}

} // namespace benchWorlds
