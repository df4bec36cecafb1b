// The demo's skinned meshes in the real dedicated server: read from their files as the tests' own
// MD5 reader reads them.

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/DedProcess.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace dedProcess;

// What md5_reader.py makes of a demo file: per mesh its material and vertex, triangle and weight
// counts, and the joint count.
struct Md5Counts {
	struct Mesh {
		std::string material;
		int verts = 0;
		int tris = 0;
		int weights = 0;
	};
	std::vector<Mesh> meshes;
	int joints = -1;
};

Md5Counts ReadWithTheOracle(const std::string &model) {
	const CommandResult run = RunPythonFile(std::string(velmorTest::fixturesDir) + "/models/md5_reader.py",
	                                        {"bind", std::string(velmorTest::sourceDir) + "/demo/basevlq/pak0/" + model});
	EXPECT_EQ(run.status, 0) << run.out;
	Md5Counts counts;
	std::istringstream lines(run.out);
	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string word;
		words >> word;
		if (word == "joints") {
			words >> counts.joints;
		} else if (word == "mesh") {
			Md5Counts::Mesh mesh;
			int index = 0;
			words >> index >> mesh.material >> mesh.verts >> mesh.tris >> mesh.weights;
			counts.meshes.push_back(mesh);
		}
	}
	return counts;
}

std::string Format(const char *format, int a, int b, int c, const std::string &name) {
	char line[512];
	std::snprintf(line, sizeof(line), format, a, b, c, name.c_str());
	return line;
}

class DedMD5ProcessTest : public ::testing::Test {
protected:
	ScopedTempDir tmp{"ded md5"};
};

// The map's MD5 crate and figure load from their files, not as default cubes: each lists as an MD5
// model with the reader's mesh, vertex and triangle totals and no "(DEFAULTED)", and the figure
// prints the reader's mesh table. Collision converts neither, and nothing warns beyond the
// LightWave crate.
TEST_F(DedMD5ProcessTest, TheDemosMD5MeshesListAndPrintAsTheIndependentReaderReadsThem) {
	const CommandResult run =
	    RunServer(tmp.Path(), "+spawnServer demo +listModels +printModel models/demo/figure.md5mesh +quit");
	ASSERT_TRUE(ExitedWith(run, 0)) << run.out;
	for (const char *model : {"models/demo/crate.md5mesh", "models/demo/figure.md5mesh"}) {
		const Md5Counts counts = ReadWithTheOracle(model);
		ASSERT_FALSE(counts.meshes.empty()) << model;
		int verts = 0;
		int tris = 0;
		for (const Md5Counts::Mesh &mesh : counts.meshes) {
			verts += mesh.verts;
			tris += mesh.tris;
		}
		// " %4ik %3i %4i %4i %s(MD5)", the size in kilobytes first, and the line ends there.
		const std::string tail =
		    Format(" %3i %4i %4i %s(MD5)\n", static_cast<int>(counts.meshes.size()), verts, tris, model);
		const std::regex listed("(^|\n) +[0-9]+k" + std::regex_replace(tail, std::regex(R"([().])"), R"(\$&)"));
		EXPECT_TRUE(std::regex_search(run.out, listed)) << tail << run.out;
		EXPECT_EQ(Count(run.out, std::string(model) + "(MD5) (DEFAULTED)"), 0u) << run.out;
	}

	const Md5Counts figure = ReadWithTheOracle("models/demo/figure.md5mesh");
	std::vector<std::string> printed = {"models/demo/figure.md5mesh\nDynamic model.\nGenerated smooth normals.\n"
	                                    "    verts  tris weights material\n"};
	int verts = 0;
	int tris = 0;
	int weights = 0;
	for (size_t i = 0; i < figure.meshes.size(); i++) {
		const Md5Counts::Mesh &mesh = figure.meshes[i];
		char line[256];
		std::snprintf(line, sizeof(line), "%2i: %5i %5i %7i %s\n", static_cast<int>(i), mesh.verts, mesh.tris,
		              mesh.weights, mesh.material.c_str());
		printed.push_back(line);
		verts += mesh.verts;
		tris += mesh.tris;
		weights += mesh.weights;
	}
	char totals[256];
	std::snprintf(totals, sizeof(totals), "-----\n%4i verts.\n%4i tris.\n%4i weights.\n%4i joints.\n", verts, tris,
	              weights, figure.joints);
	printed.push_back(totals);
	std::string table;
	for (const std::string &line : printed) {
		table += line;
	}
	EXPECT_NE(run.out.find(table), std::string::npos) << table << run.out;

	EXPECT_EQ(Count(run.out, "loaded collision model models/demo/figure"), 0u) << run.out;
	EXPECT_EQ(Count(run.out, "WARNING"), 0u) << run.out;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
