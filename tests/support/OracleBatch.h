#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "support/TestPaths.h"

// File i of what a fixture reader's "batch DIR COUNT SEED" command wrote into dir: DIR/NNN.extension.
inline std::string OracleBatchFile(const ScopedTempDir &dir, int i, const char *extension) {
	char name[32];
	std::snprintf(name, sizeof(name), "/%03d.%s", i, extension);
	return dir.Path() + name;
}

// A fixture reader's answers to one case per line: "SCRIPT MODE IN OUT" reads the cases from IN and
// writes one answer line per case into OUT. Missing answers come back empty.
inline std::vector<std::string> OracleLines(const std::string &script, const char *mode,
                                            const std::vector<std::string> &cases) {
	ScopedTempDir dir("oracle-lines");
	const std::string in = dir.Path() + "/cases.txt";
	const std::string out = dir.Path() + "/answers.txt";
	{
		std::ofstream file(in);
		for (const std::string &line : cases) {
			file << line << "\n";
		}
	}
	const CommandResult run =
	    RunCommand("/usr/bin/python3 -B " + ShellQuote(std::string(VELMOR_FIXTURES_DIR) + "/" + script) + " " + mode +
	               " " + ShellQuote(in) + " " + ShellQuote(out));
	EXPECT_EQ(run.status, 0) << run.out;
	std::vector<std::string> answers;
	std::ifstream file(out);
	for (std::string line; std::getline(file, line);) {
		answers.push_back(line);
	}
	answers.resize(cases.size());
	return answers;
}
