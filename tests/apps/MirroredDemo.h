#pragma once

// The demo install copied, with a changed map and a mirror material as loose files over its packs,
// and the compiled world made again from that map: the east room's far wall is a mirror whose
// subview is captured into "_mirrorRender" before the player's view.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DedProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace mirroredDemo {

inline std::string ReadAll(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream text;
	text << in.rdbuf();
	return text.str();
}

inline void WriteAll(const std::string &path, const std::string &text) {
	std::ofstream out(path, std::ios::binary);
	out << text;
}

// With still set the moving models are left out, so that two starts show the same window.
inline std::string MirroredDemo(const ScopedTempDir &dir, bool still = false) {
	using namespace dedProcess;
	const std::string base = dir.Path() + "/demo";
	std::filesystem::copy(demoPath, base, std::filesystem::copy_options::recursive);
	std::filesystem::create_directories(base + "/basevlq/maps");
	std::filesystem::create_directories(base + "/basevlq/materials");
	std::string map = ReadAll(std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/maps/demo.map");
	// Primitive 13 is the wall closing the east room at x = 1536.
	const size_t from = map.find("// primitive 13\n");
	const size_t to = map.find("// primitive", from + 5);
	EXPECT_NE(from, std::string::npos);
	for (size_t at = map.find("\"textures/demo/wall\"", from); at != std::string::npos && at < to;
	     at = map.find("\"textures/demo/wall\"", at)) {
		map.replace(at, 20, "\"textures/test/mirror\"");
	}
	if (still) {
		const size_t models = map.find("// entity 5\n");
		EXPECT_NE(models, std::string::npos);
		map.resize(models);
	}
	WriteAll(base + "/basevlq/maps/demo.map", map);
	WriteAll(base + "/basevlq/materials/mirrortest.mtr",
	         "textures/test/mirror\n{\n\t{\n\t\tmirrorRenderMap 256 256\n\t\tblend add\n\t}\n}\n");
	const CommandResult made =
	    RunCommand("/usr/bin/python3 " + ShellQuote(std::string(VELMOR_SOURCE_DIR) + "/demo/make_demo_world.py") + " " +
	               ShellQuote(base + "/basevlq/maps") + " " + ShellQuote(base + "/basevlq/maps/demo.map"));
	EXPECT_EQ(made.status, 0) << made.out;
	EXPECT_NE(ReadAll(base + "/basevlq/maps/demo.proc").find("textures/test/mirror"), std::string::npos);
	return base;
}

} // namespace mirroredDemo
