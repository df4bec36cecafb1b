#pragma once

#include <string>

// Hostile collision models: complete trees whose splits straddle the 64-unit square except some
// of the lowest, which no polygon reaches across. With every lowest split so, no split is
// straddled all the way down, and every copy of the square is filed into both children at every
// level: into half the leaves. With only the last one so, each copy is filed into a leaf per level
// but looks at the whole tree on the way.
inline void StraddlingTreeNodes(std::string &out, int depth, bool onlyTheLast, bool last = true) {
	if (depth == 0) {
		out += "\t( -1 0 )\n";
		return;
	}
	out += depth == 1 && (!onlyTheLast || last) ? "\t( 2 1000 )\n" : "\t( 0 32 )\n";
	StraddlingTreeNodes(out, depth - 1, onlyTheLast, false);
	StraddlingTreeNodes(out, depth - 1, onlyTheLast, last);
}

// The model block, named name, with squares copies of the square under a tree of depth levels.
inline std::string StraddlingTreeModel(const std::string &name, int depth, int squares, bool onlyTheLast = false) {
	std::string out = "collisionModel \"" + name + "\" {\n";
	out += "\tvertices { 4 ( 0 0 0 ) ( 64 0 0 ) ( 64 64 0 ) ( 0 64 0 ) }\n";
	out += "\tedges { 5 ( 0 0 ) 0 0 ( 0 1 ) 0 1 ( 1 2 ) 0 1 ( 2 3 ) 0 1 ( 3 0 ) 0 1 }\n";
	out += "\tnodes {\n";
	StraddlingTreeNodes(out, depth, onlyTheLast);
	out += "\t}\n\tpolygons {\n";
	for (int i = 0; i < squares; i++) {
		out += "\t4 ( 1 2 3 4 ) ( 0 0 1 ) 0 ( 0 0 0 ) ( 64 64 0 ) \"textures/test/solid\"\n";
	}
	out += "\t}\n\tbrushes {\n\t}\n}\n";
	return out;
}
