#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/FileSystemLocal.h"
#include "lib/math/Vector.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

// The demo map's files in the source tree, and what its rooms are.
inline std::string DemoSourcePath(const std::string &relative) {
	return std::string(VELMOR_SOURCE_DIR) + "/demo/basevlq/pak0/" + relative;
}

inline std::string DemoSource(const std::string &relative) { return ReadFileBytes(DemoSourcePath(relative)); }

// The materials the demo map names, collision's own, and the floor's hit map its parse reads.
inline const std::vector<std::string> demoMaterialFiles = {"materials/demo.mtr", "materials/tracemodel.mtr",
                                                           "materials/types/demo.mtt", "textures/demo/floor_hit.tga"};

// The game folder "base" a test plays the demo in: below root, mounted on the file system as its
// active game folder and as the save path, holding the materials the demo map names. Its path, with
// a slash at the end.
inline std::string MountDemoGameFolder(kaFileSystemLocal &fs, const std::string &root) {
	const std::string save = root + "/save";
	std::filesystem::create_directories(save + "/base/maps");
	kaFileSystemLocal::fs_savepath.SetString(save.c_str());
	searchNode_t *node = new searchNode_t;
	node->dir = new directory_t;
	node->dir->path = save.c_str();
	node->dir->gameDir = "base";
	fs.AppendSearchNode(node);
	fs.SetActiveGameDir("base");
	const std::string base = save + "/base/";
	for (const std::string &name : demoMaterialFiles) {
		WriteFile(base + name, DemoSource(name));
	}
	return base;
}

struct DemoBox {
	kaVec3 mins;
	kaVec3 maxs;
	bool Holds(const kaVec3 &p) const {
		return p.x > mins.x && p.x < maxs.x && p.y > mins.y && p.y < maxs.y && p.z > mins.z && p.z < maxs.z;
	}
};

// Read off the map source: three rooms in a row along x and the two doorways between them.
inline const std::vector<DemoBox> demoOpenSpace = {
    {kaVec3(0, 0, 0), kaVec3(504, 512, 256)},      {kaVec3(504, 192, 0), kaVec3(520, 320, 128)},
    {kaVec3(520, 0, 0), kaVec3(1016, 512, 256)},   {kaVec3(1016, 192, 0), kaVec3(1032, 320, 128)},
    {kaVec3(1032, 0, 0), kaVec3(1536, 512, 256)},
};

inline bool InDemoOpenSpace(const kaVec3 &p) {
	for (const DemoBox &box : demoOpenSpace) {
		if (box.Holds(p)) {
			return true;
		}
	}
	return false;
}
